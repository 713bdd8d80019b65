// Layers and their elements: pools, the depth-sorted list, look-ups, the
// element order rule, removal, depth moves and merges, instances on layers,
// the room-data reader with its packed cells, copies, room start and the
// per-step scrolling.
#include "Core/Exception.h"
#include "Core/RunState.h"
#include "Graphics/GraphicsDrawDepth.h"
#include "Objects/Instance.h"
#include "Platform/MainThread.h"
#include "Room/LayerGCProxy.h"
#include "Room/LayerLoad.h"
#include "Room/LayerMain.h"
#include "Room/LayerRoom.h"
#include "Room/RoomMain.h"

#include "../Core/RuntimeTestSupport.h"
#include "../Run/MiscTestSupport.h"
#include "../helpers/SpriteTestSupport.h"
#include "Core/GC.h"
#include "Core/VVObjectKinds.h"
#include "Room/RoomTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using misc_test::ConsoleCapture;

// Gives each test its own room. The element pools, the instances and the destroyer hook are not
// part of the room, so SetUp and TearDown have to prepare and reset them around it.
class LayerTest : public testing::Test {
protected:
    void SetUp() override {
        MarkMainThread();
        // The tests take their elements with AllocElement, so the pools are set up before a test
        // body runs.
        InitLayerElementPools();
    }
    void TearDown() override {
        // The layers go first, while the instances their elements refer to still exist.
        room.DestroyAllLayers();
        // The hook is set through a free function and outlives the room. Its context can point at
        // a local of the test that set it, so it must not reach the next test.
        SetLayerInstanceDestroyer(nullptr, nullptr);
        // The instances are deleted here, not by the room's reset: the room
        // forgets its list first.
        room.firstActive = nullptr;
        room.firstDeactivated = nullptr;
        DestroyAllInstances();
    }

    // The depths of the room's layers in list order.
    std::vector<int32_t> Depths() const {
        std::vector<int32_t> depths;
        for (CLayer* layer = room.firstLayer; layer != nullptr; layer = layer->next)
            depths.push_back(layer->depth);
        return depths;
    }
    // The element ids of the layer in list order.
    static std::vector<int32_t> ElementIds(const CLayer* layer) {
        std::vector<int32_t> ids;
        for (CLayerElement* element = layer->firstElement; element != nullptr; element = element->next)
            ids.push_back(element->id);
        return ids;
    }
    // The same walk for the kinds, which lets a test check what the room-data reader built without
    // knowing the ids handed out.
    static std::vector<int32_t> ElementKinds(const CLayer* layer) {
        std::vector<int32_t> kinds;
        for (CLayerElement* element = layer->firstElement; element != nullptr; element = element->next)
            kinds.push_back(element->kind);
        return kinds;
    }
    // An instance in the room's active list at a depth.
    CInstance* Instance(float depth) {
        CInstance* instance = CreateInstance(-1);
        instance->depth = depth;
        // Linked at the head by hand, so the newest instance comes first. No layer knows the
        // instance yet: a test places it or binds it itself.
        AsInstanceCore(instance)->m_pNextActive = room.firstActive;
        room.firstActive = instance;
        return instance;
    }

    CRoom room;
};

// A pool of 32 starts with 32 free records. The 33rd take finds it empty, adds 32 and hands one
// out, which leaves 31, and the next growth is then 64. The 65th take adds those 64, leaves 63 and
// raises the growth to 128.
TEST(LayerPoolTest, AnEmptyPoolRefillsWithItsGrowthCountThenDoublesIt) {
    LayerRecordPool<CLayer> pool(32);
    EXPECT_EQ(pool.FreeCount(), 32);
    std::vector<CLayer*> taken;
    for (int i = 0; i < 32; ++i)
        taken.push_back(pool.Take());
    EXPECT_EQ(pool.FreeCount(), 0);
    taken.push_back(pool.Take()); // the 33rd
    EXPECT_EQ(pool.FreeCount(), 31);
    EXPECT_EQ(pool.GrowthCount(), 64);
    for (int i = 0; i < 31; ++i)
        taken.push_back(pool.Take());
    // The 31 takes before this one emptied the pool again, so this is the take that makes it grow
    // a second time.
    taken.push_back(pool.Take());
    EXPECT_EQ(pool.FreeCount(), 63);
    EXPECT_EQ(pool.GrowthCount(), 128);
    // Last returned, first reused, reset to the defaults.
    taken.back()->depth = 7;
    // The depth was changed just before, so the default depth read below shows that the record was
    // reset on its way through the pool.
    pool.Give(taken.back());
    CLayer* again = pool.Take();
    EXPECT_EQ(again, taken.back());
    EXPECT_EQ(again->depth, 0);
    EXPECT_EQ(again->id, -1);
}

// The list runs from the lowest depth to the highest, and a new layer goes behind those of equal
// depth. The second layer at 100 therefore ends up last, with the first one right before it.
TEST_F(LayerTest, LayersSortByDepthAndEqualDepthsKeepCreationOrder) {
    CLayer* first100 = room.CreateLayer(100, nullptr);
    room.CreateLayer(0, nullptr);
    CLayer* second100 = room.CreateLayer(100, nullptr);
    room.CreateLayer(-50, nullptr);
    EXPECT_EQ(Depths(), (std::vector<int32_t>{-50, 0, 100, 100}));
    // Depths() follows only the next pointers, so the back link is checked by itself.
    EXPECT_EQ(room.lastLayer->prev, first100);
    EXPECT_EQ(room.lastLayer, second100);
    EXPECT_EQ(room.layerCount, 4);
    EXPECT_GT(second100->id, first100->id);
    EXPECT_EQ(room.FindLayer(first100->id), first100);
}

// The match at depth -5 is created second and still wins over the one at 10: the place in the
// depth-sorted list decides, not the age. A null name finds nothing.
TEST_F(LayerTest, FindLayerByNameIgnoresCaseAndTakesTheLowerDepth) {
    room.CreateLayer(10, "background");
    CLayer* upper = room.CreateLayer(-5, "BACKGROUND");
    struct Case {
        const char* name;
        CLayer* expected;
    };
    const Case cases[] = {
        {"Background", upper}, {"background", upper}, {"fore", nullptr}, {nullptr, nullptr}};
    for (const Case& c : cases)
        EXPECT_EQ(room.FindLayerByName(c.name), c.expected) << (c.name != nullptr ? c.name : "null");
}

