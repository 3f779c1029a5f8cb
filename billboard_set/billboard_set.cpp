#include "billboard_set.h"
#include "billboard_set_record.h"

// The draw turns off the arrays of GL 1.4 to 3.0 where the context has them,
// through libGL's own entry points.
#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include "billboard_cells.h"
#include "billboard_core_math.h"
#include "billboard_cull.h"
#include "billboard_inputs.h"
#include "billboard_occlusion.h"
#include "billboard_sort.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// ---- Constants -------------------------------------------------------------

static const int floatsPerQuadVertices = 12; // 4 corners x (x, y, z)
static const int floatsPerQuadTexCoords = 8; // 4 corners x (s, t)
static const int bytesPerQuadColours = 16;   // 4 corners x (r, g, b, a)
static const float quadTexCoords[floatsPerQuadTexCoords] = {0, 0, 1, 0, 1, 1, 0, 1};
static const float wholeFrame[4] = {0, 0, 1, 1};
static const unsigned char opaqueWhite[4] = {255, 255, 255, 255};

// ---- Types -----------------------------------------------------------------

// The cells culling tests, and bounds that spare a fill its check for
// corners past the float range.
struct BillboardSetCells {
    BillboardCellGrid grid; // over the live positions; its blocks are owned
    // Quads 0 .. identityQuads - 1 of quadColours and texCoords hold
    // billboard k's colours and frame at quad k, as an unsorted fill without
    // culling writes them, and no update has changed them since: such a
    // fill leaves them alone.
    int identityQuads;
    // The largest |coordinate| any position was given, and the largest width
    // or height any billboard was given: bounds that only grow.
    float largestCoordinate;
    float largestSide;
    // Occlusion culling: each cell's last answer and a draw's plan, and
    // per cell the kept billboards of the draw, held[keptBegin[c] ..
    // keptEnd[c]) once sorted out of order. Blocks owned, made with the set.
    BillboardOcclusion occlusion;
    unsigned* held;                          // capacity entries
    int* keptBegin;                          // maxCells entries
    int* keptEnd;                            // maxCells entries
    BillboardOcclusionStatistics statistics; // of the last occluded draw
};

// ---- Internal helpers ------------------------------------------------------

// The larger of two finite floats: a plain comparison, which compiles to
// one instruction where std::fmax, minding NaN, may call the library.
static float larger(float a, float b) {
    return b > a ? b : a;
}

// Whether a billboard at p of size width x height is left out.
static bool culledAway(const BillboardFloatPlanes& volume, const BillboardFrame& frame,
                       const Float3& p, float width, float height) {
    float reach = billboardSquaredReach(frame, width, height);
    if (frame.pixelScale > 0.0f) {
        const float depth = frame.depthRow[0] * p.x + frame.depthRow[1] * p.y +
                            frame.depthRow[2] * p.z + frame.depthRow[3];
        if (!(depth > 0.0f)) {
            return true; // a quad of no area
        }
        const float scale = depth * frame.pixelScale;
        reach *= scale * scale;
    }
    return billboardSphereOutside(volume, p, reach);
}

static void writeQuad(float* out, const Float3 corners[4]) {
    for (int c = 0; c < 4; ++c) {
        out[c * 3 + 0] = corners[c].x;
        out[c * 3 + 1] = corners[c].y;
        out[c * 3 + 2] = corners[c].z;
    }
}

// Null when the set is there and an update of one of its attributes is
// sound (billboardUpdateRefusal, the GPU set's check too), else the reason
// of the rule broken; a positions update raises *largestCoordinate as it
// checks. Count 0 is sound with a null array: each update then returns
// before its memcpy, which must not be given a null pointer even for 0
// bytes.
static const char* updateRefusal(const BillboardSet* set, BillboardUpdated what, int first,
                                 int count, const void* data, float* largestCoordinate = nullptr) {
    if (set == nullptr) {
        return billboardNullSetReason;
    }
    const int keep = (set->sizes != nullptr ? BillboardKeepSizes : 0) |
                     (set->rotations != nullptr ? BillboardKeepRotations : 0) |
                     (set->colours != nullptr ? BillboardKeepColours : 0) |
                     (set->frames != nullptr ? BillboardKeepFrames : 0) |
                     (set->flips != nullptr ? BillboardKeepFlips : 0);
    const BillboardUpdateTarget target = {set->capacity, keep, set->frameColumns, set->frameRows};
    return billboardUpdateRefusal(target, what, first, count, data, largestCoordinate);
}

// After an update of colours, frames or flips from billboard first on:
// the quads from there on must be written again.
static void attributesChangedFrom(BillboardSet* set, int first) {
    BillboardSetCells* cells = set->cells;
    cells->identityQuads = first < cells->identityQuads ? first : cells->identityQuads;
}

// billboardRefreshCellGrid's note of a cell widened for a moved billboard:
// its last answer was for the old box.
static void forgetWidenedCell(void* owner, int cell, int) {
    billboardOcclusionCellChanged(static_cast<BillboardOcclusion*>(owner), cell);
}

