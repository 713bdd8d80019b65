// Variable, stack, branch and with-block instructions run through the
// interpreter on assembled code, where the cases need instances, a chosen
// self and other, argument frames or hooks that a .qxa program cannot set up.
#include "Core/Internal/VMVariable.h"
#include "Core/Code.h"
#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Exception.h"
#include "Core/Function.h"
#include "Core/Internal/Breakpoint.h"
#include "Core/Internal/LoadedGameData.h"
#include "Core/Internal/MessagePump.h"
#include "Core/Internal/VMExec.h"
#include "Core/Main.h"
#include "Core/Operators.h"
#include "Core/Prototype.h"
#include "Core/ScriptMain.h"
#include "Core/Text.h"
#include "Core/Variable.h"
#include "DebuggerListenerSupport.h"
#include "MessagePumpSupport.h"
#include "Objects/Instance.h"
#include "Objects/ObjectMain.h"
#include "Objects/RoomServices.h"
#include "Platform/MemoryManager.h"
#include "QxAsm.h"
#include "RuntimeTestSupport.h"

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

using runtime_test::RaisedBy;

// Names resolve against the runtime's tables, as the game data loader does.
class RuntimeNames : public qxasm::Resolver {
public:
    int32_t Variable(const std::string& name, int32_t) override {
        const int32_t builtin = FindBuiltinVariable(name.c_str());
        return builtin >= 0 ? builtin : FindOrAddVariableSlot(name.c_str());
    }
    int32_t Function(const std::string& name) override {
        int32_t id = -1;
        FindFunctionId(name.c_str(), &id);
        return id;
    }
};

// What vvt_visit saw: self and other of the code that called it.
struct Visit {
    CInstance* self;
    CInstance* other;
    bool operator==(const Visit& o) const { return self == o.self && other == o.other; }
};
std::vector<Visit> g_visits;
std::vector<std::string> g_texts;

// Visits where variable access saw another self than the code's.
int g_unsyncedVisits = 0;

void F_Visit(RValue& result, CInstance* self, CInstance* other, int, RValue*) {
    g_visits.push_back({self, other});
    if (g_pInterpreterSelf != self) ++g_unsyncedVisits;
    result.kind = VALUE_UNDEFINED;
}

// vvt_text(value): the value's text.
void F_Text(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CFormatBuffer text(64);
    text.Append(&args[0]);
    g_texts.emplace_back(text.Text() != nullptr ? text.Text() : "");
    result.kind = VALUE_UNDEFINED;
}

// vvt_message(error): the error's name and message.
void F_Message(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    std::string text;
    if ((args[0].kind & KIND_MASK) == VALUE_OBJECT && args[0].pObject != nullptr) {
        const RValue* name = args[0].pObject->FindProperty("name");
        const RValue* message = args[0].pObject->FindProperty("message");
        if (name != nullptr) text += RValueGetCString(name);
        text += ": ";
        if (message != nullptr) text += RValueGetCString(message);
    }
    g_texts.push_back(text);
    result.kind = VALUE_UNDEFINED;
}

// vvt_with_list(): called with no arguments straight inside a with-block
// over three or more instances, it sees the block's record on top of the
// stack and keeps the record's list.
void* g_withList = nullptr;
void F_WithList(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    std::memcpy(&g_withList, reinterpret_cast<uint8_t*>(args) + 16, sizeof g_withList);
    result.kind = VALUE_UNDEFINED;
}

void F_Boom(RValue&, CInstance*, CInstance*, int, RValue*) {
    RaiseRuntimeError("vvt boom");
}

// vvt_nested(): runs script 2 of the table in a nested run of the loop.
void F_Nested(RValue& result, CInstance* self, CInstance* other, int, RValue*) {
    VMExecuteScript(Script_GetScript(2)->m_pCode, self, other, &result, nullptr, 0, nullptr);
}

// vvt_frames(): what a built-in sees of the running context and of every
// frame of it, as texts (pointers that stay the same from run to run are
// shown; locals objects and try records, made anew by each run, only as
// present or not).
std::string PointerText(const void* pointer) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", pointer);
    return text;
}
void F_Frames(RValue& result, CInstance* self, CInstance* other, int, RValue*) {
    VMExec* exec = g_pCurrentExec;
    const uint8_t* top = exec->pStack + exec->stackSize;
    std::string text =
        "depth " + std::to_string(exec->callDepth) + " at " + std::to_string(exec->instructionPosition) +
        " next " + std::to_string(exec->position) + " size " + std::to_string(exec->codeSize) + " argc " +
        std::to_string(exec->argCount) + " args " +
        std::to_string(top - reinterpret_cast<uint8_t*>(exec->pArgs)) + " frame " +
        std::to_string(top - exec->pFrame) + " code " + PointerText(exec->pCode) + " buffer " +
        PointerText(exec->pBuffer) + " words " + PointerText(exec->pCodeBytes) + " lines " +
        PointerText(exec->pLineTable) + " names " + PointerText(exec->pFunctionName) + " " +
        PointerText(exec->pName) + " handlers " +
        std::to_string(exec->pHandlers == exec->pBuffer->m_pHandlers) + " self " +
        std::to_string(exec->pSelf == self) + std::to_string(exec->pOther == other) + " locals " +
        std::to_string(exec->pLocals != nullptr) + std::to_string(exec->localsBorrowed) + " current " +
        std::to_string(g_pCurrentArgs == exec->pArgs) + std::to_string(g_CurrentArgCount) +
        std::to_string(g_pInterpreterSelf == self) + std::to_string(CurrentArrayOwner == AsObject(self)) +
        std::to_string(g_pRunningCodeStaticStruct == exec->pCode->m_pStaticStruct);
    g_texts.push_back(text);
    for (VMFrame* frame = VMInnermostFrame(exec); frame != nullptr; frame = VMOuterFrame(exec, frame)) {
        g_texts.push_back(
            "frame return " + std::to_string(frame->returnPosition) + " state " +
            std::to_string(frame->state) + " argc " + std::to_string(frame->argCount) + " frame " +
            std::to_string(frame->frameDistance) + " borrowed " + std::to_string(frame->localsBorrowed) +
            " args " + std::to_string(frame->argsDistance) + " self " + PointerText(frame->pSelf) +
            " other " + PointerText(frame->pOther) + " code " + PointerText(frame->pCode) + " buffer " +
            PointerText(frame->pBuffer) + " lines " + PointerText(frame->pLineTable) + " names " +
            PointerText(frame->pFunctionName) + " " + PointerText(frame->pName) + " try " +
            std::to_string(frame->pTry != nullptr) + " locals " + std::to_string(frame->pLocals != nullptr));
    }
    result.kind = VALUE_UNDEFINED;
}

// vvt_real(x): x as a number; other kinds raise the argument type error.
void F_Real(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result.val = GetArgReal(args, 0);
    result.kind = VALUE_REAL;
}

// True while a block the memory manager handed out is still allocated: a
// large block is found by its header; a pool cell is poisoned once freed
// (sanitizer builds only).
bool StillAllocated(const void* block, bool large) {
    if (large) return MemoryManager::IsManagedBlock(block);
#if defined(__SANITIZE_ADDRESS__)
    return __asan_address_is_poisoned(block) == 0;
#else
    return false;
#endif
}

// vvt_shared(): another holder of g_sharedText's string.
RValue* g_sharedText = nullptr;
void F_Shared(RValue& result, CInstance*, CInstance*, int, RValue*) {
    CopyRValue(&result, g_sharedText);
}

// vvt_locals(): keeps the locals object of the code that called it.
VVObjectBase* g_keptLocals = nullptr;
void F_KeepLocals(RValue& result, CInstance*, CInstance*, int, RValue*) {
    g_keptLocals = g_pCurrentExec->pLocals;
    result.kind = VALUE_UNDEFINED;
}

// Breakpoints: the hook counts the conditions evaluated (every hit of a
// breakpoint with a condition); vvt_arm arms a breakpoint at g_armAt.
int g_conditionHits = 0;
double CountCondition(int32_t, uint8_t*) {
    ++g_conditionHits;
    return 0.0;
}
uint8_t g_condition[1] = {0};
uint32_t* g_armAt = nullptr;
void F_Arm(RValue& result, CInstance*, CInstance*, int, RValue*) {
    AddBreakpointSlot(g_armAt, 1, g_condition);
    ArmBreakpointWords();
    result.kind = VALUE_UNDEFINED;
}

// vvt_reenter(): the first call runs g_reentered again in a nested run; the
// call inside that run arms a breakpoint at g_armAt.
CCode* g_reentered = nullptr;
int g_reentries = 0;
void F_Reenter(RValue& result, CInstance* self, CInstance* other, int, RValue*) {
    result.kind = VALUE_UNDEFINED;
    if (g_reentries++ == 0) {
        RValueHolder nested;
        VMExecuteScript(g_reentered, self, other, &nested, nullptr, 0, nullptr);
    } else {
        F_Arm(result, self, other, 0, nullptr);
    }
}