// With true only auto-created layers count. At depth 100 the named layer is then passed over and
// the next one, at 200, is already too deep, so the answer is null. With false the named layer is
// found.
TEST_F(LayerTest, FindLayerAtDepthStopsAtTheFirstDeeperLayer) {
    CLayer* plain = room.CreateLayer(100, "plain");
    CLayer* deeper = room.CreateLayerAtDepth(200);
    EXPECT_EQ(room.FindLayerAtDepth(100, true), nullptr);
    EXPECT_EQ(room.FindLayerAtDepth(100, false), plain);
    EXPECT_EQ(room.FindLayerAtDepth(200, true), deeper);
}

// A layer's list has three parts: elements of active instances at the head, then the other
// elements with the newest first, then elements of deactivated instances at the tail.
TEST_F(LayerTest, ElementsFollowTheOrderRule) {
    CLayer* layer = room.CreateLayer(0, "l");
    auto* background = AllocElement<CLayerBackgroundElement>();
    room.AddLayerElement(layer, background, false);
    auto* instanceElement = AllocElement<CLayerInstanceElement>();
    room.AddLayerElement(layer, instanceElement, false);
    // A deactivated instance's element at the tail.
    CInstance* sleeping = Instance(0.0f);
    sleeping->m_flags |= INSTANCE_FLAG_DEACTIVATED;
    auto* sleepingElement = AllocElement<CLayerInstanceElement>();
    sleepingElement->instanceId = sleeping->m_id;
    sleepingElement->instance = sleeping;
    // AddLayerElement returns the id of the element it adds; here the element is linked directly,
    // so its id is drawn by hand before the link.
    sleepingElement->id = NextLayerElementId();
    room.LinkElementToLayer(layer, sleepingElement, true);
    // Later elements stand behind the leading instances, in front of the
    // older ones.
    auto* a = AllocElement<CLayerSpriteElement>();
    auto* b = AllocElement<CLayerSpriteElement>();
    auto* c = AllocElement<CLayerSpriteElement>();
    for (CLayerElement* sprite :
         {static_cast<CLayerElement*>(a), static_cast<CLayerElement*>(b), static_cast<CLayerElement*>(c)})
        room.AddLayerElement(layer, sprite, false);
    // Each sprite went in right behind the leading instance element and pushed the older ones
    // back, which gives c, b, a and then the background. The sleeping instance's element stayed at
    // the tail although it was linked before the sprites.
    EXPECT_EQ(ElementIds(layer), (std::vector<int32_t>{instanceElement->id, c->id, b->id, a->id,
                                                       background->id, sleepingElement->id}));
    EXPECT_EQ(layer->elementCount, 6);
    CLayer* found = nullptr;
    // The look-up can also report the layer that holds the element; a null pointer for the layer
    // is accepted as well.
    EXPECT_EQ(room.FindElement(b->id, &found), b);
    EXPECT_EQ(found, layer);
    EXPECT_EQ(room.FindElement(b->id, nullptr), b); // from the cache
    EXPECT_EQ(room.FindElement(12345678, nullptr), nullptr);
    EXPECT_EQ(room.GetLayerIdOfInstance(sleeping->m_id), layer->id);
}

// Both rounds remove the only element of an auto-created layer. The element is gone each time, but
// the empty layer goes only with destroyEmpty set.
TEST_F(LayerTest, RemovingTheLastElementOfAnAutoLayerDestroysItOnlyWhenAsked) {
    for (const bool destroyEmpty : {true, false}) {
        CLayer* layer = room.CreateLayerAtDepth(5);
        // The id is copied because the layer may be destroyed by the removal, after which its
        // record must not be read.
        const int32_t layerId = layer->id;
        const int32_t id = room.AddLayerElement(layer, AllocElement<CLayerSpriteElement>(), false);
        room.RemoveElement(id, destroyEmpty, false);
        EXPECT_EQ(room.FindElement(id, nullptr), nullptr);
        // Compares "the layer is missing" with the flag, so one line covers both rounds.
        EXPECT_EQ(room.FindLayer(layerId) == nullptr, destroyEmpty);
        room.DestroyAllLayers();
    }
}

// DestroyLayer calls the hook for each instance on the layer, and the hook calls DestroyLayer for
// the same layer while the outer call is still at work. The inner call has to return without
// effect, or instances would be destroyed twice and the list would change under the outer loop.
TEST_F(LayerTest, DestroyingALayerDestroysItsInstancesAndANestedDestroyDoesNothing) {
    CLayer* layer = room.CreateLayer(0, "things");
    CInstance* one = Instance(0.0f);
    CInstance* two = Instance(0.0f);
    room.AddInstanceToLayer(layer, one);
    room.AddInstanceToLayer(layer, two);
    // The destroyer's context: the room, its layer and the ids destroyed.
    struct Destroying {
        CRoom* room;
        int32_t layerId;
        std::vector<int32_t> destroyed;
    } destroying{&room, layer->id, {}};
    // The Destroy event destroys the same layer again.
    SetLayerInstanceDestroyer(
        [](void* context, int32_t id) {
            // The lambda captures nothing, so everything it needs comes in through the context
            // pointer.
            auto* d = static_cast<Destroying*>(context);
            d->destroyed.push_back(id);
            d->room->DestroyLayer(d->layerId);
        },
        &destroying);
    room.DestroyLayer(layer->id);
    // The id comes from the context copy, since the layer's record is no longer valid here.
    EXPECT_EQ(room.FindLayer(destroying.layerId), nullptr);
    EXPECT_EQ(room.layerCount, 0);
    // Exactly two: no instance was skipped, and the nested calls did not report one again.
    EXPECT_EQ(destroying.destroyed.size(), 2u);
    // The hook only records ids and destroys no instance, so both can still be read. Their ties to
    // the layer were undone by DestroyLayer itself.
    EXPECT_EQ(one->m_flags & INSTANCE_FLAG_ON_LAYER, 0u);
    EXPECT_EQ(two->m_layerId, -1);
}

// Destroying a layer throws at an element whose kind it doesn't know. The layer must be left in a
// state from which a second call can finish the work.
TEST_F(LayerTest, AnElementOfUnknownKindIsUnlinkedBeforeTheError) {
    CLayer* layer = room.CreateLayer(0, "odd");
    // A local object, not a record from a pool. It has to be out of the layer's list before this
    // function returns, or the room would keep a pointer to a dead object.
    CLayerElement odd(42);
    odd.id = NextLayerElementId();
    room.LinkElementToLayer(layer, &odd, false);
    room.AddLayerElement(layer, AllocElement<CLayerTileElement>(), false);
    std::string message;
    try {
        room.DestroyLayer(layer->id);
    } catch (const VVQXLException& error) {
        message = error.what();
    }
    EXPECT_NE(message.find("Trying to remove layer element of unknown type: 42"), std::string::npos)
        << message;
    EXPECT_EQ(odd.layer, nullptr);
    // The mark that turns nested destroys into no-ops has to be cleared when the error leaves the
    // function. If it stayed set, the second attempt below would do nothing and the layer would
    // remain.
    EXPECT_FALSE(layer->beingDestroyed);
    // A second attempt finishes the layer.
    room.DestroyLayer(layer->id);
    EXPECT_EQ(room.layerCount, 0);
}

