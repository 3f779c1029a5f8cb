// Text drawing and the overlay projection, checked in a real GL context: the
// placement of text is read back from GL's raster position, the drawing from
// the back buffer's pixels.
#include "gl_test.h"
#include "text.h"

#include <GL/glut.h>

#include <iterator>
#include <limits>
#include <string>
#include <vector>

// ---- Constants -------------------------------------------------------------

// Fixed-width bitmap font (every glyph 8 pixels wide, 13 tall, 2 below the
// baseline) and a proportional one whose widths differ per character.
static FontHandle const fixedFont = GLUT_BITMAP_8_BY_13;
static FontHandle const proportionalFont = GLUT_BITMAP_HELVETICA_12;
static const int fixedGlyphHeight = 13;
static const int fixedGlyphDescent = 2;
static const float positionTolerance = 1e-3f;

// ---- Types -----------------------------------------------------------------

struct RasterPosition {
    bool valid;
    float x, y, z; // GL window coordinates, z as depth 0..1
};

// The lit (non-black) pixels of the window: how many, their bounding box and
// whether every one of them has the expected colour.
struct LitPixels {
    int count;
    int minX, minY, maxX, maxY;
    bool allExpectedColour;
};

// ---- Helpers ---------------------------------------------------------------

static RasterPosition readRasterPosition() {
    GLboolean valid = GL_FALSE;
    glGetBooleanv(GL_CURRENT_RASTER_POSITION_VALID, &valid);
    GLfloat p[4] = {};
    glGetFloatv(GL_CURRENT_RASTER_POSITION, p);
    return RasterPosition{valid == GL_TRUE, p[0], p[1], p[2]};
}

