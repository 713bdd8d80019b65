// Save, load and save again: a room state, with the records of its
// instances, read back saves the same bytes, after one load and after two;
// rooms with two different elements of a kind show that the elements of a
// kind come back in their saved order. One case per field kind of the state
// and of the instance record.
#include "../Core/RuntimeTestSupport.h"
#include "Base/IBuffer.h"
#include "Objects/Instance.h"
#include "Room/LayerMain.h"
#include "Room/RoomMain.h"
#include "TileCellsTestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace runtime_test;
using Bytes = std::vector<uint8_t>;

// The bytes are copied out because the buffer ends with this function. A failed save is recorded
// with EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a value.
Bytes Save(CRoom& room) {
    IBuffer buffer(0, BUFFER_KIND_GROW, 1);
    EXPECT_TRUE(room.Serialise(&buffer));
    return Bytes(buffer.GetData(), buffer.GetData() + buffer.GetUsedSize());
}

bool Load(CRoom& room, const Bytes& bytes) {
    // The buffer is exactly as long as the state, with no spare bytes behind it for a load that
    // reads too far. The check for an empty state avoids handing memcpy a null pointer.
    IBuffer buffer(static_cast<int32_t>(bytes.size()), BUFFER_KIND_FIXED, 1);
    if (!bytes.empty()) std::memcpy(buffer.GetData(), bytes.data(), bytes.size());
    return room.Deserialise(&buffer, false);
}

template <typename T>
T* Add(CRoom& room, CLayer* layer) {
    // T selects the kind of element to allocate. The element is linked before the caller sets its
    // fields, so cases fill it in through the returned pointer.
    T* element = AllocElement<T>();
    element->id = NextLayerElementId();
    room.LinkElementToLayer(layer, element, true);
    return element;
}

// Linking the instance into the room's active list is what makes it part of the room's state;
// creating it alone does not.
CInstance* AddInstance(CRoom& room) {
    CInstance* instance = CreateInstance(-1);
    room.AppendActive(instance);
    return instance;
}

RValue Payload(uint32_t kind, int64_t payload) {
    RValue value;
    // The whole 64-bit payload is written, so Int32, which then sets just v32, leaves no part of
    // it indeterminate.
    value.v64 = payload;
    value.flags = 0;
    value.kind = kind;
    return value;
}

RValue Int32(int32_t number) {
    RValue value = Payload(VALUE_INT32, 0);
    value.v32 = number;
    return value;
}

RValue Bool(bool on) {
    // A boolean keeps its payload as a real, 1.0 or 0.0, and only the kind is changed.
    RValue value = MakeRealValue(on ? 1.0 : 0.0);
    value.kind = VALUE_BOOL;
    return value;
}

struct Case {
    const char* name;
    // A plain function pointer, so the lambdas below cannot capture anything and must build their
    // state from the room alone.
    void (*fill)(CRoom& room);
};

