// Camera, navigation and projection: the camera record, its held-key
// inputs, the window size, the billboard mode and the poses.

#include "camera.h"

#include <cmath>
#include <cstdio>

#include <GL/glut.h>

// ---- Constants -----------------------------------------------------------------

// Units per frame, radians per frame and tilt per frame. The walking and
// tilting steps are double constants on purpose: the products are formed in
// double precision and rounded once when stored.
static const double walkStep = 0.1;
static const double tiltStep = 0.01;
static const float turnRate = 0.01f;

const char* const cameraPoseNames[cameraPoseCount + 1] = {"start", "turned", "tilted", nullptr};

// ---- Types -----------------------------------------------------------------------

// One key held on the way to a pose: the pose it leads to, the key and the
// frames it is held.
struct PoseHold {
    int pose;
    int key;
    int frames;
};

// The holds of every pose after the start, in order (a constant, after the
// type it is made of). Walking 15 frames (1.5 units) brings the eye to
// (0, 1.75, 3.5); 70 frames of Right then turn it 0.7 rad; 25 frames of F1
// raise direction.y to 0.25.
static const PoseHold poseHolds[] = {
    {CameraPoseTurned, GLUT_KEY_UP, 15},
    {CameraPoseTurned, GLUT_KEY_RIGHT, 70},
    {CameraPoseTilted, GLUT_KEY_F1, 25},
};

// ---- Module state ----------------------------------------------------------------

// The one camera. The start direction is what turnCamera(0) gives.
ViewCamera camera = {{0.0f, cameraEyeHeight, 5.0f}, {0.0f, 0.0f, -1.0f}, 0.0f, 0, 0, 0.0f};
// Window size as reported by GLUT's reshape; 0 until the first reshape.
int windowWidth = 0;
int windowHeight = 0;
// Aspect ratio of the projection, guarded against a height of 0.
float aspectRatio = 0.0f;
// Technique of the tree pass; F5 advances it.
int billboardMode = CheatSphericalReset;

// ---- Public functions ----------------------------------------------------------------

// The names live in the billboard core's table, beside each technique's traits.
const char* billboardModeName(int mode) {
    const BillboardTechniqueTraits* traits =
        billboardTechniqueTraits(static_cast<BillboardTechnique>(mode));
    return traits != nullptr ? traits->modeName : "";
}

void printBillboardModeLine(int mode) {
    printf("%s\n", billboardModeName(mode));
    fflush(stdout);
}

// The two keys of a pair share one input: the last press wins and the
// release of either key stops the motion, even while the other is held.
void handleSpecialKeyDown(int key, int, int) {
    switch (key) {
    case GLUT_KEY_F1:
        camera.tiltStep = 1;
        break;
    case GLUT_KEY_F2:
        camera.tiltStep = -1;
        break;
    case GLUT_KEY_F5:
        billboardMode = billboardMode + 1;
        if (billboardMode == billboardModeCount) {
            billboardMode = 0;
        }
        printBillboardModeLine(billboardMode);
        break;
    case GLUT_KEY_LEFT:
        camera.headingRate = -turnRate;
        break;
    case GLUT_KEY_RIGHT:
        camera.headingRate = turnRate;
        break;
    case GLUT_KEY_UP:
        camera.moveStep = 1;
        break;
    case GLUT_KEY_DOWN:
        camera.moveStep = -1;
        break;
    default:
        break;
    }
}

void handleSpecialKeyUp(int key, int, int) {
    switch (key) {
    case GLUT_KEY_F1:
    case GLUT_KEY_F2:
        camera.tiltStep = 0;
        break;
    case GLUT_KEY_LEFT:
    case GLUT_KEY_RIGHT:
        camera.headingRate = 0.0f;
        break;
    case GLUT_KEY_UP:
    case GLUT_KEY_DOWN:
        camera.moveStep = 0;
        break;
    default:
        break;
    }
}

// Walking comes before turning, so a frame that does both walks along the
// previous frame's direction.
void applyCameraMotion() {
    if (camera.moveStep != 0) {
        advanceCamera(camera.moveStep);
    }
    if (camera.tiltStep != 0) {
        tiltCamera(camera.tiltStep);
    }
    if (camera.headingRate != 0.0f) {
        camera.heading = camera.heading + camera.headingRate;
        turnCamera(camera.heading);
    }
}

// direction.x and direction.z form a unit vector, so a step covers 0.1
// units whatever the tilt.
void advanceCamera(int steps) {
    camera.position.x =
        static_cast<float>(camera.position.x + steps * camera.direction.x * walkStep);
    camera.position.z =
        static_cast<float>(camera.position.z + steps * camera.direction.z * walkStep);
}

void tiltCamera(int steps) {
    camera.direction.y = static_cast<float>(camera.direction.y + steps * tiltStep);
}

// NOTE: the cosine is rounded to float before it is negated, and the tilt
// (direction.y) survives the turn; the direction is not normalised.
void turnCamera(float heading) {
    camera.direction.x = static_cast<float>(std::sin(static_cast<double>(heading)));
    camera.direction.z = -static_cast<float>(std::cos(static_cast<double>(heading)));
}

void applyViewTransform() {
    const Float3& p = camera.position;
    const Float3& d = camera.direction;
    glLoadIdentity();
    gluLookAt(p.x, p.y, p.z, static_cast<double>(p.x) + d.x, static_cast<double>(p.y) + d.y,
              static_cast<double>(p.z) + d.z, 0.0, 1.0, 0.0);
}

// The height of 0 is guarded only in the aspect ratio: the viewport and
// windowHeight keep the reported 0.
void handleReshape(int width, int height) {
    windowWidth = width;
    windowHeight = height;
    if (windowHeight == 0) {
        windowHeight = 1;
    }
    aspectRatio = static_cast<float>(windowWidth * 1.0 / windowHeight);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    windowWidth = width;
    windowHeight = height;
    glViewport(0, 0, windowWidth, windowHeight);
    gluPerspective(cameraFieldOfViewY, aspectRatio, cameraNearPlane, cameraFarPlane);
    glMatrixMode(GL_MODELVIEW);
    applyViewTransform();
}

void holdCameraKey(int key, int frames, void (*eachFrame)()) {
    handleSpecialKeyDown(key, 0, 0);
    for (int f = 0; f < frames; f++) {
        eachFrame();
    }
    handleSpecialKeyUp(key, 0, 0);
}

void reachCameraPose(int from, int to, void (*eachFrame)()) {
    for (const PoseHold& hold : poseHolds) {
        if (hold.pose > from && hold.pose <= to) {
            holdCameraKey(hold.key, hold.frames, eachFrame);
        }
    }
}
