/*
 * Tests the table of built-in functions: how it grows, how names are resolved across scripts,
 * extension functions and built-ins, and how a built-in is replaced, read out and called by id.
 * Each test gets an empty table from the fixture, so ids count from 0 in the order of registration
 * and the expected ids can be written as plain numbers. The call tests register RecordingRoutine,
 * which copies what it sees into g_seen; g_readCount must be set before such a call, as it decides
 * how many argument positions are read.
 */
#include "Core/Error.h"
#include "Core/Exception.h"
#include "Core/Function.h"
#include "Platform/MainThread.h"
#include "RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

const bool g_markedMain = (MarkMainThread(), true);

// Two routines without a body, told apart by address, so a test can see which registration an
// entry holds.
void RoutineA(RValue&, CInstance*, CInstance*, int, RValue*) {}
void RoutineB(RValue&, CInstance*, CInstance*, int, RValue*) {}

// Gives each test an empty registry and puts the process's one back after.
class FunctionRegistryTest : public testing::Test {
protected:
    void SetUp() override {
        (void)g_markedMain;
        m_registry.Install();
    }
    void TearDown() override {
        // LookupOrderAndIdSpaces installs name tables that live on its own stack. They are gone by
        // now, so the pointers are dropped before another look-up could follow them.
        SetScriptNames(nullptr);
        SetExtensionFunctions(nullptr);
        m_registry.Remove();
    }

private:
    runtime_test::EmptyBuiltinRegistry m_registry;
};

// Names of the 1001 registrations below (kept alive: the table keeps pointers).
std::vector<std::string>& ManyNames() {
    // The list is filled once and not changed afterwards. Growing it later could move the strings
    // and break the pointers the table holds.
    static std::vector<std::string> names = [] {
        std::vector<std::string> list;
        for (int i = 0; i < 1001; ++i)
            list.push_back("fn_" + std::to_string(i));
        return list;
    }();
    return names;
}

TEST_F(FunctionRegistryTest, GrowsBy500AndNumbersInRegistrationOrder) {
    EXPECT_EQ(g_BuiltinFunctions, nullptr);
    EXPECT_EQ(RegisterBuiltinFunction(ManyNames()[0].c_str(), RoutineA, 2), 0);
    // The first registration allocates the whole first block of 500 entries.
    EXPECT_EQ(g_BuiltinFunctionCapacity, 500);
    for (int i = 1; i < 500; ++i)
        RegisterBuiltinFunction(ManyNames()[i].c_str(), RoutineA, i % 4, 1);
    // 500 entries fill the table exactly and it has not grown: growth waits for the registration
    // that no longer fits.
    EXPECT_EQ(g_BuiltinFunctionCapacity, 500);
    // The 501st registration grows the table to 1,000 entries and gets id 500.
    EXPECT_EQ(RegisterBuiltinFunction(ManyNames()[500].c_str(), RoutineB, -1), 500);
    EXPECT_EQ(g_BuiltinFunctionCapacity, 1000);
    EXPECT_EQ(GetBuiltinFunctionCount(), 501);
    // The new part of the table is zero-filled.
    EXPECT_EQ(g_BuiltinFunctions[501].name, nullptr);
    // 999 is the last slot of the grown table, so the zero fill reaches its end.
    EXPECT_EQ(g_BuiltinFunctions[999].routine, nullptr);
    for (int i = 501; i < 1001; ++i)
        RegisterBuiltinFunction(ManyNames()[i].c_str(), RoutineA, 0);
    // Ids 501 to 1000 bring the count to 1001, one more than 1000 slots hold. The step is 500
    // again, not a doubling.
    EXPECT_EQ(g_BuiltinFunctionCapacity, 1500);

    // Entries survive the reallocations.
    int32_t id = -7;
    // Ids 0, 500 and 1000 are the first entry of each of the three blocks.
    EXPECT_TRUE(FindFunctionId("fn_0", &id));
    EXPECT_EQ(id, 0);
    EXPECT_TRUE(FindFunctionId("fn_500", &id));
    EXPECT_EQ(id, 500);
    EXPECT_TRUE(FindFunctionId("fn_1000", &id));
    EXPECT_EQ(id, 1000);
    EXPECT_EQ(g_BuiltinFunctions[500].routine, RoutineB);
    EXPECT_EQ(g_BuiltinFunctions[500].argumentCount, -1);

    FreeBuiltinFunctions();
    EXPECT_EQ(g_BuiltinFunctions, nullptr);
    // Count and capacity are reset together with the pointer. The look-up below then finds nothing
    // instead of reading the freed table.
    EXPECT_EQ(g_BuiltinFunctionCount, 0);
    EXPECT_EQ(g_BuiltinFunctionCapacity, 0);
    EXPECT_FALSE(FindFunctionId("fn_0", &id));
}

