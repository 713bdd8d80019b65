// The sprite table: the sprites by index with their names and a name index,
// and the reader of the game data's sprite chunk. This is the sprite area's
// interface for finding sprites; everything outside the area reaches a
// sprite through LookupSprite. Main thread only.
#pragma once

#include "Platform/GameDataCursor.h"

#include <cstdint>
#include <vector>

class CSprite;

// Deletes every sprite and name and empties the name index (keeping its
// bucket count); the start of the game data's main pass.
void InitSprites();
// The sprite chunk: a count, then one record offset per slot (0: an empty
// slot). Every count and offset is checked against the block; false with
// *what set when the chunk is malformed (the table is then emptied).
bool LoadSpriteChunk(GameDataCursor& body, GameDataCursor& block, const char** what);
// Fills the sprite from the record at the offset of the block; false with
// *what set when the record is malformed.
bool LoadSpriteFromChunk(CSprite* sprite, GameDataCursor& block, uint64_t offset, const char** what);

// Null when the index is outside the table or the slot is empty.
inline CSprite* LookupSprite(int32_t index);
bool IsSpriteIndexValid(int32_t index);
// -1 when no sprite has the name.
int32_t FindSpriteByName(const char* name);
// "<undefined>" for an invalid index or an empty slot.
const char* GetSpriteName(int32_t index);
int32_t CountSprites();
// Appends the index of every occupied slot, in index order.
void CollectSpriteIndices(std::vector<int32_t>* out);
// Every sprite makes the textures and page entries of its kept frames.
void Sprite_InitTextures();
// The shutdown: every name, every sprite's own textures, every sprite.
void FreeAllSprites();
// Puts a sprite in the slot (the table owns it from now on; null empties
// the slot), growing the table with empty slots; the slot's previous sprite
// and name go. The name is copied; null gives the sprite no name.
void Sprite_SetEntry(int32_t index, CSprite* sprite, const char* name = nullptr);
// Deletes the sprite of the slot with its name and empties the slot; false
// for an invalid index or an empty slot.
bool DeleteSprite(int32_t index);

namespace sprite_table {
// The table's arrays (read by LookupSprite inline).
extern CSprite** g_sprites;
extern int32_t g_spriteCount;
} // namespace sprite_table

inline CSprite* LookupSprite(int32_t index) {
    using namespace sprite_table;
    return static_cast<uint32_t>(index) < static_cast<uint32_t>(g_spriteCount) ? g_sprites[index] : nullptr;
}
