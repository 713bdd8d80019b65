// Bounding boxes and shape tests: the box of an instance in both
// conventions (float edges, and the compatibility mode's integer edges
// holding the last covered pixel), rotation and mirroring, the nine-slice
// box of a sprite with guides, skeleton boxes through the sprite services,
// the rotated-rectangle geometry, and the point, segment, rectangle, ellipse
// and instance tests with their hit, miss and edge cases.
#include "../helpers/SpriteTestSupport.h"
#include "Core/Exception.h"
#include "Graphics/SpriteServicesNull.h"
#include "Objects/CollisionPrecise.h"
#include "Objects/CollisionShapes.h"
#include "Objects/Instance.h"
#include "Objects/InstanceBBox.h"
#include "Objects/ObjectMain.h"
#include "Objects/RoomServices.h"
#include "Platform/MainThread.h"
#include "Platform/MemoryManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Checks collision boxes and hit tests against values worked out by hand. The fixture builds a
// fixed set of sprites, puts them in the sprite table, and makes instances whose boxes stay dirty
// until a refresh or a collision test computes them. Tests steer the outcome through global state:
// the compatibility flag, the sprite services and the precise back end, which TearDown puts back.
// Two fakes stand in for the services: they record the last call and return an answer set by the
// test, so a test can tell whether the box, the mask or the rig decided. The flag has to be set
// before a box is computed, and fields written directly need the box marked dirty again.
constexpr int32_t kKindRectangle = 0;
constexpr int32_t kKindPrecise = 1;
constexpr int32_t kKindRotated = 2;

// A bitmap sprite with the inclusive box (left, top)-(right, bottom).
CSprite* MakeSprite(float left, float top, float right, float bottom, int32_t xoffset = 0,
                    int32_t yoffset = 0, int32_t collisionKind = kKindRectangle) {
    CSprite& sprite = *sprite_test::New({.collisionKind = collisionKind});
    // One frame is enough for the shape tests to hit; the fixture's constructor takes it away
    // again for kNoFrames, which must miss.
    sprite.num_subimages = 1;
    sprite.xoffset = xoffset;
    sprite.yoffset = yoffset;
    sprite.bbox_left = left;
    sprite.bbox_top = top;
    // Right and bottom name the last covered pixel, so an edge value of 15 covers 16 pixels and
    // gives a far edge of 16 in the float convention.
    sprite.bbox_right = right;
    sprite.bbox_bottom = bottom;
    return &sprite;
}

// A 24 x 16 sprite with origin (4, 2) and the box 0, 0, 23, 7 whose
// nine-slice guides (4 left and right, 2 top, 6 bottom) are on: its box
// comes from the guides' mapping, which keeps the far columns at the far
// edge and stretches the rows between the top and bottom guides.
CSprite* MakeNineSliceSprite() {
    CSprite* sprite = MakeSprite(0, 0, 23, 7, 4, 2);
    // The right and bottom guides count from the far sides, so the mapping needs the full size:
    // the stretching part is columns 4 to 20 (24 - 4) and rows 2 to 10 (16 - 6). The box's far row
    // edge, 8, falls inside that part, which is what makes vertical scaling differ from a plain
    // multiplication.
    sprite->width = 24;
    sprite->height = 16;
    auto* settings = new CNineSliceData();
    settings->left = 4;
    settings->right = 4;
    settings->top = 2;
    settings->bottom = 6;
    settings->enabled = true;
    sprite->SetNineSlice(settings);
    return sprite;
}

// Records the precise tests it is asked and answers with m_answer.
class RecordingPrecise final : public IPreciseCollision {
public:
    // Leaves m_args alone, so after a pair test it still holds the arguments of an earlier shape
    // test.
    bool CollideSprite(const SpritePlacement& self, const SpritePlacement&, bool compat) override {
        return Record("sprite", self, compat);
    }
    bool CollidePoint(const SpritePlacement& self, float px, float py, bool compat) override {
        m_args = {px, py};
        return Record("point", self, compat);
    }
    bool CollideLine(const SpritePlacement& self, float x1, float y1, float x2, float y2,
                     bool compat) override {
        m_args = {x1, y1, x2, y2};
        return Record("line", self, compat);
    }
    // Stores the rectangle as it arrives here, after the caller's rounding, which lets a test
    // check that rounding directly.
    bool CollideRectangle(const SpritePlacement& self, const CollisionRect& r, bool compat) override {
        m_args = {r.left, r.top, r.right, r.bottom};
        return Record("rectangle", self, compat);
    }
    // The ellipse call carries no compatibility flag, so m_compat reads false after it whatever
    // the mode is.
    bool CollideEllipse(const SpritePlacement& self, const CollisionRect& r) override {
        m_args = {r.left, r.top, r.right, r.bottom};
        return Record("ellipse", self, false);
    }
    bool CollideTile(const SpritePlacement& self, const Tile&) override {
        return Record("tile", self, false);
    }
    // The four tile queries answer without recording, so m_called doesn't show that they were
    // asked.
    bool TileCollideRectangle(const Tile&, float, float, float, float) override { return m_answer; }
    bool TileCollideEllipse(const Tile&, float, float, float, float) override { return m_answer; }
    bool TileCollideLine(const Tile&, float, float, float, float) override { return m_answer; }
    bool TileMaskBit(const Tile&, float, float) override { return m_answer; }

    // Every recorded call overwrites the one before, and nothing clears m_called. A check that the
    // masks were not asked is therefore only meaningful before the first recorded call.
    bool Record(const char* name, const SpritePlacement& self, bool compat) {
        m_called = name;
        m_self = self;
        m_compat = compat;
        return m_answer;
    }

    bool m_answer = false;
    std::string m_called;
    SpritePlacement m_self{};
    bool m_compat = false;
    std::vector<float> m_args;
};

