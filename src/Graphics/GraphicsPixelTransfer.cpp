/*
 * Moves pixels between device textures and memory-manager blocks, and remembers the viewport and
 * scissor last requested. The region transfers flush the batch, clip the region to the texture,
 * fetch the device copy, then move just the visible part at its offset within the full-size block.
 * The depth pair handles whole textures instead, unpacking texels into floats and packing them
 * back around the stencil bits. CopyTextureByQuad goes through the batcher, swapping in matrices
 * sized to the destination and restoring the old ones after its own flush. SetDeviceViewport
 * replaces the scissor too, so a narrower scissor has to be set after it.
 */
#include "Graphics/GraphicsPixelTransfer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Core/RValue.h"
#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsDevice.h"
#include "Graphics/GraphicsDrawDepth.h"
#include "Graphics/GraphicsMatrix.h"
#include "Graphics/GraphicsPixelValue.h"
#include "Graphics/GraphicsTexture.h"
#include "Platform/Graphics/GpuDevice.h"
#include "Platform/MemoryManager.h"

namespace {

DeviceViewport g_viewport;
DeviceViewport g_scissor;

// The depth texels keep their depth in the low 24 bits.
constexpr uint32_t kDepthMask = 0xFFFFFFu;
// This is 2^24 - 1, the largest depth value the mask lets through. A float holds it exactly, so
// depth 1 maps to it without rounding.
constexpr float kDepthScale = 16777215.0f;

// The feature level below which the device cannot write depth texels.
constexpr int32_t kFeatureLevelDepthWrites = 0xA100;

// The texture's device copy, made when missing and holding what was drawn
// into its samples (a multisampled target is resolved first); none for a
// texture without one the device accepts.
GpuTexture DeviceCopyOf(DeviceTexture* texture) {
    // A null texture gives an empty handle, so callers need one test for both a missing texture
    // and a missing device copy.
    if (texture == nullptr) return {};
    EnsureDeviceObjects(texture, true, -1, nullptr, 0, 0);
    // The target may still be drawn into without being bound again: its
    // next use resolves once more.
    if (texture->multisampled) texture->objectFlags |= kDeviceObjectResolvePending;
    return texture->colour;
}

// The device copy of a single-level depth texture (none otherwise), with
// its description.
GpuTexture DepthCopyOf(DeviceTexture* texture, GpuTextureDesc* desc) {
    const GpuTexture colour = DeviceCopyOf(texture);
    // The description means something to the caller only when the returned handle is not empty,
    // since a texture can be described first and then refused by the format or level test.
    if (!colour || !GetGpuDevice().TextureDesc(colour, desc)) return {};
    if (desc->format != GpuFormat::D24UnormS8 || desc->mipLevels > 1) return {};
    return colour;
}

// The whole of a depth texture's texels (empty when the read fails).
std::vector<uint32_t> ReadDepthTexels(GpuTexture colour, const GpuTextureDesc& desc) {
    std::vector<uint32_t> texels(static_cast<size_t>(desc.width) * static_cast<size_t>(desc.height));
    const GpuResult r = GetGpuDevice().ReadTexture(colour, 0, 0, desc.width, desc.height, texels.data(),
                                                   static_cast<uint32_t>(desc.width) * 4);
    CheckHResult(r, "GR_D3D_Context->Map", __FILE__, __LINE__);
    // An empty vector is the failure signal that both depth functions test for, so leftover zeros
    // are not taken for real depths.
    if (GpuFailed(r)) texels.clear();
    return texels;
}

} // namespace

void SetDeviceViewport(int32_t x, int32_t y, int32_t w, int32_t h) {
    g_viewport = {x, y, w, h};
    GetGpuDevice().SetViewport(static_cast<float>(x), static_cast<float>(y), static_cast<float>(w),
                               static_cast<float>(h), 0.0f, 1.0f);
    SetDeviceScissor(x, y, w, h);
}