// Writes into set->order the live billboards that culling keeps, cell by
// cell, and returns how many. With occlusion non-null, also plans the draw
// by it (billboard_occlusion.h): each cell in view is added to the plan with
// its widened box, its kept billboards order[keptBegin[c] .. keptEnd[c]),
// and the answers of cells that moved, were regrouped or left the view
// are forgotten.
static int keepVisible(BillboardSet* set, const BillboardFloatPlanes& volume,
                       const BillboardFrame& frame, BillboardOcclusion* occlusion = nullptr) {
    BillboardCellGrid* grid = &set->cells->grid;
    // The cells' largest sizes follow each update of sizes; moves widen
    // the boxes here.
    if (billboardRefreshCellGrid(grid, set->positions, set->count,
                                 occlusion != nullptr ? forgetWidenedCell : nullptr, occlusion)) {
        billboardGroupCellGrid(grid, set->positions, set->sizes, set->count);
        if (occlusion != nullptr) {
            billboardForgetOcclusion(occlusion);
        }
    }
    if (occlusion != nullptr) {
        billboardBeginOcclusionPlan(occlusion, grid->dims[0]);
    }
    unsigned* order = set->order;
    int kept = 0;
    for (int c = 0; c < grid->cellCount; ++c) {
        const int begin = grid->start[c];
        const int end = grid->start[c + 1];
        if (begin == end) {
            continue;
        }
        const float* box = grid->bounds + 6 * c;
        const Float3 centre = {(box[0] + box[3]) * 0.5f, (box[1] + box[4]) * 0.5f,
                               (box[2] + box[5]) * 0.5f};
        const Float3 half = {(box[3] - box[0]) * 0.5f, (box[4] - box[1]) * 0.5f,
                             (box[5] - box[2]) * 0.5f};
        const float* largest = grid->largestSize + 2 * c;
        const float width = set->sizes ? largest[0] : set->width;
        const float height = set->sizes ? largest[1] : set->height;
        float reach = std::sqrt(billboardSquaredReach(frame, width, height));
        float scale = 1.0f; // world units per unit of size at the farthest depth
        if (frame.pixelScale > 0.0f) {
            const float farthest = frame.depthRow[0] * centre.x + frame.depthRow[1] * centre.y +
                                   frame.depthRow[2] * centre.z + frame.depthRow[3] +
                                   std::fabs(frame.depthRow[0]) * half.x +
                                   std::fabs(frame.depthRow[1]) * half.y +
                                   std::fabs(frame.depthRow[2]) * half.z;
            if (!(farthest > 0.0f)) {
                if (occlusion != nullptr) {
                    billboardOcclusionCellOutOfView(occlusion, c);
                }
                continue; // every quad of the cell has no area
            }
            scale = farthest * frame.pixelScale;
            reach *= scale;
        }
        const BillboardBoxPlace place = billboardBoxPlace(volume, centre, half, reach);
        if (place == BillboardBoxOutside) {
            if (occlusion != nullptr) {
                billboardOcclusionCellOutOfView(occlusion, c);
            }
            continue;
        }
        if (occlusion != nullptr) {
            float low[3], high[3];
            billboardQuadReach(frame, set->rotations != nullptr, width * scale, height * scale, low,
                               high);
            set->cells->keptBegin[c] = kept;
            if (!billboardPlanOcclusionCell(occlusion, volume, c, box, low, high, frame.eye,
                                            nullptr)) {
                set->cells->keptEnd[c] = kept;
                continue;
            }
        }
        const unsigned* members = grid->members;
        if (place == BillboardBoxInside) {
            std::memcpy(order + kept, members + begin, sizeof(unsigned) * (end - begin));
            kept += end - begin;
        } else {
            for (int m = begin; m < end; ++m) {
                const unsigned i = members[m];
                const float w = set->sizes ? set->sizes[2 * i] : set->width;
                const float h = set->sizes ? set->sizes[2 * i + 1] : set->height;
                if (!culledAway(volume, frame, set->positions[i], w, h)) {
                    order[kept++] = i;
                }
            }
        }
        if (occlusion != nullptr) {
            set->cells->keptEnd[c] = kept;
        }
    }
    if (occlusion != nullptr) {
        billboardEndOcclusionPlan(occlusion);
    }
    return kept;
}

// Null when, for the true techniques, every filled billboard's offset from
// the eye is finite, and the n quads' corners are; else the reason of the
// first rule broken. The slow check of a fill that billboardCornersSurelyFinite
// cannot clear.
static const char* filledCornersRefusal(const BillboardSet* set, const BillboardFrame& frame, int n,
                                        bool listed) {
    for (int k = 0; k < n; ++k) {
        const int i = listed ? static_cast<int>(set->order[k]) : k;
        if (!billboardEyeOffsetIsFinite(frame, set->positions[i])) {
            return billboardEyeOffsetReason;
        }
    }
    if (!billboardAllFinite(set->vertices, n * floatsPerQuadVertices)) {
        return billboardCornersReason;
    }
    return nullptr;
}

// The corners of n quads that differ only by position: each the position
// plus four offsets. Billboard k is order[k], or k for a null order. The
// offsets are copied to locals so that the stores, which could alias them,
// do not reload them.
static void fillSameOffsets(const Float3* positions, const unsigned* order, int n,
                            const Float3 offsets[4], float* out) {
    const float o[12] = {offsets[0].x, offsets[0].y, offsets[0].z, offsets[1].x,
                         offsets[1].y, offsets[1].z, offsets[2].x, offsets[2].y,
                         offsets[2].z, offsets[3].x, offsets[3].y, offsets[3].z};
    if (order == nullptr) {
        for (int k = 0; k < n; ++k) {
            const Float3 p = positions[k];
            float* q = out + k * floatsPerQuadVertices;
            for (int c = 0; c < 4; ++c) {
                q[c * 3 + 0] = p.x + o[c * 3 + 0];
                q[c * 3 + 1] = p.y + o[c * 3 + 1];
                q[c * 3 + 2] = p.z + o[c * 3 + 2];
            }
        }
        return;
    }
    for (int k = 0; k < n; ++k) {
        const Float3 p = positions[order[k]];
        float* q = out + k * floatsPerQuadVertices;
        for (int c = 0; c < 4; ++c) {
            q[c * 3 + 0] = p.x + o[c * 3 + 0];
            q[c * 3 + 1] = p.y + o[c * 3 + 1];
            q[c * 3 + 2] = p.z + o[c * 3 + 2];
        }
    }
}

