#include "billboard_gpu.h"

#include <epoxy/gl.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

// ---- Constants -------------------------------------------------------------

// One vertex: position x, y, z (world units), width and height (world units,
// or pixels with sizeInPixels), then the cosine and sine of the billboard's
// own rotation, taken in double at upload. The four corners of a billboard
// carry the same values; the shader tells them apart by gl_VertexID & 3.
static const int floatsPerVertex = 7;
static const int verticesPerBillboard = 4;
static const int indicesPerBillboard = 6;
static const GLsizei vertexStride = floatsPerVertex * sizeof(float);
// Attribute locations and first floats within a vertex.
static const GLuint positionAttribute = 0;
static const GLuint sizeAttribute = 1;
static const GLuint turnAttribute = 2;
static const int positionOffset = 0;
static const int sizeOffset = 3;
static const int turnOffset = 5;

// Corners of a billboard in index order: two counter-clockwise triangles.
static const GLuint quadIndices[indicesPerBillboard] = {0, 1, 2, 2, 3, 0};

// The vertex shader follows billboardFrameCorners step by step; the CPU has
// already made what depends on the view, technique and options alone
// (prepareBillboardFrame), and hands it in as uniforms. Each technique gets
// a program of its own, compiled with TECHNIQUE defined as its number: the
// other techniques' branches fold away, which matters where vertex shading
// runs masked on SIMD lanes (llvmpipe pays for every branch it cannot skip).
//
// The dead bands: the CPU compares a float cosine with the double 0.9999,
// which lies above the float nearest to it, so "c < 0.9999 in double" is
// "c <= 0.9999 in float", and "c <= -0.9999 in double" is "c < -0.9999 in
// float". The shader's comparisons below are those float ones.
static const char* const shaderVersion = "#version 330 core\n";
static const char* const vertexShaderSource = R"glsl(
layout(location = 0) in vec3 position;
layout(location = 1) in vec2 size;
layout(location = 2) in vec2 ownTurn;

const int technique = TECHNIQUE;
uniform vec3 frameRight;
uniform vec3 frameUp;
uniform vec3 axis;
uniform vec3 unturnedFront;
uniform vec3 unturnedRight;
uniform vec3 eye;
uniform vec4 depthRow;
uniform vec2 pivot;
uniform vec2 turn;
uniform float pixelScale;
uniform mat4 clipFromWorld;

out vec3 billboardWorldCorner;
out vec2 texCoord;

const float bandCosine = 0.9999;

bool insideBand(float cosine) {
    return abs(cosine) <= bandCosine;
}

// v at unit length in unit, or false for a zero vector. A vector whose
// squared length leaves the normal float range is first scaled by its
// largest component, as the CPU measures those in double.
bool toUnit(vec3 v, out vec3 unit) {
    unit = v;
    float squared = dot(v, v);
    if (squared < 1.17549435e-38 || isinf(squared)) {
        float largest = max(max(abs(v.x), abs(v.y)), abs(v.z));
        if (largest == 0.0) {
            return false;
        }
        v /= largest;
        squared = dot(v, v);
    }
    unit = v / sqrt(squared);
    return true;
}

void main() {
    int corner = gl_VertexID & 3;
    vec2 at = vec2(corner == 1 || corner == 2 ? 1.0 : 0.0, corner >= 2 ? 1.0 : 0.0);
    texCoord = at;
    vec2 extent = size;
    bool collapsed = false;
    if (pixelScale > 0.0) {
        float depth = dot(depthRow.xyz, position) + depthRow.w;
        collapsed = !(depth > 0.0);
        extent *= depth * pixelScale;
    }
    vec3 right = frameRight;
    vec3 up = frameUp;
    vec3 towardsEye = eye - position;
    if (technique == 5) {
        // Turned about the axis towards the eye; none in the front band,
        // a half turn in the back band, none with the eye on the axis.
        up = axis;
        right = unturnedRight;
        vec3 across;
        if (toUnit(towardsEye - dot(towardsEye, axis) * axis, across)) {
            float cosine = dot(unturnedFront, across);
            if (insideBand(cosine)) {
                right = cross(axis, across);
            } else if (cosine < -bandCosine) {
                right = -unturnedRight;
            }
        }
    } else if (technique == 4) {
        // Turned about world y, then tilted about the turned x axis.
        right = vec3(1.0, 0.0, 0.0);
        up = vec3(0.0, 1.0, 0.0);
        vec3 level;
        if (toUnit(vec3(towardsEye.x, 0.0, towardsEye.z), level)) {
            vec3 turnedFront = vec3(0.0, 0.0, 1.0);
            if (insideBand(level.z)) {
                turnedFront = level;
                right = vec3(level.z, 0.0, -level.x);
            } else if (level.z < -bandCosine) {
                turnedFront = vec3(0.0, 0.0, -1.0);
                right = vec3(-1.0, 0.0, 0.0);
            }
            vec3 direct;
            toUnit(towardsEye, direct);
            float elevation = dot(level, direct);
            if (insideBand(elevation)) {
                // 1 - c c as (1 - c)(1 + c): no cancellation near c = 1.
                float s = sqrt((1.0 - elevation) * (1.0 + elevation));
                up = elevation * vec3(0.0, 1.0, 0.0) + (direct.y < 0.0 ? s : -s) * turnedFront;
            }
        }
    }
    if (technique == 0 || technique == 2 || technique == 4) {
        // The options' turn and the billboard's own, by the angle sum.
        float c = turn.x * ownTurn.x - turn.y * ownTurn.y;
        float s = turn.y * ownTurn.x + turn.x * ownTurn.y;
        vec3 turnedRight = c * right + s * up;
        up = c * up - s * right;
        right = turnedRight;
    }
    vec2 offset = (at - pivot) * extent;
    vec3 world = collapsed ? position : position + offset.x * right + offset.y * up;
    billboardWorldCorner = world;
    gl_Position = clipFromWorld * vec4(world, 1.0);
}
)glsl";

