// The batcher's built-in programs on a real GL context (SDL's offscreen
// driver on the software rasteriser): the alpha test, fog and the quad
// list's indexed draw, read back by pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "GlRendererTestSupport.h"
#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsRenderState.h"
#include "Graphics/GraphicsStateCache.h"
#include "Graphics/GraphicsTexture.h"
#include "Graphics/Surfaces.h"
#include "Platform/Graphics/GpuDeviceGl.h"
#include "Platform/Window/PlatformWindow.h"

namespace {

// The texture record the tests draw with.
DeviceTexture* s_texture = nullptr;

struct Vertex16 {
    float x, y, z;
    uint32_t colour;
};
struct Vertex24 {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

class BatchGlTest : public GlRendererTest {
protected:
    void SetUp() override {
        GlRendererTest::SetUp();
        g_RenderStateManager.SetRenderState(RS_BLENDENABLE, 0);
    }
    void TearDown() override {
        FlushBatch();
        FreeDeviceTexture(s_texture);
        s_texture = nullptr;
        if (m_target) m_device->ReleaseTexture(m_target);
        GlRendererTest::TearDown();
    }

    // A w x h target cleared to blue, bound with its viewport and scissor.
    void Target(int32_t w, int32_t h) {
        const float blue[4] = {0, 0, 1, 1};
        m_target = BindClearedTarget(w, h, blue);
        m_w = w;
        m_h = h;
    }
    // The texture the tests draw with: one row of texels.
    void Texture(const uint32_t* texels, int32_t w) {
        s_texture = CreateDeviceTexture(w, 1, 1, 0, kTextureFormatRGBA8);
        std::memcpy(s_texture->pixels, texels, static_cast<size_t>(w) * 4);
    }
    std::vector<uint32_t> Read() {
        FlushBatch();
        std::vector<uint32_t> pixels(static_cast<size_t>(m_w * m_h), 0xDEADBEEF);
        EXPECT_EQ(
            m_device->ReadTexture(m_target, 0, 0, m_w, m_h, pixels.data(), static_cast<uint32_t>(m_w) * 4),
            kGpuOk);
        return pixels;
    }

    GpuTexture m_target;
    int32_t m_w = 0, m_h = 0;
};

// Two triangles over the whole target at depth z.
void ScreenQuad16(uint32_t colour, float z) {
    auto* v = static_cast<Vertex16*>(AllocBatchVertices(kPrimTriangleList, nullptr, kVertexFormatColour, 6));
    const float corners[6][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, -1}, {1, 1}, {-1, 1}};
    for (int i = 0; i < 6; ++i)
        v[i] = {corners[i][0], corners[i][1], z, colour};
}

void ScreenQuad24(DeviceTexture* texture) {
    auto* v =
        static_cast<Vertex24*>(AllocBatchVertices(kPrimTriangleList, texture, kVertexFormatTextured, 6));
    const float corners[6][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, -1}, {1, 1}, {-1, 1}};
    for (int i = 0; i < 6; ++i)
        v[i] = {(corners[i][0] + 1) / 2, (1 - corners[i][1]) / 2, 0xFFFFFFFFu,
                corners[i][0],           corners[i][1],           0.5f};
}

TEST_F(BatchGlTest, AlphaTestDropsTexelsAtOrBelowTheReference) {
    // Texels of alpha 127, 128, 129 and 255 with the reference 128.
    const uint32_t texels[4] = {0x7FFFFFFFu, 0x80FFFFFFu, 0x81FFFFFFu, 0xFFFFFFFFu};
    Texture(texels, 4);
    Target(4, 1);
    g_RenderStateManager.SetRenderState(RS_ALPHATESTENABLE, 1);
    g_RenderStateManager.SetRenderState(RS_ALPHATESTREF, 128);
    ScreenQuad24(s_texture);
    const uint32_t kBlue = 0xFFFF0000u;
    const std::vector<uint32_t> expected = {kBlue, kBlue, 0x81FFFFFFu, 0xFFFFFFFFu};
    EXPECT_EQ(Read(), expected);
}

