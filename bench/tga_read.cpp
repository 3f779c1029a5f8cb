// Reading one 4096 x 4096 32-bit TGA file from the page cache three ways:
// readTgaImage, stb_image's stbi_load, and a bare fread of the whole file into
// one block (the floor: no parsing, no reordering). The file is made here in
// a temporary folder and read once before timing. After Google Benchmark's
// own report (means) a table gives the median time per read and the ratios:
// the median stands firm when other work on the machine slows a few reads.
// For a fairer order run it as
//   bench_tga_read --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
#include "tga.h"

#include <benchmark/benchmark.h>
#include <stb/stb_image.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// ---- Constants -------------------------------------------------------------------

constexpr int16_t side = 4096; // pixels, both ways
constexpr int bytesPerPixel = 4;
constexpr size_t pixelBytes = static_cast<size_t>(side) * side * bytesPerPixel;
constexpr size_t fileBytes = 18 + pixelBytes;

// ---- Types -----------------------------------------------------------------------

enum Contender { TgaReader, StbImage, BareRead, contenderCount };

// ---- Module state ----------------------------------------------------------------

static struct {
    std::string dir;  // temporary folder holding the file
    std::string file; // the 4096 x 4096 32-bit TGA
    // Seconds of every read of each contender, also those of the runs in
    // which Google Benchmark settles on an iteration count: each is a read.
    std::vector<double> samples[contenderCount];
} bench;

// ---- Internal helpers ------------------------------------------------------------

static void record(Contender who, std::chrono::steady_clock::time_point start) {
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    bench.samples[who].push_back(elapsed.count());
}

static double medianMilliseconds(Contender who) {
    std::vector<double> sorted = bench.samples[who];
    std::sort(sorted.begin(), sorted.end());
    size_t n = sorted.size();
    double middle = n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    return 1000.0 * middle;
}

static bool makeFile() {
    char pattern[] = "/tmp/bench-tga-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        return false;
    }
    bench.dir = pattern;
    bench.file = bench.dir + "/big.tga";
    auto* pixels = static_cast<unsigned char*>(malloc(pixelBytes));
    if (pixels == nullptr) {
        return false;
    }
    // Varied bytes, so that no reader meets long runs of one value.
    uint32_t state = 12345;
    for (size_t i = 0; i < pixelBytes; ++i) {
        state = state * 1664525u + 1013904223u;
        pixels[i] = static_cast<unsigned char>(state >> 24);
    }
    if (writeTgaImage(bench.file.c_str(), side, side, 32, pixels) != TgaOk) {
        free(pixels);
        return false;
    }
    return true;
}

static void removeFile() {
    if (!bench.file.empty()) {
        unlink(bench.file.c_str());
    }
    if (!bench.dir.empty()) {
        rmdir(bench.dir.c_str());
    }
}

static void printTable() {
    const char* names[contenderCount] = {"readTgaImage", "stbi_load", "bare fread"};
    printf("\n%-14s %16s %14s %14s\n", "read of 64 MiB", "median ms/read", "x bare fread",
           "x stbi_load");
    for (int who = 0; who < contenderCount; ++who) {
        if (bench.samples[who].empty()) {
            continue;
        }
        double ms = medianMilliseconds(static_cast<Contender>(who));
        printf("%-14s %16.2f", names[who], ms);
        for (Contender base : {BareRead, StbImage}) {
            if (!bench.samples[base].empty()) {
                printf(" %14.2f", ms / medianMilliseconds(base));
            } else {
                printf(" %14s", "-");
            }
        }
        printf("\n");
    }
}

// ---- Benchmarks ------------------------------------------------------------------

static bool readWithTgaReader() {
    TgaImage* image = readTgaImage(bench.file.c_str());
    bool ok = image != nullptr && image->status == TgaOk;
    if (ok) {
        benchmark::DoNotOptimize(image->pixels);
    }
    releaseTgaImage(image);
    return ok;
}

static bool readWithStbImage() {
    int width = 0, height = 0, channels = 0;
    stbi_uc* pixels = stbi_load(bench.file.c_str(), &width, &height, &channels, bytesPerPixel);
    benchmark::DoNotOptimize(pixels);
    stbi_image_free(pixels);
    return pixels != nullptr && width == side && height == side;
}

static bool readWithBareFread() {
    FILE* stream = fopen(bench.file.c_str(), "rb");
    auto* block = static_cast<unsigned char*>(malloc(fileBytes));
    size_t got = (stream != nullptr && block != nullptr) ? fread(block, 1, fileBytes, stream) : 0;
    if (stream != nullptr) {
        fclose(stream);
    }
    benchmark::DoNotOptimize(block);
    free(block);
    return got == fileBytes;
}

// One benchmark per contender: every read is timed on its own for the median.
static void timeReads(benchmark::State& state, Contender who, bool (*read)()) {
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (!read()) {
            state.SkipWithError("the read failed");
            bench.samples[who].clear();
            return;
        }
        record(who, start);
    }
}

BENCHMARK_CAPTURE(timeReads, readTgaImage, TgaReader, readWithTgaReader)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK_CAPTURE(timeReads, stbi_load, StbImage, readWithStbImage)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK_CAPTURE(timeReads, bare_fread, BareRead, readWithBareFread)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!makeFile()) {
        fprintf(stderr, "cannot write the benchmark file\n");
        removeFile();
        return 1;
    }
    // Into the page cache before anything is timed.
    releaseTgaImage(readTgaImage(bench.file.c_str()));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printTable();
    removeFile();
    return 0;
}
