// gpu_forest: a textured forest of 4,096 trees drawn by billboard_gpu in an
// OpenGL 3.3 core context, the camera circling it. The trees are uploaded
// once; a frame is a clear, a few uniforms and one draw.
//
// It checks what it needs before a window opens: its options (status 2 and
// the usage when they are wrong), the picture, then whether the display
// makes a 3.3 core context at all (status 1 and one line for either). Esc
// quits with status 0.
#include <epoxy/gl.h>
#include <epoxy/glx.h>

#include <GL/freeglut.h>

#include "billboard_gpu.h"
#include "tga.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

static const int side = 64;        // trees along each side of the square forest
static const float spacing = 5.0f; // world units between neighbours
static const int width = 640, height = 360;
static const long framesMax = 1000000;

static const char* const usage =
    "usage: gpu_forest [TREE.tga] [--frames N [--ppm FILE]] [--help]\n"
    "  TREE.tga    the tree picture, 32-bit (default tree.tga, as in data/)\n"
    "  --frames N  draw N frames, 1..1000000, then exit (default: until Esc)\n"
    "  --ppm FILE  with --frames, write the last frame to FILE (binary PPM)\n"
    "  --help      this text\n"
    "GLUT's own options (-display NAME, -geometry WxH+X+Y, ...) go to GLUT.\n"
    "keys: Esc quits\n";

// GLUT's options, left in argv for glutInit: the first two take a value.
static const char* const glutOptions[] = {"-display",  "-geometry", "-iconic", "-direct",
                                          "-indirect", "-gldebug",  "-sync",   nullptr};
static const int glutOptionsWithValue = 2;

static BillboardGpuSet* forest = nullptr;
static int framesLeft = -1; // -1: no limit
static int frameNumber = 0;
static const char* ppmPath = nullptr;
// Set by the X error handler while the 3.3 context is tried out.
static bool xErrorSeen = false;

