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