// Depth 12.7 is cut to 12. The named layer already stands at 12 but is not auto-created, so it is
// not used and a new auto layer is made. The instance then takes the layer's depth, 12.0, as its
// own.
TEST_F(LayerTest, InstancesGoToAutoLayersOfTheirTruncatedDepth) {
    CLayer* named = room.CreateLayer(12, "named");
    CInstance* instance = Instance(12.7f);
    room.PlaceInstanceOnLayer(instance);
    CLayer* layer = room.FindLayer(instance->m_layerId);
    ASSERT_NE(layer, nullptr);
    EXPECT_NE(layer, named);
    EXPECT_TRUE(layer->autoCreated);
    EXPECT_EQ(layer->depth, 12);
    EXPECT_EQ(instance->depth, 12.0f);
    EXPECT_NE(instance->m_flags & INSTANCE_FLAG_ON_LAYER, 0u);
    // A second instance of that depth shares the auto layer.
    CInstance* other = Instance(12.2f);
    room.PlaceInstanceOnLayer(other);
    EXPECT_EQ(other->m_layerId, layer->id);
    // Adding it twice prints and changes nothing.
    other->m_flags &= ~INSTANCE_FLAG_ON_LAYER;
    ConsoleCapture console;
    // The instance's on-layer flag was cleared just before, so the refusal has to come from the
    // element it already has and not from the flag.
    room.AddInstanceToLayer(named, other);
    EXPECT_NE(console.Joined().find("multiple times to a layer"), std::string::npos);
    // Both instances are still on the auto layer and no third element was made.
    EXPECT_EQ(layer->elementCount, 2);
}

// An instance alone on its auto layer takes the layer along on a small depth change and keeps the
// layer's id. On a larger one it goes to a layer of the new depth, and the old one is destroyed
// because it is empty.
TEST_F(LayerTest, ADepthChangeMovesTheLoneAutoLayerOrTheInstance) {
    struct Case {
        float newDepth;
        bool layerMoves;
    };
    // All start at depth 100. Changes of 10 and 9.5 move the layer, changes of 30 in either
    // direction move the instance. The new depth is truncated, so 90.5 puts the layer at 90.
    const Case cases[] = {{110.0f, true}, {130.0f, false}, {90.5f, true}, {70.0f, false}};
    for (const Case& c : cases) {
        CInstance* instance = Instance(100.0f);
        room.PlaceInstanceOnLayer(instance);
        const int32_t oldLayer = instance->m_layerId;
        instance->depth = c.newDepth;
        room.ApplyInstanceLayerChange(instance);
        CLayer* layer = room.FindLayer(instance->m_layerId);
        ASSERT_NE(layer, nullptr) << c.newDepth;
        EXPECT_EQ(layer->depth, static_cast<int32_t>(c.newDepth)) << c.newDepth;
        // An unchanged layer id means that the layer itself moved.
        EXPECT_EQ(instance->m_layerId == oldLayer, c.layerMoves) << c.newDepth;
        // The instance moved away: its old auto layer was left empty and went.
        if (!c.layerMoves) {
            EXPECT_EQ(room.FindLayer(oldLayer), nullptr) << c.newDepth;
        }
        EXPECT_EQ(room.layerCount, 1) << c.newDepth;
        room.DestroyAllLayers();
        // The instance stays in the active list until TearDown, so its mark of being on a layer is
        // taken off together with the layers.
        instance->m_flags &= ~INSTANCE_FLAG_ON_LAYER;
    }
}

// With the last argument true, an auto-created layer moved to the depth of another one is
// dissolved into it. Its elements and instances change over to the target, and its own id stops
// being valid.
TEST_F(LayerTest, MovingAnAutoLayerOntoAnotherMergesItAndKeepsTheGroups) {
    CLayer* target = room.CreateLayerAtDepth(10);
    CLayer* moving = room.CreateLayerAtDepth(20);
    CInstance* a = Instance(10.0f);
    CInstance* b = Instance(20.0f);
    room.AddInstanceToLayer(target, a);
    const int32_t targetSprite = room.AddLayerElement(target, AllocElement<CLayerSpriteElement>(), false);
    room.AddInstanceToLayer(moving, b);
    const int32_t movingSprite = room.AddLayerElement(moving, AllocElement<CLayerSpriteElement>(), false);
    const int32_t movingId = moving->id;
    room.SetLayerDepth(moving, 10, true);
    EXPECT_EQ(room.FindLayer(movingId), nullptr);
    EXPECT_EQ(room.layerCount, 1);
    EXPECT_EQ(b->m_layerId, target->id);
    // The merge joins part by part: instance elements stay ahead of the sprites, and within each
    // part the moved elements stand before the target's own. The result is b, a, moving sprite,
    // target sprite.
    EXPECT_EQ(ElementIds(target),
              (std::vector<int32_t>{room.FindInstanceElement(b->m_id)->id,
                                    room.FindInstanceElement(a->m_id)->id, movingSprite, targetSprite}));
    EXPECT_EQ(target->elementCount, 4);
    CLayer* found = nullptr;
    // A look-up by id has to name the new layer and not the one the element came from.
    room.FindElement(movingSprite, &found);
    EXPECT_EQ(found, target);
}

// With the last argument false each layer is only taken out and put back at its sorted place.
// Moving a to 15 puts it between 10 and 20, c at -1 becomes the first and b at 99 the last, so the
// final order is c, a, b.
TEST_F(LayerTest, SetLayerDepthWithoutMergeReordersTheList) {
    CLayer* a = room.CreateLayer(0, "a");
    CLayer* b = room.CreateLayer(10, "b");
    CLayer* c = room.CreateLayer(20, "c");
    room.SetLayerDepth(a, 15, false);
    EXPECT_EQ(Depths(), (std::vector<int32_t>{10, 15, 20}));
    room.SetLayerDepth(c, -1, false);
    EXPECT_EQ(Depths(), (std::vector<int32_t>{-1, 10, 15}));
    room.SetLayerDepth(b, 99, false);
    EXPECT_EQ(room.lastLayer, b);
    EXPECT_EQ(room.firstLayer, c);
    EXPECT_EQ(room.layerCount, 3);
}

