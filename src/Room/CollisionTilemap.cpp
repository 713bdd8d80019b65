// The tilemap tests. Each finds the tilemap and its tile set, turns the
// shape's extent into a range of cells (columns outer, rows inner) and tries
// each non-empty tile in it until one is hit. Precise tests ask the precise
// back end with the tile's room rectangle and its texture quad; the
// non-precise ellipse and segment tests are the sprite area's tile-rectangle
// tests on the tile's room rectangle.
#include "Room/CollisionTilemap.h"

#include "Core/Error.h"
#include "Data/DSContainers.h"
#include "Objects/CollisionPrecise.h"
#include "Objects/Instance.h"
#include "Objects/InstanceBBox.h"
#include "Objects/InstanceQueries.h"
#include "Room/Background.h"
#include "Room/LayerMain.h"
#include "Room/LayerRoom.h"
#include "Room/RoomMain.h"
#include "Sprites/SpriteClass.h"
#include "Sprites/SpriteMain.h"
#include "Sprites/SpriteMask.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Decides whether a rectangle, ellipse, segment, point or instance touches a tilemap in the layer
// target room, and on a hit adds the tilemap's own reference to the caller's list. The five tests
// start with FindSite, whose TilemapSite carries the map, tile set and sizes through the rest of
// the test. SpanOfCells and WalkCells then visit cells, except for the point test, which works out
// its single cell directly. BuildTileQuad links a cell's flags to the pixels of the tile set for
// precise tests. TileCollisionHost forwards its calls to these functions and is installed during
// static initialisation.
constexpr int32_t kCollisionPrecise = 1;

// A tilemap found with what its tests need.
struct TilemapSite {
    // The site borrows its pointers and owns nothing, so it is built anew for each test and must
    // not outlive the call.
    const CLayerTilemapElement* map;
    const CBackground* set;
    const CSprite* sprite;
    // Frame 0's mask serves for every tile, because the tile id picks an area inside that one
    // frame.
    const uint8_t* mask;
    // Room position of the corner of cell (0, 0): the layer's offset plus the element's own
    // position.
    float ox;
    float oy;
    int32_t tw;
    int32_t th;
    // At least 1, since tile ids are divided by it to get a row and a column.
    int32_t tilesPerRow;
    // The tile set's sprite is precise.
    bool precise;
};

// Resolves an element id to a tilemap that has cells, along with its layer. An unknown id, another
// kind of element, or a map without cells gives null and no error.
CLayerTilemapElement* FindTilemap(const RValue& reference, CLayer** layer) {
    CRoom* room = GetLayerTargetRoom();
    if (room == nullptr) return nullptr;
    *layer = nullptr;
    CLayerElement* element = room->FindElement(static_cast<int32_t>(reference.v64), layer);
    if (element == nullptr || element->kind != kLayerElementTilemap || *layer == nullptr) return nullptr;
    auto* map = static_cast<CLayerTilemapElement*>(element);
    return map->cells != nullptr ? map : nullptr;
}

// The tilemap and its tile set; a missing tile set raises missingSet.
bool FindSite(const RValue& reference, const char* missingSet, TilemapSite* site) {
    CLayer* layer = nullptr;
    const CLayerTilemapElement* map = FindTilemap(reference, &layer);
    if (map == nullptr) return false;
    const CBackground* set = GetBackgroundByIndex(map->tileSet);
    if (set == nullptr) {
        RaiseRuntimeErrorText(missingSet);
        return false;
    }
    const CSprite* sprite = LookupSprite(set->m_maskSprite);
    // Tile sizes of zero or less must be turned away here, because the initialiser below and
    // SpanOfCells divide by them. This case gives a quiet false, unlike a missing tile set.
    if (sprite == nullptr || sprite->num_subimages < 1 || set->m_tileWidth <= 0 || set->m_tileHeight <= 0)
        return false;
    *site = TilemapSite{map,
                        set,
                        sprite,
                        sprite->GetMaskForFrame(0),
                        layer->xOffset + map->x,
                        layer->yOffset + map->y,
                        set->m_tileWidth,
                        set->m_tileHeight,
                        std::max(1, sprite->width / set->m_tileWidth),
                        sprite->collision_kind == kCollisionPrecise};
    return true;
}

