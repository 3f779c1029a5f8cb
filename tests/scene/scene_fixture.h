// Shared fixture of the scene tests: the scene set up once in a real GL
// context, and helpers to pose the camera, draw a frame and read it back.
#pragma once

#include <functional>
#include <vector>

#include "app.h"
#include "camera.h"
#include "gl_test.h"
#include "scene.h"

// The camera as the program starts.
extern const ViewCamera startCamera;

void setPose(Float3 position, float heading,
             float tilt);                              // as the key handlers would leave the camera
void drawSceneInMode(int mode, bool withTrees = true); // view, clear, ground and models, trees

struct Frame {
    std::vector<Rgba8> colour; // window pixels, bottom row first
    std::vector<float> depth;  // 0..1 as stored
    Rgba8 at(int x, int y) const {
        return colour[y * testWindowWidth + x];
    }
    float depthAt(int x, int y) const {
        return depth[y * testWindowWidth + x];
    }
};

Frame readFrame();            // colour and depth of the whole back buffer
double eyeDepth(float depth); // distance along the view direction for a stored depth

// One vertex of GL's feedback, back in eye coordinates, with its colour and
// texture coordinates (s, t, r, q).
struct FeedbackVertex {
    Float3 eye;
    float colour[4];
    float texture[4];
};
typedef std::vector<FeedbackVertex> FeedbackPolygon;

// Runs draw in feedback mode under an orthographic projection of the cube
// [-extent, extent]^3 of eye space, the model-view as it stands, and returns
// every polygon in drawing order; the projection is restored. Nothing is
// clipped while the geometry stays inside the cube.
std::vector<FeedbackPolygon> feedbackPolygons(float extent, const std::function<void()>& draw);

// setupScene once per program (with "tree.tga" from the working directory);
// before every test the state the frame cycle relies on: depth test and 2D
// texturing on, the 640 x 360 reshape, the start camera and mode 0.
class SceneTest : public GlTest {
  protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;
};
