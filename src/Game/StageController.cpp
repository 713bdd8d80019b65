// The stage controller (object 32). It holds the stage's state that the
// player, the camera and the other objects read (boundaries and their
// targets, the death line, the clock, the pause and finish flags, water,
// and UpdateObjects, the switch that freezes the stage). Its End Step runs
// the clock and the animated sprites, the player's death up to the restart
// of the room, eases the boundaries towards their targets, and unloads the
// instances that left the range around the view; its Draw GUI End keeps
// only the controllers and the player active while the stage is frozen.
// A stage without a player does not run: Room Start ends the game.
#include "Core/Conversion.h"
#include "Core/Main.h"
#include "Game/GameCode.h"
#include "Game/GameTables.h"
#include "Game/StringConstant.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>

namespace game {

namespace {

constexpr int32_t kRendererObject = 3;
constexpr int32_t kCameraObject = 7;
constexpr int32_t kPlayerObject = 35;
// The engine's "all" keyword as a number; With then visits each active instance.
constexpr int32_t kAllInstances = -3;
constexpr double kFallDepth = 32;
constexpr double kRestartDelay = 60;
// Added once per unit of RestartEvent: the fade starts at count 60 when it is 0 and at 720 when it
// is 1.
constexpr double kRestartEventDelay = 660;
constexpr double kBoundaryStep = 2;
// Both coordinates of an instance that has to wait out of sight, left of and above the room.
constexpr double kParked = -128;
// The objects that stay active while the stage is frozen, in the order
// they are brought back.
constexpr double kFrozenKeep[] = {29, 4, 25, 7, 34, 3, 9, 1, 35, 31};

const StringConstant kNoPlayer{
    "NO objPlayer OBJECT FOUND! \nPlease, add a objPlayer to the stage in order to play it"};

// Adds to the instance's variables two ways of calling out whose results are dropped. Use it only
// where the return value does not matter; Script also fixes the argument count at two numbers.
class Stage : public InstanceVars {
public:
    using InstanceVars::InstanceVars;

