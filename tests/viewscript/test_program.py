"""viewscript as a program: the ways to run a script, sys.argv, listings, help, and the exit
status with its message for every way a run can end."""
import json
import os
import shutil
import subprocess
import unittest

from vstest import COMMAND_NAMES, FIXTURES, VIEWSCRIPT, TempFolderTest, copy_program, run


class RunModesTest(TempFolderTest):
    SHOW = "import sys; print(sys.argv[1:], GetCameraPosition())"

    def test_every_way_to_give_a_script(self):
        script = self.write("show.py", self.SHOW)
        self.write("showmod.py", self.SHOW)
        cases = [
            ("file", ["show.py", "a", "b"], None),
            ("code", ["-c", self.SHOW, "a", "b"], None),
            ("module", ["-m", "showmod", "a", "b"], None),
            ("dash", ["-", "a", "b"], self.SHOW),
        ]
        for name, args, stdin in cases:
            with self.subTest(name):
                result = run(*args, input=stdin, cwd=self.folder)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                self.assertEqual(result.stdout, "['a', 'b'] [4.0, -6.0, 3.0]\n")
        self.assertTrue(os.path.exists(script))

    def test_the_command_module_is_a_global_without_import(self):
        code = "print(View.GetPickAperture(), View.SetPickAperture is SetPickAperture)"
        self.write("uses_view.py", code)
        for name, args, stdin in [("file", ["uses_view.py"], None), ("code", ["-c", code], None),
                                  ("dash", ["-"], code)]:
            with self.subTest(name):
                result = run(*args, input=stdin, cwd=self.folder)
                self.assertEqual((result.returncode, result.stdout), (0, "5.0 True\n"), result.stderr)

    def test_a_pipe_without_arguments_is_a_script(self):
        result = run(input="import View\nprint(View.SetPickAperture(6), GetPickAperture())\n")
        self.assertEqual((result.returncode, result.stdout), (0, "True 6.0\n"))

    def test_script_sees_its_path_and_main(self):
        script = self.write("where.py", "import sys; print(sys.argv[0] == __file__, __name__)")
        result = run(script)
        self.assertEqual(result.stdout, "True __main__\n")

    def test_unittest_runs_as_a_module(self):
        self.write("test_inside.py", """
            import unittest, View
            class T(unittest.TestCase):
                def test_aperture(self):
                    self.assertEqual(View.GetPickAperture(), 5.0)
            """)
        result = run("-m", "unittest", "test_inside", cwd=self.folder)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("Ran 1 test", result.stderr)


