// billboard_sort — the painter's order of billboards that billboard_set and
// billboard_gpu sort by: each technique's measure of distance (see
// BillboardSortOrder in billboard_core.h), keys that order like it, and a
// stable sort of billboard indices by them. Internal to those libraries:
// never installed, and no part of their interface.
#pragma once

#include "billboard_core.h"

#include <cstdint>

// ---- The measure -----------------------------------------------------------------

// What the sort keys of a frame are measured from.
struct BillboardSortMeasure {
    enum Kind { AlongNormal, AcrossAxis, ToEye } kind;
    Float3 normal; // AlongNormal: key |normal . p + offset|
    float offset;
    Float3 axis; // AcrossAxis: the unit axis
    Float3 eye;
};

// The measure of the painter's order for the frame's technique.
BillboardSortMeasure billboardSortMeasureOf(const BillboardView& view, const BillboardFrame& frame);

// ---- Sorting ----------------------------------------------------------------------

// Writes keys[k] for billboard order[k], k in 0 .. n - 1: the measure's
// distance of its position (or the distance's square, which orders alike),
// as an unsigned key that ascends with it for BillboardFrontToBack and
// descends for BillboardBackToFront. The arrays are the caller's.
void writeBillboardSortKeys(const Float3* positions, const unsigned* order, int n,
                            const BillboardSortMeasure& measure, BillboardSortOrder sortOrder,
                            uint32_t* keys);

// Stable radix sort of order[0 .. n) by keys[0 .. n): afterwards the keys
// ascend, ties in their earlier order. otherKeys and otherOrder (n entries
// each) are its work space; the caller owns every array.
void sortBillboardOrderByKeys(unsigned* order, uint32_t* keys, int n, unsigned* otherOrder,
                              uint32_t* otherKeys);
