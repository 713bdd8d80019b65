// The INI reader's rules, told by the text a parsed file writes back: byte
// order marks, comments, quotes, blanks, empty values, repeated sections and
// keys; the write order of sections and keys; values that hold quote marks
// reading back whole.
#include "Storage/IniFile.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Turns a text into an IniFile and back, so that the reader's rules show in the text written. The
// writer gives one form whatever the input looked like: CR LF line ends and quoted values, with
// dropped lines simply absent. The tests after the table use IniFile directly for lookups, edits,
// the dirty state and saving. Each works on files of its own, so their order does not matter.
std::string Reparsed(const std::string& text) {
    IniFile file;
    file.LoadFromText(text.data(), text.size());
    return file.BuildText();
}

TEST(IniFileTest, ParseTable) {
    const struct {
        const char* name;
        // These are std::string and not const char* because one row holds a NUL byte; its explicit
        // lengths, 10 and 14, count that byte, where a plain literal would be cut off at it.
        std::string text;
        std::string written;
    } cases[] = {
        {"byte order mark, comments, LF", "\xEF\xBB\xBF; top\n[a]\n# note\nk=v\n", "[a]\r\nk=\"v\"\r\n"},
        {"CR LF", "[a]\r\n; note\r\nk=v\r\n", "[a]\r\nk=\"v\"\r\n"},
        {"blanks around key and value", "[a]\n  k \t=  v w  \n", "[a]\r\nk=\"v w\"\r\n"},
        {"double quotes keep blanks", "[a]\nk=\"  v  \" rest ; of line\nj=1\n",
         "[a]\r\nk=\"  v  \"\r\nj=\"1\"\r\n"},
        {"single quotes", "[a]\nk='x y'\n", "[a]\r\nk=\"x y\"\r\n"},
        {"unclosed quote ends at the line", "[a]\nk=\"abc\nj=2\n", "[a]\r\nk=\"abc\"\r\nj=\"2\"\r\n"},
        {"comment after a plain value", "[a]\nk=v   ; note\nj=w#x\n", "[a]\r\nk=\"v\"\r\nj=\"w\"\r\n"},
        {"empty values dropped", "[a]\nk=\nc= ; note\nj=1\ne=", "[a]\r\nj=\"1\"\r\n"},
        {"repeated section adds nothing", "[a]\nk=1\n[b]\nm=2\n[a]\nk=9\nn=3\n[c]\n",
         "[a]\r\nk=\"1\"\r\n[b]\r\nm=\"2\"\r\n[c]\r\n"},
        {"first key wins", "[a]\nk=1\nk=2\n", "[a]\r\nk=\"1\"\r\n"},
        {"case matters, file order kept", "[b]\n[A]\nk=1\n[a]\nk=2\n",
         "[b]\r\n[A]\r\nk=\"1\"\r\n[a]\r\nk=\"2\"\r\n"},
        {"keys before the first section", "k=1\n[s]\n", "[s]\r\n"},
        {"no header", "k=1\nj=2\n", ""},
        {"header name as it stands", "[ a b ]\nk=1\n", "[ a b ]\r\nk=\"1\"\r\n"},
        {"unclosed header", "[a]\nk=1\n[b", "[a]\r\nk=\"1\"\r\n"},
        {"line without '='", "[a]\nnothing here\n", "[a]\r\n"},
        {"partial byte order mark", "\xEF\xBBx[a]\nk=1", "[a]\r\nk=\"1\"\r\n"},
        {"NUL bytes are text", std::string("[a]\nk=x\0y\n", 10), std::string("[a]\r\nk=\"x\0y\"\r\n", 14)},
        {"empty text", "", ""},
    };
    // In the repeated section row, the second [a] loses both k=9 and the new key n=3, so its keys
    // are skipped as a whole and not merged one by one.
    for (const auto& c : cases)
        EXPECT_EQ(Reparsed(c.text), c.written) << c.name;
}

