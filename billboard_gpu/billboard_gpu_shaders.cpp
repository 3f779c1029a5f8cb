// The GPU set's GLSL and its compilation: each technique's vertex shader and
// the shared fragment shader, compiled for the attributes a set keeps.
//
// The GLSL lies here as string literals, beside the code that writes the
// defines selecting its branches: a program is the version line, those
// defines and the source, so the three are read together, and no build step
// stands between an edit and the shader the library compiles.
#include "billboard_gpu_record.h"

#include <cstdio>
#include <cstring>

// ---- Constants -----------------------------------------------------------------

// The vertex shader follows billboardFrameCorners step by step; the CPU has
// already made what depends on the view, technique and options alone
// (billboardPrepareFrame), and hands it in as uniforms. Each technique gets
// a program of its own, made of the shader's head, the GLSL of the
// technique's shader step (its row of the technique table) and the tail,
// with ROTATES 1 for a technique that rotates: no other step's branch is in
// its program, which matters where vertex shading runs masked on SIMD lanes
// (llvmpipe pays for every branch it cannot skip). So do the attributes a
// set does not keep: OWN_SIZES, OWN_TURNS,
// OWN_COLOURS and OWN_TEXCOORDS are 1 for those it keeps, else 0, and the
// set's programs are compiled for its own; CORNER_OUTPUT is 1 for a set
// whose corners can be captured. PIXEL_SIZES is 1 in the programs that draw
// sizes in pixels (sizeInPixels): a uniform branch on it cost every vertex
// about 10 % here.
//
// Every technique turns its axes by turn, which is (1, 0) for those that do
// not rotate (billboardPrepareFrame's cosRotation and sinRotation): the turn
// by (1, 0) changes no bit of the axes, and llvmpipe's code for the shader
// with it ran a vertex about 15 % faster than without it (bench_billboard_gpu,
// the vertex stage alone).
//
// The dead bands: the CPU compares a float cosine with the double 0.9999,
// which lies above the float nearest to it, so "c < 0.9999 in double" is
// "c <= 0.9999 in float", and "c <= -0.9999 in double" is "c < -0.9999 in
// float". The shader's comparisons below are those float ones.
static const char* const shaderVersion = "#version 330 core\n";
// The most sources a shader has after its version line and defines: the
// vertex shader's head, step and tail.
static const int maxShaderSources = 3;
static const char* const vertexShaderHead = R"glsl(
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
)glsl";

// Each shader step's GLSL, indexed by BillboardShaderStep: the block of the
// vertex shader's main() between its head and its tail that makes one
// billboard's right and up before the rotation, from towardsEye (eye -
// position) and the frame's uniforms. A step missing here fails the build.
static const char* const shaderSteps[] = {
    // BillboardStepFrameAxes
    "    // The frame's right and up, the same for every billboard.\n",
    // BillboardStepTrueSpherical
    R"glsl(    {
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
)glsl",
    // BillboardStepTrueCylindrical
    R"glsl(    {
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
    }
)glsl",
};
static_assert(sizeof shaderSteps / sizeof shaderSteps[0] == billboardShaderStepCount,
              "every shader step needs its GLSL");

static const char* const vertexShaderTail =
    R"glsl(    // The options' turn and, in the techniques that rotate, the
    // billboard's own, by the angle sum.
    float c = turn.x;
    float s = turn.y;
#if OWN_TURNS && ROTATES
    c = turn.x * ownTurn.x - turn.y * ownTurn.y;
    s = turn.y * ownTurn.x + turn.x * ownTurn.y;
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

// The box of an occlusion query: a unit cube stretched from low to high,
// world units. The colour it writes is masked off, but its alpha of 1
// passes a compatibility context's alpha test of the trees' cut-out.
static const char* const boxVertexSource = R"glsl(
layout(location = 0) in vec3 unit;
uniform mat4 clipFromWorld;
uniform vec3 low;
uniform vec3 high;
void main() {
    gl_Position = clipFromWorld * vec4(mix(low, high, unit), 1.0);
}
)glsl";
static const char* const boxFragmentSource = R"glsl(
out vec4 fragmentColour;
void main() {
    fragmentColour = vec4(1.0);
}
)glsl";

