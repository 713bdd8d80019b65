// A fixture base for renderer tests on a real GL context (SDL's offscreen
// driver on the software rasteriser): a 16 x 16 window, the GL device
// installed, the render states, state cache and batcher reset, the built-in
// programs made and the white texture ready; all of it undone afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsMatrix.h"
#include "Graphics/GraphicsRenderState.h"
#include "Graphics/GraphicsStateCache.h"
#include "Graphics/GraphicsTexture.h"
#include "Platform/Graphics/GpuDeviceGl.h"
#include "Platform/Window/PlatformWindow.h"

// The matrices reach the device's constants as they do once the device is
// made.
class MatricesToDevice final : public ITransformDeviceLink {
public:
    bool DeviceExists() override { return true; }
    void FlushBatch() override { ::FlushBatch(); }
    void MatricesChanged(const Matrix* slots) override { SetDeviceStateMatrices(slots[0].m); }
};

class GlRendererTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        PlatformWindowDesc desc;
        desc.width = 16;
        desc.height = 16;
        ASSERT_TRUE(PlatformWindow_Create(desc));
        std::string error;
        m_device = GpuDeviceGl::Create(PlatformWindow_Handle(), &error);
        ASSERT_NE(m_device, nullptr) << error;
        SetGpuDevice(m_device.get());
        RenderState_ResetState();
        StateCache_ResetState();
        Batch_ResetState();
        ASSERT_TRUE(CreateBuiltinPrograms(&error)) << error;
        // Untextured batches sample the white texture.
        EnsureWhiteTexture();
        g_RenderStateManager.ApplyAll();
    }
    // Derived fixtures release their own device objects first.
    void TearDown() override {
        FlushBatch();
        ReleaseBatcherDeviceObjects();
        ReleaseDeviceStateCache();
        FreeDefaultTextures();
        SetGpuDevice(nullptr);
        m_device.reset();
        PlatformWindow_Shutdown();
        Batch_ResetState();
        StateCache_ResetState();
        RenderState_ResetState();
    }

    // A w x h render target cleared to the colour and bound with its viewport
    // and scissor; the caller releases it.
    GpuTexture BindClearedTarget(int32_t w, int32_t h, const float colour[4]) {
        GpuTextureDesc desc;
        desc.width = w;
        desc.height = h;
        desc.bind = kGpuBindRenderTarget | kGpuBindShaderResource;
        GpuTexture target;
        EXPECT_EQ(m_device->CreateTexture(desc, nullptr, 0, &target), kGpuOk);
        m_device->ClearRenderTarget(target, colour);
        m_device->SetRenderTargets(&target, 1, GpuTexture{});
        m_device->SetViewport(0, 0, static_cast<float>(w), static_cast<float>(h), 0, 1);
        m_device->SetScissor(0, 0, w, h);
        return target;
    }

    // A w x h target's pixels, rows top first (the batch flushed first).
    std::vector<uint32_t> ReadPixels(GpuTexture target, int32_t w, int32_t h) {
        FlushBatch();
        std::vector<uint32_t> pixels(static_cast<size_t>(w) * static_cast<size_t>(h), 0xDEADBEEF);
        EXPECT_EQ(m_device->ReadTexture(target, 0, 0, w, h, pixels.data(), static_cast<uint32_t>(w) * 4),
                  kGpuOk);
        return pixels;
    }

    // Forwards matrix writes to the device's state cache, as the device
    // does while it runs.
    class StateCacheLink final : public ITransformDeviceLink {
    public:
        bool DeviceExists() override { return true; }
        void FlushBatch() override { ::FlushBatch(); }
        void MatricesChanged(const Matrix* slots) override { SetDeviceStateMatrices(slots[0].m); }
    };

    std::unique_ptr<GpuDeviceGl> m_device;
};
