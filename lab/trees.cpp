// The lab's trees: the set of the current grid, the lab's own tree texture
// and the atlas's, with their mip chains, the cut-out as drawn, and the
// fallbacks that decide it.

#include "lab_state.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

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

// The atlas picture, read from the working directory: 2 x 2 frames of
// trees, drawn by tools/make_tree_picture --atlas.
static const char* const atlasFileName = "tree_atlas.tga";
static const int atlasColumns = 2;
static const int atlasRows = 2;

// ---- Module state ----------------------------------------------------------------

int drawnCutout = LabCutoutTest;
int drawnPivot = LabPivotBottom;
int drawnAtlas = 0; // 1 when treeSet keeps the atlas's frames and flips
char fallbackLines[labFallbackCount][labFallbackLineSize] = {};

// One set of all the trees of the current grid, at setGrid; owned here.
static BillboardSet* treeSet = nullptr;
static int setGrid = 0;
// The same trees in a GPU set, made when draw gpu first needs them for
// gpuGrid and the GL has 3.3; owned here.
static BillboardGpuSet* treeGpuSet = nullptr;
static int gpuGrid = 0;
// Whether the GPU set culls: its cells are grouped again only when that
// changes (each draw culls against the frame's own projection).
static int gpuCulled = 0;
// Whether each set has occlusion on: turning it on or off forgets the
// cells' answers of the last draw, so it is turned only when it changes.
// A set made anew starts with it off.
static int setOccluded = 0;
static int gpuOccluded = 0;
// The LabDraw drawn after fallbacks.
static int drawnDraw = LabDrawTree;
// Whether the set is to show the atlas (decided by resolveFallbacks, made
// by ensureTreeSet, which keeps drawnAtlas as the set it made shows).
static int atlasWanted = 0;
// The lab's tree texture, made from the scene's treeImage, so that mip
// chains never touch the scene's texture; created once, never deleted.
static GLuint labTreeTexture = 0;
// Whether the scene could use its picture (it then gave its texture a level
// 0 from treeImage); without it the lab's trees stay plain too.
static bool treePictureUsable = false;
// The most samples a multisample framebuffer object can have on this GL
// (GL_MAX_SAMPLES); 0 when the GL has no framebuffer objects with
// multisample renderbuffers and the blit that resolves them.
static int framebufferSamples = 0;
// The atlas picture once read (owned, never released), its texture, and
// why it cannot be used ("" while it can, or before it was read).
static TgaImage* atlasImage = nullptr;
static GLuint labAtlasTexture = 0;
static bool atlasRead = false;
static char atlasProblem[80] = "";
// Shares of the trees that occlusion left out of the last tree pass, of
// all and of those in the view volume, 0..1 (labOcclusionShares).
static float occludedOfAll = 0.0f;
static float occludedOfInView = 0.0f;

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

// The frame and flip of the tree at p: a fixed hash of its place on the
// ground, the same on every machine and in every grid that holds the place.
static void atlasLook(Float3 p, int* frame, unsigned char* flip) {
    uint32_t h = static_cast<uint32_t>(lroundf(p.x)) * 73856093u ^
                 static_cast<uint32_t>(lroundf(p.z)) * 19349663u;
    h = (h ^ (h >> 13)) * 0x5bd1e995u;
    h ^= h >> 15;
    *frame = static_cast<int>(h % (atlasColumns * atlasRows));
    *flip = (h >> 8) & 1 ? BillboardFlipHorizontal : BillboardFlipNone;
}

// The set's order for the cut-out drawn. Blending needs the painter's order.
// Alpha to coverage writes each sample whole or not at all, so the nearest
// first gives the same picture while the depth test skips what it hides.
// The alpha test keeps the billboards' own order: its edge texels, between
// 0 and 1, are still blended over what was drawn before them, and another
// order would change the picture there.
static BillboardSortOrder setOrder() {
    switch (drawnCutout) {
    case LabCutoutBlend:
        return BillboardBackToFront;
    case LabCutoutCoverage:
        return BillboardFrontToBack;
    default:
        return BillboardUnsorted;
    }
}

