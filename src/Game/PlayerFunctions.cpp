// Scripts of the script file player_functions that move the player: the
// start-up of its variables, the medium constants and the update gate; the
// ground movement with its slope rules; jumping, rolling and air movement;
// and the position, landing, hit boxes, stage bounds and drawing angle.
//
// Every player variable is a value of the player instance, found by name.
// Numbers are compared through the runtime's comparison with its epsilon,
// and a flag is true above 0.5 (0, as the start-up writes it, and false
// alike test false).
#include "Core/Main.h"
#include "Core/ValueArray.h"
#include "Game/GameCode.h"
#include "Game/GameTables.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace game {

namespace {

constexpr int32_t kInputObject = 4;
constexpr int32_t kCameraObject = 7;
constexpr int32_t kStageObject = 32;
// The room in which the player runs on its own at a fixed speed.
constexpr double kAutoRunRoom = 2;
// Number of past positions kept. PlayerStartup fills both lists to this length, and PlayerPosition
// removes one entry for each one it adds, so the length stays the same.
constexpr int kHistoryLength = 32;

constexpr double kNormalGravity = 0.21875;
constexpr double kUnderwaterGravity = 0.0625;

// Sounds.
constexpr double kSkidSound = 5;
constexpr double kJumpSound = 6;
constexpr double kRollSound = 1;

// Animation states.
constexpr double kIdle = 0;
constexpr double kMoving = 1;
constexpr double kCurled = 2;
constexpr double kPushingAnimation = 3;
constexpr double kCrouching = 4;
constexpr double kLookingUp = 5;
constexpr double kSkidding = 8;

using namespace compare;

// The player's variables (self is the player), with the calls its scripts
// make on it.
class Player : public InstanceVars {
public:
    using InstanceVars::InstanceVars;

    double Builtin(const NameRef& name) const { return NumberOfBuiltin(self(), name); }
    // Runs a builtin that takes one number and answers one. The angle functions below go through
    // it, so their angles are in degrees.
    double Call(const NameRef& builtin, double argument) const {
        const RValue value = MakeRealValue(argument);
        RValueHolder result;
        CallBuiltin(self(), other(), result, builtin, {&value});
        return Real(result);
    }
    double Dsin(double angle) const { return Call(fn_dsin, angle); }
    double Dcos(double angle) const { return Call(fn_dcos, angle); }
    void Sound(double sound) const {
        const RValue index = MakeRealValue(sound);
        const RValue loop = Bool(false);
        RValueHolder ignored;
        CallScript(self(), other(), ignored, "qxl_Script_audio_sfx_play", {&index, &loop});
    }
    // The small box when curled up, the standing one otherwise.
    void Curl() const {
        // Changes the box only, around the same centre. The caller has to move PosY by the
        // difference of the heights, 19 - 14 = 5, if the feet are to stay on the ground.
        Set(var_RadiusX, (*this)[var_SmallRadiusX]);
        Set(var_RadiusY, (*this)[var_SmallRadiusY]);
    }
    void Uncurl() const {
        Set(var_RadiusX, (*this)[var_DefaultRadiusX]);
        Set(var_RadiusY, (*this)[var_DefaultRadiusY]);
    }
    // Ground speed into screen speeds along the ground angle.
    void GroundToScreen() const {
        // Screen y grows downwards, hence the minus sign: at angle 90, a right wall, a Gsp of 4
        // gives Xsp 0 and Ysp -4, which is straight up.
        const double angle = (*this)[var_Angle];
        const double gsp = (*this)[var_Gsp];
        Set(var_Xsp, gsp * Dcos(angle));
        Set(var_Ysp, gsp * -Dsin(angle));
    }
};

// A button of the input controller.
bool Held(const NameRef& button) {
    return TrueOfObject(kInputObject, button);
}

double StageNumber(const NameRef& name) {
    return NumberOfObject(kStageObject, name);
}

bool InAutoRunRoom(const Player& p) {
    return Eq(p.Builtin(var_room), kAutoRunRoom);
}

// Ceiling angles (136.41 to 225) take no slope factor.
bool OnCeiling(double angle) {
    return Le(angle, 225) && Ge(angle, 136.41);
}

// Level enough ground for standing animations and skidding.
bool NearlyLevel(double angle) {
    return Le(angle, 45) || Ge(angle, 316.41);
}

void NewArrayOf(const Player& p, const NameRef& name, std::initializer_list<const RValue*> items) {
    RValueHolder array;
    CallBuiltin(p.self(), p.other(), array, fn_NewQXLArray, items);
    SetSelf(p.self(), name, array);
}

// A sensor's answer: free pixels to the surface and its angle.
struct Found {
    // Negative when the probe point lies inside the surface, by the number of pixels needed to get
    // out. The collision scripts test for this sign.
    double distance;
    double angle;
};

// The answer is an array with the distance first and the angle second. One holder serves both
// reads, so the distance is taken out before the second read.
Found ReadFound(const Player& p, RValue& answer) {
    RValueHolder value;
    Element(value, answer, p.self(), 0);
    const double distance = Real(value);
    Element(value, answer, p.self(), 1);
    return {distance, Real(value)};
}

// One probe on the player's layer, horizontal or vertical.
Found Probe(const Player& p, bool horizontal, double x, double y, bool dir) {
    // As the callers use it, a true dir looks right or down and a false one left or up. Only the
    // position varies; the layer is always the player's own.
    RValue px = MakeRealValue(x);
    RValue py = MakeRealValue(y);
    RValue direction = Bool(dir);
    RValueHolder layer;
    GetSelf(p.self(), var_Layer, layer);
    RValue* args[] = {&px, &py, &direction, &layer};
    RValueHolder answer;
    (horizontal ? qxl_Script_tile_find_h : qxl_Script_tile_find_v)(p.self(), p.other(), answer, 4, args);
    return ReadFound(p, answer);
}

// Two probes on the player's layer, with the player's angle as the
// reference angle (on the ground) or none (in the air).
Found Probe2(const Player& p, bool horizontal, double x1, double y1, double x2, double y2, bool dir,
             bool byAngle = true) {
    // The -4 in the last value takes the place of an angle when there is no reference. The layer
    // follows as the seventh argument.
    RValue values[] = {MakeRealValue(x1), MakeRealValue(y1), MakeRealValue(x2),
                       MakeRealValue(y2), Bool(dir),         MakeRealValue(byAngle ? p[var_Angle] : -4)};
    RValueHolder layer;
    GetSelf(p.self(), var_Layer, layer);
    RValue* args[] = {&values[0], &values[1], &values[2], &values[3], &values[4], &values[5], &layer};
    RValueHolder answer;
    (horizontal ? qxl_Script_tile_find_2h : qxl_Script_tile_find_2v)(p.self(), p.other(), answer, 7, args);
    return ReadFound(p, answer);
}

// CollisionMode[i] of the player.
double ModeElement(const Player& p, int i) {
    // Element 0 is the floor mode from 0 to 3. Element 1 is a flag the air collision sets on
    // landing, to make the ground collision keep that mode for one step.
    RValueHolder modes;
    GetSelf(p.self(), var_CollisionMode, modes);
    RValueHolder value;
    Element(value, modes, p.self(), i);
    return Real(value);
}

void SetModeElement(const Player& p, int i, const RValue& value) {
    RValueHolder modes;
    GetSelf(p.self(), var_CollisionMode, modes);
    RValue item = value;
    SetArrayElement(&modes, &item, AsObject(p.self()), i);
    SetSelf(p.self(), var_CollisionMode, modes);
}

// The floor mode an angle gives: 0 floor, 1 right wall, 2 ceiling, 3 left
// wall; -1 in the gaps between the ranges (the mode is kept there).
int FloorModeOf(double angle) {
    // The gaps stop the mode from flickering at a border: 44 gives floor and 47 right wall, but 46
    // gives -1 and leaves the player in the mode it came from.
    if (Le(angle, 45) || Ge(angle, 315)) return 0;
    if (Ge(angle, 46.41) && Le(angle, 133.59)) return 1;
    if (Ge(angle, 135) && Le(angle, 225)) return 2;
    if (Ge(angle, 226.41) && Le(angle, 313.59)) return 3;
    return -1;
}

// The wall modes take the right angles 45, 135, 225 and 315 themselves;
// -1 in the gaps (no wall check then).
int WallModeOf(double angle) {
    // The borders differ from FloorModeOf on purpose of the caller's check: at exactly 45 the
    // floor mode is 0 but the wall mode is 1, so the wall is probed vertically while the
    // correction is still made for a floor.
    if (Le(angle, 43.59) || Ge(angle, 316.41)) return 0;
    if (Ge(angle, 45) && Le(angle, 135)) return 1;
    if (Ge(angle, 136.41) && Le(angle, 223.59)) return 2;
    if (Ge(angle, 225) && Le(angle, 315)) return 3;
    return -1;
}

// The floor-collision option's mode switch: the two probes beside the
// player in the current mode; a probe inside a surface whose angle is
// close enough to the current one switches (the second wins when both do).
void SwitchModeByProbes(const Player& p, int mode) {
    // The radii change places in the probe points, since on the neighbouring surface the player's
    // height lies along the other axis. Standing with radii 9 and 19 in mode 0, the probes sit at
    // x + 17 and x - 17, 9 pixels below the centre.
    const double x = p[var_PosX];
    const double y = p[var_PosY];
    const double rx = p[var_RadiusX];
    const double ry = p[var_RadiusY];
    const double angle = p[var_Angle];
    const double close = 45;
    struct Check {
        bool horizontal;
        double x, y;
        bool dir;
        // The floor mode to take if this probe finds a surface.
        int next;
    };
    Check checks[2];
    switch (mode) {
    case 0:
        checks[0] = {true, x + ry - 2, y + rx, true, 1};
        checks[1] = {true, x - ry + 2, y + rx, false, 3};
        break;
    case 1:
        checks[0] = {false, x + rx, y + ry - 2, true, 0};
        checks[1] = {false, x + rx, y - ry + 2, false, 2};
        break;
    case 2:
        checks[0] = {true, x + ry - 2, y - rx, true, 1};
        checks[1] = {true, x - ry + 2, y - rx, false, 3};
        break;
    case 3:
        checks[0] = {false, x - rx, y + ry - 2, true, 0};
        checks[1] = {false, x - rx, y - ry + 2, false, 2};
        break;
    default:
        // Any other mode leaves before the checks are read, since they would not have been filled
        // in.
        return;
    }
    for (int i = 0; i < 2; ++i) {
        const Found found = Probe(p, checks[i].horizontal, checks[i].x, checks[i].y, checks[i].dir);
        double difference = 0;
        // One case per mode and probe: mode 2 with its second probe is 2 * 2 + 1 = 5. The
        // differences are signed, so each case subtracts in the direction in which that surface
        // bends away from the current one.
        switch (mode * 2 + i) {
        case 0:
            // Flat ground has angle 360, which Mod turns into 0. A wall found at 60 then differs
            // by 60 and is refused, whereas 60 - 360 = -300 would have passed the test.
            difference = found.angle - Mod(angle, 360);
            break;
        case 1:
            difference = angle - found.angle;
            break;
        case 2:
            // Here the surface found can be a flat floor of 360. Taken as 0, it is refused from a
            // wall angle of 60 and accepted from one of 40.
            difference = angle - Mod(found.angle, 360);
            break;
        case 3:
            difference = found.angle - angle;
            break;
        case 4:
            difference = angle - found.angle;
            break;
        case 5:
            difference = found.angle - angle;
            break;
        case 6:
            difference = found.angle - angle;
            break;
        default:
            difference = angle - found.angle;
            break;
        }
        // Both probes are judged against the angle and mode read at the start, so a switch by the
        // first does not affect the test of the second, which may overwrite it.
        if (Lt(found.distance, 0) && Lt(difference, close))
            SetModeElement(p, 0, MakeRealValue(checks[i].next));
    }
}

} // namespace

