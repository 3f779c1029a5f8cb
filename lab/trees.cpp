// The lab's trees: the set of the current grid, the lab's own tree texture
// with its mip chains, the cut-out as drawn, and the fallbacks that decide it.

#include "lab_state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include "billboard_gpu.h"
#include "billboard_set.h"
#include "cutout_mips.h"
#include "scene.h"
#include "tga.h"

// ---- Constants -----------------------------------------------------------------

static const float treeSide = 6.0f; // the demo's 6 x 6 quad, world units

// The chain stops at 8 x 8: below, one texel is more than 5 % of the tree's
// covered share and no level can keep it.
static const int mipSmallestSide = 8;

// ---- Module state ----------------------------------------------------------------

int drawnCutout = LabCutoutTest;
int drawnPivot = LabPivotBottom;
char fallbackLines[labFallbackCount][labFallbackLineSize] = {};

// One set of all the trees of the current grid, at setGrid; owned here.
static BillboardSet* treeSet = nullptr;
static int setGrid = 0;
// The same trees in a GPU set, made when draw gpu first needs them for
// gpuGrid and the GL has 3.3; owned here.
static BillboardGpuSet* treeGpuSet = nullptr;
static int gpuGrid = 0;
// The LabDraw drawn after fallbacks.
static int drawnDraw = LabDrawTree;
// The lab's tree texture, made from the scene's treeImage, so that mip
// chains never touch the scene's texture; created once, never deleted.
static GLuint labTreeTexture = 0;
// Whether the scene could use its picture (it then gave its texture a level
// 0 from treeImage); without it the lab's trees stay plain too.
static bool treePictureUsable = false;
// Sample buffers of the window (GL_SAMPLE_BUFFERS): 0 when no visual of the
// display offered lab.samples samples.
static int sampleBuffers = 0;

// ---- Internal helpers ------------------------------------------------------------

// Over the demo's tree-pass state (blending, alpha test above 0): the
// cut-out as drawn. Paired with endCutout inside the tree pass. With a mip
// chain the alpha test cuts at about one half (alpha 128 and above pass):
// the chain's levels hold every alpha between 0 and 1, which the demo's
// "more than 0" would smear into a halo. The chain's own reference, not 0.5
// itself, which this GL rounds to alpha 128 and then cuts what the chain
// counted as passing.
static void beginCutout() {
    if (drawnCutout == LabCutoutCoverage) {
        glDisable(GL_BLEND);
        glDisable(GL_ALPHA_TEST);
        glEnable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    } else if (drawnCutout == LabCutoutTest && lab.mips != LabMipsOff) {
        glAlphaFunc(GL_GREATER, mipCutoutReference);
    }
}

static void endCutout() {
    if (drawnCutout == LabCutoutCoverage) {
        glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    }
    glAlphaFunc(GL_GREATER, 0.0f);
}

// The GPU set of the set's trees, when draw gpu asks for it and the GL can
// have one; otherwise none, and resolveFallbacks draws the set instead.
static void ensureTreeGpuSet() {
    if (lab.draw != LabDrawGpu || treeSet == nullptr ||
        (treeGpuSet != nullptr && gpuGrid == setGrid) || !billboardGpuSupported()) {
        return;
    }
    releaseBillboardGpuSet(treeGpuSet);
    treeGpuSet = nullptr;
    const BillboardStatus status = createBillboardGpuSet(
        treeSet->count, treeSet->positions, nullptr, nullptr, treeSide, treeSide, &treeGpuSet);
    if (status != BillboardOk) {
        fprintf(stderr, "frostlings-lab: cannot make a GPU set of %d trees: %s\n", treeSet->count,
                billboardGpuStatusName(status));
    }
    gpuGrid = setGrid;
}

// ---- Public functions ------------------------------------------------------------

