// The room record's defaults and small lists, and the room table: slots and
// names, the room order's neighbours, the live rooms and the header counters.
#include "Room/RoomTable.h"
#include "Core/Entries.h"
#include "Objects/Instance.h"
#include "Platform/MainThread.h"
#include "Room/RoomMain.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The room table, room order, live rooms and id counters are reached through free functions, so
// they outlast the fixture object of a test. FreeAllRooms after each test keeps one test's rooms
// out of the next; a test that changes NextInstanceId restores it itself.
class RoomTableTest : public testing::Test {
protected:
    void SetUp() override { MarkMainThread(); }
    void TearDown() override { FreeAllRooms(); }

    // A table of named rooms; a null name leaves the slot empty.
    static void GivenRooms(const std::vector<const char*>& names) {
        // The count has to come first, because SetRoomSlot below fills slots that must already
        // exist. {"rm_first", nullptr, "rm_third"} gives a count of 3 with rooms in slots 0 and 2.
        SetRoomCount(static_cast<int32_t>(names.size()));
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] != nullptr) {
                // The tests never delete a room once it is in a slot; it is left to the table, so
                // it must come from new and not from the stack.
                auto* room = new CRoom();
                // The name is held twice, in the record and beside the slot. The two can differ: a
                // room from MakeSourceRoom sets no record name, yet its slot gets one.
                room->name = names[i];
                SetRoomSlot(static_cast<int32_t>(i), room, names[i]);
            }
    }
};

TEST_F(RoomTableTest, NewRoomHasTheDefaults) {
    CRoom room;
    EXPECT_EQ(room.width, 640);
    EXPECT_EQ(room.height, 480);
    EXPECT_EQ(room.speed, 30);
    // The three channels are equal, so this value cannot show which channel comes first.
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
    // 7 differs from the default of -1, so the check after Reset can tell a kept surface from a
    // restored default. The cameraId beside it is the contrast: it does go back to -1.
    room.views[3].surfaceId = 7;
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
    // The second 4 is ignored, because an effect layer id is listed once: {4, 5, 6}. Removing 4
    // then moves the last entry, 6, into position 0 and gives {6, 5}, so the order is not kept
    // across a removal.
    for (int32_t id : {4, 5, 4, 6})
        room.AddFxLayer(id);
    EXPECT_EQ(room.fxLayers, (std::vector<int32_t>{4, 5, 6}));
    room.RemoveFxLayer(4);
    // Removing an id that is not listed changes nothing.
    room.RemoveFxLayer(9);
    EXPECT_EQ(room.fxLayers, (std::vector<int32_t>{6, 5}));
    // Unlike the effect layers, this list keeps duplicates: {1, 2, 1, 3}. Removing 1 takes out
    // just the first occurrence and moves 3 into its place, which leaves {3, 2, 1} with the other
    // 1 still there.
    for (int32_t id : {1, 2, 1, 3})
        room.AddSequenceElementId(id);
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
    // -1 and 3 lie just outside the table of three slots. They must answer like the empty slot 1:
    // no room, and a placeholder instead of a null name, so callers can print the result directly.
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
    // "rm_a" stands in slots 0 and 3, and the search must return the lower one.
    GivenRooms({"rm_a", nullptr, "rm_B", "rm_a"});
    EXPECT_EQ(FindRoomByName("rm_a"), 0);
    EXPECT_EQ(FindRoomByName("rm_B"), 2);
    EXPECT_EQ(FindRoomByName("rm_b"), -1);
    // An empty name must not match the nameless slot 1, and a null name is answered with -1 like
    // any other miss.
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
    // No rooms are put in the table here: the neighbours come from the order alone, by position
    // and not by index. In {3, 1, 2}, room 1 has 2 after it and 3 before it, and -1 marks either
    // end.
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
        // Each call replaces the whole order, so the cases do not build on each other.
        SetRoomOrder(c.order.data(), static_cast<int32_t>(c.order.size()));
        EXPECT_EQ(GetNextRoomIndex(c.room), c.next);
        EXPECT_EQ(GetPreviousRoomIndex(c.room), c.previous);
    }
    const int32_t order[] = {3, 1, 2};
    SetRoomOrder(order, 3);
    EXPECT_EQ(GetFirstRoomIndex(), 3);
    EXPECT_EQ(GetLastRoomIndex(), 2);
    SetRoomOrder(nullptr, 0);
    EXPECT_EQ(GetFirstRoomIndex(), -1);
    EXPECT_EQ(GetLastRoomIndex(), -1);
}

