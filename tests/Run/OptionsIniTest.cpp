/*
 * Tests how run settings are gathered from three sources: ini text, the command line and the
 * options chunk of the game data. Ini text goes through ParseIniText into a map of sections, which
 * ReadOptionsIni or ApplyOptionsIniWindows then applies, while chunks are assembled byte by byte
 * in a Block and given to OPTN_LoadBlock. The results land in globals, so the fixture resets state
 * around each test and some loops reset it between cases. Within a test the order of calls
 * matters, because a later source meets what an earlier one left.
 */
#include "Run/OptionsIni.h"
#include "Base/WallpaperMode.h"

#include "Core/RValue.h"
#include "Core/RuntimeOptions.h"
#include "Core/Text.h"
#include "Data/DSJSON.h"
#include "Extensions/Extensions.h"
#include "Graphics/GraphicsWindow.h"
#include "Run/CommandLine.h"
#include "Run/RunServices.h"

#include "../Core/RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A game data block with texts (u32 length, characters, NUL) and an OPTN
// body, built by hand so that offsets can be broken on purpose.
struct Block {
    // Eight leading zero bytes keep offset 0 from naming a text: the first text has its length at
    // 8 and its characters at 12.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(8, 0);
    // Returns the offset of the characters, not of the length before them. Padding to a multiple
    // of 4 keeps the next word aligned: "@@SleepMargin" fills 12 to 24, its NUL is at 25, and the
    // next length starts at 28.
    uint32_t Text(const std::string& text) {
        Put32(static_cast<uint32_t>(text.size()));
        const auto at = static_cast<uint32_t>(bytes.size());
        bytes.insert(bytes.end(), text.begin(), text.end());
        bytes.push_back(0);
        while (bytes.size() % 4 != 0)
            bytes.push_back(0);
        return at;
    }
    // Low byte first, whatever the byte order of the host.
    void Put32(uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void Put64(uint64_t v) {
        Put32(static_cast<uint32_t>(v));
        Put32(static_cast<uint32_t>(v >> 32));
    }
};

// Writes an OPTN body at the end of the block; returns its offset.
uint32_t WriteOptions(Block& b, int32_t first, int32_t version, uint64_t flags, uint32_t colour,
                      const std::vector<std::pair<uint32_t, uint32_t>>& constants) {
    // Texts must be in the block before this point: the records hold their offsets, and Load takes
    // everything from here to the end of the block as the chunk.
    const auto at = static_cast<uint32_t>(b.bytes.size());
    b.Put32(static_cast<uint32_t>(first));
    b.Put32(static_cast<uint32_t>(version));
    b.Put64(flags);
    b.Put32(0);
    b.Put32(colour);
    for (int i = 0; i < 9; ++i)
        b.Put32(0);
    // The fields before it take 4 + 4 + 8 + 4 + 4 + 36 bytes, so the count sits at offset 60 of
    // the body and the records of 8 bytes start at 64.
    b.Put32(static_cast<uint32_t>(constants.size()));
    for (const auto& [name, value] : constants) {
        b.Put32(name);
        b.Put32(value);
    }
    return at;
}

class OptionsTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    // Runs before and after each test, and inside a loop where a case needs a fresh start. The
    // sleep margin of 10 set here is the value the malformed chunk test expects to find untouched.
    static void Reset() {
        g_CommandLine = CommandLineOptions{};
        g_SleepMargin = 10;
        g_VertexBufferMethod = 0;
        g_DebugMode = false;
        g_TraceSwitch = false;
        WallpaperMode = false;
        OPTN_ResetState();
    }
    // Passes the chunk and the whole block separately, since the text offsets in the records count
    // from the start of the block, not of the chunk.
    bool Load(Block& b, uint32_t at) {
        return OPTN_LoadBlock(b.bytes.data() + at, static_cast<uint32_t>(b.bytes.size() - at), b.bytes.data(),
                              b.bytes.size());
    }
};

