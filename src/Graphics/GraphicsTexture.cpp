/*
 * Keeps one linked list of texture records and turns each into device objects only when a draw,
 * bind or prefetch needs them. A record is fed from an image blob or a CPU copy of its texels;
 * with neither it is a render target or depth texture. EnsureDeviceObjects is the gate: it
 * compares the objects with the installed device's generation and the wanted mip mode, drops those
 * that do not fit, and has SetupD3DTexture decode, create and upload again. BindStageTexture uses
 * that gate and remembers the record of each stage, with the white texture standing in where there
 * is none. Freeing a record first takes it out of the batch, the target levels and the stages,
 * because all of these hold plain pointers to it.
 */
#include "Graphics/GraphicsTexture.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Core/Error.h"
#include "Core/GameData.h"
#include "Graphics/EmbeddedTextures.h"
#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsDevice.h"
#include "Graphics/GraphicsPixelTransfer.h"
#include "Graphics/GraphicsRenderState.h"
#include "Graphics/GraphicsRenderTarget.h"
#include "Graphics/GraphicsStateCache.h"
#include "Graphics/GraphicsWindow.h"
#include "Graphics/ImageDecoders.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/MessageBox.h"

namespace {

constexpr const char* kTextureFile = "Files/Graphics_API/DirectX11/TexturesM";
// The white texel block is sized from this: 16 x 16 texels of 4 bytes are 1024 bytes, which the
// WHITE macros must fill exactly.
constexpr int32_t kWhiteSide = 16;
// The words at bytes 4, 8 and 12 are width, height and format; the texels start right after them.
constexpr uint32_t kRawHeaderBytes = 16;

// The state shared by all functions here, reached through State().
struct TextureState {
    DeviceTexture* white = nullptr;
    DeviceTexture* screen = nullptr;
    // The record set on each stage. Null means that no record is set, even while the white texture
    // is bound there on the device.
    DeviceTexture* stages[kTextureStageCount] = {};
    // Head of the list of all live records, newest first.
    DeviceTexture* first = nullptr;
    int32_t maxTextureSize = 2048;
    // Counts the calls of BindStageTexture that get past its early returns, those that clear a
    // stage included.
    int64_t swaps = 0;
    // Optional callbacks; each is tested for null before it is called.
    DeviceTextureLinks links;
};

TextureState& State() {
    static TextureState state;
    return state;
}

void Report(GpuResult result, const char* call, int32_t line) {
    CheckHResult(result, call, kTextureFile, line);
}

bool IsBlockFormat(int32_t format) {
    return GpuFormatBlockBytes(DeviceFormatOf(format)) != 0;
}

// CreateDeviceTexture sets this flag only for a depth texture that is not also a render target.
bool IsDepthRecord(const DeviceTexture* t) {
    return (t->flags & kDeviceTextureDepthRecord) != 0;
}

// A render target draws its content: it has no CPU copy and no image.
bool IsRenderTarget(const DeviceTexture* t) {
    // An empty 0 x 0 record passes this test too, but SetupD3DTexture turns it away before it
    // could become a target.
    return t->pixels == nullptr && t->blob == nullptr && !IsDepthRecord(t);
}

// Makes a zeroed record and puts it at the head of the list. FreeDeviceTexture gives the memory
// back without running a destructor, so the record must not gain members that need one.
DeviceTexture* NewRecord(int32_t width, int32_t height, int32_t format) {
    auto* texture = new (MEMORY_ALLOC(sizeof(DeviceTexture))) DeviceTexture{};
    texture->format = format;
    texture->width = width;
    texture->height = height;
    texture->textureId = -1;
    texture->sampleCount = 1;
    TextureState& s = State();
    texture->next = s.first;
    if (s.first != nullptr) s.first->prev = texture;
    s.first = texture;
    return texture;
}

// Takes a record out of the list without freeing it. A record without a predecessor is the head,
// so the head pointer moves on instead.
void Unlink(DeviceTexture* texture) {
    TextureState& s = State();
    if (texture->prev != nullptr)
        texture->prev->next = texture->next;
    else
        s.first = texture->next;
    if (texture->next != nullptr) texture->next->prev = texture->prev;
}

// Widened before multiplying: 16384 x 16384 texels of 16 bytes are 4294967296 bytes, one more than
// 32 bits can express.
uint64_t CpuBlockBytes(const DeviceTexture* t) {
    return static_cast<uint64_t>(t->width) * static_cast<uint64_t>(t->height) *
           static_cast<uint64_t>(TextureFormatBytes(t->format));
}

bool AllTexelsOpaque(const uint32_t* pixels, size_t count) {
    // Only the alpha byte starts set, so colour bits cannot affect the result. One texel with
    // alpha 0xFE leaves 0xFE000000 and fails the test; an empty block counts as opaque.
    uint32_t all = 0xFF000000u;
    for (size_t i = 0; i < count; ++i)
        all &= pixels[i];
    return all == 0xFF000000u;
}

// Drops the device objects. `onDevice`: they belong to the installed device
// and are released there (objects of another generation are only forgotten).
void DropDeviceObjects(DeviceTexture* texture, bool onDevice) {
    // The flag is cleared before the callback, so each textureLoaded call is matched by at most
    // one textureFlushed call.
    if ((texture->flags & kDeviceTextureCounted) != 0) {
        texture->flags &= ~kDeviceTextureCounted;
        if (State().links.textureFlushed != nullptr) State().links.textureFlushed(texture);
    }
    if (onDevice) {
        IGpuDevice& device = GetGpuDevice();
        if (texture->colour) device.ReleaseTexture(texture->colour);
        if (texture->depth) device.ReleaseTexture(texture->depth);
        if (texture->multisampled) device.ReleaseTexture(texture->multisampled);
    }
    // The handles are emptied in either case, so HasDeviceObjects answers false and the next
    // EnsureDeviceObjects makes new ones.
    texture->colour = {};
    texture->depth = {};
    texture->multisampled = {};
    // This also forgets a pending resolve, since the multisampled content it spoke of is gone.
    texture->objectFlags = 0;
    texture->levels = 0;
    // Only the flag that describes the made objects goes. The flags for an own mip chain and for
    // wanted mips describe the record and must survive for the next setup.
    texture->flags &= ~kDeviceTextureHasMips;
}

// True for objects of an older device too; callers compare the generation before they use or
// release them.
bool HasDeviceObjects(const DeviceTexture* t) {
    return t->colour || t->depth || t->multisampled;
}

// The anti-alias sample count a render target or depth texture is made
// with, 1 when none (or the device has no quality levels for it).
int32_t MultisampleCount(GpuFormat format) {
    const int32_t level = GraphicsDevice().antialiasLevel;
    if (level <= 0) return 1;
    uint32_t quality = 0;
    const GpuResult r = GetGpuDevice().MultisampleQualityLevels(format, level, &quality);
    Report(r, "GR_D3D_Device->CheckMultisampleQualityLevels", __LINE__);
    // A failed query or zero quality levels falls back to plain single sampling instead of failing
    // the texture.
    return !GpuFailed(r) && quality > 0 ? level : 1;
}

// Where SetupD3DTexture takes its pixels from; `decoded` is freed by
// Release.
struct PixelSource {
    // Borrowed from the caller, the CPU copy or the blob unless `decoded` or `pngDecoder` is set,
    // so its owner must keep it until the upload is done.
    const uint8_t* data = nullptr;
    uint64_t bytes = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint8_t* decoded = nullptr;
    bool pngDecoder = false; // the block is the global PNG decoder's

