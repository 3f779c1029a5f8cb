// The cell grid both billboard sets cull by, with no GL: its dimensions, the
// cell of each position and the counting sort, each against cells worked out
// by hand from the positions below.
#include "billboard_cells.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

// ---- Helpers ---------------------------------------------------------------

static const float infinity = std::numeric_limits<float>::infinity();

// A grid as the sets keep it, and the blocks the sort fills.
struct Grid {
    int dims[3];
    float low[3], high[3], perUnit[3];
    int cellCount;
    std::vector<int> cellOf, start;
    std::vector<unsigned> members;
    std::vector<float> bounds, largestSize;
};

static int cellOf(const Grid& g, const Float3& p) {
    return billboardCellIndexOf(g.dims, g.low, g.high, g.perUnit, p);
}

// Lays the grid over the positions and sorts them into it.
static Grid group(const std::vector<Float3>& positions, const float* sizes) {
    Grid g;
    const int n = static_cast<int>(positions.size());
    const int maxCells = billboardMaxCells(n);
    g.cellCount =
        layBillboardCellGrid(positions.data(), n, maxCells, g.dims, g.low, g.high, g.perUnit);
    g.cellOf.assign(n, -2);
    g.members.assign(n, 0xffffffffu);
    g.start.assign(maxCells + 1, -2);
    g.bounds.assign(6 * maxCells, 0.0f);
    g.largestSize.assign(2 * maxCells, -1.0f);
    sortBillboardsIntoCells(g.dims, g.low, g.high, g.perUnit, g.cellCount, positions.data(), sizes,
                            n, g.cellOf.data(), g.start.data(), g.members.data(), g.bounds.data(),
                            g.largestSize.data());
    return g;
}

static void expectBox(const Grid& g, int c, const float expected[6]) {
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(g.bounds[6 * c + k], expected[k]) << "cell " << c << ", bound " << k;
    }
}

// ---- Tests -----------------------------------------------------------------

// Cubes of the side that gives n / 64 cells over the spread axes, worked out
// here: side = (volume / wanted)^(1 / axes), ceil(extent / side) per axis,
// the side times 1.25 while the product passes maxCells.
TEST(BillboardCells, DimensionsFollowTheExtentAndTheCount) {
    struct Case {
        double extent[3];
        int n, maxCells;
        int dims[3];
    } cases[] = {
        // wanted 2, side sqrt(2400 / 2) = 34.6: 80 / 34.6 = 2.3 -> 3, 30 / 34.6 -> 1
        {{80, 0, 30}, 128, 100, {3, 1, 1}},
        // wanted 64, side sqrt(6000 / 64) = 9.68: 600 -> 62, 10 -> 2
        {{600, 10, 0}, 4096, 257, {62, 2, 1}},
        // a line: wanted 10, side 0.5, 5 / 0.5 = 10 exactly
        {{5, 0, 0}, 640, 41, {10, 1, 1}},
        // wanted 1000 capped at 10: side 46.4 gives 3 x 3 x 3 = 27 cells, too
        // many; side 58.0 gives 2 x 2 x 2
        {{100, 100, 100}, 64000, 10, {2, 2, 2}},
        // wanted 30 capped at 24: side sqrt(300 / 24) = 3.54 gives 9 x 3 = 27
        // cells, too many; side 4.42 gives 7 x 3 (uncapped, side sqrt(10)
        // would end at 8 x 3, and a widening by 1.5 at 6 x 2)
        {{30, 10, 0}, 1920, 24, {7, 3, 1}},
        // one cell only, however wide
        {{1000, 1000, 0}, 100000, 1, {1, 1, 1}},
        // no extent at all, and fewer than 64 billboards
        {{0, 0, 0}, 1000, 16, {1, 1, 1}},
        {{7, 3, 2}, 5, 1, {1, 1, 1}},
    };
    for (const Case& c : cases) {
        int dims[3] = {-1, -1, -1};
        const int total = chooseBillboardCellDims(c.extent, c.n, c.maxCells, dims);
        EXPECT_EQ(dims[0], c.dims[0]) << "n " << c.n << ", extent x " << c.extent[0];
        EXPECT_EQ(dims[1], c.dims[1]) << "n " << c.n << ", extent x " << c.extent[0];
        EXPECT_EQ(dims[2], c.dims[2]) << "n " << c.n << ", extent x " << c.extent[0];
        EXPECT_EQ(total, c.dims[0] * c.dims[1] * c.dims[2]) << "n " << c.n;
    }
    EXPECT_EQ(billboardMaxCells(0), 1);
    EXPECT_EQ(billboardMaxCells(15), 1);
    EXPECT_EQ(billboardMaxCells(16), 2);
    EXPECT_EQ(billboardMaxCells(102400), 6401);
}