TEST_F(RoomTableTest, LiveRoomTableGrowsToTheIndexAndOwnsItsRooms) {
    // Reading past the end gives null, while storing at a negative index is refused with false.
    EXPECT_EQ(GetLiveRoom(2), nullptr);
    EXPECT_FALSE(SetLiveRoom(-1, nullptr));
    auto* room = new CRoom();
    // Storing at index 4 grows the table to five entries, and the skipped ones, such as 3, read as
    // null.
    EXPECT_TRUE(SetLiveRoom(4, room));
    EXPECT_EQ(GetLiveRoomCount(), 5);
    EXPECT_EQ(GetLiveRoom(4), room);
    EXPECT_EQ(GetLiveRoom(3), nullptr);
    EXPECT_TRUE(SetLiveRoom(4, room)); // the same room again is kept
    EXPECT_EQ(GetLiveRoom(4), room);
    // Taking a room empties its slot and hands ownership back, which is why the test deletes this
    // room itself. Deleting it while still in the slot would leave the table with a dangling
    // pointer.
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
    // The counter is a global that other tests use as well, so it is put back below.
    const int32_t saved = NextInstanceId;
    SetLastInstanceId(100500);
    // One counter serves both views: the last id is the next one minus 1, so setting 100500 makes
    // 100501 the next to be given out.
    EXPECT_EQ(NextInstanceId, 100501);
    EXPECT_EQ(GetLastInstanceId(), 100500);
    NextInstanceId = saved;
    SetLastTileId(10000007);
    EXPECT_EQ(GetLastTileId(), 10000007);
}

// A room with settings, one view and a creation list of two entries (one
// null), as a loaded room resource has them.
CRoom* MakeSourceRoom() {
    // The values differ from a new room's defaults, so a setting that is not copied shows up. The
    // caller owns the result until it passes it to a slot.
    auto* room = new CRoom();
    room->width = 1024;
    room->speed = 50;
    room->persistent = true;
    room->hasCaption = true;
    room->caption = "Source";
    room->views[2].visible = true;
    room->views[2].viewX = 12.0f;
    room->views[2].cameraId = 4;
    room->views[2].surfaceId = 9;
    room->gravityY = 7;
    room->creationList = std::make_shared<RoomCreationList>();
    // The list has two parts: owned keeps the entries alive, and entries holds plain pointers to
    // them in order. A null in entries still takes a position, so Count() is 2 with one owned
    // entry.
    room->creationList->owned.push_back(std::make_unique<RoomInstanceEntry>(
        RoomInstanceEntry{5, 6, 1, 100003, 0, 1.0f, 1.0f, 1.0f, 0, 0xFFFFFFFFu, 0.0f, 0}));
    room->creationList->entries = {room->creationList->owned[0].get(), nullptr};
    // The record is sized before its address is taken below; resizing it later could move the
    // bytes and leave sourceEntry and dataBase dangling. Byte 16 starts the speed word, which thus
    // reads 50 like the speed field.
    room->ownEntry.assign(96, 0);
    room->ownEntry[16] = 50;
    room->sourceEntry = room->ownEntry.data();
    room->dataBase = room->ownEntry.data();
    return room;
}

uint32_t Word(const uint8_t* bytes, size_t at) {
    // Copying the bytes avoids an unaligned or wrongly typed read. The caller must make sure that
    // four bytes exist from the given position.
    uint32_t value;
    std::memcpy(&value, bytes + at, sizeof value);
    return value;
}

TEST_F(RoomTableTest, AddedRoomsAreNamedByTheirIndexAndStandOutsideTheOrder) {
    GivenRooms({"rm_a", "rm_b"});
    const int32_t order[] = {1, 0};
    SetRoomOrder(order, 2);
    // A new room goes to the end of the table, so its index is the old count, and the generated
    // name carries that index. The duplicate of room 0 is likewise "__newroom3" and takes nothing
    // from "rm_a".
    EXPECT_EQ(RoomAdd(), 2);
    EXPECT_STREQ(GetRoomName(2), "__newroom2");
    EXPECT_EQ(GetRoomByIndex(2)->name, "__newroom2");
    EXPECT_EQ(RoomDuplicate(0), 3);
    EXPECT_STREQ(GetRoomName(3), "__newroom3");
    // A failed duplicate adds no slot, so the count below stays at 4.
    EXPECT_EQ(RoomDuplicate(7), -1);
    EXPECT_EQ(RoomDuplicate(-1), -1);
    EXPECT_EQ(GetRoomCount(), 4);
    EXPECT_EQ(GetNextRoomIndex(2), -1);
    EXPECT_EQ(GetPreviousRoomIndex(2), -1);
    EXPECT_EQ(FindRoomByName("__newroom3"), 3);
}

