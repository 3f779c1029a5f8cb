// The chain's idea of a passing texel held against the GL's own alpha test:
// each picture is drawn one texel per pixel under glAlphaFunc(GL_GREATER, r)
// and the pixels that survive are read back and counted.

#include <cstdio>
#include <string>
#include <vector>

#include <GL/gl.h>

#include "cutout_mips.h"
#include "gl_test.h"

namespace {

// Opaque white where the alpha test lets a texel through, black elsewhere.
const unsigned char white = 255;

struct ChainGuard {
    MipChain chain = {};
    ~ChainGuard() {
        releaseMipChain(&chain);
    }
};

// White texels of the given alphas, width x height, bottom row first.
std::vector<unsigned char> whiteWithAlpha(const std::vector<unsigned char>& alphas) {
    std::vector<unsigned char> p(alphas.size() * 4, white);
    for (size_t i = 0; i < alphas.size(); i++) {
        p[4 * i + 3] = alphas[i];
    }
    return p;
}

// Draws the level one texel per pixel from the window's bottom-left corner
// (nearest filter, level 0 of a fresh texture, no blending) under the alpha
// test of the reference, and counts the pixels the test let through.
long glPassedTexels(const MipLevel& level, float reference) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, level.width, level.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 level.pixels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);

    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0, testWindowWidth, 0, testWindowHeight, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_GREATER, reference);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2f(0, 0);
    glTexCoord2f(1, 0);
    glVertex2f(static_cast<float>(level.width), 0);
    glTexCoord2f(1, 1);
    glVertex2f(static_cast<float>(level.width), static_cast<float>(level.height));
    glTexCoord2f(0, 1);
    glVertex2f(0, static_cast<float>(level.height));
    glEnd();
    glAlphaFunc(GL_ALWAYS, 0.0f);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_TEXTURE_2D);
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &texture);

    std::vector<unsigned char> read(static_cast<size_t>(level.width) * level.height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, level.width, level.height, GL_RGBA, GL_UNSIGNED_BYTE, read.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    long passed = 0;
    for (size_t i = 0; i < read.size(); i += 4) {
        passed += read[i] == white ? 1 : 0;
    }
    return passed;
}

long chainPassedTexels(const MipLevel& level, float reference) {
    const double texels = static_cast<double>(level.width) * level.height;
    return static_cast<long>(mipCoveredFraction(level, reference) * texels + 0.5);
}

using CutoutMipsGlTest = GlTest;

} // namespace

// Every alpha 0..255 once: the GL keeps 128..255 under the chain's
// reference, and the chain counts the same texels.
TEST_F(CutoutMipsGlTest, TheGlPassesTheRampTexelsTheChainCounts) {
    std::vector<unsigned char> alphas(256);
    for (int a = 0; a < 256; a++) {
        alphas[static_cast<size_t>(a)] = static_cast<unsigned char>(a);
    }
    std::vector<unsigned char> ramp = whiteWithAlpha(alphas);
    const MipLevel level = {256, 1, ramp.data()};
    EXPECT_EQ(glPassedTexels(level, mipCutoutReference), 128);
    EXPECT_EQ(chainPassedTexels(level, mipCutoutReference), 128);
}

// Stripes of 1, 2 and 4 opaque columns between as many clear ones: their
// box levels fall on alpha 128 (half of 255, rounded up) at the level whose
// texels average one opaque and one clear stripe, where a reference at the
// half step would be cut by the GL and counted by the chain. The coverage
// chain keeps half the texels at every level; each level drawn by the GL
// keeps as many as the chain says.
TEST_F(CutoutMipsGlTest, EveryLevelOfStripesDrawsTheTexelsTheChainCounts) {
    const int side = 64;
    for (int stripe : {1, 2, 4}) {
        std::vector<unsigned char> alphas(static_cast<size_t>(side) * side);
        for (int y = 0; y < side; y++) {
            for (int x = 0; x < side; x++) {
                alphas[static_cast<size_t>(y * side + x)] = (x / stripe) % 2 == 0 ? 255 : 0;
            }
        }
        const std::vector<unsigned char> picture = whiteWithAlpha(alphas);
        for (MipFilter filter : {MipBox, MipCoverage}) {
            SCOPED_TRACE("stripes of " + std::to_string(stripe) + ", filter " +
                         std::to_string(filter));
            ChainGuard g;
            ASSERT_EQ(
                buildMipChain(picture.data(), side, side, filter, mipCutoutReference, 1, &g.chain),
                MipOk);
            ASSERT_EQ(g.chain.levelCount, 7);
            for (int k = 0; k < g.chain.levelCount; k++) {
                const MipLevel& level = g.chain.levels[k];
                const long texels = static_cast<long>(level.width) * level.height;
                const long drawn = glPassedTexels(level, mipCutoutReference);
                EXPECT_EQ(drawn, chainPassedTexels(level, mipCutoutReference)) << "level " << k;
                if (filter == MipCoverage && texels > 1) {
                    EXPECT_NEAR(drawn, texels / 2, 1) << "level " << k;
                }
            }
        }
    }
}
