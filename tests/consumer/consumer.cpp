// consumer <file.tga>: prints "<width> x <height>, <bits> bits" for a TGA file,
// the unit vector of (3, 4, 0), the top-right corner of a true cylindrical
// billboard, a sorted set's first quad and what a GPU set made with no GL
// context answers; exit status 1 when the file cannot be read.

#include <cstdio>

#include "billboard.h"
#include "billboard_core.h"
#include "billboard_gpu.h"
#include "billboard_set.h"
#include "text.h"
#include "tga.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: consumer <file.tga>\n");
        return 2;
    }
    TgaImage* image = readTgaImage(argv[1]);
    if (image == nullptr || image->status != TgaOk) {
        fprintf(stderr, "consumer: cannot read %s: %s\n", argv[1],
                tgaStatusName(image ? static_cast<TgaStatus>(image->status) : TgaOutOfMemory));
        releaseTgaImage(image);
        return 1;
    }
    printf("%d x %d, %d bits\n", image->width, image->height, image->bitsPerPixel);
    releaseTgaImage(image);

    Float3 v = {3, 4, 0};
    normalizeVector(&v);
    printf("%.1f %.1f %.1f\n", v.x, v.y, v.z);
    // A tree at (3, 0, 0) seen from (0, 1.75, 5): turned towards the eye.
    BillboardView view;
    Float3 corners[4];
    if (billboardLookAt({0, 1.75f, 5}, {0, 1.75f, 0}, {0, 1, 0}, &view) != BillboardOk ||
        billboardCorners(view, BillboardTrueCylindrical, {3, 0, 0}, 6, 6, billboardDefaultOptions(),
                         corners) != BillboardOk) {
        return 1;
    }
    printf("%.1f %.1f %.1f\n", corners[2].x, corners[2].y, corners[2].z);

    // Filled without a window; drawn only where there is one.
    const Float3 positions[3] = {{0, 0, -10}, {0, 0, -30}, {0, 0, -20}};
    BillboardSet* set = nullptr;
    if (billboardSetCreate(3, positions, nullptr, nullptr, 2, 2, &set) != BillboardOk ||
        billboardSetFill(set, view, BillboardScreenSpherical, billboardDefaultOptions(),
                         BillboardBackToFront) != BillboardOk) {
        billboardSetRelease(set);
        return 1;
    }
    printf("%d quads, farthest first at z %.1f\n", billboardSetFilledQuads(set),
           billboardSetVertices(set)[2]);
    billboardSetRelease(set);

    // Room for 4 with 3 live, colours and a 4 x 2 atlas kept; frames set by
    // index afterwards (5: second column of the bottom row), nearest first.
    BillboardSetDescription description = {};
    description.capacity = 4;
    description.count = 3;
    description.positions = positions;
    description.width = description.height = 2;
    description.keep = BillboardKeepColours | BillboardKeepFrames;
    description.frameColumns = 4;
    description.frameRows = 2;
    const int frames[3] = {5, 6, 7};
    if (billboardSetCreateFrom(description, &set) != BillboardOk ||
        billboardSetUpdateFrameIndices(set, 0, 3, frames) != BillboardOk ||
        billboardSetFill(set, view, BillboardScreenSpherical, billboardDefaultOptions(),
                         BillboardFrontToBack) != BillboardOk) {
        billboardSetRelease(set);
        return 1;
    }
    printf("nearest first: billboard %d, frame from (%.2f, %.2f)\n", billboardSetQuadSource(set, 0),
           billboardSetTexCoords(set)[0], billboardSetTexCoords(set)[1]);
    billboardSetRelease(set);

    // No context is current, so the GPU set asks libepoxy for the GL version,
    // gets none and makes nothing.
    BillboardGpuSet* gpuSet = nullptr;
    const BillboardStatus made =
        billboardGpuSetCreate(3, positions, nullptr, nullptr, 2, 2, &gpuSet);
    printf("GPU set without a context: %s\n", billboardGpuStatusName(made));
    if (made != BillboardGpuUnavailable || gpuSet != nullptr) {
        billboardGpuSetRelease(gpuSet);
        return 1;
    }

    // Linked, not called: drawing needs a window.
    void (*draw)(float, float, FontHandle, const char*) = drawBitmapText;
    void (*drawSet)(const BillboardSet*) = billboardSetDraw;
    return draw == nullptr || drawSet == nullptr;
}
