// billboard_core — the corners of camera-facing quads, computed on the CPU with no GL at all.
//
// Usage:
//     #include "billboard_core.h"
//     BillboardView view;
//     if (billboardLookAt({0, 1.75f, 5}, {0, 1.75f, 0}, {0, 1, 0}, &view) != BillboardOk) {
//         return;
//     }
//     Float3 corners[4];
//     const BillboardStatus status = billboardCorners(view, BillboardTrueCylindrical, {3, 0, 0},
//                                                     6, 6, billboardDefaultOptions(), corners);
//     if (status != BillboardOk) {
//         fprintf(stderr, "no corners: %s: %s\n", billboardStatusName(status),
//                 billboardLastRefusal());
//     }
//
// Does not:
// - call GL, allocate or print, or keep any state but one pointer per
//   thread, the reason of that thread's last refusal (billboardLastRefusal):
//   every result depends on the arguments only, so any renderer (fixed
//   function, shaders, another API) can draw what it computes;
// - read a matrix back: the caller hands in the view (billboard.h reads GL's);
// - draw, sort or cull: billboard_set.h does that for many billboards.
//
// Conventions
// - World: right-handed, y up. Every position, corner and distance is in
//   world units unless a field says pixels.
// - A view is the column-major 4 x 4 matrix a look-at builds, exactly as
//   glGetFloatv(GL_MODELVIEW_MATRIX) returns it right after gluLookAt:
//   m[c*4 + r] is row r of column c. Its rows 0, 1 and 2 (m[0] m[4] m[8],
//   m[1] m[5] m[9], m[2] m[6] m[10]) are the camera's right, up and back axes
//   in world coordinates; m[12..14] is the translation. The matrix is taken
//   to be rigid (rotation and translation only); its rows are used as they
//   stand, not normalised. Beside it, the eye position in world units.
// - Angles are RADIANS; a positive rotation turns the quad counter-clockwise
//   as the viewer sees it. Field of view is the exception: DEGREES, the full
//   vertical angle, as gluPerspective takes it.
// - Corners come in the order bottom-left, bottom-right, top-right, top-left,
//   with texture coordinates (0, 0), (1, 0), (1, 1), (0, 1): counter-clockwise
//   seen from the quad's front.
//
//        3 top-left ------- 2 top-right         pivot (u, v): the point of
//          |                  |                 the quad at fraction u of its
//          |    ^ up          |                 width from the left edge and v
//          |    |             |                 of its height from the bottom;
//          |    +--> right    |                 the position is where it lands
//        0 bottom-left ---- 1 bottom-right      (default (0.5, 0) bottom centre)
//
//   corner = position + (cu - u) * width * right + (cv - v) * height * up,
//   cu, cv in {0, 1}, with right and up the technique's unit axes, turned by
//   the rotation for the spherical techniques.
// - Records belong to the caller; outputs are written through the caller's
//   arrays, which must not overlap the inputs.
// - Status: every checking function returns a BillboardStatus, and
//   billboardStatusName puts it in words.
#pragma once

// ---- Vectors ----------------------------------------------------------------------

// Three single-precision floats: a position or direction in world units.
struct Float3 {
    float x, y, z;
};

// ---- Techniques and status ------------------------------------------------------

// The numbers equal the demo's billboard modes 0..6:
//   0 BillboardScreenSpherical    right and up of the screen (matrix reset)
//   1 BillboardScreenCylindrical  the screen's right, the axis as up (matrix reset)
//   2 BillboardAxesSpherical      right and up of the camera (camera axes)
//   3 BillboardAxesCylindrical    the camera's right, the axis as up (camera axes)
//   4 BillboardTrueSpherical      front turned about the vertical towards the eye,
//                                 then tilted up or down to face it
//   5 BillboardTrueCylindrical    front turned about the axis towards the eye
//   6 BillboardFixed              no billboarding: world x right, world y up
// For a look-at view, 0 and 2 give the same quad, and so do 1 and 3: the
// matrix reset and the camera axes are two GL routes to one geometry. The
// underlying type is int, so any number can be handed in; one outside
// 0 .. billboardTechniqueCount - 1 is refused as BillboardBadInput.
enum BillboardTechnique : int {
    BillboardScreenSpherical = 0,
    BillboardScreenCylindrical = 1,
    BillboardAxesSpherical = 2,
    BillboardAxesCylindrical = 3,
    BillboardTrueSpherical = 4,
    BillboardTrueCylindrical = 5,
    BillboardFixed = 6,
};

