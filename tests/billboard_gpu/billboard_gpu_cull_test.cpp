// The GPU set's culling by cells, in the compatibility context of
// tests/support: transform feedback captures what a culled draw hands the
// GPU, and each captured quad is matched to its billboard by the core's
// corners. What must be drawn is worked out here, from the positions and
// sizes alone: each billboard's bounding sphere against the view volume's
// planes, built in the eye's coordinates from the field of view, the aspect
// and the near and far distances. Then pixels: culled and unculled draws of
// one forest give the same picture.
#include <epoxy/gl.h>

#include "billboard_gpu.h"
#include "billboard_gpu_record.h"
#include "gl_test.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

// ---- Helpers ---------------------------------------------------------------

static const double fieldOfViewY = 45.0; // degrees
static const double aspect = 16.0 / 9.0;
static const double nearDistance = 0.5;
static const double farDistance = 150.0;
static const double pi = 3.14159265358979323846;
static const double infinity = std::numeric_limits<double>::infinity();
// Spheres within this of a plane are left out of both verdicts: float
// roundings of the view and of the set's boxes could tip them either way.
static const double margin = 1e-3;

// A forest of count billboards spread over x in -120 .. 120, z in -80 ..
// 80 and y in -2 .. 4, each of its own size, seeded. Its sides differ, so
// that the grid has a different number of cells along each axis.
struct Forest {
    std::vector<Float3> positions;
    std::vector<float> sizes; // width, height per billboard
    std::vector<unsigned char> colours;
};

static Forest makeForest(int count, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> across(-120.0f, 120.0f), deep(-80.0f, 80.0f);
    std::uniform_real_distribution<float> height(-2.0f, 4.0f);
    std::uniform_real_distribution<float> width(1.0f, 8.0f), tall(1.0f, 10.0f);
    std::uniform_int_distribution<int> byte(40, 255);
    Forest forest;
    for (int i = 0; i < count; ++i) {
        const float x = across(random), y = height(random);
        forest.positions.push_back({x, y, deep(random)});
        forest.sizes.push_back(width(random));
        forest.sizes.push_back(tall(random));
        for (int k = 0; k < 3; ++k) {
            forest.colours.push_back(static_cast<unsigned char>(byte(random)));
        }
        forest.colours.push_back(255);
    }
    return forest;
}

// gluPerspective's matrix, column-major, for a vertical field of view
// (degrees) and an aspect, with the near and far distances above.
static void perspective(float projection[16], double fovY, double widthOverHeight) {
    const double f = 1.0 / std::tan(fovY * pi / 360.0);
    for (int k = 0; k < 16; ++k) {
        projection[k] = 0.0f;
    }
    projection[0] = static_cast<float>(f / widthOverHeight);
    projection[5] = static_cast<float>(f);
    projection[10] =
        static_cast<float>((farDistance + nearDistance) / (nearDistance - farDistance));
    projection[11] = -1.0f;
    projection[14] =
        static_cast<float>(2.0 * farDistance * nearDistance / (nearDistance - farDistance));
}

// The same for the constants above.
static void perspective(float projection[16]) {
    perspective(projection, fieldOfViewY, aspect);
}

// What can be seen of a sphere: -1 wholly outside a plane of the view
// volume by more than the margin, 1 reaching into every plane's inside by
// more than it, 0 in between. The planes are those of the eye's space (the
// eye at the origin looking along -z), the centre taken there by the view.
static int sphereSeen(const BillboardView& view, const Float3& p, double radius) {
    double q[3];
    for (int r = 0; r < 3; ++r) {
        q[r] = static_cast<double>(view.matrix[r]) * p.x +
               static_cast<double>(view.matrix[4 + r]) * p.y +
               static_cast<double>(view.matrix[8 + r]) * p.z + view.matrix[12 + r];
    }
    const double t = std::tan(fieldOfViewY * pi / 360.0), s = t * aspect;
    const double vertical = std::sqrt(1.0 + t * t), horizontal = std::sqrt(1.0 + s * s);
    const double distances[6] = {
        (q[0] - s * q[2]) / horizontal, (-q[0] - s * q[2]) / horizontal, // left, right
        (q[1] - t * q[2]) / vertical,   (-q[1] - t * q[2]) / vertical,   // bottom, top
        -q[2] - nearDistance,           q[2] + farDistance,              // near, far
    };
    int seen = 1;
    for (double d : distances) {
        if (d < -radius - margin) {
            return -1;
        }
        if (d < -radius + margin) {
            seen = 0;
        }
    }
    return seen;
}

