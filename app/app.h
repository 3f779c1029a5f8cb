// app — the demo's program entry and frame cycle: one whole frame per idle
// call, the passes of scene in a fixed order after the camera's motion (see
// camera.h), and the Esc key. Everything runs on GLUT's one thread.
#pragma once

// ---- Program entry and frame cycle ------------------------------------------------
// GLUT keyboard callback: Esc (27) exits with status 0, other keys do nothing.
void handleKey(unsigned char key, int x, int y);
// GLUT display and idle callback: one whole frame, the camera's motion
// first and the swap last.
void drawFrame();
