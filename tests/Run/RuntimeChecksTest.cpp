// The runtime-checks switch over the runner's own checked and unchecked
// built-ins: ds_grid_get and ds_grid_set as the registry holds them.
#include "../Data/DSFunctionsTestSupport.h"

#include "Data/DSGrid.h"
#include "Data/DSGridBuiltins.h"
#include "Run/RuntimeChecks.h"

#include <string>

namespace {

using namespace ds_functions_test;

// Flips the runtime-checks switch and looks the built-ins up by name again after each change, so
// every comparison sees the routine the registry holds at that moment. The switch outlives a test,
// so TearDown turns the checks back on before the base class cleans up.
class RuntimeChecksTest : public DsBuiltinsTest {
protected:
    void TearDown() override {
        SetRuntimeChecks(true);
        DsBuiltinsTest::TearDown();
    }
    static BuiltinRoutine RoutineOf(const char* name) {
        BuiltinRoutine routine = nullptr;
        GetBuiltinFunctionEntry(IdOf(name), nullptr, &routine, nullptr);
        return routine;
    }
};

TEST_F(RuntimeChecksTest, SwitchesTheGridAccessBetweenCheckedAndUncheckedRoutines) {
    RValue* grid = Keep(Call("ds_grid_create", {Real(2), Real(2)}));
    Call("ds_grid_set", {grid, Real(1), Real(1), Real(5)});
    EXPECT_TRUE(GetRuntimeChecks());
    EXPECT_EQ(RoutineOf("ds_grid_get"), &F_DsGridGet);

    SetRuntimeChecks(false);
    EXPECT_FALSE(GetRuntimeChecks());
    EXPECT_FALSE(GetDsGridRuntimeChecks());
    EXPECT_EQ(RoutineOf("ds_grid_get"), &DsGridGetUnchecked);
    EXPECT_EQ(RoutineOf("ds_grid_set"), &DsGridSetUnchecked);
    {
        CaptureConsole console;
        // The grid is 2 by 2, so column 3 is outside it: the unchecked read still answers
        // undefined, and prints nothing.
        EXPECT_TRUE(IsUndefined(Call("ds_grid_get", {grid, Real(3), Real(0)})));
        Call("ds_grid_set", {grid, Real(-1), Real(0), Real(9)});
        // The write to column -1 was dropped silently and the 5 stored at [1,1] is intact.
        EXPECT_TRUE(IsReal(Call("ds_grid_get", {grid, Real(1), Real(1)}), 5));
        EXPECT_EQ(console.text, "");
    }

    SetRuntimeChecks(true);
    EXPECT_TRUE(GetRuntimeChecks());
    EXPECT_TRUE(GetDsGridRuntimeChecks());
    EXPECT_EQ(RoutineOf("ds_grid_get"), &F_DsGridGet);
    CaptureConsole console;
    // The same read as before now reports itself.
    Call("ds_grid_get", {grid, Real(3), Real(0)});
    EXPECT_EQ(console.text, "Grid 0, index out of bounds reading [3,0] - size is [2,2]\n");
}

} // namespace
