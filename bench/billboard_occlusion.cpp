// bench_billboard_occlusion: occlusion culling of both billboard sets
// against frustum culling alone, at 6,400 and 102,400 trees, in the demo's
// window and scene (ground and snowmen drawn first, then the trees), from
// the demo's start pose, where near trees and the snowmen hide most of the
// grid, and from high above, looking down, where nothing is hidden. Then
// the GPU set's own work per occluded draw on the calling thread beside the
// CPU set's fill.
//
//   usage: bench_billboard_occlusion     Markdown tables on standard output
//
// Run it in data/: setupScene reads tree.tga, and both sets draw it.
//
// A sample is framesPerSample frames of one path, each from a cleared frame
// to a glFinish, after warmUpFrames uncounted ones that let the occluded sets
// learn the pose (each path has sets of its own, so their answers are their
// own).
// Frame is the wall clock per frame; CPU is the process's user + system time
// per frame over every thread (llvmpipe rasterises on its own). Paths,
// grids and poses alternate in every round; min / median / max over rounds.
#include <epoxy/gl.h>

#include <GL/glut.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_support.h"
#include "billboard_gpu.h"
#include "billboard_set.h"
#include "camera.h"
#include "scene.h"

// ---- Constants -----------------------------------------------------------------

static const int gridSides[] = {80, 320}; // 6,400 and 102,400 trees
static const int gridCount = sizeof gridSides / sizeof gridSides[0];
static const int rounds = 15;
static const int framesPerSample = 6;
// Uncounted frames before each sample: enough for every cell in sight to be
// checked and its answer read (a cell in sight is queried once in 16 draws).
static const int warmUpFrames = 34;
static const float treeSize = 6.0f;
// The technique of every draw: the demo's first (ScreenSpherical), whose
// quads face the screen from above as from the start pose.
static const BillboardTechnique technique = BillboardScreenSpherical;
// From high above: the eye over the grid's middle, looking straight down.
static const Float3 aboveEye = {0.0f, 900.0f, 0.0f};

// Goals.
static const double growthGoal = 1.25;    // start pose, 102,400 / 6,400 frame, occlusion on
static const double aboveCostGoal = 1.05; // from above, occlusion / frustum frame
static const double ownShareGoal = 0.05;  // GPU set's own occlusion work / CPU set's fill

// ---- Types -----------------------------------------------------------------------

enum Path { CpuFrustum, CpuOccluded, GpuFrustum, GpuOccluded, pathCount };
enum Pose { StartPose, AbovePose, poseCount };
enum Measure { FrameMs, CpuMs, measureCount };

// ---- Module state ----------------------------------------------------------------

static struct {
    BillboardSet* cpuSets[gridCount][2];    // frustum, occluded
    BillboardGpuSet* gpuSets[gridCount][2]; // frustum, occluded
    BillboardView views[poseCount];
    float projection[16];
    std::vector<double> samples[gridCount][poseCount][pathCount][measureCount];
    std::vector<double> gpuOwnMs, cpuFillMs;                   // calling thread, per frame
    int ownQueries, ownCells, ownHidden, ownDrawn;             // of the last own-work draw
    std::vector<double> leftOutShare[gridCount][poseCount][2]; // CPU, GPU set
} bench;

// ---- Internal helpers ------------------------------------------------------------

static const char* const pathNames[pathCount] = {"CPU set, frustum", "CPU set, occlusion",
                                                 "GPU set, frustum", "GPU set, occlusion"};
static const char* const poseNames[poseCount] = {"start pose", "from above"};

static void makeSets(int g) {
    std::vector<Float3> positions;
    const int side = gridSides[g];
    for (int index = 0; index < side * side; index++) {
        positions.push_back(treeGridPosition(side, index));
    }
    const int n = static_cast<int>(positions.size());
    for (int k = 0; k < 2; k++) {
        if (billboardSetCreate(n, positions.data(), nullptr, nullptr, treeSize, treeSize,
                               &bench.cpuSets[g][k]) != BillboardOk ||
            billboardGpuSetCreate(n, positions.data(), nullptr, nullptr, treeSize, treeSize,
                                  &bench.gpuSets[g][k]) != BillboardOk ||
            billboardSetChangeCulling(bench.cpuSets[g][k], bench.projection) != BillboardOk ||
            billboardGpuSetChangeCulling(bench.gpuSets[g][k], bench.projection) != BillboardOk ||
            billboardSetChangeOcclusion(bench.cpuSets[g][k], k) != BillboardOk ||
            billboardGpuSetChangeOcclusion(bench.gpuSets[g][k], k) != BillboardOk) {
            fprintf(stderr, "bench_billboard_occlusion: cannot make the sets of %d trees\n", n);
            exit(1);
        }
    }
}

