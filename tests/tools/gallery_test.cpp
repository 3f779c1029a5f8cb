// The gallery program, run once for the whole suite: its captures exist, read
// back as 640 x 360 32-bit pictures, stand upright, and the modes differ where
// billboarding makes a difference and agree where it cannot.
//
// The gallery runs on a private Xvfb that the suite starts (whatever DISPLAY
// the environment holds), with data/ as working directory (set by CTest).
// When the server does not start or the gallery cannot open its display, the
// failures say so, with what the gallery wrote on standard error.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "camera.h"
#include "tga.h"
#include "tga_files.h"

namespace {

constexpr int width = 640;
constexpr int height = 360;
constexpr int modeCount = billboardModeCount;
const char* const poseNames[] = {"start", "turned", "tilted"};
constexpr int poseCount = 3;

// The frame-rate text changes from capture to capture. Its glyphs, of
// GLUT_BITMAP_8_BY_13 on a baseline 15 px below the window's top, reach 11
// rows above the baseline and 3 below it (measured, as tests/e2e/
// demo_driver.py's TEXT_ROWS): the top 18 rows.
constexpr int overlayRows = 18;
// Pictures that agree may still differ in a few pixels by rounding; pictures
// that differ do so over whole trees (tens of thousands of pixels here).
constexpr int rounding = 100;
constexpr int clearly = 5000;

struct Capture {
    std::string pose;
    int mode;
    std::string name; // console name of the mode
    std::string file;
    TgaImage* image; // owned, released by TearDownTestSuite
};

// Pixel (x, y) of a capture, in GL window coordinates: y = 0 is the bottom row.
const unsigned char* pixelAt(const TgaImage* image, int x, int y) {
    return image->pixels + (static_cast<size_t>(y) * width + x) * 4;
}

// Pixels whose four bytes differ, below the frame-rate band.
int differingPixels(const TgaImage* a, const TgaImage* b) {
    int count = 0;
    for (int y = 0; y < height - overlayRows; y++) {
        for (int x = 0; x < width; x++) {
            const unsigned char* p = pixelAt(a, x, y);
            const unsigned char* q = pixelAt(b, x, y);
            if (p[0] != q[0] || p[1] != q[1] || p[2] != q[2] || p[3] != q[3]) {
                count++;
            }
        }
    }
    return count;
}

// Starts an Xvfb that picks a free display and writes its number to a pipe
// (-displayfd); without resets, as the e2e tests run theirs. Returns the
// display name (":N") and the server's pid in *server, or "" when it did not
// start.
std::string startXvfb(pid_t* server) {
    int fds[2];
    if (pipe(fds) != 0) {
        return "";
    }
    *server = fork();
    if (*server == 0) {
        close(fds[0]);
        // Ends with the test, also when the test is killed (a CTest timeout).
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // Quiet, as the e2e tests' servers: it reports every display it skips.
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, STDOUT_FILENO);
        dup2(quiet, STDERR_FILENO);
        const std::string fd = std::to_string(fds[1]);
        execl(XVFB_BINARY, "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
              "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c = 0;
    while (*server > 0 && read(fds[0], &c, 1) == 1 && c != '\n') {
        number += c;
    }
    close(fds[0]);
    return number.empty() ? "" : ":" + number;
}

// Runs the gallery once; every test looks at the same captures.
class GalleryTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        display = startXvfb(&server);
        ASSERT_FALSE(display.empty()) << XVFB_BINARY << " did not start";
        dir = makeTempDir();
        ASSERT_FALSE(dir.empty());
        const std::string command = "DISPLAY=" + display + " '" + GALLERY_BINARY + "' '" + dir +
                                    "/' 2>'" + dir + "/stderr.txt'";
        FILE* out = popen(command.c_str(), "r");
        ASSERT_NE(out, nullptr);
        char line[512];
        while (fgets(line, sizeof line, out) != nullptr) {
            parseLine(line);
        }
        status = pclose(out);
        for (Capture& c : captures) {
            c.image = readTgaImage(c.file.c_str());
        }
        FILE* err = fopen((dir + "/stderr.txt").c_str(), "r");
        ASSERT_NE(err, nullptr);
        while (fgets(line, sizeof line, err) != nullptr) {
            errorLines.push_back(line);
        }
        fclose(err);
    }

