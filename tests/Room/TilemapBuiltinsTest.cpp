// The tile and tilemap built-ins through the registry: cell values taken
// apart and put together, the argument-count texts, cells read and written
// with their bounds, pixels to cells against the layer offset, the tile
// index check under both masks, resizing, packed cells, missing tilemaps,
// cells and tile sets, and the layer target room.
#include "Room/TilemapBuiltins.h"
#include "../Core/RuntimeTestSupport.h"
#include "../Platform/MemoryListenersSupport.h"
#include "../Run/MiscTestSupport.h"
#include "Core/Exception.h"
#include "Core/Main.h"
#include "Core/RunState.h"
#include "Platform/MemoryManager.h"
#include "Room/LayerBuiltins.h"
#include "Room/LayerMain.h"
#include "Room/LayerRoom.h"
#include "Room/RoomMain.h"
#include "Room/RoomTable.h"
#include "TileSetTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace runtime_test;
using misc_test::ConsoleCapture;

// Drives the tile and tilemap built-ins by name, as a script would, against one room with one
// layer and a tile set of four 16 x 16 tiles. A test puts a tilemap on the layer, passes its id to
// the call helpers, and checks the returned number, the raised text, the console lines or the
// cells themselves. The registry, the running room, the layer target, the global tile mask and the
// tile-set table are shared by the whole process, so the fixture sets them up before each test and
// puts them back afterwards.
class TilemapBuiltinsTest : public testing::Test {
protected:
    // The registry has to be installed before rows are registered in it, and the element pools set
    // up before a test allocates an element. Run_Room is saved before it is replaced, because the
    // built-ins look for tilemaps there while no layer target is set.
    void SetUp() override {
        BeginRuntimeTest();
        InitLayerElementPools();
        m_registry.Install();
        RegisterBuiltinRows(kTilemapBuiltins);
        // Tile indices 0 to 3 exist, so 4 is the first one the setters refuse. The table keeps
        // using these bytes, which is why they live in a member and not in a local.
        tileset_test::LoadTileSet(&m_tileSet, 16, 16, 4, -1);
        m_savedRoom = Run_Room;
        Run_Room = &m_room;
        m_layer = m_room.CreateLayer(0, "Tiles");
    }
    // Resets the target room and global mask even for tests that never touched them, so one that
    // fails halfway leaks nothing into the next. Layers go while the runtime is still up, and the
    // tile-set table is cleared before the member holding its bytes is destroyed.
    void TearDown() override {
        Run_Room = m_savedRoom;
        SetLayerTargetRoom(-1);
        g_GlobalTileMask = kDefaultTileMask;
        m_room.DestroyAllLayers();
        ClearBackgroundTable();
        m_registry.Remove();
        EndRuntimeTest();
    }

    // A width x height tilemap of tile set 0 at (x, 0) with its own cells.
    CLayerTilemapElement* AddTilemap(int32_t width, int32_t height, float x = 0.0f) {
        auto* tilemap = AllocElement<CLayerTilemapElement>();
        tilemap->tileSet = 0;
        tilemap->x = x;
        tilemap->width = width;
        tilemap->height = height;
        // The room frees these cells with the layer, so they must come from this allocator. Tests
        // read untouched cells as 0 and rely on the new block being zeroed.
        tilemap->cells = AllocateTileCells(static_cast<size_t>(width) * static_cast<size_t>(height));
        // The id that tests pass to the built-ins is read from the tilemap only after this call
        // has put it on the layer.
        m_room.AddLayerElement(m_layer, tilemap, false);
        return tilemap;
    }

    // Calls the built-in with numbers; the result (a number or a bool).
    RValue Call(const char* name, std::vector<double> numbers) {
        std::vector<RValue> args;
        for (double number : numbers)
            args.push_back(MakeRealValue(number));
        // Pointers are taken in a second pass, once args is complete: a push_back that grew the
        // vector would move the values and leave earlier pointers dangling.
        std::vector<RValue*> pointers;
        for (RValue& arg : args)
            pointers.push_back(&arg);
        RValue result;
        CallBuiltin(result, name, std::span<RValue* const>(pointers.data(), pointers.size()));
        return result;
    }
    // Reads the number field without looking at the kind, so a bool result comes back as 0 or 1.
    // Tests that care about the kind use Call directly.
    double Number(const char* name, std::vector<double> numbers) {
        return Call(name, std::move(numbers)).val;
    }
    // The text of the runtime error the call raises ("" for none).
    std::string ErrorOf(const char* name, std::vector<double> numbers) {
        // Only the runtime's own exception becomes text; any other type escapes and fails the
        // test. The text is copied into the returned string before the exception is destroyed.
        try {
            Call(name, std::move(numbers));
        } catch (const VVQXLException& error) {
            return error.what();
        }
        return "";
    }