// Puts the player into its starting state. The order matters in several places: loops first set
// groups of variables to 0, and the lines after them give some of those variables their real
// value.
RValue& qxl_Script_PlayerStartup(CInstance* self, CInstance* other, RValue& result, int, RValue**) {
    ScriptEntryScope scope(self, "qxl_Script_PlayerStartup", 2);
    SetUndefined(result);
    const Player p(self, other);
    const double width = NumberOfGlobal(var_Width);
    const double height = NumberOfGlobal(var_Height);
    scope.Line(5);
    for (NameRef* name : {&var_Acc, &var_Dec, &var_Frc, &var_RollFrc, &var_AirAcc, &var_RollDec, &var_Jump,
                          &var_JumpMin, &var_TopAcc, &var_Xsp, &var_Gsp})
        p.Set(*name, 0);
    const bool autoRun = InAutoRunRoom(p);
    // Must come after the loop above, which clears Xsp. PlayerPosition does not add this speed to
    // PosX in the auto-run room.
    if (autoRun) p.Set(var_Xsp, 16);
    p.Set(var_Ysp, 0);
    p.Set(var_Gsp, 0);
    scope.Line(22);
    for (NameRef* name : {&var_SlopeGravity,  &var_Angle,       &var_GroundLock,   &var_AirLock,
                          &var_ForcedRoll,    &var_Spinning,    &var_Jumping,      &var_Pushing,
                          &var_Grounded,      &var_OnObject,    &var_IsUnderwater, &var_InvincibilityFrames,
                          &var_StickToConvex, &var_Hurt,        &var_Death,        &var_Drown,
                          &var_Layer,         &var_VisualAngle, &var_Animation,    &var_AirTimer})
        p.Set(*name, 0);
    // Set after the loop has written the idle state, so that the auto-running player starts with
    // the moving animation.
    if (autoRun) p.Set(var_Animation, kMoving);
    for (NameRef* name : {&var_DebugMode, &var_DebugItem, &var_DebugSpeed})
        p.Set(*name, 0);
    scope.Line(48);
    // Starts empty; PlayerHitboxUpdate puts boxes 0 and 1 into it.
    NewArrayOf(p, var_HitboxData, {});
    p.Flag(var_AllowCollision, true);
    p.Flag(var_AllowMovement, true);
    // Replaces the 0 from the loop. PlayerWaterEvents takes one off per call under water and fills
    // it up to the same number on leaving.
    p.Set(var_AirTimer, 2100);
    p.Set(var_Grv, kNormalGravity);
    {
        const RValue zero = MakeRealValue(0);
        // Floor mode 0, and no request to keep the mode.
        NewArrayOf(p, var_CollisionMode, {&zero, &zero});
    }
    // Facing and depth are taken from the instance as it was placed in the room, so they must be
    // read before anything draws the player with other values.
    p.Set(var_Facing, p.Builtin(var_image_xscale));
    p.Set(var_DrawOrder, p.Builtin(var_depth));
    scope.Line(56);
    p.Set(var_DefaultRadiusY, 19);
    p.Set(var_DefaultRadiusX, 9);
    p.Set(var_SmallRadiusY, 14);
    p.Set(var_SmallRadiusX, 7);
    p.Set(var_RadiusX, p[var_DefaultRadiusX]);
    p.Set(var_RadiusY, p[var_DefaultRadiusY]);
    const double x = p.Builtin(var_x);
    const double y = p.Builtin(var_y);
    p.Set(var_PosX, x);
    // The instance's y marks the ground and PosY the centre of the box, one pixel clear of it: y
    // 400 gives 400 - 19 - 1 = 380. RadiusY must already be set.
    p.Set(var_PosY, y - p[var_RadiusY] - 1);
    scope.Line(66);
    // Centres the camera on the player from the first step, with the view 16 pixels lower than the
    // exact middle.
    SetOfObject(kCameraObject, var_PosX, MakeRealValue(p[var_PosX] - width / 2));
    SetOfObject(kCameraObject, var_PosY, MakeRealValue(p[var_PosY] - height / 2 + 16));
    scope.Line(70);
    // These lists are not freed by the runtime on its own; PlayerEnd destroys them.
    for (NameRef* history : {&var_RecordedPosX, &var_RecordedPosY}) {
        RValueHolder list;
        CallBuiltin(self, other, list, fn_ds_list_create, {});
        SetSelf(self, *history, list);
    }
    RValueHolder listX;
    GetSelf(self, var_RecordedPosX, listX);
    RValueHolder listY;
    GetSelf(self, var_RecordedPosY, listY);
    // The history starts with the instance's own x and y, not with PosX and PosY, so until new
    // positions push them out the recorded y values are 20 larger than the starting PosY.
    const RValue xValue = MakeRealValue(x);
    const RValue yValue = MakeRealValue(y);
    for (int i = 0; i < kHistoryLength; ++i) {
        const RValue index = MakeRealValue(i);
        RValueHolder ignored;
        CallBuiltin(self, other, ignored, fn_ds_list_set, {&listX, &index, &xValue});
        CallBuiltin(self, other, ignored, fn_ds_list_set, {&listY, &index, &yValue});
    }
    return result;
}

// Writes the constants for air or water anew on each call, so a value set elsewhere lasts only
// until the next one. Gravity is left out because landing, water and debug mode set it themselves.
RValue& qxl_Script_PlayerPhysicsHandle(CInstance* self, CInstance* other, RValue& result, int, RValue**) {
    ScriptEntryScope scope(self, "qxl_Script_PlayerPhysicsHandle", 2);
    SetUndefined(result);
    struct Constant {
        NameRef* name;
        double normal;
        double underwater;
    };
    // The water column is not simply half of the other: RollDec stays at 0.125, and Jump goes from
    // -6.5 to -3.5.
    static const Constant kConstants[] = {
        {&var_Acc, 0.046875, 0.0234375},
        {&var_AirAcc, 0.09375, 0.046875},
        {&var_Dec, 0.5, 0.25},
        {&var_RollDec, 0.125, 0.125},
        {&var_Frc, 0.046875, 0.0234375},
        {&var_RollFrc, 0.0234375, 0.01171875},
        {&var_TopAcc, 6, 3},
        {&var_JumpMin, -4, -2},
        {&var_Jump, -6.5, -3.5},
    };
    const Player p(self, other);
    const bool underwater = p.Is(var_IsUnderwater);
    for (const Constant& constant : kConstants)
        p.Set(*constant.name, underwater ? constant.underwater : constant.normal);
    return result;
}

// The gate for the player's updates: true only when debug mode is off, the stage is not paused and
// fade_check answers false. Each later test runs only if the earlier ones passed.
RValue& qxl_Script_PlayerProcess(CInstance* self, CInstance* other, RValue& result, int, RValue**) {
    ScriptEntryScope scope(self, "qxl_Script_PlayerProcess", 2);
    SetUndefined(result);
    const Player p(self, other);
    bool update = !p.Is(var_DebugMode);
    if (update) update = !TrueOfObject(kStageObject, var_IsPaused);
    if (update) {
        const RValue mode = MakeRealValue(1);
        RValue* args[] = {const_cast<RValue*>(&mode)};
        RValueHolder fading;
        qxl_Script_fade_check(self, other, fading, 1, args);
        update = !IsTrue(fading);
    }
    ReturnBool(result, update);
    return result;
}

