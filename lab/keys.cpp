// The lab's keys and poses: a key per setting, F5 the lab's own mode, the
// camera keys as in the demo, and the poses reached by the camera's steps.

#include "lab_state.h"

#include <cstdio>
#include <cstdlib>

#include <GL/glut.h>

// ---- Constants -----------------------------------------------------------------

static const unsigned char escapeKey = 27;

// Grid sizes the g key steps through.
static const int gridSteps[] = {20, 80, 320};

// ---- Module state ----------------------------------------------------------------

ViewCamera labStartCamera = {};

// ---- Public functions ------------------------------------------------------------

// The motion is applied without drawing, one applyCameraMotion per held
// frame, so a pose is the same however fast the frames come. The camera's
// keys never change the eye's height, so the lab's pose from above sets it.
void applyLabPose(int pose) {
    camera = labStartCamera;
    if (pose == LabPoseAbove) {
        camera.position.y = labAboveEyeHeight;
        holdCameraKey(GLUT_KEY_F2, labAboveTiltFrames, applyCameraMotion);
    } else {
        reachCameraPose(CameraPoseStart, pose, applyCameraMotion);
    }
    holdCameraKey(lab.walk < 0 ? GLUT_KEY_DOWN : GLUT_KEY_UP, abs(lab.walk), applyCameraMotion);
    lab.pose = pose;
}

void handleLabKey(unsigned char key, int, int) {
    switch (key) {
    case escapeKey:
        exit(0);
    case 'd':
        lab.draw = (lab.draw + 1) % (LabDrawGpu + 1);
        break;
    case 'g': {
        int next = gridSteps[0];
        for (int step : gridSteps) {
            if (step > lab.grid) {
                next = step;
                break;
            }
        }
        const int previous = lab.grid;
        lab.grid = next;
        if (ensureTreeSet() != 0) {
            lab.grid = previous;
            ensureTreeSet();
        }
        break;
    }
    case 'p':
        lab.pivot = 1 - lab.pivot;
        break;
    case 'c':
        lab.cutout = (lab.cutout + 1) % 3;
        break;
    case 'm':
        lab.mips = (lab.mips + 1) % 3;
        uploadTreeLevels();
        break;
    case 'l':
        lab.labels = 1 - lab.labels;
        break;
    case 'i':
        lab.panel = 1 - lab.panel;
        break;
    case 'v':
        applyLabPose((lab.pose + 1) % labPoseCount);
        break;
    case 'u':
        lab.cull = 1 - lab.cull;
        break;
    case 'a':
        lab.atlas = 1 - lab.atlas;
        break;
    case 'o':
        lab.occlusion = 1 - lab.occlusion;
        break;
    default:
        return;
    }
    resolveFallbacks();
    // The atlas's frames come with a set of their own, which a and d (to the
    // set, the atlas on) may call for; one that cannot be had leaves the old
    // set drawn, and the setting as it was.
    if (ensureTreeSet() != 0) {
        lab.atlas = key == 'a' ? 1 - lab.atlas : lab.atlas;
        lab.draw = key == 'd' ? (lab.draw + LabDrawGpu) % (LabDrawGpu + 1) : lab.draw;
        resolveFallbacks();
    }
    restartPanelMeasure();
}

// F5 advances the lab's own mode, prints its line as the demo does and
// restarts the panel's measure as every setting key does; the camera keys go
// to the demo's handler.
void handleLabSpecialKeyDown(int key, int x, int y) {
    if (key == GLUT_KEY_F5) {
        lab.mode = (lab.mode + 1) % billboardModeCount;
        printBillboardModeLine(lab.mode);
        restartPanelMeasure();
        return;
    }
    handleSpecialKeyDown(key, x, y);
}
