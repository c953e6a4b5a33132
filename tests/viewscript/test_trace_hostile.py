"""Traces under hostile use: values that cannot be written whole, threads, Ctrl-C, a trace that
cannot be written, and trace lines a replay must refuse."""
import json
import os
import shutil
import signal
import subprocess
import tempfile
import textwrap
import threading
import unittest

from vstest import VIEWSCRIPT, run


def refuse_constant(constant):
    raise ValueError(constant)


def read_records(path):
    """Every line of the trace as a record, each one whole, strict JSON and valid UTF-8."""
    with open(path, "rb") as file:
        lines = file.read().split(b"\n")
    assert lines[-1] == b"", "the trace does not end with a whole line"
    records = []
    for line in lines[:-1]:
        record = json.loads(line.decode("utf-8"), parse_constant=refuse_constant)
        json.dumps(record).encode("utf-8")  # no lone surrogate anywhere
        records.append(record)
    return records


def depth(value):
    levels = 0
    while isinstance(value, list) and value:
        value, levels = value[0], levels + 1
    return levels, value


# Each row: the argument given to SetCameraPosition as x, and what its record must hold.
HOSTILE_VALUES = """
    import sys

    class BadInt(int):
        def __int__(self):
            raise RuntimeError("no int")
        def __repr__(self):
            raise RuntimeError("no repr")

    class BadRepr:
        def __repr__(self):
            raise KeyError("no repr")

    class SelfRepr:
        def __repr__(self):
            return repr(self)

    looped = []
    looped.append(looped)
    deep = []
    for _ in range(200000):
        deep = [deep]
    values = [looped, deep, BadInt(3), 10 ** 5000, "\\ud800", BadRepr(), SelfRepr(), [looped] * 1000,
              (1, (2.5, None))]
    for value in values:
        try:
            SetCameraPosition(value, 1, 2)
        except Exception as error:
            pass
    try:
        SetPickAperture(**{"\\ud800": 1})
    except TypeError:
        pass
    print("done")
"""


