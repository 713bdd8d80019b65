// The font table: every font of the game by index, with its resource name.
//
// This is the font area's interface, with FontClass.h. The table is
// emptied at start-up (InitialiseFonts) just before the font chunk is read,
// filled by the chunk, grown by the font_add* built-ins and emptied at
// shutdown (FreeAllFonts). Deleting a font empties its slot; slots are never
// reused and the count never shrinks, so indices stay stable. The built-in
// default font is not in the table: draw font index -1 stands for it. Main
// thread only; queries never raise script errors.
#pragma once

#include "GameData/GameFileChunk.h"
#include "Platform/RunStateRow.h"

#include <cstdint>
#include <vector>

class CFontQX;

// The draw font index of the built-in default font.
inline constexpr int32_t kBuiltinFontIndex = -1;

// The chunk row of the font chunk (FONT).
extern const ChunkRow kFontsChunk;

// Starts FreeType once (reading its default distance-field spread) and
// empties the font table.
void InitialiseFonts();
// Builds the table from the font chunk's body: one slot per offset, an
// offset of 0 an empty slot without a name. False when the chunk is
// malformed (the message printed).
bool ReadFONTChunk(GameDataCursor& body, GameDataCursor& block, int32_t bytecodeVersion);

// Null when the index is out of range or the slot empty.
CFontQX* LookupFont(int32_t index);
bool IsFontIndexValid(int32_t index);
// Slots, empty ones included.
int32_t GetFontCount();
// The slot's resource name; "<undefined>" when out of range or empty.
const char* GetFontName(int32_t index);
// The first occupied slot whose name is byte-for-byte equal; -1 when none.
int32_t FindFontByName(const char* name);
// Appends the index of every occupied slot, ascending.
void CollectFontIndices(std::vector<int32_t>* out);

// Each adds a font in a new slot named "__newfont<index>" and returns the
// index; -1, with the table unchanged, when the font is not valid.
int32_t AddFontFromFile(const char* fileName, float size, bool bold, bool italic, int32_t first,
                        int32_t last);
int32_t AddSpriteFont(int32_t sprite, int32_t first, bool proportional, int32_t separation);
int32_t AddSpriteFontExt(int32_t sprite, const char* characters, bool proportional, int32_t separation);
// Replaces the slot's font by a new sprite font, keeping the slot's name;
// false when the index is out of range or the new font is not valid (the
// old font then stays).
bool ReplaceFontWithSprite(int32_t index, int32_t sprite, int32_t first, bool proportional,
                           int32_t separation);
bool ReplaceFontWithSpriteExt(int32_t index, int32_t sprite, const char* characters, bool proportional,
                              int32_t separation);
// Destroys the font and its name and empties the slot; false when out of
// range or empty.
bool DeleteFont(int32_t index);
// Releases every font's texture, destroys every font and name; count and
// capacity 0. The built-in font goes too (its texture slot goes with the
// game's), to be made again on next need.
void FreeAllFonts();

// The built-in default font, made on first need and kept until the game
// data goes (never in the table).
CFontQX* GetBuiltinFont();

// font_add's settings: anti-aliasing of later run-time fonts (off at
// start), and the side the glyph cache texture starts from (1024).
void SetFontAddAntialias(bool on);
bool GetFontAddAntialias();
void SetFontTexturePageSize(int32_t side);
int32_t GetFontTexturePageSize();

// The frame number glyph cache cells are stamped with (the vertex batch's
// frame).
int64_t GetFontFrameNumber();

// Run-state reset: every font destroyed and the table emptied; the font_add
// settings back to their defaults.
void Fonts_ResetState();
extern const RunStateRow kFontsRunState;
