"""End-to-end under valgrind's memcheck: a short run of the real binary through
every billboard mode, the held keys and a reshape, then Esc.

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
DATA = os.environ["FROSTLINGS_DATA"]
SOURCE = os.environ["FROSTLINGS_SOURCE_DIR"]
SUPPRESSIONS = os.path.join(SOURCE, "tests", "valgrind.supp")
# Source folders whose code is the project's own.
PROJECT_DIRS = ["app", "scene", "billboard", "text", "tga"]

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


class MemcheckTest(unittest.TestCase):
    # Under memcheck a frame takes a second or more at the full size; a
    # small window keeps the run short and still draws every GL call of a
    # frame (the cost is in Mesa's pixel work, which the size scales).
    SMALL = (160, 90)

    def setUp(self):
        self.xvfb, self.display = dd.start_xvfb()
        self.workdir = tempfile.mkdtemp(prefix="frostlings-memcheck-")
        self.demo = None

    def tearDown(self):
        if self.demo is not None:
            self.demo.close()
        dd.stop_process(self.xvfb)
        log = os.path.join(self.workdir, "memcheck.log")
        if os.environ.get("FROSTLINGS_ARTIFACTS") and os.path.exists(log):
            shutil.copy(log, os.path.join(os.environ["FROSTLINGS_ARTIFACTS"],
                                          "frostlings-memcheck.log"))
        shutil.rmtree(self.workdir)

    def test_a_run_through_every_mode_has_no_memory_error_of_its_own(self):
        log = os.path.join(self.workdir, "memcheck.log")
        # llvmpipe, rasterising on the main thread: valgrind runs one thread
        # at a time anyway, and without the rasteriser threads there are no
        # thread start-ups and hand-overs to pay for (softpipe, measured, draws
        # fewer frames under memcheck than llvmpipe does).
        env = dict(os.environ, DISPLAY=self.display, LIBGL_ALWAYS_SOFTWARE="1",
                   LP_NUM_THREADS="0")
        args = ["--tool=memcheck", "--leak-check=full", "--errors-for-leak-kinds=definite",
                "--show-leak-kinds=definite", "--track-origins=yes", "--num-callers=40",
                # Mesa unloads its driver at exit; keep its symbols for the
                # leak stacks, so that suppressions by object match them.
                "--keep-debuginfo=yes", "--fullpath-after=",
                # Each record comes with the suppression that would match it,
                # as a start for whoever has to sort out a new one.
                "--gen-suppressions=all",
                f"--suppressions={SUPPRESSIONS}", f"--log-file={log}", BINARY]
        started = time.monotonic()
        self.demo = dd.Demo("valgrind", DATA, self.display, args, env)
        demo = self.demo
        demo.wait_for_window(timeout=300)
        self.assertEqual(demo.read_lines(4, timeout=300), dd.START_LINES)
        # The demo is gated (demo_driver.Demo): each grant below is a known
        # number of frames, however slowly memcheck draws them.
        demo.draw(2, timeout=600)
        # The small window (a reshape), then turning while the modes change,
        # so every frame differs from the last; walking and tilting on top
        # for the other camera paths.
        demo.xdotool("windowsize", demo.window, *map(str, self.SMALL))
        self.assertEqual(dd.window_size(demo), self.SMALL)
        demo.keydown("Right", "Up", "F1")
        demo.draw(1, timeout=600)
        for n in range(1, 8):
            demo.key("F5")
            self.assertEqual(demo.read_lines(1, timeout=60), [dd.MODE_LINES[n % 7]])
            # The line is printed in the key callback, between frames: the
            # frame after it is drawn in the new mode.
            demo.draw(1, timeout=600)
        demo.keyup("Right", "Up", "F1")
        self.assertEqual(demo.quit(timeout=300), 0)
        demo.close()
        with open(log) as f:
            text = f.read()
        elapsed = time.monotonic() - started
        frames = dd.frames_drawn(demo.stderr_lines)
        print(f"memcheck run: {elapsed:.0f} s, {frames} frames")

        found = [r for r in records(text) if any(k in r[0] for k in KINDS)]
        own = [r for r in found if is_projects_own(r)]
        summary = re.findall(r"ERROR SUMMARY: (\d+) errors", text)
        self.assertTrue(summary, "valgrind wrote no summary:\n" + text[-3000:])
        self.assertEqual(own, [], "memory errors in the project's own code:\n\n"
                         + "\n\n".join("\n".join(r) for r in own))
        self.assertEqual(int(summary[-1]), 0, "errors left after the suppressions:\n\n"
                         + "\n\n".join("\n".join(r) for r in found) + "\n\n" + text[-1500:])
        self.assertIsNotNone(frames, demo.stderr_lines)
        # Two frames at the start size, one in the small window, one per mode.
        self.assertGreaterEqual(frames, 10)


if __name__ == "__main__":
    unittest.main(verbosity=2)