// The distance from a billboard's pivot to its farthest corner, in the
// units of its size.
static double reachOf(const BillboardOptions& options, double width, double height) {
    const double u = std::fmax(std::fabs(options.pivotU), std::fabs(1.0 - options.pivotU)) * width;
    const double v = std::fmax(std::fabs(options.pivotV), std::fabs(1.0 - options.pivotV)) * height;
    return std::sqrt(u * u + v * v);
}

// World units per pixel at depth 1 (the view's distance along -z) with sizes
// in pixels: the height of the view at depth 1 over the viewport's; 0 with
// sizes in world units.
static double worldPerPixel(const BillboardOptions& options) {
    return options.sizeInPixels
               ? 2.0 * std::tan(options.fieldOfViewY * pi / 360.0) / options.viewportHeight
               : 0.0;
}

// A point's depth in front of the eye, along the view's -z.
static double depthOf(const BillboardView& view, const Float3& p) {
    return -(static_cast<double>(view.matrix[2]) * p.x + static_cast<double>(view.matrix[6]) * p.y +
             static_cast<double>(view.matrix[10]) * p.z + view.matrix[14]);
}

// Draws the set with transform feedback on and returns, in the draw's
// order, the billboard each captured quad is: the one whose core corner 0
// is the quad's first vertex (-1 for a quad that is none of them).
static std::vector<int> drawnBillboards(BillboardGpuSet* set, const Forest& forest,
                                        const BillboardView& view, const float* projection,
                                        BillboardTechnique technique,
                                        const BillboardOptions& options) {
    const int n = billboardGpuSetCount(set);
    GLuint buffer = 0, query = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, buffer);
    glBufferData(GL_TRANSFORM_FEEDBACK_BUFFER,
                 static_cast<GLsizeiptr>(billboardGpuSetCapacity(set)) * 6 * 12, nullptr,
                 GL_STREAM_READ);
    glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, buffer);
    glGenQueries(1, &query);
    glEnable(GL_RASTERIZER_DISCARD);
    glUseProgram(billboardGpuSetProgram(set, view, technique, options));
    glBeginQuery(GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN, query);
    glBeginTransformFeedback(GL_TRIANGLES);
    EXPECT_EQ(
        billboardGpuSetDraw(set, view, projection, technique, options, billboardGpuDefaultLook()),
        BillboardOk);
    glEndTransformFeedback();
    glEndQuery(GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN);
    glUseProgram(0);
    glDisable(GL_RASTERIZER_DISCARD);
    GLuint triangles = 0;
    glGetQueryObjectuiv(query, GL_QUERY_RESULT, &triangles);
    std::vector<Float3> captured(static_cast<size_t>(triangles) * 3);
    glGetBufferSubData(GL_TRANSFORM_FEEDBACK_BUFFER, 0, captured.size() * sizeof(Float3),
                       captured.data());
    glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, 0);
    glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, 0);
    glDeleteQueries(1, &query);
    glDeleteBuffers(1, &buffer);
    EXPECT_EQ(triangles % 2, 0u);
    // Every live billboard's corner 0 by the core, sorted along x.
    std::vector<std::pair<float, int>> byX;
    std::vector<Float3> cornerZero(n);
    for (int i = 0; i < n; ++i) {
        Float3 corners[4];
        EXPECT_EQ(billboardCorners(view, technique, forest.positions[i], forest.sizes[2 * i],
                                   forest.sizes[2 * i + 1], options, corners),
                  BillboardOk);
        cornerZero[i] = corners[0];
        byX.push_back({corners[0].x, i});
    }
    std::sort(byX.begin(), byX.end());
    std::vector<int> drawn;
    const float tolerance = 2e-3f;
    for (size_t q = 0; q + 6 <= captured.size(); q += 6) {
        const Float3 c = captured[q];
        int found = -1;
        auto it = std::lower_bound(byX.begin(), byX.end(), std::make_pair(c.x - tolerance, -1));
        for (; it != byX.end() && it->first <= c.x + tolerance; ++it) {
            const Float3 k = cornerZero[it->second];
            if (std::fabs(k.y - c.y) <= tolerance && std::fabs(k.z - c.z) <= tolerance) {
                found = it->second;
            }
        }
        drawn.push_back(found);
    }
    return drawn;
}

