"""End-to-end under stress and bad input: the real binary, long runs of held
keys, many window sizes and unusable tree pictures.

Each class is its own CTest entry (see CMakeLists.txt), so they run side by
side, each with its own Xvfb.
"""

import math
import os
import shutil
import struct
import time
import unittest

import demo_driver as dd


class StartedCase(dd.DemoCase):
    def start(self, cwd=None):
        """A running demo that has printed its start lines."""
        demo = super().start(cwd=cwd)
        self.assertEqual(demo.read_lines(4), dd.START_LINES)
        return demo


class KeyStressTest(StartedCase):
    # Frames the long run must reach.
    TARGET_FRAMES = 2000
    # The long run is given CPU time for this many times the target.
    PACING_MARGIN = 1.15
    # Resident memory may grow this much after the warm-up.
    RSS_GROWTH_LIMIT_KIB = 1024
    # How long one key is held in a phase of the long run, in seconds.
    HOLD = 0.5

    def cpu_cost(self):
        """A short run measures what the start-up and one frame cost this
        machine in CPU time, (start-up, per frame). CPU time, unlike wall
        time, hardly changes when other tests share the machine, so the long
        run can be paced by it to reach its frame target."""
        demo = self.start()
        start_up = dd.cpu_seconds(demo.proc.pid)
        time.sleep(2.0)
        drawing = dd.cpu_seconds(demo.proc.pid) - start_up
        self.assertEqual(demo.quit(), 0)
        demo.close()
        frames = dd.frames_drawn(demo.stderr_lines)
        self.assertIsNotNone(frames, demo.stderr_lines)
        self.assertGreater(frames, 0)
        return start_up, drawing / frames

    def held_phase(self, demo, keys, tilt):
        """Holds `keys` and, for part of the time, the tilt key; the picture
        must change while they are held."""
        for key in keys:
            demo.xdotool("keydown", "--window", demo.window, key)
        before = demo.screenshot()
        demo.hold(tilt, self.HOLD / 2)
        time.sleep(self.HOLD / 2)
        after = demo.screenshot()
        for key in keys:
            demo.xdotool("keyup", "--window", demo.window, key)
        self.assertIsNone(demo.proc.poll(), "the demo ended")
        changed = dd.count_differing_pixels(before, after)
        self.assertGreater(changed, 2000, f"{keys} + {tilt} held: the picture stood still")

    def test_thousands_of_frames_with_held_keys_and_mode_switches(self):
        start_up, per_frame = self.cpu_cost()
        cpu_budget = start_up + per_frame * self.TARGET_FRAMES * self.PACING_MARGIN
        demo = self.start()
        pid = demo.proc.pid
        presses = 0
        # VmRSS in KiB after each phase, and how many were taken in the warm-up.
        rss = []
        warm_samples = None
        # Walk forward while turning right and tilting up, then back while
        # turning left and tilting down, so the camera stays near the models
        # and keeps looking at the scene; F5 after each phase.
        deadline = time.monotonic() + 600
        while dd.cpu_seconds(pid) < cpu_budget:
            self.assertLess(time.monotonic(), deadline, "the demo stopped using CPU time")
            for keys, tilt in ((("Up", "Right"), "F1"), (("Down", "Left"), "F2")):
                self.held_phase(demo, keys, tilt)
                demo.key("F5")
                presses += 1
                self.assertEqual(demo.read_lines(1), [dd.MODE_LINES[presses % 7]],
                                 f"F5 press {presses}")
                rss.append(dd.proc_status_kib(pid, "VmRSS"))
            # Warm once every mode has been drawn and a fifth of the run is gone.
            if warm_samples is None and presses >= 7 and dd.cpu_seconds(pid) > cpu_budget / 5:
                warm_samples = len(rss)
        self.assertEqual(demo.quit(), 0)
        demo.close()
        frames = dd.frames_drawn(demo.stderr_lines)
        print(f"{frames} frames, {presses} F5 presses; VmRSS (KiB) by phase, warm after "
              f"{warm_samples}: {rss}")
        self.assertGreaterEqual(frames, self.TARGET_FRAMES)
        self.assertIsNotNone(warm_samples, "the run ended before its warm-up did")
        after_warm_up = rss[warm_samples - 1:]
        self.assertGreaterEqual(len(after_warm_up), 9, "too few memory samples after the warm-up")
        # The floor of the first third against the floor of the last: a block
        # of about 1 MiB comes and goes now and then (GL's own), which shows
        # as single samples 1 MiB up; what is kept for good raises the floor.
        third = len(after_warm_up) // 3
        growth = min(after_warm_up[-third:]) - min(after_warm_up[:third])
        self.assertLess(growth, self.RSS_GROWTH_LIMIT_KIB, f"VmRSS grew {growth} KiB")
        self.assertEqual(dd.reported_lines(demo.stderr_lines), [])
        self.assertEqual(demo.read_lines(1, timeout=1), [], "nothing printed but the modes")


