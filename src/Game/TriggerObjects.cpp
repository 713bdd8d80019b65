// The room objects that react to where the player is: the water-level
// trigger (moves the stage's water line towards its limits once touched,
// and in its looping form also switches on the solid blocks, shows the
// layer "Tiles_1" and adds obstacles), the spawn trigger (opens the stage to
// the left, makes the pursuing enemy and removes itself), the sound trigger
// (mutes the music and loops a sound while the player is near its target)
// and the camera-boundary trigger (sets the stage's boundaries at once).
#include "Core/Main.h"
#include "Game/GameCode.h"
#include "Game/GameTables.h"
#include "Game/StringConstant.h"

#include <algorithm>
#include <cstdint>

namespace game {

namespace {

using namespace compare;

constexpr int32_t kSolidBlockObject = 2;
constexpr int32_t kObstacleObject = 19;
constexpr int32_t kSoundTargetObject = 20;
constexpr int32_t kEnemyObject = 31;
constexpr int32_t kStageObject = 32;
constexpr int32_t kPlayerObject = 35;
// Mode handed to the player check by PlayerInBox, which every box test in these Step events goes
// through.
constexpr double kInsideTriggerBox = 2;
constexpr double kUnloadInRange = 1;
constexpr double kWaterStep = 4;
// Marker for an unset upper limit, not a height: the water trigger's Step swaps it for the stage's
// current level before using it. A real limit of -1 can therefore not be expressed.
constexpr double kNoUpperLimit = -1;
// Room y grows downwards, so the lowest water has the largest number and raising the water means
// subtracting.
constexpr double kLowestWater = 8000;
constexpr double kSpawnBoundaryOffset = 160;
constexpr double kSpawnOffsetX = 132;
constexpr double kSpawnOffsetY = 192;
constexpr double kNearSound = 64;
constexpr double kLoopSound = 10;
constexpr double kPrimaryTrack = -1;
constexpr double kMusicFade = 2;

const StringConstant kLoopLayer{"Tiles_1"};

// The four edges are offsets from the instance's own position, in the order left, right, top,
// bottom.
void TriggerBox(CInstance* self, CInstance* other, double left, double right, double top, double bottom) {
    RunScript(qxl_Script_object_set_triggerbox, self, other, {left, right, top, bottom});
}

bool PlayerInBox(CInstance* self, CInstance* other) {
    return ScriptIsTrue(qxl_Script_object_check_player, self, other, {kInsideTriggerBox});
}

double Stage(const NameRef& name) {
    // Read afresh on each call, so the limit test at the end of the water trigger's Step sees the
    // level that the same Step has just written.
    return NumberOfObject(kStageObject, name);
}

void SetStage(const NameRef& name, double value) {
    SetOfObject(kStageObject, name, MakeRealValue(value));
}

double Builtin(CInstance* self, const NameRef& name) {
    return NumberOfBuiltin(self, name);
}

// The looping form: the solid blocks on, the loop's tile layer shown, and
// one more obstacle on the first block's place for the enemy's route grid.
void SwitchLoopOn(CInstance* self, CInstance* other) {
    RValueHolder layer;
    CallBuiltin(self, other, layer, fn_layer_get_id, {&kLoopLayer.Value()});
    const RValue shown = Bool(true);
    RValueHolder ignored;
    CallBuiltin(self, other, ignored, fn_layer_set_visible, {&layer, &shown});
    SetOfObject(kSolidBlockObject, var_activated, Bool(true));
    const RValue x = MakeRealValue(NumberOfObject(kSolidBlockObject, var_x));
    const RValue y = MakeRealValue(NumberOfObject(kSolidBlockObject, var_y));
    const RValue obstacle = MakeRealValue(kObstacleObject);
    RValueHolder made;
    CallScript(qxl_Script_instance_create, self, other, made, {&x, &y, &obstacle});
    RValueHolder xscale, yscale;
    // The new obstacle takes over the block's scale as well as its place, so that it covers the
    // same stretch. Both scales are read here, before With switches to the made instance.
    GetOfObject(kSolidBlockObject, var_image_xscale, xscale);
    GetOfObject(kSolidBlockObject, var_image_yscale, yscale);
    // With works on these copies, which leaves self and other as the caller passed them; inside
    // the body, target is the new obstacle.
    CInstance* target = self;
    CInstance* caller = other;
    With(target, caller, made, [&] {
        SetBuiltin(target, var_image_xscale, xscale);
        SetBuiltin(target, var_image_yscale, yscale);
    });
}

} // namespace

// The water-level trigger.
void qxl_Object__1233_45_i_cant_6__89_PreCreate_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object__1233_45_i_cant_6__89_PreCreate_0", 1);
    // The parent's event runs first, so the values set below win over any it gives the same
    // variables.
    CallBuiltinNamed(self, other, "event_inherited", {});
    scope.Line(2);
    SetSelf(self, var_WaterLevelUp, MakeRealValue(kNoUpperLimit));
    SetSelf(self, var_WaterLevelDown, MakeRealValue(kLowestWater));
    SetSelf(self, var_DoLoop, Bool(false));
}

