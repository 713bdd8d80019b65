// Filling a font from its record in the game data's font chunk.
//
// Two layouts: from bytecode version 17 a real size, ascender offset,
// ascender, distance-field spread and line height precede the glyph list;
// below it an integer size and the glyph list at offset 40. Every glyph
// record, with its kerning pairs, must lie inside the block at an even
// offset: the font points at the records where they lie.
#include "Core/RValue.h"
#include "GameData/GameFileCursor.h"
#include "Graphics/TextureServices.h"
#include "Platform/MemoryManager.h"
#include "Text/FontClass.h"

#include <cmath>

namespace {

constexpr int32_t kCurrentLayoutVersion = 17;
constexpr uint64_t kCurrentGlyphListAt = 56;
constexpr uint64_t kOldGlyphListAt = 40;

// The record at `at` as a pointer of type T when it lies inside the block
// and is 2-byte aligned (block offsets and the block's own alignment).
template <typename T>
T* RecordAt(GameDataCursor& block, uint64_t at, uint64_t bytes) {
    if (at == 0 || (at & 1) != 0 || !block.Has(at, bytes)) return nullptr;
    return reinterpret_cast<T*>(block.Data() + at);
}

} // namespace

bool CFontQX::LoadFromChunk(GameDataCursor& block, uint64_t offset, int32_t bytecodeVersion) {
    Clear();
    const bool current = bytecodeVersion >= kCurrentLayoutVersion;
    const uint64_t listAt = current ? kCurrentGlyphListAt : kOldGlyphListAt;
    if (!block.Has(offset, listAt + 4)) {
        valid = 0;
        return false;
    }
    const uint32_t entryAt = block.U32(offset + 28);
    if (entryAt != 0) {
        pageEntry = RecordAt<const TexturePageEntry>(block, entryAt, sizeof(TexturePageEntry));
        if (pageEntry == nullptr) {
            valid = 0;
            return false;
        }
    }
    if (current) {
        size = std::fabs(block.F32(offset + 8));
        ascenderOffset = block.S32(offset + 40);
        ascender = block.S32(offset + 44);
        sdfSpread = block.S32(offset + 48);
        sdfEnabled = sdfSpread > 0 ? 1 : 0;
        lineHeight = block.S32(offset + 52);
    } else {
        size = static_cast<float>(std::abs(static_cast<int64_t>(block.S32(offset + 8))));
    }
    bold = block.U32(offset + 12) != 0 ? 1 : 0;
    italic = block.U32(offset + 16) != 0 ? 1 : 0;
    const uint32_t range = block.U32(offset + 20);
    firstChar = range & 0xFFFFu;
    if (((range >> 16) & 0xFFu) != 0) charset = static_cast<int32_t>((range >> 16) & 0xFFu);
    if ((range >> 24) != 0) antialias = static_cast<int32_t>(range >> 24) - 1;
    lastChar = block.S32(offset + 24);
    if (pageEntry != nullptr) {
        pageWidth = pageEntry->width;
        pageHeight = pageEntry->height;
    }
    scaleX = block.F32(offset + 32);
    scaleY = block.F32(offset + 36);

    const uint32_t count = block.U32(offset + listAt);
    if (!block.Has(offset + listAt + 4, uint64_t{count} * 4) || count > INT32_MAX / sizeof(FontGlyph*)) {
        valid = 0;
        return false;
    }
    if (count > 0) glyphs = static_cast<FontGlyph**>(MEMORY_ALLOC(sizeof(FontGlyph*) * count));
    glyphCount = static_cast<int32_t>(count);
    m_ownsGlyphs = false;
    int32_t tallest = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = block.U32(offset + listAt + 4 + uint64_t{i} * 4);
        FontGlyph* glyph = RecordAt<FontGlyph>(block, at, sizeof(FontGlyph));
        if (glyph == nullptr || glyph->kerningCount < 0 ||
            !block.Has(at + sizeof(FontGlyph), uint64_t(glyph->kerningCount) * sizeof(KerningPair))) {
            glyphCount = static_cast<int32_t>(i);
            valid = 0;
            return false;
        }
        glyphs[i] = glyph;
        if (glyph->h > tallest) tallest = glyph->h;
    }
    if ((!current || lineHeight == 0) && count > 0) lineHeight = tallest;
    faceName = DuplicateString(block.Text(block.U32(offset + 4)));
    if (!block.Ok()) {
        valid = 0;
        return false;
    }
    return true;
}
