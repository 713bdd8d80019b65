// Rollback game state: saving and loading the instance part of a state for a
// room of 1,000 managed instances with 10 variables each (numbers, a bool,
// a string and a small array), against memcpy of the same bytes, the limit
// of any save or load. A rollback game saves one state a frame and loads one
// for every re-simulation, so the counters give the time per state and the
// states per second beside the MB per second.
//
// Both sides are timed by the benchmark's clock over the same bytes: the
// save must write the bytes of the first save on every iteration, the copy
// must hold the state's bytes, and a load must leave a room that saves
// those bytes again.
#include "../tests/Objects/EventCodeSupport.h"
#include "Base/IBuffer.h"
#include "BenchRoots.h"
#include "Core/GC.h"
#include "Core/Method.h"
#include "Core/RunState.h"
#include "Core/Variable.h"
#include "Multiplayer/RollbackState.h"
#include "Objects/Instance.h"
#include "Objects/ObjectLists.h"
#include "Objects/ObjectMain.h"
#include "Platform/MainThread.h"
#include "Platform/MemoryManager.h"
#include "Room/RoomInstances.h"
#include "Room/RoomMain.h"
#include "Room/RoomServices.h"
#include "Room/RoomStart.h"
#include "Room/RoomTable.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kInstances = 1000;

// A running room of kInstances managed instances with 10 variables each.
class RollbackRoom {
public:
    RollbackRoom() {
        MemoryManager_InitLock();
        MarkMainThread();
        g_GC.threadMode = false;
        InstallBenchGlobalRoots();
        SetRoomServices(&GetRoomModuleServices());
        InitObjectTable();
        CObjectResource* object = CreateObjectResource(0, "obj_fighter", -1);
        object->m_flags |= OBJECT_RESOURCE_FLAG_MANAGED;
        AddInternalObject(1);
        PrepareObjectEvents();
        SetRoomCount(1);
        auto* room = new CRoom();
        room->name = "rm_rollback";
        room->sourceEntry = m_entryBytes;
        room->creationList = std::make_shared<RoomCreationList>();
        SetRoomSlot(0, room, room->name.c_str());
        BeginRoom(0, true);

        const char* const numbers[] = {"hp", "mp", "stamina", "charge", "facing", "combo", "timer"};
        for (int i = 0; i < kInstances; ++i) {
            CInstance* instance =
                Run_Room->CreateInstance(static_cast<float>(i % 640), static_cast<float>(i / 640), 0);
            instance->SetHSpeed(1.0f);
            VVObjectBase* object = AsObject(instance);
            for (const char* name : numbers) {
                RValue* cell = object->GetOrCreateSlot(FindOrAddVariableSlot(name));
                *cell = MakeRealValue(i * 0.5);
                cell->flags = PROPERTY_DEFAULT;
            }
            RValue* grounded = object->GetOrCreateSlot(FindOrAddVariableSlot("grounded"));
            grounded->InitBool(static_cast<uint8_t>(i & 1));
            grounded->flags = PROPERTY_DEFAULT;
            RValue* state = object->GetOrCreateSlot(FindOrAddVariableSlot("state"));
            SetStringValue(state, "running");
            state->flags = PROPERTY_DEFAULT;
            RValue* inputs = object->GetOrCreateSlot(FindOrAddVariableSlot("inputs"));
            inputs->kind = VALUE_UNDEFINED;
            for (int k = 0; k < 3; ++k) {
                const RValue item = MakeRealValue(k);
                SetValueAtIndex(inputs, &item, nullptr, k);
            }
            inputs->flags = PROPERTY_DEFAULT;
        }
    }
    ~RollbackRoom() {
        Room_ResetTransitionState();
        FreeAllRooms();
        DestroyAllInstances();
        GCCollectAll();
        FreeObjectTable();
        SetRoomServices(nullptr);
    }
    RollbackRoom(const RollbackRoom&) = delete;
    RollbackRoom& operator=(const RollbackRoom&) = delete;

