#include "billboard.h"

#include <GL/gl.h>

#include "billboard_core_math.h"

#include <cmath>

// ---- Constants -------------------------------------------------------------

static const double degreesPerHalfTurn = 180.0;

// The quad's front in its own frame.
static const Float3 quadFront = {0.0f, 0.0f, 1.0f};

// ---- Module state ----------------------------------------------------------
// None: every operation works on the current GL matrix and its arguments.

// ---- Internal helpers ------------------------------------------------------

// The angle, in degrees rounded to float, whose cosine is the given float:
// arc cosine in double rounded to float, then * 180 / pi in double.
static float degreesFromCosine(float cosine) {
    const float radians = static_cast<float>(std::acos(static_cast<double>(cosine)));
    return static_cast<float>(static_cast<double>(radians) * degreesPerHalfTurn / billboardPi);
}

// All four matrix resets: push, read the matrix back, overwrite the columns
// firstColumn, firstColumn + columnStep, ... (those below 3) of its upper-left
// 3 x 3 part with the unit axes, times the column's length when keepLength
// is set, and load it over the pushed copy.
static void resetColumns(int firstColumn, int columnStep, bool keepLength) {
    GLfloat modelview[16];
    glPushMatrix();
    glGetFloatv(GL_MODELVIEW_MATRIX, modelview);
    for (int c = firstColumn; c < 3; c += columnStep) {
        float* column = &modelview[c * 4];
        float length = 1.0f;
        if (keepLength) {
            const float squaredLength =
                column[0] * column[0] + column[1] * column[1] + column[2] * column[2];
            length = static_cast<float>(std::sqrt(static_cast<double>(squaredLength)));
        }
        for (int r = 0; r < 3; ++r) {
            column[r] = (r == c) ? length : 0.0f;
        }
    }
    glLoadMatrixf(modelview);
}

// The turn shared by both true billboards. Writes into *towardsCamera the unit
// vector from object to camera in the horizontal plane (y = 0) and returns 1;
// returns 0 and makes no rotation when that vector cannot be normalised (the
// camera straight above, below or at the object).
static int turnTowardsCamera(const Float3& camera, const Float3& object, Float3* towardsCamera) {
    *towardsCamera = {camera.x - object.x, 0.0f, camera.z - object.z};
    if (normalizeVector(towardsCamera) == 0) {
        return 0;
    }
    const Float3 axis = billboardCross(quadFront, *towardsCamera);
    const float cosine = billboardDot(quadFront, *towardsCamera);
    if (billboardInsideBand(cosine)) {
        glRotatef(degreesFromCosine(cosine), axis.x, axis.y, axis.z);
    } else if (cosine <= -billboardBandCosine) {
        // Within the band straight behind, the cross product is too short to
        // be a trustworthy axis; a fixed half turn about the vertical brings
        // the front round to face the camera.
        glRotatef(static_cast<float>(degreesPerHalfTurn), 0.0f, 1.0f, 0.0f);
    }
    return 1;
}

// ---- Public functions ------------------------------------------------------

void beginSphericalReset() {
    resetColumns(0, 1, false);
}

void beginCylindricalReset() {
    resetColumns(0, 2, false);
}

void billboardBeginSphericalResetKeepScale() {
    resetColumns(0, 1, true);
}

void billboardBeginCylindricalResetKeepScale() {
    resetColumns(0, 2, true);
}

void endBillboard() {
    glPopMatrix();
}

void cameraRightAxis(Float3* right) {
    GLfloat modelview[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, modelview);
    *right = {modelview[0], modelview[4], modelview[8]};
}

void cameraRightAndUpAxes(Float3* up, Float3* right) {
    GLfloat modelview[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, modelview);
    *right = {modelview[0], modelview[4], modelview[8]};
    *up = {modelview[1], modelview[5], modelview[9]};
}

int normalizeVector(Float3* v) {
    return billboardNormalizeAtLeast(v, 0.0f);
}

void offsetByViewTranslation(const Float3& in, Float3* out) {
    GLfloat m[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    // Copied first: out may be the very record in refers to.
    const float source[3] = {in.x, in.y, in.z};
    float result[3];
    for (int i = 0; i < 3; ++i) {
        result[i] = ((m[12] * m[4 * i] + source[i]) + m[13] * m[4 * i + 1]) + m[14] * m[4 * i + 2];
    }
    *out = {result[0], result[1], result[2]};
}

void applyTrueCylindrical(const Float3& camera, const Float3& object) {
    Float3 towardsCamera;
    turnTowardsCamera(camera, object, &towardsCamera);
}

void applyTrueSpherical(const Float3& camera, const Float3& object) {
    Float3 horizontal;
    if (turnTowardsCamera(camera, object, &horizontal) == 0) {
        return;
    }
    Float3 towardsCamera = {camera.x - object.x, camera.y - object.y, camera.z - object.z};
    if (normalizeVector(&towardsCamera) == 0) {
        return;
    }
    // The cosine of the camera's elevation seen from the object; the turn
    // above leaves the y axis alone, so the tilt's sign depends only on
    // whether the camera is higher or lower, also after a half turn.
    const float cosine = billboardDot(horizontal, towardsCamera);
    if (!billboardInsideBand(cosine)) {
        return;
    }
    const float angle = degreesFromCosine(cosine);
    if (towardsCamera.y < 0.0f) {
        glRotatef(angle, 1.0f, 0.0f, 0.0f);
    } else {
        glRotatef(angle, -1.0f, 0.0f, 0.0f);
    }
}
