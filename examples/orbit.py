"""Orbit: the camera walks a circle around its target and a picture is taken at every step,
written as a numbered series of PNG files (orbit_000.png, orbit_001.png, ...) that shows the
camera going round the model; each step's camera position is printed too.

The circle turns about the camera's up vector through the target, so the camera keeps its
distance to the target and its height along up. With --model, the model is loaded first and the
camera is aimed at its centre from far enough away to see all of it.

    viewscript examples/orbit.py [OUT_DIR] [--frames N] [--size WIDTHxHEIGHT] [--model FILE]
"""
import argparse
import math
import os
from typing import Optional

import View
import viewer


def parse_arguments() -> tuple[argparse.Namespace, int, int]:
    parser = argparse.ArgumentParser(description="Write a numbered series of snapshots of an orbit.")
    parser.add_argument("out_dir", nargs="?", default="orbit-snapshots",
                        help="folder for the pictures (created if missing; default: orbit-snapshots)")
    parser.add_argument("--frames", type=int, default=36, help="pictures per turn (default: 36)")
    parser.add_argument("--size", default="480x360", help="picture size as WIDTHxHEIGHT (default: 480x360)")
    parser.add_argument("--model", help="a model file (OBJ, STL, PLY, ...) to orbit instead of the default scene")
    arguments = parser.parse_args()
    try:
        width, height = (int(side) for side in arguments.size.lower().split("x"))
    except ValueError:
        parser.error(f"--size must read WIDTHxHEIGHT, e.g. 480x360, not {arguments.size!r}")
    if arguments.frames < 1:
        parser.error("--frames must be at least 1")
    return arguments, width, height


Vector = list[float]


def add(a: Vector, b: Vector) -> Vector:
    return [x + y for x, y in zip(a, b)]


def scale(s: float, v: Vector) -> Vector:
    return [s * x for x in v]


def dot(a: Vector, b: Vector) -> float:
    return sum(x * y for x, y in zip(a, b))


def cross(a: Vector, b: Vector) -> Vector:
    return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]


def unit(v: Vector) -> Optional[Vector]:
    length = math.sqrt(dot(v, v))
    return scale(1.0 / length, v) if length > 0 else None


def aim_at_scene() -> None:
    """Target the scene's centre, and stand back along the current view direction until the
    sphere around the scene fits the vertical field of view."""
    scene = viewer.scene()
    centre = scale(0.5, add(scene["min"], scene["max"]))
    radius = 0.5 * math.dist(scene["min"], scene["max"])
    half_angle = math.radians(viewer.VERTICAL_FIELD_OF_VIEW_DEGREES) / 2
    distance = 1.1 * radius / math.sin(half_angle)
    back = unit([p - t for p, t in zip(View.GetCameraPosition(), View.GetCameraTarget())]) or [0.0, -1.0, 0.0]
    View.SetCameraTarget(*centre)
    View.SetCameraPosition(*add(centre, scale(distance, back)))


def main() -> None:
    arguments, width, height = parse_arguments()
    if arguments.model:
        viewer.load_scene(arguments.model)
        aim_at_scene()
    os.makedirs(arguments.out_dir, exist_ok=True)

    target = View.GetCameraTarget()
    offset = [p - t for p, t in zip(View.GetCameraPosition(), target)]
    axis = unit(View.GetCameraUpVector()) or [0.0, 0.0, 1.0]
    # Split the offset into its part along the axis (kept) and the radial part (turned).
    along = scale(dot(offset, axis), axis)
    radial = [o - a for o, a in zip(offset, along)]
    sideways = cross(axis, radial)
    print(f"Orbiting {viewer.scene()['name']} around {target}: {arguments.frames} pictures "
          f"of {width}x{height} into {arguments.out_dir}")
    print(viewer.camera_report(), end="")

    for frame in range(arguments.frames):
        angle = 2 * math.pi * frame / arguments.frames
        turned = add(scale(math.cos(angle), radial), scale(math.sin(angle), sideways))
        View.SetCameraPosition(*add(add(target, along), turned))
        path = os.path.join(arguments.out_dir, f"orbit_{frame:03d}.png")
        viewer.snapshot(path, width=width, height=height)
        x, y, z = View.GetCameraPosition()
        print(f"{path}  angle {math.degrees(angle):6.1f}  position [{x:.4f}, {y:.4f}, {z:.4f}]")


main()
