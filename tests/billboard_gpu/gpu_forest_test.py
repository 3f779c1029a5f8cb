#!/usr/bin/env python3
"""gpu_forest_test.py <gpu_forest binary> <data folder>

Runs the example for a counted number of frames in a 3.3 core context on
the display it is given and looks at its last frame. The camera stands at
height 12 above trees at most 8 high, looking from (90 sin a, 12, 90 cos a)
at (0, 4, 0): every tree lies below the eye's level, which the 45-degree
perspective puts tan(atan(8 / 90)) / tan(22.5) * 180 = 38.6 pixels above the
middle of the 360 rows. Rows above that line must be the sky's clear colour
and nothing else; the rows of the near forest, below the middle, are mostly
trees (green above blue, unlike the sky). Exit 77 without DISPLAY.
"""
import os
import subprocess
import sys
import tempfile
import unittest

FRAMES = 12
WIDTH, HEIGHT = 640, 360
SKY = (140, 191, 242)  # the clear colour (0.55, 0.75, 0.95) in bytes
EYE_LEVEL_ROW = HEIGHT // 2 - 38  # from the top; trees start lower down


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    header, _, rest = data.partition(b"\n255\n")
    magic, size = header.split(b"\n", 1)
    width, height = map(int, size.split())
    assert magic == b"P6" and len(rest) == width * height * 3
    return width, height, rest


class GpuForestTest(unittest.TestCase):
    def test_counted_run_draws_sky_above_and_trees_below_the_eye_level(self):
        binary, data = sys.argv[1], sys.argv[2]
        with tempfile.TemporaryDirectory() as work:
            ppm = os.path.join(work, "last.ppm")
            run = subprocess.run([binary, "--frames", str(FRAMES), "--ppm", ppm], cwd=data,
                                 capture_output=True, text=True, timeout=120)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertEqual(run.stdout, f"gpu_forest: {FRAMES} frames drawn\n")
            width, height, pixels = read_ppm(ppm)
        self.assertEqual((width, height), (WIDTH, HEIGHT))

        def pixel(x, y):
            i = (y * width + x) * 3
            return tuple(pixels[i:i + 3])

        not_sky = [(x, y) for y in range(EYE_LEVEL_ROW - 4) for x in range(width)
                   if pixel(x, y) != SKY]
        self.assertEqual(not_sky[:5], [], "something above the eye level")
        near = [pixel(x, y) for y in range(height * 2 // 3, height) for x in range(width)]
        trees = sum(1 for r, g, b in near if g > b + 20)
        self.assertGreater(trees, len(near) // 2, "too few tree pixels in the near forest")


if __name__ == "__main__":
    if not os.environ.get("DISPLAY"):
        print("gpu_forest_test: needs an X display, and DISPLAY is not set: skipped",
              file=sys.stderr)
        sys.exit(77)
    unittest.main(argv=sys.argv[:1])
