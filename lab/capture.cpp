// A counted run's captures: the last frame, or every frame, each written to
// the next numbered TGA file.

#include "lab_state.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <GL/gl.h>

#include "tga.h"

// ---- Public functions ------------------------------------------------------------

// After the frame's swap the back buffer still holds it on llvmpipe (see
// tools/gallery); the capture reads it there.
void captureFrame() {
    glReadBuffer(GL_BACK);
    const int number = tgaFileCounter;
    const TgaStatus status = captureScreenToTga(lab.capture, 0, 0, labWidth, labHeight);
    if (status != TgaOk) {
        char why[160];
        fprintf(stderr, "frostlings-lab: capture %s%d.tga failed: %s\n", lab.capture, number,
                tgaStatusWithReason(status, errno, why, sizeof why));
        exit(1);
    }
    printf("capture %s%d.tga\n", lab.capture, number);
    fflush(stdout);
}