// A sprite module whose rigs have the bounds m_rigBox (none when
// m_rigHasBounds is false); shape tests against a rig answer m_rigAnswer.
// Boxes and masks are the sprites' own.
class FakeSprites final : public NullSpriteServices {
public:
    // The return value tells the caller whether the pose moved: with m_poseChanges false a clean
    // box is kept, with true it is computed again.
    bool UpdateRig(CSkeletonRig*, const SkeletonPose& pose, CInstance*, const CSprite*) override {
        m_lastPose = pose;
        return m_poseChanges;
    }
    // Fills the output even when it reports no bounds, so a test can see that the false result,
    // and not the contents of the rectangle, makes the caller fall back to the instance's
    // position.
    bool GetRigBoundingBox(CSkeletonRig*, const SkeletonPose& pose, CInstance* instance,
                           CollisionRect* out) override {
        m_lastPose = pose;
        m_lastInstance = instance;
        *out = m_rigBox;
        return m_rigHasBounds;
    }
    bool RigCollidePoint(CSkeletonRig*, const SkeletonPose&, float, float) override { return Rig("point"); }
    bool RigCollideLine(CSkeletonRig*, const SkeletonPose&, float, float, float, float) override {
        return Rig("line");
    }
    bool RigCollideRectangle(CSkeletonRig*, const SkeletonPose&, float, float, float, float) override {
        return Rig("rectangle");
    }
    bool RigCollideEllipse(CSkeletonRig*, const SkeletonPose&, float, float, float, float) override {
        return Rig("ellipse");
    }
    bool RigCollideSkeleton(CSkeletonRig*, const SkeletonPose&, CSkeletonRig*, const SkeletonPose&) override {
        return Rig("skeleton");
    }
    bool RigCollideSprite(CSkeletonRig*, const SkeletonPose&, const CSprite&, int32_t, const CollisionRect&,
                          const SkeletonPose&) override {
        return Rig("sprite");
    }

    // Shared end of the rig shape tests. It ignores the geometry, so the answer shows only which
    // rig test was chosen and that its result was passed on.
    bool Rig(const char* name) {
        m_rigCalled = name;
        return m_rigAnswer;
    }

    bool m_poseChanges = false;
    bool m_rigHasBounds = true;
    bool m_rigAnswer = false;
    CollisionRect m_rigBox{-5.0f, -6.0f, 7.0f, 8.0f};
    // Written by both UpdateRig and GetRigBoundingBox, so it holds the pose of whichever ran last;
    // m_lastInstance comes from the bounds query alone.
    SkeletonPose m_lastPose{};
    CInstance* m_lastInstance = nullptr;
    std::string m_rigCalled;
};

// Provides an aligned, non-null address for the skeleton sprite. No CSkeleton is ever constructed
// here, so nothing run by these tests may read through the pointer; the fake's rig functions
// ignore their rig argument for that reason.
alignas(8) unsigned char g_skeleton[8];

// Fixture with eight sprites and one object. GoogleTest builds a new fixture for each test, so the
// sprites are made by the member initialisers, adjusted in the constructor and then entered in the
// sprite table by SetUp; a test may change them without affecting the next one.
class BoundingBoxTest : public testing::Test {
protected:
    void SetUp() override {
        MarkMainThread();
        MemoryManager_InitLock();
        // Instances made by Make belong to object 0, and its name is part of the message that the
        // overflow test expects.
        CreateObjectResource(0, "obj_box", -1);
        Room_SetCurrent(true);
        for (int32_t i = 0; i < kSpriteCount; ++i)
            Sprite_SetEntry(i, m_sprites[i]);
    }
    void TearDown() override {
        // A test may end with the flag on, and it is global, so it would change the edges in
        // whichever test runs next.
        CollisionCompatibilityMode = false;
        // The fakes are locals of the test bodies and no longer exist when TearDown runs. Both
        // service pointers are dropped before the instances are destroyed, so that no cleanup can
        // call through them.
        SetSpriteServices(nullptr);
        SetPreciseCollision(nullptr);
        // Instances refer to the object and sprite tables by index, so they go before either table
        // is emptied.
        DestroyAllInstances();
        FreeObjectTable();
        InitSprites();
        Room_SetCurrent(false);
    }

    // An instance of the sprite at (x, y) with its box to be computed.
    CInstance* Make(int32_t sprite, float x, float y, float xscale = 1.0f, float yscale = 1.0f,
                    float angle = 0.0f) {
        CInstance* instance = CreateInstance(0);
        instance->sprite_index = sprite;
        // With -1 the drawn sprite also gives the collision box; a test that wants another shape
        // sets the mask afterwards.
        instance->mask_index = -1;
        instance->x = x;
        instance->y = y;
        instance->image_xscale = xscale;
        instance->image_yscale = yscale;
        instance->image_angle = angle;
        // The fields above are plain writes that don't invalidate the box. A test that changes one
        // of them after the box has been computed must mark it dirty itself, or it will read the
        // old edges.
        instance->MarkBBoxDirty();
        return instance;
    }

