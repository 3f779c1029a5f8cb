// Billboard sets in a real GL context: creation and its bad input, the fill
// against billboardCorners quad for quad, the back-to-front order against a
// stable sort, no allocation per fill, and the demo's frame drawn with a set
// in place of the per-tree pass, pixel for pixel.
// The caller's client arrays of GL 1.4 to 2.0 and its buffer and vertex
// array objects are set up by the tests, through libGL's own entry points.
#define GL_GLEXT_PROTOTYPES
#include "billboard_set.h"
#include "billboard_set_record.h"
#include "scene_fixture.h"
#include "description_refusals.h"
#include "set_refusals.h"

#include <GL/glext.h>
#include <GL/glu.h>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

// ---- Helpers ---------------------------------------------------------------

static const float notANumber = std::numeric_limits<float>::quiet_NaN();
static const float infinity = std::numeric_limits<float>::infinity();

static float uniform(std::mt19937& rng, float low, float high) {
    return std::uniform_real_distribution<float>(low, high)(rng);
}

static std::vector<Float3> randomPositions(std::mt19937& rng, int count, float extent) {
    std::vector<Float3> positions(count);
    for (Float3& p : positions) {
        p = {uniform(rng, -extent, extent), uniform(rng, -extent / 4, extent / 4),
             uniform(rng, -extent, extent)};
    }
    return positions;
}

static BillboardView viewFrom(Float3 eye, Float3 centre) {
    BillboardView view;
    EXPECT_EQ(billboardLookAt(eye, centre, {0, 1, 0}, &view), BillboardOk);
    return view;
}

// The demo's 400 trees, in the order drawTrees draws them.
static std::vector<Float3> demoGrid() {
    std::vector<Float3> positions;
    for (int i = -10; i < 10; ++i) {
        for (int j = -10; j < 10; ++j) {
            positions.push_back({10.0f * i + 5, 0, 10.0f * j + 5});
        }
    }
    return positions;
}

struct SetOwner {
    BillboardSet* set = nullptr;
    ~SetOwner() {
        billboardSetRelease(set);
    }
};

// ---- Create and release ------------------------------------------------------------

