// Scripts of the script file misc_functions: hurting and killing the
// player, the wrap-around clamp, re-activating the instances around the
// view, the framework's per-instance variables (made in five groups, each
// only when its probe variable is not on the instance yet) and creating
// instances that carry them, the screen fades and sizing the game view.
#include "Core/Main.h"
#include "Game/GameCode.h"
#include "Game/GameTables.h"
#include "Game/StringConstant.h"

#include "Core/Conversion.h"
#include "Core/Operators.h"

#include <cstring>
#include <initializer_list>

namespace game {

namespace {

// The scripts here set their result to undefined first, then act on the calling instance, on
// globals or on objects addressed by index, so they pass state on mainly through instance
// variables. Creating an instance runs the initialiser inside it, which makes the variables that
// the box, contact and unload scripts read later. The damage script takes the caller as the source
// of the hit, writes to the player inside With, and afterwards plays the sound from the caller
// again. The two fade scripts meet in the palette object: one sets the value, mode, blend and
// speed, the other only reads its flag.
constexpr int32_t kRendererObject = 3;
constexpr int32_t kCameraObject = 7;
constexpr int32_t kPaletteObject = 34;
constexpr int32_t kPlayerObject = 35;
// Its hits ignore the player's invincibility frames and sound otherwise.
constexpr int32_t kHazardObject = 14;
constexpr double kHazardSound = 3;
constexpr double kHurtSound = 4;
constexpr double kHurtAnimation = 6;
constexpr double kDeathAnimation = 7;
// The room in which every fade is instant.
constexpr double kInstantFadeRoom = 2;
// Top end of the fade value and also its modulus: 0 and 756 both leave remainder 0, so one test
// recognises a fade value that rests at either end.
constexpr double kFadeVisible = 756;
// A speed of 21 gives 21 * 36 = 756, the whole range in one step, so anything faster is cut to
// that.
constexpr double kFadeStepsPerSpeed = 36;

RValue False() {
    return Bool(false);
}

double Floor(CInstance* self, CInstance* other, const RValue& value) {
    RValueHolder floored;
    CallBuiltin(self, other, floored, fn_floor, {&value});
    return Real(floored);
}

// The probe variables of the framework's variable groups.
const StringConstant kAnimProbe{"Obj_AnimDuration"};
const StringConstant kSolidProbe{"Obj_SolidX"};
const StringConstant kHitProbe{"Obj_HitX"};
const StringConstant kTriggerProbe{"Obj_TriggerLeft"};
const StringConstant kUnloadProbe{"Obj_UnloadType"};

// One variable answers for its whole group. An instance that defines just the probe variable is
// taken to have the rest of the group too, and the initialiser then leaves those out.
bool HasVariable(CInstance* self, CInstance* other, const StringConstant& probe) {
    RValueHolder id;
    GetBuiltin(self, var_id, id);
    RValueHolder exists;
    CallBuiltin(self, other, exists, fn_variable_instance_exists, {&id, &probe.Value()});
    return IsTrue(exists);
}

void SetAll(CInstance* self, std::initializer_list<NameRef*> refs, const RValue& value) {
    for (NameRef* ref : refs)
        SetSelf(self, *ref, value);
}

// Asks for a new array on every call, so instances set up one after another do not share one. An
// empty list is allowed and is used for the unload data.
void SetNewArray(CInstance* self, CInstance* other, const NameRef& ref,
                 std::initializer_list<const RValue*> items) {
    RValueHolder array;
    CallBuiltin(self, other, array, fn_NewQXLArray, items);
    SetSelf(self, ref, array);
}

} // namespace

// The calling instance is the source of the hit: its object index tells whether it is the hazard,
// and its x decides the side of the knock-back. The result stays undefined on every path, so a
// caller cannot learn from it whether the hit landed.
RValue& qxl_Script_player_damage(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args) {
    ScriptEntryScope scope(self, "qxl_Script_player_damage", 2);
    SetUndefined(result);
    RValueHolder killValue;
    killValue.AssignFrom(Arg(argc, args, 0));
    // An undefined first argument means an ordinary hit, not a kill.
    if ((killValue.kind & KIND_MASK) == VALUE_UNDEFINED) killValue.AssignFrom(False());
    const bool kill = IsTrue(killValue);
    scope.Line(5);
    // This test comes before everything else, so even a kill does nothing to a dead player or in
    // debug mode, and repeated contact after death plays no further sound.
    if (TrueOfObject(kPlayerObject, var_Death) || TrueOfObject(kPlayerObject, var_DebugMode)) return result;
    scope.Line(9);
    // Both facts about the source are read before With, because inside it the current instance is
    // the player.
    const double sourceX = NumberOfBuiltin(self, var_x);
    const bool fromHazard = Compare(NumberOfBuiltin(self, var_object_index), kHazardObject) == 0;
    // A kill passes the invincibility frames just as the hazard does; only an ordinary hit from
    // another object is stopped by them.
    if (!kill && !fromHazard && TrueOfObject(kPlayerObject, var_InvincibilityFrames)) return result;
    scope.Line(14);
    const RValue player = MakeRealValue(kPlayerObject);
    CInstance* target = self;
    CInstance* caller = other;
    // With works on copies of the two instance pointers, so self is still the source when the
    // sound is played below.
    With(target, caller, player, [&] {
        auto set = [&](const NameRef& name, const RValue& value) { SetSelf(target, name, value); };
        if (kill) {
            // A kill also switches off AllowCollision on the player. The solid script and the
            // hit-box check return early on that flag, so blocks and enemies no longer affect the
            // falling player.
            SetOfObject(kCameraObject, var_Enabled, False());
            set(var_AllowCollision, False());
            set(var_Death, Bool(true));
            set(var_InvincibilityFrames, MakeRealValue(0));
            set(var_Animation, MakeRealValue(kDeathAnimation));
            set(var_Grv, MakeRealValue(0.21875));
            set(var_Ysp, MakeRealValue(-7));
            set(var_Xsp, MakeRealValue(0));
            set(var_Gsp, MakeRealValue(0));
            SetBuiltin(target, var_depth, MakeRealValue(50));
        } else {
            set(var_Animation, MakeRealValue(kHurtAnimation));
            set(var_Hurt, Bool(true));
            set(var_InvincibilityFrames, MakeRealValue(120));
            const RValue posX = MakeRealValue(NumberOfSelf(target, var_PosX));
            const RValue source = MakeRealValue(sourceX);
            // Both positions are floored, so a difference within one pixel does not count. A
            // player at 100.7 and a source at 100.2 both give 100, which is not greater, and the
            // player is thrown left at -2; at 101 against 100.9 it is thrown right at 2.
            const bool right = Compare(Floor(target, caller, posX), Floor(target, caller, source)) > 0;
            set(var_Xsp, MakeRealValue(right ? 2 : -2));
            set(var_Ysp, MakeRealValue(-4));
            set(var_Grv, MakeRealValue(0.1875));
        }
        // From here on both branches are treated alike: the radii return to their defaults, so a
        // player hit while curled up regains its full box.
        RValueHolder radius;
        GetSelf(target, var_DefaultRadiusX, radius);
        set(var_RadiusX, radius);
        GetSelf(target, var_DefaultRadiusY, radius);
        set(var_RadiusY, radius);
        set(var_AirLock, Bool(true));
        // Clearing OnObject matters for blocks: the solid script compares it with its own id and
        // would otherwise go on carrying the player and resetting its height, which would undo the
        // knock-back.
        for (NameRef* flag : {&var_Grounded, &var_OnObject, &var_Jumping, &var_Spinning})
            set(*flag, False());
    });
    scope.Line(50);
    // The source chooses the sound, whether or not the hit kills.
    const RValue sound = MakeRealValue(fromHazard ? kHazardSound : kHurtSound);
    const RValue loop = False();
    RValueHolder ignored;
    CallScript(self, other, ignored, "qxl_Script_audio_sfx_play", {&sound, &loop});
    return result;
}

// Steps over to the opposite end instead of taking a remainder, so the overshoot is lost. With
// limits 0 and 359, 365 gives 0 and not 5, and -3 gives 359. Both limits belong to the range and
// are returned unchanged.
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

// May be run again on the same instance: a group whose probe exists is skipped whole, so values
// set earlier, for example in the Create event, survive.
RValue& qxl_Script_instance_initialise(CInstance* self, CInstance* other, RValue& result, int, RValue**) {
    ScriptEntryScope scope(self, "qxl_Script_instance_initialise", 3);
    SetUndefined(result);
    const RValue zero = MakeRealValue(0);
    const RValue no = False();
    if (!HasVariable(self, other, kAnimProbe)) {
        SetAll(self, {&var_Obj_AnimTimer, &var_Obj_AnimDuration, &var_Obj_AnimLoopframe}, zero);
        // Being inside the guard, this stops the built-in animation only on the first run; a speed
        // set later is not reset by another call.
        SetBuiltin(self, var_image_speed, zero);
    }
    scope.Line(10);
    if (!HasVariable(self, other, kSolidProbe)) {
        SetAll(self, {&var_Obj_SolidX, &var_Obj_SolidY}, zero);
        // A map of one entry means a flat top, because the solid script looks up columns only when
        // the map is longer than one.
        SetNewArray(self, other, var_Obj_SolidMap, {&zero});
        SetAll(self,
               {&var_Obj_SolidTouchU, &var_Obj_SolidTouchD, &var_Obj_SolidTouchL, &var_Obj_SolidTouchR,
                &var_Obj_SolidPush},
               no);
    }
    scope.Line(22);
    // Sizes of zero mean that there is no hit box; the contact checks answer false until a script
    // sets both.
    if (!HasVariable(self, other, kHitProbe)) SetAll(self, {&var_Obj_HitX, &var_Obj_HitY}, zero);
    scope.Line(27);
    if (!HasVariable(self, other, kTriggerProbe))
        SetAll(self,
               {&var_Obj_TriggerLeft, &var_Obj_TriggerRight, &var_Obj_TriggerTop, &var_Obj_TriggerBottom},
               zero);
    scope.Line(34);
    // Obj_UnloadState is deliberately absent from this group: object_set_unload takes its snapshot
    // only while that variable does not exist.
    if (!HasVariable(self, other, kUnloadProbe)) {
        SetSelf(self, var_Obj_UnloadType, no);
        SetNewArray(self, other, var_Obj_UnloadData, {});
    }
    return result;
}

// Activates a full-height strip around a horizontal position, starting on a 128-pixel grid. The
// vertical position plays no part.
RValue& qxl_Script_instance_activate_range(CInstance* self, CInstance* other, RValue& result, int argc,
                                           RValue** args) {
    ScriptEntryScope scope(self, "qxl_Script_instance_activate_range", 2);
    SetUndefined(result);
    // Clearing the low seven bits rounds down to a multiple of 128, for negative positions too:
    // 300 becomes 256 and -1 becomes -128.
    const int64_t column = RValueToInt64(&Arg(argc, args, 0)) & ~int64_t{127};
    RValueHolder width;
    GetGlobal(var_Width, width);
    const RValue left = MakeRealValue(static_cast<double>(column - 128));
    const RValue top = MakeRealValue(0);
    // The right edge lands at column + Width + 320. For position 300 and a Width of 400 the strip
    // runs from 128 to 976, which leaves 172 pixels before the view and 276 after it.
    const RValue regionWidth = MakeRealValue(128 + Real(width) + 320);
    RValueHolder bottom;
    GetBuiltin(self, var_room_height, bottom);
    const RValue inside = Bool(true);
    RValueHolder ignored;
    CallBuiltin(self, other, ignored, fn_instance_activate_region,
                {&left, &top, &regionWidth, &bottom, &inside});
    return result;
}

RValue& qxl_Script_instance_create(CInstance* self, CInstance* other, RValue& result, int argc,
                                   RValue** args) {
    ScriptEntryScope scope(self, "qxl_Script_instance_create", 2);
    SetUndefined(result);
    const RValue x = MakeRealValue(Floor(self, other, Arg(argc, args, 0)));
    const RValue y = MakeRealValue(Floor(self, other, Arg(argc, args, 1)));
    RValueHolder depth;
    // The new instance takes the depth of the instance that creates it.
    GetBuiltin(self, var_depth, depth);
    RValueHolder id;
    CallBuiltin(self, other, id, fn_instance_create_depth, {&x, &y, &depth, &Arg(argc, args, 2)});
    scope.Line(3);
    CInstance* target = self;
    CInstance* caller = other;
    // The Create event has already run when instance_create_depth returns, so the initialiser only
    // fills in the groups that the event did not make.
    With(target, caller, id, [&] {
        RValueHolder ignored;
        qxl_Script_instance_initialise(target, caller, ignored, 0, nullptr);
    });
    result.AssignFrom(id);
    return result;
}

RValue& qxl_Script_fade_check(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args) {
    ScriptEntryScope scope(self, "qxl_Script_fade_check", 2);
    SetUndefined(result);
    // Without a palette controller there is no flag to read, and the answer is false for every
    // mode.
    if (!InstanceExists(self, other, kPaletteObject)) {
        ReturnBool(result, false);
        return result;
    }
    scope.Line(5);
    const RValue& mode = Arg(argc, args, 0);
    // A palette controller whose Create has not run has no fade state: its
    // FadeFlag reads as undefined, and no fade is running then.
    RValueHolder flag;
    GetSelf(InstanceOf(MakeRealValue(kPaletteObject)), var_FadeFlag, flag);
    const bool unset = (flag.kind & KIND_MASK) == VALUE_UNDEFINED;
    // Mode 1 asks whether the flag is anything but false, mode 2 whether it is exactly 2. A flag
    // of 1 satisfies only the first, a flag of 2 both. Any other mode gives false.
    if (CompareValue(mode, MakeRealValue(1)) == 0) {
        ReturnBool(result, !unset && CompareValue(flag, False()) != 0);
    } else if (CompareValue(mode, MakeRealValue(2)) == 0) {
        ReturnBool(result, CompareValue(flag, MakeRealValue(2)) == 0);
    } else {
        ReturnBool(result, false);
    }
    return result;
}

RValue& qxl_Script_fade_perform(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args) {
    ScriptEntryScope scope(self, "qxl_Script_fade_perform", 2);
    SetUndefined(result);
    const RValue& mode = Arg(argc, args, 0);
    const RValue& blend = Arg(argc, args, 1);
    // The multiplication raises the runtime's type error for a speed that is
    // no number (left out, say).
    RValueHolder scaled;
    scaled.AssignFrom(Arg(argc, args, 2));
    const RValue steps = MakeRealValue(kFadeStepsPerSpeed);
    RValue_MulValue(&scaled, &steps);
    // A speed of 2 becomes 72 and 0.5 becomes 18. Anything below 1/36 floors to 0 and so makes the
    // fade instant, as negative speeds do after the clamp.
    double speed = Floor(self, other, scaled);
    speed = speed < 0 ? 0 : speed > kFadeVisible ? kFadeVisible : speed;
    scope.Line(4);
    if (Compare(NumberOfBuiltin(self, var_room), kInstantFadeRoom) == 0) speed = 0;
    const bool instant = speed == 0;
    scope.Line(6);
    // A fade resting at 0 or 756 may start afresh. One under way, say at 300, keeps its value and
    // mode, and takes only the new blend and speed below; an instant fade overrides it.
    if (instant || !IsTrue(MakeRealValue(Mod(NumberOfObject(kPaletteObject, var_FadeValue), kFadeVisible)))) {
        // An instant fade jumps to the end that belongs to the mode, 756 for true and 0 for false.
        // A gradual one starts from the opposite end, so mode true begins at 0.
        SetOfObject(kPaletteObject, var_FadeValue, MakeRealValue(instant == IsTrue(mode) ? kFadeVisible : 0));
        SetOfObject(kPaletteObject, var_FadeMode, mode);
    }
    scope.Line(10);
    SetOfObject(kPaletteObject, var_FadeBlend, blend);
    SetOfObject(kPaletteObject, var_FadeSpeed, MakeRealValue(speed));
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
    if (InstanceExists(self, other, kRendererObject)) {
        // Frees both renderer surfaces if they exist. The variables keep the old ids, so a later
        // user has to test surface_exists before drawing with them.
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
    // The camera view is wider than the application surface by the buffer on both sides: a width
    // of 400 with a buffer of 16 gives a view of 432 on a surface of 400.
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
