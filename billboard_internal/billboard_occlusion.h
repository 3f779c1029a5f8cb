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
//   after the draw, the answer read by a later draw: at once for a cell
//   without an answer yet, then every billboardOcclusionCheckEvery draws
//   (staggered over the cells, so that the queries of cells in sight, which
//   only find those become hidden, cost a fraction of a query per cell and
//   draw);
// - near (its box touches the near plane or holds the eye): drawn at once
//   and never queried;
// - hidden (the last answer saw none of it): its box queried before it is
//   drawn, and drawn in the same draw when the answer sees any sample. Runs
//   of up to billboardOcclusionGroup hidden cells side by side along x are
//   asked as one, by the box that holds all of theirs: a few large queries
//   instead of many (each costs a draw), and the whole run drawn when any
//   of it shows.
//
// A cell's box is the box of its billboards' pivots widened, axis by axis,
// by the farthest its quads can reach from a pivot along that axis
// (billboardQuadReach): much tighter than a sphere about each pivot for
// upright trees seen from the side, whose boxes must not stand out above
// the trees in front of them.
#pragma once

#include "billboard_cull.h"

// ---- Constants ------------------------------------------------------------------

// A cell in sight is queried once in this many draws.
constexpr int billboardOcclusionCheckEvery = 16;
// The most hidden cells asked by one query.
constexpr int billboardOcclusionGroup = 8;
// A draw waits for its asked cells only when they hold at least one
// billboard for every this many of the cells drawn at once: else the wait,
// which makes the GL finish what it was given so far, costs more than
// drawing them (billboardShowAskedCells).
constexpr int billboardOcclusionWorthWaiting = 8;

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
    unsigned char* known;   // 1: the cell has had an answer since it came into view or changed
    unsigned draws;         // occluded draws planned, for the staggered checks
    int rowLength;          // cells along x in the grid of the draw planned
    // The plan of a draw, cell indices in ascending order: drawn at once
    // (shownCount, near cells among them), those of them queried after the
    // draw (checkCount), and the cells queried first (askedCount), in groups:
    // group g is asked[groupFirst[g] .. groupFirst[g + 1]) (groupFirst has
    // groupCount + 1 entries), asked by the box groupBoxes[6 g ..] and the
    // query object of its first cell.
    int *shown, *checks, *asked, *groupFirst;
    int shownCount, checkCount, askedCount, nearCount, groupCount;
    float* boxes;      // 6 floats per cell: its widened box, lowest then highest x, y, z
    float* groupBoxes; // 6 floats per group: the box holding its cells' boxes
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
    occlusion->known[cell] = 0;
}

// ---- The plan of a draw -------------------------------------------------------------

// Writes the reach of quads of at most width x height from their pivots
// under the frame, axis by axis: every corner of such a quad with its pivot
// at p lies inside p - low .. p + high (world units; with sizes in pixels
// the caller passes width and height scaled for the farthest depth). Exact
// for the techniques whose axes stay put; the true ones bound their turned
// axes (the cylindrical one's right lies across its axis, the spherical
// one's right is level); a rotation, the options' or the billboards' own
// (turnsEach), turns the quad within the plane of its axes. Widened by a
// few float roundings.
void billboardQuadReach(const BillboardFrame& frame, bool turnsEach, float width, float height,
                        float low[3], float high[3]);

// Whether a box (6 floats, lowest then highest x, y, z) touches or crosses
// the near plane (volume.planes[4]), within the plane's slack, or holds the
// eye: its front faces could then be clipped away, and a query of it could
// see nothing of what is in view.
bool billboardBoxTouchesNear(const BillboardFloatPlanes& volume, const float* box,
                             const Float3& eye);

// Starts the plan of a draw for a grid of rowLength cells along x: no cell
// in it; counts the draw.
void billboardBeginOcclusionPlan(BillboardOcclusion* occlusion, int rowLength);

// Adds cell, in the view volume, to the plan by its state, with its box
// (the box of its pivots, lowest then highest x, y, z, widened by the
// reach low and high of billboardQuadReach) kept for its query; cells are
// added in ascending order. A cell whose box touches the near plane
// (billboardBoxTouchesNear) is shown and never checked; otherwise a hidden
// one is asked, and any other shown, and checked on its staggered draw
// unless its last check still waits to be read. Returns false, with the
// cell out of the plan and noted out of view, when the widened box lies
// wholly outside the view volume: a cell the caller's looser test kept
// (a box widened by a sphere on every side, or a straddling cell's corner
// beside the window) whose quads cannot reach the picture; the caller
// then draws none of it. A query of such a box would find no sample, and
// every later draw would wait for it again.
// With clipFromWorld (projection x view, column-major; null leaves it out)
// a box that billboardBoxBesideWindow finds beside the window is out too.
bool billboardPlanOcclusionCell(BillboardOcclusion* occlusion, const BillboardFloatPlanes& volume,
                                int cell, const float* pivots, const float* low, const float* high,
                                const Float3& eye, const float* clipFromWorld);

// Whether a box (6 floats, lowest then highest x, y, z) lies wholly beside
// the window under clipFromWorld (projection x view, column-major): its 8
// corners, all in front of the eye, project to a convex outline that a
// line separates from the window's square (-1 .. 1 in x and y, widened by
// a margin far above the rounding of the GL's transform). The view
// volume's planes miss the boxes that pass a corner of the window
// diagonally, each corner outside another plane; this finds them. False
// whenever a corner lies on or behind the eye's plane, where nothing can
// be said this way.
bool billboardBoxBesideWindow(const float* clipFromWorld, const float* box);

// Notes that cell lies outside the view volume in this draw: shown when it
// comes back, its waiting query never read.
inline void billboardOcclusionCellOutOfView(BillboardOcclusion* occlusion, int cell) {
    billboardOcclusionCellChanged(occlusion, cell);
}

// Ends the plan: closes the last group of asked cells.
void billboardEndOcclusionPlan(BillboardOcclusion* occlusion);

// Moves the plan's asked cells to those drawn at once, each checked after
// the draw unless its last check still waits, and leaves none asked: for a
// draw whose asked cells hold fewer than one billboard for every
// billboardOcclusionWorthWaiting of the shown ones. They stay hidden until
// a check sees them. Keeps the shown cells in ascending order.
void billboardShowAskedCells(BillboardOcclusion* occlusion);

// Notes the answer of cell's query, samples being what GL counted: hidden
// when it is 0.
inline void billboardOcclusionAnswer(BillboardOcclusion* occlusion, int cell, unsigned samples) {
    occlusion->hidden[cell] = samples == 0 ? 1 : 0;
    occlusion->pending[cell] = 0;
    occlusion->known[cell] = 1;
}

// The 8 corners of a box (6 floats, lowest then highest x, y, z), 3 floats
// each, in the order of billboardBoxCornerIndices: corner k has x from the
// highest side when bit 0 of k is set, y by bit 1 and z by bit 2.
void billboardBoxCorners(const float* box, float corners[24]);

// The 6 faces of a box as 12 triangles over billboardOcclusionBoxCorners'
// corners, counter-clockwise seen from outside.
extern const unsigned char billboardBoxCornerIndices[36];