class ExitStatusTest(TempFolderTest):
    def test_success_and_explicit_exit(self):
        self.assertEqual(run("-c", "pass").returncode, 0)
        self.assertEqual(run("-c", "raise SystemExit(3)").returncode, 3)

    def test_a_raising_script_exits_1_with_the_traceback(self):
        script = self.write("fails.py", """
            SetCameraPosition(1, 2, 3)
            SetPickAperture(2)
            """)
        result = run(script)
        self.assertEqual(result.returncode, 1)
        self.assertIn('fails.py", line 3', result.stderr)
        self.assertIn("SetPickAperture(2)", result.stderr)
        self.assertTrue(result.stderr.endswith("ValueError: Please provide a value greater than 4.\n"
                                               "SetPickAperture(aperture=2)\n"), result.stderr)

    def test_failing_script_on_stdin_exits_1(self):
        result = run("-", input="GetCameraPosition()\nSetCameraAnimate(1)\n")
        self.assertEqual(result.returncode, 1)
        self.assertIn('argument "on" expects bool, got int 1', result.stderr)

    def test_usage_errors_exit_2_with_one_line(self):
        cases = [
            (["--bogus"], "unknown option --bogus"),
            (["--module"], "--module needs a value"),
            (["--json"], "--json goes with --list"),
            (["--list", "--replay", "x"], "do not go together"),
            (["--list", "-c", "pass"], "does not go with"),
            (["--version=1"], "--version takes no value"),
            (["--trace", "t.jsonl", "--replay", "t.jsonl"], "--trace records a script"),
            (["--list", "--trace", "t.jsonl"], "--trace records a script"),
            (["--emit-stubs", "d", "--trace", "t.jsonl"], "--trace records a script"),
        ]
        for args, text in cases:
            with self.subTest(" ".join(args)):
                result = run(*args)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, "")
                self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
                self.assertIn(text, result.stderr)

    def test_a_module_that_cannot_be_loaded_exits_2_naming_path_and_reason(self):
        not_a_library = self.write("libNothing.so", "just text")
        cases = [
            ("missing file", os.path.join(self.folder, "nowhere", "libKelo.so"), "cannot be opened"),
            ("not a library", not_a_library, "cannot be opened"),
        ]
        if FIXTURES:
            cases += [
                ("no marker", os.path.join(FIXTURES, "libNoMarkerModule.so"), "not a module"),
                ("no entry point", os.path.join(FIXTURES, "libNoEntryModule.so"), "entry point"),
                ("entry point throws", os.path.join(FIXTURES, "libThrowingEntryModule.so"),
                 "entry point failed"),
            ]
        for name, path, reason in cases:
            with self.subTest(name):
                result = run("--module", path, "-c", "print('ran')")
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, "")
                self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
                self.assertIn(path + ": ", result.stderr)
                self.assertIn(reason, result.stderr)

    def test_the_module_beside_the_program_comes_first(self):
        program, environment = copy_program(self.folder)
        beside = self.write("libKeloViewScriptStrongCommands.so", "not a library")
        result = subprocess.run([program, "-c", "pass"], capture_output=True, text=True, timeout=60,
                                env=environment)
        self.assertEqual(result.returncode, 2)
        self.assertIn(beside, result.stderr)

    def test_libraries_are_not_looked_for_in_the_current_folder(self):
        # A folder holding files named like the libraries the program needs, as a download
        # folder may: the program and what it loads (the render worker for the snapshot, in a
        # build that draws) run as anywhere else.
        draws = run("-c", "import viewer; print(hasattr(viewer, 'render'))").stdout == "True\n"
        for name in ("libz.so.1", "libstdc++.so.6", "libVekCommandsInfra.so.0.1", "libOSMesa.so.8"):
            self.write(name, "not a library")
        snapshot = ["--snapshot", "end.png"] if draws else []
        result = run(*snapshot, "-c", "print('ran')", cwd=self.folder)
        self.assertEqual((result.returncode, result.stdout), (0, "ran\n"), result.stderr)
        if draws:
            self.assertGreater(os.path.getsize(os.path.join(self.folder, "end.png")), 0)

    def test_a_missing_script_exits_2(self):
        result = run(os.path.join(self.folder, "absent.py"))
        self.assertEqual(result.returncode, 2)
        self.assertIn("absent.py", result.stderr)


class UnloadTest(TempFolderTest):
    """Everything taken from the module is released before the library is closed: the dynamic
    loader then really unmaps it (it destroys its link map), which it never does while a command,
    module object or property of it is alive."""

    SCRIPTS = [
        ("every command", "; ".join(name + "(" + args + ")" for name, args in [
            ("GetCameraPosition", ""), ("GetCameraTarget", ""), ("GetCameraUpVector", ""),
            ("GetPickAperture", ""), ("SetCameraAnimate", "True"), ("SetCameraTarget", "0, 0, 0"),
            ("SetCameraPosition", "1, 2, 3"), ("SetCameraUp", "0, 0, 1"), ("SetPickAperture", "6"),
            ("ToggleRubberband", "True"), ("SetClipPlane", "0, 0, 0, 0, 0, 1"), ("UnSetClipPlane", "")])),
        ("commands kept and failing", "import View\nkept = [View.SetPickAperture, View.__dict__]\n"
                                      "SetPickAperture(3)"),
        ("refused calls", "try:\n    SetCameraPosition('1', 2, 3)\nexcept TypeError:\n    pass"),
    ]

    def test_the_library_is_unmapped_at_the_end(self):
        for name, code in self.SCRIPTS:
            with self.subTest(name):
                result = run("-c", code, env=dict(os.environ, LD_DEBUG="files"))
                unmapped = [line for line in result.stderr.splitlines()
                            if "libKeloViewScriptStrongCommands.so" in line and "destroying link map" in line]
                self.assertEqual(len(unmapped), 1, result.stderr[-2000:])


