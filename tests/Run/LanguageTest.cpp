/*
 * Feeds hand-made LANG bodies to LANG_LoadBlock and checks the global table that GetLanguageTable
 * returns. A Block takes the texts first and hands back their offsets; the words of the body refer
 * to the texts by those offsets, so the texts have to be written before the words are listed. The
 * table outlives a single test, which is why the fixture resets it afterwards.
 */
#include "Run/Language.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A block of texts followed by a LANG body made of the given words.
struct Block {
    // Eight filler bytes keep every text off offset 0, which a string word uses for a missing
    // string. The first text lands at 12, after its length word.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(8, 0);
    uint32_t Text(const std::string& text) {
        Put32(static_cast<uint32_t>(text.size()));
        const auto at = static_cast<uint32_t>(bytes.size());
        bytes.insert(bytes.end(), text.begin(), text.end());
        bytes.push_back(0);
        while (bytes.size() % 4 != 0)
            bytes.push_back(0);
        return at;
    }
    void Put32(uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    bool Load(const std::vector<uint32_t>& words, uint32_t cut = 0) {
        const auto at = static_cast<uint32_t>(bytes.size());
        for (uint32_t w : words)
            Put32(w);
        // The address is taken after the last push, since growth may move the vector. cut shortens
        // only the stated length; the bytes stay in place.
        return LANG_LoadBlock(bytes.data() + at, static_cast<uint32_t>(words.size() * 4 - cut), bytes.data(),
                              bytes.size());
    }
};

class LanguageTest : public ::testing::Test {
protected:
    void TearDown() override { LANG_Reset(); }
};

TEST_F(LanguageTest, EmptyCountsLeaveAnEmptyTable) {
    // Words 1 and 2 are the language and entry counts. 0xffffffff is -1 as a signed count and is
    // accepted like 0.
    const std::vector<std::vector<uint32_t>> bodies = {{0, 0, 3}, {0, 2, 0}, {0, 0xffffffff, 1}};
    for (const auto& words : bodies) {
        Block b;
        EXPECT_TRUE(b.Load(words));
        EXPECT_EQ(GetLanguageTable().languageCount, 0);
        EXPECT_EQ(GetLanguageTable().entryCount, 0);
        EXPECT_EQ(GetLanguageTable().currentLanguage, -1);
        EXPECT_TRUE(GetLanguageTable().languages.empty());
    }
}

TEST_F(LanguageTest, TwoLanguagesThreeEntries) {
    Block b;
    const uint32_t e0 = b.Text("hello"), e1 = b.Text("bye"), e2 = b.Text("yes");
    const uint32_t en = b.Text("English"), enr = b.Text("en");
    const uint32_t de = b.Text("Deutsch"), der = b.Text("de");
    const uint32_t s[] = {b.Text("Hello"), b.Text("Bye"), b.Text("Yes"), b.Text("Hallo"), b.Text("Ja")};
    // The second record starts 12 + 12 + 20 = 44 bytes into the body.
    const std::vector<uint32_t> words = {99,   2,    3,    e0, e1,  e2,   en, enr,
                                         s[0], s[1], s[2], de, der, s[3], 0,  s[4]};
    ASSERT_EQ(words.size() * 4 - 5 * 4, 44u);
    ASSERT_TRUE(b.Load(words));
    const LanguageTable& t = GetLanguageTable();
    EXPECT_EQ(t.languageCount, 2);
    EXPECT_EQ(t.entryCount, 3);
    EXPECT_EQ(t.currentLanguage, 0);
    EXPECT_STREQ(t.entryNames[1], "bye");
    EXPECT_STREQ(t.languages[0].name, "English");
    EXPECT_STREQ(t.languages[0].region, "en");
    EXPECT_STREQ(t.languages[0].strings[1], "Bye");
    EXPECT_STREQ(t.languages[1].name, "Deutsch");
    EXPECT_STREQ(t.languages[1].strings[0], "Hallo");
    EXPECT_EQ(t.languages[1].strings[1], nullptr); // offset 0: no string in this language only
    EXPECT_STREQ(t.languages[1].strings[2], "Ja");
}

TEST_F(LanguageTest, MalformedBodiesLeaveAnEmptyTable) {
    struct Case {
        const char* what;
        std::vector<uint32_t> words;
        uint32_t cut;
    };
    // One language with two entries needs 3 + 2 + 2 + 2 = 9 words, 36 bytes, but the second case
    // states 32 - 4 = 28. In the third, 4 * 0x7fffffff does not fit 32 bits.
    const Case cases[] = {
        {"header cut", {0, 1}, 0},
        {"records past the chunk", {0, 1, 2, 0, 0, 0, 0, 0}, 4},
        {"huge counts", {0, 0x7fffffff, 0x7fffffff}, 0},
        {"string outside the block", {0, 1, 1, 0, 0, 0, 0x7ffffff0}, 0},
    };
    for (const Case& c : cases) {
        Block b;
        EXPECT_FALSE(b.Load(c.words, c.cut)) << c.what;
        EXPECT_EQ(GetLanguageTable().languageCount, 0) << c.what;
        EXPECT_EQ(GetLanguageTable().currentLanguage, -1) << c.what;
    }
}

} // namespace