    EmptyBuiltinRegistry m_registry;
    tileset_test::TileSetBytes m_tileSet;
    CRoom m_room;
    // The room that was running before the test, put back by TearDown.
    CRoom* m_savedRoom = nullptr;
    CLayer* m_layer = nullptr;
};

TEST_F(TilemapBuiltinsTest, TileFunctionsTakeCellValuesApartAndPutThemTogether) {
    struct Case {
        const char* name;
        std::vector<double> args;
        double expected;
    };
    // The index takes the low 19 bits, with mirror at 0x10000000, flip at 0x20000000 and rotate at
    // 0x40000000. Setting index 7 on 0x30000005 clears the 5 and keeps both flags, giving
    // 0x30000007. A cell with flags but index 0 still counts as empty, and a switch argument must
    // be above 0.5 to turn a flag on.
    const Case cases[] = {
        {"tile_set_index", {0x30000005, 7}, 0x30000007},
        {"tile_set_empty", {0x30000007}, 0x30000000},
        {"tile_get_empty", {0x30000000}, 1},
        {"tile_get_empty", {0x30000001}, 0},
        // The index is not masked; the result is the signed value.
        {"tile_set_index", {-1, 3}, static_cast<int32_t>(0xFFF80003u)},
        {"tile_set_index", {0, 0x80001}, 0x80001},
        {"tile_set_flip", {0x20000000, 0.5}, 0},
        {"tile_set_flip", {0, 0.51}, 0x20000000},
        {"tile_set_mirror", {5, 1}, 0x10000005},
        {"tile_set_rotate", {0x40000005, 0}, 5},
        {"tile_get_index", {0x30000005}, 5},
        {"tile_get_flip", {0x20000000}, 1},
        {"tile_get_mirror", {0x20000000}, 0},
        {"tile_get_mirror", {0x10000000}, 1},
        {"tile_get_rotate", {0x40000000}, 1},
    };
    for (const Case& test : cases)
        EXPECT_EQ(Number(test.name, test.args), test.expected) << test.name << " " << test.args[0];
}

TEST_F(TilemapBuiltinsTest, AWrongArgumentCountRaisesTheBuiltinsText) {
    struct Case {
        const char* name;
        std::vector<double> args;
        const char* text;
    };
    // The texts are compared whole, so their differences are part of the check: the tile_get rows
    // report a name starting with tilemap_tile_get, and only the tilemap_set text ends in a line
    // break.
    const Case cases[] = {
        {"tile_set_empty", {}, "tile_set_empty() - wrong number of arguments"},
        {"tile_set_index", {1}, "tile_set_index() - wrong number of arguments"},
        {"tile_get_index", {1, 2}, "tilemap_tile_get_index() - wrong number of arguments"},
        {"tile_get_rotate", {}, "tilemap_tile_get_rotate() - wrong number of arguments"},
        {"tilemap_get", {0, 0}, "tilemap_get() - wrong number of arguments"},
        {"tilemap_set", {0, 0, 0}, "tilemap_set() - wrong number of arguments\n"},
        {"tilemap_get_global_mask", {1}, "tilemap_get_global_mask() - wrong number of arguments"},
    };
    // The failure message prints the name alone, because some rows have no first argument to show.
    for (const Case& test : cases)
        EXPECT_EQ(ErrorOf(test.name, test.args), test.text) << test.name;
}

