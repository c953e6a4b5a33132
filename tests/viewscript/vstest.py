"""Shared helpers of the viewscript tests: the program's path, a subprocess runner, a test case
that starts every test from a reset viewer, and one that gives every test a folder of its own."""
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

import viewer

VIEWSCRIPT = os.environ.get("VIEWSCRIPT", sys.executable)
FIXTURES = os.environ.get("VIEWSCRIPT_FIXTURES", "")
EXAMPLES = os.environ.get(
    "VIEWSCRIPT_EXAMPLES",
    os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples"))

DEFAULT_FRAME = {"position": [4.0, -6.0, 3.0], "target": [0.0, 0.0, 0.0], "up": [0.0, 0.0, 1.0]}
COMMAND_NAMES = [
    "GetCameraPosition", "GetCameraTarget", "GetCameraUpVector", "GetPickAperture",
    "SetCameraAnimate", "SetCameraTarget", "SetCameraPosition", "SetCameraUp",
    "SetPickAperture", "ToggleRubberband", "SetClipPlane", "UnSetClipPlane",
]


def run(*args, input=None, cwd=None, env=None):
    """Runs viewscript with `args`; returns the CompletedProcess (text, both streams captured)."""
    return subprocess.run([VIEWSCRIPT, *args], input=input, cwd=cwd, env=env,
                          capture_output=True, text=True, timeout=120)


def copy_program(folder):
    """Copies viewscript alone into `folder`; returns the copy and an environment in which it
    still finds the project's libraries (its search path, relative to its own folder, no longer
    leads to them)."""
    program = os.path.join(folder, "viewscript")
    shutil.copy(VIEWSCRIPT, program)
    libraries = os.path.join(os.path.dirname(os.path.realpath(VIEWSCRIPT)), "..", "lib")
    return program, dict(os.environ, LD_LIBRARY_PATH=os.path.normpath(libraries))


class TempFolderTest(unittest.TestCase):
    """Every test gets a fresh folder (self.folder), removed afterwards."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="viewscript-test-")
        self.addCleanup(shutil.rmtree, self.folder)

    def write(self, name, text):
        """Writes `text`, dedented, to `name` in the test's folder; returns its path."""
        path = os.path.join(self.folder, name)
        with open(path, "w") as file:
            file.write(textwrap.dedent(text))
        return path


def float32(value):
    """`value` as the viewer keeps it: narrowed to single precision."""
    import struct
    return struct.unpack("f", struct.pack("f", value))[0]


class ViewerTest(unittest.TestCase):
    """Every test starts and ends with the viewer in its starting state."""

    def setUp(self):
        viewer.reset()
        self.addCleanup(viewer.reset)
