// Mip chains for alpha-cut-out pictures.

#include "cutout_mips.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// ---- Constants -----------------------------------------------------------------

// Bisection steps of the coverage scale: the interval 0..maxAlphaScale
// shrinks below 1e-9, far finer than one step of 8-bit alpha.
static const int scaleSteps = 48;
// A level whose texels are all at alpha 1 of 255 reaches any reference below
// 1 with this factor.
static const double maxAlphaScale = 256.0;

// ---- Internal helpers ------------------------------------------------------------

// Smallest 8-bit alpha that passes: a / 255 > r.
static int passingAlpha(float alphaReference) {
    int a = static_cast<int>(std::floor(alphaReference * 255.0f));
    while (a <= 255 && !(a / 255.0f > alphaReference)) {
        a++;
    }
    return a;
}

static unsigned char scaledAlpha(int alpha, double scale) {
    const double a = std::floor(alpha * scale + 0.5);
    return static_cast<unsigned char>(a > 255.0 ? 255.0 : a);
}

// Fraction passing once every alpha is scaled, from the level's histogram.
static double scaledCoverage(const long histogram[256], long texels, int passing, double scale) {
    long passed = 0;
    for (int a = 0; a < 256; a++) {
        if (scaledAlpha(a, scale) >= passing) {
            passed += histogram[a];
        }
    }
    return static_cast<double>(passed) / static_cast<double>(texels);
}

// Where texel k of a side of `side` texels begins in the side of `sourceSide`
// above it: k * sourceSide / side, rounded down. The product is formed in 64
// bits: it passes INT_MAX from a side of 65536.
static int sourceStart(int k, int sourceSide, int side) {
    return static_cast<int>(static_cast<int64_t>(k) * sourceSide / side);
}

// The texel (x, y) of the level below averages the source rectangle
// [x w / nw, (x + 1) w / nw) x [y h / nh, (y + 1) h / nh).
static void boxFilter(const MipLevel& src, MipLevel* dst) {
    for (int y = 0; y < dst->height; y++) {
        const int y0 = sourceStart(y, src.height, dst->height);
        const int y1 = std::max(y0 + 1, sourceStart(y + 1, src.height, dst->height));
        for (int x = 0; x < dst->width; x++) {
            const int x0 = sourceStart(x, src.width, dst->width);
            const int x1 = std::max(x0 + 1, sourceStart(x + 1, src.width, dst->width));
            double weighted[3] = {0, 0, 0};
            double plain[3] = {0, 0, 0};
            double alpha = 0;
            for (int sy = y0; sy < y1; sy++) {
                for (int sx = x0; sx < x1; sx++) {
                    const unsigned char* p = src.pixels + mipTexelOffset(src, sx, sy);
                    for (int c = 0; c < 3; c++) {
                        weighted[c] += p[c] * static_cast<double>(p[3]);
                        plain[c] += p[c];
                    }
                    alpha += p[3];
                }
            }
            const double n = static_cast<double>((x1 - x0) * (y1 - y0));
            unsigned char* q = dst->pixels + mipTexelOffset(*dst, x, y);
            for (int c = 0; c < 3; c++) {
                const double v = alpha > 0 ? weighted[c] / alpha : plain[c] / n;
                q[c] = static_cast<unsigned char>(std::floor(v + 0.5));
            }
            q[3] = static_cast<unsigned char>(std::floor(alpha / n + 0.5));
        }
    }
}

// Scales the level's alpha so that its covered fraction comes within one
// texel of the target. Coverage grows with the scale, so bisection finds the
// step where it crosses the target: below it at `low`, at or above it at
// `high`. The level takes `low`; then, of the texels that only `high` lets
// pass, an evenly spread share is raised to the passing alpha, as many as
// the target still lacks (a level of few distinct alphas could not reach it
// by a scale alone). Returns the scale.
static double scaleToCoverage(MipLevel* level, int passing, double target) {
    long histogram[256] = {0};
    const long texels = static_cast<long>(level->width) * level->height;
    for (long i = 0; i < texels; i++) {
        histogram[level->pixels[4 * i + 3]]++;
    }
    double low = 0.0;
    double high = maxAlphaScale;
    for (int step = 0; step < scaleSteps; step++) {
        const double middle = 0.5 * (low + high);
        if (scaledCoverage(histogram, texels, passing, middle) < target) {
            low = middle;
        } else {
            high = middle;
        }
    }
    const long wanted = static_cast<long>(std::floor(target * texels + 0.5));
    const long passedLow = static_cast<long>(
        std::floor(scaledCoverage(histogram, texels, passing, low) * texels + 0.5));
    long candidates = 0;
    for (long i = 0; i < texels; i++) {
        const int a = level->pixels[4 * i + 3];
        candidates += (scaledAlpha(a, low) < passing && scaledAlpha(a, high) >= passing) ? 1 : 0;
    }
    const long raise = std::min(candidates, std::max(0L, wanted - passedLow));
    // The running share seen * raise / candidates, as its whole part (steps)
    // and the remainder: the product itself could pass a long.
    long share = 0;
    for (long i = 0; i < texels; i++) {
        unsigned char* alpha = level->pixels + 4 * i + 3;
        const bool candidate =
            scaledAlpha(*alpha, low) < passing && scaledAlpha(*alpha, high) >= passing;
        *alpha = scaledAlpha(*alpha, low);
        if (candidate) {
            // A candidate is raised when the running share steps up past it.
            share += raise;
            if (share >= candidates) {
                share -= candidates;
                *alpha = static_cast<unsigned char>(passing);
            }
        }
    }
    return low;
}

