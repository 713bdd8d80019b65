// The room objects that hurt or kill the player, and the room exit: the
// spike base and its two variants (solid; the variant's stored damage rule
// picks the side that hurts), the two pulsing hazards (not solid; a hit box
// that follows the image of a held-and-released animation), the falling
// object (falls under gravity and hurts on contact) and the exit, which
// fades the screen out while touched and then goes to room 3.
#include "Core/Main.h"
#include "Core/Method.h"
#include "Game/GameCode.h"
#include "Game/GameTables.h"

#include <cmath>
#include <cstdint>

namespace game {

namespace {

using namespace compare;

// Supplies the events of the hazards and the exit on top of a few shared helpers. A spike's Create
// stores a damage rule as a method on its own instance, and the base Step acts as a solid and then
// calls whichever rule is stored, so a variant changes what hurts by storing another one. The two
// pulsing hazards share a Create helper and a Step helper and differ only in four box heights.
// Hazards test contact through PlayerTouch and harm through Damage, while the exit drives the fade
// scripts instead. Create has to run before Step, which reads the variables it sets.
constexpr double kPlayerObject = 35;
constexpr double kHitOverlap = 0;
constexpr double kTop = 3;
constexpr double kBottom = 4;
constexpr double kLeftSide = 5;
constexpr double kRightSide = 6;
constexpr double kUnloadInRange = 1;
constexpr double kUnloadOffStage = 3;
constexpr double kFirstRearm = 60;
constexpr double kRearm = 30;
constexpr double kPulseFrameTime = 3;
constexpr double kFallGravity = 0.21875;
constexpr double kFallingFrameTime = 2;
constexpr double kFadeOut = 0;
constexpr double kExitFadeSpeed = 0.8;
constexpr double kExitRoom = 3;

// The undefined value (what a script argument left out reads as).
const RValue& Undefined() {
    // Asks for argument 0 of an empty list. The result is a reference, so callers can put its
    // address straight into an argument list.
    return Arg(0, nullptr, 0);
}

void SetNumber(CInstance* self, const NameRef& name, double value) {
    SetBuiltin(self, name, MakeRealValue(value));
}

bool PlayerTouch(CInstance* self, CInstance* other, double type) {
    return ScriptIsTrue(qxl_Script_object_check_player, self, other, {type});
}

// The value in kill differs by hazard: the spike base passes true, the spike variants and the
// falling object pass false, and the pulsing hazards pass undefined, as if the argument were left
// out. The script's own result is dropped.
void Damage(CInstance* self, CInstance* other, const RValue& kill) {
    RValueHolder ignored;
    CallScript(qxl_Script_player_damage, self, other, ignored, {&kill});
}

void StoreDamageRule(CInstance* self, ScriptFunction rule) {
    RValueHolder method;
    // Binding the rule to self makes it run as this instance, so it reads this spike's own scale
    // when Step calls it later. Storing again replaces the earlier rule.
    MakeMethodValue(&method, rule, AsObject(self));
    SetSelf(self, var_damagePlayer, method);
}

void SpikeBox(CInstance* self, CInstance* other, double halfWidth, double halfHeight) {
    const RValue width = MakeRealValue(halfWidth);
    const RValue height = MakeRealValue(halfHeight);
    RValueHolder ignored;
    // The third argument is passed explicitly as undefined, which the script reads as not given.
    CallScript(qxl_Script_object_set_solidbox, self, other, ignored, {&width, &height, &Undefined()});
}

// Takes the box height for images 0 to 3 in order, so the sprite's image index can be used
// directly as the array index. The timer starts at 60 and is rearmed with 30, which makes the
// first wait twice as long as the later ones.
void PulsingCreate(CInstance* self, CInstance* other, double first, double second, double third,
                   double fourth) {
    SetSelf(self, var_HarpTime, MakeRealValue(kFirstRearm));
    const RValue heights[] = {MakeRealValue(first), MakeRealValue(second), MakeRealValue(third),
                              MakeRealValue(fourth)};
    RValueHolder array;
    CallBuiltin(self, other, array, fn_NewQXLArray, {&heights[0], &heights[1], &heights[2], &heights[3]});
    SetSelf(self, var_HitboxY, array);
}

void PulsingStep(CInstance* self, CInstance* other) {
    const InstanceVars me(self, other);
    const double image = NumberOfBuiltin(self, var_image_index);
    // Images 0 and 2 are the ones held, by zeroing the duration on each step they show. This comes
    // before the restart below, so a restart in the same step is not overwritten by the zero.
    if (Eq(image, 0) || Eq(image, 2)) me.Set(var_Obj_AnimDuration, 0);
    me.Add(var_HarpTime, -1);
    // The timer loses 1 before the test. From 60 it is 1 after 59 steps, still above 0.5, and 0 on
    // the 60th, when the animation restarts; after that it restarts every 30 steps.
    if (!(me[var_HarpTime] > 0.5)) {
        RValueHolder sprite;
        GetBuiltin(self, var_sprite_index, sprite);
        const RValue frameTime = MakeRealValue(kPulseFrameTime);
        const RValue loopFrame = MakeRealValue(0);
        RValueHolder ignored;
        CallScript(qxl_Script_animation_play, self, other, ignored, {&sprite, &frameTime, &loopFrame});
        me.Set(var_HarpTime, kRearm);
    }
    // Contact is tested before the box is resized below, so it uses the box left by the previous
    // step.
    if (PlayerTouch(self, other, kHitOverlap)) Damage(self, other, Undefined());
    RValueHolder heights, height;
    GetSelf(self, var_HitboxY, heights);
    // The image index is read afresh here because the restart above may have changed it since the
    // first read. The array has entries for 0 to 3 only, so a sprite with more images would need
    // more heights.
    Element(height, heights, self, NumberOfBuiltin(self, var_image_index));
    const double h = Real(height);
    const double w = NumberOfBuiltin(self, var_sprite_width) / 2;
    // The width is halved but the height is used as stored. With a sprite 32 wide and a stored
    // height of 53, an unrotated hazard gets 16 by 53 and a rotated one 53 by 16. Any angle other
    // than 0 swaps the two, 180 included.
    if (!Eq(NumberOfBuiltin(self, var_image_angle), 0)) {
        RunScript(qxl_Script_object_set_hitbox, self, other, {h, w});
    } else {
        RunScript(qxl_Script_object_set_hitbox, self, other, {w, h});
    }
}

} // namespace

// The spike base: solid, and the stored damage rule run every step.
RValue& qxl_Script_anon_40_132_40_qxl_Object__those_two_are_gone_Create_0(CInstance* self, CInstance* other,
                                                                          RValue& result, int, RValue**) {
    ScriptEntryScope scope(self, "qxl_Script_anon@132@qxl_Object__those_two_are_gone_Create_0", 2);
    SetUndefined(result);
    // Only a scale of exactly 1 picks the left side; every other value, not just -1, picks the
    // right.
    const double side = Eq(NumberOfBuiltin(self, var_image_xscale), 1) ? kLeftSide : kRightSide;
    if (PlayerTouch(self, other, side)) Damage(self, other, Bool(true));
    return result;
}

void qxl_Object__those_two_are_gone_Create_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object__those_two_are_gone_Create_0", 1);
    RunScript(qxl_Script_object_set_unload, self, other, {kUnloadInRange});
    scope.Line(2);
    RunScript(qxl_Script_object_set_depth, self, other, {kPlayerObject, 0});
    scope.Line(3);
    // The rule is stored here and not called directly from Step, so that a variant can put its own
    // in the same variable.
    StoreDamageRule(self, qxl_Script_anon_40_132_40_qxl_Object__those_two_are_gone_Create_0);
}