// A header byte with the top bit set repeats the next word, and its low seven bits hold the number
// of cells less one: 0x83 stands for four. Without the top bit it gives the number of literal
// words that follow: 0x02 means two, and 0x00 means none.
TEST(LayerCellTest, PackedCellsDecode) {
    struct Case {
        const char* label;
        std::vector<uint8_t> bytes;
        int32_t count;
        std::vector<uint32_t> cells;
        bool mismatch;
    };
    // Words are stored with the lowest byte first.
    auto word = [](uint32_t w) {
        return std::vector<uint8_t>{uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)};
    };
    auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> all;
        for (const auto& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    // The last three streams don't match the cell count. A run of four for two cells stops at the
    // end of the cells, one word where two are announced leaves the second cell 0, and a word cut
    // after two bytes writes nothing.
    const std::vector<Case> cases = {
        {"repeat", join({{0x83}, word(7)}), 4, {7, 7, 7, 7}, false},
        {"literal", join({{0x02}, word(1), word(2)}), 2, {1, 2}, false},
        {"empty header", join({{0x00}, {0x81}, word(5)}), 2, {5, 5}, false},
        {"runs over", join({{0x83}, word(9)}), 2, {9, 9}, true},
        {"ends early", join({{0x02}, word(3)}), 2, {3, 0}, true},
        {"cut word", join({{0x81}, {1, 2}}), 2, {0, 0}, true},
    };
    for (const Case& c : cases) {
        // One guard cell behind the cells.
        std::vector<uint32_t> cells(static_cast<size_t>(c.count), 0);
        cells.push_back(0xEEEEEEEEu);
        ConsoleCapture console;
        const int32_t got =
            DecodeTilemapCells(c.bytes.data(), c.bytes.size(), cells.data(), c.count, nullptr);
        // The returned count has to reveal a mismatch even when the cells look complete: in "runs
        // over" both cells are filled, yet the result may not be 2.
        EXPECT_EQ(got != c.count, c.mismatch) << c.label;
        EXPECT_EQ(console.Joined().find("size mismatch") != std::string::npos, c.mismatch) << c.label;
        EXPECT_EQ(std::vector<uint32_t>(cells.begin(), cells.begin() + c.count), c.cells) << c.label;
        EXPECT_EQ(cells.back(), 0xEEEEEEEEu) << c.label << ": wrote past the cells";
    }
}

// The low bits of 0x30000005 hold the index 5. The bits 0x10000000 and 0x20000000 are both set and
// read as mirrored and flipped; the rotation bit is clear.
TEST(LayerCellTest, TileCellBits) {
    const TileCell cell = 0x30000005u;
    EXPECT_EQ(TileCellIndex(cell), 5u);
    EXPECT_TRUE(TileCellMirrored(cell));
    EXPECT_TRUE(TileCellFlipped(cell));
    EXPECT_FALSE(TileCellRotated(cell));
}

// Depths are held between -16000 and 16000, and values inside that range pass unchanged, fractions
// included.
TEST(LayerSmallTest, DepthClamp) {
    EXPECT_EQ(ClampDepth(-20000.0f), -16000.0f);
    EXPECT_EQ(ClampDepth(20000.0f), 16000.0f);
    EXPECT_EQ(ClampDepth(12.5f), 12.5f);
}

TEST_F(LayerTest, BackgroundsAnimateAndWrapByTheSpriteFrameCount) {
    CSprite& sprite = *sprite_test::New();
    sprite.num_subimages = 3;
    Sprite_SetEntry(0, &sprite);
    // The game clock is shared by all tests, so its rate is saved here and put back at the end.
    const double savedFps = g_GameClock.GetSetFPS();
    g_GameClock.SetFPS(60.0);
    CLayer* layer = room.CreateLayer(0, "bg");
    layer->hSpeed = 2.0f;
    auto* background = AllocElement<CLayerBackgroundElement>();
    background->data = new CLayerBackgroundData();
    background->data->spriteIndex = 0;
    background->data->imageSpeed = 15.0f;
    background->data->imageIndex = 2.9f;
    room.AddLayerElement(layer, background, false);
    room.UpdateLayerScrolling();
    EXPECT_NEAR(background->data->imageIndex, 0.15f, 1e-5f);
    EXPECT_EQ(layer->xOffset, 2.0f);
    background->data->speedType = 1;
    background->data->imageSpeed = -1.0f;
    background->data->imageIndex = 0.5f;
    room.UpdateLayerScrolling();
    EXPECT_NEAR(background->data->imageIndex, 2.5f, 1e-5f);
    InitSprites();
    g_GameClock.SetFPS(savedFps);
}

// The scrolling passes over layers without backgrounds or tilemaps: a
// background behind instance elements animates while it is on the layer,
// and again when it comes back after being removed.
TEST_F(LayerTest, ABackgroundBehindInstancesAnimatesWhileItIsOnTheLayer) {
    CSprite& sprite = *sprite_test::New();
    sprite.num_subimages = 4;
    Sprite_SetEntry(0, &sprite);
    const double savedFps = g_GameClock.GetSetFPS();
    g_GameClock.SetFPS(60.0);
    CLayer* layer = room.CreateLayer(0, "mixed");
    layer->hSpeed = 1.0f;
    // The instance elements stand at the head of the list, so the update has to get past them to
    // reach the background.
    for (int i = 0; i < 3; ++i)
        room.AddLayerElement(layer, AllocElement<CLayerInstanceElement>(), false);
    const auto addBackground = [&] {
        auto* background = AllocElement<CLayerBackgroundElement>();
        background->data = new CLayerBackgroundData();
        background->data->spriteIndex = 0;
        background->data->speedType = 1;
        background->data->imageSpeed = 1.0f;
        const int32_t id = room.AddLayerElement(layer, background, false);
        return std::pair{id, background};
    };
    auto [id, background] = addBackground();
    // The layer counts the elements that need animating. The scrolling pass relies on this count
    // to leave out the element walk, so adding and removing must both keep it exact: a count left
    // at 0 would freeze the background.
    EXPECT_EQ(layer->animatedElementCount, 1);
    room.UpdateLayerScrolling();
    EXPECT_EQ(background->data->imageIndex, 1.0f);
    room.RemoveElement(id, false, false);
    EXPECT_EQ(layer->animatedElementCount, 0);
    room.UpdateLayerScrolling();
    // Two steps at a speed of 1 give 2. The offset moves on even in the step in which the count
    // was 0.
    EXPECT_EQ(layer->xOffset, 2.0f) << "the layer scrolls without elements to animate";
    auto [again, back] = addBackground();
    EXPECT_EQ(layer->animatedElementCount, 1);
    room.UpdateLayerScrolling();
    room.UpdateLayerScrolling();
    // The second background is a new one that starts at frame 0, and two steps at one frame per
    // step bring it to 2.
    EXPECT_EQ(back->data->imageIndex, 2.0f);
    // The backgrounds go before the sprites are reset, so none is left that names sprite 0.
    room.DestroyAllLayers();
    InitSprites();
    g_GameClock.SetFPS(savedFps);
}

