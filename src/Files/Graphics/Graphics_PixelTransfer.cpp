/*
 * Sets the device viewport and scissor rectangle and keeps a copy of each, from which the getters
 * answer without asking the device.
 */
#include "Files/Graphics/Graphics_PixelTransfer.h"

#include "Platform/Graphics/GpuDevice.h"

namespace {

DeviceViewport g_viewport;
DeviceViewport g_scissor;

} // namespace

void SetDeviceViewport(int32_t x, int32_t y, int32_t w, int32_t h) {
    g_viewport = {x, y, w, h};
    GetGpuDevice().SetViewport(static_cast<float>(x), static_cast<float>(y), static_cast<float>(w),
                               static_cast<float>(h), 0.0f, 1.0f);
    // Replaces any scissor set before, so a narrower one must be set after the viewport.
    SetDeviceScissor(x, y, w, h);
}

void SetDeviceScissor(int32_t x, int32_t y, int32_t w, int32_t h) {
    g_scissor = {x, y, w, h};
    // The device takes edges, not sizes: x 10 with w 20 gives a right edge of 30.
    GetGpuDevice().SetScissor(x, y, x + w, y + h);
}

DeviceViewport GetDeviceViewport() {
    return g_viewport;
}

DeviceViewport GetDeviceScissor() {
    return g_scissor;
}
