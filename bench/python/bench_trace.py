"""Benchmark: what tracing costs and what reading a trace back costs, as whole processes.

- a script of CALLS calls run with --trace against the same script untraced, in turns (A B A B),
  the ratio taken pair by pair (goal: at most 2): once writing over the trace of the run before
  (as a user running the script again does: the file is emptied first), once into a new file;
- --replay and --script-from-trace of that trace against json.loads over the same lines in this
  process (goal: at most 3), with each process's peak memory (goal: under 200 MiB, and no growth
  with the trace's length: the trace of 4 x CALLS calls is replayed too).

Run with Debian's python3 (or inside viewscript):
    python3 bench/python/bench_trace.py <build>/bin/viewscript [--calls N] [--rounds N] [--json]
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SCRIPT = """
import sys
for step in range(int(sys.argv[1])):
    SetCameraPosition(1.5, 2, step)
"""


def measure(command):
    """(wall seconds, peak resident MiB) of one run of `command`, which must succeed."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    errors = process.stderr.read().decode()
    process.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"bench_trace: {' '.join(command)} failed: {errors}")
    return wall, usage.ru_maxrss / 1024


def loads_seconds(path):
    """Seconds json.loads takes over the lines of `path`, read into memory first."""
    with open(path, "rb") as file:
        lines = file.read().decode().splitlines()
    start = time.perf_counter()
    for line in lines:
        json.loads(line)
    return time.perf_counter() - start


def median_ratio(a, b, rounds, before=lambda: None):
    """Median of a/b over `rounds` pairs run in turns, and the medians of each; `before` runs
    before each run of a, untimed."""
    pairs = []
    for _ in range(rounds):
        before()
        pairs.append((measure(a), measure(b)))
    return (statistics.median(x[0] / y[0] for x, y in pairs),
            statistics.median(x[0] for x, _ in pairs), statistics.median(y[0] for _, y in pairs),
            max(x[1] for x, _ in pairs))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("viewscript")
    parser.add_argument("--calls", type=int, default=200000)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--json", action="store_true")
    options = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="bench-trace-")
    try:
        script = os.path.join(folder, "calls.py")
        with open(script, "w") as file:
            file.write(SCRIPT)
        trace = os.path.join(folder, "calls.jsonl")
        calls = str(options.calls)
        figures = {}
        ratio, traced, untraced, _ = median_ratio(
            [options.viewscript, "--trace", trace, script, calls],
            [options.viewscript, script, calls], options.rounds)
        figures["traced/untraced"] = {"ratio": ratio, "traced s": traced, "untraced s": untraced}
        fresh = os.path.join(folder, "fresh.jsonl")

        def remove_fresh():
            if os.path.exists(fresh):
                os.remove(fresh)

        ratio, traced, untraced, _ = median_ratio(
            [options.viewscript, "--trace", fresh, script, calls],
            [options.viewscript, script, calls], options.rounds, remove_fresh)
        figures["new file/untraced"] = {"ratio": ratio, "traced s": traced, "untraced s": untraced}
        loads = statistics.median(loads_seconds(trace) for _ in range(3))
        for name, command in [
            ("replay", [options.viewscript, "--replay", trace]),
            ("script-from-trace",
             [options.viewscript, "--script-from-trace", trace, os.path.join(folder, "again.py")]),
        ]:
            runs = [measure(command) for _ in range(options.rounds)]
            wall = statistics.median(r[0] for r in runs)
            figures[name] = {"s": wall, "json.loads s": loads, "ratio to json.loads": wall / loads,
                             "peak MiB": max(r[1] for r in runs)}
        longer = os.path.join(folder, "longer.jsonl")
        measure([options.viewscript, "--trace", longer, script, str(4 * options.calls)])
        figures["replay of 4x the calls"] = {
            "peak MiB": measure([options.viewscript, "--replay", longer])[1]}
        if options.json:
            print(json.dumps(figures, indent=2))
            return
        print(f"{options.calls} calls, medians of {options.rounds} runs")
        for name, values in figures.items():
            print(f"{name:24}" + "  ".join(f"{key} {value:.3f}" for key, value in values.items()))
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
