"""End-to-end: what the real frostlings-lab draws and prints, held against
what it must be, worked out here without the lab's code: tree pictures of
known alpha, the painter's order from the positions and the eye, and a
memory limit that the lab meets while it makes a set.

Each class shares one private Xvfb (see demo_driver.start_xvfb)."""

import contextlib
import math
import os
import resource
import shutil
import struct
import unittest

import demo_driver as dd
import lab_keys_test as lk
import lab_test as lt

# Opaque green texels: drawn in the trees' current colour (1, 0.5, 0.5), a
# tree pixel is (0, 128, 0) where nothing shows through.
TEXEL = (0, 255, 0)
SIDE = 256
# The camera starts at (0, 1.75, 5) looking along -z; the view is 640 x 360
# with a vertical field of view of 45 degrees.
EYE = (0.0, 1.75, 5.0)
FOCAL_PX = (lt.HEIGHT / 2) / math.tan(math.radians(22.5))
NEAR_PLANE = 1.0


def write_tga(path, side, texel):
    """An uncompressed 32-bit TGA of side x side texels, stored bottom up:
    texel(x, y) -> (r, g, b, a), y from the bottom."""
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, side, side, 32, 8)
    body = bytearray()
    for y in range(side):
        for x in range(side):
            r, g, b, a = texel(x, y)
            body += bytes((b, g, r, a))
    with open(path, "wb") as f:
        f.write(header + bytes(body))


def write_tree_picture(directory, alpha):
    """tree.tga in directory: SIDE x SIDE texels of TEXEL, alpha(x, y) each
    (y from the bottom), an uncompressed 32-bit TGA stored bottom up."""
    os.makedirs(directory, exist_ok=True)
    write_tga(os.path.join(directory, "tree.tga"), SIDE, lambda x, y: (*TEXEL, alpha(x, y)))


@contextlib.contextmanager
def data_dir(directory):
    """The lab runs with directory as its working directory (its tree.tga)."""
    saved = os.environ["FROSTLINGS_DATA"]
    os.environ["FROSTLINGS_DATA"] = directory
    try:
        yield
    finally:
        os.environ["FROSTLINGS_DATA"] = saved


def changed_pixels(rows, background, first_row=dd.TEXT_ROWS):
    return lt.differing(rows, background, first_row=first_row)


class PictureCase(lt.LabCase):
    """Tree pictures of known alpha, each in its own working directory."""

    PICTURES = {
        "opaque": lambda x, y: 255,
        "clear": lambda x, y: 0,
        # Every texel at 128 of 255: half transparent, above one half.
        "half": lambda x, y: 128,
        # Two opaque columns, two clear ones: half the texels covered. Its
        # box levels fall on alpha 128 from 64 x 64 on.
        "stripes": lambda x, y: 255 if x % 4 < 2 else 0,
    }

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.dirs = {}
        for name, alpha in cls.PICTURES.items():
            cls.dirs[name] = os.path.join(cls.work, name)
            write_tree_picture(cls.dirs[name], alpha)

    def run_with(self, picture, *args):
        """(stdout lines, capture rows) of a run with that tree picture."""
        type(self).runs += 1
        prefix = os.path.join(self.work, f"run{self.runs}-")
        with data_dir(self.dirs[picture]):
            status, out, err = self.run_lab(*args, "--frames", str(lt.FRAMES), "--capture",
                                            prefix)
        self.assertEqual((status, err), (0, []), (picture, args))
        return out, lt.read_capture(prefix + "0.tga")[2]


