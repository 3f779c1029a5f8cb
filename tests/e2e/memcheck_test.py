"""End-to-end under valgrind's memcheck: short runs of the real demo (every
billboard mode, the held keys and a reshape, then Esc) and of the real lab
(its settings from the command line and from keys), each gated by frames.

What Mesa, LLVM, the X libraries, GLUT and the dynamic loader do wrong is
theirs; tests/valgrind.supp names those by object. Anything left after it
fails the test, and the records that are the project's own are listed first.
"""

import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

import demo_driver as dd

BINARY = os.environ["FROSTLINGS_BINARY"]
LAB_BINARY = os.environ["FROSTLINGS_LAB_BINARY"]
DATA = os.environ["FROSTLINGS_DATA"]
SOURCE = os.environ["FROSTLINGS_SOURCE_DIR"]
SUPPRESSIONS = os.path.join(SOURCE, "tests", "valgrind.supp")
# Source folders whose code is the project's own.
PROJECT_DIRS = ["app", "scene", "billboard", "billboard_core", "billboard_set", "text", "tga",
                "cutout_mips", "lab", "frame_gate"]

# Valgrind's replacements of malloc and the string functions, and the C
# library, act for their caller: a record is judged by the first frame
# outside them.
ON_BEHALF_OF_CALLER = re.compile(r"vgpreload_memcheck|vg_replace_|/libc\.so|libc-|/libstdc\+\+")
FRAME = re.compile(r"^\s+(at|by) 0x[0-9A-F]+: ")
# The headings of the records this test is about.
KINDS = ("Invalid read", "Invalid write", "uninitialised", "definitely lost")


def records(log_text):
    """The log's records: lists of lines without the ==PID== prefix. Valgrind
    ends a record with a blank line or with the suppression it suggests,
    whose lines carry no prefix."""
    out, current = [], []
    for line in log_text.splitlines():
        prefixed = re.match(r"^==\d+== ?(.*)$", line)
        if prefixed and prefixed.group(1).strip():
            current.append(prefixed.group(1))
        elif current:
            out.append(current)
            current = []
    if current:
        out.append(current)
    return out


def stacks(record):
    """The record's stacks: the one where it happened, then the stack of the
    block it touched or of the allocation that made the value, if given."""
    out, current = [], None
    for line in record:
        if FRAME.match(line):
            if current is None:
                current = []
                out.append(current)
            current.append(line)
        else:
            current = None
    return out


def is_project_frame(frame):
    return any(f"({os.path.join(SOURCE, d)}/" in frame for d in PROJECT_DIRS)


def is_projects_own(record):
    """True when the first frame outside the allocator and the C library, in
    any of the record's stacks, is a line of the project's code."""
    for stack in stacks(record):
        for frame in stack:
            if not ON_BEHALF_OF_CALLER.search(frame):
                if is_project_frame(frame):
                    return True
                break
    return False


class MemcheckCase(unittest.TestCase):
    """A private Xvfb, one program under memcheck and the judgement of its
    log. The log is kept in FROSTLINGS_ARTIFACTS when that is set."""

    # Under memcheck a frame takes a second or more at the full size; a
    # small window keeps a run short and still draws every GL call of a
    # frame (the cost is in Mesa's pixel work, which the size scales).
    SMALL = (160, 90)
    LOG_NAME = "memcheck.log"

    def setUp(self):
        self.xvfb, self.display = dd.start_xvfb()
        self.workdir = tempfile.mkdtemp(prefix="frostlings-memcheck-")
        self.log = os.path.join(self.workdir, "memcheck.log")
        self.program = None

    def tearDown(self):
        if self.program is not None:
            self.program.close()
        dd.stop_process(self.xvfb)
        if os.environ.get("FROSTLINGS_ARTIFACTS") and os.path.exists(self.log):
            shutil.copy(self.log, os.path.join(os.environ["FROSTLINGS_ARTIFACTS"], self.LOG_NAME))
        shutil.rmtree(self.workdir)

    def start_under_memcheck(self, binary, args=(), program=dd.PROGRAM, title=dd.TITLE):
        """The binary under memcheck, gated (demo_driver.Demo), once its
        window is up: each grant is a known number of frames, however slowly
        memcheck draws them."""
        # llvmpipe, rasterising on the main thread: valgrind runs one thread
        # at a time anyway, and without the rasteriser threads there are no
        # thread start-ups and hand-overs to pay for (softpipe, measured, draws
        # fewer frames under memcheck than llvmpipe does).
        env = dict(os.environ, DISPLAY=self.display, LIBGL_ALWAYS_SOFTWARE="1",
                   LP_NUM_THREADS="0")
        valgrind = ["--tool=memcheck", "--leak-check=full", "--errors-for-leak-kinds=definite",
                    "--show-leak-kinds=definite", "--track-origins=yes", "--num-callers=40",
                    # Mesa unloads its driver at exit; keep its symbols for the
                    # leak stacks, so that suppressions by object match them.
                    "--keep-debuginfo=yes", "--fullpath-after=",
                    # Each record comes with the suppression that would match it,
                    # as a start for whoever has to sort out a new one.
                    "--gen-suppressions=all",
                    f"--suppressions={SUPPRESSIONS}", f"--log-file={self.log}", binary, *args]
        self.started = time.monotonic()
        self.program = dd.Demo("valgrind", DATA, self.display, valgrind, env, program=program,
                               title=title)
        self.program.wait_for_window(timeout=300)
        return self.program

    def shrink(self, program):
        """The small window: a reshape, and the frames after it cheap."""
        program.xdotool("windowsize", program.window, *map(str, self.SMALL))
        self.assertEqual(dd.window_size(program), self.SMALL)

    def assert_no_memory_error_of_its_own(self, program, min_frames, frames_prefix):
        """After the program has ended with status 0: no record whose first
        frame outside the allocator is the project's, none left after the
        suppressions, and at least min_frames frames drawn."""
        program.close()
        with open(self.log) as f:
            text = f.read()
        elapsed = time.monotonic() - self.started
        frames = dd.frames_drawn(program.stderr_lines, frames_prefix)
        print(f"memcheck run: {elapsed:.0f} s, {frames} frames")

        found = [r for r in records(text) if any(k in r[0] for k in KINDS)]
        own = [r for r in found if is_projects_own(r)]
        summary = re.findall(r"ERROR SUMMARY: (\d+) errors", text)
        self.assertTrue(summary, "valgrind wrote no summary:\n" + text[-3000:])
        self.assertEqual(own, [], "memory errors in the project's own code:\n\n"
                         + "\n\n".join("\n".join(r) for r in own))
        self.assertEqual(int(summary[-1]), 0, "errors left after the suppressions:\n\n"
                         + "\n\n".join("\n".join(r) for r in found) + "\n\n" + text[-1500:])
        self.assertIsNotNone(frames, program.stderr_lines)
        self.assertGreaterEqual(frames, min_frames)


