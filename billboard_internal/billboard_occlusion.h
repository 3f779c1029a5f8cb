// billboard_occlusion — what billboard_set and billboard_gpu keep and decide
// for occlusion culling by queries of their cells, without calling GL: each
// cell's answer of the last draw, which cells a draw draws at once, which it
// queries first, and whether a cell's box may be queried at all (one clipped
// by the near plane may have no front face drawn). Each set makes the query
// objects and draws the boxes itself, fixed function or core-profile GLSL.
// Internal to those libraries: never installed, and no part of their
// interface.
//
// A draw, per cell in the view volume, by the cell's state:
// - shown (the last answer saw it, or there was none: a cell just come into
//   view, or one whose box changed): drawn at once, and its box queried
//   after the draw, the answer read by the next draw;
// - near (its widened box touches the near plane or holds the eye): drawn at
//   once and never queried;
// - hidden (the last answer saw none of it): its box queried before it is
//   drawn, and drawn in the same draw when the answer sees any sample.
#pragma once

#include "billboard_cull.h"

// ---- The state of a set's cells --------------------------------------------------

// Per cell of a set's grid (maxCells entries each), and the plan of one draw.
// The blocks belong to the set that holds the record, made by
// billboardAllocateOcclusion and freed by billboardReleaseOcclusion.
struct BillboardOcclusion {
    int maxCells;
    unsigned char* hidden;  // 1: the cell's last answer saw no sample
    unsigned char* pending; // 1: a query of the cell's box waits to be read by the next draw
    unsigned* queries;      // a GL query object name per cell, made by the set; 0 before
    int queriesMade;        // 1 once the set has made the query objects
    // The plan of a draw, cell indices in ascending order: drawn at once and
    // queried after (shownCount), drawn at once and never queried
    // (nearCount), queried first (askedCount).
    int *shown, *nearby, *asked;
    int shownCount, nearCount, askedCount;
    float* boxes; // 6 floats per cell: its box widened by its reach, lowest then highest x, y, z
};

// Allocates the blocks for a grid of up to maxCells cells, every cell shown
// and no query made. False when memory runs out (then the blocks had are
// freed and the record holds none).
bool billboardAllocateOcclusion(BillboardOcclusion* occlusion, int maxCells);

// Frees the blocks; the query objects are the set's to delete first. A
// record with no blocks is fine.
void billboardReleaseOcclusion(BillboardOcclusion* occlusion);

// Forgets every answer: every cell shown, no query waiting to be read (the
// cells were grouped anew, or occlusion was turned on or off).
void billboardForgetOcclusion(BillboardOcclusion* occlusion);

// Forgets cell's answer, for a cell whose box or members changed: shown,
// and its waiting query, made for the old box, never read.
inline void billboardOcclusionCellChanged(BillboardOcclusion* occlusion, int cell) {
    occlusion->hidden[cell] = 0;
    occlusion->pending[cell] = 0;
}

// ---- The plan of a draw -------------------------------------------------------------

// Whether a box (centre, half extent, world units) widened by reach on every
// side touches or crosses the near plane (volume.planes[4]), within the
// plane's slack, or holds the eye: its box's front faces could then be
// clipped away, and a query of it could see nothing of what is in view.
bool billboardBoxTouchesNear(const BillboardFloatPlanes& volume, const Float3& centre,
                             const Float3& half, float reach, const Float3& eye);

// Starts the plan of a draw: no cell in it.
void billboardBeginOcclusionPlan(BillboardOcclusion* occlusion);

// Adds cell, in the view volume, to the plan by its state, with its box
// (centre and half extent widened by reach) kept for its query; cells are
// added in ascending order. A cell whose box touches the near plane
// (billboardBoxTouchesNear) is nearby; otherwise a hidden one is asked,
// and any other shown.
void billboardPlanOcclusionCell(BillboardOcclusion* occlusion, const BillboardFloatPlanes& volume,
                                int cell, const Float3& centre, const Float3& half, float reach,
                                const Float3& eye);

// Notes that cell lies outside the view volume in this draw: shown when it
// comes back, its waiting query never read.
inline void billboardOcclusionCellOutOfView(BillboardOcclusion* occlusion, int cell) {
    billboardOcclusionCellChanged(occlusion, cell);
}

// Notes the answer of cell's query, samples being what GL counted: hidden
// when it is 0.
inline void billboardOcclusionAnswer(BillboardOcclusion* occlusion, int cell, unsigned samples) {
    occlusion->hidden[cell] = samples == 0 ? 1 : 0;
    occlusion->pending[cell] = 0;
}

// The 8 corners of cell's widened box, 3 floats each, in the order of
// billboardBoxCornerIndices: corner k has x from the highest side when bit 0
// of k is set, y by bit 1 and z by bit 2.
void billboardOcclusionBoxCorners(const BillboardOcclusion* occlusion, int cell, float corners[24]);

// The 6 faces of a box as 12 triangles over billboardOcclusionBoxCorners'
// corners, counter-clockwise seen from outside.
extern const unsigned char billboardBoxCornerIndices[36];
