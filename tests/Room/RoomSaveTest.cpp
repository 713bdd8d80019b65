// The room's part of a saved game: the exact bytes of a small room, a round
// trip of settings, views, layers with every saved element kind and both
// instance lists, the running room's instances placed on their layers, the
// refusal of a physics room, and states cut short or with counts that do not
// fit, which are refused without changing the room.
#include "../Core/RuntimeTestSupport.h"
#include "../Run/MiscTestSupport.h"
#include "Base/IBuffer.h"
#include "Core/Exception.h"
#include "Core/Instance.h"
#include "Objects/Instance.h"
#include "Room/LayerMain.h"
#include "Room/RoomMain.h"
#include "TileCellsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using namespace runtime_test;
using misc_test::ConsoleCapture;

using tilecells_test::CellsOf;

class RoomSaveTest : public testing::Test {
protected:
    void SetUp() override {
        BeginRuntimeTest();
        InitLayerElementPools();
    }
    void TearDown() override {
        m_room.Reset();
        m_loaded.Reset();
        DestroyAllInstances();
        EndRuntimeTest();
    }

    // Links the element at the layer's tail with a new id.
    template <typename T>
    T* Add(CLayer* layer) {
        T* element = AllocElement<T>();
        element->id = NextLayerElementId();
        m_room.LinkElementToLayer(layer, element, true);
        return element;
    }

    // A room of every saved kind: settings, view 0 at x 10.75, one layer
    // with a background, a 3 x 2 tilemap, sprites at x 1, 2, 3 and a tile,
    // an empty second layer, one active and one deactivated instance.
    void FillRoom() {
        m_room.caption = "Level";
        m_room.hasCaption = true;
        m_room.width = 800;
        m_room.height = 600;
        m_room.speed = 60;
        m_room.persistent = true;
        m_room.colour = 0x123456;
        m_room.showColour = false;
        m_room.creationCodeName = "gml_RoomCC_rm_0";
        m_room.viewsEnabled = true;
        m_room.views[0].visible = true;
        m_room.views[0].viewX = 10.75f;
        m_room.views[0].viewY = -3.5f;
        m_room.views[0].angle = 12.5f;
        m_room.views[7].cameraId = 4;
        m_layer = m_room.CreateLayer(100, "Things");
        m_layer->xOffset = 1.5f;
        m_layer->autoCreated = true;
        m_layer->shader = 3;
        m_layer->beginScript = MakeRealValue(5);
        auto* background = Add<CLayerBackgroundElement>(m_layer);
        background->data = new CLayerBackgroundData();
        background->data->spriteIndex = 9;
        background->data->alpha = 0.5f;
        auto* tilemap = Add<CLayerTilemapElement>(m_layer);
        tilemap->tileSet = 2;
        tilemap->name = "Things";
        tilemap->x = 8;
        tilemap->width = 3;
        tilemap->height = 2;
        tilemap->frame = 1.5f;
        tilemap->cells = CellsOf({1, 2, 3, 4, 5, 0x30000006});
        tilemap->mask = 0x7FF;
        for (float x : {1.0f, 2.0f, 3.0f}) {
            auto* sprite = Add<CLayerSpriteElement>(m_layer);
            sprite->x = x;
            sprite->spriteIndex = 4;
            sprite->blend = 0xFF00FF00u;
        }
        auto* tile = Add<CLayerTileElement>(m_layer);
        tile->visible = true;
        tile->width = 16;
        tile->regionLeft = 32;
        m_room.CreateLayer(-5, nullptr);
        m_active = CreateInstance(-1);
        m_active->x = 40.0f;
        m_active->m_layerId = m_layer->id;
        m_room.AppendActive(m_active);
        m_deactivated = CreateInstance(-1);
        m_deactivated->m_flags |= INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_IN_DEACTIVATED_LIST;
        m_deactivated->m_layerId = m_layer->id;
        m_room.AppendDeactivated(m_deactivated);
    }

    std::vector<uint8_t> Save() {
        IBuffer buffer;
        EXPECT_TRUE(m_room.Serialise(&buffer));
        return std::vector<uint8_t>(buffer.GetData(), buffer.GetData() + buffer.GetUsedSize());
    }
    bool Load(const std::vector<uint8_t>& bytes, bool isRunningRoom) {
        IBuffer buffer(static_cast<int32_t>(bytes.size()), BUFFER_KIND_FIXED, 1);
        if (!bytes.empty()) std::memcpy(buffer.GetData(), bytes.data(), bytes.size());
        return m_loaded.Deserialise(&buffer, isRunningRoom);
    }
    // The room instances out of the instance table and their lists, so that
    // a load can bring their ids back.
    void ForgetInstances() {
        m_room.firstActive = m_room.lastActive = nullptr;
        m_room.firstDeactivated = m_room.lastDeactivated = nullptr;
        m_room.activeCount = m_room.deactivatedCount = 0;
        DestroyAllInstances();
    }

