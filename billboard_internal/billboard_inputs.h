// billboard_inputs — what billboard_set and billboard_gpu accept from their
// callers: finite values, sizes, flips, frame indices and ranges; the
// atlas frame of an index and a frame's corner texture coordinates; and the
// reason a refusal names, beside each check the text both sets name when it
// fails, so that a call one set refuses names the same reason in the other.
// Internal to those libraries: never installed, and no part of their
// interface. Inline but for billboardRefuse, which lives in
// billboard_core.cpp beside the state it sets: the sets check whole arrays
// with them, and the loops on bits vectorise where they are inlined.
#pragma once

#include "billboard_core.h"

#include <cmath>
#include <cstdint>
#include <cstring>

// ---- Refusals ----------------------------------------------------------------------

// Records reason as the calling thread's last refusal, the text that
// billboardLastRefusal then returns, and returns BillboardBadInput, so that a
// refusal reads: return billboardRefuse("width or height is negative");
// reason must be static text, a short phrase naming the input and the rule
// it broke; it is kept as a pointer, never copied or freed.
BillboardStatus billboardRefuse(const char* reason);

// The reasons of rules both sets check on their own, outside the checks
// below.
constexpr const char* billboardNullSetReason = "set is null";
constexpr const char* billboardNullOutReason = "out is null";
constexpr const char* billboardNegativeCountReason = "count is negative";
constexpr const char* billboardCapacityReason = "capacity is below count";
constexpr const char* billboardNullPositionsReason = "positions is null with count above 0";
constexpr const char* billboardLiveCountReason = "count is outside 0 to capacity";
constexpr const char* billboardSortOrderReason = "sort order is not one of 0 to 2";
constexpr const char* billboardBothFramesReason = "both frames and frame indices are given";
// An update of an attribute the set was not made to keep.
constexpr const char* billboardKeepsNoSizesReason = "set keeps no sizes";
constexpr const char* billboardKeepsNoRotationsReason = "set keeps no rotations";
constexpr const char* billboardKeepsNoColoursReason = "set keeps no colours";
constexpr const char* billboardKeepsNoFramesReason = "set keeps no frames";
constexpr const char* billboardKeepsNoFlipsReason = "set keeps no flips";
// A description whose keep has a bit no attribute has.
constexpr const char* billboardKeepReason = "keep has a bit other than BillboardSetKeep's";

// ---- Values ----------------------------------------------------------------------

// The reasons a set names when billboardAllFinite refuses its rotations,
// its frames' texture coordinates or a projection.
constexpr const char* billboardRotationsReason = "a rotation is not finite";
constexpr const char* billboardFramesReason = "a frame coordinate is not finite";
constexpr const char* billboardProjectionReason = "projection is not finite";
constexpr const char* billboardOcclusionReason = "occlusion is not 0 or 1";

// Whether none of count floats is NaN or infinite. Those, and only those,
// have all eight exponent bits set: integer steps with no branch, so that
// the loop vectorises (a float sum would not, without reassociation).
inline bool billboardAllFinite(const float* values, int count) {
    const uint32_t exponentBits = 0x7f800000u;
    uint32_t seen = 0;
    for (int k = 0; k < count; ++k) {
        uint32_t bits;
        std::memcpy(&bits, &values[k], sizeof bits);
        seen |= static_cast<uint32_t>((bits & exponentBits) == exponentBits);
    }
    return seen == 0;
}

constexpr const char* billboardPositionsReason = "a position is not finite";

// Whether count positions are all finite; *largest (if not null) becomes
// the largest |coordinate| among them, or stays when that is smaller. On
// the bits, as billboardAllFinite does: a finite float's magnitude orders
// as its bits with the sign cleared.
inline bool billboardPositionsAreSound(const Float3* positions, int count,
                                       float* largest = nullptr) {
    if (count <= 0) {
        return true;
    }
    const uint32_t exponentBits = 0x7f800000u;
    const float* values = &positions[0].x;
    uint32_t seen = 0;
    uint32_t largestBits = 0;
    for (int k = 0; k < 3 * count; ++k) {
        uint32_t bits;
        std::memcpy(&bits, &values[k], sizeof bits);
        const uint32_t magnitude = bits & 0x7fffffffu;
        seen |= static_cast<uint32_t>(magnitude >= exponentBits);
        largestBits = magnitude > largestBits ? magnitude : largestBits;
    }
    if (seen != 0) {
        return false;
    }
    if (largest != nullptr) {
        float magnitude;
        std::memcpy(&magnitude, &largestBits, sizeof magnitude);
        *largest = magnitude > *largest ? magnitude : *largest;
    }
    return true;
}

