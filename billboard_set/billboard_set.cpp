#include "billboard_set.h"

#include <GL/gl.h>

#include "billboard_core_math.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// ---- Constants -------------------------------------------------------------

static const int floatsPerQuadVertices = 12; // 4 corners x (x, y, z)
static const int floatsPerQuadTexCoords = 8; // 4 corners x (s, t)
static const float quadTexCoords[floatsPerQuadTexCoords] = {0, 0, 1, 0, 1, 1, 0, 1};

// The sort: least significant digit first, four passes of 8 bits.
static const int radixBits = 8;
static const int radixBuckets = 1 << radixBits;
static const int radixPasses = 32 / radixBits;

// ---- Types -----------------------------------------------------------------

// The six planes of a view volume in world coordinates, each (a, b, c, d)
// with (a, b, c) of unit length and pointing inwards: a point p is inside
// a plane when a p.x + b p.y + c p.z + d >= 0, and that value is its distance.
struct ViewVolume {
    float planes[6][4];
};

// ---- Internal helpers ------------------------------------------------------

// A key whose unsigned order is the float's order reversed: farthest first.
// Positive floats get the sign bit set, negative ones all bits flipped, which
// orders them ascending; the final flip makes it descending.
static uint32_t descendingKey(float depth) {
    uint32_t bits;
    std::memcpy(&bits, &depth, sizeof bits);
    const uint32_t ascending = (bits & 0x80000000u) ? ~bits : (bits | 0x80000000u);
    return ~ascending;
}

// Stable radix sort of set->order by the keys in set->sortKeys[0..count):
// afterwards set->order lists the billboards farthest first, ties in the
// set's order. Uses the second half of sortKeys and sortScratch as the
// other buffer of each pass.
static void sortFarthestFirst(BillboardSet* set) {
    const int n = set->count;
    uint32_t* keys = set->sortKeys;
    uint32_t* otherKeys = set->sortKeys + n;
    unsigned* indices = set->order;
    unsigned* otherIndices = set->sortScratch;
    for (int i = 0; i < n; ++i) {
        indices[i] = static_cast<unsigned>(i);
    }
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
            otherIndices[slot] = indices[i];
        }
        uint32_t* swapKeys = keys;
        keys = otherKeys;
        otherKeys = swapKeys;
        unsigned* swapIndices = indices;
        indices = otherIndices;
        otherIndices = swapIndices;
    }
    if (indices != set->order) {
        std::memcpy(set->order, indices, sizeof(unsigned) * static_cast<size_t>(n));
    }
}

// The planes of projection x view: each is the matrix's row 3 plus or minus
// row 0, 1 or 2 (left, right, bottom, top, near, far), normalised.
static ViewVolume viewVolumeOf(const float* projection, const float* view) {
    float m[16];
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) {
                sum += projection[k * 4 + r] * view[c * 4 + k];
            }
            m[c * 4 + r] = sum;
        }
    }
    ViewVolume volume;
    for (int p = 0; p < 6; ++p) {
        const int row = p / 2;
        const float sign = (p % 2 == 0) ? 1.0f : -1.0f;
        float* plane = volume.planes[p];
        for (int c = 0; c < 4; ++c) {
            plane[c] = m[c * 4 + 3] + sign * m[c * 4 + row];
        }
        const float length = static_cast<float>(std::sqrt(
            static_cast<double>(plane[0] * plane[0] + plane[1] * plane[1] + plane[2] * plane[2])));
        if (length > 0.0f) {
            for (float& value : volume.planes[p]) {
                value /= length;
            }
        }
    }
    return volume;
}

// Whether a sphere of squared radius radiusSquared about p lies wholly
// outside one of the planes.
static bool outsideVolume(const ViewVolume& volume, const Float3& p, float radiusSquared) {
    for (const float* plane : volume.planes) {
        const float distance = plane[0] * p.x + plane[1] * p.y + plane[2] * p.z + plane[3];
        if (distance < 0.0f && distance * distance > radiusSquared) {
            return true;
        }
    }
    return false;
}

// Squared distance from the pivot to the quad's farthest corner.
static float squaredReach(const BillboardFrame& frame, float width, float height) {
    const float u = std::fmax(std::fabs(frame.pivotU), std::fabs(1.0f - frame.pivotU)) * width;
    const float v = std::fmax(std::fabs(frame.pivotV), std::fabs(1.0f - frame.pivotV)) * height;
    return u * u + v * v;
}

// Whether a billboard at p of size width x height is left out.
static bool culledAway(const ViewVolume& volume, const BillboardFrame& frame, const Float3& p,
                       float width, float height) {
    float reach = squaredReach(frame, width, height);
    if (frame.pixelScale > 0.0f) {
        const float depth = frame.depthRow[0] * p.x + frame.depthRow[1] * p.y +
                            frame.depthRow[2] * p.z + frame.depthRow[3];
        if (!(depth > 0.0f)) {
            return true; // a quad of no area
        }
        const float scale = depth * frame.pixelScale;
        reach *= scale * scale;
    }
    return outsideVolume(volume, p, reach);
}

