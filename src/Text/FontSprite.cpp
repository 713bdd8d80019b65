// Sprite fonts: one glyph per sprite frame, for the characters of a text.
//
// A sprite font keeps the frame number of each glyph in w and the sprite
// height in h; the glyph's advance comes from the frame's crop rectangle
// (proportional) or the whole sprite width. A space is added when the text
// has none, as wide as the widest glyph.
#include "Base/UTF8.h"
#include "Core/RValue.h"
#include "Graphics/Bitmap.h"
#include "Graphics/TextureServices.h"
#include "Platform/MemoryManager.h"
#include "Sprites/SpriteClass.h"
#include "Sprites/SpriteMain.h"
#include "Text/FontClass.h"
#include "Text/FontInternal.h"

#include <algorithm>
#include <vector>

namespace font_internal {

// The pairs lie straight after the record in the same allocation. Zeroing leaves kerningCount at 0
// whatever `pairs` is, so a caller that fills pairs must set the count too.
FontGlyph* NewGlyph(int32_t pairs) {
    return static_cast<FontGlyph*>(
        MEMORY_ALLOC_ZERO(sizeof(FontGlyph) + sizeof(KerningPair) * static_cast<size_t>(pairs)));
}

// The sort is stable, so glyphs with equal code points keep the order in which the text named
// them.
void SortGlyphs(FontGlyph** glyphs, int32_t count) {
    std::stable_sort(glyphs, glyphs + count,
                     [](const FontGlyph* a, const FontGlyph* b) { return a->codePoint < b->codePoint; });
}

std::string ConsecutiveCharacters(int32_t sprite, int32_t first) {
    std::string text;
    const CSprite* s = IsSpriteIndexValid(sprite) ? LookupSprite(sprite) : nullptr;
    if (s == nullptr) return text;
    for (int32_t i = 0; i < s->num_subimages; ++i) {
        const int64_t code = int64_t{first} + i;
        // The sum is 64-bit so that a large `first` cannot overflow. With first 65534 and five
        // frames, only 65534 and 65535 are written; a `first` of 0 or less gives an empty text.
        if (code <= 0 || code > 0xFFFF) break;
        char bytes[4];
        char* at = bytes;
        UTF8PutChar(&at, static_cast<uint32_t>(code));
        text.append(bytes, static_cast<size_t>(at - bytes));
    }
    return text;
}

} // namespace font_internal

CFontQX::CFontQX(int32_t sprite, const char* characters, bool proportional, int32_t separation) {
    Clear();
    InitSpriteFont(sprite, characters, proportional, separation);
}

void CFontQX::InitSpriteFont(int32_t sprite, const char* characters, bool proportional, int32_t separation) {
    CSprite* s = IsSpriteIndexValid(sprite) ? LookupSprite(sprite) : nullptr;
    // AddFont and ReplaceFont see the cleared flag through IsValid, destroy the font and leave the
    // table as it was.
    if (s == nullptr || s->num_subimages <= 0) {
        valid = 0;
        return;
    }
    faceName = DuplicateString(s->name != nullptr ? s->name : "");
    spriteIndex = sprite;
    lineHeight = 0;

    std::vector<uint32_t> codes;
    bool hasSpace = false;
    for (const char* at = characters; *at != 0;) {
        const uint32_t code = UTF8GetChar(&at);
        codes.push_back(code);
        hasSpace = hasSpace || code == 32;
    }
    const int32_t frames = s->num_subimages;
    // Surplus characters or frames are ignored. Five frames with "ABC" give used 3 and count 4,
    // the space going in at index 3; with "ABCDEFG" the space goes in at 5, ahead of the unused F
    // and G.
    const int32_t used = std::min(frames, static_cast<int32_t>(codes.size()));
    const int32_t count = used + (hasSpace ? 0 : 1);
    if (!hasSpace) codes.insert(codes.begin() + used, 32u);

    glyphs = static_cast<FontGlyph**>(MEMORY_ALLOC_ZERO(sizeof(FontGlyph*) * static_cast<size_t>(count)));
    glyphCount = count;
    // These records are allocated one by one for this font, unlike those of LoadFromChunk, which
    // lie in the game data block.
    m_ownsGlyphs = true;
    int32_t widest = -999;
    for (int32_t i = 0; i < count; ++i) {
        FontGlyph* glyph = font_internal::NewGlyph(0);
        glyphs[i] = glyph;
        glyph->codePoint = static_cast<uint16_t>(codes[i]);
        // Stored before sorting, so the glyph still finds its frame once its place in the array
        // changes.
        glyph->w = static_cast<int16_t>(i);
        glyph->h = static_cast<int16_t>(s->height);
        lineHeight = std::max(lineHeight, s->height);
        float left = 0.0f;
        float right = static_cast<float>(s->width);
        // The added space can sit at index `frames`, for which there is no frame to look up.
        if (proportional && i < frames) {
            if (s->type == kSpriteKindVector || s->type == kSpriteKindSvg) {
                BitmapBounds box;
                s->GetFrameContentRect(&box, i);
                left = box.left;
                right = box.right;
            } else if (s->entries != nullptr && s->entries[i] != nullptr) {
                left = s->entries[i]->xOffset;
                right = left + s->entries[i]->cropWidth;
            }
        }
        // With xOffset 3, cropWidth 10 and separation 2, left is 3 and right 13, giving shift 12
        // and offset -3.
        glyph->shift = static_cast<int16_t>(right - left + static_cast<float>(separation));
        glyph->offset = static_cast<int16_t>(-left);
        if (glyph->codePoint != 32) widest = std::max(widest, static_cast<int32_t>(glyph->shift));
    }
    // Must come before the sort, while index `used` is still the added space. The widest shift
    // already includes the separation.
    if (!hasSpace) glyphs[used]->shift = static_cast<int16_t>(widest);
    font_internal::SortGlyphs(glyphs, glyphCount);
    firstChar = glyphs[0]->codePoint;
    lastChar = static_cast<int32_t>(firstChar) + glyphCount;
}
