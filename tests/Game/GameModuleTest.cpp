// The game module's hand-over through the real loader: the record it fills,
// its three name tables and the ids the runner writes into them at load,
// and the compiled room-instance code it serves by code index.
#include "../Core/RuntimeTestSupport.h"
#include "../Run/GameFileTestSupport.h"

#include "Core/CompiledGame.h"
#include "Core/Exception.h"
#include "Core/Function.h"
#include "Core/GC.h"
#include "Core/Main.h"
#include "Core/Variable.h"
#include "Game/GameCode.h"
#include "Game/GameTables.h"
#include "Objects/Instance.h"
#include "Run/CompiledGameLink.h"
#include "Storage/SaveArea.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {

// The smallest int32_t, passed where GetObjectVariable takes an array index, so that the tests
// read a variable itself and not one element of it.
constexpr int32_t kNoArrayIndex = static_cast<int32_t>(0x80000000u);

// The tables carry no length: a null pointer ends them and is not counted. A table without that
// end would be read past its last record.
int32_t CountRecords(NameRef** records) {
    int32_t count = 0;
    while (records[count] != nullptr)
        ++count;
    return count;
}

// Compares the text and not the pointer, so a literal in a test finds the module's record. Gives
// null when the name is absent; callers must check that, or use a name they know is in the table,
// before they read the id.
NameRef* FindRecord(NameRef** records, const char* name) {
    for (NameRef** at = records; *at != nullptr; ++at)
        if (std::strcmp((*at)->name, name) == 0) return *at;
    return nullptr;
}

// Loads a game file whose code entries name the module's functions in order,
// with the module installed as the runner installs it at launch.
class GameModuleTest : public gamefile_test::GameFileFixture {
protected:
    // The order matters: the record is filled first, then installed, and only then is the file
    // built and loaded, because the load writes the ids into the tables of the installed module.
    void SetUp() override {
        GameFileFixture::SetUp();
        ASSERT_EQ(GetCompiledGameInfo(&m_info), 0);
        InstallCompiledGame(&m_info);
        runtime_test::RemoveTestGlobalRoots();
        std::string code;
        // Makes one entry for each function, code_0 to code_185, with a comma before every entry
        // but the first. The names differ from the module's own on purpose: only the position ties
        // an entry to its function.
        for (int32_t i = 0; i < m_info.functionCount; ++i)
            code += std::string(i == 0 ? "" : ",") + "{\"name\": \"code_" + std::to_string(i) + "\"}";
        ASSERT_TRUE(Build("{\"code\": [" + code + "]}")) << m_out << m_err;
    }
    void TearDown() override {
        // The runner was given the address of m_info, a member of this fixture, so it has to let
        // go of it before the fixture is destroyed.
        InstallCompiledGame(nullptr);
        GameFileFixture::TearDown();
        // The 367 slots the load gave the game's names.
        Variable_ResetState();
    }

    // Installed by address, so it must keep its place and stay alive from SetUp to TearDown.
    CompiledGameInfo m_info{};
};