class VMVariableTest : public testing::Test, protected runtime_test::TestValues {
protected:
    void SetUp() override {
        runtime_test::BeginRuntimeTest(1);
        RegisterArgumentBuiltinVariables();
        runtime_test::TestBuiltinId("vvt_visit", F_Visit, 0);
        runtime_test::TestBuiltinId("vvt_text", F_Text, 1);
        DestroyAllInstances();
        FreeObjectTable();
        NextInstanceId = kFirstInstanceId;
        g_visits.clear();
        g_texts.clear();
        g_unsyncedVisits = 0;
        m_self = AsInstance(RootedStruct());
        m_other = AsInstance(RootedStruct());
    }
    void TearDown() override {
        EXPECT_EQ(g_pCurrentExec, nullptr);
        EXPECT_EQ(g_unsyncedVisits, 0) << "variable access follows the with-blocks' self";
        g_VMIgnoreUnresolved = false;
        g_RollbackReadOnlyCount = 0;
        Script_Free();
        for (CCode* code : m_codes)
            delete code;
        Room_SetCurrent(false);
        DestroyAllInstances();
        FreeObjectTable();
        m_values.clear();
        runtime_test::EndRuntimeTest();
    }

    CCode* Assemble(const std::string& text) {
        RuntimeNames names;
        return MakeCode(qxasm::Assemble(text, names).bodies[0]);
    }
    // Every body becomes script i of the script table; the first one's code.
    CCode* AssembleScripts(const std::string& text) {
        RuntimeNames names;
        const qxasm::Program program = qxasm::Assemble(text, names);
        Script_Free();
        for (const qxasm::Body& body : program.bodies) {
            auto* script = new CScript("vvt_script", Script_Count());
            script->m_pCode = MakeCode(body);
            Script_Add(script);
        }
        return Script_GetScript(0)->m_pCode;
    }
    CCode* MakeCode(const qxasm::Body& body) {
        CCode* code = new CCode(0x7FFFFFF0, 0);
        auto* buffer = new VMBuffer();
        buffer->m_size = static_cast<int32_t>(body.code.size());
        buffer->m_pCode = static_cast<uint8_t*>(MEMORY_ALLOC(body.code.size() + 4));
        std::memcpy(buffer->m_pCode, body.code.data(), body.code.size());
        buffer->m_localsCount = body.locals;
        code->m_pVM = buffer;
        code->m_argumentCount = body.args;
        code->m_localsCount = body.locals;
        code->m_pName = "vvt_code";
        m_codes.push_back(code);
        return code;
    }

    // Runs the scripts, which raise "vvt boom" (uncaught unless raised is
    // ""), in the plain loop and in the debugger-aware loop: every copy that
    // they made of a string (vvt_shared) was released.
    void ExpectUncaughtErrorReleasesEveryCopy(const char* scripts, const char* raised = "vvt boom") {
        runtime_test::TestBuiltinId("vvt_shared", F_Shared, 0);
        runtime_test::TestBuiltinId("vvt_boom", F_Boom, 0);
        RValueHolder text;
        CreateStringValue(&text, "held by the stack");
        g_sharedText = &text;
        CCode* main = AssembleScripts(scripts);
        for (const bool debugger : {false, true}) {
            SCOPED_TRACE(debugger ? "debugger-aware loop" : "plain loop");
            g_VMDebuggerServer = debugger;
            EXPECT_EQ(RaisedBy([&] { VMExecuteScript(main, m_self, m_other, nullptr, nullptr, 0, nullptr); }),
                      raised);
            g_VMDebuggerServer = false;
            EXPECT_EQ(text.pString->refCount.load(), 1) << "every copy on the stack was released";
        }
        g_sharedText = nullptr;
    }

    // Runs the program with self and other; the message of the error it
    // raised, "" for none.
    std::string Run(const std::string& text, RValue* result = nullptr, int argc = 0, RValue* args = nullptr) {
        CCode* code = Assemble(text);
        return RaisedBy([&] { VMExecuteScript(code, m_self, m_other, result, nullptr, argc, args); });
    }

    static int32_t Slot(const char* name) { return FindOrAddVariableSlot(name); }

    // The own property of an object, null when absent.
    static RValue* Property(VVObjectBase* object, const char* name) { return object->FindSlot(Slot(name)); }

    CInstance* m_self = nullptr;
    CInstance* m_other = nullptr;
    std::vector<CCode*> m_codes;
};

// ---------------------------------------------------------------------------
// With-blocks.

const char* const kWithOverTarget = R"(
.script main
  %TARGET%
  pushenv end
body:
  call.i vvt_visit 0
  popz.v
end:
  popenv body
  call.i vvt_visit 0
  popz.v
  push.d 42
  ret.d
)";

std::string WithProgram(const std::string& target) {
    std::string text = kWithOverTarget;
    text.replace(text.find("%TARGET%"), 8, target);
    return text;
}