    // Ownership is cleared afterwards, so a second call cannot free the same block again. `data`
    // keeps its old value and must not be read after this.
    void Release() {
        if (pngDecoder)
            FreePNGDecoder();
        else
            FreeDecodedPixels(decoded);
        decoded = nullptr;
        pngDecoder = false;
    }
};

// Copied rather than read through a cast pointer, because a blob need not be aligned for 32-bit
// reads.
int32_t RawWord(const uint8_t* blob, uint32_t at) {
    int32_t v;
    std::memcpy(&v, blob + at, 4);
    return v;
}

// The level count of generated mips for a w x h texture, limited by the
// record's mip count when that is above 0.
int32_t GeneratedLevels(int32_t w, int32_t h, int32_t mipCount) {
    // Counts halvings of the longer side down to 1: 256 x 64 gives 9 levels, and so does 300 x 200
    // (300, 150, 75, 37, 18, 9, 4, 2, 1).
    int32_t levels = 1;
    for (int32_t side = std::max(w, h); side > 1; side >>= 1)
        ++levels;
    // Here mipCount counts the levels below level 0, hence the added one: 3 gives 4 levels. 0, or
    // a count as long as the chain, gives the full chain.
    return mipCount > 0 && mipCount < levels ? mipCount + 1 : levels;
}

enum class HeaderRead { Ok, Unreadable, Short };

// What a blob's header says of the record made from it.
struct ImageHeader {
    // The defaults describe a 1 x 1 RGBA8 image without mips, which is what
    // CreateDeviceTextureFromImage falls back to for a header it cannot use.
    int32_t width = 1;
    int32_t height = 1;
    int32_t mips = 0;
    int32_t format = kTextureFormatRGBA8;
};

// Reads the header of a blob of a known kind: its size, and for DDS its
// format and mip count (capped at the chain its size allows). Short when
// the data after a raw or DDS header do not hold the level 0 it claims.
HeaderRead ReadImageHeader(const uint8_t* blob, uint32_t size, ImageKind kind, ImageHeader* out) {
    ImageHeader& h = *out;
    bool read = false;
    switch (kind) {
    case ImageKind::Raw: {
        // This must come before the words are read, and it also keeps the subtraction of the
        // header size below from wrapping.
        if (size < kRawHeaderBytes) return HeaderRead::Unreadable;
        h.width = RawWord(blob, 4);
        h.height = RawWord(blob, 8);
        h.format = RawWord(blob, 12) == 1 ? kTextureFormatRGBA4 : kTextureFormatRGBA8;
        if (h.width <= 0 || h.height <= 0) return HeaderRead::Unreadable;
        const uint64_t need = static_cast<uint64_t>(h.width) * static_cast<uint64_t>(h.height) *
                              static_cast<uint64_t>(TextureFormatBytes(h.format));
        // A 4 x 4 RGBA8 image needs 64 bytes, so its blob must be at least 80 bytes long.
        return need <= size - kRawHeaderBytes ? HeaderRead::Ok : HeaderRead::Short;
    }
    // For the compressed kinds from here to JPEG only the size is read; whether their data are
    // complete shows when DecodeBlob runs.
    case ImageKind::Png:
        read = ReadPNGSize(blob, size, &h.width, &h.height);
        break;
    case ImageKind::Fioq:
    case ImageKind::FioqBz2:
        read = ReadFioqSize(blob, size, &h.width, &h.height);
        break;
    case ImageKind::Gif:
        read = ReadGIFSize(blob, size, &h.width, &h.height);
        break;
    case ImageKind::Jpeg:
        read = ReadJPEGSize(blob, size, &h.width, &h.height);
        break;
    case ImageKind::Dds: {
        if (!ReadDDSHeader(blob, size, &h.width, &h.height, &h.mips, &h.format, nullptr) || h.width <= 0 ||
            h.height <= 0)
            return HeaderRead::Unreadable;
        // Here the count includes level 0. A 4 x 4 image that claims 10 levels is cut to 3 (4, 2,
        // 1).
        h.mips = std::clamp(h.mips, 0, GeneratedLevels(h.width, h.height, 0));
        const uint64_t level0 = GpuLevelBytes(DeviceFormatOf(h.format), h.width, h.height);
        // Only level 0 has to be present. Missing smaller levels are dealt with later by
        // LevelsHeld, which shortens the chain.
        return level0 <= size - DDSHeaderLength(blob, size) ? HeaderRead::Ok : HeaderRead::Short;
    }
    default:
        break;
    }
    return read && h.width > 0 && h.height > 0 ? HeaderRead::Ok : HeaderRead::Unreadable;
}

bool IsTextureImageKind(ImageKind kind) {
    return kind != ImageKind::Unknown && kind != ImageKind::Scalable;
}

// The pixels after a "RAW " header when the blob holds them all.
bool RawPixels(const DeviceTexture* t, PixelSource* out) {
    // On failure `out` is left untouched, so DecodeBlob returns its empty source. On success the
    // pixels still belong to the blob and `decoded` stays null.
    ImageHeader h;
    if (ReadImageHeader(t->blob, t->blobSize, ImageKind::Raw, &h) != HeaderRead::Ok) return false;
    const uint64_t need = static_cast<uint64_t>(h.width) * static_cast<uint64_t>(h.height) *
                          static_cast<uint64_t>(TextureFormatBytes(h.format));
    *out = {t->blob + kRawHeaderBytes, need, h.width, h.height};
    return true;
}

// Turns the record's blob into a pixel source. Each failure gives a source with null data, which
// SetupD3DTexture takes as the sign to make nothing.
PixelSource DecodeBlob(const DeviceTexture* t) {
    PixelSource p;
    const bool scale = (t->flags & kDeviceTextureNoScale) == 0;
    // Starting at -1 makes a decoder that returns a block without setting the size fail the check
    // below.
    int32_t w = -1;
    int32_t h = -1;
    uint8_t* block = nullptr;
    switch (ImageKindOf(t->blob, t->blobSize)) {
    case ImageKind::Raw:
        RawPixels(t, &p);
        return p;
    case ImageKind::Png:
        block = DecodePNGToRGBA(t->blob, t->blobSize, &w, &h, scale);
        // The PNG block is not freed like the others: FreePNGDecoder gives it back, so the source
        // has to remember where it came from.
        p.pngDecoder = block != nullptr;
        break;
    case ImageKind::Fioq:
    case ImageKind::FioqBz2:
        block = DecodeFioqImage(t->blob, t->blobSize, &w, &h);
        break;
    case ImageKind::Gif:
        block = ReadGIF(t->blob, t->blobSize, &w, &h, false, true);
        break;
    case ImageKind::Jpeg:
        block = ReadJPEG(t->blob, t->blobSize, &w, &h);
        break;
    case ImageKind::Dds: {
        // The size the header claims, so that data short of it are refused
        // as such.
        ImageHeader header;
        // Short data are let through here on purpose of the later check: SetupD3DTexture compares
        // the byte count with level 0 and logs both numbers.
        if (ReadImageHeader(t->blob, t->blobSize, ImageKind::Dds, &header) == HeaderRead::Unreadable)
            return p;
        uint32_t bytes = 0;
        block = CopyDDSPixelData(t->blob, t->blobSize, &bytes);
        if (block != nullptr) p = {block, bytes, header.width, header.height, block};
        return p;
    }
    default:
        return p;
    }
    // Remembered apart from `p`, as it decides both how a refused block is freed and who owns an
    // accepted one.
    const bool png = p.pngDecoder;
    if (block == nullptr || w <= 0 || h <= 0) {
        if (png)
            FreePNGDecoder();
        else
            FreeDecodedPixels(block);
        // A fresh source, since `p` may still have pngDecoder set for the block that was just
        // freed.
        return PixelSource{};
    }
    p.data = block;
    // The decoders that reach this point give 4 bytes per texel, matching the RGBA8 format that
    // ReadImageHeader leaves for these kinds.
    p.bytes = static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 4;
    p.width = w;
    p.height = h;
    if (!png) p.decoded = block;
    return p;
}

// The levels of a w x h chain of `wanted` levels (at least 1, at most the
// chain the size allows) whose bytes all lie within `bytes`, level 0 first.
int32_t LevelsHeld(GpuFormat format, int32_t w, int32_t h, uint64_t bytes, int32_t wanted) {
    // A 4 x 4 RGBA8 chain takes 64, 16 and 4 bytes. With 80 bytes present the first two levels fit
    // and the third does not, so the result is 2.
    const int32_t most = std::clamp(wanted, 1, GeneratedLevels(w, h, 0));
    uint64_t at = 0;
    int32_t levels = 0;
    while (levels < most) {
        const uint64_t size = GpuLevelBytes(format, GpuMipSide(w, levels), GpuMipSide(h, levels));
        // `at` never exceeds `bytes`, so the subtraction cannot wrap.
        if (size == 0 || size > bytes - at) break;
        at += size;
        ++levels;
    }
    // Never 0, because a texture needs at least one level. Whether level 0 itself is complete is
    // tested separately in SetupD3DTexture.
    return std::max(levels, 1);
}

// Builds level `to` (tw x th) from the level above (fw x fh): each texel the
// per-channel average, rounded down, of the 2 x 2 texels above it, or of
// the two along the long side when the level above is one texel thick.
void HalveLevel(const uint32_t* from, int32_t fw, int32_t fh, uint32_t* to, int32_t tw, int32_t th) {
    // Averages the four bytes of the texels separately. Bytes 10, 11, 12 and 14 add up to 47 and
    // give 11; the result never exceeds 255, so it cannot spill into the next channel.
    const auto average = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d, int32_t n) {
        uint32_t out = 0;
        for (int32_t shift = 0; shift < 32; shift += 8) {
            const uint32_t sum =
                ((a >> shift) & 0xFF) + ((b >> shift) & 0xFF) + ((c >> shift) & 0xFF) + ((d >> shift) & 0xFF);
            out |= (sum / static_cast<uint32_t>(n)) << shift;
        }
        return out;
    };
    for (int32_t y = 0; y < th; ++y) {
        for (int32_t x = 0; x < tw; ++x) {
            uint32_t texel;
            // A single row has nothing below it, so only the horizontal pair is read and the two
            // unused inputs are 0 with a divisor of 2.
            if (fh == 1) {
                texel = average(from[2 * x], from[2 * x + 1], 0, 0, 2);
            } else if (fw == 1) {
                // With one texel per row the next row is the next element, so the vertical pair
                // lies at 2y and 2y + 1.
                texel = average(from[2 * y], from[2 * y + 1], 0, 0, 2);
            } else {
                // An odd side loses its last column or row: a level 5 wide gives 2 texels, made
                // from columns 0 to 3, and column 4 is not read.
                const uint32_t* row = from + static_cast<size_t>(2 * y) * static_cast<size_t>(fw);
                const uint32_t* below = row + fw;
                texel = average(row[2 * x], row[2 * x + 1], below[2 * x], below[2 * x + 1], 4);
            }
            to[static_cast<size_t>(y) * static_cast<size_t>(tw) + static_cast<size_t>(x)] = texel;
        }
    }
}

