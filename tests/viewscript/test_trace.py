"""--trace and --replay: a trace records every call with its outcome, and replayed against a
fresh viewer it reproduces every outcome; a changed record is reported at its first call."""
import json
import os
import shutil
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

    def test_replay_of_a_replay_traces_the_same_calls(self):
        again = os.path.join(self.folder, "again.jsonl")
        self.assertEqual(run("--trace", again, "--replay", self.trace).returncode, 0)
        with open(again) as file:
            self.assertEqual([json.loads(line) for line in file], self.records)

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

    def test_unreadable_traces_exit_2(self):
        not_json = os.path.join(self.folder, "bad.jsonl")
        with open(not_json, "w") as file:
            file.write('{"call": 1}\nnot json\n')
        for path, text in ((os.path.join(self.folder, "absent.jsonl"), "cannot read the trace"),
                           (not_json, "bad.jsonl:1: not a trace record")):
            with self.subTest(text):
                result = run("--replay", path)
                self.assertEqual(result.returncode, 2)
                self.assertIn(text, result.stderr)

    def test_a_trace_that_cannot_be_written_exits_2(self):
        result = run("--trace", os.path.join(self.folder, "no", "such", "t.jsonl"), "-c", "pass")
        self.assertEqual(result.returncode, 2)
        self.assertIn("cannot write the trace", result.stderr)


if __name__ == "__main__":
    unittest.main()
