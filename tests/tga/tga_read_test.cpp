// The reader on small hand-made files: channel order, depths, types, the ID
// field and colour map, origins, short and lying files, negative sizes.
#include "tga.h"
#include "tga_files.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Builds small files in memory, has the reader load them from disk and compares the record it
// returns. One table of regular files feeds a single loop, which checks the header fields after
// failed reads too, so a row also shows how much of a broken header still reaches the record. The
// other tests cover what such a table cannot: names that fail to open or read, a FIFO, and the
// header and pixel steps called directly on a stream. Where errno is checked, it is set to a known
// value before the call.
struct ReadCase {
    const char* name;
    Bytes file;
    int32_t status;
    uint8_t imageType; // header fields expected in the record
    uint8_t bitsPerPixel;
    // Signed, while the header helper takes unsigned sizes: a stored 40000 comes back as 40000 -
    // 65536 = -25536. The negative-size rows hold a single pixel byte yet expect
    // TgaUnsupportedType, so the sign has to be judged before the file's length.
    int16_t width;
    int16_t height;
    bool hasBlock; // pixels non-null
    // Empty together with hasBlock means a block of zero bytes behind a non-null pointer, which
    // differs from a failed read with no block.
    Bytes pixels;  // the whole block, when hasBlock
};

// Descriptor 0 stands for rows stored bottom first, left to right, the order the record uses. Bit
// 0x20 marks top-first rows and 0x10 right-to-left rows; 0x30 sets both.
HeaderFields plain(uint8_t type, uint16_t width, uint16_t height, uint8_t bitsPerPixel,
                   uint8_t descriptor = 0) {
    return {0, 0, type, 0, 0, width, height, bitsPerPixel, descriptor};
}

// Nothing checks that rest fits the sizes in the header, which is what lets rows hold too few or
// too many bytes.
Bytes file(const HeaderFields& fields, const Bytes& rest) {
    return concat(tgaHeader(fields), rest);
}

