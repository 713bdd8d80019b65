// The SDL event intake: turns SDL input events into window input messages.
//
// Each SDL keyboard, text, mouse, wheel, touch and focus event becomes the
// calls a window procedure makes on an InputEventSink: keys as key codes
// (KeyCodes.h), Ctrl and Alt as the shared code followed by the side code,
// Shift as the shared code only (the sides are read back with
// IsKeyCodeDown), characters as Unicode code points, buttons as 1 left,
// 2 right, 3 middle, 4 and 5 the side buttons, the wheel in units of 120 per
// notch and touches as pointer messages in client pixels. Main thread only.
#pragma once

#include <SDL.h>

#include <cstdint>

class InputEventSink {
public:
    virtual ~InputEventSink() = default;
    virtual void KeyDown(int32_t key, bool repeat) = 0;
    virtual void KeyUp(int32_t key) = 0;
    virtual void Character(int32_t character) = 0;
    virtual void MouseMove(int32_t x, int32_t y) = 0;
    virtual void MouseDown(int32_t button, int32_t x, int32_t y) = 0;
    virtual void MouseUp(int32_t button, int32_t x, int32_t y) = 0;
    // delta: 120 per notch, above 0 away from the user.
    virtual void Wheel(int32_t delta) = 0;
    // id: the touch's pointer id (never 0 or -1); x, y: client pixels.
    virtual void PointerDown(int32_t id, int32_t x, int32_t y) = 0;
    virtual void PointerUpdate(int32_t id, int32_t x, int32_t y) = 0;
    virtual void PointerUp(int32_t id, int32_t x, int32_t y) = 0;
    // The window lost the keyboard focus (and the application its activation).
    virtual void FocusLost() = 0;
};

// Hands one event to the sink; events that are no input are ignored. Touch
// coordinates (0 to 1) are scaled by the client size given.
void TranslateSdlEvent(const SDL_Event& event, InputEventSink& sink, int32_t clientWidth,
                       int32_t clientHeight);

// Takes every queued keyboard, text, mouse and touch event off the SDL queue
// in order and translates it; window, quit and other events stay queued.
void PumpSdlInputEvents(InputEventSink& sink, int32_t clientWidth, int32_t clientHeight);

// Whether the key of a code (0 to 255) is down by the events translated so
// far: what the system's key state reports. Out of range: false.
bool IsKeyCodeDown(int32_t code);
// Forgets every key held (test fixtures, a new run).
void ResetKeyCodeState();

// Decodes UTF-8 text into code points handed to emit; stops at a zero byte or
// after size bytes; malformed or overlong sequences, surrogates and values
// above U+10FFFF are dropped (their bytes skipped) and nothing past the end is
// read.
template <typename Emit>
void DecodeUtf8(const char* text, int32_t size, Emit&& emit);

// ---------------------------------------------------------------------------

template <typename Emit>
void DecodeUtf8(const char* text, int32_t size, Emit&& emit) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    int32_t i = 0;
    while (i < size && bytes[i] != 0) {
        const unsigned char lead = bytes[i];
        int32_t length;
        uint32_t value;
        uint32_t minimum;
        if (lead < 0x80) {
            emit(static_cast<int32_t>(lead));
            ++i;
            continue;
        }
        if ((lead & 0xE0) == 0xC0) {
            length = 2, value = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, value = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, value = lead & 0x07, minimum = 0x10000;
        } else {
            ++i; // a stray continuation byte or an invalid lead
            continue;
        }
        int32_t n = 1;
        while (n < length && i + n < size && (bytes[i + n] & 0xC0) == 0x80) {
            value = (value << 6) | (bytes[i + n] & 0x3F);
            ++n;
        }
        i += n;
        if (n < length || value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            continue;
        emit(static_cast<int32_t>(value));
    }
}
