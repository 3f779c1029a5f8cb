#include "billboard_sort.h"

#include "billboard_core_math.h"

#include <cmath>
#include <cstring>

// ---- Constants -------------------------------------------------------------

// The radix sort takes a 32-bit key 8 bits at a time.
static const int radixBits = 8;
static const int radixBuckets = 1 << radixBits;
static const int radixPasses = 32 / radixBits;

// ---- Internal helpers ------------------------------------------------------

// A key whose unsigned order is the float's order: positive floats get the
// sign bit set, negative ones all bits flipped.
static uint32_t ascendingKey(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return (bits & 0x80000000u) ? ~bits : (bits | 0x80000000u);
}

// ---- Public functions ------------------------------------------------------

BillboardSortMeasure billboardSortMeasureOf(const BillboardView& view,
                                            const BillboardFrame& frame) {
    BillboardSortMeasure s;
    s.kind = BillboardSortMeasure::AlongNormal;
    s.eye = view.eye;
    s.axis = frame.axis;
    s.normal = {frame.depthRow[0], frame.depthRow[1], frame.depthRow[2]};
    s.offset = frame.depthRow[3];
    switch (frame.technique) {
    case BillboardScreenCylindrical:
    case BillboardAxesCylindrical:
    case BillboardFixed:
        // right and up are unit and at right angles: their cross product is
        // the unit normal every quad shares.
        s.normal = billboardCross(frame.right, frame.up);
        s.offset = -billboardDot(s.normal, view.eye);
        break;
    case BillboardTrueSpherical:
        s.kind = BillboardSortMeasure::ToEye;
        break;
    case BillboardTrueCylindrical:
        s.kind = BillboardSortMeasure::AcrossAxis;
        break;
    default:
        break; // the screen-parallel quads: the view depth
    }
    return s;
}

void writeBillboardSortKeys(const Float3* positions, const unsigned* order, int n,
                            const BillboardSortMeasure& s, BillboardSortOrder sortOrder,
                            uint32_t* keys) {
    const uint32_t flip = sortOrder == BillboardBackToFront ? 0xffffffffu : 0u;
    for (int k = 0; k < n; ++k) {
        const Float3 p = positions[order[k]];
        float distance;
        if (s.kind == BillboardSortMeasure::AlongNormal) {
            distance = std::fabs(s.normal.x * p.x + s.normal.y * p.y + s.normal.z * p.z + s.offset);
        } else {
            Float3 d = {p.x - s.eye.x, p.y - s.eye.y, p.z - s.eye.z};
            if (s.kind == BillboardSortMeasure::AcrossAxis) {
                const float along = billboardDot(d, s.axis);
                d = {d.x - along * s.axis.x, d.y - along * s.axis.y, d.z - along * s.axis.z};
            }
            distance = billboardDot(d, d);
        }
        keys[k] = ascendingKey(distance) ^ flip;
    }
}

void sortBillboardOrderByKeys(unsigned* order, uint32_t* keys, int n, unsigned* otherOrder,
                              uint32_t* otherKeys) {
    if (n <= 0) {
        return;
    }
    unsigned* const result = order;
    // All four histograms in one read of the keys.
    unsigned counts[radixPasses][radixBuckets];
    std::memset(counts, 0, sizeof counts);
    for (int i = 0; i < n; ++i) {
        for (int pass = 0; pass < radixPasses; ++pass) {
            ++counts[pass][(keys[i] >> (pass * radixBits)) & (radixBuckets - 1)];
        }
    }
    for (int pass = 0; pass < radixPasses; ++pass) {
        const int shift = pass * radixBits;
        unsigned* bucketCounts = counts[pass];
        // A pass whose digit is the same for every key would only copy.
        if (bucketCounts[(keys[0] >> shift) & (radixBuckets - 1)] == static_cast<unsigned>(n)) {
            continue;
        }
        unsigned offset = 0;
        for (int b = 0; b < radixBuckets; ++b) {
            const unsigned bucketSize = bucketCounts[b];
            bucketCounts[b] = offset;
            offset += bucketSize;
        }
        for (int i = 0; i < n; ++i) {
            const unsigned slot = bucketCounts[(keys[i] >> shift) & (radixBuckets - 1)]++;
            otherKeys[slot] = keys[i];
            otherOrder[slot] = order[i];
        }
        uint32_t* swapKeys = keys;
        keys = otherKeys;
        otherKeys = swapKeys;
        unsigned* swapOrder = order;
        order = otherOrder;
        otherOrder = swapOrder;
    }
    if (order != result) {
        std::memcpy(result, order, sizeof(unsigned) * static_cast<size_t>(n));
    }
}