RValue& qxl_Script_PlayerSlopeResist(CInstance* self, CInstance* other, RValue& result, int, RValue**) {
    ScriptEntryScope scope(self, "qxl_Script_PlayerSlopeResist", 2);
    SetUndefined(result);
    const Player p(self, other);
    const double angle = p[var_Angle];
    // Leaves before SlopeGravity is written, so that variable keeps its last value on a ceiling.
    if (OnCeiling(angle)) return result;
    scope.Line(5);
    // On ground rising to the right the sine is positive and Gsp falls: at angle 45 the slope
    // takes about 0.088 per step, slowing a run to the right and speeding up one to the left.
    const double slope = 0.125 * p.Dsin(angle);
    p.Set(var_SlopeGravity, slope);
    // A standing player is moved only with the QbSlopePhysics option and only where the pull
    // exceeds 0.05078125, which is from about 24 degrees. On gentler ground the player can stand
    // still.
    if (!Eq(p[var_Gsp], 0))
        p.Add(var_Gsp, -slope);
    else if (TrueOfGlobal(var_QbSlopePhysics) && Gt(std::fabs(slope), 0.05078125))
        p.Add(var_Gsp, -slope);
    return result;
}

RValue& qxl_Script_PlayerSlopeResistRoll(CInstance* self, CInstance* other, RValue& result, int, RValue**) {
    ScriptEntryScope scope(self, "qxl_Script_PlayerSlopeResistRoll", 2);
    SetUndefined(result);
    const Player p(self, other);
    const double angle = p[var_Angle];
    if (OnCeiling(angle)) return result;
    scope.Line(5);
    const double sine = p.Dsin(angle);
    // Different signs of speed and sine mean rolling downhill, where the factor is four times as
    // large. At angle 45, a Gsp of -3 becomes about -3.22, while +3 falls only to about 2.94. A
    // Gsp of 0 on a slope counts as downhill too.
    const bool downhill = Gt(std::fabs(Sign(p[var_Gsp]) - Sign(sine)), 0);
    const double slope = (downhill ? 0.3125 : 0.078125) * sine;
    p.Set(var_SlopeGravity, slope);
    p.Add(var_Gsp, -slope);
    return result;
}

// One step of walking: input changes Gsp, then friction, then Gsp is turned into Xsp and Ysp, and
// last the animation is chosen from the final speed. The slope scripts change Gsp too, so their
// effect reaches the screen speeds only through this conversion.
RValue& qxl_Script_PlayerMovementGround(CInstance* self, CInstance* other, RValue& result, int, RValue**) {
    ScriptEntryScope scope(self, "qxl_Script_PlayerMovementGround", 2);
    SetUndefined(result);
    const Player p(self, other);
    const bool speedCap = TrueOfGlobal(var_GroundSpeedcap);
    const bool left = Held(var_Left);
    const bool right = Held(var_Right);
    // Turning round restarts the animation from its first image.
    const auto face = [&](double facing) {
        // Without this exit the pushing state and the animation would be reset on each step the
        // button is held.
        if (Eq(p[var_Facing], facing)) return;
        p.Set(var_Facing, facing);
        p.Flag(var_Pushing, false);
        RValue frame = MakeRealValue(0);
        RValue* args[] = {&frame};
        RValueHolder ignored;
        qxl_Script_animation_reset(self, other, ignored, 1, args);
    };
    scope.Line(4);
    // GroundLock blocks steering and skidding only. Friction below still works, but just when
    // neither button is held.
    if (!p.Is(var_GroundLock)) {
        const double top = p[var_TopAcc];
        if (left) {
            if (Gt(p[var_Gsp], 0)) {
                p.Add(var_Gsp, -p[var_Dec]);
                // Braking through zero starts the new direction at a fixed speed: 0.3 - 0.5 = -0.2
                // becomes -0.5. The player turns round on the next step, when the speed no longer
                // points the old way.
                if (Le(p[var_Gsp], 0)) p.Set(var_Gsp, -0.5);
            } else {
                face(-1);
                // Without the cap, a player already faster than TopAcc, from a slope for instance,
                // keeps the speed: -8 with a top of 6 stays -8. With the cap it is cut to -6 at
                // once.
                if (speedCap || Gt(p[var_Gsp], -top)) p.Set(var_Gsp, std::max(p[var_Gsp] - p[var_Acc], -top));
            }
        } else if (right) {
            // Reached only when left is not held, so left wins if both buttons are down.
            if (Lt(p[var_Gsp], 0)) {
                p.Add(var_Gsp, p[var_Dec]);
                if (Ge(p[var_Gsp], 0)) p.Set(var_Gsp, 0.5);
            } else {
                face(1);
                if (speedCap || Lt(p[var_Gsp], top)) p.Set(var_Gsp, std::min(p[var_Gsp] + p[var_Acc], top));
            }
        }
        scope.Line(30);
        const double gsp = p[var_Gsp];
        // Needs a speed of at least 4 against the held button. The test for the running skid keeps
        // the sound from starting again on each step.
        if (NearlyLevel(p[var_Angle]) && !Eq(p[var_Animation], kSkidding) &&
            ((left && Ge(gsp, 4)) || (right && Le(gsp, -4)))) {
            p.Set(var_Animation, kSkidding);
            p.Sound(kSkidSound);
        }
    }
    scope.Line(38);
    if (!left && !right) {
        const double gsp = p[var_Gsp];
        const double friction = p[var_Frc];
        // max and min stop the friction at zero instead of letting it reverse the player: 0.02 -
        // 0.046875 gives 0. A Gsp of 0 takes the second branch and stays 0.
        p.Set(var_Gsp, Gt(gsp, 0) ? std::max(gsp - friction, 0.0) : std::min(gsp + friction, 0.0));
        p.Flag(var_Pushing, false);
    }
    scope.Line(46);
    // Has to follow all changes to Gsp in this script, since the wall check and PlayerPosition
    // work with Xsp and Ysp.
    p.GroundToScreen();
    scope.Line(49);
    const double gsp = p[var_Gsp];
    if (p.Is(var_Pushing)) {
        p.Set(var_Animation, kPushingAnimation);
    } else if (Eq(gsp, 0)) {
        // Standing still on steep ground leaves the animation as it is. On level ground Up is
        // looked at before Down.
        if (NearlyLevel(p[var_Angle]))
            p.Set(var_Animation, Held(var_Up) ? kLookingUp : Held(var_Down) ? kCrouching : kIdle);
    } else if (!Eq(p[var_Animation], kSkidding) || (Gt(gsp, 0) && right) || (Lt(gsp, 0) && left)) {
        // A skid is left alone while the player brakes and ends here as soon as the held button
        // agrees with the movement; otherwise the timer in PlayerAnimate ends it.
        p.Set(var_Animation, kMoving);
    }
    return result;
}

RValue& qxl_Script_PlayerSlopeRepel(CInstance* self, CInstance* other, RValue& result, int, RValue**) {
    ScriptEntryScope scope(self, "qxl_Script_PlayerSlopeRepel", 2);
    SetUndefined(result);
    const Player p(self, other);
    const bool slopePhysics = TrueOfGlobal(var_QbSlopePhysics);
    // A player held to a convex surface never slips off, and its GroundLock does not count down
    // meanwhile.
    if (p.Is(var_StickToConvex)) return result;
    scope.Line(5);
    // GroundLock is both a flag and a count: 30 blocks steering until thirty calls have taken it
    // to 0, and no new slip is tested before then.
    if (p.Is(var_GroundLock)) {
        p.Add(var_GroundLock, -1);
        return result;
    }
    scope.Line(9);
    const double angle = p[var_Angle];
    const bool slow = Lt(std::fabs(p[var_Gsp]), 2.5);
    if (!slopePhysics) {
        // Without the option, being slower than 2.5 on anything steeper than 46.41 drops the
        // player off the surface and clears its speed.
        if (Ge(angle, 46.41) && Le(angle, 315) && slow) {
            p.Flag(var_Grounded, false);
            p.Set(var_GroundLock, 30);
            p.Set(var_Gsp, 0);
        }
    } else if (Ge(angle, 35.16) && Le(angle, 326.25) && slow) {
        // With the option there are two degrees: from 68.91 to 292.5 the player falls off, on the
        // gentler slopes it only gets a push downhill. At angle 50 a Gsp of 1 becomes 0.5. Both
        // lock the controls.
        if (Ge(angle, 68.91) && Le(angle, 292.5))
            p.Flag(var_Grounded, false);
        else
            p.Add(var_Gsp, Gt(angle, 180) ? 0.5 : -0.5);
        p.Set(var_GroundLock, 30);
    }
    return result;
}

