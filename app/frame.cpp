// Program entry helpers and the frame cycle.

#include "app.h"

#include <cstdlib>

#include <GL/glut.h>

#include "camera.h"
#include "frame_gate.h"
#include "scene.h"

// ---- Constants -------------------------------------------------------------------

static const unsigned char escapeKey = 27;

// ---- Public functions ------------------------------------------------------------

void handleKey(unsigned char key, int, int) {
    if (key == escapeKey) {
        exit(0);
    }
}

// One frame, in a fixed order. Every pass returns with the model-view matrix
// selected and as it found it, so each starts from this frame's view.
// The eye position for the trees is copied after this frame's motion and
// before the view is loaded. After the swap, test builds report the frame's
// GL errors (frame_gate); other builds do nothing there.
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
    reportFrameDrawn();
}
