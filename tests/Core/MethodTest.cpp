// Method values, static structs and calls of callable values, with scripts
// written the way the game module's compiled scripts are.
#include "Core/Method.h"
#include "../Platform/ConsoleListenerSupport.h"
#include "Core/Exception.h"
#include "Core/Function.h"
#include "Core/Internal/VMExec.h"
#include "Core/Main.h"
#include "Core/Prototype.h"
#include "Core/RuntimeOptions.h"
#include "Core/ScriptMain.h"
#include "Objects/Instance.h"
#include "Objects/ObjectMain.h"
#include "Objects/TypeBuiltins.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using runtime_test::RaisedBy;

// What the last called routine saw.
struct CallRecord {
    int calls = 0;
    CInstance* self = nullptr;
    CInstance* other = nullptr;
    // Starts at -1, so a routine that ran with no arguments, which records 0, can be told from one
    // that did not run.
    int argc = -1;
    double firstArgument = 0.0;
};
CallRecord g_seen;

// Stores what compiled routines and built-ins have in common. The first argument is left to the
// callers, because a compiled routine gets an array of pointers to values and a built-in gets an
// array of values.
void Record(CInstance* self, CInstance* other, int argc) {
    ++g_seen.calls;
    g_seen.self = self;
    g_seen.other = other;
    g_seen.argc = argc;
}

// Returns 42 where F_MethodProbe returns 7, so a test can tell from the result alone which of the
// two ran. The result is set to undefined first and then filled as a real, value before kind.
RValue& qxl_Script_scr_point(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args) {
    ScriptEntryScope scope(self, "qxl_Script_scr_point", 1);
    SetUndefined(result);
    Record(self, other, argc);
    // The value is read as a real without a look at its kind, so a test that passes an argument to
    // this script must pass a real.
    if (argc > 0) g_seen.firstArgument = args[0]->val;
    result.val = 42.0;
    result.kind = VALUE_REAL;
    return result;
}

// Leaves its result undefined. SetUp registers it as the constructor script, and the tests use it
// for the constructor flag and for a static struct that no method has made yet.
RValue& qxl_Script_scr_vector(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args) {
    (void)args;
    ScriptEntryScope scope(self, "qxl_Script_scr_vector", 1);
    SetUndefined(result);
    Record(self, other, argc);
    return result;
}

// A compiled routine that belongs to no script.
RValue& LooseRoutine(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args) {
    (void)args;
    SetUndefined(result);
    Record(self, other, argc);
    return result;
}

// A built-in called as a method: records the call and overwrites its first
// argument, which must be the caller's copy only.
void F_MethodProbe(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    Record(self, other, argc);
    if (argc > 0) {
        // Must come before the overwrite below, which destroys the number. -1.0 records a first
        // argument that was not a real, such as the string in the function object test.
        g_seen.firstArgument = args[0].kind == VALUE_REAL ? args[0].val : -1.0;
        // Turns the slot into a string on purpose. If the call handed over the caller's own value
        // and not a copy, the caller would find its real changed to a string or its text replaced.
        SetStringValue(&args[0], "overwritten");
    }
    result.val = 7.0;
    result.kind = VALUE_REAL;
}

// SetUp picks the entries by position, 0 for the point script and 1 for the vector script, so a
// new entry belongs at the end.
CompiledFunction g_functions[] = {
    {"qxl_Script_scr_point", qxl_Script_scr_point, nullptr},
    {"qxl_Script_scr_vector", qxl_Script_scr_vector, nullptr},
};

int32_t ProbeBuiltinId() {
    return runtime_test::TestBuiltinId("method_test_probe", F_MethodProbe, -1);
}

class MethodTest : public ::testing::Test, protected runtime_test::TestValues {
protected:
    // The globals are put back to known values here as well as in TearDown, because the tests
    // change them and would otherwise pass their settings on. Old scripts are forgotten before the
    // two new ones are added, and object 0 is created before the instance made from it.
    void SetUp() override {
        runtime_test::BeginRuntimeTest(8);
        runtime_test::ForgetScripts();
        g_seen = CallRecord();
        g_MethodOtherIsCaller = true;
        g_NewCallCount = 0;

        m_pointIndex = runtime_test::AddCompiledScript(&g_functions[0], 0);
        // INT32_MIN sets just the top bit, which marks the script as a constructor; the point
        // script has 0 and is a plain function. BytecodeScript sets the same bit in a code
        // object's m_kindBits.
        m_vectorIndex = runtime_test::AddCompiledScript(&g_functions[1], INT32_MIN);
        CreateObjectResource(0, "oPlayer", -1);
        m_instance = CreateInstance(0);
    }

    void TearDown() override {
        // Values are released while the objects they name still exist.
        m_values.clear();
        // The instances go before the object table, since m_instance was created from object 0 in
        // that table.
        DestroyAllInstances();
        FreeObjectTable();
        runtime_test::ForgetScripts();
        g_MethodOtherIsCaller = true;
        runtime_test::EndRuntimeTest();
    }

