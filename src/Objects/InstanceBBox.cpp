// The bounding box of an instance and its shape tests.
//
// Invariant: while INSTANCE_FLAG_BBOX_DIRTY is clear, the four box fields
// hold the box of the instance's current collision sprite (or pose), and
// INSTANCE_FLAG_PRECISE_COLLISION says whether that box came from a sprite of
// collision kind 1 (or from a skeleton's bounds). Every test first makes the
// box current, then rejects on it, and only then asks the rotated rectangle,
// the skeleton or the mask.
//
// The arithmetic is single precision, in the order written: the results are
// the edges scripts read back, and they decide touching cases.
#include "Objects/InstanceBBox.h"

#include "Core/Error.h"
#include "Core/Profiler.h"
#include "Graphics/Bitmap.h"
#include "Graphics/SpriteServices.h"
#include "Objects/CollisionPrecise.h"
#include "Objects/CollisionShapes.h"
#include "Objects/CollisionTrees.h"
#include "Objects/Instance.h"
#include "Sprites/SpriteClass.h"
#include "Sprites/SpriteMain.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace {

// These two values of collision_kind steer the tests: the first sends an overlap on to the mask
// test, the second to the rotated rectangle.
constexpr int32_t kCollisionPrecise = 1;
constexpr int32_t kCollisionRotated = 2;
// Either bit makes BoxPretest and Collision_Instance answer no. CollideInstancePrecise does not
// look at them itself; Collision_Instance does so before calling it.
constexpr uint32_t kGoneFlags = INSTANCE_FLAG_DESTROYED | INSTANCE_FLAG_DESTROY_PENDING;
// Far-edge allowance of the float convention where a test wants touching
// shapes kept apart.
constexpr float kFloatMargin = -0.00001f;

// Multiplies before dividing, in single precision. Both the box and the oriented corners go
// through here, so they turn by the same angle.
float DegreesToRadians(float degrees) {
    return degrees * 3.1415927f / 180.0f;
}

// Nearest integer, halves to even (the default rounding mode).
float RoundEven(float value) {
    // 2.5 gives 2 but 3.5 gives 4, so the size of a box at half positions depends on where it
    // stands: edges 2.5 and 5.5 become 2 and 6, while 3.5 and 6.5 become 4 and 6.
    return std::nearbyint(value);
}

// Doubles as the null check: the shape tests dereference the sprite right after it. A sprite
// without frames does not collide, even when its box overlaps.
bool HasFrames(const CSprite* sprite) {
    return sprite != nullptr && sprite->num_subimages >= 1;
}

// The allowance added to far edges in the box tests that exclude touching
// shapes in the float convention.
float FarEdgeAllowance() {
    // In the compatibility mode a box holds its last covered pixel, so ten pixels from 10 are
    // stored as 10 to 19, and adding 1 restores the far edge 20. In the float convention the
    // stored edge is already 20. Either way a point at 19.5 is inside and one at 20 is outside.
    return CollisionCompatibilityMode ? 1.0f : 0.0f;
}

// The pose of the collision skeleton for a test or a box: frame 0 for a mask
// sprite's skeleton, else image_index plus the frame carry (then cleared).
SkeletonPose CollisionPose(CInstance* instance) {
    return SkeletonPose{instance->GetCollisionImageIndex(true),
                        instance->x,
                        instance->y,
                        instance->image_xscale,
                        instance->image_yscale,
                        instance->image_angle};
}

// The sprite's scaled box relative to its origin (CSprite::GetScaledBoundingBox);
// in the collision compatibility mode right and bottom are reduced by 1.
CollisionRect ScaledBox(const CSprite& sprite, float xscale, float yscale) {
    BitmapBounds box;
    sprite.GetScaledBoundingBox(&box, xscale, yscale, CollisionCompatibilityMode);
    return CollisionRect{box.left, box.top, box.right, box.bottom};
}

// The unrotated extents relative to the origin with far edges (one past the
// last covered pixel), after scaling.
CollisionRect FarExtents(const CSprite& sprite, float xscale, float yscale) {
    // ScaledBox has taken 1 off right and bottom in the compatibility mode. It is put back here so
    // that both branches return far edges in both conventions.
    if (sprite.HasEnabledNineSlice()) {
        CollisionRect box = ScaledBox(sprite, xscale, yscale);
        if (CollisionCompatibilityMode) {
            box.right += 1.0f;
            box.bottom += 1.0f;
        }
        return box;
    }
    const float xoffset = static_cast<float>(sprite.xoffset);
    const float yoffset = static_cast<float>(sprite.yoffset);
    // The 1 is added before scaling, so the last pixel is scaled too: a box of 0 to 31 with origin
    // 16 and scale 2 gives -32 to 32, the full 64. The min and max order the sprite's own edges
    // only. A negative scale still gives left greater than right (scale -2 gives 32 and -32), so
    // callers must not rely on the order.
    return CollisionRect{xscale * (std::min(sprite.bbox_left, sprite.bbox_right) - xoffset),
                         yscale * (std::min(sprite.bbox_top, sprite.bbox_bottom) - yoffset),
                         xscale * (std::max(sprite.bbox_left, sprite.bbox_right) - xoffset + 1.0f),
                         yscale * (std::max(sprite.bbox_top, sprite.bbox_bottom) - yoffset + 1.0f)};
}

