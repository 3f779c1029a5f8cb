// The core's options, each alone and together, its degenerate views and its
// bad input, with no GL: views come from billboardLookAt, and what a viewer
// sees is worked out from the view matrix here in double precision.
#include "billboard_core.h"
#include "billboard_inputs.h"
#include "vec3d.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>

// ---- Helpers ---------------------------------------------------------------

static const double pi = 3.14159265358979323846;
static const float notANumber = std::numeric_limits<float>::quiet_NaN();
static const float infinity = std::numeric_limits<float>::infinity();

static void expectNear(const Vec3d& actual, const Vec3d& expected, double tolerance,
                       const char* what) {
    EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
    EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
}

static float uniform(std::mt19937& rng, float low, float high) {
    return std::uniform_real_distribution<float>(low, high)(rng);
}

static BillboardView lookAt(Float3 eye, Float3 centre, Float3 up = {0, 1, 0}) {
    BillboardView view;
    EXPECT_EQ(billboardLookAt(eye, centre, up, &view), BillboardOk);
    return view;
}

// Random views, tilted up to about 60 degrees, and positions in front.
struct Scene {
    BillboardView view;
    Float3 position;
};

static Scene randomScene(std::mt19937& rng) {
    const Float3 eye = {uniform(rng, -50, 50), uniform(rng, -10, 30), uniform(rng, -50, 50)};
    const Float3 centre = {eye.x + uniform(rng, -1, 1), eye.y + uniform(rng, -1, 1),
                           eye.z + uniform(rng, -1, 1)};
    const BillboardView view = lookAt(eye, centre);
    const Float3 back = {view.matrix[2], view.matrix[6], view.matrix[10]};
    const float ahead = uniform(rng, 2, 60);
    return {view,
            {eye.x - ahead * back.x + uniform(rng, -5, 5), eye.y - ahead * back.y,
             eye.z - ahead * back.z + uniform(rng, -5, 5)}};
}

// Eye coordinates of a world direction (the view's rotation only).
static Vec3d eyeDirection(const BillboardView& view, const Vec3d& d) {
    const float* m = view.matrix;
    return {m[0] * d.x + m[4] * d.y + m[8] * d.z, m[1] * d.x + m[5] * d.y + m[9] * d.z,
            m[2] * d.x + m[6] * d.y + m[10] * d.z};
}

static Vec3d eyePoint(const BillboardView& view, const Float3& p) {
    const Vec3d e = eyeDirection(view, toVec(p));
    return {e.x + view.matrix[12], e.y + view.matrix[13], e.z + view.matrix[14]};
}

// The quad as its edges: right edge c1 - c0, up edge c3 - c0.
struct Quad {
    Float3 c[4];
    Vec3d bottom() const {
        return sub(toVec(c[1]), toVec(c[0]));
    }
    Vec3d side() const {
        return sub(toVec(c[3]), toVec(c[0]));
    }
    // The point at fraction (u, v) of the quad.
    Vec3d at(double u, double v) const {
        const Vec3d origin = toVec(c[0]);
        return {origin.x + u * bottom().x + v * side().x, origin.y + u * bottom().y + v * side().y,
                origin.z + u * bottom().z + v * side().z};
    }
};

static Quad corners(const BillboardView& view, int technique, Float3 position, float width,
                    float height, const BillboardOptions& options) {
    Quad q;
    EXPECT_EQ(billboardCorners(view, static_cast<BillboardTechnique>(technique), position, width,
                               height, options, q.c),
              BillboardOk);
    return q;
}

static std::string techniqueName(int technique) {
    return "technique " + std::to_string(technique);
}

static bool isSpherical(int technique) {
    return technique == 0 || technique == 2 || technique == 4;
}

// ---- Pivot -------------------------------------------------------------------------

TEST(BillboardCorners, PivotIsWhereThePositionLands) {
    const float pivots[][2] = {{0.5f, 0}, {0.5f, 0.5f}, {0, 0}, {1, 1}, {0.25f, 0.8f}, {1.5f, -1}};
    std::mt19937 rng(3);
    for (int sample = 0; sample < 20; ++sample) {
        const Scene s = randomScene(rng);
        for (int technique = 0; technique < billboardTechniqueCount; ++technique) {
            for (const auto& pivot : pivots) {
                SCOPED_TRACE(techniqueName(technique) + ", pivot " + std::to_string(pivot[0]) +
                             ", " + std::to_string(pivot[1]));
                BillboardOptions options = billboardDefaultOptions();
                options.pivotU = pivot[0];
                options.pivotV = pivot[1];
                const Quad q = corners(s.view, technique, s.position, 4, 7, options);
                expectNear(q.at(pivot[0], pivot[1]), toVec(s.position), 1e-4, "pivot point");
                EXPECT_NEAR(length(q.bottom()), 4, 1e-4);
                EXPECT_NEAR(length(q.side()), 7, 1e-4);
                EXPECT_NEAR(dot(q.bottom(), q.side()), 0, 1e-3);
                // A parallelogram: the top edge is the bottom edge moved up.
                expectNear(sub(toVec(q.c[2]), toVec(q.c[3])), q.bottom(), 1e-4, "top edge");
            }
        }
    }
}

// ---- Rotation about the view axis ----------------------------------------------------

TEST(BillboardCorners, RotationTurnsSphericalQuadsCounterClockwiseAsSeen) {
    const float angles[] = {0.3f, -1.2f, static_cast<float>(pi / 2), 3.0f};
    std::mt19937 rng(4);
    for (int sample = 0; sample < 20; ++sample) {
        const Scene s = randomScene(rng);
        for (int technique = 0; technique < billboardTechniqueCount; ++technique) {
            const BillboardOptions plain = billboardDefaultOptions();
            const Quad unturned = corners(s.view, technique, s.position, 3, 5, plain);
            for (float angle : angles) {
                SCOPED_TRACE(techniqueName(technique) + ", rotation " + std::to_string(angle));
                BillboardOptions options = plain;
                options.rotation = angle;
                const Quad q = corners(s.view, technique, s.position, 3, 5, options);
                if (!isSpherical(technique)) {
                    for (int c = 0; c < 4; ++c) {
                        EXPECT_EQ(q.c[c].x, unturned.c[c].x);
                        EXPECT_EQ(q.c[c].y, unturned.c[c].y);
                        EXPECT_EQ(q.c[c].z, unturned.c[c].z);
                    }
                    continue;
                }
                // Seen from the front: the quad's own right and up before the
                // turn, and the bottom edge after it.
                const Vec3d right = unit(unturned.bottom());
                const Vec3d up = unit(unturned.side());
                const Vec3d edge = unit(q.bottom());
                EXPECT_NEAR(dot(edge, right), std::cos(angle), 1e-5);
                EXPECT_NEAR(dot(edge, up), std::sin(angle), 1e-5);
                expectNear(q.at(0.5, 0), toVec(s.position), 1e-4, "turns about the pivot");
                if (technique != 4) {
                    // The screen-facing ones on the screen itself: the
                    // bottom edge's angle in eye x, y is the rotation.
                    const Vec3d onScreen = eyeDirection(s.view, edge);
                    EXPECT_NEAR(std::atan2(onScreen.y, onScreen.x), angle, 1e-4);
                    EXPECT_NEAR(onScreen.z, 0, 1e-5);
                }
            }
        }
    }
}

