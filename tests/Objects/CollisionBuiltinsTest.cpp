// The collision, place and position built-ins in a running room with 16 x 16
// instances and a tilemap of 8 x 8 tiles whose tile set is precise (only the
// 2 x 2 corner at the top-left of tile 1 is solid): targets that mix
// tilemaps and objects, the distance-sorted list forms, a wrong handle
// type, mirrored and rotated tiles against the mask corner, the point and
// place tests against tilemaps, place_snapped and a missing list.
#include "Objects/CollisionBuiltins.h"
#include "../Core/RuntimeTestSupport.h"
#include "../Room/TileSetTestSupport.h"
#include "../helpers/SpriteTestSupport.h"
#include "Core/ValueArray.h"
#include "Data/DSContainers.h"
#include "Data/DSHandles.h"
#include "Data/DataStructuresBuiltins.h"
#include "Graphics/SpriteServicesNull.h"
#include "Objects/CollisionPrecise.h"
#include "Objects/CollisionTrees.h"
#include "Objects/Instance.h"
#include "Objects/InstanceCommands.h"
#include "Objects/PlaceBuiltins.h"
#include "Platform/GameDataCursor.h"
#include "Room/Background.h"
#include "Room/CollisionTilemap.h"
#include "Room/LayerMain.h"
#include "Room/RoomServices.h"
#include "RoomTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using namespace runtime_test;

constexpr int32_t kWall = 0; // solid
constexpr int32_t kGhost = 1;
constexpr int32_t kMover = 2;
constexpr int32_t kSquareSprite = 0;
constexpr int32_t kTileSetSprite = 1;
constexpr int32_t kTileSet = 0;
constexpr float kMapX = 200.0f; // the tilemap's origin; its cells are 8 x 8

// Tile 1 of the tile set image (16 x 8, two tiles in a row) is solid in its
// top-left 2 x 2 corner only; tile 0 is never drawn.
void GiveTileSetMask(CSprite& tiles) {
    uint8_t bits[16] = {};
    for (int32_t row = 0; row < 2; ++row)
        bits[row * 2 + 1] = 0xC0; // pixels 8 and 9
    sprite_test::GiveMask(tiles, bits, 16);
}

class CollisionBuiltinsTest : public testing::Test, protected TestValues {
protected:
    void SetUp() override {
        BeginRuntimeTest();
        room_test::BeginCollisionTest();
        for (const int32_t index : {kWall, kGhost, kMover})
            CreateObjectResource(index, "obj", -1)->m_spriteIndex = kSquareSprite;
        FindObjectByIndex(kWall)->m_flags |= OBJECT_RESOURCE_FLAG_SOLID;
        PrepareObjectEvents();
        m_square.bbox_right = 15.0f;
        m_square.bbox_bottom = 15.0f;
        m_tiles.width = 16;
        m_tiles.height = 8;
        m_tiles.bbox_right = 15.0f;
        m_tiles.bbox_bottom = 7.0f;
        Sprite_SetEntry(kSquareSprite, &m_square);
        Sprite_SetEntry(kTileSetSprite, &m_tiles);
        GiveTileSetMask(m_tiles);
        SetPreciseCollision(&GetSpriteMaskCollision());
        LoadTileSet();
        room_test::BeginEmptyRoom(m_entryBytes);
        ASSERT_NE(Run_Room, nullptr);
        // Cells: (0, 0) tile 1 as drawn, (1, 0) tile 1 mirrored and rotated,
        // the rest empty.
        m_tilemap = AddTilemap(kTileSet, {1, 1 | kTileMirrorBit | kTileRotateBit, 0, 0, 0, 0, 0, 0});
    }
    void TearDown() override {
        room_test::EndCollisionTest();
        ClearBackgroundTable();
        SetPreciseCollision(nullptr);
        SetSpriteServices(nullptr);
        for (RValue& value : m_args)
            value.ReleaseIfCounted();
        m_values.clear();
        EndRuntimeTest();
    }

    // One tile set: 8 x 8 tiles, two tiles of one frame each (tile i shows
    // tile i), its mask sprite kTileSetSprite.
    void LoadTileSet() { tileset_test::LoadTileSet(&m_tileSetBytes, 8, 8, 2, kTileSetSprite); }

