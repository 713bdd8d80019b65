#include "Data/DSMemory.h"

#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define DS_KEPT_POISON(address, size) ASAN_POISON_MEMORY_REGION((address), (size))
#define DS_KEPT_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION((address), (size))
#else
#define DS_KEPT_POISON(address, size) ((void)(address), (void)(size))
#define DS_KEPT_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

namespace ds_memory {

namespace {

constexpr uint32_t kMostBlocks = static_cast<uint32_t>(kKeptCeiling / kBlockBytes);
constexpr int kMostArrays = 4;

struct KeptArray {
    RValue* items;
    int32_t slots;
};

// Kept memory is not touched while it is kept (under the sanitizer it is
// poisoned), so the stacks live here rather than in the blocks.
struct Kept {
    CSRWLock lock;
    uint64_t bytes = 0;
    uint32_t blockCount = 0;
    int arrayCount = 0;
    void* blocks[kMostBlocks] = {};
    KeptArray arrays[kMostArrays] = {};
};

constinit Kept g_kept{};

Kept& TheKept() {
    return g_kept;
}

uint64_t ArrayBytes(int32_t slots) {
    return sizeof(RValue) * static_cast<uint64_t>(slots);
}

} // namespace

void* TakeBlock() {
    Kept& kept = TheKept();
    void* block = nullptr;
    kept.lock.AcquireExclusive();
    if (kept.blockCount != 0) {
        block = kept.blocks[--kept.blockCount];
        kept.bytes -= kBlockBytes;
    }
    kept.lock.ReleaseExclusive();
    if (block == nullptr) {
        // On a cache-line boundary, so that each record and each run of
        // eight index slots is one line.
        block = MemoryManager::AllocateAligned(kBlockBytes, 64, __FILE__, __LINE__);
        return block != nullptr ? block : MEMORY_ALLOC(kBlockBytes);
    }
    DS_KEPT_UNPOISON(block, kBlockBytes);
    return block;
}

namespace {

// With the lock held: takes the oldest kept array out of the store, or when
// there is none and `blocksToo`, a kept block; null when there is nothing.
// The caller frees it once the lock is released.
void* EvictLocked(Kept& kept, bool blocksToo, uint64_t* bytes) {
    if (kept.arrayCount != 0) {
        const KeptArray oldest = kept.arrays[0];
        for (int i = 1; i < kept.arrayCount; ++i)
            kept.arrays[i - 1] = kept.arrays[i];
        --kept.arrayCount;
        *bytes = ArrayBytes(oldest.slots);
        kept.bytes -= *bytes;
        return oldest.items;
    }
    if (blocksToo && kept.blockCount != 0) {
        *bytes = kBlockBytes;
        kept.bytes -= kBlockBytes;
        return kept.blocks[--kept.blockCount];
    }
    return nullptr;
}

void FreeEvicted(void* victim, uint64_t bytes) {
    DS_KEPT_UNPOISON(victim, bytes);
    MEMORY_FREE(victim);
}

// Keeps a block (slots < 0) or an array of that many slots. What is given
// last is kept: older arrays (and for an array, blocks too) are freed to
// make room. False when it cannot be kept.
bool KeepMemory(void* memory, uint64_t bytes, int32_t slots) {
    Kept& kept = TheKept();
    const bool block = slots < 0;
    for (;;) {
        uint64_t victimBytes = 0;
        void* victim = nullptr;
        kept.lock.AcquireExclusive();
        const bool room = block ? kept.blockCount < kMostBlocks : kept.arrayCount < kMostArrays;
        const bool keep = room && kept.bytes + bytes <= kKeptCeiling;
        if (keep) {
            DS_KEPT_POISON(memory, bytes);
            if (block)
                kept.blocks[kept.blockCount++] = memory;
            else
                kept.arrays[kept.arrayCount++] = KeptArray{static_cast<RValue*>(memory), slots};
            kept.bytes += bytes;
        } else {
            victim = EvictLocked(kept, !block, &victimBytes);
        }
        kept.lock.ReleaseExclusive();
        if (keep) return true;
        if (victim == nullptr) return false;
        FreeEvicted(victim, victimBytes);
    }
}

} // namespace

void GiveBlock(void* block) {
    if (!KeepMemory(block, kBlockBytes, -1)) MEMORY_FREE(block);
}

RValue* TakeArray(int64_t wanted, int32_t* slots) {
    Kept& kept = TheKept();
    RValue* items = nullptr;
    kept.lock.AcquireExclusive();
    int best = -1;
    for (int i = 0; i < kept.arrayCount; ++i) {
        const int32_t have = kept.arrays[i].slots;
        if (have >= wanted && have / 8 <= wanted && (best < 0 || have < kept.arrays[best].slots)) best = i;
    }
    if (best >= 0) {
        items = kept.arrays[best].items;
        *slots = kept.arrays[best].slots;
        kept.bytes -= ArrayBytes(*slots);
        // The others stay oldest first.
        for (int i = best + 1; i < kept.arrayCount; ++i)
            kept.arrays[i - 1] = kept.arrays[i];
        --kept.arrayCount;
    }
    kept.lock.ReleaseExclusive();
    if (items != nullptr) DS_KEPT_UNPOISON(items, ArrayBytes(*slots));
    return items;
}

bool GiveArray(RValue* items, int32_t slots) {
    const uint64_t bytes = ArrayBytes(slots);
    if (items == nullptr || bytes < kKeptArrayBytes || bytes > kKeptCeiling) return false;
    return KeepMemory(items, bytes, slots);
}

void ReleaseKeptMemory() {
    Kept& kept = TheKept();
    kept.lock.AcquireExclusive();
    while (kept.blockCount != 0) {
        void* block = kept.blocks[--kept.blockCount];
        DS_KEPT_UNPOISON(block, kBlockBytes);
        MEMORY_FREE(block);
    }
    while (kept.arrayCount != 0) {
        const KeptArray array = kept.arrays[--kept.arrayCount];
        DS_KEPT_UNPOISON(array.items, ArrayBytes(array.slots));
        MEMORY_FREE(array.items);
    }
    kept.bytes = 0;
    kept.lock.ReleaseExclusive();
}

uint64_t KeptBytes() {
    Kept& kept = TheKept();
    kept.lock.AcquireExclusive();
    const uint64_t bytes = kept.bytes;
    kept.lock.ReleaseExclusive();
    return bytes;
}

} // namespace ds_memory