// The counts of one culled draw held against the spheres.
struct Verdict {
    int seen = 0;         // billboards whose sphere surely reaches into the volume
    int drawn = 0;        // billboards drawn
    int drawnOutside = 0; // billboards drawn whose sphere is surely wholly outside
};

// Holds one culled draw of the set against what the spheres say: every
// billboard that can be seen is drawn, once; cells are drawn whole or not at
// all; no cell is drawn whose bounding sphere (about its members' box,
// through its corners, widened by the reach of its widest and tallest
// member) lies wholly outside.
static Verdict checkCulledDraw(BillboardGpuSet* set, const Forest& forest,
                               const BillboardView& view, const float* projection,
                               BillboardTechnique technique, const BillboardOptions& options,
                               const std::string& what) {
    SCOPED_TRACE(what);
    const int n = billboardGpuSetCount(set);
    const std::vector<int> drawn =
        drawnBillboards(set, forest, view, projection, technique, options);
    const BillboardGpuSetStatistics statistics = billboardGpuSetStatistics(set);
    EXPECT_EQ(statistics.drawnQuads, static_cast<int>(drawn.size()));
    std::vector<int> times(n, 0);
    for (int i : drawn) {
        EXPECT_GE(i, 0) << "a quad that is no live billboard's";
        if (i >= 0) {
            ++times[i];
        }
    }
    Verdict verdict;
    verdict.drawn = static_cast<int>(drawn.size());
    // Each billboard's reach in its size's units; in world units at its
    // own depth with sizes in pixels, where a quad at or behind the eye's
    // plane has no area and adds no pixel.
    const double perPixel = worldPerPixel(options);
    std::vector<double> reach(n);
    for (int i = 0; i < n; ++i) {
        EXPECT_LE(times[i], 1) << "billboard " << i << " drawn twice";
        reach[i] = reachOf(options, forest.sizes[2 * i], forest.sizes[2 * i + 1]);
        const double depth = depthOf(view, forest.positions[i]);
        const double scale = perPixel > 0 ? depth * perPixel : 1.0;
        const int seen = perPixel > 0 && depth <= margin
                             ? -1
                             : sphereSeen(view, forest.positions[i], reach[i] * scale);
        verdict.seen += seen == 1;
        verdict.drawnOutside += seen == -1 && times[i] > 0;
        EXPECT_FALSE(seen == 1 && times[i] == 0) << "billboard " << i << " can be seen";
    }
    // The index ranges: a run of drawn cells in the index buffer's order,
    // ended by a cell with members that was not drawn.
    int ranges = 0;
    bool lastDrawn = false;
    const BillboardGpuCells* cells = set->cells;
    for (int c = 0; c < cells->grid.cellCount; ++c) {
        const int begin = cells->grid.start[c], end = cells->grid.start[c + 1];
        if (begin == end) {
            continue;
        }
        // The members' box, and the reach of a quad as wide as the widest
        // member and as tall as the tallest.
        double low[3] = {infinity, infinity, infinity};
        double high[3] = {-infinity, -infinity, -infinity};
        double widest = 0, tallest = 0;
        int drawnMembers = 0;
        for (int m = begin; m < end; ++m) {
            const int i = static_cast<int>(cells->grid.members[m]);
            const double p[3] = {forest.positions[i].x, forest.positions[i].y,
                                 forest.positions[i].z};
            for (int a = 0; a < 3; ++a) {
                low[a] = std::min(low[a], p[a]);
                high[a] = std::max(high[a], p[a]);
            }
            widest = std::max(widest, static_cast<double>(forest.sizes[2 * i]));
            tallest = std::max(tallest, static_cast<double>(forest.sizes[2 * i + 1]));
            drawnMembers += times[i] > 0;
        }
        EXPECT_TRUE(drawnMembers == 0 || drawnMembers == end - begin)
            << "cell " << c << " drawn in part: " << drawnMembers << " of " << end - begin;
        ranges += drawnMembers > 0 && !lastDrawn;
        lastDrawn = drawnMembers > 0;
        const Float3 centre = {static_cast<float>((low[0] + high[0]) / 2),
                               static_cast<float>((low[1] + high[1]) / 2),
                               static_cast<float>((low[2] + high[2]) / 2)};
        const double spread = std::sqrt((high[0] - low[0]) * (high[0] - low[0]) +
                                        (high[1] - low[1]) * (high[1] - low[1]) +
                                        (high[2] - low[2]) * (high[2] - low[2])) /
                              2;
        // With sizes in pixels no member lies deeper than the centre plus
        // the spread, nor reaches farther than at that depth.
        const double largest = reachOf(options, widest, tallest);
        const double scale = perPixel > 0 ? (depthOf(view, centre) + spread) * perPixel : 1.0;
        EXPECT_FALSE(drawnMembers > 0 && sphereSeen(view, centre, spread + largest * scale) == -1)
            << "cell " << c << " lies wholly outside and was drawn";
    }
    EXPECT_EQ(statistics.drawnRanges, ranges);
    return verdict;
}