// A string is refused with an error that names the script function, and the layer's begin script
// stays unset. A number is taken as a script reference.
TEST_F(LayerTest, AScriptSetterRefusesAString) {
    CLayer* layer = room.CreateLayer(0, "s");
    RValue text;
    CreateStringValue(&text, "nope");
    std::string message;
    try {
        Layer_SetBeginScript(layer, &text);
    } catch (const VVQXLException& error) {
        message = error.what();
    }
    // Stands after the catch, so the string is released whether the setter threw or not.
    text.ReleaseIfCounted();
    EXPECT_NE(message.find("layer_script_begin :: invalid script reference"), std::string::npos) << message;
    const RValue script = MakeRealValue(3.0);
    Layer_SetEndScript(layer, &script);
    EXPECT_TRUE(Layer_HasScript(&layer->endScript));
    EXPECT_FALSE(Layer_HasScript(&layer->beginScript));
}

// ---------------------------------------------------------------------------
// Room data.

// A little game data block: texts and records appended, offsets patched.
class Block {
public:
    Block() : bytes(4, 0) {} // offset 0 means "none"
    uint32_t Here() const { return static_cast<uint32_t>(bytes.size()); }
    // Appends the characters with their terminating zero and returns the offset of the first one,
    // which is what the records store.
    uint32_t Text(const char* text) {
        const uint32_t at = Here();
        bytes.insert(bytes.end(), text, text + std::strlen(text) + 1);
        return at;
    }
    // Writes the lowest byte first and returns where the word starts, so the first word of a
    // record also yields the record's offset.
    uint32_t U32(uint32_t value) {
        const uint32_t at = Here();
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(value >> (8 * i)));
        return at;
    }
    uint32_t F32(float value) {
        uint32_t bits;
        std::memcpy(&bits, &value, 4);
        return U32(bits);
    }
    void Byte(uint8_t value) { bytes.push_back(value); }
    // Overwrites four bytes in place and does not grow the block: at + 4 must not exceed its size.
    void Patch(uint32_t at, uint32_t value) { std::memcpy(&bytes[at], &value, 4); }
    // The layer record head: name, id, type, depth, offsets, speeds, visible,
    // effect enabled, effect type, properties.
    void LayerHead(uint32_t name, int32_t id, int32_t type, int32_t depth, uint32_t effect,
                   const std::vector<std::array<uint32_t, 3>>& properties) {
        // The head is twelve words, 48 bytes, followed by three words for each property. The data
        // of the layer's own type comes right after that, so it starts at offset 48 when there are
        // no properties.
        U32(name);
        U32(static_cast<uint32_t>(id));
        U32(static_cast<uint32_t>(type));
        U32(static_cast<uint32_t>(depth));
        F32(1.5f);
        F32(2.5f);
        F32(0.5f);
        F32(-0.5f);
        U32(1);
        U32(1);
        U32(effect);
        U32(static_cast<uint32_t>(properties.size()));
        for (const auto& property : properties)
            for (uint32_t word : property)
                U32(word);
    }
    std::vector<uint8_t> bytes;
};

// The block together with the offset of its layer list, the entry point that BuildLayersFromChunk
// is given.
struct LayerFile {
    Block block;
    uint32_t list = 0;
};

// Five layers: background (type 1), instances (2), assets (3), tilemap (4)
// and effect (6).
LayerFile MakeLayerFile() {
    // Records refer to each other by offset, so whatever is pointed to is appended first: texts,
    // then asset records, then their lists, then the layers and at last the layer list.
    LayerFile file;
    Block& b = file.block;
    const uint32_t bgName = b.Text("my gui_gui_layer here");
    const uint32_t instName = b.Text("Instances_gui_layer");
    const uint32_t assetName = b.Text("Assets");
    const uint32_t tileName = b.Text("Tiles");
    const uint32_t fxName = b.Text("Effect");
    const uint32_t fxType = b.Text("_filter_tint");
    const uint32_t weight = b.Text("g_Weight");
    const uint32_t colour = b.Text("g_Tint");
    const uint32_t sampler = b.Text("g_Texture");
    const uint32_t v05 = b.Text("0.5");
    const uint32_t v025 = b.Text("0.25");
    const uint32_t png = b.Text("pic.png");
    const uint32_t red = b.Text("#FF0000FF");
    const uint32_t spriteA = b.Text("spriteA");
    const uint32_t spriteB = b.Text("spriteB");
    const uint32_t hello = b.Text("hello");
    // Asset records.
    auto spriteRecord = [&](uint32_t name, int32_t index) {
        // The record starts at its name word. The 2.0 near the end is the frame the test later
        // finds in both imageIndex and sequencePosition.
        const uint32_t at = b.U32(name);
        b.U32(static_cast<uint32_t>(index));
        b.U32(10);
        b.U32(20);
        b.F32(1.0f);
        b.F32(1.0f);
        b.U32(0xFFFFFFFFu);
        b.F32(1.0f);
        b.U32(0);
        b.F32(2.0f);
        b.F32(45.0f);
        return at;
    };
    const uint32_t sa = spriteRecord(spriteA, 3);
    const uint32_t sb = spriteRecord(spriteB, 4);
    // Position 5 and 6, then the values 1 to 7. Being all different, they show in the test which
    // word lands in which field: the sprite index reads 1, the left edge 2 and the height 5.
    const uint32_t tileRecord = b.U32(5);
    b.U32(6);
    for (int i = 0; i < 7; ++i)
        b.U32(static_cast<uint32_t>(i + 1));
    b.F32(1.0f);
    b.F32(1.0f);
    b.U32(0x80FFFFFFu);
    // Ten zero words stand before the text's offset and six after it; only the text itself is
    // checked later.
    const uint32_t textRecord = b.U32(0);
    for (int i = 0; i < 9; ++i)
        b.U32(0);
    b.U32(hello);
    for (int i = 0; i < 6; ++i)
        b.U32(0);
    // A list is its length followed by that many offsets.
    const uint32_t spriteList = b.U32(2);
    b.U32(sa);
    b.U32(sb);
    const uint32_t tileList = b.U32(1);
    b.U32(tileRecord);
    const uint32_t textList = b.U32(1);
    b.U32(textRecord);

    const uint32_t bg = b.Here();
    b.LayerHead(bgName, 1, 1, 300, 0, {});
    // The third word is the sprite index 7 and the fourth switches horizontal tiling on. The top
    // byte of the last one, 0x40, is the alpha: 64 of 255.
    for (uint32_t w : {1u, 0u, 7u, 1u, 0u, 0u, 0x40FFFFFFu})
        b.U32(w);
    b.F32(1.0f);
    b.F32(15.0f);
    b.U32(0);
    const uint32_t inst = b.Here();
    b.LayerHead(instName, 2, 2, 100, 0, {});
    b.U32(3);
    for (uint32_t id : {100001u, 100002u, 100003u})
        b.U32(id);
    const uint32_t assets = b.Here();
    b.LayerHead(assetName, 3, 3, 200, 0, {});
    // Five list offsets in a fixed order: tiles, sprites, two lists that are absent (0) and texts.
    for (uint32_t w : {tileList, spriteList, 0u, 0u, textList})
        b.U32(w);
    const uint32_t tiles = b.Here();
    b.LayerHead(tileName, 4, 4, 400, 0, {});
    // The second and third words are the map's size, 3 by 2. The packed stream after them must
    // yield exactly six cells: four times 7 from the run, then two literal words.
    b.U32(2);
    b.U32(3);
    b.U32(2);
    b.Byte(0x83);
    b.U32(7);
    b.Byte(0x02);
    b.U32(0x30000005u);
    b.U32(8);
    const uint32_t fx = b.Here();
    // A property is its type, its name and its value. The two g_Weight entries are one parameter
    // with two values, and the entry of type 2 is a sampler, which the reader leaves out.
    b.LayerHead(fxName, 9, 6, 50, fxType,
                {{0, weight, v05}, {0, weight, v025}, {2, sampler, png}, {1, colour, red}});
    file.list = b.U32(5);
    for (uint32_t at : {bg, inst, assets, tiles, fx})
        b.U32(at);
    return file;
}

