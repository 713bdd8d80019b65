// Surfaces and device textures as the rest of the runtime sees them: whether
// a surface exists, its size and format, its colour texture and that
// texture's pixels.
//
// This is the graphics area's interface. The rendering layer implements
// ISurfaceServices; until it is installed (at start-up, Files/Run/Backends),
// the null back end of SurfacesNull.h serves: surfaces held in memory that
// tests add, none by default. Callers use the free functions below, which
// ask the installed back end. Main thread only.
#pragma once

#include <cstdint>

#include "Platform/Graphics/GpuDevice.h"

// Surface formats, the numbers scripts pass when making a surface.
inline constexpr int32_t kSurfaceFormatRGBA8Unorm = 0;
inline constexpr int32_t kSurfaceFormatR16Float = 1;
inline constexpr int32_t kSurfaceFormatR32Float = 2;
inline constexpr int32_t kSurfaceFormatRGBA4Unorm = 3;
inline constexpr int32_t kSurfaceFormatR8Unorm = 4;
inline constexpr int32_t kSurfaceFormatRG8Unorm = 5;
inline constexpr int32_t kSurfaceFormatRGBA16Float = 6;
inline constexpr int32_t kSurfaceFormatRGBA32Float = 7;

// The device texture format number of 8-bit RGBA.
inline constexpr int32_t kTextureFormatRGBA8 = 6;

// The device texture record; its first field is the format number. Every
// record is on one list (the device texture code keeps it), newest first.
struct DeviceTexture {
    int32_t format;
    int32_t width;
    int32_t height;
    // The CPU copy of level 0 (memory manager; null for a render target, a
    // depth texture or an image blob): width x height texels of the
    // format's size, rows packed, so 32-bit RGBA words with red in the low
    // byte for rgba8.
    uint32_t* pixels;
    // The device objects (none until made): the texture (for a depth texture
    // the depth-stencil texture itself) and, for a render target, its own
    // depth-stencil buffer.
    GpuTexture colour;
    GpuTexture depth;
    // Record flags (kDeviceTexture... of Graphics_Texture.h; not the
    // creation flags).
    uint32_t flags;
    // Every texel's alpha is 255 in what the device received (never for a
    // render target, whose content is drawn).
    bool opaque;
    // Mip levels: for generated mips the extra levels allowed (0 = no
    // limit), for an image carrying its own chain the levels it carries.
    int32_t mipCount;
    // The texture slot that owns the record, -1 when none.
    int32_t textureId;
    // The image blob the device objects are decoded from (owned unless it
    // lies in the game data or the embedded-texture table) and its size.
    const uint8_t* blob;
    uint32_t blobSize;
    // 1, or the anti-alias sample count once a multisampled render target or
    // depth texture was made.
    int32_t sampleCount;
    // A multisampled render target's drawing texture, resolved into
    // `colour` before the texture is read.
    GpuTexture multisampled;
    // kDeviceObject... flags of the device objects, their mip level count
    // and the device generation they were made under.
    uint32_t objectFlags;
    int32_t levels;
    uint32_t generation;
    DeviceTexture* prev;
    DeviceTexture* next;
};

// The application surface's id before it is made.
inline constexpr int32_t kNoApplicationSurface = static_cast<int32_t>(0xFEEEDEADu);

// The id the next new surface receives.
extern int32_t NextSurfaceId;

class ISurfaceServices {
public:
    virtual ~ISurfaceServices() = default;

    virtual bool Exists(int32_t surface) = 0;
    // The surface's colour texture id, -1 when there is no such surface.
    virtual int32_t Texture(int32_t surface) = 0;
    // The surface's size, -1 when there is no such surface.
    virtual int32_t Width(int32_t surface) = 0;
    virtual int32_t Height(int32_t surface) = 0;
    // The surface's format (kSurfaceFormat...), -1 when there is no such surface.
    virtual int32_t Format(int32_t surface) = 0;
    // The device texture record of a texture id, null when not ready.
    virtual DeviceTexture* TextureHandle(int32_t texture) = 0;
    // A new w x h block (memory manager; the caller frees it with
    // MEMORY_FREE) of the texture's pixels in the region (x, y, w, h), pixels
    // outside the texture 0; null when nothing can be read.
    virtual uint32_t* ReadRegion(const DeviceTexture* texture, int32_t x, int32_t y, int32_t width,
                                 int32_t height) = 0;
    // The number of live surfaces (the debug resource counts).
    virtual int32_t CountLive() = 0;
    // The application surface's id; kNoApplicationSurface until the
    // renderer made it.
    virtual int32_t ApplicationSurfaceId() { return kNoApplicationSurface; }
    // The multisample counts the display supports for both the colour and
    // the depth format, as a bit set (2, 4, 8 and 16 each add their value);
    // none by default.
    virtual int32_t DisplayAaLevels() { return 0; }
};

// The installed back end; the null back end while none is installed.
ISurfaceServices& GetSurfaceServices();
// Installs a back end (not owned; it must outlive its use); null goes back
// to the null back end.
void SetSurfaceServices(ISurfaceServices* services);

inline bool SurfaceExists(int32_t surface) {
    return GetSurfaceServices().Exists(surface);
}
inline int32_t GetSurfaceTexture(int32_t surface) {
    return GetSurfaceServices().Texture(surface);
}
inline int32_t GetSurfaceWidth(int32_t surface) {
    return GetSurfaceServices().Width(surface);
}
inline int32_t GetSurfaceHeight(int32_t surface) {
    return GetSurfaceServices().Height(surface);
}
inline int32_t GetSurfaceFormat(int32_t surface) {
    return GetSurfaceServices().Format(surface);
}
inline DeviceTexture* GetTextureHandle(int32_t texture) {
    return GetSurfaceServices().TextureHandle(texture);
}
inline uint32_t* ReadSurfaceRegion(const DeviceTexture* texture, int32_t x, int32_t y, int32_t width,
                                   int32_t height) {
    return GetSurfaceServices().ReadRegion(texture, x, y, width, height);
}
inline int32_t Surface_CountLive() {
    return GetSurfaceServices().CountLive();
}

// The surface target stack: slot 0 saves what it replaces and binds the
// surface (its own depth buffer when depthId is -1); slots 1 to 3 bind a
// further colour target. False (with the error raised or printed) when the
// target cannot be set.
bool SurfaceSetTarget(int32_t slot, int32_t id, int32_t depthId);
// Restores what the last slot-0 set replaced; false on an empty stack.
bool SurfaceResetTarget();

// The name of a surface format (kSurfaceFormat...): "surface_rgba8unorm",
// "surface_r16float" ..., "surface_unknown" for any other number.
const char* SurfaceFormatName(int32_t format);
