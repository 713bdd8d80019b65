// Runs compiled-style script code whose runtime error nobody catches and
// hands it to the unhandled-exception report, as the frame loop does. The
// report ends the process; the test that runs this checks the output and the
// exit code.
//
//   uncaught_error_helper banner    no handler: the banner report, exit 1
//   uncaught_error_helper handler   a handler returning 3, exit 3
//   uncaught_error_helper value     a thrown string nobody catches
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Platform/MainThread.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int32_t g_failId = -1;

void F_Fail(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    (void)result;
    (void)self;
    (void)other;
    (void)argc;
    (void)args;
    RaiseRuntimeError("division by zero in %s", "scr_inner");
}

// The handler: prints the message it was given, returns 3, and raises an
// error of its own after choosing the result.
void F_Handler(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    (void)self;
    (void)other;
    VVQXLException given(argc > 0 ? args[0] : RValue());
    std::printf("handler got: %s\n", given.what());
    result.ReleaseIfCounted();
    result.val = 3.0;
    result.kind = VALUE_REAL;
    RaiseRuntimeError("error inside the handler");
}

RValue& qxl_Script_inner(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args) {
    (void)argc;
    (void)args;
    ScriptEntryScope scope(self, "qxl_Script_inner", 4);
    SetUndefined(result);
    scope.Line(6);
    RValueHolder temp;
    CallBuiltinByIndex(self, other, temp, 0, g_failId, nullptr);
    return result;
}

RValue& qxl_Script_outer(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args) {
    (void)argc;
    (void)args;
    ScriptEntryScope scope(self, "qxl_Script_outer", 1);
    SetUndefined(result);
    scope.Line(2);
    qxl_Script_inner(self, other, result, 0, nullptr);
    return result;
}

void PrintPendingAtExit() {
    std::printf("pending error flag: %d\n", static_cast<int>(g_PendingRuntimeError));
}

} // namespace

int main(int argc, char** argv) {
    MarkMainThread();
    const char* mode = argc > 1 ? argv[1] : "banner";
    std::atexit(PrintPendingAtExit);
    g_failId = RegisterBuiltinFunction("fail", F_Fail, 0);
    const int32_t handlerId = RegisterBuiltinFunction("handler", F_Handler, 1);

    if (std::strcmp(mode, "handler") == 0) {
        RValue id;
        id.val = handlerId;
        id.kind = VALUE_REAL;
        RValueHolder previous;
        SetUnhandledExceptionHandler(&previous, &id);
    }

    ScriptTraceScope event("qxl_Object_obj_player_Step_0", -1);
    try {
        if (std::strcmp(mode, "value") == 0) {
            RValue boom;
            CreateStringValue(&boom, "boom");
            throw VVQXLException(boom);
        }
        RValueHolder result;
        qxl_Script_outer(nullptr, nullptr, result, 0, nullptr);
    } catch (const VVQXLException& exception) {
        ReportUnhandledException(exception);
    }
    std::printf("not reached\n");
    return 0;
}
