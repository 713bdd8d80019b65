// Device textures: the device side of every texture the runner draws with,
// the two default textures (the 16 x 16 white texture untextured drawing is
// batched with, and the window-sized ScreenTexture every frame draws into)
// and the binding of textures to the eight pixel stages.
//
// This is the graphics area's interface for device textures. A record is
// cheap: it holds a CPU copy of the pixels, or the image blob as it came
// from the game data or a file, or nothing for a render target. Its device
// objects are made on first use (EnsureDeviceObjects), made again after a
// device change or when the wanted mip mode changes, released on a flush
// and freed with the record. A render target owns a colour texture and a
// depth-stencil buffer of its size. Main thread only.
#pragma once

#include <cstdint>

#include "Graphics/Surfaces.h"
#include "Platform/Graphics/GpuDevice.h"

// Creation flags of CreateDeviceTexture.
inline constexpr uint32_t kDeviceTextureRenderTarget = 2;
inline constexpr uint32_t kDeviceTextureDepth = 4;
inline constexpr uint32_t kDeviceTextureWantsMips = 0x20;
inline constexpr uint32_t kDeviceTextureKept = 0x40;

// Texture format numbers (the surface formats of the device layer) and the
// block-compressed ones of DDS images.
inline constexpr int32_t kTextureFormatBC1 = 1;
inline constexpr int32_t kTextureFormatBC1Alt = 2;
inline constexpr int32_t kTextureFormatBC2 = 3;
inline constexpr int32_t kTextureFormatBC2Alt = 4;
inline constexpr int32_t kTextureFormatBC3 = 5;
inline constexpr int32_t kTextureFormatDepthAlt = 7;
inline constexpr int32_t kTextureFormatDepth = 8;
inline constexpr int32_t kTextureFormatR16Float = 9;
inline constexpr int32_t kTextureFormatR32Float = 10;
inline constexpr int32_t kTextureFormatRGBA4 = 11;
inline constexpr int32_t kTextureFormatR8 = 12;
inline constexpr int32_t kTextureFormatRG8 = 13;
inline constexpr int32_t kTextureFormatRGBA16Float = 14;
inline constexpr int32_t kTextureFormatRGBA32Float = 15;
inline constexpr int32_t kTextureFormatBC7 = 16;

inline constexpr int32_t kTextureStageCount = 8;

// The largest side SetupD3DTexture makes a texture of.
inline constexpr int32_t kMaxDeviceTextureSide = 16384;

// The "Attempting to create a texture of size ..." message box.
void ReportTextureTooLarge(int32_t width, int32_t height);
// True when neither side is above kMaxDeviceTextureSide; otherwise that
// message box and false.
bool CheckDeviceTextureSize(int32_t width, int32_t height);

// The device format of a texture format number (Unknown for none).
GpuFormat DeviceFormatOf(int32_t format);
// Bytes per texel of a format number (0 for the block-compressed ones and
// unknown numbers).
int32_t TextureFormatBytes(int32_t format);

// Flags of a record (DeviceTexture::flags).
inline constexpr uint32_t kDeviceTextureNoScale = 0x2;       // the global texture scale does not apply
inline constexpr uint32_t kDeviceTextureMipmapped = 0x10;    // its group asks for mip levels
inline constexpr uint32_t kDeviceTextureHasMips = 0x20;      // the device objects have mip levels
inline constexpr uint32_t kDeviceTextureMipsWanted = 0x40;   // mip levels requested (mip mode 1)
inline constexpr uint32_t kDeviceTextureCounted = 0x80;      // its GPU copy exists (group status)
inline constexpr uint32_t kDeviceTextureKeptRecord = 0x100;  // survives FlushAllTextures(false)
inline constexpr uint32_t kDeviceTextureDepthRecord = 0x200; // a depth texture
inline constexpr uint32_t kDeviceTextureOwnMips = 0x400;     // the image carries its mip chain

// Flags of the device objects (DeviceTexture::objectFlags).
inline constexpr uint32_t kDeviceObjectResolvePending = 1;
inline constexpr uint32_t kDeviceObjectMultisampled = 2;
inline constexpr uint32_t kDeviceObjectMayMip = 4;
inline constexpr uint32_t kDeviceObjectMipsFilled = 8;

// What the creation operations report about the texture they made.
struct TextureImageInfo {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;
    int32_t mipCount = 0;
    int32_t format = 0;
};

// A new record on the list. Width or height 0: a 0 x 0 record of the format
// and nothing else. With kDeviceTextureRenderTarget or kDeviceTextureDepth
// the mip count becomes 0 and the size is kept; otherwise the size is
// clamped to the maximum texture size. A render target has no CPU block; a
// depth texture (kDeviceTextureDepth alone) neither; any other record a
// zeroed CPU block. kDeviceTextureWantsMips sets kDeviceTextureMipmapped,
// kDeviceTextureKept sets kDeviceTextureKeptRecord.
DeviceTexture* CreateDeviceTexture(int32_t width, int32_t height, int32_t mips, uint32_t flags,
                                   int32_t format);
