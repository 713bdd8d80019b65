// The rooms chunk: builder-made files loaded through the real loader read
// back as room records (settings, views, the creation list with its code
// words rewritten in the block, physics by format version, flags, empty
// slots) and the header's room order and counters reach the room table;
// malformed chunks and legacy records fail the load with their message.
#include "../Run/GameFileTestSupport.h"

#include "Core/Entries.h"
#include "Objects/Instance.h"
#include "Room/RoomMain.h"
#include "Room/RoomTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using gamefile_test::ChunkBody;
using gamefile_test::GameFileFixture;
using gamefile_test::Get32;
using gamefile_test::MalformedEdit;
using gamefile_test::Put32;

// A file of the format version with one assembled code entry ("main", index
// 0), the rooms (a JSON list) and more header fields.
std::string RoomManifest(int version, const std::string& rooms, const std::string& header = "") {
    // The base order of two rooms is written first, so a header that names room_order again makes
    // a duplicate key. The order test relies on the later one counting: it reads back three rooms,
    // not two.
    return gamefile_test::Manifest(version, ".script main\n  exit.e\n",
                                   ", \"header\": {\"room_order\": [\"1\", \"0\"]" + header +
                                       "}, \"rooms\": " + rooms);
}

// The first room sets nearly every field to a value of its own, so a field read from the wrong
// offset shows up. The empty second view, the null instance, the null room and the room with only
// a name cover defaults and empty slots.
const char* const kRooms = R"([
  {"name": "rm_first", "caption": "First", "width": 320, "height": 200, "speed": 60, "persistent": true,
   "colour": "0x123456", "show_colour": false, "creation_code": "main", "views_enabled": true,
   "clear_view_background": true, "clear_display_buffer": false,
   "physics": {"enabled": true, "gravity_x": -2.75, "gravity_y": 9.5, "pixels_to_metres": 0.25},
   "views": [{"visible": true, "x": 10, "y": -20, "width": 300, "height": 150, "port_x": 1, "port_y": 2,
              "port_width": 600, "port_height": 300, "border_h": 5, "border_v": 6, "speed_h": 7,
              "speed_v": 8, "follow": 3}, {}],
   "instances": [{"x": 16, "y": 32, "object": "2", "id": 100007, "creation_code": "main", "scale_x": 2,
                  "scale_y": 0.5, "image_speed": 0.25, "image_index": 3, "colour": "0x80FF0000",
                  "angle": 90}, null, {"object": "-1", "id": 100008, "pre_create_code": 0}]},
  null,
  {"name": "rm_third"}
])";

class GameFileRoomsTest : public GameFileFixture {
protected:
    // The rooms are freed before the base fixture tears down what they were loaded from.
    void TearDown() override {
        FreeAllRooms();
        GameFileFixture::TearDown();
    }
};

