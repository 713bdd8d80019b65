// Script exceptions.
//
// Runtime errors and script `throw` statements travel as VVQXLException, whose
// only content is one script value: normally an exception struct of class
// "VVQXLException" with "message", "longMessage", "script", "line" and
// "stacktrace" (an array of "%s (line %d)" texts, innermost first). Compiled
// code catches it with `catch (VVQXLException&)`. Whatever reaches the frame
// loop is reported once by ReportUnhandledException: through the game's
// handler (exception_unhandled_handler) when one is set, otherwise as a banner
// of the long message and the stack trace; then the process ends.
//
// Everything here belongs to the main thread.
#pragma once

#include "Core/RValue.h"
#include "Platform/RunStateRow.h"

#include <cstdint>

class CInstance;
struct VMExec;

// The exception object: exactly one value, copied bit for bit.
class VVQXLException {
public:
    VVQXLException() = default;
    explicit VVQXLException(const RValue& thrown) { CopyBits(thrown); }
    VVQXLException(const VVQXLException& other) { CopyBits(other.value); }
    VVQXLException& operator=(const VVQXLException& other) {
        CopyBits(other.value);
        return *this;
    }

    // The "message" text of an exception struct, the text of a string value,
    // the empty text otherwise. Valid while the value lives.
    const char* what() const noexcept;

    RValue value;

private:
    void CopyBits(const RValue& from) {
        value.v64 = from.v64;
        value.flags = from.flags;
        value.kind = from.kind;
    }
};
static_assert(sizeof(VVQXLException) == sizeof(RValue), "VVQXLException holds exactly one value");

// True for a struct value whose class name is "VVQXLException".
bool IsExceptionStruct(const RValue* value);

// Builds the exception struct into out (treated as uninitialised). The stack
// texts (memory-manager blocks) are taken over: copied into the array and
// freed. Null texts give strings without text.
void BuildExceptionStruct(RValue* out, const char* message, const char* longMessage, const char* scriptName,
                          int32_t line, char** stackTexts, int32_t stackCount);

// ---------------------------------------------------------------------------
// Exception state.

// The value being thrown; kept until replaced.
extern RValue g_CurrentException;
// Set while a thrown value unwinds through interpreted code.
extern uint8_t g_ExceptionPending;
// The interpreter context whose try record caught the exception; null when none.
extern VMExec* g_pExceptionCatcher;
// Restored by the interpreter when it resumes at a catch or finally position.
extern RValue* g_pExceptionSavedStack;
extern int32_t g_ExceptionSavedArgCount;
extern RValue* g_pExceptionSavedArgFrame;
extern int32_t g_ExceptionSavedRootDepth;
// The game's unhandled-exception handler; undefined (unset) when none.
extern RValue g_UnhandledExceptionHandler;
// Set once the unhandled-exception handler runs; from then on runtime errors
// only set the pending-error flag.
extern uint8_t g_InUnhandledExceptionHandler;
// The exceptions' part of the run state (Run/RunState.h): nothing thrown or
// pending, no catcher, no unhandled-exception handler, not inside it.
void Exception_ResetState();
extern const RunStateRow kExceptionsRunState;

// One active `try` of interpreted code, linked from its interpreter frame.
struct ScriptTryRecord {
    ScriptTryRecord* previous;
    CInstance* self;
    CInstance* other;
    int32_t stackOffset;     // hook arguments relative to the stack base, plus 32
    int32_t catchPosition;   // -1 for none
    int32_t finallyPosition; // -1 for none
    int32_t argumentCount;
    int32_t argumentFrameOffset;
    int32_t rootDepth; // protection-stack depth minus 1
};

// Throws the current exception value. With an active script try
// (HasActiveScriptTry) the interpreter frames are unwound to it instead:
// frames without try records are popped, the catching context continues at
// the catch (or finally) position, the pending flag stays set, the saved
// stack, argument frame and protection-stack depth come from the record, and
// the call returns. Otherwise an exception struct leaves as a VVQXLException
// holding a copy; any other value becomes the runtime error "Unable to find a
// handler for exception %s\n" (with the value's "callstack" text when it has
// one), and the call returns only when the value has no text.
void ThrowScriptException();
// True when a frame of a current interpreter context (the current one and
// its callers) holds a try record with a catch or finally position: for each
// context, the innermost frame holding records decides by its innermost one.
bool HasActiveScriptTry();
// Current exception = a copy of value, pending flag set, the index-error and
// instance-not-found flags cleared, then ThrowScriptException.
void SetPendingExceptionAndThrow(const RValue* value);

// Reports an exception that no script caught and ends the process: with the
// handler's result as exit code when a handler is set, otherwise with the
// banner and exit code 1. The in-handler flag is set before the handler runs,
// so errors raised by the handler (and afterwards) only set the pending-error
// flag. The exit code is stored in g_RunnerExitCode.
[[noreturn]] void ReportUnhandledException(const VVQXLException& exception);

// The line of '#' characters around the long message of the banner.
inline constexpr int kExceptionBannerWidth = 92;

// Installs value as the unhandled-exception handler (undefined removes it)
// and writes the previous one into previous. A number, int32, int64, bool or
// reference names a built-in by index; other values must be callable.
void SetUnhandledExceptionHandler(RValue* previous, const RValue* value);

// Built-ins of the exception machinery (routine signature).
// "@@throw@@" (1): throws a copy of argument 0.
void F_Throw(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// "@@finish_catch@@" (0): pending flag cleared, no catcher.
void F_FinishCatch(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// "@@finish_finally@@" (0): rethrows a pending exception.
void F_FinishFinally(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// "exception_unhandled_handler" (1): installs the handler, returns the previous.
void F_ExceptionUnhandledHandler(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// "@@try_hook@@" (2): with a current interpreter frame, a new try record
// (catch and finally positions from arguments 0 and 1) heads its try list.
void F_TryHook(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// "@@try_unhook@@" (0): the innermost try record of the current frame is
// dropped; the context's self and other come back from it.
void F_TryUnhook(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// A fatal interpreter error in the current context (type errors of the
// instruction handlers): sets the error flag, then raises the formatted
// message (at most 1024 bytes) as a fatal runtime error; the process exits
// with -1 when the report returns. While the unhandled-exception handler runs
// it only ends the current code and returns.
void VMFatalError(const char* format, ...) __attribute__((format(printf, 1, 2)));
