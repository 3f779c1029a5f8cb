// Program entry helpers and the frame cycle.

#include "app.h"

#include <cstdio>
#include <cstdlib>

#include <GL/glut.h>

#include "scene.h"

// ---- Constants -------------------------------------------------------------------

static const unsigned char escapeKey = 27;

#ifdef FROSTLINGS_GL_CHECKS
// ---- Module state ----------------------------------------------------------------

// Frames drawn so far; names the frame in a GL error report.
static long framesDrawn = 0;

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
