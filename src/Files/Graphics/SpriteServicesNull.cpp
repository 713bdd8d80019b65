/*
 * Answers sprite box queries without a renderer, by asking the sprite itself, and hands out the
 * one shared null back end.
 */
#include "Files/Graphics/SpriteServicesNull.h"

#include "Files/Graphics/Bitmap.h"
#include "Files/Object/Collision_Shapes.h"
#include "Files/Object/Instance.h"
#include "Files/Sprite/Sprite_Class.h"

void NullSpriteServices::GetScaledBoundingBox(const CSprite& sprite, float xscale, float yscale,
                                              CollisionRect* out) {
    BitmapBounds box;
    // The sprite fills its own bounds type, so the four edges are copied across into the caller's
    // CollisionRect.
    sprite.GetScaledBoundingBox(&box, xscale, yscale, CollisionCompatibilityMode);
    *out = CollisionRect{box.left, box.top, box.right, box.bottom};
}

const uint8_t* NullSpriteServices::GetMaskForFrame(const CSprite& sprite, int32_t frame) {
    return sprite.GetMaskForFrame(frame);
}

ISpriteServices& GetNullSpriteServices() {
    // Never destroyed: callers may still reach it while the process ends.
    static NullSpriteServices* const services = new NullSpriteServices();
    return *services;
}
