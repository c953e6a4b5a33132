"""The example scripts run as users run them, and do what they say."""
import math
import os
import re
import unittest

from vstest import COMMAND_NAMES, EXAMPLES, run


class ExamplesTest(unittest.TestCase):
    def test_tour_runs_all_twelve_commands(self):
        result = run(os.path.join(EXAMPLES, "tour.py"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        called = set(re.findall(r"^  (\w+)\(.*?\)\s+\S", result.stdout, re.MULTILINE))
        self.assertEqual(called & set(COMMAND_NAMES), set(COMMAND_NAMES))
        self.assertIn("RuntimeError: Camera is missing", result.stdout)
        self.assertIn("RuntimeError: 3D View is missing", result.stdout)
        self.assertTrue(result.stdout.rstrip().endswith("pick aperture 5"))

    def test_orbit_keeps_height_and_distance(self):
        result = run(os.path.join(EXAMPLES, "orbit.py"), "8")
        self.assertEqual(result.returncode, 0, result.stderr)
        positions = [[float(v) for v in match.split(",")]
                     for match in re.findall(r"position \[(.*)\]", result.stdout)]
        self.assertEqual(len(positions), 9)
        for x, y, z in positions:
            self.assertAlmostEqual(math.hypot(x, y), math.hypot(4, -6), places=3)
            self.assertAlmostEqual(z, 3.0, places=4)
        self.assertAlmostEqual(positions[2][0], 6.0, places=3)
        self.assertEqual(positions[0], positions[-1])


if __name__ == "__main__":
    unittest.main()
