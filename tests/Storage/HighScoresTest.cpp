// The high-score table and its file "hiscore.dat" in the save area.
#include "Storage/HighScores.h"
#include "Storage/SaveArea.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The empty braces are the end iterator. A file that cannot be opened gives an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void AppendU32(std::vector<uint8_t>* out, uint32_t value) {
    // Lowest byte first, whatever the machine's own order: 300 is 0x12C and becomes 2C 01 00 00.
    for (int shift = 0; shift < 32; shift += 8)
        out->push_back(static_cast<uint8_t>(value >> shift));
}

uint32_t U32At(const std::vector<uint8_t>& bytes, size_t at) {
    // The caller makes sure that four bytes exist from "at" on. The top byte is widened to
    // unsigned before its shift, because as an int a value of 0x80 or more would reach the sign
    // bit.
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

class HighScoresTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder comes first, so that the load looks into the empty scratch folder and not for
        // a real table.
        SetSaveAreaFolder(m_root.c_str());
        InitHighscores();
        LoadHighscores(); // no file: defaults, flag clear
    }
    void TearDown() override {
        SetSaveAreaFolder(nullptr);
        // The table outlives the fixture, so it goes back to its defaults for the tests that
        // follow.
        InitHighscores();
        LoadHighscores();
    }
    fs::path File() const { return m_root / "hiscore.dat"; }
    ScratchFolder m_scratch{"hiscore"};
    const fs::path m_root = m_scratch.Path();
};

std::vector<int32_t> Scores() {
    std::vector<int32_t> scores;
    // Places count from 1, not from 0.
    for (int32_t place = 1; place <= kHighscoreCount; ++place)
        scores.push_back(GetHighscoreValue(place));
    return scores;
}