TEST_F(GameModuleTest, TheRecordHoldsTheGamesTables) {
    EXPECT_EQ(m_info.gameData, nullptr);
    EXPECT_EQ(m_info.gameDataSize, 18945076);
    EXPECT_EQ(m_info.globalVariableCount, 367);
    EXPECT_EQ(m_info.instanceVariableCount, 367);
    EXPECT_EQ(m_info.functionCount, 186);
    // 403 is the game's own 367 names followed by 36 built-in variables of the runner, at 367 to
    // 402. The test of the ids below relies on this split.
    EXPECT_EQ(CountRecords(m_info.variableNames), 403);
    EXPECT_EQ(CountRecords(m_info.builtinNames), 120);
    // Compares addresses: the module must push its frames on the runtime's own list, or the checks
    // of g_ScriptTraceHead in the other tests would watch a list that compiled code never touches.
    EXPECT_EQ(m_info.traceHead, &g_ScriptTraceHead);
    // Entries at both ends and in the middle, each with its own record: the
    // symbol with "@" written "_40_", its preset 100000 + i unless a script
    // of the game data has the name.
    struct Entry {
        // Position in m_info.functions, and also the distance of the preset id from 100000: entry
        // 93 has id 100093.
        int32_t index;
        const char* name;
        const char* refName;
    };
    const Entry entries[] = {
        {0, "qxl_GlobalScript_animation_functions", "qxl_GlobalScript_animation_functions"},
        {93, "qxl_RoomCC__labyrinth_0_PreCreate", "qxl_RoomCC__labyrinth_0_PreCreate"},
        {95, "qxl_RoomCC__labyrinth_2_PreCreate", "qxl_RoomCC__labyrinth_2_PreCreate"},
        {185, "qxl_Object_why_me_whymejust_Draw_0", "qxl_Object_why_me_whymejust_Draw_0"},
    };
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.name);
        const CompiledFunction& function = m_info.functions[e.index];
        EXPECT_STREQ(function.name, e.name);
        ASSERT_NE(function.ref, nullptr);
        EXPECT_STREQ(function.ref->name, e.refName);
        EXPECT_EQ(function.ref->id, 100000 + e.index);
    }
    int32_t methods = 0;
    for (int32_t i = 0; i < m_info.functionCount; ++i) {
        const CompiledFunction& function = m_info.functions[i];
        ASSERT_NE(function.ref, nullptr) << i;
        std::string written = function.name;
        // The search goes on from the place just replaced. That cannot loop for ever, since "_40_"
        // holds no "@": "a@b@c" becomes "a_40_b@c" and then "a_40_b_40_c".
        for (size_t at = written.find('@'); at != std::string::npos; at = written.find('@', at))
            written.replace(at, 1, "_40_");
        EXPECT_EQ(written, function.ref->name) << i;
        // A difference means that the symbol held at least one "@"; a symbol with two still counts
        // once.
        if (written != function.name) ++methods;
    }
    EXPECT_EQ(methods, 4);
}

TEST_F(GameModuleTest, TheLoadWritesEveryNameRecordsId) {
    // The game's own names: slots of their own, in order, from 100000.
    for (int32_t i = 0; i < 367; ++i)
        EXPECT_EQ(m_info.variableNames[i]->id, 100000 + i) << m_info.variableNames[i]->name;
    // The runner's built-in variables: their index in its table.
    for (int32_t i = 367; i < 403; ++i) {
        const NameRef* ref = m_info.variableNames[i];
        // Equality alone would also pass if the record and the lookup both held the same "not
        // found" value, so the two range checks below rule that out and keep these ids clear of
        // the game's slots, which start at 100000.
        EXPECT_EQ(ref->id, FindBuiltinVariable(ref->name)) << ref->name;
        EXPECT_GE(ref->id, 0) << ref->name;
        EXPECT_LT(ref->id, 100000) << ref->name;
    }
    // Built-ins: the function's index; the variable-held method's name none.
    for (NameRef** at = m_info.builtinNames; *at != nullptr; ++at) {
        // Stays -1 for damagePlayer, whose name is not looked up at all, and is put back to -1
        // when the lookup fails, whatever the failed call left in it.
        int32_t expected = -1;
        if (std::strcmp((*at)->name, "damagePlayer") != 0) {
            if (!FindFunctionId((*at)->name, &expected)) expected = -1;
        }
        EXPECT_EQ((*at)->id, expected) << (*at)->name;
    }
    EXPECT_EQ(FindRecord(m_info.builtinNames, "damagePlayer")->id, -1);
    int32_t floorId = -1;
    ASSERT_TRUE(FindFunctionId("floor", &floorId));
    // The loop accepts -1 on both sides for a name the runtime does not know. A function that must
    // exist shows that real indices are written too.
    EXPECT_EQ(FindRecord(m_info.builtinNames, "floor")->id, floorId);
}

