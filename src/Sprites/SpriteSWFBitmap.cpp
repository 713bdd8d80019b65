// The images of kind-1 bitmap items: JPEG (with its tables apart, or with a
// zlib-compressed alpha plane), PNG, GIF, palette indices or plain 4-byte
// pixels, decoded into a new texture. Sizes are checked against the bytes
// given before any pixel is read.
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "Graphics/GraphicsTextureSlots.h"
#include "Graphics/ImageDecoders.h"
#include "Graphics/Surfaces.h"
#include "Platform/MemoryManager.h"
#include "Sprites/SpriteVector.h"

namespace {

// b3 << 24 | b0 << 16 | b1 << 8 | b2 of four source bytes.
uint32_t SwfPixel(const uint8_t* b) {
    return uint32_t(b[3]) << 24 | uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | uint32_t(b[2]);
}

bool SizeOk(int32_t width, int32_t height) {
    return width > 0 && height > 0 && int64_t(width) * height <= kMaxImagePixels;
}

// Pixels owned by the memory manager (null when the data is short).
uint32_t* RawPixels(int32_t kind, int32_t width, int32_t height, const uint8_t* data, uint32_t size,
                    const uint8_t* palette, uint32_t paletteSize) {
    if (!SizeOk(width, height) || data == nullptr) return nullptr;
    const bool indexed = kind == 5 || kind == 8;
    const uint64_t row = indexed ? (uint64_t(width) + 3) & ~uint64_t{3} : uint64_t(width) * 4;
    if (row * uint64_t(height) > size) return nullptr;
    if (indexed && palette == nullptr) return nullptr;
    auto* pixels = static_cast<uint32_t*>(MEMORY_ALLOC_ZERO(uint64_t(width) * height * 4));
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* in = data + row * uint64_t(y);
        uint32_t* out = pixels + int64_t(y) * width;
        for (int32_t x = 0; x < width; ++x) {
            if (!indexed) {
                out[x] = SwfPixel(in + 4 * x);
            } else if (uint64_t(in[x]) * 4 + 4 <= paletteSize) {
                out[x] = SwfPixel(palette + 4 * in[x]);
            }
            // An index past the palette stays clear.
        }
    }
    return pixels;
}

} // namespace

void DecodeSWFBitmap(CSprite* /*sprite*/, VectorBitmapImage* out, int32_t kind, int32_t width, int32_t height,
                     uint32_t dataSize, uint32_t alphaSize, const uint8_t* data, const uint8_t* alpha,
                     const uint8_t* palette, uint32_t paletteSize, const uint8_t* tables,
                     uint32_t tablesSize) {
    if (out == nullptr || kind < 0 || kind > 9) return;
    uint8_t* pixels = nullptr;
    bool decoderPixels = false; // from an image decoder (freed by FreeDecodedPixels)
    int32_t w = width, h = height;
    switch (kind) {
    case 0: {
        if (data == nullptr) return;
        const uint64_t total = uint64_t(tablesSize) + dataSize;
        if (total > UINT32_MAX) return;
        auto* joined = static_cast<uint8_t*>(MEMORY_ALLOC(total > 0 ? total : 1));
        if (tables != nullptr) std::memcpy(joined, tables, tablesSize);
        std::memcpy(joined + (tables != nullptr ? tablesSize : 0), data, dataSize);
        pixels = ReadJPEG(joined, static_cast<uint32_t>(tables != nullptr ? total : dataSize), &w, &h);
        MEMORY_FREE(joined);
        decoderPixels = true;
        break;
    }
    case 1:
    case 2:
        if (data == nullptr) return;
        pixels = ReadJPEG(data, dataSize, &w, &h);
        decoderPixels = true;
        if (pixels != nullptr && kind == 2 && alpha != nullptr) {
            // The plane inflates into at most one byte per pixel; a plane
            // that does not inflate keeps the JPEG's own alpha.
            const uint64_t n = uint64_t(w) * uint64_t(h);
            auto* plane = static_cast<uint8_t*>(MEMORY_ALLOC(n));
            z_stream z{};
            if (inflateInit(&z) == Z_OK) {
                z.next_in = const_cast<Bytef*>(alpha);
                z.avail_in = alphaSize;
                z.next_out = plane;
                z.avail_out = static_cast<uInt>(n);
                const int result = inflate(&z, Z_FINISH);
                const uint64_t produced = n - z.avail_out;
                inflateEnd(&z);
                if (result == Z_STREAM_END || result == Z_BUF_ERROR || result == Z_OK)
                    for (uint64_t i = 0; i < produced; ++i)
                        pixels[4 * i + 3] = plane[i];
            }
            MEMORY_FREE(plane);
        }
        break;
    case 3:
        if (data == nullptr) return;
        pixels = DecodePNGToRGBA(data, dataSize, &w, &h, false);
        break;
    case 4:
        if (data == nullptr) return;
        pixels = ReadGIF(data, dataSize, &w, &h, false, false);
        decoderPixels = true;
        break;
    default:
        pixels =
            reinterpret_cast<uint8_t*>(RawPixels(kind, width, height, data, dataSize, palette, paletteSize));
        break;
    }
    if (pixels == nullptr) {
        if (kind == 3) FreePNGDecoder();
        return;
    }
    const int32_t texture =
        CreateTexture(w, h, pixels, static_cast<uint32_t>(int64_t(w) * h * 4), kTextureFormatRGBA8, false);
    if (kind == 3)
        FreePNGDecoder();
    else if (decoderPixels)
        FreeDecodedPixels(pixels);
    else
        MEMORY_FREE(pixels);
    if (texture < 0) return;
    GetTextureForDraw(texture, false, true, true, false);
    out->texture = texture;
    out->width = w;
    out->height = h;
}
