/*
 * Checks what console output turns into on its way to standard output, the listener, the output
 * files and the debug string channel, and how the in-memory error console gathers text. Most tests
 * capture standard output, print through the global DebugConsole or OutputConsole and compare the
 * captured text. The listener, the files and the debug switch outlive a test, so a test that sets
 * one switches it off again before it ends. The error console and the dummy console are local
 * objects and need no such care.
 */
#include "Platform/Console.h"
#include "ConsoleListenerSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// Opened as binary so that "\r\n" comes back byte for byte. A file that cannot be opened reads as
// an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string g_listened;
// Pieces are joined without a separator, so the tests see the text and its order but not how it
// was split into calls.
void Listener(const char* text) {
    g_listened += text;
}

// Pairs are taken from left to right and each becomes one "\n". In "x\n\r\ny" the "\n\r" is the
// first pair and the "\n" left over stands alone, which gives two line ends.
TEST(ConsoleTest, StandardOutputCollapsesLineEndingPairs) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a\r\nb\n\rc", "a\nb\nc"}, {"plain\n", "plain\n"},
        {"\r\n\r\n", "\n\n"},     // two pairs, not one "\n\r" in the middle
        {"lone\rcr", "lone\rcr"}, // a carriage return alone is kept
        {"x\n\r\ny", "x\n\ny"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        // The case goes in as an argument, so its text is never read as a format.
        DebugConsole->Output("%s", c.in);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out) << "input: " << c.in;
    }
}

TEST(ConsoleTest, LongLinesAreCutTo4095Characters) {
    std::string longText(5000, 'x');
    testing::internal::CaptureStdout();
    int32_t length = OutputConsole->Output("%s", longText.c_str());
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.size(), 4095u);
    EXPECT_EQ(length, 5000); // the formatted length, as printf reports it
}

TEST(ConsoleTest, BatchedLinesAllArriveInOrderWhenTheLastScopeEnds) {
    testing::internal::CaptureStdout();
    {
        // The capture is read only after this outer scope has closed, since the batched text need
        // not have been printed earlier. Lines from both consoles share one order, and the "\r\n"
        // of the inner scope is still collapsed.
        ConsoleBatchScope outer;
        DebugConsole->Output("one %d\n", 1);
        {
            ConsoleBatchScope inner;
            OutputConsole->Output("two\r\n");
        }
        DebugConsole->Output("%s", "three\n");
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "one 1\ntwo\nthree\n");
}

TEST(ConsoleTest, NullFormatEmitsNothing) {
    testing::internal::CaptureStdout();
    // The result is 1 although nothing is printed, so it is no count of characters here.
    EXPECT_EQ(DebugConsole->Output(nullptr), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(ConsoleTest, ListenerAndOutputFilesReceiveEachLine) {
    // A writable array rather than a pointer to a literal, because mkdtemp replaces the X
    // characters in place.
    char dir[] = "/tmp/console-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string debugPath = std::string(dir) + "/debug.txt";
    std::string outputPath = std::string(dir) + "/output.txt";
    // The flag picks the console: true for DebugConsole's file, false for OutputConsole's. The
    // listener has no such split and hears both.
    SetConsoleOutputFile(true, debugPath.c_str());
    SetConsoleOutputFile(false, outputPath.c_str());
    g_listened.clear();
    SetConsoleListener(ConsoleListenerOf<&Listener>());

    // Captured only to keep these lines out of the test run's own output; the text is thrown away.
    testing::internal::CaptureStdout();
    DebugConsole->Output("first %d\r\n", 1);
    DebugConsole->Output("second\n");
    OutputConsole->Output("to output\n");
    testing::internal::GetCapturedStdout();

    SetConsoleListener(nullptr);
    SetConsoleOutputFile(true, nullptr);
    SetConsoleOutputFile(false, nullptr);

    // Files get the text as formatted; only standard output is normalised.
    EXPECT_EQ(ReadFile(debugPath), "first 1\r\nsecond\n");
    EXPECT_EQ(ReadFile(outputPath), "to output\n");
    EXPECT_EQ(g_listened, "first 1\r\nsecond\nto output\n");

    // After switching the file off nothing more is appended.
    testing::internal::CaptureStdout();
    DebugConsole->Output("third\n");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ReadFile(debugPath), "first 1\r\nsecond\n");

    std::remove(debugPath.c_str());
    std::remove(outputPath.c_str());
    // rmdir removes only an empty directory, so both files have to be deleted first.
    rmdir(dir);
}

TEST(ConsoleTest, UnwritableOutputFileIsSkipped) {
    // The directory does not exist, so the file cannot be opened; the line must reach standard
    // output all the same.
    SetConsoleOutputFile(true, "/nonexistent-dir/for/sure/log.txt");
    testing::internal::CaptureStdout();
    DebugConsole->Output("still printed\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "still printed\n");
    SetConsoleOutputFile(true, nullptr);
}

TEST(ConsoleTest, DebugStringChannelFollowsItsSwitch) {
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    // The channel shows up on standard error. The switch is read for each line, so only the line
    // printed while it is on arrives there.
    SetOutputDebugString(true);
    DebugConsole->Output("seen\n");
    SetOutputDebugString(false);
    DebugConsole->Output("unseen\n");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "seen\n");
}

TEST(ConsoleTest, DummyConsoleDiscards) {
    DummyConsole console;
    testing::internal::CaptureStdout();
    // Returns 0, unlike the null format above, and still reports itself as available.
    EXPECT_EQ(console.Output("nothing %d", 5), 0);
    EXPECT_TRUE(console.IsAvailable());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(ErrStreamConsoleTest, AppendsAndReturnsEachPiece) {
    TErrStreamConsole console;
    EXPECT_STREQ(console.GetText(), "");
    // Printf returns just the piece it added, while GetText returns everything so far. Each piece
    // is checked before the next call adds to the buffer.
    const char* first = console.Printf("error %s", "here");
    EXPECT_STREQ(first, "error here");
    const char* second = console.Printf(" at line %d\n", 12);
    EXPECT_STREQ(second, " at line 12\n");
    console.Output("%s", "stack");
    EXPECT_STREQ(console.GetText(), "error here at line 12\nstack");
}

TEST(ErrStreamConsoleTest, GrowsByPieceLengthPlus1024) {
    TErrStreamConsole console;
    const std::string piece(16000, 'p');
    std::string expected;
    for (int i = 0; i < 6; ++i) {
        console.Printf("%s", piece.c_str());
        expected += piece;
    }
    EXPECT_EQ(console.GetCapacity(),
              TErrStreamConsole::kInitialCapacity); // 96,000 + 16,000 + 2 would overflow
    // The seventh piece forces the growth: the capacity rises by 16,000 + 1,024 = 17,024 and is
    // not doubled. The comparison after it shows that the 96,000 characters already held survive
    // the move.
    console.Printf("%s", piece.c_str());
    expected += piece;
    EXPECT_EQ(console.GetCapacity(), TErrStreamConsole::kInitialCapacity + 16000 + 1024);
    EXPECT_EQ(std::string(console.GetText()), expected);
}

} // namespace
