// bench_frame: the demo's frame cycle timed in the demo's window (640 x 360)
// on this machine's OpenGL, every billboard mode in one run.
//
//   usage: bench_frame               the tables, in Markdown, on standard output
//          bench_frame --renderer    only the GL renderer line
//
// Run it in data/: setupScene reads tree.tga from the working directory, as
// the demo does, and the benchmark refuses to time untextured trees.
//
// Every piece of work is timed between two glFinish calls. The first keeps
// earlier work out of the timing; the second waits until the work is drawn.
// A software renderer such as llvmpipe rasterises on its own threads after
// the calls return, so without it the timing would see only the calling
// thread, and one pass's drawing would bleed into the next one's time.
//
// Modes are interleaved (one sample of each mode per round), so that a slow
// spell of the machine touches every mode alike; each figure is a median.
//
// Tables, for each camera pose:
//   1. milliseconds per frame of drawFrame in each mode, beside a frame that
//      only clears and swaps, and each mode's ratio to NoBillboard; beside the
//      wall-clock time, the CPU time the frame cost all threads of the process
//      (llvmpipe's rasterisers included) and the calling thread alone, which a
//      busy machine disturbs far less than the wall clock;
//   2. the same frame pass by pass, and the floor that every separately
//      finished piece of work pays (a scene that changes one pixel);
//   3. the tree pass in detail: its CPU time on all threads, the time spent
//      on the calling thread (the
//      technique, Mesa's state handling and the vertex work), the pass drawn
//      through a 1 x 1 pixel scissor box (everything but the filling of
//      pixels), the fragments the pass keeps and the pixels its quads cover
//      (occlusion queries).
// Then, at the start pose, the tree pass for grids of 400, 1,600 and 6,400
// trees through beginTreePass, drawTree and endTreePass: finished, with the
// floor taken off per tree, and on the calling thread alone.

// glBeginQuery and friends, for the fragment count.
#define GL_GLEXT_PROTOTYPES 1

#include <cstdio>
#include <cstring>
#include <vector>

#include <GL/glut.h>

#include "app.h"
#include "bench_support.h"
#include "camera.h"
#include "scene.h"

// ---- Constants -----------------------------------------------------------------

// Rounds before timing: llvmpipe compiles its shader variants on first use.
static const int warmUpRounds = 10;
// Samples per mode and pose: whole frames, and the frame pass by pass.
static const int frameRounds = 301;
static const int passRounds = 61;
// Samples per grid size and mode.
static const int gridRounds = 31;

// Grids of the scaling table, trees per side; the first is the demo's own.
static const int gridSides[] = {20, 40, 80};
static const int gridSideCount = sizeof gridSides / sizeof gridSides[0];

// Every billboard mode should stay within this factor of NoBillboard.
static const double goalRatio = 1.05;

// ---- Types -----------------------------------------------------------------------

enum Measure {
    // Whole frames, drawFrame:
    FrameWall,      // wall clock
    FrameCpu,       // CPU time of all threads
    FrameThreadCpu, // CPU time of the calling thread
    // One frame pass by pass, wall clock:
    ViewAndClear,    // applyCameraMotion, applyViewTransform, glClear
    GroundAndModels, // drawGroundAndSnowmanModels
    ModelsAlone,     // the four snowman models without the ground
    TreePass,        // drawTrees
    OverlayPass,     // updateFrameRate, drawFrameRateOverlay
    SwapPass,        // glutSwapBuffers
    // The tree pass in detail, wall clock:
    TreesCallingThread, // drawTrees up to its return, without the final glFinish
    TreesScissored,     // drawTrees through a 1 x 1 scissor box
    TreesCpu,           // drawTrees, CPU time of all threads
    measureCount
};

enum GridVariant { GridFinished, GridCallingThread, gridVariantCount };

// A camera pose of camera.h, reached from the previous one, and what it shows.
struct Pose {
    int pose; // a CameraPose
    const char* account;
};

