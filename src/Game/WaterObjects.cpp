// The short-lived objects around the player in the water and above its
// head: the splash on the water line (plays its sound when seen, rides the
// water line and removes itself at the last frame of its animation), the
// drowning countdown (a bubble over the player's head every 60 steps while
// the air runs out, each with the next sprite of a fixed list), and the
// marker that blinks over the player's head for 60 frames.
#include "Core/Main.h"
#include "Game/GameCode.h"
#include "Game/GameTables.h"

#include <cmath>
#include <cstdint>

namespace game {

namespace {

using namespace compare;

constexpr int32_t kStageObject = 32;
constexpr int32_t kPlayerObject = 35;
constexpr double kBubbleObject = 18;
constexpr double kSplashSound = 2;
constexpr double kSplashFrameTime = 4;
// Serves both as the loop frame handed to the animation script and as the frame on which the
// splash's Step event destroys it, so both uses must keep agreeing.
constexpr double kSplashLastFrame = 7;
// An upper limit, not the moment of the first bubble: that one comes at the next multiple of 60
// below it, when the air timer reads 300.
constexpr double kCountdownStart = 320;
constexpr double kBubbleEvery = 60;
constexpr double kAhead = 6;
constexpr double kAbove = 48;
constexpr double kMarkerLife = 60;
constexpr double kBlinkEvery = 8;
constexpr double kUnloadOffStage = 3;
constexpr double kNoSprite = -4;
// The bubbles' sprites, in the order they are put up.
constexpr double kBubbleSprites[] = {26, 23, 3, 26, 17, 3, 12, 18, 3};

double Player(const NameRef& name) {
    return NumberOfObject(kPlayerObject, name);
}

void SetNumber(CInstance* self, const NameRef& name, double value) {
    SetBuiltin(self, name, MakeRealValue(value));
}

void Destroy(CInstance* self, CInstance* other) {
    CallBuiltinNamed(self, other, "instance_destroy", {});
}

// Takes the sprite at the current index, moves the index on, then creates the bubble instance and
// dresses it with that sprite. The countdown object keeps the index between calls, which is how
// successive bubbles walk through the list.
void PutUpBubble(const InstanceVars& me) {
    CInstance* self = me.self();
    CInstance* other = me.other();
    RValueHolder sprites, sprite;
    GetSelf(self, var_CountdownSpriteSecret, sprites);
    Element(sprite, sprites, self, me[var_imageBubble]);
    SetSelf(self, var_CountdownSprite, sprite);
    // The sprite has already been fetched, so the index can move on here. With nine sprites, index
    // 8 goes back to 0 and the lookup above stays within the list.
    if (Ge(me[var_imageBubble], ArrayLength(sprites) - 1)) {
        me.Set(var_imageBubble, 0);
    } else {
        me.Add(var_imageBubble, 1);
    }
    // Facing scales the offset, so its sign picks the side: a player at x 100 with a facing of -1
    // gets the bubble at 94, with 1 at 106.
    const double facing = Player(var_Facing);
    const RValue x = MakeRealValue(Player(var_PosX) + facing * kAhead);
    const RValue y = MakeRealValue(Player(var_PosY) - kAbove);
    const RValue bubble = MakeRealValue(kBubbleObject);
    RValueHolder made;
    CallScript(qxl_Script_instance_create, self, other, made, {&x, &y, &bubble});
    // Read before the block below, because inside it target stands for the new bubble, while
    // CountdownSprite belongs to the countdown object.
    RValueHolder shown;
    GetSelf(self, var_CountdownSprite, shown);
    CInstance* target = self;
    CInstance* caller = other;
    With(target, caller, made, [&] {
        SetBuiltin(target, var_sprite_index, shown);
        SetNumber(target, var_image_index, 0);
        SetSelf(target, var_Direction, MakeRealValue(facing));
    });
}

} // namespace

// The splash.
void qxl_Object__getting_the_car_ready_Create_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object__getting_the_car_ready_Create_0", 1);
    RunScript(qxl_Script_object_set_depth, self, other, {kPlayerObject, 1});
    scope.Line(2);
    RValueHolder sprite;
    GetBuiltin(self, var_sprite_index, sprite);
    const RValue frameTime = MakeRealValue(kSplashFrameTime);
    const RValue loopFrame = MakeRealValue(kSplashLastFrame);
    RValueHolder ignored;
    CallScript(qxl_Script_animation_play, self, other, ignored, {&sprite, &frameTime, &loopFrame});
    scope.Line(3);
    RValueHolder id;
    GetBuiltin(self, var_id, id);
    RValueHolder onScreen;
    CallScript(qxl_Script_object_is_onscreen, self, other, onScreen, {&id});
    // Tested once, at creation: a splash that starts off screen stays silent even if it comes into
    // view later.
    if (IsTrue(onScreen)) RunScript(qxl_Script_audio_sfx_play, self, other, {kSplashSound, 0});
}

