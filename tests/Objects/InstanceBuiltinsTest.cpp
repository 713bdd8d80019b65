// The instance built-ins called through the registry in a running room:
// what each reads, what it returns (references to instance, -4, -1, counts)
// and the events and list changes it causes.
#include "Objects/InstanceBuiltins.h"
#include "../Core/RuntimeTestSupport.h"
#include "../Run/BuiltinOrderSupport.h"
#include "Core/Function.h"
#include "Core/RunState.h"
#include "Core/Variable.h"
#include "EventCodeSupport.h"
#include "InstanceEventLog.h"
#include "Objects/Events.h"
#include "Objects/Instance.h"
#include "Objects/InstanceBBox.h"
#include "Objects/InstanceCommands.h"
#include "Objects/InstanceLists.h"
#include "Objects/ObjectMain.h"
#include "Room/LayerMain.h"
#include "Room/RoomInstances.h"
#include "Room/RoomMain.h"
#include "Room/RoomServices.h"
#include "RoomTestSupport.h"
#include "Run/InitFunctions.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using namespace runtime_test;

using instance_event_log::g_hpSlot;
using instance_event_log::g_log;
using instance_event_log::Id;
using instance_event_log::LogEvent;

constexpr int32_t kLogged = 0; // logs its events
constexpr int32_t kParent = 1; // no sprite, no events
constexpr int32_t kChild = 2;  // child of kParent
constexpr int32_t kOther = 3;  // unrelated, no events

// Tests call built-ins by name through Call, which leaves the value in m_result for Result to turn
// into text, and read the events from Log. Instance ids are shown counted from the first one, so
// "ref 0" is the first instance made after the reset in SetUp.
class InstanceBuiltinsTest : public testing::Test, protected TestValues {
protected:
    void SetUp() override {
        BeginRuntimeTest();
        // The registry has to be in place before InitGameFunctions adds the built-ins that Call
        // looks up by name.
        m_registry.Install();
        InitGameFunctions();
        InitObjectTable();
        SetRoomServices(&GetRoomModuleServices());
        g_log.clear();
        // LogEvent uses this slot to add "hp=..." to its line, which shows whether a variable was
        // already set when the event ran.
        g_hpSlot = FindOrAddVariableSlot("hp");
        // Starts the ids again at the first one, on which the numbers in the expected texts
        // depend.
        Instance_ResetState();
        CObjectResource* logged = CreateObjectResource(kLogged, "obj_logged", -1);
        for (const int32_t type :
             {kEventTypePreCreate, kEventTypeCreate, kEventTypeDestroy, kEventTypeCleanUp})
            m_code.Give(logged, type, 0, LogEvent);
        CreateObjectResource(kParent, "obj_parent", -1);
        CreateObjectResource(kChild, "obj_child", kParent);
        CreateObjectResource(kOther, "obj_other", -1);
        // Comes after the objects and their events are set up, since it works from what they hold
        // by then.
        PrepareObjectEvents();
        // The room is built on m_entryBytes, a member, so the bytes last as long as the fixture
        // does.
        room_test::BeginEmptyRoom(m_entryBytes);
        ASSERT_NE(Run_Room, nullptr);
    }
    void TearDown() override {
        // The rooms end first, while the services, events and built-ins they may use are still
        // there; the values go before the runtime that made them.
        room_test::EndRooms();
        SetRoomServices(nullptr);
        Events_ResetState();
        m_registry.Remove();
        m_values.clear();
        m_result.ReleaseIfCounted();
        EndRuntimeTest();
    }

    // Swapping empties the log, so each read shows just the lines since the last one. A call whose
    // result is dropped throws away lines that don't matter, such as those from making the
    // instances.
    std::vector<std::string> Log() {
        std::vector<std::string> log;
        log.swap(g_log);
        return log;
    }

    CInstance* Make(int32_t object, float x = 0, float y = 0) {
        // Goes through normal creation, so the instance enters the running room and its creation
        // events are logged. The box is computed at once because the region tests compare boxes.
        CInstance* instance = CreateInstanceAtDepth(object, x, y, 0, nullptr, nullptr);
        Compute_BoundingBox(instance, false);
        return instance;
    }

