// The whole registration order of the built-in functions: every family in
// its place, so every function id compiled code resolves a name to.
#include "Run/InitFunctions.h"
#include "../Core/RuntimeTestSupport.h"
#include "BuiltinOrderSupport.h"

#include "Core/Function.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Checks the order in which the built-in functions are registered against a golden table, once in
// full and once with the external functions withheld. Each test installs an empty registry, runs
// the registration, compares the registry with the expected rows and removes the registry at the
// end. The first test also checks that the golden table itself is laid out as consecutive family
// blocks.
TEST(InitFunctionsTest, RegistersEveryFamilyInTheGoldenOrder) {
    runtime_test::EmptyBuiltinRegistry registry;
    registry.Install();
    RegisterBuiltinFunctionsInOrder();
    const std::vector<builtin_order::GoldenBuiltin>& rows = builtin_order::GoldenBuiltins();
    // The families in the order InitQXLFunctions runs them, each where the
    // one before it ends.
    const char* const families[] = {"RegisterCameraFunctions",
                                    "InitGameFunctions",
                                    "InitMathFunctions",
                                    "InitGraphicsFunctions",
                                    "RegisterSkeletonFunctions",
                                    "RegisterLayerFunctions",
                                    "InitFileFunctions",
                                    "InitResourceFunctions",
                                    "InitInteractionFunctions",
                                    "Init3DFunctions",
                                    "InitParticleFunctions",
                                    "InitMiscFunctions",
                                    "RegisterFlexPanelFunctions",
                                    "InitTimeFunctions",
                                    "InitDataStructureFunctions",
                                    "InitSoundFunctions",
                                    "RegisterPhysicsFunctions",
                                    "RegisterGamepadFunctions",
                                    "RegisterBufferFunctions",
                                    "RegisterNetworkFunctions",
                                    "InitShaderFunctions",
                                    "RegisterVurnFunctions",
                                    "RegisterCompilerSupportFunctions",
                                    "RegisterUnsupportedPlatformFunctions",
                                    "LiveWallpaper_RegisterFunctions",
                                    "RegisterRollbackFunctions"};
    // Index in rows where the current family should begin. With counts of 5 and then 3, the
    // families would cover rows 0 to 4 and 5 to 7, leaving first at 8.
    size_t first = 0;
    for (const char* family : families) {
        const size_t count = builtin_order::GoldenFamily(family).size();
        // Fatal on failure, because the checks below index rows up to first + count - 1 and would
        // read past its end.
        ASSERT_LE(first + count, rows.size()) << family;
        EXPECT_EQ(rows[first].family, family);
        EXPECT_EQ(rows[first + count - 1].family, family);
        first += count;
    }
    // Catches golden rows beyond the last listed family, which the loop never reaches.
    EXPECT_EQ(first, rows.size());
    builtin_order::ExpectRegistryHolds(rows);
    registry.Remove();
}

TEST(InitFunctionsTest, AGameThatWithholdsTheExternalBuiltinsGetsEveryOtherOneInOrder) {
    runtime_test::EmptyBuiltinRegistry registry;
    registry.Install();
    RegisterBuiltinFunctionsInOrder(true);
    std::vector<builtin_order::GoldenBuiltin> rows;
    // rfind with position 0 can match only at the start of the name, so this drops names that
    // begin with external_ and keeps the rest in golden order.
    for (const builtin_order::GoldenBuiltin& row : builtin_order::GoldenBuiltins())
        if (row.name.rfind("external_", 0) != 0) rows.push_back(row);
    // Exactly three rows must have been dropped, so another golden name with this prefix has to be
    // accounted for here and in the name list below.
    ASSERT_EQ(rows.size() + 3, builtin_order::GoldenBuiltins().size());
    builtin_order::ExpectRegistryHolds(rows);
    // Looks the withheld names up directly; only the returned result matters, not the id.
    for (const char* name : {"external_define", "external_call", "external_free"}) {
        int32_t id = 0;
        EXPECT_FALSE(FindFunctionId(name, &id)) << name;
    }
    registry.Remove();
}

} // namespace
