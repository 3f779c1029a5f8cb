// The lab's labels: a name over each snowman model, placed through the
// projection of the frame.

#include "lab_state.h"

#include <GL/glu.h>
#include <GL/glut.h>

#include "scene.h"
#include "text.h"

// ---- Constants -----------------------------------------------------------------

// The models' names in the scene's drawing order, in capitals so that every
// label has the same height. The anchor lies 0.5 above the head's top.
static const char* const modelNames[snowmanModelCount] = {"HOLLY", "NORD", "FROST", "IVY"};
static const float anchorAboveHead = snowmanHeadRadius + 0.5f;
static FontHandle const labelFont = GLUT_BITMAP_8_BY_13;
// The font's rows above and below the baseline, pixels.
static const float labelAscent = 13.0f;
static const float labelDescent = 3.0f;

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

// Each name centred over its anchor, baseline on it, in yellow, over
// everything (depth test off inside). Glyphs are placed one by one, so a
// label at the window's edge keeps its visible part. Labels nearer than the
// camera's near plane (or behind it) are hidden, and so is a label that
// would fall on the panel's text, which stays readable.
void drawLabLabels(const BillboardView& view) {
    GLdouble projection[16];
    GLint viewport[4];
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    glGetIntegerv(GL_VIEWPORT, viewport);
    glDisable(GL_DEPTH_TEST);
    glColor3f(1.0f, 1.0f, 0.0f);
    beginOverlayProjection(labWidth, labHeight);
    glPushMatrix();
    glLoadIdentity();
    for (int m = 0; m < snowmanModelCount; m++) {
        const Float3 head = snowmanModelPosition(m);
        const Float3 anchor = {head.x, head.y + anchorAboveHead, head.z};
        float x = 0.0f;
        float y = 0.0f;
        if (labelWindowPosition(view, projection, viewport, static_cast<float>(cameraNearPlane),
                                anchor, &x, &y) == 0) {
            continue;
        }
        const float width = static_cast<float>(labTextWidth(labelFont, modelNames[m]));
        const float left = x - 0.5f * width;
        const float baseline = static_cast<float>(labHeight) - y;
        if (panelCovers(left, baseline - labelAscent, left + width, baseline + labelDescent)) {
            continue;
        }
        drawSpacedBitmapText(left, baseline, 0, labelFont, modelNames[m]);
    }
    glPopMatrix();
    endOverlayProjection();
    glEnable(GL_DEPTH_TEST);
}
