// Drawing an instance's sprite: the instance's frame, place, scales, angle,
// blend, alpha and pending skeleton frame advance handed to the sprite's
// drawing.
#include "Files/Object/Instance.h"
#include "Files/Sprite/Sprite_Class.h"

namespace {

// A skeleton sprite's rig is posed for the frame drawn: the Animation Update
// event follows the pose and the skeleton's events reach the instance.
void PoseSkeleton(const CSprite& sprite, CInstance* instance) {
    if (sprite.type != kSpriteKindSkeleton) return;
    CSkeletonRig* rig = instance->GetSkeleton();
    if (rig == nullptr || rig->m_state == nullptr) return;
    const float frame = instance->GetImageIndex() + instance->m_skeletonFrameCarry;
    instance->m_skeletonFrameCarry = 0.0f;
    CInstance* previous = CurrentSkeletonInstance;
    CurrentSkeletonInstance = instance;
    rig->Update(frame, instance->x, instance->y, instance->image_xscale, instance->image_yscale,
                instance->image_angle, instance, &sprite);
    CurrentSkeletonInstance = previous;
}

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
    PoseSkeleton(*this, instance);
    DrawForInstance(DrawnInstance(instance));
}

void CSprite::DrawForInstanceSimple(CInstance* instance) {
    if (num_subimages <= 0) return;
    PoseSkeleton(*this, instance);
    DrawForInstanceSimple(DrawnInstance(instance));
}
