// A room's instances: the start order of a room made from its creation list,
// persistence across room changes, the removal pass and its tree threshold,
// deferred destroys and their cut-off, activation changes with the
// iterator's walk of the deactivated list, teardown, filling one room from
// another, and deletion with and without the membership check.
#include "Room/RoomInstances.h"
#include "../Core/RuntimeTestSupport.h"
#include "../Objects/EventCodeSupport.h"
#include "Core/Entries.h"
#include "Core/RunState.h"
#include "Objects/CollisionTreesNull.h"
#include "Objects/EventPasses.h"
#include "Objects/Events.h"
#include "Objects/Instance.h"
#include "Objects/ObjectLists.h"
#include "Objects/ObjectMain.h"
#include "Room/LayerMain.h"
#include "Room/RoomMain.h"
#include "Room/RoomServices.h"
#include "Room/RoomStart.h"
#include "Room/RoomTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace runtime_test;

// The routines below append to this log in the order they run, and the tests compare it line by
// line. SetUp clears it, and Log() takes and empties it between steps.
std::vector<std::string> g_log;

// The id is written relative to kFirstInstanceId, so the expected texts don't depend on the base
// id: an instance with id kFirstInstanceId + 3 appears as "3".
std::string IdText(CInstance* self) {
    return std::to_string(AsInstanceCore(self)->m_id - kFirstInstanceId);
}

// Logs the event that runs it, by the current event, with self's id.
void LogEvent(CInstance* self, CInstance*) {
    // The same routine is given to all the logged events, so it finds out which one is running by
    // matching the current type and subtype against this table. An event that isn't in the table
    // adds no line.
    struct Name {
        int32_t type;
        int32_t subtype;
        const char* text;
    };
    static const Name names[] = {
        {kEventTypePreCreate, 0, "pre-create"},
        {kEventTypeCreate, 0, "create"},
        {kEventTypeDestroy, 0, "destroy"},
        {kEventTypeCleanUp, 0, "clean up"},
        {kEventTypeOther, kEventSubtypeGameStart, "game start"},
        {kEventTypeOther, kEventSubtypeRoomStart, "room start"},
        {kEventTypeOther, kEventSubtypeRoomEnd, "room end"},
        {kEventTypeOther, kEventSubtypeGameEnd, "game end"},
    };
    for (const Name& name : names)
        if (name.type == CurrentEventType && name.subtype == CurrentEventSubtype)
            g_log.push_back(std::string(name.text) + " " + IdText(self));
}
// The instance's code from the room's creation list.
void LogPreCreateCode(CInstance* self, CInstance*) {
    g_log.push_back("pre-create code " + IdText(self));
}
void LogCreationCode(CInstance* self, CInstance*) {
    g_log.push_back("creation code " + IdText(self));
}
// Logs the current event numbers instead of an instance id. The first-room test expects -2/-1
// here, so a change in the event state the room code runs under shows up in the log.
void LogRoomCode(CInstance*, CInstance*) {
    g_log.push_back("room code " + std::to_string(CurrentEventType) + "/" +
                    std::to_string(CurrentEventSubtype));
}

// Counts what the room asks of the collision trees.
class CountingTrees final : public NullCollisionTrees {
public:
    void Drop() override { ++m_drops; }
    // A rebuild is counted in one of two counters by its argument. The first room's start is
    // expected to make one full rebuild (true), the removal pass a plain one (false) when it has
    // dropped the trees.
    void Rebuild(bool resetObjectMarks) override { ++(resetObjectMarks ? m_fullRebuilds : m_rebuilds); }
    void Reset() override { ++m_resets; }
    int32_t m_drops = 0;
    int32_t m_rebuilds = 0;
    int32_t m_fullRebuilds = 0;
    int32_t m_resets = 0;
};

// One creation-list entry: object, id offset from the first instance id,
// with or without creation and pre-create code.
struct GivenEntry {
    int32_t objectIndex;
    int32_t id;
    // When false, GivenRoom writes -1 for both codes, and the instance runs just its object's
    // events.
    bool code = false;
};

// The fixture gives each test an empty object table, room services and counting trees, plus
// helpers that build objects and rooms. The usual order in a test is objects with their events,
// PrepareObjectEvents, rooms, then BeginRoom or direct calls on a local CRoom.
class RoomInstancesTest : public testing::Test {
protected:
    void SetUp() override {
        BeginRuntimeTest();
        InitObjectTable();
        SetRoomServices(&GetRoomModuleServices());
        SetCollisionTrees(&m_trees);
        g_log.clear();
        // Both codes are added again for each test because TearDown frees the code entries, so an
        // index from an earlier test would no longer be valid.
        m_preCreateCode = AddCode(LogPreCreateCode);
        m_creationCode = AddCode(LogCreationCode);
    }
    void TearDown() override {
        // Carried instances, rooms and instances go first, while the object table they refer to
        // still exists and the trees and services are still installed.
        Room_ResetTransitionState();
        FreeAllRooms();
        DestroyAllInstances();
        FreeObjectTable();
        FreeCodeEntries();
        // The global pointer refers to this fixture's m_trees, so it is cleared before the fixture
        // itself is destroyed.
        SetCollisionTrees(nullptr);
        SetRoomServices(nullptr);
        RoomChangeRequest = kRoomChangeNone;
        Events_ResetState();
        EndRuntimeTest();
    }

    // Two steps: the routine gets a compiled code index, then a code entry is made for that index.
    // The entry's number is what the creation list stores.
    int32_t AddCode(EventFunction routine) { return AddCodeEntry(CodeIndex(routine), 0); }

    // An object that logs its creation, start, end and destroy events.
    CObjectResource* LoggingObject(int32_t index, bool persistent = false) {
        CObjectResource* object = CreateObjectResource(index, ("obj_" + std::to_string(index)).c_str(), -1);
        const int32_t events[][2] = {{kEventTypePreCreate, 0},
                                     {kEventTypeCreate, 0},
                                     {kEventTypeDestroy, 0},
                                     {kEventTypeCleanUp, 0},
                                     {kEventTypeOther, kEventSubtypeGameStart},
                                     {kEventTypeOther, kEventSubtypeRoomStart},
                                     {kEventTypeOther, kEventSubtypeRoomEnd},
                                     {kEventTypeOther, kEventSubtypeGameEnd}};
        // The events have to be given before the test calls PrepareObjectEvents, which is why the
        // tests make all their logging objects first.
        for (const auto& event : events)
            m_code.Give(object, event[0], event[1], LogEvent);
        if (persistent) object->m_flags |= OBJECT_RESOURCE_FLAG_PERSISTENT;
        return object;
    }