TEST_F(GameModuleTest, RoomInstanceCodeSetsTheTriggersWaterLevels) {
    // Run by code index, whatever the data file calls its code entries.
    struct Case {
        int32_t index;
        double down;
        double up;        // -1: not written
        int32_t loopKind; // -1: not written
    };
    // Each case adds something to the one before: 93 writes only the lower level, 94 the upper one
    // as well, and 95 also the loop flag, with another lower level. The -1 entries ask that the
    // variable does not exist, which is not the same as holding -1.
    const Case cases[] = {{93, 2944, -1, -1}, {94, 2944, 1855, -1}, {95, 2466, 1855, VALUE_BOOL}};
    const NameRef* down = FindRecord(m_info.variableNames, "WaterLevelDown");
    const NameRef* up = FindRecord(m_info.variableNames, "WaterLevelUp");
    const NameRef* loop = FindRecord(m_info.variableNames, "DoLoop");
    ASSERT_TRUE(down != nullptr && up != nullptr && loop != nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        CompiledFunction* function = GetCompiledFunction(c.index);
        ASSERT_NE(function, nullptr);
        ASSERT_TRUE(function->body);
        // A new instance for each case, so that a variable written by one body cannot be taken for
        // the work of the next.
        CInstance instance(0, 0, 100001, -1, false);
        // The body has the event signature, self and other, with no result or arguments; the
        // instance stands for both.
        function->body.AsEvent()(&instance, &instance);
        // The body must have taken its own frame off the list again before it returned.
        EXPECT_EQ(g_ScriptTraceHead, nullptr);
        RValueHolder value;
        ASSERT_TRUE(GetObjectVariable(AsObject(&instance), down->id, kNoArrayIndex, &value, false, false));
        EXPECT_EQ(value.kind, VALUE_REAL);
        EXPECT_EQ(value.val, c.down);
        RValueHolder upValue;
        const bool hasUp =
            GetObjectVariable(AsObject(&instance), up->id, kNoArrayIndex, &upValue, false, false);
        // The return value tells whether the variable exists. The value is compared only when it
        // does, as upValue holds nothing of the instance otherwise.
        EXPECT_EQ(hasUp, c.up >= 0);
        if (hasUp) {
            EXPECT_EQ(upValue.val, c.up);
        }
        RValueHolder loopValue;
        const bool hasLoop =
            GetObjectVariable(AsObject(&instance), loop->id, kNoArrayIndex, &loopValue, false, false);
        EXPECT_EQ(hasLoop, c.loopKind >= 0);
        if (hasLoop) {
            // The kind is checked besides the value because a bool keeps its truth as 1.0 in val,
            // so a real 1 would pass the comparison below just as well.
            EXPECT_EQ(loopValue.kind, c.loopKind);
            EXPECT_EQ(loopValue.val, 1.0);
        }
    }
}

// The tile collision queries on tables the test fills: N = 255 tiles a set,
// TileAngle[e] = e * 10, TileHeights[e][c] = e * 100 + c and
// TileWidths[e][r] = e * 1000 + r.
class TileQueryTest : public GameModuleTest {
protected:
    // The base set-up comes first, as the load has to give the names their ids before a test can
    // set a global through them.
    void SetUp() override {
        GameModuleTest::SetUp();
        ASSERT_NE(g_pGlobalObject, nullptr);
        m_instance.reset(new CInstance(0, 0, 100001, -1, false));
    }