TEST(BillboardSetCreate, BadInputGetsAStatusAndNoSet) {
    const Float3 good[2] = {{1, 2, 3}, {4, 5, 6}};
    const Float3 nanPosition[2] = {{1, 2, 3}, {4, notANumber, 6}};
    const Float3 infinitePosition[2] = {{infinity, 2, 3}, {4, 5, 6}};
    const float goodSizes[4] = {1, 2, 3, 4};
    const float negativeSize[4] = {1, 2, 3, -4};
    const float nanSize[4] = {notANumber, 2, 3, 4};
    const float nanRotation[2] = {0, notANumber};
    struct Case {
        const char* name;
        int count;
        const Float3* positions;
        const float* sizes;
        const float* rotations;
        float width, height;
        int status;
    };
    const Case cases[] = {
        {"negative count", -1, good, nullptr, nullptr, 1, 1, BillboardBadInput},
        {"null positions", 2, nullptr, nullptr, nullptr, 1, 1, BillboardBadInput},
        {"NaN position", 2, nanPosition, nullptr, nullptr, 1, 1, BillboardBadInput},
        {"infinite position", 2, infinitePosition, nullptr, nullptr, 1, 1, BillboardBadInput},
        {"negative size", 2, good, negativeSize, nullptr, 1, 1, BillboardBadInput},
        {"NaN size", 2, good, nanSize, nullptr, 1, 1, BillboardBadInput},
        {"NaN rotation", 2, good, nullptr, nanRotation, 1, 1, BillboardBadInput},
        {"infinite width", 2, good, nullptr, nullptr, infinity, 1, BillboardBadInput},
        {"negative height", 2, good, nullptr, nullptr, 1, -1, BillboardBadInput},
        {"too many to address", 400000000, good, nullptr, nullptr, 1, 1, BillboardOutOfMemory},
        {"empty, null positions", 0, nullptr, nullptr, nullptr, 1, 1, BillboardOk},
        {"two, sizes given", 2, good, goodSizes, nullptr, 1, 1, BillboardOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Overwritten either way. Only two positions are readable: a count
        // beyond them must fail before any position is read.
        static BillboardSet notASet;
        BillboardSet* set = &notASet;
        const int status =
            billboardSetCreate(c.count, c.positions, c.sizes, c.rotations, c.width, c.height, &set);
        EXPECT_EQ(status, c.status);
        if (c.status == BillboardOk) {
            ASSERT_NE(set, nullptr);
            EXPECT_EQ(set->count, c.count);
            EXPECT_EQ(set->filledQuads, 0);
            EXPECT_EQ(set->sizes != nullptr, c.sizes != nullptr);
        } else {
            EXPECT_EQ(set, nullptr);
        }
        billboardSetRelease(set);
    }
    EXPECT_EQ(billboardSetCreate(1, good, nullptr, nullptr, 1, 1, nullptr), BillboardBadInput);
    billboardSetRelease(nullptr);
}

TEST(BillboardSetCreate, CopiesItsInputAndWritesTheTextureCoordinates) {
    std::vector<Float3> positions = {{1, 2, 3}, {-4, 5, -6}, {7, 8, 9}};
    std::vector<float> sizes = {1, 2, 3, 4, 5, 6};
    std::vector<float> rotations = {0.1f, 0.2f, 0.3f};
    SetOwner owner;
    ASSERT_EQ(
        billboardSetCreate(3, positions.data(), sizes.data(), rotations.data(), 6, 6, &owner.set),
        BillboardOk);
    positions[1].x = 100;
    sizes[5] = 100;
    rotations[2] = 100;
    const BillboardSet* set = owner.set;
    EXPECT_EQ(set->positions[1].x, -4);
    EXPECT_EQ(set->sizes[5], 6);
    EXPECT_EQ(set->rotations[2], 0.3f);
    const float expected[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    for (int q = 0; q < 3; ++q) {
        for (int k = 0; k < 8; ++k) {
            EXPECT_EQ(set->texCoords[q * 8 + k], expected[k]) << "quad " << q << ", " << k;
        }
    }
}

// ---- Fill ----------------------------------------------------------------------------

static void clipOf(const float* projection, const float* view, const Float3& p, double out[4]);

// The distance of p in front of the eye, in double, from the eye and the
// direction it looks in (minus the view's row 2), not from the matrix's
// translation as the set computes it.
static double depthFromEye(const BillboardView& view, const Float3& p) {
    const double fx = -view.matrix[2], fy = -view.matrix[6], fz = -view.matrix[10];
    return (static_cast<double>(p.x) - view.eye.x) * fx +
           (static_cast<double>(p.y) - view.eye.y) * fy +
           (static_cast<double>(p.z) - view.eye.z) * fz;
}

// The distance that orders a technique's quads as they hide one another,
// in double, from the geometry of its quads with the default axis (0, 1, 0)
// rather than from the set's keys: quads sharing one normal by the distance
// of their planes along it (the view direction for 0 and 2, the level part
// of it for 1 and 3, world z for 6); quads facing the eye by the distance to
// it (4); quads turned about the vertical by the level distance (5).
static double painterDistance(const BillboardView& view, BillboardTechnique technique,
                              const Float3& p) {
    const double dx = static_cast<double>(p.x) - view.eye.x;
    const double dy = static_cast<double>(p.y) - view.eye.y;
    const double dz = static_cast<double>(p.z) - view.eye.z;
    switch (technique) {
    case BillboardScreenSpherical:
    case BillboardAxesSpherical:
        return std::fabs(depthFromEye(view, p));
    case BillboardScreenCylindrical:
    case BillboardAxesCylindrical: {
        const double fx = -view.matrix[2], fz = -view.matrix[10];
        return std::fabs(dx * fx + dz * fz) / std::sqrt(fx * fx + fz * fz);
    }
    case BillboardTrueSpherical:
        return std::sqrt(dx * dx + dy * dy + dz * dz);
    case BillboardTrueCylindrical:
        return std::sqrt(dx * dx + dz * dz);
    default:
        return std::fabs(dz);
    }
}

// sources, the billboard of each filled quad in turn, is the order a fill
// must give: sorted, never nearer before farther (back to front) or farther
// before nearer (front to back) beyond a rounding band, equal positions in
// the set's order; unsorted, the set's order.
static void expectFillOrder(const BillboardView& view, BillboardTechnique technique,
                            const Float3* positions, const std::vector<int>& sources,
                            BillboardSortOrder order) {
    for (size_t k = 1; k < sources.size(); ++k) {
        const int a = sources[k - 1];
        const int b = sources[k];
        if (order == BillboardUnsorted) {
            ASSERT_LT(a, b) << "quads " << k - 1 << " and " << k;
            continue;
        }
        const double da = painterDistance(view, technique, positions[a]);
        const double db = painterDistance(view, technique, positions[b]);
        const double band = 1e-3 * (1 + std::fabs(db));
        if (order == BillboardBackToFront) {
            ASSERT_GE(da, db - band) << "quads " << k - 1 << " and " << k;
        } else {
            ASSERT_LE(da, db + band) << "quads " << k - 1 << " and " << k;
        }
        const bool samePlace = positions[a].x == positions[b].x &&
                               positions[a].y == positions[b].y && positions[a].z == positions[b].z;
        if (samePlace) {
            ASSERT_LT(a, b) << "a tie out of the set's order at quad " << k;
        }
    }
}

// Every quad of a filled set against billboardCorners for its billboard.
static void expectFilledLikeTheCore(const BillboardSet* set, const BillboardView& view,
                                    BillboardTechnique technique, const BillboardOptions& base,
                                    const std::vector<int>& order) {
    ASSERT_EQ(set->filledQuads, set->count);
    for (int k = 0; k < set->count; ++k) {
        const int i = order.empty() ? k : order[k];
        BillboardOptions options = base;
        if (set->rotations) {
            options.rotation += set->rotations[i];
        }
        const float w = set->sizes ? set->sizes[2 * i] : set->width;
        const float h = set->sizes ? set->sizes[2 * i + 1] : set->height;
        Float3 corners[4];
        ASSERT_EQ(billboardCorners(view, technique, set->positions[i], w, h, options, corners),
                  BillboardOk);
        for (int c = 0; c < 4; ++c) {
            const float* v = &set->vertices[k * 12 + c * 3];
            const float tolerance = 1e-5f * (1 + std::fabs(corners[c].x) + std::fabs(corners[c].y) +
                                             std::fabs(corners[c].z));
            ASSERT_NEAR(v[0], corners[c].x, tolerance) << "quad " << k << ", corner " << c;
            ASSERT_NEAR(v[1], corners[c].y, tolerance) << "quad " << k << ", corner " << c;
            ASSERT_NEAR(v[2], corners[c].z, tolerance) << "quad " << k << ", corner " << c;
        }
    }
}

TEST(BillboardSetFill, EveryQuadIsTheCoresCornersForEveryTechniqueAndOption) {
    std::mt19937 rng(9);
    const std::vector<Float3> positions = randomPositions(rng, 300, 80);
    std::vector<float> sizes(600);
    std::vector<float> rotations(300);
    for (float& s : sizes) {
        s = uniform(rng, 0, 9);
    }
    for (float& r : rotations) {
        r = uniform(rng, -3, 3);
    }
    struct Variant {
        const char* name;
        bool sizes, rotations;
        void (*adjust)(BillboardOptions& options);
    };
    const Variant variants[] = {
        {"defaults", false, false, [](BillboardOptions&) {}},
        {"sizes and rotations", true, true, [](BillboardOptions&) {}},
        {"rotations alone", false, true, [](BillboardOptions&) {}},
        {"centred, turned, in pixels", false, true,
         [](BillboardOptions& o) {
             o.pivotV = 0.5f;
             o.rotation = 0.4f;
             o.sizeInPixels = 1;
         }},
        {"tilted axis, sizes", true, false,
         [](BillboardOptions& o) {
             o.axis = {0.3f, 1, -0.2f};
         }},
    };
    const BillboardView view = viewFrom({3, 20, 70}, {0, 0, 0});
    for (const Variant& variant : variants) {
        SetOwner owner;
        ASSERT_EQ(billboardSetCreate(300, positions.data(), variant.sizes ? sizes.data() : nullptr,
                                     variant.rotations ? rotations.data() : nullptr, 5, 7,
                                     &owner.set),
                  BillboardOk);
        BillboardOptions options = billboardDefaultOptions();
        variant.adjust(options);
        for (int t = 0; t < billboardTechniqueCount; ++t) {
            const BillboardTechnique technique = static_cast<BillboardTechnique>(t);
            SCOPED_TRACE(std::string(variant.name) + ", technique " + std::to_string(technique));
            ASSERT_EQ(billboardSetFill(owner.set, view, technique, options, BillboardUnsorted),
                      BillboardOk);
            expectFilledLikeTheCore(owner.set, view, technique, options, {});
        }
    }
}

TEST(BillboardSetFill, SortedFillsFollowEachTechniquesPainterOrderWithTiesInTheSetsOrder) {
    std::mt19937 rng(10);
    // Positions on both sides of the eye, repeated ones for ties, and depths
    // from fractions to thousands, so every byte of the key matters.
    std::vector<Float3> positions = randomPositions(rng, 4000, 3000);
    for (int i = 0; i < 500; ++i) {
        positions[i] = {uniform(rng, -0.01f, 0.01f), 0, uniform(rng, -0.01f, 0.01f)};
    }
    for (int i = 3000; i < 4000; i += 2) {
        positions[i] = positions[i - 1000];
    }
    SetOwner owner;
    ASSERT_EQ(billboardSetCreate(4000, positions.data(), nullptr, nullptr, 2, 2, &owner.set),
              BillboardOk);
    // Looking down at 30 degrees: the view depth orders the upright quads wrongly.
    const BillboardView view = viewFrom({0, 5, 0}, {0.4f, 4.4f, -1});
    for (int t = 0; t < billboardTechniqueCount; ++t) {
        const BillboardTechnique technique = static_cast<BillboardTechnique>(t);
        for (BillboardSortOrder order : {BillboardBackToFront, BillboardFrontToBack}) {
            SCOPED_TRACE("technique " + std::to_string(t) + ", order " + std::to_string(order));
            ASSERT_EQ(
                billboardSetFill(owner.set, view, technique, billboardDefaultOptions(), order),
                BillboardOk);
            std::vector<int> sources(4000);
            std::vector<int> named(4000, 0);
            for (int k = 0; k < 4000; ++k) {
                sources[k] = billboardSetQuadSource(owner.set, k);
                ASSERT_TRUE(sources[k] >= 0 && sources[k] < 4000);
                ASSERT_EQ(++named[sources[k]], 1) << "billboard " << sources[k] << " twice";
            }
            expectFillOrder(view, technique, positions.data(), sources, order);
            expectFilledLikeTheCore(owner.set, view, technique, billboardDefaultOptions(), sources);
        }
        // Unsorted again: the set's own order.
        ASSERT_EQ(billboardSetFill(owner.set, view, technique, billboardDefaultOptions(),
                                   BillboardUnsorted),
                  BillboardOk);
        expectFilledLikeTheCore(owner.set, view, technique, billboardDefaultOptions(), {});
    }
}

// What a caller reads of a set: room for 5, 3 live and coloured, filled
// back to front under the fixed technique, 2 x 2 each. Its quads are the
// core's corners of its billboards in that order, farthest first; each
// quad's colours its billboard's and its texture coordinates the whole
// picture's. A set without colours has none to read; a null set reads as
// empty.
TEST(BillboardSetRead, TheReadFunctionsGiveWhatTheSetHolds) {
    const Float3 positions[3] = {{0, 0, -10}, {1, 0, -30}, {2, 0, -20}};
    const unsigned char colours[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    BillboardSetDescription d = {};
    d.capacity = 5;
    d.count = 3;
    d.positions = positions;
    d.colours = colours;
    d.width = d.height = 2;
    SetOwner owner;
    ASSERT_EQ(billboardSetCreateFrom(d, &owner.set), BillboardOk);
    const BillboardSet* set = owner.set;
    EXPECT_EQ(billboardSetCount(set), 3);
    EXPECT_EQ(billboardSetCapacity(set), 5);
    EXPECT_EQ(billboardSetFilledQuads(set), 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(billboardSetPositions(set)[i].x, positions[i].x);
        EXPECT_EQ(billboardSetPositions(set)[i].z, positions[i].z);
    }
    const BillboardView view = viewFrom({0, 1, 0}, {0, 1, -1});
    ASSERT_EQ(billboardSetFill(owner.set, view, BillboardFixed, billboardDefaultOptions(),
                               BillboardBackToFront),
              BillboardOk);
    ASSERT_EQ(billboardSetFilledQuads(set), 3);
    const int farthestFirst[3] = {1, 2, 0};
    static const float whole[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const int i = farthestFirst[k];
        Float3 corners[4];
        ASSERT_EQ(billboardCorners(view, BillboardFixed, positions[i], 2, 2,
                                   billboardDefaultOptions(), corners),
                  BillboardOk);
        const float* quad = billboardSetVertices(set) + 12 * k;
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(quad[3 * c], corners[c].x);
            EXPECT_EQ(quad[3 * c + 1], corners[c].y);
            EXPECT_EQ(quad[3 * c + 2], corners[c].z);
            for (int b = 0; b < 4; ++b) {
                EXPECT_EQ(billboardSetQuadColours(set)[16 * k + 4 * c + b], colours[4 * i + b]);
            }
        }
        for (int t = 0; t < 8; ++t) {
            EXPECT_EQ(billboardSetTexCoords(set)[8 * k + t], whole[t]);
        }
    }
    ASSERT_EQ(billboardSetChangeCount(owner.set, 2), BillboardOk);
    EXPECT_EQ(billboardSetCount(set), 2);
    EXPECT_EQ(billboardSetCapacity(set), 5);

    SetOwner plain;
    ASSERT_EQ(billboardSetCreate(3, positions, nullptr, nullptr, 2, 2, &plain.set), BillboardOk);
    EXPECT_EQ(billboardSetQuadColours(plain.set), nullptr);
    EXPECT_NE(billboardSetVertices(plain.set), nullptr);

    EXPECT_EQ(billboardSetCount(nullptr), 0);
    EXPECT_EQ(billboardSetCapacity(nullptr), 0);
    EXPECT_EQ(billboardSetFilledQuads(nullptr), 0);
    EXPECT_EQ(billboardSetPositions(nullptr), nullptr);
    EXPECT_EQ(billboardSetVertices(nullptr), nullptr);
    EXPECT_EQ(billboardSetTexCoords(nullptr), nullptr);
    EXPECT_EQ(billboardSetQuadColours(nullptr), nullptr);
}

TEST(BillboardSetFill, QuadSourceNamesEachQuadsBillboardUntilTheNextFill) {
    std::mt19937 rng(12);
    // Trees all round the eye, a third of them behind it, every tenth one
    // standing where an earlier one stands.
    std::vector<Float3> positions = randomPositions(rng, 600, 100);
    for (int i = 10; i < 600; i += 10) {
        positions[i] = positions[i - 7];
    }
    SetOwner owner;
    ASSERT_EQ(billboardSetCreate(600, positions.data(), nullptr, nullptr, 2, 2, &owner.set),
              BillboardOk);
    EXPECT_EQ(billboardSetQuadSource(owner.set, 0), -1) << "before the first fill";
    EXPECT_EQ(billboardSetQuadSource(nullptr, 0), -1);
    const BillboardView view = viewFrom({3, 2, 1}, {-20, 0, -40});
    // gluPerspective(45, 16 / 9, 1, 100) as plain numbers.
    const float f = 1.0f / std::tan(22.5f * 3.14159265f / 180.0f);
    const float projection[16] = {f * 9 / 16,   0, 0, 0, 0, f, 0, 0, 0, 0, -101.0f / 99, -1, 0, 0,
                                  -200.0f / 99, 0};
    struct Case {
        const char* name;
        BillboardSortOrder sort;
        bool culling;
    } cases[] = {{"set order", BillboardUnsorted, false},
                 {"farthest first", BillboardBackToFront, false},
                 {"set order, culled", BillboardUnsorted, true},
                 {"farthest first, culled", BillboardBackToFront, true},
                 {"nearest first, culled", BillboardFrontToBack, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(billboardSetChangeCulling(owner.set, c.culling ? projection : nullptr),
                  BillboardOk);
        ASSERT_EQ(billboardSetFill(owner.set, view, BillboardTrueCylindrical,
                                   billboardDefaultOptions(), c.sort),
                  BillboardOk);
        const int kept = owner.set->filledQuads;
        if (c.culling) {
            EXPECT_LT(kept, 300);
            EXPECT_GT(kept, 20);
        } else {
            EXPECT_EQ(kept, 600);
        }
        std::vector<int> sources(static_cast<size_t>(kept));
        std::vector<int> named(600, 0);
        for (int k = 0; k < kept; ++k) {
            sources[k] = billboardSetQuadSource(owner.set, k);
            ASSERT_TRUE(sources[k] >= 0 && sources[k] < 600) << "quad " << k;
            ++named[sources[k]];
            // The quad stands on its billboard: its bottom edge's midpoint.
            const float* q = &owner.set->vertices[k * 12];
            EXPECT_NEAR((q[0] + q[3]) / 2, positions[sources[k]].x, 1e-4f) << "quad " << k;
            EXPECT_NEAR((q[2] + q[5]) / 2, positions[sources[k]].z, 1e-4f) << "quad " << k;
        }
        for (int i = 0; i < 600; ++i) {
            // Whole quads behind the eye cannot be seen; a position well
            // inside the view volume can.
            const double depth = depthFromEye(view, positions[i]);
            double clip[4];
            clipOf(projection, view.matrix, positions[i], clip);
            const bool wellInside = depth > 2 && depth < 90 && std::fabs(clip[0]) < 0.9 * clip[3] &&
                                    std::fabs(clip[1]) < 0.9 * clip[3];
            if (!c.culling || wellInside) {
                EXPECT_EQ(named[i], 1) << "billboard " << i;
            } else if (depth < -3) {
                EXPECT_EQ(named[i], 0) << "billboard " << i << " behind the eye";
            } else {
                EXPECT_LE(named[i], 1) << "billboard " << i;
            }
        }
        expectFillOrder(view, BillboardTrueCylindrical, positions.data(), sources, c.sort);
        EXPECT_EQ(billboardSetQuadSource(owner.set, -1), -1);
        EXPECT_EQ(billboardSetQuadSource(owner.set, kept), -1);
    }
    // A refused fill leaves no quads to name.
    BillboardView bad = view;
    bad.matrix[5] = notANumber;
    ASSERT_EQ(billboardSetFill(owner.set, bad, BillboardTrueCylindrical, billboardDefaultOptions(),
                               BillboardBackToFront),
              BillboardBadInput);
    EXPECT_EQ(billboardSetQuadSource(owner.set, 0), -1);
}

TEST(BillboardSetFill, BadViewOrOptionsFillNothing) {
    const Float3 positions[2] = {{1, 0, -5}, {2, 0, -6}};
    SetOwner owner;
    ASSERT_EQ(billboardSetCreate(2, positions, nullptr, nullptr, 1, 1, &owner.set), BillboardOk);
    const BillboardView good = viewFrom({0, 1, 0}, {0, 1, -1});
    ASSERT_EQ(billboardSetFill(owner.set, good, BillboardScreenSpherical, billboardDefaultOptions(),
                               BillboardUnsorted),
              BillboardOk);
    EXPECT_EQ(owner.set->filledQuads, 2);

    BillboardView bad = good;
    bad.matrix[0] = notANumber;
    BillboardOptions badOptions = billboardDefaultOptions();
    badOptions.axis = {0, 0, 0};
    EXPECT_EQ(billboardSetFill(owner.set, bad, BillboardScreenSpherical, billboardDefaultOptions(),
                               BillboardBackToFront),
              BillboardBadInput);
    EXPECT_EQ(owner.set->filledQuads, 0);
    EXPECT_EQ(billboardSetFill(owner.set, good, BillboardScreenCylindrical, badOptions,
                               BillboardUnsorted),
              BillboardBadInput);
    EXPECT_EQ(billboardSetFill(owner.set, good, BillboardScreenSpherical, billboardDefaultOptions(),
                               static_cast<BillboardSortOrder>(3)),
              BillboardBadInput);
    EXPECT_EQ(billboardSetFill(owner.set, good, static_cast<BillboardTechnique>(9),
                               billboardDefaultOptions(), BillboardUnsorted),
              BillboardBadInput);
    EXPECT_EQ(billboardSetFill(nullptr, good, BillboardScreenSpherical, billboardDefaultOptions(),
                               BillboardUnsorted),
              BillboardBadInput);

    SetOwner empty;
    ASSERT_EQ(billboardSetCreate(0, nullptr, nullptr, nullptr, 1, 1, &empty.set), BillboardOk);
    EXPECT_EQ(billboardSetFill(empty.set, good, BillboardTrueSpherical, billboardDefaultOptions(),
                               BillboardBackToFront),
              BillboardOk);
    EXPECT_EQ(empty.set->filledQuads, 0);
}

// glibc's count of bytes in use, heap and mapped blocks: the same before and
// after the fills when nothing was allocated. Under a sanitizer the
// allocator is not glibc's and the count stays still for every allocation,
// so the test says so and skips.
// Finite sizes and positions whose corners leave the float range: the fill
// is refused, in the path with one offset for all quads and in the path
// with each quad's own size, and a later sound fill works again.
TEST(BillboardSetFill, CornersPastTheFloatRangeFillNothing) {
    const Float3 positions[3] = {{1, 0, -5}, {3e38f, 0, -6}, {2, 0, -7}};
    const float sizes[6] = {1, 1, 3e38f, 1, 1, 1};
    const BillboardView view = viewFrom({0, 1, 0}, {0, 1, -1});
    // Pivot 2 puts the far corner 2 widths from the position; pivot 0 puts
    // the right edge one width to the right of it.
    struct Case {
        const char* name;
        const float* sizes;
        float side;
        float pivotU;
        BillboardTechnique technique;
    } cases[] = {
        {"one size for all, screen", nullptr, 3e38f, 2, BillboardScreenSpherical},
        {"one size for all, true", nullptr, 3e38f, 2, BillboardTrueCylindrical},
        {"own sizes, fixed", sizes, 1, 0, BillboardFixed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetOwner owner;
        ASSERT_EQ(billboardSetCreate(3, positions, c.sizes, nullptr, c.side, c.side, &owner.set),
                  BillboardOk);
        BillboardOptions options = billboardDefaultOptions();
        options.pivotU = c.pivotU;
        EXPECT_EQ(billboardSetFill(owner.set, view, c.technique, options, BillboardBackToFront),
                  BillboardBadInput);
        EXPECT_EQ(owner.set->filledQuads, 0);
        EXPECT_EQ(billboardSetQuadSource(owner.set, 0), -1);
    }
    // In range, the same set fills.
    SetOwner owner;
    ASSERT_EQ(billboardSetCreate(3, positions, nullptr, nullptr, 1e30f, 1e30f, &owner.set),
              BillboardOk);
    EXPECT_EQ(billboardSetFill(owner.set, view, BillboardFixed, billboardDefaultOptions(),
                               BillboardUnsorted),
              BillboardOk);
    EXPECT_EQ(owner.set->filledQuads, 3);
}

// An eye and a billboard so far apart that eye - position overflows float
// leave the true techniques no direction to turn to: the fill is refused as
// billboardCorners refuses the billboard, naming the core's reason, on each
// of the fill's paths (one loop for the default axis, the general turn, the
// per-quad corners of sizes in pixels or rotations), alone or last behind
// two billboards beside the eye in a sorted fill. The other techniques never
// take the offset and fill it; an offset within the range, from an eye and
// a billboard beyond the set's quick bound, fills the core's corners.
TEST(BillboardSetFill, AnEyeOffsetPastTheFloatRangeIsRefusedAsTheCoreRefusesIt) {
    struct Variant {
        const char* name;
        int sizeInPixels;
        bool rotations;
        bool companions; // two billboards 10 and 20 units in front of the eye first
    };
    const Variant variants[] = {{"world units", 0, false, false},
                                {"pixels", 1, false, false},
                                {"own rotations", 0, true, false},
                                {"last of three, sorted", 0, false, true}};
    const float rotations[3] = {0.3f, 0.3f, 0.3f};
    for (const EyeOffsetLayout& layout : eyeOffsetLayouts) {
        const Float3 e = layout.eye;
        const BillboardView view = viewFrom(e, {e.x, e.y, e.z - 1});
        for (const Variant& variant : variants) {
            std::vector<Float3> positions = {layout.position};
            if (variant.companions) {
                positions = {{e.x, e.y, e.z - 10}, {e.x, e.y, e.z - 20}, layout.position};
            }
            const int n = static_cast<int>(positions.size());
            SetOwner owner;
            ASSERT_EQ(billboardSetCreate(n, positions.data(), nullptr,
                                         variant.rotations ? rotations : nullptr, 6, 6, &owner.set),
                      BillboardOk);
            BillboardOptions options = billboardDefaultOptions();
            options.sizeInPixels = variant.sizeInPixels;
            const BillboardSortOrder order =
                variant.companions ? BillboardBackToFront : BillboardUnsorted;
            for (int t = 0; t < billboardTechniqueCount; ++t) {
                const BillboardTechnique technique = static_cast<BillboardTechnique>(t);
                SCOPED_TRACE(std::string(layout.name) + ", " + variant.name + ", technique " +
                             std::to_string(t));
                BillboardOptions own = options;
                own.rotation += variant.rotations ? rotations[0] : 0.0f;
                Float3 corners[4];
                refuseSomethingElse();
                const BillboardStatus core =
                    billboardCorners(view, technique, layout.position, 6, 6, own, corners);
                const std::string reason = billboardLastRefusal();
                const bool turns = t == BillboardTrueSpherical || t == BillboardTrueCylindrical;
                EXPECT_EQ(core, turns && layout.overflows ? BillboardBadInput : BillboardOk)
                    << "the fixture is not what the core says";
                refuseSomethingElse();
                EXPECT_EQ(billboardSetFill(owner.set, view, technique, options, order), core);
                if (core != BillboardOk) {
                    EXPECT_EQ(reason, "eye minus position overflows float");
                    EXPECT_EQ(billboardLastRefusal(), reason);
                    EXPECT_EQ(owner.set->filledQuads, 0);
                    continue;
                }
                std::vector<int> filled;
                for (int k = 0; k < owner.set->filledQuads; ++k) {
                    filled.push_back(billboardSetQuadSource(owner.set, k));
                }
                expectFilledLikeTheCore(owner.set, view, technique, options, filled);
            }
        }
    }
}

static size_t bytesInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Whether bytesInUse sees an allocation of 4 KiB.
static bool allocationsAreCounted() {
    const size_t withoutProbe = bytesInUse();
    char* volatile probe = static_cast<char*>(std::malloc(4096));
    probe[0] = 1;
    const size_t withProbe = bytesInUse();
    std::free(probe);
    return withProbe != withoutProbe;
}

TEST(BillboardSetFill, AllocatesNothingPerFill) {
    if (!allocationsAreCounted()) {
        GTEST_SKIP() << "this allocator is not the one mallinfo2 counts";
    }
    std::mt19937 rng(11);
    const std::vector<Float3> positions = randomPositions(rng, 5000, 100);
    std::vector<float> rotations(5000, 0.5f);
    SetOwner owner;
    ASSERT_EQ(
        billboardSetCreate(5000, positions.data(), nullptr, rotations.data(), 1, 1, &owner.set),
        BillboardOk);
    const BillboardView view = viewFrom({0, 10, 30}, {0, 0, 0});
    BillboardOptions pixels = billboardDefaultOptions();
    pixels.sizeInPixels = 1;
    const size_t before = bytesInUse();
    for (int frame = 0; frame < 3; ++frame) {
        for (int t = 0; t < billboardTechniqueCount; ++t) {
            const BillboardTechnique technique = static_cast<BillboardTechnique>(t);
            for (BillboardSortOrder sort :
                 {BillboardUnsorted, BillboardBackToFront, BillboardFrontToBack}) {
                ASSERT_EQ(billboardSetFill(owner.set, view, technique, pixels, sort), BillboardOk);
            }
        }
    }
    EXPECT_EQ(bytesInUse(), before);
}

// ---- Culling ---------------------------------------------------------------------------

// Clip coordinates of a world point under projection x view.
static void clipOf(const float* projection, const float* view, const Float3& p, double out[4]) {
    double eye[4];
    for (int r = 0; r < 4; ++r) {
        eye[r] = view[r] * p.x + view[4 + r] * p.y + view[8 + r] * p.z + view[12 + r];
    }
    for (int r = 0; r < 4; ++r) {
        out[r] = projection[r] * eye[0] + projection[4 + r] * eye[1] + projection[8 + r] * eye[2] +
                 projection[12 + r] * eye[3];
    }
}

// Whether all four corners lie beyond one side of the clip volume, so that
// no part of the quad can be drawn.
static bool whollyOutside(const float* projection, const float* view, const Float3 corners[4]) {
    for (int axis = 0; axis < 3; ++axis) {
        for (double side : {-1.0, 1.0}) {
            bool allBeyond = true;
            for (int c = 0; c < 4; ++c) {
                double clip[4];
                clipOf(projection, view, corners[c], clip);
                allBeyond = allBeyond && side * clip[axis] > clip[3];
            }
            if (allBeyond) {
                return true;
            }
        }
    }
    return false;
}

TEST_F(GlTest, CullingLeavesOutOnlyQuadsThatCannotBeSeenAndKeepsTheOrder) {
    glMatrixMode(GL_PROJECTION);
    gluPerspective(45, 16.0 / 9.0, 1, 300);
    float projection[16];
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);

    std::mt19937 rng(12);
    const std::vector<Float3> positions = randomPositions(rng, 3000, 400);
    std::vector<float> sizes(6000);
    for (float& s : sizes) {
        s = uniform(rng, 0, 60);
    }
    const BillboardView view = viewFrom({10, 15, 20}, {-30, 0, -60});
    struct Variant {
        const char* name;
        bool sizes;
        BillboardTechnique technique;
        float pivotU, pivotV;
        int sizeInPixels;
        BillboardSortOrder sort;
    };
    const Variant variants[] = {
        {"defaults", false, BillboardScreenSpherical, 0.5f, 0, 0, BillboardUnsorted},
        {"sizes, true spherical, pivot at a corner", true, BillboardTrueSpherical, 1, 1, 0,
         BillboardBackToFront},
        {"sizes in pixels, cylindrical", true, BillboardScreenCylindrical, 0.5f, 0.5f, 1,
         BillboardFrontToBack},
        {"beyond the quad's pivot, fixed", false, BillboardFixed, -1, 2, 0, BillboardBackToFront},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        SetOwner owner;
        ASSERT_EQ(billboardSetCreate(3000, positions.data(), v.sizes ? sizes.data() : nullptr,
                                     nullptr, 20, 30, &owner.set),
                  BillboardOk);
        ASSERT_EQ(billboardSetChangeCulling(owner.set, projection), BillboardOk);
        BillboardOptions options = billboardDefaultOptions();
        options.pivotU = v.pivotU;
        options.pivotV = v.pivotV;
        options.sizeInPixels = v.sizeInPixels;
        options.fieldOfViewY = 45;
        // Few pixels to the viewport: a pixel is more than a world unit
        // beyond a depth of about 36, so the quads grow with depth.
        options.viewportHeight = 30;
        ASSERT_EQ(billboardSetFill(owner.set, view, v.technique, options, v.sort), BillboardOk);
        const int kept = owner.set->filledQuads;
        // The view sees a narrow wedge of the 800 x 800 field.
        EXPECT_LT(kept, 3000 / 3);
        EXPECT_GT(kept, 50);

        // Each kept quad is the core's quad of the billboard it names, in
        // fill order; every billboard it does not name must be unseeable.
        std::vector<int> sources(static_cast<size_t>(kept));
        std::vector<bool> keptOnes(3000, false);
        for (int k = 0; k < kept; ++k) {
            const int i = billboardSetQuadSource(owner.set, k);
            ASSERT_TRUE(i >= 0 && i < 3000 && !keptOnes[i]) << "quad " << k << " names " << i;
            keptOnes[i] = true;
            sources[k] = i;
            const float w = v.sizes ? sizes[2 * i] : 20;
            const float h = v.sizes ? sizes[2 * i + 1] : 30;
            Float3 corners[4];
            ASSERT_EQ(billboardCorners(view, v.technique, positions[i], w, h, options, corners),
                      BillboardOk);
            const float* q = &owner.set->vertices[k * 12];
            for (int c = 0; c < 4; ++c) {
                ASSERT_NEAR(q[c * 3 + 0], corners[c].x, 1e-3f) << "quad " << k;
                ASSERT_NEAR(q[c * 3 + 1], corners[c].y, 1e-3f) << "quad " << k;
                ASSERT_NEAR(q[c * 3 + 2], corners[c].z, 1e-3f) << "quad " << k;
            }
        }
        expectFillOrder(view, v.technique, positions.data(), sources, v.sort);
        for (int i = 0; i < 3000; ++i) {
            if (keptOnes[i]) {
                continue;
            }
            const float w = v.sizes ? sizes[2 * i] : 20;
            const float h = v.sizes ? sizes[2 * i + 1] : 30;
            Float3 corners[4];
            ASSERT_EQ(billboardCorners(view, v.technique, positions[i], w, h, options, corners),
                      BillboardOk);
            ASSERT_TRUE(whollyOutside(projection, view.matrix, corners))
                << "billboard " << i << " was left out but can be seen";
        }

        // Culling off again: every billboard.
        ASSERT_EQ(billboardSetChangeCulling(owner.set, nullptr), BillboardOk);
        ASSERT_EQ(billboardSetFill(owner.set, view, v.technique, options, v.sort), BillboardOk);
        EXPECT_EQ(owner.set->filledQuads, 3000);
    }
}

TEST(BillboardSetCulling, BadProjectionLeavesCullingAsItWas) {
    const Float3 positions[1] = {{0, 0, -5}};
    SetOwner owner;
    ASSERT_EQ(billboardSetCreate(1, positions, nullptr, nullptr, 1, 1, &owner.set), BillboardOk);
    float projection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, -1, 0, 0, -2, 0};
    ASSERT_EQ(billboardSetChangeCulling(owner.set, projection), BillboardOk);
    EXPECT_EQ(owner.set->culling, 1);
    projection[5] = infinity;
    EXPECT_EQ(billboardSetChangeCulling(owner.set, projection), BillboardBadInput);
    EXPECT_EQ(owner.set->culling, 1);
    EXPECT_EQ(owner.set->projection[5], 1);
    EXPECT_EQ(billboardSetChangeCulling(nullptr, projection), BillboardBadInput);
}

// ---- Drawing: the demo's frame with a set in place of the per-tree pass ------------

// Pixels of two frames that differ in any channel by more than 2.
static int differingPixels(const Frame& a, const Frame& b) {
    int count = 0;
    for (size_t i = 0; i < a.colour.size(); ++i) {
        const Rgba8 p = a.colour[i];
        const Rgba8 q = b.colour[i];
        if (std::abs(p.r - q.r) > 2 || std::abs(p.g - q.g) > 2 || std::abs(p.b - q.b) > 2) {
            ++count;
        }
    }
    return count;
}

using BillboardSetDraw = SceneTest;

TEST_F(BillboardSetDraw, SetDrawsTheDemosTreesPixelForPixel) {
    struct Pose {
        const char* name;
        Float3 position;
        float heading, tilt;
    };
    const Pose poses[] = {
        {"start", {0, 1.75f, 5}, 0, 0},
        {"turned", {1.0f, 1.75f, 3.9f}, 0.7f, 0},
        {"turned and tilted", {1.0f, 1.75f, 3.9f}, 0.7f, 0.25f},
        {"among the trees, looking back", {-33, 1.75f, 41}, 3.6f, -0.1f},
    };
    const std::vector<Float3> grid = demoGrid();
    SetOwner owner;
    ASSERT_EQ(billboardSetCreate(400, grid.data(), nullptr, nullptr, 6, 6, &owner.set),
              BillboardOk);
    for (const Pose& pose : poses) {
        setPose(pose.position, pose.heading, pose.tilt);
        for (int t = 0; t < billboardTechniqueCount; ++t) {
            const BillboardTechnique technique = static_cast<BillboardTechnique>(t);
            SCOPED_TRACE(std::string(pose.name) + ", technique " + std::to_string(technique));
            drawSceneInMode(technique, true);
            const Frame perTree = readFrame();

            drawSceneInMode(technique, false);
            BillboardView view;
            glGetFloatv(GL_MODELVIEW_MATRIX, view.matrix);
            view.eye = camera.position;
            ASSERT_EQ(billboardSetFill(owner.set, view, technique, billboardDefaultOptions(),
                                       BillboardUnsorted),
                      BillboardOk);
            beginTreePass(treeTexture);
            billboardSetDraw(owner.set);
            endTreePass();
            EXPECT_FALSE(glIsEnabled(GL_VERTEX_ARRAY));
            EXPECT_FALSE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
            const Frame withSet = readFrame();

            // The trees change 50,000 pixels and more; the two paths round the
            // corners differently, which moves a few pixels (at most 7 seen)
            // along the quads' edges.
            const int treePixels = differingPixels(perTree, [] {
                drawSceneInMode(billboardMode, false);
                return readFrame();
            }());
            EXPECT_GT(treePixels, 20000);
            EXPECT_LT(differingPixels(perTree, withSet), 20)
                << "of " << treePixels << " tree pixels";

            // Culled to the demo's perspective: the same picture.
            float projection[16];
            glGetFloatv(GL_PROJECTION_MATRIX, projection);
            ASSERT_EQ(billboardSetChangeCulling(owner.set, projection), BillboardOk);
            drawSceneInMode(technique, false);
            ASSERT_EQ(billboardSetFill(owner.set, view, technique, billboardDefaultOptions(),
                                       BillboardUnsorted),
                      BillboardOk);
            ASSERT_EQ(billboardSetChangeCulling(owner.set, nullptr), BillboardOk);
            EXPECT_LT(owner.set->filledQuads, 400);
            beginTreePass(treeTexture);
            billboardSetDraw(owner.set);
            endTreePass();
            EXPECT_LT(differingPixels(perTree, readFrame()), 20) << "culled";
        }
    }
}

// A caller's client arrays survive a draw: the vertex array stays on and
// pointed at the caller's data, the colour array stays on, the
// texture-coordinate array of unit 0 stays off, and the client active
// texture unit stays unit 1; and the set draws the picture it draws from
// GL's initial client state.
TEST_F(BillboardSetDraw, DrawLeavesTheCallersClientArraysAsTheyWere) {
    const std::vector<Float3> grid = demoGrid();
    SetOwner owner;
    ASSERT_EQ(billboardSetCreate(400, grid.data(), nullptr, nullptr, 6, 6, &owner.set),
              BillboardOk);
    drawSceneInMode(BillboardTrueCylindrical, false);
    const Frame empty = readFrame();
    BillboardView view;
    glGetFloatv(GL_MODELVIEW_MATRIX, view.matrix);
    view.eye = camera.position;
    ASSERT_EQ(billboardSetFill(owner.set, view, BillboardTrueCylindrical, billboardDefaultOptions(),
                               BillboardUnsorted),
              BillboardOk);
    beginTreePass(treeTexture);
    billboardSetDraw(owner.set);
    endTreePass();
    const Frame fromInitialState = readFrame();
    drawSceneInMode(BillboardTrueCylindrical, false);

    // Three vertices and three colours of the caller's own: far fewer than
    // the set draws, so a colour array left on would be read past its end.
    static const GLfloat callerVertices[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    static const GLubyte callerColours[12] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255};
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, callerVertices);
    glEnableClientState(GL_COLOR_ARRAY);
    glColorPointer(4, GL_UNSIGNED_BYTE, 0, callerColours);
    glClientActiveTexture(GL_TEXTURE1);

    beginTreePass(treeTexture);
    billboardSetDraw(owner.set);
    endTreePass();

    GLint unit = 0;
    glGetIntegerv(GL_CLIENT_ACTIVE_TEXTURE, &unit);
    EXPECT_EQ(unit, GL_TEXTURE1);
    glClientActiveTexture(GL_TEXTURE0);
    EXPECT_TRUE(glIsEnabled(GL_VERTEX_ARRAY));
    EXPECT_TRUE(glIsEnabled(GL_COLOR_ARRAY));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
    GLvoid* pointer = nullptr;
    glGetPointerv(GL_VERTEX_ARRAY_POINTER, &pointer);
    EXPECT_EQ(pointer, callerVertices);
    glGetPointerv(GL_COLOR_ARRAY_POINTER, &pointer);
    EXPECT_EQ(pointer, callerColours);
    glGetPointerv(GL_TEXTURE_COORD_ARRAY_POINTER, &pointer);
    EXPECT_NE(pointer, owner.set->texCoords);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, nullptr);
    glColorPointer(4, GL_FLOAT, 0, nullptr);
    EXPECT_EQ(differingPixels(fromInitialState, readFrame()), 0);
    EXPECT_GT(differingPixels(empty, fromInitialState), 20000) << "the trees were drawn";
}

