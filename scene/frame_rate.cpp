// Frame-rate counter and overlay.

#include "scene.h"

#include <cstdio>

#include <GL/glut.h>

#include "camera.h"

// ---- Constants -----------------------------------------------------------------

// The text is refreshed once more than this many milliseconds have passed.
static const double refreshInterval = 1000;
// Where the first character's origin lies: pixels from the left, and below the top.
static const float textX = 30.0f;
static const float textY = 15.0f;

// ---- Module state ----------------------------------------------------------------

// Frames and times of the current interval and the text on screen.
FrameRateCounter frameRateCounter = {0, 0.0f, 0.0f, {0}};
// Font of the rate text.
FontHandle overlayFont = GLUT_BITMAP_8_BY_13;

// ---- Public functions ------------------------------------------------------------

void updateFrameRate() {
    countFrameAt(glutGet(GLUT_ELAPSED_TIME));
}

// The frame that refreshes the text counts towards the rate it shows; the
// next interval starts from a count of 0. The first refresh divides every
// frame since start-up by the whole time, as lastUpdateTime starts at 0.
void countFrameAt(int elapsedMs) {
    FrameRateCounter& c = frameRateCounter;
    c.frameCount += 1;
    c.currentTime = static_cast<float>(elapsedMs);
    if (c.currentTime - c.lastUpdateTime > refreshInterval) {
        const double rate = c.frameCount * 1000.0 / (c.currentTime - c.lastUpdateTime);
        snprintf(c.rateText, sizeof c.rateText, "FPS:%4.2f", rate);
        c.lastUpdateTime = c.currentTime;
        c.frameCount = 0;
    }
}

// The colour comes before the raster position, which takes it. Depth testing
// stays on: the text is tested at mid-depth against the scene, so geometry
// nearer than about 2 units to the eye can hide it.
void drawFrameRateOverlayIn(int width, int height) {
    glColor3f(0.0f, 1.0f, 1.0f);
    beginOverlayProjection(width, height);
    glPushMatrix();
    glLoadIdentity();
    drawBitmapText(textX, textY, overlayFont, frameRateCounter.rateText);
    glPopMatrix();
    endOverlayProjection();
}

void drawFrameRateOverlay() {
    drawFrameRateOverlayIn(windowWidth, windowHeight);
}
