"""Calls a script can get wrong, one named row each: the exception's type, that its message names
the command and the argument (or says what was wrong), and that the viewer is left as it was."""
import unittest

import View
import viewer
from vstest import ViewerTest, run


class Unprintable:
    def __repr__(self):
        raise RuntimeError("no repr")


# name, call, exception type, texts the message contains
BAD_CALLS = [
    ("missing argument", lambda: View.SetCameraPosition(1, 2), TypeError,
     ["SetCameraPosition", 'missing required argument "z"', "float"]),
    ("missing every argument", lambda: View.SetClipPlane(), TypeError,
     ["SetClipPlane", '"x"']),
    ("unknown keyword", lambda: View.SetCameraTarget(1, 2, 3, w=4), TypeError,
     ["SetCameraTarget", 'unknown argument "w"', "x, y, z"]),
    ("keyword of another command", lambda: View.SetPickAperture(on=True), TypeError,
     ["SetPickAperture", '"on"', "aperture"]),
    ("too many arguments", lambda: View.SetCameraUp(0, 0, 1, 2), TypeError,
     ["SetCameraUp", "takes 3 arguments (x, y, z) but 4 were given"]),
    ("argument for a command that takes none", lambda: View.GetCameraPosition(1), TypeError,
     ["GetCameraPosition", "takes no arguments but 1 was given"]),
    ("argument given twice", lambda: View.SetCameraPosition(1, 2, 3, x=1), TypeError,
     ["SetCameraPosition", 'argument "x" is given twice']),
    ("string for a coordinate", lambda: View.SetCameraPosition(1, "2", 3), TypeError,
     ["SetCameraPosition", '"y"', "float or int", "str '2'"]),
    ("None for a coordinate", lambda: View.SetClipPlane(0, 0, 0, 0, 0, None), TypeError,
     ["SetClipPlane", '"nz"', "float or int", "NoneType None"]),
    ("list for a coordinate", lambda: View.SetCameraTarget([1, 2, 3], 0, 0), TypeError,
     ["SetCameraTarget", '"x"', "list [1, 2, 3]"]),
    ("bool for a coordinate", lambda: View.SetCameraPosition(True, 0, 0), TypeError,
     ["SetCameraPosition", '"x"', "bool True"]),
    ("bool for the aperture", lambda: View.SetPickAperture(True), TypeError,
     ["SetPickAperture", '"aperture"', "int", "bool True"]),
    ("float for the aperture", lambda: View.SetPickAperture(6.0), TypeError,
     ["SetPickAperture", '"aperture"', "int", "float 6.0"]),
    ("int for a bool", lambda: View.SetCameraAnimate(1), TypeError,
     ["SetCameraAnimate", '"on"', "bool", "int 1"]),
    ("string for a bool", lambda: View.ToggleRubberband(on="yes"), TypeError,
     ["ToggleRubberband", '"on"', "bool", "str 'yes'"]),
    ("object without a repr", lambda: View.SetCameraUp(Unprintable(), 0, 1), TypeError,
     ["SetCameraUp", '"x"', "Unprintable <unprintable>"]),
    ("aperture beyond 32 bits", lambda: View.SetPickAperture(2 ** 31), ValueError,
     ["SetPickAperture", '"aperture"', "2147483647", "2147483648"]),
    ("aperture far beyond 64 bits", lambda: View.SetPickAperture(-10 ** 30), ValueError,
     ["SetPickAperture", '"aperture"', "-1000000000000000000000000000000"]),
    ("int that no double holds", lambda: View.SetCameraPosition(2 ** 53 + 1, 0, 0), ValueError,
     ["SetCameraPosition", '"x"', "9007199254740993"]),
    ("int beyond double's range", lambda: View.SetCameraPosition(0, 10 ** 400, 0), ValueError,
     ["SetCameraPosition", '"y"']),
    ("value beyond float's range", lambda: View.SetCameraPosition(1e300, 0, 0), ValueError,
     ['Argument "x" is beyond the range of float']),
    ("normal beyond float's range", lambda: View.SetClipPlane(0, 0, 0, 0, 0, -1e39), ValueError,
     ['Argument "nz" is beyond the range of float']),
    ("aperture of four", lambda: View.SetPickAperture(4), ValueError,
     ["Please provide a value greater than 4."]),
    ("unknown command", lambda: View.SetCameraZoom(2), AttributeError,
     ["View", "SetCameraZoom"]),
]


class BadCallsTest(ViewerTest):
    def setUp(self):
        super().setUp()
        # A state away from the defaults, so that a reset or a half-done call would show.
        View.SetCameraPosition(1, 2, 3)
        View.SetCameraTarget(-1, 0.5, 0)
        View.SetPickAperture(9)
        View.SetClipPlane(0, 0, 1, 0, 0, 1)
        View.ToggleRubberband(True)
        View.SetCameraAnimate(True)

    def test_bad_calls_raise_before_anything_changes(self):
        self.assertEqual(len({name for name, *_ in BAD_CALLS}), len(BAD_CALLS))
        for name, call, error, texts in BAD_CALLS:
            with self.subTest(name):
                before = viewer.state()
                with self.assertRaises(error) as caught:
                    call()
                self.assertIs(type(caught.exception), error)
                for text in texts:
                    self.assertIn(text, str(caught.exception))
                self.assertEqual(viewer.state(), before)

    def test_an_unknown_command_is_python_s_own_attribute_error(self):
        # View is a plain module: a module __getattr__ would keep Python from caching the lookup
        # of every command, and Python's own error already names the nearest command.
        self.assertNotIn("__getattr__", vars(View))
        result = run("-c", "import View\nView.SetCameraPositon(1, 2, 3)\n")
        self.assertEqual(result.returncode, 1)
        self.assertIn("AttributeError: module 'View' has no attribute 'SetCameraPositon'. "
                      "Did you mean: 'SetCameraPosition'?", result.stderr)

    def test_unknown_command_in_the_globals_is_a_name_error(self):
        import __main__
        with self.assertRaises(NameError):
            exec("SetCameraZoom(2)", vars(__main__))

    def test_numbers_of_other_kinds_that_fit(self):
        class Float(float):
            pass

        class Int(int):
            pass
        self.assertIs(View.SetCameraPosition(Float(1.5), Int(2), 2 ** 53), True)
        self.assertEqual(viewer.camera_frame()["position"], [1.5, 2.0, float(2 ** 53)])
        self.assertIs(View.SetPickAperture(Int(7)), True)
        self.assertEqual(viewer.pick_aperture(), 7)

    def test_the_error_of_a_command_is_a_standard_python_error(self):
        with self.assertRaises(ValueError):
            View.SetPickAperture(1)
        with self.assertRaises(TypeError):
            View.SetPickAperture("7")


if __name__ == "__main__":
    unittest.main()
