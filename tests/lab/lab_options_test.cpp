// The lab's options and its label placement, without a display.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "camera.h"
#include "lab.h"

namespace {

// The words stay alive until the next call: a parsed capture prefix points
// into them, as it points into the real argv.
int parse(const std::vector<std::string>& words, LabSettings* out) {
    // Static storage keeps the strings, and so any capture pointer into them, valid after the
    // return.
    static std::vector<std::string> kept;
    kept = words;
    // The program's name takes index 0, so the first word of a test is argument 1; the
    // geometryArgument values expected below count from there.
    kept.insert(kept.begin(), "frostlings-lab");
    std::vector<char*> argv;
    // The pointers are gathered only once kept is complete, since inserting a string may move the
    // others. For an empty word &w[0] is its terminator, so it reaches the parser as an empty
    // argument.
    for (std::string& w : kept) {
        argv.push_back(&w[0]);
    }
    return parseLabOptions(static_cast<int>(argv.size()), argv.data(), out);
}

// gluPerspective(45, 640 / 360, 1, 1000), column-major.
void perspective(double m[16]) {
    // The cotangent of half the 45 degree angle, about 2.414; dividing it by the aspect ratio
    // gives about 1.358 for x.
    const double f = 1.0 / std::tan(22.5 * M_PI / 180.0);
    const double n = 1.0;
    const double far = 1000.0;
    for (int k = 0; k < 16; k++) {
        m[k] = 0.0;
    }
    m[0] = f / (640.0 / 360.0);
    m[5] = f;
    // Maps eye z = -1 to depth -1 and z = -1000 to depth 1 after the division by w: at z = -1 the
    // sum is 1.002 - 2.002 = -1 with w = 1.
    m[10] = (far + n) / (n - far);
    // Makes w equal to -z, so it is positive in front of the eye, zero on its plane and negative
    // behind it.
    m[11] = -1.0;
    m[14] = 2.0 * far * n / (n - far);
}

} // namespace

// GLUT's options stand between the lab's own. -display and -geometry bring a value and -sync does
// not, so a parser that skipped the wrong number of words would misread the option that follows.
TEST(LabOptions, EveryOptionSetsItsSettingAndGlutsOwnArePassedOver) {
    LabSettings s = defaultLabSettings();
    ASSERT_EQ(
        parse({"--mode",    "5",          "--draw",    "set",         "--grid",   "320",
               "--pivot",   "centre",     "--cutout",  "blend",       "--mips",   "coverage",
               "--labels",  "on",         "--panel",   "off",         "--pose",   "tilted",
               "-display",  ":9",         "-geometry", "640x360+0+0", "--frames", "12",
               "--capture", "out/p",      "-sync",     "--samples",   "8",        "--walk",
               "-150",      "--cull",     "off",       "--atlas",     "on",       "--occlusion",
               "off",       "--captures", "each"},
              &s),
        0);
    EXPECT_EQ(s.mode, 5);
    EXPECT_EQ(s.draw, LabDrawSet);
    EXPECT_EQ(s.grid, 320);
    EXPECT_EQ(s.pivot, LabPivotCentre);
    EXPECT_EQ(s.cutout, LabCutoutBlend);
    EXPECT_EQ(s.mips, LabMipsCoverage);
    EXPECT_EQ(s.labels, 1);
    EXPECT_EQ(s.panel, 0);
    EXPECT_EQ(s.pose, CameraPoseTilted);
    EXPECT_EQ(s.frames, 12);
    // Has to be read before the next parse, which replaces the strings this pointer refers to.
    EXPECT_EQ(std::string(s.capture), "out/p");
    EXPECT_EQ(s.samples, 8);
    EXPECT_EQ(s.walk, -150);
    EXPECT_EQ(s.cull, 0);
    EXPECT_EQ(s.atlas, 1);
    EXPECT_EQ(s.occlusion, 0);
    EXPECT_EQ(s.captureEach, 1);
    ASSERT_EQ(parse({"--pose", "above"}, &s), 0);
    EXPECT_EQ(s.pose, LabPoseAbove);

    // Starts from zeros instead of defaultLabSettings, so the 20, 1 and 4 expected below show that
    // parsing without options fills in the defaults itself.
    LabSettings d = {};
    ASSERT_EQ(parse({}, &d), 0);
    EXPECT_EQ(d.grid, 20);
    EXPECT_EQ(d.panel, 1);
    EXPECT_EQ(d.samples, 4);
    EXPECT_EQ(d.capture, nullptr);
    EXPECT_EQ(d.walk, 0);
    EXPECT_EQ(d.cull, 1);
    EXPECT_EQ(d.atlas, 0);
    EXPECT_EQ(d.occlusion, 1);
    EXPECT_EQ(d.captureEach, 0);
    EXPECT_EQ(d.pose, CameraPoseStart);
    // A repeated option takes its last value: cull goes off, then on, and ends as 1.
    ASSERT_EQ(parse({"--cull", "off", "--cull", "on", "--atlas", "off"}, &d), 0);
    EXPECT_EQ(d.cull, 1);
    EXPECT_EQ(d.atlas, 0);
    // Help has a result of its own, 1, apart from 0 for settings to use and -1 for a refusal, even
    // after a valid option.
    EXPECT_EQ(parse({"--pose", "turned", "--help"}, &d), 1);
}

