// Camera, keys, reshape and the frame cycle, in a real GL context.

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "app.h"
#include "camera.h"
#include "gl_test.h"
#include "scene.h"

// The camera as the program starts; every test begins from it.
static const ViewCamera startCamera = camera;

namespace {

struct KeyAction {
    enum Kind { Press, Release, Frames } kind;
    int value; // key code, or number of frames
};

struct CameraCase {
    const char* name;
    std::vector<KeyAction> actions;
    Float3 position;
    Float3 direction;
    float heading;
};

void resetAppState() {
    camera = startCamera;
    billboardMode = CheatSphericalReset;
}

void run(const std::vector<KeyAction>& actions) {
    for (const KeyAction& a : actions) {
        switch (a.kind) {
        case KeyAction::Press:
            handleSpecialKeyDown(a.value, 0, 0);
            break;
        case KeyAction::Release:
            handleSpecialKeyUp(a.value, 0, 0);
            break;
        case KeyAction::Frames:
            for (int i = 0; i < a.value; ++i) {
                applyCameraMotion();
            }
            break;
        }
    }
}

KeyAction press(int key) {
    return {KeyAction::Press, key};
}
KeyAction release(int key) {
    return {KeyAction::Release, key};
}
KeyAction frames(int n) {
    return {KeyAction::Frames, n};
}

// Expected direction for a heading, rounded as the camera rounds it.
Float3 facing(float heading, float tilt) {
    return {static_cast<float>(std::sin(static_cast<double>(heading))), tilt,
            -static_cast<float>(std::cos(static_cast<double>(heading)))};
}

void expectFloat3Eq(const Float3& a, const Float3& b, const char* what) {
    EXPECT_FLOAT_EQ(a.x, b.x) << what << ".x";
    EXPECT_FLOAT_EQ(a.y, b.y) << what << ".y";
    EXPECT_FLOAT_EQ(a.z, b.z) << what << ".z";
}

// out = M * (x, y, z, 1), M column-major.
void transformPoint(const Matrix4& M, double x, double y, double z, double out[3]) {
    for (int r = 0; r < 3; ++r) {
        out[r] = M.m[r] * x + M.m[4 + r] * y + M.m[8 + r] * z + M.m[12 + r];
    }
}

class CameraTest : public GlTest {
  protected:
    void SetUp() override {
        GlTest::SetUp();
        resetAppState();
    }
};

} // namespace

// Exact single-precision results of the documented key sequences. Pairs share
// one input: the last press wins, and either release stops the motion.
TEST_F(CameraTest, KeySequencesMoveTheCameraAsDocumented) {
    const float right1 = 0.01f;
    const std::vector<CameraCase> cases = {
        {"one frame of Up", {press(GLUT_KEY_UP), frames(1)}, {0, 1.75f, 4.9f}, {0, 0, -1}, 0},
        {"one frame of Down", {press(GLUT_KEY_DOWN), frames(1)}, {0, 1.75f, 5.1f}, {0, 0, -1}, 0},
        {"one frame of Right",
         {press(GLUT_KEY_RIGHT), frames(1)},
         {0, 1.75f, 5},
         facing(right1, 0),
         right1},
        {"one frame of Left",
         {press(GLUT_KEY_LEFT), frames(1)},
         {0, 1.75f, 5},
         facing(-right1, 0),
         -right1},
        {"Up then Down: Down wins",
         {press(GLUT_KEY_UP), press(GLUT_KEY_DOWN), frames(1)},
         {0, 1.75f, 5.1f},
         {0, 0, -1},
         0},
        {"releasing Up while Down is held stops",
         {press(GLUT_KEY_UP), press(GLUT_KEY_DOWN), release(GLUT_KEY_UP), frames(5)},
         {0, 1.75f, 5},
         {0, 0, -1},
         0},
        {"Right then Left: Left wins",
         {press(GLUT_KEY_RIGHT), press(GLUT_KEY_LEFT), frames(1)},
         {0, 1.75f, 5},
         facing(-right1, 0),
         -right1},
        {"releasing Left while Right is held stops",
         {press(GLUT_KEY_RIGHT), press(GLUT_KEY_LEFT), release(GLUT_KEY_LEFT), frames(5)},
         {0, 1.75f, 5},
         {0, 0, -1},
         0},
        {"F1 then F2: F2 wins",
         {press(GLUT_KEY_F1), press(GLUT_KEY_F2), frames(1)},
         {0, 1.75f, 5},
         {0, -0.01f, -1},
         0},
        {"releasing F2 while F1 is held stops",
         {press(GLUT_KEY_F1), press(GLUT_KEY_F2), release(GLUT_KEY_F2), frames(5)},
         {0, 1.75f, 5},
         {0, 0, -1},
         0},
        {"a released key moves no further",
         {press(GLUT_KEY_UP), frames(1), release(GLUT_KEY_UP), frames(3)},
         {0, 1.75f, 4.9f},
         {0, 0, -1},
         0},
        {"walking walks before turning",
         {press(GLUT_KEY_UP), press(GLUT_KEY_RIGHT), frames(1)},
         {0, 1.75f, 4.9f},
         facing(right1, 0),
         right1},
    };
    for (const CameraCase& c : cases) {
        SCOPED_TRACE(c.name);
        resetAppState();
        run(c.actions);
        expectFloat3Eq(camera.position, c.position, "position");
        expectFloat3Eq(camera.direction, c.direction, "direction");
        EXPECT_FLOAT_EQ(camera.heading, c.heading);
    }
}

