// bench_billboard_set: the demo's per-tree pass against one billboard set
// (fill plus one draw), for grids of 400, 6,400 and 102,400 trees and every
// technique, in the demo's window at the demo's start pose (culled, and
// sorted front to back); then the fill alone per billboard (with colours,
// frames and a tilted axis too), what the back-to-front sort adds at
// 102,400 with the keys of techniques 0, 4 and 5 (the true ones also with
// the pivot outside the quad), and an update of every position.
//
//   usage: bench_billboard_set     Markdown tables on standard output
//
// Run it in data/: setupScene reads tree.tga, and both paths draw it.
//
// Each timed pass runs between two glFinish calls (llvmpipe rasterises on
// its own threads after the calls return). Two figures come from the same
// run: the calling thread's CPU time (the technique, the fill, Mesa's state
// handling, vertex work and binning) and the wall clock up to the second
// glFinish (the frame time of the pass, rasterising included). Paths and
// techniques are interleaved in every round; figures are medians.
//
// The set is drawn two ways: from client arrays (what billboard_set does)
// and from a buffer object refilled with glBufferData each frame, to show
// which is faster on this GL.

// glGenBuffers and friends, for the buffer-object variant.
#define GL_GLEXT_PROTOTYPES 1

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <GL/glut.h>

#include "bench_support.h"
#include "billboard_set.h"
#include "camera.h"
#include "scene.h"

// ---- Constants -----------------------------------------------------------------

static const int gridSides[] = {20, 80, 320}; // 400, 6,400 and 102,400 trees
static const int gridCount = sizeof gridSides / sizeof gridSides[0];
// Rounds per grid, after warmUpRounds uncounted ones: fewer for the large
// grids, whose per-tree pass takes a quarter of a second.
static const int roundsPerGrid[gridCount] = {41, 15, 7};
static const int warmUpRounds = 2;
static const float treeSize = 6.0f;

// The fill alone: each sample fills about this many billboards in a loop.
static const int fillBillboardsPerSample = 2000000;
static const int fillSamples = 15;
static const int sortSamples = 31;
// The sort's keys: the distance along the shared normal (ScreenSpherical),
// to the eye (TrueSpherical) and to the eye across the axis
// (TrueCylindrical); then the true techniques with the pivot a width to the
// left of the quad, whose keys read each billboard's size.
struct SortRow {
    BillboardTechnique technique;
    float pivotU;
};
static const SortRow sortRows[] = {{BillboardScreenSpherical, 0.5f},
                                   {BillboardTrueSpherical, 0.5f},
                                   {BillboardTrueCylindrical, 0.5f},
                                   {BillboardTrueSpherical, -1.0f},
                                   {BillboardTrueCylindrical, -1.0f}};
static const int sortRowCount = sizeof sortRows / sizeof sortRows[0];

// Goals.
static const double passRatioGoal = 0.15; // set / per-tree, at 6,400 and 102,400
// The set's frame sorted front to back / the per-tree frame, at 6,400.
static const double frontToBackRatioGoal = 0.12;
// The culled set's fill + draw at 102,400 / at 6,400, calling thread.
static const double culledGrowthGoal = 2.0;
// ns per billboard at 102,400: the cheating techniques and Fixed, true
// cylindrical with the default axis and with another, true spherical; what
// colours and frames each add.
static const double cheatingFillGoalNs = 2.5;
static const double trueCylindricalFillGoalNs = 12;
static const double anyAxisFillGoalNs = 25;
static const double trueSphericalFillGoalNs = 20;
static const double attributeFillGoalNs = 1;
static const double sortGoalMs = 3;
static const double updateGoalMs = 0.2; // every position of 102,400
static const int updateSamples = 31;

// ---- Types -----------------------------------------------------------------------

enum Path {
    PerTree,            // beginTreePass, drawTree per tree, endTreePass
    SetClientArrays,    // fill + billboardSetDraw
    SetCulled,          // the same with the set's culling on
    SetCulledScissored, // the same through a 1 x 1 scissor box: all but the pixels
    SetFrontToBack,     // fill sorted nearest first + billboardSetDraw, no culling
    SetBufferObject,    // fill + a buffer object refilled per frame
    FloorPass,          // a finished scene that only clears one pixel
    pathCount
};
enum Measure { CallingThread, Frame, measureCount };