// ---- Internal helpers ----------------------------------------------------------

// A compiled shader of the given kind from the version line, the defines
// and the sources in their order (at most maxShaderSources), or 0 with the
// driver's log on stderr.
static GLuint compileShader(GLenum kind, const char* defines, const char* const* sources,
                            int sourceCount) {
    const GLuint shader = glCreateShader(kind);
    const char* parts[2 + maxShaderSources] = {shaderVersion, defines};
    for (int k = 0; k < sourceCount && k < maxShaderSources; ++k) {
        parts[2 + k] = sources[k];
    }
    glShaderSource(shader, 2 + sourceCount, parts, nullptr);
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
             (keep & BillboardKeepSizes) != 0, (keep & BillboardKeepRotations) != 0,
             (keep & BillboardKeepColours) != 0,
             (keep & (BillboardKeepFrames | BillboardKeepFlips)) != 0, set->captureCorners != 0);
}

// The program of one technique, sizes in world units (pixels 0) or in
// pixels (1), from its vertex shader for the set (its traits' shader step
// and rotation) and the shared fragment shader, with the corner output
// declared for transform feedback when the set has one; 0 with the driver's
// log on stderr.
static GLuint linkProgram(const BillboardGpuSet* set, int pixels,
                          const BillboardTechniqueTraits& traits, GLuint fragmentShader) {
    char defines[192];
    attributeDefines(set, defines, sizeof defines);
    const size_t used = strlen(defines);
    snprintf(defines + used, sizeof defines - used, "#define PIXEL_SIZES %d\n#define ROTATES %d\n",
             pixels, traits.rotates ? 1 : 0);
    const char* const sources[] = {vertexShaderHead, shaderSteps[traits.shaderStep],
                                   vertexShaderTail};
    const GLuint vertexShader = compileShader(GL_VERTEX_SHADER, defines, sources, 3);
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

// ---- Public functions ----------------------------------------------------------

bool billboardGpuMakePrograms(BillboardGpuSet* set, const BillboardGpuBindings& saved) {
    char defines[160];
    attributeDefines(set, defines, sizeof defines);
    const GLuint fragmentShader =
        compileShader(GL_FRAGMENT_SHADER, defines, &fragmentShaderSource, 1);
    if (fragmentShader == 0) {
        return false;
    }
    bool made = true;
    for (int k = 0; k < 2 * billboardTechniqueCount && made; ++k) {
        const int pixels = k / billboardTechniqueCount, t = k % billboardTechniqueCount;
        const GLuint program =
            linkProgram(set, pixels, *billboardTechniqueTraits(static_cast<BillboardTechnique>(t)),
                        fragmentShader);
        set->programs[pixels][t] = program;
        made = program != 0;
        for (int u = 0; u < billboardGpuUniformCount && made; ++u) {
            set->uniforms[pixels][t][u] = glGetUniformLocation(program, uniformNames[u]);
        }
        if (made) {
            billboardGpuUseProgram(saved, program);
            glUniform1i(glGetUniformLocation(program, "picture"), 0);
            billboardGpuRestoreBindings(saved, program);
        }
    }
    glDeleteShader(fragmentShader);
    return made;
}

GLuint billboardGpuMakeBoxProgram() {
    const GLuint vertexShader = compileShader(GL_VERTEX_SHADER, "", &boxVertexSource, 1);
    const GLuint fragmentShader = compileShader(GL_FRAGMENT_SHADER, "", &boxFragmentSource, 1);
    GLuint program = 0;
    if (vertexShader != 0 && fragmentShader != 0) {
        program = glCreateProgram();
        glAttachShader(program, vertexShader);
        glAttachShader(program, fragmentShader);
        glLinkProgram(program);
        GLint linked = GL_FALSE;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        if (linked != GL_TRUE) {
            char log[1024] = "";
            glGetProgramInfoLog(program, sizeof log, nullptr, log);
            fprintf(stderr, "billboard_gpu: the box program did not link: %s\n", log);
            glDeleteProgram(program);
            program = 0;
        }
    }
    // Deleting a shader attached only marks it; 0 is ignored.
    glDeleteShader(vertexShader);
    glDeleteShader(fragmentShader);
    return program;
}
