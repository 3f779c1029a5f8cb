// The GPU set's culling: its billboards grouped into billboard_cull.h's
// cells, each a range of the index buffer, kept true after updates; and its
// own part, the test of every cell against the view volume of each draw in
// one branch-free pass on the CPU, and the ranges of the cells seen.
#include "billboard_gpu_record.h"

#include "billboard_cells.h"
#include "billboard_inputs.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

// ---- Internal helpers ----------------------------------------------------------

// Cell c's entries of the shapes from its box and largest size: the
// centre and half extent in double, rounded to float, the half extent
// upwards so that the box never shrinks; an empty cell gets zeros.
static void shapeCell(BillboardGpuCells* cells, int c) {
    const BillboardCellGrid& grid = cells->grid;
    const float* box = grid.bounds + 6 * c;
    const bool empty = !(box[0] <= box[3]);
    float* shape = cells->shapes + c;
    const size_t stride = static_cast<size_t>(grid.maxCells);
    for (int a = 0; a < 3; ++a) {
        const double centre = (static_cast<double>(box[a]) + box[3 + a]) * 0.5;
        const double half = (static_cast<double>(box[3 + a]) - box[a]) * 0.5;
        shape[a * stride] = empty ? 0.0f : static_cast<float>(centre);
        const float halfFloat = static_cast<float>(half);
        shape[(3 + a) * stride] =
            empty ? 0.0f : (halfFloat < half ? std::nextafter(halfFloat, INFINITY) : halfFloat);
    }
    const float width = grid.largestSize[2 * c], height = grid.largestSize[2 * c + 1];
    shape[6 * stride] = width;
    shape[7 * stride] = height;
    shape[8 * stride] = std::sqrt(billboardSquaredReach(cells->reachFrame, width, height));
}

// Widens cell c's largest size to take billboard i of the set, and makes its
// shape again: for a billboard grown in place, or one that moved within its
// cell (whose box the grid's refresh has widened).
static void widenCell(BillboardGpuSet* set, int c, int i) {
    float* largest = set->cells->grid.largestSize + 2 * c;
    largest[0] = std::fmax(largest[0], set->sizes[2 * i]);
    largest[1] = std::fmax(largest[1], set->sizes[2 * i + 1]);
    shapeCell(set->cells, c);
    if (set->occluder != nullptr) {
        billboardOcclusionCellChanged(&set->occluder->state, c);
    }
}

// widenCell for billboardRefreshCellGrid, owner being the set.
static void widenMovedCell(void* owner, int c, int i) {
    widenCell(static_cast<BillboardGpuSet*>(owner), c, i);
}

// Groups the live billboards into the grid and writes the index buffer in
// its order. Allocates nothing; false when the index buffer cannot be
// written. Leaves it bound to GL_ARRAY_BUFFER.
static bool groupIntoCells(BillboardGpuSet* set) {
    BillboardGpuCells* cells = set->cells;
    const int n = set->count;
    billboardGroupCellGrid(&cells->grid, set->positions, set->sizes, n);
    if (set->occluder != nullptr) {
        billboardForgetOcclusion(&set->occluder->state);
    }
    if (n == 0) {
        return true;
    }
    for (int c = 0; c < cells->grid.cellCount; ++c) {
        shapeCell(cells, c);
    }
    return billboardGpuWriteIndices(set->indexBuffer, cells->grid.members, n);
}

// Marks in cells->seen each cell that can add a pixel: its box, widened by
// the largest distance from a member's pivot to its farthest corner, is
// not wholly outside one plane. With sizes in pixels that distance grows
// with the depth, taken at the box's farthest point; a cell wholly at or
// behind the eye's plane holds quads of no area only. In float, against
// the planes' float version and its slack (billboard_cull.h), so that
// rounding can only draw a cell more, never leave one out; one pass over
// the cells' shapes with no branch, so that it vectorises.
static void markSeenCells(BillboardGpuCells* cells, const BillboardFloatPlanes& planes,
                          const BillboardFrame& frame) {
    // A copy of the function's own: the byte stores to seen below could
    // alias the caller's planes, and the loop would then read them again for
    // every cell.
    const BillboardFloatPlanes volume = planes;
    // The reaches hang on the pivot alone: made again only when it changes.
    if (frame.pivotU != cells->reachFrame.pivotU || frame.pivotV != cells->reachFrame.pivotV) {
        cells->reachFrame = frame;
        for (int c = 0; c < cells->grid.cellCount; ++c) {
            shapeCell(cells, c);
        }
    }
    // With sizes in world units, depth 1 and scale 1 leave the reach as it is.
    const bool inPixels = frame.pixelScale > 0.0f;
    const float depth[4] = {
        inPixels ? frame.depthRow[0] : 0.0f, inPixels ? frame.depthRow[1] : 0.0f,
        inPixels ? frame.depthRow[2] : 0.0f, inPixels ? frame.depthRow[3] : 1.0f};
    const float scale = inPixels ? frame.pixelScale : 1.0f;
    const size_t stride = static_cast<size_t>(cells->grid.maxCells);
    const float* __restrict cx = cells->shapes;
    const float* __restrict cy = cx + stride;
    const float* __restrict cz = cy + stride;
    const float* __restrict hx = cz + stride;
    const float* __restrict hy = hx + stride;
    const float* __restrict hz = hy + stride;
    const float* __restrict reaches = cx + 8 * stride;
    unsigned char* __restrict seen = cells->seen;
    // The count read once: the byte stores below could alias it.
    const int cellCount = cells->grid.cellCount;
    for (int c = 0; c < cellCount; ++c) {
        const float farthest = depth[0] * cx[c] + depth[1] * cy[c] + depth[2] * cz[c] + depth[3] +
                               std::fabs(depth[0]) * hx[c] + std::fabs(depth[1]) * hy[c] +
                               std::fabs(depth[2]) * hz[c];
        const float reach = reaches[c] * farthest * scale;
        int out = !(farthest > 0.0f);
        for (int p = 0; p < 6; ++p) {
            const float* plane = volume.planes[p];
            const float* absolute = volume.absolute[p];
            const float distance =
                plane[0] * cx[c] + plane[1] * cy[c] + plane[2] * cz[c] + plane[3];
            const float spread = absolute[0] * hx[c] + absolute[1] * hy[c] + absolute[2] * hz[c] +
                                 reach + volume.slack[p];
            out |= distance < -spread;
        }
        seen[c] = static_cast<unsigned char>(out ^ 1);
    }
}

