// The script table's lookups and caches, running scripts and built-ins by
// id (the argument array, the current built-in and the call-stack frame put
// back after the call, also when an error passes through), and the check of
// script reference arguments.
#include "Core/Internal/VMExec.h"
#include "Core/Main.h"
#include "RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using runtime_test::RaisedBy;

// What a routine saw of the running code's state.
struct Seen {
    // Starts at -1 so that a routine that never ran is not mistaken for one called with 0
    // arguments.
    int32_t argCount = -1;
    // Kept as an address for comparison: the test checks that the built-in was handed the caller's
    // own array and not a copy.
    RValue* args = nullptr;
    double firstArgument = 0;
    const char* currentBuiltin = nullptr;
    // Name and line are taken from the frame while the call runs, because the test expects the
    // frame to be unlinked again by the time it can look.
    const char* traceName = nullptr;
    int32_t traceLine = 0;
};
Seen g_builtinSeen;
std::vector<int32_t> g_outerCounts;
// Id of the script that Outer calls. The routine signature leaves no room for an extra parameter,
// so the test sets this before it runs Outer.
int32_t g_innerId = -1;

// Copies the globals into g_builtinSeen during the call, since they are put back afterwards. The
// result is ten times the argument count, so two arguments give 20, which the test can tell from
// any of its inputs.
void Probe(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    g_builtinSeen.argCount = g_CurrentArgCount;
    g_builtinSeen.args = g_pCurrentArgs;
    g_builtinSeen.firstArgument = argc > 0 ? args[0].val : -1;
    g_builtinSeen.currentBuiltin = CurrentBuiltinEntry != nullptr ? CurrentBuiltinEntry->name : nullptr;
    g_builtinSeen.traceName = g_ScriptTraceHead != nullptr ? g_ScriptTraceHead->name : nullptr;
    g_builtinSeen.traceLine = g_ScriptTraceHead != nullptr ? g_ScriptTraceHead->line : 0;
    result = MakeRealValue(argc * 10.0);
}

// Raises before it touches the result, so the error leaves from the middle of the call, with the
// arguments, current built-in and frame still set up for it.
void Fails(RValue&, CInstance*, CInstance*, int, RValue*) {
    RaiseRuntimeError("probe failed");
}

// A compiled script gets an array of pointers to values, where a built-in gets a flat array of
// values. Returns its first argument plus 1, so 5 gives 6, or -1 when called without arguments.
RValue& Inner(CInstance*, CInstance*, RValue& result, int argc, RValue** args) {
    g_outerCounts.push_back(g_CurrentArgCount);
    result = MakeRealValue(argc > 0 ? args[0]->val + 1 : -1);
    return result;
}

// Records the argument count it sees before and after a nested script call.
RValue& Outer(CInstance* self, CInstance* other, RValue& result, int, RValue**) {
    g_outerCounts.push_back(g_CurrentArgCount);
    RValue one = MakeRealValue(5);
    RValueHolder nested;
    // EXPECT and not ASSERT: a failing ASSERT returns without a value, which does not compile in a
    // function that returns a reference.
    EXPECT_TRUE(Script_Perform(g_innerId, self, other, 1, &nested, &one));
    EXPECT_EQ(nested.val, 6.0);
    g_outerCounts.push_back(g_CurrentArgCount);
    // Reads the second argument through the global after the nested call. The nested call had one
    // argument, so a pointer left at its array would not lead to the 2 that the test passed to
    // Outer.
    result = MakeRealValue(g_pCurrentArgs != nullptr ? g_pCurrentArgs[1].val : -1);
    return result;
}

class ScriptPerformTest : public ::testing::Test {
protected:
    void SetUp() override {
        runtime_test::BeginRuntimeTest();
        // Tests count on an empty table: the first script added must get index 0 and so id 100000.
        runtime_test::ForgetScripts();
        g_outerCounts.clear();
        g_builtinSeen = Seen{};
    }
    void TearDown() override {
        // Scripts go before the runtime is ended, the reverse of the order in SetUp.
        runtime_test::ForgetScripts();
        runtime_test::EndRuntimeTest();
    }
    // Script ids are the table index plus 100000, so the second script added has id 100001.
    // Smaller numbers are left to built-ins.
    int32_t AddScript(CompiledFunction* entry) { return 100000 + runtime_test::AddCompiledScript(entry, 0); }
};

