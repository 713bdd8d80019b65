// Scripts from builder-made game files through the real loader: the script
// chunk and the global and game-end code lists read back, the branch for
// files without code, the compiled game's own script list appended; script
// preparation (binding, the wait for a debugger, the global code stopped by
// a game end, the failing bytecode script's error text); and the linking of
// a compiled game's tables.
#include "../Core/RuntimeTestSupport.h"
#include "GameFileTestSupport.h"

#include "Base/DebugServices.h"
#include "Core/CompiledGame.h"
#include "Core/Error.h"
#include "Core/Function.h"
#include "Core/GC.h"
#include "Core/GameData.h"
#include "Core/Main.h"
#include "Core/RunState.h"
#include "Core/RuntimeOptions.h"
#include "Run/CompiledGameLink.h"
#include "Run/ScriptPrepare.h"
#include "Run/Start.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using gamefile_test::Manifest;

// Builds small game files, loads them through the fixture's Build and then looks at the script
// table, the code lists and the linked ids that the load left behind. Most tests go on to Prepare,
// which binds scripts to their code and runs the global code. A compiled game, a script list or a
// debugger link must be installed before the step that reads it: the first two before the load,
// the link before preparation. All of these are process-wide, so a test that leaves one installed
// relies on TearDown.
class ScriptLoadTest : public gamefile_test::GameFileFixture {
protected:
    void TearDown() override {
        // Some tests install structures that are locals of the test body and are gone by now, so
        // the registrations are withdrawn before the base class tears the runtime down.
        SetCompiledScriptList(nullptr, 0);
        InstallCompiledGame(nullptr);
        RoomChangeRequest = kRoomChangeNone;
        SetDebuggerLink(nullptr);
        GameFileFixture::TearDown();
    }

    // Runs Script_Prepare with the console captured; its result.
    bool Prepare() {
        testing::internal::CaptureStdout();
        bool prepared = false;
        try {
            prepared = Script_Prepare();
        } catch (const VVQXLException& error) {
            // The result stays false when preparation throws; the text is kept for the test to
            // compare.
            m_raised = error.what();
        }
        std::fflush(stdout);
        m_out = testing::internal::GetCapturedStdout();
        return prepared;
    }

    // Text of the last error that Prepare caught. A later successful call doesn't clear it.
    std::string m_raised;
};

// What the loader gives back for one script entry: null, or name and index.
struct ScriptRead {
    // A null name stands for a hole in the list; the other two fields are then not compared.
    const char* name;
    int32_t index;
    // Compared with the sign of the script's m_flags.
    bool constructor = false;
};

