"""Pictures as a user takes them, one whole process per figure (docs/performance.md, "Pictures").

Run inside viewscript, against this tree and an older one, pairing whole processes:

    viewscript bench/python/bench_pictures.py model FILE.ply    # writes the 1M-triangle model once
    viewscript bench/python/bench_pictures.py snapshots FOLDER  # ten anti-aliased 1920 x 1080
    viewscript bench/python/bench_pictures.py views FOLDER      # the same, each from another camera
    viewscript bench/python/bench_pictures.py turntable FILE.ply FOLDER  # 20 frames, 640 x 480
    viewscript bench/python/bench_pictures.py first FILE.ply FOLDER  # a load, then two pictures
    viewscript bench/python/bench_pictures.py pools FOLDER      # fork pool against spawn pool

Only viewer.snapshot and the view commands are used, so an older viewscript runs it too.
"""
import hashlib
import math
import multiprocessing
import os
import struct
import sys
import time

import viewer
from View import SetCameraPosition, SetCameraTarget, SetCameraUp


def write_model(path, side=708):
    """A binary PLY height field of 2 * (side - 1)^2 triangles (1,000,000 for side 708)."""
    with open(path, "wb") as file:
        vertices = side * side
        faces = 2 * (side - 1) * (side - 1)
        file.write(("ply\nformat binary_little_endian 1.0\nelement vertex %d\n"
                    "property float x\nproperty float y\nproperty float z\n"
                    "element face %d\nproperty list uchar int vertex_indices\nend_header\n"
                    % (vertices, faces)).encode())
        rows = []
        for j in range(side):
            y = j / (side - 1) * 4 - 2
            rows.append(b"".join(struct.pack("<fff", i / (side - 1) * 4 - 2, y,
                                             0.3 * math.sin(3 * i / side * math.pi) * math.cos(2 * y))
                                 for i in range(side)))
        file.write(b"".join(rows))
        quads = []
        for j in range(side - 1):
            for i in range(side - 1):
                a = j * side + i
                quads.append(struct.pack("<B3iB3i", 3, a, a + 1, a + side + 1, 3, a, a + side + 1, a + side))
        file.write(b"".join(quads))


def snapshots(folder):
    for i in range(10):
        viewer.snapshot(os.path.join(folder, "snapshot-%d.png" % i), 1920, 1080)


def views(folder):
    """As snapshots(), but the camera moves a little before each: every picture is drawn."""
    for i in range(10):
        SetCameraPosition(4 + 0.1 * i, -6, 3)
        viewer.snapshot(os.path.join(folder, "view-%d.png" % i), 1920, 1080)


def turntable(model, folder, frames=20):
    viewer.load_scene(model)
    SetCameraTarget(0, 0, 0)
    SetCameraUp(0, 0, 1)
    for frame in range(frames):
        angle = 2 * math.pi * frame / frames
        SetCameraPosition(5 * math.cos(angle), 5 * math.sin(angle), 3)
        viewer.snapshot(os.path.join(folder, "frame-%02d.png" % frame), 640, 480)


def first(model, folder):
    """The first picture of a new scene against the next one, in milliseconds, on standard error."""
    viewer.load_scene(model)
    times = []
    for name in ["first.png", "second.png"]:
        start = time.perf_counter()
        viewer.snapshot(os.path.join(folder, name), 640, 480)
        times.append(1000 * (time.perf_counter() - start))
    print("first %.0f ms, second %.0f ms" % tuple(times), file=sys.stderr)


def digest(path):
    viewer.snapshot(path, 320, 240)
    with open(path, "rb") as file:
        return hashlib.sha1(file.read()).hexdigest()


def pools(folder):
    digest(os.path.join(folder, "parent.png"))
    seen = {}
    for method in ["fork", "spawn"]:
        with multiprocessing.get_context(method).Pool(4) as pool:
            paths = [os.path.join(folder, "%s-%d.png" % (method, i)) for i in range(8)]
            seen[method] = set(pool.map(digest, paths))
    print("fork pool", sorted(seen["fork"]), "spawn pool", sorted(seen["spawn"]),
          "same" if seen["fork"] == seen["spawn"] and len(seen["fork"]) == 1 else "DIFFERENT")


if __name__ == "__main__":
    task, *arguments = sys.argv[1:]
    {"model": write_model, "snapshots": snapshots, "turntable": turntable, "first": first,
     "views": views, "pools": pools}[task](*arguments)
