#include "billboard_gpu.h"

#include <epoxy/gl.h>

#include "billboard_cells.h"
#include "billboard_gpu_layout.h"
#include "billboard_inputs.h"
#include "billboard_sort.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// ---- Constants -------------------------------------------------------------

// The main buffer, one vertex: position x, y, z (world units); then, for a
// set that keeps sizes, width and height (world units, or pixels with
// sizeInPixels); then, for a set that keeps rotations, the cosine and sine
// of the billboard's own rotation, taken in double at upload. The four
// corners of a billboard carry the same values; the shader tells them apart
// by gl_VertexID & 3. A set without sizes or rotations has no such fields:
// llvmpipe fetches every enabled attribute of every vertex, and a set of
// positions alone draws about a fifth faster without them.
static const int verticesPerBillboard = billboardGpuVerticesPerBillboard;
static const int indicesPerBillboard = billboardGpuIndicesPerBillboard;
// Bytes, vertex slots and index slots are counted by billboard_gpu_layout.h
// in ptrdiff_t. Element offsets into the CPU's copies (at most 4 floats a
// billboard) and draw counts (6 indices a billboard) stay ints: they fit
// one for every capacity creation accepts.
static_assert(4LL * billboardGpuMaxCapacity <= INT_MAX && 6LL * billboardGpuMaxCapacity <= INT_MAX,
              "element offsets and draw counts fit an int");
static const int positionFloats = 3;
static const int sizeFloats = 2;
static const int turnFloats = 2;

// The look buffer, for sets that keep colours, frames or flips, one vertex:
// the corner's texture coordinates s, t (its frame's, flipped, worked out at
// upload), then its billboard's colour as 4 bytes.
static const GLsizei lookStride = 2 * sizeof(float) + 4;
static const int colourOffset = 2 * sizeof(float); // bytes into a look vertex

// Attribute locations, as the vertex shader declares them.
static const GLuint positionAttribute = 0;
static const GLuint sizeAttribute = 1;
static const GLuint turnAttribute = 2;
static const GLuint texCoordAttribute = 3;
static const GLuint tintAttribute = 4;

static const int keepLook =
    BillboardGpuKeepColours | BillboardGpuKeepFrames | BillboardGpuKeepFlips;
static const int allKeepBits = BillboardGpuKeepSizes | BillboardGpuKeepRotations | keepLook;
static const unsigned char allFlips = BillboardGpuFlipHorizontal | BillboardGpuFlipVertical;

// Corners of a billboard in index order: two counter-clockwise triangles.
static const GLuint quadIndices[indicesPerBillboard] = {0, 1, 2, 2, 3, 0};
static const unsigned char white[4] = {255, 255, 255, 255};
static const float wholePicture[4] = {0.0f, 0.0f, 1.0f, 1.0f};

// The vertex shader follows billboardFrameCorners step by step; the CPU has
// already made what depends on the view, technique and options alone
// (prepareBillboardFrame), and hands it in as uniforms. Each technique gets
// a program of its own, compiled with TECHNIQUE defined as its number: the
// other techniques' branches fold away, which matters where vertex shading
// runs masked on SIMD lanes (llvmpipe pays for every branch it cannot skip).
// So do the attributes a set does not keep: OWN_SIZES, OWN_TURNS,
// OWN_COLOURS and OWN_TEXCOORDS are 1 for those it keeps, else 0, and the
// set's programs are compiled for its own; CORNER_OUTPUT is 1 for a set
// whose corners can be captured. PIXEL_SIZES is 1 in the programs that draw
// sizes in pixels (sizeInPixels): a uniform branch on it cost every vertex
// about 10 % here.
//
// Every technique turns its axes by turn, which is (1, 0) for those that do
// not rotate (prepareBillboardFrame's cosRotation and sinRotation): the turn
// by (1, 0) changes no bit of the axes, and llvmpipe's code for the shader
// with it ran a vertex about 15 % faster than without it (bench_billboard_gpu,
// the vertex stage alone).
//
// The dead bands: the CPU compares a float cosine with the double 0.9999,
// which lies above the float nearest to it, so "c < 0.9999 in double" is
// "c <= 0.9999 in float", and "c <= -0.9999 in double" is "c < -0.9999 in
// float". The shader's comparisons below are those float ones.
static const char* const shaderVersion = "#version 330 core\n";
static const char* const vertexShaderSource = R"glsl(
layout(location = 0) in vec3 position;
#if OWN_SIZES
layout(location = 1) in vec2 size;
#else
uniform vec2 size; // the set's width and height
#endif
#if OWN_TURNS
layout(location = 2) in vec2 ownTurn;
#endif
#if OWN_TEXCOORDS
layout(location = 3) in vec2 frameTexCoord;
#endif
#if OWN_COLOURS
layout(location = 4) in vec4 tint;
#endif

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

#if CORNER_OUTPUT
out vec3 billboardWorldCorner;
#endif
out vec2 texCoord;
#if OWN_COLOURS
flat out vec4 vertexTint;
#endif

const float bandCosine = 0.9999;

bool insideBand(float cosine) {
    return abs(cosine) <= bandCosine;
}

// v at unit length in unit, or false for a zero vector (unit is then not a
// number). v is first scaled by its largest component, so that its squared
// length stays in the normal float range however short or long v is (the
// CPU measures those in double). Scaling every vector instead of branching
// on the range moves the result by an ulp or two, and llvmpipe, which runs
// both sides of a branch under a mask, then shades the true spherical
// technique's vertices about 5 % faster.
bool toUnit(vec3 v, out vec3 unit) {
    float largest = max(max(abs(v.x), abs(v.y)), abs(v.z));
    vec3 scaled = v / largest;
    unit = scaled / sqrt(dot(scaled, scaled));
    return largest > 0.0;
}

void main() {
    int corner = gl_VertexID & 3;
    vec2 at = vec2(corner == 1 || corner == 2 ? 1.0 : 0.0, corner >= 2 ? 1.0 : 0.0);
#if OWN_TEXCOORDS
    texCoord = frameTexCoord;
#else
    texCoord = at;
#endif
#if OWN_COLOURS
    vertexTint = tint;
#endif
    vec2 extent = size;
    bool collapsed = false;
#if PIXEL_SIZES
    float depth = dot(depthRow.xyz, position) + depthRow.w;
    collapsed = !(depth > 0.0);
    extent *= depth * pixelScale;
#endif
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
    // The options' turn and, in the techniques that rotate, the
    // billboard's own, by the angle sum.
    float c = turn.x;
    float s = turn.y;
#if OWN_TURNS
    if (technique == 0 || technique == 2 || technique == 4) {
        c = turn.x * ownTurn.x - turn.y * ownTurn.y;
        s = turn.y * ownTurn.x + turn.x * ownTurn.y;
    }
#endif
    vec3 turnedRight = c * right + s * up;
    up = c * up - s * right;
    right = turnedRight;
    vec2 offset = (at - pivot) * extent;
    vec3 world = collapsed ? position : position + offset.x * right + offset.y * up;
#if CORNER_OUTPUT
    billboardWorldCorner = world;
#endif
    gl_Position = clipFromWorld * vec4(world, 1.0);
}
)glsl";

static const char* const fragmentShaderSource = R"glsl(
in vec2 texCoord;
#if OWN_COLOURS
flat in vec4 vertexTint;
#endif
uniform sampler2D picture;
uniform vec4 colour;
uniform int textured;
uniform float alphaCutoff;
out vec4 fragmentColour;