    // A room resource in the table with the creation list.
    CRoom* GivenRoom(int32_t index, const std::vector<GivenEntry>& entries, bool persistent = false) {
        // The table only grows here. Making room 0 again in a later case leaves the count as it
        // is, while room 1 in a table of one slot raises it to 2.
        if (index >= GetRoomCount()) SetRoomCount(index + 1);
        auto* room = new CRoom();
        room->name = "rm_" + std::to_string(index);
        room->persistent = persistent;
        // The room points at the fixture's own bytes. They outlive it, because TearDown frees the
        // rooms before the fixture's members go.
        room->sourceEntry = m_entryBytes;
        auto list = std::make_shared<RoomCreationList>();
        for (const GivenEntry& given : entries) {
            auto entry = std::make_unique<RoomInstanceEntry>(
                RoomInstanceEntry{index * 10, 20, given.objectIndex, kFirstInstanceId + given.id,
                                  given.code ? m_creationCode : -1, 1.0f, 1.0f, 1.0f, 0, 0xFFFFFFFFu, 0.0f,
                                  given.code ? m_preCreateCode : -1});
            // The list holds plain pointers for walking and unique pointers for ownership. The
            // plain pointer has to be taken first: after the move on the next line, entry.get()
            // would be null.
            list->entries.push_back(entry.get());
            list->owned.push_back(std::move(entry));
        }
        room->creationList = list;
        SetRoomSlot(index, room, room->name.c_str());
        return room;
    }

    std::vector<std::string> Log() {
        // The swap leaves g_log empty, so a call returns just the lines since the previous one.
        // Tests also call it and drop the result, to discard lines from their own preparation.
        std::vector<std::string> log;
        log.swap(g_log);
        return log;
    }

    // The code index of a compiled routine.
    int32_t CodeIndex(EventFunction routine) {
        // The event is a temporary that exists just to have the routine compiled into a code. Its
        // index is copied out before the event is deleted.
        CEvent* event = m_code.Make(routine);
        const int32_t index = event->m_pCode->m_index;
        delete event;
        return index;
    }

    // The instance moves to the room's deactivated list as the activation
    // changes move it (its deactivated flag untouched).
    static void MoveToDeactivatedList(CRoom* room, CInstance* instance) {
        // Both lists are linked through m_pNextActive, so an instance can be in one of them at a
        // time. It must be unlinked before it is appended, or the append would overwrite links the
        // old list still uses.
        room->TakeOutOfLists(instance);
        instance->m_flags |= INSTANCE_FLAG_IN_DEACTIVATED_LIST;
        room->AppendDeactivated(instance);
    }

    // Works for either list, since the deactivated one uses the same link. An empty list gives an
    // empty vector.
    static std::vector<int32_t> Ids(const CInstance* first) {
        std::vector<int32_t> ids;
        for (const CInstance* instance = first; instance != nullptr; instance = instance->m_pNextActive)
            ids.push_back(instance->m_id - kFirstInstanceId);
        return ids;
    }

    CountingTrees m_trees;
    event_test::EventCode m_code;
    uint8_t m_entryBytes[16] = {};
    int32_t m_preCreateCode = -1;
    int32_t m_creationCode = -1;
};

