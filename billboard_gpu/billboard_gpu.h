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
//     updateBillboardGpuSetPositions(set, 0, 1, &moved); // uploads billboard 0 only
//     releaseBillboardGpuSet(set);
//
// Does not:
// - upload anything per frame but uniforms (and, for a sorted draw whose
//   order changed, its indices): positions, sizes, rotations, colours and
//   frames go to buffer objects at creation and on an update, for the
//   range given; a draw is one glDrawElements of triangles (in a
//   compatibility context one glDrawArrays of GL_QUADS), or with culling one
//   glMultiDrawElements of the visible cells' ranges;
// - sort unless asked: drawBillboardGpuSet draws the set's order, or with
//   culling cell by cell; drawBillboardGpuSetSorted draws a painter's
//   order, and uploads the sorted indices when the order changes;
// - cull one billboard at a time: a cell that straddles a plane of the view
//   volume is drawn whole, and the GPU's clipper does the rest;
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
//   (1, 0), (1, 1), (0, 1), or its frame's corners, flipped, for a set that
//   keeps frames or flips ((0, 0) is the picture's bottom left). A quad is
//   two triangles, corners (0, 1, 2) then (2, 3, 0), both counter-clockwise
//   seen from the front; or, for a set with quads (below), one GL_QUADS
//   quad 0 1 2 3, which the GL splits as it likes.
// - For a set made with captureCorners, the vertex shader writes each
//   corner's world position to the output `billboardWorldCorner` (vec3),
//   declared for transform feedback in interleaved mode, so a caller can
//   capture the corners of a draw: make the program billboardGpuSetProgram
//   names current, begin GL_TRIANGLES feedback, draw, end. The draw then leaves that
//   program current (GL refuses a program change while feedback is
//   active). Other sets' programs have no such output, which saves llvmpipe
//   about 5 % of a vertex.
// - Ownership: a set owns its GL objects and its record; the caller's
//   arrays are copied into the buffer and never kept. Create, update, draw
//   and release with the same context (or one sharing its objects) current.
// - Status: every BillboardBadInput names its reason in
//   billboardLastRefusal (billboard_core.h), a short text naming the input
//   and the rule it broke, such as "set keeps no colours": the words of
//   billboard_set for the rules both check, the core's reason for a view,
//   technique or options the core refuses.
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

// Which per-billboard attributes a set keeps, with billboard_set's bit
// values. Sizes and rotations lie beside the positions in the main buffer;
// colours, frames and flips need a second buffer (the look buffer), made
// only for a set that keeps one of them. An attribute a set does not keep
// takes its default, costs no buffer space and no vertex fetch, and its
// update is refused.
enum BillboardGpuKeep : int {
    BillboardGpuKeepSizes = 1,
    BillboardGpuKeepRotations = 2,
    BillboardGpuKeepColours = 4, // RGBA8 per billboard, else white
    BillboardGpuKeepFrames = 8,  // a texture rectangle per billboard, else (0, 0) .. (1, 1)
    BillboardGpuKeepFlips = 16,  // mirroring per billboard, else none
};

// Per billboard, how its picture is mirrored: a set of these bits.
enum BillboardGpuFlip : unsigned char {
    BillboardGpuFlipNone = 0,
    BillboardGpuFlipHorizontal = 1, // left and right of the frame swapped
    BillboardGpuFlipVertical = 2,   // top and bottom of the frame swapped
};

// A set of billboards in GL buffer objects. Opaque: made by
// createBillboardGpuSet or createBillboardGpuSetFrom, which own it, read
// through the functions below and changed only by them.
struct BillboardGpuSet;