// Starts a jump on a fresh button press if there is headroom. The result is the Jumping flag after
// a jump and undefined otherwise, so a caller can see whether the jump took place.
RValue& qxl_Script_PlayerJumpStart(CInstance* self, CInstance* other, RValue& result, int, RValue**) {
    ScriptEntryScope scope(self, "qxl_Script_PlayerJumpStart", 2);
    SetUndefined(result);
    const Player p(self, other);
    const bool rollJumpControl = TrueOfGlobal(var_RolljumpControl);
    const bool fixRollJump = TrueOfGlobal(var_FixRollJump);
    if (!Held(var_ABCPress)) return result;
    scope.Line(6);
    {
        RValueHolder modes;
        GetSelf(self, var_CollisionMode, modes);
        RValueHolder modeValue;
        Element(modeValue, modes, self, 0);
        const double mode = Real(modeValue);
        const double x = p[var_PosX];
        const double y = p[var_PosY];
        const double rx = p[var_RadiusX];
        const double ry = p[var_RadiusY];
        // The two sensor points and direction of the headroom test per mode.
        struct Probe {
            // A null sensor means that no headroom is tested, which is the case for mode 2, where
            // the player hangs from a ceiling.
            const char* sensor;
            double x1, y1, x2, y2;
            bool direction;
        };
        // One row per floor mode, so the order must stay 0 to 3. The points lie on the side of the
        // head: above in mode 0, to the left in mode 1, where the feet are on a right wall, and to
        // the right in mode 3.
        const Probe probes[] = {
            {"qxl_Script_tile_find_2v", x - rx, y - ry, x + rx, y - ry, false},
            {"qxl_Script_tile_find_2h", x - ry, y - rx, x - ry, y + rx, false},
            {nullptr, 0, 0, 0, 0, false},
            {"qxl_Script_tile_find_2h", x + ry, y - rx, x + ry, y + rx, true},
        };
        // A mode other than 0, 1 or 3 falls to row 2 and is not tested.
        const int index = Eq(mode, 0) ? 0 : Eq(mode, 1) ? 1 : Eq(mode, 3) ? 3 : 2;
        const Probe& probe = probes[index];
        if (probe.sensor != nullptr) {
            const RValue x1 = MakeRealValue(probe.x1);
            const RValue y1 = MakeRealValue(probe.y1);
            const RValue x2 = MakeRealValue(probe.x2);
            const RValue y2 = MakeRealValue(probe.y2);
            const RValue direction = Bool(probe.direction);
            // The sixth argument of the sensor, where Probe2 passes the same -4 when there is no
            // reference angle.
            const RValue reach = MakeRealValue(-4);
            RValueHolder layer;
            GetSelf(self, var_Layer, layer);
            RValueHolder found;
            CallScript(self, other, found, probe.sensor, {&x1, &y1, &x2, &y2, &direction, &reach, &layer});
            RValueHolder distance;
            Element(distance, found, self, 0);
            // Less than 6 free pixels above the head refuse the jump, before any variable has been
            // changed.
            if (Lt(Real(distance), 6)) return result;
        }
    }
    scope.Line(20);
    const double angle = p[var_Angle];
    const double jump = p[var_Jump];
    // The jump points away from the surface and is added to the present speed. Jump is negative:
    // on flat ground -6.5 goes into Ysp, and at angle 90 it goes into Xsp, pushing the player
    // left, off the right wall.
    p.Add(var_Xsp, jump * p.Dsin(angle));
    p.Add(var_Ysp, jump * p.Dcos(angle));
    for (NameRef* flag : {&var_Pushing, &var_Grounded, &var_OnObject, &var_StickToConvex})
        p.Flag(*flag, false);
    p.Flag(var_Jumping, true);
    p.Set(var_Animation, kCurled);
    // Gives the standing box first. A jump from a roll keeps that box unless FixRollJump is on;
    // other jumps are curled just below.
    p.Uncurl();
    scope.Line(30);
    if (!p.Is(var_Spinning)) {
        // The lower box would leave the feet 5 pixels above the ground, so the centre moves down
        // by the difference before the box changes.
        p.Add(var_PosY, p[var_DefaultRadiusY] - p[var_SmallRadiusY]);
        p.Curl();
        p.Flag(var_Spinning, true);
    } else {
        // A jump out of a roll cannot be steered in the air unless RolljumpControl is on.
        if (!rollJumpControl) p.Flag(var_AirLock, true);
        // PosY is not moved here, because PlayerRollStart already lowered it when the roll began.
        if (fixRollJump) p.Curl();
    }
    scope.Line(44);
    p.Sound(kJumpSound);
    GetSelf(self, var_Jumping, result);
    return result;
}

RValue& qxl_Script_PlayerJump(CInstance* self, CInstance* other, RValue& result, int, RValue**) {
    ScriptEntryScope scope(self, "qxl_Script_PlayerJump", 2);
    SetUndefined(result);
    const Player p(self, other);
    // Letting go of the button early cuts the jump short: rising at -6.5 becomes -4 when JumpMin
    // is -4, while -3 is slower already and stays. Jumping limits this to real jumps, so a launch
    // by anything else keeps its height.
    if (p.Is(var_Jumping) && !Held(var_ABC) && Lt(p[var_Ysp], p[var_JumpMin])) p.Set(var_Ysp, p[var_JumpMin]);
    return result;
}

RValue& qxl_Script_PlayerRollStart(CInstance* self, CInstance* other, RValue& result, int, RValue**) {
    ScriptEntryScope scope(self, "qxl_Script_PlayerRollStart", 2);
    SetUndefined(result);
    const Player p(self, other);
    const bool crouch = TrueOfGlobal(var_QcCrouch);
    const bool forced = p.Is(var_ForcedRoll);
    // A held direction prevents rolling, except in a forced roll.
    if (!forced && (Held(var_Left) || Held(var_Right))) return result;
    scope.Line(6);
    bool due = false;
    if (Held(var_Down)) {
        const double speed = std::fabs(p[var_Gsp]);
        // With the QcCrouch option a roll needs a speed of 1, and below that Down shows the crouch
        // even while moving. Without it 0.5 is enough.
        if (crouch) {
            due = Ge(speed, 1);
            if (!due) p.Set(var_Animation, kCrouching);
        } else {
            due = Ge(speed, 0.5);
        }
    }
    if (!due && !forced) return result;
    scope.Line(16);
    // Moves the centre down by 5 so that the feet stay on the ground with the smaller box. Each
    // call does so again, so the script must not run for a player who is already rolling.
    p.Add(var_PosY, p[var_DefaultRadiusY] - p[var_SmallRadiusY]);
    p.Set(var_RadiusY, p[var_SmallRadiusY]);
    p.Set(var_RadiusX, p[var_SmallRadiusX]);
    p.Flag(var_Spinning, true);
    p.Set(var_Animation, kCurled);
    p.Sound(kRollSound);
    return result;
}

// A roll cannot be sped up by the buttons: pressing against the movement brakes with RollDec,
// pressing along with it only turns the player. Slopes and friction do the rest.
RValue& qxl_Script_PlayerMovementRoll(CInstance* self, CInstance* other, RValue& result, int, RValue**) {
    ScriptEntryScope scope(self, "qxl_Script_PlayerMovementRoll", 2);
    SetUndefined(result);
    const Player p(self, other);
    const bool noSpeedLimit = TrueOfGlobal(var_NoRollSpeedLimit);
    const bool crouch = TrueOfGlobal(var_QcCrouch);
    scope.Line(4);
    if (!p.Is(var_GroundLock)) {
        if (Held(var_Left)) {
            if (Gt(p[var_Gsp], 0)) {
                p.Add(var_Gsp, -p[var_RollDec]);
                if (Lt(p[var_Gsp], 0)) p.Set(var_Gsp, -0.5);
            } else {
                p.Flag(var_Pushing, false);
                p.Set(var_Facing, -1);
            }
        }
        if (Held(var_Right)) {
            if (Lt(p[var_Gsp], 0)) {
                p.Add(var_Gsp, p[var_RollDec]);
                if (Ge(p[var_Gsp], 0)) p.Set(var_Gsp, 0.5);
            } else {
                p.Flag(var_Pushing, false);
                p.Set(var_Facing, 1);
            }
        }
    }
    scope.Line(26);
    const double gsp = p[var_Gsp];
    const double friction = p[var_RollFrc];
    // Unlike in walking, friction works on each step whatever is held, and it stops at zero.
    if (Gt(gsp, 0))
        p.Set(var_Gsp, std::max(gsp - friction, 0.0));
    else if (Lt(gsp, 0))
        p.Set(var_Gsp, std::min(gsp + friction, 0.0));
    scope.Line(31);
    p.GroundToScreen();
    // Limits only the horizontal screen speed. Gsp keeps its full value, so the speed is there
    // again when the ground turns.
    if (!noSpeedLimit) p.Set(var_Xsp, std::clamp(p[var_Xsp], -16.0, 16.0));
    scope.Line(36);
    const bool forced = p.Is(var_ForcedRoll);
    if (!forced) {
        const double speed = p[var_Gsp];
        if ((!crouch && Eq(speed, 0)) || (crouch && Lt(std::fabs(speed), 0.5))) {
            // Standing up lifts the centre by the same 5 pixels the roll had lowered it, so the
            // larger box does not reach into the ground.
            p.Add(var_PosY, -(p[var_DefaultRadiusY] - p[var_SmallRadiusY]));
            p.Uncurl();
            p.Flag(var_Spinning, false);
            p.Set(var_Animation, kIdle);
        }
    } else if (Eq(p[var_Gsp], 0)) {
        // A forced roll must not come to rest, so it is pushed on to the right. Xsp and Ysp were
        // already worked out above and take up the new speed on the next call.
        p.Set(var_Gsp, 2);
    }
    return result;
}