    // A tilemap of 4 x 2 cells at (kMapX, 0) on its own layer; its reference.
    RValue AddTilemap(int32_t tileSet, std::initializer_list<uint32_t> cells) {
        CLayer* layer = Run_Room->CreateLayer(50, "Tiles");
        auto* map = AllocElement<CLayerTilemapElement>();
        map->tileSet = tileSet;
        map->x = kMapX;
        map->width = 4;
        map->height = 2;
        map->cells = AllocateTileCells(cells.size());
        size_t i = 0;
        for (const uint32_t cell : cells)
            map->cells[i++] = cell;
        const int32_t id = Run_Room->AddLayerElement(layer, map, false);
        return *Ref(static_cast<int32_t>(kRefTypeTilemap), id);
    }

    static CInstance* Make(int32_t object, float x, float y) { return room_test::MakeInstance(object, x, y); }
    static int32_t Id(const CInstance* instance) { return room_test::InstanceIdOf(instance); }

    RValue Call(BuiltinRoutine routine, CInstance* self, std::initializer_list<RValue> args) {
        const size_t first = m_args.size();
        for (const RValue& arg : args)
            m_args.push_back(arg);
        RValue result;
        routine(result, self, self, static_cast<int>(args.size()), m_args.data() + first);
        return result;
    }
    static RValue N(double number) { return MakeRealValue(number); }
    static RValue B(bool truth) { return MakeRealValue(truth ? 1.0 : 0.0); }
    RValue ArrayOf(std::initializer_list<RValue> elements) {
        RValue* array = Array();
        int index = 0;
        for (const RValue& element : elements)
            SetArrayElement(array, &element, nullptr, index++);
        return *array;
    }
    int32_t NewList() {
        RValue result;
        F_DsListCreate(result, nullptr, nullptr, 0, nullptr);
        return GetArgInt32(&result, 0);
    }
    // The list's items as instance ids (tilemap references as -element id).
    static std::vector<int32_t> Items(int32_t index) {
        std::vector<int32_t> out;
        const CDS_List* list = FindDsList(index);
        for (int32_t i = 0; i < list->GetCount(); ++i) {
            const RValue& item = *list->GetItem(i);
            const int32_t low = static_cast<int32_t>(item.v64);
            out.push_back(ReferenceTypeOf(item) == kRefTypeTilemap ? -low : low);
        }
        return out;
    }
    static bool IsInstanceRef(const RValue& value, const CInstance* instance) {
        return value.kind == VALUE_REF && ReferenceTypeOf(value) == kRefTypeInstance &&
               static_cast<int32_t>(value.v64) == Id(instance);
    }
    static bool IsSameRef(const RValue& value, const RValue& reference) {
        return value.kind == VALUE_REF && value.v64 == reference.v64;
    }
    static bool IsNumber(const RValue& value, double number) {
        return value.kind == VALUE_REAL && value.val == number;
    }

    CSprite& m_square = *sprite_test::New();
    CSprite& m_tiles = *sprite_test::New({.collisionKind = 1});
    tileset_test::TileSetBytes m_tileSetBytes;
    uint8_t m_entryBytes[16] = {};
    RValue m_tilemap;
    std::vector<RValue> m_args;
};

