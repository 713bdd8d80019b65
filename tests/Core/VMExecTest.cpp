// Runs of hand-assembled bytecode through the interpreter: results, argument
// frames, calls between bytecode scripts, try records and exceptions. The
// code uses only the instructions the interpreter core implements (ret,
// exit, break) and calls of built-ins and scripts by index; the built-ins
// below stand in for what script code would do through variables.
#include "Core/Internal/VMExec.h"
#include "Core/Code.h"
#include "Core/Error.h"
#include "Core/Exception.h"
#include "Core/Function.h"
#include "Core/Main.h"
#include "Core/Profiler.h"
#include "Core/RuntimeOptions.h"
#include "Core/ScriptMain.h"
#include "Platform/Bucket.h"
#include "Platform/MainThread.h"
#include "Platform/MemoryManager.h"
#include "RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The comma expression marks the main thread while the program's globals are initialised, before
// any test runs.
const bool g_markedMain = (MarkMainThread(), true);

using runtime_test::kRetE;
using runtime_test::kRetV;
using runtime_test::RaisedBy;

// Instruction words.
constexpr uint32_t kExit = 0x9D0F0000u;
// break.i -11 with an encoded reference operand: pushes the reference.
constexpr uint32_t kPushRef = 0xFF02FFF5u;
// add.v.v: an instruction whose handler is not part of the core.
constexpr uint32_t kAddVV = 0x0C550000u;

using Code = runtime_test::CodeWords;

// What the probe built-in saw.
struct Probe {
    // The defaults are values a real probe does not leave in place, such as -1 for the count, so
    // an entry made by the hook built-in can be told from a full one.
    int32_t argCount = -1;
    std::vector<uint32_t> argKinds;
    std::string arg0;
    int32_t callDepth = -1;
    int32_t stackSize = 0;
    VVObjectBase* owner = nullptr;
    CInstance* self = nullptr;
    VVObjectBase* locals = nullptr;
    std::string localsClass;
    int32_t tryRecords = 0;
    // A copy of the innermost try record, meaningful only when tryRecords is above 0.
    ScriptTryRecord headRecord{};
    // Set by F_VMHook alone: the byte offset of the hook's two arguments from the start of the
    // stack.
    int32_t hookStackOffset = 0;
};

// F_VMProbe and F_VMHook both append here, so the indexes the tests use count hook calls too.
std::vector<Probe> g_probes;
// The hook reads both positions when it runs, so a test can fill them in after assembling the
// code. -1 means there is no such handler.
int32_t g_catchPosition = -1;
int32_t g_finallyPosition = -1;
CCode* g_nestedCode = nullptr;
// Stays -1 until a nested run has returned; afterwards it holds the pending flag seen at that
// moment.
int32_t g_pendingAfterNestedRun = -1;
CInstance* g_otherSelf = nullptr;

std::string TextOf(const RValue& value) {
    // The mask drops flag bits from the kind. A value of another kind gives a text no test
    // expects, so a wrong kind shows up in the failure message and does not pass for an empty
    // string.
    if ((value.kind & KIND_MASK) != VALUE_STRING) return "<not a string>";
    const char* text = RValueGetCString(&value);
    return text != nullptr ? text : "";
}

// Records the interpreter state and returns the number of probes so far.
void F_VMProbe(RValue& result, CInstance*, CInstance*, int, RValue*) {
    Probe probe;
    // The count and the arguments are those of the surrounding bytecode frame, read from the
    // globals; the built-in itself is called with none.
    probe.argCount = g_CurrentArgCount;
    for (int32_t i = 0; i < g_CurrentArgCount; ++i)
        probe.argKinds.push_back(g_pCurrentArgs[i].kind & KIND_MASK);
    if (g_CurrentArgCount > 0) probe.arg0 = TextOf(g_pCurrentArgs[0]);
    VMExec* exec = g_pCurrentExec;
    probe.callDepth = exec->callDepth;
    probe.stackSize = exec->stackSize;
    probe.owner = CurrentArrayOwner;
    probe.self = exec->pSelf;
    probe.locals = exec->pLocals;
    if (exec->pLocals != nullptr && exec->pLocals->m_class != nullptr)
        probe.localsClass = exec->pLocals->m_class;
    VMFrame* frame = VMInnermostFrame(exec);
    // The records form a list from the innermost try outwards, and its length is the number of
    // open try blocks on this frame.
    for (ScriptTryRecord* record = frame->pTry; record != nullptr; record = record->previous)
        ++probe.tryRecords;
    // Copied by value, because the record can be gone by the time the test looks at it.
    if (frame->pTry != nullptr) probe.headRecord = *frame->pTry;
    g_probes.push_back(probe);
    result.kind = VALUE_REAL;
    // The result is the number of entries so far: the first probe gives 1, the second 2. The tests
    // use this to tell which call left the value on top.
    result.val = static_cast<double>(g_probes.size());
}

