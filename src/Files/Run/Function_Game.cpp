/*
 * Turns script calls for room changes, restarts and the end of the game into one pending value,
 * RoomChangeRequest, and holds the table that registers these built-ins with the object area's.
 * The built-ins convert their arguments and pass them to the plain functions at the bottom, which
 * compiled code and other parts of the runner can call too. A later request replaces an earlier
 * one, except that RoomGoto refuses to replace a pending end. Two flags stand beside the request:
 * one says that the game is ending, the other that the game-end scripts have had their run. They
 * are cleared separately, so the order and place of each reset matter.
 */
#include "Files/Run/Function_Game.h"

#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_ErrorReport.h"
#include "Files/Code/Code_Instance.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_RunState.h"
#include "Files/Debug/DebugServices.h"
#include "Files/IO/SavedGames.h"
#include "Files/Object/Function_Collision.h"
#include "Files/Object/Function_Instance.h"
#include "Files/Object/Function_Motion.h"
#include "Files/Object/Function_Place.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Instance_BBox.h"
#include "Files/Room/Room_Start.h"
#include "Files/Room/Room_Table.h"
#include "Files/Run/GameChange.h"
#include "Files/Run/ScriptPrepare.h"
#include "Files/Run/Start.h"
#include "Files/Run/Variable_BuiltIn.h"
#include "Platform/Console.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

// The kind of the debugger console's restart message.
constexpr int32_t kRestartMessageKind = 2;

// What the distance built-ins answer when nothing is near.
constexpr double kFarDistance = 1000000.0;

// Set at the start of GameEnd, before RoomChangeRequest says so; while the game-end scripts run,
// this flag is true and EndPending can still be false.
bool g_gameEnding = false;
// Outlives Game_ClearEnding; only Game_ResetState lets the scripts run again.
bool g_gameEndScriptsRun = false;

// Looks at the request and not at g_gameEnding, so both the ordinary end and the end after an
// error block a room change.
bool EndPending() {
    return RoomChangeRequest == kRoomChangeEndGame || RoomChangeRequest == kRoomChangeFatalEnd;
}

// The request becomes the end after an error before the error is raised, so
// that a caught error still ends the game.
void FailRequest(const char* message) {
    // Stored first because control may not come back from the raise; in the other order a caught
    // error would leave the old request standing.
    RoomChangeRequest = kRoomChangeFatalEnd;
    RaiseRuntimeError("%s", message);
}

// The neighbour of the current room in the room order; from the end room
// of that direction, the end after an error with the message.
void RoomGotoNeighbour(int32_t endRoom, int32_t (*neighbour)(int32_t), const char* message) {
    // The end room is compared before the neighbour is looked up, so the lookup is not asked for a
    // room beyond the order.
    const int32_t current = Room_CurrentIndex();
    if (current == endRoom) {
        FailRequest(message);
        return;
    }
    // Going through RoomGoto keeps its two checks: a pending end wins, and the neighbour's index
    // must name a room.
    RoomGoto(neighbour(current));
}

// room_next and room_previous: the neighbour of the room argument in the
// room order as a room reference; the number -1 for an empty slot and for
// the end room of that direction.
void RoomNeighbourResult(RValue& result, const RValue* args, int32_t (*endRoom)(),
                         int32_t (*neighbour)(int32_t)) {
    // The count of rooms goes in as the limit for the argument, but the existence test below still
    // has to catch slots within that range that hold no room.
    const int32_t room = GetArgRefIndex(args, 0, kRefTypeRoom, GetRoomCount(), nullptr, false, false);
    // endRoom is a function here and is called only for a room that exists; RoomGotoNeighbour
    // takes the end room's index already worked out.
    if (!RoomIndexExists(room) || room == endRoom()) {
        SetReal(result, -1.0);
        return;
    }
    SetReference(result, kRefTypeRoom, neighbour(room));
}

// Whether the index names a room is not tested here; RoomGoto does that and raises the error.
void F_RoomGoto(RValue&, CInstance*, CInstance*, int, RValue* args) {
    RoomGoto(static_cast<int32_t>(GetArgRefValue(args, 0, kRefTypeRoom, false)));
}

void F_RoomGotoPrevious(RValue&, CInstance*, CInstance*, int, RValue*) {
    RoomGotoPrevious();
}

void F_RoomGotoNext(RValue&, CInstance*, CInstance*, int, RValue*) {
    RoomGotoNext();
}

// Asks for the current room again as an ordinary room change, so it is ignored while an end is
// pending and does not use the restart request of GameRestart.
void F_RoomRestart(RValue&, CInstance*, CInstance*, int, RValue*) {
    RoomGoto(Room_CurrentIndex());
}

// The row's count of -1 lets a script leave the exit code out, so argc has to travel along: args
// may only be read when it is at least 1.
void F_GameEnd(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    GameEndWithExitCode(argc, args);
}

