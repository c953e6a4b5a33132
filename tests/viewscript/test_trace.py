"""--trace and --replay: a trace records every call with its outcome, and replayed against a
fresh viewer it reproduces every outcome; a changed record is reported at its first call."""
import json
import os
import shutil
import subprocess
import tempfile
import textwrap
import unittest

from vstest import run

SCRIPT = """
    import viewer
    import View

    def attempt(call):
        try:
            call()
        except Exception:
            pass

    GetCameraPosition(); GetCameraTarget(); GetCameraUpVector(); GetPickAperture()
    SetCameraAnimate(True)
    SetCameraTarget(0.5, 0.25, 0)
    SetCameraPosition(1, 2, z=3.1)
    View.SetCameraUp(x=0, y=1, z=0)
    SetPickAperture(6)
    ToggleRubberband(True)
    SetClipPlane(0, 0, 0, 0, 0, 1)
    UnSetClipPlane()
    attempt(lambda: SetPickAperture(4))
    attempt(lambda: SetPickAperture(True))
    attempt(lambda: SetCameraPosition("1", 2, 3))
    attempt(lambda: SetCameraPosition(1, 2, (3,)))
    attempt(lambda: SetCameraPosition(1, 2, object()))
    attempt(lambda: SetCameraPosition(1, 2))
    attempt(lambda: SetCameraPosition(1, 2, 3, w=4))
    attempt(lambda: SetCameraPosition(1e300, 2, 3))
    with viewer.without_session():
        attempt(GetCameraPosition)
        ToggleRubberband(False)
    with viewer.without_view():
        attempt(UnSetClipPlane)
    viewer.reset()
    print(GetCameraPosition())
"""
CALLS = 24


class TraceTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="viewscript-trace-")
        self.addCleanup(shutil.rmtree, self.folder)
        self.script = os.path.join(self.folder, "script.py")
        with open(self.script, "w") as file:
            file.write(textwrap.dedent(SCRIPT))
        self.trace = os.path.join(self.folder, "trace.jsonl")
        result = run("--trace", self.trace, self.script)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.trace) as file:
            self.records = [json.loads(line) for line in file]

    def rewrite(self, records):
        path = os.path.join(self.folder, "changed.jsonl")
        with open(path, "w") as file:
            file.writelines(json.dumps(record) + "\n" for record in records)
        return path

    def test_every_call_is_recorded_with_its_outcome(self):
        calls = [r for r in self.records if "command" in r]
        self.assertEqual([r["call"] for r in calls], list(range(1, CALLS + 1)))
        self.assertEqual(calls[6], {"call": 7, "command": "SetCameraPosition", "args": [1, 2],
                                    "kwargs": {"z": 3.1}, "result": True})
        self.assertEqual(calls[12]["error"], {"type": "ValueError",
                                              "message": "Please provide a value greater than 4."})
        self.assertEqual(calls[13]["error"]["type"], "TypeError")
        self.assertEqual(calls[15]["args"][2], {"$tuple": [3]})
        self.assertEqual(calls[16]["args"][2]["$object"], "object")
        self.assertEqual(calls[20]["error"], {"type": "RuntimeError", "message": "Camera is missing"})
        self.assertEqual(calls[0]["result"], [4.0, -6.0, 3.0])
        changes = [r["viewer"] for r in self.records if "viewer" in r]
        self.assertEqual(changes, ["remove_session", "restore_session", "remove_view", "restore_view", "reset"])

    def test_replay_in_a_fresh_viewer_reproduces_every_outcome(self):
        result = run("--replay", self.trace)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("replayed %d calls and 5 viewer changes" % CALLS, result.stdout)
        self.assertIn("every outcome reproduced", result.stdout)

    def test_first_differing_call_is_reported(self):
        changed = [dict(r) for r in self.records]
        changed[5]["result"] = False   # SetCameraTarget
        changed[12]["error"] = {"type": "ValueError", "message": "something else"}
        result = run("--replay", self.rewrite(changed))
        self.assertEqual(result.returncode, 1)
        self.assertIn("changed.jsonl:6: call 6 SetCameraTarget(0.5, 0.25, 0) differs: "
                      "recorded returned False, now returned True", result.stderr)

    def test_a_missing_viewer_change_shows_as_a_difference(self):
        changed = [r for r in self.records if r.get("viewer") != "remove_session"]
        result = run("--replay", self.rewrite(changed))
        self.assertEqual(result.returncode, 1)
        self.assertIn("GetCameraPosition() differs: recorded raised RuntimeError: Camera is missing",
                      result.stderr)

    def test_unreadable_traces_exit_2_with_one_line_naming_file_and_line(self):
        call = '{"call": 1, "command": "SetPickAperture", "args": [%s], "kwargs": {}, "result": true}'
        cases = [
            ("not JSON", '{"call": 1}\nnot json\n', "bad.jsonl:1: not a trace record"),
            ("not JSON on a later line", self.line(0) + "not json\n", "bad.jsonl:2: not JSON"),
            ("a list", "[1, 2]\n", "bad.jsonl:1: not a trace record: a JSON list"),
            ("a tuple form as the record", '{"$tuple": 5}\n', "bad.jsonl:1: not a trace record"),
            ("a tuple form holding no list", call % '{"$tuple": 5}', 'bad.jsonl:1: "$tuple" holds int 5'),
            ("an unknown float form", call % '{"$float": "big"}', 'bad.jsonl:1: "$float" holds'),
            ("an object that is no value", call % '{"x": 1}', "bad.jsonl:1: a JSON object that is no"),
            ("NaN written bare", call % "NaN", "bad.jsonl:1: not JSON: ValueError: NaN"),
            ("result and error", '{"call": 1, "command": "GetPickAperture", "args": [], "kwargs": {}, '
                                 '"result": 5.0, "error": {"type": "X", "message": "m"}}',
             'bad.jsonl:1: a call has a "result" or an "error", not both'),
            ("neither result nor error", '{"call": 1, "command": "GetPickAperture", "args": [], "kwargs": {}}',
             'bad.jsonl:1: a call needs its "result" or its "error"'),
            ("kwargs as a list", '{"call": 1, "command": "GetPickAperture", "args": [], "kwargs": [], '
                                 '"result": 5.0}', 'bad.jsonl:1: "kwargs" must be'),
            ("a viewer change's kwargs as a list", '{"viewer": "set_style", "args": ["points"], "kwargs": [4]}',
             'bad.jsonl:1: "kwargs" must be'),
            ("an error without its message", '{"call": 1, "command": "GetPickAperture", "args": [], '
                                             '"kwargs": {}, "error": {"type": "X"}}', 'bad.jsonl:1: "error" must be'),
            ("an empty file", "", "bad.jsonl:1: no calls recorded"),
            ("blank lines only", "\n  \n", "bad.jsonl:3: no calls recorded"),
            ("invalid UTF-8", "\udcff\n", "bad.jsonl:1: not JSON"),
        ]
        for name, text, message in cases:
            with self.subTest(name):
                path = os.path.join(self.folder, "bad.jsonl")
                with open(path, "w", errors="surrogateescape") as file:
                    file.write(text if text.endswith("\n") or not text else text + "\n")
                result = run("--replay", path)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
                self.assertTrue(result.stderr.startswith("viewscript: " + path.rsplit("/", 1)[0]), result.stderr)
                self.assertIn(message, result.stderr)
        result = run("--replay", os.path.join(self.folder, "absent.jsonl"))
        self.assertEqual(result.returncode, 2)
        self.assertIn("cannot read the trace", result.stderr)

    def line(self, index):
        return json.dumps(self.records[index]) + "\n"

    def test_replay_runs_only_the_viewer_changes_a_trace_records(self):
        target = os.path.join(self.folder, "written.png")
        cases = [
            ("snapshot", [target]), ("snapshot", [target, 8, 8]), ("state", []), ("camera_frame", []),
            ("without_session", []), ("__class__", []), ("__loader__", []), (5, []),
        ]
        for name, args in cases:
            with self.subTest(name=name):
                path = self.rewrite([self.records[0], {"viewer": name, "args": args}])
                result = run("--replay", path)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
                self.assertIn("changed.jsonl:2: ", result.stderr)
                self.assertIn(str(name), result.stderr)
                self.assertFalse(os.path.exists(target))
        names = ["remove_session", "restore_session", "remove_view", "restore_view", "reset", "reset_scene"]
        path = self.rewrite([{"viewer": name, "args": []} for name in names])
        self.assertEqual(run("--replay", path).returncode, 0)

    def test_keyword_arguments_keep_their_order(self):
        trace = os.path.join(self.folder, "order.jsonl")
        code = "try:\n    SetCameraUp(x=1, w=2, q=3)\nexcept TypeError as e:\n    print(e)"
        result = run("--trace", trace, "-c", code)
        self.assertIn('unknown argument "w"', result.stdout)
        with open(trace) as file:
            self.assertIn('"kwargs": {"x": 1, "w": 2, "q": 3}', file.read())
        self.assertEqual(run("--replay", trace).returncode, 0)

    def test_non_finite_floats_are_valid_json_and_replay_exactly(self):
        trace = os.path.join(self.folder, "nonfinite.jsonl")
        code = ("import math\n"
                "SetClipPlane(math.nan, -math.nan, math.inf, -math.inf, 0, 1)\n"
                "SetCameraPosition(x=math.inf, y=math.nan, z=0)\n"
                "GetCameraPosition()\n")
        run("--trace", trace, "-c", code)

        def refuse(constant):
            raise ValueError(constant)
        with open(trace) as file:
            records = [json.loads(line, parse_constant=refuse) for line in file]
        self.assertEqual(records[0]["args"][:4], [{"$float": "nan"}, {"$float": "-nan"},
                                                  {"$float": "inf"}, {"$float": "-inf"}])
        self.assertEqual(records[1]["kwargs"]["x"], {"$float": "inf"})
        result = run("--replay", trace)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(records[2]["result"][:2], [{"$float": "inf"}, {"$float": "nan"}])
        records[1]["kwargs"]["x"] = {"$float": "-inf"}
        self.assertEqual(run("--replay", self.rewrite(records)).returncode, 1)

    def test_finite_floats_are_written_as_python_writes_them(self):
        # Shortest round trips, at the edges of Python's positional and exponent forms.
        values = ["0.1", "1/3", "-0.0", "1.5", "100.0", "1e5", "4.35", "0.1 + 0.2", "1e-4",
                  "0.00012345", "1e-5", "1.5e-7", "123456789012345.6", "999999999999999.9",
                  "1e15", "1e16", "1.2345678901234567e16", "9007199254740993.0", "1e21",
                  "1e22", "5e-324", "2.2250738585072014e-308", "1.7976931348623157e308",
                  "-1e-300", "123.456e200", "2 ** 0.5 * 1e-3", "554821379024.497",
                  "8920324908028.21"]
        trace = os.path.join(self.folder, "floats.jsonl")
        # Values beyond a float's range are refused, and recorded all the same.
        code = "".join(f"try:\n    SetCameraPosition({value}, 0, 0)\nexcept ValueError:\n    pass\n"
                       for value in values)
        self.assertEqual(run("--trace", trace, "-c", code).returncode, 0)
        with open(trace) as file:
            lines = file.read().splitlines()
        for value, line in zip(values, lines, strict=True):
            with self.subTest(value=value):
                self.assertIn(f'"args": [{eval(value)!r}, 0, 0]', line)

    def test_a_run_refused_before_the_script_leaves_the_trace_as_it_was(self):
        kept = os.path.join(self.folder, "kept.jsonl")
        cases = [
            ("missing script", ["--trace", kept, os.path.join(self.folder, "absent.py")]),
            ("with --replay", ["--trace", kept, "--replay", self.trace]),
            ("the trace replayed into itself", ["--trace", self.trace, "--replay", self.trace]),
            ("with --list", ["--list", "--trace", kept]),
            ("with --emit-stubs", ["--emit-stubs", self.folder, "--trace", kept]),
            ("unknown option", ["--trace", kept, "--bogus"]),
            ("the script itself as the trace", ["--trace", kept, kept]),
        ]
        with open(self.trace) as file:
            original = file.read()
        for name, args in cases:
            with self.subTest(name):
                with open(kept, "w") as file:
                    file.write("keep\n")
                result = run(*args)
                self.assertEqual(result.returncode, 2, result.stderr)
                with open(kept) as file:
                    self.assertEqual(file.read(), "keep\n")
                with open(self.trace) as file:
                    self.assertEqual(file.read(), original)

    def test_the_scene_option_is_the_first_change_with_absolute_paths(self):
        model = os.path.join(self.folder, "tri.obj")
        with open(model, "w") as file:
            file.write("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n")
        trace = os.path.join(self.folder, "scene.jsonl")
        code = "import viewer, pathlib\nviewer.load_scene(pathlib.Path('tri.obj'))\nviewer.load_scene(b'./tri.obj')\n"
        result = run("--scene", "tri.obj", "--trace", "scene.jsonl", "-c", code, cwd=self.folder)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(trace) as file:
            records = [json.loads(line) for line in file]
        # --scene frames the model it loads: that framing is the trace's second change.
        loaded = {"viewer": "load_scene", "args": [model]}
        self.assertEqual(records, [loaded, {"viewer": "frame_scene", "args": []}, loaded, loaded])
        elsewhere = os.path.join(self.folder, "elsewhere")
        os.makedirs(elsewhere)
        result = run("--replay", trace, cwd=elsewhere)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_paths_that_are_no_utf8_and_ints_of_any_size_replay(self):
        folder = os.fsencode(self.folder)
        with open(folder + b"/\xff.obj", "w") as file:
            file.write("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n")
        code = textwrap.dedent("""
            import viewer
            viewer.load_scene(b"\\xff.obj")
            for value in [10 ** 5000, -(2 ** 40000), 2 ** 70]:
                try:
                    SetCameraPosition(value, 1, 1)
                except ValueError:
                    pass
        """)
        trace = os.path.join(self.folder, "bytes.jsonl")
        result = subprocess.run([os.environ.get("VIEWSCRIPT"), "--scene", folder + b"/\xff.obj", "--no-fit",
                                 "--trace", trace, "-c", code], cwd=folder, capture_output=True,
                                timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(trace) as file:
            records = [json.loads(line) for line in file]
        scene = os.fsdecode(folder + b"/\xff.obj")
        self.assertEqual(records[0], {"viewer": "load_scene", "args": [{"$str": scene}]})
        self.assertEqual(records[1], records[0], "the path as bytes is the same file")
        self.assertEqual([int(r["args"][0]["$int"], 16) for r in records[2:4]],
                         [10 ** 5000, -(2 ** 40000)])
        self.assertEqual(records[4]["args"][0], 2 ** 70)
        self.assertEqual([r["error"]["type"] for r in records[2:4]], ["ValueError"] * 2)
        self.assertIs(records[4]["result"], True)
        elsewhere = os.path.join(self.folder, "elsewhere")
        os.makedirs(elsewhere)
        result = run("--replay", trace, cwd=elsewhere)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("replayed 3 calls and 2 viewer changes", result.stdout)
        script = os.path.join(self.folder, "again.py")
        self.assertEqual(run("--script-from-trace", trace, script).returncode, 0)
        again = os.path.join(self.folder, "again.jsonl")
        result = run("--trace", again, script, cwd=elsewhere)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(again) as file:
            self.assertEqual([json.loads(line) for line in file], records)

    def test_a_trace_turned_into_a_script_redoes_every_outcome(self):
        script = os.path.join(self.folder, "again.py")
        elsewhere = os.path.join(self.folder, "elsewhere")
        os.makedirs(elsewhere)
        result = run("--script-from-trace", self.trace, script, cwd=elsewhere)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        with open(script) as file:
            text = file.read()
        self.assertIn("View.SetCameraPosition(1, 2, z=3.1)  # returned True\n", text)
        self.assertIn("try:\n    View.SetPickAperture(4)\nexcept ValueError:  # raised ValueError: "
                      "Please provide a value greater than 4.\n    pass\n", text)
        self.assertIn("viewer.remove_session()\n", text)
        again = os.path.join(self.folder, "again.jsonl")
        result = run("--trace", again, script, cwd=elsewhere)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(again) as file:
            self.assertEqual([json.loads(line) for line in file], self.records)
        self.assertEqual(run("--replay", again).returncode, 0)

    def test_a_script_from_a_bad_trace_is_not_written(self):
        script = os.path.join(self.folder, "kept.py")
        bad = self.rewrite([self.records[0], {"viewer": "snapshot", "args": ["x.png"]}])
        cases = [
            ("a malformed trace", [bad, script], 2, "changed.jsonl:2: viewer.snapshot is no change"),
            ("a missing trace", [os.path.join(self.folder, "absent.jsonl"), script], 2, "cannot read the trace"),
            ("the trace as the script", [self.trace, self.trace], 2, "would overwrite the trace"),
            ("one value", [self.trace], 2, "--script-from-trace needs values"),
            ("with a script", [self.trace, script, "-c", "pass"], 2, "does not go with"),
        ]
        for name, args, status, message in cases:
            with self.subTest(name):
                with open(script, "w") as file:
                    file.write("keep\n")
                result = run("--script-from-trace", *args)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
                self.assertIn(message, result.stderr)
                with open(script) as file:
                    self.assertEqual(file.read(), "keep\n")
        self.assertEqual(sorted(os.listdir(self.folder)), ["changed.jsonl", "kept.py", "script.py", "trace.jsonl"])

    def test_the_script_goes_only_where_a_script_may_go(self):
        script = os.path.join(self.folder, "kept.py")
        with open(script, "w") as file:
            file.write("# Made by viewscript --script-from-trace from an older trace\n")
        os.chmod(script, 0o751)
        link = os.path.join(self.folder, "link.py")
        os.symlink(script, link)
        self.assertEqual(run("--script-from-trace", self.trace, link).returncode, 0)
        self.assertTrue(os.path.islink(link))
        self.assertEqual(os.stat(script).st_mode & 0o777, 0o751)
        with open(script) as file:
            self.assertTrue(file.read().startswith("# Made by viewscript --script-from-trace"))
        folder = os.path.join(self.folder, "folder.py")
        os.makedirs(folder)
        own = os.path.join(self.folder, "own.py")
        with open(own, "w") as file:
            file.write("keep\n")
        cases = [("a folder", folder, "is a directory"), ("a full device", "/dev/full", "No space left"),
                 ("no such folder", os.path.join(self.folder, "no", "x.py"), "No such file or directory"),
                 ("a script of the user's own", own, "remove it or choose another path")]
        for name, path, reason in cases:
            with self.subTest(name):
                result = run("--script-from-trace", self.trace, path)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
                self.assertIn(reason, result.stderr)
        self.assertTrue(os.path.exists("/dev/full") and not os.path.isfile("/dev/full"))
        self.assertEqual(os.listdir(folder), [])
        with open(own) as file:
            self.assertEqual(file.read(), "keep\n")
        fifo = os.path.join(self.folder, "pipe")
        os.mkfifo(fifo)
        process = subprocess.Popen(["cat", fifo], stdout=subprocess.PIPE, text=True)
        self.assertEqual(run("--script-from-trace", self.trace, fifo).returncode, 0)
        self.assertIn("import View\n", process.communicate(timeout=60)[0])
        self.assertEqual(sorted(os.listdir(self.folder)),
                         ["folder.py", "kept.py", "link.py", "own.py", "pipe", "script.py", "trace.jsonl"])

    def test_a_trace_that_cannot_be_written_exits_2(self):
        result = run("--trace", os.path.join(self.folder, "no", "such", "t.jsonl"), "-c", "pass")
        self.assertEqual(result.returncode, 2)
        self.assertIn("cannot write the trace", result.stderr)


if __name__ == "__main__":
    unittest.main()
