// The one translation from SDL keys to the runtime's key numbers.
//
// The runtime numbers keys with the classic PC virtual-key codes (letters
// 65-90, digits 48-57, F1-F12 112-123, keypad 96-111, arrows 37-40 ...). Every
// SDL key reaches the runtime through TranslateSdlKey; a key without a code
// gives 0. Left and right Shift, Ctrl and Alt translate to their side codes
// (160/161, 162/163, 164/165); GenericKeyOf gives the shared code (16, 17, 18).
#pragma once

#include <SDL.h>

#include <cstdint>

namespace vk {
inline constexpr int32_t kBack = 8;
inline constexpr int32_t kTab = 9;
inline constexpr int32_t kReturn = 13;
inline constexpr int32_t kShift = 16;
inline constexpr int32_t kControl = 17;
inline constexpr int32_t kMenu = 18;
inline constexpr int32_t kEscape = 27;
inline constexpr int32_t kLShift = 160;
inline constexpr int32_t kRShift = 161;
inline constexpr int32_t kLControl = 162;
inline constexpr int32_t kRControl = 163;
inline constexpr int32_t kLMenu = 164;
inline constexpr int32_t kRMenu = 165;
} // namespace vk

// The key code of an SDL key: letters and digits by the layout's key (so a
// remapped layout types what its caps show), every other key by its position.
int32_t TranslateSdlKey(SDL_Scancode scancode, SDL_Keycode keycode);

// 16 for both Shift sides, 17 for both Ctrl sides, 18 for both Alt sides, 0
// for every other code.
int32_t GenericKeyOf(int32_t code);
