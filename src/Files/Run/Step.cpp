#include "Files/Run/Step.h"

#include "Files/Base/DebugServices.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_RunState.h"
#include "Files/Code/GC.h"
#include "Files/Extension/Extensions.h"
#include "Files/Extension/PlatformServices.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_StateCache.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics/LayerEffects.h"
#include "Files/Graphics/TextureServices.h"
#include "Files/IO/IO_Main.h"
#include "Files/Network/Networking.h"
#include "Files/Object/Collision_Events.h"
#include "Files/Object/EventPasses.h"
#include "Files/Object/Events.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Physics.h"
#include "Files/Object/RoomServices.h"
#include "Files/Particles/Particles.h"
#include "Files/Room/RoomDrawState.h"
#include "Files/Room/RoomDrawing.h"
#include "Files/Room/Room_Flush.h"
#include "Files/Run/Frame.h"
#include "Files/Run/Launch.h"
#include "Files/Run/OptionsIni.h"
#include "Files/Run/Transitions.h"
#include "Files/Sprite/Sequences.h"
#include "Platform/Clock.h"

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
    UpdateActiveLists();
    return ChangePending();
}

// The animation advance that opens the update: previous positions kept,
// image indices advanced. Tells whether an instance runs a time line and
// whether one follows a path.
void AnimationPhase(bool* anyTimeline, bool* anyOnPath) {
    for (CInstance* instance = GetRoomServices().ActiveListHead(); instance != nullptr;) {
        CInstance* next = instance->m_pNextActive;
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
        instance = next;
    }
}

// Step events (HandleStep kind) after the sequences' broadcast of the same
// kind.
void StepEvents(CRoom* room, int32_t kind) {
    GetSequenceServices().BroadcastEvent(room, kSequenceStepBroadcast, kind);
    HandleStep(kind);
}

} // namespace

void Step_Movement(bool anyOnPath) {
    if (CPhysicsWorld* world = GetPhysicsServices().GetRoomWorld(); world != nullptr) {
        world->Update(g_GameClock.GetFPS(), anyOnPath);
        return;
    }
    const DispatchPass pass;
    for (CInstance* instance = GetRoomServices().ActiveListHead(); instance != nullptr;) {
        CInstance* next = instance->m_pNextActive;
        Instance_StepMotion(instance, pass.Stamp());
        instance = next;
    }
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
        HandleCollision();
        if (FlushPhase()) return;
    }
    StepEvents(room, kEventSubtypeEndStep);
    if (FlushPhase()) return;

    GetParticleServices().UpdateAll();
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
                GetRoomDrawing().DrawRoom();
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
