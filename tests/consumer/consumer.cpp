// consumer <file.tga>: prints "<width> x <height>, <bits> bits" for a TGA file
// and the unit vector of (3, 4, 0); exit status 1 when the file cannot be read.

#include <cstdio>

#include "billboard.h"
#include "text.h"
#include "tga.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: consumer <file.tga>\n");
        return 2;
    }
    TgaImage* image = readTgaImage(argv[1]);
    if (image == nullptr || image->status != TgaOk) {
        fprintf(stderr, "consumer: cannot read %s (status %d)\n", argv[1],
                image ? image->status : TgaOutOfMemory);
        releaseTgaImage(image);
        return 1;
    }
    printf("%d x %d, %d bits\n", image->width, image->height, image->bitsPerPixel);
    releaseTgaImage(image);

    Float3 v = {3, 4, 0};
    normalizeVector(&v);
    printf("%.1f %.1f %.1f\n", v.x, v.y, v.z);
    // Linked, not called: text drawing needs a window.
    void (*draw)(float, float, FontHandle, const char*) = drawBitmapText;
    return draw == nullptr;
}
