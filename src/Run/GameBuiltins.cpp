/*
 * Turns the game control built-ins into stored requests or calls on other parts of the runner.
 * Ending and restarting write the one pending room change, so a later request replaces an earlier
 * one. Two flags guard the end: one stops a repeated game_end, the other keeps the game-end
 * scripts to a single run until the state is reset.
 */
#include "Run/GameBuiltins.h"

#include "Base/DebugServices.h"
#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/ErrorReport.h"
#include "Core/Main.h"
#include "Core/RunState.h"
#include "Platform/Console.h"
#include "Run/GameChange.h"
#include "Run/ScriptPrepare.h"
#include "Run/Start.h"
#include "Storage/SavedGames.h"

#include <string>

namespace {

// The kind of the debugger console's restart message.
constexpr int32_t kRestartMessageKind = 2;

bool g_gameEnding = false;
bool g_gameEndScriptsRun = false;

void F_GameEnd(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    GameEndWithExitCode(argc, args);
}

void F_GameRestart(RValue&, CInstance*, CInstance*, int, RValue*) {
    GameRestart();
}

// The game control built-ins. Argument count -1 is any number.
constexpr BuiltinRow kGameControlRows[] = {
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
};

} // namespace

const BuiltinRows kGameControlBuiltins{kGameControlRows};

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
    // The script passes the directory first, the relaunch takes it last. The empty executable
    // selects this program. A return means the relaunch failed, and the calling script simply
    // continues.
    GameChangeRelaunch("", parameters.c_str(), directory.c_str());
}

void F_Sleep(RValue&, CInstance*, CInstance*, int, RValue* args) {
    // Widened before the multiplication: 3,000,000 becomes 3,000,000,000, which would overflow 32
    // bits.
    Timing_Sleep(static_cast<int64_t>(GetArgInt32(args, 0)) * 1000, false);
}

void F_SchedulerResolutionSet(RValue&, CInstance*, CInstance*, int, RValue* args) {
    SetSchedulerResolution(GetArgInt32(args, 0));
}

void F_SchedulerResolutionGet(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, GetSchedulerResolution());
}

void GameRestart() {
    RoomChangeRequest = kRoomChangeRestart;
    if (!g_GameQuiet) DebugConsole_Output(kRestartMessageKind, "Game restarted");
}

void GameEnd() {
    g_gameEnding = true;
    if (!g_gameEndScriptsRun) {
        // Set before the scripts run, so a script that gets back here does not start them again.
        g_gameEndScriptsRun = true;
        Script_RunGameEndScripts();
    }
    // Stored after the scripts, so a restart or room change they request is overwritten by the
    // end.
    RoomChangeRequest = kRoomChangeEndGame;
}

void GameEndWithExitCode(int argc, const RValue* args) {
    if (argc >= 1) g_RunnerExitCode = GetArgInt32(args, 0);
    // The exit code is already stored by now. If game_end(3) runs an end script that calls
    // game_end(5), the inner call stores 5 and returns here, and the outer call then writes 5.
    if (g_gameEnding) return;
    GameEnd();
    Run_WriteGameEndLine(g_RunnerExitCode);
}

void CallGameRestart() {
    GameRestart();
}

bool IsGameEnding() {
    return g_gameEnding;
}

// Leaves the scripts-run flag set, unlike Game_ResetState, so a later GameEnd in the same run
// skips the scripts.
void Game_ClearEnding() {
    g_gameEnding = false;
}

void Game_ResetState() {
    g_gameEnding = false;
    g_gameEndScriptsRun = false;
}

const RunStateRow kGameRequestsRunState{"game requests", nullptr, &Game_ResetState};
