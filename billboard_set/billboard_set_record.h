// billboard_set_record — the record of a billboard set, private to
// billboard_set: billboard_set.cpp, and the tests that check its internals.
// Never installed, and no part of the interface: callers hold a set through
// billboard_set.h's incomplete type and read it through its functions.
#pragma once

#include "billboard_set.h"

// A set's private bookkeeping, allocated with it and only read or written
// by billboard_set.cpp: the cells its billboards are grouped into for
// culling, bounds on its positions and sizes, and which quads a fill may
// leave as they are.
struct BillboardSetCells;

// Made by billboardSetCreate or billboardSetCreateFrom, which own and fill
// every field; changed only by billboard_set.cpp.
// Arrays of "capacity" entries hold the live billboards first (0 .. count - 1);
// the entries beyond count keep what was last written there.
struct BillboardSet {
    int count;         // live billboards, 0 .. capacity
    int capacity;      // billboards the blocks hold, fixed at creation
    Float3* positions; // capacity positions, world units; owned (null when capacity is 0)
    // 2 * capacity floats (width, height) per billboard with BillboardKeepSizes,
    // else null: then every billboard is width x height; owned.
    float* sizes;
    float* rotations;       // capacity angles, radians, or null: then 0; owned
    unsigned char* colours; // 4 * capacity bytes (r, g, b, a) or null; owned
    float* frames;          // 4 * capacity floats (u0, v0, u1, v1) or null; owned
    unsigned char* flips;   // capacity BillboardFlip bits or null; owned
    float width, height;    // the size of every billboard when sizes is null
    int frameColumns;       // the atlas grid of billboardSetUpdateFrameIndices,
    int frameRows;          // 0 x 0 when none
    float* vertices;        // 12 * capacity floats: 4 corners x (x, y, z) per quad; owned
    // 8 * capacity floats: 4 corners x (s, t) per quad. Without frames and
    // flips, (0,0) (1,0) (1,1) (0,1) written at creation and never changed;
    // with them, written by each fill for its quads; owned.
    float* texCoords;
    // 16 * capacity bytes: RGBA8 for each corner of each quad, written by each
    // fill, when the set keeps colours; else null. Owned.
    unsigned char* quadColours;
    // capacity indices: the billboard each quad of the last fill was made
    // from (read it through billboardSetQuadSource); owned.
    unsigned* order;
    unsigned* sortKeys;    // 2 * capacity sort keys, sort work; owned
    unsigned* sortScratch; // capacity indices, sort work; owned
    // Quads the last fill wrote: count after BillboardOk (fewer with
    // culling), else 0.
    int filledQuads;
    int orderIsIdentity;      // 1 when the last fill left quad k = billboard k
    int culling;              // 1 after billboardSetChangeCulling with a projection, else 0
    float projection[16];     // the projection culling uses, column-major
    BillboardSetCells* cells; // owned
    int occlusion;            // 1 after billboardSetChangeOcclusion(set, 1), else 0
};