static BillboardView lookAt(Float3 eye, Float3 centre) {
    BillboardView view;
    EXPECT_EQ(billboardLookAt(eye, centre, {0, 1, 0}, &view), BillboardOk);
    return view;
}

static BillboardGpuSet* makeSet(const Forest& forest, int capacity, bool colours) {
    BillboardGpuSetDescription d = {};
    d.billboards.capacity = capacity;
    d.billboards.count = static_cast<int>(forest.positions.size());
    d.billboards.positions = forest.positions.data();
    d.billboards.sizes = forest.sizes.data();
    d.billboards.colours = colours ? forest.colours.data() : nullptr;
    d.captureCorners = 1;
    BillboardGpuSet* set = nullptr;
    EXPECT_EQ(billboardGpuSetCreateFrom(d, &set), BillboardOk);
    return set;
}

// Poses inside and outside the forest, a technique and a pivot each.
struct Pose {
    const char* name;
    Float3 eye, centre;
    BillboardTechnique technique;
    float pivotV, rotation;
    int sizeInPixels; // the forest's sizes times 20, in pixels
};

static const Pose poses[] = {
    {"inside, level", {0, 1.75f, 0}, {0, 1.75f, -10}, BillboardTrueCylindrical, 0.0f, 0.0f, 0},
    {"inside, turned and tilted",
     {30, 10, 40},
     {-20, 0, -10},
     BillboardTrueSpherical,
     0.5f,
     0.7f,
     0},
    {"above, looking down", {0, 60, 0}, {10, 0, -30}, BillboardScreenSpherical, 0.0f, 0.3f, 0},
    {"outside, looking in", {-200, 2, 0}, {0, 2, 5}, BillboardFixed, 0.0f, 0.0f, 0},
    {"outside, looking away", {-200, 2, 0}, {-300, 2, 0}, BillboardAxesCylindrical, 0.0f, 0.0f, 0},
    {"on the edge, looking along it",
     {120, 3, 80},
     {120, 3, -80},
     BillboardScreenCylindrical,
     0.5f,
     0.0f,
     0},
    {"in pixels, inside", {0, 1.75f, 30}, {5, 1.75f, 0}, BillboardScreenCylindrical, 0.0f, 0.0f, 1},
    {"in pixels, outside looking in",
     {-200, 20, 0},
     {0, 0, 0},
     BillboardTrueSpherical,
     0.5f,
     0.2f,
     1},
};

// ---- Cells against spheres ---------------------------------------------------------

TEST_F(GlTest, CulledDrawsHoldEveryBillboardThatCanBeSeenAndFewOthers) {
    Forest forests[2] = {makeForest(4096, 20261222), makeForest(4096, 20261222)};
    for (float& s : forests[1].sizes) {
        s *= 20.0f;
    }
    BillboardGpuSet* sets[2] = {makeSet(forests[0], 0, false), makeSet(forests[1], 0, false)};
    ASSERT_NE(sets[0], nullptr);
    ASSERT_NE(sets[1], nullptr);
    float projection[16];
    perspective(projection);
    for (BillboardGpuSet* set : sets) {
        ASSERT_EQ(billboardGpuSetChangeCulling(set, projection), BillboardOk);
        ASSERT_EQ(billboardGpuSetStatistics(set).culling, 1);
        EXPECT_GE(billboardGpuSetStatistics(set).cells, 16);
    }
    for (const Pose& pose : poses) {
        BillboardOptions options = billboardDefaultOptions();
        options.pivotV = pose.pivotV;
        options.rotation = pose.rotation;
        options.sizeInPixels = pose.sizeInPixels;
        options.fieldOfViewY = static_cast<float>(fieldOfViewY);
        options.viewportHeight = testWindowHeight;
        BillboardGpuSet* set = sets[pose.sizeInPixels];
        const Verdict v =
            checkCulledDraw(set, forests[pose.sizeInPixels], lookAt(pose.eye, pose.centre),
                            projection, pose.technique, options, pose.name);
        printf("%s: %d can be seen, %d drawn, %d of them wholly outside, %d ranges\n", pose.name,
               v.seen, v.drawn, v.drawnOutside, billboardGpuSetStatistics(set).drawnRanges);
        if (std::string(pose.name) == "outside, looking away") {
            EXPECT_EQ(v.drawn, 0);
        } else {
            EXPECT_GT(v.seen, 0);
            // Only the cells that straddle a plane add billboards outside:
            // far fewer than the set's others.
            EXPECT_LT(v.drawnOutside, (4096 - v.seen) / 2);
        }
    }
    billboardGpuSetRelease(sets[0]);
    billboardGpuSetRelease(sets[1]);
}

