// The step's event passes over a small room of instances: the alarms'
// count-down and order, timelines forwards, backwards and looping, the
// keyboard events from input steps, the mouse buttons with enter and leave,
// the joystick from a stand-in joystick, the room and view boundaries and
// the asynchronous queue.
#include "Objects/EventPasses.h"
#include "../Core/RuntimeTestSupport.h"
#include "../helpers/SpriteTestSupport.h"
#include "Base/BufferTable.h"
#include "Base/IBuffer.h"
#include "Core/Error.h"
#include "Core/RunState.h"
#include "Core/Variable.h"
#include "Data/DSHandles.h"
#include "Data/DSMap.h"
#include "EventCodeSupport.h"
#include "Events/AsyncRequests.h"
#include "Input/Gestures.h"
#include "Input/InputState.h"
#include "Objects/Events.h"
#include "Objects/GestureModule.h"
#include "Objects/Instance.h"
#include "Objects/ObjectLists.h"
#include "Objects/ObjectMain.h"
#include "Objects/RoomServicesNull.h"
#include "Objects/TimeLine.h"
#include "Platform/Input/Joystick.h"
#include "Sprites/Sequences.h"
#include "Sprites/SequencesNull.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace runtime_test;

// What the event routines saw: "<type>/<subtype>:<instance>" where the
// instance is its number in the fixture (0 for the first made).
std::vector<std::string> g_seen;
// Make fills this in on a test's first instance, so the expected strings hold numbers relative to
// it and do not depend on where instance ids start. A test that rebuilds its instances has to
// reset m_made as well, or the numbers are taken from an old id.
int32_t g_firstId = 0;

// The type and subtype come from the globals of the event now running, so this has to be called
// from inside an event routine. An instance whose id is g_firstId + 2, in an event of type 3 and
// subtype 0, gives "3/0:2".
std::string Seen(CInstance* self) {
    return std::to_string(CurrentEventType) + "/" + std::to_string(CurrentEventSubtype) + ":" +
           std::to_string(self->m_id - g_firstId);
}

void Log(CInstance* self, CInstance*) {
    g_seen.push_back(Seen(self));
}

// A room that delegates its lists to the null room and has a size, views
// and one camera of its own.
class PassRoom final : public NullRoomServices {
public:
    // The list owner is held by reference and has to outlive this room. The fixture passes in the
    // null room services, so the instance lists are theirs while size, views and camera are
    // answered here.
    explicit PassRoom(IRoomServices& lists) : m_lists(lists) {}
    bool IsCurrent() override { return m_lists.IsCurrent(); }
    void SetCurrent(bool current) override { m_lists.SetCurrent(current); }
    bool IsPersistent() override { return false; }
    void SetPersistent(bool) override {}
    void GetSize(int32_t& w, int32_t& h) override {
        w = width;
        h = height;
    }
    CInstance* ActiveListHead() override { return m_lists.ActiveListHead(); }
    void AddActive(CInstance* instance) override { m_lists.AddActive(instance); }
    void RemoveActive(CInstance* instance) override { m_lists.RemoveActive(instance); }
    // The outputs are written only for view numbers 0 to 7; for others the call returns false and
    // leaves them as they were. The surface is reported as -1 for each of the eight views.
    bool GetView(int32_t n, bool* visible, int32_t* surface) override {
        if (n < 0 || n >= 8) return false;
        *visible = viewVisible[n];
        *surface = -1;
        return true;
    }
    bool ViewsEnabled() override { return viewsEnabled; }
    int32_t GetViewCamera(int32_t n) override { return n >= 0 && n < 8 ? viewCamera[n] : -1; }
    // Only camera 3 is known. Its view projection is filled with zeros, so the area a view covers
    // can be derived only from the inverse: the centre is at elements 12 and 13, the half axes at
    // 0 and 5.
    bool GetCameraMatrices(int32_t id, bool, float* viewProjection, float* inverse) override {
        if (id != kCamera) return false;
        for (int32_t i = 0; i < 16; ++i) {
            viewProjection[i] = 0.0f;
            inverse[i] = cameraInverse[i];
        }
        return true;
    }

    static constexpr int32_t kCamera = 3;
    int32_t width = 100;
    int32_t height = 100;
    bool viewsEnabled = false;
    bool viewVisible[8] = {};
    // With -1 a view has no camera. The view test relies on that default for view 0 and gives view
    // 1 the camera kCamera.
    int32_t viewCamera[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    // A 40 x 20 view centred on (50, 50): half axes (20, 0) and (0, 10).
    float cameraInverse[16] = {20, 0, 0, 0, 0, 10, 0, 0, 0, 0, 1, 0, 50, 50, 0, 1};

private:
    IRoomServices& m_lists;
};

class EventPassesTest : public testing::Test {
protected:
    // The tables and the input area are reset before anything is made, and the room services are
    // installed before the room is made current. The services are a member of the fixture, so
    // TearDown has to detach them before the fixture goes.
    void SetUp() override {
        BeginRuntimeTest();
        InitObjectTable();
        ResetInputArea();
        // The first input step takes its start state from the last one.
        IO_StartStep();
        g_seen.clear();
        SetRoomServices(&m_room);
        Room_SetCurrent(true);
        Sprite_SetEntry(0, &m_sprite);
        // With the right and bottom edges at 9 the sprite covers 10 x 10 pixels from the
        // instance's position. An instance at (0, 0) thus lies under a mouse at (5, 5), and one at
        // (50, 50) does not.
        m_sprite.bbox_right = 9.0f;
        m_sprite.bbox_bottom = 9.0f;
    }
    // Instances go first, then the event lists, then the objects, so nothing is freed while
    // something built on it remains. Tests install timeline, joystick and gesture services that
    // are their own locals, so those pointers are dropped here. The gesture services are detached
    // before Gestures_Shutdown, which would otherwise run with a pointer to a local that is
    // already gone.
    void TearDown() override {
        DestroyAllInstances();
        FreeObjectEventLists();
        FreeObjectTable();
        Room_SetCurrent(false);
        SetRoomServices(nullptr);
        SetTimeLineServices(nullptr);
        SetJoystickSource(nullptr);
        SetJoystickEventsDisabled(false);
        SetGestureServices(nullptr);
        Gestures_Shutdown();
        InitSprites();
        EventPasses_ForgetCaches();
        ResetInputArea();
        Events_ResetState();
        EndRuntimeTest();
    }

