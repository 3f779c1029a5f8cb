// Program entry helpers and the frame cycle.

#include "app.h"

#include <cstdio>
#include <cstdlib>

#include <GL/glut.h>

#ifdef FROSTLINGS_GL_CHECKS
#include <GL/glx.h> // glXGetCurrentDisplay, XSync
#include <poll.h>
#include <unistd.h>
#endif

#include "camera.h"
#include "scene.h"

// ---- Constants -------------------------------------------------------------------

static const unsigned char escapeKey = 27;

#ifdef FROSTLINGS_GL_CHECKS
// The gated idle callback waits this long for a grant before it hands back to
// GLUT, so that key events are still handled while no frame is granted.
static const int gateWaitMs = 2;

// ---- Module state ----------------------------------------------------------------

// Frames drawn so far; names the frame in a GL error report.
static long framesDrawn = 0;

// Frame gate: frames granted and not yet drawn, whether the driver waits for
// the report of a finished grant, and what has arrived on standard input of
// the next grant line. stdinClosed is set at end of file.
static long framesGranted = 0;
static bool grantReportDue = false;
static char grantLine[32];
static int grantLineLength = 0;
static bool stdinClosed = false;

// ---- Internal helpers ------------------------------------------------------------

// At exit, the number of frames drawn, so that a test that drives the demo
// knows how much work it saw.
static void reportFramesDrawn() {
    fprintf(stderr, "frostlings: %ld frames drawn\n", framesDrawn);
}

// Test builds only (CMake option FROSTLINGS_GL_CHECKS): every GL error that a
// frame leaves behind is reported on standard error.
static void reportGlErrors() {
    if (framesDrawn == 0) {
        atexit(reportFramesDrawn);
    }
    ++framesDrawn;
    for (GLenum error = glGetError(); error != GL_NO_ERROR; error = glGetError()) {
        fprintf(stderr, "frostlings: GL error 0x%04x in frame %ld\n", error, framesDrawn);
    }
}

// A round trip to the X server. Afterwards every event the server sent before
// it is in this client's queue, and every request made before it (the swap's
// picture among them) has been carried out.
static void syncWithServer() {
    Display* display = glXGetCurrentDisplay();
    if (display != nullptr) {
        XSync(display, False);
    }
}

// Reads what standard input holds, waiting at most gateWaitMs, up to the end
// of one line. Returns the line's number once a whole line has arrived, -1
// until then. A line that is not a number grants nothing.
static long readGrantLine() {
    if (stdinClosed) {
        usleep(gateWaitMs * 1000);
        return -1;
    }
    pollfd input = {STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, gateWaitMs) <= 0) {
        return -1;
    }
    char c = 0;
    // One byte at a time: the driver writes a short line and then waits for
    // its report, so there is never much to read.
    while (read(STDIN_FILENO, &c, 1) == 1) {
        if (c == '\n') {
            grantLine[grantLineLength] = '\0';
            grantLineLength = 0;
            char* end = nullptr;
            const long frames = strtol(grantLine, &end, 10);
            return (end != grantLine && *end == '\0' && frames >= 0) ? frames : 0;
        }
        if (grantLineLength < static_cast<int>(sizeof grantLine) - 1) {
            grantLine[grantLineLength++] = c;
        }
        if (poll(&input, 1, 0) <= 0) {
            return -1;
        }
    }
    stdinClosed = true;
    return -1;
}

// The idle callback of a gated run. A line "N" on standard input grants N
// frames. Before the first of them GLUT handles every key event that reached
// the X server before the grant, and the N frames are then drawn one per idle
// call with no event in between that was not already sent. Once the last one
// is on the server, "frostlings: frame F" (F: frames drawn so far, the display
// callback's included) goes to standard error. "0" only reports, after the
// events sent before it have been handled: a driver can tell that a key press
// has been seen.
static void drawGatedFrame() {
    if (framesGranted > 0) {
        drawFrame();
        --framesGranted;
        return;
    }
    if (grantReportDue) {
        syncWithServer();
        fprintf(stderr, "frostlings: frame %ld\n", framesDrawn);
        fflush(stderr);
        grantReportDue = false;
        return;
    }
    const long frames = readGrantLine();
    if (frames >= 0) {
        // The events fetched here are handled by GLUT before the next idle call.
        syncWithServer();
        framesGranted = frames;
        grantReportDue = true;
    }
}
#endif

// ---- Public functions ------------------------------------------------------------

void handleKey(unsigned char key, int, int) {
    if (key == escapeKey) {
        exit(0);
    }
}

// One frame, in a fixed order. Every pass returns with the model-view matrix
// selected and as it found it, so each starts from this frame's view.
// The eye position for the trees is copied after this frame's motion and
// before the view is loaded.
void drawFrame() {
    applyCameraMotion();
    const Float3 cam = camera.position;
    applyViewTransform();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    drawGroundAndSnowmanModels();
    drawTrees(cam);
    updateFrameRate();
    drawFrameRateOverlay();
    glutSwapBuffers();
#ifdef FROSTLINGS_GL_CHECKS
    reportGlErrors();
#endif
}

void installFrameGate() {
#ifdef FROSTLINGS_GL_CHECKS
    if (getenv("FROSTLINGS_FRAME_GATE") != nullptr) {
        glutIdleFunc(drawGatedFrame);
    }
#endif
}
