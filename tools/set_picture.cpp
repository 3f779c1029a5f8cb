// set_picture: one picture of the billboard set's options for the README,
// four panels of 320 x 180 pixels in a 640 x 360 window, each a set of trees
// filled by billboard_set and drawn in one call:
//
//   top left      pivot: bottom centre (left three) and centre (right three);
//                 the red dots are the positions, the line is y = 0
//   top right     rotation about the view axis, 0 to 2.4 radians in steps of
//                 0.3, counter-clockwise as seen
//   bottom left   cylindrical about the axis (1, 2, 0) (screen-aligned, the
//                 lines are the axis through each position) and about (0, 1, 0)
//   bottom right  two rows of trees going away from the eye: 6 world units
//                 high (left row) and 40 pixels high (right row)
//
//   usage: set_picture <output prefix>    (run in data/, which holds tree.tga)
//
// Writes <prefix>0.tga (the first numbered capture) and prints its name.
// Exit status 0 when it was written, 1 otherwise, 2 on bad usage.

#include <cerrno>
#include <cstdio>
#include <vector>

#include <GL/freeglut.h> // glutMainLoopEvent
#include <GL/glu.h>

#include "billboard_set.h"
#include "camera.h"
#include "scene.h"
#include "std_streams.h"
#include "text.h"
#include "tga.h"

// ---- Constants -----------------------------------------------------------------

// Four panels, each a quarter of the demo's window.
static const int panelWidthPx = defaultWindowWidth / 2;
static const int panelHeightPx = defaultWindowHeight / 2;
// The panels' own far plane: every panel's trees lie within 60 units of its eye.
static const double panelFarPlane = 500;

// ---- Types -----------------------------------------------------------------------

// One panel: where it sits, its camera, and what it draws.
struct Panel {
    int x, y; // lower-left corner, window pixels
    const char* caption;
    Float3 eye, centre;
    void (*draw)(const BillboardView& view);
};

// ---- Internal helpers ------------------------------------------------------------

// Fills a set of the given billboards for the view and draws it with the
// tree texture; the set lives only for the call.
static void drawSet(const BillboardView& view, const std::vector<Float3>& positions,
                    const float* rotations, BillboardTechnique technique,
                    const BillboardOptions& options, float size) {
    BillboardSet* set = nullptr;
    if (billboardSetCreate(static_cast<int>(positions.size()), positions.data(), nullptr, rotations,
                           size, size, &set) != BillboardOk ||
        billboardSetFill(set, view, technique, options, BillboardBackToFront) != BillboardOk) {
        fprintf(stderr, "set_picture: cannot fill a set\n");
    }
    glColor3f(1.0f, 1.0f, 1.0f);
    beginTreePass(treeTexture);
    billboardSetDraw(set);
    endTreePass();
    billboardSetRelease(set);
}

// Over everything: the dots mark where the pivots land, in front of the trees.
static void drawDots(const std::vector<Float3>& positions) {
    glDisable(GL_DEPTH_TEST);
    glColor3f(0.8f, 0.1f, 0.1f);
    glPointSize(6.0f);
    glBegin(GL_POINTS);
    for (const Float3& p : positions) {
        glVertex3f(p.x, p.y, p.z);
    }
    glEnd();
    glPointSize(1.0f);
    glEnable(GL_DEPTH_TEST);
}

static void drawLine(Float3 from, Float3 to) {
    glColor3f(0.1f, 0.1f, 0.4f);
    glBegin(GL_LINES);
    glVertex3f(from.x, from.y, from.z);
    glVertex3f(to.x, to.y, to.z);
    glEnd();
}

static void drawPivots(const BillboardView& view) {
    const std::vector<Float3> bottom = {{-9, 0, 0}, {-6, 0, -4}, {-3, 0, 0}};
    const std::vector<Float3> centre = {{3, 0, 0}, {6, 0, -4}, {9, 0, 0}};
    BillboardOptions options = billboardDefaultOptions();
    drawSet(view, bottom, nullptr, BillboardScreenCylindrical, options, 4);
    options.pivotV = 0.5f;
    drawSet(view, centre, nullptr, BillboardScreenCylindrical, options, 4);
    drawLine({-12, 0, 0}, {12, 0, 0});
    drawDots(bottom);
    drawDots(centre);
}

static void drawRotations(const BillboardView& view) {
    std::vector<Float3> positions;
    std::vector<float> rotations;
    for (int i = 0; i < 9; i++) {
        positions.push_back({-10.0f + 2.5f * i, 0, 0});
        rotations.push_back(0.3f * i);
    }
    BillboardOptions options = billboardDefaultOptions();
    options.pivotV = 0.5f;
    drawSet(view, positions, rotations.data(), BillboardScreenSpherical, options, 2.6f);
    drawDots(positions);
}