// Stores the edges as given: it neither orders them nor touches the dirty flag or the collision
// tree. Compute_BoundingBox takes care of the last two.
void SetBox(CInstance* instance, float left, float top, float right, float bottom) {
    instance->bbox_left = left;
    instance->bbox_top = top;
    instance->bbox_right = right;
    instance->bbox_bottom = bottom;
}

// The line, rectangle and ellipse tests read this flag to decide whether to go past the box.
// CollidePoint and Collision_Instance look at the sprite's collision_kind instead.
void SetPrecise(CInstance* instance, bool precise) {
    if (precise)
        instance->m_flags |= INSTANCE_FLAG_PRECISE_COLLISION;
    else
        instance->m_flags &= ~INSTANCE_FLAG_PRECISE_COLLISION;
}

// The box of an unrotated sprite: far edges from the unrounded near ones;
// integer edges holding the last covered pixel in the compatibility mode.
void ComputeUnrotated(CInstance* instance, const CSprite& sprite) {
    const bool compat = CollisionCompatibilityMode;
    const float xscale = instance->image_xscale;
    const float yscale = instance->image_yscale;
    const float width = sprite.bbox_right - sprite.bbox_left + 1.0f;
    const float height = sprite.bbox_bottom - sprite.bbox_top + 1.0f;
    // With edges 0 to 31, origin 16, scale 1 and x 100, left is 84 and right is 84 + 32 = 116.
    // With scale -1, left is 116 and right is 84, which the swap further down puts in order.
    float left = (sprite.bbox_left - static_cast<float>(sprite.xoffset)) * xscale + instance->x;
    float right = left + xscale * width;
    float top = (sprite.bbox_top - static_cast<float>(sprite.yoffset)) * yscale + instance->y;
    float bottom = top + yscale * height;
    // Each edge is rounded by itself, after position and scale are in it, so the width of the
    // stored box can differ from the rounded width.
    if (compat) {
        left = RoundEven(left);
        right = RoundEven(right);
        top = RoundEven(top);
        bottom = RoundEven(bottom);
    }
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    // This has to follow the swap, so that the 1 comes off the larger edge. For the mirrored case
    // of 116 and 84 the result is 84 to 115; subtracting first would give 83 to 116.
    if (compat) {
        right -= 1.0f;
        bottom -= 1.0f;
    }
    SetBox(instance, left, top, right, bottom);
}

// The axis-aligned box around the rotated extents.
void ComputeRotated(CInstance* instance, const CSprite& sprite) {
    const CollisionRect e = FarExtents(sprite, instance->image_xscale, instance->image_yscale);
    const float a = DegreesToRadians(instance->image_angle);
    const float c = std::cos(a);
    const float s = std::sin(a);
    // A corner offset (dx, dy) turns into (c * dx + s * dy, c * dy - s * dx). The two terms of
    // each sum vary independently over the four corners, so the smallest sum is the sum of the
    // smallest terms, and no corner has to be built. Extents of -16 to 16 by -8 to 8 at 90 degrees
    // give about x - 8 to x + 8 and y - 16 to y + 16.
    const float cl = c * e.left, cr = c * e.right, ct = c * e.top, cb = c * e.bottom;
    const float sl = s * e.left, sr = s * e.right, st = s * e.top, sb = s * e.bottom;
    float left = instance->x + std::min(cl, cr) + std::min(st, sb);
    float right = instance->x + std::max(cl, cr) + std::max(st, sb);
    float top = instance->y + std::min(ct, cb) - std::max(sl, sr);
    float bottom = instance->y + std::max(ct, cb) - std::min(sl, sr);
    // No swap is needed before taking off the 1, because min and max have already ordered the
    // edges, for negative scales too.
    if (CollisionCompatibilityMode) {
        left = RoundEven(left);
        top = RoundEven(top);
        right = RoundEven(right) - 1.0f;
        bottom = RoundEven(bottom) - 1.0f;
    }
    SetBox(instance, left, top, right, bottom);
}

