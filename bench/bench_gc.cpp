// Collector throughput against the Lua 5.4 interpreter's collector.
//
// GCAlloc: 100,000 short-lived structs with two number fields are made and
// then collected; the time is for making them, reading both fields back and
// collecting all of them, freeing included (Lua: the same number of two-field
// tables, then collectgarbage()).
// GCFullPause: 100,000 live structs held by one array are marked by a full
// collection that frees nothing; the time is the pause of that collection
// (Lua: collectgarbage() over an array of 100,000 live tables).
//
// Both sides are timed by process CPU time (what os.clock reads), so work
// done on another thread of ours counts too. Lua runs as a child process that
// reports its own timings; the samples are replayed as manual times so that
// both sides print in the same table. Both sides also report what they
// computed: the sum of the fields read back (x + y of every struct made, x of
// every live struct after the pause) and how many of the structs are alive
// after the collection; a row whose figures differ from the other side's
// fails.
#include "Files/Code/Code_Variable.h"
#include "Files/Code/GC.h"
#include "Files/Code/GCThread.h"
#include "Files/Code/VVObject.h"
#include "Files/Code/VVObjectKinds.h"
#include "Files/Code/ValueArray.h"
#include "Files/Run/RunServices.h"

#include "ScriptPeers.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace bench_peers;

constexpr int kObjects = 100000;
constexpr int kSamples = 15;

// ---------------------------------------------------------------------------
// Lua side.

// Prints one line per sample, "alloc <seconds>" or "pause <seconds>", and the
// figures to compare: "allocsum" (per sample), "alloclive", "pausesum",
// "pauselive". Survivors are counted through a table with weak keys, filled
// outside the timed parts (a weak table would add work to the collections
// being timed). The script expects n and samples to be set before it.
const char* const kLuaScript =
    "for s = 1, samples do "
    "  collectgarbage() "
    "  local t0 = os.clock() "
    "  local sum = 0 "
    "  for i = 1, n do local t = {x = i, y = i} sum = sum + t.x + t.y end "
    "  collectgarbage() "
    "  print(string.format(\"alloc %.9f\", os.clock() - t0)) "
    "  print(string.format(\"allocsum %.17g\", sum)) "
    "end "
    "local function count(w) local c = 0 for _ in pairs(w) do c = c + 1 end return c end "
    "local made = setmetatable({}, {__mode = \"k\"}) "
    "local function make() for i = 1, n do local t = {x = i, y = i} made[t] = true end end "
    "make() "
    "collectgarbage() "
    "print(\"alloclive \" .. count(made)) "
    "local live = {} "
    "for i = 1, n do live[i] = {x = i} end "
    "for s = 1, samples do "
    "  collectgarbage() "
    "  local t0 = os.clock() "
    "  collectgarbage() "
    "  print(string.format(\"pause %.9f\", os.clock() - t0)) "
    "end "
    "local held = setmetatable({}, {__mode = \"k\"}) "
    "for i = 1, n do held[live[i]] = true end "
    "collectgarbage() "
    "local sum = 0 "
    "for i = 1, n do sum = sum + live[i].x end "
    "print(string.format(\"pausesum %.17g\", sum)) "
    "print(\"pauselive \" .. count(held)) ";

// The samples of one run of the script, by tag ("alloc", "pause", and the
// figures).
const std::map<std::string, std::vector<double>>& Lua() {
    static const std::map<std::string, std::vector<double>> samples =
        PeerSamples("lua5.4 -e 'local n = " + std::to_string(kObjects) +
                    " local samples = " + std::to_string(kSamples) + " " + kLuaScript + "'");
    return samples;
}

// What one side computed.
struct Figures {
    bool valid = false;
    double sum = 0;
    double live = 0;
};

// Lua's figures for a tag prefix ("alloc", "pause"); every sample's sum must
// agree. Invalid when Lua did not run.
Figures LuaFigures(const std::string& tag) {
    Figures figures;
    auto sums = Lua().find(tag + "sum");
    auto live = Lua().find(tag + "live");
    if (sums == Lua().end() || live == Lua().end() || sums->second.empty() || live->second.empty())
        return figures;
    figures.sum = sums->second.front();
    for (double sum : sums->second)
        if (sum != figures.sum) figures.sum = -1;
    figures.live = live->second.front();
    figures.valid = true;
    return figures;
}