    // Makes the array through the runtime's own built-in, as compiled code does. It takes over the
    // caller's references: the items are released once the call is done, so a caller must not use
    // them afterwards.
    RValue Array(std::initializer_list<RValue> items) {
        std::vector<RValue> values(items);
        // The pointers are collected only when the vector is complete; they point into it, and it
        // must not grow while they are in use.
        std::vector<RValue*> pointers;
        for (RValue& value : values)
            pointers.push_back(&value);
        RValue array{};
        // The id comes from the load, so this works only after the base class has set up.
        CallBuiltinByIndex(m_instance.get(), m_instance.get(), array, static_cast<int>(pointers.size()),
                           game::fn_NewQXLArray.id, pointers.data());
        for (RValue& value : values)
            value.ReleaseIfCounted();
        return array;
    }
    // An array of count entries, each made by the maker.
    template <typename Maker>
    RValue Table(int count, Maker maker) {
        // Starts from an empty array and writes index 0, 1, 2 and so on, so each write extends it
        // by one. The holder gives up its reference to the made item on each turn, which matters
        // when the maker returns an array itself, as for heights and widths.
        RValue array = Array({});
        for (int i = 0; i < count; ++i) {
            RValueHolder item(maker(i));
            SetArrayElement(&array, &item, AsObject(m_instance.get()), i);
        }
        return array;
    }
    // Takes over the caller's reference: it is released here once the global is written, so a
    // fresh array can be passed directly and must not be used afterwards.
    void SetGlobal(const NameRef& ref, RValue value) {
        game::SetGlobal(ref, value);
        value.ReleaseIfCounted();
    }
    void FillTables() {
        RValue empty{};
        InitConstantString(&empty, "");
        // The number of tiles in a set is element 1; element 0 is only a filler here.
        SetGlobal(game::var_TileData, Array({empty, MakeRealValue(255)}));
        // 256 entries for 255 tiles, because entry 0 belongs to the empty tile and the tiles count
        // from 1.
        SetGlobal(game::var_TileAngle, Table(256, [](int e) { return MakeRealValue(e * 10); }));
        SetGlobal(game::var_TileHeights, Table(256, [this](int e) {
                      return Table(16, [e](int c) { return MakeRealValue(e * 100 + c); });
                  }));
        SetGlobal(game::var_TileWidths, Table(256, [this](int e) {
                      return Table(16, [e](int r) { return MakeRealValue(e * 1000 + r); });
                  }));
    }
    // Runs a script with real arguments and m_instance as self and other. A result of undefined
    // comes back as -999, a number no test expects, so a script that returns nothing cannot pass
    // for one that returned 0.
    double Call(ScriptFunction script, std::initializer_list<double> numbers) {
        std::vector<RValue> values;
        for (double number : numbers)
            values.push_back(MakeRealValue(number));
        std::vector<RValue*> pointers;
        for (RValue& value : values)
            pointers.push_back(&value);
        RValueHolder result;
        script(m_instance.get(), m_instance.get(), result, static_cast<int>(pointers.size()),
               pointers.data());
        // Reached only on a normal return. A script that throws leaves this function before the
        // check, so the tests that expect an exception look at the list themselves.
        EXPECT_EQ(g_ScriptTraceHead, nullptr);
        return result.kind == VALUE_UNDEFINED ? -999 : result.val;
    }

    std::unique_ptr<CInstance> m_instance;
};

// Bits 28 and 29 of a map cell, kept as doubles because the scripts take reals; powers of two are
// held exactly.
constexpr double kMirror = 1 << 28;
constexpr double kFlip = 1 << 29;

TEST_F(TileQueryTest, QueriesReadTheEntryOfTheTileIndex) {
    FillTables();
    struct Case {
        const char* what;
        ScriptFunction script;
        std::initializer_list<double> args;
        double expected;
    };
    // The expected numbers spell out the cell that was read. Position 37 lies 5 into its tile (37
    // - 2 * 16), so tile 3 gives 3 * 100 + 5 = 305, and mirrored 15 - 5 = 10 gives 310. Indices
    // wrap from 1 to 255: 256 is entry 1, 510 is entry 255, and 524287 is entry 7, as 524287 -
    // 2056 * 255 = 7. A cell of -1 has all bits set, hence both mirror and flip, and so 710 and
    // 7010.
    const Case cases[] = {
        {"angle of the empty tile", game::qxl_Script_tile_get_angle, {0}, -4},
        {"angle of a solid tile", game::qxl_Script_tile_get_angle, {1}, 10},
        {"angle of the first top-only tile", game::qxl_Script_tile_get_angle, {256}, 10},
        {"angle of the last top-only tile", game::qxl_Script_tile_get_angle, {510}, 2550},
        {"height: column of x", game::qxl_Script_tile_get_height, {37, 0, 3}, 305},
        {"height: mirrored column", game::qxl_Script_tile_get_height, {37, kMirror, 3}, 310},
        {"height: the flip bit leaves columns", game::qxl_Script_tile_get_height, {37, kFlip, 3}, 305},
        {"width: row of y", game::qxl_Script_tile_get_width, {37, 0, 3}, 3005},
        {"width: flipped row", game::qxl_Script_tile_get_width, {37, kFlip, 3}, 3010},
        // A cell outside the map (-1) has index 524287: entry 7, mirrored and flipped.
        {"height outside the map", game::qxl_Script_tile_get_height, {37, -1, 524287}, 710},
        {"width outside the map", game::qxl_Script_tile_get_width, {37, -1, 524287}, 7010},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Call(c.script, c.args), c.expected);
    }
}

