// What the runtime asks of surfaces and device textures: whether a surface
// exists, its size, its colour texture and that texture's pixels.
//
// Until the rendering layer exists, this is its least stand-in: a table of
// surfaces held in memory, each with one colour texture of the same size.
// Tests add surfaces with known pixels; by default no surface exists.
// Main thread only.
#pragma once

#include <cstdint>

// Surface formats, the numbers scripts pass when making a surface.
inline constexpr int32_t kSurfaceFormatRGBA8Unorm = 0;
inline constexpr int32_t kSurfaceFormatR16Float = 1;
inline constexpr int32_t kSurfaceFormatR32Float = 2;
inline constexpr int32_t kSurfaceFormatRGBA4Unorm = 3;
inline constexpr int32_t kSurfaceFormatR8Unorm = 4;
inline constexpr int32_t kSurfaceFormatRG8Unorm = 5;
inline constexpr int32_t kSurfaceFormatRGBA16Float = 6;
inline constexpr int32_t kSurfaceFormatRGBA32Float = 7;

// The device texture format number of 8-bit RGBA. (The stand-in gives the
// textures of every other surface format the number 0.)
inline constexpr int32_t kTextureFormatRGBA8 = 6;

// The device texture record; its first field is the format number.
struct DeviceTexture {
    int32_t format;
    int32_t width;
    int32_t height;
    uint32_t* pixels; // width x height RGBA words, red in the low byte
};

bool SurfaceExists(int32_t surface);
// The surface's colour texture id, -1 when there is no such surface.
int32_t GetSurfaceTexture(int32_t surface);
// The surface's size, -1 when there is no such surface.
int32_t GetSurfaceWidth(int32_t surface);
int32_t GetSurfaceHeight(int32_t surface);
// The surface's format (kSurfaceFormat...), -1 when there is no such surface.
int32_t GetSurfaceFormat(int32_t surface);
// The device texture record of a texture id, null when not ready.
DeviceTexture* GetTextureHandle(int32_t texture);
// The name of a surface format (kSurfaceFormat...): "surface_rgba8unorm",
// "surface_r16float" ..., "surface_unknown" for any other number.
const char* SurfaceFormatName(int32_t format);
// A new block (memory manager; the caller frees it with MEMORY_FREE) of the
// texture's pixels in the region clipped to the texture, rows of the
// texture's width; null when nothing can be read.
uint32_t* ReadTextureRegion(const DeviceTexture* texture, int32_t x, int32_t y, int32_t width,
                            int32_t height);

// Stand-in surfaces (tests). Adds a surface of that size and surface format
// whose pixels are a copy of the given words (width x height of them; null
// gives zeros) and returns its id; NextSurfaceId follows.
int32_t AddStandInSurface(int32_t width, int32_t height, int32_t format, const uint32_t* pixels);
// Makes reads of the surface's texture fail (ReadTextureRegion gives null).
void SetStandInSurfaceUnreadable(int32_t surface, bool unreadable);
// Removes every stand-in surface.
void ClearStandInSurfaces();
