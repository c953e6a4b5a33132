"""viewscript where users rely on it behaving as python3: the command line (checked against
/usr/bin/python3 itself), multiprocessing children, virtual environments, the console on a
terminal, and the errors a command raises."""
import json
import os
import pty
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

from vstest import VIEWSCRIPT, TempFolderTest, run

PYTHON = "/usr/bin/python3"
SHOW = ("import json, sys; print(json.dumps({'flags': list(sys.flags), 'argv': sys.argv, "
        "'path0': sys.path[0], 'warnoptions': sys.warnoptions, 'xoptions': sys._xoptions}))")


class CommandLineTest(TempFolderTest):
    """Each command line runs through python3 and through viewscript: what python3 prints and
    its exit status are the expected values."""

    def cases(self):
        script = self.write("show.py", SHOW)
        self.write("showmod.py", SHOW)
        skipped = self.write("skipped.py", "this first line is no Python\n" + SHOW)
        return [
            ("-c with arguments", ["-c", SHOW, "a", "-b", "--list"], None),
            ("combined -uc", ["-uc", SHOW], None),
            ("attached -cCODE", ["-c" + SHOW], None),
            ("attached -Werror", ["-Werror", "-c", SHOW], None),
            ("separate -W", ["-W", "ignore::DeprecationWarning", "-c", SHOW], None),
            ("-B -s", ["-B", "-s", "-c", SHOW], None),
            ("combined -Bsu", ["-Bsu", "-c", SHOW], None),
            ("-I", ["-I", "-c", SHOW], None),
            ("-E", ["-E", "-c", SHOW], None),
            ("-OO and -X dev", ["-OO", "-X", "dev", "-c", SHOW], None),
            ("attached -Xutf8", ["-Xutf8", "-c", SHOW], None),
            ("-bb -P -q -R", ["-bb", "-P", "-q", "-R", "-c", SHOW], None),
            ("-d -v", ["-d", "-v", "-c", SHOW], None),
            ("-S", ["-S", "-c", SHOW], None),
            ("--check-hash-based-pycs", ["--check-hash-based-pycs", "never", "-c", SHOW], None),
            ("a script with arguments", [script, "x", "-u", "--trace"], None),
            ("-P with a script", ["-P", script], None),
            ("-x skips the first line", ["-x", skipped], None),
            ("-m", ["-m", "showmod", "z"], None),
            ("-", ["-", "q", "-c"], SHOW),
            ("a plain pipe", [], SHOW),
            ("-- and a script", ["--", script, "a"], None),
            ("-- and -", ["--", "-", "a"], SHOW),
            ("-i after -c", ["-i", "-c", SHOW], "print('after')\n"),
            ("sys.exit(5)", ["-c", "import sys; sys.exit(5)"], None),
            ("SystemExit with text", ["-c", "raise SystemExit('bye')"], None),
            ("an exception", ["-c", "1/0"], None),
            ("a missing script", [os.path.join(self.folder, "absent.py")], None),
            ("-c without its code", ["-c"], None),
            ("-W without its value", ["-W"], None),
            ("an unknown flag", ["-Z", "-c", "pass"], None),
            ("an unknown long option", ["--frobnicate"], None),
            ("--help-env", ["--help-env"], None),
        ]

    def test_viewscript_reads_the_command_line_as_python3(self):
        for name, args, stdin in self.cases():
            with self.subTest(name):
                expected = subprocess.run([PYTHON, *args], input=stdin, cwd=self.folder,
                                          capture_output=True, text=True, timeout=60)
                result = run(*args, input=stdin, cwd=self.folder)
                self.assertEqual((result.stdout, result.returncode),
                                 (expected.stdout, expected.returncode), result.stderr)

    def test_refusals_are_one_line_from_viewscript(self):
        for args in (["-Z"], ["-c"], ["-W"], ["--frobnicate"], ["-X"], ["--check-hash-based-pycs", "bogus"]):
            with self.subTest(" ".join(args)):
                result = run(*args)
                self.assertEqual(result.returncode, 2)
                self.assertRegex(result.stderr, r"^viewscript: [^\n]*\n$")

    def test_own_options_mix_with_python_flags(self):
        scene = self.write("tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n")
        code = "import sys, viewer; print(sys.flags.dont_write_bytecode, sys.argv, viewer.scene()['triangles'])"
        result = run("-u", "--scene", scene, "-B", "-c", code, "--scene", "x")
        self.assertEqual((result.returncode, result.stdout), (0, "1 ['-c', '--scene', 'x'] 1\n"),
                         result.stderr)

    def test_unbuffered_output_reaches_a_pipe_at_once(self):
        code = "import time\nprint('first')\ntime.sleep(30)\n"
        process = subprocess.Popen([VIEWSCRIPT, "-u", "-c", code], stdout=subprocess.PIPE)
        try:
            ready, _, _ = select.select([process.stdout], [], [], 20)
            self.assertTrue(ready)
            self.assertEqual(process.stdout.readline(), b"first\n")
        finally:
            process.kill()
            process.wait()
            process.stdout.close()

    def test_help_lists_both_kinds_and_version_names_both(self):
        for flag in ("-h", "-?", "--help", "-Bh"):
            with self.subTest(flag):
                result = run(flag)
                self.assertEqual(result.returncode, 0)
                for text in ("--module PATH", "--script-from-trace TRACE OUT.py", "-c CODE",
                             "-m MODULE", "-W ARG", "-X OPT", "-u ", "-i ", "exit status"):
                    self.assertIn(text, result.stdout)
        version = subprocess.run([PYTHON, "-V"], capture_output=True, text=True).stdout.split()[1]
        for flag in ("-V", "--version", "-BV"):
            with self.subTest(flag):
                result = run(flag)
                self.assertEqual(result.returncode, 0)
                self.assertRegex(result.stdout, r"^viewscript \d+\.\d+\.\d+ \(Python %s, pybind11 [\d.]+\)\n$"
                                 % version.replace(".", r"\."))

    def test_a_model_file_given_as_the_script_gets_a_hint(self):
        model = self.write("bunny.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n")
        result = run("bunny.obj", cwd=self.folder)
        self.assertEqual(result.returncode, 1)
        self.assertIn("SyntaxError", result.stderr)
        self.assertTrue(result.stderr.endswith("\nviewscript: did you mean --scene bunny.obj?\n"),
                        result.stderr)
        binary = os.path.join(self.folder, "part.STL")
        with open(binary, "wb") as file:
            file.write(b"binary STL from a CAD tool".ljust(80) + struct.pack("<I12fH", 1, *[0.0] * 12, 0))
        self.assertIn("did you mean --scene " + binary + "?", run(binary).stderr)
        # Python that merely has such a name, and a script that fails otherwise, get no hint.
        python = self.write("code.ply", "print('ran')\n")
        self.assertEqual(run(python).stdout, "ran\n")
        failing = self.write("fails.obj", "raise SystemExit(3)\n")
        result = run(failing)
        self.assertEqual((result.returncode, result.stderr), (3, ""))
        self.assertNotIn("did you mean", run(model.replace(".obj", ".py")).stderr)

    def test_messages_start_with_viewscript(self):
        result = run(os.path.join(self.folder, "absent.py"))
        self.assertEqual(result.returncode, 2)
        self.assertTrue(result.stderr.startswith("viewscript: can't open file"), result.stderr)


