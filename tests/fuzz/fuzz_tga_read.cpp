// libFuzzer target: every input is written to a file and read with
// readTgaImage; readable images are also converted to grey and written and
// read back. Besides the sanitizers' findings, a broken promise of the reader
// is a finding (the process traps):
//  - TgaOk comes with a block, and only from a file long enough for it;
//  - no record without TgaOk or TgaReadError holds a block;
//  - a written block reads back as the same size, depth and pixels.
#include "tga.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

// ---- Module state ----------------------------------------------------------------

// Two scratch files, made once under $TMPDIR (or /tmp) and removed at exit.
static struct {
    std::string input;  // each fuzz input as a file
    std::string output; // the writer's file in the round trip
} scratch;

// ---- Internal helpers ------------------------------------------------------------

static std::string makeScratchFile() {
    const char* base = getenv("TMPDIR");
    std::string name =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/fuzz-tga-XXXXXX";
    int fd = mkstemp(name.data());
    if (fd < 0) {
        abort();
    }
    close(fd);
    return name;
}

static void removeScratchFiles() {
    unlink(scratch.input.c_str());
    unlink(scratch.output.c_str());
}

// The block size the reader promises: 15-bit pixels take 2 bytes, others
// bitsPerPixel / 8.
static size_t blockBytes(const TgaImage* image) {
    size_t pixelBytes = image->bitsPerPixel == 15 ? 2 : image->bitsPerPixel / 8;
    return static_cast<size_t>(image->width) * static_cast<size_t>(image->height) * pixelBytes;
}

// Writes the block through writeTgaImage and reads it back.
static void roundTrip(const TgaImage* image, size_t count) {
    auto* copy = static_cast<unsigned char*>(malloc(count > 0 ? count : 1));
    memcpy(copy, image->pixels, count);
    if (writeTgaImage(scratch.output.c_str(), image->width, image->height, image->bitsPerPixel,
                      copy) != TgaOk) {
        abort(); // the writer owned and freed copy; a scratch file must be writable
    }
    TgaImage* back = readTgaImage(scratch.output.c_str());
    if (back == nullptr || back->status != TgaOk || back->width != image->width ||
        back->height != image->height || back->bitsPerPixel != image->bitsPerPixel ||
        memcmp(back->pixels, image->pixels, count) != 0) {
        __builtin_trap();
    }
    releaseTgaImage(back);
}

// ---- Fuzzer entry points ---------------------------------------------------------

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    scratch.input = makeScratchFile();
    scratch.output = makeScratchFile();
    atexit(removeScratchFiles);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* file = fopen(scratch.input.c_str(), "wb");
    if (file == nullptr || (size > 0 && fwrite(data, 1, size, file) != size) || fclose(file) != 0) {
        abort();
    }
    TgaImage* image = readTgaImage(scratch.input.c_str());
    if (image == nullptr) {
        return 0;
    }
    if (image->status == TgaOk) {
        size_t count = blockBytes(image);
        if (image->pixels == nullptr || size < 18 + count) {
            __builtin_trap();
        }
        roundTrip(image, count);
        convertTgaToGray(image);
    } else if (image->pixels != nullptr && image->status != TgaReadError) {
        __builtin_trap();
    }
    releaseTgaImage(image);
    return 0;
}
