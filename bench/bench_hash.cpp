// Hash map benchmarks: COpenHashMap (int32 -> int32, HashInt32, starting at
// capacity 8 like the runtime's tables) against std::unordered_map and
// absl::flat_hash_map with their default hashes. Keys are distinct random
// int32 values (a fixed pseudo-random sequence); the miss keys are a disjoint
// set from the same sequence.
// Every map starts empty and grows on its own (no reserve). Every row checks
// what its map computed (the count after inserting, the sum of the values
// found, an empty map after erasing) against the value the key set gives, so
// all three maps are seen to do the same work.
#include "Platform/Hash.h"

#include <absl/container/flat_hash_map.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using OwnMap = COpenHashMap<int32_t, int32_t, IntKeyTraits>;

struct KeySets {
    std::vector<int32_t> inserted; // insertion order
    std::vector<int32_t> lookups;  // the inserted keys, shuffled
    std::vector<int32_t> misses;   // keys that are never inserted
};

// A bijection on 32 bits with good avalanche: distinct inputs give distinct,
// random-looking keys, so no set of seen keys is needed.
uint32_t MixKey(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

const KeySets& Keys(size_t count) {
    static std::map<size_t, KeySets> cache;
    auto it = cache.find(count);
    if (it != cache.end()) return it->second;
    const uint32_t base = static_cast<uint32_t>(count) * 3u;
    KeySets sets;
    for (size_t i = 0; i < count; ++i) {
        sets.inserted.push_back(static_cast<int32_t>(MixKey(base + static_cast<uint32_t>(i))));
        sets.misses.push_back(static_cast<int32_t>(MixKey(base + static_cast<uint32_t>(count + i))));
    }
    sets.lookups = sets.inserted;
    std::mt19937 random(0x5EEDu);
    std::shuffle(sets.lookups.begin(), sets.lookups.end(), random);
    return cache.emplace(count, std::move(sets)).first->second;
}

// glibc defers merging small freed chunks (a map's nodes) until the next large
// request, which would bill one map's frees to whichever timed region comes
// next. A large request of our own does that merge outside the timing; the
// heap keeps its memory, so no benchmark pays fresh page faults for it.
void ConsolidateHeap() {
    void* block = std::malloc(64 * 1024);
    benchmark::DoNotOptimize(block);
    std::free(block);
}

template <typename Impl>
void DestroyUntimed(benchmark::State& state, Impl* impl) {
    state.PauseTiming();
    delete impl;
    ConsolidateHeap();
    state.ResumeTiming();
}

// Uniform operations over the three maps.
struct Own {
    static constexpr const char* kName = "COpenHashMap";
    OwnMap map;
    Own() { map.InitIntInt(); }
    void Insert(int32_t key, int32_t value) { map.Insert(key, value); }
    const int32_t* Find(int32_t key) const {
        auto* entry = map.Find(key);
        return entry != nullptr ? &entry->value : nullptr;
    }
    void Erase(int32_t key) { map.Delete(key); }
    size_t Size() const { return static_cast<size_t>(map.GetCount()); }
};

template <typename Map>
struct Peer {
    Map map;
    void Insert(int32_t key, int32_t value) { map.insert_or_assign(key, value); }
    const int32_t* Find(int32_t key) const {
        auto it = map.find(key);
        return it != map.end() ? &it->second : nullptr;
    }
    void Erase(int32_t key) { map.erase(key); }
    size_t Size() const { return map.size(); }
};

struct StdMap : Peer<std::unordered_map<int32_t, int32_t>> {
    static constexpr const char* kName = "std_unordered_map";
};
struct AbslMap : Peer<absl::flat_hash_map<int32_t, int32_t>> {
    static constexpr const char* kName = "absl_flat_hash_map";
};

template <typename Impl>
void Fill(Impl& impl, const KeySets& keys) {
    for (int32_t key : keys.inserted)
        impl.Insert(key, key ^ 0x55);
}

// Fails the row when a map computed something else than expected.
void Expect(benchmark::State& state, int64_t got, int64_t expected, const char* what) {
    if (got == expected) return;
    const std::string message =
        std::string(what) + " is " + std::to_string(got) + ", expected " + std::to_string(expected);
    state.SkipWithError(message.c_str());
}

// The sum BenchFind must see: the stored values of the hits, 1 per miss.
int64_t ExpectedSum(const KeySets& keys, bool hit) {
    if (!hit) return static_cast<int64_t>(keys.misses.size());
    int64_t sum = 0;
    for (int32_t key : keys.inserted)
        sum += key ^ 0x55;
    return sum;
}

template <typename Impl>
void BenchInsert(benchmark::State& state, size_t count) {
    const KeySets& keys = Keys(count);
    size_t size = 0;
    for (auto _ : state) {
        auto* impl = new Impl;
        Fill(*impl, keys);
        benchmark::DoNotOptimize(impl);
        size = impl->Size();
        DestroyUntimed(state, impl);
    }
    Expect(state, static_cast<int64_t>(size), static_cast<int64_t>(count), "the count");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(count));
}

template <typename Impl>
void BenchFind(benchmark::State& state, size_t count, bool hit) {
    const KeySets& keys = Keys(count);
    auto* impl = new Impl;
    Fill(*impl, keys);
    const std::vector<int32_t>& probes = hit ? keys.lookups : keys.misses;
    int64_t sum = 0;
    for (auto _ : state) {
        sum = 0;
        for (int32_t key : probes) {
            const int32_t* value = impl->Find(key);
            sum += value != nullptr ? *value : 1;
        }
        benchmark::DoNotOptimize(sum);
    }
    Expect(state, sum, ExpectedSum(keys, hit), "the sum of the values found");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(count));
    delete impl; // after the timed loop
    ConsolidateHeap();
}

template <typename Impl>
void BenchErase(benchmark::State& state, size_t count) {
    const KeySets& keys = Keys(count);
    size_t left = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto* impl = new Impl;
        Fill(*impl, keys);
        state.ResumeTiming();
        for (int32_t key : keys.lookups)
            impl->Erase(key);
        benchmark::DoNotOptimize(impl);
        left = impl->Size();
        DestroyUntimed(state, impl);
    }
    Expect(state, static_cast<int64_t>(left), 0, "the count after erasing");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(count));
}

template <typename Impl>
void RegisterFor(size_t count) {
    const std::string suffix = std::string("/") + Impl::kName + "/" + std::to_string(count);
    benchmark::RegisterBenchmark(("HashInsert" + suffix).c_str(),
                                 [count](benchmark::State& state) { BenchInsert<Impl>(state, count); });
    benchmark::RegisterBenchmark(("HashFindHit" + suffix).c_str(),
                                 [count](benchmark::State& state) { BenchFind<Impl>(state, count, true); });
    benchmark::RegisterBenchmark(("HashFindMiss" + suffix).c_str(),
                                 [count](benchmark::State& state) { BenchFind<Impl>(state, count, false); });
    benchmark::RegisterBenchmark(("HashErase" + suffix).c_str(),
                                 [count](benchmark::State& state) { BenchErase<Impl>(state, count); });
}

const bool g_registered = [] {
    for (size_t count : {size_t{1000}, size_t{100000}, size_t{1000000}}) {
        RegisterFor<Own>(count);
        RegisterFor<StdMap>(count);
        RegisterFor<AbslMap>(count);
    }
    return true;
}();

} // namespace
