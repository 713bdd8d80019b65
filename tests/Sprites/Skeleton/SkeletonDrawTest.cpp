// Skeleton drawing into the vertex batch over a hand-made skeleton: the
// per-slot blend factors while skeleton blend modes are on (and the states
// put back), vertex colours, the rotation applied to the vertices, clipping
// attachments and the outlines of bounding polygons. Vertices are read from
// the open batch; the render states that reach the device from a recording
// state sink.
#include "Sprites/Skeleton/SkeletonDraw.h"

#include "../../Core/RuntimeTestSupport.h"
#include "../../Graphics/GlRendererTestSupport.h"
#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsDrawDepth.h"
#include "Graphics/GraphicsPrimitives.h"
#include "Graphics/GraphicsRenderState.h"
#include "Graphics/GraphicsShader.h"
#include "Graphics/GraphicsStateCache.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Graphics/TextureGroups.h"
#include "Platform/Graphics/GpuDeviceRecording.h"
#include "SkeletonDrawTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// One 64 x 64 page; "sq" is its top-left quarter.
const char* kAtlas = "page.png\nsize: 64, 64\nsq\n  xy: 0, 0\n  size: 32, 32\n";

// "back" a 20 x 20 square about the root, "glow" the same square drawn
// additively in half-transparent red, "dark" with a dark colour; "tri" a
// mesh triangle with corners at local (10, 0), (0, 10) and (0, -10).
const char* kJson = R"({
"bones": [{"name": "root"}],
"slots": [{"name": "back", "bone": "root", "attachment": "sq"},
          {"name": "glow", "bone": "root", "attachment": "sq", "blend": "additive", "color": "ff000080"},
          {"name": "tri", "bone": "root", "attachment": "tri"}],
"skins": [{"name": "default", "attachments": {
  "back": {"sq": {"width": 20, "height": 20}},
  "glow": {"sq": {"width": 20, "height": 20}},
  "tri": {"tri": {"type": "mesh", "path": "sq", "uvs": [1, 0.5, 0, 0, 0, 1], "triangles": [0, 2, 1],
                  "vertices": [10, 0, 0, 10, 0, -10], "hull": 3}}}}]
})";

// A clipping polygon over the left half (world x 0 .. 10 when the skeleton
// stands at (10, 10)) that ends at "inside"; "outside" follows it.
const char* kClipJson = R"({
"bones": [{"name": "root"}],
"slots": [{"name": "clip", "bone": "root", "attachment": "clip"},
          {"name": "inside", "bone": "root", "attachment": "sq"},
          {"name": "outside", "bone": "root", "attachment": "sq"}],
"skins": [{"name": "default", "attachments": {
  "clip": {"clip": {"type": "clipping", "end": "inside", "vertexCount": 4,
                    "vertices": [-20, -20, 0, -20, 0, 20, -20, 20]}},
  "inside": {"sq": {"width": 20, "height": 20}},
  "outside": {"sq": {"width": 20, "height": 20}}}}]
})";

using namespace skeleton_draw_test;

// The render states handed to the device, in order.
std::vector<std::pair<int32_t, uint32_t>> g_sentStates;