// Starts a room of three entries as the first room of the game and checks the whole event order,
// then what the start leaves behind in the room, the trees and the resource.
TEST_F(RoomInstancesTest, FirstRoomStartsInOrder) {
    LoggingObject(0);
    LoggingObject(1);
    PrepareObjectEvents();
    CRoom* resource = GivenRoom(0, {{0, 1, true}, {-1, 2, true}, {1, 3, false}});
    // The code is set on the resource before BeginRoom, because the running room is filled from
    // the resource at that point.
    resource->creationCode = new CCode(CodeIndex(LogRoomCode), 0);

    BeginRoom(0, true);

    // An entry is finished before the next begins: pre-create, its pre-create code, create, its
    // creation code. Then game start goes to all instances, the room code runs once, and room
    // start comes last. Instance 3 has no code of its own, so it logs two lines where instance 1
    // logs four.
    const std::vector<std::string> expected = {
        "pre-create 1", "pre-create code 1", "create 1",        "creation code 1", "pre-create 3", "create 3",
        "game start 1", "game start 3",      "room code -2/-1", "room start 1",    "room start 3"};
    EXPECT_EQ(Log(), expected);
    // The entry of object -1 made nothing.
    EXPECT_EQ(FindInstanceById(kFirstInstanceId + 2), nullptr);
    ASSERT_NE(Run_Room, nullptr);
    EXPECT_EQ(Ids(Run_Room->firstActive), (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(Run_Room->activeCount, 2);
    // AssignFrom records the ids it creates here, and the start has used them up by now. Ids left
    // over would mean instances whose start events were still due.
    EXPECT_TRUE(Run_Room->createdIds.empty());
    EXPECT_EQ(m_trees.m_fullRebuilds, 1);
    // The running room is a copy: the resource holds no instances.
    EXPECT_NE(Run_Room, resource);
    EXPECT_EQ(resource->firstActive, nullptr);
    EXPECT_EQ(Room_GetFirstActive(), Run_Room->firstActive);
    // Error reports name the running room by its slot's name.
    EXPECT_STREQ(GetRoomServices().GetName(), "rm_0");
}

// Each case goes from room 0 to room 1, back to room 0 and then ends the game. The two cases
// differ just in whether room 0 is persistent, which decides if its instance 2 is kept or cleaned
// up and made again.
TEST_F(RoomInstancesTest, PersistenceAcrossRoomChanges) {
    struct Case {
        const char* name;
        bool firstRoomPersistent;
        // What leaving room 0, re-entering it and ending the game log.
        std::vector<std::string> leaving;
        std::vector<std::string> reentry;
        std::vector<std::string> gameEnd;
    };
    // Instance 1 (a persistent object) is carried from room 0 into room 1
    // and back; instance 2 stays in room 0.
    const Case cases[] = {
        // The kept room is not torn down at game end: only the persistent
        // instance is cleaned up.
        {"kept room",
         true,
         {"room end 1", "room end 2", "room start 1"},
         {"room start 1", "room start 2"},
         {"room end 1", "room end 2", "game end 1", "game end 2", "clean up 1"}},
        // Torn down: instance 2 is cleaned up. The new copy skips entry 1,
        // the carried instance's, so only 2 is made again.
        {"room made again",
         false,
         {"room end 1", "room end 2", "clean up 2", "room start 1"},
         {"pre-create 2", "create 2", "room start 1", "room start 2"},
         {"room end 1", "room end 2", "game end 1", "game end 2", "clean up 1", "clean up 2"}},
    };
    LoggingObject(0, true);
    LoggingObject(1);
    PrepareObjectEvents();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GivenRoom(0, {{0, 1}, {1, 2}}, c.firstRoomPersistent);
        GivenRoom(1, {});

        BeginRoom(0, true);
        CInstance* carried = FindInstanceById(kFirstInstanceId + 1);
        ASSERT_NE(carried, nullptr);
        // Drops the lines of the first start, so that the next log holds only what leaving room 0
        // causes.
        Log();
        SwitchRoom(1);
        EXPECT_EQ(Log(), c.leaving);
        EXPECT_EQ(Ids(Run_Room->firstActive), (std::vector<int32_t>{1}));
        // The same pointer is expected, not just the same id: the carried instance is moved
        // between the rooms, not made again.
        EXPECT_EQ(FindInstanceById(kFirstInstanceId + 1), carried);
        EXPECT_EQ(FindInstanceById(kFirstInstanceId + 2), nullptr);
        // A persistent room stays alive after it is left, although its instance 2 can't be found
        // by id while another room runs. Without persistence there is no live room 0 at all.
        EXPECT_EQ(GetLiveRoom(0) != nullptr, c.firstRoomPersistent);

        SwitchRoom(0);
        std::vector<std::string> log = Log();
        // Room 1's own room end line comes first in the log. It is the same in both cases, so it
        // is removed and the cases list just what room 0 does.
        log.erase(log.begin()); // room end 1 in room 1
        EXPECT_EQ(log, c.reentry);
        EXPECT_EQ(Ids(Run_Room->firstActive), (std::vector<int32_t>{1, 2}));
        EXPECT_EQ(FindInstanceById(kFirstInstanceId + 1), carried);
        EndRoom(true);
        EXPECT_EQ(Log(), c.gameEnd);
        // Ending the game still puts the persistent instance among the carried ones. The
        // transition state is therefore reset before the rooms and instances are freed, so the
        // next case starts with nothing carried.
        EXPECT_EQ(Room_CarriedInstance(0), carried);
        Room_ResetTransitionState();
        FreeAllRooms();
        DestroyAllInstances();
        // Freeing rooms and instances may itself run events, and those lines must not reach the
        // next case.
        Log();
    }
}

// An instance carried to another room looks for a layer with its old layer's name. If one matches,
// the instance takes that layer's depth; if none does, a layer of that name is made at the
// instance's depth.
TEST_F(RoomInstancesTest, CarriedInstancesKeepTheirLayerByName) {
    struct Case {
        const char* name;
        // The next room's layer of that name, or null for none.
        const char* nextLayer;
        int32_t nextDepth;
        // Where the instance lands: the layer's name and depth.
        const char* landsOn;
        int32_t depth;
    };
    const Case cases[] = {
        {"layer of the name, any case", "INSTANCES", 300, "INSTANCES", 300},
        {"no such layer: made at the instance's depth", nullptr, 0, "Instances", 40},
        {"other layers do not count", "Background", 40, "Instances", 40},
    };
    LoggingObject(0, true);
    PrepareObjectEvents();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GivenRoom(0, {{0, 1}})->CreateLayer(40, "Instances");
        CRoom* next = GivenRoom(1, {});
        // The layer is added to the resource before the switch, so the running copy of room 1
        // already has it when the carried instance arrives.
        if (c.nextLayer != nullptr) next->CreateLayer(c.nextDepth, c.nextLayer);

        BeginRoom(0, true);
        CInstance* carried = FindInstanceById(kFirstInstanceId + 1);
        ASSERT_NE(carried, nullptr);
        // The start has already put the instance on a layer. It is taken off that one first, so
        // that it has a single layer element when it joins "Instances".
        Run_Room->RemoveInstanceFromLayer(carried);
        Run_Room->AddInstanceToLayer(Run_Room->FindLayerByName("Instances"), carried);
        SwitchRoom(1);

        const CLayer* layer = Run_Room->FindLayer(carried->m_layerId);
        ASSERT_NE(layer, nullptr);
        EXPECT_STREQ(layer->name, c.landsOn);
        // Holds also where the layer was made on arrival: it is a named layer, unlike the
        // automatic ones that instance creation makes for a depth.
        EXPECT_FALSE(layer->autoCreated);
        EXPECT_EQ(layer->depth, c.depth);
        // The instance follows its layer. In the first case its depth goes from 40 to 300, because
        // "INSTANCES" in room 1 is at 300; in the other two it stays 40.
        EXPECT_EQ(carried->depth, static_cast<float>(c.depth));
        EXPECT_NE(carried->m_flags & INSTANCE_FLAG_ON_LAYER, 0u);
        EXPECT_EQ(Run_Room->FindInstanceElement(carried->m_id)->instance, carried);

        EndRoom(true);
        EXPECT_EQ(Room_CarriedCount(), 1);
        // The name recorded for the next change is that of the layer the instance is on now. In
        // the first case that is "INSTANCES", not the spelling it had in room 0.
        EXPECT_STREQ(Room_CarriedLayerName(0), c.landsOn);
        Room_ResetTransitionState();
        FreeAllRooms();
        DestroyAllInstances();
    }
}

