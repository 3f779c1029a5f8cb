// Occlusion culling of the GPU set in an OpenGL 3.3 core context of its own
// (with a depth buffer): an opaque occluder drawn first, its depth written,
// before a grid of coloured billboards. The oracle of every picture is a
// second set of the same billboards drawn without culling. Skips, with
// status 77, without DISPLAY.
#include <epoxy/gl.h>

#include <GL/freeglut.h>

#include "billboard_gpu.h"
#include "occlusion_fixture.h"

#include <gtest/gtest.h>

#include "gl_core_main.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

// ---- Helpers ---------------------------------------------------------------

static const int width = 320, height = 180; // the window, pixels

// A rectangle of window pixels, x0 .. x1 - 1 by y0 .. y1 - 1, with a hole of
// one pixel at (holeX, holeY) unless holeX is -1.
struct Occluder {
    bool drawn;
    int x0, y0, x1, y1;
    int holeX, holeY;
};

static const Occluder none = {false, 0, 0, 0, 0, -1, -1};
static const Occluder wholeWindow = {true, 0, 0, width, height, -1, -1};
static const Occluder leftHalf = {true, 0, 0, width / 2, height, -1, -1};

// 45 degrees vertically, the window's aspect, near 1, far 100.
static void perspective(float* projection) {
    const float nearPlane = 1.0f, farPlane = 100.0f;
    const double f = 1.0 / std::tan(22.5 * M_PI / 180.0);
    std::memset(projection, 0, 16 * sizeof(float));
    projection[0] = static_cast<float>(f * height / width);
    projection[5] = static_cast<float>(f);
    projection[10] = (farPlane + nearPlane) / (nearPlane - farPlane);
    projection[11] = -1;
    projection[14] = 2 * farPlane * nearPlane / (nearPlane - farPlane);
}

// The occluder's program and quad: window rectangles in red at window depth
// 0.5, in front of every billboard.
struct OccluderDrawer {
    GLuint program = 0, vertexArray = 0, buffer = 0;
    OccluderDrawer() {
        const char* vertex = "#version 330 core\nlayout(location = 0) in vec2 p;\n"
                             "void main() { gl_Position = vec4(p, 0.0, 1.0); }\n";
        const char* fragment = "#version 330 core\nout vec4 c;\n"
                               "void main() { c = vec4(1.0, 0.0, 0.0, 1.0); }\n";
        const GLuint v = glCreateShader(GL_VERTEX_SHADER), f = glCreateShader(GL_FRAGMENT_SHADER);
        glShaderSource(v, 1, &vertex, nullptr);
        glShaderSource(f, 1, &fragment, nullptr);
        glCompileShader(v);
        glCompileShader(f);
        program = glCreateProgram();
        glAttachShader(program, v);
        glAttachShader(program, f);
        glLinkProgram(program);
        glDeleteShader(v);
        glDeleteShader(f);
        glGenVertexArrays(1, &vertexArray);
        glGenBuffers(1, &buffer);
        glBindVertexArray(vertexArray);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
        glBindVertexArray(0);
    }
    ~OccluderDrawer() {
        glDeleteProgram(program);
        glDeleteVertexArrays(1, &vertexArray);
        glDeleteBuffers(1, &buffer);
    }
    static void rect(std::vector<float>* out, int x0, int y0, int x1, int y1) {
        if (x1 <= x0 || y1 <= y0) {
            return;
        }
        const float a = 2.0f * x0 / width - 1, b = 2.0f * y0 / height - 1;
        const float c = 2.0f * x1 / width - 1, d = 2.0f * y1 / height - 1;
        const float corners[12] = {a, b, c, b, c, d, a, b, c, d, a, d};
        out->insert(out->end(), corners, corners + 12);
    }
    void draw(const Occluder& o) {
        if (!o.drawn) {
            return;
        }
        std::vector<float> v;
        if (o.holeX < 0) {
            rect(&v, o.x0, o.y0, o.x1, o.y1);
        } else {
            rect(&v, o.x0, o.y0, o.x1, o.holeY);
            rect(&v, o.x0, o.holeY + 1, o.x1, o.y1);
            rect(&v, o.x0, o.holeY, o.holeX, o.holeY + 1);
            rect(&v, o.holeX + 1, o.holeY, o.x1, o.holeY + 1);
        }
        glUseProgram(program);
        glBindVertexArray(vertexArray);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(v.size() * sizeof(float)), v.data(),
                     GL_STREAM_DRAW);
        glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(v.size() / 2));
        glBindVertexArray(0);
        glUseProgram(0);
    }
};

