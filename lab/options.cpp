// The lab's settings from the command line, and its usage text.

#include "lab.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "camera.h"

// ---- Constants -----------------------------------------------------------------

// A printf format: %d is the last mode's number.
static const char* const usageFormat =
    "usage: frostlings-lab [option value]...   (run in data/: tree.tga, tree_atlas.tga)\n"
    "  --mode 0..%d                    technique, as F5 cycles (key F5)\n"
    "  --draw tree|set|gpu            per-tree GL calls, one billboard set or one GPU set (key d)\n"
    "  --grid K                       K x K trees, 1..320, default 20 (key g: 20, 80, 320)\n"
    "  --pivot bottom|centre          where each tree stands; set only (key p)\n"
    "  --cutout test|coverage|blend   alpha test, alpha to coverage, sorted blending (key c)\n"
    "  --mips off|box|coverage        level 0 only, box chain, coverage chain (key m)\n"
    "  --labels off|on                a name over each snowman model (key l)\n"
    "  --panel on|off                 settings and frame time (key i)\n"
    "  --pose start|turned|tilted     the gallery's poses, reached exactly (key v),\n"
    "        |above                   then the lab's own from high above, where none is hidden\n"
    "  --cull on|off                  the sets leave out trees out of view (key u)\n"
    "  --occlusion on|off             with cull on, also trees hidden by nearer ones (key o)\n"
    "  --atlas off|on                 varied trees from tree_atlas.tga; set only (key a)\n"
    "  --walk N                       after the pose, N camera steps of 0.1 forward\n"
    "                                 (negative: back), -2000..2000, default 0\n"
    "  --frames N                     draw N frames, then exit 0\n"
    "  --capture PREFIX               with --frames: write PREFIX0.tga of the last frame\n"
    "  --captures last|each           with --capture: the last frame, or every frame\n"
    "                                 (PREFIX0.tga, PREFIX1.tga, ...)\n"
    "  --samples N                    samples of coverage's framebuffer, 1..64, default 4\n"
    "  -geometry WxH+X+Y              the window's size and place, every part optional\n"
    "  --help                         this text\n"
    "keys: arrows walk and turn, F1/F2 look up/down, Esc quits\n";

// GLUT's own options, left for glutInit: the first two take a value, and
// the second (-geometry) is read here as well.
static const char* const glutOptions[] = {"-display",  "-geometry", "-iconic", "-direct",
                                          "-indirect", "-gldebug",  "-sync",   nullptr};
static const int glutOptionsWithValue = 2;
static const int glutGeometryOption = 1;

// Largest window side the X protocol carries (16 bits); 0 is refused by X.
static const long largestWindowSide = 65535;

static const char* const drawWords[] = {"tree", "set", "gpu", nullptr};
static const char* const pivotWords[] = {"bottom", "centre", nullptr};
static const char* const cutoutWords[] = {"test", "coverage", "blend", nullptr};
static const char* const mipsWords[] = {"off", "box", "coverage", nullptr};
static const char* const onOffWords[] = {"off", "on", nullptr};
static const char* const captureWords[] = {"last", "each", nullptr};
// The camera's poses, then the lab's own (LabPose). The camera's names are
// constants, so this list is made before any dynamic initialisation reads it.
static_assert(cameraPoseCount == 3 && LabPoseAbove == 3, "the lab's poses follow the camera's");
static const char* const poseWords[labPoseCount + 1] = {cameraPoseNames[0], cameraPoseNames[1],
                                                        cameraPoseNames[2], "above", nullptr};

// ---- Types -----------------------------------------------------------------------

// One option that takes a word or a number.
struct OptionRule {
    const char* name;
    const char* const* words; // null: a decimal number in [low, high]
    int low, high;
};