// Cells first..last (last may be fractional) along one axis; empty when
// first > last.
struct CellSpan {
    int32_t first;
    float last;
};

// The cells from a to b along one axis. The first cell is the whole part of
// the start, so a shape that starts inside the last cell (whose end is
// clamped to that cell) still covers it; a start at or past the end (or
// NaN) covers nothing.
CellSpan SpanOfCells(float a, float b, float origin, int32_t size, int32_t count) {
    // Positions become cell units. With origin 0, size 32 and 10 cells, 40 to 70 gives 1.25 to
    // 2.1875, so the walk visits cells 1 and 2.
    float low = (a - origin) / static_cast<float>(size);
    float high = (b - origin) / static_cast<float>(size);
    if (low > high) std::swap(low, high);
    // Written as a negated less-than so that a NaN end also becomes the last cell. This clamp
    // keeps the walk inside the cell array, which CellValue reads without a check.
    if (!(high < static_cast<float>(count - 1))) high = static_cast<float>(count - 1);
    // Must come before the cast below: it turns away NaN and values too large for the map, leaving
    // a number that fits an int32_t.
    if (!(low < static_cast<float>(count))) return CellSpan{0, -1.0f};
    // A shape wholly before the origin keeps a negative end while its start is raised to 0, so the
    // span is empty: -3 to -1 becomes first 0, last -1.
    return CellSpan{static_cast<int32_t>(std::max(low, 0.0f)), high};
}

// Cell n's offset from the origin with cells of this size: a tile set's
// sizes are the game file's, so the product is taken in 64 bits.
float CellOffset(int32_t n, int32_t size) {
    return static_cast<float>(static_cast<int64_t>(n) * size);
}

// One non-empty tile of the walk: its cell value, tile id and room rectangle.
struct CellTile {
    uint32_t value;
    uint32_t id;
    CollisionRect room;
};

// The masked cell's tile id (0: empty).
uint32_t TileIdOf(const TilemapSite& site, uint32_t value) {
    // The index is taken apart from the flag bits, so a cell with index 0 counts as empty even if
    // its flags are set. A frame lookup that gives 0 is treated as empty as well.
    const uint32_t index = TileCellIndex(value);
    if (index == 0) return 0;
    return site.set->GetFrameTile(static_cast<int32_t>(index), static_cast<int32_t>(site.map->frame));
}

// Cells are stored row by row, so column 2 of row 3 in a map 10 wide is entry 32. Both masks apply
// to the whole value and can clear flags as well as index bits. The caller must keep column and
// row in range.
uint32_t CellValue(const TilemapSite& site, int32_t column, int32_t row) {
    return site.map->cells[static_cast<size_t>(row) * static_cast<size_t>(site.map->width) +
                           static_cast<size_t>(column)] &
           site.map->mask & g_GlobalTileMask;
}

// test(tile) for each non-empty tile of the range until it returns true.
template <typename Test>
bool WalkCells(const TilemapSite& site, CellSpan columns, CellSpan rows, Test&& test) {
    // The end is compared as a float because it may be fractional, and it is inclusive: an end of
    // exactly 2.0 still visits cell 2.
    for (int32_t column = columns.first; static_cast<float>(column) <= columns.last; ++column)
        for (int32_t row = rows.first; static_cast<float>(row) <= rows.last; ++row) {
            const uint32_t value = CellValue(site, column, row);
            const uint32_t id = TileIdOf(site, value);
            if (id == 0) continue;
            const float left = site.ox + CellOffset(column, site.tw);
            const float top = site.oy + CellOffset(row, site.th);
            const CellTile tile{value, id,
                                CollisionRect{left, top, left + static_cast<float>(site.tw),
                                              top + static_cast<float>(site.th)}};
            if (test(tile)) return true;
        }
    return false;
}