static void writeQuad(float* out, const Float3 corners[4]) {
    for (int c = 0; c < 4; ++c) {
        out[c * 3 + 0] = corners[c].x;
        out[c * 3 + 1] = corners[c].y;
        out[c * 3 + 2] = corners[c].z;
    }
}

// Whether none of the count floats is infinite or NaN: those, and only
// those, have all eight exponent bits set. Integer steps with no branch, so
// that the loop vectorises (a float sum would not, without reassociation).
static bool allFinite(const float* values, int count) {
    const uint32_t exponentBits = 0x7f800000u;
    uint32_t seen = 0;
    for (int k = 0; k < count; ++k) {
        uint32_t bits;
        std::memcpy(&bits, &values[k], sizeof bits);
        seen |= static_cast<uint32_t>((bits & exponentBits) == exponentBits);
    }
    return seen == 0;
}

// ---- Public functions ------------------------------------------------------

BillboardStatus createBillboardSet(int count, const Float3* positions, const float* sizes,
                                   const float* rotations, float width, float height,
                                   BillboardSet** out) {
    if (out == nullptr) {
        return BillboardBadInput;
    }
    *out = nullptr;
    if (count < 0 || (count > 0 && positions == nullptr) || !std::isfinite(width) ||
        !std::isfinite(height) || !(width >= 0.0f) || !(height >= 0.0f)) {
        return BillboardBadInput;
    }
    if (count > INT_MAX / floatsPerQuadVertices) {
        return BillboardOutOfMemory;
    }
    for (int i = 0; i < count; ++i) {
        if (!billboardIsFinite(positions[i]) ||
            (sizes != nullptr &&
             (!std::isfinite(sizes[2 * i]) || !std::isfinite(sizes[2 * i + 1]) ||
              !(sizes[2 * i] >= 0.0f) || !(sizes[2 * i + 1] >= 0.0f))) ||
            (rotations != nullptr && !std::isfinite(rotations[i]))) {
            return BillboardBadInput;
        }
    }
    BillboardSet* set = static_cast<BillboardSet*>(std::calloc(1, sizeof(BillboardSet)));
    if (set == nullptr) {
        return BillboardOutOfMemory;
    }
    set->count = count;
    set->width = width;
    set->height = height;
    if (count > 0) {
        const size_t n = static_cast<size_t>(count);
        set->positions = static_cast<Float3*>(std::malloc(sizeof(Float3) * n));
        set->vertices = static_cast<float*>(std::malloc(sizeof(float) * floatsPerQuadVertices * n));
        set->texCoords =
            static_cast<float*>(std::malloc(sizeof(float) * floatsPerQuadTexCoords * n));
        set->order = static_cast<unsigned*>(std::malloc(sizeof(unsigned) * n));
        set->sortKeys = static_cast<unsigned*>(std::malloc(sizeof(unsigned) * 2 * n));
        set->sortScratch = static_cast<unsigned*>(std::malloc(sizeof(unsigned) * n));
        if (sizes != nullptr) {
            set->sizes = static_cast<float*>(std::malloc(sizeof(float) * 2 * n));
        }
        if (rotations != nullptr) {
            set->rotations = static_cast<float*>(std::malloc(sizeof(float) * n));
        }
        if (set->positions == nullptr || set->vertices == nullptr || set->texCoords == nullptr ||
            set->order == nullptr || set->sortKeys == nullptr || set->sortScratch == nullptr ||
            (sizes != nullptr && set->sizes == nullptr) ||
            (rotations != nullptr && set->rotations == nullptr)) {
            releaseBillboardSet(set);
            return BillboardOutOfMemory;
        }
        std::memcpy(set->positions, positions, sizeof(Float3) * n);
        if (sizes != nullptr) {
            std::memcpy(set->sizes, sizes, sizeof(float) * 2 * n);
        }
        if (rotations != nullptr) {
            std::memcpy(set->rotations, rotations, sizeof(float) * n);
        }
        for (size_t i = 0; i < n; ++i) {
            std::memcpy(set->texCoords + i * floatsPerQuadTexCoords, quadTexCoords,
                        sizeof quadTexCoords);
        }
    }
    *out = set;
    return BillboardOk;
}

void releaseBillboardSet(BillboardSet* set) {
    if (set == nullptr) {
        return;
    }
    std::free(set->positions);
    std::free(set->sizes);
    std::free(set->rotations);
    std::free(set->vertices);
    std::free(set->texCoords);
    std::free(set->order);
    std::free(set->sortKeys);
    std::free(set->sortScratch);
    std::free(set);
}

