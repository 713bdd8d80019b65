#include "Core/Internal/Breakpoint.h"
#include "Core/Code.h"
#include "Core/Error.h"
#include "Core/Internal/VMExec.h"
#include "Core/ValueArray.h"
#include "Platform/MainThread.h"

#include "DebuggerListenerSupport.h"
#include "RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using runtime_test::RaisedBy;

// The comma expression calls MarkMainThread during static initialisation, so the thread is marked
// before the first test runs.
const bool g_markedMain = (MarkMainThread(), true);

// The words of a bytecode buffer: word i holds 0x100 + i.
std::vector<uint32_t> Code(size_t count) {
    std::vector<uint32_t> words(count);
    for (size_t i = 0; i < count; ++i)
        words[i] = 0x100u + static_cast<uint32_t>(i);
    return words;
}

int ArmedWords(const std::vector<uint32_t>& words) {
    int armed = 0;
    for (uint32_t word : words)
        armed += word == kBreakpointWord ? 1 : 0;
    return armed;
}

// Slots hold raw addresses into vectors that are local to a test. A slot left over would falsify
// the next test's counts and let arming write into freed memory, hence the reset on both sides.
class BreakpointTableTest : public ::testing::Test {
protected:
    void SetUp() override { VM_ResetState(); }
    void TearDown() override { VM_ResetState(); }
};

TEST_F(BreakpointTableTest, AddArmRestoreRemoveRoundTrip) {
    std::vector<uint32_t> words = Code(4);
    uint8_t condition[] = {1, 2, 3};
    AddBreakpointSlot(&words[1], 3, condition);
    AddBreakpointSlot(&words[3], 0, nullptr);
    EXPECT_EQ(CountBreakpointSlots(), 2);
    EXPECT_EQ(words[1], 0x101u); // adding does not patch

    ArmBreakpointWords();
    EXPECT_EQ(words, (std::vector<uint32_t>{0x100, kBreakpointWord, 0x102, kBreakpointWord}));
    ArmBreakpointWords(); // arming twice writes the same word
    EXPECT_EQ(words[1], kBreakpointWord);

    // Restoring puts the instructions back but keeps the slots, so the same breakpoints can be
    // armed again.
    RestoreBreakpointWords();
    EXPECT_EQ(words, Code(4));

    // The word is restored before its slot goes: removal sets savedWord to 0, and with it the copy
    // of the original instruction is gone.
    RemoveBreakpointSlot(&words[1]);
    EXPECT_EQ(CountBreakpointSlots(), 1);
    EXPECT_EQ(g_BreakpointSlots[0].address, kFreeBreakpointAddress);
    EXPECT_EQ(g_BreakpointSlots[0].savedWord, 0u);
    RemoveBreakpointSlot(&words[2]); // no slot: nothing changes
    EXPECT_EQ(CountBreakpointSlots(), 1);
    // The slots are not moved together after a removal: slot 0 is free, and the breakpoint on word
    // 3 is still found and armed.
    ArmBreakpointWords();
    EXPECT_EQ(words, (std::vector<uint32_t>{0x100, 0x101, 0x102, kBreakpointWord}));
}

TEST_F(BreakpointTableTest, SecondAddOfAnAddressKeepsTheFirstSlot) {
    std::vector<uint32_t> words = Code(2);
    uint8_t first[] = {1};
    uint8_t second[] = {2, 2};
    AddBreakpointSlot(&words[0], 1, first);
    ArmBreakpointWords();
    // Added again while armed: the saved word stays the instruction.
    AddBreakpointSlot(&words[0], 2, second);
    // The word in the buffer was kBreakpointWord during the second add. Had it been saved, 0x100
    // would be lost and the restore below would write the break word back.
    EXPECT_EQ(CountBreakpointSlots(), 1);
    EXPECT_EQ(g_BreakpointSlots[0].condition, first);
    EXPECT_EQ(g_BreakpointSlots[0].conditionLength, 1);
    EXPECT_EQ(g_BreakpointSlots[0].savedWord, 0x100u);
    RestoreBreakpointWords();
    EXPECT_EQ(words[0], 0x100u);
}

