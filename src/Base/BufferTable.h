// The buffer table: the one process-wide table that maps buffer indices to
// buffers. This is the buffer area's interface; every other area (the buffer
// built-ins, the secure ds_map save, GIF capture, the debug counts,
// reference checks, extensions) finds buffers here.
//
// Slots hold IBuffer pointers, null when empty; a slot being filled holds a
// reservation marker that no lookup answers. The table grows by doubling
// from 32 slots and never shrinks; a new buffer takes the lowest empty slot,
// so indices are stable for the life of a buffer and are reused afterwards.
// BufferTableSize always equals the slot count.
//
// Locks: "Buffer_Alloc" guards reservation and freeing; lookups take none,
// since table buffers are used on the main thread, or by other threads
// under "g_pBufferMutex", which the frame holds while it runs.
#pragma once

#include "Core/RValue.h"
#include "Platform/RunStateRow.h"

#include <cstdint>

class IBuffer;
class CNamedMutex;

// The buffer table's size in slots.
extern int32_t BufferTableSize;
// The vertex buffer table's size in slots (the table is the graphics area's).
extern int32_t g_VertexBufferCount;
// Held by the frame across its work and by the extension accessors, so that
// threads other than the main thread touch table buffers only between frames.
extern CNamedMutex* g_pBufferMutex;
// Makes "g_pBufferMutex" and "Buffer_Alloc" (once).
void CreateBufferLocks();
// Holds "g_pBufferMutex" for its scope (the frame, the extension accessors).
class BufferMutexHold {
public:
    BufferMutexHold();
    ~BufferMutexHold();
    BufferMutexHold(const BufferMutexHold&) = delete;
    BufferMutexHold& operator=(const BufferMutexHold&) = delete;
};

// Reserves the lowest empty slot (growing the table when none is) and
// returns its index.
int32_t AllocBufferIndex();
// A new buffer of the kind (0 fixed, 1 grow, 2 wrap, 3 fast, 4 vertex data)
// in the lowest free slot; the index. Another kind raises "Unknown buffer
// type, ..." and takes no slot (-1).
int32_t CreateBuffer(int32_t size, int32_t kind, int32_t alignment);
// A buffer over memory in a new slot: a fast buffer copies it (its position
// then ends at size; the memory stays the caller's), any other kind wraps it
// without a copy and owns it as given. The used size is size.
int32_t CreateBufferFromMemory(void* memory, int32_t size, bool owns, int32_t kind, int32_t alignment);
// Puts a buffer made by the caller into a new slot (the table owns it
// afterwards); the index.
int32_t AddBufferToTable(IBuffer* buffer);
// The buffer in the slot; null when the index is out of range or the slot
// is empty or reserved.
IBuffer* GetBufferByIndex(int32_t index);
// Writes the value at the buffer's seek position in the data type: the
// buffer's Write result. For an index without a buffer raises "Illegal
// Buffer Index %d" and returns -1.
int32_t BufferWriteByIndex(int32_t index, int32_t type, const RValue* value);
// Appends count bytes at the buffer's position (WriteBlock as u8 data); the
// same error for an index without a buffer.
int32_t WriteBytesToBuffer(int32_t index, const void* bytes, int32_t count);
// Deletes the buffer in the slot and empties it, as DeleteBufferUnlessInUse;
// false when there is none.
bool DeleteBufferByIndex(int32_t index);
// buffer_delete: under "Buffer_Alloc", deletes the buffer in the slot unless
// asynchronous loads still refer to it. Their number (the buffer is kept),
// or 0 when it was deleted or the slot was empty.
int32_t DeleteBufferUnlessInUse(int32_t index);
// Deletes every buffer and frees the table (BufferTableSize 0).
void DeleteAllBuffers();
extern const RunStateRow kBuffersRunState;
// The number of live buffers, with the highest live index (-1 when none) and
// the slot count as outs (either may be null).
int32_t CountBuffers(int32_t* highestIndex, int32_t* slotCount);

// The extension interface's buffer accessors, under "g_pBufferMutex".
// A copy of the buffer's used bytes in a new memory-manager block (null and
// 0 for an empty buffer); false for an index without a buffer.
bool ExtensionBufferGetContent(int32_t index, void** block, int32_t* length);
// Copies length bytes into the buffer at offset (CopyMemoryToBuffer with the
// caller's grow and wrap flags): the end offset, -1 for an index without a
// buffer or when nothing could be copied.
int32_t ExtensionBufferWriteContent(int32_t index, int32_t offset, const void* bytes, int32_t length,
                                    bool grow, bool wrap);