TEST_F(VMVariableTest, WithBlockOverObjectVisitsByCount) {
    // Objects 3 (its instances), 4 (a child of 3) and 5 (unrelated).
    CreateObjectResource(3, "obj_parent", -1);
    CreateObjectResource(4, "obj_child", 3);
    CreateObjectResource(5, "obj_other", -1);
    struct Case {
        int count; // instances of object 3 to make
        std::vector<int> order;
    };
    const Case cases[] = {{0, {}}, {1, {0}}, {2, {0, 1}}, {5, {4, 3, 2, 1, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        DestroyAllInstances();
        std::vector<CInstance*> made;
        for (int i = 0; i < c.count; ++i) {
            // The third of five is an instance of the child object.
            made.push_back(CreateInstance(c.count == 5 && i == 2 ? 4 : 3));
            if (i == 0) {
                // Not taken: another object, and a deactivated instance.
                CreateInstance(5);
                CreateInstance(3)->m_flags |= INSTANCE_FLAG_DEACTIVATED;
            }
        }
        g_visits.clear();
        RValueHolder result;
        ASSERT_EQ(Run(WithProgram("pushi.e 3"), &result), "");
        std::vector<Visit> expected;
        for (int index : c.order)
            expected.push_back({made[static_cast<size_t>(index)], m_self});
        expected.push_back({m_self, m_other}); // self and other come back
        EXPECT_EQ(g_visits, expected);
        EXPECT_EQ(result.kind, VALUE_REAL);
        EXPECT_EQ(result.val, 42.0) << "the record was popped whole";
    }
}

TEST_F(VMVariableTest, WithBlockOverObjectTakesTheChangeArraysOnce) {
    CreateObjectResource(3, "obj_parent", -1);
    CInstance* a = CreateInstance(3);
    CInstance* b = CreateInstance(3);
    // Only in the pending array (not yet in the object's list).
    CInstance* pending = CreateInstance(3);
    pending->m_pObject->RemoveInstance(pending);
    AppendInstanceUnique(&PendingInstanceArray, pending);
    // Already in the list: taken once.
    AppendInstanceUnique(&ActivationChangeArray, a);
    ASSERT_EQ(Run(WithProgram("pushi.e 3")), "");
    const std::vector<Visit> expected = {{pending, m_self}, {b, m_self}, {a, m_self}, {m_self, m_other}};
    EXPECT_EQ(g_visits, expected);
}

TEST_F(VMVariableTest, WithBlockTargets) {
    CreateObjectResource(3, "obj_thing", -1);
    Room_SetCurrent(true);
    CInstance* first = CreateInstance(3);
    CInstance* hidden = CreateInstance(3);
    hidden->m_flags |= INSTANCE_FLAG_DEACTIVATED;
    CInstance* last = CreateInstance(3);
    CInstance* dying = CreateInstance(3);
    dying->m_flags |= INSTANCE_FLAG_DESTROY_PENDING;
    for (CInstance* instance : {first, hidden, last, dying})
        Room_AddActive(instance);
    VVObjectBase* structure = RootedStruct();

    struct Case {
        const char* name;
        std::string target; // code that leaves the target on the stack
        RValue* argument;   // argument0 of the run
        std::vector<Visit> inside;
    };
    const Case cases[] = {
        {"self", "pushi.e -1", nullptr, {{m_self, m_self}}},
        {"builtin scope", "pushi.e -6", nullptr, {{m_self, m_self}}},
        {"other", "pushi.e -2", nullptr, {{m_other, m_self}}},
        {"noone", "pushi.e -4", nullptr, {}},
        {"other negative", "pushi.e -12", nullptr, {}},
        {"all", "pushi.e -3", nullptr, {{first, m_self}, {last, m_self}}},
        {"instance id", "push.i " + std::to_string(last->m_id), nullptr, {{last, m_self}}},
        {"deactivated id", "push.i " + std::to_string(hidden->m_id), nullptr, {}},
        {"unknown id", "push.i 199999", nullptr, {}},
        {"struct value",
         "push.v args.argument0\n pushi.e -9",
         Struct(structure),
         {{AsInstance(structure), m_self}}},
        {"number value", "push.v args.argument0\n pushi.e -9", Real(last->m_id), {{last, m_self}}},
        {"string value", "push.v args.argument0\n pushi.e -9", Str("-1"), {{m_self, m_self}}},
        {"undefined value", "push.v args.argument0\n pushi.e -9", Undefined(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_visits.clear();
        RValueHolder result;
        ASSERT_EQ(Run(WithProgram(c.target), &result, c.argument != nullptr ? 1 : 0, c.argument), "");
        std::vector<Visit> expected = c.inside;
        expected.push_back({m_self, m_other});
        EXPECT_EQ(g_visits, expected);
        EXPECT_EQ(result.val, 42.0);
    }

    // The struct form takes the struct on top.
    g_visits.clear();
    const std::string structForm = R"(
.script main
  push.v args.argument0
  pushenv end struct
body:
  call.i vvt_visit 0
  popz.v
end:
  popenv body
  call.i vvt_visit 0
  popz.v
  ret.e
)";
    ASSERT_EQ(Run(structForm, nullptr, 1, Struct(structure)), "");
    const std::vector<Visit> structVisits = {{AsInstance(structure), m_self}, {m_self, m_other}};
    EXPECT_EQ(g_visits, structVisits);
}

TEST_F(VMVariableTest, WithBlockErrors) {
    struct Case {
        std::string program;
        RValue* argument;
        const char* message;
    };
    std::string structForm = WithProgram("push.v args.argument0");
    structForm.replace(structForm.find("pushenv end"), 11, "pushenv end struct");
    const Case cases[] = {
        {WithProgram("pushi.e -7"), nullptr, "Cannot use local in with statement"},
        {WithProgram("pushi.e -5"), nullptr, "Cannot use global in with statement"},
        {WithProgram("push.v args.argument0\n pushi.e -9"), Array(), "invalid with reference"},
        {structForm, Real(3), "FOo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(Run(c.program, nullptr, c.argument != nullptr ? 1 : 0, c.argument), c.message);
    }
    if (!runtime_test::kErrorsCanReturn) return;
    // When the error returns, the block is skipped and the record stays whole.
    runtime_test::ErrorsReturn errorsReturn;
    g_visits.clear();
    RValueHolder result;
    EXPECT_EQ(Run(cases[2].program, &result, 1, cases[2].argument), "");
    EXPECT_EQ(result.val, 42.0);
    EXPECT_EQ(g_visits, (std::vector<Visit>{{m_self, m_other}}));
}

TEST_F(VMVariableTest, AnExceptionThroughAWithBlockFreesItsList) {
    CreateObjectResource(3, "obj_thing", -1);
    runtime_test::TestBuiltinId("vvt_with_list", F_WithList, 0);
    runtime_test::TestBuiltinId("vvt_boom", F_Boom, 0);
    runtime_test::TestBuiltinId("@@try_hook@@", F_TryHook, 2);
    runtime_test::TestBuiltinId("@@try_unhook@@", F_TryUnhook, 0);
    const std::string program = R"(
.script main
  %TRY%
  pushi.e 3
  pushenv end
body:
  call.i vvt_with_list 0
  popz.v
  call.i vvt_boom 0
  popz.v
end:
  popenv body
  push.d 1
  ret.d
caught:
  call.i @@try_unhook@@ 0
  popz.v
  push.d 2
  ret.d
)";
    const std::string tryHook = "push.i -1\n  conv.i.v\n  push.i @caught\n  conv.i.v\n"
                                "  call.i @@try_hook@@ 2\n  popz.v";
    // Five instances keep their list in a pool cell, seventy in a large block.
    for (int count : {5, 70}) {
        for (bool caught : {false, true}) {
            SCOPED_TRACE(testing::Message() << count << (caught ? " caught" : " uncaught"));
            DestroyAllInstances();
            for (int i = 0; i < count; ++i)
                CreateInstance(3);
            std::string text = program;
            text.replace(text.find("%TRY%"), 5, caught ? tryHook : "");
            g_withList = nullptr;
            RValueHolder result;
            EXPECT_EQ(Run(text, &result), caught ? "" : "vvt boom");
            ASSERT_NE(g_withList, nullptr);
            EXPECT_FALSE(StillAllocated(g_withList, count > 60)) << "the with-block's list was freed";
            if (caught) {
                EXPECT_EQ(result.val, 2.0);
            }
        }
    }
}

TEST_F(VMVariableTest, AnUncaughtExceptionReleasesTheStackEntriesOfEveryLevel) {
    // Strings as values and as string entries, below and inside a
    // with-block and below a call's arguments, in the caller and the callee.
    ExpectUncaughtErrorReleasesEveryCopy(R"(
.script main
  call.i vvt_shared 0
  call.i vvt_shared 0
  conv.v.s
  pushi.e -1
  pushenv end
body:
  call.i vvt_shared 0
  push.d 2.5
  call.i vvt_shared 0
  call.i inner 1
  popz.v
end:
  popenv body
  ret.e
.script inner args=1
  call.i vvt_shared 0
  call.i vvt_shared 0
  conv.v.s
  call.i vvt_boom 0
  ret.e
)");
}

TEST_F(VMVariableTest, AnExceptionCaughtByAScriptTryReleasesTheEntriesLeftAboveIt) {
    // Strings pushed after the try in its own level (as values, string
    // entries and below a call's arguments) and in a callee without a try;
    // the one pushed before the try stays until the catch pops it. The error
    // is raised by a built-in in the callee, or thrown (a number) by a
    // script throw, which unwinds while the throw runs, in the callee, in a
    // nested run of the loop that a built-in makes, or in the level of the
    // try.
    runtime_test::TestBuiltinId("@@try_hook@@", F_TryHook, 2);
    runtime_test::TestBuiltinId("@@try_unhook@@", F_TryUnhook, 0);
    runtime_test::TestBuiltinId("@@throw@@", F_Throw, 1);
    runtime_test::TestBuiltinId("vvt_nested", F_Nested, 1);
    const char* const raisers[] = {
        "call.i vvt_shared 0\n  call.i failing 1",
        "call.i throwing 0",
        "call.i vvt_shared 0\n  call.i vvt_nested 1",
        "push.d 5\n  conv.d.v\n  call.i @@throw@@ 1",
    };
    for (const char* raiser : raisers) {
        std::string program = R"(
.script main
  call.i vvt_shared 0
  push.d -1
  conv.d.v
  push.d @catch
  conv.d.v
  call.i @@try_hook@@ 2
  popz.v
  call.i vvt_shared 0
  call.i vvt_shared 0
  conv.v.s
  call.i vvt_shared 0
  %RAISE%
  ret.e
catch:
  call.i @@try_unhook@@ 0
  popz.v
  popz.v
  popz.v
  ret.e
.script failing args=1
  call.i vvt_shared 0
  call.i vvt_shared 0
  conv.v.s
  call.i vvt_shared 0
  call.i vvt_boom 1
  ret.e
.script throwing
  call.i vvt_shared 0
  call.i vvt_shared 0
  conv.v.s
  call.i vvt_shared 0
  push.d 5
  conv.d.v
  call.i @@throw@@ 1
  ret.e
)";
        program.replace(program.find("%RAISE%"), 7, raiser);
        SCOPED_TRACE(raiser);
        ExpectUncaughtErrorReleasesEveryCopy(program.c_str(), "");
    }
}

TEST_F(VMVariableTest, AnUncaughtExceptionThroughCallsOfTheLoopReleasesEveryLevel) {
    // Each level holds a string under the call of the next one, and passes
    // one down as an argument; calls without locals and with them.
    ExpectUncaughtErrorReleasesEveryCopy(R"(
.script main
  call.i vvt_shared 0
  pushi.e 6
  conv.i.v
  call.i carry 2
  ret.v
.script carry args=2
  call.i vvt_shared 0
  push.v args.argument0
  pushi.e 1
  set.i.v lt
  bf further
  pushi.e 2
  conv.i.v
  call.i held 1
  ret.v
further:
  call.i vvt_shared 0
  push.v args.argument0
  pushi.e 1
  sub.i.v
  call.i carry 2
  ret.v
.script held args=1 locals=1
  push.v args.argument0
  pushi.e 1
  set.i.v lt
  bf heldmore
  call.i vvt_boom 0
  ret.v
heldmore:
  push.v args.argument0
  pushi.e 1
  sub.i.v
  call.i held 1
  ret.v
)");
}

TEST_F(VMVariableTest, AFunctionObjectCallHandsTheArgumentsObjectToTheCode) {
    runtime_test::TestBuiltinId("vvt_locals", F_KeepLocals, 0);
    // outer uses its arguments object (kind bit 0): it reads the object's
    // length and keeps its locals, which enclose inner; inner reads outer's
    // argument 1 through scope -13 at depth 1.
    CCode* outer = AssembleScripts(R"(
.script outer args=2
  call.i vvt_locals 0
  popz.v
  pushl.v local.#0
  push.v -9.length
  ret.v
.script inner locals=1
  push.v -13.#257
  ret.v
)");
    outer->m_kindBits = 1;
    CScriptRef* outerFunction = CreateFunctionObject(nullptr, 2, false);
    outerFunction->m_pScript = Script_GetScript(0);
    GCRootScope keepOuter(outerFunction);
    RValueHolder args[2];
    CreateStringValue(&args[0], "first");
    CreateStringValue(&args[1], "second");
    g_keptLocals = nullptr;
    RValueHolder length;
    SetUndefined(length);
    ASSERT_EQ(RaisedBy([&] { CallFunctionObject(m_self, m_other, length, outerFunction, 2, args); }), "");
    EXPECT_EQ(length.kind & KIND_MASK, uint32_t(VALUE_REAL));
    EXPECT_EQ(length.val, 2.0);
    ASSERT_NE(g_keptLocals, nullptr);

    CScriptRef* innerFunction = CreateFunctionObject(nullptr, 0, false);
    innerFunction->m_pScript = Script_GetScript(1);
    innerFunction->m_scope.pObject = g_keptLocals;
    innerFunction->m_scope.kind = VALUE_OBJECT;
    GCRootScope keepInner(innerFunction);
    RValueHolder second;
    SetUndefined(second);
    ASSERT_EQ(RaisedBy([&] { CallFunctionObject(m_self, m_other, second, innerFunction, 0, nullptr); }), "");
    ASSERT_EQ(second.kind & KIND_MASK, uint32_t(VALUE_STRING));
    EXPECT_STREQ(RValueGetCString(&second), "second");
}

TEST_F(VMVariableTest, BreakpointsArmedAfterTheCodeRanTakeEffect) {
    runtime_test::TestBuiltinId("vvt_arm", F_Arm, 0);
    ClearBreakpointTable();
    ScopedDebuggerListener listener(nullptr, CountCondition);
    CCode* code = Assemble(R"(
.script main
  call.i vvt_arm 0
  popz.v
  push.d 1.5
  conv.d.v
  ret.v
  popz.v
)");
    auto* words = reinterpret_cast<uint32_t*>(code->m_pVM->m_pCode);
    uint32_t* pushWord = &words[3]; // after call.i and its operand, popz.v
    // A slot at a word the run never reaches (after the ret) is never hit.
    uint32_t* elsewhere = &words[code->m_pVM->m_size / 4 - 1];
    struct Row {
        const char* what;
        uint32_t* armedBefore; // armed before the run (after a first run)
        uint32_t* armedByRun;  // armed by the code itself, mid-run
        int hits;
    };
    const Row rows[] = {
        {"no breakpoint", nullptr, elsewhere, 0},
        {"armed before the run", pushWord, elsewhere, 1},
        {"armed by the running code", nullptr, pushWord, 1},
        {"disarmed again", nullptr, elsewhere, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.armedBefore != nullptr) {
            AddBreakpointSlot(row.armedBefore, 1, g_condition);
            ArmBreakpointWords();
        }
        g_armAt = row.armedByRun;
        g_conditionHits = 0;
        RValueHolder result;
        EXPECT_EQ(RaisedBy([&] { VMExecuteScript(code, m_self, m_other, &result, nullptr, 0, nullptr); }),
                  "");
        EXPECT_EQ(result.val, 1.5);
        EXPECT_EQ(g_conditionHits, row.hits);
        // Disarmed for the next row; the words are the loaded ones again.
        RestoreBreakpointWords();
        ClearBreakpointTable();
        EXPECT_EQ(*pushWord & 0xFF000000u, 0xC0000000u);
    }
}

// ---------------------------------------------------------------------------
// The plain loop (pre-decoded, with inline forms and super-instructions)
// and the debugger-aware loop (every word through the handler table) run
// the same programs to the same results, outputs, errors and error
// positions.

struct LoopOutcome {
    std::vector<std::string> texts;
    std::vector<Visit> visits;
    std::string result;
    std::string error;
    std::string report; // the error's long message and call stack
    int32_t position = -1;
    int32_t shared = 0; // holders of vvt_shared's string the run added (the result still held)
    bool operator==(const LoopOutcome& o) const {
        return texts == o.texts && visits == o.visits && result == o.result && error == o.error &&
               report == o.report && position == o.position;
    }
};

std::ostream& operator<<(std::ostream& out, const LoopOutcome& o) {
    out << "result '" << o.result << "' error '" << o.error << "' report '" << o.report << "' at "
        << o.position << " texts";
    for (const std::string& text : o.texts)
        out << " '" << text << "'";
    return out;
}

struct LoopProgram {
    const char* name;
    const char* text;
    const char* error; // the error the program raises, "" for none
    // The holders of vvt_shared's string a run adds (the result, while held,
    // and what the program keeps); 0 when the program keeps copies that the
    // collector frees.
    int32_t sharedAfter = 0;
};

const LoopProgram kLoopPrograms[] = {
    {"counting loop", R"(
.script main locals=2
  pushi.e 0
  pop.v.i local.s
  pushi.e 0
  pop.v.i local.i
loop:
  pushl.v local.i
  push.i 50
  set.i.v lt
  bf done
  pushl.v local.s
  pushl.v local.i
  add.v.v
  pop.v.v local.s
  pushl.v local.i
  pushi.e 1
  add.i.v
  pop.v.v local.i
  b loop
done:
  pushl.v local.s
  ret.v
)",
     ""},
    {"a string where the arithmetic expects numbers", R"(
.script main locals=2
  call.i vvt_shared 0
  pop.v.v local.s
  pushi.e 3
  pop.v.i local.i
  pushl.v local.i
  pushl.v local.i
  mul.v.v
  pop.v.v local.i
  pushl.v local.s
  pushl.v local.i
  add.v.v
  pop.v.v local.s
  pushl.v local.s
  pushi.e 1
  sub.i.v
  pop.v.v local.s
  pushl.v local.s
  ret.v
)",
     "?"},
    {"an unset local in a compare and branch", R"(
.script main locals=2
  pushi.e 1
  pop.v.i local.i
  pushl.v local.u
  push.i 3
  set.i.v lt
  bf done
done:
  pushl.v local.i
  ret.v
)",
     "?"},
    {"a compare that meets NaN and a string", R"(
.script main locals=2
  push.d nan
  pop.v.d local.i
  pushl.v local.i
  push.i 3
  set.i.v lt
  bt yes
  call.i vvt_shared 0
  pop.v.v local.i
  pushl.v local.i
  push.i 3
  set.i.v ge
  bt yes
  pushi.e 0
  conv.i.v
  ret.v
yes:
  pushi.e 1
  conv.i.v
  ret.v
)",
     "?"},
    {"struct fields, then a missing one", R"(
.script main args=1 locals=2
  push.v args.argument0
  pop.v.v local.o
  pushl.v local.o
  push.v -9.x
  pushi.e 1
  add.i.v
  pushl.v local.o
  pop.v.v -9.x
  pushl.v local.o
  push.v -9.x
  call.i vvt_text 1
  popz.v
  pushi.e 0
  pop.v.i local.i
again:
  pushl.v local.o
  push.v -9.x
  pushl.v local.o
  push.v -9.x
  add.v.v
  pushl.v local.o
  pop.v.v -9.y
  pushl.v local.o
  push.v -9.y
  call.i vvt_text 1
  popz.v
  call.i vvt_shared 0
  pushl.v local.o
  pop.v.v -9.x
  pushl.v local.i
  pushi.e 1
  add.i.v
  pop.v.v local.i
  pushl.v local.i
  push.i 2
  set.i.v lt
  bt again
  pushl.v local.o
  push.v -9.missing
  ret.v
)",
     "?"},
    {"calls, a with-block and a caught error", R"(
.script main locals=1
  push.i -1
  conv.i.v
  push.i @caught
  conv.i.v
  call.i @@try_hook@@ 2
  popz.v
  pushi.e 7
  conv.i.v
  call.i twice 1
  call.i vvt_text 1
  popz.v
  pushi.e -1
  pushenv end
body:
  call.i vvt_visit 0
  popz.v
  call.i vvt_boom 0
  popz.v
end:
  popenv body
  push.d 1
  conv.d.v
  ret.v
caught:
  call.i @@try_unhook@@ 0
  popz.v
  push.d 2
  conv.d.v
  ret.v
.script twice args=1
  push.v args.argument0
  push.v args.argument0
  add.v.v
  ret.v
)",
     ""},
    {"array elements: filled, a string stored, then read past the end", R"(
.script main locals=3
  pushi.e 0
  pop.v.i local.i
fill:
  pushl.v local.i
  push.i 5
  set.i.v lt
  bf filled
  pushl.v local.i
  pushl.v local.i
  conv.v.i
  pop.v.v local.a[]
  pushl.v local.i
  pushi.e 1
  add.i.v
  pop.v.v local.i
  b fill
filled:
  call.i vvt_shared 0
  pushi.e 2
  pop.v.v local.a[]
  pushi.e 2
  push.v local.a[]
  call.i vvt_text 1
  popz.v
  pushi.e 0
  pop.v.i local.i
sum:
  pushl.v local.i
  push.i 9
  set.i.v lt
  bf done
  pushl.v local.i
  conv.v.i
  push.v local.a[]
  call.i vvt_text 1
  popz.v
  pushl.v local.i
  pushi.e 1
  add.i.v
  pop.v.v local.i
  b sum
done:
  pushl.v local.i
  ret.v
)",
     "?"},
    {"recursion, then element sums that meet a string", R"(
.script main locals=3
  pushi.e 6
  conv.i.v
  call.i fib 1
  call.i vvt_text 1
  popz.v
  pushi.e 0
  pop.v.i local.i
fill:
  pushl.v local.i
  push.i 4
  set.i.v lt
  bf filled
  pushl.v local.i
  pushl.v local.i
  conv.v.i
  pop.v.v local.a[]
  pushl.v local.i
  pushi.e 1
  add.i.v
  pop.v.v local.i
  b fill
filled:
  pushi.e 0
  pop.v.i local.s
  pushi.e 0
  pop.v.i local.i
sum:
  pushl.v local.i
  push.i 4
  set.i.v lt
  bf done
  pushl.v local.s
  pushl.v local.i
  conv.v.i
  push.v local.a[]
  add.v.v
  pop.v.v local.s
  pushl.v local.s
  call.i vvt_text 1
  popz.v
  call.i vvt_shared 0
  pushi.e 3
  pop.v.v local.a[]
  pushl.v local.i
  pushi.e 1
  add.i.v
  pop.v.v local.i
  b sum
done:
  pushl.v local.s
  ret.v
.script fib args=1
  push.v args.argument0
  pushi.e 2
  set.i.v lt
  bf recurse
  push.v args.argument0
  ret.v
recurse:
  push.v args.argument0
  pushi.e 1
  sub.i.v
  call.i fib 1
  push.v args.argument0
  pushi.e 2
  sub.i.v
  call.i fib 1
  add.v.v
  ret.v
)",
     "?"},
    {"an error in a called script", R"(
.script main locals=1
  pushi.e 2
  conv.i.v
  call.i inner 1
  ret.v
.script inner args=1 locals=1
  push.v args.argument0
  pushi.e 1
  add.i.v
  pop.v.v local.n
  pushl.v local.n
  pushl.v local.missing
  add.v.v
  ret.v
)",
     "?"},
    {"double operands, then a string", R"(
.script main
  pushi.e 3
  conv.i.v
  push.d 0.5
  add.d.v
  push.d 2
  mul.d.v
  push.d 0.25
  sub.d.v
  call.i vvt_text 1
  popz.v
  call.i vvt_shared 0
  push.d 1.5
  add.d.v
  ret.v
)",
     "?"},
    {"strings passed to and returned from calls", R"(
.script main
  call.i vvt_shared 0
  pushi.e 3
  conv.i.v
  call.i echo 2
  call.i vvt_text 1
  popz.v
  pushi.e 5
  conv.i.v
  call.i vvt_shared 0
  call.i ignore 2
  call.i vvt_text 1
  popz.v
  call.i vvt_shared 0
  call.i same 1
  ret.v
.script ignore args=2
  push.v args.argument1
  ret.v
.script echo args=2
  push.v args.argument0
  pushi.e 1
  set.i.v lt
  bf echomore
  push.v args.argument1
  ret.v
echomore:
  push.v args.argument1
  push.v args.argument0
  pushi.e 1
  sub.i.v
  call.i echo 2
  ret.v
.script same args=1
  push.v args.argument0
  ret.v
)",
     "", 1},
    // Calls the plain loop enters on compact frames, and what makes them
    // whole: recursion across stack growth (with and without locals),
    // errors raised deep down by an instruction and by a built-in, the call
    // stack built-in, try/catch, with-blocks, the argument frame.
    {"deep recursion across stack growth", R"(
.script main
  pushi.e 3000
  conv.i.v
  call.i down 1
  call.i vvt_text 1
  popz.v
  pushi.e 3000
  conv.i.v
  call.i count 1
  ret.v
.script down args=1 locals=1
  push.v args.argument0
  pop.v.v local.n
  pushl.v local.n
  pushi.e 1
  set.i.v lt
  bf downmore
  pushi.e 0
  conv.i.v
  ret.v
downmore:
  pushl.v local.n
  pushi.e 1
  sub.i.v
  call.i down 1
  pushl.v local.n
  add.v.v
  ret.v
.script count args=1
  push.v args.argument0
  pushi.e 1
  set.i.v lt
  bf countmore
  pushi.e 0
  conv.i.v
  ret.v
countmore:
  push.v args.argument0
  pushi.e 1
  sub.i.v
  call.i count 1
  pushi.e 1
  add.i.v
  ret.v
)",
     ""},
    {"an instruction's error several calls deep", R"(
.script main
  pushi.e 6
  conv.i.v
  call.i deep 1
  ret.v
.script deep args=1 locals=1
  push.v args.argument0
  pushi.e 1
  set.i.v lt
  bf deeper
  pushl.v local.missing
  ret.v
deeper:
  push.v args.argument0
  pushi.e 1
  sub.i.v
  call.i deep 1
  ret.v
)",
     "?"},
    {"a built-in's argument error several calls deep", R"(
.script main
  pushi.e 5
  conv.i.v
  call.i typed 1
  ret.v
.script typed args=1
  push.v args.argument0
  pushi.e 1
  set.i.v lt
  bf typedmore
  call.i vvt_shared 0
  call.i vvt_real 1
  ret.v
typedmore:
  push.v args.argument0
  pushi.e 1
  sub.i.v
  call.i typed 1
  ret.v
)",
     "?"},
    {"the call stack read deep in a recursion", R"(
.script main
  pushi.e 4
  conv.i.v
  call.i stackat 1
  ret.v
.script stackat args=1
  push.v args.argument0
  pushi.e 1
  set.i.v lt
  bf stackmore
  call.i debug_get_callstack 0
  call.i vvt_text 1
  popz.v
  pushi.e 3
  conv.i.v
  call.i debug_get_callstack 1
  call.i vvt_text 1
  popz.v
  pushi.e 7
  conv.i.v
  ret.v
stackmore:
  push.v args.argument0
  pushi.e 1
  sub.i.v
  call.i stackat 1
  ret.v
)",
     ""},
    {"errors caught across calls, in the caller and in a callee", R"(
.script main
  push.i -1
  conv.i.v
  push.i @caught
  conv.i.v
  call.i @@try_hook@@ 2
  popz.v
  pushi.e 4
  conv.i.v
  call.i boomdown 1
  popz.v
  push.d 1
  conv.d.v
  ret.v
caught:
  call.i @@try_unhook@@ 0
  popz.v
  pushi.e 3
  conv.i.v
  call.i guarded 1
  ret.v
.script boomdown args=1
  push.v args.argument0
  pushi.e 1
  set.i.v lt
  bf boomlower
  call.i vvt_boom 0
  ret.v
boomlower:
  push.v args.argument0
  pushi.e 1
  sub.i.v
  call.i boomdown 1
  ret.v
.script guarded args=1
  push.i -1
  conv.i.v
  push.i @inner
  conv.i.v
  call.i @@try_hook@@ 2
  popz.v
  push.v args.argument0
  call.i boomdown 1
  ret.v
inner:
  call.i @@try_unhook@@ 0
  popz.v
  push.v args.argument0
  pushi.e 10
  add.i.v
  ret.v
)",
     ""},
    {"with-blocks in called scripts", R"(
.script main
  pushi.e 3
  conv.i.v
  call.i withdown 1
  call.i vvt_visit 0
  popz.v
  ret.v
.script withdown args=1
  push.v args.argument0
  pushi.e 1
  set.i.v lt
  bf nest
  call.i vvt_visit 0
  popz.v
  pushi.e 5
  conv.i.v
  ret.v
nest:
  pushi.e -2
  pushenv wend
wbody:
  call.i vvt_visit 0
  popz.v
  push.v args.argument0
  pushi.e 1
  sub.i.v
  call.i withdown 1
  call.i vvt_text 1
  popz.v
wend:
  popenv wbody
  call.i vvt_visit 0
  popz.v
  push.v args.argument0
  ret.v
)",
     ""},
    {"the frames a built-in sees deep down", R"(
.script main locals=1
  pushi.e 1
  pop.v.i local.m
  pushi.e 9
  conv.i.v
  pushi.e 4
  conv.i.v
  call.i framed 2
  pushi.e 3
  conv.i.v
  call.i framedlocals 1
  add.v.v
  ret.v
.script framed args=2
  push.v args.argument0
  pushi.e 1
  set.i.v lt
  bf framedmore
  call.i vvt_frames 0
  popz.v
  pushi.e 1
  conv.i.v
  ret.v
framedmore:
  push.v args.argument1
  push.v args.argument0
  pushi.e 1
  sub.i.v
  call.i framed 2
  ret.v
.script framedlocals args=1 locals=2
  push.v args.argument0
  pushi.e 1
  set.i.v lt
  bf framedlocalsmore
  pushi.e 2
  conv.i.v
  call.i framed 1
  ret.v
framedlocalsmore:
  push.v args.argument0
  pushi.e 1
  sub.i.v
  call.i framedlocals 1
  ret.v
)",
     ""},
    {"the argument frame in called scripts", R"(
.script main
  pushi.e 2
  conv.i.v
  pushi.e 7
  conv.i.v
  call.i argsdown 2
  call.i vvt_text 1
  popz.v
  pushi.e 9
  conv.i.v
  call.i padded 1
  ret.v
.script argsdown args=2
  push.v builtin.argument_count
  call.i vvt_text 1
  popz.v
  pushi.e 1
  push.v builtin.argument[]
  call.i vvt_text 1
  popz.v
  push.v args.argument1
  pushi.e 1
  set.i.v lt
  bf again
  push.v args.argument0
  ret.v
again:
  push.v args.argument1
  pushi.e 1
  sub.i.v
  push.v args.argument0
  pushi.e 3
  add.i.v
  call.i argsdown 2
  ret.v
.script padded args=3
  push.v builtin.argument_count
  call.i vvt_text 1
  popz.v
  pushi.e 2
  push.v builtin.argument[]
  call.i vvt_text 1
  popz.v
  push.v args.argument0
  ret.v
)",
     ""},
};

