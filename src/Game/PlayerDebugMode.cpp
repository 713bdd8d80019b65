// The player's debug mode, for developers (global.DevMode): B switches the
// player between its physical self and a free-flying cursor that the
// direction buttons move with a growing speed, through walls; C places an
// object of the debug list at its position, A (or A with C) picks the
// object. While the mode is on the player's physics do not run (the player
// process answers false) and the player is drawn standing.
#include "Core/Main.h"
#include "Game/GameCode.h"
#include "Game/GameTables.h"

#include <algorithm>
#include <cmath>

namespace game {

namespace {

constexpr int32_t kInputObject = 4;
constexpr int32_t kCameraObject = 7;
constexpr int32_t kStageObject = 32;
constexpr double kPlaceableObject = 27;
constexpr double kFullAir = 2100;
// Added to DebugSpeed for each step a direction is held. From rest the top speed of 16 is reached
// after 342 steps.
constexpr double kSpeedStep = 0.046875;
constexpr double kTopSpeed = 16;
constexpr double kWalking = 1;
constexpr double kWaterGravity = 0.0625;
constexpr double kGravity = 0.21875;
// The stage controller destroys a placed object once it is out of the
// active area.
constexpr double kUnloadDestroy = 3;
constexpr int32_t kStandingSprite = 0;
// The player's rotation script also uses 360, not 0, for an upright drawing.
constexpr double kUprightAngle = 360;

bool Input(const NameRef& button) {
    return TrueOfObject(kInputObject, button);
}

// Asks fade_check with mode 1, the same question PlayerProcess asks, so debug mode and the
// player's physics stop for the same fades.
bool Fading(CInstance* self, CInstance* other) {
    RValue mode = MakeRealValue(1);
    RValue* args[1] = {&mode};
    RValueHolder fading;
    qxl_Script_fade_check(self, other, fading, 1, args);
    return IsTrue(fading);
}

// Wipes the movement state so that nothing of the old motion carries on when the mode ends.
// Clearing Death and Drown also brings back a player who was dying but still on screen.
void Enter(CInstance* self, CInstance* other, const InstanceVars& player) {
    player.Flag(var_DebugMode, true);
    for (const NameRef* flag :
         {&var_AllowCollision, &var_Grounded, &var_OnObject, &var_GroundLock, &var_AirLock, &var_Jumping,
          &var_Spinning, &var_StickToConvex, &var_IsUnderwater, &var_Death, &var_Drown})
        player.Flag(*flag, false);
    player.Set(var_AirTimer, kFullAir);
    for (const NameRef* speed : {&var_DebugSpeed, &var_Xsp, &var_Ysp, &var_Gsp})
        player.Set(*speed, 0);
    // The camera is switched on again so that it can follow the cursor even if it had been
    // stopped.
    SetOfObject(kCameraObject, var_Enabled, Bool(true));
    SetBuiltin(self, var_image_alpha, MakeRealValue(1));
    SetBuiltin(self, var_depth, MakeRealValue(player[var_DrawOrder]));
    RValue track = MakeRealValue(-1);
    RValueHolder playing, music;
    // Both calls share this array: the query is given only its first item, the play call both. The
    // music therefore has to be fetched before the second call but not before the first.
    RValue* args[2] = {&track, &music};
    qxl_Script_audio_bgm_is_playing(self, other, playing, 1, args);
    // Music that is already playing is left alone, so entering the mode does not restart it.
    if (IsTrue(playing)) return;
    GetOfObject(kStageObject, var_StageMusic, music);
    RValueHolder ignored;
    qxl_Script_audio_bgm_play(self, other, ignored, 2, args);
}

// Undoes what Enter and the free flight need undone: standing box, collision, stage updates and
// the stage timer. Grounded is not touched, so the player is not put on the ground here.
void Leave(CInstance* self, const InstanceVars& player) {
    player.Copy(var_RadiusX, var_DefaultRadiusX);
    player.Copy(var_RadiusY, var_DefaultRadiusY);
    player.Set(var_Animation, kWalking);
    player.Flag(var_AllowCollision, true);
    player.Flag(var_DebugMode, false);
    SetBuiltin(self, var_image_alpha, MakeRealValue(1));
    SetBuiltin(self, var_depth, MakeRealValue(player[var_DrawOrder]));
    SetOfObject(kStageObject, var_UpdateObjects, Bool(true));
    SetOfObject(kStageObject, var_TimeEnabled, Bool(true));
    // The gravity has to match the water state at the place where the cursor was left, with the
    // same two values the water script uses.
    player.Set(var_Grv, player.Is(var_IsUnderwater) ? kWaterGravity : kGravity);
}

void Fly(const InstanceVars& player) {
    const bool left = Input(var_Left), down = Input(var_Down), right = Input(var_Right), up = Input(var_Up);
    // Letting go of all directions drops the speed to 0 at once, so each new press starts slowly
    // again.
    if (!left && !down && !right && !up)
        player.Set(var_DebugSpeed, 0);
    else
        player.Set(var_DebugSpeed, std::min(player[var_DebugSpeed] + kSpeedStep, kTopSpeed));
    // Read after the increase, so the first step already moves by 0.046875. The position is
    // changed directly, without Xsp or Ysp; opposite buttons cancel out, and a diagonal moves by
    // the full speed on both axes.
    const double speed = player[var_DebugSpeed];
    if (left) player.Add(var_PosX, -speed);
    if (right) player.Add(var_PosX, speed);
    if (up) player.Add(var_PosY, -speed);
    if (down) player.Add(var_PosY, speed);
}

// The debug item moved by one, wrapping round the list.
void Pick(CInstance* self, CInstance* other, const InstanceVars& player, double by) {
    RValueHolder list;
    GetSelf(self, var_DebugList, list);
    // The new index with its lowest and highest allowed value, 0 and the list length less one, for
    // loop_value to bring into range.
    RValue values[3] = {MakeRealValue(player[var_DebugItem] + by), MakeRealValue(0),
                        MakeRealValue(ArrayLength(list) - 1)};
    RValue* args[3] = {&values[0], &values[1], &values[2]};
    RValueHolder item;
    qxl_Script_loop_value(self, other, item, 3, args);
    SetSelf(self, var_DebugItem, item);
}

void Place(CInstance* self, CInstance* other, const InstanceVars& player) {
    RValueHolder facing, list;
    // The player's facing is read here because inside the With body below the target is the placed
    // object, no longer the player.
    GetBuiltin(self, var_image_xscale, facing);
    GetSelf(self, var_DebugList, list);
    RValue at[2] = {MakeRealValue(player[var_PosX]), MakeRealValue(player[var_PosY])};
    RValueHolder object;
    Element(object, list, self, player[var_DebugItem]);
    RValue* args[3] = {&at[0], &at[1], &object};
    RValueHolder placed;
    qxl_Script_instance_create(self, other, placed, 3, args);
    CInstance* target = self;
    CInstance* caller = other;
    // The body runs for the created object, so the facing and the unload type are set on it and
    // not on the player.
    With(target, caller, placed, [&] {
        SetBuiltin(target, var_image_xscale, facing);
        RValue type = MakeRealValue(kUnloadDestroy);
        RValue* unloadArgs[1] = {&type};
        RValueHolder ignored;
        qxl_Script_object_set_unload(target, caller, ignored, 1, unloadArgs);
    });
}

} // namespace

RValue& qxl_Script_PlayerDebugModeSetup(CInstance* self, CInstance* other, RValue& result, int, RValue**) {
    ScriptEntryScope scope(self, "qxl_Script_PlayerDebugModeSetup", 2);
    SetUndefined(result);
    // The list is built only when DevMode is on at this moment. Pick and Place read it later, so
    // the setup has to run before the mode is used.
    if (!TrueOfGlobal(var_DevMode)) return result;
    scope.Line(4);
    const RValue placeable = MakeRealValue(kPlaceableObject);
    RValueHolder list;
    CallBuiltin(self, other, list, fn_NewQXLArray, {&placeable});
    SetSelf(self, var_DebugList, list);
    return result;
}

RValue& qxl_Script_PlayerDebugMode(CInstance* self, CInstance* other, RValue& result, int, RValue**) {
    ScriptEntryScope scope(self, "qxl_Script_PlayerDebugMode", 2);
    SetUndefined(result);
    const InstanceVars player(self, other);
    // Nothing of the mode runs while the game is paused or fading, even if DebugMode is already
    // on.
    if (!TrueOfGlobal(var_DevMode) || TrueOfObject(kStageObject, var_IsPaused) || Fading(self, other)) {
        ReturnBool(result, false);
        return result;
    }
    scope.Line(8);
    // A dead player who has fallen below the view can no longer enter the mode. With ViewY 500 and
    // Height 200, this holds once the rounded-down PosY is above 700.
    if ((player.Is(var_Death) || player.Is(var_Drown)) &&
        compare::Gt(std::floor(player[var_PosY]),
                    NumberOfObject(kCameraObject, var_ViewY) + NumberOfGlobal(var_Height))) {
        ReturnBool(result, false);
        return result;
    }
    scope.Line(14);
    // B works as a switch. On the step that enters or leaves, the code below still runs, so a
    // direction held with B already moves the player.
    if (Input(var_BPress)) {
        if (!player.Is(var_DebugMode))
            Enter(self, other, player);
        else
            Leave(self, player);
    } else if (!player.Is(var_DebugMode)) {
        ReturnBool(result, false);
        return result;
    }
    scope.Line(60);
    Fly(player);
    scope.Line(75);
    // The order decides between the shared buttons: a fresh A press picks the next item, C pressed
    // while A is held picks the previous one, and only C without A places the object.
    if (Input(var_APress))
        Pick(self, other, player, 1);
    else if (Input(var_CPress) && Input(var_A))
        Pick(self, other, player, -1);
    else if (Input(var_CPress))
        Place(self, other, player);
    // The result stays undefined here, while the early exits answer false, so a caller can tell an
    // active step from an inactive one.
    return result;
}

RValue& qxl_Script_PlayerDebugModeDisplay(CInstance* self, CInstance* other, RValue& result, int, RValue**) {
    ScriptEntryScope scope(self, "qxl_Script_PlayerDebugModeDisplay", 2);
    SetUndefined(result);
    const InstanceVars player(self, other);
    if (!player.Is(var_DebugMode)) {
        ReturnBool(result, false);
        return result;
    }
    scope.Line(5);
    RValue sprite{};
    SetReference(sprite, kRefTypeSprite, kStandingSprite);
    SetBuiltin(self, var_sprite_index, sprite);
    SetBuiltin(self, var_x, MakeRealValue(std::floor(player[var_PosX])));
    SetBuiltin(self, var_y, MakeRealValue(std::floor(player[var_PosY])));
    SetBuiltin(self, var_image_index, MakeRealValue(0));
    SetBuiltin(self, var_image_xscale, MakeRealValue(player[var_Facing]));
    SetBuiltin(self, var_image_angle, MakeRealValue(kUprightAngle));
    CallBuiltinNamed(self, other, "draw_self", {});
    // True reports that the player has been drawn here; with the mode off the script draws nothing
    // and answers false.
    ReturnBool(result, true);
    return result;
}

} // namespace game
