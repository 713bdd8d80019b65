// Tilemaps as collision targets, as the collision and place built-ins ask
// about them: each test takes a tilemap reference (kind 15, type
// kRefTypeTilemap) and says whether the shape meets a non-empty tile, adding
// the reference to the list on a hit.
//
// The room area, which holds the tilemaps, implements this and installs it
// when its code is loaded (from the file of the tile tests). Until then a
// null host answers: no tilemap, no hit. Main thread only.
#pragma once

#include "Files/Code/RValue.h"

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
    virtual bool CollisionRect(float, float, float, float, const RValue&, CDS_List*, bool /*precise*/) {
        return false;
    }
    virtual bool CollisionEllipse(float, float, float, float, const RValue&, CDS_List*, bool /*precise*/) {
        return false;
    }
    virtual bool CollisionLine(float, float, float, float, const RValue&, CDS_List*, bool /*precise*/) {
        return false;
    }
    // The point lies on a non-empty tile.
    virtual bool PointPlace(float, float, const RValue&, CDS_List*) { return false; }
    // The instance tried at (x, y) meets a non-empty tile.
    virtual bool InstancePlace(CInstance*, float, float, const RValue&, CDS_List*, bool /*precise*/) {
        return false;
    }
    // The tilemap element's own position; false when the reference names no
    // tilemap.
    virtual bool Position(const RValue&, float*, float*) { return false; }
};

// The installed host; the null host while none is installed.
ITilemapCollisionHost& GetTilemapCollisionHost();
// Installs a host (not owned; it must outlive its use); null goes back to
// the null host.
void SetTilemapCollisionHost(ITilemapCollisionHost* host);
