"""A tour of the view commands: runs all twelve against the headless viewer, printing what each
returns and what the viewer looks like afterwards, then walks two failure paths. Given a path,
it ends by writing there a sheet of four pictures of a real model (assimp-testmodels' engine when
it is installed, else the default scene): framed from the front, from the top in orthographic
projection, from the corner, and from the corner cut by a clip plane.

    viewscript examples/tour.py [SHEET.png]
"""
import os
import stat
import struct
import sys
import tempfile
import zlib

import View
import viewer


def show(label, value):
    print(f"  {label:<44} {value if isinstance(value, str) else repr(value)}")


def state():
    frame = viewer.camera_frame()
    print("  viewer: position", frame["position"], "target", frame["target"], "up", frame["up"])
    print("          animated", viewer.is_animated(), "| clip plane", viewer.clip_plane(),
          "| rubber band", viewer.rubberband(), "| pick aperture", viewer.pick_aperture())


print(f"Module {View.__name__}: {len(View.__all__)} commands")
for name in View.__all__:
    command = getattr(View, name)
    print(f"  {name}{command.__signature__}")

print("\nThe camera as it starts:")
show("GetCameraPosition()", GetCameraPosition())
show("GetCameraTarget()", GetCameraTarget())
show("GetCameraUpVector()", GetCameraUpVector())
show("GetPickAperture()", GetPickAperture())
state()

print("\nMoving the camera (values are kept in single precision):")
show("SetCameraTarget(0.5, 0.5, 0)", SetCameraTarget(0.5, 0.5, 0))
show("SetCameraPosition(x=10, y=-10, z=0.1)", SetCameraPosition(x=10, y=-10, z=0.1))
show("SetCameraUp(0, 0, 1)", SetCameraUp(0, 0, 1))
show("SetCameraAnimate(True)", SetCameraAnimate(True))
show("GetCameraPosition()", GetCameraPosition())
state()
print("\nThe camera report (17 significant digits read back exactly):")
print("  " + viewer.camera_report().rstrip().replace("\n", "\n  "))

print("\nPick aperture, rubber band and clip plane:")
show("SetPickAperture(8)", SetPickAperture(8))
show("GetPickAperture()", GetPickAperture())
show("ToggleRubberband(True)", ToggleRubberband(True))
show("SetClipPlane(0, 0, 1, 0, 0, 1)", SetClipPlane(0, 0, 1, 0, 0, 1))
state()
show("ToggleRubberband(False)", ToggleRubberband(False))
show("UnSetClipPlane()", UnSetClipPlane())
state()

print("\nWhat a mistake looks like (nothing changes):")
for text, call in [("SetPickAperture(3)", lambda: SetPickAperture(3)),
                   ("SetPickAperture(True)", lambda: SetPickAperture(True)),
                   ('SetCameraPosition("1", 2, 3)', lambda: SetCameraPosition("1", 2, 3))]:
    try:
        call()
    except (TypeError, ValueError) as error:
        show(text, f"{type(error).__name__}: {error}")

print("\nWithout a session, and without a 3D view:")
with viewer.without_session():
    try:
        GetCameraPosition()
    except RuntimeError as error:
        show("GetCameraPosition()", f"RuntimeError: {error}")
    show("ToggleRubberband(True)", ToggleRubberband(True))
with viewer.without_view():
    try:
        SetClipPlane(0, 0, 0, 0, 0, 1)
    except RuntimeError as error:
        show("SetClipPlane(0, 0, 0, 0, 0, 1)", f"RuntimeError: {error}")

viewer.reset()
print("\nAfter viewer.reset():")
state()


def png(width, height, rows):
    """The bytes of an RGB PNG of `rows` (each `width` * 3 bytes, from the top)."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    pixels = zlib.compress(b"".join(b"\0" + row for row in rows), 6)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", pixels) + chunk(b"IEND", b""))


def refuse_unfit(path):
    """Exits naming `path` when it is the tour itself or something other than a regular file."""
    try:
        kind = os.lstat(path).st_mode
    except FileNotFoundError:
        return
    if not stat.S_ISREG(kind):
        raise SystemExit(f"tour: {path} is there and is no regular file; give another path")
    if os.path.samefile(path, __file__):
        raise SystemExit(f"tour: {path} is the tour itself; give another path")


def write_new_file(path, data):
    """Writes `data` to `path` through a temporary beside it, so that the file is whole or as it
    was."""
    refuse_unfit(path)
    try:
        descriptor, temporary = tempfile.mkstemp(prefix=".tour-", suffix=".png",
                                                 dir=os.path.dirname(path))
    except OSError as error:
        raise SystemExit(f"tour: cannot write {path}: {error.strerror}") from None
    try:
        with os.fdopen(descriptor, "wb") as file:
            mask = os.umask(0)
            os.umask(mask)
            os.fchmod(file.fileno(), 0o666 & ~mask)  # as a file the user made, not a temporary
            file.write(data)
        os.replace(temporary, path)
    except OSError as error:
        os.unlink(temporary)
        raise SystemExit(f"tour: cannot write {path}: {error.strerror}") from None


if len(sys.argv) > 1:
    sheet = os.path.abspath(sys.argv[1])
    refuse_unfit(sheet)  # before the pictures are drawn; again as the sheet is written
    engine = "/usr/share/assimp/models/glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb"
    shown = "the default scene"
    if os.path.exists(engine):
        viewer.load_scene(engine)
        shown = os.path.basename(engine)
    width, height = 320, 240
    tiles = []
    for view, projection, clipped in [("front", "perspective", False), ("top", "orthographic", False),
                                      ("iso", "perspective", False), ("iso", "perspective", True)]:
        viewer.set_projection(projection)
        viewer.view(view)
        if clipped:
            centre = [(low + high) / 2 for low, high in zip(viewer.scene()["min"], viewer.scene()["max"])]
            SetClipPlane(*centre, 1, 0, 0)
        pixels = bytes(memoryview(viewer.render(width, height)))
        tiles.append([pixels[row * width * 3:(row + 1) * width * 3] for row in range(height)])
        UnSetClipPlane()
    rows = [left + right for pair in (tiles[0:2], tiles[2:4]) for left, right in zip(*pair)]
    write_new_file(sheet, png(2 * width, 2 * height, rows))
    viewer.reset()
    viewer.reset_scene()
    print(f"\nPictures of {shown} in {sheet}:")
    print("  top left: front, perspective | top right: top, orthographic")
    print("  bottom left: iso | bottom right: iso, the half at -x cut away by SetClipPlane")

