#include "corner_check.h"

#include <epoxy/gl.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

// ---- Constants -------------------------------------------------------------

static const int setSize = 16;
static const int verticesPerQuad = 6; // two triangles: corners 0 1 2, 2 3 0
static const int cornerOfVertex[verticesPerQuad] = {0, 1, 2, 2, 3, 0};

// Tolerance, in units of 2^-24 (half a float ulp at 1) of the largest
// magnitude a corner is made from: M = the largest |component| of the
// position and the eye, plus the reach (the farthest a corner lies from its
// position). A corner is the position plus two steps along unit axes; the
// shader and the CPU each take about 20 float operations per component, each
// within half an ulp of the largest value it touches, and GLSL allows its
// square root and division 3 ulps: 64 covers them with room for fused
// multiply-adds on either side. The true spherical tilt is a square root of
// 1 - c^2 near the dead band, where a change in c moves the result by up to
// 1 / sqrt(1 - 0.9999^2), about 71 times as much: its reach gets 71 x 64.
static const double toleranceUlps = 64.0;
static const double tiltGain = 71.0;
static const double halfUlp = 1.0 / 16777216.0;

// A cosine this close to a dead band's edge may fall on either side of it in
// float; such billboards are left out (and counted).
static const double bandEdgeMargin = 1e-5;
static const double bandCosine = 0.9999;
static const double pi = 3.14159265358979323846;

// The size of a billboard in a set without sizes.
static const float setWidth = 4, setHeight = 5;

// The sets the random cases cycle through: the shaders are compiled for the
// attributes a set keeps, so each kind has programs of its own.
struct SetKind {
    bool sizes, rotations;
};
static const SetKind setKinds[] = {{true, true}, {false, false}, {true, false}, {false, true}};
static const int setKindCount = sizeof setKinds / sizeof setKinds[0];

// ---- Types -----------------------------------------------------------------

// The CPU's copy of what the sets hold: the sets that keep no sizes draw
// every billboard setWidth x setHeight, those that keep no rotations turn
// none by its own.
struct Billboards {
    Float3 positions[setSize];
    float sizes[2 * setSize];
    float rotations[setSize];
};

// One draw: a view, technique and options, and where the eye stands.
struct Case {
    BillboardView view;
    BillboardTechnique technique;
    BillboardOptions options;
};

// A degenerate view of billboard_core.h: billboard 0 at the eye plus
// offset, under a view from the eye along look (with world up, or world -z
// for a look straight down); width and height are size, or random for 0.
struct Degenerate {
    BillboardTechnique technique;
    const char* name;
    Float3 offset, look, axis;
    int sizeInPixels;
    float size;
};

// ---- Internal helpers ------------------------------------------------------

static float uniform(std::mt19937& rng, float low, float high) {
    return std::uniform_real_distribution<float>(low, high)(rng);
}

static double largestOf(const Float3& v) {
    return std::fmax(std::fabs(v.x), std::fmax(std::fabs(v.y), std::fabs(v.z)));
}

static Float3 randomPoint(std::mt19937& rng, float extent) {
    return {uniform(rng, -extent, extent), uniform(rng, -extent, extent),
            uniform(rng, -extent, extent)};
}

// Billboards first .. first + count - 1 moved, in the copy and in every
// set; a quarter of the time their sizes, or their rotations, are left as
// they were, so that an update of one field must keep the others. A set
// that does not keep sizes or rotations must refuse their update.
static void replaceRange(std::mt19937& rng, BillboardGpuSet* const* sets, Billboards* copy,
                         int first, int count) {
    const bool newSizes = rng() % 4 != 0;
    const bool newRotations = rng() % 4 != 0;
    for (int i = first; i < first + count; ++i) {
        copy->positions[i] = randomPoint(rng, 60);
        if (newSizes) {
            copy->sizes[2 * i] = uniform(rng, 0, 10);
            copy->sizes[2 * i + 1] = uniform(rng, 0, 10);
        }
        if (newRotations) {
            copy->rotations[i] = uniform(rng, -7, 7);
        }
    }
    for (int k = 0; k < setKindCount; ++k) {
        BillboardGpuSet* set = sets[k];
        ASSERT_EQ(billboardGpuSetUpdatePositions(set, first, count, copy->positions + first),
                  BillboardOk);
        if (newSizes) {
            ASSERT_EQ(billboardGpuSetUpdateSizes(set, first, count, copy->sizes + 2 * first),
                      setKinds[k].sizes ? BillboardOk : BillboardBadInput);
        }
        if (newRotations) {
            ASSERT_EQ(billboardGpuSetUpdateRotations(set, first, count, copy->rotations + first),
                      setKinds[k].rotations ? BillboardOk : BillboardBadInput);
        }
    }
}

