#include "tga.h"

#include <GL/gl.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

// ---- Constants -----------------------------------------------------------------

constexpr long headerBytes = 18;

// Image descriptor bits that place the first stored pixel.
constexpr uint8_t descriptorRightToLeft = 0x10;
constexpr uint8_t descriptorTopDown = 0x20;

// Largest width or height a capture can put in a 16-bit header field.
constexpr int32_t largestCaptureSide = 32767;

// Room for any int32_t in decimal, sign included: "-2147483648".
constexpr size_t counterDigits = 11;

// Bytes of ID field or colour map discarded per read.
constexpr size_t skipChunkBytes = 4096;

// ---- Types ---------------------------------------------------------------------

// The header fields the record has no room for; the reader needs them to find
// the pixel block and to orient it.
struct HeaderExtras {
    uint8_t idLength;           // bytes of ID field after the header
    uint8_t colourMapType;      // 1 when a colour map is present
    uint16_t colourMapLength;   // entries
    uint8_t colourMapEntrySize; // bits per entry
    uint8_t descriptor;         // origin and attribute bits
};

// The calling thread's signal state while the writer holds SIGPIPE back.
struct BrokenPipeHold {
    sigset_t callerMask; // the mask to restore
    bool pendingBefore;  // a SIGPIPE was pending already: the caller's, kept
};

// ---- Module state ----------------------------------------------------------------

// Number of the next numbered file. Not static: tga.h declares it, so that
// callers can see it and tests can set it.
int32_t tgaFileCounter = 0;

// ---- Internal helpers ----------------------------------------------------------

// One byte into *value; on a failed read *value keeps what it held.
static void readByte(FILE* stream, uint8_t* value) {
    unsigned char byte = 0;
    if (fread(&byte, 1, 1, stream) == 1) {
        *value = byte;
    }
}

// One little-endian 16-bit field into *value; kept as it was on a short read.
static void readWord(FILE* stream, uint16_t* value) {
    unsigned char bytes[2] = {0, 0};
    if (fread(bytes, 1, 2, stream) == 2) {
        *value = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
    }
}

// The twelve header fields, one read each, in file order. All twelve reads are
// made even after a failure; the caller looks at the stream once afterwards.
static void readHeaderFields(FILE* stream, TgaImage* image, HeaderExtras* extras) {
    uint16_t iGarbage = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    readByte(stream, &extras->idLength);
    readByte(stream, &extras->colourMapType);
    readByte(stream, &image->imageType);
    readWord(stream, &iGarbage); // colour-map first entry index
    readWord(stream, &extras->colourMapLength);
    readByte(stream, &extras->colourMapEntrySize);
    readWord(stream, &iGarbage); // x origin
    readWord(stream, &iGarbage); // y origin
    readWord(stream, &width);
    readWord(stream, &height);
    readByte(stream, &image->bitsPerPixel);
    readByte(stream, &extras->descriptor);
    // Fields of 32768 and more become negative, as signed 16-bit values do.
    image->width = static_cast<int16_t>(width);
    image->height = static_cast<int16_t>(height);
}

// Bytes one pixel takes: bitsPerPixel / 8, except that 15-bit pixels (5-5-5)
// are stored in 2 bytes, as 16-bit ones are.
static size_t pixelBytes(int bitsPerPixel) {
    return bitsPerPixel == 15 ? 2 : static_cast<size_t>(bitsPerPixel / 8);
}

// height * width * pixelBytes; 0 for a negative size. At most
// 32767 * 32767 * 31 bytes, which size_t holds on the 64-bit hosts we build for.
static size_t blockBytes(int32_t width, int32_t height, int bitsPerPixel) {
    if (width < 0 || height < 0) {
        return 0;
    }
    return static_cast<size_t>(width) * static_cast<size_t>(height) * pixelBytes(bitsPerPixel);
}

static size_t blockBytes(const TgaImage* image) {
    return blockBytes(image->width, image->height, image->bitsPerPixel);
}