    // An unchecked cast: the value must hold a script reference. Tests that are not sure of it
    // assert the object's kind before they call this.
    static CScriptRef* Function(const RValue* value) { return static_cast<CScriptRef*>(value->pObject); }

    int32_t m_pointIndex = -1;
    int32_t m_vectorIndex = -1;
    CInstance* m_instance = nullptr;
};

// Makes one unbound and one bound method from the same routine. The two are separate objects, but
// both point at the one static struct that the script itself keeps in m_pStaticStruct.
TEST_F(MethodTest, MethodsOfOneScriptShareItsStaticStruct) {
    RValue* first = Method(qxl_Script_scr_point, nullptr);
    VVObjectBase* self = RootedStruct();
    RValue* second = Method(qxl_Script_scr_point, self);

    ASSERT_EQ(first->kind, static_cast<uint32_t>(VALUE_OBJECT));
    ASSERT_EQ(first->pObject->m_kind, OBJECT_KIND_SCRIPTREF);
    EXPECT_NE(first->pObject, second->pObject);
    VVObjectBase* shared = Function(first)->m_staticStruct;
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(Function(second)->m_staticStruct, shared);
    EXPECT_EQ(Script_GetScript(m_pointIndex)->m_pStaticStruct, shared);
    EXPECT_STREQ(shared->m_class, "qxl_Script_scr_point");
    EXPECT_EQ(shared->m_prototype, GetObjectPrototype());
    EXPECT_TRUE(shared->IsExtensible());
    EXPECT_EQ(shared->m_getOwnProperty, GetOwnPropertyByName);
    EXPECT_EQ(Function(first)->m_compiledFunction, qxl_Script_scr_point);

    // Bound and unbound selves.
    EXPECT_NE(Function(first)->m_boundSelf.kind & KIND_MASK, static_cast<uint32_t>(VALUE_OBJECT));
    EXPECT_EQ(Function(second)->m_boundSelf.kind, static_cast<uint32_t>(VALUE_OBJECT));
    EXPECT_EQ(Function(second)->m_boundSelf.pObject, self);

    // The static struct is reached by script id as well, through the cache.
    EXPECT_EQ(GetScriptStaticStruct(100000 + m_pointIndex), shared);
    // The repeated lookup must return the struct of the first one and not make another.
    EXPECT_EQ(GetScriptStaticStruct(100000 + m_pointIndex), shared);

    // Static structs live in the root container.
    EXPECT_NE(g_pRootContainer->m_pMembers->Find(shared), nullptr);
}

TEST_F(MethodTest, ConstructorFlagAndMethodsWithoutAScript) {
    RValue* constructor = Method(qxl_Script_scr_vector, nullptr);
    RValue* plain = Method(qxl_Script_scr_point, nullptr);
    // No script is registered for LooseRoutine, so its method can run but has no static struct and
    // no constructor flag.
    RValue* loose = Method(LooseRoutine, nullptr);
    EXPECT_NE(Function(constructor)->m_flags & OBJECT_FLAG_CONSTRUCTOR, 0u);
    EXPECT_EQ(Function(plain)->m_flags & OBJECT_FLAG_CONSTRUCTOR, 0u);
    EXPECT_EQ(Function(loose)->m_flags & OBJECT_FLAG_CONSTRUCTOR, 0u);
    EXPECT_EQ(Function(loose)->m_staticStruct, nullptr);
    EXPECT_EQ(Function(loose)->m_compiledFunction, LooseRoutine);
}

TEST_F(MethodTest, StaticStructLookupById) {
    EXPECT_EQ(GetScriptStaticStruct(5), nullptr);
    // Script ids start at 100000, so 99999 is the last number that cannot name a script. With
    // m_pointIndex 0 the point script would have the id 100000.
    EXPECT_EQ(GetScriptStaticStruct(99999), nullptr);
    // A script whose struct was never made gets one on first lookup.
    VVObjectBase* vector = GetScriptStaticStruct(100000 + m_vectorIndex);
    ASSERT_NE(vector, nullptr);
    EXPECT_STREQ(vector->m_class, "qxl_Script_scr_vector");
    // The lookup also stores the new struct in the script, which is why the method made afterwards
    // finds the same one.
    EXPECT_EQ(Script_GetScript(m_vectorIndex)->m_pStaticStruct, vector);
    // MakeMethodValue picks up the struct the lookup made.
    EXPECT_EQ(Function(Method(qxl_Script_scr_vector, nullptr))->m_staticStruct, vector);
    // Neither a script nor a code entry.
    EXPECT_EQ(GetScriptStaticStruct(100000 + 4321), nullptr);
}

