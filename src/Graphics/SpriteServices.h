// The sprite subsystem as the collision code reaches it for skeleton rigs:
// the rig's pose, bounds and shape tests against its bounding polygons.
// Sprite boxes and masks are the sprite record's own
// (CSprite::GetScaledBoundingBox, CSprite::GetMaskForFrame).
//
// This is the sprite module's interface; the skeleton rigs implement it
// (Sprites/Skeleton/SkeletonRigServices.h). While none is installed the back end
// of SpriteServicesNull.h serves: rigs collide with nothing and have no
// bounding box. Main thread only.
#pragma once

#include <cstdint>

class CInstance;
class CSkeletonRig;
struct CollisionRect;
class CSprite;

// Where and how a skeleton rig is posed: animation frame, position, scales
// and angle (degrees).
struct SkeletonPose {
    float frame;
    float x;
    float y;
    float xscale;
    float yscale;
    float angle;
};

class ISpriteServices {
public:
    virtual ~ISpriteServices() = default;
    // Poses the rig (instance: the current instance, or null); true when the
    // pose changed.
    virtual bool UpdateRig(CSkeletonRig* rig, const SkeletonPose& pose, CInstance* instance,
                           const CSprite* sprite) = 0;
    // Poses the rig and gives the room-space bounds of its bounding
    // polygons; false when it has none.
    virtual bool GetRigBoundingBox(CSkeletonRig* rig, const SkeletonPose& pose, CInstance* instance,
                                   CollisionRect* out) = 0;
    // Poses the rig; true when a bounding polygon meets the shape.
    virtual bool RigCollidePoint(CSkeletonRig* rig, const SkeletonPose& pose, float px, float py) = 0;
    virtual bool RigCollideLine(CSkeletonRig* rig, const SkeletonPose& pose, float x1, float y1, float x2,
                                float y2) = 0;
    virtual bool RigCollideRectangle(CSkeletonRig* rig, const SkeletonPose& pose, float x1, float y1,
                                     float x2, float y2) = 0;
    virtual bool RigCollideEllipse(CSkeletonRig* rig, const SkeletonPose& pose, float x1, float y1, float x2,
                                   float y2) = 0;
    // Both rigs posed; true when a bounding polygon of each meets.
    virtual bool RigCollideSkeleton(CSkeletonRig* rig, const SkeletonPose& pose, CSkeletonRig* other,
                                    const SkeletonPose& otherPose) = 0;
    // The posed rig against the sprite's mask at the frame, placed with the
    // box, position, scales and angle of the other pose.
    virtual bool RigCollideSprite(CSkeletonRig* rig, const SkeletonPose& pose, const CSprite& sprite,
                                  int32_t frame, const CollisionRect& box,
                                  const SkeletonPose& spritePose) = 0;
};

// The installed back end; the null back end while none is installed.
ISpriteServices& GetSpriteServices();
// Installs a back end (not owned; it must outlive its use); null goes back
// to the null back end.
void SetSpriteServices(ISpriteServices* services);
