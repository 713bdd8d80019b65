#include "Run/Step.h"

#include "Base/DebugServices.h"
#include "Base/WallpaperMode.h"
#include "Core/Exception.h"
#include "Core/GC.h"
#include "Core/Profiler.h"
#include "Core/RunState.h"
#include "Extensions/Extensions.h"
#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsStateCache.h"
#include "Graphics/GraphicsWindow.h"
#include "Graphics/LayerEffects.h"
#include "Graphics/TextureServices.h"
#include "Input/Gamepad.h"
#include "Input/InputState.h"
#include "Net/Networking.h"
#include "Objects/CollisionEvents.h"
#include "Objects/EventPasses.h"
#include "Objects/Events.h"
#include "Objects/Instance.h"
#include "Objects/Physics.h"
#include "Objects/RoomServices.h"
#include "Platform/Clock.h"
#include "Room/Particles.h"
#include "Room/RoomDraw.h"
#include "Room/RoomDrawState.h"
#include "Room/RoomDrawing.h"
#include "Room/RoomFlush.h"
#include "Room/RoomInstances.h"
#include "Room/RoomMain.h"
#include "Room/RoomServices.h"
#include "Run/Frame.h"
#include "Run/Launch.h"
#include "Run/OptionsIni.h"
#include "Run/Transitions.h"
#include "Sprites/Sequences.h"
#include "Video/PlatformServices.h"

#include <cstddef>
#include <vector>

namespace {

// The overlay's frame-time zones of the step.
constexpr uint32_t kZoneCollector = 0xFFFF0000;
constexpr uint32_t kZoneInput = 0xFF00FF00;
constexpr uint32_t kZoneDraw = 0xFF00FFFF;
constexpr uint32_t kZoneUpdate = 0xFF0000FF;

// Step broadcasts to the room's sequences: kind 3, sub-kind as the event.
constexpr int32_t kSequenceStepBroadcast = 3;

class Zone {
public:
    Zone(uint32_t colour, const char* label) { DebugTiming_BeginZone(colour, label); }
    ~Zone() { DebugTiming_EndZone(); }
    Zone(const Zone&) = delete;
    Zone& operator=(const Zone&) = delete;
};

bool ChangePending() {
    return RoomChangeRequest != kRoomChangeNone;
}

// The flush after a phase; true when the phase asked for a room change and
// the update ends.
bool FlushPhase() {
    {
        const ProfilerZone zone(kZoneUpdateActiveLists);
        UpdateActiveLists();
    }
    return ChangePending();
}

// The running room's active list in order, as the last walk that saw no
// change of the room lists found it; valid for that room while the lists'
// version is the one recorded.
struct ActiveOrder {
    std::vector<CInstance*> items;
    const CRoom* room = nullptr;
    uint64_t version = 0;
};
ActiveOrder g_activeOrder;

// How many instances ahead of the one being worked on the walk fetches.
constexpr size_t kFetchAhead = 8;

// Calls work(instance) for every instance of the active list from its head,
// each next instance taken before work runs on the one before it (so work
// may create, destroy and unlink instances), as a walk of the links does.
// While the room lists do not change, the walk reads the order an earlier
// walk recorded, so it can fetch the instances ahead of the work instead of
// waiting for each link; from a change on it follows the links. A walk of
// the links records the order when the lists stay unchanged through it.
template <typename Work>
void ForEachActive(Work&& work) {
    IRoomServices& services = GetRoomServices();
    CInstance* instance = services.ActiveListHead();
    const CRoom* room = Run_Room;
    ActiveOrder& order = g_activeOrder;
    // Only the room module's lists raise the version.
    if (room == nullptr || &services != &GetRoomModuleServices()) {
        // Walked by the links below.
    } else if (order.room == room && order.version == g_RoomListVersion) {
        // Walked by pointers, with the recorded version held: the loop's
        // state stays in registers across the work's calls.
        CInstance* const* item = order.items.data();
        CInstance* const* const end = item + order.items.size();
        CInstance* const* const fetchEnd = order.items.size() > kFetchAhead ? end - kFetchAhead : item;
        const uint64_t version = order.version;
        for (; item != end && version == g_RoomListVersion; ++item) {
            if (item < fetchEnd) {
                const CInstance* ahead = item[kFetchAhead];
                __builtin_prefetch(&ahead->m_flags);
                __builtin_prefetch(&ahead->image_speed);
            }
            work(*item);
        }
        if (item == end) return;
        // The lists changed during the work on the one before: its next, taken
        // before that work, is this one; the links lead on from it.
        instance = *item;
    } else {
        const uint64_t version = g_RoomListVersion;
        order.room = nullptr;
        order.items.clear();
        while (instance != nullptr && version == g_RoomListVersion) {
            CInstance* next = instance->m_pNextActive;
            order.items.push_back(instance);
            work(instance);
            instance = next;
        }
        if (version == g_RoomListVersion) {
            order.room = room;
            order.version = version;
        }
    }
    while (instance != nullptr) {
        CInstance* next = instance->m_pNextActive;
        work(instance);
        instance = next;
    }
}

// The animation advance that opens the update: previous positions kept,
// image indices advanced. Tells whether an instance runs a time line and
// whether one follows a path.
void AnimationPhase(bool* anyTimeline, bool* anyOnPath) {
    ForEachActive([&](CInstance* instance) {
        instance->xprevious = instance->x;
        instance->yprevious = instance->y;
        if (CInstancePathState* path = instance->m_pPathState; path != nullptr) {
            if (path->m_pathIndex >= 0) {
                path->m_previousPosition = path->m_position;
                *anyOnPath = true;
            }
            if ((instance->m_flags & INSTANCE_FLAG_TIMELINE_RUNNING) != 0 && path->m_timelineIndex >= 0)
                *anyTimeline = true;
        }
        instance->UpdateImageIndex();
    });
}

// Step events (HandleStep kind) after the sequences' broadcast of the same
// kind.
void StepEvents(CRoom* room, int32_t kind) {
    GetSequenceServices().BroadcastEvent(room, kSequenceStepBroadcast, kind);
    HandleStep(kind);
}

} // namespace

