// The GPU set in the compatibility context the lab uses: the vertex shader's
// corners against billboardCorners for thousands of seeded random views,
// every degenerate view among them; bad input refused as the core refuses
// it; the bindings a call changes put back.
#include <epoxy/gl.h>

#include "billboard_gpu.h"
#include "corner_check.h"
#include "gl_test.h"

#include <cmath>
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

// Billboards the vertex stage made during one draw, from the primitives it
// counted (one quad or two triangles each); the draw's status.
static GLuint billboardsDrawn(BillboardGpuSet* set, const BillboardView& view,
                              const float* projection, int technique,
                              const BillboardOptions& options, BillboardStatus* status) {
    GLuint query = 0;
    glGenQueries(1, &query);
    glBeginQuery(GL_PRIMITIVES_GENERATED, query);
    *status = drawBillboardGpuSet(set, view, projection, static_cast<BillboardTechnique>(technique),
                                  options, defaultBillboardGpuLook());
    glEndQuery(GL_PRIMITIVES_GENERATED);
    GLuint primitives = 0;
    glGetQueryObjectuiv(query, GL_QUERY_RESULT, &primitives);
    glDeleteQueries(1, &query);
    return set != nullptr && set->quads ? primitives : primitives / 2;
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
    const Float3 positions[] = {{1, 0, -4}, {-2, 1, -8}, {0, 3, -6}};
    BillboardGpuSetDescription d = {};
    d.capacity = 3;
    d.count = 2;
    d.positions = positions;
    d.width = d.height = 1;
    BillboardGpuSet* plain = nullptr;
    BillboardGpuSet* capturing = nullptr;
    ASSERT_EQ(createBillboardGpuSetFrom(d, &plain), BillboardOk);
    d.captureCorners = 1;
    ASSERT_EQ(createBillboardGpuSetFrom(d, &capturing), BillboardOk);
    for (int t = 0; t < billboardTechniqueCount; ++t) {
        for (int pixels = 0; pixels < 2; ++pixels) {
            GLint outputs = -1;
            glGetProgramiv(plain->programs[pixels][t], GL_TRANSFORM_FEEDBACK_VARYINGS, &outputs);
            EXPECT_EQ(outputs, 0) << "technique " << t << ", pixels " << pixels;
            glGetProgramiv(capturing->programs[pixels][t], GL_TRANSFORM_FEEDBACK_VARYINGS,
                           &outputs);
            EXPECT_EQ(outputs, 1) << "technique " << t << ", pixels " << pixels;
        }
    }
    EXPECT_EQ(plain->quads, 1);
    EXPECT_EQ(capturing->quads, 0);
    for (BillboardGpuSet* set : {plain, capturing}) {
        BillboardStatus status;
        EXPECT_EQ(billboardsDrawn(set, frontView(), identity, BillboardFixed,
                                  defaultBillboardOptions(), &status),
                  2u)
            << "quads " << set->quads;
        EXPECT_EQ(status, BillboardOk);
    }
    releaseBillboardGpuSet(plain);
    releaseBillboardGpuSet(capturing);
}

// ---- Bad input -------------------------------------------------------------