void qxl_Object__getting_the_car_ready_Step_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object__getting_the_car_ready_Step_0", 1);
    // The test is for equality, so the image index has to land on 7. Destroy does not leave the
    // function, and the line below still runs in that step.
    if (Eq(NumberOfBuiltin(self, var_image_index), kSplashLastFrame)) Destroy(self, other);
    scope.Line(2);
    // Written anew every step, so the splash follows a water level that rises or falls; x is left
    // as it was at creation.
    SetNumber(self, var_y, NumberOfObject(kStageObject, var_WaterLevel));
}

// The drowning countdown.
void qxl_Object_fdvtcxsssg_1234567891234gcf_dtggcfvt_Create_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object_fdvtcxsssg_1234567891234gcf_dtggcfvt_Create_0", 1);
    // Holds a value before the first bubble; PutUpBubble overwrites it before reading it back.
    SetSelf(self, var_CountdownSprite, MakeRealValue(kNoSprite));
    SetSelf(self, var_imageBubble, MakeRealValue(0));
    scope.Line(3);
    RValue sprites[std::size(kBubbleSprites)];
    for (size_t i = 0; i < std::size(kBubbleSprites); ++i) {
        // Each entry begins as a real 0 and is then turned into a sprite reference, so the list
        // holds typed references and not bare numbers.
        sprites[i] = MakeRealValue(0);
        SetReference(sprites[i], kRefTypeSprite, static_cast<int32_t>(kBubbleSprites[i]));
    }
    RValueHolder list;
    CallBuiltin(self, other, list, fn_NewQXLArray,
                {&sprites[0], &sprites[1], &sprites[2], &sprites[3], &sprites[4], &sprites[5], &sprites[6],
                 &sprites[7], &sprites[8]});
    SetSelf(self, var_CountdownSpriteSecret, list);
}

void qxl_Object_fdvtcxsssg_1234567891234gcf_dtggcfvt_Step_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object_fdvtcxsssg_1234567891234gcf_dtggcfvt_Step_0", 1);
    if (TrueOfObject(kPlayerObject, var_DebugMode) || TrueOfObject(kStageObject, var_IsFinished) ||
        !TrueOfObject(kPlayerObject, var_IsUnderwater)) {
        // The return matters: without it a countdown that has just been destroyed could still put
        // up a bubble in this step.
        Destroy(self, other);
        return;
    }
    scope.Line(6);
    const double air = Player(var_AirTimer);
    // The half-step tolerance allows for a timer that is not a whole number: 240 and 240.4 match,
    // 239.6 leaves a remainder of 59.6 and does not. A timer falling from 320 thus hits 300, 240
    // and 180 with sprites 26, 23 and 3.
    if (Lt(air, kCountdownStart) && Le(std::fabs(std::fmod(air, kBubbleEvery)), 0.5)) {
        const InstanceVars me(self, other);
        PutUpBubble(me);
    }
}

// The blinking marker.
void qxl_Object_gocfxz_vjc_vxvx_Create_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object_gocfxz_vjc_vxvx_Create_0", 1);
    RunScript(qxl_Script_object_set_unload, self, other, {kUnloadOffStage});
    scope.Line(2);
    RunScript(qxl_Script_object_set_depth, self, other, {kPlayerObject, 1});
    scope.Line(3);
    SetSelf(self, var_Timer, MakeRealValue(kMarkerLife));
}

void qxl_Object_gocfxz_vjc_vxvx_Step_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object_gocfxz_vjc_vxvx_Step_0", 1);
    const InstanceVars me(self, other);
    me.Add(var_Timer, -1);
    // The timer starts at 60 and loses 1 before the test, so the sixtieth step brings it to 0 and
    // removes the marker.
    if (!me.Is(var_Timer)) Destroy(self, other);
    scope.Line(3);
    // Rounded down to keep the marker on whole pixels: a player at 100.7 facing 1 gives 106.7,
    // drawn at 106.
    SetNumber(self, var_x, std::floor(Player(var_PosX) + kAhead * Player(var_Facing)));
    SetNumber(self, var_y, std::floor(Player(var_PosY) - kAbove));
}

void qxl_Object_gocfxz_vjc_vxvx_Draw_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object_gocfxz_vjc_vxvx_Draw_0", 1);
    // Flips the sign of the alpha whenever the timer is a multiple of 8, such as 56, 48 and 40,
    // and leaves it alone in between. The flip comes before the drawing, so it shows in the same
    // frame.
    if (!(Mod(NumberOfSelf(self, var_Timer), kBlinkEvery) > 0.5))
        SetNumber(self, var_image_alpha, -NumberOfBuiltin(self, var_image_alpha));
    scope.Line(2);
    // An object with its own Draw event is not drawn by default, so the sprite appears only
    // through this call.
    CallBuiltinNamed(self, other, "draw_self", {});
}

} // namespace game