// The box is the instance's position; no precise flag.
void SetPointBox(CInstance* instance) {
    // The stored box has no width or height. Compute_BoundingBox falls back to it when there is no
    // sprite or when the rig yields no bounds.
    SetBox(instance, instance->x, instance->y, instance->x, instance->y);
    SetPrecise(instance, false);
}

// Reads the edges back from the instance, so it must run after they are stored. The object's name
// is given only when there is an object, and a null name is replaced by an empty string because
// the format expects one.
void RaiseInvalidBound(const CInstance* instance) {
    const CObjectResource* object = instance->m_pObject;
    const double top = instance->bbox_top, bottom = instance->bbox_bottom;
    const double left = instance->bbox_left, right = instance->bbox_right;
    if (object != nullptr)
        RaiseRuntimeError(
            "Attempting to set Instance id %d with Object Index %d (%s) with invalid bound top %f "
            "bottom %f left %f right %f\n",
            instance->m_id, instance->object_index, object->m_pName != nullptr ? object->m_pName : "", top,
            bottom, left, right);
    else
        RaiseRuntimeError("Attempting to set Instance id %d with Object Index %d with invalid bound top %f "
                          "bottom %f left %f right %f\n",
                          instance->m_id, instance->object_index, top, bottom, left, right);
}

// The box rejection shared by the shape tests: the box made current, then
// the shape's bounding rectangle tested against it with the far-edge
// allowance; instances on their way out never collide.
bool BoxPretest(CInstance* instance, float minx, float miny, float maxx, float maxy, float allowance) {
    // The refresh has to come first, since the comparisons read the box fields. Near and far edges
    // are treated differently: a shape ending exactly on the box's left edge passes, while one
    // starting on the right edge plus the allowance is rejected. With a box of 10 to 20 and no
    // allowance, a point at 10 passes and one at 20 does not.
    instance->RefreshBoundingBox(true);
    if (minx >= instance->bbox_right + allowance || instance->bbox_left > maxx ||
        miny >= instance->bbox_bottom + allowance || instance->bbox_top > maxy)
        return false;
    return (instance->m_flags & kGoneFlags) == 0;
}

// The flag dates from the last computation of the box, so it is meaningful only once the box is
// current. The shape tests ask it after BoxPretest for that reason.
bool PreciseBoxed(const CInstance* instance) {
    return (instance->m_flags & INSTANCE_FLAG_PRECISE_COLLISION) != 0;
}

} // namespace

// Where a sprite's mask sits for the mask tests: the truncated image_index,
// the box, the position as given, scales and angle.
SpritePlacement InstancePlacement(const CInstance* instance, const CSprite* sprite) {
    // Copies the box as it stands, so the caller must have made it current. The conversion drops
    // the fraction, so image_index 2.9 uses frame 2. Callers that test on whole pixels overwrite x
    // and y in the returned copy and leave the instance alone.
    return SpritePlacement{
        sprite,
        static_cast<int32_t>(instance->image_index),
        CollisionRect{instance->bbox_left, instance->bbox_top, instance->bbox_right, instance->bbox_bottom},
        instance->x,
        instance->y,
        instance->image_xscale,
        instance->image_yscale,
        instance->image_angle};
}

// The mask sprite, else the drawn sprite; null when the index names none.
CSprite* CollisionSprite(const CInstance* instance) {
    // A mask index of 0 or more is final: if it names no sprite, the result is null and the drawn
    // sprite is not tried instead.
    return LookupSprite(instance->mask_index >= 0 ? instance->mask_index : instance->sprite_index);
}

// ---------------------------------------------------------------------------
// The box.