// 512 billboards in the plane z = 5 over x 0..8, y 0..4: 8 cells wanted,
// side sqrt(32 / 8) = 2, so 4 x 2 x 1 cells of 2 x 2 (0.5 cells per unit),
// cell (x, y) numbered 4 y + x. Billboards 0..7 stand where the cell is worth
// working out; 8..511 all stand at (3, 1, 5), in cell 1.
TEST(BillboardCells, PositionsFallIntoTheirCellsAndSortByCell) {
    std::vector<Float3> positions = {
        {8, 4, 5},       // 0: the far corner, past the last boundary: cell (3, 1) = 7
        {0, 0, 5},       // 1: the low corner: cell 0
        {2, 0, 5},       // 2: on the face x = 2, which is cell 1's: cell 1
        {1.999f, 3, 5},  // 3: just below that face, y in the upper row: cell 4
        {6, 2, 5},       // 4: on two faces at once: cell (3, 1) = 7
        {5, 1, 5},       // 5: cell (2, 0) = 2
        {7.5f, 0.5f, 5}, // 6: cell (3, 0) = 3
        {4, 4, 5},       // 7: on x = 4 and the far edge of y: cell (2, 1) = 6
    };
    const int expectedCell[8] = {7, 0, 1, 4, 7, 2, 3, 6};
    positions.resize(512, Float3{3, 1, 5});
    // Sizes (width, height): billboard i is (i % 5 + 1, 10 - i % 7) among
    // the first 8, the rest 1 x 1.
    std::vector<float> sizes(2 * 512, 1.0f);
    for (int i = 0; i < 8; ++i) {
        sizes[2 * i] = static_cast<float>(i % 5 + 1);
        sizes[2 * i + 1] = static_cast<float>(10 - i % 7);
    }
    const Grid g = group(positions, sizes.data());

    ASSERT_EQ(g.cellCount, 8);
    EXPECT_EQ(g.dims[0], 4);
    EXPECT_EQ(g.dims[1], 2);
    EXPECT_EQ(g.dims[2], 1);
    const float low[3] = {0, 0, 5}, high[3] = {8, 4, 5}, perUnit[3] = {0.5f, 0.5f, 0.0f};
    for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(g.low[a], low[a]) << "axis " << a;
        EXPECT_EQ(g.high[a], high[a]) << "axis " << a;
        EXPECT_EQ(g.perUnit[a], perUnit[a]) << "axis " << a;
    }
    for (int i = 0; i < 512; ++i) {
        const int expected = i < 8 ? expectedCell[i] : 1;
        EXPECT_EQ(g.cellOf[i], expected) << "billboard " << i;
        EXPECT_EQ(cellOf(g, positions[i]), expected) << "billboard " << i;
    }

    // Outside the grid, the flat z included, and a NaN: no cell.
    const Float3 outside[] = {{8.001f, 2, 5},       {-0.001f, 2, 5}, {4, 4.001f, 5},
                              {4, -0.001f, 5},      {4, 2, 5.001f},  {4, 2, 4.999f},
                              {std::nanf(""), 2, 5}};
    for (const Float3& p : outside) {
        EXPECT_EQ(cellOf(g, p), -1) << p.x << ", " << p.y << ", " << p.z;
    }

    // Counts per cell: 1, 1 + 504, 1, 1, 1, 0, 1, 2; first = the counts before.
    const int start[9] = {0, 1, 506, 507, 508, 509, 509, 510, 512};
    for (int c = 0; c <= 8; ++c) {
        EXPECT_EQ(g.start[c], start[c]) << "cell " << c;
    }
    // Each cell's members ascending: cell 1 is billboard 2, then 8 .. 511.
    const unsigned firstMembers[] = {1, 2, 8, 9};
    for (int m = 0; m < 4; ++m) {
        EXPECT_EQ(g.members[m], firstMembers[m]) << "entry " << m;
    }
    for (int m = 4; m < 506; ++m) {
        ASSERT_EQ(g.members[m], static_cast<unsigned>(m + 6)) << "entry " << m;
    }
    const unsigned lastMembers[] = {5, 6, 3, 7, 0, 4};
    for (int m = 0; m < 6; ++m) {
        EXPECT_EQ(g.members[506 + m], lastMembers[m]) << "entry " << 506 + m;
    }

    // Boxes of the members, the empty cell 5 inverted.
    const float box1[6] = {2, 0, 5, 3, 1, 5};
    const float box5[6] = {infinity, infinity, infinity, -infinity, -infinity, -infinity};
    const float box7[6] = {6, 2, 5, 8, 4, 5};
    expectBox(g, 1, box1);
    expectBox(g, 5, box5);
    expectBox(g, 7, box7);
    // Largest sizes: cell 7 holds billboards 0 (1 x 10) and 4 (5 x 6); cell 1
    // billboard 2 (3 x 8) and the 1 x 1 ones; the empty cell none.
    const float largest[8][2] = {{2, 9}, {3, 8}, {1, 5}, {2, 4}, {4, 7}, {0, 0}, {3, 10}, {5, 10}};
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(g.largestSize[2 * c], largest[c][0]) << "cell " << c;
        EXPECT_EQ(g.largestSize[2 * c + 1], largest[c][1]) << "cell " << c;
    }
    // Without sizes, every cell's largest size is 0 (the set's own size
    // stands for all).
    const Grid unsized = group(positions, nullptr);
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(unsized.largestSize[2 * c], 0.0f) << "cell " << c;
        EXPECT_EQ(unsized.largestSize[2 * c + 1], 0.0f) << "cell " << c;
    }
}