TEST_F(MethodTest, CreatedStructsAndLocals) {
    // The struct and the script reference are written into values the fixture holds, so they stay
    // in use for the checks that follow.
    RValue* structValue = Undefined();
    CreateStructValue(structValue);
    ASSERT_EQ(structValue->kind, static_cast<uint32_t>(VALUE_OBJECT));
    EXPECT_EQ(structValue->pObject->m_kind, OBJECT_KIND_STRUCT);
    EXPECT_EQ(structValue->pObject->m_defaultKind, static_cast<uint32_t>(VALUE_UNSET));

    RValue* reference = Undefined();
    CreateScriptRefValue(reference);
    ASSERT_EQ(reference->kind, static_cast<uint32_t>(VALUE_OBJECT));
    ASSERT_EQ(reference->pObject->m_kind, OBJECT_KIND_SCRIPTREF);
    // A fresh script reference has neither a compiled nor a native routine; whoever creates it has
    // to fill one in before it can be called.
    EXPECT_EQ(Function(reference)->m_compiledFunction, nullptr);
    EXPECT_EQ(Function(reference)->m_nativeRoutine, nullptr);

    // Zero and negative counts give null and not an empty object, so a caller has to expect null
    // for a routine without locals.
    EXPECT_EQ(CreateLocalsObject(0), nullptr);
    EXPECT_EQ(CreateLocalsObject(-3), nullptr);
    VVObjectBase* locals = CreateLocalsObject(3);
    ASSERT_NE(locals, nullptr);
    EXPECT_STREQ(locals->m_class, "Locals");
    // Unlike the prototype struct below, a locals object has no prototype, so nothing can be
    // inherited into it.
    EXPECT_EQ(locals->m_prototype, nullptr);
    EXPECT_EQ(locals->m_slotCount, 3u);
    EXPECT_EQ(locals->m_defaultKind, static_cast<uint32_t>(VALUE_UNSET));

    VVObjectBase* prototypeStruct = CreatePrototypeStruct();
    EXPECT_STREQ(prototypeStruct->m_class, "[[Method]]");
    EXPECT_EQ(prototypeStruct->m_prototype, GetObjectPrototype());
}

TEST_F(MethodTest, BoundMethodRunsWithItsSelfAndTheCallerAsOther) {
    VVObjectBase* boundStruct = RootedStruct();
    RValue* method = Method(qxl_Script_scr_point, boundStruct);
    // Passed as the caller's other. It differs from both the bound struct and m_instance, so each
    // pointer the routine records shows where it came from.
    CInstance* elsewhere = AsInstance(RootedStruct());
    RValue* argument = Real(3.0);
    RValue* argv[1] = {argument};

    struct Case {
        bool otherIsCaller;
        CInstance* expectedOther;
    };
    // Traced: the call passes m_instance as self and elsewhere as other. With the option on, the
    // method sees m_instance as its other; with it off, it sees elsewhere unchanged. Its self is
    // the bound struct in both cases.
    const Case cases[] = {{true, m_instance}, {false, elsewhere}};
    for (const Case& c : cases) {
        g_MethodOtherIsCaller = c.otherIsCaller;
        // Cleared on each pass, so that the count of 1 and the recorded pointers belong to this
        // pass and not to the one before.
        g_seen = CallRecord();
        RValueHolder result;
        CallMethodValue(m_instance, elsewhere, result, 1, method, argv);
        EXPECT_EQ(g_seen.calls, 1);
        EXPECT_EQ(g_seen.self, AsInstance(boundStruct));
        EXPECT_EQ(g_seen.other, c.expectedOther) << "option " << c.otherIsCaller;
        EXPECT_EQ(g_seen.firstArgument, 3.0);
        EXPECT_EQ(result.val, 42.0);
    }

    // Unbound: self stays, other becomes the caller's self.
    g_MethodOtherIsCaller = true;
    g_seen = CallRecord();
    RValueHolder result;
    // A null argument array goes with the count 0; the routine reads its arguments only when the
    // count is above 0.
    CallMethodValue(m_instance, elsewhere, result, 0, Method(qxl_Script_scr_point, nullptr), nullptr);
    EXPECT_EQ(g_seen.self, m_instance);
    EXPECT_EQ(g_seen.other, m_instance);
}

TEST_F(MethodTest, NumbersAndScriptReferencesBecomeMethods) {
    const int32_t probe = ProbeBuiltinId();
    const int32_t pointId = 100000 + m_pointIndex;
    struct Case {
        RValue* callee;
        const char* expectedCallee;
    };
    // A callee may be a plain number of three kinds or a reference. The number chooses the
    // routine: the probe's id reaches a built-in, and 100000 plus a script index reaches that
    // script. The reference carries the same id as its low part, so the last two cases end in the
    // same script.
    const Case cases[] = {
        {Real(probe), "builtin"},  {Int32(probe), "builtin"},           {Int64(probe), "builtin"},
        {Real(pointId), "script"}, {Ref(0x1000005, pointId), "script"},
    };
    for (const Case& c : cases) {
        g_seen = CallRecord();
        RValue* argument = Real(9.0);
        RValue* argv[1] = {argument};
        RValueHolder result;
        CallMethodValue(m_instance, nullptr, result, 1, c.callee, argv);
        EXPECT_EQ(g_seen.calls, 1) << c.expectedCallee;
        EXPECT_EQ(g_seen.self, m_instance);
        EXPECT_EQ(g_seen.firstArgument, 9.0);
        if (std::string(c.expectedCallee) == "builtin") {
            // 7 comes from the built-in and 42 from the script, so the result proves that the
            // number was resolved to the right one.
            EXPECT_EQ(result.val, 7.0);
            // The built-in worked on a copy of the argument.
            EXPECT_EQ(argument->kind, static_cast<uint32_t>(VALUE_REAL));
        } else {
            EXPECT_EQ(result.val, 42.0);
        }
    }
}

