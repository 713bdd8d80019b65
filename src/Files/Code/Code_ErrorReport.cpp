#include "Files/Code/Code_ErrorReport.h"

#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/RValue.h"
#include "Platform/Console.h"
#include "Platform/MainThread.h"
#include "Platform/MemoryManager.h"
#include "Platform/MessageBox.h"

#include <cstdio>

uint8_t g_ErrorOccurred = 0;
uint8_t g_ErrorEnding = 0;
int32_t g_RunnerExitCode = 0;

namespace {

// The full text of one error is cut at this many characters.
constexpr size_t kErrorTextSize = 32768;

char* g_lastErrorText = nullptr;

// One stack entry of a trace frame: "%s (line %d)", or the bare name when
// the line is negative. A memory-manager block.
char* FormatFrame(const ScriptTraceFrame* frame) {
    const char* name = frame->name != nullptr ? frame->name : "";
    char line[1024];
    if (frame->line < 0)
        std::snprintf(line, sizeof(line), "%s", name);
    else
        std::snprintf(line, sizeof(line), "%s (line %d)", name, frame->line);
    return DuplicateString(line);
}

} // namespace

void ErrorReport_ResetState() {
    if (g_lastErrorText != nullptr) MEMORY_FREE(g_lastErrorText);
    g_lastErrorText = nullptr;
    g_ErrorOccurred = 0;
    g_ErrorEnding = 0;
}

void SetLastErrorText(const char* text) {
    char* copy = DuplicateString(text != nullptr ? text : "");
    if (g_lastErrorText != nullptr) MEMORY_FREE(g_lastErrorText);
    g_lastErrorText = copy;
}

const char* GetLastErrorText() {
    return g_lastErrorText != nullptr ? g_lastErrorText : "";
}

void BuildAndRaiseError(const char* message, bool fatal, bool noThrow) {
    if (message == nullptr) message = "";

    if (!IsMainThread()) {
        // Script values and the trace chain belong to the main thread.
        DebugConsole->Output("ERROR!!! :: %s\n", message);
        if (noThrow) return;
        RValue text;
        CreateStringValue(&text, message);
        throw VVQXLException(text);
    }

    // The innermost frame names the failing function; the stack lists every
    // frame, innermost first.
    const ScriptTraceFrame* head = GetScriptTraceChain();
    const char* scriptName = head != nullptr && head->name != nullptr ? head->name : "unknown";
    const int32_t line = head != nullptr ? head->line : -1;

    // The long text: the message and a line end (cut at 32,767 characters).
    static char longText[kErrorTextSize];
    std::snprintf(longText, sizeof(longText), "%s\n", message);

    if (!noThrow) {
        int32_t count = 0;
        for (const ScriptTraceFrame* frame = head; frame != nullptr; frame = frame->previous)
            ++count;
        char** stack = nullptr;
        if (count > 0) {
            stack = static_cast<char**>(MEMORY_ALLOC(uint64_t(count) * sizeof(char*)));
            if (stack == nullptr) count = 0;
            int32_t i = 0;
            for (const ScriptTraceFrame* frame = head; frame != nullptr && i < count; frame = frame->previous)
                stack[i++] = FormatFrame(frame);
        }
        RValue exception;
        BuildExceptionStruct(&exception, message, longText, scriptName, line, stack, count);
        if (stack != nullptr) MEMORY_FREE(stack);
        throw VVQXLException(exception);
    }

    ShowUncaughtError(longText, fatal);
}

void ShowUncaughtError(const char* text, bool abort) {
    if (g_ErrorEnding != 0) return;
    if (text == nullptr) text = "";
    ShowMessageBoxUtf8(text);
    SetLastErrorText(text);
    if (g_InUnhandledExceptionHandler == 0) DebugConsole->Output("ERROR!!! :: %s\n", text);
    g_ErrorOccurred = 1;
    if (abort) g_ErrorEnding = 1;
}