TEST_F(CollisionBuiltinsTest, ArrayTargetsAreTriedInOrder) {
    m_args.reserve(256);
    CInstance* wall = Make(kWall, 196, 0);
    // Both the tilemap's first cell and the wall lie in the rectangle.
    const RValue tileFirst =
        Call(F_CollisionRectangle, nullptr,
             {N(195), N(0), N(215), N(8), ArrayOf({m_tilemap, N(kWall)}), B(false), B(false)});
    EXPECT_TRUE(IsSameRef(tileFirst, m_tilemap));
    const RValue wallFirst =
        Call(F_CollisionRectangle, nullptr,
             {N(195), N(0), N(215), N(8), ArrayOf({N(kWall), m_tilemap}), B(false), B(false)});
    EXPECT_TRUE(IsInstanceRef(wallFirst, wall));
    // The tilemap alone, an object reference, and nothing at all.
    EXPECT_TRUE(
        IsSameRef(Call(F_CollisionLine, nullptr, {N(190), N(1), N(230), N(1), m_tilemap, B(true), B(false)}),
                  m_tilemap));
    EXPECT_TRUE(IsInstanceRef(
        Call(F_CollisionPoint, nullptr,
             {N(197), N(1), *Ref(static_cast<int32_t>(kRefTypeObject), kWall), B(false), B(false)}),
        wall));
    EXPECT_TRUE(IsNumber(Call(F_CollisionCircle, nullptr,
                              {N(-50), N(-50), N(5), ArrayOf({m_tilemap, N(kWall)}), B(false), B(false)}),
                         -4));
    EXPECT_TRUE(IsNumber(
        Call(F_CollisionEllipse, nullptr, {N(-50), N(-50), N(-40), N(-40), ArrayOf({}), B(false), B(false)}),
        -4));
    // notme leaves the calling instance out.
    EXPECT_TRUE(IsNumber(Call(F_CollisionPoint, wall, {N(197), N(1), N(kWall), B(false), B(true)}), -4));
    EXPECT_TRUE(
        IsInstanceRef(Call(F_CollisionPoint, wall, {N(197), N(1), N(kWall), B(false), B(false)}), wall));
}

// Registered for any number of arguments, the collision built-ins read the
// missing ones as undefined (false flags) and never past the call's own: the
// sanitizer build reports a read beyond the exactly sized array.
TEST_F(CollisionBuiltinsTest, MissingArgumentsReadAsUndefined) {
    CInstance* wall = Make(kWall, 190, 0);
    std::vector<RValue> three{N(197), N(1), N(kWall)};
    RValue result;
    F_CollisionPoint(result, wall, wall, 3, three.data());
    EXPECT_TRUE(IsInstanceRef(result, wall));
    // The list form without its list: the undefined list argument is refused.
    std::vector<RValue> five{N(0), N(0), N(400), N(400), N(kWall)};
    const std::string raised =
        RaisedBy([&] { F_CollisionRectangleList(result, wall, wall, 5, five.data()); });
    EXPECT_NE(raised.find("argument 8 incorrect type (undefined)"), std::string::npos) << raised;
}

TEST_F(CollisionBuiltinsTest, ListFormsSortByDistance) {
    m_args.reserve(256);
    CInstance* far = Make(kGhost, 100, 0);
    CInstance* near = Make(kGhost, 0, 0);
    CInstance* middle = Make(kGhost, 50, 0);
    const int32_t list = NewList();
    const RValue count =
        Call(F_CollisionCircleList, nullptr,
             {N(0), N(0), N(400), ArrayOf({N(kGhost), m_tilemap}), B(false), B(false), N(list), B(true)});
    EXPECT_TRUE(IsNumber(count, 4));
    // The instances' positions, not their boxes, and the tilemap's own
    // position (200, 0).
    EXPECT_EQ(Items(list),
              (std::vector<int32_t>{Id(near), Id(middle), Id(far), -static_cast<int32_t>(m_tilemap.v64)}));

    // Sorted from the rectangle's centre (120, 8): far, middle, near.
    const int32_t second = NewList();
    Call(F_CollisionRectangleList, nullptr,
         {N(-10), N(-10), N(250), N(26), N(kGhost), B(false), B(false), N(second), B(true)});
    EXPECT_EQ(Items(second), (std::vector<int32_t>{Id(far), Id(middle), Id(near)}));

    // Nothing hit: 0, and the list keeps what it held.
    const RValue none =
        Call(F_CollisionLineList, nullptr,
             {N(-90), N(-90), N(-80), N(-80), N(kGhost), B(false), B(false), N(second), B(true)});
    EXPECT_TRUE(IsNumber(none, 0));
    EXPECT_EQ(Items(second).size(), 3u);

    // instance_position_list and instance_place_list sort from (x, y).
    const int32_t third = NewList();
    Call(F_InstancePositionList, nullptr, {N(60), N(5), N(kGhost), N(third), B(true)});
    EXPECT_EQ(Items(third), (std::vector<int32_t>{Id(middle)}));
    // Tried at (45, 0) the mover meets middle and close; close, made last,
    // is nearer to (45, 0).
    CInstance* close = Make(kGhost, 46, 4);
    CInstance* mover = Make(kMover, 300, 300);
    const int32_t fourth = NewList();
    const RValue placed =
        Call(F_InstancePlaceList, mover, {N(45), N(0), ArrayOf({N(kGhost), m_tilemap}), N(fourth), B(true)});
    EXPECT_TRUE(IsNumber(placed, 2));
    EXPECT_EQ(Items(fourth), (std::vector<int32_t>{Id(close), Id(middle)}));
    EXPECT_EQ(mover->x, 300.0f) << "the mover is put back";
}

