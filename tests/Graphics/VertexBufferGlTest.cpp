// Vertex buffers drawn on a real GL context (SDL's offscreen driver on the
// software rasteriser): a script-built position-colour buffer through the
// batcher and a frozen one from its device buffer, read back by pixel.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "../Core/RuntimeTestSupport.h"
#include "Core/Function.h"
#include "GlRendererTestSupport.h"
#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsRenderState.h"
#include "Graphics/GraphicsVertexBuffer.h"
#include "Graphics/GraphicsVertexFormat.h"
#include "Graphics/VertexBuiltins.h"

namespace {

using namespace runtime_test;

// Fixture that drives the vertex built-ins by name against a real GL device and a 16 x 16 target.
// Results land in m_results, a deque, so the references Call returns stay valid as more calls
// append to it.
class VertexBufferGlTest : public GlRendererTest, protected TestValues {
protected:
    void SetUp() override {
        GlRendererTest::SetUp();
        g_RenderStateManager.SetRenderState(RS_BLENDENABLE, 0);
        BeginRuntimeTest();
        m_registry.Install();
        RegisterBuiltinRows(kVertexBuiltins);
        const float blue[4] = {0, 0, 1, 1};
        // Blue matches neither quad colour, so a pixel no quad reached cannot pass for a drawn
        // one.
        m_target = BindClearedTarget(16, 16, blue);
    }
    void TearDown() override {
        // Pending draws go out while the vertex buffers, the target and the device still exist;
        // the base fixture is torn down last.
        FlushBatch();
        VertexBuffers_ResetState();
        VertexFormats_ResetState();
        m_results.clear();
        m_values.clear();
        EndRuntimeTest();
        m_registry.Remove();
        m_device->ReleaseTexture(m_target);
        GlRendererTest::TearDown();
    }
    RValue& Call(const char* name, std::initializer_list<RValue*> args) {
        return CallBuiltin(m_results.emplace_back(), name, args);
    }
    RValue* Keep(const RValue& value) {
        RValue* kept = &m_values.emplace_back();
        CopyRValue(kept, &value);
        return kept;
    }
    // Two triangles from x0 to x1 (clip space) over the whole height.
    RValue* Quad(RValue* format, float x0, float x1, double colour) {
        RValue* buffer = Keep(Call("vertex_create_buffer", {}));
        Call("vertex_begin", {buffer, format});
        // Two triangles sharing the diagonal from (x0, -1) to (x1, 1), with x0 and x1 as the
        // vertical edges.
        const float corners[6][2] = {{x0, -1}, {x1, -1}, {x1, 1}, {x0, -1}, {x1, 1}, {x0, 1}};
        for (const auto& corner : corners) {
            Call("vertex_position", {buffer, Real(corner[0]), Real(corner[1])});
            Call("vertex_colour", {buffer, Real(colour), Real(1)});
        }
        Call("vertex_end", {buffer});
        return buffer;
    }
    std::vector<uint32_t> Read() {
        FlushBatch();
        // The fill value differs from the expected colours, so a read that writes nothing fails
        // the comparison.
        std::vector<uint32_t> pixels(16 * 16, 0xDEADBEEF);
        EXPECT_EQ(m_device->ReadTexture(m_target, 0, 0, 16, 16, pixels.data(), 16 * 4), kGpuOk);
        return pixels;
    }

    GpuTexture m_target;
    std::deque<RValueHolder> m_results;
    EmptyBuiltinRegistry m_registry;
};

TEST_F(VertexBufferGlTest, BatchedAndFrozenBuffersDrawTheirVertices) {
    Call("vertex_format_begin", {});
    Call("vertex_format_add_position", {});
    Call("vertex_format_add_colour", {});
    RValue* format = Keep(Call("vertex_format_end", {}));
    RValue* left = Quad(format, -1, 0, 0x0000FF); // red
    RValue* right = Quad(format, 0, 1, 0x00FF00); // green
    // The right quad is now drawn from its device buffer while the left still goes through the
    // batcher.
    Call("vertex_freeze", {right});
    Call("vertex_submit", {left, Real(kPrimTriangleList), Real(-1)});
    Call("vertex_submit", {right, Real(kPrimTriangleList), Real(-1)});
    const std::vector<uint32_t> pixels = Read();
    // Row 8, column 2 has its centre at clip x = 2.5 / 8 - 1 = -0.69, inside the left quad; column
    // 13 mirrors it at 0.69. Red is the low byte and alpha the high one, so script colour 0x0000FF
    // reads back as 0xFF0000FF.
    EXPECT_EQ(pixels[8 * 16 + 2], 0xFF0000FFu);
    EXPECT_EQ(pixels[8 * 16 + 13], 0xFF00FF00u);
}

} // namespace