// ---- Axis of the cylindrical techniques ----------------------------------------------

TEST(BillboardCorners, CylindricalQuadsStandAlongTheirAxisAndTurnAboutIt) {
    std::mt19937 rng(5);
    for (int sample = 0; sample < 300; ++sample) {
        const Scene s = randomScene(rng);
        // Not unit on purpose: the core normalises it.
        const Float3 axis = {uniform(rng, -2, 2), uniform(rng, -2, 2), uniform(rng, -2, 2)};
        const Vec3d a = unit(toVec(axis));
        BillboardOptions options = billboardDefaultOptions();
        options.axis = axis;
        for (int technique : {1, 3, 5}) {
            SCOPED_TRACE(techniqueName(technique) + ", sample " + std::to_string(sample));
            const Quad q = corners(s.view, technique, s.position, 2, 9, options);
            expectNear(scale(q.side(), 1.0 / 9), a, 1e-5, "up edge along the axis");
            EXPECT_NEAR(dot(q.bottom(), a), 0, 1e-4);
            if (technique != 5) {
                // Facing the screen as far as the axis allows: the bottom
                // edge lies in the screen plane.
                EXPECT_NEAR(eyeDirection(s.view, unit(q.bottom())).z, 0, 1e-5);
                continue;
            }
            // True: the front points at the eye, seen along the axis.
            const Vec3d front = unit(cross(q.bottom(), q.side()));
            const Vec3d towardsEye = sub(toVec(s.view.eye), toVec(s.position));
            const Vec3d level = unit(sub(towardsEye, scale(a, dot(towardsEye, a))));
            // 0.82 degrees: the dead bands about the unturned front and back.
            EXPECT_GT(dot(front, level), std::cos(0.82 * pi / 180));
        }
    }
}

TEST(BillboardCorners, DefaultAxisGivesTheUprightQuad) {
    std::mt19937 rng(6);
    for (int sample = 0; sample < 50; ++sample) {
        const Scene s = randomScene(rng);
        for (int technique : {1, 3, 5}) {
            const Quad q = corners(s.view, technique, s.position, 6, 6, billboardDefaultOptions());
            expectNear(q.side(), {0, 6, 0}, 1e-5, "upright");
            EXPECT_NEAR(q.bottom().y, 0, 1e-6);
        }
    }
}

// ---- Screen-constant size ----------------------------------------------------------

// Pixel size of a quad edge in eye coordinates at the quad's depth: the
// projection gluPerspective makes, in window pixels.
static double pixelsAcross(const Vec3d& eyeEdge, double eyeDepth, double fieldOfViewY,
                           int viewportHeight) {
    const double f = 1.0 / std::tan(fieldOfViewY * pi / 360.0);
    return std::hypot(eyeEdge.x, eyeEdge.y) * f / eyeDepth * viewportHeight / 2;
}

TEST(BillboardCorners, SizeInPixelsStaysTheSameOnScreenAtAnyDistance) {
    struct Case {
        float fieldOfViewY;
        int viewportHeight;
        float pivotU, pivotV, rotation;
    };
    const Case cases[] = {
        {45, 360, 0.5f, 0, 0},
        {60, 1080, 0.5f, 0.5f, 0},
        {20, 240, 0, 1, 0.7f},
        {120, 720, 0.5f, 0.5f, -2.0f},
    };
    const float depths[] = {0.5f, 3, 40, 900};
    const BillboardView view = lookAt({2, 3, 4}, {3, 2.5f, -6});
    const Vec3d back = {view.matrix[2], view.matrix[6], view.matrix[10]};
    for (const Case& c : cases) {
        BillboardOptions options = billboardDefaultOptions();
        options.sizeInPixels = 1;
        options.fieldOfViewY = c.fieldOfViewY;
        options.viewportHeight = c.viewportHeight;
        options.pivotU = c.pivotU;
        options.pivotV = c.pivotV;
        options.rotation = c.rotation;
        for (float depth : depths) {
            SCOPED_TRACE("field of view " + std::to_string(c.fieldOfViewY) + ", depth " +
                         std::to_string(depth));
            // Straight ahead and off to the side at the same depth.
            for (float side : {0.0f, 0.3f}) {
                const Vec3d right = {view.matrix[0], view.matrix[4], view.matrix[8]};
                const Float3 position = {
                    static_cast<float>(view.eye.x - depth * back.x + side * depth * right.x),
                    static_cast<float>(view.eye.y - depth * back.y + side * depth * right.y),
                    static_cast<float>(view.eye.z - depth * back.z + side * depth * right.z)};
                EXPECT_NEAR(billboardViewDepth(view, position), depth, depth * 1e-5);
                const Quad q = corners(view, BillboardScreenSpherical, position, 24, 40, options);
                const double eyeZ = -eyePoint(view, position).z;
                EXPECT_NEAR(pixelsAcross(eyeDirection(view, q.bottom()), eyeZ, c.fieldOfViewY,
                                         c.viewportHeight),
                            24, 1e-3);
                EXPECT_NEAR(pixelsAcross(eyeDirection(view, q.side()), eyeZ, c.fieldOfViewY,
                                         c.viewportHeight),
                            40, 1e-3);
                expectNear(q.at(c.pivotU, c.pivotV), toVec(position), 1e-4 * depth, "pivot");
                // Every technique scales its world size by the same depth.
                const double worldPerPixel =
                    2 * depth * std::tan(c.fieldOfViewY * pi / 360) / c.viewportHeight;
                for (int technique = 0; technique < billboardTechniqueCount; ++technique) {
                    const Quad t = corners(view, technique, position, 24, 40, options);
                    EXPECT_NEAR(length(t.side()), 40 * worldPerPixel, 1e-4 * depth)
                        << techniqueName(technique);
                }
            }
        }
    }
}

// ---- Degenerate views ------------------------------------------------------------------

static bool allFinite(const Quad& q) {
    for (const Float3& c : q.c) {
        if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.z)) {
            return false;
        }
    }
    return true;
}

