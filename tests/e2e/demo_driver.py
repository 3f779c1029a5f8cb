"""Drives the real frostlings binary under a private Xvfb.

Every test gets its own X server, so tests may run side by side. Keys are real
X key events sent to the demo's window with xdotool; pictures are taken from
the window with ImageMagick's import.
"""

import math
import os
import queue
import subprocess
import tempfile
import threading
import time
import unittest

TITLE = "Frostlings from Bramblewick"
PROGRAM = "frostlings"
LAB_TITLE = "Frostlings lab"
LAB_PROGRAM = "frostlings-lab"
WIDTH, HEIGHT = 640, 360
START_LINES = [
    "Instructions:",
    "Use the arrow keys to navigate, F1 to look up, and F2 to look down",
    "Press F5 to switch between billboarding types",
    "Cheating Spherical (matrix reset)",
]
# The console line of each mode, 0 first: the system's own texts, and the
# tests' count of the modes. A mode the programs have and this list lacks
# fails the F5 tests, which press F5 until the first mode must come back.
MODE_LINES = [
    "Cheating Spherical (matrix reset)",
    "Cheating Cylindrical (matrix reset)",
    "Cheating Spherical (manual transformation)",
    "Cheating Cylindrical (manual transformation)",
    "True Spherical",
    "True Cylindrical",
    "No billboarding",
]


def start_xvfb():
    """Starts an Xvfb on a free display; returns (process, ":N").

    The server runs with -noreset: it does not reset when its last client
    leaves. With resets, a demo started while tests run side by side fails to
    open the display now and then (about 1 start in 50 on two busy cores)."""
    read_fd, write_fd = os.pipe()
    proc = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24",
         "-nolisten", "tcp", "-noreset"],
        pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as f:
        number = f.readline().strip()
    if not number:
        proc.kill()
        raise RuntimeError("Xvfb did not start")
    return proc, ":" + number


def wait_for_window(proc, title, display=None, timeout=20):
    """The X id of the window titled title once proc has mapped it (xdotool
    search on display, or on $DISPLAY). Polls only for the window to exist:
    what the window shows must still come from frames granted or counted.
    RuntimeError when proc ends first or none appears within timeout."""
    env = dict(os.environ, DISPLAY=display) if display else None
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise RuntimeError(f"{title}: ended with status {proc.returncode}")
        found = subprocess.run(["xdotool", "search", "--name", f"^{title}$"], env=env,
                               capture_output=True, text=True).stdout.split()
        if found:
            return found[0]
        time.sleep(0.1)
    raise RuntimeError(f"no {title} window appeared")


def stop_process(proc, timeout=5):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class Demo:
    """One running program, the demo by default: its process, its output
    lines and its window.

    A gated program (the default) draws only the frames the test grants: test
    builds read grants on standard input when FROSTLINGS_FRAME_GATE is set
    (frame_gate/). Every pose a test reaches is then a number of frames, the
    same at 100 frames per second and at 700. `program` is the name its
    reports begin with, `title` its window's title: the lab's are LAB_PROGRAM
    and LAB_TITLE."""

    def __init__(self, binary, cwd, display, args=(), env=None, gated=True,
                 program=PROGRAM, title=TITLE):
        self.display = display
        self.title = title
        self.grant_report_prefix = f"{program}: frame "
        if env is None:
            env = dict(os.environ, DISPLAY=display)
        if gated:
            env = dict(env, FROSTLINGS_FRAME_GATE="1")
        self.gated = gated
        self.proc = subprocess.Popen([binary, *args], cwd=cwd, env=env,
                                     stdin=subprocess.PIPE if gated else subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True)
        self.lines = queue.Queue()
        self.stderr_lines = []
        # Reports of finished grants: the number of frames drawn so far.
        self.grant_reports = queue.Queue()
        self.pumps = [
            threading.Thread(target=self._pump, args=(self.proc.stdout, self.lines.put),
                             daemon=True),
            threading.Thread(target=self._pump, args=(self.proc.stderr, self._stderr_line),
                             daemon=True),
        ]
        for pump in self.pumps:
            pump.start()
        self.window = None

    def _stderr_line(self, line):
        prefix = self.grant_report_prefix
        if line.startswith(prefix) and line[len(prefix):].isdigit():
            self.grant_reports.put(int(line[len(prefix):]))
        else:
            self.stderr_lines.append(line)

    @staticmethod
    def _pump(stream, sink):
        for line in stream:
            sink(line.rstrip("\n"))

    def xdotool(self, *args):
        env = dict(os.environ, DISPLAY=self.display)
        result = subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True,
                                timeout=30)
        if result.returncode != 0:
            raise RuntimeError(f"xdotool {' '.join(args)}: {result.stderr.strip()}")
        return result.stdout.strip()

    def wait_for_window(self, timeout=20):
        self.window = wait_for_window(self.proc, self.title, self.display, timeout)
        return self.window

    def read_lines(self, count, timeout=10):
        out = []
        deadline = time.monotonic() + timeout
        while len(out) < count:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                break
            try:
                out.append(self.lines.get(timeout=remaining))
            except queue.Empty:
                break
        return out

    def key(self, *keys):
        self.xdotool("key", "--window", self.window, *keys)

    def draw(self, frames, timeout=None):
        """Lets a gated demo draw `frames` more frames and waits until they
        are on the X server; every key sent before counts from the first of
        them. draw(0) only waits until the keys sent so far have been handled.
        Returns the number of frames drawn so far."""
        if timeout is None:
            timeout = 60 + frames * 0.1
        self.proc.stdin.write(f"{frames}\n")
        self.proc.stdin.flush()
        try:
            return self.grant_reports.get(timeout=timeout)
        except queue.Empty:
            raise RuntimeError(f"no report of {frames} frames within {timeout} s "
                               f"(status {self.proc.poll()})") from None

    def keydown(self, *keys):
        for key in keys:
            self.xdotool("keydown", "--window", self.window, key)

    def keyup(self, *keys):
        for key in keys:
            self.xdotool("keyup", "--window", self.window, key)

    def hold(self, keys, frames):
        """Holds `keys` (a name or a tuple of names) for exactly `frames` frames."""
        keys = (keys,) if isinstance(keys, str) else tuple(keys)
        self.keydown(*keys)
        count = self.draw(frames)
        self.keyup(*keys)
        return count

    def screenshot(self):
        """The window's pixels as bytes, rows top to bottom, RGB."""
        env = dict(os.environ, DISPLAY=self.display)
        data = subprocess.run(["import", "-window", self.window, "-depth", "8", "rgb:-"],
                              env=env, capture_output=True, check=True, timeout=30).stdout
        return data

    def save_png(self, path):
        env = dict(os.environ, DISPLAY=self.display)
        subprocess.run(["import", "-window", self.window, path], env=env, check=True, timeout=30)

    def quit(self, timeout=10):
        """Presses Esc and returns the exit status."""
        try:
            self.key("Escape")
        except RuntimeError:
            pass  # the window may already be gone when the key-up is sent
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None

    def close(self):
        stop_process(self.proc)
        for pump in self.pumps:
            pump.join(5)
        if self.proc.stdin is not None:
            try:
                self.proc.stdin.close()
            except BrokenPipeError:
                pass
        self.proc.stdout.close()
        self.proc.stderr.close()


