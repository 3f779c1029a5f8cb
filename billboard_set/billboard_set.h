// billboard_set — many billboards filled on the CPU once per frame and drawn in one GL call.
//
// Usage:
//     #include "billboard_set.h"
//     #include <GL/gl.h>
//     const Float3 trees[] = {{0, 0, -10}, {5, 0, -20}, {-5, 0, -30}};
//     BillboardSet* set = nullptr;
//     if (billboardSetCreate(3, trees, nullptr, nullptr, 6, 6, &set) != BillboardOk) {
//         return;
//     }
//     BillboardView view;
//     glGetFloatv(GL_MODELVIEW_MATRIX, view.matrix); // the look-at view, loaded
//     view.eye = {0, 1.75f, 5};
//     if (billboardSetFill(set, view, BillboardTrueCylindrical, billboardDefaultOptions(),
//                          BillboardBackToFront) == BillboardOk) {
//         billboardSetDraw(set); // farthest first: billboardSetQuadSource(set, 0) is 2
//     }
//     // Tinted and framed: a set made from a description keeps colours and
//     // atlas frames, changed in place afterwards.
//     const unsigned char red[4] = {255, 0, 0, 255};
//     BillboardSetDescription description = {};
//     description.capacity = 3;
//     description.count = 3;
//     description.positions = trees;
//     description.width = description.height = 6;
//     description.keep = BillboardKeepColours | BillboardKeepFrames;
//     description.frameColumns = 4;
//     description.frameRows = 2;
//     BillboardSet* sprites = nullptr;
//     if (billboardSetCreateFrom(description, &sprites) == BillboardOk) {
//         const int frames[2] = {5, 6};
//         billboardSetUpdateColours(sprites, 1, 1, red);
//         billboardSetUpdateFrameIndices(sprites, 0, 2, frames);
//     }
//     billboardSetRelease(sprites);
//     billboardSetRelease(set);
//
// Does not:
// - bind a texture, set blending, test depth or load a matrix: the quads are
//   in world coordinates, drawn under the view alone with the caller's GL
//   state; a set without colours draws in the current colour too;
// - allocate after creation: updating, filling and drawing allocate
//   nothing, whatever the sort, the culling, the occlusion or the live
//   count (the first occluded draw makes GL query objects);
// - use buffer objects: it draws from client-side arrays (GL 1.1), and sets
//   aside for the draw a buffer bound to GL_ARRAY_BUFFER and a bound vertex
//   array object, binding them again after it;
// - lock: not thread-safe per set; different sets are independent.
//
// The corners come from billboard_core, so a set and billboardCorners agree
// quad for quad.
//
// Conventions
// - World units, radians and the corner order of billboard_core.h. Quad k of
//   the filled arrays is billboard k, or with a sort the k-th in the sort's
//   order; culling leaves gaps out. billboardSetQuadSource tells which, and
//   each quad carries its own billboard's colour, frame and flips.
// - Texture coordinates: (0, 0) is the picture's bottom left and (1, 1) its
//   top right, as glTexImage2D's first row is the bottom one. A frame is the
//   rectangle (u0, v0) .. (u1, v1) of the texture a billboard shows: its
//   bottom-left corner gets (u0, v0), its top-right (u1, v1).
// - Ownership: a set owns every block it points to; the caller's arrays are
//   copied at creation and by the updates, never kept.
//   billboardSetRelease frees it all.
// - Status: every function that can refuse returns a BillboardStatus; a
//   refused call changes nothing in the set. Every BillboardBadInput names
//   its reason in billboardLastRefusal (billboard_core.h), a short text
//   naming the input and the rule it broke, such as "set keeps no colours";
//   billboard_gpu names the same rule in the same words, and a view,
//   technique or options the core refuses keep the core's reason.
// - GL state: only billboardSetDraw calls GL, and it leaves the client
//   state and the current colour as it found them (see there).
//
// Sizes in pixels (options.sizeInPixels): a billboard's width and height in
// world units are its pixels times the world size of one pixel at its
// position's view depth d, 2 d tan(fieldOfViewY / 2) / viewportHeight, with
// d = billboardViewDepth; the quad is then laid along the technique's axes.
// On screen, for 40 x 100 pixels asked (measured by the tests):
//   0, 2 (screen and axes spherical): exactly width x height pixels anywhere
//        in the view, since the quad lies in the plane of depth d;
//   1, 3 (screen and axes cylindrical): the line through the pivot along the
//        quad's right lies at depth d and spans exactly width pixels; the
//        height runs along the axis and shows shortened as the view tilts
//        from square to it (87 of 100 pixels with the view 30 degrees down),
//        and away from the middle of the view the edges slant;
//   4, 5 (true spherical, cylindrical): width x height in the middle of the
//        view; away from it the quad, turned to the eye, stands at an angle
//        to the screen and shows larger (43 x 102 pixels at 22 degrees
//        aside); 5 shortens with the tilt as 1 and 3 do;
//   6 (fixed): width x height when the view looks along -z, else
//        foreshortened as any quad in a plane of constant z.
// fieldOfViewY and viewportHeight must be the projection's and viewport's in
// force: after a resize, pass the new ones.

