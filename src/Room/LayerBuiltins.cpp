/*
 * Provides the script functions that create, find, change and destroy layers and the elements on
 * them, and that draw single tiles and tilemaps. The table near the end ties each script name to
 * its handler. As a rule a handler stores a fallback result, checks the argument count, looks up
 * the layer or element in the target room, and only then acts, so an early return leaves the
 * fallback in place. Handlers share the target room, the forced draw depth and the lists of
 * instances whose activation or depth changed. Work on live instances applies only where the
 * target room is the running one.
 */
#include "Room/LayerBuiltins.h"
#include "Graphics/GraphicsDrawDepth.h"

#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Instance.h"
#include "Core/Main.h"
#include "Core/RunState.h"
#include "Core/ValueArray.h"
#include "Objects/Instance.h"
#include "Objects/ObjectClass.h"
#include "Objects/ObjectMain.h"
#include "Room/Background.h"
#include "Room/LayerGCProxy.h"
#include "Room/LayerLoad.h"
#include "Room/LayerMain.h"
#include "Room/LayerTarget.h"
#include "Room/RoomDrawState.h"
#include "Room/RoomDrawing.h"
#include "Room/RoomMain.h"
#include "Room/TilemapBuiltins.h"

#include <cstdio>
#include <cstring>

namespace {

// No layer still gives a layer reference, with id -1, and not a plain number, so a script gets the
// same kind of value either way.
void SetLayerResult(RValue& result, const CLayer* layer) {
    SetReference(result, kRefTypeLayer, layer != nullptr ? layer->id : -1);
}

// Callers pass -1 for no tilemap, which likewise comes back as a reference.
void SetTilemapResult(RValue& result, int32_t elementId) {
    SetReference(result, kRefTypeTilemap, elementId);
}

void SetBoolResult(RValue& result, bool value) {
    result.AssignBool(value ? 1 : 0);
}

// The kind is checked before the cast, so callers can walk a mixed element list and skip the
// nulls. The element itself must not be null.
CLayerInstanceElement* AsInstanceElement(CLayerElement* element) {
    return element->kind == kLayerElementInstance ? static_cast<CLayerInstanceElement*>(element) : nullptr;
}

// The element with the id, through the room's last found element first.
CLayerElement* FindRoomElement(CRoom* room, int32_t elementId) {
    // A null room gives null, so a handler can pass the target room on without checking it first.
    return room != nullptr ? room->FindElement(elementId, nullptr) : nullptr;
}

// The depth a tile or tilemap drawn by a built-in takes.
float BuiltinDrawDepth(float callerDepth) {
    const RoomDrawState& state = GetRoomDrawState();
    // F_LayerForceDrawDepth clamps the forced depth before storing it, so only the caller's depth
    // needs clamping here.
    return state.drawDepthForced ? state.forcedDrawDepth : ClampDepth(callerDepth);
}

// --- The target room

void F_LayerSetTargetRoom(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (!CheckLayerArgumentCount(argc, 1, "layer_set_target_room")) return;
    SetLayerTargetRoom(GetArgInt32(args, 0));
}

// Passes -1 in place of a room index, which ends the choice made by layer_set_target_room.
void F_LayerResetTargetRoom(RValue&, CInstance*, CInstance*, int, RValue*) {
    SetLayerTargetRoom(-1);
}

void F_LayerGetTargetRoom(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, GetLayerTargetRoomIndex());
}

// --- Drawing tiles and tilemaps

void F_DrawTile(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    // The result stays -1 even when the tile is drawn, so a script cannot tell success from
    // failure by it.
    SetReal(result, -1);
    if (!CheckLayerArgumentCount(argc, 5, "draw_tile")) return;
    const CBackground* set = GetBackgroundByIndex(GetArgInt32(args, 0));
    if (set == nullptr) {
        ConsolePrintf("draw_tile() - couldn't find specified tilemap\n");
        return;
    }
    const auto data = static_cast<TileCell>(GetArgInt32(args, 1));
    // Only the index part of the cell is compared, so the other bits of the value do not affect
    // the check. In a set of 64 tiles, index 63 passes and 64 is refused.
    if (static_cast<int64_t>(TileCellIndex(data)) >= set->m_tileCount) {
        ConsolePrintf("draw_tile() - tile index outside tile set count\n");
        return;
    }
    const int32_t frame = GetArgInt32(args, 2);
    const float x = GetArgFloat(args, 3);
    const float y = GetArgFloat(args, 4);
    // Self that is no instance draws at depth 0.
    const float depth = IsInstanceObject(self) ? self->depth : 0.0f;
    GetRoomDrawing().DrawSingleTile(*set, data, frame, x, y, BuiltinDrawDepth(depth));
}

