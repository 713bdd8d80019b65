// The layers of builder-made rooms loaded through the real loader: every
// layer type, the passes the names give, elements in the reverse of the file
// order, packed tilemap cells decoded by the copy into a running room, and
// packed cell streams of the wrong size failing the load.
#include "../Run/GameFileTestSupport.h"

#include "Core/RunState.h"
#include "Room/LayerLoad.h"
#include "Room/LayerMain.h"
#include "Room/RoomMain.h"
#include "Room/RoomTable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using gamefile_test::GameFileFixture;

// Wraps a JSON list of layers into a manifest with a single room, which is therefore the room at
// index 0.
std::string LayerManifest(const std::string& layers) {
    return gamefile_test::Manifest(15, ".script main\n  exit.e\n",
                                   ", \"header\": {\"room_order\": [0]}, \"rooms\": [{\"name\": \"rm\", "
                                   "\"layers\": " +
                                       layers + "}]");
}

// The depths are deliberately out of order in the list. The cell 805306373 is 0x30000005, a tile
// index with high bits set, which the packing has to carry through unchanged.
const char* const kLayers = R"([
  {"name": "Backdrop", "id": 11, "type": 1, "depth": 300, "x": 4, "speed_x": 1.5,
   "background": {"sprite": "2", "tile_h": true, "colour": "0x80FFFFFF", "animation_speed": 15}},
  {"name": "Instances_gui_layer", "id": 12, "type": 2, "depth": 100, "instances": ["100001", "100002", "100003"]},
  {"name": "hud gui_gui_layer top", "id": 13, "type": 3, "depth": 50,
   "assets": {"sprites": [{"name": "first", "sprite": "1"}, {"name": "second", "sprite": "2"}],
              "texts": [{"name": "caption", "text": "hello"}]}},
  {"name": "Tiles", "id": 14, "type": 4, "depth": 400, "tilemap": {"tileset": "0", "width": 2, "height": 3,
   "cells": [7, 7, 7, 7, 805306373, 8]}},
  {"name": "Tint", "id": 15, "type": 6, "depth": 10, "effect_type": "_filter_tint",
   "effect_properties": [{"kind": 0, "name": "g_Weight", "value": "0.5"},
                         {"kind": 2, "name": "g_Image", "value": "a.png"},
                         {"kind": 1, "name": "g_Tint", "value": "#FF0000FF"}]}
])";

class GameFileLayersTest : public GameFileFixture {
protected:
    // The rooms are freed before the base fixture tears down the data they were loaded from.
    void TearDown() override {
        FreeAllRooms();
        GameFileFixture::TearDown();
    }
    // Walks the links from the first element, so the result shows the order of the list and not
    // just its contents.
    static std::vector<int32_t> Kinds(const CLayer* layer) {
        std::vector<int32_t> kinds;
        for (const CLayerElement* e = layer->firstElement; e != nullptr; e = e->next)
            kinds.push_back(e->kind);
        return kinds;
    }
};

