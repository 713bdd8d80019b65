// Precise collision: the per-pixel tests of a sprite's collision mask
// against another sprite's mask, a point, a segment, a rectangle and an
// ellipse, in the float convention (pixel centres sampled) and in the
// collision compatibility convention (integer pixels, rounded position).
// The box tests of the instance shape tests run first; these confirm a box
// overlap for a sprite of collision kind 1.
//
// This is the precise-mask module's interface. The module implements
// IPreciseCollision; until it is installed (at start-up, Files/Run/Backends),
// the null back end of Collision_PreciseNull.h serves: no mask is known, and
// a missing mask counts as solid everywhere, so every test that got past the
// box stage succeeds. Main thread only.
#pragma once

#include "Files/Object/Collision_Shapes.h"

#include <cstdint>

struct CSprite;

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
};

// The installed back end; the null back end while none is installed.
IPreciseCollision& GetPreciseCollision();
// Installs a back end (not owned; it must outlive its use); null goes back
// to the null back end.
void SetPreciseCollision(IPreciseCollision* precise);
