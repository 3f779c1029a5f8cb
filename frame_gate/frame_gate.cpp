// The test builds' frame report and frame gate. Without FROSTLINGS_GL_CHECKS
// both public functions are empty, and nothing here needs X11 or GLX.

#include "frame_gate.h"

#ifdef FROSTLINGS_GL_CHECKS
#include <cerrno> // program_invocation_short_name
#include <cstdio>
#include <cstdlib>

#include <GL/glut.h>
#include <GL/glx.h> // glXGetCurrentDisplay, XSync
#include <poll.h>
#include <unistd.h>

// ---- Constants -------------------------------------------------------------------

// The gated idle callback waits this long for a grant before it hands back to
// GLUT, so that key events are still handled while no frame is granted.
static const int gateWaitMs = 2;

// The most frames one grant line may ask for: hours of frames at any frame
// rate, far more than a test needs, and never an endless run.
static const long maxGrantFrames = 1000000;

// Room for a grant line, its end excluded; a longer line is refused.
static const int grantLineRoom = 31;

// ---- Module state ----------------------------------------------------------------

// The name that begins every report, and the frame the gate draws; set by
// installFrameGate (the name is the caller's static string).
static const char* reportName = nullptr;
static void (*gatedFrame)() = nullptr;

// Frames drawn so far; names the frame in a GL error report.
static long framesDrawn = 0;

// Frame gate: frames granted and not yet drawn, whether the driver waits for
// the report of a finished grant, and what has arrived on standard input of
// the next grant line. stdinClosed is set at end of file, and after a line
// too long to be a grant: no more is read then.
static long framesGranted = 0;
static bool grantReportDue = false;
static char grantLine[grantLineRoom + 1];
static int grantLineLength = 0;
static bool stdinClosed = false;

// ---- Internal helpers ------------------------------------------------------------

static const char* programName() {
    return reportName != nullptr ? reportName : program_invocation_short_name;
}

// At exit, the number of frames drawn, so that a test that drives the
// program knows how much work it saw.
static void reportFramesDrawn() {
    fprintf(stderr, "%s: %ld frames drawn\n", programName(), framesDrawn);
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

// The frames a whole grant line of length bytes asks for, or -1 unless it is
// one or more digits worth 0..maxGrantFrames (a NUL byte is no digit).
static long grantedFrames(const char* line, int length) {
    if (length == 0) {
        return -1;
    }
    long frames = 0;
    for (int i = 0; i < length; ++i) {
        if (line[i] < '0' || line[i] > '9') {
            return -1;
        }
        // Stops before the sum could pass maxGrantFrames, however many digits follow.
        frames = frames * 10 + (line[i] - '0');
        if (frames > maxGrantFrames) {
            return -1;
        }
    }
    return frames;
}

// One line on standard error for a refused grant line of length bytes (its
// room holds one more, for the end), shown with every byte that is not
// printable ASCII as '?'.
static void reportRefusedLine(char* line, int length) {
    for (int i = 0; i < length; ++i) {
        if (line[i] < ' ' || line[i] > '~') {
            line[i] = '?';
        }
    }
    line[length] = '\0';
    fprintf(stderr, "%s: frame gate: refused \"%s\": a grant is a line of digits, 0 to %ld\n",
            programName(), line, maxGrantFrames);
    fflush(stderr);
}

// Reads what standard input holds, waiting at most gateWaitMs, up to the end
// of one line. Returns the line's number once a whole line of digits within
// the bound has arrived, -1 until then and for a refused line. A line longer
// than grantLineRoom closes the gate's input, since its end may never come
// (an endless stream would otherwise be read for ever).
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
    // its report, so there is never much to read. At most one line's room is
    // read per call.
    while (read(STDIN_FILENO, &c, 1) == 1) {
        if (c == '\n') {
            const int length = grantLineLength;
            grantLineLength = 0;
            const long frames = grantedFrames(grantLine, length);
            if (frames < 0) {
                reportRefusedLine(grantLine, length);
            }
            return frames;
        }
        if (grantLineLength == grantLineRoom) {
            fprintf(stderr,
                    "%s: frame gate: refused a line longer than %d bytes; reads no more grants\n",
                    programName(), grantLineRoom);
            fflush(stderr);
            stdinClosed = true;
            return -1;
        }
        grantLine[grantLineLength++] = c;
        if (poll(&input, 1, 0) <= 0) {
            return -1;
        }
    }
    stdinClosed = true;
    return -1;
}

// The idle callback of a gated run. Before the first frame of a grant GLUT
// handles every key event that the round trip at the grant fetched; the
// frames are then drawn one per idle call. Once the last one is on the
// server, "NAME: frame F" (F counts the display callback's frames too) goes
// to standard error.
static void drawGatedFrame() {
    if (framesGranted > 0) {
        gatedFrame();
        --framesGranted;
        return;
    }
    if (grantReportDue) {
        syncWithServer();
        fprintf(stderr, "%s: frame %ld\n", programName(), framesDrawn);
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

void installFrameGate(const char* program, void (*frame)()) {
#ifdef FROSTLINGS_GL_CHECKS
    reportName = program;
    gatedFrame = frame;
    if (getenv("FROSTLINGS_FRAME_GATE") != nullptr) {
        glutIdleFunc(drawGatedFrame);
    }
#else
    (void)program;
    (void)frame;
#endif
}

void reportFrameDrawn() {
#ifdef FROSTLINGS_GL_CHECKS
    if (framesDrawn == 0) {
        atexit(reportFramesDrawn);
    }
    ++framesDrawn;
    for (GLenum error = glGetError(); error != GL_NO_ERROR; error = glGetError()) {
        fprintf(stderr, "%s: GL error 0x%04x in frame %ld\n", programName(), error, framesDrawn);
    }
#endif
}