// Each case adds its lists to the same three code entries, loads the file, compares every list
// with what was written and frees the data before the next case.
TEST_F(ScriptLoadTest, ScriptAndCodeListChunksReadBackAsWritten) {
    // The entries get the code indices 0, 1 and 2 in this order. A list may name an entry or give
    // its number: "c" reads back as 2, and 0 stays 0.
    const char* const code = ".script a\n  exit.e\n.script b\n  exit.e\n.script c\n  exit.e\n";
    struct Case {
        const char* what;
        // Spliced into the manifest's JSON after its other members, which is why each non-empty
        // text begins with a comma.
        std::string more;
        std::vector<ScriptRead> scripts;
        // Code indices in file order; duplicates are kept, so "c", 0, "c" gives 2, 0, 2.
        std::vector<int32_t> globals;
        std::vector<int32_t> gameEnd;
    };
    const Case cases[] = {
        {"no lists", "", {}, {}, {}},
        {"scripts by name and index, with holes",
         R"(, "scripts": [null, {"name": "qxl_Script_c", "code": "c"}, {"name": "a", "code": 0}, null])",
         {{nullptr, 0}, {"qxl_Script_c", 2}, {"a", 0}, {nullptr, 0}},
         {},
         {}},
        {"a constructor script: bit 31 of its code index",
         R"(, "scripts": [{"name": "qxl_Script_b", "code": "b", "constructor": true}, {"name": "a", "code": 0,
                          "constructor": false}])",
         {{"qxl_Script_b", static_cast<int32_t>(0x80000001u), true}, {"a", 0, false}},
         {},
         {}},
        {"global and game-end lists in their order",
         R"(, "globals": ["c", 0, "c"], "game_end": [1, "a"])",
         {},
         {2, 0, 2},
         {1, 0}},
        {"empty lists", R"(, "scripts": [], "globals": [], "game_end": [])", {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Build(Manifest(15, code, c.more))) << m_out << m_err;
        // Holes count as entries: the list with two nulls and two scripts has a count of 4, which
        // keeps the position of each script as written.
        ASSERT_EQ(Script_Count(), static_cast<int32_t>(c.scripts.size()));
        for (size_t i = 0; i < c.scripts.size(); ++i) {
            const CScript* script = Script_GetScript(static_cast<int32_t>(i));
            if (c.scripts[i].name == nullptr) {
                EXPECT_EQ(script, nullptr) << i;
                continue;
            }
            ASSERT_NE(script, nullptr) << i;
            EXPECT_STREQ(script->m_pName, c.scripts[i].name);
            EXPECT_STREQ(Script_GetNameCopy(static_cast<int32_t>(i)), c.scripts[i].name);
            // For a constructor the whole word is kept, marker included: script b has code index
            // 1, so 0x80000001 is expected and not 1.
            EXPECT_EQ(script->m_index, c.scripts[i].index);
            EXPECT_EQ(script->m_flags < 0, c.scripts[i].constructor) << i;
            EXPECT_EQ(script->m_tag, 0);
            // With code in the file the second word is a code index, so no text is kept.
            EXPECT_EQ(script->m_pIndexText, nullptr);
        }
        ASSERT_EQ(GameFile_GlobalScriptCount(), static_cast<int32_t>(c.globals.size()));
        for (size_t i = 0; i < c.globals.size(); ++i)
            EXPECT_EQ(GameFile_GlobalScript(static_cast<int32_t>(i)), c.globals[i]);
        ASSERT_EQ(GameFile_GameEndScriptCount(), static_cast<int32_t>(c.gameEnd.size()));
        for (size_t i = 0; i < c.gameEnd.size(); ++i)
            EXPECT_EQ(GameFile_GameEndScript(static_cast<int32_t>(i)), c.gameEnd[i]);
        FreeGameData();
    }
}

// A file with no code entries makes the loader read a script's second word as the place of a text
// and not as a code index.
TEST_F(ScriptLoadTest, WithoutCodeTheSecondWordIsATextWhoseCopyIsKept) {
    ASSERT_TRUE(Build(R"({"header": {"project": "NoCode"},
        "scripts": [{"name": "lonely", "text": "kept text"}, {"name": "indexed", "code": "0"}]})"))
        << m_out << m_err;
    EXPECT_FALSE(GameFile_HasCode());
    ASSERT_EQ(Script_Count(), 2);
    const CScript* lonely = Script_GetScript(0);
    ASSERT_NE(lonely, nullptr);
    ASSERT_NE(lonely->m_pIndexText, nullptr);
    EXPECT_STREQ(lonely->m_pIndexText, "kept text");
    // The text lies outside the loaded file's memory, so it is a copy and doesn't point into the
    // game data.
    EXPECT_FALSE(IsGameDataPointer(lonely->m_pIndexText));
    // A script that has a text has no code index.
    EXPECT_EQ(lonely->m_index, -1);
    // A word of 0 is no text: the index stays.
    EXPECT_EQ(Script_GetScript(1)->m_pIndexText, nullptr);
    EXPECT_EQ(Script_GetScript(1)->m_index, 0);
    // Neither compiled code nor bytecode: preparation fails.
    EXPECT_FALSE(Prepare());
    // Searching backwards from position 0 can only match at the start, so this tests the prefix.
    // The first script in the table is the one named.
    EXPECT_EQ(m_raised.rfind("COMPILATION ERROR in Script: lonely\n", 0), 0u) << m_raised;
}