// One billboard: one cell that is a point, flat along every axis. Its own
// position is in it, with either sign of zero; any other is not.
TEST(BillboardCells, OneBillboardIsOneCellOfNoExtent) {
    const std::vector<Float3> positions = {{0.0f, -2, 7}};
    const float sizes[2] = {3, 4};
    const Grid g = group(positions, sizes);
    ASSERT_EQ(g.cellCount, 1);
    for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(g.dims[a], 1) << "axis " << a;
        EXPECT_EQ(g.perUnit[a], 0.0f) << "axis " << a;
    }
    EXPECT_EQ(g.cellOf[0], 0);
    EXPECT_EQ(g.start[0], 0);
    EXPECT_EQ(g.start[1], 1);
    EXPECT_EQ(g.members[0], 0u);
    const float box[6] = {0, -2, 7, 0, -2, 7};
    expectBox(g, 0, box);
    EXPECT_EQ(g.largestSize[0], 3.0f);
    EXPECT_EQ(g.largestSize[1], 4.0f);
    EXPECT_EQ(cellOf(g, {-0.0f, -2, 7}), 0);
    EXPECT_EQ(cellOf(g, {0, -2, 7.0001f}), -1);
    EXPECT_EQ(cellOf(g, {0, -2.0001f, 7}), -1);
}