// Object coordinates equal GL window coordinates (origin bottom-left):
// a plain orthographic projection of the test window, identity model-view.
static void useWindowProjection() {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluOrtho2D(0, testWindowWidth, 0, testWindowHeight);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

static std::vector<Rgba8> readWindow() {
    std::vector<Rgba8> pixels(static_cast<size_t>(testWindowWidth) * testWindowHeight);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, testWindowWidth, testWindowHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

static LitPixels findLitPixels(Rgba8 expected) {
    const std::vector<Rgba8> pixels = readWindow();
    LitPixels lit{0, testWindowWidth, testWindowHeight, -1, -1, true};
    for (int y = 0; y < testWindowHeight; ++y) {
        for (int x = 0; x < testWindowWidth; ++x) {
            const Rgba8& p = pixels[static_cast<size_t>(y) * testWindowWidth + x];
            if (p.r == 0 && p.g == 0 && p.b == 0) {
                continue;
            }
            ++lit.count;
            lit.minX = x < lit.minX ? x : lit.minX;
            lit.minY = y < lit.minY ? y : lit.minY;
            lit.maxX = x > lit.maxX ? x : lit.maxX;
            lit.maxY = y > lit.maxY ? y : lit.maxY;
            if (p.r != expected.r || p.g != expected.g || p.b != expected.b) {
                lit.allExpectedColour = false;
            }
        }
    }
    return lit;
}

// Window position of the object point (x, y, 0) through the current
// matrices and the full-window viewport, computed from the read-back
// matrices rather than by GL's raster position.
static void projectToWindow(float x, float y, float* windowX, float* windowY) {
    const Matrix4 mv = readMatrix(GL_MODELVIEW_MATRIX);
    const Matrix4 pr = readMatrix(GL_PROJECTION_MATRIX);
    float eye[4];
    for (int r = 0; r < 4; ++r) {
        eye[r] = mv.m[0 * 4 + r] * x + mv.m[1 * 4 + r] * y + mv.m[3 * 4 + r];
    }
    float clip[4];
    for (int r = 0; r < 4; ++r) {
        clip[r] = 0;
        for (int c = 0; c < 4; ++c) {
            clip[r] += pr.m[c * 4 + r] * eye[c];
        }
    }
    *windowX = (clip[0] / clip[3] + 1) * 0.5f * testWindowWidth;
    *windowY = (clip[1] / clip[3] + 1) * 0.5f * testWindowHeight;
}

// ---- Overlay projection ------------------------------------------------------

TEST_F(GlTest, OverlayPointsLandPixelsFromTheTopLeftCorner) {
    struct Case {
        float x, y;             // overlay coordinates
        float windowX, windowY; // expected GL window coordinates
    };
    const Case cases[] = {
        {0, 0, 0, 360},     // top-left corner
        {30, 15, 30, 345},  // where the frame-rate text starts
        {640, 360, 640, 0}, // bottom-right corner
        {320.5f, 0.25f, 320.5f, 359.75f},
    };
    beginOverlayProjection(testWindowWidth, testWindowHeight);
    for (const Case& c : cases) {
        float wx = 0, wy = 0;
        projectToWindow(c.x, c.y, &wx, &wy);
        EXPECT_NEAR(wx, c.windowX, positionTolerance) << "matrices, point " << c.x << "," << c.y;
        EXPECT_NEAR(wy, c.windowY, positionTolerance) << "matrices, point " << c.x << "," << c.y;

        glRasterPos2f(c.x, c.y);
        const RasterPosition p = readRasterPosition();
        EXPECT_TRUE(p.valid) << "point " << c.x << "," << c.y;
        EXPECT_NEAR(p.x, c.windowX, positionTolerance) << "raster, point " << c.x << "," << c.y;
        EXPECT_NEAR(p.y, c.windowY, positionTolerance) << "raster, point " << c.x << "," << c.y;
        // Depth range -1..1: z = 0 lies in the middle of the depth buffer.
        EXPECT_NEAR(p.z, 0.5f, positionTolerance) << "raster, point " << c.x << "," << c.y;
    }
    endOverlayProjection();
}

TEST_F(GlTest, OverlayFollowsTheSizeItIsGiven) {
    // A 320 x 180 overlay over a 320 x 180 viewport in the window's lower
    // left: the width and height must not be swapped or taken from the window.
    glViewport(0, 0, 320, 180);
    beginOverlayProjection(320, 180);
    glRasterPos2f(30, 15);
    const RasterPosition p = readRasterPosition();
    endOverlayProjection();
    EXPECT_TRUE(p.valid);
    EXPECT_NEAR(p.x, 30, positionTolerance);
    EXPECT_NEAR(p.y, 165, positionTolerance);
}

TEST_F(GlTest, OverlayPairRestoresMatricesAndSelectsModelView) {
    struct Case {
        const char* name;
        GLenum modeOnEntry;
        bool extraProjectionLevel; // enter with the projection stack at depth 2
    };
    const Case cases[] = {
        {"model-view selected", GL_MODELVIEW, false},
        {"projection selected", GL_PROJECTION, false},
        {"projection stack at depth 2", GL_MODELVIEW, true},
    };
    for (const Case& c : cases) {
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        if (c.extraProjectionLevel) {
            glPushMatrix();
        }
        gluPerspective(45, 640.0 / 360.0, 1, 1000);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        gluLookAt(1, 2, 3, 0, 0, 0, 0, 1, 0);
        glTranslatef(4, 5, 6);
        const Matrix4 projectionBefore = readMatrix(GL_PROJECTION_MATRIX);
        const Matrix4 modelViewBefore = readMatrix(GL_MODELVIEW_MATRIX);
        const int projectionDepthBefore = readInteger(GL_PROJECTION_STACK_DEPTH);
        const int modelViewDepthBefore = readInteger(GL_MODELVIEW_STACK_DEPTH);
        glMatrixMode(c.modeOnEntry);

        beginOverlayProjection(testWindowWidth, testWindowHeight);
        EXPECT_EQ(readInteger(GL_MATRIX_MODE), GL_MODELVIEW) << c.name << ", after begin";
        EXPECT_EQ(readInteger(GL_PROJECTION_STACK_DEPTH), projectionDepthBefore + 1) << c.name;
        expectMatrixNear(readMatrix(GL_MODELVIEW_MATRIX), modelViewBefore, 0);
        endOverlayProjection();

        EXPECT_EQ(readInteger(GL_MATRIX_MODE), GL_MODELVIEW) << c.name << ", after end";
        EXPECT_EQ(readInteger(GL_PROJECTION_STACK_DEPTH), projectionDepthBefore) << c.name;
        EXPECT_EQ(readInteger(GL_MODELVIEW_STACK_DEPTH), modelViewDepthBefore) << c.name;
        expectMatrixNear(readMatrix(GL_PROJECTION_MATRIX), projectionBefore, 0);
        expectMatrixNear(readMatrix(GL_MODELVIEW_MATRIX), modelViewBefore, 0);
    }
}

TEST_F(GlTest, OverlayHandsAZeroWidthToGluUnchecked) {
    // glOrtho rejects left == right; the overlay passes the size on as it is,
    // and the pair still restores the projection.
    const Matrix4 projectionBefore = readMatrix(GL_PROJECTION_MATRIX);
    beginOverlayProjection(0, testWindowHeight);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_INVALID_VALUE));
    endOverlayProjection();
    EXPECT_EQ(readInteger(GL_PROJECTION_STACK_DEPTH), 1);
    expectMatrixNear(readMatrix(GL_PROJECTION_MATRIX), projectionBefore, 0);
}

