// The layer built-ins called through the registry in a running room: the
// target room they work on, making, finding, moving and destroying layers,
// the instances and tilemaps of a layer, and their messages.
#include "../Core/RuntimeTestSupport.h"
#include "../Objects/RoomTestSupport.h"
#include "../Run/MiscTestSupport.h"
#include "Core/Function.h"
#include "Core/Instance.h"
#include "Core/RunState.h"
#include "Core/ValueArray.h"
#include "Objects/Instance.h"
#include "Objects/InstanceCommands.h"
#include "Objects/ObjectMain.h"
#include "Room/LayerMain.h"
#include "Room/LayerRoom.h"
#include "Room/RoomMain.h"
#include "Room/RoomServices.h"
#include "Room/RoomTable.h"
#include "Run/InitFunctions.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace {

using namespace runtime_test;
using misc_test::ConsoleCapture;

// These are indexes into the object table. They are small numbers, which matters where a built-in
// takes either an object index or an instance id.
constexpr int32_t kParent = 0;
constexpr int32_t kChild = 1; // child of kParent
constexpr int32_t kOther = 2;

class LayerBuiltinsTest : public testing::Test, protected TestValues {
protected:
    // The order matters: the empty registry is installed before the layer functions register into
    // it, the object table exists before the objects, and the events are prepared once all three
    // objects and the parent link are known. The room starts last.
    void SetUp() override {
        BeginRuntimeTest();
        m_registry.Install();
        RegisterLayerFunctions();
        InitObjectTable();
        SetRoomServices(&GetRoomModuleServices());
        Instance_ResetState();
        CreateObjectResource(kParent, "obj_parent", -1);
        CreateObjectResource(kChild, "obj_child", kParent);
        CreateObjectResource(kOther, "obj_other", -1);
        PrepareObjectEvents();
        room_test::BeginEmptyRoom(m_entryBytes);
        ASSERT_NE(Run_Room, nullptr);
    }
    void TearDown() override {
        // The target room outlives a single call, so it is set back to -1 or the next test would
        // start with this one's room.
        SetLayerTargetRoom(-1);
        room_test::EndRooms();
        SetRoomServices(nullptr);
        m_registry.Remove();
        // The arguments and the last result may hold counted strings or arrays, so they are
        // released before the runtime ends.
        m_values.clear();
        m_result.ReleaseIfCounted();
        EndRuntimeTest();
    }

    // Returns the one shared result, which the next call overwrites. Read what is needed from it
    // before calling again.
    RValue& Call(const char* name, std::initializer_list<RValue*> args) {
        return CallBuiltin(m_result, name, args);
    }
    // A yes or no answer may come back as a real or a boolean; both keep their number in val, so
    // tests compare either with 0 and 1.
    double Number(const char* name, std::initializer_list<RValue*> args) {
        const RValue& result = Call(name, args);
        EXPECT_TRUE(result.kind == VALUE_REAL || result.kind == VALUE_BOOL) << name;
        return result.val;
    }
    // The index of a reference result of the type.
    int32_t RefIndex(const RValue& value, uint32_t type) {
        // The cast keeps the low 32 bits of the value, which hold the index. A reference to
        // nothing therefore reads as -1, and its type is still checked.
        EXPECT_EQ(value.kind, VALUE_REF);
        EXPECT_EQ(ReferenceTypeOf(value), type);
        return static_cast<int32_t>(value.v64);
    }
    int32_t LayerOf(std::initializer_list<RValue*> args) {
        return RefIndex(Call("layer_create", args), kRefTypeLayer);
    }
    // The names of the room's layers in list order ("" for none).
    static std::vector<std::string> Names(const CRoom* room) {
        std::vector<std::string> names;
        for (const CLayer* layer = room->firstLayer; layer != nullptr; layer = layer->next)
            names.emplace_back(layer->name != nullptr ? layer->name : "");
        return names;
    }
    // The elements of an array result: the layer ids of references, the
    // numbers of numbers.
    static std::vector<int32_t> Items(const RValue& value) {
        std::vector<int32_t> items;
        EXPECT_EQ(value.kind, VALUE_ARRAY);
        // A result of another kind has already failed the test; returning here keeps the loop from
        // reading an array pointer that is not there.
        if (value.kind != VALUE_ARRAY) return items;
        for (int32_t i = 0; i < value.pArray->length; ++i) {
            const RValue& item = value.pArray->items[i];
            items.push_back(item.kind == VALUE_REF ? static_cast<int32_t>(item.v64)
                                                   : static_cast<int32_t>(item.val));
        }
        return items;
    }
    // The instance goes onto an auto-created layer at the depth, even where a named layer has the
    // same depth. Tests that want it on a named layer move it there with layer_add_instance.
    CInstance* Make(int32_t object, int32_t depth) {
        return CreateInstanceAtDepth(object, 0, 0, depth, nullptr, nullptr);
    }

