#include "Files/Run/Function_Game.h"

#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_ErrorReport.h"
#include "Files/Code/Code_RunState.h"
#include "Files/Debug/DebugServices.h"
#include "Files/Room/Room_Start.h"
#include "Files/Room/Room_Table.h"
#include "Files/Run/ScriptPrepare.h"
#include "Platform/Console.h"

namespace {

// The type id of a "room" reference.
constexpr int32_t kRoomReferenceType = 0x1000003;
// The kind of the debugger console's restart message.
constexpr int32_t kRestartMessageKind = 2;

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

constexpr BuiltinRow kGameRequestRows[] = {
    {"room_goto", F_RoomGoto, 1},          {"room_goto_previous", F_RoomGotoPrevious, 0},
    {"room_goto_next", F_RoomGotoNext, 0}, {"room_restart", F_RoomRestart, 0},
    {"game_end", F_GameEnd, -1},           {"game_restart", F_GameRestart, 0},
};

} // namespace

const BuiltinRows kGameRequestBuiltins{kGameRequestRows};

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