void Compute_BoundingBox(CInstance* instance, bool updateTree) {
    const ProfilerZone zone(kZoneComputeBoundingBox);
    // Taken before any field is written, because the collision tree is later given the box the
    // instance had until now.
    const CollisionRect old{instance->bbox_left, instance->bbox_top, instance->bbox_right,
                            instance->bbox_bottom};
    const CSprite* sprite = CollisionSprite(instance);
    // Only a mask, a rig already made (a stale one is dropped on the way) or
    // a skeleton sprite can give a rig.
    CSkeletonRig* rig = nullptr;
    if (instance->mask_index >= 0 || instance->m_pSkeletonRig != nullptr ||
        instance->m_pMaskSkeletonRig != nullptr ||
        (sprite != nullptr && sprite->type == kSpriteKindSkeleton)) {
        // The mask skeleton is brought up to date before the rig is fetched; RefreshBoundingBox
        // keeps the same order.
        instance->SyncMaskSkeleton();
        rig = instance->GetCollisionSkeleton();
    }
    // Cleared below when the box falls back to the bare position, so an instance without a usable
    // shape is not passed to the tree from here.
    bool treeUpdate = updateTree;
    if (rig != nullptr) {
        // A skeleton's bounds are taken as they are, in both conventions.
        const bool maskRig = instance->mask_index >= 0;
        const SkeletonPose pose = CollisionPose(instance);
        CollisionRect box;
        // A mask's rig is queried without the instance, the sprite's own rig with it.
        // RefreshBoundingBox makes the same distinction for UpdateRig, and the two must agree.
        if (GetSpriteServices().GetRigBoundingBox(rig, pose, maskRig ? nullptr : instance, &box)) {
            SetBox(instance, box.left, box.top, box.right, box.bottom);
            // Set whatever the sprite's collision_kind is, so that the line, rectangle and ellipse
            // tests go on to the rig instead of stopping at the box.
            SetPrecise(instance, true);
        } else {
            SetPointBox(instance);
            treeUpdate = false;
        }
    } else if (sprite == nullptr) {
        SetPointBox(instance);
        treeUpdate = false;
    } else {
        // Only an angle of exactly 0 takes the simple path. 360 goes through ComputeRotated, where
        // the single precision sine is close to zero but not zero, so its edges may differ
        // slightly from those at 0.
        if (instance->image_angle == 0.0f) {
            if (sprite->HasEnabledNineSlice()) {
                // ScaledBox already follows the active convention, including the reduced far
                // edges, so only the position is added and nothing is rounded here.
                const CollisionRect box = ScaledBox(*sprite, instance->image_xscale, instance->image_yscale);
                SetBox(instance, box.left + instance->x, box.top + instance->y, box.right + instance->x,
                       box.bottom + instance->y);
            } else {
                ComputeUnrotated(instance, *sprite);
            }
        } else {
            ComputeRotated(instance, *sprite);
        }
        SetPrecise(instance, sprite->collision_kind == kCollisionPrecise);
    }
    // Cleared before the edges are checked, so a box that fails the check counts as computed, and
    // the error does not come up again on every refresh of an unchanged instance without a
    // skeleton.
    instance->m_flags &= ~INSTANCE_FLAG_BBOX_DIRTY;
    // A position, scale or angle that is infinite or not a number ends up in the edges. Returning
    // here keeps such a box out of the collision tree.
    if (!std::isfinite(instance->bbox_left) || !std::isfinite(instance->bbox_top) ||
        !std::isfinite(instance->bbox_right) || !std::isfinite(instance->bbox_bottom)) {
        RaiseInvalidBound(instance);
        return;
    }
    if (treeUpdate) instance->UpdateCollisionTree(old);
}

// Collision_Instance asks this to choose between the skeleton path and the box and mask path. As
// in CollisionSprite, a mask decides alone: with a mask of another kind the answer is no, even if
// the drawn sprite is a skeleton.
bool CInstance::UsesSkeletonCollision() {
    if (mask_index >= 0) {
        const CSprite* mask = LookupSprite(mask_index);
        return mask != nullptr && mask->collision_kind == kSpriteCollisionSkeleton;
    }
    // Without a rig there is no valid sprite skeleton.
    if (m_pSkeletonRig == nullptr) return false;
    const CSprite* sprite = LookupSprite(sprite_index);
    return sprite != nullptr && sprite->collision_kind == kSpriteCollisionSkeleton &&
           ValidateSpriteSkeleton();
}

void CInstance::RefreshBoundingBox(bool updateTree) {
    // Nothing can have changed for a clean box without skeletons.
    const bool dirty = (m_flags & INSTANCE_FLAG_BBOX_DIRTY) != 0;
    if (!dirty && mask_index < 0 && m_pMaskSkeletonRig == nullptr && m_pSkeletonRig == nullptr) return;
    // The dirty flag is read again after this call instead of reusing the local value, so a change
    // the call makes to it still counts.
    SyncMaskSkeleton();
    if ((m_flags & INSTANCE_FLAG_BBOX_DIRTY) != 0) {
        Compute_BoundingBox(this, updateTree);
        return;
    }
    if (!UsesSkeletonCollision()) return;
    CSkeletonRig* rig = GetCollisionSkeleton();
    if (rig == nullptr) return;
    const bool maskRig = mask_index >= 0;
    // A skeleton can move with its animation while the box is marked clean. The current pose is
    // therefore handed to the rig, and the box is recomputed only if UpdateRig returns true.
    const SkeletonPose pose = CollisionPose(this);
    if (GetSpriteServices().UpdateRig(rig, pose, maskRig ? nullptr : this, LookupSprite(sprite_index)))
        Compute_BoundingBox(this, updateTree);
}

