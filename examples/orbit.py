"""Orbits the camera around its target: the camera keeps its height and its distance to the
target and walks a circle around it in STEPS steps (default 36), printing each position.

    viewscript examples/orbit.py [STEPS] [TURNS]
"""
import math
import sys

import View
import viewer

steps = int(sys.argv[1]) if len(sys.argv) > 1 else 36
turns = float(sys.argv[2]) if len(sys.argv) > 2 else 1.0

target = View.GetCameraTarget()
start = View.GetCameraPosition()
offset = [start[i] - target[i] for i in range(3)]
radius = math.hypot(offset[0], offset[1])
height = offset[2]
phase = math.atan2(offset[1], offset[0])
print(f"Orbiting target {target} at radius {radius:.3f}, height {height:.3f}, {steps} steps")

for step in range(steps + 1):
    angle = phase + 2 * math.pi * turns * step / steps
    View.SetCameraPosition(target[0] + radius * math.cos(angle),
                           target[1] + radius * math.sin(angle),
                           target[2] + height)
    position = View.GetCameraPosition()
    # Each step is one frame of the orbit: a later version renders it here.
    print(f"step {step:3d}  angle {math.degrees(angle - phase):7.2f}  position "
          f"[{position[0]:8.4f}, {position[1]:8.4f}, {position[2]:8.4f}]")

assert viewer.camera_frame()["target"] == target, "the target stays where it was"
