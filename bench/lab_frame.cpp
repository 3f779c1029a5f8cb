// bench_lab: the lab's whole frame (drawLabFrame) at 6,400 and 102,400
// trees, the demo's per-tree calls against one billboard set, unculled and
// culled (the lab's default), every technique; then the panel's own
// frame-time figure beside the benchmark's.
//
//   usage: bench_lab [occlusion]   Markdown tables on standard output; run in
//                                  data/; with "occlusion", its tables alone
//
// The benchmark measures what the panel measures. A run draws frames back to
// back through drawLabFrame, as the lab's main loop does, until at least
// labPanelIntervalMs have passed, with one glFinish before the first frame
// and one after the last; its figure is the wall time per frame, a mean over
// the run, as the panel's figure is a mean over one interval. Tables hold the
// median run of a number of rounds, tree and set alternating within every
// round so that a change in the machine's load falls on all three.
//
// The comparison at the end (mode 5) adds a single frame between two
// glFinish calls, where llvmpipe's rasteriser threads cannot overlap one
// frame with the next. Each of its rounds draws one benchmark run and then
// reads one panel figure (the settings put in force afresh), so that both
// see the same changes of load; the agreement is the ratio of the two
// medians. On a shared machine single runs of 102,400 trees drawn per tree
// spread by a fifth either way, hence the larger number of rounds there and
// the spread of the runs beside the figures.
//
// Then occlusion culling, both sets (set and gpu), every technique, each
// figure over a counted number of frames (occlusionFrames after the
// warm-up), wall time and the CPU time of every thread of the process, per
// frame, min / median / max over occlusionRounds rounds that alternate what
// is compared: from the start pose the 102,400 frame against the 6,400 one
// (occlusion on, the default), and from the lab's pose above, where no tree
// hides another, occlusion on against frustum culling alone at 102,400.

#include <cstdio>
#include <cstring>
#include <vector>

#include <GL/glut.h>

#include "bench_support.h"
#include "camera.h"
#include "lab.h"

// ---- Constants -----------------------------------------------------------------

static const int grids[] = {80, 320};
static const int rounds = 5;
static const int comparisonRounds = 15;
static const int warmUpFrames = 2;
// The panel's first interval after a change of settings holds the frame
// that put them in force; its second is the figure compared.
static const int panelIntervals = 2;
// The two figures agree when their ratio lies within 1 -/+ this.
static const double agreement = 0.10;
// At 102,400 trees, the set reaches at least this many times tree's frame
// rate: unculled, and culled as the lab draws it by default.
static const double goalGain = 8.0;
static const double goalCulledGain = 20.0;
// The three ways a round draws, in the tables' order.
static const int wayCount = 3;
static const char* const wayNames[wayCount] = {"tree", "set, cull off", "set"};
// Occlusion: frames after the settings are put in force before any timing
// (the first draws every cell, its answers forgotten; the next ones query),
// frames timed per run, and rounds.
static const int occlusionWarmUpFrames = 4;
static const int occlusionFrames = 40;
static const int occlusionRounds = 9;
// From the start, the 102,400 frame at most this many times the 6,400 one;
// from above, occlusion at most this many times frustum culling alone.
static const double goalGridGrowth = 1.25;
static const double goalAboveCost = 1.05;
static const int occlusionDraws[] = {LabDrawSet, LabDrawGpu};

// ---- Types -----------------------------------------------------------------------

// Per frame of counted runs: wall time and CPU time of all threads, ms, one
// sample per round.
struct FrameSamples {
    std::vector<double> wall;
    std::vector<double> cpu;
};

// ---- Internal helpers ------------------------------------------------------------

// Way 0 the per-tree calls, 1 the set unculled, 2 the set culled (the
// lab's default); the comparison's draw is a LabDraw, culled for sets.
static LabSettings settingsFor(int grid, int mode, int way) {
    LabSettings s = defaultLabSettings();
    s.grid = grid;
    s.mode = mode;
    s.draw = way == 0 ? LabDrawTree : LabDrawSet;
    s.cull = way == 1 ? 0 : 1;
    return s;
}

