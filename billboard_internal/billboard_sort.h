// billboard_sort — the painter's order of billboards that billboard_set and
// billboard_gpu sort by: each technique's measure of distance (see
// BillboardSortOrder in billboard_core.h), keys that order like it, and a
// stable sort of billboard indices by them. Internal to those libraries:
// never installed, and no part of their interface.
#pragma once

#include "billboard_core.h"

#include <cstdint>

// ---- The measure -----------------------------------------------------------------

// What the sort keys of a frame are measured from, in double: the distance
// from the eye to each quad (BillboardSortOrder in billboard_core.h says why
// that one).
struct BillboardSortMeasure {
    enum Kind { AlongNormal, AcrossAxis, ToEye } kind;
    double normal[3]; // AlongNormal: the distance |normal . p + offset|
    double offset;
    double axis[3]; // AcrossAxis: the unit axis
    double eye[3];
    // AcrossAxis and ToEye, whose quads face the eye from their pivots: how
    // far the quad's nearest point lies from its pivot, in widths and
    // heights (the pivot's part outside 0 .. 1; the height does not count
    // across the axis), and for sizes in pixels the world units per pixel at
    // depth 1 (else 0) and the view depth row (depth = row . p + [3]).
    double besideU, besideV;
    double pixelScale;
    double depthRow[4];
};

// The measure of the painter's order for the frame's technique (its row's
// orderMeasure); the frame must have been prepared with BillboardOk.
BillboardSortMeasure billboardSortMeasureOf(const BillboardView& view, const BillboardFrame& frame);

// ---- Sorting ----------------------------------------------------------------------

// Writes keys[k] for billboard order[k], k in 0 .. n - 1: an unsigned key
// that ascends with the measure's distance of that billboard for
// BillboardFrontToBack and descends with it for BillboardBackToFront. Its
// size, which the true techniques' distance needs when the pivot lies
// outside the quad, is sizes[2i], sizes[2i + 1], or width x height for a
// null sizes. The distance is worked out in double and keyed in single
// precision (the distance, or for the true techniques its square, rounded to
// float), so that distances equal in float, or both past FLT_MAX, tie. The
// arrays are the caller's.
void writeBillboardSortKeys(const Float3* positions, const float* sizes, float width, float height,
                            const unsigned* order, int n, const BillboardSortMeasure& measure,
                            BillboardSortOrder sortOrder, uint32_t* keys);

// Stable radix sort of order[0 .. n) by keys[0 .. n): afterwards the keys
// ascend, ties in their earlier order. otherKeys and otherOrder (n entries
// each) are its work space; the caller owns every array.
void sortBillboardOrderByKeys(unsigned* order, uint32_t* keys, int n, unsigned* otherOrder,
                              uint32_t* otherKeys);