std::vector<ReadCase> readCases() {
    // {idLength, colourMapType, imageType, colourMapLength, colourMapEntrySize,
    //  width, height, bitsPerPixel, descriptor}
    const HeaderFields withId = {3, 0, 2, 0, 0, 1, 1, 24, 0};
    // The map takes 2 entries of 3 bytes, so the pixel starts at 18 + 6 = 24.
    const HeaderFields withMap = {0, 1, 2, 2, 24, 1, 1, 32, 0};
    // Each entry takes whole bytes: 3 entries of 15 bits take 6 bytes, not 5,
    // and 8 take 16, not the 15 that 120 bits rounded up would give.
    const HeaderFields oddMap = {0, 1, 3, 3, 15, 2, 1, 8, 0};
    const HeaderFields eightOf15 = {0, 1, 3, 8, 15, 2, 1, 8, 0};
    // Only map type 1 has map data; the length of any other type describes
    // nothing in the file.
    const HeaderFields noMapWithLength = {0, 0, 3, 8, 24, 2, 1, 8, 0};
    // Counted as a map, this would be 65535 * 4 = 262140 bytes, far more than the file holds, and
    // the read would fail instead of giving the two pixels.
    const HeaderFields noMapWithLongest = {0, 0, 3, 65535, 32, 2, 1, 8, 0};
    // If this type were skipped like type 1, 2 * 3 = 6 bytes would go and the pixel would come
    // from the zeros its row puts after it.
    const HeaderFields mapType7 = {0, 7, 2, 2, 24, 1, 1, 24, 0};
    // The ID's 2 bytes come first, then 2 entries of 2 bytes, so pixels start at 18 + 2 + 4 = 24.
    // The three parts hold different values (8, 9, then 5 and 6), so a wrong offset shows.
    const HeaderFields idAndMap = {2, 1, 3, 2, 16, 2, 1, 8, 0};
    // Claims 10 ID bytes; its row supplies only 4, so the file ends inside the ID field.
    const HeaderFields longId = {10, 0, 3, 0, 0, 1, 1, 8, 0};
    // Its row holds the full map and both indexes, so the refusal comes from the image type and
    // not from missing bytes.
    const HeaderFields indexed = {0, 1, 1, 2, 24, 2, 1, 8, 0};
    // Type 2 lies in the first 12 bytes and is expected in the record. The sizes 7 and the depth
    // 24 are cut off, so the row expects 0 for them.
    Bytes shortHeader = tgaHeader(plain(2, 7, 7, 24));
    shortHeader.resize(12); // ends before the width field
    Bytes headerOf17 = tgaHeader(plain(3, 1, 1, 8));
    // Only the descriptor, the last header byte, is lost. All four checked fields are still there,
    // yet the status must be TgaReadError.
    headerOf17.pop_back();
    // 20 pixels of 32 bits: longer than any run the reorder works in at once.
    Bytes stored20;
    Bytes expected20;
    for (unsigned char p = 0; p < 20; ++p) {
        // Pixel p holds the bytes 4p to 4p + 3. The largest is 19 * 4 + 3 = 79, so nothing wraps
        // and no value occurs twice; a byte moved to the wrong place cannot go unnoticed.
        unsigned char b = static_cast<unsigned char>(p * 4);
        stored20.insert(stored20.end(),
                        {b, static_cast<unsigned char>(b + 1), static_cast<unsigned char>(b + 2),
                         static_cast<unsigned char>(b + 3)});
        // First and third byte change places, the fourth stays: pixel 1 is stored as 4, 5, 6, 7
        // and expected as 6, 5, 4, 7.
        expected20.insert(expected20.end(),
                          {static_cast<unsigned char>(b + 2), static_cast<unsigned char>(b + 1), b,
                           static_cast<unsigned char>(b + 3)});
    }

    // Rows are filled by position, in the member order of ReadCase, so a new member in the middle
    // would shift the values after it. For a 0x30 descriptor, work by row and then by pixel: the
    // 16-bit rows 1 2 3 4 and 5 6 7 8 swap to put 5 6 7 8 first, and mirroring whole pixels turns
    // that into 7 8 5 6.
    return {
        {"32-bit BGRA becomes RGBA",
         file(plain(2, 2, 1, 32), {10, 20, 30, 40, 50, 60, 70, 80}),
         TgaOk,
         2,
         32,
         2,
         1,
         true,
         {30, 20, 10, 40, 70, 60, 50, 80}},
        {"32-bit, 20 pixels", file(plain(2, 5, 4, 32), stored20), TgaOk, 2, 32, 5, 4, true,
         expected20},
        {"24-bit BGR becomes RGB",
         file(plain(2, 2, 1, 24), {10, 20, 30, 40, 50, 60}),
         TgaOk,
         2,
         24,
         2,
         1,
         true,
         {30, 20, 10, 60, 50, 40}},
        {"8-bit grey as stored",
         file(plain(3, 3, 2, 8), {1, 2, 3, 4, 5, 6}),
         TgaOk,
         3,
         8,
         3,
         2,
         true,
         {1, 2, 3, 4, 5, 6}},
        {"16-bit true-colour as stored",
         file(plain(2, 2, 1, 16), {1, 2, 3, 4}),
         TgaOk,
         2,
         16,
         2,
         1,
         true,
         {1, 2, 3, 4}},
        {"15-bit true-colour takes 2 bytes, as stored",
         file(plain(2, 3, 1, 15), {1, 2, 3, 4, 5, 6}),
         TgaOk,
         2,
         15,
         3,
         1,
         true,
         {1, 2, 3, 4, 5, 6}},
        {"15-bit block cut short",
         file(plain(2, 3, 1, 15), {1, 2, 3}),
         TgaReadError,
         2,
         15,
         3,
         1,
         false,
         {}},
        {"depth below 8 gives an empty block",
         file(plain(2, 4, 4, 4), {}),
         TgaOk,
         2,
         4,
         4,
         4,
         true,
         {}},
        {"width 0 gives an empty block",
         file(plain(2, 0, 5, 32), {}),
         TgaOk,
         2,
         32,
         0,
         5,
         true,
         {}},
        {"height 0 gives an empty block", file(plain(3, 5, 0, 8), {}), TgaOk, 3, 8, 5, 0, true, {}},
        {"bytes after the block are ignored",
         file(plain(3, 2, 1, 8), {1, 2, 9, 9, 9, 9}),
         TgaOk,
         3,
         8,
         2,
         1,
         true,
         {1, 2}},
        {"ID field skipped",
         file(withId, {0xAA, 0xBB, 0xCC, 1, 2, 3}),
         TgaOk,
         2,
         24,
         1,
         1,
         true,
         {3, 2, 1}},
        {"colour map skipped in a type-2 file",
         file(withMap, {9, 9, 9, 9, 9, 9, 1, 2, 3, 4}),
         TgaOk,
         2,
         32,
         1,
         1,
         true,
         {3, 2, 1, 4}},
        {"colour map size rounded up to bytes",
         file(oddMap, {9, 9, 9, 9, 9, 9, 5, 6}),
         TgaOk,
         3,
         8,
         2,
         1,
         true,
         {5, 6}},
        {"8 entries of 15 bits take 16 bytes",
         file(eightOf15, concat(Bytes(16, 9), {5, 6})),
         TgaOk,
         3,
         8,
         2,
         1,
         true,
         {5, 6}},
        // Zeros after the pixels: skipping the 24 bytes would read them instead.
        {"map type 0 with a length skips nothing",
         file(noMapWithLength, concat({5, 6}, Bytes(24, 0))),
         TgaOk,
         3,
         8,
         2,
         1,
         true,
         {5, 6}},
        {"map type 0 with length 65535 skips nothing",
         file(noMapWithLongest, {5, 6}),
         TgaOk,
         3,
         8,
         2,
         1,
         true,
         {5, 6}},
        {"map type 7 skips nothing",
         file(mapType7, concat({1, 2, 3}, Bytes(6, 0))),
         TgaOk,
         2,
         24,
         1,
         1,
         true,
         {3, 2, 1}},
        {"ID field then colour map skipped",
         file(idAndMap, {8, 8, 9, 9, 9, 9, 5, 6}),
         TgaOk,
         3,
         8,
         2,
         1,
         true,
         {5, 6}},
        // File rows: top (1,2,3 4,5,6), middle (7..12), bottom (13..18).
        {"top-left origin flipped to bottom row first",
         file(plain(2, 2, 3, 24, 0x20),
              {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}),
         TgaOk,
         2,
         24,
         2,
         3,
         true,
         {15, 14, 13, 18, 17, 16, 9, 8, 7, 12, 11, 10, 3, 2, 1, 6, 5, 4}},
        {"right-to-left rows mirrored",
         file(plain(3, 3, 2, 8, 0x10), {1, 2, 3, 4, 5, 6}),
         TgaOk,
         3,
         8,
         3,
         2,
         true,
         {3, 2, 1, 6, 5, 4}},
        {"top-right origin flipped and mirrored",
         file(plain(2, 2, 2, 16, 0x30), {1, 2, 3, 4, 5, 6, 7, 8}),
         TgaOk,
         2,
         16,
         2,
         2,
         true,
         {7, 8, 5, 6, 3, 4, 1, 2}},
        // Rows of 3 pixels of 2 bytes: top (1..6), bottom (7..12).
        {"15-bit top-right origin flipped and mirrored by whole pixels",
         file(plain(2, 3, 2, 15, 0x30), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
         TgaOk,
         2,
         15,
         3,
         2,
         true,
         {11, 12, 9, 10, 7, 8, 5, 6, 3, 4, 1, 2}},
        {"type 1 is colour-mapped",
         file(indexed, {1, 2, 3, 4, 5, 6, 0, 1}),
         TgaIndexedColour,
         1,
         8,
         2,
         1,
         false,
         {}},
        {"type 0", file(plain(0, 1, 1, 8), {1}), TgaUnsupportedType, 0, 8, 1, 1, false, {}},
        {"type 9", file(plain(9, 1, 1, 8), {1}), TgaUnsupportedType, 9, 8, 1, 1, false, {}},
        {"type 10",
         file(plain(10, 1, 1, 24), {1, 2, 3}),
         TgaUnsupportedType,
         10,
         24,
         1,
         1,
         false,
         {}},
        {"type 11", file(plain(11, 1, 1, 8), {1}), TgaUnsupportedType, 11, 8, 1, 1, false, {}},
        {"empty file", {}, TgaReadError, 0, 0, 0, 0, false, {}},
        {"header cut before the width", shortHeader, TgaReadError, 2, 0, 0, 0, false, {}},
        {"header of 17 bytes", headerOf17, TgaReadError, 3, 8, 1, 1, false, {}},
        {"pixel block cut short",
         file(plain(2, 2, 2, 32), Bytes(12, 7)),
         TgaReadError,
         2,
         32,
         2,
         2,
         false,
         {}},
        {"30 bytes claiming 32767 x 32767 x 32",
         file(plain(2, 32767, 32767, 32), Bytes(12, 7)),
         TgaReadError,
         2,
         32,
         32767,
         32767,
         false,
         {}},
        {"ID field cut short", file(longId, {1, 2, 3, 4}), TgaReadError, 3, 8, 1, 1, false, {}},
        // Long enough for the block alone, not for map and block: found before
        // a block is allocated.
        {"colour map then a block cut short",
         file(withMap, concat(Bytes(6, 9), {1, 2, 3})),
         TgaReadError,
         2,
         32,
         1,
         1,
         false,
         {}},
        {"negative width field",
         file(plain(2, 40000, 1, 8), {1}),
         TgaUnsupportedType,
         2,
         8,
         40000 - 65536,
         1,
         false,
         {}},
        {"negative height field",
         file(plain(3, 1, 32768, 8), {1}),
         TgaUnsupportedType,
         3,
         8,
         1,
         -32768,
         false,
         {}},
    };
}

} // namespace

