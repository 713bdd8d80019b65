/*
 * Clears the colour targets of the current render target level and its depth target, or the back
 * buffer when no colour slot gives a view. The viewport must match the first target's size for the
 * clear to run. The device clears sit between a save and a restore of the state cache.
 */
#include "Files/Graphics/Graphics_TargetClear.h"

#include "Files/Graphics/Graphics_Device.h"
#include "Files/Graphics/Graphics_PixelTransfer.h"
#include "Files/Graphics/Graphics_RenderTarget.h"
#include "Files/Graphics/Graphics_StateCache.h"
#include "Files/Graphics/Graphics_Texture.h"

void ClearRenderTargets(uint32_t colour, float depth, int32_t stencil, uint32_t flags) {
    if (!GraphicsDevice().deviceReady || flags == 0) return;
    IGpuDevice& device = GetGpuDevice();
    const RenderTargetLevel& level = CurrentRenderTargetLevel();
    GpuTexture targets[kRenderTargetSlots];
    int32_t count = 0;
    int32_t targetW = 0;
    int32_t targetH = 0;
    for (DeviceTexture* t : level.colour) {
        if (t == nullptr) continue;
        const GpuTexture view = RenderTargetViewOf(t);
        // Slots without a view are skipped, so targets is packed from index 0 and the first usable
        // one sets the size for the viewport test.
        if (!view) continue;
        if (count == 0) {
            targetW = t->width;
            targetH = t->height;
        }
        targets[count++] = view;
    }
    GpuTexture depthTarget;
    // On this path depthTarget stays empty, so depth and stencil flags clear nothing with the back
    // buffer.
    if (count == 0) {
        targets[count++] = device.BackBuffer();
        GpuTextureDesc desc;
        if (device.TextureDesc(targets[0], &desc)) {
            targetW = desc.width;
            targetH = desc.height;
        }
    } else {
        depthTarget = DepthTargetOf(level.depth);
    }
    const DeviceViewport viewport = GetDeviceViewport();
    if (viewport.x != 0 || viewport.y != 0 || viewport.w != targetW || viewport.h != targetH) {
        // A clear of part of a target is drawn as a quad through the batcher,
        // which is not linked here: the clear waits for it.
        return;
    }
    SaveDeviceStateCache();
    if ((flags & kClearColour) != 0) {
        // Red is the lowest byte and alpha the highest: 0xFF0000FF becomes 1, 0, 0, 1.
        const float rgba[4] = {
            static_cast<float>(colour & 0xFF) / 255.0f, static_cast<float>((colour >> 8) & 0xFF) / 255.0f,
            static_cast<float>((colour >> 16) & 0xFF) / 255.0f, static_cast<float>(colour >> 24) / 255.0f};
        for (int32_t i = 0; i < count; ++i)
            device.ClearRenderTarget(targets[i], rgba);
    }
    const uint32_t depthFlags = ((flags & kClearDepth) != 0 ? kGpuClearDepth : 0u) |
                                ((flags & kClearStencil) != 0 ? kGpuClearStencil : 0u);
    if (depthFlags != 0 && depthTarget)
        device.ClearDepthStencil(depthTarget, depthFlags, depth, static_cast<uint8_t>(stencil));
    // Besides the values, this marks the state groups dirty, so the next draw makes its state
    // objects again.
    RestoreDeviceStateCache();
}