// argument0 = "after", as a store to the built-in variable does it.
void F_VMWriteArg0(RValue& result, CInstance*, CInstance*, int, RValue*) {
    (void)result;
    RValueHolder text;
    CreateStringValue(&text, "after");
    // Needs at least one argument in the current frame. The write goes to the frame's own copy,
    // which is what the copy-back test depends on.
    g_pCurrentArgs[0].AssignFrom(text);
}

void F_VMRaise(RValue&, CInstance*, CInstance*, int, RValue*) {
    // The formatted message is "vm test boom 7", the text the error tests look for.
    RaiseRuntimeError("vm test boom %d", 7);
}

// throw "thrown text"
void F_VMThrowString(RValue& result, CInstance* self, CInstance* other, int, RValue*) {
    RValueHolder text;
    CreateStringValue(&text, "thrown text");
    // F_Throw is called with one argument, as a script's throw would do it.
    F_Throw(result, self, other, 1, &text);
}

// @@try_hook@@(catch, finally): the two arguments are placed where two pushes
// would put them, right below the stack pointer the call was made with.
void F_VMHook(RValue& result, CInstance* self, CInstance* other, int, RValue* args) {
    // The built-in is called without arguments, so args marks the current stack pointer. The stack
    // grows downwards, which puts two pushed values at the two places below it.
    RValue* hookArgs = args - 2;
    // The places are unused stack with whatever was there before, so they are cleared before being
    // treated as values.
    std::memset(static_cast<void*>(hookArgs), 0, 2 * sizeof(RValue));
    hookArgs[0].kind = VALUE_REAL;
    hookArgs[0].val = g_catchPosition;
    hookArgs[1].kind = VALUE_REAL;
    hookArgs[1].val = g_finallyPosition;
    Probe probe;
    // The distance in bytes from the stack's base. An offset can be compared with the one in the
    // try record even if the stack block is moved.
    probe.hookStackOffset =
        static_cast<int32_t>(reinterpret_cast<uint8_t*>(hookArgs) - g_pCurrentExec->pStack);
    // This entry takes an index of its own in g_probes, which is why the try tests find their
    // first real probe at index 1.
    g_probes.push_back(probe);
    F_TryHook(result, self, other, 2, hookArgs);
}

// Runs g_nestedCode in a run of its own, as a built-in that calls back into
// script code does.
void F_VMNested(RValue& result, CInstance* self, CInstance* other, int, RValue*) {
    VMExecuteScript(g_nestedCode, self, other, &result, nullptr, 0, nullptr);
    // Read at once, before control returns to the outer run, whose handling of the exception
    // clears the flag.
    g_pendingAfterNestedRun = g_ExceptionPending;
}

// self = another instance (a with-block would do this).
void F_VMSwitchSelf(RValue&, CInstance*, CInstance*, int, RValue*) {
    // Changes the context of the running code directly, so that tests can see which operations put
    // the old self back.
    g_pCurrentExec->pSelf = g_otherSelf;
}

