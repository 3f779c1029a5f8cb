"""End-to-end under stress and bad input: the real binary, long runs of held
keys, many window sizes and unusable tree pictures.

Each class is its own CTest entry (see CMakeLists.txt), so they run side by
side, each with its own Xvfb.
"""

import os
import shutil
import statistics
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


def rss_growth_kib(samples, stretch):
    """Growth of resident memory over a run: the median of the last `stretch`
    samples less the median of the first `stretch`.

    Without a leak, resident memory climbs in steps of up to about 3 MiB,
    now and then and at any point of a run (the allocator and Mesa take
    memory in blocks and keep it), and a block of about 1 MiB may come and go
    between two samples. A median of several samples ignores the blocks, and
    the steps stay below the limit. A leak keeps adding what it loses between
    the two stretches, on top of any step."""
    return statistics.median(samples[-stretch:]) - statistics.median(samples[:stretch])


class KeyStressTest(StartedCase):
    # The long run: a fixed number of phases of a fixed number of frames, so
    # it does the same work on every machine.
    PHASES = 48
    PHASE_FRAMES = 250
    # The tilt key is held for the first TILT_FRAMES frames of a phase; the
    # up and down phases alternate, so the tilts cancel and the view keeps
    # looking at the scene.
    TILT_FRAMES = 50
    # Phases before memory is watched: every mode has been drawn by then.
    WARM_PHASES = 8
    # Samples at each end of the watched phases whose medians are compared,
    # and the limit of their difference. The real demo has stayed within
    # 2.5 MiB; a leak of 1 KiB per frame adds 8.3 MiB between the two
    # stretches (34 phases of 250 frames apart).
    RSS_STRETCH = 6
    RSS_GROWTH_LIMIT_KIB = 4096
    # Gives up (with this test's own message) well before CTest's timeout.
    DEADLINE_S = 420

    def held_phase(self, demo, keys, tilt, before):
        """Holds `keys` for a phase and the tilt key for its first part; the
        picture must change while they are held. Returns the last picture."""
        demo.keydown(*keys)
        demo.hold(tilt, self.TILT_FRAMES)
        demo.draw(self.PHASE_FRAMES - self.TILT_FRAMES)
        demo.keyup(*keys)
        after = demo.screenshot()
        self.assertIsNone(demo.proc.poll(), "the demo ended")
        changed = dd.count_differing_pixels(before, after)
        self.assertGreater(changed, 2000, f"{keys} + {tilt} held: the picture stood still")
        return after

    def test_thousands_of_frames_with_held_keys_and_mode_switches(self):
        demo = self.start()
        pid = demo.proc.pid
        demo.draw(2)
        shot = demo.screenshot()
        # VmRSS in KiB after each phase.
        rss = []
        deadline = time.monotonic() + self.DEADLINE_S
        # Walk forward while turning right and tilting up, then back while
        # turning left and tilting down, so the camera stays near the models;
        # F5 after each phase. A mode change draws nothing, so the last
        # picture of a phase is the first of the next.
        phases = ((("Up", "Right"), "F1"), (("Down", "Left"), "F2"))
        for n in range(1, self.PHASES + 1):
            self.assertLess(time.monotonic(), deadline,
                            f"phase {n} of {self.PHASES} not reached in {self.DEADLINE_S} s")
            keys, tilt = phases[(n - 1) % 2]
            shot = self.held_phase(demo, keys, tilt, shot)
            demo.key("F5")
            self.assertEqual(demo.read_lines(1), [dd.MODE_LINES[n % len(dd.MODE_LINES)]], f"F5 press {n}")
            rss.append(dd.proc_status_kib(pid, "VmRSS"))
        self.assertEqual(demo.quit(), 0)
        demo.close()
        frames = dd.frames_drawn(demo.stderr_lines)
        growth = rss_growth_kib(rss[self.WARM_PHASES:], self.RSS_STRETCH)
        print(f"{frames} frames; VmRSS growth {growth} KiB after phase {self.WARM_PHASES}; "
              f"VmRSS (KiB) by phase: {rss}")
        self.assertGreaterEqual(frames, self.PHASES * self.PHASE_FRAMES)
        self.assertLess(growth, self.RSS_GROWTH_LIMIT_KIB,
                        f"VmRSS grew {growth} KiB after the warm-up: {rss}")
        self.assertEqual(dd.reported_lines(demo.stderr_lines), [])
        self.assertEqual(demo.read_lines(1, timeout=1), [], "nothing printed but the modes")


