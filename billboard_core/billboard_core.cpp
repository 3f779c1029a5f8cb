#include "billboard_core.h"

#include "billboard_core_math.h"

#include <cmath>
#include <cstring>

// ---- Constants -------------------------------------------------------------

// Shorter than this, a cross product or a projected axis is no direction.
static const float shortestDirection = 1e-6f;

static const Float3 worldX = {1.0f, 0.0f, 0.0f};
static const Float3 worldY = {0.0f, 1.0f, 0.0f};
static const Float3 worldZ = {0.0f, 0.0f, 1.0f};

// ---- Internal helpers ------------------------------------------------------

static Float3 difference(const Float3& a, const Float3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

static bool isSpherical(int technique) {
    return technique == BillboardScreenSpherical || technique == BillboardAxesSpherical ||
           technique == BillboardTrueSpherical;
}

static bool isCylindrical(int technique) {
    return technique == BillboardScreenCylindrical || technique == BillboardAxesCylindrical ||
           technique == BillboardTrueCylindrical;
}

// Right axis of the screen and axes cylindrical techniques about unit axis a;
// the fallbacks of the header's "looking along the axis" rule in order.
static Float3 cylindricalScreenRight(const Float3& a, const Float3& cameraRight,
                                     const Float3& back) {
    const Float3 candidates[] = {billboardCross(a, back), billboardWithoutPartAlong(cameraRight, a),
                                 billboardWithoutPartAlong(worldX, a),
                                 billboardWithoutPartAlong(worldZ, a)};
    for (Float3 right : candidates) {
        if (billboardNormalizeAtLeast(&right, shortestDirection)) {
            return right;
        }
    }
    // Unreachable for a unit a: world x and z cannot both lie along it.
    return worldX;
}

static void zeroCorners(Float3 corners[4]) {
    for (int i = 0; i < 4; ++i) {
        corners[i] = {0.0f, 0.0f, 0.0f};
    }
}

// ---- Public functions ------------------------------------------------------

const char* billboardStatusName(BillboardStatus status) {
    switch (status) {
    case BillboardOk:
        return "ok";
    case BillboardBadInput:
        return "bad input";
    case BillboardOutOfMemory:
        return "out of memory";
    }
    return "unknown billboard status";
}

BillboardOptions defaultBillboardOptions() {
    BillboardOptions options;
    options.pivotU = 0.5f;
    options.pivotV = 0.0f;
    options.rotation = 0.0f;
    options.axis = worldY;
    options.sizeInPixels = 0;
    options.fieldOfViewY = 45.0f;
    options.viewportHeight = 360;
    return options;
}

BillboardStatus billboardLookAt(Float3 eye, Float3 centre, Float3 up, BillboardView* view) {
    if (view == nullptr) {
        return BillboardBadInput;
    }
    std::memset(view->matrix, 0, sizeof view->matrix);
    view->matrix[0] = view->matrix[5] = view->matrix[10] = view->matrix[15] = 1.0f;
    view->eye = {0.0f, 0.0f, 0.0f};
    if (!billboardIsFinite(eye) || !billboardIsFinite(centre) || !billboardIsFinite(up)) {
        return BillboardBadInput;
    }
    Float3 forward = difference(centre, eye);
    if (!billboardNormalizeAtLeast(&forward, 0.0f)) {
        return BillboardBadInput;
    }
    Float3 side = billboardCross(forward, up);
    if (!billboardNormalizeAtLeast(&side, shortestDirection)) {
        return BillboardBadInput;
    }
    const Float3 trueUp = billboardCross(side, forward);
    float* m = view->matrix;
    // Rows: side, up, -forward; then the translation that moves eye to 0.
    m[0] = side.x, m[4] = side.y, m[8] = side.z;
    m[1] = trueUp.x, m[5] = trueUp.y, m[9] = trueUp.z;
    m[2] = -forward.x, m[6] = -forward.y, m[10] = -forward.z;
    m[12] = -billboardDot(side, eye);
    m[13] = -billboardDot(trueUp, eye);
    m[14] = billboardDot(forward, eye);
    view->eye = eye;
    return BillboardOk;
}

BillboardStatus prepareBillboardFrame(const BillboardView& view, BillboardTechnique technique,
                                      const BillboardOptions& options, BillboardFrame* frame) {
    if (frame == nullptr) {
        return BillboardBadInput;
    }
    std::memset(frame, 0, sizeof *frame);
    frame->technique = static_cast<BillboardTechnique>(-1);
    bool finiteView = billboardIsFinite(view.eye);
    for (float value : view.matrix) {
        finiteView = finiteView && std::isfinite(value);
    }
    if (technique < 0 || technique >= billboardTechniqueCount || !finiteView ||
        !std::isfinite(options.pivotU) || !std::isfinite(options.pivotV) ||
        !std::isfinite(options.rotation) || !billboardIsFinite(options.axis)) {
        return BillboardBadInput;
    }
    BillboardFrame f;
    std::memset(&f, 0, sizeof f);
    f.technique = technique;
    const float* m = view.matrix;
    const Float3 cameraRight = {m[0], m[4], m[8]};
    const Float3 cameraUp = {m[1], m[5], m[9]};
    const Float3 back = {m[2], m[6], m[10]};
    f.eye = view.eye;
    f.depthRow[0] = -m[2];
    f.depthRow[1] = -m[6];
    f.depthRow[2] = -m[10];
    f.depthRow[3] = -m[14];
    f.pivotU = options.pivotU;
    f.pivotV = options.pivotV;
    f.rotation = isSpherical(technique) ? options.rotation : 0.0f;
    f.cosRotation = static_cast<float>(std::cos(static_cast<double>(f.rotation)));
    f.sinRotation = static_cast<float>(std::sin(static_cast<double>(f.rotation)));
    if (options.sizeInPixels) {
        const double fov = options.fieldOfViewY;
        if (!(fov > 0.0 && fov < 180.0) || options.viewportHeight < 1) {
            return BillboardBadInput;
        }
        f.pixelScale = static_cast<float>(2.0 * std::tan(fov * billboardPi / 360.0) /
                                          static_cast<double>(options.viewportHeight));
    }
    if (isCylindrical(technique)) {
        f.axis = options.axis;
        if (!billboardNormalizeAtLeast(&f.axis, 0.0f)) {
            return BillboardBadInput;
        }
    }
    if (technique <= BillboardAxesCylindrical) {
        // The camera axes must be directions: a zero row has no screen.
        if (billboardDot(cameraRight, cameraRight) == 0.0f ||
            (isSpherical(technique) && billboardDot(cameraUp, cameraUp) == 0.0f)) {
            return BillboardBadInput;
        }
    }
    switch (technique) {
    case BillboardScreenSpherical:
    case BillboardAxesSpherical:
        f.right = cameraRight;
        f.up = cameraUp;
        break;
    case BillboardScreenCylindrical:
    case BillboardAxesCylindrical:
        f.right = cylindricalScreenRight(f.axis, cameraRight, back);
        f.up = f.axis;
        break;
    case BillboardTrueSpherical:
        f.unturnedFront = worldZ;
        f.unturnedRight = worldX;
        break;
    case BillboardTrueCylindrical:
        f.unturnedFront = billboardWithoutPartAlong(worldZ, f.axis);
        if (!billboardNormalizeAtLeast(&f.unturnedFront, shortestDirection)) {
            // An axis along z: the unturned front lies in y, world x on the right.
            f.unturnedFront = {0.0f, f.axis.z > 0.0f ? -1.0f : 1.0f, 0.0f};
        }
        f.unturnedRight = billboardCross(f.axis, f.unturnedFront);
        break;
    default:
        f.right = worldX;
        f.up = worldY;
        break;
    }
    *frame = f;
    return BillboardOk;
}

void billboardFrameCorners(const BillboardFrame& frame, Float3 position, float width, float height,
                           float rotation, Float3 corners[4]) {
    if (frame.pixelScale > 0.0f) {
        const float depth = frame.depthRow[0] * position.x + frame.depthRow[1] * position.y +
                            frame.depthRow[2] * position.z + frame.depthRow[3];
        if (!(depth > 0.0f)) {
            for (int i = 0; i < 4; ++i) {
                corners[i] = position;
            }
            return;
        }
        width *= depth * frame.pixelScale;
        height *= depth * frame.pixelScale;
    }
    Float3 right = frame.right;
    Float3 up = frame.up;
    if (frame.technique == BillboardTrueCylindrical) {
        right = billboardTrueCylindricalRight(frame, difference(frame.eye, position));
        up = frame.axis;
    } else if (frame.technique == BillboardTrueSpherical) {
        billboardTrueSphericalAxes(difference(frame.eye, position), &right, &up);
    }
    if (isSpherical(frame.technique)) {
        float c = frame.cosRotation;
        float s = frame.sinRotation;
        if (rotation != 0.0f) {
            const double angle = static_cast<double>(frame.rotation) + rotation;
            c = static_cast<float>(std::cos(angle));
            s = static_cast<float>(std::sin(angle));
        }
        if (s != 0.0f || c != 1.0f) {
            // Counter-clockwise as seen from the front: right turns towards up.
            const Float3 turnedRight = billboardAddScaled(billboardScaled(right, c), s, up);
            up = billboardAddScaled(billboardScaled(up, c), -s, right);
            right = turnedRight;
        }
    }
    billboardCornersFromAxes(frame, position, right, up, width, height, corners);
}

BillboardStatus billboardCorners(const BillboardView& view, BillboardTechnique technique,
                                 Float3 position, float width, float height,
                                 const BillboardOptions& options, Float3 corners[4]) {
    if (corners == nullptr) {
        return BillboardBadInput;
    }
    BillboardFrame frame;
    if (!billboardIsFinite(position) || !std::isfinite(width) || !std::isfinite(height) ||
        !(width >= 0.0f) || !(height >= 0.0f) ||
        prepareBillboardFrame(view, technique, options, &frame) != BillboardOk) {
        zeroCorners(corners);
        return BillboardBadInput;
    }
    billboardFrameCorners(frame, position, width, height, 0.0f, corners);
    // Finite inputs near the float range can still carry a corner past it.
    for (int i = 0; i < 4; ++i) {
        if (!billboardIsFinite(corners[i])) {
            zeroCorners(corners);
            return BillboardBadInput;
        }
    }
    return BillboardOk;
}

float billboardViewDepth(const BillboardView& view, Float3 position) {
    const float* m = view.matrix;
    return -(m[2] * position.x + m[6] * position.y + m[10] * position.z + m[14]);
}
