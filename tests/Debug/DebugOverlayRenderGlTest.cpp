// The overlay's render back end on a real GL context (SDL's offscreen driver
// on the software rasteriser): hand-made UI draw lists drawn through the
// batcher and read back by pixel. Clip rectangles clip what reaches beyond
// them, commands inside their clip rectangles share draws, commands with an
// empty clip rectangle draw nothing and a list's vertex offset reaches past
// the 16-bit indices.
#include <imgui.h>
#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "../Graphics/GlRendererTestSupport.h"
#include "Debug/DebugOverlay.h"
#include "Debug/DebugOverlayWindows.h"
#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsDevice.h"
#include "Graphics/GraphicsMatrix.h"

namespace {

constexpr int32_t kSize = 16;
constexpr uint32_t kBlack = 0xFF000000u;
constexpr uint32_t kRed = 0xFF0000FFu;
constexpr uint32_t kGreen = 0xFF00FF00u;
constexpr uint32_t kBlue = 0xFFFF0000u;
constexpr uint32_t kWhite = 0xFFFFFFFFu;

class DebugOverlayRenderGlTest : public GlRendererTest {
protected:
    void SetUp() override {
        GlRendererTest::SetUp();
        Matrix_ResetState();
        SetTransformDeviceLink(&m_link);
        GraphicsDevice().deviceReady = true;
        GraphicsDevice().backbufferWidth = kSize;
        GraphicsDevice().backbufferHeight = kSize;
    }
    void TearDown() override {
        GraphicsDevice().backbufferWidth = 0;
        GraphicsDevice().backbufferHeight = 0;
        GraphicsDevice().deviceReady = false;
        SetTransformDeviceLink(nullptr);
        Matrix_ResetState();
        GlRendererTest::TearDown();
    }

    // A quad of one colour as two triangles of four new vertices, indexed
    // from the vertex offset.
    static void Quad(ImDrawList& list, float x0, float y0, float x1, float y1, uint32_t colour,
                     int vertexOffset = 0) {
        const auto first = static_cast<ImDrawIdx>(list.VtxBuffer.Size - vertexOffset);
        for (const ImVec2 p : {ImVec2(x0, y0), ImVec2(x1, y0), ImVec2(x1, y1), ImVec2(x0, y1)})
            list.VtxBuffer.push_back(ImDrawVert{p, ImVec2(0.0f, 0.0f), colour});
        for (const int k : {0, 1, 2, 0, 2, 3})
            list.IdxBuffer.push_back(static_cast<ImDrawIdx>(first + k));
    }
    // A command of the indices added since the last command, clipped to the
    // rectangle.
    static void Command(ImDrawList& list, ImVec4 clip, unsigned int vertexOffset = 0) {
        ImDrawCmd cmd;
        cmd.ClipRect = clip;
        cmd.TextureId = nullptr;
        cmd.VtxOffset = vertexOffset;
        unsigned int used = 0;
        for (const ImDrawCmd& c : list.CmdBuffer)
            used += c.ElemCount;
        cmd.IdxOffset = used;
        cmd.ElemCount = static_cast<unsigned int>(list.IdxBuffer.Size) - used;
        list.CmdBuffer.push_back(cmd);
    }

    MatricesToDevice m_link;
    ImDrawListSharedData m_shared;
};

TEST_F(DebugOverlayRenderGlTest, ClipRectanglesClipAndCommandsInsideThemShareDraws) {
    const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    GpuTexture target = BindClearedTarget(kSize, kSize, black);

    ImDrawList first(&m_shared);
    // Red across the top half, clipped to columns 4 .. 11.
    Quad(first, 0, 0, 16, 8, kRed);
    Command(first, ImVec4(4, 0, 12, 16));
    // Blue inside that clip and inside the scissor already set: same draw.
    Quad(first, 5, 1, 7, 3, kBlue);
    Command(first, ImVec4(4, 0, 12, 16));
    // Green inside its whole-picture clip: no scissor, a new draw.
    Quad(first, 0, 8, 8, 16, kGreen);
    Command(first, ImVec4(0, 0, 16, 16));
    // An empty clip rectangle draws nothing.
    Quad(first, 8, 8, 16, 16, kBlue);
    Command(first, ImVec4(5, 5, 5, 9));

    // A list past the 16-bit indices: its command's indices count from the
    // vertex offset, 65,536 vertices in.
    ImDrawList second(&m_shared);
    for (int i = 0; i < 65536; ++i)
        second.VtxBuffer.push_back(ImDrawVert{ImVec2(0.0f, 0.0f), ImVec2(0.0f, 0.0f), kRed});
    Quad(second, 12, 12, 16, 16, kWhite, 65536);
    Command(second, ImVec4(0, 0, 16, 16), 65536);

    ImDrawList* lists[] = {&first, &second};
    ImDrawData data;
    data.Valid = true;
    data.CmdLists = lists;
    data.CmdListsCount = 2;
    data.DisplayPos = ImVec2(0.0f, 0.0f);
    data.DisplaySize = ImVec2(kSize, kSize);
    data.FramebufferScale = ImVec2(1.0f, 1.0f);

    const uint64_t batchesBefore = GetBatchCounters().batches;
    DebugOverlay_RenderDrawData(&data);
    const OverlayRenderCounters& counters = DebugOverlay_RenderCounters();
    EXPECT_EQ(counters.commands, 5);
    EXPECT_EQ(counters.skippedCommands, 1);
    EXPECT_EQ(counters.vertices, 4 * 6);
    // The clipped red and blue in one draw, green and white in another.
    EXPECT_EQ(counters.scissorChanges, 2);
    EXPECT_EQ(GetBatchCounters().batches - batchesBefore, 2u);

    const std::vector<uint32_t> pixels = ReadPixels(target, kSize, kSize);
    auto at = [&](int x, int y) { return pixels[static_cast<size_t>(y * kSize + x)]; };
    struct Probe {
        int x, y;
        uint32_t colour;
    };
    const Probe probes[] = {
        {3, 0, kBlack},   {4, 0, kRed},     {11, 7, kRed},    {12, 7, kBlack}, {5, 1, kBlue},
        {6, 2, kBlue},    {7, 2, kRed},     {0, 8, kGreen},   {7, 15, kGreen}, {8, 8, kBlack},
        {11, 11, kBlack}, {12, 12, kWhite}, {15, 15, kWhite},
    };
    for (const Probe& p : probes) {
        SCOPED_TRACE(testing::Message() << p.x << ", " << p.y);
        EXPECT_EQ(at(p.x, p.y), p.colour);
    }
    m_device->ReleaseTexture(target);
}

} // namespace
