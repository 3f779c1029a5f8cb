// Camera, navigation and projection: the camera record, its held-key
// inputs, the window size and the billboard mode.

#include "app.h"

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

static const double fieldOfViewY = 45; // degrees
static const double nearPlane = 1;
static const double farPlane = 1000;

static const char* const modeLines[billboardModeCount] = {
    "Cheating Spherical (matrix reset)\n",
    "Cheating Cylindrical (matrix reset)\n",
    "Cheating Spherical (manual transformation)\n",
    "Cheating Cylindrical (manual transformation)\n",
    "True Spherical\n",
    "True Cylindrical\n",
    "No billboarding\n",
};

// ---- Module state ----------------------------------------------------------------

// The one camera. The start direction is what turnCamera(0) gives.
ViewCamera camera = {{0.0f, 1.75f, 5.0f}, {0.0f, 0.0f, -1.0f}, 0.0f, 0, 0, 0.0f};
// Window size as reported by GLUT's reshape; 0 until the first reshape.
int windowWidth = 0;
int windowHeight = 0;
// Aspect ratio of the projection, guarded against a height of 0.
float aspectRatio = 0.0f;
// Technique of the tree pass; F5 advances it.
int billboardMode = CheatSphericalReset;

// ---- Public functions ----------------------------------------------------------------

const char* billboardModeLine(int mode) {
    if (mode < 0 || mode >= billboardModeCount) {
        return "";
    }
    return modeLines[mode];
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
        // Flushed at once so that a pipe or a file sees the line at the press.
        fputs(billboardModeLine(billboardMode), stdout);
        fflush(stdout);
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
    gluPerspective(fieldOfViewY, aspectRatio, nearPlane, farPlane);
    glMatrixMode(GL_MODELVIEW);
    applyViewTransform();
}