static std::vector<unsigned char> readPicture() {
    std::vector<unsigned char> pixels(4 * width * height);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

// The set under test and its oracle, the same billboards never culled.
struct Scene {
    BillboardGpuSet* set = nullptr;
    BillboardGpuSet* oracle = nullptr;
    OccluderDrawer occluder;
    float projection[16];
    BillboardView view;
    int count;
    Scene() : Scene(occlusionGridPositions()) {}
    explicit Scene(const std::vector<Float3>& positions) {
        count = static_cast<int>(positions.size());
        std::vector<unsigned char> colours(4 * positions.size());
        for (size_t i = 0; i < positions.size(); ++i) {
            colours[4 * i + 0] = static_cast<unsigned char>(40 + i % 200);
            colours[4 * i + 1] = static_cast<unsigned char>(40 + (i / 7) % 200);
            colours[4 * i + 2] = static_cast<unsigned char>(255 - i % 100);
            colours[4 * i + 3] = 255;
        }
        BillboardGpuSetDescription d = {};
        d.billboards.count = count;
        d.billboards.positions = positions.data();
        d.billboards.width = d.billboards.height = 0.5f;
        d.billboards.colours = colours.data();
        d.billboards.keep = BillboardKeepSizes;
        EXPECT_EQ(billboardGpuSetCreateFrom(d, &set), BillboardOk);
        EXPECT_EQ(billboardGpuSetCreateFrom(d, &oracle), BillboardOk);
        perspective(projection);
        EXPECT_EQ(billboardGpuSetChangeCulling(set, projection), BillboardOk);
        for (int k = 0; k < 16; ++k) {
            view.matrix[k] = k % 5 == 0 ? 1.0f : 0.0f;
        }
        view.eye = {0, 0, 0};
    }
    ~Scene() {
        billboardGpuSetRelease(set);
        billboardGpuSetRelease(oracle);
    }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    std::vector<unsigned char> frame(const Occluder& o, BillboardGpuSet* drawn,
                                     BillboardSortOrder order) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        occluder.draw(o);
        BillboardGpuLook look = billboardGpuDefaultLook();
        look.textured = 0;
        look.alphaCutoff = 0;
        EXPECT_EQ(billboardGpuSetDrawSorted(drawn, view, projection, BillboardFixed,
                                            billboardDefaultOptions(), look, order),
                  BillboardOk);
        glDisable(GL_DEPTH_TEST);
        return readPicture();
    }

    // The oracle's picture, then the set's; the pixels that differ.
    int occludedAgainstOracle(const Occluder& o, BillboardSortOrder order = BillboardUnsorted) {
        const std::vector<unsigned char> expected = frame(o, oracle, order);
        return differingPixels(frame(o, set, order), expected);
    }
};

class GpuOcclusion : public ::testing::Test {
  protected:
    void SetUp() override {
        while (glGetError() != GL_NO_ERROR) {
        }
        glViewport(0, 0, width, height);
        glClearColor(0, 0, 0, 0);
    }
    void TearDown() override {
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "the test left a GL error";
    }
};

// ---- Hidden cells ------------------------------------------------------------------

