#include "billboard_cells.h"

#include <cfloat>
#include <cmath>
#include <cstring>

// ---- Internal helpers ------------------------------------------------------

static float smaller(float a, float b) {
    return b < a ? b : a;
}

static float larger(float a, float b) {
    return b > a ? b : a;
}

// ---- Public functions ------------------------------------------------------

int chooseBillboardCellDims(const double extent[3], int n, int maxCells, int dims[3]) {
    int wanted = n / billboardsPerCell;
    wanted = wanted < 1 ? 1 : (wanted > maxCells ? maxCells : wanted);
    double volume = 1.0;
    int spreadAxes = 0;
    for (int a = 0; a < 3; ++a) {
        if (extent[a] > 0.0) {
            volume *= extent[a];
            ++spreadAxes;
        }
    }
    double side = spreadAxes > 0 ? std::pow(volume / wanted, 1.0 / spreadAxes) : 1.0;
    for (;;) {
        // Products of up to three counts of at most maxCells each.
        long long total = 1;
        for (int a = 0; a < 3; ++a) {
            double steps = extent[a] > 0.0 ? std::ceil(extent[a] / side) : 1.0;
            steps = steps < 1.0 ? 1.0 : (steps > maxCells ? maxCells : steps);
            dims[a] = static_cast<int>(steps);
            total *= dims[a];
        }
        if (total <= maxCells) {
            return static_cast<int>(total);
        }
        side *= 1.25;
    }
}

int layBillboardCellGrid(const Float3* positions, int n, int maxCells, int dims[3], float low[3],
                         float high[3], float perUnit[3]) {
    low[0] = high[0] = positions[0].x;
    low[1] = high[1] = positions[0].y;
    low[2] = high[2] = positions[0].z;
    for (int i = 1; i < n; ++i) {
        const float p[3] = {positions[i].x, positions[i].y, positions[i].z};
        for (int a = 0; a < 3; ++a) {
            low[a] = smaller(low[a], p[a]);
            high[a] = larger(high[a], p[a]);
        }
    }
    // The extent in double: a float difference of far-apart coordinates
    // could round to more than their distance, or overflow. Below
    // smallestExtent an axis is flat, so that dims / extent, at most
    // maxCells / smallestExtent, stays a float.
    const double smallestExtent = static_cast<double>(maxCells) / FLT_MAX;
    double extent[3];
    for (int a = 0; a < 3; ++a) {
        extent[a] = static_cast<double>(high[a]) - static_cast<double>(low[a]);
        extent[a] = extent[a] < smallestExtent ? 0.0 : extent[a];
    }
    const int cellCount = chooseBillboardCellDims(extent, n, maxCells, dims);
    for (int a = 0; a < 3; ++a) {
        perUnit[a] = extent[a] > 0.0 ? static_cast<float>(dims[a] / extent[a]) : 0.0f;
    }
    return cellCount;
}

void sortBillboardsIntoCells(const int dims[3], const float low[3], const float high[3],
                             const float perUnit[3], int cellCount, const Float3* positions,
                             const float* sizes, int n, int* cellOf, int* start, unsigned* members,
                             float* bounds, float* largestSize) {
    std::memset(start, 0, sizeof(int) * static_cast<size_t>(cellCount + 1));
    for (int i = 0; i < n; ++i) {
        const int c = billboardCellIndexOf(dims, low, high, perUnit, positions[i]);
        cellOf[i] = c;
        ++start[c + 1];
    }
    for (int c = 0; c < cellCount; ++c) {
        start[c + 1] += start[c];
        float* box = bounds + 6 * c;
        box[0] = box[1] = box[2] = INFINITY;
        box[3] = box[4] = box[5] = -INFINITY;
        largestSize[2 * c] = largestSize[2 * c + 1] = 0.0f;
    }
    // start[c] walks from the beginning of cell c to its end while its
    // members are placed in ascending order; then every start moves back
    // by one cell.
    for (int i = 0; i < n; ++i) {
        const int c = cellOf[i];
        members[start[c]++] = static_cast<unsigned>(i);
        includeInBillboardCellBox(bounds + 6 * c, positions[i]);
        if (sizes != nullptr) {
            float* largest = largestSize + 2 * c;
            largest[0] = larger(largest[0], sizes[2 * i]);
            largest[1] = larger(largest[1], sizes[2 * i + 1]);
        }
    }
    for (int c = cellCount; c > 0; --c) {
        start[c] = start[c - 1];
    }
    start[0] = 0;
}