// ---- Updates -----------------------------------------------------------------------

TEST_F(GlTest, UpdatesThatMoveBillboardsAcrossCellsKeepCulledDrawsTrue) {
    Forest forest = makeForest(2048, 99);
    BillboardGpuSet* set = makeSet(forest, 0, false);
    ASSERT_NE(set, nullptr);
    float projection[16];
    perspective(projection);
    ASSERT_EQ(billboardGpuSetChangeCulling(set, projection), BillboardOk);
    const BillboardView view = lookAt({0, 1.75f, 60}, {0, 1.75f, 0});
    const BillboardOptions options = billboardDefaultOptions();
    const BillboardTechnique technique = BillboardTrueCylindrical;
    checkCulledDraw(set, forest, view, projection, technique, options, "as made");

    // A hundred billboards, wherever they stood, into a row in front of
    // the eye: most leave their cells.
    for (int i = 0; i < 100; ++i) {
        forest.positions[i] = {static_cast<float>(i % 10) * 2.0f - 9.0f, 0.0f,
                               40.0f - static_cast<float>(i / 10)};
    }
    ASSERT_EQ(billboardGpuSetUpdatePositions(set, 0, 100, forest.positions.data()), BillboardOk);
    Verdict v = checkCulledDraw(set, forest, view, projection, technique, options, "moved in");
    EXPECT_GE(v.seen, 100);

    // One of them far out past the left plane, small, in a cell that lies
    // wholly outside: not to be seen; then grown until it reaches into the
    // view, with no move, so that only its cell's widened size draws it.
    forest.positions[5] = {-110.0f, 0.0f, 40.0f};
    ASSERT_EQ(billboardGpuSetUpdatePositions(set, 5, 1, &forest.positions[5]), BillboardOk);
    forest.sizes[10] = forest.sizes[11] = 1.0f;
    ASSERT_EQ(billboardGpuSetUpdateSizes(set, 5, 1, &forest.sizes[10]), BillboardOk);
    ASSERT_EQ(sphereSeen(view, forest.positions[5], reachOf(options, 1, 1)), -1);
    checkCulledDraw(set, forest, view, projection, technique, options, "moved out");
    forest.sizes[10] = forest.sizes[11] = 200.0f;
    ASSERT_EQ(billboardGpuSetUpdateSizes(set, 5, 1, &forest.sizes[10]), BillboardOk);
    ASSERT_EQ(sphereSeen(view, forest.positions[5], reachOf(options, 200, 200)), 1);
    checkCulledDraw(set, forest, view, projection, technique, options, "grown");

    // Fewer live billboards, then all again.
    ASSERT_EQ(billboardGpuSetChangeCount(set, 1500), BillboardOk);
    checkCulledDraw(set, forest, view, projection, technique, options, "1500 live");
    ASSERT_EQ(billboardGpuSetChangeCount(set, 2048), BillboardOk);
    checkCulledDraw(set, forest, view, projection, technique, options, "2048 live again");

    // Refused projections leave culling on; off, every billboard is drawn
    // in the set's order.
    float bad[16];
    std::copy(projection, projection + 16, bad);
    bad[5] = std::nanf("");
    EXPECT_EQ(billboardGpuSetChangeCulling(set, bad), BillboardBadInput);
    EXPECT_EQ(billboardGpuSetChangeCulling(nullptr, projection), BillboardBadInput);
    EXPECT_EQ(billboardGpuSetStatistics(set).culling, 1);
    ASSERT_EQ(billboardGpuSetChangeCulling(set, nullptr), BillboardOk);
    const std::vector<int> drawn =
        drawnBillboards(set, forest, view, projection, technique, options);
    ASSERT_EQ(drawn.size(), 2048u);
    for (int i = 0; i < 2048; ++i) {
        ASSERT_EQ(drawn[i], i);
    }
    const BillboardGpuSetStatistics off = billboardGpuSetStatistics(set);
    EXPECT_EQ(off.culling, 0);
    EXPECT_EQ(off.cells, 0);
    EXPECT_EQ(off.drawnQuads, 2048);
    EXPECT_EQ(off.drawnRanges, 1);
    billboardGpuSetRelease(set);
}