void qxl_Object__1233_45_i_cant_6__89_Create_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object__1233_45_i_cant_6__89_Create_0", 1);
    SetSelf(self, var_activate, Bool(false));
    scope.Line(2);
    const double xscale = Builtin(self, var_image_xscale);
    const double yscale = Builtin(self, var_image_yscale);
    // The box grows with the instance's scale around its position: at a yscale of 2 it reaches
    // from 64 above to 64 below.
    TriggerBox(self, other, -12 * xscale, 12 * xscale, -32 * yscale, 32 * yscale);
}

void qxl_Object__1233_45_i_cant_6__89_Step_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object__1233_45_i_cant_6__89_Step_0", 1);
    const InstanceVars me(self, other);
    // Has to come before the move and the limit test, both of which read this limit. With the
    // stage at 600 and no limit given, the limit becomes 600: a player above the trigger leaves
    // the water at 600, one below lowers it to 604, 608 and so on.
    if (Eq(me[var_WaterLevelUp], kNoUpperLimit)) me.Set(var_WaterLevelUp, Stage(var_WaterLevel));
    scope.Line(3);
    // This only ever switches on, so the water keeps moving after the player has left the box,
    // until the limit test at the end clears the flag.
    if (PlayerInBox(self, other)) me.Flag(var_activate, true);
    scope.Line(5);
    if (me.Is(var_activate)) {
        // The water follows the side the player is on: up while above the
        // trigger, down while level with it or below.
        if (Lt(NumberOfObject(kPlayerObject, var_y), Builtin(self, var_y))) {
            // The clamp stops the last step on the limit itself: from 602 with a limit of 600,
            // max(598, 600) gives 600. The other branch mirrors it with min.
            SetStage(var_WaterLevel, std::max(Stage(var_WaterLevel) - kWaterStep, me[var_WaterLevelUp]));
        } else {
            SetStage(var_WaterLevel, std::min(Stage(var_WaterLevel) + kWaterStep, me[var_WaterLevelDown]));
        }
        scope.Line(12);
        if (me.Is(var_DoLoop)) SwitchLoopOn(self, other);
    }
    scope.Line(20);
    const double level = Stage(var_WaterLevel);
    // Reaching a limit exactly must count, because the clamps above never let a move go past it; a
    // strict comparison would leave the trigger active for good. A player still in the box
    // switches it on again in the next Step.
    if (Le(level, me[var_WaterLevelUp]) || Ge(level, me[var_WaterLevelDown])) me.Flag(var_activate, false);
}

// The spawn trigger.
void qxl_Object_i_dont_know_where_they_are_isaid_that_didnt_i_Create_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object_i_dont_know_where_they_are_isaid_that_didnt_i_Create_0", 1);
    const double xscale = Builtin(self, var_image_xscale);
    const double yscale = Builtin(self, var_image_yscale);
    TriggerBox(self, other, -16 * xscale, 16 * xscale, -16 * yscale, 16 * yscale);
}

void qxl_Object_i_dont_know_where_they_are_isaid_that_didnt_i_Step_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object_i_dont_know_where_they_are_isaid_that_didnt_i_Step_0", 1);
    if (!PlayerInBox(self, other)) return;
    const double x = Builtin(self, var_x);
    const double y = Builtin(self, var_y);
    // Only the target is written, while the camera-boundary trigger also writes the boundary
    // itself. For a trigger at x 1000 the target is 840 and the enemy appears at 868, 28 pixels
    // inside it.
    SetStage(var_TargetLeftBoundary, x - kSpawnBoundaryOffset);
    scope.Line(3);
    const RValue enemyX = MakeRealValue(x - kSpawnOffsetX);
    const RValue enemyY = MakeRealValue(y - kSpawnOffsetY);
    const RValue enemy = MakeRealValue(kEnemyObject);
    RValueHolder ignored;
    CallScript(qxl_Script_instance_create, self, other, ignored, {&enemyX, &enemyY, &enemy});
    scope.Line(4);
    // Keeps the spawn to a single time: if the trigger stayed, each further Step with the player
    // in the box would make another enemy.
    CallBuiltinNamed(self, other, "instance_destroy", {});
}

