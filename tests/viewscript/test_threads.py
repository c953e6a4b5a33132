"""Python threads and the viewer: commands, viewer functions and pictures from several threads at
once, drawing without the interpreter lock and the viewer lock."""
import os
import sys
import tempfile
import threading
import unittest

import View
import viewer
from vstest import ViewerTest, run

MODELS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "models")

# Every kind of viewer use, from six threads switching as often as the interpreter lets them.
# A deadlock between the interpreter lock and the viewer lock shows as the subprocess timing out.
MIXED_THREADS = r"""
import os, sys, tempfile, threading
import View, viewer
sys.setswitchinterval(1e-6)
folder = tempfile.mkdtemp()
errors = []

# Another thread's without_view() makes any use of the view fail for a moment, with these texts.
MISSING = ("Camera is missing", "3D View is missing", "the active session has no 3D view")

def step(action, *args):
    try:
        action(*args)
    except RuntimeError as error:
        if str(error) not in MISSING:
            raise

def work(index):
    try:
        for round in range(40):
            step(View.SetCameraPosition, index, round, 1.0)
            step(View.GetCameraPosition)
            View.SetPickAperture(5 + index)
            step(View.ToggleRubberband, round % 2 == 0)
            viewer.state()
            viewer.camera_frame()
            if round % 10 == index % 10:
                step(viewer.snapshot, os.path.join(folder, f"{index}-{round}.png"), 32, 24)
            if round % 7 == index:
                step(viewer.frame_scene)
                step(viewer.view, "iso")
                step(viewer.pick, 16, 12, 32, 24)
                step(viewer.camera_report)
                step(viewer.field_of_view)
            if round % 20 == index:
                step(viewer.load_scene, sys.argv[1])
                step(viewer.reset_scene)
            if round % 13 == index:
                with viewer.without_view():
                    step(View.GetCameraPosition)
    except Exception as error:
        errors.append(repr(error))

threads = [threading.Thread(target=work, args=(index,)) for index in range(6)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
print("errors:", errors)
sys.exit(1 if errors else 0)
"""


class ThreadsTest(ViewerTest):
    def test_every_viewer_use_from_six_threads_ends(self):
        with tempfile.TemporaryDirectory() as folder:
            script = os.path.join(folder, "mixed.py")
            with open(script, "w") as file:
                file.write(MIXED_THREADS)
            result = run(script, os.path.join(MODELS, "cube.obj"))
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("errors: []", result.stdout)

    def test_drawing_lets_commands_run_and_shows_the_state_it_read(self):
        # With a long switch interval (longer than the drawing) the drawing thread keeps the
        # interpreter lock until it lets go of it itself: the main thread's commands run during
        # the drawing only if it does, and only if the viewer lock is free by then.
        with tempfile.TemporaryDirectory() as folder:
            reference, drawn = os.path.join(folder, "ref.png"), os.path.join(folder, "drawn.png")
            viewer.snapshot(reference, 800, 600)
            started, finished = threading.Event(), threading.Event()

            def draw():
                started.set()
                viewer.snapshot(drawn, 800, 600)
                finished.set()

            interval = sys.getswitchinterval()
            sys.setswitchinterval(0.5)
            self.addCleanup(sys.setswitchinterval, interval)
            thread = threading.Thread(target=draw)
            thread.start()
            started.wait()
            calls = 0
            while not finished.is_set():
                View.SetCameraPosition(calls % 7 + 1.0, 2.0, 3.0)
                calls += 1
            thread.join()
            sys.setswitchinterval(interval)
            self.assertGreater(calls, 0, "no command ran while the picture was drawn")
            with open(reference, "rb") as one, open(drawn, "rb") as other:
                self.assertEqual(one.read(), other.read(),
                                 "the picture is not of the state read before the drawing")


if __name__ == "__main__":
    unittest.main()