// Works from the live position, scales and angle and not from the stored box, so the box need not
// be current. Nothing is rounded, and the corners lie on the far edges in both conventions.
void CInstance::GetOrientedBox(OrientedBox* out) {
    const CSprite* sprite = CollisionSprite(this);
    if (sprite == nullptr) {
        *out = OrientedBox::FromRectangle(x, y, x, y);
        return;
    }
    const CollisionRect e = FarExtents(*sprite, image_xscale, image_yscale);
    const float a = DegreesToRadians(image_angle);
    // Negating the angle makes this the same turn as in ComputeRotated. At 90 degrees s is -1, so
    // the offset (16, 0) lands at about (x, y - 16).
    const float c = std::cos(-a);
    const float s = std::sin(-a);
    // The corners run around the outline, so neighbours in the array share a side. A scale
    // negative on one axis reverses the direction of travel but keeps that property.
    const CollisionPoint offsets[4] = {
        {e.left, e.top}, {e.right, e.top}, {e.right, e.bottom}, {e.left, e.bottom}};
    for (int32_t i = 0; i < 4; ++i) {
        const float dx = offsets[i].x;
        const float dy = offsets[i].y;
        out->m_corners[i] = CollisionPoint{x + c * dx - s * dy, y + c * dy + s * dx};
    }
}

void CInstance::UpdateCollisionTree(const CollisionRect& oldBox) {
    GetCollisionTrees().UpdateInstance(this, oldBox);
}

// ---------------------------------------------------------------------------
// Shape tests.

bool CInstance::CollidePoint(float px, float py, bool precise) {
    // The point serves as a rectangle of no size. This call also makes the box current, which the
    // placement built further down relies on.
    if (!BoxPretest(this, px, py, px, py, FarEdgeAllowance())) return false;
    const CSprite* sprite = CollisionSprite(this);
    if (!HasFrames(sprite)) return false;
    if (sprite->collision_kind == kCollisionRotated) {
        OrientedBox box;
        GetOrientedBox(&box);
        if (!box.ContainsPoint(px, py)) return false;
    }
    if (!precise) return true;
    // The rig is asked before collision_kind is looked at, so a skeleton settles the answer
    // whatever kind the sprite has.
    if (CSkeletonRig* rig = GetCollisionSkeleton())
        return GetSpriteServices().RigCollidePoint(rig, CollisionPose(this), px, py);
    if (sprite->collision_kind != kCollisionPrecise) return true;
    SpritePlacement placement = InstancePlacement(this, sprite);
    // In the compatibility mode instance and point are both rounded. Otherwise only the instance's
    // position loses its fraction, towards zero (10.9 becomes 10, -0.5 becomes 0), and the point
    // keeps its own.
    if (CollisionCompatibilityMode) {
        placement.x = RoundEven(x);
        placement.y = RoundEven(y);
        return GetPreciseCollision().CollidePoint(placement, RoundEven(px), RoundEven(py), true);
    }
    placement.x = std::trunc(x);
    placement.y = std::trunc(y);
    return GetPreciseCollision().CollidePoint(placement, px, py, false);
}

bool CInstance::CollideLine(float x1, float y1, float x2, float y2, bool precise) {
    const bool compat = CollisionCompatibilityMode;
    if (!BoxPretest(this, std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2),
                    FarEdgeAllowance()))
        return false;
    const CSprite* sprite = CollisionSprite(this);
    if (!HasFrames(sprite)) return false;
    // Clip the segment to the box's columns.
    if (x1 > x2) {
        // Both coordinates are swapped together, so the segment stays the same and only its
        // direction changes. The clipping below needs x1 to be the left end.
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    // The division is sound because BoxPretest has ensured that x2 is not left of the box, so x2
    // is greater than x1 here. For a segment from (0, 0) to (20, 10) and a left edge of 10, the
    // end moves to (10, 5).
    if (bbox_left > x1) {
        y1 = y1 + (y2 - y1) * (bbox_left - x1) / (x2 - x1);
        x1 = bbox_left;
    }
    // The right limit of the clip: the restored far edge in the compatibility mode, otherwise a
    // hair inside the edge.
    const float far = bbox_right + (compat ? 1.0f : kFloatMargin);
    if (x2 > far) {
        // A vertical segment keeps its ends' heights.
        if (x2 != x1) y2 = y1 + (y2 - y1) * (far - x1) / (x2 - x1);
        x2 = far;
    }
    // This works only on the clipped ends. With a box of 10 to 20 on both axes, the segment from
    // (0, 15) to (40, -25) passes BoxPretest, but clipped its ends are at heights 5 and about -5,
    // both above the top, so it misses.
    if (y1 < bbox_top && y2 < bbox_top) return false;
    if (compat ? (y1 >= bbox_bottom + 1.0f && y2 >= bbox_bottom + 1.0f)
               : (y1 > bbox_bottom && y2 > bbox_bottom))
        return false;
    if (sprite->collision_kind == kCollisionRotated) {
        OrientedBox box;
        GetOrientedBox(&box);
        if (!box.OverlapsSegment(x1, y1, x2, y2)) return false;
    }
    // From here on the rig and the mask receive the clipped segment, not the one the caller
    // passed.
    if (!precise || !PreciseBoxed(this)) return true;
    if (CSkeletonRig* rig = GetCollisionSkeleton())
        return GetSpriteServices().RigCollideLine(rig, CollisionPose(this), x1, y1, x2, y2);
    SpritePlacement placement = InstancePlacement(this, sprite);
    // Position and ends are rounded together, so both sit on the same pixel grid. The float
    // convention passes everything unrounded.
    if (compat) {
        placement.x = RoundEven(x);
        placement.y = RoundEven(y);
        return GetPreciseCollision().CollideLine(placement, RoundEven(x1), RoundEven(y1), RoundEven(x2),
                                                 RoundEven(y2), true);
    }
    return GetPreciseCollision().CollideLine(placement, x1, y1, x2, y2, false);
}