TEST_F(GameFileLayersTest, EveryLayerTypeReadsBack) {
    ASSERT_TRUE(Build(LayerManifest(kLayers))) << m_out;
    CRoom* room = GetRoomByIndex(0);
    ASSERT_NE(room, nullptr);
    std::vector<int32_t> depths;
    // The file gives depths 300, 100, 50, 400, 10; the room links its layers by ascending depth.
    for (const CLayer* layer = room->firstLayer; layer != nullptr; layer = layer->next)
        depths.push_back(layer->depth);
    EXPECT_EQ(depths, (std::vector<int32_t>{10, 50, 100, 300, 400}));
    // The name picks the pass: layer 12 goes to the port pass, layer 13 to the GUI pass although
    // its marker is in the middle of the name, and the rest stay in the room pass. Reversing the
    // elements puts the text of layer 13, last in the file, first. The effect layer has no
    // elements.
    struct Case {
        int32_t id;
        int32_t pass;
        std::vector<int32_t> kinds;
    };
    const Case cases[] = {
        {11, kLayerPassRoom, {kLayerElementBackground}},
        {12, kLayerPassPort, {kLayerElementInstance, kLayerElementInstance, kLayerElementInstance}},
        {13, kLayerPassGui, {kLayerElementText, kLayerElementSprite, kLayerElementSprite}},
        {14, kLayerPassRoom, {kLayerElementTilemap}},
        {15, kLayerPassRoom, {}},
    };
    for (const Case& c : cases) {
        const CLayer* layer = room->FindLayer(c.id);
        ASSERT_NE(layer, nullptr) << c.id;
        EXPECT_EQ(layer->pass, c.pass) << c.id;
        EXPECT_EQ(Kinds(layer), c.kinds) << c.id;
    }
    // The reverse of the file order.
    std::vector<int32_t> ids;
    // The cast holds because layer 12 contains nothing but instance elements, as the kinds above
    // show.
    for (const CLayerElement* e = room->FindLayer(12)->firstElement; e != nullptr; e = e->next)
        ids.push_back(static_cast<const CLayerInstanceElement*>(e)->instanceId);
    EXPECT_EQ(ids, (std::vector<int32_t>{100003, 100002, 100001}));
    // Reversed, the list reads caption, second, first, so the element after the first is the
    // second sprite.
    EXPECT_STREQ(room->FindLayer(13)->firstElement->next->name, "second");
    EXPECT_STREQ(static_cast<const CLayerTextElement*>(room->FindLayer(13)->firstElement)->text, "hello");
    const CLayer* backdrop = room->FindLayer(11);
    EXPECT_EQ(backdrop->xOffset, 4.0f);
    EXPECT_EQ(backdrop->hSpeed, 1.5f);
    const CLayerBackgroundData* data =
        static_cast<const CLayerBackgroundElement*>(backdrop->firstElement)->data;
    EXPECT_EQ(data->spriteIndex, 2);
    EXPECT_TRUE(data->htiled);
    EXPECT_EQ(data->imageSpeed, 15.0f);
    // The top byte of 0x80FFFFFF is the alpha: 0x80 is 128 of 255, about 0.502.
    EXPECT_NEAR(data->alpha, 128.0f / 255.0f, 1e-6f);
    const LayerEffectInfo* effect = room->FindLayer(15)->effectInfo;
    ASSERT_NE(effect, nullptr);
    EXPECT_FALSE(effect->appliesToOwnLayer);
    // Three properties are in the file but the one of kind 2 does not become a parameter, which
    // moves g_Tint to index 1. Its colour text is held as four values.
    ASSERT_EQ(effect->ParamCount(), 2);
    EXPECT_EQ(effect->params[1].name, "g_Tint");
    EXPECT_EQ(effect->params[1].count, 4);

    // The running copy decodes the packed cells (the builder packs the four
    // 7s as one repeat run) and keeps the ids.
    CRoom running;
    // The loaded room keeps its cells packed; this copy is the step that unpacks them, so cells
    // are read from the running room.
    running.CopyLayersFrom(room);
    const auto* tilemap = static_cast<const CLayerTilemapElement*>(running.FindLayer(14)->firstElement);
    ASSERT_NE(tilemap->cells, nullptr);
    // Six is the 2 x 3 cells of the map; the pointer carries no length of its own.
    EXPECT_EQ(std::vector<uint32_t>(tilemap->cells, tilemap->cells + 6),
              (std::vector<uint32_t>{7, 7, 7, 7, 0x30000005u, 8}));
    EXPECT_EQ(tilemap->id, room->FindLayer(14)->firstElement->id);
    // Layer names are matched without regard to case: the layer is called Backdrop.
    EXPECT_EQ(running.FindLayerByName("backdrop"), running.FindLayer(11));
}

