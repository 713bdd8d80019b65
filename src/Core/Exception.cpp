/*
 * Moves a thrown script value from the place that raised it to whatever takes it, and ends the
 * process when nothing does. A throw stores the value in g_CurrentException, sets
 * g_ExceptionPending and calls ThrowScriptException. That either rewinds interpreter contexts to a
 * try record and returns, or leaves as a C++ exception or runtime error. The records come from
 * F_TryHook and go with F_TryUnhook, so the two must pair up within a frame. F_FinishCatch and
 * F_FinishFinally then settle the pending flag, and ReportUnhandledException is the last stop for
 * a value that no script caught.
 */
#include "Core/Exception.h"

#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/ErrorReport.h"
#include "Core/Function.h"
#include "Core/GC.h"
#include "Core/Internal/VMExec.h"
#include "Core/Method.h"
#include "Core/Prototype.h"
#include "Core/Text.h"
#include "Core/VVObjectKinds.h"
#include "Core/ValueArray.h"
#include "Core/Variable.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/MessageBox.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

RValue MakeUndefined() {
    RValue value;
    value.kind = VALUE_UNDEFINED;
    return value;
}

constexpr const char* kExceptionClass = "VVQXLException";

} // namespace

RValue g_CurrentException = MakeUndefined();
uint8_t g_ExceptionPending = 0;
VMExec* g_pExceptionCatcher = nullptr;
RValue* g_pExceptionSavedStack = nullptr;
int32_t g_ExceptionSavedArgCount = 0;
RValue* g_pExceptionSavedArgFrame = nullptr;
int32_t g_ExceptionSavedRootDepth = 0;
RValue g_UnhandledExceptionHandler = MakeUndefined();
uint8_t g_InUnhandledExceptionHandler = 0;

namespace {

// Whether installing the handler put its object into the root container.
// An object that was rooted already (a cached method, a static struct's
// method) stays there when the handler is replaced.
bool g_handlerRootedHere = false;

} // namespace

// The two values may hold references, so each is released before it is overwritten with undefined.
// The saved stack and argument pointers own nothing and are just dropped. g_PendingRuntimeError is
// cleared here too, because VMFatalError sets it.
void Exception_ResetState() {
    g_CurrentException.ReleaseIfCounted();
    g_CurrentException = MakeUndefined();
    g_ExceptionPending = 0;
    g_pExceptionCatcher = nullptr;
    g_pExceptionSavedStack = nullptr;
    g_ExceptionSavedArgCount = 0;
    g_pExceptionSavedArgFrame = nullptr;
    g_ExceptionSavedRootDepth = 0;
    g_UnhandledExceptionHandler.ReleaseIfCounted();
    g_UnhandledExceptionHandler = MakeUndefined();
    g_handlerRootedHere = false;
    g_InUnhandledExceptionHandler = 0;
    g_PendingRuntimeError = 0;
}

const RunStateRow kExceptionsRunState{"exceptions", nullptr, &Exception_ResetState};

