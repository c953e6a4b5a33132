"""Traces under hostile use: values that cannot be written whole, threads, Ctrl-C, a trace that
cannot be written, and trace lines a replay must refuse."""
import json
import os
import shutil
import signal
import subprocess
import tempfile
import textwrap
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
        self.assertEqual(x[3]["$object"], "int", "too many digits")
        self.assertEqual(x[4], {"$object": "str", "repr": "'\\ud800'"}, "lone surrogate")
        self.assertEqual(x[5]["$object"], "BadRepr", "repr raises")
        self.assertEqual(x[6]["$object"], "SelfRepr", "repr recurses")
        self.assertEqual(len(x[7]), 1000, "wide and self-referencing")
        self.assertEqual(x[8], {"$tuple": [1, {"$tuple": [2.5, None]}]})
        self.assertEqual(list(x[9]), ["\\ud800"], "a keyword with a lone surrogate")
        for record in records:
            self.assertLess(len(json.dumps(record)), 200000)

    def test_values_written_whole_replay_to_the_same_outcomes(self):
        result, trace = self.traced("""
            class BadInt(int):
                def __int__(self):
                    raise RuntimeError("no int")
            looped = []
            looped.append(looped)
            for value in [looped, BadInt(3), "\\ud800", (1, (2.5, None)), [[1.0]], float("nan")]:
                try:
                    SetCameraPosition(value, 1, 2)
                except Exception:
                    pass
            SetPickAperture(BadInt(9))
            GetPickAperture()
        """)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(len(read_records(trace)), 8)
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


if __name__ == "__main__":
    unittest.main()