TEST_F(BreakpointTableTest, OnlyTheFirst255SlotsAreFilled) {
    std::vector<uint32_t> words = Code(300);
    // One add more than the table accepts; the 256th is dropped without an error.
    for (size_t i = 0; i < 256; ++i)
        AddBreakpointSlot(&words[i], 0, nullptr);
    EXPECT_EQ(CountBreakpointSlots(), kBreakpointUsableSlots);
    EXPECT_EQ(g_BreakpointSlots[255].address, kFreeBreakpointAddress);
    ArmBreakpointWords();
    EXPECT_EQ(ArmedWords(words), 255);
    // The word of the dropped breakpoint, 0x100 + 255 = 0x1FF, is not patched.
    EXPECT_EQ(words[255], 0x1FFu);

    // A freed slot is taken by the next breakpoint.
    RestoreBreakpointWords();
    RemoveBreakpointSlot(&words[10]);
    AddBreakpointSlot(&words[299], 0, nullptr);
    EXPECT_EQ(g_BreakpointSlots[10].address, &words[299]);
}

TEST_F(BreakpointTableTest, SuspendedAndClearedTablesArmNothing) {
    std::vector<uint32_t> words = Code(3);
    AddBreakpointSlot(&words[0], 0, nullptr);
    AddBreakpointSlot(&words[2], 0, nullptr);
    // Suspending keeps the slots and only stops arming, so both breakpoints are still in the table
    // afterwards.
    g_BreakpointsSuspended = 1;
    ArmBreakpointWords();
    EXPECT_EQ(words, Code(3));
    g_BreakpointsSuspended = 0;

    uint8_t condition[] = {9};
    // The condition is written straight into the slot to show that the reset below frees the
    // address and nothing else there.
    g_BreakpointSlots[0].condition = condition;
    g_BreakpointSlots[0].conditionLength = 1;
    g_DebuggerPollCounter = 77;
    ResetDebugSlotTable();
    EXPECT_EQ(g_DebuggerPollCounter, 77);
    EXPECT_EQ(CountBreakpointSlots(), 0);
    // Conditions are left as they are.
    EXPECT_EQ(g_BreakpointSlots[0].condition, condition);
    ArmBreakpointWords();
    EXPECT_EQ(words, Code(3));

    AddBreakpointSlot(&words[1], 0, nullptr);
    // Unlike ResetDebugSlotTable, which left the poll counter at 77, this also sets the counter to
    // 0.
    ClearBreakpointTable();
    EXPECT_EQ(g_DebuggerPollCounter, 0);
    ArmBreakpointWords();
    EXPECT_EQ(words, Code(3));
}

// ---------------------------------------------------------------------------
// The break instruction.

constexpr uint32_t kPushInt = 0xC0020000u; // push.i with a 4-byte operand
// The restored push.i word is dispatched through entry 0 of g_VMHandlers, so that is where the
// fixture puts the recorder.
constexpr int kTestKind = 0;

// What RecordingHandler saw on its last call; throwError goes the other way and is set by a test
// before the call.
struct HandlerCall {
    int count = 0;
    uint32_t word = 0;
    uint8_t* operand = nullptr;
    int32_t positionAfterFetch = 0;
    bool armedWhileRunning = false;
    bool throwError = false;
};
HandlerCall g_handler;
// The handler is a plain function without a context argument, so it reaches the fixture's code
// words through this pointer.
std::vector<uint32_t>* g_code = nullptr;

uint8_t* RecordingHandler(uint32_t word, uint8_t* stack, uint8_t* operand, VMExec* exec) {
    ++g_handler.count;
    g_handler.word = word;
    g_handler.operand = operand;
    g_handler.positionAfterFetch = exec->position;
    // Looks at the whole buffer while the instruction runs, which shows whether the break word was
    // taken out before the handler was called.
    g_handler.armedWhileRunning = ArmedWords(*g_code) != 0;
    if (g_handler.throwError) RaiseRuntimeError("handler failed");
    // Imitates the push of a 4-byte integer, so a test can tell the handler's stack pointer from
    // the one passed in.
    return stack - 4;
}

double g_conditionValue = 0.0;
bool g_conditionRaises = false;
int g_conditionCalls = 0;
int32_t g_conditionLength = 0;
uint8_t* g_condition = nullptr;
double EvaluateCondition(int32_t length, uint8_t* condition) {
    ++g_conditionCalls;
    g_conditionLength = length;
    g_condition = condition;
    if (g_conditionRaises) g_PendingRuntimeError = 1;
    return g_conditionValue;
}

