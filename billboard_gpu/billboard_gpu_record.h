// billboard_gpu_record — what the files of billboard_gpu share: the GL
// bindings they put back, and the steps each file does for the others.
// Internal to billboard_gpu: never installed, and no part of its interface.
//
// The module's files, by job:
// - billboard_gpu_shaders.cpp: the GLSL and its compilation into a set's programs;
// - billboard_gpu_buffers.cpp: creation, uploads, updates and release;
// - billboard_gpu_cull.cpp: the cells, their refresh and their test against a view;
// - billboard_gpu_sorted.cpp: the painter's order of sorted draws and its index buffer;
// - billboard_gpu.cpp: the statuses and the draw.
// Every function here runs with a GL 3.3 context current, unless it says it
// touches no GL.
#pragma once

#include "billboard_gpu.h"

#include <epoxy/gl.h>

#include "billboard_gpu_layout.h"

#include <climits>

// Bytes, vertex slots and index slots are counted by billboard_gpu_layout.h
// in ptrdiff_t. Element offsets into the CPU's copies (at most 4 floats a
// billboard) and draw counts (6 indices a billboard) stay ints: they fit
// one for every capacity creation accepts.
static_assert(4LL * billboardGpuMaxCapacity <= INT_MAX && 6LL * billboardGpuMaxCapacity <= INT_MAX,
              "element offsets and draw counts fit an int");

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
// the frame, by the view volume of projection x view (both column-major).
// No GL.
void billboardGpuMarkSeenCells(BillboardGpuSet* set, const float* projection, const float* view,
                               const BillboardFrame& frame);

// Lists in the cells' range arrays the index ranges of the cells marked
// seen, neighbouring ones merged into one range. No GL.
void billboardGpuListVisibleRanges(BillboardGpuCells* cells);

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