// Our figures, kept for the Lua rows (ours run first).
std::map<std::string, Figures>& OwnFigures() {
    static std::map<std::string, Figures> figures;
    return figures;
}

// Fails the row (false) when both sides ran and their figures differ.
bool CheckFigures(benchmark::State& state, const std::string& tag) {
    auto own = OwnFigures().find(tag);
    const Figures lua = LuaFigures(tag);
    if (own == OwnFigures().end() || !own->second.valid || !lua.valid) return true;
    if (own->second.sum == lua.sum && own->second.live == lua.live) return true;
    char message[256];
    std::snprintf(message, sizeof message, "%s: ours sum %.17g alive %.17g, lua sum %.17g alive %.17g",
                  tag.c_str(), own->second.sum, own->second.live, lua.sum, lua.live);
    state.SkipWithError(message);
    return false;
}

void LuaReplay(benchmark::State& state, const char* tag) {
    static const std::vector<double> none;
    auto it = Lua().find(tag);
    if (!CheckFigures(state, tag)) return;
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

VVObjectBase* NewPoint(int slotX, int slotY, int i) {
    VVObjectBase* object = VVObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    SetPlainStructPrototype(object);
    object->AddRealBySlot(slotX, i, PROPERTY_DEFAULT);
    object->AddRealBySlot(slotY, i, PROPERTY_DEFAULT);
    return object;
}

// The number field a struct holds under the slot id (0 when absent).
double ReadNumber(const VVObjectBase* object, int slotId) {
    const RValue* cell = object->FindSlot(slotId);
    return cell != nullptr ? cell->val : 0.0;
}

// A collection with everything it found dead freed: work handed to the
// collector thread is waited for and the main thread's release step run.
void CollectAndFree(int32_t target) {
    GCCollect(target);
    GCWaitForThread();
    GCReleaseFreeList();
}

void OwnAlloc(benchmark::State& state) {
    Runtime runtime;
    const int slotX = FindOrAddVariableSlot("x");
    const int slotY = FindOrAddVariableSlot("y");
    GetStructPrototype();
    CollectAndFree(4);
    Figures figures;
    figures.valid = true;
    bool first = true;
    for (auto _ : state) {
        const int32_t liveBefore = g_GCRegistry.m_liveCount;
        const double start = ProcessCpuSeconds();
        double sum = 0;
        for (int i = 1; i <= kObjects; ++i) {
            VVObjectBase* object = NewPoint(slotX, slotY, i);
            sum = sum + ReadNumber(object, slotX) + ReadNumber(object, slotY);
        }
        CollectAndFree(0);
        state.SetIterationTime(ProcessCpuSeconds() - start);
        // Every sample must compute the same sum.
        if (first || sum != figures.sum) figures.sum = first ? sum : -1;
        first = false;
        figures.live = g_GCRegistry.m_liveCount - liveBefore;
    }
    OwnFigures()["alloc"] = figures;
    if (!CheckFigures(state, "alloc")) return;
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
    GetStructPrototype();
    const int32_t liveBefore = g_GCRegistry.m_liveCount;
    GCPushRoot(array->holder);
    for (int i = 1; i <= kObjects; ++i) {
        VVObjectBase* object = VVObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        SetPlainStructPrototype(object);
        object->AddRealBySlot(slotX, i, PROPERTY_DEFAULT);
        RValue value;
        value.pObject = object;
        value.flags = 0;
        value.kind = VALUE_OBJECT;
        array->items[i - 1].AssignFrom(value);
    }
    GCPopRoots(1);
    CollectAndFree(4);
    CollectAndFree(4);
    for (auto _ : state) {
        const double start = ProcessCpuSeconds();
        CollectAndFree(4);
        state.SetIterationTime(ProcessCpuSeconds() - start);
    }
    Figures figures;
    figures.valid = true;
    figures.live = g_GCRegistry.m_liveCount - liveBefore;
    for (int i = 0; i < kObjects; ++i)
        if ((array->items[i].kind & KIND_MASK) == VALUE_OBJECT)
            figures.sum += ReadNumber(array->items[i].pObject, slotX);
    OwnFigures()["pause"] = figures;
    if (!CheckFigures(state, "pause")) return;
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
