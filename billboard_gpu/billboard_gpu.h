// billboard_gpu — many billboards in GL buffer objects, made into quads by a vertex shader.
//
// Usage:
//     #include "billboard_gpu.h"
//     #include <epoxy/gl.h>
//     #include <cstdio>
//     BillboardView view;
//     if (billboardLookAt({0, 1.75f, 5}, {0, 1.75f, 0}, {0, 1, 0}, &view) != BillboardOk) {
//         return;
//     }
//     float projection[16];
//     glGetFloatv(GL_PROJECTION_MATRIX, projection); // or a matrix of the caller's own
//     const Float3 trees[] = {{0, 0, -10}, {5, 0, -20}, {-5, 0, -30}};
//     BillboardGpuSet* set = nullptr;
//     const BillboardStatus made = createBillboardGpuSet(3, trees, nullptr, nullptr, 6, 6, &set);
//     if (made != BillboardOk) {
//         fprintf(stderr, "no GPU set: %s\n", billboardGpuStatusName(made));
//         return;
//     }
//     // Per frame: uniforms and one draw, whatever the count.
//     drawBillboardGpuSet(set, view, projection, BillboardTrueCylindrical,
//                         defaultBillboardOptions(), defaultBillboardGpuLook());
//     const Float3 moved = {1, 0, -10};
//     updateBillboardGpuSet(set, 0, 1, &moved, nullptr, nullptr); // uploads billboard 0 only
//     releaseBillboardGpuSet(set);
//
// Does not:
// - upload anything per frame but uniforms: positions, sizes and rotations
//   go to a buffer object at creation and on updateBillboardGpuSet, for the
//   range given; a draw is one glDrawElements;
// - sort or cull: billboards are drawn in the set's order, every one;
// - bind a texture, blend, test depth or clear: it samples the texture the
//   caller bound to unit 0 and draws with the caller's blend, depth and
//   raster state;
// - work without a GL 3.3 context (core or compatibility) made current by
//   the caller, with the GL functions resolved through libepoxy;
// - lock: not thread-safe per set; different sets are independent.
//
// The quads are billboard_core's: the view, technique and options are
// checked and prepared on the CPU by prepareBillboardFrame, and the vertex
// shader makes each corner as billboardFrameCorners does, in single
// precision.
//
// Conventions
// - World units, radians and the corner order of billboard_core.h; corner
//   k of billboard i is vertex 4 i + k, with texture coordinates (0, 0),
//   (1, 0), (1, 1), (0, 1). A quad is two triangles, corners (0, 1, 2) then
//   (2, 3, 0), both counter-clockwise seen from the front.
// - The vertex shader writes each corner's world position to the output
//   `billboardWorldCorner` (vec3), declared for transform feedback in
//   interleaved mode, so a caller can capture the corners of a draw: make
//   set->programs[technique] current, begin GL_TRIANGLES feedback, draw, end. The draw
//   then leaves that program current (GL refuses a program change while
//   feedback is active).
// - Ownership: a set owns its GL objects and its record; the caller's
//   arrays are copied into the buffer and never kept. Create, update, draw
//   and release with the same context (or one sharing its objects) current.
// - GL state: each function restores the program, vertex array and
//   GL_ARRAY_BUFFER bindings it found; nothing else is changed.
#pragma once

#include "billboard_core.h"

// ---- Status -------------------------------------------------------------------------

// Beside billboard_core's statuses: the current context has no GL 3.3, or
// the driver would not compile or link the shaders (their log then went to
// standard error).
constexpr BillboardStatus BillboardGpuUnavailable = static_cast<BillboardStatus>(-3);

// The status as static text: "no GL 3.3 shaders" for BillboardGpuUnavailable,
// otherwise billboardStatusName's text. Never null; not to be freed.
const char* billboardGpuStatusName(BillboardStatus status);

// Whether the current context offers what the module needs: GL 3.3 or later,
// core or compatibility. 0 without a current context.
int billboardGpuSupported();

// ---- The set ----------------------------------------------------------------------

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
    BillboardGpuColour,
    BillboardGpuTextured,
    BillboardGpuAlphaCutoff,
    billboardGpuUniformCount
};