// Fills levels 1 and up of an RGBA8 texture, each from the level before it; level 0 is already on
// the device. The caller's `levels` must not go past 1 x 1, since HalveLevel needs a side of at
// least 2 to read from.
void UploadGeneratedMips(GpuTexture texture, const uint32_t* level0, int32_t w, int32_t h, int32_t levels) {
    if (levels < 2) return;
    // Sized for level 1, the largest level made here, so each smaller one fits as well.
    const size_t scratch = static_cast<size_t>(std::max(w / 2, 1)) * static_cast<size_t>(std::max(h / 2, 1));
    auto* blocks = static_cast<uint32_t*>(MEMORY_ALLOC(scratch * 2 * sizeof(uint32_t)));
    // Two blocks take turns: one holds the level being read while the other receives the next.
    // Writing into the block being read would overwrite texels still needed.
    uint32_t* turn[2] = {blocks, blocks + scratch};
    const uint32_t* above = level0;
    IGpuDevice& device = GetGpuDevice();
    for (int32_t level = 1; level < levels; ++level) {
        const int32_t tw = std::max(w / 2, 1);
        const int32_t th = std::max(h / 2, 1);
        uint32_t* out = turn[level & 1];
        HalveLevel(above, w, h, out, tw, th);
        // The block is written again two levels later and freed after the loop, so the upload must
        // be done with it on return.
        device.UpdateTexture(texture, level, 0, 0, tw, th, out, static_cast<uint32_t>(tw) * 4);
        above = out;
        w = tw;
        h = th;
    }
    MEMORY_FREE(blocks);
}

// A DDS chain: level i follows level i - 1 in the data. Levels the data does
// not hold are left unwritten.
void UploadImageChain(GpuTexture texture, GpuFormat format, const uint8_t* data, uint64_t bytes, int32_t w,
                      int32_t h, int32_t levels) {
    IGpuDevice& device = GetGpuDevice();
    uint64_t at = 0;
    for (int32_t level = 0; level < levels; ++level) {
        const int32_t lw = GpuMipSide(w, level);
        const int32_t lh = GpuMipSide(h, level);
        const uint64_t size = GpuLevelBytes(format, lw, lh);
        // A level that does not fit ends the upload, because the offsets of all later levels
        // depend on it. `at` stays within `bytes`, so the subtraction cannot wrap.
        if (size == 0 || size > bytes - at) return;
        device.UpdateTexture(texture, level, 0, 0, lw, lh, data + at, GpuRowPitch(format, lw));
        at += size;
    }
}