const Case kCases[] = {
    {"variables made out of slot order",
     [](CRoom& room) {
         // In a fresh eight-entry map, slots 6, 14, 22 and 30 all want the
         // last entry; the later ones wrap to the front, so the map's walk
         // differs from the order they were made in.
         CInstance* instance = AddInstance(room);
         // A load makes the variables in the order they were saved, which can lay out the map
         // differently. A save that simply followed the map's walk could then write another order
         // the second time.
         for (int32_t slot : {30, 14, 22, 6})
             *instance->GetOrCreateSlot(slot) = MakeRealValue(slot);
     }},
    {"variables of each value kind",
     [](CRoom& room) {
         // The values are picked to show a loss: INT64_MIN + 7 would drop the 7 if it went through
         // a double, and the string ends in a two-byte UTF-8 character.
         CInstance* instance = AddInstance(room);
         *instance->GetOrCreateSlot(1) = MakeRealValue(-1.0);
         SetStringValue(instance->GetOrCreateSlot(2), "text \xC3\xA9");
         *instance->GetOrCreateSlot(3) = Int32(-1);
         *instance->GetOrCreateSlot(4) = Payload(VALUE_INT64, INT64_MIN + 7);
         *instance->GetOrCreateSlot(5) = Bool(true);
         *instance->GetOrCreateSlot(6) = Payload(VALUE_UNDEFINED, 0);
     }},
    {"instance fields at -1, a path state and alarms",
     [](CRoom& room) {
         CInstance* instance = AddInstance(room);
         instance->image_xscale = -1.0f;
         instance->image_blend = 0xFFFFFFFFu;
         instance->mask_index = -1;
         instance->depth = -0.0f;
         instance->SetAlarm(0, -1);
         instance->SetAlarm(11, 0x7FFFFFFF);
         instance->SetPathIndex(-1);
         instance->SetPathPosition(1.0f);
         instance->SetPathScale(-1.0f);
         instance->SetTimelineSpeed(-1.0f);
         instance->m_layerId = -1;
         // The second instance goes on the deactivated list, with both flags set to agree with
         // that list, so the state holds an instance of each list.
         CInstance* parked = CreateInstance(-1);
         parked->m_flags |= INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_IN_DEACTIVATED_LIST;
         parked->m_flags &= ~INSTANCE_FLAG_VISIBLE;
         room.AppendDeactivated(parked);
     }},
    {"s32 room and view fields at -1",
     [](CRoom& room) {
         // -1 has all bits set, so a field cut to 16 bits and widened without its sign would come
         // back as 65535.
         room.width = -1;
         room.speed = -1;
         room.views[3].viewX = -1.0f;
         room.views[3].portY = -1;
         room.views[3].followObject = -1;
         room.views[3].cameraId = -1;
         CLayer* layer = room.CreateLayer(-1, "L");
         // The script is a value holding the real -1, while the shader is a plain integer, so -1
         // is saved in two different forms.
         layer->beginScript = MakeRealValue(-1);
         layer->shader = -1;
     }},
    {"u32 fields with the top bit set",
     [](CRoom& room) {
         room.colour = 0xFFFFFFFFu;
         CLayer* layer = room.CreateLayer(0, "L");
         auto* background = Add<CLayerBackgroundElement>(room, layer);
         // The background's settings live in a separate data object, which has to be attached
         // before they can be set.
         background->data = new CLayerBackgroundData();
         background->data->blend = 0x80000000u;
         auto* tilemap = Add<CLayerTilemapElement>(room, layer);
         tilemap->width = 2;
         tilemap->height = 1;
         // The two cells match the width of 2 and the height of 1 set above.
         tilemap->cells = tilecells_test::CellsOf({0xFFFFFFFFu, 0x80000000u});
         tilemap->mask = 0xFFFFFFFFu;
         Add<CLayerSpriteElement>(room, layer)->blend = 0xFFFFFFFFu;
         // 0x80000001 also has its lowest bit set, which a detour through a 32-bit float would
         // round away.
         Add<CLayerTileElement>(room, layer)->blend = 0x80000001u;
     }},
    {"f32 fields: negative zero, the smallest subnormal, infinity",
     [](CRoom& room) {
         // -0.0f compares equal to 0.0f, so a check by value would miss a lost sign; the
         // comparison of saved bytes does not.
         room.views[0].angle = -0.0f;
         CLayer* layer = room.CreateLayer(0, "L");
         layer->xOffset = std::numeric_limits<float>::denorm_min();
         layer->hSpeed = -std::numeric_limits<float>::infinity();
         auto* sprite = Add<CLayerSpriteElement>(room, layer);
         sprite->angle = -0.0f;
         sprite->alpha = std::numeric_limits<float>::max();
         auto* tile = Add<CLayerTileElement>(room, layer);
         tile->xscale = -1.0f;
     }},
    {"booleans both ways",
     [](CRoom& room) {
         // These room and view flags are the opposite of a new room's defaults, so a flag that the
         // load skips would keep its default and change the second save.
         room.persistent = true;
         room.showColour = false;
         room.viewsEnabled = true;
         room.views[1].visible = true;
         CLayer* layer = room.CreateLayer(0, "L");
         layer->visible = false;
         layer->autoCreated = true;
         auto* background = Add<CLayerBackgroundElement>(room, layer);
         background->data = new CLayerBackgroundData();
         background->data->visible = false;
         background->data->foreground = true;
         background->data->vtiled = true;
         background->data->stretch = true;
         Add<CLayerTileElement>(room, layer)->visible = true;
     }},
    {"strings: none, empty and not ASCII",
     [](CRoom& room) {
         // An empty caption with hasCaption set is a different state from having no caption.
         room.hasCaption = true;
         room.caption = "";
         room.creationCodeName = "\xE2\x82\xAC";
         room.CreateLayer(0, nullptr);
         CLayer* layer = room.CreateLayer(1, "\xC3\xA9");
         // Whatever a null name is saved as, the name read back must save as the same bytes again,
         // and likewise for the empty one.
         for (const char* name : {"", static_cast<const char*>(nullptr)}) {
             auto* tilemap = Add<CLayerTilemapElement>(room, layer);
             tilemap->name = name;
             tilemap->width = tilemap->height = 1;
             tilemap->cells = tilecells_test::CellsOf({5});
         }
     }},
    {"three layers without elements and nothing after them",
     [](CRoom& room) {
         for (int32_t depth : {0, 1, 2})
             room.CreateLayer(depth, nullptr);
     }},
    {"five tilemaps without cells and nothing after them",
     [](CRoom& room) {
         CLayer* layer = room.CreateLayer(0, "L");
         for (int i = 0; i < 5; ++i)
             Add<CLayerTilemapElement>(room, layer)->name = "";
     }},
    {"two sprites, one scaled by -1 and one by 1",
     [](CRoom& room) {
         CLayer* layer = room.CreateLayer(0, "L");
         // The sprites are given different scales so that swapping them on load would change the
         // bytes; two equal scales could hide it.
         Add<CLayerSpriteElement>(room, layer)->xscale = -1.0f;
         Add<CLayerSpriteElement>(room, layer)->xscale = 1.0f;
     }},
    {"two tiles, one shown and one hidden",
     [](CRoom& room) {
         CLayer* layer = room.CreateLayer(0, "L");
         Add<CLayerTileElement>(room, layer)->visible = true;
         Add<CLayerTileElement>(room, layer)->visible = false;
     }},
};

