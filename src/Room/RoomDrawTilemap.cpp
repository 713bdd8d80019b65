// Tilemap and single-tile drawing.
//
// A cell is masked (the tilemap's own mask and the global tile mask), its
// tile index (bits 0-18, 0 empty) and the animation frame pick a tile id in
// the tile set's frame table (tile id 0 draws nothing), and bits 28, 29 and
// 30 mirror, flip and rotate the tile a quarter turn clockwise.
//
// Two paths, chosen once per map by the tile set's texture:
// - Batched: the texture is loaded (an own texture, or an untrimmed page
//   entry on a loaded page). Texture coordinates come from the set's grid in
//   texture units; six vertices per drawn cell go straight into the batch,
//   allocated in blocks of at most GetMaxBatchVertices / 6 quads (the unused
//   tail of the last block is given back), so a whole map is one batch while
//   the texture stays. While sprite culling is on only the cells under the
//   cull rectangle are visited, found by cell arithmetic.
// - Per tile: a trimmed page entry, or a page that is still loading (the
//   texture slots lend the fallback); every cell is one part draw.
// A set without a texture (-1) or an own texture that is not loaded draws
// nothing this frame.
#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsDrawDepth.h"
#include "Graphics/GraphicsMatrix.h"
#include "Graphics/GraphicsPrimitives.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Room/Background.h"
#include "Room/LayerMain.h"
#include "Room/RoomDraw.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace {

// Quads per block: the batch holds at most GetMaxBatchVertices vertices.
constexpr int32_t kQuadsPerBlock = kMaxBatchVertices / 6;

enum class TilePath { None, Batched, PerTile };

// Where the set's tiles lie in its texture.
struct TileSource {
    DeviceTexture* texture = nullptr;
    // Batched path, texture units.
    float uOffset = 0.0f, vOffset = 0.0f;
    float tileU = 0.0f, tileV = 0.0f;
    float uStride = 0.0f, vStride = 0.0f;
    // Per-tile path: page pixels per image pixel.
    float c = 1.0f, d = 1.0f;
};

// The texture record when it is loaded and holds its own device texture.
TextureRecord* LoadedRecord(int32_t texture) {
    if (!EnsureTextureLoaded(texture, false, false, false, true)) return nullptr;
    TextureRecord* record = GetTextureRecord(texture);
    return record != nullptr && record->deviceTexture != nullptr && record->borrowed == 0 ? record : nullptr;
}

TilePath ChooseTileSource(const CBackground& set, TileSource* out) {
    const float bx = static_cast<float>(set.m_horizontalSeparator);
    const float by = static_cast<float>(set.m_verticalSeparator);
    const float tw = static_cast<float>(set.m_tileWidth);
    const float th = static_cast<float>(set.m_tileHeight);
    const TexturePageEntry* entry = set.GetPageEntry();
    if (entry == nullptr) {
        // An own texture: texture units from its size.
        const int32_t id = set.GetTextureId();
        if (id < 0) return TilePath::None;
        const TextureRecord* record = LoadedRecord(id);
        if (record == nullptr) return TilePath::None;
        const float iw = record->reciprocalWidth;
        const float ih = record->reciprocalHeight;
        out->texture = record->deviceTexture;
        out->uOffset = bx * iw;
        out->vOffset = by * ih;
        out->tileU = tw * iw;
        out->tileV = th * ih;
        out->uStride = (2.0f * bx + tw) * iw;
        out->vStride = (2.0f * by + th) * ih;
        return TilePath::Batched;
    }
    if (entry->texture < 0) return TilePath::None;
    const TextureRecord* record = LoadedRecord(entry->texture);
    if (record == nullptr) {
        out->c = out->d = 1.0f;
        return TilePath::PerTile;
    }
    const float c = entry->originalWidth != 0
                        ? static_cast<float>(entry->width) / static_cast<float>(entry->originalWidth)
                        : 1.0f;
    const float d = entry->originalHeight != 0
                        ? static_cast<float>(entry->height) / static_cast<float>(entry->originalHeight)
                        : 1.0f;
    out->c = c;
    out->d = d;
    const bool untrimmed = entry->xOffset == 0 && entry->yOffset == 0 &&
                           entry->cropWidth == entry->originalWidth &&
                           entry->cropHeight == entry->originalHeight;
    if (!untrimmed) return TilePath::PerTile;
    const float tu = record->reciprocalWidth;
    const float tv = record->reciprocalHeight;
    out->texture = record->deviceTexture;
    out->uOffset = static_cast<float>(entry->x) * tu + bx * tu * c;
    out->vOffset = static_cast<float>(entry->y) * tv + by * tv * d;
    out->tileU = tw * tu * c;
    out->tileV = th * tv * d;
    out->uStride = 2.0f * bx * tu * c + out->tileU;
    out->vStride = 2.0f * by * tv * d + out->tileV;
    return TilePath::Batched;
}

