// frostlings: billboarded trees among snowman models. Opens the window, sets
// the scene up, wires the callbacks, prints the instructions and hands over
// to GLUT's main loop. The arguments are GLUT's; the program reads none.

#include <cstdio>

#include <GL/glut.h>

#include "app.h"
#include "camera.h"
#include "frame_gate.h"
#include "scene.h"
#include "std_streams.h"

int main(int argc, char** argv) {
    // Before glutInit opens the X connection, which must not take a closed
    // standard descriptor; lost output does not end the demo.
    prepareStandardStreams();
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_DEPTH | GLUT_DOUBLE | GLUT_RGBA);
    glutInitWindowPosition(defaultWindowX, defaultWindowY);
    glutInitWindowSize(defaultWindowWidth, defaultWindowHeight);
    glutCreateWindow("Frostlings from Bramblewick");

    setupScene();

    // A held key then gives one press and one release: the camera moves
    // while a key is held, not by auto-repeat.
    glutIgnoreKeyRepeat(1);
    glutKeyboardFunc(handleKey);
    glutSpecialFunc(handleSpecialKeyDown);
    glutSpecialUpFunc(handleSpecialKeyUp);
    glutDisplayFunc(drawFrame);
    glutIdleFunc(drawFrame);
    installFrameGate("frostlings", drawFrame);
    glutReshapeFunc(handleReshape);

    // Three writes, each flushed so a pipe sees it at once.
    fputs("Instructions:\n", stdout);
    fflush(stdout);
    fputs("Use the arrow keys to navigate, F1 to look up, and F2 to look down\n", stdout);
    fflush(stdout);
    printf("Press F5 to switch between billboarding types\n%s\n",
           billboardModeName(CheatSphericalReset));
    fflush(stdout);

    glutMainLoop();
    return 0;
}
