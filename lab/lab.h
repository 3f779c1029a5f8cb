// lab — the billboard lab: the demo's scene, camera and keys with every
// setting of the billboard library live, from the command line and keys.
//
// Settings, each with one option and one key (the first value is the default):
//
//   option      values                     key  what it shows
//   --mode      0..billboardModeCount-1    F5   the technique, as the demo's F5 cycles
//   --draw      tree | set | gpu           d    the demo's per-tree GL calls, one set, or
//                                               one GPU set (billboard_gpu, GL 3.3)
//   --grid      20, any K in 1..320        g    K x K trees (the key cycles 20, 80, 320)
//   --pivot     bottom | centre            p    where each tree stands (set only)
//   --cutout    test | coverage | blend    c    alpha test; alpha to coverage; blended, sorted
//   --mips      off | box | coverage       m    level 0 only; a box chain; a coverage chain
//   --labels    off | on                   l    a name over each snowman model
//   --panel     on | off                   i    the settings and the frame time
//   --pose      start | turned | tilted    v    the gallery's three poses, reached exactly,
//               | above                         then the lab's own from high above
//   --cull      on | off                   u    the sets leave out the trees out of view (set, gpu)
//   --occlusion on | off                   o    with cull on, the sets also leave out the
//                                               trees hidden behind nearer ones
//   --atlas     off | on                   a    varied trees: frames of tree_atlas.tga (set only)
//   --walk      0, any N in -2000..2000         after each pose, N camera steps forward
//                                               (0.1 units each; negative walks back)
//   --frames N --capture PREFIX                 draw N frames, write PREFIX0.tga, exit 0
//   --captures  last | each                     with --capture: the last frame only, or
//                                               every frame (PREFIX0.tga, PREFIX1.tga, ...)
//   --samples N (4)                             samples of the framebuffer coverage frames
//                                               are drawn in; the window has none
//   -geometry WxH+X+Y                           the window's size and place, read as X reads
//                                               it (each part optional), then handed to GLUT
//
// A setting the GL at hand cannot give falls back to the demo's way and says
// so on stderr and on the panel, one line per fallback. Numbers are digits
// with an optional minus. Everything runs on GLUT's thread.
#pragma once

#include <cstddef>

#include "billboard_core.h" // Float3, BillboardView
#include "camera.h"         // cameraPoseCount

// ---- Settings ------------------------------------------------------------------
enum LabDraw { LabDrawTree = 0, LabDrawSet = 1, LabDrawGpu = 2 };
enum LabPivot { LabPivotBottom = 0, LabPivotCentre = 1 };
enum LabCutout { LabCutoutTest = 0, LabCutoutCoverage = 1, LabCutoutBlend = 2 };
enum LabMips { LabMipsOff = 0, LabMipsBox = 1, LabMipsCoverage = 2 };

// The lab's poses: the camera's (CameraPose), then its own from high above:
// from the start the eye rises to labAboveEyeHeight and F2 is held
// labAboveTiltFrames frames (direction.y -2, about 63 degrees down), steep
// enough that no tree hides another.
enum LabPose { LabPoseAbove = cameraPoseCount };
constexpr int labPoseCount = cameraPoseCount + 1;
constexpr float labAboveEyeHeight = 150.0f;
constexpr int labAboveTiltFrames = 200;

constexpr int labGridMax = 320;
constexpr int labWalkMax = 2000; // camera steps, either way

struct LabSettings {
    int mode;             // a BillboardMode, 0 .. billboardModeCount - 1
    int draw;             // a LabDraw
    int grid;             // K, 1..labGridMax
    int pivot;            // a LabPivot
    int cutout;           // a LabCutout
    int mips;             // a LabMips
    int labels;           // 0 or 1
    int panel;            // 0 or 1
    int pose;             // a LabPose: a CameraPose (camera.h) or LabPoseAbove
    int frames;           // frames to draw before exiting; 0 runs until Esc
    const char* capture;  // capture prefix (points into argv), or null
    int samples;          // samples per pixel of coverage's framebuffer, 1..64
    int walk;             // camera steps after the pose, -labWalkMax..labWalkMax; < 0 walks back
    int cull;             // 0 or 1: the sets cull against the view volume (set and gpu)
    int atlas;            // 0 or 1: each tree of the set shows a frame of the atlas picture
    int occlusion;        // 0 or 1: with cull, the sets also leave out hidden trees
    int captureEach;      // 0 or 1: with capture, every frame is written, not only the last
    int geometryArgument; // index in argv of -geometry's value (the last one), 0 without one
    char geometry[48];    // that value made complete by labGeometry, "" without one
};

