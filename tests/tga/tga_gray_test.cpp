// Grey conversion and release on records made here.
#include "tga.h"
#include "tga_files.h"

#include <cstdlib>
#include <utility>

namespace {

// A record as the reader makes it, from malloc, holding a copy of block.
TgaImage* makeImage(uint8_t type, uint8_t bitsPerPixel, int16_t width, int16_t height,
                    const Bytes& block) {
    auto* image = static_cast<TgaImage*>(malloc(sizeof(TgaImage)));
    *image = {TgaOk, type, bitsPerPixel, width, height, mallocCopy(block)};
    return image;
}

} // namespace

TEST(TgaGray, ConvertsWithTruncatedWeightsAndDropsAlpha) {
    // (1,1,1) (128,128,128) (255,255,255) (255,0,0) (0,255,0) (0,0,255), in a 3 x 2 image.
    const Bytes rgb = {1, 1, 1, 128, 128, 128, 255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255};
    const Bytes grey = {0, 127, 255, 76, 150, 28};
    Bytes rgba;
    const unsigned char alphas[6] = {0, 255, 7, 99, 1, 200};
    for (int p = 0; p < 6; ++p) {
        rgba.insert(rgba.end(), rgb.begin() + p * 3, rgb.begin() + p * 3 + 3);
        rgba.push_back(alphas[p]);
    }
    const std::pair<uint8_t, Bytes> cases[] = {{24, rgb}, {32, rgba}};
    for (const auto& [bitsPerPixel, block] : cases) {
        SCOPED_TRACE(static_cast<int>(bitsPerPixel));
        TgaImage* image = makeImage(2, bitsPerPixel, 3, 2, block);
        convertTgaToGray(image);
        EXPECT_EQ(image->status, TgaOk);
        EXPECT_EQ(image->imageType, 3);
        EXPECT_EQ(image->bitsPerPixel, 8);
        EXPECT_EQ(image->width, 3);
        EXPECT_EQ(image->height, 2);
        ASSERT_NE(image->pixels, nullptr);
        EXPECT_EQ(Bytes(image->pixels, image->pixels + grey.size()), grey);
        releaseTgaImage(image);
    }
}

// 8-bit images are grey already; 16-bit ones and records without a block are
// left alone, and nothing outside a block is read (the sanitizer build checks).
TEST(TgaGray, LeavesOtherRecordsUnchanged) {
    struct KeptCase {
        const char* name;
        uint8_t type;
        uint8_t bitsPerPixel;
        int16_t width;
        int16_t height;
        bool hasBlock;
    };
    const KeptCase cases[] = {
        {"8-bit grey", 3, 8, 3, 2, true},
        {"16-bit", 2, 16, 3, 2, true},
        {"no block", 2, 24, 3, 2, false},
        {"negative width", 2, 24, -3, 2, true},
    };
    const Bytes block = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    for (const KeptCase& c : cases) {
        SCOPED_TRACE(c.name);
        TgaImage* image = makeImage(c.type, c.bitsPerPixel, c.width, c.height, block);
        if (!c.hasBlock) {
            free(image->pixels);
            image->pixels = nullptr;
        }
        unsigned char* before = image->pixels;
        convertTgaToGray(image);
        EXPECT_EQ(image->pixels, before);
        EXPECT_EQ(image->imageType, c.type);
        EXPECT_EQ(image->bitsPerPixel, c.bitsPerPixel);
        EXPECT_EQ(image->width, c.width);
        if (c.hasBlock) {
            EXPECT_EQ(Bytes(image->pixels, image->pixels + block.size()), block);
        }
        // A record with or without a block goes back whole.
        releaseTgaImage(image);
    }
    convertTgaToGray(nullptr);
    releaseTgaImage(nullptr);
}
