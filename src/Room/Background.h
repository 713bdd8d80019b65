// Tile sets: the table of tile sets read from the game data's BGND chunk and
// the CBackground record, an image on a texture page cut into equal tiles
// with a frame table that animates tiles.
//
// This is the tile-set interface of the room area: tilemaps name a tile set
// by its table index. The table is filled once per game data load
// (LoadBackgroundChunk, after ClearBackgroundTable), its own textures are
// made once graphics start (Tileset_InitTextures) and it is emptied at
// shutdown (FreeAllBackgrounds); it does not change while the game runs.
// Page entries and frame tables of tile sets read from the game data point
// into the loaded block, which outlives the table. Main thread only.
#pragma once

#include "Graphics/TextureServices.h"
#include "Platform/GameDataCursor.h"

#include <cstdint>
#include <string>
#include <vector>

class CBackground {
public:
    CBackground() = default;
    ~CBackground();
    CBackground(const CBackground&) = delete;
    CBackground& operator=(const CBackground&) = delete;

    // Fills the record from a BGND entry at the offset in the block; false
    // (with what is wrong) when the entry, its page entry or its frame table
    // does not lie inside the block, or a count is negative.
    bool LoadFromChunk(GameDataCursor& block, uint32_t entry, const char** what);
    // Deletes the bitmap, frees an owned page entry, releases the own
    // texture and zeroes size, flags and tile geometry.
    void Clear();

    int32_t GetWidth() const { return m_width; }
    int32_t GetHeight() const { return m_height; }
    // The texture handle drawing and the texture built-ins take: the page
    // entry when there is one, else the own texture id.
    const TexturePageEntry* GetPageEntry() const { return m_pPageEntry; }
    int32_t GetTextureId() const { return m_textureId; }

    // The top-left pixel of tile n in the image: column n mod columns, row
    // n div columns, each tile framed by its separators. False when the tile
    // is not one of the set's, the set has no columns or the position lies
    // outside the int32 range.
    bool GetTilePosition(int32_t tile, int32_t* x, int32_t* y) const;
    // The tile shown for the tile at the animation frame (frame table entry
    // tile x frame count + frame); 0 (nothing shown) outside the table.
    uint32_t GetFrameTile(int32_t tile, int32_t frame) const;
    // A tile is animated unless every non-zero entry of its row equals its
    // own index.
    bool IsTileAnimated(int32_t tile) const;
    // The animation frame after one step at the game speed: the frame
    // advances by 1,000,000 / frame length / fps and wraps at the frame
    // count. A set without a frame length, frames or table (or a speed of 0)
    // does not animate: the frame is unchanged.
    double AdvanceAnimationFrame(double frame, double fps) const;

    // Makes the own texture from the bitmap (released first; -1 without a
    // bitmap), preloading it when asked, and an owned page entry over it
    // unless the page entry comes from the game data.
    void CreateTexture();
    void MakeOwnedPageEntry();
    void ReleaseTexture();

    // Draws a part of the image (angle in degrees) through the page entry,
    // or the own texture when there is none; false when nothing is drawn.
    bool DrawGeneral(float left, float top, float width, float height, float x, float y, float xscale,
                     float yscale, float angle, const uint32_t colours[4], float alpha) const;

    int32_t m_width = 0;
    int32_t m_height = 0;
    bool m_transparent = false;
    bool m_smooth = false;
    bool m_preload = false;
    int32_t m_textureId = -1;
    CBitmap32* m_pBitmap = nullptr;
    const TexturePageEntry* m_pPageEntry = nullptr;
    bool m_ownsPageEntry = false;
    int32_t m_tileWidth = 0;
    int32_t m_tileHeight = 0;
    int32_t m_horizontalSeparator = 0;
    int32_t m_verticalSeparator = 0;
    int32_t m_tileColumns = 0;
    int32_t m_frameCount = 0;
    int32_t m_tileCount = 0;
    int32_t m_maskSprite = -1;
    int64_t m_frameLength = 0; // microseconds
    // tile count x frame count 32-bit tile indices in the block (read
    // through GetFrameTile: the block's words need not be aligned).
    const uint8_t* m_pFrameTable = nullptr;
};

// The record of the tile set; null when the index is out of range or the
// slot is empty.
CBackground* GetBackgroundByIndex(int32_t index);
bool BackgroundIndexExists(int32_t index);
// Its name; "<undefined>" when out of range or empty.
const char* GetBackgroundName(int32_t index);
// The first non-empty slot whose name equals the name exactly
// (case-sensitive); -1 when none.
int32_t FindBackgroundByName(const char* name);
// Appends the index of every non-empty slot in ascending order.
void ListBackgroundIndices(std::vector<int32_t>* out);
int32_t GetBackgroundCount();

// Reads a BGND body (a count and that many entry offsets into the block, 0
// for an empty slot) into the table. False, with what is wrong, when the
// count, an offset or an entry does not fit; the table is then empty.
bool LoadBackgroundChunk(GameDataCursor& body, GameDataCursor& block, const char** what);
// Deletes every tile set and empties the table (before the game data is
// read).
void ClearBackgroundTable();
// After graphics start: makes each tile set's own texture.
void Tileset_InitTextures();
// At shutdown: the names go, then every own texture is released, then the
// records are cleared and deleted.
void FreeAllBackgrounds();