static BillboardGpuLook treeLook() {
    // The tree pass's colour, and its alpha test doing the cut-out on the
    // shader's output, as the lab draws the GPU set.
    BillboardGpuLook look = billboardGpuDefaultLook();
    glGetFloatv(GL_CURRENT_COLOR, look.colour);
    look.alphaCutoff = 0.0f;
    return look;
}

// The scene under the pose's view, then the trees by the path; *drawMs, when
// not null, gets the calling thread's CPU time of the set's own call (the
// CPU set's fill for CpuFrustum).
static void drawFrame(int g, Pose pose, Path path, double* drawMs) {
    const BillboardView& view = bench.views[pose];
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(view.matrix);
    drawGroundAndSnowmanModels();
    beginTreePass(treeTexture);
    const double start = threadCpuMilliseconds();
    BillboardStatus status = BillboardOk;
    const BillboardOptions options = billboardDefaultOptions();
    switch (path) {
    case CpuFrustum:
        status = billboardSetFill(bench.cpuSets[g][0], view, technique, options, BillboardUnsorted);
        if (drawMs != nullptr) {
            *drawMs = threadCpuMilliseconds() - start;
        }
        billboardSetDraw(bench.cpuSets[g][0]);
        break;
    case CpuOccluded:
        status = billboardSetDrawOccluded(bench.cpuSets[g][1], view, technique, options,
                                          BillboardUnsorted);
        break;
    case GpuFrustum:
    case GpuOccluded:
        status = billboardGpuSetDraw(bench.gpuSets[g][path == GpuOccluded], view, bench.projection,
                                     technique, options, treeLook());
        if (drawMs != nullptr) {
            *drawMs = threadCpuMilliseconds() - start;
        }
        break;
    default:
        break;
    }
    endTreePass();
    if (status != BillboardOk) {
        fprintf(stderr, "bench_billboard_occlusion: a draw failed\n");
        exit(1);
    }
}

static void samplePath(int g, Pose pose, Path path) {
    for (int f = 0; f < warmUpFrames; f++) {
        drawFrame(g, pose, path, nullptr);
        glFinish();
    }
    const double cpuStart = processCpuMilliseconds();
    const double start = nowMilliseconds();
    for (int f = 0; f < framesPerSample; f++) {
        drawFrame(g, pose, path, nullptr);
        glFinish();
    }
    bench.samples[g][pose][path][FrameMs].push_back((nowMilliseconds() - start) / framesPerSample);
    bench.samples[g][pose][path][CpuMs].push_back((processCpuMilliseconds() - cpuStart) /
                                                  framesPerSample);
    if (path == CpuOccluded || path == GpuOccluded) {
        // Of the trees the frustum keeps: those drawn and those left out.
        const BillboardOcclusionStatistics s =
            path == CpuOccluded ? billboardSetOcclusionStatistics(bench.cpuSets[g][1])
                                : billboardGpuSetOcclusionStatistics(bench.gpuSets[g][1]);
        const int drawn = path == CpuOccluded
                              ? billboardSetFilledQuads(bench.cpuSets[g][1])
                              : billboardGpuSetStatistics(bench.gpuSets[g][1]).drawnQuads;
        bench.leftOutShare[g][pose][path == GpuOccluded].push_back(
            s.leftOut + drawn > 0 ? static_cast<double>(s.leftOut) / (s.leftOut + drawn) : 0.0);
    }
}

// A quad over the whole window at the near plane, depth written, colour
// masked: it hides every tree.
static void drawWindowOccluder() {
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glBegin(GL_QUADS);
    glVertex3f(-1, -1, -1);
    glVertex3f(1, -1, -1);
    glVertex3f(1, 1, -1);
    glVertex3f(-1, 1, -1);
    glEnd();
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
}

