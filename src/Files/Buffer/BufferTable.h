// The buffer table: the one process-wide table that maps buffer indices to
// buffers. This is the buffer area's interface; every other area (the secure
// ds_map save, GIF capture, the debug counts, reference checks) finds
// buffers here.
//
// Slots hold IBuffer pointers, null when empty. The table grows by doubling
// from 32 slots and never shrinks; a new buffer takes the lowest empty slot,
// so indices are stable for the life of a buffer and are reused afterwards.
// BufferTableSize always equals the slot count. Main thread only.
#pragma once

#include "Files/Code/RValue.h"

#include <cstdint>

class IBuffer;

// The buffer table's size in slots.
extern int32_t BufferTableSize;
// The vertex buffer table's size in slots (no vertex buffers are made yet).
extern int32_t g_VertexBufferCount;

// A new buffer (IBuffer (size, kind, alignment)) in the lowest free slot.
// Returns the index.
int32_t CreateBuffer(int32_t size, int32_t kind, int32_t alignment);
// The buffer in the slot; null when the index is out of range or the slot
// is empty.
IBuffer* GetBufferByIndex(int32_t index);
// Writes the value at the buffer's seek position in the data type: the
// buffer's Write result. For an index without a buffer raises "Illegal
// Buffer Index %d" and returns -1.
int32_t BufferWriteByIndex(int32_t index, int32_t type, const RValue* value);
// Deletes the buffer in the slot; false when there is none.
bool DeleteBufferByIndex(int32_t index);
// Deletes every buffer and frees the table (BufferTableSize 0).
void DeleteAllBuffers();
// The number of live buffers, with the highest live index (-1 when none) and
// the slot count as outs (either may be null).
int32_t CountBuffers(int32_t* highestIndex, int32_t* slotCount);
