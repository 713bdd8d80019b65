// InitMiscFunctions: the 114 rows in registration order with their argument
// counts, and the date rows pointing at the date module's routines.
#include "../Core/RuntimeTestSupport.h"
#include "BuiltinOrderSupport.h"
#include "Core/Internal/VMCall.h"
#include "Library/DateBuiltins.h"
#include "Run/InitFunctions.h"
#include "Run/MiscBuiltins.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using namespace runtime_test;

class MiscRegistrationTest : public testing::Test {
protected:
    void SetUp() override { m_registry.Install(); }
    void TearDown() override { m_registry.Remove(); }
    EmptyBuiltinRegistry m_registry;
};

TEST_F(MiscRegistrationTest, RegistersTheRowsInOrderWithTheirCounts) {
    InitMiscFunctions();
    const std::vector<builtin_order::GoldenBuiltin> rows = builtin_order::GoldenFamily("InitMiscFunctions");
    EXPECT_EQ(rows.size(), 114u);
    // The flex panel family is registered at its end.
    std::vector<builtin_order::GoldenBuiltin> all = rows;
    for (const builtin_order::GoldenBuiltin& row : builtin_order::GoldenFamily("RegisterFlexPanelFunctions"))
        all.push_back(row);
    builtin_order::ExpectRegistryHolds(all);
}

// Rows 64-106 are the date module's routines; the two debug rows are the
// full show_debug_message and the interpreter's call-stack built-in.
TEST_F(MiscRegistrationTest, DelegatedRowsPointAtTheirModules) {
    InitMiscFunctions();
    ASSERT_GE(GetBuiltinFunctionCount(), 106);
    const BuiltinFunctionEntry* table = g_BuiltinFunctions;
    EXPECT_EQ(table[63].routine, &F_DateCurrentDateTime);
    EXPECT_EQ(table[84].routine, &F_DateGetSecondOfYear);
    EXPECT_EQ(table[105].routine, &F_DateGetTimezone);
    EXPECT_EQ(table[10].routine, &F_ShowDebugMessage);
    EXPECT_EQ(table[16].routine, &F_DebugGetCallstack);
}

} // namespace