TEST_F(BillboardSetDraw, NothingFilledDrawsNothing) {
    const Float3 positions[1] = {{0, 0, -5}};
    SetOwner owner;
    ASSERT_EQ(billboardSetCreate(1, positions, nullptr, nullptr, 6, 6, &owner.set), BillboardOk);
    drawSceneInMode(0, false);
    const Frame before = readFrame();
    billboardSetDraw(owner.set);
    billboardSetDraw(nullptr);
    EXPECT_EQ(differingPixels(before, readFrame()), 0);
    BillboardView view;
    glGetFloatv(GL_MODELVIEW_MATRIX, view.matrix);
    view.eye = camera.position;
    ASSERT_EQ(billboardSetFill(owner.set, view, BillboardScreenSpherical, billboardDefaultOptions(),
                               BillboardUnsorted),
              BillboardOk);
    billboardSetDraw(owner.set);
    EXPECT_GT(differingPixels(before, readFrame()), 1000);
}

// ---- Colours, frames and flips, read back as pixels ---------------------------------

// The fixture atlas: 4 x 2 frames of one texel each, every frame its own
// solid colour, frame k at column k % 4 of row k / 4 counted from the top.
static const unsigned char atlasColours[8][3] = {
    {255, 0, 0},   {0, 255, 0},   {0, 0, 255},   {255, 255, 0},
    {255, 0, 255}, {0, 255, 255}, {255, 128, 0}, {128, 0, 255},
};