static BillboardView lookAt(Float3 eye, Float3 direction, Float3 up) {
    BillboardView view;
    const Float3 centre = {eye.x + direction.x, eye.y + direction.y, eye.z + direction.z};
    EXPECT_EQ(billboardLookAt(eye, centre, up, &view), BillboardOk);
    return view;
}

static Case randomCase(std::mt19937& rng, int index) {
    Case c;
    c.technique = static_cast<BillboardTechnique>(index % billboardTechniqueCount);
    const Float3 eye = randomPoint(rng, 50);
    // Mostly world up; a quarter of the views rolled about a random up.
    const Float3 up = rng() % 4 == 0 ? randomPoint(rng, 1) : Float3{0, 1, 0};
    Float3 centre;
    do {
        centre = randomPoint(rng, 60);
    } while (billboardLookAt(eye, centre, up, &c.view) != BillboardOk);
    c.options = billboardDefaultOptions();
    if (rng() % 2) {
        c.options.pivotU = uniform(rng, -0.5f, 1.5f);
        c.options.pivotV = uniform(rng, -0.5f, 1.5f);
    }
    if (rng() % 2) {
        c.options.rotation = uniform(rng, -7, 7);
    }
    if (rng() % 2) {
        // Any length: the core normalises it.
        const float length = uniform(rng, 0.1f, 10);
        Float3 a = randomPoint(rng, 1);
        const float norm = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
        c.options.axis = {a.x / norm * length, a.y / norm * length, a.z / norm * length};
    }
    if (rng() % 4 == 0) {
        c.options.sizeInPixels = 1;
        c.options.fieldOfViewY = uniform(rng, 10, 120);
        c.options.viewportHeight = 100 + static_cast<int>(rng() % 1000);
    }
    return c;
}

// Whether one of the true techniques' cosines for the billboard at p lies
// within bandEdgeMargin of a dead band's edge, worked out in double.
static bool nearBandEdge(const Case& c, const Float3& p) {
    const double d[3] = {double(c.view.eye.x) - p.x, double(c.view.eye.y) - p.y,
                         double(c.view.eye.z) - p.z};
    auto near = [](double cosine) {
        return std::fabs(std::fabs(cosine) - bandCosine) < bandEdgeMargin;
    };
    if (c.technique == BillboardTrueSpherical) {
        const double level = std::sqrt(d[0] * d[0] + d[2] * d[2]);
        const double length = std::sqrt(level * level + d[1] * d[1]);
        return level > 0 && (near(d[2] / level) || near(level / length));
    }
    if (c.technique == BillboardTrueCylindrical) {
        const Float3& a = c.options.axis;
        const double al = std::sqrt(double(a.x) * a.x + double(a.y) * a.y + double(a.z) * a.z);
        const double u[3] = {a.x / al, a.y / al, a.z / al};
        const double along = d[0] * u[0] + d[1] * u[1] + d[2] * u[2];
        const double across[3] = {d[0] - along * u[0], d[1] - along * u[1], d[2] - along * u[2]};
        // The unturned front: world z without its part along the axis.
        const double front[3] = {-u[2] * u[0], -u[2] * u[1], 1 - u[2] * u[2]};
        const double fl =
            std::sqrt(front[0] * front[0] + front[1] * front[1] + front[2] * front[2]);
        const double al2 =
            std::sqrt(across[0] * across[0] + across[1] * across[1] + across[2] * across[2]);
        if (fl < 1e-5 || al2 == 0) {
            return false;
        }
        return near((front[0] * across[0] + front[1] * across[1] + front[2] * across[2]) /
                    (fl * al2));
    }
    return false;
}