// vvt_epsilon(e): the tolerance of number comparisons set to e.
void F_Epsilon(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    MathEpsilon = GetArgReal(args, 0);
    result.kind = VALUE_UNDEFINED;
}

// A program that runs "sides" on each value (callc arguments), in order
// ("vvt_epsilon e" sets the tolerance instead).
// "sides" tests its argument and a local copy of it against the constant 3
// with every one-sided comparison (lt, le, gt, ge) and both branches (bt,
// bf), printing 1 where the branch is taken and 0 where it is not.
std::string OneSidedCompares(const std::vector<const char*>& values) {
    std::string text = ".script main\n";
    for (const std::string value : values) {
        // A change of the tolerance between values.
        const bool epsilon = value.rfind("vvt_epsilon ", 0) == 0;
        if (value == "undefined") // what vvt_visit returns
            text += "  call.i vvt_visit 0\n  call.i sides 1\n  popz.v\n";
        else
            text += (epsilon ? "  callc " : "  callc sides ") + value + "\n  popz.v\n";
    }
    text += "  pushi.e 0\n  conv.i.v\n  ret.v\n";
    text += ".script sides args=1 locals=1\n  push.v args.argument0\n  pop.v.v local.v\n";
    int label = 0;
    for (const char* read : {"push.v args.argument0", "pushl.v local.v"})
        for (const char* compare : {"lt", "le", "gt", "ge"})
            for (const char* branch : {"bt", "bf"}) {
                const std::string n = std::to_string(label++);
                text += std::string("  ") + read + "\n  push.i 3\n  set.i.v " + compare + "\n  " + branch +
                        " t" + n + "\n  pushi.e 0\n  b p" + n + "\nt" + n + ":\n  pushi.e 1\np" + n +
                        ":\n  conv.i.v\n  call.i vvt_text 1\n  popz.v\n";
            }
    text += "  pushi.e 0\n  conv.i.v\n  ret.v\n";
    return text;
}