// ---- Module state ----------------------------------------------------------------

static struct {
    std::vector<Float3> positions[gridCount]; // the grids
    BillboardSet* sets[gridCount];            // one set per grid
    std::vector<Float3>* grid;                // the grid of the pass being timed
    BillboardSet* set;                        // its set
    BillboardView view;                       // the start pose's view
    float projection[16];                     // the demo's perspective, for culling
    Float3 eye;
    int technique;                       // of the pass being timed
    GLuint vertexBuffer, texCoordBuffer; // the buffer-object variant's
    std::vector<double> samples[gridCount][billboardTechniqueCount][pathCount][measureCount];
    double fillNs[gridCount][billboardTechniqueCount];
    // 400 billboards taken evenly from the largest grid (every 256th), so
    // spread over its area: the fill of the same geometry at a small count.
    BillboardSet* spreadSet;
    double spreadFillNs[billboardTechniqueCount];
    // At 102,400, technique 0 unless named: with a tilted axis (technique
    // 5), with colours, with frames; ns per billboard.
    double anyAxisFillNs, colouredFillNs, framedFillNs;
    // The same sorted back to front, which writes every quad's colours and
    // texture coordinates each fill: plain, with colours, with frames.
    double sortedFillNs, colouredSortedFillNs, framedSortedFillNs;
    // Fills of the largest grid sorted back to front and unsorted, ms, for
    // each of sortRows: the sort's keys differ by technique and pivot.
    double sortedFillMs[sortRowCount], unsortedFillMs[sortRowCount];
    double updateMs; // every position of the largest grid
} bench;

// ---- Internal helpers ------------------------------------------------------------

// Makes grid g and its set; the texture coordinates never change, so they
// are uploaded to the buffer-object variant's buffer once per grid.
static void makeGrid(int g) {
    const int side = gridSides[g];
    std::vector<Float3>& positions = bench.positions[g];
    // The scene's grid: the demo's spacing, centred on the origin.
    for (int index = 0; index < side * side; index++) {
        positions.push_back(treeGridPosition(side, index));
    }
    if (billboardSetCreate(static_cast<int>(positions.size()), positions.data(), nullptr, nullptr,
                           treeSize, treeSize, &bench.sets[g]) != BillboardOk) {
        fprintf(stderr, "bench_billboard_set: cannot create a set of %zu\n", positions.size());
        exit(1);
    }
}