static const char* const fragmentShaderSource = R"glsl(
in vec2 texCoord;
uniform sampler2D picture;
uniform vec4 colour;
uniform int textured;
uniform float alphaCutoff;
out vec4 fragmentColour;

void main() {
    vec4 c = colour;
    if (textured != 0) {
        c *= texture(picture, texCoord);
    }
    if (c.a < alphaCutoff) {
        discard;
    }
    fragmentColour = c;
}
)glsl";

// Uniform names, in BillboardGpuUniform order.
static const char* const uniformNames[billboardGpuUniformCount] = {
    "frameRight",    "frameUp",  "axis",     "unturnedFront", "unturnedRight",
    "eye",           "depthRow", "pivot",    "turn",          "pixelScale",
    "clipFromWorld", "colour",   "textured", "alphaCutoff"};

static const char* const cornerOutput = "billboardWorldCorner";

// ---- Internal helpers ------------------------------------------------------

// The GL bindings the module changes, to be put back.
struct SavedBindings {
    GLint program, vertexArray, arrayBuffer;
};

static SavedBindings saveBindings() {
    SavedBindings saved;
    glGetIntegerv(GL_CURRENT_PROGRAM, &saved.program);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &saved.vertexArray);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &saved.arrayBuffer);
    return saved;
}

// Makes program current unless it is already: GL refuses glUseProgram, even
// of the same program, while transform feedback is active, and a caller
// capturing a draw has made the set's program current before beginning it.
static void useProgram(const SavedBindings& saved, GLuint program) {
    if (static_cast<GLuint>(saved.program) != program) {
        glUseProgram(program);
    }
}

// Puts back the bindings saved, program being the one made current since.
static void restoreBindings(const SavedBindings& saved, GLuint program) {
    if (static_cast<GLuint>(saved.program) != program) {
        glUseProgram(static_cast<GLuint>(saved.program));
    }
    glBindVertexArray(static_cast<GLuint>(saved.vertexArray));
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(saved.arrayBuffer));
}

// product = a x b for column-major 4 x 4 matrices, each sum in double:
// one matrix for the shader instead of two products per vertex.
static void multiplyMatrices(const float* a, const float* b, float* product) {
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k) {
                sum += static_cast<double>(a[k * 4 + r]) * b[c * 4 + k];
            }
            product[c * 4 + r] = static_cast<float>(sum);
        }
    }
}

// Whether the inputs of count billboards are ones a set takes.
static bool acceptable(int count, const Float3* positions, const float* sizes,
                       const float* rotations) {
    if (count < 0 || (count > 0 && positions == nullptr)) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        const Float3& p = positions[i];
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z) ||
            (sizes != nullptr &&
             (!std::isfinite(sizes[2 * i]) || !std::isfinite(sizes[2 * i + 1]) ||
              !(sizes[2 * i] >= 0.0f) || !(sizes[2 * i + 1] >= 0.0f))) ||
            (rotations != nullptr && !std::isfinite(rotations[i]))) {
            return false;
        }
    }
    return true;
}