TEST_F(LayerTest, RoomDataBuildsEveryLayerType) {
    LayerFile file = MakeLayerFile();
    ASSERT_TRUE(BuildLayersFromChunk(&room, file.block.bytes.data(), file.block.bytes.size(), file.list));
    // The file lists the depths as 300, 100, 200, 400, 50; the room sorts them.
    EXPECT_EQ(Depths(), (std::vector<int32_t>{50, 100, 200, 300, 400}));
    struct Case {
        const char* name;
        int32_t pass;
        std::vector<int32_t> kinds;
    };
    // The pass follows from the layer's name, and the text is matched inside it too. The first
    // name contains "_gui_layer" just as the second does, but its longer "gui_gui_layer" decides,
    // so it gets the GUI pass and the other the port pass.
    const Case cases[] = {
        {"my gui_gui_layer here", kLayerPassGui, {kLayerElementBackground}},
        {"Instances_gui_layer", kLayerPassPort, {2, 2, 2}},
        {"Assets",
         kLayerPassRoom,
         {kLayerElementText, kLayerElementSprite, kLayerElementSprite, kLayerElementTile}},
        {"Tiles", kLayerPassRoom, {kLayerElementTilemap}},
        {"Effect", kLayerPassRoom, {}},
    };
    for (const Case& c : cases) {
        CLayer* layer = room.FindLayerByName(c.name);
        ASSERT_NE(layer, nullptr) << c.name;
        EXPECT_EQ(layer->pass, c.pass) << c.name;
        EXPECT_EQ(ElementKinds(layer), c.kinds) << c.name;
    }
    // Reverse file order.
    CLayer* instances = room.FindLayerByName("Instances_gui_layer");
    std::vector<int32_t> ids;
    for (CLayerElement* e = instances->firstElement; e != nullptr; e = e->next)
        ids.push_back(static_cast<CLayerInstanceElement*>(e)->instanceId);
    EXPECT_EQ(ids, (std::vector<int32_t>{100003, 100002, 100001}));
    CLayer* assets = room.FindLayerByName("Assets");
    // The asset lists are read as tiles, sprites, texts, and each new element goes to the front.
    // That puts the text first, then spriteB, then spriteA, and the tile last.
    auto* firstSprite = static_cast<CLayerSpriteElement*>(assets->firstElement->next);
    EXPECT_STREQ(firstSprite->name, "spriteB");
    EXPECT_EQ(firstSprite->imageIndex, 2.0f);
    EXPECT_EQ(firstSprite->sequencePosition, 2.0f);
    EXPECT_STREQ(static_cast<CLayerTextElement*>(assets->firstElement)->text, "hello");
    auto* tile = static_cast<CLayerTileElement*>(assets->lastElement);
    EXPECT_TRUE(tile->visible);
    EXPECT_EQ(tile->x, 5.0f);
    EXPECT_EQ(tile->spriteIndex, 1);
    EXPECT_EQ(tile->height, 5);
    EXPECT_EQ(tile->regionLeft, 2);
    // The background's settings.
    auto* background = static_cast<CLayerBackgroundElement*>(room.FindLayer(1)->firstElement);
    ASSERT_NE(background->data, nullptr);
    EXPECT_EQ(background->data->spriteIndex, 7);
    EXPECT_TRUE(background->data->htiled);
    EXPECT_NEAR(background->data->alpha, 64.0f / 255.0f, 1e-6f);
    EXPECT_EQ(background->data->imageSpeed, 15.0f);
    EXPECT_EQ(room.FindLayer(1)->xOffset, 1.5f);
    // The effect: two parameters, the sampler dropped.
    const LayerEffectInfo* effect = room.FindLayer(9)->effectInfo;
    ASSERT_NE(effect, nullptr);
    EXPECT_FALSE(effect->appliesToOwnLayer);
    ASSERT_EQ(effect->ParamCount(), 2);
    // The parameters keep their values as raw bytes, four for each float, so they are copied out
    // before comparing.
    auto floats = [](const LayerEffectParam& p) {
        std::vector<float> values(p.bytes.size() / 4);
        std::memcpy(values.data(), p.bytes.data(), p.bytes.size());
        return values;
    };
    EXPECT_EQ(effect->params[0].name, "g_Weight");
    EXPECT_EQ(floats(effect->params[0]), (std::vector<float>{0.5f, 0.25f}));
    // Each pair of hex digits of the colour becomes one component between 0 and 1: FF gives 1 and
    // 00 gives 0. That makes four floats, hence the count of 4.
    EXPECT_EQ(floats(effect->params[1]), (std::vector<float>{1.0f, 0.0f, 0.0f, 1.0f}));
    EXPECT_EQ(effect->params[1].count, 4);
    // A layer made now takes an id above the room data's.
    EXPECT_GT(room.CreateLayer(0, nullptr)->id, 9);
}

