// Device textures: the device side of every texture the runner draws with,
// the two default textures (the 1 x 1 opaque white texture untextured
// drawing is batched with, and the window-sized ScreenTexture every frame
// draws into) and the binding of textures to the pixel stages.
//
// This is the graphics area's interface for device textures. A record is
// cheap; its device objects are made on first use (EnsureDeviceObjects) and
// released with ReleaseDeviceObjects or the record. A render target owns a
// colour texture and a depth-stencil buffer of its size. Main thread only.
#pragma once

#include <cstdint>

#include "Files/Graphics/Surfaces.h"
#include "Platform/Graphics/GpuDevice.h"

// Creation flags of CreateDeviceTexture.
inline constexpr uint32_t kDeviceTextureRenderTarget = 2;
inline constexpr uint32_t kDeviceTextureDepth = 4;
inline constexpr uint32_t kDeviceTextureWantsMips = 0x20;
inline constexpr uint32_t kDeviceTextureKept = 0x40;

// Texture format numbers (the surface formats of the device layer).
inline constexpr int32_t kTextureFormatDepth = 8;
inline constexpr int32_t kTextureFormatR16Float = 9;
inline constexpr int32_t kTextureFormatR32Float = 10;
inline constexpr int32_t kTextureFormatRGBA4 = 11;
inline constexpr int32_t kTextureFormatR8 = 12;
inline constexpr int32_t kTextureFormatRG8 = 13;
inline constexpr int32_t kTextureFormatRGBA16Float = 14;
inline constexpr int32_t kTextureFormatRGBA32Float = 15;

inline constexpr int32_t kTextureStageCount = 8;

// The device format of a texture format number (Unknown for none).
GpuFormat DeviceFormatOf(int32_t format);

// A record without device objects (a render target has no CPU copy).
DeviceTexture* CreateDeviceTexture(int32_t width, int32_t height, int32_t mips, uint32_t flags,
                                   int32_t format);
// Makes the device objects when they are missing; false when the device
// refuses them.
bool EnsureDeviceObjects(DeviceTexture* texture);
void ReleaseDeviceObjects(DeviceTexture* texture);
// Releases the device objects and frees the record (null: nothing).
void FreeDeviceTexture(DeviceTexture* texture);

// What the creation operations report about the texture they made.
struct TextureImageInfo {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;
    int32_t mipCount = 0;
    int32_t format = 0;
};

// Flags of a record (DeviceTexture::flags) that the texture slots read or
// set.
inline constexpr uint32_t kDeviceTextureNoScale = 0x2;    // the global texture scale does not apply
inline constexpr uint32_t kDeviceTextureMipmapped = 0x10; // its group asks for mip levels
inline constexpr uint32_t kDeviceTextureCounted = 0x80;   // its GPU copy exists (group status)
inline constexpr uint32_t kDeviceTextureKeptRecord = 0x100;

// A record that keeps an image blob and makes its device objects from it on
// first use. Only the blob's size is read here. Null for a blob of no known
// kind; a known kind whose size cannot be read prints "an error occured" and
// gives a 1 x 1 rgba8 record. Without `scale` the global texture scale does
// not apply (kDeviceTextureNoScale).
DeviceTexture* CreateDeviceTextureFromImage(const uint8_t* blob, uint32_t size, TextureImageInfo* info,
                                            bool scale);
// A record of the given format filled with raw pixels (rows packed).
DeviceTexture* CreateDeviceTextureFromPixels(const void* pixels, uint32_t size, int32_t width, int32_t height,
                                             TextureImageInfo* info, int32_t format);
namespace Graphics {
// Copies packed pixels of the record's format into it at the given level;
// false (with its console line) for another format or too few bytes.
bool CopySurface(DeviceTexture* texture, int32_t level, int32_t width, int32_t height, const void* pixels,
                 uint32_t size, int32_t format);
} // namespace Graphics
// Makes the device objects now (from the record's blob, CPU block, or the
// given decoded pixels); the caller keeps ownership of `pixels`.
void PrefetchDeviceTexture(DeviceTexture* texture);
void PrefetchDeviceTextureFromPixels(DeviceTexture* texture, const void* pixels, int32_t width,
                                     int32_t height);
// Unbinds the record and releases only its device objects (the record, its
// CPU block and blob stay).
void FlushDeviceTexture(DeviceTexture* texture);
// Whether the device can make a render target of a surface format.
bool CheckSurfaceFormatSupport(int32_t format);

// The default textures (null until CreateDefaultTextures).
DeviceTexture* GetWhiteTexture();
DeviceTexture* GetScreenTexture();
// Frees both default textures (when present) and makes them again: the
// ScreenTexture at the window's client size (each at least 1), ready to draw
// into.
void CreateDefaultTextures();
void FreeDefaultTextures();
// Makes the white texture when there is none.
void EnsureWhiteTexture();
// Frees and re-makes the ScreenTexture only.
void RecreateScreenTexture();

// The largest texture side the device takes (2048 until the device exists).
int32_t GetMaxTextureSize();
void UpdateMaxTextureSize();

// Binds a texture to a pixel stage (null: the white texture).
void SetTextureStage(int32_t stage, DeviceTexture* texture);
DeviceTexture* GetStageTextureRecord(int32_t stage);
// Every stage goes back to the white texture (start of every frame).
void ResetStageTextures();
