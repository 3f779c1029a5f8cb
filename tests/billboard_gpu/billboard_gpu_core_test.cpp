// The GPU set in an OpenGL 3.3 core context, which has no fixed function, no
// GL_QUADS and no client arrays: a fixture of textured and plain billboards
// drawn and read back pixel by pixel against the colours their geometry
// says each pixel must have, and the corner check of billboard_gpu_test
// again, shorter. Opens its own window (tests/support opens a compatibility
// one) and skips, with status 77, without DISPLAY.
#include <epoxy/gl.h>

#include <GL/freeglut.h>

#include "billboard_gpu.h"
#include "corner_check.h"

#include <gtest/gtest.h>

#include "gl_core_main.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

// ---- Helpers ---------------------------------------------------------------

static const int side = 64; // window and viewport, pixels; world units map 1:1 onto pixels
static const unsigned char background[4] = {40, 40, 40, 255};

// The 2 x 2 picture: bottom-left red, bottom-right green, top-left blue,
// top-right yellow and fully transparent, so the cut-off drops it.
static const unsigned char picture[2][2][4] = {
    {{255, 0, 0, 255}, {0, 255, 0, 255}},
    {{0, 0, 255, 255}, {255, 255, 0, 0}},
};

// One billboard of the fixture as the test sees it: where it stands, its
// size, pivot and on-screen axes (unit, in pixels), and its look.
struct Expected {
    float x, y, width, height, pivotU, pivotV;
    float rightX, rightY, upX, upY;
    int textured;
    unsigned char colour[4];
};

// The colour the pixel whose centre is (cx, cy) must have under billboard e,
// or false when the pixel is not inside e or lies within 0.75 pixels of an
// edge or of the picture's middle lines, where rasterising may go either way.
static bool colourOf(const Expected& e, float cx, float cy, const unsigned char** colour,
                     bool* unsure) {
    const float dx = cx - e.x, dy = cy - e.y;
    const float along = dx * e.rightX + dy * e.rightY + e.pivotU * e.width; // pixels from the left
    const float above = dx * e.upX + dy * e.upY + e.pivotV * e.height;      // from the bottom
    const float margin = 0.75f;
    *unsure = false;
    for (float line : {0.0f, 0.5f * e.width, e.width}) {
        *unsure = *unsure || std::fabs(along - line) < margin;
    }
    for (float line : {0.0f, 0.5f * e.height, e.height}) {
        *unsure = *unsure || std::fabs(above - line) < margin;
    }
    if (along < 0 || along > e.width || above < 0 || above > e.height) {
        return false;
    }
    if (!e.textured) {
        *colour = e.colour;
    } else {
        const int s = along >= 0.5f * e.width, t = above >= 0.5f * e.height;
        *colour = picture[t][s][3] < 128 ? background : picture[t][s];
    }
    return true;
}

// The atlas: 4 columns x 2 rows of frames, each 2 x 2 texels, 8 x 4 texels in
// all; texel (x, y), counted from the bottom left, has red 30 + 25 x and
// green 40 + 50 y, so every texel of every frame has a colour of its own.
static const int atlasColumns = 4, atlasRows = 2;
static const int atlasWidth = 8, atlasHeight = 4;

static void atlasTexel(int x, int y, unsigned char rgba[4]) {
    rgba[0] = static_cast<unsigned char>(30 + 25 * x);
    rgba[1] = static_cast<unsigned char>(40 + 50 * y);
    rgba[2] = 220;
    rgba[3] = 255;
}

// A billboard of the atlas fixture as the test sees it: its pixel square,
// frame index (from the atlas's top left), flips and tint.
struct FramedBillboard {
    int left, bottom, side;
    int frame;
    bool flipH, flipV;
    unsigned char tint[4];
};

