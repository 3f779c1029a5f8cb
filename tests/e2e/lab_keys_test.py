"""End-to-end: the real frostlings-lab driven by real key events, paced by
granted frames (demo_driver.Demo with the lab's name and title), never by
seconds.

Each key's result is held against an oracle that the key does not reach: a
fresh run of the lab with the matching option and its own capture, the
projection of the label anchors worked out here, or the lines the lab prints.
The gated labs run on one private Xvfb and the fresh runs on another, so that
no window ever covers the one being looked at."""

import math
import os
import subprocess
import tempfile
import time
import unittest

import demo_driver as dd
import lab_test as lt

# Panel line k (0 the mode, 1 draw and grid, 2 pivot, cut-out, mips and
# labels, 3 the frame time, 4 the fallback) fills the rows 6 + 15 k to
# 16 + 15 k, within its glyphs' rows dd.overlay_line_rows(k). The frame time
# changes with the wall clock and is compared only where it must read
# "frame: measuring".
SETTINGS_LINES = (0, 0, 640, dd.PANEL_FRAME_ROWS.start)
GRID_LINE = (0, 20, 640, 35)
FRAME_LINE = (0, dd.PANEL_FRAME_ROWS.start, 640, dd.PANEL_FRAME_ROWS.stop)
# The frame time's words on that line, 8 px a character from x = 10: a set
# culled with occlusion names the share it left out after them.
MEASURING = "frame: measuring"
FRAME_WORDS = (0, dd.PANEL_FRAME_ROWS.start, 10 + 8 * len(MEASURING), dd.PANEL_FRAME_ROWS.stop)
SHARE_WORDS = (10 + 8 * (len(MEASURING) + 2), dd.PANEL_FRAME_ROWS.start, 640,
               dd.PANEL_FRAME_ROWS.stop)
FALLBACK_LINE = (0, 64, 640, 80)
# Below the panel and the demo's frame-rate text.
BELOW_PANEL = 80
# The camera starts at (0, 1.75, 5) looking along -z; the view is 640 x 360
# with a vertical field of view of 45 degrees.
START_EYE = (0.0, 1.75, 5.0)
PIXELS_PER_UNIT = (lt.HEIGHT / 2) / math.tan(math.radians(22.5))
# The label anchors: each model's head top plus 0.5, over the model at (x, z).
LABEL_ANCHORS = {"HOLLY": (-10, -10), "NORD": (-10, 0), "FROST": (0, -10), "IVY": (0, 0)}
LABEL_Y = 1.75 + 0.25 + 0.5


def rows_of(shot):
    """A screenshot (demo_driver.Demo.screenshot) as rows top to bottom."""
    step = lt.WIDTH * 3
    return [shot[y * step:(y + 1) * step] for y in range(lt.HEIGHT)]


def rows_sized(shot, width, height):
    """A screenshot of a window of width x height as rows top to bottom."""
    step = width * 3
    return [shot[y * step:(y + 1) * step] for y in range(height)]


def window_samples(lab):
    """(sample buffers, samples) of the lab's window as GLX reports its
    visual, read by tests/e2e/window_samples."""
    out = subprocess.run([os.environ["FROSTLINGS_WINDOW_SAMPLES"], lab.window],
                         env=dict(os.environ, DISPLAY=lab.display), capture_output=True,
                         text=True, check=True, timeout=30).stdout.split()
    return int(out[2]), int(out[4])


def cyan_at(rows, box):
    return set(lt.pixels_where(rows, dd.is_cyan, box))


def projected_anchor(x, z):
    """Window position (x from the left, y from the top) of a label anchor
    seen from the start, or None when it is behind the near plane or off the
    window: straight perspective from the eye, no code of the lab."""
    ex, ey, ez = START_EYE
    depth = ez - z
    if depth < 1.0:
        return None
    sx = lt.WIDTH / 2 + (x - ex) / depth * PIXELS_PER_UNIT
    sy = lt.HEIGHT / 2 - (LABEL_Y - ey) / depth * PIXELS_PER_UNIT
    return (sx, sy) if 0 <= sx < lt.WIDTH and 0 <= sy < lt.HEIGHT else None


