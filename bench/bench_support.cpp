// What the GL benchmarks share: the window, a median, a clock.

#include "bench_support.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <utility>

#include <GL/freeglut.h> // glutMainLoopEvent

#include "camera.h"

// ---- Module state ----------------------------------------------------------------

// The text glRendererLine hands out.
static char rendererLine[256];

// ---- Internal helpers ------------------------------------------------------------

// Nothing is drawn from GLUT's side; freeglut only wants some display callback.
static void ignoreDisplay() {}

// Seconds and nanoseconds both become milliseconds: 2 s and 500,000,000 ns give 2000 + 500 = 2500.
static double clockMilliseconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return 1.0e3 * static_cast<double>(now.tv_sec) + 1.0e-6 * static_cast<double>(now.tv_nsec);
}

// glGetString can return null, for instance after an error, and a null pointer must not reach the
// %s in glRendererLine.
static const char* glString(GLenum name) {
    const GLubyte* text = glGetString(name);
    return text != nullptr ? reinterpret_cast<const char*>(text) : "(unknown)";
}

// ---- Public functions ------------------------------------------------------------

void openBenchWindow(int* argc, char** argv, const char* title) {
    glutInit(argc, argv);
    glutInitDisplayMode(GLUT_DEPTH | GLUT_DOUBLE | GLUT_RGBA);
    glutInitWindowPosition(defaultWindowX, defaultWindowY);
    glutInitWindowSize(defaultWindowWidth, defaultWindowHeight);
    glutCreateWindow(title);
    glutDisplayFunc(ignoreDisplay);
    // Map, expose and the first reshape; GLUT's own reshape sets the viewport.
    glutMainLoopEvent();
}

const char* glRendererLine() {
    // Every call rewrites the same buffer, so an earlier result changes with it; text beyond 255
    // characters is cut off, still terminated.
    snprintf(rendererLine, sizeof rendererLine, "%s, OpenGL %s", glString(GL_RENDERER),
             glString(GL_VERSION));
    return rendererLine;
}

int reportGlErrors(const char* program) {
    int found = 0;
    // Each glGetError call returns one recorded error and clears it, so the loop runs until none
    // is left.
    for (GLenum error = glGetError(); error != GL_NO_ERROR; error = glGetError()) {
        fprintf(stderr, "%s: GL error 0x%04x during the benchmark\n", program, error);
        found = 1;
    }
    return found;
}

double nowMilliseconds() {
    using Clock = std::chrono::steady_clock;
    return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
}

double processCpuMilliseconds() {
    return clockMilliseconds(CLOCK_PROCESS_CPUTIME_ID);
}

double threadCpuMilliseconds() {
    return clockMilliseconds(CLOCK_THREAD_CPUTIME_ID);
}

double percentileOf(std::vector<double> values, double fraction) {
    // Must come before the rank: size() - 1 is unsigned and would wrap round for an empty vector.
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    // The rank is a fractional index into the sorted values. For 10, 20, 30, 40 and fraction 0.5
    // it is 1.5, so below is 1, weight is 0.5 and the result is 25.
    const double rank = fraction * static_cast<double>(values.size() - 1);
    const size_t below = static_cast<size_t>(rank);
    // Fraction 1 or a single value leaves no upper neighbour to blend with.
    if (below + 1 >= values.size()) {
        return values.back();
    }
    const double weight = rank - static_cast<double>(below);
    return values[below] + weight * (values[below + 1] - values[below]);
}

double medianOf(std::vector<double> values) {
    return percentileOf(std::move(values), 0.5);
}

void timePass(void (*pass)(), double* threadMs, double* frameMs) {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Finishes the clear and any earlier GL work, so that neither is charged to the pass.
    glFinish();
    // The thread clock starts before the wall clock and is read after it, so its interval encloses
    // the wall interval.
    const double threadStart = threadCpuMilliseconds();
    const double start = nowMilliseconds();
    pass();
    glFinish();
    *frameMs = nowMilliseconds() - start;
    *threadMs = threadCpuMilliseconds() - threadStart;
}

const char* techniqueName(int t) {
    const BillboardTechniqueTraits* traits =
        billboardTechniqueTraits(static_cast<BillboardTechnique>(t));
    return traits != nullptr ? traits->name : "";
}

const char* goalVerdict(bool met) {
    return met ? "met" : "NOT MET";
}
