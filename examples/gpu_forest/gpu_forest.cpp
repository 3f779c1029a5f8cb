// gpu_forest: a textured forest of 4,096 trees drawn by billboard_gpu in an
// OpenGL 3.3 core context, the camera circling it. The trees are uploaded
// once; a frame is a clear, a few uniforms and one draw.
//
//   usage: gpu_forest [TREE.tga] [--frames N] [--ppm FILE]
//     TREE.tga    the tree picture (default tree.tga, as in data/)
//     --frames N  draw N frames, then exit (default: until the window closes)
//     --ppm FILE  with --frames, write the last frame to FILE (binary PPM)
#include <epoxy/gl.h>

#include <GL/freeglut.h>

#include "billboard_gpu.h"
#include "tga.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

static const int side = 64;        // trees along each side of the square forest
static const float spacing = 5.0f; // world units between neighbours
static const int width = 640, height = 360;

static BillboardGpuSet* forest = nullptr;
static int framesLeft = -1; // -1: no limit
static int frameNumber = 0;
static const char* ppmPath = nullptr;

// A perspective projection, column-major, as gluPerspective makes it.
static void perspective(float fovY, float aspect, float zNear, float zFar, float m[16]) {
    const float f = 1.0f / std::tan(fovY * 3.14159265f / 360.0f);
    std::memset(m, 0, 16 * sizeof(float));
    m[0] = f / aspect;
    m[5] = f;
    m[10] = (zFar + zNear) / (zNear - zFar);
    m[11] = -1.0f;
    m[14] = 2.0f * zFar * zNear / (zNear - zFar);
}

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

static void display() {
    // Circle the forest's centre once every 720 frames, a little above the trees.
    const float angle = frameNumber * 2.0f * 3.14159265f / 720.0f;
    const Float3 eye = {90.0f * std::sin(angle), 12.0f, 90.0f * std::cos(angle)};
    BillboardView view;
    billboardLookAt(eye, {0, 4, 0}, {0, 1, 0}, &view);
    float projection[16];
    perspective(45.0f, float(width) / height, 1.0f, 500.0f, projection);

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
    glutInit(&argc, argv);
    const char* picturePath = "tree.tga";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
            framesLeft = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--ppm") == 0 && i + 1 < argc) {
            ppmPath = argv[++i];
        } else {
            picturePath = argv[i];
        }
    }
    glutInitContextVersion(3, 3);
    glutInitContextProfile(GLUT_CORE_PROFILE);
    glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowSize(width, height);
    glutCreateWindow("gpu_forest");

    TgaImage* picture = readTgaImage(picturePath);
    if (picture == nullptr || picture->status != TgaOk || picture->bitsPerPixel != 32) {
        fprintf(stderr, "gpu_forest: %s is no 32-bit TGA picture\n", picturePath);
        return 1;
    }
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
    glutIdleFunc(glutPostRedisplay);
    glutMainLoop();
    return 0;
}