    static std::vector<int32_t> Kinds(const CLayer* layer) {
        std::vector<int32_t> kinds;
        for (const CLayerElement* element = layer->firstElement; element != nullptr; element = element->next)
            kinds.push_back(element->kind);
        return kinds;
    }

    CRoom m_room;
    CRoom m_loaded;
    CLayer* m_layer = nullptr;
    CInstance* m_active = nullptr;
    CInstance* m_deactivated = nullptr;
};

uint32_t WordAt(const std::vector<uint8_t>& bytes, size_t at) {
    uint32_t word = 0;
    std::memcpy(&word, bytes.data() + at, 4);
    return word;
}

TEST_F(RoomSaveTest, ARoomWithATilemapWritesItsCellsBetweenTheFrameAndTheMask) {
    m_room.caption = "C";
    m_room.hasCaption = true;
    m_room.views[0].viewX = 10.75f;
    CLayer* layer = m_room.CreateLayer(0, "L");
    auto* tilemap = Add<CLayerTilemapElement>(layer);
    tilemap->name = "T";
    tilemap->width = 3;
    tilemap->height = 2;
    tilemap->cells = CellsOf({11, 12, 13, 14, 15, 16});
    tilemap->mask = 0xABC;
    const std::vector<uint8_t> bytes = Save();
    // Header: "C" and its zero, 6 words, the empty creation code name, views
    // enabled; the first view's x follows its visible word.
    constexpr size_t kViews = 2 + 6 * 4 + 1 + 4;
    EXPECT_EQ(WordAt(bytes, kViews + 4), 10u);
    // Layer: id, "L", depth, 4 floats, 6 words, no backgrounds, 1 tilemap.
    constexpr size_t kLayer = kViews + 8 * 17 * 4 + 4;
    constexpr size_t kTilemap = kLayer + 4 + 2 + 4 + 16 + 6 * 4 + 4 + 4;
    EXPECT_EQ(WordAt(bytes, kLayer), static_cast<uint32_t>(layer->id));
    EXPECT_EQ(WordAt(bytes, kTilemap - 4), 1u);
    // Tile set, "T", x, y, width 3, height 2, frame, 6 cells, the mask.
    constexpr size_t kCells = kTilemap + 4 + 2 + 8 + 8 + 4;
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(WordAt(bytes, kCells + i * 4), 11 + i);
    EXPECT_EQ(WordAt(bytes, kCells + 24), 0xABCu);
    // No sprites, no tiles, no instances of either list.
    EXPECT_EQ(bytes.size(), kCells + 28 + 4 * 4);
}