#pragma once

#include "billboard_core.h"

// ---- The set ----------------------------------------------------------------------

// What a set keeps and is made from: BillboardSetKeep, BillboardFlip and
// BillboardSetDescription, in billboard_core.h, which both billboard sets
// share.

// The order a fill writes its quads in: BillboardSortOrder, in
// billboard_core.h, which also gives each technique's measure of distance.

// A set of billboards: made by billboardSetCreate or billboardSetCreateFrom,
// which own it, changed only through the functions below and read through
// those under "Reading a set". Its arrays of capacity entries hold the live
// billboards first (0 .. count - 1); the entries beyond count keep what was
// last written there.
struct BillboardSet;

// ---- Create and release -------------------------------------------------------------

// Makes a set of count billboards, and a capacity of count. Copies count
// positions; sizes (2 floats per billboard: width, height) and rotations (1
// per billboard, radians) may be null, and then width, height and 0 are
// used. The same as billboardSetCreateFrom with those fields alone.
BillboardStatus billboardSetCreate(int count, const Float3* positions, const float* sizes,
                                   const float* rotations, float width, float height,
                                   BillboardSet** out);

// Makes a set from a description: capacity entries allocated once, count
// of them live and copied from the arrays given, the rest at the origin with
// the defaults; the billboards grouped into cells for culling. Nothing is
// filled yet (billboardSetFilledQuads 0). BillboardBadInput for null out, a negative
// count, a capacity below count (and not 0), null positions with count > 0,
// a position, size, rotation, frame coordinate, width or height that is NaN
// or infinite, a negative width or height, keep bits other than
// BillboardSetKeep's, flip bits other than the two, a frame grid with one
// side 0 or either below 0, frame indices without a grid or outside 0 ..
// columns x rows - 1, or both frames and frameIndices (billboard_gpu refuses
// the same descriptions with the same reasons);
// BillboardOutOfMemory when a block cannot be had (or 16 * capacity would
// not fit an int). *out is the new set, or null on failure. A set of 0
// billboards is fine and draws nothing.
BillboardStatus billboardSetCreateFrom(const BillboardSetDescription& description,
                                       BillboardSet** out);

// Frees the set and every block it owns. Null is fine.
void billboardSetRelease(BillboardSet* set);

// ---- Change in place -----------------------------------------------------------------
// Each update copies count entries of the caller's array into the billboards
// first .. first + count - 1 (any of 0 .. capacity - 1, live or not), with
// creation's checks. BillboardBadInput, changing nothing, for a null set,
// first or count negative, first + count beyond the capacity, a null array
// with count > 0, a value creation would refuse, or an attribute the set
// does not keep. count 0 is fine and changes nothing. The next fill shows
// the change; the arrays of the last fill keep their old contents until then.

// Positions, world units. Cells stay true: a billboard that leaves its
// cell has the set regrouped by the next culled fill.
BillboardStatus billboardSetUpdatePositions(BillboardSet* set, int first, int count,
                                            const Float3* positions);