    EmptyBuiltinRegistry m_registry;
    RValue m_result;
    // A member and not a local, so the bytes handed to the empty room last until the room ends in
    // TearDown.
    uint8_t m_entryBytes[16] = {};
};

TEST_F(LayerBuiltinsTest, TheTargetRoomIsTheResourceOfANonPersistentRoomAndTheKeptStateOfAPersistentOne) {
    // Room 0 exists twice: as the resource in the room table and as the live room that is running.
    // The checks look in both to see which one a layer went to.
    CRoom* resource = GetRoomByIndex(0);
    ASSERT_NE(resource, Run_Room);
    ASSERT_EQ(GetLiveRoom(0), Run_Room);
    Call("layer_set_target_room", {Real(0)});
    EXPECT_EQ(Number("layer_get_target_room", {}), 0);
    const int32_t inResource = LayerOf({Real(10), Str("in_resource")});
    EXPECT_NE(resource->FindLayer(inResource), nullptr);
    EXPECT_EQ(Run_Room->FindLayer(inResource), nullptr);
    // The name was made in lower case, so this also shows that layer names are matched without
    // regard to case.
    EXPECT_EQ(Number("layer_exists", {Str("IN_RESOURCE")}), 1);

    // The target is not set again. The stored index 0 now leads to the live room because the
    // choice between resource and kept state is made when a built-in runs, not when the target is
    // set.
    Run_Room->persistent = true;
    const int32_t inKept = LayerOf({Real(10), Str("in_kept")});
    EXPECT_NE(Run_Room->FindLayer(inKept), nullptr);
    EXPECT_EQ(resource->FindLayer(inKept), nullptr);

    Call("layer_reset_target_room", {});
    // With -1 the built-ins work on the running room again. It lacks the layer put into the
    // resource but has the second one, which went straight into it.
    EXPECT_EQ(Number("layer_get_target_room", {}), -1);
    EXPECT_EQ(Number("layer_exists", {Str("in_resource")}), 0);
    EXPECT_EQ(Number("layer_exists", {Ref(kRefTypeLayer, inKept)}), 1);
}

TEST_F(LayerBuiltinsTest, LayerCreateNamesTakesItsPassAndGoesAfterLayersOfTheSameDepth) {
    const int32_t unnamed = LayerOf({Real(5)});
    char expected[32];
    // A layer made without a name is named after its id in hexadecimal; an id of 26 would give
    // _layer_1a.
    std::snprintf(expected, sizeof expected, "_layer_%x", static_cast<unsigned>(unnamed));
    EXPECT_EQ(std::string(Run_Room->FindLayer(unnamed)->name), expected);
    struct Case {
        const char* name;
        int32_t pass;
    };
    const Case cases[] = {
        {"hud_gui_layer", kLayerPassPort}, {"x_gui_gui_layer", kLayerPassGui}, {"plain", 1}};
    for (const Case& c : cases)
        EXPECT_EQ(Run_Room->FindLayer(LayerOf({Real(5), Str(c.name)}))->pass, c.pass) << c.name;
    // The list runs from the smallest depth up, so -3 goes before the layers at 5 although it was
    // made last. Those at 5 keep the order they were made in.
    LayerOf({Real(-3), Str("front")});
    EXPECT_EQ(Names(Run_Room),
              (std::vector<std::string>{"front", expected, "hud_gui_layer", "x_gui_gui_layer", "plain"}));
    const char* const name = Run_Room->FindLayer(unnamed)->name;
    EXPECT_EQ(std::string(Call("layer_get_name", {Ref(kRefTypeLayer, unnamed)}).pString->text), name);
    EXPECT_EQ(RefIndex(Call("layer_get_id", {Str("PLAIN")}), kRefTypeLayer),
              Run_Room->FindLayerByName("plain")->id);
}

