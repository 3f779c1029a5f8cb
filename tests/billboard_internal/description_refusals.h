// The descriptions both billboard sets refuse, written once for the tests
// of each: a sound description of two billboards, and rows that each spoil
// it one way, with the exact reason billboardLastRefusal must name.
#pragma once

#include "billboard_core.h"

#include <cmath>

// Two billboards in front of an eye at the origin, 1 x 1, keeping nothing.
inline BillboardSetDescription soundTestDescription() {
    // Static because the returned description holds only a pointer to this array, which must
    // outlive the call. Every caller shares it, so a row spoils positions by pointing elsewhere,
    // not by writing into it.
    static const Float3 positions[2] = {{1, 0, -5}, {2, 0, -6}};
    // Zeroing leaves the optional arrays null, and keep, capacity and the frame grid's sides at 0,
    // so a row has to set only the fields its own refusal needs.
    BillboardSetDescription d = {};
    d.count = 2;
    d.positions = positions;
    d.width = d.height = 1;
    return d;
}

// A row's change is made in place and not undone, so each row needs a fresh sound description.
// Reasons repeat between rows, so a reason alone does not identify one.
struct DescriptionRefusal {
    const char* reason;
    // A plain function pointer takes only lambdas without captures, so the arrays the rows point
    // at are static locals that last after the call.
    void (*spoil)(BillboardSetDescription& d);
};

inline const DescriptionRefusal descriptionRefusals[] = {
    {"count is negative", [](BillboardSetDescription& d) { d.count = -1; }},
    {"capacity is below count", [](BillboardSetDescription& d) { d.capacity = 1; }},
    {"positions is null with count above 0",
     [](BillboardSetDescription& d) { d.positions = nullptr; }},
    {"width or height is not finite or is negative",
     [](BillboardSetDescription& d) { d.height = -1; }},
    {"width or height is not finite or is negative",
     [](BillboardSetDescription& d) { d.width = INFINITY; }},
    // The bit above the five, every bit, and one far above.
    {"keep has a bit other than BillboardSetKeep's",
     [](BillboardSetDescription& d) { d.keep = 32; }},
    {"keep has a bit other than BillboardSetKeep's",
     [](BillboardSetDescription& d) { d.keep = 64; }},
    {"keep has a bit other than BillboardSetKeep's",
     [](BillboardSetDescription& d) { d.keep = -1; }},
    {"keep has a bit other than BillboardSetKeep's",
     [](BillboardSetDescription& d) { d.keep = BillboardKeepColours | (1 << 30); }},
    {"frame grid has a side below 1", [](BillboardSetDescription& d) { d.frameRows = 2; }},
    {"frame grid has a side below 1",
     [](BillboardSetDescription& d) { d.frameColumns = d.frameRows = -1; }},
    {"both frames and frame indices are given",
     [](BillboardSetDescription& d) {
         // Each input is sound by itself: eight finite floats make two frames, and 0 and 3 both
         // fit the 2 x 2 grid. Only their presence together is wrong.
         static const float frames[8] = {0, 0, 1, 1, 0, 0, 0.5f, 0.5f};
         static const int indices[2] = {0, 3};
         d.frames = frames;
         d.frameIndices = indices;
         d.frameColumns = d.frameRows = 2;
     }},
    {"frame indices without a frame grid",
     [](BillboardSetDescription& d) {
         // The grid's sides stay 0 from the sound description.
         static const int indices[2] = {0, 3};
         d.frameIndices = indices;
     }},
    {"a position is not finite",
     [](BillboardSetDescription& d) {
         // The bad value sits in the last billboard, as in the rows below, so a check that stops
         // after the first one fails the test.
         static const Float3 positions[2] = {{1, 0, -5}, {2, NAN, -6}};
         d.positions = positions;
     }},
    {"a size is not finite or is negative",
     [](BillboardSetDescription& d) {
         // Two floats for each billboard: only the second one's last value is negative.
         static const float sizes[4] = {1, 1, 1, -1};
         d.sizes = sizes;
     }},
    {"a rotation is not finite",
     [](BillboardSetDescription& d) {
         static const float rotations[2] = {0, NAN};
         d.rotations = rotations;
     }},
    {"a frame coordinate is not finite",
     [](BillboardSetDescription& d) {
         static const float frames[8] = {0, 0, 1, 1, 0, INFINITY, 1, 1};
         d.frames = frames;
     }},
    {"a frame index is outside the frame grid",
     [](BillboardSetDescription& d) {
         // A 2 x 2 grid has frames 0 to 3, so 4 is the first index outside it.
         static const int indices[2] = {0, 4};
         d.frameIndices = indices;
         d.frameColumns = d.frameRows = 2;
     }},
    {"a flip has a bit other than the two flips",
     [](BillboardSetDescription& d) {
         static const unsigned char flips[2] = {0, 4};
         d.flips = flips;
     }},
};