// Sizes, 2 floats (width, height) per billboard, each finite and >= 0.
BillboardStatus billboardSetUpdateSizes(BillboardSet* set, int first, int count,
                                        const float* sizes);

// Rotations, radians, finite.
BillboardStatus billboardSetUpdateRotations(BillboardSet* set, int first, int count,
                                            const float* rotations);

// Colours, 4 bytes (r, g, b, a) per billboard; any bytes are fine.
BillboardStatus billboardSetUpdateColours(BillboardSet* set, int first, int count,
                                          const unsigned char* colours);

// Frames as texture rectangles, 4 floats (u0, v0, u1, v1) per billboard, each
// finite (outside 0..1 repeats or clamps as the texture's wrap says).
BillboardStatus billboardSetUpdateFrames(BillboardSet* set, int first, int count,
                                         const float* frames);

// Frames as indices into the set's grid of frameColumns x frameRows equal
// cells, numbered from the picture's top left along each row, as an atlas is
// read: index k shows column k % columns of row k / columns counted from the
// top, u0 = column / columns, u1 = (column + 1) / columns, v1 = 1 - row / rows,
// v0 = 1 - (row + 1) / rows. Also refused without a grid or for an index
// outside 0 .. columns x rows - 1.
BillboardStatus billboardSetUpdateFrameIndices(BillboardSet* set, int first, int count,
                                               const int* frameIndices);

// Flips, BillboardFlip bits per billboard; any other bit is refused.
BillboardStatus billboardSetUpdateFlips(BillboardSet* set, int first, int count,
                                        const unsigned char* flips);

// The grid frame indices refer to, columns x rows, both >= 1; the frames
// already set stay as they are. Refused for a set without frames.
BillboardStatus billboardSetChangeFrameGrid(BillboardSet* set, int columns, int rows);

// The size of every billboard of a set without per-billboard sizes, finite
// and >= 0 (a set with sizes keeps it for nothing).
BillboardStatus billboardSetChangeDefaultSize(BillboardSet* set, float width, float height);

// How many billboards are live: 0 .. capacity. Growing brings back the
// entries beyond the old count as they were last written (at the origin
// with the defaults if never); shrinking keeps the entries it drops. No
// allocation either way.
BillboardStatus billboardSetChangeCount(BillboardSet* set, int count);

// Turns culling on for every later fill, with projection the column-major
// projection matrix the set is drawn under (as glGetFloatv(GL_PROJECTION_MATRIX)
// returns it; after a resize, set it again), or off with null. With culling
// on, a fill leaves out every billboard whose bounding sphere (about its
// position, through its farthest corner) lies wholly outside the view volume
// of projection x view; it could not add a pixel to the picture. The fill
// tests the set's cells first: a cell wholly outside costs nothing per
// billboard, one wholly inside keeps all its billboards untested, and only
// the billboards of cells that straddle a plane are tested one by one. The
// quads kept stay in the fill's order. BillboardBadInput for a null set or a
// value that is not finite (culling is then left as it was).
BillboardStatus billboardSetChangeCulling(BillboardSet* set, const float* projection);

// ---- Reading a set -------------------------------------------------------------------
// Each returns what the set holds now; a pointer stays the set's (never to
// be freed or written) and valid until the set is released. A null set
// reads as 0 and null.

// Live billboards, 0 .. capacity.
int billboardSetCount(const BillboardSet* set);

// Billboards the set can hold, fixed at creation.
int billboardSetCapacity(const BillboardSet* set);

// The positions of the capacity billboards, world units, the live ones
// first, as the updates left them; null for a capacity of 0.
const Float3* billboardSetPositions(const BillboardSet* set);

// Quads the last fill wrote: the live count after BillboardOk (fewer with
// culling), else 0 (and 0 before the first fill).
int billboardSetFilledQuads(const BillboardSet* set);

