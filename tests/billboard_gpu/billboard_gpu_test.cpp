// The GPU set in the compatibility context the lab uses: the vertex shader's
// corners against billboardCorners for thousands of seeded random views,
// every degenerate view among them; bad input refused as the core refuses
// it; the bindings a call changes put back.
#include <epoxy/gl.h>

#include "billboard_gpu.h"
#include "billboard_gpu_record.h"
#include "billboard_set.h"
#include "corner_check.h"
#include "description_refusals.h"
#include "gl_test.h"
#include "set_refusals.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

// ---- Helpers ---------------------------------------------------------------

static const float notANumber = std::numeric_limits<float>::quiet_NaN();
static const float infinity = std::numeric_limits<float>::infinity();
static const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

static BillboardView frontView() {
    BillboardView view;
    EXPECT_EQ(billboardLookAt({0, 1.75f, 5}, {0, 1.75f, 0}, {0, 1, 0}, &view), BillboardOk);
    return view;
}

// A description of count of three 1 x 1 billboards in front of frontView's
// eye, with room for capacity.
static BillboardGpuSetDescription threeInFront(int capacity, int count) {
    static const Float3 positions[] = {{1, 0, -4}, {-2, 1, -8}, {0, 3, -6}};
    BillboardGpuSetDescription d = {};
    d.billboards.capacity = capacity;
    d.billboards.count = count;
    d.billboards.positions = positions;
    d.billboards.width = d.billboards.height = 1;
    return d;
}

// Billboards the vertex stage made during one draw, from the primitives it
// counted (one quad or two triangles each); the draw's status.
static GLuint billboardsDrawn(BillboardGpuSet* set, const BillboardView& view,
                              const float* projection, int technique,
                              const BillboardOptions& options, BillboardStatus* status) {
    GLuint query = 0;
    glGenQueries(1, &query);
    glBeginQuery(GL_PRIMITIVES_GENERATED, query);
    *status = billboardGpuSetDraw(set, view, projection, static_cast<BillboardTechnique>(technique),
                                  options, billboardGpuDefaultLook());
    glEndQuery(GL_PRIMITIVES_GENERATED);
    GLuint primitives = 0;
    glGetQueryObjectuiv(query, GL_QUERY_RESULT, &primitives);
    glDeleteQueries(1, &query);
    return billboardGpuSetStatistics(set).glQuads ? primitives : primitives / 2;
}

// ---- Corners ---------------------------------------------------------------

TEST_F(GlTest, ShaderCornersAreTheCoresForRandomAndDegenerateViews) {
    checkCapturedCorners(3000, 1807);
}

// The corner output costs every vertex: only a set made to capture its
// corners declares it, in every technique's program. This window's context
// is a compatibility one, where a set draws its live billboards as GL_QUADS
// unless its corners are captured.
TEST_F(GlTest, OnlyASetMadeToCaptureItsCornersDeclaresTheCornerOutputAndDrawsTriangles) {
    BillboardGpuSetDescription d = threeInFront(3, 2);
    BillboardGpuSet* plain = nullptr;
    BillboardGpuSet* capturing = nullptr;
    ASSERT_EQ(billboardGpuSetCreateFrom(d, &plain), BillboardOk);
    d.captureCorners = 1;
    ASSERT_EQ(billboardGpuSetCreateFrom(d, &capturing), BillboardOk);
    for (int t = 0; t < billboardTechniqueCount; ++t) {
        for (int pixels = 0; pixels < 2; ++pixels) {
            BillboardOptions options = billboardDefaultOptions();
            options.sizeInPixels = pixels;
            options.fieldOfViewY = 45;
            options.viewportHeight = testWindowHeight;
            const BillboardTechnique technique = static_cast<BillboardTechnique>(t);
            const GLuint plainProgram =
                billboardGpuSetProgram(plain, frontView(), technique, options);
            const GLuint capturingProgram =
                billboardGpuSetProgram(capturing, frontView(), technique, options);
            EXPECT_EQ(plainProgram, plain->programs[pixels][t]);
            EXPECT_EQ(capturingProgram, capturing->programs[pixels][t]);
            GLint outputs = -1;
            glGetProgramiv(plainProgram, GL_TRANSFORM_FEEDBACK_VARYINGS, &outputs);
            EXPECT_EQ(outputs, 0) << "technique " << t << ", pixels " << pixels;
            glGetProgramiv(capturingProgram, GL_TRANSFORM_FEEDBACK_VARYINGS, &outputs);
            EXPECT_EQ(outputs, 1) << "technique " << t << ", pixels " << pixels;
        }
    }
    EXPECT_EQ(billboardGpuSetStatistics(plain).glQuads, 1);
    EXPECT_EQ(billboardGpuSetStatistics(capturing).glQuads, 0);
    for (BillboardGpuSet* set : {plain, capturing}) {
        BillboardStatus status;
        EXPECT_EQ(billboardsDrawn(set, frontView(), identity, BillboardFixed,
                                  billboardDefaultOptions(), &status),
                  2u)
            << "quads " << billboardGpuSetStatistics(set).glQuads;
        EXPECT_EQ(status, BillboardOk);
    }
    billboardGpuSetRelease(plain);
    billboardGpuSetRelease(capturing);
}

// ---- Painter's order -------------------------------------------------------

// Which billboard each captured quad (6 vertices) is: the one whose core
// corners it matches, each billboard having a size of its own; -1 for none.
static std::vector<int> quadSources(const std::vector<Float3>& captured, const Float3* positions,
                                    const float* sizes, int n, const BillboardView& view,
                                    BillboardTechnique technique) {
    static const int cornerOfVertex[6] = {0, 1, 2, 2, 3, 0};
    std::vector<int> sources;
    for (size_t q = 0; q + 6 <= captured.size(); q += 6) {
        int found = -1;
        for (int i = 0; i < n && found < 0; ++i) {
            Float3 corners[4];
            billboardCorners(view, technique, positions[i], sizes[2 * i], sizes[2 * i + 1],
                             billboardDefaultOptions(), corners);
            bool same = true;
            for (int v = 0; v < 6; ++v) {
                const Float3& a = captured[q + v];
                const Float3& b = corners[cornerOfVertex[v]];
                same = same &&
                       std::fabs(a.x - b.x) + std::fabs(a.y - b.y) + std::fabs(a.z - b.z) < 1e-3f;
            }
            found = same ? i : -1;
        }
        sources.push_back(found);
    }
    return sources;
}

// The distance each technique's painter's order sorts by, worked out in
// double from the position, the eye and the core's quad: the distance along
// the normal the quads share (0, 1, 2, 3, 6: from the quad's own corners),
// to the eye (4), or to the eye across the axis (5).
static double paintersDistance(const BillboardView& view, BillboardTechnique technique,
                               const Float3& p, const Float3& axis) {
    const double d[3] = {double(p.x) - view.eye.x, double(p.y) - view.eye.y,
                         double(p.z) - view.eye.z};
    if (technique == BillboardTrueSpherical) {
        return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    }
    if (technique == BillboardTrueCylindrical) {
        const double length =
            std::sqrt(double(axis.x) * axis.x + double(axis.y) * axis.y + double(axis.z) * axis.z);
        const double a[3] = {axis.x / length, axis.y / length, axis.z / length};
        const double along = d[0] * a[0] + d[1] * a[1] + d[2] * a[2];
        const double across[3] = {d[0] - along * a[0], d[1] - along * a[1], d[2] - along * a[2]};
        return std::sqrt(across[0] * across[0] + across[1] * across[1] + across[2] * across[2]);
    }
    Float3 c[4];
    billboardCorners(view, technique, p, 1, 1, billboardDefaultOptions(), c);
    const double r[3] = {double(c[1].x) - c[0].x, double(c[1].y) - c[0].y, double(c[1].z) - c[0].z};
    const double u[3] = {double(c[3].x) - c[0].x, double(c[3].y) - c[0].y, double(c[3].z) - c[0].z};
    double n[3] = {r[1] * u[2] - r[2] * u[1], r[2] * u[0] - r[0] * u[2], r[0] * u[1] - r[1] * u[0]};
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    return std::fabs((n[0] * d[0] + n[1] * d[1] + n[2] * d[2]) / length);
}