RValue& qxl_Script_PlayerMovementAir(CInstance* self, CInstance* other, RValue& result, int, RValue**) {
    ScriptEntryScope scope(self, "qxl_Script_PlayerMovementAir", 2);
    SetUndefined(result);
    const Player p(self, other);
    const bool speedCap = TrueOfGlobal(var_AirSpeedcap);
    const double angle = p[var_Angle];
    // Turns the ground angle back to upright the short way, by 2.8125 per step: from 90 it reaches
    // 0 after 32 steps, from 270 it reaches 360 in as many.
    p.Set(var_Angle, Lt(angle, 180) ? std::max(angle - 2.8125, 0.0) : std::min(angle + 2.8125, 360.0));
    scope.Line(6);
    // Limits the speed of rising to 15.75 for launches other than jumps; a jump keeps what the
    // surface gave it.
    if (Lt(p[var_Ysp], -15.75) && !p.Is(var_Jumping)) p.Set(var_Ysp, -15.75);
    scope.Line(9);
    if (!p.Is(var_AirLock)) {
        const double top = p[var_TopAcc];
        const double acc = p[var_AirAcc];
        if (Held(var_Left)) {
            // Moving against the button is always slowed by AirAcc. Along with it, TopAcc is the
            // limit, but without AirSpeedcap a player who is already faster is neither sped up nor
            // slowed.
            if (Gt(p[var_Xsp], 0)) {
                p.Add(var_Xsp, -acc);
            } else if (speedCap || Gt(p[var_Xsp], -top)) {
                p.Add(var_Xsp, -acc);
                if (Le(p[var_Xsp], -top)) p.Set(var_Xsp, -top);
            }
            p.Set(var_Facing, -1);
        }
        // A separate test and not an else: with both buttons held both changes are made, and the
        // player ends up facing right.
        if (Held(var_Right)) {
            if (Lt(p[var_Xsp], 0)) {
                p.Add(var_Xsp, acc);
            } else if (speedCap || Lt(p[var_Xsp], top)) {
                p.Add(var_Xsp, acc);
                if (Ge(p[var_Xsp], top)) p.Set(var_Xsp, top);
            }
            p.Set(var_Facing, 1);
        }
    }
    scope.Line(30);
    const double ysp = p[var_Ysp];
    // Air drag works only near the top of the rise, with Ysp between -4 and 0.
    if (Lt(ysp, 0) && Gt(ysp, -4) && !p.Is(var_Hurt)) {
        const double xsp = p[var_Xsp];
        // The loss grows in steps of 0.125 of speed: an Xsp of 6 loses 48 / 256 = 0.1875 and
        // becomes 5.8125. Below 0.125 a positive speed loses nothing.
        p.Set(var_Xsp, xsp - std::floor(xsp / 0.125) / 256);
    }
    return result;
}

// Moves the player by the speeds the other scripts have settled, so the ground wall check and the
// bounds, which look one step ahead, have to run before it. With AllowMovement off the recorded
// history stands still as well.
RValue& qxl_Script_PlayerPosition(CInstance* self, CInstance* other, RValue& result, int, RValue**) {
    ScriptEntryScope scope(self, "qxl_Script_PlayerPosition", 2);
    SetUndefined(result);
    const Player p(self, other);
    if (!p.Is(var_AllowMovement)) return result;
    scope.Line(5);
    if (!InAutoRunRoom(p)) p.Add(var_PosX, p[var_Xsp]);
    p.Add(var_PosY, p[var_Ysp]);
    // Gravity is added after the move, so it first shows in the next step's position. On the
    // ground Ysp comes from Gsp and takes no gravity.
    if (!p.Is(var_Grounded)) p.Add(var_Ysp, p[var_Grv]);
    scope.Line(10);
    const RValue last = MakeRealValue(kHistoryLength - 1);
    const RValue first = MakeRealValue(0);
    for (const auto& [history, position] :
         {std::pair{&var_RecordedPosX, &var_PosX}, {&var_RecordedPosY, &var_PosY}}) {
        RValueHolder list;
        GetSelf(self, *history, list);
        RValueHolder ignored;
        // The oldest position, index 31, goes out before the new one comes in at index 0. The list
        // thus stays at 32 entries, with the newest in front.
        CallBuiltin(self, other, ignored, fn_ds_list_delete, {&list, &last});
        const RValue value = MakeRealValue(p[*position]);
        CallBuiltin(self, other, ignored, fn_ds_list_insert, {&list, &first, &value});
    }
    return result;
}

RValue& qxl_Script_PlayerResetOnFloor(CInstance* self, CInstance* other, RValue& result, int, RValue**) {
    ScriptEntryScope scope(self, "qxl_Script_PlayerResetOnFloor", 2);
    SetUndefined(result);
    const Player p(self, other);
    const bool smoothRotation = TrueOfGlobal(var_SmoothRotation);
    if (!p.Is(var_Grounded)) return result;
    scope.Line(5);
    // On an object the roll and the air lock are kept here; they are cleared below only if the
    // player came down from a jump.
    if (!p.Is(var_OnObject)) {
        if (!Eq(p[var_Animation], kIdle)) p.Set(var_Animation, kMoving);
        p.Flag(var_AirLock, false);
        p.Flag(var_Spinning, false);
    }
    if (p.Is(var_Hurt)) {
        p.Flag(var_Hurt, false);
        // Being hurt ends on touching the ground, and the player stops there instead of sliding on
        // with the knockback speed.
        p.Set(var_Gsp, 0);
    }
    // Must be tested before the flag is cleared below.
    if (p.Is(var_Jumping)) {
        p.Flag(var_AirLock, false);
        p.Flag(var_Spinning, false);
    }
    p.Flag(var_Jumping, false);
    p.Flag(var_Pushing, false);
    scope.Line(22);
    const double angle = p[var_Angle];
    // On steep ground the drawn angle jumps straight to the ground's, so the smooth rotation does
    // not have to turn there slowly from the airborne angle.
    if (smoothRotation && Ge(angle, 35.16) && Le(angle, 324.84)) p.Set(var_VisualAngle, angle);
    p.Set(var_Grv, p.Is(var_IsUnderwater) ? kUnderwaterGravity : kNormalGravity);
    if (!p.Is(var_Spinning)) {
        // Uses the present radius, so a curled player is raised by 19 - 14 = 5 and a standing one
        // by 0. It has to come before Uncurl, which makes the two radii equal.
        p.Add(var_PosY, -(p[var_DefaultRadiusY] - p[var_RadiusY]));
        p.Uncurl();
    }
    return result;
}

RValue& qxl_Script_PlayerHitboxUpdate(CInstance* self, CInstance* other, RValue& result, int, RValue**) {
    ScriptEntryScope scope(self, "qxl_Script_PlayerHitboxUpdate", 2);
    SetUndefined(result);
    const Player p(self, other);
    const double x = p[var_PosX];
    const double y = p[var_PosY];
    // Half width and half height of box 0 and box 1.
    static const double kBoxes[][2] = {{8, 16}, {24, 24}};
    RValueHolder boxes;
    GetSelf(self, var_HitboxData, boxes);
    for (int i = 0; i < 2; ++i) {
        // The edges are whole pixels in the order left, top, right, bottom. For a centre of 100.5,
        // 50, box 0 is 92, 34, 108, 66.
        const RValue left = MakeRealValue(std::floor(x - kBoxes[i][0]));
        const RValue top = MakeRealValue(std::floor(y - kBoxes[i][1]));
        const RValue right = MakeRealValue(std::floor(x + kBoxes[i][0]));
        const RValue bottom = MakeRealValue(std::floor(y + kBoxes[i][1]));
        RValueHolder box;
        CallBuiltin(self, other, box, fn_NewQXLArray, {&left, &top, &right, &bottom});
        SetArrayElement(&boxes, &box, AsObject(self), i);
    }
    SetSelf(self, var_HitboxData, boxes);
    return result;
}

RValue& qxl_Script_PlayerLevelBound(CInstance* self, CInstance* other, RValue& result, int, RValue**) {
    ScriptEntryScope scope(self, "qxl_Script_PlayerLevelBound", 2);
    SetUndefined(result);
    const Player p(self, other);
    // Once the stage is finished the bounds no longer hold, so the player can run out of the
    // picture; the death line is not tested either.
    if (!Lt(StageNumber(var_IsFinished), 1)) return result;
    scope.Line(5);
    const double left = StageNumber(var_LeftBoundary) + 16;
    // Looks at the position after the coming move. With the limit at 16, a PosX of 17 and an Xsp
    // of -2 would give 15, so the player is put at 16 with no speed left for PlayerPosition to
    // add.
    if (Lt(std::floor(p[var_PosX] + p[var_Xsp]), left)) {
        p.Set(var_Gsp, 0);
        p.Set(var_Xsp, 0);
        p.Set(var_PosX, left);
    }
    const double right = StageNumber(var_RightBoundary) - 24;
    if (Gt(std::floor(p[var_PosX] + p[var_Xsp]), right)) {
        p.Set(var_Gsp, 0);
        p.Set(var_Xsp, 0);
        p.Set(var_PosX, right);
    }
    const double top = StageNumber(var_TopBoundary) + 16;
    // Gsp is left as it is here, since only the upward movement is stopped.
    if (Lt(std::floor(p[var_PosY] + p[var_Ysp]), top)) {
        p.Set(var_Ysp, 0);
        p.Set(var_PosY, top);
    }
    scope.Line(21);
    // The Death test keeps the damage script from being called again on each step of the fall. The
    // bottom is judged by the present position, without the coming move.
    if (!p.Is(var_Death) && Gt(std::floor(p[var_PosY]), StageNumber(var_DeathBoundary))) {
        RValue kill = Bool(true);
        RValue* args[] = {&kill};
        RValueHolder ignored;
        qxl_Script_player_damage(self, other, ignored, 1, args);
    }
    return result;
}

