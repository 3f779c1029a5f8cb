// The frame cycle drawFrame in a real GL context: one frame against the
// picture its passes draw when called by hand in the documented order, and
// against what the window shows after the swap, read through the X server.

#include <cstring>
#include <vector>

#include "scene_fixture.h"

// After GoogleTest: Xlib defines macros such as None and Bool.
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// What the window shows, bottom row first like glReadPixels: after a swap,
// the frame just drawn. The 24-bit TrueColor visual of Xvfb holds the same
// 8-bit channels the back buffer held.
std::vector<Rgba8> readWindowThroughX() {
    Display* display = glXGetCurrentDisplay();
    const GLXDrawable window = glXGetCurrentDrawable();
    XSync(display, False);
    XImage* image =
        XGetImage(display, window, 0, 0, testWindowWidth, testWindowHeight, AllPlanes, ZPixmap);
    std::vector<Rgba8> pixels;
    if (image == nullptr) {
        return pixels;
    }
    pixels.resize(testWindowWidth * testWindowHeight);
    for (int row = 0; row < testWindowHeight; ++row) {
        for (int x = 0; x < testWindowWidth; ++x) {
            const unsigned long p = XGetPixel(image, x, row);
            pixels[(testWindowHeight - 1 - row) * testWindowWidth + x] = {
                static_cast<unsigned char>((p & image->red_mask) >> 16),
                static_cast<unsigned char>((p & image->green_mask) >> 8),
                static_cast<unsigned char>(p & image->blue_mask), 255};
        }
    }
    XDestroyImage(image);
    return pixels;
}

int differingPixels(const std::vector<Rgba8>& a, const std::vector<Rgba8>& b) {
    int n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        n += (a[i].r != b[i].r || a[i].g != b[i].g || a[i].b != b[i].b) ? 1 : 0;
    }
    return n;
}

// The passes of one frame called by hand, trees turned towards eye, the
// overlay with the counter's text as it stands; the back buffer read back.
std::vector<Rgba8> picturePassByPass(Float3 eye) {
    applyViewTransform();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    drawGroundAndSnowmanModels();
    drawTrees(eye);
    drawFrameRateOverlay();
    return readFrame().colour;
}

// What the previous frame leaves to the next: its view loaded, the overlay's
// cyan current; and buffers no frame cleared: magenta colour, depth 0 (so
// that nothing passes the depth test), shown in the window as well.
void leaveStaleFrame() {
    applyViewTransform();
    glColor3f(0.0f, 1.0f, 1.0f);
    glClearColor(1, 0, 1, 1);
    glClearDepth(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glutSwapBuffers();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glClearColor(0, 0, 0, 0);
    glClearDepth(1);
}

// The test window is hidden, and the X server keeps no pixels of an unmapped
// window, nor of a part of it that another window covers or that lies off the
// screen. For these tests it is mapped (Xvfb has no window manager, so at
// once) in the screen's bottom-right corner, away from the other test
// programs' windows at the top left, raised, and hidden again afterwards.
class FrameTest : public SceneTest {
  protected:
    void SetUp() override {
        SceneTest::SetUp();
        Display* display = glXGetCurrentDisplay();
        const Screen* screen = DefaultScreenOfDisplay(display);
        XMoveWindow(display, glXGetCurrentDrawable(), WidthOfScreen(screen) - testWindowWidth,
                    HeightOfScreen(screen) - testWindowHeight);
        XMapRaised(display, glXGetCurrentDrawable());
        XSync(display, False);
    }
    void TearDown() override {
        XUnmapWindow(glXGetCurrentDisplay(), glXGetCurrentDrawable());
        XSync(glXGetCurrentDisplay(), False);
        SceneTest::TearDown();
    }
};

} // namespace

// Up is held in mode 5 with the tree at (5, 0, 5) one unit right of and 1.6
// ahead of the eye: the step turns that tree by about 2 degrees, so trees
// turned towards the eye before the step show. The counter's last refresh
// lies far in the past and its text is empty, so only a frame that counts
// itself before drawing the overlay shows a rate, over the sky at the top
// left.
TEST_F(FrameTest, OneFrameMovesDrawsEveryPassInOrderAndSwaps) {
    billboardMode = TrueCylindrical;
    setPose({4, 1.75f, 6.6f}, 0, 0);
    const Float3 before = camera.position;
    leaveStaleFrame();
    frameRateCounter = FrameRateCounter{};
    frameRateCounter.lastUpdateTime = -1e6f;

    handleSpecialKeyDown(GLUT_KEY_UP, 0, 0);
    drawFrame();
    handleSpecialKeyUp(GLUT_KEY_UP, 0, 0);
    const std::vector<Rgba8> shown = readWindowThroughX();
    ASSERT_EQ(shown.size(), static_cast<size_t>(testWindowWidth * testWindowHeight));

    EXPECT_FLOAT_EQ(camera.position.z, 6.5f) << "one step of motion";
    EXPECT_EQ(std::strncmp(frameRateCounter.rateText, "FPS:", 4), 0)
        << "the frame refreshed the rate before the overlay drew it";
    EXPECT_EQ(readInteger(GL_MODELVIEW_STACK_DEPTH), 1);
    EXPECT_EQ(readInteger(GL_MATRIX_MODE), GL_MODELVIEW);

    const std::vector<Rgba8> expected = picturePassByPass(camera.position);
    // The pose shows a stale eye: trees turned towards the eye before the
    // step differ from the expected picture in many pixels.
    ASSERT_GT(differingPixels(picturePassByPass(before), expected), 200);
    EXPECT_EQ(differingPixels(shown, expected), 0);
    int cyan = 0;
    for (int y = testWindowHeight - 20; y < testWindowHeight; ++y) {
        for (int x = 30; x < 30 + 8 * 8; ++x) {
            const Rgba8 p = shown[y * testWindowWidth + x];
            cyan += (p.r == 0 && p.g == 255 && p.b == 255) ? 1 : 0;
        }
    }
    EXPECT_GT(cyan, 30) << "the rate text in the window";
}