// Programs of one-sided compares whose fused forms meet every guard: values
// at and beside the edges of the tolerance band (the default one, then a
// wider one), infinities, NaN, numbers of other kinds; undefined (which
// compares false on every side) and a string, which raises.
std::vector<std::pair<std::string, const char*>> OneSidedComparePrograms() {
    return {
        {OneSidedCompares({"2.99999",
                           "2.999989",
                           "2.9999899999",
                           "2.9999900001",
                           "3",
                           "3.000001",
                           "3.00001",
                           "3.0000100001",
                           "3.000011",
                           "4",
                           "-1e300",
                           "1e300",
                           "inf",
                           "-inf",
                           "nan",
                           "i:3",
                           "i:2",
                           "l:3",
                           "l:4",
                           "b:1",
                           "vvt_epsilon 0.5",
                           "2.5",
                           "2.4999",
                           "3.5",
                           "3.5001",
                           "3.25",
                           "vvt_epsilon 0",
                           "3.0000000001",
                           "2.99999999999"}),
         ""},
        {OneSidedCompares({"2", "undefined"}), ""},
        {OneSidedCompares({"4", "\"x\""}), "?"},
    };
}

// The long message and the call stack of an error value, one line each.
std::string ErrorReport(const RValue& value) {
    if ((value.kind & KIND_MASK) != VALUE_OBJECT || value.pObject == nullptr) return "";
    std::string report;
    if (const RValue* text = value.pObject->FindProperty("longMessage")) report += RValueGetCString(text);
    const RValue* stack = value.pObject->FindProperty("stacktrace");
    if (stack != nullptr && (stack->kind & KIND_MASK) == VALUE_ARRAY && stack->pArray != nullptr) {
        for (int32_t i = 0; i < stack->pArray->length; ++i) {
            CFormatBuffer line(64);
            line.Append(&stack->pArray->items[i]);
            report += "|";
            report += line.Text() != nullptr ? line.Text() : "";
        }
    }
    return report;
}