void F_DrawTilemap(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (!CheckLayerArgumentCount(argc, 3, "draw_tilemap")) return;
    CLayerElement* element = FindRoomElement(GetLayerTargetRoom(), GetArgInt32(args, 0));
    if (element == nullptr || element->kind != kLayerElementTilemap) {
        ConsolePrintf("draw_tilemap() - couldn't find specified tilemap\n");
        return;
    }
    auto* tilemap = static_cast<CLayerTilemapElement*>(element);
    // Cells are unpacked on demand, so this has to come before cells is read. Cells that are still
    // null afterwards raise an error instead of reaching the drawing code.
    UnpackTilemapCells(tilemap);
    if (tilemap->cells == nullptr) {
        RaiseRuntimeError("draw_tilemap() - tilemap element corrupted");
        return;
    }
    const float x = GetArgFloat(args, 1);
    const float y = GetArgFloat(args, 2);
    // Takes the depth in force at the moment of the call, where draw_tile takes the depth of the
    // calling instance. A forced depth overrides both.
    GetRoomDrawing().DrawTilemap(nullptr, *tilemap, x, y, BuiltinDrawDepth(GetCurrentDrawDepth()));
}

// --- Instances of a layer

void F_InstanceActivateLayer(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, 0);
    if (!CheckLayerArgumentCount(argc, 1, "instance_activate_layer")) return;
    CLayer* layer = GetTargetLayerArgument(args, 0);
    if (layer == nullptr) return;
    // Deactivated instances stand at the tail of the list. An instance
    // enters the activation-change list once: the list entry of a freed
    // instance is taken out once, so a second entry would dangle.
    for (CLayerElement* element = layer->lastElement; element != nullptr; element = element->prev) {
        CLayerInstanceElement* instanceElement = AsInstanceElement(element);
        if (instanceElement == nullptr || instanceElement->instance == nullptr) continue;
        CInstance* instance = instanceElement->instance;
        // The first active instance from the tail ends the walk. With A and B active and C and D
        // deactivated behind them, D and C are activated and the loop stops at B.
        if ((instance->m_flags & INSTANCE_FLAG_DEACTIVATED) == 0) break;
        instance->SetDeactivated(false);
        AppendInstanceUnique(&ActivationChangeArray, instance);
    }
}

// The mirror of F_InstanceActivateLayer: it walks from the head, where the active instances stand,
// and switches them off one by one.
void F_InstanceDeactivateLayer(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, 0);
    if (!CheckLayerArgumentCount(argc, 1, "instance_deactivate_layer")) return;
    CLayer* layer = GetTargetLayerArgument(args, 0);
    if (layer == nullptr) return;
    for (CLayerElement* element = layer->firstElement; element != nullptr; element = element->next) {
        CLayerInstanceElement* instanceElement = AsInstanceElement(element);
        if (instanceElement == nullptr || instanceElement->instance == nullptr) continue;
        CInstance* instance = instanceElement->instance;
        // The deactivated instances stand together at the tail, so the first one met means that no
        // active one follows.
        if ((instance->m_flags & INSTANCE_FLAG_DEACTIVATED) != 0) break;
        instance->SetDeactivated(true);
        AppendInstanceUnique(&ActivationChangeArray, instance);
    }
}

// A room whose instances are not live keeps instance elements only: the
// element of the instance moves to the layer.
void MoveInstanceElement(CRoom* room, CLayer* layer, int32_t instanceId) {
    // The old element is removed and a new one made, so the element id changes while the instance
    // id stays the same.
    CLayerInstanceElement* old = room->FindInstanceElement(instanceId);
    if (old != nullptr && instanceId != -1 && old->layer != nullptr) {
        // The old element is taken off only if its layer is the very object the room has under
        // that id. On a mismatch a message is printed, the old element stays, and the new one is
        // still linked below.
        if (const CLayer* registered = room->FindLayer(old->layer->id)) {
            if (registered == old->layer)
                room->RemoveElement(old->id, true, false);
            else
                ConsolePrintf("Layer system integrity compromised, instance %d not on layer %d\n", instanceId,
                              registered->id);
        }
    }
    auto* element = AllocElement<CLayerInstanceElement>();
    element->instanceId = instanceId;
    element->id = NextLayerElementId();
    room->LinkElementToLayer(layer, element, false);
}

void F_LayerAddInstance(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (!CheckLayerArgumentCount(argc, 2, "layer_add_instance")) return;
    CRoom* room = GetLayerTargetRoom();
    CLayer* layer = GetLayerArgument(room, args, 0);
    if (layer == nullptr) {
        RaiseRuntimeError("layer_add_instance() - could not find specified layer in current room");
        return;
    }
    const int32_t id = GetArgInt32(args, 1);
    // Instances can be looked up by id only for the running room. For another room just its stored
    // instance elements change, and the id is not checked against any instance.
    if (room != Run_Room) {
        MoveInstanceElement(room, layer, id);
        return;
    }
    CInstance* instance = FindInstanceById(id);
    if (instance == nullptr) {
        RaiseRuntimeError("layer_add_instance() - could not find specified instance");
        return;
    }
    // Already there: taking it off could destroy the very layer (an
    // auto-created one it is alone on).
    if ((instance->m_flags & INSTANCE_FLAG_ON_LAYER) != 0 && instance->m_layerId == layer->id) {
        // The instance still takes the layer's depth, so a depth that had drifted from the layer's
        // is brought back in line.
        instance->depth = static_cast<float>(layer->depth);
        return;
    }
    // An instance belongs to one layer at a time, so it leaves its old layer before it joins the
    // new one.
    room->RemoveInstanceFromLayer(instance);
    room->AddInstanceToLayer(layer, instance);
}