// Level 0 alone with the scene's filters, so that mips off draws as the
// demo does, or a chain uploaded level by level; the covered shares on
// stdout when print is set. Leaves texture 0 bound.
static void uploadLevels(GLuint texture, const TgaImage* picture, bool print) {
    glBindTexture(GL_TEXTURE_2D, texture);
    if (lab.mips == LabMipsOff) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, picture->width, picture->height, 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, picture->pixels);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 1000);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glBindTexture(GL_TEXTURE_2D, 0);
        return;
    }
    const MipFilter filter = lab.mips == LabMipsBox ? MipBox : MipCoverage;
    MipChain chain;
    const MipStatus mipStatus = buildMipChain(picture->pixels, picture->width, picture->height,
                                              filter, mipCutoutReference, mipSmallestSide, &chain);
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
        if (!print) {
            continue;
        }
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

// Reads the atlas picture once; on failure atlasProblem says why, in words.
static void readAtlas() {
    atlasRead = true;
    struct stat info;
    if (stat(atlasFileName, &info) == 0 && !S_ISREG(info.st_mode)) {
        snprintf(atlasProblem, sizeof atlasProblem, "it is not a regular file");
        return;
    }
    errno = 0;
    atlasImage = readTgaImage(atlasFileName);
    const int openErrno = errno;
    if (atlasImage == nullptr || atlasImage->status != TgaOk) {
        const bool unopened = atlasImage != nullptr && atlasImage->status == TgaOpenError;
        snprintf(atlasProblem, sizeof atlasProblem, "%s",
                 unopened ? strerror(openErrno)
                 : atlasImage == nullptr
                     ? "out of memory"
                     : tgaStatusName(static_cast<TgaStatus>(atlasImage->status)));
    } else if (atlasImage->bitsPerPixel != 32 || atlasImage->width < 1 || atlasImage->height < 1) {
        snprintf(atlasProblem, sizeof atlasProblem, "it is not a 32-bit image with alpha");
    } else {
        glGenTextures(1, &labAtlasTexture);
        glBindTexture(GL_TEXTURE_2D, labAtlasTexture);
        applyTreeTextureParameters();
        glBindTexture(GL_TEXTURE_2D, 0);
        uploadLevels(labAtlasTexture, atlasImage, false);
        return;
    }
    releaseTgaImage(atlasImage);
    atlasImage = nullptr;
}

// The GPU set of the set's trees, when draw gpu asks for it and the GL can
// have one; otherwise none, and resolveFallbacks draws the set instead.
static void ensureTreeGpuSet() {
    if (lab.draw != LabDrawGpu || treeSet == nullptr ||
        (treeGpuSet != nullptr && gpuGrid == setGrid) || !billboardGpuSupported()) {
        return;
    }
    billboardGpuSetRelease(treeGpuSet);
    treeGpuSet = nullptr;
    gpuCulled = 0;
    gpuOccluded = 0;
    const int count = billboardSetCount(treeSet);
    const BillboardStatus status = billboardGpuSetCreate(
        count, billboardSetPositions(treeSet), nullptr, nullptr, treeSide, treeSide, &treeGpuSet);
    if (status != BillboardOk) {
        fprintf(stderr, "frostlings-lab: cannot make a GPU set of %d trees: %s\n", count,
                billboardGpuStatusName(status));
    }
    gpuGrid = setGrid;
}

// The GPU set culls, with projection, or not at all for null. Turning it on
// groups its cells, which rewrites its index buffer, so it is turned on or
// off only when that changes; a reshape needs nothing, since each draw
// culls against the projection it is given.
static void cullTreeGpuSet(const float* projection) {
    if ((projection != nullptr) == (gpuCulled != 0) ||
        billboardGpuSetChangeCulling(treeGpuSet, projection) != BillboardOk) {
        return;
    }
    gpuCulled = projection != nullptr;
}

// Occlusion on or off for the set (or the GPU set for gpu), when that
// changes; *occluded keeps what that set has.
static void occludeTrees(bool gpu, int on) {
    int* occluded = gpu ? &gpuOccluded : &setOccluded;
    if (on == *occluded) {
        return;
    }
    const BillboardStatus status = gpu ? billboardGpuSetChangeOcclusion(treeGpuSet, on)
                                       : billboardSetChangeOcclusion(treeSet, on);
    if (status == BillboardOk) {
        *occluded = on;
    }
}