// Gives each test a fresh set of built-ins and a recognisable outer state, and checks in TearDown
// that the runs put that state back. MakeCode and MakeScript turn words into callable code, and
// Run executes it with the fixture's self and other.
class VMExecTest : public testing::Test {
protected:
    void SetUp() override {
        (void)g_markedMain;
        m_probe = runtime_test::TestBuiltinId("vmtest_probe", F_VMProbe, 0);
        m_writeArg0 = runtime_test::TestBuiltinId("vmtest_write_arg0", F_VMWriteArg0, 0);
        m_raise = runtime_test::TestBuiltinId("vmtest_raise", F_VMRaise, 0);
        m_throwString = runtime_test::TestBuiltinId("vmtest_throw_string", F_VMThrowString, 0);
        m_hook = runtime_test::TestBuiltinId("vmtest_try_hook", F_VMHook, 0);
        m_unhook = runtime_test::TestBuiltinId("vmtest_try_unhook", F_TryUnhook, 0);
        m_nested = runtime_test::TestBuiltinId("vmtest_nested", F_VMNested, 0);
        m_switchSelf = runtime_test::TestBuiltinId("vmtest_switch_self", F_VMSwitchSelf, 0);
        // Scripts left by an earlier test are dropped, so function ids start again from the script
        // base.
        Script_Free();
        g_probes.clear();
        g_catchPosition = -1;
        g_finallyPosition = -1;
        g_pendingAfterNestedRun = -1;
        m_self = AsInstance(VVObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false));
        m_other = AsInstance(VVObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false));
        g_otherSelf = AsInstance(VVObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false));
        // The outer owner and the one outer argument are markers. They are neither null nor empty,
        // so TearDown can tell a restored state from one that was just cleared.
        m_outerOwner = VVObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        m_savedOwner = CurrentArrayOwner;
        CurrentArrayOwner = m_outerOwner;
        m_outerArgs[0].kind = VALUE_REAL;
        m_outerArgs[0].val = 5;
        g_pCurrentArgs = m_outerArgs;
        g_CurrentArgCount = 1;
        // The pool has a chunk, so the runs below take and give back pages of it.
        VMStackBlockRelease(VMStackPageAlloc(false));
        // Taken last, after the pool has its chunk. A run that had to create the chunk would
        // change the count even if it gave its block back.
        m_freePages = g_VMStackPageBucket.GetFreeCount();
    }
    void TearDown() override {
        // Every run left the interpreter state as it found it.
        EXPECT_EQ(g_pCurrentExec, nullptr);
        EXPECT_EQ(g_pCurrentArgs, m_outerArgs);
        EXPECT_EQ(g_CurrentArgCount, 1);
        EXPECT_EQ(CurrentArrayOwner, m_outerOwner);
        EXPECT_EQ(g_ExceptionPending, 0);
        EXPECT_EQ(g_VMNativeDepth, 0);
        EXPECT_EQ(g_VMStackPageBucket.GetFreeCount(), m_freePages) << "every stack block was given back";
        CurrentArrayOwner = m_savedOwner;
        g_pCurrentArgs = nullptr;
        g_CurrentArgCount = 0;
        g_pExceptionCatcher = nullptr;
        // Scripts are released before the codes they point at are deleted.
        Script_Free();
        for (CCode* code : m_codes)
            delete code;
    }

    // The declared arguments set how far a call pads its frame, and a locals count above 0 makes
    // the run create a locals object when none is passed in.
    CCode* MakeCode(const Code& body, int32_t arguments = 0, int32_t locals = 0) {
        CCode* code = new CCode(0x7FFFFFF0, 0);
        const std::vector<uint32_t>& words = body.Words();
        auto* buffer = new VMBuffer();
        buffer->m_size = static_cast<int32_t>(words.size() * 4);
        buffer->m_pCode = static_cast<uint8_t*>(MEMORY_ALLOC(words.size() * 4 + 4));
        // An empty body has no data to copy, and memcpy must not be given a null pointer even for
        // a length of 0.
        if (!words.empty()) std::memcpy(buffer->m_pCode, words.data(), words.size() * 4);
        // The count is stored in the buffer and again in the code object below; the two are kept
        // equal.
        buffer->m_localsCount = locals;
        code->m_pVM = buffer;
        code->m_argumentCount = arguments;
        code->m_localsCount = locals;
        code->m_pName = "gml_vm_test";
        m_codes.push_back(code);
        return code;
    }
    // A script over the code; returns its function id.
    int32_t MakeScript(CCode* code) {
        // The script gets the current count as its number, and Script_Add returns the index that
        // the function id is built from.
        CScript* script = new CScript("vm_test_script", Script_Count());
        script->m_pCode = code;
        return kFunctionIdScriptBase + Script_Add(script);
    }

    // The defaults run the code without arguments and without locals from the caller.
    void Run(CCode* code, RValue* result, int argc = 0, RValue* args = nullptr,
             VVObjectBase* locals = nullptr) {
        VMExecuteScript(code, m_self, m_other, result, locals, argc, args);
    }

    int32_t m_probe = -1, m_writeArg0 = -1, m_raise = -1, m_throwString = -1, m_hook = -1, m_unhook = -1,
            m_nested = -1, m_switchSelf = -1;
    CInstance* m_self = nullptr;
    CInstance* m_other = nullptr;
    VVObjectBase* m_outerOwner = nullptr;
    VVObjectBase* m_savedOwner = nullptr;
    // Stands in for the argument frame of some outer code; its address is compared in TearDown.
    RValue m_outerArgs[1];
    uint32_t m_freePages = 0;
    std::vector<CCode*> m_codes;
};

TEST_F(VMExecTest, TheValueLeftOnTopIsTheResult) {
    struct Case {
        const char* name;
        Code body;
        uint32_t kind;
        double number;
    };
    // In the row with exit, one probe runs and leaves 1; the second probe and the ret.e behind the
    // exit are not reached. The rows ending in 77 are those where nothing was on top to become the
    // result.
    Case cases[] = {
        {"ret.e returns undefined", Code().Word(kRetE), VALUE_UNDEFINED, 0},
        {"ret.v returns the top value", Code().Call(m_probe).Call(m_probe).Word(kRetV), VALUE_REAL, 2},
        {"falling off the end keeps the top value", Code().Call(m_probe), VALUE_REAL, 1},
        {"exit keeps the top value", Code().Call(m_probe).Word(kExit).Call(m_probe).Word(kRetE), VALUE_REAL,
         1},
        {"exit with nothing on top leaves the result alone", Code().Word(kExit).Word(kRetE), VALUE_INT32, 77},
        {"empty code leaves the result alone", Code(), VALUE_INT32, 77},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The probe returns the number of entries, so a row's expected value holds only when the
        // list starts empty.
        g_probes.clear();
        RValueHolder result;
        // The kind and 77 are a marker. Finding both afterwards shows that the run did not write
        // the result at all.
        result.kind = VALUE_INT32;
        result.v64 = 77;
        Run(MakeCode(c.body), &result);
        EXPECT_EQ(result.kind, c.kind);
        if (c.kind == VALUE_REAL) {
            EXPECT_EQ(result.val, c.number);
        }
        if (c.kind == VALUE_INT32) {
            EXPECT_EQ(result.v32, 77);
        }
    }
}

