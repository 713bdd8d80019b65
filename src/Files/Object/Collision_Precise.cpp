/*
 * Serves the precise collision tests through a replaceable slot, whose default back end answers
 * true to each of them. The default object holds no state and is created on first request.
 */
#include "Files/Object/Collision_Precise.h"

#include "Files/Object/Collision_PreciseNull.h"
#include "Platform/BackendSlot.h"

namespace {

class NullPreciseCollision final : public IPreciseCollision {
public:
    // The placements are ignored, so two sprites 1000 pixels apart would also count as touching;
    // callers must do the box test first, and its result then stands.
    bool CollideSprite(const SpritePlacement&, const SpritePlacement&, bool) override { return true; }
    bool CollidePoint(const SpritePlacement&, float, float, bool) override { return true; }
    bool CollideLine(const SpritePlacement&, float, float, float, float, bool) override { return true; }
    bool CollideRectangle(const SpritePlacement&, const CollisionRect&, bool) override { return true; }
    bool CollideEllipse(const SpritePlacement&, const CollisionRect&) override { return true; }
};

BackendSlot<IPreciseCollision, &GetNullPreciseCollision> g_precise;

} // namespace

IPreciseCollision& GetNullPreciseCollision() {
    // Never destroyed: callers may still reach it while the process ends.
    static NullPreciseCollision* const precise = new NullPreciseCollision();
    return *precise;
}

IPreciseCollision& GetPreciseCollision() {
    return g_precise.Get();
}

void SetPreciseCollision(IPreciseCollision* precise) {
    g_precise.Set(precise);
}
