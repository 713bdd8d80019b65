// The game requests and the built-ins over them. Game code never ends or
// restarts the game at once: each request is stored in the pending room
// change (RoomChangeRequest), carried out at the end of the frame
// (Transitions.h); the room requests are the room area's
// (Room/RoomBuiltins.h). This is the program top's interface for them
// (the built-in rows join the registration in InitFunctions.cpp). Main thread
// only.
#pragma once

#include "Core/Function.h"
#include "Platform/RunStateRow.h"

#include <cstdint>

// Asks for a restart; "Game restarted" goes to the debugger's console unless
// the game is quiet.
void GameRestart();
// Runs the game-end scripts once (never again in the run) and asks for the
// end of the game.
void GameEnd();
// game_end's body: with an argument the exit code becomes it; unless the
// game is already ending, GameEnd and "###game_end###<exit code>".
void GameEndWithExitCode(int argc, const RValue* args);
// The entry point compiled game code calls instead of the built-in:
// GameRestart.
void CallGameRestart();
// True from GameEnd until the next game starts.
bool IsGameEnding();
// The start of a game: it is not ending.
void Game_ClearEnding();
// The requests' part of the run state (Run/RunState.h): not ending, the
// game-end scripts not run.
void Game_ResetState();
extern const RunStateRow kGameRequestsRunState;

// game_end .. scheduler_resolution_get: the game control built-ins.
extern const BuiltinRows kGameControlBuiltins;

// The game control built-ins: saving and loading (through the saved games,
// Storage/SavedGames.h), game_change, sleep and the scheduler resolution.
void F_GameSave(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GameLoad(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GameSaveBuffer(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GameLoadBuffer(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GameChange(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Sleep(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_SchedulerResolutionSet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_SchedulerResolutionGet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
