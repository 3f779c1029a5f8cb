// billboard_gpu_layout — where a GPU set's vertices and indices lie in its
// buffers, in bytes and slots. Internal to billboard_gpu: never installed,
// and no part of its interface. Every byte count, offset and slot is taken
// in ptrdiff_t (the width of GLsizeiptr and GLintptr), so that no product
// passes an int, however large the capacity creation accepts.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

// ---- Bounds ----------------------------------------------------------------------

// Vertices and indices of one billboard: a quad of 4 corners, drawn as two
// triangles of 3 indices each.
constexpr int billboardGpuVerticesPerBillboard = 4;
constexpr int billboardGpuIndicesPerBillboard = 6;

// The largest capacity a set can have: a draw of every billboard is one
// glDrawElements of 6 indices a billboard, whose count is a GLsizei (an
// int). Below it, 4 x capacity vertex numbers fit an unsigned int index.
constexpr int billboardGpuMaxCapacity = INT_MAX / billboardGpuIndicesPerBillboard;

// ---- Bytes and slots ---------------------------------------------------------------

// Bytes from the start of a run of billboards to corner `corner` (0 .. 3) of
// billboard `billboard` in it, each vertex `stride` bytes. With corner 0,
// the bytes that `billboard` whole billboards take: buffer sizes, and the
// offsets and lengths of mapped ranges.
inline std::ptrdiff_t billboardGpuVertexByte(int billboard, int corner, int stride) {
    return (static_cast<std::ptrdiff_t>(billboard) * billboardGpuVerticesPerBillboard + corner) *
           stride;
}

// The slot of index k (0 .. 5) of quad `quad` in an index buffer. With k 0,
// the indices that `quad` whole quads take; times the index size, their bytes.
inline std::ptrdiff_t billboardGpuIndexSlot(int quad, int k) {
    return static_cast<std::ptrdiff_t>(quad) * billboardGpuIndicesPerBillboard + k;
}

// The number of billboard `billboard`'s corner 0 among the vertices, as an
// index buffer holds it: 4 x billboard, exact for every billboard below
// billboardGpuMaxCapacity.
inline uint32_t billboardGpuFirstVertex(uint32_t billboard) {
    return billboard * billboardGpuVerticesPerBillboard;
}

// Whether `billboards` billboards of `bytesPerBillboard` bytes each can be
// counted in a ptrdiff_t (always, where it is 64 bits wide): a larger buffer
// cannot be asked of GL, nor its CPU copy of malloc.
inline bool billboardGpuBytesFit(int billboards, int bytesPerBillboard) {
    return static_cast<uintmax_t>(billboards) * static_cast<uintmax_t>(bytesPerBillboard) <=
           static_cast<uintmax_t>(PTRDIFF_MAX);
}