TEST_F(TgaFileTest, ReaderGivesStatusFieldsAndPixelsOfEachFile) {
    for (const ReadCase& c : readCases()) {
        SCOPED_TRACE(c.name);
        std::string name = path("case.tga");
        // The cases share one file name, so the short ones rely on this call leaving no bytes of
        // the case before.
        writeFileBytes(name, c.file);
        // A stale value on purpose: a reader that left errno alone after a content failure would
        // be caught by the check for 0 below.
        errno = EINTR;
        TgaImage* image = readTgaImage(name.c_str());
        // Stops the test, since without a record there is nothing to compare and the next lines
        // would dereference null.
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->status, c.status);
        // The file's contents decide every outcome here; no call fails.
        if (c.status != TgaOk) {
            // Checked for failures only, because a successful call may leave any value in errno.
            EXPECT_EQ(errno, 0) << strerror(errno);
        }
        EXPECT_EQ(image->imageType, c.imageType);
        EXPECT_EQ(image->bitsPerPixel, c.bitsPerPixel);
        EXPECT_EQ(image->width, c.width);
        EXPECT_EQ(image->height, c.height);
        // No ASSERT in the loop: a failing case must not hide the ones after it.
        if (c.hasBlock) {
            EXPECT_NE(image->pixels, nullptr);
            if (image->pixels != nullptr) {
                // The length comes from the expected bytes. For an empty block the range is empty
                // too, and only the pointer check above counts.
                EXPECT_EQ(Bytes(image->pixels, image->pixels + c.pixels.size()), c.pixels);
            }
        } else {
            EXPECT_EQ(image->pixels, nullptr);
        }
        releaseTgaImage(image);
    }
}

