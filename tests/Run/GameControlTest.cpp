// The game and room control built-ins called through the registry: the
// distances of the calling instance, the neighbours in the room order, the
// saves and loads through the saved-game interface, sleep and the scheduler
// resolution.
#include "../Core/RuntimeTestSupport.h"
#include "../Objects/RoomTestSupport.h"
#include "../helpers/SpriteTestSupport.h"
#include "Core/Main.h"
#include "Objects/InstanceBBox.h"
#include "Objects/InstanceCommands.h"
#include "Room/RoomServices.h"
#include "Run/GameBuiltins.h"
#include "Run/GameChange.h"
#include "Run/InitFunctions.h"
#include "Run/Start.h"
#include "Storage/SavedGames.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace runtime_test;

// The upper 32 bits expected in a room reference; the lower 32 hold the room index.
constexpr int32_t kRoomRef = 0x1000003;
// The answer of distance_to_object when there is nothing to measure to.
constexpr double kFar = 1000000.0;

// Leaves out the bits of the kind field that are not part of the kind itself, so that the result
// compares with the VALUE_ constants.
uint32_t Kind(const RValue& value) {
    return value.kind & KIND_MASK;
}

// SetUp installs an empty registry and then lets InitGameFunctions fill it, in that order, so that
// CallBuiltin finds the built-ins by name. TearDown removes it before the runtime ends.
class GameControlTest : public ::testing::Test, protected TestValues {
protected:
    void SetUp() override {
        BeginRuntimeTest();
        m_registry.Install();
        InitGameFunctions();
    }
    void TearDown() override {
        m_registry.Remove();
        EndRuntimeTest();
    }

    // Without a self the built-in runs as if called outside any instance. The number is read out
    // before the holder of the result goes out of scope.
    double CallReal(const char* name, std::initializer_list<RValue*> args, CInstance* self = nullptr) {
        RValueHolder result;
        CallBuiltin(result, name, args, self);
        EXPECT_EQ(Kind(result), VALUE_REAL) << name;
        return result.val;
    }

    EmptyBuiltinRegistry m_registry;
};

// A running room with objects whose instances are 16 x 16 squares.
class DistanceTest : public GameControlTest {
protected:
    static constexpr int32_t kMover = 0;
    static constexpr int32_t kTarget = 1;
    static constexpr int32_t kUnused = 2; // no instances

    void SetUp() override {
        GameControlTest::SetUp();
        // The object table must stand before objects are made in it, and the events are prepared
        // once all three objects exist. The room comes last, ready for the instances that the
        // tests create.
        InitObjectTable();
        SetRoomServices(&GetRoomModuleServices());
        for (const int32_t index : {kMover, kTarget, kUnused})
            CreateObjectResource(index, "obj", -1)->m_spriteIndex = 0;
        PrepareObjectEvents();
        // The edges are inclusive: 0 to 15 is 16 pixels.
        m_square.bbox_right = 15.0f;
        m_square.bbox_bottom = 15.0f;
        Sprite_SetEntry(0, &m_square);
        room_test::BeginEmptyRoom(m_entryBytes);
    }
    void TearDown() override {
        // The rooms are ended first, while the room services and the runtime they were begun with
        // are still in place.
        room_test::EndRooms();
        SetRoomServices(nullptr);
        GameControlTest::TearDown();
    }

    CInstance* Make(int32_t object, float x, float y) {
        return CreateInstanceAtDepth(object, x, y, 0, nullptr, nullptr);
    }

    CSprite& m_square = *sprite_test::New();
    // A member and not a local of SetUp, so the bytes last as long as the room begun with them.
    uint8_t m_entryBytes[16] = {};
};

TEST_F(DistanceTest, DistanceToObjectIsFarWithoutAnotherInstance) {
    CInstance* self = Make(kMover, 0, 0);
    // The unused object, the caller's own object, all, and no one.
    for (const int32_t target : {kUnused, kMover, kTargetAll, kTargetNoone}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(CallReal("distance_to_object", {Real(target)}, self), kFar);
    }
    // Not called by an instance: nothing is near either.
    Make(kTarget, 0, 0);
    EXPECT_EQ(CallReal("distance_to_object", {Real(kTarget)}), kFar);
}