TEST_F(ScriptPerformTest, ABuiltinIdRunsWithItsArgumentsFrameAndCurrentEntry) {
    const int32_t probe = runtime_test::TestBuiltinId("script_perform_probe", Probe, -1);
    RValue args[2] = {MakeRealValue(4), MakeRealValue(9)};
    // The state is compared with what it was before the call, not with null, so the check holds
    // whatever the set-up left there.
    RValue* savedArgs = g_pCurrentArgs;
    const int32_t savedCount = g_CurrentArgCount;
    ScriptTraceFrame* const savedHead = g_ScriptTraceHead;
    BuiltinFunctionEntry* const savedBuiltin = CurrentBuiltinEntry;
    RValueHolder result;
    ASSERT_TRUE(Script_Perform(probe, nullptr, nullptr, 2, &result, args));
    EXPECT_EQ(result.val, 20.0);
    EXPECT_EQ(g_builtinSeen.argCount, 2);
    EXPECT_EQ(g_builtinSeen.args, args);
    EXPECT_EQ(g_builtinSeen.firstArgument, 4.0);
    EXPECT_STREQ(g_builtinSeen.currentBuiltin, "script_perform_probe");
    EXPECT_STREQ(g_builtinSeen.traceName, "script_perform_probe");
    // The frame of a built-in carries line -1, which differs from the 0 that Probe records when
    // there is no frame at all.
    EXPECT_EQ(g_builtinSeen.traceLine, -1);
    EXPECT_EQ(g_pCurrentArgs, savedArgs);
    EXPECT_EQ(g_CurrentArgCount, savedCount);
    EXPECT_EQ(g_ScriptTraceHead, savedHead);
    EXPECT_EQ(CurrentBuiltinEntry, savedBuiltin);
}

TEST_F(ScriptPerformTest, AnErrorInsideABuiltinLeavesTheStateAsItWas) {
    const int32_t fails = runtime_test::TestBuiltinId("script_perform_fails", Fails, -1);
    RValue args[1] = {MakeRealValue(1)};
    RValue* savedArgs = g_pCurrentArgs;
    const int32_t savedCount = g_CurrentArgCount;
    ScriptTraceFrame* const savedHead = g_ScriptTraceHead;
    BuiltinFunctionEntry* const savedBuiltin = CurrentBuiltinEntry;
    RValueHolder result;
    // The message is searched for the text, so anything the runtime puts around it does not matter
    // here.
    EXPECT_NE(
        RaisedBy([&] { Script_Perform(fails, nullptr, nullptr, 1, &result, args); }).find("probe failed"),
        std::string::npos);
    // Script_Perform did not return normally, so these values can be right only if they are put
    // back while the error passes through.
    EXPECT_EQ(g_pCurrentArgs, savedArgs);
    EXPECT_EQ(g_CurrentArgCount, savedCount);
    EXPECT_EQ(g_ScriptTraceHead, savedHead);
    EXPECT_EQ(CurrentBuiltinEntry, savedBuiltin);
}

TEST_F(ScriptPerformTest, ArgumentsSeenInsideANestedScriptAreRestoredAfterIt) {
    CompiledFunction inner{"qxl_Script_inner", Inner, nullptr};
    CompiledFunction outer{"qxl_Script_outer", Outer, nullptr};
    // Inner is registered first because Outer reads g_innerId as soon as it runs.
    g_innerId = AddScript(&inner);
    const int32_t outerId = AddScript(&outer);
    RValue args[2] = {MakeRealValue(1), MakeRealValue(2)};
    RValueHolder result;
    ASSERT_TRUE(Script_Perform(outerId, nullptr, nullptr, 2, &result, args));
    // Outer sees 2, inner 1, outer 2 again, and its second argument.
    EXPECT_EQ(g_outerCounts, (std::vector<int32_t>{2, 1, 2}));
    EXPECT_EQ(result.val, 2.0);
}

