// scene — one-time scene setup and the per-frame drawing passes: the ground,
// the snowman models, the billboarded trees and the frame-rate overlay. The
// demo's passes read the billboard mode and the window size of camera.h.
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
#include "text.h"      // FontHandle
#include "tga.h"       // TgaImage

// ---- Setup --------------------------------------------------------------------
extern GLuint snowmanDisplayList; // display list of one snowman model, built by setupScene

// Depth test on, the snowman list, the tree texture; needs a current GL context.
void setupScene();
// Compiles drawSnowmanGeometry into a new display list (draws nothing) and
// returns its name; the caller owns the list.
GLuint buildSnowmanList();
// One model's GL commands, origin at the head centre, front towards +z.
void drawSnowmanGeometry();

// ---- Ground and snowman models ---------------------------------------------------
// The models stand with their head centres at the eye height, at (x, z) =
// (-10, -10), (-10, 0), (0, -10), (0, 0), drawn in that order.
constexpr int snowmanModelCount = 4;
constexpr float snowmanHeadRadius = 0.25f; // world units

// Head centre of model index, 0..snowmanModelCount-1, world units.
Float3 snowmanModelPosition(int index);
// The ground quad and the models; leaves the colour at (1, 0.5, 0.5).
void drawGroundAndSnowmanModels();

// ---- Trees ----------------------------------------------------------------------
// Tree (i, j), i and j in -10..9, stands at (10 i + 5, 0, 10 j + 5): x and z
// run over -95, -85, ..., 95, z fastest. Its quad is 6 x 6, bottom edge
// centred on that point, texture (0, 0) at the bottom left.
// Texture object of the tree picture; owned here, never deleted.
extern GLuint treeTexture;
// The picture as read; owned here for the life of the process and never
// changed after the upload (the lab and the benchmarks read it). Null when
// "tree.tga" is not a regular file (it is then never opened).
extern TgaImage* treeImage;

// The program's name that begins the unusable-picture line on stderr:
// "frostlings" (the demo's) unless a program sets its own before setupScene.
// The string stays the program's and must outlive the process's use of scene.
extern const char* sceneProgramName;
// Reads "tree.tga" from the working directory and uploads it. On a missing
// or unusable file, or one that is not a regular file (a FIFO, a directory),
// prints one line on stderr and leaves the texture empty (untextured trees).
// Leaves 2D texturing on and texture 0 bound.
void createTreeTexture();
// The tree texture's wrap (repeat) and filters (magnify nearest, minify
// linear), set on the texture bound to GL_TEXTURE_2D.
void applyTreeTextureParameters();
// The 400 trees in camera.h's billboardMode, true billboards turned towards
// eye position cam (world units): drawTreeGrid(cam, billboardMode,
// demoTreeGridSize). Blending and alpha test only inside.
void drawTrees(Float3 cam);

// Grids of K x K trees, K >= 1, at the same 10-unit spacing and centred on
// the origin as the demo's 20 x 20 is: tree (i, j), i and j in 0..K-1, stands
// at (10 (i - K/2) + 5, 0, 10 (j - K/2) + 5), index i K + j, so z runs
// fastest. For K = 20 these are exactly the demo's positions, in its order.
constexpr int demoTreeGridSize = 20;

// Position of tree index (0..K*K-1) of the grid of K = gridSize.
Float3 treeGridPosition(int gridSize, int index);
// drawTrees for any grid and BillboardMode, with treeTexture; reads neither
// the camera nor the mode.
void drawTreeGrid(Float3 cam, int mode, int gridSize);

// The steps of drawTrees, for programs that draw other grids of trees:
// blending and alpha test (> 0) on, and `texture` bound (the demo's is
// treeTexture; the caller keeps owning it).
void beginTreePass(GLuint texture);
// One tree at pos in a BillboardMode, between a push and a pop.
void drawTree(Float3 pos, Float3 cam, int mode);
// Texture 0 bound; blending and alpha test off.
void endTreePass();

// ---- Frame-rate overlay -----------------------------------------------------------
// Times are GLUT's elapsed milliseconds converted to float: exact up to 2^24
// ms (about 4.7 hours), coarser after that.
struct FrameRateCounter {
    int frameCount;       // frames since the last refresh, the current one included
    float currentTime;    // ms, read in the current frame
    float lastUpdateTime; // ms, currentTime at the last refresh; 0 at start
    char rateText[24];    // "FPS:%4.2f", at most 18 characters; empty until the first refresh
};

extern FrameRateCounter frameRateCounter; // the one counter, all zero at start
extern FontHandle overlayFont;            // GLUT_BITMAP_8_BY_13

// countFrameAt(glutGet(GLUT_ELAPSED_TIME)).
void updateFrameRate();
// Counts one frame at that time; refreshes the text when more than 1000 ms
// passed since the last refresh.
void countFrameAt(int elapsedMs);
// drawFrameRateOverlayIn(windowWidth, windowHeight), camera.h's window size.
void drawFrameRateOverlay();
// The rate text in cyan, 30 px from the left and 15 px below the top of a
// window of width x height pixels; leaves GL_MODELVIEW as found.
void drawFrameRateOverlayIn(int width, int height);