TEST_F(TileQueryTest, DirectionRulesForOtherObjects) {
    FillTables();
    struct Case {
        ScriptFunction script;
        double index;
        double dir;
        double expected;
    };
    // A result of 1 means that the tile is ignored and 0 that it blocks. With 255 tiles a set, 1
    // and 255 are the ends of the solid range, 300 lies among the top-only tiles (256 to 510) and
    // 600 beyond them. For the vertical script dir 1 is down.
    const Case cases[] = {
        // Solid tiles block every probe.
        {game::qxl_Script_tile_ignore_h, 1, 1, 0},
        {game::qxl_Script_tile_ignore_v, 255, 0, 0},
        // Top-only tiles block only a probe going down.
        {game::qxl_Script_tile_ignore_h, 300, 1, 1},
        {game::qxl_Script_tile_ignore_v, 300, 1, 0},
        {game::qxl_Script_tile_ignore_v, 300, 0, 1},
        // Sides-and-bottom tiles block sideways and upward probes.
        {game::qxl_Script_tile_ignore_h, 600, 1, 0},
        {game::qxl_Script_tile_ignore_h, 600, 0, 0},
        {game::qxl_Script_tile_ignore_v, 600, 1, 1},
        {game::qxl_Script_tile_ignore_v, 600, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.index << " dir " << c.dir);
        EXPECT_EQ(Call(c.script, {c.index, c.dir}), c.expected);
    }
}

TEST_F(TileQueryTest, PointTestIsFalseWithoutDataAndOnTheRoomsEdge) {
    // No TileData yet.
    EXPECT_EQ(Call(game::qxl_Script_tile_check, {20, 20, 0, 0}), 0);
    // Must come after the first call, which needs the global to be still unset. The calls below
    // then have data and show the edge rule: x = 0, and y = 0.5, so a fraction below 1 counts as
    // the edge too.
    FillTables();
    EXPECT_EQ(Call(game::qxl_Script_tile_check, {0, 20, 0, 0}), 0);
    EXPECT_EQ(Call(game::qxl_Script_tile_check, {20, 0.5, 0, 0}), 0);
}

TEST_F(TileQueryTest, DataSetOutsideTheGlobalControllerWarnsAndKeepsTheGlobals) {
    FillTables();
    // m_instance is not the controller, so the call has to be refused. The capture starts before
    // it, since the warning on stdout is one of the two things to check.
    testing::internal::CaptureStdout();
    RValueHolder layer;
    InitConstantString(&layer, "colLayerA");
    RValue* args[] = {&layer, &layer, &layer};
    RValueHolder result;
    game::qxl_Script_tile_data_set(m_instance.get(), m_instance.get(), result, 3, args);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("WARNING: tile_data_set function has been called outside of objGlobal controller! "
                       "Skipping..."),
              std::string::npos)
        << out;
    RValueHolder data;
    game::GetGlobal(game::var_TileData, data);
    RValueHolder size;
    // Element 1 still holds the 255 from FillTables, so the refused call has not put a new data
    // set in its place.
    game::Element(size, data, m_instance.get(), 1);
    EXPECT_EQ(size.val, 255);
}

