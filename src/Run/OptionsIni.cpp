#include "Run/OptionsIni.h"

#include "Base/DebugServices.h"
#include "Base/WallpaperMode.h"
#include "Core/RuntimeOptions.h"
#include "Core/Text.h"
#include "Data/DSJSON.h"
#include "Extensions/Extensions.h"
#include "Graphics/GraphicsWindow.h"
#include "Platform/Console.h"
#include "Run/CommandLine.h"
#include "Run/GameFileChunkRows.h"
#include "Run/RunServices.h"
#include "Sound/AudioInterface.h"
#include "Storage/IniFile.h"
#include "Storage/ReadableFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

bool g_OrientLandscape = false;
bool g_OrientLandscapeFlipped = false;
bool g_OrientPortrait = false;
bool g_OrientPortraitFlipped = false;

bool g_OptionShowCursor = true;
bool g_OptionAltEnter = true;
bool g_OptionPauseInactive = false;
// Filled from the "@@Version..." constants of the chunk. A chunk without one of them leaves the
// earlier number standing; OPTN_ResetState sets all four back to 0.
int32_t g_GameVersionMajor = 0;
int32_t g_GameVersionMinor = 0;
int32_t g_GameVersionBuild = 0;
int32_t g_GameVersionRevision = 0;

namespace {

std::vector<PreGraphicsHook> g_hooks;
// Holds its own copies of the texts, because the chunk reader works with pointers into the game
// data block.
std::vector<std::pair<std::string, std::string>> g_constants;

// Decimal only, and it stops at the first character that does not fit: "12abc" gives 12, while
// "0x10" and "abc" give 0.
int32_t LeadingInt(const std::string& text) {
    return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

// Returns a pointer into ini, valid as long as the map is unchanged. Null means the section or key
// is absent, which callers can so tell apart from an empty value.
const std::string* Find(const IniSections& ini, const char* section, const char* key) {
    const auto s = ini.find(section);
    if (s == ini.end()) return nullptr;
    const auto k = s->second.find(key);
    return k == s->second.end() ? nullptr : &k->second;
}

// The library path when name designates a file inside gameFolder (after
// resolving links); "" otherwise. Absolute names and names with "." or ".."
// components are refused outright.
// The real path of a library named inside the game folder; "" (with the
// reason in *error when the name is there but is no regular file) otherwise.
std::string LibraryInsideFolder(const std::string& name, const std::string& gameFolder, std::string* error) {
    error->clear();
    // Backslashes become slashes before the name is split, so that "a\..\b" is seen as three
    // components and refused for its "..".
    std::string relative = name;
    for (char& c : relative)
        if (c == '\\') c = '/';
    if (relative.empty() || relative[0] == '/') return "";
    std::stringstream parts(relative);
    std::string part;
    while (std::getline(parts, part, '/'))
        if (part.empty() || part == "." || part == "..") return "";
    return RegularFileInsideFolder(gameFolder, relative, error);
}

// Set when a library hook named something that is no regular file.
bool g_hookRefused = false;

} // namespace

IniSections ParseIniText(const std::string& text) {
    IniFile file;
    file.LoadFromText(text.data(), text.size());
    IniSections sections;
    for (const auto& [name, section] : file.Sections()) {
        // The entry is made even when the section has no keys, so an empty section still shows up
        // in the result.
        auto& keys = sections[name];
        for (const auto& [key, record] : section.keys)
            keys.emplace(key, record.value);
    }
    return sections;
}

bool LoadIniFile(const std::string& path, IniSections* out, std::string* error) {
    std::string reason;
    std::string content;
    // On failure *out keeps what it held; only a complete read replaces it.
    if (!ReadRegularTextFile(path.c_str(), kMaxIniFileBytes, &content, &reason)) {
        if (error != nullptr) *error = reason;
        return false;
    }
    if (error != nullptr) error->clear();
    *out = ParseIniText(content);
    return true;
}

// Only the exact spellings count as words. "true" goes on to LeadingInt, finds no digits and gives
// false; "2" and "-1" give true.
bool IniFlagValue(const std::string& value) {
    if (value == "True") return true;
    if (value == "False") return false;
    return LeadingInt(value) != 0;
}

const std::vector<PreGraphicsHook>& GetPreGraphicsHooks() {
    return g_hooks;
}

bool RunPreGraphicsHooks() {
    // One refused name in one section holds back the hooks of all sections, since they share the
    // flag.
    if (g_hookRefused) return false;
    for (const PreGraphicsHook& hook : g_hooks)
        Extension_RunPreGraphicsHook(hook.files.c_str(), "PreGraphicsInitialisation", hook.argument.c_str());
    return true;
}

void ApplyOptionsIniWindows(const IniSections& ini, const std::string& gameFolder) {
    g_hooks.clear();
    g_hookRefused = false;
    // A hook may stand in a section of any name. The map is sorted, so hooks are collected by
    // section name and not by their place in the file.
    for (const auto& [section, keys] : ini) {
        const auto file = keys.find("PreGraphicsInitFile");
        if (file == keys.end()) continue;
        const auto arg = keys.find("PreGraphicsInitArg");
        // A '|'-separated list of names, of which the libraries inside the
        // game folder are kept, in order.
        std::string files;
        // Keeps the general "tried files" message from following the specific one already printed
        // for a refused name in this section.
        bool refused = false;
        // Empty names are skipped: "a.dll||b.dll" gives a.dll and b.dll. If b.dll is not found
        // inside the folder and has no refusal reason, it is dropped silently and files is
        // "a.dll".
        std::stringstream names(file->second);
        std::string name;
        while (std::getline(names, name, '|')) {
            if (name.empty()) continue;
            std::string refusal;
            const std::string library = LibraryInsideFolder(name, gameFolder, &refusal);
            if (!refusal.empty()) {
                OutputConsole->Output("PreGraphicsInitFile %s cannot be loaded: %s\n", name.c_str(),
                                      refusal.c_str());
                g_hookRefused = true;
                refused = true;
                continue;
            }
            if (library.empty()) continue;
            if (!files.empty()) files += '|';
            files += name;
        }
        if (files.empty()) {
            if (!refused)
                DebugConsole->Output("Failed to initialized extension, tried files: %s.\n",
                                     file->second.c_str());
            continue;
        }
        g_hooks.push_back({files, arg != keys.end() ? arg->second : std::string()});
    }
    // A setting given on the command line takes precedence: the ini value is then not looked at.
    // The same holds for the sleep margin below.
    if (!g_CommandLine.vertexBufferFixed) {
        if (const std::string* v = Find(ini, "Windows", "VertexBufferMethod")) {
            const int32_t method = LeadingInt(*v);
            // A method outside 0 to 2 is ignored and the current one stays, unlike a negative
            // sleep margin, which is raised to 0.
            if (method >= 0 && method <= 2) g_VertexBufferMethod = method;
        }
    }
    if (!g_CommandLine.manualVSync) (void)Find(ini, "Windows", "AlternateSyncMethod");
    if (!g_CommandLine.sleepMarginGiven) {
        if (const std::string* v = Find(ini, "Windows", "SleepMargin")) {
            const int32_t margin = LeadingInt(*v);
            g_SleepMargin = margin < 0 ? 0 : margin;
        }
    }
}

void ReadOptionsIni(const IniSections& ini, const std::string& gameFolder) {
    ApplyOptionsIniWindows(ini, gameFolder);
    // A missing key counts as false, so each call overwrites all four orientation flags. Debug and
    // Trace below keep their values when their keys are missing.
    auto flag = [&](const char* key) {
        const std::string* v = Find(ini, "DEFAULT", key);
        return v != nullptr && IniFlagValue(*v);
    };
    g_OrientLandscape = flag("OrientLandscape");
    g_OrientLandscapeFlipped = flag("OrientLandscapeFlipped");
    g_OrientPortrait = flag("OrientPortrait");
    g_OrientPortraitFlipped = flag("OrientPortraitFlipped");
    if (const std::string* v = Find(ini, "DEFAULT", "Debug")) {
        // Debug and Trace are read as numbers, without the "True" and "False" words of
        // IniFlagValue.
        g_DebugMode = LeadingInt(*v) != 0;
        if (g_DebugMode) g_DebugOverlayState = 0x40000002;
    }
    if (const std::string* v = Find(ini, "DEFAULT", "Trace")) g_TraceSwitch = LeadingInt(*v) != 0;
}

bool ReadOptionsIniFile(const std::string& gameFolder, std::string* error) {
    IniSections ini;
    // An empty folder stands for the current directory; without this the path would be
    // "/options.ini" at the root.
    const std::string folder = gameFolder.empty() ? std::string(".") : gameFolder;
    if (!LoadIniFile(folder + "/options.ini", &ini, error)) return false;
    ReadOptionsIni(ini, gameFolder);
    return true;
}

const std::vector<std::pair<std::string, std::string>>& GetOptionConstants() {
    return g_constants;
}

void OPTN_ResetOptions() {
    g_OptionShowCursor = true;
    g_OptionAltEnter = true;
    g_OptionPauseInactive = false;
    g_OptionErrorEndsGame = false;
    g_ShowErrorDialogs = true;
    g_constants.clear();
}

namespace {
bool g_optnMalformed = false;
int32_t g_optnLoads = 0;
} // namespace

void OPTN_ResetState() {
    OPTN_ResetOptions();
    g_OrientLandscape = false;
    g_OrientLandscapeFlipped = false;
    g_OrientPortrait = false;
    g_OrientPortraitFlipped = false;
    g_CollisionCompatibility = false;
    g_FileSandboxDisabled = false;
    Audio_SetThrowOnError(false);
    Window_SetColour(0);
    g_GameVersionMajor = 0;
    g_GameVersionMinor = 0;
    g_GameVersionBuild = 0;
    g_GameVersionRevision = 0;
    g_hooks.clear();
    g_optnMalformed = false;
    g_optnLoads = 0;
}

const RunStateRow kOptionsRunState{"options", nullptr, &OPTN_ResetState};

int32_t OPTN_LoadCount() {
    return g_optnLoads;
}

bool OPTN_WasMalformed() {
    return g_optnMalformed;
}

namespace {

// A layout the reader does not know is no error; a malformed body is.
bool ReadOptions(const GameFileLoad& load, GameDataCursor& body) {
    // The load must run first, because it resets and sets the flag that OPTN_WasMalformed reads.
    // Version 3, for instance, gives false without the flag, and the chunk still counts as read.
    return OPTN_LoadBlock(body.Data(), static_cast<uint32_t>(body.Size()), load.base, load.size) ||
           !OPTN_WasMalformed();
}

} // namespace

const ChunkRow kOptionsChunk{chunktag::kOPTN, nullptr, &ReadOptions};

bool OPTN_LoadBlock(uint8_t* body, uint32_t length, uint8_t* base, uint64_t baseSize) {
    g_optnMalformed = false;
    // Counted before any check, so old layouts, unknown versions and malformed bodies are
    // included.
    ++g_optnLoads;
    auto malformed = [](const char* what) {
        g_optnMalformed = true;
        return gamefile::Malformed("OPTN", what);
    };
    GameDataCursor chunk(body, length);
    const int32_t first = chunk.S32(0);
    if (!chunk.Ok()) return malformed("shorter than its header");
    // The first word is read as signed: with its top bit set it is negative and a version number
    // follows at offset 4.
    if (first >= 0) return true; // old layout: nothing read
    const int32_t version = chunk.S32(4);
    if (!chunk.Ok()) return malformed("shorter than its header");
    if (version != 2) return false;
    const uint64_t flags = chunk.U64(8);
    const uint32_t colour = chunk.U32(20);
    const int32_t count = chunk.S32(60);
    // The sign is tested before the cast, which would turn -1 into a huge count. Each record takes
    // 8 bytes, so 3 constants need the bytes from 64 up to 88.
    if (!chunk.Ok() || count < 0 || !chunk.Has(64, static_cast<uint64_t>(count) * 8))
        return malformed("constants outside the chunk");

    // Resolve every constant first so that a malformed chunk sets nothing.
    GameDataCursor block(base, baseSize);
    std::vector<std::pair<const char*, const char*>> constants;
    // Stands after the bounds check, so the memory asked for is limited by the real size of the
    // chunk.
    constants.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        // Record 2 starts at 80, with the name reference at 80 and the value reference at 84. Both
        // are offsets into the game data block, not into the chunk.
        const uint64_t at = 64 + static_cast<uint64_t>(i) * 8;
        const char* name = block.Text(chunk.U32(at));
        const char* value = block.Text(chunk.U32(at + 4));
        constants.emplace_back(name != nullptr ? name : "", value != nullptr ? value : "");
    }
    if (!block.Ok()) return malformed("constant text outside the game data");

