// The device state cache on the recording device: lazy objects per dirty
// group, objects kept by description, the constant buffers and their
// contents, samplers only for stages with a texture, save, restore, release.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../Run/MiscTestSupport.h"
#include "Graphics/GraphicsRenderState.h"
#include "Graphics/GraphicsStateCache.h"
#include "Platform/Graphics/GpuDevice.h"
#include "Platform/Graphics/GpuDeviceRecording.h"

namespace {

// Keeps the bytes of the last update of every buffer.
class ContentsDevice : public GpuDeviceRecording {
public:
    // Each update replaces the stored bytes and the offset is not used, which fits the cache's
    // full-size updates at offset 0. The base call keeps the update in the log that the tests
    // compare.
    void UpdateBuffer(GpuBuffer buffer, uint32_t offset, const void* data, uint32_t bytes) override {
        std::vector<uint8_t>& copy = m_contents[buffer.id];
        copy.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + bytes);
        (void)offset;
        GpuDeviceRecording::UpdateBuffer(buffer, offset, data, bytes);
    }
    // The last contents written to a buffer of this many bytes.
    std::vector<uint8_t> Contents(uint32_t bytes) const {
        // A buffer is picked by its size, which works because the cache's four sizes differ: 192,
        // 16, 528 and 32 bytes. If two buffers had the same size, the one with the lower id would
        // win.
        for (const auto& [id, copy] : m_contents)
            if (copy.size() == bytes) return copy;
        return {};
    }
    float FloatAt(uint32_t bytes, uint32_t offset) const {
        const std::vector<uint8_t> copy = Contents(bytes);
        // The start value stays when the buffer does not exist or is too short, so a missing
        // update fails a comparison instead of passing as 0.
        float f = -12345.0f;
        if (offset + 4 <= copy.size()) std::memcpy(&f, copy.data() + offset, 4);
        return f;
    }
    int32_t IntAt(uint32_t bytes, uint32_t offset) const {
        return std::bit_cast<int32_t>(FloatAt(bytes, offset));
    }

private:
    std::map<uint32_t, std::vector<uint8_t>> m_contents;
};

// Refuses every blend state and sampler.
class RefusingDevice : public GpuDeviceRecording {
public:
    // Two different codes, so that the console text tells the failures apart. The output parameter
    // is left unwritten.
    GpuResult CreateBlendState(const GpuBlendDesc&, GpuBlendState*) override { return kGpuErrorOutOfMemory; }
    GpuResult CreateSamplerState(const GpuSamplerDesc&, GpuSamplerState*) override { return kGpuErrorFail; }
};

uint32_t Bits(float f) {
    return std::bit_cast<uint32_t>(f);
}

class StateCacheTest : public ::testing::Test {
protected:
    // The cache starts from values of its own, for example source blend 2 where the manager has 5.
    // ApplyAll sends the manager's whole state over so that the two agree before the first draw.
    void SetUp() override {
        SetGpuDevice(&device);
        RenderState_ResetState();
        StateCache_ResetState();
        ResetDeviceStateCache();
        rs.ApplyAll();
    }
    // The cache lets go of its objects while the device that made them is still set. The device is
    // a member of the test and dies with it, so the global pointer is cleared, and so are the
    // texture flags of the stages.
    void TearDown() override {
        ReleaseDeviceStateCache();
        SetGpuDevice(nullptr);
        for (int32_t stage = 0; stage < 8; ++stage)
            SetDeviceStageTextureBound(stage, false);
        StateCache_ResetState();
        RenderState_ResetState();
    }
    // What the batcher does around a draw: the states set reach the cache,
    // the draw applies it.
    void Draw(bool builtinPrograms = true) {
        rs.Flush();
        ApplyDeviceStateCache(builtinPrograms);
    }
    // The first draw after start-up, then a clean log.
    void FirstDraw() {
        Draw();
        device.ClearLines();
    }

    ContentsDevice device;
    RenderStateManager& rs = g_RenderStateManager;
};

