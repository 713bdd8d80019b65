// Small-block churn: the memory manager against the C library's malloc.
//
// LIFO: a burst of 64 blocks allocated and freed in reverse order, the
// pattern of temporaries. Random: a working set of 4,096 slots where each step
// frees a random slot's block and allocates a new one in its place.
#include "Platform/MemoryManager.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct ManagerHeap {
    static void* Alloc(size_t size) { return MemoryManager::Allocate(size, __FILE__, __LINE__, false); }
    static void Free(void* pointer) { MemoryManager::Free(pointer, false); }
};

struct MallocHeap {
    static void* Alloc(size_t size) { return std::malloc(size); }
    static void Free(void* pointer) { std::free(pointer); }
};

constexpr int kBurst = 64;
constexpr uint32_t kWorkingSet = 4096;

template <typename Heap>
void ChurnLifo(benchmark::State& state, size_t size) {
    MemoryManager_InitLock();
    void* blocks[kBurst];
    for (auto _ : state) {
        for (int i = 0; i < kBurst; ++i) {
            blocks[i] = Heap::Alloc(size);
            *static_cast<char*>(blocks[i]) = static_cast<char>(i);
        }
        benchmark::DoNotOptimize(blocks);
        for (int i = kBurst - 1; i >= 0; --i)
            Heap::Free(blocks[i]);
    }
    state.SetItemsProcessed(state.iterations() * kBurst);
}

template <typename Heap>
void ChurnRandom(benchmark::State& state, size_t size) {
    MemoryManager_InitLock();
    std::vector<void*> slots(kWorkingSet);
    for (void*& slot : slots)
        slot = Heap::Alloc(size);
    // The same slot sequence for every implementation.
    std::vector<uint32_t> order(1 << 16);
    uint64_t seed = 0x2545F4914F6CDD1Dull;
    for (uint32_t& index : order) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        index = static_cast<uint32_t>(seed % kWorkingSet);
    }
    size_t step = 0;
    for (auto _ : state) {
        uint32_t index = order[step++ & (order.size() - 1)];
        Heap::Free(slots[index]);
        void* block = Heap::Alloc(size);
        *static_cast<char*>(block) = 1;
        slots[index] = block;
        benchmark::DoNotOptimize(block);
    }
    for (void* slot : slots)
        Heap::Free(slot);
    state.SetItemsProcessed(state.iterations());
}

template <typename Function>
void Register(const char* family, const char* impl, size_t size, Function function) {
    char name[96];
    std::snprintf(name, sizeof(name), "%s/%s/%zu", family, impl, size);
    benchmark::RegisterBenchmark(name, function, size);
}

const int kRegistered = [] {
    for (size_t size : {16, 64, 256}) {
        Register("SmallChurnLIFO", "MemoryManager", size, ChurnLifo<ManagerHeap>);
        Register("SmallChurnLIFO", "glibc_malloc", size, ChurnLifo<MallocHeap>);
        Register("SmallChurnRandom", "MemoryManager", size, ChurnRandom<ManagerHeap>);
        Register("SmallChurnRandom", "glibc_malloc", size, ChurnRandom<MallocHeap>);
    }
    return 0;
}();

} // namespace