TEST_F(MethodTest, FunctionObjectsGetReleasedCopiesOfTheArguments) {
    RValue* function = Undefined();
    // The function value is put together by hand, object first and kind second, and then added to
    // the root container, which keeps the object alive while the test uses it.
    function->pObject = CreateFunctionObject(F_MethodProbe, 1, false);
    function->kind = VALUE_OBJECT;
    AddToRootContainer(function->pObject);
    RValue* text = Str("shared text");
    // The count must be the same after the call. A copy that was not released would leave it one
    // higher, and one release too many would leave it one lower, even though the text still reads
    // correctly.
    const int32_t countBefore = text->pString->refCount.load();
    RValue* argv[1] = {text};
    RValueHolder result;
    CallMethodValue(m_instance, nullptr, result, 1, function, argv);
    EXPECT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.argc, 1);
    EXPECT_EQ(result.val, 7.0);
    EXPECT_STREQ(RValueGetCString(text), "shared text");
    EXPECT_EQ(text->pString->refCount.load(), countBefore);
}

TEST_F(MethodTest, CalleesThatAreNoMethodsRaiseAndLeaveTheResult) {
    const std::string notAMethod = "argument is not a method, unable to call";
    struct Case {
        RValue* callee;
        std::string message;
    };
    // Two kinds of failure: a number or script reference that names no function is reported with
    // its full id, so 100000 + 777 appears as 100777 and not as 777, while a value of another type
    // gets the general message. A string is not looked up as a script name, and a struct that is
    // not a method is refused like a null one.
    const Case cases[] = {
        {Ref(0x1000001, 0), notAMethod}, // a sprite
        {Real(99999), "attempting to call invalid function with script index 99999"},
        {Int32(-1), "attempting to call invalid function with script index -1"},
        {Real(100000 + 777), "attempting to call invalid function with script index 100777"},
        {Ref(0x1000005, 100000 + 777), "attempting to call invalid function with script index 100777"},
        {Str("scr_point"), notAMethod},
        {Undefined(), notAMethod},
        {Struct(RootedStruct()), notAMethod},
        {Struct(nullptr), notAMethod},
    };
    for (const Case& c : cases) {
        RValueHolder result;
        // The result is filled beforehand, so that a write to it on the failing path would show.
        SetStringValue(&result, "before");
        EXPECT_EQ(RaisedBy([&] { CallMethodValue(m_instance, nullptr, result, 0, c.callee, nullptr); }),
                  c.message);
        // Where a raised error can return to the code that raised it, CallMethodValue carries on
        // after the raise. The second call checks that it then leaves without touching the result.
        if (runtime_test::kErrorsCanReturn) {
            runtime_test::ErrorsReturn returning;
            CallMethodValue(m_instance, nullptr, result, 0, c.callee, nullptr);
            EXPECT_STREQ(RValueGetCString(&result), "before") << c.message;
        }
    }
    // The record was cleared in SetUp and not since, so 0 covers all cases: no failing callee
    // reached a routine.
    EXPECT_EQ(g_seen.calls, 0);
}

// ---------------------------------------------------------------------------
// Interpreter calls.

// What a built-in saw when called by the interpreter's fast path.
struct FastCallRecord {
    int calls = 0;
    std::string entryName;
    std::string traceName;
    int traceLine = 0;
    // Starts as a pointer that is not null, because null is the value the test expects the
    // built-in to see. A null here therefore proves that the built-in ran and stored it.
    VVObjectBase* protectionTop = reinterpret_cast<VVObjectBase*>(1);
    int32_t rootDepth = -1;
    CInstance* self = nullptr;
    CInstance* other = nullptr;
    int argc = -1;
    std::string firstArgument;
    // Chooses how the probe ends once it has recorded the call: return normally, raise an error,
    // or return with an exception still pending.
    enum Action { kReturn, kRaise, kLeavePending } action = kReturn;
};
FastCallRecord g_fast;

