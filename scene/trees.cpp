// Tree texture and tree pass.

#include "scene.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "camera.h"
#include "tga.h"

// ---- Constants -----------------------------------------------------------------

// Read from the working directory; scripts/demo starts the demo in data/.
static const char* const treeFileName = "tree.tga";

static const float cellSize = 10.0f;
static const float cellCentre = 5.0f;
static const float halfWidth = 3.0f; // quad: 6 wide, 6 tall, bottom edge on the ground
static const float quadHeight = 6.0f;

// ---- Module state ----------------------------------------------------------------

// Texture object of the tree picture; created once, never deleted.
GLuint treeTexture = 0;
// The picture as read; kept for the life of the process and never changed
// after the upload; the lab and the benchmarks read it.
TgaImage* treeImage = nullptr;
// Begins scene's lines on stderr; the program that is not the demo sets it.
const char* sceneProgramName = "frostlings";

// ---- Internal helpers ------------------------------------------------------------

// Why the picture cannot be used, in words; null when it can. maxSize is
// GL's largest texture side.
static const char* treeImageProblem(const TgaImage* image, int openErrno, int maxSize) {
    if (image == nullptr) {
        return "out of memory";
    }
    switch (image->status) {
    case TgaOk:
        if (image->bitsPerPixel != 32) {
            return "it is not a 32-bit image with alpha";
        }
        if (image->width < 1 || image->height < 1) {
            return "it holds no pixels";
        }
        if (image->width > maxSize || image->height > maxSize) {
            return "it is larger than the largest texture this OpenGL takes";
        }
        return nullptr;
    case TgaOpenError:
        return strerror(openErrno);
    case TgaUnsupportedType:
        return "it is not an uncompressed true-colour TGA of a usable size";
    case TgaIndexedColour:
        return "it is a colour-mapped TGA, not a 32-bit true-colour one";
    case TgaReadError:
        return "it is truncated or cannot be read";
    case TgaOutOfMemory:
        return "out of memory for its pixels";
    default:
        return "it cannot be read";
    }
}

// Opening a FIFO waits for a writer and a device may never end, so only a
// regular file is read. A name that stat cannot follow (a missing file) is
// left to the reader, which reports why it cannot open it.
// NOTE: a name swapped for a FIFO between this check and the read would still
// be opened; nothing in the demo's use makes that race matter.
static bool isRegularFileOrUnreachable(const char* path) {
    struct stat info;
    return stat(path, &info) != 0 || S_ISREG(info.st_mode);
}

// One line on standard error; standard output stays the program's own.
static void reportUnusableTree(const char* problem) {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) {
        snprintf(cwd, sizeof cwd, "(unknown)");
    }
    fprintf(stderr,
            "%s: cannot use the tree picture \"%s\" in the working directory %s: %s; "
            "the trees are drawn untextured\n",
            sceneProgramName, treeFileName, cwd, problem);
    fflush(stderr);
}

// Corners from the camera's axes (modes 2 and 3). The bottom corners stay on
// the ground (y = 0) whatever the y component of right.
static void drawAxisQuad(const Float3& right, const Float3& up) {
    glBegin(GL_QUADS);
    glTexCoord2f(0.0f, 0.0f);
    glVertex3f(-halfWidth * right.x, 0.0f, -halfWidth * right.z);
    glTexCoord2f(1.0f, 0.0f);
    glVertex3f(halfWidth * right.x, 0.0f, halfWidth * right.z);
    glTexCoord2f(1.0f, 1.0f);
    glVertex3f(halfWidth * right.x + quadHeight * up.x, halfWidth * right.y + quadHeight * up.y,
               halfWidth * right.z + quadHeight * up.z);
    glTexCoord2f(0.0f, 1.0f);
    glVertex3f(-halfWidth * right.x + quadHeight * up.x, -halfWidth * right.y + quadHeight * up.y,
               -halfWidth * right.z + quadHeight * up.z);
    glEnd();
}