void F_LayerDestroyInstances(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (argc != 1) {
        RaiseRuntimeError("layer_destroy_instances() - takes one argument");
        return;
    }
    CRoom* room = GetLayerTargetRoom();
    if (room == nullptr) return;
    CLayer* layer = GetLayerArgument(room, args, 0);
    if (layer == nullptr) {
        ConsolePrintf("layer_destroy_instances() - can't find specified layer\n");
        return;
    }
    // The id is kept because the layer object may be gone after a removal. The check in the loop
    // then looks the id up and only compares pointers, without reading through the old one.
    const int32_t layerId = layer->id;
    CLayerElement* element = layer->firstElement;
    while (element != nullptr) {
        if (element->kind != kLayerElementInstance) {
            element = element->next;
            continue;
        }
        // The removed element cannot be used to find the next one, so the walk goes on from its
        // predecessor, or from the head if it had none. With a tilemap T followed by instances A
        // and B, removing A leaves T as the predecessor, and its next is now B.
        CLayerElement* before = element->prev;
        room->RemoveElement(element->id, false, true);
        // A Destroy event may have destroyed the layer itself.
        if (room->FindLayer(layerId) != layer) return;
        element = before != nullptr ? before->next : layer->firstElement;
    }
}

// The object itself counts as a match before its parents are looked at. An index with no object
// behind it gives false unless it equals the ancestor.
bool IsDescendantOrSelf(int32_t objectIndex, int32_t ancestor) {
    if (objectIndex == ancestor) return true;
    const CObjectResource* object = FindObjectByIndex(objectIndex);
    return object != nullptr && object->IsDescendantOf(ancestor);
}

void F_LayerHasInstance(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetBoolResult(result, false);
    if (!CheckLayerArgumentCount(argc, 2, "layer_has_instance")) return;
    CLayer* layer = GetTargetLayerArgument(args, 0);
    if (layer == nullptr) {
        ConsolePrintf("layer_has_instance() - could not find specified layer in current room\n");
        return;
    }
    const int32_t obj = GetArgInt32(args, 1);
    // Numbers above 99999 are taken as instance ids, the rest as object indexes: 100000 is looked
    // up as one instance, while 7 asks for any instance of object 7 or of its descendants.
    if (obj > 99999) {
        const CInstance* instance = FindInstanceById(obj);
        if (instance == nullptr) {
            ConsolePrintf("layer_has_instance() - could not find specified instance\n");
            return;
        }
        // The layer id stored in the instance counts only while the on-layer flag is set, so both
        // are tested.
        SetBoolResult(result,
                      (instance->m_flags & INSTANCE_FLAG_ON_LAYER) != 0 && instance->m_layerId == layer->id);
        return;
    }
    // The walk does not look at the instances' flags, so deactivated ones count as well. The first
    // match settles the answer.
    for (CLayerElement* element = layer->firstElement; element != nullptr; element = element->next) {
        const CLayerInstanceElement* instanceElement = AsInstanceElement(element);
        if (instanceElement == nullptr || instanceElement->instance == nullptr) continue;
        if (IsDescendantOrSelf(instanceElement->instance->object_index, obj)) {
            SetBoolResult(result, true);
            return;
        }
    }
}

void F_LayerInstanceGetInstance(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Any failure leaves the plain number -4, where success gives an instance reference.
    SetReal(result, -4);
    if (!CheckLayerArgumentCount(argc, 1, "layer_instance_get_instance")) return;
    CLayerElement* element = FindRoomElement(GetLayerTargetRoom(), GetArgInt32(args, 0));
    if (element == nullptr || element->kind != kLayerElementInstance) return;
    // The id comes from the element and not from a live instance, so this also works for a room
    // whose instances are not live.
    SetReference(result, kRefTypeInstance, static_cast<CLayerInstanceElement*>(element)->instanceId);
}

// --- Setting a layer

// Finds the layer of argument 0 and stores argument 1 through set.
template <typename Set>
void SetLayerValue(RValue& result, int argc, RValue* args, const char* name, Set set) {
    // The result is -1 whether or not the value was stored. A missing layer is passed over without
    // a message.
    SetReal(result, -1);
    if (!CheckLayerArgumentCount(argc, 2, name)) return;
    if (CLayer* layer = GetTargetLayerArgument(args, 0)) set(layer, args);
}

// Does the same job as SetLayerValue, but prints a message when the layer is missing.
void F_LayerSetVisible(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (!CheckLayerArgumentCount(argc, 2, "layer_set_visible")) return;
    CLayer* layer = GetTargetLayerArgument(args, 0);
    if (layer == nullptr) {
        ConsolePrintf("layer_set_visible() - could not find specified layer in current room\n");
        return;
    }
    layer->visible = GetArgBool(args, 1);
}

// The shader index is stored as given; no shader is looked up here.
void F_LayerShader(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetLayerValue(result, argc, args, "layer_shader",
                  [](CLayer* layer, RValue* values) { layer->shader = GetArgInt32(values, 1); });
}

void F_LayerHspeed(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetLayerValue(result, argc, args, "layer_hspeed",
                  [](CLayer* layer, RValue* values) { layer->hSpeed = GetArgFloat(values, 1); });
}

void F_LayerVspeed(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetLayerValue(result, argc, args, "layer_vspeed",
                  [](CLayer* layer, RValue* values) { layer->vSpeed = GetArgFloat(values, 1); });
}

