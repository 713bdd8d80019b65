// Small-block churn: the memory manager against the C library's malloc.
//
// LIFO: a burst of 64 blocks allocated and freed in reverse order, the
// pattern of temporaries. Random: a working set of slots where each step
// frees a random slot's block and allocates a new one in its place.
//
// The _MT8 families run the same patterns on 8 threads at once, each with its
// own blocks; one block in 8 is swapped through a table shared by all threads,
// so the block a thread gets back (and later frees) was allocated by another
// thread, as when the collector thread frees objects made on the main thread.
//
// Every block carries a payload in its first and last 8 bytes, read back
// before it is freed. Each row runs a fixed number of iterations, so both
// implementations do exactly the same work: the sum of the payloads read back
// must be the same for both (a row whose sum differs from its peer's, or
// whose block does not read back what was written, fails).
#include "Platform/MemoryManager.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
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
constexpr uint32_t kThreadWorkingSet = 1024;
constexpr int kThreads = 8;
constexpr uint32_t kSharedSlots = 256;
// One block in kSwapEvery goes through the shared table.
constexpr uint32_t kSwapEvery = 8;

constexpr uint64_t kLifoIterations = 200000;
constexpr uint64_t kRandomIterations = 10000000;
constexpr uint64_t kLifoIterationsPerThread = 50000;
constexpr uint64_t kRandomIterationsPerThread = 2000000;

// The payload of a thread's own block, and of a block parked in a shared slot.
inline uint64_t OwnPayload(uint64_t thread, uint64_t step) {
    return (step * kThreads + thread + 1) * 0x9E3779B97F4A7C15ull;
}
inline uint64_t SlotPayload(uint32_t slot) {
    return (slot + 1ull) * 0xD6E8FEB86659FD93ull;
}

// The payload sits in the first 8 bytes and its complement in the last 8.
inline void WritePayload(void* block, size_t size, uint64_t value) {
    uint64_t complement = ~value;
    std::memcpy(block, &value, 8);
    std::memcpy(static_cast<char*>(block) + size - 8, &complement, 8);
}

// The payload, or its complement when the two ends do not match.
inline uint64_t ReadPayload(const void* block, size_t size, uint64_t* errors) {
    uint64_t value, complement;
    std::memcpy(&value, block, 8);
    std::memcpy(&complement, static_cast<const char*>(block) + size - 8, 8);
    if (value != ~complement) ++*errors;
    return value;
}

inline uint64_t NextRandom(uint64_t* state) {
    uint64_t x = *state;
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    *state = x;
    return x;
}

// The same slot sequence for every implementation.
const std::vector<uint32_t>& SlotOrder() {
    static const std::vector<uint32_t> order = [] {
        std::vector<uint32_t> indices(1 << 16);
        uint64_t seed = 0x2545F4914F6CDD1Dull;
        for (uint32_t& index : indices)
            index = static_cast<uint32_t>(NextRandom(&seed) % kWorkingSet);
        return indices;
    }();
    return order;
}

// The payload sums of the rows run so far, by family and size: the second
// implementation to run must arrive at the first one's sum.
void CheckResult(benchmark::State& state, const std::string& row, uint64_t sum, uint64_t errors) {
    static std::mutex lock;
    static std::map<std::string, uint64_t> sums;
    if (errors != 0) {
        state.SkipWithError("a block did not read back what was written into it");
        return;
    }
    std::lock_guard<std::mutex> hold(lock);
    auto [at, inserted] = sums.emplace(row, sum);
    if (!inserted && at->second != sum)
        state.SkipWithError("the payload sum differs from the other implementation's");
}

std::string RowName(const char* family, size_t size) {
    return std::string(family) + "/" + std::to_string(size);
}

template <typename Heap>
void ChurnLifo(benchmark::State& state, size_t size) {
    MemoryManager_InitLock();
    void* blocks[kBurst];
    uint64_t sum = 0, errors = 0, step = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBurst; ++i) {
            blocks[i] = Heap::Alloc(size);
            WritePayload(blocks[i], size, OwnPayload(0, step + i));
        }
        benchmark::DoNotOptimize(blocks);
        for (int i = kBurst - 1; i >= 0; --i) {
            uint64_t value = ReadPayload(blocks[i], size, &errors);
            if (value != OwnPayload(0, step + i)) ++errors;
            sum += value;
            Heap::Free(blocks[i]);
        }
        step += kBurst;
    }
    state.SetItemsProcessed(state.iterations() * kBurst);
    CheckResult(state, RowName("SmallChurnLIFO", size), sum, errors);
}