// The colour the pixel centre (cx, cy) must show under b: the frame's texel
// at the pixel's place in the quad, mirrored by the flips, times the tint;
// frame -1 is the whole atlas. False outside b, or within 0.75 pixels of an
// edge or of a line between texels (unsure is set then).
static bool framedColourOf(const FramedBillboard& b, float cx, float cy, int rgb[3], bool* unsure) {
    const float s = (cx - b.left) / b.side, t = (cy - b.bottom) / b.side;
    const float margin = 0.75f / b.side;
    // Texels across the quad: a frame's 2 x 2, or the atlas's 8 x 4.
    const int across = b.frame < 0 ? atlasWidth : 2, up = b.frame < 0 ? atlasHeight : 2;
    *unsure = false;
    for (int k = 0; k <= across; ++k) {
        *unsure = *unsure || std::fabs(s - static_cast<float>(k) / across) < margin;
    }
    for (int k = 0; k <= up; ++k) {
        *unsure = *unsure || std::fabs(t - static_cast<float>(k) / up) < margin;
    }
    if (s < 0 || s > 1 || t < 0 || t > 1) {
        return false;
    }
    const float u = b.flipH ? 1 - s : s, v = b.flipV ? 1 - t : t;
    const int column = b.frame < 0 ? 0 : b.frame % atlasColumns;
    const int rowFromTop = b.frame < 0 ? 0 : b.frame / atlasColumns;
    const int x = b.frame < 0 ? static_cast<int>(u * atlasWidth) : 2 * column + (u >= 0.5f);
    const int y = b.frame < 0 ? static_cast<int>(v * atlasHeight)
                              : 2 * (atlasRows - 1 - rowFromTop) + (v >= 0.5f);
    unsigned char texel[4];
    atlasTexel(x, y, texel);
    for (int c = 0; c < 3; ++c) {
        rgb[c] = static_cast<int>(std::lround(texel[c] * b.tint[c] / 255.0));
    }
    return true;
}

// ---- The core context ---------------------------------------------------------

TEST(CoreContext, IsAThreeThreeCoreContext) {
    EXPECT_GE(epoxy_gl_version(), 33);
    GLint profile = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    EXPECT_TRUE(profile & GL_CONTEXT_CORE_PROFILE_BIT);
    EXPECT_EQ(billboardGpuSupported(), 1);
}

