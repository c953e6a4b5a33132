"""Every command from Python against the headless viewer: results, their types, what changed in
the viewer, and how the commands look to Python (module, globals, signatures, help)."""
import copy
import inspect
import pydoc
import sys
import unittest

import View
import viewer
from vstest import COMMAND_NAMES, DEFAULT_FRAME, ViewerTest, float32


class CameraCommandsTest(ViewerTest):
    QUERIES = [("GetCameraPosition", "position"), ("GetCameraTarget", "target"),
               ("GetCameraUpVector", "up")]
    PLACEMENTS = [("SetCameraPosition", "GetCameraPosition", "position"),
                  ("SetCameraTarget", "GetCameraTarget", "target"),
                  ("SetCameraUp", "GetCameraUpVector", "up")]

    def test_queries_return_the_default_frame_as_lists_of_floats(self):
        for name, third in self.QUERIES:
            with self.subTest(name):
                result = getattr(View, name)()
                self.assertIs(type(result), list)
                self.assertTrue(all(type(value) is float for value in result))
                self.assertEqual(result, DEFAULT_FRAME[third])

    def test_placements_replace_one_third_of_the_frame(self):
        for setter, getter, third in self.PLACEMENTS:
            with self.subTest(setter):
                viewer.reset()
                self.assertIs(getattr(View, setter)(1, 2.5, 0.1), True)
                expected = dict(DEFAULT_FRAME, **{third: [1.0, 2.5, float32(0.1)]})
                self.assertEqual(viewer.camera_frame(), expected)
                self.assertEqual(getattr(View, getter)(), expected[third])

    def test_arguments_by_position_keyword_or_both(self):
        calls = [lambda: View.SetCameraPosition(1, 2, 3),
                 lambda: View.SetCameraPosition(z=3, y=2, x=1),
                 lambda: View.SetCameraPosition(1, z=3, y=2),
                 lambda: View.SetCameraPosition(*[1, 2], **{"z": 3})]
        for index, call in enumerate(calls):
            with self.subTest(index):
                viewer.reset()
                self.assertIs(call(), True)
                self.assertEqual(viewer.camera_frame()["position"], [1.0, 2.0, 3.0])

    def test_narrowed_values_come_back_as_floats(self):
        View.SetCameraTarget(0.1, -0.2, 1e-3)
        self.assertEqual(View.GetCameraTarget(), [0.10000000149011612, float32(-0.2), float32(1e-3)])

    def test_animation_on_and_off(self):
        self.assertIs(View.SetCameraAnimate(True), True)
        self.assertIs(viewer.is_animated(), True)
        self.assertIs(View.SetCameraAnimate(on=False), True)
        self.assertIs(viewer.is_animated(), False)


class PickApertureTest(ViewerTest):
    def test_default_aperture_is_a_float(self):
        result = View.GetPickAperture()
        self.assertIs(type(result), float)
        self.assertEqual(result, 5.0)
        self.assertEqual(viewer.pick_aperture(), viewer.DEFAULT_PICK_APERTURE)

    def test_set_then_get(self):
        self.assertIs(View.SetPickAperture(12), True)
        self.assertEqual(viewer.pick_aperture(), 12)
        self.assertEqual(View.GetPickAperture(), 12.0)

    def test_refuses_four_and_less_with_the_commands_text(self):
        for value in (4, 0, -3):
            with self.subTest(value):
                with self.assertRaises(ValueError) as caught:
                    View.SetPickAperture(value)
                self.assertEqual(str(caught.exception), "Please provide a value greater than 4.")
                self.assertEqual(viewer.pick_aperture(), 5)


class RubberbandTest(ViewerTest):
    def test_on_renders_and_off_disables_and_clears(self):
        self.assertEqual(viewer.rubberband(), {"enabled": True, "shown": False, "render_count": 0})
        self.assertIs(View.ToggleRubberband(True), True)
        self.assertEqual(viewer.rubberband(), {"enabled": True, "shown": True, "render_count": 1})
        self.assertIs(View.ToggleRubberband(False), True)
        self.assertEqual(viewer.rubberband(), {"enabled": False, "shown": False, "render_count": 1})


class ClipPlaneTest(ViewerTest):
    def test_set_and_unset(self):
        self.assertIsNone(viewer.clip_plane())
        self.assertIs(View.SetClipPlane(1, 2, 3, nx=0, ny=0.5, nz=1), True)
        self.assertEqual(viewer.clip_plane(), {"point": [1.0, 2.0, 3.0], "normal": [0.0, 0.5, 1.0]})
        self.assertIs(View.UnSetClipPlane(), True)
        self.assertIsNone(viewer.clip_plane())

    def test_normal_is_taken_as_given(self):
        self.assertIs(View.SetClipPlane(0, 0, 0, 0, 0, 0), True)
        self.assertEqual(viewer.clip_plane()["normal"], [0.0, 0.0, 0.0])


