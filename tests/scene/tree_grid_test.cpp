// Tree grids of any size and the frame-rate overlay at a given window size:
// the scene's entry points that take the program's state as parameters.

#define GL_GLEXT_PROTOTYPES
#include <GL/glut.h>
#include <GL/glext.h>

#include <cstring>
#include <string>

#include "scene_fixture.h"

namespace {

int cyanPixels(const Frame& f, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const Rgba8 p = f.at(x, y);
            n += (p.r < 60 && p.g > 180 && p.b > 180) ? 1 : 0;
        }
    }
    return n;
}

} // namespace

TEST(TreeGridPosition, GridsAreCentredOnTheOriginAtTenUnitSpacingWithZFastest) {
    struct Case {
        int gridSize;
        int index;
        float x, z;
    } cases[] = {
        {1, 0, 0, 0},
        {2, 0, -5, -5},
        {2, 1, -5, 5},
        {2, 2, 5, -5},
        {2, 3, 5, 5},
        {3, 0, -10, -10},
        {3, 4, 0, 0},
        {3, 5, 0, 10},
        {3, 8, 10, 10},
        {20, 0, -95, -95},
        {20, 1, -95, -85},
        {20, 19, -95, 95},
        {20, 20, -85, -95},
        {20, 399, 95, 95},
        {320, 0, -1595, -1595},
        {320, 319, -1595, 1595},
        {320, 320 * 320 - 1, 1595, 1595},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("K " + std::to_string(c.gridSize) + " index " + std::to_string(c.index));
        const Float3 p = treeGridPosition(c.gridSize, c.index);
        EXPECT_EQ(p.x, c.x);
        EXPECT_EQ(p.y, 0.0f);
        EXPECT_EQ(p.z, c.z);
    }
}

// The demo's drawTrees goes through drawTreeGrid: the same mode and grid
// give the same pixels, while the program's billboardMode is left elsewhere.
TEST_F(SceneTest, TheDemoGridThroughDrawTreeGridGivesTheDemoPicture) {
    setPose({3, 1.75f, 12}, 0.7f, 0.2f);
    for (int mode = 0; mode < billboardModeCount; ++mode) {
        SCOPED_TRACE(billboardModeName(mode));
        drawSceneInMode(mode, true);
        const Frame demo = readFrame();

        billboardMode = (mode + 3) % billboardModeCount;
        applyViewTransform();
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        drawGroundAndSnowmanModels();
        drawTreeGrid(camera.position, mode, demoTreeGridSize);
        const Frame grid = readFrame();
        EXPECT_EQ(std::memcmp(demo.colour.data(), grid.colour.data(), demo.colour.size() * 4), 0);
    }
}

TEST_F(SceneTest, DrawTreeGridDrawsKTimesKQuadsAndRestoresState) {
    GLuint query = 0;
    glGenQueries(1, &query);
    for (int gridSize : {1, 3, 20, 64}) {
        SCOPED_TRACE("K " + std::to_string(gridSize));
        applyViewTransform();
        const Matrix4 before = readMatrix(GL_MODELVIEW_MATRIX);
        glBeginQuery(GL_PRIMITIVES_GENERATED, query);
        drawTreeGrid(camera.position, TrueSpherical, gridSize);
        glEndQuery(GL_PRIMITIVES_GENERATED);
        GLuint primitives = 0;
        glGetQueryObjectuiv(query, GL_QUERY_RESULT, &primitives);
        EXPECT_EQ(primitives, static_cast<GLuint>(gridSize * gridSize));
        expectMatrixNear(readMatrix(GL_MODELVIEW_MATRIX), before, 0);
        EXPECT_EQ(readInteger(GL_TEXTURE_BINDING_2D), 0);
        EXPECT_FALSE(glIsEnabled(GL_BLEND));
        EXPECT_FALSE(glIsEnabled(GL_ALPHA_TEST));
    }
    glDeleteQueries(1, &query);
}

// The text is placed from the size handed in, not from windowWidth and
// windowHeight: with those at 0 it still lands 15 px below the top.
TEST_F(SceneTest, FrameRateOverlayInUsesTheSizeHandedIn) {
    snprintf(frameRateCounter.rateText, sizeof frameRateCounter.rateText, "FPS:%4.2f", 123.45);
    windowWidth = 0;
    windowHeight = 0;
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    drawFrameRateOverlayIn(testWindowWidth, testWindowHeight);
    const Frame f = readFrame();
    // Rows 15 px below the top and 13 px of glyph above, GL rows from the bottom.
    const int top = testWindowHeight - 2;
    const int baseline = testWindowHeight - 19;
    EXPECT_GT(cyanPixels(f, 28, baseline, 140, top), 50);
    EXPECT_EQ(cyanPixels(f, 0, 0, testWindowWidth, testWindowHeight),
              cyanPixels(f, 28, baseline, 140, top));
    EXPECT_EQ(readInteger(GL_MATRIX_MODE), GL_MODELVIEW);
    frameRateCounter = FrameRateCounter{};
    handleReshape(testWindowWidth, testWindowHeight);
}