// Runs the ways of creating an instance against a fresh room holding one named layer, and checks
// the id, the list, the layer and the depth that come out.
TEST_F(RoomInstancesTest, CreationPlacesTheInstanceOnItsLayer) {
    enum class Way { Object, AtDepth, OnLayer, OnNoLayer, Copied };
    struct Case {
        const char* name;
        Way way;
        // The layer the instance lands on: its depth and whether it was
        // made for instances.
        int32_t layerDepth;
        bool autoLayer;
    };
    const Case cases[] = {
        {"at the object's depth", Way::Object, 25, true},
        {"at a given depth", Way::AtDepth, 12, true},
        {"on a given layer", Way::OnLayer, 7, false},
        {"on no layer: nothing made", Way::OnNoLayer, 0, false},
        {"a copy, at the copied depth", Way::Copied, 25, true},
    };
    CObjectResource* object = CreateObjectResource(0, "obj", -1);
    CObjectResource* child = CreateObjectResource(1, "obj_child", 0);
    // The parent keeps its own depth, so a result of 25 shows that the child's depth was used.
    child->m_depth = 25;
    object->m_flags |= OBJECT_RESOURCE_FLAG_COLLISION_TARGET;
    PrepareObjectEvents();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRoom room;
        CLayer* named = room.CreateLayer(7, "Named");
        // Remembered to show how ids are spent: a successful creation uses exactly one, a refused
        // one none.
        const int32_t next = NextInstanceId;
        CInstance* instance = nullptr;
        switch (c.way) {
        case Way::Object:
            instance = room.CreateInstance(3.0f, 4.0f, 1);
            break;
        case Way::AtDepth:
            instance = room.CreateInstanceAtDepth(3.0f, 4.0f, 12, 1);
            break;
        case Way::OnLayer:
            instance = room.CreateInstanceOnLayer(3.0f, 4.0f, named, 1);
            break;
        case Way::OnNoLayer:
            instance = room.CreateInstanceOnLayer(3.0f, 4.0f, nullptr, 1);
            break;
        case Way::Copied:
            // The constructor doesn't place the instance in a room, so the test takes the id
            // itself, and AddCopiedInstance then does the listing and the layer.
            instance = new CInstance(3.0f, 4.0f, NextInstanceId++, 1, true);
            room.AddCopiedInstance(instance);
            break;
        }
        if (c.way == Way::OnNoLayer) {
            EXPECT_EQ(instance, nullptr);
            EXPECT_EQ(NextInstanceId, next);
            EXPECT_EQ(room.activeCount, 0);
            continue;
        }
        ASSERT_NE(instance, nullptr);
        EXPECT_EQ(instance->m_id, next);
        EXPECT_EQ(NextInstanceId, next + 1);
        EXPECT_EQ(room.lastActive, instance);
        EXPECT_EQ(FindInstanceById(instance->m_id), instance);
        EXPECT_EQ(instance->x, 3.0f);
        const CLayer* layer = room.FindLayer(instance->m_layerId);
        ASSERT_NE(layer, nullptr);
        EXPECT_EQ(layer->depth, c.layerDepth);
        EXPECT_EQ(layer->autoCreated, c.autoLayer);
        // The layer's depth wins over the object's: on the "Named" layer the instance gets 7,
        // although its object has depth 25.
        EXPECT_EQ(instance->depth, static_cast<float>(c.layerDepth));
        // The child object takes the collision mark its parent has.
        EXPECT_NE(child->m_flags & OBJECT_RESOURCE_FLAG_COLLISION_TARGET, 0u);
        // The bounding box has to be worked out again before use, as none has been computed for
        // the new position.
        EXPECT_TRUE(instance->IsBBoxDirty());
    }
}

// The removal pass leaves the trees in place for up to 250 destroyed instances and drops and
// rebuilds them once from 251 on. The cases sit on both sides of that limit.
TEST_F(RoomInstancesTest, ManyDestroysDropAndRebuildTheTreesOnce) {
    struct Case {
        int32_t destroyed;
        int32_t drops;
    };
    const Case cases[] = {{1, 0}, {250, 0}, {251, 1}, {300, 1}};
    CreateObjectResource(0, "obj", -1);
    CRoom room;
    Run_Room = &room;
    for (const Case& c : cases) {
        // The counters are reset by assigning to the same object, so the pointer given to
        // SetCollisionTrees stays valid.
        m_trees = CountingTrees{};
        std::vector<CInstance*> instances;
        // One instance more than will be destroyed is made, so the last one survives and the pass
        // is seen to leave it alone.
        for (int32_t n = 0; n < c.destroyed + 1; ++n)
            instances.push_back(room.CreateInstance(0.0f, 0.0f, 0));
        for (int32_t n = 0; n < c.destroyed; ++n)
            Room_MarkDestroyed(instances[static_cast<size_t>(n)]);
        room.RemoveDestroyedInstances(false);
        EXPECT_EQ(m_trees.m_drops, c.drops) << c.destroyed;
        EXPECT_EQ(m_trees.m_rebuilds, c.drops) << c.destroyed;
        EXPECT_EQ(room.activeCount, 1) << c.destroyed;
        EXPECT_EQ(room.firstActive, instances.back());
        EXPECT_EQ(FindInstanceById(instances.front()->m_id), nullptr);
        // The count must return to zero, or the destroys of one case would count towards the limit
        // in the next.
        EXPECT_EQ(Room_RemovalState().destroyedCount, 0);
        room.DeleteActiveInstances();
    }
    // Nothing destroyed: no walk, no trees touched.
    m_trees = CountingTrees{};
    room.CreateInstance(0.0f, 0.0f, 0);
    room.RemoveDestroyedInstances(true);
    EXPECT_EQ(room.activeCount, 1);
    EXPECT_EQ(m_trees.m_drops, 0);
    // Run_Room points at the local room, so it is cleared before that room goes out of scope.
    Run_Room = nullptr;
}

// What the Step event of the pass test destroys: for each instance number
// (its id from the case's first), the numbers it destroys when it steps;
// every step is logged.
std::vector<std::vector<int32_t>> g_destroyPlan;
// Ids keep rising from case to case, so plans and results use numbers counted from this id: the
// first instance of a case is 0.
int32_t g_planFirstId = 0;
std::vector<int32_t> g_stepped;

// An instance whose number lies past the end of the plan just logs its step. With the plan {{},
// {2, 4}}, 0 has an empty list, 1 destroys 2 and 4, and 3 has no list at all.
void StepAndDestroy(CInstance* self, CInstance*) {
    const int32_t n = self->m_id - g_planFirstId;
    g_stepped.push_back(n);
    if (static_cast<size_t>(n) >= g_destroyPlan.size()) return;
    for (int32_t victim : g_destroyPlan[static_cast<size_t>(n)])
        FindInstanceById(g_planFirstId + victim)->Destroy();
}

