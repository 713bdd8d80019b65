// The glyph cache of a run-time font: one texture cut into a grid of equal
// cells, recycled least recently used first. Part of the font area's
// interface (FontClass.h includes it).
//
// Invariants: every cell is in the one list (most recent first); a glyph is
// either uncached (x = y = -1) or held by exactly one cell, and its x, y are
// that cell's. A cell stamped with the current frame may be sampled by quads
// already in the vertex batch, so reusing it (or rebuilding the grid)
// flushes the batch first.
#pragma once

#include "Platform/MemoryManager.h"
#include "Text/FontGlyph.h"

#include <cstdint>

struct FT_FaceRec_;
struct TextureRecord;

struct FontGlyphCacheCell : public MemoryManaged {
    FontGlyphCacheCell* next = nullptr; // towards the least recent
    FontGlyphCacheCell* previous = nullptr;
    FontGlyph* glyph = nullptr; // the glyph it holds, or null
    int32_t x = 0;              // top-left of the image area in the texture
    int32_t y = 0;
    int64_t lastUse = -1; // frame number of the last draw
};

class FontGlyphCache {
public:
    FontGlyphCache() = default;
    ~FontGlyphCache();
    FontGlyphCache(const FontGlyphCache&) = delete;
    FontGlyphCache& operator=(const FontGlyphCache&) = delete;

    // Renders the glyph (whose code point the face maps) into the least
    // recently used cell and uploads the changed area. Null when the glyph
    // could not be placed (it stays uncached). The caller stamps the cell.
    FontGlyphCacheCell* RenderGlyph(FontGlyph* glyph, int64_t frame, bool antialiased);
    // A new grid of cells for the current cell size; every glyph uncached.
    void Rebuild();
    // Frees every cell; texture id -1 (the texture itself is the font's).
    void Reset();

    FontGlyphCacheCell* mostRecent = nullptr;
    FontGlyphCacheCell* leastRecent = nullptr;
    TextureRecord* texture = nullptr; // the cache texture with its CPU copy
    FT_FaceRec_* face = nullptr;      // owned by the font
    int32_t textureId = -1;
    int32_t cellCount = 0;
    int32_t cellWidth = -1; // -1 until the first glyph is rendered
    int32_t cellHeight = -1;
    int32_t textureWidth = 0;
    int32_t textureHeight = 0;
    int32_t borderX = 2;
    int32_t borderY = 2;
    bool sdf = false;
    int32_t spread = 8;
    // The font's cache slot table (one cell per glyph index), cleared
    // whenever the cells are freed so that it never points at a freed cell.
    FontGlyphCacheCell** slots = nullptr;
    int32_t slotCount = 0;
};
