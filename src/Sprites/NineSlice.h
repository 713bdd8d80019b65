// Nine-slice settings of a bitmap sprite and their drawing.
//
// Four guides (pixels from the frame's left, top, right and bottom edges)
// cut each frame into a 3 x 3 grid. Drawn at another size, the four corners
// keep their size and the four edges and the centre are stretched, repeated,
// mirrored, drawn once at their own size or hidden, by their tile mode. A
// negative target size mirrors the image about the scaled origin.
//
// The settings are a collected script object (class "NineSlice") with six
// properties: left, top, right, bottom, enabled and tilemode (the five modes
// of the left, top, right and bottom edges and the centre, in that order).
//
// Drawing with every mode stretch writes 54 vertices straight into the
// batch. Any other mode tessellates the cells once per target size, frame
// and sprite into a vertex cache kept in the record; later draws only
// transform and copy it. Main thread only; the collector thread may run
// FreeOnThread, which only frees memory.
#pragma once

#include "Core/VVObject.h"

#include <cstdint>

class CSprite;
struct TexturePageEntry;

// Tile modes.
inline constexpr int32_t kNineSliceStretch = 0;
inline constexpr int32_t kNineSliceRepeat = 1;
inline constexpr int32_t kNineSliceMirror = 2;
inline constexpr int32_t kNineSliceOnce = 3;
inline constexpr int32_t kNineSliceHidden = 4;
inline constexpr int32_t kNineSliceModeCount = 5;

// The collector's object kind of the settings.
inline constexpr int32_t kObjectKindNineSlice = 20;

// What drawing needs of one sprite frame: its texture (a page entry, or a
// whole texture when entry is null), the sprite's size and origin, and the
// sprite index and frame the vertex cache is keyed by.
struct NineSliceFrame {
    const TexturePageEntry* entry;
    int32_t texture; // used when entry is null
    int32_t spriteWidth;
    int32_t spriteHeight;
    float xorigin;
    float yorigin;
    int32_t spriteIndex;
    int32_t frame;
};

class CNineSliceData : public VVObjectBase {
public:
    // Registered with the collector, with the six properties.
    CNineSliceData();
    ~CNineSliceData() override;

    void Free(bool flag) override;
    void FreeOnThread(bool flag, GCDeferralList* list) override;

    // Appends one cached vertex; the arrays double when full.
    void AddCacheVertex(float x, float y, float u, float v);

    // Draws the frame (wrapped into the frame count) of a bitmap sprite at
    // width x height; nothing for a missing sprite, another kind of sprite
    // or a sprite without frames. The rest as DrawFrame.
    void Draw(float x, float y, float width, float height, float angle, uint32_t colour, float alpha,
              int32_t frame, const CSprite* sprite, bool stretched);
    // Draws the frame at width x height (angle in degrees). Stretched draws
    // put the frame's top-left corner at (x, y) and rotate about it; other
    // draws put the sprite's origin, scaled to the target size, there.
    // Nothing for a frame without a texture.
    void DrawFrame(const NineSliceFrame& frame, float x, float y, float width, float height, float angle,
                   uint32_t colour, float alpha, bool stretched);

    // Guides in frame pixels.
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    bool enabled = false;
    int32_t tile_modes[kNineSliceModeCount] = {};
    // The vertex cache must be rebuilt.
    bool dirty = true;
    // The key and the scaled origin of the cache.
    float cached_width = 0.0f;
    float cached_height = 0.0f;
    int32_t cached_sprite = 0;
    int32_t cached_frame = 0;
    float cached_origin_x = 0.0f;
    float cached_origin_y = 0.0f;
    // Cached vertices: positions relative to the frame's top-left corner in
    // the target, and their texture coordinates, as (x, y) and (u, v) pairs.
    int32_t vertex_capacity = 0;
    int32_t vertex_count = 0;
    float* positions = nullptr;
    float* texcoords = nullptr;

private:
    struct Mapping;
    void BuildCache(const Mapping& map, float width, float height, int32_t spriteIndex, int32_t frame);
    void DrawCached(const Mapping& map, float x, float y, float angle, uint32_t packed, bool stretched);
    void DrawDirect(const Mapping& map, float x, float y, float angle, uint32_t packed, bool stretched);
};