// Made by createBillboardGpuSet, which owns and fills every field; read it,
// but change it only through the functions below.
struct BillboardGpuSet {
    int count;           // billboards, >= 0
    float width, height; // the size of a billboard given no sizes
    // GL programs, one per technique: its vertex shader and the look's fragment shader.
    unsigned programs[billboardTechniqueCount];
    unsigned vertexArray;  // GL vertex array object: the attributes and the index buffer
    unsigned vertexBuffer; // GL buffer: 4 vertices per billboard, 7 floats each (see the .cpp)
    unsigned indexBuffer;  // GL buffer: 6 unsigned ints per billboard, written at creation
    int uniforms[billboardTechniqueCount][billboardGpuUniformCount]; // locations per program
    // Largest |x|, |y| or |z| of a position, width and height ever uploaded
    // (world units or pixels): the bound by which a draw refuses corners that
    // could pass the float range. Never lowered by an update.
    float largestCoordinate, largestWidth, largestHeight;
};

// How the fragments of a draw are coloured.
struct BillboardGpuLook {
    float colour[4];   // RGBA, multiplied into the texture's colour (or alone)
    int textured;      // non-zero: sample the GL_TEXTURE_2D bound to texture unit 0
    float alphaCutoff; // fragments whose alpha is below this are discarded; 0 keeps all
};

// White, textured, alpha cut-off 0.5: a cut-out picture as it is.
BillboardGpuLook defaultBillboardGpuLook();

// ---- Create, update and release ------------------------------------------------------

// Makes a set of count billboards from the inputs of createBillboardSet
// (billboard_set.h): count positions; sizes (2 floats per billboard: width,
// height) and rotations (1 per billboard, radians) may be null, and then
// width, height and 0 are used. Compiles the programs, makes the vertex array
// and uploads both buffers. BillboardBadInput for a negative count, null
// out, null positions with count > 0, a position, size, rotation, width or
// height that is NaN or infinite, or a negative width or height;
// BillboardOutOfMemory when 6 * count indices would not fit an int or a
// buffer cannot be filled; BillboardGpuUnavailable (see there). *out is the new
// set, or null on failure. A set of 0 billboards is fine and draws nothing.
BillboardStatus createBillboardGpuSet(int count, const Float3* positions, const float* sizes,
                                      const float* rotations, float width, float height,
                                      BillboardGpuSet** out);

// Replaces billboards first .. first + count - 1 with count new positions,
// sizes and rotations (null: the set's width and height, rotation 0),
// uploading that range of the vertex buffer only. BillboardBadInput, with
// the set unchanged, for a null set, a range outside 0 .. set->count, null
// positions with count > 0, or a value createBillboardGpuSet refuses;
// BillboardOutOfMemory when the buffer cannot be mapped.
BillboardStatus updateBillboardGpuSet(BillboardGpuSet* set, int first, int count,
                                      const Float3* positions, const float* sizes,
                                      const float* rotations);

// Deletes the set's GL objects and frees the record. Null is fine.
void releaseBillboardGpuSet(BillboardGpuSet* set);

// ---- Per frame -----------------------------------------------------------------------

// Draws every billboard in one glDrawElements of GL_TRIANGLES: the view,
// technique, options (billboard_core's rules, each billboard's rotation
// added to options.rotation), projection (column-major, as
// glGetFloatv(GL_PROJECTION_MATRIX) returns it) and look go to the program
// as uniforms; gl_Position is projection x view x corner. Ignores GL's own
// matrix stacks. BillboardBadInput, drawing nothing, for a null set or
// projection, a view, technique or options billboardCorners refuses, a
// projection value that is not finite, or corners that could pass the float
// range: the set's largest position component plus its largest width and
// height times the pivot's farthest fractions (times depth and pixel scale
// with sizeInPixels) above FLT_MAX. That bound is the core's refusal for an
// axis-aligned quad, and errs on the refusing side for turned ones.
BillboardStatus drawBillboardGpuSet(const BillboardGpuSet* set, const BillboardView& view,
                                    const float* projection, BillboardTechnique technique,
                                    const BillboardOptions& options, const BillboardGpuLook& look);