void main() {
#if OWN_COLOURS
    vec4 c = colour * vertexTint;
#else
    vec4 c = colour;
#endif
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
    "frameRight",    "frameUp",  "axis",   "unturnedFront", "unturnedRight",
    "eye",           "depthRow", "pivot",  "turn",          "pixelScale",
    "clipFromWorld", "size",     "colour", "textured",      "alphaCutoff"};

static const char* const cornerOutput = "billboardWorldCorner";

// ---- Types -----------------------------------------------------------------

// The GL bindings the module changes, to be put back.
struct SavedBindings {
    GLint program, vertexArray, arrayBuffer;
};

// The fields of the main buffer an update writes; AllFields, for the
// largest values, positions and sizes together.
enum MainField { PositionField, SizeField, TurnField, AllFields };

// The six planes of a view volume in world coordinates, left, right,
// bottom, top, near, far: each (a, b, c, d) with (a, b, c) of unit length
// and pointing inwards, so that a p.x + b p.y + c p.z + d is a point's
// distance inside it.
struct ViewPlanes {
    double planes[6][4];
};

// ---- Internal helpers ------------------------------------------------------

// Where a field of the main buffer lies in a vertex of the set's, in floats;
// -1 for a field the set does not keep.
static int mainFieldOffset(const BillboardGpuSet* set, MainField field) {
    const bool sizes = (set->keep & BillboardGpuKeepSizes) != 0;
    const bool turns = (set->keep & BillboardGpuKeepRotations) != 0;
    if (field == PositionField) {
        return 0;
    }
    if (field == SizeField) {
        return sizes ? positionFloats : -1;
    }
    return turns ? positionFloats + (sizes ? sizeFloats : 0) : -1;
}

// Bytes from one vertex of the set's main buffer to the next.
static GLsizei mainStride(const BillboardGpuSet* set) {
    int floats = positionFloats;
    floats += (set->keep & BillboardGpuKeepSizes) ? sizeFloats : 0;
    floats += (set->keep & BillboardGpuKeepRotations) ? turnFloats : 0;
    return floats * static_cast<GLsizei>(sizeof(float));
}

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

// Null when the set is there, first .. first + count - 1 lies in 0 ..
// capacity - 1 and the array is there when count > 0; else the reason of
// the rule broken.
static const char* rangeRefusal(const BillboardGpuSet* set, int first, int count,
                                const void* values) {
    if (set == nullptr) {
        return billboardNullSetReason;
    }
    return billboardRangeRefusal(first, count, set->capacity, values);
}

// The bytes of the indices of n quads.
static GLsizeiptr indexBytes(int n) {
    return billboardGpuIndexSlot(n, 0) * static_cast<GLsizeiptr>(sizeof(GLuint));
}

// Gives the buffer bound to target bytes of storage, its contents undefined;
// false when GL could not (it then reports GL_OUT_OF_MEMORY). Told by the
// size the buffer took, not by glGetError, which would take the caller's
// errors too.
static bool allocateBuffer(GLenum target, GLsizeiptr bytes, GLenum usage) {
    glBufferData(target, bytes, nullptr, usage);
    GLint64 size = -1;
    glGetBufferParameteri64v(target, GL_BUFFER_SIZE, &size);
    return size == bytes;
}

// Maps billboards first .. first + count - 1 of buffer (4 vertices of
// stride bytes each) for writing; their other bytes keep their contents.
// Null when GL cannot map it. Leaves buffer bound to GL_ARRAY_BUFFER.
static unsigned char* mapBillboards(GLuint buffer, int first, int count, GLsizei stride) {
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    return static_cast<unsigned char*>(
        glMapBufferRange(GL_ARRAY_BUFFER, billboardGpuVertexByte(first, 0, stride),
                         billboardGpuVertexByte(count, 0, stride), GL_MAP_WRITE_BIT));
}

// Raises the set's largest values to cover the CPU's copies of one field
// (positions or sizes, or with AllFields both) of billboards first .. end -
// 1; billboardPositionsAreSound raises a largest coordinate as it checks.
static void raiseLargest(BillboardGpuSet* set, MainField field, int first, int end) {
    if (end > first && (field == PositionField || field == AllFields)) {
        billboardPositionsAreSound(set->positions + first, end - first, &set->largestCoordinate);
    }
    for (int i = first; i < end && (field == SizeField || field == AllFields); ++i) {
        set->largestWidth = std::fmax(set->largestWidth, set->sizes[2 * i]);
        set->largestHeight = std::fmax(set->largestHeight, set->sizes[2 * i + 1]);
    }
}

// Writes one field of the main buffer for billboards first .. first + count
// - 1 from values (the caller's array for them, or null: the field's
// default), keeps the CPU's copies and raises the set's largest values to
// cover them; a field the set does not keep only has its copies (none for
// rotations). False when the buffer cannot be mapped or lost its contents.
static bool writeMainField(BillboardGpuSet* set, MainField field, int first, int count,
                           const float* values) {
    const int offset = mainFieldOffset(set, field);
    const GLsizei stride = mainStride(set);
    if (count == 0) {
        return true;
    }
    unsigned char* mapped = nullptr;
    if (offset >= 0) {
        mapped = mapBillboards(set->vertexBuffer, first, count, stride);
        if (mapped == nullptr) {
            return false;
        }
    }
    const int floatCounts[] = {positionFloats, sizeFloats, turnFloats};
    const int floats = floatCounts[field];
    for (int i = 0; i < count; ++i) {
        float v[3] = {0.0f, 0.0f, 0.0f};
        if (field == PositionField) {
            if (values != nullptr) {
                std::memcpy(v, values + 3 * i, 3 * sizeof(float));
            }
            set->positions[first + i] = {v[0], v[1], v[2]};
        } else if (field == SizeField) {
            v[0] = values != nullptr ? values[2 * i] : set->width;
            v[1] = values != nullptr ? values[2 * i + 1] : set->height;
            std::memcpy(set->sizes + 2 * (first + i), v, 2 * sizeof(float));
        } else if (field == TurnField) {
            const float angle = values != nullptr ? values[i] : 0.0f;
            if (set->rotations != nullptr) {
                set->rotations[first + i] = angle;
            }
            v[0] = static_cast<float>(std::cos(static_cast<double>(angle)));
            v[1] = static_cast<float>(std::sin(static_cast<double>(angle)));
        }
        for (int k = 0; offset >= 0 && k < verticesPerBillboard; ++k) {
            float* vertex = reinterpret_cast<float*>(mapped + billboardGpuVertexByte(i, k, stride));
            std::memcpy(vertex + offset, v, floats * sizeof(float));
        }
    }
    raiseLargest(set, field, first, first + count);
    return offset < 0 || glUnmapBuffer(GL_ARRAY_BUFFER) == GL_TRUE;
}

// Writes the look buffer for billboards first .. first + count - 1: each
// corner's texture coordinates from the set's frames and flips, and, when
// colours is not null, the colours: 4 bytes per billboard, colourStride
// bytes apart (0: the same colour for all). False when the buffer cannot be
// mapped or lost its contents.
static bool writeLook(BillboardGpuSet* set, int first, int count, const unsigned char* colours,
                      int colourStride) {
    if (count == 0) {
        return true;
    }
    unsigned char* mapped = mapBillboards(set->lookBuffer, first, count, lookStride);
    if (mapped == nullptr) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        const unsigned char flip = set->flips[first + i];
        float texCoords[2 * verticesPerBillboard];
        billboardFrameTexCoords(set->frames + 4 * (first + i),
                                (flip & BillboardGpuFlipHorizontal) != 0,
                                (flip & BillboardGpuFlipVertical) != 0, texCoords);
        for (int k = 0; k < verticesPerBillboard; ++k) {
            unsigned char* vertex = mapped + billboardGpuVertexByte(i, k, lookStride);
            std::memcpy(vertex, texCoords + 2 * k, 2 * sizeof(float));
            if (colours != nullptr) {
                std::memcpy(vertex + colourOffset,
                            colours + static_cast<std::ptrdiff_t>(colourStride) * i, 4);
            }
        }
    }
    return glUnmapBuffer(GL_ARRAY_BUFFER) == GL_TRUE;
}

