#include "Core/ErrorReport.h"

#include "Core/Debugger.h"

#include "Core/Code.h"
#include "Core/Exception.h"
#include "Core/Internal/VMExec.h"
#include "Core/Main.h"
#include "Core/RValue.h"
#include "Core/RunState.h"
#include "Core/RuntimeOptions.h"
#include "Platform/Console.h"
#include "Platform/MainThread.h"
#include "Platform/MemoryManager.h"
#include "Platform/MessageBox.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

uint8_t g_ErrorOccurred = 0;
uint8_t g_ErrorEnding = 0;
int32_t g_RunnerExitCode = 0;

namespace {
void (*g_errorExitHook)(void* context) = nullptr;
void* g_errorExitContext = nullptr;
bool g_exitingAfterError = false;
} // namespace

void SetErrorExitHook(void (*hook)(void* context), void* context) {
    g_errorExitHook = hook;
    g_errorExitContext = context;
}

void ExitAfterError(int32_t code) {
    if (g_exitingAfterError) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    g_exitingAfterError = true;
    if (g_errorExitHook != nullptr) {
        try {
            g_errorExitHook(g_errorExitContext);
        } catch (...) {
            // A failure of the shutdown itself leaves the exit as it is.
            std::fflush(nullptr);
            std::_Exit(code);
        }
    }
    std::fflush(nullptr);
    std::exit(code);
}
const char* g_pShaderCompileName = nullptr;
bool g_ShaderCompileFragment = false;
ErrorDialogRecord g_ErrorDialog;