// ---- Bitmap text placement -----------------------------------------------------

TEST_F(GlTest, SpacedTextTruncatesThePenAndAdvancesByWidthPlusSpacing) {
    // The model-view shifts everything 100 px right so that a pen at 0 or -1
    // still gives a valid raster position. After the last character GLUT has
    // advanced the raster position past it, so the final x is the last
    // character's start plus its width.
    const int wW = glutBitmapWidth(proportionalFont, 'W');
    const int wi = glutBitmapWidth(proportionalFont, 'i');
    const int wA = glutBitmapWidth(proportionalFont, 'A');
    ASSERT_NE(wW, wi) << "the font must have differing widths to show the advance";
    struct Case {
        const char* text;
        float x;
        int spacing;
        int expectedEnd; // pixels right of the 100 px shift
    };
    const Case cases[] = {
        {"W", 10.9f, 0, 10 + wW},            // starts at 10, not 10.9 or 11
        {"W", -0.5f, 0, 0 + wW},             // truncated towards zero, not down
        {"Wi", 10.9f, 0, 10 + wW + wi},      // the font's own widths
        {"Wi", 10.9f, 5, 10 + wW + 5 + wi},  // extra spacing between characters
        {"Wi", 10.9f, -3, 10 + wW - 3 + wi}, // negative spacing overlaps
        {"WiA", 10.9f, 2, 10 + wW + 2 + wi + 2 + wA},
    };
    for (const Case& c : cases) {
        useWindowProjection();
        glTranslatef(100, 0, 0);
        drawSpacedBitmapText(c.x, 50.75f, c.spacing, proportionalFont, c.text);
        const RasterPosition p = readRasterPosition();
        EXPECT_TRUE(p.valid) << c.text << " spacing " << c.spacing;
        EXPECT_NEAR(p.x, 100.0f + c.expectedEnd, positionTolerance)
            << c.text << " at " << c.x << " spacing " << c.spacing;
        // Only x is truncated.
        EXPECT_NEAR(p.y, 50.75f, positionTolerance) << c.text;
    }
}