// A compiled shader of the given kind from the version line, the defines
// and the source, or 0 with the driver's log on stderr.
static GLuint compileShader(GLenum kind, const char* defines, const char* source) {
    const GLuint shader = glCreateShader(kind);
    const char* const parts[] = {shaderVersion, defines, source};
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

// The defines of a set's shaders: which attributes it keeps, and whether
// its corners can be captured.
static void attributeDefines(const BillboardGpuSet* set, char* defines, size_t size) {
    const int keep = set->keep;
    snprintf(defines, size,
             "#define OWN_SIZES %d\n#define OWN_TURNS %d\n#define OWN_COLOURS %d\n"
             "#define OWN_TEXCOORDS %d\n#define CORNER_OUTPUT %d\n",
             (keep & BillboardGpuKeepSizes) != 0, (keep & BillboardGpuKeepRotations) != 0,
             (keep & BillboardGpuKeepColours) != 0,
             (keep & (BillboardGpuKeepFrames | BillboardGpuKeepFlips)) != 0,
             set->captureCorners != 0);
}

// The program of one technique, sizes in world units (pixels 0) or in
// pixels (1), from its vertex shader for the set and the shared fragment
// shader, with the corner output declared for transform feedback when the
// set has one; 0 with the driver's log on stderr.
static GLuint linkProgram(const BillboardGpuSet* set, int pixels, int technique,
                          GLuint fragmentShader) {
    char defines[192];
    attributeDefines(set, defines, sizeof defines);
    const size_t used = strlen(defines);
    snprintf(defines + used, sizeof defines - used,
             "#define PIXEL_SIZES %d\n#define TECHNIQUE %d\n", pixels, technique);
    const GLuint vertexShader = compileShader(GL_VERTEX_SHADER, defines, vertexShaderSource);
    if (vertexShader == 0) {
        return 0;
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, vertexShader);
    glAttachShader(program, fragmentShader);
    if (set->captureCorners) {
        glTransformFeedbackVaryings(program, 1, &cornerOutput, GL_INTERLEAVED_ATTRIBS);
    }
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

// Every technique's two programs, their uniform locations and sampler
// units; false, with the programs made so far left for release, when one
// fails.
static bool makePrograms(BillboardGpuSet* set, const SavedBindings& saved) {
    char defines[160];
    attributeDefines(set, defines, sizeof defines);
    const GLuint fragmentShader = compileShader(GL_FRAGMENT_SHADER, defines, fragmentShaderSource);
    if (fragmentShader == 0) {
        return false;
    }
    bool made = true;
    for (int k = 0; k < 2 * billboardTechniqueCount && made; ++k) {
        const int pixels = k / billboardTechniqueCount, t = k % billboardTechniqueCount;
        const GLuint program = linkProgram(set, pixels, t, fragmentShader);
        set->programs[pixels][t] = program;
        made = program != 0;
        for (int u = 0; u < billboardGpuUniformCount && made; ++u) {
            set->uniforms[pixels][t][u] = glGetUniformLocation(program, uniformNames[u]);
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

// Writes the first n quads of an index buffer (the set's, or its sorted
// draws'): quad m is billboard order[m]'s, or billboard m's with a null
// order. Maps it through GL_ARRAY_BUFFER (a buffer takes any target), so
// the vertex array bound does not matter; leaves it bound there. False when
// it cannot be mapped or lost its contents.
static bool writeIndices(GLuint buffer, const unsigned* order, int n) {
    if (n == 0) {
        return true;
    }
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    GLuint* indices = static_cast<GLuint*>(glMapBufferRange(
        GL_ARRAY_BUFFER, 0, indexBytes(n), GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_RANGE_BIT));
    if (indices == nullptr) {
        return false;
    }
    for (int m = 0; m < n; ++m) {
        const GLuint first =
            billboardGpuFirstVertex(order != nullptr ? order[m] : static_cast<GLuint>(m));
        for (int k = 0; k < indicesPerBillboard; ++k) {
            indices[billboardGpuIndexSlot(m, k)] = first + quadIndices[k];
        }
    }
    return glUnmapBuffer(GL_ARRAY_BUFFER) == GL_TRUE;
}

// Makes the vertex array and the buffers, with storage for the capacity;
// runs with the set's vertex array left bound. False when GL cannot give a
// buffer its storage or the index buffer cannot be filled; then nothing is
// written, so that a capacity too large for the GL costs no time.
static bool makeBuffers(BillboardGpuSet* set) {
    glGenVertexArrays(1, &set->vertexArray);
    glGenBuffers(1, &set->vertexBuffer);
    glGenBuffers(1, &set->indexBuffer);
    glBindVertexArray(set->vertexArray);
    const int n = set->capacity;
    const GLsizei stride = mainStride(set);
    glBindBuffer(GL_ARRAY_BUFFER, set->vertexBuffer);
    bool stored =
        allocateBuffer(GL_ARRAY_BUFFER, billboardGpuVertexByte(n, 0, stride), GL_STATIC_DRAW);
    const struct {
        GLuint location;
        GLint floats;
        int offset;
    } attributes[] = {
        {positionAttribute, positionFloats, mainFieldOffset(set, PositionField)},
        {sizeAttribute, sizeFloats, mainFieldOffset(set, SizeField)},
        {turnAttribute, turnFloats, mainFieldOffset(set, TurnField)},
    };
    for (const auto& a : attributes) {
        if (a.offset >= 0) {
            glEnableVertexAttribArray(a.location);
            glVertexAttribPointer(a.location, a.floats, GL_FLOAT, GL_FALSE, stride,
                                  reinterpret_cast<const void*>(a.offset * sizeof(float)));
        }
    }
    if (set->keep & keepLook) {
        // Colours and texture coordinates share the look buffer; only the
        // attributes the shaders read are enabled.
        glGenBuffers(1, &set->lookBuffer);
        glBindBuffer(GL_ARRAY_BUFFER, set->lookBuffer);
        stored = stored && allocateBuffer(GL_ARRAY_BUFFER, billboardGpuVertexByte(n, 0, lookStride),
                                          GL_STATIC_DRAW);
        if (set->keep & (BillboardGpuKeepFrames | BillboardGpuKeepFlips)) {
            glEnableVertexAttribArray(texCoordAttribute);
            glVertexAttribPointer(texCoordAttribute, 2, GL_FLOAT, GL_FALSE, lookStride, nullptr);
        }
        if (set->keep & BillboardGpuKeepColours) {
            // Bytes 0..255 read as 0..1, as glColor4ub gives them.
            glEnableVertexAttribArray(tintAttribute);
            glVertexAttribPointer(tintAttribute, 4, GL_UNSIGNED_BYTE, GL_TRUE, lookStride,
                                  reinterpret_cast<const void*>(colourOffset));
        }
    }
    // The element buffer binding belongs to the vertex array.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, set->indexBuffer);
    stored = stored && allocateBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBytes(n), GL_STATIC_DRAW);
    return stored && writeIndices(set->indexBuffer, nullptr, n);
}

// The description's values in the buffers and the set's copies: the live
// billboards from its arrays, the rest at the origin with the defaults.
static bool fillBuffers(BillboardGpuSet* set, const BillboardGpuSetDescription& d) {
    const int n = d.count, rest = set->capacity - d.count;
    const float* positions = n > 0 ? &d.positions[0].x : nullptr;
    bool written = writeMainField(set, PositionField, 0, n, positions) &&
                   writeMainField(set, PositionField, n, rest, nullptr) &&
                   writeMainField(set, SizeField, 0, n, d.sizes) &&
                   writeMainField(set, SizeField, n, rest, nullptr) &&
                   writeMainField(set, TurnField, 0, n, d.rotations) &&
                   writeMainField(set, TurnField, n, rest, nullptr);
    if (!written || set->lookBuffer == 0) {
        return written;
    }
    for (int i = 0; i < set->capacity; ++i) {
        float* frame = set->frames + 4 * i;
        if (i < n && d.frames != nullptr) {
            std::memcpy(frame, d.frames + 4 * i, 4 * sizeof(float));
        } else if (i < n && d.frameIndices != nullptr) {
            billboardGridFrame(d.frameIndices[i], d.frameColumns, d.frameRows, frame);
        } else {
            std::memcpy(frame, wholePicture, sizeof wholePicture);
        }
        set->flips[i] = i < n && d.flips != nullptr ? d.flips[i] : 0;
    }
    // The colours: the live ones given or white, then white for the rest.
    const int given = d.colours != nullptr ? n : 0;
    return writeLook(set, 0, given, d.colours, 4) &&
           writeLook(set, given, set->capacity - given, white, 0);
}

// Whether corners drawn under the frame, or for the true techniques a
// billboard's offset from the eye, could pass the float range, by the set's
// largest values. A corner component is the position's plus at most the two
// steps along unit axes, so no sum on the way is larger than the largest
// position component plus the farthest reach, taken here in double; an
// offset component is at most the largest position component plus the
// eye's largest. The factor leaves room for the axes' and the sums'
// roundings (a few float ulps).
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
    double reach = (u * set->largestWidth + v * set->largestHeight) * scale;
    if (frame.technique == BillboardTrueSpherical || frame.technique == BillboardTrueCylindrical) {
        reach =
            std::fmax(reach, std::fmax(std::fabs(frame.eye.x),
                                       std::fmax(std::fabs(frame.eye.y), std::fabs(frame.eye.z))));
    }
    return !((set->largestCoordinate + reach) * (1.0 + 1e-6) <= FLT_MAX);
}

// Null when every corner of a draw under the frame stays finite, and for
// the true techniques every live billboard's offset from the eye, decided
// as the core decides for one billboard and the CPU set for its fill: the
// offsets first, then the corners billboardFrameCorners makes; else the
// reason of the first rule broken. The bound on the set's largest values
// decides first, and again once they are lowered to the live billboards'
// own (a billboard moved back from the float range's edge, or one no longer
// live, may have left them high), so that only a set with a live billboard
// near the edge, or an eye that far from one, is checked billboard by
// billboard: on every draw while it stays.
static const char* cornersRefusal(BillboardGpuSet* set, const BillboardFrame& frame) {
    if (!couldOverflow(set, frame)) {
        return nullptr;
    }
    set->largestCoordinate = set->largestWidth = set->largestHeight = 0.0f;
    raiseLargest(set, AllFields, 0, set->count);
    if (!couldOverflow(set, frame)) {
        return nullptr;
    }
    for (int i = 0; i < set->count; ++i) {
        if (!billboardEyeOffsetIsFinite(frame, set->positions[i])) {
            return billboardEyeOffsetReason;
        }
    }
    for (int i = 0; i < set->count; ++i) {
        Float3 corners[4];
        billboardFrameCorners(frame, set->positions[i], set->sizes[2 * i], set->sizes[2 * i + 1],
                              set->rotations != nullptr ? set->rotations[i] : 0.0f, corners);
        if (!billboardAllFinite(&corners[0].x, 4 * 3)) {
            return billboardCornersReason;
        }
    }
    return nullptr;
}

static void releaseCells(BillboardGpuCells* cells) {
    if (cells == nullptr) {
        return;
    }
    std::free(cells->cellOf);
    std::free(cells->members);
    std::free(cells->start);
    std::free(cells->bounds);
    std::free(cells->largestSize);
    std::free(cells->shapes);
    std::free(cells->seen);
    std::free(cells->rangeCounts);
    std::free(cells->rangeOffsets);
    std::free(cells);
}

// Cell c's entries of the shapes from its box and largest size: the
// centre and half extent in double, rounded to float, the half extent
// upwards so that the box never shrinks; an empty cell gets zeros.
static void shapeCell(BillboardGpuCells* cells, int c) {
    const float* box = cells->bounds + 6 * c;
    const bool empty = !(box[0] <= box[3]);
    float* shape = cells->shapes + c;
    const size_t stride = static_cast<size_t>(cells->maxCells);
    for (int a = 0; a < 3; ++a) {
        const double centre = (static_cast<double>(box[a]) + box[3 + a]) * 0.5;
        const double half = (static_cast<double>(box[3 + a]) - box[a]) * 0.5;
        shape[a * stride] = empty ? 0.0f : static_cast<float>(centre);
        const float halfFloat = static_cast<float>(half);
        shape[(3 + a) * stride] =
            empty ? 0.0f : (halfFloat < half ? std::nextafter(halfFloat, INFINITY) : halfFloat);
    }
    const float width = cells->largestSize[2 * c], height = cells->largestSize[2 * c + 1];
    shape[6 * stride] = width;
    shape[7 * stride] = height;
    const float u = cells->reachU * width, v = cells->reachV * height;
    shape[8 * stride] = std::sqrt(u * u + v * v);
}

// Widens cell c's box and largest size to take billboard i.
static void includeInCell(BillboardGpuCells* cells, int c, const BillboardGpuSet* set, int i) {
    includeInBillboardCellBox(cells->bounds + 6 * c, set->positions[i]);
    float* largest = cells->largestSize + 2 * c;
    largest[0] = std::fmax(largest[0], set->sizes[2 * i]);
    largest[1] = std::fmax(largest[1], set->sizes[2 * i + 1]);
    shapeCell(cells, c);
}

// Groups the live billboards into a grid over their bounding box (a
// counting sort, so each cell lists its members in ascending order) and
// writes the index buffer in that order. Allocates nothing; false when the
// index buffer cannot be written. Leaves it bound to GL_ARRAY_BUFFER.
static bool groupIntoCells(BillboardGpuSet* set) {
    BillboardGpuCells* cells = set->cells;
    const int n = set->count;
    cells->stale = 0;
    cells->movedFirst = cells->movedEnd = 0;
    cells->grouped = n;
    cells->cellCount = 0;
    if (n == 0) {
        return true;
    }
    cells->cellCount = layBillboardCellGrid(set->positions, n, cells->maxCells, cells->dims,
                                            cells->low, cells->high, cells->perUnit);
    sortBillboardsIntoCells(cells->dims, cells->low, cells->high, cells->perUnit, cells->cellCount,
                            set->positions, set->sizes, n, cells->cellOf, cells->start,
                            cells->members, cells->bounds, cells->largestSize);
    for (int c = 0; c < cells->cellCount; ++c) {
        shapeCell(cells, c);
    }
    return writeIndices(set->indexBuffer, cells->members, n);
}

// Brings the cells up to date with the updates since the last draw: a moved
// billboard still in its cell widens the cell's box, one anywhere else (or
// a new live count) has them grouped anew. False when the index buffer
// cannot be written.
static bool refreshCells(BillboardGpuSet* set) {
    BillboardGpuCells* cells = set->cells;
    const int movedEnd = cells->movedEnd < cells->grouped ? cells->movedEnd : cells->grouped;
    for (int i = cells->movedFirst; i < movedEnd && !cells->stale; ++i) {
        const int c = billboardCellIndexOf(cells->dims, cells->low, cells->high, cells->perUnit,
                                           set->positions[i]);
        if (c == cells->cellOf[i]) {
            includeInCell(cells, c, set, i);
        } else {
            cells->stale = 1;
        }
    }
    cells->movedFirst = cells->movedEnd = 0;
    if (cells->stale || cells->grouped != set->count) {
        return groupIntoCells(set);
    }
    return true;
}

// The planes of projection x view, in double: each is the product's row 3
// plus or minus row 0, 1 or 2, normalised.
static ViewPlanes viewPlanesOf(const float* projection, const float* view) {
    double m[16];
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k) {
                sum += static_cast<double>(projection[k * 4 + r]) * view[c * 4 + k];
            }
            m[c * 4 + r] = sum;
        }
    }
    ViewPlanes volume;
    for (int p = 0; p < 6; ++p) {
        const double sign = p % 2 == 0 ? 1.0 : -1.0;
        double* plane = volume.planes[p];
        for (int c = 0; c < 4; ++c) {
            plane[c] = m[c * 4 + 3] + sign * m[c * 4 + p / 2];
        }
        const double length =
            std::sqrt(plane[0] * plane[0] + plane[1] * plane[1] + plane[2] * plane[2]);
        if (length > 0.0) {
            for (int c = 0; c < 4; ++c) {
                plane[c] /= length;
            }
        }
    }
    return volume;
}