void MarkCounted(DeviceTexture* texture) {
    // A record is counted once until DropDeviceObjects clears the flag, however often its setup
    // runs.
    if ((texture->flags & kDeviceTextureCounted) != 0) return;
    texture->flags |= kDeviceTextureCounted;
    if (State().links.textureLoaded != nullptr) State().links.textureLoaded(texture);
}

// The render target's textures: the plain one (sampled), a multisampled
// one it draws into when anti-aliasing is on, and its depth-stencil buffer.
void MakeRenderTarget(DeviceTexture* texture, GpuTextureDesc desc) {
    // All or nothing: if a later texture fails, those already made are dropped, so no target is
    // left without its depth buffer or multisampled part.
    IGpuDevice& device = GetGpuDevice();
    const int32_t samples = MultisampleCount(desc.format);
    // With anti-aliasing the plain texture is only resolved into and sampled; drawing goes to the
    // multisampled one, so only that one gets the render-target bind.
    desc.bind = kGpuBindShaderResource | (samples > 1 ? 0u : kGpuBindRenderTarget);
    GpuResult r = device.CreateTexture(desc, nullptr, 0, &texture->colour);
    Report(r, "GR_D3D_Device->CreateTexture2D", __LINE__);
    if (GpuFailed(r)) return;
    if (samples > 1) {
        // A copy, so the depth description below still starts from the plain one.
        GpuTextureDesc ms = desc;
        ms.samples = samples;
        ms.bind = kGpuBindRenderTarget;
        r = device.CreateTexture(ms, nullptr, 0, &texture->multisampled);
        Report(r, "GR_D3D_Device->CreateRenderTargetView", __LINE__);
        if (GpuFailed(r)) {
            DropDeviceObjects(texture, true);
            return;
        }
        texture->sampleCount = samples;
        texture->objectFlags |= kDeviceObjectMultisampled;
    }
    GpuTextureDesc depth = desc;
    depth.format = GpuFormat::D24UnormS8;
    depth.bind = kGpuBindDepthStencil;
    // Colour and depth textures bound together must have the same sample count.
    depth.samples = samples;
    r = device.CreateTexture(depth, nullptr, 0, &texture->depth);
    Report(r, "GR_D3D_Device->CreateDepthStencilView", __LINE__);
    if (GpuFailed(r)) DropDeviceObjects(texture, true);
}

// The depth texture is stored in `colour`, not in `depth`, so that stage binding and the presence
// checks treat it like a sampled texture.
void MakeDepthTexture(DeviceTexture* texture, GpuTextureDesc desc) {
    desc.format = GpuFormat::D24UnormS8;
    desc.bind = kGpuBindShaderResource | kGpuBindDepthStencil;
    // Asked for the depth format, whose supported sample counts can differ from those of a colour
    // format.
    desc.samples = MultisampleCount(desc.format);
    const GpuResult r = GetGpuDevice().CreateTexture(desc, nullptr, 0, &texture->colour);
    Report(r, "GR_D3D_Device->CreateTexture2D", __LINE__);
    if (GpuFailed(r)) return;
    if (desc.samples > 1) {
        texture->sampleCount = desc.samples;
        // The flag is set although the separate multisampled handle stays empty, which is why
        // EnsureDeviceObjects tests the handle before it resolves.
        texture->objectFlags |= kDeviceObjectMultisampled;
    }
}

// The mip modes' test: whether made objects fit the mode.
bool FitsMipMode(const DeviceTexture* t, int32_t mode) {
    // Mode 0 takes only objects without mips. Mode 1 refuses objects without mips when the record
    // has the mips-wanted flag. Mode 2 follows the record: mipmapped ones must have mips, others
    // must have none unless the image brought its own chain. Any other mode, such as the -1 most
    // callers here pass, takes whatever was made.
    const uint32_t f = t->flags;
    switch (mode) {
    case 0:
        return (f & kDeviceTextureHasMips) == 0;
    case 1:
        return (f & kDeviceTextureHasMips) != 0 || (f & kDeviceTextureMipsWanted) == 0;
    case 2:
        if ((f & kDeviceTextureMipmapped) != 0) return (f & kDeviceTextureHasMips) != 0;
        return (f & kDeviceTextureOwnMips) != 0 || (f & kDeviceTextureHasMips) == 0;
    default:
        return true;
    }
}

// Takes the record out of every colour and depth slot of the render-target
// levels in use.
void RemoveFromRenderTargets(DeviceTexture* texture) {
    // The current level is included, and the levels below it too, because a later pop would bring
    // their slots back into use.
    for (int32_t index = 0; index <= CurrentRenderTargetIndex(); ++index) {
        RenderTargetLevel& level = RenderTargetLevelAt(index);
        // A reference to the slot itself, so that setting it null changes the level and not a
        // copy.
        for (DeviceTexture*& slot : level.colour)
            if (slot == texture) slot = nullptr;
        if (level.depth == texture) level.depth = nullptr;
    }
}

DeviceTexture* CreateScreenTexture() {
    // The size the window's client area is taken to be: the display-mode
    // switch sets it before it makes the screen texture again.
    int32_t w = 0;
    int32_t h = 0;
    Window_GetBlockClientSize(&w, &h);
    // A window without area still gets a 1 x 1 target, since a side of 0 would give an empty
    // record that can never be drawn to. The kept flag spares it from FlushAllTextures unless kept
    // textures are included.
    DeviceTexture* screen = CreateDeviceTexture(
        std::max(w, 1), std::max(h, 1), 1,
        kDeviceTextureRenderTarget | kDeviceTextureDepth | kDeviceTextureKept, kTextureFormatRGBA8);
    EnsureDeviceObjects(screen, true, -1, nullptr, 0, 0);
    return screen;
}

DeviceTexture* CreateWhiteTexture() {
    const int32_t side = std::min(GetMaxTextureSize(), kWhiteSide);
    DeviceTexture* white = CreateDeviceTexture(side, side, 0, 0, kTextureFormatRGBA8);
    static constexpr uint8_t kWhite[kWhiteSide * kWhiteSide * 4] = {
#define WHITE16 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF
#define WHITE64 WHITE16, WHITE16, WHITE16, WHITE16
#define WHITE256 WHITE64, WHITE64, WHITE64, WHITE64
        WHITE256, WHITE256, WHITE256, WHITE256};
#undef WHITE256
#undef WHITE64
#undef WHITE16
    // The CPU copy is filled before the objects are made, so the setup uploads white texels and
    // finds them all opaque.
    Graphics::CopySurface(white, 0, kWhiteSide, kWhiteSide, kWhite, sizeof kWhite, kTextureFormatRGBA8);
    EnsureDeviceObjects(white, false, -1, nullptr, 0, 0);
    return white;
}