TEST_F(VMVariableTest, ThePlainAndTheDebuggerAwareLoopAgree) {
    runtime_test::TestBuiltinId("vvt_shared", F_Shared, 0);
    runtime_test::TestBuiltinId("vvt_boom", F_Boom, 0);
    runtime_test::TestBuiltinId("vvt_real", F_Real, 1);
    runtime_test::TestBuiltinId("vvt_frames", F_Frames, 0);
    runtime_test::TestBuiltinId("debug_get_callstack", F_DebugGetCallstack, -1);
    runtime_test::TestBuiltinId("@@try_hook@@", F_TryHook, 2);
    runtime_test::TestBuiltinId("@@try_unhook@@", F_TryUnhook, 0);
    runtime_test::TestBuiltinId("vvt_epsilon", F_Epsilon, 1);
    RValueHolder text;
    CreateStringValue(&text, "x");
    g_sharedText = &text;
    VVObjectBase* structure = RootedStruct();
    RValue* x = structure->GetOrCreateSlot(Slot("x"));
    x->val = 1.0;
    x->kind = VALUE_REAL;
    auto run = [&](CCode* code) {
        const int32_t sharedBefore = text.pString->refCount.load();
        x->ReleaseIfCounted();
        x->val = 1.0;
        x->flags = 0;
        x->kind = VALUE_REAL;
        MathEpsilon = kDefaultMathEpsilon;
        LoopOutcome outcome;
        g_texts.clear();
        g_visits.clear();
        g_VMUncaughtPosition = -1;
        RValueHolder argument;
        argument.pObject = structure;
        argument.kind = VALUE_OBJECT;
        RValueHolder result;
        try {
            VMExecuteScript(code, m_self, m_other, &result, nullptr, 1, &argument);
        } catch (const VVQXLException& error) {
            outcome.error = error.what();
            outcome.report = ErrorReport(error.value);
        }
        if (!outcome.error.empty()) outcome.position = g_VMUncaughtPosition;
        if ((result.kind & KIND_MASK) == VALUE_UNSET) {
            outcome.result = "<unset>";
        } else {
            CFormatBuffer shown(64);
            shown.Append(&result);
            outcome.result = shown.Text() != nullptr ? shown.Text() : "";
        }
        outcome.texts = g_texts;
        outcome.visits = g_visits;
        outcome.shared = text.pString->refCount.load() - sharedBefore;
        return outcome;
    };
    std::vector<LoopProgram> programs(std::begin(kLoopPrograms), std::end(kLoopPrograms));
    const auto oneSided = OneSidedComparePrograms();
    for (const auto& [text, error] : oneSided)
        programs.push_back({"one-sided compares", text.c_str(), error});
    for (const LoopProgram& program : programs) {
        SCOPED_TRACE(program.name);
        SCOPED_TRACE(program.text);
        CCode* code = AssembleScripts(program.text);
        const LoopOutcome plain = run(code);
        const LoopOutcome again = run(code); // from the translation made by the first run
        g_VMDebuggerServer = true;
        const LoopOutcome debugger = run(code);
        g_VMDebuggerServer = false;
        EXPECT_EQ(plain.error.empty(), std::string(program.error).empty()) << plain;
        EXPECT_EQ(again, plain);
        EXPECT_EQ(debugger, plain);
        if (program.sharedAfter > 0) {
            EXPECT_EQ(plain.shared, program.sharedAfter);
            EXPECT_EQ(again.shared, program.sharedAfter);
            EXPECT_EQ(debugger.shared, program.sharedAfter);
        }
    }
    MathEpsilon = kDefaultMathEpsilon;
    x->ReleaseIfCounted();
    x->kind = VALUE_UNDEFINED;
    g_sharedText = nullptr;
}