// A room resource is the pattern for a running room. The copy has its own layers and elements
// under the same ids, with the tilemap's packed stream unpacked into cells.
TEST_F(LayerTest, ACopyDecodesTheCellsAndKeepsTheIds) {
    LayerFile file = MakeLayerFile();
    ASSERT_TRUE(BuildLayersFromChunk(&room, file.block.bytes.data(), file.block.bytes.size(), file.list));
    CRoom running;
    running.CopyLayersFrom(&room);
    EXPECT_EQ(running.layerCount, room.layerCount);
    CLayer* tiles = running.FindLayer(4);
    ASSERT_NE(tiles, nullptr);
    auto* tilemap = static_cast<CLayerTilemapElement*>(tiles->firstElement);
    ASSERT_NE(tilemap->cells, nullptr);
    // The run 0x83 with word 7 gives the first four cells, the literal pair the last two.
    EXPECT_EQ(std::vector<uint32_t>(tilemap->cells, tilemap->cells + 6),
              (std::vector<uint32_t>{7, 7, 7, 7, 0x30000005u, 8}));
    // The copy holds the elements in the reverse of the resource's order.
    CLayer* source = room.FindLayer(3);
    std::vector<int32_t> ids = ElementIds(source);
    std::reverse(ids.begin(), ids.end());
    // Elements are copied from the head on and each goes in front of the ones before it, which
    // turns the order round. The resource held them in reverse file order, so the running room has
    // the file's order again.
    EXPECT_EQ(ElementIds(running.FindLayer(3)), ids);
    running.DestroyAllLayers();
}

TEST_F(LayerTest, MalformedRoomDataIsRefused) {
    struct Case {
        const char* label;
        int32_t cut; // bytes cut from the end, or
        bool badRun; // a tilemap stream one cell short
    };
    const Case cases[] = {{"list past the end", 8, false}, {"cells short", 0, true}};
    for (const Case& c : cases) {
        LayerFile file = MakeLayerFile();
        if (c.badRun) {
            // The tilemap record claims far more cells than the rest of the
            // block can pack.
            uint32_t tilesAt;
            // The layer list is a count and then the offsets. Skipping four bytes and three
            // offsets leads to the fourth layer, the tilemap.
            std::memcpy(&tilesAt, &file.block.bytes[file.list + 4 + 4 * 3], 4);
            // The head takes 48 bytes and the third word after it is the map's height. With a
            // width of 3 the record now claims 300000 cells, which has to be refused by the bytes
            // left, before any cells are unpacked.
            file.block.Patch(tilesAt + 48 + 8, 100000);
        } else {
            // The list is the last thing in the block and has five entries. A count of 1000 would
            // read far past the end.
            file.block.Patch(file.list, 1000);
        }
        ConsoleCapture console;
        CRoom bad;
        EXPECT_FALSE(BuildLayersFromChunk(&bad, file.block.bytes.data(), file.block.bytes.size(), file.list))
            << c.label;
        // Layers built before the refusal may still be in the room, so they are given back here.
        bad.DestroyAllLayers();
    }
}

// Room start settles every case at once: an element whose instance exists is bound to it, one with
// an unknown id is removed, and an instance without an element gets an auto layer of its depth.
TEST_F(LayerTest, RoomStartBindsPlacesAndDropsStaleInstanceElements) {
    CLayer* layer = room.CreateLayer(0, "Instances");
    CInstance* bound = Instance(0.0f);
    CInstance* loose = Instance(33.0f);
    CInstance* sleeping = Instance(0.0f);
    sleeping->m_flags |= INSTANCE_FLAG_DEACTIVATED;
    for (int32_t id : {bound->m_id, sleeping->m_id, 999999}) {
        auto* element = AllocElement<CLayerInstanceElement>();
        element->instanceId = id;
        room.AddLayerElement(layer, element, false);
    }
    const int32_t sprite = room.AddLayerElement(layer, AllocElement<CLayerSpriteElement>(), false);
    room.PrepareLayersAtStart();
    EXPECT_EQ(bound->m_layerId, layer->id);
    EXPECT_EQ(bound->depth, 0.0f);
    CLayer* autoLayer = room.FindLayer(loose->m_layerId);
    ASSERT_NE(autoLayer, nullptr);
    EXPECT_TRUE(autoLayer->autoCreated);
    EXPECT_EQ(autoLayer->depth, 33);
    EXPECT_EQ(room.FindInstanceElement(999999), nullptr);
    // Binding also sorts. The bound instance's element moves ahead of the sprite, and the
    // deactivated one's goes to the tail.
    EXPECT_EQ(ElementIds(layer), (std::vector<int32_t>{room.FindInstanceElement(bound->m_id)->id, sprite,
                                                       room.FindInstanceElement(sleeping->m_id)->id}));
    // Room end undoes the binding.
    room.ReleaseLayerInstances();
    EXPECT_EQ(bound->m_flags & INSTANCE_FLAG_ON_LAYER, 0u);
}

} // namespace