    // Calls the built-in; its result is kept in m_result.
    RValue& Call(const char* name, std::initializer_list<RValue*> args, CInstance* self = nullptr,
                 CInstance* other = nullptr) {
        return CallBuiltin(m_result, name, args, self, other);
    }

    RValue* InstanceRef(const CInstance* instance) { return Ref(kRefTypeInstance, instance->m_id); }

    // "ref <id>" for a reference to instance, "number <n>" for a number.
    static std::string Shown(const RValue& value) {
        // The kind is masked before comparing, so extra bits in it don't hide a reference or a
        // number.
        if ((value.kind & KIND_MASK) == VALUE_REF) {
            // A reference keeps its type in the upper 32 bits and its id in the lower 32.
            const uint32_t type = static_cast<uint32_t>(static_cast<uint64_t>(value.v64) >> 32);
            // The low half goes through a signed 32-bit type, so 0xFFFFFFFC is shown as -4 and not
            // as a large number.
            const int32_t id = static_cast<int32_t>(static_cast<uint32_t>(value.v64));
            if (type != static_cast<uint32_t>(kRefTypeInstance)) return "ref of type " + std::to_string(type);
            // Ids from kFirstInstanceId on are shown counted from 0; smaller ones, such as -4 and
            // -1, are shown as they are.
            return "ref " + std::to_string(id >= kFirstInstanceId ? id - kFirstInstanceId : id);
        }
        // "number -4" and "ref -4" are different texts, so the tests tell a plain number from a
        // reference with the same value. Other kinds show their kind and match neither.
        if ((value.kind & KIND_MASK) == VALUE_REAL)
            return "number " + std::to_string(static_cast<int>(value.val));
        return "kind " + std::to_string(value.kind & KIND_MASK);
    }
    std::string Result() const { return Shown(m_result); }

    // Reads the flag, which changes at once; the room's lists follow later, in
    // ApplyActivationChanges.
    static bool Deactivated(const CInstance* instance) {
        return (instance->m_flags & INSTANCE_FLAG_DEACTIVATED) != 0;
    }

    EmptyBuiltinRegistry m_registry;
    event_test::EventCode m_code;
    RValueHolder m_result;
    uint8_t m_entryBytes[16] = {};
};

TEST_F(InstanceBuiltinsTest, CreateDepthShowsTheStructToCreateButNotPreCreate) {
    VVObjectBase* variables = RootedStruct();
    // Slot hp is what LogEvent prints, so the log tells from which event on the struct's values
    // are on the instance.
    SetObjectVariable(variables, g_hpSlot, kArrayNoIndex, Real(5));

    Call("instance_create_depth", {Real(3), Real(4), Real(7), Real(kLogged), Struct(variables)});

    EXPECT_EQ(Result(), "ref 0");
    // The struct is applied between the two events: pre-create sees no hp and create sees 5.
    EXPECT_EQ(Log(), (std::vector<std::string>{"pre-create 0", "create 0 hp=5"}));
    ASSERT_NE(Run_Room->firstActive, nullptr);
    EXPECT_EQ(Run_Room->firstActive->depth, 7.0f);
    EXPECT_EQ(Run_Room->firstActive->x, 3.0f);

    // A fifth argument that is not a struct is an error; creation goes on
    // without initial variables when the error returns.
    EXPECT_NE(RaisedBy([&] {
                  Call("instance_create_depth", {Real(0), Real(0), Real(0), Real(kLogged), Real(1)});
              }).find("argument 5 needs to be a struct"),
              std::string::npos);
    // Drops whatever the raising call may have logged, so the check below sees its own call alone.
    Log();
    if (kErrorsCanReturn) {
        // Lets errors return to the built-in while it is in scope, which shows what happens after
        // the message. The instance is number 1, so the call that raised before it used up no id.
        ErrorsReturn returning;
        Call("instance_create_depth", {Real(0), Real(0), Real(0), Real(kLogged), Real(1)});
        EXPECT_EQ(Log(), (std::vector<std::string>{"pre-create 1", "create 1"}));
    }
}

