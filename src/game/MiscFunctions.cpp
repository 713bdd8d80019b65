// Scripts of the script file misc_functions: the wrap-around clamp, the
// framework's per-instance variables (made in five groups, each only when
// its probe variable is not on the instance yet), creating instances that
// carry them, and sizing the game view.
#include "Files/Code/Code_Main.h"
#include "game/GameCode.h"
#include "game/GameTables.h"

#include <initializer_list>

namespace game {

namespace {

// Object index of the renderer controller, which holds SurfaceLow and SurfaceHigh. Its Create sets
// both to -4, so they may name no surface when the code below reads them.
constexpr int32_t kRendererObject = 3;

RValue False() {
    return Bool(false);
}

double Floor(CInstance* self, CInstance* other, const RValue& value) {
    RValueHolder floored;
    CallBuiltin(self, other, floored, fn_floor, {&value});
    return Real(floored);
}

// The probe is looked up by its text on the instance self stands for, so it must be spelled
// exactly like a variable its group sets. A misspelt probe would reset the group on each call.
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

// Makes a new array on each call, so two instances never start out sharing one.
void SetNewArray(CInstance* self, CInstance* other, const NameRef& ref,
                 std::initializer_list<const RValue*> items) {
    RValueHolder array;
    CallBuiltin(self, other, array, fn_NewQXLArray, items);
    SetSelf(self, ref, array);
}

} // namespace

// A value out of range jumps to the opposite bound and its overshoot is dropped: with bounds 0 and
// 359, 365 gives 0 (not 5) and -3 gives 359. Both bounds are inclusive, so 359 stays 359. The
// maximum is tested first, which decides the result when the bounds are swapped.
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

// One probe decides for its whole group. Calling this again keeps the values already there, but an
// instance that has set Obj_HitY and not Obj_HitX gets both set to 0.
RValue& qxl_Script_instance_initialise(CInstance* self, CInstance* other, RValue& result, int, RValue**) {
    ScriptEntryScope scope(self, "qxl_Script_instance_initialise", 3);
    SetUndefined(result);
    const RValue zero = MakeRealValue(0);
    const RValue no = False();
    if (!HasVariable(self, other, "Obj_AnimDuration")) {
        SetAll(self, {&var_Obj_AnimTimer, &var_Obj_AnimDuration, &var_Obj_AnimLoopframe}, zero);
        // Stopped only together with the animation group, so a repeated call leaves an image_speed
        // set since then alone.
        SetBuiltin(self, var_image_speed, zero);
    }
    scope.Line(10);
    if (!HasVariable(self, other, "Obj_SolidX")) {
        SetAll(self, {&var_Obj_SolidX, &var_Obj_SolidY}, zero);
        // The solid map starts with a single element 0, while the unload data below starts with no
        // elements.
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

// Floors the position before creating, so 10.7 becomes 10 and -0.5 becomes -1, and gives the new
// instance the depth of self. Its Create event runs inside the built-in call, before the framework
// variables are filled in, so a group whose probe Create has set keeps its values.
RValue& qxl_Script_instance_create(CInstance* self, CInstance* other, RValue& result, int argc,
                                   RValue** args) {
    ScriptEntryScope scope(self, "qxl_Script_instance_create", 2);
    SetUndefined(result);
    const RValue x = MakeRealValue(Floor(self, other, Arg(argc, args, 0)));
    const RValue y = MakeRealValue(Floor(self, other, Arg(argc, args, 1)));
    RValueHolder depth;
    GetBuiltin(self, var_depth, depth);
    RValueHolder id;
    CallBuiltin(self, other, id, fn_instance_create_depth, {&x, &y, &depth, &Arg(argc, args, 2)});
    scope.Line(3);
    CInstance* target = self;
    CInstance* caller = other;
    // The body uses target and caller, which With sets, and not self and other, which would
    // initialise the creator instead of the new instance.
    With(target, caller, id, [&] {
        RValueHolder ignored;
        qxl_Script_instance_initialise(target, caller, ignored, 0, nullptr);
    });
    result.AssignFrom(id);
    return result;
}

RValue& qxl_Script_application_set_size(CInstance* self, CInstance* other, RValue& result, int argc,
                                        RValue** args) {
    ScriptEntryScope scope(self, "qxl_Script_application_set_size", 2);
    SetUndefined(result);
    const RValue& width = Arg(argc, args, 0);
    const RValue& height = Arg(argc, args, 1);
    RValueHolder buffer;
    GetGlobal(var_ScreenBuffer, buffer);
    scope.Line(3);
    const RValue renderer = MakeRealValue(kRendererObject);
    RValueHolder exists;
    CallBuiltin(self, other, exists, fn_instance_exists, {&renderer});
    // The surface variables can be read only while a renderer exists. Each is tested with
    // surface_exists before it is freed because it may still be -4. The variables themselves are
    // not changed here.
    if (IsTrue(exists)) {
        for (NameRef* surfaceName : {&var_SurfaceLow, &var_SurfaceHigh}) {
            RValueHolder surface;
            GetOfObject(kRendererObject, *surfaceName, surface);
            RValueHolder there;
            CallBuiltin(self, other, there, fn_surface_exists, {&surface});
            RValueHolder ignored;
            if (IsTrue(there)) CallBuiltin(self, other, ignored, fn_surface_free, {&surface});
        }
    }
    scope.Line(7);
    RValueHolder surface;
    GetBuiltin(self, var_application_surface, surface);
    RValueHolder ignored;
    CallBuiltin(self, other, ignored, fn_surface_resize, {&surface, &width, &height});
    scope.Line(8);
    SetBuiltin(self, var_view_enabled, Bool(true));
    SetBuiltinElement(self, var_view_visible, 0, Bool(true));
    scope.Line(10);
    RValueHolder camera;
    GetBuiltinElement(self, var_view_camera, 0, camera);
    // Only the view is widened by the buffer, once for each side: width 400 with buffer 16 gives a
    // view 432 wide, while the application surface stays 400. The height gets no margin.
    const RValue viewWidth = MakeRealValue(Real(width) + Real(buffer) * 2);
    CallBuiltin(self, other, ignored, fn_camera_set_view_size, {&camera, &viewWidth, &height});
    return result;
}

RValue& qxl_GlobalScript_misc_functions(CInstance* self, CInstance*, RValue& result, int, RValue**) {
    ScriptEntryScope scope(self, "qxl_GlobalScript_misc_functions", 1);
    SetUndefined(result);
    PublishFileScripts("qxl_GlobalScript_misc_functions");
    return result;
}

} // namespace game
