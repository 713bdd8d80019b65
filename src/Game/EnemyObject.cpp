// The pursuing enemy (object 31). It drifts down into the room for 180
// steps, then opens the chase: the chase music, the camera following again,
// the stage open to the room's right edge and the spawn triggers gone. From
// then on its alarm plans a route to the player on a grid of 8-pixel cells
// (the obstacles marked once, when it is made) and starts it along that
// route, fast and seldom replanned while far away, slow and often replanned
// when near; the runner moves it along the path. Touching the player
// restarts the room; holding out for 3600 chase steps goes on to room 2.
#include "Core/Main.h"
#include "Game/GameCode.h"
#include "Game/GameTables.h"

namespace game {

namespace {

// The indices aimed at with NumberOfObject and SetOfObject are int32_t, as those take them; the
// two handed only to built-ins are double, ready for MakeRealValue.
constexpr int32_t kPlayerObject = 35;
constexpr int32_t kCameraObject = 7;
constexpr int32_t kStageObject = 32;
constexpr double kObstacleObject = 19;
constexpr double kSpawnTriggerObject = 21;
constexpr double kCellSize = 8;
constexpr double kHitMargin = 16;
constexpr double kFirstPlanning = 30;
constexpr double kEnteringRecheck = 10;
constexpr double kEnterSteps = 180;
constexpr double kChaseMusic = 8;
// The test against this is strict, so a gap of 560 itself still counts as far.
constexpr double kNear = 560;
constexpr double kNearSpeed = 1.5;
// Between two plans a far enemy covers up to 6.5 * 90 = 585 pixels of its route, a near one 1.5 *
// 30 = 45.
constexpr double kFarSpeed = 6.5;
constexpr double kNearPlanning = 30;
constexpr double kFarPlanning = 90;
// Path end action: carry on from where the path ended.
constexpr double kPathContinue = 2;
constexpr double kSideReach = 16;
constexpr int32_t kSpriteRight = 43; // the player more than 16 px to the right
constexpr int32_t kSpriteNear = 50;  // within 16 px
constexpr int32_t kSpriteLeft = 54;  // more than 16 px to the left
constexpr double kChaseFrameSteps = 6;
constexpr double kChaseSteps = 3600;
constexpr double kOutlastedRoom = 2;
constexpr double kEntering = 0;
// StartChase gets here by adding 1 to kEntering, so the two values must stay one apart.
constexpr double kChasing = 1;

double Call(CInstance* self, CInstance* other, const NameRef& builtin,
            std::initializer_list<const RValue*> args) {
    RValueHolder out;
    CallBuiltin(self, other, out, builtin, args);
    return Real(out);
}

void SetAlarm(CInstance* self, double steps) {
    SetBuiltinElement(self, var_alarm, 0, MakeRealValue(steps));
}

// Step calls this once, when stateTimer reaches 180; the change of state at its end keeps the
// entering branch from running again.
void StartChase(CInstance* self, CInstance* other, const InstanceVars& enemy) {
    RValue values[2] = {MakeRealValue(-1), MakeRealValue(kChaseMusic)};
    RValue* args[2] = {&values[0], &values[1]};
    RValueHolder ignored;
    qxl_Script_audio_bgm_play(self, other, ignored, 2, args);
    const RValue triggers = MakeRealValue(kSpawnTriggerObject);
    // The built-in table holds no record for instance_destroy, so it is called by name. Given an
    // object index, it destroys all the instances of that object.
    CallBuiltinNamed(self, other, "instance_destroy", {&triggers});
    SetOfObject(kCameraObject, var_Enabled, Bool(true));
    SetOfObject(kStageObject, var_RightBoundary, MakeRealValue(NumberOfBuiltin(self, var_room_width)));
    enemy.Add(var_state, 1);
}

// The chase animation by the player's side of the enemy; started only when
// the enemy shows another sprite.
void ChaseAnimation(CInstance* self, CInstance* other, double px, double x) {
    using namespace compare;
    // With the enemy at x 100, a player at 117 gives kSpriteRight, one at 83 gives kSpriteLeft,
    // and 84 to 116 gives kSpriteNear.
    const int32_t index = Gt(px, x + kSideReach)   ? kSpriteRight
                          : Lt(px, x - kSideReach) ? kSpriteLeft
                                                   : kSpriteNear;
    RValue values[3] = {{}, MakeRealValue(kChaseFrameSteps), MakeRealValue(0)};
    SetReference(values[0], kRefTypeSprite, index);
    RValueHolder current;
    GetBuiltin(self, var_sprite_index, current);
    // A result of -2, for values that cannot be ordered, counts as different and starts the
    // animation.
    if (CompareValue(current, values[0]) == 0) return;
    RValue* args[3] = {&values[0], &values[1], &values[2]};
    RValueHolder ignored;
    qxl_Script_animation_play(self, other, ignored, 3, args);
}

} // namespace

// Prepares what the other events read: state and timers, an empty path, the marked grid and the
// facing. It also arms alarm 0, which from then on re-arms itself; without this first setting no
// route would be planned.
void qxl_Object_they_have_to_know_what_i_did_Create_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object_they_have_to_know_what_i_did_Create_0", 1);
    const InstanceVars enemy(self, other);
    enemy.Set(var_state, kEntering);
    enemy.Set(var_stateTimer, 0);
    scope.Line(3);
    RValueHolder path;
    // This empty path gives Alarm_0 something to delete at its first plan.
    CallBuiltin(self, other, path, fn_path_add, {});
    SetSelf(self, var_path, path);
    scope.Line(4);
    const RValue zero = MakeRealValue(0);
    // A room 1920 wide gives 1920 / 8 = 240 columns. The grid starts at 0,0, so its cells line up
    // with room coordinates.
    const RValue columns = MakeRealValue(NumberOfBuiltin(self, var_room_width) / kCellSize);
    const RValue rows = MakeRealValue(NumberOfBuiltin(self, var_room_height) / kCellSize);
    const RValue cell = MakeRealValue(kCellSize);
    RValueHolder grid;
    CallBuiltin(self, other, grid, fn_mp_grid_create, {&zero, &zero, &columns, &rows, &cell, &cell});
    SetSelf(self, var_grid, grid);
    scope.Line(5);
    const RValue obstacle = MakeRealValue(kObstacleObject);
    const RValue precise = Bool(true);
    RValueHolder ignored;
    CallBuiltin(self, other, ignored, fn_mp_grid_add_instances, {&grid, &obstacle, &precise});
    scope.Line(6);
    // Half the sprite less 16 on each axis: a sprite 64 wide gives 64 / 2 - 16 = 16.
    RValue box[2] = {MakeRealValue(NumberOfBuiltin(self, var_sprite_width) / 2 - kHitMargin),
                     MakeRealValue(NumberOfBuiltin(self, var_sprite_height) / 2 - kHitMargin)};
    RValue* boxArgs[2] = {&box[0], &box[1]};
    qxl_Script_object_set_hitbox(self, other, ignored, 2, boxArgs);
    scope.Line(7);
    SetAlarm(self, kFirstPlanning);
    enemy.Set(var_dralmoTimer, 0);
    enemy.Set(var_facing, 1);
}