// A name that cannot be opened, or opened but not read, gives a record with
// the status, and errno the system's reason.
TEST_F(TgaFileTest, UnreadableNameGivesRecordWithStatusAndReason) {
    const struct {
        const char* name;
        std::string path;
        TgaStatus status;
        // The errno value expected straight after the call.
        int reason;
    } cases[] = {
        {"missing file", path("absent.tga"), TgaOpenError, ENOENT},
        {"missing folder", path("absent/tree.tga"), TgaOpenError, ENOENT},
        {"name too long", path(std::string(NAME_MAX + 1, 'n')), TgaOpenError, ENAMETOOLONG},
        // A directory opens for reading; the first read fails.
        {"a directory", dir, TgaReadError, EISDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared so that the reason left by the previous case cannot pass for this one's.
        errno = 0;
        TgaImage* image = readTgaImage(c.path.c_str());
        // Saved at once: the checks below and their messages may make calls that change errno.
        const int reason = errno;
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->status, c.status);
        EXPECT_EQ(reason, c.reason) << strerror(reason);
        EXPECT_EQ(image->pixels, nullptr);
        releaseTgaImage(image);
    }
}

// A pipe cannot tell its length in advance: a short block is found by the
// read itself, and the block read so far stays in the record.
TEST_F(TgaFileTest, ReaderCatchesShortBlockFromPipe) {
    struct PipeCase {
        const char* name;
        Bytes file;
        int32_t status;
        // For the short block, just the bytes that arrived before the end.
        Bytes pixels;
    };
    // The second header declares 2 x 2 pixels of 8 bits, 4 bytes in all, and only 3 are sent.
    const PipeCase cases[] = {
        {"complete",
         concat(tgaHeader(plain(2, 2, 1, 24, 0x20)), {1, 2, 3, 4, 5, 6}),
         TgaOk,
         {3, 2, 1, 6, 5, 4}},
        {"block cut short",
         concat(tgaHeader(plain(3, 2, 2, 8)), {1, 2, 3}),
         TgaReadError,
         {1, 2, 3}},
    };
    std::string fifo = path("pipe.tga");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const PipeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Opening a FIFO for reading waits until someone opens it for writing, and the other way
        // round, so the two ends need separate processes.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            FILE* out = fopen(fifo.c_str(), "wb");
            bool sent =
                out != nullptr && fwrite(c.file.data(), 1, c.file.size(), out) == c.file.size();
            // The file is small enough to sit in the stream's buffer, so the close is what
            // delivers it and its result counts. Testing sent last makes the close run even after
            // a short fwrite.
            sent = out != nullptr && fclose(out) == 0 && sent;
            // Skips the exit handlers and the flushing of stdio buffers copied from the parent, so
            // test output is not printed twice.
            _exit(sent ? 0 : 1);
        }
        TgaImage* image = readTgaImage(fifo.c_str());
        int childStatus = 0;
        // Must follow the read: the child's open waits for a reader, so waiting for the child
        // first would hang both. It also comes before the checks on the record, so the child is
        // reaped even when one of them ends the test.
        ASSERT_EQ(waitpid(child, &childStatus, 0), child);
        // Shows that the whole case was sent, so a short block comes from the data and not from a
        // failed sender.
        EXPECT_TRUE(WIFEXITED(childStatus) && WEXITSTATUS(childStatus) == 0);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->status, c.status);
        // Holds for the short case too, unlike a regular file that is too short, where the record
        // has no block.
        ASSERT_NE(image->pixels, nullptr);
        EXPECT_EQ(Bytes(image->pixels, image->pixels + c.pixels.size()), c.pixels);
        releaseTgaImage(image);
    }
}