IPreciseCollision::Tile MaskedTile(const TilemapSite& site, const CellTile& cell) {
    IPreciseCollision::Tile tile{
        OrientedBox::FromRectangle(cell.room.left, cell.room.top, cell.room.right, cell.room.bottom),
        {},
        site.sprite,
        site.mask};
    const int32_t id = static_cast<int32_t>(cell.id);
    // With 3 tiles per row, id 7 is row 2, column 1. The full cell value goes along because its
    // flags decide the order of the texture corners.
    BuildTileQuad(&tile.texture, id / site.tilesPerRow, id % site.tilesPerRow, site.tw, site.th, cell.value);
    return tile;
}

// The tile's room rectangle as the tile-rectangle tests take it.
RectCorners CornersOfTile(const CellTile& cell) {
    return CornersOf(cell.room.left, cell.room.top, cell.room.right, cell.room.bottom);
}

// The tile's rectangle misses the box (the precise tests' rejection).
bool Misses(const CollisionRect& tile, float minX, float minY, float maxX, float maxY) {
    return tile.right <= minX || tile.left > maxX || tile.bottom <= minY || tile.top > maxY;
}

// Runs after a walk has succeeded, not per tile, so one test adds at most one entry however many
// tiles the shape covers. A null list means the caller wants just the answer.
bool Hit(const RValue& reference, CDS_List* list) {
    if (list != nullptr) list->Add(&reference);
    return true;
}

constexpr const char* kRectangleMissingSet = "Tilemap_CollisionRect() - could not find tileset for this map";

// The rectangle and ellipse walks: the cells under the box, each tile tried
// with test.
template <typename Test>
bool WalkBox(float x1, float y1, float x2, float y2, const RValue& reference, const char* missingSet,
             CDS_List* list, Test&& test) {
    // The fields have no initial values, so nothing may be read from the site until FindSite
    // returns true.
    TilemapSite site;
    if (!FindSite(reference, missingSet, &site)) return false;
    const CellSpan columns = SpanOfCells(x1, x2, site.ox, site.tw, site.map->width);
    const CellSpan rows = SpanOfCells(y1, y2, site.oy, site.th, site.map->height);
    if (!WalkCells(site, columns, rows, [&](const CellTile& cell) { return test(site, cell); })) return false;
    return Hit(reference, list);
}

} // namespace

// Gives the tile's corners in tile set pixels, clockwise from the top left, then reorders them so
// that P0 to P3 match the corners of the tile as it lies in the room. Row 2, column 1 of 32 by 32
// tiles starts as x 32 to 64, y 64 to 96.
void BuildTileQuad(OrientedBox* out, int32_t row, int32_t column, int32_t tileWidth, int32_t tileHeight,
                   uint32_t cell) {
    const float left = CellOffset(column, tileWidth);
    const float top = CellOffset(row, tileHeight);
    const float right = left + static_cast<float>(tileWidth);
    const float bottom = top + static_cast<float>(tileHeight);
    CollisionPoint* p = out->m_corners;
    p[0] = {left, top};
    p[1] = {right, top};
    p[2] = {right, bottom};
    p[3] = {left, bottom};
    // Mirror and flip must come before the turn. Mirrored and then turned by case 1, P0 is the
    // original bottom right; in the opposite order it would be the original top left.
    if (TileCellMirrored(cell)) {
        std::swap(p[0], p[1]);
        std::swap(p[2], p[3]);
    }
    if (TileCellFlipped(cell)) {
        std::swap(p[0], p[3]);
        std::swap(p[1], p[2]);
    }
    // The value is unsigned, so the shift leaves 0 to 3. Case 1 is a quarter turn clockwise on
    // screen, case 2 a half turn and case 3 a quarter turn anticlockwise.
    switch (cell >> 30) {
    case 1:
        std::rotate(p, p + 3, p + 4); // P0..P3 become the former P3, P0, P1, P2
        break;
    case 2:
        std::swap(p[0], p[2]);
        std::swap(p[1], p[3]);
        break;
    case 3:
        std::rotate(p, p + 1, p + 4); // P0..P3 become the former P1, P2, P3, P0
        break;
    default:
        break;
    }
}