// How many techniques there are: they are numbered 0 .. billboardTechniqueCount - 1.
constexpr int billboardTechniqueCount = 7;

// ---- The table of techniques --------------------------------------------------------
// One row of traits per technique, in billboard_core.cpp. The core, the sets,
// the GPU shader, the programs and the benchmarks read what a technique does
// from its row, never from its number: a technique is added by its
// enumerator, its row and, if it needs a new way, that way's code.

// Where a technique's right and up axes come from, before any rotation.
enum BillboardFrameAxes : int {
    // The view's right and up rows: the quad lies parallel to the screen.
    BillboardFrameAxesCamera = 0,
    // The screen's right made square to the axis, and the axis as up
    // (BillboardOptions says how, and the fallbacks looking along the axis).
    BillboardFrameAxesAcrossAxis = 1,
    // World x right and world y up, whatever the view.
    BillboardFrameAxesWorld = 2,
    // Each billboard's own, turned towards the eye from its position by the
    // technique's shader step.
    BillboardFrameAxesPerBillboard = 3,
};
constexpr int billboardFrameAxesCount = 4;

// The distance a technique's quads sort by in the painter's order (the
// formulas and why each: BillboardSortOrder below).
enum BillboardOrderMeasure : int {
    BillboardMeasureViewDepth = 0,    // |view depth|: quads parallel to the screen
    BillboardMeasureSharedNormal = 1, // along the normal all quads share, right x up
    BillboardMeasureToEye = 2,        // from the eye to the quad facing it
    BillboardMeasureAcrossAxis = 3,   // the same, across the axis
};
constexpr int billboardOrderMeasureCount = 4;

// The step of billboardFrameCorners, and of the GPU set's vertex shader, that
// makes each billboard's axes before the rotation.
enum BillboardShaderStep : int {
    // The frame's right and up as prepared (uniforms on the GPU): the same
    // for every billboard.
    BillboardStepFrameAxes = 0,
    // Turned about world y towards the eye, then tilted to face it.
    BillboardStepTrueSpherical = 1,
    // Turned about the axis towards the eye.
    BillboardStepTrueCylindrical = 2,
};
constexpr int billboardShaderStepCount = 3;

// What one technique is. Static data of billboard_core, never to be freed or
// changed.
struct BillboardTechniqueTraits {
    BillboardTechnique technique; // the row's own technique
    // Its enumerator's name without "Billboard", such as "TrueSpherical".
    const char* name;
    // The demo's console name of the mode of the same number, such as
    // "True Spherical".
    const char* modeName;
    // Turned by the options' rotation and by each billboard's own.
    bool rotates;
    // Stands along the options' axis (a zero axis is then refused).
    bool usesAxis;
    // Each billboard's axes depend on its position: no two quads need share
    // their axes.
    bool axesVaryWithPosition;
    BillboardFrameAxes frameAxes;
    BillboardOrderMeasure orderMeasure;
    BillboardShaderStep shaderStep;
};

// The row of a technique; null for a number outside 0 .. billboardTechniqueCount - 1.
const BillboardTechniqueTraits* billboardTechniqueTraits(BillboardTechnique technique);

// What a function of billboard_core or billboard_set made of its input.
enum BillboardStatus : int {
    BillboardOk = 0,
    BillboardBadInput = -1,
    BillboardOutOfMemory = -2,
};