class BreakOperationTest : public BreakpointTableTest {
protected:
    void SetUp() override {
        BreakpointTableTest::SetUp();
        m_savedHandler = g_VMHandlers[kTestKind];
        g_VMHandlers[kTestKind] = RecordingHandler;
        g_handler = HandlerCall{};
        g_conditionCalls = 0;
        g_conditionValue = 0.0;
        g_conditionRaises = false;
        // nop word, push.i 77, nop word
        m_code = {0x0C000000u, kPushInt, 77, 0x0C000000u};
        g_code = &m_code;
        std::memset(&m_exec, 0, sizeof m_exec);
        m_exec.pCodeBytes = reinterpret_cast<uint8_t*>(m_code.data());
        m_exec.codeSize = static_cast<int32_t>(m_code.size() * 4);
        std::memset(m_stack, 0, sizeof m_stack);
    }
    void TearDown() override {
        g_VMHandlers[kTestKind] = m_savedHandler;
        g_PendingRuntimeError = 0;
        g_code = nullptr;
        BreakpointTableTest::TearDown();
    }
    // Arms a breakpoint on word 1 and executes the break word there the way
    // the loop does: the position already past the word.
    uint8_t* HitBreakpoint(int32_t conditionLength, uint8_t* condition) {
        AddBreakpointSlot(&m_code[1], conditionLength, condition);
        ArmBreakpointWords();
        m_exec.instructionPosition = 4;
        m_exec.position = 8;
        return DoBreakOperation(m_code[1], Top(), nullptr, &m_exec, true);
    }
    uint8_t* Top() { return m_stack + sizeof m_stack; }

    VMHandler m_savedHandler = nullptr;
    std::vector<uint32_t> m_code;
    VMExec m_exec;
    alignas(16) uint8_t m_stack[128];
};

TEST_F(BreakOperationTest, BreakpointRunsTheRestoredInstructionAndArmsAgain) {
    uint8_t* stack = HitBreakpoint(0, nullptr);
    EXPECT_EQ(g_handler.count, 1);
    EXPECT_EQ(g_handler.word, kPushInt);
    EXPECT_EQ(g_handler.operand, reinterpret_cast<uint8_t*>(&m_code[2]));
    // The break goes back from 8 to 4 and fetches the instruction again: 4 for the word and 4 for
    // its operand lead to 12.
    EXPECT_EQ(g_handler.positionAfterFetch, 12); // past the word and its operand
    EXPECT_FALSE(g_handler.armedWhileRunning);
    EXPECT_EQ(stack, Top() - 4); // the handler's stack pointer
    EXPECT_EQ(m_code[1], kBreakpointWord);
    EXPECT_EQ(g_BreakpointSlots[0].savedWord, kPushInt);
}

TEST_F(BreakOperationTest, ConditionDecidesAndTheBreakpointStaysArmed) {
    ScopedDebuggerListener listener(nullptr, EvaluateCondition);
    uint8_t condition[] = {4, 5, 6, 7};
    struct Case {
        double value;
        bool raises;
    };
    for (const Case& c : {Case{0.0, false}, Case{0.5, false}, Case{0.75, false}, Case{0.0, true}}) {
        SCOPED_TRACE(c.value);
        ClearBreakpointTable();
        m_code[1] = kPushInt;
        g_handler = HandlerCall{};
        g_conditionValue = c.value;
        g_conditionRaises = c.raises;
        HitBreakpoint(4, condition);
        EXPECT_EQ(g_conditionLength, 4);
        EXPECT_EQ(g_condition, condition);
        EXPECT_EQ(g_PendingRuntimeError, 0); // cleared after the evaluation
        EXPECT_EQ(g_handler.count, 1);
        EXPECT_EQ(g_handler.word, kPushInt);
        EXPECT_EQ(m_code[1], kBreakpointWord);
    }
    EXPECT_EQ(g_conditionCalls, 4);

    // A breakpoint without a condition does not evaluate one.
    ClearBreakpointTable();
    m_code[1] = kPushInt;
    HitBreakpoint(0, nullptr);
    EXPECT_EQ(g_conditionCalls, 4);
}