void F_GameRestart(RValue&, CInstance*, CInstance*, int, RValue*) {
    GameRestart();
}

// The game family in its registration order: the motion, place, collision
// and instance built-ins of the object area, interleaved with the room and
// game control built-ins of this file. Argument count -1 is any number.
constexpr BuiltinRow kGameRows[] = {
    {"move_random", F_MoveRandom, 2},
    {"place_free", F_PlaceFree, 2},
    {"place_empty", F_PlaceEmpty, 2},
    {"place_meeting", F_PlaceMeeting, 3},
    {"place_snapped", F_PlaceSnapped, 2},
    {"move_snap", F_MoveSnap, 2},
    {"move_towards_point", F_MoveTowardsPoint, 3},
    {"move_contact_solid", F_MoveContactSolid, 2},
    {"move_contact_all", F_MoveContactAll, 2},
    {"move_outside_solid", F_MoveOutsideSolid, 2},
    {"move_outside_all", F_MoveOutsideAll, 2},
    {"move_and_collide", F_MoveAndCollide, 5},
    {"move_bounce_solid", F_MoveBounceSolid, 1},
    {"move_bounce_all", F_MoveBounceAll, 1},
    {"move_wrap", F_MoveWrap, 3},
    {"motion_set", F_MotionSet, 2},
    {"motion_add", F_MotionAdd, 2},
    {"distance_to_point", F_DistanceToPoint, 2},
    {"distance_to_object", F_DistanceToObject, 1},
    {"path_start", F_PathStart, 4},
    {"path_end", F_PathEnd, 0},
    {"mp_linear_step", F_MpLinearStep, 4},
    {"mp_linear_path", F_MpLinearPath, 5},
    {"mp_linear_step_object", F_MpLinearStepObject, 4},
    {"mp_linear_path_object", F_MpLinearPathObject, 5},
    {"mp_potential_settings", F_MpPotentialSettings, 4},
    {"mp_potential_step", F_MpPotentialStep, 4},
    {"mp_potential_path", F_MpPotentialPath, 6},
    {"mp_potential_step_object", F_MpPotentialStepObject, 4},
    {"mp_potential_path_object", F_MpPotentialPathObject, 6},
    {"mp_grid_create", F_MpGridCreate, 6},
    {"mp_grid_destroy", F_MpGridDestroy, 1},
    {"mp_grid_clear_all", F_MpGridClearAll, 1},
    {"mp_grid_clear_cell", F_MpGridClearCell, 3},
    {"mp_grid_clear_rectangle", F_MpGridClearRectangle, 5},
    {"mp_grid_add_cell", F_MpGridAddCell, 3},
    {"mp_grid_get_cell", F_MpGridGetCell, 3},
    {"mp_grid_add_rectangle", F_MpGridAddRectangle, 5},
    {"mp_grid_add_instances", F_MpGridAddInstances, 3},
    {"mp_grid_path", F_MpGridPath, 7},
    {"mp_grid_draw", F_MpGridDraw, 1},
    {"mp_grid_to_ds_grid", F_MpGridToDsGrid, 1},
    {"collision_point", F_CollisionPoint, -1},
    {"collision_point_list", F_CollisionPointList, -1},
    {"collision_rectangle", F_CollisionRectangle, -1},
    {"collision_rectangle_list", F_CollisionRectangleList, -1},
    {"collision_circle", F_CollisionCircle, -1},
    {"collision_circle_list", F_CollisionCircleList, -1},
    {"collision_ellipse", F_CollisionEllipse, -1},
    {"collision_ellipse_list", F_CollisionEllipseList, -1},
    {"collision_line", F_CollisionLine, -1},
    {"collision_line_list", F_CollisionLineList, -1},
    {"instance_find", F_InstanceFind, 2},
    {"instance_exists", F_InstanceExists, 1},
    {"instance_number", F_InstanceNumber, 1},
    {"instance_position", F_InstancePosition, 3},
    {"instance_position_list", F_InstancePositionList, 4},
    {"instance_nearest", F_InstanceNearest, 3},
    {"instance_furthest", F_InstanceFurthest, 3},
    {"instance_place", F_InstancePlace, 3},
    {"instance_place_list", F_InstancePlaceList, 5},
    {"instance_create_depth", F_InstanceCreateDepth, 4},
    {"instance_create_layer", F_InstanceCreateLayer, 4},
    {"instance_copy", F_InstanceCopy, 1},
    {"instance_change", F_InstanceChange, 2},
    {"instance_destroy", F_InstanceDestroy, -1},
    {"position_empty", F_PositionEmpty, 2},
    {"position_meeting", F_PositionMeeting, 3},
    {"position_destroy", F_PositionDestroy, 2},
    {"position_change", F_PositionChange, 4},
    {"instance_id_get", F_InstanceIdGet, 1},
    {"instance_deactivate_all", F_InstanceDeactivateAll, 1},
    {"instance_deactivate_object", F_InstanceDeactivateObject, 1},
    {"instance_deactivate_region", F_InstanceDeactivateRegion, 6},
    {"instance_activate_all", F_InstanceActivateAll, 0},
    {"instance_activate_object", F_InstanceActivateObject, 1},
    {"instance_activate_region", F_InstanceActivateRegion, 5},
    {"room_goto", F_RoomGoto, 1},
    {"room_goto_previous", F_RoomGotoPrevious, 0},
    {"room_goto_next", F_RoomGotoNext, 0},
    {"room_previous", F_RoomPrevious, 1},
    {"room_next", F_RoomNext, 1},
    {"room_restart", F_RoomRestart, 0},
    {"game_end", F_GameEnd, -1},
    {"game_restart", F_GameRestart, 0},
    {"game_load", F_GameLoad, 1},
    {"game_save", F_GameSave, 1},
    {"game_save_buffer", F_GameSaveBuffer, 1},
    {"game_load_buffer", F_GameLoadBuffer, 1},
    {"game_change", F_GameChange, 2},
    {"sleep", F_Sleep, 1},
    {"scheduler_resolution_set", F_SchedulerResolutionSet, 1},
    {"scheduler_resolution_get", F_SchedulerResolutionGet, 0},
    {"point_in_rectangle", F_PointInRectangle, 6},
    {"point_in_triangle", F_PointInTriangle, 8},
    {"point_in_circle", F_PointInCircle, 5},
    {"rectangle_in_rectangle", F_RectangleInRectangle, 8},
    {"rectangle_in_triangle", F_RectangleInTriangle, 10},
    {"rectangle_in_circle", F_RectangleInCircle, 7},
};

} // namespace