// Writes count billboards' vertices to out and raises the set's largest
// values to cover them.
static void writeVertices(BillboardGpuSet* set, int count, const Float3* positions,
                          const float* sizes, const float* rotations, float* out) {
    for (int i = 0; i < count; ++i) {
        const Float3& p = positions[i];
        const float width = sizes != nullptr ? sizes[2 * i] : set->width;
        const float height = sizes != nullptr ? sizes[2 * i + 1] : set->height;
        const double angle = rotations != nullptr ? rotations[i] : 0.0;
        const float vertex[floatsPerVertex] = {p.x,
                                               p.y,
                                               p.z,
                                               width,
                                               height,
                                               static_cast<float>(std::cos(angle)),
                                               static_cast<float>(std::sin(angle))};
        for (int k = 0; k < verticesPerBillboard; ++k) {
            for (int f = 0; f < floatsPerVertex; ++f) {
                *out++ = vertex[f];
            }
        }
        set->largestCoordinate =
            std::fmax(set->largestCoordinate,
                      std::fmax(std::fabs(p.x), std::fmax(std::fabs(p.y), std::fabs(p.z))));
        set->largestWidth = std::fmax(set->largestWidth, width);
        set->largestHeight = std::fmax(set->largestHeight, height);
    }
}

// Maps vertices of billboards first .. first + count - 1 of the bound
// GL_ARRAY_BUFFER for writing, fills them and unmaps; false when the range
// cannot be mapped or its contents were lost.
static bool uploadVertices(BillboardGpuSet* set, int first, int count, const Float3* positions,
                           const float* sizes, const float* rotations) {
    if (count == 0) {
        return true;
    }
    const GLsizeiptr bytesPerBillboard = verticesPerBillboard * vertexStride;
    void* mapped =
        glMapBufferRange(GL_ARRAY_BUFFER, first * bytesPerBillboard, count * bytesPerBillboard,
                         GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_RANGE_BIT);
    if (mapped == nullptr) {
        return false;
    }
    writeVertices(set, count, positions, sizes, rotations, static_cast<float*>(mapped));
    return glUnmapBuffer(GL_ARRAY_BUFFER) == GL_TRUE;
}