    void Call(const NameRef& builtin, std::initializer_list<const RValue*> args) const {
        RValueHolder ignored;
        CallBuiltin(self(), other(), ignored, builtin, args);
    }
    void Script(const char* symbol, double a, double b) const {
        const RValue first = MakeRealValue(a);
        const RValue second = MakeRealValue(b);
        RValueHolder ignored;
        CallScript(self(), other(), ignored, symbol, {&first, &second});
    }
};

// Works on a flat list of pairs: a sprite, then the number of game steps one of its images lasts.
// Speeds are set on the sprite assets, so every instance showing such a sprite stays in phase.
void AnimateSprites(const Stage& stage) {
    RValueHolder graphics;
    GetSelf(stage.self(), var_AnimatedGraphics, graphics);
    const int32_t count = ArrayLength(graphics);
    // Fewer than two entries hold no complete pair.
    if (count <= 1) return;
    // One zero serves two calls: it asks game_get_speed for frames per second and tells
    // sprite_set_speed that the speed is in that unit.
    const RValue framesPerSecond = MakeRealValue(0);
    RValueHolder fps;
    CallBuiltin(stage.self(), stage.other(), fps, fn_game_get_speed, {&framesPerSecond});
    for (int32_t i = 0; i < count; i += 2) {
        RValueHolder sprite;
        Element(sprite, graphics, stage.self(), i);
        RValueHolder frames;
        Element(frames, graphics, stage.self(), i + 1);
        const bool animating = TrueOfObject(kRendererObject, var_UpdateAnimations);
        // At 60 frames per second, a duration of 4 gives 15 images per second. A speed of 0 holds
        // the sprite while the renderer's animations are off.
        const RValue speed = MakeRealValue(animating ? Real(fps) / Real(frames) : 0);
        stage.Call(fn_sprite_set_speed, {&sprite, &speed, &framesPerSecond});
    }
}

// Called on each End Step while the player is dead, so it advances in stages: freeze the stage,
// wait for the fall, count to the fade, then restart once the fade is done. The early returns
// leave the remaining stages to later steps.
void HandleDeath(const Stage& stage) {
    SetOfObject(kCameraObject, var_Enabled, Bool(false));
    // Step_2 tests this flag after calling HandleDeath, so easing and unloading stop within the
    // same step, and Draw_75 begins to deactivate objects.
    SetSelf(stage.self(), var_UpdateObjects, Bool(false));
    SetSelf(stage.self(), var_TimeEnabled, Bool(false));
    const double feet = std::floor(NumberOfObject(kPlayerObject, var_PosY));
    // The line lies 32 pixels below either the view or the stage's bottom boundary. With the view
    // at 400 and a height of 240, the first choice gives 672.
    const double fallLine = TrueOfGlobal(var_QbDeathRestart) ? NumberOfObject(kCameraObject, var_ViewY) +
                                                                   NumberOfGlobal(var_Height) + kFallDepth
                                                             : stage[var_BottomBoundary] + kFallDepth;
    // The restart timer stands still until the player has dropped to the line.
    if (Compare(feet, fallLine) < 0) return;
    stage.Add(var_RestartTimer, 1);
    // The equality holds on a single step, because the timer grows by one per call; a test for "at
    // least" would restart the fade each frame.
    if (Compare(stage[var_RestartTimer], kRestartDelay + kRestartEventDelay * stage[var_RestartEvent]) == 0) {
        // A fade out, no blend, at speed 1.
        RValue fadeArgs[] = {MakeRealValue(0), MakeRealValue(0), MakeRealValue(1)};
        RValue* argv[] = {&fadeArgs[0], &fadeArgs[1], &fadeArgs[2]};
        RValueHolder ignored;
        qxl_Script_fade_perform(stage.self(), stage.other(), ignored, 3, argv);
        stage.Script("qxl_Script_audio_bgm_stop", -1, 0.5);
        stage.Script("qxl_Script_audio_bgm_stop", -2, 0.5);
        // AnimateSprites has already run in this step, so the sprite speeds drop to 0 on the next
        // one.
        SetOfObject(kRendererObject, var_UpdateAnimations, Bool(false));
    }
    RValue fadedOut = MakeRealValue(2);
    RValue* argv[] = {&fadedOut};
    RValueHolder faded;
    qxl_Script_fade_check(stage.self(), stage.other(), faded, 1, argv);
    if (!IsTrue(faded)) return;
    // Globals outlive a room restart, so these are reset by hand; the instances' own variables are
    // rebuilt with the room.
    SetGlobal(var_People, MakeRealValue(0));
    SetGlobal(var_WrongPeople, Bool(false));
    SetGlobal(var_MusicStop, MakeRealValue(0));
    stage.Call(fn_room_restart, {});
}

// One boundary's move towards its target by at most the step a frame. The
// side the view lies beyond (lower for left and top, upper for right and
// bottom) jumps first: to the target when the view has passed it, else to
// the view's edge when the view is past the boundary.
void EaseLower(const Stage& stage, const NameRef& boundary, const NameRef& target, double view,
               bool passedAtEdge) {
    const double goal = stage[target];
    if (Compare(stage[boundary], goal) < 0) {
        // The area is shrinking from this side. With the boundary at 0 and a target of 200, a view
        // at 250 jumps straight to 200, since the skipped strip is off screen. A view at 120 lifts
        // the boundary to 120, then to 122.
        if (Compare(view, goal) >= 0) {
            stage.Set(boundary, goal);
        } else {
            const int past = Compare(view, stage[boundary]);
            if (passedAtEdge ? past >= 0 : past > 0) stage.Set(boundary, view);
            stage.Set(boundary, std::min(stage[boundary] + kBoundaryStep, goal));
        }
    } else if (Compare(stage[boundary], goal) > 0) {
        // Opening the area needs no jump: the boundary backs off by 2 a frame and max stops it at
        // the target.
        stage.Set(boundary, std::max(goal, stage[boundary] - kBoundaryStep));
    }
}

void EaseUpper(const Stage& stage, const NameRef& boundary, const NameRef& target, double viewEdge) {
    const double goal = stage[target];
    if (Compare(stage[boundary], goal) < 0) {
        stage.Set(boundary, std::min(stage[boundary] + kBoundaryStep, goal));
    } else if (Compare(stage[boundary], goal) > 0) {
        if (Compare(viewEdge, goal) < 0) {
            stage.Set(boundary, goal);
        } else {
            // The mirror of EaseLower: a boundary of 1000 with a target of 600 and a view edge at
            // 800 goes to 800, then 798, hiding nothing but the last 2 pixels.
            stage.Set(boundary, viewEdge);
            stage.Set(boundary, std::max(goal, stage[boundary] - kBoundaryStep));
        }
    }
}

void EaseBoundaries(const Stage& stage) {
    const double viewX = NumberOfObject(kCameraObject, var_ViewX);
    const double viewY = NumberOfObject(kCameraObject, var_ViewY);
    const double width = NumberOfGlobal(var_Width);
    const double height = NumberOfGlobal(var_Height);
    EaseLower(stage, var_LeftBoundary, var_TargetLeftBoundary, viewX, true);
    EaseUpper(stage, var_RightBoundary, var_TargetRightBoundary, viewX + width);
    EaseLower(stage, var_TopBoundary, var_TargetTopBoundary, viewY, false);
    // Both directions are noted before EaseUpper moves the boundary, which may reach its target in
    // that call and make the two compare equal.
    const bool lowering = Compare(stage[var_BottomBoundary], stage[var_TargetBottomBoundary]) < 0;
    const bool raising = Compare(stage[var_BottomBoundary], stage[var_TargetBottomBoundary]) > 0;
    EaseUpper(stage, var_BottomBoundary, var_TargetBottomBoundary, viewY + height);
    // When the floor drops, the death line goes to the target at once, so it does not lag behind a
    // player falling into the new space. From 500 to 800 it is 800 while the boundary is still
    // 502. When the floor rises, the line follows the eased boundary instead.
    if (lowering) stage.Copy(var_DeathBoundary, var_TargetBottomBoundary);
    if (raising) stage.Copy(var_DeathBoundary, var_BottomBoundary);

    const double roomWidth = NumberOfBuiltin(stage.self(), var_room_width);
    const double roomHeight = NumberOfBuiltin(stage.self(), var_room_height);
    // Targets may lie outside the room, so the results are limited to it after easing. The targets
    // themselves stay as they were.
    stage.Set(var_TopBoundary, std::max(0.0, stage[var_TopBoundary]));
    stage.Set(var_LeftBoundary, std::max(0.0, stage[var_LeftBoundary]));
    stage.Set(var_RightBoundary, std::min(roomWidth, stage[var_RightBoundary]));
    stage.Set(var_BottomBoundary, std::min(roomHeight, stage[var_BottomBoundary]));
    stage.Set(var_DeathBoundary, std::min(roomHeight, stage[var_DeathBoundary]));
}

void PerformCreate(CInstance* self, CInstance* other) {
    // The same zero is both the event type, Create, and the event number.
    const RValue create = MakeRealValue(0);
    RValueHolder ignored;
    CallBuiltinNamed(self, other, ignored, "event_perform", {&create, &create});
}

// The instance that self is, as the unload rules see it.
void Unload(CInstance* self, CInstance* other, double left, double right, double top, double bottom) {
    // Three kinds are handled: 1 is deactivated, 2 is put back to its starting state, 3 is
    // destroyed. Instances with another value are left alone.
    RValueHolder type;
    GetSelf(self, var_Obj_UnloadType, type);
    const double x = NumberOfBuiltin(self, var_x);
    // Positions exactly on an edge count as inside.
    const bool outside = Compare(x, left) < 0 || Compare(x, right) > 0;
    const auto is = [&type](double kind) { return CompareValue(type, MakeRealValue(kind)) == 0; };
    // The one kind that is also checked vertically, against the stage's top and bottom boundaries.
    if (is(3)) {
        const double y = NumberOfBuiltin(self, var_y);
        if (outside || Compare(y, top) < 0 || Compare(y, bottom) > 0) {
            RValueHolder ignored;
            CallBuiltinNamed(self, other, ignored, "instance_destroy", {});
        }
        return;
    }
    if (!is(1) && !is(2)) return;
    if (!outside) return;
    RValueHolder data;
    GetSelf(self, var_Obj_UnloadData, data);
    RValueHolder startX;
    // Entry 0 is the starting x; the loop further down shows the order of the other six.
    Element(startX, data, self, 0);
    const bool startInside = Compare(Real(startX), left) >= 0 && Compare(Real(startX), right) <= 0;
    RValueHolder id;
    GetBuiltin(self, var_id, id);
    RValueHolder ignored;
    if (is(1)) {
        // An instance that wandered off while its starting place is still in range stays active.
        if (!startInside) CallBuiltin(self, other, ignored, fn_instance_deactivate_object, {&id});
        return;
    }
    if (startInside) {
        // Restoring it now would make it pop up within the range, so it waits at (-128, -128) with
        // Create run again. On a later pass, once its start is out of range too, the code below
        // puts it back.
        SetBuiltin(self, var_x, MakeRealValue(kParked));
        SetBuiltin(self, var_y, MakeRealValue(kParked));
        PerformCreate(self, other);
        return;
    }
    const NameRef* fields[] = {
        &var_x,      &var_y, &var_image_xscale, &var_image_yscale, &var_image_index, &var_sprite_index,
        &var_visible};
    // The starting values go back in before Create runs, because Create may read them: the
    // platform takes its origin from x and y there. Deactivation comes last, so the instance is
    // asleep in its fresh state.
    for (int i = 0; i < 7; ++i) {
        RValueHolder value;
        Element(value, data, self, i);
        SetBuiltin(self, *fields[i], value);
    }
    SetSelf(self, var_Obj_AnimDuration, MakeRealValue(0));
    SetSelf(self, var_Obj_AnimTimer, MakeRealValue(0));
    PerformCreate(self, other);
    CallBuiltin(self, other, ignored, fn_instance_deactivate_object, {&id});
}

} // namespace

void qxl_Object_those_two_are_gone_Create_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object_those_two_are_gone_Create_0", 2);
    const Stage stage(self, other);
    {
        RValueHolder ignored;
        // Must come first: BottomBoundary and StageMusic are read further down but not set in this
        // event.
        qxl_Script_level_create(self, other, ignored, 0, nullptr);
    }
    scope.Line(3);
    stage.Set(var_RightBoundary, NumberOfBuiltin(self, var_room_width));
    for (NameRef* name : {&var_LeftBoundary, &var_TopBoundary, &var_RestartTimer, &var_RestartEvent,
                          &var_IsPaused, &var_Time, &var_TimeEnabled})
        stage.Set(*name, 0);
    stage.Set(var_OscillateAngle, -2.8125);
    stage.Set(var_IsFinished, 0);
    // The stage begins frozen: until this turns true there is no easing or unloading, and Draw_75
    // keeps most objects inactive.
    SetSelf(self, var_UpdateObjects, Bool(false));
    scope.Line(14);
    RValueHolder room;
    GetBuiltin(self, var_room, room);
    SetGlobal(var_StageRoom, room);
    // Targets start equal to their boundaries, so nothing eases until a target is changed.
    stage.Copy(var_TargetLeftBoundary, var_LeftBoundary);
    stage.Copy(var_TargetRightBoundary, var_RightBoundary);
    stage.Copy(var_TargetTopBoundary, var_TopBoundary);
    stage.Copy(var_TargetBottomBoundary, var_BottomBoundary);
    stage.Copy(var_DeathBoundary, var_BottomBoundary);
    scope.Line(21);
    const RValue primary = MakeRealValue(-1);
    RValueHolder music;
    GetSelf(self, var_StageMusic, music);
    RValueHolder ignored;
    CallScript(self, other, ignored, "qxl_Script_audio_bgm_play", {&primary, &music});
}

