// The writer and the numbered writer on real files: header bytes, reorder,
// types, failures, numbering; and the round trip through the reader.
#include "tga.h"
#include "tga_files.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// The counter as the process started, before any test changed it.
const int32_t counterAtStart = tgaFileCounter;

HeaderFields written(uint8_t type, uint16_t width, uint16_t height, uint8_t bitsPerPixel) {
    return {0, 0, type, 0, 0, width, height, bitsPerPixel, 0};
}

// Stands for a reader such as `head -c 1`: opens the FIFO (which lets the
// writer's open through), takes one byte and goes away.
void readOneByteAndLeave(const std::string& fifo) {
    const int fd = open(fifo.c_str(), O_RDONLY);
    if (fd >= 0) {
        char byte = 0;
        (void)!read(fd, &byte, 1);
        close(fd);
    }
}

// Run in a child of the test: SIGPIPE at its default action, as in a program
// that never touched it, and blocked beforehand when callerBlocks. Writes a
// block four times what a pipe holds into the FIFO while its only reader
// leaves after one byte. Exits 0 when the writer returned TgaWriteError with
// errno EPIPE, left no SIGPIPE pending and restored the mask; otherwise says
// what differs on stderr and exits 1.
void writeIntoAbandonedPipe(const std::string& fifo, bool callerBlocks) {
    signal(SIGPIPE, SIG_DFL);
    sigset_t callerMask;
    sigemptyset(&callerMask);
    if (callerBlocks) {
        sigaddset(&callerMask, SIGPIPE);
    }
    pthread_sigmask(SIG_SETMASK, &callerMask, nullptr);
    const int16_t side = 256;
    const Bytes pixels(static_cast<size_t>(side) * side * 4, 7);
    std::thread reader(readOneByteAndLeave, fifo);
    const TgaStatus status = writeTgaImage(fifo.c_str(), side, side, 32, mallocCopy(pixels));
    const int reason = errno;
    reader.join();
    sigset_t mask, pending;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    sigpending(&pending);
    bool ok = true;
    if (status != TgaWriteError || reason != EPIPE) {
        fprintf(stderr, "status %s, errno %s\n", tgaStatusName(status), strerror(reason));
        ok = false;
    }
    if (sigismember(&mask, SIGPIPE) != static_cast<int>(callerBlocks)) {
        fprintf(stderr, "the caller's signal mask was not restored\n");
        ok = false;
    }
    if (sigismember(&pending, SIGPIPE) == 1) {
        fprintf(stderr, "a SIGPIPE was left pending\n");
        ok = false;
    }
    exit(ok ? 0 : 1);
}

} // namespace

TEST_F(TgaFileTest, WriterGivesHeaderAndReorderedBlock) {
    struct WriteCase {
        const char* name;
        uint8_t bitsPerPixel;
        int16_t width;
        int16_t height;
        Bytes pixels;
        uint8_t type;
        Bytes block; // expected in the file after the header
    };
    const WriteCase cases[] = {
        {"32-bit", 32, 2, 1, {10, 20, 30, 40, 1, 2, 3, 4}, 2, {30, 20, 10, 40, 3, 2, 1, 4}},
        {"24-bit", 24, 2, 1, {10, 20, 30, 40, 50, 60}, 2, {30, 20, 10, 60, 50, 40}},
        {"16-bit unchanged as type 3", 16, 2, 1, {1, 2, 3, 4}, 3, {1, 2, 3, 4}},
        {"8-bit unchanged", 8, 3, 1, {1, 2, 3}, 3, {1, 2, 3}},
        {"15-bit unchanged in 2 bytes per pixel", 15, 2, 1, {5, 6, 7, 8}, 3, {5, 6, 7, 8}},
        {"width 0 gives only the header", 32, 0, 3, {9, 9, 9, 9}, 2, {}},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string name = path("out.tga");
        // An existing, longer file is emptied first.
        writeFileBytes(name, Bytes(100, 0xEE));
        EXPECT_EQ(
            writeTgaImage(name.c_str(), c.width, c.height, c.bitsPerPixel, mallocCopy(c.pixels)),
            TgaOk);
        Bytes expected =
            concat(tgaHeader(written(c.type, c.width, c.height, c.bitsPerPixel)), c.block);
        EXPECT_EQ(readFileBytes(name), expected);
    }
}

