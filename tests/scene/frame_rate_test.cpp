// Frame-rate counter and its overlay, in a real GL context.

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "camera.h"
#include "gl_test.h"
#include "scene.h"

namespace {

// One run of the counter from its reset state: the times are fed in order and the other fields are
// compared after the last one.
struct TimeSequence {
    const char* name;
    std::vector<int> frameTimes; // elapsed ms of successive frames
    const char* text;            // rateText afterwards
    int frameCount;              // frames counted since the last refresh
    float lastUpdateTime;
};

// The counter is a global shared by the tests, so frames or text left by an earlier one would
// change the next result.
void resetCounter() {
    frameRateCounter = FrameRateCounter{};
}

// Includes both first and last and drops fractions in between: 61 times from 16 to 1016 begin 16,
// 32, 49. count must be at least 2, as count - 1 is the divisor.
std::vector<int> evenFrames(int count, int first, int last) {
    std::vector<int> times;
    for (int i = 0; i < count; ++i) {
        times.push_back(first + (last - first) * i / (count - 1));
    }
    return times;
}

std::vector<int> concat(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class FrameRateTest : public GlTest {
  protected:
    void SetUp() override {
        // The base fixture is set up before the GL calls of this one.
        GlTest::SetUp();
        resetCounter();
        glEnable(GL_DEPTH_TEST);
        handleReshape(testWindowWidth, testWindowHeight);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
};

// Thresholds instead of equality leave room for the rounding of the colour buffer.
bool isCyan(Rgba8 p) {
    return p.r < 40 && p.g > 200 && p.b > 200;
}

// Cyan pixels in the top 60 rows, split into those inside and outside the
// box around a text of `length` characters whose origin is (30, 15) from the
// top-left corner.
void countCyan(int length, int* inside, int* outside) {
    *inside = 0;
    *outside = 0;
    // GL counts rows from the bottom, so the read starts 60 rows below the top edge and the last
    // row read is the topmost, where yFromTop is 0.
    const int rows = 60;
    std::vector<Rgba8> top(testWindowWidth * rows);
    glReadPixels(0, testWindowHeight - rows, testWindowWidth, rows, GL_RGBA, GL_UNSIGNED_BYTE,
                 top.data());
    for (int row = 0; row < rows; ++row) {
        const int yFromTop = rows - 1 - row;
        for (int x = 0; x < testWindowWidth; ++x) {
            if (!isCyan(top[row * testWindowWidth + x])) {
                continue;
            }
            // 8 x 13 glyphs: up to 10 px above the baseline, 3 below.
            const bool inBox = x >= 30 && x < 30 + 8 * length && yFromTop >= 2 && yFromTop <= 18;
            // For eight characters the box spans x from 30 to 93; for length 0 it is empty and
            // every cyan pixel counts as outside.
            ++*(inBox ? inside : outside);
        }
    }
}

} // namespace

// The rate is frames * 1000 / ms since the last refresh, or since 0 before the first. Three frames
// in 1001 ms give 2.997, shown as 3.00; 61 in 1016 ms give 60.04. One frame in 8000 ms is exactly
// 0.125, a tie that prints as 0.12.
TEST_F(FrameRateTest, TimeSequencesRefreshOnlyAfterMoreThanASecond) {
    const std::vector<TimeSequence> cases = {
        {"no frame yet", {}, "", 0, 0},
        {"exactly 1000 ms: no refresh", {400, 1000}, "", 2, 0},
        {"just after 1000 ms: refresh, the refresh frame counted",
         {400, 1000, 1001},
         "FPS:3.00",
         0,
         1001},
        {"the first refresh divides every frame since start", evenFrames(61, 16, 1016), "FPS:60.04",
         0, 1016},
        {"a frame after the refresh starts a new count", {1001, 1500}, "FPS:1.00", 1, 1001},
        {"exactly 1000 ms after a refresh: no refresh", {1001, 1600, 2001}, "FPS:1.00", 2, 1001},
        {"7.5 frames per second: 9 frames in 1200 ms",
         concat(concat({1001}, evenFrames(8, 1101, 1901)), {2201}), "FPS:7.50", 0, 2201},
        {"a rate below one", {1001, 9001}, "FPS:0.12", 0, 9001},
    };
    for (const TimeSequence& c : cases) {
        SCOPED_TRACE(c.name);
        resetCounter();
        for (int t : c.frameTimes) {
            countFrameAt(t);
        }
        EXPECT_STREQ(frameRateCounter.rateText, c.text);
        EXPECT_EQ(frameRateCounter.frameCount, c.frameCount);
        EXPECT_EQ(frameRateCounter.lastUpdateTime, c.lastUpdateTime);
    }
}

// The most frames an int can count, over the shortest interval that refreshes.
TEST_F(FrameRateTest, TheLargestRateFitsTheBuffer) {
    // One below the maximum, because countFrameAt counts its own frame and reaches INT_MAX without
    // overflow.
    frameRateCounter.frameCount = INT_MAX - 1;
    countFrameAt(1001);
    char expected[64];
    snprintf(expected, sizeof expected, "FPS:%4.2f", INT_MAX * 1000.0 / 1001.0);
    // The digits must agree to the last one, which takes double arithmetic: floats of this size
    // are 128 apart.
    EXPECT_STREQ(frameRateCounter.rateText, expected);
    // "FPS:", ten digits, the point and two decimals make 17; the buffer needs one byte more for
    // the terminator.
    EXPECT_EQ(std::strlen(expected), 17u);
    EXPECT_LT(std::strlen(expected), sizeof frameRateCounter.rateText);
}

TEST_F(FrameRateTest, UpdateReadsGlutsElapsedTime) {
    const int before = glutGet(GLUT_ELAPSED_TIME);
    updateFrameRate();
    // After a reset the last refresh is at 0, so a program already running for over 1000 ms
    // refreshes at once and clears the count.
    EXPECT_EQ(frameRateCounter.frameCount, before > 1000 ? 0 : 1);
    EXPECT_GE(frameRateCounter.currentTime, static_cast<float>(before));
    EXPECT_LE(frameRateCounter.currentTime, static_cast<float>(glutGet(GLUT_ELAPSED_TIME)));
}

TEST_F(FrameRateTest, NothingIsDrawnBeforeTheFirstRefresh) {
    countFrameAt(500);
    drawFrameRateOverlay();
    int inside = 0;
    int outside = 0;
    countCyan(0, &inside, &outside);
    EXPECT_EQ(inside + outside, 0);
    // The raster position was still set, at the text's origin.
    GLfloat raster[4];
    glGetFloatv(GL_CURRENT_RASTER_POSITION, raster);
    EXPECT_FLOAT_EQ(raster[0], 30.0f);
    EXPECT_FLOAT_EQ(raster[1], testWindowHeight - 15.0f);
}

TEST_F(FrameRateTest, TheRateShowsInCyanNearTheTopLeftCornerOnly) {
    // Two frames in 1300 ms give 1.538, shown as 1.54; the first call alone is too early to
    // refresh.
    countFrameAt(400);
    countFrameAt(1300);
    ASSERT_STREQ(frameRateCounter.rateText, "FPS:1.54");
    const Matrix4 modelview = readMatrix(GL_MODELVIEW_MATRIX);
    const Matrix4 projection = readMatrix(GL_PROJECTION_MATRIX);

    drawFrameRateOverlay();

    int inside = 0;
    int outside = 0;
    countCyan(static_cast<int>(std::strlen(frameRateCounter.rateText)), &inside, &outside);
    EXPECT_GT(inside, 60) << "the glyphs of eight characters";
    EXPECT_EQ(outside, 0);
    EXPECT_EQ(readInteger(GL_MATRIX_MODE), GL_MODELVIEW);
    // A tolerance of 0 asks for the very same matrices, as a push and pop would leave them.
    expectMatrixNear(readMatrix(GL_MODELVIEW_MATRIX), modelview, 0);
    expectMatrixNear(readMatrix(GL_PROJECTION_MATRIX), projection, 0);
    // Depth 1 is the base matrix alone; a push without its pop would leave 2.
    EXPECT_EQ(readInteger(GL_MODELVIEW_STACK_DEPTH), 1);
    EXPECT_EQ(readInteger(GL_PROJECTION_STACK_DEPTH), 1);
    // The overlay leaves cyan as the current colour, so whatever is drawn next without setting a
    // colour inherits it.
    expectCurrentColour(0.0f, 1.0f, 1.0f, 1.0f);
}
