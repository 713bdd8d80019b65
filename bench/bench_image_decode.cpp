// Decoding a 2048 x 2048 texture page, as the renderer does when it makes
// the GPU copy of a page from its blob.
//
// The page is generated: a transparent sheet with a grid of sprites of
// several kinds (flat colours with outlines, linear and radial gradients,
// discs with soft alpha edges, a few noisy textures). It is written once as
// a PNG (libpng, default compression) and once as "fioq" by the tools'
// encoder.
//
// ImageDecodeFioq/Fioq: DecodeFioqImage of the fioq blob.
// ImageDecodePng/DecodePNGToRGBA: our PNG reader (then FreePNGDecoder).
// Peers in both families: Libpng, libpng's own plain read of the PNG
// (classic interface, rows straight into one block) and MemCopy, a copy of
// the decoded pixels, the floor. Every side allocates its output block
// through the memory manager in each iteration, as a decoder must, and is
// checked once to give the page's exact pixels.
#include "Graphics/ImageDecoders.h"
#include "ImageTools.h"
#include "Platform/MemoryManager.h"

#include <benchmark/benchmark.h>
#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kSide = 2048;

uint32_t Hash(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    return x ^ x >> 16;
}

uint32_t Rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return (r & 255) | (g & 255) << 8 | (b & 255) << 16 | (a & 255) << 24;
}

// The generated page: 8 x 8 cells of 256 pixels, each with one sprite
// smaller than its cell, the rest transparent.
imagetools::Pixels MakePage() {
    std::vector<uint32_t> words(size_t{kSide} * kSide, 0);
    for (uint32_t cell = 0; cell < 64; ++cell) {
        const uint32_t seed = Hash(cell + 1);
        const uint32_t left = (cell % 8) * 256 + 8, top = (cell / 8) * 256 + 8;
        const uint32_t w = 120 + seed % 120, h = 120 + (seed >> 8) % 120;
        const uint32_t base = Rgba(seed >> 3, seed >> 11, seed >> 19, 255);
        const uint32_t kind = cell % 5;
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                uint32_t pixel = 0;
                const double dx = (x + 0.5) / w * 2 - 1, dy = (y + 0.5) / h * 2 - 1;
                const double radius = std::sqrt(dx * dx + dy * dy);
                switch (kind) {
                case 0: // flat with a dark outline
                    pixel = x < 3 || y < 3 || x + 3 >= w || y + 3 >= h ? Rgba(20, 20, 30, 255) : base;
                    break;
                case 1: // linear gradient
                    pixel = Rgba((base & 255) * x / w, (base >> 8 & 255), 255 * y / h, 255);
                    break;
                case 2: // radial gradient, transparent outside
                    if (radius < 1)
                        pixel = Rgba(static_cast<uint32_t>(255 * (1 - radius)), base >> 8, base >> 16, 255);
                    break;
                case 3: // disc with a soft alpha edge
                    if (radius < 1)
                        pixel = (base & 0xFFFFFFu) |
                                std::min<uint32_t>(255, static_cast<uint32_t>((1 - radius) * 8 * 255)) << 24;
                    break;
                default: // a noisy texture over a flat colour, few colours
                    pixel = Hash(x * 131 + y * 7919 + seed) % 4 == 0
                                ? Rgba(base >> 2, base >> 10, base >> 18, 255)
                                : base;
                    break;
                }
                words[size_t{top + y} * kSide + left + x] = pixel;
            }
        }
    }
    imagetools::Pixels page{kSide, kSide, std::vector<uint8_t>(words.size() * 4)};
    std::memcpy(page.rgba.data(), words.data(), page.rgba.size());
    return page;
}

struct Fixture {
    imagetools::Pixels page = MakePage();
    std::vector<uint8_t> png = imagetools::WritePng(page);
    std::vector<uint8_t> fioq = imagetools::EncodeFioq(page);
};

const Fixture& Page() {
    static const Fixture fixture;
    return fixture;
}

bool SamePixels(const uint8_t* pixels) {
    return pixels != nullptr && std::memcmp(pixels, Page().page.rgba.data(), Page().page.rgba.size()) == 0;
}