// The options that take a value, in the order of settingOf's fields (a
// constant, after the type it is made of).
static const OptionRule optionRules[] = {
    {"--mode", nullptr, 0, billboardModeCount - 1},
    {"--draw", drawWords, 0, 0},
    {"--grid", nullptr, 1, labGridMax},
    {"--pivot", pivotWords, 0, 0},
    {"--cutout", cutoutWords, 0, 0},
    {"--mips", mipsWords, 0, 0},
    {"--labels", onOffWords, 0, 0},
    {"--panel", onOffWords, 0, 0},
    {"--pose", poseWords, 0, 0},
    {"--frames", nullptr, 1, 1000000},
    {"--samples", nullptr, 1, 64},
    {"--walk", nullptr, -labWalkMax, labWalkMax},
    {"--cull", onOffWords, 0, 0},
    {"--atlas", onOffWords, 0, 0},
    {"--occlusion", onOffWords, 0, 0},
    {"--captures", captureWords, 0, 0},
};

// ---- Module state ----------------------------------------------------------------

// The usage, usageFormat filled in by the first labUsage; empty before it.
static char usageText[4096];

// ---- Internal helpers ------------------------------------------------------------

static int* settingOf(LabSettings* s, const char* name) {
    int* const fields[] = {&s->mode,   &s->draw,   &s->grid,      &s->pivot,
                           &s->cutout, &s->mips,   &s->labels,    &s->panel,
                           &s->pose,   &s->frames, &s->samples,   &s->walk,
                           &s->cull,   &s->atlas,  &s->occlusion, &s->captureEach};
    for (size_t k = 0; k < sizeof optionRules / sizeof optionRules[0]; k++) {
        if (strcmp(optionRules[k].name, name) == 0) {
            return fields[k];
        }
    }
    return nullptr;
}

// The value of a word or number option in *value: 0, or -1 when the text
// is not one (numbers may be negative, so the status is apart).
static int optionValue(const OptionRule& rule, const char* text, int* value) {
    if (rule.words != nullptr) {
        for (int k = 0; rule.words[k] != nullptr; k++) {
            if (strcmp(rule.words[k], text) == 0) {
                *value = k;
                return 0;
            }
        }
        return -1;
    }
    // Digits with an optional minus and nothing else: strtol alone would
    // also take leading blanks and a plus.
    const char* digits = text[0] == '-' ? text + 1 : text;
    if (digits[0] == '\0' || strspn(digits, "0123456789") != strlen(digits)) {
        return -1;
    }
    char* end = nullptr;
    errno = 0;
    const long v = strtol(text, &end, 10);
    if (*end != '\0' || errno != 0 || v < rule.low || v > rule.high) {
        return -1;
    }
    *value = static_cast<int>(v);
    return 0;
}

// One number of a geometry, read as X reads it: an optional sign, then
// digits (at least one here, where X would take a lone sign as 0). Moves
// *text past it. -1 when there is no number or it is larger than an int.
static int geometryNumber(const char** text, long* value) {
    const char* p = *text;
    const long sign = *p == '-' ? -1 : 1;
    p += (*p == '+' || *p == '-') ? 1 : 0;
    if (*p < '0' || *p > '9') {
        return -1;
    }
    long v = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        v = v * 10 + (*p - '0');
        if (v > INT_MAX) {
            return -1;
        }
    }
    *value = sign * v;
    *text = p;
    return 0;
}

static int refuse(const char* what, const char* option) {
    fprintf(stderr, "frostlings-lab: %s: %s\n", what, option);
    return -1;
}

// ---- Public functions ------------------------------------------------------------

LabSettings defaultLabSettings() {
    return {0,
            LabDrawTree,
            20,
            LabPivotBottom,
            LabCutoutTest,
            LabMipsOff,
            0,
            1,
            CameraPoseStart,
            0,
            nullptr,
            4,
            0,
            1,
            0,
            1,
            0,
            0,
            {}};
}

