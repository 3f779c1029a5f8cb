// The billboard module in a real GL context: the matrix resets and the axis
// queries under random and look-at model-views, the true billboards as
// properties over random camera and object positions plus named cases, and
// the vector math. Random cases use fixed seeds, so every run sees the same.
#include "billboard.h"
#include "gl_test.h"

#include <GL/glu.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

// ---- Helpers ---------------------------------------------------------------

static const double pi = 3.14159265358979323846;

static double radiansFromDegrees(double degrees) {
    return degrees * pi / 180.0;
}

static double degreesFromRadians(double radians) {
    return radians * 180.0 / pi;
}

// The distribution is built anew at each call, so the generator holds the whole state: the values
// depend on the seed and on the order of the draws. An added or removed draw shifts every later
// sample of that test.
static float uniform(std::mt19937& rng, float low, float high) {
    return std::uniform_real_distribution<float>(low, high)(rng);
}

static Float3 randomPoint(std::mt19937& rng, float extent) {
    // Braces evaluate their elements left to right, so x, y and z take the draws in that order. As
    // arguments of an ordinary function call the order would be up to the compiler.
    return {uniform(rng, -extent, extent), uniform(rng, -extent, extent),
            uniform(rng, -extent, extent)};
}

// Expected values are worked out in double, which keeps the rounding of the check itself far below
// the tolerances the float results are held to.
struct Vec3d {
    double x, y, z;
};

static double dot(const Vec3d& a, const Vec3d& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// Divides by the length, so the vector must not be zero.
static Vec3d unit(const Vec3d& v) {
    const double length = std::sqrt(dot(v, v));
    return {v.x / length, v.y / length, v.z / length};
}

// Eye coordinates of the local point (x, y, z, 1) under m.
static Vec3d transformPoint(const Matrix4& m, double x, double y, double z) {
    // Matrices are stored by columns, as OpenGL does: element m[c * 4 + r] is column c, row r, and
    // m[12] to m[14] are the translation. The bottom row is not used, so the result holds only for
    // matrices whose bottom row is 0 0 0 1.
    return {m.m[0] * x + m.m[4] * y + m.m[8] * z + m.m[12],
            m.m[1] * x + m.m[5] * y + m.m[9] * z + m.m[13],
            m.m[2] * x + m.m[6] * y + m.m[10] * z + m.m[14]};
}

static void expectNear(const Float3& actual, const Vec3d& expected, double tolerance) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// Exact comparison, for values that must be copied and not recomputed. expectNear is the one for
// computed values.
static void expectSame(const Float3& actual, const Float3& expected) {
    EXPECT_EQ(actual.x, expected.x);
    EXPECT_EQ(actual.y, expected.y);
    EXPECT_EQ(actual.z, expected.z);
}

static void expectSameMatrix(const Matrix4& actual, const Matrix4& expected) {
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(actual.m[i], expected.m[i]) << "element m[" << i << "]";
    }
}

// A camera view as the demo builds one: heading a (look direction
// (sin a, d, -cos a)), world up (0, 1, 0), then a translation into a frame.
struct HeadingView {
    // Measured from -z towards +x: 0 looks along (0, d, -1) and 90 along (1, d, 0).
    float headingDegrees;
    float lookY; // d: 0 is a level view
    Float3 eye;
    Float3 translation;
};

// The first four views are level and the last four tilted, and the tests branch on that through
// isLevel. OneRecordForBothAxesEndsHoldingUp takes entry 5 by its index and needs a tilted view
// there, so keep that in mind when reordering.
static const HeadingView headingViews[] = {
    {0, 0, {0, 1.75f, 5}, {0, 0, 0}},         {30, 0, {10, 1.75f, -3}, {-95, 0, -95}},
    {90, 0, {-4, 2, 7}, {15, 0, -25}},        {215, 0, {0.5f, 1, 0.5f}, {95, 0, 95}},
    {-60, 0.4f, {3, 1.75f, 8}, {5, 0, 5}},    {135, -0.7f, {-20, 6, 12}, {-5, 0, 35}},
    {270, 1.8f, {0, 1.75f, 0}, {45, 0, -15}}, {10, -0.05f, {2, 0.5f, -9}, {0, 0, 0}},
};

static bool isLevel(const HeadingView& view) {
    return view.lookY == 0.0f;
}

// The cross product of the look direction (sin a, d, -cos a) with world up (0, 1, 0) is (cos a, 0,
// sin a). The tilt d drops out, so one expected value serves level and tilted views alike.
static Vec3d headingRight(const HeadingView& view) {
    const double a = radiansFromDegrees(view.headingDegrees);
    return {std::cos(a), 0, std::sin(a)};
}