class SkeletonDrawTest : public ::testing::Test {
protected:
    void SetUp() override {
        StartRecordingRenderer(m_device);
        MakeWhitePage(m_pages, 64);
        skel::SetYDown(true);
    }
    void TearDown() override {
        m_skeleton.reset();
        m_asset.Release();
        g_RenderStateManager.SetDeviceStateSink({&SetDeviceRenderState, &SetDeviceSamplerState});
        StopRecordingRenderer();
    }
    // The asset of the texts and a skeleton of it at (x, y), posed in its
    // setup pose.
    void Load(const char* json, float x = 10, float y = 10) {
        LoadAsset(m_asset, m_pages, kAtlas, json);
        if (HasFatalFailure()) return;
        m_skeleton = std::make_unique<skel::Skeleton>(m_asset.skeleton_data.get());
        m_skeleton->SetSkinByName("default");
        m_skeleton->SetSlotsToSetupPose();
        m_skeleton->x = x, m_skeleton->y = y;
        m_skeleton->UpdateWorldTransform();
    }
    // The textured vertices one draw writes (earlier batches drawn first).
    std::vector<TexturedVertex> Draw(uint32_t colour = 0xFFFFFF, float alpha = 1.0f, float angle = 0.0f) {
        FlushBatch();
        g_sentStates.clear();
        m_drawn.clear();
        DrawSkeletonMeshes(&m_asset, *m_skeleton, colour, alpha, angle, m_skeleton->x, m_skeleton->y);
        Collect();
        return m_drawn;
    }
    // Adds the open batch to the vertices drawn and empties it.
    void Collect() {
        if (g_Batch.type == kPrimTriangleList && g_Batch.format == kVertexFormatTextured) {
            const auto* v = reinterpret_cast<const TexturedVertex*>(g_Batch.block);
            m_drawn.insert(m_drawn.end(), v, v + g_Batch.count);
        }
        FlushBatch();
    }
    // Records the render states that reach the device.
    void RecordStates() {
        g_RenderStateManager.SetDeviceStateSink(
            {[](int32_t index, uint32_t value) { g_sentStates.emplace_back(index, value); },
             [](int32_t, int32_t, uint32_t) {}});
    }
    static double Area(const std::vector<TexturedVertex>& v) {
        double area = 0;
        for (size_t i = 0; i + 2 < v.size(); i += 3)
            area += std::fabs((v[i + 1].x - v[i].x) * (v[i + 2].y - v[i].y) -
                              (v[i + 2].x - v[i].x) * (v[i + 1].y - v[i].y)) /
                    2;
        return area;
    }

    GpuDeviceRecording m_device;
    TestPages m_pages;
    CSkeleton m_asset;
    std::unique_ptr<skel::Skeleton> m_skeleton;
    std::vector<TexturedVertex> m_drawn;
};

TEST_F(SkeletonDrawTest, SlotsDrawAsTrianglesWithTheirColoursAndTheAtlasUVs) {
    Load(kJson);
    const std::vector<TexturedVertex> v = Draw(0x00FF00 | 0x0000FF, 0.5f); // yellow at half alpha
    ASSERT_EQ(v.size(), 15u);                                              // two quads and a triangle
    // "back": corners 0, 1, 2 of the quad (bottom-left, top-left, top-right
    // with y down) around (10, 10); uvs of the page's top-left quarter.
    EXPECT_FLOAT_EQ(v[0].x, 0);
    EXPECT_FLOAT_EQ(v[0].y, 20);
    EXPECT_FLOAT_EQ(v[1].y, 0);
    EXPECT_FLOAT_EQ(v[2].x, 20);
    EXPECT_FLOAT_EQ(v[0].u, 0);
    EXPECT_FLOAT_EQ(v[0].v, 0.5f);
    EXPECT_FLOAT_EQ(v[2].u, 0.5f);
    EXPECT_EQ(v[0].colour, 0x7F00FFFFu); // alpha 127, blue 0, green and red 255
    // "glow": red slot colour at half alpha on a yellow draw: red only,
    // alpha trunc(128/255 x 0.5 x 255), 63 or 64 by the float rounding.
    EXPECT_EQ(v[6].colour & 0xFFFFFFu, 0x0000FFu);
    EXPECT_NEAR(static_cast<double>(v[6].colour >> 24), 63.5, 0.5);
}

TEST_F(SkeletonDrawTest, AdditiveSlotsTakeTheirFactorsOnlyWhileBlendModesAreOn) {
    Load(kJson);
    g_RenderStateManager.SetRenderState(RS_SRCBLEND, 9);
    g_RenderStateManager.SetRenderState(RS_DESTBLEND, 4);
    g_RenderStateManager.SetRenderState(RS_SRCBLENDALPHA, 9);
    g_RenderStateManager.SetRenderState(RS_DESTBLENDALPHA, 4);
    FlushBatch();
    RecordStates();
    auto sent = [](int32_t index) {
        std::vector<uint32_t> values;
        for (const auto& [i, value] : g_sentStates)
            if (i == index) values.push_back(value);
        return values;
    };
    auto restored = [] {
        return g_RenderStateManager.GetRenderState(RS_SRCBLEND) == 9 &&
               g_RenderStateManager.GetRenderState(RS_DESTBLEND) == 4 &&
               g_RenderStateManager.GetRenderState(RS_SRCBLENDALPHA) == 9 &&
               g_RenderStateManager.GetRenderState(RS_DESTBLENDALPHA) == 4;
    };
    // Off: every slot draws with the current states; nothing changes.
    Draw();
    EXPECT_TRUE(sent(RS_SRCBLEND).empty());
    EXPECT_TRUE(sent(RS_DESTBLEND).empty());
    // On: normal (5, 6), additive (5, 2), normal again, each reaching the
    // device before its slot's vertices; then the saved states come back
    // (sent with the last batch).
    g_SkeletonDrawState.blendModes = true;
    Draw();
    EXPECT_EQ(sent(RS_SRCBLEND), (std::vector<uint32_t>{5, 9}));
    EXPECT_EQ(sent(RS_DESTBLEND), (std::vector<uint32_t>{6, 2, 6, 4}));
    EXPECT_EQ(sent(RS_SRCBLENDALPHA), (std::vector<uint32_t>{5, 9}));
    EXPECT_EQ(sent(RS_DESTBLENDALPHA), (std::vector<uint32_t>{6, 2, 6, 4}));
    EXPECT_TRUE(restored());
    // Premultiplied pages: normal (2, 6), additive (2, 2).
    m_asset.premultiplied = true;
    Draw();
    EXPECT_EQ(sent(RS_SRCBLEND), (std::vector<uint32_t>{2, 9}));
    EXPECT_EQ(sent(RS_DESTBLEND), (std::vector<uint32_t>{6, 2, 6, 4}));
    EXPECT_TRUE(restored());
}

