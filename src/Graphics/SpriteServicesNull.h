// The null back end of the sprite services (SpriteServices.h), while no
// rig back end is installed: a rig has no bounding polygons, so it never
// poses differently, has no bounds and meets no shape. Test doubles of the
// rigs derive from it. Main thread only.
#pragma once

#include "Graphics/SpriteServices.h"

class NullSpriteServices : public ISpriteServices {
public:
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
