"""A trace is a log: however a traced run ends (its end, sys.exit, an exception, each signal,
abort, a crash, a kill of its whole process group), the records of every call that returned are
at the trace's path, the file holds nothing else (no padding), nothing else is left in its
folder, and the trace replays. Orderly endings (SIGINT, SIGTERM, SIGHUP among them) also take the
closing snapshot. While the run goes on, a reader that follows the file as `tail -f` does (reads
up to its size, never again) sees every record whole."""
import json
import os
import shutil
import signal
import subprocess
import tempfile
import textwrap
import time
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
    """The records of a trace's bytes, and the zero bytes after them (which a replay skips)."""
    text = data.rstrip(b"\0")
    lines = text.decode().splitlines()
    return [json.loads(line) for line in lines], len(data) - len(text)


def writers_of(path):
    """The processes that hold `path` open (the run, and the process that writes its log)."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            folder = f"/proc/{pid}/fd"
            if any(os.readlink(os.path.join(folder, fd)) == path for fd in os.listdir(folder)):
                found.append(int(pid))
        except OSError:
            pass
    return found


def wait_until_written(path, bound=30):
    """Waits (`bound` seconds at most) until no process holds the log at `path` open: what
    writes it after the run ended has then written all."""
    end = time.monotonic() + bound
    while writers_of(path) and time.monotonic() < end:
        time.sleep(0.01)


def read_records(path, count, bound=30):
    """The records at `path` once there are `count` of them (`bound` seconds at most)."""
    end = time.monotonic() + bound
    while True:
        with open(path, "rb") as file:
            records, zeros = records_of(file.read())
        if len(records) >= count or time.monotonic() > end:
            return records, zeros
        time.sleep(0.01)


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
                wait_until_written(trace)
                with open(trace, "rb") as file:
                    records, zeros = records_of(file.read())
                self.assertEqual([r["args"][2] for r in records], list(range(CALLS)))
                self.assertTrue(all(r["result"] is True for r in records))
                self.assertEqual(zeros, 0, "the log holds its records only")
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
        # The old log was replaced when the run started; the calls so far reach it at once.
        records, zeros = read_records(trace, CALLS)
        self.assertEqual(zeros, 0)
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


# Calls without end, each one's step printed once it returned.
ENDLESS = """
import itertools
for step in itertools.count():
    SetCameraPosition(1.5, 2, step)
    print(step, flush=True)