TEST_F(ScriptLoadTest, TheCompiledGamesScriptListFollowsTheChunksScripts) {
    // The second field becomes the script's m_index and the last its m_tag; the checks below read
    // back 1 and 7 for the first row.
    static const CompiledScriptEntry list[] = {{"qxl_Script_extra", 1, 0, 7}, {"qxl_Script_more", 0, 0, -2}};
    // Must precede the load, since the loader appends this list after the chunk's scripts.
    SetCompiledScriptList(list, 2);
    ASSERT_TRUE(Build(Manifest(15, ".script a\n  exit.e\n.script b\n  exit.e\n",
                               R"(, "scripts": [{"name": "a", "code": "a"}])")))
        << m_out << m_err;
    // One script from the chunk plus two from the list, which take positions 1 and 2.
    ASSERT_EQ(Script_Count(), 3);
    EXPECT_STREQ(Script_GetScript(1)->m_pName, "qxl_Script_extra");
    EXPECT_EQ(Script_GetScript(1)->m_index, 1);
    EXPECT_EQ(Script_GetScript(1)->m_tag, 7);
    EXPECT_EQ(Script_GetScript(2)->m_tag, -2);
    // A script's id is 100000 plus its position, here 2, and the search finds it without the
    // qxl_Script_ prefix.
    EXPECT_EQ(Script_FindId("more"), 100002);
    ASSERT_TRUE(Prepare()) << m_raised;
    // Bytecode mode: each script gets a code object of its code index.
    EXPECT_EQ(Script_GetScript(1)->GetCode()->m_index, 1);
    EXPECT_STREQ(Script_GetScript(1)->GetCode()->m_pName, "b");
    EXPECT_EQ(Script_FindByCodeId(1), Script_GetScript(1));
}

// A debugger link told to wait at start: connected after three polls.
class WaitingLink : public IDebuggerLink {
public:
    void Send(int32_t, const char*) override {}
    // True for the poll counts 0, 1 and 2. Only Poll moves the count, so a wait that didn't poll
    // would never end.
    bool WaitingForConnection() override { return polls < 3; }
    void Poll() override { ++polls; }
    void OnGameRestart() override {}
    bool HoldsGame() override { return false; }
    void AfterRoomChange() override {}
    void BeginModal() override {}
    void EndModal() override {}
    int32_t polls = 0;
};

// The second Build deliberately follows the first with no FreeGameData between them, so the loader
// itself has to empty the table.
TEST_F(ScriptLoadTest, ALoadEmptiesTheScriptTableItFinds) {
    const char* const code = ".script a\n  exit.e\n.script b\n  exit.e\n";
    runtime_test::CaptureConsole debug;
    ASSERT_TRUE(
        Build(Manifest(15, code, R"(, "scripts": [{"name": "a", "code": 0}, {"name": "b", "code": 1}])")))
        << m_out << m_err;
    // An empty table is emptied without a word.
    EXPECT_EQ(debug.text.find("Script_Init called"), std::string::npos) << debug.text;
    // A second load over the first: its scripts go before the chunks are read.
    ASSERT_TRUE(Build(Manifest(15, code, R"(, "scripts": [{"name": "b", "code": 1}])"))) << m_out << m_err;
    // The number is the count of scripts left by the first load, a and b.
    EXPECT_NE(debug.text.find("Script_Init called with Script_Main_number 2\n"), std::string::npos)
        << debug.text;
    EXPECT_EQ(debug.text.find("Script_Free called"), std::string::npos) << debug.text;
    // Only the second file's script is left; nothing was added to the earlier two.
    ASSERT_EQ(Script_Count(), 1);
    EXPECT_STREQ(Script_GetScript(0)->m_pName, "b");
}

// The global script prints a line of its own, so the order of the two texts in the captured output
// shows which came first.
TEST_F(ScriptLoadTest, PreparationWaitsForADebuggerBeforeTheGlobalCode) {
    ASSERT_TRUE(Build(Manifest(15, ".script main\n  callp show_debug_message \"global code\"\n  exit.e\n",
                               R"(, "globals": ["main"])")))
        << m_out << m_err;
    WaitingLink link;
    SetDebuggerLink(&link);
    ASSERT_TRUE(Prepare()) << m_raised;
    // The wait stops as soon as the link no longer asks for it: the third poll makes the count 3.
    EXPECT_EQ(link.polls, 3);
    const size_t waiting = m_out.find("Waiting for debugger to connect...\n");
    ASSERT_NE(waiting, std::string::npos) << m_out;
    EXPECT_LT(waiting, m_out.find("global code\n")) << m_out;
    EXPECT_EQ(Script_GlobalCodeCount(), 1);
    // Without a waiting link nothing is printed.
    SetDebuggerLink(nullptr);
    FreeGameData();
    ASSERT_TRUE(Build(Manifest(15, ".script main\n  exit.e\n", R"(, "globals": ["main"])")));
    ASSERT_TRUE(Prepare()) << m_raised;
    EXPECT_EQ(m_out.find("Waiting for debugger"), std::string::npos) << m_out;
}

