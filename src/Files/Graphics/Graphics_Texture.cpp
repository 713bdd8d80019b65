/*
 * Manages texture records that pair an optional pixel copy in memory with GPU objects made on
 * demand. Creating an ordinary record makes no GPU object: EnsureDeviceObjects does so when the
 * texture is bound to a stage or prefetched, and can do it again from the kept pixels after a
 * release. New pixels therefore drop the GPU objects instead of updating them. One shared state
 * holds the white and screen textures, the record on each stage and the size limit, and a texture
 * leaves the stage table and the batch before it is freed or flushed.
 */
#include "Files/Graphics/Graphics_Texture.h"

#include <algorithm>

#include <cstring>

#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_StateCache.h"
#include "Files/Graphics/Graphics_Window.h"

namespace {

// An empty stage is null in stages even while the device shows the white texture there.
// maxTextureSize holds its default until UpdateMaxTextureSize asks the device.
struct TextureState {
    DeviceTexture* white = nullptr;
    DeviceTexture* screen = nullptr;
    DeviceTexture* stages[kTextureStageCount] = {};
    int32_t maxTextureSize = 2048;
};

TextureState& State() {
    static TextureState state;
    return state;
}

DeviceTexture* CreateScreenTexture() {
    // A client size of 0 is raised to 1. The record is returned even if its GPU objects could not
    // be made; binding it later tries again.
    DeviceTexture* screen = CreateDeviceTexture(
        std::max(Window_GetClientWidth(), 1), std::max(Window_GetClientHeight(), 1), 1,
        kDeviceTextureRenderTarget | kDeviceTextureDepth | kDeviceTextureKept, kTextureFormatRGBA8);
    EnsureDeviceObjects(screen);
    return screen;
}

DeviceTexture* CreateWhiteTexture() {
    DeviceTexture* white = CreateDeviceTexture(1, 1, 1, kDeviceTextureKept, kTextureFormatRGBA8);
    // Must come from new[], because the record owns the array and FreeDeviceTexture releases it
    // with delete[].
    white->pixels = new uint32_t[1]{0xFFFFFFFF};
    EnsureDeviceObjects(white);
    return white;
}

// Starting from the alpha mask drops the colour bits, and the AND keeps the mask whole only if
// each alpha byte is 255. One texel with alpha 0x80 leaves 0x80000000, so the answer is false.
bool AllTexelsOpaque(const uint32_t* pixels, size_t count) {
    uint32_t all = 0xFF000000u;
    for (size_t i = 0; i < count; ++i)
        all &= pixels[i];
    return all == 0xFF000000u;
}

} // namespace

GpuFormat DeviceFormatOf(int32_t format) {
    switch (format) {
    case kTextureFormatRGBA8:
        return GpuFormat::RGBA8Unorm;
    case kTextureFormatDepth:
        return GpuFormat::D24UnormS8;
    case kTextureFormatR16Float:
        return GpuFormat::R16Float;
    case kTextureFormatR32Float:
        return GpuFormat::R32Float;
    case kTextureFormatRGBA4:
        return GpuFormat::RGBA4Unorm;
    case kTextureFormatR8:
        return GpuFormat::R8Unorm;
    case kTextureFormatRG8:
        return GpuFormat::RG8Unorm;
    case kTextureFormatRGBA16Float:
        return GpuFormat::RGBA16Float;
    case kTextureFormatRGBA32Float:
        return GpuFormat::RGBA32Float;
    default:
        return GpuFormat::Unknown;
    }
}

// Makes just the record, with sizes below 1 raised to 1. The unnamed third parameter has no
// effect.
DeviceTexture* CreateDeviceTexture(int32_t width, int32_t height, int32_t, uint32_t flags, int32_t format) {
    auto* texture = new DeviceTexture{};
    texture->format = format;
    texture->width = std::max(width, 1);
    texture->height = std::max(height, 1);
    texture->flags = flags;
    texture->textureId = -1;
    return texture;
}

