/*
 * Runs the UTF-8 helpers over small tables of byte strings and compares code points, byte counts,
 * cursor positions and result texts with values worked out in the tests. Helpers that hand back an
 * allocated block go through Take, which copies the text and frees the block. Case mapping depends
 * on the process-wide locale, so the test that needs it switches the locale through Utf8Locale,
 * whose destructor puts the former one back.
 */
#include "Base/UTF8.h"

#include "Platform/MemoryManager.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Takes a helper's block and frees it.
std::string Take(char* block) {
    // An ASSERT macro cannot be used in a function that returns a value, so the failure is
    // recorded here and the next line keeps the string constructor away from a null pointer.
    EXPECT_NE(block, nullptr);
    if (block == nullptr) return "<null>";
    std::string text(block);
    MemoryManager::Free(block);
    return text;
}

// The character types the runner selects at start-up, for one test.
class Utf8Locale {
public:
    Utf8Locale() {
        const char* current = std::setlocale(LC_CTYPE, nullptr);
        // setlocale may overwrite the string it returned on its next call, so the name is copied
        // before the locale is switched.
        m_saved = current != nullptr ? current : "C";
        // A null result means the system has no such locale; the former one then stays in force
        // and Ok() returns false.
        m_ok = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
    }
    ~Utf8Locale() { std::setlocale(LC_CTYPE, m_saved.c_str()); }
    bool Ok() const { return m_ok; }

private:
    std::string m_saved;
    bool m_ok;
};

TEST(UTF8Test, DecodesByLeadByteAndAdvances) {
    struct Case {
        const char* text;
        uint32_t codePoint;
        int bytes;
    };
    // For E2 82 AC the payload bits are 0x2, 0x02 and 0x2C: 0x2000 + 0x80 + 0x2C = 0x20AC.
    const Case cases[] = {
        {"A", 0x41, 1},
        {"\xC3\xA9", 0xE9, 2},
        {"\xE2\x82\xAC", 0x20AC, 3},
        {"\xF0\x9F\x98\x80", 0x1F600, 4},
        // Continuation bytes are not checked: a stray one leads 2 or 3 bytes.
        {"\x80\x41", (0x80 & 0x1F) << 6 | (0x41 & 0x3F), 2},
        {"\xA0\x41\x42", (0xA0 & 0x0F) << 12 | (0x41 & 0x3F) << 6 | (0x42 & 0x3F), 3},
        {"\xF8\x41\x42", (0xF8 & 0x0F) << 12 | (0x41 & 0x3F) << 6 | (0x42 & 0x3F), 3},
    };
    for (const Case& c : cases) {
        const char* cursor = c.text;
        EXPECT_EQ(UTF8GetChar(&cursor), c.codePoint) << c.text;
        EXPECT_EQ(cursor - c.text, c.bytes) << c.text;
        EXPECT_EQ(UTF8PeekChar(c.text), c.codePoint);
        EXPECT_EQ(UTF8SequenceLength(static_cast<uint8_t>(c.text[0])), c.bytes);
    }
}

TEST(UTF8Test, TerminatorAndCutSequencesNeverStepPastTheEnd) {
    // At the terminator: 0, and the cursor one past the NUL.
    const char empty[] = "";
    const char* cursor = empty;
    EXPECT_EQ(UTF8GetChar(&cursor), 0u);
    EXPECT_EQ(cursor, empty + 1);

    // A sequence cut by the NUL stops on the NUL; the next read gives 0.
    const char* cut[] = {"\xE2\x82", "\xF0\x9F", "\xC3", "\xF0"};
    for (const char* text : cut) {
        const char* p = text;
        // The decoded value of a cut sequence is left unchecked; what matters is that E2 82 moves
        // the cursor by 2 and not by the 3 its lead byte announces.
        UTF8GetChar(&p);
        EXPECT_EQ(p, text + std::strlen(text)) << std::strlen(text);
        EXPECT_EQ(UTF8GetChar(&p), 0u);
        EXPECT_EQ(UTF8Next(text), text + std::strlen(text));
    }
    // UTF8Next stays on the terminator, while UTF8GetChar above moves one past it, so a loop over
    // UTF8GetChar has to stop at the first 0.
    EXPECT_EQ(UTF8Next(empty), empty);
}

