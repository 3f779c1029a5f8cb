// billboard_core_math — the vector steps that billboard_core, billboard and
// billboard_set share. Internal to those three libraries: never installed,
// and no part of their interface.
//
// Every function is inline so that each library computes exactly what its
// own copy did: the same single-precision operations in the same order,
// with square roots taken in double and rounded to float. The demo's GL path
// (billboard) and the CPU corners (billboard_core) must agree bit for bit on
// these steps; change one only with both in mind.
#pragma once

#include <cfloat>
#include <cmath>

#include "billboard_core.h"

// ---- Constants ------------------------------------------------------------------

// The dead bands of the true billboards: a float cosine at least this far
// from zero makes no normal turn (about 0.81 degrees of angle). Kept in
// double: a float cosine is compared with it.
constexpr double billboardBandCosine = 0.9999;

constexpr double billboardPi = 3.14159265358979323846;

// ---- Vector steps ------------------------------------------------------------------

// a . b in single precision, x then y then z.
inline float billboardDot(const Float3& a, const Float3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// a x b in single precision.
inline Float3 billboardCross(const Float3& a, const Float3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Whether all three components are finite.
inline bool billboardIsFinite(const Float3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Strictly inside (-0.9999, 0.9999), the float cosine against the double
// limits; NaN is outside.
inline bool billboardInsideBand(float cosine) {
    return cosine < billboardBandCosine && cosine > -billboardBandCosine;
}

// Scales *v to unit length and returns 1: the squared length in single
// precision, its square root in double rounded to float, each component
// divided by it in single precision. Returns 0 and leaves *v alone when the
// length is below minimum, zero, or when a component is infinite or NaN.
//
// The float square overflows for lengths past about 1.8e19 and keeps no
// normal digits below about 1.1e-19 (FLT_MIN is its smallest normal value).
// Such vectors are measured and divided in double instead, so any finite
// non-zero vector has a direction; every other vector keeps the float steps
// above, which the GL path and the CPU corners share bit for bit.
inline int billboardNormalizeAtLeast(Float3* v, float minimum) {
    const float squared = billboardDot(*v, *v);
    if (squared >= FLT_MIN && !std::isinf(squared)) {
        const float length = static_cast<float>(std::sqrt(static_cast<double>(squared)));
        if (!(length >= minimum)) {
            return 0;
        }
        *v = {v->x / length, v->y / length, v->z / length};
        return 1;
    }
    if (!billboardIsFinite(*v)) {
        return 0;
    }
    const double x = v->x, y = v->y, z = v->z;
    const double length = std::sqrt(x * x + y * y + z * z);
    if (!(length > 0.0) || !(length >= minimum)) {
        return 0;
    }
    *v = {static_cast<float>(x / length), static_cast<float>(y / length),
          static_cast<float>(z / length)};
    return 1;
}

// v scaled by s.
inline Float3 billboardScaled(const Float3& v, float s) {
    return {v.x * s, v.y * s, v.z * s};
}

// a + s * b
inline Float3 billboardAddScaled(const Float3& a, float s, const Float3& b) {
    return {a.x + s * b.x, a.y + s * b.y, a.z + s * b.z};
}

// v without its part along the unit vector a.
inline Float3 billboardWithoutPartAlong(const Float3& v, const Float3& a) {
    return billboardAddScaled(v, -billboardDot(v, a), a);
}

// ---- The true techniques' turns and the corners ------------------------------------
// Inline so that billboard_set's fill loops compute them in place, with the
// same steps billboardFrameCorners takes.

// The true cylindrical turn about the unit axis a: the quad's right axis for
// an eye at offset d from the billboard. No turn inside the front band or
// with the eye on the axis, a half turn inside the back band.
inline Float3 billboardTrueCylindricalRight(const BillboardFrame& f, const Float3& d) {
    Float3 towardsEye = billboardWithoutPartAlong(d, f.axis);
    if (!billboardNormalizeAtLeast(&towardsEye, 0.0f)) {
        return f.unturnedRight;
    }
    const float cosine = billboardDot(f.unturnedFront, towardsEye);
    if (billboardInsideBand(cosine)) {
        return billboardCross(f.axis, towardsEye);
    }
    return cosine <= -billboardBandCosine ? billboardScaled(f.unturnedRight, -1.0f)
                                          : f.unturnedRight;
}

// The true spherical turn about world y, then the tilt about the turned x
// axis, as the demo's GL path makes them; writes the quad's right and up for
// an eye at offset d.
inline void billboardTrueSphericalAxes(const Float3& d, Float3* right, Float3* up) {
    const Float3 worldY = {0.0f, 1.0f, 0.0f};
    *right = {1.0f, 0.0f, 0.0f};
    *up = worldY;
    Float3 horizontal = {d.x, 0.0f, d.z};
    if (!billboardNormalizeAtLeast(&horizontal, 0.0f)) {
        return; // eye straight above, below or at the billboard: no rotation
    }
    Float3 turnedFront = {0.0f, 0.0f, 1.0f};
    const float cosine = horizontal.z;
    if (billboardInsideBand(cosine)) {
        turnedFront = horizontal;
        *right = {horizontal.z, 0.0f, -horizontal.x};
    } else if (cosine <= -billboardBandCosine) {
        turnedFront = {0.0f, 0.0f, -1.0f};
        *right = {-1.0f, 0.0f, 0.0f};
    }
    Float3 towardsEye = d;
    if (!billboardNormalizeAtLeast(&towardsEye, 0.0f)) {
        return;
    }
    const float elevationCosine = billboardDot(horizontal, towardsEye);
    if (!billboardInsideBand(elevationCosine)) {
        return; // within 0.81 degrees of level: no tilt
    }
    // Tilting the front up towards a higher eye tips up backwards, away from it.
    const double c = elevationCosine;
    const float s = static_cast<float>(std::sqrt(1.0 - c * c));
    const float upward = towardsEye.y < 0.0f ? s : -s;
    *up = billboardAddScaled(billboardScaled(worldY, elevationCosine), upward, turnedFront);
}

// The four corners from unit axes right and up (already rotated), the size
// in world units and the pivot.
inline void billboardCornersFromAxes(const BillboardFrame& f, const Float3& p, const Float3& right,
                                     const Float3& up, float width, float height,
                                     Float3 corners[4]) {
    const float left = -f.pivotU * width;
    const float rightEdge = (1.0f - f.pivotU) * width;
    const float bottom = -f.pivotV * height;
    const float top = (1.0f - f.pivotV) * height;
    corners[0] = billboardAddScaled(billboardAddScaled(p, left, right), bottom, up);
    corners[1] = billboardAddScaled(billboardAddScaled(p, rightEdge, right), bottom, up);
    corners[2] = billboardAddScaled(billboardAddScaled(p, rightEdge, right), top, up);
    corners[3] = billboardAddScaled(billboardAddScaled(p, left, right), top, up);
}