// Records everything before it acts on the chosen ending, so the record is complete even when the
// call fails. The trace frame, root depth and current entry are read here because the call undoes
// them before the test could look.
void F_FastProbe(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    ++g_fast.calls;
    g_fast.entryName = GetFunctionEntryName(CurrentBuiltinEntry);
    g_fast.traceName = g_ScriptTraceHead != nullptr ? g_ScriptTraceHead->name : "";
    g_fast.traceLine = g_ScriptTraceHead != nullptr ? g_ScriptTraceHead->line : 0;
    g_fast.protectionTop = GetCurrentSelfObject();
    g_fast.rootDepth = GCGetRootDepth();
    g_fast.self = self;
    g_fast.other = other;
    g_fast.argc = argc;
    // The first argument is read as a string, so the tests put a string in that stack slot.
    g_fast.firstArgument = argc > 0 ? RValueGetCString(&args[0]) : "";
    if (g_fast.action == FastCallRecord::kRaise) RaiseRuntimeError("fast probe failed");
    // Unlike the raise above, this goes on to set the result. The caller has to notice the pending
    // flag itself and not push that result.
    if (g_fast.action == FastCallRecord::kLeavePending) g_ExceptionPending = 1;
    SetStringValue(&result, "fast result");
}

int32_t FastProbeId() {
    return runtime_test::TestBuiltinId("method_test_fast_probe", F_FastProbe, -1);
}

std::string g_console;
void CaptureConsole(const char* text) {
    // Appends, so that output arriving in several pieces can be searched as one text.
    g_console += text;
}

// The argument count goes into the low bits, so three arguments make 0xD9020003. The id of the
// function to call is the next word of the bytecode.
constexpr uint32_t kCallIntWord = 0xD9020000u;      // call.i with an operand
constexpr uint32_t kRetValueWord = 0x9C050000u;     // ret.v
constexpr uint32_t kRetUndefinedWord = 0x9C0F0000u; // ret.e

// What a bytecode script saw of its arguments, through a built-in it called.
struct ArgumentsSeen {
    int calls = 0;
    int32_t count = -1;
    std::vector<uint32_t> kinds;
    std::string first;
    VVObjectBase* arrayOwner = nullptr;
};
ArgumentsSeen g_arguments;

// Gives a bytecode caller a string to pass on, which is a counted value, unlike the number from
// F_PushNumber.
void F_PushText(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetStringValue(&result, "pushed by the caller");
}

void F_PushNumber(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result.val = 5.0;
    result.kind = VALUE_REAL;
}

// Ignores its own parameters, since the script calls it with none, and reads the globals that
// describe the arguments of the running script. That shows what the interpreter handed to the
// script after filling in missing arguments.
void F_SeeArguments(RValue& result, CInstance*, CInstance*, int, RValue*) {
    ++g_arguments.calls;
    g_arguments.count = g_CurrentArgCount;
    g_arguments.kinds.clear();
    for (int32_t i = 0; i < g_CurrentArgCount; ++i)
        g_arguments.kinds.push_back(g_pCurrentArgs[i].kind);
    g_arguments.first = g_CurrentArgCount > 0 ? RValueGetCString(&g_pCurrentArgs[0]) : "";
    g_arguments.arrayOwner = CurrentArrayOwner;
    // The callee returns this text with ret.v and its caller returns it again, so finding it in
    // the outermost result shows that both returns passed the value on.
    SetStringValue(&result, "returned by the callee");
}

int32_t BuiltinId(const char* name, BuiltinRoutine routine) {
    return runtime_test::TestBuiltinId(name, routine, -1);
}

class MethodInterpreterTest : public MethodTest {
protected:
    void SetUp() override {
        MethodTest::SetUp();
        g_fast = FastCallRecord();
        g_arguments = ArgumentsSeen();
        g_console.clear();
        std::memset(&m_exec, 0, sizeof(m_exec));
        m_exec.pSelf = m_instance;
        m_exec.pOther = AsInstance(RootedStruct());
        // The fast path leaves g_pCurrentExec pointing at m_exec, which ends with the fixture, so
        // TearDown has to put the earlier pointer back.
        m_savedCurrent = g_pCurrentExec;
        m_rootDepth = GCGetRootDepth();
        // Every slot starts as undefined, so TearDown can release the whole stack no matter which
        // slots a test used. A test that knows a slot was already released marks it undefined
        // again for the same reason.
        for (RValue& value : m_stack) {
            value.v64 = 0;
            value.flags = 0;
            value.kind = VALUE_UNDEFINED;
        }
    }

    void TearDown() override {
        SetConsoleListener(nullptr);
        g_TraceSwitch = false;
        g_ExceptionPending = 0;
        g_pCurrentExec = m_savedCurrent;
        // The stack values are released before MethodTest::TearDown destroys the instances and
        // ends the runtime that they may refer to.
        for (RValue& value : m_stack)
            value.ReleaseIfCounted();
        for (CCode* code : m_codes)
            delete code;
        m_codes.clear();
        MethodTest::TearDown();
    }

