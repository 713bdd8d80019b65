#include "Core/Code.h"
#include "Core/CompiledGame.h"
#include "Core/Entries.h"
#include "Core/Error.h"
#include "Core/Internal/VMExec.h"
#include "Core/RuntimeOptions.h"
#include "Core/Text.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The argc default of -1 differs from the 0 a script call passes, so a check for 0 also proves
// that the routine ran.
struct Calls {
    int scripts = 0;
    int events = 0;
    CInstance* self = nullptr;
    CInstance* other = nullptr;
    int argc = -1;
    RValue** args = nullptr;
};
Calls g_calls;

RValue& RecordScript(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args) {
    ++g_calls.scripts;
    g_calls.self = self;
    g_calls.other = other;
    g_calls.argc = argc;
    g_calls.args = args;
    // Whatever the caller's result held must be let go before val and kind are overwritten, or a
    // counted string would keep a stale reference.
    result.ReleaseIfCounted();
    result.val = 7.0;
    result.kind = VALUE_REAL;
    return result;
}
void RecordEvent(CInstance* self, CInstance* other) {
    ++g_calls.events;
    g_calls.self = self;
    g_calls.other = other;
}

class CodeEntriesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The tests expect the first AddCodeEntry to return 0, so the list has to start empty.
        FreeCodeEntries();
        g_calls = Calls{};
        m_savedCompiled = g_CompiledCode;
        g_CompiledCode = true;
        SetCompiledFunctionTable(m_table, 3);
    }
    void TearDown() override {
        FreeCodeEntries();
        SetCompiledFunctionTable(nullptr, 0);
        g_CompiledCode = m_savedCompiled;
        g_OldExec = false;
    }

    // Row order and names both matter. Tests address rows by number, and the qxl_Script_ prefix
    // marks a script, whose routine takes a result and arguments, while an event routine takes
    // only self and other. Row 2 has a name but no routine.
    CompiledFunction m_table[3] = {
        {"qxl_Script_run", RecordScript, nullptr},
        {"qxl_Object_obj_a_Step_0", RecordEvent, nullptr},
        {"qxl_Room_r0_Create", nullptr, nullptr},
    };
    bool m_savedCompiled = false;
    // Made-up addresses: the recording routines store them and the tests compare them, but nothing
    // may dereference them.
    CInstance* m_self = reinterpret_cast<CInstance*>(uintptr_t{0x1000});
    CInstance* m_other = reinterpret_cast<CInstance*>(uintptr_t{0x2000});
};

TEST_F(CodeEntriesTest, EntriesAreAppendedAndLookedUpByListIndex) {
    EXPECT_EQ(AddCodeEntry(0, 0), 0);
    EXPECT_EQ(AddCodeEntry(-1, 0), 1);
    EXPECT_EQ(AddCodeEntry(1, 1), 2);
    ASSERT_EQ(GetCodeEntryCount(), 3);
    ASSERT_NE(GetCodeEntry(0), nullptr);
    EXPECT_STREQ(GetCodeEntry(0)->m_pName, "qxl_Script_run");
    EXPECT_EQ(GetCodeEntry(1), nullptr); // code index -1 keeps an empty entry
    // m_kind is the second AddCodeEntry argument plus one, here 1 + 1.
    EXPECT_EQ(GetCodeEntry(2)->m_kind, 2);
    EXPECT_EQ(GetCodeEntry(3), nullptr); // the count
    EXPECT_EQ(GetCodeEntry(-1), nullptr);
}

TEST_F(CodeEntriesTest, TheListGrowsPastItsFirstCapacity) {
    for (int32_t i = 0; i < 300; ++i)
        ASSERT_EQ(AddCodeEntry(i % 3, 0), i);
    // Since 37 % 3 is 1, successive samples (0, 37, 74, ...) rotate through all three table rows.
    for (int32_t i = 0; i < 300; i += 37)
        EXPECT_EQ(GetCodeEntry(i)->m_pFunction, &m_table[i % 3]);
}

