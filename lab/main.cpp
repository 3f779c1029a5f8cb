// frostlings-lab: the billboard lab. Reads its options (see lab.h and
// --help), opens the demo's window, multisampled when the coverage cut-out
// is asked for, and hands over to GLUT's main loop.

#include <cstdio>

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
        fputs(labUsage(), stdout);
        return 0;
    }
    if (parsed != 0) {
        fputs(labUsage(), stderr);
        return 2;
    }
    glutInit(&argc, argv);
    unsigned displayMode = GLUT_DEPTH | GLUT_DOUBLE | GLUT_RGBA;
    if (settings.cutout == LabCutoutCoverage) {
        glutSetOption(GLUT_MULTISAMPLE, settings.samples);
        displayMode |= GLUT_MULTISAMPLE;
    }
    glutInitDisplayMode(displayMode);
    glutInitWindowPosition(defaultWindowX, defaultWindowY);
    glutInitWindowSize(defaultWindowWidth, defaultWindowHeight);
    glutCreateWindow("Frostlings lab");
    if (setupLab(settings) != 0) {
        return 1;
    }
    handleLabReshape(defaultWindowWidth, defaultWindowHeight);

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