// The tile ids of one animation frame: entry index x frames + frame of the
// set's frame table (read unaligned; 0 outside the table).
struct FrameColumn {
    const uint8_t* table;
    uint32_t tileCount;
    uint32_t stride; // bytes between the entries of two tiles
};

bool GetFrameColumn(const CBackground& set, int32_t frame, FrameColumn* out) {
    if (set.m_pFrameTable == nullptr || frame < 0 || frame >= set.m_frameCount || set.m_tileCount <= 0)
        return false;
    out->table = set.m_pFrameTable + static_cast<size_t>(frame) * 4;
    out->tileCount = static_cast<uint32_t>(set.m_tileCount);
    out->stride = static_cast<uint32_t>(set.m_frameCount) * 4;
    return true;
}

inline uint32_t TileIdOf(const FrameColumn& column, uint32_t index) {
    if (index >= column.tileCount) return 0;
    uint32_t id;
    std::memcpy(&id, column.table + static_cast<size_t>(index) * column.stride, sizeof id);
    return id;
}

// Six vertices of one cell's quad (TL, TR, BL, BL, TR, BR) with the tile's
// texture corners after mirror, flip and rotate.
inline void WriteCell(TexturedVertex* out, const TileSource& src, uint32_t columns, uint32_t tile,
                      TileCell cell, float x0, float y0, float x1, float y1, float z,
                      const uint32_t colours[4]) {
    float uL = static_cast<float>(tile % columns) * src.uStride + src.uOffset;
    float uR = uL + src.tileU;
    float vT = static_cast<float>(tile / columns) * src.vStride + src.vOffset;
    float vB = vT + src.tileV;
    if ((cell & kTileMirrorBit) != 0) std::swap(uL, uR);
    if ((cell & kTileFlipBit) != 0) std::swap(vT, vB);
    float tlU = uL, tlV = vT, trU = uR, trV = vT, blU = uL, blV = vB, brU = uR, brV = vB;
    if ((cell & kTileRotateBit) != 0) {
        tlU = uL;
        tlV = vB;
        trU = uL;
        trV = vT;
        blU = uR;
        blV = vB;
        brU = uR;
        brV = vT;
    }
    const TexturedVertex bottomLeft{blU, blV, colours[3], x0, y1, z};
    const TexturedVertex topRight{trU, trV, colours[1], x1, y0, z};
    out[0] = TexturedVertex{tlU, tlV, colours[0], x0, y0, z};
    out[1] = topRight;
    out[2] = bottomLeft;
    out[3] = bottomLeft;
    out[4] = topRight;
    out[5] = TexturedVertex{brU, brV, colours[2], x1, y1, z};
}

// The cells (first column .. column end, first row .. row end) of the map
// on the batched path.
struct CellRange {
    int32_t col0, col1, row0, row1;
};