bool CInstance::CollideRectangle(float x1, float y1, float x2, float y2, bool precise) {
    const bool compat = CollisionCompatibilityMode;
    const float minx = std::min(x1, x2), maxx = std::max(x1, x2);
    const float miny = std::min(y1, y2), maxy = std::max(y1, y2);
    if (!BoxPretest(this, minx, miny, maxx, maxy, FarEdgeAllowance())) return false;
    const CSprite* sprite = CollisionSprite(this);
    if (!HasFrames(sprite)) return false;
    // The stored box encloses the turned rectangle and so has empty corners. This test rejects a
    // rectangle that touches only those.
    if (sprite->collision_kind == kCollisionRotated) {
        OrientedBox box;
        GetOrientedBox(&box);
        if (!box.OverlapsBox(OrientedBox::FromRectangle(minx, miny, maxx, maxy))) return false;
    }
    if (precise && PreciseBoxed(this)) {
        // The rig gets the corners in the caller's order, while the mask test below gets them
        // sorted.
        if (CSkeletonRig* rig = GetCollisionSkeleton())
            return GetSpriteServices().RigCollideRectangle(rig, CollisionPose(this), x1, y1, x2, y2);
        SpritePlacement placement = InstancePlacement(this, sprite);
        if (compat) {
            placement.x = RoundEven(x);
            placement.y = RoundEven(y);
            const CollisionRect rect{RoundEven(minx), RoundEven(miny), RoundEven(maxx), RoundEven(maxy)};
            return GetPreciseCollision().CollideRectangle(placement, rect, true);
        }
        return GetPreciseCollision().CollideRectangle(placement, CollisionRect{minx, miny, maxx, maxy},
                                                      false);
    }
    // In the float convention a sliver of overlap is not enough. An overlap from 10.6 to 11.4
    // gives 11 on both sides and is no hit; one from 10.4 to 10.6 contains the centre 10.5, gives
    // 10 and 11, and is a hit.
    if (compat) return true;
    // The overlap must cover at least one pixel centre on each axis.
    return std::floor(std::max(minx, bbox_left) + 0.5f) != std::floor(std::min(maxx, bbox_right) + 0.5f) &&
           std::floor(std::max(miny, bbox_top) + 0.5f) != std::floor(std::min(maxy, bbox_bottom) + 0.5f);
}