// The constant buffers come first, then blend, depth-stencil, rasterizer and samplers. The sizes
// follow from the contents: three matrices of 64 bytes make 192, and 16 bytes of ambient light
// plus two sets of eight 32-byte lights make 528. The second draw logs nothing because no group is
// dirty.
TEST_F(StateCacheTest, TheFirstDrawMakesEveryStateObjectOnce) {
    Draw();
    const std::vector<std::string> expected = {
        "CreateBuffer 192 3 0 -> 1",
        "UpdateBuffer 1 0 192",
        "SetConstantBuffer 0 0 1",
        "CreateBuffer 16 3 0 -> 2",
        "UpdateBuffer 2 0 16",
        "SetConstantBuffer 0 1 2",
        "CreateBuffer 528 3 0 -> 3",
        "UpdateBuffer 3 0 528",
        "SetConstantBuffer 0 2 3",
        "CreateBuffer 32 3 0 -> 4",
        "UpdateBuffer 4 0 32",
        "SetConstantBuffer 1 0 4",
        "CreateBlendState en=1 5 6 1 5 6 1 mask=15 -> 1",
        "SetBlendState 1",
        "CreateDepthStencilState z=0 zw=1 4 st=0 rm=255 wm=255 1 1 1 8 -> 1",
        "SetDepthStencilState 1 ref=0",
        "CreateRasterizerState 3 1 scissor=1 -> 1",
        "SetRasterizerState 1",
        // Eight equal samplers are one object.
        "CreateSamplerState min=1 mag=1 mip=1 aniso=0 3 3 -> 1",
        "SetSamplers 0 1 1 1 1 1 1 1 1",
    };
    EXPECT_EQ(device.Lines(), expected) << device.Text();
    EXPECT_EQ(GetDeviceStateDirtyGroups(), 0u);
    device.ClearLines();
    Draw();
    EXPECT_TRUE(device.Lines().empty()) << device.Text();
}

TEST_F(StateCacheTest, TwoBlendChangesBetweenDrawsMakeOneObject) {
    FirstDraw();
    rs.SetRenderState(RS_SRCBLEND, 2);
    rs.SetRenderState(RS_DESTBLEND, 2);
    Draw();
    EXPECT_EQ(device.Count("CreateBlendState"), 1u) << device.Text();
    EXPECT_EQ(device.Count("CreateDepthStencilState"), 0u);
    EXPECT_EQ(device.Count("UpdateBuffer"), 0u);
}

// Preset 0 has the same factors as the defaults, 5 and 6, so it finds object 1 from the first
// draw; the second use of preset 1 finds object 2. Only a bind is logged for these.
TEST_F(StateCacheTest, EqualBlendGroupsShareOneObject) {
    FirstDraw();
    SetBlendModePreset(1);
    Draw();
    SetBlendModePreset(0);
    Draw();
    SetBlendModePreset(1);
    Draw();
    const std::vector<std::string> expected = {
        "CreateBlendState en=1 5 2 1 5 2 1 mask=15 -> 2",
        "SetBlendState 2",
        "SetBlendState 1",
        "SetBlendState 2",
    };
    EXPECT_EQ(device.Lines(), expected) << device.Text();
}