static void useGrid(int g) {
    bench.grid = &bench.positions[g];
    bench.set = bench.sets[g];
    glBindBuffer(GL_ARRAY_BUFFER, bench.texCoordBuffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof(float) * 8 * bench.grid->size(),
                 billboardSetTexCoords(bench.set), GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

static void fillWithOrDie(BillboardSortOrder sort, const BillboardOptions& options) {
    // The bench's modes are the techniques of the same number.
    if (billboardSetFill(bench.set, bench.view, static_cast<BillboardTechnique>(bench.technique),
                         options, sort) != BillboardOk) {
        fprintf(stderr, "bench_billboard_set: fill failed\n");
        exit(1);
    }
}

static void fillOrDie(BillboardSortOrder sort) {
    fillWithOrDie(sort, billboardDefaultOptions());
}

static void perTreePass() {
    beginTreePass(treeTexture);
    for (const Float3& p : *bench.grid) {
        drawTree(p, bench.eye, bench.technique);
    }
    endTreePass();
}

static void setPass() {
    beginTreePass(treeTexture);
    fillOrDie(BillboardUnsorted);
    billboardSetDraw(bench.set);
    endTreePass();
}

// As setPass, nearest first: the depth test then rejects hidden fragments
// before they are textured and tested for alpha.
static void frontToBackSetPass() {
    beginTreePass(treeTexture);
    fillOrDie(BillboardFrontToBack);
    billboardSetDraw(bench.set);
    endTreePass();
}

// As setPass, with the set's culling on: the quads outside the view volume
// are left out of the fill.
static void culledSetPass() {
    billboardSetChangeCulling(bench.set, bench.projection);
    setPass();
    billboardSetChangeCulling(bench.set, nullptr);
}

static void culledScissoredSetPass() {
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 1, 1);
    culledSetPass();
    glDisable(GL_SCISSOR_TEST);
}

// What every separately finished piece of work pays on llvmpipe.
static void floorPass() {
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
}

// As setPass, but the vertices go through a buffer object each frame.
static void bufferObjectPass() {
    beginTreePass(treeTexture);
    fillOrDie(BillboardUnsorted);
    const int quads = billboardSetFilledQuads(bench.set);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glBindBuffer(GL_ARRAY_BUFFER, bench.vertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof(float) * 12 * quads, billboardSetVertices(bench.set),
                 GL_STREAM_DRAW);
    glVertexPointer(3, GL_FLOAT, 0, nullptr);
    glBindBuffer(GL_ARRAY_BUFFER, bench.texCoordBuffer);
    glTexCoordPointer(2, GL_FLOAT, 0, nullptr);
    glDrawArrays(GL_QUADS, 0, 4 * quads);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    endTreePass();
}

// One pass from a cleared frame: the calling thread's CPU time and the wall
// clock, both up to the glFinish after it.
static void samplePasses(int g) {
    void (*const passes[pathCount])() = {
        perTreePass,        setPass,          culledSetPass, culledScissoredSetPass,
        frontToBackSetPass, bufferObjectPass, floorPass};
    for (int round = 0; round < warmUpRounds + roundsPerGrid[g]; round++) {
        for (int t = 0; t < billboardTechniqueCount; t++) {
            bench.technique = t;
            for (int path = 0; path < pathCount; path++) {
                double threadMs = 0.0;
                double frameMs = 0.0;
                timePass(passes[path], &threadMs, &frameMs);
                if (round >= warmUpRounds) {
                    bench.samples[g][t][path][CallingThread].push_back(threadMs);
                    bench.samples[g][t][path][Frame].push_back(frameMs);
                }
            }
        }
    }
}

// Ns per billboard of one loop of fills of about fillBillboardsPerSample
// billboards, on the calling thread.
static double fillNanoseconds(BillboardSortOrder sort,
                              const BillboardOptions& options = billboardDefaultOptions()) {
    const int count = billboardSetCount(bench.set);
    const int repeats = fillBillboardsPerSample / count > 0 ? fillBillboardsPerSample / count : 1;
    const double start = threadCpuMilliseconds();
    for (int r = 0; r < repeats; r++) {
        fillWithOrDie(sort, options);
    }
    return (threadCpuMilliseconds() - start) * 1e6 / repeats / count;
}

// Every grid and technique in every round, so a slow spell of the shared
// machine touches them alike; medians.
static void sampleFills() {
    std::vector<double> samples[gridCount][billboardTechniqueCount];
    std::vector<double> spreadSamples[billboardTechniqueCount];
    std::vector<Float3> spread;
    const std::vector<Float3>& largest = bench.positions[gridCount - 1];
    for (size_t i = 0; i < largest.size(); i += largest.size() / 400) {
        spread.push_back(largest[i]);
    }
    billboardSetCreate(static_cast<int>(spread.size()), spread.data(), nullptr, nullptr, treeSize,
                       treeSize, &bench.spreadSet);
    // The largest grid again, with colours and with frames (varied, so that
    // the copies are not all alike).
    const int largestCount = static_cast<int>(largest.size());
    std::vector<unsigned char> colours(4 * largest.size());
    std::vector<int> frameIndices(largest.size());
    for (int i = 0; i < largestCount; i++) {
        colours[4 * i] = static_cast<unsigned char>(i);
        colours[4 * i + 1] = static_cast<unsigned char>(i >> 8);
        colours[4 * i + 2] = colours[4 * i + 3] = 255;
        frameIndices[i] = i % 8;
    }
    BillboardSetDescription description = {};
    description.count = largestCount;
    description.positions = largest.data();
    description.width = description.height = treeSize;
    description.colours = colours.data();
    BillboardSet* coloured = nullptr;
    BillboardSet* framed = nullptr;
    billboardSetCreateFrom(description, &coloured);
    description.colours = nullptr;
    description.frameIndices = frameIndices.data();
    description.frameColumns = 4;
    description.frameRows = 2;
    billboardSetCreateFrom(description, &framed);
    BillboardOptions tilted = billboardDefaultOptions();
    tilted.axis = {0.1f, 1.0f, 0.05f};
    std::vector<double> anyAxis, colouredNs, framedNs, sortedNs, colouredSortedNs, framedSortedNs;
    for (int s = 0; s < fillSamples; s++) {
        bench.set = bench.sets[gridCount - 1];
        bench.technique = BillboardTrueCylindrical;
        anyAxis.push_back(fillNanoseconds(BillboardUnsorted, tilted));
        bench.technique = BillboardScreenSpherical;
        sortedNs.push_back(fillNanoseconds(BillboardBackToFront));
        bench.set = coloured;
        colouredNs.push_back(fillNanoseconds(BillboardUnsorted));
        colouredSortedNs.push_back(fillNanoseconds(BillboardBackToFront));
        bench.set = framed;
        framedNs.push_back(fillNanoseconds(BillboardUnsorted));
        framedSortedNs.push_back(fillNanoseconds(BillboardBackToFront));
        for (int g = 0; g <= gridCount; g++) {
            bench.set = g < gridCount ? bench.sets[g] : bench.spreadSet;
            for (int t = 0; t < billboardTechniqueCount; t++) {
                bench.technique = t;
                (g < gridCount ? samples[g][t] : spreadSamples[t])
                    .push_back(fillNanoseconds(BillboardUnsorted));
            }
        }
    }
    for (int t = 0; t < billboardTechniqueCount; t++) {
        for (int g = 0; g < gridCount; g++) {
            bench.fillNs[g][t] = medianOf(samples[g][t]);
        }
        bench.spreadFillNs[t] = medianOf(spreadSamples[t]);
    }
    bench.anyAxisFillNs = medianOf(anyAxis);
    bench.colouredFillNs = medianOf(colouredNs);
    bench.framedFillNs = medianOf(framedNs);
    bench.sortedFillNs = medianOf(sortedNs);
    bench.colouredSortedFillNs = medianOf(colouredSortedNs);
    bench.framedSortedFillNs = medianOf(framedSortedNs);
    billboardSetRelease(bench.spreadSet);
    billboardSetRelease(coloured);
    billboardSetRelease(framed);
}

// Every position of the largest grid written again, as a program that
// moves all its billboards each frame does.
static void sampleUpdate() {
    BillboardSet* set = bench.sets[gridCount - 1];
    const std::vector<Float3>& positions = bench.positions[gridCount - 1];
    std::vector<double> samples;
    for (int s = 0; s < updateSamples; s++) {
        const double start = threadCpuMilliseconds();
        if (billboardSetUpdatePositions(set, 0, billboardSetCount(set), positions.data()) !=
            BillboardOk) {
            fprintf(stderr, "bench_billboard_set: update failed\n");
            exit(1);
        }
        samples.push_back(threadCpuMilliseconds() - start);
    }
    bench.updateMs = medianOf(samples);
}

// Fills of the largest grid with and without the sort, interleaved, for
// each of sortRows.
static void sampleSort() {
    bench.set = bench.sets[gridCount - 1];
    std::vector<double> sorted[sortRowCount], unsorted[sortRowCount];
    for (int s = 0; s < sortSamples; s++) {
        for (int k = 0; k < sortRowCount; k++) {
            bench.technique = sortRows[k].technique;
            BillboardOptions options = billboardDefaultOptions();
            options.pivotU = sortRows[k].pivotU;
            for (BillboardSortOrder sort : {BillboardBackToFront, BillboardUnsorted}) {
                const double start = threadCpuMilliseconds();
                fillWithOrDie(sort, options);
                (sort != BillboardUnsorted ? sorted : unsorted)[k].push_back(
                    threadCpuMilliseconds() - start);
            }
        }
    }
    for (int k = 0; k < sortRowCount; k++) {
        bench.sortedFillMs[k] = medianOf(sorted[k]);
        bench.unsortedFillMs[k] = medianOf(unsorted[k]);
    }
}

static double median(int g, int t, Path path, Measure m) {
    return medianOf(bench.samples[g][t][path][m]);
}

// Per technique: thread CPU and frame time of the per-tree pass, of the set
// and of the set with culling, each set beside its ratio to the per-tree pass.
static void printPassTable(int g, int* misses) {
    const int trees = gridSides[g] * gridSides[g];
    const bool goalApplies = g > 0;
    printf("\n### %d trees: per-tree pass against the set (median ms of %d passes)\n\n", trees,
           roundsPerGrid[g]);
    printf("| Technique | thread CPU: per-tree | set | ratio | set, culled | ratio | "
           "frame: per-tree | set | ratio | set, culled | ratio |%s\n",
           goalApplies ? " goal <= 0.15: set, culled |" : "");
    printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|%s\n",
           goalApplies ? "---|" : "");
    for (int t = 0; t < billboardTechniqueCount; t++) {
        printf("| %d %s |", t, techniqueName(t));
        bool met[2] = {true, true};
        for (Measure m : {CallingThread, Frame}) {
            const double perTree = median(g, t, PerTree, m);
            printf(" %.3f |", perTree);
            for (Path path : {SetClientArrays, SetCulled}) {
                const double ratio = median(g, t, path, m) / perTree;
                met[path == SetCulled] = met[path == SetCulled] && ratio <= passRatioGoal;
                printf(" %.3f | %.3f |", median(g, t, path, m), ratio);
            }
        }
        if (goalApplies) {
            // The goal is the culled set's; the plain set's verdict is shown beside it.
            *misses += met[1] ? 0 : 1;
            printf(" %s, %s |", goalVerdict(met[0]), goalVerdict(met[1]));
        }
        printf("\n");
    }
    // What the culled set's frame is made of, technique 0.
    printf("\nOf the culled set's frame (technique 0, %.3f ms): through a 1 x 1 scissor box "
           "%.3f ms (all but the filling of pixels); a finished scene that clears one pixel "
           "%.3f ms.\n",
           median(g, 0, SetCulled, Frame), median(g, 0, SetCulledScissored, Frame),
           median(g, 0, FloorPass, Frame));
}

