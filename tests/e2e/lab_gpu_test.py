"""End-to-end: the lab's --draw gpu (billboard_gpu in the lab's
compatibility context) against --draw set, paced by frames and looked at
through the lab's own captures, as lab_test.py does. The set's corners are
the core's; the GPU set's shader must give the same quads, so the two
pictures may differ only at edge pixels.

One class, one private Xvfb (see demo_driver.start_xvfb)."""

import unittest

import demo_driver as dd
import lab_test as lt

# What two drawings of the same quads may differ by: edge pixels, where the
# GPU set's one clip matrix and the fixed function's two rounds of the same
# product fall on either side of a pixel centre.
AT_MOST = lt.WIDTH * lt.HEIGHT * 0.005
# Blended pictures of the same quads in the same order: 0 to 2 pixels apart
# here (of 230,400), where the unsorted order parts them by 1,139 to 1,459.
BLENDED_AT_MOST = 100


class GpuDrawTest(lt.LabCase):
    def test_gpu_and_set_agree_in_every_mode_turned_and_tilted(self):
        for pose in ("turned", "tilted"):
            for mode in range(len(dd.MODE_LINES)):
                with self.subTest(pose=pose, mode=mode):
                    common = ("--mode", str(mode), "--pose", pose, "--panel", "off")
                    sets = self.capture(*common, "--draw", "set")
                    gpu = self.capture(*common, "--draw", "gpu")
                    self.assertLessEqual(lt.differing(sets, gpu), AT_MOST)
                    # Not two empty pictures: there are trees to agree on.
                    self.assertGreater(len(lt.pixels_where(gpu, lt.is_canopy)), 5000)

    def test_the_lab_settings_reach_the_gpu_set_as_they_reach_the_set(self):
        # A centred pivot, a coverage chain through alpha to coverage, a
        # large grid: each must show the same on both ways.
        for settings in (("--pivot", "centre", "--mode", "4"),
                         ("--cutout", "coverage", "--mips", "coverage", "--mode", "5"),
                         ("--grid", "80", "--mode", "1")):
            with self.subTest(settings=settings):
                common = ("--pose", "turned", "--panel", "off", *settings)
                sets = self.capture(*common, "--draw", "set")
                gpu = self.capture(*common, "--draw", "gpu")
                self.assertLessEqual(lt.differing(sets, gpu), AT_MOST)

    def test_culling_leaves_the_picture_as_the_unculled_gpu_set_draws_it(self):
        # --cull reaches the GPU set: it draws only the cells that can be
        # seen, which must change nothing but edge pixels (the unculled set
        # draws GL_QUADS, the culled one triangles, split along the other
        # diagonal): tilted, in a wide window (the cells follow the reshape),
        # blended, and with trees to the window's edges.
        wide = (960, 240)
        cases = [(("--mode", "0", "--pose", "tilted"), (lt.WIDTH, lt.HEIGHT)),
                 (("--mode", "5", "--pose", "turned"), wide),
                  (("--mode", "4", "--cutout", "blend", "--mips", "box", "--pose", "turned"),
                   (lt.WIDTH, lt.HEIGHT))]
        for args, size in cases:
            with self.subTest(args=args, size=size):
                common = ("--draw", "gpu", "--panel", "off", *args, "-geometry",
                          f"{size[0]}x{size[1]}")
                unculled = self.capture(*common, "--cull", "off", size=size)
                culled = self.capture(*common, size=size)
                self.assertLessEqual(lt.differing(culled, unculled), size[0] * size[1] * 0.005)
                for box in ((0, 0, 40, size[1]), (size[0] - 40, 0, size[0], size[1])):
                    self.assertGreater(len(lt.pixels_where(culled, lt.is_canopy, box)), 50, box)

    def test_blended_gpu_sets_paint_in_the_sets_order_in_every_mode(self):
        # Blending needs the painter's order: drawn in another, a far tree's
        # half-transparent edge over a near one shows, and the pictures part.
        # Both sort back to front by each technique's measure, so they agree
        # to a few pixels, and nothing falls back. Every mode turned, and
        # tilted the two whose measure, the distance along the quads' shared
        # upright normal, parts there from the view depth.
        cases = [("turned", mode) for mode in range(len(dd.MODE_LINES))]
        cases += [("tilted", 1), ("tilted", 3)]
        for pose, mode in cases:
            with self.subTest(pose=pose, mode=mode):
                common = ("--mode", str(mode), "--pose", pose, "--panel", "off",
                          "--cutout", "blend", "--mips", "box")
                sets = self.capture(*common, "--draw", "set")
                gpu = self.capture(*common, "--draw", "gpu")
                self.assertLessEqual(lt.differing(sets, gpu), BLENDED_AT_MOST)
        status, _, err = self.run_lab("--mode", "5", "--cutout", "blend", "--draw", "gpu",
                                      "--frames", str(lt.FRAMES))
        self.assertEqual((status, err), (0, []))


if __name__ == "__main__":
    unittest.main()
