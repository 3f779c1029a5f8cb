// The GPU set's occlusion culling: a query object per cell and a small GLSL
// program drawing a cell's widened box for it; billboard_occlusion.h keeps
// the answers and the plan of each draw.
#include "billboard_gpu_record.h"

#include "billboard_cells.h"

#include <cmath>
#include <cstdlib>

// ---- Constants -------------------------------------------------------------------

static const int boxVertices = 36;

// ---- Internal helpers --------------------------------------------------------------

// Whether the framebuffer drawn to has a depth buffer: without one every
// sample passes the depth test and nothing can be hidden. The attachment's
// type is asked first, since asking the size of none is an error.
static bool depthBufferPresent() {
    GLint framebuffer = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
    // GL names the default framebuffer's depth buffer GL_DEPTH and a framebuffer object's
    // GL_DEPTH_ATTACHMENT; either name used for the other kind is a GL error.
    const GLenum attachment = framebuffer == 0 ? GL_DEPTH : GL_DEPTH_ATTACHMENT;
    GLint type = GL_NONE;
    glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, attachment,
                                          GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
    if (type == GL_NONE) {
        return false;
    }
    GLint bits = 0;
    glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, attachment,
                                          GL_FRAMEBUFFER_ATTACHMENT_DEPTH_SIZE, &bits);
    return bits > 0;
}

// Draws a box (6 floats, lowest then highest x, y, z) inside query.
static void queryBox(const BillboardGpuOcclusion* occluder, const float* box, GLuint query) {
    // The uniforms go to whichever program is current, and the draw reads whichever vertex array
    // is bound, so the caller makes the box program and the cube's array current first.
    glUniform3fv(occluder->low, 1, box);
    glUniform3fv(occluder->high, 1, box + 3);
    glBeginQuery(GL_ANY_SAMPLES_PASSED, query);
    glDrawArrays(GL_TRIANGLES, 0, boxVertices);
    glEndQuery(GL_ANY_SAMPLES_PASSED);
}

// ---- Public functions ----------------------------------------------------------------