void qxl_Object__those_two_are_gone_Step_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object__those_two_are_gone_Step_0", 1);
    // The solid pass runs first, so the rule below tests the player after this step's solid
    // handling is done.
    RunScript(qxl_Script_object_act_solid, self, other, {1, 1, 1, 0});
    scope.Line(2);
    RValueHolder rule;
    // The rule is fetched anew on each step, so replacing damagePlayer takes effect the next time
    // this runs. The variable must already hold a method.
    GetSelf(self, var_damagePlayer, rule);
    RValueHolder ignored;
    CallMethodValue(self, other, ignored, 0, &rule, nullptr);
}

// The horizontal spike: hurts from the side it points to.
RValue& qxl_Script_anon_40_113_40_qxl_Object__12234567892__Create_0(CInstance* self, CInstance* other,
                                                                    RValue& result, int, RValue**) {
    ScriptEntryScope scope(self, "qxl_Script_anon@113@qxl_Object__12234567892__Create_0", 2);
    SetUndefined(result);
    // The test is the reverse of the base rule's: only -1 picks the right side. The two agree for
    // scales 1 and -1 but differ elsewhere; a scale of 2 gives the right side in the base and the
    // left side here.
    const double side = Eq(NumberOfBuiltin(self, var_image_xscale), -1) ? kRightSide : kLeftSide;
    if (PlayerTouch(self, other, side)) Damage(self, other, Bool(false));
    return result;
}

void qxl_Object__12234567892__Create_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object__12234567892__Create_0", 1);
    // The inherited Create must come first. If it ran last, a rule stored by the parent would
    // replace the one stored below.
    CallBuiltinNamed(self, other, "event_inherited", {});
    scope.Line(2);
    SpikeBox(self, other, 16, 20);
    scope.Line(3);
    StoreDamageRule(self, qxl_Script_anon_40_113_40_qxl_Object__12234567892__Create_0);
}

// The vertical spike: hurts from its top upright, from below mirrored.
RValue& qxl_Script_anon_40_113_40_qxl_Object_there_has_1234__to_be_another__567_way__89____not_down_Create_0(
    CInstance* self, CInstance* other, RValue& result, int, RValue**) {
    ScriptEntryScope scope(
        self,
        "qxl_Script_anon@113@qxl_Object_there_has_1234__to_be_another__567_way__89____not_down_Create_0", 2);
    SetUndefined(result);
    // Only a vertical scale of exactly 1 counts as upright; anything else uses the bottom.
    const double side = Eq(NumberOfBuiltin(self, var_image_yscale), 1) ? kTop : kBottom;
    if (PlayerTouch(self, other, side)) Damage(self, other, Bool(false));
    return result;
}