TEST_F(RoomSaveTest, ARoundTripBringsBackTheRoomWithEachKindInItsSavedOrder) {
    FillRoom();
    const std::vector<uint8_t> bytes = Save();
    ASSERT_TRUE(Load(bytes, false));
    EXPECT_EQ(m_loaded.caption, "Level");
    EXPECT_TRUE(m_loaded.hasCaption);
    EXPECT_EQ(m_loaded.width, 800);
    EXPECT_EQ(m_loaded.height, 600);
    EXPECT_EQ(m_loaded.speed, 60);
    EXPECT_TRUE(m_loaded.persistent);
    EXPECT_EQ(m_loaded.colour, 0x123456u);
    EXPECT_FALSE(m_loaded.showColour);
    EXPECT_EQ(m_loaded.creationCodeName, "gml_RoomCC_rm_0");
    EXPECT_TRUE(m_loaded.viewsEnabled);
    EXPECT_TRUE(m_loaded.views[0].visible);
    EXPECT_EQ(m_loaded.views[0].viewX, 10.0f);
    EXPECT_EQ(m_loaded.views[0].viewY, -3.0f);
    EXPECT_EQ(m_loaded.views[0].angle, 12.5f);
    EXPECT_EQ(m_loaded.views[7].cameraId, 4);

    ASSERT_EQ(m_loaded.layerCount, 2);
    EXPECT_EQ(m_loaded.firstLayer->depth, -5);
    EXPECT_EQ(m_loaded.firstLayer->name, nullptr);
    CLayer* layer = m_loaded.lastLayer;
    EXPECT_EQ(m_loaded.FindLayer(m_layer->id), layer);
    EXPECT_STREQ(layer->name, "Things");
    EXPECT_EQ(layer->xOffset, 1.5f);
    EXPECT_TRUE(layer->autoCreated);
    EXPECT_EQ(layer->shader, 3);
    EXPECT_EQ(layer->beginScript.val, 5.0);
    EXPECT_EQ(layer->effect.kind, VALUE_INT32);
    EXPECT_EQ(layer->effect.v32, -1);
    // Each kind is linked in front of the kinds read before it; within a
    // kind the elements keep their saved order.
    EXPECT_EQ(Kinds(layer),
              (std::vector<int32_t>{kLayerElementTile, kLayerElementSprite, kLayerElementSprite,
                                    kLayerElementSprite, kLayerElementTilemap, kLayerElementBackground}));
    std::vector<float> spriteXs;
    for (const CLayerElement* element = layer->firstElement; element != nullptr; element = element->next) {
        ASSERT_EQ(m_loaded.FindElement(element->id, nullptr), element);
        if (element->kind == kLayerElementSprite) {
            const auto* sprite = static_cast<const CLayerSpriteElement*>(element);
            spriteXs.push_back(sprite->x);
            EXPECT_EQ(sprite->blend, 0xFF00FF00u);
        }
    }
    EXPECT_EQ(spriteXs, (std::vector<float>{1.0f, 2.0f, 3.0f}));
    const auto* tilemap =
        static_cast<const CLayerTilemapElement*>(layer->firstElement->next->next->next->next);
    EXPECT_EQ(tilemap->width, 3);
    EXPECT_EQ(tilemap->height, 2);
    EXPECT_STREQ(tilemap->name, "Things");
    EXPECT_EQ(tilemap->frame, 1.5f);
    EXPECT_EQ(std::vector<TileCell>(tilemap->cells, tilemap->cells + 6),
              (std::vector<TileCell>{1, 2, 3, 4, 5, 0x30000006}));
    EXPECT_EQ(tilemap->mask, 0x7FFu);
    const auto* background = static_cast<const CLayerBackgroundElement*>(layer->lastElement);
    ASSERT_NE(background->data, nullptr);
    EXPECT_EQ(background->data->spriteIndex, 9);
    EXPECT_EQ(background->data->alpha, 0.5f);
    const auto* tile = static_cast<const CLayerTileElement*>(layer->firstElement);
    EXPECT_TRUE(tile->visible);
    EXPECT_EQ(tile->width, 16);
    EXPECT_EQ(tile->regionLeft, 32);

    // The room resource's instances are listed but not registered.
    ASSERT_EQ(m_loaded.activeCount, 1);
    ASSERT_EQ(m_loaded.deactivatedCount, 1);
    EXPECT_EQ(m_loaded.firstActive->x, 40.0f);
    EXPECT_NE(m_loaded.firstDeactivated->m_flags & INSTANCE_FLAG_IN_DEACTIVATED_LIST, 0u);
    EXPECT_EQ(m_loaded.firstActive->m_flags & INSTANCE_FLAG_ON_LAYER, 0u);
}

// A tilemap without cells is saved as 0 x 0 and loads back as an empty
// tilemap, with nothing copied from the empty cell list.
TEST_F(RoomSaveTest, ATilemapWithoutCellsRoundTripsAsAnEmptyTilemap) {
    CLayer* layer = m_room.CreateLayer(0, "L");
    auto* tilemap = Add<CLayerTilemapElement>(layer);
    tilemap->width = 4;
    tilemap->height = 3;
    tilemap->mask = 0x5;
    ASSERT_TRUE(Load(Save(), false));
    ASSERT_EQ(m_loaded.layerCount, 1);
    ASSERT_NE(m_loaded.firstLayer->firstElement, nullptr);
    ASSERT_EQ(m_loaded.firstLayer->firstElement->kind, kLayerElementTilemap);
    const auto* loaded = static_cast<const CLayerTilemapElement*>(m_loaded.firstLayer->firstElement);
    EXPECT_EQ(loaded->width, 0);
    EXPECT_EQ(loaded->height, 0);
    EXPECT_EQ(loaded->mask, 0x5u);
}

// A layer made after a load never takes the id of a loaded one, even when
// the run-time counter starts again (a saved game loaded in a new run).
TEST_F(RoomSaveTest, LayersMadeAfterALoadGetNewIds) {
    FillRoom();
    const std::vector<uint8_t> bytes = Save();
    SetLastLayerId(0);
    ASSERT_TRUE(Load(bytes, false));
    const int32_t next = NextRuntimeLayerId();
    for (const CLayer* layer = m_loaded.firstLayer; layer != nullptr; layer = layer->next)
        EXPECT_GT(next, layer->id);
}

