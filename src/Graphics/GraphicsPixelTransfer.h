// The device viewport and scissor rectangle, as last set, and the moving of
// pixels between device textures and memory.
//
// Pixel blocks are memory-manager blocks (the caller frees them with
// MEMORY_FREE) of width x height pixels of the texture's format, rows packed
// top row first. Every transfer draws what the batcher holds first, so that
// pending drawing is in the texture before it is read or written.
//
// This is the graphics area's interface for the device viewport and pixel
// transfers. Main thread only.
#pragma once

#include <cstdint>

struct DeviceTexture;
struct RValue;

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

// Bytes per pixel of a texture format number (0 for a format of no pixels).
uint32_t SurfaceFormatPixelSize(int32_t format);

// The part of the region (x, y, w, h) that lies inside a width x height
// image; false when nothing of it does (or w or h is 0 or less).
struct PixelRegionClip {
    int32_t left, top;      // first visible column and row of the image
    int32_t width, height;  // visible size
    int32_t blockX, blockY; // where the visible part starts in the w x h block
};
bool ClipPixelRegion(int32_t imageWidth, int32_t imageHeight, int32_t x, int32_t y, int32_t w, int32_t h,
                     PixelRegionClip* out);
// A zero-filled w x h block of bytesPerPixel-byte pixels (memory manager);
// null when the size does not fit in memory.
void* AllocPixelBlock(int32_t w, int32_t h, uint32_t bytesPerPixel);

// A w x h block of the texture's pixels at (x, y): pixels outside the
// texture are 0. Null when no part of the region lies inside the texture or
// the texture has no device copy.
void* ReadTextureRegion(DeviceTexture* texture, int32_t x, int32_t y, int32_t w, int32_t h);
void* ReadTexturePixels(DeviceTexture* texture, int32_t x, int32_t y, int32_t w, int32_t h);
// The same of the ScreenTexture; *outFormat (when given) receives its format.
void* ReadScreenRegion(int32_t x, int32_t y, int32_t w, int32_t h, int32_t* outFormat);
// Pixel (x, y) of the ScreenTexture as a script value (PixelToValue); false
// with the number 0 when it cannot be read or converted.
bool ReadBackbufferPixel(int32_t x, int32_t y, RValue& out);

// A depth texture's texels as reals 0..1, one a texel, rows packed (memory
// manager); null for a texture of more than one level or not of depth.
float* ReadDepthTexture(DeviceTexture* texture);
// Writes reals (clamped to 0..1) as the texels' depth, keeping each texel's
// stencil byte. False when the device cannot, or for a texture of more than
// one level or not of depth.
bool WriteDepthTexture(const float* depths, DeviceTexture* texture);

// Writes a w x h block of the texture's format at (x, y); the parts outside
// the texture are left out. One device update when the block lies inside the
// texture, one per visible row otherwise.
void WriteTextureRegion(const void* pixels, DeviceTexture* texture, int32_t x, int32_t y, int32_t w,
                        int32_t h);

// Draws the region (left, top, width, height) of source at (x, y) of the
// current target, which is the destination, as one opaque white quad; the
// matrices, viewport and scissor are as before afterwards.
void CopyTextureByQuad(DeviceTexture* destination, int32_t x, int32_t y, DeviceTexture* source, int32_t left,
                       int32_t top, int32_t width, int32_t height);

// Whether a texture format can be sampled, drawn into and blended on the
// device; without a ready device the formats 6, 9, 10, 12, 13, 14 and 15.
bool IsDeviceFormatSupported(int32_t format);