bool EnsureDeviceObjects(DeviceTexture* texture) {
    if (texture == nullptr) return false;
    // A colour texture alone proves the objects complete, because a failed depth creation below
    // releases the colour texture too.
    if (texture->colour) return true;
    IGpuDevice& device = GetGpuDevice();
    const bool target = (texture->flags & kDeviceTextureRenderTarget) != 0;
    GpuTextureDesc desc;
    desc.width = texture->width;
    desc.height = texture->height;
    desc.format = DeviceFormatOf(texture->format);
    desc.bind = kGpuBindShaderResource | (target ? kGpuBindRenderTarget : 0u);
    // A render target starts without initial content, even if its record holds pixels.
    const void* pixels = target ? nullptr : texture->pixels;
    if (GpuFailed(
            device.CreateTexture(desc, pixels, static_cast<uint32_t>(texture->width) * 4, &texture->colour)))
        return false;
    // Without pixels to look at, the texture counts as not opaque.
    texture->opaque = pixels != nullptr && texture->format == kTextureFormatRGBA8 &&
                      AllTexelsOpaque(texture->pixels, static_cast<size_t>(texture->width) * texture->height);
    if (target) {
        GpuTextureDesc depth = desc;
        depth.format = GpuFormat::D24UnormS8;
        depth.bind = kGpuBindDepthStencil;
        if (GpuFailed(device.CreateTexture(depth, nullptr, 0, &texture->depth))) {
            // All or nothing: a colour texture left behind would make the next call report success
            // for a target without depth.
            ReleaseDeviceObjects(texture);
            return false;
        }
    }
    return true;
}

// The pixels in memory stay, so EnsureDeviceObjects can build the texture again. The handles must
// be emptied, since it takes a set colour handle as already made.
void ReleaseDeviceObjects(DeviceTexture* texture) {
    if (texture == nullptr) return;
    IGpuDevice& device = GetGpuDevice();
    if (texture->colour) device.ReleaseTexture(texture->colour);
    if (texture->depth) device.ReleaseTexture(texture->depth);
    texture->colour = {};
    texture->depth = {};
}

// The stage table and the batch let go of the record before it is deleted, or they would keep a
// dangling pointer. The white and screen pointers are not reset here, so whoever frees one of
// those must do it.
void FreeDeviceTexture(DeviceTexture* texture) {
    if (texture == nullptr) return;
    TextureState& s = State();
    for (DeviceTexture*& stage : s.stages)
        if (stage == texture) stage = nullptr;
    ForgetBatchTexture(texture);
    ReleaseDeviceObjects(texture);
    delete[] texture->pixels;
    delete texture;
}

DeviceTexture* GetWhiteTexture() {
    return State().white;
}

DeviceTexture* GetScreenTexture() {
    return State().screen;
}

void CreateDefaultTextures() {
    // Freeing first lets a repeated call replace the pair without leaking it. Pointers fetched
    // earlier from the getters are dead afterwards.
    FreeDefaultTextures();
    TextureState& s = State();
    s.white = CreateWhiteTexture();
    s.screen = CreateScreenTexture();
}

void FreeDefaultTextures() {
    TextureState& s = State();
    FreeDeviceTexture(s.white);
    FreeDeviceTexture(s.screen);
    s.white = nullptr;
    s.screen = nullptr;
}

void EnsureWhiteTexture() {
    if (State().white == nullptr) State().white = CreateWhiteTexture();
}

// Makes a new record at the current client size, so a pointer from an earlier GetScreenTexture
// must not be used again.
void RecreateScreenTexture() {
    TextureState& s = State();
    FreeDeviceTexture(s.screen);
    s.screen = CreateScreenTexture();
}

int32_t GetMaxTextureSize() {
    return State().maxTextureSize;
}

void UpdateMaxTextureSize() {
    const int32_t size = GetGpuDevice().Info().maxTextureSize;
    // A device that reports 0 or less gets the 2048 default.
    State().maxTextureSize = size > 0 ? size : 2048;
}

void SetTextureStage(int32_t stage, DeviceTexture* texture) {
    if (stage < 0 || stage >= kTextureStageCount) return;
    TextureState& s = State();
    // A texture whose GPU objects cannot be made is treated like null, so the stage falls back to
    // white.
    DeviceTexture* bound = texture != nullptr && EnsureDeviceObjects(texture) ? texture : nullptr;
    s.stages[stage] = bound;
    g_RenderStateManager.SetStageTexture(stage, bound);
    // The record table and the render-state manager get the real texture or null, while the device
    // gets white in place of null. With no white texture either, the stage gets an empty handle
    // and counts as unbound.
    const DeviceTexture* shown = bound != nullptr ? bound : s.white;
    GetGpuDevice().SetTexture(stage, shown != nullptr ? shown->colour : GpuTexture{});
    SetDeviceStageTextureBound(stage, shown != nullptr);
}

// Gives null both for a stage out of range and for one that just shows white.
DeviceTexture* GetStageTextureRecord(int32_t stage) {
    return stage >= 0 && stage < kTextureStageCount ? State().stages[stage] : nullptr;
}

void ResetStageTextures() {
    TextureState& s = State();
    for (int32_t stage = 0; stage < kTextureStageCount; ++stage) {
        s.stages[stage] = nullptr;
        g_RenderStateManager.SetStageTexture(stage, nullptr);
        if (s.white != nullptr) GetGpuDevice().SetTexture(stage, s.white->colour);
        SetDeviceStageTextureBound(stage, s.white != nullptr);
    }
}

