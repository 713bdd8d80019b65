// The game's sounds as the game data file and the audio group files give
// them: the readers of the sound (SOND), audio group (AGRP) and audio data
// (AUDO) chunks, which register with the audio library before it starts,
// and the loading of "audiogroup<id>.dat" files.
//
// Main thread only.
#pragma once

#include "GameData/GameFileChunk.h"

#include <cstdint>

extern const ChunkRow kSoundsChunk;
extern const ChunkRow kAudioGroupsChunk;
extern const ChunkRow kAudioDataChunk;

// Reads the group's file from the bundle and hands it to the library, which
// goes on loading it on its own thread. False for group 0 (in the game file),
// a group that does not exist, one that is loading, loaded or unloading (its
// state printed), a file that cannot be read, and one that is not an audio
// group file (with its message).
bool Audio_GroupLoad(int32_t group);
// Hands every group file read and waiting to the library.
void ProcessLoadedAudioGroupFiles();
// Frees the group files' data that the library no longer uses.
void FreeReleasedAudioGroupFiles();
