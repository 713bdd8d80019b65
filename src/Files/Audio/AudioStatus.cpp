/*
 * Turns a status code from the audio library into console output or a runtime error, using one
 * process-wide flag to choose between them, and hands the code back so that a call can be wrapped
 * without losing its result.
 */
#include "Files/Audio/AudioStatus.h"

#include "Files/Audio/VVAL_Internal.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"

namespace {

bool g_throwOnError = false;

constexpr const char* kUnknownError = "Unknown vval error - please report this as a bug!\n";

} // namespace

int32_t ReportAudioStatus(int32_t code) {
    switch (code) {
    case VVAL_OK:
    case VVAL_EMPTY:
        break;
    // These four print even while the flag is set.
    case VVAL_FAILED:
    case VVAL_NOT_INITIALISED:
    case VVAL_NULL_ARGUMENT:
    case VVAL_UNKNOWN_INSTANCE:
        ConsolePrintf("Error: %s", VVAL_GetLastError());
        break;
    case VVAL_NOT_ALLOWED:
    case VVAL_UNKNOWN_ID:
    case VVAL_OUT_OF_RANGE:
        if (g_throwOnError) {
            RaiseRuntimeErrorText(VVAL_GetLastError());
        } else {
            ConsolePrintf("Error: %s", VVAL_GetLastError());
        }
        break;
    // Codes outside the list use the fixed text instead of asking the library for its last error.
    default:
        if (g_throwOnError) {
            RaiseRuntimeErrorText(kUnknownError);
        } else {
            ConsolePrintf("Error: %s", kUnknownError);
        }
        break;
    }
    return code;
}

void SetAudioThrowOnError(bool on) {
    g_throwOnError = on;
}

bool GetAudioThrowOnError() {
    return g_throwOnError;
}

bool AudioLibraryIsUp() {
    return VVAL_GetMixer() != nullptr;
}