TEST(BillboardCorners, DegenerateViewsHaveTheirWrittenOutcome) {
    const Float3 tree = {10, 0, -20};
    struct Case {
        const char* name;
        Float3 eyeOffset; // eye minus tree
        Float3 centreOffset;
        Float3 up;
        int technique;
        Float3 axis;
        Vec3d right, upEdge; // expected unit edges
    };
    const Vec3d x = {1, 0, 0}, y = {0, 1, 0};
    const Vec3d minusX = {-1, 0, 0}, minusY = {0, -1, 0};
    const Float3 worldUp = {0, 1, 0};
    const double h = std::sqrt(0.5);
    const Case cases[] = {
        // The eye on the axis of a true cylindrical billboard: no turn.
        {"straight above, true cylindrical", {0, 30, 0}, {0, -1, 0.01f}, worldUp, 5, worldUp, x, y},
        {"straight below, true cylindrical", {0, -8, 0}, {0, 1, 0.01f}, worldUp, 5, worldUp, x, y},
        {"on a tilted axis, true cylindrical",
         {5, 0, 0},
         {-1, 0, 0.3f},
         worldUp,
         5,
         {1, 0, 0},
         minusY,
         x},
        {"straight above, true spherical", {0, 30, 0}, {0, -1, 0.01f}, worldUp, 4, worldUp, x, y},
        // The eye at the position: no turn, no tilt.
        {"at the tree, true cylindrical", {0, 0, 0}, {1, 0, -1}, worldUp, 5, worldUp, x, y},
        {"at the tree, true spherical", {0, 0, 0}, {1, 0, -1}, worldUp, 4, worldUp, x, y},
        // Straight behind: the half turn.
        {"straight behind, true cylindrical",
         {0, 3, -12},
         {0, 0, 1},
         worldUp,
         5,
         worldUp,
         minusX,
         y},
        {"straight behind, level, true spherical",
         {0, 0, -12},
         {0, 0, 1},
         worldUp,
         4,
         worldUp,
         minusX,
         y},
        // Behind and 45 degrees up: half turn, then the front tilts up to
        // the eye and the top leans away from it (towards +z).
        {"straight behind, 45 degrees up, true spherical",
         {0, 12, -12},
         {0, -1, 1},
         worldUp,
         4,
         worldUp,
         minusX,
         {0, h, h}},
        // Looking straight down the axis: the screen's right.
        {"looking down the axis, screen cylindrical",
         {0, 20, 0},
         {0, -1, 0},
         {0, 0, -1},
         1,
         worldUp,
         x,
         y},
        {"looking down the axis, axes cylindrical",
         {0, 20, 0},
         {0, -1, 0},
         {1, 0, 0},
         3,
         worldUp,
         {0, 0, 1},
         y},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Float3 eye = {tree.x + c.eyeOffset.x, tree.y + c.eyeOffset.y, tree.z + c.eyeOffset.z};
        const Float3 centre = {eye.x + c.centreOffset.x, eye.y + c.centreOffset.y,
                               eye.z + c.centreOffset.z};
        const BillboardView view = lookAt(eye, centre, c.up);
        BillboardOptions options = billboardDefaultOptions();
        options.axis = c.axis;
        const Quad q = corners(view, c.technique, tree, 6, 6, options);
        ASSERT_TRUE(allFinite(q));
        expectNear(scale(q.bottom(), 1.0 / 6), c.right, 1e-5, "right");
        expectNear(scale(q.side(), 1.0 / 6), c.upEdge, 1e-5, "up");
    }
}

TEST(BillboardCorners, PixelSizeAtOrBehindTheEyePlaneCollapsesOntoThePosition) {
    const BillboardView view = lookAt({0, 2, 0}, {0, 2, -1});
    BillboardOptions options = billboardDefaultOptions();
    options.sizeInPixels = 1;
    const Float3 positions[] = {{0, 2, 0}, {5, 1, 0}, {0, 2, 10}};
    for (const Float3& p : positions) {
        for (int technique = 0; technique < billboardTechniqueCount; ++technique) {
            SCOPED_TRACE(techniqueName(technique));
            const Quad q = corners(view, technique, p, 30, 30, options);
            for (const Float3& c : q.c) {
                EXPECT_EQ(c.x, p.x);
                EXPECT_EQ(c.y, p.y);
                EXPECT_EQ(c.z, p.z);
            }
        }
    }
}