TEST(UTF8Test, EncodesAtEveryLengthBoundary) {
    struct Case {
        uint32_t codePoint;
        const char* bytes;
    };
    // The values sit on both sides of each change in length: 0x7F still takes one byte and 0x80
    // takes two, 0xFFFF takes three and 0x10000 four.
    const Case cases[] = {
        {0x00, ""},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const Case& c : cases) {
        // The longest sequence has 4 bytes, so the zeroed buffer still ends the text when
        // UTF8PeekChar reads it back.
        char buffer[8] = {};
        char* cursor = buffer;
        UTF8PutChar(&cursor, c.codePoint);
        // Code point 0 is written as one NUL byte, which strlen would count as 0; memcmp then
        // compares it with the terminator of the empty literal.
        const size_t expected = c.codePoint == 0 ? 1 : std::strlen(c.bytes);
        EXPECT_EQ(static_cast<size_t>(cursor - buffer), expected) << c.codePoint;
        EXPECT_EQ(std::memcmp(buffer, c.bytes, expected), 0) << c.codePoint;
        EXPECT_EQ(UTF8PeekChar(buffer), c.codePoint);
    }
}

TEST(UTF8Test, LengthCountsNonContinuationBytesAtAnyAlignment) {
    EXPECT_EQ(UTF8Length(nullptr), 0);
    EXPECT_EQ(UTF8Length(""), 0);
    EXPECT_EQ(UTF8Length("abc"), 3);
    EXPECT_EQ(UTF8Length("h\xC3\xA9llo"), 5);
    EXPECT_EQ(UTF8Length("\xF0\x9F\x98\x80\xE2\x82\xAC"), 2);

    // Mixed text long enough for the word loop, read from every offset of
    // an 8-byte word, against a plain byte count.
    std::string unit = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
    std::string text;
    for (int i = 0; i < 9; ++i)
        text += unit;
    // The text has 9 times 11 = 99 bytes; with its NUL and a shift of up to 7 it needs 107, so 16
    // spare bytes are enough.
    std::vector<char> storage(text.size() + 16);
    for (size_t shift = 0; shift < 8; ++shift) {
        char* start = storage.data() + shift;
        std::memcpy(start, text.c_str(), text.size() + 1);
        // A cut may fall inside a sequence: the first 7 bytes are a, C3 A9, E2 82 AC and the lead
        // byte F0, which gives 4, as a lone lead byte counts too.
        for (size_t cut = 0; cut <= text.size(); cut += 7) {
            const char saved = start[cut];
            start[cut] = 0;
            int32_t expected = 0;
            for (size_t i = 0; i < cut; ++i)
                expected += (static_cast<unsigned char>(start[i]) & 0xC0) != 0x80 ? 1 : 0;
            EXPECT_EQ(UTF8Length(start), expected) << shift << " " << cut;
            EXPECT_EQ(UTF8LengthN(start, cut), expected);
            // Without the byte put back, UTF8Length would stop at this cut in the later, longer
            // rounds.
            start[cut] = saved;
        }
    }
}