// The quads of a technique whose axes turn towards the eye (shader step
// BillboardStepTrueSpherical or BillboardStepTrueCylindrical) at world
// sizes, without rotation: the turn of billboardFrameCorners computed in
// place, one loop per step.
static void fillTrueQuads(BillboardSet* set, const BillboardFrame& frame, int first, int n,
                          bool listed) {
    const Float3 eye = frame.eye;
    float* out = set->vertices + first * floatsPerQuadVertices;
    const unsigned* order = set->order + first;
    const bool cylindrical =
        billboardTechniqueTraits(frame.technique)->shaderStep == BillboardStepTrueCylindrical;
    const bool upright = frame.axis.x == 0.0f && frame.axis.y == 1.0f && frame.axis.z == 0.0f;
    if (cylindrical && upright) {
        // The default axis: billboardTrueCylindricalRight's steps with the
        // axis's zeros left out, which changes no bit. The eye direction
        // without its part along y is (dx, 0, dz), the unturned front world
        // z, and the turned right (tz, 0, -tx).
        const float left = -frame.pivotU;
        const float rightEdge = 1.0f - frame.pivotU;
        const float bottom = -frame.pivotV;
        const float top = 1.0f - frame.pivotV;
        for (int k = 0; k < n; ++k) {
            const int i = listed ? static_cast<int>(order[k]) : k;
            const Float3 p = set->positions[i];
            const float w = set->sizes ? set->sizes[2 * i] : set->width;
            const float h = set->sizes ? set->sizes[2 * i + 1] : set->height;
            const float dx = eye.x - p.x;
            const float dz = eye.z - p.z;
            const float squared = dx * dx + dz * dz;
            Float3 right;
            if (squared >= FLT_MIN && !std::isinf(squared)) {
                const float length = static_cast<float>(std::sqrt(static_cast<double>(squared)));
                const float tx = dx / length;
                const float tz = dz / length;
                if (billboardInsideBand(tz)) {
                    right = {tz, 0.0f, -tx};
                } else {
                    right = tz <= -billboardBandCosine ? Float3{-1.0f, 0.0f, 0.0f}
                                                       : Float3{1.0f, 0.0f, 0.0f};
                }
            } else {
                right = billboardTrueCylindricalRight(frame, {dx, eye.y - p.y, dz});
            }
            const float l = left * w, r = rightEdge * w;
            const float b = p.y + bottom * h, t = p.y + top * h;
            float* q = out + k * floatsPerQuadVertices;
            q[0] = p.x + l * right.x;
            q[1] = b;
            q[2] = p.z + l * right.z;
            q[3] = p.x + r * right.x;
            q[4] = b;
            q[5] = p.z + r * right.z;
            q[6] = q[3];
            q[7] = t;
            q[8] = q[5];
            q[9] = q[0];
            q[10] = t;
            q[11] = q[2];
        }
        return;
    }
    for (int k = 0; k < n; ++k) {
        const int i = listed ? static_cast<int>(order[k]) : k;
        const Float3 p = set->positions[i];
        const float w = set->sizes ? set->sizes[2 * i] : set->width;
        const float h = set->sizes ? set->sizes[2 * i + 1] : set->height;
        const Float3 d = {eye.x - p.x, eye.y - p.y, eye.z - p.z};
        Float3 right, up;
        if (cylindrical) {
            right = billboardTrueCylindricalRight(frame, d);
            up = frame.axis;
        } else {
            billboardTrueSphericalAxes(d, &right, &up);
        }
        Float3 corners[4];
        billboardCornersFromAxes(frame, p, right, up, w, h, corners);
        writeQuad(out + k * floatsPerQuadVertices, corners);
    }
}

// Writes quads first .. first + n - 1 of the vertices: those of billboards
// order[first ..] when listed, else of billboards first .. (first 0 then).
static void fillQuads(BillboardSet* set, const BillboardFrame& frame, int first, int n,
                      bool listed) {
    const unsigned* order = set->order + first;
    float* out = set->vertices + first * floatsPerQuadVertices;

    // Where the quad's axes do not depend on where it stands and every quad
    // has the same size, the corners are the position plus four offsets.
    // The frame was prepared, so the technique has its row. A technique
    // that fits no fast path below takes billboardFrameCorners: correct for
    // every technique, only slower.
    const BillboardTechniqueTraits* traits = billboardTechniqueTraits(frame.technique);
    const bool sameAxesEverywhere = !traits->axesVaryWithPosition && frame.pixelScale == 0.0f;
    const bool perQuadRotation = set->rotations != nullptr && traits->rotates;
    const bool turnsToTheEye = traits->shaderStep == BillboardStepTrueSpherical ||
                               traits->shaderStep == BillboardStepTrueCylindrical;
    if (sameAxesEverywhere && set->sizes == nullptr && !perQuadRotation) {
        Float3 offsets[4];
        billboardFrameCorners(frame, {0.0f, 0.0f, 0.0f}, set->width, set->height, 0.0f, offsets);
        fillSameOffsets(set->positions, listed ? order : nullptr, n, offsets, out);
    } else if (turnsToTheEye && frame.pixelScale == 0.0f && frame.rotation == 0.0f &&
               !perQuadRotation) {
        fillTrueQuads(set, frame, first, n, listed);
    } else {
        for (int k = 0; k < n; ++k) {
            const int i = listed ? static_cast<int>(order[k]) : k;
            const float w = set->sizes ? set->sizes[2 * i] : set->width;
            const float h = set->sizes ? set->sizes[2 * i + 1] : set->height;
            const float r = set->rotations ? set->rotations[i] : 0.0f;
            Float3 corners[4];
            billboardFrameCorners(frame, set->positions[i], w, h, r, corners);
            writeQuad(out + k * floatsPerQuadVertices, corners);
        }
    }
}

// The current context's GL version as 10 major + minor (45 for 4.5), read
// from GL_VERSION, which begins "major.minor"; 13, the least a set draws
// with, when there is none to read.
static int contextVersion() {
    const char* text = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    if (text == nullptr || text[0] < '0' || text[0] > '9' || text[1] != '.' || text[2] < '0' ||
        text[2] > '9') {
        return 13;
    }
    return 10 * (text[0] - '0') + (text[2] - '0');
}

// Each filled quad's four corner colours from its billboard's.
static void writeQuadColours(BillboardSet* set, int from, int quads) {
    const unsigned* order = set->orderIsIdentity ? nullptr : set->order;
    uint32_t* out = reinterpret_cast<uint32_t*>(set->quadColours);
    for (int k = from; k < quads; ++k) {
        const unsigned i = order ? order[k] : static_cast<unsigned>(k);
        uint32_t rgba;
        std::memcpy(&rgba, set->colours + 4 * i, sizeof rgba);
        out[4 * k + 0] = rgba;
        out[4 * k + 1] = rgba;
        out[4 * k + 2] = rgba;
        out[4 * k + 3] = rgba;
    }
}

// Each filled quad's texture coordinates from its billboard's frame and
// flips: (u0, v0) at the bottom-left corner, (u1, v1) at the top-right,
// each pair swapped by its flip.
static void writeQuadTexCoords(BillboardSet* set, int from, int quads) {
    const unsigned* order = set->orderIsIdentity ? nullptr : set->order;
    const float* frames = set->frames;
    const unsigned char* flips = set->flips;
    float* out = set->texCoords;
    for (int k = from; k < quads; ++k) {
        const unsigned i = order ? order[k] : static_cast<unsigned>(k);
        const float* rect = frames ? frames + 4 * i : wholeFrame;
        const unsigned flip = flips ? flips[i] : 0u;
        billboardFrameTexCoords(rect, (flip & BillboardFlipHorizontal) != 0,
                                (flip & BillboardFlipVertical) != 0,
                                out + floatsPerQuadTexCoords * k);
    }
}