void SetDeviceScissor(int32_t x, int32_t y, int32_t w, int32_t h) {
    // The size is stored as requested, before any clamping, so GetDeviceScissor can report a
    // larger rectangle than the device was given.
    g_scissor = {x, y, w, h};
    // The far edges are summed in 64 bits and held to the int32 range: the
    // rectangle comes from scripts unchecked.
    const auto edge = [](int32_t start, int32_t length) {
        return static_cast<int32_t>(
            std::clamp<int64_t>(static_cast<int64_t>(start) + length, INT32_MIN, INT32_MAX));
    };
    // The device takes edges, not sizes: x = 10 with w = 100 is passed as left 10 and right 110.
    GetGpuDevice().SetScissor(x, y, edge(x, w), edge(y, h));
}

DeviceViewport GetDeviceViewport() {
    return g_viewport;
}

DeviceViewport GetDeviceScissor() {
    return g_scissor;
}

uint32_t SurfaceFormatPixelSize(int32_t format) {
    return GpuFormatBytes(DeviceFormatOf(format));
}

bool ClipPixelRegion(int32_t imageWidth, int32_t imageHeight, int32_t x, int32_t y, int32_t w, int32_t h,
                     PixelRegionClip* out) {
    if (w <= 0 || h <= 0) return false;
    // 64-bit sums: the arguments come from scripts unchecked.
    const int64_t left = std::max<int64_t>(x, 0);
    const int64_t top = std::max<int64_t>(y, 0);
    // For a 100 x 50 image and the region (-10, 40, 30, 20), the edges become left 0, top 40,
    // right 20, bottom 50. The visible part is then 20 x 10 and starts at column 10, row 0 of the
    // block.
    const int64_t right = std::min<int64_t>(static_cast<int64_t>(x) + w, imageWidth);
    const int64_t bottom = std::min<int64_t>(static_cast<int64_t>(y) + h, imageHeight);
    // A region entirely beyond an edge gives crossed or equal bounds here. Returning before the
    // writes leaves out untouched, so callers must not read it after false.
    if (right <= left || bottom <= top) return false;
    out->left = static_cast<int32_t>(left);
    out->top = static_cast<int32_t>(top);
    out->width = static_cast<int32_t>(right - left);
    out->height = static_cast<int32_t>(bottom - top);
    out->blockX = static_cast<int32_t>(left - x);
    out->blockY = static_cast<int32_t>(top - y);
    return true;
}

void* AllocPixelBlock(int32_t w, int32_t h, uint32_t bytesPerPixel) {
    // Negative sizes have to be turned away before the casts below, which would make huge unsigned
    // numbers of them.
    if (w <= 0 || h <= 0 || bytesPerPixel == 0) return nullptr;
    const uint64_t bytes = static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * bytesPerPixel;
    if (bytes > (uint64_t{1} << 40)) return nullptr;
    return MEMORY_ALLOC_ZERO(static_cast<size_t>(bytes));
}

void* ReadTextureRegion(DeviceTexture* texture, int32_t x, int32_t y, int32_t w, int32_t h) {
    // The flush comes before the device copy is fetched, so batched drawing has reached the
    // texture by the time its samples are resolved and read.
    FlushBatch();
    PixelRegionClip clip;
    if (texture == nullptr || !ClipPixelRegion(texture->width, texture->height, x, y, w, h, &clip))
        return nullptr;
    const GpuTexture colour = DeviceCopyOf(texture);
    const uint32_t pixelBytes = SurfaceFormatPixelSize(texture->format);
    if (!colour || pixelBytes == 0) return nullptr;
    // The block has the full requested size, not the clipped one, so the caller can index it by w
    // and h whatever was cut off.
    auto* block = static_cast<uint8_t*>(AllocPixelBlock(w, h, pixelBytes));
    if (block == nullptr) return nullptr;
    // The visible box goes straight to its place in the block; the rest
    // stays 0. A failed read keeps the zeros.
    const uint32_t pitch = static_cast<uint32_t>(w) * pixelBytes;
    // With 4-byte pixels, a 4 x 4 region at (-1, -2) has blockX 1, blockY 2 and a pitch of 16, so
    // the first visible pixel lands at byte 2 x 16 + 1 x 4 = 36.
    uint8_t* at =
        block + static_cast<size_t>(clip.blockY) * pitch + static_cast<size_t>(clip.blockX) * pixelBytes;
    CheckHResult(GetGpuDevice().ReadTexture(colour, clip.left, clip.top, clip.width, clip.height, at, pitch),
                 "GR_D3D_Context->Map", __FILE__, __LINE__);
    return block;
}

