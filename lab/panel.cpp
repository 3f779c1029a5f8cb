// The lab's panel: the settings as drawn, the frame time and any fallback,
// and the measure of frame time behind it.

#include "lab_state.h"

#include <chrono>
#include <cstdio>

#include <GL/gl.h>

#include "scene.h"
#include "text.h"

// ---- Constants -----------------------------------------------------------------

// Lines of 15 px from (10, 15), in the overlay's top-left pixels.
static const float panelX = 10.0f;
static const float panelY = 15.0f;
static const float panelLineStep = 15.0f;
static const int panelLineCount = 5;

// ---- Module state ----------------------------------------------------------------

// The measure: frames and start of the interval (-1 frames: the next frame
// starts one), and the figure of the last whole interval, ms (0: none yet).
static long intervalFrames = -1;
static std::chrono::steady_clock::time_point intervalStart;
static float panelFrameTimeMs = 0.0f;

// ---- Public functions ------------------------------------------------------------

// Frames since the interval began and the wall time they took, from one
// frame's start to another's: the panel's figure is their mean once the
// interval has lasted labPanelIntervalMs.
void countPanelFrame() {
    const auto now = std::chrono::steady_clock::now();
    if (intervalFrames < 0) {
        intervalStart = now;
        intervalFrames = 0;
        return;
    }
    intervalFrames++;
    const double ms = std::chrono::duration<double, std::milli>(now - intervalStart).count();
    if (ms >= labPanelIntervalMs) {
        panelFrameTimeMs = static_cast<float>(ms / intervalFrames);
        intervalFrames = 0;
        intervalStart = now;
    }
}

// A change of settings starts a new interval: the figure on the panel is
// always of frames drawn with the settings it shows.
void restartPanelMeasure() {
    intervalFrames = -1;
    panelFrameTimeMs = 0.0f;
}

float labPanelFrameTime() {
    return panelFrameTimeMs;
}

// In cyan, in the font of the demo's frame-rate text.
void drawPanel() {
    char lines[panelLineCount][200];
    snprintf(lines[0], sizeof lines[0], "mode %d %s", lab.mode, billboardModeName(lab.mode));
    snprintf(lines[1], sizeof lines[1], "draw %s  grid %d x %d = %d trees",
             labSettingWord(LabWordDraw, lab.draw), lab.grid, lab.grid, lab.grid * lab.grid);
    snprintf(lines[2], sizeof lines[2], "pivot %s  cutout %s  mips %s  labels %s",
             labSettingWord(LabWordPivot, drawnPivot), labSettingWord(LabWordCutout, drawnCutout),
             labSettingWord(LabWordMips, lab.mips), lab.labels ? "on" : "off");
    if (panelFrameTimeMs > 0.0f) {
        snprintf(lines[3], sizeof lines[3], "frame %.2f ms (%.1f fps)", panelFrameTimeMs,
                 1000.0f / panelFrameTimeMs);
    } else {
        snprintf(lines[3], sizeof lines[3], "frame: measuring");
    }
    snprintf(lines[4], sizeof lines[4], "%s", fallbackLine);
    glColor3f(0.0f, 1.0f, 1.0f);
    beginOverlayProjection(labWidth, labHeight);
    glPushMatrix();
    glLoadIdentity();
    for (int k = 0; k < panelLineCount; k++) {
        drawBitmapText(panelX, panelY + panelLineStep * k, overlayFont, lines[k]);
    }
    glPopMatrix();
    endOverlayProjection();
}
