/*
 * Checks how the text of a command line becomes a list of tokens and a set of run options. The
 * tests hand ParseCommandLine a line and read the outcome from globals: g_CommandLine,
 * g_GameFileName, the separate switches and the parameter list. Those globals outlive a test, so
 * the fixture puts them back before and after each one. The tokenizer is also called on its own,
 * and the joining of arguments is checked by parsing the joined line again.
 */
#include "Run/CommandLine.h"
#include "Base/WallpaperMode.h"

#include "Base/DebugServices.h"
#include "Core/GC.h"
#include "Core/RuntimeOptions.h"
#include "Extensions/Extensions.h"
#include "Run/OptionsIni.h"
#include "Run/RunServices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> Arguments() {
    std::vector<std::string> out;
    for (int32_t i = 0; i < GetParameterCount(); ++i)
        out.emplace_back(GetParameterString(i));
    return out;
}

class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset() {
        g_CommandLine = CommandLineOptions{};
        // A parse keeps a game file name it finds set, so the name has to be cleared here by hand.
        g_GameFileName.clear();
        g_SleepMargin = 10;
        g_VertexBufferMethod = 0;
        g_TraceSwitch = false;
        g_Headless = false;
        g_VMTraceSwitch = false;
        WallpaperMode = false;
        g_ShowErrorDialogs = true;
        ParseCommandLine(nullptr);
        // -headless turns automatic collection off, so it is turned on again for the next test.
        GCSetAutomatic(true);
    }
};

TEST_F(CommandLineTest, TokensKeepQuotedBlanksAndDropQuotes) {
    struct Case {
        const char* line;
        std::vector<std::string> tokens;
    };
    // Quotes may open and close inside a token: x"y z"w is the one token "xy zw", written below as
    // two literals that the compiler joins. An empty pair of quotes makes an empty token, while
    // blanks alone make none.
    const Case cases[] = {
        {"runner -game \"my game/data.win\"", {"runner", "-game", "my game/data.win"}},
        {"  a\tb\r\nc  ", {"a", "b", "c"}},
        {"x\"y z\"w",
         {"x"
          "y zw"}},
        {"\"\" next", {"", "next"}},
        {"", {}},
        {"   ", {}},
    };
    for (const Case& c : cases) {
        ParseCommandLine(c.line);
        EXPECT_EQ(Arguments(), c.tokens) << c.line;
        // Splitting alone finds the same tokens and leaves the list alone.
        EXPECT_EQ(SplitCommandLine(c.line), c.tokens) << c.line;
        EXPECT_EQ(Arguments(), c.tokens) << c.line;
    }
}

TEST_F(CommandLineTest, NextTokenReturnsPositionAfterTokenAndStopsAtEnd) {
    // This empties the parameter list. NextCommandLineToken adds each token it finds to that list,
    // so the count of 2 at the end depends on it.
    ParseCommandLine(nullptr);
    std::string token;
    const std::string line = "ab  cd";
    size_t pos = NextCommandLineToken(0, line, &token);
    EXPECT_EQ(token, "ab");
    EXPECT_EQ(pos, 2u);
    // The position 2 is that of the first blank, so this call has to skip both blanks itself.
    pos = NextCommandLineToken(pos, line, &token);
    EXPECT_EQ(token, "cd");
    EXPECT_EQ(pos, line.size());
    EXPECT_EQ(NextCommandLineToken(pos, line, &token), pos);
    EXPECT_EQ(token, "");
    EXPECT_EQ(GetParameterCount(), 2);
}

TEST_F(CommandLineTest, LongTokensAreCutAndTheListHoldsAtMostAHundred) {
    std::string line(5000, 'x');
    for (int i = 0; i < 120; ++i)
        line += " t";
    ParseCommandLine(line.c_str());
    // The line holds 121 tokens, the long one first; the last 21 are dropped.
    ASSERT_EQ(GetParameterCount(), kCommandLineArgumentMax);
    EXPECT_EQ(std::string(GetParameterString(0)).size(), kCommandLineTokenMax - 1);
    EXPECT_EQ(GetParameterString(100), nullptr);
    EXPECT_EQ(GetParameterString(-1), nullptr);
}

