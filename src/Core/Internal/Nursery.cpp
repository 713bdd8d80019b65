#include "Core/Internal/Nursery.h"

#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"

#include <cstdint>
#include <new>

namespace {

// Overflow blocks keep the link to the next one in their first 8 bytes.
constexpr size_t kLinkSize = 8;

struct NurseryState {
    char* block = nullptr; // current block
    size_t blockSize = 0;
    char* cursor = nullptr;
    size_t remaining = 0;
    size_t capacity = 0;      // size of the next block
    char* last = nullptr;     // last allocation
    char* overflow = nullptr; // overflow blocks, newest first
};

NurseryState g_nursery;

// Made on first use; a function-local static, so two threads that start at
// once still share one lock. Never destroyed: other static destructors may
// still take temporary text.
CNamedMutex& NurseryMutex() {
    static CNamedMutex* mutex = new CNamedMutex("NurseryMutex");
    return *mutex;
}

class NurseryLock {
public:
    NurseryLock() { NurseryMutex().Lock(); }
    ~NurseryLock() { NurseryMutex().Unlock(); }
    NurseryLock(const NurseryLock&) = delete;
    NurseryLock& operator=(const NurseryLock&) = delete;
};

} // namespace

void* NurseryAlloc(size_t size) {
    // Rounded to 8 bytes so that every allocation can hold values.
    size = size == 0 ? 8 : (size + 7) & ~static_cast<size_t>(7);
    NurseryLock lock;
    NurseryState& n = g_nursery;
    if (n.remaining < size) {
        size_t capacity = n.capacity + n.capacity / 2;
        const size_t wanted = size + size / 2;
        if (capacity < wanted) capacity = wanted;
        // Allocate raises when memory runs out; the state is unchanged then.
        char* block = static_cast<char*>(MEMORY_ALLOC(static_cast<uint64_t>(capacity) + kLinkSize));
        *reinterpret_cast<char**>(block) = n.overflow;
        n.overflow = block;
        n.capacity = capacity;
        n.cursor = block + kLinkSize;
        n.remaining = capacity;
    }
    char* result = n.cursor;
    n.cursor += size;
    n.remaining -= size;
    n.last = result;
    return result;
}

void NurseryFree(void* memory) {
    NurseryLock lock;
    NurseryState& n = g_nursery;
    if (memory == nullptr || memory != n.last) return;
    n.remaining += static_cast<size_t>(n.cursor - n.last);
    n.cursor = n.last;
    n.last = nullptr;
}

void NurseryReset() {
    NurseryLock lock;
    NurseryState& n = g_nursery;
    while (n.overflow != nullptr) {
        char* next = *reinterpret_cast<char**>(n.overflow);
        MEMORY_FREE(n.overflow);
        n.overflow = next;
    }
    if (n.capacity > n.blockSize) {
        // The contents need not survive: a fresh block replaces the old one.
        char* block = static_cast<char*>(MEMORY_ALLOC(static_cast<uint64_t>(n.capacity)));
        if (n.block != nullptr) MEMORY_FREE(n.block);
        n.block = block;
        n.blockSize = n.capacity;
    }
    n.cursor = n.block;
    n.remaining = n.blockSize;
    n.last = nullptr;
}

RValue* NurseryAllocValue() {
    void* memory = NurseryAlloc(sizeof(RValue));
    return new (memory) RValue();
}
