// The room objects the player stands on, pushes against or is thrown by:
// the solid block a trigger switches on, the solid prop whose image shows
// the player's side, the platform (stationary, oscillating on one axis or
// falling once stood on; solid on its top only, sinking under the player)
// and the two springs. Each describes its box to the framework and calls
// object_act_solid once a step, then reacts to the contact records.
#include "Core/Main.h"
#include "Game/GameCode.h"
#include "Game/GameTables.h"
#include "Game/StringConstant.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace game {

namespace {

using namespace compare;

// Held as a double because most uses pass it as a script argument; the SetOfObject and
// NumberOfObject calls cast it back to int32_t.
constexpr double kPlayerObject = 35;
constexpr int32_t kStageObject = 32;
constexpr double kStoodOn = 3;
constexpr double kTouchedBelow = 4;
constexpr double kUnloadInRange = 1;
constexpr double kUnloadFallen = 2;
// Weight moves by this much per step up to kMaxWeight, so a platform needs 4 / 0.25 = 16 steps to
// sink fully and 16 more to come back up.
constexpr double kSinkStep = 0.25;
constexpr double kMaxWeight = 4;
constexpr double kSwing = 64;
constexpr double kFallDelay = 30;
constexpr double kFallGravity = 0.21875;
constexpr double kSpringSound = 7;
constexpr double kSpringFrameTime = 3;
// Serves twice in SpringCreate: as the loop frame handed to the animation and as the frame the
// spring starts on.
constexpr double kSpringRestFrame = 3;

const StringConstant kStationary{"Stationary"};
const StringConstant kFallsWhenStoodOn{"Falls When Stood On"};
const StringConstant kLeftRight{"Left -> Right"};
const StringConstant kRightLeft{"Right -> Left"};
const StringConstant kUpDown{"Up -> Down"};
const StringConstant kDownUp{"Down -> Up"};

void SetNumber(CInstance* self, const NameRef& name, double value) {
    SetBuiltin(self, name, MakeRealValue(value));
}

void Inherited(CInstance* self, CInstance* other) {
    CallBuiltinNamed(self, other, "event_inherited", {});
}

// True on an exact match with the name. A movement type that matches none of the compared names
// leaves the platform at its origin, which is how "Stationary" works without a test of its own.
bool IsMovement(const RValue& type, const StringConstant& name) {
    return CompareValue(type, name.Value()) == 0;
}

void ActSolid(CInstance* self, CInstance* other, bool sides, bool top, bool bottom, bool unused) {
    RunScript(qxl_Script_object_act_solid, self, other,
              {sides ? 1.0 : 0.0, top ? 1.0 : 0.0, bottom ? 1.0 : 0.0, unused ? 1.0 : 0.0});
}

bool PlayerTouch(CInstance* self, CInstance* other, double type) {
    return ScriptIsTrue(qxl_Script_object_check_player, self, other, {type});
}

// Takes half extents, measured from the centre: a sprite 48 wide must be passed as 24. The springs
// pass an array as map, the other objects pass false.
void Solidbox(CInstance* self, CInstance* other, double halfWidth, double halfHeight, const RValue& map) {
    const RValue width = MakeRealValue(halfWidth);
    const RValue height = MakeRealValue(halfHeight);
    RValueHolder ignored;
    CallScript(qxl_Script_object_set_solidbox, self, other, ignored, {&width, &height, &map});
}

// The platform's movement about its origin along one axis: the stage's
// clock drives every oscillating platform of the room in one phase.
double Dcos(CInstance* self, CInstance* other, double degrees) {
    const RValue angle = MakeRealValue(degrees);
    RValueHolder cosine;
    CallBuiltin(self, other, cosine, fn_dcos, {&angle});
    return Real(cosine);
}

void Oscillate(CInstance* self, CInstance* other, const RValue& type, double& nx, double& ny) {
    // The angle is derived afresh from the stage clock, so no error builds up and the platforms
    // hold still while the clock is stopped. With the controller's OscillateAngle of -2.8125,
    // halving gives -1.40625 degrees per tick and a full swing every 256 ticks.
    const double angle =
        NumberOfObject(kStageObject, var_OscillateAngle) * NumberOfObject(kStageObject, var_Time) / 2;
    if (IsMovement(type, kLeftRight)) {
        // The added 180 degrees decides the starting end. At time 0 the cosine is -1, so the
        // platform begins 64 pixels left of its origin and moves right; "Right -> Left" begins at
        // +64 instead. The vertical pair works the same way, with negative y being up.
        nx += Dcos(self, other, angle + 180) * kSwing;
    } else if (IsMovement(type, kRightLeft)) {
        nx += Dcos(self, other, angle) * kSwing;
    } else if (IsMovement(type, kUpDown)) {
        ny += Dcos(self, other, angle + 180) * kSwing;
    } else if (IsMovement(type, kDownUp)) {
        ny += Dcos(self, other, angle) * kSwing;
    }
}

// Under the default rounding mode ties go to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4.
// std::round would give 3 for the first and shift platforms by a pixel at ties.
double RoundHalfEven(double value) {
    return std::nearbyint(value);
}

// State 0. The position is rebuilt each step from origin, swing and weight, so x and y are results
// here and changing them elsewhere has no lasting effect. The player contact is read before this
// step's ActSolid call, so it reflects what was recorded earlier.
void PlatformResting(const InstanceVars& me, CInstance* other) {
    CInstance* self = me.self();
    double nx = me[var_OriginX];
    double ny = me[var_OriginY];
    RValueHolder type;
    GetSelf(self, var_MovementType, type);
    const bool falls = IsMovement(type, kFallsWhenStoodOn);
    if (PlayerTouch(self, other, kStoodOn)) {
        // The flag latches: stepping off later does not clear it, so one touch is enough to run
        // the countdown to the end.
        if (falls) me.Flag(var_FallFlag, true);
        me.Add(var_Weight, kSinkStep);
    } else {
        me.Add(var_Weight, -kSinkStep);
    }
    // Both branches above may step past the ends of the range, so the limit is applied once here:
    // an unloaded platform stays at 0 and a loaded one at 4.
    me.Set(var_Weight, std::clamp(me[var_Weight], 0.0, kMaxWeight));
    if (!falls) {
        Oscillate(self, other, type, nx, ny);
    } else if (me.Is(var_FallFlag)) {
        me.Add(var_Timer, 1);
        if (Eq(me[var_Timer], kFallDelay)) {
            me.Set(var_State, 1);
            // The timer now changes direction. PlatformFalling counts it down from 31, so it
            // reaches 0 on the 31st falling step.
            me.Set(var_Timer, kFallDelay + 1);
            // Falling derives y from OriginY alone, so the sink is folded in first. With an origin
            // of 200 and a weight of 4 the fall starts from 204; without this the platform would
            // hop up 4 pixels.
            me.Add(var_OriginY, me[var_Weight]);
            RunScript(qxl_Script_object_set_unload, self, other, {kUnloadFallen});
            return;
        }
    }
    SetNumber(self, var_x, RoundHalfEven(nx));
    // Origin and weight are rounded as one sum, so the sink shows in whole pixels: from an origin
    // of 200, a weight of 0.5 still gives 200 and 0.75 gives 201.
    SetNumber(self, var_y, RoundHalfEven(ny + me[var_Weight]));
    ActSolid(self, other, false, true, false, false);
}

void PlatformFalling(const InstanceVars& me, CInstance* other) {
    CInstance* self = me.self();
    // Below the stage's bottom boundary the state becomes 2, which Step has no branch for, so this
    // is the last step on which the platform moves or acts as a solid.
    if (Gt(NumberOfBuiltin(self, var_y), NumberOfObject(kStageObject, var_BottomBoundary)))
        me.Add(var_State, 1);
    // Speed grows before it is applied, so the first step already moves 0.21875 and the second
    // 0.4375.
    me.Add(var_FallSpeed, kFallGravity);
    me.Add(var_OriginY, me[var_FallSpeed]);
    // OriginY keeps the fraction and only the drawn position is floored. After three steps the
    // fall totals 1.3125 and y has moved 1 pixel; flooring OriginY itself would lose the slow
    // start.
    SetNumber(self, var_y, std::floor(me[var_OriginY]));
    me.Add(var_Timer, -1);
    if (!Eq(me[var_Timer], 0)) {
        ActSolid(self, other, false, true, false, false);
        return;
    }
    // The last step of the ride: the platform lets a standing player go
    // with its own speed.
    if (PlayerTouch(self, other, kStoodOn)) {
        // By this step gravity has been added 31 times, so the player takes over a speed of 31 *
        // 0.21875 = 6.78125. Clearing OnObject and Grounded below detaches the player from the
        // platform.
        SetOfObject(static_cast<int32_t>(kPlayerObject), var_Ysp, MakeRealValue(me[var_FallSpeed]));
        SetOfObject(static_cast<int32_t>(kPlayerObject), var_OnObject, Bool(false));
        SetOfObject(static_cast<int32_t>(kPlayerObject), var_Grounded, Bool(false));
    }
}

void SpringPreCreate(CInstance* self, CInstance* other, double force) {
    // Runs before LaunchForce is set, so an inherited event cannot overwrite this spring's own
    // force.
    Inherited(self, other);
    SetSelf(self, var_LaunchForce, MakeRealValue(force));
}

void SpringCreate(CInstance* self, CInstance* other) {
    RunScript(qxl_Script_object_set_unload, self, other, {kUnloadInRange});
    RunScript(qxl_Script_object_set_depth, self, other, {kPlayerObject, 0});
    RValueHolder flat;
    const RValue zero = MakeRealValue(0);
    CallBuiltin(self, other, flat, fn_NewQXLArray, {&zero});
    Solidbox(self, other, 16, 8, flat);
    RValueHolder sprite;
    GetBuiltin(self, var_sprite_index, sprite);
    const RValue frameTime = MakeRealValue(kSpringFrameTime);
    const RValue loopFrame = MakeRealValue(kSpringRestFrame);
    RValueHolder ignored;
    CallScript(qxl_Script_animation_play, self, other, ignored, {&sprite, &frameTime, &loopFrame});
    // Comes after animation_play so that, whatever frame that call leaves, the spring starts on
    // its rest frame.
    SetNumber(self, var_image_index, kSpringRestFrame);
}

void SpringStep(CInstance* self, CInstance* other) {
    // Runs before the contact test, so that the test below can see a contact made in this same
    // step.
    ActSolid(self, other, true, true, true, true);
    const double yscale = NumberOfBuiltin(self, var_image_yscale);
    // The vertical scale tells the spring's direction: at 1 it fires when stood on, at -1 it hangs
    // upside down and fires when touched from below.
    const bool upright = yscale > 0.5;
    if (!PlayerTouch(self, other, upright ? kStoodOn : kTouchedBelow)) return;
    const int32_t player = static_cast<int32_t>(kPlayerObject);
    if (upright) {
        SetOfObject(player, var_Animation, MakeRealValue(1));
    } else {
        SetOfObject(player, var_Xsp, MakeRealValue(0));
    }
    // The scale supplies the sign. A force of 16 gives -16, upwards, at scale 1 and +16,
    // downwards, at scale -1. A scale of another size also changes the strength.
    SetOfObject(player, var_Ysp, MakeRealValue(-NumberOfSelf(self, var_LaunchForce) * yscale));
    RunScript(qxl_Script_animation_reset, self, other, {1});
    RunScript(qxl_Script_audio_sfx_play, self, other, {kSpringSound, 0});
    // The player has to count as airborne after the launch, so both the ground and the object
    // contact are dropped.
    SetOfObject(player, var_Grounded, Bool(false));
    SetOfObject(player, var_OnObject, Bool(false));
}

} // namespace

