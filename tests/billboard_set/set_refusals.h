// What the refusal tests of billboard_set_test and billboard_gpu_test share:
// a refusal of another kind set before each refused call, and the layouts
// of an eye and a billboard whose offset does or does not fit a float.
#pragma once

#include "billboard_core.h"

#include <gtest/gtest.h>

// A refusal of the core's whose text no call of a set names: set before
// each refused call, so that a call that left the text alone shows it.
inline void refuseSomethingElse() {
    ASSERT_EQ(billboardLookAt({0, 0, 0}, {0, 0, -1}, {0, 1, 0}, nullptr), BillboardBadInput);
    ASSERT_STREQ(billboardLastRefusal(), "view is null");
}

// An eye looking along -z at a billboard 10 units in front of it.
struct EyeOffsetLayout {
    const char* name;
    Float3 eye, position;
    bool overflows; // whether eye - position passes FLT_MAX along an axis
};

inline const EyeOffsetLayout eyeOffsetLayouts[] = {
    {"offset past the range along x", {-3e38f, 0, 0}, {3e38f, 0, -10}, true},
    {"offset past the range along y", {0, -3e38f, 0}, {0, 3e38f, -10}, true},
    // Only the eye is near the float range's edge: the bound on the
    // positions alone would let it through.
    {"offset past the range, the billboard nearer", {-3.3e38f, 0, 0}, {5e37f, 0, -10}, true},
    {"offset 3e38, each half of it", {-1.5e38f, 0, 0}, {1.5e38f, 0, -10}, false},
    {"offset 3e38, the eye far", {-3e38f, 0, 0}, {0, 0, -10}, false},
};
