"""viewscript built without rendering (KELO_BUILD_RENDERING=OFF): the commands and the viewer
work, and every request for a picture, a scene file or the camera report fails with a message
that says why, in a script and on the command line."""
import os
import shutil
import tempfile
import unittest

import View
import viewer
from vstest import ViewerTest, run

NOT_BUILT = ("this viewscript was built without rendering, so it makes no pictures and reads no "
             "scene files")


class WithoutRenderingTest(ViewerTest):
    def test_each_rendering_function_says_it_was_not_built(self):
        for name in ["snapshot", "load_scene", "reset_scene", "scene", "camera_report",
                     "DEFAULT_SNAPSHOT_WIDTH"]:
            with self.subTest(name):
                with self.assertRaises(AttributeError) as caught:
                    getattr(viewer, name)
                self.assertEqual(str(caught.exception),
                                 "module 'viewer' has no attribute '%s' (%s)" % (name, NOT_BUILT))

    def test_the_viewer_and_the_commands_work(self):
        self.assertTrue(View.SetCameraPosition(1, 2, 3))
        self.assertEqual(View.GetCameraPosition(), [1.0, 2.0, 3.0])
        self.assertNotIn("scene", viewer.state())
        self.assertIn("reset", dir(viewer))


class CommandLineTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="viewscript-test-")
        self.addCleanup(shutil.rmtree, self.folder)

    def test_drawing_options_are_refused_before_the_script_runs(self):
        picture = os.path.join(self.folder, "end.png")
        for name, args in [("snapshot", ["--snapshot", picture]),
                           ("scene", ["--scene", "model.obj"])]:
            with self.subTest(name):
                result = run(*args, "-c", "print('ran')")
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, "")
                self.assertEqual(result.stderr, "viewscript: " + NOT_BUILT + "\n")
        self.assertFalse(os.path.exists(picture))


if __name__ == "__main__":
    unittest.main()