// The quad in the local xy plane, front towards local +z.
static void drawFixedQuad() {
    glBegin(GL_QUADS);
    glTexCoord2f(0.0f, 0.0f);
    glVertex3f(-halfWidth, 0.0f, 0.0f);
    glTexCoord2f(1.0f, 0.0f);
    glVertex3f(halfWidth, 0.0f, 0.0f);
    glTexCoord2f(1.0f, 1.0f);
    glVertex3f(halfWidth, quadHeight, 0.0f);
    glTexCoord2f(0.0f, 1.0f);
    glVertex3f(-halfWidth, quadHeight, 0.0f);
    glEnd();
}

// ---- Public functions ------------------------------------------------------------

// When the picture cannot be used the texture object gets no image; with it
// bound, GL draws the trees in the plain current colour.
void createTreeTexture() {
    glGenTextures(1, &treeTexture);
    const bool readable = isRegularFileOrUnreachable(treeFileName);
    errno = 0;
    treeImage = readable ? readTgaImage(treeFileName) : nullptr;
    const int openErrno = errno;
    glBindTexture(GL_TEXTURE_2D, treeTexture);
    applyTreeTextureParameters();
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    const char* problem =
        readable ? treeImageProblem(treeImage, openErrno, maxSize) : "it is not a regular file";
    if (problem == nullptr) {
        // The block holds exactly width x height pixels of 4 bytes, bottom row first.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, treeImage->width, treeImage->height, 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, treeImage->pixels);
    } else {
        reportUnusableTree(problem);
    }
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void applyTreeTextureParameters() {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
}

// No colour is set: the quads take the snowman nose colour (1, 0.5, 0.5),
// which the default modulate multiplies into the texels. Fragments of alpha
// 0 are dropped; the trees are drawn in grid order, unsorted, depth writes on.
void beginTreePass(GLuint texture) {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_GREATER, 0.0f);
    glBindTexture(GL_TEXTURE_2D, texture);
}

void drawTree(Float3 pos, Float3 cam, int mode) {
    glPushMatrix();
    glTranslatef(pos.x, pos.y, pos.z);

    // The translation keeps the view's rotation, so the axes read here are
    // the camera's.
    Float3 right = {1.0f, 0.0f, 0.0f};
    Float3 up = {0.0f, 1.0f, 0.0f};
    if (mode == CheatCylindricalManual) {
        cameraRightAxis(&right);
    } else if (mode == CheatSphericalManual) {
        cameraRightAndUpAxes(&up, &right);
    }

    switch (mode) {
    case CheatSphericalReset:
        beginSphericalReset();
        break;
    case CheatCylindricalReset:
        beginCylindricalReset();
        break;
    case TrueSpherical:
        applyTrueSpherical(cam, pos);
        break;
    case TrueCylindrical:
        applyTrueCylindrical(cam, pos);
        break;
    default:
        break;
    }

    if (mode == CheatSphericalManual || mode == CheatCylindricalManual) {
        drawAxisQuad(right, up);
    } else {
        drawFixedQuad();
    }

    if (mode == CheatSphericalReset || mode == CheatCylindricalReset) {
        endBillboard();
    }
    glPopMatrix();
}

void endTreePass() {
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_BLEND);
    glDisable(GL_ALPHA_TEST);
}

// i - K/2 is a multiple of 0.5 and every product below is exact in float,
// so the demo's grid keeps its positions bit for bit.
Float3 treeGridPosition(int gridSize, int index) {
    const float half = 0.5f * static_cast<float>(gridSize);
    const int i = index / gridSize;
    const int j = index % gridSize;
    return {cellSize * (static_cast<float>(i) - half) + cellCentre, 0.0f,
            cellSize * (static_cast<float>(j) - half) + cellCentre};
}

void drawTreeGrid(Float3 cam, int mode, int gridSize) {
    beginTreePass(treeTexture);
    const int count = gridSize * gridSize;
    for (int index = 0; index < count; index++) {
        drawTree(treeGridPosition(gridSize, index), cam, mode);
    }
    endTreePass();
}

void drawTrees(Float3 cam) {
    drawTreeGrid(cam, billboardMode, demoTreeGridSize);
}