// At 6,400 trees: the set's frame sorted front to back against the
// per-tree frame and the unsorted set's.
static void printFrontToBackTable(int* misses) {
    const int g = 1;
    printf("\n### Front to back, %d alpha-tested trees (median frame ms)\n\n| Technique | "
           "per-tree | set | set, front to back | ratio to per-tree | goal <= %.2f |\n"
           "|---|---:|---:|---:|---:|---|\n",
           gridSides[g] * gridSides[g], frontToBackRatioGoal);
    for (int t = 0; t < billboardTechniqueCount; t++) {
        const double perTree = median(g, t, PerTree, Frame);
        const double ratio = median(g, t, SetFrontToBack, Frame) / perTree;
        const bool met = ratio <= frontToBackRatioGoal;
        *misses += met ? 0 : 1;
        printf("| %d %s | %.3f | %.3f | %.3f | %.3f | %s |\n", t, techniqueName(t), perTree,
               median(g, t, SetClientArrays, Frame), median(g, t, SetFrontToBack, Frame), ratio,
               goalVerdict(met));
    }
}

// The culled set's cost on the calling thread at 102,400 against 6,400:
// with culling by cells it follows what is in view, not the count.
static void printCulledGrowthTable(int* misses) {
    const int small = 1;
    const int large = gridCount - 1;
    printf("\n### The culled set at %d against %d trees (fill + draw, median thread CPU ms)\n\n"
           "| Technique | %d | %d | ratio | goal <= %.0f |\n|---|---:|---:|---:|---|\n",
           gridSides[large] * gridSides[large], gridSides[small] * gridSides[small],
           gridSides[small] * gridSides[small], gridSides[large] * gridSides[large],
           culledGrowthGoal);
    for (int t = 0; t < billboardTechniqueCount; t++) {
        const double few = median(small, t, SetCulled, CallingThread);
        const double many = median(large, t, SetCulled, CallingThread);
        const bool met = many / few <= culledGrowthGoal;
        *misses += met ? 0 : 1;
        printf("| %d %s | %.3f | %.3f | %.2f | %s |\n", t, techniqueName(t), few, many, many / few,
               goalVerdict(met));
    }
}

