// billboard_gpu_record — what the files of billboard_gpu share: the set's
// record behind the public handle, the GL bindings they put back, and the
// steps each file does for the others. Tests of the module's internals
// (cells, sort records, write counters) read it too.
// Internal to billboard_gpu: never installed, and no part of its interface.
//
// The module's files, by job:
// - billboard_gpu_shaders.cpp: the GLSL and its compilation into a set's programs;
// - billboard_gpu_buffers.cpp: creation, uploads, updates and release;
// - billboard_gpu_cull.cpp: the cells, their refresh and their test against a view;
// - billboard_gpu_sorted.cpp: the painter's order of sorted draws and its index buffer;
// - billboard_gpu_occlusion.cpp: the cells' occlusion queries and their box program;
// - billboard_gpu.cpp: the statuses and the draw.
// Every function here runs with a GL 3.3 context current, unless it says it
// touches no GL.
#pragma once

#include "billboard_gpu.h"

#include <epoxy/gl.h>

#include "billboard_cull.h"
#include "billboard_gpu_layout.h"
#include "billboard_occlusion.h"

#include <climits>

// Bytes, vertex slots and index slots are counted by billboard_gpu_layout.h
// in ptrdiff_t. Element offsets into the CPU's copies (at most 4 floats a
// billboard) and draw counts (6 indices a billboard) stay ints: they fit
// one for every capacity creation accepts.
static_assert(4LL * billboardGpuMaxCapacity <= INT_MAX && 6LL * billboardGpuMaxCapacity <= INT_MAX,
              "element offsets and draw counts fit an int");

// ---- The record -------------------------------------------------------------------

// The uniforms of the set's programs, in the order of their locations in
// BillboardGpuSet::uniforms.
enum BillboardGpuUniform : int {
    BillboardGpuRight,
    BillboardGpuUp,
    BillboardGpuAxis,
    BillboardGpuUnturnedFront,
    BillboardGpuUnturnedRight,
    BillboardGpuEye,
    BillboardGpuDepthRow,
    BillboardGpuPivot,
    BillboardGpuTurn,
    BillboardGpuPixelScale,
    BillboardGpuClipFromWorld, // projection x view
    BillboardGpuSize,          // the set's width and height, for a set without sizes
    BillboardGpuColour,
    BillboardGpuTextured,
    BillboardGpuAlphaCutoff,
    billboardGpuUniformCount
};

// The cells of a set with culling: billboard_cull.h's grid over the live
// billboards, about 64 to a cell, kept true after moves as the CPU set
// keeps its own. Billboards grid.members[grid.start[c] .. grid.start[c +
// 1]) (ascending) are cell c's, and the index buffer holds their quads in
// that order, so cell c is indices 6 start[c] .. 6 start[c + 1] - 1, a
// range one draw can take. Beside the grid, what the GPU set's own part of
// culling keeps: the cells' shapes for its float test of every cell in one
// branch-free pass (markSeenCells in billboard_gpu_cull.cpp), which cells
// the last draw saw, and the ranges it drew. Made by
// billboardGpuSetChangeCulling and owned by the set.
struct BillboardGpuCells {
    BillboardCellGrid grid;
    // 9 x grid.maxCells floats, what a draw tests, one block per component:
    // shapes[k * maxCells + c] is cell c's box centre x, y, z (k 0..2), half
    // extent x, y, z (3..5), largest width and height (6, 7), and the reach
    // from a pivot to the farthest corner of a quad that size (8), for the
    // pivot of reachFrame.
    float* shapes;
    BillboardFrame reachFrame; // the frame whose pivot the reaches were made for
    unsigned char* seen;       // maxCells entries: 1 for each cell the last culled draw drew
    int* rangeCounts;          // maxCells entries: indices per range of the last draw
    void** rangeOffsets;       // maxCells entries: byte offsets into the index buffer
    int rangeCount;            // ranges of the last culled draw
};