// The script hands abs a text where it needs a number, which makes the script fail while it runs,
// not while it is prepared.
TEST_F(ScriptLoadTest, AFailingBytecodeScriptNamesItselfInThePendingErrorText) {
    ASSERT_TRUE(Build(Manifest(15, ".script fails\n  callc abs \"text\"\n  exit.e\n",
                               R"(, "scripts": [{"name": "fails", "code": "fails"}])")))
        << m_out << m_err;
    ASSERT_TRUE(Prepare()) << m_raised;
    runtime_test::ErrorsReturn errorsReturn;
    RValueHolder result;
    RValue argument;
    argument.val = 1;
    argument.kind = VALUE_REAL;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // 100000 is the id of the script at position 0. The output is captured and dropped, because
    // only the result and the stored error text matter here.
    const bool ran = Script_Perform(100000, nullptr, nullptr, 1, &result, &argument);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ran);
    EXPECT_EQ(std::string(GetLastErrorText()).rfind("In script fails:\n", 0), 0u) << GetLastErrorText();
    // The arguments are released and made undefined after a bytecode script.
    EXPECT_EQ(argument.kind, VALUE_UNDEFINED);
}

// Tells which bodies ran: EndsTheGame adds 1 and NotReached adds 100, so 1 means a single run of
// the first and 101 would mean that both ran.
int g_globalRuns = 0;
// Asks for the end of the game from inside the global code, as a script would.
RValue& EndsTheGame(CInstance*, CInstance*, RValue& result, int, RValue**) {
    ++g_globalRuns;
    RoomChangeRequest = kRoomChangeEndGame;
    return result;
}
// Adds far more than a few runs of EndsTheGame could, so a call that should not happen shows in
// the sum.
RValue& NotReached(CInstance*, CInstance*, RValue& result, int, RValue**) {
    g_globalRuns += 100;
    return result;
}

