// make_tree_picture: draws the demo's tree texture, or the lab's atlas of
// four trees, and writes it as an uncompressed 32-bit TGA, bottom row first.
//
//   usage: make_tree_picture [output.tga]            (default: tree.tga)
//          make_tree_picture --atlas [output.tga]    (default: tree_atlas.tga)
//
// The picture is a fir: a trunk and three stacked canopy layers, lit from the
// upper left. Alpha is 255 inside the tree and 0 outside, with no soft edge:
// the demo draws its trees unsorted with depth writes on, so partial alpha
// would leave fringes. The demo multiplies every texel by (1, 0.5, 0.5), so
// the greens here are bright enough to stay green after that.
//
//            /\             layer 2, rows 150..250
//           /  \  .
//          /\   \  .        layer 1, rows  95..205
//         /  \   \  .
//        /\   \   \  .      layer 0, rows  40..160
//       /__\___\___\  .
//           ||              trunk,   rows   0..56
//
// The atlas is 256 x 256 pixels in 2 x 2 frames of 128 x 128, numbered from
// the top left along each row: 0 the fir above, 1 a slender blue spruce, 2 a
// broad larch in autumn gold, 3 a fir under snow. Each frame is its tree
// drawn in the fir's 256 x 256 space and read at every second pixel, with a
// clear margin of at least 2 pixels at its sides and top so that filtering does not
// reach into the next frame. Each tree keeps one hue throughout (the light
// scales all three channels alike), so that a frame can be told by its hue.
//
// Same output for every run: the "noise" is a fixed hash of the position.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tga.h"

// ---- Constants -----------------------------------------------------------------

static const int size = 256; // pixels, both ways: a power of two for any GL
static const int centreX = size / 2;

static const int atlasColumns = 2;
static const int atlasFrameSide = size / atlasColumns;

// ---- Types -----------------------------------------------------------------------

struct Layer {
    int base;      // lowest row of the layer
    int top;       // row of its tip
    int halfWidth; // at the base, in pixels
};

struct Rgb {
    double r, g, b;
};

// One tree: its canopy layers from the bottom up, its trunk and colours, in
// the 256 x 256 space of the demo's picture.
struct TreeShape {
    const Layer* layers;
    int layerCount;
    int trunkTop;
    int trunkHalfWidth;
    Rgb needles; // the canopy's colour at full light
    Rgb bark;    // the trunk's colour at full light
    Rgb outside; // under alpha 0, close to the outline's colours
};

// ---- Constants of those types ------------------------------------------------------

static const Layer firLayers[] = {{40, 160, 112}, {95, 205, 86}, {150, 250, 60}};
static const Layer spruceLayers[] = {{40, 130, 78}, {80, 170, 64}, {120, 210, 50}, {160, 250, 36}};
static const Layer larchLayers[] = {{45, 175, 120}, {120, 245, 92}};
static const Layer snowyLayers[] = {{40, 150, 100}, {90, 195, 78}, {140, 240, 54}};

// The demo's tree.
static const TreeShape fir = {firLayers, 3, 56, 13, {35, 210, 70}, {125, 110, 75}, {20, 90, 35}};
// The atlas's frames in their order.
static const TreeShape atlasTrees[] = {
    fir,
    {spruceLayers, 4, 56, 10, {50, 150, 215}, {110, 95, 80}, {25, 75, 105}},
    {larchLayers, 2, 60, 12, {235, 150, 30}, {105, 80, 60}, {115, 75, 15}},
    {snowyLayers, 3, 56, 13, {205, 220, 235}, {125, 110, 75}, {100, 110, 115}},
};
static_assert(sizeof atlasTrees / sizeof atlasTrees[0] == atlasColumns * atlasColumns,
              "one tree per frame of the atlas");

// ---- Internal helpers --------------------------------------------------------------

// A fixed pseudo-random value in 0..1 for a pixel.
static double grain(int x, int y) {
    uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return ((h ^ (h >> 16)) & 0xffff) / 65535.0;
}

// The lower edge of a layer hangs in soft scallops, a few pixels deep.
static double layerBottom(const Layer& layer, int x) {
    return layer.base + 5.0 * std::fabs(std::sin((x - centreX) * 0.16));
}

// Half-width of a layer at row y, or -1 when the row is outside it.
static double layerHalfWidthAt(const Layer& layer, int x, int y) {
    if (y < layerBottom(layer, x) || y > layer.top) {
        return -1;
    }
    return layer.halfWidth * static_cast<double>(layer.top - y) / (layer.top - layer.base);
}

