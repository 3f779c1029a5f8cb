// bench_billboard: the cost of one billboard operation per technique in a real
// GL context, beside a bare glPushMatrix / glTranslatef / glPopMatrix.
//
// Each operation runs as the tree pass runs it: after a push and a translation
// to a tree's position, followed by the pop, so the stack does not grow. The
// view is a look-at from the eye at (0, 1.75, 5) turned 0.7 rad right and
// tilted up by 0.2, and the tree stands off to the left and ahead, so that
// both true billboards make their turn and the spherical one its tilt.
// Nothing is drawn: only the matrix stack and the read-backs are timed.
//
// After Google Benchmark's own report a table gives nanoseconds per call (the
// push, translation and pop included) and the ratio to the bare baseline.

#include <cmath>
#include <cstdio>

#include <GL/gl.h>
#include <GL/glu.h>
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "billboard.h"

// ---- Constants -------------------------------------------------------------------

static const Float3 eye = {0.0f, 1.75f, 5.0f};
static const double viewHeading = 0.7; // radians, clockwise seen from above
static const double viewTilt = 0.2;    // direction.y of the look direction
static const Float3 treePosition = {-25.0f, 0.0f, -35.0f};

// ---- Types -----------------------------------------------------------------------

enum Operation {
    BarePushTranslatePop,
    SphericalReset,
    CylindricalReset,
    RightAxis,
    RightAndUpAxes,
    TrueCylindricalTurn,
    TrueSphericalTurn,
    operationCount
};

// ---- Module state ----------------------------------------------------------------

static struct {
    // Wall-clock ns per iteration of the last run of each benchmark: Google
    // Benchmark calls a benchmark several times while it settles on an
    // iteration count, and the last call is the one it reports.
    double nsPerCall[operationCount];
} bench;

// ---- Internal helpers ------------------------------------------------------------

static void noOperation() {}

static void sphericalReset() {
    beginSphericalReset();
    endBillboard();
}

static void cylindricalReset() {
    beginCylindricalReset();
    endBillboard();
}

static void rightAxis() {
    Float3 right;
    cameraRightAxis(&right);
    benchmark::DoNotOptimize(right);
}

static void rightAndUpAxes() {
    Float3 right;
    Float3 up;
    cameraRightAndUpAxes(&up, &right);
    benchmark::DoNotOptimize(right);
    benchmark::DoNotOptimize(up);
}

static void trueCylindrical() {
    applyTrueCylindrical(eye, treePosition);
}

static void trueSpherical() {
    applyTrueSpherical(eye, treePosition);
}

static void loadView() {
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    gluLookAt(eye.x, eye.y, eye.z, eye.x + std::sin(viewHeading), eye.y + viewTilt,
              eye.z - std::cos(viewHeading), 0.0, 1.0, 0.0);
}

static void printSummary() {
    static const char* const names[operationCount] = {
        "bare glPushMatrix + glTranslatef + glPopMatrix",
        "beginSphericalReset + endBillboard",
        "beginCylindricalReset + endBillboard",
        "cameraRightAxis",
        "cameraRightAndUpAxes",
        "applyTrueCylindrical",
        "applyTrueSpherical",
    };
    const double baseline = bench.nsPerCall[BarePushTranslatePop];
    printf(
        "\n| Operation (inside push + translate + pop) | ns per call | x bare | ns over bare |\n");
    printf("|---|---:|---:|---:|\n");
    for (int op = 0; op < operationCount; op++) {
        const double ns = bench.nsPerCall[op];
        if (ns <= 0.0) {
            continue; // filtered out on the command line
        }
        if (baseline > 0.0) {
            printf("| %s | %.1f | %.2f | %+.1f |\n", names[op], ns, ns / baseline, ns - baseline);
        } else {
            printf("| %s | %.1f | - | - |\n", names[op], ns);
        }
    }
}

// ---- Benchmarks ------------------------------------------------------------------

static void timeOperation(benchmark::State& state, Operation which, void (*operation)()) {
    const double start = nowMilliseconds();
    for (auto _ : state) {
        glPushMatrix();
        glTranslatef(treePosition.x, treePosition.y, treePosition.z);
        operation();
        glPopMatrix();
    }
    const double elapsed = nowMilliseconds() - start;
    bench.nsPerCall[which] = 1.0e6 * elapsed / static_cast<double>(state.iterations());
}

BENCHMARK_CAPTURE(timeOperation, bare_push_translate_pop, BarePushTranslatePop, noOperation);
BENCHMARK_CAPTURE(timeOperation, spherical_reset, SphericalReset, sphericalReset);
BENCHMARK_CAPTURE(timeOperation, cylindrical_reset, CylindricalReset, cylindricalReset);
BENCHMARK_CAPTURE(timeOperation, camera_right_axis, RightAxis, rightAxis);
BENCHMARK_CAPTURE(timeOperation, camera_right_and_up_axes, RightAndUpAxes, rightAndUpAxes);
BENCHMARK_CAPTURE(timeOperation, true_cylindrical, TrueCylindricalTurn, trueCylindrical);
BENCHMARK_CAPTURE(timeOperation, true_spherical, TrueSphericalTurn, trueSpherical);

// ---- Public functions ------------------------------------------------------------

int main(int argc, char** argv) {
    // The context first: every benchmark needs it, and GLUT takes its own
    // arguments before Google Benchmark looks at the rest.
    openBenchWindow(&argc, argv, "Frostlings billboard benchmark");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 2;
    }
    loadView();
    printf("Renderer: %s\n", glRendererLine());
    fflush(stdout);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    return reportGlErrors("bench_billboard");
}