    // Gives the object (made on first use) the events, all logging.
    CObjectResource* Object(int32_t index, const std::vector<std::pair<int32_t, int32_t>>& events,
                            EventFunction routine = Log) {
        // An index that exists already is reused, so calling this twice for one object adds events
        // to it. The alarm test does that to give the Create event one routine and the alarm
        // events another.
        CObjectResource* object = FindObjectByIndex(index);
        if (object == nullptr)
            object = CreateObjectResource(index, ("obj_" + std::to_string(index)).c_str(), -1);
        for (const auto& [type, subtype] : events)
            m_code.Give(object, type, subtype, routine);
        return object;
    }
    // The object lists, once every object has its events.
    void Prepare() {
        // Objects and events given after this call are not in the lists it builds, so a test calls
        // it after its last Object() and before it runs a pass.
        PrepareObjectEvents();
        BuildObjectEventLists(0);
    }
    // The first instance fixes g_firstId, which numbers the later ones by their distance from it.
    // The position is set before the instance joins the room's active list. No event is performed
    // here; a test that needs the Create event performs it itself.
    CInstance* Make(int32_t objectIndex, float x = 0.0f, float y = 0.0f) {
        CInstance* instance = CreateInstance(objectIndex);
        if (m_made++ == 0) g_firstId = instance->m_id;
        instance->SetPosition(x, y);
        Room_AddActive(instance);
        return instance;
    }
    // The swap leaves g_seen empty, so each comparison covers just what ran since the last call. A
    // test that reads g_seen directly instead sees a running total.
    std::vector<std::string> Take() {
        std::vector<std::string> seen;
        seen.swap(g_seen);
        return seen;
    }