static std::string describe(const HeadingView& view) {
    return "heading " + std::to_string(view.headingDegrees) + ", look y " +
           std::to_string(view.lookY);
}

// Replaces the current matrix, so the model-view mode must be selected. The look-at target is the
// eye plus the look direction; the translation multiplied on afterwards changes only column 3 and
// leaves the axes as gluLookAt set them.
static void loadHeadingView(const HeadingView& view) {
    const double a = radiansFromDegrees(view.headingDegrees);
    glLoadIdentity();
    gluLookAt(view.eye.x, view.eye.y, view.eye.z, view.eye.x + std::sin(a), view.eye.y + view.lookY,
              view.eye.z - std::cos(a), 0, 1, 0);
    glTranslatef(view.translation.x, view.translation.y, view.translation.z);
}

// A look-at view followed by a translation, a rotation and a non-uniform
// scale that flips one axis: nothing about it is special.
static void loadRandomModelView(std::mt19937& rng) {
    const Float3 eye = randomPoint(rng, 50);
    const Float3 target = randomPoint(rng, 50);
    const Float3 shift = randomPoint(rng, 60);
    const Float3 axis = randomPoint(rng, 1);
    glLoadIdentity();
    gluLookAt(eye.x, eye.y, eye.z, target.x, target.y, target.z, 0, 1, 0);
    glTranslatef(shift.x, shift.y, shift.z);
    glRotatef(uniform(rng, -180, 180), axis.x, axis.y, axis.z);
    // Factors from 0.2 to 3 keep each column well away from zero length, so the kept-scale tests
    // always have a length to measure. The minus sign turns the y axis over and makes the frame
    // left-handed.
    glScalef(uniform(rng, 0.2f, 3), -uniform(rng, 0.2f, 3), uniform(rng, 0.2f, 3));
}

// ---- Matrix resets -----------------------------------------------------------

struct ResetVariant {
    const char* name;
    void (*begin)();
};

static const ResetVariant resetVariants[] = {
    {"beginSphericalReset", beginSphericalReset},
    {"beginCylindricalReset", beginCylindricalReset},
};

// The matrix a reset loads over the current one; the current one is restored.
static Matrix4 matrixLoadedBy(void (*begin)()) {
    // The matrix has to be read between begin and endBillboard, while the reset is on top of the
    // stack. As the pair leaves the stack as it was, two resets can be read one after the other
    // from the same view.
    begin();
    const Matrix4 loaded = readMatrix(GL_MODELVIEW_MATRIX);
    endBillboard();
    return loaded;
}

// The random rotation and scale must vanish completely: a corner lands at its own x and y plus the
// frame origin's eye coordinates. With the origin at (10, 4, -20), corner (-2.5, 3) is expected at
// (7.5, 7, -20).
TEST_F(GlTest, SphericalResetPutsTheLocalPlaneOnTheScreenAtTheFrameOrigin) {
    const float corners[][2] = {{1, 0}, {0, 1}, {-2.5f, 3}, {0.25f, -4}, {3, 6}};
    std::mt19937 rng(31);
    for (int sample = 0; sample < 40; ++sample) {
        SCOPED_TRACE("random model-view " + std::to_string(sample));
        loadRandomModelView(rng);
        const Matrix4 before = readMatrix(GL_MODELVIEW_MATRIX);
        const Matrix4 loaded = matrixLoadedBy(beginSphericalReset);
        for (const auto& c : corners) {
            const Vec3d eye = transformPoint(loaded, c[0], c[1], 0);
            EXPECT_NEAR(eye.x, c[0] + before.m[12], 1e-4);
            EXPECT_NEAR(eye.y, c[1] + before.m[13], 1e-4);
            EXPECT_NEAR(eye.z, before.m[14], 1e-4);
        }
    }
}

// Columns 0 and 2 must be exactly those of the identity and column 1 must be the view's own, bit
// for bit. In a level view that column is already (0, 1, 0) up to rounding, which is why the
// cylindrical and the spherical reset agree there.
TEST_F(GlTest, CylindricalResetKeepsTheVerticalOfTheView) {
    for (const HeadingView& view : headingViews) {
        SCOPED_TRACE(describe(view));
        loadHeadingView(view);
        const Matrix4 before = readMatrix(GL_MODELVIEW_MATRIX);
        const Matrix4 cylindrical = matrixLoadedBy(beginCylindricalReset);
        const Matrix4 spherical = matrixLoadedBy(beginSphericalReset);
        for (int r = 0; r < 3; ++r) {
            EXPECT_EQ(cylindrical.m[0 + r], r == 0 ? 1.0f : 0.0f) << "column 0, row " << r;
            EXPECT_EQ(cylindrical.m[8 + r], r == 2 ? 1.0f : 0.0f) << "column 2, row " << r;
            EXPECT_EQ(cylindrical.m[4 + r], before.m[4 + r]) << "column 1, row " << r;
        }
        if (isLevel(view)) {
            expectMatrixNear(cylindrical, spherical, 1e-6f);
        } else {
            // A tilted view leans the world's vertical on the screen, so the
            // two resets really differ here.
            EXPECT_GT(std::fabs(before.m[6]), 0.01f);
        }
    }
}

