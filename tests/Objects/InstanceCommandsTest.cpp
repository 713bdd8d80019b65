// The instance commands and the activation lists in a running room: the
// creation order with initial variables, the creation errors, destruction
// and its events, deferred destroys, change of object, the region walks, the
// cached lists, the activation entry point and the moves relative to other
// instances.
#include "Objects/InstanceCommands.h"
#include "../Core/RuntimeTestSupport.h"
#include "../helpers/SpriteTestSupport.h"
#include "Core/Entries.h"
#include "Core/Method.h"
#include "Core/RunState.h"
#include "Core/VVObjectKinds.h"
#include "Core/Variable.h"
#include "EventCodeSupport.h"
#include "InstanceEventLog.h"
#include "Objects/CollisionTrees.h"
#include "Objects/Events.h"
#include "Objects/Instance.h"
#include "Objects/InstanceBBox.h"
#include "Objects/InstanceLists.h"
#include "Objects/ObjectMain.h"
#include "Room/LayerMain.h"
#include "Room/RoomInstances.h"
#include "Room/RoomMain.h"
#include "Room/RoomServices.h"
#include "Room/RoomStart.h"
#include "Room/RoomTable.h"
#include "RoomTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace runtime_test;

using instance_event_log::g_hpSlot;
using instance_event_log::g_log;
using instance_event_log::Id;
using instance_event_log::LogEvent;

// A Destroy event that destroys its own instance again.
void DestroySelfAgain(CInstance* self, CInstance*) {
    g_log.push_back("destroy " + Id(self));
    self->Destroy();
}

RValue& MethodRoutine(CInstance*, CInstance*, RValue& result, int, RValue**) {
    return result;
}

// 16 x 16 boxes from the origin.
CSprite* MakeSquare() {
    CSprite& sprite = *sprite_test::New();
    sprite.bbox_right = 15.0f;
    sprite.bbox_bottom = 15.0f;
    return &sprite;
}

constexpr int32_t kLogged = 0;    // logs its events
constexpr int32_t kSolid = 1;     // a solid wall with the square sprite
constexpr int32_t kMover = 2;     // the square sprite
constexpr int32_t kPlain = 3;     // no sprite, no events
constexpr int32_t kChild = 4;     // child of kPlain
constexpr int32_t kReentry = 5;   // destroys itself from its Destroy event
constexpr int32_t kLoggedToo = 6; // logs its events as kLogged does

class InstanceCommandsTest : public testing::Test, protected TestValues {
protected:
    void SetUp() override {
        BeginRuntimeTest();
        // The logs number instances from the first id.
        Instance_ResetState();
        InitObjectTable();
        SetRoomServices(&GetRoomModuleServices());
        g_log.clear();
        g_hpSlot = FindOrAddVariableSlot("hp");
        CObjectResource* logged = CreateObjectResource(kLogged, "obj_logged", -1);
        for (const int32_t type :
             {kEventTypePreCreate, kEventTypeCreate, kEventTypeDestroy, kEventTypeCleanUp})
            m_code.Give(logged, type, 0, LogEvent);
        CObjectResource* loggedToo = CreateObjectResource(kLoggedToo, "obj_logged_too", -1);
        for (const int32_t type :
             {kEventTypePreCreate, kEventTypeCreate, kEventTypeDestroy, kEventTypeCleanUp})
            m_code.Give(loggedToo, type, 0, LogEvent);
        CObjectResource* solid = CreateObjectResource(kSolid, "obj_wall", -1);
        solid->m_flags |= OBJECT_RESOURCE_FLAG_SOLID;
        solid->m_spriteIndex = 0;
        CreateObjectResource(kMover, "obj_mover", -1)->m_spriteIndex = 0;
        CreateObjectResource(kPlain, "obj_plain", -1);
        CreateObjectResource(kChild, "obj_child", kPlain);
        CObjectResource* reentry = CreateObjectResource(kReentry, "obj_reentry", -1);
        m_code.Give(reentry, kEventTypeDestroy, 0, DestroySelfAgain);
        m_code.Give(reentry, kEventTypeCleanUp, 0, LogEvent);
        PrepareObjectEvents();
        Sprite_SetEntry(0, &m_square);

        room_test::BeginEmptyRoom(m_entryBytes);
        ASSERT_NE(Run_Room, nullptr);
    }
    void TearDown() override {
        room_test::EndRooms();
        SetRoomServices(nullptr);
        Events_ResetState();
        EndRuntimeTest();
    }

