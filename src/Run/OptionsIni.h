// Start-up options of the file options.ini beside the game file and of the
// game data's options chunk (OPTN), and the checked-mode switch of a few
// built-ins.
//
// Main thread only.
#pragma once

#include "Core/RuntimeOptions.h"
#include "Graphics/GraphicsPrimitives.h"
#include "Objects/CollisionShapes.h"
#include "Platform/RunStateRow.h"
#include "Storage/AllowList.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// ---------------------------------------------------------------------------
// options.ini

// The sections of an INI text: section name -> key -> value (names exact).
using IniSections = std::map<std::string, std::map<std::string, std::string>>;
// Parses INI text with the game's INI reader (Storage/IniFile.h): keys
// before the first "[section]" are ignored, a repeated section adds nothing,
// the first value of a key wins, comments start with ';' or '#'.
IniSections ParseIniText(const std::string& text);
// The largest INI file read; a larger one is refused (a settings file is a
// few kilobytes, and this keeps a device or a runaway file from being read
// without end).
inline constexpr uint64_t kMaxIniFileBytes = uint64_t{1} << 20;
// Reads and parses a file; false (and nothing) when it cannot be read. Only a
// regular file of at most kMaxIniFileBytes is read; otherwise *error (when
// given) says why, and it stays empty when there is no file.
bool LoadIniFile(const std::string& path, IniSections* out, std::string* error = nullptr);
// A flag value: "True" 1, "False" 0, otherwise its leading integer != 0.
bool IniFlagValue(const std::string& value);

// The four allowed-orientation flags read by os_lock_orientation.
extern bool g_OrientLandscape;
extern bool g_OrientLandscapeFlipped;
extern bool g_OrientPortrait;
extern bool g_OrientPortraitFlipped;

// The libraries named by PreGraphicsInitFile (a '|'-separated list) that lie
// inside the game folder, with the argument text.
struct PreGraphicsHook {
    std::string files; // the names as given, '|'-separated
    std::string argument;
};
// Library hooks of the last ApplyOptionsIniWindows, in section order.
const std::vector<PreGraphicsHook>& GetPreGraphicsHooks();
// Calls the "PreGraphicsInitialisation" entry (void (*)(const char*)) of
// each hook's first library (Extension_RunPreGraphicsHook).
// False, calling none, when the last ApplyOptionsIniWindows met a hook whose
// name inside the game folder is no regular file (a folder, a FIFO ...).
bool RunPreGraphicsHooks();

// The library hooks and the "Windows" keys. gameFolder is the folder of the
// game file (PreGraphicsInitFile must name a library inside it).
void ApplyOptionsIniWindows(const IniSections& ini, const std::string& gameFolder);
// ApplyOptionsIniWindows first, then the "DEFAULT" keys.
void ReadOptionsIni(const IniSections& ini, const std::string& gameFolder);
// Reads options.ini from the game folder when it exists; false when absent,
// or when it cannot be read (then *error, when given, says why).
bool ReadOptionsIniFile(const std::string& gameFolder, std::string* error = nullptr);

// ---------------------------------------------------------------------------
// The options chunk.

extern bool g_OptionShowCursor;    // bit 4
extern bool g_OptionAltEnter;      // bit 9
extern bool g_OptionPauseInactive; // bit 15
// bit 21: g_OptionErrorEndsGame (Core/RuntimeOptions.h).
// bit 27: the collision compatibility mode of the object area.
inline bool& g_CollisionCompatibility = CollisionCompatibilityMode;
// bit 28: g_FileSandboxDisabled (Storage/AllowList.h; never in live-wallpaper mode).
// Bits 29 to 32 set ArrayCopyOnWrite (29), the JSON strict end check (off
// with 30), StrictNumberParsing (off with 31) and g_MethodOtherIsCaller (off
// with 32).
// bit 33 clear: the audio throw-on-error flag (Sound/AudioInterface.h)
// is set, so refused audio calls of codes 4, 5 and 7 are script errors.
// g_ShowErrorDialogs: Core/RuntimeOptions.h.
// The window colour (offset 20, 0xBBGGRR) goes to the window (Window_SetColour,
// Graphics/GraphicsWindow.h), which keeps it; black until the chunk is
// read.
// The current and default draw colour (constant "@@DrawColour"), read-only
// views of the draw state (Graphics/GraphicsPrimitives.h), which sets them.
inline const uint32_t& g_DrawColour = g_DrawState.colour;
inline const uint32_t& g_DefaultDrawColour = g_DrawState.defaultColour;
// The game version numbers shown by the debug overlay.
extern int32_t g_GameVersionMajor;
extern int32_t g_GameVersionMinor;
extern int32_t g_GameVersionBuild;
extern int32_t g_GameVersionRevision;
// The other constants of the chunk, as duplicated name and value texts.
const std::vector<std::pair<std::string, std::string>>& GetOptionConstants();

// The options reset run before the chunks: cursor shown, Alt+Enter on,
// pause-when-inactive off, error-ending off, error dialogs shown, no
// constants. Bits 27 to 33 keep their values.
void OPTN_ResetOptions();
// The options' part of the run state (Run/RunState.h): every option back to
// its start-up value, no pre-graphics hooks, no OPTN chunk read yet.
void OPTN_ResetState();
extern const RunStateRow kOptionsRunState;
// Reads an options chunk body (the main pass reads it through the row
// kOptionsChunk). base is the game data block of baseSize bytes that string
// references point into. False when the layout version is not 2 (options
// keep their defaults, no message) or when the body is malformed (a record or
// text outside the chunk or block: the malformed-chunk message is printed and
// OPTN_WasMalformed is true, which fails the load). Nothing is set when
// false.
bool OPTN_LoadBlock(uint8_t* body, uint32_t length, uint8_t* base, uint64_t baseSize);
// The last OPTN_LoadBlock found the body malformed.
bool OPTN_WasMalformed();
// Number of options chunks read since the process started.
int32_t OPTN_LoadCount();
