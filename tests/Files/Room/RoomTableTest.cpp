// The room record's defaults and small lists, and the room table: slots and
// names, the room order's neighbours, the live rooms and the header counters.
#include "Files/Object/Instance.h"
#include "Files/Room/Room_Main.h"
#include "Files/Room/Room_Table.h"
#include "Platform/MainThread.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Drives the room record and the process-wide room table through their free functions and checks
// what comes back. The fixture marks the main thread before a test and frees every room after it,
// so rooms left in the table or the live list do not reach the next test. Tests that need named
// rooms call GivenRooms, which sizes the table before it fills the slots; the order and live room
// tests set up their own state.
class RoomTableTest : public testing::Test {
protected:
    void SetUp() override { MarkMainThread(); }
    void TearDown() override { FreeAllRooms(); }

    // A table of named rooms; a null name leaves the slot empty.
    static void GivenRooms(const std::vector<const char*>& names) {
        // The count is set first and includes the empty slots: {"rm_first", nullptr, "rm_third"}
        // gives 3 slots, with rooms at 0 and 2.
        SetRoomCount(static_cast<int32_t>(names.size()));
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] != nullptr) {
                auto* room = new CRoom();
                room->name = names[i];
                // The fixture keeps no pointer to the room. From here it is reached through the
                // table and goes when TearDown calls FreeAllRooms.
                SetRoomSlot(static_cast<int32_t>(i), room, names[i]);
            }
    }
};

TEST_F(RoomTableTest, NewRoomHasTheDefaults) {
    CRoom room;
    EXPECT_EQ(room.width, 640);
    EXPECT_EQ(room.height, 480);
    EXPECT_EQ(room.speed, 30);
    EXPECT_EQ(room.colour, 0xC0C0C0u);
    EXPECT_TRUE(room.showColour);
    EXPECT_FALSE(room.persistent);
    EXPECT_FALSE(room.viewsEnabled);
    EXPECT_FALSE(room.clearDisplayBuffer);
    EXPECT_EQ(room.creationList, nullptr);
    for (const CRoomView& view : room.views) {
        EXPECT_FALSE(view.visible);
        EXPECT_EQ(view.viewWidth, 640.0f);
        EXPECT_EQ(view.portHeight, 480);
        EXPECT_EQ(view.borderH, 32);
        EXPECT_EQ(view.speedV, -1);
        EXPECT_EQ(view.followObject, -1);
        EXPECT_EQ(view.cameraId, -1);
        EXPECT_EQ(view.surfaceId, -1);
    }
}

TEST_F(RoomTableTest, ResetRestoresTheDefaultsButKeepsTheViewSurface) {
    CRoom room;
    room.width = 10;
    room.persistent = true;
    room.hasCaption = true;
    room.caption = "Title";
    room.views[3].visible = true;
    room.views[3].cameraId = 5;
    room.views[3].surfaceId = 7;
    // Reset is not the same as building a new room: in views[3] the camera id goes back to -1
    // while the surface id 7 stays.
    room.Reset();
    EXPECT_EQ(room.width, 640);
    EXPECT_FALSE(room.persistent);
    EXPECT_FALSE(room.hasCaption);
    EXPECT_FALSE(room.views[3].visible);
    EXPECT_EQ(room.views[3].cameraId, -1);
    EXPECT_EQ(room.views[3].surfaceId, 7);
}

TEST_F(RoomTableTest, EffectAndSequenceListsMoveTheLastEntryIntoAGap) {
    CRoom room;
    // The second 4 is dropped, because an effect layer id is held once.
    for (int32_t id : {4, 5, 4, 6})
        room.AddFxLayer(id);
    EXPECT_EQ(room.fxLayers, (std::vector<int32_t>{4, 5, 6}));
    // Removing 4 from {4, 5, 6} puts the last entry, 6, into slot 0 and gives {6, 5}, so the order
    // is not kept. Id 9 is not in the list and changes nothing.
    room.RemoveFxLayer(4);
    room.RemoveFxLayer(9);
    EXPECT_EQ(room.fxLayers, (std::vector<int32_t>{6, 5}));
    for (int32_t id : {1, 2, 1, 3})
        room.AddSequenceElementId(id);
    // Unlike the layers, this list keeps duplicates: from {1, 2, 1, 3} one call takes out the
    // first 1 and moves 3 into its place.
    room.RemoveSequenceElementId(1);
    EXPECT_EQ(room.sequenceElements, (std::vector<int32_t>{3, 2, 1}));
}

