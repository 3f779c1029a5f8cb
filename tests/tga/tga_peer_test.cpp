// Agreement with three independent TGA implementations, ImageMagick's convert,
// Pillow (Debian's python3-pil) and netpbm's tgatoppm / pamtotga, in both
// directions. All must be installed: a missing peer fails the test rather
// than skipping it.
#include "tga.h"
#include "tga_files.h"

#include <sys/wait.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

const std::string python = "/usr/bin/python3";
const std::string pillowScript = TGA_PEER_SCRIPT;

enum Peer { ImageMagick, Pillow, Netpbm };

// The shell's exit status of command; its output goes to the test log.
int run(const std::string& command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string shellQuoted(const std::string& text) {
    return "'" + text + "'";
}

void requirePeers() {
    ASSERT_EQ(run("convert -version | grep -q ImageMagick"), 0)
        << "ImageMagick's convert is missing";
    ASSERT_EQ(run(python + " -c 'import PIL'"), 0) << "Pillow is missing for " << python;
    ASSERT_EQ(run("command -v tgatoppm pamtotga >/dev/null"), 0)
        << "netpbm's tgatoppm or pamtotga is missing";
}

// ImageMagick's names for raw pixel streams of 1, 3 and 4 bytes per pixel.
std::string magickRaw(int bytesPerPixel) {
    return bytesPerPixel == 1 ? "gray" : bytesPerPixel == 3 ? "rgb" : "rgba";
}

std::string pillowMode(int bytesPerPixel) {
    return bytesPerPixel == 1 ? "L" : bytesPerPixel == 3 ? "RGB" : "RGBA";
}

// The samples of a binary PGM (P5) or PPM (P6) file with maxval 255, top row
// first; empty when the file is not one.
Bytes pnmSamples(const std::string& path, char kind) {
    const Bytes file = readFileBytes(path);
    size_t at = 2;
    if (file.size() < 2 || file[0] != 'P' || file[1] != kind) {
        return {};
    }
    long fields[3] = {}; // width, height, maxval
    for (long& field : fields) {
        while (at < file.size() && (isspace(file[at]) || file[at] == '#')) {
            if (file[at] == '#') {
                while (at < file.size() && file[at] != '\n') {
                    ++at;
                }
            } else {
                ++at;
            }
        }
        for (; at < file.size() && isdigit(file[at]); ++at) {
            field = field * 10 + (file[at] - '0');
        }
    }
    // One whitespace byte separates the header from the samples.
    if (fields[2] != 255 || at >= file.size()) {
        return {};
    }
    return Bytes(file.begin() + static_cast<long>(at) + 1, file.end());
}

// What tgatoppm decodes from tga, as bytesPerPixel-byte pixels top row first:
// its colour, plus its alpha output for 4 bytes; for 1 byte the grey of a
// colour whose three channels agree (empty when one does not).
Bytes netpbmDecode(const std::string& tga, int bytesPerPixel, const std::string& out) {
    std::string alpha = out + ".alpha";
    std::string command =
        "tgatoppm" + (bytesPerPixel == 4 ? " --alphaout=" + shellQuoted(alpha) : std::string()) +
        " " + shellQuoted(tga) + " > " + shellQuoted(out);
    EXPECT_EQ(run(command), 0) << command;
    const Bytes colour = pnmSamples(out, '6');
    const Bytes alphas = bytesPerPixel == 4 ? pnmSamples(alpha, '5') : Bytes();
    Bytes pixels;
    for (size_t p = 0; p + 3 <= colour.size(); p += 3) {
        if (bytesPerPixel == 1) {
            if (colour[p] != colour[p + 1] || colour[p] != colour[p + 2]) {
                return {};
            }
            pixels.push_back(colour[p]);
            continue;
        }
        pixels.insert(pixels.end(), colour.begin() + static_cast<long>(p),
                      colour.begin() + static_cast<long>(p) + 3);
        if (bytesPerPixel == 4) {
            pixels.push_back(p / 3 < alphas.size() ? alphas[p / 3] : 0);
        }
    }
    return pixels;
}

// The netpbm image pamtotga reads for a block top row first: PGM for 1 byte,
// PPM for 3, a PAM with alpha for 4.
Bytes netpbmImage(const Bytes& topFirst, int bytesPerPixel) {
    std::string size = std::to_string(letterWidth) + " " + std::to_string(letterHeight);
    std::string header = bytesPerPixel == 1 ? "P5\n" + size + "\n255\n"
                         : bytesPerPixel == 3
                             ? "P6\n" + size + "\n255\n"
                             : "P7\nWIDTH " + std::to_string(letterWidth) + "\nHEIGHT " +
                                   std::to_string(letterHeight) +
                                   "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    return concat(Bytes(header.begin(), header.end()), topFirst);
}

// The pixels a peer decodes from tga, top row first; rawBytesPerPixel picks
// ImageMagick's and netpbm's output channels (Pillow gives the file's own mode).
Bytes peerDecode(Peer peer, const std::string& tga, int rawBytesPerPixel, const std::string& out) {
    if (peer == Netpbm) {
        return netpbmDecode(tga, rawBytesPerPixel, out);
    }
    // ImageMagick keeps a file's rows in stored order with an orientation tag;
    // -auto-orient applies the tag, giving the picture top row first.
    std::string command = peer == ImageMagick
                              ? "convert " + shellQuoted(tga) + " -auto-orient -depth 8 " +
                                    magickRaw(rawBytesPerPixel) + ":" + shellQuoted(out)
                              : python + " " + shellQuoted(pillowScript) + " decode " +
                                    shellQuoted(tga) + " " + shellQuoted(out);
    EXPECT_EQ(run(command), 0) << command;
    return readFileBytes(out);
}

// Only the first `keep` bytes of every pixel.
Bytes channels(const Bytes& block, int bytesPerPixel, int keep) {
    Bytes out;
    for (size_t p = 0; p + static_cast<size_t>(bytesPerPixel) <= block.size();
         p += static_cast<size_t>(bytesPerPixel)) {
        out.insert(out.end(), block.begin() + static_cast<long>(p),
                   block.begin() + static_cast<long>(p) + keep);
    }
    return out;
}

} // namespace