// Frame after frame the picture is the unculled one, and from the second on
// the cells behind the occluder are left out: on half the window, unsorted
// and front to back, and over the whole window but the one pixel a
// billboard shows through. The queries leave the masks and face culling
// as they were.
TEST_F(GpuOcclusion, HiddenCellsAreLeftOutAndThePictureIsTheUnculledOne) {
    Scene scene;
    // The centre of billboard 3 of the farthest layer, (-3.6, -3, -35).
    const int holeX = static_cast<int>(
        (1 + -3.6 / 35 / std::tan(22.5 * M_PI / 180) * height / width) * width / 2);
    const int holeY =
        static_cast<int>((1 + (-3.0 + 0.25) / 35 / std::tan(22.5 * M_PI / 180)) * height / 2);
    const Occluder holed = {true, 0, 0, width, height, holeX, holeY};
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
    glEnable(GL_CULL_FACE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(billboardGpuSetChangeOcclusion(scene.set, 1), BillboardOk);
        for (int f = 0; f < 3; ++f) {
            SCOPED_TRACE("frame " + std::to_string(f));
            EXPECT_EQ(scene.occludedAgainstOracle(c.occluder, c.order), 0);
            const BillboardOcclusionStatistics s = billboardGpuSetOcclusionStatistics(scene.set);
            EXPECT_EQ(s.billboards, 512);
            EXPECT_EQ(s.cells, 18);
            const BillboardGpuSetStatistics drawn = billboardGpuSetStatistics(scene.set);
            if (f == 0) {
                EXPECT_EQ(s.leftOut, 0) << "no cell was hidden before the first frame";
                EXPECT_EQ(drawn.drawnQuads, 512);
            } else {
                EXPECT_GE(s.hiddenCells, c.hiddenCellsAtLeast);
                EXPECT_GT(s.leftOut, 0);
                EXPECT_EQ(s.leftOut + drawn.drawnQuads, 512);
            }
        }
        if (c.occluder.holeX >= 0) {
            std::vector<unsigned char> picture =
                scene.frame(c.occluder, scene.oracle, BillboardUnsorted);
            const unsigned char* p = &picture[4 * (holeY * width + holeX)];
            EXPECT_FALSE(p[0] == 255 && p[1] == 0 && p[2] == 0) << "the hole shows the occluder";
        }
        ASSERT_EQ(billboardGpuSetChangeOcclusion(scene.set, 0), BillboardOk);
    }
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    GLboolean mask[4], depthMask = GL_FALSE;
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
    EXPECT_TRUE(mask[0] && mask[1] && mask[2] && !mask[3]);
    EXPECT_TRUE(depthMask);
    glDisable(GL_CULL_FACE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

// A hidden billboard shows in the very next frame once the occluder is gone
// or the eye has moved past its edge, and after an update moved it out from
// behind it or grew it past the occluder's edge; a cell whose billboards
// were updated is drawn at once, whatever its last answer.
TEST_F(GpuOcclusion, AHiddenBillboardShowsInTheVeryNextFrame) {
    struct Case {
        const char* name;
        std::function<void(Scene&, Occluder*)> change;
    };
    const Case cases[] = {
        {"occluder gone", [](Scene&, Occluder* o) { *o = none; }},
        {"eye moved left", [](Scene& s, Occluder*) { s.view.matrix[12] = 9; }},
        {"billboards moved right",
         [](Scene& s, Occluder*) {
             std::vector<Float3> moved;
             for (const Float3& p : occlusionGridPositions()) {
                 moved.push_back({p.x + 7, p.y, p.z});
             }
             EXPECT_EQ(billboardGpuSetUpdatePositions(s.set, 0, 64, moved.data()), BillboardOk);
             EXPECT_EQ(billboardGpuSetUpdatePositions(s.oracle, 0, 64, moved.data()), BillboardOk);
         }},
        {"billboards grown",
         [](Scene& s, Occluder*) {
             std::vector<float> sizes(2 * 512, 9.0f);
             EXPECT_EQ(billboardGpuSetUpdateSizes(s.set, 0, 512, sizes.data()), BillboardOk);
             EXPECT_EQ(billboardGpuSetUpdateSizes(s.oracle, 0, 512, sizes.data()), BillboardOk);
         }},
        // Still hidden, but its cell is drawn at once, not taken as hidden.
        {"a hidden billboard updated in place",
         [](Scene& s, Occluder*) {
             const Float3 first = occlusionGridPositions()[0];
             EXPECT_EQ(billboardGpuSetUpdatePositions(s.set, 0, 1, &first), BillboardOk);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        ASSERT_EQ(billboardGpuSetChangeOcclusion(scene.set, 1), BillboardOk);
        Occluder occluder = leftHalf;
        for (int f = 0; f < 2; ++f) {
            EXPECT_EQ(scene.occludedAgainstOracle(occluder), 0);
        }
        const int hiddenBefore = billboardGpuSetOcclusionStatistics(scene.set).leftOut;
        ASSERT_GT(hiddenBefore, 0);
        c.change(scene, &occluder);
        EXPECT_EQ(scene.occludedAgainstOracle(occluder), 0) << "one frame late";
        EXPECT_LT(billboardGpuSetOcclusionStatistics(scene.set).leftOut, hiddenBefore);
    }
}

// A cell whose box holds the eye (and so reaches across the near plane) is
// drawn whatever its box shows: its faces in view all lie behind the
// occluder over the whole window, while one of its billboards stands in
// front of it, just beyond the near plane.
TEST_F(GpuOcclusion, ACellAcrossTheNearPlaneStaysDrawn) {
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
    ASSERT_EQ(billboardGpuSetChangeOcclusion(scene.set, 1), BillboardOk);
    std::vector<unsigned char> picture;
    for (int f = 0; f < 3; ++f) {
        EXPECT_EQ(scene.occludedAgainstOracle(wholeWindow), 0);
        const BillboardOcclusionStatistics s = billboardGpuSetOcclusionStatistics(scene.set);
        EXPECT_EQ(s.cells, 1);
        EXPECT_EQ(s.leftOut, 0);
        EXPECT_EQ(s.queries, 0) << "a box across the near plane was queried";
    }
    picture = scene.frame(wholeWindow, scene.set, BillboardUnsorted);
    const unsigned char* p = &picture[4 * (height / 2 * width + width / 2)];
    EXPECT_FALSE(p[0] == 255 && p[1] == 0 && p[2] == 0) << "the near billboard is hidden";
}

// Occlusion on leaves nothing out while it cannot work: culling off, back
// to front, the depth test off, or a framebuffer without a depth buffer.
TEST_F(GpuOcclusion, NothingIsLeftOutWhereOcclusionCannotWork) {
    struct Case {
        const char* name;
        bool culling;
        BillboardSortOrder order;
        bool depthTest, depthBuffer;
    };
    const Case cases[] = {
        {"culling off", false, BillboardUnsorted, true, true},
        {"back to front", true, BillboardBackToFront, true, true},
        {"depth test off", true, BillboardUnsorted, false, true},
        {"no depth buffer", true, BillboardUnsorted, true, false},
        {"the control: occlusion works", true, BillboardUnsorted, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        GLuint framebuffer = 0, colour = 0;
        if (!c.depthBuffer) {
            glGenFramebuffers(1, &framebuffer);
            glGenRenderbuffers(1, &colour);
            glBindRenderbuffer(GL_RENDERBUFFER, colour);
            glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
            glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                      colour);
            ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER),
                      static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
        }
        ASSERT_EQ(billboardGpuSetChangeCulling(scene.set, c.culling ? scene.projection : nullptr),
                  BillboardOk);
        // Without depth the last drawn wins: the oracle draws in the culled
        // set's cell order then.
        if (!c.depthBuffer) {
            ASSERT_EQ(billboardGpuSetChangeCulling(scene.oracle, scene.projection), BillboardOk);
        }
        ASSERT_EQ(billboardGpuSetChangeOcclusion(scene.set, 1), BillboardOk);
        for (int f = 0; f < 3; ++f) {
            const std::vector<unsigned char> expected =
                scene.frame(wholeWindow, scene.oracle, c.order);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            glEnable(GL_DEPTH_TEST);
            scene.occluder.draw(wholeWindow);
            if (!c.depthTest) {
                glDisable(GL_DEPTH_TEST);
            }
            BillboardGpuLook look = billboardGpuDefaultLook();
            look.textured = 0;
            look.alphaCutoff = 0;
            EXPECT_EQ(billboardGpuSetDrawSorted(scene.set, scene.view, scene.projection,
                                                BillboardFixed, billboardDefaultOptions(), look,
                                                c.order),
                      BillboardOk);
            glDisable(GL_DEPTH_TEST);
            if (c.depthTest) {
                EXPECT_EQ(differingPixels(readPicture(), expected), 0);
            }
            const BillboardOcclusionStatistics s = billboardGpuSetOcclusionStatistics(scene.set);
            if (c.order == BillboardUnsorted && c.culling && c.depthTest && c.depthBuffer) {
                EXPECT_EQ(s.leftOut, f == 0 ? 0 : 512);
            } else {
                EXPECT_EQ(s.leftOut, 0);
                EXPECT_EQ(s.queries, 0);
                EXPECT_EQ(billboardGpuSetStatistics(scene.set).drawnQuads, 512);
            }
        }
        if (!c.depthBuffer) {
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            glDeleteFramebuffers(1, &framebuffer);
            glDeleteRenderbuffers(1, &colour);
        }
    }
}

// Hidden cells that hold few billboards beside those drawn at once are drawn
// at once, with no wait, and still show the frame the occluder goes: a small
// cluster of 16 far to the right, in a cell of its own, behind a small
// occluder, beside the grid of 512 in sight.
TEST_F(GpuOcclusion, FewHiddenBillboardsAreDrawnAtOnceWithoutAWait) {
    std::vector<Float3> positions = occlusionGridPositions();
    for (int k = 0; k < 16; ++k) {
        positions.push_back({30.0f + 0.8f * (k % 4), 8.0f + 0.8f * (k / 4), -60});
    }
    Scene scene(positions);
    ASSERT_EQ(billboardGpuSetChangeOcclusion(scene.set, 1), BillboardOk);
    const Occluder small = {true, 250, 100, 300, 150, -1, -1};
    const Occluder frames[] = {small, small, none};
    for (int f = 0; f < 3; ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        EXPECT_EQ(scene.occludedAgainstOracle(frames[f]), 0);
        const BillboardOcclusionStatistics s = billboardGpuSetOcclusionStatistics(scene.set);
        EXPECT_EQ(s.leftOut, 0);
        EXPECT_EQ(s.waited, 0);
        EXPECT_EQ(billboardGpuSetStatistics(scene.set).drawnQuads, 528);
    }
    // The cluster shows where the occluder was.
    const std::vector<unsigned char> picture = scene.frame(none, scene.set, BillboardUnsorted);
    int clusterPixels = 0;
    for (int y = small.y0; y < small.y1; ++y) {
        for (int x = small.x0; x < small.x1; ++x) {
            clusterPixels += picture[4 * (y * width + x) + 2] > 100;
        }
    }
    EXPECT_GT(clusterPixels, 25);
}

// ---- Switching and refusals --------------------------------------------------------------

// Bad input is refused with its reason and leaves the setting as it was;
// off, nothing is left out; on again, the first frame draws every cell.
TEST_F(GpuOcclusion, OcclusionIsRefusedOrSwitchedAsAsked) {
    Scene scene;
    struct Refusal {
        BillboardGpuSet* set;
        int on;
        const char* reason;
    };
    const Refusal refusals[] = {
        {nullptr, 1, "set is null"},
        {scene.set, 2, "occlusion is not 0 or 1"},
        {scene.set, -1, "occlusion is not 0 or 1"},
    };
    ASSERT_EQ(billboardGpuSetChangeOcclusion(scene.set, 1), BillboardOk);
    for (const Refusal& r : refusals) {
        EXPECT_EQ(billboardGpuSetChangeOcclusion(r.set, r.on), BillboardBadInput);
        EXPECT_STREQ(billboardLastRefusal(), r.reason);
    }
    const int expectedLeftOut[] = {0, 512, 0, 0, 0, 512};
    const int switches[] = {-1, -1, 0, -1, 1, -1};
    for (int f = 0; f < 6; ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        if (switches[f] >= 0) {
            ASSERT_EQ(billboardGpuSetChangeOcclusion(scene.set, switches[f]), BillboardOk);
        }
        EXPECT_EQ(scene.occludedAgainstOracle(wholeWindow), 0);
        EXPECT_EQ(billboardGpuSetOcclusionStatistics(scene.set).leftOut, expectedLeftOut[f]);
    }
    const BillboardOcclusionStatistics nothing = billboardGpuSetOcclusionStatistics(nullptr);
    EXPECT_EQ(nothing.billboards + nothing.leftOut + nothing.cells + nothing.queries, 0);
}

int main(int argc, char** argv) {
    return runGlCoreTests(argc, argv, GLUT_RGBA | GLUT_DOUBLE | GLUT_DEPTH, width, height,
                          "billboard_gpu occlusion test");
}