// Several cases lie one step past a limit whose last good value is accepted in another test: grid
// 321 against 320, samples 65 against 64, walk -2001 against -2000. Others lack a value, use a
// word outside the option's list, or ask for a capture without --frames.
TEST(LabOptions, BadOptionsAreRefusedAndLeaveTheSettingsAlone) {
    const std::vector<std::vector<std::string>> cases = {
        {"--grid", "0"},
        {"--grid", "321"},
        {"--grid", "1e2"},
        {"--grid", ""},
        {"--mode", std::to_string(billboardModeCount)},
        {"--pivot", "top"},
        {"--cull", "yes"},
        {"--cull"},
        {"--atlas", "1"},
        {"--atlas", "On"},
        {"--occlusion", "1"},
        {"--occlusion"},
        {"--pose", "high"},
        // Every frame's capture needs a capture to write.
        {"--captures", "each"},
        {"--frames", "2", "--captures", "all", "--capture", "x"},
        {"--labels"},
        {"--capture", "x"},
        {"--nope", "1"},
        {"-display"},
        {"--frames", "-3"},
        {"--samples", "65"},
        {"--frames", "2", "--capture", ""},
        {"-geometry"},
        {"--walk", "2001"},
        {"--walk", "-2001"},
        {"--walk", "-"},
        {"--walk", "--grid"},
        // Numbers are digits with an optional minus, nothing else, in every
        // numeric option.
        {"--grid", " 20"},
        {"--grid", "+20"},
        {"--grid", "20 "},
        {"--grid", "\t20"},
        {"--mode", "+1"},
        {"--mode", " 1"},
        {"--frames", "+3"},
        {"--frames", "\n3"},
        {"--samples", "+4"},
        {"--samples", " 4"},
        {"--walk", "+5"},
        {"--walk", " -5"},
        {"--walk", "- 5"},
        {"--walk", "--5"},
        {"--walk", "-+5"},
    };
    for (const auto& words : cases) {
        SCOPED_TRACE(words[0] + (words.size() > 1 ? " " + words[1] : ""));
        LabSettings s = defaultLabSettings();
        // 77 is neither the default 20 nor a value in the cases, so both a reset to defaults and a
        // partial write would show.
        s.grid = 77;
        EXPECT_EQ(parse(words, &s), -1);
        EXPECT_EQ(s.grid, 77);
    }
}

// Leading zeros do not make a number octal: "020" is 20, not 16, and "0064" is 64, not 52. The
// rows also hold limits that are still accepted, such as grid 1, walk -2000 and samples 64.
TEST(LabOptions, NumbersAreDigitsWithAnOptionalMinus) {
    struct Case {
        const char* option;
        const char* text;
        // A pointer to member, so that one loop can check a different setting in each row.
        int LabSettings::*field;
        int value;
    } cases[] = {
        {"--grid", "020", &LabSettings::grid, 20},
        {"--grid", "1", &LabSettings::grid, 1},
        {"--mode", "0", &LabSettings::mode, 0},
        {"--walk", "-0", &LabSettings::walk, 0},
        {"--walk", "-2000", &LabSettings::walk, -2000},
        {"--walk", "007", &LabSettings::walk, 7},
        {"--frames", "3", &LabSettings::frames, 3},
        {"--samples", "0064", &LabSettings::samples, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.text);
        LabSettings s = defaultLabSettings();
        ASSERT_EQ(parse({c.option, c.text}, &s), 0);
        EXPECT_EQ(s.*c.field, c.value);
    }
}