TEST_F(GlTest, ResetsKeepBottomRowAndTranslationAndEndRestoresMatrixAndDepth) {
    std::mt19937 rng(7);
    for (const ResetVariant& variant : resetVariants) {
        for (int sample = 0; sample < 6; ++sample) {
            SCOPED_TRACE(std::string(variant.name) + ", arbitrary matrix " +
                         std::to_string(sample));
            // Sixteen arbitrary values: a bottom row that is not 0 0 0 1 shows
            // any write to it.
            Matrix4 arbitrary;
            for (float& value : arbitrary.m) {
                value = uniform(rng, -5, 5);
            }
            glLoadIdentity();
            // The arbitrary matrix gets a stack entry of its own, which the glPopMatrix at the end
            // of the sample drops. The entry below keeps the identity, and each sample starts from
            // the same depth.
            glPushMatrix();
            glLoadMatrixf(arbitrary.m);
            // Read back from GL instead of reusing the array, so that the exact comparisons below
            // are between two values that both went through GL.
            const Matrix4 before = readMatrix(GL_MODELVIEW_MATRIX);
            const int depth = readInteger(GL_MODELVIEW_STACK_DEPTH);

            variant.begin();
            const Matrix4 loaded = readMatrix(GL_MODELVIEW_MATRIX);
            EXPECT_EQ(readInteger(GL_MODELVIEW_STACK_DEPTH), depth + 1);
            // Elements 3, 7, 11 and 15 are the bottom row and 12 to 14 the translation: what a
            // reset must leave alone. The upper-left 3 x 3 part is covered by the tests above.
            for (int i : {3, 7, 11, 12, 13, 14, 15}) {
                EXPECT_EQ(loaded.m[i], before.m[i]) << "element m[" << i << "]";
            }
            // A nested begin and its end give back the outer reset's matrix.
            variant.begin();
            EXPECT_EQ(readInteger(GL_MODELVIEW_STACK_DEPTH), depth + 2);
            endBillboard();
            expectSameMatrix(readMatrix(GL_MODELVIEW_MATRIX), loaded);
            endBillboard();

            expectSameMatrix(readMatrix(GL_MODELVIEW_MATRIX), before);
            EXPECT_EQ(readInteger(GL_MODELVIEW_STACK_DEPTH), depth);
            EXPECT_EQ(readInteger(GL_MATRIX_MODE), static_cast<int>(GL_MODELVIEW));
            glPopMatrix();
        }
    }
}

struct KeptScaleVariant {
    const char* name;
    void (*begin)();
    // The columns are firstColumn, firstColumn + columnStep and so on below 3: 0 and 1 stand for
    // columns 0, 1 and 2 (spherical), 0 and 2 for columns 0 and 2 (cylindrical).
    int firstColumn, columnStep; // the columns it resets
};

static const KeptScaleVariant keptScaleVariants[] = {
    {"billboardBeginSphericalResetKeepScale", billboardBeginSphericalResetKeepScale, 0, 1},
    {"billboardBeginCylindricalResetKeepScale", billboardBeginCylindricalResetKeepScale, 0, 2},
};

