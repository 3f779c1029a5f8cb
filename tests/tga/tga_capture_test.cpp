// Screen capture in the real GL context of the test window.
#include "gl_test.h"
#include "tga.h"
#include "tga_files.h"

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

} // namespace

// The file holds the rectangle bottom row first, blue-green-red-alpha, so that
// ink shows only in its top-left part: upright and not mirrored.
TEST_F(TgaCaptureTest, CaptureWritesRectangleUpright) {
    drawPaperAndInk();
    const int x = 120, y = 150, width = 80, height = 100;
    const unsigned char alpha = readPixel(0, 0).a; // 255 unless the window keeps alpha
    tgaFileCounter = 0;
    EXPECT_EQ(captureScreenToTga((dir + "/capture").c_str(), x, y, width, height), TgaOk);
    EXPECT_EQ(tgaFileCounter, 1);

    Bytes file = readFileBytes(dir + "/capture0.tga");
    ASSERT_EQ(file.size(), 18u + width * height * 4u);
    HeaderFields header = {0, 0, 2, 0, 0, width, height, 32, 0};
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 18), tgaHeader(header));
    int wrong = 0;
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            bool inInk = x + column < inkRight && y + row >= inkBottom;
            Colour c = inInk ? ink : paper;
            const unsigned char* p = &file[18 + (static_cast<size_t>(row) * width + column) * 4];
            if (p[0] != c.b || p[1] != c.g || p[2] != c.r || p[3] != alpha) {
                ++wrong;
            }
        }
    }
    EXPECT_EQ(wrong, 0) << "pixels of the wrong colour";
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
    EXPECT_EQ(tgaFileCounter, 1);
    const int sizes[][2] = {{-1, 4}, {4, -1}, {32768, 1}, {1, 32768}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(testing::Message() << size[0] << " x " << size[1]);
        EXPECT_EQ(captureScreenToTga((dir + "/odd").c_str(), 0, 0, size[0], size[1]), TgaUnsupportedType);
        EXPECT_EQ(tgaFileCounter, 1);
        EXPECT_FALSE(fileExists(dir + "/odd1.tga"));
    }
}
