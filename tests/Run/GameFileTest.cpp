// The game data file read back: builder-made files through the pre-pass and
// the main pass, the header by format version, the old bytecode, the
// occurrence-chain fix-ups, the debug file and every message of a failed
// load.
#include "DataWin.h"

#include "Base/DebugServices.h"
#include "Core/Code.h"
#include "Core/Entries.h"
#include "Core/ErrorReport.h"
#include "Core/Function.h"
#include "Core/GC.h"
#include "Core/Internal/LoadedGameData.h"
#include "Core/Internal/VMListing.h"
#include "Core/RValue.h"
#include "Core/ScriptMain.h"
#include "Core/VVObject.h"
#include "Core/Variable.h"
#include "Platform/MainThread.h"
#include "Run/AssetLookup.h"
#include "Run/CommandLine.h"
#include "Run/GameFile.h"

#include "GameFileTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// main stores 40 + 2 in a global and hands it to helper, which prints "hi"
// and returns its argument.
const char* const kProgram = R"(
.script main
  push.i 40
  push.i 2
  add.i.i
  conv.i.v
  pop.v.v global.answer
  push.v global.answer
  call.i helper 1
  ret.v
.script helper args=1
  push.s "hi"
  conv.s.v
  call.i show_debug_message 1
  popz.v
  push.v builtin.argument0
  ret.v
)";

using gamefile_test::Manifest;

uint32_t Word(const uint8_t* at) {
    uint32_t value;
    std::memcpy(&value, at, 4);
    return value;
}

class GameFileTest : public gamefile_test::GameFileFixture {
protected:
    // The bytecode of a code entry as loaded.
    std::vector<uint32_t> CodeWords(int32_t entry) {
        CodeRecord record;
        EXPECT_TRUE(GameData_ReadCodeRecord(entry, &record));
        std::vector<uint32_t> words;
        for (int32_t at = 0; at + 4 <= record.size; at += 4)
            words.push_back(Word(record.code + at));
        return words;
    }
};

const char* const kScripts =
    R"(, "scripts": [{"name": "main", "code": "main"}, null, {"name": "helper", "code": "helper"}],
  "globals": ["main"], "game_end": ["helper", 0], "features": ["alpha", "beta"],
  "header": {"project": "Demo", "game_id": 77, "window_width": 320, "window_height": 200, "info_flags": 4096,
             "display_name": "Demo Game", "last_instance_id": 100123, "last_tile_id": 10000456,
             "room_order": ["2", "0", "1"], "game_speed": 45, "feature_bits": "0x200000000000004"})";

TEST_F(GameFileTest, BuilderFileLoadsAndItsCodeRuns) {
    ASSERT_TRUE(Build(Manifest(15, kProgram, kScripts))) << m_out;

    const GameHeader& header = GetGameHeader();
    EXPECT_EQ(header.bytecodeVersion, 15);
    EXPECT_EQ(header.projectName, "Demo");
    EXPECT_EQ(header.configName, "Default");
    EXPECT_EQ(header.displayName, "Demo Game");
    EXPECT_EQ(header.gameId, 77);
    EXPECT_EQ(header.windowWidth, 320);
    EXPECT_EQ(header.windowHeight, 200);
    EXPECT_EQ(header.infoFlags, 4096u);
    EXPECT_EQ(header.lastInstanceId, 100123);
    EXPECT_EQ(header.lastTileId, 10000456);
    EXPECT_EQ(header.featureBits, 0x200000000000004ull);
    EXPECT_EQ(header.roomOrder, (std::vector<int32_t>{2, 0, 1}));
    EXPECT_FLOAT_EQ(header.gameSpeed, 45.0f);
    EXPECT_TRUE(GameFile_CurrentLayout());
    EXPECT_TRUE(GameFile_HasCode());

    EXPECT_EQ(GameFile_GlobalScriptCount(), 1);
    EXPECT_EQ(GameFile_GlobalScript(0), 0);
    EXPECT_EQ(GameFile_GameEndScriptCount(), 2);
    EXPECT_EQ(GameFile_GameEndScript(0), 1);
    EXPECT_EQ(GameFile_GameEndScript(2), -1);
    ASSERT_EQ(GameFile_FeatureCount(), 2);
    EXPECT_STREQ(GameFile_Feature(1), "beta");

    ASSERT_EQ(Script_Count(), 3);
    EXPECT_EQ(Script_GetScript(1), nullptr);
    EXPECT_STREQ(Script_GetScript(2)->m_pName, "helper");
    EXPECT_EQ(Script_GetScript(2)->m_index, 1);
    EXPECT_TRUE(IsGameDataPointer(Script_GetScript(2)->m_pName));
    EXPECT_EQ(GameData_CodeEntryCount(), 2);
    EXPECT_STREQ(GameData_GetString(0), "hi");

    // Every chunk is reported by the main pass.
    for (const char* tag : {"GEN8", "SCPT", "GLOB", "QXEN", "FEAT", "CODE", "VARI", "FUNC", "STRG"})
        EXPECT_NE(m_out.find(std::string("Process Chunk: ") + tag + "   "), std::string::npos) << tag;

    // The fix-ups resolved the global, the built-in argument and both calls.
    BindScripts();
    CInstance* global = AsInstance(g_pGlobalObject);
    RValueHolder result;
    testing::internal::CaptureStdout();
    ExecuteCode(global, global, Script_GetScript(0)->m_pCode, &result, 0);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "hi\n");
    EXPECT_EQ(result.kind, VALUE_REAL);
    EXPECT_EQ(result.val, 42.0);
}