TEST_F(ScriptPerformTest, BadIdsRunNothing) {
    CompiledFunction inner{"qxl_Script_inner", Inner, nullptr};
    AddScript(&inner);
    // An empty entry takes index 1, so 100001 below is an id inside the table with nothing to run.
    Script_Add(nullptr);
    RValueHolder result;
    // The ids sit on the edges: below zero, one past the last built-in, one below the first
    // script, the empty entry, one past the table's end, and far beyond it.
    for (const int32_t id : {-1, GetBuiltinFunctionCount(), 99999, 100001, 100002, 200000}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(Script_Perform(id, nullptr, nullptr, 0, &result, nullptr));
    }
    // Inner records a count whenever it runs, so an empty list shows that no id reached it by
    // mistake.
    EXPECT_TRUE(g_outerCounts.empty());
    ScriptArgumentBlock block{nullptr};
    // With no arguments, both a block holding null and a null block are accepted. Inner then sees
    // a count of 0 and returns -1.
    EXPECT_TRUE(Script_PerformWithArgBlock(100000, nullptr, nullptr, 0, &result, &block));
    EXPECT_TRUE(Script_PerformWithArgBlock(100000, nullptr, nullptr, 0, &result, nullptr));
    EXPECT_EQ(result.val, -1.0);
}

TEST_F(ScriptPerformTest, LookupsByNameIdAndPrefix) {
    Script_Add(new CScript("qxl_Script_move", 0));  // 0
    Script_Add(new CScript("move", 1));             // 1: later than the prefixed one
    Script_Add(new CScript("qxl_Script_jump", 2));  // 2
    Script_Add(nullptr);                            // 3
    Script_Add(new CScript("plain", 4));            // 4
    Script_Add(new CScript("qxl_Script_plain", 5)); // 5: later, wins
    struct Case {
        const char* name;
        int32_t id;
    };
    // A short name matches an entry with that name or with the prefix in front, and the later
    // entry wins: "move" gives 1 and not 0, "plain" gives 5 and not 4. "jump" exists with the
    // prefix alone and is still found.
    const Case findId[] = {{"move", 100001},  {"jump", 100002}, {"qxl_Script_jump", 100002},
                           {"plain", 100005}, {"none", -1},     {nullptr, -1}};
    for (const Case& c : findId)
        EXPECT_EQ(Script_FindId(c.name), c.id) << (c.name != nullptr ? c.name : "null");

    struct NameCase {
        int32_t id;
        const char* name;
    };
    // The name lookup takes a bare index or a full id and drops the prefix: 0 and 100000 both give
    // "move". An empty entry and a number outside the table give the same placeholder text.
    const NameCase names[] = {{0, "move"},
                              {100000, "move"},
                              {2, "jump"},
                              {100002, "jump"},
                              {4, "plain"},
                              {100004, "plain"},
                              {3, "<undefined>"},
                              {100003, "<undefined>"},
                              {6, "<undefined>"},
                              {-1, "<undefined>"},
                              {100006, "<undefined>"}};
    for (const NameCase& c : names)
        EXPECT_STREQ(Script_GetName(c.id), c.name) << c.id;

    // The table keeps copies of the names of its own.
    EXPECT_STREQ(Script_GetNameCopy(5), "qxl_Script_plain");
    // Compares addresses, not text: the copy must not be the script's own string.
    EXPECT_NE(Script_GetNameCopy(5), Script_GetScript(5)->m_pName);
    EXPECT_EQ(Script_GetNameCopy(3), nullptr);
    // The 7 put in beforehand must survive, which shows that the ids are appended. The empty entry
    // is listed too, as 100003.
    std::vector<int32_t> ids{7};
    Script_ListIds(ids);
    EXPECT_EQ(ids, (std::vector<int32_t>{7, 100000, 100001, 100002, 100003, 100004, 100005}));
}