// Draws the set with transform feedback on into buffer (room for the whole
// set) in the order asked for and returns the captured corners; empty when
// the draw was refused or, without culling, GL wrote another number of
// triangles than two per live billboard.
static std::vector<Float3> captureInto(BillboardGpuSet* set, const BillboardView& view,
                                       BillboardTechnique technique,
                                       const BillboardOptions& options, GLuint buffer,
                                       BillboardSortOrder sortOrder = BillboardUnsorted) {
    static const float projection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    GLuint query = 0;
    glGenQueries(1, &query);
    glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, buffer);
    glEnable(GL_RASTERIZER_DISCARD);
    glUseProgram(billboardGpuSetProgram(set, view, technique, options));
    glBeginQuery(GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN, query);
    glBeginTransformFeedback(GL_TRIANGLES);
    const BillboardStatus status = billboardGpuSetDrawSorted(
        set, view, projection, technique, options, billboardGpuDefaultLook(), sortOrder);
    glEndTransformFeedback();
    glEndQuery(GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN);
    glUseProgram(0);
    glDisable(GL_RASTERIZER_DISCARD);
    glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, 0);
    GLuint primitives = 0;
    glGetQueryObjectuiv(query, GL_QUERY_RESULT, &primitives);
    glDeleteQueries(1, &query);
    std::vector<Float3> corners;
    if (status != BillboardOk ||
        (!billboardGpuSetStatistics(set).culling &&
         primitives != 2u * static_cast<unsigned>(billboardGpuSetCount(set)))) {
        return corners;
    }
    corners.resize(static_cast<size_t>(primitives) * 3);
    glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, buffer);
    glGetBufferSubData(GL_TRANSFORM_FEEDBACK_BUFFER, 0, corners.size() * sizeof(Float3),
                       corners.data());
    glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, 0);
    return corners;
}

// A feedback buffer with room for count billboards' corners.
static GLuint makeFeedbackBuffer(int count) {
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, buffer);
    glBufferData(GL_TRANSFORM_FEEDBACK_BUFFER,
                 static_cast<GLsizeiptr>(count) * verticesPerQuad * sizeof(Float3), nullptr,
                 GL_STREAM_READ);
    glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, 0);
    return buffer;
}

// Compares every captured corner with billboardCorners'; returns the largest
// error as a fraction of its tolerance, and counts billboards left out.
static double compare(const Case& c, const Billboards& b, const SetKind& kind,
                      const std::vector<Float3>& captured, const std::string& what, int* leftOut) {
    double worst = 0;
    for (int i = 0; i < setSize && !captured.empty(); ++i) {
        if (nearBandEdge(c, b.positions[i])) {
            ++*leftOut;
            continue;
        }
        BillboardOptions options = c.options;
        options.rotation += kind.rotations ? b.rotations[i] : 0.0f;
        Float3 expected[4];
        const float width = kind.sizes ? b.sizes[2 * i] : setWidth;
        const float height = kind.sizes ? b.sizes[2 * i + 1] : setHeight;
        if (billboardCorners(c.view, c.technique, b.positions[i], width, height, options,
                             expected) != BillboardOk) {
            ADD_FAILURE() << what << ": the core refused billboard " << i;
            continue;
        }
        double scale = 1;
        if (options.sizeInPixels) {
            const double depth = billboardViewDepth(c.view, b.positions[i]);
            scale = std::fmax(depth, 0) * 2 * std::tan(options.fieldOfViewY * pi / 360) /
                    options.viewportHeight;
        }
        const double reach =
            scale * (std::fmax(std::fabs(options.pivotU), std::fabs(1 - options.pivotU)) * width +
                     std::fmax(std::fabs(options.pivotV), std::fabs(1 - options.pivotV)) * height);
        const double gain = c.technique == BillboardTrueSpherical ? tiltGain : 1;
        const double tolerance =
            toleranceUlps * halfUlp *
            (std::fmax(largestOf(b.positions[i]), largestOf(c.view.eye)) + gain * reach);
        for (int v = 0; v < verticesPerQuad; ++v) {
            const Float3& got = captured[i * verticesPerQuad + v];
            const Float3& want = expected[cornerOfVertex[v]];
            const double error = largestOf({got.x - want.x, got.y - want.y, got.z - want.z});
            worst = std::fmax(worst, tolerance > 0 ? error / tolerance : (error > 0 ? 1e9 : 0));
            EXPECT_LE(error, tolerance)
                << what << ", billboard " << i << ", vertex " << v << " (corner "
                << cornerOfVertex[v] << "): core (" << want.x << ", " << want.y << ", " << want.z
                << "), shader (" << got.x << ", " << got.y << ", " << got.z << ")";
        }
    }
    return worst;
}