TEST_F(TilemapBuiltinsTest, TilemapGetAnswersTheUnsignedCellInsideTheGridAndMinusOneOutside) {
    CLayerTilemapElement* tilemap = AddTilemap(3, 2);
    // Cells are stored row after row: column 2 of row 1 in a grid 3 wide is 1 x 3 + 2 = 5. The top
    // bit is set so that a signed reading would show up as a negative number.
    tilemap->cells[5] = 0x80000001u;
    EXPECT_EQ(Number("tilemap_get", {double(tilemap->id), 2, 1}), 2147483649.0);
    EXPECT_EQ(Number("tilemap_get", {double(tilemap->id), 0, 0}), 0);
    // One probe past each edge. Column 3 of row 0 matters most: without a column check it would
    // quietly read cell 3, the start of row 1.
    for (const std::vector<double>& cell : {std::vector<double>{-1, 0}, {3, 0}, {0, 2}, {0, -1}})
        EXPECT_EQ(Number("tilemap_get", {double(tilemap->id), cell[0], cell[1]}), -1);
    // A layer-element reference stands for its id.
    RValue reference;
    SetReference(reference, kRefTypeTilemap, tilemap->id);
    RValue x = MakeRealValue(2), y = MakeRealValue(1), result;
    CallBuiltin(result, "tilemap_get", {&reference, &x, &y});
    EXPECT_EQ(result.val, 2147483649.0);
}

TEST_F(TilemapBuiltinsTest, PixelsBecomeCellsFromTheLayerOffset) {
    CLayerTilemapElement* tilemap = AddTilemap(10, 10);
    // Moves the grid through the layer alone, leaving the tilemap's own x at 0. Ten columns of 16
    // pixels now cover x from 32 up to but not including 192, while rows still start at 0.
    m_layer->xOffset = 32.0f;
    const double id = tilemap->id;
    struct Case {
        double x;
        double column;
    };
    // 31.9 lies 0.1 pixel left of the grid and must not round toward zero into column 0. 191.9
    // gives 159.9 / 16, which is column 9, and 192 gives column 10, one past the end.
    for (const Case& test : {Case{31.9, -1}, Case{32, 0}, Case{191.9, 9}, Case{192, -1}})
        EXPECT_EQ(Number("tilemap_get_cell_x_at_pixel", {id, test.x, 40}), test.column) << test.x;
    EXPECT_EQ(Number("tilemap_get_cell_y_at_pixel", {id, 40, 40}), 2);
    EXPECT_EQ(Number("tilemap_get_cell_y_at_pixel", {id, 40, 160}), -1);
    tilemap->cells[2 * 10 + 3] = 3;
    // x is 81, and (81 - 32) / 16 falls in column 3; y is 47.5, which falls in row 2. That is the
    // cell filled just above.
    EXPECT_EQ(Number("tilemap_get_at_pixel", {id, 32 + 3 * 16 + 1, 2 * 16 + 15.5}), 3);
    EXPECT_EQ(Number("tilemap_get_at_pixel", {id, 0, 0}), -1);
    // The value comes before the pixel here: tile 2 at (33, 1), which is column 0, row 0. The
    // later call at x 0 is left of the grid and answers false.
    EXPECT_TRUE(Call("tilemap_set_at_pixel", {id, 2, 33, 1}).val != 0.0);
    EXPECT_EQ(tilemap->cells[0], 2u);
    EXPECT_EQ(Call("tilemap_set_at_pixel", {id, 2, 0, 0}).val, 0.0);
}

