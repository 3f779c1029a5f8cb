"""End-to-end: occlusion culling in the real frostlings-lab, held against the
picture that no culling at all draws (--cull off), paced by granted frames.

Gated labs run side by side, each on a private Xvfb of its own (keys go to
the one window there): one with the settings under test, and one or two
oracles. All get the same keys and the same grants, and write a capture of
every frame
(--captures each), so that each frame after a key, the first one included,
is compared with the oracle's frame drawn after the same key. A tree that
occlusion left out while it can be seen shows as pixels the oracle has.
Pictures are drawn with the panel off and compared below the frame-rate
text's rows (demo_driver.TEXT_ROWS)."""

import os
import struct
import unittest

import demo_driver as dd
import lab_test as lt

MODES = len(dd.MODE_LINES)
# The lab's poses in the order v steps through them: the gallery's three,
# then the lab's own from high above.
POSES = ("start", "turned", "tilted", "above")
# Walked back 30 units from the start: inside the 80 x 80 and 320 x 320
# forests, with trees on every side.
WALKED_BACK = "-300"
# Frames drawn after each key: the first is drawn with what the last frame
# left (the occlusion results of the frame before the key), the second with
# its own.
FRAMES_PER_STEP = 2
# The GPU set drawn unculled in the lab's compatibility context draws
# GL_QUADS, culled it draws triangles split along the other diagonal: edge
# pixels may differ (see lab_gpu_test.py). Against frustum culling alone,
# the same triangles, they may not.
GPU_EDGE_PIXELS = lt.WIDTH * lt.HEIGHT * 0.005
# The panel's frame line after its first words (lab_keys_test.SHARE_WORDS):
# the share of the trees occlusion left out.
SHARE_WORDS = (10 + 8 * len("frame: measuring  "), dd.PANEL_FRAME_ROWS.start, lt.WIDTH,
               dd.PANEL_FRAME_ROWS.stop)


def read_pixels(path):
    """A capture's pixels as stored: 4 bytes a pixel (B, G, R, A), rows
    bottom up (lab_test.read_capture reads the header the same way)."""
    with open(path, "rb") as f:
        data = f.read()
    assert struct.unpack("<HH", data[12:16]) == (lt.WIDTH, lt.HEIGHT)
    assert data[16] == 32 and not data[17] & 0x20, (data[16], data[17])
    start = 18 + data[0]
    return data[start:start + lt.WIDTH * lt.HEIGHT * 4]


def differing(a, b, tolerance=0):
    """Pixels of two captures (read_pixels) whose colour differs by more
    than tolerance in a channel, below the frame-rate text's rows; the alpha
    the GL keeps is no colour. Equal blocks of rows are passed over whole."""
    end = (lt.HEIGHT - dd.TEXT_ROWS) * lt.WIDTH * 4
    if a[:end] == b[:end]:
        return 0
    n = 0
    row = lt.WIDTH * 4
    for y in range(0, end, row):
        ra, rb = a[y:y + row], b[y:y + row]
        if ra == rb:
            continue
        for i in range(0, row, 4):
            if ra[i:i + 3] != rb[i:i + 3] and max(abs(ra[i + k] - rb[i + k])
                                                  for k in range(3)) > tolerance:
                n += 1
    return n


def canopy_pixels(a):
    """Pixels of a capture (read_pixels) that show a tree's green."""
    return sum(1 for i in range(0, len(a), 4) if lt.is_canopy((a[i + 2], a[i + 1], a[i])))


def mode_steps():
    """(keys, held keys, frames) for every mode from the one in force: the
    first draws it, each further one presses F5."""
    return [((), (), FRAMES_PER_STEP)] + [(("F5",), (), FRAMES_PER_STEP)] * (MODES - 1)


def pose_steps(poses):
    """Every mode in each of the first `poses` poses, from the start: F5
    after the last mode brings back mode 0, v the next pose."""
    steps = []
    for p in range(poses):
        modes = mode_steps()
        if p > 0:
            modes[0] = (("F5", "v"), (), FRAMES_PER_STEP)
        steps += modes
    return steps