// The status as static text: "ok", "bad input", "out of memory", and
// "unknown billboard status" for any other value. Never null; not to be freed.
const char* billboardStatusName(BillboardStatus status);

// Which input the calling thread's last BillboardBadInput refused, as static
// text naming it and the rule it broke, such as "width or height is
// negative"; "no refusal yet" before the thread's first. Meaningful only
// right after a call returned BillboardBadInput: a call that succeeds leaves
// the text as it was, and only the next refusal replaces it. Each thread
// keeps its own. The core's functions set it, and so does every
// BillboardBadInput of billboard_set and billboard_gpu. Never null; not to
// be freed.
const char* billboardLastRefusal();

// ---- View and options -------------------------------------------------------------

struct BillboardView {
    float matrix[16]; // column-major look-at view, as glGetFloatv returns it
    Float3 eye;       // eye position, world units (the true techniques face it)
};

// The same options for every billboard of a call.
//
// Cylindrical with another axis a (unit, normalised here): up = a and
//   - screen and axes techniques: right = normalize(a x back), the quad
//     spans the screen sideways as far as a allows and faces the viewer;
//   - true technique: front = the eye direction with its part along a
//     removed; the unturned front f0 is world +z with its part along a
//     removed (for a along +z or -z: -y or +y), and right = a x front.
//   With the default axis (0, 1, 0) these are exactly the demo's quads.
struct BillboardOptions {
    // The point of the quad the position marks, 0..1 each; outside 0..1 is
    // allowed: the position then lies outside the quad.
    float pivotU, pivotV;
    // Radians, counter-clockwise as seen; used by the techniques that
    // rotate (their traits' rotates: the spherical ones), ignored by the
    // others.
    float rotation;
    // Up axis of the techniques that use it (their traits' usesAxis: the
    // cylindrical ones), normalised here; ignored by the others.
    Float3 axis;
    // 0: width and height in world units; 1: in pixels, scaled by the
    // position's view depth so the pixel size stays.
    int sizeInPixels;
    float fieldOfViewY; // degrees, full vertical angle (sizeInPixels only)
    int viewportHeight; // pixels (sizeInPixels only)
};

// Pivot (0.5, 0), rotation 0, axis (0, 1, 0), world units, field of view 45
// degrees, viewport 360 pixels high: with width and height 6 the demo's trees.
BillboardOptions billboardDefaultOptions();

// Builds a view as gluLookAt does (eye, centre looked at, up), with the matrix
// computed in single precision (square roots in double, rounded to float):
// for callers that have no GL matrix to read. BillboardBadInput, with an
// identity matrix and the eye at 0, when a value is not finite, centre equals
// eye or lies so far from it that centre - eye overflows float, or up has no
// part across the look direction: forward x up (forward of unit length)
// shorter than 1e-6 (up zero, parallel to it or tiny) or past the float
// range; BillboardBadInput alone for a null view. Each refusal names its
// reason for billboardLastRefusal.
BillboardStatus billboardLookAt(Float3 eye, Float3 centre, Float3 up, BillboardView* view);

// Builds a perspective projection as gluPerspective does, column-major into
// projection (16 floats, the caller's): fieldOfViewY in degrees, aspect as
// width over height, zNear and zFar the distances of the near and far planes
// (world units, both in front of the eye). For core-profile callers, which
// have no GL matrix stack; computed in double, rounded to float.
// BillboardBadInput, with an identity matrix, when a value is not finite,
// fieldOfViewY lies outside (0, 180), aspect or zNear is not above 0, zFar
// is not above zNear, or an entry would not be finite in float (zFar so
// close to zNear, or a field of view so narrow, that it overflows);
// BillboardBadInput alone for a null projection. Each refusal names its
// reason for billboardLastRefusal.
BillboardStatus billboardPerspective(float fieldOfViewY, float aspect, float zNear, float zFar,
                                     float* projection);

