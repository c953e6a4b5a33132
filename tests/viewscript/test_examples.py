"""The example scripts run as users run them, and do what they say."""
import math
import os
import re
import tempfile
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

    def test_tour_ends_with_a_sheet_of_pictures_where_it_is_asked(self):
        with tempfile.TemporaryDirectory() as folder:
            sheet = os.path.join(folder, "sheet.png")
            result = run(os.path.join(EXAMPLES, "tour.py"), sheet)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn(f" in {sheet}:", result.stdout)
            with open(sheet, "rb") as file:
                header = file.read(24)
            self.assertEqual(header[:8], b"\x89PNG\r\n\x1a\n")
            self.assertEqual((int.from_bytes(header[16:20], "big"), int.from_bytes(header[20:24], "big")),
                             (640, 480))
            self.assertEqual(os.listdir(folder), ["sheet.png"])

    def test_tour_writes_its_sheet_over_nothing_but_a_regular_file(self):
        tour = os.path.join(EXAMPLES, "tour.py")
        with open(tour, "rb") as file:
            before = file.read()
        with tempfile.TemporaryDirectory() as folder:
            fifo = os.path.join(folder, "fifo.png")
            os.mkfifo(fifo)
            for target, message in [(folder, "is no regular file"), (fifo, "is no regular file"),
                                    (tour, "is the tour itself"),
                                    (os.path.join(folder, "missing", "s.png"), "No such file")]:
                with self.subTest(target=target):
                    result = run(tour, target)
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertTrue(result.stderr.startswith("tour: "), result.stderr)
                    self.assertIn(target, result.stderr)
                    self.assertIn(message, result.stderr)
            self.assertEqual(sorted(os.listdir(folder)), ["fifo.png"], "no temporary left behind")
        with open(tour, "rb") as file:
            self.assertEqual(file.read(), before)

    def test_orbit_keeps_height_and_distance(self):
        with tempfile.TemporaryDirectory() as folder:
            result = run(os.path.join(EXAMPLES, "orbit.py"), folder, "--frames", "8", "--size", "32x24")
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(len([name for name in os.listdir(folder) if name.endswith(".png")]), 8)
        positions = [[float(v) for v in match.split(",")]
                     for match in re.findall(r"position \[(.*)\]", result.stdout)]
        self.assertEqual(len(positions), 8)
        for x, y, z in positions:
            self.assertAlmostEqual(math.hypot(x, y), math.hypot(4, -6), places=3)
            self.assertAlmostEqual(z, 3.0, places=4)
        self.assertAlmostEqual(positions[0][0], 4.0, places=4)
        self.assertAlmostEqual(positions[2][0], 6.0, places=3)

if __name__ == "__main__":
    unittest.main()
