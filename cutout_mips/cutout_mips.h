// cutout_mips — mip chains of alpha-cut-out pictures that keep their coverage, on the CPU.
//
// Usage:
//     #include "cutout_mips.h"
//     unsigned char picture[16 * 16 * 4] = {};
//     for (int i = 0; i < 16 * 16; i += 3) {
//         picture[i * 4 + 3] = 255; // every third texel opaque
//     }
//     MipChain chain;
//     const MipStatus status = buildMipChain(picture, 16, 16, MipCoverage, 0.5f, 1, &chain);
//     if (status != MipOk) {
//         fprintf(stderr, "no chain: %s\n", mipStatusName(status));
//         return;
//     }
//     printf("%d levels; 8 x 8 covers %.3f\n", chain.levelCount,
//            mipCoveredFraction(chain.levels[1], 0.5f));
//     releaseMipChain(&chain);
//
// Does not:
// - call GL: the caller uploads each level (glTexImage2D, level by level)
//   and picks the texture filters;
// - read or write files, print or keep state;
// - take any layout but RGBA, 8 bits a channel.
//
// An alpha-tested cut-out thins out with distance when its mip levels are
// plain averages: a thin branch of opaque texels on a transparent ground
// averages to an alpha below the test's reference and vanishes. The
// coverage filter scales each level's alpha so that the fraction of texels
// passing the test stays that of level 0.
//
// Conventions
// - Pictures are RGBA, 8 bits a channel, rows bottom first, as tga.h reads a
//   32-bit file and as glTexImage2D takes GL_RGBA / GL_UNSIGNED_BYTE.
// - A texel "passes" the alpha test of reference r (0..1) when
//   alpha / 255 > r, as glAlphaFunc(GL_GREATER, r) decides for an unfiltered
//   texel when r stays clear of the half steps (k + 0.5) / 255: a GL may
//   round the reference to 8 bits before it compares, and then 0.5, which is
//   127.5 / 255, cuts alpha 128 that the arithmetic lets pass.
//   mipCutoutReference is such a reference.
// - Level sizes halve as GL's do: max(1, w / 2) x max(1, h / 2). Each texel of
//   a level averages the rectangle of the level above that it covers (2 x 2,
//   or 3 along an odd side), colour weighted by alpha so that transparent
//   texels lend no colour to the edge.
// - Ownership: a chain owns every level's pixels (malloc); release it with
//   releaseMipChain.
#pragma once

#include <cstddef>

// ---- Status codes and filters ------------------------------------------------

// What buildMipChain made of its input.
enum MipStatus : int { MipOk = 0, MipBadInput = -1, MipOutOfMemory = -2 };

// The status as static text: "ok", "bad input", "out of memory", and
// "unknown mip status" for any other value. Never null; not to be freed.
const char* mipStatusName(MipStatus status);

// How each level is made from the one above. The underlying type is int;
// any other value is refused as MipBadInput.
//
// The coverage filter scales a level's alpha by the largest factor that
// leaves it below level 0's covered fraction, then raises an evenly spread
// share of the texels that the next factor step would let pass to the
// passing alpha: the level covers level 0's fraction to within one texel
// (a level of few texels, such as 2 x 2, cannot come closer than that).
enum MipFilter : int {
    MipBox = 1,      // each level the plain (alpha-weighted) average of the one above
    MipCoverage = 2, // the box level, its alpha then scaled to keep level 0's covered fraction
};

// ---- The reference -------------------------------------------------------------

// The alpha test's reference to cut a chain at (GL_GREATER): alpha 128 and
// above pass, 127 and below are cut. A quarter step above 127 / 255, so a GL
// that compares in floats and one that rounds or truncates the reference to
// 8 bits cut at the same alpha.
constexpr float mipCutoutReference = 127.25f / 255.0f;

// ---- The chain -----------------------------------------------------------------

// Enough levels for a side of 32767, the largest a TGA holds.
constexpr int mipMaxLevels = 16;

struct MipLevel {
    int width, height;     // texels
    unsigned char* pixels; // width * height * 4 bytes, RGBA, bottom row first; owned by the chain
};

struct MipChain {
    int levelCount;                // 0 when empty; level 0 is a copy of the picture
    MipLevel levels[mipMaxLevels]; // levels[0 .. levelCount-1]; the rest zero
    // MipCoverage: the factor applied to each level's alpha before the share
    // is raised (1 for level 0 and for MipBox).
    float alphaScale[mipMaxLevels];
};

// Builds levels from the picture (width x height texels at rgba, read only)
// down to the last one whose sides are both at least smallestSide (1 gives
// the whole chain to 1 x 1; a side already below it gives level 0 alone),
// mipMaxLevels at most: from a side of 65536 on, the chain stops above that.
// alphaReference is the alpha test's reference the coverage filter keeps
// (0 <= r < 1). On success *out holds the chain, which the caller releases,
// and MipOk is returned; otherwise *out is empty and the status tells why: a
// null pointer, a side below 1, an unknown filter, a reference outside 0..1
// or a smallestSide below 1 are MipBadInput.
MipStatus buildMipChain(const unsigned char* rgba, int width, int height, MipFilter filter,
                        float alphaReference, int smallestSide, MipChain* out);

// Frees every level and leaves the chain empty; an empty chain or null is fine.
void releaseMipChain(MipChain* chain);

// Byte offset of texel (x, y), x from the left and y from the bottom, in the
// level's pixels: 4 * (y * width + x), formed in size_t, so that it holds past
// 2^29 texels (a 32767 x 16385 picture has more) and for any side an int holds.
// x and y lie within the level; nothing is checked.
size_t mipTexelOffset(const MipLevel& level, int x, int y);

// ---- Measure ---------------------------------------------------------------------

// Fraction of the level's texels that pass an alpha test of reference r,
// 0..1; 0 for a level without texels.
float mipCoveredFraction(const MipLevel& level, float alphaReference);
