/*
 * Writes the input state to a value stream and reads it back, in one field order that the writer
 * and reader must share. The version, device count and key count are stored as checks, and a
 * mismatch refuses the stream. Loading fills a separate copy and replaces the global state only
 * after the whole read succeeds.
 */
#include "Files/IO/IO_SaveState.h"

#include "Files/Code/Code_ValueStream.h"

#include <memory>

namespace {

void WriteFlags(ValueStreamWriter& out, const bool* held, const bool* pressed, const bool* released,
                int32_t count) {
    // The flags are interleaved by index: two buttons give six values, held, pressed and released
    // of button 0, then those of button 1.
    for (int32_t i = 0; i < count; ++i) {
        out.S32(held[i] ? 1 : 0);
        out.S32(pressed[i] ? 1 : 0);
        out.S32(released[i] ? 1 : 0);
    }
}

void ReadFlags(ValueStreamReader& in, bool* held, bool* pressed, bool* released, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        held[i] = in.S32() != 0;
        pressed[i] = in.S32() != 0;
        released[i] = in.S32() != 0;
    }
}

} // namespace

bool IO_SaveState(IValueStream* stream) {
    const InputState& state = g_InputState;
    ValueStreamWriter out{stream};
    out.S32(kInputStateVersion);
    out.S32(kMouseDevices);
    for (int32_t device = 0; device < kMouseDevices; ++device) {
        out.S32(state.deviceX[device]);
        out.S32(state.deviceY[device]);
        out.S32(state.lastButton[device]);
        out.S32(state.button[device]);
        WriteFlags(out, state.buttonHeld[device], state.buttonPressed[device], state.buttonReleased[device],
                   kMouseButtons);
    }
    out.S32(kInputKeys);
    WriteFlags(out, state.keyHeld, state.keyPressed, state.keyReleased, kInputKeys);
    out.S32(state.lastKey);
    out.S32(state.currentKey);
    out.S32(state.lastChar);
    return out.ok;
}

// Starting from the live state lets fields the stream does not carry keep their current values. On
// false, out may be partly overwritten and must be discarded.
bool IO_ReadState(IValueStream* stream, InputState* out) {
    *out = g_InputState;
    ValueStreamReader in{stream};
    if (in.S32() != kInputStateVersion || !in.ok) return false;
    if (in.S32() != kMouseDevices || !in.ok) return false;
    for (int32_t device = 0; device < kMouseDevices; ++device) {
        out->deviceX[device] = in.S32();
        out->deviceY[device] = in.S32();
        out->lastButton[device] = in.S32();
        out->button[device] = in.S32();
        ReadFlags(in, out->buttonHeld[device], out->buttonPressed[device], out->buttonReleased[device],
                  kMouseButtons);
    }
    // The count must match because the arrays are read with the built-in size; another count would
    // shift every later value.
    if (in.S32() != kInputKeys || !in.ok) return false;
    ReadFlags(in, out->keyHeld, out->keyPressed, out->keyReleased, kInputKeys);
    out->lastKey = in.S32();
    out->currentKey = in.S32();
    out->lastChar = in.S32();
    if (!in.ok) return false;
    // The mouse position is not stored separately: it follows device 0.
    out->mouseX = out->deviceX[0];
    out->mouseY = out->deviceY[0];
    return true;
}

bool IO_LoadState(IValueStream* stream) {
    // The state is large: read it off the stack.
    auto read = std::make_unique<InputState>();
    if (!IO_ReadState(stream, read.get())) return false;
    g_InputState = *read;
    return true;
}