    std::vector<std::string> Log() {
        std::vector<std::string> log;
        log.swap(g_log);
        return log;
    }

    CInstance* Make(int32_t object, float x, float y) {
        return CreateInstanceAtDepth(object, x, y, 0, nullptr, nullptr);
    }

    static std::vector<CInstance*> Items(const CInstanceArray& list) {
        return std::vector<CInstance*>(list.m_pItems, list.m_pItems + list.m_count);
    }

    static bool Deactivated(const CInstance* instance) {
        return (instance->m_flags & INSTANCE_FLAG_DEACTIVATED) != 0;
    }

    event_test::EventCode m_code;
    CSprite& m_square = *MakeSquare();
    uint8_t m_entryBytes[16] = {};
};

TEST_F(InstanceCommandsTest, CreateShowsTheInitialVariablesToCreateButNotPreCreate) {
    VVObjectBase* variables = RootedStruct();
    SetObjectVariable(variables, g_hpSlot, kArrayNoIndex, Real(5));
    const int32_t methodSlot = FindOrAddVariableSlot("hit");
    SetObjectVariable(variables, methodSlot, kArrayNoIndex, Method(MethodRoutine, variables));

    CInstance* made = CreateInstanceAtDepth(kLogged, 3.0f, 4.0f, 7, nullptr, variables);

    ASSERT_NE(made, nullptr);
    EXPECT_EQ(Log(), (std::vector<std::string>{"pre-create 0", "create 0 hp=5"}));
    EXPECT_EQ(made->depth, 7.0f);
    EXPECT_NE(made->m_flags & INSTANCE_FLAG_CREATED, 0u);
    EXPECT_EQ(Run_Room->firstActive, made);
    // The method is bound to the instance: the instance's is a copy, the
    // struct's own is rebound.
    RValue own{};
    RValue kept{};
    ASSERT_TRUE(GetObjectVariable(made, methodSlot, kArrayNoIndex, &own, false, false));
    ASSERT_TRUE(GetObjectVariable(variables, methodSlot, kArrayNoIndex, &kept, false, false));
    ASSERT_EQ(own.pObject->m_kind, OBJECT_KIND_SCRIPTREF);
    EXPECT_NE(own.pObject, kept.pObject);
    EXPECT_EQ(static_cast<CScriptRef*>(own.pObject)->m_boundSelf.pObject, made);
    EXPECT_EQ(static_cast<CScriptRef*>(kept.pObject)->m_boundSelf.pObject, made);
    EXPECT_EQ(static_cast<CScriptRef*>(own.pObject)->m_compiledFunction, &MethodRoutine);
}

TEST_F(InstanceCommandsTest, CreationErrorsCreateNothing) {
    CLayer* layer = Run_Room->CreateLayer(10, "Things");
    struct Case {
        const char* name;
        CInstance* (*create)(int32_t object, int32_t layerId);
        int32_t object;
        std::string error;
        std::string console;
    };
    const Case cases[] = {
        {"depth, no object",
         [](int32_t object, int32_t) { return CreateInstanceAtDepth(object, 0, 0, 0, nullptr, nullptr); }, 7,
         "Creating instance for non-existing object: 7", ""},
        {"layer id, no object",
         [](int32_t object, int32_t id) {
             return CreateInstanceOnLayerById(object, 0, 0, id, nullptr, nullptr);
         },
         7, "Creating instance for non-existing object: 7", ""},
        {"layer id, no layer",
         [](int32_t object, int32_t id) {
             return CreateInstanceOnLayerById(object, 0, 0, id + 1000, nullptr, nullptr);
         },
         kLogged, "", "Specified layer does not exist\n"},
        {"layer name, no layer",
         [](int32_t object, int32_t) {
             return CreateInstanceOnLayerByName(object, 0, 0, "Nowhere", nullptr, nullptr);
         },
         kLogged, "instance_create_layer :: specified layer \"Nowhere\" does not exist", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureConsole console;
        const std::string raised = RaisedBy([&] { c.create(c.object, layer->id); });
        if (c.error.empty())
            EXPECT_EQ(raised, "");
        else
            EXPECT_NE(raised.find(c.error), std::string::npos) << raised;
        EXPECT_EQ(console.text, c.console);
        if (kErrorsCanReturn) {
            ErrorsReturn returning;
            EXPECT_EQ(c.create(c.object, layer->id), nullptr);
        }
        EXPECT_EQ(Run_Room->firstActive, nullptr);
        EXPECT_TRUE(Log().empty());
    }
    // The layer's name is found whatever its case, and the instance takes
    // its depth.
    CInstance* made = CreateInstanceOnLayerByName(kLogged, 0, 0, "tHINGS", nullptr, nullptr);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->depth, 10.0f);
    EXPECT_EQ(made->m_layerId, layer->id);
}