// The sound trigger.
void qxl_Object_i_just_want_to_see_her_Create_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object_i_just_want_to_see_her_Create_0", 1);
    const double x = Builtin(self, var_x);
    const double y = Builtin(self, var_y);
    // The bbox values are room coordinates, so the position is taken off to get offsets: a left
    // edge at 84 with x at 100 gives -16.
    TriggerBox(self, other, Builtin(self, var_bbox_left) - x, Builtin(self, var_bbox_right) - x,
               Builtin(self, var_bbox_top) - y, Builtin(self, var_bbox_bottom) - y);
}

void qxl_Object_i_just_want_to_see_her_Step_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object_i_just_want_to_see_her_Step_0", 1);
    const RValue player = MakeRealValue(kPlayerObject);
    // The body runs as the player, so the distance is measured from the player to the target
    // object and not from this trigger.
    With(self, other, player, [&] {
        const RValue target = MakeRealValue(kSoundTargetObject);
        RValueHolder distance;
        CallBuiltin(self, other, distance, fn_distance_to_object, {&target});
        if (Lt(Real(distance), kNearSound)) {
            // Mute and play are requested only when the loop is not already sounding; without this
            // test both would be issued again on every Step near the target.
            if (!ScriptIsTrue(qxl_Script_audio_sfx_is_playing, self, other, {kLoopSound})) {
                RunScript(qxl_Script_audio_bgm_mute, self, other, {kPrimaryTrack, kMusicFade});
                RunScript(qxl_Script_audio_sfx_play, self, other, {kLoopSound, 1});
            }
        } else {
            // Unlike the start, this has no test: both calls go out on every Step at a distance of
            // 64 or more, even if the loop was never started.
            RunScript(qxl_Script_audio_bgm_unmute, self, other, {kPrimaryTrack, kMusicFade});
            RunScript(qxl_Script_audio_sfx_stop, self, other, {kLoopSound});
        }
    });
}

// The camera-boundary trigger.
void qxl_Object_im_gone_PreCreate_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object_im_gone_PreCreate_0", 1);
    CallBuiltinNamed(self, other, "event_inherited", {});
    scope.Line(2);
    // A script number counts as true only above 0.5, so -1 makes Step leave that side of the stage
    // alone, and 0 would do the same.
    SetSelf(self, var_RightBoundary, MakeRealValue(-1));
    SetSelf(self, var_LeftBoundary, MakeRealValue(-1));
}

void qxl_Object_im_gone_Create_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object_im_gone_Create_0", 1);
    RunScript(qxl_Script_object_set_unload, self, other, {kUnloadInRange});
    scope.Line(2);
    const double yscale = Builtin(self, var_image_yscale);
    // Only the height follows the scale; the box stays 24 wide however the instance is stretched.
    TriggerBox(self, other, -12, 12, -32 * yscale, 32 * yscale);
}

void qxl_Object_im_gone_Step_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object_im_gone_Step_0", 1);
    if (!PlayerInBox(self, other)) return;
    const InstanceVars me(self, other);
    if (me.Is(var_LeftBoundary)) {
        // Boundary and target get the same value, so no gap is left between them to close. Each
        // side has its own test, so one trigger can set left, right or both, and it does so on
        // each Step with the player inside.
        SetStage(var_LeftBoundary, me[var_LeftBoundary]);
        SetStage(var_TargetLeftBoundary, me[var_LeftBoundary]);
    }
    scope.Line(6);
    if (me.Is(var_RightBoundary)) {
        SetStage(var_RightBoundary, me[var_RightBoundary]);
        SetStage(var_TargetRightBoundary, me[var_RightBoundary]);
    }
}

// The placeholder trigger: only its parent's Pre-Create.
void qxl_Object_i_cant_be_here_PreCreate_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object_i_cant_be_here_PreCreate_0", 1);
    CallBuiltinNamed(self, other, "event_inherited", {});
}

} // namespace game
