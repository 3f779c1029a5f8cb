"""End-to-end: the real demo and lab with hostile standard streams, and the
frame gate fed lines that are not grants.

StandardStreamsTest starts the programs as a shell would with a descriptor
closed (`>&-`), or with an output pipe whose reader has gone (`| head -4`,
`| true`); the programs must run on, draw, write their captures and quit as
ever. FrameGateTest sends the gate of a test build bad lines. Each class
shares one private Xvfb (see demo_driver.start_xvfb)."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

import demo_driver as dd
from lab_test import read_capture

# Frames of a counted lab run before its capture.
LAB_FRAMES = 5
# Far longer than a counted run takes on two loaded cores; a run that hangs
# (the X connection on a standard descriptor) is cut off here.
RUN_TIMEOUT_S = 120
GATE_BOUND = 1000000


def demo_binary():
    return os.environ["FROSTLINGS_BINARY"]


def lab_binary():
    return os.environ["FROSTLINGS_LAB_BINARY"]


def data_dir():
    return os.environ["FROSTLINGS_DATA"]


def is_green(p):
    return p[1] > p[0] + 20 and p[1] > p[2] + 20


class XvfbCase(unittest.TestCase):
    """One private Xvfb for the class; programs started in it are closed at
    the end of each test."""

    @classmethod
    def setUpClass(cls):
        cls.xvfb, cls.display = dd.start_xvfb()

    @classmethod
    def tearDownClass(cls):
        dd.stop_process(cls.xvfb)

    def setUp(self):
        self.demos = []
        self.scratch = tempfile.mkdtemp(prefix="frostlings-streams-")

    def tearDown(self):
        for demo in self.demos:
            demo.close()
        shutil.rmtree(self.scratch)

    def start(self, command, cwd=None, gated=True):
        """command[0] run through dd.Demo (a shell that sets the streams up
        and execs the program keeps the program's pid), once its window is up."""
        demo = dd.Demo(command[0], cwd or data_dir(), self.display, command[1:], gated=gated)
        self.demos.append(demo)
        demo.wait_for_window()
        return demo

    def env(self):
        return dict(os.environ, DISPLAY=self.display)

    def assert_lab_capture(self, prefix):
        """The capture of a counted lab run at the start pose: window-sized,
        the ground (0.6, 0.6, 0.9) in both bottom corners, the tree texture's
        greens over a good part of it."""
        width, height, rows = read_capture(prefix + "0.tga")
        self.assertEqual((width, height), (dd.WIDTH, dd.HEIGHT))
        for x in (0, width - 1):
            corner = tuple(rows[height - 1][3 * x:3 * x + 3])
            self.assertTrue(dd.near(corner, dd.GROUND), corner)
        green = sum(1 for row in rows for x in range(0, len(row), 3) if is_green(row[x:x + 3]))
        self.assertGreater(green, width * height // 10)

    def wait_for_scene(self, demo, timeout=30):
        """An ungated demo draws on its own: the first screenshot that shows
        the ground below the trees, or a failure after timeout seconds."""
        deadline = time.monotonic() + timeout
        while True:
            shot = demo.screenshot()
            if dd.near(dd.pixel(shot, 100, 340), dd.GROUND):
                return shot
            if time.monotonic() > deadline:
                self.fail(f"no scene within {timeout} s: {dd.pixel(shot, 100, 340)}")
            time.sleep(0.1)


class StandardStreamsTest(XvfbCase):

    def test_demo_with_standard_output_closed_draws_and_quits(self):
        # `frostlings >&-`: gated through standard input, reporting on
        # standard error, with nothing on descriptor 1.
        demo = self.start(["sh", "-c", 'exec "$0" >&-', demo_binary()])
        first = demo.draw(2)
        shot = demo.screenshot()
        self.assertTrue(dd.near(dd.pixel(shot, 100, 340), dd.GROUND), dd.pixel(shot, 100, 340))
        demo.key("F5")
        self.assertEqual(demo.draw(1), first + 1)
        self.assertEqual(demo.quit(), 0)
        demo.close()
        self.assertEqual(dd.reported_lines(demo.stderr_lines), [])

    def test_gated_demo_with_standard_input_closed_quits(self):
        # `frostlings <&-` with the gate on: the gate reads an empty input and
        # grants nothing; the X connection's bytes are never its to read.
        demo = self.start(["sh", "-c", 'exec "$0" <&-', demo_binary()])
        self.assertEqual(demo.read_lines(len(dd.START_LINES)), dd.START_LINES)
        self.assertEqual(demo.quit(), 0)
        demo.close()
        self.assertEqual(dd.reported_lines(demo.stderr_lines), [])

    def test_demo_with_standard_error_closed_and_no_tree_picture_draws_and_quits(self):
        # `frostlings 2>&-` in a folder without tree.tga: the report of the
        # missing picture has nowhere to go, and the demo draws untextured
        # trees as it does with standard error open.
        cwd = self.scratch
        demo = self.start(["sh", "-c", 'exec "$0" 2>&-', demo_binary()], cwd=cwd, gated=False)
        self.assertEqual(demo.read_lines(len(dd.START_LINES)), dd.START_LINES)
        shot = self.wait_for_scene(demo)
        self.assertTrue(dd.near(dd.pixel(shot, 500, 200), dd.UNTEXTURED_TREE),
                        dd.pixel(shot, 500, 200))
        self.assertEqual(demo.quit(), 0)

    def test_demo_goes_on_after_its_reader_left(self):
        # `frostlings | head -4`, then F5: the mode's line finds no reader.
        # bash execs the demo, so the status is the demo's own.
        demo = self.start(["bash", "-c", 'exec "$0" > >(exec head -4)', demo_binary()])
        self.assertEqual(demo.read_lines(len(dd.START_LINES)), dd.START_LINES)
        # head has gone once its output, the test's pipe, ends.
        demo.pumps[0].join(30)
        self.assertFalse(demo.pumps[0].is_alive(), "head -4 did not end")
        first = demo.draw(1)
        demo.key("F5")
        self.assertEqual(demo.draw(1, timeout=30), first + 1)
        demo.key("F5")
        self.assertEqual(demo.draw(1, timeout=30), first + 2)
        self.assertEqual(demo.quit(), 0)

    def run_lab(self, shell_redirection=None, stdout=subprocess.DEVNULL):
        """A counted run of the lab with its capture in the scratch folder,
        through `sh -c 'exec lab ... REDIRECTION'` when one is given; returns
        (status, prefix), status None when the run was cut off."""
        prefix = os.path.join(self.scratch, "lab")
        command = [lab_binary(), "--frames", str(LAB_FRAMES), "--capture", prefix]
        if shell_redirection is not None:
            command = ["sh", "-c", f'exec "$0" "$@" {shell_redirection}', *command]
        proc = subprocess.Popen(command, cwd=data_dir(), env=self.env(), stdout=stdout,
                                stderr=subprocess.DEVNULL)
        try:
            return proc.wait(RUN_TIMEOUT_S), prefix
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            return None, prefix

    def test_lab_with_a_standard_descriptor_closed_writes_its_capture(self):
        for redirection in ("<&-", ">&-", "2>&-"):
            with self.subTest(redirection):
                status, prefix = self.run_lab(redirection)
                self.assertEqual(status, 0)
                self.assert_lab_capture(prefix)
                os.remove(prefix + "0.tga")

    def test_lab_whose_reader_left_writes_its_capture(self):
        # `frostlings-lab ... | true`: the pipe has no reader from the start.
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            status, prefix = self.run_lab(stdout=write_end)
        finally:
            os.close(write_end)
        self.assertEqual(status, 0)
        self.assert_lab_capture(prefix)


class FrameGateTest(XvfbCase):
    """Lines on the gate that are not a grant: one line on standard error
    each, no frame and no report; the next good grant is answered as ever."""

    # (line as sent, as the refusal shows it)
    BAD_LINES = [
        ("abc", "abc"),
        ("-3", "-3"),
        ("+3", "+3"),
        (" 3", " 3"),
        ("3 ", "3 "),
        ("3\r", "3?"),
        ("3\0", "3?"),
        ("", ""),
        ("0x10", "0x10"),
        (str(GATE_BOUND + 1), str(GATE_BOUND + 1)),
        ("99999999999999999999", "99999999999999999999"),
    ]

    def refusals(self, demo):
        return [l for l in demo.stderr_lines if "frame gate: refused" in l]

    def test_bad_lines_are_refused_and_grant_nothing(self):
        demo = self.start([demo_binary()])
        frames = demo.draw(0)
        for sent, shown in self.BAD_LINES:
            with self.subTest(repr(sent)):
                demo.proc.stdin.write(sent + "\n")
                # Read after the bad line: its report counts only its own frames.
                self.assertEqual(demo.draw(3, timeout=30), frames + 3)
                frames += 3
                self.assertEqual(self.refusals(demo)[-1:],
                                 [f'{dd.PROGRAM}: frame gate: refused "{shown}": '
                                  f"a grant is a line of digits, 0 to {GATE_BOUND}"])
        self.assertEqual(len(self.refusals(demo)), len(self.BAD_LINES))
        # Leading zeros are digits too, up to the 31 bytes a line may hold.
        demo.proc.stdin.write("0" * 27 + "0004\n")
        demo.proc.stdin.flush()
        self.assertEqual(demo.grant_reports.get(timeout=30), frames + 4)
        self.assertEqual(demo.quit(), 0)

    def test_an_overlong_line_closes_the_gate_and_the_keys_still_work(self):
        # One byte past the room, and a line as good as endless; both less
        # than a pipe holds, so that the write returns once the gate has
        # stopped reading. The grant after it is never read.
        for length in (32, 60000):
            with self.subTest(length):
                demo = self.start([demo_binary()])
                frames = demo.draw(2)
                demo.proc.stdin.write("7" * length + "\n3\n")
                demo.proc.stdin.flush()
                self.assertEqual(demo.quit(), 0)
                demo.close()
                self.assertEqual(self.refusals(demo), [
                    f"{dd.PROGRAM}: frame gate: refused a line longer than 31 bytes; "
                    "reads no more grants"])
                self.assertTrue(demo.grant_reports.empty())
                self.assertEqual(dd.frames_drawn(demo.stderr_lines), frames)


if __name__ == "__main__":
    unittest.main(verbosity=2)
