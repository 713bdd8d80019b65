// Room and game transitions at the top of the program: game code only
// records a request in the pending room change (RoomChangeRequest); at the
// end of the frame, after the present, HandleRoomChange carries it out: a
// switch to another room, the end of the game, or a restart (the end of the
// game and its start again, within the same frame). The start and end of a
// single room are the room area's (Room/RoomStart.h). Main thread
// only.
#pragma once

#include <cstdint>

// Carries the pending request out. True when the main loop must stop (the
// game ends: the running flag is cleared, EndGame follows the loop).
bool HandleRoomChange();
// Starts the game: the per-event object lists, the extensions' start, the
// rooms array, the release of instances carried out of the last game, and
// the first room of the room order (or the room a request names). False
// when an extension's initialisation failed: no room starts.
bool StartGame();
// Ends the game: the running room ends with Game End, every room (kept
// persistent ones too) is freed, the extensions finish and the game's
// per-run drawing and collision state is reset.
void EndGame();