int labGeometry(const char* text, char* full, size_t size) {
    long width = defaultWindowWidth;
    long height = defaultWindowHeight;
    long x = defaultWindowX;
    long y = defaultWindowY;
    // '+' counts from the screen's left or top edge, '-' from the right or bottom.
    char xSign = '+';
    char ySign = '+';
    bool given = false;
    const char* p = text[0] == '=' ? text + 1 : text;
    // X reads a width unless the text starts with a sign or a lower-case x.
    if (*p != '+' && *p != '-' && *p != 'x') {
        if (geometryNumber(&p, &width) != 0) {
            return -1;
        }
        given = true;
    }
    if (*p == 'x' || *p == 'X') {
        p++;
        if (geometryNumber(&p, &height) != 0) {
            return -1;
        }
        given = true;
    }
    if (*p == '+' || *p == '-') {
        xSign = *p++;
        if (geometryNumber(&p, &x) != 0) {
            return -1;
        }
        given = true;
        if (*p == '+' || *p == '-') {
            ySign = *p++;
            if (geometryNumber(&p, &y) != 0) {
                return -1;
            }
        }
    }
    if (*p != '\0' || !given || width < 1 || width > largestWindowSide || height < 1 ||
        height > largestWindowSide) {
        return -1;
    }
    snprintf(full, size, "%ldx%ld%c%ld%c%ld", width, height, xSign, x, ySign, y);
    return 0;
}

const char* labUsage() {
    if (usageText[0] == '\0') {
        snprintf(usageText, sizeof usageText, usageFormat, billboardModeCount - 1);
    }
    return usageText;
}

const char* labSettingWord(int setting, int value) {
    const char* const* const lists[] = {drawWords, pivotWords, cutoutWords, mipsWords, poseWords};
    if (setting < 0 || setting > LabWordPose || value < 0) {
        return "";
    }
    const char* const* words = lists[setting];
    for (int k = 0; words[k] != nullptr; k++) {
        if (k == value) {
            return words[k];
        }
    }
    return "";
}

int parseLabOptions(int argc, char** argv, LabSettings* out) {
    LabSettings s = defaultLabSettings();
    for (int i = 1; i < argc; i++) {
        const char* name = argv[i];
        if (strcmp(name, "--help") == 0) {
            return 1;
        }
        int glutOption = -1;
        for (int k = 0; glutOptions[k] != nullptr; k++) {
            glutOption = strcmp(glutOptions[k], name) == 0 ? k : glutOption;
        }
        if (glutOption >= 0) {
            if (glutOption < glutOptionsWithValue) {
                if (i + 1 >= argc) {
                    return refuse("missing value", name);
                }
                i++;
            }
            if (glutOption == glutGeometryOption) {
                if (labGeometry(argv[i], s.geometry, sizeof s.geometry) != 0) {
                    fprintf(stderr, "frostlings-lab: bad value for %s: %s\n", name, argv[i]);
                    return -1;
                }
                s.geometryArgument = i;
            }
            continue;
        }
        if (strcmp(name, "--capture") == 0) {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                return refuse("missing value", name);
            }
            s.capture = argv[++i];
            continue;
        }
        int* field = settingOf(&s, name);
        if (field == nullptr) {
            return refuse("unknown option", name);
        }
        if (i + 1 >= argc) {
            return refuse("missing value", name);
        }
        const OptionRule* rule = nullptr;
        for (const OptionRule& candidate : optionRules) {
            rule = strcmp(candidate.name, name) == 0 ? &candidate : rule;
        }
        int value = 0;
        if (optionValue(*rule, argv[i + 1], &value) != 0) {
            fprintf(stderr, "frostlings-lab: bad value for %s: %s\n", name, argv[i + 1]);
            return -1;
        }
        *field = value;
        i++;
    }
    if (s.capture != nullptr && s.frames == 0) {
        return refuse("needs --frames", "--capture");
    }
    if (s.captureEach && s.capture == nullptr) {
        return refuse("needs --capture", "--captures");
    }
    *out = s;
    return 0;
}
