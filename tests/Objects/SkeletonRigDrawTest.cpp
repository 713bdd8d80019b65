// The skeleton drawing entries over a hand-made skeleton, read from the open
// batch: a time rounded to whole game frames, the named animation and skin
// of a temporary rig, the outlines of a pose's bounding polygons, and the
// copy of a rig, with its custom attachments, drawn without changing the
// rig.
#include "Core/RunState.h"
#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsDrawDepth.h"
#include "Graphics/GraphicsRenderState.h"
#include "Graphics/GraphicsStateCache.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Graphics/TextureGroups.h"
#include "Objects/Instance.h"
#include "Platform/Graphics/GpuDeviceRecording.h"
#include "Sprites/Skeleton/SkeletonAsset.h"
#include "Sprites/Skeleton/SkeletonDraw.h"

#include "../Core/RuntimeTestSupport.h"
#include "../Sprites/Skeleton/SkeletonDrawTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* kAtlas = "page.png\nsize: 16, 16\nquad\n  bounds: 0, 0, 16, 16\n";

// "arm" turns from 0 to 60 degrees over one second ("turn"); its mesh's
// first corner is 10 along it. "box" is a bounding box.
const char* kJson = R"({
"bones": [{"name": "root"}, {"name": "arm", "parent": "root"}],
"slots": [{"name": "body", "bone": "arm", "attachment": "tri"},
          {"name": "hit", "bone": "root", "attachment": "box"}],
"skins": [{"name": "default", "attachments": {
  "body": {"tri": {"type": "mesh", "path": "quad", "uvs": [1, 0, 0, 0, 0, 1], "triangles": [0, 2, 1],
                   "vertices": [10, 0, 0, 10, 0, -10], "hull": 3}},
  "hit": {"box": {"type": "boundingbox", "vertexCount": 3, "vertices": [0, 0, 5, 0, 5, -5]}}}},
  {"name": "other", "attachments": {}}],
"animations": {
  "still": {},
  "turn": {"bones": {"arm": {"rotate": [{"time": 0, "value": 0}, {"time": 1, "value": 60}]}}}}
})";

using namespace skeleton_draw_test;

class SkeletonDrawEntriesTest : public ::testing::Test {
protected:
    void SetUp() override {
        StartRecordingRenderer(m_device);
        m_savedSpeed = g_GameClock.GetSetFPS();
        g_GameClock.SetFPS(60.0);
        MakeWhitePage(m_pages, 16);
        LoadAsset(m_asset, m_pages, kAtlas, kJson);
        FlushBatch();
    }
    void TearDown() override {
        FlushBatch();
        m_asset.Release();
        g_GameClock.SetFPS(m_savedSpeed);
        StopRecordingRenderer();
    }
    // The textured vertices in the open batch, which is emptied.
    std::vector<TexturedVertex> Drawn() {
        std::vector<TexturedVertex> out;
        if (g_Batch.type == kPrimTriangleList && g_Batch.format == kVertexFormatTextured) {
            const auto* v = reinterpret_cast<const TexturedVertex*>(g_Batch.block);
            out.assign(v, v + g_Batch.count);
        }
        FlushBatch();
        return out;
    }
    // The angle (degrees, y up) of the mesh's first corner about (10, 10).
    static double ArmAngle(const std::vector<TexturedVertex>& v) {
        return std::atan2(-(v[0].y - 10.0), v[0].x - 10.0) * 180.0 / 3.14159265358979;
    }

    GpuDeviceRecording m_device;
    TestPages m_pages;
    CSkeleton m_asset;
    double m_savedSpeed = 0;
};

