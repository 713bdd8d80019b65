// The step: the update phases in their order with the flush after each, the
// stop at a pending room change (no draw, no count), the movement phase and
// its End of Path, the phase flush itself, the inactive-window rule and the
// frame delta. The subsystems the step calls are recording test doubles
// installed through their interfaces.
#include "../Core/RuntimeTestSupport.h"
#include "../Objects/EventCodeSupport.h"
#include "../Objects/PathTestSupport.h"
#include "../Platform/TimeSourceSupport.h"
#include "../helpers/SpriteTestSupport.h"
#include "Base/WallpaperMode.h"
#include "Core/RunState.h"
#include "Extensions/Extensions.h"
#include "Graphics/GraphicsWindow.h"
#include "Graphics/LayerEffects.h"
#include "Graphics/LayerEffectsNull.h"
#include "Net/Networking.h"
#include "Net/NetworkingNull.h"
#include "Objects/Events.h"
#include "Objects/Instance.h"
#include "Objects/ObjectMain.h"
#include "Objects/Path.h"
#include "Platform/Clock.h"
#include "Room/Particles.h"
#include "Room/ParticlesNull.h"
#include "Room/RoomDrawing.h"
#include "Room/RoomDrawingNull.h"
#include "Room/RoomFlush.h"
#include "Room/RoomServices.h"
#include "Run/Frame.h"
#include "Run/Launch.h"
#include "Run/OptionsIni.h"
#include "Sound/AudioServices.h"
#include "Sound/AudioServicesNull.h"
#include "Sprites/Sequences.h"
#include "Sprites/SequencesNull.h"
#include "Video/PlatformServices.h"
#include "Video/PlatformServicesNull.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace runtime_test;

std::vector<std::string> g_log;
// The logged entry at which the double asks for a room change; "" for none.
std::string g_changeAt;

void Note(const std::string& entry) {
    g_log.push_back(entry);
    if (entry == g_changeAt) RoomChangeRequest = 0;
}

void LogEndOfPath(CInstance*, CInstance*) {
    Note("end of path");
}
void LogAnimationEnd(CInstance*, CInstance*) {
    Note("animation end");
}

// Every subsystem the step reaches, logging each call.
class Recorder final : public NullSequenceServices,
                       public NullNetworkServices,
                       public NullLayerEffects,
                       public NullParticleServices,
                       public NullAudioServices,
                       public NullPlatformServices,
                       public NullRoomDrawing {
public:
    void BroadcastEvent(CRoom*, int32_t type, int32_t subtype) override {
        Note("broadcast " + std::to_string(type) + "/" + std::to_string(subtype));
    }
    void UpdateRoomSequences(CRoom*) override { Note("sequences"); }
    void DispatchSpriteBroadcastMessages() override { Note("sprite messages"); }
    void ClearSpriteBroadcastMessages() override { Note("clear messages"); }
    void ProcessNetworking() override { Note("network"); }
    void StepLayerEffects(CRoom*) override { Note("effects"); }
    void UpdateAll() override { Note("particles"); }
    void UpdateDepth(int32_t system) override { Note("particle depth " + std::to_string(system)); }
    void SubTick() override { Note("flush"); }
    void VideoUpdate() override { Note("video"); }
    void ProcessWallpaperLink() override { Note("wallpaper"); }
    void DrawRoom() override { Note("draw room"); }
};

using path_test::OnePath;

// The phases of one update in their order, each event phase followed by its
// flush (the audio sub-tick ends every flush); one instance that wraps its
// one-frame sprite and ends its path.
const std::vector<std::string> kUpdate = {
    "animation end",  "broadcast 3/1", "flush",         "network", "flush",
    "flush", // time sources (no instance runs a time line)
    "flush", // alarms
    "flush", // keyboard
    "flush", // joystick
    "flush", // mouse
    "effects",        "sequences",     "broadcast 3/0", "flush",   "sprite messages",
    "clear messages", "end of path",   "flush",
    "flush", // other
    "flush", // asynchronous events
    "flush", // collisions
    "broadcast 3/2",  "flush",         "particles",
};