TEST_F(CodeEntriesTest, CompiledScriptRunsWithResultAndEventWithSelfAndOther) {
    CCode* script = GetCodeEntry(AddCodeEntry(0, 0));
    CCode* event = GetCodeEntry(AddCodeEntry(1, 0));
    RValue result;
    g_PendingRuntimeError = 1;
    // The final argument 3 does not reach the script as its argc, which is checked to be 0 below.
    EXPECT_TRUE(ExecuteCode(m_self, m_other, script, &result, 3));
    EXPECT_EQ(g_PendingRuntimeError, 0);
    EXPECT_EQ(g_calls.scripts, 1);
    EXPECT_EQ(g_calls.argc, 0); // scripts run without arguments
    EXPECT_EQ(g_calls.args, nullptr);
    EXPECT_EQ(g_calls.self, m_self);
    EXPECT_EQ(g_calls.other, m_other);
    EXPECT_EQ(result.kind, VALUE_REAL);
    EXPECT_EQ(result.val, 7.0);

    // A null result still runs the script.
    EXPECT_TRUE(ExecuteCode(m_self, m_other, script, nullptr, 0));
    EXPECT_EQ(g_calls.scripts, 2);

    g_calls = Calls{};
    // Self and other are swapped here, so values left from the script calls could not pass.
    EXPECT_TRUE(ExecuteCodeOrReport(m_other, m_self, event, &result, 0));
    EXPECT_EQ(g_calls.events, 1);
    EXPECT_EQ(g_calls.scripts, 0);
    EXPECT_EQ(g_calls.self, m_other);
    EXPECT_EQ(g_calls.other, m_self);
    EXPECT_TRUE(ExecuteCodeOrErrorString(m_self, m_other, event, &result, 0));
    EXPECT_EQ(g_calls.events, 2);
}

TEST_F(CodeEntriesTest, OldExecRunsNothingAndEntriesWithoutRoutineOrCodeDoNothing) {
    CCode* script = GetCodeEntry(AddCodeEntry(0, 0));
    CCode* empty = GetCodeEntry(AddCodeEntry(2, 0));
    RValue result;
    g_OldExec = true;
    g_PendingRuntimeError = 1;
    EXPECT_TRUE(ExecuteCode(m_self, m_other, script, &result, 0));
    EXPECT_EQ(g_calls.scripts, 0);
    // Still 1: under g_OldExec the call returns before the point where a normal run clears the
    // pending error.
    EXPECT_EQ(g_PendingRuntimeError, 1);
    g_OldExec = false;
    g_PendingRuntimeError = 0;
    EXPECT_TRUE(ExecuteCode(m_self, m_other, empty, &result, 0));
    EXPECT_EQ(result.kind, VALUE_UNSET);
    EXPECT_TRUE(ExecuteCode(m_self, m_other, nullptr, &result, 0));
}

TEST_F(CodeEntriesTest, BytecodeRunsThroughTheInterpreter) {
    g_CompiledCode = false;
    CCode* code = GetCodeEntry(AddCodeEntry(5, 0));
    ASSERT_EQ(code->m_pFunction, nullptr);
    auto* buffer = new VMBuffer();
    const uint32_t retUndefined = 0x9C0F0000u; // ret.e
    buffer->m_pCode = static_cast<uint8_t*>(MEMORY_ALLOC(4));
    std::memcpy(buffer->m_pCode, &retUndefined, 4);
    code->m_pVM = buffer;

    RValue result;
    result.val = 5.0;
    result.kind = VALUE_REAL;
    // Without an instruction nothing runs.
    EXPECT_TRUE(ExecuteCode(m_self, m_other, code, &result, 0));
    EXPECT_EQ(result.kind, VALUE_REAL);

    // m_size counts bytes, so 4 covers the single ret.e word, which replaces the old real with
    // undefined.
    buffer->m_size = 4;
    EXPECT_TRUE(ExecuteCode(m_self, m_other, code, &result, 0));
    EXPECT_EQ(result.kind, VALUE_UNDEFINED);
    EXPECT_EQ(g_pCurrentExec, nullptr);
}

TEST_F(CodeEntriesTest, ConstantEntrySharesItsString) {
    CCode* constant = GetCodeEntry(AddCodeEntry(0, 2));
    ASSERT_EQ(constant->m_kind, 3);
    CreateStringValue(&constant->m_value, "a constant");
    RValueHolder result;
    result.val = 1.0;
    result.kind = VALUE_REAL;
    EXPECT_TRUE(ExecuteCode(m_self, m_other, constant, &result, 0));
    EXPECT_EQ(g_calls.scripts, 0); // the routine is not run for a constant
    ASSERT_EQ(result.kind, VALUE_STRING);
    EXPECT_EQ(result.pString, constant->m_value.pString);
    // One reference belongs to the entry and one to the result.
    EXPECT_EQ(result.pString->refCount.load(), 2);
    EXPECT_STREQ(RValueGetCString(&result), "a constant");
    // The entry's value is released with the entry; the result keeps its own
    // reference.
    FreeCodeEntries();
    EXPECT_EQ(result.pString->refCount.load(), 1);
    EXPECT_STREQ(RValueGetCString(&result), "a constant");
}

} // namespace