// The second pose is the gallery's "turned" one: 15 frames of Up walk the
// camera to (0, 1.75, 3.5), 70 frames of Right turn it by 0.7 rad.
static const Pose poses[] = {
    {CameraPoseStart, "the first view: eye (0, 1.75, 5) looking along -z, level"},
    {CameraPoseTurned, "eye walked to (0, 1.75, 3.5), turned 0.7 rad (40 degrees) right, level"},
};

// ---- Module state ----------------------------------------------------------------

static struct {
    Float3 cam;   // eye position handed to the tree passes, copied as drawFrame does
    int gridSide; // trees per side of the grid pass
    int gridMode; // BillboardMode of the grid pass
    GLuint query; // occlusion query of the fragment count
    // Milliseconds per sample at the current pose.
    std::vector<double> samples[billboardModeCount][measureCount];
    std::vector<double> emptyFrameWall;
    std::vector<double> emptyFrameCpu;
    std::vector<double> floor;              // a finished scene that changes one pixel
    unsigned fragments[billboardModeCount]; // kept by the tree pass at the current pose
    unsigned covered[billboardModeCount];   // pixels its quads cover, cut-outs included
    // Milliseconds per grid pass at the start pose, the floor measured beside
    // them, and the fragments each grid pass keeps.
    std::vector<double> gridSamples[gridSideCount][billboardModeCount][gridVariantCount];
    std::vector<double> gridFloor;
    unsigned gridFragments[gridSideCount][billboardModeCount];
} bench;

// ---- Internal helpers ------------------------------------------------------------

// Milliseconds from the start of the work until GL has finished it.
static double timeFinished(void (*work)()) {
    glFinish();
    const double start = nowMilliseconds();
    work();
    glFinish();
    return nowMilliseconds() - start;
}

// Milliseconds until the work returns; GL finishes it afterwards, untimed.
static double timeCallingThread(void (*work)()) {
    glFinish();
    const double start = nowMilliseconds();
    work();
    const double elapsed = nowMilliseconds() - start;
    glFinish();
    return elapsed;
}

// The work finished, timed by the wall clock and by CPU time: of all threads
// into *cpu, of the calling thread into *threadCpu (when not null).
static double timeFinishedWithCpu(void (*work)(), double* cpu, double* threadCpu) {
    glFinish();
    const double cpuStart = processCpuMilliseconds();
    const double threadStart = threadCpuMilliseconds();
    const double start = nowMilliseconds();
    work();
    glFinish();
    const double elapsed = nowMilliseconds() - start;
    *cpu = processCpuMilliseconds() - cpuStart;
    if (threadCpu != nullptr) {
        *threadCpu = threadCpuMilliseconds() - threadStart;
    }
    return elapsed;
}

static void clearAndSwap() {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glutSwapBuffers();
}

// The least a finished scene can hold: the clear of one colour pixel.
static void clearOnePixel() {
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
}