// No billboard in a grid of two cells: every cell empty, its box inverted.
TEST(BillboardCells, NoBillboardLeavesEveryCellEmpty) {
    const int dims[3] = {2, 1, 1};
    const float low[3] = {0, 0, 0}, high[3] = {2, 0, 0}, perUnit[3] = {1, 0, 0};
    int start[3] = {-1, -1, -1};
    float bounds[12], largestSize[4] = {-1, -1, -1, -1};
    sortBillboardsIntoCells(dims, low, high, perUnit, 2, nullptr, nullptr, 0, nullptr, start,
                            nullptr, bounds, largestSize);
    const float empty[6] = {infinity, infinity, infinity, -infinity, -infinity, -infinity};
    for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(start[c], 0) << "cell " << c;
        for (int k = 0; k < 6; ++k) {
            EXPECT_EQ(bounds[6 * c + k], empty[k]) << "cell " << c << ", bound " << k;
        }
        EXPECT_EQ(largestSize[2 * c], 0.0f);
        EXPECT_EQ(largestSize[2 * c + 1], 0.0f);
    }
    EXPECT_EQ(start[2], 0);
}

// Widening a box takes each coordinate's lower and higher bound on its own.
TEST(BillboardCells, ABoxWidensAxisByAxis) {
    float box[6] = {infinity, infinity, infinity, -infinity, -infinity, -infinity};
    includeInBillboardCellBox(box, {1, 5, -3});
    includeInBillboardCellBox(box, {4, -2, -1});
    includeInBillboardCellBox(box, {2, 0, -7});
    const float expected[6] = {1, -2, -7, 4, 5, -1};
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(box[k], expected[k]) << "bound " << k;
    }
}