// The two public steps on their own: the header step stops at byte 18, the
// pixel step reorders but keeps the file's row order.
TEST_F(TgaFileTest, HeaderAndPixelStepsReadFromStreamPosition) {
    std::string name = path("steps.tga");
    // One pixel per row, top row first. A flip would put 6, 5, 4 in front, so the result shows
    // whether the pixel step moved rows.
    writeFileBytes(name, concat(tgaHeader(plain(2, 1, 2, 24, 0x20)), {1, 2, 3, 4, 5, 6}));
    FILE* stream = fopen(name.c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    TgaImage image = {};
    readTgaHeader(stream, &image);
    EXPECT_EQ(ftell(stream), 18);
    EXPECT_EQ(image.imageType, 2);
    EXPECT_EQ(image.bitsPerPixel, 24);
    EXPECT_EQ(image.width, 1);
    EXPECT_EQ(image.height, 2);
    // Exactly 1 * 2 * 3 bytes. The pixel step fills a block its caller supplies, using the sizes
    // the header step stored. Block and record are on the stack, so neither goes to
    // releaseTgaImage.
    unsigned char block[6] = {};
    image.pixels = block;
    readTgaPixels(stream, &image);
    // Reading beyond the 6 pixel bytes would set the end-of-file flag. The flags have to be read
    // before fclose ends the stream.
    EXPECT_FALSE(ferror(stream) || feof(stream));
    fclose(stream);
    EXPECT_EQ(Bytes(block, block + 6), (Bytes{3, 2, 1, 6, 5, 4}));
}
