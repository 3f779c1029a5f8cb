// Scene setup, the snowman models and the ground, in a real GL context.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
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

namespace {

// One part of the snowman model as it shows: a sphere (centre, radius) or
// the nose cone along +z (base centre, base radius, length), its colour and
// its facets, slices around the z axis and stacks along it.
struct ModelPart {
    const char* name;
    Rgba8 colour;
    Float3 centre;
    float radius;
    float length; // 0 for a sphere
    int slices;
    int stacks;
};

const Rgba8 white = {255, 255, 255, 255};
const Rgba8 black = {0, 0, 0, 255};
const Rgba8 noseColour = {255, 128, 128, 255};

Rgba8 colourOf(const FeedbackVertex& v) {
    return {static_cast<unsigned char>(v.colour[0] * 255 + 0.5f),
            static_cast<unsigned char>(v.colour[1] * 255 + 0.5f),
            static_cast<unsigned char>(v.colour[2] * 255 + 0.5f), 255};
}

Float3 centroidOf(const FeedbackPolygon& polygon) {
    Float3 c = {0, 0, 0};
    for (const FeedbackVertex& v : polygon) {
        c = {c.x + v.eye.x / polygon.size(), c.y + v.eye.y / polygon.size(),
             c.z + v.eye.z / polygon.size()};
    }
    return c;
}

// How many different values, at the given resolution.
int distinctValues(std::vector<double> values, double resolution) {
    std::sort(values.begin(), values.end());
    int n = 0;
    for (size_t i = 0; i < values.size(); ++i) {
        n += (i == 0 || values[i] - values[i - 1] > resolution) ? 1 : 0;
    }
    return n;
}

} // namespace

// GL's feedback of one model: the parts told apart by colour and by where
// their polygons lie, each measured from its own vertices.
TEST_F(SceneTest, EveryPartOfTheModelHasItsPlaceSizeColourAndFacets) {
    const ModelPart parts[] = {
        {"body", white, {0, -1, 0}, 0.75f, 0, 20, 20},
        {"head", white, {0, 0, 0}, 0.25f, 0, 20, 20},
        {"right eye", black, {0.05f, 0.10f, 0.18f}, 0.05f, 0, 10, 10},
        {"left eye", black, {-0.05f, 0.10f, 0.18f}, 0.05f, 0, 10, 10},
        {"nose", noseColour, {0, 0, 0}, 0.08f, 0.5f, 10, 2},
    };
    glLoadIdentity();
    const std::vector<FeedbackPolygon> polygons = feedbackPolygons(2, [] {
        glPushMatrix();
        drawSnowmanGeometry();
        glPopMatrix();
    });
    std::vector<FeedbackVertex> vertices[std::size(parts)];
    for (const FeedbackPolygon& polygon : polygons) {
        const Rgba8 colour = colourOf(polygon[0]);
        const Float3 c = centroidOf(polygon);
        int part = -1;
        if (nearColour(colour, white, 0)) {
            part = c.y < -0.25f ? 0 : 1;
        } else if (nearColour(colour, black, 0)) {
            part = c.x > 0 ? 2 : 3;
        } else if (nearColour(colour, noseColour, 0)) {
            part = 4;
        }
        ASSERT_GE(part, 0) << "a polygon of colour " << int(colour.r) << ", " << int(colour.g)
                           << ", " << int(colour.b);
        vertices[part].insert(vertices[part].end(), polygon.begin(), polygon.end());
    }
    for (size_t k = 0; k < std::size(parts); ++k) {
        const ModelPart& part = parts[k];
        SCOPED_TRACE(part.name);
        ASSERT_FALSE(vertices[k].empty());
        std::vector<double> longitudes;
        std::vector<double> levels;
        double farthest = 0;
        for (const FeedbackVertex& v : vertices[k]) {
            const double x = v.eye.x - part.centre.x;
            const double y = v.eye.y - part.centre.y;
            const double z = v.eye.z - part.centre.z;
            // GLUT builds both about the z axis: meridians around it, rings along it.
            const double radial = std::hypot(x, y);
            if (part.length == 0) {
                EXPECT_NEAR(std::sqrt(x * x + y * y + z * z), part.radius, 2e-3);
            } else {
                // On the cone or its base: never wider than the cone is at that z.
                EXPECT_LE(radial, part.radius * (1 - z / part.length) + 2e-3);
                EXPECT_GE(z, -2e-3);
                farthest = std::fmax(farthest, z);
            }
            if (radial > 1e-3) {
                longitudes.push_back(std::atan2(x, y));
                levels.push_back(z);
            }
        }
        // Angles near -pi and pi are one meridian.
        for (double& a : longitudes) {
            a = a < -M_PI + 1e-3 ? a + 2 * M_PI : a;
        }
        EXPECT_EQ(distinctValues(longitudes, 1e-3), part.slices);
        if (part.length == 0) {
            EXPECT_EQ(distinctValues(levels, 1e-3), part.stacks - 1);
        } else {
            EXPECT_NEAR(farthest, part.length, 2e-3);
            EXPECT_EQ(distinctValues(levels, 1e-3), part.stacks);
        }
    }
}