template <typename Heap>
void ChurnRandom(benchmark::State& state, size_t size) {
    MemoryManager_InitLock();
    const std::vector<uint32_t>& order = SlotOrder();
    std::vector<void*> slots(kWorkingSet);
    uint64_t sum = 0, errors = 0, step = 0;
    for (uint32_t i = 0; i < kWorkingSet; ++i) {
        slots[i] = Heap::Alloc(size);
        WritePayload(slots[i], size, OwnPayload(0, i));
    }
    for (auto _ : state) {
        uint32_t index = order[step & (order.size() - 1)];
        sum += ReadPayload(slots[index], size, &errors);
        Heap::Free(slots[index]);
        void* block = Heap::Alloc(size);
        WritePayload(block, size, OwnPayload(0, kWorkingSet + step));
        slots[index] = block;
        benchmark::DoNotOptimize(block);
        ++step;
    }
    for (void* slot : slots) {
        sum += ReadPayload(slot, size, &errors);
        Heap::Free(slot);
    }
    state.SetItemsProcessed(state.iterations());
    CheckResult(state, RowName("SmallChurnRandom", size), sum, errors);
}

// What the threads of one multi-threaded row share. Thread 0 fills the table
// before the timed loop and empties it after; the benchmark library lets all
// threads start the loop together and waits for all of them at its end.
struct alignas(64) SharedSlot {
    std::atomic<void*> block{nullptr};
};
struct alignas(64) ThreadResult {
    uint64_t sum = 0;
    uint64_t errors = 0;
};
SharedSlot g_sharedSlots[kSharedSlots];
ThreadResult g_threadResults[kThreads];

template <typename Heap>
void FillSharedSlots(size_t size) {
    for (uint32_t s = 0; s < kSharedSlots; ++s) {
        void* block = Heap::Alloc(size);
        WritePayload(block, size, SlotPayload(s));
        g_sharedSlots[s].block.store(block, std::memory_order_relaxed);
    }
}

// Thread 0, after every thread has left the loop: frees what the table holds
// and checks the whole row's sum.
template <typename Heap>
void FinishSharedRow(benchmark::State& state, const char* family, size_t size) {
    uint64_t sum = 0, errors = 0;
    for (uint32_t s = 0; s < kSharedSlots; ++s) {
        void* block = g_sharedSlots[s].block.exchange(nullptr, std::memory_order_acquire);
        uint64_t value = ReadPayload(block, size, &errors);
        if (value != SlotPayload(s)) ++errors;
        sum += value;
        Heap::Free(block);
    }
    for (const ThreadResult& result : g_threadResults) {
        sum += result.sum;
        errors += result.errors;
    }
    CheckResult(state, RowName(family, size), sum, errors);
}

// Parks the block (rewritten with the slot's payload) in a random shared slot
// and returns the block that was there, checked and counted.
inline void* SwapThroughSharedTable(void* block, size_t size, uint64_t* random, uint64_t* sum,
                                    uint64_t* errors) {
    uint32_t s = static_cast<uint32_t>(NextRandom(random) % kSharedSlots);
    WritePayload(block, size, SlotPayload(s));
    void* other = g_sharedSlots[s].block.exchange(block, std::memory_order_acq_rel);
    uint64_t value = ReadPayload(other, size, errors);
    if (value != SlotPayload(s)) ++*errors;
    *sum += value;
    return other;
}

template <typename Heap>
void ChurnLifoThreads(benchmark::State& state, size_t size) {
    MemoryManager_InitLock();
    const int thread = state.thread_index();
    if (thread == 0) FillSharedSlots<Heap>(size);
    ThreadResult& result = g_threadResults[thread];
    result = ThreadResult{};
    uint64_t random = 0x9E3779B97F4A7C15ull * (thread + 1);
    uint64_t sum = 0, errors = 0, step = 0;
    void* blocks[kBurst];
    for (auto _ : state) {
        for (int i = 0; i < kBurst; ++i) {
            blocks[i] = Heap::Alloc(size);
            WritePayload(blocks[i], size, OwnPayload(thread, step + i));
        }
        benchmark::DoNotOptimize(blocks);
        for (int i = kBurst - 1; i >= 0; --i) {
            void* block = blocks[i];
            uint64_t value = ReadPayload(block, size, &errors);
            if (value != OwnPayload(thread, step + i)) ++errors;
            sum += value;
            if (i % kSwapEvery == 0) block = SwapThroughSharedTable(block, size, &random, &sum, &errors);
            Heap::Free(block);
        }
        step += kBurst;
        result.sum = sum;
        result.errors = errors;
    }
    state.SetItemsProcessed(state.iterations() * kBurst);
    if (thread == 0) FinishSharedRow<Heap>(state, "SmallChurnLIFO_MT8", size);
}