namespace {

// Before the root container exists nothing counts as rooted, so the null test comes first.
bool IsInRootContainer(VVObjectBase* object) {
    return g_pRootContainer != nullptr && g_pRootContainer->m_pMembers->Find(object) != nullptr;
}

// Besides testing the kind, this rules out a null object, so callers may dereference pObject
// straight away when it returns true.
bool IsStructValue(const RValue* value) {
    return (value->kind & KIND_MASK) == VALUE_OBJECT && value->pObject != nullptr;
}

// The text of a value for reports: a string's own text, otherwise its
// formatted form.
void AppendValueText(CFormatBuffer* text, const RValue* value) {
    if ((value->kind & KIND_MASK) == VALUE_STRING) {
        text->Append(RValueGetCString(value));
        return;
    }
    // An unset value adds nothing, so the buffer's text may still be null afterwards; the callers
    // test Text() for that.
    if ((value->kind & KIND_MASK) == VALUE_UNSET) return;
    text->Append(value);
}

// The prototype made for each exception struct.
VVObjectBase* CreateExceptionPrototype() {
    // The object is allocated as an ordinary struct and then turned into a prototype by hand. Its
    // own prototype is null, which ends the lookup chain here: a name missing from the exception
    // struct and from this object is not found.
    VVObjectBase* prototype = VVObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    prototype->m_kind = OBJECT_KIND_PROTOTYPE;
    prototype->m_class = "[[VVQXLException]]";
    prototype->m_flags |= OBJECT_FLAG_EXTENSIBLE;
    prototype->m_prototype = nullptr;
    prototype->m_getOwnProperty = GetOwnPropertyByName;
    CScriptRef* toString = CreateNativeFunctionObject(DefaultStructToText, 0, "toString");
    prototype->AddObject("toString", toString, PROPERTY_WRITABLE | PROPERTY_CONFIGURABLE);
    return prototype;
}

// The report of an exception nobody caught.
void AppendBannerLine(TErrStreamConsole* console) {
    char line[kExceptionBannerWidth + 1];
    std::memset(line, '#', kExceptionBannerWidth);
    line[kExceptionBannerWidth] = 0;
    console->Printf("%s\n", line);
}

// A value that is not an exception struct is reported as a single line of text. An exception
// struct gives a line of '#', the long message, a second line of '#', then one line for each stack
// entry.
void BuildUnhandledReport(TErrStreamConsole* console, const RValue* value) {
    if (!IsExceptionStruct(value)) {
        CFormatBuffer text;
        AppendValueText(&text, value);
        console->Printf("%s\n", text.Text() != nullptr ? text.Text() : "");
        return;
    }
    VVObjectBase* object = value->pObject;
    AppendBannerLine(console);
    const RValue* longMessage = object->FindProperty("longMessage");
    if (longMessage != nullptr) {
        CFormatBuffer text;
        AppendValueText(&text, longMessage);
        // No line end is added, so the closing line of '#' starts on a fresh line only if the long
        // message brings its own.
        if (text.Text() != nullptr) console->Printf("%s", text.Text());
    }
    AppendBannerLine(console);
    const RValue* stack = object->FindProperty("stacktrace");
    if (stack != nullptr && (stack->kind & KIND_MASK) == VALUE_ARRAY && stack->pArray != nullptr) {
        const ValueArray* array = stack->pArray;
        for (int32_t i = 0; i < array->length; ++i) {
            CFormatBuffer text;
            AppendValueText(&text, &array->items[i]);
            console->Printf("%s\n", text.Text() != nullptr ? text.Text() : "");
        }
    }
}

// The frame of a context that holds its innermost try records, searching
// from the innermost frame outwards; null when no frame holds one.
VMFrame* FrameWithTry(VMExec* exec) {
    for (VMFrame* frame = VMInnermostFrame(exec); frame != nullptr; frame = VMOuterFrame(exec, frame))
        if (frame->pTry != nullptr) return frame;
    return nullptr;
}

// A record with positions -1 and -1 catches nothing, while -1 and 240 does catch, through its
// finally position.
bool RecordCatches(const ScriptTryRecord* record) {
    return record->catchPosition != -1 || record->finallyPosition != -1;
}

// Unwinds interpreter frames to the nearest script try of any current
// context: frames without a try record are popped, and the context whose
// innermost try record has a catch or finally position continues there.
// Only called when HasActiveScriptTry() holds, so some context catches.
void UnwindToScriptTry() {
    for (VMExec* exec = g_pCurrentExec; exec != nullptr; exec = exec->pCaller) {
        // Contexts are handled from the innermost outwards. One that cannot catch has its frames
        // popped down to its outermost frame or to a frame with a try record, and the search goes
        // on in its caller.
        VMReleaseUnwoundLevels(exec);
        for (VMFrame* frame = VMInnermostFrame(exec);
             exec->callDepth > 0 && frame != nullptr && frame->pTry == nullptr;
             frame = VMInnermostFrame(exec)) {
            // Popping changes which frame is innermost, so the loop asks for it again each round.
            // The stack position the pop returns is kept for the moment; a catching context
            // replaces it with the one from its record.
            g_pExceptionSavedStack = reinterpret_cast<RValue*>(PopVMFrame(exec, nullptr));
            g_ExceptionPending = 1;
        }
        VMFrame* frame = VMInnermostFrame(exec);
        if (frame == nullptr || frame->pTry == nullptr) continue;
        const ScriptTryRecord* record = frame->pTry;
        // The catch position wins over the finally position: 120 and 200 resume at 120, -1 and 200
        // resume at 200. With -1 in both, the search moves on to the calling context and does not
        // try older records of this one, just as HasActiveScriptTry decides.
        const int32_t target = record->catchPosition != -1 ? record->catchPosition : record->finallyPosition;
        if (target == -1) continue;
        exec->position = target;
        // Positions are byte offsets, but the index table has an entry per four-byte word. With
        // 400 bytes of code, position 120 reads entry 30, and position 404 would give 101 and is
        // held to entry 100. The table therefore needs one entry more than the code has words.
        const int32_t words = exec->codeSize > 0 ? exec->codeSize / 4 : 0;
        const int32_t word = target / 4;
        if (exec->pWordIndex != nullptr)
            exec->nextIndex = exec->pWordIndex[word >= 0 && word <= words ? word : words];
        g_pExceptionCatcher = exec;
        // The record holds byte offsets, not pointers, so both addresses are worked out from the
        // stack base as it is now.
        g_pExceptionSavedStack = reinterpret_cast<RValue*>(exec->pStack + record->stackOffset);
        g_ExceptionSavedArgCount = record->argumentCount;
        g_pExceptionSavedArgFrame = reinterpret_cast<RValue*>(exec->pStack + record->argumentFrameOffset);
        g_ExceptionSavedRootDepth = record->rootDepth;
        g_ExceptionPending = 1;
        return;
    }
}

} // namespace