TEST_F(LayerBuiltinsTest, TheLayerListsLeaveOutAutoCreatedLayers) {
    const int32_t named = LayerOf({Real(100), Str("named")});
    Make(kOther, 100);
    Make(kOther, 200);
    // Three layers and not two: the instance made at depth 100 did not join the named layer there
    // but got an auto-created one.
    ASSERT_EQ(Run_Room->layerCount, 3);
    EXPECT_EQ(Items(Call("layer_get_all", {})), std::vector<int32_t>{named});
    EXPECT_EQ(Items(Call("layer_get_id_at_depth", {Real(100)})), std::vector<int32_t>{named});
    // The only layer at depth 200 is auto-created and left out. The result is then an array
    // holding a single -1, not an empty array, so callers cannot judge by its length.
    EXPECT_EQ(Items(Call("layer_get_id_at_depth", {Real(200)})), std::vector<int32_t>{-1});
}

TEST_F(LayerBuiltinsTest, WrongArgumentCountsRaiseEachBuiltinsMessage) {
    struct Case {
        const char* name;
        int argc;
        const char* message;
    };
    const Case cases[] = {
        {"layer_depth", 1, "layer_depth() - wrong number of parameters"},
        {"layer_x", 1, "layer_x() - wrong number of arguments"},
        {"layer_tilemap_create", 5, "layer_tilemap_create() - wrong number of arguments"},
        {"layer_create", 0, "layer_create() - must have at least 1 argument"},
        {"layer_get_all", 1, "layer_get_all() - doesn't take any arguments"},
        {"layer_destroy_instances", 2, "layer_destroy_instances() - takes one argument"},
        {"layer_element_move", 1, "layer_element_move() - takes two parameters"},
        {"layer_get_name", 2, "layer_get_name() - takes a layer name or ID"},
        {"layer_force_draw_depth", 1, "layer_force_draw_depth() - takes two parameters"},
        {"layer_get_element_type", 0, "layer_get_element_type() - takes a single parameter"},
    };
    // The arguments are all plain zeros, which is enough because the count alone must raise the
    // message. The texts are compared whole, as the built-ins differ in wording between parameters
    // and arguments.
    for (const Case& c : cases) {
        std::vector<RValue*> args;
        for (int i = 0; i < c.argc; ++i)
            args.push_back(Real(0));
        EXPECT_EQ(RaisedBy([&] { CallBuiltin(m_result, c.name, std::span<RValue* const>(args)); }), c.message)
            << c.name;
    }
}

TEST_F(LayerBuiltinsTest, TheForcedDrawDepthIsClamped) {
    // The depth 20000 is above the limit and is stored as 16000; the flag and the depth are read
    // back separately.
    Call("layer_force_draw_depth", {Bool(1), Real(20000)});
    EXPECT_EQ(Number("layer_get_forced_depth", {}), 16000);
    EXPECT_EQ(Number("layer_is_draw_depth_forced", {}), 1);
    Call("layer_force_draw_depth", {Bool(0), Real(0)});
    EXPECT_EQ(Number("layer_is_draw_depth_forced", {}), 0);
}