TEST_F(GlTest, SpacedTextDrawsNothingFromAPenOutsideTheIntRange) {
    // Window x = 30 + x / 10^8, so that pens far outside the int range would
    // land in the window: a pen taken from such an x, or one that overflowed,
    // shows as lit pixels. Every 8 px cell starts at the pen's window x.
    struct Case {
        const char* name;
        float x;
        int spacing;
        const char* text;
        int litFrom, litTo; // window columns of the lit pixels; litTo < litFrom: none
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {"in range: 10^9", 1e9f, 0, "A", 40, 47},
        {"in range: -2^31", -2147483648.0f, 0, "A", 8, 15},
        {"10^10", 1e10f, 0, "A", 0, -1},
        {"-10^10", -1e10f, 0, "A", 0, -1},
        {"2^31", 2147483648.0f, 0, "A", 0, -1},
        {"NaN", nan, 0, "A", 0, -1},
        {"infinity", infinity, 0, "A", 0, -1},
        {"minus infinity", -infinity, 0, "A", 0, -1},
        // The first pen fits (window x 51); the second would pass 2^31 - 1.
        {"the pen leaves the range after one character", 2147483000.0f, 1000, "AA", 51, 58},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        glClear(GL_COLOR_BUFFER_BIT);
        useWindowProjection();
        glTranslatef(30, 0, 0);
        glScalef(1e-8f, 1, 1);
        glColor3f(1, 1, 1);
        drawSpacedBitmapText(c.x, 100, c.spacing, fixedFont, c.text);
        const LitPixels lit = findLitPixels(Rgba8{255, 255, 255, 255});
        if (c.litTo < c.litFrom) {
            EXPECT_EQ(lit.count, 0) << "lit from x " << lit.minX << " to " << lit.maxX;
        } else {
            EXPECT_GT(lit.count, 0);
            EXPECT_GE(lit.minX, c.litFrom);
            EXPECT_LE(lit.maxX, c.litTo);
        }
    }
}

TEST_F(GlTest, VerticalTextStepsDownOneLinePerCharacter) {
    // Under the overlay, character k starts at overlay y = y + lineStep * k;
    // the last character's start shows in the final raster position (GLUT
    // only moves it right, by the glyph width).
    const int width = glutBitmapWidth(fixedFont, 'A');
    struct Case {
        const char* text;
        float x, y;
        int lineStep;
        float lastLineY; // overlay y of the last character
    };
    const Case cases[] = {
        {"A", 5, 20, 13, 20},     {"AA", 5, 20, 13, 33},
        {"AAA", 5, 20, 13, 46},   {"AAA", 5.5f, 20.25f, 13, 46.25f}, // x and y are not truncated
        {"AAA", 5, 100, -13, 74},                                    // a negative step climbs
    };
    for (const Case& c : cases) {
        beginOverlayProjection(testWindowWidth, testWindowHeight);
        drawVerticalBitmapText(c.x, c.y, c.lineStep, fixedFont, c.text);
        const RasterPosition p = readRasterPosition();
        endOverlayProjection();
        EXPECT_TRUE(p.valid) << c.text;
        EXPECT_NEAR(p.x, c.x + width, positionTolerance) << c.text << " step " << c.lineStep;
        EXPECT_NEAR(p.y, testWindowHeight - c.lastLineY, positionTolerance)
            << c.text << " step " << c.lineStep;
    }
}

TEST_F(GlTest, BitmapTextStartsAtItsRasterPositionAndFollowsGlyphWidths) {
    const int expectedAdvance =
        glutBitmapWidth(proportionalFont, 'W') + glutBitmapWidth(proportionalFont, 'i');
    useWindowProjection();
    drawBitmapText(10.5f, 40.25f, proportionalFont, "Wi");
    RasterPosition p = readRasterPosition();
    EXPECT_NEAR(p.x, 10.5f + expectedAdvance, positionTolerance);
    EXPECT_NEAR(p.y, 40.25f, positionTolerance);

    // gluOrtho2D maps z to depth (1 - z) / 2.
    drawBitmapText3D(10.5f, 40.25f, 0.5f, proportionalFont, "Wi");
    p = readRasterPosition();
    EXPECT_NEAR(p.x, 10.5f + expectedAdvance, positionTolerance);
    EXPECT_NEAR(p.y, 40.25f, positionTolerance);
    EXPECT_NEAR(p.z, 0.25f, positionTolerance);
}

// ---- Empty texts -------------------------------------------------------------------

