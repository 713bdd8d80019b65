// The SDL key translation table: one row per SDL scancode that has a code.
// Letters and digits take the layout's keycode first; all else goes by the
// scancode rows, which are looked up in one array built once.
#include "Platform/Input/KeyCodes.h"

#include <array>

namespace {

// Pairs a physical key position with the code it reports. Codes are stored in one byte later, so
// they must stay within 1 to 255; 0 is taken to mean no code.
struct KeyRow {
    SDL_Scancode scancode;
    int32_t code;
};

// Row order does not matter while each scancode appears once; a repeated scancode would take its
// last row. Several scancodes may share a code: both Return keys and keypad Enter give 13, and
// both keypad decimal keys give 110. The letter and digit rows serve layouts whose keycode is not
// a Latin letter or digit. Shift, Ctrl and Alt are listed by side only, which GenericKeyOf relies
// on to find the shared code.
constexpr KeyRow kKeyRows[] = {
    {SDL_SCANCODE_BACKSPACE, vk::kBack},
    {SDL_SCANCODE_TAB, vk::kTab},
    {SDL_SCANCODE_CLEAR, 12},
    {SDL_SCANCODE_RETURN, vk::kReturn},
    {SDL_SCANCODE_RETURN2, vk::kReturn},
    {SDL_SCANCODE_PAUSE, 19},
    {SDL_SCANCODE_CAPSLOCK, 20},
    {SDL_SCANCODE_ESCAPE, vk::kEscape},
    {SDL_SCANCODE_SPACE, 32},
    {SDL_SCANCODE_PAGEUP, 33},
    {SDL_SCANCODE_PAGEDOWN, 34},
    {SDL_SCANCODE_END, 35},
    {SDL_SCANCODE_HOME, 36},
    {SDL_SCANCODE_LEFT, 37},
    {SDL_SCANCODE_UP, 38},
    {SDL_SCANCODE_RIGHT, 39},
    {SDL_SCANCODE_DOWN, 40},
    {SDL_SCANCODE_SELECT, 41},
    {SDL_SCANCODE_EXECUTE, 43},
    {SDL_SCANCODE_PRINTSCREEN, 44},
    {SDL_SCANCODE_INSERT, 45},
    {SDL_SCANCODE_DELETE, 46},
    {SDL_SCANCODE_HELP, 47},
    {SDL_SCANCODE_0, 48},
    {SDL_SCANCODE_1, 49},
    {SDL_SCANCODE_2, 50},
    {SDL_SCANCODE_3, 51},
    {SDL_SCANCODE_4, 52},
    {SDL_SCANCODE_5, 53},
    {SDL_SCANCODE_6, 54},
    {SDL_SCANCODE_7, 55},
    {SDL_SCANCODE_8, 56},
    {SDL_SCANCODE_9, 57},
    {SDL_SCANCODE_A, 65},
    {SDL_SCANCODE_B, 66},
    {SDL_SCANCODE_C, 67},
    {SDL_SCANCODE_D, 68},
    {SDL_SCANCODE_E, 69},
    {SDL_SCANCODE_F, 70},
    {SDL_SCANCODE_G, 71},
    {SDL_SCANCODE_H, 72},
    {SDL_SCANCODE_I, 73},
    {SDL_SCANCODE_J, 74},
    {SDL_SCANCODE_K, 75},
    {SDL_SCANCODE_L, 76},
    {SDL_SCANCODE_M, 77},
    {SDL_SCANCODE_N, 78},
    {SDL_SCANCODE_O, 79},
    {SDL_SCANCODE_P, 80},
    {SDL_SCANCODE_Q, 81},
    {SDL_SCANCODE_R, 82},
    {SDL_SCANCODE_S, 83},
    {SDL_SCANCODE_T, 84},
    {SDL_SCANCODE_U, 85},
    {SDL_SCANCODE_V, 86},
    {SDL_SCANCODE_W, 87},
    {SDL_SCANCODE_X, 88},
    {SDL_SCANCODE_Y, 89},
    {SDL_SCANCODE_Z, 90},
    {SDL_SCANCODE_LGUI, 91},
    {SDL_SCANCODE_RGUI, 92},
    {SDL_SCANCODE_APPLICATION, 93},
    {SDL_SCANCODE_SLEEP, 95},
    {SDL_SCANCODE_KP_0, 96},
    {SDL_SCANCODE_KP_1, 97},
    {SDL_SCANCODE_KP_2, 98},
    {SDL_SCANCODE_KP_3, 99},
    {SDL_SCANCODE_KP_4, 100},
    {SDL_SCANCODE_KP_5, 101},
    {SDL_SCANCODE_KP_6, 102},
    {SDL_SCANCODE_KP_7, 103},
    {SDL_SCANCODE_KP_8, 104},
    {SDL_SCANCODE_KP_9, 105},
    {SDL_SCANCODE_KP_MULTIPLY, 106},
    {SDL_SCANCODE_KP_PLUS, 107},
    {SDL_SCANCODE_KP_ENTER, vk::kReturn},
    {SDL_SCANCODE_KP_MINUS, 109},
    {SDL_SCANCODE_KP_PERIOD, 110},
    {SDL_SCANCODE_KP_DECIMAL, 110},
    {SDL_SCANCODE_KP_DIVIDE, 111},
    {SDL_SCANCODE_F1, 112},
    {SDL_SCANCODE_F2, 113},
    {SDL_SCANCODE_F3, 114},
    {SDL_SCANCODE_F4, 115},
    {SDL_SCANCODE_F5, 116},
    {SDL_SCANCODE_F6, 117},
    {SDL_SCANCODE_F7, 118},
    {SDL_SCANCODE_F8, 119},
    {SDL_SCANCODE_F9, 120},
    {SDL_SCANCODE_F10, 121},
    {SDL_SCANCODE_F11, 122},
    {SDL_SCANCODE_F12, 123},
    {SDL_SCANCODE_F13, 124},
    {SDL_SCANCODE_F14, 125},
    {SDL_SCANCODE_F15, 126},
    {SDL_SCANCODE_F16, 127},
    {SDL_SCANCODE_F17, 128},
    {SDL_SCANCODE_F18, 129},
    {SDL_SCANCODE_F19, 130},
    {SDL_SCANCODE_F20, 131},
    {SDL_SCANCODE_F21, 132},
    {SDL_SCANCODE_F22, 133},
    {SDL_SCANCODE_F23, 134},
    {SDL_SCANCODE_F24, 135},
    {SDL_SCANCODE_NUMLOCKCLEAR, 144},
    {SDL_SCANCODE_SCROLLLOCK, 145},
    {SDL_SCANCODE_LSHIFT, vk::kLShift},
    {SDL_SCANCODE_RSHIFT, vk::kRShift},
    {SDL_SCANCODE_LCTRL, vk::kLControl},
    {SDL_SCANCODE_RCTRL, vk::kRControl},
    {SDL_SCANCODE_LALT, vk::kLMenu},
    {SDL_SCANCODE_RALT, vk::kRMenu},
    {SDL_SCANCODE_MUTE, 173},
    {SDL_SCANCODE_VOLUMEDOWN, 174},
    {SDL_SCANCODE_VOLUMEUP, 175},
    {SDL_SCANCODE_AUDIONEXT, 176},
    {SDL_SCANCODE_AUDIOPREV, 177},
    {SDL_SCANCODE_AUDIOSTOP, 178},
    {SDL_SCANCODE_AUDIOPLAY, 179},
    {SDL_SCANCODE_SEMICOLON, 186},
    {SDL_SCANCODE_EQUALS, 187},
    {SDL_SCANCODE_COMMA, 188},
    {SDL_SCANCODE_MINUS, 189},
    {SDL_SCANCODE_PERIOD, 190},
    {SDL_SCANCODE_SLASH, 191},
    {SDL_SCANCODE_GRAVE, 192},
    {SDL_SCANCODE_LEFTBRACKET, 219},
    {SDL_SCANCODE_BACKSLASH, 220},
    {SDL_SCANCODE_RIGHTBRACKET, 221},
    {SDL_SCANCODE_APOSTROPHE, 222},
    {SDL_SCANCODE_NONUSBACKSLASH, 226},
};

std::array<uint8_t, SDL_NUM_SCANCODES> BuildScancodeTable() {
    // The empty braces zero every entry, so a scancode without a row reads as 0, the answer for a
    // key without a code.
    std::array<uint8_t, SDL_NUM_SCANCODES> table{};
    for (const KeyRow& row : kKeyRows)
        table[row.scancode] = static_cast<uint8_t>(row.code);
    return table;
}

// Filled during static initialisation, so TranslateSdlKey should not be called from another source
// file's static initialisers, which may run before this one.
const std::array<uint8_t, SDL_NUM_SCANCODES> kScancodeTable = BuildScancodeTable();

} // namespace