const char* VVQXLException::what() const noexcept {
    if ((value.kind & KIND_MASK) == VALUE_STRING) {
        const char* text = RValueGetCString(&value);
        return text != nullptr ? text : "";
    }
    if (IsStructValue(&value)) {
        const RValue* message = value.pObject->FindProperty("message");
        if (message != nullptr && (message->kind & KIND_MASK) == VALUE_STRING) {
            const char* text = RValueGetCString(message);
            return text != nullptr ? text : "";
        }
    }
    return "";
}

// The class name is compared as text, not by address, so an equal name stored elsewhere matches
// too. A struct without a class name is not an exception struct.
bool IsExceptionStruct(const RValue* value) {
    return IsStructValue(value) && value->pObject->m_class != nullptr &&
           std::strcmp(value->pObject->m_class, kExceptionClass) == 0;
}

void BuildExceptionStruct(RValue* out, const char* message, const char* longMessage, const char* scriptName,
                          int32_t line, char** stackTexts, int32_t stackCount) {
    VVObjectBase* exception = VVObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    exception->m_flags |= OBJECT_FLAG_EXTENSIBLE;
    SetStandardCallbacks(exception);
    exception->m_class = kExceptionClass;
    VVObjectBase* prototype = CreateExceptionPrototype();
    exception->m_prototype = prototype;
    // The prototype is stored directly into the field, so the collector has to be told of the new
    // link by hand.
    GCWriteBarrier(exception, prototype);

    exception->AddString("message", message, 0);
    exception->AddString("longMessage", longMessage, 0);
    exception->AddString("script", scriptName, 0);
    exception->AddReal("line", static_cast<double>(line), 0);

    RValue stack;
    stack.flags = 0;
    stack.kind = VALUE_ARRAY;
    stack.pArray = CreateArray();
    // Filling runs from the last index down, so the first write already asks for the full length:
    // three texts are written as 2, 1, 0. Each text is freed even when its slot could not be had.
    // The pointer array itself stays with the caller.
    for (int32_t i = stackCount - 1; i >= 0; --i) {
        RValue* slot = GetArrayElementForWrite(&stack, i);
        if (slot != nullptr) SetStringValue(slot, stackTexts[i]);
        if (stackTexts[i] != nullptr) MEMORY_FREE(stackTexts[i]);
    }
    exception->AddValue("stacktrace", &stack, 0);
    // The property has been given the array by now, so the local hold on it is dropped.
    stack.ReleaseIfCounted();

    out->v64 = 0;
    out->pObject = exception;
    out->flags = 0;
    out->kind = VALUE_OBJECT;
}

// This must follow the same rules as UnwindToScriptTry. If it answered true where the unwinding
// finds no target, ThrowScriptException would return with no context set to continue.
bool HasActiveScriptTry() {
    for (VMExec* exec = g_pCurrentExec; exec != nullptr; exec = exec->pCaller) {
        const VMFrame* frame = FrameWithTry(exec);
        if (frame != nullptr && RecordCatches(frame->pTry)) return true;
    }
    return false;
}

void ThrowScriptException() {
    if (HasActiveScriptTry()) {
        // Interpreted code catches it: the loops resume at its position.
        UnwindToScriptTry();
        return;
    }
    // No script try catches it: the value leaves as a native exception.
    g_ExceptionPending = 0;
    if (IsExceptionStruct(&g_CurrentException)) {
        // The copy takes its reference through CopyValueRef, because VVQXLException itself copies
        // only the bits and adds none.
        RValue copy;
        copy.flags = g_CurrentException.flags;
        copy.kind = g_CurrentException.kind;
        CopyValueRef(&copy, &g_CurrentException);
        throw VVQXLException(copy);
    }
    CFormatBuffer text;
    AppendValueText(&text, &g_CurrentException);
    if (text.Text() == nullptr) return;
    // A thrown string "bad" ends up as "Unable to find a handler for exception bad". A struct of
    // another class that has a "callstack" property gets that text on a second line.
    if (IsStructValue(&g_CurrentException) && g_CurrentException.pObject->HasProperty("callstack")) {
        CFormatBuffer callstack;
        const RValue* property = g_CurrentException.pObject->FindProperty("callstack");
        if (property != nullptr) AppendValueText(&callstack, property);
        RaiseRuntimeError("Unable to find a handler for exception %s\n%s\n", text.Text(),
                          callstack.Text() != nullptr ? callstack.Text() : "");
    } else {
        RaiseRuntimeError("Unable to find a handler for exception %s\n", text.Text());
    }
}