// The degenerate views of billboard_core.h, billboard 0 at eye + offset;
// the eye is degenerateEye but for the last four, at the origin.
static const Float3 degenerateEye = {3, 2, 9};
static const BillboardTechnique trueSpherical = BillboardTrueSpherical;
static const BillboardTechnique trueCylindrical = BillboardTrueCylindrical;
static const Degenerate degenerates[] = {
    {trueSpherical, "eye in front", {0, 0, -10}, {0, 0, -1}, {0, 1, 0}, 0, 0},
    {trueSpherical, "eye in the front band", {0.1f, 0, -10}, {0, 0, -1}, {0, 1, 0}, 0, 0},
    {trueSpherical, "eye behind", {0, 0, 10}, {0, 0, 1}, {0, 1, 0}, 0, 0},
    {trueSpherical, "eye in the back band", {-0.1f, 0, 10}, {0, 0, 1}, {0, 1, 0}, 0, 0},
    {trueSpherical, "eye level", {-7, 0, -5}, {-1, 0, -1}, {0, 1, 0}, 0, 0},
    {trueSpherical, "eye in the level band", {-7, -0.08f, -5}, {-1, 0, -1}, {0, 1, 0}, 0, 0},
    {trueSpherical, "eye just off level", {-7, -0.15f, -5}, {-1, 0, -1}, {0, 1, 0}, 0, 0},
    {trueSpherical, "eye above", {0, -10, 0}, {0, -1, 0.1f}, {0, 1, 0}, 0, 0},
    {trueSpherical, "eye at the position", {0, 0, 0}, {0, 0, -1}, {0, 1, 0}, 0, 0},
    {trueCylindrical, "eye in front", {0, 4, -10}, {0, 0, -1}, {0, 1, 0}, 0, 0},
    {trueCylindrical, "eye in the front band", {0.1f, 4, -10}, {0, 0, -1}, {0, 1, 0}, 0, 0},
    {trueCylindrical, "eye just off the band", {0.2f, 4, -10}, {0, 0, -1}, {0, 1, 0}, 0, 0},
    {trueCylindrical, "eye behind", {0, -4, 10}, {0, 0, 1}, {0, 1, 0}, 0, 0},
    {trueCylindrical, "eye in the back band", {-0.1f, -4, 10}, {0, 0, 1}, {0, 1, 0}, 0, 0},
    {trueCylindrical, "eye below", {0, 10, 0}, {0, 1, 0.1f}, {0, 1, 0}, 0, 0},
    {trueCylindrical, "eye at the position", {0, 0, 0}, {0, 0, -1}, {0, 1, 0}, 0, 0},
    {trueCylindrical, "axis along +z", {4, -3, -10}, {0, 0, -1}, {0, 0, 2}, 0, 0},
    {trueCylindrical, "axis along -z", {4, -3, -10}, {0, 0, -1}, {0, 0, -2}, 0, 0},
    {BillboardScreenCylindrical, "along the axis", {0, -10, 0}, {0, -1, 0}, {0, 1, 0}, 0, 0},
    {BillboardAxesCylindrical, "along a tilted axis", {-6, -8, 0}, {-3, -4, 0}, {3, 4, 0}, 0, 0},
    {BillboardScreenSpherical, "pixels, behind the eye", {0, 0, 10}, {0, 0, -1}, {0, 1, 0}, 1, 0},
    {trueCylindrical, "pixels, on the eye plane", {5, 0, 0}, {0, 0, -1}, {0, 1, 0}, 1, 0},
    {trueSpherical, "a hair from the eye", {1e-21f, 2e-22f, -1e-21f}, {0, 0, -1}, {0, 1, 0}, 0, 0},
    {trueCylindrical, "a hair from the eye", {1e-21f, 0, -1e-21f}, {0, 0, -1}, {0, 1, 0}, 0, 0},
    {trueSpherical, "far from the eye", {3e19f, 1e19f, -3e19f}, {1, 0, -1}, {0, 1, 0}, 0, 1e19f},
    {trueCylindrical, "far from the eye", {3e19f, 1e19f, -3e19f}, {1, 0, -1}, {0, 1, 0}, 0, 1e19f},
};
static const int degeneratesAtTheOrigin = 4;

// ---- Public functions ------------------------------------------------------

