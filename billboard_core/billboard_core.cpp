#include "billboard_core.h"

#include "billboard_core_math.h"
#include "billboard_inputs.h"

#include <cfloat>
#include <cmath>
#include <cstring>

// ---- Constants -------------------------------------------------------------

// Shorter than this, a cross product or a projected axis is no direction.
static const float shortestDirection = 1e-6f;

static const double pi = 3.14159265358979323846;

static const Float3 worldX = {1.0f, 0.0f, 0.0f};
static const Float3 worldY = {0.0f, 1.0f, 0.0f};
static const Float3 worldZ = {0.0f, 0.0f, 1.0f};

// One row per technique, in the order of their numbers: the header's
// BillboardTechniqueTraits. The static_asserts below hold it to the
// enumerators and to itself.
static constexpr BillboardTechniqueTraits techniqueTable[] = {
    {BillboardScreenSpherical, "ScreenSpherical", "Cheating Spherical (matrix reset)", true, false,
     false, BillboardFrameAxesCamera, BillboardMeasureViewDepth, BillboardStepFrameAxes},
    {BillboardScreenCylindrical, "ScreenCylindrical", "Cheating Cylindrical (matrix reset)", false,
     true, false, BillboardFrameAxesAcrossAxis, BillboardMeasureSharedNormal,
     BillboardStepFrameAxes},
    {BillboardAxesSpherical, "AxesSpherical", "Cheating Spherical (manual transformation)", true,
     false, false, BillboardFrameAxesCamera, BillboardMeasureViewDepth, BillboardStepFrameAxes},
    {BillboardAxesCylindrical, "AxesCylindrical", "Cheating Cylindrical (manual transformation)",
     false, true, false, BillboardFrameAxesAcrossAxis, BillboardMeasureSharedNormal,
     BillboardStepFrameAxes},
    {BillboardTrueSpherical, "TrueSpherical", "True Spherical", true, false, true,
     BillboardFrameAxesPerBillboard, BillboardMeasureToEye, BillboardStepTrueSpherical},
    {BillboardTrueCylindrical, "TrueCylindrical", "True Cylindrical", false, true, true,
     BillboardFrameAxesPerBillboard, BillboardMeasureAcrossAxis, BillboardStepTrueCylindrical},
    {BillboardFixed, "Fixed", "No billboarding", false, false, false, BillboardFrameAxesWorld,
     BillboardMeasureSharedNormal, BillboardStepFrameAxes},
};

// ---- Types -----------------------------------------------------------------

// Static text made when compiled, as long as any refusal reason.
struct RefusalText {
    char text[64];
};

// ---- Module state ----------------------------------------------------------

// The calling thread's last refusal: static text, never freed. Each thread
// keeps its own, so that sets drawn on several threads name their own.
static thread_local const char* lastRefusal = "no refusal yet";

// ---- Internal helpers ------------------------------------------------------

// Whether row t of the table is technique t and its traits agree with one
// another: the axes vary exactly when they are made per billboard by a true
// step; the axis is used exactly where the axes or the step take it; each
// measure holds only for the quads its formula assumes.
static constexpr bool isSoundRow(int t) {
    const BillboardTechniqueTraits& row = techniqueTable[t];
    const bool perBillboard = row.frameAxes == BillboardFrameAxesPerBillboard;
    const bool takesAxis = row.frameAxes == BillboardFrameAxesAcrossAxis ||
                           row.shaderStep == BillboardStepTrueCylindrical;
    bool measureFits = false;
    switch (row.orderMeasure) {
    case BillboardMeasureViewDepth:
        measureFits = row.frameAxes == BillboardFrameAxesCamera;
        break;
    case BillboardMeasureSharedNormal:
        measureFits = !perBillboard;
        break;
    case BillboardMeasureToEye:
        measureFits = perBillboard;
        break;
    case BillboardMeasureAcrossAxis:
        measureFits = perBillboard && row.usesAxis;
        break;
    }
    return row.technique == t && row.name != nullptr && row.modeName != nullptr &&
           row.axesVaryWithPosition == perBillboard &&
           perBillboard == (row.shaderStep != BillboardStepFrameAxes) &&
           row.usesAxis == takesAxis && measureFits;
}