void DrawBatched(const TileSource& src, const CBackground& set, const FrameColumn& frames,
                 const TileCell* cells, int32_t mapWidth, const CellRange& range, uint32_t mask, float x,
                 float y, float depth, const uint32_t colours[4]) {
    const int64_t total = int64_t{range.col1 - range.col0} * (range.row1 - range.row0);
    if (total <= 0) return;
    const uint32_t columns = static_cast<uint32_t>(set.m_tileColumns);
    const float tw = static_cast<float>(set.m_tileWidth);
    const float th = static_cast<float>(set.m_tileHeight);
    int64_t visited = 0;
    int32_t free = 0; // quads left in the current block
    TexturedVertex* out = nullptr;
    for (int32_t row = range.row0; row < range.row1; ++row) {
        const TileCell* line = cells + static_cast<size_t>(row) * static_cast<size_t>(mapWidth);
        const float y0 = static_cast<float>(row) * th + y;
        const float y1 = y0 + th;
        for (int32_t col = range.col0; col < range.col1; ++col, ++visited) {
            const TileCell cell = line[col] & mask;
            const uint32_t index = cell & kTileIndexMask;
            if (index == 0) continue;
            const uint32_t tile = TileIdOf(frames, index);
            if (tile == 0) continue;
            if (free == 0) {
                free = static_cast<int32_t>(std::min<int64_t>(total - visited, kQuadsPerBlock));
                out = static_cast<TexturedVertex*>(
                    AllocBatchVertices(kPrimTriangleList, src.texture, kVertexFormatTextured, 6 * free));
            }
            const float x0 = static_cast<float>(col) * tw + x;
            WriteCell(out, src, columns, tile, cell, x0, y0, x0 + tw, y1, depth, colours);
            out += 6;
            --free;
        }
    }
    if (free != 0) ReturnBatchVertices(6 * free);
}

// One cell as a part draw of the tile set's image at the current draw depth.
void DrawCellPart(const CBackground& set, const TileSource& src, uint32_t tile, TileCell cell, float cellX,
                  float cellY, const uint32_t colours[4], float alpha) {
    const float c = src.c;
    const float d = src.d;
    const float bx = static_cast<float>(set.m_horizontalSeparator);
    const float by = static_cast<float>(set.m_verticalSeparator);
    const float tw = static_cast<float>(set.m_tileWidth);
    const float th = static_cast<float>(set.m_tileHeight);
    const auto columns = static_cast<uint32_t>(set.m_tileColumns);
    const float left = (2.0f * bx * c + tw * c) * static_cast<float>(tile % columns) + bx * c;
    const float top = (2.0f * by * d + th * d) * static_cast<float>(tile / columns) + by * d;
    const float m = (cell & kTileMirrorBit) != 0 ? 1.0f : 0.0f;
    const float f = (cell & kTileFlipBit) != 0 ? 1.0f : 0.0f;
    const bool rotate = (cell & kTileRotateBit) != 0;
    const float px = rotate ? cellX + th * (1.0f - f) : cellX + tw * m;
    const float py = rotate ? cellY + tw * m : cellY + th * f;
    set.DrawGeneral(left, top, tw * c, th * d, px, py, (1.0f - 2.0f * m) / c, (1.0f - 2.0f * f) / d,
                    rotate ? -90.0f : 0.0f, colours, alpha);
}

// The current draw depth set for the per-tile path's part draws, then put
// back.
class DrawDepthScope {
public:
    explicit DrawDepthScope(float depth) : m_saved(GetCurrentDrawDepth()) { SetCurrentDrawDepth(depth); }
    ~DrawDepthScope() { SetCurrentDrawDepth(m_saved); }
    DrawDepthScope(const DrawDepthScope&) = delete;
    DrawDepthScope& operator=(const DrawDepthScope&) = delete;

private:
    float m_saved;
};

// v / step truncated, clamped to lo..hi (NaN gives lo).
int32_t CellBound(float v, float step, int32_t lo, int32_t hi) {
    const float q = v / step;
    if (!(q > static_cast<float>(lo))) return lo;
    if (q >= static_cast<float>(hi)) return hi;
    return static_cast<int32_t>(q);
}

bool UsableSet(const CBackground& set) {
    return set.m_tileWidth > 0 && set.m_tileHeight > 0 && set.m_tileColumns > 0;
}

} // namespace

