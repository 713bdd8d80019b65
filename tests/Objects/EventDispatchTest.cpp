// Event dispatch over the object records: the name tables, inherited events
// and the current-event values, the nesting limit, the room-change gating,
// the pass stamp, sending an event to every instance, and timeline moments.
#include "../Core/RuntimeTestSupport.h"
#include "Core/RunState.h"
#include "EventCodeSupport.h"
#include "Objects/Events.h"
#include "Objects/Instance.h"
#include "Objects/ObjectMain.h"
#include "Objects/RoomServices.h"
#include "Objects/TimeLine.h"
#include "Run/MiscBuiltins.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace runtime_test;

// ---------------------------------------------------------------------------
// Names.

class EventNameTest : public testing::Test {
protected:
    // The object table must exist before the records are made, and the collision rows of the event
    // table read these records: subtype 3 ends in obj_wall, subtype 4 ends in nothing, and subtype
    // 99, which has no record, ends in <undefined>.
    void SetUp() override {
        MarkMainThread();
        InitObjectTable();
        CreateObjectResource(3, "obj_wall", -1);
        CreateObjectResource(4, "", -1); // a record without a name
    }
    void TearDown() override { FreeObjectTable(); }
};

TEST_F(EventNameTest, EveryTableRow) {
    struct Case {
        int32_t type;
        int32_t subtype;
        const char* name;
    };
    // The rows sit on both sides of the range edges, where an index slip would show. User events
    // start at subtype 10, so 25 gives number 15 and 26 is unknown. The joystick 2 mouse codes lie
    // 15 above those of joystick 1: 21 is button 1 of the first and 36 is button 1 of the second.
    // Subtypes of type 7 from 60 on change the prefix from Other to Async.
    const Case cases[] = {
        {0, 0, "Create Event"},
        {1, 0, "Destroy Event"},
        {14, 0, "PreCreate Event"},
        {8, 64, "Draw Event"},
        {2, 11, "Alarm Event for alarm 11"},
        {3, 0, " Step Event0"},
        {3, 2, " Step Event2"},
        // Collision events are named like step events.
        {4, 3, " Step Eventobj_wall"},
        {4, 99, " Step Event<undefined>"},
        {4, 4, " Step Event"},
        {5, 65, "Keyboard Event for A-key Key"},
        {9, 13, "Key Press Event for <Enter> Key"},
        {10, 1, "Key Release Event for <any key> Key"},
        {6, 0, "Mouse Event for Left Button"},
        {6, 3, "Mouse Event for No Button"},
        {6, 11, "Mouse Event for Mouse Leave"},
        {6, 12, "Mouse Event for <unknown>"},
        {6, 16, "Mouse Event for Joystick 1 Left"},
        {6, 19, "Mouse Event for Joystick 1 Down"},
        {6, 20, "Mouse Event for <unknown>"},
        {6, 21, "Mouse Event for Joystick 1 Button 1"},
        {6, 28, "Mouse Event for Joystick 1 Button 8"},
        {6, 31, "Mouse Event for Joystick 2 Left"},
        {6, 34, "Mouse Event for Joystick 2 Down"},
        {6, 35, "Mouse Event for <unknown>"},
        {6, 36, "Mouse Event for Joystick 2 Button 1"},
        {6, 43, "Mouse Event for Joystick 2 Button 8"},
        {6, 50, "Mouse Event for Glob Left Button"},
        {6, 58, "Mouse Event for Glob Middle Released"},
        {6, 59, "Mouse Event for <unknown>"},
        {6, 60, "Mouse Event for Mouse Wheel Up"},
        {6, 61, "Mouse Event for Mouse Wheel Down"},
        {6, -1, "Mouse Event for <unknown>"},
        {7, 0, "Other Event: Outside Room"},
        {7, 9, "Other Event: No More Health"},
        {7, 10, "Other Event: User Defined 0"},
        {7, 25, "Other Event: User Defined 15"},
        {7, 26, "Other Event: <unknown>"},
        {7, 30, "Other Event: Close Button"},
        {7, 40, "Other Event: Outside View 0"},
        {7, 47, "Other Event: Outside View 7"},
        {7, 50, "Other Event: Boundary View 0"},
        {7, 57, "Other Event: Boundary View 7"},
        {7, 58, "Other Event: Animation Update"},
        {7, 59, "Other Event: <unknown>"},
        {7, -3, "Other Event: <unknown>"},
        {7, 60, "Async Event: Image Loaded"},
        {7, 63, "Async Event: Dialog"},
        {7, 64, "Async Event: <unknown>"},
        {7, 65, "Async Event: <unknown>"},
        {7, 66, "Async Event: <unknown>"},
        {7, 67, "Async Event: Cloud"},
        {7, 72, "Async Event: Save-Load"},
        {7, 75, "Async Event: System Event"},
        {7, 76, "Async Event: <unknown>"},
        {7, 80, "Async Event: Audio Playback Ended"},
        {7, 81, "Async Event: <unknown>"},
        {11, 0, "<Unknown Event>"},
        {12, 0, "<Unknown Event>"},
        {13, 0, "<Unknown Event>"},
        {-1, 0, "<Unknown Event>"},
    };
    // The text is compared before the next call, because the names share one buffer and a pointer
    // kept from an earlier row would show the later row's name.
    for (const Case& c : cases)
        EXPECT_STREQ(GetEventName(c.type, c.subtype), c.name) << c.type << "," << c.subtype;
    // One shared buffer.
    EXPECT_EQ(GetEventName(0, 0), GetEventName(2, 1));
}

