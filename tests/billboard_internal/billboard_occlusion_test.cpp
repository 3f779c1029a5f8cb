// What both billboard sets decide for occlusion culling, with no GL: the
// reach of a cell's quads axis by axis against the corners billboard_core
// makes, the near-plane test of a box against boxes placed about a known
// view volume, and the plan of a draw by each cell's state.
#include "billboard_occlusion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

// ---- Helpers ---------------------------------------------------------------

// gluPerspective for 90 degrees, an aspect of 2 and planes at 1 and 3,
// column-major: from the identity view, near is z = -1 and far z = -3.
static const float projection[16] = {0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, -2, -1, 0, 0, -3, 0};
static const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

static float uniform(std::mt19937& rng, float low, float high) {
    return std::uniform_real_distribution<float>(low, high)(rng);
}

// ---- The reach of a cell's quads ---------------------------------------------------

// Every corner billboard_core makes for quads of at most W x H lies within
// the reach, for every technique, pivots inside and outside the quad, with
// and without rotations and from eyes all about; and for the techniques
// whose axes stay put, with the pivot on the quad, the reach is reached: a
// corner of a W x H quad lies on the bound along every axis (a sphere's
// radius on every side would not).
TEST(BillboardOcclusion, TheReachHoldsEveryCornerAndIsTightWhereTheAxesStayPut) {
    struct Pivot {
        float u, v;
    };
    const Pivot pivots[] = {{0.5f, 0.0f}, {0.5f, 0.5f}, {-1.0f, 2.0f}};
    const float rotations[] = {0.0f, 0.7f};
    std::mt19937 rng(7);
    const float width = 3.0f, height = 5.0f;
    int tightChecked = 0;
    for (int t = 0; t < billboardTechniqueCount; ++t) {
        const BillboardTechnique technique = static_cast<BillboardTechnique>(t);
        const BillboardTechniqueTraits* traits = billboardTechniqueTraits(technique);
        for (const Pivot& pivot : pivots) {
            for (float rotation : rotations) {
                for (int turnsEach = 0; turnsEach < 2; ++turnsEach) {
                    for (int v = 0; v < 6; ++v) {
                        SCOPED_TRACE(::testing::Message()
                                     << "technique " << t << " pivot " << pivot.u << ", " << pivot.v
                                     << " rotation " << rotation << " own turns " << turnsEach
                                     << " view " << v);
                        const Float3 eye = {uniform(rng, -20, 20), uniform(rng, -5, 20),
                                            uniform(rng, -20, 20)};
                        BillboardView view;
                        ASSERT_EQ(billboardLookAt(eye, {0, 0, 0}, {0, 1, 0}, &view), BillboardOk);
                        BillboardOptions options = billboardDefaultOptions();
                        options.pivotU = pivot.u;
                        options.pivotV = pivot.v;
                        options.rotation = rotation;
                        BillboardFrame frame;
                        ASSERT_EQ(billboardPrepareFrame(view, technique, options, &frame),
                                  BillboardOk);
                        float low[3], high[3];
                        billboardQuadReach(frame, turnsEach != 0, width, height, low, high);
                        float reached[6] = {0, 0, 0, 0, 0, 0}; // farthest low, high seen
                        for (int b = 0; b < 200; ++b) {
                            const Float3 p = {uniform(rng, -8, 8), uniform(rng, -2, 2),
                                              uniform(rng, -8, 8)};
                            const bool whole = b % 4 == 0;
                            const float w = whole ? width : uniform(rng, 0, width);
                            const float h = whole ? height : uniform(rng, 0, height);
                            const float own = turnsEach ? uniform(rng, -3, 3) : 0.0f;
                            Float3 corners[4];
                            billboardFrameCorners(frame, p, w, h, own, corners);
                            for (const Float3& c : corners) {
                                const float offset[3] = {c.x - p.x, c.y - p.y, c.z - p.z};
                                for (int a = 0; a < 3; ++a) {
                                    EXPECT_GE(offset[a], -low[a]) << "axis " << a;
                                    EXPECT_LE(offset[a], high[a]) << "axis " << a;
                                    reached[a] = std::fmax(reached[a], -offset[a]);
                                    reached[3 + a] = std::fmax(reached[3 + a], offset[a]);
                                }
                            }
                        }
                        const bool turned = traits->rotates && (turnsEach || rotation != 0.0f);
                        // With the pivot outside the quad the bound also
                        // holds quads near size 0, which these need not be.
                        const bool inside =
                            pivot.u >= 0 && pivot.u <= 1 && pivot.v >= 0 && pivot.v <= 1;
                        if (!traits->axesVaryWithPosition && !turned && inside) {
                            ++tightChecked;
                            for (int a = 0; a < 3; ++a) {
                                EXPECT_NEAR(reached[a], low[a], 1e-3f) << "axis " << a;
                                EXPECT_NEAR(reached[3 + a], high[a], 1e-3f) << "axis " << a;
                            }
                        }
                    }
                }
            }
        }
    }
    EXPECT_GT(tightChecked, 0);
}