// A record that keeps an image blob and makes its device objects from it on
// first use; only the blob's size is read here. The record takes the blob
// (freed with the record through the memory manager, unless it lies in the
// game data or the embedded-texture table). Null for a blob of no known
// kind (the caller keeps it); a known kind whose size cannot be read prints
// "an error occured" and gives a 1 x 1 rgba8 record. Without `scale` the
// global texture scale does not apply (kDeviceTextureNoScale).
DeviceTexture* CreateDeviceTextureFromImage(const uint8_t* blob, uint32_t size, TextureImageInfo* info,
                                            bool scale);
// Why a blob of a known image kind cannot become a texture (its header
// cannot be read, or the data after a raw or DDS header are shorter than
// the level it claims); null when it can, and for a blob of no known kind.
const char* ImageBlobFault(const uint8_t* blob, uint32_t size);
// A record of the given format filled with packed pixels of that format.
DeviceTexture* CreateDeviceTextureFromPixels(const void* pixels, uint32_t size, int32_t width, int32_t height,
                                             TextureImageInfo* info, int32_t format);
namespace Graphics {
// Copies packed pixels of the record's format into its CPU block (level 0;
// `level` is not read) and, when the device objects exist, uploads the
// block. True and nothing done when either size is 0; false (with its
// console line) for another format or too few bytes. A source smaller than
// the texture has its last column and row repeated once past its edge.
bool CopySurface(DeviceTexture* texture, int32_t level, int32_t width, int32_t height, const void* pixels,
                 uint32_t size, int32_t format);
} // namespace Graphics

// Mip modes of EnsureDeviceObjects: -1 presence only, 0 no mips, 1 mips
// (generated when asked for), 2 mips when the texture's group asks.
// Makes the device objects from `pixels` (w x h, the caller keeps them), the
// blob or the CPU block; with `resolve` a pending multisample resolve is
// done. Nothing for a null record.
void EnsureDeviceObjects(DeviceTexture* texture, bool resolve, int32_t mipMode, const void* pixels,
                         int32_t width, int32_t height);
// The form the render-target code uses: presence only; true when the
// device objects exist afterwards.
bool EnsureDeviceObjects(DeviceTexture* texture);
// Makes the device objects (any present are replaced by the caller first).
void SetupD3DTexture(DeviceTexture* texture, int32_t mipMode, const void* pixels, int32_t width,
                     int32_t height);
// Releases the device objects; the record, its CPU block and blob stay.
void ReleaseDeviceObjects(DeviceTexture* texture);
// The texture drawing into a render target goes to (its multisampled
// texture when it has one, whose resolve becomes pending); none when the
// device objects cannot be made.
GpuTexture RenderTargetViewOf(DeviceTexture* texture);
// Unbinds the record as the batch texture and from every render-target slot
// of the levels up to the current one, and releases its device objects.
void FlushDeviceTexture(DeviceTexture* texture);
// Flushes every record (the kept ones too when includeKept).
void FlushAllTextures(bool includeKept);
// Frees the record (null: nothing). A colour texture of a render-target
// level in use raises "Cannot free this surface - call surface_reset_target
// before calling surface_free\n" and stays (never for the ScreenTexture).
void FreeDeviceTexture(DeviceTexture* texture);
// Uploads the clipped rectangle of the CPU block to level 0; false without
// a CPU block, true when there is nothing to upload.
bool UpdateDeviceTextureRegion(DeviceTexture* texture, int32_t x, int32_t y, int32_t width, int32_t height);

// Makes the device objects now (from the record's blob, CPU block, or the
// given decoded pixels); the caller keeps ownership of `pixels`.
void PrefetchDeviceTexture(DeviceTexture* texture);
void PrefetchDeviceTextureFromPixels(DeviceTexture* texture, const void* pixels, int32_t width,
                                     int32_t height);
// Loading order hints the device does not use.
void PreloadDeviceTexture(DeviceTexture* texture);
void SetDeviceTexturePriority(DeviceTexture* texture, int32_t priority);
// Whether the device can make a render target of a texture format number.
bool CheckSurfaceFormatSupport(int32_t format);

// The list of all records, newest first.
DeviceTexture* FirstDeviceTexture();

// What the texture slots do when a record's device objects come and go
// (its texture log line and its group's load status). Null members do
// nothing.
struct DeviceTextureLinks {
    // The record was counted as loaded (made) or stopped being counted
    // (released).
    void (*textureLoaded)(DeviceTexture* texture) = nullptr;
    void (*textureFlushed)(DeviceTexture* texture) = nullptr;
};
void SetDeviceTextureLinks(const DeviceTextureLinks& links);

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

// The largest texture side (2048 until the device exists): by the device's
// feature level, never above what the installed device takes.
int32_t GetMaxTextureSize();
void UpdateMaxTextureSize();

// Records the texture in the render-state manager and binds it (not forced).
void SetTextureStage(int32_t stage, DeviceTexture* texture);
// Binds a texture to a stage (null: the white texture). Stages outside 0..7
// are ignored. Unless forced, a texture already there is left alone and a
// texture of the current render-target level (above level 0) is refused
// with its console line.
void BindStageTexture(int32_t stage, DeviceTexture* texture, bool force);
DeviceTexture* GetStageTextureRecord(int32_t stage);
// Every stage goes back to the white texture (start of every frame).
void ResetStageTextures();

// The frame statistics' texture swaps (every stage binding counts one).
int64_t GetTextureSwapCount();