static void printDrawPathTable() {
    printf("\n### The set's draw: client arrays against a buffer object refilled per frame "
           "(median ms, fill included)\n\n| Trees | Technique | client arrays: thread CPU | "
           "buffer object: thread CPU | client arrays: frame | buffer object: frame |\n"
           "|---:|---|---:|---:|---:|---:|\n");
    for (int g = 0; g < gridCount; g++) {
        for (int t : {0, 5}) {
            printf("| %d | %d %s | %.3f | %.3f | %.3f | %.3f |\n", gridSides[g] * gridSides[g], t,
                   techniqueName(t), median(g, t, SetClientArrays, CallingThread),
                   median(g, t, SetBufferObject, CallingThread),
                   median(g, t, SetClientArrays, Frame), median(g, t, SetBufferObject, Frame));
        }
    }
}

// The fill goal of a technique at the largest grid, ns per billboard.
static double fillGoalNs(int t) {
    if (t == BillboardTrueCylindrical) {
        return trueCylindricalFillGoalNs;
    }
    return t == BillboardTrueSpherical ? trueSphericalFillGoalNs : cheatingFillGoalNs;
}

static void printFillTable(int* misses) {
    printf("\n### The fill alone (ns per billboard, calling thread, median of %d loops of about "
           "%d billboards)\n\n| Technique |",
           fillSamples, fillBillboardsPerSample);
    for (int side : gridSides) {
        printf(" %d |", side * side);
    }
    // The ratio is shown, not held to a goal: at about a nanosecond a
    // billboard the fill runs at memory speed, and the smaller grids' arrays
    // stay in the caches while the largest one's (6 MB) do not.
    printf(" goal at %d | largest / smallest | 400 spread over the %d grid's area |\n|---|",
           gridSides[gridCount - 1] * gridSides[gridCount - 1],
           gridSides[gridCount - 1] * gridSides[gridCount - 1]);
    for (int g = 0; g < gridCount; g++) {
        printf("---:|");
    }
    printf("---|---:|---:|\n");
    for (int t = 0; t < billboardTechniqueCount; t++) {
        double smallest = bench.fillNs[0][t];
        double largest = bench.fillNs[0][t];
        printf("| %d %s |", t, techniqueName(t));
        for (int g = 0; g < gridCount; g++) {
            printf(" %.2f |", bench.fillNs[g][t]);
            smallest = bench.fillNs[g][t] < smallest ? bench.fillNs[g][t] : smallest;
            largest = bench.fillNs[g][t] > largest ? bench.fillNs[g][t] : largest;
        }
        const bool met = bench.fillNs[gridCount - 1][t] <= fillGoalNs(t);
        *misses += met ? 0 : 1;
        printf(" <= %.1f ns: %s | %.2f x | %.2f |\n", fillGoalNs(t), goalVerdict(met),
               largest / smallest, bench.spreadFillNs[t]);
    }
    const double plain = bench.fillNs[gridCount - 1][BillboardScreenSpherical];
    const struct {
        const char* what;
        double ns, goal;
    } extras[] = {
        {"5 TrueCylindrical, axis (0.1, 1, 0.05)", bench.anyAxisFillNs, anyAxisFillGoalNs},
        {"0 ScreenSpherical with colours: adds", bench.colouredFillNs - plain, attributeFillGoalNs},
        {"0 ScreenSpherical with frames: adds", bench.framedFillNs - plain, attributeFillGoalNs},
        {"the same sorted back to front, colours: add",
         bench.colouredSortedFillNs - bench.sortedFillNs, attributeFillGoalNs},
        {"the same sorted back to front, frames: add",
         bench.framedSortedFillNs - bench.sortedFillNs, attributeFillGoalNs},
    };
    printf("\n| At %d | ns per billboard | goal |\n|---|---:|---|\n",
           gridSides[gridCount - 1] * gridSides[gridCount - 1]);
    for (const auto& extra : extras) {
        const bool met = extra.ns <= extra.goal;
        *misses += met ? 0 : 1;
        printf("| %s | %.2f | <= %.1f ns: %s |\n", extra.what, extra.ns, extra.goal,
               goalVerdict(met));
    }
}