class FakeScripts final : public IScriptNames {
public:
    // Answers with script numbers, not function ids; the look-up adds 100000, so 7 becomes 100007.
    int32_t FindByName(const char* name) override {
        if (std::strcmp(name, "shared") == 0) return 7;
        if (std::strcmp(name, "scr_only") == 0) return 0;
        // The highest number that fits: 100000 + 399999 = 499999, right below the first extension
        // id.
        if (std::strcmp(name, "in_both_tables") == 0) return 399999;
        return -1;
    }
};

class FakeExtensions final : public IExtensionFunctions {
public:
    // Works like the script table but with a base of 500000, so 5 becomes 500005. "shared" and
    // "in_both_tables" are known to both tables, which brings out the order between them.
    int32_t FindByName(const char* name) override {
        if (std::strcmp(name, "shared") == 0) return 1;
        if (std::strcmp(name, "ext_shadow") == 0) return 0;
        if (std::strcmp(name, "in_both_tables") == 0) return 5;
        return -1;
    }
    void Call(CInstance*, CInstance*, int32_t, int, RValue*, RValue&) override {}
};

TEST_F(FunctionRegistryTest, LookupOrderAndIdSpaces) {
    // The ids follow from the order here: abs 0, shared 1, ext_shadow 2, and dup 3 and 4.
    RegisterBuiltinFunction("abs", RoutineA, 1);
    RegisterBuiltinFunction("shared", RoutineA, 1);
    RegisterBuiltinFunction("ext_shadow", RoutineA, 1);
    RegisterBuiltinFunction("dup", RoutineA, 1);
    RegisterBuiltinFunction("dup", RoutineB, 3);

    struct Case {
        const char* name;
        bool scripts;
        bool extensions;
        bool found;
        int32_t id;
    };
    // Scripts are asked first, then extension functions, then built-ins. The two flags switch the
    // outer tables on and off, so the same name shows each level in turn.
    const Case cases[] = {
        {"abs", true, true, true, 0},
        {"shared", false, false, true, 1},             // built-in when no table names it
        {"shared", false, true, true, 500001},         // an extension function hides a built-in
        {"shared", true, true, true, 100007},          // a script hides both
        {"scr_only", true, true, true, 100000},        // script 0
        {"in_both_tables", true, true, true, 499999},  // the last script id
        {"in_both_tables", false, true, true, 500005}, // extension ids start at 500000
        {"ext_shadow", false, true, true, 500000},     // extension 0
        {"ext_shadow", false, false, true, 2},
        {"dup", true, true, true, 3}, // the first registration wins
        {"missing", true, true, false, -1},
        {"", true, true, false, -1},
        {nullptr, true, true, false, -1},
    };
    FakeScripts scripts;
    FakeExtensions extensions;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name != nullptr ? c.name : "(null)");
        SetScriptNames(c.scripts ? &scripts : nullptr);
        SetExtensionFunctions(c.extensions ? &extensions : nullptr);
        // A value no case expects, so a failed look-up passes only if it really writes -1. The
        // empty and the null name count as not found as well.
        int32_t id = 12345;
        EXPECT_EQ(FindFunctionId(c.name, &id), c.found);
        EXPECT_EQ(id, c.id);
    }
}

TEST_F(FunctionRegistryTest, ReplaceChangesOnlyTheFirstEntryOfTheName) {
    RegisterBuiltinFunction("ds_grid_get", RoutineA, 3);
    RegisterBuiltinFunction("ds_grid_set", RoutineA, 4);
    RegisterBuiltinFunction("ds_grid_set", RoutineA, 2);

    // The return value is the id of the changed entry: 1, the first "ds_grid_set", while the
    // second at id 2 keeps RoutineA.
    EXPECT_EQ(ReplaceBuiltinFunction("ds_grid_set", RoutineB), 1);
    EXPECT_EQ(g_BuiltinFunctions[1].routine, RoutineB);
    EXPECT_EQ(g_BuiltinFunctions[1].argumentCount, 4); // the count is kept
    EXPECT_EQ(g_BuiltinFunctions[2].routine, RoutineA);
    EXPECT_EQ(g_BuiltinFunctions[0].routine, RoutineA);

    EXPECT_EQ(ReplaceBuiltinFunction("vertex_position", RoutineB), -1);
    EXPECT_EQ(ReplaceBuiltinFunction("ds_grid_se", RoutineB), -1); // byte for byte, whole name
    EXPECT_EQ(g_BuiltinFunctions[0].routine, RoutineA);
    EXPECT_EQ(g_BuiltinFunctions[2].routine, RoutineA);
    // An unknown name adds nothing; the count is still that of the three registrations.
    EXPECT_EQ(GetBuiltinFunctionCount(), 3);
}

