#include "billboard_occlusion.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// ---- Constants ------------------------------------------------------------------

// Corner k of a box has x high for bit 0, y for bit 1, z for bit 2.
const unsigned char billboardBoxCornerIndices[36] = {
    0, 2, 3, 0, 3, 1, // z low, seen from -z
    4, 5, 7, 4, 7, 6, // z high
    0, 4, 6, 0, 6, 2, // x low
    1, 3, 7, 1, 7, 5, // x high
    0, 1, 5, 0, 5, 4, // y low
    2, 6, 7, 2, 7, 3, // y high
};

// ---- Public functions -------------------------------------------------------------

bool billboardAllocateOcclusion(BillboardOcclusion* occlusion, int maxCells) {
    std::memset(occlusion, 0, sizeof *occlusion);
    const size_t n = static_cast<size_t>(maxCells);
    occlusion->maxCells = maxCells;
    occlusion->hidden = static_cast<unsigned char*>(std::calloc(n, 1));
    occlusion->pending = static_cast<unsigned char*>(std::calloc(n, 1));
    occlusion->queries = static_cast<unsigned*>(std::calloc(n, sizeof(unsigned)));
    occlusion->shown = static_cast<int*>(std::malloc(sizeof(int) * n));
    occlusion->nearby = static_cast<int*>(std::malloc(sizeof(int) * n));
    occlusion->asked = static_cast<int*>(std::malloc(sizeof(int) * n));
    occlusion->boxes = static_cast<float*>(std::malloc(sizeof(float) * 6 * n));
    if (occlusion->hidden == nullptr || occlusion->pending == nullptr ||
        occlusion->queries == nullptr || occlusion->shown == nullptr ||
        occlusion->nearby == nullptr || occlusion->asked == nullptr ||
        occlusion->boxes == nullptr) {
        billboardReleaseOcclusion(occlusion);
        return false;
    }
    return true;
}

void billboardReleaseOcclusion(BillboardOcclusion* occlusion) {
    std::free(occlusion->hidden);
    std::free(occlusion->pending);
    std::free(occlusion->queries);
    std::free(occlusion->shown);
    std::free(occlusion->nearby);
    std::free(occlusion->asked);
    std::free(occlusion->boxes);
    std::memset(occlusion, 0, sizeof *occlusion);
}

void billboardForgetOcclusion(BillboardOcclusion* occlusion) {
    const size_t n = static_cast<size_t>(occlusion->maxCells);
    if (n > 0) {
        std::memset(occlusion->hidden, 0, n);
        std::memset(occlusion->pending, 0, n);
    }
}

bool billboardBoxTouchesNear(const BillboardFloatPlanes& volume, const Float3& centre,
                             const Float3& half, float reach, const Float3& eye) {
    const float* plane = volume.planes[4];
    const float* absolute = volume.absolute[4];
    const float distance =
        plane[0] * centre.x + plane[1] * centre.y + plane[2] * centre.z + plane[3];
    const float spread =
        absolute[0] * half.x + absolute[1] * half.y + absolute[2] * half.z + reach;
    if (distance - spread <= volume.slack[4]) {
        return true;
    }
    return std::fabs(eye.x - centre.x) <= half.x + reach &&
           std::fabs(eye.y - centre.y) <= half.y + reach &&
           std::fabs(eye.z - centre.z) <= half.z + reach;
}

void billboardBeginOcclusionPlan(BillboardOcclusion* occlusion) {
    occlusion->shownCount = occlusion->nearCount = occlusion->askedCount = 0;
}

void billboardPlanOcclusionCell(BillboardOcclusion* occlusion, const BillboardFloatPlanes& volume,
                                int cell, const Float3& centre, const Float3& half, float reach,
                                const Float3& eye) {
    // Widened outwards by a float rounding of each bound, so that the box
    // drawn holds every corner of the cell's quads.
    float* box = occlusion->boxes + 6 * cell;
    const float c[3] = {centre.x, centre.y, centre.z};
    const float h[3] = {half.x + reach, half.y + reach, half.z + reach};
    for (int a = 0; a < 3; ++a) {
        box[a] = std::nextafter(c[a] - h[a], -INFINITY);
        box[3 + a] = std::nextafter(c[a] + h[a], INFINITY);
    }
    if (billboardBoxTouchesNear(volume, centre, half, reach, eye)) {
        // Its answer would mean nothing: drawn, and shown when it leaves the plane.
        occlusion->hidden[cell] = 0;
        occlusion->pending[cell] = 0;
        occlusion->nearby[occlusion->nearCount++] = cell;
    } else if (occlusion->hidden[cell]) {
        occlusion->asked[occlusion->askedCount++] = cell;
    } else {
        occlusion->shown[occlusion->shownCount++] = cell;
    }
}

void billboardOcclusionBoxCorners(const BillboardOcclusion* occlusion, int cell,
                                  float corners[24]) {
    const float* box = occlusion->boxes + 6 * cell;
    for (int k = 0; k < 8; ++k) {
        corners[3 * k + 0] = box[(k & 1) ? 3 : 0];
        corners[3 * k + 1] = box[(k & 2) ? 4 : 1];
        corners[3 * k + 2] = box[(k & 4) ? 5 : 2];
    }
}
