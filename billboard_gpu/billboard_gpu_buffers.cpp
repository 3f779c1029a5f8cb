// The GPU set's buffers: creation, the uploads of creation and of every
// update with the CPU's copies kept beside them, and release.
#include "billboard_gpu_record.h"

#include "billboard_inputs.h"

#include <cmath>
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

static const int keepLook = BillboardKeepColours | BillboardKeepFrames | BillboardKeepFlips;

// Corners of a billboard in index order: two counter-clockwise triangles.
static const GLuint quadIndices[indicesPerBillboard] = {0, 1, 2, 2, 3, 0};
static const unsigned char white[4] = {255, 255, 255, 255};
static const float wholePicture[4] = {0.0f, 0.0f, 1.0f, 1.0f};

// ---- Types ---------------------------------------------------------------------

// The fields of the main buffer an update writes; AllFields, for the
// largest values, positions and sizes together.
enum MainField { PositionField, SizeField, TurnField, AllFields };

// ---- Internal helpers ----------------------------------------------------------

// Where a field of the main buffer lies in a vertex of the set's, in floats;
// -1 for a field the set does not keep.
static int mainFieldOffset(const BillboardGpuSet* set, MainField field) {
    const bool sizes = (set->keep & BillboardKeepSizes) != 0;
    const bool turns = (set->keep & BillboardKeepRotations) != 0;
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
    floats += (set->keep & BillboardKeepSizes) ? sizeFloats : 0;
    floats += (set->keep & BillboardKeepRotations) ? turnFloats : 0;
    return floats * static_cast<GLsizei>(sizeof(float));
}

// Null when the set is there and an update of one of its attributes is
// sound (billboardUpdateRefusal), else the reason of the first rule broken.
static const char* updateRefusal(const BillboardGpuSet* set, BillboardUpdated what, int first,
                                 int count, const void* values) {
    if (set == nullptr) {
        return billboardNullSetReason;
    }
    const BillboardUpdateTarget target = {set->capacity, set->keep, set->frameColumns,
                                          set->frameRows};
    return billboardUpdateRefusal(target, what, first, count, values);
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
        set->largestSide =
            std::fmax(set->largestSide, std::fmax(set->sizes[2 * i], set->sizes[2 * i + 1]));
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
                                (flip & BillboardFlipHorizontal) != 0,
                                (flip & BillboardFlipVertical) != 0, texCoords);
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
    bool stored = billboardGpuAllocateBuffer(GL_ARRAY_BUFFER, billboardGpuVertexByte(n, 0, stride),
                                             GL_STATIC_DRAW);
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
        stored = stored && billboardGpuAllocateBuffer(GL_ARRAY_BUFFER,
                                                      billboardGpuVertexByte(n, 0, lookStride),
                                                      GL_STATIC_DRAW);
        if (set->keep & (BillboardKeepFrames | BillboardKeepFlips)) {
            glEnableVertexAttribArray(texCoordAttribute);
            glVertexAttribPointer(texCoordAttribute, 2, GL_FLOAT, GL_FALSE, lookStride, nullptr);
        }
        if (set->keep & BillboardKeepColours) {
            // Bytes 0..255 read as 0..1, as glColor4ub gives them.
            glEnableVertexAttribArray(tintAttribute);
            glVertexAttribPointer(tintAttribute, 4, GL_UNSIGNED_BYTE, GL_TRUE, lookStride,
                                  reinterpret_cast<const void*>(colourOffset));
        }
    }
    // The element buffer binding belongs to the vertex array.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, set->indexBuffer);
    stored = stored && billboardGpuAllocateBuffer(GL_ELEMENT_ARRAY_BUFFER,
                                                  billboardGpuIndexBytes(n), GL_STATIC_DRAW);
    return stored && billboardGpuWriteIndices(set->indexBuffer, nullptr, n);
}

