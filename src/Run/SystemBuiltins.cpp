/*
 * Answers game code's questions about the system and the machine, and opens addresses in the
 * browser. Two tables of functions and one of variables tie script names to the handlers, and the
 * three constants at the end are what the rest of the program sees of them. Variable getters write
 * through their out pointer, while functions write into the result and read args. Handlers are
 * mostly thin calls into the platform layer. The longer paths are os_get_info, which builds a map
 * under the data-structure lock, and UrlOpen, which three built-ins share. Nothing is remembered
 * here between calls.
 */
#include "Run/SystemBuiltins.h"

#include "Base/Digest.h"
#include "Base/WallpaperMode.h"
#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Main.h"
#include "Data/DSHandles.h"
#include "Data/DSMap.h"
#include "Data/DSSecureSave.h"
#include "Extensions/Extensions.h"
#include "Graphics/GraphicsDevice.h"
#include "Graphics/GraphicsWindow.h"
#include "Objects/InstanceVariables.h"
#include "Platform/Console.h"
#include "Platform/Graphics/GpuDevice.h"
#include "Platform/System/OsServices.h"
#include "Platform/WindowServices.h"
#include "Storage/GameBundle.h"
#include "Storage/SaveArea.h"

#include <cstring>
#include <string>
#include <strings.h>