void Step_Movement(bool anyOnPath) {
    const ProfilerZone zone(kZoneHandleInstanceMovement);
    if (CPhysicsWorld* world = GetPhysicsServices().GetRoomWorld(); world != nullptr) {
        const ProfilerZone physics(kZonePhysicsWorldUpdate);
        world->Update(g_GameClock.GetFPS(), anyOnPath);
        return;
    }
    const DispatchPass pass;
    ForEachActive([&](CInstance* instance) { Instance_StepMotion(instance, pass.Stamp()); });
}

void DoUpdate() {
    const Zone zone(kZoneUpdate, "Update");
    CRoom* room = Run_Room;
    bool anyTimeline = false;
    bool anyOnPath = false;
    AnimationPhase(&anyTimeline, &anyOnPath);

    GetRoomServices().UpdateLayerScrolling();
    StepEvents(room, kEventSubtypeBeginStep);
    if (FlushPhase()) return;
    GetNetworkServices().ProcessNetworking();
    if (FlushPhase()) return;
    if (anyTimeline) {
        HandleTimelines();
        if (FlushPhase()) return;
    }
    HandleTimeSources();
    if (FlushPhase()) return;
    HandleAlarm();
    if (FlushPhase()) return;
    HandleKeyboard();
    if (FlushPhase()) return;
    HandleJoystick();
    if (FlushPhase()) return;
    HandleMouse();
    if (FlushPhase()) return;
    GetLayerEffects().StepLayerEffects(room);
    GetSequenceServices().UpdateRoomSequences(room);
    StepEvents(room, kEventSubtypeStep);
    if (FlushPhase()) return;
    GetSequenceServices().DispatchSpriteBroadcastMessages();
    GetSequenceServices().ClearSpriteBroadcastMessages();

    Step_Movement(anyOnPath);
    if (FlushPhase()) return;
    HandleOther();
    if (FlushPhase()) return;
    ProcessAsyncEvents();
    if (FlushPhase()) return;
    if (GetPhysicsServices().GetRoomWorld() == nullptr) {
        {
            const ProfilerZone zone(kZoneHandleCollision);
            HandleCollision();
        }
        if (FlushPhase()) return;
    }
    StepEvents(room, kEventSubtypeEndStep);
    if (FlushPhase()) return;

    {
        const ProfilerZone zone(kZoneParticleSystemUpdateAll);
        GetParticleServices().UpdateAll();
    }
    if (WallpaperMode) GetPlatformServices().ProcessWallpaperLink();
}

int64_t Step_FrameDelta() {
    return GetFrameTiming().frameDelta;
}

void FramePhase_Begin() {
    FrameTiming& t = GetFrameTiming();
    const int64_t now = Timing_Time();
    t.frameDelta = now - t.previousStepTime;
    t.previousStepTime = now;
    // An empty zone marks the frame's start in the overlay's timing.
    { const Zone marker(kZoneCollector, "Garbage Collector"); }
    MarkDeviceStateDirty(kCacheGroupsStates);
}

void FramePhase_IO() {
    const Zone zone(kZoneInput, "IO&Vurn");
    IO_StartStep();
    // Played-back steps take their input from the file alone.
    if (!IO_PlayingBackFromFile()) Gamepad_Poll();
    UpdatePauseEvent();
}

void RunGameUpdate() {
    DoUpdate();
}

void FramePhase_Draw() {
    if (ChangePending()) return;
    {
        const Zone zone(kZoneDraw, "Draw");
        GetTextureServices().UpdateTextureLoading();
        GetRoomServices().RemoveDestroyedInstances(false);
        if (g_DrawEnabled) {
            GetRoomDrawState().frameNumber = GetFrameTiming().frameCounter;
            // A script error raised outside an event (a camera or layer
            // script, an element that cannot be drawn) ends the game
            // through the error report, as one escaping an event does.
            try {
                const ProfilerZone zone(kZoneDrawRoom);
                GetRoomDrawing().DrawRoom();
                DrawVirtualKeys();
            } catch (const VVQXLException& exception) {
                ReportUnhandledException(exception);
            }
            FlushBatch();
        }
    }
    GetPlatformServices().VideoUpdate();
    FlushBatch();
    ++GetFrameTiming().stepFrames;
}

void FramePhase_Collect() {
    if (ChangePending()) return;
    const Zone zone(kZoneCollector, "Garbage Collector");
    GCCollect(-1);
}

void FramePhase_RoomChange() {
    HandleRoomChange();
}

void DoAStep() {
    if (const FrameCallback callback = GetFrameCallback(); callback != nullptr) {
        callback(GetFrameCallbackArg());
        return;
    }
    FramePhase_Begin();
    FramePhase_IO();
    // The game may ask to stand still while its window is not the active
    // one; the input is still taken.
    if (g_OptionPauseInactive && !Window_HasFocus()) return;
    // A script error raised outside an event (an instance the collision
    // phase cannot file, a path or time source that fails) ends the game
    // through the error report, as one escaping an event does.
    try {
        DoUpdate();
    } catch (const VVQXLException& exception) {
        ReportUnhandledException(exception);
    }
    if (ChangePending()) return;
    FramePhase_Draw();
    FramePhase_Collect();
}
