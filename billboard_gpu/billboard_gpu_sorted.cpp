// The GPU set's sorted draws: the painter's order of the billboards a draw
// draws, worked out on the CPU, and the index buffer of its own that holds
// it, written only when the order changes.
#include "billboard_gpu_record.h"

#include "billboard_sort.h"

#include <cstdlib>
#include <cstring>

// ---- Public functions ----------------------------------------------------------

BillboardGpuSort* billboardGpuMakeSort(int capacity) {
    BillboardGpuSort* sort =
        static_cast<BillboardGpuSort*>(std::calloc(1, sizeof(BillboardGpuSort)));
    // The record is zeroed, so billboardGpuReleaseSort can take it half built: free ignores the
    // null pointers and glDeleteBuffers ignores the name 0.
    if (sort == nullptr) {
        return nullptr;
    }
    // One entry more than capacity, so that a capacity of 0 never asks malloc for 0 bytes, which
    // may return null and would read as a failure here.
    const size_t n = static_cast<size_t>(capacity) + 1;
    sort->order = static_cast<unsigned*>(std::malloc(sizeof(unsigned) * n));
    sort->written = static_cast<unsigned*>(std::malloc(sizeof(unsigned) * n));
    // Two blocks in one: the keys, then from keys + capacity a second work area for the sort.
    sort->keys = static_cast<unsigned*>(std::malloc(sizeof(unsigned) * 2 * n));
    sort->scratch = static_cast<unsigned*>(std::malloc(sizeof(unsigned) * n));
    // No count equals -1, so the first write goes through even for an empty order.
    sort->writtenCount = -1;
    if (sort->order == nullptr || sort->written == nullptr || sort->keys == nullptr ||
        sort->scratch == nullptr) {
        billboardGpuReleaseSort(sort);
        return nullptr;
    }
    glGenBuffers(1, &sort->indexBuffer);
    // Bound as an array buffer because the element array binding belongs to the bound vertex array
    // object, which this would alter.
    glBindBuffer(GL_ARRAY_BUFFER, sort->indexBuffer);
    if (!billboardGpuAllocateBuffer(GL_ARRAY_BUFFER, billboardGpuIndexBytes(capacity),
                                    GL_STREAM_DRAW)) {
        billboardGpuReleaseSort(sort);
        return nullptr;
    }
    return sort;
}

void billboardGpuReleaseSort(BillboardGpuSort* sort) {
    if (sort == nullptr) {
        return;
    }
    glDeleteBuffers(1, &sort->indexBuffer);
    std::free(sort->order);
    std::free(sort->written);
    std::free(sort->keys);
    std::free(sort->scratch);
    std::free(sort);
}

void billboardGpuSortForDraw(BillboardGpuSet* set, const BillboardView& view,
                             const BillboardFrame& f, BillboardSortOrder sortOrder) {
    BillboardGpuSort* sort = set->sort;
    int n = 0;
    for (int i = 0; i < set->count; ++i) {
        // With culling on, the cells' seen flags must already be those of this view.
        if (!set->culling || set->cells->seen[set->cells->grid.cellOf[i]]) {
            sort->order[n++] = static_cast<unsigned>(i);
        }
    }
    writeBillboardSortKeys(set->positions, set->sizes, set->width, set->height, sort->order, n,
                           billboardSortMeasureOf(view, f), sortOrder, sort->keys);
    sortBillboardOrderByKeys(sort->order, sort->keys, n, sort->scratch, sort->keys + set->capacity);
    sort->count = n;
}

bool billboardGpuWriteSortedIndices(BillboardGpuSort* sort) {
    const int n = sort->count;
    // The counts are compared first, so memcmp reads only entries of written that an earlier write
    // filled.
    if (n == sort->writtenCount &&
        std::memcmp(sort->order, sort->written, sizeof(unsigned) * static_cast<size_t>(n)) == 0) {
        return true;
    }
    // Forgotten before the write: if it fails, the next call writes again even for an unchanged
    // order.
    sort->writtenCount = -1;
    if (!billboardGpuWriteIndices(sort->indexBuffer, sort->order, n)) {
        return false;
    }
    std::memcpy(sort->written, sort->order, sizeof(unsigned) * static_cast<size_t>(n));
    sort->writtenCount = n;
    ++sort->writes;
    return true;
}