class LabKeysCase(lt.LabCase):
    """Fresh captures (LabCase.capture) on the class's Xvfb; gated labs on a
    second one."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.key_xvfb, cls.key_display = dd.start_xvfb()

    @classmethod
    def tearDownClass(cls):
        dd.stop_process(cls.key_xvfb)
        super().tearDownClass()

    def setUp(self):
        self.labs = []

    def tearDown(self):
        for lab in self.labs:
            lab.close()
            self.assertEqual([l for l in lab.stderr_lines if "GL error" in l], [])

    def start_lab(self, *args, display=None):
        """A gated lab with these options on the keys' Xvfb (or `display`),
        its window up, two frames drawn."""
        lab = dd.Demo(os.environ["FROSTLINGS_LAB_BINARY"], os.environ["FROSTLINGS_DATA"],
                      display or self.key_display, args, program=dd.LAB_PROGRAM,
                      title=dd.LAB_TITLE)
        self.labs.append(lab)
        lab.wait_for_window()
        lab.draw(2)
        return lab

    def press(self, lab, key, frames=2):
        """One press and release, then `frames` frames drawn after it; the
        window's picture as rows."""
        lab.key(key)
        lab.draw(frames)
        return rows_of(lab.screenshot())

    def assert_same_picture(self, shown, oracle, first_row=dd.TEXT_ROWS, at_most=0, what=""):
        self.assertLessEqual(lt.differing(shown, oracle, first_row=first_row, tolerance=0),
                             at_most, what)

    def assert_other_picture(self, a, b, first_row=dd.TEXT_ROWS, at_least=2000, what=""):
        """The two differ a lot: the pictures a key steps between are not
        the same, so that agreeing with an oracle says something."""
        self.assertGreaterEqual(lt.differing(a, b, first_row=first_row), at_least, what)


