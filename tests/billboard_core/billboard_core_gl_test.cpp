// The core against the demo's own GL path: for thousands of seeded random
// look-at views and tree positions, the demo's drawTree draws each
// mode in feedback mode, and the corners GL reports, mapped back to
// world coordinates, must be billboardCorners' corners for that technique.
// The texture coordinate of each reported vertex names the corner, so the
// corner order is checked too.
#include "billboard_core.h"
#include "gl_test.h"
#include "scene.h"

#include <GL/glu.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

// ---- Helpers ---------------------------------------------------------------

// Half the side of the world cube mapped onto the clip volume: every corner
// of every sample lies inside it, so GL clips nothing.
static const float worldExtent = 300.0f;

// Largest distance allowed between a GL corner and the core's, world units.
// Feedback reports window coordinates as floats: about 3e-5 pixels of
// rounding, 3e-5 world units here; the true techniques' rotations go through
// glRotatef's degrees and the tilt through a square root instead of an arc
// cosine, a few 1e-7 of the quad's size. The largest measured is about 7e-5.
static const float cornerTolerance = 4e-4f;

static float uniform(std::mt19937& rng, float low, float high) {
    return std::uniform_real_distribution<float>(low, high)(rng);
}

struct Sample {
    Float3 eye, centre, position;
};

// Where the tree stands against the eye; the named kinds hit the demo's
// degenerate rules and dead bands.
static Sample makeSample(std::mt19937& rng, int index) {
    const Float3 eye = {uniform(rng, -120, 120), uniform(rng, -20, 40), uniform(rng, -120, 120)};
    // A look direction at most about 80 degrees off level: gluLookAt with
    // world up needs it off the vertical.
    const float heading = uniform(rng, -3.1416f, 3.1416f);
    const float lookY = uniform(rng, -5.5f, 5.5f);
    const Float3 centre = {eye.x + std::sin(heading), eye.y + lookY, eye.z - std::cos(heading)};
    const float height = uniform(rng, -30, 30);
    const float distance = uniform(rng, 0.5f, 90);
    const float nearLine = uniform(rng, -0.035f, 0.035f); // radians, about 2 degrees
    Float3 offset;                                        // eye minus position
    switch (index % 6) {
    case 0: // straight behind the unturned quad
        offset = {0, height, -distance};
        break;
    case 1: // straight in front
        offset = {0, height, distance};
        break;
    case 2: // close to the front-back line, either side of the dead bands
        offset = {distance * std::sin(nearLine), height,
                  (index % 12 < 6 ? 1.0f : -1.0f) * distance * std::cos(nearLine)};
        break;
    case 3: // straight above or below, or at the tree
        offset = {0, index % 12 < 6 ? height : 0.0f, 0};
        break;
    default: // anywhere
        offset = {uniform(rng, -90, 90), uniform(rng, -30, 30), uniform(rng, -90, 90)};
        break;
    }
    return {eye, centre, {eye.x - offset.x, eye.y - offset.y, eye.z - offset.z}};
}

// The projection that undoes the view and fits the world cube into the clip
// volume: clip = (1 / extent) * inverse(view) * eye coordinates = world /
// extent. The view is rigid, so its inverse is its transpose and -R^T t.
static void loadWorldProjection(const float* v) {
    float m[16] = {};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            m[c * 4 + r] = v[r * 4 + c] / worldExtent;
        }
        m[12 + r] = -(v[r * 4] * v[12] + v[r * 4 + 1] * v[13] + v[r * 4 + 2] * v[14]) / worldExtent;
    }
    m[15] = 1.0f;
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(m);
    glMatrixMode(GL_MODELVIEW);
}

// Window coordinates of the 640 x 360 test viewport back to world units.
static Float3 worldFromWindow(const GLfloat* w) {
    return {(w[0] / (0.5f * testWindowWidth) - 1.0f) * worldExtent,
            (w[1] / (0.5f * testWindowHeight) - 1.0f) * worldExtent,
            (w[2] * 2.0f - 1.0f) * worldExtent};
}

struct ModeCorners {
    Float3 corner[4];
    bool seen[4];
};

// Reads a feedback buffer of GL_3D_COLOR_TEXTURE vertices (3 window
// coordinates, 4 colour, 4 texture floats) split by pass-through markers
// holding the mode: each vertex goes to the corner its texture coordinate
// names. Returns false on a vertex whose texture coordinate is no corner's.
static bool parseFeedback(const std::vector<GLfloat>& buffer, int used,
                          ModeCorners modes[billboardTechniqueCount]) {
    const int vertexFloats = 11;
    int mode = -1;
    int i = 0;
    while (i < used) {
        const int token = static_cast<int>(buffer[i++]);
        if (token == GL_PASS_THROUGH_TOKEN) {
            mode = static_cast<int>(buffer[i++]);
            continue;
        }
        if (token != GL_POLYGON_TOKEN || mode < 0) {
            return false;
        }
        const int count = static_cast<int>(buffer[i++]);
        for (int v = 0; v < count; ++v, i += vertexFloats) {
            const GLfloat s = buffer[i + 7];
            const GLfloat t = buffer[i + 8];
            int corner = -1;
            if (s == 0 && t == 0) {
                corner = 0;
            } else if (s == 1 && t == 0) {
                corner = 1;
            } else if (s == 1 && t == 1) {
                corner = 2;
            } else if (s == 0 && t == 1) {
                corner = 3;
            }
            if (corner < 0) {
                return false;
            }
            modes[mode].corner[corner] = worldFromWindow(&buffer[i]);
            modes[mode].seen[corner] = true;
        }
    }
    return true;
}

