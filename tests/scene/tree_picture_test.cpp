// The committed tree picture and the lab's atlas: what the programs need of
// them, and that the tool in tools/ still makes exactly these files.

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "tga.h"
#include "tga_files.h"

namespace {

const unsigned char* pixelAt(const TgaImage* image, int x, int y) {
    return image->pixels + (y * image->width + x) * 4;
}

} // namespace

TEST(TreePicture, IsA32BitPowerOfTwoCutOutStandingUpright) {
    TgaImage* image = readTgaImage(FROSTLINGS_TREE_PICTURE);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->status, TgaOk);
    EXPECT_EQ(image->imageType, 2);
    ASSERT_EQ(image->bitsPerPixel, 32);
    const int w = image->width;
    const int h = image->height;
    EXPECT_EQ(w & (w - 1), 0) << "width " << w;
    EXPECT_EQ(h & (h - 1), 0) << "height " << h;

    // No soft edge: the trees are drawn unsorted with depth writes on.
    int opaque = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const unsigned char a = pixelAt(image, x, y)[3];
            ASSERT_TRUE(a == 0 || a == 255) << "alpha " << int(a) << " at " << x << ", " << y;
            opaque += a == 255;
        }
    }
    EXPECT_GT(opaque, w * h / 5);
    EXPECT_LT(opaque, w * h * 4 / 5);

    // Transparent corners; the trunk stands on the bottom row (the first
    // row in memory), the tip reaches towards the top.
    for (int corner : {0, w - 1}) {
        EXPECT_EQ(pixelAt(image, corner, 0)[3], 0);
        EXPECT_EQ(pixelAt(image, corner, h - 1)[3], 0);
    }
    const unsigned char* trunk = pixelAt(image, w / 2, 0);
    EXPECT_EQ(trunk[3], 255);
    EXPECT_GT(trunk[0], trunk[2]) << "bark: more red than blue";
    const unsigned char* needles = pixelAt(image, w / 2, h * 3 / 4);
    EXPECT_EQ(needles[3], 255);
    EXPECT_GT(needles[1], needles[0]) << "needles: more green than red";
    EXPECT_EQ(pixelAt(image, w / 8, h - 8)[3], 0) << "no needles beside the tip";
    releaseTgaImage(image);
}

// The atlas's 2 x 2 frames of 128 x 128, numbered from the top left: a clear
// margin at each side and the top of every frame (filtering must not reach
// the next frame), and one hue per frame, told by its channels' order.
TEST(TreePicture, TheAtlasHoldsFourTreesEachInItsFrame) {
    TgaImage* image = readTgaImage(FROSTLINGS_ATLAS_PICTURE);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->status, TgaOk);
    ASSERT_EQ(image->bitsPerPixel, 32);
    ASSERT_EQ(image->width, 256);
    ASSERT_EQ(image->height, 256);
    const int side = 128;
    const int margin = 2;
    for (int frame = 0; frame < 4; ++frame) {
        const int x0 = side * (frame % 2);
        const int y0 = side * (1 - frame / 2); // memory rows count from the bottom
        long sums[3] = {0, 0, 0};
        int opaque = 0;
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                const unsigned char* p = pixelAt(image, x0 + x, y0 + y);
                ASSERT_TRUE(p[3] == 0 || p[3] == 255) << frame << ": " << x << ", " << y;
                const bool edge = x < margin || x >= side - margin || y >= side - margin;
                ASSERT_FALSE(edge && p[3] == 255) << frame << ": " << x << ", " << y;
                if (p[3] == 255 && y > side / 2) {
                    opaque++;
                    for (int c = 0; c < 3; ++c) {
                        sums[c] += p[c];
                    }
                }
            }
        }
        ASSERT_GT(opaque, side * side / 16) << frame;
        const long r = sums[0], g = sums[1], b = sums[2];
        switch (frame) {
        case 0: // the fir: green
            EXPECT_TRUE(g > 2 * r && g > 2 * b) << r << " " << g << " " << b;
            break;
        case 1: // the spruce: blue
            EXPECT_TRUE(b > g && g > r) << r << " " << g << " " << b;
            break;
        case 2: // the larch: gold
            EXPECT_TRUE(r > g && g > 2 * b) << r << " " << g << " " << b;
            break;
        default: // snow: pale, a little blue
            EXPECT_TRUE(b > g && g > r && r > b * 8 / 10) << r << " " << g << " " << b;
        }
    }
    releaseTgaImage(image);
}

TEST(TreePicture, EachPictureIsWhatTheToolDraws) {
    // (the tool's words, the committed file)
    const char* const cases[][2] = {{"", FROSTLINGS_TREE_PICTURE},
                                    {"--atlas", FROSTLINGS_ATLAS_PICTURE}};
    for (const auto& c : cases) {
        const std::string dir = makeTempDir();
        ASSERT_FALSE(dir.empty());
        const std::string out = dir + "/picture.tga";
        const std::string command = std::string(FROSTLINGS_TREE_TOOL) + " " + c[0] + " " + out;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const Bytes made = readFileBytes(out);
        EXPECT_EQ(made.size(), 18u + 256u * 256u * 4u) << c[1];
        EXPECT_TRUE(made == readFileBytes(c[1]))
            << c[1] << " differs from what tools/make_tree_picture " << c[0]
            << " draws: run it again";
        removeTempDir(dir);
    }
}
