"""Scenes, snapshots and the camera report from Python and from the command line."""
import os
import shutil
import struct
import subprocess
import tempfile
import unittest
import warnings
import zlib

import viewer
from View import GetCameraPosition, SetCameraPosition, SetCameraTarget, SetCameraUp
from vstest import EXAMPLES, VIEWSCRIPT, ViewerTest, run

MODELS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "models")


def png_size(path):
    """(width, height) of a PNG file, checking its signature and header chunk."""
    with open(path, "rb") as file:
        data = file.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "no PNG signature"
    length, kind = struct.unpack(">I4s", data[8:16])
    assert kind == b"IHDR" and length == 13, "no header chunk"
    header = data[16:29]
    assert struct.unpack(">I", data[29:33])[0] == zlib.crc32(b"IHDR" + header), "bad header checksum"
    return struct.unpack(">II", header[:8])


class SnapshotTest(ViewerTest):
    def setUp(self):
        super().setUp()
        viewer.reset_scene()
        self.addCleanup(viewer.reset_scene)
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def read(self, name):
        with open(self.path(name), "rb") as file:
            return file.read()

    def test_writes_a_png_of_the_asked_size(self):
        viewer.snapshot(self.path("default.png"))
        self.assertEqual(png_size(self.path("default.png")),
                         (viewer.DEFAULT_SNAPSHOT_WIDTH, viewer.DEFAULT_SNAPSHOT_HEIGHT))
        viewer.snapshot(self.path("small.png"), width=64, height=48)
        self.assertEqual(png_size(self.path("small.png")), (64, 48))

    def test_same_state_gives_the_same_bytes_and_the_camera_changes_them(self):
        viewer.snapshot(self.path("a.png"), width=96, height=72)
        viewer.snapshot(self.path("b.png"), width=96, height=72)
        self.assertEqual(self.read("a.png"), self.read("b.png"))
        SetCameraPosition(-4, 6, 3)
        viewer.snapshot(self.path("c.png"), width=96, height=72)
        self.assertNotEqual(self.read("a.png"), self.read("c.png"))

    def test_degenerate_frame_still_gives_a_picture(self):
        SetCameraUp(0, 0, 0)
        SetCameraTarget(4, -6, 3)
        viewer.snapshot(self.path("degenerate.png"), width=32, height=32)
        self.assertEqual(png_size(self.path("degenerate.png")), (32, 32))

    def test_refusals_name_the_problem_and_write_nothing(self):
        for width, height in [(0, 10), (10, -1), (viewer.MAX_SNAPSHOT_SIDE + 1, 10)]:
            with self.subTest(width=width, height=height):
                with self.assertRaises(ValueError):
                    viewer.snapshot(self.path("bad.png"), width=width, height=height)
                self.assertFalse(os.path.exists(self.path("bad.png")))
        missing = os.path.join(self.folder.name, "no-such-folder", "x.png")
        with self.assertRaises(RuntimeError) as raised:
            viewer.snapshot(missing, width=8, height=8)
        self.assertIn(missing, str(raised.exception))

    def test_arguments_are_checked_and_name_themselves(self):
        cases = [
            ("bool width", lambda: viewer.snapshot(self.path("bad.png"), width=True), TypeError, '"width"'),
            ("bool height", lambda: viewer.snapshot(self.path("bad.png"), 8, False), TypeError, '"height"'),
            ("float width", lambda: viewer.snapshot(self.path("bad.png"), 8.0, 8), TypeError, '"width"'),
            ("huge height", lambda: viewer.snapshot(self.path("bad.png"), 8, 2 ** 70), ValueError, '"height"'),
            ("NUL in the path", lambda: viewer.snapshot(self.path("bad.png") + "\0b.png"), ValueError, '"path"'),
            ("NUL in a bytes path", lambda: viewer.snapshot(os.fsencode(self.path("bad.png")) + b"\0"),
             ValueError, '"path"'),
            ("int path", lambda: viewer.snapshot(5), TypeError, '"path"'),
            ("NUL in a scene path", lambda: viewer.load_scene(os.path.join(MODELS, "cube.obj") + "\0junk"),
             ValueError, '"path"'),
            ("None scene path", lambda: viewer.load_scene(None), TypeError, '"path"'),
        ]
        before = viewer.scene()
        for name, call, error, argument in cases:
            with self.subTest(name):
                with self.assertRaises(error) as raised:
                    call()
                self.assertIn(argument, str(raised.exception))
                self.assertEqual(os.listdir(self.folder.name), [])
                self.assertEqual(viewer.scene(), before)

    def test_paths_may_be_path_objects(self):
        import pathlib
        viewer.snapshot(pathlib.Path(self.path("p.png")), 8, 8)
        self.assertEqual(png_size(self.path("p.png")), (8, 8))
        viewer.load_scene(pathlib.Path(MODELS) / "cube.obj")
        self.assertEqual(viewer.scene()["triangles"], 12)

    def test_without_a_view_there_is_nothing_to_render(self):
        with viewer.without_view():
            with self.assertRaises(RuntimeError):
                viewer.snapshot(self.path("none.png"), width=8, height=8)