    // Shifts the full 64-bit word, since bits 32 and 33 are used as well.
    auto bit = [flags](int n) { return ((flags >> n) & 1u) != 0; };
    g_OptionShowCursor = bit(4);
    g_OptionAltEnter = bit(9);
    g_OptionPauseInactive = bit(15);
    g_OptionErrorEndsGame = bit(21);
    g_CollisionCompatibility = bit(27);
    g_FileSandboxDisabled = bit(28) && !WallpaperMode;
    // The switches of the value layer: all on unless the game clears or sets
    // their bits.
    ArrayCopyOnWrite = bit(29) ? 1 : 0;
    // Bits 30 to 33 work inverted: flags of 0 turn these four switches on, but leave
    // ArrayCopyOnWrite off.
    g_JSONStrictEndCheck = !bit(30);
    StrictNumberParsing = bit(31) ? 0 : 1;
    g_MethodOtherIsCaller = !bit(32);
    Audio_SetThrowOnError(!bit(33));
    Window_SetColour(colour);

    // Counts the constants used up by this first pass; the second pass skips the same two names,
    // so they never reach g_constants.
    size_t special = 0;
    for (const auto& [name, value] : constants) {
        if (std::strcmp(name, "@@SleepMargin") == 0) {
            g_SleepMargin = LeadingInt(value);
            ++special;
        } else if (std::strcmp(name, "@@DrawColour") == 0) {
            // Base 0 lets the prefix choose the number system: "0xFF" is 255, "010" is 8 and "255"
            // is 255.
            const auto colour = static_cast<uint32_t>(std::strtoul(value, nullptr, 0));
            SetDrawColourWord(colour);
            SetDefaultDrawColour(colour);
            ++special;
        }
    }
    g_constants.clear();
    // Cannot go below zero, as special counts entries of the same list. It is an upper bound,
    // because version constants are not stored either.
    g_constants.reserve(constants.size() - special);
    for (const auto& [name, value] : constants) {
        if (std::strcmp(name, "@@SleepMargin") == 0 || std::strcmp(name, "@@DrawColour") == 0) continue;
        if (std::strcmp(name, "@@VersionMajor") == 0) {
            g_GameVersionMajor = LeadingInt(value);
        } else if (std::strcmp(name, "@@VersionMinor") == 0) {
            g_GameVersionMinor = LeadingInt(value);
        } else if (std::strcmp(name, "@@VersionBuild") == 0) {
            g_GameVersionBuild = LeadingInt(value);
        } else if (std::strcmp(name, "@@VersionRevision") == 0) {
            g_GameVersionRevision = LeadingInt(value);
        } else {
            // Other names are kept in chunk order, repeated ones included; for a repeated version
            // constant the last value wins.
            g_constants.emplace_back(name, value);
        }
    }
    return true;
}
