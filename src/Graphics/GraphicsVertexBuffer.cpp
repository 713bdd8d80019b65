// The vertex buffer table and the operations on its buffers.
//
// Invariants: every slot below g_VertexBufferCount is a record or null and
// the table array exists whenever the count is positive (a count set
// without it is reported and the table made); a buffer's block holds at
// least vertexCount vertices of its contents format except after a copy
// that left a remainder, and every copy and draw is bounded by the block's
// size, so no script call reads or writes outside it.
#include "Graphics/GraphicsVertexBuffer.h"

#include <cstring>

#include "Base/BufferTable.h"
#include "Base/IBuffer.h"
#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsShader.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Graphics/GraphicsVertexFormat.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

namespace {

// Owns the VertexBuffer records. A buffer's index here is the id that GetVertexBuffer and the
// submit call take, so a live record must keep its slot; null marks a slot free for reuse.
VertexBuffer** g_VertexBuffers = nullptr;

constexpr int32_t kFirstTableSlots = 32;
// A binary buffer of this kind wraps round its end.
constexpr int32_t kBufferKindWrap = 2;

// Doubles the table, or makes the first one: a count of 0 gives 32 slots, then 64, then 128. The
// old count is the index of the first new slot, which AllocVertexBuffer relies on.
void GrowTable() {
    const int32_t oldCount = g_VertexBufferCount;
    const int32_t count = oldCount > 0 ? oldCount * 2 : kFirstTableSlots;
    MEMORY_GROW_OR_EXIT(g_VertexBuffers, static_cast<size_t>(count) * sizeof(VertexBuffer*));
    // The new entries must be nulled before the count covers them, because a non-null entry is
    // taken as a live record by the free-slot search and the reset.
    for (int32_t i = oldCount; i < count; ++i)
        g_VertexBuffers[i] = nullptr;
    g_VertexBufferCount = count;
}

// The vertices per primitive of the lists a long draw can be cut into; 0 for
// the other types.
int32_t SplitUnit(int32_t type) {
    switch (type) {
    case kPrimPointList:
        return 1;
    case kPrimLineList:
        return 2;
    case kPrimTriangleList:
        return 3;
    default:
        return 0;
    }
}

// The texture of a submission: a page entry's texture for a pointer that
// names one, else the argument as a texture id; -1 is no texture.
DeviceTexture* SubmitTexture(const RValue* argument) {
    // A pointer argument is first tried as a page-entry handle, whose entry supplies the texture
    // id. If no entry matches, the pointer's low word is used as the id itself.
    int32_t texture;
    if ((argument->kind & KIND_MASK) == VALUE_PTR) {
        const TexturePageEntry* entry = FindPageEntryByHandle(argument->v64);
        texture = entry != nullptr ? entry->texture : LowWord(argument->v64);
    } else {
        texture = GetArgInt32(argument, 0);
    }
    if (texture == -1) return nullptr;
    // Loading is asked for without waiting, with pending images accepted, so the draw can go ahead
    // with what GetTextureForDraw lends meanwhile. A null result makes the submission untextured.
    if (!EnsureTextureLoaded(texture, true, true, false, true)) {
        RaiseRuntimeError("vertex_submit: trying to use a texture that does not exist");
        return nullptr;
    }
    const TextureRecord* record = GetTextureForDraw(texture, true, true, false, true);
    return record != nullptr ? record->deviceTexture : nullptr;
}

// The batch is asked for exactly n vertices and n * stride bytes are copied, so stride must be
// that of the given format and the caller must already have bounded n by the block.
void CopyIntoBatch(int32_t type, DeviceTexture* texture, int32_t format, const uint8_t* from, int32_t n,
                   uint32_t stride) {
    void* to = AllocBatchVertices(type, texture, format, n);
    std::memcpy(to, from, static_cast<size_t>(n) * stride);
}

} // namespace

