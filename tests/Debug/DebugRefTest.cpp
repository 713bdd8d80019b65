// Debug references: ref_create's forms and names, reads and writes through
// them, the hidden function variables of buttons and the queued calls.
#include "Debug/DebugRef.h"
#include "../Core/RuntimeTestSupport.h"
#include "Core/Exception.h"
#include "Core/GC.h"
#include "Core/ValueArray.h"
#include "Core/Variable.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace runtime_test;

// Checks debug references against a struct that holds a real "hp" and an array "list". The tests
// make references through the ref_create built-in or DebugRef_MakeFunctionRef, keep only the table
// index, and pass it to the DebugRef_* calls to read, write or name the target. Function values
// are also queued, and the counting callback leaves its traces in the two globals here, so a test
// can tell a queued call from one that ran.
int g_calls = 0;
double g_argument = -1;
void F_Counted(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    ++g_calls;
    // The -1 marks a call without arguments, so a test that then finds 0.0 knows that an argument
    // was really passed.
    g_argument = argc > 0 ? args[0].val : -1;
}

class DebugRefTest : public testing::Test, protected TestValues {
protected:
    void SetUp() override {
        BeginRuntimeTest(4);
        // Hidden function variables are numbered from 0 in the tests, so references left by an
        // earlier test must be gone first.
        DebugRef_ResetState();
        m_registry.Install();
        RegisterBuiltinRows(kDebugRefBuiltins);
        m_counted = RegisterBuiltinFunction("dbg_test_counted", F_Counted, -1);
        m_object = RootedStruct();
        m_object->AddReal("hp", 5.0, 0);
        RValue* list = Array();
        // Each element is ten times its index (0, 10, 20, 30, 40), so a value read back tells
        // which element it came from. Index 5 is the first one outside.
        for (int i = 0; i < 5; ++i)
            SetValueAtIndex(list, Real(10.0 * i), nullptr, i);
        SetObjectVariable(m_object, FindOrAddVariableSlot("list"), static_cast<int32_t>(0x80000000u), list);
        g_calls = 0;
    }
    void TearDown() override {
        DebugRef_ResetState();
        m_values.clear();
        EndRuntimeTest();
        m_registry.Remove();
    }

    // ref_create with the arguments; its table index, -1 with the error
    // message in *error.
    int32_t Create(std::initializer_list<RValue*> args, std::string* error = nullptr) {
        RValueHolder result;
        try {
            CallBuiltin(result, "ref_create", args);
        } catch (const VVQXLException& exception) {
            // Written only when the built-in raises; after a success the string keeps its earlier
            // text.
            if (error != nullptr) *error = exception.what();
            return -1;
        }
        EXPECT_EQ(result.kind & KIND_MASK, static_cast<uint32_t>(VALUE_REF));
        EXPECT_EQ(ReferenceTypeOf(result), kRefTypeDebugRef);
        // The low 32 bits of the reference value are the index into the reference table. The
        // checks above don't stop the test, so an index is returned even when one of them fails.
        return static_cast<int32_t>(result.v64 & 0xFFFFFFFF);
    }
    // Gives -1 when the read is refused. The tests store no -1 themselves, so that result can't be
    // mistaken for a value.
    double ReadReal(int32_t ref) {
        RValueHolder value;
        if (!DebugRef_Read(ref, &value)) return -1;
        return value.val;
    }

    EmptyBuiltinRegistry m_registry;
    VVObjectBase* m_object = nullptr;
    int32_t m_counted = -1;
};