// Marks in cells->seen each cell that can add a pixel: its box, widened by
// the largest distance from a member's pivot to its farthest corner, is
// not wholly outside one plane. With sizes in pixels that distance grows
// with the depth, taken at the box's farthest point; a cell wholly at or
// behind the eye's plane holds quads of no area only. In float, one pass
// over the cells' shapes with no branch, so that it vectorises; each plane
// keeps a slack of a few float roundings of the largest coordinate, so that
// rounding can only draw a cell more, never leave one out.
static void markSeenCells(BillboardGpuCells* cells, const ViewPlanes& volume,
                          const BillboardFrame& frame, float largestCoordinate) {
    float planes[6][4], absolute[6][3], slack[6];
    for (int p = 0; p < 6; ++p) {
        for (int k = 0; k < 4; ++k) {
            planes[p][k] = static_cast<float>(volume.planes[p][k]);
        }
        for (int a = 0; a < 3; ++a) {
            absolute[p][a] = std::fabs(planes[p][a]);
        }
        // Each term scaled first: twice a coordinate near FLT_MAX overflows,
        // and an infinite slack would keep every cell.
        slack[p] = 1e-5f * std::fabs(planes[p][3]) + 2e-5f * largestCoordinate;
    }
    // The reaches hang on the pivot alone: made again only when it changes.
    const float u = std::fmax(std::fabs(frame.pivotU), std::fabs(1.0f - frame.pivotU));
    const float v = std::fmax(std::fabs(frame.pivotV), std::fabs(1.0f - frame.pivotV));
    if (u != cells->reachU || v != cells->reachV) {
        cells->reachU = u;
        cells->reachV = v;
        for (int c = 0; c < cells->cellCount; ++c) {
            shapeCell(cells, c);
        }
    }
    // With sizes in world units, depth 1 and scale 1 leave the reach as it is.
    const bool inPixels = frame.pixelScale > 0.0f;
    const float depth[4] = {
        inPixels ? frame.depthRow[0] : 0.0f, inPixels ? frame.depthRow[1] : 0.0f,
        inPixels ? frame.depthRow[2] : 0.0f, inPixels ? frame.depthRow[3] : 1.0f};
    const float scale = inPixels ? frame.pixelScale : 1.0f;
    const size_t stride = static_cast<size_t>(cells->maxCells);
    const float* __restrict cx = cells->shapes;
    const float* __restrict cy = cx + stride;
    const float* __restrict cz = cy + stride;
    const float* __restrict hx = cz + stride;
    const float* __restrict hy = hx + stride;
    const float* __restrict hz = hy + stride;
    const float* __restrict reaches = cx + 8 * stride;
    unsigned char* __restrict seen = cells->seen;
    // The count read once: the byte stores below could alias it.
    const int cellCount = cells->cellCount;
    for (int c = 0; c < cellCount; ++c) {
        const float farthest = depth[0] * cx[c] + depth[1] * cy[c] + depth[2] * cz[c] + depth[3] +
                               std::fabs(depth[0]) * hx[c] + std::fabs(depth[1]) * hy[c] +
                               std::fabs(depth[2]) * hz[c];
        const float reach = reaches[c] * farthest * scale;
        int out = !(farthest > 0.0f);
        for (int p = 0; p < 6; ++p) {
            const float distance =
                planes[p][0] * cx[c] + planes[p][1] * cy[c] + planes[p][2] * cz[c] + planes[p][3];
            const float spread = absolute[p][0] * hx[c] + absolute[p][1] * hy[c] +
                                 absolute[p][2] * hz[c] + reach + slack[p];
            out |= distance < -spread;
        }
        seen[c] = static_cast<unsigned char>(out ^ 1);
    }
}