// Two clusters on the x axis, ten units wide at either end of -100 .. 100:
// a grid of four cells, 50 units each, the middle two empty. A billboard
// moved from the left cluster to x = -52 stays in its cell, whose box must
// then widen to reach it where the eye sees it, and the cluster does not.
TEST_F(GlTest, AMoveWithinItsCellWidensTheCell) {
    Forest forest;
    for (int i = 0; i < 256; ++i) {
        const float x = (i < 128 ? -100.0f : 90.0f) + 10.0f * static_cast<float>(i % 128) / 127;
        forest.positions.push_back({x, 0, 0});
        forest.sizes.push_back(1.0f);
        forest.sizes.push_back(1.0f);
    }
    BillboardGpuSet* set = makeSet(forest, 0, false);
    ASSERT_NE(set, nullptr);
    float projection[16];
    perspective(projection);
    ASSERT_EQ(billboardGpuSetChangeCulling(set, projection), BillboardOk);
    ASSERT_EQ(billboardGpuSetStatistics(set).cells, 4);
    const BillboardView view = lookAt({-52, 0, 20}, {-52, 0, 0});
    const BillboardOptions options = billboardDefaultOptions();
    Verdict v = checkCulledDraw(set, forest, view, projection, BillboardTrueCylindrical, options,
                                "as made");
    EXPECT_EQ(v.drawn, 0);
    forest.positions[0].x = -52.0f;
    ASSERT_EQ(billboardGpuSetUpdatePositions(set, 0, 1, &forest.positions[0]), BillboardOk);
    v = checkCulledDraw(set, forest, view, projection, BillboardTrueCylindrical, options,
                        "moved within its cell");
    EXPECT_EQ(v.seen, 1);
    EXPECT_EQ(set->cells->grid.cellOf[0], 0);
    billboardGpuSetRelease(set);
}

// ---- Pixels ------------------------------------------------------------------------