void qxl_Object_those_two_are_gone_Other_4(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object_those_two_are_gone_Other_4", 2);
    if (InstanceExists(self, other, kPlayerObject)) return;
    scope.Line(3);
    RValueHolder ignored;
    CallBuiltin(self, other, ignored, fn_show_message, {&kNoPlayer.Value()});
    CallBuiltinNamed(self, other, ignored, "game_end", {});
}

void qxl_Object_those_two_are_gone_Step_2(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object_those_two_are_gone_Step_2", 2);
    const Stage stage(self, other);
    if (stage.Is(var_TimeEnabled)) stage.Add(var_Time, 1);
    scope.Line(4);
    AnimateSprites(stage);
    scope.Line(12);
    if (TrueOfObject(kPlayerObject, var_Death)) HandleDeath(stage);
    scope.Line(32);
    if (stage.Is(var_UpdateObjects)) EaseBoundaries(stage);
    scope.Line(80);
    RValueHolder viewX;
    // Read outside the condition because the activation call at the end needs it on frozen steps
    // too.
    GetOfObject(kCameraObject, var_ViewX, viewX);
    if (stage.Is(var_UpdateObjects)) {
        // The view's x rounded down to a multiple of 128, for negative values as well, so the
        // range moves in blocks. A view at 1000 gives 896, hence a left edge of 768 and, for a
        // width of 400, a right edge of 1616.
        const int64_t column = RValueToInt64(&viewX) & ~int64_t{127};
        const double left = static_cast<double>(column - 128);
        const double right = static_cast<double>(column) + NumberOfGlobal(var_Width) + 320;
        const double top = stage[var_TopBoundary];
        const double bottom = stage[var_BottomBoundary];
        const RValue all = MakeRealValue(kAllInstances);
        // With changes the instances it is given while it iterates; these copies keep self and
        // other on the controller for the activation call below.
        CInstance* at = self;
        CInstance* caller = other;
        With(at, caller, all, [&] { Unload(at, caller, left, right, top, bottom); });
    }
    scope.Line(112);
    RValue* argv[] = {&viewX};
    RValueHolder ignored;
    qxl_Script_instance_activate_range(self, other, ignored, 1, argv);
}

void qxl_Object_those_two_are_gone_Draw_75(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object_those_two_are_gone_Draw_75", 2);
    if (TrueOfSelf(self, var_UpdateObjects)) return;
    const RValue notMe = Bool(true);
    RValueHolder ignored;
    // Repeated on each frozen frame, since Step_2 calls instance_activate_range whether or not the
    // stage is frozen. The true argument spares the controller itself, which is why object 32 is
    // missing from the list.
    CallBuiltin(self, other, ignored, fn_instance_deactivate_all, {&notMe});
    // An object that must run during a freeze or the death sequence has to be in this list, or it
    // stays inactive.
    for (double object : kFrozenKeep) {
        const RValue index = MakeRealValue(object);
        CallBuiltinNamed(self, other, ignored, "instance_activate_object", {&index});
    }
}

// The controller draws nothing.
void qxl_Object_those_two_are_gone_Draw_0(CInstance* self, CInstance*) {
    ScriptEntryScope scope(self, "qxl_Object_those_two_are_gone_Draw_0", 1);
}

void qxl_Object_those_two_are_gone_Draw_73(CInstance* self, CInstance*) {
    ScriptEntryScope scope(self, "qxl_Object_those_two_are_gone_Draw_73", 1);
}

} // namespace game