TEST_F(OptionsTest, IniTextSectionsKeysAndComments) {
    const IniSections ini =
        ParseIniText("top=1\n[Windows]\r\n SleepMargin = 8 \n; note\n#x=1\nTrace=\"1\" ; on\n"
                     "[DEFAULT]\nDebug=1\nDebug=0\n[Windows]\nSleepMargin=9\nbroken line\n");
    EXPECT_EQ(ini.count(""), 0u);                        // keys before the first section are not read
    EXPECT_EQ(ini.at("Windows").at("SleepMargin"), "8"); // a repeated section adds nothing
    // Both the quotes and the comment after the value are stripped.
    EXPECT_EQ(ini.at("Windows").at("Trace"), "1");
    EXPECT_EQ(ini.at("DEFAULT").at("Debug"), "1");
    // The second Debug line neither replaces the first value nor adds an entry.
    EXPECT_EQ(ini.at("DEFAULT").size(), 1u);
    EXPECT_EQ(ini.count("x"), 0u);
}

// Only the exact word "True" counts as a word for true. Other text is judged by its leading
// integer, where nonzero is true: "12abc" reads as 12, "-3" as -3, and "yes" and "true" have no
// number.
TEST_F(OptionsTest, FlagValues) {
    const struct {
        const char* text;
        bool value;
    } cases[] = {{"True", true},  {"False", false}, {"1", true}, {"0", false}, {"yes", false},
                 {"true", false}, {"12abc", true},  {"", false}, {"-3", true}};
    for (const auto& c : cases)
        EXPECT_EQ(IniFlagValue(c.text), c.value) << c.text;
}

TEST_F(OptionsTest, SleepMarginPrecedence) {
    const IniSections ini = ParseIniText("[Windows]\nSleepMargin=8\n");
    // Without -sleepmargin the file sets it; values below 0 become 0.
    ReadOptionsIni(ini, "");
    EXPECT_EQ(g_SleepMargin, 8);
    ReadOptionsIni(ParseIniText("[Windows]\nSleepMargin=-5\n"), "");
    EXPECT_EQ(g_SleepMargin, 0);
    // -sleepmargin 4 wins over the file ...
    ParseCommandLine("runner -sleepmargin 4");
    ReadOptionsIni(ini, "");
    EXPECT_EQ(g_SleepMargin, 4);
    // ... and the options chunk constant wins over both.
    Block b;
    const uint32_t name = b.Text("@@SleepMargin");
    const uint32_t value = b.Text("2");
    const uint32_t at = WriteOptions(b, -1, 2, 0, 0, {{name, value}});
    // Neither the ini value 8 nor the command line's 4 is reset first, so the 2 below shows the
    // constant replacing a margin already in place.
    ASSERT_TRUE(Load(b, at));
    EXPECT_EQ(g_SleepMargin, 2);
}

TEST_F(OptionsTest, VertexBufferMethodAndDefaultKeys) {
    const struct {
        const char* commandLine;
        const char* value;
        int32_t method;
    } cases[] = {{"runner", "1", 1},
                 {"runner", "5", 0},
                 {"runner", "-1", 0},
                 {"runner -novb", "0", 2},
                 {"runner -multivb", "2", 1}};
    for (const auto& c : cases) {
        g_VertexBufferMethod = 0;
        // Without a fresh command line, -novb from one case would still be in force when the next
        // is parsed.
        g_CommandLine = CommandLineOptions{};
        ParseCommandLine(c.commandLine);
        ReadOptionsIni(ParseIniText(std::string("[Windows]\nVertexBufferMethod=") + c.value + "\n"), "");
        EXPECT_EQ(g_VertexBufferMethod, c.method) << c.commandLine << " " << c.value;
    }
    // The flag rule applies to these keys too: "yes" gives false, and Trace=2 gives true because
    // it is nonzero.
    ReadOptionsIni(
        ParseIniText("[DEFAULT]\nOrientPortrait=True\nOrientLandscape=yes\nOrientPortraitFlipped=1\n"
                     "Debug=1\nTrace=2\n"),
        "");
    EXPECT_TRUE(g_OrientPortrait);
    EXPECT_FALSE(g_OrientLandscape);
    EXPECT_TRUE(g_OrientPortraitFlipped);
    EXPECT_FALSE(g_OrientLandscapeFlipped);
    EXPECT_TRUE(g_DebugMode);
    EXPECT_TRUE(g_TraceSwitch);
}