TEST_F(TilemapBuiltinsTest, TheSettersCheckTheMaskedIndexAgainstTheTileCount) {
    CLayerTilemapElement* tilemap = AddTilemap(2, 2);
    const double id = tilemap->id;
    {
        ConsoleCapture console;
        // Index 4 is one past the last tile. The refusal is a false result plus a console line,
        // not an error, and the cell keeps its 0.
        const RValue refused = Call("tilemap_set", {id, 4, 1, 1});
        EXPECT_EQ(refused.kind, VALUE_BOOL);
        EXPECT_EQ(refused.val, 0.0);
        EXPECT_EQ(console.Joined(), "tilemap_set() - tile index outside tile set size\n");
        EXPECT_EQ(tilemap->cells[3], 0u);
        EXPECT_EQ(Call("tilemap_set_at_pixel", {id, 4, 1, 1}).val, 0.0);
        EXPECT_EQ(console.Get().back(), "tilemap_set_at_pixel() - tile index outside tile set count\n");
    }
    // Flags above the index do not count; the value is stored as given.
    EXPECT_EQ(Call("tilemap_set", {id, 0x30000003, 1, 1}).val, 1.0);
    EXPECT_EQ(tilemap->cells[3], 0x30000003u);
    // Outside the grid: false without a line.
    {
        ConsoleCapture console;
        EXPECT_EQ(Call("tilemap_set", {id, 1, 2, 0}).val, 0.0);
        EXPECT_TRUE(console.Get().empty());
    }
    // With the index bits masked away every index passes.
    Call("tilemap_set_global_mask", {double(0x7FF80000u)});
    EXPECT_EQ(Number("tilemap_get_global_mask", {}), double(0x7FF80000u));
    // 4 & 0x7FF80000 is 0, which passes the check, yet the cell receives the full 4: the masks
    // affect only the comparison, not what is stored.
    EXPECT_EQ(Call("tilemap_set", {id, 4, 0, 0}).val, 1.0);
    EXPECT_EQ(tilemap->cells[0], 4u);
    // The tilemap's own mask counts as well.
    Call("tilemap_set_global_mask", {double(kDefaultTileMask)});
    // The global mask is back at its default, so only the tilemap's own mask of 0 can let index 9
    // through.
    Call("tilemap_set_mask", {id, 0});
    EXPECT_EQ(Number("tilemap_get_mask", {id}), 0);
    EXPECT_EQ(Call("tilemap_set", {id, 9, 0, 1}).val, 1.0);
    // A missing tile set skips the check.
    Call("tilemap_set_mask", {id, double(kDefaultTileMask)});
    // Only tile set 0 is loaded. With both masks at their defaults again, index 9 passes solely
    // because there is no tile count to compare it with.
    Call("tilemap_tileset", {id, 7});
    EXPECT_EQ(Call("tilemap_set", {id, 9, 1, 0}).val, 1.0);
    EXPECT_EQ(Number("tilemap_get_tileset", {id}), 7);
}

TEST_F(TilemapBuiltinsTest, ResizingKeepsTheCellsThatStillFitAndFillsNewOnesWithZero) {
    CLayerTilemapElement* tilemap = AddTilemap(3, 2);
    for (uint32_t i = 0; i < 6; ++i)
        tilemap->cells[i] = i + 1; // rows 1 2 3 / 4 5 6
    const double id = tilemap->id;
    // A width of 0 is raised to 1. Each row keeps its first cell, so 1 2 3 / 4 5 6 becomes 1 / 4,
    // and the dropped cells do not return when the grid widens again.
    Call("tilemap_set_width", {id, 0});
    EXPECT_EQ(Number("tilemap_get_width", {id}), 1);
    EXPECT_EQ(Number("tilemap_get", {id, 0, 0}), 1);
    EXPECT_EQ(Number("tilemap_get", {id, 0, 1}), 4);
    Call("tilemap_set_width", {id, 2});
    Call("tilemap_set_height", {id, 3});
    // The pointer is read from the tilemap again after the calls, since a resize can replace the
    // block. Width 2 gives 1 0 / 4 0, and height 3 adds a row of zeros.
    const std::vector<TileCell> cells(tilemap->cells, tilemap->cells + 6);
    EXPECT_EQ(cells, (std::vector<TileCell>{1, 0, 4, 0, 0, 0}));
    EXPECT_EQ(Number("tilemap_get_height", {id}), 3);
}

// Every guarded block is refused (pool cells and the error's own memory
// still come).
bool RefuseGuardedBlocks(uint64_t size, bool reporting) {
    // True refuses the block. The grids in the heap cases are all far above 512 bytes, and
    // requests made while the error is being reported go through, so its text can be built.
    return size > 512 && !reporting;
}