// GL's feedback of the ground and the four models in world coordinates: the
// ground quad in its colour first, then each model in one block, lowest point on the
// ground and head top 2 above it, 1.5 wide.
TEST_F(SceneTest, TheGroundSpansTwoHundredUnitsAndTheModelsStandTenApart) {
    glLoadIdentity();
    const std::vector<FeedbackPolygon> polygons = feedbackPolygons(110, drawGroundAndSnowmanModels);
    // The quad may reach feedback as two triangles.
    size_t groundPolygons = 0;
    std::vector<std::pair<float, float>> corners;
    while (groundPolygons < polygons.size() &&
           nearColour(colourOf(polygons[groundPolygons][0]), groundColour, 0)) {
        for (const FeedbackVertex& v : polygons[groundPolygons]) {
            EXPECT_NEAR(v.eye.y, 0, 1e-3);
            corners.push_back({std::round(v.eye.x * 100) / 100, std::round(v.eye.z * 100) / 100});
        }
        ++groundPolygons;
    }
    std::sort(corners.begin(), corners.end());
    corners.erase(std::unique(corners.begin(), corners.end()), corners.end());
    const std::vector<std::pair<float, float>> groundCorners = {
        {-100, -100}, {-100, 100}, {100, -100}, {100, 100}};
    EXPECT_EQ(corners, groundCorners);

    const size_t modelPolygons = polygons.size() - groundPolygons;
    ASSERT_EQ(modelPolygons % 4, 0u);
    const size_t perModel = modelPolygons / 4;
    std::vector<std::pair<float, float>> centres;
    for (size_t model = 0; model < 4; ++model) {
        SCOPED_TRACE("model " + std::to_string(model));
        float x0 = 1e9f, x1 = -1e9f, y0 = 1e9f, y1 = -1e9f, z0 = 1e9f, z1 = -1e9f;
        const size_t first = groundPolygons + model * perModel;
        for (size_t k = first; k < first + perModel; ++k) {
            for (const FeedbackVertex& v : polygons[k]) {
                x0 = std::fmin(x0, v.eye.x);
                x1 = std::fmax(x1, v.eye.x);
                y0 = std::fmin(y0, v.eye.y);
                y1 = std::fmax(y1, v.eye.y);
                z0 = std::fmin(z0, v.eye.z);
                z1 = std::fmax(z1, v.eye.z);
            }
        }
        EXPECT_NEAR(y0, 0, 1e-2);
        EXPECT_NEAR(y1, 2, 1e-2);
        EXPECT_NEAR(x1 - x0, 1.5, 1e-2);
        EXPECT_NEAR(z1 - z0, 1.5, 1e-2);
        centres.push_back({std::round((x0 + x1) / 2), std::round((z0 + z1) / 2)});
    }
    std::sort(centres.begin(), centres.end());
    const std::vector<std::pair<float, float>> modelCentres = {
        {-10, -10}, {-10, 0}, {0, -10}, {0, 0}};
    EXPECT_EQ(centres, modelCentres);
}
