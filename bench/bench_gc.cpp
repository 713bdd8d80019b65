// Collector throughput against the Lua 5.4 interpreter's collector.
//
// GCAlloc: 100,000 short-lived structs with two number fields are made and
// then collected; the time is for making and collecting all of them (Lua:
// the same number of two-field tables, then collectgarbage()).
// GCFullPause: 100,000 live structs held by one array are marked by a full
// collection that frees nothing; the time is the pause of that collection
// (Lua: collectgarbage() over an array of 100,000 live tables).
//
// Lua runs as a child process that reports its own timings; the samples are
// replayed as manual times so that both sides print in the same table.
#include "Files/Code/Code_Variable.h"
#include "Files/Code/GC.h"
#include "Files/Code/GCThread.h"
#include "Files/Code/VVObject.h"
#include "Files/Code/VVObjectKinds.h"
#include "Files/Code/ValueArray.h"
#include "Files/Run/RunServices.h"

#include "ScriptPeers.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace bench_peers;

constexpr int kObjects = 100000;
constexpr int kSamples = 15;

// ---------------------------------------------------------------------------
// Lua side.

// Prints one line per sample: "alloc <seconds>" or "pause <seconds>".
// The script expects n and samples to be set before it.
const char* const kLuaScript = "for s = 1, samples do "
                               "  collectgarbage() "
                               "  local t0 = os.clock() "
                               "  for i = 1, n do local t = {x = i, y = i} end "
                               "  collectgarbage() "
                               "  print(string.format(\"alloc %.9f\", os.clock() - t0)) "
                               "end "
                               "local live = {} "
                               "for i = 1, n do live[i] = {x = i} end "
                               "for s = 1, samples do "
                               "  collectgarbage() "
                               "  local t0 = os.clock() "
                               "  collectgarbage() "
                               "  print(string.format(\"pause %.9f\", os.clock() - t0)) "
                               "end ";

// The samples of one run of the script, by tag ("alloc", "pause").
const std::map<std::string, std::vector<double>>& Lua() {
    static const std::map<std::string, std::vector<double>> samples =
        PeerSamples("lua5.4 -e 'local n = " + std::to_string(kObjects) +
                    " local samples = " + std::to_string(kSamples) + " " + kLuaScript + "'");
    return samples;
}

void LuaReplay(benchmark::State& state, const char* tag) {
    static const std::vector<double> none;
    auto it = Lua().find(tag);
    ReplaySamples(state, it != Lua().end() ? it->second : none,
                  "lua5.4 did not run (install the lua5.4 package)");
    state.SetItemsProcessed(state.iterations() * kObjects);
}

void LuaAlloc(benchmark::State& state) {
    LuaReplay(state, "alloc");
}
void LuaPause(benchmark::State& state) {
    LuaReplay(state, "pause");
}

// ---------------------------------------------------------------------------
// Our side.

// The runtime as the game data loading leaves it: a global object in
// generation 4 holding the root container.
class Runtime {
public:
    Runtime() {
        MemoryManager_InitLock();
        MarkMainThread();
        GCSetEnabled(true);
        GCSetAutomatic(true);
        SetNewObjectGeneration(4);
        g_pGlobalObject = VVObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        g_pRootContainer = new GCObjectContainer();
        g_pGlobalObject->AddObject("@@ObjectContainer@@", g_pRootContainer, 0);
        SetNewObjectGeneration(0);
        g_GCGenerations[4].Remember(g_pGlobalObject);
    }
    ~Runtime() {
        GCDropGlobalRoots();
        GCCollectAll();
        GCResetGenerations();
        StopGCThread();
    }
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
};

using Clock = std::chrono::steady_clock;

VVObjectBase* NewPoint(int slotX, int slotY, int i) {
    VVObjectBase* object = VVObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    SetPlainStructPrototype(object);
    object->AddRealBySlot(slotX, i, PROPERTY_DEFAULT);
    object->AddRealBySlot(slotY, i, PROPERTY_DEFAULT);
    return object;
}

void OwnAlloc(benchmark::State& state) {
    Runtime runtime;
    const int slotX = FindOrAddVariableSlot("x");
    const int slotY = FindOrAddVariableSlot("y");
    GCCollect(4);
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < kObjects; ++i)
            benchmark::DoNotOptimize(NewPoint(slotX, slotY, i));
        GCCollect(0);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.SetItemsProcessed(state.iterations() * kObjects);
}

void OwnPause(benchmark::State& state) {
    Runtime runtime;
    const int slotX = FindOrAddVariableSlot("x");
    ValueArray* array = CreateArray();
    {
        RValue arrayValue;
        arrayValue.pArray = array;
        arrayValue.flags = 0;
        arrayValue.kind = VALUE_ARRAY;
        g_pGlobalObject->AddValue("live", &arrayValue, PROPERTY_DEFAULT);
        arrayValue.ReleaseIfCounted();
    }
    array->items = static_cast<RValue*>(MEMORY_ALLOC_ZERO(uint64_t{kObjects} * sizeof(RValue)));
    array->length = kObjects;
    GCPushRoot(array->holder);
    for (int i = 0; i < kObjects; ++i) {
        VVObjectBase* object = VVObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        SetPlainStructPrototype(object);
        object->AddRealBySlot(slotX, i, PROPERTY_DEFAULT);
        RValue value;
        value.pObject = object;
        value.flags = 0;
        value.kind = VALUE_OBJECT;
        array->items[i].AssignFrom(value);
    }
    GCPopRoots(1);
    GCCollect(4);
    GCCollect(4);
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        GCCollect(4);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.SetItemsProcessed(state.iterations() * kObjects);
}

const bool kRegistered = [] {
    const std::string size = std::to_string(kObjects);
    benchmark::RegisterBenchmark(("GCAlloc/VVObject/" + size).c_str(), OwnAlloc)
        ->UseManualTime()
        ->Iterations(kSamples)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("GCAlloc/Lua54/" + size).c_str(), LuaAlloc)
        ->UseManualTime()
        ->Iterations(kSamples)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("GCFullPause/VVObject/" + size).c_str(), OwnPause)
        ->UseManualTime()
        ->Iterations(kSamples)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("GCFullPause/Lua54/" + size).c_str(), LuaPause)
        ->UseManualTime()
        ->Iterations(kSamples)
        ->Unit(benchmark::kMillisecond);
    return true;
}();

} // namespace