// The billboards of list (ascending) in the painter's order: farthest first
// for back to front, nearest first for front to back, ties in list order.
static std::vector<int> paintersOrder(std::vector<int> list, const BillboardView& view,
                                      BillboardTechnique technique, const Float3* positions,
                                      BillboardSortOrder order) {
    const Float3 axis = billboardDefaultOptions().axis;
    std::stable_sort(list.begin(), list.end(), [&](int a, int b) {
        const double da = paintersDistance(view, technique, positions[a], axis);
        const double db = paintersDistance(view, technique, positions[b], axis);
        return order == BillboardBackToFront ? da > db : da < db;
    });
    return list;
}

// Forty billboards scattered in front of the eyes below, each a size of its
// own; billboards 40 and 41 lie mirrored about the first eye's line of
// sight, as far from it as each other in every technique's measure from
// there, so that the tie must keep them in their own order.
struct Scatter {
    static const int count = 42;
    Float3 positions[count];
    float sizes[2 * count];
};

static Scatter scatter() {
    Scatter s;
    unsigned seed = 12345;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return static_cast<float>((seed >> 8) & 0xffff) / 65536.0f;
    };
    for (int i = 0; i < Scatter::count - 2; ++i) {
        s.positions[i] = {-20 + 40 * next(), -5 + 10 * next(), -60 + 50 * next()};
    }
    s.positions[40] = {3, 1.75f, -15};
    s.positions[41] = {-3, 1.75f, -15};
    for (int i = 0; i < Scatter::count; ++i) {
        s.sizes[2 * i] = 1 + 0.05f * i;
        s.sizes[2 * i + 1] = 2 + 0.03f * i;
    }
    return s;
}

static BillboardGpuSet* makeScatterSet(const Scatter& s, int capacity) {
    BillboardGpuSetDescription d = {};
    d.billboards.capacity = capacity;
    d.billboards.count = Scatter::count;
    d.billboards.positions = s.positions;
    d.billboards.sizes = s.sizes;
    d.captureCorners = 1;
    BillboardGpuSet* set = nullptr;
    EXPECT_EQ(billboardGpuSetCreateFrom(d, &set), BillboardOk);
    return set;
}

TEST_F(GlTest, SortedDrawsPaintInEveryTechniquesOrderAndTiesKeepTheSetsOrder) {
    const Scatter s = scatter();
    BillboardGpuSet* set = makeScatterSet(s, Scatter::count);
    ASSERT_NE(set, nullptr);
    std::vector<int> all(Scatter::count);
    for (int i = 0; i < Scatter::count; ++i) {
        all[i] = i;
    }
    BillboardView views[3];
    views[0] = frontView();
    ASSERT_EQ(billboardLookAt({8, 6, 12}, {-4, 0, -30}, {0, 1, 0}, &views[1]), BillboardOk);
    ASSERT_EQ(billboardLookAt({-15, -3, 4}, {10, 2, -40}, {0.3f, 1, 0}, &views[2]), BillboardOk);
    for (int v = 0; v < 3; ++v) {
        for (int t = 0; t < billboardTechniqueCount; ++t) {
            const BillboardTechnique technique = static_cast<BillboardTechnique>(t);
            for (BillboardSortOrder order : {BillboardBackToFront, BillboardFrontToBack}) {
                SCOPED_TRACE(
                    "view " + std::to_string(v) + ", technique " + std::to_string(t) +
                    (order == BillboardBackToFront ? ", back to front" : ", front to back"));
                const std::vector<Float3> captured =
                    captureCorners(set, views[v], technique, billboardDefaultOptions(), order);
                const std::vector<int> drawn = quadSources(captured, s.positions, s.sizes,
                                                           Scatter::count, views[v], technique);
                EXPECT_EQ(drawn, paintersOrder(all, views[v], technique, s.positions, order));
            }
        }
    }
    // The tie, seen from the first view: 40 before 41 in both orders.
    for (BillboardSortOrder order : {BillboardBackToFront, BillboardFrontToBack}) {
        const std::vector<int> drawn = quadSources(
            captureCorners(set, views[0], BillboardTrueSpherical, billboardDefaultOptions(), order),
            s.positions, s.sizes, Scatter::count, views[0], BillboardTrueSpherical);
        const auto at40 = std::find(drawn.begin(), drawn.end(), 40);
        const auto at41 = std::find(drawn.begin(), drawn.end(), 41);
        EXPECT_EQ(at41 - at40, 1) << "order " << order;
    }
    // Unsorted again: the set's own order, from its own index buffer.
    EXPECT_EQ(quadSources(captureCorners(set, views[1], BillboardFixed, billboardDefaultOptions()),
                          s.positions, s.sizes, Scatter::count, views[1], BillboardFixed),
              all);
    billboardGpuSetRelease(set);
}

TEST_F(GlTest, ASortedDrawWritesItsIndicesOnlyWhenTheOrderChanges) {
    const Scatter s = scatter();
    BillboardGpuSet* set = makeScatterSet(s, Scatter::count + 8);
    ASSERT_NE(set, nullptr);
    const BillboardView view = frontView();
    const BillboardOptions options = billboardDefaultOptions();
    ASSERT_EQ(
        captureCorners(set, view, BillboardTrueSpherical, options, BillboardBackToFront).size(),
        6u * Scatter::count);
    EXPECT_EQ(billboardGpuSetStatistics(set).sortedWrites, 1);
    // The same eye, or another technique with the same order: nothing written.
    captureCorners(set, view, BillboardTrueSpherical, options, BillboardBackToFront);
    EXPECT_EQ(billboardGpuSetStatistics(set).sortedWrites, 1);
    // Billboard 0 moved behind every other: the order changes and is written,
    // from the moved position.
    const Float3 far = {0, 0, -500};
    ASSERT_EQ(billboardGpuSetUpdatePositions(set, 0, 1, &far), BillboardOk);
    const std::vector<int> drawn = quadSources(
        captureCorners(set, view, BillboardTrueSpherical, options, BillboardBackToFront),
        std::vector<Float3>{far}.data(), s.sizes, 1, view, BillboardTrueSpherical);
    EXPECT_EQ(billboardGpuSetStatistics(set).sortedWrites, 2);
    ASSERT_FALSE(drawn.empty());
    EXPECT_EQ(drawn[0], 0);
    // Two billboards more counted in: drawn too.
    ASSERT_EQ(billboardGpuSetChangeCount(set, Scatter::count + 2), BillboardOk);
    EXPECT_EQ(
        captureCorners(set, view, BillboardTrueSpherical, options, BillboardFrontToBack).size(),
        6u * (Scatter::count + 2));
    EXPECT_EQ(billboardGpuSetStatistics(set).sortedWrites, 3);
    BillboardStatus status;
    EXPECT_EQ(billboardsDrawn(set, view, identity, 0, options, &status), Scatter::count + 2u);
    EXPECT_EQ(billboardGpuSetDrawSorted(set, view, identity, BillboardFixed, options,
                                        billboardGpuDefaultLook(),
                                        static_cast<BillboardSortOrder>(3)),
              BillboardBadInput);
    billboardGpuSetRelease(set);
}

