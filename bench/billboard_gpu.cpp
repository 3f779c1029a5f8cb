// bench_billboard_gpu: the GPU set (buffers uploaded once, corners made by
// the vertex shader, one draw) against the CPU set (fill plus one draw from
// client arrays), for grids of 6,400 and 102,400 trees and every technique,
// in the demo's window at the demo's start pose; both sets with culling on at
// 102,400, and both sorted back to front from a moving eye; then what the
// module's own code costs the calling thread per frame (with culling: the
// cell test too), beside the CPU set's fill.
//
//   usage: bench_billboard_gpu     Markdown tables on standard output
//
// Run it in data/: setupScene reads tree.tga, and both paths draw it.
//
// Each timed pass runs between two glFinish calls, as in bench_billboard_set:
// thread CPU is the calling thread's CPU time (on llvmpipe that includes the
// vertex shading, which runs there), frame is the wall clock up to the second
// glFinish. Paths and techniques are interleaved in every round; figures are
// medians.
#include <epoxy/gl.h>

#include <GL/glut.h>

#include <cmath>
#include <cstdint>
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
static const int roundsPerGrid[gridCount] = {21, 11};
static const int warmUpRounds = 2;
static const float treeSize = 6.0f;
// The module's own work per frame: draws of a one-billboard set per sample.
static const int ownDrawsPerSample = 2000;
static const int ownSamples = 15;

// Goals: the GPU set's frame rate over the CPU set's.
static const double smallGridTolerance = 0.10; // 6,400 trees: within +-10 %
static const double largeTrueGoal = 1.15;      // 102,400, techniques 4 and 5
static const double largeOtherGoal = 0.95;     // 102,400, the others
static const double ownShareOfFillGoal = 0.05; // module CPU per frame / CPU set's fill
static const double culledGoal = 1.1;          // 102,400, both culled: GPU / CPU frame rate

// ---- Types -----------------------------------------------------------------------

enum Path { CpuSet, GpuSet, pathCount };
enum Measure { CallingThread, Frame, measureCount };

// ---- Module state ----------------------------------------------------------------

static struct {
    BillboardSet* sets[gridCount];
    BillboardGpuSet* gpuSets[gridCount];
    int grid;
    int technique;
    BillboardView view;
    float projection[16];
    BillboardGpuLook look; // the demo's tree colour, its alpha test
    std::vector<double> samples[gridCount][billboardTechniqueCount][pathCount][measureCount];
    double fillMs[billboardTechniqueCount]; // the CPU set's fill alone, largest grid
    double ownMs[billboardTechniqueCount];  // one GPU draw of one billboard
    // The vertex stage alone at the largest grid, rasteriser off: the set's
    // draw, its indexed triangles, and its vertices drawn as points.
    double vertexStageMs[billboardTechniqueCount], indexedMs[billboardTechniqueCount],
        unindexedMs[billboardTechniqueCount];
    double invocationsPerBillboard; // vertex shader runs per billboard, 0 when GL cannot tell
    // The largest grid's sets sorted back to front, and the GPU set's index
    // writes over those passes.
    std::vector<double> sortedSamples[billboardTechniqueCount][pathCount][measureCount];
    int sortedWrites[billboardTechniqueCount];
    // Both sets of the largest grid again, with culling on.
    BillboardSet* culledSet;
    BillboardGpuSet* culledGpuSet;
    std::vector<double> culledSamples[billboardTechniqueCount][pathCount][measureCount];
    int culledRanges[billboardTechniqueCount]; // the GPU set's ranges at the pose
    int culledQuads[billboardTechniqueCount];  // quads each culled set draws
    int culledGpuQuads[billboardTechniqueCount];
    // The culled GPU set's draw looking away from every tree: the frame's
    // preparation, the uniforms and the cell test, with nothing to submit;
    // and the submission of as many ranges as the pose draws, one quad each.
    double cellTestMs[billboardTechniqueCount], rangesMs[billboardTechniqueCount];
} bench;

// ---- Internal helpers ------------------------------------------------------------

// The demo's tree positions for a side x side grid.
static std::vector<Float3> gridPositions(int side) {
    std::vector<Float3> positions;
    for (int index = 0; index < side * side; index++) {
        positions.push_back(treeGridPosition(side, index));
    }
    return positions;
}