TEST_F(GameFileRoomsTest, RoomsReadBackWithTheirSettingsViewsAndInstances) {
    // Taken before the load, because each instance's code words become positions counted on from
    // the entries already in the code list.
    const int32_t codesBefore = GetCodeEntryCount();
    ASSERT_TRUE(Build(RoomManifest(15, kRooms, R"(, "last_instance_id": 100010, "last_tile_id": 10000020)")))
        << m_out;
    ASSERT_EQ(GetRoomCount(), 3);
    // A null room still takes up its index, so the third room stays at 2 and does not move up to
    // 1.
    EXPECT_EQ(GetRoomByIndex(1), nullptr);
    EXPECT_STREQ(GetRoomName(1), "<undefined>");
    EXPECT_STREQ(GetRoomName(2), "rm_third");
    EXPECT_EQ(FindRoomByName("rm_first"), 0);
    // The order is \"1\", \"0\", and it is kept as written: slot 1 comes first although it holds
    // no room, so callers that walk the order must expect an index without a room.
    EXPECT_EQ(GetFirstRoomIndex(), 1);
    EXPECT_EQ(GetNextRoomIndex(1), 0);
    EXPECT_EQ(GetLastInstanceId(), 100010);
    EXPECT_EQ(GetLastTileId(), 10000020);

    const CRoom* room = GetRoomByIndex(0);
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(room->name, "rm_first");
    EXPECT_TRUE(room->hasCaption);
    EXPECT_EQ(room->caption, "First");
    EXPECT_EQ(room->width, 320);
    EXPECT_EQ(room->height, 200);
    EXPECT_EQ(room->speed, 60);
    EXPECT_TRUE(room->persistent);
    EXPECT_EQ(room->colour, 0x123456u);
    EXPECT_FALSE(room->showColour);
    EXPECT_TRUE(room->viewsEnabled);
    EXPECT_TRUE(room->clearViewBackground);
    EXPECT_FALSE(room->clearDisplayBuffer);
    // The room keeps the index of the file's code entry next to the resolved object. The instances
    // below differ: their words are replaced by positions in the code list.
    EXPECT_EQ(room->creationCodeIndex, 0);
    ASSERT_NE(room->creationCode, nullptr);
    EXPECT_STREQ(room->creationCode->m_pName, "main");
    EXPECT_TRUE(room->creationCodeName.empty());
    EXPECT_TRUE(room->physicsWorldEnabled);
    EXPECT_EQ(room->gravityX, -2); // truncated toward zero
    EXPECT_EQ(room->gravityY, 9);
    // Unlike the two gravity words, the scale keeps its fraction; cut to a whole number, 0.25
    // would become 0.
    EXPECT_EQ(room->pixelsToMetres, 0.25f);
    EXPECT_EQ(room->physicsWorld, nullptr); // the null physics back end makes none

    const CRoomView& view = room->views[0];
    EXPECT_TRUE(view.visible);
    EXPECT_EQ(view.viewX, 10.0f);
    EXPECT_EQ(view.viewY, -20.0f);
    EXPECT_EQ(view.viewWidth, 300.0f);
    EXPECT_EQ(view.viewHeight, 150.0f);
    EXPECT_EQ(view.portX, 1);
    EXPECT_EQ(view.portY, 2);
    EXPECT_EQ(view.portWidth, 600);
    EXPECT_EQ(view.portHeight, 300);
    EXPECT_EQ(view.borderH, 5);
    EXPECT_EQ(view.borderV, 6);
    EXPECT_EQ(view.speedH, 7);
    EXPECT_EQ(view.speedV, 8);
    EXPECT_EQ(view.followObject, 3);
    EXPECT_FALSE(room->views[1].visible);
    // The manifest gives this view as an empty object, so 640 is a default and not a value copied
    // from the first view.
    EXPECT_EQ(room->views[1].viewWidth, 640.0f);

    // The creation list keeps the null entry; each entry's two code words
    // became positions in the code list, in the block too.
    ASSERT_NE(room->creationList, nullptr);
    ASSERT_EQ(room->creationList->Count(), 3);
    EXPECT_EQ(room->creationList->entries[1], nullptr);
    const RoomInstanceEntry* first = room->creationList->entries[0];
    EXPECT_EQ(first->x, 16);
    EXPECT_EQ(first->y, 32);
    EXPECT_EQ(first->objectIndex, 2);
    EXPECT_EQ(first->id, 100007);
    EXPECT_EQ(first->scaleX, 2.0f);
    EXPECT_EQ(first->scaleY, 0.5f);
    EXPECT_EQ(first->imageSpeed, 0.25f);
    EXPECT_EQ(first->imageIndex, 3);
    EXPECT_EQ(first->colour, 0x80FF0000u);
    EXPECT_EQ(first->angle, 90.0f);
    // An entry adds two positions, creation code first and pre-create code second. With n entries
    // listed before the load, this instance gets n and n + 1. The second is taken even though the
    // instance has no pre-create code, and looking it up gives null.
    EXPECT_EQ(first->creationCode, codesBefore);
    EXPECT_EQ(first->preCreateCode, codesBefore + 1);
    ASSERT_NE(GetCodeEntry(first->creationCode), nullptr);
    EXPECT_STREQ(GetCodeEntry(first->creationCode)->m_pName, "main");
    EXPECT_EQ(GetCodeEntry(first->preCreateCode), nullptr);
    const RoomInstanceEntry* third = room->creationList->entries[2];
    EXPECT_EQ(third->objectIndex, -1);
    // The mirror of the first instance: no creation code, but pre-create code 0. Index 0 has to
    // count as a real code entry here, not as a missing one.
    EXPECT_EQ(GetCodeEntry(third->creationCode), nullptr);
    ASSERT_NE(GetCodeEntry(third->preCreateCode), nullptr);

    // The words in the file are absolute offsets. The chunk body holds the room count and then one
    // word per slot, so body + 4 leads to the first record. Its word at 48 leads to the instance
    // list, laid out the same way, and an entry keeps its creation code at 16 and its pre-create
    // code at 44.
    const size_t body = ChunkBody(m_file, "ROOM");
    const uint32_t record = Get32(m_file, body + 4);
    const uint32_t instances = Get32(m_file, record + 48);
    const uint32_t entry = Get32(m_file, instances + 4);
    EXPECT_EQ(static_cast<int32_t>(Get32(m_file, entry + 16)), first->creationCode);
    EXPECT_EQ(static_cast<int32_t>(Get32(m_file, entry + 44)), first->preCreateCode);

    // A copy runs the same creation code; the code object goes once, with
    // the last room that holds it.
    const CRoom* copy = GetRoomByIndex(RoomDuplicate(0));
    // The first room's pointer is used again after the copy was added, so adding a room must not
    // move the existing ones.
    EXPECT_EQ(copy->creationCode, room->creationCode);
    EXPECT_EQ(copy->creationList->Count(), 3);

    // A room without instances has no creation list, and its record's
    // instance list word is cleared in the block.
    const CRoom* empty = GetRoomByIndex(2);
    EXPECT_EQ(empty->creationList, nullptr);
    EXPECT_FALSE(empty->hasCaption);
    // Slot 2 is the word at body + 12: 4 bytes of count, then slots 0 and 1.
    EXPECT_EQ(Get32(m_file, Get32(m_file, body + 12) + 48), 0u);
}