// ---- Public functions ----------------------------------------------------------

BillboardGpuCells* billboardGpuMakeCells(int capacity) {
    BillboardGpuCells* cells =
        static_cast<BillboardGpuCells*>(std::calloc(1, sizeof(BillboardGpuCells)));
    if (cells == nullptr) {
        return nullptr;
    }
    if (!billboardAllocateCellGrid(&cells->grid, capacity)) {
        std::free(cells);
        return nullptr;
    }
    const size_t maxCells = static_cast<size_t>(cells->grid.maxCells);
    cells->shapes = static_cast<float*>(std::malloc(sizeof(float) * 9 * maxCells));
    cells->seen = static_cast<unsigned char*>(std::malloc(maxCells));
    cells->rangeCounts = static_cast<int*>(std::malloc(sizeof(int) * maxCells));
    cells->rangeOffsets = static_cast<void**>(std::malloc(sizeof(void*) * maxCells));
    if (cells->shapes == nullptr || cells->seen == nullptr || cells->rangeCounts == nullptr ||
        cells->rangeOffsets == nullptr) {
        billboardGpuReleaseCells(cells);
        return nullptr;
    }
    return cells;
}

void billboardGpuReleaseCells(BillboardGpuCells* cells) {
    if (cells == nullptr) {
        return;
    }
    billboardReleaseCellGrid(&cells->grid);
    std::free(cells->shapes);
    std::free(cells->seen);
    std::free(cells->rangeCounts);
    std::free(cells->rangeOffsets);
    std::free(cells);
}

void billboardGpuNoteMoved(BillboardGpuSet* set, int first, int count) {
    if (set->culling && count > 0) {
        billboardNoteCellGridMoves(&set->cells->grid, first, count);
    }
}

void billboardGpuWidenCells(BillboardGpuSet* set, int first, int count) {
    if (!set->culling || set->cells->grid.stale) {
        return;
    }
    const BillboardCellGrid& grid = set->cells->grid;
    const int end = first + count < grid.grouped ? first + count : grid.grouped;
    for (int i = first; i < end; ++i) {
        widenCell(set, grid.cellOf[i], i);
    }
}

bool billboardGpuRefreshCells(BillboardGpuSet* set) {
    if (billboardRefreshCellGrid(&set->cells->grid, set->positions, set->count, widenMovedCell,
                                 set)) {
        return groupIntoCells(set);
    }
    return true;
}

BillboardFloatPlanes billboardGpuMarkSeenCells(BillboardGpuSet* set, const float* projection,
                                               const float* view, const BillboardFrame& frame) {
    const BillboardFloatPlanes volume =
        billboardFloatPlanesOf(billboardViewPlanesOf(projection, view), set->largestCoordinate);
    markSeenCells(set->cells, volume, frame);
    return volume;
}

int billboardGpuListVisibleRanges(BillboardGpuCells* cells) {
    const BillboardCellGrid& grid = cells->grid;
    int ranges = 0, quads = 0;
    int rangeEnd = -1; // the billboard slot where the last range ends
    for (int c = 0; c < grid.cellCount; ++c) {
        const int begin = grid.start[c], end = grid.start[c + 1];
        if (begin == end || !cells->seen[c]) {
            continue;
        }
        if (begin == rangeEnd) {
            cells->rangeCounts[ranges - 1] += (end - begin) * billboardGpuIndicesPerBillboard;
        } else {
            cells->rangeCounts[ranges] = (end - begin) * billboardGpuIndicesPerBillboard;
            cells->rangeOffsets[ranges] = reinterpret_cast<void*>(
                static_cast<uintptr_t>(begin) * billboardGpuIndicesPerBillboard * sizeof(GLuint));
            ++ranges;
        }
        rangeEnd = end;
        quads += end - begin;
    }
    cells->rangeCount = ranges;
    return quads;
}

BillboardStatus billboardGpuSetChangeCulling(BillboardGpuSet* set, const float* projection) {
    if (set == nullptr) {
        return billboardRefuse(billboardNullSetReason);
    }
    if (projection != nullptr && !billboardAllFinite(projection, 16)) {
        return billboardRefuse(billboardProjectionReason);
    }
    const BillboardGpuBindings saved = billboardGpuSaveBindings();
    bool written = true;
    if (projection == nullptr) {
        // Back to the set's order, for the whole capacity the count may reach.
        written =
            !set->culling || billboardGpuWriteIndices(set->indexBuffer, nullptr, set->capacity);
        set->culling = 0;
    } else {
        if (set->cells == nullptr) {
            set->cells = billboardGpuMakeCells(set->capacity);
        }
        written = set->cells != nullptr && groupIntoCells(set);
        set->culling = written ? 1 : 0;
        if (!written && set->cells != nullptr) {
            // A grouping half written: the set's order again, for unculled draws.
            billboardGpuWriteIndices(set->indexBuffer, nullptr, set->capacity);
        }
    }
    billboardGpuRestoreBindings(saved, static_cast<GLuint>(saved.program));
    return written ? BillboardOk : BillboardOutOfMemory;
}
