#include "text.h"

#include <GL/glut.h>

#include <climits>

// ---- Constants -------------------------------------------------------------

// Bytes above this value are the negative half of a signed char.
static const int largestPositiveChar = 127;
// One more than the largest unsigned byte value (0x100).
static const int byteValueCount = 256;
// A float x truncates to an int only strictly between these two values.
static const double belowIntRange = static_cast<double>(INT_MIN) - 1.0;
static const double aboveIntRange = static_cast<double>(INT_MAX) + 1.0;

// ---- Internal helpers ------------------------------------------------------

// The character value GLUT receives for one byte of a text: the byte read as a
// signed char and widened to int, so 0xE9 becomes -23 whatever the signedness
// of plain char on this compiler. Spelled out in integers because converting
// an out-of-range value to signed char is implementation-defined before C++20.
static int glutCharacter(char byte) {
    int value = static_cast<unsigned char>(byte);
    if (value > largestPositiveChar) {
        value -= byteValueCount;
    }
    return value;
}

// ---- Public functions ------------------------------------------------------

void beginOverlayProjection(int width, int height) {
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    gluOrtho2D(0, width, 0, height);
    // Mirror y and shift by the window height: (x, y) -> (x, height - y), so
    // overlay y = 0 is the top edge. The height is negated as an integer.
    glScalef(1, -1, 1);
    glTranslatef(0, static_cast<float>(-height), 0);
    glMatrixMode(GL_MODELVIEW);
}

void endOverlayProjection() {
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
}

void drawBitmapText(float x, float y, FontHandle font, const char* text) {
    glRasterPos2f(x, y);
    for (const char* p = text; *p != '\0'; ++p) {
        glutBitmapCharacter(font, glutCharacter(*p));
    }
}

void drawSpacedBitmapText(float x, float y, int spacing, FontHandle font, const char* text) {
    // Converting a NaN, an infinity or an x past the int range is undefined;
    // such a text is not drawn at all. Both comparisons are false for a NaN.
    if (!(x > belowIntRange && x < aboveIntRange)) {
        return;
    }
    // Whole pixels from here on; the conversion truncates towards zero.
    int pen = static_cast<int>(x);
    for (const char* p = text; *p != '\0'; ++p) {
        const int character = glutCharacter(*p);
        // Replaces the advance GLUT applied after the previous character.
        glRasterPos2f(static_cast<float>(pen), y);
        glutBitmapCharacter(font, character);
        // Summed in 64 bits; a pen that leaves the int range ends the text.
        const long long next =
            static_cast<long long>(pen) + glutBitmapWidth(font, character) + spacing;
        if (next < INT_MIN || next > INT_MAX) {
            return;
        }
        pen = static_cast<int>(next);
    }
}

void drawVerticalBitmapText(float x, float y, int lineStep, FontHandle font, const char* text) {
    int line = 0;
    for (const char* p = text; *p != '\0'; ++p, ++line) {
        // The product is taken in int (NOTE: it overflows only for absurd
        // steps or texts); the sum is formed in double and rounded to float
        // once, so offsets beyond 2^24 are not rounded twice.
        const int offset = lineStep * line;
        glRasterPos2f(x, static_cast<float>(y + static_cast<double>(offset)));
        glutBitmapCharacter(font, glutCharacter(*p));
    }
}

void drawBitmapText3D(float x, float y, float z, FontHandle font, const char* text) {
    glRasterPos3f(x, y, z);
    for (const char* p = text; *p != '\0'; ++p) {
        glutBitmapCharacter(font, glutCharacter(*p));
    }
}

void drawStrokeText(float x, float y, float z, FontHandle font, const char* text) {
    // The pop discards the translation and every glyph advance GLUT applied.
    glPushMatrix();
    glTranslatef(x, y, z);
    for (const char* p = text; *p != '\0'; ++p) {
        glutStrokeCharacter(font, glutCharacter(*p));
    }
    glPopMatrix();
}