TEST_F(GlTest, KeptScaleResetsKeepEachColumnsLength) {
    std::mt19937 rng(44);
    for (const KeptScaleVariant& variant : keptScaleVariants) {
        for (int sample = 0; sample < 40; ++sample) {
            SCOPED_TRACE(std::string(variant.name) + ", random model-view " +
                         std::to_string(sample));
            // Scaled non-uniformly, one axis flipped.
            loadRandomModelView(rng);
            const Matrix4 before = readMatrix(GL_MODELVIEW_MATRIX);
            const int depth = readInteger(GL_MODELVIEW_STACK_DEPTH);
            variant.begin();
            const Matrix4 loaded = readMatrix(GL_MODELVIEW_MATRIX);
            EXPECT_EQ(readInteger(GL_MODELVIEW_STACK_DEPTH), depth + 1);
            endBillboard();
            expectSameMatrix(readMatrix(GL_MODELVIEW_MATRIX), before);
            EXPECT_EQ(readInteger(GL_MODELVIEW_STACK_DEPTH), depth);

            for (int c = 0; c < 3; ++c) {
                const bool reset =
                    c >= variant.firstColumn && (c - variant.firstColumn) % variant.columnStep == 0;
                // The length of a model-view column is the size of the scale along that axis,
                // since the look-at and the rotation preserve lengths. A length has no sign, so a
                // reset column loses its flip: scale (2, -3, 0.5) becomes the diagonal 2, 3, 0.5
                // under the spherical variant, while the cylindrical one keeps column 1 as it
                // stands, flip included.
                const double length =
                    std::sqrt(dot({before.m[c * 4], before.m[c * 4 + 1], before.m[c * 4 + 2]},
                                  {before.m[c * 4], before.m[c * 4 + 1], before.m[c * 4 + 2]}));
                for (int r = 0; r < 3; ++r) {
                    const double expected = reset ? (r == c ? length : 0.0) : before.m[c * 4 + r];
                    // The tolerance grows with the column, because float rounding does: 1e-6 for
                    // the zeros of a very short column, 4e-6 for one of length 3.
                    EXPECT_NEAR(loaded.m[c * 4 + r], expected, 1e-6 * (1 + length))
                        << "column " << c << ", row " << r;
                }
            }
            for (int i : {3, 7, 11, 12, 13, 14, 15}) {
                EXPECT_EQ(loaded.m[i], before.m[i]) << "element m[" << i << "]";
            }
        }
    }
}

// Without scale the kept-scale resets load what the plain ones load.
TEST_F(GlTest, KeptScaleResetsOfAnUnscaledViewAreThePlainResets) {
    for (const HeadingView& view : headingViews) {
        SCOPED_TRACE(describe(view));
        loadHeadingView(view);
        expectMatrixNear(matrixLoadedBy(billboardBeginSphericalResetKeepScale),
                         matrixLoadedBy(beginSphericalReset), 1e-6f);
        expectMatrixNear(matrixLoadedBy(billboardBeginCylindricalResetKeepScale),
                         matrixLoadedBy(beginCylindricalReset), 1e-6f);
    }
}

// ---- Camera-axis queries -------------------------------------------------------

TEST_F(GlTest, CameraAxesFollowTheHeadingWhateverTiltAndTranslation) {
    for (const HeadingView& view : headingViews) {
        SCOPED_TRACE(describe(view));
        loadHeadingView(view);
        const Vec3d expectedRight = headingRight(view);
        Float3 right = {};
        cameraRightAxis(&right);
        expectNear(right, expectedRight, 1e-5);

        Float3 up = {};
        Float3 secondRight = {};
        cameraRightAndUpAxes(&up, &secondRight);
        expectNear(secondRight, expectedRight, 1e-5);
        if (isLevel(view)) {
            expectNear(up, {0, 1, 0}, 1e-5);
        } else {
            // Tilted: up leans, but stays a unit vector across the line of
            // sight, perpendicular to right and still pointing upwards.
            const double a = radiansFromDegrees(view.headingDegrees);
            // The look direction is longer than 1 as soon as the view is tilted (about 2.06 for a
            // look y of 1.8), so it is normalised before use. Being perpendicular to both right
            // and look leaves two opposite unit vectors; the sign of y picks the upper one.
            const Vec3d look = unit({std::sin(a), view.lookY, -std::cos(a)});
            const Vec3d u = {up.x, up.y, up.z};
            EXPECT_NEAR(dot(u, u), 1.0, 1e-5);
            EXPECT_NEAR(dot(u, expectedRight), 0.0, 1e-5);
            EXPECT_NEAR(dot(u, look), 0.0, 1e-5);
            EXPECT_GT(u.y, 0.0);
        }
    }
}