    static void TearDownTestSuite() {
        for (Capture& c : captures) {
            releaseTgaImage(c.image);
        }
        captures.clear();
        removeTempDir(dir);
        if (server > 0) {
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
        }
    }

    // What the gallery wrote on standard error, for a failure's message:
    // freeglut's "failed to open display" among others.
    static std::string galleryErrors() {
        std::string text = "gallery on " + display + ", its standard error:\n";
        for (const std::string& line : errorLines) {
            text += "  " + line;
        }
        return text;
    }

    // "capture <pose> <mode> <console name> -> <file>"; other lines are the
    // demo's own mode names.
    static void parseLine(std::string line) {
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
        }
        const std::string tag = "capture ";
        const size_t arrow = line.find(" -> ");
        if (line.compare(0, tag.size(), tag) != 0 || arrow == std::string::npos) {
            return;
        }
        const size_t poseEnd = line.find(' ', tag.size());
        const size_t modeEnd = line.find(' ', poseEnd + 1);
        Capture c;
        c.pose = line.substr(tag.size(), poseEnd - tag.size());
        c.mode = atoi(line.substr(poseEnd + 1, modeEnd - poseEnd - 1).c_str());
        c.name = line.substr(modeEnd + 1, arrow - modeEnd - 1);
        c.file = line.substr(arrow + 4);
        c.image = nullptr;
        captures.push_back(c);
    }

    // The capture of a pose and mode; fails the test when the gallery did not make it.
    static const TgaImage* picture(int pose, int mode) {
        const size_t index = static_cast<size_t>(pose * modeCount + mode);
        if (index >= captures.size() || captures[index].image == nullptr ||
            captures[index].image->status != TgaOk) {
            ADD_FAILURE() << "no capture for " << poseNames[pose] << " " << mode << "; "
                          << galleryErrors();
            return nullptr;
        }
        return captures[index].image;
    }

    static std::string display;
    static pid_t server;
    static std::string dir;
    static int status;
    static std::vector<Capture> captures;
    static std::vector<std::string> errorLines;
};

std::string GalleryTest::display;
pid_t GalleryTest::server = -1;
std::string GalleryTest::dir;
int GalleryTest::status = -1;
std::vector<Capture> GalleryTest::captures;
std::vector<std::string> GalleryTest::errorLines;

TEST_F(GalleryTest, RunsCleanlyAndNamesEveryCapture) {
    ASSERT_TRUE(WIFEXITED(status)) << status << "; " << galleryErrors();
    EXPECT_EQ(WEXITSTATUS(status), 0) << galleryErrors();
    for (const std::string& line : errorLines) {
        EXPECT_EQ(line.find("GL error"), std::string::npos) << line;
    }
    ASSERT_EQ(captures.size(), static_cast<size_t>(poseCount * modeCount));
    for (size_t k = 0; k < captures.size(); k++) {
        const Capture& c = captures[k];
        const int pose = static_cast<int>(k) / modeCount;
        const int mode = static_cast<int>(k) % modeCount;
        EXPECT_EQ(c.pose, poseNames[pose]) << k;
        EXPECT_EQ(c.mode, mode) << k;
        // The names themselves are the camera test's to check.
        EXPECT_EQ(c.name, billboardModeName(mode)) << k;
        EXPECT_EQ(c.file, dir + "/" + std::to_string(k) + ".tga");
    }
}

TEST_F(GalleryTest, EveryCaptureIsAWindowSized32BitPicture) {
    ASSERT_EQ(captures.size(), static_cast<size_t>(poseCount * modeCount));
    for (const Capture& c : captures) {
        ASSERT_NE(c.image, nullptr) << c.file;
        EXPECT_EQ(c.image->status, TgaOk) << c.file;
        EXPECT_EQ(c.image->imageType, 2) << c.file;
        EXPECT_EQ(c.image->bitsPerPixel, 32) << c.file;
        EXPECT_EQ(c.image->width, width) << c.file;
        EXPECT_EQ(c.image->height, height) << c.file;
    }
}

