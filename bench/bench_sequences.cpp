// Sequence playback per step.
//
// Sequences/Update/<n>: n sequence elements on one layer of a running room,
// each playing a looping sequence of 8 graphic tracks whose position,
// rotation and scale sub-tracks animate (linear ramps), updated as the step
// updates them (UpdateRoomSequences: head advance, loop mode, the track
// evaluation with its parameter sub-tracks and node matrices, the gathering
// of crossed keyframes). The counter time_per_track gives the time of one
// track's evaluation in one step, which stays flat from 100 to 1,000 to
// 10,000 elements while the update is linear; every element must end at the
// same head with the ramp's position in its first node.
#include "BenchRoots.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Core/GC.h"
#include "Core/RunState.h"
#include "Objects/ObjectMain.h"
#include "Platform/MainThread.h"
#include "Platform/MemoryManager.h"
#include "Room/LayerMain.h"
#include "Room/RoomMain.h"
#include "Room/RoomServices.h"
#include "Room/RoomStart.h"
#include "Room/RoomTable.h"
#include "Sequences/ParameterTrack.h"
#include "Sequences/SequencePlayback.h"

namespace {

constexpr int kTracks = 8;
constexpr float kLength = 120.0f;

CSequenceRealTrack* Ramp(const char* name, std::vector<float> from, std::vector<float> to) {
    auto* track = new CSequenceRealTrack();
    track->name = strdup(name);
    ResolveParameterTrackId(track);
    track->interpolation = 1;
    for (const auto& [frame, values] : {std::pair{0.0f, from}, std::pair{kLength, to}}) {
        CKeyFrameStore<CRealTrackKey*>::ChannelMap map;
        map.InitIntPtrSingle();
        for (size_t c = 0; c < values.size(); ++c) {
            auto* key = new CRealTrackKey();
            key->channel = static_cast<int32_t>(c);
            key->value = values[c];
            map.Insert(static_cast<int32_t>(c), key);
        }
        track->OwnStore()->AddKeyframe(frame, 1.0f, false, false, map);
    }
    return track;
}

class Scene {
public:
    explicit Scene(int elements) {
        MemoryManager_InitLock();
        MarkMainThread();
        InstallBenchGlobalRoots();
        SetRoomServices(&GetRoomModuleServices());
        SetSequenceServices(&GetSequenceModuleServices());
        InitObjectTable();
        SetRoomCount(1);
        auto* room = new CRoom();
        room->name = "rm_sequences";
        room->sourceEntry = m_entryBytes;
        room->creationList = std::make_shared<RoomCreationList>();
        SetRoomSlot(0, room, room->name.c_str());
        BeginRoom(0, true);

        m_sequence = SequenceManager::CreateSequence();
        m_sequence->length = kLength;
        m_sequence->loopmode = kSequenceLoop;
        m_sequence->playbackSpeed = 1.0f;
        m_sequence->playbackSpeedType = kSpeedPerGameFrame;
        for (int t = 0; t < kTracks; ++t) {
            auto* track = new CSequenceGraphicTrack();
            CKeyFrameStore<CGraphicTrackKey*>::ChannelMap map;
            map.InitIntPtrSingle();
            auto* key = new CGraphicTrackKey();
            key->channel = 0;
            map.Insert(0, key);
            track->OwnStore()->AddKeyframe(0.0f, kLength, false, false, map);
            track->PushSubTrack(Ramp("position", {0.0f, 0.0f}, {kLength, 2.0f * kLength}));
            track->PushSubTrack(Ramp("rotation", {0.0f}, {360.0f}));
            track->PushSubTrack(Ramp("scale", {1.0f, 1.0f}, {2.0f, 3.0f}));
            m_sequence->PushTrack(track);
        }
        CLayer* layer = Run_Room->CreateLayer(0, "sequences");
        for (int i = 0; i < elements; ++i) {
            auto* element = AllocElement<CLayerSequenceElement>();
            element->sequenceIndex = m_sequence->index;
            element->x = static_cast<float>(i % 640);
            Run_Room->AddLayerElement(layer, element, true);
            m_elements.push_back(element);
        }
    }
    ~Scene() {
        Room_ResetTransitionState();
        FreeAllRooms();
        FreeAllSequencesAndCurves();
        GCCollectAll();
        FreeObjectTable();
        SetSequenceServices(nullptr);
        SetRoomServices(nullptr);
    }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    static void Step() { SequenceManager::UpdateRoomSequences(Run_Room); }

    // Every element at the same head, its first node at the ramp's position.
    bool Consistent() const {
        const CSequenceInstanceObject* first = SequenceManager::GetInstance(m_elements[0]->sequenceInstance);
        if (first == nullptr || first->activeTracks == nullptr) return false;
        const float head = first->m_headPosition;
        for (const CLayerSequenceElement* element : m_elements) {
            const CSequenceInstanceObject* instance = SequenceManager::GetInstance(element->sequenceInstance);
            if (instance == nullptr || instance->m_headPosition != head || instance->activeTracks == nullptr)
                return false;
            if (std::fabs(instance->activeTracks->values.posx - head) > 1e-3f) return false;
        }
        return true;
    }

private:
    uint8_t m_entryBytes[16] = {};
    CSequenceObject* m_sequence = nullptr;
    std::vector<CLayerSequenceElement*> m_elements;
};

void BM_SequenceUpdate(benchmark::State& state) {
    const auto elements = static_cast<int>(state.range(0));
    Scene scene(elements);
    Scene::Step();
    for (auto _ : state) {
        Scene::Step();
        benchmark::ClobberMemory();
    }
    if (!scene.Consistent()) {
        state.SkipWithError("the elements did not all reach the same evaluated head");
        return;
    }
    state.counters["steps_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // Seconds per track and step (printed with its SI prefix).
    state.counters["time_per_track"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(elements) * kTracks,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_SequenceUpdate)
    ->Name("Sequences/Update")
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMicrosecond);

} // namespace