struct MemorySource {
    const uint8_t* at;
    size_t left;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t count) {
    auto* source = static_cast<MemorySource*>(png_get_io_ptr(png));
    if (count > source->left) png_error(png, "read past the end");
    std::memcpy(out, source->at, count);
    source->at += count;
    source->left -= count;
}

// libpng's plain read of an 8-bit RGBA PNG into a new block; null on error.
uint8_t* LibpngDecode(const std::vector<uint8_t>& bytes) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    MemorySource source{bytes.data(), bytes.size()};
    uint8_t* volatile block = nullptr;
    std::vector<png_bytep> rows(kSide);
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        if (block != nullptr) MEMORY_FREE(block);
        return nullptr;
    }
    png_set_read_fn(png, &source, ReadFromMemory);
    png_read_info(png, info);
    const uint32_t width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    if (width != kSide || height != kSide || png_get_rowbytes(png, info) != size_t{kSide} * 4)
        png_error(png, "not the page");
    block = static_cast<uint8_t*>(MEMORY_ALLOC(size_t{width} * height * 4));
    for (uint32_t y = 0; y < height; ++y)
        rows[y] = block + size_t{y} * width * 4;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return block;
}

void BM_Fioq(benchmark::State& state) {
    const std::vector<uint8_t>& blob = Page().fioq;
    int32_t width = 0, height = 0;
    uint8_t* check = DecodeFioqImage(blob.data(), static_cast<uint32_t>(blob.size()), &width, &height);
    const bool same = SamePixels(check);
    FreeDecodedPixels(check);
    if (!same) {
        state.SkipWithError("the fioq page does not decode to the page's pixels");
        return;
    }
    for (auto _ : state) {
        uint8_t* pixels = DecodeFioqImage(blob.data(), static_cast<uint32_t>(blob.size()), &width, &height);
        benchmark::DoNotOptimize(pixels);
        FreeDecodedPixels(pixels);
    }
    state.counters["blob_bytes"] = static_cast<double>(blob.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSide * kSide * 4);
}

void BM_OurPng(benchmark::State& state) {
    const std::vector<uint8_t>& blob = Page().png;
    int32_t width = 0, height = 0;
    const bool same =
        SamePixels(DecodePNGToRGBA(blob.data(), static_cast<uint32_t>(blob.size()), &width, &height, false));
    FreePNGDecoder();
    if (!same) {
        state.SkipWithError(
            "DecodePNGToRGBA gives no pixels or other pixels (is the PNG reader on main yet?)");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            DecodePNGToRGBA(blob.data(), static_cast<uint32_t>(blob.size()), &width, &height, false));
        FreePNGDecoder();
    }
    state.counters["blob_bytes"] = static_cast<double>(blob.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSide * kSide * 4);
}

void BM_Libpng(benchmark::State& state) {
    const std::vector<uint8_t>& blob = Page().png;
    uint8_t* check = LibpngDecode(blob);
    const bool same = SamePixels(check);
    if (check != nullptr) MEMORY_FREE(check);
    if (!same) {
        state.SkipWithError("libpng does not decode the PNG to the page's pixels");
        return;
    }
    for (auto _ : state) {
        uint8_t* pixels = LibpngDecode(blob);
        benchmark::DoNotOptimize(pixels);
        MEMORY_FREE(pixels);
    }
    state.counters["blob_bytes"] = static_cast<double>(blob.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSide * kSide * 4);
}

void BM_MemCopy(benchmark::State& state) {
    const std::vector<uint8_t>& source = Page().page.rgba;
    for (auto _ : state) {
        auto* pixels = static_cast<uint8_t*>(MEMORY_ALLOC(source.size()));
        std::memcpy(pixels, source.data(), source.size());
        benchmark::DoNotOptimize(pixels);
        benchmark::ClobberMemory();
        MEMORY_FREE(pixels);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSide * kSide * 4);
}

} // namespace

BENCHMARK(BM_Fioq)->Name("ImageDecodeFioq/Fioq/2048")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libpng)->Name("ImageDecodeFioq/Libpng/2048")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemCopy)->Name("ImageDecodeFioq/MemCopy/2048")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OurPng)->Name("ImageDecodePng/DecodePNGToRGBA/2048")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libpng)->Name("ImageDecodePng/Libpng/2048")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemCopy)->Name("ImageDecodePng/MemCopy/2048")->Unit(benchmark::kMillisecond);