void* ReadTexturePixels(DeviceTexture* texture, int32_t x, int32_t y, int32_t w, int32_t h) {
    return ReadTextureRegion(texture, x, y, w, h);
}

void* ReadScreenRegion(int32_t x, int32_t y, int32_t w, int32_t h, int32_t* outFormat) {
    DeviceTexture* screen = GetScreenTexture();
    if (outFormat != nullptr) *outFormat = screen != nullptr ? screen->format : 0;
    return ReadTextureRegion(screen, x, y, w, h);
}

bool ReadBackbufferPixel(int32_t x, int32_t y, RValue& out) {
    int32_t format = 0;
    void* pixel = ReadScreenRegion(x, y, 1, 1, &format);
    // A null pixel needs no separate branch: PixelToValue sets out to 0 and returns 0 for it
    // before looking at the format. The block is freed only after the conversion has read it.
    const int32_t converted = PixelToValue(out, pixel, format);
    if (pixel != nullptr) MEMORY_FREE(pixel);
    return converted == 1;
}

float* ReadDepthTexture(DeviceTexture* texture) {
    FlushBatch();
    GpuTextureDesc desc;
    const GpuTexture colour = DepthCopyOf(texture, &desc);
    if (!colour) return nullptr;
    const std::vector<uint32_t> texels = ReadDepthTexels(colour, desc);
    if (texels.empty()) return nullptr;
    auto* depths = static_cast<float*>(AllocPixelBlock(desc.width, desc.height, sizeof(float)));
    if (depths == nullptr) return nullptr;
    for (size_t i = 0; i < texels.size(); ++i)
        depths[i] = static_cast<float>(texels[i] & kDepthMask) / kDepthScale;
    return depths;
}

bool WriteDepthTexture(const float* depths, DeviceTexture* texture) {
    FlushBatch();
    // The depths array must hold one float for each texel of the texture, as its length is not
    // passed and the loop below runs over the texels.
    if (depths == nullptr || GraphicsDevice().featureLevel < kFeatureLevelDepthWrites) return false;
    GpuTextureDesc desc;
    const GpuTexture colour = DepthCopyOf(texture, &desc);
    if (!colour) return false;
    // Depth and stencil share one 32-bit texel, so the current texels are read first and only
    // their low 24 bits replaced. Without the read there would be no stencil bits to write back.
    std::vector<uint32_t> texels = ReadDepthTexels(colour, desc);
    if (texels.empty()) return false;
    for (size_t i = 0; i < texels.size(); ++i) {
        // A NaN passes the clamp and fails the test below: it is written as 0.
        const float depth = std::clamp(depths[i], 0.0f, 1.0f);
        // The product is truncated, not rounded: 0.5 x 16777215 = 8388607.5 is stored as 8388607.
        const auto bits = depth >= 0.0f ? static_cast<uint32_t>(depth * kDepthScale) : 0u;
        texels[i] = (texels[i] & ~kDepthMask) | (bits & kDepthMask);
    }
    GetGpuDevice().UpdateTexture(colour, 0, 0, 0, desc.width, desc.height, texels.data(),
                                 static_cast<uint32_t>(desc.width) * 4);
    return true;
}

void WriteTextureRegion(const void* pixels, DeviceTexture* texture, int32_t x, int32_t y, int32_t w,
                        int32_t h) {
    FlushBatch();
    PixelRegionClip clip;
    if (pixels == nullptr || texture == nullptr ||
        !ClipPixelRegion(texture->width, texture->height, x, y, w, h, &clip))
        return;
    const GpuTexture colour = DeviceCopyOf(texture);
    const uint32_t pixelBytes = SurfaceFormatPixelSize(texture->format);
    if (!colour || pixelBytes == 0) return;
    IGpuDevice& device = GetGpuDevice();
    const uint32_t pitch = static_cast<uint32_t>(w) * pixelBytes;
    // An uncut size also proves that x and y lie inside the texture, because a negative start
    // always shortens the clip. They can therefore be passed on as they are.
    if (clip.width == w && clip.height == h) {
        device.UpdateTexture(colour, 0, x, y, w, h, pixels, pitch);
        return;
    }
    const auto* source = static_cast<const uint8_t*>(pixels) + static_cast<size_t>(clip.blockY) * pitch +
                         static_cast<size_t>(clip.blockX) * pixelBytes;
    // The source steps by the full block's pitch, not the visible width, to skip the pixels cut
    // off on either side of each row.
    for (int32_t row = 0; row < clip.height; ++row, source += pitch)
        device.UpdateTexture(colour, 0, clip.left, clip.top + row, clip.width, 1, source, pitch);
}