static void printSortTable(int* misses) {
    printf("\n### Back-to-front sort of %d billboards (median of %d fills, calling thread)\n\n"
           "| Technique | pivot | fill, sorted: ms | fill, unsorted: ms | the sort adds: ms | "
           "goal <= %.0f ms |\n|---|---:|---:|---:|---:|---|\n",
           billboardSetCount(bench.set), sortSamples, sortGoalMs);
    for (int k = 0; k < sortRowCount; k++) {
        const double sortMs = bench.sortedFillMs[k] - bench.unsortedFillMs[k];
        const bool met = sortMs <= sortGoalMs;
        *misses += met ? 0 : 1;
        printf("| %d %s | (%.1f, 0) | %.3f | %.3f | %.3f | %s |\n", sortRows[k].technique,
               techniqueName(sortRows[k].technique), sortRows[k].pivotU, bench.sortedFillMs[k],
               bench.unsortedFillMs[k], sortMs, goalVerdict(met));
    }
}

static void printUpdateTable(int* misses) {
    const bool met = bench.updateMs <= updateGoalMs;
    *misses += met ? 0 : 1;
    printf("\n### An update of every position (%d billboards, median of %d, calling thread)\n\n"
           "| ms | goal <= %.1f ms |\n|---:|---|\n| %.3f | %s |\n",
           billboardSetCount(bench.sets[gridCount - 1]), updateSamples, updateGoalMs,
           bench.updateMs, goalVerdict(met));
}

