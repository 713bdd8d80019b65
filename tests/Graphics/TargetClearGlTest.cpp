// Clearing the current render targets on a real GL context (SDL's offscreen
// driver): with the viewport covering the target the views are cleared, with
// a smaller viewport the clear is drawn inside it and every pixel outside
// keeps its value, on one colour target and on two; the flags pick colour
// and depth apart; the matrices and the state cache are as before.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "GlRendererTestSupport.h"
#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsDevice.h"
#include "Graphics/GraphicsMatrix.h"
#include "Graphics/GraphicsPixelTransfer.h"
#include "Graphics/GraphicsRenderState.h"
#include "Graphics/GraphicsRenderTarget.h"
#include "Graphics/GraphicsStateCache.h"
#include "Graphics/GraphicsTargetClear.h"
#include "Graphics/GraphicsTexture.h"
#include "Platform/MemoryManager.h"

namespace {

// Clears 16 x 16 targets and reads the pixels or depths back from the textures. A first clear over
// the whole target lays down a known value; a second one, with other flags or a smaller viewport,
// must then change just what it names. The fixture creates the textures, collects them in
// m_textures for freeing, and installs the matrix link and the ready flag, which are global and
// are put back in TearDown.
constexpr int32_t kSize = 16;
constexpr uint32_t kRed = 0xFF0000FFu;
constexpr uint32_t kHalfGreen = 0x8000FF00u; // alpha 0x80: written as it is, not blended

class TargetClearGlTest : public GlRendererTest {
protected:
    void SetUp() override {
        GlRendererTest::SetUp();
        Matrix_ResetState();
        // The global link points into the fixture, so TearDown has to clear it before m_link is
        // destroyed.
        SetTransformDeviceLink(&m_link);
        m_wasReady = GraphicsDevice().deviceReady;
        GraphicsDevice().deviceReady = true;
    }
    void TearDown() override {
        GraphicsDevice().deviceReady = m_wasReady;
        FlushBatch();
        // The targets are unset before their textures are freed, and the batch is flushed before
        // that, so neither step works on a freed texture.
        ResetRenderTargets();
        for (DeviceTexture* texture : m_textures)
            FreeDeviceTexture(texture);
        SetTransformDeviceLink(nullptr);
        GlRendererTest::TearDown();
        Matrix_ResetState();
    }
    DeviceTexture* Target() {
        DeviceTexture* t =
            CreateDeviceTexture(kSize, kSize, 0, kDeviceTextureRenderTarget, kTextureFormatRGBA8);
        EXPECT_TRUE(EnsureDeviceObjects(t));
        // Recorded even when the check above fails, so TearDown still frees it.
        m_textures.push_back(t);
        return t;
    }
    DeviceTexture* DepthTarget() {
        DeviceTexture* t = CreateDeviceTexture(kSize, kSize, 0, kDeviceTextureDepth, kTextureFormatDepth);
        EXPECT_TRUE(EnsureDeviceObjects(t));
        m_textures.push_back(t);
        return t;
    }
    static std::vector<uint32_t> Pixels(DeviceTexture* t) {
        // The returned block belongs to the caller: it is copied into the vector and then released
        // with MEMORY_FREE.
        auto* block = static_cast<uint32_t*>(ReadTextureRegion(t, 0, 0, kSize, kSize));
        std::vector<uint32_t> pixels(block, block + kSize * kSize);
        MEMORY_FREE(block);
        return pixels;
    }
    static std::vector<float> Depths(DeviceTexture* t) {
        float* block = ReadDepthTexture(t);
        std::vector<float> depths(block, block + kSize * kSize);
        MEMORY_FREE(block);
        return depths;
    }
    // Mirrors SetDeviceViewport(4, 2, 8, 8) in the tests: x 4 to 11 and y 2 to 9. The two have to
    // change together.
    static bool InViewport(int32_t x, int32_t y) { return x >= 4 && x < 12 && y >= 2 && y < 10; }