void CopyTextureByQuad(DeviceTexture* destination, int32_t x, int32_t y, DeviceTexture* source, int32_t left,
                       int32_t top, int32_t width, int32_t height) {
    // Vertices already waiting must be drawn before the matrices change below.
    FlushBatch();
    if (destination == nullptr || source == nullptr || source->width <= 0 || source->height <= 0) return;
    Matrix world, view, projection;
    GetMatrix(kMatrixWorld, world);
    GetMatrix(kMatrixView, view);
    GetMatrix(kMatrixProjection, projection);
    // One unit now equals one destination pixel, so the quad's corners can be given directly in
    // pixels.
    SetViewProjectionForRect(0.0f, 0.0f, static_cast<float>(destination->width),
                             static_cast<float>(destination->height), 0.0f);
    struct QuadVertex {
        float u, v;
        uint32_t colour;
        float x, y, z;
    };
    // The batcher is asked for six vertices of this format and the copy below writes sizeof quad
    // bytes, so a struct of another size would not match the space reserved.
    static_assert(sizeof(QuadVertex) == kVertexFormatTextured);
    const float sw = static_cast<float>(source->width);
    const float sh = static_cast<float>(source->height);
    // Texture coordinates are fractions of the source: left 64 and width 128 in a 256-wide source
    // give u from 0.25 to 0.75.
    const float u0 = static_cast<float>(left) / sw;
    const float v0 = static_cast<float>(top) / sh;
    const float u1 = static_cast<float>(static_cast<int64_t>(left) + width) / sw;
    const float v1 = static_cast<float>(static_cast<int64_t>(top) + height) / sh;
    const float x0 = static_cast<float>(x);
    const float y0 = static_cast<float>(y);
    const float x1 = static_cast<float>(static_cast<int64_t>(x) + width);
    const float y1 = static_cast<float>(static_cast<int64_t>(y) + height);
    const float z = GetCurrentDrawDepth();
    constexpr uint32_t kWhite = 0xFFFFFFFFu;
    const QuadVertex quad[6] = {{u0, v0, kWhite, x0, y0, z}, {u1, v0, kWhite, x1, y0, z},
                                {u1, v1, kWhite, x1, y1, z}, {u1, v1, kWhite, x1, y1, z},
                                {u0, v1, kWhite, x0, y1, z}, {u0, v0, kWhite, x0, y0, z}};
    std::memcpy(AllocBatchVertices(kPrimTriangleList, source, kVertexFormatTextured, 6), quad, sizeof quad);
    // The quad has to be drawn while its own matrices are still set, so this flush precedes their
    // restoration.
    FlushBatch();
    SetTransformMatrices(&world, &view, &projection);
    SetDeviceViewport(g_viewport.x, g_viewport.y, g_viewport.w, g_viewport.h);
}

bool IsDeviceFormatSupported(int32_t format) {
    // Until the device is ready it cannot be queried, so a fixed list answers. The answer for a
    // format may differ once the device is up.
    if (!GraphicsDevice().deviceReady) {
        switch (format) {
        case kTextureFormatRGBA8:
        case kTextureFormatR16Float:
        case kTextureFormatR32Float:
        case kTextureFormatR8:
        case kTextureFormatRG8:
        case kTextureFormatRGBA16Float:
        case kTextureFormatRGBA32Float:
            return true;
        default:
            return false;
        }
    }
    const GpuFormat deviceFormat = DeviceFormatOf(format);
    if (deviceFormat == GpuFormat::Unknown) return false;
    constexpr uint32_t kNeeded =
        kGpuFormatTexture2D | kGpuFormatSample | kGpuFormatRenderTarget | kGpuFormatBlend;
    // Comparing with the whole mask demands all four abilities at once: a format that can be
    // sampled but not blended is refused.
    return (GetGpuDevice().FormatSupport(deviceFormat) & kNeeded) == kNeeded;
}