def pixel(shot, x, y):
    """(r, g, b) at window position x from the left, y from the top."""
    i = (y * WIDTH + x) * 3
    return tuple(shot[i:i + 3])


# ---- The overlay's rows --------------------------------------------------------
# The demo's frame-rate text and the lab's panel are bitmap texts in
# GLUT_BITMAP_8_BY_13 (scene's overlayFont), drawn by text/'s drawBitmapText
# from baselines given in pixels below the window's top. Each glyph of that
# font is a bitmap 14 rows tall (glutBitmapHeight) from 11 rows above the
# baseline to 3 below it, the last row empty: drawn at baseline 15, the 255
# characters light rows 4 to 16 and no other (printable ASCII 6 to 16).
FONT_ROWS_ABOVE_BASELINE = 11
FONT_ROWS_BELOW_BASELINE = 3
# The frame-rate text stands on baseline 15 (scene/frame_rate.cpp), as does
# the panel's first line; each further line of the panel stands 15 rows lower
# (lab/panel.cpp).
OVERLAY_BASELINE = 15
PANEL_LINE_STEP = 15


def overlay_line_rows(line):
    """The rows, from the window's top, that line `line` of the overlay may
    light: 0 is the frame-rate text or the panel's first line, k > 0 the
    panel's line k."""
    baseline = OVERLAY_BASELINE + PANEL_LINE_STEP * line
    return range(baseline - FONT_ROWS_ABOVE_BASELINE, baseline + FONT_ROWS_BELOW_BASELINE)


# The frame-rate text follows the wall clock: a frame drawn more than a
# second after start-up shows it, however few frames came before. Pictures
# drawn without the lab's panel are compared from this row on (rows 0 to 17
# hold the text).
TEXT_ROWS = overlay_line_rows(0).stop
# The panel's fourth line, the frame time, follows the wall clock too: it
# reads "frame: measuring" until the frames since the last setting took a
# second, which a loaded machine reaches within the first frames.
PANEL_FRAME_ROWS = overlay_line_rows(3)


def count_differing_pixels(a, b, tolerance=8):
    """Pixels that differ between two screenshots, the frame-rate text left out."""
    n = 0
    for i in range(TEXT_ROWS * WIDTH * 3, min(len(a), len(b)), 3):
        if (abs(a[i] - b[i]) > tolerance or abs(a[i + 1] - b[i + 1]) > tolerance
                or abs(a[i + 2] - b[i + 2]) > tolerance):
            n += 1
    return n


def is_cyan(p):
    return p[0] < 60 and p[1] > 180 and p[2] > 180


def cyan_pixels(shot, x0, y0, x1, y1):
    """Cyan pixels in the box x0 <= x < x1, y0 <= y < y1 (y from the top)."""
    return sum(1 for y in range(y0, y1) for x in range(x0, x1) if is_cyan(pixel(shot, x, y)))


