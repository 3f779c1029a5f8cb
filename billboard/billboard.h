// billboard — turns GL's model-view frame so that a flat quad drawn in it faces the viewer.
//
// Usage:
//     #include "billboard.h"
//     #include <GL/gl.h>
//     const Float3 eye = {0, 1.75f, 5};
//     const Float3 tree = {5, 0, -5};
//     glMatrixMode(GL_MODELVIEW);
//     glPushMatrix();
//     glTranslatef(tree.x, tree.y, tree.z);
//     applyTrueCylindrical(eye, tree);
//     glBegin(GL_QUADS); // the quad in the local xy plane, front towards +z
//     glVertex3f(-3, 0, 0), glVertex3f(3, 0, 0), glVertex3f(3, 6, 0), glVertex3f(-3, 6, 0);
//     glEnd();
//     glPopMatrix();
//
// Does not:
// - draw: the caller draws the quad between the begin and the end (or after
//   the true billboard's rotations);
// - keep state, or report GL errors: no GL error is queried and nothing is
//   reported;
// - change the matrix mode; the resets, endBillboard and the true billboards
//   act on the CURRENT matrix, so select GL_MODELVIEW first (the queries read
//   the model-view matrix whatever mode is selected);
// - compute corners on the CPU: billboard_core.h does that, with no GL.
//
// Cheating billboards align the quad with the screen (matrix reset, camera
// axes); true billboards rotate it towards the camera position.
//
// Conventions
// - Matrices are the model-view matrix exactly as glGetFloatv(GL_MODELVIEW_MATRIX)
//   delivers it: 16 floats, column-major, m[c*4 + r] is row r of column c.
//     column 0  m[0]  m[1]  m[2]   local x axis in eye coordinates
//     column 1  m[4]  m[5]  m[6]   local y axis in eye coordinates
//     column 2  m[8]  m[9]  m[10]  local z axis in eye coordinates
//     column 3  m[12] m[13] m[14]  local origin in eye coordinates (translation)
//     bottom row m[3] m[7] m[11] m[15], 0 0 0 1 for affine matrices
//   When the upper-left 3 x 3 part is a pure rotation, its row 0 (m[0], m[4],
//   m[8]) is the screen's right axis and row 1 (m[1], m[5], m[9]) the screen's
//   up axis, both in local coordinates.
// - GL state: a reset begin pushes one model-view entry and loads it,
//   endBillboard pops it; a true billboard multiplies zero, one or two
//   rotations onto the current matrix and pushes nothing (the caller saves
//   and restores around it); the queries change nothing.
// - Float3 records belong to the caller. Inputs are read only; outputs are
//   written through non-null pointers. The module keeps no pointer beyond a
//   call.
#pragma once

#include "billboard_core.h" // Float3

// ---- Matrix-reset billboards --------------------------------------------------
// Use as begin (any of the four), draw the quad in the local xy plane, exactly
// one endBillboard.
// Begins nest as deep as the model-view stack allows (at least 32 entries).
// Each begin reads the matrix back once; m[3], m[7], m[11] and m[12..15]
// (bottom row and translation) are never written.

// Expects GL_MODELVIEW. Pushes the model-view matrix and loads a copy whose
// upper-left 3 x 3 part is the identity: the quad is parallel to the screen
// and upright on it; the frame's rotation and scale are dropped.
void beginSphericalReset();

// Expects GL_MODELVIEW. Pushes the model-view matrix and loads a copy whose
// columns 0 and 2 (rows 0..2) are the unit x and unit z vectors; column 1 stays
// as read. Under a look-at view with world up the quad stays vertical in the
// world; a level view gives the same matrix as beginSphericalReset.
void beginCylindricalReset();

// Expects GL_MODELVIEW. Like beginSphericalReset, but each of the columns
// 0, 1 and 2 (rows 0..2) becomes its unit axis times the column's length as
// read, so a scaled frame draws a scaled quad (a negative scale loses its
// sign: lengths are never negative). Lengths are square roots in double of
// single-precision sums of squares, rounded to float.
void billboardBeginSphericalResetKeepScale();