TEST_F(GameFileTest, HeaderFieldsFollowTheFormatVersion) {
    struct Case {
        int version;
        bool window;   // size and flags read (v >= 8)
        bool display;  // display name read (v >= 10)
        bool features; // feature bits read (v >= 12), else all set
        bool speed;    // game speed read (v >= 14)
    };
    const Case cases[] = {
        {7, false, false, false, false}, {8, true, false, false, false}, {9, true, false, false, false},
        {10, true, true, false, false},  {11, true, true, false, false}, {12, true, true, true, false},
        {13, true, true, true, false},   {14, true, true, true, true},   {15, true, true, true, true},
    };
    const std::string header = R"(, "header": {"project": "P", "window_width": 800, "window_height": 600,
        "info_flags": 1, "display_name": "Shown", "feature_bits": 4, "game_speed": 50, "room_order": ["5", "3", "9", "1"]})";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        ASSERT_TRUE(Build(Manifest(c.version, ".script main\n  push.i 1\n  conv.i.v\n  ret.v\n", header)))
            << m_out;
        const GameHeader& h = GetGameHeader();
        EXPECT_EQ(h.bytecodeVersion, c.version);
        EXPECT_EQ(h.projectName, "P");
        EXPECT_EQ(h.roomOrder, (std::vector<int32_t>{5, 3, 9, 1}));
        EXPECT_EQ(h.windowWidth, c.window ? 800 : 0);
        EXPECT_EQ(h.infoFlags, c.window ? 1u : 0u);
        EXPECT_EQ(h.displayName, c.display ? "Shown" : "Made with Quillorix");
        EXPECT_EQ(h.featureBits, c.features ? 4u : ~uint64_t{0});
        EXPECT_EQ(h.gameSpeed, c.speed ? 50.0f : 0.0f);
        EXPECT_EQ(GameFile_CurrentLayout(), c.version >= 15);
        FreeGameData();
        Script_Free();
    }
}

TEST_F(GameFileTest, TheQuietFlagAndInAWindowTakeEffectFromTheHeader) {
    const bool savedInAWindow = g_CommandLine.inAWindow;
    struct Case {
        int quiet;
        bool inAWindow;
        uint32_t infoFlags; // as the header records them
    };
    const Case cases[] = {{0, false, 0x1001}, {1, false, 0x1001}, {0, true, 0x1000}, {1, true, 0x1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quiet * 2 + (c.inAWindow ? 1 : 0));
        g_CommandLine.inAWindow = c.inAWindow;
        g_GameQuiet = c.quiet == 0;
        const std::string header = R"(, "header": {"project": "P", "info_flags": "0x1001", "quiet": )" +
                                   std::to_string(c.quiet) + "}";
        ASSERT_TRUE(Build(Manifest(15, ".script main\n  push.i 1\n  conv.i.v\n  ret.v\n", header))) << m_out;
        EXPECT_EQ(g_GameQuiet, c.quiet != 0);
        EXPECT_EQ(GetGameHeader().infoFlags, c.infoFlags);
        FreeGameData();
        Script_Free();
    }
    g_CommandLine.inAWindow = savedInAWindow;
    g_GameQuiet = false;
}

