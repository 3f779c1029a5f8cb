// Vectors in double for the core's tests, which work out what a viewer sees
// apart from the single-precision code under test.
#pragma once

#include "billboard_core.h"

#include <cmath>

struct Vec3d {
    double x, y, z;
};

inline Vec3d toVec(const Float3& v) {
    return {v.x, v.y, v.z};
}
inline Vec3d add(const Vec3d& a, const Vec3d& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline Vec3d sub(const Vec3d& a, const Vec3d& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline Vec3d scale(const Vec3d& v, double s) {
    return {v.x * s, v.y * s, v.z * s};
}
inline double dot(const Vec3d& a, const Vec3d& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline Vec3d cross(const Vec3d& a, const Vec3d& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double length(const Vec3d& v) {
    return std::sqrt(dot(v, v));
}
inline Vec3d unit(const Vec3d& v) {
    return scale(v, 1.0 / length(v));
}
// v without its part along the unit vector a.
inline Vec3d across(const Vec3d& v, const Vec3d& a) {
    return sub(v, scale(a, dot(v, a)));
}