static void makeGrid(int g) {
    const std::vector<Float3> positions = gridPositions(gridSides[g]);
    const int count = static_cast<int>(positions.size());
    BillboardStatus status = billboardSetCreate(count, positions.data(), nullptr, nullptr, treeSize,
                                                treeSize, &bench.sets[g]);
    if (status == BillboardOk) {
        status = billboardGpuSetCreate(count, positions.data(), nullptr, nullptr, treeSize,
                                       treeSize, &bench.gpuSets[g]);
    }
    if (status != BillboardOk) {
        fprintf(stderr, "bench_billboard_gpu: no sets of %d: %s\n", count,
                billboardGpuStatusName(status));
        exit(1);
    }
}

static void fillOrDie(BillboardSet* set, BillboardSortOrder order = BillboardUnsorted) {
    if (billboardSetFill(set, bench.view, static_cast<BillboardTechnique>(bench.technique),
                         billboardDefaultOptions(), order) != BillboardOk) {
        fprintf(stderr, "bench_billboard_gpu: fill failed\n");
        exit(1);
    }
}

static void drawGpuOrDie(BillboardGpuSet* set, BillboardSortOrder order = BillboardUnsorted) {
    if (billboardGpuSetDrawSorted(set, bench.view, bench.projection,
                                  static_cast<BillboardTechnique>(bench.technique),
                                  billboardDefaultOptions(), bench.look, order) != BillboardOk) {
        fprintf(stderr, "bench_billboard_gpu: draw failed\n");
        exit(1);
    }
}

static void cpuSetPass() {
    beginTreePass(treeTexture);
    fillOrDie(bench.sets[bench.grid]);
    billboardSetDraw(bench.sets[bench.grid]);
    endTreePass();
}

static void gpuSetPass() {
    beginTreePass(treeTexture);
    drawGpuOrDie(bench.gpuSets[bench.grid]);
    endTreePass();
}

static void culledCpuSetPass() {
    beginTreePass(treeTexture);
    fillOrDie(bench.culledSet);
    billboardSetDraw(bench.culledSet);
    endTreePass();
}

static void culledGpuSetPass() {
    beginTreePass(treeTexture);
    drawGpuOrDie(bench.culledGpuSet);
    endTreePass();
}

// The largest grid sorted back to front, from the view of the round (see
// sampleSortedPasses).
static void sortedCpuSetPass() {
    beginTreePass(treeTexture);
    fillOrDie(bench.sets[gridCount - 1], BillboardBackToFront);
    billboardSetDraw(bench.sets[gridCount - 1]);
    endTreePass();
}

static void sortedGpuSetPass() {
    beginTreePass(treeTexture);
    drawGpuOrDie(bench.gpuSets[gridCount - 1], BillboardBackToFront);
    endTreePass();
}

// Times the two paths' passes in every technique, interleaved, for rounds
// rounds after the warm-up, into samples[technique][path][measure].
static void samplePathPasses(void (*const passes[pathCount])(), int rounds,
                             std::vector<double> (*samples)[pathCount][measureCount]) {
    for (int round = 0; round < warmUpRounds + rounds; round++) {
        for (int t = 0; t < billboardTechniqueCount; t++) {
            bench.technique = t;
            for (int path = 0; path < pathCount; path++) {
                double threadMs = 0.0;
                double frameMs = 0.0;
                timePass(passes[path], &threadMs, &frameMs);
                if (round >= warmUpRounds) {
                    samples[t][path][CallingThread].push_back(threadMs);
                    samples[t][path][Frame].push_back(frameMs);
                }
            }
        }
    }
}

static void samplePasses(int g) {
    void (*const passes[pathCount])() = {cpuSetPass, gpuSetPass};
    bench.grid = g;
    samplePathPasses(passes, roundsPerGrid[g], bench.samples[g]);
}