// ---- The near plane ------------------------------------------------------------------

// A box touches the near plane (z = -1 from the identity view) when it
// crosses it, lies behind it or holds the eye; not when it lies wholly
// beyond it, however close.
TEST(BillboardOcclusion, ABoxTouchesTheNearPlaneWhenItCrossesItOrHoldsTheEye) {
    const BillboardFloatPlanes volume =
        billboardFloatPlanesOf(billboardViewPlanesOf(projection, identity), 10.0f);
    const Float3 eye = {0, 0, 0};
    struct Case {
        const char* name;
        float box[6];
        Float3 eye;
        bool touches;
    };
    const Case cases[] = {
        {"wholly beyond", {-0.5f, -0.5f, -2.5f, 0.5f, 0.5f, -1.5f}, eye, false},
        {"just beyond", {-0.5f, -0.5f, -2.5f, 0.5f, 0.5f, -1.01f}, eye, false},
        {"across it", {-0.5f, -0.5f, -2.5f, 0.5f, 0.5f, -0.9f}, eye, true},
        {"on it", {-0.5f, -0.5f, -2.5f, 0.5f, 0.5f, -1.0f}, eye, true},
        {"between it and the eye", {-0.1f, -0.1f, -0.8f, 0.1f, 0.1f, -0.2f}, eye, true},
        {"holding the eye", {-4, -4, -2, 4, 4, 2}, eye, true},
        {"beyond, the eye beside it", {-0.5f, -0.5f, -2.5f, 0.5f, 0.5f, -1.5f}, {9, 9, 9}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(billboardBoxTouchesNear(volume, c.box, c.eye), c.touches);
    }
    // The eye test alone: an eye inside a box far from the near plane, as
    // a set's eye may stand apart from the view the planes came from.
    const float far[6] = {-0.5f, -0.5f, -2.5f, 0.5f, 0.5f, -1.5f};
    EXPECT_TRUE(billboardBoxTouchesNear(volume, far, {0, 0, -2}));
}

// ---- The plan of a draw -----------------------------------------------------------------

// Cells by state: hidden ones asked, in runs along x that stop at a row's
// end, at a gap and at the group's size, each run's box holding its
// cells'; shown ones checked at once when new, then on their staggered draw
// and not while a check waits; near ones shown, never checked, forgotten;
// asked ones moved to the shown; answers and changes as the header says.
TEST(BillboardOcclusion, ThePlanRoutesEachCellByItsState) {
    BillboardOcclusion o;
    ASSERT_TRUE(billboardAllocateOcclusion(&o, 64));
    const BillboardFloatPlanes volume =
        billboardFloatPlanesOf(billboardViewPlanesOf(projection, identity), 10.0f);
    const Float3 eye = {0, 0, 0};
    const float none[3] = {0, 0, 0};
    const float low[3] = {0.01f, 0.02f, 0.03f}, high[3] = {0.04f, 0.05f, 0.06f};
    // Cell c's pivots: a small box beyond the near plane, x by c.
    auto pivots = [](int c, float z) {
        std::vector<float> box = {0.1f * c, 0, z - 0.5f, 0.1f * c + 0.05f, 0.05f, z};
        return box;
    };
    // Hidden, in a grid of rows of 12: 1 .. 8 (a group holds 8) | 9 10 11
    // (the row ends) | 12 13 (a gap) | 15.
    std::vector<int> hidden;
    for (int c = 1; c <= 13; ++c) {
        hidden.push_back(c);
    }
    hidden.push_back(15);
    for (int c : hidden) {
        billboardOcclusionAnswer(&o, c, 0);
    }
    billboardOcclusionAnswer(&o, 20, 5); // shown and known
    billboardOcclusionAnswer(&o, 21, 5);
    o.pending[21] = 1;                   // its check still waits
    billboardOcclusionAnswer(&o, 30, 0); // hidden, but near
    billboardBeginOcclusionPlan(&o, 12);
    const unsigned draw = o.draws;
    // Cell 30 stands in the middle, where the view volume is narrow near
    // the eye.
    for (int c = 0; c < 32; ++c) {
        const std::vector<float> box = c == 30 ? pivots(0, -0.9f) : pivots(c, -2.0f);
        EXPECT_TRUE(billboardPlanOcclusionCell(&o, volume, c, box.data(), c == 1 ? low : none,
                                               c == 8 ? high : none, eye, nullptr))
            << c;
    }
    billboardEndOcclusionPlan(&o);
    const std::vector<int> expectedGroups = {1, 9, 12, 15}; // first cells
    ASSERT_EQ(o.groupCount, static_cast<int>(expectedGroups.size()));
    ASSERT_EQ(o.askedCount, static_cast<int>(hidden.size()));
    for (int g = 0; g < o.groupCount; ++g) {
        EXPECT_EQ(o.asked[o.groupFirst[g]], expectedGroups[g]) << "group " << g;
    }
    EXPECT_EQ(o.groupFirst[o.groupCount], o.askedCount);
    // The first group's box holds cells 1 .. 8 (1 widened below by low, 8
    // above by high) and no more.
    const float expectedBox[6] = {0.1f - 0.01f,  -0.02f,
                                  -2.5f - 0.03f, 0.1f * 8 + 0.05f + 0.04f,
                                  0.05f + 0.05f, -2.0f + 0.06f};
    for (int a = 0; a < 6; ++a) {
        EXPECT_NEAR(o.groupBoxes[a], expectedBox[a], 1e-6f) << a;
        EXPECT_NEAR(o.boxes[6 + a],
                    a < 3 ? expectedBox[a]
                          : (a == 3   ? 0.15f
                             : a == 4 ? 0.05f
                                      : -2.0f),
                    1e-6f)
            << a;
    }
    // Shown: every other cell; checked: the new ones, 20 on its staggered
    // draw only, never 21 (waiting) nor 30 (near, forgotten).
    EXPECT_EQ(o.shownCount, 32 - o.askedCount);
    EXPECT_EQ(o.nearCount, 1);
    EXPECT_EQ(o.hidden[30], 0);
    std::vector<int> checked(o.checks, o.checks + o.checkCount);
    const bool twentyDue = (draw + 20) % billboardOcclusionCheckEvery == 0;
    for (int c : {0, 14, 16, 17, 18, 19, 22, 31}) {
        EXPECT_NE(std::find(checked.begin(), checked.end(), c), checked.end()) << c;
    }
    for (int c : {21, 30}) {
        EXPECT_EQ(std::find(checked.begin(), checked.end(), c), checked.end()) << c;
    }
    EXPECT_EQ(std::find(checked.begin(), checked.end(), 20) != checked.end(), twentyDue);
    // Drawn at once instead: every cell shown, in ascending order, the asked
    // ones checked (21 still waits), none asked, still hidden.
    const int checksBefore = o.checkCount;
    billboardShowAskedCells(&o);
    EXPECT_EQ(o.shownCount, 32);
    for (int k = 0; k < 32; ++k) {
        EXPECT_EQ(o.shown[k], k);
    }
    EXPECT_EQ(o.checkCount, checksBefore + static_cast<int>(hidden.size()));
    EXPECT_EQ(o.askedCount + o.groupCount, 0);
    EXPECT_EQ(o.hidden[1], 1);
    // A change or a cell out of view forgets; forgetting clears every state.
    billboardOcclusionCellChanged(&o, 1);
    billboardOcclusionCellOutOfView(&o, 2);
    EXPECT_EQ(o.hidden[1] + o.hidden[2] + o.known[1] + o.known[2], 0);
    EXPECT_EQ(o.hidden[3], 1);
    billboardOcclusionAnswer(&o, 3, 2);
    EXPECT_EQ(o.hidden[3] + o.pending[3], 0);
    EXPECT_EQ(o.known[3], 1);
    billboardForgetOcclusion(&o);
    int states = 0;
    for (int c = 0; c < 64; ++c) {
        states += o.hidden[c] + o.pending[c] + o.known[c];
    }
    EXPECT_EQ(states, 0);
    billboardReleaseOcclusion(&o);
}

// A hidden cell wholly beside the view volume once its box is widened by its
// reach (a looser test of the caller may have kept it) is out of the plan:
// never asked, drawn or checked, and forgotten. A reach that crosses into the
// volume keeps it asked.
TEST(BillboardOcclusion, ACellBesideTheViewVolumeIsOutOfThePlan) {
    BillboardOcclusion o;
    ASSERT_TRUE(billboardAllocateOcclusion(&o, 4));
    const BillboardFloatPlanes volume =
        billboardFloatPlanesOf(billboardViewPlanesOf(projection, identity), 10.0f);
    const Float3 eye = {0, 0, 0};
    const float none[3] = {0, 0, 0};
    // At z = -2.5 the volume spans x -5 .. 5.
    const float beside[6] = {5.2f, 0, -2.5f, 5.3f, 0.05f, -2.0f};
    const float reachIn[3] = {0.5f, 0, 0};
    billboardOcclusionAnswer(&o, 0, 0);
    billboardOcclusionAnswer(&o, 1, 0);
    billboardBeginOcclusionPlan(&o, 4);
    EXPECT_FALSE(billboardPlanOcclusionCell(&o, volume, 0, beside, none, none, eye, nullptr));
    EXPECT_TRUE(billboardPlanOcclusionCell(&o, volume, 1, beside, reachIn, none, eye, nullptr));
    billboardEndOcclusionPlan(&o);
    EXPECT_EQ(o.hidden[0] + o.known[0], 0);
    EXPECT_EQ(o.shownCount + o.checkCount, 0);
    ASSERT_EQ(o.askedCount, 1);
    EXPECT_EQ(o.asked[0], 1);
    billboardReleaseOcclusion(&o);
}

// Beside the window or not, against outlines worked out by hand. Under a
// clip matrix that turns x and y by 45 degrees (w = 1), a square box of
// half side h about (3 / sqrt 2, 0) shows as a diamond about (1.5, 1.5)
// with its points h sqrt 2 from the centre: at 0.6 its near edge runs along
// x + y = 2.4, beyond the window's corner (1, 1), although it reaches below
// x = 1 and y = 1 (no plane of the view volume has all its corners
// outside); at 1.1 the edge x + y = 1.9 takes the corner in. A box across
// the eye's plane is never called beside.
TEST(BillboardOcclusion, ABoxBesideTheWindowsCornerIsFoundBesideIt) {
    const float c = 1.0f / std::sqrt(2.0f);
    const float turned[16] = {c, c, 0, 0, -c, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    auto square = [&](float h) {
        const float x = 3.0f * c;
        return std::vector<float>{x - h * c, -h * c, 0, x + h * c, h * c, 1};
    };
    struct Case {
        const float* clip;
        std::vector<float> box;
        bool beside;
    };
    const std::vector<Case> cases = {
        {turned, square(0.6f), true},
        {turned, square(1.1f), false},
        {identity, {-0.5f, -0.5f, 0, 0.5f, 0.5f, 1}, false}, // in the middle
        {identity, {1.2f, -3, 0, 1.5f, 3, 1}, true},         // beyond the right edge
        {identity, {0.99f, -3, 0, 1.5f, 3, 1}, false},       // over the right edge
        {identity, {-3, -1.6f, 0, 3, -1.2f, 1}, true},       // below the bottom
        // From the eye at the origin looking down -z: a box beside at
        // x = 10 .. 11 but reaching behind the eye.
        {projection, {10, -0.1f, -2, 11, 0.1f, 1}, false},
        {projection, {10, -0.1f, -2, 11, 0.1f, -1.5f}, true},
    };
    for (size_t k = 0; k < cases.size(); ++k) {
        EXPECT_EQ(billboardBoxBesideWindow(cases[k].clip, cases[k].box.data()), cases[k].beside)
            << "case " << k;
    }
}
