// gl_core_main — main() of the GL tests that need a 3.3 core context, which
// tests/support/gl_test.h's compatibility window cannot give: one hidden GLUT
// window of its own, then every test, then LeakSanitizer's look while the GL
// driver is still loaded. Include it, after <GL/freeglut.h> and
// <gtest/gtest.h>, in the one file of a test program that defines main.
#pragma once

#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

inline void glCoreTestIgnoreDisplay() {}

// Opens the window (displayMode GLUT flags, width x height pixels, title) and
// runs the tests; returns their status, or 77 (CTest's skip) without a
// display.
inline int runGlCoreTests(int argc, char** argv, unsigned displayMode, int width, int height,
                          const char* title) {
    const char* display = getenv("DISPLAY");
    if (display == nullptr || display[0] == '\0') {
        fprintf(stderr, "%s: needs an X display, and DISPLAY is not set: skipped\n", argv[0]);
        return 77;
    }
    glutInit(&argc, argv);
    glutInitContextVersion(3, 3);
    glutInitContextProfile(GLUT_CORE_PROFILE);
    glutInitDisplayMode(displayMode);
    glutInitWindowSize(width, height);
    glutCreateWindow(title);
    glutDisplayFunc(glCoreTestIgnoreDisplay);
    glutHideWindow();
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
#if defined(__SANITIZE_ADDRESS__)
    // Look for leaks while the GL driver is loaded, so that its allocations
    // can still be told from ours.
    __lsan_do_leak_check();
#endif
    return result;
}
