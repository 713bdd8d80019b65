// Script runtime errors raised by native code.
//
// RaiseRuntimeError formats a printf-style message into 1,024 bytes (longer
// messages are cut) and hands it to the error builder, which adds the script
// context and call stack and throws a VVQXLException. Once the game's
// unhandled-exception handler has run, runtime errors only set the
// pending-error flag and return; callers then carry on with their fallback.
#pragma once

#include "Core/Exception.h"

#include <cstdint>

inline constexpr int kRuntimeErrorTextSize = 1024;

// Set by a runtime error raised while errors may no longer throw; cleared
// when a code entry starts.
extern uint8_t g_PendingRuntimeError;

// Runtime errors return to their caller in the in-handler case.
#define RUNTIME_ERROR_MAY_RETURN 1

void RaiseRuntimeError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same with text as the message (no formatting).
void RaiseRuntimeErrorText(const char* text);
