// The lab's frame: set-up, settings put in force, reshape, and one frame in
// the demo's order with the lab's trees, labels and panel.

#include "lab_state.h"

#include <cstdio>
#include <cstdlib>

#include <GL/glut.h>

#include "frame_gate.h"
#include "scene.h"

// ---- Module state ----------------------------------------------------------------

LabSettings lab = {};
int labWidth = defaultWindowWidth;
int labHeight = defaultWindowHeight;
long labFrames = 0;

// ---- Public functions ------------------------------------------------------------

int setupLab(const LabSettings& settings) {
    labStartCamera = camera;
    sceneProgramName = "frostlings-lab";
    setupScene();
    setupLabTrees();
    return setLabSettings(settings);
}

int setLabSettings(const LabSettings& settings) {
    const int previousGrid = lab.grid;
    lab = settings;
    if (ensureTreeSet() != 0) {
        lab.grid = previousGrid;
        return -1;
    }
    uploadTreeLevels();
    // The fallbacks decide whether the set shows the atlas (which the GPU set
    // of the grid, made in them, never does): then the set is made again.
    resolveFallbacks();
    if (ensureTreeSet() != 0) {
        return -1;
    }
    applyLabPose(lab.pose);
    restartPanelMeasure();
    return 0;
}

void handleLabReshape(int width, int height) {
    labWidth = width;
    labHeight = height;
    handleReshape(width, height);
}

// One frame in the demo's order. The panel takes the place of the demo's
// frame-rate text; without it that text is drawn as the demo draws it. The
// whole frame is multisampled while coverage is drawn, and only then, so
// that every other cut-out draws on the multisample window exactly as on a
// single-sample one.
void drawLabFrame() {
    const bool multisampled = drawnCutout == LabCutoutCoverage;
    if (multisampled) {
        glEnable(GL_MULTISAMPLE);
    }
    countPanelFrame();
    labFrames++;
    applyCameraMotion();
    BillboardView view;
    view.eye = camera.position;
    applyViewTransform();
    glGetFloatv(GL_MODELVIEW_MATRIX, view.matrix);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    drawGroundAndSnowmanModels();
    drawLabTrees(view);
    if (lab.labels) {
        drawLabLabels(view);
    }
    if (lab.panel) {
        drawPanel();
    } else {
        updateFrameRate();
        drawFrameRateOverlayIn(labWidth, labHeight);
    }
    if (multisampled) {
        glDisable(GL_MULTISAMPLE);
    }
    glutSwapBuffers();
    reportFrameDrawn();
    const bool last = lab.frames > 0 && labFrames >= lab.frames;
    if (lab.capture != nullptr && (last || lab.captureEach)) {
        captureFrame();
    }
    if (last) {
        exit(0);
    }
}