TEST_F(RoomSaveTest, TheRunningRoomRegistersItsInstancesAndPutsThemOnTheirLayers) {
    FillRoom();
    const int32_t activeId = m_active->m_id;
    const int32_t deactivatedId = m_deactivated->m_id;
    const std::vector<uint8_t> bytes = Save();
    ForgetInstances();
    ASSERT_TRUE(Load(bytes, true));
    CInstance* active = FindInstanceById(activeId);
    CInstance* deactivated = FindInstanceById(deactivatedId);
    ASSERT_EQ(active, m_loaded.firstActive);
    ASSERT_EQ(deactivated, m_loaded.firstDeactivated);
    CLayer* layer = m_loaded.lastLayer;
    for (CInstance* instance : {active, deactivated}) {
        EXPECT_NE(instance->m_flags & INSTANCE_FLAG_ON_LAYER, 0u);
        EXPECT_EQ(instance->m_layerId, layer->id);
    }
    // The active instance's element leads; the deactivated one's is last.
    EXPECT_EQ(layer->firstElement, m_loaded.FindInstanceElement(activeId));
    EXPECT_EQ(layer->lastElement, m_loaded.FindInstanceElement(deactivatedId));
}

TEST_F(RoomSaveTest, APhysicsRoomIsRefusedBeforeAnythingIsWritten) {
    FillRoom();
    m_room.physicsWorldEnabled = true;
    IBuffer buffer;
    std::string message;
    try {
        m_room.Serialise(&buffer);
    } catch (const VVQXLException& error) {
        message = error.what();
    }
    EXPECT_EQ(message, "ERROR: game_save unavailable for rooms using physics");
    EXPECT_EQ(buffer.GetUsedSize(), 0);
}

TEST_F(RoomSaveTest, AStateCutShortIsRefusedAndChangesNothing) {
    FillRoom();
    const std::vector<uint8_t> bytes = Save();
    // Cut points: nothing; inside the caption; inside the views; inside the
    // first layer; inside the second layer's fields; inside the tilemap
    // record and its cells; inside the sprites; inside the first and the
    // second instance record; one byte short.
    const size_t cuts[] = {0, 3, 100, 600, 700, 780, 815, 900, 1030, bytes.size() - 100, bytes.size() - 1};
    for (size_t cut : cuts) {
        ASSERT_LT(cut, bytes.size());
        ConsoleCapture console;
        EXPECT_FALSE(Load(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(cut)), false))
            << cut;
        EXPECT_NE(console.Joined().find("Unable to load room from buffer"), std::string::npos) << cut;
        EXPECT_EQ(m_loaded.layerCount, 0) << cut;
        EXPECT_EQ(m_loaded.firstActive, nullptr) << cut;
        EXPECT_EQ(m_loaded.width, kRoomDefaultWidth) << cut;
        EXPECT_FALSE(m_loaded.hasCaption) << cut;
    }
}

TEST_F(RoomSaveTest, CountsAndSizesThatDoNotFitAreRefused) {
    CLayer* layer = m_room.CreateLayer(0, "L");
    auto* tilemap = Add<CLayerTilemapElement>(layer);
    tilemap->width = 1;
    tilemap->height = 1;
    tilemap->cells = CellsOf({7});
    const std::vector<uint8_t> bytes = Save();
    // No caption: the missing-string marker and its zero.
    constexpr size_t kLayerCount = 2 + 6 * 4 + 1 + 4 + 8 * 17 * 4;
    ASSERT_EQ(WordAt(bytes, kLayerCount), 1u);
    constexpr size_t kTilemapCount = kLayerCount + 4 + 4 + 2 + 4 + 16 + 6 * 4 + 4;
    ASSERT_EQ(WordAt(bytes, kTilemapCount), 1u);
    // Tile set, no name (the marker), x, y.
    constexpr size_t kWidth = kTilemapCount + 4 + 4 + 2 + 8;
    ASSERT_EQ(WordAt(bytes, kWidth), 1u);
    struct Case {
        size_t at;
        uint32_t word;
    };
    for (const Case& test :
         {Case{kLayerCount, 0x7FFFFFFF}, Case{kLayerCount, 0xFFFFFFFF}, Case{kTilemapCount, 1000},
          Case{kWidth, 0x40000000}, Case{kWidth, 0xFFFFFFFF}, Case{kWidth + 4, 0x10000}}) {
        std::vector<uint8_t> bad = bytes;
        std::memcpy(bad.data() + test.at, &test.word, 4);
        ConsoleCapture console;
        EXPECT_FALSE(Load(bad, false)) << test.at << " " << test.word;
        EXPECT_EQ(m_loaded.layerCount, 0);
    }
    ASSERT_TRUE(Load(bytes, false));
    EXPECT_EQ(m_loaded.layerCount, 1);
}

} // namespace
