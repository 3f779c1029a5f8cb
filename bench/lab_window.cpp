// bench_lab_window: what the lab's window costs. The real frostlings-lab
// with its default options, and with --cutout coverage, against the same lab
// library on a window whose visual has no sample buffers (the baseline) and
// on the 4-sample window the lab used to open for every cut-out; at 6,400
// and 102,400 trees.
//
//   usage: bench_lab_window [frames at 6,400] [frames at 102,400]
//          Markdown tables on standard output; run in data/
//
// Each figure is measured on whole processes: a run starts the program, lets
// it draw a counted number of frames (--frames) and waits for it to exit; its
// CPU time is the child's user + system time over all its threads (wait4),
// its wall time the time from fork to exit. Every way runs N and 2N frames;
// the difference of the two, over N, is the cost of one frame without the
// start-up (window, textures, the set). Rounds alternate the ways, each round
// beginning with the next, so that a change in the machine's load falls on
// all of them; the tables give the minimum, median and maximum over the
// rounds.
//
// The bench is its own baseline: run as "bench_lab_window --window plain" or
// "--window multisample" followed by lab options, it opens that window and
// runs the lab library in it, as frostlings-lab's main does with its own.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <GL/freeglut.h>

#include "bench_support.h"
#include "camera.h"
#include "lab.h"

// ---- Constants -----------------------------------------------------------------

static const int rounds = 7;
static const int grids[] = {80, 320};
// Frames of the shorter run per grid; the longer runs twice as many.
static const int defaultFrames[] = {300, 60};
// The lab's default window within this many times the baseline's CPU time
// per frame.
static const double goalRatio = 1.05;
static const int oldWindowSamples = 4;

// The ways a round runs, in the tables' order.
enum Way { WayLab, WayBaseline, WayOldWindow, WayLabCoverage, WayCount };
static const char* const wayNames[WayCount] = {
    "lab, default options",
    "baseline: window without sample buffers",
    "the old 4-sample window, default options",
    "lab, --cutout coverage",
};

// ---- Types -----------------------------------------------------------------------

// One run's cost: the child's CPU time (all threads) and the wall time, ms.
struct RunCost {
    double cpuMs;
    double wallMs;
};

// Per frame, over the rounds of one way and grid, ms.
struct WayFigures {
    std::vector<double> cpu;
    std::vector<double> wall;
};

// ---- Internal helpers ------------------------------------------------------------

// Runs the way's program for `frames` frames at `grid`, its output thrown
// away, and returns what it cost; exits the bench when the run fails.
static RunCost runWay(const char* self, int way, int grid, int frames) {
    char gridText[16];
    char framesText[16];
    snprintf(gridText, sizeof gridText, "%d", grid);
    snprintf(framesText, sizeof framesText, "%d", frames);
    std::vector<const char*> args;
    if (way == WayLab || way == WayLabCoverage) {
        args.push_back(FROSTLINGS_LAB_BINARY);
    } else {
        args.push_back(self);
        args.push_back("--window");
        args.push_back(way == WayBaseline ? "plain" : "multisample");
    }
    args.insert(args.end(), {"--grid", gridText, "--frames", framesText});
    if (way == WayLabCoverage) {
        args.insert(args.end(), {"--cutout", "coverage"});
    }
    args.push_back(nullptr);

    const double start = nowMilliseconds();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execv(args[0], const_cast<char* const*>(args.data()));
        _exit(127);
    }
    int status = 0;
    struct rusage usage = {};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        fprintf(stderr, "bench_lab_window: %s --grid %d --frames %d failed\n", args[0], grid,
                frames);
        exit(1);
    }
    RunCost cost;
    cost.wallMs = nowMilliseconds() - start;
    cost.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
                 (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
    return cost;
}