// The GPU set's own work in an occluded draw at 102,400 from the start pose,
// with every cell in view hidden behind a window-wide occluder: reading the
// answers, the plan, a query per run of hidden cells and the one wait, with
// no billboard drawn (the calling thread's CPU time of the call, per frame);
// beside it the CPU set's fill of the same grid without culling, the work
// the GPU set moves off the CPU (as bench_billboard_gpu compares it).
static void sampleOwnWork() {
    const int g = gridCount - 1;
    const BillboardView& view = bench.views[StartPose];
    BillboardGpuSet* set = bench.gpuSets[g][1];
    BillboardSet* cpuSet = bench.cpuSets[g][0];
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(view.matrix);
    double own = 0.0, fill = 0.0;
    for (int f = 0; f < warmUpFrames + framesPerSample; f++) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        drawWindowOccluder();
        beginTreePass(treeTexture);
        double start = threadCpuMilliseconds();
        if (billboardGpuSetDraw(set, view, bench.projection, technique, billboardDefaultOptions(),
                                treeLook()) != BillboardOk) {
            exit(1);
        }
        const double drawn = threadCpuMilliseconds() - start;
        endTreePass();
        glFinish();
        billboardSetChangeCulling(cpuSet, nullptr);
        start = threadCpuMilliseconds();
        if (billboardSetFill(cpuSet, view, technique, billboardDefaultOptions(),
                             BillboardUnsorted) != BillboardOk) {
            exit(1);
        }
        const double filled = threadCpuMilliseconds() - start;
        billboardSetChangeCulling(cpuSet, bench.projection);
        if (f >= warmUpFrames) {
            own += drawn;
            fill += filled;
        }
    }
    const BillboardOcclusionStatistics s = billboardGpuSetOcclusionStatistics(set);
    bench.ownQueries = s.queries;
    bench.ownCells = s.cells;
    bench.ownHidden = s.hiddenCells;
    bench.ownDrawn = billboardGpuSetStatistics(set).drawnQuads;
    bench.gpuOwnMs.push_back(own / framesPerSample);
    bench.cpuFillMs.push_back(fill / framesPerSample);
}

static double medianOfSamples(int g, Pose pose, Path path, Measure m) {
    return medianOf(bench.samples[g][pose][path][m]);
}

static void printSpread(const std::vector<double>& v) {
    printf(" %.2f / %.2f / %.2f |", percentileOf(v, 0.0), medianOf(v), percentileOf(v, 1.0));
}

static void printTable() {
    printf("\n### Occlusion against frustum culling (ms per frame, min / median / max of %d "
           "rounds of %d frames)\n\n",
           rounds, framesPerSample);
    printf("| Pose | Trees | Path | frame | CPU, all threads | left out of those in view |\n");
    printf("|---|---:|---|---:|---:|---:|\n");
    for (int pose = 0; pose < poseCount; pose++) {
        for (int g = 0; g < gridCount; g++) {
            for (int path = 0; path < pathCount; path++) {
                printf("| %s | %d | %s |", poseNames[pose], gridSides[g] * gridSides[g],
                       pathNames[path]);
                printSpread(bench.samples[g][pose][path][FrameMs]);
                printSpread(bench.samples[g][pose][path][CpuMs]);
                if (path == CpuOccluded || path == GpuOccluded) {
                    printf(" %.1f %% |\n",
                           100.0 * medianOf(bench.leftOutShare[g][pose][path == GpuOccluded]));
                } else {
                    printf(" |\n");
                }
            }
        }
    }
}

