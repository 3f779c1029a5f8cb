#include "gl_test.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

// ---- Module state ----------------------------------------------------------

// GLUT identifier of the window whose context every test uses.
static int windowId = 0;

// ---- Internal helpers ------------------------------------------------------

// A test window is never drawn by GLUT's loop; an empty display callback
// keeps freeglut from complaining that none was registered.
static void ignoreDisplay() {}

static void resetStack(GLenum mode, GLenum depthQuery) {
    glMatrixMode(mode);
    while (readInteger(depthQuery) > 1) {
        glPopMatrix();
    }
    glLoadIdentity();
}

// ---- Public functions ------------------------------------------------------

int testWindowId() {
    return windowId;
}

void GlTest::SetUp() {
    while (glGetError() != GL_NO_ERROR) {
    }
    resetStack(GL_PROJECTION, GL_PROJECTION_STACK_DEPTH);
    resetStack(GL_MODELVIEW, GL_MODELVIEW_STACK_DEPTH);
    glViewport(0, 0, testWindowWidth, testWindowHeight);
    glDisable(GL_BLEND);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_DEPTH_TEST);
    glBindTexture(GL_TEXTURE_2D, 0);
    glColor4f(1, 1, 1, 1);
    glClearColor(0, 0, 0, 0);
    glClearDepth(1);
    glDrawBuffer(GL_BACK);
    glReadBuffer(GL_BACK);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void GlTest::TearDown() {
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "the test left a GL error";
}

Matrix4 readMatrix(GLenum which) {
    Matrix4 out{};
    glGetFloatv(which, out.m);
    return out;
}

int readInteger(GLenum name) {
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

Rgba8 readPixel(int x, int y) {
    Rgba8 p{};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &p);
    return p;
}

void expectMatrixNear(const Matrix4& actual, const Matrix4& expected, float tolerance) {
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(actual.m[i], expected.m[i], tolerance) << "element m[" << i << "]";
    }
}

void expectViewport(int x, int y, int width, int height) {
    GLint v[4];
    glGetIntegerv(GL_VIEWPORT, v);
    EXPECT_EQ(v[0], x);
    EXPECT_EQ(v[1], y);
    EXPECT_EQ(v[2], width);
    EXPECT_EQ(v[3], height);
}

void expectCurrentColour(float r, float g, float b, float a) {
    GLfloat c[4];
    glGetFloatv(GL_CURRENT_COLOR, c);
    EXPECT_FLOAT_EQ(c[0], r);
    EXPECT_FLOAT_EQ(c[1], g);
    EXPECT_FLOAT_EQ(c[2], b);
    EXPECT_FLOAT_EQ(c[3], a);
}

int main(int argc, char** argv) {
    // No display named at all: the tests cannot run here, which CTest counts
    // as skipped. A display that is named but cannot be opened is left to
    // glutInit, which ends the program with an error: a failure.
    const char* display = getenv("DISPLAY");
    if (display == nullptr || display[0] == '\0') {
        fprintf(stderr, "%s: needs an X display, and DISPLAY is not set: skipped\n", argv[0]);
        return FROSTLINGS_NO_DISPLAY_STATUS;
    }
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowSize(testWindowWidth, testWindowHeight);
    windowId = glutCreateWindow("gl test");
    glutDisplayFunc(ignoreDisplay);
    glutHideWindow();
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
#if defined(__SANITIZE_ADDRESS__)
    // Look for leaks now, while the GL driver is still loaded: at exit it has
    // been unloaded and its allocations could no longer be told from ours.
    // A leak ends the process with LeakSanitizer's failure status; the check
    // at exit is then skipped.
    __lsan_do_leak_check();
#endif
    return result;
}