// The baseline's side: the window asked for (plain: no sample buffers;
// multisample: oldWindowSamples samples), then the lab in it until its
// --frames are drawn. Returns only on an error.
static int runLabInWindow(int argc, char** argv, bool multisample) {
    LabSettings settings;
    if (parseLabOptions(argc, argv, &settings) != 0) {
        fputs(labUsage(), stderr);
        return 2;
    }
    glutInitWindowPosition(defaultWindowX, defaultWindowY);
    glutInitWindowSize(defaultWindowWidth, defaultWindowHeight);
    glutInit(&argc, argv);
    unsigned int displayMode = GLUT_DEPTH | GLUT_DOUBLE | GLUT_RGBA;
    if (multisample) {
        glutSetOption(GLUT_MULTISAMPLE, oldWindowSamples);
        displayMode |= GLUT_MULTISAMPLE;
    }
    glutInitDisplayMode(displayMode);
    glutCreateWindow("bench_lab_window");
    GLint sampleBuffers = 0;
    glGetIntegerv(GL_SAMPLE_BUFFERS, &sampleBuffers);
    if ((sampleBuffers != 0) != multisample) {
        fprintf(stderr, "bench_lab_window: the window has %d sample buffers\n", sampleBuffers);
        return 1;
    }
    if (setupLab(settings) != 0) {
        return 1;
    }
    handleLabReshape(glutGet(GLUT_WINDOW_WIDTH), glutGet(GLUT_WINDOW_HEIGHT));
    glutDisplayFunc(drawLabFrame);
    glutIdleFunc(drawLabFrame);
    glutReshapeFunc(handleLabReshape);
    glutMainLoop();
    return 1;
}

// ---- Public functions ------------------------------------------------------------

int main(int argc, char** argv) {
    if (argc >= 3 && strcmp(argv[1], "--window") == 0) {
        const bool multisample = strcmp(argv[2], "multisample") == 0;
        // The lab's options follow; the program name stays argument 0.
        argv[2] = argv[0];
        return runLabInWindow(argc - 2, argv + 2, multisample);
    }
    int frames[2] = {defaultFrames[0], defaultFrames[1]};
    for (int k = 0; k < 2 && k + 1 < argc; k++) {
        frames[k] = atoi(argv[k + 1]);
        if (frames[k] < 1) {
            fprintf(stderr, "usage: bench_lab_window [frames at 6,400] [frames at 102,400]\n");
            return 2;
        }
    }
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        fprintf(stderr, "bench_lab_window: cannot find itself: %s\n", strerror(errno));
        return 1;
    }
    self[length] = '\0';

    WayFigures figures[2][WayCount];
    for (int r = 0; r < rounds; r++) {
        for (int g = 0; g < 2; g++) {
            // Each round starts with another way, so that none always runs
            // first after the other grid's runs.
            for (int k = 0; k < WayCount; k++) {
                const int way = (k + r) % WayCount;
                const RunCost once = runWay(self, way, grids[g], frames[g]);
                const RunCost twice = runWay(self, way, grids[g], 2 * frames[g]);
                figures[g][way].cpu.push_back((twice.cpuMs - once.cpuMs) / frames[g]);
                figures[g][way].wall.push_back((twice.wallMs - once.wallMs) / frames[g]);
            }
        }
    }

    printf("| Trees | Window | CPU per frame: ms, min / median / max | wall per frame: ms, min / "
           "median / max | frames per second (median) | CPU / baseline (medians) | CPU / "
           "baseline, each round: min / max |\n"
           "|---:|---|---:|---:|---:|---:|---:|\n");
    bool met = true;
    double ratios[2] = {0.0, 0.0};
    for (int g = 0; g < 2; g++) {
        const double baseline = medianOf(figures[g][WayBaseline].cpu);
        for (int way = 0; way < WayCount; way++) {
            const WayFigures& f = figures[g][way];
            const double ratio = medianOf(f.cpu) / baseline;
            // The same round's baseline: a change of load between rounds
            // falls on both.
            std::vector<double> paired;
            for (int r = 0; r < rounds; r++) {
                paired.push_back(f.cpu[r] / figures[g][WayBaseline].cpu[r]);
            }
            printf("| %d | %s | %.1f / %.1f / %.1f | %.1f / %.1f / %.1f | %.1f | %.3f | %.2f / "
                   "%.2f |\n",
                   grids[g] * grids[g], wayNames[way], percentileOf(f.cpu, 0.0), medianOf(f.cpu),
                   percentileOf(f.cpu, 1.0), percentileOf(f.wall, 0.0), medianOf(f.wall),
                   percentileOf(f.wall, 1.0), 1000.0 / medianOf(f.wall), ratio,
                   percentileOf(paired, 0.0), percentileOf(paired, 1.0));
        }
        ratios[g] = medianOf(figures[g][WayLab].cpu) / baseline;
        met = met && ratios[g] <= goalRatio;
    }
    printf("\nThe lab's default options against the window without sample buffers, CPU time per "
           "frame: %.3f x at 6,400 trees, %.3f x at 102,400 (goal <= %.2f x): %s\n",
           ratios[0], ratios[1], goalRatio, goalVerdict(met));
    return 0;
}