void checkCapturedCorners(int randomCases, unsigned seed) {
    std::mt19937 rng(seed);
    Billboards b;
    BillboardGpuSet* sets[setKindCount] = {};
    for (int i = 0; i < setSize; ++i) {
        b.positions[i] = randomPoint(rng, 60);
        b.sizes[2 * i] = uniform(rng, 0, 10);
        b.sizes[2 * i + 1] = uniform(rng, 0, 10);
        b.rotations[i] = uniform(rng, -7, 7);
    }
    for (int k = 0; k < setKindCount; ++k) {
        BillboardGpuSetDescription d = {};
        d.billboards.count = setSize;
        d.billboards.positions = b.positions;
        d.billboards.sizes = setKinds[k].sizes ? b.sizes : nullptr;
        d.billboards.rotations = setKinds[k].rotations ? b.rotations : nullptr;
        d.billboards.width = setWidth;
        d.billboards.height = setHeight;
        d.captureCorners = 1;
        ASSERT_EQ(billboardGpuSetCreateFrom(d, &sets[k]), BillboardOk);
    }
    BillboardGpuSet* const full = sets[0];
    const GLuint buffer = makeFeedbackBuffer(setSize);

    double worst = 0;
    int leftOut = 0;
    for (int index = 0; index < randomCases && !::testing::Test::HasFailure(); ++index) {
        if (index % 8 == 0) {
            const int first = static_cast<int>(rng() % setSize);
            const int count = 1 + static_cast<int>(rng() % (setSize - first));
            replaceRange(rng, sets, &b, first, count);
        }
        // The technique is index % 7 and the kind index % 4: every pair is drawn.
        const Case c = randomCase(rng, index);
        const int kind = index % setKindCount;
        const std::vector<Float3> captured =
            captureInto(sets[kind], c.view, c.technique, c.options, buffer);
        const std::string what =
            "random case " + std::to_string(index) + " (set kind " + std::to_string(kind) + ")";
        EXPECT_FALSE(captured.empty()) << what << " drew nothing";
        worst = std::fmax(worst, compare(c, b, setKinds[kind], captured, what, &leftOut));
    }
    const int degenerateCount = sizeof degenerates / sizeof degenerates[0];
    for (int k = 0; k < degenerateCount; ++k) {
        const Degenerate& d = degenerates[k];
        const std::string name = "technique " + std::to_string(d.technique) + ", " + d.name;
        const Float3 eye =
            k < degenerateCount - degeneratesAtTheOrigin ? degenerateEye : Float3{0, 0, 0};
        replaceRange(rng, sets, &b, 0, 1);
        b.positions[0] = {eye.x + d.offset.x, eye.y + d.offset.y, eye.z + d.offset.z};
        if (d.size > 0) {
            b.sizes[0] = b.sizes[1] = d.size;
        }
        ASSERT_EQ(billboardGpuSetUpdatePositions(full, 0, 1, b.positions), BillboardOk);
        ASSERT_EQ(billboardGpuSetUpdateSizes(full, 0, 1, b.sizes), BillboardOk);
        Case c;
        const bool down = d.look.x == 0 && d.look.z == 0;
        c.view = lookAt(eye, d.look, down ? Float3{0, 0, -1} : Float3{0, 1, 0});
        c.technique = d.technique;
        c.options = billboardDefaultOptions();
        c.options.axis = d.axis;
        c.options.sizeInPixels = d.sizeInPixels;
        const std::vector<Float3> captured =
            captureInto(full, c.view, c.technique, c.options, buffer);
        EXPECT_FALSE(captured.empty()) << name << " drew nothing";
        worst = std::fmax(worst, compare(c, b, setKinds[0], captured, name, &leftOut));
    }
    // The band edges are thin: a few billboards of the 48,000 at most.
    EXPECT_LT(leftOut, randomCases * setSize / 1000);
    printf("largest corner error: %.3f of its tolerance; %d billboards near a band edge left out\n",
           worst, leftOut);
    glDeleteBuffers(1, &buffer);
    for (BillboardGpuSet* set : sets) {
        billboardGpuSetRelease(set);
    }
}

std::vector<Float3> captureCorners(BillboardGpuSet* set, const BillboardView& view,
                                   BillboardTechnique technique, const BillboardOptions& options,
                                   BillboardSortOrder sortOrder) {
    // Room for the whole capacity, so that a draw of more than the live
    // billboards shows in the count of triangles written.
    const GLuint buffer = makeFeedbackBuffer(billboardGpuSetCapacity(set));
    std::vector<Float3> corners = captureInto(set, view, technique, options, buffer, sortOrder);
    glDeleteBuffers(1, &buffer);
    return corners;
}