TEST_F(VMExecTest, BreakInstructionsReachTheBreakOperations) {
    // break.i -11 pushes a reference made from its operand.
    RValueHolder result;
    // The word after the instruction is its operand and has to be skipped as such; read as an
    // instruction it would derail the run before the ret.
    Run(MakeCode(Code().Word(kPushRef).Word(0x01000005u).Word(kRetV)), &result);
    RValue expected;
    expected.kind = VALUE_UNDEFINED;
    // The expected value is made with the same setter, and the raw 64 bits are compared, so the
    // check covers the whole encoded reference.
    expected.SetAssetRef(0x01000005u);
    EXPECT_EQ(result.kind, expected.kind);
    EXPECT_EQ(result.v64, expected.v64);
}

TEST_F(VMExecTest, ArgumentsArePaddedToTheDeclaredCountAndCopiedBack) {
    // Declares three arguments, receives one.
    CCode* code = MakeCode(Code().Call(m_probe).Call(m_writeArg0).Call(m_probe).Word(kRetE), 3, 2);
    RValueHolder argument;
    CreateStringValue(&argument, "before");
    RValueHolder result;
    // Only one value exists behind the pointer, so the copy back must cover the one argument given
    // and not the three declared.
    Run(code, &result, 1, &argument);

    ASSERT_EQ(g_probes.size(), 2u);
    const Probe& first = g_probes[0];
    EXPECT_EQ(first.argCount, 3);
    EXPECT_EQ(first.argKinds, (std::vector<uint32_t>{VALUE_STRING, VALUE_UNDEFINED, VALUE_UNDEFINED}));
    EXPECT_EQ(first.arg0, "before");
    EXPECT_EQ(first.callDepth, 0);
    EXPECT_EQ(first.owner, AsObject(m_self)) << "the array owner is self during the run";
    EXPECT_EQ(first.self, m_self);
    EXPECT_EQ(first.localsClass, "Locals") << "code with locals gets a locals object";
    // The second probe sees the write inside the frame. The next check is the separate one that it
    // reached the caller's variable.
    EXPECT_EQ(g_probes[1].arg0, "after");
    // The caller sees the change.
    EXPECT_EQ(TextOf(argument), "after");
    EXPECT_EQ(result.kind, uint32_t(VALUE_UNDEFINED));
}