namespace {

// An instance element's place depends on whether its instance is active. Changing the flag alone
// moves nothing: UpdateInstanceElementList has to be called after it to bring the list in line.
TEST_F(LayerTest, InstanceElementsMoveWithActivationAndLeaveTheirLayer) {
    CLayer* layer = room.CreateLayer(0, "l");
    CLayer* other = room.CreateLayer(1, "other");
    CInstance* a = Instance(0.0f);
    CInstance* b = Instance(0.0f);
    room.AddInstanceToLayer(layer, a);
    room.AddInstanceToLayer(layer, b);
    const int32_t sprite = room.AddLayerElement(layer, AllocElement<CLayerSpriteElement>(), false);
    const int32_t ea = room.FindInstanceElement(a->m_id)->id;
    const int32_t eb = room.FindInstanceElement(b->m_id)->id;
    // The instance added last stands first, ahead of the older one.
    EXPECT_EQ(ElementIds(layer), (std::vector<int32_t>{eb, ea, sprite}));
    b->m_flags |= INSTANCE_FLAG_DEACTIVATED;
    room.UpdateInstanceElementList(b);
    EXPECT_EQ(ElementIds(layer), (std::vector<int32_t>{ea, sprite, eb}));
    b->m_flags &= ~INSTANCE_FLAG_DEACTIVATED;
    room.UpdateInstanceElementList(b);
    // A reactivated instance returns to the head of the list, not to the place it had among the
    // instances.
    EXPECT_EQ(ElementIds(layer), (std::vector<int32_t>{eb, ea, sprite}));
    // Named as on another layer: nothing changes but a console line.
    {
        ConsoleCapture console;
        room.RemoveInstanceElement(other, a);
        EXPECT_NE(console.Joined().find("Layer system integrity compromised, instance " +
                                        std::to_string(a->m_id) + " not on layer " +
                                        std::to_string(other->id)),
                  std::string::npos);
        // The element stays where it really is, so a wrong layer argument cannot upset the counts.
        EXPECT_EQ(layer->elementCount, 3);
    }
    room.RemoveInstanceFromLayer(a);
    EXPECT_EQ(room.FindInstanceElement(a->m_id), nullptr);
    EXPECT_EQ(a->m_layerId, -1);
    // Leaving the layer also takes away the collision space that the layer's pass had given.
    EXPECT_EQ(a->m_flags & (INSTANCE_FLAG_ON_LAYER | INSTANCE_FLAG_COLLISION_SPACE_1), 0u);
    // A layer that is gone only clears the instance's layer.
    b->m_layerId = 987654;
    room.RemoveInstanceFromLayer(b);
    EXPECT_EQ(b->m_flags & INSTANCE_FLAG_ON_LAYER, 0u);
}

// Joining a layer sets the collision flags from the layer's pass: none for the room pass, space 1
// for the port pass, both for the GUI pass.
TEST_F(LayerTest, TheLayerPassGivesTheInstanceItsCollisionSpace) {
    struct Case {
        int32_t pass;
        uint32_t flags;
    };
    const Case cases[] = {{kLayerPassRoom, 0},
                          {kLayerPassPort, INSTANCE_FLAG_COLLISION_SPACE_1},
                          {kLayerPassGui, INSTANCE_FLAG_COLLISION_SPACE_1 | INSTANCE_FLAG_COLLISION_SPACE_2}};
    for (const Case& c : cases) {
        CLayer* layer = room.CreateLayer(3, "pass");
        layer->pass = c.pass;
        CInstance* instance = Instance(7.0f);
        // Set beforehand to show that old flags are cleared and not just added to: in the room and
        // port passes it must be gone afterwards.
        instance->m_flags |= INSTANCE_FLAG_COLLISION_SPACE_2;
        room.AddInstanceToLayer(layer, instance);
        EXPECT_EQ(instance->m_flags & (INSTANCE_FLAG_COLLISION_SPACE_1 | INSTANCE_FLAG_COLLISION_SPACE_2),
                  c.flags);
        EXPECT_EQ(instance->depth, 3.0f);
        room.DestroyAllLayers();
    }
}

// The layer's only element names an instance that doesn't exist. Once room start drops that
// element the auto layer is empty, and it has to go in the same call.
TEST_F(LayerTest, RoomStartDestroysAnAutoLayerLeftEmpty) {
    CLayer* layer = room.CreateLayerAtDepth(40);
    auto* element = AllocElement<CLayerInstanceElement>();
    element->instanceId = 123456789; // never created
    room.AddLayerElement(layer, element, false);
    const int32_t layerId = layer->id;
    room.PrepareLayersAtStart();
    EXPECT_EQ(room.FindLayer(layerId), nullptr);
    EXPECT_EQ(room.layerCount, 0);
}

TEST_F(LayerTest, TheTargetRoomFallsBackFromTheKeptRoomToTheResourceToTheRunningRoom) {
    CRoom* const saved = Run_Room;
    Run_Room = &room;
    SetRoomCount(2);
    auto* resource = new CRoom();
    SetRoomSlot(1, resource, "rm_one");
    auto* kept = new CRoom();
    SetLiveRoom(1, kept);
    struct Case {
        int32_t target;
        bool keptPersistent;
        CRoom* expected;
    };
    // In turn: -1 selects no room, so the running one is used; slot 1 gives the kept room while
    // that is persistent and the resource otherwise; 5 is beyond the two slots and slot 0 is
    // empty, so both fall back to the running room.
    const Case cases[] = {
        {-1, true, &room}, {1, true, kept}, {1, false, resource}, {5, true, &room}, {0, true, &room},
    };
    for (const Case& c : cases) {
        kept->persistent = c.keptPersistent;
        SetLayerTargetRoom(c.target);
        EXPECT_EQ(GetLayerTargetRoom(), c.expected) << c.target;
    }
    // The target, Run_Room and the room table are global, so each is reset before the next test.
    SetLayerTargetRoom(-1);
    Run_Room = saved;
    FreeAllRooms();
}

} // namespace

// The collector proxy, with a collecting runtime.
namespace {

class LayerCollectorTest : public testing::Test {
protected:
    void SetUp() override {
        runtime_test::BeginRuntimeTest();
        InitLayerElementPools();
    }
    void TearDown() override {
        // Destroying a layer lets go of its collector proxy, so the layers have to go while the
        // runtime is still up.
        room.DestroyAllLayers();
        runtime_test::EndRuntimeTest();
    }
    CRoom room;
};

// The layer is no collector object itself. Setting a struct on it creates a proxy, a container the
// collector knows, which keeps the struct reachable. The weak reference shows whether the struct
// still lives without holding it.
TEST_F(LayerCollectorTest, AStructHeldByALayerLivesAsLongAsTheLayer) {
    CLayer* layer = room.CreateLayer(0, "fx");
    EXPECT_EQ(layer->proxy, nullptr);
    VVObjectBase* object = VVObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    CWeakRef* watch = runtime_test::WatchObject(object);
    {
        // The value exists only inside this block, so afterwards nothing but the layer refers to
        // the struct.
        RValue value;
        value.pObject = object;
        value.flags = 0;
        value.kind = VALUE_OBJECT;
        Layer_SetFx(layer, &value);
    }
    ASSERT_NE(layer->proxy, nullptr);
    EXPECT_EQ(layer->proxy->m_kind, OBJECT_KIND_CONTAINER);
    GCCollectAll();
    GCCollectAll();
    EXPECT_EQ(watch->m_pTarget, object) << "held only by the layer";
    // This drops the proxy, the last holder of the struct, so the collections that follow can free
    // it.
    room.DestroyLayer(layer->id);
    GCCollectAll();
    GCCollectAll();
    EXPECT_EQ(watch->m_pTarget, nullptr) << "freed once the layer went";
    // The watch itself has to survive the collections above; it is taken from the roots only after
    // its last read.
    RemoveFromRootContainer(watch);
}

} // namespace