namespace {

// The full text of one error is cut at this many characters, less one.
constexpr size_t kErrorTextSize = 32768;
// The event types with a header of their own.
constexpr int32_t kNoEvent = -1;
constexpr int32_t kRoomCreationCode = -2;
constexpr int32_t kTimelineMoment = 100000;

char* g_lastErrorText = nullptr;

class NullErrorReportContext final : public IErrorReportContext {
public:
    void GetEvent(int32_t* type, int32_t* subtype, int32_t* object, int32_t* actionIndex) override {
        *type = kNoEvent;
        *subtype = -1;
        *object = -1;
        *actionIndex = 0;
    }
    const char* GetEventName(int32_t, int32_t) override { return ""; }
    const char* GetObjectName(int32_t) override { return ""; }
    const char* GetTimeLineName(int32_t) override { return ""; }
    const char* GetRoomName() override { return ""; }
    void ClearInput() override {}
};

NullErrorReportContext g_nullContext;
IErrorReportContext* g_context = &g_nullContext;

const char* OrEmpty(const char* text) {
    return text != nullptr ? text : "";
}

// One stack entry of a trace frame: "%s (line %d)", or the bare name when
// the line is negative. A memory-manager block.
char* FormatFrame(const ScriptTraceFrame* frame) {
    const char* name = OrEmpty(frame->name);
    char line[1024];
    if (frame->line < 0)
        std::snprintf(line, sizeof(line), "%s", name);
    else
        std::snprintf(line, sizeof(line), "%s (line %d)", name, frame->line);
    return DuplicateString(line);
}

// The compiled event functions are named "qxl_Object_" + object + "_" +
// event + "_" + number: the number formed by the trailing digits, or -1
// when the name is not one of them.
int32_t EventFunctionNumber(const char* name) {
    if (name == nullptr || std::strncmp(name, "qxl_Object", 10) != 0) return -1;
    const size_t length = std::strlen(name);
    size_t start = length;
    while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9')
        --start;
    int32_t number = 0;
    for (size_t i = start; i < length && number < 100000000; ++i)
        number = number * 10 + (name[i] - '0');
    return number;
}

// Where the error happened in the code: the running code, its function
// name and line, the action number.
struct CodePosition {
    const VMExec* exec = nullptr; // the interpreter run, null when none
    bool debugInfo = false;
    const char* functionName = nullptr;
    int32_t line = -1;
    int32_t actionNumber = 1;
    // The text of the line when the debug file's line table gave it.
    std::string lineText;
    bool haveLineText = false;
};

CodePosition FindCodePosition(int32_t actionIndex) {
    CodePosition position;
    position.actionNumber = actionIndex + 1;
    position.exec = g_pCurrentExec;
    if (position.exec != nullptr && position.exec->pFunctionName != nullptr &&
        position.exec->pLineTable != nullptr) {
        position.debugInfo = true;
        position.functionName = position.exec->pFunctionName;
        const char* lineText = nullptr;
        position.line = GetSourceLines().LineOf(*position.exec, &lineText);
        if (lineText != nullptr) {
            position.lineText = lineText;
            position.haveLineText = true;
        }
        // A compiled event function carries its number in its name.
        const int32_t number = EventFunctionNumber(position.functionName);
        if (number >= 0) position.actionNumber = number;
    }
    const ScriptTraceFrame* head = GetScriptTraceChain();
    // The innermost frame names the failing function; its line stands in
    // when the interpreter has none.
    if (head != nullptr) {
        position.functionName = head->name;
        if (!position.debugInfo) position.line = head->line;
    }
    return position;
}

// The text of line `line` (counted from 0) of the source, cut at its end.
std::string SourceLine(const char* source, int32_t line) {
    if (source == nullptr || line < 0) return {};
    const char* at = source;
    for (int32_t i = 0; i < line && at != nullptr; ++i) {
        at = std::strchr(at, '\n');
        if (at != nullptr) ++at;
    }
    if (at == nullptr) return {};
    return std::string(at, std::strcspn(at, "\r\n"));
}

// The header: which place of the game the error happened in, and the
// message.
void FormatHeader(char* out, size_t size, const char* message, int32_t type, int32_t subtype, int32_t object,
                  int32_t actionNumber) {
    IErrorReportContext& context = GetErrorReportContext();
    if (type == kRoomCreationCode) {
        std::snprintf(out, size, "FATAL ERROR in Room Creation Code for room %s\n\n\n%s\n",
                      OrEmpty(context.GetRoomName()), message);
    } else if (type == kTimelineMoment) {
        std::snprintf(out, size, "ERROR in action number %d\nat time step%d of time line %s:\n%s",
                      actionNumber, subtype, OrEmpty(context.GetTimeLineName(object)), message);
    } else if (type == kNoEvent) {
        // Outside every event only a shader compilation names its place; any
        // other error is its message alone.
        if (g_pShaderCompileName != nullptr)
            std::snprintf(out, size, "FATAL ERROR in %s Shader compilation\n\nShaderName: %s\n\n\n%s\n",
                          g_ShaderCompileFragment ? "Fragment" : "Vertex", g_pShaderCompileName, message);
        else
            std::snprintf(out, size, "%s", message);
    } else {
        std::snprintf(out, size, "ERROR in action number %d\nof %s for object %s:\n%s", actionNumber,
                      OrEmpty(context.GetEventName(type, subtype)), OrEmpty(context.GetObjectName(object)),
                      message);
    }
}

} // namespace

IErrorReportContext& GetErrorReportContext() {
    return *g_context;
}

void SetErrorReportContext(IErrorReportContext* context) {
    g_context = context != nullptr ? context : &g_nullContext;
}

void ErrorReport_ResetState() {
    if (g_lastErrorText != nullptr) MEMORY_FREE(g_lastErrorText);
    g_lastErrorText = nullptr;
    g_ErrorOccurred = 0;
    g_ErrorEnding = 0;
    g_ErrorDialog = ErrorDialogRecord();
}

const RunStateRow kErrorReportsRunState{"error reports", nullptr, &ErrorReport_ResetState};

