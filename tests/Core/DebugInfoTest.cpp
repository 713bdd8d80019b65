// Source lines from the debug-information file's line tables and source
// texts, and the debugger's copy of the file.
#include "Core/Internal/DebugInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class DebugInfoTest : public ::testing::Test {
protected:
    void TearDown() override { DebugInfo_ResetState(); }
};

DebugLinePair At(uint32_t position) {
    return DebugLinePair{0, position};
}

TEST_F(DebugInfoTest, FindLineEntryTakesTheLastPairAtOrBelowTheOffset) {
    const std::vector<uint32_t> words = {0, 0, 8, 5, 20, 9};
    const auto* table = reinterpret_cast<const uint8_t*>(words.data());
    const auto size = static_cast<int32_t>(words.size() * 4);
    const struct {
        int32_t offset;
        int expected; // index of the pair, -1 for none
    } cases[] = {{0, 0}, {4, 0}, {8, 1}, {19, 1}, {20, 2}, {1000, 2}};
    for (const auto& c : cases) {
        const DebugLinePair* pair = DebugInfo_FindLineEntry(table, size, c.offset);
        ASSERT_NE(pair, nullptr) << c.offset;
        EXPECT_EQ(pair - reinterpret_cast<const DebugLinePair*>(table), c.expected) << c.offset;
    }
    const std::vector<uint32_t> late = {8, 1};
    EXPECT_EQ(DebugInfo_FindLineEntry(reinterpret_cast<const uint8_t*>(late.data()), 8, 4), nullptr);
    EXPECT_EQ(DebugInfo_FindLineEntry(nullptr, 8, 4), nullptr);
    EXPECT_EQ(DebugInfo_FindLineEntry(table, 0, 4), nullptr);
}

TEST_F(DebugInfoTest, PositionsMapToLinesAndDirectivesRenumberThem) {
    // Line 3 is one character and a directive; the line after it counts on.
    const char* directive = "a\nbb\nX#line scr_other 10\nfour\nfive";
    // The same directive at the very start of a line is not one.
    const char* atStart = "a\n#line scr_other 10\nc";
    // A directive without a number numbers its own line 0.
    const char* noNumber = "a\nX#line f\nc";
    // Positions count code points: "é" is one.
    const char* utf8 = "\xC3\xA9\xC3\xA9\nb";
    const struct {
        const char* text;
        uint32_t position;
        int32_t line;
        const char* file;
    } cases[] = {
        {"no newlines at all", 0, 1, ""},
        {"no newlines at all", 17, 1, ""},
        {"no newlines at all", 18, -1, ""}, // the end of the text
        {"no newlines at all", 500, -1, ""},
        {"ab\ncd", 1, 1, ""},
        {"ab\ncd", 2, 2, ""}, // exactly at the newline: the line after it
        {"ab\ncd", 4, 2, ""}, // after the last newline, before the end
        {directive, 0, 1, ""},
        {directive, 3, 2, ""},
        {directive, 5, 10, "scr_other"},
        {directive, 20, 10, "scr_other"},
        {directive, 25, 11, "scr_other"},
        {directive, 31, 12, "scr_other"},
        {atStart, 3, 2, ""},
        {atStart, 21, 3, ""},
        {noNumber, 3, 0, "f"},
        {noNumber, 11, 1, "f"},
        {utf8, 1, 1, ""},
        {utf8, 2, 2, ""},
        {utf8, 3, 2, ""},
        {utf8, 4, -1, ""},
    };
    for (const auto& c : cases) {
        const DebugLinePair pair = At(c.position);
        std::string file;
        EXPECT_EQ(DebugInfo_GetSourceLocation(&pair, c.text, &file), c.line) << c.text << " @" << c.position;
        EXPECT_EQ(file, c.file) << c.text << " @" << c.position;
    }
    EXPECT_EQ(DebugInfo_GetSourceLocation(nullptr, directive, nullptr), -1);
    const DebugLinePair pair = At(0);
    EXPECT_EQ(DebugInfo_GetSourceLocation(&pair, nullptr, nullptr), -1);
}

TEST_F(DebugInfoTest, TheSourceLineTextIsTheWholeLineCutAt255Bytes) {
    const std::string longLine = "x = 1\n" + std::string(300, 'y') + "\nz";
    const struct {
        std::string text;
        uint32_t position;
        std::string line;
    } cases[] = {
        {"first\nsecond\nthird", 0, "first"},
        {"first\nsecond\nthird", 8, "second"},
        {"first\nsecond\nthird", 5, "first"},  // at the newline, the line it ends
        {"first\nsecond\nthird", 99, "third"}, // past the end: the last line
        {longLine, 10, std::string(255, 'y')},
        {"\xC3\xA9t\xC3\xA9\n\xC3\xA9", 4, "\xC3\xA9"},
        // A code point that would not fit whole is left out.
        {std::string(254, 'a') + "\xC3\xA9", 0, std::string(254, 'a')},
    };
    for (const auto& c : cases) {
        const DebugLinePair pair = At(c.position);
        EXPECT_EQ(DebugInfo_GetSourceLineText(&pair, c.text.c_str()), c.line) << c.position;
    }
    EXPECT_STREQ(DebugInfo_GetSourceLineText(nullptr, "text"), "<unknown source line>");
}

TEST_F(DebugInfoTest, TheDebuggerGetsTheFileAsItWasLoaded) {
    std::vector<uint8_t> reply;
    Debug_SendVVDebug(reply);
    EXPECT_EQ(reply, (std::vector<uint8_t>{0xDE, 0xC0, 0x11, 0xBE, 12, 0, 0, 0, 0, 0, 0, 0}));
    const std::vector<uint8_t> file = {1, 2, 3, 4, 5};
    DebugInfo_SetFile(file.data(), file.size());
    reply.clear();
    Debug_SendVVDebug(reply);
    EXPECT_EQ(reply, (std::vector<uint8_t>{0xDE, 0xC0, 0x11, 0xBE, 13, 0, 0, 0, 1, 2, 3, 4, 5}));
}

} // namespace