TEST_F(CameraTest, OneFrameOfRightIsExactInSinglePrecision) {
    run({press(GLUT_KEY_RIGHT), frames(1)});
    EXPECT_EQ(camera.heading, 0.01f);
    EXPECT_EQ(camera.direction.x, static_cast<float>(std::sin(static_cast<double>(0.01f))));
    EXPECT_EQ(camera.direction.y, 0.0f);
    EXPECT_EQ(camera.direction.z, -static_cast<float>(std::cos(static_cast<double>(0.01f))));
    EXPECT_EQ(camera.position.z, 5.0f);
}

TEST_F(CameraTest, TiltReachesOneAfterHundredFramesAndSurvivesATurn) {
    run({press(GLUT_KEY_F1), frames(100), release(GLUT_KEY_F1)});
    EXPECT_NEAR(camera.direction.y, 1.0f, 1e-5f);
    const float tilt = camera.direction.y;
    run({press(GLUT_KEY_LEFT), frames(30), release(GLUT_KEY_LEFT)});
    EXPECT_EQ(camera.direction.y, tilt);
    // The direction is not normalised: x and z stay a unit vector beside the tilt.
    EXPECT_NEAR(std::hypot(camera.direction.x, camera.direction.z), 1.0, 1e-6);
}

TEST_F(CameraTest, WalkingWhileTiltedStaysAtEyeHeightAndSpeed) {
    run({press(GLUT_KEY_F2), frames(60), release(GLUT_KEY_F2), press(GLUT_KEY_RIGHT), frames(50),
         release(GLUT_KEY_RIGHT)});
    const Float3 before = camera.position;
    run({press(GLUT_KEY_UP), frames(10), release(GLUT_KEY_UP)});
    EXPECT_EQ(camera.position.y, 1.75f);
    const double dx = camera.position.x - before.x;
    const double dz = camera.position.z - before.z;
    EXPECT_NEAR(std::hypot(dx, dz), 1.0, 1e-5);
    // Along the heading: 0.5 radians to the right of -z.
    EXPECT_NEAR(std::atan2(dx, -dz), 0.5, 1e-5);
}

// Frames handed to reachCameraPose's callback, each applying the motion.
static int poseFrames = 0;
static void countPoseFrame() {
    ++poseFrames;
    applyCameraMotion();
}