// Both sets of the largest grid sorted back to front, timed as samplePasses
// does, but from a view that steps half a unit sideways and turns by 4
// degrees from round to round, so that the order changes and the GPU set
// writes its sorted indices in nearly every pass (the writes are counted).
static void sampleSortedPasses() {
    const BillboardView start = bench.view;
    const float* m = start.matrix;
    const Float3 forward = {-m[2], -m[6], -m[10]};
    BillboardView views[2];
    for (int k = 0; k < 2; k++) {
        const Float3 eye = {start.eye.x + 0.5f * k, start.eye.y, start.eye.z};
        const float turn = 0.035f * (k == 0 ? -1.0f : 1.0f); // radians
        const float c = std::cos(turn), s = std::sin(turn);
        const Float3 centre = {eye.x + c * forward.x + s * forward.z, eye.y + forward.y,
                               eye.z - s * forward.x + c * forward.z};
        billboardLookAt(eye, centre, {0, 1, 0}, &views[k]);
    }
    BillboardGpuSet* set = bench.gpuSets[gridCount - 1];
    void (*const passes[pathCount])() = {sortedCpuSetPass, sortedGpuSetPass};
    for (int round = 0; round < warmUpRounds + roundsPerGrid[gridCount - 1]; round++) {
        bench.view = views[round % 2];
        for (int t = 0; t < billboardTechniqueCount; t++) {
            bench.technique = t;
            const long long writes = billboardGpuSetStatistics(set).sortedWrites;
            for (int path = 0; path < pathCount; path++) {
                double threadMs = 0.0;
                double frameMs = 0.0;
                timePass(passes[path], &threadMs, &frameMs);
                if (round >= warmUpRounds) {
                    bench.sortedSamples[t][path][CallingThread].push_back(threadMs);
                    bench.sortedSamples[t][path][Frame].push_back(frameMs);
                }
            }
            if (round >= warmUpRounds) {
                bench.sortedWrites[t] +=
                    static_cast<int>(billboardGpuSetStatistics(set).sortedWrites - writes);
            }
        }
    }
    bench.view = start;
}

// The largest grid in a CPU and a GPU set with culling on, timed as
// samplePasses does; and how much each draws at the pose.
static void sampleCulledPasses() {
    const int g = gridCount - 1;
    const std::vector<Float3> positions = gridPositions(gridSides[g]);
    const int count = static_cast<int>(positions.size());
    if (billboardSetCreate(count, positions.data(), nullptr, nullptr, treeSize, treeSize,
                           &bench.culledSet) != BillboardOk ||
        billboardGpuSetCreate(count, positions.data(), nullptr, nullptr, treeSize, treeSize,
                              &bench.culledGpuSet) != BillboardOk ||
        billboardSetChangeCulling(bench.culledSet, bench.projection) != BillboardOk ||
        billboardGpuSetChangeCulling(bench.culledGpuSet, bench.projection) != BillboardOk) {
        fprintf(stderr, "bench_billboard_gpu: no culled sets of %d\n", count);
        exit(1);
    }
    void (*const passes[pathCount])() = {culledCpuSetPass, culledGpuSetPass};
    samplePathPasses(passes, roundsPerGrid[g], bench.culledSamples);
    for (int t = 0; t < billboardTechniqueCount; t++) {
        bench.technique = t;
        fillOrDie(bench.culledSet);
        bench.culledQuads[t] = billboardSetFilledQuads(bench.culledSet);
        drawGpuOrDie(bench.culledGpuSet);
        const BillboardGpuSetStatistics drawn = billboardGpuSetStatistics(bench.culledGpuSet);
        bench.culledRanges[t] = drawn.drawnRanges;
        bench.culledGpuQuads[t] = drawn.drawnQuads;
    }
}

