"""Run with --module on the fixture module: the binding's paths that the view commands never
take. An int result, a command without a result, a MoxError* (released), a std::logic_error,
an exception that is no std::exception, an optional argument, more arguments than a call keeps
on its stack, and a module under another short name; and calls of one command nested in each
other or from two threads at once."""
import inspect
import sys
import threading
import unittest

import Fixture


class FixtureModuleTest(unittest.TestCase):
    def test_the_module_takes_its_short_name(self):
        self.assertEqual(Fixture.__all__, ["Scale", "ThrowMox", "MoxReferences", "ThrowLogic",
                                           "ThrowUnknown", "Count", "NoResult", "Offset",
                                           "Weigh"])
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


    def test_an_optional_argument_may_be_left_out(self):
        self.assertEqual(Fixture.Offset(1.5, 2), 3.5)
        self.assertEqual(Fixture.Offset(1.5), 1.5)  # not the 2 of the call before
        self.assertEqual(Fixture.Offset(by=1, value=2), 3.0)
        self.assertEqual(Fixture.Offset(value=-1), -1.0)
        with self.assertRaises(TypeError) as caught:
            Fixture.Offset(by=1)
        self.assertEqual(str(caught.exception),
                         'Offset(): missing required argument "value" (float)')

    def test_eleven_arguments_each_count_at_their_place(self):
        self.assertEqual(Fixture.Weigh(*range(11)), 440.0)  # sum of i * (i + 1)
        self.assertEqual(Fixture.Weigh(*([0] * 10), a10=1), 11.0)
        self.assertEqual(Fixture.Weigh(**{f"a{i}": 1 for i in range(11)}), 66.0)
        with self.assertRaises(TypeError) as caught:
            Fixture.Weigh(*range(10))
        self.assertEqual(str(caught.exception),
                         'Weigh(): missing required argument "a10" (float)')
        with self.assertRaises(TypeError) as caught:
            Fixture.Weigh(*range(10), a9=1, a10=1)
        self.assertIn('argument "a9" is given twice', str(caught.exception))

    def test_a_refused_call_leaves_nothing_for_the_next_one(self):
        refusals = [
            ("missing", lambda: Fixture.Scale(5, 5.0), TypeError),
            ("wrong type", lambda: Fixture.Scale(5, 5.0, 1), TypeError),
            ("out of range", lambda: Fixture.Scale(2 ** 40, 5.0, True), ValueError),
            ("not exact", lambda: Fixture.Scale(5, 2 ** 53 + 1, True), ValueError),
        ]
        for name, refused, error in refusals:
            with self.subTest(name):
                self.assertEqual(Fixture.Scale(7, 7.0, True), -49.0)
                with self.assertRaises(error):
                    refused()
                self.assertEqual(Fixture.Scale(2, 0.25, False), 0.5)
                self.assertEqual(Fixture.Offset(1.0), 1.0)

    def test_a_call_nested_in_the_conversion_of_an_argument_gets_its_own_values(self):
        inner = []

        class Nosy(int):
            """An int too large for the exact fast path, whose comparison calls the command."""
            def __eq__(self, other):
                inner.append(Fixture.Scale(3, 0.5, True))
                return int.__eq__(self, other)
            __hash__ = int.__hash__

        self.assertEqual(Fixture.Scale(2, Nosy(2 ** 60), False), 2.0 * 2 ** 60)
        self.assertEqual(inner, [-1.5])
        self.assertEqual(Fixture.Scale(2, Nosy(2 ** 60), True), -2.0 * 2 ** 60)
        self.assertEqual(inner, [-1.5, -1.5])

    def test_two_threads_calling_one_command_each_get_their_own_results(self):
        wrong = []

        def call_many(sign):
            for i in range(1, 5001):
                result = Fixture.Scale(i, 0.5 * sign, sign < 0)
                if result != 0.5 * i:
                    wrong.append((sign, i, result))

        # Switch threads as often as the interpreter can, so that the calls interleave.
        interval = sys.getswitchinterval()
        sys.setswitchinterval(1e-6)
        self.addCleanup(sys.setswitchinterval, interval)
        threads = [threading.Thread(target=call_many, args=(sign,)) for sign in (1, -1)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(wrong, [])


if __name__ == "__main__":
    unittest.main()
