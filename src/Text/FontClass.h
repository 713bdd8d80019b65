// A font: a glyph table sorted by code point, the texture the glyphs are cut
// from and the metrics text drawing needs.
//
// This is the font area's interface, with FontMain.h (the font table).
// Fonts come from the game data's font chunk (glyph records used in place in
// the data image), from a sprite whose frames are the glyphs, from a font
// file rasterised at run time (glyph images rendered on first use into the
// font's glyph cache), and the one built-in default font. Main thread only.
#pragma once

#include "Platform/MemoryManager.h"
#include "Text/FontEffects.h"
#include "Text/FontGlyph.h"
#include "Text/FontGlyphCache.h"

#include <cstdint>

struct TexturePageEntry;
class GameDataCursor;

class CFontQX : public MemoryManaged {
public:
    // Empty: every default (Clear), to be filled by LoadFromChunk.
    CFontQX();
    // A sprite font: one glyph per character of the UTF-8 text, frame i for
    // character i; a space is added when the text has none. Not valid when
    // the sprite does not exist or has no frames.
    CFontQX(int32_t sprite, const char* characters, bool proportional, int32_t separation);
    // A run-time font from a font file found in the save area, the bundle or
    // the system fonts; not valid when it cannot be loaded (the reason is on
    // the console).
    CFontQX(const char* fileName, float size, bool bold, bool italic, int32_t first, int32_t last);
    struct BuiltinTag {};
    // The built-in default font (its own texture and page entry).
    explicit CFontQX(BuiltinTag);
    virtual ~CFontQX();
    CFontQX(const CFontQX&) = delete;
    CFontQX& operator=(const CFontQX&) = delete;

    // Fills the font from the record at `offset` of the game data block;
    // the record layout follows the bytecode version (below 17: the older
    // one). False when the record does not lie inside the block (the font
    // is then not valid).
    bool LoadFromChunk(GameDataCursor& block, uint64_t offset, int32_t bytecodeVersion);
    // Frees what the font owns and gives the defaults: size 12, first 32,
    // last 128, scale 1 x 1, sprite -1, texture id -1, valid.
    void Clear();

    // The glyph of the code point by binary search, else the glyph of
    // U+25AF, else null. With `render` and a run-time font an uncached glyph
    // is first rendered into the glyph cache, and the cell of the glyph
    // returned is stamped with the current frame.
    FontGlyph* FindGlyph(uint32_t codePoint, bool render);
    // The unscaled shift of the glyph found without rendering; 0 when none.
    int32_t GetGlyphAdvance(uint32_t codePoint);
    // Width of the zero-terminated code points: each step truncates; the
    // letter spacing is added between characters; no kerning.
    int32_t GetStringWidth(const uint32_t* codePoints, float letterSpacing);
    // truncate(line height x scale y).
    int32_t GetLineHeight() const { return static_cast<int32_t>(static_cast<float>(lineHeight) * scaleY); }
    // The page entry when there is one, else the texture id, as one
    // pointer-sized value.
    intptr_t GetTexture() const;
    // Releases the font's own texture id and sets it to -1.
    void ReleaseTexture();

    // Run-time fonts only: switch the glyphs to distance fields, change the
    // spread; a change that affects the cached images rebuilds the cache.
    void SetSdfEnabled(bool on);
    void SetSdfSpread(int32_t spread);

    // Run-time fonts: builds the face, the glyph table with its kerning and
    // the cache texture from a whole font file (from the memory manager; the
    // font owns it from now on, valid or not). The file name, size, range and
    // antialias must be set first. Not valid when FreeType refuses the bytes.
    void LoadFreeTypeBytes(uint8_t* bytes, int32_t byteCount);

    float GetSize() const { return size; }
    bool IsBold() const { return bold != 0; }
    bool IsItalic() const { return italic != 0; }
    int32_t GetFirstChar() const { return static_cast<int32_t>(firstChar & 0xFFFFu); }
    int32_t GetLastChar() const { return lastChar; }
    const char* GetFaceName() const { return faceName; }
    int32_t GetSdfSpread() const { return sdfSpread; }
    bool IsSdfEnabled() const { return sdfEnabled != 0; }
    bool IsFreeType() const { return cacheSlots != nullptr; }
    bool IsValid() const { return valid != 0; }

    // The fields, in the order the font record keeps them.
    char* faceName = nullptr;                    // owned UTF-8
    const TexturePageEntry* pageEntry = nullptr; // data fonts: in the game data; built-in: owned
    FontGlyph** glyphs = nullptr;                // owned array; records owned unless in the game data
    uint8_t* fileBytes = nullptr;                // run-time fonts: the whole font file
    uint32_t fileSize = 0;
    FontGlyphCache cache;                      // run-time fonts only
    FontGlyphCacheCell** cacheSlots = nullptr; // one per glyph; present only for run-time fonts
    float size = 12.0f;
    int32_t ascenderOffset = 0; // subtracted (times scale y) from the y of every line
    int32_t ascender = 0;
    int32_t sdfSpread = 8;
    FontEffects effects;
    int32_t charset = 0;
    int32_t antialias = 0;
    uint32_t firstChar = 32; // low 16 bits used
    int32_t lastChar = 128;
    int32_t spriteIndex = -1;
    int32_t pageWidth = 0;
    int32_t pageHeight = 0;
    int32_t lineHeight = 0;
    int32_t textureId = -1;
    int32_t glyphCount = 0;
    float scaleX = 1.0f;
    float scaleY = 1.0f;
    uint8_t bold = 0;
    uint8_t italic = 0;
    uint8_t valid = 1;
    uint8_t sdfEnabled = 0;

private:
    void LoadFreeTypeFace();
    void FreeGlyphs();
    void InitSpriteFont(int32_t sprite, const char* characters, bool proportional, int32_t separation);
    bool m_ownsGlyphs = false; // false while the glyph records lie in the game data
    TexturePageEntry* m_ownedEntry = nullptr;
};

// The pair of the glyph's kerning list for the preceding code point, by
// binary search; null when none.
const KerningPair* FindKerningAmount(const CFontQX* font, uint32_t previous, const FontGlyph* glyph);
// The width of at most `count` code points (stopping at a 0) without
// truncation: shifts times scale x, the letter spacing between characters.
float MeasureGlyphRun(CFontQX* font, const uint32_t* codePoints, int32_t count, float letterSpacing);