class PrefixTest(TempFolderTest):
    """The interpreter's prefixes and module path are python3's, which viewscript tells it rather
    than letting it look for them; PYTHONHOME still decides them as it does for python3."""

    SHOW = ("import json, sys; print(json.dumps([sys.prefix, sys.exec_prefix, sys.base_prefix, "
            "sys.base_exec_prefix, sys.path[1:]]))")

    def test_prefixes_and_path_are_python3s(self):
        cases = [
            ("plain", [], {}),
            ("PYTHONHOME", [], {"PYTHONHOME": "/usr"}),
            ("PYTHONHOME with both prefixes", [], {"PYTHONHOME": "/usr:/usr"}),
            ("a PYTHONHOME without a library", [], {"PYTHONHOME": self.folder}),
            ("-E ignores PYTHONHOME", ["-E"], {"PYTHONHOME": self.folder}),
            ("-I", ["-I"], {}),
            ("PYTHONPATH", [], {"PYTHONPATH": self.folder}),
        ]
        for name, flags, variables in cases:
            with self.subTest(name):
                env = dict(os.environ, **variables)
                expected = subprocess.run([PYTHON, *flags, "-c", self.SHOW], capture_output=True,
                                          text=True, env=env, cwd=self.folder, timeout=60)
                result = run(*flags, "-c", self.SHOW, env=env, cwd=self.folder)
                # Where Python cannot start, both print the prefixes they tried (viewscript's
                # exit status is then its own for a Python that cannot start).
                tried = [[line for line in ended.stderr.splitlines() if "prefix = " in line]
                         for ended in (result, expected)]
                self.assertEqual((result.stdout, result.returncode == 0, tried[0]),
                                 (expected.stdout, expected.returncode == 0, tried[1]), result.stderr)


