// The lab's frame: set-up, settings put in force, reshape, and one frame in
// the demo's order with the lab's trees, labels and panel. Frames of the
// coverage cut-out are drawn into a multisample framebuffer object and
// resolved into the single-sample window; every other frame draws straight
// into the window and never touches that framebuffer.

#include "lab_state.h"

#include <cstdio>
#include <cstdlib>

#define GL_GLEXT_PROTOTYPES
#include <GL/glut.h>
#include <GL/glext.h>

#include "frame_gate.h"
#include "scene.h"

// ---- Module state ----------------------------------------------------------------

LabSettings lab = {};
int labWidth = defaultWindowWidth;
int labHeight = defaultWindowHeight;
long labFrames = 0;
int coverageFramebufferRefused = 0;

// The multisample framebuffer of coverage frames, with its colour and depth
// renderbuffers: lab.samples samples, coverageWidth x coverageHeight pixels.
// Made by the first coverage frame, deleted by a reshape (the next coverage
// frame makes it again at the new size); all three 0 while there is none.
// Owned here, in the window's context.
static GLuint coverageFramebuffer = 0;
static GLuint coverageColour = 0;
static GLuint coverageDepth = 0;
static int coverageWidth = 0;
static int coverageHeight = 0;

// ---- Internal helpers ------------------------------------------------------------

// Deletes the coverage framebuffer and its renderbuffers, if there are any.
static void releaseCoverageFramebuffer() {
    if (coverageFramebuffer == 0) {
        return;
    }
    glDeleteFramebuffers(1, &coverageFramebuffer);
    glDeleteRenderbuffers(1, &coverageColour);
    glDeleteRenderbuffers(1, &coverageDepth);
    coverageFramebuffer = coverageColour = coverageDepth = 0;
}

// The depth format of the window's own depth buffer, so that the scene's
// depth tests decide in the framebuffer as they do in the window.
static GLenum windowDepthFormat() {
    GLint bits = 0;
    glGetIntegerv(GL_DEPTH_BITS, &bits);
    return bits >= 32   ? GL_DEPTH_COMPONENT32
           : bits <= 16 ? GL_DEPTH_COMPONENT16
                        : GL_DEPTH_COMPONENT24;
}

// Makes the coverage framebuffer at the window's size when there is none,
// and leaves it bound for drawing and reading. Returns 0, or -1 with the
// window's framebuffer bound and nothing kept when the GL refuses it.
static int bindCoverageFramebuffer() {
    if (coverageFramebuffer == 0) {
        // The window's depth bits are read before anything is bound: with a
        // framebuffer object bound they would be its own.
        const GLenum depthFormat = windowDepthFormat();
        coverageWidth = labWidth > 0 ? labWidth : 1;
        coverageHeight = labHeight > 0 ? labHeight : 1;
        // A window wider or taller than a renderbuffer can be (X allows
        // that) gets none: asking would be a GL error.
        GLint largest = 0;
        glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &largest);
        if (coverageWidth > largest || coverageHeight > largest) {
            return -1;
        }
        glGenRenderbuffers(1, &coverageColour);
        glBindRenderbuffer(GL_RENDERBUFFER, coverageColour);
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, lab.samples, GL_RGBA8, coverageWidth,
                                         coverageHeight);
        glGenRenderbuffers(1, &coverageDepth);
        glBindRenderbuffer(GL_RENDERBUFFER, coverageDepth);
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, lab.samples, depthFormat, coverageWidth,
                                         coverageHeight);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        glGenFramebuffers(1, &coverageFramebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, coverageFramebuffer);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                  coverageColour);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                                  coverageDepth);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            releaseCoverageFramebuffer();
            return -1;
        }
        return 0;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, coverageFramebuffer);
    return 0;
}

// Averages the coverage framebuffer's samples into the window's back buffer
// and binds the window's framebuffer again.
static void resolveCoverageFramebuffer() {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, coverageFramebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBlitFramebuffer(0, 0, coverageWidth, coverageHeight, 0, 0, coverageWidth, coverageHeight,
                      GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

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

// The coverage framebuffer has the old size: it goes, and the next coverage
// frame makes one of the new. A framebuffer the GL refused may be had at the
// new size, so coverage is asked for again.
void handleLabReshape(int width, int height) {
    labWidth = width;
    labHeight = height;
    handleReshape(width, height);
    releaseCoverageFramebuffer();
    if (coverageFramebufferRefused) {
        coverageFramebufferRefused = 0;
        resolveFallbacks();
    }
}

// One frame in the demo's order. The panel takes the place of the demo's
// frame-rate text; without it that text is drawn as the demo draws it. While
// coverage is drawn the whole frame, panel included, goes into the coverage
// framebuffer with multisampling on, and is resolved into the window before
// the swap; a framebuffer the GL refuses turns coverage into its fallback
// from this frame on.
void drawLabFrame() {
    if (drawnCutout == LabCutoutCoverage && bindCoverageFramebuffer() != 0) {
        coverageFramebufferRefused = 1;
        resolveFallbacks();
    }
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
        resolveCoverageFramebuffer();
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
