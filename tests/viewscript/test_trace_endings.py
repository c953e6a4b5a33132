"""A trace is a log: however a traced run ends (its end, sys.exit, an exception, each signal,
abort, a crash), the records of every call that returned are at the trace's path, nothing else
is left in its folder, and the trace replays. Orderly endings (SIGINT, SIGTERM, SIGHUP among
them) also take the closing snapshot; records are readable while the run goes on."""
import json
import os
import shutil
import signal
import subprocess
import tempfile
import textwrap
import unittest

from vstest import VIEWSCRIPT, run

CALLS = 7

# Makes CALLS calls, says so, then ends as `ending` says.
SCRIPT = """
    import ctypes, os, sys, time
    for step in range({calls}):
        SetCameraPosition(1.5, 2, step)
    print("ready", flush=True)
    {ending}
"""

SIGNALLED = "time.sleep(60)"

# name, the script's last line, the signal sent once it is ready, the exit status (negative:
# ended by that signal), whether the closing snapshot is taken.
ENDINGS = [
    ("end", "pass", None, 0, True),
    ("sys.exit", "sys.exit(3)", None, 3, True),
    ("exception", "raise ValueError('no')", None, 1, True),
    ("SIGINT", SIGNALLED, signal.SIGINT, -signal.SIGINT, True),
    ("SIGTERM", SIGNALLED, signal.SIGTERM, 128 + signal.SIGTERM, True),
    ("SIGHUP", SIGNALLED, signal.SIGHUP, 128 + signal.SIGHUP, True),
    ("SIGKILL", SIGNALLED, signal.SIGKILL, -signal.SIGKILL, False),
    ("abort", "os.abort()", None, -signal.SIGABRT, False),
    ("crash", "ctypes.string_at(0)", None, -signal.SIGSEGV, False),
]


def records_of(data):
    """The records of a trace's bytes, and the zero bytes after them (what an ending that ran
    no handler leaves of the log's reserve)."""
    text = data.rstrip(b"\0")
    lines = text.decode().splitlines()
    return [json.loads(line) for line in lines], len(data) - len(text)


class EndingTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="viewscript-endings-")
        self.addCleanup(shutil.rmtree, self.folder)

    def start(self, ending, *options):
        script = os.path.join(self.folder, "job.py")
        with open(script, "w") as file:
            file.write(textwrap.dedent(SCRIPT.format(calls=CALLS, ending=ending)))
        process = subprocess.Popen([VIEWSCRIPT, *options, script], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        self.assertEqual(process.stdout.readline(), "ready\n")
        return process

    def test_every_ending_keeps_every_returned_call_and_leaves_no_litter(self):
        trace = os.path.join(self.folder, "run.jsonl")
        picture = os.path.join(self.folder, "end.png")
        for name, ending, sent, status, snapshot in ENDINGS:
            with self.subTest(ending=name):
                for path in (trace, picture):
                    if os.path.exists(path):
                        os.remove(path)
                process = self.start(ending, "--trace", trace, "--snapshot", picture)
                if sent is not None:
                    process.send_signal(sent)
                _, errors = process.communicate(timeout=60)
                statuses = [status]
                if name == "crash" and "AddressSanitizer" in errors:
                    # A sanitizer build reports the fault itself, then exits or aborts as its
                    # options say (the asan preset aborts).
                    statuses = [1, -signal.SIGABRT]
                self.assertIn(process.returncode, statuses, errors)
                with open(trace, "rb") as file:
                    records, zeros = records_of(file.read())
                self.assertEqual([r["args"][2] for r in records], list(range(CALLS)))
                self.assertTrue(all(r["result"] is True for r in records))
                if name != "SIGKILL":
                    self.assertEqual(zeros, 0, "the log was cut to its records")
                self.assertEqual(os.path.exists(picture), snapshot)
                expected = ["job.py", "run.jsonl"] + (["end.png"] if snapshot else [])
                self.assertEqual(sorted(os.listdir(self.folder)), sorted(expected))
                replayed = run("--replay", trace)
                self.assertEqual(replayed.returncode, 0, replayed.stderr)
                self.assertIn(f"replayed {CALLS} calls", replayed.stdout)

    def test_records_are_at_the_path_while_the_run_goes_on(self):
        trace = os.path.join(self.folder, "live.jsonl")
        with open(trace, "w") as file:
            file.write('{"call": 1, "command": "GetPickAperture", "args": [], "kwargs": {}, '
                       '"result": 5}\n' * 100)
        process = self.start(SIGNALLED, "--trace", trace)
        # The old log was replaced when the run started; the calls so far are there already.
        with open(trace, "rb") as file:
            records, _ = records_of(file.read())
        self.assertEqual([r["args"][2] for r in records], list(range(CALLS)))
        process.send_signal(signal.SIGTERM)
        _, errors = process.communicate(timeout=60)
        self.assertIn("viewscript: SIGTERM received: ending the run", errors)

    def test_a_replay_reads_past_what_a_killed_run_left(self):
        trace = os.path.join(self.folder, "killed.jsonl")
        line = ('{"call": 1, "command": "GetPickAperture", "args": [], "kwargs": {}, '
                '"result": 5.0}\n')
        for name, tail in [("zeros", b"\0" * 5000),
                           ("a record cut short, then zeros", line[:30].encode() + b"\0" * 70)]:
            with self.subTest(tail=name):
                with open(trace, "wb") as file:
                    file.write(line.encode() + tail)
                replayed = run("--replay", trace)
                self.assertEqual(replayed.returncode, 0, replayed.stderr)
                self.assertIn("replayed 1 calls", replayed.stdout)
        with open(trace, "wb") as file:
            file.write(line.encode() + b"\0\0\n" + line.encode())
        replayed = run("--replay", trace)
        self.assertEqual(replayed.returncode, 2)
        self.assertIn(f"{trace}:2: not JSON", replayed.stderr)

    def test_a_forked_child_writes_nothing_to_the_parents_trace(self):
        trace = os.path.join(self.folder, "forked.jsonl")
        result = run("--trace", trace, "-c", textwrap.dedent("""
            import os
            GetPickAperture()
            child = os.fork()
            if child == 0:
                SetPickAperture(9)
                os._exit(0)
            os.waitpid(child, 0)
            GetCameraPosition()
        """))
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(trace, "rb") as file:
            records, zeros = records_of(file.read())
        self.assertEqual([r["command"] for r in records], ["GetPickAperture", "GetCameraPosition"])
        self.assertEqual(zeros, 0)

    def test_workers_forked_from_a_traced_run_end_when_their_pool_ends_them(self):
        # Pool.terminate() sends SIGTERM to its workers, which end at once as python3's do.
        trace = os.path.join(self.folder, "pool.jsonl")
        result = run("--trace", trace, "-c", textwrap.dedent("""
            import multiprocessing
            with multiprocessing.get_context("fork").Pool(2) as pool:
                print(pool.map(SetPickAperture, [6, 7]))
            GetPickAperture()
        """))
        self.assertEqual((result.returncode, result.stdout), (0, "[True, True]\n"), result.stderr)
        with open(trace, "rb") as file:
            records, _ = records_of(file.read())
        self.assertEqual([r["command"] for r in records], ["GetPickAperture"])


if __name__ == "__main__":
    unittest.main()
