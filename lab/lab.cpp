// The lab's frame, its settings live: trees per tree or as one set, cut-outs,
// mip chains, labels and the panel.

#include "lab.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#define GL_GLEXT_PROTOTYPES
#include <GL/glu.h>
#include <GL/glut.h>
#include <GL/glext.h>

#include "app.h"
#include "billboard_set.h"
#include "cutout_mips.h"
#include "scene.h"
#include "tga.h"

// ---- Constants -----------------------------------------------------------------

static const unsigned char escapeKey = 27;
static const float treeSide = 6.0f; // the demo's 6 x 6 quad, world units

// With a mip chain the alpha test cuts at one half: the chain's levels hold
// every alpha between 0 and 1, which the demo's "more than 0" would smear
// into a halo. The coverage chain keeps level 0's share of texels above it.
static const float mipAlphaReference = 0.5f;
// The chain stops at 8 x 8: below, one texel is more than 5 % of the tree's
// covered share and no level can keep it.
static const int mipSmallestSide = 8;

// The demo's near plane; labels nearer than this (or behind) are hidden.
static const float nearPlane = 1.0f;

// Grid sizes the g key steps through.
static const int gridSteps[] = {20, 80, 320};

// Labels: the models' head centres (x, z) in drawing order, and their names,
// in capitals so that every label has the same height. The anchor lies 0.5
// above the head's top (head centre 1.75 up, radius 0.25).
static const float modelAt[4][2] = {{-10, -10}, {-10, 0}, {0, -10}, {0, 0}};
static const char* const modelNames[4] = {"HOLLY", "NORD", "FROST", "IVY"};
static const float labelHeight = 1.75f + 0.25f + 0.5f;
static FontHandle const labelFont = GLUT_BITMAP_8_BY_13;

// Panel: lines of 15 px from (10, 15), in the overlay's top-left pixels.
static const float panelX = 10.0f;
static const float panelY = 15.0f;
static const float panelLineStep = 15.0f;

// ---- Module state ----------------------------------------------------------------

// The settings as they stand; keys change them.
static LabSettings lab = {};
// Window size as last reshaped, pixels.
static int labWidth = 640;
static int labHeight = 360;
// The camera as the program started, for poses.
static ViewCamera labStartCamera = {};
// One set of all the trees of the current grid, at setGrid; owned here.
static BillboardSet* treeSet = nullptr;
static int setGrid = 0;
// Sample buffers of the window (GL_SAMPLE_BUFFERS, GL_SAMPLES).
static int sampleBuffers = 0;
static int samples = 0;
// The settings as drawn after fallbacks, and the fallback line ("" when none).
static int drawnCutout = LabCutoutTest;
static int drawnPivot = LabPivotBottom;
static char fallbackLine[200] = "";
// Frames drawn, and the panel's measure: frames and start of the interval.
static long labFrames = 0;
static long intervalFrames = -1;
static std::chrono::steady_clock::time_point intervalStart;
static float panelFrameTimeMs = 0.0f;

// ---- Internal helpers ------------------------------------------------------------

static void holdKey(int key, int frames) {
    handleSpecialKeyDown(key, 0, 0);
    for (int f = 0; f < frames; f++) {
        applyCameraMotion();
    }
    handleSpecialKeyUp(key, 0, 0);
}

// Decides what is drawn for the settings and this GL; one line on stderr and
// on the panel for what falls back, printed when it changes.
static void resolveFallbacks() {
    char line[sizeof fallbackLine] = "";
    drawnCutout = lab.cutout;
    drawnPivot = lab.pivot;
    if (lab.cutout == LabCutoutCoverage && sampleBuffers == 0) {
        drawnCutout = LabCutoutTest;
        snprintf(
            line, sizeof line,
            "cutout coverage: no multisample window (%d samples asked, 0 given); drawn with test",
            lab.samples);
    } else if (lab.pivot == LabPivotCentre && lab.draw == LabDrawTree) {
        drawnPivot = LabPivotBottom;
        snprintf(line, sizeof line,
                 "pivot centre: drawn by sets only; the trees stand on their bottom");
    }
    if (strcmp(line, fallbackLine) != 0) {
        snprintf(fallbackLine, sizeof fallbackLine, "%s", line);
        if (line[0] != '\0') {
            fprintf(stderr, "frostlings-lab: %s\n", line);
            fflush(stderr);
        }
    }
}

