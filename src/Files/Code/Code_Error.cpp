/*
 * Turns a printf-style or finished message into a script error through BuildAndRaiseError. A
 * formatted message longer than the local buffer is cut by vsnprintf, and a null text is raised as
 * an empty one.
 */
#include "Files/Code/Code_Error.h"

#include "Files/Run/RunErrors.h"

#include <cstdarg>
#include <cstdio>

uint8_t g_PendingRuntimeError = 0;

void RaiseRuntimeError(const char* format, ...) {
    if (g_InUnhandledExceptionHandler != 0) {
        g_PendingRuntimeError = 1;
        return;
    }
    char message[kRuntimeErrorTextSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    RaiseRuntimeErrorText(message);
}

void RaiseRuntimeErrorText(const char* text) {
    if (g_InUnhandledExceptionHandler != 0) {
        g_PendingRuntimeError = 1;
        return;
    }
    BuildAndRaiseError(text != nullptr ? text : "", true, false);
}
