// tga — uncompressed true-colour and grey TGA files: read, write, capture the screen.
//
// Usage:
//     #include "tga.h"
//     #include <cerrno>
//     TgaImage* image = readTgaImage("tree.tga");
//     if (image == nullptr || image->status != TgaOk) {
//         const TgaStatus status = image ? static_cast<TgaStatus>(image->status) : TgaOutOfMemory;
//         char why[160];
//         fprintf(stderr, "tree.tga: %s\n", tgaStatusWithReason(status, errno, why, sizeof why));
//     } else {
//         printf("%d x %d, %d bits\n", image->width, image->height, image->bitsPerPixel);
//     }
//     releaseTgaImage(image); // the record and its pixels; null is fine
//
// Does not:
// - read run-length or colour-mapped files (types 9 to 11, and 1): they are
//   reported, not decoded;
// - write anything but an uncompressed file with a bottom-left origin;
// - print or exit: outcomes are TgaStatus values, with errno beside them;
// - scale, filter or convert colours beyond the grey conversion below.
//
// File layout (every two-byte field little-endian, whatever the host):
//
//   offset  size  field
//        0     1  ID length            (the ID field follows the header)
//        1     1  colour-map type
//        2     1  image type           (1 colour-mapped, 2 true-colour, 3 grey)
//        3     2  colour-map first entry index
//        5     2  colour-map length    (entries)
//        7     1  colour-map entry size (bits)
//        8     2  x origin
//       10     2  y origin
//       12     2  width
//       14     2  height
//       16     1  pixel depth          (bits)
//       17     1  image descriptor     (bit 4: right-to-left, bit 5: top-down)
//       18        ID field, colour-map data, then the pixel block
//
// In memory a pixel block is height rows, bottom row first, each row width
// pixels from left to right, bitsPerPixel / 8 bytes per pixel (integer
// division), except that a depth of 15 (5-5-5) takes 2 bytes as 16 does; this
// is "the pixel size" below. Pixels of 3 or more bytes begin red,
// green, blue (then alpha for 32 bits), ready for GL_RGBA / GL_RGB and
// GL_UNSIGNED_BYTE; pixels of 1 or 2 bytes hold the file's bytes unchanged.
// In the file true-colour pixels are blue, green, red (, alpha).
//
// Ownership: records and pixel blocks come from malloc and go back with free
// (through releaseTgaImage); a buffer handed to the writer must come from
// malloc too, since the writer frees it.
//
// errno: readTgaImage, writeTgaImage, writeTgaNumbered and captureScreenToTga
// set errno to 0 when they start. When a system call fails, errno afterwards
// holds what that call set, whatever cleanup came after it (closing the file,
// freeing, removing a partial file): after TgaOpenError the reason of fopen
// (ENOENT, EACCES, EISDIR, ENAMETOOLONG ...; for a capture, of the open or of
// emptying the file), after TgaWriteError that of the
// first write, flush or close that failed, after TgaReadError that of the
// failed read, and after TgaOutOfMemory ENOMEM. It is 0 after a status that
// the file's contents or the arguments caused (a short file, an unsupported
// type, a negative size, a capture's name that is not a regular file), and
// unspecified after TgaOk.
#pragma once

#include <cstdint>
#include <cstdio>

// ---- Status codes ------------------------------------------------------------

// Stored in TgaImage::status by the reader and returned by the writers.
enum TgaStatus : int32_t {
    TgaOk = 0,
    TgaUnsupportedType = -1, // type not 1, 2 or 3 (0, run-length, others); also a negative size
    TgaOutOfMemory = -2,     // a pixel block (or a file name) could not be allocated
    TgaIndexedColour = -3,   // type 1, uncompressed colour-mapped
    TgaReadError = -4,       // the stream failed, or the file is shorter than its header says
    TgaOpenError = -5,       // the file could not be opened
    TgaWriteError = -6,      // a write or the close failed after the file was opened
    TgaNotRegularFile = -7,  // a capture's name is a FIFO, a device or a socket: left alone
};

// The status as static text: "ok", "unsupported type or size", "out of
// memory", "colour-mapped", "read failed or file too short", "cannot open",
// "write failed", "not a regular file", and "unknown TGA status" for any
// other value. Never null; not to be freed.
const char* tgaStatusName(TgaStatus status);

// The status's words, then in brackets the text of reason (an errno value)
// when it is not 0: "cannot open (No such file or directory)", and
// "unsupported type or size" alone, since errno is 0 after such a status.
// Written into text, cut to fit size bytes and always terminated (nothing is
// written when size is 0); returns text.
const char* tgaStatusWithReason(TgaStatus status, int reason, char* text, size_t size);

// ---- Image record ------------------------------------------------------------

// One image as read; the caller owns it and releases it with releaseTgaImage.
struct TgaImage {
    int32_t status;        // a TgaStatus: the outcome of the read
    uint8_t imageType;     // 2 true-colour, 3 grey (also after convertTgaToGray)
    uint8_t bitsPerPixel;  // pixel depth in bits, as the header gives it
    int16_t width;         // pixels per row
    int16_t height;        // number of rows
    unsigned char* pixels; // height * width * pixel size bytes, owned; null when none
};

// ---- Reading -----------------------------------------------------------------