TEST_F(RoomTableTest, AnAddedRoomHasABlankRecordOfItsOwn) {
    const CRoom* room = GetRoomByIndex(RoomAdd());
    ASSERT_NE(room->sourceEntry, nullptr);
    EXPECT_EQ(room->dataBase, room->sourceEntry);
    // The 104 bytes are 88 of fixed fields followed by two lists of 8 bytes each, at 88 and 96.
    EXPECT_EQ(room->ownEntry.size(), 104u);
    for (size_t at = 0; at < 88; at += 4) {
        SCOPED_TRACE(at);
        // Three words are not zero: the default speed of 30 at 16, and at 48 and 52 the positions
        // of the two lists, counted from the start of the record.
        const uint32_t want = at == 16 ? 30u : at == 48 ? 88u : at == 52 ? 96u : 0u;
        EXPECT_EQ(Word(room->sourceEntry, at), want);
    }
    EXPECT_EQ(Word(room->sourceEntry, 88), 0u); // both lists are empty
    EXPECT_EQ(Word(room->sourceEntry, 96), 0u);
    EXPECT_EQ(room->creationList, nullptr);
    EXPECT_EQ(room->width, 640);
}

TEST_F(RoomTableTest, ADuplicateCopiesTheSettingsWithPrivateRecordAndList) {
    SetRoomCount(1);
    SetRoomSlot(0, MakeSourceRoom(), "rm_source");
    const CRoom* source = GetRoomByIndex(0);
    // The source pointer taken above stays usable while the table grows, because the slots hold
    // pointers and the rooms themselves do not move.
    const CRoom* copy = GetRoomByIndex(RoomDuplicate(0));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->width, 1024);
    EXPECT_EQ(copy->speed, 50);
    EXPECT_TRUE(copy->persistent);
    EXPECT_EQ(copy->caption, "Source");
    EXPECT_EQ(copy->gravityY, 7);
    EXPECT_TRUE(copy->views[2].visible);
    EXPECT_EQ(copy->views[2].viewX, 12.0f);
    EXPECT_EQ(copy->views[2].cameraId, -1); // no camera to copy
    EXPECT_EQ(copy->views[2].surfaceId, -1);
    EXPECT_TRUE(copy->ownsSourceEntry);
    EXPECT_NE(copy->sourceEntry, source->sourceEntry);
    EXPECT_EQ(Word(copy->sourceEntry, 16), 50u); // the source's speed word
    // The source's own record has 0 here, so 88 shows that the list position is written for the
    // copy's layout and not taken over with the other bytes.
    EXPECT_EQ(Word(copy->sourceEntry, 48), 88u);
    ASSERT_NE(copy->creationList, nullptr);
    EXPECT_NE(copy->creationList, source->creationList);
    ASSERT_EQ(copy->creationList->Count(), 2);
    // The entries are copied too, not just the list, so editing one in the copy leaves the source
    // alone. The null keeps its position, so indices match in both.
    EXPECT_NE(copy->creationList->entries[0], source->creationList->entries[0]);
    EXPECT_EQ(copy->creationList->entries[0]->id, 100003);
    EXPECT_EQ(copy->creationList->entries[1], nullptr);
}

TEST_F(RoomTableTest, AssignMakesTheTargetACopyThatSharesTheSourceRecord) {
    GivenRooms({"rm_a", "rm_b"});
    SetRoomSlot(0, MakeSourceRoom(), "rm_a");
    CRoom* source = GetRoomByIndex(0);
    // This pointer is good for a comparison of addresses only: the assignment puts another object
    // in slot 1, so pointers to a target room must be fetched again afterwards.
    const CRoom* before = GetRoomByIndex(1);
    ASSERT_TRUE(RoomAssign(1, 0));
    const CRoom* target = GetRoomByIndex(1);
    EXPECT_NE(target, before);
    EXPECT_STREQ(GetRoomName(1), "rm_b");
    EXPECT_EQ(target->width, 1024);
    // Unlike a duplicate, the target points into the record that the source room holds, so that
    // record must outlive the target's use of it.
    EXPECT_EQ(target->sourceEntry, source->sourceEntry);
    EXPECT_EQ(target->creationList, source->creationList);

    // Assigning a room to itself leaves it as it is.
    source->width = 99;
    // A self-assignment that copied or reset anything would lose the width of 99 or the creation
    // list.
    ASSERT_TRUE(RoomAssign(0, 0));
    EXPECT_EQ(GetRoomByIndex(0), source);
    EXPECT_EQ(source->width, 99);
    EXPECT_NE(source->creationList, nullptr);

    struct Case {
        int32_t target;
        int32_t source;
    };
    // Growing the count keeps rooms 0 and 1. The cases are then an empty target, an empty source,
    // a negative target and a source past the end.
    SetRoomCount(3); // slot 2 empty
    for (const Case& c : {Case{2, 0}, Case{0, 2}, Case{-1, 0}, Case{0, 3}}) {
        SCOPED_TRACE(c.target * 10 + c.source);
        EXPECT_FALSE(RoomAssign(c.target, c.source));
    }
}

