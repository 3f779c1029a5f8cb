"""End-to-end: the real frostlings-lab, paced by frames (--frames, --pose),
never by seconds. Each picture is the lab's own capture of its last frame
(--capture), read back from the TGA file it writes.

Every class shares one private Xvfb (see demo_driver.start_xvfb)."""

import errno
import math
import os
import shutil
import stat
import struct
import subprocess
import tempfile
import unittest

import demo_driver as dd

WIDTH, HEIGHT = 640, 360
# Frames before a capture: one draws the settings, two leave the same picture
# in both buffers.
FRAMES = 3
USAGE_FIRST = "usage: frostlings-lab"


def read_capture(path):
    """(width, height, rows): rows top to bottom, each a bytes of RGB."""
    with open(path, "rb") as f:
        data = f.read()
    id_length, _, image_type = data[0], data[1], data[2]
    width, height = struct.unpack("<HH", data[12:16])
    depth, descriptor = data[16], data[17]
    assert image_type == 2 and depth == 32, (image_type, depth)
    block = data[18 + id_length:18 + id_length + width * height * 4]
    rows = []
    for r in range(height):
        row = block[r * width * 4:(r + 1) * width * 4]
        rgb = bytearray(width * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = row[2::4], row[1::4], row[0::4]
        rows.append(bytes(rgb))
    if not descriptor & 0x20:
        rows.reverse()  # stored bottom row first
    return width, height, rows


def differing(a, b, first_row=dd.TEXT_ROWS, tolerance=8, skip=range(0)):
    """Pixels of two pictures (rows top to bottom) that differ, from first_row
    on and outside the rows of `skip`. By default from below the frame-rate
    text, which a picture drawn without the panel may hold; one with the
    panel passes first_row=0 and skip=dd.PANEL_FRAME_ROWS, or a first row
    below the panel."""
    n = 0
    for y, (ra, rb) in enumerate(zip(a, b)):
        if y < first_row or y in skip:
            continue
        for i in range(0, len(ra), 3):
            if (abs(ra[i] - rb[i]) > tolerance or abs(ra[i + 1] - rb[i + 1]) > tolerance
                    or abs(ra[i + 2] - rb[i + 2]) > tolerance):
                n += 1
    return n


def pixels_where(rows, test, box=None):
    """(x, y) of the pixels for which test((r, g, b)) holds, y from the top;
    the whole picture without a box."""
    x0, y0, x1, y1 = box or (0, 0, len(rows[0]) // 3, len(rows))
    out = []
    for y in range(y0, y1):
        row = rows[y]
        for x in range(x0, x1):
            if test(row[3 * x:3 * x + 3]):
                out.append((x, y))
    return out


def ground_quarters(rows):
    """{k: pixels} of the pixels right of the tree, around the horizon of
    --grid 1 --pose tilted, that are neither sky nor ground: k / 4 of the
    ground's colour (within 1 of 255 in each channel) for k = 1, 2, 3, or
    k = 0 for any other mix."""
    found = {}
    for x, y in pixels_where(rows, lambda p: max(p) > 8 and not dd.near(p, dd.GROUND, 1),
                             (300, 250, WIDTH, 330)):
        p = rows[y][3 * x:3 * x + 3]
        k = round(4 * p[2] / dd.GROUND[2])
        if not (0 < k < 4 and all(abs(c - g * k / 4) <= 1 for c, g in zip(p, dd.GROUND))):
            k = 0
        found[k] = found.get(k, 0) + 1
    return found


def is_label(p):
    return p[0] > 200 and p[1] > 200 and p[2] < 60


def is_canopy(p):
    return p[1] > p[0] + 30 and p[1] > p[2] + 30


def bands(points, row_gap=3, column_gap=6):
    """Boxes (x0, y0, x1, y1) of text: runs of rows that hold points, split
    at gaps of row_gap rows, then each run split where column_gap columns
    stay empty (glyphs of one word stand closer than that)."""
    boxes = []
    rows = sorted({y for _, y in points})
    runs = []
    for y in rows:
        if runs and y - runs[-1][1] <= row_gap:
            runs[-1][1] = y
        else:
            runs.append([y, y])
    for y0, y1 in runs:
        xs = sorted({x for x, y in points if y0 <= y <= y1})
        start = prev = xs[0]
        for x in xs[1:] + [None]:
            if x is None or x - prev > column_gap:
                box = [(px, py) for px, py in points if start <= px <= prev and y0 <= py <= y1]
                boxes.append((start, min(py for _, py in box), prev, max(py for _, py in box)))
                start = x
            prev = x if x is not None else prev
    return boxes


class LabCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.xvfb, cls.display = dd.start_xvfb()
        cls.work = tempfile.mkdtemp(prefix="frostlings-lab-")
        cls.runs = 0

    @classmethod
    def tearDownClass(cls):
        dd.stop_process(cls.xvfb)
        shutil.rmtree(cls.work, ignore_errors=True)

    def run_lab(self, *args, display=True, cwd=None):
        """Runs the lab to its end in `cwd` (FROSTLINGS_DATA by default):
        (exit status, stdout lines, stderr lines without the test build's
        frame count). Any GL error fails the test."""
        env = dict(os.environ)
        if display:
            env["DISPLAY"] = self.display
        else:
            env.pop("DISPLAY", None)
        result = subprocess.run([os.environ["FROSTLINGS_LAB_BINARY"], *args],
                                cwd=cwd or os.environ["FROSTLINGS_DATA"], env=env,
                                capture_output=True, text=True, timeout=120)
        errors = [l for l in result.stderr.splitlines() if "GL error" in l]
        self.assertEqual(errors, [], args)
        stderr = [l for l in result.stderr.splitlines() if not l.endswith(" frames drawn")]
        return result.returncode, result.stdout.splitlines(), stderr

    def capture(self, *args, frames=FRAMES, size=(WIDTH, HEIGHT)):
        """The lab's capture after `frames` frames with these options: rows,
        of a window of `size`."""
        type(self).runs += 1
        prefix = os.path.join(self.work, f"run{self.runs}-")
        status, out, err = self.run_lab(*args, "--frames", str(frames), "--capture", prefix)
        self.assertEqual(status, 0, (args, err))
        width, height, rows = read_capture(prefix + "0.tga")
        self.assertEqual((width, height), size)
        return rows


class CommandLineTest(LabCase):
    def test_a_capture_is_640_by_360_and_the_lab_exits_0(self):
        prefix = os.path.join(self.work, "plain-")
        status, out, err = self.run_lab("--frames", "2", "--capture", prefix)
        self.assertEqual(status, 0)
        self.assertEqual(err, [])
        self.assertIn(f"capture {prefix}0.tga", out)
        width, height, rows = read_capture(prefix + "0.tga")
        self.assertEqual((width, height, len(rows)), (WIDTH, HEIGHT, HEIGHT))
        # The sky is at the top, the ground at the bottom, the panel in cyan.
        self.assertEqual(rows[120][3 * 20:3 * 21], b"\0\0\0")
        self.assertTrue(dd.near(tuple(rows[HEIGHT - 2][3 * 630:3 * 631]), dd.GROUND))
        self.assertGreater(len(pixels_where(rows, dd.is_cyan, (0, 0, 400, 70))), 300)

    def test_a_capture_that_cannot_be_written_names_the_reason_and_exits_1(self):
        name_max = os.pathconf(self.work, "PC_NAME_MAX")
        os.mkdir(os.path.join(self.work, "taken-0.tga"))
        locked = os.path.join(self.work, "locked")
        os.mkdir(locked, 0o500)
        # (case, prefix, the errno the file's creation must meet)
        cases = [
            ("missing directory", os.path.join(self.work, "nowhere", "shot-"), errno.ENOENT),
            ("a directory as the name", os.path.join(self.work, "taken-"), errno.EISDIR),
            ("a name longer than NAME_MAX", os.path.join(self.work, "n" * (name_max + 1)),
             errno.ENAMETOOLONG),
            ("read-only directory", os.path.join(locked, "shot-"), errno.EACCES),
        ]
        for case, prefix, reason in cases:
            with self.subTest(case=case):
                if reason == errno.EACCES and os.geteuid() == 0:
                    # Root may write into any directory, whatever its mode.
                    self.skipTest("run as root, which the directory's permissions do not stop")
                status, out, err = self.run_lab("--frames", str(FRAMES), "--capture", prefix)
                self.assertEqual(status, 1, err)
                self.assertEqual([l for l in out if l.startswith("capture")], [])
                self.assertEqual(len(err), 1, err)
                self.assertTrue(err[0].startswith(f"frostlings-lab: capture {prefix}0.tga failed"),
                                err)
                self.assertIn(os.strerror(reason), err[0])
                self.assertIn("cannot open", err[0])
                self.assertFalse(os.path.isfile(prefix + "0.tga"))

    def test_unknown_options_and_bad_values_print_the_usage_and_exit_2(self):
        cases = [
            ["--bogus"], ["--grid", "0"], ["--grid", "321"], ["--grid", "20x"],
            ["--mode", str(len(dd.MODE_LINES))],
            ["--mode", "-1"], ["--draw", "sets"], ["--cutout"], ["--pose", "up"],
            ["--samples", "0"], ["--capture", "x"], ["--frames", "0"], ["mode"],
            ["--grid", " 20"], ["--grid", "+20"], ["--cull", "no"], ["--atlas"],
            ["--occlusion", "yes"], ["--pose", "high"], ["--captures", "each"],
        ]
        for args in cases:
            with self.subTest(args=args):
                # No display is needed to refuse an option.
                status, out, err = self.run_lab(*args, display=False)
                self.assertEqual(status, 2)
                self.assertEqual(out, [])
                self.assertEqual(len([l for l in err if l.startswith("frostlings-lab: ")]), 1, err)
                self.assertIn(USAGE_FIRST, "\n".join(err))
                self.assertIn("--cutout test|coverage|blend", "\n".join(err))

    def test_help_prints_the_usage_on_stdout_and_exits_0(self):
        status, out, err = self.run_lab("--grid", "5", "--help", display=False)
        self.assertEqual((status, err), (0, []))
        self.assertTrue(out[0].startswith(USAGE_FIRST))
        for option in ("--mode", "--draw", "--grid", "--pivot", "--cutout", "--mips", "--labels",
                       "--panel", "--pose", "--cull", "--occlusion", "--atlas", "--walk",
                       "--frames", "--capture", "--captures", "--samples"):
            self.assertTrue(any(l.strip().startswith(option) for l in out), option)
        # The modes of --mode are the demo's, those that F5 cycles through.
        self.assertIn(f"--mode 0..{len(dd.MODE_LINES) - 1} ", "\n".join(out))

    def test_every_fallback_that_applies_is_applied_and_reported_in_full(self):
        # No multisample framebuffer of 64 samples here (llvmpipe has at
        # most 4), so coverage falls back to the alpha test; the per-tree
        # calls have no centre pivot. Each says so in its own line.
        cutout = ("frostlings-lab: cutout coverage: this GL has no multisample framebuffer of "
                  "64 samples; drawn with test")
        single = ("frostlings-lab: cutout coverage: --samples 1 asks for no multisampling; "
                  "drawn with test")
        pivot = "frostlings-lab: pivot centre: drawn by sets only; the trees stand on their bottom"
        plain = {width: self.capture("--cutout", "test", "-geometry", f"{width}x{HEIGHT}",
                                     size=(width, HEIGHT)) for width in (WIDTH, 400)}
        both = ("--cutout", "coverage", "--samples", "64", "--pivot", "centre")
        # (options, stderr, window width)
        cases = [
            (("--cutout", "coverage", "--samples", "64"), [cutout], WIDTH),
            (("--cutout", "coverage", "--samples", "1"), [single], WIDTH),
            (both, [cutout, pivot], WIDTH),
            (("--pivot", "centre", "--draw", "tree"), [pivot], WIDTH),
            (both, [cutout, pivot], 400),
        ]
        for args, lines, width in cases:
            with self.subTest(args=args, width=width):
                prefix = os.path.join(self.work, "fallback-")
                status, out, err = self.run_lab(*args, "-geometry", f"{width}x{HEIGHT}",
                                                "--frames", str(FRAMES), "--capture", prefix)
                self.assertEqual((status, err), (0, lines))
                _, _, shown = read_capture(prefix + "0.tga")
                # Below the four lines of settings, each fallback's words
                # wrapped at spaces into rows of 15 px, none cut at the edge:
                # 8 px a character from x = 10, and a margin of 10 at the
                # right (a 640 window holds 77 characters a row).
                room = (width - 20) // 8
                rows = sum(len(wrap(l.split(": ", 1)[1], room)) for l in lines)
                # Drawn as the alpha test with the bottom pivot, and the
                # panel's settings say so.
                self.assertEqual(differing(shown, plain[width], first_row=64 + 15 * rows), 0)
                settings = (0, 0, width, dd.PANEL_FRAME_ROWS.start)
                self.assertEqual(pixels_where(shown, dd.is_cyan, settings),
                                 pixels_where(plain[width], dd.is_cyan, settings))
                filled = [k for k in range(8)
                          if pixels_where(shown, dd.is_cyan, (0, 64 + 15 * k, width, 78 + 15 * k))]
                self.assertEqual(filled, list(range(rows)))
                self.assertEqual(pixels_where(shown, dd.is_cyan, (width - 10, 0, width, 200)), [])
                # Every glyph is there: a window wide enough for each line on
                # one row shows as many pixels of text.
                wide = self.capture(*args, "-geometry", "800x360", size=(800, HEIGHT))
                self.assertEqual(
                    len(pixels_where(shown, dd.is_cyan, (0, 64, width, 200))),
                    len(pixels_where(wide, dd.is_cyan, (0, 64, 800, 200))))
        # Four samples are there: no fallback, and the edges are smoothed.
        status, out, err = self.run_lab("--cutout", "coverage", "--frames", "2")
        self.assertEqual((status, err), (0, []))
        self.assertGreater(
            differing(self.capture("--cutout", "coverage"), plain[WIDTH], first_row=80), 500)

    def test_only_coverage_frames_are_multisampled_and_with_the_samples_asked(self):
        # The ground's far edge against the sky, seen tilted past a single
        # tree, is a polygon edge: drawn with one sample a pixel, every pixel
        # there is ground or sky; resolved from 4 samples, the pixels the
        # edge crosses are k / 4 ground over the black sky, k = 1, 2, 3, and
        # nothing else. A picture with none of those was not multisampled.
        common = ("--grid", "1", "--pose", "tilted", "--panel", "off")
        # (options, the fractions of ground the edge's pixels may take)
        cases = [
            (("--cutout", "coverage"), {1, 2, 3}),
            (("--cutout", "coverage", "--samples", "1"), set()),
            (("--cutout", "coverage", "--samples", "64"), set()),
            (("--cutout", "test"), set()),
            (("--cutout", "blend"), set()),
        ]
        for args, quarters in cases:
            with self.subTest(args=args):
                found = ground_quarters(self.capture(*common, *args))
                self.assertEqual(set(found), quarters, found)
                # Most columns of the edge's 340 hold one such pixel or two.
                self.assertGreaterEqual(sum(found.values()), 150 if quarters else 0)
        # Every other cut-out draws the same picture, whatever --samples says:
        # a box chain gives the tree edges every alpha, where multisampling
        # would show.
        for cutout in ("test", "blend"):
            with self.subTest(cutout=cutout):
                common = ("--cutout", cutout, "--mips", "box", "--pose", "turned")
                single = self.capture(*common, "--samples", "1")
                self.assertEqual(differing(self.capture(*common), single, first_row=0,
                                           skip=dd.PANEL_FRAME_ROWS, tolerance=0), 0)

    def test_an_unusable_tree_picture_is_reported_under_the_labs_name(self):
        empty = dd.empty_data_dir()
        try:
            status, out, err = self.run_lab("--frames", "2", cwd=empty)
        finally:
            shutil.rmtree(empty, ignore_errors=True)
        self.assertEqual(status, 0)
        self.assertEqual(len(err), 1, err)
        self.assertTrue(err[0].startswith(
            'frostlings-lab: cannot use the tree picture "tree.tga" in the working directory '),
            err)
        self.assertIn(os.strerror(errno.ENOENT), err[0])

    def test_the_geometry_option_sizes_the_window_and_its_capture(self):
        for width, height in ((320, 200), (800, 450)):
            with self.subTest(size=(width, height)):
                rows = self.capture("-geometry", f"{width}x{height}+7+9", size=(width, height))
                self.assertEqual(len(rows), height)
                self.assertEqual(len(rows[0]), 3 * width)
                # Sky above the panel's first line, between the near trees;
                # ground at the bottom; the panel in cyan.
                self.assertEqual(rows[2][3 * (width // 2):3 * (width // 2 + 1)], b"\0\0\0")
                self.assertTrue(dd.near(tuple(rows[height - 2][3 * (width - 10):3 * (width - 9)]),
                                        dd.GROUND))
                self.assertGreater(len(pixels_where(rows, dd.is_cyan, (0, 0, width, 64))), 300)

    def test_the_panel_counts_one_tree_as_one_tree(self):
        # The font is 8 px a character from x = 10: the last lit column of
        # the second line lies in its last character's cell. Sets name their
        # culling, occlusion and atlas there too ("on" and "off" differ in
        # length).
        cases = [((), f"draw tree  grid {grid} x {grid} = {grid * grid} tree" + "s" * (grid > 1))
                 for grid in (1, 2, 3)]
        cases += [(("--draw", "set", "--cull", cull, "--occlusion", occlusion, "--atlas", atlas),
                   f"draw set  grid 1 x 1 = 1 tree  cull {cull}  occlusion {occlusion}  "
                   f"atlas {atlas}")
                  for cull, occlusion, atlas in (("on", "on", "off"), ("off", "off", "on"))]
        cases += [(("--draw", "gpu", "--cull", "off"),
                   "draw gpu  grid 1 x 1 = 1 tree  cull off  occlusion on"),
                  (("--draw", "gpu", "--occlusion", "off"),
                   "draw gpu  grid 1 x 1 = 1 tree  cull on  occlusion off")]
        for args, text in cases:
            with self.subTest(text=text):
                grid = text.split()[3]
                rows = self.capture("--grid", grid, *args)
                last = max(x for x, y in pixels_where(rows, dd.is_cyan, (0, 20, WIDTH, 35)))
                self.assertIn(last, range(10 + 8 * (len(text) - 1), 10 + 8 * len(text)), text)

    def test_the_pose_from_above_looks_down_from_150_units(self):
        # From the start the eye rises to 150 units and F2 is held 200
        # frames: direction (0, -2, -1). The ground's far edge, z = -100,
        # projects straight ahead (no tree stands on x = 0) on the row worked
        # out here from the eye, that direction and the 45 degree field of
        # view: above it the sky, below it the ground.
        eye = (0.0, 150.0, 5.0)
        length = math.hypot(2.0, 1.0)
        forward = (0.0, -2.0 / length, -1.0 / length)
        up = (0.0, 1.0 / length, -2.0 / length)
        d = (0.0 - eye[0], 0.0 - eye[1], -100.0 - eye[2])
        depth = sum(a * b for a, b in zip(d, forward))
        height = sum(a * b for a, b in zip(d, up))
        edge = HEIGHT / 2 - height / depth * (HEIGHT / 2) / math.tan(math.radians(22.5))
        rows = self.capture("--pose", "above", "--panel", "off")
        column = [tuple(rows[y][3 * (WIDTH // 2):3 * (WIDTH // 2 + 1)]) for y in range(HEIGHT)]
        first = min(y for y in range(HEIGHT) if dd.near(column[y], dd.GROUND))
        self.assertAlmostEqual(first, edge, delta=1.0)
        self.assertTrue(all(p == (0, 0, 0) for p in column[dd.TEXT_ROWS:first]))

    def test_labels_in_a_short_window_leave_the_panels_text_alone(self):
        # In a 640 x 200 window IVY's anchor (5 units ahead, 0.75 above the
        # eye) projects 0.75 / 5 / tan(22.5 deg) x 100 = 36 px above the
        # middle, onto the panel's fourth line; FROST's and HOLLY's (15 units
        # ahead) 12 px above it, below the panel.
        height = 200
        rows = self.capture("--labels", "on", "-geometry", f"640x{height}", size=(WIDTH, height))
        text = pixels_where(rows, dd.is_cyan, (0, 0, WIDTH, 100))
        x1 = max(x for x, y in text)
        y1 = max(y for x, y in text)
        self.assertEqual(pixels_where(rows, is_label, (0, 0, x1 + 3, y1 + 3)), [])
        found = bands(pixels_where(rows, is_label))
        pixels_per_unit = (height / 2) / math.tan(math.radians(22.5))
        expected = [(WIDTH / 2 + dx / 15 * pixels_per_unit, height / 2 - 0.75 / 15 * pixels_per_unit)
                    for dx in (-10, 0)]
        self.assertEqual(len(found), len(expected), found)
        for x, y in expected:
            self.assertEqual(len([b for b in found if abs((b[0] + b[2] + 1) / 2 - x) <= 2.5
                                  and abs(b[3] + 1 - y) <= 1.5]), 1, (x, y, found))


def wrap(text, room):
    """The rows of a text broken at its last space that keeps a row within
    room characters: the words as a reader sets them."""
    rows = [""]
    for word in text.split(" "):
        if rows[-1] and len(rows[-1]) + 1 + len(word) > room:
            rows.append(word)
        else:
            rows[-1] = f"{rows[-1]} {word}" if rows[-1] else word
    return rows


class PictureTest(LabCase):
    def test_tree_and_set_agree_in_every_mode_turned_and_tilted(self):
        for pose in ("turned", "tilted"):
            for mode in range(len(dd.MODE_LINES)):
                with self.subTest(pose=pose, mode=mode):
                    common = ("--mode", str(mode), "--pose", pose, "--panel", "off")
                    tree = self.capture(*common, "--draw", "tree")
                    sets = self.capture(*common, "--draw", "set")
                    self.assertLessEqual(differing(tree, sets), WIDTH * HEIGHT * 0.005)
                    # Not two empty pictures: there are trees to agree on.
                    self.assertGreater(len(pixels_where(sets, is_canopy)), 5000)
        # Sorted blending in both ways: a box chain gives the edges alphas
        # between 0 and 1, where the order of drawing shows. Alpha to
        # coverage, which the set fills nearest first, against the per-tree
        # calls in the grid's order.
        for cutout, mode in (("blend", 0), ("blend", 5), ("coverage", 4)):
            with self.subTest(cutout=cutout, mode=mode):
                common = ("--mode", str(mode), "--pose", "turned", "--panel", "off", "--cutout",
                          cutout, "--mips", "box")
                tree = self.capture(*common, "--draw", "tree")
                sets = self.capture(*common, "--draw", "set")
                self.assertLessEqual(differing(tree, sets), WIDTH * HEIGHT * 0.005)

    def test_culling_leaves_the_picture_as_the_unculled_set_draws_it(self):
        # The unculled set draws every tree, so whatever culling leaves out
        # must change no pixel: in every mode, tilted where the view volume
        # leans, in a wide and a tall window (the projection follows the
        # reshape), blended and nearest first, and in the forest of 102,400.
        # (options, window size)
        wide, tall = (960, 240), (300, 400)
        cases = [(("--mode", str(mode), "--pose", "tilted"), (WIDTH, HEIGHT))
                 for mode in range(len(dd.MODE_LINES))]
        cases += [
            (("--mode", "5", "--pose", "turned"), wide),
            (("--mode", "1", "--walk", "-300"), tall),
            (("--mode", "4", "--cutout", "blend", "--mips", "box", "--pose", "turned"),
             (WIDTH, HEIGHT)),
            (("--mode", "0", "--cutout", "coverage", "--pose", "turned"), (WIDTH, HEIGHT)),
            (("--grid", "320", "--mode", "5"), (WIDTH, HEIGHT)),
        ]
        for args, size in cases:
            with self.subTest(args=args, size=size):
                common = ("--draw", "set", "--panel", "off", *args, "-geometry",
                          f"{size[0]}x{size[1]}")
                unculled = self.capture(*common, "--cull", "off", size=size)
                culled = self.capture(*common, size=size)
                self.assertEqual(differing(culled, unculled, tolerance=0), 0)
                # Trees to the window's edges: a culling that left out what
                # is in view would show.
                for box in ((0, 0, 40, size[1]), (size[0] - 40, 0, size[0], size[1])):
                    self.assertGreater(len(pixels_where(culled, is_canopy, box)), 50, box)

    def test_tree_drawing_at_the_start_gives_the_demos_picture(self):
        gallery_dir = os.path.join(self.work, "gallery")
        os.mkdir(gallery_dir)
        env = dict(os.environ, DISPLAY=self.display)
        subprocess.run([os.environ["FROSTLINGS_GALLERY"], gallery_dir + "/"],
                       cwd=os.environ["FROSTLINGS_DATA"], env=env, check=True,
                       capture_output=True, timeout=120)
        # The gallery's captures are one per mode in each pose: start, turned,
        # tilted. Every mode at the start; the lab's other poses, reached by
        # their own key holds, in one mode each.
        modes = len(dd.MODE_LINES)
        cases = [("start", mode) for mode in range(modes)] + [("turned", 5), ("tilted", 4)]
        for pose, mode in cases:
            with self.subTest(pose=pose, mode=mode):
                number = modes * ("start", "turned", "tilted").index(pose) + mode
                _, _, demo = read_capture(os.path.join(gallery_dir, f"{number}.tga"))
                lab = self.capture("--mode", str(mode), "--draw", "tree", "--panel", "off",
                                   "--pose", pose)
                self.assertEqual(differing(demo, lab, tolerance=0), 0)
        # The set with the default pivot draws the same trees, but not through
        # the same arithmetic: its picture may differ a little, never much.
        sets = self.capture("--draw", "set", "--panel", "off")
        _, _, demo = read_capture(os.path.join(gallery_dir, "0.tga"))
        self.assertLessEqual(differing(demo, sets), WIDTH * HEIGHT * 0.005)

    def test_the_centre_pivot_sinks_every_tree_by_half_its_height(self):
        bottom = self.capture("--draw", "set", "--panel", "off")
        centre = self.capture("--draw", "set", "--panel", "off", "--pivot", "centre")
        # The nearest trees, 10 units in front of the eye at x = -5 and 5, stand
        # 4.25 units above the eye, off the top. Sunk by 3 units, their tips
        # (the picture's top opaque row is 250 of 256, 0.12 units below the
        # quad's edge) lie 1.13 / 10 / tan(22.5 deg) x 180 = 49 px above the
        # middle, at row 131.
        def top_of_near_trees(rows):
            return min(y for x, y in pixels_where(rows, is_canopy, (90, 0, 116, HEIGHT)))
        self.assertEqual(top_of_near_trees(bottom), 0)
        self.assertAlmostEqual(top_of_near_trees(centre), 131, delta=2)
        # The trunks sink below the ground: less bark shows.
        def bark(rows):
            return len(pixels_where(rows, lambda p: p[0] > p[1] + 30 and p[0] < 200))
        self.assertLess(bark(centre), 0.5 * bark(bottom))

    def test_labels_keep_their_pixel_height_at_every_distance(self):
        rows = self.capture("--labels", "on", "--panel", "off")
        without = self.capture("--labels", "off", "--panel", "off")
        self.assertEqual(pixels_where(without, is_label), [])
        labels = bands(pixels_where(rows, is_label))
        # HOLLY at 18.0 units, FROST at 15.0, IVY at 5.0; NORD lies left of the view.
        self.assertEqual(len(labels), 3, labels)
        heights = {y1 - y0 + 1 for x0, y0, x1, y1 in labels}
        self.assertEqual(len(heights), 1, labels)
        self.assertIn(heights.pop(), range(8, 12))
        # Each sits above its model's head: IVY (nearest) highest on screen.
        by_x = sorted(labels)
        self.assertLess(by_x[0][0], 100)  # HOLLY, left
        ivy = min(labels, key=lambda b: b[1])
        self.assertGreater(ivy[0], 280)
        self.assertLess(ivy[2], 360)

    def test_one_label_keeps_its_pixel_height_as_the_camera_walks_away(self):
        # The camera starts at (0, 1.75, 5) looking along -z; IVY's anchor is
        # (0, 2.5, 0), 0.75 above the eye. A step is 0.1 units, so walking
        # w steps forward puts the anchor d = 5 - 0.1 w ahead, projected
        # 0.75 / d / tan(22.5 deg) x 180 px above the middle row. The label's
        # baseline is there: its bottom row is the row just above.
        pixels_per_unit = 180 / math.tan(math.radians(22.5))

        def centred_labels(walk):
            rows = self.capture("--labels", "on", "--panel", "off", "--walk", str(walk))
            return [b for b in bands(pixels_where(rows, is_label)) if abs(b[0] + b[2] - 640) < 30]

        sizes = set()
        for walk in (30, 0, -50):
            distance = 5 - 0.1 * walk
            with self.subTest(walk=walk, distance=distance):
                # Further labels on the same column (FROST at z = -10) lie lower.
                x0, y0, x1, y1 = min(centred_labels(walk), key=lambda b: b[1])
                self.assertAlmostEqual(y1 + 1, 180 - 0.75 / distance * pixels_per_unit, delta=1.5)
                sizes.add((x1 - x0 + 1, y1 - y0 + 1))
        self.assertEqual(len(sizes), 1, sizes)
        width, height = sizes.pop()
        self.assertIn(height, range(8, 12))
        self.assertIn(width, range(18, 30))
        # Walked 13 units on, to z = -8: IVY is 8 behind, where a projection
        # would mirror its label onto row 221; only FROST's, 2 ahead, shows.
        walked_past = centred_labels(130)
        self.assertEqual(len(walked_past), 1, walked_past)
        self.assertAlmostEqual(walked_past[0][3] + 1, 180 - 0.75 / 2 * pixels_per_unit, delta=1.5)

    def test_the_coverage_chain_keeps_the_covered_fraction_where_box_drifts(self):
        def levels(mips):
            status, out, err = self.run_lab("--mips", mips, "--frames", "1")
            self.assertEqual((status, err), (0, []))
            found = {}
            for line in out:
                words = line.split()
                if words[:2] == ["mips", mips]:
                    found[int(words[3])] = float(words[6])
            return found
        box, coverage = levels("box"), levels("coverage")
        self.assertEqual(sorted(coverage), list(range(6)))
        self.assertEqual(sorted(box), list(range(6)))
        for level, fraction in coverage.items():
            self.assertAlmostEqual(fraction / coverage[0], 1, delta=0.05, msg=f"level {level}")
        drift = {name: max(abs(v / chain[0] - 1) for v in chain.values())
                 for name, chain in (("box", box), ("coverage", coverage))}
        print("box drift per level:",
              ", ".join(f"{k}: {100 * (v / box[0] - 1):+.1f} %" for k, v in sorted(box.items())))
        # The two chains are not the same: the tree picture's box chain drifts
        # most at 16 x 16 (about 5 %), where the coverage chain holds.
        self.assertGreater(drift["box"], 2 * drift["coverage"], drift)
        # At a distance, in the picture: the demo's 20 x 20 forest from 200
        # units behind the start, every tree 110 to 300 units away on rows 161
        # to 187 (see scripts/gallery), drawn level 0 only and with each chain.
        band = (0, 160, WIDTH, 190)
        covered = {}
        for mips in ("off", "box", "coverage"):
            rows = self.capture("--walk", "-2000", "--panel", "off", "--mips", mips)
            covered[mips] = len(pixels_where(rows, is_canopy, band))
            self.assertEqual(len(pixels_where(rows, is_canopy)), covered[mips], mips)
        print("canopy pixels at a distance:", covered)
        self.assertGreater(covered["off"], 3000)
        self.assertAlmostEqual(covered["coverage"] / covered["off"], 1, delta=0.15)


class CaptureAndGeometryTest(LabCase):
    """Captures onto what is not a regular file, the failure lines of a
    capture, the -geometry value checked before X sees it, and a --help that
    could not be written."""

    def test_a_capture_onto_a_fifo_or_a_device_says_so_and_exits_1(self):
        # A FIFO with no reader would hold the open for ever; the run is
        # bounded by its frames, and run_lab's timeout only guards a hang.
        fifo_prefix = os.path.join(self.work, "fifo-")
        os.mkfifo(fifo_prefix + "0.tga")
        device_prefix = os.path.join(self.work, "device-")
        os.symlink("/dev/null", device_prefix + "0.tga")
        for prefix in (fifo_prefix, device_prefix):
            with self.subTest(prefix=prefix):
                status, out, err = self.run_lab("--frames", str(FRAMES), "--capture", prefix)
                self.assertEqual(status, 1, err)
                self.assertEqual([l for l in out if l.startswith("capture")], [])
                self.assertEqual(err, [f"frostlings-lab: capture {prefix}0.tga failed: "
                                       "not a regular file"])
        self.assertTrue(stat.S_ISFIFO(os.stat(fifo_prefix + "0.tga").st_mode))

    def test_a_capture_failed_by_its_size_gives_no_errno_text(self):
        prefix = os.path.join(self.work, "wide-")
        status, out, err = self.run_lab("-geometry", "32768x1", "--frames", "2",
                                        "--capture", prefix)
        self.assertEqual(status, 1, err)
        self.assertEqual(err, [f"frostlings-lab: capture {prefix}0.tga failed: "
                               "unsupported type or size"])
        self.assertFalse(os.path.exists(prefix + "0.tga"))

    def test_a_bad_geometry_prints_one_line_and_the_usage_and_exits_2(self):
        # Each would reach X as a size of 0 or out of range (BadValue), or
        # is no geometry at all. The display is there, so an X error would show.
        for geometry in ("garbage", "0x0", "-5x-5", "99999999999x99999999999", "65536x10",
                         "800x", "", "10x10+5+5+5"):
            with self.subTest(geometry=geometry):
                status, out, err = self.run_lab("-geometry", geometry, "--frames", "2")
                self.assertEqual(status, 2, err)
                self.assertEqual(out, [])
                self.assertEqual([l for l in err if l.startswith("frostlings-lab: ")],
                                 [f"frostlings-lab: bad value for -geometry: {geometry}"])
                self.assertIn(USAGE_FIRST, "\n".join(err))
                self.assertEqual([l for l in err if "X Error" in l or "BadValue" in l], [])

    def test_a_geometry_of_some_parts_keeps_the_default_of_the_others(self):
        # (geometry, window size, its top-left corner on the 1280 x 1024
        # screen): the default window is 640 x 360 at (100, 100), and '-'
        # offsets count from the right and bottom edges.
        cases = [
            ("800", (800, HEIGHT), (100, 100)),
            ("x200", (WIDTH, 200), (100, 100)),
            ("+10+20", (WIDTH, HEIGHT), (10, 20)),
            ("=320x200-0-0", (320, 200), (1280 - 320, 1024 - 200)),
        ]
        for geometry, size, corner in cases:
            with self.subTest(geometry=geometry):
                self.capture("-geometry", geometry, size=size)
                lab = dd.Demo(os.environ["FROSTLINGS_LAB_BINARY"], os.environ["FROSTLINGS_DATA"],
                              self.display, ("-geometry", geometry), program=dd.LAB_PROGRAM,
                              title=dd.LAB_TITLE)
                try:
                    lab.wait_for_window()
                    lab.draw(1)
                    shown = lab.xdotool("getwindowgeometry", lab.window)
                    self.assertEqual(dd.window_size(lab), size)
                    self.assertIn(f"Position: {corner[0]},{corner[1]} ", shown)
                    self.assertEqual(lab.quit(), 0)
                finally:
                    lab.close()
                self.assertEqual([l for l in lab.stderr_lines if "GL error" in l], [])

    def test_a_help_text_that_is_lost_fails(self):
        with open("/dev/full", "w") as full:
            result = subprocess.run([os.environ["FROSTLINGS_LAB_BINARY"], "--help"],
                                    stdout=full, stderr=subprocess.PIPE, text=True, timeout=60)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.splitlines(),
                         [f"frostlings-lab: cannot write the usage: {os.strerror(errno.ENOSPC)}"])


if __name__ == "__main__":
    unittest.main()