// What a set keeps for its sorted draws (billboardGpuSetDrawSorted): an
// index buffer of its own, so that the set's order (or its cells' order)
// stays in the main one, and the order last written to it. Made by the
// first sorted draw and owned by the set.
struct BillboardGpuSort {
    unsigned indexBuffer; // GL buffer: 6 unsigned ints per billboard, capacity billboards
    int count;            // billboards of the last sorted draw
    unsigned* order;      // capacity entries: the last sorted draw's billboards, first drawn first
    unsigned* written;    // capacity entries: the order the index buffer holds
    int writtenCount;     // billboards in it; -1 before the first write
    long long writes;     // times the index buffer was written
    unsigned* keys;       // 2 * capacity sort keys, sort work
    unsigned* scratch;    // capacity indices, sort work
};

// What a set keeps for occlusion culling: billboard_occlusion.h's answers
// and plan for its cells, a query object per cell, and the box program that
// draws a cell's widened box for its query (GLSL 3.30: a unit cube of 36
// vertices in a buffer of its own, stretched from low to high). Made by the
// first billboardGpuSetChangeOcclusion(set, 1) and owned by the set.
struct BillboardGpuOcclusion {
    BillboardOcclusion state;
    GLuint program;      // the box program
    GLint clipFromWorld; // its uniforms' locations
    GLint low, high;
    GLuint vertexArray;                      // the cube's attribute 0
    GLuint buffer;                           // 36 x (x, y, z) of 0 or 1
    BillboardOcclusionStatistics statistics; // of the last draw
};

// The record behind the public handle. Made by billboardGpuSetCreate or
// billboardGpuSetCreateFrom, which own and fill every field; changed only
// by the module's functions. The buffers hold capacity billboards; the
// first count are drawn.
struct BillboardGpuSet {
    int count;           // live billboards, 0 .. capacity
    int capacity;        // billboards the buffers hold, fixed at creation
    float width, height; // the size of a billboard given no size
    int keep;            // BillboardSetKeep bits
    int frameColumns;    // the atlas grid of billboardGpuSetUpdateFrameIndices,
    int frameRows;       // 0 x 0 when none
    int captureCorners;  // 1: the programs write billboardWorldCorner for transform feedback
    // 1: an unculled draw is one glDrawArrays of GL_QUADS from the vertex
    // buffer, for a set made in a compatibility context without
    // captureCorners; else indexed triangles. llvmpipe shades the quads'
    // vertices about 15 % faster: it skips its vertex cache.
    int quads;
    // GL programs, two per technique, [0] for sizes in world units and [1]
    // for sizes in pixels: the technique's vertex shader and the look's
    // fragment shader, both compiled for the attributes the set keeps.
    unsigned programs[2][billboardTechniqueCount];
    unsigned vertexArray;  // GL vertex array object: the attributes and the index buffer
    unsigned vertexBuffer; // GL buffer: 4 vertices per billboard, 3 to 7 floats each (see the .cpp)
    unsigned lookBuffer;   // GL buffer: 4 vertices per billboard, texture coordinates and
                           // colour; 0 for a set that keeps no colours, frames or flips
    unsigned indexBuffer;  // GL buffer: 6 unsigned ints per billboard, written at creation
    int uniforms[2][billboardTechniqueCount][billboardGpuUniformCount]; // locations per program
    // 4 * capacity floats (u0, v0, u1, v1) and capacity BillboardFlip
    // bits, the CPU's copies the look buffer's texture coordinates are made
    // from; null without a look buffer. Owned.
    float* frames;
    unsigned char* flips;
    // At least the largest |x|, |y| or |z| of a live billboard's position,
    // and its largest width or height (world units or pixels): what a draw
    // hands billboardCornersSurelyFinite to know its corners stay in the
    // float range. Raised by every upload and by a growing count; lowered to
    // the live billboards' own by a draw they would not let through.
    float largestCoordinate, largestSide;
    // The CPU's copies of every position, size (2 floats each) and, for a
    // set that keeps rotations, rotation (else null): culling groups and
    // tests the cells by them, and a draw near the float range makes each
    // billboard's corners from them. Owned.
    Float3* positions;
    float* sizes;
    float* rotations;
    int culling;              // 1 after billboardGpuSetChangeCulling with a projection, else 0
    BillboardGpuCells* cells; // owned; null until culling is first turned on
    BillboardGpuSort* sort;   // owned; null until the first sorted draw
    // What the last draw handed the GPU, for billboardGpuSetStatistics:
    // its quads and index ranges (0 and 0 before the first).
    int drawnQuads, drawnRanges;
    int occlusion;                   // 1 after billboardGpuSetChangeOcclusion(set, 1), else 0
    BillboardGpuOcclusion* occluder; // owned; null until occlusion is first turned on
};

