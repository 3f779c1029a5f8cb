/*
 * Builds the data that culling tests read and keeps a cell grid current as billboards move. A
 * projection and view become six normalised planes in double, which are then rounded to float with
 * a slack that covers the rounding. A grid is allocated once, then grouped; moves are noted as
 * they happen and settled together by the next refresh, whose true result calls for grouping again
 * before the cells are relied on. A separate bound tells from a frame and the largest coordinate
 * and side whether corners can be trusted to stay finite.
 */
#include "billboard_cull.h"

#include "billboard_cells.h"

#include <cmath>
#include <cstdlib>
#include <initializer_list>

// ---- Constants -------------------------------------------------------------

// Below this, no sum of a coordinate and a quad's reach can leave the float
// range (FLT_MAX is about 3.4e38).
static const double safeMagnitude = 1e38;

// ---- Public functions ------------------------------------------------------

BillboardViewPlanes billboardViewPlanesOf(const float* projection, const float* view) {
    double m[16];
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k) {
                sum += static_cast<double>(projection[k * 4 + r]) * view[c * 4 + k];
            }
            m[c * 4 + r] = sum;
        }
    }
    BillboardViewPlanes volume;
    for (int p = 0; p < 6; ++p) {
        // Planes come in pairs that share a row: p = 2 adds row 1 to row 3 for the bottom, p = 3
        // subtracts it for the top.
        const double sign = p % 2 == 0 ? 1.0 : -1.0;
        double* plane = volume.planes[p];
        for (int c = 0; c < 4; ++c) {
            plane[c] = m[c * 4 + 3] + sign * m[c * 4 + p / 2];
        }
        const double length =
            std::sqrt(plane[0] * plane[0] + plane[1] * plane[1] + plane[2] * plane[2]);
        // The offset is divided along with the normal, so (0, 0, 2, 10) becomes (0, 0, 1, 5) and a
        // plane's value is a distance in world units.
        if (length > 0.0) {
            for (int c = 0; c < 4; ++c) {
                plane[c] /= length;
            }
        }
    }
    return volume;
}

BillboardFloatPlanes billboardFloatPlanesOf(const BillboardViewPlanes& volume,
                                            float largestCoordinate) {
    BillboardFloatPlanes result;
    // With an offset of 500 and a largest coordinate of 1000, the slack comes to 0.005 + 0.02 =
    // 0.025 world units.
    for (int p = 0; p < 6; ++p) {
        for (int k = 0; k < 4; ++k) {
            result.planes[p][k] = static_cast<float>(volume.planes[p][k]);
        }
        for (int a = 0; a < 3; ++a) {
            result.absolute[p][a] = std::fabs(result.planes[p][a]);
        }
        // Each term scaled first: twice a coordinate near FLT_MAX overflows,
        // and an infinite slack would keep everything.
        result.slack[p] = 1e-5f * std::fabs(result.planes[p][3]) + 2e-5f * largestCoordinate;
    }
    return result;
}

// Overwrites the grid before anything else, so it must hold no blocks on entry or they would leak.
// The cleared pointers also let the failure path release a half-made grid.
bool billboardAllocateCellGrid(BillboardCellGrid* grid, int capacity) {
    *grid = BillboardCellGrid{};
    grid->maxCells = billboardMaxCells(capacity);
    const size_t n = static_cast<size_t>(capacity);
    const size_t cells = static_cast<size_t>(grid->maxCells);
    // One entry more than there are cells, since the members of cell c end at start[c + 1], and
    // the last cell needs that end too.
    grid->start = static_cast<int*>(std::malloc(sizeof(int) * (cells + 1)));
    grid->bounds = static_cast<float*>(std::malloc(sizeof(float) * 6 * cells));
    grid->largestSize = static_cast<float*>(std::malloc(sizeof(float) * 2 * cells));
    // With capacity 0 both blocks stay null, which the check below accepts; malloc of 0 bytes may
    // itself return null and would look like a failure.
    if (capacity > 0) {
        grid->cellOf = static_cast<int*>(std::malloc(sizeof(int) * n));
        grid->members = static_cast<unsigned*>(std::malloc(sizeof(unsigned) * n));
    }
    if (grid->start == nullptr || grid->bounds == nullptr || grid->largestSize == nullptr ||
        (capacity > 0 && (grid->cellOf == nullptr || grid->members == nullptr))) {
        billboardReleaseCellGrid(grid);
        return false;
    }
    return true;
}

void billboardReleaseCellGrid(BillboardCellGrid* grid) {
    std::free(grid->cellOf);
    std::free(grid->start);
    std::free(grid->members);
    std::free(grid->bounds);
    std::free(grid->largestSize);
    // Nulling the pointers makes a second release harmless, as free ignores null. The counts are
    // left as they were.
    grid->cellOf = grid->start = nullptr;
    grid->members = nullptr;
    grid->bounds = grid->largestSize = nullptr;
}