TEST_F(SkeletonDrawTest, TheAngleTurnsTheVerticesAboutTheCentre) {
    Load(kJson);
    // The mesh's first corner is the world vertex (20, 10).
    const std::vector<TexturedVertex> still = Draw();
    ASSERT_EQ(still.size(), 15u);
    EXPECT_FLOAT_EQ(still[12].x, 20);
    EXPECT_FLOAT_EQ(still[12].y, 10);
    EXPECT_FLOAT_EQ(still[12].u, 0.5f); // uv (1, 0.5) of the region
    EXPECT_FLOAT_EQ(still[12].v, 0.25f);
    // At 90 degrees about (10, 10), y pointing down, it lands at (10, 0).
    const std::vector<TexturedVertex> turned = Draw(0xFFFFFF, 1.0f, 90.0f);
    ASSERT_EQ(turned.size(), 15u);
    EXPECT_NEAR(turned[12].x, 10, 1e-4);
    EXPECT_NEAR(turned[12].y, 0, 1e-4);
    EXPECT_FLOAT_EQ(turned[12].u, 0.5f);
    EXPECT_NEAR(Area(turned), Area(still), 1e-3);
}

TEST_F(SkeletonDrawTest, AClippingAttachmentClipsUntilItsEndSlot) {
    Load(kClipJson);
    EXPECT_EQ(m_asset.clipper, nullptr);
    const std::vector<TexturedVertex> v = Draw();
    ASSERT_NE(m_asset.clipper, nullptr);
    const skel::SkeletonClipping* clipper = m_asset.clipper.get();
    // "inside" keeps its left half (x 0 .. 10); "outside", the last quad,
    // is whole.
    ASSERT_GT(v.size(), 6u);
    const std::vector<TexturedVertex> inside(v.begin(), v.end() - 6), outside(v.end() - 6, v.end());
    EXPECT_NEAR(Area(inside), 200.0, 1e-3);
    for (const TexturedVertex& c : inside)
        EXPECT_LE(c.x, 10.0f + 1e-4f);
    EXPECT_NEAR(Area(outside), 400.0, 1e-3);
    EXPECT_FALSE(m_asset.clipper->IsClipping());
    // A clip without end slot clips to the end of the draw order, and the
    // draw's end closes it; the clipper is made once.
    static_cast<skel::ClippingAttachment*>(m_skeleton->slots[0].GetAttachment())->endSlot = -1;
    const std::vector<TexturedVertex> again = Draw();
    EXPECT_EQ(m_asset.clipper.get(), clipper);
    EXPECT_NEAR(Area(again), 400.0, 1e-3); // both halves
    for (const TexturedVertex& c : again)
        EXPECT_LE(c.x, 10.0f + 1e-4f);
    EXPECT_FALSE(m_asset.clipper->IsClipping());
}

TEST_F(SkeletonDrawTest, APageWithoutTextureDrawsNothingForItsSlots) {
    m_pages.texture = -1;
    Load(kJson);
    EXPECT_TRUE(Draw().empty());
}

