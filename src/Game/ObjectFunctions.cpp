// Scripts of the script file object_functions that give game objects their
// boxes, depth and unloading: whether an instance is near enough the view to
// act, the depth against another object (the player by a wider step), the
// hit, solid and trigger boxes, and the unload type with the start state the
// stage controller restores.
#include "Core/Conversion.h"
#include "Core/Main.h"
#include "Core/Variable.h"
#include "Game/GameCode.h"
#include "Game/GameTables.h"
#include "Game/StringConstant.h"

#include <cstdint>

namespace game {

namespace {

// The setters store boxes, depth and unload data on the calling instance and return undefined; the
// contact scripts read the boxes later. The on-screen test changes nothing: it compares a position
// with the camera's view and lets those scripts skip distant objects. Setting the unload type also
// records the instance's state on the first call, so the start position, sprite and scale must be
// in place before it.
constexpr int32_t kCameraObject = 7;
constexpr int32_t kPlayerObject = 35;
constexpr double kPlayerDepthStep = 10;

// The existence test needs the name as a string, while the write uses the variable reference. Both
// must mean the same variable, or every call would take a new snapshot.
const StringConstant kUnloadStateName{"Obj_UnloadState"};

// Half a sprite dimension as the script takes it: the size as a 64-bit
// integer, halved towards zero.
double HalfOf(CInstance* self, CInstance* other, const NameRef& measure, const RValue& sprite) {
    RValueHolder size;
    CallBuiltin(self, other, size, measure, {&sprite});
    return static_cast<double>(RValueToInt64(&size) / 2);
}

} // namespace

RValue& qxl_Script_object_is_onscreen(CInstance* self, CInstance* other, RValue& result, int argc,
                                      RValue** args) {
    ScriptEntryScope scope(self, "qxl_Script_object_is_onscreen", 2);
    SetUndefined(result);
    const RValue& instance = Arg(argc, args, 0);
    CInstance* target = self;
    RValueHolder id;
    GetBuiltin(self, var_id, id);
    // The caller itself needs no lookup. Any other instance is checked first, and a missing one
    // counts as off screen.
    if (CompareValue(instance, id) != 0) {
        if (!InstanceExists(self, other, instance)) {
            ReturnBool(result, false);
            return result;
        }
        target = InstanceOf(instance);
    }
    scope.Line(8);
    RValueHolder sprite;
    GetBuiltin(target, var_sprite_index, sprite);
    RValueHolder xValue;
    GetBuiltin(target, var_x, xValue);
    RValueHolder yValue;
    GetBuiltin(target, var_y, yValue);
    const double halfWidth = HalfOf(self, other, fn_sprite_get_width, sprite);
    const double halfHeight = HalfOf(self, other, fn_sprite_get_height, sprite);
    const double x = Real(xValue);
    const double y = Real(yValue);
    const double viewX = NumberOfObject(kCameraObject, var_ViewX);
    const double viewY = NumberOfObject(kCameraObject, var_ViewY);
    // The view is widened by half the sprite on each side, with the position taken as the sprite's
    // centre and its scale ignored. For a 32-pixel sprite, a view at 100 and a Width of 400, x
    // from 84 to 516 is on screen.
    const bool outside =
        Compare(x, viewX - halfWidth) < 0 || Compare(x, viewX + NumberOfGlobal(var_Width) + halfWidth) > 0 ||
        Compare(y, viewY - halfHeight) < 0 || Compare(y, viewY + NumberOfGlobal(var_Height) + halfHeight) > 0;
    ReturnBool(result, !outside);
    return result;
}

RValue& qxl_Script_object_set_depth(CInstance* self, CInstance* other, RValue& result, int argc,
                                    RValue** args) {
    ScriptEntryScope scope(self, "qxl_Script_object_set_depth", 2);
    SetUndefined(result);
    const RValue& object = Arg(argc, args, 0);
    const bool above = IsTrue(Arg(argc, args, 1));
    double step = 1;
    RValue player{};
    SetReference(player, kRefTypeObject, kPlayerObject);
    // The player gets a step of 10 and an existence check, so a missing player leaves the depth as
    // it was. Another object goes straight to the depth read below.
    if (CompareValue(object, player) == 0) {
        if (!InstanceExists(self, other, object)) return result;
        step = kPlayerDepthStep;
    }
    scope.Line(9);
    RValueHolder depth;
    GetBuiltin(InstanceOf(object), var_depth, depth);
    const double theirs = Real(depth);
    // Smaller depths are drawn in front, so above means subtracting: against a player at depth 100
    // the result is 90 or 110, against another object at 100 it is 99 or 101.
    SetBuiltin(self, var_depth, MakeRealValue(above ? theirs - step : theirs + step));
    return result;
}

// The arguments are half sizes about the position: 8 gives a box 16 pixels wide. A zero in either
// one switches the hit box off.
RValue& qxl_Script_object_set_hitbox(CInstance* self, CInstance*, RValue& result, int argc, RValue** args) {
    ScriptEntryScope scope(self, "qxl_Script_object_set_hitbox", 2);
    SetUndefined(result);
    SetSelf(self, var_Obj_HitX, Arg(argc, args, 0));
    SetSelf(self, var_Obj_HitY, Arg(argc, args, 1));
    return result;
}

RValue& qxl_Script_object_set_solidbox(CInstance* self, CInstance* other, RValue& result, int argc,
                                       RValue** args) {
    ScriptEntryScope scope(self, "qxl_Script_object_set_solidbox", 2);
    SetUndefined(result);
    RValueHolder map;
    map.AssignFrom(Arg(argc, args, 2));
    // With no height map given, a single entry stands for a flat top, which the solid script
    // recognises by the length and not by the value.
    if ((map.kind & KIND_MASK) == VALUE_UNDEFINED) {
        const RValue flat = MakeRealValue(0);
        RValueHolder made;
        CallBuiltin(self, other, made, fn_NewQXLArray, {&flat});
        map.AssignFrom(made);
    }
    scope.Line(5);
    SetSelf(self, var_Obj_SolidX, Arg(argc, args, 0));
    SetSelf(self, var_Obj_SolidY, Arg(argc, args, 1));
    SetSelf(self, var_Obj_SolidMap, map);
    // Contacts found with the former box no longer hold for the new one, so they are dropped until
    // the solid script runs again.
    for (NameRef* flag : {&var_Obj_SolidTouchU, &var_Obj_SolidTouchD, &var_Obj_SolidTouchL,
                          &var_Obj_SolidTouchR, &var_Obj_SolidPush})
        SetSelf(self, *flag, Bool(false));
    return result;
}

RValue& qxl_Script_object_set_triggerbox(CInstance* self, CInstance*, RValue& result, int argc,
                                         RValue** args) {
    ScriptEntryScope scope(self, "qxl_Script_object_set_triggerbox", 2);
    SetUndefined(result);
    // The argument order is left, right, top, bottom. These are offsets from the position, not
    // half sizes, so left and top are normally negative and the box may lie off centre.
    const NameRef* edges[] = {&var_Obj_TriggerLeft, &var_Obj_TriggerRight, &var_Obj_TriggerTop,
                              &var_Obj_TriggerBottom};
    for (int i = 0; i < 4; ++i)
        SetSelf(self, *edges[i], Arg(argc, args, i));
    return result;
}

RValue& qxl_Script_object_set_unload(CInstance* self, CInstance* other, RValue& result, int argc,
                                     RValue** args) {
    ScriptEntryScope scope(self, "qxl_Script_object_set_unload", 2);
    SetUndefined(result);
    RValueHolder id;
    GetBuiltin(self, var_id, id);
    RValueHolder saved;
    CallBuiltin(self, other, saved, fn_variable_instance_exists, {&id, &kUnloadStateName.Value()});
    // The snapshot is taken once for each instance. Later calls change only the type, so an object
    // that has moved or animated since keeps its first state.
    if (!IsTrue(saved)) {
        scope.Line(4);
        RValueHolder state[7];
        // The order is a contract with whoever restores the state, since the array carries no
        // names: position, scales, image index, sprite, visibility.
        const NameRef* fields[] = {
            &var_x,      &var_y, &var_image_xscale, &var_image_yscale, &var_image_index, &var_sprite_index,
            &var_visible};
        for (int i = 0; i < 7; ++i)
            GetBuiltin(self, *fields[i], state[i]);
        RValueHolder data;
        CallBuiltin(self, other, data, fn_NewQXLArray,
                    {&state[0], &state[1], &state[2], &state[3], &state[4], &state[5], &state[6]});
        // Replaces the empty array made by the initialiser; the marker is set after it, so its
        // presence means that the data is complete.
        SetSelf(self, var_Obj_UnloadData, data);
        SetSelf(self, var_Obj_UnloadState, Bool(true));
    }
    scope.Line(8);
    SetSelf(self, var_Obj_UnloadType, Arg(argc, args, 0));
    return result;
}

RValue& qxl_GlobalScript_object_functions(CInstance* self, CInstance*, RValue& result, int, RValue**) {
    ScriptEntryScope scope(self, "qxl_GlobalScript_object_functions", 1);
    SetUndefined(result);
    PublishFileScripts("qxl_GlobalScript_object_functions");
    return result;
}

} // namespace game
