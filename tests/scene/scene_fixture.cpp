#include "scene_fixture.h"

// ---- Constants -----------------------------------------------------------------

static const double nearPlane = 1; // the demo's perspective
static const double farPlane = 1000;

// ---- Module state ----------------------------------------------------------------

const ViewCamera startCamera = camera;

// ---- Public functions ------------------------------------------------------------

void setPose(Float3 position, float heading, float tilt) {
    camera.position = position;
    camera.heading = heading;
    turnCamera(heading);
    camera.direction.y = tilt;
    camera.moveStep = 0;
    camera.tiltStep = 0;
    camera.headingRate = 0;
}

void drawSceneInMode(int mode, bool withTrees) {
    billboardMode = mode;
    applyViewTransform();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    drawGroundAndSnowmanModels();
    if (withTrees) {
        drawTrees(camera.position);
    }
}

Frame readFrame() {
    Frame f;
    f.colour.resize(testWindowWidth * testWindowHeight);
    f.depth.resize(testWindowWidth * testWindowHeight);
    glReadPixels(0, 0, testWindowWidth, testWindowHeight, GL_RGBA, GL_UNSIGNED_BYTE, f.colour.data());
    glReadPixels(0, 0, testWindowWidth, testWindowHeight, GL_DEPTH_COMPONENT, GL_FLOAT, f.depth.data());
    return f;
}

double eyeDepth(float depth) {
    const double ndc = 2.0 * depth - 1.0;
    return 2.0 * farPlane * nearPlane / ((farPlane + nearPlane) - ndc * (farPlane - nearPlane));
}

void SceneTest::SetUpTestSuite() {
    setupScene();
}

void SceneTest::SetUp() {
    GlTest::SetUp();
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_TEXTURE_2D);
    handleReshape(testWindowWidth, testWindowHeight);
    camera = startCamera;
    billboardMode = CheatSphericalReset;
}

void SceneTest::TearDown() {
    billboardMode = CheatSphericalReset;
    GlTest::TearDown();
}
