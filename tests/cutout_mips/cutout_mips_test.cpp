// Mip chains of cut-out pictures: sizes, the box average, the covered
// fraction each filter keeps, on small fixtures and on the tree picture.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cutout_mips.h"
#include "tga.h"

namespace {

std::vector<unsigned char> solid(int width, int height, unsigned char alpha) {
    std::vector<unsigned char> p(static_cast<size_t>(width) * height * 4, 0);
    for (size_t i = 0; i < p.size(); i += 4) {
        p[i] = 200;
        p[i + 1] = 100;
        p[i + 2] = 50;
        p[i + 3] = alpha;
    }
    return p;
}

// A solid disc and thin dotted strokes on a transparent ground: the strokes
// run along every eighth column, every other texel opaque, so a plain
// average gives them 64 of 255 and they fail a test of 0.5 from level 1 on,
// while the disc keeps its share.
std::vector<unsigned char> discAndStrokes(int side) {
    std::vector<unsigned char> p = solid(side, side, 0);
    const double c = 0.5 * side;
    for (int y = 0; y < side; y++) {
        for (int x = 0; x < side; x++) {
            const double dx = x + 0.5 - c;
            const double dy = y + 0.5 - c;
            const bool disc = dx * dx + dy * dy < 0.09 * side * side;
            const bool stroke = x % 8 == 0 && y % 2 == 0;
            p[4 * (y * side + x) + 3] = (disc || stroke) ? 255 : 0;
        }
    }
    return p;
}

struct ChainGuard {
    MipChain chain = {};
    ~ChainGuard() {
        releaseMipChain(&chain);
    }
};

} // namespace

TEST(MipChain, LevelSizesHalveAsGlsDoDownToTheSmallestSide) {
    struct Case {
        int width, height, smallestSide;
        std::vector<std::pair<int, int>> sizes;
    } cases[] = {
        {8, 8, 1, {{8, 8}, {4, 4}, {2, 2}, {1, 1}}},
        {5, 3, 1, {{5, 3}, {2, 1}, {1, 1}}},
        {8, 2, 1, {{8, 2}, {4, 1}, {2, 1}, {1, 1}}},
        {256, 256, 8, {{256, 256}, {128, 128}, {64, 64}, {32, 32}, {16, 16}, {8, 8}}},
        {6, 6, 4, {{6, 6}}},
        // The short side reaches the smallest first and ends the chain.
        {64, 16, 8, {{64, 16}, {32, 8}}},
        {16, 64, 8, {{16, 64}, {8, 32}}},
        {1, 1, 1, {{1, 1}}},
    };
    for (const Case& c : cases) {
        for (MipFilter filter : {MipBox, MipCoverage}) {
            SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " filter " +
                         std::to_string(filter));
            const std::vector<unsigned char> picture = solid(c.width, c.height, 255);
            ChainGuard g;
            ASSERT_EQ(buildMipChain(picture.data(), c.width, c.height, filter, 0.5f, c.smallestSide,
                                    &g.chain),
                      MipOk);
            ASSERT_EQ(g.chain.levelCount, static_cast<int>(c.sizes.size()));
            for (int k = 0; k < g.chain.levelCount; k++) {
                EXPECT_EQ(g.chain.levels[k].width, c.sizes[k].first) << "level " << k;
                EXPECT_EQ(g.chain.levels[k].height, c.sizes[k].second) << "level " << k;
            }
            EXPECT_EQ(g.chain.levels[g.chain.levelCount].pixels, nullptr);
        }
    }
}