constexpr const char* billboardSizeReason = "width or height is not finite or is negative";
constexpr const char* billboardSizesReason = "a size is not finite or is negative";

// A width and height: finite and not negative.
inline bool billboardSizeIsSound(float width, float height) {
    return std::isfinite(width) && std::isfinite(height) && width >= 0.0f && height >= 0.0f;
}

// count (width, height) pairs, each as billboardSizeIsSound asks.
inline bool billboardSizesAreSound(const float* sizes, int count) {
    for (int i = 0; i < count; ++i) {
        if (!billboardSizeIsSound(sizes[2 * i], sizes[2 * i + 1])) {
            return false;
        }
    }
    return true;
}

// ---- Positions under a prepared frame -----------------------------------------------

// The reasons of billboardCorners and of a set's fill or draw for one
// position under a sound frame: its offset from the eye, and its corners.
constexpr const char* billboardEyeOffsetReason = "eye minus position overflows float";
constexpr const char* billboardCornersReason = "corners would not be finite";

// Whether a billboard at position has an offset from the frame's eye (eye -
// position, in float) that is finite: the techniques whose axes vary with
// the position turn towards it, and an overflowed one has no direction.
// Always true for the other techniques, which never take it.
// billboardCorners refuses the rest.
inline bool billboardEyeOffsetIsFinite(const BillboardFrame& frame, const Float3& position) {
    if (!billboardTechniqueTraits(frame.technique)->axesVaryWithPosition) {
        return true;
    }
    return std::isfinite(frame.eye.x - position.x) && std::isfinite(frame.eye.y - position.y) &&
           std::isfinite(frame.eye.z - position.z);
}

// ---- Frames and flips ------------------------------------------------------------

constexpr const char* billboardFlipsReason = "a flip has a bit other than the two flips";
constexpr const char* billboardFrameGridReason = "frame grid has a side below 1";
constexpr const char* billboardNoFrameGridReason = "frame indices without a frame grid";
constexpr const char* billboardFrameIndexReason = "a frame index is outside the frame grid";

// The bits of BillboardSetKeep and of BillboardFlip: every other is refused.
constexpr int billboardKnownKeepBits = BillboardKeepSizes | BillboardKeepRotations |
                                       BillboardKeepColours | BillboardKeepFrames |
                                       BillboardKeepFlips;
constexpr unsigned char billboardKnownFlips = BillboardFlipHorizontal | BillboardFlipVertical;

// Whether count flips use no bit outside known (the set's flip bits).
inline bool billboardFlipsAreSound(const unsigned char* flips, int count, unsigned char known) {
    for (int i = 0; i < count; ++i) {
        if ((flips[i] & ~known) != 0) {
            return false;
        }
    }
    return true;
}

// Whether a frame grid of columns x rows has both sides at least 1.
inline bool billboardFrameGridIsSound(int columns, int rows) {
    return columns >= 1 && rows >= 1;
}

// Null when count frame indices lie in a sound grid of columns x rows, else
// the reason: no such grid, or an index outside it.
inline const char* billboardFrameIndicesRefusal(const int* indices, int count, int columns,
                                                int rows) {
    if (!billboardFrameGridIsSound(columns, rows)) {
        return billboardNoFrameGridReason;
    }
    const long long frames = static_cast<long long>(columns) * rows;
    for (int i = 0; i < count; ++i) {
        if (indices[i] < 0 || indices[i] >= frames) {
            return billboardFrameIndexReason;
        }
    }
    return nullptr;
}

// The atlas frame of index k in a columns x rows grid, counted row by row
// from the picture's top left: rect = (u0, v0, u1, v1), v up.
inline void billboardGridFrame(int k, int columns, int rows, float rect[4]) {
    const int column = k % columns;
    const int row = k / columns;
    rect[0] = static_cast<float>(column) / static_cast<float>(columns);
    rect[1] = 1.0f - static_cast<float>(row + 1) / static_cast<float>(rows);
    rect[2] = static_cast<float>(column + 1) / static_cast<float>(columns);
    rect[3] = 1.0f - static_cast<float>(row) / static_cast<float>(rows);
}

// The atlas frames of count indices in a columns x rows grid, 4 floats each
// into rects, as billboardGridFrame makes them: an update's frame indices
// turned into the rectangles a set keeps.
inline void billboardGridFrames(const int* indices, int count, int columns, int rows,
                                float* rects) {
    for (int i = 0; i < count; ++i) {
        billboardGridFrame(indices[i], columns, rows, rects + 4 * i);
    }
}