class MipFiguresTest(PictureCase):
    @staticmethod
    def printed_shares(out, mips):
        """Level -> the covered share the lab printed for it."""
        shares = {}
        for line in out:
            words = line.split()
            if words[:2] == ["mips", mips]:
                shares[int(words[3])] = float(words[6])
        return shares

    def test_each_chain_draws_the_share_it_prints(self):
        # One tree, 50 and 200 units away (about 46 and 12 pixels tall): the
        # GL draws it from levels 2 and 3, and from 4 and 5. The opaque
        # picture gives the quad's pixels; a level of share s must change s
        # of them, whatever alpha it leaves (blending mixes a half-transparent
        # texel into the ground, which still changes the pixel).
        # (picture, mips, the share every level from 2 on must print)
        cases = [
            ("opaque", "box", 1.0), ("opaque", "coverage", 1.0),
            ("half", "box", 1.0), ("half", "coverage", 1.0),
            ("stripes", "box", 1.0), ("stripes", "coverage", 0.5),
        ]
        for walk in ("-500", "-2000"):
            common = ("--grid", "1", "--walk", walk, "--panel", "off")
            _, background = self.run_with("clear", *common)
            _, opaque = self.run_with("opaque", *common)
            quad = changed_pixels(opaque, background)
            self.assertGreater(quad, 100, walk)
            for picture, mips, share in cases:
                with self.subTest(walk=walk, picture=picture, mips=mips):
                    out, rows = self.run_with(picture, *common, "--mips", mips)
                    shares = self.printed_shares(out, mips)
                    self.assertEqual(sorted(shares), list(range(6)), out)
                    for level in range(2, 6):
                        self.assertAlmostEqual(shares[level], share, delta=0.002, msg=level)
                    drawn = changed_pixels(rows, background)
                    self.assertAlmostEqual(drawn / quad, share, delta=0.05, msg=(drawn, quad))

    def test_a_picture_with_no_covered_texel_says_so(self):
        for mips in ("box", "coverage"):
            with self.subTest(mips=mips):
                out, _ = self.run_with("clear", "--mips", mips, "--grid", "1")
                lines = [l for l in out if l.startswith(f"mips {mips} level ")]
                self.assertEqual(len(lines), 6, out)
                for line in lines:
                    self.assertNotIn("nan", line)
                    self.assertTrue(line.endswith(" covered 0.0000 (level 0 has no covered texel)"),
                                    line)


class PaintersOrderTest(PictureCase):
    """Sorted blending of the half-transparent picture: each tree lets half
    of what lies behind it through, so a pixel covered by k trees, drawn
    farthest first, is the background blended k times with the tree's
    colour. A tree drawn before one behind it hides that one (its depth is
    written), and the pixel shows fewer layers."""

    @staticmethod
    def layers(walk):
        """Per pixel (x, y from the top): the trees of the demo's 20 x 20
        grid that cover it, or None within a pixel of any quad's edge. Mode
        6 leaves every quad in the world's x-y plane, 6 x 6 units standing
        on its position; seen along -z from the eye, each is a rectangle."""
        ex, ey, ez = EYE[0], EYE[1], EYE[2] - 0.1 * walk
        count = [[0] * lt.WIDTH for _ in range(lt.HEIGHT)]
        unsure = [[False] * lt.WIDTH for _ in range(lt.HEIGHT)]
        for i in range(20):
            for j in range(20):
                x, z = 10 * (i - 10) + 5, 10 * (j - 10) + 5
                depth = ez - z
                if depth < NEAR_PLANE + 0.5:
                    continue
                left = lt.WIDTH / 2 + (x - 3 - ex) / depth * FOCAL_PX
                right = lt.WIDTH / 2 + (x + 3 - ex) / depth * FOCAL_PX
                top = lt.HEIGHT / 2 - (6 - ey) / depth * FOCAL_PX
                bottom = lt.HEIGHT / 2 + ey / depth * FOCAL_PX
                for py in range(max(0, int(top) - 1), min(lt.HEIGHT, int(bottom) + 2)):
                    cy = py + 0.5
                    if cy < top - 1 or cy > bottom + 1:
                        continue
                    edge_y = cy < top + 1 or cy > bottom - 1
                    for px in range(max(0, int(left) - 1), min(lt.WIDTH, int(right) + 2)):
                        cx = px + 0.5
                        if cx < left - 1 or cx > right + 1:
                            continue
                        if edge_y or cx < left + 1 or cx > right - 1:
                            unsure[py][px] = True
                        else:
                            count[py][px] += 1
        return [[None if unsure[y][x] else count[y][x] for x in range(lt.WIDTH)]
                for y in range(lt.HEIGHT)]

    def test_sorted_blending_lays_every_tree_over_those_behind_it(self):
        alpha = 128 / 255
        # The texel's green times the current colour's 0.5.
        colour = (TEXEL[0] * 1.0, TEXEL[1] * 0.5, TEXEL[2] * 0.5)
        for walk in (0, -300):
            common = ("--mode", "6", "--panel", "off", "--cutout", "blend", "--walk", str(walk))
            _, background = self.run_with("clear", *common)
            layers = self.layers(walk)
            for draw in ("tree", "set"):
                with self.subTest(walk=walk, draw=draw):
                    _, rows = self.run_with("half", *common, "--draw", draw)
                    checked = wrong = deep = 0
                    for y in range(dd.TEXT_ROWS, lt.HEIGHT):
                        for x in range(lt.WIDTH):
                            k = layers[y][x]
                            back = tuple(background[y][3 * x:3 * x + 3])
                            # Snowmen may stand in front of a tree: only sky
                            # and ground lie behind every tree.
                            if k is None or not (back == (0, 0, 0) or dd.near(back, dd.GROUND)):
                                continue
                            expected = [float(c) for c in back]
                            for _ in range(k):
                                expected = [round(c * alpha + e * (1 - alpha))
                                            for c, e in zip(colour, expected)]
                            shown = rows[y][3 * x:3 * x + 3]
                            checked += 1
                            deep += k >= 2
                            if max(abs(s - e) for s, e in zip(shown, expected)) > 3:
                                wrong += 1
                    self.assertGreater(deep, 5000)
                    self.assertLessEqual(wrong, checked * 0.002, (wrong, checked))


