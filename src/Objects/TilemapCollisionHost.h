// Tilemaps as collision targets, as the collision and place built-ins ask
// about them: each test takes a tilemap reference (kind 15, type
// kRefTypeTilemap) and says whether the shape meets a non-empty tile, adding
// the reference to the list on a hit.
//
// The room area, which holds the tilemaps, implements this and installs it
// when its code is loaded (from the file of the tile tests). Until then a
// null host answers: no tilemap, no hit. Main thread only.
#pragma once

#include "Core/RValue.h"

class CDS_List;
class CInstance;

inline bool IsTilemapRef(const RValue& value) {
    return (value.kind & KIND_MASK) == VALUE_REF && ReferenceTypeOf(value) == kRefTypeTilemap;
}

class ITilemapCollisionHost {
public:
    constexpr ITilemapCollisionHost() = default;
    virtual ~ITilemapCollisionHost() = default;

    // The rectangle, ellipse or segment meets a non-empty tile (precise:
    // through the tile set mask when its sprite is precise).
    virtual bool CollisionRect(float x1, float y1, float x2, float y2, const RValue& tilemap, CDS_List* list,
                               bool precise) = 0;
    virtual bool CollisionEllipse(float x1, float y1, float x2, float y2, const RValue& tilemap,
                                  CDS_List* list, bool precise) = 0;
    virtual bool CollisionLine(float x1, float y1, float x2, float y2, const RValue& tilemap, CDS_List* list,
                               bool precise) = 0;
    // The point lies on a non-empty tile.
    virtual bool PointPlace(float x, float y, const RValue& tilemap, CDS_List* list) = 0;
    // The instance tried at (x, y) meets a non-empty tile.
    virtual bool InstancePlace(CInstance* instance, float x, float y, const RValue& tilemap, CDS_List* list,
                               bool precise) = 0;
    // The tilemap element's own position; false when the reference names no
    // tilemap.
    virtual bool Position(const RValue& tilemap, float* x, float* y) = 0;
};

// The installed host; the null host while none is installed.
ITilemapCollisionHost& GetTilemapCollisionHost();
// Installs a host (not owned; it must outlive its use); null goes back to
// the null host.
void SetTilemapCollisionHost(ITilemapCollisionHost* host);
