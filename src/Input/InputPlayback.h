// In-game input recordings: the recorder that zrc_record_input_playback,
// zrc_save_input_playback and zrc_input_playback drive, and those built-ins.
//
// A recording is a grow buffer: a header (s32 version 20817, u32 random
// seed, u32 random index, 16 u32 random words, s32 header value, s32 frame
// count, s32 flags, the name as a string) and one frame per step: with flags
// bit 1 ten mouse devices, else with bit 0 one, each s32 x, y, last button,
// button, per button 1 to 5 held, released, pressed, then wheel up and down
// (84 bytes); with bit 2 the keyboard: s32 last key, current key, per key 0
// to 255 held, released, pressed, then the any-key pressed, released and
// held flags (3,092 bytes). It is saved zlib-compressed into the save area.
// Playing it back restores the random generator's state and lays each frame
// over the live input after it is read; at its end the game receives the
// system event (other subtype 75) whose map has "type" "ReplayPlaybackStopped".
// Main thread only.
#pragma once

#include "Core/Function.h"
#include "Platform/RunStateRow.h"

#include <cstdint>

inline constexpr int32_t kInputPlaybackVersion = 20817;
inline constexpr int32_t kInputPlaybackRecordMouse = 1;
inline constexpr int32_t kInputPlaybackRecordAllMice = 2;
inline constexpr int32_t kInputPlaybackRecordKeyboard = 4;

void InputPlayback_Load(const char* fileName);
void InputPlayback_Start();
void InputPlayback_StartRecording(int32_t flags);
void InputPlayback_Save(const char* fileName);
void InputPlayback_RecordFrame();
void InputPlayback_PlayFrame();
// Puts the recorder into the input step (IO_SetRecorderHooks).
void InputPlayback_Install();
// No recording, no play buffer, nothing playing (a new run).
void InputPlayback_Reset();
extern const RunStateRow kInputRecordingsRunState;

// zrc_input_playback .. zrc_save_input_playback (3 rows).
extern const BuiltinRows kInputPlaybackBuiltins;