// The extern declaration in the header gives this const object external linkage; without it the
// name would be local to this source file. It refers to kGameRows, which has static storage and so
// lives as long as the program.
const BuiltinRows kGameBuiltins{kGameRows};

// Measures from the point to the nearest edge of the caller's bounding box, not to its origin.
// With a box from 10 to 20 on both axes, the point (23, 24) gives dx 3 and dy 4, so 5; a point
// inside or on the edge gives 0.
void F_DistanceToPoint(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
    const double x = GetArgReal(args, 0);
    const double y = GetArgReal(args, 1);
    // A caller that is not an instance has no box to measure from, so it gets the far distance
    // instead of an error.
    if (!IsInstanceObject(AsObject(self))) {
        SetReal(result, kFarDistance);
        return;
    }
    // The box is brought up to date only when it is marked dirty; without this the distance would
    // be taken from the box of an earlier position.
    if (self->IsBBoxDirty()) Compute_BoundingBox(self, true);
    // Each axis contributes only the overshoot past the nearer side. The sign does not matter,
    // since both values are squared.
    const double dx = x < self->bbox_left    ? x - self->bbox_left
                      : x > self->bbox_right ? x - self->bbox_right
                                             : 0.0;
    const double dy = y < self->bbox_top      ? y - self->bbox_top
                      : y > self->bbox_bottom ? y - self->bbox_bottom
                                              : 0.0;
    SetReal(result, std::sqrt(dx * dx + dy * dy));
}

// Scans the instances the target selects and keeps the smallest box distance. As the search starts
// at kFarDistance, the result is never above 1000000, whether nothing matched or everything is
// farther away.
void F_DistanceToObject(RValue& result, CInstance* self, CInstance* other, int, RValue* args) {
    const int32_t target = GetArgInt32(args, 0);
    double nearest = kFarDistance;
    if (!IsInstanceObject(AsObject(self))) {
        SetReal(result, nearest);
        return;
    }
    CInstanceIterator iterator;
    // The condition fetches the current instance and ends the loop on null; the step still runs
    // after a continue, so a skipped instance does not stall the scan.
    for (iterator.Begin(target, self, other, false); CInstance* instance = iterator.Current();
         iterator.Next()) {
        // Instances flagged as not alive can still turn up in the iteration and must not count as
        // near.
        if ((instance->m_flags & INSTANCE_NOT_ALIVE_MASK) != 0) continue;
        nearest = std::min(nearest, static_cast<double>(InstanceBoxDistance(self, instance)));
    }
    SetReal(result, nearest);
}

// The last room and the next-room lookup belong together as a pair, as do the first room and the
// previous-room lookup below; mixing them would test the wrong end of the order.
void F_RoomNext(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    RoomNeighbourResult(result, args, &GetLastRoomIndex, &GetNextRoomIndex);
}