void F_LayerX(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetLayerValue(result, argc, args, "layer_x",
                  [](CLayer* layer, RValue* values) { layer->xOffset = GetArgFloat(values, 1); });
}

void F_LayerY(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetLayerValue(result, argc, args, "layer_y",
                  [](CLayer* layer, RValue* values) { layer->yOffset = GetArgFloat(values, 1); });
}

void F_LayerDepth(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (argc != 2) {
        RaiseRuntimeError("layer_depth() - wrong number of parameters");
        return;
    }
    CRoom* room = GetLayerTargetRoom();
    if (room == nullptr) return;
    CLayer* layer = GetLayerArgument(room, args, 0);
    if (layer == nullptr) {
        ConsolePrintf("layer_depth() - can't find specified layer\n");
        return;
    }
    const int32_t depth = GetArgInt32(args, 1);
    // An unchanged depth ends here, so the layer is not placed anew and no instance enters the
    // depth-change list.
    if (depth == layer->depth) return;
    room->SetLayerDepth(layer, depth, false);
    // Instances hold their own copy of the depth, so it must follow the layer's: going from 100 to
    // 50 sets 50 in each live instance. Each one also enters DepthChangeArray once, however often
    // the depth changes. Elements without a live instance have nothing to update.
    for (CLayerElement* element = layer->firstElement; element != nullptr; element = element->next) {
        const CLayerInstanceElement* instanceElement = AsInstanceElement(element);
        if (instanceElement == nullptr || instanceElement->instance == nullptr) continue;
        instanceElement->instance->depth = static_cast<float>(depth);
        AppendInstanceUnique(&DepthChangeArray, instanceElement->instance);
    }
}

// Store writes the script and Slot names the field that is read back afterwards, so the two must
// refer to the same script of the layer. F_LayerScriptBegin and F_LayerScriptEnd pass the matching
// pairs.
template <void (*Store)(CLayer*, const RValue*), RValue CLayer::*Slot>
void SetLayerScript(RValue& result, int argc, RValue* args, const char* name) {
    SetReal(result, -1);
    if (!CheckLayerArgumentCount(argc, 2, name)) return;
    CLayer* layer = GetTargetLayerArgument(args, 0);
    if (layer == nullptr) return;
    Store(layer, &args[1]);
    // The field is tested after the store and not the argument, so the shared script instance is
    // made only when the layer really has a script now. A call that clears the script makes none.
    if (Layer_HasScript(&(layer->*Slot))) EnsureLayerScriptInstance();
}

void F_LayerScriptBegin(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetLayerScript<Layer_SetBeginScript, &CLayer::beginScript>(result, argc, args, "layer_script_begin");
}

void F_LayerScriptEnd(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetLayerScript<Layer_SetEndScript, &CLayer::endScript>(result, argc, args, "layer_script_end");
}

void F_LayerForceDrawDepth(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc != 2) {
        RaiseRuntimeError("layer_force_draw_depth() - takes two parameters");
        return;
    }
    // The depth is stored even when forcing is switched off, and layer_get_forced_depth then
    // reports it. It is read as a whole number and clamped, so the value read back can differ from
    // the one passed in.
    RoomDrawState& state = GetRoomDrawState();
    state.drawDepthForced = GetArgBool(args, 0);
    state.forcedDrawDepth = ClampDepth(static_cast<float>(GetArgInt32(args, 1)));
}

void F_LayerIsDrawDepthForced(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, GetRoomDrawState().drawDepthForced ? 1 : 0);
}

void F_LayerGetForcedDepth(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, GetRoomDrawState().forcedDrawDepth);
}

// --- Getting a layer's settings

// The value get gives for the layer of argument 0, or the preset without a
// layer.
template <typename Get>
void GetLayerValue(RValue& result, int argc, RValue* args, const char* name, double preset, Get get) {
    // The preset is the result both for a wrong argument count and for a missing layer. Where it
    // is 0, as for speeds and offsets, a script cannot tell a missing layer from a true 0.
    SetReal(result, preset);
    if (!CheckLayerArgumentCount(argc, 1, name)) return;
    if (const CLayer* layer = GetTargetLayerArgument(args, 0)) SetReal(result, get(layer));
}

// -1 is also a possible depth, so for a missing layer only the printed message tells the two
// apart.
void F_LayerGetDepth(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (!CheckLayerArgumentCount(argc, 1, "layer_get_depth")) return;
    const CLayer* layer = GetTargetLayerArgument(args, 0);
    if (layer == nullptr) {
        ConsolePrintf("layer_get_depth() - layer not found in current room\n");
        return;
    }
    SetReal(result, layer->depth);
}

void F_LayerGetVisible(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, 0);
    if (!CheckLayerArgumentCount(argc, 1, "layer_get_visible")) return;
    const CLayer* layer = GetTargetLayerArgument(args, 0);
    if (layer == nullptr) {
        ConsolePrintf("layer_get_visible() - could not find specified layer in current room\n");
        return;
    }
    SetReal(result, layer->visible ? 1 : 0);
}

void F_LayerGetHspeed(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    GetLayerValue(result, argc, args, "layer_get_hspeed", 0,
                  [](const CLayer* layer) { return layer->hSpeed; });
}

