// camera — the view the programs share: the camera and its keyboard control,
// the window's size and the perspective on reshape, the billboard mode and
// its names, and the poses the gallery, the lab and the benchmarks reach.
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

#include "billboard_core.h" // Float3, BillboardTechnique, billboardTechniqueTraits

// ---- Billboard mode ----------------------------------------------------------
// How the tree pass draws its trees; F5 cycles 0 .. billboardModeCount - 1
// and wraps back to 0. Each mode is the billboard core's technique of the
// same number, which describes the same quad without GL.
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

// Console name of a mode, "True Spherical" and so on, without a newline: its
// technique's modeName; static text, "" outside 0 .. billboardModeCount - 1.
const char* billboardModeName(int mode);
// The mode's name and a newline on standard output, flushed at once so that
// a pipe or a file sees the line when it is printed.
void printBillboardModeLine(int mode);

// ---- Window and projection ---------------------------------------------------
// The window every program opens (the demo, the lab, the tools, the
// benchmarks): size and position in pixels.
constexpr int defaultWindowWidth = 640;
constexpr int defaultWindowHeight = 360;
constexpr int defaultWindowX = 100;
constexpr int defaultWindowY = 100;

// The perspective handleReshape sets: vertical field of view in degrees,
// near and far planes in world units.
constexpr double cameraFieldOfViewY = 45;
constexpr double cameraNearPlane = 1;
constexpr double cameraFarPlane = 1000;

// Height of the eye above the ground, world units; it never changes.
constexpr float cameraEyeHeight = 1.75f;

extern int windowWidth;   // pixels, as last reported by handleReshape (0 before the first)
extern int windowHeight;  // pixels, as last reported (0 included)
extern float aspectRatio; // width / height, a height of 0 taken as 1

// GLUT reshape callback: the viewport, the perspective and the camera's
// view; leaves GL_MODELVIEW selected.
void handleReshape(int width, int height);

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
extern int billboardMode; // a BillboardMode; starts at CheatSphericalReset

// GLUT special-key callback: an arrow, F1 or F2 sets its input; F5 advances
// billboardMode and prints its line.
void handleSpecialKeyDown(int key, int x, int y);
// GLUT special-key release callback: clears the input of the key's pair.
void handleSpecialKeyUp(int key, int x, int y);
// Applies the held inputs once: walk, tilt, then turn.
void applyCameraMotion();
// Walks steps x 0.1 units along the heading, in the ground plane.
void advanceCamera(int steps);
// Raises direction.y by steps x 0.01 (no limit).
void tiltCamera(int steps);
// Sets direction x and z from the heading; keeps the tilt.
void turnCamera(float heading);
// Loads the camera's look-at into the current (model-view) matrix.
void applyViewTransform();

// ---- Poses ------------------------------------------------------------------------
// Three views reached from the start camera by held keys, each from the one
// before: start, the camera as the program starts; turned, Up held 15 frames
// (to (0, 1.75, 3.5)) then Right 70 (0.7 rad right); tilted, from turned F1
// held 25 frames (direction.y 0.25, about 14 degrees up).
enum CameraPose { CameraPoseStart = 0, CameraPoseTurned = 1, CameraPoseTilted = 2 };
constexpr int cameraPoseCount = 3;

// "start", "turned", "tilted", then a null pointer that ends the list.
extern const char* const cameraPoseNames[cameraPoseCount + 1];

// Presses key through handleSpecialKeyDown, calls eachFrame frames times
// (a frame of the caller's: applyCameraMotion, or a whole drawn frame) and
// releases the key through handleSpecialKeyUp.
void holdCameraKey(int key, int frames, void (*eachFrame)());
// The key holds that lead from pose `from` to pose `to` (from <= to), in
// order, through holdCameraKey; the camera is expected to stand in `from`.
void reachCameraPose(int from, int to, void (*eachFrame)());
