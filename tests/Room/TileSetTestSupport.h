// A tile-set table for tests: one tile set read from a BGND body made here,
// with its tile size, columns, tile count, mask sprite and frame table. The
// bytes must outlive the table.
#pragma once

#include "Platform/GameDataCursor.h"
#include "Room/Background.h"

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

// Fills the table with the one tile set (index 0): `columns` tiles a row,
// `frames` animation frames a tile, the frame table row after row (tile i's
// frames at i x frames).
inline void LoadTileSetFrames(TileSetBytes* bytes, int32_t tileWidth, int32_t tileHeight, int32_t columns,
                              int32_t tileCount, int32_t frames, const std::vector<uint32_t>& table,
                              int32_t maskSprite = -1) {
    constexpr size_t kEntry = 8;
    bytes->block.assign(kEntry + 64 + table.size() * 4, 0);
    Put32(bytes->block, kEntry + 20, 2); // version
    const int32_t fields[] = {tileWidth, tileHeight, 0, 0, columns, frames, tileCount, maskSprite};
    for (size_t i = 0; i < 8; ++i)
        Put32(bytes->block, kEntry + 24 + i * 4, static_cast<uint32_t>(fields[i]));
    for (size_t i = 0; i < table.size(); ++i)
        Put32(bytes->block, kEntry + 64 + i * 4, table[i]);
    bytes->body.assign(8, 0);
    Put32(bytes->body, 0, 1);
    Put32(bytes->body, 4, kEntry);
    GameDataCursor body(bytes->body.data(), bytes->body.size());
    GameDataCursor block(bytes->block.data(), bytes->block.size());
    const char* what = nullptr;
    ASSERT_TRUE(LoadBackgroundChunk(body, block, &what)) << what;
}

// Fills the table with the one tile set (index 0), one row of tiles, one
// animation frame per tile (tile i shows tile i).
inline void LoadTileSet(TileSetBytes* bytes, int32_t tileWidth, int32_t tileHeight, int32_t tileCount,
                        int32_t maskSprite) {
    std::vector<uint32_t> table(static_cast<size_t>(tileCount));
    for (size_t tile = 0; tile < table.size(); ++tile)
        table[tile] = static_cast<uint32_t>(tile);
    LoadTileSetFrames(bytes, tileWidth, tileHeight, tileCount, tileCount, 1, table, maskSprite);
}

} // namespace tileset_test
