// The render-state manager: the set rule and its dirty bits, the hand-over to
// the device state cache in index order, the saved-state stack with its
// messages, the presets and the texture slots.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../Run/MiscTestSupport.h"
#include "Base/IBuffer.h"
#include "Graphics/GraphicsRenderState.h"
#include "Graphics/GraphicsStateCache.h"

namespace {

// One call from the manager to a sink. Render and sampler calls share this shape so that a single
// list keeps their order relative to each other; for a render call b is stored as 0.
struct HandOver {
    bool sampler;
    int32_t a; // render index, or stage
    int32_t b; // sampler state
    uint32_t value;
};

std::vector<HandOver>& Received() {
    static std::vector<HandOver> calls;
    return calls;
}
void RecordRender(int32_t index, uint32_t value) {
    Received().push_back({false, index, 0, value});
}
void RecordSampler(int32_t stage, int32_t state, uint32_t value) {
    Received().push_back({true, stage, state, value});
}

std::vector<std::pair<int32_t, DeviceTexture*>>& Bound() {
    static std::vector<std::pair<int32_t, DeviceTexture*>> calls;
    return calls;
}
int s_batchFlushes = 0;
void CountBatchFlush() {
    ++s_batchFlushes;
}
// Besides recording the bind, this stores the texture in the manager's slot, so GetStageTexture
// answers with the restored texture after a pop that binds through this link.
void RecordTextureStage(int32_t stage, DeviceTexture* texture) {
    Bound().emplace_back(stage, texture);
    g_RenderStateManager.SetStageTexture(stage, texture);
}

// A made-up address, 64 for n = 1, that is compared but not dereferenced here. n must be at least
// 1, since 0 gives null, the empty slot.
DeviceTexture* FakeTexture(uintptr_t n) {
    return reinterpret_cast<DeviceTexture*>(n * 64);
}

class RenderStateTest : public ::testing::Test {
protected:
    // The recorders go in before Flush so that the defaults reach them and not the real device
    // functions. Flush makes the applied values equal to the wanted ones, so a test starts with no
    // dirty bit, and the second clear drops the 118 calls that this caused.
    void SetUp() override {
        Received().clear();
        Bound().clear();
        s_batchFlushes = 0;
        // Reset by itself keeps state 0 and the two blend equations, so Clear goes first.
        m.Clear();
        m.SetDeviceStateSink({&RecordRender, &RecordSampler});
        m.SetStageTextureLinks({&CountBatchFlush, &RecordTextureStage});
        m.Reset();
        m.Flush();
        Received().clear();
    }
    // The manager is global, so the real device functions have to go back in; otherwise later
    // tests that draw through the state cache would still send their states to the recorders.
    void TearDown() override {
        m.SetDeviceStateSink({&SetDeviceRenderState, &SetDeviceSamplerState});
        m.SetStageTextureLinks({});
        RenderState_ResetState();
    }
    RenderStateManager& m = g_RenderStateManager;
};

// A bit is dirty while the wanted value differs from the applied one, so going back to the applied
// value clears it without a flush. State 6 is applied as 5: setting 2 sets bit 6, and setting 5
// after that clears it again.
TEST_F(RenderStateTest, TheSetRuleChangesOneBitAndAnyDirty) {
    struct Case {
        const char* what;
        bool sampler;
        int32_t a, b;
        std::vector<uint32_t> values; // set one after another
        uint64_t render, sampler0, sampler1;
    };
    // A sampler state's bit is stage * 10 + state, split over two 64-bit words: stage 3 state 5 is
    // bit 35 of word 0, and stage 7 state 9 is bit 79, which is bit 15 of word 1. Without a range
    // check, stage 0 state 10 would land on bit 10, which belongs to stage 1 state 0.
    const Case cases[] = {
        {"to the wanted value", false, 6, 0, {5}, 0, 0, 0},
        {"away from the applied value", false, 6, 0, {2}, 1u << 6, 0, 0},
        {"away and back", false, 6, 0, {2, 5}, 0, 0, 0},
        {"away twice", false, 37, 0, {3, 4}, uint64_t{1} << 37, 0, 0},
        {"sampler stage 3 state 5 away and back", true, 3, 5, {7, 0}, 0, 0, 0},
        {"sampler stage 3 state 5 away", true, 3, 5, {7}, 0, uint64_t{1} << 35, 0},
        {"sampler bit 79", true, 7, 9, {0}, 0, 0, uint64_t{1} << 15},
        {"sampler stage 8 ignored", true, 8, 0, {0}, 0, 0, 0},
        {"sampler state 10 ignored", true, 0, 10, {0}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m.Clear();
        m.Reset();
        m.Flush();
        for (uint32_t value : c.values) {
            if (c.sampler)
                m.SetSamplerState(c.a, c.b, value);
            else
                m.SetRenderState(c.a, value);
        }
        EXPECT_EQ(m.RenderDirtyBits(), c.render);
        EXPECT_EQ(m.SamplerDirtyBits(0), c.sampler0);
        EXPECT_EQ(m.SamplerDirtyBits(1), c.sampler1);
        EXPECT_EQ(m.AnyDirty(), c.render != 0 || c.sampler0 != 0 || c.sampler1 != 0);
    }
}

// Repeating a wanted value must neither clear its own pending bit nor touch the others: ZFUNC
// stays dirty on the second 2, and SRCBLEND, already applied as 5, stays clean.
TEST_F(RenderStateTest, SettingTheWantedValueLeavesOtherDirtyBitsAlone) {
    m.SetRenderState(RS_ZFUNC, 2);
    m.SetSamplerState(1, SS_ADDRESSU, 0);
    const uint64_t render = m.RenderDirtyBits();
    const uint64_t sampler = m.SamplerDirtyBits(0);
    m.SetRenderState(RS_ZFUNC, 2);
    m.SetRenderState(RS_SRCBLEND, 5);
    m.SetSamplerState(1, SS_ADDRESSU, 0);
    EXPECT_EQ(m.RenderDirtyBits(), render);
    EXPECT_EQ(m.SamplerDirtyBits(0), sampler);
    EXPECT_TRUE(m.AnyDirty());
    EXPECT_EQ(m.GetRenderState(RS_ZFUNC), 2u);
}

TEST_F(RenderStateTest, AfterResetOneFlushHandsOverEveryStateInIndexOrder) {
    // SetUp has already applied these same defaults, so the full hand-over below shows that Reset
    // marks states dirty even where the value does not change.
    m.Reset();
    EXPECT_TRUE(m.AnyDirty());
    m.Flush();
    ASSERT_EQ(Received().size(), 38u + 80u);
    for (int32_t i = 0; i < 38; ++i) {
        EXPECT_FALSE(Received()[i].sampler);
        EXPECT_EQ(Received()[i].a, i);
    }
    for (int32_t n = 0; n < 80; ++n) {
        const HandOver& call = Received()[38 + n];
        EXPECT_TRUE(call.sampler);
        EXPECT_EQ(call.a, n / 10);
        EXPECT_EQ(call.b, n % 10);
    }
    // The defaults, a few by value.
    EXPECT_EQ(Received()[RS_SRCBLEND].value, 5u);
    EXPECT_EQ(Received()[RS_ZFUNC].value, 4u);
    EXPECT_EQ(Received()[RS_FOGEND].value, 0x3F800000u);
    EXPECT_EQ(Received()[RS_STENCILWRITEMASK].value, 0xFFFFFFFFu);
    EXPECT_EQ(Received()[38 + SS_MAXMIP].value, 0x41800000u);
    EXPECT_EQ(Received()[38 + SS_MIPENABLE].value, 2u);
    EXPECT_FALSE(m.AnyDirty());
    Received().clear();
    m.Flush();
    EXPECT_TRUE(Received().empty());
}

// The sampler is set first but arrives last, since Flush goes through the render states before the
// samplers and follows index order within them. ZTESTENABLE returns to its applied 0, so three
// calls arrive, not four.
TEST_F(RenderStateTest, FlushHandsOverOnlyTheDirtyStates) {
    m.SetSamplerState(6, SS_MAXANISO, 4);
    m.SetRenderState(RS_CULLMODE, 2);
    m.SetRenderState(RS_BLENDENABLE, 0);
    m.SetRenderState(RS_ZTESTENABLE, 1);
    m.SetRenderState(RS_ZTESTENABLE, 0); // back to applied
    m.Flush();
    ASSERT_EQ(Received().size(), 3u);
    EXPECT_EQ(Received()[0].a, RS_CULLMODE);
    EXPECT_EQ(Received()[1].a, RS_BLENDENABLE);
    EXPECT_TRUE(Received()[2].sampler);
    EXPECT_EQ(Received()[2].a, 6);
    EXPECT_EQ(Received()[2].b, SS_MAXANISO);
    EXPECT_EQ(Received()[2].value, 4u);
    EXPECT_EQ(m.GetAppliedSamplerState(6, SS_MAXANISO), 4u);
    EXPECT_EQ(m.GetAppliedRenderState(RS_CULLMODE), 2u);
}

TEST_F(RenderStateTest, ApplyAllHandsOverEverythingAgain) {
    m.ApplyAll();
    EXPECT_EQ(Received().size(), 118u);
    EXPECT_FALSE(m.AnyDirty());
}

TEST_F(RenderStateTest, ResetKeepsStatesZeroAndTheEquationsAndDropsTextures) {
    m.SetRenderState(0, 9);
    m.SetRenderState(RS_BLENDOP, 1);
    m.SetRenderState(RS_BLENDOPALPHA, 2);
    m.SetStageTexture(4, FakeTexture(1));
    m.Flush();
    // Separates the wanted value from the applied one: Reset takes BLENDOP back to the applied 1,
    // so a 3 that was not flushed is lost.
    m.SetRenderState(RS_BLENDOP, 3); // wanted only
    m.SetRenderState(RS_SRCBLEND, 1);
    m.Reset();
    EXPECT_EQ(m.GetRenderState(0), 9u);
    EXPECT_EQ(m.GetRenderState(RS_BLENDOP), 1u);
    EXPECT_EQ(m.GetRenderState(RS_BLENDOPALPHA), 2u);
    EXPECT_EQ(m.GetRenderState(RS_SRCBLEND), 5u);
    EXPECT_EQ(m.GetStageTexture(4), nullptr);
}

TEST_F(RenderStateTest, GettersAnswerZeroOutOfRange) {
    EXPECT_EQ(m.GetRenderState(-1), 0u);
    EXPECT_EQ(m.GetRenderState(38), 0u);
    EXPECT_EQ(m.GetSamplerState(8, 0), 0u);
    EXPECT_EQ(m.GetSamplerState(0, 10), 0u);
    EXPECT_EQ(m.GetSamplerState(-1, 0), 0u);
    EXPECT_EQ(m.GetAppliedSamplerState(0, -1), 0u);
    EXPECT_EQ(m.GetSamplerState(7, SS_MAXANISO), 16u);
    m.SetStageTexture(8, FakeTexture(1));
    EXPECT_EQ(m.GetStageTexture(8), nullptr);
}

// The pushed reference value equals the depth, so the value read after a pop tells which entry it
// came from. The refused push stores nothing: the next pop brings back 31, not 32, and takes the
// depth to 30.
TEST_F(RenderStateTest, ThirtyOnePushesSucceedAndTheThirtySecondIsRefused) {
    misc_test::ConsoleCapture console;
    for (int32_t i = 1; i <= 31; ++i) {
        m.SetRenderState(RS_ALPHATESTREF, static_cast<uint32_t>(i));
        m.PushState();
        EXPECT_EQ(m.GetStackDepth(), i);
    }
    EXPECT_TRUE(console.Get().empty());
    m.SetRenderState(RS_ALPHATESTREF, 32);
    m.PushState();
    EXPECT_EQ(m.GetStackDepth(), 31);
    EXPECT_EQ(console.Joined(), "GPU state stack has run out of space\n");
    m.SetRenderState(RS_ALPHATESTREF, 99);
    m.PopState(false);
    EXPECT_EQ(m.GetStackDepth(), 30);
    EXPECT_EQ(m.GetRenderState(RS_ALPHATESTREF), 31u);
    m.PopState(false);
    EXPECT_EQ(m.GetRenderState(RS_ALPHATESTREF), 30u);
}

TEST_F(RenderStateTest, PopRestoresRenderAndSamplerStatesThroughTheSetRule) {
    m.SetRenderState(RS_CULLMODE, 1);
    m.SetSamplerState(5, SS_ADDRESSV, 0);
    // Makes the values about to be saved the applied ones too. Without this flush the pop would
    // restore the values but leave their bits dirty.
    m.Flush();
    m.PushState();
    m.SetRenderState(RS_CULLMODE, 2);
    m.SetSamplerState(5, SS_ADDRESSV, 1);
    EXPECT_TRUE(m.AnyDirty());
    m.PopState(false);
    // Both are back at their applied values: nothing is dirty any more.
    EXPECT_FALSE(m.AnyDirty());
    EXPECT_EQ(m.GetRenderState(RS_CULLMODE), 1u);
    EXPECT_EQ(m.GetSamplerState(5, SS_ADDRESSV), 0u);
    EXPECT_EQ(s_batchFlushes, 0);
    EXPECT_TRUE(Bound().empty());
}

TEST_F(RenderStateTest, PoppingAnEmptyStackKeepsTheCurrentState) {
    misc_test::ConsoleCapture console;
    m.SetRenderState(RS_SRCBLEND, 2);
    m.SetStageTexture(0, FakeTexture(3));
    // The empty stack is noticed before the texture part, so even a pop that asks for textures
    // flushes no batch and leaves the stage alone.
    m.PopState(true);
    EXPECT_EQ(console.Joined(), "Attempting to drop below bottom of GPU state stack\n");
    EXPECT_EQ(m.GetStackDepth(), 0);
    EXPECT_EQ(m.GetRenderState(RS_SRCBLEND), 2u);
    EXPECT_EQ(m.GetRenderState(RS_ZFUNC), 4u);
    EXPECT_EQ(m.GetSamplerState(0, SS_MAGFILTER), 1u);
    EXPECT_EQ(m.GetStageTexture(0), FakeTexture(3));
    EXPECT_EQ(s_batchFlushes, 0);
}

TEST_F(RenderStateTest, PeekPrevStateReadsTheLastSavedEntry) {
    misc_test::ConsoleCapture console;
    EXPECT_EQ(m.PeekPrevState(RS_SRCBLEND), 0u);
    EXPECT_EQ(console.Joined(),
              "RenderStateManager::PeekPrevState() - state stack is empty so nothing to read\n");
    m.SetRenderState(RS_SRCBLEND, 9);
    m.PushState();
    m.SetRenderState(RS_SRCBLEND, 10);
    m.PushState();
    m.SetRenderState(RS_SRCBLEND, 11);
    // Reads the newest saved entry, 10, and not the current 11. The out-of-range reads after it
    // answer 0 without a message, so the console still holds just the one line.
    EXPECT_EQ(m.PeekPrevState(RS_SRCBLEND), 10u);
    EXPECT_EQ(m.PeekPrevState(38), 0u);
    EXPECT_EQ(m.PeekPrevState(-1), 0u);
    EXPECT_EQ(console.Get().size(), 1u);
}

TEST_F(RenderStateTest, PopWithTexturesFlushesTheBatchAndBindsTheSavedOnes) {
    m.SetStageTexture(0, FakeTexture(1));
    m.SetStageTexture(2, FakeTexture(2));
    m.PushState();
    m.SetStageTexture(0, FakeTexture(5));
    m.SetStageTexture(7, FakeTexture(6));
    // Binds the eight stages in order, the empty ones as null. Stage 7 was filled after the push
    // and would keep its texture if only the saved non-null ones were bound.
    m.PopState(true);
    EXPECT_EQ(s_batchFlushes, 1);
    ASSERT_EQ(Bound().size(), 8u);
    for (int32_t stage = 0; stage < 8; ++stage)
        EXPECT_EQ(Bound()[stage].first, stage);
    EXPECT_EQ(Bound()[0].second, FakeTexture(1));
    EXPECT_EQ(Bound()[2].second, FakeTexture(2));
    EXPECT_EQ(Bound()[7].second, nullptr);
    EXPECT_EQ(m.GetStageTexture(7), nullptr);
}

TEST_F(RenderStateTest, AForgottenTextureLeavesStageAndSavedSlotsEmpty) {
    DeviceTexture* texture = FakeTexture(4);
    m.SetStageTexture(2, texture);
    m.SetStageTexture(3, FakeTexture(8));
    m.PushState();
    ForgetStageTexture(nullptr);
    EXPECT_EQ(m.GetStageTexture(2), texture);
    // The pointer is dropped from the live stages and from the saved entries; a pop would
    // otherwise bind a texture that is gone.
    ForgetStageTexture(texture);
    EXPECT_EQ(m.GetStageTexture(2), nullptr);
    EXPECT_EQ(m.GetStackEntry(0).textures[2], nullptr);
    EXPECT_EQ(m.GetStackEntry(0).textures[3], FakeTexture(8));
    m.PopState(true);
    EXPECT_EQ(Bound()[2].second, nullptr);
    EXPECT_EQ(m.GetStageTexture(3), FakeTexture(8));
}

TEST_F(RenderStateTest, BlendPresetsWriteBothFactorPairs) {
    struct Case {
        int32_t mode;
        uint32_t src, dest;
    };
    // Modes without a pair of their own, here 7 and -1, fall back to the pair of mode 0, which is
    // 5 and 6.
    const Case cases[] = {{0, 5, 6}, {1, 5, 2}, {2, 5, 4}, {3, 1, 4}, {7, 5, 6}, {-1, 5, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        m.SetRenderState(RS_BLENDENABLE, 0);
        SetBlendModePreset(c.mode);
        EXPECT_EQ(m.GetRenderState(RS_SRCBLEND), c.src);
        EXPECT_EQ(m.GetRenderState(RS_DESTBLEND), c.dest);
        EXPECT_EQ(m.GetRenderState(RS_SRCBLENDALPHA), c.src);
        EXPECT_EQ(m.GetRenderState(RS_DESTBLENDALPHA), c.dest);
        EXPECT_EQ(m.GetRenderState(RS_BLENDENABLE), 0u);
        EXPECT_EQ(m.GetRenderState(RS_BLENDOP), 0u);
    }
}

TEST_F(RenderStateTest, InterpolationAndLightingSetTheirStates) {
    EXPECT_TRUE(IsTextureInterpolationOn());
    SetTextureInterpolation(false);
    EXPECT_FALSE(IsTextureInterpolationOn());
    for (int32_t stage = 0; stage < 8; ++stage) {
        EXPECT_EQ(m.GetSamplerState(stage, SS_MAGFILTER), 0u);
        EXPECT_EQ(m.GetSamplerState(stage, SS_MINFILTER), 0u);
        EXPECT_EQ(m.GetSamplerState(stage, SS_MIPFILTER), 1u);
    }
    SetTextureInterpolation(true);
    EXPECT_TRUE(IsTextureInterpolationOn());
    // Switching on writes back exactly the applied defaults, so the bits set by switching off are
    // cleared again with no flush.
    EXPECT_FALSE(m.AnyDirty());
    SetLightingEnabled(true);
    EXPECT_EQ(m.GetRenderState(RS_LIGHTING), 1u);
    SetLightingEnabled(false);
    EXPECT_EQ(m.GetRenderState(RS_LIGHTING), 0u);
}

TEST_F(RenderStateTest, RenderStatesOneToThirtySevenGoIntoABuffer) {
    m.SetRenderState(1, 0x11223344);
    m.SetRenderState(0, 7); // not written
    IBuffer buffer;
    EXPECT_EQ(WriteRenderStatesToBuffer(&buffer), 37);
    ASSERT_EQ(buffer.GetUsedSize(), 37 * 4);
    const uint8_t* bytes = buffer.GetData();
    EXPECT_EQ(bytes[0], 0x44);
    EXPECT_EQ(bytes[3], 0x11);
    for (int32_t i = 1; i <= 37; ++i) {
        const uint8_t* p = bytes + (i - 1) * 4;
        // The bytes are joined low first by hand, which gives the same value on a host of either
        // byte order. The top byte is made unsigned before the shift, as an int could run into its
        // sign bit.
        const uint32_t value = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
        EXPECT_EQ(value, m.GetRenderState(i)) << i;
    }
}

// A manager of its own is used, since the global one may have been through other tests. The
// sampler words start full while AnyDirty is false, so the flag is kept apart from the words; bits
// 16 to 63 of word 1 belong to no state.
TEST(RenderStateStart, TheManagerStartsZeroWithTheSamplerWordsFull) {
    RenderStateManager fresh;
    EXPECT_EQ(fresh.RenderDirtyBits(), 0u);
    EXPECT_EQ(fresh.SamplerDirtyBits(0), ~uint64_t{0});
    EXPECT_EQ(fresh.SamplerDirtyBits(1), ~uint64_t{0});
    EXPECT_FALSE(fresh.AnyDirty());
    EXPECT_EQ(fresh.GetRenderState(RS_SRCBLEND), 0u);
    EXPECT_EQ(fresh.GetStackDepth(), 0);
}

} // namespace