class ListingTest(unittest.TestCase):
    def test_text_listing_in_registration_order(self):
        result = run("--list")
        self.assertEqual(result.returncode, 0)
        lines = result.stdout.splitlines()
        self.assertIn("12 commands", lines[0])
        headers = [line for line in lines if line[:1].isdigit()]
        self.assertEqual([h.split(". ", 1)[1].split("(")[0] for h in headers], COMMAND_NAMES)
        for text in ("7. SetCameraPosition(x: float, y: float, z: float) -> bool",
                     "    Sets the camera position.",
                     "    aperture: int (int) The new aperture.",
                     "    returns list[float] (vector<double>) The camera up vector."):
            self.assertIn(text, lines)

    def test_json_listing(self):
        result = run("--list", "--json")
        self.assertEqual(result.returncode, 0)
        document = json.loads(result.stdout)
        self.assertEqual(document["module"], {"name": "View_ScriptStrongCommands", "short_name": "View",
                                              "description": "View_ScriptStrongCommands module"})
        commands = document["commands"]
        self.assertEqual([c["name"] for c in commands], COMMAND_NAMES)
        aperture = commands[COMMAND_NAMES.index("SetPickAperture")]
        self.assertEqual(aperture["arguments"], [{
            "name": "aperture", "type": "int", "python_type": "int",
            "description": "The new aperture.", "required": True}])
        self.assertEqual(aperture["result"], {"type": "bool", "python_type": "bool",
                                              "description": "Success or failure."})
        clip = commands[COMMAND_NAMES.index("SetClipPlane")]
        self.assertEqual([a["name"] for a in clip["arguments"]], ["x", "y", "z", "nx", "ny", "nz"])
        self.assertEqual({a["type"] for a in clip["arguments"]}, {"double"})
        position = commands[0]
        self.assertEqual(position["arguments"], [])
        self.assertEqual(position["result"]["python_type"], "list[float]")
        self.assertEqual(position["signature"], "GetCameraPosition() -> list[float]")

    def test_help_and_version(self):
        result = run("--help")
        self.assertEqual(result.returncode, 0)
        for option in ("--module PATH", "--list", "--json", "--emit-stubs DIR", "--trace FILE",
                       "--replay FILE", "-c CODE", "-m MODULE", "exit status"):
            self.assertIn(option, result.stdout)
        result = run("--version")
        self.assertEqual(result.returncode, 0)
        self.assertRegex(result.stdout, r"^viewscript \d+\.\d+\.\d+ \(Python 3\.\d+\.\d+, pybind11 2\.\d+\.\d+\)\n$")


class ConsoleTest(unittest.TestCase):
    def test_console_on_a_terminal_greets_runs_commands_and_leaves_on_ctrl_d(self):
        primary, terminal = os.openpty()
        try:
            program = subprocess.Popen([VIEWSCRIPT], stdin=terminal, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, text=True)
        finally:
            os.close(terminal)
        try:
            os.write(primary, b"print(GetPickAperture(), View.GetPickAperture())\n\x04")
            out, err = program.communicate(timeout=120)
        finally:
            os.close(primary)
        self.assertEqual(program.returncode, 0, err)
        self.assertEqual(out, "5.0 5.0\n")
        self.assertIn(": Python console on the headless viewer.\n", err)
        self.assertIn("Commands (also as View.NAME): " + ", ".join(COMMAND_NAMES) + ".\n", err)
        self.assertIn("Ctrl-D leaves.\n", err)


if __name__ == "__main__":
    unittest.main()