TEST_F(DistanceTest, DistanceToObjectIsTheNearestLiveBox) {
    CInstance* self = Make(kMover, 0, 0);
    CInstance* far = Make(kTarget, 100, 0);
    CInstance* near = Make(kTarget, 30, 40);
    // The expected values come from the same box measure, so the test is about which instance is
    // chosen and not about the arithmetic.
    const double expected = InstanceBoxDistance(self, near);
    // These two make sure the layout can tell the answers apart: the near one does not overlap the
    // caller, and it really is nearer than the far one.
    ASSERT_GT(expected, 0.0);
    ASSERT_LT(expected, InstanceBoxDistance(self, far));
    EXPECT_EQ(CallReal("distance_to_object", {Real(kTarget)}, self), expected);
    EXPECT_EQ(CallReal("distance_to_object", {Real(kTargetAll)}, self), expected);
    // A reference to one instance measures to that instance, although another one of the same
    // object is nearer.
    EXPECT_EQ(CallReal("distance_to_object", {Ref(0x4000001, AsInstanceCore(far)->m_id)}, self),
              InstanceBoxDistance(self, far));
    // A deactivated instance is skipped; an overlapping one is at 0.
    near->m_flags |= INSTANCE_FLAG_DEACTIVATED;
    EXPECT_EQ(CallReal("distance_to_object", {Real(kTarget)}, self), InstanceBoxDistance(self, far));
    // Boxes of 16 x 16 placed at 0, 0 and 8, 8 overlap, so the distance is 0.
    Make(kTarget, 8, 8);
    EXPECT_EQ(CallReal("distance_to_object", {Real(kTarget)}, self), 0.0);
}

TEST_F(DistanceTest, DistanceToPointIsZeroInsideAndTheBoxDistanceOutside) {
    CInstance* self = Make(kMover, 100, 100);
    // The box is brought up to date by the built-in.
    EXPECT_TRUE(self->IsBBoxDirty());
    EXPECT_EQ(CallReal("distance_to_point", {Real(104), Real(108)}, self), 0.0);
    const double left = self->bbox_left;
    const double top = self->bbox_top;
    const double right = self->bbox_right;
    const double bottom = self->bbox_bottom;
    struct Case {
        const char* name;
        double x, y, distance;
    };
    // The points are set from the edges just read, so each row holds for wherever the box lies.
    // Beside the box only one axis counts; off a corner both do: 3 and 4 give 5, 6 and 8 give 10.
    // A point on the edge is inside.
    const Case cases[] = {
        {"on the left edge", left, top + 2, 0.0},    {"left", left - 3, top + 2, 3.0},
        {"right", right + 7, top + 2, 7.0},          {"above", left + 2, top - 2.5, 2.5},
        {"below", left + 2, bottom + 1, 1.0},        {"below and right", right + 3, bottom + 4, 5.0},
        {"above and left", left - 6, top - 8, 10.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(CallReal("distance_to_point", {Real(c.x), Real(c.y)}, self), c.distance);
    }
}

// Rooms 0 .. 4: slot 3 empty, slot 4 not in the order; the order is 2, 0, 1.
class RoomOrderTest : public GameControlTest {
protected:
    void SetUp() override {
        GameControlTest::SetUp();
        SetRoomCount(5);
        // Index 3 is left out, so its slot stays empty although it lies inside the table.
        for (const int32_t index : {0, 1, 2, 4}) {
            auto* room = new CRoom();
            room->name = "rm_" + std::to_string(index);
            SetRoomSlot(index, room, room->name.c_str());
        }
        const int32_t order[] = {2, 0, 1};
        SetRoomOrder(order, 3);
    }
    void TearDown() override {
        // The rooms are freed while the table still has its slots; the count goes to 0 afterwards.
        FreeAllRooms();
        SetRoomCount(0);
        SetRoomOrder(nullptr, 0);
        GameControlTest::TearDown();
    }

    // The result as text: "ref <index>" or the number.
    std::string Neighbour(const char* name, RValue* room) {
        RValueHolder result;
        CallBuiltin(result, name, {room});
        if (Kind(result) == VALUE_REF) {
            // The value is made unsigned before the shift so that no sign bits come in from above.
            // The upper half must be the room reference kind; the lower half, cut to 32 bits, is
            // the index and may be -1.
            EXPECT_EQ(static_cast<int32_t>(static_cast<uint64_t>(result.v64) >> 32), kRoomRef);
            return "ref " + std::to_string(static_cast<int32_t>(result.v64));
        }
        return std::to_string(static_cast<int32_t>(RValueToReal(&result)));
    }
};

TEST_F(RoomOrderTest, NeighboursInTheRoomOrder) {
    struct Case {
        int32_t room;
        const char* next;
        const char* previous;
    };
    // The neighbours follow the order 2, 0, 1 and not the index: after room 0 comes 1, before it
    // 2. Past either end and for the empty slot the answer is the plain number -1, but a room
    // missing from the order gives a reference with index -1. Neighbour keeps the two apart as
    // "-1" and "ref -1".
    const Case cases[] = {
        {2, "ref 0", "-1"},                          // the first room
        {0, "ref 1", "ref 2"},   {1, "-1", "ref 0"}, // the last room
        {3, "-1", "-1"},                             // an empty slot
        {4, "ref -1", "ref -1"},                     // a room outside the order
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.room);
        EXPECT_EQ(Neighbour("room_next", Ref(kRoomRef, c.room)), c.next);
        EXPECT_EQ(Neighbour("room_previous", Ref(kRoomRef, c.room)), c.previous);
        EXPECT_EQ(Neighbour("room_next", Real(c.room)), c.next) << "a plain number";
    }
}

