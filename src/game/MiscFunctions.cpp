// Scripts of the script file misc_functions: the wrap-around clamp and the
// framework's per-instance variables, made in five groups, each only when
// its probe variable is not on the instance yet.
#include "Files/Code/Code_Main.h"
#include "game/GameCode.h"
#include "game/GameTables.h"

#include <initializer_list>

namespace game {

namespace {

RValue False() {
    RValue value = MakeRealValue(0);
    value.InitBool(0);
    return value;
}

bool HasVariable(CInstance* self, CInstance* other, const char* probe) {
    RValueHolder id;
    GetBuiltin(self, var_id, id);
    RValueHolder name;
    CreateStringValue(&name, probe);
    RValueHolder exists;
    CallBuiltin(self, other, exists, fn_variable_instance_exists, {&id, &name});
    return IsTrue(exists);
}

void SetAll(CInstance* self, std::initializer_list<NameRef*> refs, const RValue& value) {
    for (NameRef* ref : refs)
        SetSelf(self, *ref, value);
}

void SetNewArray(CInstance* self, CInstance* other, const NameRef& ref,
                 std::initializer_list<const RValue*> items) {
    RValueHolder array;
    CallBuiltin(self, other, array, fn_NewQXLArray, items);
    SetSelf(self, ref, array);
}

} // namespace

RValue& qxl_Script_loop_value(CInstance* self, CInstance*, RValue& result, int argc, RValue** args) {
    ScriptEntryScope scope(self, "qxl_Script_loop_value", 3);
    SetUndefined(result);
    const RValue& value = Arg(argc, args, 0);
    const RValue& minimum = Arg(argc, args, 1);
    const RValue& maximum = Arg(argc, args, 2);
    if (CompareValue(value, maximum) == 1)
        result.AssignFrom(minimum);
    else if (CompareValue(value, minimum) == -1)
        result.AssignFrom(maximum);
    else
        result.AssignFrom(value);
    return result;
}

RValue& qxl_Script_instance_initialise(CInstance* self, CInstance* other, RValue& result, int, RValue**) {
    ScriptEntryScope scope(self, "qxl_Script_instance_initialise", 3);
    SetUndefined(result);
    const RValue zero = MakeRealValue(0);
    const RValue no = False();
    if (!HasVariable(self, other, "Obj_AnimDuration")) {
        SetAll(self, {&var_Obj_AnimTimer, &var_Obj_AnimDuration, &var_Obj_AnimLoopframe}, zero);
        SetBuiltin(self, var_image_speed, zero);
    }
    scope.Line(10);
    if (!HasVariable(self, other, "Obj_SolidX")) {
        SetAll(self, {&var_Obj_SolidX, &var_Obj_SolidY}, zero);
        SetNewArray(self, other, var_Obj_SolidMap, {&zero});
        SetAll(self,
               {&var_Obj_SolidTouchU, &var_Obj_SolidTouchD, &var_Obj_SolidTouchL, &var_Obj_SolidTouchR,
                &var_Obj_SolidPush},
               no);
    }
    scope.Line(22);
    if (!HasVariable(self, other, "Obj_HitX")) SetAll(self, {&var_Obj_HitX, &var_Obj_HitY}, zero);
    scope.Line(27);
    if (!HasVariable(self, other, "Obj_TriggerLeft"))
        SetAll(self,
               {&var_Obj_TriggerLeft, &var_Obj_TriggerRight, &var_Obj_TriggerTop, &var_Obj_TriggerBottom},
               zero);
    scope.Line(34);
    if (!HasVariable(self, other, "Obj_UnloadType")) {
        SetSelf(self, var_Obj_UnloadType, no);
        SetNewArray(self, other, var_Obj_UnloadData, {});
    }
    return result;
}

RValue& qxl_GlobalScript_misc_functions(CInstance* self, CInstance*, RValue& result, int, RValue**) {
    ScriptEntryScope scope(self, "qxl_GlobalScript_misc_functions", 1);
    SetUndefined(result);
    PublishFileScripts("qxl_GlobalScript_misc_functions");
    return result;
}

} // namespace game
