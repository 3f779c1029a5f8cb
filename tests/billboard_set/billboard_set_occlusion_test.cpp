// Occlusion culling of the CPU set in a real compatibility context: an
// opaque occluder drawn first, its depth written, before a grid of coloured
// billboards. The oracle of every picture is the same scene drawn by
// billboardSetFill + billboardSetDraw with culling off; the billboards left
// out are checked against the occluder by their corners projected by hand.
#define GL_GLEXT_PROTOTYPES
#include "billboard_set.h"
#include "gl_test.h"
#include "occlusion_fixture.h"

#include <GL/glext.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

// ---- Helpers ---------------------------------------------------------------

// The projection: 45 degrees vertically, the window's aspect, near 1, far 100.
static const float nearPlane = 1.0f, farPlane = 100.0f;

// A rectangle of window pixels, x0 .. x1 - 1 by y0 .. y1 - 1.
struct PixelRect {
    int x0, y0, x1, y1;
};

// The whole window but for one pixel: the hole.
struct Occluder {
    bool drawn;
    PixelRect rect;
    int holeX, holeY; // -1: none
};

static void perspective(float* projection) {
    const double f = 1.0 / std::tan(22.5 * M_PI / 180.0);
    const double aspect = static_cast<double>(testWindowWidth) / testWindowHeight;
    std::memset(projection, 0, 16 * sizeof(float));
    projection[0] = static_cast<float>(f / aspect);
    projection[5] = static_cast<float>(f);
    projection[10] = (farPlane + nearPlane) / (nearPlane - farPlane);
    projection[11] = -1;
    projection[14] = 2 * farPlane * nearPlane / (nearPlane - farPlane);
}

// The window pixel (x, y) of a world point under the identity view and the
// projection above, worked out by hand.
static void project(const float* corner, double* x, double* y) {
    const double f = 1.0 / std::tan(22.5 * M_PI / 180.0);
    const double aspect = static_cast<double>(testWindowWidth) / testWindowHeight;
    const double depth = -corner[2];
    *x = (corner[0] * f / aspect / depth * 0.5 + 0.5) * testWindowWidth;
    *y = (corner[1] * f / depth * 0.5 + 0.5) * testWindowHeight;
}

// A rectangle of red at window depth 0.5 (in front of every billboard),
// depth written, in window coordinates.
static void fillWindowRect(int x0, int y0, int x1, int y1) {
    if (x1 <= x0 || y1 <= y0) {
        return;
    }
    glBegin(GL_QUADS);
    glVertex3f(static_cast<float>(x0), static_cast<float>(y0), 0);
    glVertex3f(static_cast<float>(x1), static_cast<float>(y0), 0);
    glVertex3f(static_cast<float>(x1), static_cast<float>(y1), 0);
    glVertex3f(static_cast<float>(x0), static_cast<float>(y1), 0);
    glEnd();
}

static void drawOccluder(const Occluder& o) {
    if (!o.drawn) {
        return;
    }
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0, testWindowWidth, 0, testWindowHeight, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glPushAttrib(GL_CURRENT_BIT);
    glColor3f(1, 0, 0);
    const PixelRect& r = o.rect;
    if (o.holeX < 0) {
        fillWindowRect(r.x0, r.y0, r.x1, r.y1);
    } else {
        fillWindowRect(r.x0, r.y0, r.x1, o.holeY);
        fillWindowRect(r.x0, o.holeY + 1, r.x1, r.y1);
        fillWindowRect(r.x0, o.holeY, o.holeX, o.holeY + 1);
        fillWindowRect(o.holeX + 1, o.holeY, r.x1, o.holeY + 1);
    }
    glPopAttrib();
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
}