// Puts the settings in force and draws the warm-up frames, outside any timing.
static void prepare(const LabSettings& s) {
    setLabSettings(s);
    for (int f = 0; f < warmUpFrames; f++) {
        drawLabFrame();
    }
}

// Mean wall time per frame of frames drawn back to back for at least
// minimumMs (at least one frame), ms.
static double timedRun(double minimumMs) {
    glFinish();
    const double start = nowMilliseconds();
    int frames = 0;
    double elapsed = 0.0;
    do {
        drawLabFrame();
        frames++;
        elapsed = nowMilliseconds() - start;
    } while (elapsed < minimumMs);
    glFinish();
    return (nowMilliseconds() - start) / frames;
}

// Median runs of the first `ways` ways (settingsFor) for one grid and mode,
// alternating within each round.
static void measure(int grid, int mode, int ways, int roundCount, double minimumMs, double out[]) {
    std::vector<double> samples[wayCount];
    for (int r = 0; r < roundCount; r++) {
        for (int way = 0; way < ways; way++) {
            prepare(settingsFor(grid, mode, way));
            samples[way].push_back(timedRun(minimumMs));
        }
    }
    for (int way = 0; way < ways; way++) {
        out[way] = medianOf(samples[way]);
    }
}

// Frames back to back after the settings are put in force, until the panel
// has refreshed its figure panelIntervals times; returns the last figure.
static double panelFigure(const LabSettings& s) {
    setLabSettings(s);
    float seen = labPanelFrameTime();
    int refreshes = 0;
    while (refreshes < panelIntervals) {
        drawLabFrame();
        if (labPanelFrameTime() != seen) {
            seen = labPanelFrameTime();
            refreshes++;
        }
    }
    return seen;
}

// One counted run after the settings are put in force and warmed up: wall
// and CPU time per frame, ms, into samples.
static void countedRun(const LabSettings& s, FrameSamples* samples) {
    setLabSettings(s);
    for (int f = 0; f < occlusionWarmUpFrames; f++) {
        drawLabFrame();
    }
    glFinish();
    const double start = nowMilliseconds();
    const double cpuStart = processCpuMilliseconds();
    for (int f = 0; f < occlusionFrames; f++) {
        drawLabFrame();
    }
    glFinish();
    samples->wall.push_back((nowMilliseconds() - start) / occlusionFrames);
    samples->cpu.push_back((processCpuMilliseconds() - cpuStart) / occlusionFrames);
}

// "median (min-max)" of values, into text (size bytes).
static void spread(const std::vector<double>& values, char* text, size_t size) {
    snprintf(text, size, "%.2f (%.2f-%.2f)", medianOf(values), percentileOf(values, 0.0),
             percentileOf(values, 1.0));
}