class ResizeTest(StartedCase):
    # Sizes in turn, the degenerate ones among them; X refuses 0 (BadValue),
    # so 1 is the smallest size there is without a window manager.
    SIZES = [(640, 1), (1, 360), (1, 1), (320, 360), (2, 2), (640, 200), (1, 1), (900, 300),
             (1280, 1), (100, 1000), (1, 1), (640, 360)] * 3

    def head(self, shot, width, height):
        """The head of the model at the origin, seen from the start: the white
        disc about the window's centre. Returns (left, right, top) in pixels."""
        found = dd.head_extent(shot, width, height, width / 2, 0.25 * dd.focal_length_px(height))
        self.assertIsNotNone(found, f"{width}x{height}: no white head near the centre")
        return found

    def test_many_sizes_keep_it_running_and_the_picture_in_proportion(self):
        demo = self.start()
        for n, (width, height) in enumerate(self.SIZES):
            dd.resize(demo, width, height)
            # Without a window manager nothing waits for the new size; the
            # next request shows what the server made of it.
            self.assertEqual(dd.window_size(demo), (width, height), f"resize {n}")
            demo.draw(2)
            self.assertIsNone(demo.proc.poll(), f"the demo ended after resize {n} to {width}x{height}")
        # Sizes whose height sets the field of view: the head at the origin
        # is round and centred, and as tall as a 45-degree view makes it.
        for width, height in [(320, 360), (640, 200), (900, 300), (640, 360), (200, 640)]:
            dd.resize(demo, width, height)
            demo.draw(2)
            shot = demo.screenshot()
            self.assertEqual(len(shot), width * height * 3)
            left, right, top = self.head(shot, width, height)
            across = right - left + 1
            down = 2 * (height / 2 - top)
            # The head, radius 0.25 at distance 5, straight ahead.
            expected = dd.head_width_px(5, height)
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
    # A value of None leaves the file out; "dir" makes it a directory and
    # "fifo" a named pipe.
    CASES = [
        ("missing", None, "No such file"),
        ("empty", b"", "truncated"),
        ("truncated", tga_header(2, 4, 4, 32) + bytes(4 * 4 * 4 - 5), "truncated"),
        ("24-bit", tga_header(2, 2, 2, 24) + bytes(range(12)), "32-bit"),
        ("run-length encoded", tga_header(10, 2, 2, 32, 8) + bytes([0x83, 1, 2, 3, 255]),
         "uncompressed"),
        ("32767 x 32767", tga_header(2, 32767, 32767, 32, 8) + bytes(64), "truncated"),
        ("a directory", "dir", "not a regular file"),
        # A FIFO with no writer: opening it would wait for ever.
        ("a FIFO", "fifo", "not a regular file"),
    ]

    def test_each_unusable_picture_gives_one_line_and_a_running_demo(self):
        for name, content, reason in self.CASES:
            with self.subTest(name):
                cwd = dd.empty_data_dir()
                try:
                    path = os.path.join(cwd, "tree.tga")
                    if content == "dir":
                        os.mkdir(path)
                    elif content == "fifo":
                        os.mkfifo(path)
                    elif content is not None:
                        with open(path, "wb") as f:
                            f.write(content)
                    self.check_runs_with_one_report(cwd, reason)
                finally:
                    shutil.rmtree(cwd)

    def check_runs_with_one_report(self, cwd, reason):
        demo = self.start(cwd)
        demo.draw(2)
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