// The corners of the last fill's quads: 12 floats per filled quad, 4
// corners x (x, y, z) in world units, in billboard_core's corner order;
// null for a capacity of 0. Quad k is billboardSetQuadSource(set, k).
const float* billboardSetVertices(const BillboardSet* set);

// The texture coordinates of the last fill's quads: 8 floats per filled
// quad, 4 corners x (s, t). Without frames and flips, (0,0) (1,0) (1,1)
// (0,1) for every quad; with them, each quad's billboard's frame and flips.
// Null for a capacity of 0.
const float* billboardSetTexCoords(const BillboardSet* set);

// The colours of the last fill's quads: 16 bytes per filled quad, RGBA8 for
// each corner, each quad's billboard's colour; null when the set keeps no
// colours.
const unsigned char* billboardSetQuadColours(const BillboardSet* set);

// ---- Per frame -----------------------------------------------------------------------

// Once per frame: writes the corners of every live billboard (every one in
// view, with culling) into the set's vertices for one view, technique and
// set of options (billboard_core's rules, the per-billboard rotation added
// to options.rotation), in the given order, and each quad's colours and texture
// coordinates when the set keeps colours, frames or flips. Allocates
// nothing. BillboardBadInput, with no quad filled, for a null set, a view,
// technique or options billboardCorners refuses, an unknown order (the
// arrays then keep their old contents), a corner that would not be finite,
// from sizes or positions near the float range, or, for the true
// techniques (4, 5), a billboard whose offset from the eye, eye - position
// in float, is not finite, as billboardCorners refuses it (the arrays then
// hold a partial fill, never drawn). Bounds on the positions, sizes and eye
// spare a fill both checks unless something lies near the float range.
BillboardStatus billboardSetFill(BillboardSet* set, const BillboardView& view,
                                 BillboardTechnique technique, const BillboardOptions& options,
                                 BillboardSortOrder order);

// Which billboard (its index, 0 .. capacity - 1) quad number quad of the
// last fill was made from: unsorted and without culling quad itself. Valid
// after a fill until the next fill; -1 for a null set or a quad outside
// 0 .. billboardSetFilledQuads - 1 (so always -1 before the first fill and after a
// refused one).
int billboardSetQuadSource(const BillboardSet* set, int quad);

// Draws the filled quads of the last fill in one glDrawArrays call, with
// the currently bound texture and GL state, in the current colour or, when
// the set keeps colours, in each billboard's own (GL_MODULATE multiplies
// either with the texture).
// Needs: GL 1.3 (glClientActiveTexture) in a compatibility context; the
// caller's client state may be anything.
// Does, for the draw alone: binds vertex array object 0 (GL 3.0 and up)
// and, inside a glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT) pair, no
// buffer to GL_ARRAY_BUFFER (1.5 and up); turns off every client array but
// its own: the normal, index, edge-flag, secondary-colour and fog-coordinate
// (1.4) arrays, the texture-coordinate arrays of every unit but 0, every
// generic vertex attribute array (2.0), and the colour array unless the set
// has colours (then it points it at the set); points the vertex array and
// unit 0's texture-coordinate array at the set and draws. With colours,
// inside a glPushAttrib(GL_CURRENT_BIT) pair too, since a colour array leaves
// the current colour undefined. A program the caller has bound thus reads
// the set's vertices, unit 0's coordinates and, with colours, its colours
// (gl_Vertex, gl_MultiTexCoord0, gl_Color), and every other attribute at its
// current value. The version is read from GL_VERSION at each draw; a vertex
// array object bound through an extension below GL 3.0 is not set aside.
// Leaves: every client array on or off, its pointer and its buffer, on every
// texture unit and for every generic attribute, the client active texture
// unit, the GL_ARRAY_BUFFER binding, the bound vertex array object and the
// current colour as they were before the call. Null, or nothing filled,
// draws nothing and calls no GL.
void billboardSetDraw(const BillboardSet* set);