TEST_F(RoomOrderTest, RoomsOutsideTheTableAreRefused) {
    // The table has five slots, so -1 and 5 are the nearest indexes outside it. The empty slot 3
    // is inside and raises no error.
    for (const int32_t room : {-1, 5}) {
        SCOPED_TRACE(room);
        EXPECT_NE(RaisedBy([&] { Neighbour("room_next", Real(room)); }).find("invalid reference to (room)"),
                  std::string::npos);
    }
}

// Writes down each call as a line of text and reports success, so a test can compare the whole
// list of calls.
class RecordingSavedGames final : public ISavedGames {
public:
    bool SaveToFile(const char* name) override { return Note("save file " + std::string(name)); }
    bool SaveToBuffer(int32_t buffer) override { return Note("save buffer " + std::to_string(buffer)); }
    bool QueueLoadFromFile(const char* name) override { return Note("load file " + std::string(name)); }
    bool QueueLoadFromBuffer(int32_t buffer) override {
        return Note("load buffer " + std::to_string(buffer));
    }
    // It is noted as well, so a load built-in that did the load at once and not just queued it
    // would add a second line.
    bool ProcessQueuedLoad() override { return Note("process"); }
    bool Note(const std::string& call) {
        calls.push_back(call);
        return true;
    }
    std::vector<std::string> calls;
};