// A table of two settings per draw and mode, alternating within each
// round, with the median over the rounds of the second's wall time (and CPU
// time) over the first's; returns the largest wall ratio of any mode for
// each draw in worst.
static void compareOcclusion(const char* title, const char* names[2],
                             LabSettings (*make)(int, int, int), double goal, double worst[2]) {
    printf("\n%s\n\n| Draw | Mode |", title);
    for (int k = 0; k < 2; k++) {
        printf(" %s: ms | CPU ms |", names[k]);
    }
    printf(
        " wall x | CPU x | left out | goal |\n|---|---|---:|---:|---:|---:|---:|---:|---:|---|\n");
    for (int d = 0; d < 2; d++) {
        worst[d] = 0.0;
        for (int mode = 0; mode < billboardModeCount; mode++) {
            FrameSamples samples[2];
            // The shares occlusion left out of the second setting's last
            // frame, of all trees and of those in view.
            float leftOut = 0.0f;
            float leftOutOfInView = 0.0f;
            for (int r = 0; r < occlusionRounds; r++) {
                for (int k = 0; k < 2; k++) {
                    countedRun(make(occlusionDraws[d], mode, k), &samples[k]);
                }
                labOcclusionShares(&leftOut, &leftOutOfInView);
            }
            printf("| %s | %d %s |", labSettingWord(LabWordDraw, occlusionDraws[d]), mode,
                   techniqueName(mode));
            for (int k = 0; k < 2; k++) {
                char wall[48];
                char cpu[48];
                spread(samples[k].wall, wall, sizeof wall);
                spread(samples[k].cpu, cpu, sizeof cpu);
                printf(" %s | %s |", wall, cpu);
            }
            // Each round's two runs follow one another, so the ratio within
            // a round sees one load; the figure is the median of those.
            std::vector<double> ratios;
            std::vector<double> cpuRatios;
            for (int r = 0; r < occlusionRounds; r++) {
                ratios.push_back(samples[1].wall[r] / samples[0].wall[r]);
                cpuRatios.push_back(samples[1].cpu[r] / samples[0].cpu[r]);
            }
            const double ratio = medianOf(ratios);
            const double cpuRatio = medianOf(cpuRatios);
            worst[d] = ratio > worst[d] ? ratio : worst[d];
            printf(" %.3f | %.3f | %.1f %% (%.1f %% in view) | %s |\n", ratio, cpuRatio,
                   100.0f * leftOut, 100.0f * leftOutOfInView, goalVerdict(ratio <= goal));
        }
    }
}

// From the start pose, occlusion on (the default): k 0 the 6,400 trees, 1
// the 102,400.
static LabSettings startPoseGrid(int draw, int mode, int k) {
    LabSettings s = defaultLabSettings();
    s.draw = draw;
    s.mode = mode;
    s.grid = k == 0 ? grids[0] : grids[1];
    return s;
}

// From above, 102,400 trees, culled: k 0 frustum culling alone, 1 with
// occlusion.
static LabSettings abovePoseOcclusion(int draw, int mode, int k) {
    LabSettings s = defaultLabSettings();
    s.draw = draw;
    s.mode = mode;
    s.grid = grids[1];
    s.pose = LabPoseAbove;
    s.occlusion = k;
    return s;
}

// The per-tree calls against the set unculled and culled, every mode, at
// both grids, with the goals' lines.
static void perTreeAgainstSets() {
    double median[2][billboardModeCount][wayCount];
    for (int g = 0; g < 2; g++) {
        for (int mode = 0; mode < billboardModeCount; mode++) {
            measure(grids[g], mode, wayCount, rounds, labPanelIntervalMs, median[g][mode]);
        }
    }

    printf("| Mode |");
    for (int grid : grids) {
        for (const char* way : wayNames) {
            printf(" %d, %s: ms |", grid * grid, way);
        }
        printf(" fps x, cull off | fps x |");
    }
    printf("\n|---|");
    for (int k = 0; k < 2 * (wayCount + 2); k++) {
        printf("---:|");
    }
    printf("\n");
    // The least gain of any mode at 102,400 trees, unculled [0] and culled [1].
    double leastGain[2] = {0.0, 0.0};
    for (int mode = 0; mode < billboardModeCount; mode++) {
        printf("| %d %s |", mode, billboardModeName(mode));
        for (int g = 0; g < 2; g++) {
            const double* m = median[g][mode];
            for (int way = 0; way < wayCount; way++) {
                printf(" %.2f |", m[way]);
            }
            const double gains[2] = {m[0] / m[1], m[0] / m[2]};
            printf(" %.1f | %.1f |", gains[0], gains[1]);
            for (int c = 0; g == 1 && c < 2; c++) {
                leastGain[c] = mode == 0 || gains[c] < leastGain[c] ? gains[c] : leastGain[c];
            }
        }
        printf("\n");
    }
    printf("\nAt 102,400 trees the set unculled against tree, the least gain of any mode: "
           "%.1f x (goal %.0f x): %s\n",
           leastGain[0], goalGain, goalVerdict(leastGain[0] >= goalGain));
    printf("At 102,400 trees the set culled (the lab's default) against tree, the least gain "
           "of any mode: %.1f x (goal %.0f x): %s\n",
           leastGain[1], goalCulledGain, goalVerdict(leastGain[1] >= goalCulledGain));
}