class StepTest : public testing::Test {
protected:
    void SetUp() override {
        BeginRuntimeTest();
        InitObjectTable();
        g_log.clear();
        g_changeAt.clear();
        RoomChangeRequest = kRoomChangeNone;
        SetPathServices(&m_paths);
        SetSequenceServices(&m_recorder);
        SetNetworkServices(&m_recorder);
        SetLayerEffects(&m_recorder);
        SetParticleServices(&m_recorder);
        SetAudioServices(&m_recorder);
        SetPlatformServices(&m_recorder);
        SetRoomDrawing(&m_recorder);
        Frame_ResetState();
        Window_ResetState();
        CObjectResource* walker = CreateObjectResource(0, "obj_walker", -1);
        m_code.Give(walker, kEventTypeOther, kEventOtherEndOfPath, LogEndOfPath);
        m_code.Give(walker, kEventTypeOther, kEventOtherAnimationEnd, LogAnimationEnd);
        PrepareObjectEvents();
        // The room module's services: the passes and the flush reach a real
        // running room.
        SetRoomServices(&GetRoomModuleServices());
        Room_SetCurrent(true);
        Sprite_SetEntry(0, &m_sprite);
    }
    void TearDown() override {
        InitSprites();
        DestroyAllInstances();
        Room_SetCurrent(false);
        SetRoomServices(nullptr);
        FreeObjectTable();
        Events_ResetState();
        for (auto reset : {+[] { SetSequenceServices(nullptr); }, +[] { SetNetworkServices(nullptr); },
                           +[] { SetLayerEffects(nullptr); }, +[] { SetParticleServices(nullptr); },
                           +[] { SetAudioServices(nullptr); }, +[] { SetPlatformServices(nullptr); },
                           +[] { SetRoomDrawing(nullptr); }, +[] { SetPathServices(nullptr); }})
            reset();
        ParticleDepthChanges().clear();
        RoomChangeRequest = kRoomChangeNone;
        g_OptionPauseInactive = false;
        WallpaperMode = false;
        Frame_ResetState();
        Window_ResetState();
        Timing_SetSource(nullptr);
        EndRuntimeTest();
    }

    // An active instance at the start of a path it ends in one step.
    CInstance* Walker() {
        CInstance* instance = CreateInstance(0);
        GetRoomServices().AddActive(instance);
        instance->StartPath(0, 100.0f, 1.0f, 0.0f, false, 0);
        instance->SetSpriteIndex(0);
        return instance;
    }

    CSprite& m_sprite = *sprite_test::New(); // one frame: every step wraps it
    OnePath m_paths;
    Recorder m_recorder;
    event_test::EventCode m_code;
};

TEST_F(StepTest, ThePhasesRunInTheirOrderWithAFlushAfterEach) {
    Walker();
    DoUpdate();
    EXPECT_EQ(g_log, kUpdate);
}

TEST_F(StepTest, AFrameDrawsCountsAndUpdatesTheVideoAfterTheUpdate) {
    Walker();
    DoAStep();
    std::vector<std::string> wanted = kUpdate;
    wanted.insert(wanted.end(), {"draw room", "video"});
    EXPECT_EQ(g_log, wanted);
    EXPECT_EQ(GetFrameTiming().stepFrames, 1);

    // With drawing off the room is not drawn; the frame still counts.
    g_log.clear();
    const bool drawing = g_DrawEnabled;
    g_DrawEnabled = false;
    DoAStep();
    g_DrawEnabled = drawing;
    EXPECT_EQ(g_log.back(), "video");
    EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "draw room"), 0);
    EXPECT_EQ(GetFrameTiming().stepFrames, 2);
}