static void drawAxes(const BillboardView& view) {
    const std::vector<Float3> tilted = {{-9, -3, 0}, {-5, -3, 0}, {-1, -3, 0}};
    const std::vector<Float3> upright = {{4, -3, 0}, {8, -3, 0}};
    BillboardOptions options = billboardDefaultOptions();
    options.axis = {1, 2, 0};
    drawSet(view, tilted, nullptr, BillboardScreenCylindrical, options, 4);
    for (const Float3& p : tilted) {
        drawLine({p.x - 1.5f, p.y - 3, p.z}, {p.x + 3.5f, p.y + 7, p.z});
    }
    drawSet(view, upright, nullptr, BillboardScreenCylindrical, billboardDefaultOptions(), 4);
    drawDots(tilted);
    drawDots(upright);
}

static void drawSizes(const BillboardView& view) {
    std::vector<Float3> world, pixels;
    for (int i = 0; i < 6; i++) {
        const float z = -4.0f - 14.0f * i;
        world.push_back({-4.0f - 1.5f * i, 0, z});
        pixels.push_back({4.0f + 1.5f * i, 0, z});
    }
    drawSet(view, world, nullptr, BillboardTrueCylindrical, billboardDefaultOptions(), 6);
    BillboardOptions options = billboardDefaultOptions();
    options.sizeInPixels = 1;
    options.fieldOfViewY = static_cast<float>(cameraFieldOfViewY);
    options.viewportHeight = panelHeightPx;
    drawSet(view, pixels, nullptr, BillboardTrueCylindrical, options, 40);
}

static const Panel panels[] = {
    {0, panelHeightPx, "pivot (0.5, 0) | (0.5, 0.5)", {0, 4, 22}, {0, 1, 0}, drawPivots},
    {panelWidthPx, panelHeightPx, "rotation 0 .. 2.4 rad", {0, 0, 18}, {0, 0, 0}, drawRotations},
    {0, 0, "axis (1, 2, 0) | (0, 1, 0)", {0, 1, 22}, {0, 0, 0}, drawAxes},
    {panelWidthPx, 0, "world units | pixels", {0, 12, 14}, {0, 0, -30}, drawSizes},
};

static void drawPanel(const Panel& panel) {
    glViewport(panel.x, panel.y, panelWidthPx, panelHeightPx);
    glScissor(panel.x, panel.y, panelWidthPx, panelHeightPx);
    glEnable(GL_SCISSOR_TEST);
    glClearColor(0.86f, 0.84f, 0.96f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);

    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(cameraFieldOfViewY, static_cast<double>(panelWidthPx) / panelHeightPx,
                   cameraNearPlane, panelFarPlane);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    gluLookAt(panel.eye.x, panel.eye.y, panel.eye.z, panel.centre.x, panel.centre.y, panel.centre.z,
              0, 1, 0);
    BillboardView view;
    glGetFloatv(GL_MODELVIEW_MATRIX, view.matrix);
    view.eye = panel.eye;
    // Outside the tree pass texture 0, which has no image, is bound: the
    // dots and lines come out in their plain colour.
    panel.draw(view);

    // The overlay projection leaves the model-view alone: identity for the text.
    beginOverlayProjection(panelWidthPx, panelHeightPx);
    glPushMatrix();
    glLoadIdentity();
    glColor3f(0.1f, 0.1f, 0.3f);
    drawBitmapText(8, 16, overlayFont, panel.caption);
    glPopMatrix();
    endOverlayProjection();
}

// GLUT needs a display callback; the picture is drawn outside its loop.
static void drawNothing() {}

// ---- Public functions ------------------------------------------------------------

int main(int argc, char** argv) {
    // The X connection must not take a closed standard descriptor, and a
    // reader of the capture lines that goes away must not end the run.
    prepareStandardStreams();
    glutInit(&argc, argv);
    if (argc != 2) {
        fprintf(stderr, "usage: set_picture <output prefix>   (run in data/)\n");
        return 2;
    }
    glutInitDisplayMode(GLUT_DEPTH | GLUT_DOUBLE | GLUT_RGBA);
    glutInitWindowSize(defaultWindowWidth, defaultWindowHeight);
    glutCreateWindow("Frostlings billboard set options");
    setupScene();
    glutDisplayFunc(drawNothing);
    glutMainLoopEvent();

    for (const Panel& panel : panels) {
        drawPanel(panel);
    }
    glViewport(0, 0, defaultWindowWidth, defaultWindowHeight);
    glFinish();
    glReadBuffer(GL_BACK);
    const int number = tgaFileCounter;
    const TgaStatus status =
        captureScreenToTga(argv[1], 0, 0, defaultWindowWidth, defaultWindowHeight);
    if (status != TgaOk) {
        char why[160];
        fprintf(stderr, "set_picture: capture %s%d.tga failed: %s\n", argv[1], number,
                tgaStatusWithReason(status, errno, why, sizeof why));
        return 1;
    }
    printf("%s%d.tga\n", argv[1], number);
    return 0;
}