TEST_F(CommandLineTest, OptionsSetTheirValues) {
    ParseCommandLine(
        "runner -trace -vmtrace -noerrors -noaudio -inawindow -headless -nodirectinput -wallpaper "
        "-game \"a b.win\" -exit next.win -sleepmargin 4 -novb -profiledump prof.txt 7 "
        "-minidumpdir dumps -record rec.bin -unknown -dir ignored -monitor 2");
    EXPECT_TRUE(g_TraceSwitch);
    EXPECT_TRUE(g_VMTraceSwitch);
    EXPECT_FALSE(g_ShowErrorDialogs);
    EXPECT_TRUE(g_CommandLine.noAudio);
    EXPECT_TRUE(g_CommandLine.inAWindow);
    EXPECT_TRUE(g_Headless);
    EXPECT_TRUE(g_GC.headless); // a full collection does nothing
    EXPECT_FALSE(g_GC.automatic);
    EXPECT_TRUE(g_CommandLine.noDirectInput);
    EXPECT_TRUE(WallpaperMode);
    EXPECT_EQ(g_GameFileName, "a b.win");
    EXPECT_EQ(g_CommandLine.exitGame, "next.win");
    EXPECT_EQ(g_SleepMargin, 4);
    EXPECT_TRUE(g_CommandLine.sleepMarginGiven);
    EXPECT_EQ(g_VertexBufferMethod, 2);
    EXPECT_TRUE(g_CommandLine.vertexBufferFixed);
    EXPECT_EQ(g_CommandLine.profileDumpFile, "prof.txt");
    EXPECT_EQ(g_CommandLine.profileDumpCount, 7);
    EXPECT_EQ(g_CommandLine.minidumpDir, "dumps");
    EXPECT_TRUE(g_CommandLine.recording);
    EXPECT_EQ(g_CommandLine.recordFile, "rec.bin");
    EXPECT_EQ(g_CommandLine.monitorMode, 1);
    EXPECT_EQ(g_CommandLine.monitorIndex, 2);
    // Every token is kept, values and unknown options included.
    EXPECT_EQ(GetParameterCount(), 28);
    // Index 9 is -game, so index 10 is its value, with the blank kept and the quotes gone.
    EXPECT_STREQ(GetParameterString(10), "a b.win");
}

TEST_F(CommandLineTest, ValuesComeFromTheNextTokenWhateverItLooksLike) {
    ParseCommandLine("runner -game -headless");
    EXPECT_EQ(g_GameFileName, "-headless");
    // The token was used up as a value and does not act as an option as well.
    EXPECT_FALSE(g_Headless);
    ParseCommandLine("runner -game a.win -game");
    EXPECT_EQ(g_GameFileName, ""); // a value missing at the end is empty
}

TEST_F(CommandLineTest, MonitorModes) {
    const struct {
        const char* value;
        int32_t mode;
        int32_t index;
    } cases[] = {{"span", 2, 0}, {"main", 0, 0}, {"3", 1, 3}, {"other", 1, 0}};
    // A value other than span and main is read as a number in mode 1, so "other" gives index 0.
    for (const auto& c : cases) {
        g_CommandLine = CommandLineOptions{};
        ParseCommandLine((std::string("runner -monitor ") + c.value).c_str());
        EXPECT_EQ(g_CommandLine.monitorMode, c.mode) << c.value;
        EXPECT_EQ(g_CommandLine.monitorIndex, c.index) << c.value;
    }
}

TEST_F(CommandLineTest, DebugCountsOnlyBeforeAnyGameFileIsKnown) {
    ParseCommandLine("runner -debug -game x.win");
    EXPECT_TRUE(g_DebugMode);
    EXPECT_EQ(g_DebugOverlayState, 0x40000002u);
    // The name x.win would outlast the next parse and turn -debug off by itself; with it cleared,
    // only the order within the line decides.
    g_GameFileName.clear();
    ParseCommandLine("runner -game x.win -debug");
    EXPECT_FALSE(g_DebugMode);
    EXPECT_EQ(g_DebugOverlayState, 0u);
    // A default game file known before parsing also disables it.
    g_GameFileName = "/exe/data.win";
    ParseCommandLine("runner -debug");
    EXPECT_FALSE(g_DebugMode);
}

TEST_F(CommandLineTest, ResetClearsTheRunOptions) {
    ParseCommandLine("runner -noaudio -inawindow -oldexec -record r -audiodebug");
    EXPECT_EQ(g_DebugOverlayState, 0x40000010u);
    EXPECT_TRUE(g_OldExec);
    // A second parse starts from the defaults and does not add to the first one's options.
    ParseCommandLine("runner");
    EXPECT_FALSE(g_CommandLine.noAudio);
    EXPECT_FALSE(g_CommandLine.inAWindow);
    EXPECT_FALSE(g_CommandLine.recording);
    EXPECT_FALSE(g_OldExec);
    EXPECT_EQ(g_DebugOverlayState, 0u);
    EXPECT_EQ(GetParameterCount(), 1);
}

TEST_F(CommandLineTest, JoinedArgumentsTokenizeBack) {
    const char* argv[] = {"/bin/runner", "-game", "with blank.win", "", "tab\there"};
    // The empty argument and those with a blank or a tab come back whole only if the join quotes
    // them; bare, they would vanish or split.
    const std::string line = JoinCommandLine(5, const_cast<char**>(argv));
    ParseCommandLine(line.c_str());
    EXPECT_EQ(Arguments(),
              (std::vector<std::string>{"/bin/runner", "-game", "with blank.win", "", "tab\there"}));
}

} // namespace