template <typename Heap>
void ChurnRandomThreads(benchmark::State& state, size_t size) {
    MemoryManager_InitLock();
    const int thread = state.thread_index();
    if (thread == 0) FillSharedSlots<Heap>(size);
    const std::vector<uint32_t>& order = SlotOrder();
    ThreadResult& result = g_threadResults[thread];
    result = ThreadResult{};
    uint64_t random = 0x9E3779B97F4A7C15ull * (thread + 1);
    uint64_t sum = 0, errors = 0;
    std::vector<void*> slots(kThreadWorkingSet);
    for (uint32_t i = 0; i < kThreadWorkingSet; ++i) {
        slots[i] = Heap::Alloc(size);
        WritePayload(slots[i], size, OwnPayload(thread, i));
    }
    // Each thread walks the slot sequence from its own offset.
    uint64_t step = static_cast<uint64_t>(thread) * 7919;
    uint64_t written = kThreadWorkingSet;
    for (auto _ : state) {
        uint32_t index = order[step & (order.size() - 1)] % kThreadWorkingSet;
        sum += ReadPayload(slots[index], size, &errors);
        Heap::Free(slots[index]);
        void* block = Heap::Alloc(size);
        if (step % kSwapEvery == 0) block = SwapThroughSharedTable(block, size, &random, &sum, &errors);
        WritePayload(block, size, OwnPayload(thread, written++));
        slots[index] = block;
        benchmark::DoNotOptimize(block);
        ++step;
        result.sum = sum;
        result.errors = errors;
    }
    // The working sets are freed after the row's sum was taken; a block that
    // reads back wrong still fails the row.
    uint64_t leftErrors = 0;
    for (void* slot : slots) {
        ReadPayload(slot, size, &leftErrors);
        Heap::Free(slot);
    }
    if (leftErrors != 0) state.SkipWithError("a block did not read back what was written into it");
    state.SetItemsProcessed(state.iterations());
    if (thread == 0) FinishSharedRow<Heap>(state, "SmallChurnRandom_MT8", size);
}

template <typename Function>
benchmark::internal::Benchmark* Register(const char* family, const char* impl, size_t size,
                                         Function function) {
    char name[96];
    std::snprintf(name, sizeof(name), "%s/%s/%zu", family, impl, size);
    return benchmark::RegisterBenchmark(name, function, size);
}

const int kRegistered = [] {
    for (size_t size : {16, 64, 256}) {
        Register("SmallChurnLIFO", "MemoryManager", size, ChurnLifo<ManagerHeap>)
            ->Iterations(kLifoIterations);
        Register("SmallChurnLIFO", "glibc_malloc", size, ChurnLifo<MallocHeap>)->Iterations(kLifoIterations);
        Register("SmallChurnRandom", "MemoryManager", size, ChurnRandom<ManagerHeap>)
            ->Iterations(kRandomIterations);
        Register("SmallChurnRandom", "glibc_malloc", size, ChurnRandom<MallocHeap>)
            ->Iterations(kRandomIterations);
        Register("SmallChurnLIFO_MT8", "MemoryManager", size, ChurnLifoThreads<ManagerHeap>)
            ->Iterations(kLifoIterationsPerThread)
            ->Threads(kThreads)
            ->UseRealTime();
        Register("SmallChurnLIFO_MT8", "glibc_malloc", size, ChurnLifoThreads<MallocHeap>)
            ->Iterations(kLifoIterationsPerThread)
            ->Threads(kThreads)
            ->UseRealTime();
        Register("SmallChurnRandom_MT8", "MemoryManager", size, ChurnRandomThreads<ManagerHeap>)
            ->Iterations(kRandomIterationsPerThread)
            ->Threads(kThreads)
            ->UseRealTime();
        Register("SmallChurnRandom_MT8", "glibc_malloc", size, ChurnRandomThreads<MallocHeap>)
            ->Iterations(kRandomIterationsPerThread)
            ->Threads(kThreads)
            ->UseRealTime();
    }
    return 0;
}();

} // namespace