void billboardGroupCellGrid(BillboardCellGrid* grid, const Float3* positions, const float* sizes,
                            int n) {
    grid->stale = 0;
    grid->movedFirst = grid->movedEnd = 0;
    // Recorded before the early return, so that a grid grouped for 0 billboards does not ask to be
    // grouped again while the count stays 0.
    grid->grouped = n;
    grid->cellCount = 0;
    if (n == 0) {
        return;
    }
    // Must run before the sort, which reads the dims, corners and scale laid down here.
    grid->cellCount = layBillboardCellGrid(positions, n, grid->maxCells, grid->dims, grid->low,
                                           grid->high, grid->perUnit);
    sortBillboardsIntoCells(grid->dims, grid->low, grid->high, grid->perUnit, grid->cellCount,
                            positions, sizes, n, grid->cellOf, grid->start, grid->members,
                            grid->bounds, grid->largestSize);
}

// Keeps one range that spans all the moves noted: 2 to 4 and then 10 to 11 become 2 .. 12 (end
// excluded). Billboards 5 to 9 are then checked again too, which costs time but leaves their cells
// right.
void billboardNoteCellGridMoves(BillboardCellGrid* grid, int first, int count) {
    const int end = first + count;
    // An empty range is replaced, not merged: it rests at 0, 0, and taking the minimum with that
    // would stretch every range down to billboard 0.
    if (grid->movedEnd <= grid->movedFirst) {
        grid->movedFirst = first;
        grid->movedEnd = end;
        return;
    }
    grid->movedFirst = first < grid->movedFirst ? first : grid->movedFirst;
    grid->movedEnd = end > grid->movedEnd ? end : grid->movedEnd;
}

bool billboardRefreshCellGrid(BillboardCellGrid* grid, const Float3* positions, int n,
                              void (*widened)(void* owner, int cell, int billboard), void* owner) {
    // Only the grouped billboards have a cell to stay in.
    const int movedEnd = grid->movedEnd < grid->grouped ? grid->movedEnd : grid->grouped;
    // Stops at the first billboard that left its cell. Boxes further on may then be too small for
    // their members, which is why a stale grid has to be grouped again before use.
    for (int i = grid->movedFirst; i < movedEnd && !grid->stale; ++i) {
        const int c =
            billboardCellIndexOf(grid->dims, grid->low, grid->high, grid->perUnit, positions[i]);
        if (c == grid->cellOf[i]) {
            // The box grows to the new position but does not shrink from the old one, so it may
            // become looser than its members need until the next grouping.
            includeInBillboardCellBox(grid->bounds + 6 * c, positions[i]);
            if (widened != nullptr) {
                widened(owner, c, i);
            }
        } else {
            grid->stale = 1;
        }
    }
    // The range can be dropped even after an early stop, because stale stays set until a grouping,
    // and that reads all the positions afresh.
    grid->movedFirst = grid->movedEnd = 0;
    return grid->stale || grid->grouped != n;
}

bool billboardCornersSurelyFinite(const BillboardFrame& frame, float largestCoordinate,
                                  float largestSide) {
    double axis = 1.0;
    for (float value :
         {frame.right.x, frame.right.y, frame.right.z, frame.up.x, frame.up.y, frame.up.z}) {
        axis = std::fmax(axis, std::fabs(static_cast<double>(value)));
    }
    // The farther edge of the quad lies at most |pivot| + 1 sides away, whichever side of the quad
    // the pivot is on. With unit axes and both pivots 0.5, reach is 2 * 1 * (1.5 + 1.5) = 6 times
    // the largest side.
    const double pu = std::fabs(static_cast<double>(frame.pivotU));
    const double pv = std::fabs(static_cast<double>(frame.pivotV));
    // A rotation mixes right and up: each axis at most doubles.
    double reach = 2.0 * axis * (pu + 1.0 + pv + 1.0) * largestSide;
    // Sizes are in pixels here, so the reach grows with depth. Summing absolute values bounds the
    // depth of any position within largestCoordinate, whatever the signs.
    if (frame.pixelScale > 0.0f) {
        const double depth = (std::fabs(static_cast<double>(frame.depthRow[0])) +
                              std::fabs(static_cast<double>(frame.depthRow[1])) +
                              std::fabs(static_cast<double>(frame.depthRow[2]))) *
                                 largestCoordinate +
                             std::fabs(static_cast<double>(frame.depthRow[3]));
        reach *= depth * frame.pixelScale;
    }
    // Each component of eye - position, which the techniques whose axes
    // vary with the position take, is at most the eye's largest plus the
    // largest coordinate.
    if (billboardTechniqueTraits(frame.technique)->axesVaryWithPosition) {
        const Float3 eye = frame.eye;
        reach = std::fmax(reach, std::fmax(std::fabs(static_cast<double>(eye.x)),
                                           std::fmax(std::fabs(static_cast<double>(eye.y)),
                                                     std::fabs(static_cast<double>(eye.z)))));
    }
    // False means not proven, not that a corner does overflow: a coordinate of 2e38 is finite yet
    // fails. A NaN sum also compares false.
    return static_cast<double>(largestCoordinate) + reach < safeMagnitude;
}