def atlas_look(x, z):
    """(frame, mirrored) of the tree standing at (x, z): the lab's fixed
    rule, a hash of the place rounded to whole units, worked out here."""
    mask = 0xffffffff
    h = ((round(x) & mask) * 73856093 & mask) ^ ((round(z) & mask) * 19349663 & mask)
    h = ((h ^ (h >> 13)) * 0x5bd1e995) & mask
    h ^= h >> 15
    return h % 4, bool((h >> 8) & 1)


def fixture_colour(frame, right, top):
    """The fixture atlas's colour of a frame's quarter, before the trees'
    current colour (1, 0.5, 0.5) scales it."""
    return (60 + 60 * frame, 40 + 160 * right, 40 + 160 * top)


class AtlasTest(PictureCase):
    """Trees from an atlas whose 2 x 2 frames of 128 x 128 are opaque, each
    quarter of each frame its own flat colour: every pixel of a tree tells
    which frame it shows and which way round."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.atlas_dir = os.path.join(cls.work, "atlas")
        os.makedirs(cls.atlas_dir)
        shutil.copy(os.path.join(os.environ["FROSTLINGS_DATA"], "tree.tga"), cls.atlas_dir)

        def texel(x, y):
            # Frames are numbered from the top left along each row.
            frame = 2 * (1 - y // 128) + x // 128
            return (*fixture_colour(frame, x % 128 >= 64, y % 128 >= 64), 255)
        write_tga(os.path.join(cls.atlas_dir, "tree_atlas.tga"), 256, texel)
        cls.dirs["atlas"] = cls.atlas_dir
        cls.dirs["no atlas"] = os.path.join(cls.work, "no-atlas")
        os.makedirs(cls.dirs["no atlas"])
        shutil.copy(os.path.join(os.environ["FROSTLINGS_DATA"], "tree.tga"), cls.dirs["no atlas"])

    @staticmethod
    def expected_quarters(walk):
        """Per pixel (x, y from the top): (frame, right, top, mirrored): the
        quarter of the frame that the nearest tree shows there and whether
        that tree is mirrored, or None where unsure: within 1.5 px of a
        quad's edge or a quarter's, or where a snowman model may stand in
        front. Mode 6 leaves each 6 x 6 quad in the world's x-y plane,
        standing on its position: seen along -z, a rectangle."""
        ex, ey, ez = EYE[0], EYE[1], EYE[2] - 0.1 * walk
        rects = []
        for i in range(20):
            for j in range(20):
                x, z = 10 * (i - 10) + 5, 10 * (j - 10) + 5
                depth = ez - z
                if depth < NEAR_PLANE + 0.5:
                    continue
                rects.append((depth, x, z, lt.WIDTH / 2 + (x - 3 - ex) / depth * FOCAL_PX,
                              lt.WIDTH / 2 + (x + 3 - ex) / depth * FOCAL_PX,
                              lt.HEIGHT / 2 - (6 - ey) / depth * FOCAL_PX,
                              lt.HEIGHT / 2 + ey / depth * FOCAL_PX))
        rects.sort()
        # The models: no wider than 2 units, no taller than 2.1, at (x, z).
        models = []
        for mx, mz in ((-10, -10), (-10, 0), (0, -10), (0, 0)):
            depth = ez - mz
            if depth > 0.5:
                models.append((lt.WIDTH / 2 + (mx - 1 - ex) / depth * FOCAL_PX - 2,
                               lt.WIDTH / 2 + (mx + 1 - ex) / depth * FOCAL_PX + 2,
                               lt.HEIGHT / 2 - (2.1 - ey) / depth * FOCAL_PX - 2))
        out = [[None] * lt.WIDTH for _ in range(lt.HEIGHT)]
        for py in range(dd.TEXT_ROWS, lt.HEIGHT):
            cy = py + 0.5
            for px in range(lt.WIDTH):
                cx = px + 0.5
                if any(l < cx < r and cy > t for l, r, t in models):
                    continue
                for depth, x, z, left, right, top, bottom in rects:
                    if not (left - 1.5 < cx < right + 1.5 and top - 1.5 < cy < bottom + 1.5):
                        continue
                    mid_x, mid_y = (left + right) / 2, (top + bottom) / 2
                    if (min(cx - left, right - cx, cy - top, bottom - cy) < 1.5
                            or abs(cx - mid_x) < 1.5 or abs(cy - mid_y) < 1.5):
                        break
                    frame, mirrored = atlas_look(x, z)
                    out[py][px] = (frame, (cx > mid_x) != mirrored, cy < mid_y, mirrored)
                    break
        return out

    def test_each_tree_shows_its_frame_the_right_way_round(self):
        seen = set()
        for walk in (0, -150):
            common = ("--mode", "6", "--draw", "set", "--panel", "off", "--walk", str(walk))
            expected = self.expected_quarters(walk)
            for cutout in ("test", "blend"):
                with self.subTest(walk=walk, cutout=cutout):
                    _, rows = self.run_with("atlas", *common, "--atlas", "on", "--cutout", cutout)
                    checked = wrong = 0
                    for y in range(dd.TEXT_ROWS, lt.HEIGHT):
                        for x in range(lt.WIDTH):
                            quarter = expected[y][x]
                            if quarter is None:
                                continue
                            r, g, b = fixture_colour(*quarter[:3])
                            # Scaled by the current colour, as GL_MODULATE does.
                            want = (r, round(g * 0.5), round(b * 0.5))
                            shown = rows[y][3 * x:3 * x + 3]
                            checked += 1
                            seen.add(quarter)
                            if max(abs(s - w) for s, w in zip(shown, want)) > 3:
                                wrong += 1
                    self.assertGreater(checked, 20000)
                    self.assertLessEqual(wrong, checked * 0.001, (wrong, checked))
        # Checked in every frame, every quarter, and trees both ways round.
        self.assertEqual({q[0] for q in seen}, {0, 1, 2, 3})
        self.assertEqual({q[1:3] for q in seen}, {(a, b) for a in (0, 1) for b in (0, 1)})
        self.assertEqual({q[3] for q in seen}, {False, True})

    def test_without_the_atlas_picture_each_way_falls_back_in_one_line(self):
        common = ("--draw", "set", "--panel", "off", "--pose", "turned")
        missing = ('frostlings-lab: atlas on: cannot use the atlas picture "tree_atlas.tga" in '
                   f"the working directory: {os.strerror(2)}; every tree shows tree.tga")
        sets_only = "frostlings-lab: atlas on: drawn with draw set only; every tree shows tree.tga"
        # (picture folder, options, the line on stderr)
        cases = [("no atlas", common, missing),
                 ("atlas", ("--draw", "tree", *common[2:]), sets_only)]
        for folder, args, line in cases:
            with self.subTest(folder=folder, args=args):
                plain = self.run_with(folder, *args)[1]
                type(self).runs += 1
                prefix = os.path.join(self.work, f"run{self.runs}-")
                with data_dir(self.dirs[folder]):
                    status, _, err = self.run_lab(*args, "--atlas", "on", "--frames",
                                                  str(lt.FRAMES), "--capture", prefix)
                self.assertEqual((status, err), (0, [line]))
                shown = lt.read_capture(prefix + "0.tga")[2]
                self.assertEqual(changed_pixels(shown, plain), 0)
        # With the picture there the same set shows other trees.
        with_atlas = self.run_with("atlas", *common, "--atlas", "on")[1]
        self.assertGreater(changed_pixels(with_atlas, self.run_with("atlas", *common)[1]), 5000)


class OutOfMemoryTest(lk.LabKeysCase):
    def test_g_keeps_the_old_grid_when_the_new_set_cannot_be_had(self):
        # A gated lab at 80 x 80 trees, then its address space held 4 MiB
        # above what it maps: the 1.2 MiB of the positions of 320 x 320 trees
        # can be had, their set (about 11 MiB) cannot. The trees are drawn
        # one by one, which takes the GL no new memory from frame to frame
        # (a set's arrays are copied into the GL's buffers, which then grow
        # when frames queue up on a loaded machine). The headroom is Mesa's:
        # its buffer of immediate-mode vertices may take a new block in any
        # frame after g: with 768 KiB, and 1 to 24 frames drawn before the
        # limit, 9 of 24 runs failed (a GL out-of-memory error, or llvmpipe's
        # code reading a null pointer); with 4 MiB none of 24.
        common = ("--draw", "tree", "--walk", "-2000", "--grid", "80")
        lab = self.start_lab(*common)
        before = lk.rows_of(lab.screenshot())
        used = dd.proc_status_kib(lab.proc.pid, "VmSize") * 1024
        _, hard = resource.prlimit(lab.proc.pid, resource.RLIMIT_AS)
        resource.prlimit(lab.proc.pid, resource.RLIMIT_AS, (used + 4 * 1024 * 1024, hard))
        shown = self.press(lab, "g")
        self.assertIsNone(lab.proc.poll(), lab.stderr_lines)
        self.assertEqual(lab.stderr_lines,
                         ["frostlings-lab: cannot make a set of 102400 trees: out of memory"])
        # The old grid stays drawn, and the panel says 80 x 80 (its frame
        # time follows the wall clock and is not compared).
        grid_80 = self.capture(*common)
        for oracle in (before, grid_80):
            self.assert_same_picture(shown, oracle, first_row=lk.BELOW_PANEL)
            self.assertEqual(lk.cyan_at(shown, lk.GRID_LINE), lk.cyan_at(oracle, lk.GRID_LINE))
        # With memory again, g reaches 320 x 320.
        resource.prlimit(lab.proc.pid, resource.RLIMIT_AS, (hard, hard))
        shown = self.press(lab, "g")
        grid_320 = self.capture(*common[:-1], "320")
        self.assertEqual(lk.cyan_at(shown, lk.GRID_LINE), lk.cyan_at(grid_320, lk.GRID_LINE))
        self.assertNotEqual(lk.cyan_at(shown, lk.GRID_LINE), lk.cyan_at(before, lk.GRID_LINE))
        self.assertEqual(lab.quit(), 0)


if __name__ == "__main__":
    unittest.main()