TEST_F(StateCacheTest, BlendStatesMapTheirCodes) {
    struct Case {
        const char* what;
        std::vector<std::pair<int32_t, uint32_t>> states;
        const char* line;
    };
    // The line reads enable, colour source, destination and equation, then the same three for
    // alpha, then the write mask. Alpha has its own mapping, so destination code 4 is 4 for colour
    // but 6 for alpha. Unknown codes become 1, and the mask keeps its low four bits: 0x35 becomes
    // 5.
    const Case cases[] = {
        {"subtract preset",
         {{RS_SRCBLEND, 1}, {RS_DESTBLEND, 4}, {RS_SRCBLENDALPHA, 1}, {RS_DESTBLENDALPHA, 4}},
         "CreateBlendState en=1 1 4 1 1 6 1 mask=15"},
        {"colour factors become alpha factors",
         {{RS_SRCBLENDALPHA, 3}, {RS_DESTBLENDALPHA, 10}},
         "CreateBlendState en=1 5 6 1 5 8 1 mask=15"},
        {"equations", {{RS_BLENDOP, 1}, {RS_BLENDOPALPHA, 4}}, "CreateBlendState en=1 5 6 3 5 6 5 mask=15"},
        {"unknown codes",
         {{RS_SRCBLEND, 12}, {RS_DESTBLEND, 0}, {RS_BLENDOP, 9}},
         "CreateBlendState en=1 1 1 1 5 6 1 mask=15"},
        {"write mask low bits, blending off",
         {{RS_COLORWRITEENABLE, 0x35}, {RS_BLENDENABLE, 0}},
         "CreateBlendState en=0 5 6 1 5 6 1 mask=5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the defaults again; states left by the case before would show up
        // in its line.
        RenderState_ResetState();
        StateCache_ResetState();
        ReleaseDeviceStateCache();
        FirstDraw();
        for (const auto& [index, value] : c.states)
            rs.SetRenderState(index, value);
        Draw();
        ASSERT_EQ(device.Count("CreateBlendState"), 1u) << device.Text();
        EXPECT_EQ(device.Lines()[0].substr(0, std::strlen(c.line)), c.line) << device.Text();
    }
}

// Comparison code 9 is unknown and becomes 8, stencil operation 9 becomes 1, the enable 5 becomes
// 1, and the read mask keeps its low byte: 0x1234 gives 0x34, which is 52. The reference value is
// not part of the object but goes along with the bind as ref=7.
TEST_F(StateCacheTest, DepthStencilAndRasterizerStatesMapTheirCodes) {
    FirstDraw();
    rs.SetRenderState(RS_ZTESTENABLE, 1);
    rs.SetRenderState(RS_ZWRITEENABLE, 0);
    rs.SetRenderState(RS_ZFUNC, 9);
    rs.SetRenderState(RS_STENCILENABLE, 5);
    rs.SetRenderState(RS_STENCILREADMASK, 0x1234);
    rs.SetRenderState(RS_STENCILWRITEMASK, 0x0F);
    rs.SetRenderState(RS_STENCILFAIL, 3);
    rs.SetRenderState(RS_STENCILZFAIL, 9);
    rs.SetRenderState(RS_STENCILPASS, 8);
    rs.SetRenderState(RS_STENCILFUNC, 6);
    rs.SetRenderState(RS_STENCILREF, 7);
    rs.SetRenderState(RS_FILLMODE, 1);
    rs.SetRenderState(RS_CULLMODE, 1);
    Draw();
    const std::vector<std::string> expected = {
        "CreateDepthStencilState z=1 zw=0 8 st=1 rm=52 wm=15 3 1 8 6 -> 2",
        "SetDepthStencilState 2 ref=7",
        "CreateRasterizerState 2 2 scissor=1 -> 2",
        "SetRasterizerState 2",
    };
    EXPECT_EQ(device.Lines(), expected) << device.Text();
    device.ClearLines();
    rs.SetRenderState(RS_FILLMODE, 7);
    rs.SetRenderState(RS_CULLMODE, 2);
    Draw();
    EXPECT_EQ(device.Lines()[0], "CreateRasterizerState 3 3 scissor=1 -> 3");
}

TEST_F(StateCacheTest, MappingTables) {
    struct Case {
        int32_t code;
        int blend, alphaBlend, equation, comparison, stencilOp;
    };
    // Each row gives one code and its five results. Codes without an entry fall back to 1, or to 8
    // for comparisons. The alpha column differs from the colour one at 3, 4, 9 and 10, which
    // become 5, 6, 7 and 8; the rows -1 and 16 lie just outside the tables.
    const Case cases[] = {
        {-1, 1, 1, 1, 8, 1},   {0, 1, 1, 1, 8, 1},  {1, 1, 1, 3, 1, 1},  {2, 2, 2, 2, 2, 2},
        {3, 3, 5, 4, 3, 3},    {4, 4, 6, 5, 4, 4},  {5, 5, 5, 1, 5, 5},  {6, 6, 6, 1, 6, 6},
        {7, 7, 7, 1, 7, 7},    {8, 8, 8, 1, 8, 8},  {9, 9, 7, 1, 8, 1},  {10, 10, 8, 1, 8, 1},
        {11, 11, 11, 1, 8, 1}, {12, 1, 1, 1, 8, 1}, {13, 1, 1, 1, 8, 1}, {14, 14, 14, 1, 8, 1},
        {15, 15, 15, 1, 8, 1}, {16, 1, 1, 1, 8, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(static_cast<int>(MapBlendFactor(c.code)), c.blend);
        EXPECT_EQ(static_cast<int>(MapAlphaBlendFactor(c.code)), c.alphaBlend);
        EXPECT_EQ(static_cast<int>(MapBlendEquation(c.code)), c.equation);
        EXPECT_EQ(static_cast<int>(MapComparison(c.code)), c.comparison);
        EXPECT_EQ(static_cast<int>(MapStencilOp(c.code)), c.stencilOp);
    }
}

// A draw with a user shader does not upload the built-in constants, so their groups stay dirty,
// while the blend state is still applied. FOGENABLE marks both material groups. The later built-in
// draw sends the four buffers though no state changed in between.
TEST_F(StateCacheTest, AUserShaderDrawLeavesTheBuiltinConstantsPending) {
    FirstDraw();
    rs.SetRenderState(RS_FOGENABLE, 1);
    rs.SetRenderState(RS_SRCBLEND, 2);
    float slots[80] = {};
    SetDeviceStateMatrices(slots);
    MarkDeviceStateDirty(kCacheGroupLighting);
    Draw(false);
    EXPECT_EQ(device.Count("UpdateBuffer"), 0u) << device.Text();
    EXPECT_EQ(device.Count("CreateBlendState"), 1u);
    EXPECT_EQ(GetDeviceStateDirtyGroups(), kCacheGroupMatrices | kCacheGroupPixelMaterial |
                                               kCacheGroupVertexMaterial | kCacheGroupLighting);
    device.ClearLines();
    Draw();
    // Matrices, vertex material, lighting, pixel material, in that order.
    const std::vector<std::string> expected = {
        "UpdateBuffer 1 0 192", "SetConstantBuffer 0 0 1", "UpdateBuffer 2 0 16", "SetConstantBuffer 0 1 2",
        "UpdateBuffer 3 0 528", "SetConstantBuffer 0 2 3", "UpdateBuffer 4 0 32", "SetConstantBuffer 1 0 4",
    };
    EXPECT_EQ(device.Lines(), expected) << device.Text();
    EXPECT_EQ(GetDeviceStateDirtyGroups(), 0u);
}

TEST_F(StateCacheTest, MaterialConstantsFollowTheStates) {
    struct Case {
        const char* what;
        float fogStart, fogEnd;
        uint32_t fogColour, alphaRef, lighting;
        float rcpRange;
        float red, green, blue, ref;
    };
    // The reciprocal range is 1 / (end - start): 10 to 20 gives 0.1, while equal or reversed
    // distances give 1. The fog colour has red in its low byte, so 0xFF336699 gives red 0x99,
    // green 0x66 and blue 0x33, each divided by 255.
    const Case cases[] = {
        {"equal fog distances", 5.0f, 5.0f, 0x0000FF, 0, 0, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f},
        {"reversed distances", 20.0f, 10.0f, 0x00FF00, 255, 1, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f},
        {"a range of ten", 10.0f, 20.0f, 0xFF336699, 128, 1, 0.1f, 0x99 / 255.0f, 0x66 / 255.0f,
         0x33 / 255.0f, 128 / 255.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rs.SetRenderState(RS_FOGENABLE, 1);
        rs.SetRenderState(RS_ALPHATESTENABLE, 1);
        rs.SetRenderState(RS_FOGSTART, Bits(c.fogStart));
        rs.SetRenderState(RS_FOGEND, Bits(c.fogEnd));
        rs.SetRenderState(RS_FOGCOLOR, c.fogColour);
        rs.SetRenderState(RS_ALPHATESTREF, c.alphaRef);
        rs.SetRenderState(RS_LIGHTING, c.lighting);
        Draw();
        EXPECT_EQ(device.IntAt(16, 0), static_cast<int32_t>(c.lighting));
        EXPECT_EQ(device.IntAt(16, 4), 1);
        EXPECT_EQ(device.FloatAt(16, 8), c.fogStart);
        EXPECT_FLOAT_EQ(device.FloatAt(16, 12), c.rcpRange);
        EXPECT_EQ(device.IntAt(32, 0), 1);
        EXPECT_FLOAT_EQ(device.FloatAt(32, 4), c.red);
        EXPECT_FLOAT_EQ(device.FloatAt(32, 8), c.green);
        EXPECT_FLOAT_EQ(device.FloatAt(32, 12), c.blue);
        EXPECT_EQ(device.IntAt(32, 16), 1);
        EXPECT_FLOAT_EQ(device.FloatAt(32, 20), c.ref);
    }
}

TEST_F(StateCacheTest, MatrixAndLightingConstants) {
    FirstDraw();
    float slots[80];
    // Each float holds its own index: slot 2 starts at 32 and slot 3 at 48, and the last float of
    // slot 4 is 79, at byte 47 * 4 = 188.
    for (int32_t i = 0; i < 80; ++i)
        slots[i] = static_cast<float>(i);
    SetDeviceStateMatrices(slots);
    DeviceLights& lights = GetDeviceLights();
    lights.ambient[0] = 0.5f;
    lights.lights[0] = {0, {1.0f, 0.5f, 0.25f, 1.0f}, {0.0f, 0.0f, 1.0f}, 0.0f, 1};
    lights.lights[3] = {1, {0.0f, 1.0f, 0.0f, 1.0f}, {10.0f, 20.0f, 30.0f}, 40.0f, 1};
    lights.lights[5] = {1, {1.0f, 1.0f, 1.0f, 1.0f}, {1.0f, 2.0f, 3.0f}, 4.0f, 0}; // disabled
    // The lights were changed through a reference, which the cache cannot notice, so the group has
    // to be marked by hand.
    MarkDeviceStateDirty(kCacheGroupLighting);
    Draw();
    // World, world x view, world x view x projection: slots 2, 3, 4.
    EXPECT_EQ(device.FloatAt(192, 0), 32.0f);
    EXPECT_EQ(device.FloatAt(192, 64), 48.0f);
    EXPECT_EQ(device.FloatAt(192, 188), 79.0f);
    // After 16 bytes of ambient light come eight directional entries of 32 bytes and then eight
    // point entries. Words 0 to 2 are the position or direction, 3 the range, 4 to 7 the colour:
    // the range of point light 3 is at 16 + 256 + 96 + 12 = 380.
    auto entry = [&](bool point, int32_t i, int32_t word) {
        return device.FloatAt(528, 16 + (point ? 256 : 0) + 32 * i + 4 * word);
    };
    EXPECT_EQ(device.FloatAt(528, 0), 0.5f);
    EXPECT_EQ(device.FloatAt(528, 12), 1.0f);
    // Directional light 0.
    EXPECT_EQ(entry(false, 0, 2), 1.0f);
    EXPECT_EQ(entry(false, 0, 4), 1.0f);
    EXPECT_EQ(entry(false, 0, 5), 0.5f);
    // Point light 3; its directional entry is unused.
    EXPECT_EQ(entry(true, 3, 0), 10.0f);
    EXPECT_EQ(entry(true, 3, 3), 40.0f);
    EXPECT_EQ(entry(true, 3, 5), 1.0f);
    EXPECT_EQ(entry(false, 3, 1), 1.0f);
    EXPECT_EQ(entry(false, 3, 5), 0.0f);
    // An unused entry: posdir (0, 1, 0), range 1, colour 0.
    for (bool point : {false, true}) {
        EXPECT_EQ(entry(point, 5, 0), 0.0f);
        EXPECT_EQ(entry(point, 5, 1), 1.0f);
        EXPECT_EQ(entry(point, 5, 3), 1.0f);
        EXPECT_EQ(entry(point, 5, 4), 0.0f);
        EXPECT_EQ(entry(point, 5, 7), 0.0f);
    }
}

TEST_F(StateCacheTest, SamplersAreMadeOnlyForStagesWithATexture) {
    FirstDraw();
    rs.SetSamplerState(3, SS_ADDRESSU, 0);
    Draw();
    EXPECT_EQ(device.Count("CreateSamplerState"), 0u) << device.Text();
    EXPECT_EQ(device.Count("SetSamplers"), 0u);
    // The change stayed pending while stage 3 had no texture, and binding one is enough to let it
    // through at the next draw. The set call then carries stages 0 to 3, the first three still on
    // object 1.
    SetDeviceStageTextureBound(3, true);
    Draw();
    const std::vector<std::string> expected = {
        "CreateSamplerState min=1 mag=1 mip=1 aniso=0 1 3 -> 2",
        "SetSamplers 0 1 1 1 2",
    };
    EXPECT_EQ(device.Lines(), expected) << device.Text();
    device.ClearLines();
    // Bound now: a change reaches the device at the next draw.
    rs.SetSamplerState(3, SS_MIPFILTER, 2);
    rs.SetSamplerState(3, SS_MAGFILTER, 1);
    Draw();
    ASSERT_FALSE(device.Lines().empty());
    EXPECT_EQ(device.Lines()[0], "CreateSamplerState min=0 mag=0 mip=0 aniso=1 1 3 -> 3");
}

TEST_F(StateCacheTest, RestoreBringsTheSavedValuesBackAndMarksTheStateGroups) {
    FirstDraw();
    SaveDeviceStateCache();
    SetBlendModePreset(1);
    rs.SetRenderState(RS_CULLMODE, 2);
    rs.Flush();
    EXPECT_EQ(GetDeviceStateValues().destBlend, 2);
    // Restore puts the values back into the cache and marks the state groups dirty, so the next
    // apply binds the blend state again. Object 1 still matches the restored blend values, so none
    // is created.
    RestoreDeviceStateCache();
    EXPECT_EQ(GetDeviceStateValues().destBlend, 6);
    EXPECT_EQ(GetDeviceStateValues().cullMode, 0);
    EXPECT_EQ(GetDeviceStateDirtyGroups() & kCacheGroupsStates, kCacheGroupsStates);
    ApplyDeviceStateCache(true);
    EXPECT_EQ(device.Count("CreateBlendState"), 0u) << device.Text();
    EXPECT_EQ(device.Count("SetBlendState 1"), 1u);
}

TEST_F(StateCacheTest, StartValuesAndTheValuesOfIgnoredStates) {
    FirstDraw();
    ResetDeviceStateCache();
    const DeviceStateValues& v = GetDeviceStateValues();
    EXPECT_EQ(v.srcBlend, 2);
    EXPECT_EQ(v.destBlend, 1);
    EXPECT_EQ(v.srcBlendAlpha, 2);
    EXPECT_EQ(v.destBlendAlpha, 1);
    EXPECT_EQ(v.lighting, 1);
    EXPECT_EQ(v.blendEnable, 0);
    EXPECT_EQ(v.depthEnable, 1);
    EXPECT_EQ(v.fillMode, 3);
    EXPECT_EQ(GetDeviceStateDirtyGroups(), kCacheGroupsStates);
    ApplyDeviceStateCache(true);
    for (int32_t index : {0, 3, 11, 14, 16, 19, 20, 22, 23, 33, 38}) {
        SetDeviceRenderState(index, 77);
        EXPECT_EQ(GetDeviceStateDirtyGroups(), 0u) << index;
    }
    // This enable is stored as 0 or 1, so 9 becomes 1. The two sampler calls after it are ignored,
    // which leaves depth-stencil as the only dirty group.
    SetDeviceRenderState(RS_STENCILENABLE, 9);
    EXPECT_EQ(v.stencilEnable, 1);
    SetDeviceSamplerState(0, SS_MIPENABLE, 5);
    SetDeviceSamplerState(8, 0, 5);
    EXPECT_EQ(GetDeviceStateDirtyGroups(), kCacheGroupDepthStencil);
}

// One sampler release covers the eight stages, because they share an object. Release also makes
// the groups pending again: the draw after it creates the objects anew with no state set in
// between.
TEST_F(StateCacheTest, ReleaseLetsTheNextDrawMakeEverythingAgain) {
    FirstDraw();
    ReleaseDeviceStateCache();
    EXPECT_EQ(device.Count("ReleaseBlendState"), 1u);
    EXPECT_EQ(device.Count("ReleaseDepthStencilState"), 1u);
    EXPECT_EQ(device.Count("ReleaseRasterizerState"), 1u);
    EXPECT_EQ(device.Count("ReleaseSamplerState"), 1u);
    EXPECT_EQ(device.Count("ReleaseBuffer"), 4u);
    device.ClearLines();
    Draw();
    EXPECT_EQ(device.Count("CreateBlendState"), 1u) << device.Text();
    EXPECT_EQ(device.Count("CreateRasterizerState"), 1u);
    EXPECT_EQ(device.Count("CreateBuffer"), 4u);
}

TEST_F(StateCacheTest, AFailedCreationIsReportedAndBindsNothing) {
    ReleaseDeviceStateCache();
    RefusingDevice refusing;
    SetGpuDevice(&refusing);
    misc_test::ConsoleCapture console;
    // A refused sampler is not remembered, so the eight equal stages try eight times, where one
    // object would have served them. A failed object is bound as id 0 and the draw goes on to the
    // next group.
    Draw();
    // What was made on the refusing device is released there, before the pointer changes back and
    // the local device goes out of scope.
    ReleaseDeviceStateCache();
    SetGpuDevice(&device);
    // The blend state, then the sampler of each of the eight stages.
    ASSERT_EQ(console.Get().size(), 9u) << console.Joined();
    EXPECT_EQ(console.Get()[0].rfind("Win32 function failed: HRESULT: 0x8007000e\n\nCall: "
                                     "GR_D3D_Device->CreateBlendState at line ",
                                     0),
              0u)
        << console.Get()[0];
    EXPECT_EQ(console.Get()[8], "Win32 function failed: HRESULT: 0x80004005\n\nCall:  at line 0 in file \n");
    EXPECT_EQ(refusing.Count("SetBlendState 0"), 1u) << refusing.Text();
    EXPECT_EQ(refusing.Count("SetSamplers 0 0 0 0 0 0 0 0 0"), 1u);
    EXPECT_EQ(refusing.Count("SetRasterizerState 1"), 1u);
}

TEST_F(StateCacheTest, AFullTableKeepsTheBoundObject) {
    FirstDraw();
    // 64 distinct blend states fill the table (the first one is there).
    for (uint32_t n = 1; n < 64; ++n) {
        // Mask n % 16 and source 7 + n / 16 give a different pair for each n: 1 gives (1, 7), 16
        // gives (0, 8) and 63 gives (15, 10). With the object from the first draw that makes 64.
        rs.SetRenderState(RS_COLORWRITEENABLE, n % 16);
        rs.SetRenderState(RS_SRCBLEND, 7 + n / 16);
        Draw();
    }
    EXPECT_EQ(device.Count("CreateBlendState"), 63u);
    EXPECT_EQ(device.Count("ReleaseBlendState"), 0u);
    // The last log line is SetBlendState with its id; cutting off Set and putting Release in front
    // gives the line that must not appear.
    const std::string bound = "Release" + device.Lines().back().substr(3); // ReleaseBlendState <id>
    device.ClearLines();
    // The 65th description finds the table full. The 63 objects that are not bound are released,
    // and the bound one is kept.
    rs.SetRenderState(RS_SRCBLEND, 2);
    Draw();
    EXPECT_EQ(device.Count("ReleaseBlendState"), 63u) << device.Text();
    EXPECT_EQ(std::count(device.Lines().begin(), device.Lines().end(), bound), 0);
    EXPECT_EQ(device.Count("CreateBlendState"), 1u);
    device.ClearLines();
    // The state bound before the table was emptied is still there.
    rs.SetRenderState(RS_SRCBLEND, 10);
    // Source 10 with the mask still at 15 is the description of n = 63, the object that was bound
    // when the table was emptied.
    Draw();
    EXPECT_EQ(device.Count("CreateBlendState"), 0u) << device.Text();
}

} // namespace