RValue& qxl_Script_PlayerRotation(CInstance* self, CInstance* other, RValue& result, int, RValue**) {
    ScriptEntryScope scope(self, "qxl_Script_PlayerRotation", 2);
    SetUndefined(result);
    const Player p(self, other);
    const bool smoothRotation = TrueOfGlobal(var_SmoothRotation);
    // Only the moving animation is turned with the ground; the others are drawn upright, with 360
    // as the upright angle.
    if (!Eq(p[var_Animation], kMoving)) {
        p.Set(var_VisualAngle, 360);
        return result;
    }
    scope.Line(7);
    const double angle = p[var_Angle];
    // Without smooth rotation the angle snaps to steps of 45: 30 gives ceil(7.5 / 45) * 45 = 45,
    // and 68 gives ceil(45.5 / 45) * 45 = 90. Near flat ground it is 360.
    if (!smoothRotation) {
        p.Set(var_VisualAngle,
              Ge(angle, 23.91) && Le(angle, 337.5) ? std::ceil((angle - 22.5) / 45) * 45 : 360);
        return result;
    }
    scope.Line(12);
    double visual = p[var_VisualAngle];
    if (p.Is(var_Grounded)) {
        const double speed = std::fabs(p[var_Gsp]);
        double target = 360;
        // How much the old drawn angle counts against the target's 1. It is 2 at rest and 1 at
        // speed 16, so a faster player turns more quickly; on steep ground it falls to 0.5 at that
        // speed.
        double weight = 2 - speed * 0.0625;
        if (Ge(angle, 35.16) && Le(angle, 324.84)) {
            target = angle;
            weight = 2 - (speed * 0.0625 + speed * 0.03125);
        }
        // The two angles are averaged as directions, through sine and cosine, because a plain
        // average would go the wrong way round between 350 and 10.
        const RValue sine = MakeRealValue(p.Dsin(target) + p.Dsin(visual) * weight);
        const RValue cosine = MakeRealValue(p.Dcos(target) + p.Dcos(visual) * weight);
        RValueHolder turned;
        CallBuiltin(self, other, turned, fn_darctan2, {&sine, &cosine});
        p.Set(var_VisualAngle, Real(turned));
        return result;
    }
    // darctan2 can answer negative angles. A drawn angle of -30 is first taken as 330 and then
    // moves up towards 360, not down through the long way.
    if (Le(visual, 0)) visual += 360;
    p.Set(var_VisualAngle,
          Lt(visual, 180) ? std::max(visual - 2.8125, 0.0) : std::min(visual + 2.8125, 360.0));
    return result;
}

RValue& qxl_GlobalScript_player_functions(CInstance* self, CInstance*, RValue& result, int, RValue**) {
    ScriptEntryScope scope(self, "qxl_GlobalScript_player_functions", 1);
    SetUndefined(result);
    PublishFileScripts("qxl_GlobalScript_player_functions");
    return result;
}

} // namespace game

namespace game {

// Keeps the coming step out of a wall by correcting Xsp or Ysp, not the position. It therefore
// belongs after the speeds are set from Gsp and before PlayerPosition adds them.
RValue& qxl_Script_PlayerGroundWallCollision(CInstance* self, CInstance* other, RValue& result, int,
                                             RValue**) {
    ScriptEntryScope scope(self, "qxl_Script_PlayerGroundWallCollision", 2);
    SetUndefined(result);
    const Player p(self, other);
    if (!p.Is(var_AllowCollision)) return result;
    scope.Line(5);
    const double angle = p[var_Angle];
    // The upper half of a loop is not wall-checked, but for exactly 180 and
    // 270 with the wall-collision option.
    if (Ge(angle, 91.41) && Le(angle, 270) &&
        !(TrueOfGlobal(var_QcWallCollision) && Le(std::fabs(Mod(angle, 90)), 0)))
        return result;
    scope.Line(9);
    // On exactly flat ground the probe sits 8 pixels lower than the centre, so low walls are found
    // too; on slopes it would meet the ground itself.
    const double offset = Eq(angle, 360) ? 8 : 0;
    const int mode = WallModeOf(angle);
    const double gsp = p[var_Gsp];
    if (mode < 0 || Eq(gsp, 0)) return result;
    // -1 probing behind (Gsp < 0), 1 ahead.
    const double side = Lt(gsp, 0) ? -1 : 1;
    // Taken from the standing width even when curled, so the wall distance is the same in both
    // states: 9 + 1 = 10.
    const double reach = p[var_DefaultRadiusX] + 1;
    const double x = p[var_PosX] + p[var_Xsp];
    const double y = p[var_PosY] + p[var_Ysp];
    scope.Line(14);
    Found found{};
    // The probe lies along the ground in the direction of movement. In mode 1 running forward
    // means going up, hence y - side * reach; in mode 2 forward is to the left.
    switch (mode) {
    case 0:
        found = Probe(p, true, x + side * reach, y + offset, side > 0);
        break;
    case 1:
        found = Probe(p, false, x, y - side * reach, side < 0);
        break;
    case 2:
        found = Probe(p, true, x - side * reach, y, side < 0);
        break;
    default:
        found = Probe(p, false, x, y + side * reach, side > 0);
        break;
    }
    const double d = found.distance;
    if (!Lt(d, 0)) return result;
    scope.Line(30);
    // The correction follows the floor mode, not the wall mode.
    const double floorMode = ModeElement(p, 0);
    auto stopAtWall = [&](double xChange) {
        // The distance is negative inside the wall: moving right with Xsp 5 and a distance of -3
        // leaves an Xsp of 2, which ends the step right at the wall.
        p.Add(var_Xsp, xChange);
        p.Set(var_Gsp, 0);
        // Pushing needs the player to face the wall, so being carried backwards into it does not
        // count.
        if (Eq(p[var_Facing], side) && !p.Is(var_Spinning)) p.Flag(var_Pushing, true);
    };
    // With the player on a floor or ceiling the wall stops it and clears Gsp; in the two wall
    // modes only Ysp is corrected and Gsp is kept.
    if (Eq(floorMode, 0))
        stopAtWall(side * d);
    else if (Eq(floorMode, 1))
        p.Add(var_Ysp, -side * d);
    else if (Eq(floorMode, 2))
        stopAtWall(-side * d);
    else if (Eq(floorMode, 3))
        p.Add(var_Ysp, side * d);
    return result;
}

// Keeps a grounded player on the surface: it first settles the floor mode, then probes under both
// feet along that mode's axis, and either moves the player onto the surface and takes its angle,
// or lets it go into the air.
RValue& qxl_Script_PlayerGroundFloorCollision(CInstance* self, CInstance* other, RValue& result, int,
                                              RValue**) {
    ScriptEntryScope scope(self, "qxl_Script_PlayerGroundFloorCollision", 2);
    SetUndefined(result);
    const Player p(self, other);
    if (!p.Is(var_AllowCollision) || p.Is(var_OnObject)) return result;
    scope.Line(6);
    if (!TrueOfGlobal(var_QaFloorCollision)) {
        const int mode = FloorModeOf(p[var_Angle]);
        if (mode >= 0) SetModeElement(p, 0, MakeRealValue(mode));
    } else if (IsTrue(MakeRealValue(ModeElement(p, 1)))) {
        // The mode was set on landing by the air collision. The flag is used up here, so the
        // probes decide again from the next step.
        SetModeElement(p, 1, Bool(false));
    } else {
        // Read once before the loop, so that a mode switched to by one pass is not switched again
        // by a later one.
        const double current = ModeElement(p, 0);
        for (int mode = 0; mode < 4; ++mode)
            if (Eq(current, mode)) SwitchModeByProbes(p, mode);
    }
    scope.Line(40);
    const double mode = ModeElement(p, 0);
    const double x = p[var_PosX];
    const double y = p[var_PosY];
    const double rx = p[var_RadiusX];
    const double ry = p[var_RadiusY];
    Found found{};
    double speed = 0;
    // The axis to correct and the sign that points towards the surface: y and +1 on a floor, x and
    // -1 on a left wall.
    const NameRef* moved = nullptr;
    double towards = 1;
    if (Eq(mode, 0)) {
        found = Probe2(p, false, x - rx, y + ry, x + rx, y + ry, true);
        speed = p[var_Xsp];
        moved = &var_PosY;
    } else if (Eq(mode, 1)) {
        found = Probe2(p, true, x + ry, y + rx, x + ry, y - rx, true);
        speed = p[var_Ysp];
        moved = &var_PosX;
    } else if (Eq(mode, 2)) {
        found = Probe2(p, false, x + rx, y - ry, x - rx, y - ry, false);
        speed = p[var_Xsp];
        moved = &var_PosY;
        towards = -1;
    } else if (Eq(mode, 3)) {
        found = Probe2(p, true, x - ry, y - rx, x - ry, y + rx, false);
        speed = p[var_Ysp];
        moved = &var_PosX;
        towards = -1;
    } else {
        return result;
    }
    scope.Line(60);
    const double d = found.distance;
    if (!p.Is(var_StickToConvex)) {
        // How far the ground may drop away before the player leaves it. With the option it grows
        // with the speed: 3.5 gives 3 + 4 = 7, and from 10 on it is 14. Without the option it is
        // always 14.
        const double limit =
            TrueOfGlobal(var_BetterPlayerTileGrip) ? std::min(std::fabs(std::floor(speed)) + 4, 14.0) : 14;
        // Skipped for StickToConvex, where even a distant surface pulls the player to itself.
        if (Gt(d, limit)) {
            if (Eq(p[var_Animation], kMoving)) {
                RValue frame = MakeRealValue(0);
                RValue* args[] = {&frame};
                RValueHolder ignored;
                qxl_Script_animation_reset(self, other, ignored, 1, args);
            }
            p.Flag(var_Pushing, false);
            p.Flag(var_Grounded, false);
            return result;
        }
    }
    scope.Line(75);
    // A surface that reaches more than 14 pixels into the player is taken for something other than
    // the ground, and neither position nor angle follows it.
    if (Ge(d, -14)) {
        // Works both ways: a positive distance draws the player down to the surface, a negative
        // one lifts it out.
        p.Add(*moved, towards * d);
        p.Set(var_Angle, found.angle);
    }
    return result;
}

} // namespace game