// The solid block: solid on all sides once switched on.
void qxl_Object____1234567891281234_5475689124457689_Create_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object____1234567891281234_5475689124457689_Create_0", 1);
    // The block starts without collision; Step leaves it out of ActSolid until something sets this
    // flag.
    SetSelf(self, var_activated, Bool(false));
    scope.Line(2);
    // Half of a 32 pixel square, stretched by the instance's scale: an xscale of 3 gives a half
    // width of 48. The box is set once, so later scaling does not change it.
    Solidbox(self, other, 16 * NumberOfBuiltin(self, var_image_xscale),
             16 * NumberOfBuiltin(self, var_image_yscale), Bool(false));
}

void qxl_Object____1234567891281234_5475689124457689_Step_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object____1234567891281234_5475689124457689_Step_0", 1);
    if (TrueOfSelf(self, var_activated)) ActSolid(self, other, true, true, true, true);
}

// The solid prop.
void qxl_Object_it_had_to_have_been_the_two_Create_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object_it_had_to_have_been_the_two_Create_0", 1);
    Solidbox(self, other, NumberOfBuiltin(self, var_sprite_width) / 2,
             NumberOfBuiltin(self, var_sprite_height) / 2, Bool(false));
}

void qxl_Object_it_had_to_have_been_the_two_Step_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object_it_had_to_have_been_the_two_Step_0", 1);
    // Stops the engine's own animation, which would otherwise move on from the frame picked below.
    SetNumber(self, var_image_speed, 0);
    scope.Line(2);
    RunScript(qxl_Script_object_set_depth, self, other, {kPlayerObject, -1});
    scope.Line(3);
    const double px = NumberOfObject(static_cast<int32_t>(kPlayerObject), var_x);
    const double x = NumberOfBuiltin(self, var_x);
    // Frame 1 covers a band of 16 pixels to either side, edges included. For a prop at x = 100, a
    // player at 83 gives frame 0, 84 to 116 gives 1, and 117 gives 2.
    SetNumber(self, var_image_index, Lt(px, x - 16) ? 0 : Gt(px, x + 16) ? 2 : 1);
    scope.Line(6);
    ActSolid(self, other, true, true, true, false);
}