// Lists in the cells' range arrays the index ranges of the cells that can
// be seen, neighbouring ones merged into one range.
static void listVisibleRanges(BillboardGpuCells* cells) {
    int ranges = 0;
    int rangeEnd = -1; // the billboard slot where the last range ends
    for (int c = 0; c < cells->cellCount; ++c) {
        const int begin = cells->start[c], end = cells->start[c + 1];
        if (begin == end || !cells->seen[c]) {
            continue;
        }
        if (begin == rangeEnd) {
            cells->rangeCounts[ranges - 1] += (end - begin) * indicesPerBillboard;
        } else {
            cells->rangeCounts[ranges] = (end - begin) * indicesPerBillboard;
            cells->rangeOffsets[ranges] = reinterpret_cast<void*>(
                static_cast<uintptr_t>(begin) * indicesPerBillboard * sizeof(GLuint));
            ++ranges;
        }
        rangeEnd = end;
    }
    cells->rangeCount = ranges;
}

// Allocates the cells' blocks for the set's capacity; null when out of memory.
static void releaseSort(BillboardGpuSort* sort) {
    if (sort == nullptr) {
        return;
    }
    glDeleteBuffers(1, &sort->indexBuffer);
    std::free(sort->order);
    std::free(sort->written);
    std::free(sort->keys);
    std::free(sort->scratch);
    std::free(sort);
}