    // A script bound to a code object holding the words as bytecode (no
    // bytecode for no words).
    CScript* BytecodeScript(const char* name, const std::vector<uint32_t>& words, int32_t argumentCount,
                            bool constructor) {
        // The code ids count up from 4000 within a test: the first script gets 4000 and the second
        // 4001. The fixture keeps the code objects and deletes them in TearDown; the scripts just
        // point at them.
        CCode* code = new CCode(4000 + static_cast<int32_t>(m_codes.size()), 0);
        m_codes.push_back(code);
        code->m_pName = name;
        code->m_argumentCount = argumentCount;
        if (!words.empty()) {
            // The size is in bytes, not words: the three words of scr_three make 12. The words are
            // copied, so the caller's list may be a temporary.
            const size_t bytes = words.size() * sizeof(uint32_t);
            code->m_pVM = new VMBuffer();
            code->m_pVM->m_size = static_cast<int32_t>(bytes);
            code->m_pVM->m_pCode = static_cast<uint8_t*>(MEMORY_ALLOC_ZERO(bytes));
            std::memcpy(code->m_pVM->m_pCode, words.data(), bytes);
        }
        if (constructor) code->m_kindBits |= INT32_MIN;
        // The index is the script count before the script is added. Right after this function the
        // new script therefore has the id 100000 + Script_Count() - 1, which the tests rely on.
        CScript* script = new CScript(name, Script_Count());
        script->m_pCode = code;
        Script_Add(script);
        return script;
    }

    // The operand words of a call instruction.
    uint8_t* Operand(int32_t id) {
        // Kept in a member so that the returned pointer stays valid after the function ends. There
        // is one slot, so the next call replaces the operand that earlier pointers refer to.
        m_operand = id;
        return reinterpret_cast<uint8_t*>(&m_operand);
    }

    uint8_t* StackAt(int index) { return reinterpret_cast<uint8_t*>(&m_stack[index]); }

    VMExec m_exec;
    VMExec* m_savedCurrent = nullptr;
    int32_t m_rootDepth = 0;
    // The stack grows towards lower indexes: a push moves the top from m_stack[6] to m_stack[5],
    // and popping moves it up again.
    RValue m_stack[8];
    std::vector<CCode*> m_codes;
    int32_t m_operand = 0;
};

TEST_F(MethodInterpreterTest, BuiltinFastPathReplacesTheArgumentsWithTheResult) {
    const int32_t id = FastProbeId();
    // Three arguments from m_stack[2] (the first, on top) to m_stack[4].
    CreateStringValue(&m_stack[2], "first");
    m_stack[3].val = 2.0;
    m_stack[3].kind = VALUE_REAL;
    CreateStringValue(&m_stack[4], "third");
    // A second reference to the first argument, so the string outlives the call and its count can
    // still be read afterwards.
    RValue keep(m_stack[2]);
    const int32_t countBefore = keep.pString->refCount.load();
    ScriptTraceFrame* headBefore = g_ScriptTraceHead;
    BuiltinFunctionEntry* entryBefore = CurrentBuiltinEntry;

    // Three arguments from slot 2 take up slots 2, 3 and 4. Popping them and pushing one result
    // leaves the top at 2 + 3 - 1 = 4, the slot of the last argument.
    uint8_t* top = CallBuiltinFastPath(kCallIntWord | 3, StackAt(2), Operand(id), &m_exec);
    EXPECT_EQ(top, StackAt(4));
    EXPECT_EQ(g_fast.calls, 1);
    EXPECT_EQ(g_fast.entryName, "method_test_fast_probe");
    EXPECT_EQ(g_fast.traceName, "method_test_fast_probe");
    EXPECT_EQ(g_fast.traceLine, -1);
    EXPECT_EQ(g_fast.protectionTop, nullptr);
    // One root level is open while the built-in runs; the check after the call shows that it was
    // closed again.
    EXPECT_EQ(g_fast.rootDepth, m_rootDepth + 1);
    EXPECT_EQ(g_fast.self, m_exec.pSelf);
    EXPECT_EQ(g_fast.other, m_exec.pOther);
    EXPECT_EQ(g_fast.argc, 3);
    EXPECT_EQ(g_fast.firstArgument, "first");
    EXPECT_STREQ(RValueGetCString(&m_stack[4]), "fast result");
    // The call gave up the stack's reference and nothing more, so the one held by keep remains.
    EXPECT_EQ(keep.pString->refCount.load(), countBefore - 1);
    EXPECT_EQ(g_ScriptTraceHead, headBefore);
    EXPECT_EQ(CurrentBuiltinEntry, entryBefore);
    EXPECT_EQ(GCGetRootDepth(), m_rootDepth);
    EXPECT_EQ(g_pCurrentExec, &m_exec);
    keep.ReleaseIfCounted();
    // m_stack[2] was released by the call; only the result slot still counts.
    m_stack[2].kind = VALUE_UNDEFINED;
    m_stack[3].kind = VALUE_UNDEFINED;

    // Without arguments the result is pushed.
    top = CallBuiltinFastPath(kCallIntWord, StackAt(6), Operand(id), &m_exec);
    EXPECT_EQ(top, StackAt(5));
    EXPECT_STREQ(RValueGetCString(&m_stack[5]), "fast result");
}