// Destroys from a Step pass (self, an instance already stepped, the next
// one, the head, the tail, all of them): the pass skips the destroyed ones
// it has not reached, the removal pass takes them out of the room's list,
// the id table and the object's list, and the rest keep their order in all
// of them (the next pass steps them in that order).
TEST_F(RoomInstancesTest, DestroysDuringAPassLeaveTheRestInOrder) {
    struct Case {
        const char* name;
        std::vector<std::vector<int32_t>> plan;
        std::vector<int32_t> stepped;
        std::vector<int32_t> kept;
    };
    const Case cases[] = {
        {"head destroys itself", {{0}}, {0, 1, 2, 3, 4}, {1, 2, 3, 4}},
        {"head destroys the middle", {{2}}, {0, 1, 3, 4}, {0, 1, 3, 4}},
        {"tail destroys itself", {{}, {}, {}, {}, {4}}, {0, 1, 2, 3, 4}, {0, 1, 2, 3}},
        {"one destroys the next and the tail", {{}, {2, 4}}, {0, 1, 3}, {0, 1, 3}},
        {"tail destroys the head", {{}, {}, {}, {}, {0}}, {0, 1, 2, 3, 4}, {1, 2, 3, 4}},
        {"head destroys all", {{0, 1, 2, 3, 4}}, {0}, {}},
    };
    CObjectResource* object = CreateObjectResource(0, "obj", -1);
    m_code.Give(object, kEventTypeStep, 0, StepAndDestroy);
    PrepareObjectEvents();
    BuildObjectEventLists(0);
    CRoom room;
    Run_Room = &room;
    for (const Case& c : cases) {
        std::vector<CInstance*> made;
        for (int32_t n = 0; n < 5; ++n)
            made.push_back(room.CreateInstance(static_cast<float>(n), 0.0f, 0));
        g_planFirstId = made.front()->m_id;
        g_destroyPlan = c.plan;
        g_stepped.clear();
        // In "one destroys the next and the tail", 0 steps, 1 steps and marks 2 and 4, then the
        // pass skips 2, steps 3 and skips 4, giving 0, 1, 3. The marked instances stay linked
        // until the removal below.
        HandleStep(0);
        EXPECT_EQ(g_stepped, c.stepped) << c.name;
        room.RemoveDestroyedInstances(false);

        std::vector<int32_t> listed;
        const CInstance* previous = nullptr;
        for (const CInstance* instance = room.firstActive; instance != nullptr;
             instance = instance->m_pNextActive) {
            EXPECT_EQ(instance->m_pPrevActive, previous) << c.name;
            listed.push_back(instance->m_id - g_planFirstId);
            previous = instance;
        }
        // After the walk, previous is the last instance reached, or null if none is left. This
        // checks the tail pointer in both situations, including "head destroys all".
        EXPECT_EQ(room.lastActive, previous) << c.name;
        EXPECT_EQ(listed, c.kept) << c.name;
        EXPECT_EQ(room.activeCount, static_cast<int32_t>(c.kept.size())) << c.name;
        std::vector<int32_t> inObject;
        // The object keeps its own list of instances, apart from the room's. Both must lose the
        // same ones, or a later event pass would reach an instance that has been removed.
        for (const CInstanceListNode* node = object->m_instances.m_pHead; node != nullptr;
             node = node->m_pNext)
            inObject.push_back(node->m_pInstance->m_id - g_planFirstId);
        EXPECT_EQ(inObject, c.kept) << c.name;
        EXPECT_EQ(object->m_directInstances.m_count, static_cast<int32_t>(c.kept.size())) << c.name;
        for (int32_t n = 0; n < 5; ++n) {
            const bool kept = std::find(c.kept.begin(), c.kept.end(), n) != c.kept.end();
            EXPECT_EQ(FindInstanceById(g_planFirstId + n) != nullptr, kept) << c.name << " " << n;
        }
        // With no plan the second pass destroys nothing, so it shows purely the order the lists
        // were left in.
        g_destroyPlan.clear();
        g_stepped.clear();
        HandleStep(0);
        EXPECT_EQ(g_stepped, c.kept) << c.name;
        room.DeleteActiveInstances();
    }
    Run_Room = nullptr;
    FreeObjectEventLists();
}

// A Step pass over lists it has walked before (so it may replay the order
// it recorded) reaches the same instances as a walk of the links when an
// event changes the object lists: it goes on from the node it had taken
// next, and an instance made during the pass is skipped.
int32_t g_changeBy = -1;
int32_t g_changeKind = 0; // 0: make an instance of object g_makeObject; 1: delete g_victim
int32_t g_makeObject = 0;
int32_t g_victim = 0;

void StepAndChange(CInstance* self, CInstance*) {
    const int32_t n = self->m_id - g_planFirstId;
    g_stepped.push_back(n);
    if (n != g_changeBy) return;
    // Cleared before the change is made, so it happens once, and the pass that follows runs over
    // the changed lists without changing them again.
    g_changeBy = -1;
    if (g_changeKind == 0) {
        Run_Room->CreateInstance(0.0f, 0.0f, g_makeObject);
    } else {
        // Unlike Destroy in the test above, this takes the instance out of the lists at once, in
        // the middle of the pass and without waiting for the removal pass. The last argument turns
        // the membership check off.
        Run_Room->DeleteInstance(FindInstanceById(g_planFirstId + g_victim), true, true, false);
    }
}

TEST_F(RoomInstancesTest, AStepPassOverAKnownOrderFollowsTheLinksAfterAChange) {
    struct Case {
        const char* name;
        int32_t by;
        int32_t kind;
        int32_t target; // the object made, or the instance deleted
        std::vector<int32_t> stepped;
        std::vector<int32_t> next;
    };
    // Instances 0, 1 and 3 are object 0's, 2 and 4 object 1's; the pass
    // takes object 0's list, then object 1's.
    const Case cases[] = {
        {"one made in the running list", 1, 0, 0, {0, 1, 3, 2, 4}, {0, 1, 3, 5, 2, 4}},
        {"one made in a later list", 3, 0, 1, {0, 1, 3, 2, 4}, {0, 1, 3, 2, 4, 5}},
        {"a later one of the running list deleted", 0, 1, 3, {0, 1, 2, 4}, {0, 1, 2, 4}},
        {"one of a later list deleted", 1, 1, 4, {0, 1, 3, 2}, {0, 1, 3, 2}},
    };
    for (int32_t index : {0, 1}) {
        CObjectResource* object = CreateObjectResource(index, ("obj_" + std::to_string(index)).c_str(), -1);
        m_code.Give(object, kEventTypeStep, 0, StepAndChange);
    }
    PrepareObjectEvents();
    BuildObjectEventLists(0);
    CRoom room;
    Run_Room = &room;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Read before anything is made, so the five instances are 0 to 4 and one made during the
        // pass is 5.
        g_planFirstId = NextInstanceId;
        for (int32_t object : {0, 0, 1, 0, 1})
            room.CreateInstance(0.0f, 0.0f, object);
        g_changeBy = -1;
        // Two passes without a change come first, so that the order is already known when the
        // change happens in the third.
        for (int pass = 0; pass < 2; ++pass) {
            g_stepped.clear();
            HandleStep(0);
            EXPECT_EQ(g_stepped, (std::vector<int32_t>{0, 1, 3, 2, 4})) << pass;
        }
        g_changeBy = c.by;
        g_changeKind = c.kind;
        // The case's target is stored in both variables; g_changeKind decides which of them
        // StepAndChange reads.
        g_makeObject = c.target;
        g_victim = c.target;
        g_stepped.clear();
        HandleStep(0);
        // When 1 makes instance 5 of object 0, that instance joins the list being walked, but this
        // pass still gives 0, 1, 3, 2, 4. The next pass steps 5 after 3, at the end of object 0's
        // list.
        EXPECT_EQ(g_stepped, c.stepped);
        g_stepped.clear();
        HandleStep(0);
        EXPECT_EQ(g_stepped, c.next);
        room.DeleteActiveInstances();
    }
    Run_Room = nullptr;
    FreeObjectEventLists();
}

