// The GPU set's statuses and its draws: the checks of a draw, its uniforms
// and the one draw call, unsorted, culled or sorted.
#include "billboard_gpu_record.h"

#include "billboard_inputs.h"

// ---- Internal helpers ----------------------------------------------------------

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

// Null when every corner of a draw under the frame stays finite, and for
// the techniques whose axes vary with the position every live billboard's
// offset from the eye, decided as the core decides for one billboard and
// the CPU set for its fill: the offsets first, then the corners
// billboardFrameCorners makes; else the reason of the first rule broken.
// billboardCornersSurelyFinite on the set's largest values decides first,
// and again once they are lowered to the live billboards' own (a billboard
// moved back from the float range's edge, or one no longer live, may have
// left them high), so that only a set with a live billboard near the edge,
// or an eye that far from one, is checked billboard by billboard: on every
// draw while it stays.
static const char* cornersRefusal(BillboardGpuSet* set, const BillboardFrame& frame) {
    if (billboardCornersSurelyFinite(frame, set->largestCoordinate, set->largestSide)) {
        return nullptr;
    }
    set->largestCoordinate = set->largestSide = 0.0f;
    billboardGpuRaiseLargest(set, 0, set->count);
    if (billboardCornersSurelyFinite(frame, set->largestCoordinate, set->largestSide)) {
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

// ---- Public functions ----------------------------------------------------------

BillboardGpuBindings billboardGpuSaveBindings() {
    BillboardGpuBindings saved;
    glGetIntegerv(GL_CURRENT_PROGRAM, &saved.program);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &saved.vertexArray);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &saved.arrayBuffer);
    return saved;
}

void billboardGpuUseProgram(const BillboardGpuBindings& saved, GLuint program) {
    if (static_cast<GLuint>(saved.program) != program) {
        glUseProgram(program);
    }
}

void billboardGpuRestoreBindings(const BillboardGpuBindings& saved, GLuint program) {
    if (static_cast<GLuint>(saved.program) != program) {
        glUseProgram(static_cast<GLuint>(saved.program));
    }
    glBindVertexArray(static_cast<GLuint>(saved.vertexArray));
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(saved.arrayBuffer));
}

const char* billboardGpuStatusName(BillboardStatus status) {
    if (status == BillboardGpuUnavailable) {
        return "no GL 3.3 shaders";
    }
    return billboardStatusName(status);
}

int billboardGpuSupported() {
    return epoxy_gl_version() >= 33;
}

BillboardGpuLook billboardGpuDefaultLook() {
    BillboardGpuLook look;
    for (float& c : look.colour) {
        c = 1.0f;
    }
    look.textured = 1;
    look.alphaCutoff = 0.5f;
    return look;
}

int billboardGpuSetCount(const BillboardGpuSet* set) {
    return set != nullptr ? set->count : 0;
}

int billboardGpuSetCapacity(const BillboardGpuSet* set) {
    return set != nullptr ? set->capacity : 0;
}

unsigned billboardGpuSetVertexArray(const BillboardGpuSet* set) {
    return set != nullptr ? set->vertexArray : 0;
}

BillboardGpuSetStatistics billboardGpuSetStatistics(const BillboardGpuSet* set) {
    BillboardGpuSetStatistics statistics = {};
    if (set == nullptr) {
        return statistics;
    }
    statistics.glQuads = set->quads;
    statistics.culling = set->culling;
    statistics.cells = set->culling ? set->cells->grid.cellCount : 0;
    statistics.drawnQuads = set->drawnQuads;
    statistics.drawnRanges = set->drawnRanges;
    statistics.sortedWrites = set->sort != nullptr ? set->sort->writes : 0;
    return statistics;
}

unsigned billboardGpuSetProgram(const BillboardGpuSet* set, const BillboardView& view,
                                BillboardTechnique technique, const BillboardOptions& options) {
    BillboardFrame f;
    if (set == nullptr || billboardPrepareFrame(view, technique, options, &f) != BillboardOk) {
        return 0;
    }
    return set->programs[f.pixelScale > 0.0f][f.technique];
}

BillboardStatus billboardGpuSetDraw(BillboardGpuSet* set, const BillboardView& view,
                                    const float* projection, BillboardTechnique technique,
                                    const BillboardOptions& options, const BillboardGpuLook& look) {
    return billboardGpuSetDrawSorted(set, view, projection, technique, options, look,
                                     BillboardUnsorted);
}