TEST_F(TgaFileTest, WriterLeavesBufferToCallerWhenItWritesNothing) {
    struct RefusedCase {
        const char* name;
        std::string path;
        int16_t width;
        int16_t height;
        TgaStatus status;
        int reason; // errno afterwards: fopen's, or 0 when nothing was opened
    };
    const RefusedCase cases[] = {
        {"folder missing", path("missing/out.tga"), 2, 1, TgaOpenError, ENOENT},
        {"a directory as the name", dir, 2, 1, TgaOpenError, EISDIR},
        {"name too long", path(std::string(NAME_MAX + 1, 'n')), 2, 1, TgaOpenError, ENAMETOOLONG},
        {"negative width", path("wide.tga"), -2, 1, TgaUnsupportedType, 0},
        {"negative height", path("tall.tga"), 2, -1, TgaUnsupportedType, 0},
    };
    const Bytes original = {10, 20, 30, 40, 50, 60, 70, 80};
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned char* buffer = mallocCopy(original);
        errno = EINTR;
        EXPECT_EQ(writeTgaImage(c.path.c_str(), c.width, c.height, 32, buffer), c.status);
        EXPECT_EQ(errno, c.reason) << strerror(errno);
        // Still ours: neither reordered nor released.
        EXPECT_EQ(Bytes(buffer, buffer + original.size()), original);
        free(buffer);
        // The directory case names a directory that is there before and after.
        if (c.reason != EISDIR) {
            EXPECT_FALSE(fileExists(c.path));
        }
    }
}

// A full device takes the open but refuses the bytes: a large block fails in
// its write, a small one (still in the stream's buffer) only in the close. The
// writer still frees the buffer (the sanitizer build would see a leak) and does
// not remove a device it did not create.
TEST_F(TgaFileTest, WriterReportsFullDevice) {
    for (int16_t side : {64, 1}) {
        SCOPED_TRACE(side);
        const Bytes pixels(static_cast<size_t>(side) * side * 4, 7);
        EXPECT_EQ(writeTgaImage("/dev/full", side, side, 32, mallocCopy(pixels)), TgaWriteError);
        EXPECT_EQ(errno, ENOSPC) << strerror(errno);
    }
    struct stat info;
    ASSERT_EQ(stat("/dev/full", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
}

// A pipe whose reader has gone away: the library reports the failed write
// and must not end its caller through SIGPIPE, whether the caller keeps that
// signal blocked or not. Each case runs in a child, so that a caller killed
// by the signal shows as a failure.
TEST_F(TgaFileTest, WriterReportsPipeWithoutReader) {
    const std::string fifo = path("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << strerror(errno);
    for (bool callerBlocks : {false, true}) {
        SCOPED_TRACE(callerBlocks ? "SIGPIPE blocked by the caller" : "SIGPIPE not blocked");
        EXPECT_EXIT(writeIntoAbandonedPipe(fifo, callerBlocks), testing::ExitedWithCode(0), "");
    }
}

// A regular file that cannot grow (a file-size limit) fails part-way. The
// partial file is removed, also when the name is a symbolic link (or a chain
// of them): then the file written is the link's target, and the links stay.
TEST_F(TgaFileTest, WriterRemovesPartialFileAfterWriteFailure) {
    struct PartialCase {
        const char* name;
        std::vector<std::string> links; // links[0] is the name given, each pointing to the next
        std::string file;               // the regular file written
    };
    const PartialCase cases[] = {
        {"plain name", {}, "partial.tga"},
        {"symbolic link", {"link.tga"}, "target.tga"},
        {"chain of two links", {"outer.tga", "inner.tga"}, "end.tga"},
    };
    for (const PartialCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t k = 0; k < c.links.size(); ++k) {
            const std::string& next = k + 1 < c.links.size() ? c.links[k + 1] : c.file;
            ASSERT_EQ(symlink(next.c_str(), path(c.links[k]).c_str()), 0);
        }
        // An existing target: the writer truncates it before it fails.
        writeFileBytes(path(c.file), Bytes(10, 1));
        std::string name = path(c.links.empty() ? c.file : c.links[0]);

        rlimit saved;
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit small = saved;
        small.rlim_cur = 1000;
        // Past the limit write() fails with EFBIG once SIGXFSZ is ignored.
        void (*savedHandler)(int) = signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        TgaStatus status =
            writeTgaImage(name.c_str(), 64, 64, 32, mallocCopy(Bytes(64 * 64 * 4, 7)));
        // The write's reason, whatever the removal of the partial file did.
        const int reason = errno;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
        signal(SIGXFSZ, savedHandler);

        EXPECT_EQ(status, TgaWriteError);
        EXPECT_EQ(reason, EFBIG) << strerror(reason);
        EXPECT_FALSE(fileExists(path(c.file))) << "the partial file is left";
        for (const std::string& link : c.links) {
            struct stat info;
            EXPECT_TRUE(lstat(path(link).c_str(), &info) == 0 && S_ISLNK(info.st_mode))
                << link << " was removed";
        }
    }
}

TEST_F(TgaFileTest, NumberedNamesUseAndAdvanceCounter) {
    EXPECT_EQ(counterAtStart, 0);
    const Bytes pixel = {1, 2, 3};
    std::string prefix = path("capture");
    tgaFileCounter = 0;
    EXPECT_EQ(writeTgaNumbered(prefix.c_str(), 1, 1, 24, mallocCopy(pixel)), TgaOk);
    EXPECT_TRUE(fileExists(path("capture0.tga")));
    EXPECT_EQ(tgaFileCounter, 1);

    // A failed open passes its status on and still uses up number 1.
    unsigned char* kept = mallocCopy(pixel);
    EXPECT_EQ(writeTgaNumbered(path("missing/capture").c_str(), 1, 1, 24, kept), TgaOpenError);
    free(kept);
    EXPECT_EQ(tgaFileCounter, 2);
    EXPECT_EQ(writeTgaNumbered(prefix.c_str(), 1, 1, 24, mallocCopy(pixel)), TgaOk);
    EXPECT_TRUE(fileExists(path("capture2.tga")));
    EXPECT_FALSE(fileExists(path("capture1.tga")));

    tgaFileCounter = 1000;
    EXPECT_EQ(writeTgaNumbered(prefix.c_str(), 1, 1, 24, mallocCopy(pixel)), TgaOk);
    EXPECT_EQ(readFileBytes(path("capture1000.tga")),
              concat(tgaHeader(written(2, 1, 1, 24)), {3, 2, 1}));
    EXPECT_EQ(tgaFileCounter, 1001);
}

TEST_F(TgaFileTest, RoundTripKeepsSizeDepthAndPixels) {
    for (int bitsPerPixel : {32, 24, 16, 15, 8}) {
        SCOPED_TRACE(bitsPerPixel);
        const Bytes block = letterF((bitsPerPixel + 7) / 8);
        std::string name = path("round.tga");
        ASSERT_EQ(writeTgaImage(name.c_str(), letterWidth, letterHeight,
                                static_cast<uint8_t>(bitsPerPixel), mallocCopy(block)),
                  TgaOk);
        TgaImage* image = readTgaImage(name.c_str());
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->status, TgaOk);
        EXPECT_EQ(image->width, letterWidth);
        EXPECT_EQ(image->height, letterHeight);
        EXPECT_EQ(image->bitsPerPixel, bitsPerPixel);
        ASSERT_NE(image->pixels, nullptr);
        EXPECT_EQ(Bytes(image->pixels, image->pixels + block.size()), block);
        releaseTgaImage(image);
    }
}

// Every status has its own words, naming what went wrong; any other value
// has the one word for an unknown status.
TEST(TgaStatusName, EachStatusSaysWhatHappened) {
    const struct {
        TgaStatus status;
        const char* word;
    } cases[] = {
        {TgaOk, "ok"},
        {TgaUnsupportedType, "unsupported"},
        {TgaOutOfMemory, "memory"},
        {TgaIndexedColour, "colour-mapped"},
        {TgaReadError, "read"},
        {TgaOpenError, "open"},
        {TgaWriteError, "write"},
        {TgaNotRegularFile, "not a regular file"},
    };
    const std::string unknown = tgaStatusName(static_cast<TgaStatus>(-8));
    EXPECT_EQ(unknown, tgaStatusName(static_cast<TgaStatus>(1)));
    std::vector<std::string> seen;
    for (const auto& c : cases) {
        const std::string name = tgaStatusName(c.status);
        EXPECT_NE(name.find(c.word), std::string::npos) << name;
        EXPECT_NE(name, unknown);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), name), 0) << name << " twice";
        seen.push_back(name);
    }
}