// Uploads the atlas, nearest filtering; the caller deletes it.
static GLuint makeAtlasTexture() {
    unsigned char texels[2][4][4];
    for (int k = 0; k < 8; ++k) {
        // glTexImage2D's first row is the picture's bottom: frames 4..7.
        unsigned char* t = texels[1 - k / 4][k % 4];
        t[0] = atlasColours[k][0];
        t[1] = atlasColours[k][1];
        t[2] = atlasColours[k][2];
        t[3] = 255;
    }
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 4, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

// A view in which world x and y are window pixels: an orthographic
// projection of the window, the eye at z = 10 looking down -z. Loads both
// matrices and returns the view; the projection goes to *projection.
static BillboardView pixelView(float projection[16]) {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, testWindowWidth, 0, testWindowHeight, 1, 100);
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    glMatrixMode(GL_MODELVIEW);
    const BillboardView view = viewFrom({0, 0, 10}, {0, 0, 0});
    glLoadMatrixf(view.matrix);
    return view;
}

// Draws the set textured with texture, modulated, then turns texturing off.
static void drawTextured(const BillboardSet* set, GLuint texture) {
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture);
    billboardSetDraw(set);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
}

// The frame's colour times the tint, as GL_MODULATE makes it, against the
// pixel within 2 per channel.
static void expectTinted(int x, int y, int frame, const unsigned char tint[3], const char* what) {
    const Rgba8 p = readPixel(x, y);
    const int got[3] = {p.r, p.g, p.b};
    for (int c = 0; c < 3; ++c) {
        const int want = atlasColours[frame][c] * tint[c] / 255;
        EXPECT_NEAR(got[c], want, 2) << what << " at (" << x << ", " << y << "), channel " << c;
    }
}

// Ten quads 40 px square side by side, each a frame of the atlas in a colour
// of its own, at depths that the sort reverses; 8 and 9 show frames 0 and 1
// together, 9 flipped left to right; then a range of them updated in place.
TEST_F(GlTest, EachQuadShowsItsOwnFrameColourAndFlipThroughSortAndCulling) {
    const GLuint atlas = makeAtlasTexture();
    float projection[16];
    const BillboardView view = pixelView(projection);
    std::vector<Float3> positions;
    std::vector<unsigned char> colours;
    std::vector<float> frames;
    for (int i = 0; i < 10; ++i) {
        positions.push_back({20.0f + 60.0f * i, 100.0f, -static_cast<float>(i)});
        const unsigned char tint[4] = {static_cast<unsigned char>(255 - 20 * i),
                                       static_cast<unsigned char>(128 + 12 * i),
                                       static_cast<unsigned char>(i % 2 ? 255 : 160), 255};
        colours.insert(colours.end(), tint, tint + 4);
        const int k = i < 8 ? (3 * i + 1) % 8 : 0;
        // Frame k's texel, or frames 0 and 1 side by side.
        const float rect[4] = {(k % 4) / 4.0f, k < 4 ? 0.5f : 0.0f,
                               (k % 4 + (i < 8 ? 1 : 2)) / 4.0f, k < 4 ? 1.0f : 0.5f};
        frames.insert(frames.end(), rect, rect + 4);
    }
    std::vector<unsigned char> flips(10, BillboardFlipNone);
    flips[9] = BillboardFlipHorizontal;
    BillboardSetDescription description = {};
    description.count = 10;
    description.positions = positions.data();
    description.width = description.height = 40;
    description.colours = colours.data();
    description.frames = frames.data();
    description.flips = flips.data();
    SetOwner owner;
    ASSERT_EQ(billboardSetCreateFrom(description, &owner.set), BillboardOk);
    ASSERT_EQ(billboardSetChangeCulling(owner.set, projection), BillboardOk);
    BillboardOptions options = billboardDefaultOptions();
    options.pivotU = 0;
    options.pivotV = 0;
    glColor4f(0.25f, 0.5f, 0.75f, 1);
    for (BillboardSortOrder order : {BillboardBackToFront, BillboardFrontToBack}) {
        SCOPED_TRACE(order);
        ASSERT_EQ(billboardSetFill(owner.set, view, BillboardFixed, options, order), BillboardOk);
        ASSERT_EQ(owner.set->filledQuads, 10);
        EXPECT_EQ(billboardSetQuadSource(owner.set, 0), order == BillboardBackToFront ? 9 : 0);
        glClear(GL_COLOR_BUFFER_BIT);
        drawTextured(owner.set, atlas);
        for (int i = 0; i < 8; ++i) {
            const int x = 20 + 60 * i;
            expectTinted(x + 20, 120, (3 * i + 1) % 8, &colours[4 * i], "quad");
        }
        // Frames 0 and 1 side by side, then mirrored.
        expectTinted(500, 120, 0, &colours[32], "left of unflipped");
        expectTinted(530, 120, 1, &colours[32], "right of unflipped");
        expectTinted(560, 120, 1, &colours[36], "left of flipped");
        expectTinted(590, 120, 0, &colours[36], "right of flipped");
        // A set's colours replace the current colour, and leave it as it was.
        expectCurrentColour(0.25f, 0.5f, 0.75f, 1);
    }

    // Billboards 2..4: new colours, frames by index (the atlas read from
    // its top left), and 3 flipped; the rest stay.
    const unsigned char grey[12] = {255, 255, 255, 255, 128, 128, 128, 255, 255, 255, 255, 255};
    const int indices[3] = {4, 7, 2};
    const unsigned char newFlips[3] = {BillboardFlipNone, BillboardFlipVertical, BillboardFlipNone};
    ASSERT_EQ(billboardSetUpdateColours(owner.set, 2, 3, grey), BillboardOk);
    ASSERT_EQ(billboardSetChangeFrameGrid(owner.set, 4, 2), BillboardOk);
    ASSERT_EQ(billboardSetUpdateFrameIndices(owner.set, 2, 3, indices), BillboardOk);
    ASSERT_EQ(billboardSetUpdateFlips(owner.set, 2, 3, newFlips), BillboardOk);
    ASSERT_EQ(billboardSetFill(owner.set, view, BillboardFixed, options, BillboardUnsorted),
              BillboardOk);
    glClear(GL_COLOR_BUFFER_BIT);
    drawTextured(owner.set, atlas);
    expectTinted(40, 120, 1, &colours[0], "quad 0, untouched");
    expectTinted(160, 120, 4, &grey[0], "quad 2, frame 4");
    expectTinted(220, 120, 7, &grey[4], "quad 3, frame 7 flipped upside down");
    expectTinted(280, 120, 2, &grey[8], "quad 4, frame 2");
    expectTinted(340, 120, (3 * 5 + 1) % 8, &colours[20], "quad 5, untouched");
    // Unsorted, unculled, twice: the second fill writes only what changed.
    ASSERT_EQ(billboardSetChangeCulling(owner.set, nullptr), BillboardOk);
    ASSERT_EQ(billboardSetFill(owner.set, view, BillboardFixed, options, BillboardUnsorted),
              BillboardOk);
    const int frame6 = 3;
    ASSERT_EQ(billboardSetUpdateColours(owner.set, 5, 1, grey + 4), BillboardOk);
    ASSERT_EQ(billboardSetUpdateFrameIndices(owner.set, 6, 1, &frame6), BillboardOk);
    ASSERT_EQ(billboardSetFill(owner.set, view, BillboardFixed, options, BillboardUnsorted),
              BillboardOk);
    glClear(GL_COLOR_BUFFER_BIT);
    drawTextured(owner.set, atlas);
    expectTinted(160, 120, 4, &grey[0], "quad 2, as before");
    expectTinted(340, 120, (3 * 5 + 1) % 8, &grey[4], "quad 5, recoloured");
    expectTinted(400, 120, 3, &colours[24], "quad 6, framed anew");

    // A set without colours draws in the current colour, frame for frame.
    SetOwner plain;
    description.colours = nullptr;
    ASSERT_EQ(billboardSetCreateFrom(description, &plain.set), BillboardOk);
    ASSERT_EQ(billboardSetFill(plain.set, view, BillboardFixed, options, BillboardUnsorted),
              BillboardOk);
    glClear(GL_COLOR_BUFFER_BIT);
    drawTextured(plain.set, atlas);
    const unsigned char current[3] = {64, 128, 191};
    expectTinted(40, 120, 1, current, "uncoloured quad 0");
    expectTinted(590, 120, 0, current, "uncoloured right of flipped");
    glDeleteTextures(1, &atlas);
}

// Frames turned upside down by a vertical flip: frames 0 (top) and 4
// (bottom) of the atlas's first column on one 40 x 80 quad.
TEST_F(GlTest, VerticalFlipSwapsTopAndBottom) {
    const GLuint atlas = makeAtlasTexture();
    float projection[16];
    const BillboardView view = pixelView(projection);
    const Float3 positions[2] = {{100, 100, 0}, {200, 100, 0}};
    const float frames[8] = {0, 0, 0.25f, 1, 0, 0, 0.25f, 1};
    const unsigned char flips[2] = {BillboardFlipNone, BillboardFlipVertical};
    BillboardSetDescription description = {};
    description.count = 2;
    description.positions = positions;
    description.width = 40;
    description.height = 80;
    description.frames = frames;
    description.flips = flips;
    SetOwner owner;
    ASSERT_EQ(billboardSetCreateFrom(description, &owner.set), BillboardOk);
    BillboardOptions options = billboardDefaultOptions();
    options.pivotV = 0;
    ASSERT_EQ(
        billboardSetFill(owner.set, view, BillboardScreenSpherical, options, BillboardUnsorted),
        BillboardOk);
    drawTextured(owner.set, atlas);
    const unsigned char white[3] = {255, 255, 255};
    expectTinted(100, 160, 0, white, "top, unflipped");
    expectTinted(100, 120, 4, white, "bottom, unflipped");
    expectTinted(200, 160, 4, white, "top, flipped");
    expectTinted(200, 120, 0, white, "bottom, flipped");
    glDeleteTextures(1, &atlas);
}

// ---- Updates in place and the live count ------------------------------------------

// Every block an update may write, copied: equal before and after a refused call.
struct SetContents {
    std::vector<float> positions, sizes, rotations, frames;
    std::vector<unsigned char> colours, flips;
    float width, height;
    int count, frameColumns, frameRows;
};

static SetContents contentsOf(const BillboardSet* set) {
    const size_t n = static_cast<size_t>(set->capacity);
    const float* p = &set->positions[0].x;
    SetContents c;
    c.positions.assign(p, p + 3 * n);
    c.sizes.assign(set->sizes, set->sizes + 2 * n);
    c.rotations.assign(set->rotations, set->rotations + n);
    c.frames.assign(set->frames, set->frames + 4 * n);
    c.colours.assign(set->colours, set->colours + 4 * n);
    c.flips.assign(set->flips, set->flips + n);
    c.width = set->width;
    c.height = set->height;
    c.count = set->count;
    c.frameColumns = set->frameColumns;
    c.frameRows = set->frameRows;
    return c;
}

static bool sameContents(const SetContents& a, const SetContents& b) {
    return a.positions == b.positions && a.sizes == b.sizes && a.rotations == b.rotations &&
           a.frames == b.frames && a.colours == b.colours && a.flips == b.flips &&
           a.width == b.width && a.height == b.height && a.count == b.count &&
           a.frameColumns == b.frameColumns && a.frameRows == b.frameRows;
}

TEST(BillboardSetUpdate, BadInputChangesNothingAndGoodInputChangesOnlyItsRange) {
    const Float3 positions[4] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
    BillboardSetDescription description = {};
    description.capacity = 6;
    description.count = 4;
    description.positions = positions;
    description.width = 2;
    description.height = 3;
    description.keep = BillboardKeepSizes | BillboardKeepRotations | BillboardKeepColours |
                       BillboardKeepFrames | BillboardKeepFlips;
    description.frameColumns = 4;
    description.frameRows = 2;
    SetOwner owner;
    ASSERT_EQ(billboardSetCreateFrom(description, &owner.set), BillboardOk);
    BillboardSet* set = owner.set;
    ASSERT_EQ(set->capacity, 6);
    // Entries beyond the count start at the origin with the defaults.
    EXPECT_EQ(set->positions[5].y, 0);
    EXPECT_EQ(set->sizes[11], 3);
    EXPECT_EQ(set->colours[23], 255);
    EXPECT_EQ(set->frames[22], 1);

    const Float3 goodPositions[2] = {{-1, -2, -3}, {-4, -5, -6}};
    const Float3 nanPosition[2] = {{0, 0, 0}, {notANumber, 0, 0}};
    const float goodSizes[4] = {5, 6, 7, 8};
    const float negativeSize[4] = {5, 6, 7, -8};
    const float goodFloats[8] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f};
    const float infiniteFloats[8] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, infinity};
    const unsigned char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const unsigned char goodFlips[2] = {BillboardFlipVertical, BillboardFlipHorizontal};
    const unsigned char badFlips[2] = {BillboardFlipVertical, 4};
    const int goodIndices[2] = {7, 0};
    const int badIndices[2] = {8, 0};
    struct Case {
        const char* name;
        BillboardStatus (*update)(BillboardSet*, int, int, const void*);
        int first, count;
        const void* data;
        BillboardStatus status;
    };
#define UPDATE(function, type)                                                                     \
    [](BillboardSet* s, int first, int count, const void* data) {                                  \
        return function(s, first, count, static_cast<const type*>(data));                          \
    }
    const auto positionsUpdate = UPDATE(billboardSetUpdatePositions, Float3);
    const auto sizesUpdate = UPDATE(billboardSetUpdateSizes, float);
    const auto rotationsUpdate = UPDATE(billboardSetUpdateRotations, float);
    const auto coloursUpdate = UPDATE(billboardSetUpdateColours, unsigned char);
    const auto framesUpdate = UPDATE(billboardSetUpdateFrames, float);
    const auto indicesUpdate = UPDATE(billboardSetUpdateFrameIndices, int);
    const auto flipsUpdate = UPDATE(billboardSetUpdateFlips, unsigned char);
