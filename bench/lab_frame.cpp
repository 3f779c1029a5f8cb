// bench_lab: the lab's whole frame (drawLabFrame) at 6,400 and 102,400
// trees, the demo's per-tree calls against one billboard set, every
// technique; then the panel's own frame-time figure beside the benchmark's.
//
//   usage: bench_lab      Markdown tables on standard output; run in data/
//
// Each frame is timed between two glFinish calls (see bench_frame), so
// llvmpipe's rasteriser threads finish inside it; figures are medians, and
// tree and set alternate within every round. The panel's figure is the mean
// wall time per frame over a second of frames drawn back to back, as a user
// sees it, so the comparison shows whether the panel tells the truth.

#include <cstdio>
#include <string>
#include <vector>

#include <GL/glut.h>

#include "app.h"
#include "bench_support.h"
#include "lab.h"

// ---- Constants -----------------------------------------------------------------

static const int grids[] = {80, 320};
// Rounds per grid: the per-tree pass of 102,400 trees takes a third of a second.
static const int rounds[] = {21, 5};
static const int warmUpFrames = 2;
// Panel intervals drawn before its figure is read: the first is thrown away.
static const int panelIntervals = 2;

// ---- Internal helpers ------------------------------------------------------------

static double timedFrame() {
    glFinish();
    const double start = nowMilliseconds();
    drawLabFrame();
    glFinish();
    return nowMilliseconds() - start;
}

static LabSettings settingsFor(int grid, int mode, int draw) {
    LabSettings s = defaultLabSettings();
    s.grid = grid;
    s.mode = mode;
    s.draw = draw;
    return s;
}

// Frames back to back until the panel has refreshed its figure twice.
static float panelFigure() {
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
    handleLabReshape(640, 360);
    printf("%s\n\n", glRendererLine());

    double median[2][7][2];
    for (int g = 0; g < 2; g++) {
        for (int mode = 0; mode < billboardModeCount; mode++) {
            std::vector<double> samples[2];
            for (int draw = 0; draw < 2; draw++) {
                setLabSettings(settingsFor(grids[g], mode, draw));
                for (int f = 0; f < warmUpFrames; f++) {
                    drawLabFrame();
                }
            }
            for (int r = 0; r < rounds[g]; r++) {
                for (int draw = 0; draw < 2; draw++) {
                    setLabSettings(settingsFor(grids[g], mode, draw));
                    samples[draw].push_back(timedFrame());
                }
            }
            for (int draw = 0; draw < 2; draw++) {
                median[g][mode][draw] = medianOf(samples[draw]);
            }
        }
    }

    printf("| Mode | 6,400 tree: ms | 6,400 set: ms | fps x | 102,400 tree: ms | "
           "102,400 set: ms | fps x |\n|---|---:|---:|---:|---:|---:|---:|\n");
    for (int mode = 0; mode < billboardModeCount; mode++) {
        std::string name = billboardModeLine(mode);
        name.pop_back();
        printf("| %d %s |", mode, name.c_str());
        for (int g = 0; g < 2; g++) {
            printf(" %.2f | %.2f | %.1f |", median[g][mode][0], median[g][mode][1],
                   median[g][mode][0] / median[g][mode][1]);
        }
        printf("\n");
    }

    printf("\n| Grid, draw (mode 5) | benchmark: ms | panel: ms | panel / benchmark |\n"
           "|---|---:|---:|---:|\n");
    for (int g = 0; g < 2; g++) {
        for (int draw = 0; draw < 2; draw++) {
            setLabSettings(settingsFor(grids[g], TrueCylindrical, draw));
            const float panel = panelFigure();
            const double bench = median[g][TrueCylindrical][draw];
            printf("| %d x %d, %s | %.2f | %.2f | %.3f |\n", grids[g], grids[g],
                   draw == LabDrawSet ? "set" : "tree", bench, panel, panel / bench);
        }
    }
    return reportGlErrors("bench_lab");
}