// Sets the client arrays aside for a draw from the set's own: binds vertex
// array object 0 (GL 3.0 and up), pushes the client vertex-array group,
// binds no buffer to GL_ARRAY_BUFFER and turns off every array (the colour
// array too unless coloured, when the current-attribute group is pushed as
// well); leaves client texture unit 0 active. Returns the vertex array
// object bound before, for putBackClientArrays, which pops what this
// pushed.
static GLint setAsideClientArrays(int version, bool coloured) {
    // The set's arrays are client memory, which a bound vertex array object
    // refuses (GL_INVALID_OPERATION); object 0, the context's own, takes
    // them, and its arrays are what the client push below saves.
    GLint callersVertexArray = 0;
    if (version >= 30) {
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &callersVertexArray);
        if (callersVertexArray != 0) {
            glBindVertexArray(0);
        }
    }
    // A colour array leaves the current colour undefined after the draw; the
    // current-attribute group brings it back.
    if (coloured) {
        glPushAttrib(GL_CURRENT_BIT);
    }
    // The vertex-array group holds every array's switch, pointer and buffer
    // (on every texture unit, generic attributes too), the client texture
    // unit and the GL_ARRAY_BUFFER binding: the pop brings back the caller's.
    // Every array but the set's own is off for the draw, so that none the
    // caller left on is read for the set's vertices; and no buffer is bound,
    // so that the set's pointers are addresses and not offsets into it.
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    if (version >= 15) {
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_INDEX_ARRAY);
    glDisableClientState(GL_EDGE_FLAG_ARRAY);
    if (version >= 14) {
        glDisableClientState(GL_SECONDARY_COLOR_ARRAY);
        glDisableClientState(GL_FOG_COORD_ARRAY);
    }
    glDisableClientState(GL_COLOR_ARRAY);
    GLint units = 1;
    glGetIntegerv(version >= 20 ? GL_MAX_TEXTURE_COORDS : GL_MAX_TEXTURE_UNITS, &units);
    for (int unit = units - 1; unit > 0; --unit) {
        glClientActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    }
    if (version >= 20) {
        GLint attributes = 0;
        glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &attributes);
        for (GLint i = 0; i < attributes; ++i) {
            glDisableVertexAttribArray(static_cast<GLuint>(i));
        }
    }
    glClientActiveTexture(GL_TEXTURE0);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    return callersVertexArray;
}

// Pops what setAsideClientArrays pushed and binds the caller's vertex array
// object again.
static void putBackClientArrays(bool coloured, GLint callersVertexArray) {
    glPopClientAttrib();
    if (coloured) {
        glPopAttrib();
    }
    if (callersVertexArray != 0) {
        glBindVertexArray(static_cast<GLuint>(callersVertexArray));
    }
}

// Draws quads first .. first + count - 1 of the last fill in one
// glDrawArrays, as billboardSetDraw describes.
static void drawQuads(const BillboardSet* set, int version, int first, int count) {
    const bool coloured = set->quadColours != nullptr;
    const GLint callersVertexArray = setAsideClientArrays(version, coloured);
    if (coloured) {
        glEnableClientState(GL_COLOR_ARRAY);
        glColorPointer(4, GL_UNSIGNED_BYTE, 0, set->quadColours);
    }
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, set->vertices);
    glTexCoordPointer(2, GL_FLOAT, 0, set->texCoords);
    glDrawArrays(GL_QUADS, 4 * first, 4 * count);
    putBackClientArrays(coloured, callersVertexArray);
}

// Whether what is drawn now can hide anything: the depth test is on and the
// framebuffer has depth bits. Without either every sample passes, and a
// query would only cost its wait.
static bool depthCanHide() {
    GLint depthBits = 0;
    glGetIntegerv(GL_DEPTH_BITS, &depthBits);
    return depthBits > 0 && glIsEnabled(GL_DEPTH_TEST);
}

// Reads the answers of the queries earlier occluded draws left waiting, for
// the cells of the grid they drew with; one not yet available (the GL may
// still be drawing the frame that asked it) stays waiting, its cell shown,
// so that nothing waits on a cell that was visible.
static void readLastAnswers(BillboardOcclusion* occlusion, int cellCount) {
    for (int c = 0; c < cellCount; ++c) {
        if (!occlusion->pending[c]) {
            continue;
        }
        GLuint available = 0;
        glGetQueryObjectuiv(occlusion->queries[c], GL_QUERY_RESULT_AVAILABLE, &available);
        if (available) {
            GLuint samples = 1;
            glGetQueryObjectuiv(occlusion->queries[c], GL_QUERY_RESULT, &samples);
            billboardOcclusionAnswer(occlusion, c, samples);
        }
    }
}

// Draws the boxes of the plan's groups of asked cells, then of its checked
// cells, each inside its own GL_SAMPLES_PASSED query, against the depth drawn so
// far: colour, depth and stencil writes off; texturing, the alpha test,
// alpha to coverage, blending and face culling off; polygons filled; no
// program; the client arrays set aside. Each is put back as it was. The
// checked cells' queries are left waiting for the next draw.
static void queryPlannedBoxes(BillboardOcclusion* occlusion, int version) {
    glPushAttrib(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_ENABLE_BIT | GL_POLYGON_BIT |
                 GL_STENCIL_BUFFER_BIT);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glDepthMask(GL_FALSE);
    glStencilMask(0);
    glDisable(GL_TEXTURE_1D);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    GLint callersProgram = 0;
    if (version >= 20) {
        glGetIntegerv(GL_CURRENT_PROGRAM, &callersProgram);
        glUseProgram(0);
    }
    const GLint callersVertexArray = setAsideClientArrays(version, false);
    glEnableClientState(GL_VERTEX_ARRAY);
    // The box's triangles as plain vertices: the client arrays read them at
    // each draw, so one block serves every box.
    float triangles[36 * 3];
    glVertexPointer(3, GL_FLOAT, 0, triangles);
    for (int l = 0; l < 2; ++l) {
        const int count = l == 0 ? occlusion->groupCount : occlusion->checkCount;
        for (int k = 0; k < count; ++k) {
            const int c =
                l == 0 ? occlusion->asked[occlusion->groupFirst[k]] : occlusion->checks[k];
            const float* box = l == 0 ? occlusion->groupBoxes + 6 * k : occlusion->boxes + 6 * c;
            float corners[24];
            billboardBoxCorners(box, corners);
            for (int v = 0; v < 36; ++v) {
                std::memcpy(triangles + 3 * v, corners + 3 * billboardBoxCornerIndices[v],
                            3 * sizeof(float));
            }
            glBeginQuery(GL_SAMPLES_PASSED, occlusion->queries[c]);
            glDrawArrays(GL_TRIANGLES, 0, 36);
            glEndQuery(GL_SAMPLES_PASSED);
        }
    }
    for (int k = 0; k < occlusion->checkCount; ++k) {
        occlusion->pending[occlusion->checks[k]] = 1;
    }
    putBackClientArrays(false, callersVertexArray);
    if (version >= 20) {
        glUseProgram(static_cast<GLuint>(callersProgram));
    }
    glPopAttrib();
}