TEST_F(GlTest, DrawRefusesWhatTheCoreRefusesAndDrawsNothing) {
    const Float3 positions[] = {{1, 0, -4}, {-2, 1, -8}};
    BillboardGpuSet* set = nullptr;
    ASSERT_EQ(createBillboardGpuSet(2, positions, nullptr, nullptr, 2, 3, &set), BillboardOk);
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
        BillboardOptions options = defaultBillboardOptions();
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
        billboardsDrawn(set, frontView(), badProjection, 0, defaultBillboardOptions(), &status),
        0u);
    EXPECT_EQ(status, BillboardBadInput);
    EXPECT_EQ(billboardsDrawn(set, frontView(), nullptr, 0, defaultBillboardOptions(), &status),
              0u);
    EXPECT_EQ(status, BillboardBadInput);
    EXPECT_EQ(drawBillboardGpuSet(nullptr, frontView(), identity, BillboardFixed,
                                  defaultBillboardOptions(), defaultBillboardGpuLook()),
              BillboardBadInput);
    releaseBillboardGpuSet(set);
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
        ASSERT_EQ(createBillboardGpuSet(1, &row.position, nullptr, nullptr, row.width, 1, &set),
                  BillboardOk);
        BillboardOptions options = defaultBillboardOptions();
        options.sizeInPixels = row.sizeInPixels;
        Float3 corners[4];
        const BillboardStatus core = billboardCorners(frontView(), BillboardFixed, row.position,
                                                      row.width, 1, options, corners);
        BillboardStatus status;
        const GLuint drawn =
            billboardsDrawn(set, frontView(), identity, BillboardFixed, options, &status);
        EXPECT_EQ(status, core);
        EXPECT_EQ(drawn, core == BillboardOk ? 1u : 0u);
        releaseBillboardGpuSet(set);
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
        EXPECT_EQ(createBillboardGpuSet(row.count, row.positions, row.sizes, row.rotations,
                                        row.width, row.height, &set),
                  BillboardBadInput);
        EXPECT_EQ(set, nullptr);
    }
    EXPECT_EQ(createBillboardGpuSet(3, good, nullptr, nullptr, 1, 1, nullptr), BillboardBadInput);
    // Too many for an int of indices: refused before a position is read.
    BillboardGpuSet* huge = nullptr;
    EXPECT_EQ(createBillboardGpuSet(0x7fffffff / 6 + 1, good, nullptr, nullptr, 1, 1, &huge),
              BillboardOutOfMemory);
    EXPECT_EQ(huge, nullptr);

    BillboardGpuSetDescription d = {};
    d.count = 3;
    d.positions = good;
    d.width = 2;
    d.height = 3;
    d.captureCorners = 1;
    BillboardGpuSet* set = nullptr;
    ASSERT_EQ(createBillboardGpuSetFrom(d, &set), BillboardOk);
    const BillboardView view = frontView();
    const BillboardOptions options = defaultBillboardOptions();
    const std::vector<Float3> before = captureCorners(set, view, BillboardFixed, options);
    ASSERT_EQ(before.size(), 18u);
    // Each update of the table is refused and changes nothing.
    const float sizes[] = {1, 1, 2, 2, 3, 3};
    const float rotations[] = {0, 1, 2};
    const unsigned char colours[] = {1, 2, 3, 4};
    const float frames[] = {0, 0, 1, 1};
    const int frameIndex = 0;
    const unsigned char flip = BillboardGpuFlipHorizontal;
    struct Update {
        const char* what;
        BillboardStatus status;
    };
    const Update updates[] = {
        {"first -1", updateBillboardGpuSetPositions(set, -1, 1, good)},
        {"count -1", updateBillboardGpuSetSizes(set, 0, -1, sizes)},
        {"past the end", updateBillboardGpuSetRotations(set, 2, 2, rotations)},
        {"first past the end", updateBillboardGpuSetPositions(set, 4, 0, good)},
        {"no positions", updateBillboardGpuSetPositions(set, 0, 1, nullptr)},
        {"no sizes", updateBillboardGpuSetSizes(set, 0, 1, nullptr)},
        {"NaN position", updateBillboardGpuSetPositions(set, 0, 3, nanPosition)},
        {"negative size", updateBillboardGpuSetSizes(set, 0, 3, negativeSize)},
        {"infinite size", updateBillboardGpuSetSizes(set, 0, 3, infiniteSize)},
        {"NaN rotation", updateBillboardGpuSetRotations(set, 0, 3, nanRotation)},
        {"colours not kept", updateBillboardGpuSetColours(set, 0, 1, colours)},
        {"frames not kept", updateBillboardGpuSetFrames(set, 0, 1, frames)},
        {"frame indices not kept", updateBillboardGpuSetFrameIndices(set, 0, 1, &frameIndex)},
        {"flips not kept", updateBillboardGpuSetFlips(set, 0, 1, &flip)},
        {"a grid without frames", setBillboardGpuSetFrameGrid(set, 2, 2)},
        {"count past the capacity", setBillboardGpuSetCount(set, 4)},
        {"negative count", setBillboardGpuSetCount(set, -1)},
        {"no set", updateBillboardGpuSetPositions(nullptr, 0, 1, good)},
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
    EXPECT_EQ(updateBillboardGpuSetPositions(set, 3, 0, nullptr), BillboardOk);
    releaseBillboardGpuSet(set);
}