BillboardStatus setBillboardSetCulling(BillboardSet* set, const float* projection) {
    if (set == nullptr) {
        return BillboardBadInput;
    }
    if (projection == nullptr) {
        set->culling = 0;
        return BillboardOk;
    }
    for (int i = 0; i < 16; ++i) {
        if (!std::isfinite(projection[i])) {
            return BillboardBadInput;
        }
    }
    std::memcpy(set->projection, projection, sizeof set->projection);
    set->culling = 1;
    return BillboardOk;
}

BillboardStatus fillBillboardSet(BillboardSet* set, const BillboardView& view,
                                 BillboardTechnique technique, const BillboardOptions& options,
                                 int sortBackToFront) {
    if (set == nullptr) {
        return BillboardBadInput;
    }
    set->filledQuads = 0;
    BillboardFrame frame;
    if (prepareBillboardFrame(view, technique, options, &frame) != BillboardOk) {
        return BillboardBadInput;
    }
    const int n = set->count;
    if (n == 0) {
        return BillboardOk;
    }
    if (sortBackToFront) {
        for (int i = 0; i < n; ++i) {
            set->sortKeys[i] = descendingKey(billboardViewDepth(view, set->positions[i]));
        }
        sortFarthestFirst(set);
    }
    // Sorted, set->order lists the billboards farthest first; each quad's
    // source goes into set->order[kept] once read, never ahead of the read
    // (kept <= j), so the one array serves both.
    unsigned* order = set->order;
    ViewVolume volume;
    if (set->culling) {
        volume = viewVolumeOf(set->projection, view.matrix);
    }
    float* out = set->vertices;
    int kept = 0;

    // Where the quad's axes do not depend on where it stands and every quad
    // has the same size, the corners are the position plus four offsets.
    const bool sameAxesEverywhere = technique != BillboardTrueSpherical &&
                                    technique != BillboardTrueCylindrical &&
                                    frame.pixelScale == 0.0f;
    const bool perQuadRotation =
        set->rotations != nullptr &&
        (technique == BillboardScreenSpherical || technique == BillboardAxesSpherical);
    if (sameAxesEverywhere && set->sizes == nullptr && !perQuadRotation) {
        Float3 offsets[4];
        billboardFrameCorners(frame, {0.0f, 0.0f, 0.0f}, set->width, set->height, 0.0f, offsets);
        const float reach = squaredReach(frame, set->width, set->height);
        for (int j = 0; j < n; ++j) {
            const unsigned i = sortBackToFront ? order[j] : static_cast<unsigned>(j);
            const Float3 p = set->positions[i];
            if (set->culling && outsideVolume(volume, p, reach)) {
                continue;
            }
            order[kept] = i;
            float* q = out + kept * floatsPerQuadVertices;
            for (int c = 0; c < 4; ++c) {
                q[c * 3 + 0] = p.x + offsets[c].x;
                q[c * 3 + 1] = p.y + offsets[c].y;
                q[c * 3 + 2] = p.z + offsets[c].z;
            }
            ++kept;
        }
    } else {
        for (int j = 0; j < n; ++j) {
            const int i = sortBackToFront ? static_cast<int>(order[j]) : j;
            const float w = set->sizes ? set->sizes[2 * i] : set->width;
            const float h = set->sizes ? set->sizes[2 * i + 1] : set->height;
            if (set->culling && culledAway(volume, frame, set->positions[i], w, h)) {
                continue;
            }
            order[kept] = static_cast<unsigned>(i);
            const float r = set->rotations ? set->rotations[i] : 0.0f;
            Float3 corners[4];
            billboardFrameCorners(frame, set->positions[i], w, h, r, corners);
            writeQuad(out + kept * floatsPerQuadVertices, corners);
            ++kept;
        }
    }
    // Sizes and positions near the float range can carry a corner past it;
    // such a fill is refused rather than drawn with infinities or NaN.
    if (!allFinite(out, kept * floatsPerQuadVertices)) {
        return BillboardBadInput;
    }
    set->filledQuads = kept;
    return BillboardOk;
}

int billboardSetQuadSource(const BillboardSet* set, int quad) {
    if (set == nullptr || quad < 0 || quad >= set->filledQuads) {
        return -1;
    }
    return static_cast<int>(set->order[quad]);
}

void drawBillboardSet(const BillboardSet* set) {
    if (set == nullptr || set->filledQuads <= 0) {
        return;
    }
    // The caller's arrays, pointers and client texture unit come back with
    // the pop: the vertex-array group holds all three. Every other array the
    // caller enabled (colours, normals) is switched off for the draw.
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_INDEX_ARRAY);
    glDisableClientState(GL_EDGE_FLAG_ARRAY);
    glClientActiveTexture(GL_TEXTURE0);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, set->vertices);
    glTexCoordPointer(2, GL_FLOAT, 0, set->texCoords);
    glDrawArrays(GL_QUADS, 0, 4 * set->filledQuads);
    glPopClientAttrib();
}