TEST_F(HighScoresTest, EntriesRankBestFirst) {
    EXPECT_EQ(GetHighscoreName(1), "<nobody>");
    // An entry gets in only above a strictly lower score. Against ten zeroes a score of 0 finds no
    // place, and the change flag stays clear.
    AddHighscore("zero", 0); // no entry is lower
    EXPECT_FALSE(HighscoresChanged());
    AddHighscore("a", 100);
    AddHighscore("b", 300);
    AddHighscore("c", 200);
    EXPECT_EQ(Scores(), (std::vector<int32_t>{300, 200, 100, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(GetHighscoreName(1), "b");
    EXPECT_EQ(GetHighscoreName(4), "<nobody>");
    AddHighscore("tie", 100); // an equal score goes below
    EXPECT_EQ(GetHighscoreName(3), "a");
    EXPECT_EQ(GetHighscoreName(4), "tie");
    for (int32_t place : {0, 11, -1}) {
        EXPECT_EQ(GetHighscoreName(place), "") << place;
        EXPECT_EQ(GetHighscoreValue(place), 0) << place;
    }
    // Scores 1000 to 1011 are twelve entries for ten places. Each new one goes on top and pushes
    // the last out, so 1000 and 1001 are gone at the end along with the older entries.
    for (int32_t i = 0; i < 12; ++i)
        AddHighscore("many", 1000 + i);
    EXPECT_EQ(GetHighscoreValue(1), 1011);
    EXPECT_EQ(GetHighscoreValue(10), 1002);
    // Clearing puts the defaults back without marking a change.
    SaveHighscores();
    ClearHighscores();
    EXPECT_FALSE(HighscoresChanged());
    EXPECT_EQ(Scores(), std::vector<int32_t>(10, 0));
}

TEST_F(HighScoresTest, FileLayoutAndReload) {
    AddHighscore("abcde", 100); // 5 bytes: 3 bytes of padding
    AddHighscore("four", 300);  // 4 bytes: none
    AddHighscore("", 200);      // no name
    SaveHighscores();
    EXPECT_FALSE(HighscoresChanged());
    const std::vector<uint8_t> bytes = ReadBytes(File());
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "HISC");
    // The second word is the size of the whole file, the 8 header bytes included.
    EXPECT_EQ(U32At(bytes, 4), bytes.size());
    // "four" 300, "" 200, "abcde" 100, then seven "<nobody>" 0.
    std::vector<uint8_t> expected = {'H', 'I', 'S', 'C'};
    // Holds the place of the length word, which is filled in below once the size is known.
    AppendU32(&expected, 0);
    AppendU32(&expected, 4);
    expected.insert(expected.end(), {'f', 'o', 'u', 'r'});
    AppendU32(&expected, 300);
    AppendU32(&expected, 0);
    AppendU32(&expected, 200);
    AppendU32(&expected, 5);
    // Padding brings the name to a multiple of four bytes, but the length word above stays 5.
    expected.insert(expected.end(), {'a', 'b', 'c', 'd', 'e', 0xF0, 0xF0, 0xF0});
    AppendU32(&expected, 100);
    for (int i = 0; i < 7; ++i) {
        AppendU32(&expected, 8);
        expected.insert(expected.end(), {'<', 'n', 'o', 'b', 'o', 'd', 'y', '>'});
        AppendU32(&expected, 0);
    }
    // 8 for the header, 12 for "four", 8 for the empty name, 16 for "abcde" and 7 * 16 = 112 for
    // the defaults make 156 bytes.
    const uint32_t total = static_cast<uint32_t>(expected.size());
    for (int i = 0; i < 4; ++i)
        expected[4 + i] = static_cast<uint8_t>(total >> (8 * i));
    EXPECT_EQ(bytes, expected);

    // Resets the table in memory, so that the scores checked below can only come from the file.
    InitHighscores();
    LoadHighscores();
    EXPECT_EQ(Scores(), (std::vector<int32_t>{300, 200, 100, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(GetHighscoreName(1), "four");
    EXPECT_EQ(GetHighscoreName(2), "");
    EXPECT_EQ(GetHighscoreName(3), "abcde");
    // Nothing changed: nothing is written.
    fs::remove(File());
    SaveHighscores();
    EXPECT_FALSE(fs::exists(File()));
}

// A file with the given entries (name, score) after the header; length word
// as given (0: the real size).
std::vector<uint8_t> TableFile(const std::vector<std::pair<std::string, int32_t>>& entries,
                               uint32_t length = 0, uint32_t forcedNameLength = 0, size_t forcedAt = 99) {
    std::vector<uint8_t> out = {'H', 'I', 'S', 'C', 0, 0, 0, 0};
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto& [name, score] = entries[i];
        // Only the length word is forced; the name's real bytes still follow. The default index of
        // 99 lies beyond the entries used here, so nothing is forced unless asked for.
        AppendU32(&out, i == forcedAt ? forcedNameLength : static_cast<uint32_t>(name.size()));
        out.insert(out.end(), name.begin(), name.end());
        // The outer remainder turns 4 into 0: a name of 5 bytes gets 3 bytes of padding, one of 4
        // bytes gets none.
        out.resize(out.size() + ((4 - name.size() % 4) % 4), 0xF0);
        AppendU32(&out, static_cast<uint32_t>(score));
    }
    const uint32_t total = length != 0 ? length : static_cast<uint32_t>(out.size());
    for (int i = 0; i < 4; ++i)
        out[4 + i] = static_cast<uint8_t>(total >> (8 * i));
    return out;
}

TEST_F(HighScoresTest, DamagedFilesReadNothingPastTheData) {
    std::vector<std::pair<std::string, int32_t>> ten;
    for (int i = 0; i < 10; ++i)
        ten.push_back({std::string("p").append(std::to_string(i)), 100 - i});
    struct Case {
        const char* label;
        std::vector<uint8_t> file;
        std::vector<int32_t> scores; // after loading over 5,4,3,...
    };
    const std::vector<int32_t> before = {50, 40, 30, 20, 10, 0, 0, 0, 0, 0};
    // The file has 8 + 12 + 12 = 32 bytes, but the second name claims 200.
    std::vector<uint8_t> runsPast = TableFile({{"aa", 7}, {"bb", 6}}, 0, 200, 1);
    // Entries replace the table place by place until one does not fit the data; the places from
    // there on keep their old scores. Nothing is sorted again, so 7 can stand above 40. A wrong
    // tag, a length word larger than the file or a file too short for its header leaves the whole
    // table as it was.
    const Case cases[] = {
        {"whole", TableFile(ten), {100, 99, 98, 97, 96, 95, 94, 93, 92, 91}},
        {"a name length of 300 in the third entry",
         TableFile(ten, 0, 300, 2),
         {100, 99, 30, 20, 10, 0, 0, 0, 0, 0}},
        {"a name that runs past the end", runsPast, {7, 40, 30, 20, 10, 0, 0, 0, 0, 0}},
        {"length word larger than the file", TableFile(ten, 4000), before},
        {"foreign tag",
         [&] {
             std::vector<uint8_t> f = TableFile(ten);
             f[0] = 'X';
             return f;
         }(),
         before},
        {"short", {'H', 'I', 'S'}, before},
        {"empty", {}, before},
        {"two entries only", TableFile({{"x", 9}, {"y", 8}}), {9, 8, 30, 20, 10, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // A load may replace just part of the table, so each row starts again from the same five
        // scores.
        InitHighscores();
        for (int32_t s : {50, 40, 30, 20, 10})
            AddHighscore("old", s);
        WriteBytes(File(), c.file);
        LoadHighscores();
        // The additions above had set the flag, so the load clears it even when it rejects the
        // file.
        EXPECT_FALSE(HighscoresChanged()) << c.label;
        EXPECT_EQ(Scores(), c.scores) << c.label;
    }
}

} // namespace