// The panel's figure against the benchmark's (mode 5), with the goal's line.
static void panelAgainstBenchmark() {
    printf("\n| Grid, draw (mode 5) | one frame, glFinish around: ms | benchmark: ms | "
           "runs, middle half: ms | panel: ms | panel / benchmark |\n"
           "|---|---:|---:|---:|---:|---:|\n");
    int disagreeing = 0;
    for (int grid : grids) {
        // Ways 0 and 2: tree, and the set culled as the lab draws it.
        double single[wayCount];
        measure(grid, TrueCylindrical, wayCount, comparisonRounds, 0.0, single);
        std::vector<double> runs[2];
        std::vector<double> panels[2];
        for (int r = 0; r < comparisonRounds; r++) {
            for (int draw = 0; draw < 2; draw++) {
                const LabSettings s = settingsFor(grid, TrueCylindrical, 2 * draw);
                prepare(s);
                runs[draw].push_back(timedRun(labPanelIntervalMs));
                panels[draw].push_back(panelFigure(s));
            }
        }
        for (int draw = 0; draw < 2; draw++) {
            const double bench = medianOf(runs[draw]);
            const double panel = medianOf(panels[draw]);
            const double ratio = panel / bench;
            disagreeing += ratio < 1.0 - agreement || ratio > 1.0 + agreement ? 1 : 0;
            printf("| %d x %d, %s | %.2f | %.2f | %.2f-%.2f | %.2f | %.3f |\n", grid, grid,
                   draw == LabDrawSet ? "set" : "tree", single[2 * draw], bench,
                   percentileOf(runs[draw], 0.25), percentileOf(runs[draw], 0.75), panel, ratio);
        }
    }
    printf("\nThe panel's figure within %.0f %% of the benchmark's: %s\n", 100 * agreement,
           goalVerdict(disagreeing == 0));
}

// ---- Public functions ------------------------------------------------------------

int main(int argc, char** argv) {
    openBenchWindow(&argc, argv, "bench_lab");
    if (setupLab(defaultLabSettings()) != 0) {
        return 1;
    }
    handleLabReshape(defaultWindowWidth, defaultWindowHeight);
    printf("%s\n\n", glRendererLine());
    const bool occlusionOnly = argc > 1 && strcmp(argv[1], "occlusion") == 0;

    if (!occlusionOnly) {
        perTreeAgainstSets();
        panelAgainstBenchmark();
    }
    // Occlusion: wall and CPU time per frame of runs of occlusionFrames,
    // median (min-max) of the rounds.
    const char* gridNames[2] = {"6,400", "102,400"};
    double growth[2];
    compareOcclusion("From the start, occlusion on: 102,400 trees against 6,400", gridNames,
                     startPoseGrid, goalGridGrowth, growth);
    const char* aboveNames[2] = {"frustum only", "occlusion"};
    double above[2];
    compareOcclusion("From above (nothing hidden), 102,400 trees: occlusion against frustum "
                     "culling alone",
                     aboveNames, abovePoseOcclusion, goalAboveCost, above);
    printf("\n");
    for (int d = 0; d < 2; d++) {
        const char* draw = labSettingWord(LabWordDraw, occlusionDraws[d]);
        printf("From the start, %s: the 102,400 frame at most %.2f x the 6,400 one, the most of "
               "any mode: %.3f x: %s\n",
               draw, goalGridGrowth, growth[d], goalVerdict(growth[d] <= goalGridGrowth));
        printf("From above, %s: occlusion at most %.2f x frustum culling alone, the most of any "
               "mode: %.3f x: %s\n",
               draw, goalAboveCost, above[d], goalVerdict(above[d] <= goalAboveCost));
    }
    return reportGlErrors("bench_lab");
}
