"""The Python package under the user's own python3: `import View, viewer` works there as in
viewscript, a script that imports what it uses prints and writes the same under both, and the
package is found from a venv, by pytest and by a notebook's kernel.

Run by python3 with PYTHONPATH naming the package (CTest sets it); VIEWSCRIPT names the program.
"""
import importlib.util
import json
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

VIEWSCRIPT = os.environ["VIEWSCRIPT"]
EXAMPLES = os.environ["VIEWSCRIPT_EXAMPLES"]
RENDERING = os.environ.get("KELO_RENDERING", "1") == "1"
PACKAGE = os.environ["PYTHONPATH"].split(os.pathsep)[0]

# Scripts written for viewscript that import what they use. Each runs under both programs in
# the same folder, so that paths in messages are the same too; {folder} is that folder.
SCRIPTS = {
    "commands and state": """
        import View
        from View import GetCameraPosition, SetCameraPosition
        import viewer
        print(SetCameraPosition(1, 2, 3), GetCameraPosition(), View.GetPickAperture())
        print(sorted(viewer.state()))
        print(View.SetCameraPosition.__doc__.splitlines()[0], View.__all__[:3])
        """,
    "refusals and the command's own errors": """
        import View
        for call in (lambda: View.SetCameraPosition(True, 0, 0),
                     lambda: View.SetCameraPosition(1, 2),
                     lambda: View.SetPickAperture(2 ** 40),
                     lambda: View.SetPickAperture(3),
                     lambda: View.NoSuchCommand):
            try:
                call()
            except Exception as error:
                print(type(error).__name__, error, getattr(error, "__notes__", None))
        View.SetPickAperture(3)
        """,
}
if RENDERING:
    SCRIPTS["a picture"] = """
        import viewer
        viewer.snapshot("{folder}/view.png", 64, 48)
        picture = viewer.render(32, 24)
        picture.save("{folder}/render.jpg")
        print(viewer.state()["scene"]["name"], len(memoryview(picture).tobytes()))
        """


def run(program, *arguments, cwd=None, env=None):
    return subprocess.run([*program, *arguments], cwd=cwd, env=env, capture_output=True,
                          text=True, timeout=120)


class PackageTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="kelo-python-test-")
        self.addCleanup(shutil.rmtree, self.folder)

    def write(self, name, text):
        path = os.path.join(self.folder, name)
        with open(path, "w") as file:
            file.write(textwrap.dedent(text))
        return path

    def outcome_and_files(self, program, *arguments):
        """What a run shows: exit status, both streams, and every file it wrote, by name."""
        result = run(program, *arguments, cwd=self.folder)
        written = {}
        for root, _, names in os.walk(self.folder):
            for name in names:
                path = os.path.join(root, name)
                if not path.endswith(".py"):
                    with open(path, "rb") as file:
                        written[os.path.relpath(path, self.folder)] = file.read()
                    os.remove(path)
        return (result.returncode, result.stdout, result.stderr), written

    def assert_same_under_both(self, *arguments):
        under_viewscript = self.outcome_and_files([VIEWSCRIPT], *arguments)
        under_python = self.outcome_and_files([sys.executable], *arguments)
        self.assertEqual(under_python[0], under_viewscript[0])
        self.assertEqual(sorted(under_python[1]), sorted(under_viewscript[1]))
        for name, data in under_viewscript[1].items():
            self.assertTrue(data == under_python[1][name], f"{name} differs")
        return under_python

    def test_a_script_gives_the_same_output_under_python3_and_viewscript(self):
        for name, text in SCRIPTS.items():
            with self.subTest(name):
                script = self.write("script.py", text.format(folder=self.folder))
                (status, out, err), written = self.assert_same_under_both(script)
                self.assertTrue(out, "the script printed nothing")
                if RENDERING and name == "a picture":
                    self.assertEqual(sorted(written), ["render.jpg", "view.png"])
                    self.assertTrue(written["view.png"].startswith(b"\x89PNG"))

        # A failing script: the same traceback, note and status.
        script = self.write("failing.py", SCRIPTS["refusals and the command's own errors"])
        (status, _, err), _ = self.outcome_and_files([sys.executable], script)
        self.assertEqual(status, 1)
        self.assertIn("ValueError: Please provide a value greater than 4.", err)
        self.assertIn("SetPickAperture(aperture=3)", err)

    @unittest.skipUnless(RENDERING, "the orbit takes pictures")
    def test_the_orbit_example_runs_unchanged(self):
        example = os.path.join(EXAMPLES, "orbit.py")
        (status, out, _), written = self.assert_same_under_both(
            example, "--frames", "3", "--size", "32x24", "pictures")
        self.assertEqual(status, 0)
        self.assertEqual(len(written), 3, out)

    def test_viewscript_loads_the_interpreters_own_extension_modules(self):
        # They take Python's API from the program that loads them, which must export it.
        modules = ["_ctypes", "ssl", "_sqlite3", "_bz2", "_lzma", "_decimal", "readline"]
        if importlib.util.find_spec("numpy"):
            modules.append("numpy")
        code = ("import importlib, sys\n"
                "for name in sys.argv[1:]:\n"
                "    print(name, importlib.import_module(name) is sys.modules[name])\n")
        result = run([VIEWSCRIPT], "-c", code, *modules)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertEqual(result.stdout.split("\n")[:-1], [f"{name} True" for name in modules])

    def test_the_package_has_its_stubs_and_says_it_is_typed(self):
        for name in ("View", "viewer"):
            with self.subTest(name):
                folder = os.path.join(PACKAGE, name)
                self.assertTrue(os.path.isfile(os.path.join(folder, "py.typed")))
                with open(os.path.join(folder, "__init__.pyi")) as stub:
                    text = stub.read()
                self.assertIn("def SetCameraPosition" if name == "View" else "def state", text)

    def test_a_venv_that_sees_the_package_imports_it(self):
        venv = os.path.join(self.folder, "venv")
        subprocess.run([sys.executable, "-m", "venv", "--without-pip", venv], check=True,
                       timeout=120)
        python = os.path.join(venv, "bin", "python")
        site = run([python], "-c", "import sysconfig; print(sysconfig.get_path('purelib'))")
        with open(os.path.join(site.stdout.strip(), "kelo.pth"), "w") as pth:
            pth.write(PACKAGE + "\n")
        environment = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
        result = run([python], "-c",
                     "import View, viewer; print(View.SetCameraUp(0, 1, 0), viewer.state()['camera']['up'])",
                     env=environment)
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (0, "True [0.0, 1.0, 0.0]\n", ""))
        if shutil.which("mypy") is None:
            return
        # An IDE or mypy in that venv reads the package's stubs: a wrong type is found.
        self.write("typed.py", """
            import View
            import viewer
            moved: bool = View.SetCameraPosition(1, 2, 3)
            aperture: str = View.GetPickAperture()
            print(viewer.state())
            """)
        checked = run(["mypy", "--no-incremental", "--python-executable", python, "typed.py"],
                      cwd=self.folder, env=environment)
        self.assertEqual(checked.returncode, 1, checked.stdout + checked.stderr)
        self.assertIn("typed.py:5: error: Incompatible types in assignment", checked.stdout)
        self.assertIn("Found 1 error", checked.stdout)

    @unittest.skipUnless(importlib.util.find_spec("pytest"), "needs python3-pytest")
    def test_pytest_runs_a_test_of_the_viewer(self):
        self.write("test_camera.py", """
            import View
            import viewer

            def test_camera_moves():
                assert View.SetCameraPosition(1, 2, 3)
                assert viewer.state()["camera"]["position"] == [1.0, 2.0, 3.0]

            def test_a_bad_aperture_is_refused():
                import pytest
                with pytest.raises(ValueError, match="greater than 4"):
                    View.SetPickAperture(3)
            """)
        result = run([sys.executable], "-m", "pytest", "-q", "-p", "no:cacheprovider",
                     "test_camera.py", cwd=self.folder)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("2 passed", result.stdout)

    @unittest.skipUnless(RENDERING and importlib.util.find_spec("nbclient")
                         and importlib.util.find_spec("ipykernel"),
                         "needs rendering, python3-nbclient and python3-ipykernel")
    def test_the_notebook_shows_a_picture(self):
        result = run([sys.executable], os.path.join(EXAMPLES, "..", "tools", "run-notebook"),
                     os.path.join(EXAMPLES, "viewer.ipynb"), cwd=self.folder)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("image/png", result.stdout)


if __name__ == "__main__":
    unittest.main()
