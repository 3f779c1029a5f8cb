#include "billboard_sort.h"

#include "billboard_core_math.h"

#include <cfloat>
#include <cmath>
#include <cstring>

// ---- Constants -------------------------------------------------------------

// The radix sort takes a 32-bit key 8 bits at a time.
static const int radixBits = 8;
static const int radixBuckets = 1 << radixBits;
static const int radixPasses = 32 / radixBits;

// ---- Internal helpers ------------------------------------------------------

// The bits of a float of 0 or more, whose unsigned order is the float's.
static uint32_t bitsOf(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// A key whose unsigned order is the order of distances (0 or more): the
// distance rounded to float, FLT_MAX for any farther.
static uint32_t distanceKey(double distance) {
    return bitsOf(static_cast<float>(distance < FLT_MAX ? distance : FLT_MAX));
}

// A key whose unsigned order is the order of squared distances, without a
// square root where the square fits a float (a distance below about 1.8e19):
// the square rounded to float; past that, the distance's key with the top
// bit set, above every float's bits.
static uint32_t squaredDistanceKey(double squared) {
    if (squared <= FLT_MAX) {
        return bitsOf(static_cast<float>(squared));
    }
    return distanceKey(std::sqrt(squared)) | 0x80000000u;
}

static void toDouble(const Float3& v, double out[3]) {
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
}

// How far a pivot fraction lies outside 0 .. 1, in the quad's side.
static double outside(float pivot) {
    return pivot < 0.0f ? -static_cast<double>(pivot) : pivot > 1.0f ? pivot - 1.0 : 0.0;
}

// ---- Public functions ------------------------------------------------------

BillboardSortMeasure billboardSortMeasureOf(const BillboardView& view,
                                            const BillboardFrame& frame) {
    BillboardSortMeasure s;
    s.kind = BillboardSortMeasure::AlongNormal;
    toDouble(view.eye, s.eye);
    toDouble(frame.axis, s.axis);
    for (int i = 0; i < 3; ++i) {
        s.normal[i] = frame.depthRow[i];
    }
    s.offset = frame.depthRow[3];
    for (int i = 0; i < 4; ++i) {
        s.depthRow[i] = frame.depthRow[i];
    }
    s.pixelScale = frame.pixelScale;
    const BillboardOrderMeasure measure = billboardTechniqueTraits(frame.technique)->orderMeasure;
    s.besideU = outside(frame.pivotU);
    s.besideV = measure == BillboardMeasureToEye ? outside(frame.pivotV) : 0.0;
    static_assert(billboardOrderMeasureCount == 4, "a new measure needs its case here");
    switch (measure) {
    case BillboardMeasureViewDepth:
        break; // the depth row, as set above
    case BillboardMeasureSharedNormal:
        // right and up are unit and at right angles: their cross product is
        // the unit normal every quad shares.
        toDouble(billboardCross(frame.right, frame.up), s.normal);
        s.offset = -(s.normal[0] * s.eye[0] + s.normal[1] * s.eye[1] + s.normal[2] * s.eye[2]);
        break;
    case BillboardMeasureToEye:
        s.kind = BillboardSortMeasure::ToEye;
        break;
    case BillboardMeasureAcrossAxis:
        s.kind = BillboardSortMeasure::AcrossAxis;
        break;
    }
    return s;
}

// In double a float position's difference from the eye is exact and no sum
// overflows: quads far from the origin keep apart by their distance to the
// eye, however large their coordinates.
void writeBillboardSortKeys(const Float3* positions, const float* sizes, float width, float height,
                            const unsigned* order, int n, const BillboardSortMeasure& s,
                            BillboardSortOrder sortOrder, uint32_t* keys) {
    const uint32_t flip = sortOrder == BillboardBackToFront ? 0xffffffffu : 0u;
    const double nx = s.normal[0], ny = s.normal[1], nz = s.normal[2], offset = s.offset;
    const double ex = s.eye[0], ey = s.eye[1], ez = s.eye[2];
    const double ax = s.axis[0], ay = s.axis[1], az = s.axis[2];
    // Where the quads hold their pivots, each pivot is its quad's nearest
    // point to the eye, and the size does not count.
    const bool beside = s.besideU > 0.0 || s.besideV > 0.0;
    for (int k = 0; k < n; ++k) {
        const unsigned i = order[k];
        const Float3 p = positions[i];
        if (s.kind == BillboardSortMeasure::AlongNormal) {
            keys[k] = distanceKey(std::fabs(nx * p.x + ny * p.y + nz * p.z + offset)) ^ flip;
            continue;
        }
        double dx = p.x - ex, dy = p.y - ey, dz = p.z - ez;
        if (s.kind == BillboardSortMeasure::AcrossAxis) {
            const double along = dx * ax + dy * ay + dz * az;
            dx -= along * ax;
            dy -= along * ay;
            dz -= along * az;
        }
        double squared = dx * dx + dy * dy + dz * dz;
        if (beside) {
            // The quad lies in the plane facing the eye from the pivot: its
            // nearest point is the pivot moved to the quad's nearest edge.
            // perUnit: world units per unit of size (per pixel at the
            // pivot's depth, or none at or behind the eye plane, where the
            // quad shrinks to its position).
            double perUnit = 1.0;
            if (s.pixelScale > 0.0) {
                const double depth =
                    s.depthRow[0] * p.x + s.depthRow[1] * p.y + s.depthRow[2] * p.z + s.depthRow[3];
                perUnit = depth > 0.0 ? depth * s.pixelScale : 0.0;
            }
            const double u = s.besideU * perUnit * (sizes != nullptr ? sizes[2 * i] : width);
            const double v = s.besideV * perUnit * (sizes != nullptr ? sizes[2 * i + 1] : height);
            squared += u * u + v * v;
        }
        keys[k] = squaredDistanceKey(squared) ^ flip;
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