void F_LayerGetVspeed(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    GetLayerValue(result, argc, args, "layer_get_vspeed", 0,
                  [](const CLayer* layer) { return layer->vSpeed; });
}

void F_LayerGetX(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    GetLayerValue(result, argc, args, "layer_get_x", 0, [](const CLayer* layer) { return layer->xOffset; });
}

void F_LayerGetY(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    GetLayerValue(result, argc, args, "layer_get_y", 0, [](const CLayer* layer) { return layer->yOffset; });
}

void F_LayerGetShader(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    GetLayerValue(result, argc, args, "layer_get_shader", -1,
                  [](const CLayer* layer) { return layer->shader; });
}

// Slot picks the begin or the end script, so one body serves both. The stored value is handed back
// in the kind it has, without turning it into a number.
template <RValue CLayer::*Slot>
void GetLayerScript(RValue& result, int argc, RValue* args, const char* name) {
    SetReal(result, -1);
    if (!CheckLayerArgumentCount(argc, 1, name)) return;
    if (const CLayer* layer = GetTargetLayerArgument(args, 0)) result.AssignFrom(layer->*Slot);
}

void F_LayerGetScriptBegin(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    GetLayerScript<&CLayer::beginScript>(result, argc, args, "layer_get_script_begin");
}

void F_LayerGetScriptEnd(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    GetLayerScript<&CLayer::endScript>(result, argc, args, "layer_get_script_end");
}

void F_LayerGetName(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (argc != 1) {
        RaiseRuntimeError("layer_get_name() - takes a layer name or ID");
        return;
    }
    CRoom* room = GetLayerTargetRoom();
    if (room == nullptr) return;
    // A layer without a name gives an empty string, while a layer that is not found leaves -1, so
    // the two cases can be told apart.
    if (const CLayer* layer = GetLayerArgument(room, args, 0))
        SetStringValue(&result, layer->name != nullptr ? layer->name : "");
}

// Prints no message for a missing layer, since that is one of the two ordinary answers.
void F_LayerExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, 0);
    if (!CheckLayerArgumentCount(argc, 1, "layer_exists")) return;
    SetReal(result, GetTargetLayerArgument(args, 0) != nullptr ? 1 : 0);
}

// --- Making, finding and destroying layers

void F_LayerCreate(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetLayerResult(result, nullptr);
    if (argc < 1) {
        RaiseRuntimeError("layer_create() - must have at least 1 argument");
        return;
    }
    // Only the depth is required. Without a name, one is made from the layer's id further down,
    // once that id is known.
    const int32_t depth = GetArgInt32(args, 0);
    const char* name = argc >= 2 ? GetArgString(args, 1) : nullptr;
    CRoom* room = GetLayerTargetRoom();
    CLayer* layer = nullptr;
    if (room != nullptr) {
        layer = room->CreateLayer(depth, name);
    } else {
        // Belongs to no room.
        layer = AllocLayer();
        layer->id = NextRuntimeLayerId();
        layer->depth = depth;
        layer->SetOwnName(name);
    }
    if (name != nullptr) {
        // The longer text must be tested first, because "gui_gui_layer" contains "gui_layer" and
        // would otherwise land in the port pass. The text may stand anywhere in the name:
        // "my_gui_layer_2" goes to the port pass.
        if (std::strstr(name, "gui_gui_layer") != nullptr)
            layer->pass = kLayerPassGui;
        else if (std::strstr(name, "gui_layer") != nullptr)
            layer->pass = kLayerPassPort;
    } else {
        // The id is written in hexadecimal, so id 26 gives "_layer_1a". The prefix takes 7
        // characters and a 32-bit id at most 8, which with the closing zero fills the 16 bytes
        // exactly.
        char text[16];
        std::snprintf(text, sizeof text, "%s_%x", "_layer", static_cast<unsigned>(layer->id));
        layer->SetOwnName(text);
    }
    SetLayerResult(result, layer);
}

void F_LayerDestroy(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (!CheckLayerArgumentCount(argc, 1, "layer_destroy")) return;
    CRoom* room = GetLayerTargetRoom();
    const CLayer* layer = GetLayerArgument(room, args, 0);
    if (layer == nullptr) {
        ConsolePrintf("layer_destroy() - layer not found in current room\n");
        return;
    }
    // The lookup only proves that the layer is there; the room destroys it by id.
    room->DestroyLayer(layer->id);
}

void F_LayerGetId(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetLayerResult(result, nullptr);
    CRoom* room = GetLayerTargetRoom();
    // The room is checked before the argument count, so without a room a wrong count raises no
    // error and the result is a reference with id -1.
    if (room == nullptr) return;
    if (argc != 1) {
        RaiseRuntimeError("layer_get_id() - takes a single argument");
        return;
    }
    // A name that no layer has gives null, which SetLayerResult turns into a reference with id -1.
    SetLayerResult(result, room->FindLayerByName(GetArgString(args, 0)));
}