TEST_F(EventNameTest, KeyNames) {
    struct Case {
        int32_t key;
        const char* name;
    };
    // Besides the named keys, the rows probe the ends of the ranges: 48 to 57 for digits, 65 to 90
    // for letters, 96 to 105 for the keypad and 112 to 123 for F1 to F12. The last two rows show
    // that a code is neither made positive nor cut to its low byte, as either would turn them into
    // A-key.
    const Case cases[] = {
        {0, "<no key>"},      {1, "<any key>"},   {8, "<Backspace>"},
        {9, "<Tab>"},         {13, "<Enter>"},    {16, "<Shift>"},
        {17, "<Ctrl>"},       {18, "<Alt>"},      {27, "<Escape>"},
        {32, "<Space>"},      {33, "<Page Up>"},  {34, "<Page Down>"},
        {35, "<End>"},        {36, "<Home>"},     {37, "<Left>"},
        {38, "<Up>"},         {39, "<Right>"},    {40, "<Down>"},
        {45, "<Insert>"},     {46, "<Delete>"},   {48, "0-key"},
        {57, "9-key"},        {65, "A-key"},      {90, "Z-key"},
        {96, "Keypad-0"},     {100, "Keypad-4"},  {105, "Keypad-9"},
        {106, "Keypad *"},    {107, "Keypad +"},  {108, "<unknown>"},
        {109, "Keypad -"},    {110, "Keypad ."},  {111, "Keypad /"},
        {112, "F1"},          {123, "F12"},       {124, "<unknown>"},
        {2, "<unknown>"},     {47, "<unknown>"},  {64, "<unknown>"},
        {97 - 1, "Keypad-0"}, {-65, "<unknown>"}, {256 + 65, "<unknown>"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(GetKeyName(c.key), c.name) << c.key;
}

// ---------------------------------------------------------------------------
// Dispatch.

// What the event routines saw, in order: "<tag>:<object>/<type>/<subtype>".
std::vector<std::string> g_seen;
// The nesting routine stops after this many runs; finished counts the runs
// that returned from their nested call.
int32_t g_nestTarget = 0;
int32_t g_nestRuns = 0;
int32_t g_nestFinished = 0;
// SetUp clears the two counters but not this pointer or g_nestTarget, so a test that wants nesting
// must set both before it dispatches the Nest event.
BuiltinRoutine g_nestBuiltin = nullptr;

// Reads the current-event globals at the moment of the call, so the text shows what the dispatcher
// had set for the running routine. For example, "b:1/3/0" means RunB ran for an event owned by
// object 1, type 3, subtype 0.
void Record(const char* tag) {
    g_seen.push_back(std::string(tag) + ":" + std::to_string(CurrentEventObject) + "/" +
                     std::to_string(CurrentEventType) + "/" + std::to_string(CurrentEventSubtype));
}

void RunA(CInstance*, CInstance*) {
    Record("a");
}
void RunB(CInstance*, CInstance*) {
    Record("b");
}
// Records on both sides of the inherited call, so a test can see that the current-event values are
// put back once the parent's routine returns.
void RunInherited(CInstance* self, CInstance* other) {
    Record("c-before");
    Instance_CallInheritedEvent(self, other);
    Record("c-after");
}

// Runs itself again through the nesting built-in: event_perform (7, 11) or
// event_perform_object (self's object, 7, 11).
void Nest(CInstance* self, CInstance* other) {
    // The count goes up before the test, so with a target of 32 the runs 1 to 31 nest once more
    // and run 32 returns directly.
    if (++g_nestRuns < g_nestTarget) {
        RValue args[3];
        const int32_t count = g_nestBuiltin == F_EventPerformObject ? 3 : 2;
        // The object form takes (object, 7, 11) and the plain form (7, 11). In the plain form the
        // third value only fills the array, since count is 2 and the loop stops before it.
        const double values[3] = {count == 3 ? static_cast<double>(self->GetObjectIndex()) : 7.0,
                                  count == 3 ? 7.0 : 11.0, 11.0};
        for (int32_t i = 0; i < count; ++i) {
            args[i].val = values[i];
            args[i].kind = VALUE_REAL;
        }
        RValueHolder result;
        g_nestBuiltin(result, self, other, count, args);
    }
    // Reached only when the nested call returned. An error thrown through this routine skips it,
    // which is how the tests tell an unwound run from a finished one.
    ++g_nestFinished;
}

// Fixture that gives each test a fresh object table and event code, and clears the global run
// state afterwards. Its members are built before SetUp and destroyed after TearDown, so m_code
// outlives the object records whose events use its function table.
class EventDispatchTest : public testing::Test, protected TestValues {
protected:
    void SetUp() override {
        BeginRuntimeTest();
        InitObjectTable();
        g_seen.clear();
        g_nestRuns = 0;
        g_nestFinished = 0;
    }
    void TearDown() override {
        // Teardown goes in roughly the reverse order of use: values, then instances, then the
        // object records the instances were made from, with the runtime ended last.
        m_values.clear();
        DestroyAllInstances();
        FreeObjectTable();
        // The room, the pending room change and the pending error are globals that decide whether
        // an event runs, so a value left by one test would change the result of the next.
        Room_SetCurrent(false);
        RoomChangeRequest = kRoomChangeNone;
        g_PendingRuntimeError = 0;
        Events_ResetState();
        EndRuntimeTest();
    }

    // A (0) with Create and Step, B (1) child of A with its own Step, C (2)
    // child of B; an instance of C in a running room.
    CInstance* Family() {
        CObjectResource* a = CreateObjectResource(0, "obj_a", -1);
        CObjectResource* b = CreateObjectResource(1, "obj_b", 0);
        CreateObjectResource(2, "obj_c", 1);
        m_code.Give(a, kEventTypeCreate, 0, RunA);
        m_code.Give(a, kEventTypeStep, 0, RunA);
        m_code.Give(b, kEventTypeStep, 0, RunB);
        m_code.Give(a, kEventTypeOther, 11, Nest);
        // Comes after the last Give and before the first instance is created, the same order as in
        // the other tests here that add events to objects.
        PrepareObjectEvents();
        // PerformEvent runs nothing without a current room, as RoomChangeGating checks, so the
        // room is set before a test dispatches.
        Room_SetCurrent(true);
        CInstance* instance = CreateInstance(2);
        Room_AddActive(instance);
        return instance;
    }

    // Holds the function table that the events' code entries index. FreeObjectTable in TearDown
    // runs before this member is destroyed, which keeps the order that EventCode asks for.
    event_test::EventCode m_code;
};

TEST_F(EventDispatchTest, InheritedEventsNameTheirOwnerWhileTheyRun) {
    CInstance* c = Family();
    // Marker values that none of the cases dispatch with. Finding them again after a call shows
    // that PerformEvent restored the globals and did not just leave or clear its own.
    CurrentEventType = 40;
    CurrentEventSubtype = 41;
    CurrentEventObject = 42;
    struct Case {
        int32_t object;
        int32_t type;
        std::vector<std::string> seen;
    };
    // The instance stays the obj_c one throughout; the object argument decides where the search
    // for the event starts. Starting at 2, Step is found at 1 and gives "b:1/3/0", while starting
    // at 0 finds A's and gives "a:0/3/0".
    const Case cases[] = {
        // The grandchild runs the grandparent's Create: owner 0.
        {2, kEventTypeCreate, {"a:0/0/0"}},
        // The parent's own Step beats the grandparent's.
        {2, kEventTypeStep, {"b:1/3/0"}},
        {1, kEventTypeStep, {"b:1/3/0"}},
        {0, kEventTypeStep, {"a:0/3/0"}},
        {2, kEventTypeDestroy, {}},
        {7, kEventTypeCreate, {}}, // no such object
    };
    for (const Case& c2 : cases) {
        g_seen.clear();
        PerformEvent(c, c, c2.object, c2.type, 0);
        EXPECT_EQ(g_seen, c2.seen) << c2.object << "," << c2.type;
        EXPECT_EQ(CurrentEventType, 40);
        EXPECT_EQ(CurrentEventSubtype, 41);
        EXPECT_EQ(CurrentEventObject, 42);
    }
}

TEST_F(EventDispatchTest, InheritedRunsTheParentOfTheRunningEventsOwner) {
    CObjectResource* a = CreateObjectResource(0, "obj_a", -1);
    CObjectResource* b = CreateObjectResource(1, "obj_b", 0);
    CreateObjectResource(2, "obj_c", 1);
    m_code.Give(a, kEventTypeStep, 0, RunA);
    // B's routine is the one that calls the inherited event. C is left without a Step, so that the
    // instance's object (2) and the owner of the running event (1) differ.
    m_code.Give(b, kEventTypeStep, 0, RunInherited);
    PrepareObjectEvents();
    Room_SetCurrent(true);
    CInstance* c = CreateInstance(2);
    // C has no Step of its own: B's runs (owner 1), and its event_inherited
    // runs A's, the parent of the owner, not B's again.
    PerformEventOn(c, c, kEventTypeStep, 0);
    // The last entry has owner 1 again, so the nested dispatch of A's event with owner 0 put back
    // B's values before control returned to B.
    EXPECT_EQ(g_seen, (std::vector<std::string>{"c-before:1/3/0", "a:0/3/0", "c-after:1/3/0"}));
}

TEST_F(EventDispatchTest, ThirtyTwoNestedDispatchesRunAndTheThirtyThirdFails) {
    CInstance* c = Family();
    g_nestBuiltin = F_EventPerformObject;
    // The outer PerformEvent counts as the first level and the built-in adds 31 more, so 32 runs
    // are just within the limit.
    g_nestTarget = 32;
    PerformEvent(c, c, 2, kEventTypeOther, 11);
    EXPECT_EQ(g_nestRuns, 32);
    EXPECT_EQ(g_nestFinished, 32);
    EXPECT_EQ(EventNestingDepth, 0);

    // The 33rd raises; the error passes through every level and leaves the
    // depth and the current event as they were.
    g_nestRuns = g_nestFinished = 0;
    // Set beyond the limit, so that the dispatcher and not the routine ends the nesting.
    g_nestTarget = 40;
    CurrentEventType = 5;
    CurrentEventSubtype = 6;
    CurrentEventObject = 7;
    const std::string raised = RaisedBy([&] { PerformEvent(c, c, 2, kEventTypeOther, 11); });
    EXPECT_NE(
        raised.find("PerformEvent recursion depth failure - check for infinite loops, check objects for "
                    "parenting"),
        std::string::npos)
        << raised;
    // The refused dispatch fails before its routine is entered, so the count stays at 32. None of
    // the 32 finishes, because the error unwinds each of them inside its nested call.
    EXPECT_EQ(g_nestRuns, 32);
    EXPECT_EQ(g_nestFinished, 0);
    EXPECT_EQ(EventNestingDepth, 0);
    EXPECT_EQ(CurrentEventType, 5);
    EXPECT_EQ(CurrentEventSubtype, 6);
    EXPECT_EQ(CurrentEventObject, 7);

    // While errors only set the pending flag, the 33rd runs nothing and the
    // others finish normally.
    if (kErrorsCanReturn) {
        // Errors return to the caller only while this object lives, so it is limited to this
        // block. The target is still 40, yet the 32 entered runs now get past their nested call
        // and finish.
        ErrorsReturn errorsReturn;
        g_nestRuns = g_nestFinished = 0;
        PerformEvent(c, c, 2, kEventTypeOther, 11);
        EXPECT_EQ(g_nestRuns, 32);
        EXPECT_EQ(g_nestFinished, 32);
        EXPECT_EQ(EventNestingDepth, 0);
        // The error stays recorded in the flag after the dispatch has returned; TearDown clears it
        // for the next test.
        EXPECT_NE(g_PendingRuntimeError, 0);
    }
}

// event_perform reports an escaping error as unhandled: the run ends.
TEST_F(EventDispatchTest, NestedEventPerformBeyondTheLimitEndsTheRun) {
    CInstance* c = Family();
    g_nestBuiltin = F_EventPerform;
    g_nestTarget = 32;
    PerformEventOn(c, c, kEventTypeOther, 11);
    EXPECT_EQ(g_nestFinished, 32);
    // The run counter has to start again from zero. Otherwise it would stand at 32, and the next
    // run would reach the target of 33 at once without nesting.
    g_nestRuns = 0;
    g_nestTarget = 33;
    // The statement runs in a child process, since it ends the process with code 1. The counters
    // and the nesting depth in this process are left as they were.
    EXPECT_EXIT(PerformEventOn(c, c, kEventTypeOther, 11), testing::ExitedWithCode(1),
                "PerformEvent recursion depth failure");
}

TEST_F(EventDispatchTest, RoomChangeGating) {
    CObjectResource* object = CreateObjectResource(0, "obj", -1);
    // The order here fixes the meaning of the letters in the runs strings below: the first letter
    // is Create, the fourth Step, the ninth Clean Up and the tenth PreCreate.
    const int32_t types[] = {kEventTypeCreate,   kEventTypeDestroy,  kEventTypeAlarm, kEventTypeStep,
                             kEventTypeKeyboard, kEventTypeOther,    kEventTypeDraw,  kEventTypeKeyPress,
                             kEventTypeCleanUp,  kEventTypePreCreate};
    for (int32_t type : types)
        m_code.Give(object, type, 0, RunA);
    PrepareObjectEvents();
    CInstance* instance = CreateInstance(0);

    struct Case {
        bool room;
        bool pending;
        bool persistentInstance;
        bool persistentRoom;
        bool errorPending;
        const char* runs; // one letter per type above: y runs, . does not
    };
    // Read against the type list, "yyy..y..yy" means that Create, Destroy, Alarm, Other, Clean Up
    // and PreCreate still run during a pending change, while Step, Keyboard, Draw and Key Press do
    // not. Either a persistent instance or a persistent room is enough for this.
    const Case cases[] = {
        {true, false, false, false, false, "yyyyyyyyyy"},
        {false, false, false, false, false, ".........."},
        // Pending change: only Clean Up reaches a non-persistent instance.
        {true, true, false, false, false, "........y."},
        {true, true, true, false, false, "yyy..y..yy"},
        {true, true, false, true, false, "yyy..y..yy"},
        // Clean Up waits while a runtime error is pending.
        {true, false, false, false, true, "yyyyyyyy.y"},
        {true, true, true, false, true, "yyy..y...y"},
    };
    for (const Case& c : cases) {
        Room_SetCurrent(c.room);
        Room_SetPersistent(c.persistentRoom);
        RoomChangeRequest = c.pending ? 3 : kRoomChangeNone;
        // Replaces the whole flag word, so the persistent flag of one row does not carry over into
        // the next.
        instance->m_flags = INSTANCE_FLAG_ACTIVE | (c.persistentInstance ? INSTANCE_FLAG_PERSISTENT : 0u);
        std::string runs;
        for (int32_t type : types) {
            // Cleared for each type, so that an empty list afterwards means this one event did not
            // run.
            g_seen.clear();
            g_PendingRuntimeError = c.errorPending ? 1 : 0;
            PerformEvent(instance, instance, 0, type, 0);
            runs += g_seen.empty() ? '.' : 'y';
        }
        EXPECT_EQ(runs, c.runs) << c.room << c.pending << c.persistentInstance << c.persistentRoom
                                << c.errorPending;
        // The direct form checks none of this.
        g_seen.clear();
        // Runs under whatever the row has set up, so the routine is reached once even with no
        // room, a pending change or a pending error.
        PerformEventDirect(instance, instance, 0, kEventTypeStep, 0);
        EXPECT_EQ(g_seen.size(), 1u);
    }
    // The last row leaves the flag set to 1, so it is cleared before the teardown work starts.
    g_PendingRuntimeError = 0;
}

TEST_F(EventDispatchTest, NonInstanceSelf) {
    CInstance* c = Family();
    VVObjectBase* plain = RootedStruct();
    // PerformEvent raises for a self that is not an instance, while the PerformEventOn calls below
    // do nothing for null or for a plain struct.
    EXPECT_NE(RaisedBy([&] {
                  PerformEvent(AsInstance(plain), c, 0, kEventTypeCreate, 0);
              }).find("Attempt to dispatch event on non-instance object"),
              std::string::npos);
    if (kErrorsCanReturn) {
        ErrorsReturn errorsReturn;
        PerformEvent(AsInstance(plain), c, 0, kEventTypeCreate, 0);
    }
    PerformEventOn(nullptr, c, kEventTypeCreate, 0);
    PerformEventOn(AsInstance(plain), c, kEventTypeCreate, 0);
    // Covers the whole test: obj_a does have a Create routine, so an entry here would mean that
    // one of the calls had dispatched it.
    EXPECT_TRUE(g_seen.empty());
}

// The Step routine of obj_maker makes one instance of obj_made.
void MakeOne(CInstance* self, CInstance*) {
    // The id is part of the tag, because both instances run the same inherited Step with owner 0
    // and could not be told apart otherwise.
    Record(("step" + std::to_string(self->m_id)).c_str());
    // The record above has just been added, so a size of 1 means the first Step of the test. Later
    // calls create nothing, which keeps the room at two instances.
    if (g_seen.size() == 1) Room_AddActive(CreateInstance(1));
}

TEST_F(EventDispatchTest, AnInstanceMadeDuringAPassWaitsForTheNextPass) {
    CObjectResource* maker = CreateObjectResource(0, "obj_maker", -1);
    CreateObjectResource(1, "obj_made", 0);
    // One routine is given for two Step subtypes, so the subtype in a record tells which pass it
    // came from: 0 for the first and 2 for the second.
    m_code.Give(maker, kEventTypeStep, 0, MakeOne);
    m_code.Give(maker, kEventTypeStep, 2, MakeOne);
    PrepareObjectEvents();
    Room_SetCurrent(true);
    CInstance* first = CreateInstance(0);
    Room_AddActive(first);
    const std::string firstId = std::to_string(first->m_id);
    // Relies on ids being handed out in sequence: the instance made by the first Step gets the id
    // after the maker's.
    const std::string madeId = std::to_string(first->m_id + 1);

    // Walks the active list as one dispatch pass. The DispatchPass object must be made before the
    // walk, as its stamp separates instances that already existed from those made by the events.
    // The next pointer is read before the event runs.
    auto pass = [](int32_t subtype) {
        const DispatchPass dispatch;
        for (CInstance* instance = Room_GetFirstActive(); instance != nullptr;) {
            CInstance* next = instance->m_pNextActive;
            if (!dispatch.Skips(instance)) PerformEventOn(instance, instance, kEventTypeStep, subtype);
            instance = next;
        }
    };
    pass(0);
    EXPECT_EQ(g_seen, (std::vector<std::string>{"step" + firstId + ":0/3/0"}));
    // The new instance is already in the room after the first pass, although it has no record yet.
    // The test stops here if it is absent, since the second pass depends on it.
    ASSERT_EQ(Room_GetInstanceCount(), 2);
    pass(2);
    EXPECT_EQ(g_seen, (std::vector<std::string>{"step" + firstId + ":0/3/0", "step" + firstId + ":0/3/2",
                                                "step" + madeId + ":0/3/2"}));
    // Every pass takes a new stamp; instances carry the counter's value.
    const int64_t before = DispatchStamp;
    const DispatchPass next;
    EXPECT_EQ(next.Stamp(), before);
    // If the counter was n, the pass holds n and the counter moves to n + 1. An instance created
    // from now on carries n + 1, so its stamp differs from that of the running pass.
    EXPECT_EQ(DispatchStamp, before + 1);
    EXPECT_EQ(CreateInstance(1)->m_dispatchStamp, before + 1);
}

// The id is recorded before the delete, and nothing may use self after it. The caller's pointer is
// dead too when this returns, so a walk over instances must not read from it again.
void DestroySelf(CInstance* self, CInstance*) {
    Record(("destroy" + std::to_string(self->m_id)).c_str());
    delete self;
}

TEST_F(EventDispatchTest, PerformEventAllReachesEveryAliveInstance) {
    CObjectResource* object = CreateObjectResource(0, "obj", -1);
    m_code.Give(object, kEventTypeOther, 4, DestroySelf);
    PrepareObjectEvents();
    Room_SetCurrent(true);
    std::vector<CInstance*> instances;
    for (int32_t i = 0; i < 4; ++i) {
        instances.push_back(CreateInstance(0));
        Room_AddActive(instances.back());
    }
    // The two middle instances are flagged but stay in the room, so the walk has to step over them
    // to get from the first to the last.
    instances[1]->m_flags |= INSTANCE_FLAG_DESTROYED;
    instances[2]->m_flags |= INSTANCE_FLAG_DEACTIVATED;
    const std::string first = std::to_string(instances[0]->m_id);
    const std::string last = std::to_string(instances[3]->m_id);

    // Zero is a real request here, not the empty state, which is kRoomChangeNone. With a change
    // pending, no instance gets the event.
    RoomChangeRequest = 0;
    PerformEventAll(kEventTypeOther, 4);
    EXPECT_TRUE(g_seen.empty());
    RoomChangeRequest = kRoomChangeNone;
    // Each event deletes its own instance: the walk goes on from the next.
    PerformEventAll(kEventTypeOther, 4);
    EXPECT_EQ(g_seen, (std::vector<std::string>{"destroy" + first + ":0/7/4", "destroy" + last + ":0/7/4"}));
    // The two instances that ran deleted themselves; the destroyed one and the deactivated one got
    // no event and are still counted.
    EXPECT_EQ(Room_GetInstanceCount(), 2);
    g_seen.clear();
    Room_SetCurrent(false);
    PerformEventAll(kEventTypeOther, 4);
    EXPECT_TRUE(g_seen.empty());
}

// ---------------------------------------------------------------------------
// Timeline moments.

class FakeTimeLine final : public CTimeLine {
public:
    // Moment times are 10, 20, 30 and so on, so they differ from the moment index and a mix-up of
    // the two would show in the records. An index out of range gives 0.
    int32_t GetMomentTime(int32_t index) const override {
        return index >= 0 && index < static_cast<int32_t>(m_words.size()) ? 10 * (index + 1) : 0;
    }
    // An index out of range gives 0, the same word as a moment without an event.
    uintptr_t GetEvent(int32_t index) const override {
        return index >= 0 && index < static_cast<int32_t>(m_words.size()) ? m_words[index] : 0;
    }
    // One word per moment. Zero means no event, an even word is a CEvent pointer, and an odd word
    // holds a script number above its low bit: script 3 is stored as 3 << 1 | 1 = 7.
    std::vector<uintptr_t> m_words;
};

class FakeTimeLines final : public ITimeLineServices {
public:
    // Only index 5 has a timeline, so index 4 in the cases stands for a timeline that does not
    // exist.
    CTimeLine* Get(int32_t index) override { return index == 5 ? &m_timeLine : nullptr; }
    FakeTimeLine m_timeLine;
};

RValue& MomentScript(CInstance*, CInstance*, RValue& result, int, RValue**) {
    Record("script");
    return result;
}

TEST_F(EventDispatchTest, TimelineMoments) {
    CInstance* c = Family();
    FakeTimeLines timeLines;
    SetTimeLineServices(&timeLines);
    ForgetScripts();
    CompiledFunction script{"qxl_Script_moment", MomentScript, nullptr};
    const int32_t scriptIndex = AddCompiledScript(&script, 0);
    // This event is not entered in any object's map, so FreeObjectTable will not delete it and the
    // test has to.
    CEvent* event = m_code.Make(RunB);
    // The four words are an event pointer, no event, a script by its index and the same script by
    // its id, which is the index plus 100000.
    timeLines.m_timeLine.m_words = {reinterpret_cast<uintptr_t>(event), 0,
                                    static_cast<uintptr_t>(scriptIndex) << 1 | 1,
                                    static_cast<uintptr_t>(scriptIndex + 100000) << 1 | 1};
    struct Case {
        int32_t timeline;
        int32_t moment;
        bool pending;
        std::vector<std::string> seen;
    };
    // While a moment runs, the globals hold the timeline index as object, 100000 as type and the
    // moment's time as subtype. Moment 2 has time 10 * 3, hence "script:5/100000/30".
    const Case cases[] = {
        {5, 0, false, {"b:5/100000/10"}},
        {5, 0, true, {}},
        {5, 1, false, {}}, // no event
        {5, 9, false, {}}, // no moment
        {4, 0, false, {}}, // no timeline
        {5, 2, false, {"script:5/100000/30"}},
        {5, 3, false, {"script:5/100000/40"}}, // a script id
    };
    for (const Case& m : cases) {
        g_seen.clear();
        RoomChangeRequest = m.pending ? 0 : kRoomChangeNone;
        PerformTimelineMoment(c, c, m.timeline, m.moment);
        EXPECT_EQ(g_seen, m.seen) << m.moment;
        // Checked after the cases that run nothing as well: the object value is -1 once the call
        // has returned, not the timeline index.
        EXPECT_EQ(CurrentEventObject, -1);
        EXPECT_EQ(EventNestingDepth, 0);
    }
    // Deleted while m_code still holds the function table entry behind its code.
    delete event;
    // The timeline services and the script entry are locals of this test, so both registrations
    // are dropped before they go out of scope.
    SetTimeLineServices(nullptr);
    ForgetScripts();
}

} // namespace