class DemoMemcheckTest(MemcheckCase):
    LOG_NAME = "frostlings-memcheck.log"

    def test_a_run_through_every_mode_has_no_memory_error_of_its_own(self):
        demo = self.start_under_memcheck(BINARY)
        self.assertEqual(demo.read_lines(4, timeout=300), dd.START_LINES)
        demo.draw(2, timeout=600)
        # The small window, then turning while the modes change, so every
        # frame differs from the last; walking and tilting on top for the
        # other camera paths.
        self.shrink(demo)
        demo.keydown("Right", "Up", "F1")
        demo.draw(1, timeout=600)
        for n in range(1, 8):
            demo.key("F5")
            self.assertEqual(demo.read_lines(1, timeout=60), [dd.MODE_LINES[n % len(dd.MODE_LINES)]])
            # The line is printed in the key callback, between frames: the
            # frame after it is drawn in the new mode.
            demo.draw(1, timeout=600)
        demo.keyup("Right", "Up", "F1")
        self.assertEqual(demo.quit(timeout=300), 0)
        # Two frames at the start size, one in the small window, one per mode.
        self.assert_no_memory_error_of_its_own(demo, 10, dd.FRAMES_DRAWN_PREFIX)


class LabMemcheckTest(MemcheckCase):
    LOG_NAME = "frostlings-lab-memcheck.log"

    def test_a_run_through_the_settings_has_no_memory_error_of_its_own(self):
        # Started as a set of 10 x 10 with the coverage chain, labels and the
        # panel: the set's fill and draw, the chain's build and upload, the
        # label projection and the panel's text in the first frames.
        lab = self.start_under_memcheck(
            LAB_BINARY, ("--draw", "set", "--grid", "10", "--mips", "coverage", "--labels", "on",
                         "--panel", "on"),
            program=dd.LAB_PROGRAM, title=dd.LAB_TITLE)
        printed = lab.read_lines(7, timeout=300)
        self.assertEqual([l.split()[:4] for l in printed[:6]],
                         [["mips", "coverage", "level", str(k)] for k in range(6)], printed)
        self.assertEqual(printed[6], dd.MODE_LINES[0])
        lab.draw(1, timeout=600)
        self.shrink(lab)
        # Each key, then one frame drawn with it: the centre pivot, the
        # sorted blend over the set, the set made anew for the grid's next
        # step (20 x 20), the box chain, the turned pose with the camera
        # walking and turning, the next mode, and per-tree drawing with the
        # panel off. (The chain comes after two m presses: coverage, off, box.)
        lab.keydown("Up", "Left")
        for key in ("p", "c", "c", "g", "m", "m", "v", "F5", "d", "i"):
            lab.key(key)
            lab.draw(1, timeout=600)
        lab.keyup("Up", "Left")
        # m twice: no chain, then the box chain's six levels; then F5's line.
        printed = lab.read_lines(7, timeout=60)
        self.assertEqual([l.split()[:4] for l in printed[:6]],
                         [["mips", "box", "level", str(k)] for k in range(6)], printed)
        self.assertEqual(printed[6:], [dd.MODE_LINES[1]])
        self.assertEqual(lab.quit(timeout=300), 0)
        # One frame at the start size and one after each key at least.
        self.assert_no_memory_error_of_its_own(lab, 10, dd.LAB_PROGRAM + ": ")


if __name__ == "__main__":
    unittest.main(verbosity=2)