// A compiled shader of the given kind from the version line, a define
// line and the source, or 0 with the driver's log on stderr.
static GLuint compileShader(GLenum kind, const char* define, const char* source) {
    const GLuint shader = glCreateShader(kind);
    const char* const parts[] = {shaderVersion, define, source};
    glShaderSource(shader, 3, parts, nullptr);
    glCompileShader(shader);
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled != GL_TRUE) {
        char log[1024] = "";
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        fprintf(stderr, "billboard_gpu: a shader did not compile: %s\n", log);
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// The program of one technique from its vertex shader and the shared
// fragment shader, with the corner output declared for transform feedback;
// 0 with the driver's log on stderr.
static GLuint linkProgram(int technique, GLuint fragmentShader) {
    char define[32];
    snprintf(define, sizeof define, "#define TECHNIQUE %d\n", technique);
    const GLuint vertexShader = compileShader(GL_VERTEX_SHADER, define, vertexShaderSource);
    if (vertexShader == 0) {
        return 0;
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, vertexShader);
    glAttachShader(program, fragmentShader);
    glTransformFeedbackVaryings(program, 1, &cornerOutput, GL_INTERLEAVED_ATTRIBS);
    glLinkProgram(program);
    // Deleting an attached shader only marks it; it goes with the program.
    glDeleteShader(vertexShader);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
        char log[1024] = "";
        glGetProgramInfoLog(program, sizeof log, nullptr, log);
        fprintf(stderr, "billboard_gpu: a program did not link: %s\n", log);
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

// Every technique's program, its uniform locations and its sampler unit;
// false, with the programs made so far left for release, when one fails.
static bool makePrograms(BillboardGpuSet* set, const SavedBindings& saved) {
    const GLuint fragmentShader = compileShader(GL_FRAGMENT_SHADER, "", fragmentShaderSource);
    if (fragmentShader == 0) {
        return false;
    }
    bool made = true;
    for (int t = 0; t < billboardTechniqueCount && made; ++t) {
        const GLuint program = linkProgram(t, fragmentShader);
        set->programs[t] = program;
        made = program != 0;
        for (int u = 0; u < billboardGpuUniformCount && made; ++u) {
            set->uniforms[t][u] = glGetUniformLocation(program, uniformNames[u]);
        }
        if (made) {
            useProgram(saved, program);
            glUniform1i(glGetUniformLocation(program, "picture"), 0);
            restoreBindings(saved, program);
        }
    }
    glDeleteShader(fragmentShader);
    return made;
}

// Makes the vertex array, both buffers and their contents; false when a
// buffer cannot be filled. Runs with the set's vertex array left bound.
static bool makeBuffers(BillboardGpuSet* set, const Float3* positions, const float* sizes,
                        const float* rotations) {
    glGenVertexArrays(1, &set->vertexArray);
    glGenBuffers(1, &set->vertexBuffer);
    glGenBuffers(1, &set->indexBuffer);
    glBindVertexArray(set->vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, set->vertexBuffer);
    const GLsizeiptr n = set->count;
    glBufferData(GL_ARRAY_BUFFER, n * verticesPerBillboard * vertexStride, nullptr, GL_STATIC_DRAW);
    const struct {
        GLuint location;
        GLint floats;
        int offset;
    } attributes[] = {
        {positionAttribute, 3, positionOffset},
        {sizeAttribute, 2, sizeOffset},
        {turnAttribute, 2, turnOffset},
    };
    for (const auto& a : attributes) {
        glEnableVertexAttribArray(a.location);
        glVertexAttribPointer(a.location, a.floats, GL_FLOAT, GL_FALSE, vertexStride,
                              reinterpret_cast<const void*>(a.offset * sizeof(float)));
    }
    // The element buffer binding belongs to the vertex array.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, set->indexBuffer);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, n * indicesPerBillboard * sizeof(GLuint), nullptr,
                 GL_STATIC_DRAW);
    if (n == 0) {
        return true;
    }
    GLuint* indices = static_cast<GLuint*>(
        glMapBufferRange(GL_ELEMENT_ARRAY_BUFFER, 0, n * indicesPerBillboard * sizeof(GLuint),
                         GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT));
    if (indices == nullptr) {
        return false;
    }
    for (GLsizeiptr i = 0; i < n; ++i) {
        for (int k = 0; k < indicesPerBillboard; ++k) {
            indices[i * indicesPerBillboard + k] =
                static_cast<GLuint>(i * verticesPerBillboard) + quadIndices[k];
        }
    }
    const bool indicesKept = glUnmapBuffer(GL_ELEMENT_ARRAY_BUFFER) == GL_TRUE;
    return indicesKept && uploadVertices(set, 0, set->count, positions, sizes, rotations);
}

// Whether corners drawn under the frame could pass the float range. A
// corner component is the position's plus at most the two steps along unit
// axes, so no sum on the way is larger than the largest position component
// plus the farthest reach, taken here in double; the factor leaves room for
// the axes' and the sums' roundings (a few float ulps).
static bool couldOverflow(const BillboardGpuSet* set, const BillboardFrame& frame) {
    double scale = 1.0;
    if (frame.pixelScale > 0.0f) {
        const double depthBound = (std::fabs(frame.depthRow[0]) + std::fabs(frame.depthRow[1]) +
                                   std::fabs(frame.depthRow[2])) *
                                      set->largestCoordinate +
                                  std::fabs(frame.depthRow[3]);
        scale = depthBound * frame.pixelScale;
    }
    const double u = std::fmax(std::fabs(frame.pivotU), std::fabs(1.0 - frame.pivotU));
    const double v = std::fmax(std::fabs(frame.pivotV), std::fabs(1.0 - frame.pivotV));
    const double reach = (u * set->largestWidth + v * set->largestHeight) * scale;
    return !((set->largestCoordinate + reach) * (1.0 + 1e-6) <= FLT_MAX);
}

// ---- Public functions ------------------------------------------------------

const char* billboardGpuStatusName(BillboardStatus status) {
    if (status == BillboardGpuUnavailable) {
        return "no GL 3.3 shaders";
    }
    return billboardStatusName(status);
}

int billboardGpuSupported() {
    return epoxy_gl_version() >= 33;
}

BillboardGpuLook defaultBillboardGpuLook() {
    BillboardGpuLook look;
    for (float& c : look.colour) {
        c = 1.0f;
    }
    look.textured = 1;
    look.alphaCutoff = 0.5f;
    return look;
}

BillboardStatus createBillboardGpuSet(int count, const Float3* positions, const float* sizes,
                                      const float* rotations, float width, float height,
                                      BillboardGpuSet** out) {
    if (out == nullptr) {
        return BillboardBadInput;
    }
    *out = nullptr;
    if (count > INT_MAX / indicesPerBillboard) {
        return BillboardOutOfMemory;
    }
    if (!std::isfinite(width) || !std::isfinite(height) || !(width >= 0.0f) || !(height >= 0.0f) ||
        !acceptable(count, positions, sizes, rotations)) {
        return BillboardBadInput;
    }
    if (!billboardGpuSupported()) {
        return BillboardGpuUnavailable;
    }
    BillboardGpuSet* set = static_cast<BillboardGpuSet*>(std::calloc(1, sizeof(BillboardGpuSet)));
    if (set == nullptr) {
        return BillboardOutOfMemory;
    }
    set->count = count;
    set->width = width;
    set->height = height;
    const SavedBindings saved = saveBindings();
    const bool programsMade = makePrograms(set, saved);
    const bool filled = programsMade && makeBuffers(set, positions, sizes, rotations);
    restoreBindings(saved, static_cast<GLuint>(saved.program));
    if (!programsMade) {
        releaseBillboardGpuSet(set);
        return BillboardGpuUnavailable;
    }
    if (!filled) {
        releaseBillboardGpuSet(set);
        return BillboardOutOfMemory;
    }
    *out = set;
    return BillboardOk;
}

BillboardStatus updateBillboardGpuSet(BillboardGpuSet* set, int first, int count,
                                      const Float3* positions, const float* sizes,
                                      const float* rotations) {
    if (set == nullptr || first < 0 || count < 0 || first > set->count - count ||
        !acceptable(count, positions, sizes, rotations)) {
        return BillboardBadInput;
    }
    const SavedBindings saved = saveBindings();
    glBindBuffer(GL_ARRAY_BUFFER, set->vertexBuffer);
    const bool uploaded = uploadVertices(set, first, count, positions, sizes, rotations);
    restoreBindings(saved, static_cast<GLuint>(saved.program));
    return uploaded ? BillboardOk : BillboardOutOfMemory;
}

void releaseBillboardGpuSet(BillboardGpuSet* set) {
    if (set == nullptr) {
        return;
    }
    glDeleteBuffers(1, &set->vertexBuffer);
    glDeleteBuffers(1, &set->indexBuffer);
    glDeleteVertexArrays(1, &set->vertexArray);
    for (GLuint program : set->programs) {
        glDeleteProgram(program);
    }
    std::free(set);
}

BillboardStatus drawBillboardGpuSet(const BillboardGpuSet* set, const BillboardView& view,
                                    const float* projection, BillboardTechnique technique,
                                    const BillboardOptions& options, const BillboardGpuLook& look) {
    if (set == nullptr || projection == nullptr) {
        return BillboardBadInput;
    }
    for (int i = 0; i < 16; ++i) {
        if (!std::isfinite(projection[i])) {
            return BillboardBadInput;
        }
    }
    BillboardFrame f;
    if (prepareBillboardFrame(view, technique, options, &f) != BillboardOk ||
        couldOverflow(set, f)) {
        return BillboardBadInput;
    }
    if (set->count == 0) {
        return BillboardOk;
    }
    const GLuint program = set->programs[f.technique];
    const int* u = set->uniforms[f.technique];
    const SavedBindings saved = saveBindings();
    useProgram(saved, program);
    glUniform3f(u[BillboardGpuRight], f.right.x, f.right.y, f.right.z);
    glUniform3f(u[BillboardGpuUp], f.up.x, f.up.y, f.up.z);
    glUniform3f(u[BillboardGpuAxis], f.axis.x, f.axis.y, f.axis.z);
    glUniform3f(u[BillboardGpuUnturnedFront], f.unturnedFront.x, f.unturnedFront.y,
                f.unturnedFront.z);
    glUniform3f(u[BillboardGpuUnturnedRight], f.unturnedRight.x, f.unturnedRight.y,
                f.unturnedRight.z);
    glUniform3f(u[BillboardGpuEye], f.eye.x, f.eye.y, f.eye.z);
    glUniform4fv(u[BillboardGpuDepthRow], 1, f.depthRow);
    glUniform2f(u[BillboardGpuPivot], f.pivotU, f.pivotV);
    glUniform2f(u[BillboardGpuTurn], f.cosRotation, f.sinRotation);
    glUniform1f(u[BillboardGpuPixelScale], f.pixelScale);
    float clipFromWorld[16];
    multiplyMatrices(projection, view.matrix, clipFromWorld);
    glUniformMatrix4fv(u[BillboardGpuClipFromWorld], 1, GL_FALSE, clipFromWorld);
    glUniform4fv(u[BillboardGpuColour], 1, look.colour);
    glUniform1i(u[BillboardGpuTextured], look.textured != 0);
    glUniform1f(u[BillboardGpuAlphaCutoff], look.alphaCutoff);
    glBindVertexArray(set->vertexArray);
    glDrawElements(GL_TRIANGLES, set->count * indicesPerBillboard, GL_UNSIGNED_INT, nullptr);
    restoreBindings(saved, program);
    return BillboardOk;
}