// Copies the kept billboards of the listed cells from set->order into
// held[at ..], their ranges then there; returns the end.
static int holdCells(BillboardSetCells* cells, const unsigned* order, const int* list, int count,
                     int at) {
    for (int k = 0; k < count; ++k) {
        const int c = list[k];
        const int n = cells->keptEnd[c] - cells->keptBegin[c];
        std::memcpy(cells->held + at, order + cells->keptBegin[c], sizeof(unsigned) * n);
        cells->keptBegin[c] = at;
        cells->keptEnd[c] = at + n;
        at += n;
    }
    return at;
}

// Puts quads first .. first + n - 1 of set->order in the fill's order: the
// set's own (ascending), or front to back.
static void orderQuads(BillboardSet* set, const BillboardView& view, const BillboardFrame& frame,
                       int first, int n, BillboardSortOrder sortOrder) {
    if (n < 2) {
        return;
    }
    unsigned* order = set->order + first;
    if (sortOrder == BillboardUnsorted) {
        for (int k = 0; k < n; ++k) {
            set->sortKeys[k] = order[k];
        }
    } else {
        writeBillboardSortKeys(set->positions, set->sizes, set->width, set->height, order, n,
                               billboardSortMeasureOf(view, frame), sortOrder, set->sortKeys);
    }
    sortBillboardOrderByKeys(order, set->sortKeys, n, set->sortScratch,
                             set->sortKeys + set->capacity);
}

// Writes the colours and texture coordinates of quads from .. quads - 1,
// for the set that keeps them.
static void writeQuadLooks(BillboardSet* set, int from, int quads) {
    if (set->quadColours != nullptr) {
        writeQuadColours(set, from, quads);
    }
    if (set->frames != nullptr || set->flips != nullptr) {
        writeQuadTexCoords(set, from, quads);
    }
}

// ---- Public functions ------------------------------------------------------

BillboardStatus billboardSetCreate(int count, const Float3* positions, const float* sizes,
                                   const float* rotations, float width, float height,
                                   BillboardSet** out) {
    return billboardSetCreateFrom(
        billboardDescriptionOf(count, positions, sizes, rotations, width, height), out);
}

BillboardStatus billboardSetCreateFrom(const BillboardSetDescription& d, BillboardSet** out) {
    if (out == nullptr) {
        return billboardRefuse(billboardNullOutReason);
    }
    *out = nullptr;
    // 16 * capacity bytes of quad colours must fit an int.
    const BillboardStatus status = billboardCheckDescription(d, INT_MAX / bytesPerQuadColours);
    if (status != BillboardOk) {
        return status;
    }
    const int count = d.count;
    const int capacity = billboardDescriptionCapacity(d);
    const int keep = billboardDescriptionKeep(d);
    const bool keepSizes = (keep & BillboardKeepSizes) != 0;
    const bool keepRotations = (keep & BillboardKeepRotations) != 0;
    const bool keepColours = (keep & BillboardKeepColours) != 0;
    const bool keepFrames = (keep & BillboardKeepFrames) != 0;
    const bool keepFlips = (keep & BillboardKeepFlips) != 0;

    BillboardSet* set = static_cast<BillboardSet*>(std::calloc(1, sizeof(BillboardSet)));
    BillboardSetCells* cells =
        static_cast<BillboardSetCells*>(std::calloc(1, sizeof(BillboardSetCells)));
    if (set == nullptr || cells == nullptr) {
        std::free(set);
        std::free(cells);
        return BillboardOutOfMemory;
    }
    set->cells = cells;
    set->count = count;
    set->capacity = capacity;
    set->width = d.width;
    set->height = d.height;
    set->frameColumns = d.frameColumns;
    set->frameRows = d.frameRows;
    const bool gridMade = billboardAllocateCellGrid(&cells->grid, capacity) &&
                          billboardAllocateOcclusion(&cells->occlusion, cells->grid.maxCells);
    if (gridMade) {
        const size_t maxCells = static_cast<size_t>(cells->grid.maxCells);
        cells->keptBegin = static_cast<int*>(std::malloc(sizeof(int) * maxCells));
        cells->keptEnd = static_cast<int*>(std::malloc(sizeof(int) * maxCells));
    }
    const size_t n = static_cast<size_t>(capacity);
    if (capacity > 0) {
        set->positions = static_cast<Float3*>(std::calloc(n, sizeof(Float3)));
        set->vertices = static_cast<float*>(std::malloc(sizeof(float) * floatsPerQuadVertices * n));
        set->texCoords =
            static_cast<float*>(std::malloc(sizeof(float) * floatsPerQuadTexCoords * n));
        set->order = static_cast<unsigned*>(std::malloc(sizeof(unsigned) * n));
        set->sortKeys = static_cast<unsigned*>(std::malloc(sizeof(unsigned) * 2 * n));
        set->sortScratch = static_cast<unsigned*>(std::malloc(sizeof(unsigned) * n));
        cells->held = static_cast<unsigned*>(std::malloc(sizeof(unsigned) * n));
        if (keepSizes) {
            set->sizes = static_cast<float*>(std::malloc(sizeof(float) * 2 * n));
        }
        if (keepRotations) {
            set->rotations = static_cast<float*>(std::calloc(n, sizeof(float)));
        }
        if (keepColours) {
            set->colours = static_cast<unsigned char*>(std::malloc(4 * n));
            set->quadColours = static_cast<unsigned char*>(std::malloc(bytesPerQuadColours * n));
        }
        if (keepFrames) {
            set->frames = static_cast<float*>(std::malloc(sizeof(float) * 4 * n));
        }
        if (keepFlips) {
            set->flips = static_cast<unsigned char*>(std::calloc(n, 1));
        }
    }
    if (!gridMade || cells->keptBegin == nullptr || cells->keptEnd == nullptr ||
        (capacity > 0 && cells->held == nullptr) ||
        (capacity > 0 &&
         (set->positions == nullptr || set->vertices == nullptr || set->texCoords == nullptr ||
          set->order == nullptr || set->sortKeys == nullptr || set->sortScratch == nullptr ||
          (keepSizes && set->sizes == nullptr) || (keepRotations && set->rotations == nullptr) ||
          (keepColours && (set->colours == nullptr || set->quadColours == nullptr)) ||
          (keepFrames && set->frames == nullptr) || (keepFlips && set->flips == nullptr)))) {
        billboardSetRelease(set);
        return BillboardOutOfMemory;
    }
    const size_t live = static_cast<size_t>(count);
    if (count > 0) {
        std::memcpy(set->positions, d.positions, sizeof(Float3) * live);
    }
    billboardPositionsAreSound(set->positions, count, &cells->largestCoordinate);
    cells->largestSide = larger(d.width, d.height);
    for (size_t i = 0; i < n; ++i) {
        std::memcpy(set->texCoords + i * floatsPerQuadTexCoords, quadTexCoords,
                    sizeof quadTexCoords);
        if (set->sizes != nullptr) {
            const bool given = i < live && d.sizes != nullptr;
            set->sizes[2 * i] = given ? d.sizes[2 * i] : d.width;
            set->sizes[2 * i + 1] = given ? d.sizes[2 * i + 1] : d.height;
            cells->largestSide =
                larger(cells->largestSide, larger(set->sizes[2 * i], set->sizes[2 * i + 1]));
        }
        if (set->colours != nullptr) {
            std::memcpy(set->colours + 4 * i,
                        i < live && d.colours != nullptr ? d.colours + 4 * i : opaqueWhite, 4);
        }
        if (set->frames != nullptr) {
            if (i < live && d.frameIndices != nullptr) {
                billboardGridFrame(d.frameIndices[i], d.frameColumns, d.frameRows,
                                   set->frames + 4 * i);
            } else {
                std::memcpy(set->frames + 4 * i,
                            i < live && d.frames != nullptr ? d.frames + 4 * i : wholeFrame,
                            sizeof wholeFrame);
            }
        }
    }
    if (d.rotations != nullptr && count > 0) {
        std::memcpy(set->rotations, d.rotations, sizeof(float) * live);
    }
    if (d.flips != nullptr && count > 0) {
        std::memcpy(set->flips, d.flips, live);
    }
    billboardGroupCellGrid(&cells->grid, set->positions, set->sizes, count);
    *out = set;
    return BillboardOk;
}