TEST_F(GameFileRoomsTest, PhysicsWordsAreReadFromFormatVersionSix) {
    // The fractions show truncation again: 3.9 becomes 3 and -1.5 becomes -1, where rounding down
    // would give -2.
    const char* rooms =
        R"([{"name": "rm", "physics": {"enabled": true, "gravity_x": 3.9, "gravity_y": -1.5}}])";
    struct Case {
        int version;
        bool enabled;
        int32_t gravityX;
        int32_t gravityY;
    };
    // Versions 5 and 6 stand on either side of the change. With version 5 the same manifest must
    // give disabled physics and zero gravity, not words taken from whatever lies at those offsets.
    for (const Case& c : {Case{5, false, 0, 0}, Case{6, true, 3, -1}, Case{15, true, 3, -1}}) {
        SCOPED_TRACE(c.version);
        ASSERT_TRUE(Build(RoomManifest(c.version, rooms))) << m_out;
        const CRoom* room = GetRoomByIndex(0);
        EXPECT_EQ(room->physicsWorldEnabled, c.enabled);
        EXPECT_EQ(room->gravityX, c.gravityX);
        EXPECT_EQ(room->gravityY, c.gravityY);
        // The loop loads several files in one test, so each one is freed before the next is built.
        FreeGameData();
    }
}

TEST_F(GameFileRoomsTest, TheFlagsWordGivesTheViewAndClearSettings) {
    struct Case {
        uint16_t flags;
        bool viewsEnabled;
        bool clearViewBackground;
        bool clearDisplayBuffer;
    };
    // Bit 1 enables the views and bit 2 clears the view background, but bit 4 works the other way
    // round: set, it turns the display buffer clear off. So 0 gives false, false, true, and 7,
    // which is 1 + 2 + 4, gives true, true, false.
    for (const Case& c :
         {Case{0, false, false, true}, Case{4, false, false, false}, Case{1, true, false, true},
          Case{3, true, true, true}, Case{7, true, true, false}}) {
        SCOPED_TRACE(c.flags);
        ASSERT_TRUE(Build(RoomManifest(15, R"([{"name": "rm"}])"), [&](std::vector<uint8_t>& bytes) {
            // The edit runs on the built bytes before they are loaded. It replaces the low byte of
            // the flags word at 36, which is enough because the cases go no higher than 7.
            const size_t record = Get32(bytes, ChunkBody(bytes, "ROOM") + 4);
            bytes[record + 36] = static_cast<uint8_t>(c.flags);
        }));
        const CRoom* room = GetRoomByIndex(0);
        EXPECT_EQ(room->viewsEnabled, c.viewsEnabled);
        EXPECT_EQ(room->clearViewBackground, c.clearViewBackground);
        EXPECT_EQ(room->clearDisplayBuffer, c.clearDisplayBuffer);
        FreeGameData();
    }
}

TEST_F(GameFileRoomsTest, TheNinthViewAndLaterAreIgnored) {
    // Ten views are written with x equal to their position. Slot 7 still reading 7 shows that the
    // last two neither shifted nor replaced the last view a room can hold.
    std::string views;
    for (int i = 0; i < 10; ++i)
        views += std::string(i == 0 ? "" : ", ") + "{\"x\": " + std::to_string(i) + "}";
    ASSERT_TRUE(Build(RoomManifest(15, "[{\"name\": \"rm\", \"views\": [" + views + "]}]"))) << m_out;
    EXPECT_EQ(GetRoomByIndex(0)->views[7].viewX, 7.0f);
}