// Membership is the room's own: a room neither finds nor takes out an
// instance of another room's list, nor one it has already let go, and the
// other room's list is left whole.
TEST_F(RoomInstancesTest, ARoomTakesOutOnlyTheInstancesOfItsOwnLists) {
    CreateObjectResource(0, "obj", -1);
    CRoom mine;
    CRoom other;
    Run_Room = &other;
    CInstance* a = other.CreateInstance(0.0f, 0.0f, 0);
    CInstance* b = other.CreateInstance(0.0f, 0.0f, 0);
    // One instance is put in each of the other room's lists, so that the refusals below cover
    // both.
    MoveToDeactivatedList(&other, b);
    EXPECT_FALSE(mine.InActiveList(a));
    EXPECT_FALSE(mine.TakeOutOfLists(a));
    EXPECT_FALSE(mine.TakeOutOfLists(b));
    EXPECT_TRUE(other.InActiveList(a));
    EXPECT_FALSE(other.InDeactivatedList(a));
    EXPECT_TRUE(other.InDeactivatedList(b));
    EXPECT_EQ(other.firstActive, a);
    EXPECT_EQ(other.activeCount, 1);
    EXPECT_EQ(other.firstDeactivated, b);
    EXPECT_TRUE(other.TakeOutOfLists(b));
    EXPECT_FALSE(other.InDeactivatedList(b));
    // A second removal is refused and must leave the count alone: it stays 0 and doesn't drop to
    // -1.
    EXPECT_FALSE(other.TakeOutOfLists(b));
    EXPECT_EQ(other.deactivatedCount, 0);
    // Once the first room has let go of b, another may take it. Membership then follows the list
    // that b is in, not the room that made it.
    mine.AppendActive(b);
    EXPECT_TRUE(mine.InActiveList(b));
    EXPECT_FALSE(other.InActiveList(b));
    EXPECT_TRUE(mine.TakeOutOfLists(b));
    // b is in neither room's list by now, so deleting a room's instances would not reach it and
    // the test frees it itself.
    delete b;
    other.DeleteActiveInstances();
    Run_Room = nullptr;
}

// A deferred destroy is carried out once its frame is before both the current and the confirmed
// frame. Stamp 4 goes when both are 5 but waits while just 4 is confirmed; stamp 5 waits in frame
// 5 unless includeNextFrame is set.
TEST_F(RoomInstancesTest, DeferredDestroysWaitForTheirFrame) {
    struct Case {
        int64_t stamp;
        int64_t current;
        int64_t confirmed;
        bool includeNextFrame;
        // Decides whether the destroy event runs before the clean up event; the clean up is logged
        // for a removed instance either way.
        bool runEvent;
        bool removed;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {5, 5, 5, false, false, false, {}},
        {5, 5, 5, true, false, true, {"clean up 0"}},
        {5, 5, 5, true, true, true, {"destroy 0", "clean up 0"}},
        {4, 5, 5, false, true, true, {"destroy 0", "clean up 0"}},
        // A rollback session has not confirmed frame 4 yet.
        {4, 5, 4, false, false, false, {}},
    };
    LoggingObject(0);
    PrepareObjectEvents();
    CRoom room;
    Run_Room = &room;
    for (const Case& c : cases) {
        const int32_t saved = NextInstanceId;
        // The id counter is set back for this one creation so that the instance logs as 0 in all
        // cases, and is restored right after.
        NextInstanceId = kFirstInstanceId;
        CInstance* instance = room.CreateInstance(0.0f, 0.0f, 0);
        NextInstanceId = saved;
        Room_RemovalState().currentGameFrame = c.stamp;
        // The destroy is stamped with the frame that is current at this call, so the case's stamp
        // is set just before it and the case's current frame just after.
        Room_DeferDestroy(instance, c.runEvent);
        Room_RemovalState().currentGameFrame = c.current;
        Room_RemovalState().confirmedGameFrame = c.confirmed;
        Log();
        room.RemoveDestroyedInstances(c.includeNextFrame);
        EXPECT_EQ(Log(), c.log) << c.stamp << "," << c.includeNextFrame;
        EXPECT_EQ(room.activeCount, c.removed ? 0 : 1) << c.stamp << "," << c.includeNextFrame;
        EXPECT_EQ(Room_RemovalState().pendingDeferred, c.removed ? 0 : 1);
        room.DeleteActiveInstances();
        // The cases that keep their instance leave one deferred destroy pending. The reset stops
        // it from being counted in the next case.
        Room_ResetRemovalState();
    }
    Run_Room = nullptr;
}

TEST_F(RoomInstancesTest, ActivationChangesMoveInstancesAndTheIteratorWalksTheDeactivatedList) {
    CObjectResource* object = CreateObjectResource(0, "obj", -1);
    CRoom room;
    Run_Room = &room;
    CInstance* a = room.CreateInstance(0.0f, 0.0f, 0);
    CInstance* b = room.CreateInstance(0.0f, 0.0f, 0);
    CInstance* c = room.CreateInstance(0.0f, 0.0f, 0);
    const int32_t first = a->m_id - kFirstInstanceId;
    // The instances are numbered 0, 1, 2 for a, b and c, whatever ids were handed out before them.
    auto ids = [first](const CInstance* head) {
        std::vector<int32_t> list;
        for (; head != nullptr; head = head->m_pNextActive)
            list.push_back(head->m_id - kFirstInstanceId - first);
        return list;
    };
    auto walk = [&](bool includeDeactivated) {
        std::vector<int32_t> seen;
        CInstanceIterator iterator;
        // The last argument decides whether the walk goes on into the room's deactivated list
        // after the object's own instances, which is why 1 comes last in the walk further down.
        iterator.Begin(0, nullptr, nullptr, includeDeactivated);
        for (CInstance* instance; (instance = iterator.Current()) != nullptr; iterator.Next())
            seen.push_back(instance->m_id - kFirstInstanceId - first);
        return seen;
    };

    b->Deactivate();
    // Not moved until the changes apply; the pending change is visible.
    EXPECT_EQ(ids(room.firstActive), (std::vector<int32_t>{0, 1, 2}));
    room.ApplyActivationChanges();
    // The test empties the list of changes itself after applying them, so that the next round
    // applies just the changes made after this point.
    ActivationChangeArray.m_count = 0;
    EXPECT_EQ(ids(room.firstActive), (std::vector<int32_t>{0, 2}));
    EXPECT_EQ(ids(room.firstDeactivated), (std::vector<int32_t>{1}));
    EXPECT_EQ(room.activeCount, 2);
    EXPECT_EQ(room.deactivatedCount, 1);
    EXPECT_NE(b->m_flags & INSTANCE_FLAG_IN_DEACTIVATED_LIST, 0u);
    // A deactivated instance leaves its object's list as well as the room's active one, so event
    // passes over the object no longer reach it.
    EXPECT_EQ(object->m_instances.m_count, 2);
    EXPECT_EQ(walk(false), (std::vector<int32_t>{0, 2}));
    EXPECT_EQ(walk(true), (std::vector<int32_t>{0, 2, 1}));

    b->Activate();
    a->Deactivate();
    // The active list is 0, 2 beforehand. Activating 1 appends it at the tail and deactivating 0
    // takes it out of the head, which leaves 2, 1 active and 0 deactivated.
    room.ApplyActivationChanges();
    ActivationChangeArray.m_count = 0;
    EXPECT_EQ(ids(room.firstActive), (std::vector<int32_t>{2, 1}));
    EXPECT_EQ(ids(room.firstDeactivated), (std::vector<int32_t>{0}));
    EXPECT_EQ(b->m_flags & INSTANCE_FLAG_IN_DEACTIVATED_LIST, 0u);
    // b rejoined its object's list at the tail.
    EXPECT_EQ(walk(true), (std::vector<int32_t>{2, 1, 0}));
    (void)c;
    room.DeleteActiveInstances();
    room.DeleteDeactivatedInstances();
    EXPECT_EQ(room.activeCount + room.deactivatedCount, 0);
    Run_Room = nullptr;
}