TEST(UTF8Test, CompareNStopsAtTheCountOrAtTheCommonEnd) {
    struct Case {
        const char* a;
        const char* b;
        int32_t n;
        int32_t expected;
    };
    // The result is the difference of the first unequal code points, so "abc" against "abd" gives
    // 99 - 100 = -1. Where one text ends first its NUL takes part: "ab" against "abc" gives 0 -
    // 99.
    const Case cases[] = {
        {"abc", "abc", 3, 0},
        {"abc", "abd", 3, 'c' - 'd'},
        {"abc", "abd", 2, 0},         // the second pair is the last compared
        {"abc", "xbc", 0, 'a' - 'x'}, // below 2: only the first pair
        {"abc", "abc", 1, 0},
        {"ab", "ab", 10, 0}, // both end together first
        {"ab", "abc", 10, -'c'},
        {"\xC3\xA9", "e", 1, 0xE9 - 'e'},
        {"a\xE2\x82\xAC", "a\xE2\x82\xAC", 5, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UTF8CompareN(c.a, c.b, c.n), c.expected) << c.a << " / " << c.b << " / " << c.n;
}

// Folding only decides whether two characters match. Once they differ, the unfolded code points
// are subtracted: "a" against "B" gives 97 - 66 = 31, although the folded letters would sort the
// other way.
TEST(UTF8Test, CompareNoCaseFoldsThroughTheWideCharacterMapping) {
    Utf8Locale locale;
    // Outside a UTF-8 locale the wide mapping need not fold U+00C0 to U+00E0, so the test ends
    // here when the locale is missing.
    ASSERT_TRUE(locale.Ok());
    EXPECT_EQ(UTF8CompareNoCase("Hello", "hELLO"), 0);
    // The literals are split because b and B are hex digits and would otherwise become part of the
    // escape before them.
    EXPECT_EQ(UTF8CompareNoCase("\xC3\x80"
                                "b",
                                "\xC3\xA0"
                                "B"),
              0);
    // A difference keeps the sign of the stored code points.
    EXPECT_EQ(UTF8CompareNoCase("a", "B"), 'a' - 'B');
    EXPECT_EQ(UTF8CompareNoCase("ab", "a"), 'b');
    EXPECT_EQ(UTF8CompareNoCase("", ""), 0);
}

TEST(UTF8Test, FindLastOfScansBackByCodePoint) {
    const char path[] = "dir\\sub/fi\xC3\xA9le";
    EXPECT_EQ(UTF8FindLastOf(path, '/', '\\'), path + 7);
    EXPECT_EQ(UTF8FindLastOf(path, '\\', '\\'), path + 3);
    // The two-byte character is matched as one code point, and the result points at its lead byte,
    // C3 at offset 10.
    EXPECT_EQ(UTF8FindLastOf(path, 0xE9, 0xE9), path + 10);
    EXPECT_EQ(UTF8FindLastOf(path, '.', '.'), nullptr);
    // The terminator takes part in the search, so looking for 0 finds the end of the text before
    // the scan gets back to the slash.
    EXPECT_EQ(UTF8FindLastOf(path, 0, '/'), path + std::strlen(path));
    EXPECT_EQ(UTF8FindLastOf("", '/', '/'), nullptr);
    const char slash[] = "/";
    EXPECT_EQ(UTF8FindLastOf(slash, '/', '/'), slash);
}

TEST(UTF8Test, WhiteSpaceSet) {
    const uint32_t white[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680, 0x180E,
                              0x2000, 0x2005, 0x200D, 0x2028, 0x2029, 0x202F, 0x205F, 0x2060, 0x3000, 0xFEFF};
    // Several of these lie right beside a member: 0x08 and 0x0E around 0x09 to 0x0D, 0x1FFF before
    // 0x2000 and 0x200E after 0x200D.
    const uint32_t other[] = {0x00, 0x08, 0x0E,   0x1F,   0x21,   'a',   0x84,
                              0x86, 0x9F, 0x1FFF, 0x200E, 0x2030, 0x3001};
    for (uint32_t c : white) {
        char buffer[8] = {};
        char* cursor = buffer;
        // The check reads UTF-8 text and not a number, so each code point is encoded first.
        UTF8PutChar(&cursor, c);
        EXPECT_TRUE(IsUnicodeWhiteSpace(buffer)) << std::hex << c;
    }
    for (uint32_t c : other) {
        char buffer[8] = {};
        char* cursor = buffer;
        UTF8PutChar(&cursor, c);
        EXPECT_FALSE(IsUnicodeWhiteSpace(buffer)) << std::hex << c;
    }
}

TEST(UTF8Test, FormatPlaceholders) {
    struct Case {
        const char* format;
        std::vector<const char*> values;
        const char* expected;
    };
    // Braces that form no valid index are copied as they are. In "{{0}}" the first brace is plain
    // text, {0} becomes a and the last brace is plain again; "{01}" stays because of its leading
    // zero.
    const Case cases[] = {
        {"{0}-{1}-{0}", {"a", "2"}, "a-2-a"},
        {"{2}", {"a"}, "{2}"},
        {"{x}{0}", {"5"}, "{x}5"},
        {"plain", {}, "plain"},
        {"{0}", {}, "{0}"},
        {"{", {"a"}, "{"},
        {"{0", {"a"}, "{0"},
        {"{01}{00}", {"a", "b"}, "{01}{00}"},
        {"{{0}}", {"a"}, "{a}"},
        // An inserted text is never scanned again.
        {"{0}{1}", {"{1}", "b"}, "{1}b"},
        {"\xC3\xA9{0}\xE2\x82\xAC", {"\xF0\x9F\x98\x80"}, "\xC3\xA9\xF0\x9F\x98\x80\xE2\x82\xAC"},
        {"{0}", {nullptr}, ""},
        // A lead byte steps over the bytes of its sequence, braces included.
        {"\xC3{0}", {"a"}, "\xC3{0}"},
    };
    for (const Case& c : cases) {
        // No expected text is 99 bytes long, so a call that fails to write the length is noticed.
        uint32_t length = 99;
        const std::string text = Take(
            FormatPlaceholders(c.format, c.values.data(), static_cast<int32_t>(c.values.size()), &length));
        EXPECT_EQ(text, c.expected) << c.format;
        EXPECT_EQ(length, text.size());
    }
}

TEST(UTF8Test, FormatPlaceholdersReachesHighIndicesAndLongOutput) {
    std::vector<std::string> storage;
    std::vector<const char*> values;
    for (int i = 0; i < 1200; ++i)
        storage.push_back(std::string("v").append(std::to_string(i)));
    // The pointers are taken only after storage has stopped growing; a reallocation would move the
    // short strings and leave earlier c_str() pointers dangling.
    for (const std::string& s : storage)
        values.push_back(s.c_str());
    // With 1200 values the last index is 1199, so {1200} stays in the text.
    EXPECT_EQ(Take(FormatPlaceholders("{10}|{999}|{1199}|{1200}", values.data(), 1200)),
              "v10|v999|v1199|{1200}");
    // Far more output than the first reservation.
    std::string format;
    std::string expected;
    // The 300 indices have 790 digits, and a v and a comma for each bring the output to 1390
    // bytes.
    for (int i = 0; i < 300; ++i) {
        format.append("{").append(std::to_string(i)).append("},");
        expected.append("v").append(std::to_string(i)).append(",");
    }
    EXPECT_EQ(Take(FormatPlaceholders(format.c_str(), values.data(), 1200)), expected);
}

TEST(UTF8Test, ReplaceSubstring) {
    struct Case {
        const char* text;
        const char* search;
        const char* replacement;
        bool all;
        const char* expected;
    };
    // After a match the search goes on behind it, so "aaa" with "aa" replaced gives "ba": the
    // second a is not used twice. An empty search text changes nothing.
    const Case cases[] = {
        {"aaa", "aa", "b", true, "ba"},
        {"aaa", "a", "b", false, "baa"},
        {"abc", "", "x", true, "abc"},
        {"abc", "abcd", "x", true, "abc"},
        {"abcabc", "bc", "", true, "aa"},
        {"abcabc", "abc", "X", true, "XX"},
        {"", "a", "b", true, ""},
        {"h\xC3\xA9llo w\xC3\xA9", "\xC3\xA9", "e", true, "hello we"},
        {"x-y-z", "-", "\xE2\x82\xAC", true, "x\xE2\x82\xACy\xE2\x82\xACz"},
        // A search text that starts inside a sequence only matches at the start.
        {"\xC3\xA9", "\xA9", "!", true, "\xC3\xA9"},
    };
    for (const Case& c : cases) {
        uint32_t length = 99;
        const std::string text = Take(ReplaceSubstring(c.text, c.search, c.replacement, c.all, &length));
        EXPECT_EQ(text, c.expected) << c.text << " / " << c.search;
        EXPECT_EQ(length, text.size());
    }
    // Growth far past the first block.
    const std::string big(1000, 'r');
    std::string expected;
    for (int i = 0; i < 10; ++i)
        expected += big + ".";
    // Ten insertions of 1000 bytes plus ten dots turn 20 bytes into 10010.
    EXPECT_EQ(Take(ReplaceSubstring("x.x.x.x.x.x.x.x.x.x.", "x", big.c_str(), true)), expected);
}

} // namespace