// Whether the GL offers the multisample framebuffer objects coverage frames
// are drawn into, and their resolve: GL 3.0, or the ARB extension that brought
// them to older versions.
static bool hasMultisampleFramebuffers() {
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    return (version != nullptr && atoi(version) >= 3) ||
           (extensions != nullptr && strstr(extensions, "GL_ARB_framebuffer_object") != nullptr);
}

// ---- Public functions ------------------------------------------------------------

// The scene's texture is only read here, for the width of its level 0. The
// window has no sample buffers; multisampling, on in a new context, is turned
// on only in the coverage framebuffer, by the frame.
void setupLabTrees() {
    glBindTexture(GL_TEXTURE_2D, treeTexture);
    GLint level0Width = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &level0Width);
    treePictureUsable = level0Width != 0;
    glGenTextures(1, &labTreeTexture);
    glBindTexture(GL_TEXTURE_2D, labTreeTexture);
    applyTreeTextureParameters();
    glBindTexture(GL_TEXTURE_2D, 0);
    if (hasMultisampleFramebuffers()) {
        glGetIntegerv(GL_MAX_SAMPLES, &framebufferSamples);
    }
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
    // One sample has no coverage to share out: alpha to coverage would cut
    // as a bare alpha test at one half does, which test draws anyway.
    if (lab.cutout == LabCutoutCoverage) {
        char* line = lines[LabFallbackCutout];
        if (lab.samples < 2) {
            snprintf(line, sizeof lines[0],
                     "cutout coverage: --samples 1 asks for no multisampling; drawn with test");
        } else if (lab.samples > framebufferSamples) {
            snprintf(line, sizeof lines[0],
                     "cutout coverage: this GL has no multisample framebuffer of %d samples; "
                     "drawn with test",
                     lab.samples);
        } else if (coverageFramebufferRefused) {
            snprintf(line, sizeof lines[0],
                     "cutout coverage: this GL refused a multisample framebuffer of %d samples "
                     "at %d x %d; drawn with test",
                     lab.samples, labWidth, labHeight);
        }
        drawnCutout = line[0] != '\0' ? LabCutoutTest : LabCutoutCoverage;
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
    }
    // Only the set keeps frames: a GPU set has none.
    atlasWanted = 0;
    if (lab.atlas && lab.draw != LabDrawSet) {
        snprintf(lines[LabFallbackAtlas], sizeof lines[0],
                 "atlas on: drawn with draw set only; every tree shows tree.tga");
    } else if (lab.atlas) {
        if (!atlasRead) {
            readAtlas();
        }
        atlasWanted = atlasImage != nullptr;
        if (!atlasWanted) {
            snprintf(lines[LabFallbackAtlas], sizeof lines[0],
                     "atlas on: cannot use the atlas picture \"%s\" in the working directory: "
                     "%s; every tree shows tree.tga",
                     atlasFileName, atlasProblem);
        }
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
// made leaves the old grid, or the old look, drawn. The arrays are malloc
// blocks, not vectors, so that running out of memory is a status here and
// not an abort. Without the atlas the set keeps no frames, and fills as it
// always did.
int ensureTreeSet() {
    if (treeSet != nullptr && setGrid == lab.grid && drawnAtlas == atlasWanted) {
        return 0;
    }
    const int framed = atlasWanted;
    const int count = lab.grid * lab.grid;
    const size_t n = static_cast<size_t>(count);
    Float3* positions = static_cast<Float3*>(malloc(sizeof(Float3) * n));
    int* frames = framed ? static_cast<int*>(malloc(sizeof(int) * n)) : nullptr;
    unsigned char* flips = framed ? static_cast<unsigned char*>(malloc(n)) : nullptr;
    BillboardStatus status = BillboardOutOfMemory;
    BillboardSet* made = nullptr;
    if (positions != nullptr && (!framed || (frames != nullptr && flips != nullptr))) {
        BillboardSetDescription description = {};
        description.count = count;
        description.positions = positions;
        description.width = description.height = treeSide;
        for (int k = 0; k < count; k++) {
            positions[k] = treeGridPosition(lab.grid, k);
            if (framed) {
                atlasLook(positions[k], &frames[k], &flips[k]);
            }
        }
        if (framed) {
            description.frameIndices = frames;
            description.frameColumns = atlasColumns;
            description.frameRows = atlasRows;
            description.flips = flips;
        }
        status = billboardSetCreateFrom(description, &made);
    }
    free(positions);
    free(frames);
    free(flips);
    if (status != BillboardOk) {
        fprintf(stderr, "frostlings-lab: cannot make a set of %d trees: %s\n", count,
                billboardStatusName(status));
        return -1;
    }
    billboardSetRelease(treeSet);
    treeSet = made;
    setOccluded = 0;
    setGrid = lab.grid;
    drawnAtlas = framed;
    return 0;
}

// The tree picture's shares are printed; the atlas's chain is built alike.
void uploadTreeLevels() {
    if (treePictureUsable) {
        uploadLevels(labTreeTexture, treeImage, true);
    }
    if (atlasImage != nullptr) {
        uploadLevels(labAtlasTexture, atlasImage, false);
    }
}

// Per tree through the scene's drawTree, the set in one call, or the GPU
// set. Sorted blending takes the set's back-to-front order in every way
// (the GPU set sorts as the set does); the per-tree calls draw every tree,
// so their set culls nothing. The
// projection is read each frame, so that culling always follows the last
// reshape. The set shows the atlas when it keeps its frames. Occlusion
// works on top of culling, against the depth of the ground, the snowman
// models and the trees drawn before; the share it left out is kept for the
// panel.
void drawLabTrees(const BillboardView& view) {
    const bool sorted = drawnCutout == LabCutoutBlend;
    BillboardOptions options = billboardDefaultOptions();
    options.pivotV = drawnPivot == LabPivotCentre ? 0.5f : 0.0f;
    // The lab's modes are the techniques of the same number.
    const BillboardTechnique technique = static_cast<BillboardTechnique>(lab.mode);
    const bool setDrawn = drawnDraw == LabDrawSet;
    float projection[16];
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    billboardSetChangeCulling(treeSet, setDrawn && lab.cull ? projection : nullptr);
    occludeTrees(false, setDrawn && lab.occlusion);
    BillboardOcclusionStatistics occluded = {};
    int drawnQuads = 0;
    beginTreePass(setDrawn && drawnAtlas ? labAtlasTexture : labTreeTexture);
    beginCutout();
    if (drawnDraw == LabDrawGpu) {
        cullTreeGpuSet(lab.cull ? projection : nullptr);
        occludeTrees(true, lab.occlusion);
        // The tree pass's colour, and its alpha test or coverage doing the
        // cut-out on the shader's output, as on the fixed function's.
        BillboardGpuLook look = billboardGpuDefaultLook();
        glGetFloatv(GL_CURRENT_COLOR, look.colour);
        look.textured = treePictureUsable;
        look.alphaCutoff = 0.0f;
        billboardGpuSetDrawSorted(treeGpuSet, view, projection, technique, options, look,
                                  setOrder());
        occluded = billboardGpuSetOcclusionStatistics(treeGpuSet);
        drawnQuads = billboardGpuSetStatistics(treeGpuSet).drawnQuads;
    } else if (setDrawn) {
        billboardSetDrawOccluded(treeSet, view, technique, options, setOrder());
        occluded = billboardSetOcclusionStatistics(treeSet);
        drawnQuads = billboardSetFilledQuads(treeSet);
    } else if (sorted && billboardSetFill(treeSet, view, technique, options,
                                          BillboardBackToFront) == BillboardOk) {
        const Float3* positions = billboardSetPositions(treeSet);
        for (int k = 0; k < billboardSetFilledQuads(treeSet); k++) {
            drawTree(positions[billboardSetQuadSource(treeSet, k)], view.eye, lab.mode);
        }
    } else {
        const int count = lab.grid * lab.grid;
        for (int k = 0; k < count; k++) {
            drawTree(treeGridPosition(lab.grid, k), view.eye, lab.mode);
        }
    }
    endCutout();
    endTreePass();
    // In view: what was drawn (the GPU set's straddling cells whole) and
    // what was left out as hidden.
    const int inView = drawnQuads + occluded.leftOut;
    occludedOfAll =
        occluded.billboards > 0 ? static_cast<float>(occluded.leftOut) / occluded.billboards : 0.0f;
    occludedOfInView = inView > 0 ? static_cast<float>(occluded.leftOut) / inView : 0.0f;
}

void labOcclusionShares(float* ofAll, float* ofInView) {
    *ofAll = occludedOfAll;
    *ofInView = occludedOfInView;
}
