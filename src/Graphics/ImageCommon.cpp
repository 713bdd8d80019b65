// What every image reader shares: the blob-kind table, the pixel-block
// allocation and its size check, the global texture scale and the
// fixed-point box filter that applies it.
#include "Graphics/ImageDecoders.h"
#include "Graphics/ImageSupport.h"
#include "Platform/MemoryManager.h"

#include <atomic>
#include <cstring>

namespace {

// The scale is set on the main thread and read by PNG decode jobs.
std::atomic<int32_t> g_textureGlobalScale{1};

struct KindRow {
    uint32_t magic;
    uint32_t mask;
    ImageKind kind;
};

constexpr KindRow kKindRows[] = {
    {kImageMagicPng, 0xFFFFFFFFu, ImageKind::Png},
    {kImageMagicFioq, 0xFFFFFFFFu, ImageKind::Fioq},
    {kImageMagicFioqBz2, 0xFFFFFFFFu, ImageKind::FioqBz2},
    {kImageMagicGif, 0xFFFFFFFFu, ImageKind::Gif},
    {kImageMagicJpeg, 0x00FFFFFFu, ImageKind::Jpeg},
    {kImageMagicDds, 0xFFFFFFFFu, ImageKind::Dds},
    {kImageMagicRaw, 0xFFFFFFFFu, ImageKind::Raw},
    {kImageMagicScalable, 0xFFFFFFFFu, ImageKind::Scalable},
};

} // namespace

ImageKind ImageKindOf(const void* blob, size_t size) {
    if (blob == nullptr || size < 4) return ImageKind::Unknown;
    const uint8_t* bytes = static_cast<const uint8_t*>(blob);
    const uint32_t word =
        uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
    for (const KindRow& row : kKindRows)
        if ((word & row.mask) == row.magic) return row.kind;
    return ImageKind::Unknown;
}

void FreeDecodedPixels(void* block) {
    if (block != nullptr) MEMORY_FREE(block);
}

bool ImageSizeAllowed(int64_t width, int64_t height) {
    return width > 0 && height > 0 && width <= kMaxImagePixels && height <= kMaxImagePixels &&
           width * height <= kMaxImagePixels;
}

uint8_t* AllocDecodedPixels(int64_t width, int64_t height) {
    if (!ImageSizeAllowed(width, height)) return nullptr;
    return static_cast<uint8_t*>(MEMORY_ALLOC_ZERO(static_cast<uint64_t>(width * height) * 4));
}

int32_t GetTextureGlobalScale() {
    return g_textureGlobalScale.load(std::memory_order_relaxed);
}

void SetTextureGlobalScale(int32_t scale) {
    g_textureGlobalScale.store(scale, std::memory_order_relaxed);
}

// Each destination pixel averages the 2 x 2 source pixels at the 16.16
// fixed-point step's position. The right and bottom neighbours are clamped
// to the last column and row, so a destination as wide or as tall as its
// source never reads past the block (halving never reaches the clamp).
// Rows are written in order and every destination pixel lies at or before
// the first source pixel it reads, so halving in place is safe.
void ResizePixelsFixedPoint(int32_t destWidth, int32_t destHeight, uint32_t* dest, int32_t sourceWidth,
                            int32_t sourceHeight, const uint32_t* source) {
    if (destWidth <= 0 || destHeight <= 0 || sourceWidth <= 0 || sourceHeight <= 0) return;
    const uint64_t stepX =
        (uint64_t{static_cast<uint32_t>(sourceWidth)} << 16) / static_cast<uint32_t>(destWidth);
    const uint64_t stepY =
        (uint64_t{static_cast<uint32_t>(sourceHeight)} << 16) / static_cast<uint32_t>(destHeight);
    const uint64_t lastX = static_cast<uint64_t>(sourceWidth) - 1;
    const uint64_t lastY = static_cast<uint64_t>(sourceHeight) - 1;
    for (int32_t j = 0; j < destHeight; ++j) {
        uint64_t y = (static_cast<uint64_t>(j) * stepY) >> 16;
        if (y > lastY) y = lastY;
        const uint64_t y1 = y < lastY ? y + 1 : lastY;
        const uint32_t* row0 = source + y * static_cast<uint64_t>(sourceWidth);
        const uint32_t* row1 = source + y1 * static_cast<uint64_t>(sourceWidth);
        uint32_t* out = dest + static_cast<uint64_t>(j) * static_cast<uint64_t>(destWidth);
        for (int32_t i = 0; i < destWidth; ++i) {
            uint64_t x = (static_cast<uint64_t>(i) * stepX) >> 16;
            if (x > lastX) x = lastX;
            const uint64_t x1 = x < lastX ? x + 1 : lastX;
            const uint32_t p0 = row0[x], p1 = row0[x1], p2 = row1[x], p3 = row1[x1];
            const uint32_t red = ((p0 & 0xFF) + (p1 & 0xFF) + (p2 & 0xFF) + (p3 & 0xFF)) >> 2;
            const uint32_t green =
                (((p0 >> 8) & 0xFF) + ((p1 >> 8) & 0xFF) + ((p2 >> 8) & 0xFF) + ((p3 >> 8) & 0xFF)) >> 2;
            const uint32_t blue =
                (((p0 >> 16) & 0xFF) + ((p1 >> 16) & 0xFF) + ((p2 >> 16) & 0xFF) + ((p3 >> 16) & 0xFF)) >> 2;
            // The fourth pixel's lower bytes may carry the alpha sum up by one.
            const uint32_t alpha = (((p0 >> 24) + (p1 >> 24) + (p2 >> 24)) << 22) + (p3 >> 2);
            out[i] = red | green << 8 | blue << 16 | (alpha & 0xFF000000u);
        }
    }
}

void ReducePixelsByTextureScale(uint8_t* pixels, int32_t* width, int32_t* height) {
    uint32_t* words = reinterpret_cast<uint32_t*>(pixels);
    for (int32_t factor = GetTextureGlobalScale(); factor >= 2 && *width >= 2 && *height >= 2; factor /= 2) {
        ResizePixelsFixedPoint(*width / 2, *height / 2, words, *width, *height, words);
        *width /= 2;
        *height /= 2;
    }
}