// A 2 x 2 picture and a 3 x 1 one (an odd side averages three texels):
// alpha is the plain mean, colour the alpha-weighted mean.
TEST(MipChain, BoxLevelsAverageAlphaAndWeightColourByAlpha) {
    struct Case {
        const char* name;
        int width, height;
        std::vector<unsigned char> rgba;
        unsigned char expected[4];
    } cases[] = {
        {"opaque red beside clear blue", 2, 1, {255, 0, 0, 255, 0, 0, 255, 0}, {255, 0, 0, 128}},
        {"four alphas",
         2,
         2,
         {10, 20, 30, 0, 10, 20, 30, 100, 10, 20, 30, 200, 10, 20, 30, 60},
         {10, 20, 30, 90}},
        {"odd side of three", 3, 1, {0, 0, 0, 255, 90, 90, 90, 255, 0, 0, 0, 0}, {45, 45, 45, 170}},
        {"all clear keeps the plain mean", 2, 1, {100, 0, 0, 0, 200, 0, 0, 0}, {150, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChainGuard g;
        ASSERT_EQ(buildMipChain(c.rgba.data(), c.width, c.height, MipBox, 0.5f, 1, &g.chain),
                  MipOk);
        ASSERT_EQ(g.chain.levelCount, 2);
        const unsigned char* p = g.chain.levels[1].pixels;
        for (int ch = 0; ch < 4; ch++) {
            EXPECT_EQ(p[ch], c.expected[ch]) << "channel " << ch;
        }
        // Level 0 is a copy, not the caller's block.
        EXPECT_NE(g.chain.levels[0].pixels, c.rgba.data());
        EXPECT_EQ(g.chain.levels[0].pixels[3], c.rgba[3]);
    }
}

// A side of 70,000 texels, longer than a TGA holds but an int's: its first
// level below averages pairs of texels, on to the last pair, where the
// texel's start in the side above, k * 70000, has passed INT_MAX. Every
// texel is opaque and its red is its place along the side modulo 251, so
// each pair's mean is known: (v(2k) + v(2k + 1)) / 2, rounded half up. The
// chain keeps mipMaxLevels levels and so ends at a side of 2.
TEST(MipChain, BoxLevelsOfASidePastWhatAnIntMultipliesAverageTheirOwnPairs) {
    const int side = 70000;
    for (bool wide : {true, false}) {
        SCOPED_TRACE(wide ? "70000 x 1" : "1 x 70000");
        std::vector<unsigned char> picture = solid(side, 1, 255);
        for (int i = 0; i < side; i++) {
            picture[4 * static_cast<size_t>(i)] = static_cast<unsigned char>(i % 251);
        }
        const int width = wide ? side : 1;
        const int height = wide ? 1 : side;
        ChainGuard g;
        ASSERT_EQ(buildMipChain(picture.data(), width, height, MipBox, 0.5f, 1, &g.chain), MipOk);
        ASSERT_EQ(g.chain.levelCount, mipMaxLevels);
        const MipLevel& last = g.chain.levels[mipMaxLevels - 1];
        EXPECT_EQ(wide ? last.width : last.height, 2);
        const MipLevel& half = g.chain.levels[1];
        ASSERT_EQ(wide ? half.width : half.height, side / 2);
        int wrong = 0;
        for (int k = 0; k < side / 2; k++) {
            const int sum = (2 * k) % 251 + (2 * k + 1) % 251;
            const unsigned char* texel = half.pixels + 4 * static_cast<size_t>(k);
            wrong += (texel[0] != (sum + 1) / 2 || texel[1] != 100 || texel[3] != 255) ? 1 : 0;
        }
        EXPECT_EQ(wrong, 0);
    }
}

// The byte offset of a texel at the sides where 4 * (y * width + x) passes
// INT_MAX: from 2^29 texels (32767 x 16385 has 536,838,495) and at the
// largest sides an int holds. Each is worked out in 64 bits here, the last
// texel of a level as its size in bytes less one texel.
TEST(MipTexelOffset, HoldsPastTwoToTheTwentyNinthTexels) {
    struct Case {
        int width, height, x, y;
        uint64_t offset;
    } cases[] = {
        {1, 1, 0, 0, 0},
        {3, 2, 1, 1, 16},
        {32767, 16385, 0, 16384, 4ull * 16384 * 32767},
        {32767, 16385, 32766, 16384, 4ull * 32767 * 16385 - 4},
        {32767, 32767, 32766, 32766, 4ull * 32767 * 32767 - 4},
        {2147483647, 2, 2147483646, 1, 4ull * 2147483647 * 2 - 4},
        {1, 2147483647, 0, 2147483646, 4ull * 2147483646},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " at " +
                     std::to_string(c.x) + ", " + std::to_string(c.y));
        const MipLevel level = {c.width, c.height, nullptr};
        EXPECT_EQ(static_cast<uint64_t>(mipTexelOffset(level, c.x, c.y)), c.offset);
    }
}

TEST(MipChain, CoveredFractionCountsTexelsAboveTheReference) {
    const unsigned char alphas[] = {0, 1, 127, 128, 200, 255};
    std::vector<unsigned char> p(sizeof alphas * 4, 0);
    for (size_t i = 0; i < sizeof alphas; i++) {
        p[4 * i + 3] = alphas[i];
    }
    const MipLevel level = {static_cast<int>(sizeof alphas), 1, p.data()};
    struct Case {
        float reference;
        float fraction;
    } cases[] = {{0.0f, 5 / 6.0f}, {0.5f, 3 / 6.0f}, {0.9f, 1 / 6.0f}, {0.999f, 1 / 6.0f}};
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(mipCoveredFraction(level, c.reference), c.fraction) << c.reference;
    }
    EXPECT_EQ(mipCoveredFraction({0, 0, nullptr}, 0.5f), 0.0f);
}

