// occlusion_fixture — what the occlusion tests of both sets draw and compare,
// with no GL: the grid of billboards behind the occluder and the count of
// pixels two read-backs differ in.
#pragma once

#include <cstring>
#include <vector>

#include "billboard_core.h" // Float3

// 16 x 8 x 4 billboards from x -6 to 6, y -3 to 2.6 and z -20 to -35, 0.8
// apart across and 5 in depth: 512 billboards, in 8 cells of the sets' grid.
inline std::vector<Float3> occlusionGridPositions() {
    std::vector<Float3> positions;
    for (int k = 0; k < 4; ++k) {
        for (int j = 0; j < 8; ++j) {
            for (int i = 0; i < 16; ++i) {
                positions.push_back({-6.0f + 0.8f * i, -3.0f + 0.8f * j, -20.0f - 5.0f * k});
            }
        }
    }
    return positions;
}

// Pixels (4 bytes each, RGBA) of two read-backs of the same size that differ.
inline int differingPixels(const std::vector<unsigned char>& a,
                           const std::vector<unsigned char>& b) {
    int differing = 0;
    for (size_t p = 0; p + 4 <= a.size() && p + 4 <= b.size(); p += 4) {
        differing += std::memcmp(&a[p], &b[p], 4) != 0;
    }
    return differing;
}