TEST_F(BreakOperationTest, WithoutReexecuteTheInstructionAtThePositionRuns) {
    AddBreakpointSlot(&m_code[1], 0, nullptr);
    ArmBreakpointWords();
    m_exec.instructionPosition = 4;
    // Here the position is still on the patched word and is not taken back, so the fetch again
    // runs from 4 to 12.
    m_exec.position = 4;
    DoBreakOperation(0xFF0F0000u, Top(), nullptr, &m_exec, false);
    EXPECT_EQ(g_handler.count, 1);
    EXPECT_EQ(g_handler.word, kPushInt);
    EXPECT_EQ(m_exec.position, 12);
}

TEST_F(BreakOperationTest, SuspendedBreakpointsStayDisarmedAfterTheBreak) {
    AddBreakpointSlot(&m_code[1], 0, nullptr);
    ArmBreakpointWords();
    // Suspended after arming, so the word is already patched. The break still restores and runs
    // push.i, but the arming that follows does nothing.
    g_BreakpointsSuspended = 1;
    m_exec.instructionPosition = 4;
    m_exec.position = 8;
    DoBreakOperation(kBreakpointWord, Top(), nullptr, &m_exec, true);
    EXPECT_EQ(g_handler.count, 1);
    EXPECT_EQ(m_code[1], kPushInt);
}

TEST_F(BreakOperationTest, AnErrorInTheRestoredInstructionStillArmsTheSlots) {
    g_handler.throwError = true;
    // The slots are armed again even though the error leaves the handler early; otherwise one
    // failing instruction would silently disable the breakpoint.
    EXPECT_EQ(RaisedBy([&] { HitBreakpoint(0, nullptr); }), "handler failed");
    EXPECT_EQ(m_code[1], kBreakpointWord);
}

TEST_F(BreakOperationTest, BreakWordWithoutASlotIsSteppedOver) {
    m_code[1] = kBreakpointWord; // compiled into the code, no slot behind it
    m_exec.instructionPosition = 4;
    m_exec.position = 8;
    // No slot means there is no original instruction to run, so the stack comes back unchanged and
    // the position stays behind the word.
    uint8_t* stack = DoBreakOperation(kBreakpointWord, Top(), nullptr, &m_exec, true);
    EXPECT_EQ(stack, Top());
    EXPECT_EQ(g_handler.count, 0);
    EXPECT_EQ(m_exec.position, 8);
    // A position outside the code runs nothing.
    m_exec.instructionPosition = 16;
    m_exec.position = 20;
    EXPECT_EQ(DoBreakOperation(kBreakpointWord, Top(), nullptr, &m_exec, true), Top());
    EXPECT_EQ(g_handler.count, 0);
}

// ---------------------------------------------------------------------------
// Support sub-operations.

uint32_t BreakWord(int16_t operation) {
    // The sub-operation is a signed number in the low 16 bits. Going through uint16_t keeps its
    // sign from spreading into the upper half: -5 becomes 0xFFFB and the word 0xFF0FFFFB.
    return 0xFF0F0000u | static_cast<uint16_t>(operation);
}

class BreakSupportTest : public ::testing::Test, protected runtime_test::TestValues {
protected:
    void SetUp() override {
        std::memset(&m_exec, 0, sizeof m_exec);
        std::memset(m_stack, 0, sizeof m_stack);
        m_savedOwner = CurrentArrayOwner;
    }
    void TearDown() override { CurrentArrayOwner = m_savedOwner; }

    uint8_t* Top() { return m_stack + sizeof m_stack; }
    uint8_t* Run(uint32_t word, uint8_t* stack, uint8_t* operand = nullptr) {
        return DoBreakOperation(word, stack, operand, &m_exec, true);
    }
    // Writes the value bit for bit as a stack entry below stack.
    uint8_t* PushValue(uint8_t* stack, const RValue* value) {
        stack -= sizeof(RValue);
        // A bitwise copy leaves reference counts alone, so the entry stands for the reference that
        // the source value already holds.
        std::memcpy(stack, static_cast<const void*>(value), sizeof(RValue));
        return stack;
    }
    // An integer such as an array index takes 4 bytes on the stack, against 16 for a whole value.
    uint8_t* PushInt(uint8_t* stack, int32_t value) {
        stack -= 4;
        std::memcpy(stack, &value, 4);
        return stack;
    }
    RValue Entry(const uint8_t* at) {
        RValue value;
        std::memcpy(static_cast<void*>(&value), at, sizeof value);
        return value;
    }
    int32_t IntEntry(const uint8_t* at) {
        int32_t value;
        std::memcpy(&value, at, 4);
        return value;
    }