static int printGoals() {
    int misses = 0;
    printf("\n### Goals (ratios of medians)\n\n| Goal | CPU set | GPU set |\n|---|---|---|\n");
    const int few = 0, many = gridCount - 1;
    printf("| start pose: 102,400 / 6,400 frame, occlusion on, <= %.2f |", growthGoal);
    for (Path path : {CpuOccluded, GpuOccluded}) {
        const double ratio = medianOfSamples(many, StartPose, path, FrameMs) /
                             medianOfSamples(few, StartPose, path, FrameMs);
        misses += ratio > growthGoal;
        printf(" %.2f %s |", ratio, goalVerdict(ratio <= growthGoal));
    }
    printf("\n| start pose: 102,400 occluded / 6,400 frustum frame (for comparison) |");
    for (Path path : {CpuOccluded, GpuOccluded}) {
        const Path frustum = path == CpuOccluded ? CpuFrustum : GpuFrustum;
        printf(" %.2f |", medianOfSamples(many, StartPose, path, FrameMs) /
                              medianOfSamples(few, StartPose, frustum, FrameMs));
    }
    printf("\n| from above, 102,400: occlusion / frustum frame, <= %.2f |", aboveCostGoal);
    for (Path path : {CpuOccluded, GpuOccluded}) {
        const Path frustum = path == CpuOccluded ? CpuFrustum : GpuFrustum;
        const double ratio = medianOfSamples(many, AbovePose, path, FrameMs) /
                             medianOfSamples(many, AbovePose, frustum, FrameMs);
        misses += ratio > aboveCostGoal;
        printf(" %.2f %s |", ratio, goalVerdict(ratio <= aboveCostGoal));
    }
    printf("\n| from above, 102,400: occlusion / frustum CPU, all threads (for comparison) |");
    for (Path path : {CpuOccluded, GpuOccluded}) {
        const Path frustum = path == CpuOccluded ? CpuFrustum : GpuFrustum;
        printf(" %.2f |", medianOfSamples(many, AbovePose, path, CpuMs) /
                              medianOfSamples(many, AbovePose, frustum, CpuMs));
    }
    const double own = medianOf(bench.gpuOwnMs), fill = medianOf(bench.cpuFillMs);
    const double share = own / fill;
    misses += share > ownShareGoal;
    printf("\n\nThe GPU set's own work in an occluded draw at 102,400 from the start pose behind "
           "a window-wide occluder, %d of its %d cells in view hidden (the others reach the near "
           "plane and are drawn, %d quads), %d queries and one wait: %.3f ms of the calling "
           "thread per frame, against %.3f ms for the CPU set's fill of the same grid without "
           "culling: %.1f %%, goal <= %.0f %%: %s.\n",
           bench.ownHidden, bench.ownCells, bench.ownDrawn, bench.ownQueries, own, fill,
           100.0 * share, 100.0 * ownShareGoal, goalVerdict(share <= ownShareGoal));
    return misses;
}

// ---- Public functions ------------------------------------------------------------

int main(int argc, char** argv) {
    openBenchWindow(&argc, argv, "Frostlings billboard occlusion benchmark");
    if (argc != 1) {
        fprintf(stderr, "usage: bench_billboard_occlusion   (run in data/)\n");
        return 2;
    }
    if (!billboardGpuSupported()) {
        fprintf(stderr, "bench_billboard_occlusion: no GL 3.3 here\n");
        return 1;
    }
    setupScene();
    if (treeImage == nullptr || treeImage->status != TgaOk || treeImage->bitsPerPixel != 32) {
        fprintf(stderr,
                "bench_billboard_occlusion: tree.tga is not usable here; run it in data/\n");
        return 1;
    }
    handleReshape(defaultWindowWidth, defaultWindowHeight);
    applyViewTransform();
    glGetFloatv(GL_MODELVIEW_MATRIX, bench.views[StartPose].matrix);
    bench.views[StartPose].eye = camera.position;
    if (billboardLookAt(aboveEye, {0, 0, 0}, {0, 0, -1}, &bench.views[AbovePose]) != BillboardOk) {
        return 1;
    }
    glGetFloatv(GL_PROJECTION_MATRIX, bench.projection);
    // The colour the demo's trees are drawn in.
    glColor3f(1.0f, 0.5f, 0.5f);
    for (int g = 0; g < gridCount; g++) {
        makeSets(g);
    }
    printf("## Billboard occlusion benchmark\n\nRenderer: %s. Window %d x %d, the demo's scene "
           "and tree spacing, technique %d %s, unsorted; from above the eye stands %.0f over the "
           "grid's middle.\n",
           glRendererLine(), defaultWindowWidth, defaultWindowHeight, technique,
           techniqueName(technique), aboveEye.y);
    for (int round = 0; round < rounds; round++) {
        for (int g = 0; g < gridCount; g++) {
            for (int pose = 0; pose < poseCount; pose++) {
                for (int path = 0; path < pathCount; path++) {
                    samplePath(g, static_cast<Pose>(pose), static_cast<Path>(path));
                }
            }
        }
        sampleOwnWork();
    }
    printTable();
    const int misses = printGoals();
    printf("\nGoals missed: %d.\n", misses);
    for (int g = 0; g < gridCount; g++) {
        for (int k = 0; k < 2; k++) {
            billboardSetRelease(bench.cpuSets[g][k]);
            billboardGpuSetRelease(bench.gpuSets[g][k]);
        }
    }
    return reportGlErrors("bench_billboard_occlusion");
}