TEST_F(CollisionBuiltinsTest, WrongHandleTypesAreReported) {
    m_args.reserve(64);
    const RValue sprite = *Ref(0x1000001, kWall);
    const std::string raised = RaisedBy([&] {
        Call(F_CollisionPoint, nullptr, {N(0), N(0), sprite, B(false), B(false)});
    });
    EXPECT_NE(raised.find("collision_point being called with handle that isn't a tilemap, instance or object "
                          "16777217\n"),
              std::string::npos)
        << raised;
    const std::string circle = RaisedBy([&] {
        Call(F_CollisionCircle, nullptr, {N(0), N(0), N(4), sprite, B(false), B(false)});
    });
    EXPECT_NE(circle.find("Collision test being called with handle"), std::string::npos) << circle;
    if (kErrorsCanReturn) {
        ErrorsReturn returning;
        CInstance* wall = Make(kWall, 0, 0);
        // After the report the reference is read as a number: object kWall.
        EXPECT_TRUE(
            IsInstanceRef(Call(F_CollisionPoint, nullptr, {N(2), N(2), sprite, B(false), B(false)}), wall));
    }
}

TEST_F(CollisionBuiltinsTest, TileQuadsFollowMirrorFlipAndRotation) {
    struct Case {
        const char* name;
        uint32_t cell;
        CollisionPoint corners[4];
    };
    // Tile at row 1, column 2 of 8 x 4 tiles: (16, 4)-(24, 8).
    const Case cases[] = {
        {"as drawn", 0, {{16, 4}, {24, 4}, {24, 8}, {16, 8}}},
        {"mirrored", kTileMirrorBit, {{24, 4}, {16, 4}, {16, 8}, {24, 8}}},
        {"flipped", kTileFlipBit, {{16, 8}, {24, 8}, {24, 4}, {16, 4}}},
        {"rotated once", 1u << 30, {{16, 8}, {16, 4}, {24, 4}, {24, 8}}},
        {"rotated twice", 2u << 30, {{24, 8}, {16, 8}, {16, 4}, {24, 4}}},
        {"rotated three times", 3u << 30, {{24, 4}, {24, 8}, {16, 8}, {16, 4}}},
        {"mirrored and rotated", kTileMirrorBit | 1u << 30, {{24, 8}, {24, 4}, {16, 4}, {16, 8}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OrientedBox quad{};
        BuildTileQuad(&quad, 1, 2, 8, 4, c.cell);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(quad.m_corners[i].x, c.corners[i].x) << i;
            EXPECT_EQ(quad.m_corners[i].y, c.corners[i].y) << i;
        }
    }
}

TEST_F(CollisionBuiltinsTest, MirroredAndRotatedTilesMeetTheirMaskCorner) {
    m_args.reserve(128);
    // Cell (0, 0) shows the solid corner at its top-left; cell (1, 0),
    // mirrored and rotated, at its bottom-right.
    struct Case {
        const char* name;
        float x, y;
        bool want;
    };
    const Case points[] = {
        {"plain tile, top-left", 201, 1, true},
        {"plain tile, bottom-right", 207, 7, false},
        {"turned tile, top-left", 209, 1, false},
        {"turned tile, bottom-right", 215, 7, true},
        {"empty cell", 220, 1, false},
        {"left of the map", 199, 1, false},
    };
    for (const Case& c : points) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Tilemap_PointPlace(c.x, c.y, m_tilemap, nullptr), c.want);
        const RValue position = Call(F_InstancePosition, nullptr, {N(c.x), N(c.y), m_tilemap});
        EXPECT_TRUE(c.want ? IsSameRef(position, m_tilemap) : IsNumber(position, -4));
        EXPECT_TRUE(
            IsNumber(Call(F_PositionMeeting, nullptr, {N(c.x), N(c.y), ArrayOf({N(kWall), m_tilemap})}),
                     c.want ? 1 : 0));
        // The same square, precise: through the tile set mask.
        const RValue square =
            Call(F_CollisionRectangle, nullptr,
                 {N(c.x - 0.5), N(c.y - 0.5), N(c.x + 0.5), N(c.y + 0.5), m_tilemap, B(true), B(false)});
        EXPECT_TRUE(c.want ? IsSameRef(square, m_tilemap) : IsNumber(square, -4));
    }
    // Not precise: any non-empty cell under the rectangle.
    EXPECT_TRUE(IsSameRef(Call(F_CollisionRectangle, nullptr,
                               {N(206.5), N(6.5), N(207.5), N(7.5), m_tilemap, B(false), B(false)}),
                          m_tilemap));
    // A tilemap whose tile set is missing reports the rectangle's message.
    const RValue orphan = AddTilemap(7, {1, 1, 1, 1, 1, 1, 1, 1});
    const std::string raised = RaisedBy([&] {
        Call(F_CollisionCircle, nullptr, {N(204), N(4), N(3), orphan, B(false), B(false)});
    });
    EXPECT_NE(raised.find("Tilemap_CollisionRect() - could not find tileset for this map"), std::string::npos)
        << raised;
}