// The same code as format version 7 (old opcodes, old VARI and FUNC) and as
// 15: after loading, every instruction word is the same; the variable words
// hold the legacy ids in the old layout.
TEST_F(GameFileTest, RepeatedLoadsKeepTheRootContainerOutOfTheNewVariablesSlots) {
    // Loads one after the other without the collector's reset: the global
    // object and its root container outlive each load's variable tables.
    const std::vector<std::string> games = {
        ".script main\n  push.i 1\n  pop.v.i global.first\n  push.i 0\n  conv.i.v\n  ret.v\n",
        ".script main\n  push.i 1\n  pop.v.i global.one\n  push.i 2\n  pop.v.i global.two\n"
        "  push.i 3\n  pop.v.i global.three\n  push.i 4\n  pop.v.i self.mine\n  push.i 0\n  conv.i.v\n"
        "  ret.v\n",
    };
    for (const std::string& code : games) {
        ASSERT_TRUE(Build(Manifest(15, code))) << m_out;
        ASSERT_NE(g_pGlobalObject, nullptr);
        const int32_t container = FindVariableSlot("@@ObjectContainer@@");
        const RValue* cell = g_pGlobalObject->FindSlot(container);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(static_cast<const void*>(cell->pObject), static_cast<const void*>(g_pRootContainer));
        for (const char* name : {"first", "one", "two", "three", "mine"}) {
            const int32_t slot = FindVariableSlot(name);
            if (slot >= 0) {
                EXPECT_NE(slot, container) << name;
            }
        }
        FreeGameData();
        Script_Free();
    }
    // The second game's counts: three globals and one instance variable, so
    // new containers get three slots.
    EXPECT_EQ(g_MaxVariableCount, 3);
}

TEST_F(GameFileTest, OldFormatCodeIsConvertedToTheCurrentOpcodes) {
    const std::string code = R"(
.script main
  push.i 40
  push.i 2
  add.i.i
  push.i 1
  push.i 2
  set.i.i lt
  pop.v.i global.flag
  push.d 1.5
  push.v self.speed
  set.v.d ge
  pop.v.v global.other
  conv.i.v
  call.i show_debug_message 1
  pop.v.v global.flag
  push.v global.flag
  ret.v
)";
    ASSERT_TRUE(Build(Manifest(15, code))) << m_out;
    const std::vector<uint32_t> current = CodeWords(0);
    const int32_t flagCurrent = ResolveVariableId("flag");
    FreeGameData();
    Script_Free();

    ASSERT_TRUE(Build(Manifest(7, code))) << m_out;
    EXPECT_FALSE(GameFile_CurrentLayout());
    const std::vector<uint32_t> old = CodeWords(0);
    ASSERT_EQ(old.size(), current.size());
    int32_t show = -1;
    ASSERT_TRUE(FindFunctionId("show_debug_message", &show));
    const uint32_t flagLegacy = static_cast<uint32_t>(FindOrAddLegacyVariable("flag"));
    for (size_t i = 0; i < old.size(); ++i) {
        SCOPED_TRACE(i);
        const uint32_t top = current[i] >> 24;
        const bool variableOperand = i > 0 &&
                                     ((current[i - 1] >> 24) == 0x45 || (current[i - 1] >> 24) == 0xC0) &&
                                     ((current[i - 1] >> 16) & 0xF) == 5;
        if (variableOperand) {
            // Top five bits kept, the id below them.
            EXPECT_EQ(old[i] & 0xF8000000u, current[i] & 0xF8000000u);
            if ((current[i] & 0x07FFFFFFu) == static_cast<uint32_t>(flagCurrent)) {
                EXPECT_EQ(old[i] & 0x07FFFFFFu, flagLegacy);
            }
        } else if (i > 0 && (current[i - 1] >> 24) == 0xD9) {
            EXPECT_EQ(old[i], static_cast<uint32_t>(show));
            EXPECT_EQ(current[i], static_cast<uint32_t>(show));
        } else {
            EXPECT_EQ(old[i], current[i]) << std::hex << top;
        }
    }
}