// An array of references to the layers that pass the test, in list order.
template <typename Test>
int32_t StoreLayers(RValue& result, const CRoom* room, Test test) {
    // The list is walked twice, once to size the array and once to fill it. The test must
    // therefore give the same answer both times, or the array would be left short or written past
    // its end. No match gives an empty array and a count of 0.
    int32_t count = 0;
    for (const CLayer* layer = room->firstLayer; layer != nullptr; layer = layer->next)
        count += test(layer) ? 1 : 0;
    ValueArray* array = MakeArrayResult(result);
    ResizeArray(array, count);
    int32_t i = 0;
    for (const CLayer* layer = room->firstLayer; layer != nullptr; layer = layer->next)
        if (test(layer)) SetReference(array->items[i++], kRefTypeLayer, layer->id);
    return count;
}

void F_LayerGetAll(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
    SetReal(result, -1);
    if (argc != 0) {
        RaiseRuntimeError("layer_get_all() - doesn't take any arguments");
        return;
    }
    const CRoom* room = GetLayerTargetRoom();
    if (room == nullptr) return;
    // Layers that the room created by itself are left out, so scripts see only the others.
    StoreLayers(result, room, [](const CLayer* layer) { return !layer->autoCreated; });
}

// Stands for "no layer" in layer_get_id_at_depth, so a script can read item 0 without checking the
// length first.
void SetMinusOneArray(RValue& result) {
    ValueArray* array = MakeArrayResult(result);
    ResizeArray(array, 1);
    SetReal(array->items[0], -1);
}

void F_LayerGetIdAtDepth(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // As in layer_get_id, the missing room is handled before the argument count, so in that case a
    // wrong count raises no error.
    const CRoom* room = GetLayerTargetRoom();
    if (room == nullptr) {
        SetMinusOneArray(result);
        return;
    }
    if (argc != 1) {
        SetMinusOneArray(result);
        RaiseRuntimeError("layer_get_id_at_depth() - takes a single argument");
        return;
    }
    const int32_t depth = GetArgInt32(args, 0);
    // When nothing matches, the empty array just stored is replaced by the one holding -1. Several
    // layers may share a depth, and then all of them are returned in list order.
    if (StoreLayers(result, room, [depth](const CLayer* layer) {
            return !layer->autoCreated && layer->depth == depth;
        }) == 0)
        SetMinusOneArray(result);
}

// --- Elements of layers

constexpr uint32_t kGoneFlags = INSTANCE_FLAG_DESTROYED | INSTANCE_FLAG_DESTROY_PENDING;

void F_LayerGetAllElements(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (argc != 1) {
        RaiseRuntimeError("layer_get_all_elements() - takes one argument");
        return;
    }
    CRoom* room = GetLayerTargetRoom();
    if (room == nullptr) return;
    CLayer* layer = GetLayerArgument(room, args, 0);
    if (layer == nullptr) {
        ConsolePrintf("layer_get_all_elements() - can't find specified layer\n");
        return;
    }
    ValueArray* array = MakeArrayResult(result);
    // Sized for every element at first, then cut down at the end. A layer with 5 elements, one of
    // them a destroyed instance, gives an array of 4.
    ResizeArray(array, layer->elementCount);
    int32_t kept = 0;
    for (CLayerElement* element = layer->firstElement; element != nullptr; element = element->next) {
        // Instances that are destroyed or about to be are left out. An element with no live
        // instance is kept, so a room that is not running still lists its instance elements.
        if (const CLayerInstanceElement* instanceElement = AsInstanceElement(element)) {
            if (instanceElement->instance != nullptr &&
                (instanceElement->instance->m_flags & kGoneFlags) != 0)
                continue;
        } else if (element->kind == kLayerElementTilemap) {
            // Listing has a side effect on tilemaps: their cells are unpacked here, as in
            // layer_tilemap_get_id, before a script gets the id.
            UnpackTilemapCells(static_cast<CLayerTilemapElement*>(element));
        }
        // The write is guarded in case the list holds more elements than elementCount says: the
        // surplus is counted but not stored.
        if (kept < array->length) SetReal(array->items[kept], element->id);
        ++kept;
    }
    if (kept < array->length) ResizeArray(array, kept);
}

// The element of argument 0 in the target room, or null after the message
// of the missing room or element (name is the built-in's).
CLayerElement* FindElementArgument(const RValue* args, const char* name, CRoom** roomOut) {
    // roomOut may be null when the caller does not need the room. It is set even if the element is
    // missing, but not if the room is, so callers go by the returned element.
    CRoom* room = GetLayerTargetRoom();
    if (room == nullptr) {
        ConsolePrintf("%s() - room is invalid\n", name);
        return nullptr;
    }
    CLayerElement* element = FindRoomElement(room, GetArgInt32(args, 0));
    if (element == nullptr) ConsolePrintf("%s() - can't find specified element\n", name);
    if (roomOut != nullptr) *roomOut = room;
    return element;
}

void F_LayerGetElementLayer(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (argc != 1) {
        RaiseRuntimeError("layer_get_element_layer() - takes a single parameter");
        return;
    }
    const CLayerElement* element = FindElementArgument(args, "layer_get_element_layer", nullptr);
    if (element == nullptr) return;
    // An element can exist without being on a layer; the result then stays -1 and a message is
    // printed.
    if (element->layer == nullptr) {
        ConsolePrintf("layer_get_element_layer() - element is not on a valid layer\n");
        return;
    }
    SetReal(result, element->layer->id);
}

