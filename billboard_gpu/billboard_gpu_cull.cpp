// The GPU set's culling: its billboards grouped into cells, each a range of
// the index buffer, kept true after updates, and tested against the view
// volume of each draw on the CPU.
#include "billboard_gpu_record.h"

#include "billboard_cells.h"
#include "billboard_inputs.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

// ---- Types ---------------------------------------------------------------------

// The six planes of a view volume in world coordinates, left, right,
// bottom, top, near, far: each (a, b, c, d) with (a, b, c) of unit length
// and pointing inwards, so that a p.x + b p.y + c p.z + d is a point's
// distance inside it.
struct ViewPlanes {
    double planes[6][4];
};

// ---- Internal helpers ----------------------------------------------------------

// Cell c's entries of the shapes from its box and largest size: the
// centre and half extent in double, rounded to float, the half extent
// upwards so that the box never shrinks; an empty cell gets zeros.
static void shapeCell(BillboardGpuCells* cells, int c) {
    const float* box = cells->bounds + 6 * c;
    const bool empty = !(box[0] <= box[3]);
    float* shape = cells->shapes + c;
    const size_t stride = static_cast<size_t>(cells->maxCells);
    for (int a = 0; a < 3; ++a) {
        const double centre = (static_cast<double>(box[a]) + box[3 + a]) * 0.5;
        const double half = (static_cast<double>(box[3 + a]) - box[a]) * 0.5;
        shape[a * stride] = empty ? 0.0f : static_cast<float>(centre);
        const float halfFloat = static_cast<float>(half);
        shape[(3 + a) * stride] =
            empty ? 0.0f : (halfFloat < half ? std::nextafter(halfFloat, INFINITY) : halfFloat);
    }
    const float width = cells->largestSize[2 * c], height = cells->largestSize[2 * c + 1];
    shape[6 * stride] = width;
    shape[7 * stride] = height;
    const float u = cells->reachU * width, v = cells->reachV * height;
    shape[8 * stride] = std::sqrt(u * u + v * v);
}

// Widens cell c's box and largest size to take billboard i.
static void includeInCell(BillboardGpuCells* cells, int c, const BillboardGpuSet* set, int i) {
    includeInBillboardCellBox(cells->bounds + 6 * c, set->positions[i]);
    float* largest = cells->largestSize + 2 * c;
    largest[0] = std::fmax(largest[0], set->sizes[2 * i]);
    largest[1] = std::fmax(largest[1], set->sizes[2 * i + 1]);
    shapeCell(cells, c);
}

// Groups the live billboards into a grid over their bounding box (a
// counting sort, so each cell lists its members in ascending order) and
// writes the index buffer in that order. Allocates nothing; false when the
// index buffer cannot be written. Leaves it bound to GL_ARRAY_BUFFER.
static bool groupIntoCells(BillboardGpuSet* set) {
    BillboardGpuCells* cells = set->cells;
    const int n = set->count;
    cells->stale = 0;
    cells->movedFirst = cells->movedEnd = 0;
    cells->grouped = n;
    cells->cellCount = 0;
    if (n == 0) {
        return true;
    }
    cells->cellCount = layBillboardCellGrid(set->positions, n, cells->maxCells, cells->dims,
                                            cells->low, cells->high, cells->perUnit);
    sortBillboardsIntoCells(cells->dims, cells->low, cells->high, cells->perUnit, cells->cellCount,
                            set->positions, set->sizes, n, cells->cellOf, cells->start,
                            cells->members, cells->bounds, cells->largestSize);
    for (int c = 0; c < cells->cellCount; ++c) {
        shapeCell(cells, c);
    }
    return billboardGpuWriteIndices(set->indexBuffer, cells->members, n);
}