TEST(BillboardCorners, BadInputGetsAStatusAndAQuadOfNoArea) {
    const BillboardView good = lookAt({0, 2, 5}, {0, 2, 0});
    struct Case {
        const char* name;
        void (*spoil)(BillboardView& view, int& technique, Float3& position, float& width,
                      float& height, BillboardOptions& options);
        bool perBillboard; // a fault of the billboard, not of the view or options
    };
    const Case cases[] = {
        {"technique one past the last",
         [](BillboardView&, int& t, Float3&, float&, float&, BillboardOptions&) {
             t = billboardTechniqueCount;
         },
         false},
        {"technique -1",
         [](BillboardView&, int& t, Float3&, float&, float&, BillboardOptions&) { t = -1; }, false},
        {"NaN position",
         [](BillboardView&, int&, Float3& p, float&, float&, BillboardOptions&) {
             p.y = notANumber;
         },
         true},
        {"infinite width",
         [](BillboardView&, int&, Float3&, float& w, float&, BillboardOptions&) { w = infinity; },
         true},
        {"negative height",
         [](BillboardView&, int&, Float3&, float&, float& h, BillboardOptions&) { h = -1; }, true},
        {"NaN in the view",
         [](BillboardView& v, int&, Float3&, float&, float&, BillboardOptions&) {
             v.matrix[13] = notANumber;
         },
         false},
        {"infinite eye",
         [](BillboardView& v, int&, Float3&, float&, float&, BillboardOptions&) {
             v.eye.x = -infinity;
         },
         false},
        {"zero view matrix",
         [](BillboardView& v, int&, Float3&, float&, float&, BillboardOptions&) {
             for (float& m : v.matrix) {
                 m = 0;
             }
         },
         false},
        {"NaN pivot",
         [](BillboardView&, int&, Float3&, float&, float&, BillboardOptions& o) {
             o.pivotV = notANumber;
         },
         false},
        {"infinite rotation",
         [](BillboardView&, int&, Float3&, float&, float&, BillboardOptions& o) {
             o.rotation = infinity;
         },
         false},
        {"zero axis",
         [](BillboardView&, int& t, Float3&, float&, float&, BillboardOptions& o) {
             t = BillboardTrueCylindrical;
             o.axis = {0, 0, 0};
         },
         false},
        {"NaN axis",
         [](BillboardView&, int& t, Float3&, float&, float&, BillboardOptions& o) {
             t = BillboardScreenCylindrical;
             o.axis.z = notANumber;
         },
         false},
        {"field of view 0",
         [](BillboardView&, int&, Float3&, float&, float&, BillboardOptions& o) {
             o.sizeInPixels = 1;
             o.fieldOfViewY = 0;
         },
         false},
        {"field of view 180",
         [](BillboardView&, int&, Float3&, float&, float&, BillboardOptions& o) {
             o.sizeInPixels = 1;
             o.fieldOfViewY = 180;
         },
         false},
        {"viewport height 0",
         [](BillboardView&, int&, Float3&, float&, float&, BillboardOptions& o) {
             o.sizeInPixels = 1;
             o.viewportHeight = 0;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BillboardView view = good;
        int technique = BillboardScreenSpherical;
        Float3 position = {1, 0, -3};
        float width = 6, height = 6;
        BillboardOptions options = billboardDefaultOptions();
        c.spoil(view, technique, position, width, height, options);
        Quad q;
        for (Float3& corner : q.c) {
            corner = {7, 7, 7};
        }
        EXPECT_EQ(billboardCorners(view, static_cast<BillboardTechnique>(technique), position,
                                   width, height, options, q.c),
                  BillboardBadInput);
        for (const Float3& corner : q.c) {
            EXPECT_EQ(corner.x, 0);
            EXPECT_EQ(corner.y, 0);
            EXPECT_EQ(corner.z, 0);
        }
        BillboardFrame frame;
        EXPECT_EQ(billboardPrepareFrame(view, static_cast<BillboardTechnique>(technique), options,
                                        &frame),
                  c.perBillboard ? BillboardOk : BillboardBadInput);
    }
}

TEST(BillboardCorners, ZeroSizeAndIgnoredOptionsAreFine) {
    const BillboardView view = lookAt({0, 2, 5}, {0, 2, 0});
    BillboardOptions options = billboardDefaultOptions();
    // The axis means nothing to a spherical technique, a zero one included.
    options.axis = {0, 0, 0};
    const Float3 p = {1, 0, -3};
    for (int technique : {0, 2, 4, 6}) {
        const Quad q = corners(view, technique, p, 0, 0, options);
        for (const Float3& c : q.c) {
            EXPECT_EQ(c.x, p.x);
            EXPECT_EQ(c.y, p.y);
            EXPECT_EQ(c.z, p.z);
        }
    }
    EXPECT_EQ(billboardCorners(view, BillboardScreenSpherical, p, 6, 6, options, nullptr),
              BillboardBadInput);
    EXPECT_EQ(billboardPrepareFrame(view, BillboardScreenSpherical, options, nullptr),
              BillboardBadInput);
}

// ---- View depth and look-at ----------------------------------------------------------

TEST(BillboardViewDepth, DistanceAlongTheViewDirection) {
    const BillboardView view = lookAt({1, 2, 3}, {1, 2, -7});
    struct Case {
        Float3 position;
        float depth;
    };
    const Case cases[] = {
        {{1, 2, -7}, 10},
        {{40, -8, -1}, 4},
        {{1, 2, 3}, 0},
        {{-3, 9, 8}, -5},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(billboardViewDepth(view, c.position), c.depth, 1e-5);
    }
}

TEST(BillboardLookAt, RefusesViewsWithNoDirection) {
    BillboardView view;
    EXPECT_EQ(billboardLookAt({1, 2, 3}, {1, 2, 3}, {0, 1, 0}, &view), BillboardBadInput);
    EXPECT_EQ(view.matrix[0], 1.0f);
    EXPECT_EQ(view.matrix[1], 0.0f);
    EXPECT_EQ(billboardLookAt({0, 0, 0}, {0, 5, 0}, {0, 1, 0}, &view), BillboardBadInput);
    EXPECT_EQ(billboardLookAt({0, 0, 0}, {0, 0, -1}, {0, notANumber, 0}, &view), BillboardBadInput);
    EXPECT_EQ(billboardLookAt({0, 0, 0}, {0, 0, -1}, {0, 1, 0}, nullptr), BillboardBadInput);
}

// ---- Status words ----------------------------------------------------------------------

TEST(BillboardStatusName, EachStatusSaysWhatHappened) {
    const struct {
        BillboardStatus status;
        const char* word;
    } cases[] = {
        {BillboardOk, "ok"}, {BillboardBadInput, "input"}, {BillboardOutOfMemory, "memory"}};
    const std::string unknown = billboardStatusName(static_cast<BillboardStatus>(-3));
    EXPECT_EQ(unknown, billboardStatusName(static_cast<BillboardStatus>(1)));
    for (const auto& c : cases) {
        const std::string name = billboardStatusName(c.status);
        EXPECT_NE(name.find(c.word), std::string::npos) << name;
        EXPECT_NE(name, unknown);
    }
}

// ---- Inputs at the ends of the float range -------------------------------------------

TEST(BillboardCorners, CornersPastTheFloatRangeAreRefused) {
    const BillboardView view = lookAt({0, 2, 5}, {0, 2, 0});
    struct Case {
        const char* name;
        int technique;
        Float3 position;
        float size;
        float pivotU;
    };
    // Each input is finite; 3e38 x 1.5 (pivot 2 reaches 1.5 widths to the
    // left) and 3e38 + 3e38 are not.
    const Case cases[] = {
        {"huge size, pivot beyond the quad", 0, {1, 2, 3}, 3e38f, 2},
        {"huge size, pivot beyond the quad, true cylindrical", 5, {1, 2, 3}, 3e38f, 2},
        {"huge position plus a huge half width", 6, {3e38f, 0, 0}, 3e38f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BillboardOptions options = billboardDefaultOptions();
        options.pivotU = c.pivotU;
        Float3 q[4];
        EXPECT_EQ(billboardCorners(view, static_cast<BillboardTechnique>(c.technique), c.position,
                                   c.size, c.size, options, q),
                  BillboardBadInput);
        for (const Float3& corner : q) {
            EXPECT_EQ(corner.x, 0);
            EXPECT_EQ(corner.y, 0);
            EXPECT_EQ(corner.z, 0);
        }
    }
    // Large but in range: still a quad.
    Float3 q[4];
    EXPECT_EQ(billboardCorners(view, BillboardFixed, {0, 0, 0}, 1e38f, 1e38f,
                               billboardDefaultOptions(), q),
              BillboardOk);
    EXPECT_EQ(q[1].x - q[0].x, 1e38f);
}

// A long or a short axis is a direction like any other: the upright edge
// runs along it, as long as the height, in both the screen and the true
// cylindrical techniques.
TEST(BillboardCorners, AnyFiniteNonZeroAxisIsADirection) {
    const BillboardView view = lookAt({4, 3, 9}, {0, 1, 0});
    const Float3 axes[] = {{0, 1e20f, 0},       {0, 1e-25f, 0},    {1e20f, 2e20f, 0},
                           {1e-30f, 2e-30f, 0}, {0, 3e38f, 3e38f}, {0, 1e-45f, 0}};
    for (const Float3& axis : axes) {
        const Vec3d a = unit(toVec(axis));
        BillboardOptions options = billboardDefaultOptions();
        options.axis = axis;
        for (int technique : {1, 3, 5}) {
            SCOPED_TRACE(techniqueName(technique) + ", axis " + std::to_string(axis.x) + " " +
                         std::to_string(axis.y) + " " + std::to_string(axis.z));
            const Quad q = corners(view, technique, {1, 0, -2}, 2, 9, options);
            expectNear(scale(q.side(), 1.0 / 9), a, 1e-6, "upright edge along the axis");
            EXPECT_NEAR(length(q.bottom()), 2, 1e-5);
            EXPECT_NEAR(dot(q.bottom(), a), 0, 1e-5);
        }
    }
}

// ---- Hostile but finite inputs -------------------------------------------------------

// Each input finite, some at the far ends of the float range: the refused
// ones as the header's list of bad input names them, beside neighbours
// that must still give a quad, from both billboardCorners and a prepared
// frame.
TEST(BillboardCorners, HostileButFiniteInputsAreRefusedAsTheHeaderLists) {
    const double fovTiny = 1e-36; // degrees: a pixel at depth 1 just above FLT_MIN, viewport 1
    struct Case {
        const char* name;
        int technique;
        Float3 eye, position;
        float size;
        int sizeInPixels;
        float fieldOfViewY;
        int viewportHeight;
        bool zeroUpRow;
        BillboardStatus status;
        bool frameRefused; // billboardPrepareFrame refuses the view or options
        // For a quad: its bottom edge, or (0, 0, 0) for "the same quad as
        // with a sound field of view and up row" (the input is unused).
        Vec3d bottom;
    };
    const Float3 eye = {0, 2, 5};
    const Float3 origin = {0, 0, 0};
    const Float3 farLeft = {-3e38f, 0, 0}, farRight = {3e38f, 0, 0};
    const Float3 farBack = {0, 0, -3e38f}, farFront = {0, 0, 3e38f};
    const Float3 nearLeft = {-1e38f, 0, 0}, nearRight = {2e38f, 0, 0};
    const Vec3d alongZ = {0, 0, 1e37}; // a bottom edge facing an eye along -x
    const Vec3d same = {0, 0, 0};
    // Eye (0, 2, 5) looking at the origin: right is world x, depth sqrt(29).
    const double tinyPixel = 2 * std::tan(fovTiny * pi / 360);
    const Vec3d tinyBottom = {10 * std::sqrt(29.0) * tinyPixel, 0, 0};
    const BillboardStatus bad = BillboardBadInput, ok = BillboardOk;
    const Case cases[] = {
        // A pixel's world size rounds to 0 or below FLT_MIN: not world units.
        {"field of view 1e-45, pixels", 0, eye, origin, 10, 1, 1e-45f, 360, false, bad, true, same},
        {"field of view 1e-37, viewport 1", 2, eye, origin, 10, 1, 1e-37f, 1, false, bad, true,
         same},
        {"field of view 1e-36, viewport 1", 0, eye, origin, 10, 1, static_cast<float>(fovTiny), 1,
         false, ok, false, tinyBottom},
        // The eye's offset overflows: the true techniques have nothing to face.
        {"eye at -3e38, true cylindrical", 5, farLeft, farRight, 6, 0, 45, 360, false, bad, false,
         same},
        {"eye at -3e38, true spherical", 4, farLeft, farRight, 6, 0, 45, 360, false, bad, false,
         same},
        {"eye at z -3e38, true cylindrical", 5, farBack, farFront, 6, 0, 45, 360, false, bad, false,
         same},
        {"eye at -3e38, screen spherical", 0, farLeft, farRight, 6, 0, 45, 360, false, ok, false,
         same},
        {"eye at -3e38, fixed", 6, farLeft, farRight, 6, 0, 45, 360, false, ok, false, same},
        // Near the range but in it: the quad turns to face the eye along -x.
        {"eye at -1e38, billboard at 2e38, true cylindrical", 5, nearLeft, nearRight, 1e37f, 0, 45,
         360, false, ok, false, alongZ},
        {"eye at -1e38, billboard at 2e38, true spherical", 4, nearLeft, nearRight, 1e37f, 0, 45,
         360, false, ok, false, alongZ},
        // A zero up row is no view for the screen and axes techniques.
        {"zero up row, screen cylindrical", 1, eye, origin, 6, 0, 45, 360, true, bad, true, same},
        {"zero up row, axes cylindrical", 3, eye, origin, 6, 0, 45, 360, true, bad, true, same},
        {"zero up row, axes spherical", 2, eye, origin, 6, 0, 45, 360, true, bad, true, same},
        {"zero up row, unused, true spherical", 4, eye, origin, 6, 0, 45, 360, true, ok, false,
         same},
        {"zero up row, unused, true cylindrical", 5, eye, origin, 6, 0, 45, 360, true, ok, false,
         same},
        {"zero up row, unused, fixed", 6, eye, origin, 6, 0, 45, 360, true, ok, false, same},
        // A NaN field of view is refused whether the size's unit uses it or not.
        {"NaN field of view, world units", 0, eye, origin, 6, 0, notANumber, 360, false, bad, true,
         same},
        {"infinite field of view, world units", 5, eye, origin, 6, 0, infinity, 360, false, bad,
         true, same},
        {"field of view 0, world units", 0, eye, origin, 6, 0, 0, 360, false, ok, false, same},
        {"field of view 500, world units", 3, eye, origin, 6, 0, 500, 360, false, ok, false, same},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BillboardView view = lookAt(c.eye, {0, 0, 0});
        if (c.zeroUpRow) {
            view.matrix[1] = view.matrix[5] = view.matrix[9] = 0;
        }
        BillboardOptions options = billboardDefaultOptions();
        options.sizeInPixels = c.sizeInPixels;
        options.fieldOfViewY = c.fieldOfViewY;
        options.viewportHeight = c.viewportHeight;
        const BillboardTechnique technique = static_cast<BillboardTechnique>(c.technique);
        Quad q;
        EXPECT_EQ(billboardCorners(view, technique, c.position, c.size, c.size, options, q.c),
                  c.status);
        BillboardFrame frame;
        const BillboardStatus prepared = billboardPrepareFrame(view, technique, options, &frame);
        EXPECT_EQ(prepared, c.frameRefused ? BillboardBadInput : BillboardOk);
        if (c.status != BillboardOk) {
            for (const Float3& corner : q.c) {
                EXPECT_EQ(corner.x, 0);
                EXPECT_EQ(corner.y, 0);
                EXPECT_EQ(corner.z, 0);
            }
            if (prepared == BillboardOk) {
                // The frame is sound; the billboard's own position is not.
                EXPECT_FALSE(billboardEyeOffsetIsFinite(frame, c.position));
            }
            continue;
        }
        ASSERT_EQ(prepared, BillboardOk);
        EXPECT_TRUE(billboardEyeOffsetIsFinite(frame, c.position));
        Quad fromFrame;
        billboardFrameCorners(frame, c.position, c.size, c.size, 0, fromFrame.c);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(fromFrame.c[k].x, q.c[k].x);
            EXPECT_EQ(fromFrame.c[k].y, q.c[k].y);
            EXPECT_EQ(fromFrame.c[k].z, q.c[k].z);
        }
        if (c.bottom.x != 0 || c.bottom.y != 0 || c.bottom.z != 0) {
            expectNear(q.bottom(), c.bottom, 1e-5 * length(c.bottom), "bottom edge");
            continue;
        }
        // The unused input changes nothing: the quad of the sound one.
        const BillboardView sound = lookAt(c.eye, {0, 0, 0});
        BillboardOptions soundOptions = options;
        soundOptions.fieldOfViewY = 45;
        const Quad plain = corners(sound, c.technique, c.position, c.size, c.size, soundOptions);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(q.c[k].x, plain.c[k].x);
            EXPECT_EQ(q.c[k].y, plain.c[k].y);
            EXPECT_EQ(q.c[k].z, plain.c[k].z);
        }
    }
}

// ---- The unturned frame about an axis along a world axis -------------------------------

// For each of the six world axis directions as the cylindrical axis a, and
// each technique, the corners under three eyes, worked out from the
// header's rules alone:
//   - the unturned front f0 is world +z with its part along a removed, and
//     for a along +z or -z it is -y or +y; the unturned right is a x f0;
//   - true cylindrical: no turn with the eye straight in front of f0 or on
//     the axis, a half turn with it straight behind;
//   - screen and axes cylindrical: right = a x back, or, looking along a,
//     the camera's right with its part along a removed; up = a;
//   - screen and axes spherical: the camera's right and up, the axis unused;
//   - true spherical: turned about world y to the eye (right = y x the level
//     direction to it), no turn with the eye straight above or below; these
//     eyes are level or vertical, so there is no tilt;
//   - fixed: world x and y.
// Each view is written out row by row here, not made by billboardLookAt.
TEST(BillboardCorners, UnturnedFrameOfAnAxisAlongAWorldAxis) {
    struct Axis {
        const char* name;
        Vec3d a, front, right; // right = a x front, worked out by hand
    };
    const Axis axes[] = {
        {"+x", {1, 0, 0}, {0, 0, 1}, {0, -1, 0}}, {"-x", {-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
        {"+y", {0, 1, 0}, {0, 0, 1}, {1, 0, 0}},  {"-y", {0, -1, 0}, {0, 0, 1}, {-1, 0, 0}},
        {"+z", {0, 0, 1}, {0, -1, 0}, {1, 0, 0}}, {"-z", {0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
    };
    const Vec3d worldX = {1, 0, 0}, worldY = {0, 1, 0};
    const Vec3d p = {2, -1, 4};
    const float width = 3, height = 5, pivotU = 0.25f, pivotV = 0.75f;
    for (const Axis& axis : axes) {
        const Vec3d a = axis.a, f0 = axis.front, r0 = axis.right;
        EXPECT_NEAR(length(sub(cross(a, f0), r0)), 0, 1e-12) << "the table itself, " << axis.name;
        const Vec3d minusR0 = scale(r0, -1);
        struct Eye {
            const char* name;
            Vec3d offset;                // eye minus position
            Vec3d cameraRight, cameraUp; // the view's rows 0 and 1
        };
        const Eye eyes[] = {
            {"in front", scale(f0, 10), r0, a},
            {"behind", scale(f0, -10), minusR0, a},
            {"on the axis", scale(a, 10), minusR0, f0},
        };
        for (const Eye& e : eyes) {
            const Vec3d eyeAt = {p.x + e.offset.x, p.y + e.offset.y, p.z + e.offset.z};
            const Vec3d back = cross(e.cameraRight, e.cameraUp);
            BillboardView view;
            const Vec3d rows[3] = {e.cameraRight, e.cameraUp, back};
            for (int r = 0; r < 3; ++r) {
                view.matrix[0 * 4 + r] = static_cast<float>(rows[r].x);
                view.matrix[1 * 4 + r] = static_cast<float>(rows[r].y);
                view.matrix[2 * 4 + r] = static_cast<float>(rows[r].z);
                view.matrix[3 * 4 + r] = static_cast<float>(-dot(rows[r], eyeAt));
                view.matrix[r * 4 + 3] = 0;
            }
            view.matrix[15] = 1;
            view.eye = {static_cast<float>(eyeAt.x), static_cast<float>(eyeAt.y),
                        static_cast<float>(eyeAt.z)};
            // Towards the eye, as a unit vector.
            const Vec3d d = unit(e.offset);
            for (int technique = 0; technique < billboardTechniqueCount; ++technique) {
                Vec3d right, up;
                switch (technique) {
                case 0:
                case 2:
                    right = e.cameraRight, up = e.cameraUp;
                    break;
                case 1:
                case 3: {
                    const Vec3d across = cross(a, back);
                    right = length(across) > 0.5
                                ? unit(across)
                                : unit(sub(e.cameraRight, scale(a, dot(e.cameraRight, a))));
                    up = a;
                    break;
                }
                case 4:
                    right = std::fabs(d.y) > 0.5 ? worldX : cross(worldY, d);
                    up = worldY;
                    break;
                case 5:
                    right = dot(d, f0) < -0.5 ? minusR0 : r0;
                    up = a;
                    break;
                default:
                    right = worldX, up = worldY;
                    break;
                }
                SCOPED_TRACE(std::string("axis ") + axis.name + ", eye " + e.name + ", " +
                             techniqueName(technique));
                Vec3d expected[4];
                const double cu[4] = {0, 1, 1, 0}, cv[4] = {0, 0, 1, 1};
                for (int k = 0; k < 4; ++k) {
                    const double along = (cu[k] - pivotU) * width,
                                 upward = (cv[k] - pivotV) * height;
                    expected[k] = {p.x + along * right.x + upward * up.x,
                                   p.y + along * right.y + upward * up.y,
                                   p.z + along * right.z + upward * up.z};
                }
                BillboardOptions options = billboardDefaultOptions();
                options.axis = {static_cast<float>(a.x), static_cast<float>(a.y),
                                static_cast<float>(a.z)};
                options.pivotU = pivotU;
                options.pivotV = pivotV;
                const Float3 position = {static_cast<float>(p.x), static_cast<float>(p.y),
                                         static_cast<float>(p.z)};
                const BillboardTechnique t = static_cast<BillboardTechnique>(technique);
                const Quad q = corners(view, technique, position, width, height, options);
                BillboardFrame frame;
                ASSERT_EQ(billboardPrepareFrame(view, t, options, &frame), BillboardOk);
                // The unturned frame as the frame hands it on (to the GPU set's
                // shader, for one): f0 and a x f0, or world z and x.
                if (technique == BillboardTrueCylindrical || technique == BillboardTrueSpherical) {
                    const bool cylindrical = technique == BillboardTrueCylindrical;
                    expectNear(toVec(frame.unturnedFront), cylindrical ? f0 : Vec3d{0, 0, 1}, 1e-6,
                               "unturned front");
                    expectNear(toVec(frame.unturnedRight), cylindrical ? r0 : worldX, 1e-6,
                               "unturned right");
                }
                Quad prepared;
                billboardFrameCorners(frame, position, width, height, 0, prepared.c);
                for (int k = 0; k < 4; ++k) {
                    expectNear(toVec(q.c[k]), expected[k], 1e-5, "billboardCorners");
                    expectNear(toVec(prepared.c[k]), expected[k], 1e-5, "prepared frame");
                }
            }
        }
    }
}

// ---- The reason of a refusal ------------------------------------------------------------

// Every refusal of the core, one input spoilt at a time from a sound call,
// with the reason it must name. A refusal of the view or options names the
// same reason through billboardPrepareFrame.
TEST(BillboardLastRefusal, EachRefusalNamesItsInputAndRule) {
    struct Call {
        BillboardView view;
        int technique;
        Float3 position;
        float width, height;
        BillboardOptions options;
    };
    struct Case {
        const char* reason;
        void (*spoil)(Call& call);
        bool perBillboard; // refused by billboardCorners only, not by the frame
    };
    const std::string unknownTechnique =
        "technique is not one of 0 to " + std::to_string(billboardTechniqueCount - 1);
    const Case cases[] = {
        {unknownTechnique.c_str(), [](Call& c) { c.technique = billboardTechniqueCount; }, false},
        {unknownTechnique.c_str(), [](Call& c) { c.technique = -1; }, false},
        {"view matrix is not finite", [](Call& c) { c.view.matrix[15] = infinity; }, false},
        {"view eye is not finite", [](Call& c) { c.view.eye.z = notANumber; }, false},
        {"pivot is not finite", [](Call& c) { c.options.pivotU = -infinity; }, false},
        {"rotation is not finite",
         [](Call& c) {
             c.technique = BillboardFixed;
             c.options.rotation = notANumber;
         },
         false},
        {"axis is not finite", [](Call& c) { c.options.axis.x = infinity; }, false},
        {"field of view is not finite", [](Call& c) { c.options.fieldOfViewY = notANumber; },
         false},
        {"field of view is not inside (0, 180) degrees",
         [](Call& c) {
             c.options.sizeInPixels = 1;
             c.options.fieldOfViewY = -3;
         },
         false},
        {"viewport height is below 1 pixel",
         [](Call& c) {
             c.options.sizeInPixels = 1;
             c.options.viewportHeight = -360;
         },
         false},
        {"field of view too narrow: a pixel at depth 1 is below FLT_MIN",
         [](Call& c) {
             c.options.sizeInPixels = 1;
             c.options.fieldOfViewY = 1e-40f;
         },
         false},
        {"axis is zero",
         [](Call& c) {
             c.technique = BillboardAxesCylindrical;
             c.options.axis = {0, 0, 0};
         },
         false},
        {"view right row is zero",
         [](Call& c) { c.view.matrix[0] = c.view.matrix[4] = c.view.matrix[8] = 0; }, false},
        {"view up row is zero",
         [](Call& c) {
             c.technique = BillboardScreenCylindrical;
             c.view.matrix[1] = c.view.matrix[5] = c.view.matrix[9] = 0;
         },
         false},
        {"position is not finite", [](Call& c) { c.position.x = notANumber; }, true},
        {"width or height is not finite", [](Call& c) { c.height = infinity; }, true},
        {"width or height is not finite", [](Call& c) { c.width = notANumber; }, true},
        {"width or height is negative", [](Call& c) { c.width = -0.5f; }, true},
        {"eye minus position overflows float",
         [](Call& c) {
             c.technique = BillboardTrueSpherical;
             c.view.eye.y = -2e38f;
             c.position.y = 2e38f;
         },
         true},
        {"corners would not be finite",
         [](Call& c) {
             c.width = 3e38f;
             c.options.pivotU = -1;
         },
         true},
    };
    BillboardView view;
    ASSERT_EQ(billboardLookAt({0, 2, 5}, {0, 2, 0}, {0, 1, 0}, &view), BillboardOk);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        Call call = {view, BillboardScreenSpherical, {1, 0, -3}, 6, 6, billboardDefaultOptions()};
        Float3 q[4];
        const BillboardTechnique technique = static_cast<BillboardTechnique>(call.technique);
        ASSERT_EQ(billboardCorners(call.view, technique, call.position, call.width, call.height,
                                   call.options, q),
                  BillboardOk);
        c.spoil(call);
        // A refusal of another input first, so that each reason must be
        // written by its own refusal.
        EXPECT_EQ(billboardCorners(view, BillboardFixed, {0, 0, 0}, 1, 1, call.options, nullptr),
                  BillboardBadInput);
        EXPECT_STREQ(billboardLastRefusal(), "corners is null");
        EXPECT_EQ(billboardCorners(call.view, static_cast<BillboardTechnique>(call.technique),
                                   call.position, call.width, call.height, call.options, q),
                  BillboardBadInput);
        EXPECT_STREQ(billboardLastRefusal(), c.reason);
        BillboardFrame frame;
        EXPECT_EQ(billboardLookAt({0, 0, 0}, {0, 0, -1}, {0, 1, 0}, nullptr), BillboardBadInput);
        EXPECT_EQ(billboardPrepareFrame(call.view, static_cast<BillboardTechnique>(call.technique),
                                        call.options, &frame),
                  c.perBillboard ? BillboardOk : BillboardBadInput);
        EXPECT_STREQ(billboardLastRefusal(), c.perBillboard ? "view is null" : c.reason);
    }
    EXPECT_EQ(billboardPrepareFrame(view, BillboardFixed, billboardDefaultOptions(), nullptr),
              BillboardBadInput);
    EXPECT_STREQ(billboardLastRefusal(), "frame is null");
}

TEST(BillboardLastRefusal, LookAtNamesItsReason) {
    struct Case {
        const char* reason;
        Float3 eye, centre, up;
    };
    const Case cases[] = {
        {"look-at eye, centre or up is not finite", {0, notANumber, 0}, {0, 0, -1}, {0, 1, 0}},
        {"look-at eye, centre or up is not finite", {0, 0, 0}, {0, 0, -1}, {infinity, 1, 0}},
        {"look-at centre minus eye overflows float", {-3e38f, 0, 0}, {3e38f, 0, 0}, {0, 1, 0}},
        {"look-at centre equals the eye", {4, 5, 6}, {4, 5, 6}, {0, 1, 0}},
        {"look-at up has no part across the look direction", {0, 0, 0}, {0, -3, 0}, {0, 1, 0}},
        {"look-at up has no part across the look direction", {0, 0, 0}, {0, 0, -1}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        BillboardView view;
        EXPECT_EQ(billboardLookAt(c.eye, c.centre, c.up, nullptr), BillboardBadInput);
        EXPECT_STREQ(billboardLastRefusal(), "view is null");
        EXPECT_EQ(billboardLookAt(c.eye, c.centre, c.up, &view), BillboardBadInput);
        EXPECT_STREQ(billboardLastRefusal(), c.reason);
    }
}

// The perspective's refusals, each with an identity matrix left behind and
// its reason; a neighbour of each that must still be built.
TEST(BillboardLastRefusal, PerspectiveNamesItsReason) {
    struct Case {
        const char* reason; // null: accepted
        float fieldOfViewY, aspect, zNear, zFar;
    };
    const char* const notFinite = "perspective field of view, aspect, near or far is not finite";
    const char* const angle = "perspective field of view is not between 0 and 180 degrees";
    const char* const positive = "perspective aspect or near plane is not above 0";
    const char* const order = "perspective far plane is not beyond the near plane";
    const char* const overflow = "perspective entry overflows float";
    const Case cases[] = {
        {notFinite, notANumber, 1, 1, 10},
        {notFinite, 45, infinity, 1, 10},
        {notFinite, 45, 1, 1, infinity},
        {angle, 0, 1, 1, 10},
        {angle, 180, 1, 1, 10},
        {angle, -45, 1, 1, 10},
        {nullptr, 179.9f, 1, 1, 10},
        {positive, 45, 0, 1, 10},
        {positive, 45, 1, -1, 10},
        {nullptr, 45, 1e-6f, 1e-6f, 10},
        {order, 45, 1, 10, 10},
        {order, 45, 1, 10, 5},
        {overflow, 1e-37f, 1, 1, 10},
        {overflow, 45, 1, 3e38f, 3.3e38f},
        {nullptr, 1e-3f, 1, 1, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason != nullptr ? c.reason : "accepted");
        EXPECT_EQ(billboardPerspective(c.fieldOfViewY, c.aspect, c.zNear, c.zFar, nullptr),
                  BillboardBadInput);
        EXPECT_STREQ(billboardLastRefusal(), "projection is null");
        float m[16];
        std::fill(m, m + 16, 7.0f);
        const BillboardStatus status =
            billboardPerspective(c.fieldOfViewY, c.aspect, c.zNear, c.zFar, m);
        if (c.reason == nullptr) {
            EXPECT_EQ(status, BillboardOk);
            EXPECT_EQ(m[11], -1.0f);
            for (float v : m) {
                EXPECT_TRUE(std::isfinite(v));
            }
            continue;
        }
        EXPECT_EQ(status, BillboardBadInput);
        EXPECT_STREQ(billboardLastRefusal(), c.reason);
        for (int k = 0; k < 16; ++k) {
            EXPECT_EQ(m[k], k % 5 == 0 ? 1.0f : 0.0f) << k;
        }
    }
}

// A call that succeeds leaves the last reason, and each thread keeps its own.
TEST(BillboardLastRefusal, KeptUntilTheNextRefusalOfTheSameThread) {
    const BillboardView view = lookAt({0, 2, 5}, {0, 2, 0});
    Float3 q[4];
    const BillboardOptions options = billboardDefaultOptions();
    EXPECT_EQ(billboardCorners(view, BillboardFixed, {0, 0, 0}, -1, 1, options, q),
              BillboardBadInput);
    EXPECT_EQ(billboardCorners(view, BillboardFixed, {0, 0, 0}, 1, 1, options, q), BillboardOk);
    EXPECT_STREQ(billboardLastRefusal(), "width or height is negative");
    std::string before, after;
    std::thread other([&] {
        before = billboardLastRefusal();
        Float3 corners[4];
        billboardCorners(view, BillboardFixed, {notANumber, 0, 0}, 1, 1, options, corners);
        after = billboardLastRefusal();
    });
    other.join();
    EXPECT_EQ(before, "no refusal yet");
    EXPECT_EQ(after, "position is not finite");
    EXPECT_STREQ(billboardLastRefusal(), "width or height is negative");
}

// ---- The table of techniques --------------------------------------------------------

// What the corners show, held against each technique's row: under two
// turned and tilted views, quads at two positions well apart. Whether a
// technique rotates, uses the axis or has axes that vary with the position,
// where its axes come from, what its shader step does and which distance
// its quads sort by are all read off the corners here, with no look at the
// table: the axes of the view, world x and y, the direction to the eye and
// its level part, in double.
TEST(BillboardTechniqueTraits, EachRowSaysWhatItsCornersDo) {
    struct ViewCase {
        Float3 eye, centre, first, second; // the second position stands well aside
    };
    const ViewCase views[] = {
        {{6, 8, 10}, {0, 0, 0}, {-4, 0, -3}, {5, 1, -6}},
        {{-20, 3, 5}, {-2, 1, -30}, {-12, 0, -15}, {-2, 2, -22}},
    };
    const Vec3d worldX = {1, 0, 0}, worldY = {0, 1, 0};
    // Directions equal to within about 0.3 degrees, and the dead bands of
    // the true techniques (0.81 degrees each) well inside 2 degrees.
    const auto same = [](const Vec3d& a, const Vec3d& b) {
        return dot(unit(a), unit(b)) > 1 - 1e-5;
    };
    const auto parallel = [](const Vec3d& a, const Vec3d& b) {
        return std::fabs(dot(unit(a), unit(b))) > 1 - 1e-5;
    };
    const double facing = std::cos(2 * pi / 180);
    const auto moved = [](const Quad& a, const Quad& b) {
        double most = 0;
        for (int c = 0; c < 4; ++c) {
            most = std::fmax(most, length(sub(toVec(a.c[c]), toVec(b.c[c]))));
        }
        return most > 1e-3;
    };
    EXPECT_EQ(billboardTechniqueTraits(static_cast<BillboardTechnique>(-1)), nullptr);
    EXPECT_EQ(billboardTechniqueTraits(static_cast<BillboardTechnique>(billboardTechniqueCount)),
              nullptr);
    for (int t = 0; t < billboardTechniqueCount; ++t) {
        const BillboardTechnique technique = static_cast<BillboardTechnique>(t);
        const BillboardTechniqueTraits* row = billboardTechniqueTraits(technique);
        ASSERT_NE(row, nullptr) << techniqueName(t);
        SCOPED_TRACE(row->name);
        EXPECT_EQ(row->technique, technique);
        EXPECT_GT(std::strlen(row->name), 0u);
        EXPECT_GT(std::strlen(row->modeName), 0u);
        for (int other = 0; other < t; ++other) {
            EXPECT_STRNE(billboardTechniqueTraits(static_cast<BillboardTechnique>(other))->name,
                         row->name);
        }
        for (const ViewCase& v : views) {
            const BillboardView view = lookAt(v.eye, v.centre);
            const float* m = view.matrix;
            const Vec3d cameraRight = {m[0], m[4], m[8]}, cameraUp = {m[1], m[5], m[9]};
            const Vec3d back = {m[2], m[6], m[10]};
            const BillboardOptions plain = billboardDefaultOptions();
            const Quad q[2] = {corners(view, t, v.first, 3, 5, plain),
                               corners(view, t, v.second, 3, 5, plain)};
            const Float3 positions[2] = {v.first, v.second};

            BillboardOptions turned = plain;
            turned.rotation = 0.6f;
            BillboardFrame frame;
            ASSERT_EQ(billboardPrepareFrame(view, technique, plain, &frame), BillboardOk);
            Quad ownTurn;
            billboardFrameCorners(frame, v.first, 3, 5, 0.6f, ownTurn.c);
            const bool rotates = moved(q[0], corners(view, t, v.first, 3, 5, turned));
            EXPECT_EQ(moved(q[0], ownTurn), rotates) << "the options' and its own rotation";
            // The GPU set turns every technique by the frame's rotation.
            BillboardFrame turnedFrame;
            ASSERT_EQ(billboardPrepareFrame(view, technique, turned, &turnedFrame), BillboardOk);
            EXPECT_EQ(turnedFrame.rotation, rotates ? 0.6f : 0.0f);
            EXPECT_EQ(turnedFrame.sinRotation != 0.0f, rotates);
            BillboardOptions tipped = plain;
            tipped.axis = {0.5f, 1, -0.4f};
            const bool usesAxis = moved(q[0], corners(view, t, v.first, 3, 5, tipped));
            const bool sameAxes =
                same(q[0].bottom(), q[1].bottom()) && same(q[0].side(), q[1].side());

            bool facesEye = true, facesEyeAcrossY = true;
            for (int k = 0; k < 2; ++k) {
                const Vec3d front = cross(q[k].bottom(), q[k].side());
                const Vec3d towardsEye = sub(toVec(v.eye), toVec(positions[k]));
                facesEye = facesEye && dot(unit(front), unit(towardsEye)) > facing;
                facesEyeAcrossY = facesEyeAcrossY && parallel(q[k].side(), worldY) &&
                                  dot(unit(front), unit(across(towardsEye, worldY))) > facing;
            }
            int step = -1;
            if (sameAxes) {
                step = BillboardStepFrameAxes;
            } else if (facesEye) {
                step = BillboardStepTrueSpherical;
            } else if (facesEyeAcrossY) {
                step = BillboardStepTrueCylindrical;
            }
            int axes = -1;
            if (!sameAxes) {
                axes = BillboardFrameAxesPerBillboard;
            } else if (same(q[0].bottom(), cameraRight) && same(q[0].side(), cameraUp)) {
                axes = BillboardFrameAxesCamera;
            } else if (same(q[0].bottom(), worldX) && same(q[0].side(), worldY)) {
                axes = BillboardFrameAxesWorld;
            } else if (same(q[0].side(), worldY) &&
                       std::fabs(dot(unit(q[0].bottom()), back)) < 1e-5) {
                axes = BillboardFrameAxesAcrossAxis;
            }
            int measure = -1;
            if (parallel(cross(q[0].bottom(), q[0].side()), back)) {
                measure = BillboardMeasureViewDepth;
            } else if (sameAxes) {
                measure = BillboardMeasureSharedNormal;
            } else if (facesEye) {
                measure = BillboardMeasureToEye;
            } else if (facesEyeAcrossY) {
                measure = BillboardMeasureAcrossAxis;
            }
            EXPECT_EQ(row->rotates, rotates);
            EXPECT_EQ(row->usesAxis, usesAxis);
            EXPECT_EQ(row->axesVaryWithPosition, !sameAxes);
            EXPECT_EQ(row->shaderStep, step);
            EXPECT_EQ(row->frameAxes, axes);
            EXPECT_EQ(row->orderMeasure, measure);
        }
    }
}