TEST_F(MethodInterpreterTest, BuiltinFastPathWhenTheBuiltinRaisesOrLeavesAnException) {
    const int32_t id = FastProbeId();
    uint8_t* operand = Operand(id);
    CreateStringValue(&m_stack[3], "argument");
    ScriptTraceFrame* headBefore = g_ScriptTraceHead;

    g_fast.action = FastCallRecord::kRaise;
    EXPECT_EQ(RaisedBy([&] { CallBuiltinFastPath(kCallIntWord | 1, StackAt(3), operand, &m_exec); }),
              "fast probe failed");
    EXPECT_EQ(g_ScriptTraceHead, headBefore);
    // After a raise the current entry is null, whereas a normal return puts back the entry that
    // was current before the call.
    EXPECT_EQ(CurrentBuiltinEntry, nullptr);
    EXPECT_EQ(GCGetRootDepth(), m_rootDepth);
    // The loop that resumes at a script try cuts the stack back above the
    // arguments, so the call releases them itself.
    EXPECT_EQ(m_stack[3].kind, static_cast<uint32_t>(VALUE_UNDEFINED));

    // A pending exception leaves the stack where it was, the arguments released.
    CreateStringValue(&m_stack[3], "argument");
    g_fast.action = FastCallRecord::kLeavePending;
    // The top stays at slot 3, where it was before the call, so the text the probe set as its
    // result is not pushed.
    EXPECT_EQ(CallBuiltinFastPath(kCallIntWord | 1, StackAt(3), operand, &m_exec), StackAt(3));
    EXPECT_EQ(m_stack[3].kind, static_cast<uint32_t>(VALUE_UNDEFINED));
    EXPECT_EQ(g_ScriptTraceHead, headBefore);
}

TEST_F(MethodInterpreterTest, IntToRealBecomesANumberInPlace) {
    // With 16-byte slots, m_stack[4] covers bytes 64 to 79 and the integer the last four, 76 to
    // 79. The real needs a full slot ending at the same place, so the top moves down 12 bytes to
    // 64, the start of m_stack[4].
    uint8_t* top = StackAt(4) + 12; // a 4-byte entry ending where m_stack[4] ends
    const int32_t value = -123;
    std::memcpy(top, &value, sizeof(value));
    uint8_t* result = IntToRealFastPath(0x07520000u, top, nullptr, &m_exec);
    EXPECT_EQ(result, StackAt(4));
    EXPECT_EQ(m_stack[4].kind, static_cast<uint32_t>(VALUE_REAL));
    EXPECT_EQ(m_stack[4].flags, 0u);
    EXPECT_EQ(m_stack[4].val, -123.0);
}

TEST_F(MethodInterpreterTest, ScriptCallChecks) {
    // No script at all: a fatal interpreter error.
    EXPECT_EQ(RaisedBy([&] { CallScriptByIndex(nullptr, 0, StackAt(4), &m_exec, nullptr); }),
              "call to non-existent script\n");

    // No bytecode: the call yields undefined in place of its arguments.
    CScript* empty = BytecodeScript("scr_empty", {}, 0, false);
    CreateStringValue(&m_stack[3], "argument");
    RValue keep(m_stack[3]);
    const int32_t countBefore = keep.pString->refCount.load();
    m_stack[4].val = 1.0;
    m_stack[4].kind = VALUE_REAL;
    // Two arguments from slot 3 are replaced by one undefined at 3 + 2 - 1 = 4. The number placed
    // there before must be gone, which shows that the slot was written and not just left as it
    // was.
    EXPECT_EQ(CallScriptByIndex(empty, 2, StackAt(3), &m_exec, nullptr), StackAt(4));
    EXPECT_EQ(m_stack[4].kind, static_cast<uint32_t>(VALUE_UNDEFINED));
    EXPECT_EQ(keep.pString->refCount.load(), countBefore - 1);
    keep.ReleaseIfCounted();
    m_stack[3].kind = VALUE_UNDEFINED;
    // The same through the script-call fast path, without arguments.
    const int32_t emptyId = 100000 + Script_Count() - 1;
    EXPECT_EQ(CallScriptFastPath(kCallIntWord, StackAt(6), Operand(emptyId), &m_exec), StackAt(5));
    EXPECT_EQ(m_stack[5].kind, static_cast<uint32_t>(VALUE_UNDEFINED));

    // A constructor called directly; the trace line comes first.
    CScript* constructor = BytecodeScript("scr_ctor", {kRetUndefinedWord}, 0, true);
    g_TraceSwitch = true;
    SetConsoleListener(ConsoleListenerOf<&CaptureConsole>());
    EXPECT_EQ(RaisedBy([&] { CallScriptByIndex(constructor, 0, StackAt(6), &m_exec, nullptr); }),
              "calling a constructor directly - constructors should only be called using new");
    SetConsoleListener(nullptr);
    // The call is refused, yet its trace line is already out, so tracing comes before the
    // constructor check.
    EXPECT_NE(g_console.find("script call = scr_ctor\n"), std::string::npos) << g_console;
    if (runtime_test::kErrorsCanReturn) {
        runtime_test::ErrorsReturn returning;
        // When the error returns, the refused call still behaves like a finished one: it pushes
        // undefined in slot 5 and leaves the call depth at 0, so the stack stays balanced.
        EXPECT_EQ(CallScriptByIndex(constructor, 0, StackAt(6), &m_exec, nullptr), StackAt(5));
        EXPECT_EQ(m_stack[5].kind, static_cast<uint32_t>(VALUE_UNDEFINED));
        EXPECT_EQ(m_exec.callDepth, 0);
    }
}