// A geometry is read as X reads one and made complete with the default
// window's parts (640 x 360 at 100, 100); what X would refuse or misread is
// refused, and the buffer is then left as it was.
TEST(LabGeometry, ReadsEveryPartAsXDoesAndFillsInTheOthers) {
    // A sign belongs to the result even before zero: in X, +0 counts from the left or top edge and
    // -0 from the right or bottom one, while +-5 is a negative distance from the left or top. In
    // "x+5" the plus is the sign of the height, hence 640x5 and no offset. 4294967297 is 2^32 + 1,
    // which would pass as 1 if it wrapped in 32 bits.
    const struct {
        const char* text;
        const char* full; // null: refused
    } cases[] = {
        {"640x360+0+0", "640x360+0+0"},
        {"=320x200+1+2", "320x200+1+2"},
        {"800", "800x360+100+100"},
        {"x300", "640x300+100+100"},
        {"5X7", "5x7+100+100"},
        {"+10+20", "640x360+10+20"},
        {"-0-0", "640x360-0-0"},
        {"100x90-3+4", "100x90-3+4"},
        {"10x10+-5+3", "10x10+-5+3"},
        {"200x100+5", "200x100+5+100"},
        {"x+5", "640x5+100+100"},
        {"0640x0360", "640x360+100+100"},
        {"65535x1", "65535x1+100+100"},
        {"1x65535-2147483647--2147483647", "1x65535-2147483647--2147483647"},
        {"", nullptr},
        {"=", nullptr},
        {"garbage", nullptr},
        {"0x0", nullptr},
        {"0x5", nullptr},
        {"5x0", nullptr},
        {"-5x-5", nullptr},
        {"x-5", nullptr},
        {"99999999999x99999999999", nullptr},
        {"4294967297x1", nullptr},
        {"65536x10", nullptr},
        {"10x65536", nullptr},
        {"800x", nullptr},
        {"X5", nullptr},
        {"x", nullptr},
        {"+", nullptr},
        {"10x10+", nullptr},
        {"10x10++", nullptr},
        {"10x10+5+", nullptr},
        {"10x10+5+5+5", nullptr},
        {"10x10+5x", nullptr},
        {"10x10 ", nullptr},
        {" 10x10", nullptr},
        {"10x10+2147483648+0", nullptr},
        {"10x10+0-2147483648", nullptr},
    };
    for (const auto& c : cases) {
        // The quotes make an empty text and leading or trailing spaces visible in a failure
        // message.
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        // Room for the longest result within these limits: 11 characters for 65535x65535, 12 for
        // each offset such as --2147483647, and the terminator make 36.
        char full[48] = "untouched";
        EXPECT_EQ(labGeometry(c.text, full, sizeof full), c.full != nullptr ? 0 : -1);
        EXPECT_STREQ(full, c.full != nullptr ? c.full : "untouched");
    }
}

// The options keep the complete geometry and where its value stands, the
// last one's when there are several; a bad one is refused like any bad value.
TEST(LabOptions, GeometryIsCheckedAndKeptComplete) {
    LabSettings s = defaultLabSettings();
    ASSERT_EQ(parse({"--grid", "5"}, &s), 0);
    // 0 stands for no geometry given; it cannot be a value's index, as the program's name is
    // there.
    EXPECT_EQ(s.geometryArgument, 0);
    EXPECT_STREQ(s.geometry, "");
    // The last value is word 6, after the program's name, "-geometry 800" and "--grid 5". The
    // earlier width of 800 is not merged in: the missing size comes from the default window.
    ASSERT_EQ(parse({"-geometry", "800", "--grid", "5", "-geometry", "+1+2"}, &s), 0);
    EXPECT_EQ(s.geometryArgument, 6);
    EXPECT_STREQ(s.geometry, "640x360+1+2");
    // The skipped -display and its value still count, which puts "800" at index 4.
    ASSERT_EQ(parse({"-display", ":3", "-geometry", "800"}, &s), 0);
    EXPECT_EQ(s.geometryArgument, 4);
    EXPECT_STREQ(s.geometry, "800x360+100+100");
    for (const char* bad : {"garbage", "0x0", "-5x-5", "99999999999x99999999999"}) {
        SCOPED_TRACE(bad);
        LabSettings kept = defaultLabSettings();
        kept.grid = 77;
        EXPECT_EQ(parse({"-geometry", bad}, &kept), -1);
        EXPECT_EQ(kept.grid, 77);
        EXPECT_EQ(kept.geometryArgument, 0);
    }
}