// The frame's first steps. No key is held while timing, so the camera stays.
static void viewAndClear() {
    applyCameraMotion();
    bench.cam = camera.position;
    applyViewTransform();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

static void groundAndModels() {
    drawGroundAndSnowmanModels();
}

// The models of drawGroundAndSnowmanModels, where it puts them, without the
// ground quad before them.
static void modelsAlone() {
    glTranslatef(0.0f, 1.75f, 0.0f);
    for (int i = -1; i < 1; i++) {
        for (int j = -1; j < 1; j++) {
            glPushMatrix();
            glTranslatef(i * 10.0f, 0.0f, j * 10.0f);
            glCallList(snowmanDisplayList);
            glPopMatrix();
        }
    }
    glTranslatef(0.0f, -1.75f, 0.0f);
}

static void trees() {
    drawTrees(bench.cam);
}

static void overlay() {
    updateFrameRate();
    drawFrameRateOverlay();
}

static void swap() {
    glutSwapBuffers();
}

// The trees of a grid of bench.gridSide trees per side (the scene's grid:
// the demo's spacing, centred on the origin), with the per-tree code of
// drawTrees.
static void drawGridTrees() {
    const int count = bench.gridSide * bench.gridSide;
    for (int index = 0; index < count; index++) {
        drawTree(treeGridPosition(bench.gridSide, index), bench.cam, bench.gridMode);
    }
}

static void treeGrid() {
    drawTreeGrid(bench.cam, bench.gridMode, bench.gridSide);
}

// The grid's quads whole: no alpha test cuts the outline away and no depth
// test hides one behind another, so every pixel they cover counts.
static void wholeQuadGrid() {
    glDisable(GL_DEPTH_TEST);
    beginTreePass(treeTexture);
    glDisable(GL_ALPHA_TEST);
    drawGridTrees();
    endTreePass();
    glEnable(GL_DEPTH_TEST);
}

// The work drawn with only the bottom-left pixel writable: llvmpipe then
// bins and fills nothing, and what remains is the calling thread's share
// and the floor of a finished scene.
static double timeScissored(void (*work)()) {
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 1, 1);
    const double elapsed = timeFinished(work);
    glDisable(GL_SCISSOR_TEST);
    return elapsed;
}

// A frame begun as drawFrame begins it, untimed, so that the trees that
// follow meet the depth buffer of a real frame.
static void beginFrameUntimed() {
    viewAndClear();
    groundAndModels();
}

static void clearSamples() {
    for (auto& modeSamples : bench.samples) {
        for (std::vector<double>& s : modeSamples) {
            s.clear();
        }
    }
    bench.emptyFrameWall.clear();
    bench.emptyFrameCpu.clear();
    bench.floor.clear();
}

// One whole frame in every mode, then an empty one.
static void sampleFrameRound() {
    for (int mode = 0; mode < billboardModeCount; mode++) {
        billboardMode = mode;
        std::vector<double>* s = bench.samples[mode];
        double cpu = 0.0;
        double threadCpu = 0.0;
        s[FrameWall].push_back(timeFinishedWithCpu(drawFrame, &cpu, &threadCpu));
        s[FrameCpu].push_back(cpu);
        s[FrameThreadCpu].push_back(threadCpu);
    }
    double cpu = 0.0;
    bench.emptyFrameWall.push_back(timeFinishedWithCpu(clearAndSwap, &cpu, nullptr));
    bench.emptyFrameCpu.push_back(cpu);
}

// One frame pass by pass and the tree pass in detail, in every mode.
static void samplePassRound() {
    for (int mode = 0; mode < billboardModeCount; mode++) {
        billboardMode = mode;
        std::vector<double>* s = bench.samples[mode];
        s[ViewAndClear].push_back(timeFinished(viewAndClear));
        s[GroundAndModels].push_back(timeFinished(groundAndModels));
        double cpu = 0.0;
        s[TreePass].push_back(timeFinishedWithCpu(trees, &cpu, nullptr));
        s[TreesCpu].push_back(cpu);
        s[OverlayPass].push_back(timeFinished(overlay));
        s[SwapPass].push_back(timeFinished(swap));

        viewAndClear();
        s[ModelsAlone].push_back(timeFinished(modelsAlone));
        beginFrameUntimed();
        s[TreesCallingThread].push_back(timeCallingThread(trees));
        beginFrameUntimed();
        s[TreesScissored].push_back(timeScissored(trees));
    }
    bench.floor.push_back(timeFinished(clearOnePixel));
}

// Fragments that pass the depth and alpha tests in a frame begun as drawFrame
// begins it.
static unsigned countFragments(void (*work)()) {
    beginFrameUntimed();
    glBeginQuery(GL_SAMPLES_PASSED, bench.query);
    work();
    glEndQuery(GL_SAMPLES_PASSED);
    GLuint count = 0;
    glGetQueryObjectuiv(bench.query, GL_QUERY_RESULT, &count);
    return count;
}