// Our files, decoded by the peers. ImageMagick takes descriptor 0 to mean a
// 32-bit file has no alpha, so only colour is compared there.
TEST_F(TgaFileTest, PeersDecodeOurFiles) {
    requirePeers();
    for (int bytesPerPixel : {4, 3, 1}) {
        SCOPED_TRACE(bytesPerPixel);
        const Bytes block = letterF(bytesPerPixel);
        const Bytes topFirst = flipRows(block, letterWidth, letterHeight, bytesPerPixel);
        std::string ours = path("ours.tga");
        ASSERT_EQ(writeTgaImage(ours.c_str(), letterWidth, letterHeight,
                                static_cast<uint8_t>(bytesPerPixel * 8), mallocCopy(block)),
                  TgaOk);
        int colour = bytesPerPixel == 4 ? 3 : bytesPerPixel;
        EXPECT_EQ(peerDecode(ImageMagick, ours, colour, path("magick.raw")),
                  channels(topFirst, bytesPerPixel, colour));
        EXPECT_EQ(peerDecode(Pillow, ours, bytesPerPixel, path("pillow.raw")), topFirst);
        EXPECT_EQ(peerDecode(Netpbm, ours, bytesPerPixel, path("netpbm.pnm")), topFirst);
    }
}

// Files the peers write, read by us into the pixels the peers decode.
TEST_F(TgaFileTest, ReaderAgreesWithPeerFiles) {
    requirePeers();
    struct PeerFile {
        const char* name;
        Peer peer;
        int bytesPerPixel;
        bool topLeft;
        const char* id; // ID field text, or null
    };
    const PeerFile cases[] = {
        {"ImageMagick 24-bit", ImageMagick, 3, false, nullptr},
        {"ImageMagick 32-bit", ImageMagick, 4, false, nullptr},
        {"ImageMagick 8-bit grey", ImageMagick, 1, false, nullptr},
        {"ImageMagick 24-bit top-left", ImageMagick, 3, true, nullptr},
        {"ImageMagick 32-bit top-left with ID", ImageMagick, 4, true, "written-by-magick"},
        {"Pillow 24-bit", Pillow, 3, false, nullptr},
        {"Pillow 32-bit", Pillow, 4, false, nullptr},
        {"Pillow 8-bit grey", Pillow, 1, false, nullptr},
        {"Pillow 32-bit top-left", Pillow, 4, true, nullptr},
        {"Pillow 8-bit top-left with ID", Pillow, 1, true, "written-by-pillow"},
        // pamtotga writes only bottom-left files.
        {"netpbm 24-bit", Netpbm, 3, false, nullptr},
        {"netpbm 32-bit", Netpbm, 4, false, nullptr},
        {"netpbm 8-bit grey", Netpbm, 1, false, nullptr},
        {"netpbm 24-bit with ID", Netpbm, 3, false, "written-by-netpbm"},
    };
    for (const PeerFile& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes source =
            flipRows(letterF(c.bytesPerPixel), letterWidth, letterHeight, c.bytesPerPixel);
        std::string raw = path("source.raw");
        std::string tga = path("peer.tga");
        writeFileBytes(raw, source);
        std::string size = std::to_string(letterWidth) + " " + std::to_string(letterHeight);
        std::string command;
        if (c.peer == ImageMagick) {
            // ImageMagick writes its rows in memory order under either origin;
            // for a bottom-left file the rows of a raw picture (top row first)
            // must be flipped first, or the file shows it upside down.
            command = "convert -size " + std::to_string(letterWidth) + "x" +
                      std::to_string(letterHeight) + " -depth 8 " + magickRaw(c.bytesPerPixel) +
                      ":" + shellQuoted(raw) + " -compress none" +
                      (c.topLeft ? " -orient TopLeft" : " -flip -orient BottomLeft") +
                      (c.id != nullptr ? std::string(" -set comment ") + c.id : "") + " " +
                      shellQuoted(tga);
        } else if (c.peer == Netpbm) {
            // From standard input, so that no file name becomes the ID; -rgb
            // and -mono keep a two-colour picture from becoming colour-mapped.
            std::string image = path("source.pnm");
            writeFileBytes(image, netpbmImage(source, c.bytesPerPixel));
            command = std::string("pamtotga -norle ") + (c.bytesPerPixel == 1 ? "-mono" : "-rgb") +
                      (c.id != nullptr ? std::string(" -name=") + c.id : "") + " < " +
                      shellQuoted(image) + " > " + shellQuoted(tga);
        } else {
            command = python + " " + shellQuoted(pillowScript) + " encode " + shellQuoted(raw) +
                      " " + size + " " + pillowMode(c.bytesPerPixel) + " " + shellQuoted(tga) +
                      (c.topLeft ? " --top-left" : "") +
                      (c.id != nullptr ? std::string(" --id ") + c.id : "");
        }
        ASSERT_EQ(run(command), 0) << command;

        // The peer really wrote the variant under test.
        Bytes file = readFileBytes(tga);
        ASSERT_GE(file.size(), 18u);
        EXPECT_EQ(file[2], c.bytesPerPixel == 1 ? 3 : 2);
        EXPECT_EQ(file[16], c.bytesPerPixel * 8);
        EXPECT_EQ((file[17] & 0x20) != 0, c.topLeft);
        EXPECT_EQ(file[0], c.id != nullptr ? strlen(c.id) : 0u);

        Bytes decoded = peerDecode(c.peer, tga, c.bytesPerPixel, path("decoded.raw"));
        EXPECT_EQ(decoded, source) << "the peer does not decode its own file to the source pixels";
        TgaImage* image = readTgaImage(tga.c_str());
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->status, TgaOk);
        EXPECT_EQ(image->width, letterWidth);
        EXPECT_EQ(image->height, letterHeight);
        EXPECT_EQ(image->bitsPerPixel, c.bytesPerPixel * 8);
        ASSERT_NE(image->pixels, nullptr);
        Bytes block(image->pixels, image->pixels + decoded.size());
        EXPECT_EQ(block, flipRows(decoded, letterWidth, letterHeight, c.bytesPerPixel));
        releaseTgaImage(image);
    }
}