// Takes the lowest free slot, growing the table only when none is left. The new buffer has a
// zeroed block, no vertices and no format; its index is returned.
int32_t AllocVertexBuffer(uint32_t size) {
    if (g_VertexBuffers == nullptr && g_VertexBufferCount > 0) {
        RaiseRuntimeError("g_VertexBufferCount set without g_VertexBuffers\n");
        g_VertexBufferCount = 0;
    }
    int32_t slot = 0;
    while (slot < g_VertexBufferCount && g_VertexBuffers[slot] != nullptr)
        ++slot;
    if (slot == g_VertexBufferCount) GrowTable();
    VertexBuffer* buffer = new VertexBuffer();
    // A size of 0 still gets one byte, so data is non-null; elsewhere null data means the buffer
    // has no block in memory, as after freezing.
    buffer->data = static_cast<uint8_t*>(MEMORY_ALLOC_ZERO(size != 0 ? size : 1));
    buffer->size = size;
    buffer->buildingFormat = -1;
    buffer->contentsFormat = -1;
    g_VertexBuffers[slot] = buffer;
    return slot;
}

VertexBuffer* GetVertexBuffer(int32_t index) {
    if (g_VertexBuffers == nullptr || index < 0 || index >= g_VertexBufferCount) return nullptr;
    return g_VertexBuffers[index];
}

// An index outside the table or an already freed slot is ignored. Nulling the slot at the end lets
// AllocVertexBuffer hand the same index out again.
void FreeVertexBuffer(int32_t index) {
    VertexBuffer* buffer = GetVertexBuffer(index);
    if (buffer == nullptr) return;
    MEMORY_FREE(buffer->data);
    ReleaseVertexBufferDevice(buffer->device);
    delete buffer;
    g_VertexBuffers[index] = nullptr;
}

// Keeps the leading bytes and zeroes whatever is added. The write offset and vertex count are not
// touched, so a caller that shrinks the block must set them itself. Does nothing for a buffer
// without a block.
void ResizeVertexData(VertexBuffer* buffer, uint32_t size) {
    if (buffer->data == nullptr || size == buffer->size) return;
    MEMORY_GROW_OR_EXIT(buffer->data, size != 0 ? size : 1);
    if (size > buffer->size) std::memset(buffer->data + buffer->size, 0, size - buffer->size);
    buffer->size = size;
}

// Needs writeOffset to be no larger than size, since the subtraction is unsigned. With size 100,
// offset 90 and 24 bytes wanted, only 10 are free, so the block grows to 100 + 50 + 24 = 174.
// Growing by half as well keeps reallocations rare.
void EnsureVertexRoom(VertexBuffer* buffer, uint32_t bytes) {
    if (buffer->data == nullptr || buffer->size - buffer->writeOffset >= bytes) return;
    const uint64_t grown = static_cast<uint64_t>(buffer->size) + buffer->size / 2 + bytes;
    // Beyond 32 bits the block stays as it is and nothing is reported; CheckedVertexSlot tests the
    // room again before it gives out a slot.
    if (grown > UINT32_MAX) return;
    ResizeVertexData(buffer, static_cast<uint32_t>(grown));
}