// The module's own per-frame code: billboardPrepareFrame, the uniforms and
// the draw's submission, measured as draws of a set of one billboard (whose
// vertex work is 4 vertices), through a 1 x 1 scissor box; beside it the CPU
// set's fill of the largest grid, which is the work the GPU set moves off
// the CPU.
static void sampleOwnWork() {
    const Float3 one = {0, 0, -10};
    BillboardGpuSet* single = nullptr;
    billboardGpuSetCreate(1, &one, nullptr, nullptr, treeSize, treeSize, &single);
    std::vector<double> own[billboardTechniqueCount], fill[billboardTechniqueCount];
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 1, 1);
    for (int s = 0; s < ownSamples; s++) {
        for (int t = 0; t < billboardTechniqueCount; t++) {
            bench.technique = t;
            glFinish();
            double start = threadCpuMilliseconds();
            for (int d = 0; d < ownDrawsPerSample; d++) {
                drawGpuOrDie(single);
            }
            own[t].push_back((threadCpuMilliseconds() - start) / ownDrawsPerSample);
            glFinish();
            start = threadCpuMilliseconds();
            fillOrDie(bench.sets[gridCount - 1]);
            fill[t].push_back(threadCpuMilliseconds() - start);
        }
    }
    // The cell test: the culled set drawn from behind the grid's far side,
    // looking away from it, so that every cell is tested and none drawn.
    BillboardView away;
    const Float3 eye = {0.0f, 1.75f, 10.0f * gridSides[gridCount - 1]};
    billboardLookAt(eye, {eye.x, eye.y, eye.z + 1.0f}, {0, 1, 0}, &away);
    std::vector<double> cells[billboardTechniqueCount], ranges[billboardTechniqueCount];
    for (int s = 0; s < ownSamples; s++) {
        for (int t = 0; t < billboardTechniqueCount; t++) {
            glFinish();
            const double start = threadCpuMilliseconds();
            for (int d = 0; d < ownDrawsPerSample / 10; d++) {
                billboardGpuSetDraw(bench.culledGpuSet, away, bench.projection,
                                    static_cast<BillboardTechnique>(t), billboardDefaultOptions(),
                                    bench.look);
            }
            cells[t].push_back((threadCpuMilliseconds() - start) / (ownDrawsPerSample / 10));
            // The multi-draw alone, with the set's program and vertex array.
            const int n = bench.culledRanges[t];
            std::vector<GLsizei> counts(n, 6);
            std::vector<const void*> offsets(n);
            for (int r = 0; r < n; r++) {
                offsets[r] = reinterpret_cast<const void*>(static_cast<uintptr_t>(r) * 1000 * 24);
            }
            glUseProgram(billboardGpuSetProgram(bench.culledGpuSet, away,
                                                static_cast<BillboardTechnique>(t),
                                                billboardDefaultOptions()));
            glBindVertexArray(billboardGpuSetVertexArray(bench.culledGpuSet));
            glFinish();
            const double submitted = threadCpuMilliseconds();
            for (int d = 0; d < ownDrawsPerSample; d++) {
                glMultiDrawElements(GL_TRIANGLES, counts.data(), GL_UNSIGNED_INT, offsets.data(),
                                    n);
            }
            glFinish();
            ranges[t].push_back((threadCpuMilliseconds() - submitted) / ownDrawsPerSample);
            glBindVertexArray(0);
            glUseProgram(0);
        }
    }
    glDisable(GL_SCISSOR_TEST);
    for (int t = 0; t < billboardTechniqueCount; t++) {
        bench.ownMs[t] = medianOf(own[t]);
        bench.fillMs[t] = medianOf(fill[t]);
        bench.cellTestMs[t] = medianOf(cells[t]);
        bench.rangesMs[t] = medianOf(ranges[t]);
    }
    billboardGpuSetRelease(single);
}

// What limits the GPU set on a GL whose vertex stage runs on the calling
// thread: its draw with the rasteriser off (GL_QUADS in this compatibility
// context), against its indexed triangles (the draw of a core context) and
// the same vertices drawn as points (every vertex shaded once, no index to
// read), and how many times the vertex shader runs per billboard.
static void sampleVertexStage() {
    BillboardGpuSet* set = bench.gpuSets[gridCount - 1];
    std::vector<double> drawn[billboardTechniqueCount], indexed[billboardTechniqueCount],
        points[billboardTechniqueCount];
    glEnable(GL_RASTERIZER_DISCARD);
    for (int s = 0; s < ownSamples; s++) {
        for (int t = 0; t < billboardTechniqueCount; t++) {
            bench.technique = t;
            glFinish();
            double start = nowMilliseconds();
            drawGpuOrDie(set);
            glFinish();
            drawn[t].push_back(nowMilliseconds() - start);
            // The set's own program, vertex array and index buffer, the
            // uniforms of the draw above.
            glUseProgram(billboardGpuSetProgram(set, bench.view, static_cast<BillboardTechnique>(t),
                                                billboardDefaultOptions()));
            glBindVertexArray(billboardGpuSetVertexArray(set));
            glFinish();
            start = nowMilliseconds();
            glDrawElements(GL_TRIANGLES, 6 * billboardGpuSetCount(set), GL_UNSIGNED_INT, nullptr);
            glFinish();
            indexed[t].push_back(nowMilliseconds() - start);
            start = nowMilliseconds();
            glDrawArrays(GL_POINTS, 0, 4 * billboardGpuSetCount(set));
            glFinish();
            points[t].push_back(nowMilliseconds() - start);
            glBindVertexArray(0);
            glUseProgram(0);
        }
    }
    bench.invocationsPerBillboard = 0.0;
    if (epoxy_has_gl_extension("GL_ARB_pipeline_statistics_query")) {
        GLuint query = 0;
        glGenQueries(1, &query);
        glBeginQuery(GL_VERTEX_SHADER_INVOCATIONS_ARB, query);
        drawGpuOrDie(set);
        glEndQuery(GL_VERTEX_SHADER_INVOCATIONS_ARB);
        GLuint64 invocations = 0;
        glGetQueryObjectui64v(query, GL_QUERY_RESULT, &invocations);
        glDeleteQueries(1, &query);
        bench.invocationsPerBillboard =
            static_cast<double>(invocations) / billboardGpuSetCount(set);
    }
    glDisable(GL_RASTERIZER_DISCARD);
    for (int t = 0; t < billboardTechniqueCount; t++) {
        bench.vertexStageMs[t] = medianOf(drawn[t]);
        bench.indexedMs[t] = medianOf(indexed[t]);
        bench.unindexedMs[t] = medianOf(points[t]);
    }
}