class PresentationTest(unittest.TestCase):
    """How the commands look to a script and to the tools around it."""

    def test_module_lists_the_commands_in_registration_order(self):
        self.assertIs(sys.modules["View"], View)
        self.assertEqual(View.__all__, COMMAND_NAMES)
        for name in COMMAND_NAMES:
            self.assertTrue(callable(getattr(View, name)), name)

    def test_commands_are_in_the_globals_of_main(self):
        import __main__
        for name in COMMAND_NAMES:
            self.assertIs(getattr(__main__, name), getattr(View, name))

    def test_signatures_show_argument_and_result_types(self):
        cases = {
            "SetCameraPosition": ("(x: float, y: float, z: float) -> bool"),
            "SetPickAperture": ("(aperture: int) -> bool"),
            "SetCameraAnimate": ("(on: bool) -> bool"),
            "GetCameraPosition": ("() -> list[float]"),
            "GetPickAperture": ("() -> float"),
            "SetClipPlane": ("(x: float, y: float, z: float, nx: float, ny: float, nz: float) -> bool"),
        }
        for name, text in cases.items():
            with self.subTest(name):
                signature = inspect.signature(getattr(View, name))
                self.assertEqual(str(signature), text)
                for parameter in signature.parameters.values():
                    self.assertEqual(parameter.kind, inspect.Parameter.POSITIONAL_OR_KEYWORD)

    def test_help_shows_signature_descriptions_and_types(self):
        text = pydoc.render_doc(View.SetPickAperture, renderer=pydoc.plaintext)
        for part in ("SetPickAperture(aperture: int) -> bool", "Sets a new pick aperture.",
                     "aperture (int): The new aperture.", "bool: Success or failure."):
            self.assertIn(part, text)
        text = pydoc.render_doc(View.GetCameraUpVector, renderer=pydoc.plaintext)
        self.assertIn("Gets the camera's up vector.", text)
        self.assertIn("list[float], vector<double>: The camera up vector.", text)

    def test_names_and_repr(self):
        command = View.SetCameraUp
        self.assertEqual((command.__name__, command.__qualname__, command.__module__),
                         ("SetCameraUp", "SetCameraUp", "View"))
        self.assertEqual(repr(command), "<command View.SetCameraUp(x: float, y: float, z: float) -> bool>")

    def test_command_objects_and_viewer_functions_are_made_by_viewscript_alone(self):
        for function in (View.GetPickAperture, viewer.pick_aperture):
            kind = type(function)
            ways = [
                ("calling the type", lambda: kind()),
                ("the type's __new__", lambda: kind.__new__(kind)),
                ("object.__new__", lambda: object.__new__(kind)),
                ("a subclass", lambda: type("Sub", (kind,), {})),
            ]
            for name, make in ways:
                with self.subTest(function=function.__name__, way=name), self.assertRaises(TypeError):
                    make()
        # Copies are the command itself, as for any function pickled by reference.
        self.assertIs(copy.copy(View.GetPickAperture), View.GetPickAperture)
        self.assertIs(copy.deepcopy(View.SetClipPlane), View.SetClipPlane)

    def test_no_attribute_of_a_command_crashes(self):
        # Each attribute read, and called without arguments where it is callable: whatever it
        # raises, the process lives and the command still works.
        for name in COMMAND_NAMES:
            command = getattr(View, name)
            repr(command)
            inspect.signature(command)
            self.assertTrue(command.__doc__)
            for attribute in dir(command):
                with self.subTest(command=name, attribute=attribute):
                    value = getattr(command, attribute)
                    if callable(value) and attribute != "__call__":
                        try:
                            value()
                        except Exception:
                            pass
        self.assertEqual(View.GetPickAperture(), viewer.pick_aperture())

    def test_a_command_kept_in_a_class_takes_no_self(self):
        class Holder:
            position = View.GetCameraPosition
        self.assertEqual(Holder().position(), DEFAULT_FRAME["position"])


    def test_a_placement_nested_in_the_conversion_of_its_own_argument(self):
        seen = []

        class Nosy(int):
            """An int too large for the exact fast path, whose comparison places the camera."""
            def __eq__(self, other):
                seen.append((View.SetCameraPosition(4.0, 5.0, 6.0), View.GetCameraPosition()))
                return int.__eq__(self, other)
            __hash__ = int.__hash__

        self.assertIs(View.SetCameraPosition(Nosy(2 ** 60), 2.0, 3.0), True)
        self.assertEqual(seen, [(True, [4.0, 5.0, 6.0])])
        self.assertEqual(View.GetCameraPosition(), [float(2 ** 60), 2.0, 3.0])

    def test_a_refused_call_leaves_nothing_for_the_next_one(self):
        refusals = [
            ("missing", lambda: View.SetCameraPosition(9, 9), TypeError),
            ("wrong type", lambda: View.SetCameraPosition(9, 9, "9"), TypeError),
            ("beyond float", lambda: View.SetCameraPosition(9, 9, 1e300), ValueError),
            ("aperture too small", lambda: View.SetPickAperture(3), ValueError),
            ("aperture beyond 32 bits", lambda: View.SetPickAperture(2 ** 32), ValueError),
        ]
        for name, refused, error in refusals:
            with self.subTest(name):
                with self.assertRaises(error):
                    refused()
                self.assertIs(View.SetCameraPosition(1.0, 2.0, 3.0), True)
                self.assertEqual(View.GetCameraPosition(), [1.0, 2.0, 3.0])
                self.assertIs(View.SetPickAperture(6), True)
                self.assertEqual(View.GetPickAperture(), 6.0)


if __name__ == "__main__":
    unittest.main()