TEST(CoreContext, DrawsTheFixtureWithTheRightColoursInTheRightPlaces) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, picture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);

    // World x and y in 0..64 onto the viewport; the view is the identity.
    const float projection[16] = {2.0f / side, 0, 0, 0, 0,  2.0f / side, 0, 0,
                                  0,           0, 1, 0, -1, -1,          0, 1};
    BillboardView view = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {32, 32, 50}};

    // Two fixed billboards, the second with a size of its own.
    const Float3 fixedAt[] = {{12, 6, 0}, {44, 38, 0}};
    const float fixedSizes[] = {16, 16, 20, 12};
    // A screen-facing one turned a quarter turn counter-clockwise, pivot at
    // its bottom-left corner: its right is the screen's up.
    const Float3 turnedAt[] = {{40, 6, 0}};
    const float turnedSize[] = {16, 8};
    // A plain one, no texture: its own colour magenta, the look's halving blue.
    const Float3 plainAt[] = {{12, 44, 0}};
    const unsigned char magenta[4] = {255, 0, 255, 255};
    // A fixed one mirrored left to right, from a set that keeps flips alone
    // and takes the set's size.
    const Float3 mirroredAt[] = {{52, 6, 0}};
    const unsigned char mirror[] = {BillboardFlipHorizontal};

    BillboardGpuSet* fixed = nullptr;
    BillboardGpuSet* turned = nullptr;
    BillboardGpuSet* plain = nullptr;
    ASSERT_EQ(billboardGpuSetCreate(2, fixedAt, fixedSizes, nullptr, 1, 1, &fixed), BillboardOk);
    ASSERT_EQ(billboardGpuSetCreate(1, turnedAt, turnedSize, nullptr, 1, 1, &turned), BillboardOk);
    BillboardGpuSetDescription plainDescription = {};
    plainDescription.billboards.count = 1;
    plainDescription.billboards.positions = plainAt;
    plainDescription.billboards.width = plainDescription.billboards.height = 10;
    plainDescription.billboards.colours = magenta;
    ASSERT_EQ(billboardGpuSetCreateFrom(plainDescription, &plain), BillboardOk);
    BillboardGpuSet* mirrored = nullptr;
    BillboardGpuSetDescription mirroredDescription = {};
    mirroredDescription.billboards.count = 1;
    mirroredDescription.billboards.positions = mirroredAt;
    mirroredDescription.billboards.width = mirroredDescription.billboards.height = 16;
    mirroredDescription.billboards.flips = mirror;
    ASSERT_EQ(billboardGpuSetCreateFrom(mirroredDescription, &mirrored), BillboardOk);
    // A core profile has no GL_QUADS.
    EXPECT_EQ(billboardGpuSetStatistics(fixed).glQuads, 0);

    glViewport(0, 0, side, side);
    glClearColor(background[0] / 255.0f, background[1] / 255.0f, background[2] / 255.0f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    const BillboardOptions options = billboardDefaultOptions();
    BillboardOptions turn = options;
    turn.rotation = 1.5707963f;
    turn.pivotU = 0;
    BillboardGpuLook halfBlue = billboardGpuDefaultLook();
    halfBlue.textured = 0;
    halfBlue.colour[2] = 0.5f;
    EXPECT_EQ(billboardGpuSetDraw(fixed, view, projection, BillboardFixed, options,
                                  billboardGpuDefaultLook()),
              BillboardOk);
    EXPECT_EQ(billboardGpuSetDraw(turned, view, projection, BillboardScreenSpherical, turn,
                                  billboardGpuDefaultLook()),
              BillboardOk);
    EXPECT_EQ(billboardGpuSetDraw(plain, view, projection, BillboardFixed, options, halfBlue),
              BillboardOk);
    EXPECT_EQ(billboardGpuSetDraw(mirrored, view, projection, BillboardFixed, options,
                                  billboardGpuDefaultLook()),
              BillboardOk);

    std::vector<unsigned char> pixels(side * side * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, side, side, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());

    const Expected expected[] = {
        {12, 6, 16, 16, 0.5f, 0, 1, 0, 0, 1, 1, {0, 0, 0, 0}},
        {44, 38, 20, 12, 0.5f, 0, 1, 0, 0, 1, 1, {0, 0, 0, 0}},
        {40, 6, 16, 8, 0, 0, 0, 1, -1, 0, 1, {0, 0, 0, 0}},
        {12, 44, 10, 10, 0.5f, 0, 1, 0, 0, 1, 0, {255, 0, 128, 255}},
        // The picture's left column on the right: its right axis runs left.
        {52, 6, 16, 16, 0.5f, 0, -1, 0, 0, 1, 1, {0, 0, 0, 0}},
    };
    const int billboards = sizeof expected / sizeof expected[0];
    int checked[billboards] = {};
    int wrong = 0;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const unsigned char* want = background;
            bool unsure = false;
            for (int b = 0; b < billboards; ++b) {
                const unsigned char* colour = nullptr;
                bool edge = false;
                const bool inside = colourOf(expected[b], x + 0.5f, y + 0.5f, &colour, &edge);
                unsure = unsure || edge;
                if (inside && !edge) {
                    want = colour;
                    ++checked[b];
                }
            }
            const unsigned char* got = &pixels[(y * side + x) * 4];
            if (unsure) {
                continue;
            }
            if (got[0] != want[0] || got[1] != want[1] || got[2] != want[2]) {
                if (++wrong <= 10) {
                    ADD_FAILURE() << "pixel (" << x << ", " << y << "): got " << int(got[0]) << " "
                                  << int(got[1]) << " " << int(got[2]) << ", want " << int(want[0])
                                  << " " << int(want[1]) << " " << int(want[2]);
                }
            }
        }
    }
    EXPECT_EQ(wrong, 0);
    // Every billboard had pixels away from its edges to check.
    for (int b = 0; b < billboards; ++b) {
        EXPECT_GT(checked[b], 30) << "billboard " << b;
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    billboardGpuSetRelease(fixed);
    billboardGpuSetRelease(turned);
    billboardGpuSetRelease(plain);
    billboardGpuSetRelease(mirrored);
    glDeleteTextures(1, &texture);
}