// The platform.
void qxl_Object__the_other_two_just_ruined_it_PreCreate_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object__the_other_two_just_ruined_it_PreCreate_0", 1);
    Inherited(self, other);
    scope.Line(2);
    // A default set before Create, which leaves room for an instance's own room code to choose
    // another movement in between.
    SetSelf(self, var_MovementType, kStationary.Value());
}

void qxl_Object__the_other_two_just_ruined_it_Create_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object__the_other_two_just_ruined_it_Create_0", 1);
    const InstanceVars me(self, other);
    // The placed position becomes the origin that the swing, the sink and the fall are measured
    // from, so x and y must be final before Create runs.
    me.Set(var_OriginX, NumberOfBuiltin(self, var_x));
    me.Set(var_OriginY, NumberOfBuiltin(self, var_y));
    for (const NameRef* name : {&var_Weight, &var_State, &var_Timer, &var_FallSpeed})
        me.Set(*name, 0);
    me.Flag(var_FallFlag, false);
    scope.Line(9);
    RunScript(qxl_Script_object_set_unload, self, other, {kUnloadInRange});
    RunScript(qxl_Script_object_set_depth, self, other, {kPlayerObject, 0});
    // Nothing else gives the platform a box (its parent has no events), and
    // without one object_act_solid does nothing: its box is its sprite.
    scope.Line(11);
    Solidbox(self, other, NumberOfBuiltin(self, var_sprite_width) / 2,
             NumberOfBuiltin(self, var_sprite_height) / 2, Bool(false));
}