    // These constants are positions in m_sprites and also sprite table indices, so a new sprite
    // needs its constant, its initialiser and kSpriteCount changed together and in the same order.
    static constexpr int32_t kSquare = 0;    // 16 x 16, origin (0, 0)
    static constexpr int32_t kWide = 1;      // 16 x 8, origin (0, 0)
    static constexpr int32_t kCentred = 2;   // 16 x 16, origin (8, 8)
    static constexpr int32_t kPrecise = 3;   // 16 x 16, collision kind 1
    static constexpr int32_t kRotated = 4;   // 16 x 16, origin (8, 8), collision kind 2
    static constexpr int32_t kNineSlice = 5; // 24 x 16 with nine-slice guides
    static constexpr int32_t kNoFrames = 6;  // 16 x 16 with no frames
    static constexpr int32_t kSkeleton = 7;  // a skeleton sprite colliding by its skeleton
    static constexpr int32_t kSpriteCount = 8;
    CSprite* m_sprites[kSpriteCount] = {
        MakeSprite(0, 0, 15, 15),
        MakeSprite(0, 0, 15, 7),
        MakeSprite(0, 0, 15, 15, 8, 8),
        MakeSprite(0, 0, 15, 15, 0, 0, kKindPrecise),
        MakeSprite(0, 0, 15, 15, 8, 8, kKindRotated),
        MakeNineSliceSprite(),
        MakeSprite(0, 0, 15, 15),
        sprite_test::New(
            {kSpriteKindSkeleton, kSpriteCollisionSkeleton, reinterpret_cast<CSkeleton*>(g_skeleton)}),
    };

public:
    // Runs after the member initialisers and before SetUp, so the sprite is already without frames
    // when it enters the table.
    BoundingBoxTest() { m_sprites[kNoFrames]->num_subimages = 0; }
};

// A tolerance of 0 demands exact equality. The rotated cases in the float convention pass 1e-4
// because sine and cosine leave small residues; with integer edges the rounding removes them.
void ExpectBox(const CInstance* instance, float left, float top, float right, float bottom, float tolerance) {
    EXPECT_NEAR(instance->bbox_left, left, tolerance);
    EXPECT_NEAR(instance->bbox_top, top, tolerance);
    EXPECT_NEAR(instance->bbox_right, right, tolerance);
    EXPECT_NEAR(instance->bbox_bottom, bottom, tolerance);
}

// ---------------------------------------------------------------------------
// The box.

