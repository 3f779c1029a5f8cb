// Screen capture in the real GL context of the test window.
#include "gl_test.h"
#include "tga.h"
#include "tga_files.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

class TgaCaptureTest : public GlTest {
  protected:
    void SetUp() override {
        GlTest::SetUp();
        dir = makeTempDir();
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        removeTempDir(dir);
        GlTest::TearDown();
    }
    std::string dir;
};

struct Colour {
    unsigned char r, g, b;
};

constexpr Colour paper = {51, 102, 153};
constexpr Colour ink = {204, 17, 85};

// The ink patch in window coordinates: the window's top-left corner.
//
//   y=360 +--------+----------------------+
//         |  ink   |                      |
//   y=200 +--------+        paper         |
//         |                               |
//     y=0 +-------------------------------+
//        x=0     x=160                  x=640
constexpr int inkRight = 160;
constexpr int inkBottom = 200;

void clearWith(Colour c) {
    glClearColor(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

void drawPaperAndInk() {
    clearWith(paper);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, inkBottom, inkRight, testWindowHeight - inkBottom);
    clearWith(ink);
    glDisable(GL_SCISSOR_TEST);
}

// Captures the rectangle as file number 0 and checks the whole file: the
// header, then the rectangle bottom row first, blue-green-red-alpha, ink and
// paper where drawPaperAndInk put them and all four bytes 0 outside the
// window, where GL reads nothing. alpha is the window's own (windowAlpha).
void expectCapture(int x, int y, int width, int height, unsigned char alpha) {
    tgaFileCounter = 0;
    std::string dir = makeTempDir();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(captureScreenToTga((dir + "/capture").c_str(), x, y, width, height), TgaOk);
    EXPECT_EQ(tgaFileCounter, 1);
    Bytes file = readFileBytes(dir + "/capture0.tga");
    removeTempDir(dir);
    ASSERT_EQ(file.size(), 18u + width * height * 4u);
    HeaderFields header = {
        0, 0, 2, 0, 0, static_cast<uint16_t>(width), static_cast<uint16_t>(height), 32, 0};
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 18), tgaHeader(header));
    int wrong = 0;
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            // In 64 bits: rectangles reach past INT_MAX.
            const int64_t wx = int64_t{x} + column, wy = int64_t{y} + row;
            const bool inWindow =
                wx >= 0 && wx < testWindowWidth && wy >= 0 && wy < testWindowHeight;
            const Colour c = !inWindow                          ? Colour{0, 0, 0}
                             : wx < inkRight && wy >= inkBottom ? ink
                                                                : paper;
            const unsigned char a = inWindow ? alpha : 0;
            const unsigned char* p = &file[18 + (static_cast<size_t>(row) * width + column) * 4];
            if (p[0] != c.b || p[1] != c.g || p[2] != c.r || p[3] != a) {
                ++wrong;
            }
        }
    }
    EXPECT_EQ(wrong, 0) << "pixels of the wrong colour";
}

// 255 unless the window keeps alpha. Read under the default pack state: the
// one-pixel read-back follows the pack state as any read does.
unsigned char windowAlpha() {
    return readPixel(0, 0).a;
}

} // namespace

// Ink shows only in the rectangle's top-left part: upright and not mirrored.
TEST_F(TgaCaptureTest, CaptureWritesRectangleUpright) {
    drawPaperAndInk();
    expectCapture(120, 150, 80, 100, windowAlpha());
}

// The caller's pack state would make GL lay the rows out wider than the
// buffer, or start them further in: the capture packs tightly for its read
// and hands the caller's state back unchanged.
TEST_F(TgaCaptureTest, CaptureIgnoresAndKeepsCallersPackState) {
    struct PackCase {
        const char* name;
        GLenum parameter;
        GLint value;
    };
    const PackCase cases[] = {
        {"alignment 8 with rows of 3 pixels", GL_PACK_ALIGNMENT, 8},
        {"row length 64", GL_PACK_ROW_LENGTH, 64},
        {"skip rows 10", GL_PACK_SKIP_ROWS, 10},
        {"skip pixels 5", GL_PACK_SKIP_PIXELS, 5},
    };
    drawPaperAndInk();
    const unsigned char alpha = windowAlpha();
    for (const PackCase& c : cases) {
        SCOPED_TRACE(c.name);
        const GLint before = readInteger(c.parameter);
        glPixelStorei(c.parameter, c.value);
        // 3 x 4 across the corner of the ink: 2 of 3 columns, 2 of 4 rows are ink.
        expectCapture(inkRight - 2, inkBottom - 2, 3, 4, alpha);
        EXPECT_EQ(readInteger(c.parameter), c.value) << "the caller's pack state was not restored";
        glPixelStorei(c.parameter, before);
    }
}

