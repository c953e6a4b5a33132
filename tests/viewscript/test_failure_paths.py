"""The commands with the viewer's session or 3D view taken away: the camera and view commands
fail with their own texts and change nothing, the others work or report False quietly."""
import unittest

import View
import viewer
from vstest import DEFAULT_FRAME, ViewerTest

CAMERA = "Camera is missing"
VIEW = "3D View is missing"

# command, arguments, outcome without a session, outcome without a view: an exception text, or a
# result.
ROWS = [
    ("GetCameraPosition", (), CAMERA, CAMERA),
    ("GetCameraTarget", (), CAMERA, CAMERA),
    ("GetCameraUpVector", (), CAMERA, CAMERA),
    ("SetCameraPosition", (1, 2, 3), CAMERA, CAMERA),
    ("SetCameraTarget", (1, 2, 3), CAMERA, CAMERA),
    ("SetCameraUp", (1, 0, 0), CAMERA, CAMERA),
    ("SetCameraAnimate", (True,), CAMERA, CAMERA),
    ("SetClipPlane", (0, 0, 0, 0, 0, 1), VIEW, VIEW),
    ("UnSetClipPlane", (), VIEW, VIEW),
    ("ToggleRubberband", (True,), False, False),
    ("GetPickAperture", (), 5.0, 5.0),
    ("SetPickAperture", (8,), True, True),
]


class FailurePathsTest(ViewerTest):
    def check(self, remove, restore, column):
        for row in ROWS:
            name, args, outcome = row[0], row[1], row[column]
            with self.subTest(name):
                viewer.reset()
                remove()
                before = viewer.state()
                if isinstance(outcome, str):
                    with self.assertRaises(RuntimeError) as caught:
                        getattr(View, name)(*args)
                    self.assertEqual(str(caught.exception), outcome)
                    self.assertEqual(viewer.state(), before)
                else:
                    self.assertEqual(getattr(View, name)(*args), outcome)
                restore()

    def test_without_a_session(self):
        self.check(viewer.remove_session, viewer.restore_session, 2)

    def test_without_a_view(self):
        self.check(viewer.remove_view, viewer.restore_view, 3)

    def test_removal_is_visible_and_undone(self):
        self.assertEqual((viewer.has_session(), viewer.has_view()), (True, True))
        with viewer.without_session():
            self.assertEqual((viewer.has_session(), viewer.has_view()), (False, False))
        with viewer.without_view():
            self.assertEqual((viewer.has_session(), viewer.has_view()), (True, False))
        self.assertEqual((viewer.has_session(), viewer.has_view()), (True, True))
        self.assertEqual(View.GetCameraPosition(), DEFAULT_FRAME["position"])

    def test_context_restores_after_an_exception(self):
        with self.assertRaises(RuntimeError):
            with viewer.without_session():
                View.GetCameraTarget()
        self.assertTrue(viewer.has_session())

    def test_state_reads_the_headless_view_while_removed(self):
        View.SetCameraPosition(7, 8, 9)
        with viewer.without_session():
            self.assertEqual(viewer.camera_frame()["position"], [7.0, 8.0, 9.0])

    def test_reset_restores_session_view_and_defaults(self):
        View.SetCameraPosition(7, 8, 9)
        View.SetPickAperture(20)
        viewer.remove_view()
        viewer.remove_session()
        viewer.reset()
        state = viewer.state()
        # The scene and its models are the script's to load and reset, not the viewer's.
        state.pop("scene", None)
        state.pop("models", None)
        self.assertEqual(state, {
            "session": True, "view": True, "camera": DEFAULT_FRAME, "animated": False,
            "clip_plane": None, "rubberband": {"enabled": True, "shown": False, "render_count": 0},
            "pick_aperture": 5})


if __name__ == "__main__":
    unittest.main()
