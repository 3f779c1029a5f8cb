// app — the application shell: program entry, the frame cycle, the camera
// and its keyboard control, viewport and projection on reshape.
//
// Everything runs on GLUT's one thread. Key callbacks only set the motion
// inputs of `camera` (or advance `billboardMode`); the frame cycle applies the
// held inputs once per frame, so every speed below is "per frame" and grows
// with the frame rate.
//
//        -z (heading 0)
//         ^
//         |  heading grows clockwise seen from above: towards +x, "right"
//         |
//  -x ----+----> +x          the eye stays at y = 1.75 above the ground y = 0
//         |
//        +z
#pragma once

#include "billboard.h" // Float3, and through it billboard_core.h's BillboardTechnique

// ---- Billboard mode ----------------------------------------------------------
// How the tree pass draws its trees; F5 cycles 0..6 and wraps back to 0. Each
// mode is the billboard core's technique of the same number, which describes
// the same quad without GL.
enum BillboardMode {
    CheatSphericalReset = BillboardScreenSpherical,
    CheatCylindricalReset = BillboardScreenCylindrical,
    CheatSphericalManual = BillboardAxesSpherical,
    CheatCylindricalManual = BillboardAxesCylindrical,
    TrueSpherical = BillboardTrueSpherical,
    TrueCylindrical = BillboardTrueCylindrical,
    NoBillboard = BillboardFixed,
};
constexpr int billboardModeCount = billboardTechniqueCount;

const char* billboardModeLine(int mode); // console line of a mode, "\n" included; static text

// ---- Camera ----------------------------------------------------------------------
struct ViewCamera {
    Float3 position;   // eye, world units; only x and z ever change
    Float3 direction;  // look direction; x, z from the heading, y is the tilt; never normalised
    float heading;     // radians about the vertical; 0 looks along -z; never wrapped
    int moveStep;      // -1 walk back, 0 stand, +1 walk forward
    int tiltStep;      // -1 tilt down, 0 hold, +1 tilt up
    float headingRate; // -0.01, 0 or +0.01 radians per frame
};

extern ViewCamera camera; // the one camera; starts at (0, 1.75, 5) looking along -z
extern int windowWidth;   // pixels, as last reported by handleReshape (0 before the first)
extern int windowHeight;  // pixels, as last reported (0 included)
extern float aspectRatio; // width / height, a height of 0 taken as 1
extern int billboardMode; // a BillboardMode; starts at CheatSphericalReset

void handleSpecialKeyDown(int key, int x,
                          int y); // GLUT special-key callback: sets an input, F5 advances the mode
void handleSpecialKeyUp(int key, int x,
                        int y); // GLUT special-key release callback: clears the pair's input
void handleReshape(int width,
                   int height); // GLUT reshape: viewport, perspective, view; leaves GL_MODELVIEW
void applyCameraMotion();       // applies the held inputs once: walk, tilt, then turn
void advanceCamera(int steps);  // walks steps x 0.1 units along the heading, in the ground plane
void tiltCamera(int steps);     // raises direction.y by steps x 0.01 (no limit)
void turnCamera(float heading); // direction x, z from the heading; keeps the tilt
void applyViewTransform();      // loads the camera's look-at into the current (model-view) matrix

// ---- Program entry and frame cycle ------------------------------------------------
void handleKey(unsigned char key, int x,
               int y); // GLUT keyboard callback: Esc (27) exits with status 0
void drawFrame();      // GLUT display and idle callback: one whole frame, swap included
