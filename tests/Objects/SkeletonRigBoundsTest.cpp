// Skeleton rig bounds and hit tests over hand-made bounding boxes: the box
// and polygons of a pose (turned by its angle), the point, segment,
// rectangle, ellipse, rig and sprite-mask tests, and the collision code's
// back end that reaches them.
#include "Core/RunState.h"
#include "Graphics/SpriteServices.h"
#include "Objects/CollisionShapes.h"
#include "Objects/Instance.h"
#include "Platform/Console.h"
#include "Platform/MainThread.h"
#include "Platform/MemoryManager.h"
#include "Sprites/Skeleton/SkeletonAsset.h"
#include "Sprites/Skeleton/SkeletonRigServices.h"
#include "Sprites/SpriteClass.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// Local y points up; the rigs pose y-down, so world y = place y - local y.
// "box" covers world (0, 0) .. (10, 10) and "hand" (20, 0) .. (30, 4) at the
// place (0, 0); "thin" is a strip from x 10.4 to 11.6.
const char* kJson = R"({
"bones": [{"name": "root"}],
"slots": [{"name": "body", "bone": "root", "attachment": "box"},
          {"name": "hand", "bone": "root", "attachment": "hand"}],
"skins": [{"name": "default", "attachments": {
  "body": {"box": {"type": "boundingbox", "vertexCount": 4, "vertices": [0, 0, 10, 0, 10, -10, 0, -10]}},
  "hand": {"hand": {"type": "boundingbox", "vertexCount": 4, "vertices": [20, 0, 30, 0, 30, -4, 20, -4]}}}}],
"animations": {"idle": {}}
})";
const char* kThinJson = R"({
"bones": [{"name": "root"}],
"slots": [{"name": "strip", "bone": "root", "attachment": "thin"}],
"skins": [{"name": "default", "attachments": {
  "strip": {"thin": {"type": "boundingbox", "vertexCount": 4,
                     "vertices": [10.4, 0, 11.6, 0, 11.6, -10, 10.4, -10]}}}}]
})";

class Asset {
public:
    explicit Asset(const char* json) {
        asset.atlas = skel::Atlas::Read("", 0, "", nullptr, nullptr, nullptr);
        asset.json_reader = std::make_unique<skel::SkeletonJson>(asset.atlas.get());
        asset.skeleton_data = asset.json_reader->ReadSkeletonData(json, std::strlen(json));
        rig = asset.IsValid() ? new CSkeletonRig(&asset) : nullptr;
    }
    ~Asset() {
        if (rig == nullptr) return;
        rig->Release();
        MEMORY_FREE(rig);
    }
    CSkeleton asset;
    CSkeletonRig* rig = nullptr;
};

class SkeletonRigBoundsTest : public testing::Test {
protected:
    void SetUp() override {
        MarkMainThread();
        MemoryManager_InitLock();
        m_savedOutput = OutputConsole;
        OutputConsole = &m_console;
        m_savedSpeed = g_GameClock.GetSetFPS();
        g_GameClock.SetFPS(60.0);
        m_skeleton = std::make_unique<Asset>(kJson);
        ASSERT_NE(m_skeleton->rig, nullptr) << m_skeleton->asset.json_reader->Error();
        m_rig = m_skeleton->rig;
    }
    void TearDown() override {
        m_skeleton.reset();
        g_GameClock.SetFPS(m_savedSpeed);
        OutputConsole = m_savedOutput;
    }

    std::unique_ptr<Asset> m_skeleton;
    CSkeletonRig* m_rig = nullptr;
    TErrStreamConsole m_console;
    tagIConsole* m_savedOutput = nullptr;
    double m_savedSpeed = 0;
};

TEST_F(SkeletonRigBoundsTest, BoundsQueriesGiveTheBoxAndEachPolygonOfThePose) {
    float box[4] = {};
    ASSERT_TRUE(m_rig->GetBoundingBox(0, 100, 50, 1, 1, 0, box));
    EXPECT_FLOAT_EQ(box[0], 100);
    EXPECT_FLOAT_EQ(box[1], 50);
    EXPECT_FLOAT_EQ(box[2], 130);
    EXPECT_FLOAT_EQ(box[3], 60);
    EXPECT_EQ(m_rig->GetBoundsCount(), 2);
    float minX = 0, minY = 0, maxX = 0, maxY = 0;
    ASSERT_TRUE(m_rig->GetMinMax(&minX, &minY, &maxX, &maxY));
    EXPECT_FLOAT_EQ(minX, 100);
    EXPECT_FLOAT_EQ(maxY, 60);
    const char* name = nullptr;
    int32_t count = 0;
    const float* v = nullptr;
    ASSERT_TRUE(m_rig->GetBoundsPolygon(1, &name, &count, &v));
    EXPECT_STREQ(name, "hand");
    ASSERT_EQ(count, 4);
    EXPECT_FLOAT_EQ(v[0], 120);
    EXPECT_FLOAT_EQ(v[1], 50);
    EXPECT_FLOAT_EQ(v[5], 54);
    EXPECT_FALSE(m_rig->GetBoundsPolygon(2, &name, &count, &v));
    EXPECT_FALSE(m_rig->GetBoundsPolygon(5, &name, &count, &v));
    EXPECT_FALSE(m_rig->GetBoundsPolygon(-1, &name, &count, &v));
    // Turned by 90 degrees about the place (y down): (120, 50) goes to
    // (100, 30).
    ASSERT_TRUE(m_rig->GetBoundingBox(0, 100, 50, 1, 1, 90, box));
    ASSERT_TRUE(m_rig->GetBoundsPolygon(1, &name, &count, &v));
    EXPECT_NEAR(v[0], 100, 1e-4);
    EXPECT_NEAR(v[1], 30, 1e-4);
    EXPECT_NEAR(box[1], 20, 1e-4); // the hand reaches 30 up
    EXPECT_NEAR(box[2], 110, 1e-4);
}