// The planes of projection x view, in double: each is the product's row 3
// plus or minus row 0, 1 or 2, normalised.
static ViewPlanes viewPlanesOf(const float* projection, const float* view) {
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
    ViewPlanes volume;
    for (int p = 0; p < 6; ++p) {
        const double sign = p % 2 == 0 ? 1.0 : -1.0;
        double* plane = volume.planes[p];
        for (int c = 0; c < 4; ++c) {
            plane[c] = m[c * 4 + 3] + sign * m[c * 4 + p / 2];
        }
        const double length =
            std::sqrt(plane[0] * plane[0] + plane[1] * plane[1] + plane[2] * plane[2]);
        if (length > 0.0) {
            for (int c = 0; c < 4; ++c) {
                plane[c] /= length;
            }
        }
    }
    return volume;
}

// Marks in cells->seen each cell that can add a pixel: its box, widened by
// the largest distance from a member's pivot to its farthest corner, is
// not wholly outside one plane. With sizes in pixels that distance grows
// with the depth, taken at the box's farthest point; a cell wholly at or
// behind the eye's plane holds quads of no area only. In float, one pass
// over the cells' shapes with no branch, so that it vectorises; each plane
// keeps a slack of a few float roundings of the largest coordinate, so that
// rounding can only draw a cell more, never leave one out.
static void markSeenCells(BillboardGpuCells* cells, const ViewPlanes& volume,
                          const BillboardFrame& frame, float largestCoordinate) {
    float planes[6][4], absolute[6][3], slack[6];
    for (int p = 0; p < 6; ++p) {
        for (int k = 0; k < 4; ++k) {
            planes[p][k] = static_cast<float>(volume.planes[p][k]);
        }
        for (int a = 0; a < 3; ++a) {
            absolute[p][a] = std::fabs(planes[p][a]);
        }
        // Each term scaled first: twice a coordinate near FLT_MAX overflows,
        // and an infinite slack would keep every cell.
        slack[p] = 1e-5f * std::fabs(planes[p][3]) + 2e-5f * largestCoordinate;
    }
    // The reaches hang on the pivot alone: made again only when it changes.
    const float u = std::fmax(std::fabs(frame.pivotU), std::fabs(1.0f - frame.pivotU));
    const float v = std::fmax(std::fabs(frame.pivotV), std::fabs(1.0f - frame.pivotV));
    if (u != cells->reachU || v != cells->reachV) {
        cells->reachU = u;
        cells->reachV = v;
        for (int c = 0; c < cells->cellCount; ++c) {
            shapeCell(cells, c);
        }
    }
    // With sizes in world units, depth 1 and scale 1 leave the reach as it is.
    const bool inPixels = frame.pixelScale > 0.0f;
    const float depth[4] = {
        inPixels ? frame.depthRow[0] : 0.0f, inPixels ? frame.depthRow[1] : 0.0f,
        inPixels ? frame.depthRow[2] : 0.0f, inPixels ? frame.depthRow[3] : 1.0f};
    const float scale = inPixels ? frame.pixelScale : 1.0f;
    const size_t stride = static_cast<size_t>(cells->maxCells);
    const float* __restrict cx = cells->shapes;
    const float* __restrict cy = cx + stride;
    const float* __restrict cz = cy + stride;
    const float* __restrict hx = cz + stride;
    const float* __restrict hy = hx + stride;
    const float* __restrict hz = hy + stride;
    const float* __restrict reaches = cx + 8 * stride;
    unsigned char* __restrict seen = cells->seen;
    // The count read once: the byte stores below could alias it.
    const int cellCount = cells->cellCount;
    for (int c = 0; c < cellCount; ++c) {
        const float farthest = depth[0] * cx[c] + depth[1] * cy[c] + depth[2] * cz[c] + depth[3] +
                               std::fabs(depth[0]) * hx[c] + std::fabs(depth[1]) * hy[c] +
                               std::fabs(depth[2]) * hz[c];
        const float reach = reaches[c] * farthest * scale;
        int out = !(farthest > 0.0f);
        for (int p = 0; p < 6; ++p) {
            const float distance =
                planes[p][0] * cx[c] + planes[p][1] * cy[c] + planes[p][2] * cz[c] + planes[p][3];
            const float spread = absolute[p][0] * hx[c] + absolute[p][1] * hy[c] +
                                 absolute[p][2] * hz[c] + reach + slack[p];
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
    cells->maxCells = billboardMaxCells(capacity);
    const size_t maxCells = static_cast<size_t>(cells->maxCells);
    const size_t n = static_cast<size_t>(capacity) + 1;
    cells->cellOf = static_cast<int*>(std::malloc(sizeof(int) * n));
    cells->members = static_cast<unsigned*>(std::malloc(sizeof(unsigned) * n));
    cells->start = static_cast<int*>(std::malloc(sizeof(int) * (maxCells + 1)));
    cells->bounds = static_cast<float*>(std::malloc(sizeof(float) * 6 * maxCells));
    cells->largestSize = static_cast<float*>(std::malloc(sizeof(float) * 2 * maxCells));
    cells->shapes = static_cast<float*>(std::malloc(sizeof(float) * 9 * maxCells));
    cells->seen = static_cast<unsigned char*>(std::malloc(maxCells));
    cells->rangeCounts = static_cast<int*>(std::malloc(sizeof(int) * maxCells));
    cells->rangeOffsets = static_cast<void**>(std::malloc(sizeof(void*) * maxCells));
    if (cells->cellOf == nullptr || cells->members == nullptr || cells->start == nullptr ||
        cells->bounds == nullptr || cells->largestSize == nullptr || cells->shapes == nullptr ||
        cells->seen == nullptr || cells->rangeCounts == nullptr || cells->rangeOffsets == nullptr) {
        billboardGpuReleaseCells(cells);
        return nullptr;
    }
    return cells;
}

void billboardGpuReleaseCells(BillboardGpuCells* cells) {
    if (cells == nullptr) {
        return;
    }
    std::free(cells->cellOf);
    std::free(cells->members);
    std::free(cells->start);
    std::free(cells->bounds);
    std::free(cells->largestSize);
    std::free(cells->shapes);
    std::free(cells->seen);
    std::free(cells->rangeCounts);
    std::free(cells->rangeOffsets);
    std::free(cells);
}

void billboardGpuNoteMoved(BillboardGpuSet* set, int first, int count) {
    BillboardGpuCells* cells = set->cells;
    if (set->culling && count > 0) {
        const bool none = cells->movedEnd <= cells->movedFirst;
        cells->movedFirst = none || first < cells->movedFirst ? first : cells->movedFirst;
        cells->movedEnd = none || first + count > cells->movedEnd ? first + count : cells->movedEnd;
    }
}

void billboardGpuWidenCells(BillboardGpuSet* set, int first, int count) {
    BillboardGpuCells* cells = set->cells;
    if (set->culling && !cells->stale) {
        const int end = first + count < cells->grouped ? first + count : cells->grouped;
        for (int i = first; i < end; ++i) {
            includeInCell(cells, cells->cellOf[i], set, i);
        }
    }
}

bool billboardGpuRefreshCells(BillboardGpuSet* set) {
    BillboardGpuCells* cells = set->cells;
    const int movedEnd = cells->movedEnd < cells->grouped ? cells->movedEnd : cells->grouped;
    for (int i = cells->movedFirst; i < movedEnd && !cells->stale; ++i) {
        const int c = billboardCellIndexOf(cells->dims, cells->low, cells->high, cells->perUnit,
                                           set->positions[i]);
        if (c == cells->cellOf[i]) {
            includeInCell(cells, c, set, i);
        } else {
            cells->stale = 1;
        }
    }
    cells->movedFirst = cells->movedEnd = 0;
    if (cells->stale || cells->grouped != set->count) {
        return groupIntoCells(set);
    }
    return true;
}

void billboardGpuMarkSeenCells(BillboardGpuSet* set, const float* projection, const float* view,
                               const BillboardFrame& frame) {
    markSeenCells(set->cells, viewPlanesOf(projection, view), frame, set->largestCoordinate);
}

int billboardGpuListVisibleRanges(BillboardGpuCells* cells) {
    int ranges = 0, quads = 0;
    int rangeEnd = -1; // the billboard slot where the last range ends
    for (int c = 0; c < cells->cellCount; ++c) {
        const int begin = cells->start[c], end = cells->start[c + 1];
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

BillboardStatus setBillboardGpuSetCulling(BillboardGpuSet* set, const float* projection) {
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
