// The whole registration order of the built-in functions: every family in
// its place, so every function id compiled code resolves a name to.
#include "Files/Run/InitFunctions.h"
#include "../Code/RuntimeTestSupport.h"
#include "../Function/BuiltinOrderSupport.h"

#include <gtest/gtest.h>

namespace {

TEST(InitFunctionsTest, RegistersEveryFamilyInTheGoldenOrder) {
    runtime_test::EmptyBuiltinRegistry registry;
    registry.Install();
    RegisterBuiltinFunctionsInOrder();
    const std::vector<builtin_order::GoldenBuiltin>& rows = builtin_order::GoldenBuiltins();
    // The families in the order InitQXLFunctions runs them, each where the
    // one before it ends.
    const char* const families[] = {"RegisterCompilerSupportFunctions", "InitMathFunctions",
                                    "InitDataStructureFunctions", "InitMiscFunctions"};
    size_t first = 0;
    for (const char* family : families) {
        const size_t count = builtin_order::GoldenFamily(family).size();
        ASSERT_LE(first + count, rows.size()) << family;
        EXPECT_EQ(rows[first].family, family);
        EXPECT_EQ(rows[first + count - 1].family, family);
        first += count;
    }
    EXPECT_EQ(first, rows.size());
    builtin_order::ExpectRegistryHolds(rows);
    registry.Remove();
}

} // namespace