// Clips the requested range to the buffer, then takes one of three ways: the device object of a
// frozen buffer, a single batch for a small draw, or several batches for a long list. An index
// outside the table raises an error, while a freed slot, a negative first or an empty range draws
// nothing.
void SubmitVertexBuffer(int32_t index, int32_t type, const RValue* texture, int32_t first, int32_t count) {
    if (index < 0 || index >= g_VertexBufferCount) {
        RaiseRuntimeError("Vertex Submit being passed an invalid buffer index");
        return;
    }
    VertexBuffer* buffer = GetVertexBuffer(index);
    if (buffer == nullptr || first < 0) return;
    const int32_t vertices = buffer->vertexCount;
    if (count < 0) count = vertices;
    // The sum is taken in 64 bits so that it can't overflow. With 12 vertices, first 4 and count
    // 10, 14 exceeds 12 and n becomes 8; a negative count also ends up as 8 here.
    const int64_t n =
        static_cast<int64_t>(count) + first <= vertices ? count : static_cast<int64_t>(vertices) - first;
    if (n <= 0) return;
    DeviceTexture* deviceTexture = SubmitTexture(texture);
    const VertexFormat* format = FindVertexFormat(buffer->contentsFormat);
    if (format == nullptr) {
        RaiseRuntimeError("vertex_submit: vertex format invalid");
        return;
    }
    // This branch must come before any use of buffer->data, which freezing frees. The start is
    // passed to the device draw as a byte offset, first * stride.
    if (buffer->frozen) {
        if (buffer->device == nullptr) FreezeVertexBuffer(buffer);
        DrawVertexBufferObject(type, static_cast<uint32_t>(n), static_cast<uint32_t>(first) * format->stride,
                               buffer->contentsFormat, deviceTexture, buffer->device);
        return;
    }
    // Without a shader, both usage bits must be present in the format; having just one of them is
    // not enough.
    constexpr uint32_t kNeeded = 1u << kVertexUsagePosition | 1u << kVertexUsageColour;
    if (GetCurrentShader() == nullptr && (format->usageMask & kNeeded) != kNeeded) {
        RaiseRuntimeError("vertex_submit: vertex format not supported by fixed function emulation (at a "
                          "minimum you need position and colour)");
        return;
    }
    const uint32_t stride = format->stride;
    // Never past the block, whatever the counts say.
    const uint64_t held = stride != 0 ? buffer->size / stride : static_cast<uint64_t>(n) + first;
    if (static_cast<uint64_t>(first) >= held) return;
    // A block of 100 bytes with stride 24 holds 4 whole vertices, so first 2 with n 5 is cut to 2.
    // A zero stride gives held = n + first, which cuts nothing.
    const int64_t drawn = static_cast<uint64_t>(first + n) > held ? static_cast<int64_t>(held) - first : n;
    const uint8_t* from = buffer->data + static_cast<uint64_t>(first) * stride;
    const int32_t format_id = buffer->contentsFormat;
    if (drawn * stride < kBatchBufferMinBytes && drawn < GetMaxBatchVertices()) {
        CopyIntoBatch(type, deviceTexture, format_id, from, static_cast<int32_t>(drawn), stride);
        return;
    }
    // Only lists can be cut, as their primitives share no vertices. Any other type gets unit 0 and
    // a long draw of it is dropped with a console message.
    const int32_t unit = SplitUnit(type);
    if (unit == 0) {
        DebugConsole->Output("vertex_submit()::size exceeds maximum allowable size\n");
        return;
    }
    int64_t chunk = GetMaxBatchVertices();
    if (stride != 0 && kBatchBufferMinBytes / stride < chunk) chunk = kBatchBufferMinBytes / stride;
    // Rounds down to whole primitives, so that no primitive is divided between two batches: a
    // limit of 1000 vertices becomes 999 for triangles.
    chunk -= chunk % unit;
    for (int64_t left = drawn; left > 0; left -= chunk) {
        const int64_t part = left < chunk ? left : chunk;
        CopyIntoBatch(type, deviceTexture, format_id, from, static_cast<int32_t>(part), stride);
        from += static_cast<uint64_t>(part) * stride;
    }
}

// Moves the contents to a device object and gives up the block. The upload has to come before the
// free, and it covers only the bytes up to writeOffset. The vertex count stays, because
// SubmitVertexBuffer still clips against it. The result is always 0.
int32_t FreezeVertexBuffer(VertexBuffer* buffer) {
    ReleaseVertexBufferDevice(buffer->device);
    buffer->device = CreateVertexBufferDevice(buffer->contentsFormat, buffer->vertexCount, 0);
    UpdateVertexBufferDevice(buffer->device, buffer->data, buffer->writeOffset);
    buffer->frozen = true;
    MEMORY_FREE(buffer->data);
    buffer->data = nullptr;
    return 0;
}

