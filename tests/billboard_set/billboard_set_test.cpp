// Billboard sets in a real GL context: creation and its bad input, the fill
// against billboardCorners quad for quad, the back-to-front order against a
// stable sort, no allocation per fill, and the demo's frame drawn with a set
// in place of the per-tree pass, pixel for pixel.
#include "billboard_set.h"
#include "scene_fixture.h"

#include <GL/glu.h>

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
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
        releaseBillboardSet(set);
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
            createBillboardSet(c.count, c.positions, c.sizes, c.rotations, c.width, c.height, &set);
        EXPECT_EQ(status, c.status);
        if (c.status == BillboardOk) {
            ASSERT_NE(set, nullptr);
            EXPECT_EQ(set->count, c.count);
            EXPECT_EQ(set->filledQuads, 0);
            EXPECT_EQ(set->sizes != nullptr, c.sizes != nullptr);
        } else {
            EXPECT_EQ(set, nullptr);
        }
        releaseBillboardSet(set);
    }
    EXPECT_EQ(createBillboardSet(1, good, nullptr, nullptr, 1, 1, nullptr), BillboardBadInput);
    releaseBillboardSet(nullptr);
}

TEST(BillboardSetCreate, CopiesItsInputAndWritesTheTextureCoordinates) {
    std::vector<Float3> positions = {{1, 2, 3}, {-4, 5, -6}, {7, 8, 9}};
    std::vector<float> sizes = {1, 2, 3, 4, 5, 6};
    std::vector<float> rotations = {0.1f, 0.2f, 0.3f};
    SetOwner owner;
    ASSERT_EQ(
        createBillboardSet(3, positions.data(), sizes.data(), rotations.data(), 6, 6, &owner.set),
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
        ASSERT_EQ(createBillboardSet(300, positions.data(), variant.sizes ? sizes.data() : nullptr,
                                     variant.rotations ? rotations.data() : nullptr, 5, 7,
                                     &owner.set),
                  BillboardOk);
        BillboardOptions options = defaultBillboardOptions();
        variant.adjust(options);
        for (int t = 0; t < billboardTechniqueCount; ++t) {
            const BillboardTechnique technique = static_cast<BillboardTechnique>(t);
            SCOPED_TRACE(std::string(variant.name) + ", technique " + std::to_string(technique));
            ASSERT_EQ(fillBillboardSet(owner.set, view, technique, options, BillboardUnsorted),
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
    ASSERT_EQ(createBillboardSet(4000, positions.data(), nullptr, nullptr, 2, 2, &owner.set),
              BillboardOk);
    // Looking down at 30 degrees: the view depth orders the upright quads wrongly.
    const BillboardView view = viewFrom({0, 5, 0}, {0.4f, 4.4f, -1});
    for (int t = 0; t < billboardTechniqueCount; ++t) {
        const BillboardTechnique technique = static_cast<BillboardTechnique>(t);
        for (BillboardSortOrder order : {BillboardBackToFront, BillboardFrontToBack}) {
            SCOPED_TRACE("technique " + std::to_string(t) + ", order " + std::to_string(order));
            ASSERT_EQ(
                fillBillboardSet(owner.set, view, technique, defaultBillboardOptions(), order),
                BillboardOk);
            std::vector<int> sources(4000);
            std::vector<int> named(4000, 0);
            for (int k = 0; k < 4000; ++k) {
                sources[k] = billboardSetQuadSource(owner.set, k);
                ASSERT_TRUE(sources[k] >= 0 && sources[k] < 4000);
                ASSERT_EQ(++named[sources[k]], 1) << "billboard " << sources[k] << " twice";
            }
            expectFillOrder(view, technique, positions.data(), sources, order);
            expectFilledLikeTheCore(owner.set, view, technique, defaultBillboardOptions(), sources);
        }
        // Unsorted again: the set's own order.
        ASSERT_EQ(fillBillboardSet(owner.set, view, technique, defaultBillboardOptions(),
                                   BillboardUnsorted),
                  BillboardOk);
        expectFilledLikeTheCore(owner.set, view, technique, defaultBillboardOptions(), {});
    }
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
    ASSERT_EQ(createBillboardSet(600, positions.data(), nullptr, nullptr, 2, 2, &owner.set),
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
        ASSERT_EQ(setBillboardSetCulling(owner.set, c.culling ? projection : nullptr), BillboardOk);
        ASSERT_EQ(fillBillboardSet(owner.set, view, BillboardTrueCylindrical,
                                   defaultBillboardOptions(), c.sort),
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
    ASSERT_EQ(fillBillboardSet(owner.set, bad, BillboardTrueCylindrical, defaultBillboardOptions(),
                               BillboardBackToFront),
              BillboardBadInput);
    EXPECT_EQ(billboardSetQuadSource(owner.set, 0), -1);
}

TEST(BillboardSetFill, BadViewOrOptionsFillNothing) {
    const Float3 positions[2] = {{1, 0, -5}, {2, 0, -6}};
    SetOwner owner;
    ASSERT_EQ(createBillboardSet(2, positions, nullptr, nullptr, 1, 1, &owner.set), BillboardOk);
    const BillboardView good = viewFrom({0, 1, 0}, {0, 1, -1});
    ASSERT_EQ(fillBillboardSet(owner.set, good, BillboardScreenSpherical, defaultBillboardOptions(),
                               BillboardUnsorted),
              BillboardOk);
    EXPECT_EQ(owner.set->filledQuads, 2);

    BillboardView bad = good;
    bad.matrix[0] = notANumber;
    BillboardOptions badOptions = defaultBillboardOptions();
    badOptions.axis = {0, 0, 0};
    EXPECT_EQ(fillBillboardSet(owner.set, bad, BillboardScreenSpherical, defaultBillboardOptions(),
                               BillboardBackToFront),
              BillboardBadInput);
    EXPECT_EQ(owner.set->filledQuads, 0);
    EXPECT_EQ(fillBillboardSet(owner.set, good, BillboardScreenCylindrical, badOptions,
                               BillboardUnsorted),
              BillboardBadInput);
    EXPECT_EQ(fillBillboardSet(owner.set, good, static_cast<BillboardTechnique>(9),
                               defaultBillboardOptions(), BillboardUnsorted),
              BillboardBadInput);
    EXPECT_EQ(fillBillboardSet(nullptr, good, BillboardScreenSpherical, defaultBillboardOptions(),
                               BillboardUnsorted),
              BillboardBadInput);

    SetOwner empty;
    ASSERT_EQ(createBillboardSet(0, nullptr, nullptr, nullptr, 1, 1, &empty.set), BillboardOk);
    EXPECT_EQ(fillBillboardSet(empty.set, good, BillboardTrueSpherical, defaultBillboardOptions(),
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
        ASSERT_EQ(createBillboardSet(3, positions, c.sizes, nullptr, c.side, c.side, &owner.set),
                  BillboardOk);
        BillboardOptions options = defaultBillboardOptions();
        options.pivotU = c.pivotU;
        EXPECT_EQ(fillBillboardSet(owner.set, view, c.technique, options, BillboardBackToFront),
                  BillboardBadInput);
        EXPECT_EQ(owner.set->filledQuads, 0);
        EXPECT_EQ(billboardSetQuadSource(owner.set, 0), -1);
    }
    // In range, the same set fills.
    SetOwner owner;
    ASSERT_EQ(createBillboardSet(3, positions, nullptr, nullptr, 1e30f, 1e30f, &owner.set),
              BillboardOk);
    EXPECT_EQ(fillBillboardSet(owner.set, view, BillboardFixed, defaultBillboardOptions(),
                               BillboardUnsorted),
              BillboardOk);
    EXPECT_EQ(owner.set->filledQuads, 3);
}

static size_t bytesInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

TEST(BillboardSetFill, AllocatesNothingPerFill) {
    const size_t withoutProbe = bytesInUse();
    char* volatile probe = static_cast<char*>(std::malloc(4096));
    probe[0] = 1;
    const size_t withProbe = bytesInUse();
    std::free(probe);
    if (withProbe == withoutProbe) {
        GTEST_SKIP() << "this allocator is not the one mallinfo2 counts";
    }
    std::mt19937 rng(11);
    const std::vector<Float3> positions = randomPositions(rng, 5000, 100);
    std::vector<float> rotations(5000, 0.5f);
    SetOwner owner;
    ASSERT_EQ(
        createBillboardSet(5000, positions.data(), nullptr, rotations.data(), 1, 1, &owner.set),
        BillboardOk);
    const BillboardView view = viewFrom({0, 10, 30}, {0, 0, 0});
    BillboardOptions pixels = defaultBillboardOptions();
    pixels.sizeInPixels = 1;
    const size_t before = bytesInUse();
    for (int frame = 0; frame < 3; ++frame) {
        for (int t = 0; t < billboardTechniqueCount; ++t) {
            const BillboardTechnique technique = static_cast<BillboardTechnique>(t);
            for (BillboardSortOrder sort :
                 {BillboardUnsorted, BillboardBackToFront, BillboardFrontToBack}) {
                ASSERT_EQ(fillBillboardSet(owner.set, view, technique, pixels, sort), BillboardOk);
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
        ASSERT_EQ(createBillboardSet(3000, positions.data(), v.sizes ? sizes.data() : nullptr,
                                     nullptr, 20, 30, &owner.set),
                  BillboardOk);
        ASSERT_EQ(setBillboardSetCulling(owner.set, projection), BillboardOk);
        BillboardOptions options = defaultBillboardOptions();
        options.pivotU = v.pivotU;
        options.pivotV = v.pivotV;
        options.sizeInPixels = v.sizeInPixels;
        options.fieldOfViewY = 45;
        // Few pixels to the viewport: a pixel is more than a world unit
        // beyond a depth of about 36, so the quads grow with depth.
        options.viewportHeight = 30;
        ASSERT_EQ(fillBillboardSet(owner.set, view, v.technique, options, v.sort), BillboardOk);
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
        ASSERT_EQ(setBillboardSetCulling(owner.set, nullptr), BillboardOk);
        ASSERT_EQ(fillBillboardSet(owner.set, view, v.technique, options, v.sort), BillboardOk);
        EXPECT_EQ(owner.set->filledQuads, 3000);
    }
}

TEST(BillboardSetCulling, BadProjectionLeavesCullingAsItWas) {
    const Float3 positions[1] = {{0, 0, -5}};
    SetOwner owner;
    ASSERT_EQ(createBillboardSet(1, positions, nullptr, nullptr, 1, 1, &owner.set), BillboardOk);
    float projection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, -1, 0, 0, -2, 0};
    ASSERT_EQ(setBillboardSetCulling(owner.set, projection), BillboardOk);
    EXPECT_EQ(owner.set->culling, 1);
    projection[5] = infinity;
    EXPECT_EQ(setBillboardSetCulling(owner.set, projection), BillboardBadInput);
    EXPECT_EQ(owner.set->culling, 1);
    EXPECT_EQ(owner.set->projection[5], 1);
    EXPECT_EQ(setBillboardSetCulling(nullptr, projection), BillboardBadInput);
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
    ASSERT_EQ(createBillboardSet(400, grid.data(), nullptr, nullptr, 6, 6, &owner.set),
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
            ASSERT_EQ(fillBillboardSet(owner.set, view, technique, defaultBillboardOptions(),
                                       BillboardUnsorted),
                      BillboardOk);
            beginTreePass(treeTexture);
            drawBillboardSet(owner.set);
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
            ASSERT_EQ(setBillboardSetCulling(owner.set, projection), BillboardOk);
            drawSceneInMode(technique, false);
            ASSERT_EQ(fillBillboardSet(owner.set, view, technique, defaultBillboardOptions(),
                                       BillboardUnsorted),
                      BillboardOk);
            ASSERT_EQ(setBillboardSetCulling(owner.set, nullptr), BillboardOk);
            EXPECT_LT(owner.set->filledQuads, 400);
            beginTreePass(treeTexture);
            drawBillboardSet(owner.set);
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
    ASSERT_EQ(createBillboardSet(400, grid.data(), nullptr, nullptr, 6, 6, &owner.set),
              BillboardOk);
    drawSceneInMode(BillboardTrueCylindrical, false);
    const Frame empty = readFrame();
    BillboardView view;
    glGetFloatv(GL_MODELVIEW_MATRIX, view.matrix);
    view.eye = camera.position;
    ASSERT_EQ(fillBillboardSet(owner.set, view, BillboardTrueCylindrical, defaultBillboardOptions(),
                               BillboardUnsorted),
              BillboardOk);
    beginTreePass(treeTexture);
    drawBillboardSet(owner.set);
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
    drawBillboardSet(owner.set);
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
    ASSERT_EQ(createBillboardSet(1, positions, nullptr, nullptr, 6, 6, &owner.set), BillboardOk);
    drawSceneInMode(0, false);
    const Frame before = readFrame();
    drawBillboardSet(owner.set);
    drawBillboardSet(nullptr);
    EXPECT_EQ(differingPixels(before, readFrame()), 0);
    BillboardView view;
    glGetFloatv(GL_MODELVIEW_MATRIX, view.matrix);
    view.eye = camera.position;
    ASSERT_EQ(fillBillboardSet(owner.set, view, BillboardScreenSpherical, defaultBillboardOptions(),
                               BillboardUnsorted),
              BillboardOk);
    drawBillboardSet(owner.set);
    EXPECT_GT(differingPixels(before, readFrame()), 1000);
}
