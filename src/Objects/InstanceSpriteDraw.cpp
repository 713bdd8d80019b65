// Drawing an instance's sprite: the instance's frame, place, scales, angle,
// blend, alpha and pending skeleton frame advance handed to the sprite's
// drawing (a skeleton sprite's drawing poses the instance's rig).
#include "Objects/Instance.h"
#include "Sprites/SpriteClass.h"

namespace {

SpriteInstanceDraw DrawnInstance(CInstance* instance) {
    return {instance,
            &instance->m_skeletonFrameCarry,
            instance->GetImageIndex(),
            instance->x,
            instance->y,
            instance->image_xscale,
            instance->image_yscale,
            instance->image_angle,
            instance->image_blend,
            instance->image_alpha};
}

} // namespace

void CSprite::DrawForInstance(CInstance* instance) {
    // An empty sprite draws nothing and leaves the instance's frame unread.
    if (num_subimages <= 0) return;
    DrawForInstance(DrawnInstance(instance));
}

void CSprite::DrawForInstanceSimple(CInstance* instance) {
    if (num_subimages <= 0) return;
    DrawForInstanceSimple(DrawnInstance(instance));
}