// Binds the white texture to a stage (made ready first).
void BindWhite(int32_t stage) {
    TextureState& s = State();
    if (s.white == nullptr) return;
    // Checked at each bind, because a device change since the last one leaves the old handle
    // useless.
    EnsureDeviceObjects(s.white, true, -1, nullptr, 0, 0);
    GetGpuDevice().SetTexture(stage, s.white->colour);
    // Tells the state cache as well, so that it marks this stage's sampler group and the sampler
    // is bound at the next draw.
    SetDeviceStageTextureBound(stage, true);
}

// Binds the white texture to a stage, or no texture when there is none.
void BindWhiteOrNothing(int32_t stage) {
    if (State().white != nullptr) {
        BindWhite(stage);
        return;
    }
    GetGpuDevice().SetTexture(stage, GpuTexture{});
    SetDeviceStageTextureBound(stage, false);
}

} // namespace

// Several texture formats share one device format. A code not listed gives Unknown, and
// SetupD3DTexture makes nothing for it.
GpuFormat DeviceFormatOf(int32_t format) {
    switch (format) {
    case kTextureFormatBC1:
    case kTextureFormatBC1Alt:
        return GpuFormat::BC1Unorm;
    case kTextureFormatBC2:
    case kTextureFormatBC2Alt:
        return GpuFormat::BC2Unorm;
    case kTextureFormatBC3:
        return GpuFormat::BC3Unorm;
    case kTextureFormatRGBA8:
        return GpuFormat::RGBA8Unorm;
    case kTextureFormatDepthAlt:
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
    case kTextureFormatBC7:
        return GpuFormat::BC7Unorm;
    default:
        return GpuFormat::Unknown;
    }
}

int32_t TextureFormatBytes(int32_t format) {
    return static_cast<int32_t>(GpuFormatBytes(DeviceFormatOf(format)));
}

DeviceTexture* CreateDeviceTexture(int32_t width, int32_t height, int32_t mips, uint32_t flags,
                                   int32_t format) {
    // A bad size gives an empty record, not null, so the caller still has a record to free.
    // SetupD3DTexture and CopySurface both do nothing for it.
    if (width <= 0 || height <= 0) return NewRecord(0, 0, format);
    const bool target = (flags & kDeviceTextureRenderTarget) != 0;
    const bool depth = (flags & kDeviceTextureDepth) != 0;
    // Targets and depth textures get no mips and keep the size asked for; only textures with a CPU
    // copy are cut to the maximum size.
    if (target || depth) {
        mips = 0;
    } else {
        width = std::min(width, GetMaxTextureSize());
        height = std::min(height, GetMaxTextureSize());
    }
    DeviceTexture* texture = NewRecord(width, height, format);
    texture->mipCount = mips;
    // Depth asked for together with a render target does not make a depth record: such a record is
    // a render target, and MakeRenderTarget adds the depth buffer.
    if (depth && !target) {
        texture->flags |= kDeviceTextureDepthRecord;
    } else if (!target) {
        // Rounded up to whole 32-bit words, as the block is held as uint32_t: a 5 x 3 texture of
        // one byte per texel takes 16 bytes, not 15. The block starts as zeros and has at least
        // one word.
        const uint64_t bytes = (CpuBlockBytes(texture) + 3) & ~uint64_t{3};
        texture->pixels =
            static_cast<uint32_t*>(MEMORY_ALLOC_ZERO(static_cast<size_t>(std::max<uint64_t>(bytes, 4))));
    }
    // Mip mode 2 reads this flag to decide whether mips are made for the record.
    if ((flags & kDeviceTextureWantsMips) != 0) texture->flags |= kDeviceTextureMipmapped;
    if ((flags & kDeviceTextureKept) != 0) texture->flags |= kDeviceTextureKeptRecord;
    return texture;
}

DeviceTexture* CreateDeviceTextureFromPixels(const void* pixels, uint32_t size, int32_t width, int32_t height,
                                             TextureImageInfo* info, int32_t format) {
    if (info != nullptr)
        *info = TextureImageInfo{std::min(width, GetMaxTextureSize()), std::min(height, GetMaxTextureSize()),
                                 8 * TextureFormatBytes(format), 0, format};
    DeviceTexture* texture = CreateDeviceTexture(width, height, 0, 0, format);
    // The caller's own width and height are passed, not the cut ones, because the source rows are
    // `width` texels apart. If the source is refused, the record keeps its zeros.
    Graphics::CopySurface(texture, 0, width, height, pixels, size, format);
    return texture;
}

// Null means no fault was found, and also that the blob is not a texture image at all; the caller
// cannot tell the two apart from this result.
const char* ImageBlobFault(const uint8_t* blob, uint32_t size) {
    const ImageKind kind = ImageKindOf(blob, size);
    if (!IsTextureImageKind(kind)) return nullptr;
    ImageHeader header;
    switch (ReadImageHeader(blob, size, kind, &header)) {
    case HeaderRead::Ok:
        return nullptr;
    case HeaderRead::Short:
        return "its data are shorter than its header claims";
    default:
        return "its image header cannot be read";
    }
}

DeviceTexture* CreateDeviceTextureFromImage(const uint8_t* blob, uint32_t size, TextureImageInfo* info,
                                            bool scale) {
    const ImageKind kind = ImageKindOf(blob, size);
    if (!IsTextureImageKind(kind)) return nullptr;
    ImageHeader h;
    // The record is still made, as 1 x 1 RGBA8, so an image with a bad header does not come back
    // as null. The header is reset because a failed read may have filled part of it.
    if (ReadImageHeader(blob, size, kind, &h) != HeaderRead::Ok) {
        DebugConsole->Output("an error occured");
        h = ImageHeader{};
    }
    DeviceTexture* texture = NewRecord(h.width, h.height, h.format);
    // The blob is kept, not copied, and is decoded again each time the objects are made. The
    // record takes it over: FreeDeviceTexture frees it unless it lies in the game data or the
    // embedded textures.
    texture->blob = blob;
    texture->blobSize = size;
    if (kind == ImageKind::Dds && h.mips > 1) {
        texture->flags |= kDeviceTextureOwnMips;
        // For an own chain mipCount is the total number of levels, level 0 included, unlike the
        // count that GeneratedLevels takes.
        texture->mipCount = h.mips;
    }
    if (!scale && kind != ImageKind::Dds && kind != ImageKind::Raw) texture->flags |= kDeviceTextureNoScale;
    if (info != nullptr)
        *info = TextureImageInfo{h.width, h.height, h.format == kTextureFormatRGBA8 ? 32 : 16,
                                 texture->mipCount, h.format};
    return texture;
}