TEST_F(GlTest, ASortedCulledDrawPaintsTheCellsInViewInOrder) {
    // A grid of 24 x 24 billboards, 2 apart, every one a size of its own,
    // seen from its middle: culling leaves some cells out, and what is drawn
    // must be every billboard of the cells drawn, in the painter's order.
    static const int side = 24;
    std::vector<Float3> positions;
    std::vector<float> sizes;
    for (int z = 0; z < side; ++z) {
        for (int x = 0; x < side; ++x) {
            positions.push_back({-23.0f + 2 * x, 0, -2.0f - 2 * z});
            sizes.push_back(1 + 0.001f * static_cast<float>(positions.size()));
            sizes.push_back(1.5f);
        }
    }
    const int n = side * side;
    BillboardGpuSetDescription d = {};
    d.billboards.count = n;
    d.billboards.positions = positions.data();
    d.billboards.sizes = sizes.data();
    d.captureCorners = 1;
    BillboardGpuSet* set = nullptr;
    ASSERT_EQ(billboardGpuSetCreateFrom(d, &set), BillboardOk);
    // A narrow view volume: 30 degrees across, 1 to 40 units away.
    const double f = 1 / std::tan(15 * 3.14159265358979 / 180);
    const float projection[16] = {static_cast<float>(f),
                                  0,
                                  0,
                                  0,
                                  0,
                                  static_cast<float>(f),
                                  0,
                                  0,
                                  0,
                                  0,
                                  -41.0f / 39.0f,
                                  -1,
                                  0,
                                  0,
                                  -80.0f / 39.0f,
                                  0};
    ASSERT_EQ(billboardGpuSetChangeCulling(set, projection), BillboardOk);
    BillboardView view;
    ASSERT_EQ(billboardLookAt({0, 1, 0}, {-10, 0, -30}, {0, 1, 0}, &view), BillboardOk);
    const std::vector<Float3> captured = captureCorners(
        set, view, BillboardTrueCylindrical, billboardDefaultOptions(), BillboardBackToFront);
    const std::vector<int> drawn =
        quadSources(captured, positions.data(), sizes.data(), n, view, BillboardTrueCylindrical);
    ASSERT_GT(drawn.size(), 0u);
    ASSERT_LT(drawn.size(), static_cast<size_t>(n));
    std::vector<int> members;
    for (int i = 0; i < n; ++i) {
        if (std::find(drawn.begin(), drawn.end(), i) != drawn.end()) {
            members.push_back(i);
        }
    }
    EXPECT_EQ(members.size(), drawn.size()) << "a billboard drawn twice or one not found";
    // Whole cells: each drawn billboard's cell has every member drawn.
    for (int i : members) {
        const int c = set->cells->grid.cellOf[i];
        for (int k = set->cells->grid.start[c]; k < set->cells->grid.start[c + 1]; ++k) {
            EXPECT_NE(std::find(members.begin(), members.end(),
                                static_cast<int>(set->cells->grid.members[k])),
                      members.end());
        }
    }
    EXPECT_EQ(drawn, paintersOrder(members, view, BillboardTrueCylindrical, positions.data(),
                                   BillboardBackToFront));
    billboardGpuSetRelease(set);
}

// ---- Bad input -------------------------------------------------------------