TEST_F(FunctionRegistryTest, GetEntryCopiesOnlyValidIds) {
    static const char kName[] = "point_distance";
    RegisterBuiltinFunction(kName, RoutineB, 4);

    const char* name = "untouched";
    BuiltinRoutine routine = RoutineA;
    int32_t count = 99;
    // The table holds id 0 alone, so 1 is the first id past its end. 100000 and 500000 are the
    // first script and extension ids, which have no entry here. All three outputs must keep their
    // values on such an id.
    for (int32_t id : {1, -1, 100000, 500000}) {
        GetBuiltinFunctionEntry(id, &name, &routine, &count);
        EXPECT_STREQ(name, "untouched") << id;
        EXPECT_EQ(routine, RoutineA) << id;
        EXPECT_EQ(count, 99) << id;
    }
    GetBuiltinFunctionEntry(0, &name, &routine, &count);
    EXPECT_EQ(name, kName); // the caller's text, not a copy
    EXPECT_EQ(routine, RoutineB);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(GetBuiltinEntryById(1), nullptr);
    EXPECT_EQ(GetBuiltinEntryById(0), &g_BuiltinFunctions[0]);
}

// ---------------------------------------------------------------------------
// CallBuiltinByIndex.

struct SeenCall {
    // A snapshot taken during the call. It has to be made then, because afterwards the current
    // entry is restored and the result has been overwritten.
    int argc = -1;
    std::vector<uint32_t> kinds;
    std::vector<double> numbers;
    uint32_t resultKind = 0;
    BuiltinFunctionEntry* current = nullptr;
    CInstance* self = nullptr;
    CInstance* other = nullptr;
};
SeenCall g_seen;
int g_readCount = 0;

// Reads every position up to g_readCount, as a built-in with fixed
// arguments does.
void RecordingRoutine(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    g_seen.argc = argc;
    // Read before this routine sets its own result at the end, so it shows the state in which the
    // caller handed the result over.
    g_seen.resultKind = result.kind;
    g_seen.current = CurrentBuiltinEntry;
    g_seen.self = self;
    g_seen.other = other;
    g_seen.kinds.clear();
    g_seen.numbers.clear();
    // Runs to g_readCount and not to argc: the positions past argc are the padded ones the test
    // wants to see. The count must not exceed what the caller provides.
    for (int i = 0; i < g_readCount; ++i) {
        g_seen.kinds.push_back(args[i].kind);
        // -1.0 holds the place of a non-number, which keeps both lists at the same length and
        // index.
        g_seen.numbers.push_back(args[i].kind == VALUE_REAL ? args[i].val : -1.0);
    }
    SetStringValue(&result, "done");
}

// Takes its name from CurrentBuiltinEntry, so the message shows whether the entry was set at the
// time of the raise.
void RaisingRoutine(RValue&, CInstance*, CInstance*, int, RValue*) {
    RaiseRuntimeError("%s failed", GetFunctionEntryName(CurrentBuiltinEntry));
}

RValue Number(double value) {
    RValue v;
    v.val = value;
    v.kind = VALUE_REAL;
    return v;
}