// ---------------------------------------------------------------------------
// Creation from images and pixels: only raw 8-bit RGBA pixels are taken until
// the image readers and the full device texture records land.

DeviceTexture* CreateDeviceTextureFromImage(const uint8_t* blob, uint32_t size, TextureImageInfo* info,
                                            bool) {
    // The size test comes before the compare, so a blob shorter than the 16-byte header is not
    // read. The header is the tag followed by three 32-bit integers, of which the first two are
    // width and height.
    if (blob == nullptr || size < 16 || std::memcmp(blob, "RAW ", 4) != 0) return nullptr;
    int32_t header[3];
    // Copied out because the blob need not be aligned for 32-bit reads.
    std::memcpy(header, blob + 4, sizeof header);
    const int64_t count = int64_t{header[0]} * header[1];
    // A 2 by 3 image has count 6 and needs 24 bytes after the header, so a blob of at least 40.
    if (header[0] <= 0 || header[1] <= 0 || header[2] == 1 || count * 4 > int64_t{size} - 16) return nullptr;
    return CreateDeviceTextureFromPixels(blob + 16, static_cast<uint32_t>(count * 4), header[0], header[1],
                                         info, kTextureFormatRGBA8);
}

DeviceTexture* CreateDeviceTextureFromPixels(const void* pixels, uint32_t size, int32_t width, int32_t height,
                                             TextureImageInfo* info, int32_t format) {
    if (format != kTextureFormatRGBA8 || width <= 0 || height <= 0) return nullptr;
    DeviceTexture* texture = CreateDeviceTexture(width, height, 0, 0, format);
    texture->textureId = -1;
    // The trailing parentheses zero the array, so the texels are defined even when CopySurface
    // refuses because size is too small. The texture is returned in that case too.
    texture->pixels = new uint32_t[static_cast<size_t>(width) * height]();
    Graphics::CopySurface(texture, 0, width, height, pixels, size, format);
    if (info != nullptr) *info = TextureImageInfo{width, height, 32, 0, format};
    return texture;
}

// Copies the top-left part that fits into the pixels in memory. It needs an equal format and an
// existing pixel array, so a record without pixels is refused.
bool Graphics::CopySurface(DeviceTexture* texture, int32_t, int32_t width, int32_t height, const void* pixels,
                           uint32_t size, int32_t format) {
    if (texture == nullptr || format != texture->format || texture->pixels == nullptr) return false;
    const int32_t w = std::min(width, texture->width);
    const int32_t h = std::min(height, texture->height);
    // Measured with the full source width, since rows are read at that stride: a source 4 wide
    // with 2 rows to copy needs 32 bytes, even if the texture is narrower.
    if (size < static_cast<uint64_t>(width) * h * 4) return false;
    // Source and texture rows have their own strides. From a source 4 wide into a texture 2 wide,
    // each row copies 8 bytes and skips the other 8.
    for (int32_t row = 0; row < h; ++row)
        std::memcpy(texture->pixels + static_cast<size_t>(row) * texture->width,
                    static_cast<const uint8_t*>(pixels) + static_cast<size_t>(row) * width * 4,
                    static_cast<size_t>(w) * 4);
    // The GPU copy is now stale; releasing it makes the next EnsureDeviceObjects upload the new
    // pixels.
    if (texture->colour) ReleaseDeviceObjects(texture);
    return true;
}

void PrefetchDeviceTexture(DeviceTexture* texture) {
    EnsureDeviceObjects(texture);
}

void PrefetchDeviceTextureFromPixels(DeviceTexture* texture, const void* pixels, int32_t width,
                                     int32_t height) {
    if (texture == nullptr) return;
    // The byte count is worked out from width and height, so the caller must supply that many. If
    // the copy is refused, the objects are still made from what the record already holds.
    Graphics::CopySurface(texture, 0, width, height, pixels, static_cast<uint32_t>(width) * height * 4,
                          texture->format);
    EnsureDeviceObjects(texture);
}

// Lets go of the texture as FreeDeviceTexture does, but keeps the record and its pixels, so it can
// be bound again later.
void FlushDeviceTexture(DeviceTexture* texture) {
    if (texture == nullptr) return;
    TextureState& s = State();
    for (DeviceTexture*& stage : s.stages)
        if (stage == texture) stage = nullptr;
    ForgetBatchTexture(texture);
    ReleaseDeviceObjects(texture);
}

bool CheckSurfaceFormatSupport(int32_t format) {
    // Besides kTextureFormatRGBA8 this accepts 9, 10 and 12 to 15.
    return format == kTextureFormatRGBA8 || (format >= 9 && format <= 15 && format != 11);
}