void qxl_Object_there_has_1234__to_be_another__567_way__89____not_down_Create_0(CInstance* self,
                                                                                CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object_there_has_1234__to_be_another__567_way__89____not_down_Create_0",
                           1);
    CallBuiltinNamed(self, other, "event_inherited", {});
    scope.Line(2);
    // The same half sizes as the horizontal spike with the axes exchanged: 20 by 16 against 16 by
    // 20.
    SpikeBox(self, other, 20, 16);
    scope.Line(3);
    StoreDamageRule(
        self,
        qxl_Script_anon_40_113_40_qxl_Object_there_has_1234__to_be_another__567_way__89____not_down_Create_0);
}

// The pulsing hazards.
void qxl_Object__please__pleaselet_it_end_Create_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object__please__pleaselet_it_end_Create_0", 1);
    PulsingCreate(self, other, 19, 32, 53, 32);
}

void qxl_Object__please__pleaselet_it_end_Step_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object__please__pleaselet_it_end_Step_0", 1);
    PulsingStep(self, other);
}

void qxl_Object_leave_how_could_i_leave_Create_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object_leave_how_could_i_leave_Create_0", 1);
    PulsingCreate(self, other, 16, 32, 48, 32);
}

void qxl_Object_leave_how_could_i_leave_Step_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object_leave_how_could_i_leave_Step_0", 1);
    PulsingStep(self, other);
}

// The falling object.
void qxl_Object__was_it_with_the_two_or_was_it_him_Create_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object__was_it_with_the_two_or_was_it_him_Create_0", 1);
    const InstanceVars me(self, other);
    // The position is kept in its own variables because x and y receive only whole numbers. Adding
    // 0.21875 straight to a floored y of 100 would give 100 again on every step.
    me.Set(var_PosX, NumberOfBuiltin(self, var_x));
    me.Set(var_PosY, NumberOfBuiltin(self, var_y));
    me.Set(var_Xsp, 0);
    me.Set(var_Ysp, 0);
    me.Set(var_Grv, kFallGravity);
    scope.Line(6);
    RunScript(qxl_Script_object_set_unload, self, other, {kUnloadOffStage});
    RunScript(qxl_Script_object_set_hitbox, self, other, {6, 6});
    RValueHolder sprite;
    GetBuiltin(self, var_sprite_index, sprite);
    const RValue frameTime = MakeRealValue(kFallingFrameTime);
    const RValue loopFrame = MakeRealValue(0);
    RValueHolder ignored;
    CallScript(qxl_Script_animation_play, self, other, ignored, {&sprite, &frameTime, &loopFrame});
}

void qxl_Object__was_it_with_the_two_or_was_it_him_Step_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object__was_it_with_the_two_or_was_it_him_Step_0", 1);
    const InstanceVars me(self, other);
    // Position moves by the old speed before gravity is added, so the first step does not move the
    // object. After five steps it has fallen 0.21875 × (0+1+2+3+4) = 2.1875, and a start at 100 is
    // shown at 102. Swapping the order would make every fall start one step earlier. The speed has
    // no upper limit here.
    me.Add(var_PosX, me[var_Xsp]);
    me.Add(var_PosY, me[var_Ysp]);
    me.Add(var_Ysp, me[var_Grv]);
    // Flooring rounds towards minus infinity, so -0.5 becomes -1, not 0. The fraction stays in
    // PosX and PosY.
    SetNumber(self, var_x, std::floor(me[var_PosX]));
    SetNumber(self, var_y, std::floor(me[var_PosY]));
    scope.Line(6);
    if (PlayerTouch(self, other, kHitOverlap)) Damage(self, other, Bool(false));
}

// The room exit: a fade out starts on contact; contact once it is complete
// goes to room 3.
void qxl_Object_was_it_with_the_two_or_was_it_him_Collision_why_me_whymejust(CInstance* self,
                                                                             CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object_was_it_with_the_two_or_was_it_him_Collision_why_me_whymejust",
                           1);
    // The fade is started only while the first check fails, so continued contact does not restart
    // it. Between the two checks nothing happens, and since this is a collision event, a player
    // who has left the exit when the fade completes does not change room until touching it again.
    if (!ScriptIsTrue(qxl_Script_fade_check, self, other, {1})) {
        RunScript(qxl_Script_fade_perform, self, other, {kFadeOut, 0, kExitFadeSpeed});
    } else if (ScriptIsTrue(qxl_Script_fade_check, self, other, {2})) {
        scope.Line(3);
        const RValue room = MakeRealValue(kExitRoom);
        RValueHolder ignored;
        CallBuiltin(self, other, ignored, fn_room_goto, {&room});
    }
}

} // namespace game