// The reason follows in brackets only when errno says something; the text is
// cut to the room given and always ends there.
TEST(TgaStatusWithReason, AddsErrnosTextOnlyWhenThereIsOne) {
    const std::string noFile = std::string("cannot open (") + strerror(ENOENT) + ")";
    const struct {
        TgaStatus status;
        int reason;
        size_t size;
        std::string text;
    } cases[] = {
        {TgaOpenError, ENOENT, 200, noFile},
        {TgaUnsupportedType, 0, 200, "unsupported type or size"},
        {TgaNotRegularFile, 0, 200, "not a regular file"},
        {TgaWriteError, ENOSPC, 200, std::string("write failed (") + strerror(ENOSPC) + ")"},
        {TgaOpenError, ENOENT, 9, "cannot o"},
        {TgaOpenError, ENOENT, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        char text[200];
        memset(text, 'z', sizeof text);
        EXPECT_EQ(tgaStatusWithReason(c.status, c.reason, text, c.size), text);
        EXPECT_EQ(std::string(text), c.text);
    }
    char untouched[4] = {'a', 'b', 'c', '\0'};
    EXPECT_EQ(tgaStatusWithReason(TgaOpenError, ENOENT, untouched, 0), untouched);
    EXPECT_STREQ(untouched, "abc");
}