TEST_F(VMVariableTest, ANestedRunThatRebuildsTheCodeLeavesTheOuterRunItsOperations) {
    // The outer run is inside the code's translation when the nested run
    // of the same code arms a breakpoint and rebuilds it.
    runtime_test::TestBuiltinId("vvt_reenter", F_Reenter, 0);
    ClearBreakpointTable();
    ScopedDebuggerListener listener(nullptr, CountCondition);
    CCode* code = Assemble(R"(
.script main
  call.i vvt_reenter 0
  popz.v
  push.d 1.5
  conv.d.v
  ret.v
  popz.v
)");
    auto* words = reinterpret_cast<uint32_t*>(code->m_pVM->m_pCode);
    g_reentered = code;
    g_reentries = 0;
    g_armAt = &words[3]; // the push.d both runs reach after the call
    g_conditionHits = 0;
    RValueHolder result;
    EXPECT_EQ(RaisedBy([&] { VMExecuteScript(code, m_self, m_other, &result, nullptr, 0, nullptr); }), "");
    EXPECT_EQ(result.val, 1.5);
    EXPECT_EQ(g_reentries, 2);
    EXPECT_EQ(g_conditionHits, 2) << "both runs met the breakpoint";
    RestoreBreakpointWords();
    ClearBreakpointTable();
}

TEST_F(VMVariableTest, WithBlockEarlyExitRestoresSelfAndOther) {
    CreateObjectResource(3, "obj_thing", -1);
    const std::string program = R"(
.script main
  pushi.e 3
  pushenv end
body:
  call.i vvt_visit 0
  popz.v
  popenv exit
  b after
end:
  popenv body
after:
  call.i vvt_visit 0
  popz.v
  push.d 42
  ret.d
)";
    for (int count : {1, 2, 5}) {
        SCOPED_TRACE(count);
        DestroyAllInstances();
        std::vector<CInstance*> made;
        for (int i = 0; i < count; ++i)
            made.push_back(CreateInstance(3));
        g_visits.clear();
        RValueHolder result;
        ASSERT_EQ(Run(program, &result), "");
        // One visit (the first the block takes), then the saved self and other.
        CInstance* firstVisited = count == 5 ? made.back() : made.front();
        const std::vector<Visit> expected = {{firstVisited, m_self}, {m_self, m_other}};
        EXPECT_EQ(g_visits, expected);
        EXPECT_EQ(result.val, 42.0);
    }
}

// ---------------------------------------------------------------------------
// Variables of instances.

TEST_F(VMVariableTest, InstanceScopesReadAndWrite) {
    CreateObjectResource(3, "obj_thing", -1);
    CreateObjectResource(7, "obj_empty", -1);
    CInstance* a = CreateInstance(3);
    CInstance* b = CreateInstance(3);
    a->m_flags |= 0; // first of its object
    Room_SetCurrent(true);
    Room_AddActive(b);
    m_self = a;
    m_other = b;
    const std::string program = R"(
.script main
  push.d 5
  pop.v.d 3.x           ; every instance of object 3
  push.d 9
  pop.v.d 100001.y      ; the instance with id 100001
  push.v 3.x            ; the first instance of object 3
  call.i vvt_text 1
  popz.v
  push.v 100001.y
  call.i vvt_text 1
  popz.v
  push.v all.y          ; the room's first active instance
  call.i vvt_text 1
  popz.v
  push.d 2
  pop.v.d other.z
  push.v other.z
  call.i vvt_text 1
  popz.v
  push.d 100000
  conv.d.v
  push.v -9.x           ; a number designates instances
  call.i vvt_text 1
  popz.v
  pushi.e 1
  conv.i.v
  push.d 100001
  conv.d.v
  pop.v.v -9.w          ; the value below the target
  push.v 100001.w
  call.i vvt_text 1
  popz.v
  pushi.e 3
  push.v stack.x        ; the scope popped from the stack
  call.i vvt_text 1
  popz.v
  ret.e
)";
    ASSERT_EQ(Run(program), "");
    const std::vector<std::string> expected = {"5", "9", "9", "2", "5", "1", "5"};
    EXPECT_EQ(g_texts, expected);
    EXPECT_EQ(Property(a, "x")->val, 5.0);
    EXPECT_EQ(Property(b, "x")->val, 5.0);
    EXPECT_EQ(Property(a, "y"), nullptr);
    EXPECT_EQ(Property(b, "z")->val, 2.0);
    EXPECT_EQ(Property(b, "w")->val, 1.0);
}