static float distance(const Float3& a, const Float3& b) {
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) +
                     (a.z - b.z) * (a.z - b.z));
}

// ---- The core against the demo's GL path ----------------------------------------

TEST_F(GlTest, CornersAgreeWithTheDemosTreeQuadInEveryMode) {
    std::mt19937 rng(1107);
    std::vector<GLfloat> buffer(4096);
    const BillboardOptions options = billboardDefaultOptions();
    float largestError = 0.0f;
    for (int index = 0; index < 3000; ++index) {
        const Sample s = makeSample(rng, index);
        glLoadIdentity();
        gluLookAt(s.eye.x, s.eye.y, s.eye.z, s.centre.x, s.centre.y, s.centre.z, 0, 1, 0);
        BillboardView view;
        const Matrix4 read = readMatrix(GL_MODELVIEW_MATRIX);
        for (int k = 0; k < 16; ++k) {
            view.matrix[k] = read.m[k];
        }
        view.eye = s.eye;
        loadWorldProjection(view.matrix);

        glFeedbackBuffer(static_cast<GLsizei>(buffer.size()), GL_3D_COLOR_TEXTURE, buffer.data());
        glRenderMode(GL_FEEDBACK);
        for (int mode = 0; mode < billboardTechniqueCount; ++mode) {
            glPassThrough(static_cast<GLfloat>(mode));
            drawTree(s.position, s.eye, mode);
        }
        const int used = glRenderMode(GL_RENDER);
        ASSERT_GT(used, 0) << "feedback buffer overflow";

        ModeCorners modes[billboardTechniqueCount] = {};
        ASSERT_TRUE(parseFeedback(buffer, used, modes)) << "sample " << index;
        for (int mode = 0; mode < billboardTechniqueCount; ++mode) {
            SCOPED_TRACE("sample " + std::to_string(index) + ", technique " + std::to_string(mode));
            Float3 corners[4];
            ASSERT_EQ(billboardCorners(view, static_cast<BillboardTechnique>(mode), s.position, 6,
                                       6, options, corners),
                      BillboardOk);
            for (int c = 0; c < 4; ++c) {
                ASSERT_TRUE(modes[mode].seen[c]) << "GL drew no corner " << c;
                const float error = distance(corners[c], modes[mode].corner[c]);
                largestError = std::fmax(largestError, error);
                EXPECT_LT(error, cornerTolerance)
                    << "corner " << c << ": core (" << corners[c].x << ", " << corners[c].y << ", "
                    << corners[c].z << "), GL (" << modes[mode].corner[c].x << ", "
                    << modes[mode].corner[c].y << ", " << modes[mode].corner[c].z << ")";
            }
        }
    }
    RecordProperty("largestCornerError", std::to_string(largestError));
    printf("largest corner distance, core against GL: %g world units\n", largestError);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
}

// billboardPerspective builds the matrix gluPerspective builds, and a
// point at the near and the far plane's top edge lands on y = 1 at depths
// -1 and 1.
TEST_F(GlTest, PerspectiveMatchesGluPerspective) {
    struct Case {
        float fieldOfViewY, aspect, zNear, zFar;
    };
    const Case cases[] = {
        {45, 16.0f / 9, 1, 500}, {60, 1, 0.1f, 100}, {10, 0.5f, 2, 3}, {170, 2.5f, 0.01f, 1e6f}};
    for (const Case& c : cases) {
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        gluPerspective(c.fieldOfViewY, c.aspect, c.zNear, c.zFar);
        const Matrix4 expected = readMatrix(GL_PROJECTION_MATRIX);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        float m[16];
        ASSERT_EQ(billboardPerspective(c.fieldOfViewY, c.aspect, c.zNear, c.zFar, m), BillboardOk);
        Matrix4 actual;
        for (int k = 0; k < 16; ++k) {
            actual.m[k] = m[k];
        }
        expectMatrixNear(actual, expected, 1e-5f * std::fabs(expected.m[14]) + 1e-6f);
        const double half = std::tan(c.fieldOfViewY * 3.14159265358979323846 / 360.0);
        for (int plane = 0; plane < 2; ++plane) {
            const double d = plane == 0 ? c.zNear : c.zFar;
            const double y = d * half, z = -d;
            const double clipY = m[5] * y, clipZ = m[10] * z + m[14], clipW = m[11] * z;
            EXPECT_NEAR(clipY / clipW, 1.0, 1e-4);
            EXPECT_NEAR(clipZ / clipW, plane == 0 ? -1.0 : 1.0, 1e-3);
        }
    }
}

// billboardLookAt builds the matrix gluLookAt builds.
TEST_F(GlTest, LookAtMatchesGluLookAt) {
    std::mt19937 rng(5);
    for (int i = 0; i < 200; ++i) {
        const Sample s = makeSample(rng, 4);
        glLoadIdentity();
        gluLookAt(s.eye.x, s.eye.y, s.eye.z, s.centre.x, s.centre.y, s.centre.z, 0, 1, 0);
        const Matrix4 expected = readMatrix(GL_MODELVIEW_MATRIX);
        BillboardView view;
        ASSERT_EQ(billboardLookAt(s.eye, s.centre, {0, 1, 0}, &view), BillboardOk);
        Matrix4 actual;
        for (int k = 0; k < 16; ++k) {
            actual.m[k] = view.matrix[k];
        }
        expectMatrixNear(actual, expected, 2e-4f);
        EXPECT_EQ(view.eye.x, s.eye.x);
    }
}