TEST_F(GameFileTest, BuilderRefusesCodeWithoutAnOldForm) {
    for (const char* code : {".script main\n  popz.v\n", ".script main\n  pushi.e 3\n",
                             ".script main\n  push.i 1\n  pop.v.v self.x[]+write\n"}) {
        SCOPED_TRACE(code);
        EXPECT_THROW(datawin::Build(Manifest(7, code), ""), datawin::BuildError);
        EXPECT_NO_THROW(datawin::Build(Manifest(15, code), ""));
    }
}

// Function occurrences whose instruction's low half is 0xFFF5 take the id
// with 0x5000000; a variable of record id -6 resolves as a built-in.
TEST_F(GameFileTest, FunctionChainsMarkTheFFF5Occurrences) {
    const std::string code = R"(
.script main
  call.i show_debug_message 65525
  call.i show_debug_message 1
  call.i show_debug_message 65525
  push.v builtin.argument_count
  push.v self.argument_count
  ret.v
)";
    ASSERT_TRUE(Build(Manifest(15, code))) << m_out;
    int32_t show = -1;
    ASSERT_TRUE(FindFunctionId("show_debug_message", &show));
    const std::vector<uint32_t> words = CodeWords(0);
    ASSERT_GE(words.size(), 10u);
    EXPECT_EQ(words[1], static_cast<uint32_t>(show) | 0x5000000u);
    EXPECT_EQ(words[3], static_cast<uint32_t>(show));
    EXPECT_EQ(words[5], static_cast<uint32_t>(show) | 0x5000000u);
    EXPECT_EQ(words[7] & 0x07FFFFFFu, static_cast<uint32_t>(FindBuiltinVariable("argument_count")));
}

TEST_F(GameFileTest, AnEmptyChunkIsNeitherReadNorReported) {
    ASSERT_TRUE(
        Build(Manifest(15, ".script main\n  exit.e\n",
                       R"(, "extra_chunks": [{"tag": "ZZZZ", "hex": ""}, {"tag": "FEAT", "hex": ""}])")))
        << m_out;
    EXPECT_EQ(m_out.find("unknown Chunk"), std::string::npos);
    EXPECT_EQ(GameFile_FeatureCount(), 0);
}

// Every message of a failed load, and what is still read.
TEST_F(GameFileTest, FailedLoadsPrintTheirMessages) {
    const std::string base = Manifest(15, ".script main\n  call.i no_such_function 0\n  ret.v\n");
    const std::string fine = Manifest(15, ".script main\n  exit.e\n", R"(, "features": ["after"])");
    struct Case {
        const char* name;
        std::string manifest;
        std::function<void(std::vector<uint8_t>&)> edit;
        bool header;
        bool chunks;
        std::string message;
    };
    const Case cases[] = {
        {"size", fine, [](std::vector<uint8_t>& b) { b[4] += 1; }, false, true,
         "Error attempting to load wad file with unexpected size"},
        {"unknown",
         Manifest(15, ".script main\n  exit.e\n",
                  R"(, "extra_chunks": [{"tag": "ZZZZ", "hex": "01020304"}], "features": ["after"])"),
         {},
         true,
         false,
         "unknown Chunk ZZZZ:1515870810\n"},
        {"function", base, {}, true, false, "Error on load\nUnable to find function no_such_function\n"},
        {"truncated", fine,
         [](std::vector<uint8_t>& b) {
             // The first chunk claims more bytes than the file holds.
             const uint32_t length = 0x7FFFFFF0u;
             std::memcpy(b.data() + 12, &length, 4);
         },
         false, false, "Game data: chunk GEN8 is malformed (body past the end of the file)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Build(c.manifest, c.edit);
        EXPECT_EQ(m_header, c.header);
        EXPECT_EQ(m_chunks, c.chunks);
        EXPECT_NE((m_out + m_err).find(c.message), std::string::npos) << m_out << m_err;
        if (std::string(c.name) == "unknown") {
            // The chunks after the unknown one are still read.
            ASSERT_EQ(GameFile_FeatureCount(), 1);
            EXPECT_STREQ(GameFile_Feature(0), "after");
        }
        if (std::string(c.name) == "size") {
            const std::string expected = "Error attempting to load wad file with unexpected size " +
                                         std::to_string(m_file.size()) + " szFORM " +
                                         std::to_string(m_file.size() - 7) + "\n";
            EXPECT_NE(m_err.find(expected), std::string::npos) << m_err;
            EXPECT_EQ(m_out.find("Process Chunk"), std::string::npos);
        }
        FreeGameData();
        Script_Free();
        g_ErrorEnding = 0;
    }
}

TEST_F(GameFileTest, LoadGameFileReadsFromDiskAndReportsAMissingFile) {
    const std::string path = testing::TempDir() + "gamefile_test.win";
    const std::vector<uint8_t> bytes = datawin::Build(Manifest(15, ".script main\n  exit.e\n"), "");
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    testing::internal::CaptureStdout();
    EXPECT_TRUE(LoadGameFile(path.c_str()));
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Loaded File " + path + "(" + std::to_string(bytes.size()) + ")"), std::string::npos);
    EXPECT_EQ(GameData_CodeEntryCount(), 1);
    std::remove(path.c_str());

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(LoadGameFile(path.c_str()));
    std::fflush(stdout);
    std::fflush(stderr);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("FAILED to load File " + path), std::string::npos);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Unable to find game!!: " + path),
              std::string::npos);
}