// The set of the current grid; made again when the grid changed.
static int ensureTreeSet() {
    if (treeSet != nullptr && setGrid == lab.grid) {
        return 0;
    }
    releaseBillboardSet(treeSet);
    treeSet = nullptr;
    const int count = lab.grid * lab.grid;
    std::vector<Float3> positions(static_cast<size_t>(count));
    for (int k = 0; k < count; k++) {
        positions[static_cast<size_t>(k)] = treeGridPosition(lab.grid, k);
    }
    const BillboardStatus status =
        createBillboardSet(count, positions.data(), nullptr, nullptr, treeSide, treeSide, &treeSet);
    if (status != BillboardOk) {
        fprintf(stderr, "frostlings-lab: cannot make a set of %d trees: %s\n", count,
                billboardStatusName(status));
        return -1;
    }
    setGrid = lab.grid;
    return 0;
}

// Level 0 alone with the demo's filters, or a chain uploaded level by level;
// each level's covered share goes to stdout. Leaves texture 0 bound.
static void uploadTreeLevels() {
    // The scene gave the texture its level 0 exactly when it could use the
    // picture, which treeImage then holds; without it the trees stay plain.
    glBindTexture(GL_TEXTURE_2D, treeTexture);
    GLint level0Width = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &level0Width);
    if (level0Width == 0) {
        glBindTexture(GL_TEXTURE_2D, 0);
        return;
    }
    if (lab.mips == LabMipsOff) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, treeImage->width, treeImage->height, 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, treeImage->pixels);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 1000);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glBindTexture(GL_TEXTURE_2D, 0);
        return;
    }
    const MipFilter filter = lab.mips == LabMipsBox ? MipBox : MipCoverage;
    MipChain chain;
    const MipStatus mipStatus =
        buildMipChain(treeImage->pixels, treeImage->width, treeImage->height, filter,
                      mipAlphaReference, mipSmallestSide, &chain);
    if (mipStatus != MipOk) {
        fprintf(stderr, "frostlings-lab: cannot build the mip chain (%s); level 0 only\n",
                mipStatusName(mipStatus));
        glBindTexture(GL_TEXTURE_2D, 0);
        return;
    }
    const float level0 = mipCoveredFraction(chain.levels[0], mipAlphaReference);
    for (int k = 0; k < chain.levelCount; k++) {
        const MipLevel& level = chain.levels[k];
        glTexImage2D(GL_TEXTURE_2D, k, GL_RGBA, level.width, level.height, 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, level.pixels);
        const float covered = mipCoveredFraction(level, mipAlphaReference);
        printf("mips %s level %d %dx%d covered %.4f (%+.1f %% of level 0)\n",
               labSettingWord(LabWordMips, lab.mips), k, level.width, level.height, covered,
               100.0 * (covered / level0 - 1.0));
    }
    fflush(stdout);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, chain.levelCount - 1);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    releaseMipChain(&chain);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// Over the demo's tree-pass state (blending, alpha test above 0): the
// cut-out as drawn. Paired with endCutout inside the tree pass.
static void beginCutout() {
    if (drawnCutout == LabCutoutCoverage) {
        glDisable(GL_BLEND);
        glDisable(GL_ALPHA_TEST);
        glEnable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    } else if (drawnCutout == LabCutoutTest && lab.mips != LabMipsOff) {
        glAlphaFunc(GL_GREATER, mipAlphaReference);
    }
}

static void endCutout() {
    if (drawnCutout == LabCutoutCoverage) {
        glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    }
    glAlphaFunc(GL_GREATER, 0.0f);
}

// The trees: per tree through the scene's drawTree, or the set in one call.
// Sorted blending takes the set's back-to-front order in both ways.
static void drawLabTrees(const BillboardView& view) {
    const bool sorted = drawnCutout == LabCutoutBlend;
    BillboardOptions options = defaultBillboardOptions();
    options.pivotV = drawnPivot == LabPivotCentre ? 0.5f : 0.0f;
    // The lab's modes are the techniques of the same number.
    const BillboardTechnique technique = static_cast<BillboardTechnique>(lab.mode);
    beginTreePass();
    beginCutout();
    if (lab.draw == LabDrawSet) {
        if (fillBillboardSet(treeSet, view, technique, options, sorted ? 1 : 0) == BillboardOk) {
            drawBillboardSet(treeSet);
        }
    } else if (sorted && fillBillboardSet(treeSet, view, technique, options, 1) == BillboardOk) {
        for (int k = 0; k < treeSet->count; k++) {
            drawTree(treeSet->positions[treeSet->order[k]], view.eye, lab.mode);
        }
    } else {
        const int count = lab.grid * lab.grid;
        for (int k = 0; k < count; k++) {
            drawTree(treeGridPosition(lab.grid, k), view.eye, lab.mode);
        }
    }
    endCutout();
    endTreePass();
}