static void samplePose() {
    for (int mode = 0; mode < billboardModeCount; mode++) {
        billboardMode = mode;
        bench.fragments[mode] = countFragments(trees);
        bench.gridSide = gridSides[0];
        bench.gridMode = mode;
        bench.covered[mode] = countFragments(wholeQuadGrid);
    }
    for (int round = 0; round < warmUpRounds; round++) {
        sampleFrameRound();
        samplePassRound();
    }
    clearSamples();
    for (int round = 0; round < frameRounds; round++) {
        sampleFrameRound();
    }
    for (int round = 0; round < passRounds; round++) {
        samplePassRound();
    }
}

static double median(int mode, Measure m) {
    return medianOf(bench.samples[mode][m]);
}

static const char* verdict(int mode, double ratio) {
    if (mode == NoBillboard) {
        return "(reference)";
    }
    return ratio <= goalRatio ? "yes" : "NO";
}

static void printFrameTable(const Pose& pose) {
    const double wallReference = median(NoBillboard, FrameWall);
    const double cpuReference = median(NoBillboard, FrameCpu);
    const double threadReference = median(NoBillboard, FrameThreadCpu);
    printf("\n### Frame time, pose \"%s\" (%s)\n\n", cameraPoseNames[pose.pose], pose.account);
    printf("Median of %d frames per mode; \"middle half\" is the 25th to 75th percentile of the "
           "wall-clock samples.\n\n",
           frameRounds);
    printf("| Mode | ms per frame | middle half | x NoBillboard | within %.2f x "
           "| CPU ms, all threads | x NoBillboard | within %.2f x "
           "| CPU ms, calling thread | x NoBillboard |\n",
           goalRatio, goalRatio);
    printf("|---|---:|---:|---:|---|---:|---:|---|---:|---:|\n");
    printf("| empty frame (clear + swap) | %.3f | %.2f - %.2f | %.3f | | %.3f | %.3f | | | |\n",
           medianOf(bench.emptyFrameWall), percentileOf(bench.emptyFrameWall, 0.25),
           percentileOf(bench.emptyFrameWall, 0.75), medianOf(bench.emptyFrameWall) / wallReference,
           medianOf(bench.emptyFrameCpu), medianOf(bench.emptyFrameCpu) / cpuReference);
    for (int mode = 0; mode < billboardModeCount; mode++) {
        const std::vector<double>& wall = bench.samples[mode][FrameWall];
        const double wallRatio = median(mode, FrameWall) / wallReference;
        const double cpuRatio = median(mode, FrameCpu) / cpuReference;
        printf("| %d %s | %.3f | %.2f - %.2f | %.3f | %s | %.3f | %.3f | %s | %.3f | %.3f |\n",
               mode, techniqueName(mode), median(mode, FrameWall), percentileOf(wall, 0.25),
               percentileOf(wall, 0.75), wallRatio, verdict(mode, wallRatio),
               median(mode, FrameCpu), cpuRatio, verdict(mode, cpuRatio),
               median(mode, FrameThreadCpu), median(mode, FrameThreadCpu) / threadReference);
    }
}