// ---- Corners --------------------------------------------------------------------

// Writes the four corners of one billboard (order and formula at the top of
// this file). Width and height are world units, or pixels with
// options.sizeInPixels. With the default options, width 6 and height 6 it is
// the demo's tree quad for the mode of the same number. Arithmetic is single
// precision; square roots, sines and cosines are taken in double precision
// and rounded to float.
//
// Degenerate views (each returns BillboardOk, never NaN):
//   - true techniques, eye within 0.81 degrees of straight in front of the
//     unturned front (cosine >= 0.9999): no turn; straight behind (cosine <=
//     -0.9999): a half turn about the up axis, as the demo does;
//   - true spherical, eye within 0.81 degrees of level: no tilt;
//   - true techniques, eye on the axis (straight above or below, with the
//     default axis) or at the position: no turn and no tilt, the quad keeps
//     the unturned frame (for the default axis the world's x and y);
//   - screen and axes cylindrical, looking along the axis (a x back shorter
//     than 1e-6): right = the screen's right with its part along a removed;
//     if that is shorter too (the view matrix then does not look along a),
//     world x with its part along a removed, else world z;
//   - screen-constant size with the position at or behind the eye plane
//     (depth <= 0): all four corners at the position (a quad of no area).
// Bad input returns BillboardBadInput, names its reason for
// billboardLastRefusal, and writes all four corners as (0, 0, 0), a quad of
// no area (nothing at all for a null corners). Bad input is exactly:
//   - an unknown technique;
//   - a NaN or infinite value in the view's matrix or eye, the position,
//     width or height, or the options' pivot, rotation, axis or
//     fieldOfViewY, whether the technique and the size's unit use it or not;
//   - a negative width or height (zero is a quad of no area, and fine);
//   - a zero axis for a technique that uses it (any other finite axis,
//     however long or short, is a direction);
//   - with sizeInPixels: fieldOfViewY outside (0, 180), viewportHeight < 1,
//     or a pixel's world size at depth 1, 2 tan(fieldOfViewY / 2) /
//     viewportHeight rounded to float, below FLT_MIN (only a field of view
//     below about 1.4e-27 degrees can be that narrow);
//   - for the techniques whose axes come from the view (frameAxes Camera or
//     AcrossAxis: the screen and axes techniques): a view whose right or up
//     row is zero, or so short that its squared length is 0 in float (every
//     component within about 2.6e-23 of 0);
//   - for the techniques whose axes vary with the position (the true ones):
//     a position whose offset from the eye, eye - position in float, is not
//     finite, so has no direction to face;
//   - finite inputs whose corners would not be finite (sizes, pivots or
//     positions near the float range).
BillboardStatus billboardCorners(const BillboardView& view, BillboardTechnique technique,
                                 Float3 position, float width, float height,
                                 const BillboardOptions& options, Float3 corners[4]);

// Distance of position in front of the eye along the view direction, world
// units, from the matrix alone: -(row 2 . position + m[14]). Negative behind
// the eye, 0 on the eye plane; NaN only when an input is not finite.
float billboardViewDepth(const BillboardView& view, Float3 position);

// ---- The painter's order ------------------------------------------------------------