bool Tilemap_CollisionRect(float x1, float y1, float x2, float y2, const RValue& tilemap, CDS_List* list,
                           bool precise) {
    // The sorted bounds serve the rejection test; the back end gets the corners in the order the
    // caller gave them.
    const float minX = std::min(x1, x2), maxX = std::max(x1, x2);
    const float minY = std::min(y1, y2), maxY = std::max(y1, y2);
    return WalkBox(x1, y1, x2, y2, tilemap, kRectangleMissingSet, list,
                   [&](const TilemapSite& site, const CellTile& cell) {
                       // Unless both the caller and the tile set ask for precision, any non-empty
                       // tile in the range is a hit, since the range itself came from the
                       // rectangle.
                       if (!precise || !site.precise) return true;
                       if (Misses(cell.room, minX, minY, maxX, maxY)) return false;
                       return GetPreciseCollision().TileCollideRectangle(MaskedTile(site, cell), x1, y1, x2,
                                                                         y2);
                   });
}

bool Tilemap_CollisionEllipse(float x1, float y1, float x2, float y2, const RValue& tilemap, CDS_List* list,
                              bool precise) {
    const float minX = std::min(x1, x2), maxX = std::max(x1, x2);
    const float minY = std::min(y1, y2), maxY = std::max(y1, y2);
    return WalkBox(x1, y1, x2, y2, tilemap, kRectangleMissingSet, list,
                   [&](const TilemapSite& site, const CellTile& cell) {
                       // The cell range covers the ellipse's bounding box, so tiles near its
                       // corners may lie outside the curve. Even the non-precise case therefore
                       // needs a shape test.
                       if (!precise || !site.precise)
                           return TestEllipseInRect(CornersOfTile(cell), minX, minY, maxX, maxY);
                       if (Misses(cell.room, minX, minY, maxX, maxY)) return false;
                       return GetPreciseCollision().TileCollideEllipse(MaskedTile(site, cell), x1, y1, x2,
                                                                       y2);
                   });
}

bool Tilemap_CollisionLine(float x1, float y1, float x2, float y2, const RValue& tilemap, CDS_List* list,
                           bool precise) {
    // Ordering the ends by x lets the clipping below use x1 as the left end. The y values move
    // along so that each end stays the same point.
    if (x1 > x2) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    const float minY = std::min(y1, y2), maxY = std::max(y1, y2);
    TilemapSite site;
    if (!FindSite(tilemap, "Tilemap_CollisionLine() - could not find tileset for this map", &site))
        return false;
    const CellSpan columns = SpanOfCells(x1, x2, site.ox, site.tw, site.map->width);
    const CellSpan rows = SpanOfCells(minY, maxY, site.oy, site.th, site.map->height);
    const bool hit = WalkCells(site, columns, rows, [&](const CellTile& cell) {
        if (!precise || !site.precise) return TestLineInRect(CornersOfTile(cell), x1, y1, x2, y2);
        const CollisionRect& room = cell.room;
        if (Misses(room, x1, minY, x2, maxY)) return false;
        float cx1 = x1, cy1 = y1, cx2 = x2, cy2 = y2;
        // Clips the segment to the tile's columns. From (0, 0) to (100, 50) the slope is 0.5, so a
        // tile from x 32 to 64 gets the piece from y 16 to 32. A vertical segment skips this, as
        // its slope would divide by zero.
        if (x1 != x2) {
            const float slope = (y2 - y1) / (x2 - x1);
            cx1 = std::max(x1, room.left);
            cx2 = std::min(x2, room.right);
            cy1 = y1 + (cx1 - x1) * slope;
            cy2 = y1 + (cx2 - x1) * slope;
        }
        // Drops tiles that lie in the segment's bounding box but wholly above or below the clipped
        // piece. In the example above, a tile whose top is 64 is rejected because both ends are
        // less than 64.
        if ((cy1 < room.top && cy2 < room.top) || (cy1 >= room.bottom && cy2 >= room.bottom)) return false;
        return GetPreciseCollision().TileCollideLine(MaskedTile(site, cell), cx1, cy1, cx2, cy2);
    });
    return hit && Hit(tilemap, list);
}

