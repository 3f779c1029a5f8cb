/*
 * Brings the global camera and billboard mode to known values, draws the scene with the program's
 * own functions and reads the result back as pixels or as feedback vertices. The suite loads the
 * scene first, and SetUp then renews the GL state and the camera for each test. Poses have to be
 * set before drawing, since drawSceneInMode takes the view from the global camera, and readFrame
 * returns whatever was drawn last.
 */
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
    // Written after turnCamera, so the requested tilt stands whatever that call does to the
    // direction.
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
    glReadPixels(0, 0, testWindowWidth, testWindowHeight, GL_RGBA, GL_UNSIGNED_BYTE,
                 f.colour.data());
    glReadPixels(0, 0, testWindowWidth, testWindowHeight, GL_DEPTH_COMPONENT, GL_FLOAT,
                 f.depth.data());
    return f;
}

// Undoes the perspective depth mapping, and so holds only for these two planes: 0 gives 2000 /
// 2000 = 1, 1 gives 2000 / 2 = 1000, and 0.5 already gives 1.998.
double eyeDepth(float depth) {
    const double ndc = 2.0 * depth - 1.0;
    return 2.0 * farPlane * nearPlane / ((farPlane + nearPlane) - ndc * (farPlane - nearPlane));
}

std::vector<FeedbackPolygon> feedbackPolygons(float extent, const std::function<void()>& draw) {
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(-extent, extent, -extent, extent, -extent, extent);
    glMatrixMode(GL_MODELVIEW);
    // Grown until everything fits: glRenderMode returns -1 on overflow.
    std::vector<GLfloat> buffer(1 << 16);
    int used = -1;
    while (used < 0) {
        // Doubled before the first try too, which has 131072 floats. Each overflow runs draw
        // again, so it must be repeatable.
        buffer.resize(buffer.size() * 2);
        glFeedbackBuffer(static_cast<GLsizei>(buffer.size()), GL_3D_COLOR_TEXTURE, buffer.data());
        glRenderMode(GL_FEEDBACK);
        draw();
        used = glRenderMode(GL_RENDER);
    }
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);

    // Each vertex: window x, y, z, then RGBA, then s, t, r, q.
    std::vector<FeedbackPolygon> polygons;
    for (int i = 0; i < used;) {
        // Without a known token the length of the record is unknown, so reading stops and the
        // polygons so far are returned.
        if (buffer[i] != static_cast<GLfloat>(GL_POLYGON_TOKEN)) {
            ADD_FAILURE() << "feedback token " << buffer[i] << " where a polygon was expected";
            break;
        }
        const int n = static_cast<int>(buffer[i + 1]);
        FeedbackPolygon polygon;
        for (int v = 0; v < n; ++v) {
            const GLfloat* p = &buffer[i + 2 + v * 11];
            FeedbackVertex vertex;
            // Reverses the viewport and the orthographic projection: x = 320 of 640 gives 0. z
            // changes sign because depth 0 is the near side, at eye z = +extent.
            vertex.eye = {(p[0] / testWindowWidth * 2 - 1) * extent,
                          (p[1] / testWindowHeight * 2 - 1) * extent, -(2 * p[2] - 1) * extent};
            for (int k = 0; k < 4; ++k) {
                vertex.colour[k] = p[3 + k];
                vertex.texture[k] = p[7 + k];
            }
            polygon.push_back(vertex);
        }
        polygons.push_back(polygon);
        // Token, vertex count and 11 floats a vertex: a triangle takes 35.
        i += 2 + n * 11;
    }
    return polygons;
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
