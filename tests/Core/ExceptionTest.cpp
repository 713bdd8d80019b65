/*
 * Checks how script errors become exception structs, how those travel as C++ throws of
 * VVQXLException, and what happens when nothing catches them. The in-process tests share global
 * state, such as the current exception, the pending flag and the installed handler, so the fixture
 * clears the main parts of it around each test. Paths that end the process run in a child instead:
 * one through gtest's EXPECT_EXIT, the others through RunHelper, which starts a helper program and
 * returns its exit code and captured output. RaisedBy turns a raised error into its message, and
 * an empty result means that nothing was raised.
 */
#include "Core/Exception.h"
#include "Core/CompiledGame.h"
#include "Core/Error.h"
#include "Core/Function.h"
#include "Core/GC.h"
#include "Core/Main.h"
#include "Core/Method.h"
#include "Core/Prototype.h"
#include "Core/ScriptMain.h"
#include "Core/VVObjectKinds.h"
#include "Core/ValueArray.h"
#include "Platform/MainThread.h"
#include "Platform/MemoryManager.h"

#include "../Platform/MemoryListenersSupport.h"
#include "RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

// POSIX leaves it to the program to declare this variable. RunHelper walks it to build the
// environment of the child.
extern char** environ;

namespace {

// The comma expression calls MarkMainThread() during static initialisation, before gtest runs a
// test, and then yields true.
const bool g_markedMain = (MarkMainThread(), true);

// Makes a property comparable with a literal. A missing property, a wrong kind or a null text
// becomes a marker in angle brackets, so the failed comparison shows what was there instead of
// crashing on a null pointer.
std::string Text(const RValue* value) {
    if (value == nullptr) return "<missing>";
    // Masking first lets a string match even when its kind carries bits outside KIND_MASK.
    if ((value->kind & KIND_MASK) != VALUE_STRING) return "<not a string>";
    const char* text = RValueGetCString(value);
    return text != nullptr ? text : "<no text>";
}

// Gives the text a heap block of its own, because BuildExceptionStruct frees the stack texts it is
// handed; a literal passed directly would be freed too.
char* Block(const char* text) {
    return DuplicateString(text);
}

using runtime_test::RaisedBy;

class ExceptionTest : public testing::Test {
protected:
    void SetUp() override {
        (void)g_markedMain;
        // Start with no pending exception and an empty script trace, whatever the test before left
        // behind.
        g_ExceptionPending = 0;
        g_ScriptTraceHead = nullptr;
    }
    void TearDown() override {
        // The release has to come first: it needs the old kind and pointer, which the next two
        // lines overwrite.
        g_CurrentException.ReleaseIfCounted();
        g_CurrentException.v64 = 0;
        g_CurrentException.kind = VALUE_UNDEFINED;
        g_ExceptionPending = 0;
        // Installing undefined removes a handler the test left in place. The setter hands the old
        // one out through `previous`, so a holder has to be there to receive it.
        RValueHolder previous;
        RValue undefined;
        undefined.kind = VALUE_UNDEFINED;
        SetUnhandledExceptionHandler(&previous, &undefined);
    }
};

// Refuses requests of 64 KB and more.
bool RefuseFrom64K(uint64_t size, bool) {
    // The limit itself is refused: 65535 bytes still pass, 65536 do not.
    return size >= 65536;
}

// The uncaught-error report needs a large buffer; when memory is out for it
// the run still ends with the message and exit code 1, never a throw out of
// the report (which nothing would catch).
TEST_F(ExceptionTest, UnhandledReportWithoutMemoryForItsBufferEndsWithExitCodeOne) {
    // The block runs in a child process, so the allocation refusal set inside it does not reach
    // the other tests. The struct is built before the refusal starts, which leaves the report as
    // the part that has to cope. The text at the end is matched against the child's standard
    // error.
    EXPECT_EXIT(
        {
            RValue value;
            BuildExceptionStruct(&value, "Memory allocation failed: Attempting to allocate 64 bytes\n",
                                 "Memory allocation failed: Attempting to allocate 64 bytes\n\n", "s", 1,
                                 nullptr, 0);
            MemoryManager_SetAllocationRefusal(RefusalOf<RefuseFrom64K>());
            try {
                // Throwing and catching here means the report runs while the exception is still
                // being handled, inside a catch block.
                throw VVQXLException(value);
            } catch (const VVQXLException& uncaught) {
                ReportUnhandledException(uncaught);
            }
        },
        testing::ExitedWithCode(1), "Memory allocation failed: Attempting to allocate 64 bytes");
}

TEST_F(ExceptionTest, BuiltStructHasFieldsPrototypeAndTakesOverTheStack) {
    char** stack = static_cast<char**>(MEMORY_ALLOC(3 * sizeof(char*)));
    stack[0] = Block("qxl_Script_inner (line 4)");
    stack[1] = Block("qxl_Script_outer (line 9)");
    stack[2] = Block("qxl_Object_obj_Step_0");
    RValue value;
    BuildExceptionStruct(&value, "bad index", "bad index\n", "qxl_Script_inner", 4, stack, 3);
    MEMORY_FREE(stack); // the texts themselves are freed by the builder

    // ASSERT rather than EXPECT, since the lines below follow pObject and must not run on another
    // kind of value.
    ASSERT_EQ(value.kind, uint32_t(VALUE_OBJECT));
    VVObjectBase* object = value.pObject;
    EXPECT_STREQ(object->m_class, "VVQXLException");
    EXPECT_EQ(object->m_kind, OBJECT_KIND_STRUCT);
    EXPECT_TRUE(object->IsExtensible());
    EXPECT_EQ(object->m_getOwnProperty, GetOwnPropertyByName);
    EXPECT_EQ(Text(object->FindProperty("message")), "bad index");
    EXPECT_EQ(Text(object->FindProperty("longMessage")), "bad index\n");
    EXPECT_EQ(Text(object->FindProperty("script")), "qxl_Script_inner");
    // The line goes in as the integer 4 and is stored as a real number, hence the comparison with
    // 4.0.
    EXPECT_EQ(object->FindProperty("line")->val, 4.0);
    const RValue* trace = object->FindProperty("stacktrace");
    // Both checks must stop the test on failure, because items[0] and items[2] are read right
    // after.
    ASSERT_EQ(trace->kind & KIND_MASK, uint32_t(VALUE_ARRAY));
    ASSERT_EQ(trace->pArray->length, 3);
    EXPECT_EQ(Text(&trace->pArray->items[0]), "qxl_Script_inner (line 4)");
    EXPECT_EQ(Text(&trace->pArray->items[2]), "qxl_Object_obj_Step_0");

    // Each exception gets a prototype of its own.
    VVObjectBase* prototype = object->m_prototype;
    ASSERT_NE(prototype, nullptr);
    EXPECT_EQ(prototype->m_kind, OBJECT_KIND_PROTOTYPE);
    EXPECT_STREQ(prototype->m_class, "[[VVQXLException]]");
    EXPECT_EQ(prototype->m_prototype, nullptr);
    EXPECT_EQ(prototype->m_getOwnProperty, GetOwnPropertyByName);
    const RValue* toString = prototype->FindProperty("toString");
    ASSERT_NE(toString, nullptr);
    // Compares the whole flag word, so an additional flag on toString fails the test as well as a
    // missing one.
    EXPECT_EQ(toString->flags, PROPERTY_WRITABLE | PROPERTY_CONFIGURABLE);
    ASSERT_TRUE(JS_IsCallable(toString));
    EXPECT_EQ(static_cast<CScriptRef*>(toString->pObject)->m_nativeRoutine, DefaultStructToText);

    RValue again;
    // Null texts, line -1 and a null stack with count 0 are accepted input. The first struct is
    // still in use here, so a different prototype address really means a second object and not
    // reused memory.
    BuildExceptionStruct(&again, "x", nullptr, nullptr, -1, nullptr, 0);
    EXPECT_NE(again.pObject->m_prototype, prototype);
    // Missing texts give strings without text.
    const RValue* missing = again.pObject->FindProperty("longMessage");
    // The property exists and is of string kind although its text pointer is null; Text() would
    // show it as "<no text>". An empty stack likewise gives an array of length 0, not a missing
    // property.
    ASSERT_EQ(missing->kind, uint32_t(VALUE_STRING));
    EXPECT_EQ(RValueGetCString(missing), nullptr);
    EXPECT_EQ(again.pObject->FindProperty("stacktrace")->pArray->length, 0);
}

TEST_F(ExceptionTest, ExceptionObjectIsOneValueAndWhatGivesTheMessage) {
    // Adding a member to the exception class changes its size and stops the build here.
    static_assert(sizeof(VVQXLException) == 16);
    RValue value;
    BuildExceptionStruct(&value, "the message", "long", "s", 1, nullptr, 0);
    VVQXLException exception(value);
    VVQXLException copy = exception;
    // A copied exception refers to the same struct; the object itself is not duplicated.
    EXPECT_EQ(copy.value.pObject, value.pObject);
    EXPECT_STREQ(copy.what(), "the message");

    RValueHolder text;
    SetStringValue(&text, "plain text");
    // what() is read within the same full expression, while the temporary exception still exists.
    EXPECT_STREQ(VVQXLException(text).what(), "plain text");
    RValue number;
    number.val = 3;
    number.kind = VALUE_REAL;
    // A value that is neither a struct nor a string gives an empty message. EXPECT_STREQ tells ""
    // from a null pointer, so null would fail.
    EXPECT_STREQ(VVQXLException(number).what(), "");
}

TEST_F(ExceptionTest, ThrowOfValuesWithoutHandler) {
    RValue exceptionStruct;
    BuildExceptionStruct(&exceptionStruct, "thrown struct", "", "", 0, nullptr, 0);

    // An exception struct leaves as itself.
    VVObjectBase* caughtObject = nullptr;
    try {
        RValue* argument = &exceptionStruct;
        RValueHolder result;
        // Cleared right before the call, so the check further down speaks for F_Throw alone.
        g_ExceptionPending = 0;
        F_Throw(result, nullptr, nullptr, 1, argument);
    } catch (const VVQXLException& e) {
        // `e` ends with the catch block, so the pointer is carried out for the identity check.
        caughtObject = e.value.pObject;
    }
    EXPECT_EQ(caughtObject, exceptionStruct.pObject);
    EXPECT_EQ(g_ExceptionPending, 0);
    // The thrown struct is also left in g_CurrentException, which TearDown releases.
    EXPECT_EQ(g_CurrentException.pObject, exceptionStruct.pObject);

    // Any other value becomes a runtime error naming its text.
    RValueHolder boom;
    SetStringValue(&boom, "boom");
    RValueHolder result;
    EXPECT_EQ(RaisedBy([&] { F_Throw(result, nullptr, nullptr, 1, &boom); }),
              "Unable to find a handler for exception boom\n");

    // A struct with a "callstack" gets it appended.
    VVObjectBase* error = VVObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    error->m_class = "Error";
    error->AddString("callstack", "at scr_thrower", 0);
    RValue errorValue;
    errorValue.pObject = error;
    errorValue.flags = 0;
    errorValue.kind = VALUE_OBJECT;
    const std::string message = RaisedBy([&] { F_Throw(result, nullptr, nullptr, 1, &errorValue); });
    // rfind with position 0 can match only at the start, which makes this a "starts with" test.
    // How the struct itself is written between this prefix and the callstack is left open.
    EXPECT_EQ(message.rfind("Unable to find a handler for exception ", 0), 0u) << message;
    EXPECT_NE(message.find("\nat scr_thrower\n"), std::string::npos) << message;
}

TEST_F(ExceptionTest, PendingExceptionHooks) {
    // finish_finally without a pending exception leaves the result untouched.
    RValueHolder result;
    // The text is a marker: if F_FinishFinally wrote to the result, "kept" would be gone.
    SetStringValue(&result, "kept");
    F_FinishFinally(result, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(Text(&result), "kept");

    // With one pending, the exception continues.
    RValue exceptionStruct;
    BuildExceptionStruct(&exceptionStruct, "still going", "", "", 0, nullptr, 0);
    // Continuing an exception takes both parts, the value in g_CurrentException and the flag; the
    // call above had no flag set and did nothing.
    g_CurrentException.AssignFrom(exceptionStruct);
    g_ExceptionPending = 1;
    EXPECT_EQ(RaisedBy([&] { F_FinishFinally(result, nullptr, nullptr, 0, nullptr); }), "still going");

    // Set again so that the zero below is the work of F_FinishCatch and not left over from the
    // call before.
    g_ExceptionPending = 1;
    // Any non-null pointer serves, as the test looks only at whether the catcher is reset to null.
    g_pExceptionCatcher = reinterpret_cast<VMExec*>(&result);
    F_FinishCatch(result, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(g_ExceptionPending, 0);
    EXPECT_EQ(g_pExceptionCatcher, nullptr);

    // SetPendingExceptionAndThrow clears the index-error flag first.
    g_ArrayIndexError.failed = 1;
    EXPECT_EQ(RaisedBy([&] { SetPendingExceptionAndThrow(&exceptionStruct); }), "still going");
    EXPECT_EQ(g_ArrayIndexError.failed, 0);
}

TEST_F(ExceptionTest, AfterTheHandlerRanErrorsOnlySetThePendingFlag) {
    // Puts the runtime in the state it has once the unhandled-exception handler has started. From
    // here raising an error returns to its caller instead of throwing.
    g_InUnhandledExceptionHandler = 1;
    g_PendingRuntimeError = 0;
    EXPECT_EQ(RaisedBy([] { RaiseRuntimeError("late error %d", 1); }), "");
    EXPECT_EQ(g_PendingRuntimeError, 1);
    // Cleared between the calls, so each way of raising has to set the flag itself.
    g_PendingRuntimeError = 0;
    EXPECT_EQ(RaisedBy([] { RaiseRuntimeErrorText("late error"); }), "");
    EXPECT_EQ(g_PendingRuntimeError, 1);

    // Callers carry on with their fallback: an unknown built-in gives undefined.
    g_PendingRuntimeError = 0;
    RValueHolder result;
    SetStringValue(&result, "old");
    // No table has an entry with id -5. The raise inside returns, so the call runs on to its end
    // and must replace "old" with undefined.
    CallBuiltinByIndex(nullptr, nullptr, result, 0, -5, nullptr);
    EXPECT_EQ(g_PendingRuntimeError, 1);
    EXPECT_EQ(result.kind, uint32_t(VALUE_UNDEFINED));
    // The fixture does not reset these two flags. Left at 1, the first would keep later tests in
    // this process from seeing their errors thrown.
    g_InUnhandledExceptionHandler = 0;
    g_PendingRuntimeError = 0;
}

// Serves by its address: HandlerInstallation looks for this routine inside the installed method
// and does not call it.
void ReturnsSeven(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result.val = 7;
    result.kind = VALUE_REAL;
}

TEST_F(ExceptionTest, HandlerInstallation) {
    const int32_t id = RegisterBuiltinFunction("handler_returning_seven", ReturnsSeven, 1);
    RValue index;
    // A plain number is taken as a function id, here the one registration just returned.
    index.val = id;
    index.kind = VALUE_REAL;
    RValueHolder previous;
    SetUnhandledExceptionHandler(&previous, &index);
    EXPECT_EQ(previous.kind, uint32_t(VALUE_UNDEFINED));
    ASSERT_TRUE(JS_IsCallable(&g_UnhandledExceptionHandler));
    // The setter turned the number into a method object that wraps the registered routine. The
    // cast relies on the callable check above.
    EXPECT_EQ(static_cast<CScriptRef*>(g_UnhandledExceptionHandler.pObject)->m_nativeRoutine, ReturnsSeven);

    // Installing undefined removes it and hands back the previous handler.
    RValue undefined;
    undefined.kind = VALUE_UNDEFINED;
    RValueHolder old;
    RValue* args = &undefined;
    // The built-in does the same as the setter, with the previous handler as its result.
    F_ExceptionUnhandledHandler(old, nullptr, nullptr, 1, args);
    ASSERT_EQ(old.kind, uint32_t(VALUE_OBJECT));
    EXPECT_EQ(static_cast<CScriptRef*>(old.pObject)->m_nativeRoutine, ReturnsSeven);
    EXPECT_EQ(g_UnhandledExceptionHandler.kind, uint32_t(VALUE_UNDEFINED));

    // A callable value is taken as it is.
    SetUnhandledExceptionHandler(&previous, &old);
    // Same pointer, so no second wrapper is made around a method that is already callable.
    EXPECT_EQ(g_UnhandledExceptionHandler.pObject, old.pObject);

    // Refusals leave the handler as it was.
    struct Case {
        double index;
        const char* message;
    };
    // 99999 is the last id below the script ids, which start at 100000, and no built-in is
    // registered there; -1 lies below every table. The messages show the index as an integer
    // although it arrives as a real.
    for (const Case& c : {Case{99999, "attempting to call invalid function with script index 99999"},
                          Case{-1, "attempting to call invalid function with script index -1"}}) {
        RValue bad;
        bad.val = c.index;
        bad.kind = VALUE_REAL;
        RValueHolder out;
        EXPECT_EQ(RaisedBy([&] { SetUnhandledExceptionHandler(&out, &bad); }), c.message);
    }
    RValueHolder text;
    SetStringValue(&text, "not a function");
    RValueHolder out;
    EXPECT_EQ(RaisedBy([&] { SetUnhandledExceptionHandler(&out, &text); }), "argument needs to be callable");
    // After three refusals the handler is still the object installed before them.
    EXPECT_EQ(g_UnhandledExceptionHandler.pObject, old.pObject);
}

// Has the signature of a compiled script: the arguments come as an array of pointers and the
// result is returned by reference, unlike the built-in routine above.
RValue& CompiledHandler(CInstance*, CInstance*, RValue& result, int, RValue**) {
    result.val = 5;
    result.kind = VALUE_REAL;
    return result;
}

// A script index names a script handler: it is installed as a method value
// of that script (a compiled one here; the bytecode ones run in the child
// processes below).
TEST_F(ExceptionTest, HandlerInstallationOfAScriptIndex) {
    runtime_test::ForgetScripts();
    // Static, so the pointer given to the script table does not dangle once the test body returns.
    static CompiledFunction entry{"qxl_Script_on_error", CompiledHandler, nullptr};
    const int32_t number = runtime_test::AddCompiledScript(&entry, 0);
    RValue index;
    // Script ids are the script's number plus 100000, so script 0 is installed as 100000.
    index.val = 100000 + number;
    index.kind = VALUE_REAL;
    RValueHolder previous;
    EXPECT_EQ(RaisedBy([&] { SetUnhandledExceptionHandler(&previous, &index); }), "");
    ASSERT_TRUE(JS_IsCallable(&g_UnhandledExceptionHandler));
    EXPECT_EQ(static_cast<CScriptRef*>(g_UnhandledExceptionHandler.pObject)->m_compiledFunction,
              CompiledHandler);
    // One past the last script names nothing.
    RValue past;
    past.val = 100001 + number;
    past.kind = VALUE_REAL;
    RValueHolder out;
    EXPECT_EQ(RaisedBy([&] { SetUnhandledExceptionHandler(&out, &past); }),
              "attempting to call invalid function with script index " + std::to_string(100001 + number));
    RValue undefined;
    undefined.kind = VALUE_UNDEFINED;
    // The handler goes before the scripts do, so it does not outlast the script it refers to.
    SetUnhandledExceptionHandler(&out, &undefined);
    runtime_test::ForgetScripts();
}

// The unbound method that `method` hands out for a function id is cached and
// kept alive by the root container. Installing it as the handler and
// replacing the handler again must leave it rooted, so the cache never hands
// out a freed object.
TEST_F(ExceptionTest, ReplacingTheHandlerKeepsACachedMethodAlive) {
    runtime_test::BeginRuntimeTest();
    runtime_test::ForgetScripts();
    static CompiledFunction entry{"qxl_Script_on_error", CompiledHandler, nullptr};
    const int32_t id = 100000 + runtime_test::AddCompiledScript(&entry, 0);
    RValueHolder cached;
    MakeMethodFromFunctionId(cached, id, nullptr);
    ASSERT_TRUE(JS_IsCallable(&cached));
    VVObjectBase* object = cached.pObject;
    // A weak reference does not keep the object alive itself, so it can show whether the
    // collection below took it.
    CWeakRef* watch = runtime_test::WatchObject(object);
    RValueHolder previous;
    SetUnhandledExceptionHandler(&previous, &cached);
    RValue undefined;
    undefined.kind = VALUE_UNDEFINED;
    RValueHolder out;
    SetUnhandledExceptionHandler(&out, &undefined);
    // Give up the test's own references, the old handler in `out` and the method in `cached`. What
    // keeps the object alive through the collection must then be the root container.
    SetUndefined(out);
    SetUndefined(cached);
    GCCollectAll();
    EXPECT_EQ(watch->m_pTarget, object);
    RValueHolder again;
    MakeMethodFromFunctionId(again, id, nullptr);
    // Equal addresses alone could come from reused memory; together with the watch check above
    // they show that the cache returned the living object.
    EXPECT_EQ(again.pObject, object);
    SetUndefined(again);
    runtime_test::ForgetScripts();
    runtime_test::EndRuntimeTest();
}

// ---------------------------------------------------------------------------
// The uncaught path, in a child process.

struct ChildResult {
    // Stays -1 when a pipe or the start fails or a signal ends the child. A real exit code is
    // never negative, so the tests cannot mistake it for one.
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Starts the helper with `mode` as its argument, collects its standard output and standard error
// separately, and returns once both have ended and the child has been waited for.
ChildResult RunHelper(const char* mode) {
    ChildResult child;
    int outPipe[2];
    int errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return child;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    posix_spawn_file_actions_addclose(&actions, outPipe[0]);
    posix_spawn_file_actions_addclose(&actions, errPipe[0]);

    // The report ends the process with exit(): leak checking would change the
    // exit code of a sanitizer build.
    std::vector<std::string> env;
    // An inherited ASAN_OPTIONS is left out so that the entry added below is the only one. 13 is
    // the length of "ASAN_OPTIONS=".
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0) env.emplace_back(*e);
    env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
    std::vector<char*> envp;
    // The pointers are taken after `env` is complete; a later emplace_back could move the strings
    // and leave them dangling. The null entry marks the end of the list.
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    std::string path = UNCAUGHT_ERROR_HELPER;
    std::string modeText = mode;
    char* argv[] = {path.data(), modeText.data(), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must close its write ends. While one stays open, read() never reports the end of
    // that pipe and the loop below would not finish.
    close(outPipe[1]);
    close(errPipe[1]);
    if (spawned == 0) {
        // Both pipes are served together. Reading one to its end first could hang: the child
        // blocks once the other pipe is full, and so never closes the first.
        pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
        std::string* sinks[2] = {&child.out, &child.err};
        int open = 2;
        while (open > 0) {
            if (poll(fds, 2, -1) < 0) break;
            for (int i = 0; i < 2; ++i) {
                // poll() skips negative descriptors, so -1 marks a finished pipe. Any event leads
                // to a read, a hang-up included, because data may still be waiting.
                if (fds[i].fd < 0 || fds[i].revents == 0) continue;
                char buffer[4096];
                const ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
                if (n > 0) {
                    sinks[i]->append(buffer, size_t(n));
                } else {
                    // Reached at the end of the stream, and on a read error too.
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
        int status = 0;
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) child.exitCode = WEXITSTATUS(status);
    }
    close(outPipe[0]);
    close(errPipe[0]);
    return child;
}

TEST(UncaughtExceptionTest, BannerReportAndExitCode1) {
    const ChildResult child = RunHelper("banner");
    EXPECT_EQ(child.exitCode, 1) << child.out << child.err;
    // Each frame line has exactly 92 signs: the banner needs that many, and the search for 93 in a
    // row at the end rules out a longer line.
    const std::string hashes(92, '#');
    const std::string banner = hashes + "\n" + "division by zero in scr_inner\n" + hashes + "\n" +
                               "qxl_Script_inner (line 6)\n" + "qxl_Script_outer (line 2)\n" +
                               "qxl_Object_obj_player_Step_0\n";
    // Shown (the message box writes standard error) ...
    EXPECT_EQ(child.err.find(banner), 0u) << child.err;
    // ... and logged on the console.
    EXPECT_NE(child.out.find("ERROR!!! :: " + banner), std::string::npos) << child.out;
    EXPECT_EQ(child.out.find("not reached"), std::string::npos);
    EXPECT_EQ(child.err.find(std::string(93, '#')), std::string::npos);
}

TEST(UncaughtExceptionTest, HandlerResultIsTheExitCode) {
    const ChildResult child = RunHelper("handler");
    // 3 is the handler's result; the report without a handler ends with 1, so the two paths cannot
    // be confused.
    EXPECT_EQ(child.exitCode, 3) << child.out << child.err;
    EXPECT_NE(child.out.find("handler got: division by zero in scr_inner\n"), std::string::npos) << child.out;
    // The handler's own error only set the pending-error flag: no report.
    EXPECT_NE(child.out.find("pending error flag: 1\n"), std::string::npos) << child.out;
    EXPECT_EQ(child.out.find("ERROR!!!"), std::string::npos) << child.out;
    EXPECT_EQ(child.err.find('#'), std::string::npos) << child.err;
}

// A handler that is bytecode, named by its script index or given as a method
// value, runs on the uncaught error with the exception struct, and its result
// is the exit code.
TEST(UncaughtExceptionTest, BytecodeHandlerRunsAndItsResultIsTheExitCode) {
    for (const char* mode : {"bytecode-index", "bytecode-method"}) {
        SCOPED_TRACE(mode);
        const ChildResult child = RunHelper(mode);
        EXPECT_EQ(child.exitCode, 3) << child.out << child.err;
        // This text is the message of the error, so finding it in the output shows that the
        // handler received the exception.
        EXPECT_NE(child.out.find("abs argument 1 incorrect type (string) expecting a Number"),
                  std::string::npos)
            << child.out;
        EXPECT_EQ(child.out.find("not reached"), std::string::npos) << child.out;
        EXPECT_EQ(child.err.find('#'), std::string::npos) << child.err;
    }
}

TEST(UncaughtExceptionTest, OtherValuesAreReportedByTheirText) {
    const ChildResult child = RunHelper("value");
    EXPECT_EQ(child.exitCode, 1) << child.out << child.err;
    // A thrown value that is no exception struct is shown as bare text at the start of standard
    // error, without the frame of hash signs.
    EXPECT_EQ(child.err.rfind("boom\n", 0), 0u) << child.err;
    EXPECT_EQ(child.err.find('#'), std::string::npos) << child.err;
}

} // namespace