TEST_F(OptionsTest, PreGraphicsLibraryMustLieInsideTheGameFolder) {
    // The process id in the name keeps test processes running at the same time out of each other's
    // folders.
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("optionsini-" + std::to_string(getpid()));
    std::filesystem::create_directories(root / "game" / "lib");
    std::ofstream(root / "game" / "lib" / "hook.so") << "x";
    std::ofstream(root / "outside.so") << "x";
    // The link lies inside the game folder but its target does not, so a check of the path text
    // alone would accept it.
    std::filesystem::create_symlink(root / "outside.so", root / "game" / "link.so");
    const std::string game = (root / "game").string();
    const struct {
        const char* name;
        bool accepted;
        const char* files = nullptr; // the names kept, when not the name itself
    } cases[] = {{"lib/hook.so", true},
                 {"lib\\hook.so", true},
                 {"../outside.so", false},
                 {"lib/../lib/hook.so", false},
                 {"/etc/passwd", false},
                 {"link.so", false},
                 {"missing.so", false},
                 {"", false},
                 // A list keeps the names of libraries inside the folder.
                 {"missing.so|lib/hook.so", true, "lib/hook.so"},
                 {"missing.so||../outside.so", false}};
    for (const auto& c : cases) {
        // Each call replaces the hooks of the call before: the first two cases are both accepted,
        // yet the list holds one entry after the second and none after the third.
        ApplyOptionsIniWindows(
            ParseIniText(std::string("[Hooks]\nPreGraphicsInitFile=") + c.name + "\nPreGraphicsInitArg=go\n"),
            game);
        // Has to be an ASSERT, as the checks below index the first entry.
        ASSERT_EQ(GetPreGraphicsHooks().size(), c.accepted ? 1u : 0u) << c.name;
        if (c.accepted) {
            EXPECT_EQ(GetPreGraphicsHooks()[0].argument, "go");
            // The name is kept as written, so "lib\hook.so" keeps its backslash.
            EXPECT_EQ(GetPreGraphicsHooks()[0].files, c.files != nullptr ? c.files : c.name);
        }
    }
    std::filesystem::remove_all(root);
}

TEST_F(OptionsTest, OptionsChunkFlagsColourAndConstants) {
    Block b;
    const uint32_t margin = b.Text("@@SleepMargin");
    const uint32_t marginValue = b.Text("3");
    const uint32_t colour = b.Text("@@DrawColour");
    const uint32_t colourValue = b.Text("0x00FF00");
    const uint32_t major = b.Text("@@VersionMajor");
    const uint32_t majorValue = b.Text("4");
    const uint32_t other = b.Text("name");
    const uint32_t otherValue = b.Text("value");
    // Bits 29, 30 and 31 stay clear and 32 is set. Copy-on-write follows its bit and ends up 0;
    // the other three switches are inverted, so strict numbers and the JSON end check stay on
    // while bit 32 turns g_MethodOtherIsCaller off.
    const uint64_t flags = (1ull << 15) | (1ull << 21) | (1ull << 27) | (1ull << 28) | (1ull << 32);
    const uint32_t at = WriteOptions(
        b, -1, 2, flags, 0x123456,
        {{margin, marginValue}, {colour, colourValue}, {major, majorValue}, {other, otherValue}});
    ASSERT_TRUE(Load(b, at));
    EXPECT_FALSE(g_OptionShowCursor);
    EXPECT_FALSE(g_OptionAltEnter);
    EXPECT_TRUE(g_OptionPauseInactive);
    EXPECT_TRUE(g_OptionErrorEndsGame);
    EXPECT_TRUE(g_CollisionCompatibility);
    // The collision code reads the same switch.
    EXPECT_TRUE(CollisionCompatibilityMode);
    EXPECT_TRUE(g_FileSandboxDisabled);
    EXPECT_EQ(ArrayCopyOnWrite, 0);
    EXPECT_EQ(StrictNumberParsing, 1);
    EXPECT_TRUE(g_JSONStrictEndCheck);
    EXPECT_FALSE(g_MethodOtherIsCaller);
    ResetValueSwitches();
    EXPECT_EQ(Window_GetColour(), 0x123456u);
    EXPECT_EQ(g_SleepMargin, 3);
    EXPECT_EQ(g_DrawColour, 0x00FF00u);
    EXPECT_EQ(g_DefaultDrawColour, 0x00FF00u);
    EXPECT_EQ(g_GameVersionMajor, 4);
    // Four records went in, but the three "@@" names were applied as settings and are not kept as
    // constants.
    ASSERT_EQ(GetOptionConstants().size(), 1u);
    EXPECT_EQ(GetOptionConstants()[0], (std::pair<std::string, std::string>{"name", "value"}));

    // The reset restores the first five and drops the constants; bit 27 stays.
    g_ShowErrorDialogs = false;
    OPTN_ResetOptions();
    EXPECT_TRUE(g_OptionShowCursor);
    EXPECT_TRUE(g_OptionAltEnter);
    EXPECT_FALSE(g_OptionPauseInactive);
    EXPECT_FALSE(g_OptionErrorEndsGame);
    // Cleared by hand just before the reset, so true here proves the reset writes it.
    EXPECT_TRUE(g_ShowErrorDialogs);
    EXPECT_TRUE(GetOptionConstants().empty());
    EXPECT_TRUE(g_CollisionCompatibility);

    // Live-wallpaper mode never leaves the sandbox.
    WallpaperMode = true;
    // The same bytes disabled the sandbox on the first load, so only the wallpaper switch makes
    // the difference.
    ASSERT_TRUE(Load(b, at));
    EXPECT_FALSE(g_FileSandboxDisabled);
}