// Finite positions that strain the grid: an extent too small for cells per
// unit to stay a float (subnormal), and spreads wider than FLT_MAX, where a
// float distance from the low corner overflows. Each grid keeps perUnit
// finite, puts every position and every probe inside low .. high into a
// cell of its own grid, slab k of an axis at the step k that the extent
// and dims give (worked out here in double), and sorts every billboard
// into a cell whose box holds it.
TEST(BillboardCells, FinitePositionsAtTheFloatRangesEdgesFallIntoTheGrid) {
    const float big = 3e38f, most = std::numeric_limits<float>::max();
    const float tiny = 1e-40f, least = std::numeric_limits<float>::denorm_min();
    struct Layout {
        const char* name;
        std::vector<Float3> positions;
        int flatAxes; // bit a: axis a must be flat, one cell thick; the others spread
    };
    std::vector<Layout> layouts;
    {
        // A forest at y = 0 on a 40 x 25 grid, one tree damped to 1e-40.
        Layout forest = {"1,000 at y = 0 and one at y = 1e-40", {}, 2};
        for (int i = 0; i < 1000; ++i) {
            forest.positions.push_back({2.0f * (i % 40), 0, -3.0f * (i / 40)});
        }
        forest.positions.push_back({10, tiny, -10});
        layouts.push_back(forest);
    }
    {
        // The axis alone spread, by the smallest subnormal.
        Layout point = {"1,000 at the origin and one at z = denorm_min", {}, 7};
        point.positions.assign(1000, Float3{0, 0, 0});
        point.positions.push_back({0, 0, least});
        layouts.push_back(point);
    }
    {
        // A normal float, but below maxCells / FLT_MAX: 15 cells along it
        // would be 5e38 cells per unit.
        Layout near = {"1,000 at the origin and one at z = 3e-38", {}, 7};
        near.positions.assign(1000, Float3{0, 0, 0});
        near.positions.push_back({0, 0, 3e-38f});
        layouts.push_back(near);
    }
    {
        // Across the float range along x, an ordinary spread along z.
        Layout wide = {"x from -3e38 to 3e38", {}, 2};
        for (int i = 0; i <= 1000; ++i) {
            wide.positions.push_back({static_cast<float>(-3e38 + 6e35 * i), 0, 1.0f * (i % 7)});
        }
        layouts.push_back(wide);
    }
    {
        // The corners of the whole float range, and its middle.
        Layout whole = {"every axis from -FLT_MAX to FLT_MAX", {}, 0};
        for (int i = 0; i < 2000; ++i) {
            whole.positions.push_back(
                {i % 2 ? most : -most, i % 3 ? most : -most, i % 5 ? -most : most});
        }
        whole.positions.push_back({0, 0, 0});
        layouts.push_back(whole);
    }
    {
        // All three at once: wide x, subnormal y, ordinary z.
        Layout mixed = {"wide x, subnormal y, ordinary z", {}, 2};
        for (int i = 0; i < 1500; ++i) {
            mixed.positions.push_back(
                {i % 2 ? big : -big, i == 7 ? -tiny : 0.0f, static_cast<float>(i % 30)});
        }
        layouts.push_back(mixed);
    }
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        const std::vector<Float3>& positions = layout.positions;
        const int n = static_cast<int>(positions.size());
        const int maxCells = billboardMaxCells(n);
        Grid g;
        g.cellCount =
            layBillboardCellGrid(positions.data(), n, maxCells, g.dims, g.low, g.high, g.perUnit);
        ASSERT_GE(g.cellCount, 1);
        ASSERT_LE(g.cellCount, maxCells);
        ASSERT_EQ(g.cellCount, g.dims[0] * g.dims[1] * g.dims[2]);
        const int stride[3] = {1, g.dims[0], g.dims[0] * g.dims[1]};
        for (int a = 0; a < 3; ++a) {
            SCOPED_TRACE("axis " + std::to_string(a));
            ASSERT_TRUE(std::isfinite(g.perUnit[a]) && g.perUnit[a] >= 0) << g.perUnit[a];
            if (layout.flatAxes & (1 << a)) {
                EXPECT_EQ(g.dims[a], 1);
                EXPECT_EQ(g.perUnit[a], 0.0f);
            } else {
                EXPECT_GT(g.perUnit[a], 0.0f);
            }
            // Along this axis, from the low corner: its ends, a float
            // inside each, and the middle of every slab, which must be slab
            // k's whatever roundings the grid made.
            const double low = g.low[a], extent = static_cast<double>(g.high[a]) - low;
            Float3 probe = {g.low[0], g.low[1], g.low[2]};
            float* along = &probe.x + a;
            const float ends[4] = {g.low[a], std::nextafter(g.low[a], g.high[a]), g.high[a],
                                   std::nextafter(g.high[a], g.low[a])};
            for (float value : ends) {
                *along = value;
                const int c = cellOf(g, probe);
                EXPECT_TRUE(c >= 0 && c < g.cellCount) << value << " gives cell " << c;
            }
            for (int k = 0; k < g.dims[a]; ++k) {
                *along = static_cast<float>(low + (k + 0.5) * extent / g.dims[a]);
                EXPECT_EQ(cellOf(g, probe), k * stride[a]) << "slab " << k << " at " << *along;
            }
        }
        // Every position in a cell of the grid, before the sort, which
        // counts into start by the cell.
        for (int i = 0; i < n; ++i) {
            const int c = cellOf(g, positions[i]);
            ASSERT_TRUE(c >= 0 && c < g.cellCount) << "billboard " << i << " gives cell " << c;
        }
        const Grid sorted = group(positions, nullptr);
        ASSERT_EQ(sorted.start[sorted.cellCount], n);
        std::vector<int> seen(n, 0);
        for (int c = 0; c < sorted.cellCount; ++c) {
            for (int m = sorted.start[c]; m < sorted.start[c + 1]; ++m) {
                const unsigned i = sorted.members[m];
                ASSERT_LT(i, static_cast<unsigned>(n));
                ++seen[i];
                EXPECT_EQ(sorted.cellOf[i], c);
                const float* box = &sorted.bounds[6 * c];
                const Float3 p = positions[i];
                EXPECT_TRUE(box[0] <= p.x && p.x <= box[3] && box[1] <= p.y && p.y <= box[4] &&
                            box[2] <= p.z && p.z <= box[5])
                    << "billboard " << i << " outside its cell " << c;
            }
        }
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(seen[i], 1) << "billboard " << i;
        }
    }
}