TEST_F(RoomTableTest, EmptySlotIsCountedButHasNoRoomOrName) {
    GivenRooms({"rm_first", nullptr, "rm_third"});
    EXPECT_EQ(GetRoomCount(), 3);
    struct Case {
        int32_t index;
        bool exists;
        const char* name;
    };
    // Indices -1 and 3 lie just outside the three slots and answer like the empty slot 1, with the
    // placeholder name and not a null pointer.
    for (const Case& c : {Case{0, true, "rm_first"}, Case{1, false, "<undefined>"}, Case{2, true, "rm_third"},
                          Case{-1, false, "<undefined>"}, Case{3, false, "<undefined>"}}) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(GetRoomByIndex(c.index) != nullptr, c.exists);
        EXPECT_EQ(RoomIndexExists(c.index), c.exists);
        EXPECT_STREQ(GetRoomName(c.index), c.name);
    }
    std::vector<int32_t> indices;
    ListRoomIndices(&indices);
    EXPECT_EQ(indices, (std::vector<int32_t>{0, 2}));
}

TEST_F(RoomTableTest, FindByNameIsExactAndSkipsEmptySlots) {
    // "rm_a" stands at 0 and 3, so the search has to return the lower index.
    GivenRooms({"rm_a", nullptr, "rm_B", "rm_a"});
    EXPECT_EQ(FindRoomByName("rm_a"), 0);
    EXPECT_EQ(FindRoomByName("rm_B"), 2);
    EXPECT_EQ(FindRoomByName("rm_b"), -1);
    EXPECT_EQ(FindRoomByName(""), -1);
    EXPECT_EQ(FindRoomByName(nullptr), -1);
    ClearRoomTable();
    EXPECT_EQ(FindRoomByName("rm_a"), -1);
    EXPECT_EQ(GetRoomCount(), 0);
}

TEST_F(RoomTableTest, NextAndPreviousFollowTheRoomOrder) {
    struct Case {
        std::vector<int32_t> order;
        int32_t room;
        int32_t next;
        int32_t previous;
    };
    const Case cases[] = {
        {{3, 1, 2}, 3, 1, -1},
        {{3, 1, 2}, 1, 2, 3},
        {{3, 1, 2}, 2, -1, 1},
        {{3, 1, 2}, 7, -1, -1}, // not in the order (a room added at run time)
        {{4}, 4, -1, -1},
        {{}, 0, -1, -1},
        // A room listed twice: next after the later, previous before the
        // earlier occurrence.
        {{5, 1, 6, 1, 7}, 1, 7, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.room);
        SetRoomOrder(c.order.data(), static_cast<int32_t>(c.order.size()));
        EXPECT_EQ(GetNextRoomIndex(c.room), c.next);
        EXPECT_EQ(GetPreviousRoomIndex(c.room), c.previous);
    }
    const int32_t order[] = {3, 1, 2};
    SetRoomOrder(order, 3);
    EXPECT_EQ(GetFirstRoomIndex(), 3);
    EXPECT_EQ(GetLastRoomIndex(), 2);
    // A null order with count 0 clears the order, and both ends then answer -1.
    SetRoomOrder(nullptr, 0);
    EXPECT_EQ(GetFirstRoomIndex(), -1);
    EXPECT_EQ(GetLastRoomIndex(), -1);
}

TEST_F(RoomTableTest, LiveRoomTableGrowsToTheIndexAndOwnsItsRooms) {
    EXPECT_EQ(GetLiveRoom(2), nullptr);
    // A negative index is refused with false; it cannot grow the table.
    EXPECT_FALSE(SetLiveRoom(-1, nullptr));
    auto* room = new CRoom();
    // Setting index 4 makes five entries, 0 to 4, and those skipped over read as null.
    EXPECT_TRUE(SetLiveRoom(4, room));
    EXPECT_EQ(GetLiveRoomCount(), 5);
    EXPECT_EQ(GetLiveRoom(4), room);
    EXPECT_EQ(GetLiveRoom(3), nullptr);
    EXPECT_TRUE(SetLiveRoom(4, room)); // the same room again is kept
    EXPECT_EQ(GetLiveRoom(4), room);
    // Taking a room empties its slot and hands ownership to the caller, hence the delete below.
    EXPECT_EQ(TakeLiveRoom(4), room);
    EXPECT_EQ(GetLiveRoom(4), nullptr);
    delete room;
    SetLiveRoom(1, new CRoom());
    ClearRoomTable(); // live rooms belong to the run
    EXPECT_NE(GetLiveRoom(1), nullptr);
    FreeAllRooms();
    EXPECT_EQ(GetLiveRoom(1), nullptr);
    EXPECT_EQ(GetLiveRoomCount(), 0);
}

TEST_F(RoomTableTest, LastInstanceIdFeedsTheNextInstanceId) {
    // The counter is a global that outlives the test, so its value is put back afterwards.
    const int32_t saved = NextInstanceId;
    SetLastInstanceId(100500);
    EXPECT_EQ(NextInstanceId, 100501);
    EXPECT_EQ(GetLastInstanceId(), 100500);
    NextInstanceId = saved;
    SetLastTileId(10000007);
    EXPECT_EQ(GetLastTileId(), 10000007);
}

} // namespace