TEST_F(SkeletonDrawTest, OutlinesAreTheBoxThenEveryPolygonsClosedEdges) {
    skel::SkeletonBounds bounds;
    bounds.polygons = {{0, 0, 10, 0, 10, 10}, {20, 20, 30, 20, 30, 25, 20, 25}};
    bounds.count = 2;
    bounds.minX = 0, bounds.minY = 0, bounds.maxX = 30, bounds.maxY = 25;
    FlushBatch();
    SetDrawColour(0x0000FF);
    DrawSkeletonBounds(&m_asset, bounds);
    ASSERT_EQ(g_Batch.type, kPrimLineList);
    ASSERT_EQ(g_Batch.count, (4u + 3u + 4u) * 2u);
    const auto* v = reinterpret_cast<const Vertex16*>(g_Batch.block);
    // Lines are drawn offset by the primitives' pixel centre: compare the
    // differences to the first vertex.
    const float ox = v[0].x - 0, oy = v[0].y - 0;
    const float expected[][4] = {{0, 0, 0, 25},    {0, 25, 30, 25},  {30, 25, 30, 0}, {30, 0, 0, 0},
                                 {0, 0, 10, 0},    {10, 0, 10, 10},  {10, 10, 0, 0},  {20, 20, 30, 20},
                                 {30, 20, 30, 25}, {30, 25, 20, 25}, {20, 25, 20, 20}};
    for (size_t line = 0; line < std::size(expected); ++line) {
        EXPECT_FLOAT_EQ(v[line * 2].x - ox, expected[line][0]) << line;
        EXPECT_FLOAT_EQ(v[line * 2].y - oy, expected[line][1]) << line;
        EXPECT_FLOAT_EQ(v[line * 2 + 1].x - ox, expected[line][2]) << line;
        EXPECT_FLOAT_EQ(v[line * 2 + 1].y - oy, expected[line][3]) << line;
    }
    EXPECT_EQ(v[0].colour & 0xFFFFFFu, 0x0000FFu);
    FlushBatch();
}

TEST_F(SkeletonDrawTest, APointIsInAMeshWhenOneOfItsTrianglesHoldsIt) {
    Load(kJson);
    const skel::Slot& tri = m_skeleton->slots[2];
    EXPECT_TRUE(SkeletonPointInMesh(*m_skeleton, tri, 13, 10));
    EXPECT_FALSE(SkeletonPointInMesh(*m_skeleton, tri, 9, 10));                   // left of the triangle
    EXPECT_FALSE(SkeletonPointInMesh(*m_skeleton, tri, 19, 2));                   // beyond its slanted edge
    EXPECT_FALSE(SkeletonPointInMesh(*m_skeleton, m_skeleton->slots[0], 10, 10)); // a region
}

TEST(SkeletonVertexScratchTest, GrowsToPowersOfTwoAndNeverShrinks) {
    SkeletonVertexScratch scratch;
    float* first = scratch.Reserve(5);
    EXPECT_EQ(scratch.Capacity(), 8);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 128, 0u);
    first[15] = 1; // count x 8 bytes: room for 16 floats
    EXPECT_EQ(scratch.Reserve(8), first);
    EXPECT_EQ(scratch.Reserve(2), first);
    float* grown = scratch.Reserve(9);
    EXPECT_EQ(scratch.Capacity(), 16);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(grown) % 128, 0u);
}

// ---------------------------------------------------------------------------
// The tint-black colour on a game shader (GL device).

constexpr const char* kTintVertex = R"(#version 330 core
in vec3 in_Position;
in vec4 in_Colour;
uniform mat4 qx_Matrices[5];
out vec4 v_colour;
void main() {
    gl_Position = qx_Matrices[4] * vec4(in_Position, 1.0);
    v_colour = in_Colour;
}
)";
constexpr const char* kTintPixel = R"(#version 330 core
uniform vec4 qx_SpineTintBlackColour;
in vec4 v_colour;
out vec4 o_colour;
void main() {
    o_colour = v_colour + qx_SpineTintBlackColour;
}
)";

// "a" and "b" share the dark colour (0.5, 0, 0); "c" has none.
const char* kDarkJson = R"({
"bones": [{"name": "root"}],
"slots": [{"name": "a", "bone": "root", "attachment": "sq", "dark": "800000"},
          {"name": "b", "bone": "root", "attachment": "sq", "dark": "800000"},
          {"name": "c", "bone": "root", "attachment": "sq"}],
"skins": [{"name": "default", "attachments": {"a": {"sq": {"width": 4, "height": 4}},
  "b": {"sq": {"width": 4, "height": 4}}, "c": {"sq": {"width": 4, "height": 4}}}}]
})";

