"""End-to-end: occlusion culling in the real frostlings-lab, held against the
picture that no culling at all draws (--cull off), paced by granted frames.

Two gated labs run side by side, each on a private Xvfb of its own (keys go
to the one window there): one with the settings under test, one the oracle. Both
get the same keys and the same grants, and write a capture of every frame
(--captures each), so that each frame after a key, the first one included,
is compared with the oracle's frame drawn after the same key. A tree that
occlusion left out while it can be seen shows as pixels the oracle has.
Pictures are drawn with the panel off and compared below the frame-rate
text's rows (demo_driver.TEXT_ROWS)."""

import os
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
# pixels may differ (see lab_gpu_test.py).
GPU_EDGE_PIXELS = lt.WIDTH * lt.HEIGHT * 0.005


def differing(a, b):
    """Pixels of two pictures (rows top to bottom) that differ at all, below
    the frame-rate text. Rows that are equal are passed over whole."""
    n = 0
    for y in range(dd.TEXT_ROWS, min(len(a), len(b))):
        ra, rb = a[y], b[y]
        if ra != rb:
            n += sum(1 for i in range(0, len(ra), 3) if ra[i:i + 3] != rb[i:i + 3])
    return n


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
    """The labs under test on the class's Xvfb, the oracles on a second one."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.oracle_xvfb, cls.oracle_display = dd.start_xvfb()

    @classmethod
    def tearDownClass(cls):
        dd.stop_process(cls.oracle_xvfb)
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

    def compare_runs(self, tested, oracle, steps, check, what=""):
        """Runs the two option lists side by side through the steps
        (keys pressed, keys held, frames granted) and calls check(step,
        frame, picture, oracle picture) for every frame of every step.
        Returns the oracle's pictures of each step's last frame."""
        type(self).runs += 1
        prefixes = [os.path.join(self.work, f"occ{self.runs}-{k}-") for k in range(2)]
        labs = [self.lab(tested, self.display, prefixes[0]),
                self.lab(oracle, self.oracle_display, prefixes[1])]
        # Both windows must exist before the first key is sent to either;
        # the frames the display callback drew until then are counted too.
        for lab in labs:
            lab.wait_for_window()
        done = [lab.draw(0) for lab in labs]
        lasts = []
        for s, (keys, held, frames) in enumerate(steps):
            for lab in labs:
                for key in keys:
                    lab.key(key)
                lab.keydown(*held)
            # Granted to both before either is waited for, so that they draw
            # side by side.
            for lab in labs:
                lab.proc.stdin.write(f"{frames}\n")
                lab.proc.stdin.flush()
            after = [lab.grant_reports.get(timeout=60 + frames) for lab in labs]
            for lab in labs:
                lab.keyup(*held)
            for f in range(frames):
                names = [f"{prefix}{d + f}.tga" for prefix, d in zip(prefixes, done)]
                shown, expected = (lt.read_capture(name)[2] for name in names)
                with self.subTest(what=what, step=s, keys=keys, held=held, frame=f):
                    check(shown, expected)
                if f == frames - 1:
                    lasts.append(expected)
                for name in names:
                    os.remove(name)
            self.assertEqual([a - d for a, d in zip(after, done)], [frames, frames])
            done = after
        for lab in labs:
            self.assertEqual(lab.quit(), 0)
            lab.close()
            self.assertEqual(dd.reported_lines(lab.stderr_lines, dd.LAB_PROGRAM + ": "), [])
        return lasts

    def assert_every_pose_and_mode(self, draw, checks):
        """Every pose v reaches, then the start walked back, at 6,400 and
        102,400 trees, every mode: the occluded set's frames against each
        oracle of checks, a list of (oracle options, pixels allowed)."""
        for grid in ("80", "320"):
            for walk, poses in (("0", len(POSES)), (WALKED_BACK, 1)):
                for oracle, allowed in checks:
                    def check(shown, expected):
                        self.assertLessEqual(differing(shown, expected), allowed)
                    common = ("--draw", draw, "--grid", grid, "--walk", walk)
                    what = f"grid {grid}, walk {walk}, against {' '.join(oracle)}"
                    lasts = self.compare_runs(common, (*common, *oracle), pose_steps(poses),
                                              check, what)
                    # Trees to compare in every pose, and a new picture at
                    # every pose: v reached each one.
                    for p in range(poses):
                        picture = lasts[p * MODES]
                        self.assertGreater(len(lt.pixels_where(picture, lt.is_canopy)), 3000,
                                           (what, POSES[p]))
                        if p > 0:
                            self.assertGreater(differing(picture, lasts[(p - 1) * MODES]),
                                               20000, (what, POSES[p]))


class SetOcclusionTest(OcclusionCase):
    def test_occlusion_draws_the_unculled_picture_in_every_pose_and_mode(self):
        self.assert_every_pose_and_mode("set", [(("--cull", "off"), 0)])


class GpuOcclusionTest(OcclusionCase):
    def test_occlusion_draws_the_unculled_picture_in_every_pose_and_mode(self):
        # Against frustum culling alone the same triangles are drawn, so no
        # pixel may differ; against no culling the quads' edges may.
        self.assert_every_pose_and_mode("gpu", [(("--occlusion", "off"), 0),
                                                (("--cull", "off"), GPU_EDGE_PIXELS)])


if __name__ == "__main__":
    unittest.main()