bool Tilemap_PointPlace(float x, float y, const RValue& tilemap, CDS_List* list) {
    TilemapSite site;
    if (!FindSite(tilemap, "Tilemap_PointPlace() - could not find tileset for this map", &site)) return false;
    const float column = (x - site.ox) / static_cast<float>(site.tw);
    const float row = (y - site.oy) / static_cast<float>(site.th);
    // The negated form also turns away NaN. Once past it, both values are non-negative and inside
    // the map, so the casts below round down to a valid cell.
    if (!(column >= 0.0f && row >= 0.0f && column < static_cast<float>(site.map->width) &&
          row < static_cast<float>(site.map->height)))
        return false;
    const int32_t c = static_cast<int32_t>(column), r = static_cast<int32_t>(row);
    const float left = site.ox + CellOffset(c, site.tw);
    const float top = site.oy + CellOffset(r, site.th);
    const CellTile cell{
        CellValue(site, c, r), 0,
        CollisionRect{left, top, left + static_cast<float>(site.tw), top + static_cast<float>(site.th)}};
    const uint32_t id = TileIdOf(site, cell.value);
    if (id == 0) return false;
    // There is no precise argument here: the tile set alone decides. Without a precise sprite, any
    // point within a non-empty tile is a hit.
    if (site.precise) {
        const IPreciseCollision::Tile tile = MaskedTile(site, CellTile{cell.value, id, cell.room});
        const CollisionPoint* t = tile.texture.m_corners;
        const float fx = (x - left) / static_cast<float>(site.tw);
        const float fy = (y - top) / static_cast<float>(site.th);
        // Moves from P0 towards P1 by the x fraction and towards P3 by the y fraction, so
        // mirroring and turning need no special case. A point 8 pixels into a 32 pixel tile at
        // column 1 gives u 40, or 56 when mirrored.
        const float u = std::round(t[0].x + (t[1].x - t[0].x) * fx + (t[3].x - t[0].x) * fy);
        const float v = std::round(t[0].y + (t[1].y - t[0].y) * fx + (t[3].y - t[0].y) * fy);
        const int32_t tileColumn = static_cast<int32_t>(id) % site.tilesPerRow;
        const int32_t tileRow = static_cast<int32_t>(id) / site.tilesPerRow;
        // Rounding can land on the tile's far edge, which belongs to its neighbour. For the tile
        // from 32 to 64, a u of 64 is brought back to 63.
        const float su =
            std::clamp(u, CellOffset(tileColumn, site.tw), CellOffset(tileColumn + 1, site.tw) - 1.0f);
        const float sv = std::clamp(v, CellOffset(tileRow, site.th), CellOffset(tileRow + 1, site.th) - 1.0f);
        if (!GetPreciseCollision().TileMaskBit(tile, su, sv)) return false;
    }
    return Hit(tilemap, list);
}

