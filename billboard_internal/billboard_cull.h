// billboard_cull — what billboard_set and billboard_gpu cull by: the view
// volume's planes, the cell grid a set keeps over its live billboards and
// its refresh after updates, and the bound that tells when no corner of a
// fill or draw can leave the float range. Internal to those libraries:
// never installed, and no part of their interface.
//
// Culling is conservative: a billboard is left out only when its bounding
// sphere lies wholly outside the view volume, so a culled picture is the
// unculled one.
#pragma once

#include "billboard_core.h"

#include <cmath>

// ---- The view volume -------------------------------------------------------------

// The six planes of a view volume in world coordinates (left, right, bottom,
// top, near, far), each (a, b, c, d) with (a, b, c) of unit length and
// pointing inwards: a point p is inside a plane when a p.x + b p.y + c p.z +
// d >= 0, and that value is its distance in world units.
struct BillboardViewPlanes {
    double planes[6][4];
};

// The planes of projection x view (both column-major, as GL returns them),
// in double: each is the product's row 3 plus or minus row 0, 1 or 2,
// normalised. A plane whose normal is zero (a degenerate projection) is
// left as it is, all its points at distance d.
BillboardViewPlanes billboardViewPlanesOf(const float* projection, const float* view);

// The planes rounded to float, for tests in float, with each plane's
// normal's absolute values (the spread of a box along the normal is
// absolute . half extent) and a slack of a few float roundings of the
// plane's offset and of largestCoordinate (the largest |coordinate| a
// position tested may have). A box or sphere whose float distance is
// below -(its spread + slack) is surely outside: the rounding of the
// planes and of the distance cannot leave out one that reaches in.
struct BillboardFloatPlanes {
    float planes[6][4];
    float absolute[6][3];
    float slack[6];
};

BillboardFloatPlanes billboardFloatPlanesOf(const BillboardViewPlanes& volume,
                                            float largestCoordinate);

// Squared distance, world units, from the pivot of a quad of width x height
// to its farthest corner: the radius of the sphere about the position that
// holds the quad, whatever its turn.
inline float billboardSquaredReach(const BillboardFrame& frame, float width, float height) {
    const float pu = std::fabs(frame.pivotU), qu = std::fabs(1.0f - frame.pivotU);
    const float pv = std::fabs(frame.pivotV), qv = std::fabs(1.0f - frame.pivotV);
    // Plain comparisons: std::fmax, minding NaN, may call the library.
    const float u = (qu > pu ? qu : pu) * width;
    const float v = (qv > pv ? qv : pv) * height;
    return u * u + v * v;
}

// Whether a sphere of squared radius radiusSquared about p lies wholly
// outside one of the planes, its distance taken in float as it stands: the
// test of one billboard, inline since a fill makes it for every billboard
// of a cell that straddles a plane.
inline bool billboardSphereOutside(const BillboardFloatPlanes& volume, const Float3& p,
                                   float radiusSquared) {
    for (const float* plane : volume.planes) {
        const float distance = plane[0] * p.x + plane[1] * p.y + plane[2] * p.z + plane[3];
        if (distance < 0.0f && distance * distance > radiusSquared) {
            return true;
        }
    }
    return false;
}

// Where a box (centre and half extent, world units) widened on every side
// by reach lies against the volume, each plane's slack counted against
// leaving it out or keeping it untested.
enum BillboardBoxPlace { BillboardBoxOutside, BillboardBoxStraddles, BillboardBoxInside };

inline BillboardBoxPlace billboardBoxPlace(const BillboardFloatPlanes& volume, const Float3& centre,
                                           const Float3& half, float reach) {
    bool inside = true;
    for (int p = 0; p < 6; ++p) {
        const float* plane = volume.planes[p];
        const float* absolute = volume.absolute[p];
        const float distance =
            plane[0] * centre.x + plane[1] * centre.y + plane[2] * centre.z + plane[3];
        const float spread = absolute[0] * half.x + absolute[1] * half.y + absolute[2] * half.z +
                             reach + volume.slack[p];
        if (distance < -spread) {
            return BillboardBoxOutside;
        }
        inside = inside && distance >= spread;
    }
    return inside ? BillboardBoxInside : BillboardBoxStraddles;
}

