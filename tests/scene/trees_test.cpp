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
    GLint wrapS = 0;
    GLint wrapT = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrapS);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrapT);
    EXPECT_EQ(wrapS, GL_REPEAT);
    EXPECT_EQ(wrapT, GL_REPEAT);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// Counted by GL itself: one primitive per quad.
TEST_F(SceneTest, EveryModeDrawsFourHundredQuadsAndRestoresState) {
    GLuint query = 0;
    glGenQueries(1, &query);
    setPose({12, 1.75f, 30}, 0.7f, 0.3f);
    for (int mode = 0; mode < modeCount; ++mode) {
        SCOPED_TRACE(billboardModeName(mode));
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
    const std::vector<FeedbackPolygon> polygons = feedbackPolygons(100, [] {
        drawTrees({0, 1.75f, 5});
    });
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
    for (int mode = 0; mode < modeCount; ++mode) {
        if (mode == NoBillboard) {
            continue;
        }
        SCOPED_TRACE(billboardModeName(mode));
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

namespace {

Float3 scaled(float k, Float3 v) {
    return {k * v.x, k * v.y, k * v.z};
}

Float3 minus(Float3 a, Float3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

Float3 cross(Float3 a, Float3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

Float3 unitOf(Float3 v) {
    return scaled(1.0f / std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z), v);
}

void expectNearFloat3(Float3 actual, Float3 expected, const char* what) {
    EXPECT_NEAR(actual.x, expected.x, 2e-3) << what << ".x";
    EXPECT_NEAR(actual.y, expected.y, 2e-3) << what << ".y";
    EXPECT_NEAR(actual.z, expected.z, 2e-3) << what << ".z";
}

} // namespace

// One tree per mode under a turned and tilted view, its corners from GL's
// feedback taken back to world coordinates and told apart by their texture
// coordinates. The quad's bottom edge runs from texture (0, 0) to (1, 0),
// its side from (0, 0) to (0, 1); its front is edge x side.
TEST_F(SceneTest, EachModeTurnsTheQuadItsOwnWay) {
    setPose({2, 1.75f, 11}, 0.3f, 0.4f);
    const Float3 tree = {5, 0, 5};
    applyViewTransform();
    const Matrix4 view = readMatrix(GL_MODELVIEW_MATRIX);
    // The camera's axes in the world: rows 0 and 1 of the view's rotation.
    const Float3 right = {view.m[0], view.m[4], view.m[8]};
    const Float3 up = {view.m[1], view.m[5], view.m[9]};
    const Float3 worldUp = {0, 1, 0};
    // Towards the eye: in the ground plane, and straight.
    const Float3 level = unitOf({camera.position.x - tree.x, 0, camera.position.z - tree.z});
    const Float3 towardsEye = unitOf(minus(camera.position, tree));
    const Float3 levelRight = {level.z, 0, -level.x};

    struct Case {
        int mode;
        Float3 edge, side; // world units
    };
    const Case cases[] = {
        {CheatSphericalReset, scaled(6, right), scaled(6, up)},
        {CheatCylindricalReset, scaled(6, right), scaled(6, worldUp)},
        {CheatSphericalManual, scaled(6, right), scaled(6, up)},
        {CheatCylindricalManual, scaled(6, right), scaled(6, worldUp)},
        {TrueSpherical, scaled(6, levelRight), scaled(6, cross(towardsEye, levelRight))},
        {TrueCylindrical, scaled(6, levelRight), scaled(6, worldUp)},
        {NoBillboard, {6, 0, 0}, {0, 6, 0}},
    };
    static_assert(sizeof cases / sizeof cases[0] == modeCount, "one case per mode");
    for (const Case& c : cases) {
        SCOPED_TRACE(billboardModeName(c.mode));
        const std::vector<FeedbackPolygon> polygons = feedbackPolygons(20, [&] {
            beginTreePass(treeTexture);
            drawTree(tree, camera.position, c.mode);
            endTreePass();
        });
        // Corners by texture coordinate (s, t) in {0, 1}: index s + 2 t.
        Float3 corner[4] = {};
        int seen[4] = {};
        for (const FeedbackPolygon& polygon : polygons) {
            for (const FeedbackVertex& v : polygon) {
                const float s = v.texture[0];
                const float t = v.texture[1];
                ASSERT_TRUE((s == 0 || s == 1) && (t == 0 || t == 1))
                    << "texture coordinates " << s << ", " << t;
                // world = R^T (eye - translation)
                const Float3 e = minus(v.eye, {view.m[12], view.m[13], view.m[14]});
                const int k = static_cast<int>(s) + 2 * static_cast<int>(t);
                corner[k] = {view.m[0] * e.x + view.m[1] * e.y + view.m[2] * e.z,
                             view.m[4] * e.x + view.m[5] * e.y + view.m[6] * e.z,
                             view.m[8] * e.x + view.m[9] * e.y + view.m[10] * e.z};
                ++seen[k];
            }
        }
        for (int k = 0; k < 4; ++k) {
            ASSERT_GT(seen[k], 0) << "corner " << k;
        }
        const Float3 bottomCentre =
            scaled(0.5f, {corner[0].x + corner[1].x, corner[0].y + corner[1].y,
                          corner[0].z + corner[1].z});
        expectNearFloat3(bottomCentre, tree, "bottom centre");
        expectNearFloat3(minus(corner[1], corner[0]), c.edge, "bottom edge");
        expectNearFloat3(minus(corner[2], corner[0]), c.side, "left side");
        expectNearFloat3(minus(corner[3], corner[1]), c.side, "right side");
    }
}

// A 2 x 2 picture in place of the tree's, one texel per quarter of the
// window: the quad fills the window over a blue background of depth 1, in
// the nose colour the pass is drawn in. Alpha 0 leaves colour and depth
// alone, any other alpha writes depth and blends the modulated texel over
// the background by its alpha.
TEST_F(SceneTest, TheTreePassBlendsByAlphaAndDropsOnlyAlphaZero) {
    struct Texel {
        const char* name;
        Rgba8 texel;
        int x, y; // a pixel in its quarter, window coordinates
    };
    const Texel texels[] = {
        {"alpha 0", {200, 100, 50, 0}, 160, 90},
        {"alpha 1", {200, 100, 50, 1}, 480, 90},
        {"alpha 128", {0, 255, 0, 128}, 160, 270},
        {"alpha 255", {200, 100, 50, 255}, 480, 270},
    };
    const float background[3] = {0.2f, 0.2f, 1.0f};
    const float nose[3] = {1.0f, 0.5f, 0.5f};
    Rgba8 picture[4];
    for (int k = 0; k < 4; ++k) {
        picture[k] = texels[k].texel;
    }
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, picture);
    glBindTexture(GL_TEXTURE_2D, 0);

    // The quad, x -3..3 and y 0..6 at z 0, fills the window at depth 0.5.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-3, 3, 0, 6, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(background[0], background[1], background[2], 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glClearColor(0, 0, 0, 0);
    glColor3fv(nose);
    beginTreePass(texture);
    drawTree({0, 0, 0}, {0, 1.75f, 5}, NoBillboard);
    endTreePass();
    glDeleteTextures(1, &texture);

    const Frame f = readFrame();
    for (const Texel& t : texels) {
        SCOPED_TRACE(t.name);
        const float alpha = t.texel.a / 255.0f;
        const unsigned char channel[3] = {t.texel.r, t.texel.g, t.texel.b};
        const unsigned char drawn[3] = {f.at(t.x, t.y).r, f.at(t.x, t.y).g, f.at(t.x, t.y).b};
        for (int c = 0; c < 3; ++c) {
            const float expected =
                (channel[c] / 255.0f * nose[c] * alpha + background[c] * (1 - alpha)) * 255;
            EXPECT_NEAR(drawn[c], expected, 1.5) << "channel " << c;
        }
        EXPECT_FLOAT_EQ(f.depthAt(t.x, t.y), t.texel.a == 0 ? 1.0f : 0.5f);
    }
}
