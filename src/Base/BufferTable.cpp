/*
 * Keeps buffers in a growable array of pointers and hands out their positions as indices. Creation
 * goes in two steps: AllocBufferIndex marks a slot as reserved under the allocation mutex, then
 * the caller stores the buffer there after that mutex is released. Readers and writers reach a
 * buffer through GetBufferByIndex, which takes no lock and treats a reserved slot like an empty
 * one. Deletion empties the slot under the allocation mutex before the buffer is destroyed, and
 * the slot can then be reserved again. The two extension accessors instead take the frame mutex
 * around their whole lookup and copy.
 */
#include "Base/BufferTable.h"

#include "Base/IBuffer.h"
#include "Core/Error.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"

#include <cstring>

int32_t BufferTableSize = 0;
int32_t g_VertexBufferCount = 0;
CNamedMutex* g_pBufferMutex = nullptr;

namespace {

IBuffer** g_BufferSlots = nullptr;
int32_t g_BufferSlotCount = 0;
CNamedMutex g_BufferAllocMutex;
CNamedMutex g_BufferFrameMutex;

constexpr int32_t kBufferTableInitialSlots = 32;
// What a reserved slot holds until its buffer is stored.
IBuffer* const kReservedSlot = reinterpret_cast<IBuffer*>(uintptr_t{1});

// The reservation marker is address 1, so a null test alone would let it be dereferenced or
// deleted.
bool IsBuffer(const IBuffer* slot) {
    return slot != nullptr && slot != kReservedSlot;
}

class AllocLock {
public:
    // Making the mutexes here lets the first allocation or deletion come before any frame has run.
    AllocLock() {
        CreateBufferLocks();
        g_BufferAllocMutex.Lock();
    }
    ~AllocLock() { g_BufferAllocMutex.Unlock(); }
    AllocLock(const AllocLock&) = delete;
    AllocLock& operator=(const AllocLock&) = delete;
};

} // namespace

void CreateBufferLocks() {
    // The checks keep a later call from initialising a mutex again, so callers may call this
    // freely before locking.
    if (!g_BufferFrameMutex.IsInitialised()) g_BufferFrameMutex.Init("g_pBufferMutex");
    if (!g_BufferAllocMutex.IsInitialised()) g_BufferAllocMutex.Init("Buffer_Alloc");
    g_pBufferMutex = &g_BufferFrameMutex;
}

BufferMutexHold::BufferMutexHold() {
    CreateBufferLocks();
    g_pBufferMutex->Lock();
}

BufferMutexHold::~BufferMutexHold() {
    g_pBufferMutex->Unlock();
}

// With slots 0, 1 and 3 taken the scan stops at 2. With all 32 taken it ends at 32, the table
// grows to 64, and 32 is the first new slot.
int32_t AllocBufferIndex() {
    AllocLock lock;
    int32_t index = 0;
    while (index < g_BufferSlotCount && g_BufferSlots[index] != nullptr)
        ++index;
    if (index == g_BufferSlotCount) {
        const int32_t grown = g_BufferSlotCount == 0 ? kBufferTableInitialSlots : g_BufferSlotCount * 2;
        g_BufferSlots = static_cast<IBuffer**>(
            MEMORY_REALLOC(g_BufferSlots, sizeof(IBuffer*) * static_cast<uint64_t>(grown)));
        // Reallocation leaves the added part unset, while the scan and the lookups rely on null
        // meaning empty.
        for (int32_t i = g_BufferSlotCount; i < grown; ++i)
            g_BufferSlots[i] = nullptr;
        g_BufferSlotCount = grown;
        BufferTableSize = grown;
    }
    // Once the lock is released, only this marker keeps another allocation from choosing the same
    // slot before the caller fills it.
    g_BufferSlots[index] = kReservedSlot;
    return index;
}

int32_t CreateBuffer(int32_t size, int32_t kind, int32_t alignment) {
    // The kind is checked before a slot is reserved, since a refused kind would otherwise leave
    // its marker behind.
    if (kind < BUFFER_KIND_FIXED || kind > BUFFER_KIND_VBUFFER) {
        RaiseRuntimeError("Unknown buffer type, should be one of buffer_fixed, buffer_grow, buffer_wrap, "
                          "buffer_fast, buffer_vbuffer");
        return -1;
    }
    const int32_t index = AllocBufferIndex();
    if (kind == BUFFER_KIND_FAST)
        g_BufferSlots[index] = new Buffer_Fast(size, kind, alignment);
    else
        g_BufferSlots[index] = new Buffer_Standard(size, kind, alignment);
    return index;
}