class SceneTest(ViewerTest):
    def setUp(self):
        super().setUp()
        viewer.reset_scene()
        self.addCleanup(viewer.reset_scene)

    def test_loads_each_format_and_resets_to_the_default(self):
        default = viewer.scene()
        for name in ["cube.obj", "cube.stl", "cube-binary.stl", "cube.ply", "cube-binary.ply"]:
            with self.subTest(model=name):
                viewer.load_scene(os.path.join(MODELS, name))
                scene = viewer.scene()
                self.assertEqual(scene["triangles"], 12)
                self.assertEqual(scene["min"], [-1.0, -1.0, -1.0])
                self.assertEqual(scene["max"], [1.0, 1.0, 1.0])
        viewer.reset_scene()
        self.assertEqual(viewer.scene(), default)

    def test_a_bad_file_names_itself_and_leaves_the_scene(self):
        viewer.load_scene(os.path.join(MODELS, "cube.obj"))
        before = viewer.scene()
        with tempfile.TemporaryDirectory() as folder:
            garbage = os.path.join(folder, "bad-index.obj")
            with open(garbage, "w", encoding="ascii") as file:
                file.write("v 0 0 0\nv 1 0 0\nf 1 2 9\n")
            for path in [garbage, os.path.join(folder, "missing.obj")]:
                with self.subTest(path=path):
                    with self.assertRaises(RuntimeError) as raised:
                        viewer.load_scene(path)
                    self.assertIn(path, str(raised.exception))
                    self.assertEqual(viewer.scene(), before)


class CameraReportTest(ViewerTest):
    def test_reads_back_exactly_and_warns_for_degenerate_frames(self):
        SetCameraPosition(0.1, -2, 1e-7)
        report = viewer.camera_report()
        position = [float(word) for word in report.splitlines()[0].split()[1:]]
        self.assertEqual(position, GetCameraPosition())
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            viewer.camera_report()
        self.assertEqual(caught, [])

        SetCameraUp(0, 0, 0)
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            report = viewer.camera_report()
        self.assertIn("warning", report)
        self.assertTrue(any(issubclass(w.category, RuntimeWarning) for w in caught))


class CommandLineTest(unittest.TestCase):
    def test_scene_and_snapshot_options(self):
        with tempfile.TemporaryDirectory() as folder:
            picture = os.path.join(folder, "end.png")
            result = run("--scene", os.path.join(MODELS, "cube.stl"), "--snapshot", picture,
                         "-c", "import viewer; print(viewer.scene()['triangles'])")
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(result.stdout.strip(), "12")
            self.assertEqual(png_size(picture), (640, 480))

            missing = os.path.join(folder, "missing.ply")
            result = run("--scene", missing, "-c", "print('ran')")
            self.assertEqual(result.returncode, 2)
            self.assertNotIn("ran", result.stdout)
            self.assertIn(missing, result.stderr)

            result = run("--snapshot", os.path.join(folder, "nowhere", "x.png"), "-c", "pass")
            self.assertEqual(result.returncode, 1)
            self.assertIn("nowhere", result.stderr)

            for name, args in [("missing script", [os.path.join(folder, "absent.py")]),
                               ("unwritable trace", ["--trace", os.path.join(folder, "no", "t"), "-c", "pass"])]:
                with self.subTest(name):
                    result = run("--snapshot", picture + ".not", *args)
                    self.assertEqual(result.returncode, 2)
                    self.assertFalse(os.path.exists(picture + ".not"))

    def test_the_closing_snapshot_after_a_replay_shows_the_replayed_viewer(self):
        with tempfile.TemporaryDirectory() as folder:
            trace = os.path.join(folder, "t.jsonl")
            self.assertEqual(run("--trace", trace, "--snapshot", os.path.join(folder, "run.png"),
                                 "-c", "SetCameraPosition(1, 2, 3)").returncode, 0)
            replayed = os.path.join(folder, "replayed.png")
            result = run("--replay", trace, "--snapshot", replayed)
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(os.path.join(folder, "run.png"), "rb") as first, open(replayed, "rb") as second:
                self.assertEqual(first.read(), second.read())
            for args in (["--list"], ["--emit-stubs", folder], ["--script-from-trace", trace, trace + ".py"]):
                with self.subTest(args[0]):
                    result = run("--snapshot", os.path.join(folder, "no.png"), *args)
                    self.assertEqual(result.returncode, 2)
                    self.assertIn("--snapshot goes with a script, the console or --replay", result.stderr)
                    self.assertFalse(os.path.exists(os.path.join(folder, "no.png")))

    def test_the_closing_snapshot_is_taken_however_the_script_ends(self):
        with tempfile.TemporaryDirectory() as folder:
            script = os.path.join(folder, "ends.py")
            good = os.path.join(folder, "end.png")
            bad = os.path.join(folder, "nowhere", "end.png")
            # how the script ends, run as, picture, expected status
            cases = [
                ("sys.exit(0)", "file", good, 0), ("sys.exit(0)", "code", good, 0),
                ("sys.exit(3)", "file", good, 3), ("raise ValueError('x')", "code", good, 1),
                ("pass", "code", good, 0), ("sys.exit(0)", "stdin", good, 0),
                ("sys.exit(0)", "file", bad, 1), ("sys.exit(0)", "code", bad, 1),
                ("sys.exit(None)", "code", bad, 1), ("sys.exit(4)", "code", bad, 4),
                ("raise ValueError('x')", "file", bad, 1), ("pass", "file", bad, 1),
            ]
            for ending, mode, picture, status in cases:
                with self.subTest(ending=ending, mode=mode, picture=picture):
                    code = "import sys\nSetCameraPosition(1, 2, 3)\n" + ending + "\n"
                    with open(script, "w") as file:
                        file.write(code)
                    args = {"file": [script], "code": ["-c", code], "stdin": ["-"]}[mode]
                    result = run("--snapshot", picture, *args, input=code if mode == "stdin" else None)
                    self.assertEqual(result.returncode, status, result.stderr)
                    if picture == good:
                        self.assertEqual(png_size(good), (640, 480))
                        os.remove(good)
                    else:
                        self.assertIn("nowhere", result.stderr)

    def test_orbit_example_writes_a_turning_series(self):
        with tempfile.TemporaryDirectory() as folder:
            result = run(os.path.join(EXAMPLES, "orbit.py"), folder,
                         "--frames", "4", "--size", "64x48")
            self.assertEqual(result.returncode, 0, result.stderr)
            frames = sorted(name for name in os.listdir(folder) if name.endswith(".png"))
            self.assertEqual(frames, ["orbit_000.png", "orbit_001.png", "orbit_002.png", "orbit_003.png"])
            contents = set()
            for name in frames:
                self.assertEqual(png_size(os.path.join(folder, name)), (64, 48))
                with open(os.path.join(folder, name), "rb") as file:
                    contents.add(file.read())
            self.assertEqual(len(contents), 4, "every step shows the model from elsewhere")