// Pixels outside the window are not read by GL; the file holds 0 for them,
// never what the capture's buffer held before. The heap is dirtied first, so
// that a buffer that is not cleared shows in the plain build as well. The
// last rectangles end past INT_MAX, where x + width or y + height in int
// would wrap round to the window's own pixels.
TEST_F(TgaCaptureTest, CaptureWritesZeroOutsideTheWindow) {
    struct Rectangle {
        const char* name;
        int x, y, width, height;
    };
    const Rectangle cases[] = {
        {"over the top-right corner", testWindowWidth - 6, testWindowHeight - 6, 10, 10},
        {"over the bottom-left corner", -4, -3, 10, 10},
        {"columns past INT_MAX", 2147483000, 0, 32767, 2},
        {"rows past INT_MAX", 0, 2147483000, 2, 32767},
        {"the last row", 0, INT_MAX, 1, 1},
        {"the last column and row", INT_MAX, INT_MAX, 3, 3},
        {"over the last corner", INT_MAX - 5, INT_MAX - 4, 10, 10},
    };
    drawPaperAndInk();
    const unsigned char alpha = windowAlpha();
    for (const Rectangle& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t bufferBytes = static_cast<size_t>(c.width) * c.height * 4;
        void* dirty = malloc(bufferBytes);
        ASSERT_NE(dirty, nullptr);
        memset(dirty, 0xAB, bufferBytes);
        free(dirty);
        expectCapture(c.x, c.y, c.width, c.height, alpha);
    }
}

TEST_F(TgaCaptureTest, ZeroWidthGivesHeaderOnly) {
    tgaFileCounter = 7;
    EXPECT_EQ(captureScreenToTga((dir + "/empty").c_str(), 0, 0, 0, 5), TgaOk);
    HeaderFields header = {0, 0, 2, 0, 0, 0, 5, 32, 0};
    EXPECT_EQ(readFileBytes(dir + "/empty7.tga"), tgaHeader(header));
}

// A failed open still uses its number (and frees the buffer: the sanitizer
// build sees leaks); sizes a header cannot hold read and write nothing.
TEST_F(TgaCaptureTest, CaptureFailuresReadAndKeepNothing) {
    tgaFileCounter = 0;
    EXPECT_EQ(captureScreenToTga((dir + "/missing/capture").c_str(), 0, 0, 4, 4), TgaOpenError);
    // fopen's reason, kept past the capture's own cleanup.
    EXPECT_EQ(errno, ENOENT) << strerror(errno);
    EXPECT_EQ(tgaFileCounter, 1);
    const int sizes[][2] = {{-1, 4}, {4, -1}, {32768, 1}, {1, 32768}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(testing::Message() << size[0] << " x " << size[1]);
        errno = EINTR;
        EXPECT_EQ(captureScreenToTga((dir + "/odd").c_str(), 0, 0, size[0], size[1]),
                  TgaUnsupportedType);
        EXPECT_EQ(errno, 0) << strerror(errno);
        EXPECT_EQ(tgaFileCounter, 1);
        EXPECT_FALSE(fileExists(dir + "/odd1.tga"));
    }
}