TEST_F(GlTest, QueriesReadTheModelViewInAnyModeAndChangeNoGlState) {
    std::mt19937 rng(12);
    loadRandomModelView(rng);
    // The two pushes bring the model-view stack to depth 3, so a query that pushed or popped would
    // show in the depth checked below. The translation between them makes the top entry differ
    // from the one at the bottom.
    glPushMatrix();
    glTranslatef(1, 2, 3);
    glPushMatrix();
    const Matrix4 modelview = readMatrix(GL_MODELVIEW_MATRIX);
    const Float3 point = {4, -3, 2};
    Float3 offsetUnderModelView = {};
    // The reference result, taken while the model-view mode is current. The same call is repeated
    // below in projection mode and must give exactly the same numbers.
    offsetByViewTranslation(point, &offsetUnderModelView);

    glMatrixMode(GL_PROJECTION);
    // Gives the projection matrix contents unlike the model-view, so a query that read the current
    // matrix instead of the model-view would return visibly different values.
    gluPerspective(45, 16.0 / 9.0, 1, 1000);
    const Matrix4 projection = readMatrix(GL_PROJECTION_MATRIX);
    Float3 right = {};
    Float3 up = {};
    Float3 secondRight = {};
    Float3 offset = {};
    cameraRightAxis(&right);
    cameraRightAndUpAxes(&up, &secondRight);
    offsetByViewTranslation(point, &offset);

    EXPECT_EQ(readInteger(GL_MATRIX_MODE), static_cast<int>(GL_PROJECTION));
    EXPECT_EQ(readInteger(GL_MODELVIEW_STACK_DEPTH), 3);
    EXPECT_EQ(readInteger(GL_PROJECTION_STACK_DEPTH), 1);
    expectSameMatrix(readMatrix(GL_MODELVIEW_MATRIX), modelview);
    expectSameMatrix(readMatrix(GL_PROJECTION_MATRIX), projection);
    // Copied as they stand, not normalised, even under a scaled frame.
    expectSame(right, {modelview.m[0], modelview.m[4], modelview.m[8]});
    expectSame(secondRight, right);
    expectSame(up, {modelview.m[1], modelview.m[5], modelview.m[9]});
    expectSame(offset, offsetUnderModelView);
    glMatrixMode(GL_MODELVIEW);
}

TEST_F(GlTest, OneRecordForBothAxesEndsHoldingUp) {
    loadHeadingView(headingViews[5]);
    Float3 up = {};
    Float3 right = {};
    cameraRightAndUpAxes(&up, &right);
    Float3 both = {};
    // Both results go to the same record, so the one written last survives. The exact match with
    // up pins that order: right first, then up.
    cameraRightAndUpAxes(&both, &both);
    expectSame(both, up);
}

// ---- True billboards ---------------------------------------------------------------

struct TrueVariant {
    const char* name;
    void (*apply)(const Float3& camera, const Float3& object);
    // True when only the turn about the vertical counts. It drops the height from the expected aim
    // and picks the cylindrical list of a named case.
    bool horizontalOnly;
};

static const TrueVariant trueVariants[] = {
    {"applyTrueCylindrical", applyTrueCylindrical, true},
    {"applyTrueSpherical", applyTrueSpherical, false},
};

// Half width of the dead bands in degrees (arc cosine of 0.9999 is 0.8103),
// rounded up: strictly inside one, the aim may be off by that much.
static const double deadBandDegrees = 0.82;

// Exactly on the axis there is no slack, because the aim must be exact there, and none outside the
// band either: 0 gives 0, 0.5 gives 0.82 and 1 gives 0.
static double bandSlack(double degreesOffAxis) {
    return (degreesOffAxis > 0 && degreesOffAxis < deadBandDegrees) ? deadBandDegrees : 0;
}

// Where a property sample puts the camera relative to the object.
static Float3 sampleCamera(std::mt19937& rng, int sample, const Float3& object) {
    const float height = uniform(rng, -30, 30);
    const float distance = uniform(rng, 0.5f, 150);
    // Two degrees to either side reach past the edge of the dead band at about 0.81 degrees, so
    // the samples fall both inside and outside it.
    const double nearAxis = radiansFromDegrees(uniform(rng, -2, 2));
    switch (sample % 4) {
    case 0: // straight behind, at any height
        // The x coordinate is copied, so the horizontal offset is exactly 0 and bandSlack grants
        // nothing: these samples demand a true half turn, not one that is off by the width of the
        // band.
        return {object.x, object.y + height, object.z - distance};
    case 1: // near behind, on either side of the dead band's edge
        return {object.x + static_cast<float>(distance * std::sin(nearAxis)), object.y + height,
                object.z - static_cast<float>(distance * std::cos(nearAxis))};
    case 2: // near in front
        return {object.x + static_cast<float>(distance * std::sin(nearAxis)), object.y + height,
                object.z + static_cast<float>(distance * std::cos(nearAxis))};
    default:
        return randomPoint(rng, 100);
    }
}