// The painter's order of a set's quads, as billboard_set fills them and
// billboard_gpu draws them.
//   BillboardUnsorted     the billboards' own order (indices ascending);
//   BillboardBackToFront  the painter's order, farthest first, for blended
//                         sprites drawn without depth writes;
//   BillboardFrontToBack  nearest first, for alpha-tested ones drawn with the
//                         depth test: hidden fragments fail it early.
// Both sort by one distance per billboard, from the eye to its quad's
// nearest point, worked out in double and compared in single precision
// (distances equal in float keep the billboards' own order). The technique's
// orderMeasure names its distance: ViewDepth for 0 and 2, SharedNormal for
// 1, 3 and 6, ToEye for 4 and AcrossAxis for 5:
//   0, 2 (screen-parallel quads)    |view depth| (billboardViewDepth);
//   1, 3 (upright quads facing the  |n . (position - eye)|, n = right x axis,
//        screen)                    the normal they share: not the view
//                                   depth once the view tilts;
//   6 (fixed)                       |position.z - eye.z|;
//   4 (true spherical, the quad     |position - eye| for a quad that holds
//      facing the eye from its      its pivot (pivotU and pivotV in 0..1),
//      position)                    else sqrt(|position - eye|^2 + (a w)^2
//                                   + (b h)^2), a and b the pivot fractions'
//                                   parts outside 0..1, w x h the world size;
//   5 (true cylindrical, facing     the same across the axis: position - eye
//      the eye about the axis)      with its part along the axis removed,
//                                   and a w beside it (the height does not
//                                   count).
// Quads that share one normal (0, 1, 2, 3, 6) lie in parallel planes, and
// for them this is the painter's order of every layout: wherever two quads
// overlap on the screen, the nearer one is drawn later.
// The true techniques (4, 5) turn each quad to a normal of its own, and no
// one distance per billboard orders every layout. Two quads may cut through
// each other, and then no order is right. Of two that do not, the one in
// front is drawn first, and painted over, only when the one behind reaches
// through the plane of the one in front towards the eye. Precisely, with A
// the quad behind, B the one in front and dA, dB their distances above:
// every point of A's plane within dA of the eye (across the axis for 5) lies
// nearer the eye, measured along B's normal, than dB. For quads that hold
// their pivots, outside the dead bands of billboardCorners: A's pivot lies
// in front of B's plane, on the eye's side of it. Then B, though nearer
// where the two overlap, stands farther from the eye than A's pivot. For
// example, seen from (0, 0.5, 0): a 14 x 4 quad at (0, 0, -9), its pivot
// 9.01 from the eye, and a 1 x 1 quad at (5, 0, -8.66), 10.01 from the eye
// but in front of the large quad's plane: the large quad is drawn over the
// small one. No other distance per billboard tried misordered fewer
// overlapping pairs of seeded layouts (to the pivot, the quad's centre, its
// farthest point, the root mean square over the quad, the view depth); with
// this one about 2 % of them were, against 0 for the shared normals.
enum BillboardSortOrder : int {
    BillboardUnsorted = 0,
    BillboardBackToFront = 1,
    BillboardFrontToBack = 2,
};

// ---- What a set of billboards keeps ----------------------------------------------

// Which of the per-billboard attributes a set of billboards (billboard_set,
// billboard_gpu) keeps: its per-billboard array is allocated at creation for
// the whole capacity and changed by the matching update. An attribute a set
// does not keep takes its default for every billboard, and its update is
// refused.
enum BillboardSetKeep : int {
    BillboardKeepSizes = 1,     // width and height per billboard, else the set's
    BillboardKeepRotations = 2, // radians per billboard, else 0
    BillboardKeepColours = 4,   // RGBA8 per billboard, else the set's default colour
    BillboardKeepFrames = 8,    // a texture rectangle per billboard, else (0, 0) .. (1, 1)
    BillboardKeepFlips = 16,    // mirroring per billboard, else none
};

// Per billboard, how its picture is mirrored: a set of these bits.
enum BillboardFlip : unsigned char {
    BillboardFlipNone = 0,
    BillboardFlipHorizontal = 1, // left and right of the frame swapped
    BillboardFlipVertical = 2,   // top and bottom of the frame swapped
};