TEST_F(TileQueryTest, EmptyTablesRaiseTheRuntimesIndexErrorAndUnwindTheFrames) {
    FillTables();
    // Replaces one table only. The tile size is still 255, so index 5 is worked out as usual and
    // the failure comes from reading entry 5 of an empty array.
    SetGlobal(game::var_TileAngle, Array({}));
    EXPECT_THROW(Call(game::qxl_Script_tile_get_angle, {5}), VVQXLException);
    // The exception left Call before its own check, so the list is examined here: the frames must
    // come off while the exception passes through them.
    EXPECT_EQ(g_ScriptTraceHead, nullptr);
    // A set size of 0 fails the remainder.
    RValue empty{};
    InitConstantString(&empty, "");
    SetGlobal(game::var_TileData, Array({empty, MakeRealValue(0)}));
    EXPECT_THROW(Call(game::qxl_Script_tile_get_angle, {5}), VVQXLException);
    EXPECT_EQ(g_ScriptTraceHead, nullptr);
}

TEST_F(TileQueryTest, TheGroupBodyPublishesTheFilesScriptsAsGlobalMethods) {
    RValueHolder result;
    // The group body is the code that runs a script file's top level. It takes no arguments, so a
    // null argument array goes with the count of 0.
    game::qxl_GlobalScript_tileset_functions(m_instance.get(), m_instance.get(), result, 0, nullptr);
    for (const char* name : {"tile_check", "tile_data_set", "tile_get_angle", "tile_get_height",
                             "tile_get_width", "tile_ignore_h", "tile_ignore_v"}) {
        SCOPED_TRACE(name);
        // The methods are globals under their plain names, without the prefix of the C++ symbols,
        // so their records are in the variable table and not among the functions.
        const NameRef* ref = FindRecord(m_info.variableNames, name);
        ASSERT_NE(ref, nullptr);
        RValueHolder method;
        game::GetGlobal(*ref, method);
        // A method is held as an object. The mask drops the bits of the kind field that are not
        // part of the kind itself.
        EXPECT_EQ(method.kind & KIND_MASK, VALUE_OBJECT);
    }
}