TEST_F(GlTest, TrueBillboardsAimTheFrontAtTheCamera) {
    std::mt19937 rng(2024);
    for (const TrueVariant& variant : trueVariants) {
        for (int sample = 0; sample < 2000; ++sample) {
            const Float3 object = randomPoint(rng, 100);
            const Float3 camera = sampleCamera(rng, sample, object);
            SCOPED_TRACE(std::string(variant.name) + ", sample " + std::to_string(sample));

            // World frame: the model-view is only the move to the object, so
            // the upper-left 3 x 3 part read back is the billboard's rotation.
            glLoadIdentity();
            glTranslatef(object.x, object.y, object.z);
            variant.apply(camera, object);
            const Matrix4 m = readMatrix(GL_MODELVIEW_MATRIX);

            // Converted before subtracting, so the difference is not rounded to float once more.
            const Vec3d offset = {static_cast<double>(camera.x) - object.x,
                                  static_cast<double>(camera.y) - object.y,
                                  static_cast<double>(camera.z) - object.z};
            const double horizontal = std::hypot(offset.x, offset.z);
            const Vec3d target =
                unit({offset.x, variant.horizontalOnly ? 0.0 : offset.y, offset.z});
            const Vec3d front = unit({m.m[8], m.m[9], m.m[10]});
            // Rounding can push the dot product of two unit vectors slightly above 1, where acos
            // gives NaN, hence the clamp.
            const double aimError =
                degreesFromRadians(std::acos(std::fmin(1.0, dot(front, target))));
            // The absolute value folds front and back together: a camera 1 degree off the line
            // behind the object counts as 1 degree, not 179, so one band test covers both ends.
            const double offFrontBackLine =
                degreesFromRadians(std::acos(std::fmin(1.0, std::fabs(offset.z) / horizontal)));
            const double elevation =
                degreesFromRadians(std::atan2(std::fabs(offset.y), horizontal));
            // The spherical variant has a dead band for the turn and another for the elevation,
            // and the two errors can add up: at worst 0.01 + 0.82 + 0.82 = 1.65 degrees.
            const double tolerance = 0.01 + bandSlack(offFrontBackLine) +
                                     (variant.horizontalOnly ? 0 : bandSlack(elevation));
            EXPECT_LT(aimError, tolerance)
                << "camera (" << camera.x << ", " << camera.y << ", " << camera.z << "), object ("
                << object.x << ", " << object.y << ", " << object.z << ")";

            // The quad never rolls: its bottom edge (local x) stays level; the
            // cylindrical one also stays upright.
            EXPECT_NEAR(m.m[1], 0, 1e-6);
            if (variant.horizontalOnly) {
                EXPECT_NEAR(m.m[4], 0, 1e-6);
                EXPECT_NEAR(m.m[5], 1, 1e-6);
                EXPECT_NEAR(m.m[6], 0, 1e-6);
            }
            // A rotation multiplied on from the right does not touch column 3, so the position
            // must come back exactly.
            EXPECT_EQ(m.m[12], object.x);
            EXPECT_EQ(m.m[13], object.y);
            EXPECT_EQ(m.m[14], object.z);
        }
    }
}

struct Rotation {
    float degrees, x, y, z;
};

// The rotations are multiplied on in list order, so the second one acts in the frame the first has
// already turned. That is why a tilt after a half turn still uses the local x axis.
struct RotationList {
    int count;
    Rotation rotations[2];
};

struct NamedTrueCase {
    const char* name;
    Float3 cameraOffset; // camera minus object, world units
    RotationList cylindrical;
    RotationList spherical;
};

static const RotationList noRotation = {0, {}};
static const RotationList halfTurn = {1, {{180, 0, 1, 0}}};

