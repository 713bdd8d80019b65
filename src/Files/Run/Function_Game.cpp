#include "Files/Run/Function_Game.h"

#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_ErrorReport.h"
#include "Files/Code/Code_Instance.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_RunState.h"
#include "Files/Debug/DebugServices.h"
#include "Files/IO/SavedGames.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Instance_BBox.h"
#include "Files/Room/Room_Start.h"
#include "Files/Room/Room_Table.h"
#include "Files/Run/GameChange.h"
#include "Files/Run/ScriptPrepare.h"
#include "Files/Run/Start.h"
#include "Platform/Console.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

// The type id of a "room" reference.
constexpr int32_t kRoomReferenceType = 0x1000003;
// The kind of the debugger console's restart message.
constexpr int32_t kRestartMessageKind = 2;

// What the distance built-ins answer when nothing is near.
constexpr double kFarDistance = 1000000.0;

bool g_gameEnding = false;
bool g_gameEndScriptsRun = false;

bool EndPending() {
    return RoomChangeRequest == kRoomChangeEndGame || RoomChangeRequest == kRoomChangeFatalEnd;
}

// The request becomes the end after an error before the error is raised, so
// that a caught error still ends the game.
void FailRequest(const char* message) {
    RoomChangeRequest = kRoomChangeFatalEnd;
    RaiseRuntimeError("%s", message);
}

// The neighbour of the current room in the room order; from the end room
// of that direction, the end after an error with the message.
void RoomGotoNeighbour(int32_t endRoom, int32_t (*neighbour)(int32_t), const char* message) {
    const int32_t current = Room_CurrentIndex();
    if (current == endRoom) {
        FailRequest(message);
        return;
    }
    RoomGoto(neighbour(current));
}

// room_next and room_previous: the neighbour of the room argument in the
// room order as a room reference; the number -1 for an empty slot and for
// the end room of that direction.
void RoomNeighbourResult(RValue& result, const RValue* args, int32_t (*endRoom)(),
                         int32_t (*neighbour)(int32_t)) {
    const int32_t room = GetArgRefIndex(args, 0, kRoomReferenceType, GetRoomCount(), nullptr, false, false);
    if (!RoomIndexExists(room) || room == endRoom()) {
        SetReal(result, -1.0);
        return;
    }
    SetReference(result, kRoomReferenceType, neighbour(room));
}

void F_RoomGoto(RValue&, CInstance*, CInstance*, int, RValue* args) {
    RoomGoto(static_cast<int32_t>(GetArgRefValue(args, 0, kRoomReferenceType, false)));
}

void F_RoomGotoPrevious(RValue&, CInstance*, CInstance*, int, RValue*) {
    RoomGotoPrevious();
}

void F_RoomGotoNext(RValue&, CInstance*, CInstance*, int, RValue*) {
    RoomGotoNext();
}

void F_RoomRestart(RValue&, CInstance*, CInstance*, int, RValue*) {
    RoomGoto(Room_CurrentIndex());
}

void F_GameEnd(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    GameEndWithExitCode(argc, args);
}

void F_GameRestart(RValue&, CInstance*, CInstance*, int, RValue*) {
    GameRestart();
}

constexpr BuiltinRow kGameControlRows[] = {
    {"distance_to_point", F_DistanceToPoint, 2},
    {"distance_to_object", F_DistanceToObject, 1},
    {"room_previous", F_RoomPrevious, 1},
    {"room_next", F_RoomNext, 1},
    {"game_load", F_GameLoad, 1},
    {"game_save", F_GameSave, 1},
    {"game_save_buffer", F_GameSaveBuffer, 1},
    {"game_load_buffer", F_GameLoadBuffer, 1},
    {"game_change", F_GameChange, 2},
    {"sleep", F_Sleep, 1},
    {"scheduler_resolution_set", F_SchedulerResolutionSet, 1},
    {"scheduler_resolution_get", F_SchedulerResolutionGet, 0},
};

