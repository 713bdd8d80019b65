// What the font area's files share among themselves (not an interface).
#pragma once

#include "Text/FontGlyph.h"

#include <cstdint>
#include <string>

struct FT_FaceRec_;
struct FT_LibraryRec_;

namespace font_internal {

// 26.6 fixed point to whole pixels, rounding up.
inline int32_t Ceil64(int64_t v) {
    return static_cast<int32_t>((v + 63) >> 6);
}
// What the glyph cache texture holds where no glyph is: white, transparent.
inline constexpr uint32_t kClearTexel = 0x00FFFFFFu;

// A glyph record with room for `pairs` kerning pairs, zeroed, from the
// memory manager.
FontGlyph* NewGlyph(int32_t pairs);
// Sorts glyph pointers ascending by code point.
void SortGlyphs(FontGlyph** glyphs, int32_t count);
// The characters first, first + 1, ... one per frame of the sprite, as
// UTF-8 (stopping where the code points leave the 16-bit plane).
std::string ConsecutiveCharacters(int32_t sprite, int32_t first);
// A system font by base name only (or with ".ttf" added), found anywhere
// below the system font folder: whether it exists, and its whole file (null
// when none; the caller frees it).
bool IsSystemFontAvailable(const char* fileName);
uint8_t* LoadSystemFontFile(const char* fileName, int32_t* size);
// The FreeType library (started by InitialiseFonts, or on first need); null
// when it could not start.
FT_LibraryRec_* FreeTypeLibrary();
// The spread set in FreeType's distance-field module, and setting it; false
// (the old spread kept) when FreeType refuses.
// Closes a face (null: nothing).
void CloseFace(FT_FaceRec_* face);
int32_t CurrentFreeTypeSpread();
bool SetFreeTypeSpread(int32_t spread);

// Run-state resets: the built-in font goes with the texture slots (it is
// made again on next need); the SDF shaders are looked up again.
void FreeBuiltinFont();
void ResetSdfState();

} // namespace font_internal