TEST(IniFileTest, LookupsAreExact) {
    IniFile file;
    file.LoadFromString("[Sec]\nKey=1\n");
    ASSERT_NE(file.ReadString("Sec", "Key"), nullptr);
    EXPECT_STREQ(file.ReadString("Sec", "Key"), "1");
    EXPECT_EQ(file.ReadString("sec", "Key"), nullptr);
    EXPECT_EQ(file.ReadString("Sec", "key"), nullptr);
    EXPECT_EQ(file.FindSection("SEC"), nullptr);
    // A null section name finds nothing and must not crash.
    EXPECT_EQ(file.ReadString(nullptr, "Key"), nullptr);
    // Loading and looking up do not count as changes.
    EXPECT_FALSE(file.IsDirty());
}

// Sections read keep their order, new ones follow; a key deleted and written
// again moves to the end of its section.
TEST(IniFileTest, WriteOrder) {
    IniFile file;
    file.LoadFromString("[z]\nb=1\na=2\n[y]\nc=3\n");
    EXPECT_TRUE(file.WriteString("x", "n", "4"));
    EXPECT_TRUE(file.WriteString("z", "c", "5"));
    // Overwriting a key keeps its place: b stays first in [z], ahead of c, which was added before
    // this write.
    EXPECT_TRUE(file.WriteString("z", "b", "6"));
    EXPECT_TRUE(file.DeleteKey("z", "a"));
    // The result tells whether there was something to delete, so the second try gives false.
    EXPECT_FALSE(file.DeleteKey("z", "a"));
    EXPECT_TRUE(file.WriteString("z", "a", "7"));
    EXPECT_TRUE(file.DeleteSection("y"));
    EXPECT_FALSE(file.DeleteSection("y"));
    // A null value is stored as an empty one and the write succeeds. The section y, deleted just
    // above, is made anew and so lands after x.
    EXPECT_TRUE(file.WriteString("y", "c", nullptr));
    // A null section or key is refused, and the text below shows no trace of either write.
    EXPECT_FALSE(file.WriteString(nullptr, "k", "v"));
    EXPECT_FALSE(file.WriteString("s", nullptr, "v"));
    EXPECT_EQ(file.BuildText(),
              "[z]\r\nb=\"6\"\r\nc=\"5\"\r\na=\"7\"\r\n[x]\r\nn=\"4\"\r\n[y]\r\nc=\"\"\r\n");
    EXPECT_TRUE(file.IsDirty());
}

// Writes to this section report success, yet neither key is stored and the section itself is not
// created. The second key shows that this holds for more than the one command name.
TEST(IniFileTest, SystemCommandSectionStoresNothing) {
    IniFile file;
    EXPECT_TRUE(file.WriteString("SYSTEM_COMMAND", "INI_FILE_FLUSH", "NOW"));
    EXPECT_TRUE(file.WriteString("SYSTEM_COMMAND", "other", "x"));
    EXPECT_EQ(file.BuildText(), "");
    EXPECT_EQ(file.FindSection("SYSTEM_COMMAND"), nullptr);
}

// Values holding quote marks are written so that they read back whole.
TEST(IniFileTest, QuotedValuesRoundTrip) {
    // Each value would be damaged if written carelessly: quote marks of one or both kinds, blanks
    // at the ends, the comment signs ; and #, and the empty text.
    const char* values[] = {"say \"hi\"", "\"", "it's \"x\"", "'single'", " lead and trail ", "a;b#c", ""};
    for (const char* value : values) {
        IniFile file;
        file.WriteString("s", "k", value);
        const std::string text = file.BuildText();
        IniFile again;
        again.LoadFromText(text.data(), text.size());
        const char* read = again.ReadString("s", "k");
        // For the empty value this is the real test: an unquoted k= is dropped by the reader, so
        // the writer has to put quotes around nothing for the key to survive.
        ASSERT_NE(read, nullptr) << text;
        EXPECT_STREQ(read, value) << text;
    }
}

// An unnamed file's save builds the text and writes nothing.
TEST(IniFileTest, UnnamedSaveReturnsTheText) {
    IniFile file;
    file.WriteString("s", "k", "v");
    EXPECT_EQ(file.Save(), "[s]\r\nk=\"v\"\r\n");
    EXPECT_FALSE(file.IsNamed());
}

} // namespace