// The poses from their documented outcome: turned stands 1.5 units ahead of
// the start and 0.7 rad right after 15 + 70 frames, tilted 25 frames more
// look 0.25 up; the keys are released at the end of each.
TEST_F(CameraTest, PosesAreReachedByTheirKeyHoldsFrameByFrame) {
    const struct {
        const char* name;
        int from, to;
        int frames;
        float z, heading, tilt;
    } cases[] = {
        {"start stays", CameraPoseStart, CameraPoseStart, 0, 5, 0, 0},
        {"start to turned", CameraPoseStart, CameraPoseTurned, 85, 3.5f, 0.7f, 0},
        {"start to tilted", CameraPoseStart, CameraPoseTilted, 110, 3.5f, 0.7f, 0.25f},
        {"turned to tilted", CameraPoseTurned, CameraPoseTilted, 25, 3.5f, 0.7f, 0.25f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetAppState();
        if (c.from == CameraPoseTurned) {
            run({press(GLUT_KEY_UP), frames(15), release(GLUT_KEY_UP), press(GLUT_KEY_RIGHT),
                 frames(70), release(GLUT_KEY_RIGHT)});
        }
        poseFrames = 0;
        reachCameraPose(c.from, c.to, countPoseFrame);
        EXPECT_EQ(poseFrames, c.frames);
        EXPECT_NEAR(camera.position.x, 0, 1e-5);
        EXPECT_EQ(camera.position.y, 1.75f);
        EXPECT_NEAR(camera.position.z, c.z, 1e-5);
        EXPECT_NEAR(camera.heading, c.heading, 1e-5);
        EXPECT_NEAR(camera.direction.x, std::sin(c.heading), 1e-5);
        EXPECT_NEAR(camera.direction.y, c.tilt, 1e-5);
        EXPECT_NEAR(camera.direction.z, -std::cos(c.heading), 1e-5);
        EXPECT_EQ(camera.moveStep, 0);
        EXPECT_EQ(camera.tiltStep, 0);
        EXPECT_EQ(camera.headingRate, 0.0f);
    }
}

TEST_F(CameraTest, HeadingKeepsGrowingPastOneTurn) {
    run({press(GLUT_KEY_RIGHT), frames(629)});
    EXPECT_NEAR(camera.heading, 6.29f, 1e-4f);
    run({frames(10)});
    EXPECT_GT(camera.heading, 6.29f);
    expectFloat3Eq(camera.direction, facing(camera.heading, 0), "direction");
}

TEST_F(CameraTest, F5CyclesThroughTheSevenModesAndPrintsEach) {
    const char* expected = "Cheating Cylindrical (matrix reset)\n"
                           "Cheating Spherical (manual transformation)\n"
                           "Cheating Cylindrical (manual transformation)\n"
                           "True Spherical\n"
                           "True Cylindrical\n"
                           "No billboarding\n"
                           "Cheating Spherical (matrix reset)\n";
    const int modes[] = {1, 2, 3, 4, 5, 6, 0};
    testing::internal::CaptureStdout();
    for (int mode : modes) {
        handleSpecialKeyDown(GLUT_KEY_F5, 0, 0);
        EXPECT_EQ(billboardMode, mode);
        // Release and frames leave the mode alone.
        handleSpecialKeyUp(GLUT_KEY_F5, 0, 0);
        applyCameraMotion();
        EXPECT_EQ(billboardMode, mode);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
}

TEST_F(CameraTest, UnknownKeysChangeNothingAndPrintNothing) {
    const int keys[] = {0,
                        GLUT_KEY_F3,
                        GLUT_KEY_F4,
                        GLUT_KEY_F6,
                        GLUT_KEY_F12,
                        GLUT_KEY_PAGE_UP,
                        GLUT_KEY_HOME,
                        GLUT_KEY_INSERT,
                        'a',
                        -1,
                        99,
                        104,
                        1000};
    testing::internal::CaptureStdout();
    for (int key : keys) {
        handleSpecialKeyDown(key, 0, 0);
        applyCameraMotion();
        handleSpecialKeyUp(key, 0, 0);
        applyCameraMotion();
    }
    for (int key = 'A'; key <= 'z'; ++key) {
        handleKey(static_cast<unsigned char>(key), 0, 0);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    expectFloat3Eq(camera.position, startCamera.position, "position");
    expectFloat3Eq(camera.direction, startCamera.direction, "direction");
    EXPECT_EQ(camera.heading, 0.0f);
    EXPECT_EQ(billboardMode, CheatSphericalReset);
}

// The child process re-runs this program up to the key press. Under the
// sanitizers its exit would end in a leak check that also sees the GL
// driver's memory, unloaded by then; the child is not checked for leaks.
TEST_F(CameraTest, EscapeExitsWithStatusZero) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* saved = getenv("LSAN_OPTIONS");
    const std::string restore = saved ? saved : "";
    setenv("LSAN_OPTIONS", (restore + ":detect_leaks=0").c_str(), 1);
    EXPECT_EXIT(handleKey(27, 0, 0), testing::ExitedWithCode(0), "");
    if (saved) {
        setenv("LSAN_OPTIONS", restore.c_str(), 1);
    } else {
        unsetenv("LSAN_OPTIONS");
    }
}

// The view maps the eye to the origin and the point looked at onto -z,
// with the world's vertical upright on the screen.
TEST_F(CameraTest, ViewTransformLooksFromTheEyeAlongTheDirection) {
    run({press(GLUT_KEY_RIGHT), frames(40), press(GLUT_KEY_UP), frames(30), press(GLUT_KEY_F1),
         frames(20)});
    glMatrixMode(GL_MODELVIEW);
    applyViewTransform();
    const Matrix4 view = readMatrix(GL_MODELVIEW_MATRIX);
    const Float3& p = camera.position;
    const Float3& d = camera.direction;
    double eye[3], centre[3];
    transformPoint(view, p.x, p.y, p.z, eye);
    transformPoint(view, p.x + d.x, p.y + d.y, p.z + d.z, centre);
    for (double v : eye) {
        EXPECT_NEAR(v, 0, 1e-4);
    }
    EXPECT_NEAR(centre[0], 0, 1e-4);
    EXPECT_NEAR(centre[1], 0, 1e-4);
    EXPECT_NEAR(centre[2], -std::sqrt(1 + d.y * d.y), 1e-4);
    // No roll: a point straight above the eye stays on the screen's vertical.
    double above[3];
    transformPoint(view, p.x, p.y + 1, p.z, above);
    EXPECT_NEAR(above[0], 0, 1e-5);
    EXPECT_GT(above[1], 0);
}

TEST_F(CameraTest, ReshapeSetsViewportPerspectiveAndView) {
    run({press(GLUT_KEY_LEFT), frames(25), release(GLUT_KEY_LEFT)});
    glMatrixMode(GL_PROJECTION); // reshape must select the matrices itself
    handleReshape(640, 360);

    EXPECT_EQ(aspectRatio, static_cast<float>(640.0 / 360.0));
    EXPECT_EQ(windowWidth, 640);
    EXPECT_EQ(windowHeight, 360);
    expectViewport(0, 0, 640, 360);
    EXPECT_EQ(readInteger(GL_MATRIX_MODE), GL_MODELVIEW);

    // A 45-degree vertical field of view: the focal factor is 1 / tan(22.5).
    const Matrix4 projection = readMatrix(GL_PROJECTION_MATRIX);
    const double focal = 1.0 / std::tan(22.5 * M_PI / 180.0);
    EXPECT_NEAR(projection.m[5], focal, 1e-5);
    EXPECT_NEAR(projection.m[0], focal / (640.0 / 360.0), 1e-5);
    EXPECT_NEAR(projection.m[10], -(1000.0 + 1.0) / (1000.0 - 1.0), 1e-5);
    EXPECT_NEAR(projection.m[14], -2.0 * 1000.0 * 1.0 / (1000.0 - 1.0), 1e-4);
    EXPECT_EQ(projection.m[11], -1.0f);

    // The current camera's view is already loaded, with no motion step.
    const Matrix4 afterReshape = readMatrix(GL_MODELVIEW_MATRIX);
    applyViewTransform();
    expectMatrixNear(afterReshape, readMatrix(GL_MODELVIEW_MATRIX), 0);
    EXPECT_FLOAT_EQ(camera.heading, -0.25f);
}

TEST_F(CameraTest, ReshapeToHeightZeroGuardsOnlyTheAspect) {
    handleReshape(500, 0);
    EXPECT_EQ(aspectRatio, 500.0f);
    EXPECT_EQ(windowWidth, 500);
    EXPECT_EQ(windowHeight, 0);
    expectViewport(0, 0, 500, 0);
    EXPECT_TRUE(std::isfinite(readMatrix(GL_PROJECTION_MATRIX).m[0]));
    handleReshape(testWindowWidth, testWindowHeight);
}

// Display and idle are the same full frame: two calls move the camera twice.
TEST_F(CameraTest, EveryFrameAppliesTheHeldMotionOnce) {
    setupScene();
    handleReshape(testWindowWidth, testWindowHeight);
    handleSpecialKeyDown(GLUT_KEY_UP, 0, 0);
    drawFrame();
    drawFrame();
    handleSpecialKeyUp(GLUT_KEY_UP, 0, 0);
    EXPECT_FLOAT_EQ(camera.position.z, 4.8f);
    EXPECT_EQ(readInteger(GL_MODELVIEW_STACK_DEPTH), 1);
    EXPECT_EQ(readInteger(GL_MATRIX_MODE), GL_MODELVIEW);
}