static std::vector<unsigned char> readPicture() {
    std::vector<unsigned char> pixels(4 * testWindowWidth * testWindowHeight);
    glReadPixels(0, 0, testWindowWidth, testWindowHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

struct Scene {
    BillboardSet* set = nullptr;
    float projection[16];
    BillboardView view;
    Scene() : Scene(occlusionGridPositions()) {}
    explicit Scene(const std::vector<Float3>& positions) {
        std::vector<unsigned char> colours(4 * positions.size());
        for (size_t i = 0; i < positions.size(); ++i) {
            colours[4 * i + 0] = static_cast<unsigned char>(40 + i % 200);
            colours[4 * i + 1] = static_cast<unsigned char>(40 + (i / 7) % 200);
            colours[4 * i + 2] = static_cast<unsigned char>(255 - i % 100);
            colours[4 * i + 3] = 255;
        }
        BillboardSetDescription d = {};
        d.count = static_cast<int>(positions.size());
        d.positions = positions.data();
        d.width = d.height = 0.5f;
        d.colours = colours.data();
        EXPECT_EQ(billboardSetCreateFrom(d, &set), BillboardOk);
        perspective(projection);
        for (int k = 0; k < 16; ++k) {
            view.matrix[k] = k % 5 == 0 ? 1.0f : 0.0f;
        }
        view.eye = {0, 0, 0};
    }
    ~Scene() {
        billboardSetRelease(set);
    }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // Clears, loads the matrices, draws the occluder and then the set:
    // occluded, or (oracle) filled and drawn with culling off. Returns the
    // picture.
    std::vector<unsigned char> frame(const Occluder& occluder, bool oracle,
                                     BillboardSortOrder order = BillboardUnsorted) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        drawOccluder(occluder);
        glMatrixMode(GL_PROJECTION);
        glLoadMatrixf(projection);
        glMatrixMode(GL_MODELVIEW);
        glLoadMatrixf(view.matrix);
        if (oracle) {
            EXPECT_EQ(billboardSetChangeCulling(set, nullptr), BillboardOk);
            EXPECT_EQ(billboardSetFill(set, view, BillboardFixed, billboardDefaultOptions(), order),
                      BillboardOk);
            billboardSetDraw(set);
        } else {
            EXPECT_EQ(billboardSetDrawOccluded(set, view, BillboardFixed, billboardDefaultOptions(),
                                               order),
                      BillboardOk);
        }
        glLoadIdentity();
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glDisable(GL_DEPTH_TEST);
        return readPicture();
    }

    // Draws the oracle (which turns culling off), then with culling and
    // occlusion on the occluded frame; returns the pixels that differ.
    int occludedAgainstOracle(const Occluder& occluder,
                              BillboardSortOrder order = BillboardUnsorted) {
        const std::vector<unsigned char> expected = frame(occluder, true, order);
        EXPECT_EQ(billboardSetChangeCulling(set, projection), BillboardOk);
        return differingPixels(frame(occluder, false, order), expected);
    }
};

// The screen rectangle of the billboards (from an unculled fill's corners,
// projected by hand) of the quads the last fill did not draw; checks each
// lies inside the occluder.
static void expectLeftOutBehind(const Scene& scene, const std::vector<float>& allCorners,
                                const Occluder& occluder) {
    const int count = billboardSetCount(scene.set);
    std::vector<char> drawn(count, 0);
    for (int k = 0; k < billboardSetFilledQuads(scene.set); ++k) {
        drawn[billboardSetQuadSource(scene.set, k)] = 1;
    }
    for (int i = 0; i < count; ++i) {
        if (drawn[i]) {
            continue;
        }
        double low[2] = {1e9, 1e9}, high[2] = {-1e9, -1e9};
        for (int c = 0; c < 4; ++c) {
            double xy[2];
            project(&allCorners[12 * i + 3 * c], &xy[0], &xy[1]);
            for (int a = 0; a < 2; ++a) {
                low[a] = std::fmin(low[a], xy[a]);
                high[a] = std::fmax(high[a], xy[a]);
            }
        }
        const PixelRect& r = occluder.rect;
        EXPECT_TRUE(occluder.drawn && low[0] >= r.x0 && high[0] <= r.x1 && low[1] >= r.y0 &&
                    high[1] <= r.y1)
            << "billboard " << i << " left out but not behind the occluder";
    }
}

static std::vector<float> unculledCorners(Scene& scene) {
    EXPECT_EQ(billboardSetChangeCulling(scene.set, nullptr), BillboardOk);
    EXPECT_EQ(billboardSetFill(scene.set, scene.view, BillboardFixed, billboardDefaultOptions(),
                               BillboardUnsorted),
              BillboardOk);
    const float* v = billboardSetVertices(scene.set);
    return std::vector<float>(v, v + 12 * billboardSetCount(scene.set));
}

static const Occluder none = {false, {0, 0, 0, 0}, -1, -1};
static const Occluder wholeWindow = {true, {0, 0, testWindowWidth, testWindowHeight}, -1, -1};
// The left half of the window.
static const Occluder leftHalf = {true, {0, 0, testWindowWidth / 2, testWindowHeight}, -1, -1};

// The centre pixel of billboard i's quad in an unculled fill.
static void quadCentre(const std::vector<float>& corners, int i, int* x, int* y) {
    double x0, y0, x2, y2;
    project(&corners[12 * i], &x0, &y0);
    project(&corners[12 * i + 6], &x2, &y2);
    *x = static_cast<int>((x0 + x2) / 2);
    *y = static_cast<int>((y0 + y2) / 2);
}

// ---- Hidden cells ------------------------------------------------------------------

// Frame after frame the picture is the unculled one, and from the second on
// the cells wholly behind the occluder are left out, each of their
// billboards surely behind it: with the occluder on half the window, over
// the whole window with a hole of one pixel (the one billboard seen through
// it keeps its cell), and front to back; the quads drawn keep the fill's
// order.
TEST_F(GlTest, HiddenCellsAreLeftOutAndThePictureIsTheUnculledOne) {
    Scene scene;
    const std::vector<float> corners = unculledCorners(scene);
    int holeX, holeY;
    quadCentre(corners, 16 * 8 * 3 + 3, &holeX, &holeY); // a far billboard, its centre
    const Occluder holed = {true, {0, 0, testWindowWidth, testWindowHeight}, holeX, holeY};
    struct Case {
        const char* name;
        Occluder occluder;
        BillboardSortOrder order;
        int hiddenCellsAtLeast; // from the second frame on
    };
    const Case cases[] = {
        {"left half", leftHalf, BillboardUnsorted, 6},
        {"left half, front to back", leftHalf, BillboardFrontToBack, 6},
        {"whole window but one pixel", holed, BillboardUnsorted, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(billboardSetChangeOcclusion(scene.set, 1), BillboardOk);
        for (int f = 0; f < 3; ++f) {
            SCOPED_TRACE("frame " + std::to_string(f));
            EXPECT_EQ(scene.occludedAgainstOracle(c.occluder, c.order), 0);
            const BillboardOcclusionStatistics s = billboardSetOcclusionStatistics(scene.set);
            EXPECT_EQ(s.billboards, 512);
            EXPECT_EQ(s.cells, 18);
            if (f == 0) {
                EXPECT_EQ(s.leftOut, 0) << "no cell was hidden before the first frame";
            } else {
                EXPECT_GE(s.hiddenCells, c.hiddenCellsAtLeast);
                EXPECT_GT(s.leftOut, 0);
                EXPECT_EQ(s.leftOut + billboardSetFilledQuads(scene.set), 512);
            }
            expectLeftOutBehind(scene, corners, c.occluder);
            // The quads keep the fill's order: ascending, or nearest first.
            int outOfOrder = 0;
            for (int k = 1; k < billboardSetFilledQuads(scene.set); ++k) {
                const int a = billboardSetQuadSource(scene.set, k - 1);
                const int b = billboardSetQuadSource(scene.set, k);
                outOfOrder += c.order == BillboardUnsorted
                                  ? a > b
                                  : corners[12 * a + 2] < corners[12 * b + 2];
            }
            EXPECT_EQ(outOfOrder, 0);
        }
        if (c.occluder.holeX >= 0) {
            // A billboard shows through the hole (the pictures above are its).
            scene.frame(c.occluder, true);
            const Rgba8 p = readPixel(holeX, holeY);
            EXPECT_FALSE(p.r == 255 && p.g == 0 && p.b == 0) << "the hole shows the occluder";
        }
        ASSERT_EQ(billboardSetChangeOcclusion(scene.set, 0), BillboardOk);
    }
}

// A hidden billboard shows in the very next frame once the occluder is gone
// or the eye has moved past its edge, and after an update moved it out from
// behind it, or the count shrank; a cell whose billboards were updated is
// drawn at once, whatever its last answer.
TEST_F(GlTest, AHiddenBillboardShowsInTheVeryNextFrame) {
    struct Case {
        const char* name;
        std::function<void(Scene&, Occluder*)> change;
        bool bringsOut; // whether billboards hidden before come into sight
    };
    const Case cases[] = {
        {"occluder gone", [](Scene&, Occluder* o) { *o = none; }, true},
        {"eye moved left", [](Scene& s, Occluder*) { s.view.matrix[12] = 9; }, true},
        {"billboards moved right",
         [](Scene& s, Occluder*) {
             std::vector<Float3> moved(billboardSetPositions(s.set),
                                       billboardSetPositions(s.set) + 64);
             for (Float3& p : moved) {
                 p.x += 7;
             }
             EXPECT_EQ(billboardSetUpdatePositions(s.set, 0, 64, moved.data()), BillboardOk);
         },
         true},
        {"count shrunk",
         [](Scene& s, Occluder*) { EXPECT_EQ(billboardSetChangeCount(s.set, 448), BillboardOk); },
         false},
        // Still hidden, but its cell is drawn at once, not taken as hidden.
        {"a hidden billboard updated in place",
         [](Scene& s, Occluder*) {
             EXPECT_EQ(billboardSetUpdatePositions(s.set, 0, 1, billboardSetPositions(s.set)),
                       BillboardOk);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        ASSERT_EQ(billboardSetChangeOcclusion(scene.set, 1), BillboardOk);
        Occluder occluder = leftHalf;
        for (int f = 0; f < 2; ++f) {
            EXPECT_EQ(scene.occludedAgainstOracle(occluder), 0);
        }
        const int hiddenBefore = billboardSetOcclusionStatistics(scene.set).leftOut;
        ASSERT_GT(hiddenBefore, 0);
        std::vector<char> wasDrawn(512, 0); // of the live ones after the change too
        for (int k = 0; k < billboardSetFilledQuads(scene.set); ++k) {
            wasDrawn[billboardSetQuadSource(scene.set, k)] = 1;
        }
        c.change(scene, &occluder);
        // The picture is the unculled one at once, and it shows billboards
        // left out the frame before.
        EXPECT_EQ(scene.occludedAgainstOracle(occluder), 0) << "one frame late";
        int broughtOut = 0;
        for (int k = 0; k < billboardSetFilledQuads(scene.set); ++k) {
            broughtOut += !wasDrawn[billboardSetQuadSource(scene.set, k)];
        }
        if (c.bringsOut) {
            EXPECT_GT(broughtOut, 0);
        }
        EXPECT_LT(billboardSetOcclusionStatistics(scene.set).leftOut, hiddenBefore);
    }
}

// A cell whose box holds the eye (and so reaches across the near plane) is
// drawn whatever its box shows: its faces in view all lie behind the
// occluder over the whole window, while one of its billboards stands in
// front of it, just beyond the near plane.
TEST_F(GlTest, ACellAcrossTheNearPlaneStaysDrawn) {
    std::vector<Float3> positions;
    // 15 billboards, one cell: far behind the occluder, one just beyond the
    // near plane and in front of it, one behind the eye, so that the cell's
    // box holds the eye.
    for (int i = 0; i < 13; ++i) {
        positions.push_back({-12.0f + 1.8f * i, (i % 2) ? -12.0f : 12.0f, -40});
    }
    positions.push_back({0, -0.1f, -1.2f});
    positions.push_back({0, 0, 10});
    Scene scene(positions);
    ASSERT_EQ(billboardSetChangeOcclusion(scene.set, 1), BillboardOk);
    // The occluder at window depth 0.5 lies at z -2 of this projection.
    for (int f = 0; f < 3; ++f) {
        EXPECT_EQ(scene.occludedAgainstOracle(wholeWindow), 0);
        const BillboardOcclusionStatistics s = billboardSetOcclusionStatistics(scene.set);
        EXPECT_EQ(s.cells, 1);
        EXPECT_EQ(s.leftOut, 0);
        EXPECT_EQ(s.queries, 0) << "a box across the near plane was queried";
    }
    const Rgba8 p = readPixel(testWindowWidth / 2, testWindowHeight / 2);
    EXPECT_FALSE(p.r == 255 && p.g == 0 && p.b == 0) << "the near billboard is hidden";
}

// Occlusion on leaves nothing out while it cannot work: with culling off,
// back to front, with the depth test off, or into a framebuffer without
// depth bits.
TEST_F(GlTest, NothingIsLeftOutWhereOcclusionCannotWork) {
    struct Case {
        const char* name;
        bool culling;
        BillboardSortOrder order;
        bool depthBuffer;
    };
    const Case cases[] = {
        {"culling off", false, BillboardUnsorted, true},
        {"back to front", true, BillboardBackToFront, true},
        {"no depth bits", true, BillboardUnsorted, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        GLuint framebuffer = 0, colour = 0;
        if (!c.depthBuffer) {
            glGenFramebuffers(1, &framebuffer);
            glGenRenderbuffers(1, &colour);
            glBindRenderbuffer(GL_RENDERBUFFER, colour);
            glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, testWindowWidth, testWindowHeight);
            glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                      colour);
            ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER),
                      static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
            ASSERT_EQ(readInteger(GL_DEPTH_BITS), 0);
        }
        ASSERT_EQ(billboardSetChangeOcclusion(scene.set, 1), BillboardOk);
        for (int f = 0; f < 3; ++f) {
            const std::vector<unsigned char> expected = scene.frame(wholeWindow, true, c.order);
            ASSERT_EQ(billboardSetChangeCulling(scene.set, c.culling ? scene.projection : nullptr),
                      BillboardOk);
            EXPECT_EQ(differingPixels(scene.frame(wholeWindow, false, c.order), expected), 0);
            const BillboardOcclusionStatistics s = billboardSetOcclusionStatistics(scene.set);
            EXPECT_EQ(s.leftOut, 0);
            EXPECT_EQ(s.queries, 0);
            EXPECT_EQ(billboardSetFilledQuads(scene.set), 512);
        }
        if (!c.depthBuffer) {
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            glDeleteFramebuffers(1, &framebuffer);
            glDeleteRenderbuffers(1, &colour);
        }
    }
    // The control: with depth, culling and the unsorted order, the same
    // scene leaves billboards out.
    Scene scene;
    ASSERT_EQ(billboardSetChangeOcclusion(scene.set, 1), BillboardOk);
    scene.occludedAgainstOracle(wholeWindow);
    scene.occludedAgainstOracle(wholeWindow);
    EXPECT_EQ(billboardSetOcclusionStatistics(scene.set).leftOut, 512);
}

// Hidden cells that hold few billboards beside those drawn at once are drawn
// at once, with no wait, and still show the frame the occluder goes: a small
// cluster of 16 far to the right, in a cell of its own, behind a small
// occluder, beside the grid of 512 in sight.
TEST_F(GlTest, FewHiddenBillboardsAreDrawnAtOnceWithoutAWait) {
    std::vector<Float3> positions = occlusionGridPositions();
    for (int k = 0; k < 16; ++k) {
        positions.push_back({30.0f + 0.8f * (k % 4), 8.0f + 0.8f * (k / 4), -60});
    }
    Scene scene(positions);
    ASSERT_EQ(billboardSetChangeOcclusion(scene.set, 1), BillboardOk);
    const Occluder small = {true, {500, 200, 600, 300}, -1, -1};
    const Occluder frames[] = {small, small, none};
    for (int f = 0; f < 3; ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        EXPECT_EQ(scene.occludedAgainstOracle(frames[f]), 0);
        const BillboardOcclusionStatistics s = billboardSetOcclusionStatistics(scene.set);
        EXPECT_EQ(s.leftOut, 0);
        EXPECT_EQ(s.waited, 0);
        EXPECT_EQ(billboardSetFilledQuads(scene.set), 528);
    }
    // The cluster shows where the occluder was.
    const std::vector<unsigned char> picture = readPicture();
    int clusterPixels = 0;
    for (int y = small.rect.y0; y < small.rect.y1; ++y) {
        for (int x = small.rect.x0; x < small.rect.x1; ++x) {
            clusterPixels += picture[4 * (y * testWindowWidth + x) + 2] > 100;
        }
    }
    EXPECT_GT(clusterPixels, 100);
}

// ---- Switching and refusals --------------------------------------------------------------

// Bad input is refused with its reason and leaves the setting as it was;
// off, nothing is left out; on again, the first frame draws every cell.
TEST_F(GlTest, OcclusionIsRefusedOrSwitchedAsAsked) {
    struct Refusal {
        BillboardSet* set;
        int on;
        const char* reason;
    };
    Scene scene;
    const Refusal refusals[] = {
        {nullptr, 1, "set is null"},
        {scene.set, 2, "occlusion is not 0 or 1"},
        {scene.set, -1, "occlusion is not 0 or 1"},
    };
    ASSERT_EQ(billboardSetChangeOcclusion(scene.set, 1), BillboardOk);
    for (const Refusal& r : refusals) {
        EXPECT_EQ(billboardSetChangeOcclusion(r.set, r.on), BillboardBadInput);
        EXPECT_STREQ(billboardLastRefusal(), r.reason);
    }
    // Still on: the second frame hides what the occluder covers.
    const int expectedLeftOut[] = {0, 512, 0, 0, 0, 512};
    const int switches[] = {-1, -1, 0, -1, 1, -1};
    for (int f = 0; f < 6; ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        if (switches[f] >= 0) {
            ASSERT_EQ(billboardSetChangeOcclusion(scene.set, switches[f]), BillboardOk);
        }
        EXPECT_EQ(scene.occludedAgainstOracle(wholeWindow), 0);
        EXPECT_EQ(billboardSetOcclusionStatistics(scene.set).leftOut, expectedLeftOut[f]);
    }
    const BillboardOcclusionStatistics none = billboardSetOcclusionStatistics(nullptr);
    EXPECT_EQ(none.billboards + none.leftOut + none.cells + none.queries, 0);
}

// The queries put back every piece of GL state they change, and draw their
// boxes whatever the caller's: an alpha test the current colour's alpha
// fails (the set's colours pass it), blending, face culling, masks and
// client arrays. The pictures stay the unculled ones, and the state is as
// it was after each occluded draw.
TEST_F(GlTest, AnOccludedDrawLeavesTheCallersStateAsItWas) {
    Scene scene;
    ASSERT_EQ(billboardSetChangeOcclusion(scene.set, 1), BillboardOk);
    const float normals[3] = {0, 0, 1};
    glEnableClientState(GL_NORMAL_ARRAY);
    glNormalPointer(GL_FLOAT, 0, normals);
    glColor4f(1, 1, 1, 0.25f);
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_GREATER, 0.5f);
    glEnable(GL_BLEND);
    glEnable(GL_CULL_FACE);
    glPolygonMode(GL_BACK, GL_LINE);
    glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_TRUE);
    for (int f = 0; f < 3; ++f) {
        EXPECT_EQ(scene.occludedAgainstOracle(leftHalf), 0);
    }
    EXPECT_GT(billboardSetOcclusionStatistics(scene.set).leftOut, 0);
    EXPECT_TRUE(glIsEnabled(GL_ALPHA_TEST));
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    EXPECT_TRUE(glIsEnabled(GL_NORMAL_ARRAY));
    EXPECT_FALSE(glIsEnabled(GL_VERTEX_ARRAY));
    GLint modes[2] = {0, 0};
    glGetIntegerv(GL_POLYGON_MODE, modes);
    EXPECT_EQ(modes[1], GL_LINE);
    GLboolean mask[4];
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    EXPECT_TRUE(mask[0] && !mask[1] && mask[2] && mask[3]);
    GLboolean depthMask = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
    EXPECT_TRUE(depthMask);
    EXPECT_EQ(readInteger(GL_CURRENT_PROGRAM), 0);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glDisable(GL_CULL_FACE);
    glDisableClientState(GL_NORMAL_ARRAY);
}