MAPPED = "import re\nprint(bool(re.search(r'libKeloRender|libOSMesa', open('/proc/self/maps').read())))\n"


class LoadedOnFirstUseTest(unittest.TestCase):
    """The rendering library and what it pulls in (OSMesa, LLVM, assimp) are loaded only when a
    run draws; a run that cannot load them says so where it needs them."""

    def test_only_a_run_that_draws_loads_the_rendering_library(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        picture = os.path.join(folder.name, "picture.png")
        cases = [
            ("nothing", "", "False"),
            ("commands and viewer state reads", "import View, viewer\nView.SetCameraPosition(1, 2, 3)\n"
             "viewer.camera_frame(); hasattr(viewer, '__path__')\n", "False"),
            ("a snapshot", f"import viewer\nviewer.snapshot({picture!r}, 4, 4)\n", "True"),
            ("viewer.state()", "import viewer\nviewer.state()\n", "True"),
            ("dir(viewer)", "import viewer\n'snapshot' in dir(viewer) or exit(5)\n", "True"),
            ("import *", f"from viewer import *\nsnapshot({picture!r}, 4, 4)\n", "True"),
        ]
        for name, code, mapped in cases:
            with self.subTest(name):
                result = run("-c", code + MAPPED)
                self.assertEqual((result.returncode, result.stdout.strip()), (0, mapped), result.stderr)
        result = run("--scene", os.path.join(MODELS, "cube.obj"), "-c", MAPPED)
        self.assertEqual((result.returncode, result.stdout.strip()), (0, "True"), result.stderr)

    def test_without_the_library_drawing_fails_and_the_rest_works(self):
        with tempfile.TemporaryDirectory() as folder:
            program = os.path.join(folder, "viewscript")
            shutil.copy(VIEWSCRIPT, program)
            module = os.path.join(os.path.dirname(VIEWSCRIPT), "..", "lib",
                                  "libKeloViewScriptStrongCommands.so")
            missing = os.path.join(folder, "..", "lib", "libKeloViewScriptRender.so")
            both = ["--module", module]

            result = subprocess.run([program, *both, "-c", "import View; print(View.GetPickAperture())"],
                                    capture_output=True, text=True, timeout=120)
            self.assertEqual((result.returncode, result.stdout), (0, "5.0\n"), result.stderr)

            result = subprocess.run([program, *both, "-c", "import viewer; viewer.snapshot('x.png')"],
                                    capture_output=True, text=True, timeout=120, cwd=folder)
            self.assertEqual(result.returncode, 1)
            self.assertIn("AttributeError: module 'viewer' has no attribute 'snapshot' (cannot load "
                          f"the rendering library '{missing}': ", result.stderr)

            for option in (["--snapshot", "end.png"], ["--scene", os.path.join(MODELS, "cube.obj")]):
                with self.subTest(option[0]):
                    result = subprocess.run([program, *both, *option, "-c", "pass"],
                                            capture_output=True, text=True, timeout=120, cwd=folder)
                    self.assertEqual(result.returncode, 2)
                    self.assertTrue(result.stderr.startswith(
                        f"viewscript: cannot load the rendering library '{missing}': "), result.stderr)
                    self.assertEqual(sorted(os.listdir(folder)), ["viewscript"])


if __name__ == "__main__":
    unittest.main()