// The record of a set's sorted draws, with an index buffer of the set's
// capacity; null when memory or the GL's storage runs out. Leaves the
// buffer bound to GL_ARRAY_BUFFER.
static BillboardGpuSort* makeSort(int capacity) {
    BillboardGpuSort* sort =
        static_cast<BillboardGpuSort*>(std::calloc(1, sizeof(BillboardGpuSort)));
    if (sort == nullptr) {
        return nullptr;
    }
    const size_t n = static_cast<size_t>(capacity) + 1;
    sort->order = static_cast<unsigned*>(std::malloc(sizeof(unsigned) * n));
    sort->written = static_cast<unsigned*>(std::malloc(sizeof(unsigned) * n));
    sort->keys = static_cast<unsigned*>(std::malloc(sizeof(unsigned) * 2 * n));
    sort->scratch = static_cast<unsigned*>(std::malloc(sizeof(unsigned) * n));
    sort->writtenCount = -1;
    if (sort->order == nullptr || sort->written == nullptr || sort->keys == nullptr ||
        sort->scratch == nullptr) {
        releaseSort(sort);
        return nullptr;
    }
    glGenBuffers(1, &sort->indexBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, sort->indexBuffer);
    if (!allocateBuffer(GL_ARRAY_BUFFER, indexBytes(capacity), GL_STREAM_DRAW)) {
        releaseSort(sort);
        return nullptr;
    }
    return sort;
}

// Writes sort->order and sort->count: the live billboards a sorted draw
// draws (all of them, or with culling those of the cells markSeenCells
// marked), in ascending order, then sorted by the frame's painter's order
// (ties keep that ascending order, as billboard_set's sort does).
static void sortForDraw(BillboardGpuSet* set, const BillboardView& view, const BillboardFrame& f,
                        BillboardSortOrder sortOrder) {
    BillboardGpuSort* sort = set->sort;
    int n = 0;
    for (int i = 0; i < set->count; ++i) {
        if (!set->culling || set->cells->seen[set->cells->cellOf[i]]) {
            sort->order[n++] = static_cast<unsigned>(i);
        }
    }
    writeBillboardSortKeys(set->positions, set->sizes, set->width, set->height, sort->order, n,
                           billboardSortMeasureOf(view, f), sortOrder, sort->keys);
    sortBillboardOrderByKeys(sort->order, sort->keys, n, sort->scratch, sort->keys + set->capacity);
    sort->count = n;
}

// Brings the sorted draws' index buffer to sort->order, writing it only when
// the order differs from what it holds; false when it cannot be written.
static bool writeSortedIndices(BillboardGpuSort* sort) {
    const int n = sort->count;
    if (n == sort->writtenCount &&
        std::memcmp(sort->order, sort->written, sizeof(unsigned) * static_cast<size_t>(n)) == 0) {
        return true;
    }
    sort->writtenCount = -1;
    if (!writeIndices(sort->indexBuffer, sort->order, n)) {
        return false;
    }
    std::memcpy(sort->written, sort->order, sizeof(unsigned) * static_cast<size_t>(n));
    sort->writtenCount = n;
    ++sort->writes;
    return true;
}

static BillboardGpuCells* makeCells(int capacity) {
    BillboardGpuCells* cells =
        static_cast<BillboardGpuCells*>(std::calloc(1, sizeof(BillboardGpuCells)));
    if (cells == nullptr) {
        return nullptr;
    }
    cells->maxCells = billboardMaxCells(capacity);
    const size_t maxCells = static_cast<size_t>(cells->maxCells);
    const size_t n = static_cast<size_t>(capacity) + 1;
    cells->cellOf = static_cast<int*>(std::malloc(sizeof(int) * n));
    cells->members = static_cast<unsigned*>(std::malloc(sizeof(unsigned) * n));
    cells->start = static_cast<int*>(std::malloc(sizeof(int) * (maxCells + 1)));
    cells->bounds = static_cast<float*>(std::malloc(sizeof(float) * 6 * maxCells));
    cells->largestSize = static_cast<float*>(std::malloc(sizeof(float) * 2 * maxCells));
    cells->shapes = static_cast<float*>(std::malloc(sizeof(float) * 9 * maxCells));
    cells->seen = static_cast<unsigned char*>(std::malloc(maxCells));
    cells->rangeCounts = static_cast<int*>(std::malloc(sizeof(int) * maxCells));
    cells->rangeOffsets = static_cast<void**>(std::malloc(sizeof(void*) * maxCells));
    if (cells->cellOf == nullptr || cells->members == nullptr || cells->start == nullptr ||
        cells->bounds == nullptr || cells->largestSize == nullptr || cells->shapes == nullptr ||
        cells->seen == nullptr || cells->rangeCounts == nullptr || cells->rangeOffsets == nullptr) {
        releaseCells(cells);
        return nullptr;
    }
    return cells;
}

// Writes one field of the main buffer for a range after the checks every
// update shares, the bindings put back.
static BillboardStatus updateMainField(BillboardGpuSet* set, MainField field, int first, int count,
                                       const float* values) {
    const SavedBindings saved = saveBindings();
    const bool written = writeMainField(set, field, first, count, values);
    restoreBindings(saved, static_cast<GLuint>(saved.program));
    return written ? BillboardOk : BillboardOutOfMemory;
}

// The look buffer for a range: its texture coordinates from the set's frames
// and flips as they now are, and the colours when not null; the bindings put
// back.
static BillboardStatus updateLook(BillboardGpuSet* set, int first, int count,
                                  const unsigned char* colours) {
    const SavedBindings saved = saveBindings();
    const bool written = writeLook(set, first, count, colours, 4);
    restoreBindings(saved, static_cast<GLuint>(saved.program));
    return written ? BillboardOk : BillboardOutOfMemory;
}

// Null when a description whose count and capacity are sound is sound as a
// whole, else the reason the first rule it breaks names.
static const char* descriptionRefusal(const BillboardGpuSetDescription& d) {
    if (!billboardSizeIsSound(d.width, d.height)) {
        return billboardSizeReason;
    }
    if (d.count > 0 && d.positions == nullptr) {
        return billboardNullPositionsReason;
    }
    if ((d.keep & ~allKeepBits) != 0) {
        return "keep has a bit other than BillboardGpuKeep's";
    }
    const bool grid = d.frameColumns != 0 || d.frameRows != 0;
    if (grid && !billboardFrameGridIsSound(d.frameColumns, d.frameRows)) {
        return billboardFrameGridReason;
    }
    if (d.frames != nullptr && d.frameIndices != nullptr) {
        return billboardBothFramesReason;
    }
    return billboardArraysRefusal(d.count, d.positions, d.sizes, d.rotations, d.frames,
                                  d.frameIndices, d.frameColumns, d.frameRows, d.flips, allFlips);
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
    BillboardGpuSetDescription description = {};
    description.count = count;
    description.positions = positions;
    description.sizes = sizes;
    description.rotations = rotations;
    description.width = width;
    description.height = height;
    return createBillboardGpuSetFrom(description, out);
}