TEST_F(GlTest, DrawRefusesWhatTheCoreRefusesAndDrawsNothing) {
    const Float3 positions[] = {{1, 0, -4}, {-2, 1, -8}};
    BillboardGpuSet* set = nullptr;
    ASSERT_EQ(billboardGpuSetCreate(2, positions, nullptr, nullptr, 2, 3, &set), BillboardOk);
    struct Row {
        const char* what;
        int technique;
        void (*change)(BillboardView*, BillboardOptions*);
    };
    const Row rows[] = {
        {"as it is", BillboardTrueSpherical, [](BillboardView*, BillboardOptions*) {}},
        {"technique -1", -1, [](BillboardView*, BillboardOptions*) {}},
        {"technique 7", billboardTechniqueCount, [](BillboardView*, BillboardOptions*) {}},
        {"NaN in the view", BillboardFixed,
         [](BillboardView* v, BillboardOptions*) { v->matrix[13] = notANumber; }},
        {"infinite eye", BillboardTrueCylindrical,
         [](BillboardView* v, BillboardOptions*) { v->eye.x = infinity; }},
        {"NaN pivot", BillboardScreenSpherical,
         [](BillboardView*, BillboardOptions* o) { o->pivotV = notANumber; }},
        {"infinite rotation, unused", BillboardFixed,
         [](BillboardView*, BillboardOptions* o) { o->rotation = infinity; }},
        {"zero axis", BillboardAxesCylindrical,
         [](BillboardView*, BillboardOptions* o) {
             o->axis = {0, 0, 0};
         }},
        {"zero axis, unused", BillboardAxesSpherical,
         [](BillboardView*, BillboardOptions* o) {
             o->axis = {0, 0, 0};
         }},
        {"field of view 180", BillboardTrueSpherical,
         [](BillboardView*, BillboardOptions* o) {
             o->sizeInPixels = 1;
             o->fieldOfViewY = 180;
         }},
        {"viewport 0 pixels", BillboardFixed,
         [](BillboardView*, BillboardOptions* o) {
             o->sizeInPixels = 1;
             o->viewportHeight = 0;
         }},
        {"zero right row", BillboardScreenCylindrical,
         [](BillboardView* v, BillboardOptions*) {
             v->matrix[0] = v->matrix[4] = v->matrix[8] = 0;
         }},
        {"zero up row", BillboardAxesSpherical,
         [](BillboardView* v, BillboardOptions*) {
             v->matrix[1] = v->matrix[5] = v->matrix[9] = 0;
         }},
        {"zero up row, unused", BillboardTrueCylindrical,
         [](BillboardView* v, BillboardOptions*) {
             v->matrix[1] = v->matrix[5] = v->matrix[9] = 0;
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        BillboardView view = frontView();
        BillboardOptions options = billboardDefaultOptions();
        row.change(&view, &options);
        Float3 corners[4];
        const BillboardStatus core =
            billboardCorners(view, static_cast<BillboardTechnique>(row.technique), positions[0], 2,
                             3, options, corners);
        BillboardStatus status;
        const GLuint drawn = billboardsDrawn(set, view, identity, row.technique, options, &status);
        EXPECT_EQ(status, core);
        EXPECT_EQ(drawn, core == BillboardOk ? 2u : 0u);
    }
    BillboardStatus status;
    float badProjection[16];
    std::copy(identity, identity + 16, badProjection);
    badProjection[5] = notANumber;
    EXPECT_EQ(
        billboardsDrawn(set, frontView(), badProjection, 0, billboardDefaultOptions(), &status),
        0u);
    EXPECT_EQ(status, BillboardBadInput);
    EXPECT_EQ(billboardsDrawn(set, frontView(), nullptr, 0, billboardDefaultOptions(), &status),
              0u);
    EXPECT_EQ(status, BillboardBadInput);
    EXPECT_EQ(billboardGpuSetDraw(nullptr, frontView(), identity, BillboardFixed,
                                  billboardDefaultOptions(), billboardGpuDefaultLook()),
              BillboardBadInput);
    billboardGpuSetRelease(set);
}

TEST_F(GlTest, CornersPastTheFloatRangeAreRefusedAsTheCoreRefusesThem) {
    struct Row {
        const char* what;
        Float3 position;
        float width;
        int sizeInPixels;
    };
    // The core's verdict is the oracle; the set's bound is the largest
    // position and size, so a set of one billboard meets it exactly.
    const Row rows[] = {
        {"far but finite", {1e30f, 0, -4}, 1e30f, 0},
        {"a corner past the range", {3e38f, 0, -4}, 2e38f, 0},
        {"a size past the range", {0, 0, -4}, 3.4e38f, 0},
        {"pixels far away", {0, 0, -1e30f}, 1e3f, 1},
        {"pixels at a great depth", {0, 0, -3e38f}, 1e3f, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        BillboardGpuSet* set = nullptr;
        ASSERT_EQ(billboardGpuSetCreate(1, &row.position, nullptr, nullptr, row.width, 1, &set),
                  BillboardOk);
        BillboardOptions options = billboardDefaultOptions();
        options.sizeInPixels = row.sizeInPixels;
        Float3 corners[4];
        const BillboardStatus core = billboardCorners(frontView(), BillboardFixed, row.position,
                                                      row.width, 1, options, corners);
        BillboardStatus status;
        const GLuint drawn =
            billboardsDrawn(set, frontView(), identity, BillboardFixed, options, &status);
        EXPECT_EQ(status, core);
        EXPECT_EQ(drawn, core == BillboardOk ? 1u : 0u);
        billboardGpuSetRelease(set);
    }
}

// An eye and a billboard so far apart that eye - position overflows float
// leave the true techniques no direction to turn to: the draw is refused as
// billboardCorners refuses the billboard, naming the core's reason, and
// draws nothing, alone or last behind two billboards beside the eye. The
// other techniques never take the offset and draw it; an offset within the
// range, from an eye and a billboard beyond the set's quick bound, is
// drawn.
TEST_F(GlTest, AnEyeOffsetPastTheFloatRangeIsRefusedAsTheCoreRefusesIt) {
    for (const EyeOffsetLayout& layout : eyeOffsetLayouts) {
        BillboardView view;
        const Float3 e = layout.eye;
        ASSERT_EQ(billboardLookAt(e, {e.x, e.y, e.z - 1}, {0, 1, 0}, &view), BillboardOk);
        const Float3 position = layout.position;
        // The billboard alone, and last of three with two 10 and 20 units
        // in front of the eye.
        const Float3 three[3] = {{e.x, e.y, e.z - 10}, {e.x, e.y, e.z - 20}, position};
        for (int variant = 0; variant < 3; ++variant) {
            const bool companions = variant == 2;
            const int n = companions ? 3 : 1;
            BillboardGpuSet* set = nullptr;
            ASSERT_EQ(billboardGpuSetCreate(n, companions ? three : &position, nullptr, nullptr, 6,
                                            6, &set),
                      BillboardOk);
            BillboardOptions options = billboardDefaultOptions();
            options.sizeInPixels = variant == 1;
            const char* names[3] = {", world units", ", pixels", ", last of three"};
            for (int t = 0; t < billboardTechniqueCount; ++t) {
                SCOPED_TRACE(std::string(layout.name) + names[variant] + ", technique " +
                             std::to_string(t));
                Float3 corners[4];
                refuseSomethingElse();
                const BillboardStatus core = billboardCorners(
                    view, static_cast<BillboardTechnique>(t), position, 6, 6, options, corners);
                const std::string reason = billboardLastRefusal();
                const bool turns = t == BillboardTrueSpherical || t == BillboardTrueCylindrical;
                EXPECT_EQ(core, turns && layout.overflows ? BillboardBadInput : BillboardOk)
                    << "the fixture is not what the core says";
                refuseSomethingElse();
                BillboardStatus status;
                const GLuint drawn = billboardsDrawn(set, view, identity, t, options, &status);
                EXPECT_EQ(status, core);
                EXPECT_EQ(drawn, core == BillboardOk ? static_cast<GLuint>(n) : 0u);
                if (core != BillboardOk) {
                    EXPECT_EQ(reason, "eye minus position overflows float");
                    EXPECT_EQ(billboardLastRefusal(), reason);
                }
            }
            billboardGpuSetRelease(set);
        }
    }
}

// One billboard parked at the float range's edge, grown, turned, brought
// back and left out of the live count, drawn after each step in three ways.
// The verdict of every draw is written down here, and must be the core's
// for the live billboards and the CPU set's fill of the same ones; an
// accepted draw's corners must be the core's. The set's quick bound is
// lowered to the live billboards by a draw, and raised again when the
// count grows.
TEST_F(GlTest, TheFloatRangeRefusalFollowsTheLiveBillboardsAsTheCpuSetsDoes) {
    const float edge = 3.3e38f, huge = 4e37f, quarter = -1.57079633f;
    const Float3 home = {0, 3, -6};
    std::vector<Float3> positions = {{1, 0, -4}, {-2, 1, -8}, home};
    std::vector<float> sizes = {2, 3, 1, 2, 2, 3};
    std::vector<float> rotations = {0.3f, 0, 0};
    int count = 3;
    BillboardGpuSetDescription d = {};
    d.billboards.count = count;
    d.billboards.positions = positions.data();
    d.billboards.sizes = sizes.data();
    d.billboards.rotations = rotations.data();
    d.captureCorners = 1;
    BillboardGpuSet* set = nullptr;
    ASSERT_EQ(billboardGpuSetCreateFrom(d, &set), BillboardOk);
    BillboardSet* cpu = nullptr;
    ASSERT_EQ(
        billboardSetCreate(count, positions.data(), sizes.data(), rotations.data(), 0, 0, &cpu),
        BillboardOk);
    // Ways to draw: the fixed technique in world units from the bottom
    // pivot; the true cylindrical one in pixels from the centre; the screen
    // spherical one in world units from the bottom, each billboard turned by
    // its rotation.
    struct Way {
        BillboardTechnique technique;
        int sizeInPixels;
        float pivotV;
        bool turns;
    };
    const Way ways[] = {{BillboardFixed, 0, 0.0f, false},
                        {BillboardTrueCylindrical, 1, 0.5f, false},
                        {BillboardScreenSpherical, 0, 0.0f, true}};
    const BillboardStatus ok = BillboardOk, bad = BillboardBadInput;
    struct Step {
        const char* what;
        Float3 position; // of billboard 2
        float width, height, rotation;
        int count;
        BillboardStatus verdicts[3]; // per way
    };
    const Step steps[] = {
        {"as made", home, 2, 3, 0, 3, {ok, ok, ok}},
        {"parked at the edge", {edge, 3, -6}, 2, 3, 0, 3, {ok, ok, ok}},
        // Across: past the range in world units; in pixels, at depth 11,
        // well inside it.
        {"parked and grown", {edge, 3, -6}, huge, huge, 0, 3, {bad, ok, bad}},
        {"parked and tall", {edge, 3, -6}, 1, huge, 0, 3, {ok, ok, ok}},
        // A quarter turn clockwise lays the height along +x, in the turning
        // way only; anticlockwise, along -x, it would stay in the range.
        {"parked, tall and turned", {edge, 3, -6}, 1, huge, quarter, 3, {ok, ok, bad}},
        {"back home", home, 2, 3, 0, 3, {ok, ok, ok}},
        {"parked and grown again", {edge, 3, -6}, huge, huge, 0, 3, {bad, ok, bad}},
        {"left out of the count", {edge, 3, -6}, huge, huge, 0, 2, {ok, ok, ok}},
        {"live again", {edge, 3, -6}, huge, huge, 0, 3, {bad, ok, bad}},
    };
    const BillboardView view = frontView();
    const int cornerOfVertex[6] = {0, 1, 2, 2, 3, 0};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // Only what changed is uploaded: a count that grows alone must
        // bring back the parked billboard's reach by itself.
        if (std::memcmp(&positions[2], &step.position, sizeof(Float3)) != 0) {
            positions[2] = step.position;
            ASSERT_EQ(billboardGpuSetUpdatePositions(set, 2, 1, &positions[2]), BillboardOk);
            ASSERT_EQ(billboardSetUpdatePositions(cpu, 2, 1, &positions[2]), BillboardOk);
        }
        if (sizes[4] != step.width || sizes[5] != step.height) {
            sizes[4] = step.width;
            sizes[5] = step.height;
            ASSERT_EQ(billboardGpuSetUpdateSizes(set, 2, 1, &sizes[4]), BillboardOk);
            ASSERT_EQ(billboardSetUpdateSizes(cpu, 2, 1, &sizes[4]), BillboardOk);
        }
        if (rotations[2] != step.rotation) {
            rotations[2] = step.rotation;
            ASSERT_EQ(billboardGpuSetUpdateRotations(set, 2, 1, &rotations[2]), BillboardOk);
            ASSERT_EQ(billboardSetUpdateRotations(cpu, 2, 1, &rotations[2]), BillboardOk);
        }
        count = step.count;
        ASSERT_EQ(billboardGpuSetChangeCount(set, count), BillboardOk);
        ASSERT_EQ(billboardSetChangeCount(cpu, count), BillboardOk);
        for (int w = 0; w < 3; ++w) {
            const Way& way = ways[w];
            SCOPED_TRACE(w);
            BillboardOptions options = billboardDefaultOptions();
            options.sizeInPixels = way.sizeInPixels;
            options.fieldOfViewY = 45;
            options.viewportHeight = testWindowHeight;
            options.pivotV = way.pivotV;
            // The core's corners of every live billboard, and its verdict.
            std::vector<Float3> want;
            BillboardStatus core = BillboardOk;
            for (int i = 0; i < count; ++i) {
                BillboardOptions own = options;
                own.rotation = way.turns ? rotations[i] : 0.0f;
                Float3 corners[4];
                if (billboardCorners(view, way.technique, positions[i], sizes[2 * i],
                                     sizes[2 * i + 1], own, corners) != BillboardOk) {
                    core = BillboardBadInput;
                }
                want.insert(want.end(), corners, corners + 4);
            }
            EXPECT_EQ(core, step.verdicts[w]) << "the fixture's verdict is not the core's";
            EXPECT_EQ(billboardSetFill(cpu, view, way.technique, options, BillboardUnsorted),
                      step.verdicts[w]);
            BillboardStatus status;
            const GLuint drawn =
                billboardsDrawn(set, view, identity, way.technique, options, &status);
            EXPECT_EQ(status, step.verdicts[w]);
            EXPECT_EQ(drawn, status == BillboardOk ? static_cast<GLuint>(count) : 0u);
            if (status != BillboardOk) {
                continue;
            }
            const std::vector<Float3> captured = captureCorners(set, view, way.technique, options);
            ASSERT_EQ(captured.size(), 6u * count);
            for (size_t v = 0; v < captured.size(); ++v) {
                const Float3& c = want[4 * (v / 6) + cornerOfVertex[v % 6]];
                const Float3& got = captured[v];
                for (const auto& pair : {std::make_pair(got.x, c.x), std::make_pair(got.y, c.y),
                                         std::make_pair(got.z, c.z)}) {
                    EXPECT_NEAR(pair.first, pair.second, 1e-4f + 1e-6f * std::fabs(pair.second))
                        << "vertex " << v;
                }
            }
        }
        // The quick bound covers the live billboards, and once none is near
        // the edge, the draws have brought it down to them.
        float coordinate = 0, side = 0;
        for (int i = 0; i < count; ++i) {
            for (float c : {positions[i].x, positions[i].y, positions[i].z}) {
                coordinate = std::max(coordinate, std::fabs(c));
            }
            side = std::max({side, sizes[2 * i], sizes[2 * i + 1]});
        }
        EXPECT_GE(set->largestCoordinate, coordinate);
        EXPECT_GE(set->largestSide, side);
        if (coordinate < 100 && side < 100) {
            EXPECT_EQ(set->largestCoordinate, coordinate);
            EXPECT_EQ(set->largestSide, side);
        }
    }
    billboardSetRelease(cpu);
    billboardGpuSetRelease(set);
}

// The largest capacity the header accepts needs buffers of 8 to 40 GiB,
// which this GL does not give (llvmpipe gives none of 4 GiB or more): out of
// memory, told before anything is written, with the GL's own error left
// for the caller; one billboard more is refused before GL is asked.
TEST_F(GlTest, ACapacityTheGlCannotHoldIsOutOfMemory) {
    struct Row {
        const char* what;
        int capacity;
        GLenum error;
    };
    const Row rows[] = {
        {"the largest capacity", INT_MAX / 6, GL_OUT_OF_MEMORY},
        {"one more", INT_MAX / 6 + 1, GL_NO_ERROR},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        BillboardGpuSetDescription d = {};
        d.billboards.capacity = row.capacity;
        d.billboards.keep = BillboardKeepSizes | BillboardKeepRotations | BillboardKeepColours |
                            BillboardKeepFrames | BillboardKeepFlips;
        BillboardGpuSet* set = nullptr;
        EXPECT_EQ(billboardGpuSetCreateFrom(d, &set), BillboardOutOfMemory);
        EXPECT_EQ(set, nullptr);
        EXPECT_EQ(glGetError(), row.error);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
}

TEST_F(GlTest, CreateAndUpdateRefuseBadInputAndKeepTheSet) {
    const Float3 good[] = {{1, 0, -4}, {-2, 1, -8}, {0, 3, -6}};
    const Float3 nanPosition[] = {{1, 0, -4}, {notANumber, 1, -8}, {0, 3, -6}};
    const float negativeSize[] = {1, 1, 2, -1, 3, 3};
    const float infiniteSize[] = {1, 1, 2, infinity, 3, 3};
    const float nanRotation[] = {0, 0, notANumber};
    struct Row {
        const char* what;
        int count;
        const Float3* positions;
        const float* sizes;
        const float* rotations;
        float width, height;
    };
    const Row rows[] = {
        {"negative count", -1, good, nullptr, nullptr, 1, 1},
        {"no positions", 3, nullptr, nullptr, nullptr, 1, 1},
        {"NaN position", 3, nanPosition, nullptr, nullptr, 1, 1},
        {"negative size", 3, good, negativeSize, nullptr, 1, 1},
        {"infinite size", 3, good, infiniteSize, nullptr, 1, 1},
        {"NaN rotation", 3, good, nullptr, nanRotation, 1, 1},
        {"negative width", 3, good, nullptr, nullptr, -1, 1},
        {"infinite height", 3, good, nullptr, nullptr, 1, infinity},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Not null beforehand, to see the call clear it.
        BillboardGpuSet placeholder;
        BillboardGpuSet* set = &placeholder;
        EXPECT_EQ(billboardGpuSetCreate(row.count, row.positions, row.sizes, row.rotations,
                                        row.width, row.height, &set),
                  BillboardBadInput);
        EXPECT_EQ(set, nullptr);
    }
    EXPECT_EQ(billboardGpuSetCreate(3, good, nullptr, nullptr, 1, 1, nullptr), BillboardBadInput);
    // Too many for an int of indices: refused before a position is read.
    BillboardGpuSet* huge = nullptr;
    EXPECT_EQ(billboardGpuSetCreate(0x7fffffff / 6 + 1, good, nullptr, nullptr, 1, 1, &huge),
              BillboardOutOfMemory);
    EXPECT_EQ(huge, nullptr);

    BillboardGpuSetDescription d = {};
    d.billboards.count = 3;
    d.billboards.positions = good;
    d.billboards.width = 2;
    d.billboards.height = 3;
    d.captureCorners = 1;
    BillboardGpuSet* set = nullptr;
    ASSERT_EQ(billboardGpuSetCreateFrom(d, &set), BillboardOk);
    const BillboardView view = frontView();
    const BillboardOptions options = billboardDefaultOptions();
    const std::vector<Float3> before = captureCorners(set, view, BillboardFixed, options);
    ASSERT_EQ(before.size(), 18u);
    // Each update of the table is refused and changes nothing.
    const float sizes[] = {1, 1, 2, 2, 3, 3};
    const float rotations[] = {0, 1, 2};
    const unsigned char colours[] = {1, 2, 3, 4};
    const float frames[] = {0, 0, 1, 1};
    const int frameIndex = 0;
    const unsigned char flip = BillboardFlipHorizontal;
    struct Update {
        const char* what;
        BillboardStatus status;
    };
    const Update updates[] = {
        {"first -1", billboardGpuSetUpdatePositions(set, -1, 1, good)},
        {"count -1", billboardGpuSetUpdateSizes(set, 0, -1, sizes)},
        {"past the end", billboardGpuSetUpdateRotations(set, 2, 2, rotations)},
        {"first past the end", billboardGpuSetUpdatePositions(set, 4, 0, good)},
        {"no positions", billboardGpuSetUpdatePositions(set, 0, 1, nullptr)},
        {"no sizes", billboardGpuSetUpdateSizes(set, 0, 1, nullptr)},
        {"NaN position", billboardGpuSetUpdatePositions(set, 0, 3, nanPosition)},
        {"negative size", billboardGpuSetUpdateSizes(set, 0, 3, negativeSize)},
        {"infinite size", billboardGpuSetUpdateSizes(set, 0, 3, infiniteSize)},
        {"NaN rotation", billboardGpuSetUpdateRotations(set, 0, 3, nanRotation)},
        {"colours not kept", billboardGpuSetUpdateColours(set, 0, 1, colours)},
        {"frames not kept", billboardGpuSetUpdateFrames(set, 0, 1, frames)},
        {"frame indices not kept", billboardGpuSetUpdateFrameIndices(set, 0, 1, &frameIndex)},
        {"flips not kept", billboardGpuSetUpdateFlips(set, 0, 1, &flip)},
        {"a grid without frames", billboardGpuSetChangeFrameGrid(set, 2, 2)},
        {"count past the capacity", billboardGpuSetChangeCount(set, 4)},
        {"negative count", billboardGpuSetChangeCount(set, -1)},
        {"no set", billboardGpuSetUpdatePositions(nullptr, 0, 1, good)},
    };
    for (const Update& u : updates) {
        EXPECT_EQ(u.status, BillboardBadInput) << u.what;
    }
    const std::vector<Float3> after = captureCorners(set, view, BillboardFixed, options);
    ASSERT_EQ(after.size(), before.size());
    for (size_t v = 0; v < before.size(); ++v) {
        EXPECT_EQ(after[v].x, before[v].x) << "vertex " << v;
        EXPECT_EQ(after[v].y, before[v].y) << "vertex " << v;
        EXPECT_EQ(after[v].z, before[v].z) << "vertex " << v;
    }
    // An empty range at the end is no change, and fine.
    EXPECT_EQ(billboardGpuSetUpdatePositions(set, 3, 0, nullptr), BillboardOk);
    billboardGpuSetRelease(set);
}

// Every description both sets refuse (tests/billboard_internal) is refused
// with its reason, and leaves out null, with its corners captured or not;
// so are two more spoilt ways of this test's own. The sound description the
// rows spoil is made, and with frame indices on a grid keeps frames.
TEST_F(GlTest, DescriptionsAreRefusedAsBothSetsRefuseThem) {
    static const float nanFrame[] = {0, 0, 1, 1, 0, notANumber, 1, 1};
    std::vector<DescriptionRefusal> rows(std::begin(descriptionRefusals),
                                         std::end(descriptionRefusals));
    rows.push_back(
        {"capacity is below count", [](BillboardSetDescription& d) { d.capacity = -2; }});
    rows.push_back({"a frame coordinate is not finite",
                    [](BillboardSetDescription& d) { d.frames = nanFrame; }});
    for (int capture = 0; capture < 2; ++capture) {
        BillboardGpuSetDescription sound = {};
        sound.billboards = soundTestDescription();
        sound.captureCorners = capture;
        BillboardGpuSet* set = nullptr;
        ASSERT_EQ(billboardGpuSetCreateFrom(sound, &set), BillboardOk);
        billboardGpuSetRelease(set);
        for (const DescriptionRefusal& row : rows) {
            SCOPED_TRACE(std::string(row.reason) + (capture ? ", captured" : ""));
            BillboardGpuSetDescription d = sound;
            row.spoil(d.billboards);
            refuseSomethingElse();
            int notASet = 0;
            set = reinterpret_cast<BillboardGpuSet*>(&notASet);
            EXPECT_EQ(billboardGpuSetCreateFrom(d, &set), BillboardBadInput);
            EXPECT_EQ(set, nullptr);
            EXPECT_STREQ(billboardLastRefusal(), row.reason);
        }
    }
    static const int twoIndices[] = {0, 3};
    BillboardGpuSetDescription d = {};
    d.billboards = soundTestDescription();
    d.billboards.frameIndices = twoIndices;
    d.billboards.frameColumns = d.billboards.frameRows = 2;
    BillboardGpuSet* set = nullptr;
    ASSERT_EQ(billboardGpuSetCreateFrom(d, &set), BillboardOk);
    EXPECT_EQ(set->keep & BillboardKeepFrames, BillboardKeepFrames);
    billboardGpuSetRelease(set);
}

TEST_F(GlTest, TheLiveCountDecidesWhatIsDrawnAndNewEntriesWaitAtTheOrigin) {
    const Float3 positions[] = {{1, 0, -4}, {-2, 1, -8}};
    BillboardGpuSetDescription d = {};
    d.billboards.capacity = 4;
    d.billboards.count = 2;
    d.billboards.positions = positions;
    d.billboards.width = 2;
    d.billboards.height = 3;
    d.captureCorners = 1;
    BillboardGpuSet* set = nullptr;
    ASSERT_EQ(billboardGpuSetCreateFrom(d, &set), BillboardOk);
    const BillboardView view = frontView();
    const BillboardOptions options = billboardDefaultOptions();
    EXPECT_EQ(captureCorners(set, view, BillboardTrueCylindrical, options).size(), 12u);
    ASSERT_EQ(billboardGpuSetChangeCount(set, 4), BillboardOk);
    const std::vector<Float3> all = captureCorners(set, view, BillboardTrueCylindrical, options);
    ASSERT_EQ(all.size(), 24u);
    // Billboards 2 and 3 were never written: at the origin, width 2, height 3.
    Float3 corners[4];
    ASSERT_EQ(billboardCorners(view, BillboardTrueCylindrical, {0, 0, 0}, 2, 3, options, corners),
              BillboardOk);
    const int cornerOfVertex[6] = {0, 1, 2, 2, 3, 0};
    for (int v = 12; v < 24; ++v) {
        const Float3& want = corners[cornerOfVertex[v % 6]];
        EXPECT_NEAR(all[v].x, want.x, 1e-5f) << "vertex " << v;
        EXPECT_NEAR(all[v].y, want.y, 1e-5f) << "vertex " << v;
        EXPECT_NEAR(all[v].z, want.z, 1e-5f) << "vertex " << v;
    }
    ASSERT_EQ(billboardGpuSetChangeCount(set, 1), BillboardOk);
    EXPECT_EQ(captureCorners(set, view, BillboardTrueCylindrical, options).size(), 6u);
    billboardGpuSetRelease(set);
}

TEST_F(GlTest, AnEmptySetDrawsNothing) {
    BillboardGpuSet* set = nullptr;
    ASSERT_EQ(billboardGpuSetCreate(0, nullptr, nullptr, nullptr, 1, 1, &set), BillboardOk);
    BillboardStatus status;
    EXPECT_EQ(billboardsDrawn(set, frontView(), identity, BillboardTrueSpherical,
                              billboardDefaultOptions(), &status),
              0u);
    EXPECT_EQ(status, BillboardOk);
    billboardGpuSetRelease(set);
    billboardGpuSetRelease(nullptr);
}

// ---- Reasons ---------------------------------------------------------------

// Two billboards, for the rows below.
static const Float3 twoPositions[] = {{1, 0, -4}, {-2, 1, -8}};

// Every refusal names its reason: one row per reason, each a call refused
// for that reason alone and the exact text it must name.
TEST_F(GlTest, EveryRefusalNamesItsReason) {
    const float sizes[2] = {1, 1};
    const float rotation = 0;
    const unsigned char colour[4] = {1, 2, 3, 4};
    const unsigned char flip = 0;
    float nanProjection[16];
    std::copy(identity, identity + 16, nanProjection);
    nanProjection[5] = notANumber;
    // A set that keeps every attribute on a 2 x 2 grid, and one that keeps none.
    BillboardGpuSetDescription fine = {};
    fine.billboards.count = 2;
    fine.billboards.positions = twoPositions;
    fine.billboards.width = fine.billboards.height = 1;
    BillboardGpuSet* bare = nullptr;
    ASSERT_EQ(billboardGpuSetCreateFrom(fine, &bare), BillboardOk);
    BillboardGpuSetDescription all = fine;
    all.billboards.keep = BillboardKeepSizes | BillboardKeepRotations | BillboardKeepColours |
                          BillboardKeepFrames | BillboardKeepFlips;
    all.billboards.frameColumns = all.billboards.frameRows = 2;
    BillboardGpuSet* kept = nullptr;
    ASSERT_EQ(billboardGpuSetCreateFrom(all, &kept), BillboardOk);
    // Frames but no grid: frame indices are refused whatever their count,
    // as the CPU set refuses them.
    BillboardGpuSetDescription framesOnly = fine;
    framesOnly.billboards.keep = BillboardKeepFrames;
    BillboardGpuSet* gridless = nullptr;
    ASSERT_EQ(billboardGpuSetCreateFrom(framesOnly, &gridless), BillboardOk);
    // Corners past the float range; an eye whose offset from a billboard
    // does not fit a float, looking at it along -z.
    const Float3 far = {3e38f, 0, -10};
    BillboardGpuSet* huge = nullptr;
    BillboardGpuSet* distant = nullptr;
    ASSERT_EQ(billboardGpuSetCreate(1, &far, nullptr, nullptr, 1e38f, 1, &huge), BillboardOk);
    ASSERT_EQ(billboardGpuSetCreate(1, &far, nullptr, nullptr, 6, 6, &distant), BillboardOk);
    const BillboardView view = frontView();
    BillboardView farView;
    ASSERT_EQ(billboardLookAt({-3e38f, 0, 0}, {-3e38f, 0, -1}, {0, 1, 0}, &farView), BillboardOk);
    const BillboardOptions options = billboardDefaultOptions();
    // Pivot -1: the right edge two widths to the right of the position.
    BillboardOptions pivotFar = options;
    pivotFar.pivotU = -1;
    const BillboardGpuLook look = billboardGpuDefaultLook();
    struct Row {
        const char* reason;
        std::function<BillboardStatus()> call;
    };
    const std::string unknownTechnique =
        "technique is not one of 0 to " + std::to_string(billboardTechniqueCount - 1);
    const Row rows[] = {
        {"out is null", [&] { return billboardGpuSetCreateFrom(fine, nullptr); }},
        {"set is null",
         [&] { return billboardGpuSetUpdatePositions(nullptr, 0, 1, twoPositions); }},
        {"first or count is negative",
         [&] { return billboardGpuSetUpdatePositions(kept, 0, -1, twoPositions); }},
        {"first + count is beyond the capacity",
         [&] { return billboardGpuSetUpdatePositions(kept, 3, 0, twoPositions); }},
        {"array is null with count above 0",
         [&] { return billboardGpuSetUpdatePositions(kept, 0, 1, nullptr); }},
        {"set keeps no sizes", [&] { return billboardGpuSetUpdateSizes(bare, 0, 1, sizes); }},
        {"set keeps no rotations",
         [&] { return billboardGpuSetUpdateRotations(bare, 0, 1, &rotation); }},
        {"set keeps no colours", [&] { return billboardGpuSetUpdateColours(bare, 0, 1, colour); }},
        {"set keeps no frames", [&] { return billboardGpuSetChangeFrameGrid(bare, 2, 2); }},
        {"frame indices without a frame grid",
         [&] { return billboardGpuSetUpdateFrameIndices(gridless, 0, 0, nullptr); }},
        {"set keeps no flips", [&] { return billboardGpuSetUpdateFlips(bare, 0, 1, &flip); }},
        {"count is outside 0 to capacity", [&] { return billboardGpuSetChangeCount(kept, -1); }},
        {"projection is not finite",
         [&] { return billboardGpuSetChangeCulling(kept, nanProjection); }},
        {"projection is null",
         [&] { return billboardGpuSetDraw(kept, view, nullptr, BillboardFixed, options, look); }},
        {"sort order is not one of 0 to 2",
         [&] {
             return billboardGpuSetDrawSorted(kept, view, identity, BillboardFixed, options, look,
                                              static_cast<BillboardSortOrder>(-1));
         }},
        // The core's reason, for a technique it does not know.
        {unknownTechnique.c_str(),
         [&] {
             return billboardGpuSetDraw(kept, view, identity, static_cast<BillboardTechnique>(-1),
                                        options, look);
         }},
        {"corners would not be finite",
         [&] { return billboardGpuSetDraw(huge, view, identity, BillboardFixed, pivotFar, look); }},
        {"eye minus position overflows float",
         [&] {
             return billboardGpuSetDraw(distant, farView, identity, BillboardTrueSpherical, options,
                                        look);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        refuseSomethingElse();
        EXPECT_EQ(row.call(), BillboardBadInput);
        EXPECT_STREQ(billboardLastRefusal(), row.reason);
    }
    billboardGpuSetRelease(bare);
    billboardGpuSetRelease(kept);
    billboardGpuSetRelease(gridless);
    billboardGpuSetRelease(huge);
    billboardGpuSetRelease(distant);
}

// ---- Readers -----------------------------------------------------------------

// The readers against the description and the GL: the counts as made and
// as changed; the vertex array, from which a draw of the set's program by
// hand makes two triangles per live billboard; what each kind of draw
// handed the GPU; zeros for a null set.
TEST_F(GlTest, TheReadersGiveWhatTheSetHoldsAndWhatItsLastDrawHandedTheGpu) {
    BillboardGpuSet* set = nullptr;
    ASSERT_EQ(billboardGpuSetCreateFrom(threeInFront(5, 3), &set), BillboardOk);
    EXPECT_EQ(billboardGpuSetCount(set), 3);
    EXPECT_EQ(billboardGpuSetCapacity(set), 5);
    ASSERT_EQ(billboardGpuSetChangeCount(set, 4), BillboardOk);
    EXPECT_EQ(billboardGpuSetCount(set), 4);
    EXPECT_EQ(billboardGpuSetCapacity(set), 5);
    BillboardGpuSetStatistics s = billboardGpuSetStatistics(set);
    EXPECT_EQ(s.glQuads, 1); // a compatibility context, corners not captured
    EXPECT_EQ(s.culling, 0);
    EXPECT_EQ(s.cells, 0);
    EXPECT_EQ(s.drawnQuads, 0);
    EXPECT_EQ(s.drawnRanges, 0);
    EXPECT_EQ(s.sortedWrites, 0);

    const BillboardView view = frontView();
    const BillboardOptions options = billboardDefaultOptions();
    BillboardStatus status;
    EXPECT_EQ(billboardsDrawn(set, view, identity, BillboardFixed, options, &status), 4u);
    ASSERT_EQ(status, BillboardOk);
    s = billboardGpuSetStatistics(set);
    EXPECT_EQ(s.drawnQuads, 4);
    EXPECT_EQ(s.drawnRanges, 1);
    ASSERT_EQ(billboardGpuSetDrawSorted(set, view, identity, BillboardFixed, options,
                                        billboardGpuDefaultLook(), BillboardBackToFront),
              BillboardOk);
    s = billboardGpuSetStatistics(set);
    EXPECT_EQ(s.drawnQuads, 4);
    EXPECT_EQ(s.drawnRanges, 1);
    EXPECT_EQ(s.sortedWrites, 1);
    // A refused draw leaves the last one's figures.
    EXPECT_EQ(
        billboardGpuSetDraw(set, view, nullptr, BillboardFixed, options, billboardGpuDefaultLook()),
        BillboardBadInput);
    EXPECT_EQ(billboardGpuSetStatistics(set).drawnQuads, 4);

    const GLuint vertexArray = billboardGpuSetVertexArray(set);
    ASSERT_NE(vertexArray, 0u);
    EXPECT_EQ(glIsVertexArray(vertexArray), GL_TRUE);
    GLuint query = 0;
    glGenQueries(1, &query);
    glUseProgram(billboardGpuSetProgram(set, view, BillboardFixed, options));
    glBindVertexArray(vertexArray);
    glBeginQuery(GL_PRIMITIVES_GENERATED, query);
    glDrawElements(GL_TRIANGLES, 6 * billboardGpuSetCount(set), GL_UNSIGNED_INT, nullptr);
    glEndQuery(GL_PRIMITIVES_GENERATED);
    glBindVertexArray(0);
    glUseProgram(0);
    GLuint primitives = 0;
    glGetQueryObjectuiv(query, GL_QUERY_RESULT, &primitives);
    glDeleteQueries(1, &query);
    EXPECT_EQ(primitives, 8u);

    ASSERT_EQ(billboardGpuSetChangeCount(set, 0), BillboardOk);
    EXPECT_EQ(billboardsDrawn(set, view, identity, BillboardFixed, options, &status), 0u);
    EXPECT_EQ(status, BillboardOk);
    s = billboardGpuSetStatistics(set);
    EXPECT_EQ(s.drawnQuads, 0);
    EXPECT_EQ(s.drawnRanges, 0);
    billboardGpuSetRelease(set);

    EXPECT_EQ(billboardGpuSetCount(nullptr), 0);
    EXPECT_EQ(billboardGpuSetCapacity(nullptr), 0);
    EXPECT_EQ(billboardGpuSetVertexArray(nullptr), 0u);
    EXPECT_EQ(billboardGpuSetProgram(nullptr, view, BillboardFixed, options), 0u);
    s = billboardGpuSetStatistics(nullptr);
    EXPECT_EQ(s.glQuads + s.culling + s.cells + s.drawnQuads + s.drawnRanges, 0);
    EXPECT_EQ(s.sortedWrites, 0);
}

// ---- GL state ----------------------------------------------------------------

TEST_F(GlTest, CreateUpdateAndDrawPutTheBindingsBack) {
    const Float3 positions[] = {{1, 0, -4}, {-2, 1, -8}};
    BillboardGpuSet* other = nullptr;
    ASSERT_EQ(billboardGpuSetCreate(2, positions, nullptr, nullptr, 2, 3, &other), BillboardOk);
    GLuint vertexArray = 0, buffer = 0;
    glGenVertexArrays(1, &vertexArray);
    glGenBuffers(1, &buffer);
    // The caller's bindings: another program, vertex array and array buffer.
    const GLuint otherProgram = billboardGpuSetProgram(other, frontView(), BillboardScreenSpherical,
                                                       billboardDefaultOptions());
    ASSERT_NE(otherProgram, 0u);
    glUseProgram(otherProgram);
    glBindVertexArray(vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    auto expectBindings = [&](const char* after) {
        EXPECT_EQ(readInteger(GL_CURRENT_PROGRAM), static_cast<int>(otherProgram)) << after;
        EXPECT_EQ(readInteger(GL_VERTEX_ARRAY_BINDING), static_cast<int>(vertexArray)) << after;
        EXPECT_EQ(readInteger(GL_ARRAY_BUFFER_BINDING), static_cast<int>(buffer)) << after;
    };
    BillboardGpuSet* set = nullptr;
    ASSERT_EQ(billboardGpuSetCreate(2, positions, nullptr, nullptr, 2, 3, &set), BillboardOk);
    expectBindings("create");
    EXPECT_EQ(billboardGpuSetUpdatePositions(set, 1, 1, positions), BillboardOk);
    expectBindings("update");
    EXPECT_EQ(billboardGpuSetDraw(set, frontView(), identity, BillboardTrueCylindrical,
                                  billboardDefaultOptions(), billboardGpuDefaultLook()),
              BillboardOk);
    expectBindings("draw");
    glUseProgram(0);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDeleteBuffers(1, &buffer);
    glDeleteVertexArrays(1, &vertexArray);
    billboardGpuSetRelease(set);
    billboardGpuSetRelease(other);
}

TEST_F(GlTest, StatusNames) {
    EXPECT_STREQ(billboardGpuStatusName(BillboardGpuUnavailable), "no GL 3.3 shaders");
    EXPECT_STREQ(billboardGpuStatusName(BillboardOk), "ok");
    EXPECT_STREQ(billboardGpuStatusName(BillboardBadInput), "bad input");
    EXPECT_EQ(billboardGpuSupported(), 1); // llvmpipe's compatibility context is 4.5
}