TEST_F(SkeletonRigBoundsTest, ARigWithoutPolygonsHasNoBoundsAndMeetsNothing) {
    const char* json = R"({"bones": [{"name": "root"}], "slots": [{"name": "s", "bone": "root"}]})";
    Asset empty(json);
    ASSERT_NE(empty.rig, nullptr);
    CSkeletonRig* rig = empty.rig;
    float box[4];
    EXPECT_FALSE(rig->GetBoundingBox(0, 0, 0, 1, 1, 0, box));
    float a, b, c, d;
    EXPECT_FALSE(rig->GetMinMax(&a, &b, &c, &d));
    EXPECT_EQ(rig->GetBoundsCount(), 0);
    EXPECT_FALSE(rig->CollidePoint(0, 0, 0, 1, 1, 0, 0, 0));
    EXPECT_FALSE(rig->CollideLine(0, 0, 0, 1, 1, 0, -100, -100, 100, 100));
    EXPECT_FALSE(rig->CollideRectangle(0, 0, 0, 1, 1, 0, -100, -100, 100, 100));
    const float ellipse[4] = {-100, -100, 100, 100};
    EXPECT_FALSE(rig->CollideEllipse(0, 0, 0, 1, 1, 0, ellipse));
    EXPECT_FALSE(rig->CollideRig(0, 0, 0, 1, 1, 0, m_rig, 0, 0, 0, 1, 1, 0));
    EXPECT_FALSE(m_rig->CollideRig(0, 0, 0, 1, 1, 0, rig, 0, 0, 0, 1, 1, 0));
}