TEST_F(BoundingBoxTest, BoxInBothConventions) {
    // Each row gives a placement, the mode and the four edges expected. In float form the far edge
    // is the near edge plus the scaled size; with integer edges both are rounded and the far one
    // is reduced by 1, so x = 10.3 gives 10.3 to 26.3 in one mode and 10 to 25 in the other.
    struct Case {
        const char* name;
        int32_t sprite;
        float x, y, xscale, yscale, angle;
        bool compat;
        float left, top, right, bottom;
        float tolerance;
    };
    // The halves row shows the rounding rule: 10.5 goes to 10 and 26.5 to 26, less 1 is 25, while
    // 2.5 goes to 2 and 18.5 to 18, less 1 is 17. A positive quarter turn is counter-clockwise on
    // screen, so the 16 x 8 sprite at (100, 100) rises to y = 84 and reaches x = 108.
    const Case cases[] = {
        {"float edges at a fraction", kSquare, 10.3f, 0, 1, 1, 0, false, 10.3f, 0, 26.3f, 16, 0},
        {"integer edges, last pixel", kSquare, 10.3f, 0, 1, 1, 0, true, 10, 0, 25, 15, 0},
        {"halves round to even", kSquare, 10.5f, 2.5f, 1, 1, 0, true, 10, 2, 25, 17, 0},
        {"origin offset", kCentred, 20, 30, 1, 1, 0, false, 12, 22, 28, 38, 0},
        {"mirrored about x", kSquare, 50, 0, -1, 1, 0, false, 34, 0, 50, 16, 0},
        {"mirrored, integer edges", kSquare, 50, 0, -1, 1, 0, true, 34, 0, 49, 15, 0},
        {"flipped about y", kWide, 0, 40, 1, -1, 0, false, 0, 32, 16, 40, 0},
        {"doubled", kWide, 1, 1, 2, 2, 0, false, 1, 1, 33, 17, 0},
        {"quarter turn", kWide, 100, 100, 1, 1, 90, false, 100, 84, 108, 100, 1e-4f},
        {"quarter turn, integer edges", kWide, 100, 100, 1, 1, 90, true, 100, 84, 107, 99, 0},
        {"half turn about the centre", kCentred, 50, 50, 1, 1, 180, false, 42, 42, 58, 58, 1e-4f},
        {"nine-slice box moved by the position", kNineSlice, 10, 10, 2, 1, 0, false, 2, 8, 50, 16, 0},
        // Integer edges: the sprite's box already holds the last pixel.
        {"nine-slice box is not rounded", kNineSlice, 10.25f, 10, 1, 1, 0, true, 6.25f, 8, 29.25f, 15, 0},
        // Rows 2..8 of the frame stretch into 48 - 2 - 6 pixels: bottom 32
        // less the scaled origin, where plain scaling gives 18.
        {"nine-slice middle stretched", kNineSlice, 0, 0, 1, 3, 0, false, -4, -6, 20, 26, 0},
        {"no sprite: the position", -1, 7.5f, 8.5f, 1, 1, 0, false, 7.5f, 8.5f, 7.5f, 8.5f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the refresh, because the mode is applied when the edges are computed and not
        // when they are read.
        CollisionCompatibilityMode = c.compat;
        CInstance* instance = Make(c.sprite, c.x, c.y, c.xscale, c.yscale, c.angle);
        instance->RefreshBoundingBox(true);
        EXPECT_FALSE(instance->IsBBoxDirty());
        ExpectBox(instance, c.left, c.top, c.right, c.bottom, c.tolerance);
    }
}

TEST_F(BoundingBoxTest, PreciseFlagFollowsTheCollisionKind) {
    CInstance* precise = Make(kPrecise, 0, 0);
    CInstance* rotatedPrecise = Make(kPrecise, 0, 0, 1, 1, 30);
    CInstance* plain = Make(kSquare, 0, 0);
    // The flag is switched on beforehand for the plain and the spriteless instance, so the test
    // proves that computing the box clears a stale flag and doesn't merely leave it unset.
    plain->m_flags |= INSTANCE_FLAG_PRECISE_COLLISION;
    CInstance* none = Make(-1, 0, 0);
    none->m_flags |= INSTANCE_FLAG_PRECISE_COLLISION;
    for (CInstance* instance : {precise, rotatedPrecise, plain, none})
        Compute_BoundingBox(instance, true);
    EXPECT_NE(precise->m_flags & INSTANCE_FLAG_PRECISE_COLLISION, 0u);
    EXPECT_NE(rotatedPrecise->m_flags & INSTANCE_FLAG_PRECISE_COLLISION, 0u);
    EXPECT_EQ(plain->m_flags & INSTANCE_FLAG_PRECISE_COLLISION, 0u);
    EXPECT_EQ(none->m_flags & INSTANCE_FLAG_PRECISE_COLLISION, 0u);
}

TEST_F(BoundingBoxTest, MaskSpriteGivesTheBox) {
    CInstance* instance = Make(kWide, 0, 0);
    // The drawn sprite would give 0 to 16 by 0 to 8; the centred mask gives -8 to 8 on both axes,
    // so the two sources cannot be confused.
    instance->mask_index = kCentred;
    instance->RefreshBoundingBox(true);
    ExpectBox(instance, -8, -8, 8, 8, 0);
    // A mask index that names no sprite leaves no collision sprite.
    instance->mask_index = 40;
    // Without this the refresh would keep the -8 to 8 box. The drawn sprite is not used as a
    // substitute for the unknown mask, so the box shrinks to the position (0, 0).
    instance->MarkBBoxDirty();
    instance->RefreshBoundingBox(true);
    ExpectBox(instance, 0, 0, 0, 0, 0);
}

TEST_F(BoundingBoxTest, CleanBoxIsKeptUntilMarkedDirty) {
    CInstance* instance = Make(kSquare, 0, 0);
    instance->RefreshBoundingBox(true);
    // Moves the instance behind the box's back: the next refresh finds a clean box and leaves the
    // left edge at 0.
    instance->x = 100;
    instance->RefreshBoundingBox(true);
    EXPECT_EQ(instance->bbox_left, 0.0f);
    instance->MarkBBoxDirty();
    instance->RefreshBoundingBox(true);
    EXPECT_EQ(instance->bbox_left, 100.0f);
}

TEST_F(BoundingBoxTest, OverflowingEdgeRaisesInvalidBound) {
    // 16 pixels times 3e38 is 4.8e39, beyond the largest float of about 3.4e38, so the right edge
    // becomes infinite while the other three stay finite.
    CInstance* instance = Make(kSquare, 0, 0, 3e38f, 1);
    std::string message;
    // The exception is caught here so that the state it leaves behind can be checked afterwards.
    // If nothing is thrown the message stays empty and the search for the text fails.
    try {
        Compute_BoundingBox(instance, true);
    } catch (const VVQXLException& error) {
        message = error.what();
    }
    EXPECT_NE(message.find("Attempting to set Instance id " + std::to_string(instance->m_id) +
                           " with Object Index 0 (obj_box) with invalid bound top 0.000000 bottom 16.000000 "
                           "left 0.000000 right inf"),
              std::string::npos)
        << message;
    // The computed values stay; the box is no longer dirty.
    EXPECT_TRUE(std::isinf(instance->bbox_right));
    EXPECT_FALSE(instance->IsBBoxDirty());
}

TEST_F(BoundingBoxTest, SkeletonBoxComesFromThePosedRig) {
    FakeSprites sprites;
    SetSpriteServices(&sprites);
    // Scale 2 by 3 and angle 10 belong to the pose handed to the rig. The expected box is exactly
    // the fake's rectangle, which shows that the caller doesn't apply scale or angle a second
    // time.
    CInstance* instance = Make(kSkeleton, 40, 50, 2, 3, 10);
    instance->image_index = 4;
    instance->m_skeletonFrameCarry = 2;
    instance->RefreshBoundingBox(true);
    // Sprite skeleton: posed at image_index plus the carry, which is spent,
    // with the instance as the current instance; the bounds are not rounded.
    ExpectBox(instance, -5, -6, 7, 8, 0);
    // 4 from image_index plus the carry of 2. The carry must read 0 afterwards, or the next
    // refresh would advance the animation by the same two frames again.
    EXPECT_EQ(sprites.m_lastPose.frame, 6.0f);
    EXPECT_EQ(sprites.m_lastPose.x, 40.0f);
    EXPECT_EQ(sprites.m_lastPose.xscale, 2.0f);
    EXPECT_EQ(sprites.m_lastPose.angle, 10.0f);
    EXPECT_EQ(sprites.m_lastInstance, instance);
    EXPECT_EQ(instance->m_skeletonFrameCarry, 0.0f);
    EXPECT_NE(instance->m_flags & INSTANCE_FLAG_PRECISE_COLLISION, 0u);

    // A clean box is recomputed only when the pose changes.
    sprites.m_rigBox = CollisionRect{1, 2, 3, 4};
    // The rig's bounds have changed but UpdateRig reports no movement, so the old left edge of -5
    // stays.
    instance->RefreshBoundingBox(true);
    EXPECT_EQ(instance->bbox_left, -5.0f);
    sprites.m_poseChanges = true;
    instance->RefreshBoundingBox(true);
    ExpectBox(instance, 1, 2, 3, 4, 0);

    // A rig without bounding polygons leaves the position as the box.
    sprites.m_rigHasBounds = false;
    // The fake still offers the rectangle 1, 2, 3, 4, so getting the position (40, 50) shows that
    // the missing bounds were respected. The precise flag goes too, as there is no shape left to
    // refine the box.
    instance->MarkBBoxDirty();
    instance->RefreshBoundingBox(true);
    ExpectBox(instance, 40, 50, 40, 50, 0);
    EXPECT_EQ(instance->m_flags & INSTANCE_FLAG_PRECISE_COLLISION, 0u);

    // A mask sprite's skeleton is posed at frame 0 with no current instance.
    sprites.m_rigHasBounds = true;
    CInstance* masked = Make(kSquare, 0, 0);
    masked->mask_index = kSkeleton;
    // A frame of 9 would show up in the recorded pose if the mask's skeleton followed the drawn
    // sprite's animation.
    masked->image_index = 9;
    masked->RefreshBoundingBox(true);
    EXPECT_EQ(sprites.m_lastPose.frame, 0.0f);
    EXPECT_EQ(sprites.m_lastInstance, nullptr);
    EXPECT_TRUE(masked->UsesSkeletonCollision());
    // Without the mask its rig goes, and the drawn sprite gives the box.
    masked->mask_index = -1;
    // Called directly because changing the mask doesn't mark the box dirty; this computes it again
    // without consulting the dirty state.
    Compute_BoundingBox(masked, true);
    EXPECT_EQ(masked->m_pMaskSkeletonRig, nullptr);
    ExpectBox(masked, 0, 0, 16, 16, 0);
    EXPECT_FALSE(masked->UsesSkeletonCollision());
}

TEST_F(BoundingBoxTest, OrientedBoxCorners) {
    CInstance* instance = Make(kRotated, 100, 100, 1, 1, 90);
    OrientedBox box;
    instance->GetOrientedBox(&box);
    // Extents -8..8 on both axes turned a quarter counter-clockwise on
    // screen: the top-left corner (-8, -8) lands at (-8, 8) from the origin.
    const float want[4][2] = {{92, 108}, {92, 92}, {108, 92}, {108, 108}};
    // Corners keep the order of the unturned box (top-left, top-right, bottom-right, bottom-left)
    // and turn with it. Here an offset (x, y) becomes (y, -x), so the top-right (8, -8) lands at
    // (-8, -8), which is (92, 92).
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(box.m_corners[i].x, want[i][0], 1e-4f) << i;
        EXPECT_NEAR(box.m_corners[i].y, want[i][1], 1e-4f) << i;
    }
    // The compatibility mode still uses the far edges.
    CollisionCompatibilityMode = true;
    CInstance* plain = Make(kSquare, 0, 0);
    plain->GetOrientedBox(&box);
    // Index 2 is the bottom-right corner. The instance's integer box would end at 15, so 16 shows
    // that the oriented box is built from the sprite's extents and not from the stored edges.
    EXPECT_EQ(box.m_corners[2].x, 16.0f);
    EXPECT_EQ(box.m_corners[2].y, 16.0f);
}