// Each name centred over its anchor, baseline on it, in yellow, over
// everything (depth test off inside). Glyphs are placed one by one, so a
// label at the window's edge keeps its visible part.
static void drawLabels(const BillboardView& view) {
    GLdouble projection[16];
    GLint viewport[4];
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    glGetIntegerv(GL_VIEWPORT, viewport);
    glDisable(GL_DEPTH_TEST);
    glColor3f(1.0f, 1.0f, 0.0f);
    beginOverlayProjection(labWidth, labHeight);
    glPushMatrix();
    glLoadIdentity();
    for (int m = 0; m < 4; m++) {
        const Float3 anchor = {modelAt[m][0], labelHeight, modelAt[m][1]};
        float x = 0.0f;
        float y = 0.0f;
        if (labelWindowPosition(view, projection, viewport, nearPlane, anchor, &x, &y) == 0) {
            continue;
        }
        int width = 0;
        for (const char* c = modelNames[m]; *c != '\0'; c++) {
            width += glutBitmapWidth(labelFont, *c);
        }
        drawSpacedBitmapText(x - 0.5f * width, static_cast<float>(labHeight) - y, 0, labelFont,
                             modelNames[m]);
    }
    glPopMatrix();
    endOverlayProjection();
    glEnable(GL_DEPTH_TEST);
}

static std::string modeName(int mode) {
    std::string line = billboardModeLine(mode);
    if (!line.empty() && line.back() == '\n') {
        line.pop_back();
    }
    return line;
}

// The settings as drawn, the frame time and any fallback, in cyan.
static void drawPanel() {
    char lines[5][200];
    snprintf(lines[0], sizeof lines[0], "mode %d %s", lab.mode, modeName(lab.mode).c_str());
    snprintf(lines[1], sizeof lines[1], "draw %s  grid %d x %d = %d trees",
             labSettingWord(LabWordDraw, lab.draw), lab.grid, lab.grid, lab.grid * lab.grid);
    snprintf(lines[2], sizeof lines[2], "pivot %s  cutout %s  mips %s  labels %s",
             labSettingWord(LabWordPivot, drawnPivot), labSettingWord(LabWordCutout, drawnCutout),
             labSettingWord(LabWordMips, lab.mips), lab.labels ? "on" : "off");
    if (panelFrameTimeMs > 0.0f) {
        snprintf(lines[3], sizeof lines[3], "frame %.2f ms (%.1f fps)", panelFrameTimeMs,
                 1000.0f / panelFrameTimeMs);
    } else {
        snprintf(lines[3], sizeof lines[3], "frame: measuring");
    }
    snprintf(lines[4], sizeof lines[4], "%s", fallbackLine);
    glColor3f(0.0f, 1.0f, 1.0f);
    beginOverlayProjection(labWidth, labHeight);
    glPushMatrix();
    glLoadIdentity();
    for (int k = 0; k < 5; k++) {
        drawBitmapText(panelX, panelY + panelLineStep * k, overlayFont, lines[k]);
    }
    glPopMatrix();
    endOverlayProjection();
}

// Frames since the interval began and the wall time they took, from one
// frame's start to another's: the panel's figure is their mean once the
// interval has lasted a second. intervalFrames -1: the next frame starts one.
static void countPanelFrame() {
    const auto now = std::chrono::steady_clock::now();
    if (intervalFrames < 0) {
        intervalStart = now;
        intervalFrames = 0;
        return;
    }
    intervalFrames++;
    const double ms = std::chrono::duration<double, std::milli>(now - intervalStart).count();
    if (ms >= labPanelIntervalMs) {
        panelFrameTimeMs = static_cast<float>(ms / intervalFrames);
        intervalFrames = 0;
        intervalStart = now;
    }
}

// A change of settings starts a new interval: the figure on the panel is
// always of frames drawn with the settings it shows.
static void restartPanelMeasure() {
    intervalFrames = -1;
    panelFrameTimeMs = 0.0f;
}

#ifdef FROSTLINGS_GL_CHECKS
static void reportFramesDrawn() {
    fprintf(stderr, "frostlings-lab: %ld frames drawn\n", labFrames);
}

// Test builds only: every GL error a frame leaves behind, on stderr.
static void reportGlErrors() {
    if (labFrames == 1) {
        atexit(reportFramesDrawn);
    }
    for (GLenum error = glGetError(); error != GL_NO_ERROR; error = glGetError()) {
        fprintf(stderr, "frostlings-lab: GL error 0x%04x in frame %ld\n", error, labFrames);
    }
}
#endif

