// The committed tree picture: what the demo needs of it, and that the tool
// in tools/ still makes exactly this file.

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

TEST(TreePicture, IsWhatTheToolDraws) {
    const std::string dir = makeTempDir();
    ASSERT_FALSE(dir.empty());
    const std::string out = dir + "/tree.tga";
    const std::string command = std::string(FROSTLINGS_TREE_TOOL) + " " + out;
    ASSERT_EQ(std::system(command.c_str()), 0);
    const Bytes made = readFileBytes(out);
    EXPECT_EQ(made.size(), 18u + 256u * 256u * 4u);
    EXPECT_TRUE(made == readFileBytes(FROSTLINGS_TREE_PICTURE))
        << "data/tree.tga differs from what tools/make_tree_picture draws: run it again";
    removeTempDir(dir);
}