// Tries the keycode before the scancode, so the layout decides letters and digits. On a French
// layout the key in the US Q position sends SDLK_a and gives 65, not 81.
int32_t TranslateSdlKey(SDL_Scancode scancode, SDL_Keycode keycode) {
    // SDL letter keycodes are the lower-case ASCII values, while the key codes are upper-case:
    // SDLK_c is 2 past SDLK_a and gives 67.
    if (keycode >= SDLK_a && keycode <= SDLK_z) return 65 + (keycode - SDLK_a);
    // Keypad digits have keycodes outside this range, so they fall through to their rows: the
    // top-row 1 gives 49, keypad 1 gives 97.
    if (keycode >= SDLK_0 && keycode <= SDLK_9) return 48 + (keycode - SDLK_0);
    // Guards the array index below. It comes after the keycode tests, so a letter or digit keycode
    // still translates when its scancode is out of range.
    if (scancode < 0 || scancode >= SDL_NUM_SCANCODES) return 0;
    return kScancodeTable[scancode];
}

int32_t GenericKeyOf(int32_t code) {
    switch (code) {
    case vk::kLShift:
    case vk::kRShift:
        return vk::kShift;
    case vk::kLControl:
    case vk::kRControl:
        return vk::kControl;
    case vk::kLMenu:
    case vk::kRMenu:
        return vk::kMenu;
    // The shared codes 16 to 18 also end here and give 0, so applying this function to its own
    // result does not return the same code.
    default:
        return 0;
    }
}