// The texture coordinates of a quad's four corners, in billboard_core's
// corner order (bottom left, bottom right, top right, top left), for the
// frame rect = (u0, v0, u1, v1), mirrored left to right (across) and top
// to bottom (upDown) as asked: st = s0, t0, s1, t1, s2, t2, s3, t3.
inline void billboardFrameTexCoords(const float rect[4], bool across, bool upDown, float st[8]) {
    const float left = across ? rect[2] : rect[0];
    const float right = across ? rect[0] : rect[2];
    const float bottom = upDown ? rect[3] : rect[1];
    const float top = upDown ? rect[1] : rect[3];
    st[0] = left;
    st[1] = bottom;
    st[2] = right;
    st[3] = bottom;
    st[4] = right;
    st[5] = top;
    st[6] = left;
    st[7] = top;
}

// ---- Ranges -----------------------------------------------------------------------

// Null when first .. first + count - 1 lies in 0 .. capacity - 1 and data
// is there to read when count > 0, else the reason of the rule it breaks.
inline const char* billboardRangeRefusal(int first, int count, int capacity, const void* data) {
    if (first < 0 || count < 0) {
        return "first or count is negative";
    }
    if (first > capacity - count) {
        return "first + count is beyond the capacity";
    }
    if (count > 0 && data == nullptr) {
        return "array is null with count above 0";
    }
    return nullptr;
}

// ---- Updates -------------------------------------------------------------------------

// The per-billboard attribute an update of either set replaces.
enum BillboardUpdated : int {
    BillboardUpdatedPositions,
    BillboardUpdatedSizes,
    BillboardUpdatedRotations,
    BillboardUpdatedColours,
    BillboardUpdatedFrames,
    BillboardUpdatedFrameIndices,
    BillboardUpdatedFlips,
};

// What an update is checked against: the set's capacity, the
// BillboardSetKeep bits of the attributes it keeps (positions it always
// does) and its frame grid (0 x 0 for none).
struct BillboardUpdateTarget {
    int capacity;
    int keep;
    int frameColumns, frameRows;
};

// Null when an update of count entries of one attribute from first, read
// from values, is sound for the set, else the reason of the first rule it
// breaks, in the order both sets check, so that they refuse the same
// updates for the same reasons: the range (billboardRangeRefusal), the
// attribute kept, a frame grid for frame indices (even for count 0), then
// every value as creation takes it. For positions, *largestCoordinate (if
// not null) is raised as billboardPositionsAreSound raises it. A null set
// is the caller's to refuse first (billboardNullSetReason).
inline const char* billboardUpdateRefusal(const BillboardUpdateTarget& set, BillboardUpdated what,
                                          int first, int count, const void* values,
                                          float* largestCoordinate = nullptr) {
    const char* range = billboardRangeRefusal(first, count, set.capacity, values);
    if (range != nullptr) {
        return range;
    }
    const float* floats = static_cast<const float*>(values);
    const unsigned char* bytes = static_cast<const unsigned char*>(values);
    switch (what) {
    case BillboardUpdatedPositions:
        return billboardPositionsAreSound(static_cast<const Float3*>(values), count,
                                          largestCoordinate)
                   ? nullptr
                   : billboardPositionsReason;
    case BillboardUpdatedSizes:
        if (!(set.keep & BillboardKeepSizes)) {
            return billboardKeepsNoSizesReason;
        }
        return billboardSizesAreSound(floats, count) ? nullptr : billboardSizesReason;
    case BillboardUpdatedRotations:
        if (!(set.keep & BillboardKeepRotations)) {
            return billboardKeepsNoRotationsReason;
        }
        return billboardAllFinite(floats, count) ? nullptr : billboardRotationsReason;
    case BillboardUpdatedColours:
        return set.keep & BillboardKeepColours ? nullptr : billboardKeepsNoColoursReason;
    case BillboardUpdatedFrames:
        if (!(set.keep & BillboardKeepFrames)) {
            return billboardKeepsNoFramesReason;
        }
        return billboardAllFinite(floats, 4 * count) ? nullptr : billboardFramesReason;
    case BillboardUpdatedFrameIndices:
        if (!(set.keep & BillboardKeepFrames)) {
            return billboardKeepsNoFramesReason;
        }
        return billboardFrameIndicesRefusal(static_cast<const int*>(values), count,
                                            set.frameColumns, set.frameRows);
    case BillboardUpdatedFlips:
        if (!(set.keep & BillboardKeepFlips)) {
            return billboardKeepsNoFlipsReason;
        }
        return billboardFlipsAreSound(bytes, count, billboardKnownFlips) ? nullptr
                                                                         : billboardFlipsReason;
    }
    return nullptr;
}

// ---- Descriptions -------------------------------------------------------------------