// What a set of billboards is made from: zero-initialise it
// (BillboardSetDescription d = {};) and fill in what you use. Every pointer
// is the caller's, read during the call only; a null array leaves its
// attribute's default in every entry. Both sets check a description alike
// and refuse the same ones (a keep bit outside BillboardSetKeep among them)
// with the same reasons.
struct BillboardSetDescription {
    int capacity;            // billboards the set can hold, >= count; 0 means count
    int count;               // live billboards at creation, >= 0
    const Float3* positions; // count positions, world units; null only when count is 0
    float width, height;     // world units (or pixels), >= 0: size of every billboard without sizes
    int keep;                // BillboardSetKeep bits; a given array below keeps its attribute too
    const float* sizes;      // 2 * count floats (width, height) or null
    const float* rotations;  // count angles, radians, or null
    const unsigned char* colours; // 4 * count bytes (r, g, b, a) or null (then 255, 255, 255, 255)
    const float* frames;          // 4 * count floats (u0, v0, u1, v1) or null (then 0, 0, 1, 1)
    const int* frameIndices;      // count frame indices into the grid below, or null
    int frameColumns, frameRows;  // the atlas grid, both 0 or both >= 1
    const unsigned char* flips;   // count BillboardFlip bits or null (then none)
};

// ---- Occlusion culling ------------------------------------------------------------

// What the last draw of a set of billboards (billboard_set, billboard_gpu)
// left out as hidden behind what was drawn before it, for a set with
// occlusion and culling on: its cells' boxes are tested against the depth
// buffer by occlusion queries. All zero but billboards for a set that did
// not occlude in its last draw. Plain data, the caller's copy.
struct BillboardOcclusionStatistics {
    int billboards;  // live billboards of the set
    int leftOut;     // billboards of the last draw left out as hidden by occlusion
    int cells;       // cells of the last draw inside the view volume
    int hiddenCells; // of those, cells left out as hidden
    int queries;     // occlusion queries the last draw issued
    int waited;      // queries whose answer the last draw waited for in the same frame
};

// ---- Prepared frames, for many billboards under one view ---------------------------
// What billboardCorners derives from the view, technique and options alone,
// computed once; billboardFrameCorners then costs a few multiply-adds per
// billboard for the screen, axes and fixed techniques, and one or two square
// roots for the true ones.

// Plain data, owned by the caller; filled by billboardPrepareFrame.
struct BillboardFrame {
    // The technique; -1 when the frame was refused.
    BillboardTechnique technique;
    // The quad's axes for the techniques whose axes do not vary with the
    // position; unused by the others.
    Float3 right, up;
    Float3 axis;                         // unit up axis of the true cylindrical technique
    Float3 unturnedFront, unturnedRight; // the true techniques' frame before any turn
    Float3 eye;                          // copied from the view
    float depthRow[4];                   // row 2 of the view and m[14], negated: depth = dot + [3]
    float pivotU, pivotV;                // copied from the options
    float rotation;                 // options.rotation, radians; 0 for the non-spherical techniques
    float cosRotation, sinRotation; // of rotation
    float pixelScale; // world units per pixel at depth 1, at least FLT_MIN; 0 for world units
};

// Fills *frame from the view, technique and options, refusing what
// billboardCorners refuses of the view, technique and options (every rule
// of its list but those on the position, width, height and corners); on
// BillboardBadInput (also for a null frame) *frame is zeroed with technique
// -1, and the reason is named for billboardLastRefusal.
BillboardStatus billboardPrepareFrame(const BillboardView& view, BillboardTechnique technique,
                                      const BillboardOptions& options, BillboardFrame* frame);

// The corners of one billboard under a prepared frame: the same corners
// billboardCorners writes for the frame's view, technique and options,
// with the extra rotation (radians, added to the options' one; spherical
// techniques only; the sum's sine and cosine taken in double). Checks
// nothing: position, width, height and rotation must be finite, width and
// height not negative, for the true techniques eye - position finite in
// float (billboardCorners refuses the rest), and the frame prepared with
// BillboardOk.
void billboardFrameCorners(const BillboardFrame& frame, Float3 position, float width, float height,
                           float rotation, Float3 corners[4]);