TEST_F(InstanceCommandsTest, DestroyRunsDestroyThenCleanUpOnce) {
    struct Case {
        const char* name;
        int32_t object;
        void (*destroy)(CInstance* self);
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"member", kLogged, [](CInstance* self) { self->Destroy(); }, {"destroy 0", "clean up 0"}},
        {"entry point without arguments",
         kLogged,
         [](CInstance* self) { CallInstanceDestroy(self, nullptr, 0, nullptr); },
         {"destroy 0", "clean up 0"}},
        {"target without the Destroy event",
         kLogged,
         [](CInstance* self) { DestroyTargetInstances(self, nullptr, kLogged, false, false); },
         {"clean up 0"}},
        {"from its own Destroy event",
         kReentry,
         [](CInstance* self) { self->Destroy(); },
         {"destroy 0", "clean up 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Instance_ResetState();
        CInstance* self = Make(c.object, 0, 0);
        Log();
        c.destroy(self);
        EXPECT_EQ(Log(), c.log);
        EXPECT_NE(self->m_flags & INSTANCE_FLAG_DESTROYED, 0u);
        EXPECT_EQ(Room_RemovalState().destroyedCount, 1);
        // A second destroy does nothing.
        self->Destroy();
        DestroyTargetInstances(self, nullptr, kTargetSelf, true, false);
        EXPECT_TRUE(Log().empty());
        Run_Room->RemoveDestroyedInstances(false);
        EXPECT_EQ(Run_Room->firstActive, nullptr);
    }
}

TEST_F(InstanceCommandsTest, ManagedInstancesAreDestroyedLaterWhileTheSessionDefers) {
    CInstance* managed = Make(kLogged, 0, 0);
    managed->m_flags |= INSTANCE_FLAG_MANAGED;
    Room_RemovalState().currentGameFrame = 12;
    DeferredDestroySwitch = true;
    Log();

    RValue args[2]{};
    args[0].kind = VALUE_REAL;
    args[0].val = kTargetSelf;
    args[1].kind = VALUE_BOOL;
    args[1].val = 0.0;
    CallInstanceDestroy(managed, nullptr, 2, args);
    EXPECT_TRUE(Log().empty());
    EXPECT_EQ(managed->m_flags & (INSTANCE_FLAG_DESTROY_PENDING | INSTANCE_FLAG_DESTROY_PENDING_RUNS_EVENT),
              INSTANCE_FLAG_DESTROY_PENDING);
    EXPECT_EQ(managed->m_deferredDestroyFrame, 12);
    EXPECT_EQ(Room_RemovalState().pendingDeferred, 1);
    // noDefer destroys at once (the deferred instance is no longer alive
    // for the walk, so a fresh one).
    CInstance* now = Make(kLogged, 0, 0);
    now->m_flags |= INSTANCE_FLAG_MANAGED;
    Log();
    DestroyTargetInstances(now, nullptr, kTargetSelf, true, true);
    EXPECT_EQ(Log(), (std::vector<std::string>{"destroy " + Id(now), "clean up " + Id(now)}));
    // The removal pass past the stamp carries the postponed destroy out
    // with Clean Up only.
    Run_Room->RemoveDestroyedInstances(true);
    EXPECT_EQ(Log(), (std::vector<std::string>{"clean up " + Id(managed)}));
    EXPECT_EQ(Run_Room->firstActive, nullptr);
}

TEST_F(InstanceCommandsTest, ManagedObjectsCannotBeDestroyedWhileTheSessionForbidsIt) {
    FindObjectByIndex(kLogged)->m_flags |= OBJECT_RESOURCE_FLAG_MANAGED;
    CInstance* managed = Make(kLogged, 0, 0);
    Log();
    const int32_t saved = g_RollbackReadOnlyCount;
    g_RollbackReadOnlyCount = 1;
    const std::string raised =
        RaisedBy([&] { DestroyTargetInstances(managed, nullptr, kLogged, true, false); });
    g_RollbackReadOnlyCount = saved;
    EXPECT_NE(
        raised.find("Unable to destroy managed object during draw or destroy event and before the rollback "
                    "start event."),
        std::string::npos)
        << raised;
    // Outside the guarded span the same destroy goes through.
    DestroyTargetInstances(managed, nullptr, kLogged, true, false);
    EXPECT_EQ(Log(), (std::vector<std::string>{"destroy " + Id(managed), "clean up " + Id(managed)}));
}

TEST_F(InstanceCommandsTest, ChangeObject) {
    CInstance* instance = Make(kLogged, 0, 0);
    Log();
    // Into its own object: nothing, not even the events.
    instance->ChangeObject(kLogged, true);
    EXPECT_TRUE(Log().empty());
    EXPECT_EQ(instance->m_flags & INSTANCE_FLAG_OBJECT_CHANGED, 0u);
    // Into an object that does not exist.
    EXPECT_EQ(RaisedBy([&] { instance->ChangeObject(9, true); }),
              RaisedBy([] { RaiseRuntimeError("Asking to change into non-existing object: 9"); }));
    // After its destroy began: no Destroy or Clean Up, but the new object's
    // creation events run.
    const std::string id = Id(instance);
    instance->m_flags |= INSTANCE_FLAG_DESTROY_STARTED;
    instance->ChangeObject(kLoggedToo, true);
    EXPECT_EQ(Log(), (std::vector<std::string>{"pre-create " + id, "create " + id}));
    EXPECT_EQ(instance->object_index, kLoggedToo);
    // Back, with every event: the old object's Destroy and Clean Up, then
    // the new object's Pre-Create and Create.
    instance->m_flags &= ~INSTANCE_FLAG_DESTROY_STARTED;
    instance->ChangeObject(kLogged, true);
    EXPECT_EQ(Log(), (std::vector<std::string>{"destroy " + id, "clean up " + id, "pre-create " + id,
                                               "create " + id}));
    // Without events only the deferred change happens.
    instance->ChangeObject(kPlain, false);
    EXPECT_TRUE(Log().empty());
    EXPECT_EQ(instance->object_index, kPlain);
}

TEST_F(InstanceCommandsTest, RegionDeactivationSparesTheCaller) {
    // Instances without sprites: their boxes are their positions.
    CInstance* caller = Make(kPlain, 50, 50);
    CInstance* inside = Make(kPlain, 10, 10);
    CInstance* edge = Make(kPlain, 100, 100);
    CInstance* outside = Make(kPlain, 150, 50);
    for (CInstance* instance : {caller, inside, edge, outside})
        Compute_BoundingBox(instance, false);

    DeactivateRegion(caller, 0, 0, 100, 100, true, true);
    EXPECT_FALSE(Deactivated(caller));
    EXPECT_TRUE(Deactivated(inside));
    EXPECT_TRUE(Deactivated(edge));
    EXPECT_FALSE(Deactivated(outside));
    // Deactivated in this phase, they still sit in the room's active list,
    // and the lists see them where they are going.
    EXPECT_EQ(Run_Room->deactivatedCount, 0);
    EXPECT_EQ(Items(GetDeactivatedInstanceList(nullptr)), (std::vector<CInstance*>{inside, edge}));
    EXPECT_EQ(Items(GetActiveInstanceList(nullptr)), (std::vector<CInstance*>{caller, outside}));

    // Without notme the caller goes too; with inside false those wholly
    // outside go.
    DeactivateRegion(caller, 0, 0, 100, 100, false, false);
    EXPECT_TRUE(Deactivated(outside));
    EXPECT_FALSE(Deactivated(caller));
    DeactivateRegion(caller, 0, 0, 100, 100, true, false);
    EXPECT_TRUE(Deactivated(caller));

    // After the phase they have moved; the region activation outside the
    // region wakes only the instance wholly outside it.
    Run_Room->ApplyActivationChanges();
    EXPECT_EQ(Run_Room->activeCount, 0);
    ActivateRegion(0, 0, 100, 100, false);
    EXPECT_FALSE(Deactivated(outside));
    EXPECT_TRUE(Deactivated(edge));
    ActivateRegion(0, 0, 100, 100, true);
    EXPECT_FALSE(Deactivated(edge));
    EXPECT_FALSE(Deactivated(inside));
    EXPECT_FALSE(Deactivated(caller));
}

TEST_F(InstanceCommandsTest, TheActiveListIsWalkedOnlyAfterAChange) {
    CInstance* first = Make(kPlain, 0, 0);
    CInstance* second = Make(kPlain, 0, 0);
    EXPECT_EQ(Items(GetActiveInstanceList(nullptr)), (std::vector<CInstance*>{first, second}));
    // A flag changed behind the marks' back is not seen: the list is kept.
    second->m_flags |= INSTANCE_FLAG_DESTROYED;
    EXPECT_EQ(Items(GetActiveInstanceList(nullptr)), (std::vector<CInstance*>{first, second}));
    RaiseActivationChanged();
    EXPECT_EQ(Items(GetActiveInstanceList(nullptr)), (std::vector<CInstance*>{first}));
    // More than the first block of 32 entries.
    std::vector<CInstance*> made{first};
    for (int i = 0; i < 40; ++i)
        made.push_back(Make(kPlain, 0, 0));
    EXPECT_EQ(Items(GetActiveInstanceList(nullptr)), made);
}

TEST_F(InstanceCommandsTest, ActivateObjectByTarget) {
    CInstance* plain = Make(kPlain, 0, 0);
    CInstance* child = Make(kChild, 0, 0);
    CInstance* other = Make(kMover, 0, 0);
    CInstance* gone = Make(kPlain, 0, 0);
    struct Case {
        const char* name;
        int32_t target;
        std::vector<CInstance*> activated;
    };
    const Case cases[] = {
        {"self", kTargetSelf, {plain}},
        {"other", kTargetOther, {other}},
        {"all", kTargetAll, {plain, child, other}},
        {"an id", 0, {child}},
        {"an object with its descendants", kPlain, {plain, child}},
        {"a child object only", kChild, {child}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (CInstance* instance : {plain, child, other, gone})
            instance->Deactivate();
        gone->m_flags |= INSTANCE_FLAG_DESTROY_PENDING;
        const int32_t target = c.target == 0 ? child->m_id : c.target;
        CallInstanceActivateObject(plain, other, target);
        for (CInstance* instance : {plain, child, other, gone}) {
            const bool wanted =
                std::find(c.activated.begin(), c.activated.end(), instance) != c.activated.end();
            EXPECT_EQ(Deactivated(instance), !wanted) << Id(instance);
        }
        gone->m_flags &= ~INSTANCE_FLAG_DESTROY_PENDING;
    }
}

TEST_F(InstanceCommandsTest, MovesRelativeToSolidInstances) {
    // The wall's box is x 40..56; the mover's 16 wide from its x.
    Make(kSolid, 40, 0);
    CInstance* mover = Make(kMover, 0, 0);
    Make(kMover, 24, 40); // not solid: only the moves against all see it

    mover->MoveContact(0, 100, false);
    EXPECT_EQ(mover->x, 24.0f);
    EXPECT_EQ(mover->y, 0.0f);
    // Already touching: no further.
    mover->MoveContact(0, 100, false);
    EXPECT_EQ(mover->x, 24.0f);
    // Downwards the other mover blocks only against all.
    mover->MoveContact(270, 100, true);
    EXPECT_EQ(mover->y, 24.0f);

    // Maximum distance 0: at most 1000 steps.
    mover->SetPosition(-2000, 300);
    mover->MoveContact(180, 0, false);
    EXPECT_EQ(mover->x, -3000.0f);

    // Out of the wall to the left, one step at a time.
    mover->SetPosition(45, 0);
    mover->MoveOutside(180, 100, false);
    EXPECT_EQ(mover->x, 24.0f);
    // Free where it stands: nothing.
    mover->MoveOutside(180, 100, false);
    EXPECT_EQ(mover->x, 24.0f);
    // No more than the maximum distance.
    mover->SetPosition(50, 0);
    mover->MoveOutside(180, 3, false);
    EXPECT_EQ(mover->x, 47.0f);
}

TEST_F(InstanceCommandsTest, SimpleBounceIntoAWallReversesOnlyHspeed) {
    Make(kSolid, 40, 0);
    CInstance* mover = Make(kMover, 20, 0);
    mover->SetHSpeed(5);
    mover->SetVSpeed(0);
    mover->xprevious = 20;
    mover->yprevious = 0;
    mover->MoveBounce(false, false);
    EXPECT_EQ(mover->hspeed, -5.0f);
    EXPECT_EQ(mover->vspeed, 0.0f);
    // Inside the wall it goes back to where it was first.
    mover->SetPosition(42, 0);
    mover->xprevious = 10;
    mover->yprevious = 0;
    mover->SetHSpeed(3);
    mover->MoveBounce(false, false);
    EXPECT_EQ(mover->x, 10.0f);
    EXPECT_EQ(mover->hspeed, 3.0f);
    // The advanced bounce straight into the wall turns it back.
    mover->SetPosition(20, 0);
    mover->SetHSpeed(5);
    mover->SetVSpeed(0);
    mover->MoveBounce(true, false);
    EXPECT_EQ(mover->direction, 180.0f);
    // Nothing in the way: the direction stays.
    mover->SetPosition(0, 200);
    mover->SetDirection(30);
    mover->MoveBounce(true, false);
    EXPECT_EQ(mover->direction, 30.0f);
}

TEST_F(InstanceCommandsTest, SnapAndTowardsPoint) {
    CInstance* mover = Make(kPlain, 0, 0);
    struct Case {
        float x, y, hsnap, vsnap, wantX, wantY;
    };
    const Case cases[] = {
        {17, 23, 10, 10, 20, 20},
        // Halves go to even.
        {15, 25, 10, 10, 20, 20},
        {5, 35, 10, 10, 0, 40},
        // A snap of 0 or less leaves that coordinate.
        {17, 23, 0, -4, 17, 23},
    };
    for (const Case& c : cases) {
        mover->SetPosition(c.x, c.y);
        mover->MoveSnap(c.hsnap, c.vsnap);
        EXPECT_EQ(mover->x, c.wantX) << c.x;
        EXPECT_EQ(mover->y, c.wantY) << c.y;
    }
    mover->SetPosition(0, 0);
    mover->MoveTowardsPoint(0, -10, 4);
    EXPECT_EQ(mover->direction, 90.0f);
    EXPECT_EQ(mover->speed, 4.0f);
    EXPECT_EQ(mover->vspeed, -4.0f);
}

TEST_F(InstanceCommandsTest, PositionCommandsTouchOnlyTheInstancesAtThePoint) {
    CInstance* hit = Make(kMover, 0, 0);
    CInstance* missed = Make(kMover, 100, 0);
    PositionChange(5, 5, kPlain, false);
    EXPECT_EQ(hit->object_index, kPlain);
    EXPECT_EQ(missed->object_index, kMover);
    EXPECT_NE(
        RaisedBy([] { PositionChange(5, 5, 9, false); }).find("Asking to change into non-existing object: 9"),
        std::string::npos);
    DestroyInstancesAtPosition(105, 5);
    EXPECT_NE(missed->m_flags & INSTANCE_FLAG_DESTROYED, 0u);
    EXPECT_EQ(hit->m_flags & INSTANCE_FLAG_DESTROYED, 0u);
}

} // namespace