// What a set is made from, as billboard_set's description: zero-initialise
// it (BillboardGpuSetDescription d = {};) and fill in what you use. Every
// pointer is the caller's, read during the call only; a null array leaves
// its attribute's default in every entry, and a given one keeps its
// attribute.
struct BillboardGpuSetDescription {
    int capacity;            // billboards the set can hold, >= count; 0 means count
    int count;               // live billboards at creation, >= 0
    const Float3* positions; // count positions, world units; null only when count is 0
    float width, height;     // world units (or pixels), >= 0: size of every billboard without sizes
    int keep;                // BillboardGpuKeep bits
    const float* sizes;      // 2 * count floats (width, height) or null
    const float* rotations;  // count angles, radians, or null
    const unsigned char* colours; // 4 * count bytes (r, g, b, a) or null (then 255, 255, 255, 255)
    const float* frames;          // 4 * count floats (u0, v0, u1, v1) or null (then 0, 0, 1, 1)
    const int* frameIndices;      // count frame indices into the grid below, or null
    int frameColumns, frameRows;  // the atlas grid, both 0 or both >= 1
    const unsigned char* flips;   // count BillboardGpuFlip bits or null (then none)
    int captureCorners;           // non-zero: the corners can be captured (see Conventions)
};

// How the fragments of a draw are coloured: each billboard's colour (white
// without colours) times colour, times the texture's texel when textured.
struct BillboardGpuLook {
    float colour[4];   // RGBA, multiplied into every fragment
    int textured;      // non-zero: sample the GL_TEXTURE_2D bound to texture unit 0
    float alphaCutoff; // fragments whose alpha is below this are discarded; 0 keeps all
};

// White, textured, alpha cut-off 0.5: a cut-out picture as it is.
BillboardGpuLook defaultBillboardGpuLook();

// ---- Create and release ------------------------------------------------------

// Makes a set of count billboards, and a capacity of count, from the inputs
// of createBillboardSet (billboard_set.h): count positions; sizes (2 floats
// per billboard: width, height) and rotations (1 per billboard, radians)
// may be null, and then width, height and 0 are used. The same as
// createBillboardGpuSetFrom with those fields alone.
BillboardStatus createBillboardGpuSet(int count, const Float3* positions, const float* sizes,
                                      const float* rotations, float width, float height,
                                      BillboardGpuSet** out);

// Makes a set from a description: buffers for capacity billboards, count of
// them live and copied from the arrays given, the rest at the origin with
// the defaults. Compiles the programs, makes the vertex array and uploads
// the buffers. BillboardBadInput for null out, a negative count, a capacity
// below count (and not 0), null positions with count > 0, a position, size,
// rotation, frame coordinate, width or height that is NaN or infinite, a
// negative width or height, keep bits other than BillboardGpuKeep's, flip
// bits other than the two, a frame grid with one side 0 or either below 0,
// frame indices without a grid or outside 0 .. columns x rows - 1, or both
// frames and frameIndices; BillboardOutOfMemory for a capacity above
// INT_MAX / 6 (357,913,941: 6 x capacity indices would not fit an int), or
// when memory runs out or GL cannot give a buffer its storage (its
// GL_OUT_OF_MEMORY then stays for the caller), which is asked for before
// anything is written. The buffers take 72 to 184 bytes a billboard (the
// largest, the main one, 48 to 112), the CPU's copies 20 to 41; Mesa's
// llvmpipe gives no buffer of 4 GiB or more, so there at most 89,478,485
// billboards of positions alone and 38,347,922 that keep sizes and
// rotations;
// BillboardGpuUnavailable (see there). *out is the new set, or null on
// failure. A set of 0 billboards is fine and draws nothing.
BillboardStatus createBillboardGpuSetFrom(const BillboardGpuSetDescription& description,
                                          BillboardGpuSet** out);

// Deletes the set's GL objects and frees the record. Null is fine.
void releaseBillboardGpuSet(BillboardGpuSet* set);

// ---- Read ---------------------------------------------------------------------------
// What a set holds, for callers that draw with its GL objects themselves or
// measure it. Each reads the set only; the set owns what it names.

// Live billboards, 0 .. capacity; 0 for a null set.
int billboardGpuSetCount(const BillboardGpuSet* set);

// Billboards the buffers hold, fixed at creation; 0 for a null set.
int billboardGpuSetCapacity(const BillboardGpuSet* set);

// The set's GL vertex array object: its attributes and its index buffer,
// billboard i's quad as indices 6 i .. 6 i + 5 (in cell order while culling
// is on); 0 for a null set.
unsigned billboardGpuSetVertexArray(const BillboardGpuSet* set);