static void printPassTable(const Pose& pose) {
    printf("\n### One frame pass by pass, pose \"%s\" (median ms of %d frames)\n\n",
           cameraPoseNames[pose.pose], passRounds);
    printf("| Mode | view + clear | ground + models | models alone | trees | overlay | swap "
           "| sum of passes | whole frame |\n");
    printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    const Measure passes[] = {ViewAndClear, GroundAndModels, TreePass, OverlayPass, SwapPass};
    for (int mode = 0; mode < billboardModeCount; mode++) {
        double sum = 0.0;
        for (Measure m : passes) {
            sum += median(mode, m);
        }
        printf("| %d %s | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f |\n", mode,
               techniqueName(mode), median(mode, ViewAndClear), median(mode, GroundAndModels),
               median(mode, ModelsAlone), median(mode, TreePass), median(mode, OverlayPass),
               median(mode, SwapPass), sum, median(mode, FrameWall));
    }
    // The swap alone finishes no new scene, so it pays no floor.
    const double floor = medianOf(bench.floor);
    double netSum = floor + median(NoBillboard, SwapPass);
    for (Measure m : {ViewAndClear, GroundAndModels, TreePass, OverlayPass}) {
        netSum += median(NoBillboard, m) - floor;
    }
    printf("| %d %s, net of the floor | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f "
           "| %.3f (one floor included) | %.3f |\n",
           NoBillboard, techniqueName(NoBillboard), median(NoBillboard, ViewAndClear) - floor,
           median(NoBillboard, GroundAndModels) - floor, median(NoBillboard, ModelsAlone) - floor,
           median(NoBillboard, TreePass) - floor, median(NoBillboard, OverlayPass) - floor,
           median(NoBillboard, SwapPass), netSum, median(NoBillboard, FrameWall));
    printf("\nFloor: a finished scene that only clears one pixel takes %.3f ms (median) here. "
           "Every pass timed on its own pays it once, the whole frame about once, which is why "
           "the passes add up to more than the frame; the last row takes it off each pass.\n",
           floor);
}

static void printTreeDetailTable(const Pose& pose) {
    const double reference = median(NoBillboard, TreePass);
    printf("\n### The tree pass in detail, pose \"%s\" (median ms of %d passes)\n\n",
           cameraPoseNames[pose.pose], passRounds);
    printf("| Mode | tree pass | - NoBillboard | CPU ms, all threads | - NoBillboard "
           "| on the calling thread | through a 1-pixel scissor "
           "| fragments kept | x NoBillboard | pixels the quads cover | x NoBillboard |\n");
    printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (int mode = 0; mode < billboardModeCount; mode++) {
        printf(
            "| %d %s | %.3f | %+.3f | %.3f | %+.3f | %.3f | %.3f | %u | %.3f | %u | %.3f |\n", mode,
            techniqueName(mode), median(mode, TreePass), median(mode, TreePass) - reference,
            median(mode, TreesCpu), median(mode, TreesCpu) - median(NoBillboard, TreesCpu),
            median(mode, TreesCallingThread), median(mode, TreesScissored), bench.fragments[mode],
            static_cast<double>(bench.fragments[mode]) / bench.fragments[NoBillboard],
            bench.covered[mode],
            static_cast<double>(bench.covered[mode]) / bench.covered[NoBillboard]);
    }
    printf("\nFragments kept pass the alpha and depth tests; the pixels the quads cover are "
           "counted with both tests off (the same quads, each pixel once per quad).\n");
}

static void sampleGrids() {
    for (int g = 0; g < gridSideCount; g++) {
        bench.gridSide = gridSides[g];
        for (int mode = 0; mode < billboardModeCount; mode++) {
            bench.gridMode = mode;
            bench.gridFragments[g][mode] = countFragments(treeGrid);
        }
    }
    for (int round = 0; round < warmUpRounds + gridRounds; round++) {
        for (int g = 0; g < gridSideCount; g++) {
            bench.gridSide = gridSides[g];
            for (int mode = 0; mode < billboardModeCount; mode++) {
                bench.gridMode = mode;
                beginFrameUntimed();
                const double finished = timeFinished(treeGrid);
                beginFrameUntimed();
                const double callingThread = timeCallingThread(treeGrid);
                if (round >= warmUpRounds) {
                    bench.gridSamples[g][mode][GridFinished].push_back(finished);
                    bench.gridSamples[g][mode][GridCallingThread].push_back(callingThread);
                }
            }
        }
        if (round >= warmUpRounds) {
            bench.gridFloor.push_back(timeFinished(clearOnePixel));
        }
    }
}