TEST_F(GameFileRoomsTest, TheRoomOrderStandsWhereTheFormatVersionSays) {
    // The order 3, 1, 2 is not sorted, so reading it from a wrong place or sorting it would fail.
    // The ends give -1: nothing follows 2 and nothing precedes 3. The room list is empty, so the
    // order does not depend on rooms being there.
    for (int version : {7, 9, 10, 11, 12, 13, 14, 17}) {
        SCOPED_TRACE(version);
        ASSERT_TRUE(Build(RoomManifest(version, "[]", R"(, "room_order": ["3", "1", "2"])"))) << m_out;
        EXPECT_EQ(GetRoomOrderCount(), 3);
        EXPECT_EQ(GetFirstRoomIndex(), 3);
        EXPECT_EQ(GetNextRoomIndex(3), 1);
        EXPECT_EQ(GetNextRoomIndex(2), -1);
        EXPECT_EQ(GetPreviousRoomIndex(3), -1);
        FreeGameData();
    }
    // Version 17 keeps the count at byte 128.
    ASSERT_TRUE(Build(RoomManifest(17, "[]", R"(, "room_order": ["3", "1", "2"])")));
    EXPECT_EQ(Get32(m_file, ChunkBody(m_file, "GEN8") + 128), 3u);
}

// The first room record of the chunk.
size_t Record(const std::vector<uint8_t>& bytes, size_t body) {
    return Get32(bytes, body + 4);
}

// An offset that leaves only the last \"back\" bytes of the file. Near(b, 0) is the file size
// itself, the first offset outside; a small distance starts inside but has no space for a whole
// record.
uint32_t Near(const std::vector<uint8_t>& bytes, size_t back) {
    return static_cast<uint32_t>(bytes.size() - back);
}

TEST_F(GameFileRoomsTest, MalformedChunksFailTheLoad) {
    using Bytes = std::vector<uint8_t>;
    // Each edit breaks one word of a file that is otherwise valid. The near offsets test the size
    // of what is read: an instance reaches its word at 44 and so needs 48 bytes, and 44 are too
    // few. The huge values test the arithmetic: 0x40000000 entries of 4 bytes come to 0 in 32
    // bits, so a wrapped product would look like an empty list.
    const MalformedEdit edits[] = {
        {"room count", [](Bytes& b, size_t body) { Put32(b, body, 0x10000000); },
         "room count past the chunk"},
        {"record", [](Bytes& b, size_t body) { Put32(b, body + 4, Near(b, 40)); },
         "room record outside the file"},
        {"name", [](Bytes& b, size_t body) { Put32(b, Record(b, body), 0xFFFFFFF0); },
         "room name or caption outside the file"},
        {"caption", [](Bytes& b, size_t body) { Put32(b, Record(b, body) + 4, Near(b, 0)); },
         "room name or caption outside the file"},
        {"background list", [](Bytes& b, size_t body) { Put32(b, Record(b, body) + 40, 0xFFFFFFFC); },
         "room background list outside the file"},
        {"view count", [](Bytes& b, size_t body) { Put32(b, Get32(b, Record(b, body) + 44), 0x01000000); },
         "room view list outside the file"},
        {"view", [](Bytes& b, size_t body) { Put32(b, Get32(b, Record(b, body) + 44) + 4, Near(b, 8)); },
         "room view outside the file"},
        {"instance count",
         [](Bytes& b, size_t body) { Put32(b, Get32(b, Record(b, body) + 48), 0xFFFFFFFF); },
         "room instance list outside the file"},
        {"instance", [](Bytes& b, size_t body) { Put32(b, Get32(b, Record(b, body) + 48) + 4, Near(b, 44)); },
         "room instance outside the file"},
        {"tile list", [](Bytes& b, size_t body) { Put32(b, Record(b, body) + 52, Near(b, 2)); },
         "room tile list outside the file"},
        {"layer list", [](Bytes& b, size_t body) { Put32(b, Record(b, body) + 88, 0xFFFFFFF0); },
         "room layer list outside the file"},
        {"sequence list", [](Bytes& b, size_t body) { Put32(b, Get32(b, Record(b, body) + 92), 0x40000000); },
         "room sequence list outside the file"},
    };
    // The room has a caption, a view, an instance and a sequence so that the edits find lists to
    // follow; an edit through a missing list would write at the wrong place.
    const char* rooms = R"([{"name": "rm", "caption": "c", "views": [{}], "instances": [{"object": "0"}],
                             "layers": [], "sequences": [1]}])";
    ExpectEachEditMalformed(RoomManifest(15, rooms), "ROOM", edits);
}

TEST_F(GameFileRoomsTest, LegacyBackgroundsAndTilesFailTheLoad) {
    struct Case {
        const char* rooms;
        const char* message;
    };
    for (const Case& c : {Case{R"([{"name": "rm", "legacy_backgrounds": 1}])", "Background found"},
                          Case{R"([{"name": "rm", "legacy_tiles": 2}])", "Room tiles found\n"}}) {
        SCOPED_TRACE(c.message);
        // Here the manifest itself asks for the old records, so the built file needs no edit. The
        // load must return false and also print the message, since a false result alone could come
        // from another failure.
        EXPECT_FALSE(Build(RoomManifest(15, c.rooms)));
        EXPECT_NE(m_out.find(c.message), std::string::npos) << m_out;
        FreeGameData();
    }
}

} // namespace