// The messages of failed accesses, each program raising one.
TEST_F(VMVariableTest, AccessErrors) {
    CreateObjectResource(3, "obj_thing", -1);
    CreateObjectResource(7, "obj_empty", -1);
    m_self = CreateInstance(3);
    auto slot = [](const char* name) { return std::to_string(Slot(name)); };
    const std::string none = std::to_string(kArrayNoIndex);
    struct Case {
        std::string program;
        std::string message;
    };
    const Case cases[] = {
        {"push.v self.nope",
         "Variable obj_thing.nope(" + slot("nope") + ", " + none + ") not set before reading it."},
        {"push.v noone.nope",
         "Variable <unknown_object>.nope(" + slot("nope") + ", " + none + ") not set before reading it."},
        {"push.v 7.x", "Unable to find any instance for object index '7' name 'obj_empty'"},
        {"push.v 9.x", "Unable to find any instance for object index '9' name '<undefined>'"},
        {"push.v -12.x", "Unable to find any instance for object index '-12' name '<undefined>'"},
        {"push.d 1\n pop.v.d 7.x", "Unable to find any instance for object index '7' name 'obj_empty'"},
        {"push.d 1\n pop.v.d all.x", "Pop :: Execution Error - Variable references invalid object (-3).x"},
        {"push.d 1\n pop.v.d noone.x", "Pop :: Execution Error - Variable references invalid object (-4).x"},
        {"push.d 1\n pop.v.d -14.x", "Pop :: Execution Error - Variable references invalid object (-14).x"},
        {"push.d 12345\n conv.d.v\n push.v -9.x", "Unable to find instance for object index 12345"},
        {"pushl.v local.nope", "local variable nope(" + slot("nope") + ") not set before reading it."},
        {"pushg.v global.nope",
         "global variable name 'nope' index (" + slot("nope") + ") not set before reading it."},
        {"pushb.v builtin.#450", "DoPushBuiltin :: variable index is out of range 450 max is " +
                                     std::to_string(g_BuiltinVariableCount)},
        {"push.d 1\n pop.v.d builtin.argument_count", "unable to set built in variable argument_count\n"},
        {"push.d 1\n pop.v.d args.argument5",
         "Pop :: Execution Error - Variable set failed argument5 - read only "
         "variable?"},
        {"push.d 1\n pop.v.d args.#" + std::to_string(FindBuiltinVariable("argument_relative")),
         "Pop :: Execution Error - Variable set failed argument_relative - read only variable?"},
        {"push.d 1\n pushi.e 0\n pop.v.d self.arr[]\n pushi.e 5\n push.v self.arr[]",
         "Push :: Execution Error - Variable Index [5] out of range [1] - -1.arr(" + slot("arr") + ",5)"},
        {"push.d 1\n pushi.e -1\n pop.v.d self.arr[]",
         "Pop :: Execution Error - Variable Index [-1] out of range [1] - -1.arr(" + slot("arr") + ",-1)"},
        {"push.d 1\n pop.v.f self.x", "Pop :: Execution Engine"},
        {"push.d 1\n pop.d.d self.x", "Pop :: Execution Error - Instruction malformed"},
        {"push.v arg.#256", "Unable to find any instance for argument scope '0 / 1'"},
        {"push.d 1\n push.d 2\n dupswap.d 1 1", "Argument type 0 currently unhandled by DoDup swap mode"},
        {"push.d 1\n push.d 2\n dupswap.s 1 1", "Argument type 6 currently unhandled by DoDup swap mode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        EXPECT_EQ(Run(".script main locals=1\n " + c.program + "\n ret.e\n"), c.message);
    }

    // While rollback frames process managed objects, the failed store names
    // the reason instead.
    g_RollbackReadOnlyCount = 1;
    EXPECT_EQ(Run(".script main\n push.d 1\n pop.v.d args.argument5\n ret.e\n"),
              "Pop :: Execution Error - Variable set failed argument5. No error");
}

// -9 and -10 with an undefined or unset target: an error, a thrown
// "ReferenceError", or undefined while unresolved variables are ignored.
TEST_F(VMVariableTest, UnresolvedTargets) {
    const std::string x = std::to_string(Slot("x"));
    const std::string none = std::to_string(kArrayNoIndex);
    const std::string noSlot = std::to_string(0x7FFFFFF);
    RValue* array = Array();
    struct Case {
        std::string program; // argument0 holds the target
        RValue* target;
        std::string message;
    };
    const Case cases[] = {
        {"push.v args.argument0\n push.v -9.x", Undefined(),
         "Variable undefined.x(" + x + ", " + none + ") cannot be resolved."},
        {"pushb.v builtin.argument0\n push.v -9.x", Unset(),
         std::string("Variable ") + GetKindName(Unset()) + ".x(" + x + ", " + none + ") cannot be resolved."},
        {"push.d 1\n conv.d.v\n push.v args.argument0\n pushv.v -10", Undefined(),
         "Variable undefined.<unknown variable>(" + noSlot + ", " + none + ") cannot be resolved."},
        {"push.d 1\n conv.d.v\n push.v args.argument0\n push.v -9.x\n pop.v.v -9.x", Undefined(),
         "Variable undefined.x(" + x + ", " + none + ") cannot be resolved."},
        {"push.d 1\n conv.d.v\n push.d 1\n conv.d.v\n push.v args.argument0\n popv.v.v -10", Undefined(),
         "Variable undefined[1](" + noSlot + ", " + none + ") cannot be resolved."},
        {"pushb.v builtin.argument0\n pop.v.~ -9.x", Unset(), "Cannot find variable to delete"},
        {"push.v args.argument0\n push.v -9.x", array,
         "Unable to get object for index " + std::to_string(static_cast<int32_t>(array->v64)) + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        EXPECT_EQ(Run(".script main\n " + c.program + "\n ret.e\n", nullptr, 1, c.target), c.message);
    }

    g_VMIgnoreUnresolved = true;
    RValueHolder result;
    ASSERT_EQ(Run(".script main\n push.v args.argument0\n push.v -9.x\n ret.v\n", &result, 1, Undefined()),
              "");
    EXPECT_EQ(result.kind, VALUE_UNDEFINED);
    ASSERT_EQ(
        Run(".script main\n push.d 1\n conv.d.v\n push.v args.argument0\n pop.v.v -9.x\n push.d 4\n ret.d\n",
            &result, 1, Undefined()),
        "");
    EXPECT_EQ(result.val, 4.0);
}

// ---------------------------------------------------------------------------
// Arguments of enclosing functions (-13), the static struct (-16) and
// arguments of the current frame (-15).

TEST_F(VMVariableTest, ArgumentScopes) {
    // The locals object of the run links to an enclosing scope whose slot 0
    // holds a struct whose slot 1 holds the enclosing function's arguments.
    VVObjectBase* locals = RootedStruct();
    VVObjectBase* enclosing = RootedStruct();
    VVObjectBase* frame = RootedStruct();
    VVObjectBase* arguments = RootedStruct();
    locals->m_slotCount = 1;
    locals->m_pPrevPool = enclosing;
    enclosing->GetOrCreateSlot(0)->AssignFrom(*Struct(frame));
    frame->GetOrCreateSlot(1)->AssignFrom(*Struct(arguments));
    arguments->GetOrCreateSlot(2)->AssignFrom(*Str("outer two"));

    const std::string program = R"(
.script main args=1
  push.v arg.#258     ; depth 1, argument 2
  call.i vvt_text 1
  popz.v
  push.s "changed"
  conv.s.v
  pop.v.v arg.#258
  push.v arg.#0       ; depth 0: the current frame
  call.i vvt_text 1
  popz.v
  push.v arg.#5       ; beyond the current frame
  call.i vvt_text 1
  popz.v
  push.d 3
  pop.v.d static.count
  push.v static.count
  call.i vvt_text 1
  popz.v
  push.v builtin.argument_count
  call.i vvt_text 1
  popz.v
  ret.e
)";
    CCode* code = Assemble(program);
    // push.s reads the game data's string table; this code has its own.
    static uint8_t block[64];
    const char text[] = "changed";
    const uint32_t length = sizeof(text) - 1;
    std::memcpy(block + 4, &length, 4);
    std::memcpy(block + 8, text, sizeof(text));
    const uint32_t offsets[1] = {4};
    GameData_SetBlock(block, sizeof(block));
    GameData_SetStringTable(offsets, 1);
    RValue* first = Str("first");
    const std::string error =
        RaisedBy([&] { VMExecuteScript(code, m_self, m_other, nullptr, locals, 1, first); });
    GameData_Reset();
    ASSERT_EQ(error, "");
    const std::vector<std::string> expected = {"outer two", "first", "undefined", "3", "1"};
    EXPECT_EQ(g_texts, expected);
    EXPECT_EQ(std::string(RValueGetCString(arguments->FindSlot(2))), "changed");
    ASSERT_NE(code->m_pStaticStruct, nullptr);
    EXPECT_EQ(code->m_pStaticStruct->FindSlot(Slot("count"))->val, 3.0);
}

// -6 and -8 with a slot marked in the legacy global byte table reach the
// global; -6 with a built-in that is not per instance calls its getter and
// setter.
TEST_F(VMVariableTest, BuiltinScopeAndLegacyGlobals) {
    Variable_Global_Init();
    const int32_t legacy = Slot("legacy");
    g_LegacyGlobalBytes[legacy - kFirstUserVariableSlot] = 1;
    const std::string program = R"(
.script main args=1
  push.d 4
  pop.v.d builtin.legacy      ; the global, not self's variable
  push.v global.legacy
  call.i vvt_text 1
  popz.v
  push.d 6
  pop.v.d -8.legacy
  push.v builtin.legacy
  call.i vvt_text 1
  popz.v
  push.d 8
  pop.v.d builtin.argument0   ; the built-in's setter
  push.v args.argument0
  call.i vvt_text 1
  popz.v
  push.v builtin.argument_count
  call.i vvt_text 1
  popz.v
  ret.e
)";
    const std::string error = Run(program, nullptr, 1, Real(1));
    MEMORY_FREE(g_LegacyGlobalBytes);
    g_LegacyGlobalBytes = nullptr;
    g_LegacyGlobalByteCount = 0;
    ASSERT_EQ(error, "");
    const std::vector<std::string> expected = {"4", "6", "8", "1"};
    EXPECT_EQ(g_texts, expected);
    EXPECT_EQ(Property(AsObject(m_self), "legacy"), nullptr);
}

// ---------------------------------------------------------------------------
// Branches.

TEST_F(VMVariableTest, EveryBranch4096PumpsMessages) {
    // A loop of n iterations runs n + 1 conditional branches and n jumps back.
    const std::string program = R"(
.script main locals=1
  pushi.e 0
  pop.v.i local.i
loop:
  pushl.v local.i
  push.v args.argument0
  set.v.v lt
  bf done
  pushl.v local.i
  pushi.e 1
  add.i.v
  pop.v.v local.i
  b loop
done:
  pushl.v local.i
  ret.v
)";
    CountingMessagePump pump;
    struct Case {
        int iterations;
        int pumps;
    };
    // 2047 iterations: 4095 branches; 2048: the 4096th is the last bf.
    const Case cases[] = {{2047, 0}, {2048, 1}, {4096, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iterations);
        g_VMBranchCount = 0;
        pump.pumps = 0;
        RValueHolder result;
        ASSERT_EQ(Run(program, &result, 1, Real(c.iterations)), "");
        EXPECT_EQ(result.val, c.iterations);
        EXPECT_EQ(pump.pumps, c.pumps);
    }
}

// ---------------------------------------------------------------------------
// popz of an unset value throws a "ReferenceError" that a script try catches.

TEST_F(VMVariableTest, PopzOfUnsetThrowsACatchableReferenceError) {
    runtime_test::TestBuiltinId("vvt_try_hook", F_TryHook, 2);
    runtime_test::TestBuiltinId("vvt_try_unhook", F_TryUnhook, 0);
    runtime_test::TestBuiltinId("vvt_message", F_Message, 1);
    // The catch position is the byte size of the code before the catch label.
    const std::string body = R"(
.script main
  push.d -1
  conv.d.v
  push.d %CATCH%
  conv.d.v
  call.i vvt_try_hook 2
  popz.v
  pushb.v builtin.argument0   ; unset
  popz.v
  call.i vvt_try_unhook 0
  popz.v
  push.d 1
  ret.d
)";
    const std::string handler = R"(
  call.i vvt_message 1
  popz.v
  push.d 2
  ret.d
)";
    RuntimeNames names;
    std::string measured = body;
    measured.replace(measured.find("%CATCH%"), 7, "0");
    const size_t catchAt = qxasm::Assemble(measured, names).bodies[0].code.size();
    std::string program = body + handler;
    program.replace(program.find("%CATCH%"), 7, std::to_string(catchAt));
    RValueHolder result;
    ASSERT_EQ(Run(program, &result, 1, Unset()), "");
    EXPECT_EQ(result.val, 2.0) << "the code went on at the catch";
    const std::vector<std::string> expected = {"ReferenceError: DoPopNull : Could not find variable"};
    EXPECT_EQ(g_texts, expected);
}

} // namespace
