/*
 * Holds the audio module's three switches and turns library status codes into console output or
 * runtime errors. Audio_Guard reads the first two switches to decide whether a wrapper may call
 * the library, and ReportAudioStatus reads the third to choose how a failure is reported.
 */
#include "Files/Sound/Audio_Interface.h"

#include "Files/Audio/VVAL.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Platform/Console.h"

namespace {

bool g_noAudio = false;
bool g_initialised = false;
bool g_throwOnError = false;

constexpr const char* kUnknownError = "Unknown vval error - please report this as a bug!\n";

} // namespace

void Audio_SetNoAudio(bool noAudio) {
    g_noAudio = noAudio;
}

bool Audio_NoAudio() {
    return g_noAudio;
}

void Audio_SetInitialised(bool initialised) {
    g_initialised = initialised;
}

bool Audio_IsInitialised() {
    return g_initialised;
}

void Audio_SetThrowOnError(bool throwOnError) {
    g_throwOnError = throwOnError;
}

bool Audio_ThrowOnError() {
    return g_throwOnError;
}

bool Audio_Guard(const char* name) {
    // Tested before the initialised switch, so that a run without audio prints no warnings.
    if (g_noAudio) return false;
    if (!g_initialised) {
        DebugConsole->Output("Warning: Prevented call into an uninitialised vval from %s\n", name);
        return false;
    }
    return true;
}

int32_t ReportAudioStatus(int32_t code) {
    switch (code) {
    case VVAL_OK:
    case VVAL_EMPTY:
        break;
    case VVAL_FAILED:
    case VVAL_NOT_INITIALISED:
    case VVAL_NULL_ARGUMENT:
    case VVAL_UNKNOWN_INSTANCE:
        ConsolePrintf("Error: %s", VVAL_GetLastError());
        break;
    case VVAL_NOT_ALLOWED:
    case VVAL_UNKNOWN_ID:
    case VVAL_OUT_OF_RANGE:
        // Only this group and unknown codes look at the switch; the group above prints whatever
        // its setting.
        if (g_throwOnError) RaiseRuntimeErrorText(VVAL_GetLastError());
        ConsolePrintf("Error: %s", VVAL_GetLastError());
        break;
    default:
        // The code is not one known here, so the fixed text is used in place of the library's last
        // error.
        if (g_throwOnError) RaiseRuntimeErrorText(kUnknownError);
        ConsolePrintf("Error: %s", kUnknownError);
        break;
    }
    return code;
}