class MultiprocessingTest(TempFolderTest):
    POOL = """
        import multiprocessing
        import sys
        import View

        def work(aperture):
            SetPickAperture(aperture)
            import viewer
            return View.GetPickAperture(), viewer.pick_aperture(), GetCameraPosition()

        if __name__ == "__main__":
            SetPickAperture(9)
            with multiprocessing.get_context(sys.argv[1]).Pool(2) as pool:
                print(pool.map(work, [6, 7, 8]), GetPickAperture())
                print(pool.map(SetPickAperture, [6, 7]), pool.apply(View.GetCameraPosition))
        """

    def test_a_pool_of_children_each_with_its_own_viewer(self):
        script = self.write("pool.py", self.POOL)
        expected = ("[(6.0, 6, [4.0, -6.0, 3.0]), (7.0, 7, [4.0, -6.0, 3.0]), (8.0, 8, [4.0, -6.0, 3.0])] 9.0\n"
                    "[True, True] [4.0, -6.0, 3.0]\n")
        for method in ("spawn", "forkserver"):
            for bytecode in ("", "1"):
                with self.subTest(method=method, PYTHONDONTWRITEBYTECODE=bytecode):
                    env = dict(os.environ)
                    env.pop("PYTHONDONTWRITEBYTECODE", None)
                    if bytecode:
                        env["PYTHONDONTWRITEBYTECODE"] = bytecode
                    result = run(script, method, env=env, cwd=self.folder)
                    self.assertEqual((result.returncode, result.stdout), (0, expected), result.stderr)

    def test_commands_and_viewer_functions_pickle_by_reference(self):
        import pickle
        import View
        import viewer
        for function in (View.SetPickAperture, viewer.snapshot, viewer.pick_aperture):
            with self.subTest(function.__name__):
                self.assertIs(pickle.loads(pickle.dumps(function)), function)


class VirtualEnvironmentTest(TempFolderTest):
    SHOW = "import json, sys, tinypkg; print(json.dumps([sys.prefix, sys.exec_prefix, sys.path, tinypkg.NAME]))"

    def make(self, name, *options):
        venv = os.path.join(self.folder, name)
        subprocess.run([PYTHON, "-m", "venv", "--without-pip", *options, venv], check=True, timeout=120)
        site = os.path.join(venv, "lib", "python%d.%d" % sys.version_info[:2], "site-packages", "tinypkg")
        os.makedirs(site)
        with open(os.path.join(site, "__init__.py"), "w") as file:
            file.write("NAME = 'tiny'\n")
        os.symlink(VIEWSCRIPT, os.path.join(venv, "bin", "viewscript"))
        return venv

    def test_the_venv_is_used_as_its_python_uses_it(self):
        for options in ([], ["--system-site-packages"]):
            venv = self.make("venv" + str(len(options)), *options)
            python = os.path.join(venv, "bin", "python")
            expected = subprocess.run([python, "-c", self.SHOW], capture_output=True, text=True, timeout=60)
            self.assertEqual(expected.returncode, 0, expected.stderr)
            environment = dict(os.environ, VIRTUAL_ENV=venv, PATH=os.path.join(venv, "bin") + ":" + os.environ["PATH"])
            ways = [
                ("VIRTUAL_ENV", [VIEWSCRIPT], environment),
                ("the venv's bin/", [os.path.join(venv, "bin", "viewscript")], dict(os.environ)),
                ("found in PATH", ["viewscript"], environment),
            ]
            for name, program, env in ways:
                with self.subTest(options=options, way=name):
                    result = subprocess.run([*program, "-c", self.SHOW], capture_output=True, text=True,
                                            env=env, timeout=60)
                    self.assertEqual((result.returncode, result.stdout), (0, expected.stdout), result.stderr)
            with self.subTest(options=options, way="-S"):
                show = "import sys; print(sys.prefix, sys.path)"
                expected = subprocess.run([python, "-S", "-c", show], capture_output=True, text=True)
                result = subprocess.run([VIEWSCRIPT, "-S", "-c", show], capture_output=True, text=True,
                                        env=environment, timeout=60)
                self.assertEqual(result.stdout, expected.stdout, result.stderr)

    def test_the_venv_is_found_however_its_bin_is_spelled(self):
        # argv[0] is taken apart as a path: relative spellings, doubled slashes and dot folders
        # of the venv's bin/ all lead to the venv.
        venv = self.make("venv")
        expected = subprocess.run([os.path.join(venv, "bin", "python"), "-c", self.SHOW], capture_output=True,
                                  text=True, timeout=60)
        self.assertEqual(expected.returncode, 0, expected.stderr)
        for spelled in ("venv/bin/viewscript", "./venv/bin/viewscript", "venv//bin//viewscript",
                        "venv/./bin/viewscript", "venv/lib/../bin/viewscript"):
            with self.subTest(spelled):
                result = subprocess.run([spelled, "-c", self.SHOW], capture_output=True, text=True,
                                        cwd=self.folder, timeout=60)
                self.assertEqual((result.returncode, result.stdout), (0, expected.stdout), result.stderr)

    def test_a_pool_child_of_the_venv_imports_its_packages(self):
        venv = self.make("venv")
        script = self.write("pool.py", """
            import multiprocessing
            def work(n):
                import tinypkg
                return tinypkg.NAME * n
            if __name__ == "__main__":
                with multiprocessing.get_context("spawn").Pool(1) as pool:
                    print(pool.map(work, [1, 2]))
            """)
        result = subprocess.run([os.path.join(venv, "bin", "viewscript"), script], capture_output=True,
                                text=True, timeout=120)
        self.assertEqual((result.returncode, result.stdout), (0, "['tiny', 'tinytiny']\n"), result.stderr)

    def test_a_venv_without_configuration_is_none(self):
        folder = os.path.join(self.folder, "notvenv")
        os.makedirs(folder)
        result = run("-c", "import sys; print(sys.prefix)", env=dict(os.environ, VIRTUAL_ENV=folder))
        self.assertEqual((result.returncode, result.stdout), (0, sys.base_prefix + "\n"), result.stderr)