// In the first stream the run byte 131 repeats the four-byte cell 7 beyond the single cell of a 1
// x 1 map. In the second, the one cell after the byte 1 is far from the 1,000,000 that the map
// needs. Too much and too little both have to fail.
TEST_F(GameFileLayersTest, PackedCellsOfTheWrongSizeFailTheLoad) {
    struct Case {
        const char* what;
        const char* tilemap;
    };
    const Case cases[] = {
        {"runs over", R"({"tileset": "0", "width": 1, "height": 1, "cell_bytes": [131, 7, 0, 0, 0]})"},
        {"stream short", R"({"tileset": "0", "width": 1000, "height": 1000, "cell_bytes": [1, 7, 0, 0, 0]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(Build(LayerManifest(std::string(R"([{"name": "t", "id": 1, "type": 4, "tilemap": )") +
                                         c.tilemap + "}]")));
        // Two messages are expected: the size mismatch from the unpacking, and the failure of the
        // whole ROOM chunk that it leads to.
        EXPECT_NE(m_out.find("size mismatch got"), std::string::npos) << m_out;
        EXPECT_NE(m_out.find("Game data: chunk ROOM is malformed (room layer record malformed)"),
                  std::string::npos)
            << m_out;
        // Cleared inside the loop so that the next case starts without rooms or data from this
        // one.
        FreeAllRooms();
        FreeGameData();
    }
}

} // namespace

// A tilemap steps its animation frame by its tile set's frame length at the
// game speed (a frame of 100,000 us at 60 fps is 1/6 of a frame per step)
// and wraps at the set's frame count; a tilemap whose tile set does not
// exist stays still.
TEST_F(GameFileLayersTest, TilemapsAnimateByTheirTileSet) {
    // The tile set is in slot 0 and has two frames per tile. Layer 21 uses it, while layer 22
    // names slot 5, which does not exist.
    const std::string manifest = gamefile_test::Manifest(
        15, ".script main\n  exit.e\n",
        R"(, "tilesets": [{"name": "ts", "tile_width": 16, "tile_height": 16, "columns": 2,
            "frame_length": 100000, "frames": [[0, 0], [1, 2]],
            "page": {"width": 32, "height": 16, "original_width": 32, "original_height": 16, "texture": "0"}}],
          "header": {"room_order": [0]}, "rooms": [{"name": "rm", "layers": [
            {"name": "Tiles", "id": 21, "type": 4, "depth": 0,
             "tilemap": {"tileset": 0, "width": 1, "height": 1, "cells": [1]}},
            {"name": "Missing", "id": 22, "type": 4, "depth": 1,
             "tilemap": {"tileset": "5", "width": 1, "height": 1, "cells": [1]}}]}])");
    ASSERT_TRUE(Build(manifest)) << m_out;
    CRoom running;
    running.CopyLayersFrom(GetRoomByIndex(0));
    auto* animated = static_cast<CLayerTilemapElement*>(running.FindLayer(21)->firstElement);
    auto* still = static_cast<CLayerTilemapElement*>(running.FindLayer(22)->firstElement);
    // The clock is global, so its speed is saved here and put back at the end to keep later tests
    // unaffected.
    const double savedFps = g_GameClock.GetSetFPS();
    g_GameClock.SetFPS(60.0);
    // One step adds 1000000 / 100000 / 60 = 1/6 of a frame; the animation advances in the same
    // call that scrolls the layers.
    running.UpdateLayerScrolling();
    EXPECT_NEAR(animated->frame, 1.0 / 6.0, 1e-6);
    for (int i = 0; i < 12; ++i)
        running.UpdateLayerScrolling();
    // The tolerance is wider than after the first step because rounding adds up over the thirteen.
    EXPECT_NEAR(animated->frame, 1.0 / 6.0, 1e-5); // 13 steps: 2 frames and 1/6, wrapped
    EXPECT_EQ(still->frame, 0.0f);
    g_GameClock.SetFPS(savedFps);
}
