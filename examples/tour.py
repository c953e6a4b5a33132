"""A tour of the view commands: runs all twelve against the headless viewer, printing what each
returns and what the viewer looks like afterwards, then walks two failure paths.

    viewscript examples/tour.py
"""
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