bool CInstance::CollideEllipse(float x1, float y1, float x2, float y2, bool precise) {
    const bool compat = CollisionCompatibilityMode;
    if (!BoxPretest(this, std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2),
                    compat ? 1.0f : kFloatMargin))
        return false;
    // Rounding decides whether the ellipse is flat: ends of 10.2 and 10.4 both become 10. Past the
    // flat case the rounded ends differ by at least 1, so the radii in the corner test are at
    // least 0.5 and can be divided by.
    const float rx1 = RoundEven(x1), rx2 = RoundEven(x2);
    const float ry1 = RoundEven(y1), ry2 = RoundEven(y2);
    // A flat ellipse is its rectangle.
    if (rx1 == rx2 || ry1 == ry2) return CollideRectangle(x1, y1, x2, y2, precise);
    const CSprite* sprite = CollisionSprite(this);
    if (!HasFrames(sprite)) return false;
    const float gx1 = std::min(rx1, rx2), gx2 = std::max(rx1, rx2);
    const float gy1 = std::min(ry1, ry2), gy2 = std::max(ry1, ry2);
    const float centreX = (x1 + x2) / 2.0f;
    const float centreY = (y1 + y2) / 2.0f;
    // If the centre lies within the box's columns or rows, the ellipse reaches furthest straight
    // towards the box, and the overlap found by BoxPretest is enough. Only a centre outside both
    // needs the corner test.
    const bool centreInColumns = centreX >= bbox_left && centreX <= bbox_right;
    const bool centreInRows = centreY >= bbox_top && centreY <= bbox_bottom;
    if (!centreInColumns && !centreInRows) {
        // Beside a corner: the ellipse must reach one of the box's corners.
        const double cx = (static_cast<double>(gx1) + gx2) / 2.0, rx = (static_cast<double>(gx2) - gx1) / 2.0;
        const double cy = (static_cast<double>(gy1) + gy2) / 2.0, ry = (static_cast<double>(gy2) - gy1) / 2.0;
        const double corners[4][2] = {{bbox_left, bbox_top},
                                      {bbox_left, bbox_bottom},
                                      {bbox_right, bbox_top},
                                      {bbox_right, bbox_bottom}};
        bool reached = false;
        for (const auto& corner : corners) {
            // Scales the ellipse to a unit circle. For an ellipse from (0, 0) to (20, 10), the
            // corner (16, 8) gives 0.36 + 0.36 = 0.72 and is reached, while (18, 9) gives 1.28 and
            // is not.
            const double u = (corner[0] - cx) / rx;
            const double v = (corner[1] - cy) / ry;
            if (u * u + v * v <= 1.0) {
                reached = true;
                break;
            }
        }
        if (!reached) return false;
    }
    if (sprite->collision_kind == kCollisionRotated) {
        OrientedBox box;
        GetOrientedBox(&box);
        if (!box.OverlapsEllipse(centreX, centreY, std::fabs(x1 - x2) / 2.0f, std::fabs(y2 - y1) / 2.0f))
            return false;
    }
    if (!precise || !PreciseBoxed(this)) return true;
    const CollisionRect rect{gx1, gy1, gx2, gy2};
    if (CSkeletonRig* rig = GetCollisionSkeleton()) {
        // The ellipse was rounded, so the pose is moved to whole pixels as well. The mask
        // placement below gets the same treatment, in both conventions, unlike in the line and
        // rectangle tests.
        SkeletonPose pose = CollisionPose(this);
        pose.x = RoundEven(x);
        pose.y = RoundEven(y);
        return GetSpriteServices().RigCollideEllipse(rig, pose, gx1, gy1, gx2, gy2);
    }
    SpritePlacement placement = InstancePlacement(this, sprite);
    placement.x = RoundEven(x);
    placement.y = RoundEven(y);
    return GetPreciseCollision().CollideEllipse(placement, rect);
}

// ---------------------------------------------------------------------------
// Instance against instance.

bool CInstance::CollideInstancePrecise(CInstance* other, bool precise) {
    // This instance is the skeleton side and the other may be of any kind. Both boxes are
    // refreshed here, so callers need not do it.
    RefreshBoundingBox(true);
    other->RefreshBoundingBox(true);
    const float t = CollisionCompatibilityMode ? 1.0f : kFloatMargin;
    if (!(other->bbox_left < bbox_right + t && bbox_left < other->bbox_right + t &&
          other->bbox_top < bbox_bottom + t && bbox_top < other->bbox_bottom + t))
        return false;
    const CSprite* otherSprite = CollisionSprite(other);
    if (!HasFrames(otherSprite)) return false;
    if (!precise) return true;
    CSkeletonRig* rig = GetCollisionSkeleton();
    // Without a rig on this side the overlap of the boxes is the answer.
    if (rig == nullptr) return true;
    const SkeletonPose pose = CollisionPose(this);
    if (CSkeletonRig* otherRig = other->GetCollisionSkeleton())
        return GetSpriteServices().RigCollideSkeleton(rig, pose, otherRig, CollisionPose(other));
    if (otherSprite->collision_kind != kCollisionPrecise) return true;
    const SpritePlacement placed = InstancePlacement(other, otherSprite);
    // The pose of the plain sprite uses the same whole frame as its placement, so mask and pose
    // name one image.
    const SkeletonPose spritePose{static_cast<float>(placed.frame),
                                  other->x,
                                  other->y,
                                  other->image_xscale,
                                  other->image_yscale,
                                  other->image_angle};
    return GetSpriteServices().RigCollideSprite(rig, pose, *otherSprite, placed.frame, placed.box,
                                                spritePose);
}

