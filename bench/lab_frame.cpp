// bench_lab: the lab's whole frame (drawLabFrame) at 6,400 and 102,400
// trees, the demo's per-tree calls against one billboard set, unculled and
// culled (the lab's default), every technique; then the panel's own
// frame-time figure beside the benchmark's.
//
//   usage: bench_lab      Markdown tables on standard output; run in data/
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

#include <cstdio>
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

// ---- Public functions ------------------------------------------------------------

int main(int argc, char** argv) {
    openBenchWindow(&argc, argv, "bench_lab");
    if (setupLab(defaultLabSettings()) != 0) {
        return 1;
    }
    handleLabReshape(defaultWindowWidth, defaultWindowHeight);
    printf("%s\n\n", glRendererLine());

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
    return reportGlErrors("bench_lab");
}