TEST_F(FunctionRegistryTest, CallPadsArgumentsUpToTheRegisteredCount) {
    RegisterBuiltinFunction("lerp", RecordingRoutine, 3);
    RegisterBuiltinFunction("many", RecordingRoutine, 24);
    RegisterBuiltinFunction("variadic", RecordingRoutine, -1);

    struct Case {
        const char* name;
        int given;
        int registered; // positions the routine reads
    };
    // With "lerp" and one argument, position 0 holds 10.0 and positions 1 and 2 must read as
    // undefined. A registered count of -1 means any number of arguments, so there the routine
    // reads just what was given.
    const Case cases[] = {
        {"lerp", 1, 3},      // padded on the stack
        {"lerp", 0, 3},      // no arguments at all
        {"lerp", 3, 3},      // exact
        {"many", 18, 24},    // padded in a heap block
        {"variadic", 2, 2},  // any count: nothing to pad
        {"variadic", 20, 20} // more than the stack copy holds
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " given " + std::to_string(c.given));
        int32_t id = -1;
        ASSERT_TRUE(FindFunctionId(c.name, &id));
        std::vector<RValue> values;
        for (int i = 0; i < c.given; ++i)
            values.push_back(Number(10.0 + i));
        // Collected after `values` is complete, since a growing vector would move its elements.
        // The call takes an array of pointers, while the routine receives the values side by side.
        std::vector<RValue*> pointers;
        for (RValue& v : values)
            pointers.push_back(&v);
        g_readCount = c.registered;
        RValueHolder result;
        // The old text must be gone when the routine starts; the check of resultKind below expects
        // undefined.
        SetStringValue(&result, "previous result");
        // Not real instances: two distinct addresses that are only compared, to show that self and
        // other arrive unswapped.
        CInstance* self = reinterpret_cast<CInstance*>(&values);
        CInstance* other = reinterpret_cast<CInstance*>(&pointers);
        RValue& returned = CallBuiltinByIndex(self, other, result, c.given, id, pointers.data());

        EXPECT_EQ(&returned, &result);
        EXPECT_EQ(g_seen.argc, c.given); // the routine still gets the count given
        EXPECT_EQ(g_seen.resultKind, uint32_t(VALUE_UNDEFINED));
        EXPECT_EQ(g_seen.self, self);
        EXPECT_EQ(g_seen.other, other);
        // Stops the test if the routine did not run as expected, because the loop indexes both
        // lists up to this count.
        ASSERT_EQ(static_cast<int>(g_seen.kinds.size()), c.registered);
        for (int i = 0; i < c.registered; ++i) {
            if (i < c.given) {
                EXPECT_EQ(g_seen.kinds[i], uint32_t(VALUE_REAL)) << i;
                EXPECT_EQ(g_seen.numbers[i], 10.0 + i) << i;
            } else {
                EXPECT_EQ(g_seen.kinds[i], uint32_t(VALUE_UNDEFINED)) << i;
            }
        }
        EXPECT_STREQ(RValueGetCString(&result), "done");
    }
}

TEST_F(FunctionRegistryTest, CallSetsAndRestoresTheCurrentBuiltin) {
    RegisterBuiltinFunction("outer_entry", RecordingRoutine, 0);
    const int32_t idRecord = RegisterBuiltinFunction("string_length", RecordingRoutine, 0);
    const int32_t idRaise = RegisterBuiltinFunction("array_get", RaisingRoutine, 1);
    BuiltinFunctionEntry* outer = GetBuiltinEntryById(0);
    g_readCount = 0;

    // Tried with null and with a real entry as the previous value. With null alone, a call that
    // simply cleared the entry would look the same as one that restores it.
    for (BuiltinFunctionEntry* before : {static_cast<BuiltinFunctionEntry*>(nullptr), outer}) {
        CurrentBuiltinEntry = before;
        RValueHolder result;
        CallBuiltinByIndex(nullptr, nullptr, result, 0, idRecord, nullptr);
        EXPECT_EQ(g_seen.current, GetBuiltinEntryById(idRecord));
        EXPECT_EQ(CurrentBuiltinEntry, before);

        // An error inside the built-in names it, and the previous entry is
        // back after the unwinding.
        std::string message;
        try {
            CallBuiltinByIndex(nullptr, nullptr, result, 0, idRaise, nullptr);
        } catch (const VVQXLException& error) {
            message = error.what();
        }
        EXPECT_EQ(message, "array_get failed");
        EXPECT_EQ(CurrentBuiltinEntry, before);
    }
    // The loop ends with `outer` as the current entry, which belongs to the table that TearDown
    // takes away.
    CurrentBuiltinEntry = nullptr;
    // A null entry still gives a printable name, so messages raised outside a built-in can be
    // formatted.
    EXPECT_STREQ(GetFunctionEntryName(CurrentBuiltinEntry), "Unknown Function");
}

TEST_F(FunctionRegistryTest, CallOfAnIdWithoutBuiltinRaises) {
    RegisterBuiltinFunction("only", RecordingRoutine, 0);
    // Id 0 is the one registered built-in. These are the first id past it, a negative one, and the
    // first script and extension ids, which this call does not accept.
    for (int id : {1, -1, 100000, 500000}) {
        RValueHolder result;
        std::string message;
        try {
            CallBuiltinByIndex(nullptr, nullptr, result, 0, id, nullptr);
        } catch (const VVQXLException& error) {
            message = error.what();
        }
        EXPECT_EQ(message, "Unknown built-in function index " + std::to_string(id));
        // The failed call leaves no current entry behind.
        EXPECT_EQ(CurrentBuiltinEntry, nullptr);
    }
}

} // namespace