def empty_data_dir():
    """A working directory of its own, for tests that change what it holds."""
    return tempfile.mkdtemp(prefix="frostlings-data-")


# ---- Additions for the stress, resize, bad-input and memcheck tests ----------

# Test builds (FROSTLINGS_GL_CHECKS) report at exit how many frames they drew.
FRAMES_DRAWN_PREFIX = "frostlings: "
FRAMES_DRAWN_SUFFIX = " frames drawn"
GROUND = (153, 153, 230)  # (0.6, 0.6, 0.9) in 8 bits
UNTEXTURED_TREE = (255, 128, 128)  # the nose colour, which the tree pass draws with


def frames_drawn(stderr_lines, prefix=FRAMES_DRAWN_PREFIX):
    """The frame count that a test build reports at exit, or None; the lab's
    report has the prefix LAB_PROGRAM + ": "."""
    for line in stderr_lines:
        if line.startswith(prefix) and line.endswith(FRAMES_DRAWN_SUFFIX):
            count = line[len(prefix):-len(FRAMES_DRAWN_SUFFIX)]
            if count.isdigit():
                return int(count)
    return None


def reported_lines(stderr_lines, prefix=FRAMES_DRAWN_PREFIX):
    """Standard error without the test build's frame count."""
    return [l for l in stderr_lines
            if not (l.startswith(prefix) and l.endswith(FRAMES_DRAWN_SUFFIX))]


def proc_status_kib(pid, field):
    """A "kB" field of /proc/PID/status, such as VmRSS, in KiB."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"no {field} for process {pid}")


def cpu_seconds(pid):
    """User and system time that process PID has used, all its threads."""
    with open(f"/proc/{pid}/stat") as f:
        # The command name may hold spaces; the fields after it do not.
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def window_size(demo):
    """(width, height) of the demo's window as the X server has it."""
    out = demo.xdotool("getwindowgeometry", demo.window)
    size = out.split("Geometry:")[1].split()[0]
    width, height = size.split("x")
    return int(width), int(height)


def resize(demo, width, height):
    """Asks the X server for a new window size. Without a window manager the
    request is granted as made (sizes below 1 are refused by the server)."""
    demo.xdotool("windowsize", demo.window, str(width), str(height))


def pixel_of(shot, width, x, y):
    """(r, g, b) at x from the left, y from the top, of a shot `width` wide."""
    i = (y * width + x) * 3
    return tuple(shot[i:i + 3])


def head_extent(shot, width, height, centre_x, half_width):
    """The white disc of a model's head whose centre lies on the horizon (the
    heads are at eye height): the extent of its upper half in the columns
    centre_x +- half_width. Returns (left, right, top) in pixels, or None when
    no white shows there. The lower half is left out, since a model behind
    the head shows white below its chin."""
    columns = range(max(0, int(centre_x - half_width)), min(width, int(centre_x + half_width) + 1))
    left, right, top = width, -1, None
    for y in range(height // 2 + 1):
        white = [x for x in columns if min(pixel_of(shot, width, x, y)) > 220]
        if white:
            top = y if top is None else top
            left, right = min(left, white[0]), max(right, white[-1])
    return None if top is None else (left, right, top)


def focal_length_px(height):
    """Pixels per unit of tangent: the demo's vertical field of view is 45 degrees."""
    return (height / 2) / math.tan(math.radians(22.5))


def head_width_px(distance, height):
    """How wide a head of radius 0.25 at `distance` looks straight ahead."""
    return 2 * math.tan(math.asin(0.25 / distance)) * focal_length_px(height)


def near(p, colour, tolerance=8):
    return all(abs(a - b) <= tolerance for a, b in zip(p, colour))


class DemoCase(unittest.TestCase):
    """Base of the end-to-end tests: a private Xvfb per test (without resets,
    see start_xvfb), demos started in it from FROSTLINGS_BINARY, and at the
    end every demo closed and checked for the GL errors that test builds
    report on stderr."""

    def setUp(self):
        self.xvfb, self.display = start_xvfb()
        self.demos = []

    def tearDown(self):
        for demo in self.demos:
            demo.close()
            self.assertEqual([l for l in demo.stderr_lines if "GL error" in l], [])
        stop_process(self.xvfb)

    def start(self, args=(), env=None, cwd=None):
        """A demo in `cwd` (FROSTLINGS_DATA by default), once its window is up."""
        demo = Demo(os.environ["FROSTLINGS_BINARY"], cwd or os.environ["FROSTLINGS_DATA"],
                    self.display, args, env)
        self.demos.append(demo)
        demo.wait_for_window()
        return demo

    def assert_one_tree_report(self, demo, cwd):
        """After the demo has ended: its one line on stderr (the test build's
        frame count aside) names the tree picture and the working directory.
        Returns the line."""
        report = reported_lines(demo.stderr_lines)
        self.assertEqual(len(report), 1, report)
        self.assertIn('"tree.tga"', report[0])
        self.assertIn(cwd, report[0])
        return report[0]
