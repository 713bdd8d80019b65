// The glyph cache of a run-time font: the cache texture cut into equal
// cells, kept in one list from the most to the least recently assigned.
//
// Rendering a glyph takes the least recent cell in O(1) and moves it to the
// front. A cell stamped with the current frame may be sampled by quads
// already in the vertex batch, so reusing it flushes the batch first; a
// rebuild (a larger glyph, distance fields switched or the spread changed)
// flushes too before every glyph loses its cell. Only the changed area of
// the texture is uploaded.
#include "Text/FontGlyphCache.h"

#include "Text/FontInternal.h"

#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsTexture.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Platform/Console.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>

namespace {

void Uncache(FontGlyph* glyph) {
    glyph->x = -1;
    glyph->y = -1;
}

// The alpha of pixel x of a bitmap row, by pixel mode.
uint8_t BitmapAlpha(const uint8_t* row, int32_t x, uint8_t mode) {
    switch (mode) {
    case FT_PIXEL_MODE_MONO:
        return (row[x >> 3] & (0x80u >> (x & 7))) != 0 ? 255 : 0;
    case FT_PIXEL_MODE_GRAY2:
        return static_cast<uint8_t>(((row[x >> 2] >> (6 - 2 * (x & 3))) & 3) * 85);
    case FT_PIXEL_MODE_GRAY4:
        return static_cast<uint8_t>(((row[x >> 1] >> (4 - 4 * (x & 1))) & 15) * 17);
    default:
        return row[x];
    }
}

} // namespace

using font_internal::Ceil64;
using font_internal::kClearTexel;

FontGlyphCache::~FontGlyphCache() {
    Reset();
}

void FontGlyphCache::Reset() {
    for (FontGlyphCacheCell* cell = mostRecent; cell != nullptr;) {
        FontGlyphCacheCell* next = cell->next;
        delete cell;
        cell = next;
    }
    mostRecent = nullptr;
    leastRecent = nullptr;
    cellCount = 0;
    if (slots != nullptr) std::fill_n(slots, slotCount, nullptr);
    textureId = -1;
}

void FontGlyphCache::Rebuild() {
    FlushBatch();
    for (FontGlyphCacheCell* cell = mostRecent; cell != nullptr; cell = cell->next)
        if (cell->glyph != nullptr) Uncache(cell->glyph);
    const int32_t keptTexture = textureId;
    Reset();
    textureId = keptTexture;
    if (cellWidth <= 0 || cellHeight <= 0) return;
    const int32_t stepX = cellWidth + 2 * borderX;
    const int32_t stepY = cellHeight + 2 * borderY;
    cellCount = std::max(1, (textureHeight / stepY) * (textureWidth / stepX));
    int32_t x = borderX;
    int32_t y = borderY;
    FontGlyphCacheCell* last = nullptr;
    for (int32_t i = 0; i < cellCount; ++i) {
        auto* cell = new FontGlyphCacheCell();
        cell->x = x;
        cell->y = y;
        cell->previous = last;
        if (last != nullptr)
            last->next = cell;
        else
            mostRecent = cell;
        last = cell;
        x += stepX;
        if (x > textureWidth - borderX - cellWidth) {
            x = borderX;
            y += stepY;
        }
    }
    leastRecent = last;
}

