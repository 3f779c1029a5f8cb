// The lab's trees: the set of the current grid, the lab's own tree texture
// with its mip chains, the cut-out as drawn, and the fallbacks that decide it.

#include "lab_state.h"

#include <cstdio>
#include <cstring>
#include <vector>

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

// With a mip chain the alpha test cuts at one half: the chain's levels hold
// every alpha between 0 and 1, which the demo's "more than 0" would smear
// into a halo. The coverage chain keeps level 0's share of texels above it.
static const float mipAlphaReference = 0.5f;
// The chain stops at 8 x 8: below, one texel is more than 5 % of the tree's
// covered share and no level can keep it.
static const int mipSmallestSide = 8;

// ---- Module state ----------------------------------------------------------------

int drawnCutout = LabCutoutTest;
int drawnPivot = LabPivotBottom;
char fallbackLine[200] = "";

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
// Sample buffers of the window (GL_SAMPLE_BUFFERS).
static int sampleBuffers = 0;

// ---- Internal helpers ------------------------------------------------------------

// Over the demo's tree-pass state (blending, alpha test above 0): the
// cut-out as drawn. Paired with endCutout inside the tree pass.
static void beginCutout() {
    if (drawnCutout == LabCutoutCoverage) {
        glDisable(GL_BLEND);
        glDisable(GL_ALPHA_TEST);
        glEnable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    } else if (drawnCutout == LabCutoutTest && lab.mips != LabMipsOff) {
        glAlphaFunc(GL_GREATER, mipAlphaReference);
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

// The scene's texture is only read here, for the width of its level 0.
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
}

// One line on stderr and on the panel for what falls back, printed when it
// changes.
void resolveFallbacks() {
    ensureTreeGpuSet();
    char line[sizeof fallbackLine] = "";
    drawnCutout = lab.cutout;
    drawnPivot = lab.pivot;
    drawnDraw = lab.draw;
    if (lab.cutout == LabCutoutCoverage && sampleBuffers == 0) {
        drawnCutout = LabCutoutTest;
        snprintf(
            line, sizeof line,
            "cutout coverage: no multisample window (%d samples asked, 0 given); drawn with test",
            lab.samples);
    } else if (lab.pivot == LabPivotCentre && lab.draw == LabDrawTree) {
        drawnPivot = LabPivotBottom;
        snprintf(line, sizeof line,
                 "pivot centre: drawn by sets only; the trees stand on their bottom");
    } else if (lab.draw == LabDrawGpu && treeGpuSet == nullptr) {
        drawnDraw = LabDrawSet;
        snprintf(line, sizeof line, "draw gpu: %s; drawn with set",
                 billboardGpuSupported() ? "the GPU set could not be made"
                                         : "needs GL 3.3, which this GL does not offer");
    } else if (lab.draw == LabDrawGpu && drawnCutout == LabCutoutBlend) {
        // Blended trees need the painter's order, and a GPU set draws in its own.
        drawnDraw = LabDrawSet;
        snprintf(line, sizeof line, "draw gpu: blend sorts, a GPU set does not; drawn with set");
    }
    if (strcmp(line, fallbackLine) != 0) {
        snprintf(fallbackLine, sizeof fallbackLine, "%s", line);
        if (line[0] != '\0') {
            fprintf(stderr, "frostlings-lab: %s\n", line);
            fflush(stderr);
        }
    }
}

int ensureTreeSet() {
    if (treeSet != nullptr && setGrid == lab.grid) {
        return 0;
    }
    releaseBillboardSet(treeSet);
    treeSet = nullptr;
    const int count = lab.grid * lab.grid;
    std::vector<Float3> positions(static_cast<size_t>(count));
    for (int k = 0; k < count; k++) {
        positions[static_cast<size_t>(k)] = treeGridPosition(lab.grid, k);
    }
    const BillboardStatus status =
        createBillboardSet(count, positions.data(), nullptr, nullptr, treeSide, treeSide, &treeSet);
    if (status != BillboardOk) {
        fprintf(stderr, "frostlings-lab: cannot make a set of %d trees: %s\n", count,
                billboardStatusName(status));
        return -1;
    }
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
                      mipAlphaReference, mipSmallestSide, &chain);
    if (mipStatus != MipOk) {
        fprintf(stderr, "frostlings-lab: cannot build the mip chain (%s); level 0 only\n",
                mipStatusName(mipStatus));
        glBindTexture(GL_TEXTURE_2D, 0);
        return;
    }
    const float level0 = mipCoveredFraction(chain.levels[0], mipAlphaReference);
    for (int k = 0; k < chain.levelCount; k++) {
        const MipLevel& level = chain.levels[k];
        glTexImage2D(GL_TEXTURE_2D, k, GL_RGBA, level.width, level.height, 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, level.pixels);
        const float covered = mipCoveredFraction(level, mipAlphaReference);
        printf("mips %s level %d %dx%d covered %.4f (%+.1f %% of level 0)\n",
               labSettingWord(LabWordMips, lab.mips), k, level.width, level.height, covered,
               100.0 * (covered / level0 - 1.0));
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
        if (fillBillboardSet(treeSet, view, technique, options, sorted ? 1 : 0) == BillboardOk) {
            drawBillboardSet(treeSet);
        }
    } else if (sorted && fillBillboardSet(treeSet, view, technique, options, 1) == BillboardOk) {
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