void DrawTilemapElement(const CullRectangle& cull, const CLayer* layer, const CLayerTilemapElement& element,
                        float x, float y, float depth) {
    const CBackground* set = GetBackgroundByIndex(element.tileSet);
    if (set == nullptr || element.cells == nullptr || element.width <= 0 || element.height <= 0 ||
        !UsableSet(*set))
        return;
    TileSource src;
    const TilePath path = ChooseTileSource(*set, &src);
    if (path == TilePath::None) return;
    if (layer != nullptr) {
        x = layer->xOffset + element.x;
        y = layer->yOffset + element.y;
        depth = GetCurrentDrawDepth();
    }
    const uint32_t mask = element.mask & g_GlobalTileMask;
    // The animation frame, truncated; one outside the set's frames draws
    // nothing.
    if (!(element.frame > -1.0f) || element.frame >= static_cast<float>(set->m_frameCount)) return;
    FrameColumn frames;
    if (!GetFrameColumn(*set, static_cast<int32_t>(element.frame), &frames)) return;
    const int32_t w = element.width;
    const int32_t h = element.height;
    if (path == TilePath::Batched) {
        uint32_t colours[4];
        GetQuadColours(0xFFFFFFFFu, 1.0f, colours);
        CellRange range{0, w, 0, h};
        if (GetViewState().spriteCulling) {
            const float tw = static_cast<float>(set->m_tileWidth);
            const float th = static_cast<float>(set->m_tileHeight);
            const auto X = static_cast<float>(std::trunc(x));
            const auto Y = static_cast<float>(std::trunc(y));
            range.col0 = CellBound(cull.left - X, tw, 0, w);
            range.col1 = CellBound(cull.right - X + tw, tw, 0, w);
            range.row0 = CellBound(cull.top - Y, th, 0, h);
            range.row1 = CellBound(cull.bottom - Y + th, th, 0, h);
        }
        DrawBatched(src, *set, frames, element.cells, w, range, mask, x, y, depth, colours);
        return;
    }
    const uint32_t white[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    const DrawDepthScope depthScope(depth);
    const float tw = static_cast<float>(set->m_tileWidth);
    const float th = static_cast<float>(set->m_tileHeight);
    for (int32_t row = 0; row < h; ++row) {
        const TileCell* line = element.cells + static_cast<size_t>(row) * static_cast<size_t>(w);
        for (int32_t col = 0; col < w; ++col) {
            const TileCell cell = line[col] & mask;
            const uint32_t index = cell & kTileIndexMask;
            const uint32_t tile = index != 0 ? TileIdOf(frames, index) : 0;
            if (tile == 0) continue;
            DrawCellPart(*set, src, tile, cell, x + static_cast<float>(col) * tw,
                         y + static_cast<float>(row) * th, white, 1.0f);
        }
    }
}

void DrawTile(const CBackground& set, uint32_t cell, int32_t frame, float x, float y, float depth) {
    if (!UsableSet(set) || set.m_frameCount <= 0) return;
    // A negative frame leaves a negative remainder: nothing is drawn.
    frame %= set.m_frameCount;
    FrameColumn frames;
    if (!GetFrameColumn(set, frame, &frames)) return;
    TileSource src;
    const TilePath path = ChooseTileSource(set, &src);
    if (path == TilePath::None) return;
    cell &= g_GlobalTileMask;
    const uint32_t index = cell & kTileIndexMask;
    const uint32_t tile = index != 0 ? TileIdOf(frames, index) : 0;
    if (tile == 0) return;
    if (path == TilePath::Batched) {
        uint32_t colours[4];
        GetQuadColours(GetDrawColour(), GetDrawAlpha(), colours);
        auto* out = static_cast<TexturedVertex*>(
            AllocBatchVertices(kPrimTriangleList, src.texture, kVertexFormatTextured, 6));
        WriteCell(out, src, static_cast<uint32_t>(set.m_tileColumns), tile, cell, x, y,
                  x + static_cast<float>(set.m_tileWidth), y + static_cast<float>(set.m_tileHeight), depth,
                  colours);
        return;
    }
    const uint32_t colour = GetDrawColour() & 0xFFFFFFu;
    const uint32_t colours[4] = {colour, colour, colour, colour};
    const DrawDepthScope depthScope(depth);
    DrawCellPart(set, src, tile, cell, x, y, colours, GetDrawAlpha());
}