// Replans the route and picks speed and next alarm from the distance. Both exits set the alarm
// again, since an alarm that has fired stays off until it is set.
void qxl_Object_they_have_to_know_what_i_did_Alarm_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object_they_have_to_know_what_i_did_Alarm_0", 1);
    using namespace compare;
    if (Eq(NumberOfSelf(self, var_state), kEntering)) {
        // Looking again every 10 steps lets the first route follow within about 10 steps of the
        // chase starting.
        SetAlarm(self, kEnteringRecheck);
        return;
    }
    scope.Line(6);
    const RValue player = MakeRealValue(kPlayerObject);
    const double distance = Call(self, other, fn_distance_to_object, {&player});
    const bool near = Lt(distance, kNear);
    const double speed = near ? kNearSpeed : kFarSpeed;
    const double next = near ? kNearPlanning : kFarPlanning;
    scope.Line(9);
    RValueHolder path, grid;
    GetSelf(self, var_path, path);
    RValueHolder ignored;
    // The old path goes before its id is overwritten; otherwise each plan would leave one more
    // path behind.
    CallBuiltin(self, other, ignored, fn_path_delete, {&path});
    CallBuiltin(self, other, path, fn_path_add, {});
    SetSelf(self, var_path, path);
    scope.Line(11);
    GetSelf(self, var_grid, grid);
    const RValue fromX = MakeRealValue(NumberOfBuiltin(self, var_x));
    const RValue fromY = MakeRealValue(NumberOfBuiltin(self, var_y));
    const RValue toX = MakeRealValue(NumberOfObject(kPlayerObject, var_x));
    const RValue toY = MakeRealValue(NumberOfObject(kPlayerObject, var_y));
    const RValue diagonal = Bool(true);
    // This fills the new path, so it has to come before path_start. The target is where the player
    // stands now; later moves count only at the next plan.
    CallBuiltin(self, other, ignored, fn_mp_grid_path, {&grid, &path, &fromX, &fromY, &toX, &toY, &diagonal});
    scope.Line(12);
    const RValue pathSpeed = MakeRealValue(speed);
    const RValue endAction = MakeRealValue(kPathContinue);
    const RValue absolute = Bool(true);
    // The absolute flag makes the runner take the path's points as room positions, which is how
    // the grid route is written.
    CallBuiltin(self, other, ignored, fn_path_start, {&path, &pathSpeed, &endAction, &absolute});
    scope.Line(13);
    SetAlarm(self, next);
}

