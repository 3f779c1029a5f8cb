// Frame-rate counter and overlay.

#include "scene.h"

void updateFrameRate() {
}

void drawFrameRateOverlay() {
}