namespace game {

// Collision of a flying player, handled by the main direction of movement: the sides are checked
// in vertical movement, then floor or ceiling; in horizontal movement the wall ahead comes first
// and the rest only if it is clear.
RValue& qxl_Script_PlayerAirLevelCollision(CInstance* self, CInstance* other, RValue& result, int, RValue**) {
    ScriptEntryScope scope(self, "qxl_Script_PlayerAirLevelCollision", 2);
    SetUndefined(result);
    const Player p(self, other);
    const bool betterGrip = TrueOfGlobal(var_BetterPlayerTileGrip);
    if (!p.Is(var_AllowCollision)) return result;
    scope.Line(5);
    enum class Move { Down, Up, Left, Right };
    const double xsp = p[var_Xsp];
    const double ysp = p[var_Ysp];
    Move move = Gt(ysp, 0) ? Move::Down : Move::Up;
    // The horizontal cases win a tie, and a player without any speed is treated as moving left.
    if (Ge(std::fabs(xsp), std::fabs(ysp))) move = Gt(xsp, 0) ? Move::Right : Move::Left;
    const double reach = p[var_DefaultRadiusX] + 1;
    // A wall probe on one side (-1 left, 1 right); inside a wall the player
    // is pushed out. Answers whether it was inside.
    auto wall = [&](double side) {
        const double d = Probe(p, true, p[var_PosX] + side * reach, p[var_PosY], side > 0).distance;
        if (!Lt(d, 0)) return false;
        // A distance of -3 on the right moves the player 3 to the left, on the left 3 to the
        // right.
        p.Add(var_PosX, side * d);
        return true;
    };
    auto ceiling = [&]() {
        // The last false passes no reference angle, as the angle of a flying player says nothing
        // about the surface.
        return Probe2(p, false, p[var_PosX] - p[var_RadiusX], p[var_PosY] - p[var_RadiusY],
                      p[var_PosX] + p[var_RadiusX], p[var_PosY] - p[var_RadiusY], false, false);
    };
    scope.Line(12);
    if (move == Move::Down || move == Move::Up) {
        // Both sides are checked, because a player moving mainly up or down can still be inside a
        // wall on either one.
        for (double side : {-1.0, 1.0})
            if (wall(side)) p.Set(var_Xsp, 0);
    }
    if (move == Move::Down) {
        const double x = p[var_PosX];
        const double feet = p[var_PosY] + p[var_RadiusY];
        const Found left = Probe(p, false, x - p[var_RadiusX], feet, true);
        const Found right = Probe(p, false, x + p[var_RadiusX], feet, true);
        // The surface that is nearer, or reaches deeper into the player, decides; the left foot
        // wins a tie.
        const Found found = Le(left.distance, right.distance) ? left : right;
        // The deepest overlap that still counts as landing: falling at 4 allows 12 pixels. If both
        // feet are deeper than that, the player came from the side or from below and is not lifted
        // onto the surface.
        const double depth = -(p[var_Ysp] + 8);
        if (Lt(found.distance, 0) && (Ge(left.distance, depth) || Ge(right.distance, depth))) {
            const double a = found.angle;
            // Steep ground turns the whole falling speed into Gsp, at most 15.75: at angle 60 a
            // fall of 8 gives -8, downhill to the left.
            if (Ge(a, 46.41) && Le(a, 315)) {
                if (Gt(p[var_Ysp], 15.75)) p.Set(var_Ysp, 15.75);
                p.Set(var_Xsp, 0);
                p.Set(var_Gsp, Lt(a, 180) ? -p[var_Ysp] : p[var_Ysp]);
            } else if (Ge(a, 23.91) && Le(a, 337.5)) {
                // On middling slopes only half of the fall goes into Gsp: at angle 30 a fall of 8
                // gives -4.
                p.Set(var_Gsp, Lt(a, 180) ? -p[var_Ysp] / 2 : p[var_Ysp] / 2);
            } else {
                p.Set(var_Ysp, 0);
                // On nearly flat ground the fall is lost and the horizontal speed simply goes on.
                p.Set(var_Gsp, p[var_Xsp]);
            }
            p.Add(var_PosY, found.distance);
            p.Set(var_Angle, a);
            p.Flag(var_Grounded, true);
        }
    } else if (move == Move::Up) {
        const Found found = ceiling();
        if (Lt(found.distance, 0)) {
            const double a = found.angle;
            // Only the steep parts of a ceiling catch the player and turn the rise into Gsp: at
            // angle 120 a Ysp of -5 gives 5, so it runs on up the curve. A flatter ceiling just
            // stops the rise.
            if ((Ge(a, 91.41) && Le(a, 136.41)) || (Ge(a, 226.41) && Le(a, 268.59))) {
                p.Set(var_Angle, a);
                p.Set(var_Gsp, Lt(a, 180) ? -p[var_Ysp] : p[var_Ysp]);
                p.Flag(var_Grounded, true);
            } else {
                p.Set(var_Ysp, 0);
            }
            // The distance is negative, so this moves the player down, out of the ceiling.
            p.Add(var_PosY, -found.distance);
        }
    } else if (wall(move == Move::Right ? 1 : -1)) {
        // The player has hit the wall ahead; floor and ceiling are not looked at in this step.
        p.Set(var_Gsp, p[var_Ysp]);
        p.Set(var_Xsp, 0);
    } else {
        const Found top = ceiling();
        if (Lt(top.distance, 0)) {
            // A falling player keeps its speed and is only moved out of the ceiling.
            if (Lt(p[var_Ysp], 0)) p.Set(var_Ysp, 0);
            p.Add(var_PosY, -top.distance);
        } else if (Gt(p[var_Ysp], 0)) {
            // Looked for only when falling, so a player rising past the edge of a platform does
            // not land on it.
            const Found floor =
                Probe2(p, false, p[var_PosX] - p[var_RadiusX], p[var_PosY] + p[var_RadiusY],
                       p[var_PosX] + p[var_RadiusX], p[var_PosY] + p[var_RadiusY], true, false);
            if (Lt(floor.distance, 0)) {
                p.Add(var_PosY, floor.distance);
                p.Set(var_Angle, floor.angle);
                p.Set(var_Gsp, p[var_Xsp]);
                p.Set(var_Ysp, 0);
                p.Flag(var_Grounded, true);
            }
        }
    }
    scope.Line(80);
    // Hands the landing over to the ground collision: the mode is taken from the landing angle,
    // and the flag in element 1 makes the QaFloorCollision variant trust it for one step instead
    // of probing.
    if (betterGrip && p.Is(var_Grounded)) {
        const int mode = FloorModeOf(p[var_Angle]);
        if (mode >= 0) SetModeElement(p, 0, MakeRealValue(mode));
        SetModeElement(p, 1, Bool(true));
    }
    return result;
}

} // namespace game

// The water line, the invincibility count and the end of the player: the
// water events switch the underwater state where the player crosses the
// stage's water line (entering when the rounded-down PosY is below it,
// leaving when the exact PosY is above it, so the state holds while
// WaterLevel <= PosY < WaterLevel + 1) and run the air timer while under
// water; nothing changes while the player is dead.
namespace game {

namespace {

constexpr int32_t kSplashObject = 10;
constexpr int32_t kCountdownObject = 16;
constexpr double kSplashSound = 2;
constexpr double kAirSupply = 2100;

void CreateAt(const Player& p, double x, double y, int32_t object) {
    RValue values[] = {MakeRealValue(x), MakeRealValue(y), MakeRealValue(object)};
    RValue* args[] = {&values[0], &values[1], &values[2]};
    RValueHolder ignored;
    qxl_Script_instance_create(p.self(), p.other(), ignored, 3, args);
}

} // namespace

RValue& qxl_Script_PlayerWaterEvents(CInstance* self, CInstance* other, RValue& result, int, RValue**) {
    ScriptEntryScope scope(self, "qxl_Script_PlayerWaterEvents", 2);
    SetUndefined(result);
    const Player p(self, other);
    if (!TrueOfObject(kStageObject, var_WaterEnabled)) return result;
    scope.Line(5);
    if (!p.Is(var_IsUnderwater)) {
        if (!(Gt(std::floor(p[var_PosY]), StageNumber(var_WaterLevel)) && !p.Is(var_Death))) return result;
        scope.Line(8);
        // Entering the water breaks the speed once: half of it stays sideways and a quarter
        // downwards.
        p.Set(var_Xsp, p[var_Xsp] * 0.5);
        p.Set(var_Ysp, p[var_Ysp] * 0.25);
        p.Flag(var_IsUnderwater, true);
        // A hurt player keeps the gravity of its knockback; landing sets the gravity that fits the
        // water state.
        if (!p.Is(var_Hurt)) p.Set(var_Grv, kUnderwaterGravity);
        // Only one countdown object may exist, so it is not created again for a player who dips in
        // and out. It starts at -16, -16.
        if (!InstanceExists(self, other, kCountdownObject) && !p.Is(var_DebugMode))
            CreateAt(p, -16, -16, kCountdownObject);
        if (!p.Is(var_Grounded)) CreateAt(p, p[var_PosX], StageNumber(var_WaterLevel), kSplashObject);
        // The air timer starts with the next call, not on the step of entering.
        return result;
    }
    scope.Line(20);
    p.Add(var_AirTimer, -1);
    if (!(Lt(p[var_PosY], StageNumber(var_WaterLevel)) && !p.Is(var_Death))) return result;
    scope.Line(23);
    p.Flag(var_IsUnderwater, false);
    // Any time above the surface fills the air completely.
    p.Set(var_AirTimer, kAirSupply);
    if (!p.Is(var_Hurt)) {
        // Leaving doubles the vertical speed, a Ysp of -3 becoming -6, so that a jump out of the
        // water carries over the edge.
        p.Set(var_Ysp, p[var_Ysp] * 2);
        p.Set(var_Grv, kNormalGravity);
    }
    if (!p.Is(var_Grounded)) {
        CreateAt(p, p[var_PosX], StageNumber(var_WaterLevel), kSplashObject);
        p.Sound(kSplashSound);
    }
    return result;
}

RValue& qxl_Script_PlayerGeneralUpdate(CInstance* self, CInstance* other, RValue& result, int, RValue**) {
    ScriptEntryScope scope(self, "qxl_Script_PlayerGeneralUpdate", 2);
    SetUndefined(result);
    const Player p(self, other);
    // The count waits while the player is hurt, so the full time of protection is left after
    // landing.
    if (p.Is(var_InvincibilityFrames) && !p.Is(var_Hurt)) p.Add(var_InvincibilityFrames, -1);
    return result;
}

RValue& qxl_Script_PlayerEnd(CInstance* self, CInstance* other, RValue& result, int, RValue**) {
    ScriptEntryScope scope(self, "qxl_Script_PlayerEnd", 2);
    SetUndefined(result);
    const Player p(self, other);
    for (NameRef* history : {&var_RecordedPosX, &var_RecordedPosY}) {
        RValueHolder list;
        GetSelf(self, *history, list);
        RValueHolder ignored;
        CallBuiltin(self, other, ignored, fn_ds_list_destroy, {&list});
    }
    // The destroyed lists leave their numbers behind, and -1 keeps the variables from naming a
    // list that is gone or a new one given the same number.
    p.Set(var_RecordedPosX, -1);
    p.Set(var_RecordedPosY, -1);
    return result;
}

} // namespace game

