// The saved-game module: the back end of the saved games (Storage/
// SavedGames.h) that InstallBackends puts in place.
//
// A save writes, in order, into a buffer of the engine's typed format
// (alignment 1): the header (s32 version 853, game id, current room index,
// pending room change, transition kind, score, show score, show score set;
// string score caption; s32 lives, show lives; string lives caption; f64
// health; s32 show health; string health caption; s32 cursor sprite, step
// counter, draw events enabled), the global variables, the cameras, s32 live
// room count, s32 next instance id, s32 last tile id, per live room slot s32
// present flag and the room, then the input state.
//
// A load is only queued; the frame runs it at the start of its next step.
// The whole save is read into new records (header, globals, cameras, rooms,
// input) before anything is changed: a save that does not read to its end
// (another version, data cut short, a room or an object this game does not
// have) leaves the game as it was. Main thread only.
#pragma once

#include "Storage/SavedGames.h"

// The module (never destroyed).
ISavedGames& GetSavedGameModule();
