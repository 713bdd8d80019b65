// The room draw loop on a real GL context: the application surface copied
// onto a window-sized target, letterboxed to its aspect ratio or filling the
// target; and the GUI matrix and its inverse for the window.
#include "Graphics/GraphicsDevice.h"
#include "Graphics/GraphicsRenderTarget.h"
#include "Graphics/GraphicsTargetClear.h"
#include "Graphics/Surfaces.h"
#include "Platform/MemoryManager.h"
#include "Room/RoomDraw.h"
#include "Room/RoomDrawState.h"

#include "../Core/RuntimeTestSupport.h"
#include "../Graphics/GlRendererTestSupport.h"
#include "../Graphics/SurfaceTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr uint32_t kBar = 0xFF0000FFu;     // red: the target before the copy
constexpr uint32_t kPicture = 0xFFFF0000u; // blue: the application surface

class RoomDrawLoopGlTest : public GlRendererTest {
protected:
    void SetUp() override {
        GlRendererTest::SetUp();
        runtime_test::BeginRuntimeTest();
        Surfaces_ResetState();
        RoomDrawState_Reset();
        Matrix_ResetState();
        SetTransformDeviceLink(&m_link);
        GraphicsDevice().deviceReady = true;
    }
    void TearDown() override {
        surface_test::ResetSurfaces();
        ResetRenderTargets();
        GraphicsDevice().deviceReady = false;
        SetTransformDeviceLink(nullptr);
        Matrix_ResetState();
        RoomDrawState_Reset();
        runtime_test::EndRuntimeTest();
        GlRendererTest::TearDown();
    }

    int32_t Filled(int32_t w, int32_t h, uint32_t colour) {
        const int32_t id = CreateSurface(w, h, -1, 6);
        EXPECT_TRUE(SurfaceSetTarget(0, id, -1));
        ClearRenderTargets(colour, 1.0f, 0, kClearColour);
        EXPECT_TRUE(SurfaceResetTarget());
        return id;
    }

    uint32_t Pixel(int32_t surface, int32_t x, int32_t y) {
        uint32_t* block = ReadSurfaceRegion(GetTextureHandle(GetSurfaceTexture(surface)), x, y, 1, 1);
        EXPECT_NE(block, nullptr);
        if (block == nullptr) return 0;
        const uint32_t value = *block;
        MEMORY_FREE(block);
        return value;
    }

    MatricesToDevice m_link;
};

struct CopyCase {
    int32_t surfaceW, surfaceH, windowW, windowH;
    bool keepAspect;
    // The picture's rectangle in the window: left, top, right, bottom
    // (exclusive).
    int32_t left, top, right, bottom;
};

TEST_F(RoomDrawLoopGlTest, TheApplicationSurfaceFillsOrLetterboxesTheWindow) {
    const CopyCase cases[] = {
        // A taller window: 152-pixel bars above and below.
        {1280, 720, 1280, 1024, true, 0, 152, 1280, 872},
        // A wider window: equal bars left and right.
        {640, 480, 1280, 480, true, 320, 0, 960, 480},
        // The same aspect ratio fills it.
        {320, 240, 640, 480, true, 0, 0, 640, 480},
        // Without keep aspect the picture is stretched over the window.
        {1280, 720, 1280, 1024, false, 0, 0, 1280, 1024},
    };
    for (const CopyCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.surfaceW << "x" << c.surfaceH << " in " << c.windowW << "x"
                                        << c.windowH << (c.keepAspect ? " kept" : ""));
        const int32_t picture = Filled(c.surfaceW, c.surfaceH, kPicture);
        const int32_t window = Filled(c.windowW, c.windowH, kBar);
        ASSERT_TRUE(SurfaceSetTarget(0, window, -1));
        SetViewArea(0.0f, 0.0f, static_cast<float>(c.windowW), static_cast<float>(c.windowH), 0.0f);
        DrawApplicationSurface(picture, 0.0f, 0.0f, static_cast<float>(c.windowW),
                               static_cast<float>(c.windowH), c.keepAspect, true);
        ASSERT_TRUE(SurfaceResetTarget());
        const int32_t midX = (c.left + c.right) / 2;
        const int32_t midY = (c.top + c.bottom) / 2;
        EXPECT_EQ(Pixel(window, midX, c.top), kPicture);
        EXPECT_EQ(Pixel(window, midX, c.bottom - 1), kPicture);
        EXPECT_EQ(Pixel(window, c.left, midY), kPicture);
        EXPECT_EQ(Pixel(window, c.right - 1, midY), kPicture);
        if (c.top > 0) {
            EXPECT_EQ(Pixel(window, midX, c.top - 1), kBar);
        }
        if (c.bottom < c.windowH) {
            EXPECT_EQ(Pixel(window, midX, c.bottom), kBar);
        }
        if (c.left > 0) {
            EXPECT_EQ(Pixel(window, c.left - 1, midY), kBar);
        }
        if (c.right < c.windowW) {
            EXPECT_EQ(Pixel(window, c.right, midY), kBar);
        }
        FreeSurface(window, true);
        FreeSurface(picture, true);
    }
}

TEST_F(RoomDrawLoopGlTest, ASurfaceWithoutItsTextureDrawsNothing) {
    const int32_t window = Filled(8, 8, kBar);
    ASSERT_TRUE(SurfaceSetTarget(0, window, -1));
    DrawApplicationSurface(12345, 0.0f, 0.0f, 8.0f, 8.0f, true, true);
    ASSERT_TRUE(SurfaceResetTarget());
    EXPECT_EQ(Pixel(window, 4, 4), kBar);
}

TEST_F(RoomDrawLoopGlTest, TheGuiBoundsFollowTheMaximiseSettingsAndSaturateForAZeroScale) {
    const GraphicsDeviceState window = GraphicsDevice();
    GraphicsDevice().windowWidth = 640;
    GraphicsDevice().windowHeight = 480;
    RoomDrawState& state = GetRoomDrawState();
    state.guiMaximise = true;
    state.guiMaximiseScaleX = 2.0f;
    state.guiMaximiseScaleY = 4.0f;
    state.guiMaximiseOffsetX = 10.0f;
    UpdateGuiBounds();
    // Window pixels to GUI: x / 2 - (320 - 320 + 10) / 2, y / 4 - 0.
    const float* inverse = state.inverseGui;
    EXPECT_EQ(inverse[0], 0.5f);
    EXPECT_EQ(inverse[5], 0.25f);
    EXPECT_EQ(inverse[12], -5.0f);
    EXPECT_EQ(inverse[13], 0.0f);
    // The GUI rectangle is the window seen through the same mapping.
    EXPECT_EQ(state.cullRect.left, -5.0f);
    EXPECT_EQ(state.cullRect.right, 315.0f);
    EXPECT_EQ(state.cullRect.top, 0.0f);
    EXPECT_EQ(state.cullRect.bottom, 120.0f);
    // Infinite and undefined bounds all become the lowest whole number.
    state.guiMaximiseScaleX = 0.0f;
    state.guiMaximiseScaleY = 0.0f;
    state.guiMaximiseOffsetX = kGuiOffsetUnset;
    UpdateGuiBounds();
    for (const float bound :
         {state.cullRect.left, state.cullRect.top, state.cullRect.right, state.cullRect.bottom})
        EXPECT_EQ(bound, -2147483648.0f);
    GraphicsDevice() = window;
}

} // namespace