namespace {

// Whatever the result held is released first: overwriting the kind of a counted value would lose
// the reference it holds.
void SetBool(RValue& result, bool on) {
    result.ReleaseIfCounted();
    result.val = on ? 1.0 : 0.0;
    result.flags = 0;
    result.kind = VALUE_BOOL;
}

// The kind is masked before the comparison, so extra bits stored beside the base kind do not hide
// a string. The caller must know that args[n] exists.
bool IsString(const RValue* args, int n) {
    return (args[n].kind & KIND_MASK) == VALUE_STRING;
}

// ---- Variables ---------------------------------------------------------------

template <const double* kValue>
bool GetFixed(CInstance*, int32_t, RValue* out) {
    // The constant's address is a template argument, so each constant gets a plain function of its
    // own that fits a table row without any extra context.
    SetVariableNumber(out, *kValue);
    return true;
}
bool GetOsVersion(CInstance*, int32_t, RValue* out) {
    SetVariableNumber(out, GetOSVersion());
    return true;
}
template <bool kWidth>
bool GetBrowserSize(CInstance*, int32_t, RValue* out) {
    // The size is read from the device state at each call, so nothing here has to be updated when
    // it changes.
    SetVariableNumber(out, kWidth ? GraphicsDevice().windowWidth : GraphicsDevice().windowHeight);
    return true;
}

// The system kind this runner answers: the desktop runner's, whose
// behaviour (virtual-key codes, file rules, window) this one keeps.
constexpr double kOsTypeValue = 0;
constexpr double kNoDeviceValue = -1;
constexpr double kNoBrowserValue = -1;

constexpr BuiltinVariableRow kOsVariableRows[] = {
    {"os_type", GetFixed<&kOsTypeValue>, nullptr},
    {"os_device", GetFixed<&kNoDeviceValue>, nullptr},
    {"os_version", GetOsVersion, nullptr},
    {"os_browser", GetFixed<&kNoBrowserValue>, nullptr},
    {"browser_width", GetBrowserSize<true>, nullptr},
    {"browser_height", GetBrowserSize<false>, nullptr},
};

// ---- Machine facts -------------------------------------------------------------

// The machine's identifier, shown only as its SHA-1 so that no game reads the
// raw identifier; "NOT SUPPORTED" when there is none.
std::string MachineIdentifierDigest() {
    // Starts as null so that a call that supplies no identifier ends in the unsupported text
    // below. The text is copied into a std::string before the buffer is freed, because this
    // function owns the buffer.
    char* identifier = nullptr;
    GetMachineIdentifier(&identifier);
    std::string shown = identifier != nullptr ? identifier : kMachineIdentifierUnsupported;
    MEMORY_FREE(identifier);
    // The comparison is by content, so the unsupported text is returned readable and never hashed.
    if (shown == kMachineIdentifierUnsupported) return shown;
    SHA1Context context;
    SHA1Reset(&context);
    // Only the characters are hashed, not the terminating zero; including it would change every
    // digest.
    SHA1Input(&context, reinterpret_cast<const uint8_t*>(shown.data()), static_cast<uint32_t>(shown.size()));
    SHA1Result(&context);
    // A SHA-1 digest is 20 bytes, so its text is 40 hexadecimal digits plus the terminating zero:
    // 41.
    char text[41];
    SHA1DigestText(&context, text);
    return text;
}

// Stores a raw pointer under the key. A null pointer is stored too, so the key is still added to
// the map.
void AddPointer(int32_t map, const char* key, void* pointer) {
    RValue value;
    value.ptr = pointer;
    value.flags = 0;
    value.kind = VALUE_PTR;
    DsMapAddStringKeyed(map, key, value);
}

// A new map of the graphics adapter, the device handles, the machine's
// identifier digest and the word size.
void F_OsGetInfo(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // Held to the end of the function, so the map is created, filled and handed out under one
    // lock.
    DsMutexScope lock;
    const std::string adapter = GetGpuDevice().Info().renderer;
    // Only the description carries a text; the other seven rows carry 0 and a null text. The rows
    // hold bare pointers, so the adapter string must outlive the call that builds the map.
    const DsMapPair pairs[] = {
        {"video_adapter_description", 0, adapter.c_str()},
        {"video_adapter_vendorid", 0, nullptr},
        {"video_adapter_deviceid", 0, nullptr},
        {"video_adapter_subsysid", 0, nullptr},
        {"video_adapter_revision", 0, nullptr},
        {"video_adapter_dedicatedvideomemory", 0, nullptr},
        {"video_adapter_dedicatedsystemmemory", 0, nullptr},
        {"video_adapter_sharedsystemmemory", 0, nullptr},
    };
    const int32_t map = CreateDsMapFromPairs(static_cast<int32_t>(std::size(pairs)), pairs);
    // This key carries the window services' device handle, whatever graphics system is behind it.
    // The context and swapchain keys exist but hold null.
    AddPointer(map, "video_d3d11_device", GetWindowServices().GraphicsDevice());
    AddPointer(map, "video_d3d11_context", nullptr);
    AddPointer(map, "video_d3d11_swapchain", nullptr);
    const std::string udid = MachineIdentifierDigest();
    RValue text;
    CreateStringValue(&text, udid.c_str());
    DsMapAddStringKeyed(map, "udid", text);
    // Drops this function's own hold on the string once it has been added; without this the local
    // reference would be left over.
    text.ReleaseIfCounted();
    DsMapAddReal(map, "is64bit", 1);
    // The result is a handle tagged with the map type, not a bare number.
    SetDsHandleValue(&result, kDsMapTypeId, map);
}

void F_OsGetLanguage(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetStringValue(&result, GetOSLanguage());
}

void F_OsGetRegion(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetStringValue(&result, GetOSRegion());
}

template <bool kX>
void F_DisplayGetDpi(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, kX ? GetDisplayDpiX() : GetDisplayDpiY());
}

// (optional attempt_connection 0 to 3): true while a network is connected.
void F_OsIsNetworkConnected(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // A missing argument counts as 1. The value is only range checked: 0 to 3 all lead to the same
    // query, while -1 or 4 raises the error.
    const int32_t attempt = argc > 0 ? GetArgInt32(args, 0) : 1;
    // Set before the check so that the result is already a valid false when the error is raised.
    SetBool(result, false);
    if (attempt < 0 || attempt > 3)
        RaiseRuntimeError(
            "os_is_network_connected called with unsupported attempt_connection parameter (%d)\n", attempt);
    SetBool(result, OsIsNetworkConnected());
}

void F_OsIsPaused(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // Answers with a real 1 or 0, as window_has_focus does, and not with the bool kind that
    // os_is_network_connected uses.
    SetReal(result, PauseEventActive() ? 1 : 0);
}

void F_WindowHasFocus(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, Window_HasFocus() ? 1 : 0);
}

// ---- Opening addresses -----------------------------------------------------------