bool Tilemap_InstancePlace(CInstance* instance, float x, float y, const RValue& tilemap, CDS_List* list,
                           bool precise) {
    // The sprite and bounding box are settled before the tilemap is looked up, so an instance
    // without a usable collision sprite returns false and raises no tile set error.
    if (instance->IsBBoxDirty()) Compute_BoundingBox(instance, true);
    const CSprite* sprite = CollisionSprite(instance);
    if (sprite == nullptr || sprite->num_subimages < 1) return false;
    TilemapSite site;
    if (!FindSite(tilemap, "Tilemap_InstancePlace() - could not find tileset for this map", &site))
        return false;
    bool hit = false;
    {
        // The trial is the sole user of x and y, so the box must be read after it is made and the
        // walk must run while it is alive. The block ends its life before the list is changed.
        const PlaceTrial trial(instance, x, y);
        const CollisionRect box{instance->bbox_left, instance->bbox_top, instance->bbox_right,
                                instance->bbox_bottom};
        const float right = site.ox + CellOffset(site.map->width, site.tw);
        const float bottom = site.oy + CellOffset(site.map->height, site.th);
        const CellSpan columns = SpanOfCells(std::max(box.left, site.ox), std::min(box.right, right), site.ox,
                                             site.tw, site.map->width);
        const CellSpan rows = SpanOfCells(std::max(box.top, site.oy), std::min(box.bottom, bottom), site.oy,
                                          site.th, site.map->height);
        // One precise side is enough here, unlike the shape tests, which need the tile set to be
        // precise.
        const bool masks = precise && (site.precise || sprite->collision_kind == kCollisionPrecise);
        hit = WalkCells(site, columns, rows, [&](const CellTile& cell) {
            if (masks)
                return GetPreciseCollision().CollideTile(InstancePlacement(instance, sprite),
                                                         MaskedTile(site, cell));
            const CollisionRect& t = cell.room;
            // Edges are compared after rounding to whole pixels, and equal results mean no overlap
            // on that axis. For a tile starting at 32, a box ending at 32.3 gives 32 and 32, no
            // overlap; one ending at 32.6 gives 32 and 33. An exact half rounds down on the left
            // or top and up on the right or bottom.
            return std::floor(std::max(box.left, t.left) + 0.49999f) !=
                       std::floor(std::min(box.right, t.right) + 0.5f) &&
                   std::floor(std::max(box.top, t.top) + 0.49999f) !=
                       std::floor(std::min(box.bottom, t.bottom) + 0.5f);
        });
    }
    return hit && Hit(tilemap, list);
}

// Gives the element's own position, without the layer offset that FindSite adds. A map without
// cells is accepted too, and on false the outputs stay untouched.
bool Tilemap_Position(const RValue& tilemap, float* x, float* y) {
    CLayer* layer = nullptr;
    CRoom* room = GetLayerTargetRoom();
    if (room == nullptr) return false;
    CLayerElement* element = room->FindElement(static_cast<int32_t>(tilemap.v64), &layer);
    if (element == nullptr || element->kind != kLayerElementTilemap) return false;
    const auto* map = static_cast<const CLayerTilemapElement*>(element);
    *x = map->x;
    *y = map->y;
    return true;
}

namespace {

// Holds no state: each override passes its arguments on unchanged, so the rules of the free
// functions apply here too.
class TileCollisionHost final : public ITilemapCollisionHost {
public:
    bool CollisionRect(float x1, float y1, float x2, float y2, const RValue& tilemap, CDS_List* list,
                       bool precise) override {
        return Tilemap_CollisionRect(x1, y1, x2, y2, tilemap, list, precise);
    }
    bool CollisionEllipse(float x1, float y1, float x2, float y2, const RValue& tilemap, CDS_List* list,
                          bool precise) override {
        return Tilemap_CollisionEllipse(x1, y1, x2, y2, tilemap, list, precise);
    }
    bool CollisionLine(float x1, float y1, float x2, float y2, const RValue& tilemap, CDS_List* list,
                       bool precise) override {
        return Tilemap_CollisionLine(x1, y1, x2, y2, tilemap, list, precise);
    }
    bool PointPlace(float x, float y, const RValue& tilemap, CDS_List* list) override {
        return Tilemap_PointPlace(x, y, tilemap, list);
    }
    bool InstancePlace(CInstance* instance, float x, float y, const RValue& tilemap, CDS_List* list,
                       bool precise) override {
        return Tilemap_InstancePlace(instance, x, y, tilemap, list, precise);
    }
    bool Position(const RValue& tilemap, float* x, float* y) override {
        return Tilemap_Position(tilemap, x, y);
    }
};

// Installed by address, so it needs static lifetime. It stands before the installing initialiser
// because objects in one source file are initialised in order of definition.
TileCollisionHost g_tileCollisionHost;

} // namespace

// Installed when this code is loaded.
extern const bool g_tilemapCollisionInstalled = (SetTilemapCollisionHost(&g_tileCollisionHost), true);