TEST_F(InstanceBuiltinsTest, CreationFailuresGiveTheirReferences) {
    CLayer* layer = Run_Room->CreateLayer(10, "Things");
    struct Case {
        const char* name;
        const char* builtin;
        RValue* layerOrDepth;
        int32_t object;
        std::string error;
        std::string console;
        std::string result; // when errors return
    };
    // The failures differ in form: a missing object gives ref -1 by depth but ref -4 by layer, and
    // a missing layer is a console line when given by id but an error when given by name.
    const Case cases[] = {
        {"depth, no object", "instance_create_depth", Real(0), 7,
         "Creating instance for non-existing object: 7", "", "ref -1"},
        {"layer id, no object", "instance_create_layer", Real(layer->id), 7,
         "Creating instance for non-existing object: 7", "", "ref -4"},
        {"layer id, no layer", "instance_create_layer", Real(layer->id + 1000), kLogged, "",
         "Specified layer does not exist\n", "ref -4"},
        {"layer name, no layer", "instance_create_layer", Str("Nowhere"), kLogged,
         "instance_create_layer :: specified layer \"Nowhere\" does not exist", "", "ref -4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureConsole console;
        // When the error is raised the call doesn't return, so the result can be checked here just
        // for the case without an error.
        const std::string raised = RaisedBy([&] {
            Call(c.builtin, {Real(0), Real(0), c.layerOrDepth, Real(c.object)});
        });
        if (c.error.empty()) {
            EXPECT_EQ(raised, "");
            EXPECT_EQ(Result(), c.result);
        } else {
            EXPECT_NE(raised.find(c.error), std::string::npos) << raised;
        }
        // Checked before the second call, which may print the same line again.
        EXPECT_EQ(console.text, c.console);
        if (kErrorsCanReturn) {
            ErrorsReturn returning;
            Call(c.builtin, {Real(0), Real(0), c.layerOrDepth, Real(c.object)});
            EXPECT_EQ(Result(), c.result);
        }
        // Whichever way the call fails, no instance is left in the room and no event has run.
        EXPECT_EQ(Run_Room->firstActive, nullptr);
        EXPECT_TRUE(Log().empty());
    }
    // By name (any case) and by id the instance lands on the layer.
    Call("instance_create_layer", {Real(0), Real(0), Str("tHINGS"), Real(kOther)});
    // Still number 0 after all the failed calls, so these used up no id.
    EXPECT_EQ(Result(), "ref 0");
    Call("instance_create_layer", {Real(0), Real(0), Ref(0x8000006, layer->id), Real(kOther)});
    EXPECT_EQ(Result(), "ref 1");
    // The built-in takes no depth here; the 10 comes from the layer.
    for (CInstance* made = Run_Room->firstActive; made != nullptr; made = made->m_pNextActive) {
        EXPECT_EQ(made->m_layerId, layer->id);
        EXPECT_EQ(made->depth, 10.0f);
    }
}

// Counting by object includes the descendants: one parent and two children make 3 for kParent.
// Self and other count 1 when there is such an instance and 0 when there is none.
TEST_F(InstanceBuiltinsTest, NumberCountsChildrenAndSelfOrOtherWhileAlive) {
    CInstance* parent = Make(kParent);
    Make(kChild);
    Make(kChild);
    CInstance* unrelated = Make(kOther);
    struct Case {
        int32_t target;
        CInstance* self;
        CInstance* other;
        int expected;
    };
    const Case cases[] = {
        {kParent, nullptr, nullptr, 3},    {kChild, nullptr, nullptr, 2},
        {kOther, nullptr, nullptr, 1},     {kTargetAll, nullptr, nullptr, 4},
        {kTargetSelf, parent, nullptr, 1}, {kTargetSelf, nullptr, nullptr, 0},
        {kTargetOther, parent, parent, 1}, {kTargetOther, parent, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        Call("instance_number", {Real(c.target)}, c.self, c.other);
        EXPECT_EQ(Result(), "number " + std::to_string(c.expected));
    }
    // A self already marked destroyed counts 0, and so does a struct self.
    unrelated->Destroy();
    Call("instance_number", {Real(kTargetSelf)}, unrelated);
    EXPECT_EQ(Result(), "number 0");
    Call("instance_number", {Real(kOther)});
    EXPECT_EQ(Result(), "number 0");
    // AsInstance passes a struct where an instance is expected, as happens when a method calls the
    // built-in.
    Call("instance_number", {Real(kTargetSelf)}, AsInstance(RootedStruct()));
    EXPECT_EQ(Result(), "number 0");
}

TEST_F(InstanceBuiltinsTest, DeactivateRegionSparesTheCaller) {
    // No sprites: each box is the instance's position.
    CInstance* caller = Make(kParent, 50, 50);
    CInstance* inside = Make(kParent, 10, 10);
    CInstance* edge = Make(kParent, 100, 100);
    CInstance* outside = Make(kParent, 150, 50);

    // The last two arguments are inside and notme. The caller at (50, 50) lies in the region and
    // is spared by notme; the edge instance at (100, 100) just touches the corner and still counts
    // as inside.
    Call("instance_deactivate_region", {Real(0), Real(0), Real(100), Real(100), Bool(1), Bool(1)}, caller);
    EXPECT_FALSE(Deactivated(caller));
    EXPECT_TRUE(Deactivated(inside));
    EXPECT_TRUE(Deactivated(edge));
    EXPECT_FALSE(Deactivated(outside));
    Call("instance_number", {Real(kParent)});
    // Deactivated instances aren't counted: of the four, the caller and the one at x = 150 remain.
    EXPECT_EQ(Result(), "number 2");
    // Inside false: the instances wholly outside; without notme the caller
    // goes with them.
    Call("instance_deactivate_region", {Real(0), Real(0), Real(40), Real(40), Bool(0), Bool(0)}, caller);
    // Both lie wholly outside the 40 by 40 region, at (150, 50) and (50, 50). The two deactivated
    // before are not woken by this call.
    EXPECT_TRUE(Deactivated(outside));
    EXPECT_TRUE(Deactivated(caller));

    // The activation of the region wakes those inside it.
    Call("instance_activate_region", {Real(0), Real(0), Real(60), Real(60), Bool(1)}, caller);
    // The region reaches to 60, so (50, 50) and (10, 10) wake while (100, 100) and (150, 50) stay
    // as they were.
    EXPECT_FALSE(Deactivated(caller));
    EXPECT_FALSE(Deactivated(inside));
    EXPECT_TRUE(Deactivated(edge));
    EXPECT_TRUE(Deactivated(outside));
}

TEST_F(InstanceBuiltinsTest, DeactivateAllAndObjectThenActivateAll) {
    CInstance* caller = Make(kParent);
    CInstance* child = Make(kChild);
    CInstance* other = Make(kOther);
    // Naming the parent object takes its children too, and this call has no notme, so the caller
    // goes with them.
    Call("instance_deactivate_object", {Real(kParent)}, caller);
    EXPECT_TRUE(Deactivated(caller));
    EXPECT_TRUE(Deactivated(child));
    EXPECT_FALSE(Deactivated(other));
    // The other direction doesn't hold: naming the child object wakes the child and leaves the
    // parent's instance asleep.
    Call("instance_activate_object", {Real(kChild)}, caller);
    EXPECT_FALSE(Deactivated(child));
    EXPECT_TRUE(Deactivated(caller));

    // Self stays active with notme.
    Call("instance_deactivate_all", {Bool(1)}, other);
    EXPECT_FALSE(Deactivated(other));
    EXPECT_TRUE(Deactivated(child));
    Call("instance_deactivate_all", {Bool(0)}, other);
    EXPECT_TRUE(Deactivated(other));

    // Every instance wakes, each entered once in the activation-change list
    // (deactivated and activated in one phase, they never left the active
    // list).
    Call("instance_activate_all", {}, other);
    for (CInstance* instance : {caller, child, other})
        EXPECT_FALSE(Deactivated(instance));
    EXPECT_EQ(ActivationChangeArray.m_count, 3);
    // Carries out the listed changes. The active count is 3 afterwards, so an instance that was
    // switched off and on again is not entered twice.
    Run_Room->ApplyActivationChanges();
    EXPECT_EQ(Run_Room->activeCount, 3);
    Call("instance_number", {Real(kTargetAll)});
    EXPECT_EQ(Result(), "number 3");
}

// Self as caller and self as target give the same events; a false second argument leaves out
// destroy but not clean up.
TEST_F(InstanceBuiltinsTest, DestroyRunsDestroyThenCleanUpOrOnlyCleanUp) {
    struct Case {
        const char* name;
        int argc; // 0: no arguments, 1: the target, 2: the target and false
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"no arguments", 0, {"destroy 0", "clean up 0"}},
        {"target", 1, {"destroy 0", "clean up 0"}},
        {"target, execute_event false", 2, {"clean up 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Ids start again for each case, so every expected log can speak of instance 0.
        Instance_ResetState();
        CInstance* self = Make(kLogged);
        // Throws away the creation lines, so the log below holds what destroying ran.
        Log();
        if (c.argc == 0)
            Call("instance_destroy", {}, self);
        else if (c.argc == 1)
            Call("instance_destroy", {InstanceRef(self)});
        else
            Call("instance_destroy", {InstanceRef(self), Bool(0)});
        EXPECT_EQ(Log(), c.log);
        // The instance is still in memory with its mark set, so it can be read here. It leaves the
        // room with RemoveDestroyedInstances below, and self must not be used after that.
        EXPECT_NE(self->m_flags & INSTANCE_FLAG_DESTROYED, 0u);
        // The mark is enough for instance_exists to say no, before the instance is removed.
        Call("instance_exists", {InstanceRef(self)});
        EXPECT_EQ(Result(), "number 0");
        Run_Room->RemoveDestroyedInstances(false);
        EXPECT_EQ(Run_Room->firstActive, nullptr);
    }
}

TEST_F(InstanceBuiltinsTest, FindCountsAliveInstancesFromZero) {
    CInstance* destroyed = Make(kParent);
    CInstance* second = Make(kChild);
    CInstance* third = Make(kParent);
    // Marked but not yet removed, so it still stands first in the list and the search has to step
    // over it.
    destroyed->Destroy();
    // In the object's list order (creation order, descendants included),
    // the destroyed instance skipped.
    const struct {
        // With the first one skipped, 0 is the child and 1 the second parent instance; 2 is past
        // the end and -1 before the start. Nothing found is the plain number -4, not a reference.
        int n;
        std::string expected;
    } cases[] = {{0, "ref " + Id(second)}, {1, "ref " + Id(third)}, {2, "number -4"}, {-1, "number -4"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        Call("instance_find", {Real(kParent), Real(c.n)});
        EXPECT_EQ(Result(), c.expected);
    }
    // The all target skips the destroyed instance too.
    Call("instance_find", {Real(kTargetAll), Real(0)});
    EXPECT_EQ(Result(), "ref " + Id(second));
    Call("instance_find", {Real(kOther), Real(0)});
    EXPECT_EQ(Result(), "number -4");
}

TEST_F(InstanceBuiltinsTest, ExistsGivesZeroWithoutAnErrorForWhatIsNoTarget) {
    CInstance* made = Make(kChild);
    // An object counts as existing when it or a descendant has an active instance: kParent gives 1
    // although the sole instance is a kChild. The answer is a number for every kind of argument,
    // with no error raised.
    const struct {
        const char* name;
        RValue* argument;
        int expected;
    } cases[] = {
        {"sprite reference", Ref(0x1000001, 0), 0},
        {"undefined", Undefined(), 0},
        {"array", Array(), 0},
        {"object reference", Ref(0x1000000, kParent), 1},
        {"object index", Real(kChild), 1},
        {"object without instances", Real(kOther), 0},
        {"instance reference", InstanceRef(made), 1},
        {"instance id", Real(made->m_id), 1},
        {"unknown object", Real(40), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RaisedBy([&] { Call("instance_exists", {c.argument}); }), "");
        EXPECT_EQ(Result(), "number " + std::to_string(c.expected));
    }
    Call("instance_exists", {Real(kTargetSelf)}, made);
    EXPECT_EQ(Result(), "number 1");
    // A deactivated instance is not destroyed, yet asking for its object gives 0.
    made->Deactivate();
    Call("instance_exists", {Real(kChild)});
    EXPECT_EQ(Result(), "number 0");
}

// Seen from (0, 0) the instances are 10 and 100 away. The further one is a kChild, so the search
// for kParent takes in descendants. With no candidates the answer is the number -4.
TEST_F(InstanceBuiltinsTest, NearestAndFurthest) {
    CInstance* near = Make(kParent, 10, 0);
    CInstance* far = Make(kChild, 100, 0);
    Call("instance_nearest", {Real(0), Real(0), Real(kParent)});
    EXPECT_EQ(Result(), "ref " + Id(near));
    Call("instance_furthest", {Real(0), Real(0), Real(kParent)});
    EXPECT_EQ(Result(), "ref " + Id(far));
    Call("instance_nearest", {Real(0), Real(0), Real(kOther)});
    EXPECT_EQ(Result(), "number -4");
    Call("instance_furthest", {Real(0), Real(0), Real(kOther)});
    EXPECT_EQ(Result(), "number -4");
}

TEST_F(InstanceBuiltinsTest, CopyTakesTheVariablesAndRunsCreateOnlyWithPerf) {
    CInstance* source = Make(kLogged, 5, 6);
    // The variable, the position and the alarm have to turn up on the copy.
    SetObjectVariable(source, g_hpSlot, kArrayNoIndex, Real(9));
    source->m_alarms[2] = 30;
    Log();

    Call("instance_copy", {Bool(0)}, source);
    EXPECT_EQ(Result(), "ref 1");
    // Without perf the copy is made in silence, though its object has handlers for both creation
    // events.
    EXPECT_TRUE(Log().empty());
    CInstance* copy = FindInstanceById(kFirstInstanceId + 1);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->x, 5.0f);
    EXPECT_EQ(copy->y, 6.0f);
    EXPECT_EQ(copy->m_alarms[2], 30);
    RValue hp{};
    ASSERT_TRUE(GetObjectVariable(copy, g_hpSlot, kArrayNoIndex, &hp, false, false));
    EXPECT_EQ(hp.val, 9.0);
    // The copy joins at the end of the active list, behind its source.
    EXPECT_EQ(Run_Room->lastActive, copy);
    Call("instance_number", {Real(kLogged)});
    EXPECT_EQ(Result(), "number 2");

    Call("instance_copy", {Bool(1)}, source);
    EXPECT_EQ(Result(), "ref 2");
    // hp is 9 already in pre-create, so the variables are copied before the events run.
    // instance_create_depth differs: there pre-create runs before the struct is applied.
    EXPECT_EQ(Log(), (std::vector<std::string>{"pre-create 2 hp=9", "create 2 hp=9"}));

    EXPECT_NE(RaisedBy([&] {
                  Call("instance_copy", {Bool(0)}, AsInstance(RootedStruct()));
              }).find("instance_copy : source is not an instance"),
              std::string::npos);
    // Without a room: -1 and nothing else.
    CRoom* room = Run_Room;
    // Taken away for a single call and put back before the checks, since TearDown needs the room.
    Run_Room = nullptr;
    Call("instance_copy", {Bool(1)}, source);
    Run_Room = room;
    EXPECT_EQ(Result(), "number -1");
    EXPECT_TRUE(Log().empty());
}

TEST_F(InstanceBuiltinsTest, ChangeRunsTheEventsWithPerfAndRefusesManagedObjectsWhileGuarded) {
    CInstance* self = Make(kLogged);
    Log();
    // The old object has destroy and clean up handlers, and without perf they don't run.
    Call("instance_change", {Real(kOther), Bool(0)}, self);
    EXPECT_EQ(self->object_index, kOther);
    EXPECT_TRUE(Log().empty());
    Call("instance_change", {Real(kLogged), Bool(1)}, self);
    // Coming from kOther, which has no events, the change logs the new object's creation events
    // alone. The number stays 0: it is the same instance under another object.
    EXPECT_EQ(Log(), (std::vector<std::string>{"pre-create 0", "create 0"}));

    FindObjectByIndex(kLogged)->m_flags |= OBJECT_RESOURCE_FLAG_MANAGED;
    // Both globals outlast this test, so they are saved and put back before the first check.
    const int32_t savedCount = g_RollbackReadOnlyCount;
    const char* savedReason = g_RollbackReasonText;
    g_RollbackReadOnlyCount = 1;
    g_RollbackReasonText = "Managed object can't be changed during the draw event";
    // The instance is a kLogged at this point, so the object it would leave is the managed one
    // that the guard protects.
    const std::string raised = RaisedBy([&] { Call("instance_change", {Real(kOther), Bool(1)}, self); });
    g_RollbackReadOnlyCount = savedCount;
    g_RollbackReasonText = savedReason;
    EXPECT_NE(
        raised.find("Unable to change managed object: Managed object can't be changed during the draw event"),
        std::string::npos)
        << raised;
    // The refusal comes before the first event, so nothing has half happened.
    EXPECT_TRUE(Log().empty());
    // Outside the guarded span the change goes through.
    Call("instance_change", {Real(kOther), Bool(1)}, self);
    // This time the old object's events are logged as the instance leaves it, and kOther adds
    // none.
    EXPECT_EQ(Log(), (std::vector<std::string>{"destroy 0", "clean up 0"}));
    EXPECT_EQ(self->object_index, kOther);
}

// Every game built-in called from code whose self (and other) is no
// instance: the global object, as game-start and global code have it, or a
// struct, as a method has it. Each raises its error or does nothing; none
// reads a non-instance as an instance (the sanitizer build reports such a
// read at once). Left out: game_change (starts another runner process),
// sleep (waits), scheduler_resolution_set (changes the process's timer).
TEST_F(InstanceBuiltinsTest, EveryGameBuiltinRaisesOrDoesNothingWhenSelfIsNoInstance) {
    // Matched by registered name, so a built-in that is renamed has to be renamed here too.
    const std::set<std::string> skipped = {"game_change", "sleep", "scheduler_resolution_set"};
    // Instances for the built-ins to find, one of them deactivated.
    Make(kOther);
    // Gives the built-ins something to find in both states, so their loops over instances run.
    Make(kOther, 8, 8)->Deactivate();
    struct Self {
        const char* label;
        CInstance* instance;
    };
    // Neither is a CInstance; AsInstance just lets them be passed where one is expected.
    const Self selves[] = {{"the global object", AsInstance(g_pGlobalObject)},
                           {"a struct", AsInstance(RootedStruct())}};
    // Every argument the same: none, the self target, an object.
    const double fillings[] = {-1, static_cast<double>(kOther)};
    // The names and argument counts come from the recorded family, so a built-in added to it is
    // tried here with no change to this test.
    for (const builtin_order::GoldenBuiltin& row : builtin_order::GoldenFamily("InitGameFunctions")) {
        if (skipped.count(row.name) != 0) continue;
        for (const Self& self : selves) {
            // -1 stands for no arguments at all, even for a built-in that expects some; 0 and 1
            // pick a value from fillings.
            for (int filling = -1; filling < 2; ++filling) {
                SCOPED_TRACE(row.name + " with self " + self.label + ", arguments " +
                             (filling < 0 ? std::string("none") : std::to_string(fillings[filling])));
                std::vector<RValue*> args;
                // A negative count gives no fixed number of arguments, so such a built-in is tried
                // with two.
                const int32_t count = row.argumentCount < 0 ? 2 : row.argumentCount;
                for (int32_t i = 0; filling >= 0 && i < count; ++i)
                    args.push_back(Real(fillings[filling]));
                // The message isn't checked, because raising an error and doing nothing are both
                // accepted; what matters is that the call comes back.
                RaisedBy([&] {
                    CallBuiltin(m_result, row.name.c_str(),
                                std::span<RValue* const>(args.data(), args.size()), self.instance,
                                self.instance);
                });
                // A pending exception or a requested room change would carry over into the next
                // call, so both are cleared each time.
                g_ExceptionPending = 0;
                RoomChangeRequest = kRoomChangeNone;
            }
        }
    }
    // The room must have survived all the calls, as TearDown still has to end it.
    ASSERT_NE(Run_Room, nullptr);
}

} // namespace