    // One save into the buffer (rewound first).
    static bool Save(IBuffer& buffer, std::vector<int32_t>* ids) {
        buffer.Seek(0, 0);
        int32_t count = 0;
        return SerializeInstances(&buffer, ids, &count) && count == kInstances;
    }

private:
    uint8_t m_entryBytes[16] = {};
};

bool SameBytes(const IBuffer& buffer, const std::vector<uint8_t>& bytes) {
    return buffer.GetPosition() == static_cast<int32_t>(bytes.size()) &&
           std::memcmp(buffer.GetData(), bytes.data(), bytes.size()) == 0;
}

void SetCounters(benchmark::State& state, size_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["states_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["s_per_state"] = benchmark::Counter(
        static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["state_bytes"] = static_cast<double>(bytes);
}

// The state's bytes and id list, saved once.
std::vector<uint8_t> SavedState(std::vector<int32_t>* ids) {
    Buffer_Standard buffer(1 << 16, BUFFER_KIND_GROW, 1);
    RollbackRoom::Save(buffer, ids);
    return std::vector<uint8_t>(buffer.GetData(), buffer.GetData() + buffer.GetPosition());
}

void BM_SaveOurs(benchmark::State& state) {
    RollbackRoom room;
    std::vector<int32_t> ids;
    const std::vector<uint8_t> reference = SavedState(&ids);
    Buffer_Standard buffer(1 << 16, BUFFER_KIND_GROW, 1);
    for (auto _ : state) {
        RollbackRoom::Save(buffer, &ids);
        benchmark::DoNotOptimize(buffer.GetData());
    }
    if (!SameBytes(buffer, reference)) state.SkipWithError("a save wrote other bytes than the first");
    SetCounters(state, reference.size());
}

void BM_LoadOurs(benchmark::State& state) {
    RollbackRoom room;
    std::vector<int32_t> ids;
    const std::vector<uint8_t> reference = SavedState(&ids);
    Buffer_Standard input(static_cast<int32_t>(reference.size()), BUFFER_KIND_FIXED, 1);
    std::memcpy(input.GetData(), reference.data(), reference.size());
    bool loaded = true;
    int64_t loads = 0;
    for (auto _ : state) {
        input.Seek(0, 0);
        loaded = DeserializeInstances(&input, &ids) && loaded;
        // Each load makes the strings and arrays anew; the collector, which
        // a game runs every frame, frees the old ones outside the timing.
        if (++loads % 64 == 0) {
            state.PauseTiming();
            GCCollectAll();
            state.ResumeTiming();
        }
    }
    // The room the loads left saves the same state again.
    std::vector<int32_t> after;
    Buffer_Standard check(1 << 16, BUFFER_KIND_GROW, 1);
    RollbackRoom::Save(check, &after);
    if (!loaded || !SameBytes(check, reference) || after != ids)
        state.SkipWithError("a load did not restore the saved state");
    SetCounters(state, reference.size());
}

// The limit: the same bytes copied by memcpy into a buffer of their size.
void BM_Memcpy(benchmark::State& state) {
    std::vector<uint8_t> reference;
    {
        RollbackRoom room;
        std::vector<int32_t> ids;
        reference = SavedState(&ids);
    }
    Buffer_Standard target(static_cast<int32_t>(reference.size()), BUFFER_KIND_FIXED, 1);
    for (auto _ : state) {
        std::memcpy(target.GetData(), reference.data(), reference.size());
        benchmark::DoNotOptimize(target.GetData());
        benchmark::ClobberMemory();
    }
    target.Seek(0, static_cast<int32_t>(reference.size()));
    if (!SameBytes(target, reference)) state.SkipWithError("the copy does not hold the state");
    SetCounters(state, reference.size());
}

BENCHMARK(BM_SaveOurs)->Name("RollbackSave/RollbackState/1000")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy)->Name("RollbackSave/Memcpy/1000")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadOurs)->Name("RollbackLoad/RollbackState/1000")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy)->Name("RollbackLoad/Memcpy/1000")->Unit(benchmark::kMicrosecond);

} // namespace
