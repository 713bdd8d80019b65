// The tag store: a builder-made tag chunk read back, the version check, and
// the operations with their quirks (pointer identity of tags, removal by
// moving the last tag, the all-or-any questions).
#include "GameData/TagManager.h"

#include "DataWin.h"
#include "Platform/Console.h"
#include "Platform/GameDataCursor.h"
#include "Platform/MainThread.h"
#include "Platform/MemoryManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

class TagManagerTest : public testing::Test {
protected:
    // The store is shared by the whole process, so it is emptied both here and in TearDown. Both
    // consoles are pointed at one buffer, where a test can read the messages of the load.
    void SetUp() override {
        MarkMainThread();
        MemoryManager_InitLock();
        Tags_ResetState();
        m_savedOutput = OutputConsole;
        m_savedDebug = DebugConsole;
        OutputConsole = &m_console;
        DebugConsole = &m_console;
    }
    // The consoles go back first: m_console is a member and dies with the fixture, so the globals
    // must not go on pointing at it.
    void TearDown() override {
        OutputConsole = m_savedOutput;
        DebugConsole = m_savedDebug;
        Tags_ResetState();
    }

    // Builds a file whose manifest has the tags member and reads its TAGS
    // chunk into the store.
    bool Load(const std::string& tags) {
        // Kept in a member because both cursors point into these bytes, which then stay alive
        // after Load returns.
        m_file = datawin::Build(R"({"version": 15, "tags": )" + tags + "}", "");
        GameDataCursor block(m_file.data(), m_file.size());
        // Walks the chunks: the first starts after the 8 bytes of the outer header, and each is a
        // 4-byte name, a 4-byte size and the data. A chunk at 8 with size 20 is followed by one at
        // 8 + 8 + 20 = 36.
        for (uint64_t at = 8; block.Has(at, 8); at += 8 + block.U32(at + 4)) {
            if (std::string(reinterpret_cast<const char*>(m_file.data() + at), 4) != "TAGS") continue;
            // The body covers the chunk's data only, while block spans the whole file.
            GameDataCursor body(m_file.data() + at + 8, block.U32(at + 4));
            const char* what = "";
            return TAGS_Load(body, block, &what);
        }
        ADD_FAILURE() << "no TAGS chunk";
        return false;
    }

    // An asset without a list and one with an empty list both give an empty vector; where the
    // difference matters the tests call FindAssetTags. A null tag becomes "<null>", since a
    // std::string cannot be made from a null pointer.
    static std::vector<std::string> Tags(int32_t index, int32_t kind) {
        std::vector<std::string> out;
        if (const AssetTagList* list = TagManager::FindAssetTags(index, kind))
            for (const char* tag : list->tags)
                out.emplace_back(tag != nullptr ? tag : "<null>");
        return out;
    }

    TErrStreamConsole m_console;
    tagIConsole* m_savedOutput = nullptr;
    tagIConsole* m_savedDebug = nullptr;
    std::vector<uint8_t> m_file;
};

constexpr const char* kTags = R"({"names": ["enemy", "boss", "ui"],
  "assets": [{"kind": 1, "index": 3, "tags": ["enemy", "boss"]}, {"kind": 0, "index": 2, "tags": ["enemy"]},
             {"kind": 3, "index": 0, "tags": ["ui", null]}]})";

TEST_F(TagManagerTest, TheBuildersChunkReadsBackIntoTheStore) {
    ASSERT_TRUE(Load(kTags));
    EXPECT_EQ(Tags(3, 1), (std::vector<std::string>{"enemy", "boss"}));
    EXPECT_EQ(Tags(2, 0), (std::vector<std::string>{"enemy"}));
    EXPECT_EQ(Tags(0, 3), (std::vector<std::string>{"ui", "<null>"}));
    EXPECT_EQ(TagManager::FindAssetTags(3, 0), nullptr) << "the kind is part of the key";
    // The record's names are the tag list's texts: one tag each.
    EXPECT_TRUE(TagManager::HasTags(3, 1, {"enemy", "boss"}, true));
    std::vector<int32_t> keys;
    ASSERT_TRUE(TagManager::GetAssetKeysWithTags({"enemy"}, -1, &keys));
    // Sorted so that the test does not depend on the order in which the store lists its assets.
    std::sort(keys.begin(), keys.end());
    // A kind of -1 in the question takes in every kind. The keys carry the kind in the top byte:
    // kind 1 with index 3 is 0x01000003.
    EXPECT_EQ(keys, (std::vector<int32_t>{AssetTagKey(0, 2), AssetTagKey(1, 3)}));
    keys.clear();
    ASSERT_TRUE(TagManager::GetAssetKeysWithTags({"enemy"}, 1, &keys));
    EXPECT_EQ(keys, (std::vector<int32_t>{AssetTagKey(1, 3)}));
    EXPECT_FALSE(TagManager::GetAssetKeysWithTags({"nothing"}, -1, &keys)) << "no name is a tag";
}

