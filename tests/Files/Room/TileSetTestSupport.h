// A tile-set table for tests: one tile set read from a BGND body made here,
// with its tile size, tile count and mask sprite, one animation frame per
// tile (tile i shows tile i). The bytes must outlive the table.
#pragma once

#include "Files/Room/Background.h"
#include "Platform/GameDataCursor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace tileset_test {

struct TileSetBytes {
    std::vector<uint8_t> block;
    std::vector<uint8_t> body;
};

inline void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    std::memcpy(bytes.data() + at, &value, 4);
}

// Fills the table with the one tile set (index 0).
inline void LoadTileSet(TileSetBytes* bytes, int32_t tileWidth, int32_t tileHeight, int32_t tileCount,
                        int32_t maskSprite) {
    constexpr size_t kEntry = 8;
    const auto count = static_cast<size_t>(tileCount);
    bytes->block.assign(kEntry + 64 + count * 4, 0);
    Put32(bytes->block, kEntry + 20, 2); // version
    const int32_t fields[] = {tileWidth, tileHeight, 0, 0, tileCount, 1, tileCount, maskSprite};
    for (size_t i = 0; i < 8; ++i)
        Put32(bytes->block, kEntry + 24 + i * 4, static_cast<uint32_t>(fields[i]));
    for (size_t tile = 1; tile < count; ++tile)
        Put32(bytes->block, kEntry + 64 + tile * 4, static_cast<uint32_t>(tile));
    bytes->body.assign(8, 0);
    Put32(bytes->body, 0, 1);
    Put32(bytes->body, 4, kEntry);
    GameDataCursor body(bytes->body.data(), bytes->body.size());
    GameDataCursor block(bytes->block.data(), bytes->block.size());
    const char* what = nullptr;
    ASSERT_TRUE(LoadBackgroundChunk(body, block, &what)) << what;
}

} // namespace tileset_test