// The description's values in the buffers and the set's copies: the live
// billboards from its arrays, the rest at the origin with the defaults.
static bool fillBuffers(BillboardGpuSet* set, const BillboardSetDescription& d) {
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

// Writes one field of the main buffer for a range after the checks every
// update shares, the bindings put back.
static BillboardStatus updateMainField(BillboardGpuSet* set, MainField field, int first, int count,
                                       const float* values) {
    const BillboardGpuBindings saved = billboardGpuSaveBindings();
    const bool written = writeMainField(set, field, first, count, values);
    billboardGpuRestoreBindings(saved, static_cast<GLuint>(saved.program));
    return written ? BillboardOk : BillboardOutOfMemory;
}

// The look buffer for a range: its texture coordinates from the set's frames
// and flips as they now are, and the colours when not null; the bindings put
// back.
static BillboardStatus updateLook(BillboardGpuSet* set, int first, int count,
                                  const unsigned char* colours) {
    const BillboardGpuBindings saved = billboardGpuSaveBindings();
    const bool written = writeLook(set, first, count, colours, 4);
    billboardGpuRestoreBindings(saved, static_cast<GLuint>(saved.program));
    return written ? BillboardOk : BillboardOutOfMemory;
}

// ---- Public functions ----------------------------------------------------------

GLsizeiptr billboardGpuIndexBytes(int n) {
    return billboardGpuIndexSlot(n, 0) * static_cast<GLsizeiptr>(sizeof(GLuint));
}

bool billboardGpuAllocateBuffer(GLenum target, GLsizeiptr bytes, GLenum usage) {
    glBufferData(target, bytes, nullptr, usage);
    GLint64 size = -1;
    glGetBufferParameteri64v(target, GL_BUFFER_SIZE, &size);
    return size == bytes;
}

bool billboardGpuWriteIndices(GLuint buffer, const unsigned* order, int n) {
    if (n == 0) {
        return true;
    }
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    GLuint* indices =
        static_cast<GLuint*>(glMapBufferRange(GL_ARRAY_BUFFER, 0, billboardGpuIndexBytes(n),
                                              GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_RANGE_BIT));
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

void billboardGpuRaiseLargest(BillboardGpuSet* set, int first, int end) {
    raiseLargest(set, AllFields, first, end);
}

BillboardStatus billboardGpuSetCreate(int count, const Float3* positions, const float* sizes,
                                      const float* rotations, float width, float height,
                                      BillboardGpuSet** out) {
    BillboardGpuSetDescription description = {};
    description.billboards =
        billboardDescriptionOf(count, positions, sizes, rotations, width, height);
    return billboardGpuSetCreateFrom(description, out);
}

BillboardStatus billboardGpuSetCreateFrom(const BillboardGpuSetDescription& description,
                                          BillboardGpuSet** out) {
    if (out == nullptr) {
        return billboardRefuse(billboardNullOutReason);
    }
    *out = nullptr;
    const BillboardSetDescription& d = description.billboards;
    const BillboardStatus checked = billboardCheckDescription(d, billboardGpuMaxCapacity);
    if (checked != BillboardOk) {
        return checked;
    }
    const int capacity = billboardDescriptionCapacity(d);
    // Every buffer and CPU copy takes at most one main-buffer vertex of
    // seven floats a corner per billboard.
    if (!billboardGpuBytesFit(capacity + 1, verticesPerBillboard *
                                                (positionFloats + sizeFloats + turnFloats) *
                                                static_cast<int>(sizeof(float)))) {
        return BillboardOutOfMemory;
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
    set->captureCorners = description.captureCorners != 0;
    set->positions = static_cast<Float3*>(std::malloc(sizeof(Float3) * (capacity + 1)));
    set->sizes = static_cast<float*>(std::malloc(sizeof(float) * 2 * (capacity + 1)));
    if (set->positions == nullptr || set->sizes == nullptr) {
        billboardGpuSetRelease(set);
        return BillboardOutOfMemory;
    }
    set->keep = billboardDescriptionKeep(d);
    if (set->keep & BillboardKeepRotations) {
        set->rotations = static_cast<float*>(std::malloc(sizeof(float) * (capacity + 1)));
        if (set->rotations == nullptr) {
            billboardGpuSetRelease(set);
            return BillboardOutOfMemory;
        }
    }
    if (set->keep & keepLook) {
        set->frames = static_cast<float*>(std::malloc(sizeof(float) * 4 * (capacity + 1)));
        set->flips = static_cast<unsigned char*>(std::malloc(capacity + 1));
        if (set->frames == nullptr || set->flips == nullptr) {
            billboardGpuSetRelease(set);
            return BillboardOutOfMemory;
        }
    }
    const BillboardGpuBindings saved = billboardGpuSaveBindings();
    // GL_QUADS exist outside a core profile only. A set whose corners are
    // captured keeps the triangles, whose order the header promises.
    GLint profile = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    set->quads = (profile & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT) != 0 && !set->captureCorners;
    const bool programsMade = billboardGpuMakePrograms(set, saved);
    const bool filled = programsMade && makeBuffers(set) && fillBuffers(set, d);
    billboardGpuRestoreBindings(saved, static_cast<GLuint>(saved.program));
    if (!programsMade) {
        billboardGpuSetRelease(set);
        return BillboardGpuUnavailable;
    }
    if (!filled) {
        billboardGpuSetRelease(set);
        return BillboardOutOfMemory;
    }
    *out = set;
    return BillboardOk;
}

void billboardGpuSetRelease(BillboardGpuSet* set) {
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
    billboardGpuReleaseCells(set->cells);
    billboardGpuReleaseSort(set->sort);
    billboardGpuReleaseOcclusion(set->occluder);
    std::free(set);
}

BillboardStatus billboardGpuSetUpdatePositions(BillboardGpuSet* set, int first, int count,
                                               const Float3* positions) {
    const char* refusal = updateRefusal(set, BillboardUpdatedPositions, first, count, positions);
    if (refusal != nullptr) {
        return billboardRefuse(refusal);
    }
    billboardGpuNoteMoved(set, first, count);
    return updateMainField(set, PositionField, first, count, count > 0 ? &positions[0].x : nullptr);
}

BillboardStatus billboardGpuSetUpdateSizes(BillboardGpuSet* set, int first, int count,
                                           const float* sizes) {
    const char* refusal = updateRefusal(set, BillboardUpdatedSizes, first, count, sizes);
    if (refusal != nullptr) {
        return billboardRefuse(refusal);
    }
    const BillboardStatus status =
        count > 0 ? updateMainField(set, SizeField, first, count, sizes) : BillboardOk;
    billboardGpuWidenCells(set, first, count);
    return status;
}

BillboardStatus billboardGpuSetUpdateRotations(BillboardGpuSet* set, int first, int count,
                                               const float* rotations) {
    const char* refusal = updateRefusal(set, BillboardUpdatedRotations, first, count, rotations);
    if (refusal != nullptr) {
        return billboardRefuse(refusal);
    }
    return count > 0 ? updateMainField(set, TurnField, first, count, rotations) : BillboardOk;
}

BillboardStatus billboardGpuSetUpdateColours(BillboardGpuSet* set, int first, int count,
                                             const unsigned char* colours) {
    const char* refusal = updateRefusal(set, BillboardUpdatedColours, first, count, colours);
    if (refusal != nullptr) {
        return billboardRefuse(refusal);
    }
    return count > 0 ? updateLook(set, first, count, colours) : BillboardOk;
}

BillboardStatus billboardGpuSetUpdateFrames(BillboardGpuSet* set, int first, int count,
                                            const float* frames) {
    const char* refusal = updateRefusal(set, BillboardUpdatedFrames, first, count, frames);
    if (refusal != nullptr) {
        return billboardRefuse(refusal);
    }
    if (count > 0) {
        std::memcpy(set->frames + 4 * first, frames, sizeof(float) * 4 * count);
    }
    return updateLook(set, first, count, nullptr);
}

BillboardStatus billboardGpuSetUpdateFrameIndices(BillboardGpuSet* set, int first, int count,
                                                  const int* frameIndices) {
    const char* refusal =
        updateRefusal(set, BillboardUpdatedFrameIndices, first, count, frameIndices);
    if (refusal != nullptr) {
        return billboardRefuse(refusal);
    }
    billboardGridFrames(frameIndices, count, set->frameColumns, set->frameRows,
                        set->frames + 4 * first);
    return updateLook(set, first, count, nullptr);
}

BillboardStatus billboardGpuSetUpdateFlips(BillboardGpuSet* set, int first, int count,
                                           const unsigned char* flips) {
    const char* refusal = updateRefusal(set, BillboardUpdatedFlips, first, count, flips);
    if (refusal != nullptr) {
        return billboardRefuse(refusal);
    }
    if (count > 0) {
        std::memcpy(set->flips + first, flips, count);
    }
    return updateLook(set, first, count, nullptr);
}

BillboardStatus billboardGpuSetChangeFrameGrid(BillboardGpuSet* set, int columns, int rows) {
    if (set == nullptr) {
        return billboardRefuse(billboardNullSetReason);
    }
    if (!(set->keep & BillboardKeepFrames)) {
        return billboardRefuse(billboardKeepsNoFramesReason);
    }
    if (!billboardFrameGridIsSound(columns, rows)) {
        return billboardRefuse(billboardFrameGridReason);
    }
    set->frameColumns = columns;
    set->frameRows = rows;
    return BillboardOk;
}

BillboardStatus billboardGpuSetChangeCount(BillboardGpuSet* set, int count) {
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