// After the frame's swap the back buffer still holds it on llvmpipe (see
// tools/gallery); the capture reads it there.
static void captureAndExit() {
    glReadBuffer(GL_BACK);
    const int number = tgaFileCounter;
    const TgaStatus status = captureScreenToTga(lab.capture, 0, 0, labWidth, labHeight);
    if (status != TgaOk) {
        fprintf(stderr, "frostlings-lab: capture %s%d.tga failed: %s (%s)\n", lab.capture, number,
                tgaStatusName(status), strerror(errno));
        exit(1);
    }
    printf("capture %s%d.tga\n", lab.capture, number);
    fflush(stdout);
    exit(0);
}

// ---- Public functions ------------------------------------------------------------

int labelWindowPosition(const BillboardView& view, const double projection[16],
                        const int viewport[4], float near, Float3 p, float* x, float* y) {
    // In front of the near plane w is positive, so gluProject's window
    // position is the point's own, not its mirror image.
    if (!(billboardViewDepth(view, p) >= near)) {
        return 0;
    }
    GLdouble model[16];
    for (int k = 0; k < 16; k++) {
        model[k] = view.matrix[k];
    }
    GLdouble wx = 0.0;
    GLdouble wy = 0.0;
    GLdouble wz = 0.0;
    if (gluProject(p.x, p.y, p.z, model, projection, viewport, &wx, &wy, &wz) != GL_TRUE) {
        return 0;
    }
    *x = static_cast<float>(wx);
    *y = static_cast<float>(wy);
    return 1;
}

int setupLab(const LabSettings& settings) {
    labStartCamera = camera;
    setupScene();
    glGetIntegerv(GL_SAMPLE_BUFFERS, &sampleBuffers);
    glGetIntegerv(GL_SAMPLES, &samples);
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
    resolveFallbacks();
    applyLabPose(lab.pose);
    restartPanelMeasure();
    return 0;
}

void applyLabPose(int pose) {
    camera = labStartCamera;
    if (pose >= LabPoseTurned) {
        holdKey(GLUT_KEY_UP, 15);
        holdKey(GLUT_KEY_RIGHT, 70);
    }
    if (pose >= LabPoseTilted) {
        holdKey(GLUT_KEY_F1, 25);
    }
    holdKey(lab.walk < 0 ? GLUT_KEY_DOWN : GLUT_KEY_UP, abs(lab.walk));
    lab.pose = pose;
}

float labPanelFrameTime() {
    return panelFrameTimeMs;
}

void handleLabReshape(int width, int height) {
    labWidth = width;
    labHeight = height;
    handleReshape(width, height);
}

// One frame in the demo's order. The panel takes the place of the demo's
// frame-rate text; without it that text is drawn as the demo draws it.
void drawLabFrame() {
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
        drawLabels(view);
    }
    if (lab.panel) {
        drawPanel();
    } else {
        updateFrameRate();
        drawFrameRateOverlayIn(labWidth, labHeight);
    }
    glutSwapBuffers();
#ifdef FROSTLINGS_GL_CHECKS
    reportGlErrors();
#endif
    if (lab.frames > 0 && labFrames >= lab.frames) {
        if (lab.capture != nullptr) {
            captureAndExit();
        }
        exit(0);
    }
}

void handleLabKey(unsigned char key, int, int) {
    switch (key) {
    case escapeKey:
        exit(0);
    case 'd':
        lab.draw = 1 - lab.draw;
        break;
    case 'g': {
        int next = gridSteps[0];
        for (int step : gridSteps) {
            if (step > lab.grid) {
                next = step;
                break;
            }
        }
        const int previous = lab.grid;
        lab.grid = next;
        if (ensureTreeSet() != 0) {
            lab.grid = previous;
            ensureTreeSet();
        }
        break;
    }
    case 'p':
        lab.pivot = 1 - lab.pivot;
        break;
    case 'c':
        lab.cutout = (lab.cutout + 1) % 3;
        break;
    case 'm':
        lab.mips = (lab.mips + 1) % 3;
        uploadTreeLevels();
        break;
    case 'l':
        lab.labels = 1 - lab.labels;
        break;
    case 'i':
        lab.panel = 1 - lab.panel;
        break;
    case 'v':
        applyLabPose((lab.pose + 1) % 3);
        break;
    default:
        return;
    }
    resolveFallbacks();
    restartPanelMeasure();
}

// F5 advances the lab's own mode and prints its line as the demo does; the
// camera keys go to the demo's handler.
void handleLabSpecialKeyDown(int key, int x, int y) {
    if (key == GLUT_KEY_F5) {
        lab.mode = (lab.mode + 1) % billboardModeCount;
        fputs(billboardModeLine(lab.mode), stdout);
        fflush(stdout);
        return;
    }
    handleSpecialKeyDown(key, x, y);
}