void billboardSetRelease(BillboardSet* set) {
    if (set == nullptr) {
        return;
    }
    std::free(set->positions);
    std::free(set->sizes);
    std::free(set->rotations);
    std::free(set->colours);
    std::free(set->frames);
    std::free(set->flips);
    std::free(set->vertices);
    std::free(set->texCoords);
    std::free(set->quadColours);
    std::free(set->order);
    std::free(set->sortKeys);
    std::free(set->sortScratch);
    if (set->cells != nullptr) {
        BillboardOcclusion* occlusion = &set->cells->occlusion;
        if (occlusion->queriesMade) {
            glDeleteQueries(occlusion->maxCells, occlusion->queries);
        }
        billboardReleaseOcclusion(occlusion);
        std::free(set->cells->held);
        std::free(set->cells->keptBegin);
        std::free(set->cells->keptEnd);
        billboardReleaseCellGrid(&set->cells->grid);
        std::free(set->cells);
    }
    std::free(set);
}

BillboardStatus billboardSetUpdatePositions(BillboardSet* set, int first, int count,
                                            const Float3* positions) {
    float largest = 0.0f;
    const char* refusal =
        updateRefusal(set, BillboardUpdatedPositions, first, count, positions, &largest);
    if (refusal != nullptr) {
        return billboardRefuse(refusal);
    }
    if (count == 0) {
        return BillboardOk;
    }
    std::memcpy(set->positions + first, positions, sizeof(Float3) * static_cast<size_t>(count));
    // The cells are checked against the moved billboards by the next culled
    // fill, once for all the updates before it.
    BillboardSetCells* cells = set->cells;
    cells->largestCoordinate = larger(cells->largestCoordinate, largest);
    billboardNoteCellGridMoves(&cells->grid, first, count);
    return BillboardOk;
}

BillboardStatus billboardSetUpdateSizes(BillboardSet* set, int first, int count,
                                        const float* sizes) {
    const char* refusal = updateRefusal(set, BillboardUpdatedSizes, first, count, sizes);
    if (refusal != nullptr) {
        return billboardRefuse(refusal);
    }
    if (count == 0) {
        return BillboardOk;
    }
    BillboardSetCells* cells = set->cells;
    BillboardCellGrid* grid = &cells->grid;
    std::memcpy(set->sizes + 2 * first, sizes, sizeof(float) * 2 * static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) {
        const int i = first + k;
        cells->largestSide = larger(cells->largestSide, larger(sizes[2 * k], sizes[2 * k + 1]));
        if (!grid->stale && i < grid->grouped) {
            float* largest = grid->largestSize + 2 * grid->cellOf[i];
            largest[0] = larger(largest[0], sizes[2 * k]);
            largest[1] = larger(largest[1], sizes[2 * k + 1]);
            billboardOcclusionCellChanged(&cells->occlusion, grid->cellOf[i]);
        }
    }
    return BillboardOk;
}

BillboardStatus billboardSetUpdateRotations(BillboardSet* set, int first, int count,
                                            const float* rotations) {
    const char* refusal = updateRefusal(set, BillboardUpdatedRotations, first, count, rotations);
    if (refusal != nullptr) {
        return billboardRefuse(refusal);
    }
    if (count == 0) {
        return BillboardOk;
    }
    std::memcpy(set->rotations + first, rotations, sizeof(float) * static_cast<size_t>(count));
    return BillboardOk;
}

BillboardStatus billboardSetUpdateColours(BillboardSet* set, int first, int count,
                                          const unsigned char* colours) {
    const char* refusal = updateRefusal(set, BillboardUpdatedColours, first, count, colours);
    if (refusal != nullptr) {
        return billboardRefuse(refusal);
    }
    if (count == 0) {
        return BillboardOk;
    }
    std::memcpy(set->colours + 4 * first, colours, 4 * static_cast<size_t>(count));
    attributesChangedFrom(set, first);
    return BillboardOk;
}

BillboardStatus billboardSetUpdateFrames(BillboardSet* set, int first, int count,
                                         const float* frames) {
    const char* refusal = updateRefusal(set, BillboardUpdatedFrames, first, count, frames);
    if (refusal != nullptr) {
        return billboardRefuse(refusal);
    }
    if (count == 0) {
        return BillboardOk;
    }
    std::memcpy(set->frames + 4 * first, frames, sizeof(float) * 4 * static_cast<size_t>(count));
    attributesChangedFrom(set, first);
    return BillboardOk;
}