TEST_F(StepTest, ARoomChangeEndsTheUpdateAfterItsPhasesFlush) {
    // The change is asked for at the logged entry; the update ends with the
    // flush of that phase and the frame is neither drawn nor counted.
    const char* const phases[] = {"broadcast 3/1", "network", "end of path", "broadcast 3/2"};
    for (const char* at : phases) {
        SCOPED_TRACE(at);
        DestroyAllInstances();
        Walker();
        g_log.clear();
        g_changeAt = at;
        RoomChangeRequest = kRoomChangeNone;
        GetFrameTiming().stepFrames = 0;
        DoAStep();
        const auto stop = std::find(kUpdate.begin(), kUpdate.end(), at) + 2;
        EXPECT_EQ(g_log, std::vector<std::string>(kUpdate.begin(), stop));
        EXPECT_EQ(GetFrameTiming().stepFrames, 0);
    }
}

TEST_F(StepTest, AnInstanceMadeDuringMovementGetsNoEndOfPath) {
    struct Spawner {
        static void EndOfPath(CInstance* self, CInstance* other) {
            LogEndOfPath(self, other);
            if (self->m_id != kFirstInstanceId) return;
            // A second walker whose path also ends in one step.
            CInstance* made = CreateInstance(0);
            GetRoomServices().AddActive(made);
            made->StartPath(0, 100.0f, 1.0f, 0.0f, false, 0);
        }
    };
    CObjectResource* spawner = CreateObjectResource(1, "obj_spawner", -1);
    m_code.Give(spawner, kEventTypeOther, kEventOtherEndOfPath, &Spawner::EndOfPath);
    PrepareObjectEvents();
    CInstance* first = CreateInstance(1, kFirstInstanceId);
    GetRoomServices().AddActive(first);
    first->StartPath(0, 100.0f, 1.0f, 0.0f, false, 0);
    // A walker after it: the new instance joins the list behind this one, so
    // the phase reaches it.
    Walker();

    Step_Movement(false);
    // The spawner's and the walker's ends; the new instance moved along its
    // path to the end in the same phase but was made after the phase began.
    EXPECT_EQ(g_log, (std::vector<std::string>{"end of path", "end of path"}));
    CInstance* made = first->m_pNextActive->m_pNextActive;
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->m_pPathState->m_pathIndex, -1);
}

// The movement phase over a list it has walked before (so it may read the
// order it kept) reaches the same instances as a walk of the links when an
// End of Path changes the list: the instance after the changer is the next
// it took before the event, and the links lead on from there.
std::vector<int32_t> g_ended;
std::vector<CInstance*> g_walkers;
int32_t g_change = 0;
bool g_changing = false;

void LogAndChange(CInstance* self, CInstance*) {
    const int32_t n = self->m_id - kFirstInstanceId;
    g_ended.push_back(n);
    if (!g_changing || n != (g_change == 0 ? 1 : 0)) return;
    g_changing = false;
    if (g_change == 0) {
        // A new walker joins the tail.
        CInstance* made = CreateInstance(2, kFirstInstanceId + 3);
        GetRoomServices().AddActive(made);
        made->StartPath(0, 100.0f, 1.0f, 0.0f, false, 0);
        g_walkers.push_back(made);
    } else {
        GetRoomServices().RemoveActive(g_walkers[static_cast<size_t>(g_change)]);
    }
}

