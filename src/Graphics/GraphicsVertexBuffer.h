// Vertex buffers: blocks of vertex data in a vertex format, filled vertex by
// vertex by the vertex builder or copied from binary buffers and other
// vertex buffers, drawn through the batcher, and frozen into a device
// buffer for good.
//
// This is the graphics area's interface for vertex buffers. Scripts hold a
// buffer as its slot in the table; every lookup goes through
// GetVertexBuffer, which answers null for a slot outside the table or an
// empty one. A buffer names its formats by id and looks them up on use, so a
// deleted format is found missing, never read. Main thread only.
#pragma once

#include <cstdint>

#include "Core/RValue.h"
#include "Platform/MemoryManager.h"
#include "Platform/RunStateRow.h"

class IBuffer;
struct VertexFormat;
struct VertexBufferObject;

struct VertexBuffer : MemoryManaged {
    uint8_t* data;             // owned; null once frozen
    uint32_t size;             // capacity of the data block in bytes (kept when frozen)
    uint32_t writeOffset;      // bytes in use
    int32_t elementsWritten;   // of the current vertex (unchecked writers)
    int32_t elementsPerVertex; // element count of the format being built
    uint32_t writtenMask;      // element bits of the vertex in progress (checked writers)
    int32_t vertexCount;       // complete vertices
    bool frozen;
    int32_t buildingFormat;     // format given to the builder, -1 when idle
    int32_t contentsFormat;     // format of the data, -1 while none
    VertexBufferObject* device; // made by freezing; owned
};

// A new buffer in the lowest empty slot (32 slots at first, doubled when
// full) with a zero-filled block of `size` bytes; answers the slot.
int32_t AllocVertexBuffer(uint32_t size);
// The buffer of a slot, null outside the table or for an empty slot.
VertexBuffer* GetVertexBuffer(int32_t index);
// Frees the block, the device buffer and the record; the slot empties.
void FreeVertexBuffer(int32_t index);
// Reallocates the block to exactly `size` bytes when that differs (new bytes
// zeroed).
void ResizeVertexData(VertexBuffer* buffer, uint32_t size);

// Draws `count` vertices from `first` (count < 0: to the end) as primitive
// `type` with the texture argument (a page-entry pointer or a texture id, -1
// for none). Long point, line and triangle lists go to the batcher in
// chunks of whole primitives; a frozen buffer draws in one call.
void SubmitVertexBuffer(int32_t index, int32_t type, const RValue* texture, int32_t first, int32_t count);
// Moves the data into a device buffer, frees the block and marks the buffer
// frozen; answers 0.
int32_t FreezeVertexBuffer(VertexBuffer* buffer);
// Fills a new buffer from a binary buffer: with count < 0 the binary
// buffer's used bytes (the block resized to them), else count vertices from
// sourceOffset (a wrap buffer wraps round its end; others stop at it). The
// buffer is left idle with the format as its contents.
void FillVertexBufferFromBuffer(VertexBuffer* buffer, IBuffer* source, const VertexFormat* format,
                                int32_t sourceOffset, int32_t count);
// After bytes were copied up to `end`: no vertex in progress, idle, write
// offset and vertex count raised to cover `end`.
void MarkVertexBufferUpdated(VertexBuffer* buffer, const VertexFormat* format, uint32_t end);

// Graphics shutdown: releases every buffer's device buffer; the records stay.
void ReleaseFrozenVertexBuffers();
// Run-state reset: every buffer freed and the table emptied.
void VertexBuffers_ResetState();
extern const RunStateRow kVertexBuffersRunState;

// --- The checked vertex builder ---------------------------------------------

// The slot for the next element of the vertex in progress, for a writer
// that asks by usage and type (usage 0: by type only, any usage). Raises the
// builder's messages for a missing format, a type the format lacks or an
// element already written; warns when earlier elements are still missing
// (usage writers). Completes the vertex when it was the last element.
uint8_t* CheckedVertexSlot(VertexBuffer* buffer, uint32_t usage, uint32_t type);
// Grows the block so that one more vertex fits after the write offset (the
// block becomes size + size / 2 + stride).
void EnsureVertexRoom(VertexBuffer* buffer, uint32_t bytes);