// gtest finds this through the namespace of Case. Without it, a failing case would be printed as
// raw bytes.
void PrintTo(const Case& test, std::ostream* out) {
    *out << test.name;
}

class SaveRoundTripTest : public testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        // The runtime is started first, and the pools must be ready before a case allocates its
        // first element.
        BeginRuntimeTest();
        InitLayerElementPools();
    }
    void TearDown() override {
        // The rooms are members, so they are destroyed only after TearDown, when the runtime has
        // already ended. Resetting them here empties them while it is still up, before the
        // instances are destroyed.
        for (CRoom& room : m_rooms)
            room.Reset();
        DestroyAllInstances();
        EndRuntimeTest();
    }

    // Room 0 is filled by the case, room 1 is read from its save, and room 2 from the save of room
    // 1.
    CRoom m_rooms[3];
};

TEST_P(SaveRoundTripTest, ARoomReadBackSavesTheSameBytes) {
    const Case& test = GetParam();
    test.fill(m_rooms[0]);
    const Bytes first = Save(m_rooms[0]);
    // A room that failed to load has nothing worth comparing, so the test stops here.
    ASSERT_TRUE(Load(m_rooms[1], first));
    const Bytes second = Save(m_rooms[1]);
    ASSERT_TRUE(Load(m_rooms[2], second));
    const Bytes third = Save(m_rooms[2]);
    // Both saves are compared with the first. A load that reversed the elements would put them
    // right again the second time, so the third save alone would match and hide it.
    EXPECT_EQ(second, first);
    EXPECT_EQ(third, first);
}

INSTANTIATE_TEST_SUITE_P(Cases, SaveRoundTripTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                             // gtest accepts only letters, digits and underscores in these names,
                             // and they must be unique. "strings: none" becomes "strings__none",
                             // so two case names must differ in more than punctuation. The cast
                             // matters because isalnum is undefined for negative characters.
                             std::string name;
                             for (const char* c = info.param.name; *c != 0; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

} // namespace
