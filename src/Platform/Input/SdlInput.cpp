// The SDL event intake (see SdlInput.h). The key state table mirrors what a
// window system's own key state would answer: it follows the translated
// events, so events pushed by tests count the same as real ones.
#include "Platform/Input/SdlInput.h"

#include "Libraries/Sdl/SdlApi.h"
#include "Platform/Input/KeyCodes.h"

#include <cmath>

namespace {

bool g_keyDown[256];

void SetKeyDown(int32_t code, bool down) {
    if (code > 0 && code < 256) g_keyDown[code] = down;
}

// The character a key types that no text event carries.
int32_t ControlCharacterOf(int32_t code) {
    switch (code) {
    case vk::kBack:
    case vk::kTab:
    case vk::kReturn:
    case vk::kEscape:
        return code;
    default:
        return 0;
    }
}

// SDL 1 left, 2 middle, 3 right, 4 and 5 the side buttons.
int32_t ButtonOf(uint8_t sdlButton) {
    switch (sdlButton) {
    case SDL_BUTTON_LEFT:
        return 1;
    case SDL_BUTTON_RIGHT:
        return 2;
    case SDL_BUTTON_MIDDLE:
        return 3;
    case SDL_BUTTON_X1:
        return 4;
    case SDL_BUTTON_X2:
        return 5;
    default:
        return 0;
    }
}

// A pointer id that is never the mouse's 0 nor the released -1.
int32_t PointerIdOf(SDL_FingerID finger) {
    return static_cast<int32_t>(static_cast<uint64_t>(finger) % 0x7FFFFFFEu) + 1;
}

void TranslateKey(const SDL_KeyboardEvent& key, InputEventSink& sink) {
    const int32_t code = TranslateSdlKey(key.keysym.scancode, key.keysym.sym);
    if (code == 0) return;
    const int32_t generic = GenericKeyOf(code);
    const bool down = key.state == SDL_PRESSED;
    SetKeyDown(code, down);
    if (generic != 0) {
        SetKeyDown(generic,
                   down || IsKeyCodeDown(code == vk::kLShift || code == vk::kLControl || code == vk::kLMenu
                                             ? code + 1
                                             : code - 1));
    }
    // Shift reaches the window as the shared code only; Ctrl and Alt as the
    // shared code and then their side.
    const bool sendSide = generic != vk::kShift;
    if (down) {
        const bool repeat = key.repeat != 0;
        if (generic != 0) sink.KeyDown(generic, repeat);
        if (sendSide) sink.KeyDown(code, repeat);
        if (const int32_t character = ControlCharacterOf(code)) sink.Character(character);
    } else {
        if (generic != 0) sink.KeyUp(generic);
        if (sendSide) sink.KeyUp(code);
    }
}

} // namespace

void TranslateSdlEvent(const SDL_Event& event, InputEventSink& sink, int32_t clientWidth,
                       int32_t clientHeight) {
    switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        TranslateKey(event.key, sink);
        break;
    case SDL_TEXTINPUT:
        DecodeUtf8(event.text.text, static_cast<int32_t>(sizeof event.text.text),
                   [&sink](int32_t character) { sink.Character(character); });
        break;
    case SDL_MOUSEMOTION:
        if (event.motion.which != SDL_TOUCH_MOUSEID) sink.MouseMove(event.motion.x, event.motion.y);
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        const int32_t button = ButtonOf(event.button.button);
        if (event.button.which == SDL_TOUCH_MOUSEID || button == 0) break;
        if (event.type == SDL_MOUSEBUTTONDOWN) {
            sink.MouseDown(button, event.button.x, event.button.y);
        } else {
            sink.MouseUp(button, event.button.x, event.button.y);
        }
        break;
    }
    case SDL_MOUSEWHEEL: {
        if (event.wheel.which == SDL_TOUCH_MOUSEID) break;
        float notches = event.wheel.preciseY;
        if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
        const auto delta = static_cast<int32_t>(std::lround(notches * 120.0f));
        if (delta != 0) sink.Wheel(delta);
        break;
    }
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP: {
        if (event.tfinger.touchId == SDL_MOUSE_TOUCHID) break;
        const int32_t id = PointerIdOf(event.tfinger.fingerId);
        const auto x = static_cast<int32_t>(event.tfinger.x * static_cast<float>(clientWidth));
        const auto y = static_cast<int32_t>(event.tfinger.y * static_cast<float>(clientHeight));
        if (event.type == SDL_FINGERDOWN) {
            sink.PointerDown(id, x, y);
        } else if (event.type == SDL_FINGERMOTION) {
            sink.PointerUpdate(id, x, y);
        } else {
            sink.PointerUp(id, x, y);
        }
        break;
    }
    case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) sink.FocusLost();
        break;
    default:
        break;
    }
}

void PumpSdlInputEvents(InputEventSink& sink, int32_t clientWidth, int32_t clientHeight) {
    Sdl().SDL_PumpEvents();
    // One range keeps keyboard, mouse and touch events in their order (a touch
    // and a click decide between them who takes the first pointer slot). The
    // joystick and controller events inside the range carry nothing the
    // device state polled from SDL does not already hold.
    SDL_Event event;
    while (Sdl().SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_KEYDOWN, SDL_FINGERMOTION) == 1) {
        TranslateSdlEvent(event, sink, clientWidth, clientHeight);
    }
}

bool IsKeyCodeDown(int32_t code) {
    return code >= 0 && code < 256 && g_keyDown[code];
}

void ResetKeyCodeState() {
    for (bool& down : g_keyDown)
        down = false;
}