TEST_F(GlTest, EmptyTextsSetTheRasterPositionOnlyWhereTheyStartFromOne) {
    // A sentinel raster position is set first: the one-position operations
    // replace it, the per-character ones make no GL call at all.
    struct Case {
        const char* name;
        void (*draw)();
        bool setsRasterPosition;
    };
    const Case cases[] = {
        {"drawBitmapText", [] { drawBitmapText(70, 80, fixedFont, ""); }, true},
        {"drawBitmapText3D", [] { drawBitmapText3D(70, 80, 0, fixedFont, ""); }, true},
        {"drawSpacedBitmapText", [] { drawSpacedBitmapText(70, 80, 4, fixedFont, ""); }, false},
        {"drawVerticalBitmapText", [] { drawVerticalBitmapText(70, 80, 13, fixedFont, ""); },
         false},
    };
    for (const Case& c : cases) {
        useWindowProjection();
        glRasterPos2f(300, 200);
        c.draw();
        const RasterPosition p = readRasterPosition();
        EXPECT_TRUE(p.valid) << c.name;
        EXPECT_NEAR(p.x, c.setsRasterPosition ? 70 : 300, positionTolerance) << c.name;
        EXPECT_NEAR(p.y, c.setsRasterPosition ? 80 : 200, positionTolerance) << c.name;
    }
}

// ---- Stroke text -------------------------------------------------------------------

TEST_F(GlTest, StrokeTextLeavesTheMatrixAsItFoundIt) {
    const char* const texts[] = {"", "Hi", "\xE9"};
    for (const char* text : texts) {
        useWindowProjection();
        glRotatef(10, 0, 0, 1);
        glPushMatrix();
        glScalef(0.2f, 0.3f, 1);
        const Matrix4 before = readMatrix(GL_MODELVIEW_MATRIX);
        drawStrokeText(100, 50, 0.25f, GLUT_STROKE_ROMAN, text);
        EXPECT_EQ(readInteger(GL_MODELVIEW_STACK_DEPTH), 2) << '"' << text << '"';
        expectMatrixNear(readMatrix(GL_MODELVIEW_MATRIX), before, 0);
        glPopMatrix();
    }
}

TEST_F(GlTest, StrokeTextDrawsAtItsTranslatedPosition) {
    // Scaled to a fifth, the translation (100, 300) lands at window (20, 60)
    // and the Roman "H" (about 100 font units tall) covers roughly 20 x 20.
    useWindowProjection();
    glScalef(0.2f, 0.2f, 1);
    glColor3f(1, 1, 0);
    drawStrokeText(100, 300, 0, GLUT_STROKE_ROMAN, "H");
    const LitPixels lit = findLitPixels(Rgba8{255, 255, 0, 255});
    EXPECT_GT(lit.count, 0);
    EXPECT_TRUE(lit.allExpectedColour);
    EXPECT_GE(lit.minX, 20);
    EXPECT_GE(lit.minY, 60);
    EXPECT_LE(lit.maxX, 45);
    EXPECT_LE(lit.maxY, 85);
    // Taller than a few pixels: the glyph was scaled, not skipped.
    EXPECT_GE(lit.maxY - lit.minY, 15);
}

// ---- Pixels --------------------------------------------------------------------------

TEST_F(GlTest, OverlayBitmapTextDrawsInTheCurrentColourBelowTheTopEdge) {
    // "FPS" at overlay (30, 15): baseline at window y 345, three 8 px cells.
    glColor3f(0, 1, 1);
    beginOverlayProjection(testWindowWidth, testWindowHeight);
    drawBitmapText(30, 15, fixedFont, "FPS");
    endOverlayProjection();
    const LitPixels lit = findLitPixels(Rgba8{0, 255, 255, 255});
    EXPECT_GT(lit.count, 0);
    EXPECT_TRUE(lit.allExpectedColour);
    EXPECT_GE(lit.minX, 30);
    EXPECT_LT(lit.maxX, 30 + 3 * 8);
    EXPECT_GE(lit.minY, 345 - fixedGlyphDescent);
    EXPECT_LT(lit.maxY, 345 - fixedGlyphDescent + fixedGlyphHeight);
}

