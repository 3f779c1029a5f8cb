// frame_gate — what test builds add to a program's frame cycle: a report of
// every GL error each frame leaves, the number of frames drawn at exit, and a
// gate through which a test driver grants frames one batch at a time.
//
// All of it exists in FROSTLINGS_GL_CHECKS builds only; elsewhere both calls
// below do nothing and the program runs as it always does. Everything runs on
// GLUT's one thread.
//
// Reports go to standard error, each line beginning with the program's name:
//   "NAME: GL error 0x0502 in frame 7"  (frames counted from 1)
//   "NAME: 1234 frames drawn"            (at exit, once a frame has been drawn)
//   "NAME: frame F"                      (a grant is on the X server; F frames so far)
//
// The gate, on when the environment holds FROSTLINGS_FRAME_GATE: each line
// "N" on standard input grants N frames. Every key event that reached the X
// server before the grant line is handled before the first of them, and the
// N frames are drawn back to back with no event in between that was not
// already sent. "0" grants none and only reports, once the events sent
// before it have been handled. Any other line (not only digits, empty, or
// more than 1000000 frames) is refused: one line on standard error
//   "NAME: frame gate: refused "TEXT": a grant is a line of digits, 0 to 1000000"
// and neither frames nor a report. A line of more than 31 bytes is refused
// too, and the gate then reads no more grants (the program goes on and
// handles its keys).
#pragma once

// ---- Program set-up ------------------------------------------------------------

// Names the program for every report (program: a static string, kept, not
// copied) and, when the gate is on, replaces GLUT's idle callback with the
// gated one, which calls frame for each granted frame. frame is the program's
// whole frame, swap included, and calls reportFrameDrawn after its swap.
// Call after glutIdleFunc. A program that draws without calling this (a GL
// test calling its frame function by hand) is named by its executable's file
// name in the reports.
void installFrameGate(const char* program, void (*frame)());

// ---- Every frame -----------------------------------------------------------------

// After the frame's swap: counts the frame and reports every GL error left
// behind, naming the frame. The first call arranges the report at exit.
void reportFrameDrawn();
