// make_tree_picture: draws the demo's tree texture and writes it as an
// uncompressed 32-bit TGA, bottom row first.
//
//   usage: make_tree_picture [output.tga]      (default: tree.tga)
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

struct Layer {
    int base;      // lowest row of the layer
    int top;       // row of its tip
    int halfWidth; // at the base, in pixels
};
static const Layer layers[] = {{40, 160, 112}, {95, 205, 86}, {150, 250, 60}};
static const int layerCount = sizeof layers / sizeof layers[0];

static const int trunkTop = 56;
static const int trunkHalfWidth = 13;

// ---- Types -----------------------------------------------------------------------

struct Rgb {
    double r, g, b;
};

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

// Topmost layer covering the pixel, or -1.
static int layerAt(int x, int y) {
    for (int k = layerCount - 1; k >= 0; --k) {
        const double w = layerHalfWidthAt(layers[k], x, y);
        if (w >= 0 && std::abs(x - centreX) <= w) {
            return k;
        }
    }
    return -1;
}

static Rgb needleColour(int k, int x, int y) {
    const Layer& layer = layers[k];
    const double w = layerHalfWidthAt(layer, x, y);
    // 0 at the lit left edge, 1 at the right edge.
    const double across = w > 0 ? (x - (centreX - w)) / (2 * w) : 0.5;
    double light = 1.15 - 0.55 * across;
    // The layer above casts a shadow just below its own lower edge.
    if (k + 1 < layerCount && y < layerBottom(layers[k + 1], x) &&
        y > layerBottom(layers[k + 1], x) - 14 && std::abs(x - centreX) < layers[k + 1].halfWidth) {
        light *= 0.72;
    }
    // Slanting needle strokes and a little grain.
    const double stroke =
        0.88 + 0.12 * std::sin((x - centreX) * 0.9 + y * 1.7 * (x < centreX ? 1 : -1));
    light *= stroke * (0.92 + 0.16 * grain(x, y));
    return {35 * light, 210 * light, 70 * light};
}

static Rgb barkColour(int x, int y) {
    const double across =
        static_cast<double>(x - (centreX - trunkHalfWidth)) / (2 * trunkHalfWidth);
    const double light = (1.1 - 0.5 * across) * (0.85 + 0.3 * grain(x / 3, y));
    return {125 * light, 110 * light, 75 * light};
}

static unsigned char clampByte(double v) {
    return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// ---- Program -------------------------------------------------------------------------

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "tree.tga";
    unsigned char* pixels = static_cast<unsigned char*>(malloc(size * size * 4));
    if (pixels == nullptr) {
        fprintf(stderr, "make_tree_picture: out of memory\n");
        return 1;
    }
    // Row 0 is the bottom row, as the TGA writer's descriptor declares.
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            unsigned char* p = pixels + (y * size + x) * 4;
            const int k = layerAt(x, y);
            const bool trunk = y < trunkTop && std::abs(x - centreX) <= trunkHalfWidth;
            Rgb c;
            unsigned char alpha = 255;
            if (k >= 0) {
                c = needleColour(k, x, y);
            } else if (trunk) {
                c = barkColour(x, y);
            } else {
                // Outside: a dark green, so that texels filtered across the
                // outline do not darken it; alpha 0 hides it.
                c = {20, 90, 35};
                alpha = 0;
            }
            p[0] = clampByte(c.r);
            p[1] = clampByte(c.g);
            p[2] = clampByte(c.b);
            p[3] = alpha;
        }
    }
    // The writer takes the buffer over once the file is open.
    const TgaStatus status = writeTgaImage(path, size, size, 32, pixels);
    if (status != TgaOk) {
        // Printed first: the free below may change errno.
        fprintf(stderr, "make_tree_picture: cannot write %s: %s (%s)\n", path,
                tgaStatusName(status), strerror(errno));
        if (status == TgaOpenError || status == TgaUnsupportedType) {
            free(pixels);
        }
        return 1;
    }
    return 0;
}