class TracedCase(unittest.TestCase):
    """Runs scripts under --trace in a folder of the test's own."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="viewscript-hostile-")
        self.addCleanup(shutil.rmtree, self.folder)

    def traced(self, code, name="trace.jsonl"):
        script, trace = os.path.join(self.folder, "script.py"), os.path.join(self.folder, name)
        with open(script, "w") as file:
            file.write(textwrap.dedent(code))
        result = run("--trace", trace, script)
        return result, trace


class EncoderTest(TracedCase):
    def test_every_call_is_recorded_whatever_its_values(self):
        result, trace = self.traced(HOSTILE_VALUES)
        self.assertEqual((result.returncode, result.stdout), (0, "done\n"), result.stderr)
        self.assertNotIn("lost", result.stderr)
        records = read_records(trace)
        self.assertEqual([record["call"] for record in records], list(range(1, 11)))
        x = [record["args"][0] if record["args"] else record["kwargs"] for record in records]
        self.assertEqual(x[0], [{"$object": "list", "repr": "[...]"}], "self-referencing list")
        levels, innermost = depth(x[1])
        self.assertEqual((levels, innermost["$object"]), (32, "list"), "200,000 levels deep")
        self.assertEqual((x[2], records[2]["result"]), (3, True), "int subclass: the int it is")
        self.assertEqual(int(x[3]["$int"], 16), 10 ** 5000, "too many digits for decimal")
        self.assertEqual(x[4], {"$str": "\ud800"}, "lone surrogate")
        self.assertEqual(x[5]["$object"], "BadRepr", "repr raises")
        self.assertEqual(x[6]["$object"], "SelfRepr", "repr recurses")
        self.assertEqual(len(x[7]), 1000, "wide and self-referencing")
        self.assertEqual(x[8], {"$tuple": [1, {"$tuple": [2.5, None]}]})
        self.assertEqual(list(x[9]), ["\\ud800"], "a keyword with a lone surrogate")
        for record in records:
            self.assertLess(len(json.dumps(record)), 200000)

    def test_a_call_made_while_another_is_encoded_has_a_record_of_its_own(self):
        # The repr of the outer call's argument makes calls of its own, one of them long and
        # refused: each record is whole, the inner ones before the outer one, as they ran.
        result, trace = self.traced("""
            class Calls:
                def __repr__(self):
                    SetCameraTarget(4, 5, 6)
                    try:
                        SetPickAperture([7.25] * 500)
                    except TypeError:
                        pass
                    return "calls"
            try:
                SetCameraPosition(Calls(), 2, 3)
            except TypeError:
                pass
            SetCameraUp(0, 0, 1)
        """)
        self.assertEqual(result.returncode, 0, result.stderr)
        records = read_records(trace)
        self.assertEqual([r["call"] for r in records], list(range(1, len(records) + 1)))
        *inner, outer, last = records
        self.assertEqual(outer["command"], "SetCameraPosition")
        self.assertEqual(outer["args"], [{"$object": "Calls", "repr": "calls"}, 2, 3])
        self.assertEqual(outer["error"]["type"], "TypeError")
        self.assertEqual((last["command"], last["args"]), ("SetCameraUp", [0, 0, 1]))
        self.assertGreaterEqual(len(inner), 2)
        for target, aperture in zip(inner[::2], inner[1::2]):
            self.assertEqual((target["command"], target["args"]), ("SetCameraTarget", [4, 5, 6]))
            self.assertEqual((aperture["command"], aperture["args"]),
                             ("SetPickAperture", [[7.25] * 500]))

    def test_values_written_whole_replay_to_the_same_outcomes(self):
        result, trace = self.traced("""
            class BadInt(int):
                def __int__(self):
                    raise RuntimeError("no int")
            looped = []
            looped.append(looped)
            for value in [looped, BadInt(3), "\\ud800", (1, (2.5, None)), [[1.0]], float("nan"),
                          10 ** 5000, -(2 ** 70000), 2 ** 64, -0.0, 1e16]:
                try:
                    SetCameraPosition(value, 1, 2)
                except Exception:
                    pass
            SetPickAperture(BadInt(9))
            GetPickAperture()
        """)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(len(read_records(trace)), 13)
        replayed = run("--replay", trace)
        self.assertEqual(replayed.returncode, 0, replayed.stderr)


THREADS = """
    import sys, threading
    import viewer
    sys.setswitchinterval(1e-6)

    # Another thread's remove_session() makes camera calls fail for a while: that is recorded too.
    def attempt(command, *args):
        try:
            command(*args)
        except RuntimeError:
            pass

    def work(index):
        for round in range(150):
            attempt(SetCameraPosition, index, round, 0.5)
            attempt(GetCameraPosition)
            SetPickAperture(5 + index)
            GetPickAperture()
            if round % 50 == index:
                viewer.remove_session()
                attempt(GetCameraTarget)
                viewer.restore_session()

    threads = [threading.Thread(target=work, args=(index,)) for index in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
"""


class ThreadedTraceTest(TracedCase):
    def test_threads_write_whole_records_in_call_order_and_the_replay_holds(self):
        result, trace = self.traced(THREADS)
        self.assertEqual(result.returncode, 0, result.stderr)
        records = read_records(trace)
        numbers = [record["call"] for record in records if "call" in record]
        self.assertEqual(numbers, list(range(1, len(numbers) + 1)))
        self.assertGreaterEqual(len(numbers), 8 * 150 * 4)
        replayed = run("--replay", trace)
        self.assertEqual(replayed.returncode, 0, replayed.stderr)


LOOP = """
import sys
print("looping", flush=True)
while True:
    SetPickAperture(6)
    GetCameraPosition()
"""


class InterruptTest(unittest.TestCase):
    def interrupted(self, *options):
        process = subprocess.Popen([VIEWSCRIPT, *options, "-c", LOOP], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        self.assertEqual(process.stdout.readline(), "looping\n")
        process.send_signal(signal.SIGINT)
        try:
            _, errors = process.communicate(timeout=20)
        except subprocess.TimeoutExpired:
            process.kill()
            process.communicate()
            self.fail("Ctrl-C did not stop the loop")
        return process.returncode, errors

    def test_ctrl_c_stops_a_traced_loop_as_an_untraced_one(self):
        status, errors = self.interrupted()
        self.assertIn(status, (130, -signal.SIGINT))
        self.assertIn("KeyboardInterrupt", errors)
        with tempfile.TemporaryDirectory() as folder:
            trace = os.path.join(folder, "loop.jsonl")
            traced_status, traced_errors = self.interrupted("--trace", trace)
            self.assertEqual(traced_status, status, traced_errors)
            self.assertTrue(traced_errors.rstrip().endswith("KeyboardInterrupt"), traced_errors)
            self.assertNotIn("lost", traced_errors)
            records = read_records(trace)
            self.assertEqual([record["call"] for record in records],
                             list(range(1, len(records) + 1)))


LOOP_OF_CALLS = """
import sys
for round in range(200):
    SetPickAperture(6)
    GetCameraPosition()
print("ran to the end")
"""


class UnwritableTraceTest(unittest.TestCase):
    def test_a_full_device_is_reported_once_and_fails_the_run(self):
        for ending in ["", "sys.exit(0)\n"]:
            with self.subTest(ending=ending):
                result = run("--trace", "/dev/full", "-c", LOOP_OF_CALLS + ending)
                self.assertEqual(result.stdout, "ran to the end\n")
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(result.stderr.count("cannot write the trace"), 1, result.stderr)
                self.assertIn("viewscript: cannot write the trace '/dev/full': No space left on device",
                              result.stderr)

    def test_a_full_file_system_is_reported_at_once_and_the_records_before_stay(self):
        # A file size limit stands in for a full disk: growing the file past it fails (EFBIG),
        # as a full file system does. The trace then holds the whole records before the
        # failure, the old trace having been replaced when the run started.
        import resource

        def limit():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (3000, 3000))

        with tempfile.TemporaryDirectory() as folder:
            trace = os.path.join(folder, "full.jsonl")
            self.assertEqual(run("--trace", trace, "-c", "GetPickAperture()").returncode, 0)
            script = LOOP_OF_CALLS.replace('print("ran to the end")',
                                           'print("ran to the end", file=sys.stderr)')
            result = subprocess.run([VIEWSCRIPT, "--trace", trace, "-c", script],
                                    capture_output=True, text=True, timeout=60, preexec_fn=limit)
            self.assertEqual(result.returncode, 1, result.stderr)
            self.assertEqual(result.stderr.count("cannot write the trace"), 1, result.stderr)
            self.assertIn(f"cannot write the trace '{trace}': File too large", result.stderr)
            # Reported at the first failure, while the script still ran.
            self.assertLess(result.stderr.index("cannot write the trace"),
                            result.stderr.index("ran to the end"))
            with open(trace, "rb") as file:
                data = file.read()
            self.assertLessEqual(len(data), 3000)
            self.assertGreater(len(data), 2000)
            self.assertTrue(data.endswith(b"}\n"))
            records = [json.loads(line) for line in data.splitlines()]
            self.assertEqual([r["call"] for r in records], list(range(1, len(records) + 1)))
            self.assertEqual(sorted(os.listdir(folder)), ["full.jsonl"])


GOOD = b'{"call": 1, "command": "GetPickAperture", "args": [], "kwargs": {}, "result": 5}\n'
LONGEST_LINE = 16 * 1024 * 1024


def call(command="SetPickAperture", args="[6]", kwargs="{}", outcome='"result": true'):
    return ('{"call": 1, "command": "%s", "args": %s, "kwargs": %s, %s}\n'
            % (command, args, kwargs, outcome)).encode()


# Each row: what the trace holds, the line the refusal names, and what it says.
HOSTILE_LINES = [
    ("a lone surrogate in a keyword", call(kwargs='{"\\ud800": 6}'), 1, "lone surrogate"),
    ("a lone surrogate in an error text",
     call(outcome='"error": {"type": "TypeError", "message": "\\udc00"}'), 1, "lone surrogate"),
    ("a lone surrogate in a stand-in's type", call(args='[{"$object": "\\ud800", "repr": "x"}]'), 1,
     "lone surrogate"),
    ("bytes that are not UTF-8", GOOD + b'{"call": 2, "command": "GetPickAperture\xff"}\n', 2,
     "not UTF-8"),
    ("a line beyond the bound", GOOD + b"x" * (LONGEST_LINE + 1), 2, "longer than 16777216 bytes"),
    ("an attribute that is no command", call(command="__class__", args="[]"), 1,
     "__class__ is no command of the module"),
    ("a name the module does not register", call(command="SetEverything"), 1, "no command"),
    ("a NUL in the command name", call(command="SetPick\\u0000Aperture"), 1, "NUL"),
    ("a NUL in a keyword", call(args="[]", kwargs='{"aper\\u0000ture": 6}'), 1, "NUL"),
    ("a NUL in a stand-in's type", call(args='[{"$object": "in\\u0000t", "repr": "6"}]'), 1, "NUL"),
    ("a NUL in an error's type", call(outcome='"error": {"type": "Type\\u0000Error", "message": ""}'), 1,
     "NUL"),
    ("a NUL in a viewer change", b'{"viewer": "reset\\u0000", "args": []}\n', 1, "NUL"),
    ("a raw NUL", b'{"call": 1, "command": "Get\x00PickAperture"}\n', 1, "not JSON"),
    ("JSON nested past the interpreter's limit", b"[" * 100000 + b"]" * 100000 + b"\n", 1, "not JSON"),
]


class ReplayRefusalTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="viewscript-refusal-")
        self.addCleanup(shutil.rmtree, self.folder)

    def assertRefused(self, path, line, text):
        result = run("--replay", path)
        self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
        lines = result.stderr.splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertTrue(lines[0].startswith(f"viewscript: {path}:{line}: "), lines[0])
        self.assertIn(text, lines[0])
        self.assertNotIn("Traceback", result.stderr)

    def test_hostile_lines_are_refused_with_file_and_line(self):
        for name, content, line, text in HOSTILE_LINES:
            with self.subTest(name):
                path = os.path.join(self.folder, "hostile.jsonl")
                with open(path, "wb") as file:
                    file.write(content)
                self.assertRefused(path, line, text)

    def test_inputs_that_hold_no_trace_are_refused(self):
        self.assertRefused(self.folder, 1, "it is a folder")
        fifo = os.path.join(self.folder, "pipe")
        os.mkfifo(fifo)
        writer = threading.Thread(target=lambda: open(fifo, "wb").close())
        writer.start()
        self.assertRefused(fifo, 1, "the trace is empty")
        writer.join()
        # Read with bounded memory: refused after the bound, not after gigabytes.
        self.assertRefused("/dev/zero", 1, "longer than 16777216 bytes")


if __name__ == "__main__":
    unittest.main()