bool Graphics::CopySurface(DeviceTexture* texture, int32_t, int32_t width, int32_t height, const void* pixels,
                           uint32_t size, int32_t format) {
    if (texture == nullptr) return false;
    // Nothing to copy counts as success, before the format and size are looked at.
    if (texture->width == 0 || texture->height == 0 || width <= 0 || height <= 0) return true;
    if (format != texture->format) {
        DebugConsole->Output(
            "Graphics::CopySurface - source buffer does not match format of destination texture\n");
        return false;
    }
    const auto bpp = static_cast<uint64_t>(TextureFormatBytes(format));
    // Only the rows that fit are copied, but each one counts with its full source width below. A
    // 100 x 50 RGBA8 source for a 64 x 32 texture must hold 32 x 100 x 4 = 12800 bytes.
    const int32_t rows = std::min(height, texture->height);
    if (bpp == 0 || pixels == nullptr ||
        size < bpp * static_cast<uint64_t>(rows) * static_cast<uint64_t>(width)) {
        DebugConsole->Output("Graphics::CopySurface - source buffer does not have enough data for specified "
                             "width/height\n");
        return false;
    }
    // Targets, depth records and image records have no CPU copy to write into.
    if (texture->pixels == nullptr) return false;
    auto* dest = reinterpret_cast<uint8_t*>(texture->pixels);
    const auto* src = static_cast<const uint8_t*>(pixels);
    const int32_t cols = std::min(width, texture->width);
    const size_t destPitch = static_cast<size_t>(texture->width) * bpp;
    const size_t srcPitch = static_cast<size_t>(width) * bpp;
    for (int32_t row = 0; row < rows; ++row) {
        uint8_t* line = dest + static_cast<size_t>(row) * destPitch;
        const uint8_t* from = src + static_cast<size_t>(row) * srcPitch;
        std::memcpy(line, from, static_cast<size_t>(cols) * bpp);
        // A narrower source repeats its last column once.
        if (width < texture->width)
            std::memcpy(line + static_cast<size_t>(width) * bpp, from + static_cast<size_t>(width - 1) * bpp,
                        bpp);
    }
    // Here the source is the shorter one, so each of its rows was covered by the size check and
    // there is a row left below to write.
    if (height < texture->height) {
        // A shorter source repeats its last row once (and, when narrower too,
        // its last pixel at (width, height)).
        uint8_t* line = dest + static_cast<size_t>(height) * destPitch;
        const uint8_t* from = src + static_cast<size_t>(height - 1) * srcPitch;
        std::memcpy(line, from, static_cast<size_t>(cols) * bpp);
        if (width < texture->width)
            std::memcpy(line + static_cast<size_t>(width) * bpp, from + static_cast<size_t>(width - 1) * bpp,
                        bpp);
    }
    // Made objects are brought up to date at once. Without them the CPU copy is enough, since the
    // setup uploads it later.
    if (texture->colour && !IsRenderTarget(texture)) {
        GetGpuDevice().UpdateTexture(texture->colour, 0, 0, 0, texture->width, texture->height,
                                     texture->pixels, static_cast<uint32_t>(destPitch));
        if (format == kTextureFormatRGBA8)
            texture->opaque =
                AllTexelsOpaque(texture->pixels, static_cast<size_t>(texture->width) * texture->height);
    }
    return true;
}

void ReportTextureTooLarge(int32_t width, int32_t height) {
    char text[256];
    std::snprintf(
        text, sizeof text,
        "Attempting to create a texture of size %d x %d in SetupD3DTexture, this is bigger than the "
        "maximum allowable dimension (%d)\n",
        width, height, kMaxDeviceTextureSide);
    ShowMessageBoxUtf8(text);
}

// Tests against the fixed device limit, not the feature-level one of GetMaxTextureSize, and shows
// the message box itself, so callers need not report again.
bool CheckDeviceTextureSize(int32_t width, int32_t height) {
    if (width <= kMaxDeviceTextureSide && height <= kMaxDeviceTextureSide) return true;
    ReportTextureTooLarge(width, height);
    return false;
}

// Makes the device objects from the first source there is: the caller's pixels, the image blob,
// then the CPU copy. A record without a source becomes a depth texture or a render target. On
// failure the record is left without objects, so a later EnsureDeviceObjects tries again.
void SetupD3DTexture(DeviceTexture* texture, int32_t mipMode, const void* pixels, int32_t width,
                     int32_t height) {
    if (texture == nullptr || texture->width <= 0 || texture->height <= 0) return;
    const GpuFormat format = DeviceFormatOf(texture->format);
    if (format == GpuFormat::Unknown) return;
    PixelSource source;
    if (pixels != nullptr) {
        // No length comes with the caller's pixels; they must hold a full level of width x height
        // in the record's format.
        source = {static_cast<const uint8_t*>(pixels), GpuLevelBytes(format, width, height), width, height};
    } else if (texture->blob == nullptr) {
        if (texture->pixels != nullptr)
            source = {reinterpret_cast<const uint8_t*>(texture->pixels), CpuBlockBytes(texture),
                      texture->width, texture->height};
    } else {
        source = DecodeBlob(texture);
        // An image that cannot be decoded makes nothing (it is no render
        // target).
        if (source.data == nullptr) return;
    }
    if (source.data != nullptr &&
        (source.width > kMaxDeviceTextureSide || source.height > kMaxDeviceTextureSide)) {
        ReportTextureTooLarge(texture->width, texture->height);
        source.Release();
        return;
    }
    GpuTextureDesc desc;
    // The decoded size counts, not the record's, because the two can differ: a decoder may scale
    // the image, and the caller's pixels bring their own size.
    desc.width = source.data != nullptr ? source.width : texture->width;
    desc.height = source.data != nullptr ? source.height : texture->height;
    desc.mipLevels = 1;
    desc.format = format;
    desc.samples = 1;
    desc.bind = kGpuBindShaderResource;
    // Cleared before anything is made, since the values may describe objects that were dropped
    // earlier.
    texture->objectFlags = 0;
    texture->sampleCount = 1;
    // Tested first, because a depth record has no source either and would otherwise be made as a
    // render target.
    if (IsDepthRecord(texture)) {
        MakeDepthTexture(texture, desc);
    } else if (source.data == nullptr) {
        MakeRenderTarget(texture, desc);
    } else {
        const bool rgba8 = texture->format == kTextureFormatRGBA8;
        if (rgba8) texture->objectFlags |= kDeviceObjectMayMip;
        // An image with its own chain keeps it whatever the mip mode. Mips are generated only for
        // RGBA8, as HalveLevel averages texels of four single bytes.
        const bool ownChain = (texture->flags & kDeviceTextureOwnMips) != 0;
        if (rgba8 && !ownChain &&
            (mipMode == 1 || (mipMode == 2 && (texture->flags & kDeviceTextureMipmapped) != 0)))
            desc.mipLevels = GeneratedLevels(desc.width, desc.height, texture->mipCount);
        else if (ownChain)
            desc.mipLevels = LevelsHeld(format, desc.width, desc.height, source.bytes, texture->mipCount);
        // Level 0 must be all there; a short source makes nothing.
        const uint64_t level0 = GpuLevelBytes(format, desc.width, desc.height);
        // This must come before the texture is made, because CreateTexture and the opacity scan
        // both read a whole level 0 from the source.
        if (source.bytes < level0) {
            DebugConsole->Output("Texture image too short: %llu bytes for a %d x %d level of %llu bytes\n",
                                 static_cast<unsigned long long>(source.bytes), desc.width, desc.height,
                                 static_cast<unsigned long long>(level0));
            source.Release();
            return;
        }
        // An own chain is marked even when the data held only its first level.
        if (desc.mipLevels > 1 || ownChain) texture->flags |= kDeviceTextureHasMips;
        // Chains and block formats start without data and are filled level by level through
        // UploadImageChain; other textures get level 0 right here.
        const void* first = ownChain || IsBlockFormat(texture->format) ? nullptr : source.data;
        GpuResult r =
            GetGpuDevice().CreateTexture(desc, first, GpuRowPitch(format, desc.width), &texture->colour);
        Report(r, "GR_D3D_Device->CreateTexture2D", __LINE__);
        if (GpuFailed(r)) {
            texture->flags &= ~kDeviceTextureHasMips;
            source.Release();
            return;
        }
        if (ownChain || IsBlockFormat(texture->format)) {
            UploadImageChain(texture->colour, format, source.data, source.bytes, desc.width, desc.height,
                             desc.mipLevels);
        } else if (desc.mipLevels > 1) {
            UploadGeneratedMips(texture->colour, reinterpret_cast<const uint32_t*>(source.data), desc.width,
                                desc.height, desc.mipLevels);
            texture->objectFlags |= kDeviceObjectMipsFilled;
        }
        // Scanning level 0 is enough: the average of texels with alpha 255 has alpha 255 again, so
        // generated mips of an opaque image are opaque too.
        texture->opaque = rgba8 && AllTexelsOpaque(reinterpret_cast<const uint32_t*>(source.data),
                                                   static_cast<size_t>(desc.width) * desc.height);
    }
    // Only now, after the last read of the source: the decoded block is used by the uploads and by
    // the scan above.
    source.Release();
    if (!HasDeviceObjects(texture)) return;
    texture->levels = desc.mipLevels;
    // Stamps the objects with the installed device, so that after a device change they are
    // recognised as foreign and not used or released there.
    texture->generation = GpuDeviceGeneration();
    MarkCounted(texture);
}