FontGlyphCacheCell* FontGlyphCache::RenderGlyph(FontGlyph* glyph, int64_t frame, bool antialiased) {
    if (face == nullptr || texture == nullptr || texture->deviceTexture == nullptr) return nullptr;
    FT_GlyphSlot slot = face->glyph;
    bool rendered = FT_Load_Glyph(face, FT_Get_Char_Index(face, glyph->codePoint), FT_LOAD_DEFAULT) == 0 &&
                    FT_Render_Glyph(slot, antialiased ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) == 0;
    if (rendered && sdf) FT_Render_Glyph(slot, FT_RENDER_MODE_SDF);
    const FT_Pos ascender = face->size->metrics.ascender;
    const FT_Bitmap& bitmap = slot->bitmap;
    if (rendered) {
        const int32_t needWidth = static_cast<int32_t>(bitmap.width);
        const int32_t needHeight =
            std::max(0, Ceil64(ascender - slot->metrics.horiBearingY)) + static_cast<int32_t>(bitmap.rows);
        if (needWidth > cellWidth || needHeight > cellHeight) {
            cellWidth = std::max(cellWidth, needWidth);
            cellHeight = std::max(cellHeight, needHeight);
            Rebuild();
        }
    }
    // No cell size yet (the first glyph failed): nothing to place it in.
    FontGlyphCacheCell* cell = leastRecent;
    if (cell == nullptr) return nullptr;
    if (cell != mostRecent) {
        leastRecent = cell->previous;
        leastRecent->next = nullptr;
        cell->previous = nullptr;
        cell->next = mostRecent;
        mostRecent->previous = cell;
        mostRecent = cell;
    }
    if (cell->glyph != nullptr) {
        if (cell->lastUse == frame) FlushBatch();
        Uncache(cell->glyph);
    }
    cell->glyph = glyph;
    glyph->x = static_cast<int16_t>(cell->x);
    glyph->y = static_cast<int16_t>(cell->y);

    const int32_t x0 = cell->x - borderX;
    const int32_t y0 = cell->y - borderY;
    const int32_t width = cellWidth + 2 * borderX;
    const int32_t height = cellHeight + 2 * borderY;
    if (x0 < 0 || y0 < 0 || x0 + width > textureWidth || y0 + height > textureHeight) {
        OutputConsole->Output("ERROR: Font cache too small for font glyph - cache size is %dx%d, glyph "
                              "bounds are %d,%d to %d,%d\n",
                              textureWidth, textureHeight, x0, y0, x0 + width, y0 + height);
        Uncache(glyph);
        cell->glyph = nullptr;
        return nullptr;
    }
    DeviceTexture* device = texture->deviceTexture;
    uint32_t* pixels = device->pixels;
    const int32_t pitch = device->width;
    for (int32_t row = 0; row < height; ++row)
        std::fill_n(pixels + int64_t{y0 + row} * pitch + x0, width, kClearTexel);
    if (rendered) {
        glyph->w = static_cast<int16_t>(bitmap.width);
        glyph->shift = static_cast<int16_t>(Ceil64(slot->metrics.horiAdvance));
        glyph->offset = static_cast<int16_t>(Ceil64(slot->metrics.horiBearingX));
        int32_t top = Ceil64(ascender - slot->metrics.horiBearingY);
        glyph->yOffset = 0;
        if (top < 0) {
            glyph->yOffset = static_cast<int16_t>(top);
            top = 0;
        }
        glyph->h = static_cast<int16_t>(top + static_cast<int32_t>(bitmap.rows));
        const int32_t rows = std::min(static_cast<int32_t>(bitmap.rows), cellHeight - top);
        const int32_t columns = std::min(static_cast<int32_t>(bitmap.width), cellWidth);
        const bool known =
            bitmap.pixel_mode >= FT_PIXEL_MODE_MONO && bitmap.pixel_mode <= FT_PIXEL_MODE_LCD_V;
        // With a negative pitch the rows are stored bottom up.
        const uint8_t* firstRow =
            bitmap.pitch >= 0 ? bitmap.buffer
                              : bitmap.buffer - static_cast<ptrdiff_t>(bitmap.rows - 1) * bitmap.pitch;
        for (int32_t r = 0; known && r < rows; ++r) {
            const uint8_t* source = firstRow + static_cast<ptrdiff_t>(r) * bitmap.pitch;
            uint32_t* target = pixels + int64_t{cell->y + top + r} * pitch + cell->x;
            for (int32_t c = 0; c < columns; ++c)
                target[c] = 0x00FFFFFFu | (uint32_t{BitmapAlpha(source, c, bitmap.pixel_mode)} << 24);
        }
    }
    UpdateDeviceTextureRegion(device, x0, y0, width, height);
    return cell;
}
