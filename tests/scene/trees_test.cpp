// The tree texture and the tree pass, in a real GL context.

#define GL_GLEXT_PROTOTYPES
#include <GL/glut.h>
#include <GL/glext.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "scene_fixture.h"
#include "tga_files.h"

namespace {

const int modeCount = billboardModeCount;

// Needles after the nose-colour modulate: clearly more green than red or blue.
bool isCanopy(Rgba8 p) {
    return p.g > p.r + 30 && p.g > p.b + 30;
}

// Canopy pixels whose eye depth lies in [nearest, farthest].
struct CanopyStats {
    int count = 0;
    double minDepth = 1e9;
    double maxDepth = -1e9;
};

CanopyStats canopyBetween(const Frame& f, double nearest, double farthest) {
    CanopyStats s;
    for (int y = 0; y < testWindowHeight; ++y) {
        for (int x = 0; x < testWindowWidth; ++x) {
            const double z = eyeDepth(f.depthAt(x, y));
            if (isCanopy(f.at(x, y)) && z >= nearest && z <= farthest) {
                ++s.count;
                s.minDepth = std::fmin(s.minDepth, z);
                s.maxDepth = std::fmax(s.maxDepth, z);
            }
        }
    }
    return s;
}

} // namespace

TEST_F(SceneTest, TheTextureHoldsTheThirtyTwoBitPicture) {
    ASSERT_NE(treeImage, nullptr);
    EXPECT_EQ(treeImage->status, TgaOk);
    EXPECT_EQ(treeImage->bitsPerPixel, 32);
    EXPECT_NE(treeTexture, 0u);
    glBindTexture(GL_TEXTURE_2D, treeTexture);
    EXPECT_EQ(readInteger(GL_TEXTURE_BINDING_2D), static_cast<int>(treeTexture));
    GLint width = 0;
    GLint height = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    EXPECT_EQ(width, treeImage->width);
    EXPECT_EQ(height, treeImage->height);
    GLint mag = 0;
    GLint min = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min);
    EXPECT_EQ(mag, GL_NEAREST);
    EXPECT_EQ(min, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// Counted by GL itself: one primitive per quad.
TEST_F(SceneTest, EveryModeDrawsFourHundredQuadsAndRestoresState) {
    GLuint query = 0;
    glGenQueries(1, &query);
    setPose({12, 1.75f, 30}, 0.7f, 0.3f);
    for (int mode = 0; mode < modeCount; ++mode) {
        SCOPED_TRACE(billboardModeLine(mode));
        billboardMode = mode;
        applyViewTransform();
        const Matrix4 before = readMatrix(GL_MODELVIEW_MATRIX);
        glBeginQuery(GL_PRIMITIVES_GENERATED, query);
        drawTrees(camera.position);
        glEndQuery(GL_PRIMITIVES_GENERATED);
        GLuint primitives = 0;
        glGetQueryObjectuiv(query, GL_QUERY_RESULT, &primitives);
        EXPECT_EQ(primitives, 400u);
        expectMatrixNear(readMatrix(GL_MODELVIEW_MATRIX), before, 0);
        EXPECT_EQ(readInteger(GL_MODELVIEW_STACK_DEPTH), 1);
        EXPECT_EQ(readInteger(GL_MATRIX_MODE), GL_MODELVIEW);
        EXPECT_EQ(readInteger(GL_TEXTURE_BINDING_2D), 0);
        EXPECT_FALSE(glIsEnabled(GL_BLEND));
        EXPECT_FALSE(glIsEnabled(GL_ALPHA_TEST));
        EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    glDeleteQueries(1, &query);
}

// Under an orthographic projection of the whole grid nothing is clipped, so
// GL's feedback lists every quad's vertices in drawing order.
TEST_F(SceneTest, TreesRunFromMinus95To95WithZFastest) {
    glLoadIdentity();
    billboardMode = NoBillboard;
    const std::vector<FeedbackPolygon> polygons =
        feedbackPolygons(100, [] { drawTrees({0, 1.75f, 5}); });
    ASSERT_FALSE(polygons.empty());
    ASSERT_EQ(polygons.size() % 400, 0u);
    const size_t perQuad = polygons.size() / 400;

    struct Box {
        float x0, x1, y0, y1, z0, z1;
    };
    auto boxOf = [&](size_t quad) {
        Box b = {1e9f, -1e9f, 1e9f, -1e9f, 1e9f, -1e9f};
        for (size_t k = quad * perQuad; k < (quad + 1) * perQuad; ++k) {
            for (const FeedbackVertex& fv : polygons[k]) {
                const Float3& v = fv.eye;
                b = {std::fmin(b.x0, v.x), std::fmax(b.x1, v.x), std::fmin(b.y0, v.y),
                     std::fmax(b.y1, v.y), std::fmin(b.z0, v.z), std::fmax(b.z1, v.z)};
            }
        }
        return b;
    };
    struct Expected {
        size_t quad;
        float x, z; // tree position
    } expected[] = {{0, -95, -95}, {1, -95, -85}, {19, -95, 95}, {20, -85, -95}, {399, 95, 95}};
    for (const Expected& e : expected) {
        SCOPED_TRACE("quad " + std::to_string(e.quad));
        const Box b = boxOf(e.quad);
        EXPECT_NEAR(b.x0, e.x - 3, 0.05);
        EXPECT_NEAR(b.x1, e.x + 3, 0.05);
        EXPECT_NEAR(b.y0, 0, 0.05);
        EXPECT_NEAR(b.y1, 6, 0.05);
        EXPECT_NEAR(b.z0, e.z, 0.05);
        EXPECT_NEAR(b.z1, e.z, 0.05);
    }
}

// From the start pose the model at (-10, 0, -10) stands behind the tree at
// (-5, 0, -5). Below the tree's lowest canopy layer and beside its trunk the
// texels have alpha 0: there the model's white body shows, with its own
// depth, while the trunk itself covers what lies behind it.
TEST_F(SceneTest, TransparentTexelsLeaveColourAndDepthAlone) {
    drawSceneInMode(CheatSphericalReset, false);
    const Frame without = readFrame();
    drawSceneInMode(CheatSphericalReset, true);
    const Frame with = readFrame();

    const int cutX = 30;
    const int cutY = 138; // window coordinates, from the bottom
    const Rgba8 body = without.at(cutX, cutY);
    EXPECT_EQ(body.r, 255);
    EXPECT_EQ(body.b, 255);
    EXPECT_EQ(with.at(cutX, cutY).r, body.r);
    EXPECT_EQ(with.at(cutX, cutY).g, body.g);
    EXPECT_EQ(with.at(cutX, cutY).b, body.b);
    EXPECT_EQ(with.depthAt(cutX, cutY), without.depthAt(cutX, cutY));

    // The trunk of the same tree is drawn, nearer than the ground behind it.
    const int trunkX = 103;
    const int trunkY = 126;
    const Rgba8 trunk = with.at(trunkX, trunkY);
    EXPECT_GT(trunk.r, trunk.g + 30) << "bark after the nose-colour modulate";
    EXPECT_LT(with.depthAt(trunkX, trunkY), without.depthAt(trunkX, trunkY));
    EXPECT_NEAR(eyeDepth(with.depthAt(trunkX, trunkY)), 10.0, 0.1);
}

// Looking along +x past the tree at (45, 0, 45), nearly in the plane of its
// unturned quad. Only that tree has canopy pixels at an eye depth of 5..12.
TEST_F(SceneTest, AfterTurningTheBillboardsFaceTheViewerAndNoBillboardIsEdgeOn) {
    setPose({37, 1.75f, 46.5f}, static_cast<float>(M_PI / 2), 0);
    int counts[modeCount];
    for (int mode = 0; mode < modeCount; ++mode) {
        drawSceneInMode(mode);
        counts[mode] = canopyBetween(readFrame(), 5, 12).count;
    }
    ASSERT_GT(counts[CheatSphericalReset], 5000);
    for (int mode = 0; mode < NoBillboard; ++mode) {
        SCOPED_TRACE(billboardModeLine(mode));
        EXPECT_GT(counts[mode], 0.8 * counts[CheatSphericalReset]);
        EXPECT_LT(counts[mode], 1.25 * counts[CheatSphericalReset]);
    }
    EXPECT_LT(counts[NoBillboard], 0.3 * counts[CheatSphericalReset]);
}

// In the plane of the row z = 5, looking along +x: that row's trees lie on
// the screen's centre column. Rows beside it stay more than 12 pixels away.
TEST_F(SceneTest, NoBillboardSeenAlongXIsEdgeOn) {
    setPose({-150, 1.75f, 5}, static_cast<float>(M_PI / 2), 0);
    auto centreColumnCanopy = [] {
        const Frame f = readFrame();
        int n = 0;
        for (int y = 0; y < testWindowHeight; ++y) {
            for (int x = testWindowWidth / 2 - 12; x <= testWindowWidth / 2 + 12; ++x) {
                n += isCanopy(f.at(x, y)) ? 1 : 0;
            }
        }
        return n;
    };
    drawSceneInMode(CheatSphericalReset);
    const int facing = centreColumnCanopy();
    drawSceneInMode(NoBillboard);
    const int edgeOn = centreColumnCanopy();
    ASSERT_GT(facing, 400);
    EXPECT_LT(edgeOn, 0.05 * facing);
}

// Looking up at the tree at (45, 0, 45) from 8 units in front. A quad
// parallel to the screen (mode 2) has one eye depth all over; an upright quad
// (mode 3) reaches further away towards its top.
TEST_F(SceneTest, WhenTiltedCylindricalStaysUprightAndSphericalLeans) {
    setPose({45, 1.75f, 53}, 0, 0.4f);
    drawSceneInMode(CheatSphericalManual);
    const CanopyStats leaning = canopyBetween(readFrame(), 5, 14);
    drawSceneInMode(CheatCylindricalManual);
    const CanopyStats upright = canopyBetween(readFrame(), 5, 14);
    ASSERT_GT(leaning.count, 5000);
    ASSERT_GT(upright.count, 5000);
    EXPECT_LT(leaning.maxDepth - leaning.minDepth, 0.2);
    EXPECT_GT(upright.maxDepth - upright.minDepth, 1.2);
}

// An unusable picture: one line on standard error naming the file and the
// directory, nothing on standard output, and the trees drawn in the plain
// nose colour.
TEST_F(SceneTest, AnUnusablePictureIsReportedOnceAndTheTreesAreUntextured) {
    struct BadFile {
        const char* name;
        Bytes bytes;      // the file's contents
        bool isDirectory; // a directory of that name instead
        bool exists;
    };
    const auto header = [](uint8_t type, uint8_t bits, uint16_t w, uint16_t h) {
        return tgaHeader({0, 0, type, 0, 0, w, h, bits, 0});
    };
    const BadFile cases[] = {
        {"missing", {}, false, false},
        {"empty", {}, false, true},
        {"truncated", concat(header(2, 32, 4, 4), Bytes(10, 0x7f)), false, true},
        {"24-bit", concat(header(2, 24, 2, 2), Bytes(12, 0x40)), false, true},
        {"run-length encoded", concat(header(10, 32, 2, 2), Bytes(8, 0x01)), false, true},
        {"claims 32767 x 32767", concat(header(2, 32, 32767, 32767), Bytes(12, 0)), false, true},
        {"a directory", {}, true, true},
        {"no pixels", header(2, 32, 0, 0), false, true},
        {"wider than any texture", concat(header(2, 32, 32767, 1), Bytes(32767 * 4, 0x7f)), false,
         true},
    };
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    const GLuint goodTexture = treeTexture;
    TgaImage* goodImage = treeImage;

    for (const BadFile& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = makeTempDir();
        ASSERT_FALSE(dir.empty());
        const std::string file = dir + "/tree.tga";
        if (c.isDirectory) {
            ASSERT_EQ(mkdir(file.c_str(), 0700), 0);
        } else if (c.exists) {
            writeFileBytes(file, c.bytes);
        }
        ASSERT_EQ(chdir(dir.c_str()), 0);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        createTreeTexture();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        ASSERT_EQ(chdir(cwd), 0);

        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find("\"tree.tga\""), std::string::npos) << err;
        EXPECT_NE(err.find(dir), std::string::npos) << err;
        EXPECT_NE(err.find("untextured"), std::string::npos) << err;
        EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
        EXPECT_EQ(readInteger(GL_TEXTURE_BINDING_2D), 0);

        // Where the picture is transparent, the plain quad now shows.
        drawSceneInMode(CheatSphericalReset);
        const Rgba8 p = readPixel(30, 138);
        EXPECT_EQ(p.r, 255);
        EXPECT_NEAR(p.g, 128, 1);
        EXPECT_NEAR(p.b, 128, 1);

        glDeleteTextures(1, &treeTexture);
        releaseTgaImage(treeImage);
        if (c.isDirectory) {
            rmdir(file.c_str());
        }
        removeTempDir(dir);
    }
    treeTexture = goodTexture;
    treeImage = goodImage;
}