// Makes the objects when they are missing, belong to another device or do not fit the mip mode.
// Otherwise they stay, and `pixels` is not looked at. With `resolve` set, a multisampled target is
// also made ready for sampling.
void EnsureDeviceObjects(DeviceTexture* texture, bool resolve, int32_t mipMode, const void* pixels,
                         int32_t width, int32_t height) {
    if (texture == nullptr) return;
    const bool present = HasDeviceObjects(texture);
    const bool current = present && texture->generation == GpuDeviceGeneration();
    if (!current || !FitsMipMode(texture, mipMode)) {
        // Objects of an older device are only forgotten, as their handles mean nothing to the
        // installed one.
        if (present) DropDeviceObjects(texture, current);
        SetupD3DTexture(texture, mipMode, pixels, width, height);
    }
    if (resolve && (texture->objectFlags & (kDeviceObjectMultisampled | kDeviceObjectResolvePending)) ==
                       (kDeviceObjectMultisampled | kDeviceObjectResolvePending)) {
        if (texture->multisampled) GetGpuDevice().ResolveTexture(texture->colour, texture->multisampled);
        // Cleared so that further binds do not resolve the same picture again; RenderTargetViewOf
        // sets it when the target is next handed out for drawing.
        texture->objectFlags &= ~kDeviceObjectResolvePending;
    }
}

bool EnsureDeviceObjects(DeviceTexture* texture) {
    EnsureDeviceObjects(texture, false, -1, nullptr, 0, 0);
    return texture != nullptr && texture->colour;
}

// Gives the texture to draw into. Handing out the multisampled one marks a resolve as pending,
// because the plain texture no longer matches once something is drawn.
GpuTexture RenderTargetViewOf(DeviceTexture* texture) {
    if (!EnsureDeviceObjects(texture)) return {};
    if (texture->multisampled) {
        texture->objectFlags |= kDeviceObjectResolvePending;
        return texture->multisampled;
    }
    return texture->colour;
}

void ReleaseDeviceObjects(DeviceTexture* texture) {
    if (texture == nullptr || !HasDeviceObjects(texture)) return;
    DropDeviceObjects(texture, texture->generation == GpuDeviceGeneration());
}

// Drops the device objects but keeps the record. A record with a CPU copy or a blob is made again
// from it on next use, while the content of a render target is lost.
void FlushDeviceTexture(DeviceTexture* texture) {
    if (texture == nullptr) return;
    ForgetBatchTexture(texture);
    RemoveFromRenderTargets(texture);
    ReleaseDeviceObjects(texture);
}

// Walking on through `next` works because a flush never takes a record out of the list.
void FlushAllTextures(bool includeKept) {
    for (DeviceTexture* t = State().first; t != nullptr; t = t->next)
        if (includeKept || (t->flags & kDeviceTextureKeptRecord) == 0) FlushDeviceTexture(t);
}

// Frees the record and what it owns. A texture still in a colour slot of a target level raises an
// error and stays alive; the screen texture is exempt and is simply taken out of the slots.
void FreeDeviceTexture(DeviceTexture* texture) {
    if (texture == nullptr) return;
    TextureState& s = State();
    ForgetStageTexture(texture);
    ForgetBatchTexture(texture);
    if (texture != s.screen) {
        for (int32_t index = 0; index <= CurrentRenderTargetIndex(); ++index) {
            const RenderTargetLevel& level = RenderTargetLevelAt(index);
            if (std::find(std::begin(level.colour), std::end(level.colour), texture) !=
                std::end(level.colour)) {
                RaiseRuntimeError("Cannot free this surface - call surface_reset_target before calling "
                                  "surface_free\n");
                return;
            }
        }
    }
    // Past the check above, this clears what may remain: depth slots, and the screen texture's
    // colour slots.
    RemoveFromRenderTargets(texture);
    for (int32_t stage = 0; stage < kTextureStageCount; ++stage) {
        if (s.stages[stage] != texture) continue;
        // The render-state manager is told as well, or it would keep a pointer to the freed
        // record.
        g_RenderStateManager.SetStageTexture(stage, nullptr);
        BindStageTexture(stage, nullptr, false);
    }
    // This needs the record's handles and generation, so it comes before the record is freed.
    ReleaseDeviceObjects(texture);
    // Blobs inside the game data or the embedded textures are parts of larger blocks and must not
    // be freed one by one.
    if (texture->blob != nullptr && !IsGameDataPointer(texture->blob) &&
        !IsEmbeddedTexturePointer(texture->blob))
        MEMORY_FREE(const_cast<uint8_t*>(texture->blob));
    if (texture->pixels != nullptr) MEMORY_FREE(texture->pixels);
    if (s.white == texture) s.white = nullptr;
    if (s.screen == texture) s.screen = nullptr;
    // Must come before the memory goes, since the neighbours in the list still point at this
    // record.
    Unlink(texture);
    MEMORY_FREE(texture);
}

