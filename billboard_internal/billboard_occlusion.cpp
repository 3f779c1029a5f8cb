#include "billboard_occlusion.h"

#include <algorithm>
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
    occlusion->known = static_cast<unsigned char*>(std::calloc(n, 1));
    occlusion->groupFirst = static_cast<int*>(std::malloc(sizeof(int) * (n + 1)));
    occlusion->groupBoxes = static_cast<float*>(std::malloc(sizeof(float) * 6 * n));
    occlusion->shown = static_cast<int*>(std::malloc(sizeof(int) * n));
    occlusion->checks = static_cast<int*>(std::malloc(sizeof(int) * n));
    occlusion->asked = static_cast<int*>(std::malloc(sizeof(int) * n));
    occlusion->boxes = static_cast<float*>(std::malloc(sizeof(float) * 6 * n));
    if (occlusion->hidden == nullptr || occlusion->pending == nullptr ||
        occlusion->queries == nullptr || occlusion->shown == nullptr ||
        occlusion->checks == nullptr || occlusion->asked == nullptr ||
        occlusion->boxes == nullptr || occlusion->known == nullptr ||
        occlusion->groupFirst == nullptr || occlusion->groupBoxes == nullptr) {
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
    std::free(occlusion->checks);
    std::free(occlusion->asked);
    std::free(occlusion->boxes);
    std::free(occlusion->known);
    std::free(occlusion->groupFirst);
    std::free(occlusion->groupBoxes);
    std::memset(occlusion, 0, sizeof *occlusion);
}

void billboardForgetOcclusion(BillboardOcclusion* occlusion) {
    const size_t n = static_cast<size_t>(occlusion->maxCells);
    if (n > 0) {
        std::memset(occlusion->hidden, 0, n);
        std::memset(occlusion->pending, 0, n);
        std::memset(occlusion->known, 0, n);
    }
}

void billboardQuadReach(const BillboardFrame& frame, bool turnsEach, float width, float height,
                        float low[3], float high[3]) {
    const BillboardTechniqueTraits* traits = billboardTechniqueTraits(frame.technique);
    // The quad's right and up: exact (signed) for the techniques whose axes
    // stay put, else bounds on their components' magnitudes.
    const float fixedRight[3] = {frame.right.x, frame.right.y, frame.right.z};
    const float fixedUp[3] = {frame.up.x, frame.up.y, frame.up.z};
    const float axis[3] = {frame.axis.x, frame.axis.y, frame.axis.z};
    float right[3], up[3];
    bool exact = false;
    if (traits->shaderStep == BillboardStepTrueCylindrical) {
        // Up is the axis; right a unit vector across it.
        for (int a = 0; a < 3; ++a) {
            up[a] = axis[a];
            right[a] =
                std::fmin(1.0f, std::sqrt(std::fmax(0.0f, 1.0f - axis[a] * axis[a])) + 1e-3f);
        }
    } else if (traits->shaderStep == BillboardStepTrueSpherical) {
        // Right is level; up any unit vector.
        right[0] = right[2] = 1.0f;
        right[1] = 0.0f;
        up[0] = up[1] = up[2] = 1.0f;
    } else {
        exact = true;
        for (int a = 0; a < 3; ++a) {
            right[a] = fixedRight[a];
            up[a] = fixedUp[a];
        }
    }
    const bool upExact = exact || traits->shaderStep == BillboardStepTrueCylindrical;
    const bool turned = traits->rotates && (turnsEach || frame.rotation != 0.0f);
    const float pu = frame.pivotU, pv = frame.pivotV;
    const float reach = std::sqrt(billboardSquaredReach(frame, width, height));
    for (int a = 0; a < 3; ++a) {
        if (turned) {
            // Within the plane of right and up, as far as the reach.
            const float r = std::fabs(right[a]), u = std::fabs(up[a]);
            low[a] = high[a] = reach * std::sqrt(r * r + u * u);
        } else {
            float lo = 0.0f, hi = 0.0f;
            if (exact) {
                const float e0 = -pu * width * right[a], e1 = (1.0f - pu) * width * right[a];
                lo += std::fmin(0.0f, std::fmin(e0, e1));
                hi += std::fmax(0.0f, std::fmax(e0, e1));
            } else {
                const float e = std::fmax(std::fabs(pu), std::fabs(1.0f - pu)) * width * right[a];
                lo -= e;
                hi += e;
            }
            if (upExact) {
                const float e0 = -pv * height * up[a], e1 = (1.0f - pv) * height * up[a];
                lo += std::fmin(0.0f, std::fmin(e0, e1));
                hi += std::fmax(0.0f, std::fmax(e0, e1));
            } else {
                const float e = std::fmax(std::fabs(pv), std::fabs(1.0f - pv)) * height * up[a];
                lo -= e;
                hi += e;
            }
            low[a] = -lo;
            high[a] = hi;
        }
        // A few roundings of the corners' sums, relative to the reach.
        low[a] += 1e-5f * reach;
        high[a] += 1e-5f * reach;
    }
}