// ---------------------------------------------------------------------------
// Geometry.

TEST(OrientedBoxTest, SeparatingAxisTests) {
    // The square has its sides along the axes, so a test on its own two axes equals a plain box
    // test; the slanted shapes are there for the axes that only the other shape contributes.
    const OrientedBox square = OrientedBox::FromRectangle(0, 0, 10, 10);
    // A diamond of half-diagonal 5 centred on (17, 5): its left tip is at 12.
    const OrientedBox diamond{{{17, 0}, {22, 5}, {17, 10}, {12, 5}}};
    const OrientedBox nearDiamond{{{14, 0}, {19, 5}, {14, 10}, {9, 5}}};
    // Corner-to-corner: the diamond's tip touching the square's corner
    // diagonal is still apart on the diamond's own axes.
    const OrientedBox cornerDiamond{{{15, 10}, {20, 15}, {15, 20}, {10, 15}}};
    struct Case {
        const char* name;
        bool got, want;
    };
    // Touching counts as overlapping here, unlike in the pixel-based instance tests. Ellipses are
    // given as centre and radii: at x = 14 with radius 4 the ellipse just reaches the edge at 10,
    // and at 14.5 it stops at 10.5. The segment past the corner runs along x + y = 21, one more
    // than the corner's 20, so only its own normal separates it.
    const Case cases[] = {
        {"box: apart", square.OverlapsBox(diamond), false},
        {"box: crossing", square.OverlapsBox(nearDiamond), true},
        {"box: only the diamond's axis separates", square.OverlapsBox(cornerDiamond), false},
        {"box: touching edges", square.OverlapsBox(OrientedBox::FromRectangle(10, 0, 20, 10)), true},
        {"box: inside", square.OverlapsBox(OrientedBox::FromRectangle(2, 2, 3, 3)), true},
        {"point: inside", square.ContainsPoint(5, 5), true},
        {"point: on the edge", square.ContainsPoint(10, 5), true},
        {"point: outside", square.ContainsPoint(10.001f, 5), false},
        {"point: inside the diamond's box, outside the diamond", diamond.ContainsPoint(13, 1), false},
        {"segment: crossing", square.OverlapsSegment(-5, 5, 15, 5), true},
        {"segment: ending on the edge", square.OverlapsSegment(10, 5, 15, 5), true},
        {"segment: beside", square.OverlapsSegment(11, -5, 11, 15), false},
        {"segment: past the corner", square.OverlapsSegment(8, 13, 13, 8), false},
        {"segment: zero length inside", square.OverlapsSegment(3, 3, 3, 3), true},
        {"ellipse: centre inside", square.OverlapsEllipse(5, 5, 1, 1), true},
        {"ellipse: reaching the edge", square.OverlapsEllipse(14, 5, 4, 2), true},
        {"ellipse: short of the edge", square.OverlapsEllipse(14.5f, 5, 4, 2), false},
        {"ellipse: wide and flat above", square.OverlapsEllipse(5, -3, 20, 2), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(OrientedBoxTest, PointInTriangleAndProjection) {
    struct Case {
        double px, py;
        bool want;
    };
    // The triangle (0, 0), (10, 0), (0, 10): the hypotenuse is excluded, the
    // two legs included.
    const Case cases[] = {{1, 1, true},  {0, 0, true},  {5, 0, true},  {0, 5, true},
                          {5, 5, false}, {6, 6, false}, {-1, 1, false}};
    for (const Case& c : cases)
        EXPECT_EQ(PointInTriangle(c.px, c.py, 0, 0, 10, 0, 0, 10), c.want) << c.px << "," << c.py;

    // The dot products with (1, 1) are 3, 1 and -1, giving the range -1 to 3. The axis is not
    // normalised, so ranges can be compared only when they were projected on the same axis.
    const CollisionPoint points[3] = {{1, 2}, {-3, 4}, {5, -6}};
    float lo = 0, hi = 0;
    ProjectPoints(points, 3, CollisionPoint{1, 1}, &lo, &hi);
    EXPECT_EQ(lo, -1.0f);
    EXPECT_EQ(hi, 3.0f);
}

// ---------------------------------------------------------------------------
// Shape tests: a 16 x 16 box at (10, 10), far edges 26 (float) or last
// pixel 25 (compatibility mode).

TEST_F(BoundingBoxTest, ShapeTests) {
    enum Shape { kPoint, kLine, kRectangle, kEllipse };
    struct Case {
        const char* name;
        Shape shape;
        bool compat;
        // A point uses only the first pair; a line takes the pairs as its ends, and a rectangle or
        // an ellipse takes them as opposite corners of its bounds.
        float x1, y1, x2, y2;
        bool want;
    };
    // In the float form an overlap counts only if it holds a pixel centre: 25.8 to 26 misses 25.5
    // and is no hit. The corner ellipses have radius 5: centred on (30, 30) the box corner (26,
    // 26) is about 5.66 away, a miss, and centred on (29, 29) it is about 4.24 away, a hit. With
    // integer edges 15.2 and 15.4 both round to 15, a column that counts as covered.
    const Case cases[] = {
        {"point inside", kPoint, false, 15, 15, 0, 0, true},
        {"point on the near edge", kPoint, false, 10, 10, 0, 0, true},
        {"point on the far edge", kPoint, false, 26, 15, 0, 0, false},
        {"point on the far edge, compatibility", kPoint, true, 25.5f, 15, 0, 0, true},
        {"point past the last pixel, compatibility", kPoint, true, 26, 15, 0, 0, false},
        {"point outside", kPoint, false, 5, 15, 0, 0, false},
        {"line across", kLine, false, 0, 18, 40, 18, true},
        {"line from outside into the box", kLine, false, 0, 0, 20, 20, true},
        {"line passing above", kLine, false, 0, 9, 40, 9, false},
        {"line beside the far edge", kLine, false, 26, 0, 26, 40, false},
        {"line on the last pixel, compatibility", kLine, true, 25, 0, 25, 40, true},
        {"line whose clipped part lies below", kLine, false, 0, 40, 12, 27, false},
        {"rectangle overlapping", kRectangle, false, 20, 20, 30, 30, true},
        {"rectangle given corner first", kRectangle, false, 30, 30, 20, 20, true},
        {"rectangle touching the far edge", kRectangle, false, 26, 10, 40, 20, false},
        {"rectangle touching, compatibility", kRectangle, true, 25, 10, 40, 20, true},
        {"rectangle overlapping less than a pixel centre", kRectangle, false, 25.8f, 10, 40, 20, false},
        {"rectangle apart", kRectangle, false, 30, 30, 40, 40, false},
        {"ellipse covering the centre", kEllipse, false, 12, 12, 20, 20, true},
        {"ellipse beside the box", kEllipse, false, 27, 12, 35, 20, false},
        {"ellipse whose box reaches the corner only", kEllipse, false, 25, 25, 35, 35, false},
        {"ellipse reaching the corner", kEllipse, false, 24, 24, 34, 34, true},
        // A rectangle narrower than a pixel covers no pixel centre.
        {"ellipse rounding to zero width is the rectangle", kEllipse, false, 15.2f, 12, 15.4f, 20, false},
        {"ellipse rounding to zero width, compatibility", kEllipse, true, 15.2f, 12, 15.4f, 20, true},
        {"flat ellipse beside is the rectangle", kEllipse, false, 26.2f, 12, 26.4f, 20, false},
        {"ellipse touching the last pixel, compatibility", kEllipse, true, 25, 12, 33, 20, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CollisionCompatibilityMode = c.compat;
        // A new instance for each row, since a box already computed in the other mode would stay
        // clean and carry its edges over.
        CInstance* instance = Make(kSquare, 10, 10);
        bool got = false;
        // The last argument is false in all four calls, so the mask stage stays out and the box
        // conventions alone decide.
        switch (c.shape) {
        case kPoint:
            got = instance->CollidePoint(c.x1, c.y1, false);
            break;
        case kLine:
            got = instance->CollideLine(c.x1, c.y1, c.x2, c.y2, false);
            break;
        case kRectangle:
            got = instance->CollideRectangle(c.x1, c.y1, c.x2, c.y2, false);
            break;
        case kEllipse:
            got = instance->CollideEllipse(c.x1, c.y1, c.x2, c.y2, false);
            break;
        }
        EXPECT_EQ(got, c.want);
    }
}

TEST_F(BoundingBoxTest, ShapesMissWhatCannotCollide) {
    // Placed so that a live instance would be hit by all four shapes below, which leaves the flag
    // or the missing frames as the only reason to miss. The spriteless one sits at (5, 5), inside
    // the shapes, because its box is that single point.
    CInstance* destroyed = Make(kSquare, 0, 0);
    destroyed->m_flags |= INSTANCE_FLAG_DESTROYED;
    CInstance* deferred = Make(kSquare, 0, 0);
    deferred->m_flags |= INSTANCE_FLAG_DESTROY_PENDING;
    CInstance* noFrames = Make(kNoFrames, 0, 0);
    CInstance* noSprite = Make(-1, 5, 5);
    for (CInstance* instance : {destroyed, deferred, noFrames, noSprite}) {
        EXPECT_FALSE(instance->CollidePoint(5, 5, false));
        EXPECT_FALSE(instance->CollideLine(0, 5, 10, 5, false));
        EXPECT_FALSE(instance->CollideRectangle(0, 0, 10, 10, false));
        EXPECT_FALSE(instance->CollideEllipse(0, 0, 10, 10, false));
    }
    CInstance* live = Make(kSquare, 0, 0);
    for (CInstance* instance : {destroyed, deferred, noFrames})
        EXPECT_FALSE(Collision_Instance(live, instance, true));
    // An instance overlaps itself completely, so this needs its own rule and cannot follow from
    // the geometry.
    EXPECT_FALSE(Collision_Instance(live, live, true));
}

TEST_F(BoundingBoxTest, RotatedRectangleRefinesTheBox) {
    // A 16 x 16 square about its centre turned 45 degrees: its box is about
    // 22.6 wide, and the box's corners lie outside the square.
    CInstance* instance = Make(kRotated, 100, 100, 1, 1, 45);
    // The turned square reaches 8 times the square root of 2, about 11.3, from its centre along x
    // and y, so a point is inside when its two distances from (100, 100) add up to less than that.
    // (90, 90) gives 20 and misses although the box contains it; (90, 100) gives 10 and hits.
    EXPECT_TRUE(instance->CollidePoint(100, 100, false));
    EXPECT_FALSE(instance->CollidePoint(90, 90, false));
    EXPECT_TRUE(instance->CollidePoint(90, 100, false));
    EXPECT_FALSE(instance->CollideLine(85, 92, 92, 85, false));
    EXPECT_TRUE(instance->CollideLine(85, 100, 92, 100, false));
    EXPECT_FALSE(instance->CollideRectangle(88, 88, 91, 91, false));
    EXPECT_TRUE(instance->CollideRectangle(88, 98, 91, 102, false));
    EXPECT_FALSE(instance->CollideEllipse(86, 86, 91, 91, false));

    CInstance* corner = Make(kSquare, 89, 89);
    // One eighth of 16 leaves a 2 x 2 square covering 89 to 91. Its nearest corner is 9 + 9 = 18
    // from the centre in that measure, outside; moved to 95 the nearest corner gives 5 + 5 = 10,
    // inside.
    corner->image_xscale = 0.125f;
    corner->image_yscale = 0.125f;
    corner->MarkBBoxDirty();
    EXPECT_FALSE(Collision_Instance(instance, corner, true));
    corner->x = 95;
    corner->y = 95;
    corner->MarkBBoxDirty();
    EXPECT_TRUE(Collision_Instance(instance, corner, true));
}

TEST_F(BoundingBoxTest, InstanceAgainstInstance) {
    struct Case {
        const char* name;
        bool compat;
        float x2, y2;
        bool want;
    };
    const Case cases[] = {
        {"overlapping", false, 8, 8, true},
        {"touching right edge to left edge", false, 16, 0, false},
        {"touching bottom edge to top edge", false, 0, 16, false},
        {"overlapping less than a pixel centre", false, 15.6f, 0, false},
        {"apart, compatibility (0-15 and 16-31)", true, 16, 0, false},
        {"sharing the last pixel, compatibility (0-15 and 15-30)", true, 15, 0, true},
        {"apart", false, 40, 40, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The mode changes between rows, so both instances are made anew after it is set and
        // neither keeps edges from the previous convention.
        CollisionCompatibilityMode = c.compat;
        CInstance* a = Make(kSquare, 0, 0);
        CInstance* b = Make(kSquare, c.x2, c.y2);
        EXPECT_EQ(Collision_Instance(a, b, true), c.want);
        // Asked in both orders, because the roles of the two instances must not change the
        // outcome. At x = 15.6 the shared strip, 15.6 to 16, lies past the pixel centre at 15.5,
        // so both orders miss.
        EXPECT_EQ(Collision_Instance(b, a, true), c.want);
    }
}

TEST_F(BoundingBoxTest, PreciseStageAsksTheMasks) {
    RecordingPrecise precise;
    SetPreciseCollision(&precise);
    // The fractions are chosen so that truncating and rounding differ for x: 10.6 is 10 in the
    // float form and 11 in the compatibility mode.
    CInstance* instance = Make(kPrecise, 10.6f, 10.4f);
    instance->image_index = 2.7f;

    // Without precise the box answers; with it the mask does.
    EXPECT_TRUE(instance->CollidePoint(15, 15, false));
    EXPECT_EQ(precise.m_called, "");
    // The point lies well inside the box, so the miss can come only from the mask's answer, which
    // is still false.
    EXPECT_FALSE(instance->CollidePoint(15.5f, 15, true));
    EXPECT_EQ(precise.m_called, "point");
    EXPECT_EQ(precise.m_self.frame, 2);
    EXPECT_EQ(precise.m_self.x, 10.0f); // truncated in the float form
    EXPECT_EQ(precise.m_args, (std::vector<float>{15.5f, 15}));

    CollisionCompatibilityMode = true;
    // The box was computed in the float form; without this the compatibility tests would run
    // against its fractional edges.
    instance->MarkBBoxDirty();
    precise.m_answer = true;
    EXPECT_TRUE(instance->CollidePoint(15.5f, 14.5f, true));
    EXPECT_TRUE(precise.m_compat);
    EXPECT_EQ(precise.m_self.x, 11.0f); // rounded
    // Both halves go to the even neighbour, 15.5 up to 16 and 14.5 down to 14. In the float form
    // above the point was passed on unchanged.
    EXPECT_EQ(precise.m_args, (std::vector<float>{16, 14}));

    EXPECT_TRUE(instance->CollideRectangle(12.4f, 12.6f, 30, 30, true));
    EXPECT_EQ(precise.m_called, "rectangle");
    EXPECT_EQ(precise.m_args, (std::vector<float>{12, 13, 30, 30}));
    EXPECT_TRUE(instance->CollideEllipse(12.4f, 12.6f, 30, 30, true));
    EXPECT_EQ(precise.m_called, "ellipse");
    EXPECT_EQ(precise.m_args, (std::vector<float>{12, 13, 30, 30}));
    EXPECT_TRUE(instance->CollideLine(0, 15, 40, 15, true));
    EXPECT_EQ(precise.m_called, "line");
    // The segment is clipped to the box (11 to 26, the last pixel plus 1).
    EXPECT_EQ(precise.m_args, (std::vector<float>{11, 15, 27, 15}));

    // A precise sprite against a plain one goes to the mask pair test.
    CollisionCompatibilityMode = false;
    precise.m_answer = false;
    CInstance* plain = Make(kSquare, 12, 12);
    // Back in the float form the integer edges are out of date and have to be computed again.
    instance->MarkBBoxDirty();
    EXPECT_FALSE(Collision_Instance(plain, instance, true));
    EXPECT_EQ(precise.m_called, "sprite");
    // The plain sprite was passed first and arrives as self, even though the other instance is the
    // one that asks for a precise test.
    EXPECT_EQ(precise.m_self.sprite, m_sprites[kSquare]);

    // The null back end knows no masks: a box hit stands.
    SetPreciseCollision(nullptr);
    // The recorder has just refused this same pair, so the hit shows that without a back end the
    // box result is final.
    EXPECT_TRUE(Collision_Instance(plain, instance, true));
    EXPECT_TRUE(instance->CollidePoint(15, 15, true));
}

TEST_F(BoundingBoxTest, SkeletonInstancesCollideByTheirRigs) {
    FakeSprites sprites;
    SetSpriteServices(&sprites);
    sprites.m_rigBox = CollisionRect{0, 0, 10, 10};
    CInstance* skeleton = Make(kSkeleton, 0, 0);
    skeleton->GetSkeleton();
    CInstance* plain = Make(kSquare, 5, 5);
    CInstance* far = Make(kSquare, 50, 50);
    // An ASSERT, because if the instance didn't collide by its skeleton the checks below would
    // only be testing boxes.
    ASSERT_TRUE(skeleton->UsesSkeletonCollision());

    sprites.m_rigAnswer = false;
    // A plain sprite of another collision kind: the box overlap decides.
    EXPECT_TRUE(Collision_Instance(plain, skeleton, true));
    EXPECT_FALSE(Collision_Instance(far, skeleton, true));
    EXPECT_EQ(sprites.m_rigCalled, "");
    CInstance* masked = Make(kPrecise, 5, 5);
    // The boxes overlap here as well, but a sprite of the precise kind brings in the rig's sprite
    // test, and its refusal overrides the box.
    EXPECT_FALSE(Collision_Instance(skeleton, masked, true));
    EXPECT_EQ(sprites.m_rigCalled, "sprite");
    // With a rig on both sides the test between two skeletons is chosen instead of the sprite
    // test.
    CInstance* other = Make(kSkeleton, 5, 5);
    other->GetSkeleton();
    EXPECT_FALSE(Collision_Instance(skeleton, other, true));
    EXPECT_EQ(sprites.m_rigCalled, "skeleton");

    // The answer is switched between the shape calls, so hits and misses are both seen to come
    // from the rig and not from a constant result.
    sprites.m_rigAnswer = true;
    EXPECT_TRUE(skeleton->CollidePoint(5, 5, true));
    EXPECT_EQ(sprites.m_rigCalled, "point");
    EXPECT_TRUE(skeleton->CollideRectangle(2, 2, 4, 4, true));
    EXPECT_EQ(sprites.m_rigCalled, "rectangle");
    sprites.m_rigAnswer = false;
    EXPECT_FALSE(skeleton->CollideLine(0, 5, 9, 5, true));
    EXPECT_EQ(sprites.m_rigCalled, "line");
    EXPECT_FALSE(skeleton->CollideEllipse(1, 1, 9, 9, true));
    EXPECT_EQ(sprites.m_rigCalled, "ellipse");
}

// The distance runs between the nearest edges: from 16 to 19 is 3 and from 16 to 20 is 4, which
// gives 5. Overlapping boxes give 0. Pairs that have no distance (an instance with itself, a null
// or a deactivated one) return 1000000, so a search for the nearest instance passes them over.
TEST_F(BoundingBoxTest, BoxDistance) {
    CInstance* a = Make(kSquare, 0, 0);
    CInstance* b = Make(kSquare, 19, 20);
    CInstance* c = Make(kSquare, 8, 8);
    EXPECT_FLOAT_EQ(InstanceBoxDistance(a, b), 5.0f);
    EXPECT_FLOAT_EQ(InstanceBoxDistance(b, a), 5.0f);
    EXPECT_EQ(InstanceBoxDistance(a, c), 0.0f);
    EXPECT_EQ(InstanceBoxDistance(a, a), 1000000.0f);
    EXPECT_EQ(InstanceBoxDistance(nullptr, a), 1000000.0f);
    a->m_flags |= INSTANCE_FLAG_DEACTIVATED;
    EXPECT_EQ(InstanceBoxDistance(a, b), 1000000.0f);
}

} // namespace