class SkeletonTintGlTest : public GlRendererTest {
protected:
    void SetUp() override {
        GlRendererTest::SetUp();
        SkeletonDraw_ResetState();
        TextureSlots_ResetState();
        MakeWhitePage(m_pages, 64);
        LoadAsset(m_asset, m_pages, kAtlas, kDarkJson);
        if (HasFatalFailure()) return;
        skel::SetYDown(true);
        m_skeleton = std::make_unique<skel::Skeleton>(m_asset.skeleton_data.get());
        m_skeleton->SetSkinByName("default");
        m_skeleton->SetSlotsToSetupPose();
        m_skeleton->UpdateWorldTransform();
        m_record.name = "sh_tint";
        m_record.stages[2] = kTintVertex;
        m_record.stages[3] = kTintPixel;
        ASSERT_TRUE(FindShaderBuiltinUniforms(&m_record));
        m_tint = GetShaderUniformIndex(&m_record, "qx_SpineTintBlackColour");
        ASSERT_GE(m_tint, 0);
    }
    void TearDown() override {
        FlushBatch();
        SetPendingShader(nullptr);
        ApplyPendingShader();
        Shader_ResetState();
        m_skeleton.reset();
        m_asset.Release();
        TextureSlots_ResetState();
        SkeletonDraw_ResetState();
        GlRendererTest::TearDown();
    }
    // The uniform's four floats in the current program's CPU copy.
    std::vector<float> Tint() {
        const ShaderProgram* program = GetShaderProgram(m_record.program);
        const ShaderUniform& u = program->uniforms[static_cast<size_t>(m_tint)];
        std::vector<float> out(4);
        std::memcpy(out.data(), program->buffers[0].data.data() + u.offset, 16);
        return out;
    }
    void Draw() { DrawSkeletonMeshes(&m_asset, *m_skeleton, 0xFFFFFF, 1.0f, 0, 0, 0); }

    TestPages m_pages;
    CSkeleton m_asset;
    std::unique_ptr<skel::Skeleton> m_skeleton;
    ShaderRecord m_record;
    int32_t m_tint = -1;
};

TEST_F(SkeletonTintGlTest, TheTintGoesUpOnlyWhenItChangesOrTheShaderDoes) {
    // Without a shader there is no uniform to send.
    Draw();
    EXPECT_EQ(g_SkeletonDrawState.tintUploads, 0u);
    SetPendingShader(&m_record);
    ApplyPendingShader();
    // "a" sends (0.5, 0, 0, 1); "b" has the same tint; "c" sends (0, 0, 0, 1).
    Draw();
    EXPECT_EQ(g_SkeletonDrawState.tintUploads, 2u);
    EXPECT_EQ(Tint(), (std::vector<float>{0, 0, 0, 1}));
    // Again: "a" differs from the last tint sent ("c"'s), "b" does not.
    Draw();
    EXPECT_EQ(g_SkeletonDrawState.tintUploads, 4u);
    // Only "a": its tint twice in a row goes up once; at alpha 0.25 the
    // alpha component follows the draw.
    m_skeleton->slots[2].SetAttachment(nullptr);
    Draw();
    EXPECT_EQ(g_SkeletonDrawState.tintUploads, 5u);
    const std::vector<float> dark = Tint();
    EXPECT_NEAR(dark[0], 128.0f / 255.0f, 1e-6);
    EXPECT_EQ(dark[1], 0.0f);
    EXPECT_EQ(dark[2], 0.0f);
    EXPECT_EQ(dark[3], 1.0f);
    Draw();
    EXPECT_EQ(g_SkeletonDrawState.tintUploads, 5u);
    DrawSkeletonMeshes(&m_asset, *m_skeleton, 0xFFFFFF, 0.25f, 0, 0, 0);
    EXPECT_EQ(g_SkeletonDrawState.tintUploads, 6u);
    EXPECT_EQ(Tint()[3], 0.25f);
    // A shader change sends the next tint even when it is the same.
    SetPendingShader(nullptr);
    ApplyPendingShader();
    Draw();
    SetPendingShader(&m_record);
    ApplyPendingShader();
    DrawSkeletonMeshes(&m_asset, *m_skeleton, 0xFFFFFF, 0.25f, 0, 0, 0);
    EXPECT_EQ(g_SkeletonDrawState.tintUploads, 7u);
}

} // namespace