static unsigned char* newLevelPixels(int width, int height) {
    return static_cast<unsigned char*>(malloc(static_cast<size_t>(width) * height * 4));
}

// ---- Public functions ------------------------------------------------------------

const char* mipStatusName(MipStatus status) {
    switch (status) {
    case MipOk:
        return "ok";
    case MipBadInput:
        return "bad input";
    case MipOutOfMemory:
        return "out of memory";
    }
    return "unknown mip status";
}

// The coverage levels are filtered from the box levels above them, not from
// the scaled ones, so one level's scale does not compound into the next.
MipStatus buildMipChain(const unsigned char* rgba, int width, int height, MipFilter filter,
                        float alphaReference, int smallestSide, MipChain* out) {
    if (out == nullptr) {
        return MipBadInput;
    }
    memset(out, 0, sizeof *out);
    if (rgba == nullptr || width < 1 || height < 1 || smallestSide < 1 ||
        (filter != MipBox && filter != MipCoverage) || !(alphaReference >= 0.0f) ||
        !(alphaReference < 1.0f)) {
        return MipBadInput;
    }
    out->levels[0] = {width, height, newLevelPixels(width, height)};
    out->alphaScale[0] = 1.0f;
    if (out->levels[0].pixels == nullptr) {
        memset(out, 0, sizeof *out);
        return MipOutOfMemory;
    }
    memcpy(out->levels[0].pixels, rgba, static_cast<size_t>(width) * height * 4);
    out->levelCount = 1;

    const int passing = passingAlpha(alphaReference);
    const double target = mipCoveredFraction(out->levels[0], alphaReference);
    // The unscaled box level above the one being built.
    MipLevel box = out->levels[0];
    unsigned char* spare = nullptr;
    MipStatus status = MipOk;
    while (out->levelCount < mipMaxLevels && (box.width > 1 || box.height > 1)) {
        const int w = std::max(1, box.width / 2);
        const int h = std::max(1, box.height / 2);
        if (w < smallestSide || h < smallestSide) {
            break;
        }
        MipLevel next = {w, h, newLevelPixels(w, h)};
        if (next.pixels == nullptr) {
            status = MipOutOfMemory;
            break;
        }
        boxFilter(box, &next);
        float scale = 1.0f;
        if (filter == MipCoverage) {
            // The box level stays aside as the source of the next one.
            unsigned char* unscaled = newLevelPixels(w, h);
            if (unscaled == nullptr) {
                free(next.pixels);
                status = MipOutOfMemory;
                break;
            }
            memcpy(unscaled, next.pixels, static_cast<size_t>(w) * h * 4);
            scale = static_cast<float>(scaleToCoverage(&next, passing, target));
            free(spare);
            spare = unscaled;
            box = {w, h, unscaled};
        } else {
            box = next;
        }
        out->levels[out->levelCount] = next;
        out->alphaScale[out->levelCount] = scale;
        out->levelCount++;
    }
    free(spare);
    if (status != MipOk) {
        releaseMipChain(out);
    }
    return status;
}

size_t mipTexelOffset(const MipLevel& level, int x, int y) {
    return 4 * (static_cast<size_t>(y) * static_cast<size_t>(level.width) + static_cast<size_t>(x));
}

void releaseMipChain(MipChain* chain) {
    if (chain == nullptr) {
        return;
    }
    for (int k = 0; k < chain->levelCount; k++) {
        free(chain->levels[k].pixels);
    }
    memset(chain, 0, sizeof *chain);
}

float mipCoveredFraction(const MipLevel& level, float alphaReference) {
    const long texels = static_cast<long>(level.width) * level.height;
    if (texels <= 0 || level.pixels == nullptr) {
        return 0.0f;
    }
    const int passing = passingAlpha(alphaReference);
    long passed = 0;
    for (long i = 0; i < texels; i++) {
        passed += level.pixels[4 * i + 3] >= passing ? 1 : 0;
    }
    return static_cast<float>(static_cast<double>(passed) / static_cast<double>(texels));
}
