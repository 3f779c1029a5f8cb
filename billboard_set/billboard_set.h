// billboard_set — many billboards filled on the CPU once per frame and drawn
// in one GL 1.1 call: client-side vertex and texture-coordinate arrays and
// glDrawArrays(GL_QUADS). The corners come from billboard_core, so a set and
// billboardCorners agree quad for quad.
//
// Conventions
// - World units, radians and the corner order of billboard_core.h. Quad i of
//   the filled arrays is billboard i, or with the back-to-front sort the i-th
//   farthest one.
// - Ownership: a set owns every block it points to; the caller's arrays are
//   copied at creation and never kept. releaseBillboardSet frees it all.
// - Memory: every block is allocated by createBillboardSet. Filling and
//   drawing allocate nothing, whatever the sort.
// - GL state: only drawBillboardSet calls GL. It enables the vertex and
//   texture-coordinate client arrays, points them at the set, draws and
//   disables both again; texture, colour, blending, depth and matrices are the
//   caller's (the quads are in world coordinates: draw under the view alone).
//   It expects no buffer object bound to GL_ARRAY_BUFFER (the GL 1.1 default).
// - Not thread-safe per set; different sets are independent.
#pragma once

#include "billboard_core.h"

// ---- The set ----------------------------------------------------------------------

struct BillboardSet {
    int count;             // billboards, >= 0
    Float3* positions;     // count positions, world units; owned (null when count is 0)
    float* sizes;          // 2 * count floats (width, height) per billboard, or null:
                           // then every billboard is width x height; owned
    float* rotations;      // count angles, radians, or null: then 0; owned
    float width, height;   // the size of every billboard when sizes is null
    float* vertices;       // 12 * count floats: 4 corners x (x, y, z) per quad; owned
    float* texCoords;      // 8 * count floats: (0,0) (1,0) (1,1) (0,1) per quad,
                           // written at creation and never changed; owned
    unsigned* order;       // count indices, farthest first after a sorted fill; owned
    unsigned* sortKeys;    // 2 * count depth keys, sort work; owned
    unsigned* sortScratch; // count indices, sort work; owned
    int filledQuads;       // quads the last fill wrote: count after BillboardOk (fewer
                           // with culling), else 0
    int culling;           // 1 after setBillboardSetCulling with a projection, else 0
    float projection[16];  // the projection culling uses, column-major
};

// ---- Create and release -------------------------------------------------------------

// Makes a set of count billboards and returns a BillboardStatus. Copies
// count positions; sizes (2 floats per billboard: width, height) and
// rotations (1 per billboard, radians) may be null, and then width, height
// and 0 are used. Nothing is filled yet (filledQuads 0). BillboardBadInput
// for a negative count, null out, null positions with count > 0, a position,
// size, rotation, width or height that is NaN or infinite, or a negative
// width or height; BillboardOutOfMemory when a block cannot be had (or 12 *
// count floats would not fit an int). *out is the new set, or null on
// failure. A set of 0 billboards is fine and draws nothing.
int createBillboardSet(int count, const Float3* positions, const float* sizes,
                       const float* rotations, float width, float height, BillboardSet** out);

// Frees the set and every block it owns. Null is fine.
void releaseBillboardSet(BillboardSet* set);

// Turns culling on for every later fill, with projection the column-major
// projection matrix the set is drawn under (as glGetFloatv(GL_PROJECTION_MATRIX)
// returns it), or off with null. With culling on, a fill leaves out every
// billboard whose bounding sphere (about its position, through its farthest
// corner) lies wholly outside the view volume of projection x view; it
// could not add a pixel to the picture. The quads kept stay in the set's
// order (or farthest first). BillboardBadInput for a null set or a value
// that is not finite (culling is then left as it was).
int setBillboardSetCulling(BillboardSet* set, const float* projection);

// ---- Per frame -----------------------------------------------------------------------

// Once per frame: writes the corners of every billboard (every one in view,
// with culling) into set->vertices
// for one view, technique and set of options (billboard_core's rules, the
// per-billboard rotation added to options.rotation) and returns a
// BillboardStatus. With sortBackToFront non-zero the quads are written
// farthest first by billboardViewDepth (ties keep the set's order), for
// blended sprites. Allocates nothing. On BillboardBadInput (null set, or a
// view or options billboardCorners refuses) filledQuads is 0 and the arrays
// keep their old contents.
int fillBillboardSet(BillboardSet* set, const BillboardView& view, int technique,
                     const BillboardOptions& options, int sortBackToFront);

// Draws the filledQuads quads of the last fill in one glDrawArrays call, with
// the currently bound texture, colour and GL state; enables and disables the
// vertex and texture-coordinate client arrays as a pair. Null, or nothing
// filled, draws nothing and calls no GL.
void drawBillboardSet(const BillboardSet* set);