BillboardStatus billboardSetUpdateFrameIndices(BillboardSet* set, int first, int count,
                                               const int* frameIndices) {
    const char* refusal =
        updateRefusal(set, BillboardUpdatedFrameIndices, first, count, frameIndices);
    if (refusal != nullptr) {
        return billboardRefuse(refusal);
    }
    billboardGridFrames(frameIndices, count, set->frameColumns, set->frameRows,
                        set->frames + 4 * first);
    attributesChangedFrom(set, first);
    return BillboardOk;
}

BillboardStatus billboardSetUpdateFlips(BillboardSet* set, int first, int count,
                                        const unsigned char* flips) {
    const char* refusal = updateRefusal(set, BillboardUpdatedFlips, first, count, flips);
    if (refusal != nullptr) {
        return billboardRefuse(refusal);
    }
    if (count == 0) {
        return BillboardOk;
    }
    std::memcpy(set->flips + first, flips, static_cast<size_t>(count));
    attributesChangedFrom(set, first);
    return BillboardOk;
}

BillboardStatus billboardSetChangeFrameGrid(BillboardSet* set, int columns, int rows) {
    if (set == nullptr) {
        return billboardRefuse(billboardNullSetReason);
    }
    if (set->frames == nullptr) {
        return billboardRefuse(billboardKeepsNoFramesReason);
    }
    if (!billboardFrameGridIsSound(columns, rows)) {
        return billboardRefuse(billboardFrameGridReason);
    }
    set->frameColumns = columns;
    set->frameRows = rows;
    return BillboardOk;
}

BillboardStatus billboardSetChangeDefaultSize(BillboardSet* set, float width, float height) {
    if (set == nullptr) {
        return billboardRefuse(billboardNullSetReason);
    }
    if (!billboardSizeIsSound(width, height)) {
        return billboardRefuse(billboardSizeReason);
    }
    set->width = width;
    set->height = height;
    // Every cell's reach changes with it.
    billboardForgetOcclusion(&set->cells->occlusion);
    set->cells->largestSide = larger(set->cells->largestSide, larger(width, height));
    return BillboardOk;
}

BillboardStatus billboardSetChangeCount(BillboardSet* set, int count) {
    if (set == nullptr) {
        return billboardRefuse(billboardNullSetReason);
    }
    if (count < 0 || count > set->capacity) {
        return billboardRefuse(billboardLiveCountReason);
    }
    // The cells follow at the next culled fill: they were grouped for
    // another count.
    set->count = count;
    return BillboardOk;
}

BillboardStatus billboardSetChangeCulling(BillboardSet* set, const float* projection) {
    if (set == nullptr) {
        return billboardRefuse(billboardNullSetReason);
    }
    if (projection == nullptr) {
        set->culling = 0;
        return BillboardOk;
    }
    if (!billboardAllFinite(projection, 16)) {
        return billboardRefuse(billboardProjectionReason);
    }
    std::memcpy(set->projection, projection, sizeof set->projection);
    set->culling = 1;
    return BillboardOk;
}

int billboardSetCount(const BillboardSet* set) {
    return set != nullptr ? set->count : 0;
}

int billboardSetCapacity(const BillboardSet* set) {
    return set != nullptr ? set->capacity : 0;
}

const Float3* billboardSetPositions(const BillboardSet* set) {
    return set != nullptr ? set->positions : nullptr;
}

int billboardSetFilledQuads(const BillboardSet* set) {
    return set != nullptr ? set->filledQuads : 0;
}

const float* billboardSetVertices(const BillboardSet* set) {
    return set != nullptr ? set->vertices : nullptr;
}

const float* billboardSetTexCoords(const BillboardSet* set) {
    return set != nullptr ? set->texCoords : nullptr;
}

const unsigned char* billboardSetQuadColours(const BillboardSet* set) {
    return set != nullptr ? set->quadColours : nullptr;
}

BillboardStatus billboardSetFill(BillboardSet* set, const BillboardView& view,
                                 BillboardTechnique technique, const BillboardOptions& options,
                                 BillboardSortOrder sortOrder) {
    if (set == nullptr) {
        return billboardRefuse(billboardNullSetReason);
    }
    set->filledQuads = 0;
    if (sortOrder != BillboardUnsorted && sortOrder != BillboardBackToFront &&
        sortOrder != BillboardFrontToBack) {
        return billboardRefuse(billboardSortOrderReason);
    }
    // A refused view, technique or options names the core's reason.
    BillboardFrame frame;
    if (billboardPrepareFrame(view, technique, options, &frame) != BillboardOk) {
        return BillboardBadInput;
    }
    int n = set->count;
    if (n == 0) {
        return BillboardOk;
    }
    // The billboards to fill, in set->order: those culling keeps (back in
    // ascending order, which the cells mixed), or all of them.
    const bool listed = set->culling || sortOrder != BillboardUnsorted;
    if (set->culling) {
        const BillboardFloatPlanes volume = billboardFloatPlanesOf(
            billboardViewPlanesOf(set->projection, view.matrix), set->cells->largestCoordinate);
        n = keepVisible(set, volume, frame);
        if (n > 1) {
            for (int k = 0; k < n; ++k) {
                set->sortKeys[k] = set->order[k];
            }
            sortBillboardOrderByKeys(set->order, set->sortKeys, n, set->sortScratch,
                                     set->sortKeys + set->capacity);
        }
    } else if (listed) {
        for (int k = 0; k < n; ++k) {
            set->order[k] = static_cast<unsigned>(k);
        }
    }
    if (sortOrder != BillboardUnsorted && n > 1) {
        writeBillboardSortKeys(set->positions, set->sizes, set->width, set->height, set->order, n,
                               billboardSortMeasureOf(view, frame), sortOrder, set->sortKeys);
        sortBillboardOrderByKeys(set->order, set->sortKeys, n, set->sortScratch,
                                 set->sortKeys + set->capacity);
    }
    fillQuads(set, frame, 0, n, listed);
    // Sizes and positions near the float range can carry a corner past it,
    // and an eye and a position far apart overflow the offset the true
    // techniques turn by; such a fill is refused rather than drawn with
    // infinities or NaN, or turned towards no direction.
    if (!billboardCornersSurelyFinite(frame, set->cells->largestCoordinate,
                                      set->cells->largestSide)) {
        const char* refusal = filledCornersRefusal(set, frame, n, listed);
        if (refusal != nullptr) {
            return billboardRefuse(refusal);
        }
    }
    set->orderIsIdentity = listed ? 0 : 1;
    set->filledQuads = n;
    // In the billboards' own order, the quads written so and not changed
    // since keep their colours and texture coordinates.
    BillboardSetCells* cells = set->cells;
    const int from = listed ? 0 : (cells->identityQuads < n ? cells->identityQuads : n);
    if (set->quadColours != nullptr) {
        writeQuadColours(set, from, n);
    }
    if (set->frames != nullptr || set->flips != nullptr) {
        writeQuadTexCoords(set, from, n);
    }
    cells->identityQuads = listed ? 0 : (n > cells->identityQuads ? n : cells->identityQuads);
    return BillboardOk;
}