// Clear empties both lists whatever the flags are, but the clean up event goes just to some
// instances: none to persistent ones, and none to those in the active list that are already
// destroyed or flagged deactivated.
TEST_F(RoomInstancesTest, ClearSendsCleanUpToTheInstancesItFrees) {
    struct Case {
        const char* name;
        uint32_t flags;
        bool deactivatedList;
        bool cleanUp;
    };
    const Case cases[] = {
        {"active", 0, false, true},
        {"active persistent", INSTANCE_FLAG_PERSISTENT, false, false},
        {"active destroyed", INSTANCE_FLAG_DESTROYED, false, false},
        {"active, deactivated but not moved", INSTANCE_FLAG_DEACTIVATED, false, false},
        {"deactivated", INSTANCE_FLAG_DEACTIVATED, true, true},
        {"deactivated persistent", INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_PERSISTENT, true, false},
    };
    LoggingObject(0);
    PrepareObjectEvents();
    for (const Case& c : cases) {
        auto room = std::make_unique<CRoom>();
        // A width other than the default, to show that Clear also puts the room's settings back.
        room->width = 99;
        const int32_t saved = NextInstanceId;
        NextInstanceId = kFirstInstanceId;
        CInstance* instance = room->CreateInstance(0.0f, 0.0f, 0);
        NextInstanceId = saved;
        // The flags are set directly after creation, without the calls that normally set them, so
        // the case can combine a flag with either list. "Deactivated but not moved" is such a mix.
        instance->m_flags |= c.flags;
        if (c.deactivatedList) {
            MoveToDeactivatedList(room.get(), instance);
        }
        Log();
        room->Clear();
        EXPECT_EQ(Log(), c.cleanUp ? std::vector<std::string>{"clean up 0"} : std::vector<std::string>{})
            << c.name;
        EXPECT_EQ(room->activeCount + room->deactivatedCount, 0) << c.name;
        EXPECT_EQ(room->width, kRoomDefaultWidth) << c.name;
        EXPECT_EQ(FindInstanceById(instance->m_id), nullptr) << c.name;
        EXPECT_EQ(Run_Room, nullptr) << c.name;
    }
}