// The window's pixels after one draw of the set, each billboard a solid
// colour of its own, depth-tested.
static std::vector<unsigned char> pictureOf(BillboardGpuSet* set, const BillboardView& view,
                                            const float* projection, BillboardTechnique technique,
                                            const BillboardOptions& options) {
    BillboardGpuLook look = billboardGpuDefaultLook();
    look.textured = 0;
    look.alphaCutoff = 0.0f;
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    EXPECT_EQ(billboardGpuSetDraw(set, view, projection, technique, options, look), BillboardOk);
    glDisable(GL_DEPTH_TEST);
    std::vector<unsigned char> pixels(static_cast<size_t>(testWindowWidth) * testWindowHeight * 4);
    glReadPixels(0, 0, testWindowWidth, testWindowHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

// Culling is turned on with one projection and the set drawn with another:
// zoomed out, zoomed in, in a wider window. The culled draw must show what
// the unculled one shows under the projection of the draw, pixel for pixel.
// The billboards face the eye on planes of their own depth, 0.045 units
// apart (the depth buffer tells 0.003 apart at the farthest), so that the
// depth test decides every pixel whatever the order of the draw; they
// spread wider than the widest view, so that a draw culled against the
// narrower projection loses pixels outside it.
TEST_F(GlTest, CulledDrawsCullAgainstTheProjectionOfTheDraw) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> across(-1.0f, 1.0f), side(0.5f, 3.0f);
    std::uniform_int_distribution<int> byte(40, 255);
    Forest forest;
    for (int i = 0; i < 3000; ++i) {
        const float depth = 5.0f + 0.045f * static_cast<float>(i);
        forest.positions.push_back({3.0f * depth * across(random), depth * across(random), -depth});
        forest.sizes.push_back(side(random));
        forest.sizes.push_back(side(random));
        for (int k = 0; k < 3; ++k) {
            forest.colours.push_back(static_cast<unsigned char>(byte(random)));
        }
        forest.colours.push_back(255);
    }
    BillboardGpuSet* whole = makeSet(forest, 0, true);
    BillboardGpuSet* culled = makeSet(forest, 0, true);
    ASSERT_NE(whole, nullptr);
    ASSERT_NE(culled, nullptr);
    const BillboardView view = lookAt({0, 0, 0}, {0, 0, -1});
    BillboardOptions options = billboardDefaultOptions();
    options.pivotV = 0.5f;
    struct Row {
        const char* what;
        double givenFov, givenAspect, drawnFov, drawnAspect;
    };
    const Row rows[] = {
        {"zoomed out", 20, aspect, 90, aspect},
        {"zoomed in", 90, aspect, 20, aspect},
        {"a wider window", 45, 1.0, 45, 3.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        float given[16], drawn[16];
        perspective(given, row.givenFov, row.givenAspect);
        perspective(drawn, row.drawnFov, row.drawnAspect);
        ASSERT_EQ(billboardGpuSetChangeCulling(culled, given), BillboardOk);
        const std::vector<unsigned char> expected =
            pictureOf(whole, view, drawn, BillboardFixed, options);
        const std::vector<unsigned char> actual =
            pictureOf(culled, view, drawn, BillboardFixed, options);
        // Where the given projection's volume ends on the window, as
        // fractions of the drawn one's half width and height.
        const double givenTan = std::tan(row.givenFov * pi / 360.0);
        const double drawnTan = std::tan(row.drawnFov * pi / 360.0);
        const double edgeX = givenTan * row.givenAspect / (drawnTan * row.drawnAspect);
        const double edgeY = givenTan / drawnTan;
        int covered = 0, outsideGiven = 0, differing = 0;
        for (int y = 0; y < testWindowHeight; ++y) {
            for (int x = 0; x < testWindowWidth; ++x) {
                const size_t k = (static_cast<size_t>(y) * testWindowWidth + x) * 4;
                const bool shown = expected[k] != 0 || expected[k + 1] != 0 || expected[k + 2] != 0;
                const double nx = (x + 0.5) / testWindowWidth * 2.0 - 1.0;
                const double ny = (y + 0.5) / testWindowHeight * 2.0 - 1.0;
                covered += shown;
                outsideGiven += shown && (std::fabs(nx) > edgeX || std::fabs(ny) > edgeY);
                differing += std::memcmp(&expected[k], &actual[k], 4) != 0;
            }
        }
        printf("%s: %d pixels covered, %d outside the projection culling was given, %d differ\n",
               row.what, covered, outsideGiven, differing);
        EXPECT_GT(covered, testWindowWidth * testWindowHeight / 8);
        if (edgeX < 1.0) {
            EXPECT_GT(outsideGiven, covered / 4);
        }
        EXPECT_EQ(differing, 0);
    }
    billboardGpuSetRelease(whole);
    billboardGpuSetRelease(culled);
}

TEST_F(GlTest, CulledAndUnculledDrawsGiveTheSamePicture) {
    const Forest forest = makeForest(4096, 20261222);
    BillboardGpuSet* whole = makeSet(forest, 0, true);
    BillboardGpuSet* culled = makeSet(forest, 0, true);
    ASSERT_NE(whole, nullptr);
    ASSERT_NE(culled, nullptr);
    float projection[16];
    perspective(projection);
    ASSERT_EQ(billboardGpuSetChangeCulling(culled, projection), BillboardOk);
    for (int p : {0, 1, 5}) {
        const Pose& pose = poses[p];
        SCOPED_TRACE(pose.name);
        BillboardOptions options = billboardDefaultOptions();
        options.pivotV = pose.pivotV;
        options.rotation = pose.rotation;
        const BillboardView view = lookAt(pose.eye, pose.centre);
        const std::vector<unsigned char> expected =
            pictureOf(whole, view, projection, pose.technique, options);
        const std::vector<unsigned char> actual =
            pictureOf(culled, view, projection, pose.technique, options);
        // The culled draw goes cell by cell, so where two quads cross at
        // the same depth the other one may win the pixel: a few pixels, each
        // the colour of a quad beside it. A billboard left out shows
        // otherwise.
        int covered = 0, differing = 0;
        for (int y = 0; y < testWindowHeight; ++y) {
            for (int x = 0; x < testWindowWidth; ++x) {
                const size_t k = (static_cast<size_t>(y) * testWindowWidth + x) * 4;
                covered += expected[k] != 0 || expected[k + 1] != 0 || expected[k + 2] != 0;
                if (std::memcmp(&expected[k], &actual[k], 4) == 0) {
                    continue;
                }
                ++differing;
                bool besides = false;
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = std::min(std::max(x + dx, 0), testWindowWidth - 1);
                        const int ny = std::min(std::max(y + dy, 0), testWindowHeight - 1);
                        const size_t n = (static_cast<size_t>(ny) * testWindowWidth + nx) * 4;
                        besides = besides || std::memcmp(&expected[n], &actual[k], 4) == 0;
                    }
                }
                EXPECT_TRUE(besides) << "pixel " << x << ", " << y;
            }
        }
        EXPECT_GT(covered, testWindowWidth * testWindowHeight / 4);
        EXPECT_LE(differing, 8);
    }
    billboardGpuSetRelease(whole);
    billboardGpuSetRelease(culled);
}