// A capture writes only a regular file, which it empties first, or a new one.
// Anything else that has the name is left alone, without waiting on it: a
// FIFO whose open would wait for a reader for ever, one whose reader then
// reads nothing, a device behind a link, a socket. Each uses up its number
// and leaves errno 0; the buffer is freed (the sanitized build sees leaks).
TEST_F(TgaCaptureTest, CaptureWritesOnlyARegularFileAndNeverWaits) {
    enum Kind { New, Longer, LinkToLonger, Fifo, FifoWithReader, LinkToNull, Socket };
    const struct {
        const char* name;
        Kind kind;
        TgaStatus status;
    } cases[] = {
        {"a new name", New, TgaOk},
        {"a longer regular file", Longer, TgaOk},
        {"a link to a longer regular file", LinkToLonger, TgaOk},
        {"a FIFO without a reader", Fifo, TgaNotRegularFile},
        {"a FIFO with a reader", FifoWithReader, TgaNotRegularFile},
        {"a link to /dev/null", LinkToNull, TgaNotRegularFile},
        {"a socket", Socket, TgaNotRegularFile},
    };
    drawPaperAndInk();
    const HeaderFields header = {0, 0, 2, 0, 0, 4, 2, 32, 0};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tgaFileCounter = 3;
        const std::string prefix = dir + "/" + std::to_string(c.kind) + "-";
        const std::string name = prefix + "3.tga";
        const std::string target = dir + "/target" + std::to_string(c.kind);
        int reader = -1;
        int socketDescriptor = -1;
        switch (c.kind) {
        case New:
            break;
        case Longer:
            writeFileBytes(name, Bytes(5000, 0xEE));
            break;
        case LinkToLonger:
            writeFileBytes(target, Bytes(5000, 0xEE));
            ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0) << strerror(errno);
            break;
        case Fifo:
        case FifoWithReader:
            ASSERT_EQ(mkfifo(name.c_str(), 0600), 0) << strerror(errno);
            if (c.kind == FifoWithReader) {
                reader = open(name.c_str(), O_RDONLY | O_NONBLOCK);
                ASSERT_GE(reader, 0) << strerror(errno);
            }
            break;
        case LinkToNull:
            ASSERT_EQ(symlink("/dev/null", name.c_str()), 0) << strerror(errno);
            break;
        case Socket: {
            socketDescriptor = socket(AF_UNIX, SOCK_STREAM, 0);
            ASSERT_GE(socketDescriptor, 0) << strerror(errno);
            sockaddr_un address = {};
            address.sun_family = AF_UNIX;
            ASSERT_LT(name.size(), sizeof address.sun_path);
            memcpy(address.sun_path, name.c_str(), name.size() + 1);
            ASSERT_EQ(bind(socketDescriptor, reinterpret_cast<sockaddr*>(&address), sizeof address),
                      0)
                << strerror(errno);
            break;
        }
        }
        struct stat before;
        ASSERT_TRUE(c.kind == New || stat(name.c_str(), &before) == 0);
        errno = EINTR;
        EXPECT_EQ(captureScreenToTga(prefix.c_str(), 0, 0, 4, 2), c.status);
        EXPECT_EQ(errno, 0) << strerror(errno);
        EXPECT_EQ(tgaFileCounter, 4);
        if (c.status == TgaOk) {
            // The 4 x 2 paper pixels at the window's bottom left, nothing of
            // the longer file left after them.
            const Bytes file = readFileBytes(name);
            ASSERT_EQ(file.size(), 18u + 4 * 2 * 4);
            EXPECT_EQ(Bytes(file.begin(), file.begin() + 18), tgaHeader(header));
            for (size_t p = 18; p < file.size(); p += 4) {
                EXPECT_EQ(file[p], paper.b) << "byte " << p;
                EXPECT_EQ(file[p + 1], paper.g) << "byte " << p;
                EXPECT_EQ(file[p + 2], paper.r) << "byte " << p;
            }
        } else {
            // Still what it was, the same file, and nothing went into it.
            struct stat after;
            ASSERT_EQ(stat(name.c_str(), &after), 0);
            EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
            EXPECT_EQ(after.st_ino, before.st_ino);
        }
        if (reader >= 0) {
            char byte = 0;
            EXPECT_EQ(read(reader, &byte, 1), 0) << "the reader got bytes";
            close(reader);
        }
        if (socketDescriptor >= 0) {
            close(socketDescriptor);
        }
    }
}