static bool isTrueTechnique(int t) {
    return t == BillboardTrueSpherical || t == BillboardTrueCylindrical;
}

static double median(int g, int t, Path path, Measure m) {
    return medianOf(bench.samples[g][t][path][m]);
}

static void printPassTable(int g, int* misses) {
    const int trees = gridSides[g] * gridSides[g];
    printf("\n### %d trees: CPU set against GPU set (median ms of %d passes)\n\n", trees,
           roundsPerGrid[g]);
    printf("| Technique | thread CPU: CPU set | GPU set | frame: CPU set | GPU set | "
           "frame rate, GPU / CPU | goal |\n|---|---:|---:|---:|---:|---:|---|\n");
    for (int t = 0; t < billboardTechniqueCount; t++) {
        const double speedUp = median(g, t, CpuSet, Frame) / median(g, t, GpuSet, Frame);
        bool met;
        char goal[64];
        if (g == 0) {
            met = speedUp >= 1.0 - smallGridTolerance && speedUp <= 1.0 + smallGridTolerance;
            snprintf(goal, sizeof goal, "within +-%.0f %%", smallGridTolerance * 100);
        } else {
            const double least = isTrueTechnique(t) ? largeTrueGoal : largeOtherGoal;
            met = speedUp >= least;
            snprintf(goal, sizeof goal, ">= %.2f x", least);
        }
        *misses += met ? 0 : 1;
        printf("| %d %s | %.3f | %.3f | %.3f | %.3f | %.2f x | %s: %s |\n", t, techniqueName(t),
               median(g, t, CpuSet, CallingThread), median(g, t, GpuSet, CallingThread),
               median(g, t, CpuSet, Frame), median(g, t, GpuSet, Frame), speedUp, goal,
               goalVerdict(met));
    }
}

static void printOwnWorkTable(int* misses) {
    const int trees = gridSides[gridCount - 1] * gridSides[gridCount - 1];
    printf("\n### The module's own CPU work per frame against the CPU set's fill of %d trees "
           "(median of %d samples, calling thread)\n\n| Technique | GPU set: one draw, ms | "
           "CPU set: fill, ms | share | goal <= %.0f %% |\n|---|---:|---:|---:|---|\n",
           trees, ownSamples, ownShareOfFillGoal * 100);
    for (int t = 0; t < billboardTechniqueCount; t++) {
        const double share = bench.ownMs[t] / bench.fillMs[t];
        const bool met = share <= ownShareOfFillGoal;
        *misses += met ? 0 : 1;
        printf("| %d %s | %.4f | %.3f | %.3f %% | %s |\n", t, techniqueName(t), bench.ownMs[t],
               bench.fillMs[t], share * 100, goalVerdict(met));
    }
}