class ResizeTest(StartedCase):
    # Sizes in turn, the degenerate ones among them; X refuses 0 (BadValue),
    # so 1 is the smallest size there is without a window manager.
    SIZES = [(640, 1), (1, 360), (1, 1), (320, 360), (2, 2), (640, 200), (1, 1), (900, 300),
             (1280, 1), (100, 1000), (1, 1), (640, 360)] * 3

    def head(self, shot, width, height):
        """The head of the model at the origin, seen from the start: the white
        disc about the window's centre. Returns (left, right, top) in pixels;
        only its upper half is looked at, since the model behind it shows
        white below its chin."""
        focal = (height / 2) / math.tan(math.radians(22.5))
        columns = range(max(0, int(width / 2 - 0.25 * focal)),
                        min(width, int(width / 2 + 0.25 * focal) + 1))
        left, right, top = width, -1, None
        for y in range(height // 2 + 1):
            white = [x for x in columns if min(dd.pixel_of(shot, width, x, y)) > 220]
            if white:
                top = y if top is None else top
                left, right = min(left, white[0]), max(right, white[-1])
        self.assertIsNotNone(top, f"{width}x{height}: no white head near the centre")
        return left, right, top

    def test_many_sizes_keep_it_running_and_the_picture_in_proportion(self):
        demo = self.start()
        for n, (width, height) in enumerate(self.SIZES):
            dd.resize(demo, width, height)
            # Without a window manager nothing waits for the new size; the
            # next request shows what the server made of it.
            self.assertEqual(dd.window_size(demo), (width, height), f"resize {n}")
            time.sleep(0.05)
            self.assertIsNone(demo.proc.poll(), f"the demo ended after resize {n} to {width}x{height}")
        # Sizes whose height sets the field of view: the head at the origin
        # is round and centred, and as tall as a 45-degree view makes it.
        for width, height in [(320, 360), (640, 200), (900, 300), (640, 360), (200, 640)]:
            dd.resize(demo, width, height)
            time.sleep(0.3)
            shot = demo.screenshot()
            self.assertEqual(len(shot), width * height * 3)
            left, right, top = self.head(shot, width, height)
            across = right - left + 1
            down = 2 * (height / 2 - top)
            # The head, radius 0.25 at distance 5, straight ahead.
            expected = 2 * math.tan(math.asin(0.25 / 5)) * (height / 2) / math.tan(math.radians(22.5))
            where = f"{width}x{height}: head {across} px across, {down} px down"
            self.assertLessEqual(abs(across - down), max(2, 0.04 * expected), where)
            self.assertLessEqual(abs(across - expected), max(2, 0.04 * expected), where)
            self.assertLessEqual(abs((left + right + 1) / 2 - width / 2), 1.5, where)
        self.assertEqual(demo.quit(), 0)
        demo.close()
        self.assertEqual(dd.reported_lines(demo.stderr_lines), [])


def tga_header(image_type, width, height, bits, descriptor=0):
    """The 18 header bytes: no ID, no colour map, origin (0, 0)."""
    return struct.pack("<BBBHHBHHHHBB", 0, 0, image_type, 0, 0, 0, 0, 0, width, height,
                       bits, descriptor)


class BadTreePictureTest(StartedCase):
    # (case, what "tree.tga" is, words the report gives as the reason).
    # A value of None leaves the file out; "dir" makes it a directory.
    CASES = [
        ("missing", None, "No such file"),
        ("empty", b"", "truncated"),
        ("truncated", tga_header(2, 4, 4, 32) + bytes(4 * 4 * 4 - 5), "truncated"),
        ("24-bit", tga_header(2, 2, 2, 24) + bytes(range(12)), "32-bit"),
        ("run-length encoded", tga_header(10, 2, 2, 32, 8) + bytes([0x83, 1, 2, 3, 255]),
         "uncompressed"),
        ("32767 x 32767", tga_header(2, 32767, 32767, 32, 8) + bytes(64), "truncated"),
        ("a directory", "dir", "read"),
    ]

    def test_each_unusable_picture_gives_one_line_and_a_running_demo(self):
        for name, content, reason in self.CASES:
            with self.subTest(name):
                cwd = dd.empty_data_dir()
                try:
                    path = os.path.join(cwd, "tree.tga")
                    if content == "dir":
                        os.mkdir(path)
                    elif content is not None:
                        with open(path, "wb") as f:
                            f.write(content)
                    self.check_runs_with_one_report(cwd, reason)
                finally:
                    shutil.rmtree(cwd)

    def check_runs_with_one_report(self, cwd, reason):
        demo = self.start(cwd)
        time.sleep(0.3)
        shot = demo.screenshot()
        # The ground below the trees, and the nearest tree on the right
        # (at (5, 0, -5)) as a plain quad in the colour the pass draws with.
        self.assertTrue(dd.near(dd.pixel(shot, 100, 340), dd.GROUND), dd.pixel(shot, 100, 340))
        self.assertTrue(dd.near(dd.pixel(shot, 500, 200), dd.UNTEXTURED_TREE),
                        dd.pixel(shot, 500, 200))
        self.assertEqual(demo.quit(), 0)
        demo.close()
        self.assertIn(reason, self.assert_one_tree_report(demo, cwd))
        self.assertEqual(demo.read_lines(1, timeout=0.5), [], "stdout holds only the start lines")


if __name__ == "__main__":
    unittest.main(verbosity=2)