// ---- Bytes above 0x7F ------------------------------------------------------------------

// freeglut treats negative character values as outside every font: it draws
// nothing for them and reports width 0, while 233 is the Latin-1 "e acute"
// glyph, drawn and 8 px wide in the 8 x 13 font. So the byte 0xE9 reaching
// GLUT as -23 shows as a text that neither advances nor draws; had it been
// passed as 233 it would do both.
TEST_F(GlTest, BytesReachGlutAsSignedCharsWidened) {
    // 0xE9 in the negative half, and the two bytes either side of the sign
    // boundary; `wrong` is the value a slip in the conversion would pass.
    struct Case {
        const char* text;
        int value;
        int wrong;
    };
    const Case cases[] = {
        {"\xE9", -23, 233}, {"\x7F", 127, -129}, {"\x80", -128, 128}, {"\xFF", -1, 255}};
    const FontHandle fonts[] = {GLUT_BITMAP_8_BY_13, GLUT_BITMAP_9_BY_15, GLUT_BITMAP_HELVETICA_12};
    for (const Case& c : cases) {
        for (FontHandle font : fonts) {
            SCOPED_TRACE(testing::Message() << "value " << c.value);
            const int width = glutBitmapWidth(font, c.value);
            ASSERT_NE(width, glutBitmapWidth(font, c.wrong))
                << "GLUT must tell " << c.value << " from " << c.wrong
                << " for this test to mean anything";
            const std::string followedByA = std::string(c.text) + "A";
            useWindowProjection();

            // The raster advance comes from glutBitmapCharacter.
            drawBitmapText(100, 100, font, c.text);
            EXPECT_NEAR(readRasterPosition().x, 100.0f + width, positionTolerance);

            // The pen advance comes from glutBitmapWidth: "A" starts where
            // the value's width puts it.
            drawSpacedBitmapText(100, 100, 0, font, followedByA.c_str());
            EXPECT_NEAR(readRasterPosition().x, 100.0f + width + glutBitmapWidth(font, 'A'),
                        positionTolerance);
        }
    }
}

TEST_F(GlTest, ByteE9DrawsWhatGlutDrawsForMinus23) {
    // Pixels of the module's text against GLUT called directly with each
    // candidate value, all from the same raster position in the same colour.
    struct Case {
        const char* name;
        void (*draw)();
    };
    const Case cases[] = {
        {"drawBitmapText", [] { drawBitmapText(100, 100, fixedFont, "\xE9"); }},
        {"glutBitmapCharacter(-23)",
         [] {
             glRasterPos2f(100, 100);
             glutBitmapCharacter(fixedFont, -23);
         }},
        {"glutBitmapCharacter(233)",
         [] {
             glRasterPos2f(100, 100);
             glutBitmapCharacter(fixedFont, 233);
         }},
    };
    std::vector<Rgba8> drawn[std::size(cases)];
    for (size_t i = 0; i < std::size(cases); ++i) {
        useWindowProjection();
        glClear(GL_COLOR_BUFFER_BIT);
        glColor3f(1, 0, 0);
        cases[i].draw();
        drawn[i] = readWindow();
    }
    const auto samePixels = [](const std::vector<Rgba8>& a, const std::vector<Rgba8>& b) {
        for (size_t k = 0; k < a.size(); ++k) {
            if (a[k].r != b[k].r || a[k].g != b[k].g || a[k].b != b[k].b) {
                return false;
            }
        }
        return true;
    };
    ASSERT_FALSE(samePixels(drawn[1], drawn[2])) << "GLUT draws -23 and 233 alike";
    EXPECT_TRUE(samePixels(drawn[0], drawn[1])) << cases[0].name << " vs " << cases[1].name;
    EXPECT_FALSE(samePixels(drawn[0], drawn[2])) << cases[0].name << " vs " << cases[2].name;
}
