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
//     const BillboardStatus made = billboardGpuSetCreate(3, trees, nullptr, nullptr, 6, 6, &set);
//     if (made != BillboardOk) {
//         fprintf(stderr, "no GPU set: %s\n", billboardGpuStatusName(made));
//         return;
//     }
//     // Per frame: uniforms and one draw, whatever the count.
//     billboardGpuSetDraw(set, view, projection, BillboardTrueCylindrical,
//                         billboardDefaultOptions(), billboardGpuDefaultLook());
//     const Float3 moved = {1, 0, -10};
//     billboardGpuSetUpdatePositions(set, 0, 1, &moved); // uploads billboard 0 only
//     billboardGpuSetRelease(set);
//
// Does not:
// - upload anything per frame but uniforms (and, for a sorted draw whose
//   order changed, its indices): positions, sizes, rotations, colours and
//   frames go to buffer objects at creation and on an update, for the
//   range given; a draw is one glDrawElements of triangles (in a
//   compatibility context one glDrawArrays of GL_QUADS), or with culling one
//   glMultiDrawElements of the visible cells' ranges (with occlusion too,
//   a second one for the hidden cells that showed, and a box per query);
// - sort unless asked: billboardGpuSetDraw draws the set's order, or with
//   culling cell by cell; billboardGpuSetDrawSorted draws a painter's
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
// checked and prepared on the CPU by billboardPrepareFrame, and the vertex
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

// A set of billboards in GL buffer objects. Opaque: made by
// billboardGpuSetCreate or billboardGpuSetCreateFrom, which own it, read
// through the functions below and changed only by them.
struct BillboardGpuSet;

// What a set is made from: the billboards, described as for billboard_set
// (BillboardSetDescription, billboard_core.h: the capacity, the live count,
// the arrays, and the BillboardSetKeep bits of what the set keeps), and
// whether its corners can be captured. Zero-initialise it
// (BillboardGpuSetDescription d = {};) and fill in what you use. Sizes and
// rotations lie beside the positions in the main buffer; colours, frames
// and flips need a second buffer (the look buffer), made only for a set
// that keeps one of them. An attribute a set does not keep costs no buffer
// space and no vertex fetch; a billboard without colours is white.
struct BillboardGpuSetDescription {
    BillboardSetDescription billboards;
    int captureCorners; // non-zero: the corners can be captured (see Conventions)
};

// How the fragments of a draw are coloured: each billboard's colour (white
// without colours) times colour, times the texture's texel when textured.
struct BillboardGpuLook {
    float colour[4];   // RGBA, multiplied into every fragment
    int textured;      // non-zero: sample the GL_TEXTURE_2D bound to texture unit 0
    float alphaCutoff; // fragments whose alpha is below this are discarded; 0 keeps all
};

// White, textured, alpha cut-off 0.5: a cut-out picture as it is.
BillboardGpuLook billboardGpuDefaultLook();

// ---- Create and release ------------------------------------------------------

// Makes a set of count billboards, and a capacity of count, from the inputs
// of billboardSetCreate (billboard_set.h): count positions; sizes (2 floats
// per billboard: width, height) and rotations (1 per billboard, radians)
// may be null, and then width, height and 0 are used. The same as
// billboardGpuSetCreateFrom with those fields alone.
BillboardStatus billboardGpuSetCreate(int count, const Float3* positions, const float* sizes,
                                      const float* rotations, float width, float height,
                                      BillboardGpuSet** out);

// Makes a set from a description: buffers for capacity billboards, count of
// them live and copied from the arrays given, the rest at the origin with
// the defaults. Compiles the programs, makes the vertex array and uploads
// the buffers. BillboardBadInput for null out or billboards that
// billboardSetCreateFrom refuses (billboard_set.h), for the same reason;
// BillboardOutOfMemory for a capacity above INT_MAX / 6 (357,913,941: 6 x
// capacity indices would not fit an int), or when memory runs out or GL
// cannot give a buffer its storage (its GL_OUT_OF_MEMORY then stays for
// the caller), which is asked for before anything is written. The buffers
// take 72 to 184 bytes a billboard (the largest, the main one, 48 to 112),
// the CPU's copies 20 to 41; Mesa's llvmpipe gives no buffer of 4 GiB or
// more, so there at most 89,478,485 billboards of positions alone and
// 38,347,922 that keep sizes and rotations; BillboardGpuUnavailable (see
// there). *out is the new set, or null on failure. A set of 0 billboards is
// fine and draws nothing.
BillboardStatus billboardGpuSetCreateFrom(const BillboardGpuSetDescription& description,
                                          BillboardGpuSet** out);

// Deletes the set's GL objects and frees the record. Null is fine.
void billboardGpuSetRelease(BillboardGpuSet* set);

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
// world units; 0 for a null set or what billboardPrepareFrame refuses.
unsigned billboardGpuSetProgram(const BillboardGpuSet* set, const BillboardView& view,
                                BillboardTechnique technique, const BillboardOptions& options);

