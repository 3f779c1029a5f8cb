// Test support: a real OpenGL context for GoogleTest programs.
//
// A GL test program links `gl_test_support`, which supplies `main`: it
// initialises GLUT with the process arguments, opens one hidden 640 x 360
// RGBA, double-buffered window with a depth buffer (Mesa's llvmpipe under
// Xvfb in CI) and then runs every test in that window's context. Nothing of
// OpenGL or GLUT is replaced: the tests talk to the real libraries. Without
// DISPLAY in the environment, `main` runs no test, says so on stderr and
// returns FROSTLINGS_NO_DISPLAY_STATUS (tests/CMakeLists.txt), which CTest
// reports as skipped; a DISPLAY that cannot be opened fails in glutInit.
#pragma once

#include <GL/glut.h>

#include <gtest/gtest.h>

// ---- The test window -------------------------------------------------------
constexpr int testWindowWidth = 640;  // pixels
constexpr int testWindowHeight = 360; // pixels

int testWindowId(); // GLUT identifier of the one test window

// ---- Fixture ---------------------------------------------------------------
// Every GL test derives from GlTest. SetUp puts GL back into the state a
// freshly created context has as far as the tests care: both matrix stacks at
// depth 1 holding the identity, GL_MODELVIEW selected, the full-window
// viewport, default colour, blending / alpha test / texturing off, depth test
// off, texture 0 bound, clear colour black, colour and depth cleared. TearDown fails the test when
// it left a GL error behind.
class GlTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
};

// ---- Read-back helpers -------------------------------------------------------
struct Matrix4 {
    float m[16]; // column-major, m[c*4 + r]
};
struct Rgba8 {
    unsigned char r, g, b, a;
};

Matrix4 readMatrix(GLenum which); // GL_MODELVIEW_MATRIX or GL_PROJECTION_MATRIX
int readInteger(GLenum name);     // one glGetIntegerv value
Rgba8 readPixel(int x, int y);    // back buffer, GL window coordinates (origin bottom-left)
void expectMatrixNear(const Matrix4& actual, const Matrix4& expected, float tolerance);
void expectViewport(int x, int y, int width, int height);     // GL_VIEWPORT equals these
void expectCurrentColour(float r, float g, float b, float a); // GL_CURRENT_COLOR equals these