class OcclusionCase(lt.LabCase):
    """The labs under test on the class's Xvfb, each oracle on one of its
    own, so that every window is alone on its screen."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.oracle_servers = [dd.start_xvfb() for _ in range(2)]

    @classmethod
    def tearDownClass(cls):
        for server, _ in cls.oracle_servers:
            dd.stop_process(server)
        super().tearDownClass()

    def lab(self, args, display, prefix):
        lab = dd.Demo(os.environ["FROSTLINGS_LAB_BINARY"], os.environ["FROSTLINGS_DATA"],
                      display,
                      ("--panel", "off", *args, "--frames", "1000000", "--capture", prefix,
                       "--captures", "each"),
                      program=dd.LAB_PROGRAM, title=dd.LAB_TITLE)
        self.labs.append(lab)
        return lab

    def setUp(self):
        self.labs = []

    def tearDown(self):
        for lab in self.labs:
            lab.close()
            self.assertEqual([l for l in lab.stderr_lines if "GL error" in l], [])

    def compare_runs(self, tested, oracles, steps, what=""):
        """Runs the tested options and each oracle's side by side through
        the steps (keys pressed, keys held, frames granted): every frame of
        every step differs from each oracle's by at most the pixels its
        bounds allow. oracles: a list of (options, bounds, settled), bounds a list of
        (tolerance, pixels allowed to differ by more). Returns the first
        oracle's captures (read_pixels) of each step's last frame."""
        type(self).runs += 1
        options = [tested] + [o for o, _, _ in oracles]
        displays = [self.display] + [d for _, d in self.oracle_servers]
        prefixes = [os.path.join(self.work, f"occ{self.runs}-{k}-") for k in range(len(options))]
        labs = [self.lab(*run) for run in zip(options, displays, prefixes)]
        # Every window must exist before the first key is sent to any; the
        # frames the display callback drew until then are counted too.
        for lab in labs:
            lab.wait_for_window()
        done = [lab.draw(0) for lab in labs]
        lasts = []
        for s, (keys, held, frames) in enumerate(steps):
            for lab in labs:
                for key in keys:
                    lab.key(key)
                lab.keydown(*held)
            # Granted to all before any is waited for, so that they draw
            # side by side.
            for lab in labs:
                lab.proc.stdin.write(f"{frames}\n")
                lab.proc.stdin.flush()
            after = [lab.grant_reports.get(timeout=60 + frames) for lab in labs]
            for lab in labs:
                lab.keyup(*held)
            self.assertEqual([a - d for a, d in zip(after, done)], [frames] * len(labs))
            for f in range(frames):
                names = [f"{prefix}{d + f}.tga" for prefix, d in zip(prefixes, done)]
                shown, *expected = (read_pixels(name) for name in names)
                # Once a step's first frame has asked what came into view, a
                # frame with no key held draws what the last one saw, in the
                # order without occlusion: the settled bounds.
                settled_frame = f > 0 and not held
                for (oracle, first, settled), picture in zip(oracles, expected):
                    for tolerance, allowed in (settled if settled_frame else first):
                        with self.subTest(what=what, step=s, keys=keys, held=held, frame=f,
                                          oracle=oracle, tolerance=tolerance):
                            self.assertLessEqual(differing(shown, picture, tolerance), allowed)
                if f == frames - 1:
                    lasts.append(expected[0])
                for name in names:
                    os.remove(name)
            done = after
        for lab in labs:
            self.assertEqual(lab.quit(), 0)
            lab.close()
            self.assertEqual(dd.reported_lines(lab.stderr_lines, dd.LAB_PROGRAM + ": "), [])
        return lasts

    def assert_every_pose_and_mode(self, draw, cutout, oracles):
        """Every pose v reaches, then the start walked back, at 6,400 and
        102,400 trees, every mode: the occluded set's frames against each
        oracle, a list of (options added, bounds, settled bounds) as
        compare_runs takes."""
        for grid in ("80", "320"):
            for walk, poses in (("0", len(POSES)), (WALKED_BACK, 1)):
                common = ("--draw", draw, "--cutout", cutout, "--grid", grid, "--walk", walk)
                what = f"grid {grid}, walk {walk}, {cutout}"
                lasts = self.compare_runs(common,
                                          [((*common, *o), n, t) for o, n, t in oracles],
                                          pose_steps(poses), what)
                # Trees to compare in every pose, and a new picture at every
                # pose: v reached each one.
                for p in range(poses):
                    picture = lasts[p * MODES]
                    self.assertGreater(canopy_pixels(picture), 3000, (what, POSES[p]))
                    if p > 0:
                        self.assertGreater(differing(picture, lasts[(p - 1) * MODES]), 20000,
                                           (what, POSES[p]))

    def assert_moving(self, draw, cutout, oracles):
        """The camera walks through the forest of 6,400 trees, past the
        front row (the eye starts 10 units before it: 100 steps), so that
        what those trees hid comes into view, turns, looks up, walks back
        and turns while walking, keys held over many granted frames: every
        frame against each oracle."""
        steps = [((), ("Up",), 105), ((), ("Left",), 25), ((), ("F1",), 10),
                 ((), ("Down",), 70), ((), ("Up", "Right"), 30)]
        common = ("--draw", draw, "--cutout", cutout, "--grid", "80")
        self.compare_runs(common, [((*common, *o), n, n) for o, n in oracles], steps,
                          f"{draw}, {cutout}")


# Alpha to coverage writes each sample whole or not at all, and a tree the
# depth buffer hides adds nothing to the picture: occlusion must leave the
# picture as no culling draws it. A cell that comes into view is drawn after
# those seen in the last frame, and that order alone moved one pixel by one
# unit in two frames of the walk (drawing the hidden cells too, in the same
# order, moved the same pixel by as much: no tree was left out), so a few
# pixels may differ by the least amounts; none by more, where a left-out
# tree's sample, a quarter of its pixel, shows against what is behind it.
COVERAGE = [(0, 4), (2, 0)]
# The alpha test (the default cut-out) blends its edge texels over what
# was drawn before them: in the occluded draw's order (cells hidden in the
# last frame after the others, and the GPU set's cells in view in the last
# frame first) a few edge pixels blend over another tree than in the
# unculled order. Measured: the set up to 3 pixels in the first frame after
# a key and none after it, the GPU set up to 20 against frustum culling
# alone (drawing the hidden cells too left those pixels as they were: the
# order, not a left-out tree).
EDGE_TEST = [(0, 40)]
# The GPU set drawn unculled: GL_QUADS, whose edges may differ by that.
UNCULLED_GPU_COVERAGE = [(0, GPU_EDGE_PIXELS)]
# From a step's second frame on, with no key held, no cell comes into view:
# with alpha to coverage, whose picture no order of the cells changes, not a
# pixel may differ. (The alpha test's blended edges still depend on the
# order: the GPU set with occlusion draws its cells in view in another order
# than frustum culling alone, and there a settled frame of the turned pose
# differs from frustum culling alone by 11 edge pixels, each of them equal
# to the unculled set's, which draws GL_QUADS, whose own edges differ.)
EXACT = [(0, 0)]


class SetOcclusionTest(OcclusionCase):
    def test_occlusion_draws_the_unculled_picture_in_every_pose_and_mode(self):
        self.assert_every_pose_and_mode("set", "coverage",
                                        [(("--cull", "off"), COVERAGE, EXACT)])
        self.assert_every_pose_and_mode("set", "test", [(("--cull", "off"), EDGE_TEST, EDGE_TEST)])


class GpuOcclusionTest(OcclusionCase):
    def test_occlusion_draws_the_unculled_picture_in_every_pose_and_mode(self):
        # Against frustum culling alone the same triangles are drawn; against
        # no culling the quads' edges may differ too. No culling, the
        # costliest oracle, is drawn beside one cut-out: the other differs
        # from it by what the first shows, and the same triangles.
        self.assert_every_pose_and_mode("gpu", "coverage",
                                        [(("--occlusion", "off"), COVERAGE, EXACT),
                                         (("--cull", "off"), UNCULLED_GPU_COVERAGE,
                                          UNCULLED_GPU_COVERAGE)])
        self.assert_every_pose_and_mode("gpu", "test",
                                        [(("--occlusion", "off"), EDGE_TEST, EDGE_TEST)])


class MovingOcclusionTest(OcclusionCase):
    def test_every_frame_of_a_walk_through_the_forest_draws_the_unculled_picture(self):
        for draw in ("set", "gpu"):
            oracle = ("--cull", "off") if draw == "set" else ("--occlusion", "off")
            self.assert_moving(draw, "coverage", [(oracle, COVERAGE)])
            self.assert_moving(draw, "test", [(oracle, EDGE_TEST)])

    def test_trees_hidden_from_the_start_show_in_the_first_frame_from_above(self):
        # From the start most of the 102,400 trees stand behind nearer ones,
        # and the panel's share says occlusion left some out; from above the
        # set's reads 0.0 %, as for the one tree of a 1 x 1 grid, which
        # nothing can hide. (The GPU set tests whole cells against the view
        # volume's planes, so some of the cells it counts in view lie beside
        # the window, where their queries find no sample: it counts them as
        # hidden.) v steps from the start to above (through turned and
        # tilted, in one grant): the first frame drawn there shows every
        # tree that was hidden a frame before.
        for draw in ("set", "gpu"):
            share = {}
            for name, args in (("start", ("--grid", "320")),
                               ("above", ("--grid", "320", "--pose", "above")),
                               ("one tree", ("--grid", "1"))):
                rows = self.capture("--draw", draw, "--cutout", "coverage", *args, frames=2)
                share[name] = set(lt.pixels_where(rows, dd.is_cyan, SHARE_WORDS))
            self.assertGreater(len(share["one tree"]), 100)
            if draw == "set":
                self.assertTrue(share["above"] == share["one tree"], "from above a tree was "
                                "left out")
            self.assertTrue(share["start"] != share["one tree"], f"{draw}: from the start none "
                            "was left out")

            common = ("--draw", draw, "--cutout", "coverage", "--grid", "320")
            oracle = ("--cull", "off") if draw == "set" else ("--occlusion", "off")
            lasts = self.compare_runs(common, [((*common, *oracle), COVERAGE, EXACT)],
                                      [((), (), 2), (("v", "v", "v"), (), 1)], draw)
            self.assertGreater(differing(lasts[0], lasts[1]), 50000)


if __name__ == "__main__":
    unittest.main()