// ---- Public functions ------------------------------------------------------------

int main(int argc, char** argv) {
    openBenchWindow(&argc, argv, "Frostlings billboard set benchmark");
    if (argc != 1) {
        fprintf(stderr, "usage: bench_billboard_set   (run in data/)\n");
        return 2;
    }
    setupScene();
    if (treeImage == nullptr || treeImage->status != TgaOk || treeImage->bitsPerPixel != 32) {
        fprintf(stderr, "bench_billboard_set: tree.tga is not usable here; run it in data/\n");
        return 1;
    }
    handleReshape(defaultWindowWidth, defaultWindowHeight);
    applyViewTransform();
    glGetFloatv(GL_MODELVIEW_MATRIX, bench.view.matrix);
    glGetFloatv(GL_PROJECTION_MATRIX, bench.projection);
    bench.eye = camera.position;
    bench.view.eye = bench.eye;
    // The colour the demo's trees are drawn in.
    glColor3f(1.0f, 0.5f, 0.5f);
    glGenBuffers(1, &bench.vertexBuffer);
    glGenBuffers(1, &bench.texCoordBuffer);

    printf("## Billboard set benchmark\n\nRenderer: %s. Window %d x %d, the demo's start pose "
           "and tree spacing. Each pass is timed from a glFinish to a glFinish: thread CPU is "
           "the calling thread's CPU time, frame the wall clock, rasterising included.\n",
           glRendererLine(), defaultWindowWidth, defaultWindowHeight);
    int misses = 0;
    for (int g = 0; g < gridCount; g++) {
        makeGrid(g);
        useGrid(g);
        samplePasses(g);
        printPassTable(g, &misses);
        fflush(stdout);
    }
    printFrontToBackTable(&misses);
    printCulledGrowthTable(&misses);
    printDrawPathTable();
    sampleFills();
    printFillTable(&misses);
    sampleSort();
    printSortTable(&misses);
    sampleUpdate();
    printUpdateTable(&misses);
    printf("\nGoals missed: %d.\n", misses);

    for (BillboardSet* set : bench.sets) {
        billboardSetRelease(set);
    }
    glDeleteBuffers(1, &bench.vertexBuffer);
    glDeleteBuffers(1, &bench.texCoordBuffer);
    return reportGlErrors("bench_billboard_set");
}
