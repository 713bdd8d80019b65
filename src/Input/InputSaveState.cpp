/*
 * Moves the input state to and from a typed value stream, so held keys, button flags and virtual
 * keys survive a saved game. The writing and reading functions walk the same fields in the same
 * order, and nothing in the stream names a field, so a change on one side needs the same change on
 * the other. Version numbers and table sizes are checked as they are met, before the values that
 * depend on them. Loading fills a separate state first and replaces the live one after a complete
 * read.
 */
#include "Input/InputSaveState.h"

#include "Base/IBuffer.h"
#include "Core/ValueStream.h"

#include <initializer_list>
#include <memory>

namespace {

// The three flags of one index are written together before the next index, so five buttons take
// fifteen values. The arrays share one type, so the compiler won't notice swapped arguments.
void WriteFlags(ValueStreamWriter& out, const bool* held, const bool* pressed, const bool* released,
                int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        out.S32(held[i] ? 1 : 0);
        out.S32(pressed[i] ? 1 : 0);
        out.S32(released[i] ? 1 : 0);
    }
}

// Any non-zero value reads as true. The argument order matches WriteFlags: held, pressed,
// released.
void ReadFlags(ValueStreamReader& in, bool* held, bool* pressed, bool* released, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        held[i] = in.S32() != 0;
        pressed[i] = in.S32() != 0;
        released[i] = in.S32() != 0;
    }
}

void WriteVirtualKeys(ValueStreamWriter& out, const InputState& state) {
    out.S32(kInputStateVersion);
    out.S32(state.virtualKeyCount);
    // A negative count is written as it stands but followed by no records; the reader's loop then
    // runs zero times too.
    const int32_t count = state.virtualKeyCount < 0 ? 0 : state.virtualKeyCount;
    for (int32_t i = 0; i < count && i < kVirtualKeyCount; ++i) {
        const VirtualKey& key = state.virtualKeys[i];
        out.Put(BUFFER_S16, key.flags);
        out.Put(BUFFER_S16, key.index);
        for (const int32_t value : {key.left, key.top, key.right, key.bottom, key.width, key.height,
                                    key.reserved[0], key.reserved[1], key.keyCode, key.mouseButton})
            out.S32(value);
    }
}

// A count above the table's size is refused: those records would not fit.
bool ReadVirtualKeys(ValueStreamReader& in, InputState* out) {
    // The value is read before ok is tested, so a failed read is caught even when it happens to
    // return the expected number.
    if (in.S32() != kInputStateVersion || !in.ok) return false;
    const int32_t count = in.S32();
    if (!in.ok || count > kVirtualKeyCount) return false;
    out->virtualKeyCount = count;
    for (int32_t i = 0; i < count; ++i) {
        VirtualKey& key = out->virtualKeys[i];
        key.flags = static_cast<int16_t>(in.Get(BUFFER_S16).v32);
        key.index = static_cast<int16_t>(in.Get(BUFFER_S16).v32);
        // This order must match the value list in WriteVirtualKeys.
        for (int32_t* field : {&key.left, &key.top, &key.right, &key.bottom, &key.width, &key.height,
                               &key.reserved[0], &key.reserved[1], &key.keyCode, &key.mouseButton})
            *field = in.S32();
    }
    return in.ok;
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
    WriteVirtualKeys(out, state);
    return out.ok;
}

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
    if (in.S32() != kInputKeys || !in.ok) return false;
    ReadFlags(in, out->keyHeld, out->keyPressed, out->keyReleased, kInputKeys);
    out->lastKey = in.S32();
    out->currentKey = in.S32();
    out->lastChar = in.S32();
    if (!in.ok || !ReadVirtualKeys(in, out)) return false;
    // The mouse position isn't in the stream; it is taken from device 0.
    out->mouseX = out->deviceX[0];
    out->mouseY = out->deviceY[0];
    return true;
}

bool IO_LoadState(IValueStream* stream) {
    // The state is large: read it off the stack.
    auto read = std::make_unique<InputState>();
    if (!IO_ReadState(stream, read.get())) return false;
    // Fields the stream doesn't carry, such as the key map, keep their current values because the
    // read began from a copy.
    g_InputState = *read;
    return true;
}