int32_t CreateBufferFromMemory(void* memory, int32_t size, bool owns, int32_t kind, int32_t alignment) {
    // The buffer is complete before it gets a slot, so a lookup by index can't find it half
    // filled. Unlike CreateBuffer, this doesn't check kind: whatever isn't fast becomes a
    // Buffer_Standard.
    IBuffer* buffer;
    if (kind == BUFFER_KIND_FAST) {
        buffer = new Buffer_Fast(size, kind, alignment);
        buffer->WriteBlock(BUFFER_U8, memory, size);
    } else {
        buffer = new Buffer_Standard(memory, size, kind, alignment, owns);
    }
    buffer->UpdateUsedSize(size);
    return AddBufferToTable(buffer);
}

int32_t AddBufferToTable(IBuffer* buffer) {
    const int32_t index = AllocBufferIndex();
    g_BufferSlots[index] = buffer;
    return index;
}

IBuffer* GetBufferByIndex(int32_t index) {
    if (index < 0 || index >= g_BufferSlotCount) return nullptr;
    IBuffer* slot = g_BufferSlots[index];
    return IsBuffer(slot) ? slot : nullptr;
}

int32_t BufferWriteByIndex(int32_t index, int32_t type, const RValue* value) {
    IBuffer* buffer = GetBufferByIndex(index);
    if (buffer == nullptr) {
        RaiseRuntimeError("Illegal Buffer Index %d", index);
        return -1;
    }
    return buffer->Write(type, value);
}

int32_t WriteBytesToBuffer(int32_t index, const void* bytes, int32_t count) {
    IBuffer* buffer = GetBufferByIndex(index);
    if (buffer == nullptr) {
        RaiseRuntimeError("Illegal Buffer Index %d", index);
        return -1;
    }
    return buffer->WriteBlock(BUFFER_U8, bytes, count);
}

int32_t DeleteBufferUnlessInUse(int32_t index) {
    // Declared outside the locked block so that the delete runs after the mutex is released; by
    // then the slot is empty and lookups no longer find the buffer.
    IBuffer* buffer;
    {
        AllocLock lock;
        buffer = GetBufferByIndex(index);
        if (buffer == nullptr) return 0;
        if (buffer->m_inUseCount > 0) return buffer->m_inUseCount;
        g_BufferSlots[index] = nullptr;
    }
    delete buffer;
    return 0;
}

// True means that a buffer was found, not that it is gone: one with an m_inUseCount above 0 stays
// in its slot.
bool DeleteBufferByIndex(int32_t index) {
    if (GetBufferByIndex(index) == nullptr) return false;
    DeleteBufferUnlessInUse(index);
    return true;
}

void DeleteAllBuffers() {
    // Reserved slots are skipped, as their marker is no object. With the pointer null and the
    // count 0 afterwards, the next allocation starts again at 32 slots.
    for (int32_t i = 0; i < g_BufferSlotCount; ++i)
        if (IsBuffer(g_BufferSlots[i])) delete g_BufferSlots[i];
    if (g_BufferSlots != nullptr) MEMORY_FREE(g_BufferSlots);
    g_BufferSlots = nullptr;
    g_BufferSlotCount = 0;
    BufferTableSize = 0;
}

const RunStateRow kBuffersRunState{"buffers", nullptr, &DeleteAllBuffers};

int32_t CountBuffers(int32_t* highestIndex, int32_t* slotCount) {
    int32_t live = 0;
    int32_t highest = -1;
    // With live buffers in slots 0 and 5 only, the result is 2 and the highest index 5.
    for (int32_t i = 0; i < g_BufferSlotCount; ++i)
        if (IsBuffer(g_BufferSlots[i])) {
            ++live;
            highest = i;
        }
    if (highestIndex != nullptr) *highestIndex = highest;
    if (slotCount != nullptr) *slotCount = BufferTableSize;
    return live;
}

bool ExtensionBufferGetContent(int32_t index, void** block, int32_t* length) {
    // Held until return, so the size read for the allocation still fits the copy against threads
    // that take this mutex. Both outs are reset before the buffer is tested, so a missing buffer
    // also gives null and 0.
    BufferMutexHold hold;
    const IBuffer* buffer = GetBufferByIndex(index);
    *block = nullptr;
    *length = 0;
    if (buffer != nullptr && buffer->GetUsedSize() > 0) {
        *length = buffer->GetUsedSize();
        *block = MEMORY_ALLOC(static_cast<uint64_t>(*length));
        std::memcpy(*block, buffer->GetData(), static_cast<size_t>(*length));
    }
    return buffer != nullptr;
}

int32_t ExtensionBufferWriteContent(int32_t index, int32_t offset, const void* bytes, int32_t length,
                                    bool grow, bool wrap) {
    CreateBufferLocks();
    g_pBufferMutex->Lock();
    IBuffer* buffer = GetBufferByIndex(index);
    // A missing buffer yields -1 without an early return, so the unlock below is still reached.
    const int32_t end = buffer != nullptr
                            ? CopyMemoryToBuffer(buffer, bytes, length, 0, length, offset, grow, wrap, false)
                            : -1;
    g_pBufferMutex->Unlock();
    return end;
}
