// scene — one-time scene setup and the per-frame drawing passes: the ground,
// the snowman models, the billboarded trees and the frame-rate overlay.
//
// World: y up, the ground is the plane y = 0 from -100 to 100 in x and z.
// Every drawing pass expects GL_MODELVIEW selected with the view loaded and
// returns with it selected, its matrix and stack depth as found.
//
// GL state across passes: depth test on from setup to the end; 2D texturing
// on once the tree texture exists, with texture object 0 (no image) bound
// outside the tree pass; blending and alpha test only inside the tree pass.
// No pass restores the current colour: the trees are drawn in the colour the
// snowman models leave current, (1, 0.5, 0.5).
#pragma once

#include <GL/gl.h>

#include "billboard.h" // Float3

// ---- Setup --------------------------------------------------------------------
extern GLuint snowmanDisplayList; // display list of one snowman model, built by setupScene

void setupScene();             // depth test on, snowman list, tree texture; needs a current GL context
GLuint buildSnowmanList();     // compiles drawSnowmanGeometry into a new list (draws nothing); returns its name
void drawSnowmanGeometry();    // one model's GL commands, origin at the head centre, front towards +z

// ---- Ground and snowman models ---------------------------------------------------
void drawGroundAndSnowmanModels(); // ground quad and four models; leaves the colour at (1, 0.5, 0.5)

// ---- Trees ----------------------------------------------------------------------
void createTreeTexture(); // reads "tree.tga" from the working directory into treeTexture
void drawTrees(Float3 cam); // 20 x 20 tree quads in the current billboardMode, turned towards eye position cam

// ---- Frame-rate overlay -----------------------------------------------------------
void updateFrameRate();      // counts this frame; refreshes the text when more than 1000 ms have passed
void drawFrameRateOverlay(); // draws the rate text in cyan at (30, 15) pixels from the top-left corner
