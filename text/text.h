// text — GLUT bitmap and stroke text, and a projection in window pixels for overlays.
//
// Usage:
//     #include "text.h"
//     #include <GL/glut.h>
//     glColor3f(0, 1, 1); // before the raster position: the text's colour
//     beginOverlayProjection(640, 360);
//     glPushMatrix();
//     glLoadIdentity();
//     drawBitmapText(30, 15, GLUT_BITMAP_8_BY_13, "FPS: 60");
//     glPopMatrix();
//     endOverlayProjection();
//
// Does not:
// - open a window or make a context: every operation needs a current OpenGL
//   context;
// - keep state, validate or report anything;
// - set a matrix mode or a colour for the texts: their positions go through
//   the current model-view and projection matrices like any vertex;
// - lay out lines, wrap or measure whole texts.
//
// Conventions
// - Texts are NUL-terminated byte strings, read only and owned by the caller.
//   Each byte before the NUL is one character and reaches GLUT as a signed
//   char widened to int, so bytes 0x80..0xFF arrive as -128..-1 (freeglut
//   draws nothing for those values and reports a width of 0).
// - A bitmap text takes the colour that is current when its raster position
//   is set, so set the colour first. A raster position outside the view
//   volume is invalid and GL drops every bitmap character drawn from it.
//
// Overlay coordinates, between beginOverlayProjection(w, h) and
// endOverlayProjection(), in pixels with the viewport covering the window:
//
//     (0,0) ------------> x ---------- (w,0)
//       |   (30,15): 30 px right, 15 px down
//       |     *  = GL window position (30, h - 15)
//       y
//       |
//     (0,h) --------------------------- (w,h)
//
// Bitmap glyphs stay upright there (a bitmap is drawn in window space, only
// its start point is transformed); stroke glyphs are geometry and come out
// mirrored top to bottom unless the caller mirrors its model-view as well.
#pragma once

// GLUT's opaque font identifier (GLUT_BITMAP_8_BY_13, GLUT_STROKE_ROMAN, ...),
// handed unchanged to glutBitmapCharacter, glutBitmapWidth and
// glutStrokeCharacter; this module never looks inside it.
typedef void* FontHandle;

// ---- Overlay projection ------------------------------------------------------
// Used as a pair; between them the caller arranges its own model-view (for
// example push, load identity, draw, pop).

// Expects any matrix mode. Pushes the projection stack (one level) and loads
// an orthographic projection of width x height pixels with the origin at the
// window's top-left corner, y growing downwards and depth -1..1. Leaves
// GL_MODELVIEW selected; the model-view matrix is not touched.
void beginOverlayProjection(int width, int height);

// Pops the projection stack, restoring the matrix saved by
// beginOverlayProjection. Leaves GL_MODELVIEW selected.
void endOverlayProjection();

// ---- Bitmap text (font: a GLUT bitmap font) ---------------------------------

// Sets the raster position (x, y) once and draws the characters from it, each
// one advanced by the font's own glyph width. Any matrix mode, left as found;
// touches the current raster position (set even for an empty text, left past
// the last glyph) and the colour buffer.
void drawBitmapText(float x, float y, FontHandle font, const char* text);

// Places every character itself: the pen starts at x truncated towards zero
// (10.9 gives 10), and after each character moves by glutBitmapWidth plus
// spacing pixels (a negative spacing overlaps). y is used unchanged. Any
// matrix mode, left as found; sets the raster position before each character,
// so each is drawn or dropped by itself. An empty text makes no GL call, and
// neither does an x that an int cannot hold once truncated (a NaN, an
// infinity, 2^31 or more, below -2^31): nothing is drawn. The text ends early
// at a character after which the pen would leave the int range.
void drawSpacedBitmapText(float x, float y, int spacing, FontHandle font, const char* text);

// One character per line: character k is drawn from raster position
// (x, y + lineStep * k), the product taken in integers. Under the overlay
// projection a positive lineStep runs down the screen. Any matrix mode, left
// as found; sets the raster position before each character. An empty text
// makes no GL call.
void drawVerticalBitmapText(float x, float y, int lineStep, FontHandle font, const char* text);

// Like drawBitmapText, from the 3D raster position (x, y, z): any matrix
// mode, left as found; touches the raster position (also for an empty text)
// and the colour buffer.
void drawBitmapText3D(float x, float y, float z, FontHandle font, const char* text);

// ---- Stroke text (font: a GLUT stroke font) -----------------------------------

// Pushes the current matrix, translates it by (x, y, z), draws the characters
// as geometry (GLUT translates along local x by each glyph's advance, in the
// font's own units) and pops again, so the matrix and its stack depth are as
// before. Acts on the current matrix mode, which it leaves selected: select
// GL_MODELVIEW first. Draws lines in the current colour.
void drawStrokeText(float x, float y, float z, FontHandle font, const char* text);