TEST_F(TagManagerTest, AnotherVersionLeavesTheStoreEmpty) {
    // An unknown version is no failure of the load: it returns true, prints the message and stores
    // nothing.
    ASSERT_TRUE(
        Load(R"({"version": 2, "names": ["a"], "assets": [{"kind": 1, "index": 0, "tags": ["a"]}]})"));
    EXPECT_STREQ(m_console.GetText(), "unknown TAGS_VERSION:2 expected:1\n");
    EXPECT_EQ(TagManager::FindAssetTags(0, 1), nullptr);
    EXPECT_FALSE(TagManager::HasTags(0, 1, {"a"}, false));
}

TEST_F(TagManagerTest, AChunkWhoseCountsRunPastItIsRefused) {
    // Little-endian: version 1, then a count of 65535 names, with no byte left for even one of
    // them. The version has to be right, or the load would stop before the count.
    std::vector<uint8_t> body = {1, 0, 0, 0, 0xFF, 0xFF, 0, 0};
    GameDataCursor cursor(body.data(), body.size());
    GameDataCursor block(body.data(), body.size());
    const char* what = "";
    EXPECT_FALSE(TAGS_Load(cursor, block, &what));
    EXPECT_STREQ(what, "tag names past the chunk");
    EXPECT_EQ(TagManager::FindAssetTags(0, 0), nullptr);
}

TEST_F(TagManagerTest, AddingRemovingAndAsking) {
    // Without a chunk the store is empty and works.
    EXPECT_TRUE(TagManager::AddTags(4, 1, {"a", "b", "a"}));
    EXPECT_EQ(Tags(4, 1), (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(TagManager::AddTags(4, 1, {"a", "b"})) << "nothing new";
    EXPECT_FALSE(TagManager::AddTags(-1, 1, {"a"}));
    EXPECT_FALSE(TagManager::AddTags(5, 1, {""})) << "an empty name is no tag";
    EXPECT_NE(TagManager::FindAssetTags(5, 1), nullptr) << "the list was made all the same";

    EXPECT_TRUE(TagManager::HasTags(4, 1, {"a", "b"}, true));
    EXPECT_FALSE(TagManager::HasTags(4, 1, {"a", "never"}, true)) << "a name that is no tag";
    EXPECT_TRUE(TagManager::HasTags(4, 1, {"a", "never"}, false));
    // With no names asked for, "all" holds and "any" does not; an asset without a list fails even
    // "all", as the third line shows.
    EXPECT_TRUE(TagManager::HasTags(4, 1, {}, true));
    EXPECT_FALSE(TagManager::HasTags(4, 1, {}, false));
    EXPECT_FALSE(TagManager::HasTags(9, 1, {}, true)) << "no list";

    EXPECT_TRUE(TagManager::AddTags(4, 1, {"c"}));
    EXPECT_TRUE(TagManager::RemoveTags(4, 1, {"a"}));
    // The list was a, b, c. Taking out the first puts c in its place, so b keeps its position and
    // the order of adding is lost.
    EXPECT_EQ(Tags(4, 1), (std::vector<std::string>{"c", "b"})) << "the last moves into the gap";
    EXPECT_FALSE(TagManager::RemoveTags(4, 1, {"a", "never"}));

    EXPECT_TRUE(TagManager::ClearTags(4, 1));
    EXPECT_TRUE(Tags(4, 1).empty());
    EXPECT_FALSE(TagManager::ClearTags(8, 1));
    EXPECT_TRUE(TagManager::AddTags(4, 1, {"b"})) << "the emptied list is used again";
    // Kind -1 keeps its tags apart from every real kind.
    EXPECT_TRUE(TagManager::AddTags(4, -1, {"z"}));
    EXPECT_FALSE(TagManager::HasTags(4, 1, {"z"}, false));
    // The kind -1 fills the top byte with 0xFF and the index 4 stays in the lower bits, so the key
    // cannot meet that of kind 1, 0x01000004.
    EXPECT_EQ(AssetTagKey(-1, 4), static_cast<int32_t>(0xFF000004u));
}

} // namespace
