"""Drives the real frostlings binary under a private Xvfb.

Every test gets its own X server, so tests may run side by side. Keys are real
X key events sent to the demo's window with xdotool; pictures are taken from
the window with ImageMagick's import.
"""

import os
import queue
import subprocess
import tempfile
import threading
import time
import unittest

TITLE = "Frostlings from Bramblewick"
WIDTH, HEIGHT = 640, 360
START_LINES = [
    "Instructions:",
    "Use the arrow keys to navigate, F1 to look up, and F2 to look down",
    "Press F5 to switch between billboarding types",
    "Cheating Spherical (matrix reset)",
]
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


def stop_process(proc, timeout=5):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class Demo:
    """One running demo: its process, its output lines and its window."""

    def __init__(self, binary, cwd, display, args=(), env=None):
        self.display = display
        if env is None:
            env = dict(os.environ, DISPLAY=display)
        self.proc = subprocess.Popen([binary, *args], cwd=cwd, env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True)
        self.lines = queue.Queue()
        self.stderr_lines = []
        self.pumps = [
            threading.Thread(target=self._pump, args=(self.proc.stdout, self.lines.put),
                             daemon=True),
            threading.Thread(target=self._pump, args=(self.proc.stderr, self.stderr_lines.append),
                             daemon=True),
        ]
        for pump in self.pumps:
            pump.start()
        self.window = None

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
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError(f"demo ended with status {self.proc.returncode}")
            env = dict(os.environ, DISPLAY=self.display)
            found = subprocess.run(["xdotool", "search", "--name", f"^{TITLE}$"], env=env,
                                   capture_output=True, text=True).stdout.split()
            if found:
                self.window = found[0]
                return self.window
            time.sleep(0.1)
        raise RuntimeError("no demo window appeared")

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

    def hold(self, key, seconds):
        self.xdotool("keydown", "--window", self.window, key)
        time.sleep(seconds)
        self.xdotool("keyup", "--window", self.window, key)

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
        self.proc.stdout.close()
        self.proc.stderr.close()


def pixel(shot, x, y):
    """(r, g, b) at window position x from the left, y from the top."""
    i = (y * WIDTH + x) * 3
    return tuple(shot[i:i + 3])


# Rows at the top that hold the frame-rate text, which changes every second.
TEXT_ROWS = 25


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


def frames_drawn(stderr_lines):
    """The frame count that a test build reports at exit, or None."""
    for line in stderr_lines:
        if line.startswith(FRAMES_DRAWN_PREFIX) and line.endswith(FRAMES_DRAWN_SUFFIX):
            count = line[len(FRAMES_DRAWN_PREFIX):-len(FRAMES_DRAWN_SUFFIX)]
            if count.isdigit():
                return int(count)
    return None


def reported_lines(stderr_lines):
    """Standard error without the test build's frame count."""
    return [l for l in stderr_lines
            if not (l.startswith(FRAMES_DRAWN_PREFIX) and l.endswith(FRAMES_DRAWN_SUFFIX))]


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