TEST_F(CollisionBuiltinsTest, PlaceTestsMeetTilemapsAndPutTheInstanceBack) {
    m_args.reserve(128);
    CInstance* mover = Make(kMover, 0, 100);
    CInstance* wall = Make(kWall, 0, 40);
    // At (190, -14) the mover's box (190..206, -14..2) covers the solid
    // corner of cell (0, 0); at (203, -14) it covers only clear pixels.
    struct Case {
        const char* name;
        float x, y;
        bool tile;
    };
    for (const Case& c : {Case{"over the corner", 190, -14, true}, Case{"over clear pixels", 203, -14, false},
                          Case{"far away", -100, 0, false}}) {
        SCOPED_TRACE(c.name);
        const RValue place = Call(F_InstancePlace, mover, {N(c.x), N(c.y), ArrayOf({m_tilemap, N(kWall)})});
        EXPECT_TRUE(c.tile ? IsSameRef(place, m_tilemap) : IsNumber(place, -4));
        EXPECT_TRUE(IsNumber(Call(F_PlaceMeeting, mover, {N(c.x), N(c.y), m_tilemap}), c.tile ? 1 : 0));
        EXPECT_TRUE(IsNumber(Call(F_PlaceEmpty, mover, {N(c.x), N(c.y), m_tilemap}), c.tile ? 0 : 1));
        EXPECT_EQ(mover->x, 0.0f);
        EXPECT_EQ(mover->y, 100.0f);
    }
    // A tile set that is not precise: the boxes decide, and an overlap of
    // less than half a pixel does not count.
    m_tiles.collision_kind = 0;
    EXPECT_TRUE(IsNumber(Call(F_PlaceMeeting, mover, {N(203), N(-14), m_tilemap}), 1));
    EXPECT_TRUE(IsNumber(Call(F_PlaceMeeting, mover, {N(203), N(-15.6), m_tilemap}), 0));
    EXPECT_TRUE(IsNumber(Call(F_PlaceMeeting, mover, {N(203), N(-15.4), m_tilemap}), 1));
    m_tiles.collision_kind = 1;
    // Instances: the wall as a target, and the place tests on all.
    EXPECT_TRUE(IsInstanceRef(Call(F_InstancePlace, mover, {N(8), N(30), N(kWall)}), wall));
    EXPECT_TRUE(IsNumber(
        Call(F_PlaceMeeting, mover, {N(8), N(30), *Ref(static_cast<int32_t>(kRefTypeInstance), Id(wall))}),
        1));
    EXPECT_TRUE(IsNumber(Call(F_PlaceFree, mover, {N(8), N(30)}), 0));
    EXPECT_TRUE(IsNumber(Call(F_PlaceEmpty, mover, {N(8), N(300)}), 1));
    EXPECT_TRUE(IsNumber(Call(F_PositionEmpty, mover, {N(4), N(44)}), 0));
    // -1 in place_meeting is the caller itself, which never meets itself.
    EXPECT_TRUE(IsNumber(Call(F_PlaceMeeting, mover, {N(0), N(100), N(kTargetSelf)}), 0));
}