// What is drawn of the player: the animation chosen by the animation state
// and the ground speed (the duration of a frame shortens as the player
// speeds up, so it is played again every step), and the drawn position,
// angle, facing and invincibility blinking. The skid timer is a static of
// PlayerAnimate, one for the whole game.
namespace game {

namespace {

constexpr double kHurt = 6;
constexpr double kDead = 7;

// The drawings at a diagonal angle: VisualAngle mod 90 above 0.5.
bool Diagonal(const Player& p) {
    return Gt(Mod(p[var_VisualAngle], 90), 0.5);
}

RValue Sprite(int32_t index) {
    RValue sprite{};
    SetReference(sprite, kRefTypeSprite, index);
    return sprite;
}

void Play(const Player& p, int32_t sprite, double duration, double loopFrame) {
    RValue values[] = {Sprite(sprite), MakeRealValue(duration), MakeRealValue(loopFrame)};
    RValue* args[] = {&values[0], &values[1], &values[2]};
    RValueHolder ignored;
    qxl_Script_animation_play(p.self(), p.other(), ignored, 3, args);
}

void Still(const Player& p, int32_t sprite) {
    RValue values[] = {Sprite(sprite), MakeRealValue(0)};
    RValue* args[] = {&values[0], &values[1]};
    RValueHolder ignored;
    qxl_Script_animation_set(p.self(), p.other(), ignored, 2, args);
}

double SkidTime() {
    RValueHolder time;
    GetStatic(ref_78, var_AnimSkidTime, time);
    // The static is undefined until the first skid sets it, and then counts as 0.
    return (time.kind & KIND_MASK) == VALUE_UNDEFINED ? 0 : Real(time);
}

void SetSkidTime(double time) {
    SetStatic(ref_78, var_AnimSkidTime, MakeRealValue(time));
}

} // namespace

// Plays the animation for the present state with a frame time taken from Gsp. It also ends the
// skid, by changing Animation, so PlayerRotation has to run after it.
RValue& qxl_Script_PlayerAnimate(CInstance* self, CInstance* other, RValue& result, int, RValue**) {
    ScriptEntryScope scope(self, "qxl_Script_PlayerAnimate", 2);
    SetUndefined(result);
    const Player p(self, other);
    const double gsp = p[var_Gsp];
    // As long as the player brakes, the skid time is put back to 24, so it runs out only after the
    // braking has stopped.
    if ((p.Is(var_Grounded) && Gt(gsp, 0) && Held(var_Left)) || (Lt(gsp, 0) && Held(var_Right)))
        SetSkidTime(24);
    scope.Line(6);
    // Only character 0 has its animations here; for others just the skid timer above is kept.
    if (!Eq(NumberOfGlobal(var_Character), 0)) return result;
    const double speed = std::fabs(gsp);
    const double animation = p[var_Animation];
    if (Eq(animation, kIdle)) {
        Play(p, 0, 1, 3);
    } else if (Eq(animation, kMoving)) {
        const bool fast = Ge(speed, 6);
        int32_t sprite = fast ? 42 : 5;
        if (Diagonal(p)) {
            sprite = fast ? 15 : 4;
            // The diagonal drawings are already tilted, so 45 is added or taken off by facing.
            // PlayerDisplay leaves image_angle alone in this case.
            SetBuiltin(self, var_image_angle, MakeRealValue(p[var_VisualAngle] + 45 * p[var_Facing]));
        }
        // Frames get shorter with speed, down to one step: 9 at rest, 5 at a speed of 3.5, and 1
        // from 8 on.
        Play(p, sprite, std::floor(std::max(1.0, 9 - speed)), 0);
    } else if (Eq(animation, kCurled)) {
        Play(p, Lt(speed, 6) ? 9 : 13, std::floor(std::max(1.0, 5 - speed)), 0);
    } else if (Eq(animation, kPushingAnimation)) {
        // The product is rounded after the factor of 4, so pushing at no speed holds each frame
        // for 32 steps.
        Play(p, 10, std::floor(std::max(1.0, 8 - speed) * 4), 0);
    } else if (Eq(animation, kCrouching)) {
        Play(p, 2, 4, 1);
    } else if (Eq(animation, kLookingUp)) {
        Play(p, 1, 4, 1);
    } else if (Eq(animation, kSkidding)) {
        // The time left is tested as a condition: from 0 it goes to -1,
        // which ends the skid as 0 does.
        const double left = SkidTime() - 1;
        // Stored before it is tested, so the time goes on counting. From 24 the calls leave 23, 22
        // and so on down to 1 with the skid drawn, and the one that leaves 0 goes back to moving.
        SetSkidTime(left);
        if (left > 0.5)
            Play(p, 14, 6, 2);
        else
            p.Set(var_Animation, kMoving);
    } else if (Eq(animation, kHurt)) {
        Still(p, 41);
    } else if (Eq(animation, kDead)) {
        Still(p, 49);
    }
    return result;
}

RValue& qxl_Script_PlayerDisplay(CInstance* self, CInstance* other, RValue& result, int, RValue**) {
    ScriptEntryScope scope(self, "qxl_Script_PlayerDisplay", 2);
    SetUndefined(result);
    const Player p(self, other);
    {
        RValueHolder update;
        // Animation and rotation stand still while the game is paused, fading or in debug mode,
        // but the drawing below still takes place.
        qxl_Script_PlayerProcess(self, other, update, 0, nullptr);
        if (IsTrue(update)) {
            RValueHolder ignored;
            qxl_Script_PlayerAnimate(self, other, ignored, 0, nullptr);
            qxl_Script_PlayerRotation(self, other, ignored, 0, nullptr);
        }
    }
    scope.Line(6);
    // The room where the player runs on its own keeps its own x.
    const bool autoRun = InAutoRunRoom(p);
    if (!autoRun) SetBuiltin(self, var_x, MakeRealValue(std::floor(p[var_PosX])));
    SetBuiltin(self, var_y, MakeRealValue(std::floor(p[var_PosY])));
    // For a diagonal angle PlayerAnimate chooses the image angle together with the sprite, and
    // writing it here would undo that.
    if (!Diagonal(p)) SetBuiltin(self, var_image_angle, MakeRealValue(p[var_VisualAngle]));
    scope.Line(10);
    // A curled player turns only on the first step of a frame.
    bool turn = true;
    if (Eq(p[var_Animation], kCurled)) {
        RValueHolder timer;
        GetSelf(self, var_Obj_AnimTimer, timer);
        RValueHolder duration;
        GetSelf(self, var_Obj_AnimDuration, duration);
        turn = CompareValue(timer, duration) == 0;
    }
    if (turn) SetBuiltin(self, var_image_xscale, MakeRealValue(p[var_Facing]));
    // A mirrored drawing is moved one pixel to the right. x was written afresh above, so the pixel
    // does not add up from step to step; in the auto-run room x is not rewritten, so it is left
    // out there.
    if (!autoRun && Eq(p.Builtin(var_image_xscale), -1))
        SetBuiltin(self, var_x, MakeRealValue(p.Builtin(var_x) + 1));
    scope.Line(16);
    const double invincible = p[var_InvincibilityFrames];
    double alpha = 1;
    if (!Eq(invincible, 0) && !p.Is(var_Hurt)) {
        RValueHolder shown;
        GetBuiltin(self, var_image_alpha, shown);
        alpha = Real(shown);
        // The drawing switches between shown and hidden whenever the count is a multiple of 4: at
        // 120 it changes, at 119 to 117 it stays as it was, at 116 it changes back.
        if (!Gt(Mod(invincible, 4), 0.5)) alpha = IsTrue(shown) ? 0 : 1;
    }
    // Written on each call, so the player is fully visible again once the count has ended or while
    // it is hurt.
    SetBuiltin(self, var_image_alpha, MakeRealValue(alpha));
    scope.Line(24);
    RValueHolder ignored;
    CallBuiltinNamed(self, other, ignored, "draw_self", {});
    return result;
}

} // namespace game