// The scene's texture is only read here, for the width of its level 0. GL
// starts with multisampling on; the frame turns it on for coverage alone.
void setupLabTrees() {
    glBindTexture(GL_TEXTURE_2D, treeTexture);
    GLint level0Width = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &level0Width);
    treePictureUsable = level0Width != 0;
    glGenTextures(1, &labTreeTexture);
    glBindTexture(GL_TEXTURE_2D, labTreeTexture);
    applyTreeTextureParameters();
    glBindTexture(GL_TEXTURE_2D, 0);
    glGetIntegerv(GL_SAMPLE_BUFFERS, &sampleBuffers);
    glDisable(GL_MULTISAMPLE);
}

// Each fallback is decided on its own, so that every one that applies is
// drawn; its line goes to stderr when it starts to apply or its words change.
void resolveFallbacks() {
    ensureTreeGpuSet();
    char lines[labFallbackCount][labFallbackLineSize] = {};
    drawnCutout = lab.cutout;
    drawnPivot = lab.pivot;
    drawnDraw = lab.draw;
    if (lab.cutout == LabCutoutCoverage && sampleBuffers == 0) {
        drawnCutout = LabCutoutTest;
        snprintf(lines[LabFallbackCutout], sizeof lines[0],
                 "cutout coverage: this display has no multisample window of %d samples; "
                 "drawn with test",
                 lab.samples);
    }
    if (lab.pivot == LabPivotCentre && lab.draw == LabDrawTree) {
        drawnPivot = LabPivotBottom;
        snprintf(lines[LabFallbackPivot], sizeof lines[0],
                 "pivot centre: drawn by sets only; the trees stand on their bottom");
    }
    if (lab.draw == LabDrawGpu && treeGpuSet == nullptr) {
        drawnDraw = LabDrawSet;
        snprintf(lines[LabFallbackDraw], sizeof lines[0], "draw gpu: %s; drawn with set",
                 billboardGpuSupported() ? "the GPU set could not be made"
                                         : "needs GL 3.3, which this GL does not offer");
    } else if (lab.draw == LabDrawGpu && drawnCutout == LabCutoutBlend) {
        // Blended trees need the painter's order, and a GPU set draws in its own.
        drawnDraw = LabDrawSet;
        snprintf(lines[LabFallbackDraw], sizeof lines[0],
                 "draw gpu: blend sorts, a GPU set does not; drawn with set");
    }
    for (int k = 0; k < labFallbackCount; k++) {
        if (strcmp(lines[k], fallbackLines[k]) == 0) {
            continue;
        }
        memcpy(fallbackLines[k], lines[k], sizeof fallbackLines[k]);
        if (lines[k][0] != '\0') {
            fprintf(stderr, "frostlings-lab: %s\n", lines[k]);
        }
    }
    fflush(stderr);
}

// The new set is made before the old one goes, so that a set that cannot be
// made leaves the old grid drawn. The positions are a malloc block, not a
// vector, so that running out of memory is a status here and not an abort.
int ensureTreeSet() {
    if (treeSet != nullptr && setGrid == lab.grid) {
        return 0;
    }
    const int count = lab.grid * lab.grid;
    Float3* positions = static_cast<Float3*>(malloc(sizeof(Float3) * static_cast<size_t>(count)));
    BillboardStatus status = BillboardOutOfMemory;
    BillboardSet* made = nullptr;
    if (positions != nullptr) {
        for (int k = 0; k < count; k++) {
            positions[k] = treeGridPosition(lab.grid, k);
        }
        status = createBillboardSet(count, positions, nullptr, nullptr, treeSide, treeSide, &made);
        free(positions);
    }
    if (status != BillboardOk) {
        fprintf(stderr, "frostlings-lab: cannot make a set of %d trees: %s\n", count,
                billboardStatusName(status));
        return -1;
    }
    releaseBillboardSet(treeSet);
    treeSet = made;
    setGrid = lab.grid;
    return 0;
}