static constexpr bool isSoundTable() {
    for (int t = 0; t < billboardTechniqueCount; ++t) {
        if (!isSoundRow(t)) {
            return false;
        }
    }
    return true;
}

static_assert(sizeof techniqueTable / sizeof techniqueTable[0] == billboardTechniqueCount,
              "the technique table needs one row per technique");
static_assert(isSoundTable(), "a row of the technique table is out of order or contradicts itself");

static Float3 difference(const Float3& a, const Float3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

// "technique is not one of 0 to N", N the last technique's number.
static constexpr RefusalText unknownTechniqueText() {
    RefusalText reason = {};
    const char words[] = "technique is not one of 0 to ";
    int n = 0;
    for (; words[n] != '\0'; ++n) {
        reason.text[n] = words[n];
    }
    char digits[12] = {};
    int d = 0;
    for (int last = billboardTechniqueCount - 1; d == 0 || last > 0; last /= 10) {
        digits[d++] = static_cast<char>('0' + last % 10);
    }
    while (d > 0) {
        reason.text[n++] = digits[--d];
    }
    return reason;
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

// Whether a row of the view has a squared length of 0 in float: no axis.
static bool isZeroRow(const Float3& row) {
    return billboardDot(row, row) == 0.0f;
}

static void zeroCorners(Float3 corners[4]) {
    for (int i = 0; i < 4; ++i) {
        corners[i] = {0.0f, 0.0f, 0.0f};
    }
}

// billboardCorners' refusal: a quad of no area at the origin, and the reason.
static BillboardStatus refuseCorners(Float3 corners[4], const char* reason) {
    zeroCorners(corners);
    return billboardRefuse(reason);
}

// ---- Public functions ------------------------------------------------------

const BillboardTechniqueTraits* billboardTechniqueTraits(BillboardTechnique technique) {
    if (technique < 0 || technique >= billboardTechniqueCount) {
        return nullptr;
    }
    return &techniqueTable[technique];
}

BillboardStatus billboardRefuse(const char* reason) {
    lastRefusal = reason;
    return BillboardBadInput;
}

const char* billboardLastRefusal() {
    return lastRefusal;
}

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

BillboardOptions billboardDefaultOptions() {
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
        return billboardRefuse("view is null");
    }
    std::memset(view->matrix, 0, sizeof view->matrix);
    view->matrix[0] = view->matrix[5] = view->matrix[10] = view->matrix[15] = 1.0f;
    view->eye = {0.0f, 0.0f, 0.0f};
    if (!billboardIsFinite(eye) || !billboardIsFinite(centre) || !billboardIsFinite(up)) {
        return billboardRefuse("look-at eye, centre or up is not finite");
    }
    Float3 forward = difference(centre, eye);
    if (!billboardIsFinite(forward)) {
        return billboardRefuse("look-at centre minus eye overflows float");
    }
    if (!billboardNormalizeAtLeast(&forward, 0.0f)) {
        return billboardRefuse("look-at centre equals the eye");
    }
    Float3 side = billboardCross(forward, up);
    if (!billboardNormalizeAtLeast(&side, shortestDirection)) {
        return billboardRefuse("look-at up has no part across the look direction");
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

BillboardStatus billboardPerspective(float fieldOfViewY, float aspect, float zNear, float zFar,
                                     float* projection) {
    if (projection == nullptr) {
        return billboardRefuse("projection is null");
    }
    std::memset(projection, 0, 16 * sizeof(float));
    projection[0] = projection[5] = projection[10] = projection[15] = 1.0f;
    if (!std::isfinite(fieldOfViewY) || !std::isfinite(aspect) || !std::isfinite(zNear) ||
        !std::isfinite(zFar)) {
        return billboardRefuse("perspective field of view, aspect, near or far is not finite");
    }
    if (!(fieldOfViewY > 0.0f && fieldOfViewY < 180.0f)) {
        return billboardRefuse("perspective field of view is not between 0 and 180 degrees");
    }
    if (!(aspect > 0.0f) || !(zNear > 0.0f)) {
        return billboardRefuse("perspective aspect or near plane is not above 0");
    }
    if (!(zFar > zNear)) {
        return billboardRefuse("perspective far plane is not beyond the near plane");
    }
    // The cotangent of half the field of view, and the depth row's two terms.
    const double f = 1.0 / std::tan(static_cast<double>(fieldOfViewY) * pi / 360.0);
    const double depth = static_cast<double>(zNear) - static_cast<double>(zFar);
    const double entries[4] = {f / aspect, f, (static_cast<double>(zFar) + zNear) / depth,
                               2.0 * static_cast<double>(zFar) * zNear / depth};
    for (double entry : entries) {
        if (!std::isfinite(static_cast<float>(entry))) {
            return billboardRefuse("perspective entry overflows float");
        }
    }
    projection[0] = static_cast<float>(entries[0]);
    projection[5] = static_cast<float>(entries[1]);
    projection[10] = static_cast<float>(entries[2]);
    projection[11] = -1.0f;
    projection[14] = static_cast<float>(entries[3]);
    projection[15] = 0.0f;
    return BillboardOk;
}

BillboardStatus billboardPrepareFrame(const BillboardView& view, BillboardTechnique technique,
                                      const BillboardOptions& options, BillboardFrame* frame) {
    if (frame == nullptr) {
        return billboardRefuse("frame is null");
    }
    std::memset(frame, 0, sizeof *frame);
    frame->technique = static_cast<BillboardTechnique>(-1);
    bool finiteMatrix = true;
    for (float value : view.matrix) {
        finiteMatrix = finiteMatrix && std::isfinite(value);
    }
    // Every value is checked, used by the technique or not: a NaN anywhere
    // is a fault of the caller's, whatever it would have changed.
    static constexpr RefusalText unknownTechnique = unknownTechniqueText();
    const BillboardTechniqueTraits* traits = billboardTechniqueTraits(technique);
    if (traits == nullptr) {
        return billboardRefuse(unknownTechnique.text);
    }
    if (!finiteMatrix) {
        return billboardRefuse("view matrix is not finite");
    }
    if (!billboardIsFinite(view.eye)) {
        return billboardRefuse("view eye is not finite");
    }
    if (!std::isfinite(options.pivotU) || !std::isfinite(options.pivotV)) {
        return billboardRefuse("pivot is not finite");
    }
    if (!std::isfinite(options.rotation)) {
        return billboardRefuse("rotation is not finite");
    }
    if (!billboardIsFinite(options.axis)) {
        return billboardRefuse("axis is not finite");
    }
    if (!std::isfinite(options.fieldOfViewY)) {
        return billboardRefuse("field of view is not finite");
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
    f.rotation = traits->rotates ? options.rotation : 0.0f;
    f.cosRotation = static_cast<float>(std::cos(static_cast<double>(f.rotation)));
    f.sinRotation = static_cast<float>(std::sin(static_cast<double>(f.rotation)));
    if (options.sizeInPixels) {
        const double fov = options.fieldOfViewY;
        if (!(fov > 0.0 && fov < 180.0)) {
            return billboardRefuse("field of view is not inside (0, 180) degrees");
        }
        if (options.viewportHeight < 1) {
            return billboardRefuse("viewport height is below 1 pixel");
        }
        f.pixelScale = static_cast<float>(2.0 * std::tan(fov * billboardPi / 360.0) /
                                          static_cast<double>(options.viewportHeight));
        // A scale of 0 would read as world units, and one below FLT_MIN keeps
        // too few digits to size anything by.
        if (!(f.pixelScale >= FLT_MIN)) {
            return billboardRefuse("field of view too narrow: a pixel at depth 1 is below FLT_MIN");
        }
    }
    if (traits->usesAxis) {
        f.axis = options.axis;
        if (!billboardNormalizeAtLeast(&f.axis, 0.0f)) {
            return billboardRefuse("axis is zero");
        }
    }
    // The screen and axes techniques need both camera axes: a zero row has
    // no screen, and a view without an up row is not a look-at view, even
    // where the cylindrical ones take their up from the axis instead.
    if (traits->frameAxes == BillboardFrameAxesCamera ||
        traits->frameAxes == BillboardFrameAxesAcrossAxis) {
        if (isZeroRow(cameraRight)) {
            return billboardRefuse("view right row is zero");
        }
        if (isZeroRow(cameraUp)) {
            return billboardRefuse("view up row is zero");
        }
    }
    static_assert(billboardFrameAxesCount == 4 && billboardShaderStepCount == 3,
                  "a new way of making the axes or a new shader step needs its case here");
    switch (traits->frameAxes) {
    case BillboardFrameAxesCamera:
        f.right = cameraRight;
        f.up = cameraUp;
        break;
    case BillboardFrameAxesAcrossAxis:
        f.right = cylindricalScreenRight(f.axis, cameraRight, back);
        f.up = f.axis;
        break;
    case BillboardFrameAxesWorld:
        f.right = worldX;
        f.up = worldY;
        break;
    case BillboardFrameAxesPerBillboard:
        // The unturned frame the true step turns from.
        if (traits->shaderStep == BillboardStepTrueCylindrical) {
            f.unturnedFront = billboardWithoutPartAlong(worldZ, f.axis);
            if (!billboardNormalizeAtLeast(&f.unturnedFront, shortestDirection)) {
                // An axis along z: the unturned front lies in y, world x on the right.
                f.unturnedFront = {0.0f, f.axis.z > 0.0f ? -1.0f : 1.0f, 0.0f};
            }
            f.unturnedRight = billboardCross(f.axis, f.unturnedFront);
        } else {
            f.unturnedFront = worldZ;
            f.unturnedRight = worldX;
        }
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
    static_assert(billboardShaderStepCount == 3, "a new shader step needs its case here");
    const BillboardTechniqueTraits& traits = techniqueTable[frame.technique];
    Float3 right = frame.right;
    Float3 up = frame.up;
    if (traits.shaderStep == BillboardStepTrueCylindrical) {
        right = billboardTrueCylindricalRight(frame, difference(frame.eye, position));
        up = frame.axis;
    } else if (traits.shaderStep == BillboardStepTrueSpherical) {
        billboardTrueSphericalAxes(difference(frame.eye, position), &right, &up);
    }
    if (traits.rotates) {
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
        return billboardRefuse("corners is null");
    }
    if (!billboardIsFinite(position)) {
        return refuseCorners(corners, "position is not finite");
    }
    if (!std::isfinite(width) || !std::isfinite(height)) {
        return refuseCorners(corners, "width or height is not finite");
    }
    if (width < 0.0f || height < 0.0f) {
        return refuseCorners(corners, "width or height is negative");
    }
    BillboardFrame frame;
    if (billboardPrepareFrame(view, technique, options, &frame) != BillboardOk) {
        zeroCorners(corners); // the reason is billboardPrepareFrame's
        return BillboardBadInput;
    }
    if (!billboardEyeOffsetIsFinite(frame, position)) {
        return refuseCorners(corners, billboardEyeOffsetReason);
    }
    billboardFrameCorners(frame, position, width, height, 0.0f, corners);
    // Finite inputs near the float range can still carry a corner past it.
    for (int i = 0; i < 4; ++i) {
        if (!billboardIsFinite(corners[i])) {
            return refuseCorners(corners, billboardCornersReason);
        }
    }
    return BillboardOk;
}

float billboardViewDepth(const BillboardView& view, Float3 position) {
    const float* m = view.matrix;
    return -(m[2] * position.x + m[6] * position.y + m[10] * position.z + m[14]);
}