    std::vector<DeviceTexture*> m_textures;
    MatricesToDevice m_link;
    bool m_wasReady = false;
};

TEST_F(TargetClearGlTest, AViewportSmallerThanTheTargetsLeavesThePixelsOutsideUntouched) {
    DeviceTexture* a = Target();
    DeviceTexture* b = Target();
    for (int32_t targets = 1; targets <= 2; ++targets) {
        SCOPED_TRACE(targets);
        ASSERT_TRUE(SetRenderTarget(0, a, nullptr));
        // The first pass puts nullptr in slot 1, the second attaches b, so the same checks run
        // with one colour target and with two.
        ASSERT_TRUE(SetRenderTarget(1, targets == 2 ? b : nullptr, nullptr));
        SetDeviceViewport(0, 0, kSize, kSize);
        ClearRenderTargets(kRed, 1.0f, 0, kClearColour);
        for (DeviceTexture* t : {a, b}) {
            if (t == b && targets == 1) continue;
            for (uint32_t pixel : Pixels(t))
                ASSERT_EQ(pixel, kRed);
        }

        Matrix world;
        // A rotated world matrix would turn the clear's rectangle if it were drawn through it, and
        // it gives the later comparison a matrix that is easily told from an identity.
        MatrixBuildRotationZ(world, 30.0f);
        SetMatrix(kMatrixWorld, world);
        Matrix before[3];
        for (int32_t slot = 0; slot < 3; ++slot)
            GetMatrix(slot, before[slot]);
        // Taken after the full clear and before the one that draws, so the comparison below covers
        // the drawn clear alone.
        const DeviceStateValues stateBefore = GetDeviceStateValues();

        SetDeviceViewport(4, 2, 8, 8);
        ClearRenderTargets(kHalfGreen, 1.0f, 0, kClearColour);
        for (DeviceTexture* t : {a, b}) {
            if (t == b && targets == 1) continue;
            const std::vector<uint32_t> pixels = Pixels(t);
            // Pixel (4, 2) must be green and its neighbour (3, 2) still red, as must (12, 2), the
            // first column past the viewport.
            for (int32_t y = 0; y < kSize; ++y)
                for (int32_t x = 0; x < kSize; ++x)
                    ASSERT_EQ(pixels[static_cast<size_t>(y) * kSize + x],
                              InViewport(x, y) ? kHalfGreen : kRed)
                        << x << "," << y << (t == a ? " in the first target" : " in the second");
        }
        for (int32_t slot = 0; slot < 3; ++slot) {
            Matrix after;
            GetMatrix(slot, after);
            EXPECT_EQ(std::memcmp(&after, &before[slot], sizeof after), 0) << "matrix " << slot;
        }
        const DeviceStateValues stateAfter = GetDeviceStateValues();
        EXPECT_EQ(std::memcmp(&stateAfter, &stateBefore, sizeof stateAfter), 0);
        // A clear that moved to another target level or swapped the target to do its drawing would
        // show here.
        EXPECT_EQ(CurrentRenderTargetIndex(), 0);
        EXPECT_EQ(CurrentRenderTargetLevel().colour[0], a);
    }
}

// The clear behind draw_clear_ext(undefined, undefined, depth): depth only,
// over the whole target and then inside a smaller viewport.
TEST_F(TargetClearGlTest, ADepthOnlyClearLeavesTheColourAlone) {
    DeviceTexture* colour = Target();
    DeviceTexture* depth = DepthTarget();
    ASSERT_TRUE(SetRenderTarget(0, colour, depth));
    SetDeviceViewport(0, 0, kSize, kSize);
    ClearRenderTargets(kRed, 1.0f, 0, kClearColour | kClearDepth);
    // The green argument differs from the red already there, so a clear that ignored the missing
    // colour flag would show up in the pixels.
    ClearRenderTargets(kHalfGreen, 0.25f, 0, kClearDepth);
    for (uint32_t pixel : Pixels(colour))
        ASSERT_EQ(pixel, kRed);
    for (float d : Depths(depth))
        ASSERT_NEAR(d, 0.25f, 1e-6);

    // The depths outside the viewport must keep the 0.25 of the previous clear, not the 1.0 of the
    // first, while those inside become 0.75.
    SetDeviceViewport(4, 2, 8, 8);
    ClearRenderTargets(kHalfGreen, 0.75f, 0, kClearDepth);
    for (uint32_t pixel : Pixels(colour))
        ASSERT_EQ(pixel, kRed);
    const std::vector<float> depths = Depths(depth);
    for (int32_t y = 0; y < kSize; ++y)
        for (int32_t x = 0; x < kSize; ++x)
            ASSERT_NEAR(depths[static_cast<size_t>(y) * kSize + x], InViewport(x, y) ? 0.75f : 0.25f, 1e-6)
                << x << "," << y;
}

TEST_F(TargetClearGlTest, FlagsZeroOrNoDeviceClearNothing) {
    DeviceTexture* a = Target();
    ASSERT_TRUE(SetRenderTarget(0, a, nullptr));
    SetDeviceViewport(0, 0, kSize, kSize);
    ClearRenderTargets(kRed, 1.0f, 0, kClearColour);
    // No flags at all with a ready device; the viewport still covers the target.
    ClearRenderTargets(kHalfGreen, 1.0f, 0, 0);
    GraphicsDevice().deviceReady = false;
    ClearRenderTargets(kHalfGreen, 1.0f, 0, kClearColour);
    // Repeats the refused clear with a smaller viewport, because that case takes the drawing path
    // and must check the device as well.
    SetDeviceViewport(4, 2, 8, 8);
    ClearRenderTargets(kHalfGreen, 1.0f, 0, kClearColour);
    // Ready again before the texture is read back.
    GraphicsDevice().deviceReady = true;
    for (uint32_t pixel : Pixels(a))
        ASSERT_EQ(pixel, kRed);
}

} // namespace