TEST(CoreContext, DrawsColouredFramesFromAnAtlasWithTheirFlipsAndUpdates) {
    std::vector<unsigned char> atlas(atlasWidth * atlasHeight * 4);
    for (int y = 0; y < atlasHeight; ++y) {
        for (int x = 0; x < atlasWidth; ++x) {
            atlasTexel(x, y, &atlas[(y * atlasWidth + x) * 4]);
        }
    }
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, atlasWidth, atlasHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 atlas.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);

    // What the picture must show, after the updates below.
    const FramedBillboard expected[] = {
        {4, 4, 12, 7, false, false, {255, 255, 255, 255}},
        {22, 4, 12, 5, true, true, {255, 128, 0, 255}},
        {40, 4, 12, 6, true, false, {255, 255, 128, 255}},
        {4, 24, 16, 3, false, true, {128, 255, 255, 255}},
        {30, 24, 16, 2, false, false, {255, 255, 255, 255}},
        {36, 40, 24, -1, false, false, {255, 255, 255, 255}},
    };
    const int count = 6;
    // Created with other frames, flips and colours, and one billboard fewer.
    Float3 positions[count];
    float sizes[2 * count];
    int frames[count] = {0, 5, 6, 3, 2, 0};
    unsigned char flips[count] = {0, 0, BillboardFlipHorizontal, BillboardFlipVertical};
    unsigned char colours[4 * count];
    for (int i = 0; i < count; ++i) {
        const FramedBillboard& b = expected[i];
        positions[i] = {b.left + 0.5f * b.side, static_cast<float>(b.bottom), 0};
        sizes[2 * i] = sizes[2 * i + 1] = static_cast<float>(b.side);
        std::copy(b.tint, b.tint + 4, colours + 4 * i);
    }
    colours[2 * 4 + 2] = 0; // billboard 2 blue-less until its update
    BillboardGpuSetDescription description = {};
    description.billboards.capacity = count;
    description.billboards.count = count - 2;
    description.billboards.positions = positions;
    description.billboards.sizes = sizes;
    description.billboards.colours = colours;
    description.billboards.frameIndices = frames;
    description.billboards.frameColumns = atlasColumns;
    description.billboards.frameRows = atlasRows;
    description.billboards.flips = flips;
    BillboardGpuSet* set = nullptr;
    ASSERT_EQ(billboardGpuSetCreateFrom(description, &set), BillboardOk);
    const int seven = 7;
    const unsigned char bothFlips = BillboardFlipHorizontal | BillboardFlipVertical;
    EXPECT_EQ(billboardGpuSetUpdateFrameIndices(set, 0, 1, &seven), BillboardOk);
    EXPECT_EQ(billboardGpuSetUpdateFlips(set, 1, 1, &bothFlips), BillboardOk);
    EXPECT_EQ(billboardGpuSetUpdateColours(set, 2, 1, expected[2].tint), BillboardOk);
    // The fifth and sixth: written while not live, then counted in; the
    // sixth keeps the white and the whole picture it was created with.
    EXPECT_EQ(billboardGpuSetUpdatePositions(set, 4, 2, positions + 4), BillboardOk);
    EXPECT_EQ(billboardGpuSetUpdateSizes(set, 4, 2, sizes + 8), BillboardOk);
    EXPECT_EQ(billboardGpuSetUpdateColours(set, 4, 1, colours + 16), BillboardOk);
    EXPECT_EQ(billboardGpuSetUpdateFrameIndices(set, 4, 1, frames + 4), BillboardOk);
    EXPECT_EQ(billboardGpuSetChangeCount(set, count), BillboardOk);

    const float projection[16] = {2.0f / side, 0, 0, 0, 0,  2.0f / side, 0, 0,
                                  0,           0, 1, 0, -1, -1,          0, 1};
    const BillboardView view = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {32, 32, 50}};
    glViewport(0, 0, side, side);
    glClearColor(background[0] / 255.0f, background[1] / 255.0f, background[2] / 255.0f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_EQ(billboardGpuSetDraw(set, view, projection, BillboardFixed, billboardDefaultOptions(),
                                  billboardGpuDefaultLook()),
              BillboardOk);
    std::vector<unsigned char> pixels(side * side * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, side, side, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());

    int checked[count] = {};
    int wrong = 0;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            int want[3] = {background[0], background[1], background[2]};
            bool unsure = false;
            for (int b = 0; b < count; ++b) {
                int rgb[3];
                bool edge = false;
                if (framedColourOf(expected[b], x + 0.5f, y + 0.5f, rgb, &edge) && !edge) {
                    std::copy(rgb, rgb + 3, want);
                    ++checked[b];
                }
                unsure = unsure || edge;
            }
            const unsigned char* got = &pixels[(y * side + x) * 4];
            bool same = true;
            for (int c = 0; c < 3; ++c) {
                same = same && std::abs(got[c] - want[c]) <= 1;
            }
            if (!unsure && !same && ++wrong <= 10) {
                ADD_FAILURE() << "pixel (" << x << ", " << y << "): got " << int(got[0]) << " "
                              << int(got[1]) << " " << int(got[2]) << ", want " << want[0] << " "
                              << want[1] << " " << want[2];
            }
        }
    }
    EXPECT_EQ(wrong, 0);
    for (int b = 0; b < count; ++b) {
        EXPECT_GT(checked[b], 40) << "billboard " << b;
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    billboardGpuSetRelease(set);
    glDeleteTextures(1, &texture);
}

TEST(CoreContext, ShaderCornersAreTheCores) {
    checkCapturedCorners(400, 3303);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

int main(int argc, char** argv) {
    return runGlCoreTests(argc, argv, GLUT_RGBA | GLUT_DOUBLE, side, side,
                          "billboard_gpu core test");
}