class SettingKeysTest(LabKeysCase):
    def test_v_steps_start_turned_tilted_above_and_back_to_start(self):
        lab = self.start_lab("--panel", "off")
        poses = {pose: self.capture("--panel", "off", "--pose", pose)
                 for pose in ("start", "turned", "tilted", "above")}
        shown = rows_of(lab.screenshot())
        self.assert_same_picture(shown, poses["start"], what="start")
        for pose in ("turned", "tilted", "above", "start"):
            with self.subTest(pose=pose):
                before, shown = shown, self.press(lab, "v")
                self.assert_same_picture(shown, poses[pose], what=pose)
                self.assert_other_picture(shown, before, what=pose)
        self.assertEqual(lab.quit(), 0)

    def test_g_steps_the_grid_20_80_320_and_back_to_20(self):
        # Sets, so that 102,400 trees take a few milliseconds a frame; 200
        # units behind the start, outside the 20 x 20 forest and inside the
        # 80 x 80 one. Behind the near trees of 80 x 80 those of 320 x 320
        # hardly show, so the panel's second line tells the two apart.
        common = ("--draw", "set", "--walk", "-2000")
        lab = self.start_lab(*common)
        shown = rows_of(lab.screenshot())
        previous = self.capture(*common)
        self.assert_same_picture(shown, previous, first_row=BELOW_PANEL)
        for grid in (80, 320, 20):
            with self.subTest(grid=grid):
                shown = self.press(lab, "g")
                oracle = self.capture(*common, "--grid", str(grid))
                self.assert_same_picture(shown, oracle, first_row=BELOW_PANEL)
                self.assertEqual(cyan_at(shown, GRID_LINE), cyan_at(oracle, GRID_LINE))
                self.assertNotEqual(cyan_at(oracle, GRID_LINE), cyan_at(previous, GRID_LINE))
                if grid != 320:
                    self.assert_other_picture(oracle, previous, first_row=BELOW_PANEL)
                previous = oracle
        self.assertEqual(lab.quit(), 0)

    def test_d_switches_between_tree_set_and_gpu(self):
        # The centre pivot is drawn by sets only, so the two ways show
        # different pictures, and the tree way says so in one line on stderr.
        fallback = "frostlings-lab: pivot centre: drawn by sets only; the trees stand on their bottom"
        common = ("--pivot", "centre", "--panel", "off")
        lab = self.start_lab(*common)
        tree, sets = self.capture(*common), self.capture(*common, "--draw", "set")
        self.assert_other_picture(tree, sets)
        self.assert_same_picture(rows_of(lab.screenshot()), tree, what="tree")
        self.assertEqual(lab.stderr_lines, [fallback])
        self.assert_same_picture(self.press(lab, "d"), sets, what="set")
        # The GPU set draws the set's quads: the same picture but for edge pixels.
        self.assert_same_picture(self.press(lab, "d"), sets, at_most=lt.WIDTH * lt.HEIGHT // 200,
                                 what="gpu")
        self.assert_same_picture(self.press(lab, "d"), tree, what="tree again")
        self.assertEqual(lab.stderr_lines, [fallback, fallback])
        self.assertEqual(lab.quit(), 0)

    def test_p_sinks_the_trees_by_half_their_height_and_back(self):
        common = ("--draw", "set", "--panel", "off")
        lab = self.start_lab(*common)

        # The two near trees (x = -5 and 5, 10 units ahead): their tips leave
        # the top of the window when they stand on their bottom, and lie
        # 1.13 / 10 / tan(22.5 deg) x 180 = 49 px above the middle, at row
        # 131, when the centre pivot sinks them by 3 units (see
        # lab_test.PictureTest).
        def top_of_near_trees(rows):
            return min(y for x, y in lt.pixels_where(rows, lt.is_canopy, (90, 0, 116, lt.HEIGHT)))

        shown = rows_of(lab.screenshot())
        self.assertEqual(top_of_near_trees(shown), 0)
        shown = self.press(lab, "p")
        self.assertAlmostEqual(top_of_near_trees(shown), 131, delta=2)
        self.assert_same_picture(shown, self.capture(*common, "--pivot", "centre"))
        shown = self.press(lab, "p")
        self.assertEqual(top_of_near_trees(shown), 0)
        self.assert_same_picture(shown, self.capture(*common))
        self.assertEqual(lab.quit(), 0)

    def test_c_cycles_test_coverage_blend_and_back(self):
        # A mip chain gives the tree edges every alpha, where the three
        # cut-outs part; the panel's third line names the one in force.
        common = ("--mips", "box", "--pose", "turned")
        oracles = {cutout: self.capture(*common, "--cutout", cutout)
                   for cutout in ("test", "blend", "coverage")}
        self.assert_other_picture(oracles["test"], oracles["blend"], first_row=BELOW_PANEL,
                                  at_least=1000)
        self.assert_other_picture(oracles["test"], oracles["coverage"], first_row=BELOW_PANEL)
        self.assertNotEqual(cyan_at(oracles["test"], SETTINGS_LINES),
                            cyan_at(oracles["blend"], SETTINGS_LINES))

        # Only coverage frames go through the multisample framebuffer:
        # whichever the lab started with, each press gives the picture of a
        # fresh run with that cut-out, coverage made again after test and
        # blend, and test and blend untouched by the coverage before them.
        for start, presses in (("test", ("coverage", "blend", "test")),
                               ("coverage", ("blend", "test", "coverage"))):
            lab = self.start_lab(*common, "--cutout", start)
            self.assert_same_picture(rows_of(lab.screenshot()), oracles[start],
                                     first_row=BELOW_PANEL)
            for cutout in presses:
                with self.subTest(start=start, cutout=cutout):
                    shown = self.press(lab, "c")
                    self.assert_same_picture(shown, oracles[cutout], first_row=BELOW_PANEL)
                    self.assertEqual(cyan_at(shown, SETTINGS_LINES),
                                     cyan_at(oracles[cutout], SETTINGS_LINES))
            self.assertEqual(lab.stderr_lines, [])
            self.assertEqual(lab.quit(), 0)

    def test_c_and_the_pivot_fall_back_together_each_in_its_own_line(self):
        # No multisample framebuffer has 64 samples here, so coverage is
        # drawn with the alpha test; the per-tree calls have no centre pivot.
        # Both apply at once, and each says so.
        cutout = ("frostlings-lab: cutout coverage: this GL has no multisample framebuffer of "
                  "64 samples; drawn with test")
        pivot = "frostlings-lab: pivot centre: drawn by sets only; the trees stand on their bottom"
        common = ("--mips", "box", "--pose", "turned", "--samples", "64", "--pivot", "centre")
        lab = self.start_lab(*common)
        self.assertEqual(lab.stderr_lines, [pivot])
        shown = self.press(lab, "c")
        self.assertEqual(lab.stderr_lines, [pivot, cutout])
        # Drawn and named as the alpha test with the bottom pivot; the
        # fallback rows hold both lines, as in a run started that way.
        oracle = self.capture(*common, "--cutout", "coverage")
        plain = self.capture("--mips", "box", "--pose", "turned")
        self.assert_same_picture(shown, plain, first_row=BELOW_PANEL + 30)
        self.assertEqual(cyan_at(shown, SETTINGS_LINES), cyan_at(plain, SETTINGS_LINES))
        self.assertEqual(cyan_at(shown, (0, 64, lt.WIDTH, 110)), cyan_at(oracle, (0, 64, lt.WIDTH, 110)))
        self.assertNotEqual(cyan_at(shown, (0, 64, lt.WIDTH, 110)), cyan_at(plain, (0, 64, lt.WIDTH, 110)))
        self.assertEqual(lab.quit(), 0)

    def test_the_window_has_no_sample_buffers_whatever_the_cutout_or_samples(self):
        # GLX's own account of the window's visual, read by another program.
        for args in ((), ("--samples", "1"), ("--cutout", "coverage"),
                     ("--cutout", "coverage", "--samples", "4")):
            with self.subTest(args=args):
                lab = self.start_lab(*args)
                self.assertEqual(window_samples(lab), (0, 0))
                self.assertEqual(lab.quit(), 0)

    def test_coverage_frames_are_resolved_into_the_window_before_a_resize_and_after(self):
        # The capture of a coverage frame is the window's picture, and the
        # multisample framebuffer follows the window's size: after each
        # resize the window shows what a lab started at that size shows,
        # the ground's edge still mixed from 4 samples (lab_test's oracle).
        common = ("--grid", "1", "--pose", "tilted", "--panel", "off", "--cutout", "coverage")
        lab = self.start_lab(*common)
        # Larger first: a framebuffer kept at the old size would cut the
        # picture at it. A window wider than any renderbuffer (16,384 here)
        # gets no framebuffer, and coverage falls back until the next
        # resize; the last size is the first again, coverage made once more.
        refused = ("frostlings-lab: cutout coverage: this GL refused a multisample framebuffer "
                   "of 4 samples at 17000 x 100; drawn with test")
        sizes = ((lt.WIDTH, lt.HEIGHT), (800, 450), (480, 300), (17000, 100),
                 (lt.WIDTH, lt.HEIGHT))
        for width, height in sizes:
            with self.subTest(size=(width, height)):
                if (width, height) != dd.window_size(lab):
                    dd.resize(lab, width, height)
                    lab.draw(2)
                self.assertEqual(dd.window_size(lab), (width, height))
                if width > 16384:
                    self.assertEqual(lab.stderr_lines, [refused])
                    continue
                shown = rows_sized(lab.screenshot(), width, height)
                oracle = self.capture(*common, "-geometry", f"{width}x{height}",
                                      size=(width, height))
                self.assert_same_picture(shown, oracle)
                if (width, height) == (lt.WIDTH, lt.HEIGHT):
                    self.assertEqual(set(lt.ground_quarters(shown)), {1, 2, 3})
        self.assertEqual(lab.stderr_lines, [refused])
        self.assertEqual(lab.quit(), 0)

    def test_m_cycles_off_box_coverage_and_back(self):
        # From 200 units behind the start every tree is 8 to 24 px tall,
        # drawn from the small levels where the chains part.
        common = ("--walk", "-2000", "--panel", "off")
        lab = self.start_lab(*common)
        off = self.capture(*common)
        shown = rows_of(lab.screenshot())
        self.assert_same_picture(shown, off, what="off")
        self.assertEqual(lab.read_lines(1), [dd.MODE_LINES[0]])
        for mips in ("box", "coverage"):
            with self.subTest(mips=mips):
                before, shown = shown, self.press(lab, "m")
                self.assert_same_picture(shown, self.capture(*common, "--mips", mips), what=mips)
                self.assert_other_picture(shown, before, at_least=100, what=mips)
                # The chain just uploaded, level by level, 256 x 256 to 8 x 8.
                printed = lab.read_lines(6)
                self.assertEqual([l.split()[:4] for l in printed],
                                 [["mips", mips, "level", str(k)] for k in range(6)], printed)
        shown = self.press(lab, "m")
        self.assert_same_picture(shown, off, what="off again")
        # Level 0 alone prints nothing: the next line is F5's.
        lab.key("F5")
        self.assertEqual(lab.read_lines(1), [dd.MODE_LINES[1]])
        self.assertEqual(lab.quit(), 0)

    def test_l_shows_each_label_over_its_projected_anchor_and_hides_them(self):
        lab = self.start_lab("--panel", "off")
        self.assertEqual(lt.pixels_where(rows_of(lab.screenshot()), lt.is_label), [])
        shown = self.press(lab, "l")
        found = lt.bands(lt.pixels_where(shown, lt.is_label))
        expected = {name: projected_anchor(x, z) for name, (x, z) in LABEL_ANCHORS.items()}
        # NORD stands 10 units left of the eye and 5 ahead: off the window.
        self.assertIsNone(expected.pop("NORD"))
        self.assertEqual(len(found), len(expected), found)
        for name, (x, y) in expected.items():
            with self.subTest(label=name, anchor=(round(x, 1), round(y, 1))):
                # Centred over the anchor, the baseline on it: the bottom
                # row of the capitals is the row just above.
                near = [b for b in found
                        if abs((b[0] + b[2] + 1) / 2 - x) <= 2.5 and abs(b[3] + 1 - y) <= 1.5]
                self.assertEqual(len(near), 1, found)
                x0, y0, x1, y1 = near[0]
                self.assertIn(y1 - y0 + 1, range(8, 12))
                # 8 px a glyph, less the blank columns at the ends.
                self.assertIn(x1 - x0 + 1, range(8 * len(name) - 4, 8 * len(name) + 1))
        self.assertEqual(lt.pixels_where(self.press(lab, "l"), lt.is_label), [])
        self.assertEqual(lab.quit(), 0)

    def test_u_and_a_switch_culling_and_the_atlas_as_their_options_do(self):
        # Culling changes no pixel (see lab_test.PictureTest), so the panel's
        # second line tells its two states apart; the atlas changes the trees.
        common = ("--draw", "set")
        lab = self.start_lab(*common)
        oracles = {(cull, atlas): self.capture(*common, "--cull", cull, "--atlas", atlas)
                   for cull, atlas in (("on", "off"), ("off", "off"), ("off", "on"),
                                       ("on", "on"))}
        self.assertNotEqual(cyan_at(oracles["on", "off"], GRID_LINE),
                            cyan_at(oracles["off", "off"], GRID_LINE))
        self.assert_other_picture(oracles["off", "on"], oracles["off", "off"],
                                  first_row=BELOW_PANEL)
        shown = rows_of(lab.screenshot())
        self.assert_same_picture(shown, oracles["on", "off"], first_row=BELOW_PANEL)
        for key, state in (("u", ("off", "off")), ("a", ("off", "on")), ("u", ("on", "on")),
                           ("a", ("on", "off"))):
            with self.subTest(key=key, state=state):
                shown = self.press(lab, key)
                self.assert_same_picture(shown, oracles[state], first_row=BELOW_PANEL)
                self.assertEqual(cyan_at(shown, GRID_LINE), cyan_at(oracles[state], GRID_LINE))
        self.assertEqual(lab.stderr_lines, [])
        self.assertEqual(lab.quit(), 0)
        # The per-tree calls show no atlas and say so; d brings it in.
        sets_only = "frostlings-lab: atlas on: drawn with draw set only; every tree shows tree.tga"
        lab = self.start_lab("--atlas", "on")
        self.assertEqual(lab.stderr_lines, [sets_only])
        shown = self.press(lab, "d")
        self.assert_same_picture(shown, oracles["on", "on"], first_row=BELOW_PANEL)
        self.assertEqual(cyan_at(shown, GRID_LINE), cyan_at(oracles["on", "on"], GRID_LINE))
        # The GPU set keeps no frames either: the line again, the plain trees.
        shown = self.press(lab, "d")
        self.assertEqual(lab.stderr_lines, [sets_only, sets_only])
        self.assert_other_picture(shown, oracles["on", "on"], first_row=BELOW_PANEL)
        self.assertEqual(lab.quit(), 0)

    def test_o_switches_occlusion_as_its_option_does(self):
        # Occlusion changes no pixel (see lab_occlusion_test.py), so the
        # panel's second line tells its two states apart, and only with it
        # on does the frame line name the share it left out, which in the
        # forest of 6,400 trees is not the 0.0 % of a lone tree. Both sets.
        for draw in ("set", "gpu"):
            common = ("--draw", draw, "--grid", "80")
            lab = self.start_lab(*common)
            oracles = {occlusion: self.capture(*common, "--occlusion", occlusion)
                       for occlusion in ("on", "off")}
            self.assertNotEqual(cyan_at(oracles["on"], GRID_LINE),
                                cyan_at(oracles["off"], GRID_LINE))
            self.assertGreater(len(cyan_at(oracles["on"], SHARE_WORDS)), 100)
            self.assertEqual(cyan_at(oracles["off"], SHARE_WORDS), set())
            # The one tree of a 1 x 1 grid, which nothing hides: 0.0 %.
            nothing_hidden = cyan_at(self.capture("--draw", draw, "--grid", "1"), SHARE_WORDS)
            for press, occlusion in ((False, "on"), (True, "off"), (True, "on")):
                with self.subTest(draw=draw, occlusion=occlusion):
                    shown = self.press(lab, "o") if press else rows_of(lab.screenshot())
                    self.assert_same_picture(shown, oracles[occlusion], first_row=BELOW_PANEL)
                    self.assertEqual(cyan_at(shown, GRID_LINE),
                                     cyan_at(oracles[occlusion], GRID_LINE))
                    self.assertEqual(bool(cyan_at(shown, SHARE_WORDS)), occlusion == "on")
                    if occlusion == "on":
                        self.assertNotEqual(cyan_at(shown, SHARE_WORDS), nothing_hidden)
            self.assertEqual(lab.stderr_lines, [])
            self.assertEqual(lab.quit(), 0)

    def test_culling_follows_the_window_through_a_resize(self):
        # Started 640 x 360 and then made wider and taller: the set culls
        # against the new projection, so the trees at the new edges show as
        # the unculled set of a window started at that size draws them.
        common = ("--draw", "set", "--panel", "off", "--pose", "turned")
        lab = self.start_lab(*common)
        for width, height in ((960, 240), (300, 500)):
            with self.subTest(size=(width, height)):
                dd.resize(lab, width, height)
                self.assertEqual(dd.window_size(lab), (width, height))
                lab.draw(2)
                shot = lab.screenshot()
                shown = [shot[y * 3 * width:(y + 1) * 3 * width] for y in range(height)]
                oracle = self.capture(*common, "--cull", "off", "-geometry",
                                      f"{width}x{height}", size=(width, height))
                self.assert_same_picture(shown, oracle)
        self.assertEqual(lab.quit(), 0)

    def test_i_takes_the_panel_away_and_brings_it_back(self):
        lab = self.start_lab()
        panel = self.capture()
        bare = self.capture("--panel", "off")
        shown = rows_of(lab.screenshot())
        self.assertGreater(len(cyan_at(shown, SETTINGS_LINES)), 300)
        self.assertEqual(cyan_at(shown, SETTINGS_LINES), cyan_at(panel, SETTINGS_LINES))
        shown = self.press(lab, "i")
        # Off: the demo's frame-rate text at most, above row dd.TEXT_ROWS.
        self.assertEqual(cyan_at(shown, (0, dd.TEXT_ROWS, lt.WIDTH, BELOW_PANEL)), set())
        self.assert_same_picture(shown, bare)
        shown = self.press(lab, "i")
        self.assertEqual(cyan_at(shown, SETTINGS_LINES), cyan_at(panel, SETTINGS_LINES))
        self.assert_same_picture(shown, panel, first_row=BELOW_PANEL)
        self.assertEqual(lab.quit(), 0)