bool billboardBoxTouchesNear(const BillboardFloatPlanes& volume, const float* box,
                             const Float3& eye) {
    const Float3 centre = {(box[0] + box[3]) * 0.5f, (box[1] + box[4]) * 0.5f,
                           (box[2] + box[5]) * 0.5f};
    const Float3 half = {(box[3] - box[0]) * 0.5f, (box[4] - box[1]) * 0.5f,
                         (box[5] - box[2]) * 0.5f};
    const float* plane = volume.planes[4];
    const float* absolute = volume.absolute[4];
    const float distance =
        plane[0] * centre.x + plane[1] * centre.y + plane[2] * centre.z + plane[3];
    const float spread = absolute[0] * half.x + absolute[1] * half.y + absolute[2] * half.z;
    if (distance - spread <= volume.slack[4]) {
        return true;
    }
    return eye.x >= box[0] && eye.x <= box[3] && eye.y >= box[1] && eye.y <= box[4] &&
           eye.z >= box[2] && eye.z <= box[5];
}

void billboardBeginOcclusionPlan(BillboardOcclusion* occlusion, int rowLength) {
    occlusion->shownCount = occlusion->checkCount = occlusion->askedCount = 0;
    occlusion->nearCount = occlusion->groupCount = 0;
    occlusion->rowLength = rowLength > 0 ? rowLength : 1;
    ++occlusion->draws;
}

void billboardEndOcclusionPlan(BillboardOcclusion* occlusion) {
    occlusion->groupFirst[occlusion->groupCount] = occlusion->askedCount;
}

bool billboardPlanOcclusionCell(BillboardOcclusion* occlusion, const BillboardFloatPlanes& volume,
                                int cell, const float* pivots, const float* low, const float* high,
                                const Float3& eye, const float* clipFromWorld) {
    // Widened outwards by a float rounding of each bound, so that the box
    // drawn holds every corner of the cell's quads.
    float* box = occlusion->boxes + 6 * cell;
    for (int a = 0; a < 3; ++a) {
        box[a] = std::nextafter(pivots[a] - low[a], -INFINITY);
        box[3 + a] = std::nextafter(pivots[3 + a] + high[a], INFINITY);
    }
    const Float3 centre = {(box[0] + box[3]) * 0.5f, (box[1] + box[4]) * 0.5f,
                           (box[2] + box[5]) * 0.5f};
    const Float3 half = {(box[3] - box[0]) * 0.5f, (box[4] - box[1]) * 0.5f,
                         (box[5] - box[2]) * 0.5f};
    if (billboardBoxPlace(volume, centre, half, 0.0f) == BillboardBoxOutside ||
        (clipFromWorld != nullptr && billboardBoxBesideWindow(clipFromWorld, box))) {
        billboardOcclusionCellOutOfView(occlusion, cell);
        return false;
    }
    if (billboardBoxTouchesNear(volume, box, eye)) {
        // Its answer would mean nothing: drawn, and shown when it leaves the plane.
        billboardOcclusionCellChanged(occlusion, cell);
        occlusion->shown[occlusion->shownCount++] = cell;
        ++occlusion->nearCount;
    } else if (occlusion->hidden[cell]) {
        // Into the last group when it ends with the cell before, along x in
        // the same row, and has room.
        const int groups = occlusion->groupCount;
        const int n = occlusion->askedCount;
        if (groups > 0 && occlusion->asked[n - 1] == cell - 1 && cell % occlusion->rowLength != 0 &&
            n - occlusion->groupFirst[groups - 1] < billboardOcclusionGroup) {
            float* groupBox = occlusion->groupBoxes + 6 * (groups - 1);
            for (int a = 0; a < 3; ++a) {
                groupBox[a] = std::fmin(groupBox[a], box[a]);
                groupBox[3 + a] = std::fmax(groupBox[3 + a], box[3 + a]);
            }
        } else {
            occlusion->groupFirst[groups] = n;
            std::memcpy(occlusion->groupBoxes + 6 * groups, box, 6 * sizeof(float));
            occlusion->groupCount = groups + 1;
        }
        occlusion->asked[occlusion->askedCount++] = cell;
    } else {
        occlusion->shown[occlusion->shownCount++] = cell;
        // At once without an answer, else on its staggered draw; not while
        // its last check is still waiting, whose query object is in use.
        const bool due =
            !occlusion->known[cell] ||
            (occlusion->draws + static_cast<unsigned>(cell)) % billboardOcclusionCheckEvery == 0;
        if (!occlusion->pending[cell] && due) {
            occlusion->checks[occlusion->checkCount++] = cell;
        }
    }
    return true;
}