// The first value of every setting, frames 0, no capture, 4 samples, no walk,
// culling and occlusion on, no -geometry.
LabSettings defaultLabSettings();

// Reads the options, before glutInit: GLUT's own (-display D, -geometry G,
// -iconic, -direct, -indirect, -gldebug, -sync) are passed over, but G is
// checked and made complete by labGeometry (into geometry, with its index in
// geometryArgument), so that the caller can hand GLUT the complete one.
// Returns 0 with *out set, 1 for --help (usage wanted on stdout), or -1 for
// an unknown option, a missing or bad value, or --capture without --frames;
// the message for that goes to stderr in one line. *out is only written on 0.
int parseLabOptions(int argc, char** argv, LabSettings* out);

// Reads a -geometry value as X reads one: an optional '=', then the width,
// 'x' or 'X' and the height, then the left offset ('+' from the left edge,
// '-' from the right) and the top one ('+' from the top, '-' from the
// bottom), each part optional but one, a top offset only after a left one,
// each number digits with an optional sign, nothing after. Writes into full
// (size bytes) the complete geometry "WxH{+|-}X{+|-}Y", every part not given
// taken from the default window (camera.h), for GLUT, which leaves a missing
// part undefined. Returns 0, or -1 with full untouched when text is no
// geometry, a side lies outside 1..65535 (what an X window's side holds) or a
// number does not fit an int.
int labGeometry(const char* text, char* full, size_t size);

// The usage text, static, ending in a newline.
const char* labUsage();

enum LabSettingWord { LabWordDraw, LabWordPivot, LabWordCutout, LabWordMips, LabWordPose };
// The option's word for a value ("tree", "centre", ...), static; setting is
// a LabSettingWord.
const char* labSettingWord(int setting, int value);

// ---- Labels ----------------------------------------------------------------------

// Window position (x right, y up, pixels) of a world point under the view,
// the projection matrix (column-major) and the viewport. Returns 0 and
// leaves x, y alone when the point lies less than `near` in front of the
// eye (or behind the camera, where a projection would mirror it back on
// screen).
int labelWindowPosition(const BillboardView& view, const double projection[16],
                        const int viewport[4], float near, Float3 point, float* x, float* y);

// ---- The program -------------------------------------------------------------------

// After the window exists: the demo's scene set-up, the tree set, the mip
// chain and the pose; reports every fallback (the samples a multisample
// framebuffer can have are read from GL). Returns 0, or -1 when the set cannot be made.
int setupLab(const LabSettings& settings);
// Puts new settings in force at once (grid, mip chain, fallbacks, pose) and
// restarts the panel's measure. Returns 0, or -1 when the set of the new
// grid cannot be made (the old grid then stays).
int setLabSettings(const LabSettings& settings);

// GLUT display and idle callback: one frame, swap included.
void drawLabFrame();
// GLUT keyboard callback: the setting keys; Esc exits with status 0.
void handleLabKey(unsigned char key, int x, int y);
// GLUT special-key callback: F5 advances the mode; arrows, F1 and F2 as in the demo.
void handleLabSpecialKeyDown(int key, int x, int y);
// GLUT reshape callback: the demo's reshape, the size kept for the overlays.
void handleLabReshape(int width, int height);
// Camera back to the start, then the key holds of the pose (a LabPose; the
// eye raised first for LabPoseAbove), then the walk's steps (the up or down
// arrow held for |walk| frames).
void applyLabPose(int pose);

// Frame time the panel shows, ms: the mean wall time per frame over the last
// interval of at least labPanelIntervalMs since the settings last changed
// (0 until the first has passed). An interval runs from one frame's start to
// a later frame's start, so it holds whole frames drawn back to back.
float labPanelFrameTime();
constexpr double labPanelIntervalMs = 1000.0;
// Shares, 0..1, of the trees that occlusion culling left out of the last
// frame's tree pass as hidden: of all the set's trees into *ofAll, and of
// those in the view volume (drawn or left out as hidden) into *ofInView;
// both 0 when the tree pass drew no set with occlusion in force.
void labOcclusionShares(float* ofAll, float* ofInView);
