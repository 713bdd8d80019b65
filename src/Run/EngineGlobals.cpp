// The start-up order of the engine's globals, one row per global (or group
// of globals) with the position that fixes its turn. A global made from
// another comes after it. Globals of subsystems that are not built have no
// row; they join the table at their position when their subsystem lands
// (the layer-change list at 30). Tables that their areas make on first use
// (the vertex formats, the surfaces) need no row.
#include "Run/EngineGlobals.h"

#include "Base/Random.h"
#include "Core/GC.h"
#include "Core/Instance.h"
#include "Core/RunState.h"
#include "Room/RoomStart.h"
#include "Room/RoomTable.h"
#include "Time/TimeSource.h"

namespace {

// The collector's object registry: 128 free entries, the free list holding
// the one range 0 .. 127.
void InitCollectorRegistry() {
    if (g_GCRegistry.m_entries == nullptr) g_GCRegistry.Init(GCRegistry::kInitialCapacity);
}

// A pending instance list: empty (its block of 32 is made on first use).
void EmptyInstanceArray(CInstanceArray& array) {
    array.m_count = 0;
}

constexpr EngineGlobalRow kEngineGlobalRows[] = {
    {3, "collector registry", &InitCollectorRegistry},
    {29, "activation-change list", [] { EmptyInstanceArray(ActivationChangeArray); }},
    {31, "object-change list", [] { EmptyInstanceArray(PendingInstanceArray); }},
    {33, "persistent carry list", [] { g_PersistentCarryList.Free(); }},
    // The global source, the game source (active) and the parent of the
    // delayed calls.
    {35, "time-source root 0", [] { TimeSource_InitRoot(0); }},
    {36, "time-source root 1", [] { TimeSource_InitRoot(1); }},
    {37, "time-source root 2", [] { TimeSource_InitRoot(2); }},
    {38, "kept persistent rooms", [] { SetLiveRoomCount(0); }},
    // Speed 0 (none set), stamp and accumulated time 0, not paused.
    {39, "game clock",
     [] {
         g_GameClock.SetFPS(0.0);
         g_GameClock.SetPeriod(0);
     }},
    // The unseeded generator: the words seed 0 makes (38, 162, 567 ...).
    {64, "random generator", [] { SeedRandom(0); }},
    // Made from roots 0 and 1: it answers their indices only.
    {67, "time-source index map", &TimeSource_InitIndexMap},
    // The room table, its names and its room order: empty.
    {71, "room table", &ClearRoomTable},
};

bool g_done = false;

} // namespace

std::span<const EngineGlobalRow> GetEngineGlobalRows() {
    return kEngineGlobalRows;
}

void InitEngineGlobals() {
    if (g_done) return;
    g_done = true;
    for (const EngineGlobalRow& row : kEngineGlobalRows)
        row.init();
}