// ---- Bindings (billboard_gpu.cpp) ----------------------------------------------

// The GL bindings the module changes, to be put back.
struct BillboardGpuBindings {
    GLint program, vertexArray, arrayBuffer;
};

// The current program, vertex array and GL_ARRAY_BUFFER bindings.
BillboardGpuBindings billboardGpuSaveBindings();

// Makes program current unless it is already: GL refuses glUseProgram, even
// of the same program, while transform feedback is active, and a caller
// capturing a draw has made the set's program current before beginning it.
void billboardGpuUseProgram(const BillboardGpuBindings& saved, GLuint program);

// Puts back the bindings saved, program being the one made current since.
void billboardGpuRestoreBindings(const BillboardGpuBindings& saved, GLuint program);

// ---- Shaders (billboard_gpu_shaders.cpp) -----------------------------------------

// Every technique's two programs of the set (set->programs), their uniform
// locations (set->uniforms) and sampler units, compiled for the attributes
// set->keep names and for set->captureCorners; false, with the programs
// made so far left for release, when one fails (the driver's log then went
// to stderr). Puts back the bindings saved.
bool billboardGpuMakePrograms(BillboardGpuSet* set, const BillboardGpuBindings& saved);

// ---- Buffers (billboard_gpu_buffers.cpp) -------------------------------------------

// The bytes of the indices of n quads.
GLsizeiptr billboardGpuIndexBytes(int n);

// Gives the buffer bound to target bytes of storage, its contents undefined;
// false when GL could not (it then reports GL_OUT_OF_MEMORY). Told by the
// size the buffer took, not by glGetError, which would take the caller's
// errors too.
bool billboardGpuAllocateBuffer(GLenum target, GLsizeiptr bytes, GLenum usage);

// Writes the first n quads of an index buffer (the set's, or its sorted
// draws'): quad m is billboard order[m]'s, or billboard m's with a null
// order. Maps it through GL_ARRAY_BUFFER (a buffer takes any target), so
// the vertex array bound does not matter; leaves it bound there. False when
// it cannot be mapped or lost its contents.
bool billboardGpuWriteIndices(GLuint buffer, const unsigned* order, int n);

// Raises the set's largest coordinate, width and height to cover the CPU's
// copies of billboards first .. end - 1. No GL.
void billboardGpuRaiseLargest(BillboardGpuSet* set, int first, int end);

// ---- Culling (billboard_gpu_cull.cpp) ---------------------------------------------

// The cells' blocks for a set of this capacity, owned by the caller (free
// with billboardGpuReleaseCells); null when out of memory. No GL.
BillboardGpuCells* billboardGpuMakeCells(int capacity);

// Frees the cells' blocks; null is fine. No GL.
void billboardGpuReleaseCells(BillboardGpuCells* cells);

// Notes for a culled set that billboards first .. first + count - 1 have
// new positions, which the next draw checks against their cells. No GL.
void billboardGpuNoteMoved(BillboardGpuSet* set, int first, int count);

// Widens, for a culled set whose cells are current, the largest sizes of the
// cells of billboards first .. first + count - 1 to their new sizes; a
// shrunk one leaves its cell as it was until the cells are grouped again.
// No GL.
void billboardGpuWidenCells(BillboardGpuSet* set, int first, int count);

// Brings a culled set's cells up to date with the updates since the last
// draw: a moved billboard still in its cell widens the cell's box, one
// anywhere else (or a new live count) has them grouped anew and the index
// buffer rewritten. False when the index buffer cannot be written.
bool billboardGpuRefreshCells(BillboardGpuSet* set);