// Uploads a changed part of the CPU copy to level 0. False means there is no CPU copy; without a
// device texture there is nothing to do, as the setup uploads the whole block later.
bool UpdateDeviceTextureRegion(DeviceTexture* texture, int32_t x, int32_t y, int32_t width, int32_t height) {
    if (texture == nullptr || texture->pixels == nullptr) return false;
    if (!texture->colour) return true;
    PixelRegionClip clip;
    if (!ClipPixelRegion(texture->width, texture->height, x, y, width, height, &clip)) return true;
    const auto bpp = static_cast<size_t>(TextureFormatBytes(texture->format));
    const size_t pitch = static_cast<size_t>(texture->width) * bpp;
    // The rows stay a full texture width apart. For a region at (8, 4) in a 64 wide RGBA8 texture
    // the pitch is 256 and the start is 4 x 256 + 8 x 4 = 1056 bytes in.
    const auto* start = reinterpret_cast<const uint8_t*>(texture->pixels) +
                        static_cast<size_t>(clip.top) * pitch + static_cast<size_t>(clip.left) * bpp;
    GetGpuDevice().UpdateTexture(texture->colour, 0, clip.left, clip.top, clip.width, clip.height, start,
                                 static_cast<uint32_t>(pitch));
    return true;
}

void PrefetchDeviceTexture(DeviceTexture* texture) {
    EnsureDeviceObjects(texture, false, -1, nullptr, 0, 0);
}

// The pixels are used only if the objects have to be made now. They are not kept, so a later
// remake draws on the record's own source.
void PrefetchDeviceTextureFromPixels(DeviceTexture* texture, const void* pixels, int32_t width,
                                     int32_t height) {
    EnsureDeviceObjects(texture, false, -1, pixels, width, height);
}

void PreloadDeviceTexture(DeviceTexture*) {}

void SetDeviceTexturePriority(DeviceTexture*, int32_t) {}

bool CheckSurfaceFormatSupport(int32_t format) {
    // The range test leans on the numeric order of the format codes. The depth formats and RGBA4
    // lie inside it and are refused by name before the device is asked.
    if (format < kTextureFormatRGBA8 || format > kTextureFormatRGBA32Float ||
        format == kTextureFormatDepthAlt || format == kTextureFormatDepth || format == kTextureFormatRGBA4)
        return false;
    return (GetGpuDevice().FormatSupport(DeviceFormatOf(format)) & kGpuFormatRenderTarget) != 0;
}

DeviceTexture* FirstDeviceTexture() {
    return State().first;
}

// Replaces all callbacks at once. Textures already counted are not reported again to the new ones.
void SetDeviceTextureLinks(const DeviceTextureLinks& links) {
    State().links = links;
}

DeviceTexture* GetWhiteTexture() {
    return State().white;
}

DeviceTexture* GetScreenTexture() {
    return State().screen;
}

// Frees the old pair first, so it can be called repeatedly. The white texture is made first.
void CreateDefaultTextures() {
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

// The screen record is a new one afterwards, so a pointer taken from GetScreenTexture before this
// call must not be used again.
void RecreateScreenTexture() {
    TextureState& s = State();
    FreeDeviceTexture(s.screen);
    s.screen = CreateScreenTexture();
}

int32_t GetMaxTextureSize() {
    return State().maxTextureSize;
}

// Sets the limit used when records are made; existing records keep their size. A feature level not
// listed gets the lowest limit, 2048.
void UpdateMaxTextureSize() {
    int32_t size;
    switch (GraphicsDevice().featureLevel) {
    case 0x9100:
    case 0x9200:
        size = 2048;
        break;
    case 0x9300:
        size = 4096;
        break;
    case 0xA000:
    case 0xA100:
        size = 8192;
        break;
    case 0xB000:
    case 0xB100:
        size = 16384;
        break;
    default:
        size = 2048;
        break;
    }
    // Never above what the installed device takes.
    const int32_t device = GetGpuDevice().Info().maxTextureSize;
    // A device that states no limit (0 or less) leaves the table's value. With 16384 from the
    // table and 8192 from the device the limit is 8192.
    State().maxTextureSize = device > 0 ? std::min(size, device) : size;
}

// Both sides are told: the render-state manager keeps its own record of the stage, and
// BindStageTexture changes the device.
void SetTextureStage(int32_t stage, DeviceTexture* texture) {
    g_RenderStateManager.SetStageTexture(stage, texture);
    BindStageTexture(stage, texture, false);
}

// Binds a texture to a stage, or white when it is null or its objects cannot be made. `force`
// skips both the shortcut for a texture already set and the checks against the current target.
void BindStageTexture(int32_t stage, DeviceTexture* texture, bool force) {
    if (stage < 0 || stage >= kTextureStageCount) return;
    TextureState& s = State();
    if (!force) {
        // Because of this shortcut, setting the same texture again neither rebuilds it for a
        // changed mip mode nor resolves it; that takes a forced bind.
        if (s.stages[stage] == texture && texture != nullptr) return;
        // A texture cannot be drawn into and sampled at the same time. Refusing here leaves the
        // stage as it was, with its earlier texture still bound. The test applies only while a
        // target has been pushed.
        if (texture != nullptr && CurrentRenderTargetIndex() > 0) {
            const RenderTargetLevel& level = CurrentRenderTargetLevel();
            if (level.depth == texture) {
                DebugConsole->Output(
                    "Trying to set texture that is also bound as depth buffer - bailing...\n");
                return;
            }
            if (std::find(std::begin(level.colour), std::end(level.colour), texture) !=
                std::end(level.colour)) {
                DebugConsole->Output("Trying to set texture that is also bound as surface - bailing...\n");
                return;
            }
        }
    }
    ++s.swaps;
    if (texture == nullptr) {
        s.stages[stage] = nullptr;
        BindWhiteOrNothing(stage);
        return;
    }
    s.stages[stage] = texture;
    // The mip setting applied to this stage becomes the mip mode, so binding can rebuild the
    // objects with or without mips. Resolving makes what was drawn into a multisampled target
    // visible to the draw.
    EnsureDeviceObjects(
        texture, true, static_cast<int32_t>(g_RenderStateManager.GetAppliedSamplerState(stage, SS_MIPENABLE)),
        nullptr, 0, 0);
    if (!texture->colour) {
        // The stage must not claim a texture that is not bound, or the shortcut above would skip
        // the next attempt to bind it.
        s.stages[stage] = nullptr;
        BindWhiteOrNothing(stage);
        return;
    }
    GetGpuDevice().SetTexture(stage, texture->colour);
    SetDeviceStageTextureBound(stage, true);
}

DeviceTexture* GetStageTextureRecord(int32_t stage) {
    return stage >= 0 && stage < kTextureStageCount ? State().stages[stage] : nullptr;
}

// Empties the stages in the records, the render-state manager and on the device. It binds white
// directly, so the swap count does not change.
void ResetStageTextures() {
    TextureState& s = State();
    for (int32_t stage = 0; stage < kTextureStageCount; ++stage) {
        s.stages[stage] = nullptr;
        g_RenderStateManager.SetStageTexture(stage, nullptr);
        if (s.white != nullptr)
            BindWhite(stage);
        else
            SetDeviceStageTextureBound(stage, false);
    }
}

int64_t GetTextureSwapCount() {
    return State().swaps;
}