// An unread layout is not a malformed one. A version other than 2 returns false, and a first word
// other than -1 returns true, but both leave the settings alone. Flags of 0 would have turned the
// cursor and Alt+Enter options off, so finding them on shows the body was skipped.
TEST_F(OptionsTest, OtherLayoutsReadNothing) {
    const struct {
        int32_t first;
        int32_t version;
        bool result;
    } cases[] = {{-1, 1, false}, {-1, 3, false}, {0, 2, true}, {5, 2, true}};
    for (const auto& c : cases) {
        Reset();
        Block b;
        const uint32_t at = WriteOptions(b, c.first, c.version, 0, 0x123456, {});
        EXPECT_EQ(Load(b, at), c.result);
        EXPECT_FALSE(OPTN_WasMalformed());
        EXPECT_TRUE(g_OptionShowCursor);
        EXPECT_TRUE(g_OptionAltEnter);
        EXPECT_EQ(Window_GetColour(), 0u);
    }
}

TEST_F(OptionsTest, MalformedChunksSetNothing) {
    Block b;
    const uint32_t name = b.Text("@@SleepMargin");
    // A constant whose value points past the block, a count past the chunk,
    // and a body shorter than its header.
    const uint32_t bad = WriteOptions(b, -1, 2, 0, 0, {{name, 0x7fffffff}});
    EXPECT_FALSE(Load(b, bad));
    EXPECT_TRUE(OPTN_WasMalformed());
    EXPECT_EQ(g_SleepMargin, 10);
    // Flags of 0 would have cleared this, so one bad record keeps the valid header fields from
    // being applied as well.
    EXPECT_TRUE(g_OptionShowCursor);

    Block c;
    const uint32_t at = WriteOptions(c, -1, 2, 0, 0, {});
    // Overwrites the low byte of the count. 255 records would need 2040 bytes, and the block ends
    // right after the count.
    c.bytes[at + 60] = 0xff; // count 255, no records
    EXPECT_FALSE(Load(c, at));
    EXPECT_TRUE(OPTN_WasMalformed());
    // Six bytes do not even cover the first two words of the body.
    EXPECT_FALSE(OPTN_LoadBlock(c.bytes.data() + at, 6, c.bytes.data(), c.bytes.size()));
    EXPECT_TRUE(OPTN_WasMalformed());
}

} // namespace
