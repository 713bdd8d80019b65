// The gamepad mapping database: the input area's interface for naming the raw
// buttons, axes and hats of a controller.
//
// A mapping line is "GUID,name,key:value,key:value,...": the GUID of the
// controller (32 hexadecimal digits, compared without regard to case), its
// name, then up to 40 named slots (kGamepadSlotNames) each fed by one raw
// input: "bN" button N, "aN" axis N ("+aN" / "-aN" only its positive /
// negative half, "aN~" the axis inverted), "hN.M" the directions of hat N in
// the mask M (up 1, right 2, down 4, left 8). The key "platform" names the
// system the line is for; a line without it is for the running platform.
// The first field without a colon ends a line.
//
// The listed mappings form one list, newest first, owned by the list for the
// whole run; a lookup takes the first for the running platform whose GUID
// matches, so a later source overrides an earlier one. The start-up load is
// the built-in text, then "gamecontrollerdb.txt" (save area, else bundle),
// then the SDL_GAMECONTROLLERCONFIG environment variable. Main thread only.
#pragma once

#include <cstdint>
#include <string>

inline constexpr int32_t kGamepadSlotCount = 40;
// The slot names in slot order.
extern const char* const kGamepadSlotNames[kGamepadSlotCount];

// Platform codes of the "platform" field.
inline constexpr int32_t kGamepadPlatformWindows = 0;
inline constexpr int32_t kGamepadPlatformMac = 1;
inline constexpr int32_t kGamepadPlatformAndroid = 4;
inline constexpr int32_t kGamepadPlatformLinux = 6;
// The platform the runner looks mappings up for: the one the game files are
// made for, whose GUID form the device layer writes (see Gamepad.h).
inline constexpr int32_t kGamepadRunningPlatform = kGamepadPlatformWindows;

enum GamepadInputKind : int32_t {
    kGamepadInputNone = 0,
    kGamepadInputAxis = 1,
    kGamepadInputButton = 2,
    kGamepadInputHat = 3,
};
inline constexpr int32_t kGamepadInputPositiveHalf = 1;
inline constexpr int32_t kGamepadInputNegativeHalf = 2;
inline constexpr int32_t kGamepadInputInverted = 4;

struct GamepadSlot {
    int32_t kind = kGamepadInputNone;
    int32_t index = -1;   // button or axis number, or hat number
    int32_t hatMask = -1; // hat inputs only
    int32_t flags = 0;    // kGamepadInput* bits
};

struct GamepadMapping {
    GamepadMapping* next = nullptr;
    std::string guid;
    std::string name;
    int32_t platform = kGamepadRunningPlatform;
    bool listed = false;
    GamepadSlot slots[kGamepadSlotCount];

    // The mapping as a mapping line (signs and '~' are not written; unmapped
    // slots are left out).
    std::string ToString() const;
    // Clears flags[0..size) and sets the byte of every index (at most size)
    // that an axis (button) slot reads.
    void MarkUsedAxes(uint8_t* flags, int32_t size) const;
    void MarkUsedButtons(uint8_t* flags, int32_t size) const;
};

// The slot of a name (case-insensitive), or -1.
int32_t FindGamepadSlot(const char* name);

// One line parsed into a new mapping that is not listed (the caller owns it);
// null when the line has fewer than two commas.
GamepadMapping* ParseGamepadMappingLine(const char* line);
// Every line of a block (split at runs of CR and LF; lines starting with '#'
// skipped) parsed and listed; a line that does not parse prints "Unable to
// parse mapping string - %s\n". Returns how many were listed.
int32_t ParseGamepadMapping(const char* text, int32_t length);
// Puts a parsed mapping at the head of the list (the list owns it).
void ListGamepadMapping(GamepadMapping* mapping);
// Parses and lists the named file of the save area, else of the bundle;
// the number listed (0 when neither has it).
int32_t LoadGamepadMappingFile(const char* fileName);
// The first listed mapping for the running platform whose GUID is the 16
// bytes written as 32 lower-case hexadecimal digits; null when none.
GamepadMapping* FindGamepadMapping(const uint8_t guid[16]);
GamepadMapping* FindGamepadMappingByText(const char* guidText);
// The head of the list (newest first).
GamepadMapping* GamepadMappingList();
// The start-up load: the built-in text, the file, the environment variable.
void LoadGamepadMappingDatabase(const std::string& builtinText);
// Frees the whole list (test fixtures).
void ClearGamepadMappings();

// The 16 bytes as 32 lower-case hexadecimal digits.
std::string GamepadGuidText(const uint8_t guid[16]);

// The value of a slot read from raw inputs: the candidate slots (a stick axis
// tries its positive half, its negative half, then the full slot) in order,
// the first whose input counts gives the value in the slot's range (full
// axes -1..1, negative halves -1..0, every other slot 0..1); 0 when none
// counts.
float GamepadMappedValue(const GamepadMapping& mapping, int32_t slot, const float* axes, int32_t axisCount,
                         const float* buttons, int32_t buttonCount, const int32_t* hats, int32_t hatCount);