// An unknown value or setting gives an empty string and not null, since EXPECT_STREQ tells the two
// apart. LabWordPose + 1 has to stay past the last setting, so a setting added after it changes
// that row.
TEST(LabOptions, SettingWordsNameEveryValueAndNothingElse) {
    struct Case {
        int setting, value;
        const char* word;
    } cases[] = {
        {LabWordDraw, LabDrawTree, "tree"},
        {LabWordDraw, LabDrawSet, "set"},
        {LabWordDraw, LabDrawGpu, "gpu"},
        {LabWordPivot, LabPivotCentre, "centre"},
        {LabWordCutout, LabCutoutTest, "test"},
        {LabWordCutout, LabCutoutBlend, "blend"},
        {LabWordMips, LabMipsOff, "off"},
        {LabWordMips, LabMipsCoverage, "coverage"},
        {LabWordPose, CameraPoseStart, "start"},
        {LabWordPose, CameraPoseTilted, "tilted"},
        {LabWordPose, LabPoseAbove, "above"},
        {LabWordDraw, 3, ""},
        {LabWordPose, labPoseCount, ""},
        {LabWordMips, -1, ""},
        {LabWordPose + 1, 0, ""},
        {-1, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.setting) + " " + std::to_string(c.value));
        EXPECT_STREQ(labSettingWord(c.setting, c.value), c.word);
    }
}

// Eye at (0, 1.75, 5) looking along -z, as the lab starts.
TEST(LabLabels, PointsInFrontProjectAndPointsBehindTheEyeAreHidden) {
    BillboardView view;
    // The target lies one unit ahead of the eye, so a point's depth here is 5 minus its z.
    ASSERT_EQ(billboardLookAt({0, 1.75f, 5}, {0, 1.75f, 4}, {0, 1, 0}, &view), BillboardOk);
    double projection[16];
    perspective(projection);
    const int viewport[4] = {0, 0, 640, 360};
    // Half the window's height over the tangent of half the angle, about 434.56 pixels. At depth
    // 5, a point 0.75 above the axis lands 65.18 pixels above the centre, at y = 245.18 counted
    // from the bottom. The same scale serves x because the projection's aspect is that of the
    // viewport.
    const double pixelsPerUnitAtDepth1 = 180.0 / std::tan(22.5 * M_PI / 180.0);
    // The mirrored point has depth -4, and dividing by that would put it near (265.7, 261.5), well
    // inside the window; a check of the window's bounds alone would therefore show it.
    struct Case {
        const char* name;
        Float3 point;
        int shown;
        float x, y;
    } cases[] = {
        {"straight ahead", {0, 1.75f, -5}, 1, 320, 180},
        {"label over the model at the origin",
         {0, 2.5f, 0},
         1,
         320,
         static_cast<float>(180 + 0.75 / 5 * pixelsPerUnitAtDepth1)},
        {"to the right",
         {2, 1.75f, 0},
         1,
         static_cast<float>(320 + 0.4 * pixelsPerUnitAtDepth1),
         180},
        // A point behind the eye would project back onto the screen, mirrored.
        {"behind, mirrored onto the screen", {0.5f, 1.0f, 9}, 0, 0, 0},
        {"on the eye plane", {3, 1.75f, 5}, 0, 0, 0},
        {"nearer than the near plane", {0, 1.75f, 4.5f}, 0, 0, 0},
        {"not finite", {NAN, 0, 0}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No expected position is negative, so -1 shows whether an output was written: a shown
        // point must replace both, a hidden one neither.
        float x = -1.0f;
        float y = -1.0f;
        EXPECT_EQ(labelWindowPosition(view, projection, viewport, 1.0f, c.point, &x, &y), c.shown);
        if (c.shown) {
            EXPECT_NEAR(x, c.x, 0.01f);
            EXPECT_NEAR(y, c.y, 0.01f);
        } else {
            EXPECT_EQ(x, -1.0f);
            EXPECT_EQ(y, -1.0f);
        }
    }
}
