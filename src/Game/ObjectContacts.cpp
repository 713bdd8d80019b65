// Scripts of the script file object_functions that let objects meet the
// player: a solid block the player stands on, bumps, pushes and is crushed
// by; the hit-box, trigger-box and contact-flag checks against the player;
// the hit-box check against another object; and an enemy's answer to the
// player's touch (hit by a curled-up player, else hurting it).
//
// The player is the first instance of its object for reads; writes go to
// every instance of it. Numbers are compared through the runtime's
// comparison with its epsilon.
#include "Core/Conversion.h"
#include "Core/Main.h"
#include "Game/GameCode.h"
#include "Game/GameTables.h"

#include <cmath>
#include <cstdint>

namespace game {

namespace {

// These scripts run on an object and compare its boxes, given as half sizes about its position,
// with the player or another object. The solid script clears and recomputes the touch flags on the
// block and moves the player; the player check only reads those flags for its types 3 to 7, so the
// solid script has to run before it for a current answer. The enemy script builds on the hit-box
// check and then either calls the damage script or takes the hit itself. Hit and solid boxes with
// a zero size take part in no contact.
constexpr int32_t kAudioObject = 1;
constexpr int32_t kPlayerObject = 35;
constexpr double kLandingDepth = 16;
constexpr double kEnemyInvincibility = 180;
constexpr double kHitPointEnemyBounce = -0.8;
constexpr double kOneHitEnemyBounce = -0.5;
constexpr double kOneHitEnemySound = 4;
constexpr double kMuteHold = 300;

using namespace compare;

// The player's variables through its object.
double Player(const NameRef& name) {
    return NumberOfObject(kPlayerObject, name);
}
bool PlayerIs(const NameRef& name) {
    return TrueOfObject(kPlayerObject, name);
}
void SetPlayer(const NameRef& name, double value) {
    SetOfObject(kPlayerObject, name, MakeRealValue(value));
}
void SetPlayerFlag(const NameRef& name, bool value) {
    SetOfObject(kPlayerObject, name, Bool(value));
}

RValue PlayerObject() {
    RValue player{};
    SetReference(player, kRefTypeObject, kPlayerObject);
    return player;
}

// Passes the caller's own id, which the on-screen script recognises and tests without an instance
// lookup.
bool OnScreen(CInstance* self, CInstance* other) {
    RValueHolder id;
    GetBuiltin(self, var_id, id);
    RValue* argv[] = {&id};
    RValueHolder onScreen;
    qxl_Script_object_is_onscreen(self, other, onScreen, 1, argv);
    return IsTrue(onScreen);
}

// The pixel rows or columns of a box of half size `half` about `centre`:
// [floor(centre - half), floor(centre + half - shrink)].
struct Span {
    double low;
    double high;
};
// With centre 100 and half 8, a shrink of 1 gives 92 to 107, exactly 16 pixels, while a shrink of
// 0 gives 92 to 108.
Span BoxSpan(double centre, double half, double shrink) {
    return {std::floor(centre - half), std::floor(centre + half - shrink)};
}
// Both ends belong to a span, so 92 to 107 and 107 to 120 still meet in one pixel, while a span
// starting at 108 is apart.
bool Apart(const Span& a, const Span& b) {
    return Lt(b.high, a.low) || Gt(b.low, a.high);
}

// The calling object stays self, so the damage script takes it as the source for the knock-back
// side and the sound.
void PlayerDamage(CInstance* self, CInstance* other, bool kill) {
    RValue argument = Bool(kill);
    RValue* argv[] = {&argument};
    RValueHolder ignored;
    qxl_Script_player_damage(self, other, ignored, 1, argv);
}

} // namespace

// The three arguments enable the sides, the top and the bottom. A player already riding this block
// is carried and nothing more is tested. Otherwise the overlap is measured on both axes and
// resolved along the shallower one: upwards as a landing, downwards as a bump or a crush, or
// sideways as a push.
RValue& qxl_Script_object_act_solid(CInstance* self, CInstance* other, RValue& result, int argc,
                                    RValue** args) {
    ScriptEntryScope scope(self, "qxl_Script_object_act_solid", 2);
    SetUndefined(result);
    // The flags are cleared before the first early return, so a block that is off screen or
    // switched off does not keep the contact of an earlier call.
    for (NameRef* flag : {&var_Obj_SolidPush, &var_Obj_SolidTouchU, &var_Obj_SolidTouchD,
                          &var_Obj_SolidTouchL, &var_Obj_SolidTouchR})
        SetSelf(self, *flag, Bool(false));
    scope.Line(8);
    if (!PlayerIs(var_AllowCollision)) return result;
    const bool sides = IsTrue(Arg(argc, args, 0));
    const bool top = IsTrue(Arg(argc, args, 1));
    const bool bottom = IsTrue(Arg(argc, args, 2));
    if (!sides && !top && !bottom) return result;
    if (!TrueOfSelf(self, var_Obj_SolidX) || !TrueOfSelf(self, var_Obj_SolidY)) return result;
    if (!OnScreen(self, other)) return result;

    scope.Line(16);
    const double pX = std::floor(Player(var_PosX));
    const double pY = std::floor(Player(var_PosY));
    const double xPrevious = NumberOfBuiltin(self, var_xprevious);
    const double x = NumberOfBuiltin(self, var_x);
    const double y = NumberOfBuiltin(self, var_y);
    RValueHolder id;
    GetBuiltin(self, var_id, id);
    RValueHolder map;
    GetSelf(self, var_Obj_SolidMap, map);
    const double solidX = NumberOfSelf(self, var_Obj_SolidX);
    const double solidY = NumberOfSelf(self, var_Obj_SolidY);
    // Distance between centres at which the boxes meet. The width uses the default radius and the
    // height the current one, so curling up changes only the vertical reach. A half width of 16
    // and a default radius of 9 give 27.
    const double reachX = solidX + (Player(var_DefaultRadiusX) + 1) + 1;
    const double reachY = solidY + Player(var_RadiusY) + 1;

    double surfaceOffset = 0;
    const int32_t mapLength = ArrayLength(map);
    if (mapLength > 1) {
        scope.Line(28);
        // Column of the height map under the player, counted from the right edge for a mirrored
        // block and from the left edge otherwise. With x 100, half width 16 and the player at 90,
        // the left count gives 6 and the right count 25.
        double column = x + solidX - 1 - pX;
        RValueHolder xscale;
        GetBuiltin(self, var_image_xscale, xscale);
        if (IsTrue(xscale)) column = pX - (x - solidX);
        // A player whose centre is beyond the block uses the nearest edge column, which also keeps
        // the index inside the map.
        column = std::fmin(std::fmax(column, 0), mapLength - 1);
        RValueHolder height;
        Element(height, map, self, column);
        // Distance of the surface from the top of the box: with a half height of 16, a column of
        // height 20 lies 32 - 20 = 12 pixels lower. A negative yscale reverses the sign.
        surfaceOffset = (solidY * 2 - Real(height)) * NumberOfBuiltin(self, var_image_yscale);
    }

    RValueHolder onObject;
    GetOfObject(kPlayerObject, var_OnObject, onObject);
    // OnObject holds the id of the block ridden, not just a flag, so only that block carries the
    // player.
    if (CompareValue(onObject, id) == 0) {
        scope.Line(40);
        // Adds the block's own movement in this step, then sets the height anew from the surface,
        // which keeps the player on a moving or sloping top.
        SetPlayer(var_PosX, Player(var_PosX) + (x - xPrevious));
        SetPlayer(var_PosY, y - solidY + surfaceOffset - Player(var_RadiusY) - 1);
        const double width = sides ? reachX : solidX;
        const double margin = sides ? 1 : 0;
        const double standX = pX - x + width;
        // With sides enabled the player may stand out to the full reach less one pixel, otherwise
        // only over the block itself. Leaving that range ends the ride, but this call still
        // reports the upper touch.
        if (Lt(standX, margin) || Gt(standX, width * 2 - margin - 1)) SetPlayerFlag(var_OnObject, false);
        SetSelf(self, var_Obj_SolidTouchU, Bool(true));
        return result;
    }

    scope.Line(52);
    const double distX = pX - x + reachX;
    // The extra 4 makes the top catch a player up to 4 pixels above it and shortens the reach
    // underneath by as much. A player resting exactly on top has a distY of 4, which is why 4 is
    // taken off again wherever the height is corrected.
    const double distY = pY - y + reachY - surfaceOffset + 4;
    if (Lt(distX, 0) || Gt(distX, reachX * 2 - 1) || Lt(distY, 0) || Gt(distY, reachY * 2 - 1)) return result;
    // Signed depth of the overlap, positive from the left or above and otherwise zero or negative,
    // so subtracting it moves the player out. With reachX 27, a player 24 left of the centre gives
    // 3 and one 24 to the right gives 51 - 54 + 1 = -2.
    const double clipX = Le(pX, x) ? distX : distX - reachX * 2 + 1;
    const double clipY = Le(pY, y) ? distY : distY - reachY * 2 + 1;

    // Equal depths count as vertical, so an exact corner is tried as a landing or a bump, not as a
    // wall.
    if (Compare(std::fabs(clipX) - std::fabs(clipY), 0) >= 0) {
        if (bottom && Gt(pY, y)) {
            scope.Line(62);
            if (Lt(clipY, 0)) {
                // A grounded player with no vertical speed is caught between floor and block and
                // is killed. An airborne one is pushed down and stopped only while rising; a clipY
                // of -3 moves it down by 7.
                if (PlayerIs(var_Grounded)) {
                    if (Eq(Player(var_Ysp), 0)) PlayerDamage(self, other, true);
                } else if (Lt(Player(var_Ysp), 0)) {
                    SetPlayer(var_PosY, Player(var_PosY) - (clipY - 4));
                    SetPlayer(var_Ysp, 0);
                }
                SetSelf(self, var_Obj_SolidTouchD, Bool(true));
            }
        }
        scope.Line(74);
        if (!top || !Le(pY, y)) return result;
        // Depths 0 to below 16 count as a landing. After the slack of 4 this means from 4 pixels
        // above the surface to nearly 12 inside it, and the player is moved onto it from either
        // side.
        if (!Ge(clipY, 0) || !Lt(clipY, kLandingDepth)) return result;
        // A rising player passes through, and one riding another block is not taken over by this
        // one.
        if (!Ge(Player(var_Ysp), 0) || PlayerIs(var_OnObject)) return result;
        const double landX = pX - x + solidX;
        // Landing needs the player's centre over the block itself, a narrower range than the
        // overlap test with its added radius.
        if (!Ge(landX, 0) || !Le(landX, solidX * 2 - 1)) return result;
        scope.Line(80);
        // With points self at the player while its body runs, so the block is kept here for the
        // touch flag afterwards.
        CInstance* solid = self;
        const RValue player = PlayerObject();
        With(self, other, player, [&] {
            SetSelf(self, var_PosY, MakeRealValue(NumberOfSelf(self, var_PosY) - (clipY - 4)));
            SetSelf(self, var_OnObject, id);
            RValueHolder xsp;
            GetSelf(self, var_Xsp, xsp);
            // Horizontal air speed carries on as ground speed, so landing does not stop the
            // player.
            SetSelf(self, var_Gsp, xsp);
            SetSelf(self, var_Ysp, MakeRealValue(0));
            SetSelf(self, var_Angle, MakeRealValue(360));
            // The floor reset runs only on a real landing, not when a grounded player steps onto
            // the block, and finds Grounded already set.
            if (!TrueOfSelf(self, var_Grounded)) {
                SetSelf(self, var_Grounded, Bool(true));
                RValueHolder ignored;
                qxl_Script_PlayerResetOnFloor(self, other, ignored, 0, nullptr);
            }
        });
        SetSelf(solid, var_Obj_SolidTouchU, Bool(true));
        return result;
    }

    scope.Line(98);
    if (!sides) return result;
    // An overlap within the slack of 4 is a player resting on top, who must not be shoved
    // sideways.
    if (!Gt(std::fabs(clipY) - 4, 0)) return result;
    // Speed is cleared only when the player moves into the block: equal signs differ by 0.
    // Standing still differs by 1 and moving away by 2, and in those cases only the position is
    // corrected.
    if (!Eq(clipX, 0) && Le(std::fabs(Sign(clipX) - Sign(Player(var_Xsp))), 0)) {
        if (PlayerIs(var_Grounded)) {
            SetSelf(self, var_Obj_SolidPush, Bool(true));
            SetPlayerFlag(var_Pushing, true);
        }
        SetPlayer(var_Gsp, 0);
        SetPlayer(var_Xsp, 0);
    }
    SetPlayer(var_PosX, Player(var_PosX) - clipX);
    SetSelf(self, Lt(pX, x) ? var_Obj_SolidTouchL : var_Obj_SolidTouchR, Bool(true));
    return result;
}

// Types 0 and 1 test the hit box, 2 the trigger box, and 3 to 7 read the upper, lower, left, right
// and push flags in that order. An unknown type leaves the result undefined.
RValue& qxl_Script_object_check_player(CInstance* self, CInstance* other, RValue& result, int argc,
                                       RValue** args) {
    ScriptEntryScope scope(self, "qxl_Script_object_check_player", 2);
    SetUndefined(result);
    const RValue& type = Arg(argc, args, 0);
    const auto is = [&type](double n) { return CompareValue(type, MakeRealValue(n)) == 0; };
    // Only the trigger box still works while the player's collision is switched off.
    if (!is(2) && !PlayerIs(var_AllowCollision)) {
        ReturnBool(result, false);
        return result;
    }
    scope.Line(6);
    if (is(0) || is(1)) {
        if (!TrueOfSelf(self, var_Obj_HitX) || !TrueOfSelf(self, var_Obj_HitY) || !OnScreen(self, other)) {
            ReturnBool(result, false);
            return result;
        }
        const double x = NumberOfBuiltin(self, var_x);
        const double y = NumberOfBuiltin(self, var_y);
        const Span rows = BoxSpan(y, NumberOfSelf(self, var_Obj_HitY), 1);
        const Span columns = BoxSpan(x, NumberOfSelf(self, var_Obj_HitX), 1);
        RValueHolder boxes;
        GetOfObject(kPlayerObject, var_HitboxData, boxes);
        RValueHolder box;
        Element(box, boxes, self, 0);
        RValueHolder edge[4];
        for (int i = 0; i < 4; ++i)
            Element(edge[i], box, self, i);
        // The player's box is stored as left, top, right, bottom in room coordinates, so entries 0
        // and 2 form the columns and 1 and 3 the rows.
        const Span playerColumns{Real(edge[0]), Real(edge[2])};
        const Span playerRows{Real(edge[1]), Real(edge[3])};
        ReturnBool(result, !Apart(columns, playerColumns) && !Apart(rows, playerRows));
        return result;
    }
    if (is(2)) {
        scope.Line(20);
        const double x = NumberOfBuiltin(self, var_x);
        const double y = NumberOfBuiltin(self, var_y);
        // The trigger edges are offsets from the object, and the player counts as a single point.
        // Offsets -16 and 16 at x 100 cover 84 to 115. Being on screen is not required here.
        const RValue corners[] = {
            MakeRealValue(std::floor(Player(var_PosX))),
            MakeRealValue(std::floor(Player(var_PosY))),
            MakeRealValue(std::floor(x + NumberOfSelf(self, var_Obj_TriggerLeft))),
            MakeRealValue(std::floor(y + NumberOfSelf(self, var_Obj_TriggerTop))),
            MakeRealValue(std::floor(x + NumberOfSelf(self, var_Obj_TriggerRight) - 1)),
            MakeRealValue(std::floor(y + NumberOfSelf(self, var_Obj_TriggerBottom) - 1)),
        };
        CallBuiltin(self, other, result, fn_point_in_rectangle,
                    {&corners[0], &corners[1], &corners[2], &corners[3], &corners[4], &corners[5]});
        return result;
    }
    const NameRef* flags[] = {&var_Obj_SolidTouchU, &var_Obj_SolidTouchD, &var_Obj_SolidTouchL,
                              &var_Obj_SolidTouchR, &var_Obj_SolidPush};
    for (int i = 0; i < 5; ++i) {
        if (!is(3 + i)) continue;
        scope.Line(26);
        if (!OnScreen(self, other)) {
            ReturnBool(result, false);
            return result;
        }
        GetSelf(self, *flags[i], result);
        return result;
    }
    return result;
}

RValue& qxl_Script_object_check_object(CInstance* self, CInstance* other, RValue& result, int argc,
                                       RValue** args) {
    ScriptEntryScope scope(self, "qxl_Script_object_check_object", 2);
    SetUndefined(result);
    const RValue& object = Arg(argc, args, 0);
    ReturnBool(result, false);
    if (!InstanceExists(self, other, object)) return result;
    scope.Line(5);
    RValueHolder x;
    GetBuiltin(self, var_x, x);
    RValueHolder y;
    GetBuiltin(self, var_y, y);
    RValueHolder nearest;
    // Only the nearest instance, measured between positions, is tested; a larger one farther away
    // is not considered even if its box reaches the caller.
    CallBuiltin(self, other, nearest, fn_instance_nearest, {&x, &y, &object});
    CInstance* them = InstanceOf(nearest);
    if (!TrueOfSelf(self, var_Obj_HitX) || !TrueOfSelf(self, var_Obj_HitY) ||
        !TrueOfSelf(them, var_Obj_HitX) || !TrueOfSelf(them, var_Obj_HitY))
        return result;
    scope.Line(9);
    const Span rows = BoxSpan(Real(y), NumberOfSelf(self, var_Obj_HitY), 1);
    const Span columns = BoxSpan(Real(x), NumberOfSelf(self, var_Obj_HitX), 1);
    // The other box is not shrunk by a pixel, so contact begins one pixel sooner on its right and
    // lower edges.
    const Span theirRows = BoxSpan(NumberOfBuiltin(them, var_y), NumberOfSelf(them, var_Obj_HitY), 0);
    const Span theirColumns = BoxSpan(NumberOfBuiltin(them, var_x), NumberOfSelf(them, var_Obj_HitX), 0);
    ReturnBool(result, !Apart(columns, theirColumns) && !Apart(rows, theirRows));
    return result;
}

// Gives true when a curled-up player hits the enemy, and false when there is no contact or the
// player is hurt instead. Type 0 is an enemy with hit points, type 1 one without.
RValue& qxl_Script_object_act_enemy(CInstance* self, CInstance* other, RValue& result, int argc,
                                    RValue** args) {
    ScriptEntryScope scope(self, "qxl_Script_object_act_enemy", 2);
    SetUndefined(result);
    const RValue& type = Arg(argc, args, 0);
    {
        RValue hitBox = MakeRealValue(1);
        RValue* argv[] = {&hitBox};
        RValueHolder touching;
        qxl_Script_object_check_player(self, other, touching, 1, argv);
        if (!IsTrue(touching)) {
            ReturnBool(result, false);
            return result;
        }
    }
    scope.Line(6);
    if (!PlayerIs(var_Spinning)) {
        PlayerDamage(self, other, false);
        ReturnBool(result, false);
        return result;
    }
    // Sends an airborne player back: a Ysp of 5 with factor -0.8 becomes -4. A grounded player
    // rolls on at its old speed.
    const auto bounce = [](double factor) {
        if (PlayerIs(var_Grounded)) return;
        SetPlayer(var_Xsp, Player(var_Xsp) * factor);
        SetPlayer(var_Ysp, Player(var_Ysp) * factor);
    };
    if (CompareValue(type, MakeRealValue(0)) == 0) {
        scope.Line(14);
        const double hp = NumberOfSelf(self, var_Hp);
        // An enemy with no hit points left ignores the touch, and the result stays undefined, not
        // false.
        if (Eq(hp, 0)) return result;
        bounce(kHitPointEnemyBounce);
        SetSelf(self, var_InvincibilityFrames, MakeRealValue(kEnemyInvincibility));
        RValueHolder sounds;
        GetSelf(self, var_Sound, sounds);
        RValueHolder sound;
        // The sound is chosen by the hit points before this hit: with 3 left it is entry 2, and
        // the last hit plays entry 0. The array therefore needs one entry for each hit point.
        Element(sound, sounds, self, static_cast<double>(static_cast<int32_t>(hp - 1)));
        const RValue priority = MakeRealValue(0);
        const RValue noLoop = Bool(false);
        RValueHolder ignored;
        CallBuiltin(self, other, ignored, fn_audio_play_sound, {&sound, &priority, &noLoop});
        const RValue gain = MakeRealValue(NumberOfGlobal(var_SoundVolume) - 0.3);
        const RValue at = MakeRealValue(0);
        CallBuiltin(self, other, ignored, fn_audio_sound_gain, {&sound, &gain, &at});
        const RValue primary = MakeRealValue(-1);
        RValueHolder playing;
        CallScript(self, other, playing, "qxl_Script_audio_bgm_is_playing", {&primary});
        // Music is muted, and the hold set, only if it is playing at this moment.
        if (IsTrue(playing)) {
            CallScript(self, other, ignored, "qxl_Script_audio_bgm_mute", {&primary, &at});
            SetOfObject(kAudioObject, var_MuteHold, MakeRealValue(kMuteHold));
        }
        SetSelf(self, var_Hp, MakeRealValue(NumberOfSelf(self, var_Hp) - 1));
    } else if (CompareValue(type, MakeRealValue(1)) == 0) {
        scope.Line(30);
        bounce(kOneHitEnemyBounce);
        const RValue sound = MakeRealValue(kOneHitEnemySound);
        const RValue noLoop = Bool(false);
        RValueHolder ignored;
        CallScript(self, other, ignored, "qxl_Script_audio_sfx_play", {&sound, &noLoop});
    }
    ReturnBool(result, true);
    return result;
}

} // namespace game
