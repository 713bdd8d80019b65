// The font record: defaults, glyph lookup by binary search with the U+25AF
// fallback, kerning and string widths.
//
// The glyph table is sorted ascending by code point and never changes order
// after construction; lookups allocate nothing. Glyph records of data fonts
// lie in the game data image (which outlives every font); those of the
// other fonts are owned, each with its kerning pairs in one block.
#include "Text/FontClass.h"

#include "Core/RValue.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Platform/MemoryManager.h"
#include "Text/FontInternal.h"
#include "Text/FontMain.h"

#include <cstdint>
#include <cstring>

CFontQX::CFontQX() {
    Clear();
}

CFontQX::~CFontQX() {
    Clear();
}

void CFontQX::FreeGlyphs() {
    if (glyphs != nullptr) {
        if (m_ownsGlyphs)
            for (int32_t i = 0; i < glyphCount; ++i)
                MEMORY_FREE(glyphs[i]);
        MEMORY_FREE(glyphs);
    }
    glyphs = nullptr;
    glyphCount = 0;
    m_ownsGlyphs = false;
}

void CFontQX::Clear() {
    // The face reads the file bytes, so it closes first.
    cache.Reset();
    cache.slots = nullptr;
    cache.slotCount = 0;
    font_internal::CloseFace(cache.face);
    cache.face = nullptr;
    cache.texture = nullptr;
    cache.cellWidth = -1;
    cache.cellHeight = -1;
    MEMORY_FREE(faceName);
    faceName = nullptr;
    MEMORY_FREE(fileBytes);
    fileBytes = nullptr;
    fileSize = 0;
    FreeGlyphs();
    MEMORY_FREE(cacheSlots);
    cacheSlots = nullptr;
    ReleaseTexture();
    MEMORY_FREE(m_ownedEntry);
    m_ownedEntry = nullptr;
    pageEntry = nullptr;
    pageWidth = 0;
    pageHeight = 0;
    size = 12.0f;
    ascenderOffset = 0;
    ascender = 0;
    firstChar = 32;
    lastChar = 128;
    scaleX = 1.0f;
    scaleY = 1.0f;
    spriteIndex = -1;
    lineHeight = 0;
    bold = 0;
    italic = 0;
    valid = 1;
}

FontGlyph* CFontQX::FindGlyph(uint32_t codePoint, bool render) {
    auto search = [this](uint32_t code) -> int32_t {
        int32_t lo = 0;
        int32_t hi = glyphCount - 1;
        while (lo <= hi) {
            const int32_t mid = lo + (hi - lo) / 2;
            const uint32_t at = glyphs[mid]->codePoint;
            if (at == code) return mid;
            if (code < at)
                hi = mid - 1;
            else
                lo = mid + 1;
        }
        return -1;
    };
    int32_t index = search(codePoint);
    if (index < 0) index = search(kFallbackCodePoint);
    if (index < 0) return nullptr;
    FontGlyph* glyph = glyphs[index];
    if (render && cacheSlots != nullptr) {
        const int64_t frame = GetFontFrameNumber();
        if (glyph->w > 0 && glyph->h > 0 && !glyph->IsCached())
            cacheSlots[index] = cache.RenderGlyph(glyph, frame, antialias != 0);
        FontGlyphCacheCell* cell = cacheSlots[index];
        if (cell != nullptr && cell->glyph == glyph) cell->lastUse = frame;
    }
    return glyph;
}

int32_t CFontQX::GetGlyphAdvance(uint32_t codePoint) {
    const FontGlyph* glyph = FindGlyph(codePoint, false);
    return glyph != nullptr ? glyph->shift : 0;
}

namespace {

// A width summed in float, kept whole. A sum past the int32 range (a font of
// the game file scaled beyond reason) stays at the end of the range it
// passed, and NaN gives 0, instead of an undefined conversion.
int32_t WholeWidth(float width) {
    if (!(width == width)) return 0;
    if (width >= 2147483648.0f) return INT32_MAX;
    if (width <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(width);
}

} // namespace

int32_t CFontQX::GetStringWidth(const uint32_t* codePoints, float letterSpacing) {
    int32_t width = 0;
    for (const uint32_t* at = codePoints; *at != 0; ++at) {
        const FontGlyph* glyph = FindGlyph(*at, false);
        const float shift = glyph != nullptr ? static_cast<float>(glyph->shift) : 0.0f;
        width = WholeWidth(static_cast<float>(width) + shift * scaleX);
        if (at[1] != 0) width = WholeWidth(static_cast<float>(width) + letterSpacing);
    }
    return width;
}

float MeasureGlyphRun(CFontQX* font, const uint32_t* codePoints, int32_t count, float letterSpacing) {
    float width = 0.0f;
    for (int32_t i = 0; i < count && codePoints[i] != 0; ++i) {
        const FontGlyph* glyph = font->FindGlyph(codePoints[i], false);
        if (glyph != nullptr) width += static_cast<float>(glyph->shift) * font->scaleX;
        if (i + 1 < count && codePoints[i + 1] != 0) width += letterSpacing;
    }
    return width;
}

const KerningPair* FindKerningAmount(const CFontQX*, uint32_t previous, const FontGlyph* glyph) {
    if (glyph == nullptr) return nullptr;
    const KerningPair* pairs = glyph->Kerning();
    int32_t lo = 0;
    int32_t hi = glyph->kerningCount - 1;
    while (lo <= hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        const uint32_t at = static_cast<uint16_t>(pairs[mid].other);
        if (at == previous) return &pairs[mid];
        if (previous < at)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return nullptr;
}

intptr_t CFontQX::GetTexture() const {
    if (pageEntry != nullptr) return reinterpret_cast<intptr_t>(pageEntry);
    return static_cast<intptr_t>(textureId);
}

void CFontQX::ReleaseTexture() {
    if (textureId >= 0) ReleaseTextureHandle(textureId);
    textureId = -1;
}
