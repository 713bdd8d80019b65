// Runs compiled-style script code whose runtime error nobody catches and
// hands it to the unhandled-exception report, as the frame loop does. The
// report ends the process; the test that runs this checks the output and the
// exit code.
//
//   uncaught_error_helper banner    no handler: the banner report, exit 1
//   uncaught_error_helper handler   a handler returning 3, exit 3
//   uncaught_error_helper value     a thrown string nobody catches
//   uncaught_error_helper bytecode-index   bytecode code installs a bytecode
//   uncaught_error_helper bytecode-method  script as handler (by its script
//                                          index, or as a method value); an
//                                          error nobody catches; exit 3
#include "Core/Entries.h"
#include "Core/Error.h"
#include "Core/Exception.h"
#include "Core/Function.h"
#include "Core/GC.h"
#include "Core/Main.h"
#include "Core/VVObjectKinds.h"
#include "Platform/MainThread.h"

#include "BareRuntime.h"
#include "QxAsm.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

// The handler script prints the message it was given and returns 3; the
// main body installs it (its script index, or a method value of it made by
// `method`) and then fails in a built-in.
std::string BytecodeProgram(bool asMethod) {
    const std::string install = asMethod ? "  push.d 100001\n  conv.d.v\n  push.d -1\n  conv.d.v\n"
                                           "  call.i method 2\n"
                                         : "  push.d 100001\n  conv.d.v\n";
    return ".script main\n" + install +
           "  call.i exception_unhandled_handler 1\n"
           "  popz.v\n"
           "  callc abs \"text\"\n"
           "  ret.v\n"
           ".script on_error\n"
           "  push.v builtin.argument0\n"
           "  push.i -9\n"
           "  push.v stack.message\n"
           "  call.i show_debug_message 1\n"
           "  popz.v\n"
           "  push.d 3\n"
           "  conv.d.v\n"
           "  ret.v\n";
}

// Runs the bytecode program as the runner runs game code: an exception that
// leaves it goes to the unhandled-exception report.
int RunBytecode(bool asMethod) {
    qxasm::InitBareRuntime();
    qxasm::RuntimeResolver names;
    CCode* main = qxasm::LoadProgram(qxasm::Assemble(BytecodeProgram(asMethod), names));
    CInstance* global = AsInstance(g_pGlobalObject);
    try {
        RValueHolder result;
        ExecuteCode(global, global, main, &result, 0);
    } catch (const VVQXLException& exception) {
        ReportUnhandledException(exception);
    }
    std::printf("not reached\n");
    return 0;
}

void PrintPendingAtExit() {
    std::printf("pending error flag: %d\n", static_cast<int>(g_PendingRuntimeError));
}

} // namespace

int main(int argc, char** argv) {
    MarkMainThread();
    const char* mode = argc > 1 ? argv[1] : "banner";
    if (std::strncmp(mode, "bytecode-", 9) == 0)
        return RunBytecode(std::strcmp(mode, "bytecode-method") == 0);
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
