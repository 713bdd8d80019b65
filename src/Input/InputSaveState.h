// The input state's part of a saved game: the input area's interface for the
// saved-game module.
//
// Format (typed stream values, little-endian): s32 version 853; s32 device
// count; per device s32 x, y, last button, button, then per button s32
// held, pressed, released (0 or 1); s32 key count; per key s32 held,
// pressed, released; s32 last key, current key, last character; then the
// virtual keys: s32 version 853, s32 count, per key s16 flags, index, s32
// left, top, right, bottom, width, height, two reserved, key code, mouse
// button. A count above the table's 128 keys is refused.
// Main thread only.
#pragma once

#include "Input/InputState.h"

class IValueStream;

inline constexpr int32_t kInputStateVersion = 853;

// Writes the input state; false when the stream refused a write.
bool IO_SaveState(IValueStream* stream);
// Reads a state written by IO_SaveState into out, which starts as a copy of
// the current state; the current state is not touched. False (out then
// unspecified) for another version, other device or key counts, too many
// virtual keys, or a state cut short.
bool IO_ReadState(IValueStream* stream, InputState* out);
// IO_ReadState, then the state read becomes the current one.
bool IO_LoadState(IValueStream* stream);