constexpr BuiltinRow kGameRequestRows[] = {
    {"room_goto", F_RoomGoto, 1},          {"room_goto_previous", F_RoomGotoPrevious, 0},
    {"room_goto_next", F_RoomGotoNext, 0}, {"room_restart", F_RoomRestart, 0},
    {"game_end", F_GameEnd, -1},           {"game_restart", F_GameRestart, 0},
};

} // namespace

const BuiltinRows kGameRequestBuiltins{kGameRequestRows};
const BuiltinRows kGameControlBuiltins{kGameControlRows};

void F_DistanceToPoint(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
    const double x = GetArgReal(args, 0);
    const double y = GetArgReal(args, 1);
    if (!IsInstanceObject(AsObject(self))) {
        SetReal(result, kFarDistance);
        return;
    }
    if (self->IsBBoxDirty()) Compute_BoundingBox(self, true);
    const double dx = x < self->bbox_left    ? x - self->bbox_left
                      : x > self->bbox_right ? x - self->bbox_right
                                             : 0.0;
    const double dy = y < self->bbox_top      ? y - self->bbox_top
                      : y > self->bbox_bottom ? y - self->bbox_bottom
                                              : 0.0;
    SetReal(result, std::sqrt(dx * dx + dy * dy));
}

void F_DistanceToObject(RValue& result, CInstance* self, CInstance* other, int, RValue* args) {
    const int32_t target = GetArgInt32(args, 0);
    double nearest = kFarDistance;
    if (!IsInstanceObject(AsObject(self))) {
        SetReal(result, nearest);
        return;
    }
    CInstanceIterator iterator;
    for (iterator.Begin(target, self, other, false); CInstance* instance = iterator.Current();
         iterator.Next()) {
        if ((instance->m_flags & INSTANCE_NOT_ALIVE_MASK) != 0) continue;
        nearest = std::min(nearest, static_cast<double>(InstanceBoxDistance(self, instance)));
    }
    SetReal(result, nearest);
}

void F_RoomNext(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    RoomNeighbourResult(result, args, &GetLastRoomIndex, &GetNextRoomIndex);
}

void F_RoomPrevious(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    RoomNeighbourResult(result, args, &GetFirstRoomIndex, &GetPreviousRoomIndex);
}

void F_GameSave(RValue&, CInstance*, CInstance*, int, RValue* args) {
    GetSavedGames().SaveToFile(GetArgString(args, 0));
}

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
    GameChangeRelaunch("", parameters.c_str(), directory.c_str());
}

void F_Sleep(RValue&, CInstance*, CInstance*, int, RValue* args) {
    Timing_Sleep(static_cast<int64_t>(GetArgInt32(args, 0)) * 1000, false);
}

void F_SchedulerResolutionSet(RValue&, CInstance*, CInstance*, int, RValue* args) {
    SetSchedulerResolution(GetArgInt32(args, 0));
}

void F_SchedulerResolutionGet(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, GetSchedulerResolution());
}

void RoomGoto(int32_t index) {
    if (EndPending()) {
        DebugConsole->Output("Unable to change room when exiting the game\n");
        return;
    }
    RoomChangeRequest = index;
    if (!RoomIndexExists(index)) {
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

void GameRestart() {
    RoomChangeRequest = kRoomChangeRestart;
    if (!g_GameQuiet) DebugConsole_Output(kRestartMessageKind, "Game restarted");
}

void GameEnd() {
    g_gameEnding = true;
    if (!g_gameEndScriptsRun) {
        g_gameEndScriptsRun = true;
        Script_RunGameEndScripts();
    }
    RoomChangeRequest = kRoomChangeEndGame;
}

void GameEndWithExitCode(int argc, const RValue* args) {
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

void Game_ClearEnding() {
    g_gameEnding = false;
}

void Game_ResetState() {
    g_gameEnding = false;
    g_gameEndScriptsRun = false;
}
