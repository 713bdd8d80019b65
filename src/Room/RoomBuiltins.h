// The room change requests and the room control built-ins over them. Game
// code never changes rooms at once: each request is stored in the pending
// room change (RoomChangeRequest), carried out by the program top at the end
// of the frame. Also the instance id of a place in the running room's active
// list (instance_id_get and instance_id[]).
//
// The room area's interface for them. Main thread only.
#pragma once

#include "Core/Function.h"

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
// The entry point compiled game code calls instead of the built-in:
// RoomGotoNext from the current room.
void CallRoomGotoNext();

// The id of the i-th instance of the running room's active list in list
// order; -4 without a room or for an index outside the list.
int32_t GetActiveInstanceId(int32_t index);

// instance_id_get, in the game family between the object area's position
// and activation built-ins.
extern const BuiltinRows kInstanceIdBuiltins;
// room_goto .. room_restart: the room control built-ins, including the
// neighbours of a room in the room order (room_next, room_previous).
extern const BuiltinRows kRoomControlBuiltins;

void F_InstanceIdGet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_RoomNext(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_RoomPrevious(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
