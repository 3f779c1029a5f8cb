// bench_support — what the GL benchmarks share: the demo's window opened
// outside GLUT's main loop, a median, and a clock in milliseconds.
#pragma once

#include <vector>

// ---- Window ---------------------------------------------------------------------
// Calls glutInit with the process arguments (GLUT takes its own out of them),
// then opens a window as the demo does (camera.h's default size and place), RGBA,
// double-buffered, with a depth buffer, titled `title`. Registers an empty
// display callback and lets GLUT handle the window's first events, so the
// context is current and the window mapped when it returns. The window lives
// until the process ends.
void openBenchWindow(int* argc, char** argv, const char* title);

const char*
glRendererLine(); // "GL_RENDERER, OpenGL GL_VERSION" of the current context; static text
int reportGlErrors(const char* program); // prints each pending GL error on stderr after the
                                         // program's name; returns 1 if there was one, else 0

// ---- Timing -----------------------------------------------------------------------
double nowMilliseconds();        // a steady clock, in ms from an arbitrary start
double processCpuMilliseconds(); // CPU time of every thread of the process so far, ms
double threadCpuMilliseconds();  // CPU time of the calling thread so far, ms
double percentileOf(std::vector<double> values,
                    double fraction);        // of a copy, linear between
                                             // ranks; fraction 0..1; 0 for no values
double medianOf(std::vector<double> values); // percentileOf(values, 0.5)

// Clears, waits for the GL, runs pass and waits again: *frameMs is the wall
// time of the pass and its GL work, *threadMs the calling thread's CPU time.
void timePass(void (*pass)(), double* threadMs, double* frameMs);

// ---- Reports ----------------------------------------------------------------------
// The billboard core's technique t (0 .. billboardTechniqueCount - 1) as the
// benchmarks' tables name it, "TrueSpherical" and so on; static text.
const char* techniqueName(int t);
// "met" or "NOT MET", the word each goal line ends with; static text.
const char* goalVerdict(bool met);