TEST_F(ScriptPerformTest, LookupsByRoutineAndCodeIdCacheTheirMisses) {
    CompiledFunction inner{"qxl_Script_inner", Inner, nullptr};
    CScript* script = new CScript("qxl_Script_inner", 0);
    Script_Add(script);
    // Nothing has the routine yet: the miss is remembered, so a binding made
    // behind the table's back is not seen until the table changes.
    EXPECT_EQ(Script_FindByFunction(Inner), nullptr);
    script->m_pFunction = &inner;
    EXPECT_EQ(Script_FindByFunction(Inner), nullptr);
    // Even an empty entry counts as a change of the table and drops the remembered misses.
    Script_Add(nullptr);
    EXPECT_EQ(Script_FindByFunction(Inner), script);
    EXPECT_EQ(Script_FindByFunction(nullptr), nullptr);

    // The first constructor argument is the id that the lookup goes by. The same miss, hidden
    // binding and table change follow as for the routine.
    CCode code(4, 0);
    EXPECT_EQ(Script_FindByCodeId(4), nullptr);
    script->m_pCode = &code;
    EXPECT_EQ(Script_FindByCodeId(4), nullptr);
    Script_Add(nullptr);
    EXPECT_EQ(Script_FindByCodeId(4), script);
    // The code is a local that is gone before TearDown empties the table, so the script must let
    // go of it first.
    script->m_pCode = nullptr;
}

TEST_F(ScriptPerformTest, ScriptReferenceArguments) {
    RValueHolder method;
    MakeMethodValue(&method, Inner, nullptr);
    RValueHolder structure;
    structure.pObject = VVObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    structure.kind = VALUE_OBJECT;
    RValueHolder text;
    CreateStringValue(&text, "scr");
    // Writes the payload as raw bits and clears the flags, so that nothing is left undefined in
    // the value.
    auto valueOf = [](uint32_t kind, int64_t payload) {
        RValue out;
        out.v64 = payload;
        out.flags = 0;
        out.kind = kind;
        return out;
    };
    // No script is added in this test, so accepting this id shows that the check does not ask
    // whether the script exists.
    const RValue number = MakeRealValue(100000);
    const RValue int32 = valueOf(VALUE_INT32, 3);
    const RValue int64 = valueOf(VALUE_INT64, 3);
    const RValue boolean = valueOf(VALUE_BOOL, 1);
    // A reference holds its type in the upper 32 bits and its index in the lower 32. Both
    // references here have index 2, so the type alone decides which is accepted.
    const RValue scriptRef = valueOf(VALUE_REF, int64_t{0x1000005} << 32 | 2);
    const RValue spriteRef = valueOf(VALUE_REF, int64_t{0x1000001} << 32 | 2);
    const RValue undefined = valueOf(VALUE_UNDEFINED, 0);
    struct Case {
        const char* what;
        const RValue* value;
        bool accepted;
    };
    const Case cases[] = {
        {"number", &number, true},
        {"int32", &int32, true},
        {"int64", &int64, true},
        {"bool", &boolean, true},
        {"method", &method, true},
        {"script reference", &scriptRef, true},
        {"sprite reference", &spriteRef, false},
        {"struct", &structure, false},
        {"string", &text, false},
        {"undefined", &undefined, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // RaisedBy gives an empty text when nothing was raised, which is what an accepted value
        // must produce.
        const std::string raised = RaisedBy([&] { GetScriptRefArgument(c.value, "layer_script_begin"); });
        EXPECT_EQ(raised, c.accepted ? "" : "layer_script_begin :: invalid script reference");
    }
}

TEST_F(ScriptPerformTest, EmptyingTheTableLogsItsCounts) {
    {
        runtime_test::CaptureConsole console;
        // The console collects both calls, so a line written here would show up in the comparison
        // below.
        Script_Init(); // no table: nothing to say
        Script_Add(new CScript("a", 0));
        // An empty entry is counted like a script, hence the 2 in the logged line.
        Script_Add(nullptr);
        Script_Init();
        EXPECT_EQ(console.text, "Script_Init called with Script_Main_number 2\n");
    }
    EXPECT_EQ(Script_Count(), 0);
    runtime_test::CaptureConsole console;
    Script_Add(new CScript("a", 0));
    // Global code is counted apart from the scripts: one script and two codes log as 1 and 2, and
    // Script_Free empties both lists.
    Script_AddGlobalCode(new CCode(3, 0));
    Script_AddGlobalCode(new CCode(4, 0));
    Script_Free();
    EXPECT_EQ(console.text, "Script_Free called with 1 and global 2\n");
    EXPECT_EQ(Script_GlobalCodeCount(), 0);
    EXPECT_EQ(Script_Count(), 0);
}

} // namespace