void F_LayerGetElementType(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (argc != 1) {
        RaiseRuntimeError("layer_get_element_type() - takes a single parameter");
        return;
    }
    // Gives the element's kind as a number. After a failed lookup the message has already been
    // printed and -1 stays.
    if (const CLayerElement* element = FindElementArgument(args, "layer_get_element_type", nullptr))
        SetReal(result, element->kind);
}

void F_LayerElementMove(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (argc != 2) {
        RaiseRuntimeError("layer_element_move() - takes two parameters");
        return;
    }
    CRoom* room = nullptr;
    CLayerElement* element = FindElementArgument(args, "layer_element_move", &room);
    if (element == nullptr) return;
    CLayer* target = GetLayerArgument(room, args, 1);
    if (target == nullptr) {
        ConsolePrintf("layer_element_move() - can't find target layer\n");
        return;
    }
    // Moving to the layer it is already on changes nothing, so the element keeps its place in the
    // list.
    if (element->layer == target) return;
    // The element carries the links of one list only, so it must leave the old layer before the
    // new one links it.
    if (element->layer != nullptr) element->layer->UnlinkElement(element);
    CLayerInstanceElement* instanceElement = AsInstanceElement(element);
    // The instance keeps its own record of its layer, which layer_has_instance reads, so it has to
    // change together with the element. Elements without a live instance have no such record.
    if (instanceElement != nullptr && instanceElement->instance != nullptr)
        MarkInstanceOnLayer(instanceElement->instance, target);
    room->LinkElementToLayer(target, element, false);
    if (instanceElement != nullptr) room->UpdateInstanceElementList(instanceElement->instance);
}

// --- Tilemap elements of a layer

void F_LayerTilemapCreate(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetTilemapResult(result, -1);
    if (!CheckLayerArgumentCount(argc, 6, "layer_tilemap_create")) return;
    CRoom* room = GetLayerTargetRoom();
    CLayer* layer = GetLayerArgument(room, args, 0);
    if (layer == nullptr) {
        RaiseRuntimeError("layer_tilemap_create() - could not find specified layer in current room\n");
        return;
    }
    const int32_t width = GetArgInt32(args, 4);
    const int32_t height = GetArgInt32(args, 5);
    // The size is checked before any memory is asked for, and a refusal leaves the reference with
    // id -1 as the result.
    if (!TilemapSizeAllowed("layer_tilemap_create", width, height)) return;
    // A negative size makes no cells.
    TileCell* cells = AllocateTileCells(
        width > 0 && height > 0 ? static_cast<size_t>(width) * static_cast<size_t>(height) : 0);
    // The cells are allocated before the element, so a failure here returns with the room
    // unchanged and nothing to undo.
    if (cells == nullptr) return;
    auto* tilemap = AllocElement<CLayerTilemapElement>();
    // The arguments are layer, x, y, tile set, width and height, so the tile set is number 3,
    // after the position. Its index is stored without being looked up.
    tilemap->tileSet = GetArgInt32(args, 3);
    tilemap->x = GetArgFloat(args, 1);
    tilemap->y = GetArgFloat(args, 2);
    tilemap->width = width;
    tilemap->height = height;
    tilemap->cells = cells;
    // The id is given before linking, so the element is complete when the room first sees it.
    tilemap->id = NextLayerElementId();
    room->LinkElementToLayer(layer, tilemap, false);
    // Only the running room needs the live side of an element; another room just gets the element
    // in its list.
    if (room == Run_Room) room->CreateLayerElementInstances(layer, tilemap);
    SetTilemapResult(result, tilemap->id);
}

void F_LayerTilemapDestroy(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (!CheckLayerArgumentCount(argc, 1, "layer_tilemap_destroy")) return;
    if (CRoom* room = GetLayerTargetRoom()) room->RemoveElement(GetArgInt32(args, 0), true, false);
}

void F_LayerTilemapExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, 0);
    if (!CheckLayerArgumentCount(argc, 2, "layer_tilemap_exists")) return;
    const CLayer* layer = GetTargetLayerArgument(args, 0);
    if (layer == nullptr) {
        ConsolePrintf("layer_tilemap_exists() - specified tilemap not found\n");
        return;
    }
    const int32_t id = GetArgInt32(args, 1);
    for (const CLayerElement* element = layer->firstElement; element != nullptr; element = element->next) {
        // The first element with that id settles the answer: one of another kind gives 0, without
        // looking further.
        if (element->id != id) continue;
        SetReal(result, element->kind == kLayerElementTilemap ? 1 : 0);
        return;
    }
}

void F_LayerTilemapGetId(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetTilemapResult(result, -1);
    if (!CheckLayerArgumentCount(argc, 1, "layer_tilemap_get_id")) return;
    const CLayer* layer = GetTargetLayerArgument(args, 0);
    if (layer == nullptr) {
        ConsolePrintf("layer_tilemap_get_id() - specified tilemap not found\n");
        return;
    }
    // The search runs from the tail, so with several tilemaps the last in the list wins: for T1
    // followed by T2, the id of T2 comes back. A layer without any leaves the reference with id
    // -1.
    for (CLayerElement* element = layer->lastElement; element != nullptr; element = element->prev) {
        if (element->kind != kLayerElementTilemap) continue;
        UnpackTilemapCells(static_cast<CLayerTilemapElement*>(element));
        SetTilemapResult(result, element->id);
        return;
    }
}