BillboardStatus billboardGpuSetDrawSorted(BillboardGpuSet* set, const BillboardView& view,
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
    if (billboardPrepareFrame(view, technique, options, &f) != BillboardOk) {
        return BillboardBadInput;
    }
    const char* corners = cornersRefusal(set, f);
    if (corners != nullptr) {
        return billboardRefuse(corners);
    }
    if (set->count == 0) {
        set->drawnQuads = set->drawnRanges = 0;
        return BillboardOk;
    }
    int quads = set->count, ranges = 1;
    const int pixels = f.pixelScale > 0.0f;
    const GLuint program = set->programs[pixels][f.technique];
    const int* u = set->uniforms[pixels][f.technique];
    float clipFromWorld[16];
    multiplyMatrices(projection, view.matrix, clipFromWorld);
    const BillboardGpuBindings saved = billboardGpuSaveBindings();
    billboardGpuUseProgram(saved, program);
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
    // The answers left waiting are read for the grid they were asked of,
    // before the refresh may group the cells anew (which forgets them).
    const bool occluding = billboardGpuOccludes(set, sortOrder);
    if (set->occluder != nullptr) {
        BillboardOcclusionStatistics* statistics = &set->occluder->statistics;
        *statistics = BillboardOcclusionStatistics{};
        statistics->billboards = set->count;
        if (occluding) {
            billboardGpuReadLastAnswers(set);
        } else {
            billboardForgetOcclusion(&set->occluder->state);
        }
    }
    bool drawn = !set->culling || billboardGpuRefreshCells(set);
    if (drawn && set->culling) {
        const BillboardFloatPlanes volume =
            billboardGpuMarkSeenCells(set, projection, view.matrix, f);
        if (occluding) {
            billboardGpuPlanOcclusion(set, volume, f, clipFromWorld);
        }
    }
    if (drawn && sortOrder != BillboardUnsorted) {
        if (set->sort == nullptr) {
            set->sort = billboardGpuMakeSort(set->capacity);
        }
        drawn = set->sort != nullptr;
        if (drawn) {
            billboardGpuSortForDraw(set, view, f, sortOrder);
            drawn = billboardGpuWriteSortedIndices(set->sort);
        }
        if (drawn) {
            // The element buffer binding is the vertex array's: the sorted
            // order for this draw, then the set's own again.
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, set->sort->indexBuffer);
            glDrawElements(GL_TRIANGLES, set->sort->count * billboardGpuIndicesPerBillboard,
                           GL_UNSIGNED_INT, nullptr);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, set->indexBuffer);
            quads = set->sort->count;
        }
    } else if (drawn && !set->culling && set->quads) {
        glDrawArrays(GL_QUADS, 0, set->count * billboardGpuVerticesPerBillboard);
    } else if (drawn && !set->culling) {
        glDrawElements(GL_TRIANGLES, set->count * billboardGpuIndicesPerBillboard, GL_UNSIGNED_INT,
                       nullptr);
    } else if (drawn) {
        BillboardGpuCells* cells = set->cells;
        quads = billboardGpuListVisibleRanges(cells);
        ranges = cells->rangeCount;
        if (cells->rangeCount > 0) {
            glMultiDrawElements(GL_TRIANGLES, cells->rangeCounts, GL_UNSIGNED_INT,
                                cells->rangeOffsets, cells->rangeCount);
        }
    }
    if (drawn && occluding) {
        // The cells hidden last time that show now, after the others, from
        // the set's own index buffer in cell order.
        BillboardGpuCells* cells = set->cells;
        BillboardGpuOcclusion* occluder = set->occluder;
        const int leftOut = billboardGpuQueryPlannedCells(set, clipFromWorld, program);
        const int shown = billboardGpuListVisibleRanges(cells);
        if (cells->rangeCount > 0) {
            glMultiDrawElements(GL_TRIANGLES, cells->rangeCounts, GL_UNSIGNED_INT,
                                cells->rangeOffsets, cells->rangeCount);
        }
        quads += shown;
        ranges += cells->rangeCount;
        const BillboardOcclusion& state = occluder->state;
        occluder->statistics.leftOut = leftOut;
        occluder->statistics.cells = state.shownCount + state.askedCount;
        occluder->statistics.queries = state.checkCount + state.groupCount;
        occluder->statistics.waited = state.groupCount;
    }
    billboardGpuRestoreBindings(saved, program);
    if (!drawn) {
        return BillboardOutOfMemory;
    }
    set->drawnQuads = quads;
    set->drawnRanges = ranges;
    return BillboardOk;
}

BillboardStatus billboardGpuSetChangeOcclusion(BillboardGpuSet* set, int on) {
    if (set == nullptr) {
        return billboardRefuse(billboardNullSetReason);
    }
    if (on != 0 && on != 1) {
        return billboardRefuse(billboardOcclusionReason);
    }
    if (on && set->occluder == nullptr) {
        const BillboardGpuBindings saved = billboardGpuSaveBindings();
        set->occluder = billboardGpuMakeOcclusion(set->capacity);
        billboardGpuRestoreBindings(saved, static_cast<GLuint>(saved.program));
        if (set->occluder == nullptr) {
            return BillboardOutOfMemory;
        }
    }
    set->occlusion = on;
    if (set->occluder != nullptr) {
        billboardForgetOcclusion(&set->occluder->state);
    }
    return BillboardOk;
}

BillboardOcclusionStatistics billboardGpuSetOcclusionStatistics(const BillboardGpuSet* set) {
    BillboardOcclusionStatistics statistics = {};
    if (set != nullptr && set->occluder != nullptr) {
        statistics = set->occluder->statistics;
    } else if (set != nullptr) {
        statistics.billboards = set->count;
    }
    return statistics;
}
