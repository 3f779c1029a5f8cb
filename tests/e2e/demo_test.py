"""End-to-end: the real binary, real key events, real pictures.

The demo is gated (see demo_driver.Demo): keys are held for a number of
frames, so every pose below is the same on any machine."""

import math
import os
import time
import unittest

import demo_driver as dd

# The view's centre column; the heads are at eye height, on the horizon row.
CENTRE_X = dd.WIDTH / 2


class DemoTest(dd.DemoCase):
    def assert_head(self, shot, distance, bearing=0.0):
        """The head of the model at the origin, `distance` units from the eye
        and `bearing` radians to the left of the view's centre, is as wide and
        as far left as the 45-degree perspective makes it. The disc's edges
        land within half a pixel of the projected ones, so 1.5 px on the width
        and 1 px on the centre tell one frame of walking (2.5 px at distance 3)
        or of turning (4.8 px) from the pose asked for."""
        f = dd.focal_length_px(dd.HEIGHT)
        half_angle = math.asin(0.25 / distance)
        left = CENTRE_X - f * math.tan(bearing + half_angle)
        right = CENTRE_X - f * math.tan(bearing - half_angle)
        across = right - left
        found = dd.head_extent(shot, dd.WIDTH, dd.HEIGHT, (left + right) / 2, 0.6 * across + 3)
        self.assertIsNotNone(found, f"no head at distance {distance}, bearing {bearing}")
        where = (f"head at distance {distance}, bearing {bearing}: expected x {left:.1f}..{right:.1f}, "
                 f"found {found[0]}..{found[1] + 1}")
        self.assertLessEqual(abs((found[1] + 1 - found[0]) - across), 1.5, where)
        self.assertLessEqual(abs((found[0] + found[1] + 1) / 2 - (left + right) / 2), 1.0, where)

    def test_starts_with_the_instructions_in_its_window(self):
        demo = self.start()
        self.assertEqual(demo.read_lines(4), dd.START_LINES)
        self.assertEqual(demo.xdotool("getwindowname", demo.window), dd.TITLE)
        geometry = demo.xdotool("getwindowgeometry", demo.window)
        self.assertIn("Position: 100,100", geometry)
        self.assertIn("Geometry: 640x360", geometry)
        self.assertEqual(demo.quit(), 0)
        self.assertEqual(demo.read_lines(1, timeout=1), [], "nothing printed after the start")

    def test_f5_presses_print_each_mode_and_come_back(self):
        demo = self.start()
        self.assertEqual(demo.read_lines(4), dd.START_LINES)
        for n in range(1, len(dd.MODE_LINES) + 1):
            demo.key("F5")
            # Each line arrives when it is printed, not when the program ends.
            self.assertEqual(demo.read_lines(1), [dd.MODE_LINES[n % len(dd.MODE_LINES)]], f"press {n}")
        self.assertEqual(demo.quit(), 0)

    def test_walking_towards_the_model_makes_it_larger(self):
        demo = self.start()
        demo.draw(2)
        before = demo.screenshot()
        self.assertEqual(len(before), dd.WIDTH * dd.HEIGHT * 3)
        self.assert_head(before, 5)
        # 20 frames of 0.1 units: from 5 units before the model to 3.
        demo.hold("Up", 20)
        after = demo.screenshot()
        self.assert_head(after, 3)
        self.assertGreater(dd.count_differing_pixels(before, after), 2000)
        # Once the key is up, further frames draw the same picture.
        demo.draw(3)
        self.assertEqual(dd.count_differing_pixels(after, demo.screenshot()), 0)
        self.assertEqual(demo.quit(), 0)

    def test_a_turn_reaches_its_angle_and_true_modes_then_differ_from_cheating_ones(self):
        demo = self.start()
        self.assertEqual(demo.read_lines(4), dd.START_LINES)
        # 30 frames of 0.01 rad: 0.3 rad to the right, so the model ahead
        # now stands 0.3 rad to the left of the view's centre.
        demo.hold("Right", 30)
        cheating = demo.screenshot()
        self.assert_head(cheating, 5, bearing=0.3)
        for _ in range(4):
            demo.key("F5")
        self.assertEqual(demo.read_lines(4), dd.MODE_LINES[1:5])
        demo.draw(2)
        true_spherical = demo.screenshot()
        self.assertGreater(dd.count_differing_pixels(cheating, true_spherical), 1000)
        # Back in a cheating mode the picture is the first one again.
        for _ in range(len(dd.MODE_LINES) - 4):
            demo.key("F5")
        self.assertEqual(demo.read_lines(len(dd.MODE_LINES) - 4),
                         dd.MODE_LINES[5:] + dd.MODE_LINES[:1])
        demo.draw(2)
        self.assertEqual(dd.count_differing_pixels(cheating, demo.screenshot()), 0)
        self.assertEqual(demo.quit(), 0)

    def test_frame_rate_shows_in_cyan_near_the_top_left_corner(self):
        demo = self.start()
        # The counter writes its text on the first frame more than a second
        # after the start; frames are granted until it shows.
        deadline = time.monotonic() + 30
        shot = None
        while time.monotonic() < deadline:
            demo.draw(1)
            shot = demo.screenshot()
            if dd.cyan_pixels(shot, 28, 2, 140, 19) > 0:
                break
            time.sleep(0.2)
        demo.save_png(os.path.join(os.environ.get("FROSTLINGS_ARTIFACTS", "/tmp"),
                                   "frostlings-frame-rate.png"))
        # "FPS:" and a few digits: 8 x 13 glyphs from (30, 15), baseline at row 15.
        self.assertGreater(dd.cyan_pixels(shot, 28, 2, 140, 19), 50)
        self.assertEqual(dd.cyan_pixels(shot, 0, 0, dd.WIDTH, 60)
                         - dd.cyan_pixels(shot, 28, 2, 140, 19), 0)
        self.assertEqual(demo.quit(), 0)

    def test_arguments_reach_glut_and_the_program_reads_none(self):
        env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        # Only GLUT knows "-display": the window opens there although DISPLAY
        # is unset; the words GLUT does not know change nothing.
        demo = self.start(["-display", self.display, "extra", "--words", "F5"], env)
        self.assertEqual(demo.read_lines(4), dd.START_LINES)
        self.assertEqual(demo.read_lines(1, timeout=1), [])
        self.assertEqual(demo.quit(), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