// DBGI maps code index -> record index -> record offset in the debug file.
TEST_F(GameFileTest, DebugFileRecordsAreFoundThroughBothTables) {
    std::vector<uint32_t> words = {0x4D524F46, 0, 0x49474244 /* DBGI */, 0,
                                   // three code entries: records 1, -1 and 7
                                   3, 1, 0xFFFFFFFFu, 7,
                                   // two records: the second at word 14
                                   2, 0, 14 * 4,
                                   // padding, then the record: 2 words of data
                                   0, 0, 0, 2, 11, 22};
    words[3] = static_cast<uint32_t>((words.size() - 4) * 4);
    words[1] = static_cast<uint32_t>(words.size() * 4 - 8);
    testing::internal::CaptureStdout();
    ReadDebugFile(reinterpret_cast<uint8_t*>(words.data()), words.size() * 4);
    std::fflush(stdout);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Process Chunk: DBGI   "), std::string::npos);
    const uint32_t* record = GetCodeRecord(0);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record, &words[14]);
    EXPECT_EQ(record[2], 22u);
    EXPECT_EQ(GetCodeRecord(1), nullptr);
    EXPECT_EQ(GetCodeRecord(2), nullptr);
    EXPECT_EQ(GetCodeRecord(3), nullptr);
}

// SCPT gives each code index the offset of a word holding its source text's
// offset; both offsets are checked against the file and the text must end
// inside it.
TEST_F(GameFileTest, DebugFileSourceTextsAreCheckedAgainstTheFile) {
    const uint32_t kSCPT = 0x54504353;
    // words 0-1 header, 2-3 chunk header, 4 count, 5.. the holder offsets,
    // then holders and text.
    std::vector<uint32_t> words = {0x4D524F46, 0, kSCPT, 0,
                                   // five code entries
                                   5, 11 * 4, 0, 12 * 4, 0x7FFFFFF0u, 13 * 4,
                                   // padding, then the holders: the text, a text offset past the
                                   // file, the unterminated last word
                                   0, 14 * 4, 0x7FFFFFF0u, 15 * 4,
                                   // "ab\0\0", then "cdef" with no end
                                   0x00006261, 0x66656463};
    words[3] = static_cast<uint32_t>((words.size() - 4) * 4);
    words[1] = static_cast<uint32_t>(words.size() * 4 - 8);
    testing::internal::CaptureStdout();
    ReadDebugFile(reinterpret_cast<uint8_t*>(words.data()), words.size() * 4);
    std::fflush(stdout);
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(GameData_GetSourceText(0), "ab");
    EXPECT_EQ(GameData_GetSourceText(1), nullptr); // no holder
    EXPECT_EQ(GameData_GetSourceText(2), nullptr); // the text's offset is past the file
    EXPECT_EQ(GameData_GetSourceText(3), nullptr); // the holder's offset is past the file
    EXPECT_EQ(GameData_GetSourceText(4), nullptr); // the text runs to the end unterminated
    EXPECT_EQ(GameData_GetSourceText(5), nullptr);

    // A count the chunk has no room for installs nothing.
    words[4] = 0x40000000u;
    testing::internal::CaptureStdout();
    ReadDebugFile(reinterpret_cast<uint8_t*>(words.data()), words.size() * 4);
    std::fflush(stdout);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(GameData_GetSourceText(0), nullptr);
}