// ---- Positions at the float range's edges --------------------------------------------

// A forest of 1,000 at y = 0 with one billboard damped to y = 1e-40 (an
// extent of the grid that is subnormal), and the forest with two at x =
// -3e38 and 3e38 (an extent past FLT_MAX): grouped when culling is turned
// on, and again after an update moves ordinary positions there, each draw
// holds every billboard that can be seen, and no cell wholly outside the
// view is drawn, however far it lies. The view sees about half the forest;
// the set's planes take a slack that grows with its largest coordinate
// (6e33 beside 3e38), so that in the second layout every cell of the
// forest is drawn, but not the two far ones.
TEST_F(GlTest, PositionsAtTheFloatRangesEdgesAreGroupedAndCulled) {
    struct Layout {
        const char* name;
        std::vector<Float3> ordinary, hostile; // the billboards after the forest
        int mostDrawn;
    };
    const Layout layouts[] = {
        {"one at y = 1e-40", {{10, 0, -10}}, {{10, 1e-40f, -10}}, 800},
        {"two at x = -3e38 and 3e38",
         {{10, 0, -10}, {20, 0, -20}},
         {{-3e38f, 0, -5}, {3e38f, 0, -5}},
         1000},
    };
    float projection[16];
    perspective(projection);
    const BillboardView view = lookAt({-10, 5, 10}, {80, 0, 0});
    const BillboardOptions options = billboardDefaultOptions();
    const BillboardTechnique technique = BillboardScreenSpherical;
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        Forest ordinary, hostile;
        for (int i = 0; i < 1000; ++i) {
            ordinary.positions.push_back({2.0f * (i % 40), 0, -3.0f * (i / 40)});
        }
        ordinary.positions.insert(ordinary.positions.end(), layout.ordinary.begin(),
                                  layout.ordinary.end());
        ordinary.sizes.assign(2 * ordinary.positions.size(), 2.0f);
        hostile = ordinary;
        std::copy(layout.hostile.begin(), layout.hostile.end(), hostile.positions.begin() + 1000);
        const int extra = static_cast<int>(layout.hostile.size());
        for (int path = 0; path < 2; ++path) {
            const char* what = path == 0 ? "made so" : "moved so";
            BillboardGpuSet* set = makeSet(path == 0 ? hostile : ordinary, 0, false);
            ASSERT_NE(set, nullptr);
            ASSERT_EQ(billboardGpuSetChangeCulling(set, projection), BillboardOk);
            if (path == 1) {
                checkCulledDraw(set, ordinary, view, projection, technique, options, "ordinary");
                ASSERT_EQ(
                    billboardGpuSetUpdatePositions(set, 1000, extra, &hostile.positions[1000]),
                    BillboardOk);
            }
            const Verdict v =
                checkCulledDraw(set, hostile, view, projection, technique, options, what);
            EXPECT_GT(v.seen, 300) << what;
            EXPECT_LE(v.drawn, layout.mostDrawn) << what;
            billboardGpuSetRelease(set);
        }
    }
}
