// Test helpers for the TGA tests: a fixture owning a fresh temporary folder,
// whole-file reads and writes, and hand-made TGA headers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

// ---- Temporary folders ---------------------------------------------------------
std::string makeTempDir(); // a new folder (mkdtemp) under $TMPDIR or /tmp; "" on failure
void removeTempDir(const std::string& dir); // removes the folder and the files in it

// ---- Fixture -------------------------------------------------------------------
// SetUp makes a temporary folder; TearDown removes it and every file in it.
class TgaFileTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    std::string path(const std::string& name) const; // a name inside the folder

    std::string dir;
};

// ---- Files -----------------------------------------------------------------------
bool fileExists(const std::string& path);
Bytes readFileBytes(const std::string& path);                     // empty when unreadable
void writeFileBytes(const std::string& path, const Bytes& bytes); // fails the test on error

// ---- Hand-made TGA files ---------------------------------------------------------
struct HeaderFields {
    uint8_t idLength;
    uint8_t colourMapType;
    uint8_t imageType;
    uint16_t colourMapLength;
    uint8_t colourMapEntrySize;
    uint16_t width;
    uint16_t height;
    uint8_t bitsPerPixel;
    uint8_t descriptor;
};
Bytes tgaHeader(const HeaderFields& fields);  // the 18 bytes, little-endian
Bytes concat(const Bytes& a, const Bytes& b); // a then b

// malloc'd copy of bytes, as the writer wants its buffer.
unsigned char* mallocCopy(const Bytes& bytes);

// The rows of a block in the other order (top row first <-> bottom row first).
Bytes flipRows(const Bytes& block, int width, int height, int bytesPerPixel);

// ---- The letter F ------------------------------------------------------------------
// A 6 x 5 "F", foreground on background, as a block (bottom row first, left to
// right): any flip, mirror or channel swap changes it. Pixels of 3 or more bytes
// are red (255, 0, 0, 200) on blue (0, 0, 255, 100), cut to bytesPerPixel; 1- and
// 2-byte pixels are 200 (201) on 30 (31).
constexpr int letterWidth = 6;
constexpr int letterHeight = 5;
Bytes letterF(int bytesPerPixel);