// ---- The cell grid of a set ----------------------------------------------------------

// The cells a set groups its live billboards into: a grid of dims[0] x
// dims[1] x dims[2] boxes over their bounding box (billboard_cells.h), about
// billboardsPerCell billboards to a cell. The grouped billboards of cell c
// are members[start[c] .. start[c + 1]), indices ascending. The blocks
// belong to the set that holds the grid, made by billboardAllocateCellGrid
// and freed by billboardReleaseCellGrid.
struct BillboardCellGrid {
    int maxCells;     // entries of the per-cell blocks
    int cellCount;    // cells of the current grid, <= maxCells
    int grouped;      // the live count the billboards were grouped for
    int dims[3];      // cells along x, y and z
    float low[3];     // the grid's low corner, world units
    float high[3];    // its high corner
    float perUnit[3]; // cells per world unit along each axis (0 for a flat one)
    int stale;        // 1: a moved billboard left its cell
    // Billboards whose positions changed since the cells were last
    // refreshed: movedFirst .. movedEnd - 1 (none when movedEnd <= movedFirst).
    int movedFirst, movedEnd;
    int* cellOf;        // capacity entries: each grouped billboard's cell
    int* start;         // maxCells + 1 entries
    unsigned* members;  // capacity entries
    float* bounds;      // 6 floats per cell: the lowest, then highest x, y, z of its members
    float* largestSize; // 2 floats per cell: its members' largest width and height
};

// Allocates the grid's blocks for a set of capacity billboards, with no
// billboard grouped. False when memory runs out (then the blocks had are
// freed and the grid holds none).
bool billboardAllocateCellGrid(BillboardCellGrid* grid, int capacity);

// Frees the grid's blocks; a grid with none is fine.
void billboardReleaseCellGrid(BillboardCellGrid* grid);

// Groups billboards 0 .. n - 1 into a grid laid over their positions (every
// one finite), with each cell's largest size from sizes (2 floats a
// billboard) or 0 for a null sizes; forgets the moves. Allocates nothing.
void billboardGroupCellGrid(BillboardCellGrid* grid, const Float3* positions, const float* sizes,
                            int n);

// Notes that billboards first .. first + count - 1 (count > 0) have moved,
// for the next refresh.
void billboardNoteCellGridMoves(BillboardCellGrid* grid, int first, int count);

// Brings the grid up to date with the moves noted since the last refresh:
// each moved billboard still in its cell widens the cell's box to take it
// (and then widened, unless null, is called with owner, the cell and the
// billboard, for what else the set keeps per cell); one that left its cell
// makes the grid stale. Forgets the moves. Returns whether the billboards
// must be grouped anew for a live count of n: the grid is stale, or was
// grouped for another count.
bool billboardRefreshCellGrid(BillboardCellGrid* grid, const Float3* positions, int n,
                              void (*widened)(void* owner, int cell, int billboard), void* owner);

// ---- The float range --------------------------------------------------------------------

// Whether every corner a prepared frame makes of billboards whose
// coordinates are at most largestCoordinate in magnitude, and whose width
// and height are at most largestSide, is surely finite, and for the true
// techniques every offset eye - position too: then a fill or draw needs no
// check of them afterwards. The bound counts the axes' length (the rows of
// a view are used as they stand), a rotation mixing them, the pivot beyond
// the quad, sizes in pixels at the farthest depth, and the eye, in double,
// with a wide margin below FLT_MAX.
bool billboardCornersSurelyFinite(const BillboardFrame& frame, float largestCoordinate,
                                  float largestSide);