TEST_F(GameFileTest, TheAssetLookupFindsScriptsByNameAsScriptIds) {
    ASSERT_TRUE(Build(Manifest(15, kProgram, kScripts))) << m_out;
    int32_t kind = -1;
    EXPECT_EQ(AssetLookup_Find("helper", &kind), 100002);
    EXPECT_EQ(kind, 5);
    EXPECT_STREQ(AssetLookup_Name(100002, 5), "helper");
    kind = 7;
    EXPECT_EQ(AssetLookup_Find("nothing", &kind), -1);
    EXPECT_EQ(kind, 7) << "a failed lookup leaves the kind";
}

// ---------------------------------------------------------------------------
// Files from disk: regular files are mapped, streams read.

// The program with filler bodies that make the code chunk large enough to be
// made private up front.
std::string WithFillers(int fillers) {
    std::string code = kProgram;
    for (int i = 0; i < fillers; ++i) {
        code += ".script filler" + std::to_string(i) + "\n";
        for (int k = 0; k < 40; ++k)
            code += "  push.v self.x\n  push.v global.answer\n  call.i helper 1\n  pop.v.v self.y\n";
        code += "  exit.e\n";
    }
    return Manifest(15, code, kScripts);
}

class GameFileDiskTest : public GameFileTest {
protected:
    void TearDown() override {
        GameFileTest::TearDown();
        std::remove(m_path.c_str());
    }
    bool LoadFromDisk(const std::vector<uint8_t>& bytes) {
        m_path = gamefile_test::TempPath("game.win");
        gamefile_test::WriteFile(m_path, bytes);
        return LoadPath();
    }
    bool LoadPath() {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const bool loaded = LoadGameFile(m_path.c_str());
        std::fflush(stdout);
        std::fflush(stderr);
        m_out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        return loaded;
    }
    // Runs main as script preparation binds it: what it printed.
    std::string RunMain(RValue* result) {
        BindScripts();
        CInstance* global = AsInstance(g_pGlobalObject);
        testing::internal::CaptureStdout();
        ExecuteCode(global, global, Script_GetScript(0)->m_pCode, result, 0);
        std::fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }
    void Unload() {
        UnbindScripts();
        FreeGameData();
        Script_Free();
    }
    // Loads the file and checks which pointers count as game data, before
    // and after the load is freed.
    void CheckPointers(const std::vector<uint8_t>& bytes);
    std::string m_path;
};

// Small and large code chunks: the fix-ups patch the mapped block, the code
// runs from it, and the file keeps its bytes.
TEST_F(GameFileDiskTest, CodeRunsFromTheMappedBlockAndTheFileIsUnchanged) {
    for (const int fillers : {0, 900}) {
        SCOPED_TRACE(fillers);
        const std::vector<uint8_t> bytes = datawin::Build(WithFillers(fillers), "");
        if (fillers != 0) {
            ASSERT_GT(bytes.size(), size_t{1} << 20);
        }
        ASSERT_TRUE(LoadFromDisk(bytes)) << m_out;
        // A small file stays the file's mapping; a large code chunk is made
        // private (up to a huge page's end, here the whole file).
        EXPECT_EQ(gamefile_test::MappedFrom(GameData_Block(), m_path), fillers == 0);
        EXPECT_EQ(GameData_Size(), bytes.size());
        EXPECT_EQ(GameData_CodeEntryCount(), 2 + fillers);
        RValueHolder result;
        EXPECT_EQ(RunMain(&result), "hi\n");
        EXPECT_EQ(result.kind, VALUE_REAL);
        EXPECT_EQ(result.val, 42.0);
        EXPECT_EQ(gamefile_test::ReadFile(m_path), bytes);
        Unload();
    }
}

TEST_F(GameFileDiskTest, PointersIntoTheMappedBlockAreGameData) {
    for (const int fillers : {0, 900}) {
        SCOPED_TRACE(fillers);
        CheckPointers(datawin::Build(WithFillers(fillers), ""));
    }
}