// The module binds when the file's code entries, taken in order, match the start of its function
// list. Fewer entries or none are accepted; a different order, a foreign name or an entry beyond
// the last function is refused.
TEST_F(ScriptLoadTest, TheModuleBindsOnlyToTheGameFileWhoseEntriesNameItsFunctionsInOrder) {
    static CompiledFunction functions[] = {{"qxl_GlobalScript_first", NotReached, nullptr},
                                           {"qxl_Script_second", NotReached, nullptr}};
    CompiledGameInfo info{};
    info.functionCount = 2;
    info.functions = functions;
    struct Case {
        const char* what;
        const char* manifest;
        bool binds;
    };
    const Case cases[] = {
        {"every function, in order",
         R"({"code": [{"name": "qxl_GlobalScript_first"}, {"name": "qxl_Script_second"}]})", true},
        {"the first functions, in order", R"({"code": [{"name": "qxl_GlobalScript_first"}]})", true},
        {"no code entries", R"({"header": {"project": "NoCode"}})", true},
        {"the names in another order",
         R"({"code": [{"name": "qxl_Script_second"}, {"name": "qxl_GlobalScript_first"}]})", false},
        {"a name of its own",
         R"({"code": [{"name": "qxl_GlobalScript_first"}, {"name": "obj_player_step"}]})", false},
        {"more entries than functions",
         R"({"code": [{"name": "qxl_GlobalScript_first"}, {"name": "qxl_Script_second"}, {"name": "qxl_Script_third"}]})",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Installed again for every case, because a refused binding also removes the module.
        InstallCompiledGame(&info);
        // The bytes go into the fixture's member, so they stay alive while the game data read from
        // them is in use.
        m_file = datawin::Build(c.manifest, "");
        ASSERT_TRUE(ReadGameHeader(m_file.data(), m_file.size()));
        testing::internal::CaptureStdout();
        EXPECT_EQ(CompiledGame_BindToGameFile(), c.binds);
        const std::string out = testing::internal::GetCapturedStdout();
        // The flag and the installed module go together: after a refusal both are gone and the
        // file's bytecode is used.
        EXPECT_EQ(g_CompiledCode, c.binds);
        EXPECT_EQ(GetInstalledCompiledGame() != nullptr, c.binds);
        // A file that keeps its own code says so, once.
        EXPECT_EQ(out.find("running the game file's own code") != std::string::npos, !c.binds) << out;
        FreeGameData();
        InstallCompiledGame(nullptr);
    }
}

// Three global entries are listed, 0, 1 and 0 again. The first asks for the game to end, so
// neither the second function nor the repeat of the first may run.
TEST_F(ScriptLoadTest, TheGlobalCodeStopsWhenTheGameIsToEnd) {
    static CompiledFunction functions[] = {{"qxl_GlobalScript_first", EndsTheGame, nullptr},
                                           {"qxl_GlobalScript_second", NotReached, nullptr}};
    CompiledGameInfo info{};
    info.functionCount = 2;
    info.functions = functions;
    // Comes before the load, which has to find the module to bind the file's entries to it. Its
    // function list already turns compiled mode on.
    InstallCompiledGame(&info);
    EXPECT_TRUE(g_CompiledCode);
    ASSERT_TRUE(Build(R"({"code": [{"name": "qxl_GlobalScript_first"}, {"name": "qxl_GlobalScript_second"}],
                          "globals": [0, 1, 0]})"))
        << m_out << m_err;
    // The counter belongs to the whole file and not to the fixture, so it starts from 0 here.
    g_globalRuns = 0;
    ASSERT_TRUE(Prepare()) << m_raised;
    EXPECT_EQ(g_globalRuns, 1);
    // Counts the entries that ran, not the three that are listed.
    EXPECT_EQ(Script_GlobalCodeCount(), 1);
}

// The name records of a hand-made compiled game.
NameRef g_globalA{"compiled_global_a", -1};
NameRef g_globalB{"compiled_global_b", -1};
NameRef g_instanceC{"compiled_instance_c", -1};
NameRef g_builtinVariable{"argument_count", -1};
// Ends with a null. The globals must stand first, because the module gives only their number: with
// globalVariableCount 2, the first two records are taken as globals.
NameRef* g_variables[] = {&g_globalA, &g_globalB, &g_instanceC, &g_builtinVariable, nullptr};
// Both built-in records start at 0, so the -1 expected for the unknown name shows that the load
// wrote it.
NameRef g_knownBuiltin{"show_debug_message", 0};
NameRef g_unknownBuiltin{"compiled_no_such_builtin", 0};
NameRef* g_builtins[] = {&g_knownBuiltin, &g_unknownBuiltin, nullptr};
// The function records carry preset ids, which the load replaces only when it finds the function
// by name.
NameRef g_scriptRef{"qxl_Script_linked", 100001};
NameRef g_unnamedRef{"qxl_Script_unlisted", 100002};

RValue& Body(CInstance*, CInstance*, RValue& result, int, RValue**) {
    return result;
}

// Follows the module's name records through one load: the globals get the first slots, the other
// variables come after the file's chunks, and built-ins and scripts are looked up by name. Because
// each record is shared with the compiled code, the id written into it is the one that code uses.
TEST_F(ScriptLoadTest, TheCompiledTablesGetTheirIdsAtLoad) {
    static CompiledFunction functions[] = {{"qxl_GlobalScript_none", Body, nullptr},
                                           {"qxl_Script_linked", Body, &g_scriptRef},
                                           {"qxl_Script_unlisted", Body, &g_unnamedRef}};
    // Stands for the module's own head of the trace chain; the runner gets its address, so later
    // changes are seen without another install.
    ScriptTraceFrame* moduleHead = nullptr;
    CompiledGameInfo info{};
    info.globalVariableCount = 2;
    info.instanceVariableCount = 4;
    info.functionCount = 3;
    info.variableNames = g_variables;
    info.builtinNames = g_builtins;
    info.functions = functions;
    info.traceHead = &moduleHead;
    InstallCompiledGame(&info);
    ASSERT_EQ(GetInstalledCompiledGame()->functionCount, 3);
    // The global count is taken only while no global object exists (a load
    // that starts the process's first game).
    runtime_test::RemoveTestGlobalRoots();
    ASSERT_EQ(g_pGlobalObject, nullptr);
    // The hole at position 0 puts the linked script at position 1, hence the id 100001. The
    // unlisted function appears in no script entry.
    ASSERT_TRUE(Build(R"({"code": [{"name": "a"}, {"name": "b"}, {"name": "c"}],
                          "scripts": [null, {"name": "qxl_Script_linked", "code": 1}]})"))
        << m_out << m_err;

    // The globals come first, as global names with slots of their own.
    EXPECT_EQ(g_globalA.id, 100000);
    EXPECT_EQ(g_globalB.id, 100001);
    EXPECT_EQ(GetGlobalVariableCount(), 2);
    EXPECT_STREQ(GetGlobalVariableName(1), "compiled_global_b");
    // The rest after the chunks: a game name gets the next slot, a built-in
    // variable its index; every slot's name is known by id and by name.
    EXPECT_EQ(g_instanceC.id, 100002);
    EXPECT_EQ(g_builtinVariable.id, FindBuiltinVariable("argument_count"));
    // Built-in variables keep their own index, below the range used for the slots of game names.
    EXPECT_LT(g_builtinVariable.id, 100000);
    for (const NameRef* ref : {&g_globalA, &g_globalB, &g_instanceC}) {
        EXPECT_STREQ(GetVariableSlotName(ref->id), ref->name);
        EXPECT_EQ(FindVariableSlotInMap(ref->name), ref->id);
        // A name met at run time finds the slot the compiled code uses.
        EXPECT_EQ(FindOrAddVariableSlot(ref->name), ref->id);
    }
    int32_t expected = -1;
    ASSERT_TRUE(FindFunctionId("show_debug_message", &expected));
    EXPECT_EQ(g_knownBuiltin.id, expected);
    EXPECT_EQ(g_unknownBuiltin.id, -1);
    // A function found by name gets its id; one that nothing names keeps the
    // preset.
    EXPECT_EQ(g_scriptRef.id, 100001);
    EXPECT_EQ(g_unnamedRef.id, 100002);

    // Errors and stack walks read the chain head the module handed over.
    ScriptTraceFrame frame{nullptr, "qxl_Script_linked", 4};
    moduleHead = &frame;
    EXPECT_EQ(GetScriptTraceChain(), &frame);
    // The frame is a local, so the head lets go of it before the module is removed.
    moduleHead = nullptr;
    InstallCompiledGame(nullptr);
    EXPECT_FALSE(g_CompiledCode);
    // With no module installed, the chain is read from the runner's own head again.
    EXPECT_EQ(GetScriptTraceChain(), g_ScriptTraceHead);
}

// Both name lists hold only their closing null and there are no functions, so installing this
// module doesn't turn compiled mode on and the file's bytecode is used.
TEST_F(ScriptLoadTest, AModuleWithoutTablesLeavesBytecodeGamesAlone) {
    NameRef* none[] = {nullptr};
    CompiledGameInfo info{};
    info.variableNames = none;
    info.builtinNames = none;
    info.traceHead = &g_ScriptTraceHead;
    InstallCompiledGame(&info);
    EXPECT_FALSE(g_CompiledCode);
    ASSERT_TRUE(Build(Manifest(15, ".script main\n  push.d 5\n  conv.d.v\n  pop.v.v global.kept\n  exit.e\n",
                               R"(, "globals": ["main"])")))
        << m_out << m_err;
    // The variable chunk's names stand, and the bytecode runs with them.
    const int32_t kept = FindVariableSlotInMap("kept");
    EXPECT_GE(kept, 0);
    // Preparation runs the global code, which stores 5 in global.kept.
    ASSERT_TRUE(Prepare()) << m_raised;
    RValueHolder value;
    ASSERT_TRUE(
        GetObjectVariable(g_pGlobalObject, kept, static_cast<int32_t>(0x80000000u), &value, false, false));
    EXPECT_EQ(value.val, 5.0);
}

// The module points at a whole game file in memory, and the loader uses it in place of the path it
// is given.
TEST_F(ScriptLoadTest, GameDataCarriedByTheModuleIsReadInsteadOfTheFile) {
    std::vector<uint8_t> bytes = datawin::Build(
        Manifest(15, ".script a\n  exit.e\n", R"(, "scripts": [{"name": "in_memory", "code": "a"}])"), "");
    CompiledGameInfo info{};
    info.gameData = bytes.data();
    info.gameDataSize = static_cast<int32_t>(bytes.size());
    InstallCompiledGame(&info);
    testing::internal::CaptureStdout();
    // The path names no existing file, so the load can succeed only from the module's bytes.
    const bool loaded = LoadGameFile("/nonexistent/folder/data.win");
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(loaded) << out;
    ASSERT_EQ(Script_Count(), 1);
    EXPECT_STREQ(Script_GetScript(0)->m_pName, "in_memory");
    // An address inside the vector counts as game data, so the loader works on these bytes in
    // place and they must outlive the load.
    EXPECT_TRUE(IsGameDataPointer(bytes.data() + 8));
    // Freed while the vector still exists, since the loaded data lies in it.
    FreeGameData();
}

} // namespace
