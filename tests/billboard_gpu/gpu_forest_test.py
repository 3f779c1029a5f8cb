#!/usr/bin/env python3
"""gpu_forest_test.py <gpu_forest binary> <data folder>

Runs the example for a counted number of frames in a 3.3 core context on
the display it is given and looks at its last frame. The camera stands at
height 12 above trees at most 8 high, looking from (90 sin a, 12, 90 cos a)
at (0, 4, 0): every tree lies below the eye's level, which the 45-degree
perspective puts tan(atan(8 / 90)) / tan(22.5) * 180 = 38.6 pixels above the
middle of the 360 rows. Rows above that line must be the sky's clear colour
and nothing else; the rows of the near forest, below the middle, are mostly
trees (green above blue, unlike the sky).

Refused runs: wrong options and a missing picture are refused without a
display (DISPLAY is taken away, so nothing could open a window), a display
without OpenGL 3.3 (Mesa told to claim 3.0) with one line instead of an X
error. Esc, sent to the window, ends a run without --frames with status 0.
Exit 77 without DISPLAY.
"""
import os
import subprocess
import sys
import tempfile
import unittest

import demo_driver

FRAMES = 12
WIDTH, HEIGHT = 640, 360
NO_33 = "gpu_forest: this display has no OpenGL 3.3 core context\n"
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


def run_forest(args, cwd, env, timeout=120):
    return subprocess.run([sys.argv[1], *args], cwd=cwd, env=env, capture_output=True,
                          text=True, timeout=timeout)


def without_display():
    return {k: v for k, v in os.environ.items() if k != "DISPLAY"}


class GpuForestRefusalTest(unittest.TestCase):
    def test_help_prints_the_usage_on_stdout(self):
        run = run_forest(["--help"], sys.argv[2], without_display())
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        self.assertTrue(run.stdout.startswith("usage: gpu_forest [TREE.tga] [--frames N"),
                        run.stdout)
        self.assertIn("Esc quits", run.stdout)

    def test_wrong_options_give_one_line_and_the_usage_with_status_2(self):
        usage = run_forest(["--help"], sys.argv[2], without_display()).stdout
        bad_frames = "gpu_forest: --frames takes a number from 1 to 1000000, not "
        cases = [
            (["--frames"], "gpu_forest: --frames needs a number of frames"),
            (["--frames", "abc"], bad_frames + "abc"),
            (["--frames", "0"], bad_frames + "0"),
            (["--frames", "-3"], bad_frames + "-3"),
            (["--frames", "+5"], bad_frames + "+5"),
            (["--frames", " 5"], bad_frames + " 5"),
            (["--frames", "5x"], bad_frames + "5x"),
            (["--frames", "1000001"], bad_frames + "1000001"),
            (["--frames", "99999999999999999999"], bad_frames + "99999999999999999999"),
            (["--ppm", "last.ppm"], "gpu_forest: --ppm needs --frames"),
            (["--frames", "3", "--ppm"], "gpu_forest: --ppm needs a file name"),
            (["--bogus"], "gpu_forest: unknown option --bogus"),
            (["--frames", "3", "-geometry"], "gpu_forest: a value is missing after -geometry"),
            (["tree.tga", "other.tga"],
             "gpu_forest: one tree picture only, and a second is other.tga"),
        ]
        for args, line in cases:
            with self.subTest(args=args):
                run = run_forest(args, sys.argv[2], without_display())
                self.assertEqual((run.returncode, run.stdout), (2, ""))
                self.assertEqual(run.stderr, line + "\n" + usage)

    def test_a_picture_it_cannot_read_is_named_with_the_reason(self):
        with tempfile.TemporaryDirectory() as work:
            with open(os.path.join(work, "rgb.tga"), "wb") as f:
                # An uncompressed true-colour 1 x 1 picture of 24 bits.
                f.write(bytes([0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 24, 0, 9, 9, 9]))
            cases = [
                ([], "cannot read tree.tga: No such file or directory"),
                (["--frames", "3", "gone.tga"], "cannot read gone.tga: No such file or directory"),
                (["."], "cannot read .: Is a directory"),
                (["rgb.tga"], "rgb.tga has 24 bits a pixel; the trees need 32 (with alpha)"),
            ]
            for args, line in cases:
                with self.subTest(args=args):
                    run = run_forest(args, work, without_display())
                    self.assertEqual((run.returncode, run.stdout), (1, ""))
                    self.assertEqual(run.stderr, f"gpu_forest: {line}\n")

    def test_a_display_without_gl_3_3_gets_one_line_and_status_1(self):
        env = dict(os.environ, MESA_GL_VERSION_OVERRIDE="3.0", MESA_GLSL_VERSION_OVERRIDE="130")
        run = run_forest(["--frames", "3"], sys.argv[2], env)
        self.assertEqual((run.returncode, run.stdout, run.stderr), (1, "", NO_33))


class GpuForestTest(unittest.TestCase):
    def test_esc_ends_a_run_without_frames_with_status_0(self):
        proc = subprocess.Popen([sys.argv[1]], cwd=sys.argv[2], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        try:
            window = demo_driver.wait_for_window(proc, "gpu_forest", timeout=60)
            subprocess.run(["xdotool", "key", "--window", window, "Escape"], check=True,
                           capture_output=True, timeout=30)
            stdout, stderr = proc.communicate(timeout=60)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.communicate()
        self.assertEqual((proc.returncode, stderr), (0, ""))
        self.assertRegex(stdout, r"^gpu_forest: \d+ frames drawn\n$")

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