BillboardGpuOcclusion* billboardGpuMakeOcclusion(int capacity) {
    // Zeroed memory lets billboardGpuReleaseOcclusion take a half-made record: queriesMade is 0,
    // so no query is deleted, and GL ignores the name 0 for the program, array and buffer.
    BillboardGpuOcclusion* occluder =
        static_cast<BillboardGpuOcclusion*>(std::calloc(1, sizeof(BillboardGpuOcclusion)));
    if (occluder == nullptr) {
        return nullptr;
    }
    if (!billboardAllocateOcclusion(&occluder->state, billboardMaxCells(capacity))) {
        std::free(occluder);
        return nullptr;
    }
    occluder->program = billboardGpuMakeBoxProgram();
    if (occluder->program == 0) {
        billboardGpuReleaseOcclusion(occluder);
        return nullptr;
    }
    occluder->clipFromWorld = glGetUniformLocation(occluder->program, "clipFromWorld");
    occluder->low = glGetUniformLocation(occluder->program, "low");
    occluder->high = glGetUniformLocation(occluder->program, "high");
    float cube[3 * boxVertices];
    for (int v = 0; v < boxVertices; ++v) {
        // The corner number's bits pick the cube's coordinates: bit 0 is x, bit 1 y, bit 2 z.
        // Corner 5 (binary 101) becomes (1, 0, 1), which the box program's mix turns into (high.x,
        // low.y, high.z).
        const int corner = billboardBoxCornerIndices[v];
        cube[3 * v + 0] = (corner & 1) ? 1.0f : 0.0f;
        cube[3 * v + 1] = (corner & 2) ? 1.0f : 0.0f;
        cube[3 * v + 2] = (corner & 4) ? 1.0f : 0.0f;
    }
    glGenVertexArrays(1, &occluder->vertexArray);
    glGenBuffers(1, &occluder->buffer);
    glBindVertexArray(occluder->vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, occluder->buffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof cube, cube, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    // The attribute records the buffer bound to GL_ARRAY_BUFFER at this call, so the bind above
    // has to come first. Stride 0 means tightly packed, 12 bytes a vertex.
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    // One query for each cell the grid could ever have, so a cell's number is also its query's
    // index, and regrouping the cells needs no new queries.
    glGenQueries(occluder->state.maxCells, occluder->state.queries);
    occluder->state.queriesMade = 1;
    return occluder;
}

// The order matters for the queries: their names lie in state, so they are deleted before
// billboardReleaseOcclusion gives that memory up.
void billboardGpuReleaseOcclusion(BillboardGpuOcclusion* occluder) {
    if (occluder == nullptr) {
        return;
    }
    if (occluder->state.queriesMade) {
        glDeleteQueries(occluder->state.maxCells, occluder->state.queries);
    }
    glDeleteProgram(occluder->program);
    glDeleteVertexArrays(1, &occluder->vertexArray);
    glDeleteBuffers(1, &occluder->buffer);
    billboardReleaseOcclusion(&occluder->state);
    std::free(occluder);
}

bool billboardGpuOccludes(const BillboardGpuSet* set, BillboardSortOrder sortOrder) {
    // The set's own fields are tested first, so that a draw which cannot occlude stops before
    // asking GL for its state.
    return set->occlusion && set->culling && set->occluder != nullptr &&
           sortOrder != BillboardBackToFront && !set->captureCorners &&
           glIsEnabled(GL_DEPTH_TEST) && depthBufferPresent();
}

// Needs both set->occluder and set->cells. It walks the current grid, so it must run before the
// cells are regrouped: afterwards a query's index would name a different group of billboards.
void billboardGpuReadLastAnswers(BillboardGpuSet* set) {
    BillboardOcclusion* state = &set->occluder->state;
    const int cellCount = set->cells->grid.cellCount;
    for (int c = 0; c < cellCount; ++c) {
        if (!state->pending[c]) {
            continue;
        }
        GLuint available = 0;
        // Asking for availability does not block, while reading GL_QUERY_RESULT of an unfinished
        // query would hold the CPU until the GPU reached it.
        glGetQueryObjectuiv(state->queries[c], GL_QUERY_RESULT_AVAILABLE, &available);
        if (available) {
            GLuint samples = 1;
            glGetQueryObjectuiv(state->queries[c], GL_QUERY_RESULT, &samples);
            billboardOcclusionAnswer(state, c, samples);
        }
    }
}

// Works in two steps: each occupied cell in view is given to the plan with its widened box, then
// the finished plan is weighed to see whether waiting for the asked cells can pay.
void billboardGpuPlanOcclusion(BillboardGpuSet* set, const BillboardFloatPlanes& volume,
                               const BillboardFrame& frame, const float* clipFromWorld) {
    BillboardGpuCells* cells = set->cells;
    BillboardOcclusion* state = &set->occluder->state;
    billboardBeginOcclusionPlan(state, cells->grid.dims[0]);
    // The reach as markSeenCells widens each box by it: with sizes in
    // pixels, at the box's farthest depth.
    const bool inPixels = frame.pixelScale > 0.0f;
    // The blocks in shapes are spaced by maxCells, not by the live cellCount. With maxCells 100,
    // cell 7's half extent in y (block 4) is shapes[407].
    const size_t stride = static_cast<size_t>(cells->grid.maxCells);
    const float* shapes = cells->shapes;
    for (int c = 0; c < cells->grid.cellCount; ++c) {
        if (cells->grid.start[c] == cells->grid.start[c + 1]) {
            continue;
        }
        if (!cells->seen[c]) {
            billboardOcclusionCellOutOfView(state, c);
            continue;
        }
        const Float3 centre = {shapes[c], shapes[stride + c], shapes[2 * stride + c]};
        const Float3 half = {shapes[3 * stride + c], shapes[4 * stride + c],
                             shapes[5 * stride + c]};
        float scale = 1.0f;
        if (inPixels) {
            // Depth is linear in position, so its maximum over the box is the centre's depth plus
            // each |coefficient| times the half extent. With depthRow (0, 0, -1, 0), centre z -10
            // and half z 2, that is 10 + 2 = 12; at a pixelScale of 0.01 a pixel is then 0.12
            // units, and a side of 50 pixels 6 units.
            const float farthest = frame.depthRow[0] * centre.x + frame.depthRow[1] * centre.y +
                                   frame.depthRow[2] * centre.z + frame.depthRow[3] +
                                   std::fabs(frame.depthRow[0]) * half.x +
                                   std::fabs(frame.depthRow[1]) * half.y +
                                   std::fabs(frame.depthRow[2]) * half.z;
            scale = farthest * frame.pixelScale;
        }
        float low[3], high[3];
        // Taken from the cell's largest width and height, so one reach serves for all its
        // billboards.
        billboardQuadReach(frame, set->rotations != nullptr, shapes[6 * stride + c] * scale,
                           shapes[7 * stride + c] * scale, low, high);
        if (!billboardPlanOcclusionCell(state, volume, c, cells->grid.bounds + 6 * c, low, high,
                                        frame.eye, clipFromWorld)) {
            cells->seen[c] = 0;
            continue;
        }
        // A hidden cell is held back from the first drawing until its query answers; any other is
        // drawn at once.
        cells->seen[c] = !state->hidden[c];
    }
    billboardEndOcclusionPlan(state);
    // Billboards are weighed here, not cells, since cells can hold very different numbers of them.
    int shownMembers = 0, askedMembers = 0;
    const int* start = cells->grid.start;
    for (int k = 0; k < state->shownCount; ++k) {
        shownMembers += start[state->shown[k] + 1] - start[state->shown[k]];
    }
    for (int k = 0; k < state->askedCount; ++k) {
        askedMembers += start[state->asked[k] + 1] - start[state->asked[k]];
    }
    // Waiting is dropped when the asked cells are few beside the shown ones: with W for the
    // constant, 10 asked billboards are simply drawn once more than 10 W are shown.
    if (askedMembers * billboardOcclusionWorthWaiting < shownMembers) {
        for (int k = 0; k < state->askedCount; ++k) {
            cells->seen[state->asked[k]] = 1;
        }
        billboardShowAskedCells(state);
    }
}

// Runs after billboardGpuPlanOcclusion, whose groups and checks it reads. The boxes are tested
// against the depth buffer as it stands at the call, so what is to hide them must be drawn before.
int billboardGpuQueryPlannedCells(BillboardGpuSet* set, const float* clipFromWorld,
                                  GLuint program) {
    BillboardGpuOcclusion* occluder = set->occluder;
    BillboardOcclusion* state = &occluder->state;
    GLboolean colourMask[4], depthMask = GL_TRUE;
    glGetBooleanv(GL_COLOR_WRITEMASK, colourMask);
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
    GLint stencilMask = 0, stencilBackMask = 0, polygonModes[2] = {GL_FILL, GL_FILL};
    glGetIntegerv(GL_STENCIL_WRITEMASK, &stencilMask);
    glGetIntegerv(GL_STENCIL_BACK_WRITEMASK, &stencilBackMask);
    glGetIntegerv(GL_POLYGON_MODE, polygonModes);
    const GLboolean culled = glIsEnabled(GL_CULL_FACE);
    const GLboolean coverage = glIsEnabled(GL_SAMPLE_ALPHA_TO_COVERAGE);
    // With every write masked the boxes leave no trace in the framebuffer, yet the depth test
    // still runs, and that is what the queries measure.
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glDepthMask(GL_FALSE);
    glStencilMask(0);
    // Lines or points would cover only a box's edges or corners and could miss samples that its
    // faces show.
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    // With the eye inside a box only the inner faces are seen; culling them could make a cell
    // around the eye count as hidden.
    glDisable(GL_CULL_FACE);
    glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    glUseProgram(occluder->program);
    glUniformMatrix4fv(occluder->clipFromWorld, 1, GL_FALSE, clipFromWorld);
    glBindVertexArray(occluder->vertexArray);
    // A group shares one box and one query, that of its first asked cell. With groupFirst 0, 3, 5,
    // group 1 is asked[3] and asked[4], and uses the query of asked[3].
    for (int g = 0; g < state->groupCount; ++g) {
        queryBox(occluder, state->groupBoxes + 6 * g,
                 state->queries[state->asked[state->groupFirst[g]]]);
    }
    for (int k = 0; k < state->checkCount; ++k) {
        const int c = state->checks[k];
        queryBox(occluder, state->boxes + 6 * c, state->queries[c]);
        // Marked for billboardGpuReadLastAnswers, which collects the answer in a later draw. The
        // groups are not marked, as their answers are read below.
        state->pending[c] = 1;
    }
    glColorMask(colourMask[0], colourMask[1], colourMask[2], colourMask[3]);
    glDepthMask(depthMask);
    // glStencilMask set both faces, but the caller's masks may differ, so each face gets its own
    // back.
    glStencilMaskSeparate(GL_FRONT, static_cast<GLuint>(stencilMask));
    glStencilMaskSeparate(GL_BACK, static_cast<GLuint>(stencilBackMask));
    // Front and back apart only in a compatibility context, which has them.
    if (polygonModes[0] == polygonModes[1]) {
        glPolygonMode(GL_FRONT_AND_BACK, static_cast<GLenum>(polygonModes[0]));
    } else {
        glPolygonMode(GL_FRONT, static_cast<GLenum>(polygonModes[0]));
        glPolygonMode(GL_BACK, static_cast<GLenum>(polygonModes[1]));
    }
    if (culled) {
        glEnable(GL_CULL_FACE);
    }
    if (coverage) {
        glEnable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    }
    glUseProgram(program);
    glBindVertexArray(set->vertexArray);
    // The one wait: every asked cell's answer; those that show are drawn.
    BillboardGpuCells* cells = set->cells;
    // Clears the marks of the cells drawn at once, so that only asked cells that show end up
    // marked and nothing is listed for drawing twice.
    for (int c = 0; c < cells->grid.cellCount; ++c) {
        cells->seen[c] = 0;
    }
    int leftOut = 0, hidden = 0;
    for (int g = 0; g < state->groupCount; ++g) {
        GLuint samples = 0;
        glGetQueryObjectuiv(state->queries[state->asked[state->groupFirst[g]]], GL_QUERY_RESULT,
                            &samples);
        // The group's answer goes to each of its cells: one visible sample shows them all, and
        // none leaves them all out.
        for (int k = state->groupFirst[g]; k < state->groupFirst[g + 1]; ++k) {
            const int c = state->asked[k];
            billboardOcclusionAnswer(state, c, samples);
            cells->seen[c] = samples != 0;
            if (samples == 0) {
                ++hidden;
                // Counted in billboards, while hidden counts cells: a cell whose start is 128 and
                // whose next start is 190 adds 62.
                leftOut += cells->grid.start[c + 1] - cells->grid.start[c];
            }
        }
    }
    occluder->statistics.hiddenCells = hidden;
    return leftOut;
}
