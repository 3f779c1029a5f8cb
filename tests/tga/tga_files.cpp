/*
 * Gives the TGA tests their scratch folders, whole-file reads and writes, and pixel blocks with
 * known content. Problems with folders and with written files are reported to GoogleTest inside
 * the helpers. A failed ASSERT there returns only from the helper, so the calling test runs on
 * unless it checks. The fixture wraps each test in makeTempDir and removeTempDir, which share the
 * folder name in dir.
 */
#include "tga_files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// ---- Public functions ----------------------------------------------------------

std::string makeTempDir() {
    const char* base = getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tga-test-XXXXXX";
    // mkdtemp overwrites the six X's in place, so it needs a writable, NUL-terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp: " << strerror(errno);
        return "";
    }
    return name.data();
}

void removeTempDir(const std::string& dir) {
    // GoogleTest runs TearDown even after a fatal failure in SetUp, so the "" of a failed
    // makeTempDir can arrive here.
    if (dir.empty()) {
        return;
    }
    // The tests write flat folders: files only, no sub-folders.
    DIR* folder = opendir(dir.c_str());
    ASSERT_NE(folder, nullptr);
    while (dirent* entry = readdir(folder)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
            // unlink removes a symbolic link itself, not its target, and takes FIFOs and sockets
            // too.
            EXPECT_EQ(unlink((dir + "/" + entry->d_name).c_str()), 0) << entry->d_name;
        }
    }
    closedir(folder);
    EXPECT_EQ(rmdir(dir.c_str()), 0) << strerror(errno);
}

void TgaFileTest::SetUp() {
    dir = makeTempDir();
    ASSERT_FALSE(dir.empty());
}

void TgaFileTest::TearDown() {
    removeTempDir(dir);
}

std::string TgaFileTest::path(const std::string& name) const {
    return dir + "/" + name;
}

bool fileExists(const std::string& path) {
    struct stat info;
    // lstat does not follow links, so a dangling link counts as existing.
    return lstat(path.c_str(), &info) == 0;
}

Bytes readFileBytes(const std::string& path) {
    Bytes bytes;
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return bytes;
    }
    unsigned char chunk[4096];
    size_t got = 0;
    // Ends on a read error as at the end of the file; the bytes read so far are then returned.
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    fclose(file);
    return bytes;
}

void writeFileBytes(const std::string& path, const Bytes& bytes) {
    FILE* file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    if (!bytes.empty()) {
        EXPECT_EQ(fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    }
    // Buffered bytes may reach the file only now, so a write error can first show here.
    EXPECT_EQ(fclose(file), 0);
}

Bytes tgaHeader(const HeaderFields& f) {
    // 16-bit fields go low byte first: a width of 300 (0x012C) is stored as 44, 1.
    return {f.idLength,
            f.colourMapType,
            f.imageType,
            0,
            0,
            static_cast<unsigned char>(f.colourMapLength & 0xFF),
            static_cast<unsigned char>(f.colourMapLength >> 8),
            f.colourMapEntrySize,
            0,
            0,
            0,
            0,
            static_cast<unsigned char>(f.width & 0xFF),
            static_cast<unsigned char>(f.width >> 8),
            static_cast<unsigned char>(f.height & 0xFF),
            static_cast<unsigned char>(f.height >> 8),
            f.bitsPerPixel,
            f.descriptor};
}

Bytes concat(const Bytes& a, const Bytes& b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

unsigned char* mallocCopy(const Bytes& bytes) {
    // At least one byte, since malloc(0) may return null, which would look like a failure. The
    // block must be released with free.
    auto* block = static_cast<unsigned char*>(malloc(bytes.empty() ? 1 : bytes.size()));
    if (block != nullptr && !bytes.empty()) {
        memcpy(block, bytes.data(), bytes.size());
    }
    return block;
}

Bytes flipRows(const Bytes& block, int width, int height, int bytesPerPixel) {
    size_t rowBytes = static_cast<size_t>(width) * bytesPerPixel;
    Bytes out;
    out.reserve(block.size());
    // block must hold height full rows. For 6 x 5 at 3 bytes, rowBytes is 18 and the first row
    // copied is bytes 72 to 89.
    for (int row = height - 1; row >= 0; --row) {
        auto start = block.begin() + static_cast<long>(row * rowBytes);
        out.insert(out.end(), start, start + static_cast<long>(rowBytes));
    }
    return out;
}

Bytes letterF(int bytesPerPixel) {
    // Drawn top row first; the block stores the bottom row first.
    static const char* const rows[letterHeight] = {
        "#####.", "#.....", "####..", "#.....", "#.....",
    };
    static const unsigned char wideInk[4] = {255, 0, 0, 200};
    static const unsigned char widePaper[4] = {0, 0, 255, 100};
    static const unsigned char narrowInk[2] = {200, 201};
    static const unsigned char narrowPaper[2] = {30, 31};
    Bytes block;
    for (int row = letterHeight - 1; row >= 0; --row) {
        for (int column = 0; column < letterWidth; ++column) {
            bool ink = rows[row][column] == '#';
            // bytesPerPixel must be 1 to 4, the length of the wide arrays. At 3 the fourth byte is
            // dropped, at 1 ink is just 200.
            const unsigned char* pixel =
                bytesPerPixel >= 3 ? (ink ? wideInk : widePaper) : (ink ? narrowInk : narrowPaper);
            block.insert(block.end(), pixel, pixel + bytesPerPixel);
        }
    }
    return block;
}