// Unlike F_Throw, this also clears the two lookup error flags. It has to do so before the last
// call, which may leave by a C++ exception.
void SetPendingExceptionAndThrow(const RValue* value) {
    g_CurrentException.AssignFrom(*value);
    g_ExceptionPending = 1;
    g_ArrayIndexError.failed = 0;
    g_VariableInstanceNotFound = false;
    ThrowScriptException();
}

void ReportUnhandledException(const VVQXLException& exception) {
    RValue value;
    // The bits are copied without taking a reference, so the value is borrowed from the exception,
    // which outlives this call.
    value.v64 = exception.value.v64;
    value.flags = exception.value.flags;
    value.kind = exception.value.kind;
    int32_t exitCode = 1;
    if (JS_IsCallable(&g_UnhandledExceptionHandler)) {
        // Errors raised while the handler runs only set the pending-error flag.
        g_InUnhandledExceptionHandler = 1;
        // The result starts as 1, so a handler that throws before it has written a result still
        // ends the process with exit code 1.
        RValueHolder result;
        result.v64 = 0;
        result.val = 1.0;
        result.kind = VALUE_REAL;
        // The handler may be native, compiled or bytecode; it runs with the
        // global object as self and other and the thrown value as its one
        // argument.
        RValue* arguments[1] = {&value};
        CInstance* global = AsInstance(g_pGlobalObject);
        try {
            CallMethodValue(global, global, result, 1, &g_UnhandledExceptionHandler, arguments);
        } catch (VVQXLException&) {
            // A script throw inside the handler: the exit code stays as far as it got.
        }
        exitCode = RValueToInt32(&result);
    } else {
        try {
            TErrStreamConsole report;
            BuildUnhandledReport(&report, &value);
            ShowUncaughtError(report.GetText(), true);
        } catch (...) {
            // The report could not be built (memory ran out): the message
            // alone is logged, from what the exception already holds.
            ShowMessageBoxUtf8(exception.what());
            DebugConsole->Output("ERROR!!! :: %s\n", exception.what());
            // ShowUncaughtError did not get to finish, so the marks of a fatal report are set by
            // hand.
            g_ErrorOccurred = 1;
            g_ErrorEnding = 1;
        }
        // The flag is set after the report because ShowUncaughtError leaves out its log line while
        // the flag is on. From here on, a fatal interpreter error during the shutdown takes the
        // quiet path in VMFatalError.
        g_InUnhandledExceptionHandler = 1;
        exitCode = 1;
    }
    g_RunnerExitCode = exitCode;
    ExitAfterError(exitCode);
}

void SetUnhandledExceptionHandler(RValue* previous, const RValue* value) {
    RValueHolder handler;
    // All checks work on this copy, and the installed handler is touched only after they pass, so
    // a rejected value leaves the old handler in place.
    handler.AssignFrom(*value);
    switch (handler.kind & KIND_MASK) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    case VALUE_REF: {
        // A plain number is taken as a function id: 12.0 becomes index 12, which must name a
        // callable function before a method value is made from it.
        const int32_t index = RValueToInt32(&handler);
        if (!NamesCallableFunction(index)) {
            RaiseRuntimeError("attempting to call invalid function with script index %d", index);
            return;
        }
        // The unbound method value `method` makes for the function id.
        RValueHolder method;
        method.kind = VALUE_UNDEFINED;
        MakeMethodFromFunctionId(method, index, nullptr);
        handler.AssignFrom(method);
        break;
    }
    case VALUE_UNDEFINED:
        break;
    default:
        if (!JS_IsCallable(&handler)) {
            RaiseRuntimeError("argument needs to be callable");
            return;
        }
        break;
    }

    // The old object is unrooted before the new one is tested. When the same handler is installed
    // again, it then counts as newly rooted here; tested the other way round, the flag would turn
    // false and a later replacement would leave the object in the container.
    if (IsStructValue(&g_UnhandledExceptionHandler) && g_handlerRootedHere)
        RemoveFromRootContainer(g_UnhandledExceptionHandler.pObject);
    VVObjectBase* object = GetValueObject(&handler);
    g_handlerRootedHere = object != nullptr && !IsInRootContainer(object);
    AddToRootContainer(object);

    // The old handler is handed out before the next line overwrites it.
    previous->AssignFrom(g_UnhandledExceptionHandler);
    g_UnhandledExceptionHandler.AssignFrom(handler);
}

