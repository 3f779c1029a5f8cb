// gallery: pictures of every billboard mode, drawn by the demo's own
// frame cycle and camera keys, for the README and the end-to-end test.
//
//   usage: gallery <output prefix>       (run in data/, which holds tree.tga)
//
// Opens the demo's window and, in place of GLUT's main loop, calls drawFrame
// itself and presses and releases the camera keys through the real special-key
// handlers, a number of frames apart, drawing every held frame. The three
// poses of camera.h, one after the other:
//
//   start    the first view: (0, 1.75, 5) looking along -z, level
//   turned   Up held 15 frames (walk forward), then Right held 70 frames:
//            0.7 rad, about 40 degrees to the right
//   tilted   from there, F1 held 25 frames: the view looks about 14 degrees up
//
// Turned, the tree at (5, 0, -5) stands left of the middle, a row of trees
// runs off the right edge and the snowman model at the origin fills the lower
// left corner; tilted leaves a strip of ground in view.
//
// In each pose every mode in turn (F5 through the real handler, whose console
// line goes to standard output as in the demo) is drawn and captured with
// captureScreenToTga, so the files are prefix0.tga, prefix1.tga and so on,
// pose by pose, modes 0 .. billboardModeCount - 1 within a pose. One line per
// capture on standard output:
//
//   capture <pose> <mode> <console name> -> <file>
//
// The frame-rate text in the top-left corner is the demo's own: the gallery
// first draws frames at the start until it shows (the counter fills its text
// once a second has passed), so that every picture carries it. Its digits
// differ from run to run; compare pictures below its band (the top 25 rows).
//
// Exit status 0 when every capture was written, 1 otherwise, 2 on bad usage.

#include <cerrno>
#include <cstdio>

#include <GL/freeglut.h> // glutMainLoopEvent

#include "app.h"
#include "camera.h"
#include "scene.h"
#include "std_streams.h"
#include "tga.h"

// ---- Constants -----------------------------------------------------------------

// Frames drawn after a mode change before the capture. One frame already uses
// the new mode; the second leaves the same picture in both buffers, whichever
// of them a swap leaves behind.
static const int settleFrames = 2;

// Limit of the wait for the first frame-rate text, in GLUT milliseconds.
static const int rateTextWaitMs = 5000;

// ---- Internal helpers ------------------------------------------------------------

// drawFrame ends with the swap, so the capture reads the picture after it.
// Mesa's software rasteriser under Xvfb (llvmpipe) keeps the back buffer
// intact across a swap, which copies it to the window, while its front buffer
// reads as black: the back buffer is where the finished picture can be read.
// It is private to the process, so windows lying over this one do not show.
// NOTE: other GL implementations may leave the back buffer undefined after a
// swap; settleFrames draws the same picture twice, so a driver that flips the
// buffers still gives the last picture.
static bool captureFrame(const char* prefix, const char* poseName) {
    const int number = tgaFileCounter;
    const int mode = billboardMode;
    glReadBuffer(GL_BACK);
    const TgaStatus status =
        captureScreenToTga(prefix, 0, 0, defaultWindowWidth, defaultWindowHeight);
    if (status != TgaOk) {
        char why[160];
        fprintf(stderr, "gallery: capture %s%d.tga failed: %s\n", prefix, number,
                tgaStatusWithReason(status, errno, why, sizeof why));
        return false;
    }
    printf("capture %s %d %s -> %s%d.tga\n", poseName, mode, billboardModeName(mode), prefix,
           number);
    fflush(stdout);
    return true;
}

// Every mode in turn from the current one, through F5, ending where it began.
static bool captureAllModes(const char* prefix, const char* poseName) {
    bool ok = true;
    for (int k = 0; k < billboardModeCount; k++) {
        for (int f = 0; f < settleFrames; f++) {
            drawFrame();
        }
        ok = captureFrame(prefix, poseName) && ok;
        // F5 pressed and released with no frame in between.
        holdCameraKey(GLUT_KEY_F5, 0, drawFrame);
    }
    return ok;
}

// ---- Public functions ------------------------------------------------------------

int main(int argc, char** argv) {
    // The X connection must not take a closed standard descriptor, and a
    // reader of the capture lines that goes away must not end the run.
    prepareStandardStreams();
    glutInit(&argc, argv);
    if (argc != 2) {
        fprintf(stderr, "usage: gallery <output prefix>   (run in data/)\n");
        return 2;
    }
    const char* prefix = argv[1];

    glutInitDisplayMode(GLUT_DEPTH | GLUT_DOUBLE | GLUT_RGBA);
    glutInitWindowPosition(defaultWindowX, defaultWindowY);
    glutInitWindowSize(defaultWindowWidth, defaultWindowHeight);
    glutCreateWindow("Frostlings gallery");
    setupScene();
    glutDisplayFunc(drawFrame);
    glutReshapeFunc(handleReshape);

    // Let GLUT map the window and deliver its first reshape; then set the
    // size once more in case the server has not reported it yet. Frames drawn
    // here change nothing: no key is held.
    glutMainLoopEvent();
    handleReshape(defaultWindowWidth, defaultWindowHeight);

    const int waitStart = glutGet(GLUT_ELAPSED_TIME);
    while (frameRateCounter.rateText[0] == '\0' &&
           glutGet(GLUT_ELAPSED_TIME) - waitStart < rateTextWaitMs) {
        drawFrame();
    }

    bool ok = true;
    for (int pose = 0; pose < cameraPoseCount; pose++) {
        reachCameraPose(pose > 0 ? pose - 1 : pose, pose, drawFrame);
        ok = captureAllModes(prefix, cameraPoseNames[pose]) && ok;
    }
    return ok ? 0 : 1;
}