// Sizes come from script values: a grid of more cells than the limit is
// refused with the function's error, one the heap cannot give raises the
// out-of-memory error (it used to end the process); either way the tilemap
// and the layer stay as they were.
TEST_F(TilemapBuiltinsTest, GridsPastTheLimitOrTheHeapRaiseAndChangeNothing) {
    RegisterBuiltinRows(kLayerBuiltins);
    CLayerTilemapElement* tilemap = AddTilemap(2, 3);
    const double id = tilemap->id;
    const double layer = m_layer->id;
    const TileCell* cells = tilemap->cells;
    struct Case {
        const char* name;
        std::vector<double> args;
        bool heapRefuses;
        const char* error;
    };
    const Case cases[] = {
        {"layer_tilemap_create",
         {layer, 0, 0, 0, 200000, 200000},
         false,
         "layer_tilemap_create() - a tilemap of 200000 x 200000 cells is past the limit of 67108864 cells\n"},
        {"layer_tilemap_create",
         {layer, 0, 0, 0, 8193, 8192},
         false,
         "layer_tilemap_create() - a tilemap of 8193 x 8192 cells is past the limit of 67108864 cells\n"},
        {"layer_tilemap_create",
         {layer, 0, 0, 0, -1, 2147483647},
         false,
         "layer_tilemap_create() - a tilemap of -1 x 2147483647 cells is past the limit of 67108864 cells\n"},
        {"tilemap_set_width",
         {id, 2147483647},
         false,
         "tilemap_set_width() - a tilemap of 2147483647 x 3 cells is past the limit of 67108864 cells\n"},
        {"tilemap_set_height",
         {id, 33554433},
         false,
         "tilemap_set_height() - a tilemap of 2 x 33554433 cells is past the limit of 67108864 cells\n"},
        {"layer_tilemap_create",
         {layer, 0, 0, 0, 4096, 4096},
         true,
         "Memory allocation failed: Attempting to allocate "},
        {"tilemap_set_width", {id, 4096}, true, "Memory allocation failed: Attempting to allocate "},
        {"tilemap_set_height", {id, 4096}, true, "Memory allocation failed: Attempting to allocate "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t elements = m_layer->elementCount;
        testing::internal::CaptureStdout();
        if (c.heapRefuses) MemoryManager_SetAllocationRefusal(RefusalOf<RefuseGuardedBlocks>());
        const std::string raised = ErrorOf(c.name, c.args);
        MemoryManager_SetAllocationRefusal(nullptr);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(raised.rfind(c.error, 0), 0u) << raised;
        EXPECT_EQ(m_layer->elementCount, elements);
        EXPECT_EQ(tilemap->width, 2);
        EXPECT_EQ(tilemap->height, 3);
        EXPECT_EQ(tilemap->cells, cells);
    }
    // Up to the limit the grid is made.
    Call("tilemap_set_width", {id, 4});
    EXPECT_EQ(Number("tilemap_get_width", {id}), 4);
}

TEST_F(TilemapBuiltinsTest, PackedCellsAreExpandedBeforeTheyAreReadOrResized) {
    CLayerTilemapElement* tilemap = AddTilemap(2, 2);
    FreeTileCells(tilemap->cells);
    // The null pointer marks the cells as not yet expanded, and keeps the freed block from being
    // freed again with the layer.
    tilemap->cells = nullptr;
    // One run of four cells of value 3.
    static const uint8_t kPacked[] = {0x83, 3, 0, 0, 0};
    tilemap->packedCells = kPacked;
    tilemap->packedSize = sizeof(kPacked);
    // Finding a column needs only sizes and offsets (17 / 16 is column 1), so the cells stay
    // packed. The first read of a cell value is what expands them.
    EXPECT_EQ(Number("tilemap_get_cell_x_at_pixel", {double(tilemap->id), 17, 0}), 1);
    EXPECT_EQ(tilemap->cells, nullptr);
    EXPECT_EQ(Number("tilemap_get", {double(tilemap->id), 1, 1}), 3);
    ASSERT_NE(tilemap->cells, nullptr);
    Call("tilemap_clear", {double(tilemap->id), 2});
    EXPECT_EQ(Number("tilemap_get", {double(tilemap->id), 0, 1}), 2);
}

TEST_F(TilemapBuiltinsTest, MissingTilemapsCellsAndTileSets) {
    // A sprite element has a valid id of the wrong type, while 999 belongs to no element; both
    // count as a missing tilemap. The field getters answer -1 silently, whereas the cell functions
    // also write a console line.
    auto* sprite = AllocElement<CLayerSpriteElement>();
    const double spriteId = m_room.AddLayerElement(m_layer, sprite, false);
    {
        ConsoleCapture console;
        EXPECT_EQ(Number("tilemap_get_height", {spriteId}), -1);
        EXPECT_EQ(Number("tilemap_get_mask", {999}), -1);
        EXPECT_TRUE(console.Get().empty());
        EXPECT_EQ(Number("tilemap_get", {spriteId, 0, 0}), -1);
        EXPECT_EQ(console.Joined(), "tilemap_get() - couldn't find specified tilemap\n");
        EXPECT_EQ(Call("tilemap_set", {999, 0, 0, 0}).val, 0.0);
        EXPECT_EQ(console.Get().back(), "tilemap_set() - couldn't find specified tilemap\n");
    }
    // A grid without cells. Reading it, or writing by pixel, raises an error, but tilemap_set sees
    // the 0 by 0 size and only answers false with a line.
    CLayerTilemapElement* empty = AddTilemap(0, 0);
    FreeTileCells(empty->cells);
    empty->cells = nullptr;
    const double id = empty->id;
    EXPECT_EQ(ErrorOf("tilemap_get", {id, 0, 0}), "tilemap_get() - tilemap element corrupted");
    EXPECT_EQ(ErrorOf("tilemap_set_at_pixel", {id, 0, 0, 0}),
              "tilemap_set_at_pixel() - tilemap element corrupted\n");
    {
        ConsoleCapture console;
        EXPECT_EQ(Call("tilemap_set", {id, 1, 0, 0}).val, 0.0);
        EXPECT_EQ(console.Joined(), "tilemap_set() - tilemap is 0 by 0, not setting anything\n");
    }
    CLayerTilemapElement* tilemap = AddTilemap(1, 1);
    EXPECT_EQ(Number("tilemap_get_tile_width", {double(tilemap->id)}), 16);
    // Tile set 3 is not loaded. Functions that need the tile size raise an error here, unlike
    // tilemap_set, which merely skips its index check.
    tilemap->tileSet = 3;
    EXPECT_EQ(ErrorOf("tilemap_get_at_pixel", {double(tilemap->id), 0, 0}),
              "tilemap_get_at_pixel() - could not find tileset for this map");
    EXPECT_EQ(ErrorOf("tilemap_get_tile_height", {double(tilemap->id)}),
              "tilemap_get_tile_height() - could not find tileset for this map");
}

TEST_F(TilemapBuiltinsTest, FieldsReadAndWrite) {
    CLayerTilemapElement* tilemap = AddTilemap(1, 1, 4.5f);
    const double id = tilemap->id;
    tilemap->frame = 2.5f;
    EXPECT_EQ(Number("tilemap_get_frame", {id}), 2.5);
    EXPECT_EQ(Number("tilemap_get_x", {id}), 4.5);
    // The position setter answers -1, not the new position, so the change is read back separately.
    // The fractions used here are exact in a float, which allows comparing for equality.
    EXPECT_EQ(Number("tilemap_x", {id, 8.25}), -1);
    Call("tilemap_y", {id, -3});
    EXPECT_EQ(Number("tilemap_get_x", {id}), 8.25);
    EXPECT_EQ(Number("tilemap_get_y", {id}), -3);
    Call("tilemap_set_global_mask", {0});
    EXPECT_EQ(Number("tilemap_get_global_mask", {}), 0);
}

TEST_F(TilemapBuiltinsTest, TheTargetRoomIsTheLayerTargetRoom) {
    // A room resource of index 0 that is not running: its tilemap is found
    // and changed once the target names it.
    SetRoomCount(1);
    // The room table takes this room over through its slot, and FreeAllRooms releases it, so the
    // test must not delete it.
    auto* resource = new CRoom();
    SetRoomSlot(0, resource, "rm_other");
    CLayer* layer = resource->CreateLayer(0, "Other");
    auto* tilemap = AllocElement<CLayerTilemapElement>();
    tilemap->width = 1;
    tilemap->height = 1;
    tilemap->cells = AllocateTileCells(1);
    const double id = resource->AddLayerElement(layer, tilemap, false);
    // With no target set, the search covers only the running room, which lacks this id.
    EXPECT_EQ(Number("tilemap_get_width", {id}), -1);
    SetLayerTargetRoom(0);
    EXPECT_EQ(Number("tilemap_get_width", {id}), 1);
    // Index 7 is past the fixture's four tiles, but this tilemap was given no tile set, so no
    // count refuses it.
    EXPECT_EQ(Call("tilemap_set", {id, 7, 0, 0}).val, 1.0);
    EXPECT_EQ(tilemap->cells[0], 7u);
    // The target is cleared first, so that it never names a room that has been freed.
    SetLayerTargetRoom(-1);
    FreeAllRooms();
}

} // namespace