    VMExec m_exec;
    alignas(16) uint8_t m_stack[256];
    VVObjectBase* m_savedOwner = nullptr;
};

TEST_F(BreakSupportTest, ArrayOwnerComesFromTheTopValue) {
    VVObjectBase* object = NewStruct();
    uint8_t* stack = PushValue(Top(), Struct(object));
    // The value is only looked at and not popped, so the same stack pointer comes back.
    EXPECT_EQ(Run(BreakWord(-5), stack), stack);
    EXPECT_EQ(CurrentArrayOwner, object);
    stack = PushValue(Top(), Real(3));
    Run(BreakWord(-5), stack);
    // A number has no object behind it, so the owner is cleared and the previous one does not
    // linger.
    EXPECT_EQ(CurrentArrayOwner, nullptr);
}

TEST_F(BreakSupportTest, StaticInitialisationMark) {
    runtime_test::InstallTestGlobalRoots();
    {
        // The inner scope destroys the code object before the global roots are removed.
        CCode code(4321, 0);
        m_exec.pCode = &code;
        uint8_t* stack = Run(BreakWord(-6), Top());
        ASSERT_EQ(stack, Top() - 4);
        EXPECT_EQ(IntEntry(stack), 0); // no static struct yet
        EXPECT_EQ(code.m_pStaticStruct, nullptr);

        // Sub-operation -7 creates the static struct and marks it with the value 1 in variable
        // 99999; -6 pushes 1 from then on, where it pushed 0 before.
        EXPECT_EQ(Run(BreakWord(-7), Top()), Top());
        ASSERT_NE(code.m_pStaticStruct, nullptr);
        const RValue* mark = code.m_pStaticStruct->GetOwnVarRef(99999);
        ASSERT_NE(mark, nullptr);
        EXPECT_EQ(mark->kind, VALUE_REAL);
        EXPECT_EQ(mark->val, 1.0);

        stack = Run(BreakWord(-6), Top());
        EXPECT_EQ(IntEntry(stack), 1);
        // The code object dies at the end of this scope, so the pointer to it is dropped first.
        m_exec.pCode = nullptr;
    }
    runtime_test::RemoveTestGlobalRoots();
}

TEST_F(BreakSupportTest, FollowingStoreHolderIsSavedAndRestored) {
    GCArrayThing* const saved = g_pLastWriteHolder;
    // A made-up address that serves only for comparison: the two sub-operations move the pointer
    // and must not read through it.
    auto* holder = reinterpret_cast<GCArrayThing*>(uintptr_t{0x40});
    g_pLastWriteHolder = holder;
    Run(BreakWord(-8), Top());
    // Cleared so that the check after -9 can succeed only if the saved pointer was copied back.
    g_pLastWriteHolder = nullptr;
    EXPECT_EQ(g_pSavedWriteHolder, holder);
    Run(BreakWord(-9), Top());
    EXPECT_EQ(g_pLastWriteHolder, holder);
    EXPECT_EQ(g_pSavedWriteHolder, nullptr);
    g_pLastWriteHolder = saved;
}

