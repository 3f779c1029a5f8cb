// billboard_cells — the grid of cells that billboard_set and billboard_gpu
// group their billboards into for culling: the grid's size, the cell of a
// position, the billboards sorted by cell and each cell's box. Internal to
// those libraries: never installed, and no part of their interface.
//
// A grid is four arrays the caller keeps: dims (cells along x, y and z),
// low and high (the box it covers, world units) and perUnit (cells per
// world unit along each axis, 0 along a flat one). Cell (x, y, z) has the
// index (z dims[1] + y) dims[0] + x. A box is 6 floats: the lowest x, y, z,
// then the highest.
#pragma once

#include "billboard_core.h"

// ---- Constants ------------------------------------------------------------------

// About this many billboards to a cell, and at most one cell for every
// billboardMinimumPerCell billboards of a set's capacity.
constexpr int billboardsPerCell = 64;
constexpr int billboardMinimumPerCell = 16;

// ---- The grid ------------------------------------------------------------------

// The most cells a grid for a set of capacity billboards may have: the
// entries of its per-cell blocks.
inline int billboardMaxCells(int capacity) {
    return capacity / billboardMinimumPerCell + 1;
}

// Writes to dims the cells along each axis for n billboards spread over
// extent (world units per axis, >= 0): cubes of the side that gives about
// n / billboardsPerCell cells (at least 1, at most maxCells) over the axes
// with an extent, one cell along a flat axis, the side widened by steps of
// 1.25 until there are at most maxCells (>= 1). Returns the cell count, the
// product of dims.
int chooseBillboardCellDims(const double extent[3], int n, int maxCells, int dims[3]);

// Lays a grid over positions[0 .. n) (n >= 1, every coordinate finite):
// low and high become their bounding box, dims what chooseBillboardCellDims
// gives for its extent, and perUnit dims / extent rounded to float, finite
// whatever the positions. An axis whose extent is below maxCells / FLT_MAX
// (a subnormal one, say, from a billboard at 1e-40 beside others at 0)
// counts as flat: one cell along it and perUnit 0, since dims / extent
// could pass the float range there. Returns the cell count.
int layBillboardCellGrid(const Float3* positions, int n, int maxCells, int dims[3], float low[3],
                         float high[3], float perUnit[3]);

// The cell of p in the grid, or -1 when p lies outside low .. high. A
// point on a face between two cells belongs to the higher one, and one on
// the grid's high face to the last cell along that axis. Any finite p
// inside low .. high gets a cell of the grid, 0 .. dims product - 1, for
// any perUnit >= 0: the distance from low is taken in double, where
// positions spread wider than FLT_MAX cannot overflow, and a step that is
// not below dims (infinite or NaN too) is the last one. Inline: the sets
// call it for every moved billboard.
inline int billboardCellIndexOf(const int dims[3], const float low[3], const float high[3],
                                const float perUnit[3], const Float3& p) {
    const float coordinates[3] = {p.x, p.y, p.z};
    int steps[3];
    for (int a = 0; a < 3; ++a) {
        const float value = coordinates[a];
        if (!(value >= low[a] && value <= high[a])) {
            return -1;
        }
        const double step = (static_cast<double>(value) - static_cast<double>(low[a])) * perUnit[a];
        steps[a] = step < dims[a] ? static_cast<int>(step) : dims[a] - 1;
    }
    return (steps[2] * dims[1] + steps[1]) * dims[0] + steps[0];
}

// ---- Grouping ------------------------------------------------------------------

// Sorts billboards 0 .. n - 1 (every position inside the grid) into its
// cellCount cells by a counting sort: cellOf[i] becomes billboard i's cell,
// start[c] the first entry of cell c in members and start[c + 1] - start[c]
// its count (start has cellCount + 1 entries), and members[start[c] ..
// start[c + 1]) its billboards in ascending order. Writes each cell's box
// of its members' positions to bounds (6 floats a cell; +inf .. -inf for an
// empty one) and their largest width and height to largestSize (2 floats a
// cell), from sizes (2 floats a billboard) or 0 when sizes is null. Every
// array is the caller's; allocates nothing.
void sortBillboardsIntoCells(const int dims[3], const float low[3], const float high[3],
                             const float perUnit[3], int cellCount, const Float3* positions,
                             const float* sizes, int n, int* cellOf, int* start, unsigned* members,
                             float* bounds, float* largestSize);

// Widens the box (6 floats) to take p. Plain comparisons: the sets' positions
// are finite, and these compile to one instruction each where std::fmin and
// std::fmax, minding NaN, may call the library.
inline void includeInBillboardCellBox(float* box, const Float3& p) {
    box[0] = p.x < box[0] ? p.x : box[0];
    box[1] = p.y < box[1] ? p.y : box[1];
    box[2] = p.z < box[2] ? p.z : box[2];
    box[3] = p.x > box[3] ? p.x : box[3];
    box[4] = p.y > box[4] ? p.y : box[4];
    box[5] = p.z > box[5] ? p.z : box[5];
}
