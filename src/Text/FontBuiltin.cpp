// The built-in default font: a monospaced sheet rendered at build time
// (tools/fontsheet) and compiled in. It is made on first need, owns its
// texture and page entry, and lives until the process ends.
#include "Core/RValue.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Graphics/TextureServices.h"
#include "Platform/MemoryManager.h"
#include "Text/FontClass.h"
#include "Text/FontInternal.h"
#include "Text/FontMain.h"

#include "BuiltinFontSheet.h"

#include <cstring>

namespace {

// The descriptor's settings.
constexpr float kSize = 11.0f;
constexpr uint32_t kRangeWord = 0x03010020u; // first 32, charset 1, antialias + 1 = 3
constexpr int32_t kLastChar = 127;
constexpr int16_t kShift = 9;
constexpr int16_t kSheetSide[2] = {256, 128};

} // namespace

CFontQX::CFontQX(BuiltinTag) {
    Clear();
    // Clear leaves the spread alone, so it is taken from the current setting here.
    sdfSpread = font_internal::CurrentFreeTypeSpread();
    // The texture keeps (and frees) the image it is made from: it gets a copy.
    constexpr uint32_t pngSize = static_cast<uint32_t>(sizeof builtin_font_sheet::kPng);
    auto* png = static_cast<uint8_t*>(MEMORY_ALLOC(pngSize));
    std::memcpy(png, builtin_font_sheet::kPng, pngSize);
    const int32_t texture = CreateTextureFromImage(png, pngSize);
    // Without a texture nothing has taken over the copy, so it is freed here.
    if (texture < 0) MEMORY_FREE(png);
    const TextureRecord* record = texture >= 0 ? GetTextureRecord(texture) : nullptr;
    m_ownedEntry = static_cast<TexturePageEntry*>(MEMORY_ALLOC_ZERO(sizeof(TexturePageEntry)));
    // If the texture could not be made, the sheet's known size stands in, so the page entry and
    // the font still get dimensions.
    const int16_t w = record != nullptr ? record->imageWidth : kSheetSide[0];
    const int16_t h = record != nullptr ? record->imageHeight : kSheetSide[1];
    m_ownedEntry->width = m_ownedEntry->cropWidth = m_ownedEntry->originalWidth = w;
    m_ownedEntry->height = m_ownedEntry->cropHeight = m_ownedEntry->originalHeight = h;
    m_ownedEntry->texture = static_cast<int16_t>(texture);
    // GetTexture returns the page entry in preference to the texture id, which stays -1 for this
    // font.
    pageEntry = m_ownedEntry;
    pageWidth = w;
    pageHeight = h;
    size = kSize;
    bold = 1;
    italic = 0;
    // The word 0x03010020 splits into 0x0020 = 32 for the first character, 0x01 for the charset
    // and 0x03 - 1 = 2 for antialias.
    firstChar = kRangeWord & 0xFFFFu;
    charset = static_cast<int32_t>((kRangeWord >> 16) & 0xFFu);
    antialias = static_cast<int32_t>(kRangeWord >> 24) - 1;
    lastChar = kLastChar;
    // Clear frees the name through the memory manager, so it must be a heap copy and not the
    // literal.
    faceName = DuplicateString("Roboto Mono");

    constexpr int32_t count =
        static_cast<int32_t>(sizeof builtin_font_sheet::kGlyphs / sizeof(builtin_font_sheet::kGlyphs[0]));
    glyphs = static_cast<FontGlyph**>(MEMORY_ALLOC_ZERO(sizeof(FontGlyph*) * count));
    glyphCount = count;
    // Makes FreeGlyphs release each record as well as the array.
    m_ownsGlyphs = true;
    for (int32_t i = 0; i < count; ++i) {
        const builtin_font_sheet::SheetGlyph& source = builtin_font_sheet::kGlyphs[i];
        FontGlyph* glyph = font_internal::NewGlyph(0);
        glyph->codePoint = source.code;
        glyph->x = source.x;
        glyph->y = source.y;
        glyph->w = static_cast<int16_t>(builtin_font_sheet::kCellWidth);
        glyph->h = static_cast<int16_t>(builtin_font_sheet::kCellHeight);
        glyph->shift = kShift;
        glyphs[i] = glyph;
        // Clear set the line height to 0, so it ends as the tallest glyph's height.
        if (glyph->h > lineHeight) lineHeight = glyph->h;
    }
    // FindGlyph searches by bisection and misses glyphs unless the table ascends by code point.
    font_internal::SortGlyphs(glyphs, glyphCount);
}

namespace {
CFontQX* g_builtin = nullptr;
} // namespace

CFontQX* GetBuiltinFont() {
    // There is no lock: creation relies on calls coming from the main thread. Later calls return
    // the same font.
    if (g_builtin == nullptr) g_builtin = new CFontQX(CFontQX::BuiltinTag{});
    return g_builtin;
}

namespace font_internal {

void FreeBuiltinFont() {
    // Pointers handed out earlier become invalid. With the pointer reset to null, a later
    // GetBuiltinFont would build a new font.
    delete g_builtin;
    g_builtin = nullptr;
}

} // namespace font_internal