// The disc-and-strokes fixture and the tree picture: coverage levels keep
// level 0's fraction within 5 % (of that fraction) at every level down to
// 8 x 8, where box levels lose the fixture's strokes. (The tree picture's
// box levels drift less: its branches are broad.)
TEST(MipChain, CoverageLevelsKeepLevelZerosFractionWhereBoxLevelsDrift) {
    struct Picture {
        std::string name;
        int side;
        std::vector<unsigned char> rgba;
    };
    std::vector<Picture> pictures;
    pictures.push_back({"disc and strokes", 64, discAndStrokes(64)});
    TgaImage* tree = readTgaImage(FROSTLINGS_TREE_PICTURE);
    ASSERT_NE(tree, nullptr);
    ASSERT_EQ(tree->status, TgaOk);
    ASSERT_EQ(tree->width, tree->height);
    pictures.push_back(
        {"tree.tga", tree->width,
         std::vector<unsigned char>(tree->pixels, tree->pixels + tree->width * tree->height * 4)});
    releaseTgaImage(tree);

    for (const Picture& picture : pictures) {
        SCOPED_TRACE(picture.name);
        ChainGuard box;
        ChainGuard coverage;
        ASSERT_EQ(buildMipChain(picture.rgba.data(), picture.side, picture.side, MipBox, 0.5f, 8,
                                &box.chain),
                  MipOk);
        ASSERT_EQ(buildMipChain(picture.rgba.data(), picture.side, picture.side, MipCoverage, 0.5f,
                                8, &coverage.chain),
                  MipOk);
        ASSERT_EQ(box.chain.levelCount, coverage.chain.levelCount);
        const float target = mipCoveredFraction(box.chain.levels[0], 0.5f);
        ASSERT_GT(target, 0.2f);
        float worstBox = 0.0f;
        for (int k = 1; k < coverage.chain.levelCount; k++) {
            const float kept = mipCoveredFraction(coverage.chain.levels[k], 0.5f);
            EXPECT_NEAR(kept / target, 1.0f, 0.05f) << "level " << k;
            EXPECT_GT(coverage.chain.alphaScale[k], 0.0f);
            EXPECT_EQ(box.chain.alphaScale[k], 1.0f);
            worstBox = std::fmax(
                worstBox, std::fabs(mipCoveredFraction(box.chain.levels[k], 0.5f) / target - 1));
        }
        if (picture.name != "tree.tga") {
            EXPECT_GT(worstBox, 0.2f) << "the fixture's strokes should vanish from the box chain";
        }
        printf("%s: level 0 covers %.4f; box drifts up to %.1f %%\n", picture.name.c_str(), target,
               100 * worstBox);
    }
}

