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
// reports its own timings and takes each of its samples just before ours, so
// that the two sides meet the same load of the machine; its samples are
// replayed as manual times so that both sides print in the same table. Both sides also report what they
// computed: the sum of the fields read back (x + y of every struct made, x of
// every live struct after the pause) and how many of the structs are alive
// after the collection; a row whose figures differ from the other side's
// fails.
#include "Core/GC.h"
#include "Core/Internal/GCThread.h"
#include "Core/VVObject.h"
#include "Core/VVObjectKinds.h"
#include "Core/ValueArray.h"
#include "Core/Variable.h"
#include "Platform/MainThread.h"

#include "BenchRuntime.h"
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

// Runs one step per line read: "alloc" and "pause" take one sample each and
// print "<tag> <seconds>" with, for "alloc", the sum read back ("allocsum");
// "alloclive" and "pausefigures" print the figures to compare ("alloclive";
// "pausesum" and "pauselive"). Every step ends with the line "done". The
// array of live tables is made at the first "pause". Survivors are counted
// through a table with weak keys, filled outside the timed parts (a weak
// table would add work to the collections being timed). The script expects n
// to be set before it.
const char* const kLuaScript =
    "local live = nil "
    "local function count(w) local c = 0 for _ in pairs(w) do c = c + 1 end return c end "
    "for line in io.lines() do "
    "  if line == \"alloc\" then "
    "    collectgarbage() "
    "    local t0 = os.clock() "
    "    local sum = 0 "
    "    for i = 1, n do local t = {x = i, y = i} sum = sum + t.x + t.y end "
    "    collectgarbage() "
    "    print(string.format(\"alloc %.9f\", os.clock() - t0)) "
    "    print(string.format(\"allocsum %.17g\", sum)) "
    "  elseif line == \"alloclive\" then "
    "    local made = setmetatable({}, {__mode = \"k\"}) "
    "    local function make() for i = 1, n do local t = {x = i, y = i} made[t] = true end end "
    "    make() "
    "    collectgarbage() "
    "    print(\"alloclive \" .. count(made)) "
    "  elseif line == \"pause\" then "
    "    if live == nil then live = {} for i = 1, n do live[i] = {x = i} end end "
    "    collectgarbage() "
    "    local t0 = os.clock() "
    "    collectgarbage() "
    "    print(string.format(\"pause %.9f\", os.clock() - t0)) "
    "  elseif line == \"pausefigures\" and live ~= nil then "
    "    local held = setmetatable({}, {__mode = \"k\"}) "
    "    for i = 1, n do held[live[i]] = true end "
    "    collectgarbage() "
    "    local sum = 0 "
    "    for i = 1, n do sum = sum + live[i].x end "
    "    print(string.format(\"pausesum %.17g\", sum)) "
    "    print(\"pauselive \" .. count(held)) "
    "  end "
    "  print(\"done\") "
    "  io.stdout:flush() "
    "end ";

// The Lua process, kept for the whole run and asked for one sample just
// before each sample of ours, so that both sides are measured under the same
// load of the machine (which changes within seconds here).
PeerProcess& Lua() {
    static PeerProcess peer({"lua5.4", "-e", "local n = " + std::to_string(kObjects) + " " + kLuaScript});
    return peer;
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
    const auto& samples = Lua().Samples();
    auto sums = samples.find(tag + "sum");
    auto live = samples.find(tag + "live");
    if (sums == samples.end() || live == samples.end() || sums->second.empty() || live->second.empty())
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

// Replays Lua's samples of the step, taken beside ours (or now, when our row
// did not run).
void LuaReplay(benchmark::State& state, const char* tag, const char* figuresStep) {
    static const std::vector<double> none;
    PeerProcess& lua = Lua();
    lua.Fill(tag, tag, kSamples);
    if (lua.Samples().count(std::string(tag) + "live") == 0) lua.Step(figuresStep);
    auto it = lua.Samples().find(tag);
    if (!CheckFigures(state, tag)) return;
    ReplaySamples(state, it != lua.Samples().end() ? it->second : none,
                  "lua5.4 did not run (install the lua5.4 package)");
    state.SetItemsProcessed(state.iterations() * kObjects);
}

void LuaAlloc(benchmark::State& state) {
    LuaReplay(state, "alloc", "alloclive");
}
void LuaPause(benchmark::State& state) {
    LuaReplay(state, "pause", "pausefigures");
}

// ---------------------------------------------------------------------------
// Our side.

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
    bench_runtime::Runtime runtime;
    const int slotX = FindOrAddVariableSlot("x");
    const int slotY = FindOrAddVariableSlot("y");
    GetStructPrototype();
    CollectAndFree(4);
    Figures figures;
    figures.valid = true;
    bool first = true;
    PeerProcess& lua = Lua();
    for (auto _ : state) {
        lua.Step("alloc");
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
    lua.Step("alloclive");
    OwnFigures()["alloc"] = figures;
    if (!CheckFigures(state, "alloc")) return;
    state.SetItemsProcessed(state.iterations() * kObjects);
}

void OwnPause(benchmark::State& state) {
    bench_runtime::Runtime runtime;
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
    PeerProcess& lua = Lua();
    for (auto _ : state) {
        lua.Step("pause");
        const double start = ProcessCpuSeconds();
        CollectAndFree(4);
        state.SetIterationTime(ProcessCpuSeconds() - start);
    }
    lua.Step("pausefigures");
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
