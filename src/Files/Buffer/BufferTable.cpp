/*
 * Hands out integer indices for IBuffer objects and owns those objects until they are deleted
 * here. Creation scans for a null slot and grows the slot array when there is none, while lookups,
 * writes and deletions by index go through one bounds-checked getter. A deleted index may be given
 * to the next buffer, so callers must drop it.
 */
#include "Files/Buffer/BufferTable.h"

#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Error.h"
#include "Platform/MemoryManager.h"

int32_t BufferTableSize = 0;
int32_t g_VertexBufferCount = 0;

namespace {

IBuffer** g_BufferSlots = nullptr;
int32_t g_BufferSlotCount = 0;

constexpr int32_t kBufferTableInitialSlots = 32;

} // namespace

int32_t CreateBuffer(int32_t size, int32_t kind, int32_t alignment) {
    int32_t index = 0;
    // With slots 0 and 2 taken, the scan stops at 1; with all taken it ends at the slot count,
    // which triggers the growth.
    while (index < g_BufferSlotCount && g_BufferSlots[index] != nullptr)
        ++index;
    if (index == g_BufferSlotCount) {
        const int32_t grown = g_BufferSlotCount == 0 ? kBufferTableInitialSlots : g_BufferSlotCount * 2;
        g_BufferSlots = static_cast<IBuffer**>(
            MEMORY_REALLOC(g_BufferSlots, sizeof(IBuffer*) * static_cast<uint64_t>(grown)));
        // Reallocated memory is not cleared, and the scan, the getter and the deletions all rely
        // on null meaning empty.
        for (int32_t i = g_BufferSlotCount; i < grown; ++i)
            g_BufferSlots[i] = nullptr;
        g_BufferSlotCount = grown;
        BufferTableSize = grown;
    }
    g_BufferSlots[index] = new IBuffer(size, kind, alignment);
    return index;
}

IBuffer* GetBufferByIndex(int32_t index) {
    return index >= 0 && index < g_BufferSlotCount ? g_BufferSlots[index] : nullptr;
}

int32_t BufferWriteByIndex(int32_t index, int32_t type, const RValue* value) {
    IBuffer* buffer = GetBufferByIndex(index);
    if (buffer == nullptr) {
        RaiseRuntimeError("Illegal Buffer Index %d", index);
        return -1;
    }
    return buffer->Write(type, value);
}

bool DeleteBufferByIndex(int32_t index) {
    IBuffer* buffer = GetBufferByIndex(index);
    if (buffer == nullptr) return false;
    g_BufferSlots[index] = nullptr;
    delete buffer;
    return true;
}

void DeleteAllBuffers() {
    for (int32_t i = 0; i < g_BufferSlotCount; ++i)
        delete g_BufferSlots[i];
    if (g_BufferSlots != nullptr) MEMORY_FREE(g_BufferSlots);
    // Back to the starting state, so the next CreateBuffer allocates 32 slots again.
    g_BufferSlots = nullptr;
    g_BufferSlotCount = 0;
    BufferTableSize = 0;
}

int32_t CountBuffers(int32_t* highestIndex, int32_t* slotCount) {
    int32_t live = 0;
    int32_t highest = -1;
    for (int32_t i = 0; i < g_BufferSlotCount; ++i)
        if (g_BufferSlots[i] != nullptr) {
            ++live;
            highest = i;
        }
    if (highestIndex != nullptr) *highestIndex = highest;
    if (slotCount != nullptr) *slotCount = BufferTableSize;
    return live;
}
