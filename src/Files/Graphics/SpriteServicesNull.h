// The null back end of the sprite services (SpriteServices.h): a sprite's
// scaled box is its plain box scaled about the origin (no slice guides are
// known), no sprite has a collision mask, and a rig has no bounding polygons,
// so it never poses differently, has no bounds and meets no shape. Test
// doubles derive from it and replace what they stand in for. Main thread
// only.
#pragma once

#include "Files/Graphics/SpriteServices.h"

class NullSpriteServices : public ISpriteServices {
public:
    void GetScaledBoundingBox(const CSprite& sprite, float xscale, float yscale, CollisionRect* out) override;
    const uint8_t* GetMaskForFrame(const CSprite&, int32_t) override { return nullptr; }
    bool UpdateRig(CSkeletonRig*, const SkeletonPose&, CInstance*, const CSprite*) override { return false; }
    bool GetRigBoundingBox(CSkeletonRig*, const SkeletonPose&, CInstance*, CollisionRect*) override {
        return false;
    }
    bool RigCollidePoint(CSkeletonRig*, const SkeletonPose&, float, float) override { return false; }
    bool RigCollideLine(CSkeletonRig*, const SkeletonPose&, float, float, float, float) override {
        return false;
    }
    bool RigCollideRectangle(CSkeletonRig*, const SkeletonPose&, float, float, float, float) override {
        return false;
    }
    bool RigCollideEllipse(CSkeletonRig*, const SkeletonPose&, float, float, float, float) override {
        return false;
    }
    bool RigCollideSkeleton(CSkeletonRig*, const SkeletonPose&, CSkeletonRig*, const SkeletonPose&) override {
        return false;
    }
    bool RigCollideSprite(CSkeletonRig*, const SkeletonPose&, const CSprite&, int32_t, const CollisionRect&,
                          const SkeletonPose&) override {
        return false;
    }
};

// The null back end (what GetSpriteServices gives while none is installed).
ISpriteServices& GetNullSpriteServices();