TEST_F(LayerBuiltinsTest, MissingLayersGiveTheDefaultsAndTheTableMessages) {
    ConsoleCapture console;
    // The first three getters return their default without a word: -1 for the name and the shader,
    // 0 for a position. The console is checked as empty here, so the text compared further down
    // comes from the later four calls alone.
    EXPECT_EQ(Number("layer_get_name", {Str("none")}), -1);
    EXPECT_EQ(Number("layer_get_x", {Str("none")}), 0);
    EXPECT_EQ(Number("layer_get_shader", {Real(999)}), -1);
    EXPECT_EQ(console.Joined(), "");
    EXPECT_EQ(Number("layer_get_depth", {Str("none")}), -1);
    EXPECT_EQ(Number("layer_get_visible", {Str("none")}), 0);
    Call("layer_set_visible", {Str("none"), Bool(1)});
    Call("layer_destroy", {Str("none")});
    EXPECT_EQ(console.Joined(), "layer_get_depth() - layer not found in current room\n"
                                "layer_get_visible() - could not find specified layer in current room\n"
                                "layer_set_visible() - could not find specified layer in current room\n"
                                "layer_destroy() - layer not found in current room\n");
    // Adding to a missing layer raises an error, while the setters above only print and go on.
    EXPECT_EQ(RaisedBy([&] {
                  Call("layer_add_instance", {Str("none"), Real(100000)});
              }),
              "layer_add_instance() - could not find specified layer in current room");
}

TEST_F(LayerBuiltinsTest, SettersAndGettersOfALayer) {
    const int32_t id = LayerOf({Real(40), Str("bg")});
    // The calls below name the same layer in three ways: by reference, by name in another case,
    // and by plain id number. Each must reach the same layer.
    RValue* layer = Ref(kRefTypeLayer, id);
    Call("layer_x", {layer, Real(1.5)});
    Call("layer_y", {Str("BG"), Real(-2)});
    Call("layer_hspeed", {layer, Real(3)});
    Call("layer_vspeed", {layer, Real(4)});
    Call("layer_shader", {layer, Real(7)});
    Call("layer_set_visible", {layer, Bool(0)});
    EXPECT_EQ(Number("layer_get_x", {layer}), 1.5);
    EXPECT_EQ(Number("layer_get_y", {layer}), -2);
    EXPECT_EQ(Number("layer_get_hspeed", {layer}), 3);
    EXPECT_EQ(Number("layer_get_vspeed", {Real(id)}), 4);
    EXPECT_EQ(Number("layer_get_shader", {layer}), 7);
    EXPECT_EQ(Number("layer_get_visible", {layer}), 0);
    CInstance* instance = Make(kOther, 40);
    Call("layer_add_instance", {layer, Real(instance->m_id)});
    // Changing the depth of the layer also changes the depth of the instances on it: the instance
    // made at 40 now reads -5. Moving an element between layers does not do this.
    Call("layer_depth", {layer, Real(-5)});
    EXPECT_EQ(Number("layer_get_depth", {layer}), -5);
    EXPECT_EQ(instance->depth, -5.0f);
    // The layer comes back as a plain number here, not as a layer reference, so Number reads it.
    EXPECT_EQ(Number("layer_get_element_layer", {Real(Run_Room->FindInstanceElement(instance->m_id)->id)}),
              id);
}

