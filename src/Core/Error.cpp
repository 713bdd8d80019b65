#include "Core/Error.h"

#include "Core/ErrorReport.h"
#include "Platform/MemoryManager.h"

#include <cstdarg>
#include <cstdio>

uint8_t g_PendingRuntimeError = 0;

namespace {

// A failed allocation on the main thread raises its message as a runtime
// error, from the first allocation of the process on.
class RaiseOutOfMemory final : public IOutOfMemoryHandler {
public:
    void OutOfMemory(const char* message) override { RaiseRuntimeErrorText(message); }
};
constinit RaiseOutOfMemory g_raiseOutOfMemory;
[[maybe_unused]] const bool g_outOfMemoryRaises =
    (MemoryManager_SetOutOfMemoryHandler(&g_raiseOutOfMemory), true);

} // namespace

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