// Replaces the contents with bytes of source and leaves no vertex half built. A negative count
// takes all used bytes from the start, ignoring sourceOffset; otherwise count vertices are taken
// from sourceOffset on, by the source's wrap or clamp rule.
void FillVertexBufferFromBuffer(VertexBuffer* buffer, IBuffer* source, const VertexFormat* format,
                                int32_t sourceOffset, int32_t count) {
    const uint8_t* bytes = source->GetData();
    const int32_t sourceSize = source->GetSize();
    const uint32_t stride = format->stride;
    if (count < 0) {
        const int32_t used = source->GetUsedSize() > 0 ? source->GetUsedSize() : 0;
        ResizeVertexData(buffer, static_cast<uint32_t>(used));
        if (used > 0 && bytes != nullptr) std::memcpy(buffer->data, bytes, static_cast<size_t>(used));
        // Only whole vertices count: 100 bytes at stride 24 give 4, and the remaining 4 bytes stay
        // in the block.
        buffer->vertexCount = stride != 0 ? static_cast<int32_t>(static_cast<uint32_t>(used) / stride) : 0;
    } else {
        const uint64_t want = static_cast<uint64_t>(stride) * static_cast<uint32_t>(count);
        ResizeVertexData(buffer, static_cast<uint32_t>(want));
        uint64_t copied = 0;
        if (sourceSize > 0 && bytes != nullptr) {
            if (source->GetKind() == kBufferKindWrap) {
                int64_t at = sourceOffset % sourceSize;
                // The remainder of a negative offset is negative or zero, so it is shifted into
                // range. For a source of 10 bytes, offset -3 becomes 7, and 25 wanted bytes are
                // copied as 3, 10, 10 and 2.
                if (at < 0) at += sourceSize;
                while (copied < want) {
                    const uint64_t step =
                        std::min<uint64_t>(want - copied, static_cast<uint64_t>(sourceSize - at));
                    std::memcpy(buffer->data + copied, bytes + at, step);
                    copied += step;
                    at = 0;
                }
            } else {
                // A source that does not wrap has its offset clamped to a real byte, so sourceSize
                // - at is at least 1: offset 12 in 10 bytes reads just the last one.
                const int64_t at = sourceOffset < 0             ? 0
                                   : sourceOffset >= sourceSize ? sourceSize - 1
                                                                : sourceOffset;
                const uint64_t step = std::min<uint64_t>(want, static_cast<uint64_t>(sourceSize - at));
                std::memcpy(buffer->data, bytes + at, step);
            }
        }
        buffer->vertexCount = count;
    }
    buffer->writtenMask = 0;
    buffer->buildingFormat = -1;
    buffer->contentsFormat = format->id;
    // Later writes append after the copied bytes, including any remainder.
    buffer->writeOffset = buffer->size;
    buffer->elementsWritten = 0;
    buffer->elementsPerVertex = format->elementCount;
}

// Takes in bytes written straight into the block up to end. Offset and count only ever rise here,
// so an update in the middle does not shorten the buffer; end 100 at stride 24 accounts for 4
// vertices. The caller must keep end within the block, as EnsureVertexRoom depends on it.
void MarkVertexBufferUpdated(VertexBuffer* buffer, const VertexFormat* format, uint32_t end) {
    buffer->writtenMask = 0;
    buffer->buildingFormat = -1;
    if (end > buffer->writeOffset) buffer->writeOffset = end;
    buffer->elementsWritten = 0;
    const int32_t vertices = format->stride != 0 ? static_cast<int32_t>(end / format->stride) : 0;
    if (vertices > buffer->vertexCount) buffer->vertexCount = vertices;
    buffer->elementsPerVertex = format->elementCount;
}

