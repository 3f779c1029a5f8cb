// The core's options, each alone and together, its degenerate views and its
// bad input, with no GL: views come from billboardLookAt, and what a viewer
// sees is worked out from the view matrix here in double precision.
#include "billboard_core.h"
#include "vec3d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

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
                BillboardOptions options = defaultBillboardOptions();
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
            const BillboardOptions plain = defaultBillboardOptions();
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
        BillboardOptions options = defaultBillboardOptions();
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
            const Quad q = corners(s.view, technique, s.position, 6, 6, defaultBillboardOptions());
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
        BillboardOptions options = defaultBillboardOptions();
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
        BillboardOptions options = defaultBillboardOptions();
        options.axis = c.axis;
        const Quad q = corners(view, c.technique, tree, 6, 6, options);
        ASSERT_TRUE(allFinite(q));
        expectNear(scale(q.bottom(), 1.0 / 6), c.right, 1e-5, "right");
        expectNear(scale(q.side(), 1.0 / 6), c.upEdge, 1e-5, "up");
    }
}

TEST(BillboardCorners, PixelSizeAtOrBehindTheEyePlaneCollapsesOntoThePosition) {
    const BillboardView view = lookAt({0, 2, 0}, {0, 2, -1});
    BillboardOptions options = defaultBillboardOptions();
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
        {"technique 7",
         [](BillboardView&, int& t, Float3&, float&, float&, BillboardOptions&) { t = 7; }, false},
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
        BillboardOptions options = defaultBillboardOptions();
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
        EXPECT_EQ(prepareBillboardFrame(view, static_cast<BillboardTechnique>(technique), options,
                                        &frame),
                  c.perBillboard ? BillboardOk : BillboardBadInput);
    }
}

TEST(BillboardCorners, ZeroSizeAndIgnoredOptionsAreFine) {
    const BillboardView view = lookAt({0, 2, 5}, {0, 2, 0});
    BillboardOptions options = defaultBillboardOptions();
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
    EXPECT_EQ(prepareBillboardFrame(view, BillboardScreenSpherical, options, nullptr),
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
        BillboardOptions options = defaultBillboardOptions();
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
                               defaultBillboardOptions(), q),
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
        BillboardOptions options = defaultBillboardOptions();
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