// Reads a whole file. Returns a new record the caller owns (release it with
// releaseTgaImage), or null when the record itself cannot be allocated; the
// outcome is in status. pixels is null unless the block was allocated.
// The reader, beyond the two steps below:
//  - skips the ID field and, for types 2 and 3 with colour-map type 1, the
//    colour-map data: length entries of (entry size + 7) / 8 whole bytes each;
//    with any other map type the length and entry size are ignored;
//  - gives TgaUnsupportedType for a width or height field of 32768 or more
//    (a negative signed 16-bit value), allocating nothing;
//  - gives TgaReadError for a file shorter than 18 bytes, or shorter than its
//    header, ID field, colour map and pixel block need; when the stream can
//    tell its size this is found before anything is allocated, otherwise
//    (a pipe) by the short read, and the block then stays in the record;
//  - honours the descriptor's origin bits, flipping rows and / or mirroring
//    pixels in place so that the block always starts at the bottom left.
// Bytes after the pixel block (a footer) are not read.
TgaImage* readTgaImage(const char* path);

// Step of the reader: reads the 18 header bytes from the stream's position
// into imageType, width, height and bitsPerPixel, one read per field, and
// leaves the stream at byte 18. The other fields are not kept; readTgaImage
// reads them through its own copy of this step. The caller checks the
// stream's error and end-of-file state afterwards.
void readTgaHeader(FILE* stream, TgaImage* image);

// Step of the reader: reads height * width * pixel size bytes from the
// stream's position into image->pixels (allocated by the caller, at least that
// size) with one request and turns blue-green-red into red-green-blue in
// place. Rows are left in file order. The caller checks the stream's state.
void readTgaPixels(FILE* stream, TgaImage* image);

// ---- Writing -----------------------------------------------------------------

// Writes an 18-byte header (descriptor 0: bottom-left origin, no attribute
// bits, also for 32 bits; type 2 for depths 24 and 32, type 3 otherwise) and
// width * height * pixel size bytes of pixels, a malloc'd buffer laid
// out as a TgaImage block. Once the file is open the writer owns the buffer:
// it reorders it to blue-green-red in place, writes it and frees it, whatever
// the outcome (TgaOk or TgaWriteError). On TgaWriteError the partial regular
// file is removed: when path is a symbolic link, the file it leads to goes and
// the link stays. A device such as /dev/full is left alone. A pipe whose
// reader has gone gives TgaWriteError with errno EPIPE: SIGPIPE is blocked for
// the calling thread from the first write to the close, the one these writes
// raise is discarded (one pending before stays), and the caller's signal mask
// is restored.
// The buffer stays the caller's, untouched, when the result is TgaOpenError,
// or TgaUnsupportedType for a negative width or height (nothing is opened).
TgaStatus writeTgaImage(const char* path, int16_t width, int16_t height, uint8_t bitsPerPixel,
                        unsigned char* pixels);

// Number of the next numbered file: 0 at start, one more after every call of
// writeTgaNumbered whatever its result, never reset.
extern int32_t tgaFileCounter;

// Writes to the name prefix + tgaFileCounter + ".tga" ("%s%d.tga"; the prefix
// may hold a directory part) through writeTgaImage and returns its result,
// with its ownership rules. TgaOutOfMemory when the name cannot be allocated
// (the buffer stays the caller's). The counter moves on in every case.
TgaStatus writeTgaNumbered(const char* prefix, int16_t width, int16_t height, uint8_t bitsPerPixel,
                           unsigned char* pixels);

// ---- Capture -----------------------------------------------------------------

// Reads the framebuffer rectangle with lower-left corner (x, y), window
// coordinates, from the current read buffer as RGBA bytes and writes it as a
// 32-bit numbered file, upright. The read packs its rows tightly whatever the
// caller's pack state, which is restored afterwards (client attribute stack,
// one level). Pixels GL does not deliver (outside the window, or all of them
// when the read fails) are 0 in the file, also the columns and rows from
// x or y = INT_MAX on: x + width and y + height may pass INT_MAX, and GL is
// asked only for the part before it. Needs a current GL context. Owns
// its buffer and frees it on every path. TgaUnsupportedType, with nothing read and no
// number used, for a width or height outside 0..32767; TgaOutOfMemory, with
// nothing read, when the buffer cannot be allocated; otherwise the result of
// writeTgaNumbered, but for one rule of its own: a capture writes only a
// regular file. The file's name (prefix, number, ".tga") must be new, or a
// regular file (through any symbolic links), which is emptied first. Anything
// else of that name (a FIFO, with or without a reader, a device such as
// /dev/null, a socket) is left alone and gives TgaNotRegularFile with errno 0;
// the number is used up. The open never waits, and the type checked is that
// of the file opened. A directory gives TgaOpenError (EISDIR).
TgaStatus captureScreenToTga(const char* prefix, int32_t x, int32_t y, int32_t width,
                             int32_t height);

// ---- Conversion --------------------------------------------------------------

// Replaces a 24- or 32-bit (any depth of 24 or more) block by an 8-bit grey one,
// grey = trunc((r * 0.30 + g * 0.59) + b * 0.11), alpha dropped; frees the old
// block, sets bitsPerPixel 8 and imageType 3. Leaves the record unchanged when
// it is 8-bit already, has no block, has another depth (such as 16), has a
// negative size, or when the grey block cannot be allocated.
void convertTgaToGray(TgaImage* image);

// ---- Release -----------------------------------------------------------------

// Frees the record and its pixel block (if any). Accepts null.
void releaseTgaImage(TgaImage* image);