// Expects GL_MODELVIEW. Like beginCylindricalReset, but columns 0 and 2
// become unit x and unit z times their lengths as read; column 1 stays.
void billboardBeginCylindricalResetKeepScale();

// Expects GL_MODELVIEW. Pops the model-view matrix once, restoring the matrix
// current before the matching begin.
void endBillboard();

// ---- Camera-axis queries ------------------------------------------------------
// Read the model-view matrix (any matrix mode) and change no GL state. The
// values are copied as they stand, not normalised: a scale in the frame is
// carried into them.

// Writes the camera's right axis in the current model frame into *right:
// (m[0], m[4], m[8]).
void cameraRightAxis(Float3* right);

// Writes right = (m[0], m[4], m[8]) into *right first, then up = (m[1], m[5],
// m[9]) into *up. The same record may be passed for both; it ends holding up.
void cameraRightAndUpAxes(Float3* up, Float3* right);

// ---- Vector math ----------------------------------------------------------------

// Scales *v to unit length (squared length and each quotient in single
// precision, the square root in double rounded to float) and returns 1.
// A vector whose squared length leaves the normal float range (lengths
// above about 1.8e19 or below about 1.1e-19) is measured and divided in
// double instead, so every finite non-zero vector is normalised. Returns 0
// and leaves *v untouched for a zero vector or one with a NaN or infinite
// component. The true billboards make no rotation when their vector cannot
// be normalised.
int normalizeVector(Float3* v);

// Reads the model-view matrix (any matrix mode, no GL state changed) and
// writes out = in + R^T t, with R its upper-left 3 x 3 part and t its
// translation. For a rigid model-view that is in minus the eye position in the
// current model frame. in and out may be the same record.
void offsetByViewTranslation(const Float3& in, Float3* out);

// ---- True billboards ------------------------------------------------------------
// Expect GL_MODELVIEW, multiply rotations onto the current matrix with
// glRotatef, read no matrix back, push nothing. camera and object are read
// only. Arithmetic is single precision; arc cosines and square roots are taken
// in double precision and rounded to float, and the angles handed to
// glRotatef are degrees, converted from the arc cosines' radians with pi (a
// right angle is 90 degrees). The dead bands compare a float cosine with the
// double constants 0.9999 and -0.9999 (about 0.81 degrees).
//
// True billboards, for a camera and object given in a frame whose axes are
// parallel to the current model frame (world coordinates under a look-at view
// followed by a translation to the object). The quad's front is local +z.
//
//   Turn, seen from above (+y towards the reader, so +z points down the page):
//
//        object o-------------> +x
//               |\    angle = acos(p.z), turning about (0, p.x, 0):
//               | \   about +y when the camera lies towards +x,
//               |  \  about -y when it lies towards -x
//               |   \ (glRotatef normalises the axis)
//               v    * camera, projected onto the ground plane;
//              +z      p = unit vector from the object towards it
//
//   Camera within 0.81 degrees of straight in front (p.z >= 0.9999): no turn.
//   Camera within 0.81 degrees of straight behind (p.z <= -0.9999): a half
//   turn of 180 degrees about (0, 1, 0), so the front faces the camera.
//
//   Tilt (spherical only), seen from the side after the turn, the turned -x
//   axis towards the reader; y is untouched by the turn, so "up" is still up:
//
//               ^ +y     * camera            a turn about -x lifts the front,
//               |      /                     a turn about +x lowers it:
//               |    /  angle2 = acos(p . o)   camera higher: about (-1, 0, 0)
//               |  /                           camera lower:  about ( 1, 0, 0)
//        object o----------> turned +z, horizontal towards the camera
//
//   o is the unit vector from the object to the camera. A camera within 0.81
//   degrees of level (p . o >= 0.9999) gets no tilt. A camera straight above,
//   below or at the object (no horizontal offset) gets no rotation at all.

// Turns the frame about its y axis so that local +z points at the camera's
// position projected onto the local horizontal plane: zero or one rotation.
void applyTrueCylindrical(const Float3& camera, const Float3& object);

// The turn of applyTrueCylindrical, then a tilt about the turned x axis so that
// local +z points straight at the camera: zero, one or two rotations.
void applyTrueSpherical(const Float3& camera, const Float3& object);