TEST_F(MethodInterpreterTest, BytecodeCallsFillMissingArgumentsAndCheckConstructors) {
    // The ids are turned into unsigned words because they are placed directly in the bytecode,
    // each behind its call word.
    const uint32_t push = static_cast<uint32_t>(BuiltinId("method_test_push_text", F_PushText));
    const uint32_t see = static_cast<uint32_t>(BuiltinId("method_test_see_arguments", F_SeeArguments));
    // A number, so that nothing is left to release when the call raises.
    const uint32_t pushNumber = static_cast<uint32_t>(BuiltinId("method_test_push_number", F_PushNumber));
    // The callee declares three arguments and reports what it received.
    BytecodeScript("scr_three", {kCallIntWord, see, kRetValueWord}, 3, false);
    // Must be computed before the next BytecodeScript call, which raises the script count and
    // would make the same expression name another script.
    const uint32_t threeId = static_cast<uint32_t>(100000 + Script_Count() - 1);
    BytecodeScript("scr_made", {kCallIntWord, see, kRetValueWord}, 0, true);
    const uint32_t constructorId = static_cast<uint32_t>(100000 + Script_Count() - 1);
    // The callers push one value and call with one argument.
    CScript* caller = BytecodeScript(
        "scr_caller", {kCallIntWord, push, kCallIntWord | 1, threeId, kRetValueWord}, 0, false);
    CScript* constructorCaller =
        BytecodeScript("scr_new_caller",
                       {kCallIntWord, pushNumber, kCallIntWord | 1, constructorId, kRetValueWord}, 0, false);

    RValueHolder result;
    // Runs the whole chain: scr_caller calls F_PushText, passes the string to scr_three, which
    // calls F_SeeArguments and returns its text back through the caller into result.
    VMExecuteScript(caller->m_pCode, m_instance, m_instance, &result, nullptr, 0, nullptr);
    ASSERT_EQ(g_arguments.calls, 1);
    // The caller passes one argument and the callee declares three, so two undefined values are
    // added behind the string.
    EXPECT_EQ(g_arguments.count, 3);
    const std::vector<uint32_t> expectedKinds = {VALUE_STRING, VALUE_UNDEFINED, VALUE_UNDEFINED};
    EXPECT_EQ(g_arguments.kinds, expectedKinds);
    EXPECT_EQ(g_arguments.first, "pushed by the caller");
    EXPECT_EQ(g_arguments.arrayOwner, AsObject(m_instance));
    EXPECT_STREQ(RValueGetCString(&result), "returned by the callee");
    EXPECT_EQ(g_pCurrentExec, nullptr);

    // A constructor runs only inside `new`.
    EXPECT_EQ(RaisedBy([&] {
                  RValueHolder ignored;
                  VMExecuteScript(constructorCaller->m_pCode, m_instance, m_instance, &ignored, nullptr, 0,
                                  nullptr);
              }),
              "calling a constructor directly - constructors should only be called using new");
    // Still 1 from the run above: the constructor was refused before any of its bytecode ran.
    EXPECT_EQ(g_arguments.calls, 1);
    // The raise left the scripts before they could finish, so the current exec is cleared by hand
    // before the next run.
    g_pCurrentExec = nullptr;
    // A count above 0 tells the interpreter that a `new` is in progress, so the same call is now
    // accepted. It goes back to 0 straight after the run.
    g_NewCallCount = 1;
    RValueHolder constructed;
    VMExecuteScript(constructorCaller->m_pCode, m_instance, m_instance, &constructed, nullptr, 0, nullptr);
    g_NewCallCount = 0;
    EXPECT_EQ(g_arguments.calls, 2);
    // scr_made declares no arguments but still receives the one passed: missing arguments are
    // filled in, while extra ones are not cut off.
    EXPECT_EQ(g_arguments.count, 1);
    EXPECT_STREQ(RValueGetCString(&constructed), "returned by the callee");
}

} // namespace
