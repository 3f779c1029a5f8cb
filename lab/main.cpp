// frostlings-lab: the billboard lab. Reads its options (see lab.h and
// --help), opens the demo's window, single-sample, and hands over to GLUT's
// main loop.

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <GL/freeglut.h>

#include "camera.h"
#include "frame_gate.h"
#include "lab.h"
#include "std_streams.h"

int main(int argc, char** argv) {
    // Before anything is printed or opened: the X connection must not take a
    // closed standard descriptor, and lost output must not end a run or
    // lose its capture.
    prepareStandardStreams();
    LabSettings settings;
    const int parsed = parseLabOptions(argc, argv, &settings);
    if (parsed == 1) {
        // The usage is all that --help gives, so losing it (a full disk, a
        // closed pipe) is a failure.
        if (fputs(labUsage(), stdout) == EOF || fflush(stdout) != 0) {
            fprintf(stderr, "frostlings-lab: cannot write the usage: %s\n", strerror(errno));
            return 1;
        }
        return 0;
    }
    if (parsed != 0) {
        fputs(labUsage(), stderr);
        return 2;
    }
    // GLUT leaves the parts of a -geometry it was not given undefined, and X
    // then refuses the window; it reads the complete one the options made.
    if (settings.geometryArgument > 0) {
        argv[settings.geometryArgument] = settings.geometry;
    }
    // The demo's size and place, set before glutInit so that GLUT's own
    // -geometry, which glutInit reads, overrides them.
    glutInitWindowPosition(defaultWindowX, defaultWindowY);
    glutInitWindowSize(defaultWindowWidth, defaultWindowHeight);
    glutInit(&argc, argv);
    // No sample buffers, whatever --samples says: a multisample window costs
    // CPU time in every frame, multisampling on or off. Coverage frames are
    // multisampled in a framebuffer of their own (lab/frame.cpp).
    glutInitDisplayMode(GLUT_DEPTH | GLUT_DOUBLE | GLUT_RGBA);
    glutCreateWindow("Frostlings lab");
    if (setupLab(settings) != 0) {
        return 1;
    }
    handleLabReshape(glutGet(GLUT_WINDOW_WIDTH), glutGet(GLUT_WINDOW_HEIGHT));

    glutIgnoreKeyRepeat(1);
    glutKeyboardFunc(handleLabKey);
    glutSpecialFunc(handleLabSpecialKeyDown);
    glutSpecialUpFunc(handleSpecialKeyUp);
    glutDisplayFunc(drawLabFrame);
    glutIdleFunc(drawLabFrame);
    installFrameGate("frostlings-lab", drawLabFrame);
    glutReshapeFunc(handleLabReshape);
    printBillboardModeLine(settings.mode);
    glutMainLoop();
    return 0;
}
