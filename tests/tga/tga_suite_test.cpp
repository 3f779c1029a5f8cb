// The reader on conformance files written by other programs. MANIFEST.txt
// lists per file its header fields, the status to expect and, for most
// readable files, a .pixels file with the exact block (bottom row first, RGB(A)).
#include "tga.h"
#include "tga_files.h"

#include <map>
#include <sstream>

namespace {

// Goes through the manifest line by line, reads the named file and compares status and header
// fields. Readable files then have their block compared, either with a reference file or, for
// small pixels in the record's own row order, with the bytes of the image file itself. Without a
// manifest the test is skipped; with one, it fails if no file was listed or no block was compared.
const std::string suiteDir = FROSTLINGS_TGA_SUITE_DIR;

// One manifest line: "name key=value key=value ...".
std::map<std::string, std::string> parseLine(const std::string& line, std::string* name) {
    // The first word is the name, so it cannot contain spaces. Words without an equals sign are
    // dropped, and a repeated key keeps its last value.
    std::map<std::string, std::string> fields;
    std::istringstream words(line);
    words >> *name;
    std::string word;
    while (words >> word) {
        size_t equals = word.find('=');
        if (equals != std::string::npos) {
            fields[word.substr(0, equals)] = word.substr(equals + 1);
        }
    }
    return fields;
}

// An unknown or absent status name makes the comparison fail instead of throwing.
int32_t statusNamed(const std::string& name) {
    static const std::map<std::string, int32_t> statuses = {
        {"TgaOk", TgaOk},
        {"TgaUnsupportedType", TgaUnsupportedType},
        {"TgaOutOfMemory", TgaOutOfMemory},
        {"TgaIndexedColour", TgaIndexedColour},
        {"TgaReadError", TgaReadError},
        {"TgaOpenError", TgaOpenError},
    };
    auto found = statuses.find(name);
    return found == statuses.end() ? 1 : found->second; // 1: no status has that value
}

} // namespace

TEST(TgaSuite, FilesGiveListedStatusesAndPixels) {
    if (!fileExists(suiteDir + "/MANIFEST.txt")) {
        GTEST_SKIP() << "no conformance files at " << suiteDir;
    }
    Bytes manifestBytes = readFileBytes(suiteDir + "/MANIFEST.txt");
    std::istringstream manifest(std::string(manifestBytes.begin(), manifestBytes.end()));
    std::string line;
    int files = 0;
    int compared = 0;
    while (std::getline(manifest, line)) {
        if (line.empty()) {
            continue;
        }
        std::string name;
        std::map<std::string, std::string> fields = parseLine(line, &name);
        SCOPED_TRACE(name);
        ++files;
        TgaImage* image = readTgaImage((suiteDir + "/" + name).c_str());
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->status, statusNamed(fields["status"]));
        // std::stoi throws on the empty string a missing key gives, so each line needs type, bpp,
        // width and height, even for files that fail.
        EXPECT_EQ(image->imageType, std::stoi(fields["type"]));
        EXPECT_EQ(image->bitsPerPixel, std::stoi(fields["bpp"]));
        EXPECT_EQ(image->width, std::stoi(fields["width"]));
        EXPECT_EQ(image->height, std::stoi(fields["height"]));
        if (image->status != TgaOk) {
            EXPECT_EQ(image->pixels, nullptr);
            releaseTgaImage(image);
            continue;
        }
        ASSERT_NE(image->pixels, nullptr);
        // 15 / 8 would give 1, but a 15-bit pixel takes 2 bytes.
        size_t pixelBytes = image->bitsPerPixel == 15 ? 2 : image->bitsPerPixel / 8;
        // Widened before multiplying, as a large image could overflow int.
        size_t count = static_cast<size_t>(image->width) * image->height * pixelBytes;
        Bytes block(image->pixels, image->pixels + count);
        // Uses count because the index operator would insert the key.
        if (fields.count("pixels") != 0) {
            Bytes expected = readFileBytes(suiteDir + "/" + fields["pixels"]);
            ASSERT_EQ(expected.size(), count);
            EXPECT_TRUE(block == expected) << "pixels differ from " << fields["pixels"];
            ++compared;
        } else if (pixelBytes < 3 && (std::stoi(fields["descriptor"]) & 0x30) == 0) {
            // 1- and 2-byte pixels of a bottom-left file are the stored bytes, after the ID field.
            Bytes stored = readFileBytes(suiteDir + "/" + name);
            // With idlength=26 the pixels start at byte 44.
            size_t start = 18 + static_cast<size_t>(std::stoi(fields["idlength"]));
            ASSERT_GE(stored.size(), start + count);
            EXPECT_TRUE(block == Bytes(stored.begin() + static_cast<long>(start),
                                       stored.begin() + static_cast<long>(start + count)));
            ++compared;
        } else {
            // Reached by 3- and 4-byte pixels and by other origins when the line names no pixels
            // file, since their stored bytes differ from the block.
            ADD_FAILURE() << "no reference pixels for a readable file";
        }
        releaseTgaImage(image);
    }
    EXPECT_GT(files, 0) << "empty manifest";
    EXPECT_GT(compared, 0) << "no file was compared pixel by pixel";
}