    event_test::EventCode m_code;
    PassRoom m_room{GetNullRoomServices()};
    CSprite& m_sprite = *sprite_test::New();
    int32_t m_made = 0;
};

using Events = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Step and alarms.

TEST_F(EventPassesTest, StepPassGoesInObjectOrderThenInstanceOrderAndSkipsTheGone) {
    // Object 1 is declared before object 0 and the instances are made in mixed order, so the
    // expected result can come only from sorting. Object 0's instance 1 goes first, then instances
    // 0 and 3 of object 1.
    Object(1, {{kEventTypeStep, 0}, {kEventTypeStep, 1}});
    Object(0, {{kEventTypeStep, 0}});
    Prepare();
    Make(1);
    Make(0);
    // The flag is set by hand, here and for instance 4, without calling Deactivate() or Destroy().
    // Skipping these two therefore rests on the flags and not on what those methods do to the
    // lists.
    Make(1)->m_flags |= INSTANCE_FLAG_DEACTIVATED;
    Make(1);
    Make(0)->m_flags |= INSTANCE_FLAG_DESTROYED;
    HandleStep(0);
    EXPECT_EQ(Take(), (Events{"3/0:1", "3/0:0", "3/0:3"}));
    HandleStep(1);
    EXPECT_EQ(Take(), (Events{"3/1:0", "3/1:3"}));
    // No object has a step event of subtype 2, so the pass has nothing to run.
    HandleStep(2);
    EXPECT_TRUE(Take().empty());
}

// Step of instance 0 changes instance 1 to object 2 (the lists follow at
// the flush); every step logs with the running event's object.
void LogOwnerAndChangeTheNext(CInstance* self, CInstance*) {
    // The object of the running event is added after an "@", because type, subtype and instance
    // alone would look the same whichever object's routine ran.
    g_seen.push_back(Seen(self) + "@" + std::to_string(CurrentEventObject));
    if (self->m_id == g_firstId) FindInstanceById(g_firstId + 1)->ChangeObjectDeferred(2);
}

// Instance 1 is changed before its turn comes. It keeps its place between 0 and 2, yet runs object
// 2's event, and runs it once. Running it from object 2's list would give the order 0, 2, 1, and
// running it from both lists would log it twice.
TEST_F(EventPassesTest, AnInstanceChangedByAnEarlierStepRunsItsNewObjectsStep) {
    Object(0, {{kEventTypeStep, 0}}, LogOwnerAndChangeTheNext);
    Object(2, {{kEventTypeStep, 0}}, LogOwnerAndChangeTheNext);
    Prepare();
    Make(0);
    Make(0);
    Make(0);
    HandleStep(0);
    EXPECT_EQ(Take(), (Events{"3/0:0@0", "3/0:1@2", "3/0:2@0"}));
}

// A pass over lists that did not change since the last one goes by the
// order that pass recorded; what an event does to the instances during it
// must give what the walk by the links gives. Step of instance 0 (of four,
// all of object 0) does the armed action once; three passes run: the one
// that records, the one with the action, and one more.
std::function<void(std::vector<CInstance*>&)> g_replayAction;
// Points at a vector local to one case of the test below, so it is valid only while that case runs
// and is set back to null at its end.
std::vector<CInstance*>* g_replayMade = nullptr;

// The event is logged before the action runs, so instance 0 still shows up in the pass in which it
// destroys itself.
void LogAndActOnce(CInstance* self, CInstance* other) {
    Log(self, other);
    if (self->m_id != g_firstId || !g_replayAction) return;
    // The action is taken out of the global before it is called, so a later pass finds nothing
    // armed. A moved-from std::function has an unspecified value, which is why the global is also
    // set to null explicitly.
    const auto action = std::move(g_replayAction);
    g_replayAction = nullptr;
    action(*g_replayMade);
}

TEST_F(EventPassesTest, AReplayedStepPassFollowsWhatItsEventsDoToTheInstances) {
    struct Case {
        const char* name;
        std::function<void(std::vector<CInstance*>&)> action;
        Events during;
        Events after;
    };
    const Case cases[] = {
        {"nothing",
         [](std::vector<CInstance*>&) {},
         {"3/0:0", "3/0:1", "3/0:2", "3/0:3"},
         {"3/0:0", "3/0:1", "3/0:2", "3/0:3"}},
        {"destroys a later one",
         [](std::vector<CInstance*>& made) { made[2]->Destroy(); },
         {"3/0:0", "3/0:1", "3/0:3"},
         {"3/0:0", "3/0:1", "3/0:3"}},
        {"destroys itself",
         [](std::vector<CInstance*>& made) { made[0]->Destroy(); },
         {"3/0:0", "3/0:1", "3/0:2", "3/0:3"},
         {"3/0:1", "3/0:2", "3/0:3"}},
        // Made during the pass: not reached by it, last in the next one.
        {"makes one",
         [](std::vector<CInstance*>&) {
             CInstance* made = CreateInstance(0);
             Room_AddActive(made);
         },
         {"3/0:0", "3/0:1", "3/0:2", "3/0:3"},
         {"3/0:0", "3/0:1", "3/0:2", "3/0:3", "3/0:4"}},
        {"makes one and destroys it",
         [](std::vector<CInstance*>&) {
             CInstance* made = CreateInstance(0);
             Room_AddActive(made);
             made->Destroy();
         },
         {"3/0:0", "3/0:1", "3/0:2", "3/0:3"},
         {"3/0:0", "3/0:1", "3/0:2", "3/0:3"}},
        // Deactivated: skipped; activated again before the next pass: back
        // in its place.
        {"deactivates a later one",
         [](std::vector<CInstance*>& made) { made[1]->Deactivate(); },
         {"3/0:0", "3/0:2", "3/0:3"},
         {"3/0:0", "3/0:1", "3/0:2", "3/0:3"}},
        {"changes a later one's object",
         [](std::vector<CInstance*>& made) { made[2]->ChangeObjectDeferred(1); },
         {"3/0:0", "3/0:1", "3/0:3"},
         {"3/0:0", "3/0:1", "3/0:3"}},
        // A room change asked for: no later Step runs until it is done.
        {"asks for a room change",
         [](std::vector<CInstance*>&) { RoomChangeRequest = 3; },
         {"3/0:0"},
         {"3/0:0", "3/0:1", "3/0:2", "3/0:3"}},
        {"ends the room",
         [](std::vector<CInstance*>&) { Room_SetCurrent(false); },
         {"3/0:0"},
         {"3/0:0", "3/0:1", "3/0:2", "3/0:3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DestroyAllInstances();
        FreeObjectEventLists();
        FreeObjectTable();
        InitObjectTable();
        EventPasses_ForgetCaches();
        m_made = 0;
        Object(0, {{kEventTypeStep, 0}}, LogAndActOnce);
        Object(1, {});
        Prepare();
        std::vector<CInstance*> made;
        for (int32_t i = 0; i < 4; ++i)
            made.push_back(Make(0));
        g_replayMade = &made;
        HandleStep(0);
        EXPECT_EQ(Take(), (Events{"3/0:0", "3/0:1", "3/0:2", "3/0:3"}));
        g_replayAction = c.action;
        HandleStep(0);
        EXPECT_EQ(Take(), c.during);
        RoomChangeRequest = kRoomChangeNone;
        Room_SetCurrent(true);
        for (CInstance* instance : made)
            if ((instance->m_flags & INSTANCE_FLAG_DEACTIVATED) != 0) instance->Activate();
        HandleStep(0);
        EXPECT_EQ(Take(), c.after);
        g_replayMade = nullptr;
    }
}

// What a Step routine sees of the dispatch around it:
// "<instance>:<event's object>/<nesting depth>/<argument-relative>/<pending
// error>"; it then leaves the flags set, as event code may.
void LogDispatchState(CInstance* self, CInstance*) {
    g_seen.push_back(std::to_string(self->m_id - g_firstId) + ":" + std::to_string(CurrentEventObject) + "/" +
                     std::to_string(EventNestingDepth) + "/" + std::to_string(g_ArgumentRelative) + "/" +
                     std::to_string(g_PendingRuntimeError));
    g_ArgumentRelative = true;
    g_PendingRuntimeError = 1;
}

// Each event of a pass, recorded or replayed, runs in scopes of its own:
// what the one before left does not reach it, and the pass leaves the
// values it found. A pass run from inside nested events counts one more
// level; one past the limit ends the run with the nesting error.
TEST_F(EventPassesTest, EveryEventOfAPassRunsInScopesOfItsOwn) {
    Object(0, {{kEventTypeStep, 0}}, LogDispatchState);
    // Object 1 takes its Step from its parent: the owner is 0.
    CreateObjectResource(1, "obj_1", 0);
    Prepare();
    Make(0);
    Make(1);
    Make(0);
    struct Case {
        int32_t outerDepth;
        Events seen;
    };
    const Case cases[] = {
        {0, {"0:0/1/0/0", "2:0/1/0/0", "1:0/1/0/0"}},
        {kMaxEventNesting - 1, {"0:0/32/0/0", "2:0/32/0/0", "1:0/32/0/0"}},
    };
    for (const Case& c : cases) {
        for (const char* pass : {"recorded", "replayed"}) {
            SCOPED_TRACE(std::string(pass) + " at depth " + std::to_string(c.outerDepth));
            CurrentEventType = 40;
            CurrentEventSubtype = 41;
            CurrentEventObject = 42;
            g_ArgumentRelative = true;
            g_PendingRuntimeError = 1;
            EventNestingDepth = c.outerDepth;
            HandleStep(0);
            EXPECT_EQ(Take(), c.seen);
            EXPECT_EQ(CurrentEventType, 40);
            EXPECT_EQ(CurrentEventSubtype, 41);
            EXPECT_EQ(CurrentEventObject, 42);
            EXPECT_TRUE(g_ArgumentRelative);
            EXPECT_EQ(EventNestingDepth, c.outerDepth);
        }
    }
    EventNestingDepth = kMaxEventNesting;
    EXPECT_EXIT(HandleStep(0), testing::ExitedWithCode(1), "PerformEvent recursion depth failure");
    EventNestingDepth = 0;
    g_ArgumentRelative = false;
    g_PendingRuntimeError = 0;
}

// A Step routine that raises a script error on its second pass.
int32_t g_stepsBeforeError = 0;
void RaiseOnSecondPass(CInstance*, CInstance*) {
    if (g_stepsBeforeError-- <= 0) RaiseRuntimeError("step failed");
}

// A script error escaping an event of a replayed pass goes to the
// unhandled-error report, which ends the run.
TEST_F(EventPassesTest, AnErrorEscapingAStepEventEndsTheRun) {
    Object(0, {{kEventTypeStep, 0}}, RaiseOnSecondPass);
    Prepare();
    Make(0);
    Make(0);
    g_stepsBeforeError = 2;
    HandleStep(0);
    EXPECT_EXIT(HandleStep(0), testing::ExitedWithCode(1), "step failed");
}

// Create sets alarm 0 of instance 0 to 1 and of instance 1 to 0; alarm 2
// of instance 2 to 1.
void SetAlarmsInCreate(CInstance* self, CInstance*) {
    const int32_t n = self->m_id - g_firstId;
    if (n == 2)
        self->SetAlarm(2, 1);
    else
        self->SetAlarm(0, n == 0 ? 1 : 0);
}

// Alarm 0 makes an instance of object 1 whose alarm 1 is 1; alarm 1 logs.
int32_t g_maker = 0;
// g_maker counts the calls and is shared with Rearm, so a test using either routine sets it to 0
// first. Only the first call makes an instance.
void MakeInAlarm(CInstance* self, CInstance* other) {
    Log(self, other);
    if (g_maker++ > 0) return;
    CInstance* made = CreateInstance(1);
    // The alarm is set before the instance joins the room, so it is already counting when the
    // running pass could first come across it.
    made->SetAlarm(1, 1);
    Room_AddActive(made);
}

// Alarm 3 sets itself to 2 again, once.
void Rearm(CInstance* self, CInstance* other) {
    Log(self, other);
    if (g_maker++ == 0) self->SetAlarm(3, 2);
}

// A pass takes 1 to 0 and fires, takes 0 to -1 without firing, and leaves -1 alone. Instance 0
// therefore fires in the first pass, stands at 0 after it and rests at -1 from the second on,
// while instance 1 goes from 0 straight to -1.
TEST_F(EventPassesTest, AlarmsCountDownAndFireAtZeroInAlarmOrder) {
    Object(0, {{kEventTypeCreate, 0}}, SetAlarmsInCreate);
    Object(0, {{kEventTypeAlarm, 0}, {kEventTypeAlarm, 2}});
    Prepare();
    std::vector<CInstance*> made;
    for (int32_t i = 0; i < 3; ++i) {
        made.push_back(Make(0));
        // The Create event is performed by hand, since the alarms under test are set in it. The
        // instance is passed both as self and as other.
        PerformEventOn(made.back(), made.back(), kEventTypeCreate, 0);
    }
    // Set to 1 in Create: fires in the first step; set to 0: never fires.
    // Alarm 0 goes before alarm 2 whatever the instance order.
    HandleAlarm();
    EXPECT_EQ(Take(), (Events{"2/0:0", "2/2:2"}));
    EXPECT_EQ(made[0]->GetAlarm(0), 0);
    EXPECT_EQ(made[1]->GetAlarm(0), -1);
    for (int32_t step = 0; step < 3; ++step)
        HandleAlarm();
    EXPECT_TRUE(Take().empty());
    EXPECT_EQ(made[0]->GetAlarm(0), -1);
    EXPECT_EQ(made[1]->GetAlarm(0), -1);
}

TEST_F(EventPassesTest, AnInstanceMadeByAnAlarmDoesNotCountDownInThatPass) {
    g_maker = 0;
    Object(0, {{kEventTypeAlarm, 0}}, MakeInAlarm);
    Object(1, {{kEventTypeAlarm, 1}});
    Prepare();
    Make(0)->SetAlarm(0, 1);
    HandleAlarm();
    EXPECT_EQ(Take(), (Events{"2/0:0"}));
    // The new instance follows its maker in the active list, so it is found through m_pNextActive.
    ASSERT_EQ(Room_GetInstanceCount(), 2);
    CInstance* made = Room_GetFirstActive()->m_pNextActive;
    // Alarm 1 comes after alarm 0 in the same pass, so the walk could still have reached the new
    // instance. In that case its alarm would have gone from 1 to 0 and fired; it still reads 1,
    // and fires in the next pass.
    EXPECT_EQ(made->GetAlarm(1), 1);
    HandleAlarm();
    EXPECT_EQ(Take(), (Events{"2/1:1"}));
}

TEST_F(EventPassesTest, AnAlarmSetInItsOwnEventCountsDownFromTheNewValue) {
    g_maker = 0;
    Object(0, {{kEventTypeAlarm, 3}}, Rearm);
    Prepare();
    Make(0)->SetAlarm(3, 2);
    // These are running totals, as g_seen is not emptied between passes. The alarm goes 2, 1, 0
    // and fires in the second pass, is set to 2 again, and fires once more in the fourth. The
    // second firing does not set it again, so the total stays at 2.
    const std::vector<size_t> firedAfter = {0, 1, 1, 2, 2, 2};
    for (size_t step = 0; step < firedAfter.size(); ++step) {
        HandleAlarm();
        EXPECT_EQ(g_seen.size(), firedAfter[step]) << "step " << step;
    }
}

// ---------------------------------------------------------------------------
// Timelines.

class MomentTimeLine final : public CTimeLine {
public:
    // The moment count is taken from times alone. The two vectors run in parallel, so wherever
    // events are looked up, events needs an entry for each time.
    int32_t GetMomentCount() const override { return static_cast<int32_t>(times.size()); }
    int32_t GetMomentTime(int32_t index) const override {
        return index >= 0 && index < GetMomentCount() ? times[index] : 0;
    }
    uintptr_t GetEvent(int32_t index) const override {
        return index >= 0 && index < GetMomentCount() ? reinterpret_cast<uintptr_t>(events[index]) : 0;
    }
    std::vector<int32_t> times;
    std::vector<CEvent*> events;
};

class MomentTimeLines final : public ITimeLineServices {
public:
    // Only timeline 0 exists; other indices give null.
    CTimeLine* Get(int32_t index) override { return index == 0 ? &timeline : nullptr; }
    MomentTimeLine timeline;
};

TEST_F(EventPassesTest, TimelineFindsMomentsAroundATime) {
    MomentTimeLine timeline;
    timeline.times = {10, 20, 20, 30};
    struct Case {
        float t;
        int32_t atOrAfter;
        int32_t atOrBefore;
    };
    // Times 20 and 20 sit at indices 1 and 2. Searching forwards from 20 gives the first of them,
    // searching backwards the last. Before the first moment the backward search gives -1, and past
    // the last one the forward search gives the count, 4.
    const Case cases[] = {{5, 0, -1}, {10, 0, 0}, {15, 1, 0}, {20, 1, 2}, {25, 3, 2}, {30, 3, 3}, {31, 4, 3}};
    for (const Case& c : cases) {
        EXPECT_EQ(timeline.FindMomentAtOrAfter(c.t), c.atOrAfter) << c.t;
        EXPECT_EQ(timeline.FindMomentAtOrBefore(c.t), c.atOrBefore) << c.t;
    }
}

TEST_F(EventPassesTest, TimelinesRunTheMomentsTheirPositionCrosses) {
    Object(0, {});
    Prepare();
    MomentTimeLines timelines;
    SetTimeLineServices(&timelines);
    struct Case {
        const char* what;
        std::vector<int32_t> times;
        float position;
        float speed;
        bool loop;
        int32_t steps;
        // The moment times that ran, in order, and the position afterwards.
        std::vector<int32_t> ran;
        float after;
    };
    // Going forwards, a step of speed 1 from position 10 runs moment 10 and ends at 11. When
    // looping, that is past the last time, so the position becomes 0: a lap takes 11 steps, and 23
    // steps make two laps and one step more, ending at 1. Backwards from 25 by 10 the step crosses
    // 20 and ends at 15. From 5 it would reach -5, so it goes to 30 without running that moment
    // yet.
    const Case cases[] = {
        {"speed 1: moment 0 in the first step, 10 in the eleventh", {0, 10}, 0, 1, false, 11, {0, 10}, 11},
        {"no loop: nothing after the last moment", {0, 10}, 0, 1, false, 25, {0, 10}, 25},
        {"loop: from 0 again after passing 10", {0, 10}, 0, 1, true, 23, {0, 10, 0, 10, 0}, 1},
        {"backwards from 25 by 10: moment 20", {10, 20, 30}, 25, -10, false, 1, {20}, 15},
        {"backwards twice: 20 then 10", {10, 20, 30}, 25, -10, false, 2, {20, 10}, 5},
        {"backwards loop: below 0 goes to the last time", {10, 20, 30}, 5, -10, true, 1, {}, 30},
        {"speed 0 runs what lies between the previous and this position",
         {10, 20},
         15,
         0,
         false,
         2,
         {10},
         15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The one timeline object is refilled for each case, and it gets a fresh event for each of
        // its times.
        timelines.timeline.times = c.times;
        timelines.timeline.events.clear();
        std::vector<int32_t> ran;
        for (size_t i = 0; i < c.times.size(); ++i)
            timelines.timeline.events.push_back(m_code.Make(Log));
        CInstance* instance = Make(0);
        instance->SetTimelineIndex(0);
        instance->SetTimelinePosition(c.position);
        instance->SetTimelineSpeed(c.speed);
        // The timeline moves only with the running flag set, and it wraps round only if the loop
        // flag is set as well.
        instance->m_flags |= INSTANCE_FLAG_TIMELINE_RUNNING | (c.loop ? INSTANCE_FLAG_TIMELINE_LOOP : 0u);
        for (int32_t step = 0; step < c.steps; ++step)
            HandleTimelines();
        // The subtype of a timeline event is the moment's time. From the part after the slash,
        // such as "10:3", stoi reads up to the colon and gives 10.
        for (const std::string& seen : Take())
            ran.push_back(std::stoi(seen.substr(seen.find('/') + 1)));
        EXPECT_EQ(ran, c.ran);
        EXPECT_EQ(instance->m_pPathState->m_timelinePosition, c.after);
        // The instance stays in the room for the later cases. Were it left running, their passes
        // would advance it too and mix its events into theirs. It also has to stop before the
        // events it would run are deleted below.
        instance->m_flags &= ~INSTANCE_FLAG_TIMELINE_RUNNING;
        for (CEvent* event : timelines.timeline.events)
            delete event;
    }
}

// A moment that moves the position keeps the pass from advancing it.
void Jump(CInstance* self, CInstance*) {
    self->SetTimelinePosition(100.0f);
}

// The moment at time 0 runs in the first step and sets the position to 100. The pass has to notice
// the change and leave it at exactly 100, without adding the speed; the previous position stays 0.
TEST_F(EventPassesTest, AMomentThatMovesThePositionKeepsItsPosition) {
    Object(0, {});
    Prepare();
    MomentTimeLines timelines;
    SetTimeLineServices(&timelines);
    timelines.timeline.times = {0};
    timelines.timeline.events = {m_code.Make(Jump)};
    CInstance* instance = Make(0);
    instance->SetTimelineIndex(0);
    instance->m_flags |= INSTANCE_FLAG_TIMELINE_RUNNING;
    HandleTimelines();
    EXPECT_EQ(instance->m_pPathState->m_timelinePosition, 100.0f);
    EXPECT_EQ(instance->m_pPathState->m_timelinePreviousPosition, 0.0f);
    delete timelines.timeline.events[0];
}

// ---------------------------------------------------------------------------
// Keyboard.

TEST_F(EventPassesTest, KeyboardEventsFollowTheInputSteps) {
    // Besides the keys 65 and 66 the object gets subtypes 0 and 1, which the results show to be
    // "no key" and "any key". Pressing 65 raises 1 for held and for pressed, but 0 for released,
    // since nothing was released.
    std::vector<std::pair<int32_t, int32_t>> events;
    for (int32_t type : {kEventTypeKeyboard, kEventTypeKeyPress, kEventTypeKeyRelease})
        for (int32_t key : {0, 1, 65, 66})
            events.push_back({type, key});
    Object(0, events);
    Prepare();
    Make(0);
    struct Step {
        const char* what;
        void (*input)();
        Events seen;
    };
    // The rows build on one another: the second sees the key held because the first pressed it and
    // nothing released it. In the last row 66 goes down first, yet 65 is reported first, so the
    // order is by key code. A key pressed and released between two steps still counts as held for
    // that one step.
    const Step steps[] = {
        {"A pressed",
         [] { IO_KeyDownEvent(65, 0, false); },
         {"5/65:0", "9/65:0", "5/1:0", "9/1:0", "10/0:0"}},
        {"A held: (5,65) then (5,1); no key pressed or released",
         [] {},
         {"5/65:0", "5/1:0", "9/0:0", "10/0:0"}},
        {"A released", [] { IO_KeyUpEvent(65, 0); }, {"10/65:0", "5/0:0", "9/0:0", "10/1:0"}},
        {"nothing", [] {}, {"5/0:0", "9/0:0", "10/0:0"}},
        {"A and B pressed and released between steps",
         [] {
             IO_KeyDownEvent(66, 0, false);
             IO_KeyDownEvent(65, 0, false);
             IO_KeyUpEvent(65, 0);
             IO_KeyUpEvent(66, 0);
         },
         {"5/65:0", "9/65:0", "10/65:0", "5/66:0", "9/66:0", "10/66:0", "5/1:0", "9/1:0", "10/1:0"}},
    };
    for (const Step& step : steps) {
        // The input has to arrive before IO_StartStep, which turns what came in since the last
        // step into the state the pass reads.
        step.input();
        IO_StartStep();
        HandleKeyboard();
        EXPECT_EQ(Take(), step.seen) << step.what;
    }
}

// ---------------------------------------------------------------------------
// Mouse.

TEST_F(EventPassesTest, MouseButtonsGoToTheInstancesUnderTheMouseAndGlobalOnesToAll) {
    std::vector<std::pair<int32_t, int32_t>> events;
    // The result depends on which events exist. The object has no global event for pressing or
    // releasing the right button, so those rows show just 6/5 and 6/8 for the instance under the
    // mouse. Subtypes 2 and 61 are given too and have to stay silent.
    for (int32_t subtype : {0, 1, 2, 3, 4, 5, 7, 8, 50, 51, 53, 56, 60, 61})
        events.push_back({kEventTypeMouse, subtype});
    Object(0, events);
    Prepare();
    Make(0, 0, 0)->sprite_index = 0;   // under the mouse at (5, 5)
    Make(0, 50, 50)->sprite_index = 0; // not under it
    struct Step {
        const char* what;
        void (*input)();
        Events seen;
    };
    const Step steps[] = {
        {"no button: No Button under the mouse only", [] { IntakeSink().MouseMove(5, 5); }, {"6/3:0"}},
        {"left pressed: pressed, then held",
         [] { IO_MouseDownEvent(1, 5, 5); },
         {"6/4:0", "6/53:0", "6/53:1", "6/0:0", "6/50:0", "6/50:1"}},
        {"right pressed too: Left Button then Right Button, no No Button",
         [] { IO_MouseDownEvent(2, 5, 5); },
         {"6/5:0", "6/0:0", "6/50:0", "6/50:1", "6/1:0", "6/51:0", "6/51:1"}},
        {"both held", [] {}, {"6/0:0", "6/50:0", "6/50:1", "6/1:0", "6/51:0", "6/51:1"}},
        {"both released",
         [] {
             IO_MouseUpEvent(1, 5, 5);
             IO_MouseUpEvent(2, 5, 5);
         },
         {"6/3:0", "6/7:0", "6/56:0", "6/56:1", "6/8:0"}},
        {"wheel", [] { IO_WheelUpEvent(); }, {"6/3:0", "6/60:0", "6/60:1"}},
    };
    // Button state carries over from row to row, so the order of the rows matters: "both held"
    // sends no input and relies on the two presses before it.
    for (const Step& step : steps) {
        step.input();
        IO_StartStep();
        HandleMouse();
        EXPECT_EQ(Take(), step.seen) << step.what;
    }
}

TEST_F(EventPassesTest, MouseEnterAndLeaveFireOnceEachTime) {
    Object(0, {{kEventTypeMouse, 10}, {kEventTypeMouse, 11}});
    // Object 1 has a Leave event but no Enter event. Its instance must still be remembered as
    // being under the mouse, or its Leave would not fire when the mouse moves away.
    Object(1, {{kEventTypeMouse, 11}});
    Prepare();
    Make(0, 0, 0)->sprite_index = 0;
    Make(1, 0, 0)->sprite_index = 0;
    struct Step {
        int32_t x, y;
        Events seen;
    };
    const Step steps[] = {
        // A new instance starts not over: Enter at the first test over it,
        // no Leave before.
        {50, 50, {}}, {5, 5, {"6/10:0"}}, {6, 6, {}}, {50, 50, {"6/11:0", "6/11:1"}},
        {60, 60, {}}, {5, 5, {"6/10:0"}},
    };
    for (const Step& step : steps) {
        IntakeSink().MouseMove(step.x, step.y);
        IO_StartStep();
        HandleMouse();
        EXPECT_EQ(Take(), step.seen) << step.x << "," << step.y;
    }
}

// ---------------------------------------------------------------------------
// Gestures.

// A recogniser that follows one device and finishes when told.
class StandInGesture final : public CGesture {
public:
    // The count shows whether the driver updates a recogniser in the pass that makes it. The state
    // changes only inside this call, so setting finish takes effect in the next pass.
    void Update(int64_t) override {
        ++updates;
        if (finish) m_state = kGestureFinished;
    }
    bool Claims(int32_t device) const override { return device == m_device; }
    int32_t updates = 0;
    bool finish = false;
};

// Each call adds its name and a space to one string, so a single comparison checks both which
// calls were made and their order.
class StandInGestures final : public IGestureServices {
public:
    void FreeEvents() override { calls += "free "; }
    void UpdateTouchHistories(int64_t) override { calls += "histories "; }
    void DispatchQueuedEvents() override { calls += "dispatch "; }
    // The new recogniser is left to the driver; the test does not delete it.
    CGesture* NewUnknownGesture() override {
        calls += "new ";
        return new StandInGesture();
    }
    void PinchStep(int64_t) override { calls += "pinch "; }
    void RotateStep(int64_t) override { calls += "rotate "; }
    std::string calls;
};

TEST_F(EventPassesTest, GestureDriverStartsOneRecogniserPerTouchAndDropsFinishedOnes) {
    // Without an object that has a gesture event the driver would make none of these calls, as the
    // next test shows.
    Object(0, {{kEventTypeGesture, 0}});
    Prepare();
    StandInGestures gestures;
    SetGestureServices(&gestures);
    // This is a reference to the driver's own list, so it follows what later passes add and
    // remove.
    std::vector<CGesture*>& live = GestureRecognisers();

    ProcessGestures();
    EXPECT_EQ(gestures.calls, "free histories dispatch pinch rotate ");
    EXPECT_TRUE(live.empty());

    // Device 0 touches at (7, 9): one recogniser, however long it is held.
    IntakeSink().MouseMove(7, 9);
    IO_MouseDownEvent(1, 7, 9);
    IO_StartStep();
    gestures.calls.clear();
    ProcessGestures();
    EXPECT_EQ(gestures.calls, "free histories dispatch new pinch rotate ");
    ASSERT_EQ(live.size(), 1u);
    // The cast holds because the installed services make no other kind of recogniser.
    auto* gesture = static_cast<StandInGesture*>(live[0]);
    EXPECT_EQ(gesture->m_device, 0);
    EXPECT_EQ(gesture->m_state, 0);
    EXPECT_EQ(gesture->m_startX, 7.0f);
    EXPECT_EQ(gesture->m_startY, 9.0f);
    // Equal times mean the recogniser has been started but not yet updated.
    EXPECT_EQ(gesture->m_startTime, gesture->m_lastUpdate);
    IO_StartStep();
    ProcessGestures();
    EXPECT_EQ(live.size(), 1u);
    // Two passes have gone by but there is one update: the pass that made the recogniser did not
    // update it, and the following one did. The live count stays at 1 because Claims() answers for
    // device 0.
    EXPECT_EQ(gesture->updates, 1);

    // A finished recogniser goes; the held touch starts a new one.
    // (The new one may reuse the freed one's memory, so the check is on
    // what was made, not on the address.)
    gesture->finish = true;
    gestures.calls.clear();
    ProcessGestures();
    EXPECT_EQ(gestures.calls, "free histories dispatch new pinch rotate ");
    ASSERT_EQ(live.size(), 1u);
    // The old pointer must not be used after the pass, so the check goes through the list. A false
    // finish flag shows this is a new recogniser, since the old one had it set. It appears in the
    // same pass, so finished ones are dropped before unclaimed touches are looked for.
    EXPECT_FALSE(static_cast<StandInGesture*>(live[0])->finish);
}

TEST_F(EventPassesTest, WithoutGestureEventsTheDriverDoesNothing) {
    Object(0, {{kEventTypeStep, 0}});
    Prepare();
    StandInGestures gestures;
    SetGestureServices(&gestures);
    // A touch is really held here, so the empty call list can come only from the lack of gesture
    // events.
    IO_MouseDownEvent(1, 7, 9);
    IO_StartStep();
    ProcessGestures();
    EXPECT_TRUE(gestures.calls.empty());
    EXPECT_TRUE(GestureRecognisers().empty());
}

// Logs the event with the tap count of its event data.
void LogTapCount(CInstance* self, CInstance*) {
    // The map is looked up during the event, since g_EventDataMap is back at -1 once the pass is
    // over. A missing map or entry is logged as "none", so the comparison fails with readable text
    // and no null pointer is followed.
    CDS_Map* map = GetDsMapByIndex(g_EventDataMap);
    RValueHolder key;
    CreateStringValue(&key, "tapcount");
    const DsMapEntry* entry = map != nullptr ? map->FindEntry(&key) : nullptr;
    g_seen.push_back(Seen(self) + " tapcount " +
                     (entry != nullptr ? std::to_string(entry->value.val) : "none"));
}

// Subtype 0 goes to the instance under the tap and 64 to instances wherever they are. Instance 1
// has only the first and is not under the tap, so it stays out. The count is a floating-point
// value, and to_string writes it with six decimals.
TEST_F(EventPassesTest, ATapGoesToTheInstanceUnderItAndGloballyToAllWithItsData) {
    Object(0, {{kEventTypeGesture, 0}}, LogTapCount);
    Object(1, {{kEventTypeGesture, 64}}, LogTapCount);
    Prepare();
    SetGestureServices(&GetGestureModule());
    Make(0, 0, 0)->sprite_index = 0;   // under the touch at (5, 5)
    Make(0, 50, 50)->sprite_index = 0; // not under it
    Make(1, 80, 80)->sprite_index = 0; // the global event reaches it anyway

    // Press and release are in separate steps, and the press alone must raise nothing.
    IntakeSink().MouseMove(5, 5);
    IO_MouseDownEvent(1, 5, 5);
    IO_StartStep();
    ProcessGestures();
    EXPECT_TRUE(Take().empty());
    // The release: the touch's recogniser becomes a tap in the same pass,
    // which queues its event at once.
    IO_MouseUpEvent(1, 5, 5);
    IO_StartStep();
    ProcessGestures();
    EXPECT_EQ(Take(), (Events{"13/0:0 tapcount 1.000000", "13/64:2 tapcount 1.000000"}));
    EXPECT_EQ(g_EventDataMap, -1);
    Gestures_ResetState();
}

// ---------------------------------------------------------------------------
// Joystick.

class StandInJoystick final : public IJoystickSource {
public:
    bool Probe(int32_t index) override {
        ++probes;
        return present[index];
    }
    bool Read(int32_t index, JoystickState* out) override {
        *out = state[index];
        return present[index];
    }
    // Joystick 0 is absent and joystick 1 present, so what is raised belongs to the second
    // joystick. Both start centred with no button down.
    bool present[2] = {false, true};
    JoystickState state[2] = {{32767, 32767, 0}, {32767, 32767, 0}};
    int32_t probes = 0;
};

TEST_F(EventPassesTest, JoystickDirectionsAndButtonsOfThePresentJoysticks) {
    std::vector<std::pair<int32_t, int32_t>> events;
    for (int32_t subtype = 16; subtype <= 43; ++subtype)
        events.push_back({kEventTypeMouse, subtype});
    Object(0, events);
    Prepare();
    Make(0);
    StandInJoystick joystick;
    SetJoystickSource(&joystick);
    struct Case {
        JoystickState state;
        Events seen;
    };
    // A direction counts below 20000 or above 44000, with the limits themselves excluded: x =
    // 19999 raises 31, while y = 20000 raises nothing. Button bits count up from 36, so 0x81, with
    // bits 0 and 7 set, gives 36 and 43. Bit 8, in 0x100, has no event.
    const Case cases[] = {
        {{32767, 32767, 0}, {}},
        {{19999, 20000, 0}, {"6/31:0"}},
        {{44001, 44000, 0}, {"6/32:0"}},
        {{30000, 100, 0}, {"6/33:0"}},
        {{0, 65535, 0x81}, {"6/31:0", "6/34:0", "6/36:0", "6/43:0"}},
        // Buttons above 8 raise nothing.
        {{32767, 32767, 0x100}, {}},
    };
    for (const Case& c : cases) {
        joystick.state[1] = c.state;
        HandleJoystick();
        EXPECT_EQ(Take(), c.seen) << c.state.x << "," << c.state.y << "," << c.state.buttons;
    }
    // Probed once, until asked again.
    EXPECT_EQ(joystick.probes, 2);
    // The request takes effect in the next pass, which probes both indices again and takes the
    // count from 2 to 4. While joystick events are disabled, a request leads to no probe and the
    // count stays at 4.
    RequestJoystickReprobe();
    joystick.present[1] = false;
    HandleJoystick();
    EXPECT_EQ(joystick.probes, 4);
    SetJoystickEventsDisabled(true);
    RequestJoystickReprobe();
    HandleJoystick();
    EXPECT_EQ(joystick.probes, 4);
}

TEST_F(EventPassesTest, WithoutJoystickEventsTheJoysticksAreNeverProbed) {
    // The object has a mouse event but none of the joystick subtypes, which share the mouse event
    // type, so having some mouse event must not be enough to start probing.
    Object(0, {{kEventTypeMouse, 0}});
    Prepare();
    StandInJoystick joystick;
    SetJoystickSource(&joystick);
    HandleJoystick();
    EXPECT_EQ(joystick.probes, 0);
}

// ---------------------------------------------------------------------------
// Room and views.

TEST_F(EventPassesTest, OutsideRoomFiresOnceEachTimeTheInstanceLeaves) {
    Object(0, {{kEventTypeOther, 0}, {kEventTypeOther, 1}});
    Prepare();
    // This one has no sprite and so counts as a bare point, which leaves the room earlier than the
    // box does.
    CInstance* point = Make(0, 50, 50);
    CInstance* boxed = Make(0, 50, 50);
    boxed->sprite_index = 0; // a 10 x 10 box from its position
    struct Step {
        float x, y;
        Events seen;
    };
    // At x = -5 the box spans -5 to 4 and still touches the room; at -20 it spans -20 to -11 and
    // is outside. Outside (7/0) fires on the step that leaves, while the boundary event (7/1)
    // repeats for as long as the instance is outside or crossing. The limit is exclusive: at y =
    // 100 the point is still in, at 101 it is out.
    const Step steps[] = {
        {50, 50, {}},
        // The box still reaches into the room: only the point is outside;
        // both cross the border.
        {-5, 50, {"7/0:0", "7/1:0", "7/1:1"}},
        {-20, 50, {"7/0:1", "7/1:0", "7/1:1"}},
        {-30, 50, {"7/1:0", "7/1:1"}},
        {50, 50, {}},
        {50, 101, {"7/0:0", "7/0:1", "7/1:0", "7/1:1"}},
        // Back in (the box only crosses the border), and out again.
        {50, 100, {"7/1:1"}},
        {50, 101, {"7/0:0", "7/0:1", "7/1:0", "7/1:1"}},
    };
    for (const Step& step : steps) {
        point->SetPosition(step.x, step.y);
        boxed->SetPosition(step.x, step.y);
        HandleOther();
        EXPECT_EQ(Take(), step.seen) << step.x << "," << step.y;
    }
}

TEST_F(EventPassesTest, ViewsWithAndWithoutACamera) {
    Object(0, {{kEventTypeOther, 40}, {kEventTypeOther, 41}, {kEventTypeOther, 50}, {kEventTypeOther, 51}});
    Prepare();
    m_room.viewsEnabled = true;
    m_room.viewVisible[0] = true; // no camera: the point (0, 0)
    m_room.viewVisible[1] = true;
    // The area follows from the camera's inverse matrix: centre (50, 50), 20 to either side and 10
    // up and down.
    m_room.viewCamera[1] = PassRoom::kCamera; // (30, 40) to (70, 60)
    CInstance* boxed = Make(0);
    boxed->sprite_index = 0;
    struct Case {
        float x, y;
        Events seen;
    };
    // Subtypes 40 and 41 are outside view 0 and view 1, 50 and 51 their boundaries. At (50, 45)
    // the box spans 50 to 59 by 45 to 54, within view 1, so that view raises nothing. At (25, 45)
    // it spans x 25 to 34 and crosses the edge at 30. Unlike at the room's border, being outside a
    // view does not raise its boundary event too.
    const Case cases[] = {
        // Wholly at positive coordinates: outside view 0 in every step.
        {50, 45, {"7/40:0"}},
        {10, 10, {"7/40:0", "7/41:0"}},
        // Straddling the camera view's border.
        {25, 45, {"7/40:0", "7/51:0"}},
        {65, 55, {"7/40:0", "7/51:0"}},
        // Touching (0, 0): the box overlaps view 0's point.
        {-5, -5, {"7/41:0", "7/50:0"}},
    };
    for (const Case& c : cases) {
        boxed->SetPosition(c.x, c.y);
        HandleOther();
        EXPECT_EQ(Take(), c.seen) << c.x << "," << c.y;
    }
    // Without views enabled no view event fires.
    m_room.viewsEnabled = false;
    HandleOther();
    EXPECT_TRUE(Take().empty());
}

// ---------------------------------------------------------------------------
// Asynchronous events.

void LogAsync(CInstance* self, CInstance*) {
    // Logging the map index shows which map is current while the event runs.
    g_seen.push_back(Seen(self) + " map " + std::to_string(AsyncLoadMapIndex));
}

// Records the broadcasts to the room's sequences among the events seen.
class BroadcastLog final : public NullSequenceServices {
public:
    // Writing to the same list as the objects' events makes the order between the two visible.
    void BroadcastEvent(CRoom*, int32_t type, int32_t subtype) override {
        g_seen.push_back("sequences " + std::to_string(type) + "/" + std::to_string(subtype));
    }
};

TEST_F(EventPassesTest, TheRoomsSequencesReceiveAnAsynchronousEventFirst) {
    Object(0, {{kEventTypeOther, 62}});
    Prepare();
    Make(0);
    BroadcastLog sequences;
    SetSequenceServices(&sequences);
    DispatchAsyncEvent(62);
    // Subtype 65 is not delivered, and the sequences are not told of it either.
    DispatchAsyncEvent(65);
    // The broadcast log is a local and TearDown does not reset the sequence services, so they have
    // to be detached here.
    SetSequenceServices(nullptr);
    EXPECT_EQ(Take(), (Events{"sequences 7/62", "7/62:0"}));
}

TEST_F(EventPassesTest, QueuedAsynchronousEventsReachTheirObjectsWithTheirMaps) {
    Object(0, {{kEventTypeOther, 62}, {kEventTypeOther, 65}, {kEventTypeOther, 75}}, LogAsync);
    Prepare();
    Make(0);
    int32_t maps[3];
    const int32_t subtypes[3] = {62, 65, 75}; // 65 is not delivered
    for (int32_t i = 0; i < 3; ++i) {
        // The maps are empty, as only their indices are compared. Once posted, a map belongs to
        // the queue.
        maps[i] = CreateDsMapFromPairs(0, nullptr);
        CreateAsyncEvent(maps[i], subtypes[i]);
    }
    ProcessAsyncEvents();
    EXPECT_EQ(Take(),
              (Events{"7/62:0 map " + std::to_string(maps[0]), "7/75:0 map " + std::to_string(maps[2])}));
    // The queue is empty although 65 reached no object: an event that is not delivered is still
    // taken off.
    EXPECT_EQ(AsyncEvent_PendingCount(), 0);
    EXPECT_EQ(AsyncLoadMapIndex, -1);
    // Without the room-change gating.
    RoomChangeRequest = 3;
    // This call bypasses the queue, so no map is current and -1 is logged. It delivers even though
    // a room change is pending.
    DispatchAsyncEvent(62);
    RoomChangeRequest = kRoomChangeNone;
    EXPECT_EQ(Take(), (Events{"7/62:0 map -1"}));
    for (int32_t subtype : {59, 64, 65, 76, 79, 81})
        DispatchAsyncEvent(subtype);
    EXPECT_TRUE(Take().empty());
}

// Four worker threads post events, first taking turns (so the posting
// order is known exactly), then all at once (each thread's own order must
// hold). The main thread delivers them in that order, each with its map as
// async_load; afterwards async_load is -1 and every map is gone.
TEST_F(EventPassesTest, EventsPostedFromWorkerThreadsArriveInPostingOrder) {
    Object(0, {{kEventTypeOther, 62}}, LogAsync);
    Prepare();
    Make(0);
    constexpr int32_t kThreads = 4;
    constexpr int32_t kTurns = 25;
    constexpr int32_t kFree = 50;
    std::atomic<int32_t> turn{0};
    std::array<std::vector<int32_t>, kThreads> posted;
    std::vector<std::thread> workers;
    for (int32_t t = 0; t < kThreads; ++t) {
        // The thread number is captured by value, because the loop changes it. The counter and the
        // lists are shared by reference and stay alive until the threads are joined.
        workers.emplace_back([t, &turn, &posted] {
            for (int32_t i = 0; i < kTurns; ++i) {
                // The counter modulo 4 names the thread whose turn it is. Turn 5 belongs to thread
                // 1 and is its second post, which the check below finds as posted[1][1].
                while (turn.load() % kThreads != t)
                    std::this_thread::yield();
                const int32_t map = CreateDsMapFromPairs(0, nullptr);
                // Each thread writes only its own list, and the main thread reads them after the
                // join, so the lists need no lock.
                posted[t].push_back(map);
                CreateAsyncEvent(map, 62);
                // The turn is passed on after the event has been posted. Passing it earlier would
                // let the next thread post first and make the order unknown.
                turn.fetch_add(1);
            }
            // No thread starts posting freely until all 100 turns are done, so the first 100
            // events in the queue are exactly those of the turns.
            while (turn.load() < kThreads * kTurns)
                std::this_thread::yield();
            for (int32_t i = 0; i < kFree; ++i) {
                const int32_t map = CreateDsMapFromPairs(0, nullptr);
                posted[t].push_back(map);
                CreateAsyncEvent(map, 62);
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    // Four threads with 25 turns and 50 free posts each make 300 events. A lower count would mean
    // that a post was lost.
    ASSERT_EQ(AsyncEvent_PendingCount(), kThreads * (kTurns + kFree));
    ProcessAsyncEvents();
    const Events seen = Take();
    ASSERT_EQ(seen.size(), static_cast<size_t>(kThreads * (kTurns + kFree)));
    // The turns come first, round by round.
    for (int32_t i = 0; i < kTurns * kThreads; ++i)
        EXPECT_EQ(seen[i], "7/62:0 map " + std::to_string(posted[i % kThreads][i / kThreads])) << i;
    // Then each thread's free posts in its own order.
    std::array<size_t, kThreads> next{};
    // The free posts of the threads may be mixed in any way. next[t] counts how many of thread t's
    // have been seen, so an event is accepted only if it is the one some thread has to deliver
    // next.
    for (size_t i = kTurns * kThreads; i < seen.size(); ++i) {
        int32_t owner = -1;
        for (int32_t t = 0; t < kThreads; ++t) {
            // The first 25 entries of a list belong to the turns, so the free posts start at index
            // 25. A thread whose posts have all been seen is kept out by the bounds check.
            const size_t k = kTurns + next[t];
            if (k < posted[t].size() && seen[i] == "7/62:0 map " + std::to_string(posted[t][k])) owner = t;
        }
        ASSERT_NE(owner, -1) << "event " << i << " out of order: " << seen[i];
        ++next[owner];
    }
    EXPECT_EQ(AsyncLoadMapIndex, -1);
    EXPECT_EQ(AsyncEvent_PendingCount(), 0);
    for (const std::vector<int32_t>& maps : posted)
        for (int32_t map : maps)
            EXPECT_EQ(GetDsMapByIndex(map), nullptr) << map;
}

// A posted event's buffer lives through the event and is freed with the map.
TEST_F(EventPassesTest, AnEventsBufferIsFreedWithItsMapAfterTheEvent) {
    Object(0, {{kEventTypeOther, 72}}, LogAsync);
    Prepare();
    Make(0);
    const int32_t map = CreateDsMapFromPairs(0, nullptr);
    const int32_t buffer = CreateBuffer(16, BUFFER_KIND_FIXED, 1);
    ASSERT_GE(buffer, 0);
    // From here the event holds both the map and the buffer, so the test frees neither. The buffer
    // still exists after posting, and both are gone once the event has been processed.
    CreateAsyncEventWithBuffer(map, buffer, 72);
    EXPECT_NE(GetBufferByIndex(buffer), nullptr);
    ProcessAsyncEvents();
    EXPECT_EQ(Take(), (Events{"7/72:0 map " + std::to_string(map)}));
    EXPECT_EQ(GetBufferByIndex(buffer), nullptr);
    EXPECT_EQ(GetDsMapByIndex(map), nullptr);
}

} // namespace