TEST_F(CollisionBuiltinsTest, PlaceSnappedReadsThePositionOnTheGrid) {
    m_args.reserve(32);
    CInstance* mover = Make(kMover, 32, 48);
    EXPECT_TRUE(IsNumber(Call(F_PlaceSnapped, mover, {N(16), N(16)}), 1));
    mover->SetPosition(32.5f, 48);
    EXPECT_TRUE(IsNumber(Call(F_PlaceSnapped, mover, {N(16), N(16)}), 0));
    EXPECT_TRUE(IsNumber(Call(F_PlaceSnapped, mover, {N(0), N(16)}), 1)) << "hsnap 0: only y";
    mover->SetPosition(32.0005f, 48);
    EXPECT_TRUE(IsNumber(Call(F_PlaceSnapped, mover, {N(16), N(16)}), 1)) << "within 0.001";
}

TEST_F(CollisionBuiltinsTest, MissingListRaisesAndLeavesTheResultUnset) {
    m_args.reserve(64);
    CInstance* mover = Make(kMover, 0, 0);
    const std::string raised = RaisedBy([&] {
        Call(F_InstancePlaceList, mover, {N(0), N(0), N(kGhost), N(77), B(false)});
    });
    EXPECT_NE(raised.find("Data structure with index does not exist."), std::string::npos) << raised;
    if (kErrorsCanReturn) {
        ErrorsReturn returning;
        for (BuiltinRoutine routine : {F_InstancePlaceList, F_InstancePositionList}) {
            const RValue result = Call(routine, mover, {N(0), N(0), N(kGhost), N(77), B(false)});
            EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_UNSET));
        }
        const RValue collision =
            Call(F_CollisionPointList, mover, {N(0), N(0), N(kGhost), B(false), B(false), N(77), B(false)});
        EXPECT_EQ(collision.kind, static_cast<uint32_t>(VALUE_UNSET));
    }
}

} // namespace

TEST_F(CollisionBuiltinsTest, PlainTileTestsTakeWholePointsOfTheTileRectangle) {
    m_args.reserve(128);
    // Not precise: the ellipse and the segment against the rectangles of the
    // cells (0, 0) and (1, 0), 200..216 by 0..8; whole points count, a
    // segment's ends in either order.
    struct Case {
        const char* name;
        BuiltinRoutine routine;
        float x1, y1, x2, y2;
        bool want;
    };
    const Case cases[] = {
        {"ellipse reaching column 200", F_CollisionEllipse, 190, 0, 201, 8, true},
        {"ellipse ending at 199.5", F_CollisionEllipse, 190, 0, 199.5f, 8, false},
        {"ellipse given right to left", F_CollisionEllipse, 201, 8, 190, 0, true},
        {"small ellipse between whole points", F_CollisionEllipse, 204.2f, 4.2f, 204.8f, 4.8f, false},
        {"segment ending on the left edge", F_CollisionLine, 190, 4, 200, 4, true},
        {"segment ending short of it", F_CollisionLine, 190, 4, 199.9f, 4, false},
        {"segment given right to left", F_CollisionLine, 200, 4, 190, 4, true},
        {"steep segment through the tile", F_CollisionLine, 205, 8, 206, 2, true},
        {"shallow segment above the tile", F_CollisionLine, 190, 0, 204, -3, false},
        {"point on the second cell's left edge", F_CollisionLine, 208, 4, 208, 4, true},
        {"point below the map's cells", F_CollisionLine, 204, 9, 204, 9, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RValue hit =
            Call(c.routine, nullptr, {N(c.x1), N(c.y1), N(c.x2), N(c.y2), m_tilemap, B(false), B(false)});
        EXPECT_TRUE(c.want ? IsSameRef(hit, m_tilemap) : IsNumber(hit, -4));
    }
}
