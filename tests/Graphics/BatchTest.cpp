// The vertex batcher on the recording device: what makes one draw and what
// makes two, fans copied as triangle lists, the ring of dynamic buffers
// (discard at offset 0, no-overwrite after it, reuse only in a later frame),
// the CPU block's growth and the formats it refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../Run/MiscTestSupport.h"
#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsRenderState.h"
#include "Graphics/GraphicsStateCache.h"
#include "Graphics/GraphicsTexture.h"
#include "Graphics/GraphicsVertexFormat.h"
#include "Graphics/Surfaces.h"
#include "Platform/Graphics/GpuDeviceRecording.h"

namespace {

// Remembers where each buffer was last mapped, so the bytes a draw reads can
// be checked.
class MappingDevice : public GpuDeviceRecording {
public:
    // The pointer is kept only after a successful map, since a failed one need not have set it.
    // Tests read through it after the flush, at vertex i times 24 bytes, which works because the
    // batches they check start at offset 0 of their buffer.
    GpuResult Map(GpuBuffer buffer, GpuMap mode, void** out) override {
        const GpuResult r = GpuDeviceRecording::Map(buffer, mode, out);
        if (r == kGpuOk) mapped = static_cast<const uint8_t*>(*out);
        return r;
    }
    // The draw lines only (plain and indexed).
    std::vector<std::string> Draws() const {
        // The space in "Draw " keeps that prefix from matching "DrawIndexed", so indexed draws
        // need a test of their own. The lines stay in call order, so comparing the vector checks
        // order as well as content.
        std::vector<std::string> draws;
        for (const std::string& line : Lines())
            if (line.rfind("Draw ", 0) == 0 || line.rfind("DrawIndexed ", 0) == 0) draws.push_back(line);
        return draws;
    }
    // Whether blending was on at each draw, from the blend objects bound.
    GpuResult CreateBlendState(const GpuBlendDesc& desc, GpuBlendState* out) override {
        // The state is created first because out->id, the key of the map, is filled in by the base
        // call.
        const GpuResult r = GpuDeviceRecording::CreateBlendState(desc, out);
        if (r == kGpuOk) blendEnabled[out->id] = desc.enable;
        return r;
    }
    void SetBlendState(GpuBlendState state, const float factor[4], uint32_t sampleMask) override {
        GpuDeviceRecording::SetBlendState(state, factor, sampleMask);
        // Looking up an id that was never created inserts false, so such a state counts as not
        // blending.
        blending = blendEnabled[state.id];
    }
    // Indexed draws do not pass through here and leave no entry in blendAtDraws, so a test that
    // counts entries has to draw with non-indexed primitives.
    void Draw(GpuTopology topology, uint32_t count, uint32_t first) override {
        GpuDeviceRecording::Draw(topology, count, first);
        blendAtDraws.push_back(blending);
    }
    const uint8_t* mapped = nullptr;
    std::map<uint32_t, bool> blendEnabled;
    bool blending = false;
    std::vector<bool> blendAtDraws;
};

// Two 1 x 1 texture records the tests batch with.
DeviceTexture* s_textures[2];

// n counts from 1, so FakeTexture(1) is s_textures[0]. The records exist from SetUp to TearDown,
// and a call outside that span gives null.
DeviceTexture* FakeTexture(int n) {
    return s_textures[n - 1];
}

// Six vertices of the 24-byte layout; u holds the vertex number.
struct Vertex24 {
    float u, v;
    uint32_t colour;
    float x, y, z;
};
// The tests write vertices straight into the batcher's memory and read them back by multiples of
// this size, so padding would shift each vertex after the first.
static_assert(sizeof(Vertex24) == 24);

// Adds one white, opaque quad and leaves the batch open, so that a following call can join it. A
// flush or a change that breaks the batch is what turns it into a draw.
void Quad(DeviceTexture* texture) {
    auto* v =
        static_cast<Vertex24*>(AllocBatchVertices(kPrimTriangleList, texture, kVertexFormatTextured, 6));
    for (int i = 0; i < 6; ++i)
        v[i] = {static_cast<float>(i), 0.0f, 0xFFFFFFFFu, 0.0f, 0.0f, 0.0f};
}

// Writes n vertices as the caller sees them, numbered in u. For a fan this is the fan's own count,
// not that of the triangle list it turns into: 5 are written here and 9 are drawn.
void Primitive(int32_t type, int32_t n) {
    auto* v = static_cast<Vertex24*>(AllocBatchVertices(type, FakeTexture(1), kVertexFormatTextured, n));
    for (int i = 0; i < n; ++i)
        v[i] = {static_cast<float>(i), 0.0f, 0xFFFFFFFFu, 0.0f, 0.0f, 0.0f};
}

class BatchTest : public ::testing::Test {
protected:
    // The device is set before the programs are created on it, and the three resets come before
    // anything that uses their state. The recorded lines are cleared last, so a test's first line
    // comes from its own drawing; one test relies on this by reading Lines()[0].
    void SetUp() override {
        SetGpuDevice(&device);
        RenderState_ResetState();
        StateCache_ResetState();
        Batch_ResetState();
        std::string error;
        ASSERT_TRUE(CreateBuiltinPrograms(&error)) << error;
        for (DeviceTexture*& texture : s_textures) {
            texture = CreateDeviceTexture(1, 1, 1, 0, kTextureFormatRGBA8);
            texture->pixels[0] = 0xFFFFFFFFu;
        }
        g_RenderStateManager.ApplyAll();
        device.ClearLines();
    }
    // The flush comes first, while the textures an open batch may name still exist. Device objects
    // are then released while the device is still set, and the state is reset once nothing refers
    // to it.
    void TearDown() override {
        FlushBatch();
        for (DeviceTexture*& texture : s_textures) {
            FreeDeviceTexture(texture);
            texture = nullptr;
        }
        ReleaseBatcherDeviceObjects();
        ReleaseDeviceStateCache();
        SetGpuDevice(nullptr);
        Batch_ResetState();
        StateCache_ResetState();
        RenderState_ResetState();
    }