// A zeroed pixel block of count bytes, or null. Bytes that nothing writes (the
// pixels GL leaves alone in a capture, the tail of a short read) are then 0,
// never old heap contents; a large block comes as fresh zero pages, so this
// costs no more than malloc. NOTE: calloc of 0 bytes may give null, and a block
// of size 0 still has to exist, so an empty block takes one byte.
static unsigned char* allocateBlock(size_t count) {
    return static_cast<unsigned char*>(calloc(count > 0 ? count : 1, 1));
}

// Discards count bytes by reading them, so that pipes work as well as files.
// False when the stream ends or fails first.
static bool skipBytes(FILE* stream, size_t count) {
    unsigned char scratch[skipChunkBytes];
    while (count > 0) {
        size_t want = std::min(count, skipChunkBytes);
        if (fread(scratch, 1, want, stream) != want) {
            return false;
        }
        count -= want;
    }
    return true;
}

// True when the stream is a regular file holding fewer than `needed` bytes
// after the header. Other streams (pipes, devices) cannot tell; for them a
// short read is caught after the block has been read.
static bool fileTooShort(FILE* stream, size_t needed) {
    struct stat info;
    if (fstat(fileno(stream), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    return info.st_size < headerBytes || static_cast<uint64_t>(info.st_size - headerBytes) < needed;
}

// Exchanges bytes 0 and 2 of every pixel in place: blue-green-red(-alpha) to
// red-green-blue(-alpha) and back. bytesPerPixel is 3 or more.
static void swapRedBlue(unsigned char* pixels, size_t count, size_t bytesPerPixel) {
    if (bytesPerPixel != 4) {
        for (size_t p = 0; p < count; p += bytesPerPixel) {
            std::swap(pixels[p], pixels[p + 2]);
        }
        return;
    }
    // Four-byte pixels a word at a time: bytes 1 and 3 stay, and bytes 0 and 2,
    // 16 bits apart in the word, change places by a 16-bit rotation. The mask
    // is built from bytes, so this holds for either host byte order.
    const unsigned char stayBytes[4] = {0x00, 0xFF, 0x00, 0xFF};
    uint32_t stay = 0;
    memcpy(&stay, stayBytes, 4);
    // Runs of a fixed length let the compiler turn the inner loop into vector
    // code; the pixels after the last whole run go one by one.
    const size_t runBytes = 64;
    size_t p = 0;
    for (; p + runBytes <= count; p += runBytes) {
        uint32_t run[runBytes / 4];
        memcpy(run, pixels + p, runBytes);
        for (uint32_t& pixel : run) {
            uint32_t moving = pixel & ~stay;
            pixel = (pixel & stay) | (moving << 16) | (moving >> 16);
        }
        memcpy(pixels + p, run, runBytes);
    }
    for (; p < count; p += 4) {
        std::swap(pixels[p], pixels[p + 2]);
    }
}

// Turns a block stored from the top row down and / or right to left into one
// that starts at the bottom left, in place: rows are exchanged with their
// mirror rows, pixels with their mirror pixels.
static void orientToBottomLeft(TgaImage* image, uint8_t descriptor) {
    size_t bytesPerPixel = pixelBytes(image->bitsPerPixel);
    size_t rowBytes = static_cast<size_t>(image->width) * bytesPerPixel;
    size_t rows = static_cast<size_t>(image->height);
    unsigned char* pixels = image->pixels;
    if ((descriptor & descriptorTopDown) != 0) {
        for (size_t top = 0; top < rows / 2; ++top) {
            unsigned char* upper = pixels + top * rowBytes;
            std::swap_ranges(upper, upper + rowBytes, pixels + (rows - 1 - top) * rowBytes);
        }
    }
    if ((descriptor & descriptorRightToLeft) != 0 && bytesPerPixel > 0) {
        for (size_t row = 0; row < rows; ++row) {
            unsigned char* left = pixels + row * rowBytes;
            unsigned char* right = left + rowBytes - bytesPerPixel;
            for (; left < right; left += bytesPerPixel, right -= bytesPerPixel) {
                std::swap_ranges(left, left + bytesPerPixel, right);
            }
        }
    }
}

// Everything of readTgaImage between opening and closing the file; returns the
// status and puts into *reason the errno of the call that failed, or 0 when
// the file's contents decided. Checks run in this order: stream, type, size,
// file length, memory.
static TgaStatus readOpenStream(FILE* stream, TgaImage* image, int* reason) {
    *reason = 0;
    HeaderExtras extras = {};
    readHeaderFields(stream, image, &extras);
    if (ferror(stream) || feof(stream)) {
        *reason = ferror(stream) ? errno : 0;
        return TgaReadError;
    }
    if (image->imageType == 1) {
        return TgaIndexedColour;
    }
    if (image->imageType != 2 && image->imageType != 3) {
        return TgaUnsupportedType;
    }
    if (image->width < 0 || image->height < 0) {
        return TgaUnsupportedType;
    }
    // Only map type 1 puts map data in the file; with any other type the length
    // and entry size describe nothing. Every entry takes whole bytes.
    size_t colourMapBytes = 0;
    if (extras.colourMapType == 1) {
        colourMapBytes =
            static_cast<size_t>(extras.colourMapLength) * ((extras.colourMapEntrySize + 7u) / 8u);
    }
    size_t skip = extras.idLength + colourMapBytes;
    size_t count = blockBytes(image);
    if (fileTooShort(stream, skip + count) || !skipBytes(stream, skip)) {
        *reason = ferror(stream) ? errno : 0;
        return TgaReadError;
    }
    image->pixels = allocateBlock(count);
    if (image->pixels == nullptr) {
        *reason = ENOMEM;
        return TgaOutOfMemory;
    }
    readTgaPixels(stream, image);
    if (ferror(stream) || feof(stream)) {
        *reason = ferror(stream) ? errno : 0;
        return TgaReadError;
    }
    orientToBottomLeft(image, extras.descriptor);
    return TgaOk;
}

// A header field of one byte; false once any write has failed.
static bool writeByte(FILE* stream, uint8_t value) {
    return fwrite(&value, 1, 1, stream) == 1;
}

// A header field of two bytes, little-endian.
static bool writeWord(FILE* stream, uint16_t value) {
    unsigned char bytes[2] = {static_cast<unsigned char>(value & 0xFF),
                              static_cast<unsigned char>(value >> 8)};
    return fwrite(bytes, 1, 2, stream) == 2;
}

// The 18 header bytes, field by field; false when a write failed.
static bool writeHeader(FILE* stream, uint8_t type, int16_t width, int16_t height,
                        uint8_t bitsPerPixel) {
    const uint8_t cGarbage = 0;
    const uint16_t iGarbage = 0;
    return writeByte(stream, cGarbage) && // ID length
           writeByte(stream, cGarbage) && // colour-map type
           writeByte(stream, type) &&     // image type
           writeWord(stream, iGarbage) && // colour-map first entry index
           writeWord(stream, iGarbage) && // colour-map length
           writeByte(stream, cGarbage) && // colour-map entry size
           writeWord(stream, iGarbage) && // x origin
           writeWord(stream, iGarbage) && // y origin
           writeWord(stream, static_cast<uint16_t>(width)) &&
           writeWord(stream, static_cast<uint16_t>(height)) && writeByte(stream, bitsPerPixel) &&
           writeByte(stream, cGarbage); // descriptor: bottom-left, no attribute bits
}

// Removes the regular file that a failed write left behind: path is followed
// through any symbolic links to the file itself, which is removed, while the
// links stay (now dangling). Only a file that is still the one written (same
// device and inode as `written`) goes, so nothing else is removed if the name
// has been pointed elsewhere since. NOTE: when path cannot be resolved (out of
// memory) the partial file stays.
static void removeWrittenFile(const char* path, const struct stat* written) {
    char* resolved = realpath(path, nullptr);
    if (resolved == nullptr) {
        return;
    }
    struct stat found;
    if (lstat(resolved, &found) == 0 && S_ISREG(found.st_mode) && found.st_dev == written->st_dev &&
        found.st_ino == written->st_ino) {
        unlink(resolved);
    }
    free(resolved);
}

// The set of the one signal SIGPIPE.
static sigset_t brokenPipeSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

// A write into a pipe whose reader has gone raises SIGPIPE, whose default
// action ends the whole program. Blocked for the calling thread (the signal
// goes to the thread that wrote), the write fails with EPIPE instead and the
// signal waits as pending until releaseBrokenPipe takes it back.
static void holdBrokenPipe(BrokenPipeHold* hold) {
    const sigset_t brokenPipe = brokenPipeSet();
    pthread_sigmask(SIG_BLOCK, &brokenPipe, &hold->callerMask);
    sigset_t pending;
    sigemptyset(&pending);
    hold->pendingBefore = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

// Discards the SIGPIPE the writer's own calls left pending (not one that was
// pending before the hold), then restores the caller's mask. Keeps errno.
static void releaseBrokenPipe(const BrokenPipeHold* hold) {
    const int reason = errno;
    sigset_t pending;
    sigemptyset(&pending);
    if (!hold->pendingBefore && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
        const sigset_t brokenPipe = brokenPipeSet();
        const timespec noWait = {0, 0};
        sigtimedwait(&brokenPipe, nullptr, &noWait);
    }
    pthread_sigmask(SIG_SETMASK, &hold->callerMask, nullptr);
    errno = reason;
}

// Opens path for a capture without waiting on it: a new name is created
// (mode 0666 less the umask, as fopen makes it), a regular file is emptied.
// Anything else that has the name (a FIFO, whose open would wait for a
// reader, a device, a socket) is left as it was and refused: null with
// *status TgaNotRegularFile and errno 0. The file checked is the one opened,
// so no name swapped in between can slip through. Null with TgaOpenError and
// the failed call's errno otherwise. O_NONBLOCK changes nothing in the writes
// of a regular file, so it stays set.
// NOTE: when the stream cannot be made (out of memory) after a new name was
// created, the empty file stays.
static FILE* openRegularFileForWriting(const char* path, TgaStatus* status) {
    *status = TgaOpenError;
    const int descriptor = open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        const int reason = errno;
        // A FIFO without a reader, or a socket, refuses a write-only open
        // with ENXIO; stat tells them from a device that is not there.
        struct stat info;
        if (reason == ENXIO && stat(path, &info) == 0 && !S_ISREG(info.st_mode)) {
            *status = TgaNotRegularFile;
            errno = 0;
            return nullptr;
        }
        errno = reason;
        return nullptr;
    }
    struct stat info;
    bool usable = fstat(descriptor, &info) == 0;
    if (usable && !S_ISREG(info.st_mode)) {
        close(descriptor);
        *status = TgaNotRegularFile;
        errno = 0;
        return nullptr;
    }
    FILE* stream = usable && ftruncate(descriptor, 0) == 0 ? fdopen(descriptor, "wb") : nullptr;
    if (stream == nullptr) {
        const int reason = errno;
        close(descriptor);
        errno = reason;
    }
    return stream;
}

// Everything of a write once the file is open: header, pixels and close, with
// writeTgaImage's rules on the buffer (taken over and freed), on SIGPIPE and
// on the partial regular file a failure leaves (removed).
static TgaStatus writeOpenStream(FILE* stream, const char* path, int16_t width, int16_t height,
                                 uint8_t bitsPerPixel, unsigned char* pixels) {
    // From the first write to the close, which flushes the stream's buffer.
    BrokenPipeHold hold;
    holdBrokenPipe(&hold);
    size_t bytesPerPixel = pixelBytes(bitsPerPixel);
    uint8_t type = (bitsPerPixel == 24 || bitsPerPixel == 32) ? 2 : 3;
    size_t count = blockBytes(width, height, bitsPerPixel);

    bool written = writeHeader(stream, type, width, height, bitsPerPixel);
    if (bytesPerPixel >= 3) {
        swapRedBlue(pixels, count, bytesPerPixel);
    }
    written = written && (count == 0 || fwrite(pixels, 1, count, stream) == count);
    // The reason of the first failure; the calls below may set errno again.
    int reason = written ? 0 : errno;
    // Only a regular file is ours to remove after a failure; /dev/full or a
    // pipe given as the path stays.
    struct stat info;
    bool regular = fstat(fileno(stream), &info) == 0 && S_ISREG(info.st_mode);
    // The close flushes the stream's buffer, so it can fail too.
    if (fclose(stream) != 0 && written) {
        written = false;
        reason = errno;
    }
    releaseBrokenPipe(&hold);
    free(pixels);
    if (!written) {
        if (regular) {
            removeWrittenFile(path, &info);
        }
        errno = reason;
        return TgaWriteError;
    }
    return TgaOk;
}

// writeTgaNumbered, writing only a regular file when regularOnly is set (see
// openRegularFileForWriting).
static TgaStatus writeNumbered(const char* prefix, bool regularOnly, int16_t width, int16_t height,
                               uint8_t bitsPerPixel, unsigned char* pixels) {
    errno = 0;
    size_t nameBytes = strlen(prefix) + counterDigits + strlen(".tga") + 1;
    char* name = static_cast<char*>(malloc(nameBytes));
    TgaStatus result = TgaOutOfMemory;
    int reason = ENOMEM;
    if (name != nullptr) {
        snprintf(name, nameBytes, "%s%d.tga", prefix, static_cast<int>(tgaFileCounter));
        if (regularOnly) {
            FILE* stream = openRegularFileForWriting(name, &result);
            result = stream != nullptr
                         ? writeOpenStream(stream, name, width, height, bitsPerPixel, pixels)
                         : result;
        } else {
            result = writeTgaImage(name, width, height, bitsPerPixel, pixels);
        }
        reason = errno;
        free(name);
    }
    errno = reason;
    // NOTE: wraps from the largest value to the smallest instead of overflowing.
    tgaFileCounter = static_cast<int32_t>(static_cast<uint32_t>(tgaFileCounter) + 1u);
    return result;
}

// ---- Public functions ----------------------------------------------------------

const char* tgaStatusName(TgaStatus status) {
    switch (status) {
    case TgaOk:
        return "ok";
    case TgaUnsupportedType:
        return "unsupported type or size";
    case TgaOutOfMemory:
        return "out of memory";
    case TgaIndexedColour:
        return "colour-mapped";
    case TgaReadError:
        return "read failed or file too short";
    case TgaOpenError:
        return "cannot open";
    case TgaWriteError:
        return "write failed";
    case TgaNotRegularFile:
        return "not a regular file";
    }
    return "unknown TGA status";
}

const char* tgaStatusWithReason(TgaStatus status, int reason, char* text, size_t size) {
    if (size == 0) {
        return text;
    }
    if (reason != 0) {
        snprintf(text, size, "%s (%s)", tgaStatusName(status), strerror(reason));
    } else {
        snprintf(text, size, "%s", tgaStatusName(status));
    }
    return text;
}

TgaImage* readTgaImage(const char* path) {
    errno = 0;
    TgaImage* image = static_cast<TgaImage*>(calloc(1, sizeof(TgaImage)));
    if (image == nullptr) {
        return nullptr;
    }
    FILE* stream = fopen(path, "rb");
    if (stream == nullptr) {
        image->status = TgaOpenError;
        return image;
    }
    int reason = 0;
    image->status = readOpenStream(stream, image, &reason);
    fclose(stream);
    errno = reason;
    return image;
}

void readTgaHeader(FILE* stream, TgaImage* image) {
    HeaderExtras extras = {};
    readHeaderFields(stream, image, &extras);
}

void readTgaPixels(FILE* stream, TgaImage* image) {
    size_t bytesPerPixel = pixelBytes(image->bitsPerPixel);
    size_t count = blockBytes(image);
    if (count == 0) {
        return;
    }
    // Bytes past a short read are left as they were; the caller sees the
    // stream's end-of-file state and does not use them.
    size_t got = fread(image->pixels, 1, count, stream);
    if (bytesPerPixel >= 3) {
        swapRedBlue(image->pixels, got - got % bytesPerPixel, bytesPerPixel);
    }
}

TgaStatus writeTgaImage(const char* path, int16_t width, int16_t height, uint8_t bitsPerPixel,
                        unsigned char* pixels) {
    errno = 0;
    if (width < 0 || height < 0) {
        return TgaUnsupportedType;
    }
    FILE* stream = fopen(path, "wb");
    if (stream == nullptr) {
        return TgaOpenError;
    }
    return writeOpenStream(stream, path, width, height, bitsPerPixel, pixels);
}

TgaStatus writeTgaNumbered(const char* prefix, int16_t width, int16_t height, uint8_t bitsPerPixel,
                           unsigned char* pixels) {
    return writeNumbered(prefix, false, width, height, bitsPerPixel, pixels);
}

TgaStatus captureScreenToTga(const char* prefix, int32_t x, int32_t y, int32_t width,
                             int32_t height) {
    errno = 0;
    if (width < 0 || height < 0 || width > largestCaptureSide || height > largestCaptureSide) {
        return TgaUnsupportedType;
    }
    // Zeroed: GL leaves pixels outside the window (and all of them, when the
    // read fails) as they were, and those go into the file as 0.
    unsigned char* buffer = allocateBlock(blockBytes(width, height, 32));
    if (buffer == nullptr) {
        errno = ENOMEM;
        return TgaOutOfMemory;
    }
    // Columns and rows from INT_MAX on lie outside every window and stay 0.
    // GL is asked only for the part before them (sums formed in 64 bits), so
    // that x + width and y + height cannot overflow inside the driver.
    const int32_t readWidth = static_cast<int32_t>(std::min<int64_t>(width, int64_t{INT_MAX} - x));
    const int32_t readHeight =
        static_cast<int32_t>(std::min<int64_t>(height, int64_t{INT_MAX} - y));
    // The caller's pack state could widen the rows past the buffer or move
    // their start; the read packs tightly, its rows width pixels apart also
    // when fewer are read, and the caller's state comes back with the pop.
    // GL delivers the bottom row first, as descriptor 0 declares.
    if (readWidth > 0 && readHeight > 0) {
        glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glPixelStorei(GL_PACK_ROW_LENGTH, width);
        glPixelStorei(GL_PACK_SKIP_ROWS, 0);
        glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
        glPixelStorei(GL_PACK_SWAP_BYTES, GL_FALSE);
        glPixelStorei(GL_PACK_LSB_FIRST, GL_FALSE);
        glReadPixels(x, y, readWidth, readHeight, GL_RGBA, GL_UNSIGNED_BYTE, buffer);
        glPopClientAttrib();
    }
    TgaStatus result = writeNumbered(prefix, true, static_cast<int16_t>(width),
                                     static_cast<int16_t>(height), 32, buffer);
    // On these results the writer never took the buffer over.
    if (result == TgaOpenError || result == TgaNotRegularFile || result == TgaOutOfMemory) {
        const int reason = errno;
        free(buffer);
        errno = reason;
    }
    return result;
}

void convertTgaToGray(TgaImage* image) {
    if (image == nullptr || image->pixels == nullptr || image->bitsPerPixel < 24 ||
        image->width < 0 || image->height < 0) {
        return;
    }
    size_t bytesPerPixel = pixelBytes(image->bitsPerPixel);
    size_t pixelCount = static_cast<size_t>(image->width) * static_cast<size_t>(image->height);
    unsigned char* grey = allocateBlock(pixelCount);
    if (grey == nullptr) {
        return;
    }
    const unsigned char* b = image->pixels;
    for (size_t j = 0; j < pixelCount; ++j) {
        size_t i = j * bytesPerPixel;
        // Double precision in this order, truncated toward zero.
        double value = (b[i] * 0.30 + b[i + 1] * 0.59) + b[i + 2] * 0.11;
        grey[j] = static_cast<unsigned char>(value);
    }
    free(image->pixels);
    image->pixels = grey;
    image->bitsPerPixel = 8;
    image->imageType = 3;
}

void releaseTgaImage(TgaImage* image) {
    if (image == nullptr) {
        return;
    }
    free(image->pixels);
    free(image);
}