// ---------------------------------------------------------------------------
// Built-ins.

void F_Throw(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    (void)result;
    (void)self;
    (void)other;
    (void)argc;
    g_CurrentException.AssignFrom(args[0]);
    g_ExceptionPending = 1;
    ThrowScriptException();
}

void F_FinishCatch(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    (void)result;
    (void)self;
    (void)other;
    (void)argc;
    (void)args;
    // Clearing the flag marks the exception as dealt with. In a try with both catch and finally,
    // F_FinishFinally then finds nothing pending and lets the code run on.
    g_ExceptionPending = 0;
    g_pExceptionCatcher = nullptr;
}

void F_FinishFinally(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    (void)self;
    (void)other;
    (void)argc;
    (void)args;
    // A set flag means the finally block ran without a catch, so the same value is thrown on
    // outwards. The finished try must be off the record list by now, or the rethrow would land at
    // its finally position again.
    if (g_ExceptionPending == 0) return;
    ThrowScriptException();
    result.AssignFrom(g_CurrentException);
}

void F_ExceptionUnhandledHandler(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    (void)self;
    (void)other;
    (void)argc;
    SetUnhandledExceptionHandler(&result, &args[0]);
}

void F_TryHook(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    (void)result;
    (void)self;
    (void)other;
    VMExec* exec = g_pCurrentExec;
    VMFrame* frame = VMInnermostFrame(exec);
    // The record belongs to a frame's list, so without a frame or without both positions nothing
    // is hooked.
    if (frame == nullptr || argc < 2 || args == nullptr) return;
    auto* record = static_cast<ScriptTryRecord*>(MEMORY_ALLOC_ZERO(sizeof(ScriptTryRecord)));
    // Nested tries form a list with the newest first: the inner record points to the outer one,
    // which becomes current again when F_TryUnhook removes the inner.
    record->previous = frame->pTry;
    record->self = exec->pSelf;
    record->other = exec->pOther;
    record->stackOffset = static_cast<int32_t>(reinterpret_cast<uint8_t*>(args) - exec->pStack) + 32;
    record->catchPosition = RValueToInt32(&args[0]);
    record->finallyPosition = RValueToInt32(&args[1]);
    record->argumentCount = exec->argCount;
    record->argumentFrameOffset =
        static_cast<int32_t>(reinterpret_cast<uint8_t*>(exec->pArgs) - exec->pStack);
    record->rootDepth = GCGetRootDepth() - 1;
    frame->pTry = record;
}

void F_TryUnhook(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    (void)result;
    (void)self;
    (void)other;
    (void)argc;
    (void)args;
    VMExec* exec = g_pCurrentExec;
    VMFrame* frame = VMInnermostFrame(exec);
    if (frame == nullptr || frame->pTry == nullptr) return;
    ScriptTryRecord* record = frame->pTry;
    // Code inside the try may have been left while self and other were switched, so both go back
    // to what they were at the hook. The record is freed last, after everything has been read from
    // it.
    exec->pSelf = record->self;
    exec->pOther = record->other;
    frame->pTry = record->previous;
    MEMORY_FREE(record);
}

void VMFatalError(const char* format, ...) {
    // The flag is set before the paths split, so the error can be seen even when nothing is
    // thrown.
    g_PendingRuntimeError = 1;
    if (g_InUnhandledExceptionHandler != 0) {
        // Errors no longer throw: the running code ends.
        if (VMExec* exec = g_pCurrentExec) {
            // Setting the position to the code size leaves no instruction to run, and a call depth
            // of 0 leaves no caller frame to go back to. Callers must therefore expect this
            // function to return.
            exec->position = exec->codeSize;
            exec->callDepth = 0;
        }
        return;
    }
    char message[kRuntimeErrorTextSize];
    va_list args;
    va_start(args, format);
    // A longer message is cut to fit the buffer and stays null-terminated. The argument list is
    // closed before the report, which may leave by a throw.
    std::vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    BuildAndRaiseError(message, true, false);
    ExitAfterError(-1);
}