TEST_F(SkeletonRigBoundsTest, PointLineAndRectangleTestsMeetThePolygonsOfThePose) {
    struct Case {
        const char* what;
        float x, y, angle;
        float a, b, c, d; // the point (a, b) or the segment / rectangle (a, b) .. (c, d)
        bool point, line, rectangle;
    } cases[] = {
        {"inside the box", 0, 0, 0, 5, 5, 6, 6, true, false, false},
        {"across the box's edge", 0, 0, 0, 5, 5, 15, 6, true, true, true},
        {"outside everything", 0, 0, 0, 15, 5, 18, 8, false, false, false},
        {"the hand wholly inside, clear of the diagonal", 0, 0, 0, 15, -5, 35, 60, false, false, false},
        {"a rectangle holding both boxes: its diagonal crosses them", 0, 0, 0, -5, -5, 40, 20, false, true,
         true},
        {"moved with the place", 100, 50, 0, 105, 55, 106, 56, true, false, false},
        {"the hand turned up by 90 degrees", 0, 0, 90, 2, -25, 2, -15, true, true, true},
        {"where the hand was before the turn", 0, 0, 90, 25, 2, 26, 3, false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(m_rig->CollidePoint(0, c.x, c.y, 1, 1, c.angle, c.a, c.b), c.point) << c.what;
        EXPECT_EQ(m_rig->CollideLine(0, c.x, c.y, 1, 1, c.angle, c.a, c.b, c.c, c.d), c.line) << c.what;
        EXPECT_EQ(m_rig->CollideRectangle(0, c.x, c.y, 1, 1, c.angle, c.a, c.b, c.c, c.d), c.rectangle)
            << c.what;
    }
    // A rectangle wholly inside a polygon meets none of its edges.
    EXPECT_FALSE(m_rig->CollideRectangle(0, 0, 0, 1, 1, 0, 2, 2, 8, 8));
}

TEST_F(SkeletonRigBoundsTest, TheEllipseTestTakesTheUnrotatedPathOnlyBelowATenThousandthOfADegree) {
    Asset thin(kThinJson);
    ASSERT_NE(thin.rig, nullptr);
    // The strip holds the integer column 11 only. Unrotated, columns count
    // from trunc(10.4 - 0.5) = 9, so 11 is column 2, past the strip's width
    // 1.2; the rotated path counts from 10.4, and column 11 lies inside.
    const float ellipse[4] = {0, 0, 20, 10};
    EXPECT_FALSE(thin.rig->CollideEllipse(0, 0, 0, 1, 1, 0, ellipse));
    EXPECT_FALSE(thin.rig->CollideEllipse(0, 0, 0, 1, 1, 0.00005f, ellipse));
    EXPECT_TRUE(thin.rig->CollideEllipse(0, 0, 0, 1, 1, 0.0002f, ellipse));
    EXPECT_TRUE(thin.rig->CollideEllipse(0, 0, 0, 1.0001f, 1, 0, ellipse)); // a scale takes it too
    // On the box: an ellipse over it meets it, one beside it does not.
    const float over[4] = {2, 2, 8, 8}, beside[4] = {12, 0, 18, 10};
    EXPECT_TRUE(m_rig->CollideEllipse(0, 0, 0, 1, 1, 0, over));
    EXPECT_FALSE(m_rig->CollideEllipse(0, 0, 0, 1, 1, 0, beside));
    EXPECT_TRUE(m_rig->CollideEllipse(0, 0, 0, 1, 1, 30, over));
}

TEST_F(SkeletonRigBoundsTest, RigsMeetWhereTheirEdgesCross) {
    Asset other(kThinJson);
    ASSERT_NE(other.rig, nullptr);
    // The strip (x 10.4 .. 11.6 and y 0 .. 10 about its place) placed at
    // (-1, 0) crosses the box's top edge; far away it meets nothing.
    EXPECT_TRUE(m_rig->CollideRig(0, 0, 0, 1, 1, 0, other.rig, 0, -1, 0, 1, 1, 0));
    EXPECT_FALSE(m_rig->CollideRig(0, 0, 0, 1, 1, 0, other.rig, 0, 40, 0, 1, 1, 0));
    // Shrunk to half height and set inside the box: overlapping without a
    // crossing edge does not collide.
    EXPECT_FALSE(m_rig->CollideRig(0, 0, 0, 1, 1, 0, other.rig, 0, -4, 2.5f, 1, 0.5f, 0));
    EXPECT_FALSE(m_rig->CollideRig(0, 0, 0, 1, 1, 0, nullptr, 0, 0, 0, 1, 1, 0));
}

TEST_F(SkeletonRigBoundsTest, TheSpriteMaskTestNeedsAMaskedPixelInsideAPolygon) {
    CSprite sprite;
    sprite.num_subimages = 1;
    sprite.width = sprite.height = 16;
    // Without masks every pixel of the box counts.
    const float near[4] = {4, 4, 20, 20}, far[4] = {40, 40, 56, 56};
    EXPECT_TRUE(m_rig->CollideSpriteMask(0, 0, 0, 1, 1, 0, &sprite, near, 0, 4, 4, 1, 1, 0));
    EXPECT_FALSE(m_rig->CollideSpriteMask(0, 0, 0, 1, 1, 0, &sprite, far, 0, 40, 40, 1, 1, 0));
    EXPECT_FALSE(m_rig->CollideSpriteMask(0, 0, 0, 1, 1, 0, nullptr, near, 0, 4, 4, 1, 1, 0));
    sprite.num_subimages = 0;
    EXPECT_FALSE(m_rig->CollideSpriteMask(0, 0, 0, 1, 1, 0, &sprite, near, 0, 4, 4, 1, 1, 0));
}

TEST_F(SkeletonRigBoundsTest, TheCollisionCodeReachesTheRigsThroughTheSpriteServices) {
    ISpriteServices& services = GetSkeletonRigSpriteServices();
    const SkeletonPose pose{0, 100, 50, 1, 1, 0};
    CollisionRect box{};
    ASSERT_TRUE(services.GetRigBoundingBox(m_rig, pose, nullptr, &box));
    EXPECT_FLOAT_EQ(box.left, 100);
    EXPECT_FLOAT_EQ(box.right, 130);
    EXPECT_TRUE(services.RigCollidePoint(m_rig, pose, 105, 55));
    EXPECT_TRUE(services.RigCollideLine(m_rig, pose, 95, 55, 105, 55));
    EXPECT_FALSE(services.RigCollideRectangle(m_rig, pose, 102, 52, 108, 58));
    EXPECT_TRUE(services.RigCollideEllipse(m_rig, pose, 102, 52, 108, 58));
    Asset second(kJson);
    ASSERT_NE(second.rig, nullptr);
    EXPECT_TRUE(services.RigCollideSkeleton(m_rig, pose, second.rig, SkeletonPose{0, 105, 55, 1, 1, 0}));
    EXPECT_FALSE(services.RigCollideSkeleton(m_rig, pose, second.rig, SkeletonPose{0, 300, 55, 1, 1, 0}));
    // Moving the pose poses again; the same pose does not.
    EXPECT_FALSE(services.UpdateRig(m_rig, pose, nullptr, nullptr));
    EXPECT_TRUE(services.UpdateRig(m_rig, SkeletonPose{0, 101, 50, 1, 1, 0}, nullptr, nullptr));
}

} // namespace