void ReleaseFrozenVertexBuffers() {
    for (int32_t i = 0; i < g_VertexBufferCount && g_VertexBuffers != nullptr; ++i) {
        VertexBuffer* buffer = g_VertexBuffers[i];
        if (buffer == nullptr) continue;
        ReleaseVertexBufferDevice(buffer->device);
        // Cleared so that no later draw uses the released object. The record and its frozen flag
        // stay.
        buffer->device = nullptr;
    }
}

// The records go before the table that holds their pointers. With the count back at 0, the next
// allocation starts a new table at its first size.
void VertexBuffers_ResetState() {
    if (g_VertexBuffers != nullptr) {
        for (int32_t i = 0; i < g_VertexBufferCount; ++i)
            FreeVertexBuffer(i);
        MEMORY_FREE(g_VertexBuffers);
        g_VertexBuffers = nullptr;
    }
    g_VertexBufferCount = 0;
}

const RunStateRow kVertexBuffersRunState{"vertex buffers", nullptr, &VertexBuffers_ResetState};

// Finds where the next element of the given type goes and marks it written before the caller
// stores the value. Usage 0 matches any usage. The pointer should be filled at once, since
// starting another vertex may move the block.
uint8_t* CheckedVertexSlot(VertexBuffer* buffer, uint32_t usage, uint32_t type) {
    const VertexFormat* format = FindVertexFormat(buffer->buildingFormat);
    if (format == nullptr) {
        RaiseRuntimeError("VERTEX BUILDER: vertex format invalid\n\n");
        return nullptr;
    }
    if (buffer->writtenMask == 0) EnsureVertexRoom(buffer, format->stride);
    const VertexFormatElement* chosen = nullptr;
    bool matched = false;
    for (int32_t i = 0; i < format->elementCount; ++i) {
        const VertexFormatElement& e = format->elements[i];
        if (e.type != type || (usage != 0 && e.usage != usage)) continue;
        matched = true;
        // Elements of the same type and usage are filled in declaration order, as the first one
        // not yet written is chosen. The matched flag separates "all already written" from "not in
        // the format" for the error text.
        if ((buffer->writtenMask & e.bit) == 0) {
            chosen = &e;
            break;
        }
    }
    if (chosen == nullptr) {
        RaiseRuntimeError(matched ? "VERTEX BUILDER: element already written, must write the whole vertex "
                                    "first\n\n"
                                  : "VERTEX BUILDER: Vertex format does not contain selected type.\n\n");
        return nullptr;
    }
    if (usage != 0) {
        // Collects the lower bits still unwritten, and the loop clears one per warning. With mask
        // 7, bit 1 written and bit 4 chosen, 3 & 7 & ~1 leaves 2: one warning. The write still
        // goes ahead.
        uint32_t missing = (chosen->bit - 1) & format->elementMask & ~buffer->writtenMask;
        for (; missing != 0; missing &= missing - 1)
            DebugConsole->Output(
                "warning - %s - vertex buffer is being filled out of order, should be filled in "
                "same order as format declaration\n",
                CurrentBuiltinName());
    }
    // Room for a whole vertex was made when it started, so the slot lies in
    // the block (a block that could not grow gives no slot).
    if (static_cast<uint64_t>(buffer->writeOffset) + format->stride > buffer->size) return nullptr;
    // Computed before the offset moves on, so the last element still lands in the vertex it
    // completes.
    uint8_t* slot = buffer->data + buffer->writeOffset + chosen->offset;
    buffer->writtenMask |= chosen->bit;
    // Once all elements are written, in whatever order, the vertex is counted and the mask
    // cleared, which makes the next call reserve room for a new one.
    if (buffer->writtenMask == format->elementMask) {
        buffer->writtenMask = 0;
        ++buffer->vertexCount;
        buffer->writeOffset += format->stride;
    }
    return slot;
}