#undef UPDATE
    const Case cases[] = {
        {"positions: first negative", positionsUpdate, -1, 2, goodPositions, BillboardBadInput},
        {"positions: count negative", positionsUpdate, 0, -1, goodPositions, BillboardBadInput},
        {"positions: past the capacity", positionsUpdate, 5, 2, goodPositions, BillboardBadInput},
        {"positions: null", positionsUpdate, 0, 2, nullptr, BillboardBadInput},
        {"positions: NaN in the range's last", positionsUpdate, 0, 2, nanPosition,
         BillboardBadInput},
        {"sizes: negative", sizesUpdate, 1, 2, negativeSize, BillboardBadInput},
        {"rotations: infinite", rotationsUpdate, 0, 8, infiniteFloats, BillboardBadInput},
        {"rotations: past the capacity", rotationsUpdate, 0, 8, goodFloats, BillboardBadInput},
        {"colours: null", coloursUpdate, 0, 1, nullptr, BillboardBadInput},
        {"frames: infinite", framesUpdate, 0, 2, infiniteFloats, BillboardBadInput},
        {"frame indices: past the grid", indicesUpdate, 0, 2, badIndices, BillboardBadInput},
        {"flips: an unknown bit", flipsUpdate, 0, 2, badFlips, BillboardBadInput},
        // Nothing, from a null array, anywhere in the capacity: fine.
        {"positions: nothing, null", positionsUpdate, 6, 0, nullptr, BillboardOk},
        {"sizes: nothing, null", sizesUpdate, 0, 0, nullptr, BillboardOk},
        {"rotations: nothing, null", rotationsUpdate, 2, 0, nullptr, BillboardOk},
        {"colours: nothing, null", coloursUpdate, 6, 0, nullptr, BillboardOk},
        {"frames: nothing, null", framesUpdate, 3, 0, nullptr, BillboardOk},
        {"frame indices: nothing, null", indicesUpdate, 6, 0, nullptr, BillboardOk},
        {"flips: nothing, null", flipsUpdate, 1, 0, nullptr, BillboardOk},
        {"positions", positionsUpdate, 4, 2, goodPositions, BillboardOk},
        {"sizes", sizesUpdate, 0, 2, goodSizes, BillboardOk},
        {"rotations", rotationsUpdate, 1, 5, goodFloats, BillboardOk},
        {"colours", coloursUpdate, 3, 2, bytes, BillboardOk},
        {"frames", framesUpdate, 2, 2, goodFloats, BillboardOk},
        {"frame indices", indicesUpdate, 4, 2, goodIndices, BillboardOk},
        {"flips", flipsUpdate, 1, 2, goodFlips, BillboardOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SetContents before = contentsOf(set);
        ASSERT_EQ(c.update(set, c.first, c.count, c.data), c.status);
        EXPECT_EQ(c.update(nullptr, 0, 0, c.data), BillboardBadInput);
        const SetContents after = contentsOf(set);
        if (c.status != BillboardOk || c.count == 0) {
            EXPECT_TRUE(sameContents(before, after));
        } else {
            EXPECT_FALSE(sameContents(before, after));
        }
    }
    // What the good updates wrote, each only in its range.
    EXPECT_EQ(set->positions[3].x, 10);
    EXPECT_EQ(set->positions[4].x, -1);
    EXPECT_EQ(set->positions[5].z, -6);
    EXPECT_EQ(set->sizes[3], 8);
    EXPECT_EQ(set->sizes[4], 2);
    EXPECT_EQ(set->rotations[0], 0);
    EXPECT_EQ(set->rotations[1], 0.1f);
    EXPECT_EQ(set->rotations[5], 0.5f);
    EXPECT_EQ(set->colours[11], 255);
    EXPECT_EQ(set->colours[12], 1);
    EXPECT_EQ(set->colours[19], 8);
    EXPECT_EQ(set->colours[20], 255);
    const float frame7[4] = {0.75f, 0, 1, 0.5f}; // bottom row, last column
    const float frame0[4] = {0, 0.5f, 0.25f, 1}; // top row, first column
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(set->frames[8 + k], goodFloats[k]) << "frame 2, " << k;
        EXPECT_EQ(set->frames[16 + k], frame7[k]) << "frame 4, " << k;
        EXPECT_EQ(set->frames[20 + k], frame0[k]) << "frame 5, " << k;
    }
    EXPECT_EQ(set->flips[0], BillboardFlipNone);
    EXPECT_EQ(set->flips[2], BillboardFlipHorizontal);

    // The set-wide calls, refused and taken.
    SetContents before = contentsOf(set);
    EXPECT_EQ(billboardSetChangeCount(set, 7), BillboardBadInput);
    EXPECT_EQ(billboardSetChangeCount(set, -1), BillboardBadInput);
    EXPECT_EQ(billboardSetChangeFrameGrid(set, 0, 2), BillboardBadInput);
    EXPECT_EQ(billboardSetChangeDefaultSize(set, -1, 2), BillboardBadInput);
    EXPECT_EQ(billboardSetChangeDefaultSize(set, 1, notANumber), BillboardBadInput);
    EXPECT_TRUE(sameContents(before, contentsOf(set)));
    EXPECT_EQ(billboardSetChangeCount(set, 6), BillboardOk);
    EXPECT_EQ(set->count, 6);
    EXPECT_EQ(billboardSetChangeDefaultSize(set, 4, 5), BillboardOk);
    EXPECT_EQ(set->width, 4);

    // An attribute the set does not keep cannot be updated, not even by
    // nothing from a null array.
    SetOwner plain;
    ASSERT_EQ(billboardSetCreate(4, positions, nullptr, nullptr, 1, 1, &plain.set), BillboardOk);
    const struct {
        BillboardStatus (*update)(BillboardSet*, int, int, const void*);
        const void* data;
    } notKept[] = {{sizesUpdate, goodSizes},     {rotationsUpdate, goodFloats},
                   {coloursUpdate, bytes},       {framesUpdate, goodFloats},
                   {indicesUpdate, goodIndices}, {flipsUpdate, goodFlips}};
    for (const auto& attribute : notKept) {
        EXPECT_EQ(attribute.update(plain.set, 0, 2, attribute.data), BillboardBadInput);
        EXPECT_EQ(attribute.update(plain.set, 0, 0, nullptr), BillboardBadInput);
    }
    EXPECT_EQ(billboardSetChangeFrameGrid(plain.set, 2, 2), BillboardBadInput);
    EXPECT_EQ(billboardSetUpdatePositions(plain.set, 2, 2, goodPositions), BillboardOk);
    EXPECT_EQ(plain.set->positions[3].y, -5);
}

TEST(BillboardSetCreate, DescriptionsAreCheckedAsAWhole) {
    const Float3 positions[2] = {{1, 2, 3}, {4, 5, 6}};
    static const float frames[8] = {0, 0, 1, 1, 0, 0, 1, 1};
    const int indices[2] = {0, 1};
    static const unsigned char badFlips[2] = {0, 8};
    struct Case {
        const char* name;
        void (*adjust)(BillboardSetDescription& d);
        BillboardStatus status;
    };
    const Case cases[] = {
        {"capacity below count", [](BillboardSetDescription& d) { d.capacity = 1; },
         BillboardBadInput},
        {"frames and indices", [](BillboardSetDescription& d) { d.frames = frames; },
         BillboardBadInput},
        {"indices without a grid",
         [](BillboardSetDescription& d) { d.frameColumns = d.frameRows = 0; }, BillboardBadInput},
        {"a grid with one side 0", [](BillboardSetDescription& d) { d.frameRows = 0; },
         BillboardBadInput},
        {"an index past the grid", [](BillboardSetDescription& d) { d.frameColumns = 1; },
         BillboardBadInput},
        {"an unknown flip", [](BillboardSetDescription& d) { d.flips = badFlips; },
         BillboardBadInput},
        {"a capacity too large to address",
         [](BillboardSetDescription& d) { d.capacity = 200000000; }, BillboardOutOfMemory},
        {"sound", [](BillboardSetDescription&) {}, BillboardOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BillboardSetDescription d = {};
        d.count = 2;
        d.positions = positions;
        d.width = d.height = 1;
        d.frameIndices = indices;
        d.frameColumns = 2;
        d.frameRows = 1;
        c.adjust(d);
        static BillboardSet notASet;
        BillboardSet* set = &notASet;
        EXPECT_EQ(billboardSetCreateFrom(d, &set), c.status);
        EXPECT_EQ(set == nullptr, c.status != BillboardOk);
        if (set != nullptr) {
            EXPECT_EQ(set->capacity, 2);
            EXPECT_EQ(set->frames[4], 0.5f);
        }
        billboardSetRelease(set);
    }
}

// The live count grows and shrinks within the capacity without allocating;
// billboards brought back are as they were, and culled fills follow it.
TEST(BillboardSetUpdate, TheLiveCountGrowsAndShrinksWithoutAllocating) {
    const bool counting = allocationsAreCounted();
    std::mt19937 rng(21);
    const std::vector<Float3> positions = randomPositions(rng, 3000, 100);
    BillboardSetDescription description = {};
    description.capacity = 3000;
    description.count = 1000;
    description.positions = positions.data();
    description.width = description.height = 2;
    SetOwner owner;
    ASSERT_EQ(billboardSetCreateFrom(description, &owner.set), BillboardOk);
    const BillboardView view = viewFrom({0, 10, 30}, {0, 0, 0});
    const float f = 1.0f / std::tan(22.5f * 3.14159265f / 180.0f);
    const float projection[16] = {f * 9 / 16, 0, 0,      0,  0, f, 0,      0,
                                  0,          0, -1.01f, -1, 0, 0, -2.01f, 0};
    const size_t before = bytesInUse();
    ASSERT_EQ(billboardSetUpdatePositions(owner.set, 1000, 2000, positions.data() + 1000),
              BillboardOk);
    for (int count : {3000, 10, 0, 2500}) {
        SCOPED_TRACE(count);
        ASSERT_EQ(billboardSetChangeCount(owner.set, count), BillboardOk);
        ASSERT_EQ(billboardSetChangeCulling(owner.set, nullptr), BillboardOk);
        ASSERT_EQ(billboardSetFill(owner.set, view, BillboardScreenSpherical,
                                   billboardDefaultOptions(), BillboardUnsorted),
                  BillboardOk);
        ASSERT_EQ(owner.set->filledQuads, count);
        if (count > 0) {
            const float* q = &owner.set->vertices[12 * (count - 1)];
            EXPECT_NEAR((q[0] + q[3]) / 2, positions[count - 1].x, 1e-4f);
        }
        // Culled, every billboard named is live, and each in view is there.
        ASSERT_EQ(billboardSetChangeCulling(owner.set, projection), BillboardOk);
        ASSERT_EQ(billboardSetFill(owner.set, view, BillboardScreenSpherical,
                                   billboardDefaultOptions(), BillboardBackToFront),
                  BillboardOk);
        std::vector<int> named(3000, 0);
        for (int k = 0; k < owner.set->filledQuads; ++k) {
            const int i = billboardSetQuadSource(owner.set, k);
            ASSERT_TRUE(i >= 0 && i < count) << "quad " << k << " names " << i;
            ++named[i];
        }
        for (int i = 0; i < count; ++i) {
            double clip[4];
            clipOf(projection, view.matrix, positions[i], clip);
            if (clip[3] > 2 && std::fabs(clip[0]) < 0.9 * clip[3] &&
                std::fabs(clip[1]) < 0.9 * clip[3]) {
                EXPECT_EQ(named[i], 1) << "billboard " << i;
            }
        }
    }
    if (counting) {
        EXPECT_EQ(bytesInUse(), before);
    }
}

// ---- Painter's order, read back as pixels ------------------------------------------

// The order of two overlapping quads: A 6 x 6 at (0, 3, 0) in red, B 12 x 12
// at (0, 6, -2) in green, centred, seen from (0, 20, 20) looking at the
// origin (the view depth draws A first there, and B covers it). Quads that
// face the eye (4) are not parallel, and these two cut through each other;
// for them B stands behind A along the line from the eye, a little aside.
// The truth is what the depth buffer shows: drawn back to front
// without a depth test, the picture must be the depth-tested one; front to
// back, the one a reversed depth test keeps (the farthest surface).
TEST_F(GlTest, SortedQuadsOverlapAsTheDepthBufferSaysForEveryTechnique) {
    glMatrixMode(GL_PROJECTION);
    gluPerspective(45, 16.0 / 9.0, 1, 100);
    glMatrixMode(GL_MODELVIEW);
    const BillboardView view = viewFrom({0, 20, 20}, {0, 0, 0});
    glLoadMatrixf(view.matrix);
    const Float3 positions[2] = {{0, 3, 0}, {0, 6, -2}};
    const Float3 behindA = {1.5f, 3 + 0.4f * (3 - 20), 0.4f * (0 - 20)};
    const float sizes[4] = {6, 6, 12, 12};
    const unsigned char colours[8] = {255, 0, 0, 255, 0, 255, 0, 255};
    BillboardSetDescription description = {};
    description.count = 2;
    description.positions = positions;
    description.sizes = sizes;
    description.colours = colours;
    SetOwner owner;
    ASSERT_EQ(billboardSetCreateFrom(description, &owner.set), BillboardOk);
    SetOwner facing;
    const Float3 facingPositions[2] = {positions[0], behindA};
    description.positions = facingPositions;
    ASSERT_EQ(billboardSetCreateFrom(description, &facing.set), BillboardOk);
    BillboardOptions options = billboardDefaultOptions();
    options.pivotV = 0.5f;
    const auto draw = [&](BillboardTechnique technique, BillboardSortOrder order) {
        BillboardSet* set = technique == BillboardTrueSpherical ? facing.set : owner.set;
        EXPECT_EQ(billboardSetFill(set, view, technique, options, order), BillboardOk);
        billboardSetDraw(set);
        return readFrame();
    };
    const auto countDiffering = [](const Frame& a, const Frame& b) {
        int count = 0;
        for (size_t i = 0; i < a.colour.size(); ++i) {
            count += a.colour[i].r != b.colour[i].r || a.colour[i].g != b.colour[i].g;
        }
        return count;
    };
    for (int t = 0; t < billboardTechniqueCount; ++t) {
        const BillboardTechnique technique = static_cast<BillboardTechnique>(t);
        SCOPED_TRACE("technique " + std::to_string(t));
        glEnable(GL_DEPTH_TEST);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        const Frame nearest = draw(technique, BillboardUnsorted);
        glClearDepth(0);
        glDepthFunc(GL_GREATER);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        const Frame farthest = draw(technique, BillboardUnsorted);
        glDepthFunc(GL_LESS);
        glClearDepth(1);
        glDisable(GL_DEPTH_TEST);
        // A and B overlap: the two truths differ where they do.
        const int overlap = countDiffering(nearest, farthest);
        EXPECT_GT(overlap, 1000);
        glClear(GL_COLOR_BUFFER_BIT);
        const Frame backToFront = draw(technique, BillboardBackToFront);
        glClear(GL_COLOR_BUFFER_BIT);
        const Frame frontToBack = draw(technique, BillboardFrontToBack);
        // Edge pixels, where the two quads' rasterisations round apart.
        EXPECT_LT(countDiffering(backToFront, nearest), 40) << "of " << overlap;
        EXPECT_LT(countDiffering(frontToBack, farthest), 40) << "of " << overlap;
    }
}

// ---- Culling by cells against every billboard tested alone ---------------------------

// Whether a sphere about p of the given radius lies wholly outside one of
// the view volume's planes, in double, straight from projection x view:
// 1 outside, 0 inside, -1 within a rounding band of a plane's edge.
static int sphereOutside(const float* projection, const float* view, const Float3& p,
                         double radius) {
    double m[16];
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            m[c * 4 + r] = 0;
            for (int k = 0; k < 4; ++k) {
                m[c * 4 + r] += static_cast<double>(projection[k * 4 + r]) * view[c * 4 + k];
            }
        }
    }
    int verdict = 0;
    for (int plane = 0; plane < 6; ++plane) {
        const int row = plane / 2;
        const double sign = plane % 2 == 0 ? 1 : -1;
        double n[4];
        for (int c = 0; c < 4; ++c) {
            n[c] = m[c * 4 + 3] + sign * m[c * 4 + row];
        }
        const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        const double distance = (n[0] * p.x + n[1] * p.y + n[2] * p.z + n[3]) / length;
        const double band = 1e-4 * (1 + std::fabs(distance) + radius);
        if (distance + radius < -band) {
            return 1;
        }
        if (distance + radius < band) {
            verdict = -1;
        }
    }
    return verdict;
}

