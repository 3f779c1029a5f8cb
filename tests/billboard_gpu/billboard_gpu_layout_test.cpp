// Where the GPU set's vertices and indices lie in its buffers, at the
// largest capacity creation accepts: every byte count, offset and slot
// against the same product taken in unsigned 64-bit arithmetic. A real set
// that large needs buffers of tens of gigabytes; these are the sums its
// uploads, maps and draws are made of. No GL.
#include "billboard_gpu_layout.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

// ---- Helpers ---------------------------------------------------------------

// Bytes a vertex lies from its run's start: (4 b + k) x stride, unsigned.
static unsigned long long vertexByte(unsigned long long billboard, unsigned long long corner,
                                     unsigned long long stride) {
    return (billboard * 4 + corner) * stride;
}

static const int last = billboardGpuMaxCapacity - 1;

// ---- Bounds ------------------------------------------------------------------------

TEST(BillboardGpuLayout, TheLargestCapacityIsTheLargestWhoseIndicesAnIntCounts) {
    EXPECT_EQ(billboardGpuMaxCapacity, 357913941);
    EXPECT_LE(6LL * billboardGpuMaxCapacity, static_cast<long long>(INT_MAX));
    EXPECT_GT(6LL * (billboardGpuMaxCapacity + 1), static_cast<long long>(INT_MAX));
}

// ---- Bytes and slots -------------------------------------------------------------

TEST(BillboardGpuLayout, VertexBytesPassAnIntWithoutOverflow) {
    struct Row {
        const char* what;
        int billboard, corner, stride;
    };
    // Main vertices of 3, 5 and 7 floats; look vertices of 12 bytes, the
    // first of which past an int's bytes is billboard 44,739,242's corner 3.
    const Row rows[] = {
        {"the first vertex", 0, 0, 12},
        {"a corner of the second billboard", 1, 2, 20},
        {"the last look vertex an int reaches", 44739242, 2, 12},
        {"the first look vertex past an int", 44739242, 3, 12},
        {"the last corner of the largest set, positions only", last, 3, 12},
        {"the last corner of the largest set, sizes too", last, 3, 20},
        {"the last corner of the largest set, sizes and rotations", last, 3, 28},
        {"the bytes of the largest main buffer", billboardGpuMaxCapacity, 0, 28},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const unsigned long long want = vertexByte(static_cast<unsigned long long>(row.billboard),
                                                   static_cast<unsigned long long>(row.corner),
                                                   static_cast<unsigned long long>(row.stride));
        const std::ptrdiff_t got = billboardGpuVertexByte(row.billboard, row.corner, row.stride);
        EXPECT_GE(got, 0);
        EXPECT_EQ(static_cast<unsigned long long>(got), want);
    }
    EXPECT_GT(vertexByte(44739242, 3, 12), static_cast<unsigned long long>(INT_MAX));
    EXPECT_LE(vertexByte(44739242, 2, 12), static_cast<unsigned long long>(INT_MAX));
}

TEST(BillboardGpuLayout, IndexSlotsAndFirstVerticesReachTheLargestSet) {
    struct Row {
        int quad, k;
    };
    const Row rows[] = {{0, 0}, {1, 4}, {last, 5}, {billboardGpuMaxCapacity, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.quad);
        const std::ptrdiff_t slot = billboardGpuIndexSlot(row.quad, row.k);
        EXPECT_EQ(static_cast<unsigned long long>(slot),
                  static_cast<unsigned long long>(row.quad) * 6 + static_cast<unsigned>(row.k));
    }
    // The index buffer of the largest set, in bytes: past 4 GiB.
    EXPECT_EQ(static_cast<unsigned long long>(billboardGpuIndexSlot(billboardGpuMaxCapacity, 0)) *
                  sizeof(uint32_t),
              static_cast<unsigned long long>(billboardGpuMaxCapacity) * 24);
    for (uint32_t b : {0u, 1u, static_cast<uint32_t>(last)}) {
        EXPECT_EQ(static_cast<unsigned long long>(billboardGpuFirstVertex(b)),
                  static_cast<unsigned long long>(b) * 4);
    }
}

TEST(BillboardGpuLayout, TheLargestSetsBytesCanBeCounted) {
    // 112 bytes a billboard: one main-buffer vertex of 7 floats a corner.
    EXPECT_TRUE(billboardGpuBytesFit(billboardGpuMaxCapacity + 1, 112));
    EXPECT_TRUE(billboardGpuBytesFit(INT_MAX, INT_MAX) == (sizeof(std::ptrdiff_t) >= 8));
}