// Arrays for two billboards, for the description rows below.
static const float nanFrame[] = {0, 0, 1, 1, 0, notANumber, 1, 1};
static const float twoFrames[] = {0, 0, 1, 1, 0, 0, 0.5f, 0.5f};
static const int twoIndices[] = {0, 3};
static const int indexPastTheGrid[] = {0, 4};
static const unsigned char badFlip[] = {0, 4};

TEST_F(GlTest, DescriptionsAreRefusedAsTheCpuSetRefusesThem) {
    const Float3 positions[] = {{1, 0, -4}, {-2, 1, -8}};
    struct Row {
        const char* what;
        void (*change)(BillboardGpuSetDescription*);
    };
    // Each row spoils a description that is fine as it stands.
    const Row rows[] = {
        {"capacity below count", [](BillboardGpuSetDescription* d) { d->capacity = 1; }},
        {"negative capacity", [](BillboardGpuSetDescription* d) { d->capacity = -2; }},
        {"unknown keep bit", [](BillboardGpuSetDescription* d) { d->keep = 32; }},
        {"NaN frame", [](BillboardGpuSetDescription* d) { d->frames = nanFrame; }},
        {"a flip bit of no flip", [](BillboardGpuSetDescription* d) { d->flips = badFlip; }},
        {"a grid 0 wide", [](BillboardGpuSetDescription* d) { d->frameRows = 2; }},
        {"a grid below 0",
         [](BillboardGpuSetDescription* d) {
             d->frameColumns = -1;
             d->frameRows = -1;
         }},
        {"frame indices without a grid",
         [](BillboardGpuSetDescription* d) { d->frameIndices = twoIndices; }},
        {"a frame index past the grid",
         [](BillboardGpuSetDescription* d) {
             d->frameIndices = indexPastTheGrid;
             d->frameColumns = d->frameRows = 2;
         }},
        {"frames and frame indices both",
         [](BillboardGpuSetDescription* d) {
             d->frames = twoFrames;
             d->frameIndices = twoIndices;
             d->frameColumns = d->frameRows = 2;
         }},
    };
    BillboardGpuSetDescription fine = {};
    fine.count = 2;
    fine.positions = positions;
    fine.width = fine.height = 1;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        BillboardGpuSetDescription d = fine;
        row.change(&d);
        BillboardGpuSet* set = nullptr;
        EXPECT_EQ(createBillboardGpuSetFrom(d, &set), BillboardBadInput);
        EXPECT_EQ(set, nullptr);
    }
    // The same description with frames, indices and a grid right is taken.
    BillboardGpuSetDescription d = fine;
    d.frameIndices = twoIndices;
    d.frameColumns = d.frameRows = 2;
    BillboardGpuSet* set = nullptr;
    ASSERT_EQ(createBillboardGpuSetFrom(d, &set), BillboardOk);
    EXPECT_EQ(set->keep & BillboardGpuKeepFrames, BillboardGpuKeepFrames);
    releaseBillboardGpuSet(set);
}