TEST_F(RoomTableTest, AnAddedInstanceEntryTakesTheNextIdInAListOfItsOwn) {
    const int32_t saved = NextInstanceId;
    SetLastInstanceId(100020);
    // A real code entry at the head of the code list: the added entry must
    // not name it.
    FreeCodeEntries();
    // The entry has to get index 0, since a creationCode or preCreateCode left at 0 would then
    // resolve to it and fail the null checks below.
    ASSERT_EQ(AddCodeEntry(0, 0), 0);
    CRoom* source = MakeSourceRoom();
    CRoom copy;
    copy.CopyRecordFrom(source);
    // Sharing is the starting point of this test: the first added entry must give the copy its own
    // list before it is changed.
    ASSERT_EQ(copy.creationList, source->creationList);
    // The positions are cut toward zero, not rounded down: 3.9 becomes 3 and -2.5 becomes -2. The
    // id is the last one, 100020, plus 1.
    EXPECT_EQ(copy.AddInstanceEntry(3.9, -2.5, 4), 100021);
    EXPECT_EQ(GetLastInstanceId(), 100021);
    EXPECT_EQ(source->creationList->Count(), 2); // the shared list is untouched
    // The private list starts with both source positions, the null included, so the new entry is
    // at index 2.
    ASSERT_EQ(copy.creationList->Count(), 3);
    const RoomInstanceEntry* added = copy.creationList->entries[2];
    EXPECT_EQ(added->x, 3);
    EXPECT_EQ(added->y, -2);
    EXPECT_EQ(added->objectIndex, 4);
    EXPECT_EQ(added->colour, 0xFFFFFFFFu);
    EXPECT_EQ(added->scaleX, 1.0f);
    EXPECT_EQ(GetCodeEntry(added->creationCode), nullptr);
    EXPECT_EQ(GetCodeEntry(added->preCreateCode), nullptr);
    EXPECT_EQ(copy.creationList->entries[1], nullptr);
    CRoom fresh;
    // A room without a creation list gets one on its first entry, and the ids run on across rooms.
    EXPECT_EQ(fresh.AddInstanceEntry(0, 0, 1), 100022);
    EXPECT_EQ(fresh.creationList->Count(), 1);
    fresh.FreeCreationList();
    EXPECT_EQ(fresh.creationList, nullptr);
    delete source;
    FreeCodeEntries();
    NextInstanceId = saved;
}

TEST_F(RoomTableTest, OnlyARoomOrderThatStartsWithAnExistingRoomCanStartTheGame) {
    GivenRooms({"rm_first", nullptr, "rm_third"});
    struct Case {
        const char* label;
        std::vector<int32_t> order;
        bool starts;
        const char* printed; // "" when nothing is printed
    };
    const Case cases[] = {
        {"empty order", {}, false, "room order is empty"},
        {"first room exists", {0}, true, ""},
        {"first room exists, a later one is an empty slot", {2, 1}, true, ""},
        {"first room is an empty slot", {1, 0}, false, "room order starts with room 1, which does not exist"},
        {"first room past the table", {3}, false, "room order starts with room 3, which does not exist"},
        {"first room negative", {-1}, false, "room order starts with room -1, which does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SetRoomOrder(c.order.data(), static_cast<int32_t>(c.order.size()));
        testing::internal::CaptureStdout();
        EXPECT_EQ(CheckRoomOrder(), c.starts);
        const std::string out = testing::internal::GetCapturedStdout();
        // An order that can start must print nothing at all, so the whole output is compared; for
        // the others it is enough that the message occurs in it.
        if (*c.printed == '\0')
            EXPECT_EQ(out, "");
        else
            EXPECT_NE(out.find(c.printed), std::string::npos) << out;
    }
    // The order is cleared so that it does not reach into later tests.
    SetRoomOrder(nullptr, 0);
}

} // namespace
