// Precise collision: the per-pixel tests of a sprite's collision mask
// against another sprite's mask, a point, a segment, a rectangle and an
// ellipse, in the float convention (pixel centres sampled) and in the
// collision compatibility convention (integer pixels, rounded position), and
// the tests of one tile of a tile set against an instance and the shapes.
// The box tests of the instance shape tests run first; these confirm a box
// overlap for a sprite of collision kind 1.
//
// This is the precise-mask module's interface. The module implements
// IPreciseCollision over the sprites' masks (CSprite::GetMaskForFrame) and
// start-up installs it (Run/Backends); while none is installed the
// null back end of CollisionPreciseNull.h serves: no mask is known, and a
// missing mask counts as solid everywhere, so every test that got past the
// box stage succeeds. Main thread only.
#pragma once

#include "Objects/CollisionShapes.h"

#include <cstdint>

class CSprite;

// A sprite placed in the room: the frame whose mask is read, the instance's
// box, position, scales and angle (degrees). Where a test takes an integer
// position, x and y hold the rounded or truncated value the caller chose.
struct SpritePlacement {
    const CSprite* sprite;
    int32_t frame;
    CollisionRect box;
    float x;
    float y;
    float xscale;
    float yscale;
    float angle;
};

class IPreciseCollision {
public:
    virtual ~IPreciseCollision() = default;
    // Two placed sprites; compat: the compatibility convention.
    virtual bool CollideSprite(const SpritePlacement& self, const SpritePlacement& other, bool compat) = 0;
    // The point; compat: px and py are rounded.
    virtual bool CollidePoint(const SpritePlacement& self, float px, float py, bool compat) = 0;
    // The segment; compat: the ends are rounded.
    virtual bool CollideLine(const SpritePlacement& self, float x1, float y1, float x2, float y2,
                             bool compat) = 0;
    // The rectangle (minx, miny, maxx, maxy); compat: integer-valued.
    virtual bool CollideRectangle(const SpritePlacement& self, const CollisionRect& rect, bool compat) = 0;
    // The ellipse inside the integer-valued rectangle.
    virtual bool CollideEllipse(const SpritePlacement& self, const CollisionRect& rect) = 0;

    // One tile: its room rectangle (corners top-left, top-right, bottom-right,
    // bottom-left, axis-aligned), its texture quad in the tile set image (the
    // same corners, permuted by the tile's mirror, flip and rotation) and the
    // tile set's sprite with its frame-0 mask (null: solid).
    struct Tile {
        OrientedBox room;
        OrientedBox texture;
        const CSprite* tileSet;
        const uint8_t* mask;
    };
    // The placed sprite against the tile.
    virtual bool CollideTile(const SpritePlacement& self, const Tile& tile) = 0;
    // The tile against the rectangle, the ellipse inside it and the segment
    // (x1, y1)-(x2, y2).
    virtual bool TileCollideRectangle(const Tile& tile, float x1, float y1, float x2, float y2) = 0;
    virtual bool TileCollideEllipse(const Tile& tile, float x1, float y1, float x2, float y2) = 0;
    virtual bool TileCollideLine(const Tile& tile, float x1, float y1, float x2, float y2) = 0;
    // The tile set mask's bit at the point (u, v) of the tile set image
    // (true without a mask, false outside the mask's box).
    virtual bool TileMaskBit(const Tile& tile, float u, float v) = 0;
};

// The mask back end: reads the sprites' own masks.
IPreciseCollision& GetSpriteMaskCollision();

// The installed back end; the null back end while none is installed.
IPreciseCollision& GetPreciseCollision();
// Installs a back end (not owned; it must outlive its use); null goes back
// to the null back end.
void SetPreciseCollision(IPreciseCollision* precise);