class ConsoleTest(unittest.TestCase):
    """The console on a pseudo-terminal, as a user meets it."""

    def start(self, *args):
        pid, fd = pty.fork()
        if pid == 0:
            os.execve(VIEWSCRIPT, [VIEWSCRIPT, *args], dict(os.environ, TERM="dumb"))
        self.addCleanup(self.finish, pid, fd)
        return pid, fd

    def finish(self, pid, fd):
        try:
            os.kill(pid, 9)
        except ProcessLookupError:
            pass
        try:
            os.waitpid(pid, 0)
        except ChildProcessError:
            pass
        os.close(fd)

    def exit_status(self, pid, fd, timeout=60):
        """The child's exit status, reading what it still writes (so it never blocks on a full
        terminal) until it closes the terminal."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            ready, _, _ = select.select([fd], [], [], 1)
            if ready:
                try:
                    if not os.read(fd, 4096):
                        break
                except OSError:
                    break
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                return os.waitstatus_to_exitcode(status)
        os.kill(pid, 9)  # still running: the test fails with -9
        _, status = os.waitpid(pid, 0)
        return os.waitstatus_to_exitcode(status)

    def read_until(self, fd, text, timeout=30):
        seen = b""
        deadline = time.monotonic() + timeout
        while text.encode() not in seen:
            left = deadline - time.monotonic()
            self.assertGreater(left, 0, "no %r in %r" % (text, seen))
            ready, _, _ = select.select([fd], [], [], left)
            if ready:
                try:
                    chunk = os.read(fd, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                seen += chunk
        return seen.decode(errors="replace")

    def test_banner_viewer_and_signatures(self):
        pid, fd = self.start()
        banner = self.read_until(fd, ">>> ")
        self.assertIn("viewer (imported)", banner)
        os.write(fd, b"print('ap', viewer.pick_aperture(), GetPickAperture())\n")
        self.assertIn("ap 5 5.0", self.read_until(fd, "ap 5 5.0"))
        os.write(fd, b"import inspect; print(inspect.signature(viewer.snapshot))\n")
        self.read_until(fd, "transparent: bool = False) -> None")
        os.write(fd, b"SetPickAperture(2)\n")
        # Ctrl-D only once the next prompt is up, so that the line editor reads it.
        self.read_until(fd, "ValueError: Please provide a value greater than 4.\r\nSetPickAperture(aperture=2)\r\n>>> ")
        os.write(fd, b"\x04")
        self.assertEqual(self.exit_status(pid, fd), 0)

    def test_the_console_is_traced(self):
        folder = tempfile.mkdtemp(prefix="viewscript-console-")
        self.addCleanup(shutil.rmtree, folder)
        trace = os.path.join(folder, "console.jsonl")
        pid, fd = self.start("--trace", trace)
        self.read_until(fd, ">>> ")
        os.write(fd, b"SetPickAperture(6)\n")
        self.read_until(fd, "True\r\n>>> ")
        os.write(fd, b"\x04")
        self.assertEqual(self.exit_status(pid, fd), 0)
        with open(trace) as file:
            self.assertEqual([json.loads(line) for line in file],
                             [{"call": 1, "command": "SetPickAperture", "args": [6], "kwargs": {}, "result": True}])

    def test_quiet_console_and_inspect_after_a_script(self):
        pid, fd = self.start("-q")
        self.assertNotIn("viewer (imported)", self.read_until(fd, ">>> "))
        os.write(fd, b"raise SystemExit(4)\n")
        self.assertEqual(self.exit_status(pid, fd), 4)
        pid, fd = self.start("-i", "-c", "x = GetPickAperture() + 1")
        self.read_until(fd, ">>> ")
        os.write(fd, b"print('x is', x)\n")
        self.read_until(fd, "x is 6.0\r\n>>> ")
        os.write(fd, b"\x04")
        self.assertEqual(self.exit_status(pid, fd), 0)


class ViewerSignatureTest(unittest.TestCase):
    def test_every_viewer_function_has_a_signature_and_a_docstring(self):
        import inspect
        import pydoc
        import viewer
        functions = [name for name in dir(viewer) if not name.startswith("_")
                     and callable(getattr(viewer, name)) and not isinstance(getattr(viewer, name), type)]
        self.assertIn("snapshot", functions)
        for name in functions:
            with self.subTest(name):
                function = getattr(viewer, name)
                self.assertTrue(inspect.isroutine(function))
                inspect.signature(function)
                self.assertTrue(function.__doc__ and not function.__doc__.startswith(name + "("))
        text = pydoc.render_doc(viewer.snapshot, renderer=pydoc.plaintext)
        self.assertIn("snapshot(path: str | bytes | os.PathLike[str] | os.PathLike[bytes], "
                      "width: int = 640, height: int = 480, *, antialias: bool = True, "
                      "background: tuple[int, int, int] | None = None, transparent: bool = False) -> None", text)
        self.assertIn("Renders the active view", text)
        self.assertEqual(str(inspect.signature(viewer.camera_frame)), "() -> viewer.CameraFrame")


class ViewerAttributeTest(unittest.TestCase):
    def test_dunder_names_the_viewer_lacks_are_refused_as_python_refuses_them(self):
        # The import machinery and tools probe such names; each is an AttributeError (a default
        # of getattr applies), and __getattr__ given a name that is not a str is a TypeError.
        code = ("import viewer\n"
                "for name in ('__path__', '__file__', '__wrapped__'):\n"
                "    try:\n"
                "        getattr(viewer, name)\n"
                "    except AttributeError as error:\n"
                "        print(error)\n"
                "print(getattr(viewer, '__file__', 'none'), hasattr(viewer, '__path__'))\n"
                "try:\n"
                "    viewer.__getattr__(5)\n"
                "except TypeError:\n"
                "    print('TypeError')\n")
        result = run("-c", code)
        expected = ["module 'viewer' has no attribute '%s'" % name
                    for name in ("__path__", "__file__", "__wrapped__")]
        self.assertEqual((result.returncode, result.stdout.splitlines()),
                         (0, expected + ["none False", "TypeError"]), result.stderr)


class CallNoteTest(unittest.TestCase):
    def test_a_command_error_keeps_its_text_and_names_the_call(self):
        import View
        import viewer
        self.addCleanup(viewer.reset)
        cases = [
            ("own refusal", lambda: View.SetPickAperture(2), ValueError,
             "Please provide a value greater than 4.", "SetPickAperture(aperture=2)"),
            ("float range", lambda: View.SetCameraPosition(1e300, 2, z=3), ValueError,
             'Argument "x" is beyond the range of float', "SetCameraPosition(x=1e+300, y=2, z=3)"),
        ]
        for name, call, kind, text, note in cases:
            with self.subTest(name):
                with self.assertRaises(kind) as caught:
                    call()
                self.assertTrue(str(caught.exception).startswith(text))
                self.assertEqual(caught.exception.__notes__, [note])
        with viewer.without_session():
            with self.assertRaises(RuntimeError) as caught:
                View.GetCameraPosition()
        self.assertEqual((str(caught.exception), caught.exception.__notes__),
                         ("Camera is missing", ["GetCameraPosition()"]))
        # A refusal before the command runs names the command in its text and has no note.
        with self.assertRaises(TypeError) as caught:
            View.SetCameraPosition("1", 2, 3)
        self.assertFalse(hasattr(caught.exception, "__notes__"))


if __name__ == "__main__":
    unittest.main()