// ---- Occlusion culling -----------------------------------------------------------------
// Why hardware occlusion queries of the cells: a query counts the samples of
// a cell's box that pass the depth test against the real depth buffer, so
// exactly the texels that were drawn with depth writes occlude (the alpha
// test or alpha to coverage already decided which those are), with no
// picture of the occluders kept on the CPU in step with the GL's, and it
// works from GL 1.5 in a compatibility context. Each cell keeps last
// frame's answer (coherent), so only cells hidden last frame are waited
// for, once per draw, and a cell that came into view is drawn in the same
// frame: a billboard with one visible pixel is never left out, not even for
// one frame.

// Turns occlusion culling on (1) or off (0) for every later
// billboardSetDrawOccluded. It works only while culling is on
// (billboardSetChangeCulling) and for the unsorted and front-to-back
// orders; otherwise the draw culls as billboardSetFill does, leaving nothing
// out by occlusion, and occlusion is kept for when culling comes back on.
// Its blocks are allocated with the set; its GL query objects (one per cell
// of the largest grid) by the first occluded draw.
// Turning it on or off forgets the cells' answers: every cell starts as
// visible. BillboardBadInput for a null set or on other than 0 or 1 (the
// setting is then left as it was).
BillboardStatus billboardSetChangeOcclusion(BillboardSet* set, int on);

// Fills and draws the set in one step, leaving out whole cells hidden by the
// depth drawn before: with occlusion off, culling off, a back-to-front
// order, or no depth buffer (GL_DEPTH_BITS 0) exactly billboardSetFill then
// billboardSetDraw. Otherwise, per cell in the view volume (with the fill's
// culling of the billboards of straddling cells):
// 1. the cells visible in the last draw, those just come into the view
//    volume, those whose billboards an update changed since, and those
//    whose box touches the near plane or holds the eye are filled and drawn
//    at once, in the fill's order (the set's own order, or front to back);
// 2. the cells hidden in the last draw have their boxes drawn as
//    GL_SAMPLES_PASSED queries, runs of up to 8 hidden cells side by side
//    along x as one query of the box holding them, against the depth drawn
//    so far; the draw waits once for their answers and fills and draws the
//    cells that show (a run whole) after every cell of step 1 (when they
//    hold fewer than 1 billboard in 8 of step 1's, they are drawn in step 1
//    instead and checked after it: the wait would cost more). Their
//    billboards keep the fill's order among themselves but come after step
//    1's: a blended edge texel (the alpha test blends them) of a tree of
//    step 2 that overlaps a tree of step 1 is blended in the other order
//    than billboardSetFill + billboardSetDraw would blend it;
// 3. the cells drawn in step 1 are queried by their boxes after the draw,
//    each at once when it has no answer yet and then once in 16 draws, so
//    that a later draw knows which ones became hidden; nothing waits on
//    these (an answer not ready by the next draw is read by a later one).
// A cell's box is the box of its billboards' positions widened, axis by
// axis, by how far their quads can reach from them under the technique and
// options. A hidden billboard costs nothing: it is neither filled nor
// drawn. billboardSetFilledQuads, billboardSetQuadSource and the arrays
// then hold the quads drawn, step 1's first. Draws as billboardSetDraw
// draws, with the GL's current matrices, texture, alpha test, blending and
// depth test; the queries turn off, for their boxes alone, colour, depth
// and stencil writes, texturing, the alpha test, alpha to coverage,
// blending, face culling and the caller's program, fill polygons and set
// the client arrays aside, each put back as found (glPushAttrib and
// glPushClientAttrib pairs). Needs GL 1.5 (occlusion queries) for
// occlusion, else draws as without it; also draws as without it when a
// corner could pass the float range, so that billboardSetFill's checks
// refuse what they refuse. The set owns its query objects, made by the
// first occluded draw in the context current then: release the set with
// that context current. Refuses as billboardSetFill refuses, drawing
// nothing.
BillboardStatus billboardSetDrawOccluded(BillboardSet* set, const BillboardView& view,
                                         BillboardTechnique technique,
                                         const BillboardOptions& options, BillboardSortOrder order);

// What the last billboardSetDrawOccluded left out; all zero for a null set.
BillboardOcclusionStatistics billboardSetOcclusionStatistics(const BillboardSet* set);