bool Collision_Instance(CInstance* self, CInstance* other, bool refreshBoxes) {
    const ProfilerZone zone(kZoneCollisionInstance);
    if (self == other || (self->m_flags & kGoneFlags) != 0 || (other->m_flags & kGoneFlags) != 0)
        return false;
    // These two branches come before refreshBoxes is looked at, because CollideInstancePrecise
    // refreshes both boxes itself. When only the other instance has a skeleton the roles are
    // swapped, so the skeleton is the one that tests.
    if (self->UsesSkeletonCollision()) return self->CollideInstancePrecise(other, true);
    if (other->UsesSkeletonCollision()) return other->CollideInstancePrecise(self, true);
    // With refreshBoxes false the caller must already have made both boxes current; the
    // comparisons below read the fields as they are.
    if (refreshBoxes) {
        if ((other->m_flags & INSTANCE_FLAG_BBOX_DIRTY) != 0) Compute_BoundingBox(other, true);
        if ((self->m_flags & INSTANCE_FLAG_BBOX_DIRTY) != 0) Compute_BoundingBox(self, true);
    }
    const float e = FarEdgeAllowance();
    // Boxes that share an edge do not collide: 10 to 20 against 20 to 30 is rejected, as is 10 to
    // 19 against 20 to 29 in the compatibility mode.
    if (other->bbox_left >= self->bbox_right + e || self->bbox_left >= other->bbox_right + e ||
        other->bbox_top >= self->bbox_bottom + e || self->bbox_top >= other->bbox_bottom + e)
        return false;
    const CSprite* selfSprite = CollisionSprite(self);
    const CSprite* otherSprite = CollisionSprite(other);
    if (!HasFrames(selfSprite) || !HasFrames(otherSprite)) return false;
    const int32_t selfKind = selfSprite->collision_kind;
    const int32_t otherKind = otherSprite->collision_kind;
    // One precise sprite is enough to require the mask test. If either instance is turned, the
    // oriented boxes are compared first, which spares the mask test when they are apart.
    const bool anyPrecise = selfKind == kCollisionPrecise || otherKind == kCollisionPrecise;
    if (selfKind == kCollisionRotated || otherKind == kCollisionRotated ||
        (anyPrecise && (self->image_angle != 0.0f || other->image_angle != 0.0f))) {
        OrientedBox selfBox, otherBox;
        self->GetOrientedBox(&selfBox);
        other->GetOrientedBox(&otherBox);
        if (!selfBox.OverlapsBox(otherBox)) return false;
    }
    if (anyPrecise) {
        const ProfilerZone precise(kZonePreciseCollision);
        return GetPreciseCollision().CollideSprite(InstancePlacement(self, selfSprite),
                                                   InstancePlacement(other, otherSprite),
                                                   CollisionCompatibilityMode);
    }
    // The near edge gets slightly less than a half, so a pixel centre lying exactly on it still
    // counts. An overlap from 10.5 to 11.4 gives 10 and 11, a hit; a full half would give 11 on
    // both sides.
    if (CollisionCompatibilityMode) return true;
    // The overlap must cover at least one pixel centre on each axis.
    return std::floor(std::max(self->bbox_left, other->bbox_left) + 0.49999f) !=
               std::floor(std::min(self->bbox_right, other->bbox_right) + 0.5f) &&
           std::floor(std::max(self->bbox_top, other->bbox_top) + 0.49999f) !=
               std::floor(std::min(self->bbox_bottom, other->bbox_bottom) + 0.5f);
}

float InstanceBoxDistance(CInstance* a, CInstance* b) {
    constexpr float kFar = 1000000.0f;
    // An instance has no distance to itself here: it gets the same large value as a null one, so a
    // search for the nearest passes over it. Only the flags of a are checked, not those of b.
    if (a == nullptr || b == nullptr || a == b ||
        (a->m_flags &
         (INSTANCE_FLAG_DESTROYED | INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_DESTROY_PENDING)) != 0)
        return kFar;
    if ((a->m_flags & INSTANCE_FLAG_BBOX_DIRTY) != 0) Compute_BoundingBox(a, true);
    if ((b->m_flags & INSTANCE_FLAG_BBOX_DIRTY) != 0) Compute_BoundingBox(b, true);
    // Each axis holds the signed gap between the facing edges, or 0 where the ranges overlap;
    // squaring removes the sign. Gaps of -3 and -4 give 5, and overlapping boxes give 0. In the
    // compatibility mode the edges name the last pixel, so adjoining boxes of 10 to 19 and 20 to
    // 29 are 1 apart.
    float dx = 0.0f;
    if (a->bbox_right < b->bbox_left)
        dx = a->bbox_right - b->bbox_left;
    else if (a->bbox_left > b->bbox_right)
        dx = a->bbox_left - b->bbox_right;
    float dy = 0.0f;
    if (a->bbox_bottom < b->bbox_top)
        dy = a->bbox_bottom - b->bbox_top;
    else if (a->bbox_top > b->bbox_bottom)
        dy = a->bbox_top - b->bbox_bottom;
    return std::sqrt(dx * dx + dy * dy);
}