// The GL program a draw of the set with this view, technique and options
// uses: the technique's program for sizes in pixels when they draw sizes in
// pixels (sizeInPixels and a pixel scale above 0), else its program for
// world units; 0 for a null set or what prepareBillboardFrame refuses.
unsigned billboardGpuSetProgram(const BillboardGpuSet* set, const BillboardView& view,
                                BillboardTechnique technique, const BillboardOptions& options);

// How a set draws and what its last draw handed the GPU.
struct BillboardGpuSetStatistics {
    // 1: an unculled, unsorted draw is one glDrawArrays of GL_QUADS from
    // the vertex buffer, for a set made in a compatibility context without
    // captureCorners; 0: indexed triangles. llvmpipe shades the quads'
    // vertices about 15 % faster: it skips its vertex cache.
    int glQuads;
    int culling; // 1 while culling is on (setBillboardGpuSetCulling)
    int cells;   // cells of the current grid while culling is on, else 0
    // The quads the last draw that returned BillboardOk handed the GPU (a
    // culled draw's: those of its visible cells, straddling ones whole), and
    // the index ranges it drew them in (1, or the count of a culled draw's
    // glMultiDrawElements); 0 and 0 before the first and for no live billboard.
    int drawnQuads, drawnRanges;
    long long sortedWrites; // times the sorted draws' index buffer was written
};

// The set's statistics; all zero for a null set.
BillboardGpuSetStatistics billboardGpuSetStatistics(const BillboardGpuSet* set);

// ---- Change in place -----------------------------------------------------------------
// As billboard_set's updates: each copies count entries of the caller's
// array into billboards first .. first + count - 1 (any of 0 .. capacity -
// 1, live or not), with creation's checks, and uploads that range of its
// buffer only. BillboardBadInput, changing nothing, for a null set, first or
// count negative, first + count beyond the capacity, a null array with
// count > 0, a value creation would refuse, or an attribute the set does not
// keep; BillboardOutOfMemory when the buffer cannot be mapped. count 0 is
// fine and changes nothing. The next draw shows the change.

// Positions, world units.
BillboardStatus updateBillboardGpuSetPositions(BillboardGpuSet* set, int first, int count,
                                               const Float3* positions);

// Sizes, 2 floats (width, height) per billboard, each finite and >= 0.
BillboardStatus updateBillboardGpuSetSizes(BillboardGpuSet* set, int first, int count,
                                           const float* sizes);

// Rotations, radians, finite.
BillboardStatus updateBillboardGpuSetRotations(BillboardGpuSet* set, int first, int count,
                                               const float* rotations);

// Colours, 4 bytes (r, g, b, a) per billboard; any bytes are fine.
BillboardStatus updateBillboardGpuSetColours(BillboardGpuSet* set, int first, int count,
                                             const unsigned char* colours);

// Frames as texture rectangles, 4 floats (u0, v0, u1, v1) per billboard, each
// finite: the billboard's bottom-left corner shows (u0, v0), its top-right
// (u1, v1).
BillboardStatus updateBillboardGpuSetFrames(BillboardGpuSet* set, int first, int count,
                                            const float* frames);

// Frames as indices into the set's grid of frameColumns x frameRows equal
// cells, numbered from the picture's top left along each row: index k shows
// column k % columns of row k / columns counted from the top, u0 = column /
// columns, u1 = (column + 1) / columns, v1 = 1 - row / rows, v0 = 1 - (row +
// 1) / rows. Also refused without a grid or for an index outside 0 ..
// columns x rows - 1.
BillboardStatus updateBillboardGpuSetFrameIndices(BillboardGpuSet* set, int first, int count,
                                                  const int* frameIndices);

// Flips, BillboardGpuFlip bits per billboard; any other bit is refused.
BillboardStatus updateBillboardGpuSetFlips(BillboardGpuSet* set, int first, int count,
                                           const unsigned char* flips);

// The grid frame indices refer to, columns x rows, both >= 1; the frames
// already set stay as they are. Refused for a set without frames.
BillboardStatus setBillboardGpuSetFrameGrid(BillboardGpuSet* set, int columns, int rows);

// How many billboards are live and drawn: 0 .. capacity. Growing brings back
// the entries beyond the old count as they were last written (at the origin
// with the defaults if never). Uploads nothing.
BillboardStatus setBillboardGpuSetCount(BillboardGpuSet* set, int count);

