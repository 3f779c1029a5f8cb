// lab_state — what the lab's own files share, private to lab/ (lab.h is the
// lab's interface): the settings in force, the window size, the settings as
// drawn after fallbacks, and the steps one file calls in another.
// Everything runs on GLUT's thread.
#pragma once

#include "billboard_core.h" // BillboardView
#include "camera.h"         // ViewCamera
#include "lab.h"
#include "text.h" // FontHandle

// ---- State (lab/frame.cpp) --------------------------------------------------------
extern LabSettings lab; // the settings as they stand; keys and setLabSettings change them
extern int labWidth;    // window size as last reshaped, pixels
extern int labHeight;
extern long labFrames;            // frames drawn so far
extern ViewCamera labStartCamera; // the camera as the program started; poses begin from it
// 1 after the GL refused the coverage framebuffer at the window's size (then
// coverage falls back); a reshape sets it to 0 and asks again.
extern int coverageFramebufferRefused;

// ---- Trees, cut-outs and mip chains (lab/trees.cpp) ---------------------------------
// The settings that can fall back, each with its own line.
enum LabFallback {
    LabFallbackCutout = 0,
    LabFallbackPivot = 1,
    LabFallbackDraw = 2,
    LabFallbackAtlas = 3,
};
constexpr int labFallbackCount = 4;
constexpr int labFallbackLineSize = 200;
extern int drawnCutout; // the LabCutout drawn after fallbacks
extern int drawnPivot;  // the LabPivot drawn after fallbacks
extern int drawnAtlas;  // 1 when the set's trees show the atlas's frames
// What falls back, in words, one line per LabFallback; "" where nothing does.
extern char fallbackLines[labFallbackCount][labFallbackLineSize];

// After setupScene: the lab's own tree texture; the samples a multisample
// framebuffer object can have on this GL.
void setupLabTrees();
// What is drawn for lab and this GL (making the GPU set that draw gpu
// needs); prints each fallback's line on stderr when it changes. Reads the
// atlas picture the first time a set is to show it.
void resolveFallbacks();
// The set of lab.grid's trees, with the atlas's frames when drawnAtlas, made
// again when either changed. Returns 0, or -1 when it cannot be made: the old
// set stays.
int ensureTreeSet();
// Level 0 or the chain of lab.mips into the lab's texture, each chain
// level's covered share on stdout, and the same into the atlas's texture
// once it is read (silently); leaves texture 0 bound.
void uploadTreeLevels();
// The tree pass as the settings ask.
void drawLabTrees(const BillboardView& view);

// ---- Labels (lab/labels.cpp) -----------------------------------------------------------
// A name over each snowman model.
void drawLabLabels(const BillboardView& view);

// ---- Panel (lab/panel.cpp) --------------------------------------------------------------
// At each frame's start: the panel's measure of frame time.
void countPanelFrame();
// After a change of settings: a new interval, no figure yet.
void restartPanelMeasure();
// The settings as drawn, the frame time and every fallback, each text
// wrapped to the window's width.
void drawPanel();
// Whether a box in the overlay's top-left pixels (left < right, top <
// bottom) meets the panel's text as drawPanel would lay it out now; 0 when
// the panel is off.
int panelCovers(float left, float top, float right, float bottom);
// Width in pixels of a text in a GLUT bitmap font; the text stays the caller's.
int labTextWidth(FontHandle font, const char* text);

// ---- Capture (lab/capture.cpp) -----------------------------------------------------------
// After the swap: lab.capture's next file from the back buffer and its line
// on stdout; exits with status 1 when it cannot be written.
void captureFrame();
