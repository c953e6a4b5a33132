"""Run with --module on the fixture module: the binding's paths that the view commands never
take. An int result, a command without a result, a MoxError* (released), a std::logic_error,
an exception that is no std::exception, and a module under another short name."""
import inspect
import unittest

import Fixture


class FixtureModuleTest(unittest.TestCase):
    def test_the_module_takes_its_short_name(self):
        self.assertEqual(Fixture.__all__, ["Scale", "ThrowMox", "MoxReferences", "ThrowLogic",
                                           "ThrowUnknown", "Count", "NoResult"])
        self.assertEqual(repr(Fixture.Scale),
                         "<command Fixture.Scale(count: int, factor: float, negate: bool) -> float>")

    def test_int_double_and_bool_arguments_and_results(self):
        self.assertEqual(Fixture.Scale(3, 1.5, True), -4.5)
        self.assertEqual(Fixture.Scale(negate=False, count=2, factor=2), 4.0)
        result = Fixture.Count()
        self.assertIs(type(result), int)
        self.assertEqual(result, 7)
        self.assertEqual(inspect.signature(Fixture.Count).return_annotation, int)

    def test_a_command_without_a_result_returns_none(self):
        self.assertIsNone(Fixture.NoResult())
        self.assertIsNone(inspect.signature(Fixture.NoResult).return_annotation)

    def test_mox_error_becomes_runtime_error_and_is_released(self):
        with self.assertRaises(RuntimeError) as caught:
            Fixture.ThrowMox()
        self.assertEqual(str(caught.exception), "fixture MoxError")
        # The fixture kept one reference of its own; none is left once it lets go of it.
        self.assertEqual(Fixture.MoxReferences(), 0)

    def test_other_exceptions_become_runtime_error_with_their_text(self):
        with self.assertRaises(RuntimeError) as caught:
            Fixture.ThrowLogic()
        self.assertEqual(str(caught.exception), "fixture logic error")
        with self.assertRaises(RuntimeError) as caught:
            Fixture.ThrowUnknown()
        self.assertIn("ThrowUnknown", str(caught.exception))

    def test_int_argument_rules_hold_for_any_command(self):
        for value in (True, 2.0, "2"):
            with self.subTest(repr(value)):
                with self.assertRaises(TypeError) as caught:
                    Fixture.Scale(value, 1.0, False)
                self.assertIn('Scale(): argument "count" expects int', str(caught.exception))


if __name__ == "__main__":
    unittest.main()