    // GoogleTest builds a new fixture for each test, so ids, recorded lines and buffers do not
    // carry over from one test to the next.
    MappingDevice device;
};

// One row of the table: what to draw and the lines it must record. A line reads topology, count,
// first, so "Draw 4 12 0" is a triangle list of 12 vertices. The number of lines is also the
// number of batches that must be counted.
struct BatchCase {
    const char* name;
    // A plain function pointer, so the lambdas cannot capture; they reach their textures through
    // FakeTexture.
    void (*draw)();
    std::vector<std::string> draws;
};

TEST_F(BatchTest, WhatMakesOneDrawAndWhatMakesTwo) {
    const BatchCase cases[] = {
        {"two quads of one texture",
         [] {
             Quad(FakeTexture(1));
             Quad(FakeTexture(1));
         },
         {"Draw 4 12 0"}},
        {"a blend change between them",
         [] {
             Quad(FakeTexture(1));
             SetBlendModePreset(1);
             Quad(FakeTexture(1));
         },
         {"Draw 4 6 0", "Draw 4 6 0"}},
        {"setting a state to its value",
         [] {
             // The preset is already 0 when the case starts, so setting it again changes nothing
             // and the 6 + 6 vertices stay in one draw.
             Quad(FakeTexture(1));
             SetBlendModePreset(0);
             Quad(FakeTexture(1));
         },
         {"Draw 4 12 0"}},
        {"another texture",
         [] {
             Quad(FakeTexture(1));
             Quad(FakeTexture(2));
         },
         {"Draw 4 6 0", "Draw 4 6 0"}},
        {"a five-vertex fan", [] { Primitive(kPrimTriangleFan, 5); }, {"Draw 4 9 0"}},
        {"a fan of two vertices", [] { Primitive(kPrimTriangleFan, 2); }, {}},
        {"two strips in a row",
         [] {
             // Strips must not be joined: in one draw, the end of the first would be connected to
             // the start of the second by extra triangles. Line strips below are split for the
             // same reason, whereas the points simply add up, 3 + 2 = 5.
             Primitive(kPrimTriangleStrip, 4);
             Primitive(kPrimTriangleStrip, 4);
         },
         {"Draw 5 4 0", "Draw 5 4 0"}},
        {"two line strips",
         [] {
             Primitive(kPrimLineStrip, 3);
             Primitive(kPrimLineStrip, 3);
         },
         {"Draw 3 3 0", "Draw 3 3 0"}},
        {"two point lists",
         [] {
             Primitive(kPrimPointList, 3);
             Primitive(kPrimPointList, 2);
         },
         {"Draw 1 5 0"}},
        {"vertices given back",
         [] {
             // Six vertices are reserved and three handed back before the flush, which leaves one
             // triangle to draw.
             Primitive(kPrimTriangleList, 6);
             ReturnBatchVertices(3);
         },
         {"Draw 4 3 0"}},
        {"two quads of a quad list: six indices each",
         [] {
             // Eight vertices make two quads, and at six indices a quad the draw has 12. With 7
             // vertices, 7 / 4 leaves one whole quad and 6 indices; with 3 there is no quad and
             // nothing is drawn.
             Primitive(kPrimQuadList, 4);
             Primitive(kPrimQuadList, 4);
         },
         {"DrawIndexed 4 12 0"}},
        {"a quad list draws whole quads only", [] { Primitive(kPrimQuadList, 7); }, {"DrawIndexed 4 6 0"}},
        {"a quad list of less than a quad", [] { Primitive(kPrimQuadList, 3); }, {}},
        {"a quad list after a triangle list",
         [] {
             // Both draws have topology 4, but one is indexed and the other is not, so they cannot
             // share a batch.
             Primitive(kPrimTriangleList, 6);
             Primitive(kPrimQuadList, 4);
         },
         {"Draw 4 6 0", "DrawIndexed 4 6 0"}},
    };
    for (const BatchCase& c : cases) {
        // An earlier case may have left preset 1 set. Going back to 0 and flushing before the
        // lines are cleared keeps that change out of this case's record.
        SetBlendModePreset(0);
        FlushBatch();
        device.ClearLines();
        // The counter runs on across the cases, so the check below uses the difference. The cases
        // without a draw line also require that an empty batch is not counted.
        const uint64_t batches = GetBatchCounters().batches;
        c.draw();
        FlushBatch();
        EXPECT_EQ(device.Draws(), c.draws) << c.name << "\n" << device.Text();
        EXPECT_EQ(GetBatchCounters().batches - batches, c.draws.size()) << c.name;
        EndBatchFrame();
    }
}

TEST_F(BatchTest, TheSecondBatchIsDrawnWithTheNewBlendState) {
    Quad(FakeTexture(1));
    SetBlendModePreset(1);
    Quad(FakeTexture(1));
    FlushBatch();
    // Each line is cut to its first 8 characters, which drops the state ids: "Draw 4 6 0" becomes
    // "Draw 4 6" and a blend line becomes "SetBlend". If the new preset reached the device before
    // the first quad was flushed, the order would differ.
    std::vector<std::string> order;
    for (const std::string& line : device.Lines())
        if (line.rfind("Draw ", 0) == 0 || line.rfind("SetBlendState", 0) == 0)
            order.push_back(line.substr(0, 8));
    const std::vector<std::string> expected = {"SetBlend", "Draw 4 6", "SetBlend", "Draw 4 6"};
    EXPECT_EQ(order, expected) << device.Text();
}

// Blending is left off only where it cannot change the picture: a source
// opaque everywhere (texture and vertex alphas all 255) under a blend that
// keeps an opaque source as it is.
TEST_F(BatchTest, BlendingIsLeftOffOnlyForAnOpaqueSourceUnderAKeepingBlend) {
    struct Case {
        const char* name;
        uint32_t texel;
        uint32_t vertexColour;
        int32_t blendMode;
        bool untextured; // the 16-byte layout with the white texture
        // Whether the case's own draw must have blending on.
        bool blending;
    };
    const Case cases[] = {
        {"opaque texture, opaque white vertices, normal", 0xFFFFFFFFu, 0xFFFFFFFFu, 0, false, false},
        {"opaque texture, coloured opaque vertices", 0xFF00FF00u, 0xFF2040FFu, 0, false, false},
        {"a translucent vertex", 0xFFFFFFFFu, 0x80FFFFFFu, 0, false, true},
        {"a translucent texel", 0x80FFFFFFu, 0xFFFFFFFFu, 0, false, true},
        {"additive blending adds the destination", 0xFFFFFFFFu, 0xFFFFFFFFu, 1, false, true},
        {"max blending", 0xFFFFFFFFu, 0xFFFFFFFFu, 2, false, true},
        {"subtractive blending", 0xFFFFFFFFu, 0xFFFFFFFFu, 3, false, true},
        {"untextured and opaque", 0, 0xFF0000FFu, 0, true, false},
        {"untextured and translucent", 0, 0x01FFFFFFu, 0, true, true},
    };
    for (const Case& c : cases) {
        // The texture belongs to this case because its texel's alpha is one of the inputs, and it
        // is filled before the first draw that uses it.
        DeviceTexture* texture = CreateDeviceTexture(1, 1, 1, 0, kTextureFormatRGBA8);
        texture->pixels[0] = c.texel;
        // The preset is flushed before the record is cleared, so blendAtDraws holds just the three
        // draws made below.
        SetBlendModePreset(c.blendMode);
        FlushBatch();
        device.blendAtDraws.clear();
        if (c.untextured) {
            // Untextured drawing samples the white texture.
            EnsureWhiteTexture();
            struct Vertex16 {
                float x, y, z;
                uint32_t colour;
            };
            auto* v = static_cast<Vertex16*>(
                AllocBatchVertices(kPrimTriangleList, nullptr, kVertexFormatColour, 3));
            for (int i = 0; i < 3; ++i)
                v[i] = {static_cast<float>(i), 0.0f, 0.0f, c.vertexColour};
        } else {
            auto* v = static_cast<Vertex24*>(
                AllocBatchVertices(kPrimTriangleList, texture, kVertexFormatTextured, 6));
            for (int i = 0; i < 6; ++i)
                v[i] = {0.0f, 0.0f, c.vertexColour, static_cast<float>(i), 0.0f, 0.0f};
        }
        FlushBatch();
        // The next draw that does not allow it blends again.
        SetBlendModePreset(0);
        // Three draws follow one another: the case's own, this opaque quad with blending off, and
        // a triangle with vertex alpha 0x7F that needs it on. The change of texture between them
        // keeps them in separate batches. This shows that leaving blending off for one draw does
        // not stick for the next.
        Quad(FakeTexture(1));
        auto* v =
            static_cast<Vertex24*>(AllocBatchVertices(kPrimTriangleList, texture, kVertexFormatTextured, 3));
        for (int i = 0; i < 3; ++i)
            v[i] = {0.0f, 0.0f, 0x7FFFFFFFu, 0.0f, 0.0f, 0.0f};
        FlushBatch();
        const std::vector<bool> expected = {c.blending, false, true};
        EXPECT_EQ(device.blendAtDraws, expected) << c.name;
        // The texture can go only now that the last batch naming it has been flushed.
        FreeDeviceTexture(texture);
        FreeDefaultTextures();
        EndBatchFrame();
    }
}

TEST_F(BatchTest, AFanIsCopiedAsTriangleList) {
    Primitive(kPrimTriangleFan, 5);
    FlushBatch();
    ASSERT_NE(device.mapped, nullptr);
    // Vertex 0 is shared by all three triangles of the five-vertex fan: (0,1,2), (0,2,3) and
    // (0,3,4). As u holds the vertex number, comparing u shows which source vertex was copied to
    // each place.
    const int expected[9] = {0, 1, 2, 0, 2, 3, 0, 3, 4};
    for (int i = 0; i < 9; ++i) {
        Vertex24 v;
        std::memcpy(&v, device.mapped + i * sizeof v, sizeof v);
        EXPECT_EQ(v.u, static_cast<float>(expected[i])) << "vertex " << i;
    }
}

TEST_F(BatchTest, TheRingMapsDiscardFirstAndNoOverwriteAfter) {
    Quad(FakeTexture(1));
    FlushBatch();
    Quad(FakeTexture(2));
    FlushBatch();
    // Only the ring's buffer creation, maps and vertex bindings are kept; the size in the first
    // prefix leaves out buffers of other sizes.
    std::vector<std::string> calls;
    for (const std::string& line : device.Lines())
        if (line.rfind("CreateBuffer 589824", 0) == 0 || line.rfind("Map", 0) == 0 ||
            line.rfind("SetVertexBuffer", 0) == 0)
            calls.push_back(line);
    ASSERT_FALSE(calls.empty());
    // The id is whatever follows the last space of the creation line, so the expected lines do not
    // depend on how ids are handed out.
    const std::string id = calls[0].substr(calls[0].rfind(' ') + 1);
    // The first batch maps with mode 1 and binds at offset 0. The second maps the same buffer with
    // mode 2 and binds at 144, just behind the 6 x 24 bytes already written, which the first draw
    // may still be reading.
    const std::vector<std::string> expected = {
        "CreateBuffer 589824 1 2 -> " + id,  "Map " + id + " 1 -> 0",
        "SetVertexBuffer " + id + " 24 0",   "Map " + id + " 2 -> 0",
        "SetVertexBuffer " + id + " 24 144",
    };
    EXPECT_EQ(calls, expected) << device.Text();
}

// One batch of 16384 vertices of 36 bytes: exactly the smallest buffer.
void FullBatch() {
    // The maximum for a single request, 16384; at 36 bytes each that is 589824 bytes, so nothing
    // fits behind this batch in a buffer of that size.
    const int32_t n = GetMaxBatchVertices();
    auto* v =
        static_cast<uint8_t*>(AllocBatchVertices(kPrimTriangleList, FakeTexture(1), kVertexFormatNormal, n));
    std::memset(v, 0, static_cast<size_t>(n) * 36);
    FlushBatch();
}

TEST_F(BatchTest, ABufferIsReusedOnlyInALaterFrame) {
    FullBatch();
    ASSERT_EQ(device.Count("CreateBuffer 589824 1 2"), 1u) << device.Text();
    // The creation line comes first in the record because SetUp cleared it; the id is its last
    // word.
    const std::string first = device.Lines()[0].substr(device.Lines()[0].rfind(' ') + 1);
    // The only buffer is full and was written in this frame: the ring grows.
    Quad(FakeTexture(1));
    FlushBatch();
    EXPECT_EQ(device.Count("CreateBuffer 589824 1 2"), 2u) << device.Text();
    // Without the end of the frame the first buffer would still count as written in the current
    // frame, and the full batch below would need a third buffer.
    EndBatchFrame();
    // Next frame: the quad fits behind the last one in the second buffer; the
    // full batch does not, and the walk takes the first buffer, written only
    // in the last frame, from its start.
    device.ClearLines();
    Quad(FakeTexture(1));
    FlushBatch();
    FullBatch();
    EXPECT_EQ(device.Count("CreateBuffer"), 0u) << device.Text();
    EXPECT_EQ(device.Count("Map " + first + " 1 -> 0"), 1u) << device.Text();
    EXPECT_EQ(device.Count("SetVertexBuffer " + first + " 36 0"), 1u) << device.Text();
    // Of the two maps one is the full batch's in the first buffer, so the other is the quad's in
    // the second buffer.
    EXPECT_EQ(device.Count("Map"), 2u);
    EXPECT_EQ(device.Count("Map " + first), 1u);
    EXPECT_EQ(GetBatchCounters().buffersCreated, 2u);
}

TEST_F(BatchTest, ABatchLargerThanTheSmallestBufferGetsABufferOfItsSize) {
    // A fan of 16384 vertices of 36 bytes becomes 3 x 16382 vertices.
    auto* v = static_cast<uint8_t*>(
        AllocBatchVertices(kPrimTriangleFan, FakeTexture(1), kVertexFormatNormal, GetMaxBatchVertices()));
    // The caller fills just the 16384 fan vertices; the batcher does the expansion. The result is
    // 49146 x 36 = 1769256 bytes, well above 589824, and the buffer is expected at exactly that
    // size, not rounded up.
    std::memset(v, 0, static_cast<size_t>(GetMaxBatchVertices()) * 36);
    FlushBatch();
    EXPECT_EQ(device.Count("CreateBuffer " + std::to_string(3 * 16382 * 36) + " 1 2"), 1u) << device.Text();
    EXPECT_EQ(device.Draws(), std::vector<std::string>{"Draw 4 49146 0"});
}

TEST_F(BatchTest, QuadListsShareOneIndexBufferThatGrowsForALargerBatch) {
    // The first quad batch makes the index buffer (32-bit indices for 6144
    // quads, immutable); later batches and frames bind the same one.
    const std::string made = "CreateBuffer " + std::to_string(6144 * 6 * 4) + " 2 1 -> ";
    // One quad and then two, in different frames, so that the index buffer has to outlive the
    // frame that made it.
    Primitive(kPrimQuadList, 4);
    FlushBatch();
    EndBatchFrame();
    Primitive(kPrimQuadList, 8);
    FlushBatch();
    ASSERT_EQ(device.Count(made), 1u) << device.Text();
    // The id is what follows the creation prefix; it is needed to check the bindings here and the
    // release further down.
    std::string indices;
    for (const std::string& line : device.Lines())
        if (line.rfind(made, 0) == 0) indices = line.substr(made.size());
    EXPECT_EQ(device.Count("SetIndexBuffer " + indices), 2u) << device.Text();
    EXPECT_EQ(device.Draws(), (std::vector<std::string>{"DrawIndexed 4 6 0", "DrawIndexed 4 12 0"}));

    // Once a large batch of the 36-byte layout has grown the block to 1 MiB,
    // a batch of 8192 quads fits in it and gets an index buffer of its size;
    // the old one goes.
    auto* normal = static_cast<uint8_t*>(
        AllocBatchVertices(kPrimTriangleList, FakeTexture(1), kVertexFormatNormal, GetMaxBatchVertices()));
    // The format constant itself serves as the number of bytes per vertex here.
    std::memset(normal, 0, static_cast<size_t>(GetMaxBatchVertices()) * kVertexFormatNormal);
    FlushBatch();
    device.ClearLines();
    // The two requests join into one batch of 32768 vertices, 786432 bytes at 24 each. That is
    // 8192 quads and 49152 indices, more than the 6144 quads the first index buffer covers.
    Primitive(kPrimQuadList, GetMaxBatchVertices());
    Primitive(kPrimQuadList, GetMaxBatchVertices());
    FlushBatch();
    EXPECT_EQ(device.Count("CreateBuffer " + std::to_string(8192 * 6 * 4) + " 2 1"), 1u) << device.Text();
    EXPECT_EQ(device.Count("ReleaseBuffer " + indices), 1u) << device.Text();
    EXPECT_EQ(device.Draws(), std::vector<std::string>{"DrawIndexed 4 49152 0"});
}

TEST_F(BatchTest, ALongRunIsSplitWhereTheBlockIsFull) {
    // The first block is 1 MiB (the power of two from 0x90000): 7281 quads
    // of 24-byte vertices.
    for (int i = 0; i < 8000; ++i)
        Quad(FakeTexture(1));
    FlushBatch();
    // 1048576 / 24 gives room for 43690 vertices, but a quad is not split, so the first batch ends
    // at 7281 x 6 = 43686. The other 719 quads make 4314 vertices, and both add up to 8000 x 6 =
    // 48000.
    const std::vector<std::string> expected = {"Draw 4 43686 0", "Draw 4 4314 0"};
    EXPECT_EQ(device.Draws(), expected);
    ASSERT_NE(device.mapped, nullptr);
    Vertex24 last;
    // The second batch is at the start of a second ring buffer.
    std::memcpy(&last, device.mapped + 4313 * sizeof last, sizeof last);
    EXPECT_EQ(last.u, 5.0f);
    EXPECT_EQ(GetBatchCounters().largestBatch, 43686u);
}

TEST_F(BatchTest, TheBlockGrowsForAWideFormat) {
    // 64-byte vertices: 9216 fit in the first block; 16384 make it grow.
    VertexFormat* wide = CreateVertexFormat();
    // The bit takes the values 1, 2, 4 and 8: one position and three texture coordinates of four
    // floats, 4 x 16 = 64 bytes.
    for (uint32_t bit = 1; bit <= 8; bit <<= 1)
        AddVertexFormatElement(wide, kVertexTypeFloat4,
                               bit == 1 ? kVertexUsagePosition : kVertexUsageTexCoord, bit);
    const int32_t id = EndVertexFormat(wide);
    ASSERT_EQ(wide->stride, 64u);
    const int32_t n = GetMaxBatchVertices();
    auto* v = static_cast<uint8_t*>(AllocBatchVertices(kPrimPointList, nullptr, id, n));
    // Writes all 16384 x 64 = 1048576 bytes, up to the very end of the grown block.
    std::memset(v, 7, static_cast<size_t>(n) * 64);
    EXPECT_EQ(g_Batch.blockBytes, 0x100000u);
    // The capacity is counted in vertices of the current format: 0x100000 / 64 = 16384.
    EXPECT_EQ(g_Batch.capacity, 16384u);
    FlushBatch();
    // The formats are freed after the flush, since the open batch still refers to this one by its
    // id.
    FreeAllVertexFormats();
}

TEST_F(BatchTest, EndOfFrameCountsTheFramesVertices) {
    Quad(FakeTexture(1));
    Quad(FakeTexture(2));
    FlushBatch();
    // Both batches count toward the frame, 6 + 6. Ending the frame sets the running count to 0 but
    // keeps 12 as the largest frame.
    EXPECT_EQ(GetBatchCounters().frameVertices, 12u);
    EndBatchFrame();
    EXPECT_EQ(GetBatchCounters().frameVertices, 0u);
    EXPECT_EQ(GetBatchCounters().largestFrame, 12u);
    EXPECT_EQ(g_Batch.frameNumber, 2u);
}

TEST_F(BatchTest, FlushWithoutABatchStillHandsOverTheStates) {
    Quad(FakeTexture(1));
    FlushBatch();
    // The first flush drew, so its states have been applied and no group is left dirty; whatever
    // is dirty later comes from the preset change.
    ASSERT_EQ(GetDeviceStateDirtyGroups(), 0u);
    device.ClearLines();
    SetBlendModePreset(1);
    FlushBatch();
    EXPECT_FALSE(g_RenderStateManager.AnyDirty());
    // The change has moved from the render state manager into the blend group, and it stays dirty
    // there because no draw has come to apply it.
    EXPECT_EQ(GetDeviceStateDirtyGroups(), kCacheGroupBlend);
    EXPECT_TRUE(device.Draws().empty());
}

TEST_F(BatchTest, FormatsAndTheirPrograms) {
    VertexFormat* colour = CreateVertexFormat();
    AddVertexFormatElement(colour, kVertexTypeFloat3, kVertexUsagePosition, 1);
    AddVertexFormatElement(colour, kVertexTypeColour, kVertexUsageColour, 2);
    const int32_t colourId = EndVertexFormat(colour);
    // A format with a texture coordinate and no position: it gets an id like the others, and is
    // refused only when it is drawn.
    VertexFormat* odd = CreateVertexFormat();
    AddVertexFormatElement(odd, kVertexTypeFloat2, kVertexUsageTexCoord, 1);
    const int32_t oddId = EndVertexFormat(odd);
    ASSERT_NE(colourId & kCustomVertexFormatBit, 0);

    struct FormatCase {
        int32_t format;
        const char* console; // what the draw writes
        bool drawn;
    } const cases[] = {
        {kVertexFormatColour, "", true},
        {kVertexFormatTextured, "", true},
        {kVertexFormatNormal, "", true},
        {colourId, "", true},
        {oddId, "Draw failed due to invalid input layout\n", false},
        {kCustomVertexFormatBit | 0x777, "Invalid vertex format: 0x1000777\n", false},
    };
    for (const FormatCase& c : cases) {
        // The capture lives for one pass of the loop, so the text compared below comes from this
        // format alone.
        misc_test::ConsoleCapture console;
        device.ClearLines();
        auto* v = static_cast<uint8_t*>(AllocBatchVertices(kPrimTriangleList, nullptr, c.format, 3));
        // Even a refused format must get memory that can be written, since callers fill it before
        // the flush finds the error. Where the stride comes back as 0, the test writes 36 bytes a
        // vertex.
        std::memset(v, 0,
                    3 * static_cast<size_t>(BatchFormatStride(c.format) ? BatchFormatStride(c.format) : 36));
        FlushBatch();
        EXPECT_EQ(console.Joined(), c.console) << std::hex << c.format;
        EXPECT_EQ(device.Draws().size(), c.drawn ? 1u : 0u) << std::hex << c.format << "\n" << device.Text();
    }
    // The custom format's layout is made once.
    device.ClearLines();
    // The table above has already drawn with this format, so even the first of these two draws
    // must find its layout made. The vertices are left unwritten because the layout count is all
    // that matters.
    for (int i = 0; i < 2; ++i) {
        AllocBatchVertices(kPrimTriangleList, nullptr, colourId, 3);
        FlushBatch();
    }
    EXPECT_EQ(device.Count("CreateInputLayout"), 0u) << device.Text();
    FreeAllVertexFormats();
}

TEST_F(BatchTest, InputElementsOfAFormat) {
    VertexFormat* format = CreateVertexFormat();
    AddVertexFormatElement(format, kVertexTypeFloat3, kVertexUsagePosition, 1);
    AddVertexFormatElement(format, kVertexTypeColour, kVertexUsageColour, 2);
    AddVertexFormatElement(format, kVertexTypeFloat2, kVertexUsageTexCoord, 4);
    AddVertexFormatElement(format, kVertexTypeFloat2, kVertexUsageTexCoord, 8);
    // Usage 7 and, on the next line, type 9 and usage 8 are given as plain numbers; the table
    // below expects them as PSize, Float4 and Tangent.
    AddVertexFormatElement(format, kVertexTypeUByte4, 7, 16);
    AddVertexFormatElement(format, 9, 8, 32);
    EndVertexFormat(format);
    // Offsets are the running sum of the sizes before them: 12 for the position, 4 for the colour,
    // 8 for each texture coordinate and 4 for the bytes, giving 12, 16, 24, 32 and 36. The index
    // counts repeats of one semantic, so the second texture coordinate has 1.
    struct Expected {
        GpuSemantic semantic;
        uint8_t index;
        GpuVertexFormat type;
        uint32_t offset;
    } const expected[] = {
        {GpuSemantic::Position, 0, GpuVertexFormat::Float3, 0},
        {GpuSemantic::Colour, 0, GpuVertexFormat::UByte4Norm, 12},
        {GpuSemantic::TexCoord, 0, GpuVertexFormat::Float2, 16},
        {GpuSemantic::TexCoord, 1, GpuVertexFormat::Float2, 24},
        {GpuSemantic::PSize, 0, GpuVertexFormat::UByte4Uint, 32},
        {GpuSemantic::Tangent, 0, GpuVertexFormat::Float4, 36},
    };
    // An assertion that ends the test, because the loop below reads through this pointer.
    ASSERT_NE(format->inputElements, nullptr);
    for (int i = 0; i < 6; ++i) {
        const GpuInputElement& e = format->inputElements[i];
        EXPECT_EQ(e.semantic, expected[i].semantic) << i;
        EXPECT_EQ(e.semanticIndex, expected[i].index) << i;
        EXPECT_EQ(e.format, expected[i].type) << i;
        EXPECT_EQ(e.offset, expected[i].offset) << i;
    }
    FreeAllVertexFormats();
}

} // namespace