// Level 0 alone with the scene's filters, so that mips off draws as the
// demo does, or a chain uploaded level by level.
void uploadTreeLevels() {
    if (!treePictureUsable) {
        return;
    }
    glBindTexture(GL_TEXTURE_2D, labTreeTexture);
    if (lab.mips == LabMipsOff) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, treeImage->width, treeImage->height, 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, treeImage->pixels);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 1000);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glBindTexture(GL_TEXTURE_2D, 0);
        return;
    }
    const MipFilter filter = lab.mips == LabMipsBox ? MipBox : MipCoverage;
    MipChain chain;
    const MipStatus mipStatus =
        buildMipChain(treeImage->pixels, treeImage->width, treeImage->height, filter,
                      mipCutoutReference, mipSmallestSide, &chain);
    if (mipStatus != MipOk) {
        fprintf(stderr, "frostlings-lab: cannot build the mip chain (%s); level 0 only\n",
                mipStatusName(mipStatus));
        glBindTexture(GL_TEXTURE_2D, 0);
        return;
    }
    const float level0 = mipCoveredFraction(chain.levels[0], mipCutoutReference);
    for (int k = 0; k < chain.levelCount; k++) {
        const MipLevel& level = chain.levels[k];
        glTexImage2D(GL_TEXTURE_2D, k, GL_RGBA, level.width, level.height, 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, level.pixels);
        const float covered = mipCoveredFraction(level, mipCutoutReference);
        printf("mips %s level %d %dx%d covered %.4f ", labSettingWord(LabWordMips, lab.mips), k,
               level.width, level.height, covered);
        // A share of nothing has no ratio to print.
        if (level0 > 0.0f) {
            printf("(%+.1f %% of level 0)\n", 100.0 * (covered / level0 - 1.0));
        } else {
            printf("(level 0 has no covered texel)\n");
        }
    }
    fflush(stdout);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, chain.levelCount - 1);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    releaseMipChain(&chain);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// Per tree through the scene's drawTree, or the set in one call. Sorted
// blending takes the set's back-to-front order in both ways.
void drawLabTrees(const BillboardView& view) {
    const bool sorted = drawnCutout == LabCutoutBlend;
    BillboardOptions options = defaultBillboardOptions();
    options.pivotV = drawnPivot == LabPivotCentre ? 0.5f : 0.0f;
    // The lab's modes are the techniques of the same number.
    const BillboardTechnique technique = static_cast<BillboardTechnique>(lab.mode);
    beginTreePass(labTreeTexture);
    beginCutout();
    if (drawnDraw == LabDrawGpu) {
        // The tree pass's colour, and its alpha test or coverage doing the
        // cut-out on the shader's output, as on the fixed function's.
        float projection[16];
        glGetFloatv(GL_PROJECTION_MATRIX, projection);
        BillboardGpuLook look = defaultBillboardGpuLook();
        glGetFloatv(GL_CURRENT_COLOR, look.colour);
        look.textured = treePictureUsable;
        look.alphaCutoff = 0.0f;
        drawBillboardGpuSet(treeGpuSet, view, projection, technique, options, look);
    } else if (drawnDraw == LabDrawSet) {
        if (fillBillboardSet(treeSet, view, technique, options,
                             sorted ? BillboardBackToFront : BillboardUnsorted) == BillboardOk) {
            drawBillboardSet(treeSet);
        }
    } else if (sorted && fillBillboardSet(treeSet, view, technique, options,
                                          BillboardBackToFront) == BillboardOk) {
        for (int k = 0; k < treeSet->count; k++) {
            drawTree(treeSet->positions[billboardSetQuadSource(treeSet, k)], view.eye, lab.mode);
        }
    } else {
        const int count = lab.grid * lab.grid;
        for (int k = 0; k < count; k++) {
            drawTree(treeGridPosition(lab.grid, k), view.eye, lab.mode);
        }
    }
    endCutout();
    endTreePass();
}