// The quad's front is local +z. A turn of 90 about +y carries it to +x, and 45 about -x carries it
// to (0, 0.71, 0.71), which is why cameras above need a negative x axis. Behind and above, the
// half turn after that tilt gives (0, 0.71, -0.71), towards offset (0, 4, -4).
static const NamedTrueCase namedTrueCases[] = {
    {"in front, level", {0, 0, 5}, noRotation, noRotation},
    {"in front, 45 degrees above", {0, 4, 4}, noRotation, {1, {{45, -1, 0, 0}}}},
    {"in front, 45 degrees below", {0, -4, 4}, noRotation, {1, {{45, 1, 0, 0}}}},
    {"straight behind, level", {0, 0, -5}, halfTurn, halfTurn},
    {"straight behind, 45 degrees above",
     {0, 4, -4},
     halfTurn,
     {2, {{180, 0, 1, 0}, {45, -1, 0, 0}}}},
    {"straight behind, 45 degrees below",
     {0, -4, -4},
     halfTurn,
     {2, {{180, 0, 1, 0}, {45, 1, 0, 0}}}},
    {"due +x, level", {6, 0, 0}, {1, {{90, 0, 1, 0}}}, {1, {{90, 0, 1, 0}}}},
    {"due -x, level", {-6, 0, 0}, {1, {{90, 0, -1, 0}}}, {1, {{90, 0, -1, 0}}}},
    {"due +x, 45 degrees above",
     {6, 6, 0},
     {1, {{90, 0, 1, 0}}},
     {2, {{90, 0, 1, 0}, {45, -1, 0, 0}}}},
    {"front-left diagonal, level", {-3, 0, 3}, {1, {{45, 0, -1, 0}}}, {1, {{45, 0, -1, 0}}}},
    // Dead band edges: 0.81 degrees either side of the front-back line.
    {"0.5 degrees off in front", {0.0872654f, 0, 9.9996192f}, noRotation, noRotation},
    {"1 degree off in front",
     {0.1745241f, 0, 9.9984770f},
     {1, {{1, 0, 1, 0}}},
     {1, {{1, 0, 1, 0}}}},
    {"0.5 degrees off behind", {0.0872654f, 0, -9.9996192f}, halfTurn, halfTurn},
    {"1 degree off behind",
     {-0.1745241f, 0, -9.9984770f},
     {1, {{179, 0, -1, 0}}},
     {1, {{179, 0, -1, 0}}}},
    // The float nearest 0.9999 lies just below it: with these offsets the
    // cosine is exactly that float (+ in front, - behind), inside the band
    // because the limit is compared as a double.
    {"cosine 0.9999f in front",
     {0.1414499282836914f, 0, 10},
     {1, {{0.8103586f, 0, 1, 0}}},
     {1, {{0.8103586f, 0, 1, 0}}}},
    {"cosine -0.9999f behind",
     {0.1414499282836914f, 0, -10},
     {1, {{179.18965f, 0, 1, 0}}},
     {1, {{179.18965f, 0, 1, 0}}}},
    {"in front, 0.5 degrees above", {0, 0.0872654f, 9.9996192f}, noRotation, noRotation},
    {"in front, 1 degree above", {0, 0.1745241f, 9.9984770f}, noRotation, {1, {{1, -1, 0, 0}}}},
    // No horizontal offset: nothing to turn towards.
    {"straight above", {0, 7, 0}, noRotation, noRotation},
    {"straight below", {0, -7, 0}, noRotation, noRotation},
    {"at the object", {0, 0, 0}, noRotation, noRotation},
};

// The model-view translate(object) * rotations..., built by GL itself.
static Matrix4 expectedTrueMatrix(const Float3& object, const RotationList& list) {
    // Overwrites the current matrix and leaves its result loaded, so callers must load their own
    // starting matrix again before applying a billboard.
    glLoadIdentity();
    glTranslatef(object.x, object.y, object.z);
    for (int i = 0; i < list.count; ++i) {
        const Rotation& r = list.rotations[i];
        glRotatef(r.degrees, r.x, r.y, r.z);
    }
    return readMatrix(GL_MODELVIEW_MATRIX);
}

TEST_F(GlTest, TrueBillboardsNamedCases) {
    // The cosine cases depend on object.x. Their offset 0.1414499282836914 is 148321 / 2^20, a
    // multiple of the float spacing around 12, so adding it to 12 and subtracting 12 again gives
    // it back exactly. Another position could round it and move the cosine off the limit.
    const Float3 object = {12, 1.5f, -7};
    // One entry deeper than the fixture leaves it, to show nothing pops.
    glPushMatrix();
    for (const NamedTrueCase& c : namedTrueCases) {
        const Float3 camera = {object.x + c.cameraOffset.x, object.y + c.cameraOffset.y,
                               object.z + c.cameraOffset.z};
        for (const TrueVariant& variant : trueVariants) {
            SCOPED_TRACE(std::string(variant.name) + ": " + c.name);
            const Matrix4 expected =
                expectedTrueMatrix(object, variant.horizontalOnly ? c.cylindrical : c.spherical);
            glLoadIdentity();
            glTranslatef(object.x, object.y, object.z);
            variant.apply(camera, object);
            // 1e-5 tells 90 degrees from the 90.045 that dividing by 3.14 gives.
            expectMatrixNear(readMatrix(GL_MODELVIEW_MATRIX), expected, 1e-5f);
            EXPECT_EQ(readInteger(GL_MODELVIEW_STACK_DEPTH), 2);
            EXPECT_EQ(readInteger(GL_MATRIX_MODE), static_cast<int>(GL_MODELVIEW));
        }
    }
    glPopMatrix();
}

