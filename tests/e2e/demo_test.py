"""End-to-end: the real binary, real key events, real pictures."""

import os
import time
import unittest

import demo_driver as dd


class DemoTest(dd.DemoCase):
    def test_starts_with_the_instructions_in_its_window(self):
        demo = self.start()
        self.assertEqual(demo.read_lines(4), dd.START_LINES)
        self.assertEqual(demo.xdotool("getwindowname", demo.window), dd.TITLE)
        geometry = demo.xdotool("getwindowgeometry", demo.window)
        self.assertIn("Position: 100,100", geometry)
        self.assertIn("Geometry: 640x360", geometry)
        self.assertEqual(demo.quit(), 0)
        self.assertEqual(demo.read_lines(1, timeout=1), [], "nothing printed after the start")

    def test_seven_f5_presses_print_each_mode_and_come_back(self):
        demo = self.start()
        self.assertEqual(demo.read_lines(4), dd.START_LINES)
        for n in range(1, 8):
            demo.key("F5")
            # Each line arrives when it is printed, not when the program ends.
            self.assertEqual(demo.read_lines(1), [dd.MODE_LINES[n % 7]], f"press {n}")
        self.assertEqual(demo.quit(), 0)

    def test_holding_up_walks_forward(self):
        demo = self.start()
        time.sleep(0.5)
        before = demo.screenshot()
        self.assertEqual(len(before), dd.WIDTH * dd.HEIGHT * 3)
        demo.hold("Up", 0.7)
        time.sleep(0.2)
        after = demo.screenshot()
        # Walking towards the model at the origin makes it larger.
        self.assertGreater(dd.count_differing_pixels(before, after), 2000)
        # The picture settles once the key is up.
        time.sleep(0.2)
        self.assertEqual(dd.count_differing_pixels(after, demo.screenshot()), 0)
        self.assertEqual(demo.quit(), 0)

    def test_true_modes_differ_from_cheating_modes_once_turned(self):
        demo = self.start()
        self.assertEqual(demo.read_lines(4), dd.START_LINES)
        demo.hold("Right", 1.0)
        time.sleep(0.3)
        cheating = demo.screenshot()
        for _ in range(4):
            demo.key("F5")
        self.assertEqual(demo.read_lines(4), dd.MODE_LINES[1:5])
        time.sleep(0.3)
        true_spherical = demo.screenshot()
        self.assertGreater(dd.count_differing_pixels(cheating, true_spherical), 1000)
        # Back in a cheating mode the picture is the first one again.
        for _ in range(3):
            demo.key("F5")
        self.assertEqual(demo.read_lines(3), dd.MODE_LINES[5:7] + dd.MODE_LINES[:1])
        time.sleep(0.3)
        self.assertEqual(dd.count_differing_pixels(cheating, demo.screenshot()), 0)
        self.assertEqual(demo.quit(), 0)

    def test_frame_rate_shows_in_cyan_near_the_top_left_corner(self):
        demo = self.start()
        time.sleep(2.5)
        shot = demo.screenshot()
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
