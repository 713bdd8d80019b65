// The device viewport and scissor rectangle, as last set, and the moving of
// pixels between device textures and memory.
//
// This is the graphics area's interface for the device viewport and pixel
// transfers. Main thread only.
#pragma once

#include <cstdint>

struct DeviceViewport {
    int32_t x = 0, y = 0, w = 0, h = 0;
};

// Viewport (x, y, w, h) with depth 0..1 and the scissor rectangle equal to
// it; both are stored.
void SetDeviceViewport(int32_t x, int32_t y, int32_t w, int32_t h);
// The scissor rectangle only.
void SetDeviceScissor(int32_t x, int32_t y, int32_t w, int32_t h);
DeviceViewport GetDeviceViewport();
DeviceViewport GetDeviceScissor();