TEST_F(BreakSupportTest, NullishTestReplacesTheTopValue) {
    int dummy = 0;
    struct Case {
        const char* name;
        RValue* value;
        int32_t nullish;
    };
    // Only undefined and the null pointer count as nullish; the number 0 and an unset value do
    // not.
    const Case cases[] = {
        {"undefined", Undefined(), 1},
        {"null pointer", Ptr(0), 1},
        {"pointer", Ptr(reinterpret_cast<uintptr_t>(&dummy)), 0},
        {"zero", Real(0), 0},
        {"unset", Unset(), 0},
        {"string", Str("x"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The entry holds its own reference, as stack entries do.
        RValue entry(*c.value);
        uint8_t* stack = PushValue(Top(), &entry);
        EXPECT_EQ(Run(BreakWord(-10), stack), stack);
        const RValue answer = Entry(stack);
        EXPECT_EQ(answer.kind, VALUE_INT32);
        EXPECT_EQ(answer.v32, c.nullish);
    }
    // During the test the string had two references, its own and the entry's. Overwriting the
    // entry without releasing it would leave 2.
    EXPECT_EQ(cases[5].value->pString->refCount.load(), 1); // the entry's reference was released
}

TEST_F(BreakSupportTest, ReferenceFromTheOperand) {
    const uint32_t encoded = 0x01000005u; // sprite 5
    uint8_t operand[4];
    std::memcpy(operand, &encoded, 4);
    // This word has 0xFF02 in its upper half where BreakWord puts 0xFF0F, and the reference comes
    // in the 4 operand bytes; the new value takes 16 bytes of stack.
    uint8_t* stack = Run(0xFF020000u | static_cast<uint16_t>(-11), Top(), operand);
    ASSERT_EQ(stack, Top() - 16);
    RValue expected;
    expected.SetAssetRef(encoded);
    const RValue pushed = Entry(stack);
    EXPECT_EQ(pushed.kind, expected.kind);
    EXPECT_EQ(pushed.v64, expected.v64);
}

TEST_F(BreakSupportTest, ArrayOperationsOnTheStack) {
    runtime_test::InstallTestGlobalRoots();
    {
        RValueHolder variable;
        variable.kind = VALUE_ARRAY;
        variable.pArray = CreateArray();
        RValue pointer;
        // The value points at the variable itself, so the sub-operations change the variable's
        // array in place.
        pointer.ptr = &variable;
        pointer.kind = VALUE_PTR;

        // -3: variable[2] = 9 (index, pointer to the variable, value).
        uint8_t* stack = PushValue(Top(), Real(9));
        stack = PushValue(stack, &pointer);
        stack = PushInt(stack, 2);
        // Returning Top() shows that all three entries, 4 + 16 + 16 bytes, were popped.
        EXPECT_EQ(Run(BreakWord(-3), stack), Top());
        ASSERT_NE(GetArrayElement(&variable, 2), nullptr);
        EXPECT_EQ(GetArrayElement(&variable, 2)->val, 9.0);

        // -2: push variable[2].
        RValue array(variable);
        stack = PushValue(Top(), &array);
        stack = PushInt(stack, 2);
        stack = Run(BreakWord(-2), stack);
        ASSERT_EQ(stack, Top() - 16);
        RValue element = Entry(stack);
        EXPECT_EQ(element.kind, VALUE_REAL);
        EXPECT_EQ(element.val, 9.0);

        // -4: a pointer to variable[4] (the array grows).
        stack = PushValue(Top(), &pointer);
        // Storing element 2 made the array 3 long; asking for a pointer to element 4 extends it to
        // 5, the length the last range error reports.
        stack = PushInt(stack, 4);
        stack = Run(BreakWord(-4), stack);
        ASSERT_EQ(stack, Top() - 16);
        RValue reference = Entry(stack);
        EXPECT_EQ(reference.kind, VALUE_PTR);
        EXPECT_EQ(reference.ptr, GetArrayElement(&variable, 4));

        // -1: the index check leaves the index on the stack.
        stack = PushInt(Top(), 31999);
        // 31999 is the highest index that passes, and it stays on the stack for the instruction
        // that uses it.
        EXPECT_EQ(Run(BreakWord(-1), stack), stack);
        stack = PushInt(Top(), 32000);
        EXPECT_EQ(RaisedBy([&] { Run(BreakWord(-1), stack); }), "Array index must be < 32000");
        stack = PushValue(Top(), &array);
        // 50 is below the limit of 32000 but beyond the 5 elements, so the read fails on the
        // array's own length.
        stack = PushInt(stack, 50);
        EXPECT_EQ(RaisedBy([&] { Run(BreakWord(-2), stack); }), "Variable Index [50] out of range [5]");
    }
    runtime_test::RemoveTestGlobalRoots();
}

TEST_F(BreakSupportTest, UnknownSubOperationsAreFatal) {
    struct Case {
        uint32_t word;
        const char* message;
    };
    // The message prints the sub-operation as a sign-extended 32-bit hex number, so -12 appears as
    // fffffff4.
    const Case cases[] = {
        {BreakWord(-12), "Unhandled break instruction fffffff4"},
        {BreakWord(1), "Unhandled break instruction 00000001"},
        {BreakWord(-11), "Unhandled break instruction fffffff5"}, // -11 needs its operand
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const std::string raised = RaisedBy([&] { Run(c.word, Top()); });
        // Searches for the message inside the raised text, which may hold more than these words.
        EXPECT_NE(raised.find(c.message), std::string::npos) << raised;
    }
}

} // namespace