TEST_F(GlTest, TheLiveCountDecidesWhatIsDrawnAndNewEntriesWaitAtTheOrigin) {
    const Float3 positions[] = {{1, 0, -4}, {-2, 1, -8}};
    BillboardGpuSetDescription d = {};
    d.capacity = 4;
    d.count = 2;
    d.positions = positions;
    d.width = 2;
    d.height = 3;
    d.captureCorners = 1;
    BillboardGpuSet* set = nullptr;
    ASSERT_EQ(createBillboardGpuSetFrom(d, &set), BillboardOk);
    const BillboardView view = frontView();
    const BillboardOptions options = defaultBillboardOptions();
    EXPECT_EQ(captureCorners(set, view, BillboardTrueCylindrical, options).size(), 12u);
    ASSERT_EQ(setBillboardGpuSetCount(set, 4), BillboardOk);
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
    ASSERT_EQ(setBillboardGpuSetCount(set, 1), BillboardOk);
    EXPECT_EQ(captureCorners(set, view, BillboardTrueCylindrical, options).size(), 6u);
    releaseBillboardGpuSet(set);
}

TEST_F(GlTest, AnEmptySetDrawsNothing) {
    BillboardGpuSet* set = nullptr;
    ASSERT_EQ(createBillboardGpuSet(0, nullptr, nullptr, nullptr, 1, 1, &set), BillboardOk);
    BillboardStatus status;
    EXPECT_EQ(billboardsDrawn(set, frontView(), identity, BillboardTrueSpherical,
                              defaultBillboardOptions(), &status),
              0u);
    EXPECT_EQ(status, BillboardOk);
    releaseBillboardGpuSet(set);
    releaseBillboardGpuSet(nullptr);
}

// ---- GL state ----------------------------------------------------------------

TEST_F(GlTest, CreateUpdateAndDrawPutTheBindingsBack) {
    const Float3 positions[] = {{1, 0, -4}, {-2, 1, -8}};
    BillboardGpuSet* other = nullptr;
    ASSERT_EQ(createBillboardGpuSet(2, positions, nullptr, nullptr, 2, 3, &other), BillboardOk);
    GLuint vertexArray = 0, buffer = 0;
    glGenVertexArrays(1, &vertexArray);
    glGenBuffers(1, &buffer);
    // The caller's bindings: another program, vertex array and array buffer.
    glUseProgram(other->programs[0][0]);
    glBindVertexArray(vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    auto expectBindings = [&](const char* after) {
        EXPECT_EQ(readInteger(GL_CURRENT_PROGRAM), static_cast<int>(other->programs[0][0]))
            << after;
        EXPECT_EQ(readInteger(GL_VERTEX_ARRAY_BINDING), static_cast<int>(vertexArray)) << after;
        EXPECT_EQ(readInteger(GL_ARRAY_BUFFER_BINDING), static_cast<int>(buffer)) << after;
    };
    BillboardGpuSet* set = nullptr;
    ASSERT_EQ(createBillboardGpuSet(2, positions, nullptr, nullptr, 2, 3, &set), BillboardOk);
    expectBindings("create");
    EXPECT_EQ(updateBillboardGpuSetPositions(set, 1, 1, positions), BillboardOk);
    expectBindings("update");
    EXPECT_EQ(drawBillboardGpuSet(set, frontView(), identity, BillboardTrueCylindrical,
                                  defaultBillboardOptions(), defaultBillboardGpuLook()),
              BillboardOk);
    expectBindings("draw");
    glUseProgram(0);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDeleteBuffers(1, &buffer);
    glDeleteVertexArrays(1, &vertexArray);
    releaseBillboardGpuSet(set);
    releaseBillboardGpuSet(other);
}

TEST_F(GlTest, StatusNames) {
    EXPECT_STREQ(billboardGpuStatusName(BillboardGpuUnavailable), "no GL 3.3 shaders");
    EXPECT_STREQ(billboardGpuStatusName(BillboardOk), "ok");
    EXPECT_STREQ(billboardGpuStatusName(BillboardBadInput), "bad input");
    EXPECT_EQ(billboardGpuSupported(), 1); // llvmpipe's compatibility context is 4.5
}