void F_SequenceInstanceExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetBoolResult(result, false);
    if (!CheckLayerArgumentCount(argc, 1, "sequence_instance_exists")) return;
    const int32_t sequence = GetArgInt32(args, 0);
    CRoom* room = GetLayerTargetRoom();
    if (room == nullptr) return;
    // The list changes only when elements come and go, not while it is read.
    for (size_t i = 0; i < room->sequenceElements.size(); ++i) {
        // The list holds element ids, each looked up anew, and an id that finds no element is
        // skipped. The argument is compared with the element's sequenceIndex and not with its
        // element id, so one element playing that sequence is enough for true.
        const CLayerElement* element = room->FindElement(room->sequenceElements[i], nullptr);
        if (element != nullptr && element->kind == kLayerElementSequence &&
            static_cast<const CLayerSequenceElement*>(element)->sequenceIndex == sequence) {
            SetBoolResult(result, true);
            return;
        }
    }
}

// Each row holds the script name, its handler and an argument count. The handlers that take
// arguments also check argc themselves: layer_create is listed with 2 but accepts a call with the
// depth alone.
constexpr BuiltinRow kLayerRows[] = {
    {"layer_set_target_room", F_LayerSetTargetRoom, 1},
    {"layer_reset_target_room", F_LayerResetTargetRoom, 0},
    {"layer_get_target_room", F_LayerGetTargetRoom, 0},
    {"draw_tile", F_DrawTile, 5},
    {"draw_tilemap", F_DrawTilemap, 3},
    {"instance_activate_layer", F_InstanceActivateLayer, 1},
    {"layer_add_instance", F_LayerAddInstance, 2},
    {"layer_set_visible", F_LayerSetVisible, 2},
    {"layer_shader", F_LayerShader, 2},
    {"layer_tilemap_create", F_LayerTilemapCreate, 6},
    {"layer_tilemap_destroy", F_LayerTilemapDestroy, 1},
    {"layer_tilemap_exists", F_LayerTilemapExists, 2},
    {"layer_tilemap_get_id", F_LayerTilemapGetId, 1},
    {"layer_vspeed", F_LayerVspeed, 2},
    {"layer_x", F_LayerX, 2},
    {"layer_y", F_LayerY, 2},
    {"sequence_instance_exists", F_SequenceInstanceExists, 1},
    {"layer_create", F_LayerCreate, 2},
    {"instance_deactivate_layer", F_InstanceDeactivateLayer, 1},
    {"layer_depth", F_LayerDepth, 2},
    {"layer_destroy", F_LayerDestroy, 1},
    {"layer_destroy_instances", F_LayerDestroyInstances, 1},
    {"layer_element_move", F_LayerElementMove, 2},
    {"layer_exists", F_LayerExists, 1},
    {"layer_force_draw_depth", F_LayerForceDrawDepth, 2},
    {"layer_get_all", F_LayerGetAll, 0},
    {"layer_get_all_elements", F_LayerGetAllElements, 1},
    {"layer_get_depth", F_LayerGetDepth, 1},
    {"layer_get_element_layer", F_LayerGetElementLayer, 1},
    {"layer_get_element_type", F_LayerGetElementType, 1},
    {"layer_get_forced_depth", F_LayerGetForcedDepth, 0},
    {"layer_get_hspeed", F_LayerGetHspeed, 1},
    {"layer_get_id", F_LayerGetId, 1},
    {"layer_get_id_at_depth", F_LayerGetIdAtDepth, 1},
    {"layer_get_name", F_LayerGetName, 1},
    {"layer_get_script_begin", F_LayerGetScriptBegin, 1},
    {"layer_get_script_end", F_LayerGetScriptEnd, 1},
    {"layer_get_shader", F_LayerGetShader, 1},
    {"layer_get_visible", F_LayerGetVisible, 1},
    {"layer_get_vspeed", F_LayerGetVspeed, 1},
    {"layer_get_x", F_LayerGetX, 1},
    {"layer_get_y", F_LayerGetY, 1},
    {"layer_has_instance", F_LayerHasInstance, 2},
    {"layer_hspeed", F_LayerHspeed, 2},
    {"layer_instance_get_instance", F_LayerInstanceGetInstance, 1},
    {"layer_is_draw_depth_forced", F_LayerIsDrawDepthForced, 0},
    {"layer_script_begin", F_LayerScriptBegin, 2},
    {"layer_script_end", F_LayerScriptEnd, 2},
};

} // namespace

// The handlers and the table are local to this source, so the rest of the program reaches them
// through this object.
const BuiltinRows kLayerBuiltins{kLayerRows};

// SetLayerScript calls this after storing any script, so it must do nothing once the instance
// exists. All layer scripts share that one instance.
void EnsureLayerScriptInstance() {
    if (g_pLayerScriptInstance != nullptr) return;
    auto* instance = new CInstance(0.0f, 0.0f, 0, GetInternalObjectIndex(), false);
    // It is in no object's lists, and the collector may free it after the
    // object table is gone: it keeps its object index only.
    instance->m_pObject = nullptr;
    // The global is set last, once the instance has its final state.
    g_pLayerScriptInstance = instance;
}