TEST_F(StepTest, MovementOverAKnownOrderFollowsTheLinksAfterAChange) {
    struct Case {
        const char* name;
        int32_t change; // 0: walker 1 makes walker 3; n > 0: walker 0 takes walker n out
        std::vector<int32_t> ended;
    };
    const Case cases[] = {
        {"a walker made at the tail", 0, {0, 1, 2}},
        {"the next taken out: reached, its links lead nowhere", 1, {0, 1}},
        {"a later one taken out", 2, {0, 1}},
    };
    CObjectResource* logger = CreateObjectResource(2, "obj_logger", -1);
    m_code.Give(logger, kEventTypeOther, kEventOtherEndOfPath, LogAndChange);
    PrepareObjectEvents();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DestroyAllInstances();
        g_walkers.clear();
        for (int32_t n = 0; n < 3; ++n) {
            CInstance* walker = CreateInstance(2, kFirstInstanceId + n);
            GetRoomServices().AddActive(walker);
            g_walkers.push_back(walker);
        }
        g_change = c.change;
        // Twice unchanged, then with the change.
        for (int pass = 0; pass < 3; ++pass) {
            for (CInstance* walker : g_walkers)
                walker->StartPath(0, 100.0f, 1.0f, 0.0f, false, 0);
            g_ended.clear();
            g_changing = pass == 2;
            Step_Movement(false);
            if (pass < 2) {
                EXPECT_EQ(g_ended, (std::vector<int32_t>{0, 1, 2})) << pass;
            }
        }
        EXPECT_EQ(g_ended, c.ended);
        if (c.change == 0) {
            // Made after the phase began: moved to its path's end, no event.
            EXPECT_EQ(g_walkers[3]->m_pPathState->m_pathIndex, -1);
            // The next phase reaches all four.
            for (CInstance* walker : g_walkers)
                walker->StartPath(0, 100.0f, 1.0f, 0.0f, false, 0);
            g_ended.clear();
            Step_Movement(false);
            EXPECT_EQ(g_ended, (std::vector<int32_t>{0, 1, 2, 3}));
        } else {
            delete g_walkers[static_cast<size_t>(c.change)];
        }
    }
}

TEST_F(StepTest, TheFlushAppliesTheDeferredChangesInItsOrder) {
    CreateObjectResource(2, "obj_other", -1);
    PrepareObjectEvents();
    CInstance* changer = CreateInstance(0);
    changer->ChangeObjectDeferred(2);
    CInstance* sleeper = CreateInstance(0);
    GetRoomServices().AddActive(sleeper);
    sleeper->Deactivate();
    NoteParticleDepthChange(7);
    NoteParticleDepthChange(3);
    NoteParticleDepthChange(7);
    UpdateActiveLists();
    EXPECT_EQ(g_log, (std::vector<std::string>{"particle depth 7", "particle depth 3", "flush"}));
    EXPECT_EQ(changer->m_flags & INSTANCE_FLAG_OBJECT_CHANGED, 0u);
    EXPECT_EQ(changer->m_pPreviousObject, nullptr);
    EXPECT_EQ(PendingInstanceArray.m_count, 0);
    EXPECT_EQ(GetRoomServices().DeactivatedListHead(), sleeper);
    EXPECT_EQ(GetRoomServices().ActiveListHead(), nullptr);
    EXPECT_EQ(ActivationChangeArray.m_count, 0);
    EXPECT_TRUE(ParticleDepthChanges().empty());
}

TEST_F(StepTest, AnInactiveWindowStopsTheBodyWhenTheOptionAsks) {
    Walker();
    g_OptionPauseInactive = true;
    // The window is not the active one (an earlier test may have left the
    // focus on).
    Window_SetBlockFlag(WindowBlockFlag::HasFocus, false);
    PauseEventRequested() = true;
    DoAStep();
    // The input step ran (the pause request became the paused state); the
    // update and the draw did not.
    EXPECT_TRUE(PauseEventActive());
    EXPECT_TRUE(g_log.empty());
    EXPECT_EQ(GetFrameTiming().stepFrames, 0);
}

TEST_F(StepTest, WallpaperModeServesTheHostLinkLast) {
    WallpaperMode = true;
    DoUpdate();
    EXPECT_EQ(g_log.back(), "wallpaper");
}

int64_t g_now = 0;
int64_t NowClock() {
    return g_now;
}

TEST_F(StepTest, TheFrameDeltaIsTheTimeSinceThePreviousStep) {
    Timing_SetSource(TimeSourceOf<&NowClock>());
    g_now = 5000;
    FramePhase_Begin();
    g_now = 21667;
    FramePhase_Begin();
    EXPECT_EQ(GetFrameTiming().frameDelta, 16667);
    EXPECT_EQ(GetFrameTiming().previousStepTime, 21667);
}

} // namespace