// Topmost layer of the tree covering the pixel, or -1.
static int layerAt(const TreeShape& tree, int x, int y) {
    for (int k = tree.layerCount - 1; k >= 0; --k) {
        const double w = layerHalfWidthAt(tree.layers[k], x, y);
        if (w >= 0 && std::abs(x - centreX) <= w) {
            return k;
        }
    }
    return -1;
}

static Rgb needleColour(const TreeShape& tree, int k, int x, int y) {
    const Layer* layers = tree.layers;
    const Layer& layer = layers[k];
    const double w = layerHalfWidthAt(layer, x, y);
    // 0 at the lit left edge, 1 at the right edge.
    const double across = w > 0 ? (x - (centreX - w)) / (2 * w) : 0.5;
    double light = 1.15 - 0.55 * across;
    // The layer above casts a shadow just below its own lower edge.
    if (k + 1 < tree.layerCount && y < layerBottom(layers[k + 1], x) &&
        y > layerBottom(layers[k + 1], x) - 14 && std::abs(x - centreX) < layers[k + 1].halfWidth) {
        light *= 0.72;
    }
    // Slanting needle strokes and a little grain.
    const double stroke =
        0.88 + 0.12 * std::sin((x - centreX) * 0.9 + y * 1.7 * (x < centreX ? 1 : -1));
    light *= stroke * (0.92 + 0.16 * grain(x, y));
    return {tree.needles.r * light, tree.needles.g * light, tree.needles.b * light};
}

static Rgb barkColour(const TreeShape& tree, int x, int y) {
    const double across =
        static_cast<double>(x - (centreX - tree.trunkHalfWidth)) / (2 * tree.trunkHalfWidth);
    const double light = (1.1 - 0.5 * across) * (0.85 + 0.3 * grain(x / 3, y));
    return {tree.bark.r * light, tree.bark.g * light, tree.bark.b * light};
}

static unsigned char clampByte(double v) {
    return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// The RGBA of the tree's pixel (x, y), y from the bottom, in the 256 x 256 space.
static void drawTreePixel(const TreeShape& tree, int x, int y, unsigned char* p) {
    const int k = layerAt(tree, x, y);
    const bool trunk = y < tree.trunkTop && std::abs(x - centreX) <= tree.trunkHalfWidth;
    Rgb c;
    unsigned char alpha = 255;
    if (k >= 0) {
        c = needleColour(tree, k, x, y);
    } else if (trunk) {
        c = barkColour(tree, x, y);
    } else {
        // Outside: a dark shade of the tree, so that texels filtered across
        // the outline do not darken it; alpha 0 hides it.
        c = tree.outside;
        alpha = 0;
    }
    p[0] = clampByte(c.r);
    p[1] = clampByte(c.g);
    p[2] = clampByte(c.b);
    p[3] = alpha;
}

// ---- Program -------------------------------------------------------------------------

int main(int argc, char** argv) {
    const bool atlas = argc > 1 && strcmp(argv[1], "--atlas") == 0;
    const int pathArgument = atlas ? 2 : 1;
    const char* path = argc > pathArgument ? argv[pathArgument]
                       : atlas             ? "tree_atlas.tga"
                                           : "tree.tga";
    unsigned char* pixels = static_cast<unsigned char*>(malloc(size * size * 4));
    if (pixels == nullptr) {
        fprintf(stderr, "make_tree_picture: out of memory\n");
        return 1;
    }
    // Row 0 is the bottom row, as the TGA writer's descriptor declares. An
    // atlas frame's row 0 is the bottom of its frame, and frame rows count
    // from the top.
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            unsigned char* p = pixels + (y * size + x) * 4;
            if (!atlas) {
                drawTreePixel(fir, x, y, p);
                continue;
            }
            const int column = x / atlasFrameSide;
            const int row = atlasColumns - 1 - y / atlasFrameSide;
            const TreeShape& tree = atlasTrees[row * atlasColumns + column];
            drawTreePixel(tree, 2 * (x % atlasFrameSide), 2 * (y % atlasFrameSide), p);
        }
    }
    // The writer takes the buffer over once the file is open.
    const TgaStatus status = writeTgaImage(path, size, size, 32, pixels);
    if (status != TgaOk) {
        // Printed first: the free below may change errno.
        char why[160];
        fprintf(stderr, "make_tree_picture: cannot write %s: %s\n", path,
                tgaStatusWithReason(status, errno, why, sizeof why));
        if (status == TgaOpenError || status == TgaUnsupportedType) {
            free(pixels);
        }
        return 1;
    }
    return 0;
}