TEST_F(DebugRefTest, ReferencesAreNamedByTheirVariableAndIndex) {
    const int32_t hp = Create({Struct(m_object), Str("hp")});
    ASSERT_GE(hp, 0);
    EXPECT_STREQ(DebugRef_Name(hp), "hp");
    EXPECT_EQ(ReadReal(hp), 5.0);

    const int32_t third = Create({Struct(m_object), Str("list"), Real(3)});
    EXPECT_STREQ(DebugRef_Name(third), "list@3");
    EXPECT_EQ(ReadReal(third), 30.0);

    // A reference on an array reference with a numeric index.
    const int32_t list = Create({Struct(m_object), Str("list")});
    const int32_t second = Create({Ref(kRefTypeDebugRef, list), Real(2)});
    EXPECT_STREQ(DebugRef_Name(second), "list@2");
    EXPECT_EQ(ReadReal(second), 20.0);

    // The index taken from another reference.
    const int32_t byRef = Create({Ref(kRefTypeDebugRef, list), Ref(kRefTypeDebugRef, hp)});
    EXPECT_STREQ(DebugRef_Name(byRef), "list@hp");
    EXPECT_EQ(ReadReal(byRef), -1.0); // element 5 of a five-element array
    // The index is looked up again at each read, not fixed at creation: with hp now 1 the same
    // reference selects element 1, which holds 10.
    m_object->AddReal("hp", 1.0, 0);
    EXPECT_EQ(ReadReal(byRef), 10.0);
}

TEST_F(DebugRefTest, WritesGoThroughTheReference) {
    const int32_t hp = Create({Struct(m_object), Str("hp")});
    EXPECT_TRUE(DebugRef_Write(hp, Real(9)));
    // Looked up on the struct itself, so this shows that the write reached the object and not just
    // the reference.
    EXPECT_EQ(m_object->FindProperty("hp")->val, 9.0);
    const int32_t list = Create({Struct(m_object), Str("list")});
    const int32_t first = Create({Ref(kRefTypeDebugRef, list), Real(1)});
    EXPECT_TRUE(DebugRef_Write(first, Real(-4)));
    EXPECT_EQ(ReadReal(first), -4.0);
    // Valid indexes end at DebugRef_Count() - 1, so the count itself is the first index without an
    // entry, and writing to it must answer false.
    EXPECT_FALSE(DebugRef_Write(DebugRef_Count(), Real(1)));
}

TEST_F(DebugRefTest, BadContextsRaiseTheirMessages) {
    std::string error;
    EXPECT_EQ(Create({Ref(0x8000001, 0), Str("hp")}, &error), -1);
    EXPECT_NE(error.find("argument 0 invalid handle, expecting dbgref got "), std::string::npos) << error;
    const int32_t hp = Create({Struct(m_object), Str("hp")});
    // The context is valid here, so the check gets as far as the index argument and the message
    // names argument 1.
    EXPECT_EQ(Create({Ref(kRefTypeDebugRef, hp), Ref(0x8000001, 0)}, &error), -1);
    EXPECT_NE(error.find("argument 1 invalid handle, expecting dbgref got "), std::string::npos) << error;
    // No instance of object 7 exists.
    EXPECT_EQ(Create({Real(7), Str("hp")}, &error), -1);
    EXPECT_NE(error.find("Unable to create a ref"), std::string::npos) << error;
}

TEST_F(DebugRefTest, FunctionReferencesAreHiddenGlobalsAndQueuedCallsRunInOrder) {
    RValue* function = Real(m_counted);
    const int32_t a = DebugRef_MakeFunctionRef(function);
    // A second reference to the same function gets its own hidden variable and the next number;
    // the first one isn't reused.
    const int32_t b = DebugRef_MakeFunctionRef(function);
    EXPECT_STREQ(DebugRef_Name(a), "@@DbgRef0@@");
    EXPECT_STREQ(DebugRef_Name(b), "@@DbgRef1@@");
    RValueHolder held;
    ASSERT_TRUE(DebugRef_Read(b, &held));
    EXPECT_EQ(held.val, static_cast<double>(m_counted));
    QueueDebugCallback(&held);
    // The same value queued twice stands for two calls, which is why the count below is 2.
    QueueDebugCallback(&held);
    EXPECT_EQ(g_calls, 0);
    DebugRef_RunQueuedCalls();
    EXPECT_EQ(g_calls, 2);
    EXPECT_EQ(g_argument, 0.0);
    // Running the calls empties the queue, so a second run adds nothing to the count.
    DebugRef_RunQueuedCalls();
    EXPECT_EQ(g_calls, 2);
}

} // namespace