TEST_F(LayerBuiltinsTest, InstancesOfALayer) {
    const int32_t id = LayerOf({Real(0), Str("actors")});
    RValue* layer = Ref(kRefTypeLayer, id);
    CInstance* child = Make(kChild, 0);
    CInstance* other = Make(kOther, 0);
    for (CInstance* instance : {child, other})
        Call("layer_add_instance", {layer, Real(instance->m_id)});
    // Auto-created layers left empty by the moves are gone.
    EXPECT_EQ(Names(Run_Room), std::vector<std::string>{"actors"});
    // The number may be an object or an instance. Object 0 is the parent, and nothing of that
    // object itself is on the layer; the child instance counts because its object descends from
    // it.
    EXPECT_EQ(Number("layer_has_instance", {layer, Real(kParent)}), 1);
    EXPECT_EQ(Number("layer_has_instance", {layer, Real(other->m_id)}), 1);
    {
        ConsoleCapture console;
        // A number that fits neither an object nor an instance gives 0 and also prints a message.
        EXPECT_EQ(Number("layer_has_instance", {layer, Real(999999)}), 0);
        EXPECT_EQ(console.Joined(), "layer_has_instance() - could not find specified instance\n");
    }
    const int32_t element = Run_Room->FindInstanceElement(child->m_id)->id;
    EXPECT_EQ(Number("layer_get_element_type", {Real(element)}), kLayerElementInstance);
    EXPECT_EQ(RefIndex(Call("layer_instance_get_instance", {Real(element)}), kRefTypeInstance), child->m_id);
    EXPECT_EQ(Items(Call("layer_get_all_elements", {layer})).size(), 2u);

    // Moving an element to a layer of another depth keeps the instance's.
    const int32_t far = LayerOf({Real(300), Str("far")});
    // The child came from depth 0 and the new layer is at 300. The instance's layer id follows the
    // move, but its depth stays 0, so after this call the two no longer agree.
    Call("layer_element_move", {Real(element), Ref(kRefTypeLayer, far)});
    EXPECT_EQ(child->m_layerId, far);
    EXPECT_EQ(child->depth, 0.0f);
    EXPECT_EQ(Run_Room->FindLayer(far)->elementCount, 1);

    // The child left this layer above, so only the other instance is there to be switched off and
    // on.
    Call("instance_deactivate_layer", {layer});
    EXPECT_NE(other->m_flags & INSTANCE_FLAG_DEACTIVATED, 0u);
    Call("instance_activate_layer", {layer});
    EXPECT_EQ(other->m_flags & INSTANCE_FLAG_DEACTIVATED, 0u);
    // Deactivated and activated again in one step, it is listed for the
    // change once: a freed instance's entry is taken out once.
    int32_t listed = 0;
    for (int32_t i = 0; i < ActivationChangeArray.m_count; ++i)
        listed += ActivationChangeArray.m_pItems[i] == other ? 1 : 0;
    EXPECT_EQ(listed, 1);

    // The layer stays when its instances go, even an auto-created one.
    CInstance* alone = Make(kOther, 77);
    const int32_t autoLayer = alone->m_layerId;
    // Adding it to the auto-created layer it is alone on keeps both.
    Call("layer_add_instance", {Ref(kRefTypeLayer, autoLayer), Real(alone->m_id)});
    EXPECT_EQ(alone->m_layerId, autoLayer);
    EXPECT_NE(Run_Room->FindLayer(autoLayer), nullptr);
    Call("layer_destroy_instances", {Ref(kRefTypeLayer, autoLayer)});
    ASSERT_NE(Run_Room->FindLayer(autoLayer), nullptr);
    EXPECT_EQ(Run_Room->FindLayer(autoLayer)->elementCount, 0);
}

TEST_F(LayerBuiltinsTest, AResourceRoomMovesTheInstanceElementAndDropsTheEmptiedAutoLayer) {
    CRoom* resource = GetRoomByIndex(0);
    CLayer* autoLayer = resource->CreateLayerAtDepth(0);
    // A room resource has no running instances, only elements that carry an instance id. No
    // instance 100123 is ever made, so the move has to work from the element alone.
    auto* element = AllocElement<CLayerInstanceElement>();
    element->instanceId = 100123;
    resource->AddLayerElement(autoLayer, element, false);
    // The id is copied now because the move removes the emptied layer, after which its pointer
    // must not be used.
    const int32_t autoId = autoLayer->id;
    Call("layer_set_target_room", {Real(0)});
    const int32_t target = LayerOf({Real(10), Str("target")});
    Call("layer_add_instance", {Ref(kRefTypeLayer, target), Real(100123)});
    EXPECT_EQ(resource->FindLayer(autoId), nullptr);
    EXPECT_EQ(resource->GetLayerIdOfInstance(100123), target);
    EXPECT_EQ(resource->FindLayer(target)->elementCount, 1);
}