// Colour is never scaled, only alpha; an opaque picture stays opaque.
TEST(MipChain, CoverageScalesOnlyAlpha) {
    const std::vector<unsigned char> p = discAndStrokes(16);
    ChainGuard box;
    ChainGuard coverage;
    ASSERT_EQ(buildMipChain(p.data(), 16, 16, MipBox, 0.5f, 1, &box.chain), MipOk);
    ASSERT_EQ(buildMipChain(p.data(), 16, 16, MipCoverage, 0.5f, 1, &coverage.chain), MipOk);
    for (int k = 0; k < box.chain.levelCount; k++) {
        const MipLevel& a = box.chain.levels[k];
        const MipLevel& b = coverage.chain.levels[k];
        for (int i = 0; i < a.width * a.height * 4; i++) {
            if (i % 4 != 3) {
                ASSERT_EQ(a.pixels[i], b.pixels[i]) << "level " << k << " byte " << i;
            }
        }
    }
    const std::vector<unsigned char> opaque = solid(8, 8, 255);
    ChainGuard full;
    ASSERT_EQ(buildMipChain(opaque.data(), 8, 8, MipCoverage, 0.5f, 1, &full.chain), MipOk);
    for (int k = 0; k < full.chain.levelCount; k++) {
        EXPECT_EQ(mipCoveredFraction(full.chain.levels[k], 0.5f), 1.0f) << "level " << k;
    }
}

TEST(MipChain, BadInputGivesAStatusAndAnEmptyChain) {
    const std::vector<unsigned char> p = solid(4, 4, 255);
    struct Case {
        const char* name;
        const unsigned char* rgba;
        int width, height;
        MipFilter filter;
        float reference;
        int smallestSide;
    } cases[] = {
        {"null picture", nullptr, 4, 4, MipBox, 0.5f, 1},
        {"zero width", p.data(), 0, 4, MipBox, 0.5f, 1},
        {"negative height", p.data(), 4, -1, MipBox, 0.5f, 1},
        {"unknown filter", p.data(), 4, 4, static_cast<MipFilter>(7), 0.5f, 1},
        {"reference 1", p.data(), 4, 4, MipCoverage, 1.0f, 1},
        {"negative reference", p.data(), 4, 4, MipCoverage, -0.1f, 1},
        {"NaN reference", p.data(), 4, 4, MipCoverage, std::nanf(""), 1},
        {"smallest side 0", p.data(), 4, 4, MipBox, 0.5f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MipChain chain;
        chain.levelCount = 5;
        EXPECT_EQ(
            buildMipChain(c.rgba, c.width, c.height, c.filter, c.reference, c.smallestSide, &chain),
            MipBadInput);
        EXPECT_EQ(chain.levelCount, 0);
        EXPECT_EQ(chain.levels[0].pixels, nullptr);
        releaseMipChain(&chain);
    }
    EXPECT_EQ(buildMipChain(p.data(), 4, 4, MipBox, 0.5f, 1, nullptr), MipBadInput);
    releaseMipChain(nullptr);
}

TEST(MipStatusName, EachStatusSaysWhatHappened) {
    const struct {
        MipStatus status;
        const char* word;
    } cases[] = {{MipOk, "ok"}, {MipBadInput, "input"}, {MipOutOfMemory, "memory"}};
    const std::string unknown = mipStatusName(static_cast<MipStatus>(-3));
    EXPECT_EQ(unknown, mipStatusName(static_cast<MipStatus>(1)));
    for (const auto& c : cases) {
        const std::string name = mipStatusName(c.status);
        EXPECT_NE(name.find(c.word), std::string::npos) << name;
        EXPECT_NE(name, unknown);
    }
}