TEST_F(BatchGlTest, WithoutTheAlphaTestEveryTexelIsDrawn) {
    const uint32_t texels[2] = {0x00FFFFFFu, 0x80FFFFFFu};
    Texture(texels, 2);
    Target(2, 1);
    g_RenderStateManager.SetRenderState(RS_ALPHATESTREF, 128);
    ScreenQuad24(s_texture);
    const std::vector<uint32_t> expected = {0x00FFFFFFu, 0x80FFFFFFu};
    EXPECT_EQ(Read(), expected);
}

// Two half-target quads in one batch, left and right, each over its texel
// of a two-texel texture, with their vertex colours.
void HalfQuads24(DeviceTexture* texture, uint32_t left, uint32_t right) {
    auto* v =
        static_cast<Vertex24*>(AllocBatchVertices(kPrimTriangleList, texture, kVertexFormatTextured, 12));
    const float corners[6][2] = {{0, -1}, {1, -1}, {1, 1}, {0, -1}, {1, 1}, {0, 1}};
    for (int half = 0; half < 2; ++half)
        for (int i = 0; i < 6; ++i)
            v[half * 6 + i] = {(corners[i][0] + static_cast<float>(half)) / 2,
                               (1 - corners[i][1]) / 2,
                               half == 0 ? left : right,
                               corners[i][0] + static_cast<float>(half) - 1,
                               corners[i][1],
                               0.5f};
}

TEST_F(BatchGlTest, VertexColoursTintTexelsUnlessAllAreWhite) {
    // Red C0, green 80, blue 40 and white; the tint keeps red and green.
    const uint32_t texels[2] = {0xFF4080C0u, 0xFFFFFFFFu};
    const uint32_t kWhite = 0xFFFFFFFFu;
    const uint32_t kTint = 0xFF00FFFFu;
    struct Case {
        uint32_t left, right;
        uint32_t expected[2];
    } const cases[] = {
        {kWhite, kWhite, {0xFF4080C0u, 0xFFFFFFFFu}},
        {kWhite, kTint, {0xFF4080C0u, 0xFF00FFFFu}},
        {kTint, kWhite, {0xFF0080C0u, 0xFFFFFFFFu}},
        {kTint, kTint, {0xFF0080C0u, 0xFF00FFFFu}},
        {0x80FFFFFFu, kWhite, {0x80FFFFFFu & 0xFF4080C0u, 0xFFFFFFFFu}},
    };
    Texture(texels, 2);
    Target(2, 1);
    for (const Case& c : cases) {
        const float blue[4] = {0, 0, 1, 1};
        m_device->ClearRenderTarget(m_target, blue);
        HalfQuads24(s_texture, c.left, c.right);
        const std::vector<uint32_t> expected(c.expected, c.expected + 2);
        EXPECT_EQ(Read(), expected) << std::hex << c.left << " " << c.right;
    }
}

// A quad's corners (top-left, top-right, bottom-right, bottom-left) in clip
// space with their colours; the texture rectangle is the whole texture.
struct QuadCorners24 {
    float x[4], y[4];
    uint32_t colours[4];
};

// The quads as the batcher's quad list (four corners each) or as the
// six-vertex triangle list TL TR BR BR BL TL, in batches of `perBatch`.
void DrawQuads(DeviceTexture* texture, const std::vector<QuadCorners24>& quads, bool quadList,
               size_t perBatch) {
    const float u[4] = {0, 1, 1, 0};
    const float v[4] = {0, 0, 1, 1};
    static constexpr int kTriangleCorners[6] = {0, 1, 2, 2, 3, 0};
    static constexpr int kQuadCorners[4] = {0, 1, 2, 3};
    const int* corners = quadList ? kQuadCorners : kTriangleCorners;
    const int n = quadList ? 4 : 6;
    for (size_t q = 0; q < quads.size(); ++q) {
        if (q != 0 && q % perBatch == 0) FlushBatch();
        auto* out = static_cast<Vertex24*>(AllocBatchVertices(quadList ? kPrimQuadList : kPrimTriangleList,
                                                              texture, kVertexFormatTextured, n));
        const QuadCorners24& c = quads[q];
        for (int i = 0; i < n; ++i) {
            const int k = corners[i];
            out[i] = {u[k], v[k], c.colours[k], c.x[k], c.y[k], 0.5f};
        }
    }
}

