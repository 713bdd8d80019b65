// Tilemaps as collision targets: a point, a rectangle, an ellipse, a segment
// and an instance tried at a place against the cells of a tilemap layer
// element, with the tile set's mask when its sprite is precise.
//
// A tilemap is named by a tilemap reference (kind 15, type kRefTypeTilemap,
// the element id in the low 32 bits) and looked up in the layer-target room.
// Its origin is its layer's offset plus its own position; a cell's value is
// masked with the tilemap's mask and the global tile mask, its tile index
// goes through the tile set's frame table at the tilemap's frame, and a tile
// id of 0 is empty. With a list a hit appends the reference to it; the search
// ends at the first hit either way. A missing element (or one of another
// kind) is no hit; a missing tile set raises the test's runtime error and is
// no hit.
//
// The collision and place built-ins reach these through the object area's
// tilemap collision host (TilemapCollisionHost.h), which this code installs
// when it is loaded. Main thread only.
#pragma once

#include "Core/RValue.h"
#include "Objects/CollisionShapes.h"
#include "Objects/TilemapCollisionHost.h"

#include <cstdint>

class CDS_List;
class CInstance;

// The tile's corners in the tile set image for tile row r and column c of
// tw x th tiles (top-left, top-right, bottom-right, bottom-left), permuted by
// the cell's mirror (bit 28), flip (bit 29) and rotation (bits 30-31).
void BuildTileQuad(OrientedBox* out, int32_t row, int32_t column, int32_t tileWidth, int32_t tileHeight,
                   uint32_t cell);

// The shape meets a non-empty tile (precise: through the tile set mask when
// its sprite is precise).
bool Tilemap_CollisionRect(float x1, float y1, float x2, float y2, const RValue& tilemap, CDS_List* list,
                           bool precise);
bool Tilemap_CollisionEllipse(float x1, float y1, float x2, float y2, const RValue& tilemap, CDS_List* list,
                              bool precise);
bool Tilemap_CollisionLine(float x1, float y1, float x2, float y2, const RValue& tilemap, CDS_List* list,
                           bool precise);
// The point lies on a non-empty tile (on a set mask bit for a precise tile
// set).
bool Tilemap_PointPlace(float x, float y, const RValue& tilemap, CDS_List* list);
// The instance tried at (x, y) meets a non-empty tile; it is put back
// afterwards.
bool Tilemap_InstancePlace(CInstance* instance, float x, float y, const RValue& tilemap, CDS_List* list,
                           bool precise);
// The tilemap element's own position (without its layer's offset); false
// when the reference names no tilemap.
bool Tilemap_Position(const RValue& tilemap, float* x, float* y);

// True once the tile tests are installed as the tilemap collision host; the
// room links it so the tests are in every program that can hold a tilemap.
extern const bool g_tilemapCollisionInstalled;
