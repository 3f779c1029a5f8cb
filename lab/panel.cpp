// The lab's panel: the settings as drawn, the frame time and every fallback,
// and the measure of frame time behind it.

#include "lab_state.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include <GL/gl.h>
#include <GL/glut.h>

#include "scene.h"
#include "text.h"

// ---- Constants -----------------------------------------------------------------

// Lines of 15 px from (10, 15), in the overlay's top-left pixels, each
// baseline 15 px below the last. A text wider than the window less a margin
// of panelX on each side goes on over as many lines as it needs.
static const float panelX = 10.0f;
static const float panelY = 15.0f;
static const float panelLineStep = 15.0f;
// Below the baseline the font's descenders reach this far, pixels.
static const float panelDescent = 3.0f;
// The four lines of settings and frame time, then the fallbacks.
static const int panelTextCount = 4 + labFallbackCount;
// Lines drawn at most; what a tiny window has no room for is left to stderr.
static const int panelLineMax = 40;
static const int panelLineSize = labFallbackLineSize;

// ---- Types -----------------------------------------------------------------------

// The panel as drawn: its lines after wrapping, and the box they fill.
struct PanelLayout {
    char lines[panelLineMax][panelLineSize];
    int lineCount;
    float right;  // the widest line's right end, pixels from the left
    float bottom; // below the last line's descenders, pixels from the top
};

// ---- Module state ----------------------------------------------------------------

// The measure: frames and start of the interval (-1 frames: the next frame
// starts one), and the figure of the last whole interval, ms (0: none yet).
static long intervalFrames = -1;
static std::chrono::steady_clock::time_point intervalStart;
static float panelFrameTimeMs = 0.0f;

// ---- Internal helpers ------------------------------------------------------------

// The texts of the settings as drawn, the frame time and each fallback,
// each wrapped at its last space that fits (or anywhere in a word wider
// than the room), so that the end of every text shows.
static void layOutPanel(PanelLayout* out) {
    char texts[panelTextCount][panelLineSize];
    snprintf(texts[0], sizeof texts[0], "mode %d %s", lab.mode, billboardModeName(lab.mode));
    const int trees = lab.grid * lab.grid;
    // Culling and occlusion belong to the sets, the atlas to the CPU set: the
    // per-tree way's line stays as it was.
    char setWords[64] = "";
    if (lab.draw == LabDrawSet) {
        snprintf(setWords, sizeof setWords, "  cull %s  occlusion %s  atlas %s",
                 lab.cull ? "on" : "off", lab.occlusion ? "on" : "off", drawnAtlas ? "on" : "off");
    } else if (lab.draw == LabDrawGpu) {
        snprintf(setWords, sizeof setWords, "  cull %s  occlusion %s", lab.cull ? "on" : "off",
                 lab.occlusion ? "on" : "off");
    }
    snprintf(texts[1], sizeof texts[1], "draw %s  grid %d x %d = %d %s%s",
             labSettingWord(LabWordDraw, lab.draw), lab.grid, lab.grid, trees,
             trees == 1 ? "tree" : "trees", setWords);
    snprintf(texts[2], sizeof texts[2], "pivot %s  cutout %s  mips %s  labels %s",
             labSettingWord(LabWordPivot, drawnPivot), labSettingWord(LabWordCutout, drawnCutout),
             labSettingWord(LabWordMips, lab.mips), lab.labels ? "on" : "off");
    // The share occlusion left out is measured each frame, as the frame time
    // is, so it shares their line; only a set culled with occlusion has one.
    char hiddenWords[64] = "";
    if (lab.draw != LabDrawTree && lab.cull && lab.occlusion) {
        float ofAll = 0.0f;
        float ofInView = 0.0f;
        labOcclusionShares(&ofAll, &ofInView);
        snprintf(hiddenWords, sizeof hiddenWords, "  hidden: %.1f %% of all, %.1f %% in view",
                 100.0f * ofAll, 100.0f * ofInView);
    }
    if (panelFrameTimeMs > 0.0f) {
        snprintf(texts[3], sizeof texts[3], "frame %.2f ms (%.1f fps)%s", panelFrameTimeMs,
                 1000.0f / panelFrameTimeMs, hiddenWords);
    } else {
        snprintf(texts[3], sizeof texts[3], "frame: measuring%s", hiddenWords);
    }
    for (int k = 0; k < labFallbackCount; k++) {
        // Both are labFallbackLineSize long and the line ends within it.
        memcpy(texts[4 + k], fallbackLines[k], sizeof texts[4 + k]);
    }
    const int room = labWidth - 2 * static_cast<int>(panelX);
    out->lineCount = 0;
    out->right = 0.0f;
    for (int t = 0; t < panelTextCount; t++) {
        const char* rest = texts[t];
        // The settings and the frame time keep their rows; an empty fallback
        // takes none.
        if (t >= 4 && rest[0] == '\0') {
            continue;
        }
        do {
            int width = 0;
            int end = 0;       // the characters that fit, at least one
            int lastSpace = 0; // where a break keeps words whole; 0: none yet
            while (rest[end] != '\0') {
                // A break at a space keeps the characters before it, which fit.
                lastSpace = rest[end] == ' ' ? end : lastSpace;
                width += glutBitmapWidth(overlayFont, rest[end]);
                if (width > room && end > 0) {
                    break;
                }
                end++;
            }
            const int cut = rest[end] != '\0' && lastSpace > 0 ? lastSpace : end;
            if (out->lineCount < panelLineMax) {
                char* line = out->lines[out->lineCount++];
                snprintf(line, panelLineSize, "%.*s", cut, rest);
                const float right = panelX + static_cast<float>(labTextWidth(overlayFont, line));
                out->right = right > out->right ? right : out->right;
            }
            rest += cut;
            while (*rest == ' ') {
                rest++;
            }
        } while (*rest != '\0');
    }
    out->bottom = panelY + panelLineStep * static_cast<float>(out->lineCount - 1) + panelDescent;
}

// ---- Public functions ------------------------------------------------------------

int labTextWidth(FontHandle font, const char* text) {
    int width = 0;
    for (const char* c = text; *c != '\0'; c++) {
        width += glutBitmapWidth(font, *c);
    }
    return width;
}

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

int panelCovers(float left, float top, float right, float bottom) {
    if (!lab.panel) {
        return 0;
    }
    PanelLayout layout;
    layOutPanel(&layout);
    return left < layout.right && right > 0.0f && top < layout.bottom && bottom > 0.0f;
}

// In cyan, in the font of the demo's frame-rate text.
void drawPanel() {
    PanelLayout layout;
    layOutPanel(&layout);
    glColor3f(0.0f, 1.0f, 1.0f);
    beginOverlayProjection(labWidth, labHeight);
    glPushMatrix();
    glLoadIdentity();
    for (int k = 0; k < layout.lineCount; k++) {
        drawBitmapText(panelX, panelY + panelLineStep * static_cast<float>(k), overlayFont,
                       layout.lines[k]);
    }
    glPopMatrix();
    endOverlayProjection();
}