// The first part fills rooms from a resource with a creation list, as a running copy and as a
// duplicate. The second fills a room from one that holds live instances.
TEST_F(RoomInstancesTest, AssignFromCopiesSettingsCreationListAndLiveInstances) {
    CreateObjectResource(0, "obj", -1);
    CRoom* resource = GivenRoom(0, {{0, 1}, {0, 2}});
    resource->width = 320;
    resource->caption = "caption";
    resource->views[3].visible = true;
    resource->views[3].viewX = 12.0f;
    resource->views[3].surfaceId = 5;
    resource->creationCode = new CCode(0, 0);

    struct Case {
        const char* name;
        bool ownsEntry;
        bool createInstances;
        size_t instances;
    };
    const Case cases[] = {
        {"running copy", false, true, 2},
        {"duplicate", true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRoom room;
        // The target room starts with a view surface of its own. AssignFrom copies the visibility
        // and position of the view but must leave this 9 in place of the resource's 5.
        room.views[3].surfaceId = 9;
        room.ownsSourceEntry = c.ownsEntry;
        room.AssignFrom(resource, false, c.createInstances);
        EXPECT_EQ(room.width, 320);
        EXPECT_EQ(room.caption, "caption");
        EXPECT_TRUE(room.views[3].visible);
        EXPECT_EQ(room.views[3].viewX, 12.0f);
        EXPECT_EQ(room.views[3].surfaceId, 9);
        // The pointer itself is the same: the room's code is shared with the resource, not cloned,
        // even for a duplicate.
        EXPECT_EQ(room.creationCode, resource->creationCode);
        ASSERT_NE(room.creationList, nullptr);
        EXPECT_EQ(room.creationList->Count(), 2);
        // A duplicate holds its own copy of the list.
        EXPECT_EQ(room.creationList == resource->creationList, !c.ownsEntry);
        EXPECT_EQ(static_cast<size_t>(room.activeCount), c.instances);
        // With instance creation on, both entries give an instance and their ids are noted here; a
        // duplicate makes none and notes none.
        EXPECT_EQ(room.createdIds.size(), c.instances);
        room.DeleteActiveInstances();
    }

    // A room holding live instances gives copies of them, deactivated ones
    // without object links.
    CRoom holder;
    CInstance* active = holder.CreateInstance(1.0f, 2.0f, 0);
    CInstance* kept = holder.CreateInstance(3.0f, 4.0f, 0);
    kept->m_flags |= INSTANCE_FLAG_DEACTIVATED;
    MoveToDeactivatedList(&holder, kept);
    CRoom copy;
    copy.AssignFrom(&holder, true, true);
    ASSERT_EQ(copy.activeCount, 1);
    ASSERT_EQ(copy.deactivatedCount, 1);
    // The copy has its own instances with the same ids, so both rooms can hold id-equal instances
    // without sharing links.
    EXPECT_NE(copy.firstActive, active);
    EXPECT_EQ(copy.firstActive->m_id, active->m_id);
    EXPECT_EQ(copy.firstActive->x, 1.0f);
    EXPECT_NE(copy.firstActive->m_pObject, nullptr);
    EXPECT_EQ(copy.firstDeactivated->y, 4.0f);
    EXPECT_NE(copy.firstDeactivated->m_flags & INSTANCE_FLAG_IN_DEACTIVATED_LIST, 0u);
}

// Deleting with the membership check looks in the list that the deactivated flag names. An active
// instance flagged without being moved is therefore left linked (count 1), while the unchecked
// delete takes it out (count 0).
TEST_F(RoomInstancesTest, DeleteAndDetach) {
    struct Case {
        const char* name;
        bool inDeactivatedList;
        bool deactivatedFlag;
        bool checkMembership;
        bool leavesList;
    };
    const Case cases[] = {
        {"active", false, false, true, true},
        {"deactivated", true, true, true, true},
        // The flag names the other list: with the check the lists stay.
        {"flag changed, checked", false, true, true, false},
        {"flag changed, unchecked", false, true, false, true},
    };
    CreateObjectResource(0, "obj", -1);
    CRoom room;
    for (const Case& c : cases) {
        CInstance* instance = room.CreateInstance(0.0f, 0.0f, 0);
        if (c.inDeactivatedList) {
            MoveToDeactivatedList(&room, instance);
        }
        if (c.deactivatedFlag) instance->m_flags |= INSTANCE_FLAG_DEACTIVATED;
        room.DeleteInstance(instance, true, true, c.checkMembership);
        EXPECT_EQ(room.activeCount + room.deactivatedCount, c.leavesList ? 0 : 1) << c.name;
        EXPECT_EQ(FindInstanceById(instance->m_id), nullptr) << c.name;
        // The id table entry and the object link go in all the cases, even where the instance
        // stays linked in the room.
        EXPECT_EQ(instance->m_pObject, nullptr) << c.name;
        // Takes out the instance that the checked case left behind, so the next case starts from
        // empty lists. For the others there is nothing left to take out.
        room.TakeOutOfLists(instance);
    }

    // Detached: out of the room and the id table, alive, object kept.
    CInstance* detached = room.CreateInstance(0.0f, 0.0f, 0);
    CObjectResource* object = detached->m_pObject;
    room.DetachInstance(detached, true);
    EXPECT_EQ(room.activeCount, 0);
    EXPECT_EQ(detached->m_pObject, object);
    EXPECT_EQ(object->m_instances.m_count, 0);
    EXPECT_EQ(FindInstanceById(detached->m_id), nullptr);
    // It is in no object list: nothing to leave when the collector frees it.
    detached->m_pObject = nullptr;
}

// The same services object answers for the running room when Run_Room is set, and otherwise from a
// standby list with a default size. The test goes from none to a room and back.
TEST_F(RoomInstancesTest, ServicesServeTheRunningRoomOrTheStandbyList) {
    CreateObjectResource(0, "obj", -1);
    IRoomServices& services = GetRoomServices();
    int32_t width = 0;
    int32_t height = 0;
    services.GetSize(width, height);
    EXPECT_EQ(width, 1);
    EXPECT_FALSE(services.IsCurrent());
    CInstance* loose = CreateInstance(0);
    services.AddActive(loose);
    EXPECT_EQ(services.ActiveListHead(), loose);
    // Room_GetFirstActive looks at the running room alone, so it gives null here although the
    // standby list has an instance.
    EXPECT_EQ(Room_GetFirstActive(), nullptr);

    CRoom room;
    room.width = 200;
    room.views[2].visible = true;
    room.views[2].surfaceId = 4;
    Run_Room = &room;
    services.GetSize(width, height);
    EXPECT_EQ(width, 200);
    bool visible = false;
    int32_t surface = 0;
    EXPECT_TRUE(services.GetView(2, &visible, &surface));
    EXPECT_TRUE(visible);
    EXPECT_EQ(surface, 4);
    // View 2 is served but index 8 is refused by returning false, so callers can test the result
    // before using the outputs.
    EXPECT_FALSE(services.GetView(8, &visible, &surface));
    services.SetPersistent(true);
    EXPECT_TRUE(room.persistent);
    CInstance* made = room.CreateInstance(0.0f, 0.0f, 0);
    EXPECT_EQ(Room_GetFirstActive(), made);
    EXPECT_EQ(Room_GetInstanceCount(), 1);
    // Deleting an instance takes it out of the room's list.
    RemoveFromRootContainer(made);
    delete made;
    EXPECT_EQ(room.activeCount, 0);
    Run_Room = nullptr;
    // The standby list is untouched by the time a room was running: the instance added before it
    // is still at its head.
    EXPECT_EQ(services.ActiveListHead(), loose);
    services.RemoveActive(loose);
    EXPECT_EQ(services.ActiveListHead(), nullptr);
}

} // namespace

// Two different instances share an id here, which is possible because a kept room's instances are
// not in the id table while another room runs.
TEST_F(RoomInstancesTest, ACarriedInstanceOverwritesTheKeptRoomsInstanceOfItsId) {
    LoggingObject(0);
    LoggingObject(1, true);
    PrepareObjectEvents();
    // Room 0 (kept) holds instance 1 of object 0; room 1 makes a persistent
    // instance of object 1 with the same id, which goes back to room 0.
    GivenRoom(0, {{0, 1}}, true);
    GivenRoom(1, {{1, 1}});
    BeginRoom(0, true);
    CInstance* kept = FindInstanceById(kFirstInstanceId + 1);
    ASSERT_NE(kept, nullptr);
    SwitchRoom(1);
    CInstance* carried = FindInstanceById(kFirstInstanceId + 1);
    ASSERT_NE(carried, nullptr);
    ASSERT_NE(carried, kept);
    // A value set on the carried instance after it was made, so the check below can tell its state
    // from that of the kept one.
    carried->x = 77.0f;
    Log();

    SwitchRoom(0);
    // The overwriting itself logs no create, destroy or clean up event. The lines are just room 1
    // ending and room 0 starting for the one remaining instance.
    EXPECT_EQ(Log(), (std::vector<std::string>{"room end 1", "room start 1"}));
    EXPECT_EQ(Run_Room->activeCount, 1);
    // The kept instance's memory survives and takes over the carried one's contents: object 1 in
    // place of 0, and x 77. Pointers to the kept instance stay good, while the carried one is no
    // longer the instance found by this id.
    EXPECT_EQ(Run_Room->firstActive, kept);
    EXPECT_EQ(FindInstanceById(kFirstInstanceId + 1), kept);
    EXPECT_EQ(kept->GetObjectIndex(), 1);
    EXPECT_EQ(kept->x, 77.0f);
    EXPECT_NE(kept->m_flags & INSTANCE_FLAG_ON_LAYER, 0u);
}
