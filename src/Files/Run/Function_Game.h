// The game and room requests and the built-ins over them. Game code never
// changes rooms or ends the game at once: each request is stored in the
// pending room change (RoomChangeRequest), carried out at the end of the
// frame (Transitions.h). This is the program top's interface for them (the
// built-in rows join the registration in InitFunctions.cpp). Main thread
// only.
#pragma once

#include "Files/Code/Code_Function.h"

#include <cstdint>

// Asks for the room of the index. While the end of the game is pending,
// "Unable to change room when exiting the game" on the console and
// nothing else; an index that names no room raises "Unexisting room number:
// <index>" and asks for the end after an error.
void RoomGoto(int32_t index);
// The room after (before) the current one in the room order; past the last
// (before the first) room raises "Moving to next room after the last room."
// ("Moving to previous room before the first room.") and asks for the end
// after an error.
void RoomGotoNext();
void RoomGotoPrevious();
// Asks for a restart; "Game restarted" goes to the debugger's console unless
// the game is quiet.
void GameRestart();
// Runs the game-end scripts once (never again in the run) and asks for the
// end of the game.
void GameEnd();
// game_end's body: with an argument the exit code becomes it; unless the
// game is already ending, GameEnd and "###game_end###<exit code>".
void GameEndWithExitCode(int argc, const RValue* args);
// The entry points compiled game code calls instead of the built-ins:
// GameRestart, and RoomGotoNext from the current room.
void CallGameRestart();
void CallRoomGotoNext();
// True from GameEnd until the next game starts.
bool IsGameEnding();
// The start of a game: it is not ending.
void Game_ClearEnding();
// The requests' part of the run state (Run/RunState.h): not ending, the
// game-end scripts not run.
void Game_ResetState();

// The whole game family in its registration order: the instance, motion,
// motion-planning, collision, place and position built-ins of the object
// area and the room and game control built-ins (room_goto, room_goto_next,
// game_end, game_restart, ... and the ones below).
extern const BuiltinRows kGameBuiltins;

// The game and room control built-ins: distances of the calling instance,
// the neighbours in the room order, saving and loading (through the saved
// games, Files/IO/SavedGames.h), game_change, sleep and the scheduler
// resolution.
void F_DistanceToPoint(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DistanceToObject(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_RoomNext(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_RoomPrevious(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GameSave(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GameLoad(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GameSaveBuffer(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GameLoadBuffer(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GameChange(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Sleep(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_SchedulerResolutionSet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_SchedulerResolutionGet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