void billboardShowAskedCells(BillboardOcclusion* occlusion) {
    // Merges the two ascending lists from their ends, in place: shown has
    // room for every cell.
    int s = occlusion->shownCount - 1, a = occlusion->askedCount - 1;
    for (int k = occlusion->shownCount + occlusion->askedCount - 1; a >= 0; --k) {
        if (s >= 0 && occlusion->shown[s] > occlusion->asked[a]) {
            occlusion->shown[k] = occlusion->shown[s--];
        } else {
            occlusion->shown[k] = occlusion->asked[a--];
        }
    }
    for (int k = 0; k < occlusion->askedCount; ++k) {
        const int cell = occlusion->asked[k];
        if (!occlusion->pending[cell]) {
            occlusion->checks[occlusion->checkCount++] = cell;
        }
    }
    occlusion->shownCount += occlusion->askedCount;
    occlusion->askedCount = 0;
    occlusion->groupCount = 0;
    occlusion->groupFirst[0] = 0;
}

void billboardBoxCorners(const float* box, float corners[24]) {
    for (int k = 0; k < 8; ++k) {
        corners[3 * k + 0] = box[(k & 1) ? 3 : 0];
        corners[3 * k + 1] = box[(k & 2) ? 4 : 1];
        corners[3 * k + 2] = box[(k & 4) ? 5 : 2];
    }
}

bool billboardBoxBesideWindow(const float* clipFromWorld, const float* box) {
    const float* m = clipFromWorld;
    // The corners in window coordinates (-1 .. 1 across the window), in
    // double so that the test's own rounding stays far below the margin.
    double x[8], y[8];
    for (int k = 0; k < 8; ++k) {
        const double cx = box[(k & 1) ? 3 : 0], cy = box[(k & 2) ? 4 : 1],
                     cz = box[(k & 4) ? 5 : 2];
        const double w = m[3] * cx + m[7] * cy + m[11] * cz + m[15];
        if (!(w > 0.0)) {
            return false;
        }
        x[k] = (m[0] * cx + m[4] * cy + m[8] * cz + m[12]) / w;
        y[k] = (m[1] * cx + m[5] * cy + m[9] * cz + m[13]) / w;
    }
    // The window's square, widened by a margin of about a tenth of a pixel
    // of a 2,000-pixel window.
    const double side = 1.0 + 1e-4;
    // The outline: the convex hull of the 8 points, counter-clockwise
    // (monotone chain over the points sorted by x, then y).
    int order[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    std::sort(order, order + 8,
              [&](int a, int b) { return x[a] < x[b] || (x[a] == x[b] && y[a] < y[b]); });
    auto turn = [&](int o, int a, int b) {
        return (x[a] - x[o]) * (y[b] - y[o]) - (y[a] - y[o]) * (x[b] - x[o]);
    };
    int hull[17];
    int n = 0;
    for (int i = 0; i < 8; ++i) {
        while (n >= 2 && turn(hull[n - 2], hull[n - 1], order[i]) <= 0.0) {
            --n;
        }
        hull[n++] = order[i];
    }
    for (int i = 6, lower = n + 1; i >= 0; --i) {
        while (n >= lower && turn(hull[n - 2], hull[n - 1], order[i]) <= 0.0) {
            --n;
        }
        hull[n++] = order[i];
    }
    --n; // the first point closes the outline
    // A line through an edge of the outline with every corner of the
    // square strictly on its outer side separates them; so does an axis
    // of the square (the view volume's own planes, again, in case the
    // outline is too thin to have edges).
    double lowX = x[0], highX = x[0], lowY = y[0], highY = y[0];
    for (int k = 1; k < 8; ++k) {
        lowX = std::fmin(lowX, x[k]);
        highX = std::fmax(highX, x[k]);
        lowY = std::fmin(lowY, y[k]);
        highY = std::fmax(highY, y[k]);
    }
    if (lowX > side || highX < -side || lowY > side || highY < -side) {
        return true;
    }
    for (int e = 0; e < n && n >= 3; ++e) {
        const int a = hull[e], b = hull[(e + 1) % n];
        const double dx = x[b] - x[a], dy = y[b] - y[a];
        bool separates = true;
        for (int c = 0; c < 4 && separates; ++c) {
            const double qx = (c & 1) ? side : -side, qy = (c & 2) ? side : -side;
            // Right of a counter-clockwise edge is outside the outline.
            separates = dx * (qy - y[a]) - dy * (qx - x[a]) < 0.0;
        }
        if (separates) {
            return true;
        }
    }
    return false;
}