TEST_F(VMExecTest, GivenLocalsAreUsedAndKeptByTheCaller) {
    VVObjectBase* locals = VVObjectBase::Alloc(2, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    // The property serves as a mark that the object survived the run with its contents.
    locals->AddReal("kept", 1.0, 0);
    RValueHolder result;
    Run(MakeCode(Code().Call(m_probe).Word(kRetE), 0, 2), &result, 0, nullptr, locals);
    ASSERT_EQ(g_probes.size(), 1u);
    // The run works on the very object passed in; a copy would have another address.
    EXPECT_EQ(g_probes[0].locals, locals);
    ASSERT_NE(locals->FindProperty("kept"), nullptr) << "borrowed locals are not freed";
}

TEST_F(VMExecTest, ACalledScriptReturnsToItsCaller) {
    struct Case {
        const char* name;
        Code callee;
        uint32_t kind;
        double number;
    };
    // Ends differ from those of an outermost run. Falling off the end gives 0 here although the
    // probe left 1 on top, and exit gives undefined where an outer run would keep the top value.
    Case cases[] = {
        {"ret.v returns its value", Code().Call(m_probe).Call(m_probe).Word(kRetV), VALUE_REAL, 2},
        {"falling off the end returns 0", Code().Call(m_probe), VALUE_REAL, 0},
        {"exit returns undefined", Code().Call(m_probe).Word(kExit), VALUE_UNDEFINED, 0},
        {"ret.e returns undefined", Code().Call(m_probe).Word(kRetE), VALUE_UNDEFINED, 0},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_probes.clear();
        // The callee declares 2 arguments and 1 local but is called with none, so each row also
        // checks the padding and the new locals object.
        const int32_t callee = MakeScript(MakeCode(c.callee, 2, 1));
        RValueHolder result;
        Run(MakeCode(Code().Call(callee).Word(kRetV)), &result);
        EXPECT_EQ(result.kind, c.kind);
        if (c.kind == VALUE_REAL) {
            EXPECT_EQ(result.val, c.number);
        }
        ASSERT_FALSE(g_probes.empty());
        // The outermost code has depth 0, so the script it calls is at 1.
        EXPECT_EQ(g_probes[0].callDepth, 1);
        EXPECT_EQ(g_probes[0].argCount, 2) << "the callee's arguments are padded";
        EXPECT_EQ(g_probes[0].argKinds, (std::vector<uint32_t>{VALUE_UNDEFINED, VALUE_UNDEFINED}));
        EXPECT_NE(g_probes[0].locals, nullptr);
    }
}

TEST_F(VMExecTest, TheCallerFrameComesBackAfterTheCall) {
    // The callee changes self before it probes, so the caller's self can be right afterwards only
    // if the return restores it.
    const int32_t callee = MakeScript(MakeCode(Code().Call(m_switchSelf).Call(m_probe).Word(kRetE), 1, 1));
    CCode* caller = MakeCode(Code().Call(m_probe).Call(callee).Call(m_probe).Word(kRetE), 2, 1);
    RValueHolder argument;
    CreateStringValue(&argument, "caller's");
    RValueHolder result;
    Run(caller, &result, 1, &argument);

    // The probes are in order: the caller before the call, the callee, and the caller after it.
    ASSERT_EQ(g_probes.size(), 3u);
    const Probe& before = g_probes[0];
    const Probe& inside = g_probes[1];
    const Probe& after = g_probes[2];
    EXPECT_EQ(inside.callDepth, 1);
    EXPECT_EQ(inside.argCount, 1);
    EXPECT_EQ(inside.self, g_otherSelf);
    EXPECT_NE(inside.locals, before.locals) << "the callee has locals of its own";
    EXPECT_EQ(after.callDepth, 0);
    // The caller declares 2 arguments and the callee 1, so 2 here shows that the caller's own
    // argument frame is current again.
    EXPECT_EQ(after.argCount, 2);
    EXPECT_EQ(after.arg0, "caller's");
    EXPECT_EQ(after.self, m_self);
    EXPECT_EQ(after.owner, AsObject(m_self));
    // The same object as before the call, not a new one, so values stored in locals outlive a
    // call.
    EXPECT_EQ(after.locals, before.locals);
    EXPECT_EQ(TextOf(argument), "caller's");
}

TEST_F(VMExecTest, DeepCallChainsGrowTheStackAndReturnThroughEveryFrame) {
    // 300 scripts, each with ten arguments, each calling the next; the last
    // one reports what it sees.
    constexpr int kDepth = 300;
    // Built from the inside out, because each script needs the id of the one it calls.
    int32_t next = MakeScript(MakeCode(Code().Call(m_probe).Word(kRetV), 10, 1));
    // Starts at 1 as the innermost script already exists; 299 more make 300. The outer code sits
    // at depth 0, so the probe sees depth 300.
    for (int i = 1; i < kDepth; ++i)
        next = MakeScript(MakeCode(Code().Call(next).Word(kRetV), 10, 1));
    RValueHolder result;
    Run(MakeCode(Code().Call(next).Word(kRetV)), &result);

    ASSERT_EQ(g_probes.size(), 1u);
    EXPECT_EQ(g_probes[0].callDepth, kDepth);
    EXPECT_EQ(g_probes[0].argCount, 10);
    // The arguments alone take 300 times 10 values of 16 bytes, which is 48000 bytes, before
    // counting the frames.
    EXPECT_GT(g_probes[0].stackSize, kVMStackBlockSize) << "the stack grew";
    EXPECT_EQ(result.kind, uint32_t(VALUE_REAL));
    // The single probe returned 1, and each ret.v on the way out handed it on unchanged.
    EXPECT_EQ(result.val, 1.0);
}

// A script that calls itself without end grows the stack to its limit;
// under -headless the stack-overflow runtime error is raised there and
// leaves the run like any other error.
TEST_F(VMExecTest, RunawayRecursionEndsWithTheStackOverflowError) {
    const bool savedHeadless = g_Headless;
    g_Headless = true;
    // The code has to contain its own id before the script exists, so the id is worked out in
    // advance from the count. The next check makes sure the script really received it.
    const int32_t self = kFunctionIdScriptBase + Script_Count();
    ASSERT_EQ(MakeScript(MakeCode(Code().Call(self).Word(kRetV))), self);
    RValueHolder result;
    testing::internal::CaptureStdout();
    // RaisedBy catches the error, so the capture is ended and the headless flag put back on the
    // way down.
    const std::string message = RaisedBy([&] { Run(MakeCode(Code().Call(self).Word(kRetV)), &result); });
    const std::string output = testing::internal::GetCapturedStdout();
    g_Headless = savedHeadless;
    // rfind with start position 0 can match only at the beginning, so this is a test for the
    // prefix.
    EXPECT_EQ(message.rfind("Stack overflow detected - ", 0), 0u) << message;
    EXPECT_NE(output.find("Stack Overflow detected!!! exiting...\n"), std::string::npos);
    EXPECT_EQ(g_pCurrentExec, nullptr) << "the run was left";
}

TEST_F(VMExecTest, AnErrorWithoutScriptTryLeavesTheRun) {
    // The error is raised one script deep, so the frame of the callee, with its argument and
    // locals, has to be released along with that of the caller.
    const int32_t callee = MakeScript(MakeCode(Code().Call(m_raise).Word(kRetE), 1, 1));
    RValueHolder argument;
    CreateStringValue(&argument, "kept");
    RValueHolder result;
    const std::string message =
        RaisedBy([&] { Run(MakeCode(Code().Call(callee).Word(kRetE), 2), &result, 1, &argument); });
    EXPECT_EQ(message, "vm test boom 7");
    // Leaving by an error must neither free nor change the caller's argument.
    EXPECT_EQ(TextOf(argument), "kept");
    // TearDown checks that the context, the argument frame, the array owner
    // and the stack page are back.
}

TEST_F(VMExecTest, ATryRecordCatchesErrorsAndThrownValues) {
    struct Case {
        const char* name;
        bool finallyOnly;
        bool throwString;
    };
    const Case cases[] = {
        {"catch position, runtime error", false, false},
        {"finally position only, runtime error", true, false},
        {"catch position, thrown string", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_probes.clear();
        Code body;
        // The handler is placed after the ret.e, so normal execution cannot fall into it. A value
        // returned by its ret.v shows that the jump took place.
        body.Call(m_hook).Call(c.throwString ? m_throwString : m_raise).Word(kRetE);
        const int32_t handler = body.Here();
        body.Word(kRetV);
        // One of the two positions is set and the other stays -1. In the second row the finally
        // position has to serve as the landing place.
        g_catchPosition = c.finallyOnly ? -1 : handler;
        g_finallyPosition = c.finallyOnly ? handler : -1;
        RValueHolder result;
        Run(MakeCode(body), &result);

        // A thrown string arrives as it was thrown, while a runtime error arrives wrapped in an
        // exception struct with its text under "message".
        if (c.throwString) {
            EXPECT_EQ(TextOf(result), "thrown text");
        } else {
            ASSERT_TRUE(IsExceptionStruct(&result));
            EXPECT_EQ(TextOf(*result.pObject->FindProperty("message")), "vm test boom 7");
        }
    }
}

TEST_F(VMExecTest, AnErrorInACalledScriptUnwindsToTheCallersTry) {
    // The callee declares 3 arguments and the caller 1, so the count seen in the handler tells
    // whose frame is current.
    const int32_t callee = MakeScript(MakeCode(Code().Call(m_probe).Call(m_raise).Word(kRetE), 3, 1));
    Code body;
    body.Call(m_hook).Call(callee).Word(kRetE);
    // The handler begins with a probe, which records the frame as it is right after the unwinding.
    g_catchPosition = body.Here();
    body.Call(m_probe).Word(kRetV);
    CCode* caller = MakeCode(body, 1, 1);
    RValueHolder argument;
    CreateStringValue(&argument, "mine");
    RValueHolder result;
    Run(caller, &result, 1, &argument);

    // hook, callee probe, handler probe.
    ASSERT_EQ(g_probes.size(), 3u);
    EXPECT_EQ(g_probes[1].callDepth, 1);
    const Probe& handler = g_probes[2];
    EXPECT_EQ(handler.callDepth, 0) << "the callee's frame was popped";
    // The callee ran with 3 arguments, so a count of 1 means the argument frame was put back as
    // well as the call depth.
    EXPECT_EQ(handler.argCount, 1) << "the argument frame of the hook is back";
    EXPECT_EQ(handler.arg0, "mine");
    EXPECT_EQ(handler.self, m_self);
    EXPECT_EQ(result.kind, uint32_t(VALUE_REAL)) << "the handler's probe result is on top";
    EXPECT_EQ(TextOf(argument), "mine");
}

TEST_F(VMExecTest, AnErrorInANestedRunIsCaughtByTheOuterRun) {
    // The inner code has no try of its own, so the exception is still unhandled when its run ends.
    g_nestedCode = MakeCode(Code().Call(m_raise).Word(kRetE), 0, 1);
    Code body;
    body.Call(m_hook).Call(m_nested).Word(kRetE);
    g_catchPosition = body.Here();
    body.Word(kRetV);
    RValueHolder result;
    Run(MakeCode(body), &result);

    // The two runs are separate interpreter calls. The inner one cannot jump to the outer handler,
    // so it returns with the flag set and the outer run acts on it when the built-in comes back.
    EXPECT_EQ(g_pendingAfterNestedRun, 1) << "the inner run returned with the exception pending";
    ASSERT_TRUE(IsExceptionStruct(&result));
    EXPECT_EQ(TextOf(*result.pObject->FindProperty("message")), "vm test boom 7");
    // The code is deleted in TearDown, so the global must not go on pointing at it.
    g_nestedCode = nullptr;
}

TEST_F(VMExecTest, TryHooksKeepRecordsOnTheFrameAndUnhookRestoresSelf) {
    // Nothing raises in this test, so the positions are never jumped to. They are distinct numbers
    // that can be recognised in the record.
    g_catchPosition = 400;
    g_finallyPosition = 404;
    CCode* code = MakeCode(Code()
                               .Call(m_hook)
                               .Call(m_probe)
                               .Call(m_switchSelf)
                               .Call(m_hook)
                               .Call(m_probe)
                               .Call(m_unhook)
                               .Call(m_probe)
                               .Call(m_unhook)
                               .Call(m_probe)
                               .Word(kRetE),
                           2);
    RValueHolder result;
    Run(code, &result);

    // hook, probe, hook, probe, probe, probe.
    ASSERT_EQ(g_probes.size(), 6u);
    const Probe& hook = g_probes[0];
    const Probe& one = g_probes[1];
    EXPECT_EQ(one.tryRecords, 1);
    EXPECT_EQ(one.headRecord.catchPosition, 400);
    EXPECT_EQ(one.headRecord.finallyPosition, 404);
    EXPECT_EQ(one.headRecord.self, m_self);
    EXPECT_EQ(one.headRecord.other, m_other);
    // The code declares 2 arguments and was given none. The record keeps the padded count.
    EXPECT_EQ(one.headRecord.argumentCount, 2);
    // The hook's two arguments take 2 times 16 bytes. The saved stack pointer lies 32 above their
    // lower end, so a handler starts as if they had been popped.
    EXPECT_EQ(one.headRecord.stackOffset, hook.hookStackOffset + 32)
        << "the stack without the hook's arguments";
    // The argument frame lies near the top of the block: 16 bytes are left above it, and the two
    // arguments of 16 bytes each end there.
    EXPECT_EQ(one.headRecord.argumentFrameOffset, kVMStackBlockSize - 16 - 2 * 16);
    EXPECT_EQ(one.headRecord.previous, nullptr);

    EXPECT_EQ(g_probes[3].tryRecords, 2);
    // Self was switched between the hooks, so the second record holds the other instance and the
    // first still holds m_self.
    EXPECT_EQ(g_probes[3].headRecord.self, g_otherSelf);
    EXPECT_EQ(g_probes[4].tryRecords, 1);
    // The first unhook removes the inner record and restores that record's self, which is the
    // switched one. The second unhook brings m_self back.
    EXPECT_EQ(g_probes[4].self, g_otherSelf);
    EXPECT_EQ(g_probes[5].tryRecords, 0);
    EXPECT_EQ(g_probes[5].self, m_self) << "unhook restores the self of the hook";
}

TEST_F(VMExecTest, HooksOutsideTheInterpreterDoNothing) {
    RValueHolder result;
    RValue args[2];
    args[0].kind = VALUE_REAL;
    args[1].kind = VALUE_REAL;
    // No code is running, so there is no frame to hang a record on. Both calls have to return
    // without touching one.
    F_TryHook(result, nullptr, nullptr, 2, args);
    F_TryUnhook(result, nullptr, nullptr, 0, nullptr);
    EXPECT_FALSE(HasActiveScriptTry());
}

TEST_F(VMExecTest, AnInstructionWithoutHandlerIsAFatalError) {
    // Every opcode has a handler now; the add entry stands in for one that
    // has none for the length of the test.
    struct HandlerSwap {
        // The member initialiser runs before the constructor's body, so the real handler is saved
        // before it is replaced. Entry 12 is 0x0C, the top byte of kAddVV.
        VMHandler saved = g_VMHandlers[12];
        HandlerSwap() { g_VMHandlers[12] = VMUnbuiltHandler; }
        ~HandlerSwap() { g_VMHandlers[12] = saved; }
    } swap;
    RValueHolder result;
    const std::string message = RaisedBy([&] { Run(MakeCode(Code().Word(kAddVV).Word(kRetE)), &result); });
    EXPECT_EQ(message, "Unhandled instruction 0c550000");

    // Once errors no longer throw, the code just ends.
    runtime_test::ErrorsReturn errorsReturn;
    // The bad instruction is in a called script, so stopping has to end the caller too; both have
    // a probe behind the faulty place.
    const int32_t callee = MakeScript(MakeCode(Code().Word(kAddVV).Call(m_probe).Word(kRetE)));
    // Marks the result, so that the last check can see it was left unwritten.
    result.kind = VALUE_INT32;
    result.v64 = 3;
    Run(MakeCode(Code().Call(callee).Call(m_probe).Word(kRetV)), &result);
    EXPECT_TRUE(g_probes.empty()) << "nothing after the faulty instruction ran";
    EXPECT_EQ(g_PendingRuntimeError, 1);
    EXPECT_EQ(result.kind, uint32_t(VALUE_INT32));
}

} // namespace

namespace {

// The listing switch lists the code before it runs; profiling gives each
// built-in call a node of its own, raised or not.
TEST_F(VMExecTest, TheListingSwitchAndTheBuiltinScopes) {
    RValue result;
    {
        // The inner block ends the capture before the profiling part starts.
        runtime_test::CaptureConsole console;
        g_CodeListing = true;
        Run(MakeCode(Code().Call(m_probe).Word(kRetV)), &result);
        // Switched off right after the run, so the later runs are not listed.
        g_CodeListing = false;
        EXPECT_NE(console.text.find(" : 000002d9"), std::string::npos) << console.text;
        EXPECT_NE(console.text.find("vmtest_probe\n"), std::string::npos) << console.text;
        EXPECT_NE(console.text.find(" : 0000059c"), std::string::npos) << console.text;
    }

    // The profiler is set up, enabled and given an open frame before the runs, so that their calls
    // are recorded.
    g_Profiler.Init(nullptr, 0, "test");
    g_Profiler.SetEnabled(true);
    g_Profiler.BeginFrame();
    Run(MakeCode(Code().Call(m_probe).Call(m_probe).Word(kRetV)), &result);
    const std::string raised =
        runtime_test::RaisedBy([&] { Run(MakeCode(Code().Call(m_raise).Word(kRetE)), &result); });
    EXPECT_NE(raised.find("vm test boom 7"), std::string::npos) << raised;
    EXPECT_EQ(g_Profiler.OpenScopes(), 0) << "the raised call's scope was closed";
    const std::vector<CProfiler::Node>& nodes = g_Profiler.Nodes();
    // The root, one node for the probe and one for the raising built-in. Two calls of the same
    // built-in under one parent share a node and raise its count.
    ASSERT_EQ(nodes.size(), 3u);
    // A built-in's node is keyed by its function id.
    EXPECT_EQ(nodes[1].key, static_cast<uint32_t>(m_probe));
    EXPECT_EQ(nodes[1].calls, 2u);
    EXPECT_EQ(nodes[2].key, static_cast<uint32_t>(m_raise));
    EXPECT_EQ(nodes[2].calls, 1u);
    Profiler_ResetState();
}

// A script called by index inside byte code is a code scope of its own,
// under its caller, with the built-ins it calls under it; a scope whose
// frame an exception unwound is closed with the run.
TEST_F(VMExecTest, ScriptsCalledFromByteCodeAreScopesOfTheirOwn) {
    RValue result;
    CCode* calleeCode = MakeCode(Code().Call(m_probe).Word(kRetV));
    const int32_t callee = MakeScript(calleeCode);
    CCode* raisingCode = MakeCode(Code().Call(m_raise).Word(kRetE));
    const int32_t raising = MakeScript(raisingCode);
    // A code key has bit 28 set and the code's index in the 28 bits below it, so index 5 would
    // give 0x10000005. This keeps it apart from the plain function ids that built-ins use.
    const uint32_t calleeKey = (1u << 28) | (static_cast<uint32_t>(calleeCode->m_index) & 0x0FFFFFFFu);

    g_Profiler.Init(nullptr, 0, "test");
    g_Profiler.SetEnabled(true);
    g_Profiler.BeginFrame();
    Run(MakeCode(Code().Call(callee).Call(callee).Call(m_probe).Word(kRetV)), &result);
    EXPECT_EQ(g_Profiler.OpenScopes(), 0);
    {
        // The reference is kept inside this block and not used after the second run, which adds
        // nodes.
        const std::vector<CProfiler::Node>& nodes = g_Profiler.Nodes();
        // The root, the script, the probe inside the script and the probe beside it. The same
        // built-in has two nodes because its parents differ.
        ASSERT_EQ(nodes.size(), 4u);
        EXPECT_EQ(nodes[1].key, calleeKey);
        EXPECT_EQ(nodes[1].calls, 2u);
        // Checked before the index is cast to size_t, where a negative value would become a huge
        // one.
        ASSERT_GE(nodes[1].firstChild, 0);
        const CProfiler::Node& inner = nodes[static_cast<size_t>(nodes[1].firstChild)];
        EXPECT_EQ(inner.key, static_cast<uint32_t>(m_probe));
        EXPECT_EQ(inner.calls, 2u) << "the probe inside the script is under the script";
        // The script hangs directly under the root, so the outermost run adds no node of its own.
        EXPECT_EQ(nodes[0].firstChild, 1);
        const CProfiler::Node& outer = nodes[static_cast<size_t>(nodes[1].nextSibling)];
        EXPECT_EQ(outer.key, static_cast<uint32_t>(m_probe));
        EXPECT_EQ(outer.calls, 1u) << "the caller's own probe call is beside the script";
    }

    const std::string raised =
        runtime_test::RaisedBy([&] { Run(MakeCode(Code().Call(raising).Word(kRetE)), &result); });
    EXPECT_NE(raised.find("vm test boom 7"), std::string::npos) << raised;
    // The error skipped the script's normal return, so its scope could be closed only while the
    // run was being left.
    EXPECT_EQ(g_Profiler.OpenScopes(), 0) << "the unwound script's scope was closed";
    g_Profiler.EndFrame();
    Profiler_ResetState();
}

} // namespace