// Checks the touch in both states, then does the work of the current state. The state is read
// once, so the chase branch first runs in the step after StartChase.
void qxl_Object_they_have_to_know_what_i_did_Step_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object_they_have_to_know_what_i_did_Step_0", 1);
    using namespace compare;
    const InstanceVars enemy(self, other);
    {
        RValue type = MakeRealValue(0);
        RValue* args[1] = {&type};
        RValueHolder touching;
        qxl_Script_object_check_player(self, other, touching, 1, args);
        // A restart takes effect after the event, so the rest of this step still runs. The holder
        // is reused only to take the unused result.
        if (IsTrue(touching)) CallBuiltin(self, other, touching, fn_room_restart, {});
    }
    scope.Line(4);
    const double state = enemy[var_state];
    if (Eq(state, kEntering)) {
        scope.Line(7);
        SetBuiltin(self, var_y, MakeRealValue(NumberOfBuiltin(self, var_y) + 1));
        enemy.Add(var_stateTimer, 1);
        // The timer grows by exactly 1, so equality is met once, when the enemy has moved 180
        // pixels down.
        if (Eq(enemy[var_stateTimer], kEnterSteps)) StartChase(self, other, enemy);
    } else if (Eq(state, kChasing)) {
        scope.Line(20);
        const double px = NumberOfObject(kPlayerObject, var_x);
        const double x = NumberOfBuiltin(self, var_x);
        ChaseAnimation(self, other, px, x);
        scope.Line(36);
        // Within 16 pixels neither branch runs and the old facing stays, which keeps the sprite
        // from flipping to and fro when the two are almost level.
        if (Gt(x, px + kSideReach))
            enemy.Set(var_facing, -1);
        else if (Lt(x, px - kSideReach))
            enemy.Set(var_facing, 1);
        scope.Line(40);
        enemy.Add(var_dralmoTimer, 1);
        if (Ge(enemy[var_dralmoTimer], kChaseSteps)) {
            const RValue room = MakeRealValue(kOutlastedRoom);
            RValueHolder ignored;
            CallBuiltin(self, other, ignored, fn_room_goto, {&room});
        }
    }
}

// Draws the sprite at whole pixels (100.7 becomes 100) with facing as the horizontal scale, so -1
// mirrors it. The nine arguments are exactly as many as CallBuiltinNamed can pass on.
void qxl_Object_they_have_to_know_what_i_did_Draw_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object_they_have_to_know_what_i_did_Draw_0", 1);
    RValueHolder sprite, frame, x, y, facing, yscale, angle, blend, alpha;
    GetBuiltin(self, var_sprite_index, sprite);
    GetBuiltin(self, var_image_index, frame);
    const RValue rawX = MakeRealValue(NumberOfBuiltin(self, var_x));
    const RValue rawY = MakeRealValue(NumberOfBuiltin(self, var_y));
    CallBuiltin(self, other, x, fn_floor, {&rawX});
    CallBuiltin(self, other, y, fn_floor, {&rawY});
    GetSelf(self, var_facing, facing);
    GetBuiltin(self, var_image_yscale, yscale);
    GetBuiltin(self, var_image_angle, angle);
    GetBuiltin(self, var_image_blend, blend);
    GetBuiltin(self, var_image_alpha, alpha);
    CallBuiltinNamed(self, other, "draw_sprite_ext",
                     {&sprite, &frame, &x, &y, &facing, &yscale, &angle, &blend, &alpha});
}

} // namespace game