void SetLastErrorText(const char* text) {
    char* copy = DuplicateString(OrEmpty(text));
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

    int32_t type = kNoEvent;
    int32_t subtype = -1;
    int32_t object = -1;
    int32_t actionIndex = 0;
    GetErrorReportContext().GetEvent(&type, &subtype, &object, &actionIndex);
    const CodePosition position = FindCodePosition(actionIndex);

    // The long text: the header, a line end and the code position (cut at
    // 32,767 characters).
    static char header[kErrorTextSize];
    FormatHeader(header, sizeof(header), message, type, subtype, object, position.actionNumber);
    static char longText[kErrorTextSize];
    int used = std::snprintf(longText, sizeof(longText), "%s\n", header);
    if (used >= 0 && static_cast<size_t>(used) < sizeof(longText) && position.exec != nullptr) {
        const CCode* code = position.exec->pCode;
        if (position.debugInfo) {
            const std::string source =
                position.haveLineText
                    ? position.lineText
                    : SourceLine(code != nullptr ? code->m_pSource : nullptr, position.line);
            std::snprintf(longText + used, sizeof(longText) - static_cast<size_t>(used),
                          " at %s (line %d) - %s\n", OrEmpty(position.functionName), position.line,
                          source.c_str());
        } else {
            const char* name = position.exec->pName != nullptr ? position.exec->pName
                               : code != nullptr               ? code->m_pName
                                                               : nullptr;
            std::snprintf(longText + used, sizeof(longText) - static_cast<size_t>(used), "at %s\n",
                          OrEmpty(name));
        }
    }

    if (!noThrow) {
        const ScriptTraceFrame* head = GetScriptTraceChain();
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
        const char* script = position.functionName;
        if (script == nullptr && position.exec != nullptr && position.exec->pCode != nullptr)
            script = position.exec->pCode->m_pName;
        RValue exception;
        BuildExceptionStruct(&exception, message, longText, script != nullptr ? script : "unknown",
                             position.line, stack, count);
        if (stack != nullptr) MEMORY_FREE(stack);
        throw VVQXLException(exception);
    }

    ShowUncaughtError(longText, fatal);
}

std::string FormatErrorDialogText(const char* text) {
    std::string out = "\r\n" + std::string(43, '_') + "\r\n";
    for (const char* at = OrEmpty(text); *at != '\0'; ++at) {
        const char c = *at;
        if (c == '\t') {
            out.append(7, ' ');
        } else if (c == '\r' || c == '\n') {
            // A CR-LF or LF-CR pair ends one line.
            const char pair = c == '\r' ? '\n' : '\r';
            if (at[1] == pair) ++at;
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

bool ShowErrorDialog(const char* text, bool canIgnore) {
    g_ErrorDialog.text = FormatErrorDialogText(text);
    g_ErrorDialog.canIgnore = canIgnore;
    GetDebuggerListener().BeforeErrorDialog(g_ErrorDialog.text.c_str());
    return ShowErrorCodeDialog(g_ErrorDialog.text.c_str(), canIgnore);
}

void ShowUncaughtError(const char* text, bool abort) {
    if (g_ErrorEnding != 0) return;
    text = OrEmpty(text);
    bool end = g_OptionErrorEndsGame || abort;
    const bool dialog = !g_Headless && g_ShowErrorDialogs;
    if (dialog) {
        if (end)
            ShowErrorDialog(text, false);
        else
            end = ShowErrorDialog(text, true);
    }
    // A text that no dialog showed on a display goes to standard error.
    if (!dialog || !MessageBox_HasDisplay()) WriteMessageToStandardError(text);
    GetErrorReportContext().ClearInput();
    SetLastErrorText(text);
    if (g_InUnhandledExceptionHandler == 0) DebugConsole->Output("ERROR!!! :: %s\n", text);
    g_ErrorOccurred = 1;
    if (end) {
        g_ErrorEnding = 1;
        RoomChangeRequest = kRoomChangeFatalEnd;
        PostQuitToGame();
    }
}
