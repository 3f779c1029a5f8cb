// billboard_set — many billboards filled on the CPU once per frame and drawn in one GL call.
//
// Usage:
//     #include "billboard_set.h"
//     #include <GL/gl.h>
//     const Float3 trees[] = {{0, 0, -10}, {5, 0, -20}, {-5, 0, -30}};
//     BillboardSet* set = nullptr;
//     if (createBillboardSet(3, trees, nullptr, nullptr, 6, 6, &set) != BillboardOk) {
//         return;
//     }
//     BillboardView view;
//     glGetFloatv(GL_MODELVIEW_MATRIX, view.matrix); // the look-at view, loaded
//     view.eye = {0, 1.75f, 5};
//     if (fillBillboardSet(set, view, BillboardTrueCylindrical, defaultBillboardOptions(), 1) ==
//         BillboardOk) {
//         drawBillboardSet(set); // farthest first: billboardSetQuadSource(set, 0) is 2
//     }
//     releaseBillboardSet(set);
//
// Does not:
// - bind a texture, set a colour, blend, test depth or load a matrix: the
//   quads are in world coordinates, drawn under the view alone with the
//   caller's GL state;
// - allocate after creation: filling and drawing allocate nothing, whatever
//   the sort;
// - use buffer objects: it draws from client-side arrays (GL 1.1) and expects
//   no buffer object bound to GL_ARRAY_BUFFER (the GL 1.1 default);
// - lock: not thread-safe per set; different sets are independent.
//
// The corners come from billboard_core, so a set and billboardCorners agree
// quad for quad.
//
// Conventions
// - World units, radians and the corner order of billboard_core.h. Quad k of
//   the filled arrays is billboard k, or with the back-to-front sort the k-th
//   farthest one; culling leaves gaps out. billboardSetQuadSource tells which.
// - Ownership: a set owns every block it points to; the caller's arrays are
//   copied at creation and never kept. releaseBillboardSet frees it all.
// - GL state: only drawBillboardSet calls GL, and it leaves the client
//   state as it found it (see there).
#pragma once

#include "billboard_core.h"

// ---- The set ----------------------------------------------------------------------

// Made by createBillboardSet, which owns and fills every field; read it, but
// change it only through the functions below.
struct BillboardSet {
    int count;         // billboards, >= 0
    Float3* positions; // count positions, world units; owned (null when count is 0)
    // 2 * count floats (width, height) per billboard, or null: then every
    // billboard is width x height; owned.
    float* sizes;
    float* rotations;    // count angles, radians, or null: then 0; owned
    float width, height; // the size of every billboard when sizes is null
    float* vertices;     // 12 * count floats: 4 corners x (x, y, z) per quad; owned
    // 8 * count floats: (0,0) (1,0) (1,1) (0,1) per quad, written at creation
    // and never changed; owned.
    float* texCoords;
    // count indices: after a fill, order[k] is the billboard quad k was made
    // from, for k < filledQuads (see billboardSetQuadSource); owned.
    unsigned* order;
    unsigned* sortKeys;    // 2 * count depth keys, sort work; owned
    unsigned* sortScratch; // count indices, sort work; owned
    // Quads the last fill wrote: count after BillboardOk (fewer with
    // culling), else 0.
    int filledQuads;
    int culling;          // 1 after setBillboardSetCulling with a projection, else 0
    float projection[16]; // the projection culling uses, column-major
};

// ---- Create and release -------------------------------------------------------------

// Makes a set of count billboards. Copies
// count positions; sizes (2 floats per billboard: width, height) and
// rotations (1 per billboard, radians) may be null, and then width, height
// and 0 are used. Nothing is filled yet (filledQuads 0). BillboardBadInput
// for a negative count, null out, null positions with count > 0, a position,
// size, rotation, width or height that is NaN or infinite, or a negative
// width or height; BillboardOutOfMemory when a block cannot be had (or 12 *
// count floats would not fit an int). *out is the new set, or null on
// failure. A set of 0 billboards is fine and draws nothing.
BillboardStatus createBillboardSet(int count, const Float3* positions, const float* sizes,
                                   const float* rotations, float width, float height,
                                   BillboardSet** out);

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
BillboardStatus setBillboardSetCulling(BillboardSet* set, const float* projection);

// ---- Per frame -----------------------------------------------------------------------

// Once per frame: writes the corners of every billboard (every one in view,
// with culling) into set->vertices for one view, technique and set of options
// (billboard_core's rules, the per-billboard rotation added to
// options.rotation). With sortBackToFront non-zero the quads are written
// farthest first by billboardViewDepth (ties keep the set's order), for
// blended sprites. Allocates nothing. BillboardBadInput, with filledQuads 0,
// for a null set, a view, technique or options billboardCorners refuses
// (the arrays then keep their old contents), or a corner that would not be
// finite, from sizes or positions near the float range (the arrays then
// hold a partial fill, never drawn).
BillboardStatus fillBillboardSet(BillboardSet* set, const BillboardView& view,
                                 BillboardTechnique technique, const BillboardOptions& options,
                                 int sortBackToFront);

// Which billboard (its index in the positions given at creation) quad
// number quad of the last fill was made from: with neither sort nor culling
// quad itself. Valid after a fill until the next fill; -1 for a null set or
// a quad outside 0 .. filledQuads - 1 (so always -1 before the first fill
// and after a refused one).
int billboardSetQuadSource(const BillboardSet* set, int quad);

// Draws the filledQuads quads of the last fill in one glDrawArrays call, with
// the currently bound texture, colour and GL state.
// Needs: GL 1.3 (glClientActiveTexture), no buffer object bound to
// GL_ARRAY_BUFFER, and no texture-coordinate array enabled on a texture unit
// other than 0. Inside a glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT) pair
// it turns the colour, normal, index and edge-flag arrays off, points the
// vertex array and unit 0's texture-coordinate array at the set and draws.
// Leaves: every client array enabled or not, its pointer and the client
// active texture unit as they were before the call. Null, or nothing
// filled, draws nothing and calls no GL.
void drawBillboardSet(const BillboardSet* set);