// Marks in set->cells->seen each cell that can add a pixel to a draw under
// the frame, by the view volume of projection x view (both column-major);
// returns the volume's float planes it tested against. No GL.
BillboardFloatPlanes billboardGpuMarkSeenCells(BillboardGpuSet* set, const float* projection,
                                               const float* view, const BillboardFrame& frame);

// Lists in the cells' range arrays the index ranges of the cells marked
// seen, neighbouring ones merged into one range; returns the quads they
// hold. No GL.
int billboardGpuListVisibleRanges(BillboardGpuCells* cells);

// ---- Occlusion (billboard_gpu_occlusion.cpp) ------------------------------------------

// The box program's source, compiled and linked, or 0 with the driver's log
// on stderr (billboard_gpu_shaders.cpp).
GLuint billboardGpuMakeBoxProgram();

// The occlusion record of a set of this capacity, its box program, cube and
// queries made; owned by the caller (free with billboardGpuReleaseOcclusion);
// null when memory runs out or the program cannot be made. Leaves the cube's
// buffer bound to GL_ARRAY_BUFFER and its vertex array bound.
BillboardGpuOcclusion* billboardGpuMakeOcclusion(int capacity);

// Deletes the record's GL objects and frees it; null is fine.
void billboardGpuReleaseOcclusion(BillboardGpuOcclusion* occluder);

// Whether a draw of the set now can leave cells out: occlusion and culling
// on, not back to front, corners not captured, the depth test on and a
// depth buffer in the framebuffer drawn to.
bool billboardGpuOccludes(const BillboardGpuSet* set, BillboardSortOrder sortOrder);

// Reads the answers earlier occluded draws left waiting, for the cells of
// the grid they drew with; one not yet available stays waiting, its cell
// shown.
void billboardGpuReadLastAnswers(BillboardGpuSet* set);

// Plans an occluded draw from the cells marked seen (billboardGpuMarkSeenCells,
// against volume) by their states, and leaves marked seen only those drawn
// at once; cells beside the window under clipFromWorld (projection x view)
// are left out of it. No GL.
void billboardGpuPlanOcclusion(BillboardGpuSet* set, const BillboardFloatPlanes& volume,
                               const BillboardFrame& frame, const float* clipFromWorld);

// Queries the boxes of the plan's asked cells, then of its shown ones
// (those left waiting for the next draw), with the box program under
// clipFromWorld (column-major), colour, depth and stencil writes off, face
// culling, alpha to coverage and line or point polygon modes off, each put
// back as found; waits for the asked cells' answers and marks seen those
// that show. Makes program and the set's vertex array current again.
// Returns the asked cells' billboards left out.
int billboardGpuQueryPlannedCells(BillboardGpuSet* set, const float* clipFromWorld, GLuint program);

// ---- Sorted draws (billboard_gpu_sorted.cpp) ----------------------------------------

// The record of a set's sorted draws, with an index buffer of the set's
// capacity, owned by the caller (free with billboardGpuReleaseSort); null
// when memory or the GL's storage runs out. Leaves the buffer bound to
// GL_ARRAY_BUFFER.
BillboardGpuSort* billboardGpuMakeSort(int capacity);

// Deletes the sort's index buffer and frees the record; null is fine.
void billboardGpuReleaseSort(BillboardGpuSort* sort);

// Writes set->sort->order and count: the live billboards a sorted draw
// draws (all of them, or with culling those of the cells marked seen), in
// the frame's painter's order; ties keep their ascending order, as
// billboard_set's sort does. No GL.
void billboardGpuSortForDraw(BillboardGpuSet* set, const BillboardView& view,
                             const BillboardFrame& frame, BillboardSortOrder sortOrder);

// Brings the sorted draws' index buffer to sort->order, writing it only when
// the order differs from what it holds; false when it cannot be written.
bool billboardGpuWriteSortedIndices(BillboardGpuSort* sort);