void GameFileDiskTest::CheckPointers(const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(LoadFromDisk(bytes)) << m_out;
    const uint8_t* block = GameData_Block();
    CodeRecord record;
    ASSERT_TRUE(GameData_ReadCodeRecord(0, &record));
    const int local = 0;
    std::vector<uint8_t> heap(16);
    struct Case {
        const char* name;
        const void* pointer;
        bool inside;
    };
    const Case cases[] = {
        {"first byte", block, true},
        {"last byte", block + bytes.size() - 1, true},
        {"script name", Script_GetScript(2)->m_pName, true},
        {"bytecode", record.code, true},
        {"a string", GameData_GetString(0), true},
        {"before the block", reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(block) - 1), false},
        {"the stack", &local, false},
        {"the heap", heap.data(), false},
        {"null", nullptr, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsGameDataPointer(c.pointer), c.inside) << c.name;
    // A code object's bytecode lies in the block: deleting the object leaves
    // it alone.
    CCode* code = new CCode(0, 0);
    ASSERT_NE(code->m_pVM, nullptr);
    EXPECT_EQ(code->m_pVM->m_pCode, record.code);
    delete code;

    const bool mapped = gamefile_test::MappedFrom(block, m_path);
    Unload();
    EXPECT_FALSE(IsGameDataPointer(block));
    if (mapped) {
        EXPECT_FALSE(gamefile_test::MappedFrom(block, m_path));
    }
}

// Only a regular file is a game file: a FIFO (fed or not), a device and a
// folder are refused at once, without waiting on them or reading them.
TEST_F(GameFileDiskTest, AGameFileThatIsNoRegularFileIsRefusedAtOnce) {
    const std::vector<uint8_t> bytes = datawin::Build(WithFillers(0), "");
    // The writer must not wait for a reader that never comes.
    ASSERT_LT(bytes.size(), size_t{60000});
    const std::string fifo = gamefile_test::TempPath("game.fifo");
    const std::string folder = gamefile_test::TempPath("game.folder");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    struct Case {
        const char* what;
        std::string path;
        bool fed;
        const char* reason;
    };
    const Case cases[] = {
        {"a FIFO with a writer", fifo, true, "it is not a regular file"},
        {"a FIFO without a writer", fifo, false, "it is not a regular file"},
        {"an endless device", "/dev/zero", false, "it is not a regular file"},
        {"a folder", folder, false, "it is a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_path = c.path;
        {
            std::unique_ptr<gamefile_test::FifoSource> source;
            if (c.fed) source = std::make_unique<gamefile_test::FifoSource>(c.path, bytes);
            if (!c.fed && c.path == fifo) {
                ASSERT_EQ(mkfifo(c.path.c_str(), 0600), 0);
            }
            EXPECT_FALSE(LoadPath());
            if (!c.fed && c.path == fifo) unlink(c.path.c_str());
        }
        EXPECT_NE(m_out.find("Game file " + c.path + " cannot be read: " + c.reason +
                             "\nFAILED to load File " + c.path + "\n"),
                  std::string::npos)
            << m_out;
        EXPECT_NE(m_out.find("Unable to find game!!: " + c.path), std::string::npos) << m_out;
    }
    rmdir(folder.c_str());
    m_path.clear();
}

// A debug file beside the game that is there but is no regular file fails
// the load before the game file is read.
TEST_F(GameFileDiskTest, ADebugFileThatIsNoRegularFileFailsTheLoad) {
    ASSERT_TRUE(LoadFromDisk(datawin::Build(WithFillers(0), ""))) << m_out;
    Unload();
    const std::string debug = m_path.substr(0, m_path.rfind('.')) + ".vvdebug";
    ASSERT_EQ(mkfifo(debug.c_str(), 0600), 0);
    EXPECT_FALSE(LoadPath());
    unlink(debug.c_str());
    EXPECT_NE(m_out.find("Debug file " + debug + " cannot be read: it is not a regular file\n"),
              std::string::npos)
        << m_out;
}

TEST(GameFileOperands, SizesByType) {
    const int sizes[16] = {8, 4, 4, 8, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int type = 0; type < 16; ++type)
        EXPECT_EQ(GetOperandTypeSize(type), sizes[type]) << type;
}

} // namespace
