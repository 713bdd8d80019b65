// The builder's chunk rows against the runner's: every chunk the builder
// writes under a fixed tag is a chunk the runner knows.
#include "ChunkRows.h"

#include "GameData/GameFileChunk.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string TagName(uint32_t tag) {
    char text[5];
    gamefile::TagText(tag, text);
    return text;
}

TEST(DatawinRows, EveryWrittenTagHasARunnerRow) {
    for (const datawin::ChunkRow& row : datawin::ChunkRows()) {
        if (row.write == nullptr || row.tag == 0) continue;
        EXPECT_NE(FindChunkRow(row.tag), nullptr) << TagName(row.tag);
    }
}

TEST(GameFileRows, UnknownTagsHaveNoRow) {
    EXPECT_EQ(FindChunkRow(chunktag::Make("ZZZZ")), nullptr);
    EXPECT_EQ(FindChunkRow(0), nullptr);
    // The debug file's own chunk is not a game data chunk.
    EXPECT_EQ(FindChunkRow(chunktag::kDBGI), nullptr);
}

} // namespace