void qxl_Object__the_other_two_just_ruined_it_Step_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object__the_other_two_just_ruined_it_Step_0", 1);
    const InstanceVars me(self, other);
    // Read once, so a platform that switches to falling inside PlatformResting makes its first
    // falling step on the next frame.
    const double state = me[var_State];
    if (Eq(state, 0)) {
        PlatformResting(me, other);
    } else if (Eq(state, 1)) {
        scope.Line(40);
        PlatformFalling(me, other);
    }
}

// The springs.
void qxl_Object_objspring1_PreCreate_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object_objspring1_PreCreate_0", 1);
    // The two spring objects differ only in this force: 16 here and 10 for the other.
    SpringPreCreate(self, other, 16);
}

void qxl_Object_objspring1_Create_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object_objspring1_Create_0", 1);
    SpringCreate(self, other);
}

void qxl_Object_objspring1_Step_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object_objspring1_Step_0", 1);
    SpringStep(self, other);
}

void qxl_Object_objspring2_PreCreate_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object_objspring2_PreCreate_0", 1);
    SpringPreCreate(self, other, 10);
}

void qxl_Object_objspring2_Create_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object_objspring2_Create_0", 1);
    SpringCreate(self, other);
}

void qxl_Object_objspring2_Step_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object_objspring2_Step_0", 1);
    SpringStep(self, other);
}

} // namespace game