// A forest on a plane with some billboards in the air, moved by updates
// (some within their cells, some far across), grown and shrunk: each culled
// fill keeps exactly the billboards whose bounding sphere (through the
// core's farthest corner) is not wholly outside, with world sizes and with
// sizes in pixels.
TEST(BillboardSetCulling, CellsKeepWhatTestingEveryBillboardKeeps) {
    std::mt19937 rng(31);
    const int capacity = 20000;
    std::vector<Float3> positions(capacity);
    // Wider than deep, so that the cells are not square; narrow and tall,
    // so that a cell's reach must take its tallest billboard's height.
    for (int i = 0; i < capacity; ++i) {
        positions[i] = {uniform(rng, -500, 500), i % 10 == 0 ? uniform(rng, 0, 80) : 0.0f,
                        uniform(rng, -200, 200)};
    }
    std::vector<float> sizes(2 * capacity);
    for (int i = 0; i < capacity; ++i) {
        sizes[2 * i] = uniform(rng, 0.5f, 3);
        sizes[2 * i + 1] = uniform(rng, 4, 40);
    }
    BillboardSetDescription description = {};
    description.capacity = capacity;
    description.count = 16000;
    description.positions = positions.data();
    description.sizes = sizes.data();
    SetOwner owner;
    ASSERT_EQ(billboardSetCreateFrom(description, &owner.set), BillboardOk);
    const float f = 1.0f / std::tan(30.0f * 3.14159265f / 180.0f);
    const float projection[16] = {f * 9 / 16, 0, 0,       0,  0, f, 0,        0,
                                  0,          0, -1.002f, -1, 0, 0, -0.2002f, 0};
    ASSERT_EQ(billboardSetChangeCulling(owner.set, projection), BillboardOk);
    const BillboardView view = viewFrom({30, 12, 60}, {-40, 0, -20});
    struct Step {
        const char* name;
        void (*change)(BillboardSet* set, std::vector<Float3>& positions, std::mt19937& rng);
    };
    const Step steps[] = {
        {"as made", [](BillboardSet*, std::vector<Float3>&, std::mt19937&) {}},
        {"nudged within their cells",
         [](BillboardSet* set, std::vector<Float3>& p, std::mt19937& rng) {
             for (int i = 0; i < 16000; i += 3) {
                 p[i].x += uniform(rng, -0.5f, 0.5f);
             }
             ASSERT_EQ(billboardSetUpdatePositions(set, 0, 16000, p.data()), BillboardOk);
         }},
        {"some carried across the forest and beyond it",
         [](BillboardSet* set, std::vector<Float3>& p, std::mt19937& rng) {
             for (int i = 5; i < 16000; i += 97) {
                 p[i] = {uniform(rng, -900, 900), uniform(rng, -5, 30), uniform(rng, -900, 900)};
                 ASSERT_EQ(billboardSetUpdatePositions(set, i, 1, &p[i]), BillboardOk);
             }
         }},
        {"grown to the capacity, the new ones written first",
         [](BillboardSet* set, std::vector<Float3>& p, std::mt19937&) {
             ASSERT_EQ(billboardSetUpdatePositions(set, 16000, 4000, &p[16000]), BillboardOk);
             std::vector<float> sizes(8000, 3.0f);
             ASSERT_EQ(billboardSetUpdateSizes(set, 16000, 4000, sizes.data()), BillboardOk);
             ASSERT_EQ(billboardSetChangeCount(set, 20000), BillboardOk);
         }},
        {"shrunk",
         [](BillboardSet* set, std::vector<Float3>&, std::mt19937&) {
             ASSERT_EQ(billboardSetChangeCount(set, 7000), BillboardOk);
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change(owner.set, positions, rng);
        for (int pixels : {0, 1}) {
            SCOPED_TRACE(pixels ? "sizes in pixels" : "world sizes");
            BillboardOptions options = billboardDefaultOptions();
            options.sizeInPixels = pixels;
            options.viewportHeight = 60;
            const BillboardTechnique technique = BillboardTrueCylindrical;
            ASSERT_EQ(billboardSetFill(owner.set, view, technique, options, BillboardUnsorted),
                      BillboardOk);
            std::vector<bool> kept(capacity, false);
            for (int k = 0; k < owner.set->filledQuads; ++k) {
                const int i = billboardSetQuadSource(owner.set, k);
                ASSERT_TRUE(i >= 0 && i < owner.set->count) << "quad " << k;
                kept[i] = true;
            }
            int keptCount = 0;
            for (int i = 0; i < owner.set->count; ++i) {
                Float3 corners[4];
                const float w = i < 16000 ? sizes[2 * i] : 3.0f;
                const float h = i < 16000 ? sizes[2 * i + 1] : 3.0f;
                ASSERT_EQ(billboardCorners(view, technique, positions[i], w, h, options, corners),
                          BillboardOk);
                double radius = 0;
                for (const Float3& c : corners) {
                    const double dx = c.x - positions[i].x, dy = c.y - positions[i].y,
                                 dz = c.z - positions[i].z;
                    radius = std::fmax(radius, std::sqrt(dx * dx + dy * dy + dz * dz));
                }
                const int outside = sphereOutside(projection, view.matrix, positions[i], radius);
                if (outside >= 0) {
                    ASSERT_EQ(kept[i], outside == 0) << "billboard " << i;
                }
                keptCount += kept[i];
            }
            EXPECT_GT(keptCount, 100);
            EXPECT_LT(keptCount, owner.set->count / 3);
        }
    }
}

// ---- Sizes in pixels, measured on screen -------------------------------------------

// The bounding box, in window pixels, of every pixel that is not black.
struct PixelBox {
    int left, bottom, right, top; // inclusive; right < left when nothing was drawn
};

static PixelBox litBox() {
    std::vector<unsigned char> pixels(4 * testWindowWidth * testWindowHeight);
    glReadPixels(0, 0, testWindowWidth, testWindowHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    PixelBox box = {testWindowWidth, testWindowHeight, -1, -1};
    for (int y = 0; y < testWindowHeight; ++y) {
        for (int x = 0; x < testWindowWidth; ++x) {
            if (pixels[4 * (y * testWindowWidth + x)] > 127) {
                box.left = std::min(box.left, x);
                box.right = std::max(box.right, x);
                box.bottom = std::min(box.bottom, y);
                box.top = std::max(box.top, y);
            }
        }
    }
    return box;
}

// Where a world point lands in the window, in pixels (x, y), in double.
static void windowOf(const float* projection, const float* view, const Float3& p, double* x,
                     double* y) {
    double clip[4];
    clipOf(projection, view, p, clip);
    *x = (clip[0] / clip[3] + 1) * testWindowWidth / 2;
    *y = (clip[1] / clip[3] + 1) * testWindowHeight / 2;
}

static Float3 unit(double x, double y, double z) {
    const double length = std::sqrt(x * x + y * y + z * z);
    return {static_cast<float>(x / length), static_cast<float>(y / length),
            static_cast<float>(z / length)};
}

// The corners of one billboard of width w and height h (world units) at p,
// the pivot (pivotU, pivotV), from the geometry of each technique with the
// default axis, in double and written here, not taken from the core: the
// screen's right and up (0, 2), the screen's right made level and the
// vertical (1, 3), level and square to the eye, then up at right angles to
// both (4), level and square to the eye with the vertical (5), world x and
// y (6). Outside the dead bands of the true techniques only.
static void independentCorners(const BillboardView& view, BillboardTechnique technique,
                               const Float3& p, double w, double h, double pivotU, double pivotV,
                               Float3 corners[4]) {
    const float* m = view.matrix;
    const double dx = view.eye.x - p.x, dy = view.eye.y - p.y, dz = view.eye.z - p.z;
    Float3 right = {m[0], m[4], m[8]}, up = {m[1], m[5], m[9]};
    switch (technique) {
    case BillboardScreenCylindrical:
    case BillboardAxesCylindrical:
        right = unit(m[0], 0, m[8]);
        up = {0, 1, 0};
        break;
    case BillboardTrueSpherical: {
        right = unit(dz, 0, -dx);
        const Float3 towards = unit(dx, dy, dz);
        up = {towards.y * right.z - towards.z * right.y, towards.z * right.x - towards.x * right.z,
              towards.x * right.y - towards.y * right.x};
        break;
    }
    case BillboardTrueCylindrical:
        right = unit(dz, 0, -dx);
        up = {0, 1, 0};
        break;
    case BillboardFixed:
        right = {1, 0, 0};
        up = {0, 1, 0};
        break;
    default:
        break;
    }
    for (int c = 0; c < 4; ++c) {
        const double across = ((c == 1 || c == 2) ? 1 - pivotU : -pivotU) * w;
        const double along = ((c >= 2) ? 1 - pivotV : -pivotV) * h;
        corners[c] = {static_cast<float>(p.x + across * right.x + along * up.x),
                      static_cast<float>(p.y + across * right.y + along * up.y),
                      static_cast<float>(p.z + across * right.z + along * up.z)};
    }
}

// Every quad of fills in every technique, sizes of their own and a pivot
// off centre, against the corners worked out from the geometry; billboards
// within 2 degrees of a true technique's dead bands are left out.
TEST(BillboardSetFill, CornersAreTheGeometrysForEveryTechnique) {
    std::mt19937 rng(41);
    const std::vector<Float3> positions = randomPositions(rng, 500, 60);
    std::vector<float> sizes(1000);
    for (float& size : sizes) {
        size = uniform(rng, 0.5f, 8);
    }
    SetOwner owner;
    ASSERT_EQ(billboardSetCreate(500, positions.data(), sizes.data(), nullptr, 1, 1, &owner.set),
              BillboardOk);
    const BillboardView view = viewFrom({7, 12, 80}, {-3, 0, 0});
    BillboardOptions options = billboardDefaultOptions();
    options.pivotU = 0.3f;
    options.pivotV = 0.2f;
    const double band = std::cos(2 * 3.14159265358979 / 180);
    for (int t = 0; t < billboardTechniqueCount; ++t) {
        const BillboardTechnique technique = static_cast<BillboardTechnique>(t);
        SCOPED_TRACE("technique " + std::to_string(t));
        ASSERT_EQ(billboardSetFill(owner.set, view, technique, options, BillboardBackToFront),
                  BillboardOk);
        int compared = 0;
        for (int k = 0; k < 500; ++k) {
            const int i = billboardSetQuadSource(owner.set, k);
            const Float3& p = positions[i];
            const double dx = view.eye.x - p.x, dy = view.eye.y - p.y, dz = view.eye.z - p.z;
            const double level = std::sqrt(dx * dx + dz * dz);
            const bool nearBand =
                std::fabs(dz / level) > band || (technique == BillboardTrueSpherical &&
                                                 level / std::sqrt(level * level + dy * dy) > band);
            if ((technique == BillboardTrueSpherical || technique == BillboardTrueCylindrical) &&
                nearBand) {
                continue;
            }
            Float3 corners[4];
            independentCorners(view, technique, p, sizes[2 * i], sizes[2 * i + 1], 0.3, 0.2,
                               corners);
            for (int c = 0; c < 4; ++c) {
                const float* v = &owner.set->vertices[12 * k + 3 * c];
                ASSERT_NEAR(v[0], corners[c].x, 1e-4f) << "billboard " << i << ", corner " << c;
                ASSERT_NEAR(v[1], corners[c].y, 1e-4f) << "billboard " << i << ", corner " << c;
                ASSERT_NEAR(v[2], corners[c].z, 1e-4f) << "billboard " << i << ", corner " << c;
            }
            ++compared;
        }
        EXPECT_GT(compared, 300);
    }
}

// The pixel box of the corners of what the header says a size in pixels
// is: the world size of that many pixels at the position's view depth d,
// 2 d tan(fov / 2) / viewport height, laid along each technique's axes.
static PixelBox expectedBox(const BillboardView& view, const float* projection,
                            BillboardTechnique technique, const Float3& p, float widthPx,
                            float heightPx, float pivotV) {
    const double pixel = 2 * depthFromEye(view, p) * std::tan(22.5 * 3.14159265358979 / 180) / 360;
    Float3 corners[4];
    independentCorners(view, technique, p, widthPx * pixel, heightPx * pixel, 0.5, pivotV, corners);
    PixelBox box = {1 << 20, 1 << 20, -(1 << 20), -(1 << 20)};
    for (const Float3& corner : corners) {
        double x, y;
        windowOf(projection, view.matrix, corner, &x, &y);
        box.left = std::min(box.left, static_cast<int>(std::lround(x)));
        box.right = std::max(box.right, static_cast<int>(std::lround(x)) - 1);
        box.bottom = std::min(box.bottom, static_cast<int>(std::lround(y)));
        box.top = std::max(box.top, static_cast<int>(std::lround(y)) - 1);
    }
    return box;
}

// A 40 x 100 pixel request in every technique, seen level and 30 degrees
// down, in the middle of the view and off to its side: the quad drawn
// covers the pixel box of the header's meaning, and for the techniques that
// face the screen (0, 2) exactly 40 x 100 pixels anywhere.
TEST_F(GlTest, SizesInPixelsMeanWhatTheHeaderSaysOnScreen) {
    glMatrixMode(GL_PROJECTION);
    gluPerspective(45, 16.0 / 9.0, 1, 400);
    float projection[16];
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    glMatrixMode(GL_MODELVIEW);
    struct Case {
        const char* name;
        Float3 eye, centre, position;
    };
    const Case cases[] = {
        {"level, ahead", {0, 2, 40}, {0, 2, 0}, {0, 2, 0}},
        {"level, aside", {0, 2, 40}, {0, 2, 0}, {-20, 2, -10}},
        {"30 degrees down, ahead", {0, 25, 40}, {0, 25 - 40 * 0.57735f, 0}, {0, 1.9f, 0}},
        {"30 degrees down, aside", {0, 25, 40}, {0, 25 - 40 * 0.57735f, 0}, {22, -3, -4}},
    };
    BillboardOptions options = billboardDefaultOptions();
    options.sizeInPixels = 1;
    options.pivotV = 0.5f;
    const Float3 position[1] = {{0, 0, 0}};
    SetOwner owner;
    ASSERT_EQ(billboardSetCreate(1, position, nullptr, nullptr, 40, 100, &owner.set), BillboardOk);
    for (const Case& c : cases) {
        const BillboardView view = viewFrom(c.eye, c.centre);
        glLoadMatrixf(view.matrix);
        ASSERT_EQ(billboardSetUpdatePositions(owner.set, 0, 1, &c.position), BillboardOk);
        for (int t = 0; t < billboardTechniqueCount; ++t) {
            const BillboardTechnique technique = static_cast<BillboardTechnique>(t);
            SCOPED_TRACE(std::string(c.name) + ", technique " + std::to_string(t));
            ASSERT_EQ(billboardSetFill(owner.set, view, technique, options, BillboardUnsorted),
                      BillboardOk);
            glClear(GL_COLOR_BUFFER_BIT);
            billboardSetDraw(owner.set);
            const PixelBox drawn = litBox();
            const PixelBox expected =
                expectedBox(view, projection, technique, c.position, 40, 100, options.pivotV);
            EXPECT_NEAR(drawn.left, expected.left, 1);
            EXPECT_NEAR(drawn.right, expected.right, 1);
            EXPECT_NEAR(drawn.bottom, expected.bottom, 1);
            EXPECT_NEAR(drawn.top, expected.top, 1);
            if (technique == BillboardScreenSpherical || technique == BillboardAxesSpherical) {
                EXPECT_EQ(drawn.right - drawn.left + 1, 40);
                EXPECT_EQ(drawn.top - drawn.bottom + 1, 100);
            }
        }
    }
}

// A billboard moved within its cell, to where the cell had no billboard:
// the cell's box must take it. A forest on the ground in 9 cells and one
// billboard high above a corner; a tree lifted high over the middle cell is
// in view of an eye that looks up and sees none of the ground.
TEST(BillboardSetCulling, ABillboardMovedWithinItsCellIsStillSeen) {
    std::vector<Float3> positions;
    for (int i = 0; i < 900; ++i) {
        positions.push_back({-300 + 20.0f * (i % 30), 0, -300 + 20.0f * (i / 30)});
    }
    positions.push_back({-300, 100, -300});
    SetOwner owner;
    ASSERT_EQ(billboardSetCreate(901, positions.data(), nullptr, nullptr, 2, 2, &owner.set),
              BillboardOk);
    const float f = 1.0f / std::tan(10.0f * 3.14159265f / 180.0f);
    const float projection[16] = {f, 0, 0, 0, 0, f, 0, 0, 0, 0, -1.002f, -1, 0, 0, -0.2002f, 0};
    ASSERT_EQ(billboardSetChangeCulling(owner.set, projection), BillboardOk);
    // From the middle of the forest, 50 units up, looking straight up a
    // little aside: a narrow view of the sky.
    const BillboardView view = viewFrom({0, 50, 0}, {0, 100, 1});
    const Float3 lifted = {0, 90, 5};
    const int tree = 15 * 30 + 15; // the one at (0, 0, 0)
    ASSERT_EQ(billboardSetFill(owner.set, view, BillboardFixed, billboardDefaultOptions(),
                               BillboardUnsorted),
              BillboardOk);
    EXPECT_EQ(owner.set->filledQuads, 0) << "the view sees only the sky";
    ASSERT_EQ(billboardSetUpdatePositions(owner.set, tree, 1, &lifted), BillboardOk);
    ASSERT_EQ(billboardSetFill(owner.set, view, BillboardFixed, billboardDefaultOptions(),
                               BillboardUnsorted),
              BillboardOk);
    ASSERT_EQ(owner.set->filledQuads, 1);
    EXPECT_EQ(billboardSetQuadSource(owner.set, 0), tree);
}

// Holds a culled fill of the set against the spheres worked out in double:
// every billboard whose sphere reaches into the view volume is kept, and
// none whose sphere lies wholly outside. Returns how many were kept.
static int expectCulledAsTheSpheresSay(const BillboardSet* set, const BillboardView& view,
                                       const float* projection, BillboardTechnique technique,
                                       const std::vector<Float3>& positions, float width,
                                       float height) {
    std::vector<bool> kept(positions.size(), false);
    for (int k = 0; k < set->filledQuads; ++k) {
        const int i = billboardSetQuadSource(set, k);
        EXPECT_TRUE(i >= 0 && i < set->count) << "quad " << k;
        if (i >= 0 && i < set->count) {
            kept[i] = true;
        }
    }
    for (int i = 0; i < set->count; ++i) {
        Float3 corners[4];
        EXPECT_EQ(billboardCorners(view, technique, positions[i], width, height,
                                   billboardDefaultOptions(), corners),
                  BillboardOk);
        double radius = 0;
        for (const Float3& c : corners) {
            const double dx = static_cast<double>(c.x) - positions[i].x,
                         dy = static_cast<double>(c.y) - positions[i].y,
                         dz = static_cast<double>(c.z) - positions[i].z;
            radius = std::fmax(radius, std::sqrt(dx * dx + dy * dy + dz * dz));
        }
        const int outside = sphereOutside(projection, view.matrix, positions[i], radius);
        if (outside >= 0) {
            EXPECT_EQ(kept[i], outside == 0) << "billboard " << i;
        }
    }
    return set->filledQuads;
}

// Finite positions at the edges of the float range: a forest of 1,000 at
// y = 0 with one billboard damped to y = 1e-40 (an extent of the grid that
// is subnormal), and the forest with one billboard at each of x = -3e38
// and 3e38 (an extent past FLT_MAX). Each is culled as its spheres say,
// made so, and moved so by an update from ordinary positions in the
// forest's plane (out of its cells, so that the fill groups the set anew).
TEST(BillboardSetCulling, PositionsAtTheFloatRangesEdgesAreGroupedAndCulled) {
    std::vector<Float3> forest;
    for (int i = 0; i < 1000; ++i) {
        forest.push_back({2.0f * (i % 40), 0, -3.0f * (i / 40)});
    }
    struct Layout {
        const char* name;
        std::vector<Float3> ordinary, hostile; // the billboards after the forest
    };
    const Layout layouts[] = {
        {"one at y = 1e-40", {{10, 0, -10}}, {{10, 1e-40f, -10}}},
        {"two at x = -3e38 and 3e38",
         {{10, 0, -10}, {20, 0, -20}},
         {{-3e38f, 0, -5}, {3e38f, 0, -5}}},
    };
    const float f = 1.0f / std::tan(22.5f * 3.14159265f / 180.0f);
    const float projection[16] = {f * 9 / 16, 0, 0,       0,  0, f, 0,        0,
                                  0,          0, -1.002f, -1, 0, 0, -0.2002f, 0};
    const BillboardView view = viewFrom({39, 5, 30}, {39, 0, -36});
    const BillboardTechnique technique = BillboardScreenSpherical;
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        std::vector<Float3> ordinary = forest, hostile = forest;
        ordinary.insert(ordinary.end(), layout.ordinary.begin(), layout.ordinary.end());
        hostile.insert(hostile.end(), layout.hostile.begin(), layout.hostile.end());
        const int n = static_cast<int>(hostile.size());
        const int extra = static_cast<int>(layout.hostile.size());
        for (int path = 0; path < 2; ++path) {
            SCOPED_TRACE(path == 0 ? "made so" : "moved so");
            SetOwner owner;
            ASSERT_EQ(billboardSetCreate(n, path == 0 ? hostile.data() : ordinary.data(), nullptr,
                                         nullptr, 2, 2, &owner.set),
                      BillboardOk);
            ASSERT_EQ(billboardSetChangeCulling(owner.set, projection), BillboardOk);
            if (path == 1) {
                ASSERT_EQ(billboardSetFill(owner.set, view, technique, billboardDefaultOptions(),
                                           BillboardUnsorted),
                          BillboardOk);
                ASSERT_EQ(billboardSetUpdatePositions(owner.set, 1000, extra, &hostile[1000]),
                          BillboardOk);
            }
            ASSERT_EQ(billboardSetFill(owner.set, view, technique, billboardDefaultOptions(),
                                       BillboardUnsorted),
                      BillboardOk);
            const int kept =
                expectCulledAsTheSpheresSay(owner.set, view, projection, technique, hostile, 2, 2);
            EXPECT_GT(kept, 300);
            EXPECT_LT(kept, 1000);
        }
    }
}

// ---- Drawing beside the caller's client arrays -------------------------------------

// size bytes at the very end of a readable page, the page after them
// unreadable: GL reading one byte past them faults at once.
struct GuardedArray {
    size_t pageSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    unsigned char* pages = nullptr;
    unsigned char* data = nullptr;
    explicit GuardedArray(size_t size) {
        void* mapped =
            mmap(nullptr, 2 * pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(mapped, MAP_FAILED);
        pages = static_cast<unsigned char*>(mapped);
        EXPECT_EQ(mprotect(pages + pageSize, pageSize, PROT_NONE), 0);
        data = pages + pageSize - size;
    }
    ~GuardedArray() {
        munmap(pages, 2 * pageSize);
    }
    template <typename T> void fill(int count, std::initializer_list<T> element) {
        T* out = reinterpret_cast<T*>(data);
        for (int k = 0; k < count; ++k) {
            for (T value : element) {
                *out++ = value;
            }
        }
    }
};

// Every client array's switch, pointer and buffer, on every texture unit
// and for every generic attribute, with the client active texture unit,
// the GL_ARRAY_BUFFER binding, the bound vertex array object and the
// current colour: each as a named line, so that a difference names itself.
static std::vector<std::string> clientStateNow() {
    std::vector<std::string> lines;
    auto add = [&lines](const std::string& name, const void* value) {
        char text[64];
        std::snprintf(text, sizeof text, " %p", value);
        lines.push_back(name + text);
    };
    auto addInteger = [&lines](const std::string& name, GLint value) {
        lines.push_back(name + " " + std::to_string(value));
    };
    const GLint activeUnit = readInteger(GL_CLIENT_ACTIVE_TEXTURE);
    addInteger("client active texture", activeUnit);
    addInteger("array buffer", readInteger(GL_ARRAY_BUFFER_BINDING));
    addInteger("vertex array object", readInteger(GL_VERTEX_ARRAY_BINDING));
    struct Array {
        const char* name;
        GLenum on, pointer, buffer;
    };
    const Array arrays[] = {
        {"vertex", GL_VERTEX_ARRAY, GL_VERTEX_ARRAY_POINTER, GL_VERTEX_ARRAY_BUFFER_BINDING},
        {"normal", GL_NORMAL_ARRAY, GL_NORMAL_ARRAY_POINTER, GL_NORMAL_ARRAY_BUFFER_BINDING},
        {"colour", GL_COLOR_ARRAY, GL_COLOR_ARRAY_POINTER, GL_COLOR_ARRAY_BUFFER_BINDING},
        {"index", GL_INDEX_ARRAY, GL_INDEX_ARRAY_POINTER, GL_INDEX_ARRAY_BUFFER_BINDING},
        {"edge flag", GL_EDGE_FLAG_ARRAY, GL_EDGE_FLAG_ARRAY_POINTER,
         GL_EDGE_FLAG_ARRAY_BUFFER_BINDING},
        {"secondary colour", GL_SECONDARY_COLOR_ARRAY, GL_SECONDARY_COLOR_ARRAY_POINTER,
         GL_SECONDARY_COLOR_ARRAY_BUFFER_BINDING},
        {"fog coordinate", GL_FOG_COORD_ARRAY, GL_FOG_COORD_ARRAY_POINTER,
         GL_FOG_COORD_ARRAY_BUFFER_BINDING},
        {"texture coordinate", GL_TEXTURE_COORD_ARRAY, GL_TEXTURE_COORD_ARRAY_POINTER,
         GL_TEXTURE_COORD_ARRAY_BUFFER_BINDING},
    };
    const GLint units = readInteger(GL_MAX_TEXTURE_COORDS);
    for (int unit = 0; unit < units; ++unit) {
        glClientActiveTexture(GL_TEXTURE0 + unit);
        for (const Array& a : arrays) {
            if (a.on == GL_TEXTURE_COORD_ARRAY || unit == 0) {
                const std::string name =
                    std::string(a.name) + (a.on == GL_TEXTURE_COORD_ARRAY
                                               ? " of unit " + std::to_string(unit)
                                               : std::string());
                GLvoid* pointer = nullptr;
                glGetPointerv(a.pointer, &pointer);
                addInteger(name + " on", glIsEnabled(a.on));
                add(name + " pointer", pointer);
                addInteger(name + " buffer", readInteger(a.buffer));
            }
        }
    }
    glClientActiveTexture(static_cast<GLenum>(activeUnit));
    const GLint attributes = readInteger(GL_MAX_VERTEX_ATTRIBS);
    for (GLuint i = 0; i < static_cast<GLuint>(attributes); ++i) {
        const std::string name = "generic attribute " + std::to_string(i);
        GLint on = 0, buffer = 0;
        GLvoid* pointer = nullptr;
        glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &on);
        glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &buffer);
        glGetVertexAttribPointerv(i, GL_VERTEX_ATTRIB_ARRAY_POINTER, &pointer);
        addInteger(name + " on", on);
        add(name + " pointer", pointer);
        addInteger(name + " buffer", buffer);
    }
    GLfloat colour[4];
    glGetFloatv(GL_CURRENT_COLOR, colour);
    for (int c = 0; c < 4; ++c) {
        lines.push_back("current colour " + std::to_string(c) + " " + std::to_string(colour[c]));
    }
    return lines;
}

static std::vector<unsigned char> windowPixels() {
    std::vector<unsigned char> pixels(4 * testWindowWidth * testWindowHeight);
    glReadPixels(0, 0, testWindowWidth, testWindowHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

// A GLSL 1.20 program that colours each vertex with the generic attribute
// at location, "tint"; the caller deletes it.
static GLuint tintProgram(GLuint location) {
    static const char* vertex =
        "#version 120\n"
        "attribute vec4 tint;\n"
        "void main() { gl_Position = ftransform(); gl_FrontColor = tint; }\n";
    static const char* fragment = "#version 120\n"
                                  "void main() { gl_FragColor = gl_Color; }\n";
    const GLuint program = glCreateProgram();
    for (GLenum type : {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER}) {
        const GLuint shader = glCreateShader(type);
        const char* source = type == GL_VERTEX_SHADER ? vertex : fragment;
        glShaderSource(shader, 1, &source, nullptr);
        glCompileShader(shader);
        glAttachShader(program, shader);
        glDeleteShader(shader);
    }
    glBindAttribLocation(program, location, "tint");
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    EXPECT_EQ(linked, GL_TRUE);
    return program;
}

// A new buffer of one quad's 4 vertices, bound to GL_ARRAY_BUFFER, with the
// vertex array on and pointing into it; the caller deletes the buffer.
static void verticesInABuffer(GLuint* buffer) {
    static const float quad[12] = {0, 0, 0, 100, 0, 0, 100, 100, 0, 0, 100, 0};
    glGenBuffers(1, buffer);
    glBindBuffer(GL_ARRAY_BUFFER, *buffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
    glVertexPointer(3, GL_FLOAT, 0, nullptr);
    glEnableClientState(GL_VERTEX_ARRAY);
}

// 1,000 quads of 12 x 10 pixels on a grid of 16 x 14 over the window, drawn
// beside client arrays of the caller's that hold 4 vertices, each with the
// server state that makes the draw read it (colour sum, fog from the
// coordinate, lighting, outlines, texturing on every unit, a program):
// a set that left any of them on would read past its end into an
// unreadable page. A buffer bound to GL_ARRAY_BUFFER would turn the set's
// pointers into offsets into it, and a bound vertex array object would
// refuse them. Each draw gives the picture of the same state without the
// caller's array, no GL error, and leaves the client state as it was.
TEST_F(GlTest, DrawTurnsTheCallersClientArraysOffAndLeavesThemAsTheyWere) {
    std::vector<Float3> positions;
    for (int i = 0; i < 1000; ++i) {
        positions.push_back({16.0f * (i % 40) + 2, 14.0f * (i / 40) + 2, 0});
    }
    SetOwner owner;
    ASSERT_EQ(billboardSetCreate(1000, positions.data(), nullptr, nullptr, 12, 10, &owner.set),
              BillboardOk);
    float projection[16];
    const BillboardView view = pixelView(projection);
    BillboardOptions options = billboardDefaultOptions();
    options.pivotU = options.pivotV = 0;
    ASSERT_EQ(billboardSetFill(owner.set, view, BillboardFixed, options, BillboardUnsorted),
              BillboardOk);
    const std::vector<unsigned char> blank = windowPixels();

    const GLint lastUnit =
        std::min(readInteger(GL_MAX_TEXTURE_UNITS), readInteger(GL_MAX_TEXTURE_COORDS)) - 1;
    const GLuint lastAttribute = static_cast<GLuint>(readInteger(GL_MAX_VERTEX_ATTRIBS)) - 1;
    // What one case makes: its texture, program, buffer, vertex array.
    struct Made {
        GLuint texture = 0, program = 0, buffer = 0, vertexArray = 0;
    };
    struct Case {
        const char* name;
        // The server state that reads the array, pushed and popped around
        // the case; the caller's array, turned on and off again.
        void (*state)(Made& made, GLint lastUnit, GLuint lastAttribute);
        void (*on)(GuardedArray& a, Made& made, GLint lastUnit, GLuint lastAttribute);
        void (*off)(Made& made, GLint lastUnit, GLuint lastAttribute);
    };
    const Case cases[] = {
        {"secondary colours, summed",
         [](Made&, GLint, GLuint) {
             glEnable(GL_COLOR_SUM);
             glColor3f(0.3f, 0.3f, 0.3f);
             glSecondaryColor3f(0, 0, 0);
         },
         [](GuardedArray& a, Made&, GLint, GLuint) {
             a.fill<unsigned char>(4, {255, 0, 0});
             glSecondaryColorPointer(3, GL_UNSIGNED_BYTE, 0, a.data);
             glEnableClientState(GL_SECONDARY_COLOR_ARRAY);
         },
         [](Made&, GLint, GLuint) { glDisableClientState(GL_SECONDARY_COLOR_ARRAY); }},
        {"fog coordinates, fogged",
         [](Made&, GLint, GLuint) {
             static const float red[4] = {1, 0, 0, 1};
             glEnable(GL_FOG);
             glFogi(GL_FOG_MODE, GL_LINEAR);
             glFogf(GL_FOG_START, 0);
             glFogf(GL_FOG_END, 1);
             glFogfv(GL_FOG_COLOR, red);
             glFogi(GL_FOG_COORD_SRC, GL_FOG_COORD);
             glFogCoordf(0);
         },
         [](GuardedArray& a, Made&, GLint, GLuint) {
             a.fill<float>(4, {1});
             glFogCoordPointer(GL_FLOAT, 0, a.data);
             glEnableClientState(GL_FOG_COORD_ARRAY);
         },
         [](Made&, GLint, GLuint) { glDisableClientState(GL_FOG_COORD_ARRAY); }},
        {"normals, lit",
         [](Made&, GLint, GLuint) {
             glEnable(GL_LIGHTING);
             glEnable(GL_LIGHT0);
             glNormal3f(0, 0, 1);
         },
         [](GuardedArray& a, Made&, GLint, GLuint) {
             a.fill<float>(4, {0, 0, -1});
             glNormalPointer(GL_FLOAT, 0, a.data);
             glEnableClientState(GL_NORMAL_ARRAY);
         },
         [](Made&, GLint, GLuint) { glDisableClientState(GL_NORMAL_ARRAY); }},
        {"edge flags, outlined",
         [](Made&, GLint, GLuint) {
             glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
             glEdgeFlag(GL_TRUE);
         },
         [](GuardedArray& a, Made&, GLint, GLuint) {
             a.fill<GLboolean>(4, {GL_FALSE});
             glEdgeFlagPointer(0, a.data);
             glEnableClientState(GL_EDGE_FLAG_ARRAY);
         },
         [](Made&, GLint, GLuint) { glDisableClientState(GL_EDGE_FLAG_ARRAY); }},
        {"colour indices", [](Made&, GLint, GLuint) {},
         [](GuardedArray& a, Made&, GLint, GLuint) {
             a.fill<float>(4, {7});
             glIndexPointer(GL_FLOAT, 0, a.data);
             glEnableClientState(GL_INDEX_ARRAY);
         },
         [](Made&, GLint, GLuint) { glDisableClientState(GL_INDEX_ARRAY); }},
        {"colours", [](Made&, GLint, GLuint) { glColor3f(0.3f, 0.3f, 0.3f); },
         [](GuardedArray& a, Made&, GLint, GLuint) {
             a.fill<unsigned char>(4, {255, 0, 0, 255});
             glColorPointer(4, GL_UNSIGNED_BYTE, 0, a.data);
             glEnableClientState(GL_COLOR_ARRAY);
         },
         [](Made&, GLint, GLuint) { glDisableClientState(GL_COLOR_ARRAY); }},
        {"texture coordinates of every unit but 0, textured there",
         [](Made& made, GLint lastUnit, GLuint) {
             // Red at s = 0.25, green at 0.75: the current coordinates show
             // red on every unit, the caller's arrays green.
             static const unsigned char texels[8] = {255, 0, 0, 255, 0, 255, 0, 255};
             glGenTextures(1, &made.texture);
             for (GLint unit = 1; unit <= lastUnit; ++unit) {
                 glActiveTexture(GL_TEXTURE0 + unit);
                 glBindTexture(GL_TEXTURE_2D, made.texture);
                 glEnable(GL_TEXTURE_2D);
                 glMultiTexCoord2f(GL_TEXTURE0 + unit, 0.25f, 0.5f);
             }
             glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
             glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
             glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
             glActiveTexture(GL_TEXTURE0);
         },
         [](GuardedArray& a, Made&, GLint lastUnit, GLuint) {
             a.fill<float>(4, {0.75f, 0.5f});
             for (GLint unit = 1; unit <= lastUnit; ++unit) {
                 glClientActiveTexture(GL_TEXTURE0 + unit);
                 glTexCoordPointer(2, GL_FLOAT, 0, a.data);
                 glEnableClientState(GL_TEXTURE_COORD_ARRAY);
             }
         },
         [](Made& made, GLint lastUnit, GLuint) {
             for (GLint unit = 1; unit <= lastUnit; ++unit) {
                 glClientActiveTexture(GL_TEXTURE0 + unit);
                 glDisableClientState(GL_TEXTURE_COORD_ARRAY);
             }
             glClientActiveTexture(GL_TEXTURE0);
             glDeleteTextures(1, &made.texture);
         }},
        {"generic attribute 0, which stands for the vertex", [](Made&, GLint, GLuint) {},
         [](GuardedArray& a, Made&, GLint, GLuint) {
             a.fill<float>(4, {300, 200, 0});
             glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, a.data);
             glEnableVertexAttribArray(0);
         },
         [](Made&, GLint, GLuint) { glDisableVertexAttribArray(0); }},
        {"the last generic attribute, read by a program",
         [](Made& made, GLint, GLuint lastAttribute) {
             made.program = tintProgram(lastAttribute);
             glUseProgram(made.program);
             glVertexAttrib4f(lastAttribute, 0, 1, 0, 1);
         },
         [](GuardedArray& a, Made&, GLint, GLuint lastAttribute) {
             a.fill<unsigned char>(4, {255, 0, 0, 255});
             glVertexAttribPointer(lastAttribute, 4, GL_UNSIGNED_BYTE, GL_TRUE, 0, a.data);
             glEnableVertexAttribArray(lastAttribute);
         },
         [](Made& made, GLint, GLuint lastAttribute) {
             glDisableVertexAttribArray(lastAttribute);
             glUseProgram(0);
             glDeleteProgram(made.program);
         }},
        {"a buffer bound to GL_ARRAY_BUFFER, the vertices in it", [](Made&, GLint, GLuint) {},
         [](GuardedArray&, Made& made, GLint, GLuint) { verticesInABuffer(&made.buffer); },
         [](Made& made, GLint, GLuint) {
             glDisableClientState(GL_VERTEX_ARRAY);
             glBindBuffer(GL_ARRAY_BUFFER, 0);
             glVertexPointer(3, GL_FLOAT, 0, nullptr);
             glDeleteBuffers(1, &made.buffer);
         }},
        {"a bound vertex array object, its vertices in a buffer", [](Made&, GLint, GLuint) {},
         [](GuardedArray&, Made& made, GLint, GLuint) {
             glGenVertexArrays(1, &made.vertexArray);
             glBindVertexArray(made.vertexArray);
             verticesInABuffer(&made.buffer);
         },
         [](Made& made, GLint, GLuint) {
             glBindVertexArray(0);
             glBindBuffer(GL_ARRAY_BUFFER, 0);
             glDeleteVertexArrays(1, &made.vertexArray);
             glDeleteBuffers(1, &made.buffer);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Made made;
        GuardedArray array(64);
        glPushAttrib(GL_ALL_ATTRIB_BITS);
        c.state(made, lastUnit, lastAttribute);
        glClear(GL_COLOR_BUFFER_BIT);
        billboardSetDraw(owner.set);
        const std::vector<unsigned char> expected = windowPixels();
        ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

        c.on(array, made, lastUnit, lastAttribute);
        const std::vector<std::string> before = clientStateNow();
        glClear(GL_COLOR_BUFFER_BIT);
        billboardSetDraw(owner.set);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        const std::vector<unsigned char> drawn = windowPixels();
        const std::vector<std::string> after = clientStateNow();
        ASSERT_EQ(before.size(), after.size());
        for (size_t k = 0; k < before.size(); ++k) {
            EXPECT_EQ(after[k], before[k]);
        }
        c.off(made, lastUnit, lastAttribute);
        glPopAttrib();

        EXPECT_NE(expected, blank) << "the quads were drawn";
        EXPECT_TRUE(expected == drawn) << "the caller's array changed the picture";
    }
}

// ---- Reasons ---------------------------------------------------------------

// Every description both sets refuse is refused with its reason, and leaves
// out null; the sound one the rows spoil is made.
TEST(BillboardSetReasons, DescriptionsAreRefusedAsBothSetsRefuseThem) {
    {
        SetOwner made;
        ASSERT_EQ(billboardSetCreateFrom(soundTestDescription(), &made.set), BillboardOk);
    }
    for (const DescriptionRefusal& row : descriptionRefusals) {
        SCOPED_TRACE(row.reason);
        BillboardSetDescription d = soundTestDescription();
        row.spoil(d);
        refuseSomethingElse();
        int notASet = 0;
        BillboardSet* set = reinterpret_cast<BillboardSet*>(&notASet);
        EXPECT_EQ(billboardSetCreateFrom(d, &set), BillboardBadInput);
        EXPECT_EQ(set, nullptr);
        EXPECT_STREQ(billboardLastRefusal(), row.reason);
    }
}

// Every refusal names its reason: one row per reason, each a call refused
// for that reason alone and the exact text it must name.
TEST(BillboardSetReasons, EveryRefusalNamesItsReason) {
    static const Float3 positions[2] = {{1, 0, -5}, {2, 0, -6}};
    static const float frames[8] = {0, 0, 1, 1, 0, 0, 0.5f, 0.5f};
    static const unsigned char colour[4] = {1, 2, 3, 4};
    const float sizes[2] = {1, 1};
    const float rotation = 0;
    const unsigned char flip = 0;
    const float nanProjection[16] = {1, 0, 0, 0, 0, notANumber, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // A set that keeps every attribute on a 2 x 2 grid, and one that keeps none.
    BillboardSetDescription fine = {};
    fine.count = 2;
    fine.positions = positions;
    fine.width = fine.height = 1;
    SetOwner bare, kept;
    ASSERT_EQ(billboardSetCreateFrom(fine, &bare.set), BillboardOk);
    BillboardSetDescription all = fine;
    all.keep = BillboardKeepSizes | BillboardKeepRotations | BillboardKeepColours |
               BillboardKeepFrames | BillboardKeepFlips;
    all.frameColumns = all.frameRows = 2;
    ASSERT_EQ(billboardSetCreateFrom(all, &kept.set), BillboardOk);
    // Frames but no grid: frame indices are refused whatever their count,
    // as the GPU set refuses them.
    BillboardSetDescription framesOnly = fine;
    framesOnly.keep = BillboardKeepFrames;
    SetOwner gridless;
    ASSERT_EQ(billboardSetCreateFrom(framesOnly, &gridless.set), BillboardOk);
    // Corners past the float range; an eye whose offset from a billboard
    // does not fit a float, looking at it along -z.
    const Float3 far = {3e38f, 0, -10};
    SetOwner huge, distant;
    ASSERT_EQ(billboardSetCreate(1, &far, nullptr, nullptr, 1e38f, 1, &huge.set), BillboardOk);
    ASSERT_EQ(billboardSetCreate(1, &far, nullptr, nullptr, 6, 6, &distant.set), BillboardOk);
    const BillboardView view = viewFrom({0, 1, 0}, {0, 1, -1});
    const BillboardView farView = viewFrom({-3e38f, 0, 0}, {-3e38f, 0, -1});
    const BillboardOptions options = billboardDefaultOptions();
    // Pivot -1: the right edge two widths to the right of the position.
    BillboardOptions pivotFar = options;
    pivotFar.pivotU = -1;
    struct Row {
        const char* reason;
        std::function<BillboardStatus()> call;
    };
    const std::string unknownTechnique =
        "technique is not one of 0 to " + std::to_string(billboardTechniqueCount - 1);
    const Row rows[] = {
        {"out is null", [&] { return billboardSetCreateFrom(fine, nullptr); }},
        {"set is null", [&] { return billboardSetUpdatePositions(nullptr, 0, 1, positions); }},
        {"first or count is negative",
         [&] { return billboardSetUpdatePositions(kept.set, -1, 1, positions); }},
        {"first + count is beyond the capacity",
         [&] { return billboardSetUpdatePositions(kept.set, 1, 2, positions); }},
        {"array is null with count above 0",
         [&] { return billboardSetUpdatePositions(kept.set, 0, 1, nullptr); }},
        {"set keeps no sizes", [&] { return billboardSetUpdateSizes(bare.set, 0, 1, sizes); }},
        {"set keeps no rotations",
         [&] { return billboardSetUpdateRotations(bare.set, 0, 1, &rotation); }},
        {"set keeps no colours", [&] { return billboardSetUpdateColours(bare.set, 0, 1, colour); }},
        {"set keeps no frames", [&] { return billboardSetUpdateFrames(bare.set, 0, 1, frames); }},
        {"frame indices without a frame grid",
         [&] { return billboardSetUpdateFrameIndices(gridless.set, 0, 0, nullptr); }},
        {"set keeps no flips", [&] { return billboardSetUpdateFlips(bare.set, 0, 1, &flip); }},
        {"count is outside 0 to capacity", [&] { return billboardSetChangeCount(kept.set, 3); }},
        {"projection is not finite",
         [&] { return billboardSetChangeCulling(kept.set, nanProjection); }},
        {"sort order is not one of 0 to 2",
         [&] {
             return billboardSetFill(kept.set, view, BillboardFixed, options,
                                     static_cast<BillboardSortOrder>(3));
         }},
        // The core's reason, for a technique it does not know.
        {unknownTechnique.c_str(),
         [&] {
             return billboardSetFill(kept.set, view,
                                     static_cast<BillboardTechnique>(billboardTechniqueCount),
                                     options, BillboardUnsorted);
         }},
        {"corners would not be finite",
         [&] {
             return billboardSetFill(huge.set, view, BillboardFixed, pivotFar, BillboardUnsorted);
         }},
        {"eye minus position overflows float",
         [&] {
             return billboardSetFill(distant.set, farView, BillboardTrueCylindrical, options,
                                     BillboardUnsorted);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        refuseSomethingElse();
        EXPECT_EQ(row.call(), BillboardBadInput);
        EXPECT_STREQ(billboardLastRefusal(), row.reason);
    }
}