// ---- Culling ------------------------------------------------------------------------

// Turns culling on for every later draw with a projection (any finite
// column-major matrix), or off with null. The projection decides nothing
// else: each draw culls against the projection it is given, so a resize or
// a zoom needs no new call. It is still checked, so that callers that
// hand over the projection they draw with, as culling once needed, work as
// they did. With culling on,
// the set's live billboards are grouped into cells (the first time, this
// allocates them) and the index buffer is rewritten in cell order; each
// draw tests the cells' boxes, widened by their billboards' largest reach
// from the pivot, against the view volume of the draw's projection x view,
// on the CPU, and draws the ranges of the cells not wholly outside it,
// neighbours merged. Every billboard whose bounding
// sphere (about its position, through its farthest corner) reaches into the
// volume is drawn; the others are drawn only when their cell straddles a
// plane, and then the GPU clips them. A position update that moves a
// billboard out of its cell, or a new live count, has the next draw group
// the cells again and rewrite the index buffer; within its cell, the cell's
// box widens. Off, the index buffer is put back in the set's order.
// BillboardBadInput for a null set or a projection value that is not
// finite (culling is then left as it was); BillboardOutOfMemory when the
// cells cannot be allocated or the index buffer cannot be mapped (culling
// is then off).
BillboardStatus setBillboardGpuSetCulling(BillboardGpuSet* set, const float* projection);

// ---- Per frame -----------------------------------------------------------------------

// Draws the count live billboards in one glDrawElements of GL_TRIANGLES, or
// for a set with quads one glDrawArrays of GL_QUADS (with culling, those of
// the cells that can be seen, in one glMultiDrawElements of triangles; a
// culled set's cells may be grouped again first):
// the view, technique, options (billboard_core's rules, each billboard's
// rotation added to options.rotation), projection (column-major, as
// glGetFloatv(GL_PROJECTION_MATRIX) returns it) and look go to the
// technique's program as uniforms; gl_Position is projection x view x
// corner. Ignores GL's own matrix stacks. BillboardBadInput, drawing
// nothing, for a null set or projection, a view, technique or options
// billboardCorners refuses, a projection value that is not finite, or a
// live billboard (culled or not) whose corners, as billboardFrameCorners
// makes them, would not be finite, or, for the true techniques (4, 5),
// whose offset from the eye, eye - position in float, is not finite: the
// CPU set's refusal of a fill with the same billboards. A quick bound
// decides first: the live billboards' largest position component plus the
// larger of their reach (their largest width and height times the pivot's
// farthest fractions, times depth and pixel scale with sizeInPixels) and,
// for the true techniques, the eye's largest component, at most FLT_MAX.
// Only while a live billboard lies beyond it does a draw check every live
// billboard on the CPU.
// BillboardOutOfMemory, drawing nothing, when a culled set's index buffer
// cannot be rewritten for its new cells.
BillboardStatus drawBillboardGpuSet(BillboardGpuSet* set, const BillboardView& view,
                                    const float* projection, BillboardTechnique technique,
                                    const BillboardOptions& options, const BillboardGpuLook& look);

// drawBillboardGpuSet in a painter's order (BillboardSortOrder, the CPU
// set's measure for each technique; ties keep the billboards' own order):
// the live billboards (with culling, those of the cells that can be seen)
// are sorted on the CPU by the positions last uploaded, and their quads
// drawn in that order by one glDrawElements from the sorted draws' own
// index buffer. That buffer (24 bytes a billboard) is written only when the
// order differs from the last sorted draw's, so a still eye uploads
// nothing. BillboardUnsorted is drawBillboardGpuSet itself. Beside
// drawBillboardGpuSet's refusals, BillboardBadInput for an order that is
// none of the three; BillboardOutOfMemory, drawing nothing, when the sort's
// arrays or its index buffer cannot be had (the next sorted draw tries
// again).
BillboardStatus drawBillboardGpuSetSorted(BillboardGpuSet* set, const BillboardView& view,
                                          const float* projection, BillboardTechnique technique,
                                          const BillboardOptions& options,
                                          const BillboardGpuLook& look,
                                          BillboardSortOrder sortOrder);