TEST_F(BatchGlTest, QuadListsDrawTheSamePixelsAsTheSixVertexTriangleList) {
    // A 2 x 2 texture of four colours, some of them translucent.
    const uint32_t texels[4] = {0xFF2040C0u, 0x80C04020u, 0xFF30F030u, 0x40FFFFFFu};
    s_texture = CreateDeviceTexture(2, 2, 1, 0, kTextureFormatRGBA8);
    std::memcpy(s_texture->pixels, texels, sizeof texels);
    Target(24, 24);
    g_RenderStateManager.SetRenderState(RS_BLENDENABLE, 1);
    const uint32_t white[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    const uint32_t tinted[4] = {0xFFFFFFFFu, 0xC000FFFFu, 0xFFFF00FFu, 0x80FFFF00u};
    // Axis-aligned, overlapping (later over earlier), turned and skewed.
    const std::vector<QuadCorners24> quads = {
        {{-1, 0.25f, 0.25f, -1}, {-1, -1, 0.25f, 0.25f}, {white[0], white[1], white[2], white[3]}},
        {{-0.5f, 0.75f, 0.75f, -0.5f},
         {-0.5f, -0.5f, 0.75f, 0.75f},
         {tinted[0], tinted[1], tinted[2], tinted[3]}},
        {{0, 0.9f, 0, -0.9f}, {-0.9f, 0, 0.9f, 0}, {white[0], white[1], white[2], white[3]}},
        {{-0.8f, 0.6f, 1, -0.3f}, {0.1f, 0.3f, 1, 0.9f}, {tinted[0], tinted[1], tinted[2], tinted[3]}},
        {{0.3f, 1, 0.95f, 0.2f}, {-1, -0.95f, -0.2f, -0.35f}, {tinted[3], tinted[2], tinted[1], tinted[0]}},
    };
    const float blue[4] = {0, 0, 1, 1};
    // One batch, and batches of two quads (the later ones from an offset in
    // the ring buffer, their indices counted from there).
    for (const size_t perBatch : {quads.size(), size_t{2}}) {
        m_device->ClearRenderTarget(m_target, blue);
        DrawQuads(s_texture, quads, false, perBatch);
        const std::vector<uint32_t> triangles = Read();
        m_device->ClearRenderTarget(m_target, blue);
        DrawQuads(s_texture, quads, true, perBatch);
        EXPECT_EQ(Read(), triangles) << "quads a batch " << perBatch;
        EXPECT_NE(std::count(triangles.begin(), triangles.end(), 0xFFFF0000u),
                  static_cast<std::ptrdiff_t>(triangles.size()))
            << "something was drawn";
    }
}

int32_t Channel(uint32_t pixel, int shift) {
    return static_cast<int32_t>((pixel >> shift) & 0xFF);
}

TEST_F(BatchGlTest, FogMovesTowardTheFogColourByDepth) {
    // Fog from 0 to 1: red at depth z comes out as red + z x (green - red).
    struct FogCase {
        float z;
        int32_t red, green;
    } const cases[] = {{0.0f, 255, 0}, {0.25f, 191, 64}, {0.5f, 128, 128}, {1.0f, 0, 255}};
    Target(1, 1);
    g_RenderStateManager.SetRenderState(RS_FOGENABLE, 1);
    g_RenderStateManager.SetRenderState(RS_FOGCOLOR, 0x00FF00);
    g_RenderStateManager.SetRenderState(RS_FOGSTART, std::bit_cast<uint32_t>(0.0f));
    g_RenderStateManager.SetRenderState(RS_FOGEND, std::bit_cast<uint32_t>(1.0f));
    for (const FogCase& c : cases) {
        ScreenQuad16(0xFF0000FFu, c.z);
        const uint32_t pixel = Read()[0];
        EXPECT_NEAR(Channel(pixel, 0), c.red, 1) << "z " << c.z << std::hex << " pixel " << pixel;
        EXPECT_NEAR(Channel(pixel, 8), c.green, 1) << "z " << c.z;
        EXPECT_EQ(Channel(pixel, 16), 0) << "z " << c.z;
    }
    // Fog off: the colour itself.
    g_RenderStateManager.SetRenderState(RS_FOGENABLE, 0);
    ScreenQuad16(0xFF0000FFu, 0.5f);
    EXPECT_EQ(Read()[0], 0xFF0000FFu);
}

struct Vertex36 {
    float x, y, z;
    float nx, ny, nz;
    uint32_t colour;
    float u, v;
};

// Two triangles over the whole target, facing the viewer (normal 0, 0, -1).
void ScreenQuad36(uint32_t colour) {
    auto* v = static_cast<Vertex36*>(AllocBatchVertices(kPrimTriangleList, nullptr, kVertexFormatNormal, 6));
    const float corners[6][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, -1}, {1, 1}, {-1, 1}};
    for (int i = 0; i < 6; ++i)
        v[i] = {corners[i][0], corners[i][1], 0.5f, 0, 0, -1, colour, 0, 0};
}