// Per tree: the finished pass less one floor, or the calling thread's time.
static void printGridTable(GridVariant variant, const char* title) {
    const int firstTrees = gridSides[0] * gridSides[0];
    const int lastTrees = gridSides[gridSideCount - 1] * gridSides[gridSideCount - 1];
    const double floor = variant == GridFinished ? medianOf(bench.gridFloor) : 0.0;
    printf("\n### %s\n\n| Mode |", title);
    for (int side : gridSides) {
        printf(" %d trees: ms | us/tree |", side * side);
    }
    printf(" us/tree, %d vs %d |\n|---|", lastTrees, firstTrees);
    for (int g = 0; g < gridSideCount; g++) {
        printf("---:|---:|");
    }
    printf("---:|\n");
    for (int mode = 0; mode < billboardModeCount; mode++) {
        printf("| %d %s |", mode, techniqueName(mode));
        double perTree[gridSideCount];
        for (int g = 0; g < gridSideCount; g++) {
            const double ms = medianOf(bench.gridSamples[g][mode][variant]);
            perTree[g] = 1000.0 * (ms - floor) / (gridSides[g] * gridSides[g]);
            printf(" %.3f | %.2f |", ms, perTree[g]);
        }
        printf(" %.2f x |\n", perTree[gridSideCount - 1] / perTree[0]);
    }
}

static void printGridFragments() {
    printf("\nFragments kept by the tree pass (NoBillboard):");
    for (int g = 0; g < gridSideCount; g++) {
        printf(" %d trees %u%s", gridSides[g] * gridSides[g], bench.gridFragments[g][NoBillboard],
               g + 1 < gridSideCount ? ";" : ".");
    }
    printf(" The floor of a finished scene was %.3f ms.\n", medianOf(bench.gridFloor));
}

// ---- Public functions ------------------------------------------------------------

int main(int argc, char** argv) {
    openBenchWindow(&argc, argv, "Frostlings frame benchmark");
    if (argc == 2 && strcmp(argv[1], "--renderer") == 0) {
        printf("%s\n", glRendererLine());
        return 0;
    }
    if (argc != 1) {
        fprintf(stderr, "usage: bench_frame [--renderer]   (run in data/)\n");
        return 2;
    }

    setupScene();
    if (treeImage == nullptr || treeImage->status != TgaOk || treeImage->bitsPerPixel != 32) {
        fprintf(stderr, "bench_frame: tree.tga is not usable here; run it in data/\n");
        return 1;
    }
    handleReshape(defaultWindowWidth, defaultWindowHeight);
    glGenQueries(1, &bench.query);
    const ViewCamera startCamera = camera;

    printf("## Frame benchmark\n\n");
    printf("Renderer: %s. Window %d x %d. Frames are timed with glFinish before and after "
           "each timed piece of work, so llvmpipe's rasteriser threads finish inside it. "
           "Modes are interleaved within each round; %d warm-up rounds are not counted.\n",
           glRendererLine(), defaultWindowWidth, defaultWindowHeight, warmUpRounds);
    int previousPose = CameraPoseStart;
    for (const Pose& pose : poses) {
        // The camera through the demo's key handlers, as a user moves it.
        reachCameraPose(previousPose, pose.pose, applyCameraMotion);
        previousPose = pose.pose;
        samplePose();
        printFrameTable(pose);
        printPassTable(pose);
        printTreeDetailTable(pose);
        fflush(stdout);
    }

    camera = startCamera;
    sampleGrids();
    printf("\n## Tree pass by grid size, pose \"start\" (median ms of %d passes)\n", gridRounds);
    printGridTable(GridFinished, "Finished pass (beginTreePass, drawTree per tree, "
                                 "endTreePass); us/tree after taking off one floor");
    printGridTable(GridCallingThread, "The same pass on the calling thread only (the technique, "
                                      "Mesa's state handling, vertex work and binning)");
    printGridFragments();

    return reportGlErrors("bench_frame");
}