TEST_F(GlTest, TrueBillboardCallsAccumulate) {
    const Float3 object = {-20, 0, 40};
    struct Case {
        const TrueVariant& variant;
        Float3 camera;
        // The rotation one call adds. The offset (10, 3, 0) gives 90 degrees about +y and (0, 8,
        // 8) gives 45 about -x, so two calls must add up to 180 and 90 degrees. A call that
        // replaced the rotation would stop at half of that.
        Rotation each;
    };
    const Case cases[] = {
        {trueVariants[0], {-10, 3, 40}, {90, 0, 1, 0}},
        {trueVariants[1], {-20, 8, 48}, {45, -1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variant.name);
        const Matrix4 expected = expectedTrueMatrix(object, {2, {c.each, c.each}});
        glLoadIdentity();
        glTranslatef(object.x, object.y, object.z);
        c.variant.apply(c.camera, object);
        c.variant.apply(c.camera, object);
        expectMatrixNear(readMatrix(GL_MODELVIEW_MATRIX), expected, 1e-5f);
        EXPECT_EQ(readInteger(GL_MODELVIEW_STACK_DEPTH), 1);
    }
}

// ---- Vector math -------------------------------------------------------------------

TEST(NormalizeVector, ScalesToUnitLengthOrLeavesUnusableVectorsAlone) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        Float3 in;
        int result;
        Float3 out; // ignored when result is 0: the vector must be unchanged
    };
    // In numbers, 1e-24 squared is 1e-48, below the smallest float of about 1.4e-45, and 1e30
    // squared is 1e60, above the largest of about 3.4e38. In float, the first length would come
    // out as 0 and the second as infinity.
    const Case cases[] = {
        {"3-4-5 triangle", {3, 4, 0}, 1, {0.6f, 0.8f, 0}},
        {"along -z", {0, 0, -2}, 1, {0, 0, -1}},
        {"already unit", {0, 1, 0}, 1, {0, 1, 0}},
        {"tiny, squared length subnormal", {3e-20f, 0, -4e-20f}, 1, {0.6f, 0, -0.8f}},
        {"zero", {0, 0, 0}, 0, {}},
        // Their squares leave the float range; the length is taken in double.
        {"too short to square", {1e-24f, -1e-24f, 0}, 1, {0.70710678f, -0.70710678f, 0}},
        {"too long to square", {1e30f, 0, 0}, 1, {1, 0, 0}},
        {"longest float", {3.4e38f, 3.4e38f, 0}, 1, {0.70710678f, 0.70710678f, 0}},
        {"shortest float", {0, 0, 1e-45f}, 1, {0, 0, 1}},
        {"infinite component", {0, infinity, 0}, 0, {}},
        {"NaN component", {nan, 1, 0}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Float3 v = c.in;
        EXPECT_EQ(normalizeVector(&v), c.result);
        if (c.result == 1) {
            expectNear(v, {c.out.x, c.out.y, c.out.z}, 1e-6);
        } else {
            // Compares bytes because NaN is unequal to itself, so a comparison by value would fail
            // for an untouched NaN vector.
            EXPECT_EQ(std::memcmp(&v, &c.in, sizeof v), 0) << "vector changed";
        }
    }
}

TEST_F(GlTest, OffsetByViewTranslationSubtractsTheEyeInTheModelFrame) {
    struct Case {
        const char* name;
        void (*loadModelView)();
        Float3 in;
        Vec3d out;
    };
    // The result is the point minus the eye, in the model frame's own axes and without the view's
    // rotation. Translating by (4, -5, 6) puts the eye at (-4, 5, -6), so (1, 2, 3) becomes (5,
    // -3, 9); from the eye (3, 2, 10), the point (1, 1, 1) becomes (-2, -1, -9).
    const Case cases[] = {
        {"identity", [] {}, {1, 2, 3}, {1, 2, 3}},
        {"translation", [] { glTranslatef(4, -5, 6); }, {1, 2, 3}, {5, -3, 9}},
        {"look-at from (3, 2, 10)",
         [] { gluLookAt(3, 2, 10, 0, 0, 0, 0, 1, 0); },
         {1, 1, 1},
         {-2, -1, -9}},
        // The model frame's origin sits at (5, 0, -5): the eye is at
        // (-2, 2, 15) in it.
        {"look-at, then a move to (5, 0, -5)",
         [] {
             gluLookAt(3, 2, 10, -8, 1, 4, 0, 1, 0);
             glTranslatef(5, 0, -5);
         },
         {0, 0, 0},
         {2, -2, -15}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The loaders only multiply onto the current matrix, so each case has to start from the
        // identity.
        glLoadIdentity();
        c.loadModelView();
        Float3 out = {};
        offsetByViewTranslation(c.in, &out);
        expectNear(out, c.out, 1e-4);
        // The second call reads and writes the same vector and must give the same result as with a
        // separate output.
        Float3 same = c.in;
        offsetByViewTranslation(same, &same);
        expectNear(same, c.out, 1e-4);
    }
}