TEST_F(BatchGlTest, LightsColourTheNormalFormat) {
    // Grey vertices: a directional light straight on, a point light in range
    // and one out of range, an ambient floor; min(L x grey + ambient, 1).
    struct LightCase {
        const char* name;
        bool lighting;
        float directional[4]; // colour of light 0 (direction 0, 0, 1)
        float point[4];       // colour of light 1 at (0, 0, -100), range 200
        float farPoint[4];    // colour of light 2 there, range 50
        float ambient[3];
        uint32_t expected; // 0xAABBGGRR
    } const cases[] = {
        {"lighting off", false, {1, 0, 0, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0}, 0xFF808080u},
        {"directional", true, {1, 0, 0, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0}, 0xFF000080u},
        {"with ambient", true, {1, 0, 0, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0.25f, 0}, 0xFF004080u},
        {"point in range", true, {0, 0, 0, 0}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 0}, 0xFF008000u},
        {"point out of range", true, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 1, 1}, {0, 0, 0}, 0xFF000000u},
        {"clamped at 1", true, {1, 1, 1, 1}, {1, 1, 1, 1}, {0, 0, 0, 0}, {1, 1, 1}, 0xFFFFFFFFu},
    };
    Target(1, 1);
    for (const LightCase& c : cases) {
        DeviceLights& lights = GetDeviceLights();
        const float* colours[3] = {c.directional, c.point, c.farPoint};
        const float places[3][3] = {{0, 0, 1}, {0, 0, -100}, {0, 0, -100}};
        const float ranges[3] = {0, 200, 50};
        for (int i = 0; i < 3; ++i) {
            DeviceLight& light = lights.lights[i];
            light.type = i == 0 ? 0 : 1;
            std::memcpy(light.colour, colours[i], sizeof light.colour);
            std::memcpy(light.posdir, places[i], sizeof light.posdir);
            light.range = ranges[i];
            light.enabled = 1;
        }
        lights.ambient[0] = c.ambient[0];
        lights.ambient[1] = c.ambient[1];
        lights.ambient[2] = c.ambient[2];
        MarkDeviceStateDirty(kCacheGroupLighting);
        g_RenderStateManager.SetRenderState(RS_LIGHTING, c.lighting ? 1 : 0);
        ScreenQuad36(0xFF808080u);
        const uint32_t pixel = Read()[0];
        for (int shift = 0; shift < 32; shift += 8)
            EXPECT_NEAR(Channel(pixel, shift), Channel(c.expected, shift), 1)
                << c.name << std::hex << " pixel " << pixel;
    }
}

} // namespace
