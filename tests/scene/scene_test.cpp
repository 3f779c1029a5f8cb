// Scene setup, the snowman models and the ground, in a real GL context.

#include <cmath>
#include <cstdlib>
#include <vector>

#include "scene_fixture.h"

namespace {

const Rgba8 groundColour = {153, 153, 230, 255}; // (0.6, 0.6, 0.9)

std::vector<unsigned char> readWindow(GLenum format, GLenum type, int bytesPerPixel) {
    std::vector<unsigned char> pixels(testWindowWidth * testWindowHeight * bytesPerPixel);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, testWindowWidth, testWindowHeight, format, type, pixels.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    return pixels;
}

bool nearColour(Rgba8 p, Rgba8 q, int tolerance = 2) {
    return std::abs(p.r - q.r) <= tolerance && std::abs(p.g - q.g) <= tolerance &&
           std::abs(p.b - q.b) <= tolerance;
}

// True when some pixel of the box [x0, x1] x [y0, y1] has the colour.
bool boxHasColour(int x0, int y0, int x1, int y1, Rgba8 colour) {
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            if (nearColour(readPixel(x, y), colour)) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

TEST_F(SceneTest, SetupTurnsDepthTestOnAndLeavesTextureZeroBound) {
    // The program sets up once; a second set-up here replaces the first.
    releaseTgaImage(treeImage);
    glDeleteTextures(1, &treeTexture);
    glDeleteLists(snowmanDisplayList, 1);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_TEXTURE_2D);
    setupScene();
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_EQ(readInteger(GL_DEPTH_FUNC), GL_LESS);
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_EQ(readInteger(GL_TEXTURE_BINDING_2D), 0);
    EXPECT_NE(snowmanDisplayList, 0u);
    EXPECT_TRUE(glIsList(snowmanDisplayList));
}

TEST_F(SceneTest, BuildingTheListDrawsNothing) {
    const GLuint list = buildSnowmanList();
    EXPECT_TRUE(glIsList(list));
    // Colour only: the window has no alpha bits of its own.
    for (unsigned char byte : readWindow(GL_RGB, GL_UNSIGNED_BYTE, 3)) {
        ASSERT_EQ(byte, 0);
    }
    const std::vector<unsigned char> depth = readWindow(GL_DEPTH_COMPONENT, GL_UNSIGNED_BYTE, 1);
    for (unsigned char d : depth) {
        ASSERT_EQ(d, 255); // still the cleared depth 1
    }
    glDeleteLists(list, 1);
}

TEST_F(SceneTest, GroundAndModelsLeaveMatrixStackAndNoseColour) {
    const int depthBefore = readInteger(GL_MODELVIEW_STACK_DEPTH);
    const Matrix4 before = readMatrix(GL_MODELVIEW_MATRIX);
    glColor3f(0.2f, 0.3f, 0.4f);
    drawGroundAndSnowmanModels();
    expectMatrixNear(readMatrix(GL_MODELVIEW_MATRIX), before, 1e-5f);
    EXPECT_EQ(readInteger(GL_MODELVIEW_STACK_DEPTH), depthBefore);
    EXPECT_EQ(readInteger(GL_MATRIX_MODE), GL_MODELVIEW);
    expectCurrentColour(1.0f, 0.5f, 0.5f, 1.0f);
}

// From (0, 1.75, 5) looking along -z the model at the origin stands in the
// middle of the window, its head at eye level, nose towards the viewer.
//
//   y = 359  black sky .........................
//   y ~ 172  horizon: the ground's far edge, 105 units away
//   y ~ 189  two black eyes, 4-5 px either side of x = 320
//   y = 180  nose tip, seen head-on
//   y ~  93  white body
//   y =  20  lavender ground
TEST_F(SceneTest, StartFrameShowsGroundSkyAndTheModelAtTheOrigin) {
    drawSceneInMode(CheatSphericalReset, false);
    const Rgba8 black = {0, 0, 0, 0};
    const Rgba8 white = {255, 255, 255, 255};
    const Rgba8 nose = {255, 128, 128, 255};

    for (int x : {5, 160, 480, 620}) {
        EXPECT_TRUE(nearColour(readPixel(x, 20), groundColour)) << "ground at x = " << x;
        EXPECT_TRUE(nearColour(readPixel(x, 300), black)) << "sky at x = " << x;
    }
    // Ground reaches up to just below the middle, black above it.
    EXPECT_TRUE(nearColour(readPixel(620, 170), groundColour));
    EXPECT_TRUE(nearColour(readPixel(620, 175), black));

    EXPECT_TRUE(nearColour(readPixel(320, 180), nose));
    EXPECT_TRUE(nearColour(readPixel(320, 93), white)) << "body";
    EXPECT_TRUE(nearColour(readPixel(320, 198), white)) << "head above the nose";
    EXPECT_TRUE(boxHasColour(313, 186, 318, 192, black)) << "left eye";
    EXPECT_TRUE(boxHasColour(322, 186, 327, 192, black)) << "right eye";
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The other three models stand 10 units further away, to the left and behind.
TEST_F(SceneTest, TheFourModelsStandOnTheGround) {
    drawSceneInMode(CheatSphericalReset, false);
    const Rgba8 white = {255, 255, 255, 255};
    // (-10, 0) is 10 to the left at distance 5: far outside the 45-degree view.
    // (0, -10) stands 15 away straight ahead, behind the first model's head;
    // (-10, -10) appears left of the centre at distance 15.
    const double focal = 180.0 / std::tan(22.5 * M_PI / 180.0); // pixels per unit at distance 1
    const int x = static_cast<int>(320 - 10 * focal / 15 + 0.5);
    const int bodyY = static_cast<int>(180 - 1.0 * focal / 15 + 0.5);
    EXPECT_TRUE(nearColour(readPixel(x, bodyY), white)) << "body of the model at (-10, -10)";
    // Its lowest point touches the ground: just below it the ground shows.
    const int footY = static_cast<int>(180 - 1.75 * focal / 15);
    EXPECT_TRUE(nearColour(readPixel(x, footY - 3), groundColour));
}