static void printCulledTable(int* misses) {
    const int trees = gridSides[gridCount - 1] * gridSides[gridCount - 1];
    printf("\n### %d trees, both sets culled: CPU set against GPU set (median ms of %d "
           "passes)\n\n| Technique | quads drawn: CPU set | GPU set | GPU ranges | thread CPU: "
           "CPU set | GPU set | frame: CPU set | GPU set | frame rate, GPU / CPU | goal |\n"
           "|---|---:|---:|---:|---:|---:|---:|---:|---:|---|\n",
           trees, roundsPerGrid[gridCount - 1]);
    for (int t = 0; t < billboardTechniqueCount; t++) {
        const std::vector<double>* s = bench.culledSamples[t][0];
        const std::vector<double>* gpu = bench.culledSamples[t][1];
        const double speedUp = medianOf(s[Frame]) / medianOf(gpu[Frame]);
        const bool met = speedUp >= culledGoal;
        *misses += met ? 0 : 1;
        printf("| %d %s | %d | %d | %d | %.3f | %.3f | %.3f | %.3f | %.2f x | >= %.1f x: %s |\n", t,
               techniqueName(t), bench.culledQuads[t], bench.culledGpuQuads[t],
               bench.culledRanges[t], medianOf(s[CallingThread]), medianOf(gpu[CallingThread]),
               medianOf(s[Frame]), medianOf(gpu[Frame]), speedUp, culledGoal, goalVerdict(met));
    }
}

// The culled GPU set's own work per frame: its preparation, uniforms and
// cell test, plus the submission of its ranges, against the CPU set's fill.
static void printSortedTable() {
    const int count = billboardGpuSetCount(bench.gpuSets[gridCount - 1]);
    const int passes = roundsPerGrid[gridCount - 1];
    printf("\n### %d trees sorted back to front, the eye moving: CPU set against GPU set (median "
           "ms of %d passes)\n\n| Technique | thread CPU: CPU set | GPU set | frame: CPU set | "
           "GPU set | frame rate, GPU / CPU | GPU index writes |\n"
           "|---|---:|---:|---:|---:|---:|---:|\n",
           count, passes);
    for (int t = 0; t < billboardTechniqueCount; t++) {
        std::vector<double>(&s)[pathCount][measureCount] = bench.sortedSamples[t];
        const double cpuFrame = medianOf(s[CpuSet][Frame]);
        const double gpuFrame = medianOf(s[GpuSet][Frame]);
        printf("| %d %s | %.3f | %.3f | %.3f | %.3f | %.2f x | %d of %d |\n", t, techniqueName(t),
               medianOf(s[CpuSet][CallingThread]), medianOf(s[GpuSet][CallingThread]), cpuFrame,
               gpuFrame, cpuFrame / gpuFrame, bench.sortedWrites[t], passes);
    }
}

static void printCulledOwnWorkTable(int* misses) {
    const int trees = gridSides[gridCount - 1] * gridSides[gridCount - 1];
    printf("\n### The culled GPU set's own CPU work per frame at %d trees (%d cells), against "
           "the CPU set's fill (median of %d samples, calling thread)\n\n| Technique | "
           "uniforms and cell test, ms | submitting the pose's ranges, ms | sum | CPU set: fill, "
           "ms | share | goal <= %.0f %% |\n|---|---:|---:|---:|---:|---:|---|\n",
           trees, billboardGpuSetStatistics(bench.culledGpuSet).cells, ownSamples,
           ownShareOfFillGoal * 100);
    for (int t = 0; t < billboardTechniqueCount; t++) {
        const double sum = bench.cellTestMs[t] + bench.rangesMs[t];
        const double share = sum / bench.fillMs[t];
        const bool met = share <= ownShareOfFillGoal;
        *misses += met ? 0 : 1;
        printf("| %d %s | %.4f | %.4f | %.4f | %.3f | %.3f %% | %s |\n", t, techniqueName(t),
               bench.cellTestMs[t], bench.rangesMs[t], sum, bench.fillMs[t], share * 100,
               goalVerdict(met));
    }
}