TEST_F(SkeletonDrawEntriesTest, ATimeIsRoundedToWholeGameFrames) {
    // 0.51 s at 60 frames a second is frame 30.6, shown as frame 31: the arm
    // at 31 / 60 of 60 degrees.
    m_asset.DrawAtTime("turn", nullptr, 0.51f, 10, 10, 1, 1, 0, 0xFFFFFF, 1);
    const std::vector<TexturedVertex> v = Drawn();
    ASSERT_EQ(v.size(), 3u);
    EXPECT_NEAR(ArmAngle(v), 31.0, 1e-2);
    // A null name takes the first animation, which holds the arm still.
    m_asset.DrawAtTime(nullptr, nullptr, 0.51f, 10, 10, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_NEAR(ArmAngle(Drawn()), 0.0, 1e-3);
}

TEST_F(SkeletonDrawEntriesTest, ATemporaryRigTakesTheNamedAnimationAndTheDrawnTransform) {
    // Frame 30 of "turn" at the game speed (no sprite): 30 degrees; the rig
    // turned by a further 90 draws the arm at 120.
    m_asset.DrawSkeleton("turn", nullptr, 30, 10, 10, 1, 1, 90, 0xFFFFFF, 1, nullptr, nullptr);
    const std::vector<TexturedVertex> v = Drawn();
    ASSERT_EQ(v.size(), 3u);
    EXPECT_NEAR(ArmAngle(v), 120.0, 1e-2);
    // An unknown skin keeps the default skin's attachments.
    m_asset.DrawSkeleton("turn", "nope", 0, 10, 10, 1, 1, 0, 0xFFFFFF, 1, nullptr, nullptr);
    EXPECT_EQ(Drawn().size(), 3u);
}

TEST_F(SkeletonDrawEntriesTest, TheCollisionOutlinesAreTheBoxAndThePolygonsEdges) {
    FlushBatch();
    m_asset.DrawCollision("still", 0, 10, 10, 1, 1, 0, 0, nullptr);
    ASSERT_EQ(g_Batch.type, kPrimLineList);
    EXPECT_EQ(g_Batch.count, (4u + 3u) * 2u); // the box, then the triangle's three edges
    const auto* v = reinterpret_cast<const Vertex16*>(g_Batch.block);
    // The box's first side runs down its left edge, from (10, 10) to (10, 15).
    EXPECT_FLOAT_EQ(v[1].y - v[0].y, 5.0f);
    EXPECT_FLOAT_EQ(v[1].x - v[0].x, 0.0f);
    FlushBatch();
}

TEST_F(SkeletonDrawEntriesTest, ADrawnCopyLeavesTheRigAsItWas) {
    CSkeletonRig* rig = new CSkeletonRig(&m_asset);
    rig->SetAnimation("turn", true, nullptr);
    rig->Update(30, 10, 10, 1, 1, 0, nullptr, nullptr);
    const float frame = rig->m_frame;
    m_asset.DrawInstanceCopy(rig, "still", nullptr, 0, 10, 10, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_NEAR(ArmAngle(Drawn()), 0.0, 1e-3);
    EXPECT_STREQ(rig->GetTrackAnimationName(0), "turn");
    EXPECT_EQ(rig->m_frame, frame);
    // An unknown animation keeps the copied one.
    m_asset.DrawInstanceCopy(rig, "nope", nullptr, 30, 10, 10, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_NEAR(ArmAngle(Drawn()), 30.0, 1e-2);
    // A custom attachment the rig shows is shown by the copy after its skin
    // change put the setup attachments back: a quad instead of the mesh.
    const skel::Color white;
    rig->AddCustomAttachment("patch", "page", m_pages.texture, 8, 8, 0, 0, 1, 1, 0, 0, 1, 1, 0, white, false);
    rig->SetAttachment("body", "patch", true);
    ASSERT_STREQ(rig->GetAttachmentName("body"), "patch");
    m_asset.DrawInstanceCopy(rig, nullptr, "other", 0, 10, 10, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_EQ(Drawn().size(), 6u);
    EXPECT_STREQ(rig->GetAttachmentName("body"), "patch");
    rig->Release();
    MEMORY_FREE(rig);
}

} // namespace