// Null when the arrays of a description's count billboards are sound, each
// null or as the checks above ask: positions (not null when count > 0),
// sizes, rotations, frames, frame indices into a grid of columns x rows,
// and flips of the known bits; else the reason of the first that is not, in
// that order.
inline const char* billboardArraysRefusal(int count, const Float3* positions, const float* sizes,
                                          const float* rotations, const float* frames,
                                          const int* frameIndices, int columns, int rows,
                                          const unsigned char* flips, unsigned char known) {
    if (!billboardPositionsAreSound(positions, count)) {
        return billboardPositionsReason;
    }
    if (sizes != nullptr && !billboardSizesAreSound(sizes, count)) {
        return billboardSizesReason;
    }
    if (rotations != nullptr && !billboardAllFinite(rotations, count)) {
        return billboardRotationsReason;
    }
    if (frames != nullptr && !billboardAllFinite(frames, 4 * count)) {
        return billboardFramesReason;
    }
    if (frameIndices != nullptr) {
        const char* indices = billboardFrameIndicesRefusal(frameIndices, count, columns, rows);
        if (indices != nullptr) {
            return indices;
        }
    }
    if (flips != nullptr && !billboardFlipsAreSound(flips, count, known)) {
        return billboardFlipsReason;
    }
    return nullptr;
}

// The description of a set made by count, positions, sizes, rotations and
// one width and height alone, as both sets' short create takes them: the
// capacity the count, nothing else kept.
inline BillboardSetDescription billboardDescriptionOf(int count, const Float3* positions,
                                                      const float* sizes, const float* rotations,
                                                      float width, float height) {
    BillboardSetDescription d = {};
    d.capacity = count;
    d.count = count;
    d.positions = positions;
    d.sizes = sizes;
    d.rotations = rotations;
    d.width = width;
    d.height = height;
    return d;
}

// The capacity a description asks for: its capacity, or its count when that
// is 0.
inline int billboardDescriptionCapacity(const BillboardSetDescription& d) {
    return d.capacity == 0 ? d.count : d.capacity;
}

// The BillboardSetKeep bits of the set a sound description makes: its keep
// bits and the attribute of every array it gives.
inline int billboardDescriptionKeep(const BillboardSetDescription& d) {
    return d.keep | (d.sizes != nullptr ? BillboardKeepSizes : 0) |
           (d.rotations != nullptr ? BillboardKeepRotations : 0) |
           (d.colours != nullptr ? BillboardKeepColours : 0) |
           (d.frames != nullptr || d.frameIndices != nullptr ? BillboardKeepFrames : 0) |
           (d.flips != nullptr ? BillboardKeepFlips : 0);
}

// Checks a description as both sets do, so that both refuse the same ones
// for the same reason: BillboardBadInput, naming the reason of the first rule
// broken for billboardLastRefusal, for a negative count or a capacity below
// it; BillboardOutOfMemory for a capacity above maxCapacity, the most the
// set can address (checked before any array is read, since the arrays'
// length is the count); then BillboardBadInput for null positions with count
// > 0, a width or height not finite or negative, keep bits outside
// BillboardSetKeep, a frame grid with a side 0 and the other not or either
// below 0, both frames and frame indices, frame indices without a grid, and
// arrays as billboardArraysRefusal asks; else BillboardOk.
inline BillboardStatus billboardCheckDescription(const BillboardSetDescription& d,
                                                 int maxCapacity) {
    if (d.count < 0) {
        return billboardRefuse(billboardNegativeCountReason);
    }
    const int capacity = billboardDescriptionCapacity(d);
    if (capacity < d.count) {
        return billboardRefuse(billboardCapacityReason);
    }
    if (capacity > maxCapacity) {
        return BillboardOutOfMemory;
    }
    if (d.count > 0 && d.positions == nullptr) {
        return billboardRefuse(billboardNullPositionsReason);
    }
    if (!billboardSizeIsSound(d.width, d.height)) {
        return billboardRefuse(billboardSizeReason);
    }
    if ((d.keep & ~billboardKnownKeepBits) != 0) {
        return billboardRefuse(billboardKeepReason);
    }
    const bool gridGiven = d.frameColumns != 0 || d.frameRows != 0;
    if (gridGiven && !billboardFrameGridIsSound(d.frameColumns, d.frameRows)) {
        return billboardRefuse(billboardFrameGridReason);
    }
    if (d.frames != nullptr && d.frameIndices != nullptr) {
        return billboardRefuse(billboardBothFramesReason);
    }
    const char* arrays =
        billboardArraysRefusal(d.count, d.positions, d.sizes, d.rotations, d.frames, d.frameIndices,
                               d.frameColumns, d.frameRows, d.flips, billboardKnownFlips);
    if (arrays != nullptr) {
        return billboardRefuse(arrays);
    }
    return BillboardOk;
}