bool StartsWithNoCase(const char* text, const char* prefix) {
    // Compares only as many characters as the prefix has: "FILE:/a" matches "file:/", and the
    // shorter "file" does not, because its end differs from the colon.
    return strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

// url_open and its two siblings: a name without a scheme is a file of the
// bundle, opened as a file address; any other address but file: and
// javascript: ones goes to the browser. 0 when the browser started, else 1.
void UrlOpen(RValue& result, const char* name, int argc, RValue* args) {
    // The live wallpaper check comes before the result or the arguments are touched.
    RefuseInLiveWallpaper(name);
    SetReal(result, 0);
    if (argc != 1) RaiseRuntimeError("Illegal argument count");
    if (!IsString(args, 0)) RaiseRuntimeError("Illegal argument type");
    const char* text = GetArgString(args, 0);
    const char* colon = std::strchr(text, ':');
    if (colon == nullptr || colon == text + 1) {
        // A file the game wrote or downloaded is never handed to the
        // browser: only the game's own files are.
        if (SaveAreaFileExists(text)) {
            DebugConsole->Output("url_open: a file of the save area is not opened: %s\n", text);
            SetReal(result, 1);
            return;
        }
        if (!BundleFileExists(text))
            RaiseRuntimeError(
                "Protocol missing from URL. Should start with http, https, mailto etc or reference a "
                "saved or included file.");
        const std::string path = BundlePathOf(text);
        if (!path.empty()) {
            SetReal(result, OpenFileURL(path.c_str()));
            return;
        }
    }
    // Bundle files have already returned through OpenFileURL above, so this refusal does not
    // affect the file addresses made for them.
    if (StartsWithNoCase(text, "file:/") || StartsWithNoCase(text, "javascript:"))
        RaiseRuntimeError("Requested URI protocol is not supported.");
    SetReal(result, OpenURL(text));
}

void F_UrlOpen(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    UrlOpen(result, "url_open", argc, args);
}

// The extra arguments are not read.
void F_UrlOpenExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // UrlOpen accepts exactly one argument, so two are reported as 1. A count of 0 is passed on
    // unchanged and still raises the argument count error.
    UrlOpen(result, "url_open_ext", argc > 0 ? 1 : argc, args);
}

void F_UrlOpenFull(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    UrlOpen(result, "url_open_full", argc > 0 ? 1 : argc, args);
}

void F_UrlGetDomain(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetStringValue(&result, "localhost");
}

// ---- Nothing to do on this platform ---------------------------------------------

// The orientation lock and the permissions: no such thing here.
void F_AnswerZero(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, 0);
}

// No power-save control here; the result is left alone.
void F_OsPowersaveEnable(RValue&, CInstance*, CInstance*, int, RValue*) {}

constexpr BuiltinRow kInfoRows[] = {
    {"os_get_info", F_OsGetInfo, 0},
    {"os_get_language", F_OsGetLanguage, 0},
    {"os_get_region", F_OsGetRegion, 0},
};

// The number in each row is the argument count. The header promises registration order, so keep
// the existing rows in their places.
constexpr BuiltinRow kPlatformRows[] = {
    {"display_get_dpi_x", F_DisplayGetDpi<true>, 0},
    {"display_get_dpi_y", F_DisplayGetDpi<false>, 0},
    {"os_is_network_connected", F_OsIsNetworkConnected, 0},
    {"os_is_paused", F_OsIsPaused, 0},
    {"window_has_focus", F_WindowHasFocus, 0},
    {"url_open", F_UrlOpen, 1},
    {"url_open_ext", F_UrlOpenExt, 2},
    {"url_open_full", F_UrlOpenFull, 3},
    {"url_get_domain", F_UrlGetDomain, 1},
    {"os_lock_orientation", F_AnswerZero, 1},
    {"os_set_orientation_lock", F_AnswerZero, 2},
    {"os_powersave_enable", F_OsPowersaveEnable, 1},
    {"os_request_permission", F_AnswerZero, 1},
    {"os_check_permission", F_AnswerZero, 1},
};

} // namespace

// The header's extern declarations give these constants external linkage; a const defined without
// one would be private to this file.
const BuiltinRows kVurnPlatformInfoBuiltins{kInfoRows};
const BuiltinRows kVurnPlatformBuiltins{kPlatformRows};
const std::span<const BuiltinVariableRow> kOsBuiltinVariableRows{kOsVariableRows};