"""


class FollowedLogTest(unittest.TestCase):
    """The log as `tail -f` follows it: read up to the file's size as it grows, never again."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="viewscript-follow-")
        self.addCleanup(shutil.rmtree, self.folder)
        self.trace = os.path.join(self.folder, "run.jsonl")
        self.seen = b""

    def follow(self):
        """Reads what the file has gained since the last look, as tail -f does."""
        size = os.stat(self.trace).st_size
        if size > len(self.seen):
            with open(self.trace, "rb") as file:
                file.seek(len(self.seen))
                self.seen += file.read(size - len(self.seen))

    def assertWholeRecords(self, data, steps):
        self.assertNotIn(b"\0", data)
        self.assertTrue(data.endswith(b"\n"))
        records = [json.loads(line) for line in data.splitlines()]
        self.assertEqual([r["call"] for r in records], list(range(1, len(records) + 1)))
        self.assertEqual([r["args"][2] for r in records], list(range(len(records))))
        self.assertIn(len(records), steps)

    def test_a_follower_sees_every_record_whole_until_the_run_and_its_group_are_killed(self):
        process = subprocess.Popen([VIEWSCRIPT, "--trace", self.trace, "-c", ENDLESS],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                   start_new_session=True)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        returned = -1
        while returned < 3000:
            returned = int(process.stdout.readline())
            self.follow()
            self.assertNotIn(b"\0", self.seen)
        # The run's whole process group, as `timeout` or a job control kill sends it.
        os.killpg(process.pid, signal.SIGKILL)
        printed = process.stdout.read().split()
        returned = int(printed[-1]) if printed else returned
        process.wait(timeout=60)
        wait_until_written(self.trace)
        self.follow()
        with open(self.trace, "rb") as file:
            self.assertEqual(file.read(), self.seen, "the follower saw the whole file")
        # Every call that returned is there; the one running when it was killed may be too.
        self.assertWholeRecords(self.seen, [returned + 1, returned + 2])
        self.assertEqual(sorted(os.listdir(self.folder)), ["run.jsonl"])

    def test_the_log_never_shows_padding_while_calls_come_fast(self):
        script = "for step in range(100000):\n    SetCameraPosition(1.5, 2, step)\n"
        process = subprocess.Popen([VIEWSCRIPT, "--trace", self.trace, "-c", script],
                                   stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        looks = 0
        while process.poll() is None or looks == 0:
            if os.path.exists(self.trace):
                self.follow()
                looks += 1
                self.assertNotIn(b"\0", self.seen)
        self.assertEqual(process.wait(timeout=60), 0, process.stderr.read())
        process.stderr.close()
        self.follow()
        self.assertWholeRecords(self.seen, [100000])
        self.assertEqual(writers_of(self.trace), [], "the log's writer ended with the run")

    def test_large_records_and_a_writer_that_stalls_leave_every_record_whole(self):
        # Records of a megabyte and more among small ones, and a writer stopped for a moment
        # while calls come fast: the ring grows to its whole size, and the log stays its
        # records, in order, without padding.
        script = textwrap.dedent("""
            import sys
            for step in range(60000):
                SetCameraPosition(1.5, 2, step)
                if step % 20000 == 10:
                    try:
                        SetCameraTarget("x" * 1500000, 2, step)
                    except TypeError:
                        pass
                if step == 100:
                    print("stop", flush=True)
                    sys.stdin.readline()
        """)
        process = subprocess.Popen([VIEWSCRIPT, "--trace", self.trace, "-c", script],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        self.assertEqual(process.stdout.readline(), "stop\n")
        writer = [pid for pid in writers_of(self.trace) if pid != process.pid]
        self.assertEqual(len(writer), 1, writer)
        os.kill(writer[0], signal.SIGSTOP)
        try:
            process.stdin.write("go\n")
            process.stdin.flush()
            time.sleep(0.3)
        finally:
            os.kill(writer[0], signal.SIGCONT)
        _, errors = process.communicate(timeout=60)
        self.assertEqual(process.returncode, 0, errors)
        with open(self.trace, "rb") as file:
            data = file.read()
        self.assertNotIn(b"\0", data)
        records = [json.loads(line) for line in data.splitlines()]
        self.assertEqual([r["call"] for r in records], list(range(1, len(records) + 1)))
        large = [r for r in records if r["command"] == "SetCameraTarget"]
        self.assertEqual([r["args"][2] for r in large], [10, 20010, 40010])
        self.assertTrue(all(r["args"][0] == "x" * 1500000 for r in large))
        steps = [r["args"][2] for r in records if r["command"] == "SetCameraPosition"]
        self.assertEqual(steps, list(range(60000)))

    def test_the_process_writing_the_log_holds_only_the_log(self):
        process = subprocess.Popen([VIEWSCRIPT, "--trace", self.trace, "-c", ENDLESS],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        process.stdout.readline()
        writers = [pid for pid in writers_of(self.trace) if pid != process.pid]
        self.assertEqual(len(writers), 1, writers)
        folder = f"/proc/{writers[0]}/fd"
        held = sorted(os.readlink(os.path.join(folder, fd)) for fd in os.listdir(folder))
        self.assertEqual(len(held), 2, held)
        self.assertIn(self.trace, held)
        self.assertIn("anon_inode:[pidfd]", held)
        self.assertNotEqual(os.getsid(writers[0]), os.getsid(process.pid))
        process.kill()
        process.communicate(timeout=60)


if __name__ == "__main__":
    unittest.main()
