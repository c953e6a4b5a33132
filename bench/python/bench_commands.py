"""Benchmarks: each view command called from Python through viewscript, against the same viewer
operation bound directly with pybind11 (kelo_direct), positionally and by keyword, in one run so
that the ratios hold on a noisy machine.

Run inside viewscript:
    <build>/bin/viewscript bench/python/bench_commands.py [--json] [--repeat N] [<folder of kelo_direct>]
The folder defaults to the program's ../lib, where the build puts kelo_direct.
"""
import json
import os
import statistics
import sys
import timeit

import View
import viewer

ARGUMENTS = {
    "SetCameraAnimate": [("on", True)],
    "SetCameraTarget": [("x", 1.0), ("y", 2.0), ("z", 3.0)],
    "SetCameraPosition": [("x", 1.0), ("y", 2.0), ("z", 3.0)],
    "SetCameraUp": [("x", 0.0), ("y", 0.0), ("z", 1.0)],
    "SetPickAperture": [("aperture", 7)],
    "ToggleRubberband": [("on", True)],
    "SetClipPlane": [("x", 0.0), ("y", 0.0), ("z", 1.0), ("nx", 0.0), ("ny", 0.0), ("nz", 1.0)],
}
COMMANDS = ["GetCameraPosition", "GetCameraTarget", "GetCameraUpVector", "GetPickAperture",
            "SetCameraAnimate", "SetCameraTarget", "SetCameraPosition", "SetCameraUp",
            "SetPickAperture", "ToggleRubberband", "SetClipPlane", "UnSetClipPlane"]


def calls(name):
    """The argument forms of one command: (form, args, kwargs)."""
    arguments = ARGUMENTS.get(name, [])
    forms = [("positional", tuple(value for _, value in arguments), {})]
    if arguments:
        forms.append(("keyword", (), dict(arguments)))
    return forms


def per_call_ns(function, args, kwargs, number):
    """Time of one call, from `number` calls compiled as a plain call statement (no wrapper)."""
    words = [repr(value) for value in args] + [f"{key}={value!r}" for key, value in kwargs.items()]
    timer = timeit.Timer(f"f({', '.join(words)})", globals={"f": function})
    return timer.timeit(number=number) / number * 1e9


def main(argv):
    as_json = "--json" in argv
    repeat = 7
    if "--repeat" in argv:
        repeat = int(argv[argv.index("--repeat") + 1])
    folders = [word for word in argv[1:] if not word.startswith("--") and not word.isdigit()]
    folder = folders[0] if folders else os.path.join(os.path.dirname(sys.executable), "..", "lib")
    sys.path.insert(0, folder)
    import kelo_direct

    viewer.reset()
    rows = []
    for name in COMMANDS:
        command, direct = getattr(View, name), getattr(kelo_direct, name)
        for form, args, kwargs in calls(name):
            # Same result either way, so that both sides do the same work.
            assert type(command(*args, **kwargs)) is type(direct(*args, **kwargs)), name
            number = 20000
            # Interleaved, so that a slow moment of the machine hits both sides alike.
            command_ns, direct_ns = [], []
            for _ in range(repeat):
                command_ns.append(per_call_ns(command, args, kwargs, number))
                direct_ns.append(per_call_ns(direct, args, kwargs, number))
            command_median, direct_median = statistics.median(command_ns), statistics.median(direct_ns)
            rows.append({"command": name, "form": form, "command_ns": round(command_median, 1),
                         "direct_ns": round(direct_median, 1),
                         "ratio": round(command_median / direct_median, 2)})
    viewer.reset()

    if as_json:
        print(json.dumps(rows, indent=1))
        return
    print("| Command | Form | viewscript (ns) | direct pybind11 (ns) | Ratio |")
    print("|---|---|---:|---:|---:|")
    for row in rows:
        print(f"| {row['command']} | {row['form']} | {row['command_ns']:.0f} | "
              f"{row['direct_ns']:.0f} | {row['ratio']:.2f} |")


main(sys.argv)