// Upright and textured: at the start the ground (0.6, 0.6, 0.9) fills the
// bottom corners, the black sky the top corners below the frame-rate band
// (its alpha depends on whether the window has an alpha channel), and the tree texture's greens a
// good part of the picture (untextured trees would be pink).
TEST_F(GalleryTest, StartPictureIsUprightWithTexturedTrees) {
    const TgaImage* image = picture(0, CheatSphericalReset);
    ASSERT_NE(image, nullptr);
    for (int x : {0, width - 1}) {
        const unsigned char* ground = pixelAt(image, x, 0);
        EXPECT_NEAR(ground[0], 153, 1) << x;
        EXPECT_NEAR(ground[1], 153, 1) << x;
        EXPECT_NEAR(ground[2], 230, 1) << x;
        const unsigned char* sky = pixelAt(image, x, height - overlayRows - 1);
        EXPECT_EQ(sky[0] + sky[1] + sky[2], 0) << x;
    }
    int green = 0;
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            const unsigned char* p = pixelAt(image, x, y);
            green += p[1] > p[0] + 20 && p[1] > p[2] + 20;
        }
    }
    EXPECT_GT(green, width * height / 10);
}

// Level view at the start: every cheating mode and no billboarding draw the
// quads parallel to the screen; the true modes turn each tree to the eye.
TEST_F(GalleryTest, StartPoseCheatingAndUnturnedModesAgree) {
    const TgaImage* reference = picture(0, CheatSphericalReset);
    ASSERT_NE(reference, nullptr);
    for (int mode :
         {CheatCylindricalReset, CheatSphericalManual, CheatCylindricalManual, NoBillboard}) {
        const TgaImage* image = picture(0, mode);
        ASSERT_NE(image, nullptr);
        EXPECT_LE(differingPixels(reference, image), rounding) << mode;
    }
    for (int mode : {TrueSpherical, TrueCylindrical}) {
        const TgaImage* image = picture(0, mode);
        ASSERT_NE(image, nullptr);
        EXPECT_GE(differingPixels(reference, image), clearly) << mode;
    }
}

// Turned 40 degrees, still level: the four cheats still agree with each
// other; the true modes and the unturned quads differ from them and from
// each other.
TEST_F(GalleryTest, TurnedPoseTrueAndUnturnedModesDifferFromTheCheats) {
    const TgaImage* cheat = picture(1, CheatSphericalReset);
    ASSERT_NE(cheat, nullptr);
    for (int mode : {CheatCylindricalReset, CheatSphericalManual, CheatCylindricalManual}) {
        const TgaImage* image = picture(1, mode);
        ASSERT_NE(image, nullptr);
        EXPECT_LE(differingPixels(cheat, image), rounding) << mode;
    }
    for (int a : {CheatSphericalReset, CheatCylindricalReset, CheatSphericalManual,
                  CheatCylindricalManual, TrueSpherical, TrueCylindrical}) {
        for (int b : {TrueSpherical, TrueCylindrical, NoBillboard}) {
            if (a >= b) {
                continue;
            }
            const TgaImage* imageA = picture(1, a);
            const TgaImage* imageB = picture(1, b);
            ASSERT_NE(imageA, nullptr);
            ASSERT_NE(imageB, nullptr);
            EXPECT_GE(differingPixels(imageA, imageB), clearly) << a << " vs " << b;
        }
    }
}

// Tilted up: the spherical cheats lean with the screen, the cylindrical ones
// stay upright in the world; the two ways of building each agree.
TEST_F(GalleryTest, TiltedPoseSphericalAndCylindricalCheatsPart) {
    const struct {
        int a, b;
        bool agree;
    } pairs[] = {
        {CheatSphericalReset, CheatSphericalManual, true},
        {CheatCylindricalReset, CheatCylindricalManual, true},
        {CheatSphericalReset, CheatCylindricalReset, false},
    };
    for (const auto& pair : pairs) {
        const TgaImage* a = picture(2, pair.a);
        const TgaImage* b = picture(2, pair.b);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        const int differing = differingPixels(a, b);
        if (pair.agree) {
            EXPECT_LE(differing, rounding) << pair.a << " vs " << pair.b;
        } else {
            EXPECT_GE(differing, clearly) << pair.a << " vs " << pair.b;
        }
    }
}

} // namespace
