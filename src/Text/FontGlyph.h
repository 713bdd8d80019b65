// The glyph record of a font and its kerning pairs: the same layout in
// memory and in the game data file (little-endian 16-bit fields).
//
// Part of the font area's interface (FontClass.h includes it).
#pragma once

#include <cstdint>

// {the character that precedes, the pen adjustment in unscaled pixels}.
struct KerningPair {
    int16_t other;
    int16_t amount;
};
static_assert(sizeof(KerningPair) == 4, "a kerning pair is stored as 4 bytes");

// One glyph, followed in memory by its `kerningCount` pairs, sorted
// ascending by `other`; a pair applies when its character immediately
// precedes this glyph.
struct FontGlyph {
    uint16_t codePoint; // the Basic Multilingual Plane only
    // Top-left of the image in the page entry (or in the font's own
    // texture); -1, -1 marks a run-time glyph that is not in the glyph cache.
    int16_t x;
    int16_t y;
    // Image size; sprite fonts keep the sprite frame in w and the sprite
    // height in h.
    int16_t w;
    int16_t h;
    int16_t shift;   // pen advance after the glyph
    int16_t offset;  // horizontal offset of the image from the pen
    int16_t yOffset; // vertical offset of the image from the line top
    int16_t kerningCount;

    const KerningPair* Kerning() const { return reinterpret_cast<const KerningPair*>(this + 1); }
    KerningPair* Kerning() { return reinterpret_cast<KerningPair*>(this + 1); }
    bool IsCached() const { return !(x == -1 && y == -1); }
};
static_assert(sizeof(FontGlyph) == 18, "a glyph record is stored as 18 bytes");
static_assert(alignof(FontGlyph) == 2, "glyph records need 2-byte alignment");

// The code point drawn for a character a font lacks.
inline constexpr uint16_t kFallbackCodePoint = 0x25AF;