static void printVertexStageTable() {
    const int count = billboardGpuSetCount(bench.gpuSets[gridCount - 1]);
    printf("\n### The GPU set's vertex stage alone, %d trees, rasteriser off (median ms of %d)\n\n"
           "Vertex shader runs per billboard in the set's draw: %.2f (0: this GL cannot tell).\n\n"
           "| Technique | the set's draw (%s) | indexed triangles | its %d vertices as points, "
           "no index | ns per vertex, the set's draw |\n|---|---:|---:|---:|---:|\n",
           count, ownSamples, bench.invocationsPerBillboard,
           billboardGpuSetStatistics(bench.gpuSets[gridCount - 1]).glQuads ? "GL_QUADS"
                                                                           : "indexed triangles",
           4 * count);
    for (int t = 0; t < billboardTechniqueCount; t++) {
        printf("| %d %s | %.3f | %.3f | %.3f | %.1f |\n", t, techniqueName(t),
               bench.vertexStageMs[t], bench.indexedMs[t], bench.unindexedMs[t],
               bench.vertexStageMs[t] * 1e6 / (4.0 * count));
    }
}

// Bytes each path hands to GL per frame, and its draw calls.
static void printUploadTable() {
    printf("\n### What a frame hands to GL\n\n| Trees | CPU set: bytes per frame | GPU set: "
           "bytes per frame | GPU set sorted, the order changed | draw calls, each |\n"
           "|---:|---:|---:|---:|---:|\n");
    // The CPU set: 4 corners x 3 floats and 4 x 2 texture floats per quad,
    // read from client memory at every draw. The GPU set: its uniforms:
    // Six vectors of 3, the depth row, pivot, turn, pixel scale, the clip
    // matrix, the set's size, colour, texturing and cut-off; a sorted draw
    // whose order changed also writes 6 indices of 4 bytes per billboard.
    const long uniformBytes = 4 * (6 * 3 + 4 + 2 + 2 + 1 + 16 + 2 + 4 + 1 + 1);
    for (int g = 0; g < gridCount; g++) {
        const long trees = static_cast<long>(gridSides[g]) * gridSides[g];
        printf("| %ld | %ld | %ld | %ld | 1 |\n", trees, trees * (12 + 8) * 4, uniformBytes,
               uniformBytes + trees * 6 * 4);
    }
}

// ---- Public functions ------------------------------------------------------------

int main(int argc, char** argv) {
    openBenchWindow(&argc, argv, "Frostlings GPU billboard benchmark");
    if (argc != 1) {
        fprintf(stderr, "usage: bench_billboard_gpu   (run in data/)\n");
        return 2;
    }
    setupScene();
    if (treeImage == nullptr || treeImage->status != TgaOk || treeImage->bitsPerPixel != 32) {
        fprintf(stderr, "bench_billboard_gpu: tree.tga is not usable here; run it in data/\n");
        return 1;
    }
    handleReshape(defaultWindowWidth, defaultWindowHeight);
    applyViewTransform();
    glGetFloatv(GL_MODELVIEW_MATRIX, bench.view.matrix);
    glGetFloatv(GL_PROJECTION_MATRIX, bench.projection);
    bench.view.eye = camera.position;
    // The demo's trees: nose colour times the texture, alpha above 0 kept.
    glColor3f(1.0f, 0.5f, 0.5f);
    bench.look = billboardGpuDefaultLook();
    bench.look.colour[1] = bench.look.colour[2] = 0.5f;
    bench.look.alphaCutoff = 0.0f;

    printf("## GPU billboard benchmark\n\nRenderer: %s. Window %d x %d, the demo's start pose "
           "and tree spacing. Each pass is timed from a glFinish to a glFinish: thread CPU is "
           "the calling thread's CPU time, frame the wall clock, rasterising included.\n",
           glRendererLine(), defaultWindowWidth, defaultWindowHeight);
    int misses = 0;
    for (int g = 0; g < gridCount; g++) {
        makeGrid(g);
        samplePasses(g);
        printPassTable(g, &misses);
        fflush(stdout);
    }
    sampleCulledPasses();
    printCulledTable(&misses);
    fflush(stdout);
    sampleSortedPasses();
    printSortedTable();
    fflush(stdout);
    sampleOwnWork();
    printOwnWorkTable(&misses);
    printCulledOwnWorkTable(&misses);
    sampleVertexStage();
    printVertexStageTable();
    printUploadTable();
    printf("\nGoals not met: %d.\n", misses);

    for (int g = 0; g < gridCount; g++) {
        billboardSetRelease(bench.sets[g]);
        billboardGpuSetRelease(bench.gpuSets[g]);
    }
    billboardSetRelease(bench.culledSet);
    billboardGpuSetRelease(bench.culledGpuSet);
    return reportGlErrors("bench_billboard_gpu");
}