TEST_F(LayerBuiltinsTest, TilemapsOfALayer) {
    const int32_t id = LayerOf({Real(0), Str("tiles")});
    RValue* layer = Ref(kRefTypeLayer, id);
    {
        ConsoleCapture console;
        // A layer without tilemaps gives a tilemap reference with index -1 and prints nothing.
        EXPECT_EQ(RefIndex(Call("layer_tilemap_get_id", {layer}), kRefTypeTilemap), -1);
        EXPECT_EQ(console.Joined(), "");
    }
    const int32_t first = RefIndex(
        Call("layer_tilemap_create", {layer, Real(0), Real(0), Real(0), Real(3), Real(2)}), kRefTypeTilemap);
    const int32_t second = RefIndex(
        Call("layer_tilemap_create", {layer, Real(8), Real(8), Real(0), Real(1), Real(1)}), kRefTypeTilemap);
    // The cast is unchecked and holds only because the id came from layer_tilemap_create. The last
    // two arguments, 3 and 2, are the size in cells, hence 6.
    auto* map = static_cast<CLayerTilemapElement*>(Run_Room->FindElement(first, nullptr));
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->width * map->height, 6);
    EXPECT_TRUE(map->runtimeCreated);
    // The newer element stands in front: the older is nearer the end.
    EXPECT_EQ(RefIndex(Call("layer_tilemap_get_id", {layer}), kRefTypeTilemap), first);
    EXPECT_EQ(Number("layer_tilemap_exists", {layer, Real(second)}), 1);
    // A sprite element on the same layer shows that the exists check looks at the kind of element,
    // not just at whether the id is found there.
    auto* sprite = AllocElement<CLayerSpriteElement>();
    const int32_t spriteId = Run_Room->AddLayerElement(Run_Room->FindLayer(id), sprite, false);
    EXPECT_EQ(Number("layer_tilemap_exists", {layer, Real(spriteId)}), 0);
    Call("layer_tilemap_destroy", {Real(second)});
    EXPECT_EQ(Number("layer_tilemap_exists", {layer, Real(second)}), 0);
    EXPECT_EQ(RaisedBy([&] {
                  Call("layer_tilemap_create", {Str("none"), Real(0), Real(0), Real(0), Real(1), Real(1)});
              }),
              "layer_tilemap_create() - could not find specified layer in current room\n");
}

TEST_F(LayerBuiltinsTest, LayerScriptsAndTheScriptInstanceTheyNeed) {
    RValue* layer = Ref(kRefTypeLayer, LayerOf({Real(0), Str("scripted")}));
    ASSERT_EQ(g_pLayerScriptInstance, nullptr);
    // Setting -1 means no script, so it must not make the script instance. The first real script
    // index, 3 below, makes it, and its id is 0.
    Call("layer_script_end", {layer, Real(-1)});
    EXPECT_EQ(g_pLayerScriptInstance, nullptr);
    Call("layer_script_begin", {layer, Real(3)});
    ASSERT_NE(g_pLayerScriptInstance, nullptr);
    EXPECT_EQ(static_cast<CInstance*>(g_pLayerScriptInstance)->m_id, 0);
    EXPECT_EQ(Number("layer_get_script_begin", {layer}), 3);
    EXPECT_EQ(Number("layer_get_script_end", {layer}), -1);
    // A string that names no script raises an error and is not stored as -1.
    EXPECT_EQ(RaisedBy([&] {
                  Call("layer_script_end", {layer, Str("nope")});
              }),
              "layer_script_end :: invalid script reference");
    // The room's end forgets it; the collector frees it.
    Run_Room->ReleaseLayerInstances();
    EXPECT_EQ(g_pLayerScriptInstance, nullptr);
}

TEST_F(LayerBuiltinsTest, SequenceInstanceExistsLooksAtTheSequenceElementsWithInstances) {
    CLayer* layer = Run_Room->CreateLayer(0, "seq");
    auto* element = AllocElement<CLayerSequenceElement>();
    element->sequenceIndex = 7;
    Run_Room->AddLayerElement(layer, element, false);
    // The element is on a layer with the sequence index asked for, yet the answer is 0: only
    // elements whose id is in the room's own sequence list count. Once the id is added, 7 is
    // found, and 8 still is not because the index must match too.
    EXPECT_EQ(Number("sequence_instance_exists", {Real(7)}), 0);
    Run_Room->AddSequenceElementId(element->id);
    EXPECT_EQ(Number("sequence_instance_exists", {Real(7)}), 1);
    EXPECT_EQ(Number("sequence_instance_exists", {Real(8)}), 0);
    Run_Room->RemoveSequenceElementId(element->id);
}

} // namespace