void F_RoomPrevious(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    RoomNeighbourResult(result, args, &GetFirstRoomIndex, &GetPreviousRoomIndex);
}

void F_GameSave(RValue&, CInstance*, CInstance*, int, RValue* args) {
    GetSavedGames().SaveToFile(GetArgString(args, 0));
}

// Only queues the load, whereas F_GameSave above saves within the call; the script that asked goes
// on running in the old state.
void F_GameLoad(RValue&, CInstance*, CInstance*, int, RValue* args) {
    GetSavedGames().QueueLoadFromFile(GetArgString(args, 0));
}

void F_GameSaveBuffer(RValue&, CInstance*, CInstance*, int, RValue* args) {
    GetSavedGames().SaveToBuffer(GetArgInt32(args, 0));
}

void F_GameLoadBuffer(RValue&, CInstance*, CInstance*, int, RValue* args) {
    GetSavedGames().QueueLoadFromBuffer(GetArgInt32(args, 0));
}

void F_GameChange(RValue&, CInstance*, CInstance*, int, RValue* args) {
    // Copies: the text of a converted argument lives in the nursery.
    const std::string directory = GetArgString(args, 0);
    const std::string parameters = GetArgString(args, 1);
    // The order changes here: the script passes the directory first and the parameters second,
    // while the call takes the directory last. Both strings live until the call returns, which
    // keeps the pointers valid.
    GameChangeRelaunch("", parameters.c_str(), directory.c_str());
}

void F_Sleep(RValue&, CInstance*, CInstance*, int, RValue* args) {
    // Widened before the multiplication: 3000000 times 1000 is 3000000000, which no longer fits in
    // 32 signed bits.
    Timing_Sleep(static_cast<int64_t>(GetArgInt32(args, 0)) * 1000, false);
}

void F_SchedulerResolutionSet(RValue&, CInstance*, CInstance*, int, RValue* args) {
    SetSchedulerResolution(GetArgInt32(args, 0));
}

void F_SchedulerResolutionGet(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, GetSchedulerResolution());
}

// Unlike GameRestart and GameEnd, this looks at the pending request first, because a room change
// must not cancel an end already asked for.
void RoomGoto(int32_t index) {
    if (EndPending()) {
        DebugConsole->Output("Unable to change room when exiting the game\n");
        return;
    }
    RoomChangeRequest = index;
    if (!RoomIndexExists(index)) {
        // Replaces the index just stored, and does so before the raise for the same reason as in
        // FailRequest.
        RoomChangeRequest = kRoomChangeFatalEnd;
        RaiseRuntimeError("Unexisting room number: %d", index);
    }
}

void RoomGotoNext() {
    RoomGotoNeighbour(GetLastRoomIndex(), &GetNextRoomIndex, "Moving to next room after the last room.");
}

void RoomGotoPrevious() {
    RoomGotoNeighbour(GetFirstRoomIndex(), &GetPreviousRoomIndex,
                      "Moving to previous room before the first room.");
}

// Replaces whatever request is pending without looking at it, and leaves both end flags alone.
void GameRestart() {
    RoomChangeRequest = kRoomChangeRestart;
    if (!g_GameQuiet) DebugConsole_Output(kRestartMessageKind, "Game restarted");
}

void GameEnd() {
    // Set before the scripts run, so that a game_end called by one of them stops at the test in
    // GameEndWithExitCode and does not come back in here.
    g_gameEnding = true;
    if (!g_gameEndScriptsRun) {
        // Marked as run before the scripts start, so a nested call of GameEnd cannot start them a
        // second time.
        g_gameEndScriptsRun = true;
        Script_RunGameEndScripts();
    }
    // Written after the scripts on purpose: a room change one of them asks for is still accepted
    // by RoomGoto, and this line then overrides it.
    RoomChangeRequest = kRoomChangeEndGame;
}

void GameEndWithExitCode(int argc, const RValue* args) {
    // Taken even when the game is already ending. If game_end(3) runs a game-end script that calls
    // game_end(5), the inner call stores 5 and returns, and the line written by the outer call
    // then shows 5.
    if (argc >= 1) g_RunnerExitCode = GetArgInt32(args, 0);
    if (g_gameEnding) return;
    GameEnd();
    Run_WriteGameEndLine(g_RunnerExitCode);
}

void CallGameRestart() {
    GameRestart();
}

void CallRoomGotoNext() {
    RoomGotoNext();
}

bool IsGameEnding() {
    return g_gameEnding;
}

// Leaves g_gameEndScriptsRun as it is, so a further game in the same run can end without running
// the scripts again.
void Game_ClearEnding() {
    g_gameEnding = false;
}

// Clears both flags, so after this the next GameEnd runs the game-end scripts once more.
void Game_ResetState() {
    g_gameEnding = false;
    g_gameEndScriptsRun = false;
}