BillboardStatus createBillboardGpuSetFrom(const BillboardGpuSetDescription& d,
                                          BillboardGpuSet** out) {
    if (out == nullptr) {
        return billboardRefuse(billboardNullOutReason);
    }
    *out = nullptr;
    const int capacity = d.capacity == 0 ? d.count : d.capacity;
    if (d.count < 0) {
        return billboardRefuse(billboardNegativeCountReason);
    }
    if (capacity < d.count) {
        return billboardRefuse(billboardCapacityReason);
    }
    // Every buffer and CPU copy takes at most one main-buffer vertex of
    // seven floats a corner per billboard.
    if (capacity > billboardGpuMaxCapacity ||
        !billboardGpuBytesFit(capacity + 1, verticesPerBillboard *
                                                (positionFloats + sizeFloats + turnFloats) *
                                                static_cast<int>(sizeof(float)))) {
        return BillboardOutOfMemory;
    }
    const char* refusal = descriptionRefusal(d);
    if (refusal != nullptr) {
        return billboardRefuse(refusal);
    }
    const int n = d.count;
    if (!billboardGpuSupported()) {
        return BillboardGpuUnavailable;
    }
    BillboardGpuSet* set = static_cast<BillboardGpuSet*>(std::calloc(1, sizeof(BillboardGpuSet)));
    if (set == nullptr) {
        return BillboardOutOfMemory;
    }
    set->count = n;
    set->capacity = capacity;
    set->width = d.width;
    set->height = d.height;
    set->frameColumns = d.frameColumns;
    set->frameRows = d.frameRows;
    set->captureCorners = d.captureCorners != 0;
    set->positions = static_cast<Float3*>(std::malloc(sizeof(Float3) * (capacity + 1)));
    set->sizes = static_cast<float*>(std::malloc(sizeof(float) * 2 * (capacity + 1)));
    if (set->positions == nullptr || set->sizes == nullptr) {
        releaseBillboardGpuSet(set);
        return BillboardOutOfMemory;
    }
    // A given array keeps its attribute, as billboard_set's description has it.
    set->keep = d.keep | (d.sizes != nullptr ? BillboardGpuKeepSizes : 0) |
                (d.rotations != nullptr ? BillboardGpuKeepRotations : 0) |
                (d.colours != nullptr ? BillboardGpuKeepColours : 0) |
                (d.frames != nullptr || d.frameIndices != nullptr ? BillboardGpuKeepFrames : 0) |
                (d.flips != nullptr ? BillboardGpuKeepFlips : 0);
    if (set->keep & BillboardGpuKeepRotations) {
        set->rotations = static_cast<float*>(std::malloc(sizeof(float) * (capacity + 1)));
        if (set->rotations == nullptr) {
            releaseBillboardGpuSet(set);
            return BillboardOutOfMemory;
        }
    }
    if (set->keep & keepLook) {
        set->frames = static_cast<float*>(std::malloc(sizeof(float) * 4 * (capacity + 1)));
        set->flips = static_cast<unsigned char*>(std::malloc(capacity + 1));
        if (set->frames == nullptr || set->flips == nullptr) {
            releaseBillboardGpuSet(set);
            return BillboardOutOfMemory;
        }
    }
    const SavedBindings saved = saveBindings();
    // GL_QUADS exist outside a core profile only. A set whose corners are
    // captured keeps the triangles, whose order the header promises.
    GLint profile = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    set->quads = (profile & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT) != 0 && !set->captureCorners;
    const bool programsMade = makePrograms(set, saved);
    const bool filled = programsMade && makeBuffers(set) && fillBuffers(set, d);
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

void releaseBillboardGpuSet(BillboardGpuSet* set) {
    if (set == nullptr) {
        return;
    }
    glDeleteBuffers(1, &set->vertexBuffer);
    glDeleteBuffers(1, &set->lookBuffer);
    glDeleteBuffers(1, &set->indexBuffer);
    glDeleteVertexArrays(1, &set->vertexArray);
    for (const auto& programs : set->programs) {
        for (GLuint program : programs) {
            glDeleteProgram(program);
        }
    }
    std::free(set->frames);
    std::free(set->flips);
    std::free(set->positions);
    std::free(set->sizes);
    std::free(set->rotations);
    releaseCells(set->cells);
    releaseSort(set->sort);
    std::free(set);
}

unsigned billboardGpuSetProgram(const BillboardGpuSet* set, const BillboardView& view,
                                BillboardTechnique technique, const BillboardOptions& options) {
    BillboardFrame f;
    if (set == nullptr || prepareBillboardFrame(view, technique, options, &f) != BillboardOk) {
        return 0;
    }
    return set->programs[f.pixelScale > 0.0f][f.technique];
}

BillboardStatus updateBillboardGpuSetPositions(BillboardGpuSet* set, int first, int count,
                                               const Float3* positions) {
    const char* range = rangeRefusal(set, first, count, positions);
    if (range != nullptr) {
        return billboardRefuse(range);
    }
    if (!billboardPositionsAreSound(positions, count)) {
        return billboardRefuse(billboardPositionsReason);
    }
    BillboardGpuCells* cells = set->cells;
    if (set->culling && count > 0) {
        // The next draw checks these against their cells.
        const bool none = cells->movedEnd <= cells->movedFirst;
        cells->movedFirst = none || first < cells->movedFirst ? first : cells->movedFirst;
        cells->movedEnd = none || first + count > cells->movedEnd ? first + count : cells->movedEnd;
    }
    return updateMainField(set, PositionField, first, count, count > 0 ? &positions[0].x : nullptr);
}

BillboardStatus updateBillboardGpuSetSizes(BillboardGpuSet* set, int first, int count,
                                           const float* sizes) {
    const char* range = rangeRefusal(set, first, count, sizes);
    if (range != nullptr) {
        return billboardRefuse(range);
    }
    if (!(set->keep & BillboardGpuKeepSizes)) {
        return billboardRefuse(billboardKeepsNoSizesReason);
    }
    if (count > 0 && !billboardSizesAreSound(sizes, count)) {
        return billboardRefuse(billboardSizesReason);
    }
    const BillboardStatus status =
        count > 0 ? updateMainField(set, SizeField, first, count, sizes) : BillboardOk;
    BillboardGpuCells* cells = set->cells;
    if (set->culling && !cells->stale) {
        // A grown billboard widens its cell's largest size; a shrunk one
        // leaves it as it was until the cells are grouped again.
        const int end = first + count < cells->grouped ? first + count : cells->grouped;
        for (int i = first; i < end; ++i) {
            includeInCell(cells, cells->cellOf[i], set, i);
        }
    }
    return status;
}

BillboardStatus updateBillboardGpuSetRotations(BillboardGpuSet* set, int first, int count,
                                               const float* rotations) {
    const char* range = rangeRefusal(set, first, count, rotations);
    if (range != nullptr) {
        return billboardRefuse(range);
    }
    if (!(set->keep & BillboardGpuKeepRotations)) {
        return billboardRefuse(billboardKeepsNoRotationsReason);
    }
    if (count > 0 && !billboardAllFinite(rotations, count)) {
        return billboardRefuse(billboardRotationsReason);
    }
    return count > 0 ? updateMainField(set, TurnField, first, count, rotations) : BillboardOk;
}

BillboardStatus updateBillboardGpuSetColours(BillboardGpuSet* set, int first, int count,
                                             const unsigned char* colours) {
    const char* range = rangeRefusal(set, first, count, colours);
    if (range != nullptr) {
        return billboardRefuse(range);
    }
    if (!(set->keep & BillboardGpuKeepColours)) {
        return billboardRefuse(billboardKeepsNoColoursReason);
    }
    return count > 0 ? updateLook(set, first, count, colours) : BillboardOk;
}

BillboardStatus updateBillboardGpuSetFrames(BillboardGpuSet* set, int first, int count,
                                            const float* frames) {
    const char* range = rangeRefusal(set, first, count, frames);
    if (range != nullptr) {
        return billboardRefuse(range);
    }
    if (!(set->keep & BillboardGpuKeepFrames)) {
        return billboardRefuse(billboardKeepsNoFramesReason);
    }
    if (count > 0 && !billboardAllFinite(frames, 4 * count)) {
        return billboardRefuse(billboardFramesReason);
    }
    if (count > 0) {
        std::memcpy(set->frames + 4 * first, frames, sizeof(float) * 4 * count);
    }
    return updateLook(set, first, count, nullptr);
}

BillboardStatus updateBillboardGpuSetFrameIndices(BillboardGpuSet* set, int first, int count,
                                                  const int* frameIndices) {
    const char* range = rangeRefusal(set, first, count, frameIndices);
    if (range != nullptr) {
        return billboardRefuse(range);
    }
    if (!(set->keep & BillboardGpuKeepFrames)) {
        return billboardRefuse(billboardKeepsNoFramesReason);
    }
    const char* refusal =
        count > 0
            ? billboardFrameIndicesRefusal(frameIndices, count, set->frameColumns, set->frameRows)
            : nullptr;
    if (refusal != nullptr) {
        return billboardRefuse(refusal);
    }
    for (int i = 0; i < count; ++i) {
        billboardGridFrame(frameIndices[i], set->frameColumns, set->frameRows,
                           set->frames + 4 * (first + i));
    }
    return updateLook(set, first, count, nullptr);
}

BillboardStatus updateBillboardGpuSetFlips(BillboardGpuSet* set, int first, int count,
                                           const unsigned char* flips) {
    const char* range = rangeRefusal(set, first, count, flips);
    if (range != nullptr) {
        return billboardRefuse(range);
    }
    if (!(set->keep & BillboardGpuKeepFlips)) {
        return billboardRefuse(billboardKeepsNoFlipsReason);
    }
    if (count > 0 && !billboardFlipsAreSound(flips, count, allFlips)) {
        return billboardRefuse(billboardFlipsReason);
    }
    if (count > 0) {
        std::memcpy(set->flips + first, flips, count);
    }
    return updateLook(set, first, count, nullptr);
}

BillboardStatus setBillboardGpuSetFrameGrid(BillboardGpuSet* set, int columns, int rows) {
    if (set == nullptr) {
        return billboardRefuse(billboardNullSetReason);
    }
    if (!(set->keep & BillboardGpuKeepFrames)) {
        return billboardRefuse(billboardKeepsNoFramesReason);
    }
    if (!billboardFrameGridIsSound(columns, rows)) {
        return billboardRefuse(billboardFrameGridReason);
    }
    set->frameColumns = columns;
    set->frameRows = rows;
    return BillboardOk;
}

BillboardStatus setBillboardGpuSetCount(BillboardGpuSet* set, int count) {
    if (set == nullptr) {
        return billboardRefuse(billboardNullSetReason);
    }
    if (count < 0 || count > set->capacity) {
        return billboardRefuse(billboardLiveCountReason);
    }
    // The largest values may have been lowered to the live billboards'.
    raiseLargest(set, AllFields, set->count, count);
    set->count = count;
    return BillboardOk;
}

BillboardStatus setBillboardGpuSetCulling(BillboardGpuSet* set, const float* projection) {
    if (set == nullptr) {
        return billboardRefuse(billboardNullSetReason);
    }
    if (projection != nullptr && !billboardAllFinite(projection, 16)) {
        return billboardRefuse(billboardProjectionReason);
    }
    const SavedBindings saved = saveBindings();
    bool written = true;
    if (projection == nullptr) {
        // Back to the set's order, for the whole capacity the count may reach.
        written = !set->culling || writeIndices(set->indexBuffer, nullptr, set->capacity);
        set->culling = 0;
    } else {
        if (set->cells == nullptr) {
            set->cells = makeCells(set->capacity);
        }
        std::memcpy(set->projection, projection, sizeof set->projection);
        written = set->cells != nullptr && groupIntoCells(set);
        set->culling = written ? 1 : 0;
        if (!written && set->cells != nullptr) {
            // A grouping half written: the set's order again, for unculled draws.
            writeIndices(set->indexBuffer, nullptr, set->capacity);
        }
    }
    restoreBindings(saved, static_cast<GLuint>(saved.program));
    return written ? BillboardOk : BillboardOutOfMemory;
}

BillboardStatus drawBillboardGpuSet(BillboardGpuSet* set, const BillboardView& view,
                                    const float* projection, BillboardTechnique technique,
                                    const BillboardOptions& options, const BillboardGpuLook& look) {
    return drawBillboardGpuSetSorted(set, view, projection, technique, options, look,
                                     BillboardUnsorted);
}

BillboardStatus drawBillboardGpuSetSorted(BillboardGpuSet* set, const BillboardView& view,
                                          const float* projection, BillboardTechnique technique,
                                          const BillboardOptions& options,
                                          const BillboardGpuLook& look,
                                          BillboardSortOrder sortOrder) {
    if (set == nullptr) {
        return billboardRefuse(billboardNullSetReason);
    }
    if (projection == nullptr) {
        return billboardRefuse("projection is null");
    }
    if (!billboardAllFinite(projection, 16)) {
        return billboardRefuse(billboardProjectionReason);
    }
    if (sortOrder != BillboardUnsorted && sortOrder != BillboardBackToFront &&
        sortOrder != BillboardFrontToBack) {
        return billboardRefuse(billboardSortOrderReason);
    }
    // A refused view, technique or options names the core's reason.
    BillboardFrame f;
    if (prepareBillboardFrame(view, technique, options, &f) != BillboardOk) {
        return BillboardBadInput;
    }
    const char* corners = cornersRefusal(set, f);
    if (corners != nullptr) {
        return billboardRefuse(corners);
    }
    if (set->count == 0) {
        return BillboardOk;
    }
    const int pixels = f.pixelScale > 0.0f;
    const GLuint program = set->programs[pixels][f.technique];
    const int* u = set->uniforms[pixels][f.technique];
    float clipFromWorld[16];
    multiplyMatrices(projection, view.matrix, clipFromWorld);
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
    glUniformMatrix4fv(u[BillboardGpuClipFromWorld], 1, GL_FALSE, clipFromWorld);
    glUniform2f(u[BillboardGpuSize], set->width, set->height);
    glUniform4fv(u[BillboardGpuColour], 1, look.colour);
    glUniform1i(u[BillboardGpuTextured], look.textured != 0);
    glUniform1f(u[BillboardGpuAlphaCutoff], look.alphaCutoff);
    glBindVertexArray(set->vertexArray);
    bool drawn = !set->culling || refreshCells(set);
    if (drawn && set->culling) {
        markSeenCells(set->cells, viewPlanesOf(projection, view.matrix), f, set->largestCoordinate);
    }
    if (drawn && sortOrder != BillboardUnsorted) {
        if (set->sort == nullptr) {
            set->sort = makeSort(set->capacity);
        }
        drawn = set->sort != nullptr;
        if (drawn) {
            sortForDraw(set, view, f, sortOrder);
            drawn = writeSortedIndices(set->sort);
        }
        if (drawn) {
            // The element buffer binding is the vertex array's: the sorted
            // order for this draw, then the set's own again.
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, set->sort->indexBuffer);
            glDrawElements(GL_TRIANGLES, set->sort->count * indicesPerBillboard, GL_UNSIGNED_INT,
                           nullptr);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, set->indexBuffer);
        }
    } else if (drawn && !set->culling && set->quads) {
        glDrawArrays(GL_QUADS, 0, set->count * verticesPerBillboard);
    } else if (drawn && !set->culling) {
        glDrawElements(GL_TRIANGLES, set->count * indicesPerBillboard, GL_UNSIGNED_INT, nullptr);
    } else if (drawn) {
        BillboardGpuCells* cells = set->cells;
        listVisibleRanges(cells);
        if (cells->rangeCount > 0) {
            glMultiDrawElements(GL_TRIANGLES, cells->rangeCounts, GL_UNSIGNED_INT,
                                cells->rangeOffsets, cells->rangeCount);
        }
    }
    restoreBindings(saved, program);
    return drawn ? BillboardOk : BillboardOutOfMemory;
}