static void writePpm(const char* path) {
    std::vector<unsigned char> rgb(width * height * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    FILE* out = fopen(path, "wb");
    if (out == nullptr) {
        perror(path);
        exit(1);
    }
    fprintf(out, "P6\n%d %d\n255\n", width, height);
    for (int row = height - 1; row >= 0; --row) { // PPM runs top to bottom
        fwrite(&rgb[row * width * 3], 1, width * 3, out);
    }
    fclose(out);
}

// A wrong command line: the line, the usage, status 2.
static void refuseOptions(const char* line, const char* what) {
    fprintf(stderr, "gpu_forest: %s%s\n%s", line, what, usage);
    exit(2);
}

// N of --frames: digits only (no sign, no blanks), within 1..framesMax.
// strtol's overflow gives LONG_MAX, which the range refuses as well.
static int framesValue(const char* text) {
    if (text == nullptr) {
        refuseOptions("--frames needs a number of frames", "");
    }
    const bool digits = text[0] != '\0' && strspn(text, "0123456789") == strlen(text);
    const long value = digits ? strtol(text, nullptr, 10) : 0;
    if (!digits || value < 1 || value > framesMax) {
        refuseOptions("--frames takes a number from 1 to 1000000, not ", text);
    }
    return static_cast<int>(value);
}

// Reads the options to the module state and *picturePath; leaves GLUT's
// options in argv for glutInit and notes -display's value in *displayName
// (null: DISPLAY). Exits on --help (0) and on a wrong command line (2).
static void readOptions(int argc, char** argv, const char** picturePath, const char** displayName) {
    bool pictureGiven = false;
    for (int i = 1; i < argc; ++i) {
        const char* const option = argv[i];
        int glut = 0;
        while (glutOptions[glut] != nullptr && std::strcmp(glutOptions[glut], option) != 0) {
            ++glut;
        }
        if (std::strcmp(option, "--help") == 0) {
            fputs(usage, stdout);
            exit(0);
        } else if (std::strcmp(option, "--frames") == 0) {
            framesLeft = framesValue(i + 1 < argc ? argv[++i] : nullptr);
        } else if (std::strcmp(option, "--ppm") == 0) {
            if (i + 1 >= argc) {
                refuseOptions("--ppm needs a file name", "");
            }
            ppmPath = argv[++i];
        } else if (glutOptions[glut] != nullptr) {
            if (glut < glutOptionsWithValue && i + 1 >= argc) {
                refuseOptions("a value is missing after ", option);
            }
            if (glut == 0) {
                *displayName = argv[i + 1];
            }
            i += glut < glutOptionsWithValue ? 1 : 0;
        } else if (option[0] == '-' && option[1] != '\0') {
            refuseOptions("unknown option ", option);
        } else if (pictureGiven) {
            refuseOptions("one tree picture only, and a second is ", option);
        } else {
            *picturePath = option;
            pictureGiven = true;
        }
    }
    if (ppmPath != nullptr && framesLeft < 0) {
        refuseOptions("--ppm needs --frames", "");
    }
}

// Notes that an X request failed instead of letting Xlib end the process.
static int noteXError(Display*, XErrorEvent*) {
    xErrorSeen = true;
    return 0;
}

// Whether the display (null: DISPLAY) makes a double-buffered OpenGL 3.3
// core context with a depth buffer, as the window asks for. Makes one on a
// connection of its own and frees both; the Xlib error handler is replaced
// only while the context is asked for. An unreachable display answers true:
// glutInit then says what is wrong with it.
static bool display33Core(const char* displayName) {
    Display* const x = XOpenDisplay(displayName);
    if (x == nullptr) {
        return true;
    }
    const int screen = DefaultScreen(x);
    const int frameAttributes[] = {
        GLX_RENDER_TYPE, GLX_RGBA_BIT, GLX_DOUBLEBUFFER, True, GLX_DEPTH_SIZE, 1, None};
    const int contextAttributes[] = {GLX_CONTEXT_MAJOR_VERSION_ARB,
                                     3,
                                     GLX_CONTEXT_MINOR_VERSION_ARB,
                                     3,
                                     GLX_CONTEXT_PROFILE_MASK_ARB,
                                     GLX_CONTEXT_CORE_PROFILE_BIT_ARB,
                                     None};
    int errorBase = 0, eventBase = 0, configCount = 0;
    GLXFBConfig* configs = nullptr;
    GLXContext context = nullptr;
    if (glXQueryExtension(x, &errorBase, &eventBase) &&
        epoxy_has_glx_extension(x, screen, "GLX_ARB_create_context_profile")) {
        configs = glXChooseFBConfig(x, screen, frameAttributes, &configCount);
    }
    if (configs != nullptr && configCount > 0) {
        // X errors come back late; the sync has them all handled here.
        xErrorSeen = false;
        int (*const previous)(Display*, XErrorEvent*) = XSetErrorHandler(noteXError);
        context = glXCreateContextAttribsARB(x, configs[0], nullptr, True, contextAttributes);
        XSync(x, False);
        XSetErrorHandler(previous);
    }
    const bool made = context != nullptr && !xErrorSeen;
    if (context != nullptr) {
        glXDestroyContext(x, context);
    }
    if (configs != nullptr) {
        XFree(configs);
    }
    XCloseDisplay(x);
    return made;
}

// Esc: the set released with the context current, then status 0.
static void keyboard(unsigned char key, int, int) {
    if (key == 27) {
        billboardGpuSetRelease(forest);
        printf("gpu_forest: %d frames drawn\n", frameNumber);
        exit(0);
    }
}

static void display() {
    // Circle the forest's centre once every 720 frames, a little above the trees.
    const float angle = frameNumber * 2.0f * 3.14159265f / 720.0f;
    const Float3 eye = {90.0f * std::sin(angle), 12.0f, 90.0f * std::cos(angle)};
    BillboardView view;
    billboardLookAt(eye, {0, 4, 0}, {0, 1, 0}, &view);
    float projection[16];
    // The window is a fixed 640 x 360, so the projection is always made.
    billboardPerspective(45.0f, float(width) / height, 1.0f, 500.0f, projection);

    glClearColor(0.55f, 0.75f, 0.95f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    const BillboardStatus drawn =
        billboardGpuSetDraw(forest, view, projection, BillboardTrueCylindrical,
                            billboardDefaultOptions(), billboardGpuDefaultLook());
    if (drawn != BillboardOk) {
        fprintf(stderr, "gpu_forest: %s\n", billboardGpuStatusName(drawn));
        exit(1);
    }
    ++frameNumber;
    if (framesLeft > 0 && --framesLeft == 0) {
        if (ppmPath != nullptr) {
            writePpm(ppmPath);
        }
        const GLenum error = glGetError();
        billboardGpuSetRelease(forest); // its buffers, vertex array and program
        printf("gpu_forest: %d frames drawn\n", frameNumber);
        exit(error == GL_NO_ERROR ? 0 : 1);
    }
    glutSwapBuffers();
}

int main(int argc, char** argv) {
    const char* picturePath = "tree.tga";
    const char* displayName = nullptr;
    readOptions(argc, argv, &picturePath, &displayName);

    // The picture is ours until it is uploaded, once the window is open.
    errno = 0;
    TgaImage* picture = readTgaImage(picturePath);
    const int readError = errno;
    const TgaStatus read =
        picture != nullptr ? static_cast<TgaStatus>(picture->status) : TgaOutOfMemory;
    if (read != TgaOk) {
        fprintf(stderr, "gpu_forest: cannot read %s: %s\n", picturePath,
                readError != 0 ? strerror(readError) : tgaStatusName(read));
        return 1;
    }
    if (picture->bitsPerPixel != 32) {
        fprintf(stderr, "gpu_forest: %s has %d bits a pixel; the trees need 32 (with alpha)\n",
                picturePath, picture->bitsPerPixel);
        return 1;
    }
    // freeglut has no way back from a context the display cannot make: the
    // default Xlib error handler would end the process with a raw X error.
    if (!display33Core(displayName)) {
        fprintf(stderr, "gpu_forest: this display has no OpenGL 3.3 core context\n");
        return 1;
    }
    glutInit(&argc, argv);
    glutInitContextVersion(3, 3);
    glutInitContextProfile(GLUT_CORE_PROFILE);
    glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowSize(width, height);
    glutCreateWindow("gpu_forest");
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture); // unit 0, where the set samples
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, picture->width, picture->height, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, picture->pixels);
    glGenerateMipmap(GL_TEXTURE_2D);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    releaseTgaImage(picture);

    // A jittered grid of trees of different heights.
    std::vector<Float3> positions;
    std::vector<float> sizes;
    srand(7);
    for (int i = 0; i < side * side; ++i) {
        const float jitter = spacing * 0.4f;
        positions.push_back(
            {(i % side - side / 2) * spacing + jitter * (rand() % 200 - 100) / 100, 0.0f,
             (i / side - side / 2) * spacing + jitter * (rand() % 200 - 100) / 100});
        const float size = 4.0f + 4.0f * (rand() % 100) / 100.0f;
        sizes.insert(sizes.end(), {size, size});
    }
    const BillboardStatus made =
        billboardGpuSetCreate(side * side, positions.data(), sizes.data(), nullptr, 0, 0, &forest);
    if (made != BillboardOk) {
        fprintf(stderr, "gpu_forest: %s\n", billboardGpuStatusName(made));
        return 1;
    }
    // Cut-out trees need no sorting: the depth test hides what stands behind.
    glEnable(GL_DEPTH_TEST);
    glutDisplayFunc(display);
    glutKeyboardFunc(keyboard);
    glutIdleFunc(glutPostRedisplay);
    glutMainLoop();
    return 0;
}
