#include "Files/Graphics/SpriteServicesNull.h"

#include "Files/Object/Collision_Shapes.h"
#include "Files/Object/Instance.h"

#include <utility>

void NullSpriteServices::GetScaledBoundingBox(const CSprite& sprite, float xscale, float yscale,
                                              CollisionRect* out) {
    // The far edges are one past the last covered pixel before scaling.
    float left = (sprite.m_bboxLeft - static_cast<float>(sprite.m_xoffset)) * xscale;
    float right = (sprite.m_bboxRight + 1.0f - static_cast<float>(sprite.m_xoffset)) * xscale;
    float top = (sprite.m_bboxTop - static_cast<float>(sprite.m_yoffset)) * yscale;
    float bottom = (sprite.m_bboxBottom + 1.0f - static_cast<float>(sprite.m_yoffset)) * yscale;
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    if (CollisionCompatibilityMode) {
        right -= 1.0f;
        bottom -= 1.0f;
    }
    *out = CollisionRect{left, top, right, bottom};
}

ISpriteServices& GetNullSpriteServices() {
    // Never destroyed: callers may still reach it while the process ends.
    static NullSpriteServices* const services = new NullSpriteServices();
    return *services;
}