class CameraKeysTest(LabKeysCase):
    def test_held_up_and_down_walk_as_far_as_the_walk_option(self):
        for key, walk in (("Up", 20), ("Down", -20)):
            with self.subTest(key=key):
                lab = self.start_lab("--panel", "off")
                start = rows_of(lab.screenshot())
                lab.hold(key, abs(walk))
                shown = rows_of(lab.screenshot())
                self.assert_same_picture(shown, self.capture("--panel", "off", "--walk", str(walk)))
                self.assert_other_picture(shown, start)
                # Released: more frames, the same picture.
                lab.draw(3)
                self.assert_same_picture(rows_of(lab.screenshot()), shown)
                self.assertEqual(lab.quit(), 0)

    def test_right_and_f1_reach_the_poses_and_left_and_f2_undo_them(self):
        lab = self.start_lab("--panel", "off")
        turned = self.capture("--panel", "off", "--pose", "turned")
        tilted = self.capture("--panel", "off", "--pose", "tilted")
        walked = self.capture("--panel", "off", "--walk", "15")
        self.assert_other_picture(turned, tilted)
        self.assert_other_picture(turned, walked)
        # The poses' own holds: 15 frames of Up, 70 of Right, 25 of F1.
        lab.hold("Up", 15)
        lab.hold("Right", 70)
        self.assert_same_picture(rows_of(lab.screenshot()), turned, what="turned")
        lab.hold("F1", 25)
        self.assert_same_picture(rows_of(lab.screenshot()), tilted, what="tilted")
        # Back by as many frames the other way. The float steps do not undo
        # each other to the last bit, so a few edge pixels may change.
        lab.hold("F2", 25)
        self.assert_same_picture(rows_of(lab.screenshot()), turned, at_most=20, what="F2")
        lab.hold("Left", 70)
        self.assert_same_picture(rows_of(lab.screenshot()), walked, at_most=20, what="Left")
        self.assertEqual(lab.quit(), 0)

    def test_f5_prints_each_modes_line_and_draws_that_mode(self):
        # Tilted, where the screen-facing and the upright modes part.
        common = ("--pose", "tilted", "--panel", "off")
        lab = self.start_lab(*common)
        self.assertEqual(lab.read_lines(1), [dd.MODE_LINES[0]])
        shown = rows_of(lab.screenshot())
        pictures = [shown]
        for n in range(1, len(dd.MODE_LINES) + 1):
            mode = n % len(dd.MODE_LINES)
            with self.subTest(press=n, mode=mode):
                shown = self.press(lab, "F5")
                self.assertEqual(lab.read_lines(1), [dd.MODE_LINES[mode]])
                self.assert_same_picture(shown, self.capture(*common, "--mode", str(mode)))
                pictures.append(shown)
        # Not one picture in every mode: the true and the fixed modes differ
        # from the first.
        for mode in (4, 5, 6):
            self.assert_other_picture(pictures[mode], pictures[0], what=f"mode {mode}")
        self.assertEqual(lab.quit(), 0)

    def test_f5_restarts_the_panels_frame_time_as_every_setting_key_does(self):
        # The panel's figure is the mean over at least a second of frames
        # drawn back to back, from the start of the first frame with the
        # settings in force: that frame always reads "frame: measuring", the
        # next may already show a figure when the first took a second.
        lab = self.start_lab()
        measuring = cyan_at(self.capture(frames=1), FRAME_WORDS)
        self.assertGreater(len(measuring), 100)
        for key in ("F5", "d"):
            with self.subTest(key=key):
                # Frames until a figure stands where "frame: measuring" was.
                end = time.monotonic() + 1.5
                while time.monotonic() < end:
                    lab.draw(5)
                lab.draw(2)
                self.assertNotEqual(cyan_at(rows_of(lab.screenshot()), FRAME_WORDS), measuring)
                self.assertEqual(cyan_at(self.press(lab, key, frames=1), FRAME_WORDS), measuring)
        self.assertEqual(lab.quit(), 0)

    def test_a_grant_draws_that_many_frames_and_esc_exits_0(self):
        lab = self.start_lab("--panel", "off")
        counts = [lab.draw(0), lab.draw(5), lab.draw(1), lab.draw(40)]
        self.assertEqual([b - a for a, b in zip(counts, counts[1:])], [5, 1, 40])
        self.assertEqual(lab.quit(), 0)
        lab.close()
        self.assertEqual(dd.frames_drawn(lab.stderr_lines, dd.LAB_PROGRAM + ": "), counts[-1])
        self.assertEqual(dd.reported_lines(lab.stderr_lines, dd.LAB_PROGRAM + ": "), [])

    def test_the_frames_option_ends_a_gated_run_at_its_frame(self):
        prefix = os.path.join(tempfile.mkdtemp(dir=self.work), "gated-")
        lab = dd.Demo(os.environ["FROSTLINGS_LAB_BINARY"], os.environ["FROSTLINGS_DATA"],
                      self.key_display, ("--panel", "off", "--frames", "6", "--capture", prefix),
                      program=dd.LAB_PROGRAM, title=dd.LAB_TITLE)
        self.labs.append(lab)
        lab.wait_for_window()
        # More frames than it will draw: the sixth, the display callback's
        # first included, is captured and ends the run.
        lab.proc.stdin.write("20\n")
        lab.proc.stdin.flush()
        self.assertEqual(lab.proc.wait(60), 0)
        lab.close()
        self.assertEqual(dd.frames_drawn(lab.stderr_lines, dd.LAB_PROGRAM + ": "), 6)
        self.assertTrue(lab.grant_reports.empty())
        _, _, shown = lt.read_capture(prefix + "0.tga")
        self.assert_same_picture(shown, self.capture("--panel", "off", frames=6))


if __name__ == "__main__":
    unittest.main()