TEST_F(GameControlTest, SavesAndLoadsGoThroughTheSavedGames) {
    struct Case {
        const char* builtin;
        bool text;
        const char* call;
        const char* failure;
    };
    // The text flag picks the argument: a file name for the first two rows, the buffer number 3
    // for the others.
    const Case cases[] = {
        {"game_save", true, "save file slot1.sav", "Unable to save the game to slot1.sav"},
        {"game_load", true, "load file slot1.sav", "Unable to load the game from slot1.sav"},
        {"game_save_buffer", false, "save buffer 3", "Unable to save the game to buffer 3"},
        {"game_load_buffer", false, "load buffer 3", "Unable to load the game from buffer 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.builtin);
        // One argument serves both halves of the row: first without saved games set, then with the
        // recording ones.
        RValue* argument = c.text ? Str("slot1.sav") : Real(3);
        {
            // The null back end says why nothing happened.
            CaptureConsole console;
            RValueHolder result;
            CallBuiltin(result, c.builtin, {argument});
            EXPECT_EQ(Kind(result), VALUE_UNDEFINED);
            EXPECT_EQ(console.text, std::string(c.failure) + ": saved games are not available\n");
        }
        RecordingSavedGames recording;
        SetSavedGames(&recording);
        RValueHolder result;
        CallBuiltin(result, c.builtin, {argument});
        // Unset right after the call, before the checks, because the recording is a local of this
        // loop pass.
        SetSavedGames(nullptr);
        EXPECT_EQ(recording.calls, std::vector<std::string>{c.call});
    }
}

TEST_F(GameControlTest, SchedulerResolutionIsMinusOneUntilSet) {
    CaptureConsole console;
    // Clears the setting so the test does not depend on earlier ones. The expected console text
    // has no line for it, since nothing was set at that point.
    SetSchedulerResolution(0);
    EXPECT_EQ(CallReal("scheduler_resolution_get", {}), -1.0);
    RValueHolder result;
    CallBuiltin(result, "scheduler_resolution_set", {Real(4)});
    EXPECT_EQ(CallReal("scheduler_resolution_get", {}), 4.0);
    // Setting 0 gives up the 4 that was in force, and the second message names that old value.
    // From then on the getter reports -1 again.
    CallBuiltin(result, "scheduler_resolution_set", {Real(0)});
    EXPECT_EQ(CallReal("scheduler_resolution_get", {}), -1.0);
    EXPECT_EQ(console.text,
              "Setting scheduler resolution to 4\nUnsetting previous scheduler resolution of 4\n");
}

TEST_F(GameControlTest, SleepReturns) {
    // A negative and a zero time must come back just as a short one does. How long the call took
    // is not checked.
    for (const double ms : {-5.0, 0.0, 2.0}) {
        RValueHolder result;
        CallBuiltin(result, "sleep", {Real(ms)});
        EXPECT_EQ(Kind(result), VALUE_UNDEFINED);
    }
}

TEST(GameChangeTest, ARunnerThatDoesNotStartIsReportedAndTheGameGoesOn) {
    InitSharedRunnerBlock();
    // Without a shared block there is no ready counter to read, so the cases below would show
    // nothing.
    ASSERT_GE(GetSharedRunnerBlockHandle(), 0);
    struct Case {
        const char* name;
        const char* executable;
        const char* parameters;
        const char* message;
    };
    // The three ways a start can fail. The missing program gives error 2, the system's code for no
    // such file. /bin/false ends at once with code 1. /bin/sleep 30 is still running when the time
    // is up.
    const Case cases[] = {
        {"no such program", "/nonexistent/runner", "", "CreateProcess() failed with error code: 0x2\n"},
        {"ends at once", "/bin/false", "",
         "game_change() failed: the new runner ended with exit code 1 before it started\n"},
        {"never ready", "/bin/sleep", "30",
         "game_change() failed: the new runner did not start within 200 ms\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureConsole console;
        // The counter is read before each start and must be the same afterwards, since none of
        // these programs reports itself ready.
        const int32_t counter = ReadRunnerBlockReadyCounter();
        // The last argument is the time to wait in microseconds: 200000 is the 200 ms of the third
        // message.
        EXPECT_FALSE(GameChangeRelaunch(c.executable, c.parameters, "", 200000));
        EXPECT_NE(console.text.find(c.message), std::string::npos) << console.text;
        EXPECT_EQ(ReadRunnerBlockReadyCounter(), counter);
        // The variable must not be left in this process's own environment after a failed start,
        // where later child processes would inherit it.
        EXPECT_EQ(std::getenv(kRunnerBlockHandleVariable), nullptr) << "the handle stays with the new runner";
    }
}

} // namespace