// How a set draws and what its last draw handed the GPU.
struct BillboardGpuSetStatistics {
    // 1: an unculled, unsorted draw is one glDrawArrays of GL_QUADS from
    // the vertex buffer, for a set made in a compatibility context without
    // captureCorners; 0: indexed triangles. llvmpipe shades the quads'
    // vertices about 15 % faster: it skips its vertex cache.
    int glQuads;
    int culling; // 1 while culling is on (billboardGpuSetChangeCulling)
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
// As billboard_set's updates of the same names (billboard_set.h): the same
// ranges, values and refusals, with the same reasons. What differs: each
// uploads the range of its buffer only, BillboardOutOfMemory when that
// buffer cannot be mapped, and the next draw shows the change.

// Positions, world units, as billboardSetUpdatePositions.
BillboardStatus billboardGpuSetUpdatePositions(BillboardGpuSet* set, int first, int count,
                                               const Float3* positions);

// Sizes, as billboardSetUpdateSizes.
BillboardStatus billboardGpuSetUpdateSizes(BillboardGpuSet* set, int first, int count,
                                           const float* sizes);

// Rotations, as billboardSetUpdateRotations.
BillboardStatus billboardGpuSetUpdateRotations(BillboardGpuSet* set, int first, int count,
                                               const float* rotations);

// Colours, as billboardSetUpdateColours.
BillboardStatus billboardGpuSetUpdateColours(BillboardGpuSet* set, int first, int count,
                                             const unsigned char* colours);

// Frames as texture rectangles, as billboardSetUpdateFrames: the
// billboard's bottom-left corner shows (u0, v0), its top-right (u1, v1).
BillboardStatus billboardGpuSetUpdateFrames(BillboardGpuSet* set, int first, int count,
                                            const float* frames);

// Frames as indices into the set's grid, as billboardSetUpdateFrameIndices.
BillboardStatus billboardGpuSetUpdateFrameIndices(BillboardGpuSet* set, int first, int count,
                                                  const int* frameIndices);

// Flips, BillboardFlip bits, as billboardSetUpdateFlips.
BillboardStatus billboardGpuSetUpdateFlips(BillboardGpuSet* set, int first, int count,
                                           const unsigned char* flips);

// The grid frame indices refer to, as billboardSetChangeFrameGrid.
BillboardStatus billboardGpuSetChangeFrameGrid(BillboardGpuSet* set, int columns, int rows);

// How many billboards are live and drawn, as billboardSetChangeCount. Uploads
// nothing.
BillboardStatus billboardGpuSetChangeCount(BillboardGpuSet* set, int count);

// ---- Culling ------------------------------------------------------------------------

// Turns culling on for every later draw, or off with null, as
// billboardSetChangeCulling turns it on for fills (billboard_set.h): the live
// billboards grouped into cells of about 64, kept true by the updates, and
// every billboard whose bounding sphere reaches into the view volume
// drawn. What differs: each draw culls against the projection x view it is
// given, so a resize or a zoom needs no new call (the projection here, any
// finite column-major matrix, is only checked, so that callers that hand
// over the one they draw with work as they did); the cells are tested on
// the CPU, each cell's box widened by its members' largest reach from the
// pivot, by the GPU set's own test (in float, every cell in one pass that
// vectorises, against the same planes), and never the billboards one by
// one: each cell is a range of the
// index buffer, rewritten in cell order when culling is turned on or the
// cells are grouped again, and the ranges of the cells not wholly outside
// go to one draw, neighbours merged, so a cell that straddles a plane is
// drawn whole and the GPU clips it. Grouping the cells the first time
// allocates them. Off, the index buffer is put back in the set's order.
// BillboardBadInput for a null set or a projection value that is not
// finite (culling is then left as it was); BillboardOutOfMemory when the
// cells cannot be allocated or the index buffer cannot be mapped (culling
// is then off).
BillboardStatus billboardGpuSetChangeCulling(BillboardGpuSet* set, const float* projection);

// ---- Per frame -----------------------------------------------------------------------

// Draws the count live billboards in one glDrawElements of GL_TRIANGLES, or
// for a set with quads one glDrawArrays of GL_QUADS (with culling, those of
// the cells that can be seen, in one glMultiDrawElements of triangles, and
// with occlusion as "Occlusion culling" below says; a culled set's cells
// may be grouped again first):
// the view, technique, options (billboard_core's rules, each billboard's
// rotation added to options.rotation), projection (column-major, as
// glGetFloatv(GL_PROJECTION_MATRIX) returns it) and look go to the
// technique's program as uniforms; gl_Position is projection x view x
// corner. Ignores GL's own matrix stacks. BillboardBadInput, drawing
// nothing, for a null set or projection, a view, technique or options
// billboardCorners refuses, a projection value that is not finite, or a
// live billboard (culled or not) whose corners, as billboardFrameCorners
// makes them, would not be finite, or, for the techniques whose axes vary
// with the position (their traits' axesVaryWithPosition: the true ones),
// whose offset from the eye, eye - position in float, is not finite: the
// CPU set's refusal of a fill with the same billboards. A quick bound
// decides first: the live billboards' largest position component plus the
// larger of their reach (their largest width and height times the pivot's
// farthest fractions, times depth and pixel scale with sizeInPixels) and,
// for those techniques, the eye's largest component, at most FLT_MAX.
// Only while a live billboard lies beyond it does a draw check every live
// billboard on the CPU.
// BillboardOutOfMemory, drawing nothing, when a culled set's index buffer
// cannot be rewritten for its new cells.
BillboardStatus billboardGpuSetDraw(BillboardGpuSet* set, const BillboardView& view,
                                    const float* projection, BillboardTechnique technique,
                                    const BillboardOptions& options, const BillboardGpuLook& look);

// billboardGpuSetDraw in a painter's order (BillboardSortOrder, the CPU
// set's measure for each technique; ties keep the billboards' own order):
// the live billboards (with culling, those of the cells that can be seen)
// are sorted on the CPU by the positions last uploaded, and their quads
// drawn in that order by one glDrawElements from the sorted draws' own
// index buffer. That buffer (24 bytes a billboard) is written only when the
// order differs from the last sorted draw's, so a still eye uploads
// nothing. BillboardUnsorted is billboardGpuSetDraw itself. Beside
// billboardGpuSetDraw's refusals, BillboardBadInput for an order that is
// none of the three; BillboardOutOfMemory, drawing nothing, when the sort's
// arrays or its index buffer cannot be had (the next sorted draw tries
// again).
BillboardStatus billboardGpuSetDrawSorted(BillboardGpuSet* set, const BillboardView& view,
                                          const float* projection, BillboardTechnique technique,
                                          const BillboardOptions& options,
                                          const BillboardGpuLook& look,
                                          BillboardSortOrder sortOrder);

// ---- Occlusion culling -----------------------------------------------------------------
// Why hardware occlusion queries of the cells: a query counts the samples of
// a cell's box that pass the depth test against the real depth buffer, so
// exactly the texels that were drawn with depth writes occlude (the alpha
// cut-off or alpha to coverage already decided which those are), with no
// picture of the occluders kept on the CPU in step with the GL's, and it
// works in a 3.3 core context as in a compatibility one. Each cell keeps
// last frame's answer (coherent), so only cells hidden last frame are
// waited for, once per draw, and a cell that came into view is drawn in the
// same frame: a billboard with one visible pixel is never left out, not
// even for one frame.

// Turns occlusion culling on (1) or off (0) for every later
// billboardGpuSetDraw, and for billboardGpuSetDrawSorted front to back. It
// works only while culling is on (billboardGpuSetChangeCulling); otherwise
// a draw culls as without it, leaving nothing out by occlusion, and
// occlusion is kept for when culling comes back on. Back-to-front sorted
// draws never occlude (blended trees write no depth to be hidden by).
// Neither does a set made with captureCorners (its draw may run inside
// transform feedback, where no other program can be made current).
// Turning it on or off forgets the cells' answers: every cell starts as
// visible. The first turn on makes the set's query objects (one per cell of
// its largest grid) and box program, with the context current.
// BillboardBadInput for a null set or on other than 0 or 1;
// BillboardOutOfMemory when those cannot be made (either way the setting is
// left as it was).
//
// An occluded draw, per cell in the view volume:
// 1. the cells visible in the last draw, those just come into the view
//    volume, those whose billboards an update changed since, and those
//    whose box touches the near plane or holds the eye are drawn at once,
//    as culling draws them (cell order, or the sorted order);
// 2. the cells hidden in the last draw have their boxes drawn by the set's
//    box program as occlusion queries (GL_ANY_SAMPLES_PASSED), runs of up
//    to 8 hidden cells side by side along x as one query of the box holding
//    them, against the depth drawn so far; the draw waits once for their
//    answers and draws the cells that show (a run whole) after every cell
//    of step 1, in cell order from the set's own index buffer (a sorted
//    draw too); when they hold fewer than 1 billboard in 8 of step 1's,
//    they are drawn in step 1 instead and checked after it (the wait would
//    cost more). Where a blended edge texel of a billboard of step 2 overlaps
//    one of step 1, they blend in the other order than a draw without
//    occlusion would blend them;
// 3. the cells drawn in step 1 are queried by their boxes after the draw,
//    each at once when it has no answer yet and then once in 16 draws, so
//    that a later draw knows which ones became hidden; nothing waits on
//    these (an answer not ready by the next draw is read by a later one).
// A cell's box is the box of its billboards' positions widened, axis by
// axis, by how far their quads can reach from them under the draw's
// technique and options. With the depth test off, or without a depth
// buffer in the framebuffer drawn to, nothing is left out. The queries turn
// off colour, depth and stencil writes, face culling and alpha to coverage
// and fill polygons, for their boxes alone, and put each back as found.
BillboardStatus billboardGpuSetChangeOcclusion(BillboardGpuSet* set, int on);

// What the last draw left out by occlusion; all zero for a null set.
BillboardOcclusionStatistics billboardGpuSetOcclusionStatistics(const BillboardGpuSet* set);
