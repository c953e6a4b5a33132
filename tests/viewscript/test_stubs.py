"""The emitted stubs, checked by a real type checker: correct scripts pass, a string for a
coordinate (or a wrong result type) is flagged."""
import os
import shutil
import subprocess
import tempfile
import textwrap
import types
import unittest

from vstest import COMMAND_NAMES, run

MYPY = shutil.which("mypy") or "/usr/bin/mypy"

GOOD = """
    import View
    import viewer
    from View import SetCameraPosition, GetCameraPosition

    ok: bool = SetCameraPosition(1, 2.5, z=3)
    position: list[float] = GetCameraPosition()
    aperture: float = View.GetPickAperture()
    View.SetPickAperture(7)
    View.SetClipPlane(0, 0, 0, nx=0.0, ny=0.0, nz=1.0)
    frame = viewer.camera_frame()
    target: list[float] = frame["target"]
    plane = viewer.clip_plane()
    if plane is not None:
        normal: list[float] = plane["normal"]
    with viewer.without_session():
        pass
    count: int = viewer.pick_aperture()
    import pathlib
    viewer.snapshot(pathlib.Path("picture.png"), 8, 8)
    viewer.load_scene("model.obj")
    viewer.set_projection("orthographic")
    viewer.set_style("surface-with-edges", line_width=2)
    size: float | None = viewer.style()["point_size"]
"""

BAD = [
    ("string for a coordinate", 'import View\nView.SetCameraPosition("1", 2, 3)\n',
     'Argument 1 to "SetCameraPosition" has incompatible type "str"'),
    ("float for the aperture", "import View\nView.SetPickAperture(6.5)\n",
     'Argument 1 to "SetPickAperture" has incompatible type "float"'),
    ("unknown keyword", "import View\nView.SetCameraUp(0, 0, w=1)\n",
     'Unexpected keyword argument "w"'),
    ("missing argument", "import View\nView.SetCameraTarget(0, 0)\n",
     'Missing positional argument "z"'),
    ("unknown command", "import View\nView.SetCameraZoom(2)\n",
     'Module has no attribute "SetCameraZoom"'),
    ("wrong result type", "import View\nx: bool = View.GetCameraPosition()\n",
     "Incompatible types in assignment"),
    ("unknown view", 'import viewer\nviewer.view("sideways")\n',
     'Argument 1 to "view" has incompatible type "Literal[\'sideways\']"'),
    ("unknown draw mode", 'import viewer\nviewer.set_style("solid")\n',
     'Argument 1 to "set_style" has incompatible type "Literal[\'solid\']"'),
    ("size given by position", 'import viewer\nviewer.set_style("points", 4)\n',
     'Too many positional arguments for "set_style"'),
    ("unknown projection", 'import viewer\nviewer.set_projection("parallel")\n',
     'Argument 1 to "set_projection" has incompatible type "Literal[\'parallel\']"'),
]


# Calls that the stubs and the runtime must judge alike: mypy flags exactly those the runtime
# refuses with a TypeError before anything runs. (bool for an int or float argument is the one
# thing the type system cannot say: bool is an int to mypy, and no number to the commands.)
AGREEMENT = [
    ("bytes path", "viewer.snapshot(b'PICTURE', 8, 8)", True),
    ("pathlib path", "viewer.snapshot(pathlib.Path('PICTURE'), width=8, height=8)", True),
    ("bytes path-like", "viewer.load_scene(BytesPath())", True),
    ("str path, default size", "viewer.snapshot('PICTURE')", True),
    ("int as a path", "viewer.snapshot(3)", False),
    ("float as a side", "viewer.snapshot('PICTURE', 8.0, 8)", False),
    ("str as a side", "viewer.snapshot('PICTURE', height='8')", False),
    ("list as a scene path", "viewer.load_scene(['model.obj'])", False),
    ("ints for floats", "View.SetCameraPosition(1, 2, 3)", True),
    ("str for a float", "View.SetCameraPosition('1', 2, 3)", False),
    ("float for an int", "View.SetPickAperture(6.5)", False),
    ("int for a bool", "View.SetCameraAnimate(1)", False),
    ("bool for a bool", "View.SetCameraAnimate(flag)", True),
    ("unknown keyword", "View.SetCameraUp(0, 0, w=1)", False),
    ("missing argument", "View.SetCameraTarget(0, 0)", False),
    ("too many arguments", "View.GetPickAperture(1)", False),
    ("argument to a reading", "viewer.camera_frame(1)", False),
    ("rows of a transform", "viewer.set_model('default', transform=[[1, 0, 0, 2], [0, 1, 0, 0], "
     "[0, 0, 1, 0], [0, 0, 0, 1]])", True),
    ("buffer as a transform", "viewer.set_model('default', transform=array.array('d', [1, 0, 0, 0] * 4))",
     True),
    ("str as a transform", "viewer.set_model('default', transform='identity')", False),
    ("unknown colour word", "viewer.set_model('default', colour='paint')", False),
    ("int as a model name", "viewer.remove_model(0)", False),
]

AGREEMENT_PRELUDE = """
    import array
    import os
    import pathlib
    import View
    import viewer

    class BytesPath:
        def __fspath__(self) -> bytes:
            return b"model.obj"

    flag: bool = False
"""


class StubsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="viewscript-stubs-")
        result = run("--emit-stubs", os.path.join(cls.folder, "stubs"))
        assert result.returncode == 0, result.stderr
        cls.stubs = os.path.join(cls.folder, "stubs")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def mypy(self, name, text):
        path = os.path.join(self.folder, name + ".py")
        with open(path, "w") as file:
            file.write(textwrap.dedent(text))
        env = dict(os.environ, MYPYPATH=self.stubs)
        return subprocess.run(
            [MYPY, "--strict", "--no-error-summary", "--cache-dir", os.path.join(self.folder, "cache"), path],
            capture_output=True, text=True, env=env, timeout=300)

    def test_stub_declares_every_command(self):
        with open(os.path.join(self.stubs, "View.pyi")) as file:
            text = file.read()
        for name in COMMAND_NAMES:
            self.assertIn("\ndef " + name + "(", text)
        self.assertIn("def SetPickAperture(aperture: int) -> bool:", text)
        self.assertIn("def GetCameraPosition() -> list[float]:", text)
        self.assertTrue(os.path.exists(os.path.join(self.stubs, "viewer.pyi")))

    def test_the_literal_choices_are_the_runtime_ones(self):
        import inspect
        import typing
        import viewer
        self.assertEqual(typing.get_args(inspect.signature(viewer.view).parameters["name"].annotation),
                         viewer.VIEWS)

    def test_correct_script_passes(self):
        result = self.mypy("good", GOOD)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_mistakes_are_flagged(self):
        for index, (name, text, message) in enumerate(BAD):
            with self.subTest(name):
                result = self.mypy("bad%d" % index, text)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertIn(message, result.stdout)

    def test_stubs_and_runtime_judge_every_call_alike(self):
        import array
        import pathlib
        import View
        import viewer

        class BytesPath:
            def __fspath__(self):
                return b"model.obj"
        picture = os.path.join(self.folder, "agreement.png")
        for index, (name, code, accepted) in enumerate(AGREEMENT):
            code = code.replace("PICTURE", picture)
            with self.subTest(name):
                result = self.mypy("agree%d" % index, AGREEMENT_PRELUDE + "    " + code + "\n")
                self.assertEqual(result.returncode, 0 if accepted else 1, result.stdout)
                try:
                    exec(code, {"View": View, "viewer": viewer, "pathlib": pathlib, "array": array,
                                "BytesPath": BytesPath, "flag": False})
                    refused = False
                except TypeError:
                    refused = True
                except (RuntimeError, ValueError):
                    refused = False  # the call ran and failed on its value (a missing file)
                finally:
                    viewer.reset()
                self.assertEqual(refused, not accepted)

    def test_every_result_has_its_declared_type(self):
        import contextlib
        import typing
        import View
        import viewer

        def conforms(value, annotation):
            if annotation is typing.Any:
                return True
            if annotation is type(None) or annotation is None:
                return value is None
            origin = typing.get_origin(annotation)
            arguments = typing.get_args(annotation)
            if origin is typing.Union or origin is types.UnionType:
                return any(conforms(value, choice) for choice in arguments)
            if origin is typing.Literal:
                return any(type(value) is type(choice) and value == choice for choice in arguments)
            if origin is list:
                return type(value) is list and all(conforms(item, arguments[0]) for item in value)
            if origin is dict:
                return type(value) is dict and all(conforms(k, arguments[0]) and conforms(v, arguments[1])
                                                   for k, v in value.items())
            if origin is contextlib.AbstractContextManager:
                return isinstance(value, origin)
            if typing.is_typeddict(annotation):
                hints = typing.get_type_hints(annotation)
                return type(value) is dict and value.keys() == hints.keys() and all(
                    conforms(value[key], hint) for key, hint in hints.items())
            return type(value) is annotation

        import inspect
        checked = 0
        for module in (View, viewer):
            for name in dir(module):
                function = getattr(module, name)
                if name.startswith("_") or not inspect.isroutine(function):
                    continue
                signature = inspect.signature(function)
                if signature.parameters:
                    continue
                if name.startswith(("remove_", "restore_", "reset")):
                    continue
                with self.subTest(name):
                    value = function()
                    self.assertTrue(conforms(value, signature.return_annotation),
                                    "%s() gave %r, declared %s" % (name, value, signature.return_annotation))
                    checked += 1
        self.assertGreater(checked, 10)

    def test_a_stub_that_cannot_be_put_in_place_changes_neither(self):
        cases = [("no stubs before", None),
                 ("old stubs before", "# Generated by viewscript --emit-stubs; do not edit.\n# old\n")]
        for name, old in cases:
            with self.subTest(name):
                folder = tempfile.mkdtemp(dir=self.folder)
                if old is not None:
                    with open(os.path.join(folder, "View.pyi"), "w") as file:
                        file.write(old)
                os.makedirs(os.path.join(folder, "viewer.pyi", "blocker"))
                result = run("--emit-stubs", folder)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, "")
                self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
                self.assertIn("viewer.pyi", result.stderr)
                self.assertEqual(sorted(os.listdir(folder)), sorted(["viewer.pyi"] + (["View.pyi"] if old else [])))
                if old is not None:
                    with open(os.path.join(folder, "View.pyi")) as file:
                        self.assertEqual(file.read(), old)

    def test_a_folder_that_cannot_be_made_exits_2(self):
        blocker = os.path.join(self.folder, "file")
        open(blocker, "w").close()
        result = run("--emit-stubs", os.path.join(blocker, "stubs"))
        self.assertEqual(result.returncode, 2)
        self.assertIn(blocker, result.stderr)


if __name__ == "__main__":
    unittest.main()