int billboardSetQuadSource(const BillboardSet* set, int quad) {
    if (set == nullptr || quad < 0 || quad >= set->filledQuads) {
        return -1;
    }
    return set->orderIsIdentity ? quad : static_cast<int>(set->order[quad]);
}

void billboardSetDraw(const BillboardSet* set) {
    if (set == nullptr || set->filledQuads <= 0) {
        return;
    }
    drawQuads(set, contextVersion(), 0, set->filledQuads);
}

BillboardStatus billboardSetChangeOcclusion(BillboardSet* set, int on) {
    if (set == nullptr) {
        return billboardRefuse(billboardNullSetReason);
    }
    if (on != 0 && on != 1) {
        return billboardRefuse(billboardOcclusionReason);
    }
    set->occlusion = on;
    billboardForgetOcclusion(&set->cells->occlusion);
    return BillboardOk;
}

BillboardStatus billboardSetDrawOccluded(BillboardSet* set, const BillboardView& view,
                                         BillboardTechnique technique,
                                         const BillboardOptions& options,
                                         BillboardSortOrder sortOrder) {
    if (set == nullptr) {
        return billboardRefuse(billboardNullSetReason);
    }
    BillboardSetCells* cells = set->cells;
    BillboardOcclusion* occlusion = &cells->occlusion;
    std::memset(&cells->statistics, 0, sizeof cells->statistics);
    cells->statistics.billboards = set->count;
    BillboardFrame frame;
    const int version = contextVersion();
    // Whatever cannot occlude, or needs the fill's own checks of corners
    // near the float range, is the fill and the draw; the answers kept are
    // forgotten, since the cells may change before the next occluded draw.
    if (!set->occlusion || !set->culling || sortOrder == BillboardBackToFront || set->count == 0 ||
        version < 15 || billboardPrepareFrame(view, technique, options, &frame) != BillboardOk ||
        !billboardCornersSurelyFinite(frame, cells->largestCoordinate, cells->largestSide) ||
        !depthCanHide()) {
        billboardForgetOcclusion(occlusion);
        const BillboardStatus status = billboardSetFill(set, view, technique, options, sortOrder);
        if (status == BillboardOk) {
            billboardSetDraw(set);
        }
        return status;
    }
    if (sortOrder != BillboardUnsorted && sortOrder != BillboardFrontToBack) {
        set->filledQuads = 0;
        return billboardRefuse(billboardSortOrderReason);
    }
    if (!occlusion->queriesMade) {
        glGenQueries(occlusion->maxCells, occlusion->queries);
        occlusion->queriesMade = 1;
    }
    readLastAnswers(occlusion, cells->grid.cellCount);
    const BillboardFloatPlanes volume = billboardFloatPlanesOf(
        billboardViewPlanesOf(set->projection, view.matrix), cells->largestCoordinate);
    keepVisible(set, volume, frame, occlusion);
    int shownKept = 0, askedKept = 0;
    for (int k = 0; k < occlusion->shownCount; ++k) {
        shownKept += cells->keptEnd[occlusion->shown[k]] - cells->keptBegin[occlusion->shown[k]];
    }
    for (int k = 0; k < occlusion->askedCount; ++k) {
        askedKept += cells->keptEnd[occlusion->asked[k]] - cells->keptBegin[occlusion->asked[k]];
    }
    if (askedKept * billboardOcclusionWorthWaiting < shownKept) {
        billboardShowAskedCells(occlusion);
    }

    // Step 1: the cells shown last time, and those near the eye, at once.
    const int n1 = holdCells(cells, set->order, occlusion->shown, occlusion->shownCount, 0);
    holdCells(cells, set->order, occlusion->asked, occlusion->askedCount, n1);
    std::memcpy(set->order, cells->held, sizeof(unsigned) * n1);
    orderQuads(set, view, frame, 0, n1, sortOrder);
    fillQuads(set, frame, 0, n1, true);
    set->orderIsIdentity = 0;
    cells->identityQuads = 0;
    writeQuadLooks(set, 0, n1);
    if (n1 > 0) {
        drawQuads(set, version, 0, n1);
    }

    // Step 2 and 3: the boxes of the cells hidden last time, against what
    // is drawn, and of those just drawn, for the next draw.
    queryPlannedBoxes(occlusion, version);
    int n = n1;
    int hiddenCells = 0;
    for (int g = 0; g < occlusion->groupCount; ++g) {
        GLuint samples = 0;
        glGetQueryObjectuiv(occlusion->queries[occlusion->asked[occlusion->groupFirst[g]]],
                            GL_QUERY_RESULT, &samples);
        for (int k = occlusion->groupFirst[g]; k < occlusion->groupFirst[g + 1]; ++k) {
            const int c = occlusion->asked[k];
            billboardOcclusionAnswer(occlusion, c, samples);
            const int members = cells->keptEnd[c] - cells->keptBegin[c];
            if (samples == 0) {
                ++hiddenCells;
                cells->statistics.leftOut += members;
                continue;
            }
            std::memcpy(set->order + n, cells->held + cells->keptBegin[c],
                        sizeof(unsigned) * members);
            n += members;
        }
    }
    orderQuads(set, view, frame, n1, n - n1, sortOrder);
    fillQuads(set, frame, n1, n - n1, true);
    writeQuadLooks(set, n1, n);
    if (n > n1) {
        drawQuads(set, version, n1, n - n1);
    }
    set->filledQuads = n;
    BillboardOcclusionStatistics* statistics = &cells->statistics;
    statistics->cells = occlusion->shownCount + occlusion->askedCount;
    statistics->hiddenCells = hiddenCells;
    statistics->queries = occlusion->checkCount + occlusion->groupCount;
    statistics->waited = occlusion->groupCount;
    return BillboardOk;
}

BillboardOcclusionStatistics billboardSetOcclusionStatistics(const BillboardSet* set) {
    if (set == nullptr) {
        BillboardOcclusionStatistics none = {};
        return none;
    }
    return set->cells->statistics;
}