// The global controller's Room Start on collision files in a save folder
// of the test's own: the files' bytes land in the tables, short files leave
// the rest 0, and a missing file leaves its table empty.
class CollisionFilesTest : public TileQueryTest {
protected:
    // The process id and the test's name keep runs side by side out of each other's folder, and
    // whatever an earlier run left there is removed. The tiledata folder is not made here:
    // WriteMap makes it on demand, and one test depends on its absence.
    void SetUp() override {
        TileQueryTest::SetUp();
        m_folder = std::filesystem::temp_directory_path() /
                   ("game-tiledata-" + std::to_string(::getpid()) + "-" +
                    testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_folder);
        std::filesystem::create_directories(m_folder);
        SetSaveAreaFolder(m_folder.c_str());
        // Made with 29 where m_instance has -1; the data set script accepts this one and turns
        // m_instance away.
        m_controller.reset(new CInstance(0, 0, 100002, 29, false));
    }
    // Undoes SetUp in reverse: the instance goes while the runtime is still up, the save area lets
    // go of the folder before it is deleted, and the base class comes last.
    void TearDown() override {
        m_controller.reset();
        SetSaveAreaFolder(nullptr);
        std::filesystem::remove_all(m_folder);
        TileQueryTest::TearDown();
    }
    // The kind is the stem of the file's name: "anglemap" becomes tiledata/anglemap.bin. The
    // stream is closed on return, so the bytes are on disk before the event reads them.
    void WriteMap(const char* kind, const std::vector<uint8_t>& bytes) {
        std::filesystem::create_directories(m_folder / "tiledata");
        std::ofstream out(m_folder / "tiledata" / (std::string(kind) + ".bin"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // Runs the event with the controller as self and other and returns what it printed. Not for a
    // case that throws: the exception would skip the end of the capture.
    std::string RoomStart() {
        testing::internal::CaptureStdout();
        game::qxl_Object_right_Other_4(m_controller.get(), m_controller.get());
        std::fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }
    // Gives -1 for a global that holds no array, so an expected 0 really means an empty array and
    // not a missing one.
    int32_t Length(const NameRef& table) {
        RValueHolder value;
        game::GetGlobal(table, value);
        return (value.kind & KIND_MASK) == VALUE_ARRAY && value.pArray != nullptr ? value.pArray->length : -1;
    }
    // Without a column it returns the entry itself, as the angles need; with one it goes a level
    // deeper, as for heights and widths. An index past the end raises the runtime's exception, so
    // tests check the length first.
    double At(const NameRef& table, double tile, double column = -1) {
        RValueHolder value;
        game::GetGlobal(table, value);
        RValueHolder entry;
        game::Element(entry, value, m_instance.get(), tile);
        if (column < 0) return entry.val;
        RValueHolder item;
        game::Element(item, entry, m_instance.get(), column);
        return item.val;
    }

    std::filesystem::path m_folder;
    std::unique_ptr<CInstance> m_controller;
};

TEST_F(CollisionFilesTest, TheMapsFillTheTablesAndShortMapsLeaveZeros) {
    std::vector<uint8_t> angles(256, 0);
    // The stored byte is a 256th of a turn counted the other way: 32 gives 360 - 32 * 360 / 256 =
    // 315 and 192 gives 90. A byte of 0 gives 360 and not 0.
    angles[5] = 32;
    angles[7] = 192;
    WriteMap("anglemap", angles);
    // 4000 bytes are 250 whole records of 16, so tiles 0 to 249 are in the file and 250 to 255 are
    // not. The remainder by 17 shifts the pattern by one from record to record, so a wrong tile or
    // column shows up.
    std::vector<uint8_t> heights(4000);
    for (size_t i = 0; i < heights.size(); ++i)
        heights[i] = static_cast<uint8_t>(i % 17);
    WriteMap("heightmap", heights);
    std::vector<uint8_t> widths(4096, 16);
    WriteMap("widthmap", widths);
    RoomStart();
    ASSERT_EQ(Length(game::var_TileAngle), 256);
    EXPECT_EQ(At(game::var_TileAngle, 5), 315);
    EXPECT_EQ(At(game::var_TileAngle, 0), 360);
    EXPECT_EQ(At(game::var_TileAngle, 7), 90);
    ASSERT_EQ(Length(game::var_TileHeights), 256);
    EXPECT_EQ(At(game::var_TileHeights, 3, 4), (3 * 16 + 4) % 17);
    // The last byte of the file, 249 * 16 + 15 = 3999, which gives 4.
    EXPECT_EQ(At(game::var_TileHeights, 249, 15), (249 * 16 + 15) % 17);
    for (double tile : {250, 255})
        for (double column : {0, 15})
            EXPECT_EQ(At(game::var_TileHeights, tile, column), 0) << tile;
    EXPECT_EQ(At(game::var_TileWidths, 255, 15), 16);
    // The queries read what the event loaded.
    EXPECT_EQ(Call(game::qxl_Script_tile_get_angle, {260}), 315);
}

TEST_F(CollisionFilesTest, WithoutTheFolderTheTablesStayEmpty) {
    const std::string out = RoomStart();
    // 0 and not the -1 of Length: the event still makes the arrays, only without entries.
    EXPECT_EQ(Length(game::var_TileAngle), 0);
    EXPECT_EQ(Length(game::var_TileHeights), 0);
    EXPECT_EQ(Length(game::var_TileWidths), 0);
    EXPECT_NE(out.find("Error opening binary file"), std::string::npos) << out;
    EXPECT_EQ(out.find("NO COLLISION TILEDATA FOUND"), std::string::npos) << out;
    // The data set itself was made.
    EXPECT_EQ(Length(game::var_TileData), 2);
    EXPECT_EQ(Length(game::var_TileLayers), 4);
}

TEST_F(CollisionFilesTest, AMapWithAPartialRecordReadsPastItsEnd) {
    // Tile 250 starts at byte 4000, inside the file, and its record is cut.
    WriteMap("heightmap", std::vector<uint8_t>(4008, 1));
    testing::internal::CaptureStdout();
    bool raised = false;
    try {
        // Called directly and not through RoomStart, so that the exception is caught here and the
        // capture can still be ended below.
        game::qxl_Object_right_Other_4(m_controller.get(), m_controller.get());
    } catch (const VVQXLException&) {
        raised = true;
    }
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(raised);
    EXPECT_EQ(g_ScriptTraceHead, nullptr);
}

TEST_F(TileQueryTest, LoopValueWrapsPastEitherEnd) {
    // Just above max gives min and just below min gives max, while both bounds are values of their
    // own and are kept.
    const double cases[][4] = {
        // value, min, max, result
        {11, 0, 10, 0},
        {-1, 0, 10, 10},
        {10, 0, 10, 10},
        {0, 0, 10, 0},
        {10.000001, 0, 10, 10.000001}, // within the runtime's epsilon of max: kept
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c[0]);
        EXPECT_EQ(Call(game::qxl_Script_loop_value, {c[0], c[1], c[2]}), c[3]);
    }
}

TEST_F(TileQueryTest, InstanceInitialiseMakesTheFrameworkVariables) {
    CInstance* self = m_instance.get();
    // The instance is in no room, so variable_instance_exists finds none of
    // its variables and every group is made.
    RValueHolder result;
    game::qxl_Script_instance_initialise(self, self, result, 0, nullptr);
    EXPECT_EQ(g_ScriptTraceHead, nullptr);
    // Returns a plain RValue. Both loops below assign it to an RValueHolder at once, which then
    // owns it; that matters for the arrays.
    auto read = [&](const NameRef& ref) {
        RValue value{};
        game::GetSelf(self, ref, value);
        return value;
    };
    struct Expect {
        const NameRef* ref;
        uint32_t kind;
        double value;
    };
    const Expect expects[] = {
        {&game::var_Obj_AnimTimer, VALUE_REAL, 0},     {&game::var_Obj_AnimDuration, VALUE_REAL, 0},
        {&game::var_Obj_AnimLoopframe, VALUE_REAL, 0}, {&game::var_Obj_SolidX, VALUE_REAL, 0},
        {&game::var_Obj_SolidY, VALUE_REAL, 0},        {&game::var_Obj_SolidTouchU, VALUE_BOOL, 0},
        {&game::var_Obj_SolidPush, VALUE_BOOL, 0},     {&game::var_Obj_HitX, VALUE_REAL, 0},
        {&game::var_Obj_HitY, VALUE_REAL, 0},          {&game::var_Obj_TriggerBottom, VALUE_REAL, 0},
        {&game::var_Obj_UnloadType, VALUE_BOOL, 0},
    };
    for (const Expect& e : expects) {
        SCOPED_TRACE(e.ref->name);
        RValueHolder value;
        value = read(*e.ref);
        EXPECT_EQ(value.kind & KIND_MASK, e.kind);
        if (e.kind != VALUE_UNDEFINED) {
            EXPECT_EQ(value.val, e.value);
        }
    }
    // The solid map starts with one entry and the unload data with none. The kind is asserted
    // before pArray is read, as the pointer means something only for an array.
    for (const auto& [ref, length] :
         {std::pair{&game::var_Obj_SolidMap, 1}, std::pair{&game::var_Obj_UnloadData, 0}}) {
        RValueHolder array;
        array = read(*ref);
        ASSERT_EQ(array.kind & KIND_MASK, VALUE_ARRAY) << ref->name;
        EXPECT_EQ(array.pArray->length, length) << ref->name;
    }
    RValueHolder speed;
    // image_speed belongs to the runner's built-in variables, so it is read through GetBuiltin and
    // not as a variable of the instance's own.
    game::GetBuiltin(self, game::var_image_speed, speed);
    EXPECT_EQ(speed.val, 0);
}

} // namespace
