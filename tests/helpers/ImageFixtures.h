// Small image files made in memory with the image libraries' own encoders,
// for the decoder tests and the fuzz seed generator. Each encoder returns
// the file's bytes, or nothing when the library refused the image.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <gif_lib.h>
#include <png.h>
// clang-format off
#include <jpeglib.h>
// clang-format on

namespace image_fixtures {

using Bytes = std::vector<uint8_t>;

// The defaults describe a single 8-bit RGBA pixel, for which rows must hold four bytes.
struct PngImage {
    uint32_t width = 1;
    uint32_t height = 1;
    int colourType = PNG_COLOR_TYPE_RGB_ALPHA;
    int bitDepth = 8;
    bool interlaced = false;
    Bytes rows; // packed rows as libpng takes them
    std::vector<png_color> palette;
    Bytes transparency; // the tRNS entries (palette images)
};

// libpng calls this for each piece of output; the io pointer is the Bytes that EncodePng registers
// with png_set_write_fn.
inline void AppendPng(png_structp png, png_bytep data, png_size_t count) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + count);
}

// Has to exist although memory needs no flushing: with a null flush function libpng falls back to
// its own, which takes the io pointer for a FILE.
inline void FlushPng(png_structp) {}

inline Bytes EncodePng(const PngImage& image) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows(image.height);
    // The row stride comes from the data, not from width and depth: 8 bytes over 2 rows gives 4
    // each. Height 0 skips the division, and libpng then refuses the header.
    const size_t rowSize = image.height != 0 ? image.rows.size() / image.height : 0;
    for (uint32_t y = 0; y < image.height; ++y)
        rows[y] = const_cast<png_bytep>(image.rows.data()) + y * rowSize;
    // libpng errors jump back here. The vectors are built above this point, so a jump skips no
    // destructor, and a half-written file is dropped for an empty result.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, AppendPng, FlushPng);
    png_set_IHDR(png, info, image.width, image.height, image.bitDepth, image.colourType,
                 image.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!image.palette.empty())
        png_set_PLTE(png, info, const_cast<png_colorp>(image.palette.data()),
                     static_cast<int>(image.palette.size()));
    if (!image.transparency.empty())
        png_set_tRNS(png, info, const_cast<png_bytep>(image.transparency.data()),
                     static_cast<int>(image.transparency.size()), nullptr);
    png_write_info(png, info);
    // With this on, every pass takes full-width rows and libpng picks out the pixels that belong
    // to the pass.
    if (image.interlaced) png_set_interlace_handling(png);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// The manager must stay the first member: JpegFail casts the library's err pointer back to the
// whole struct to reach jump.
struct JpegFailure {
    jpeg_error_mgr standard;
    jmp_buf jump;
};

// libjpeg requires that error_exit does not return, hence the jump back into EncodeJpeg.
inline void JpegFail(j_common_ptr common) {
    std::longjmp(reinterpret_cast<JpegFailure*>(common->err)->jump, 1);
}

// A JPEG of width x height pixels with components bytes each (1 grey,
// 3 RGB, 4 CMYK).
inline Bytes EncodeJpeg(uint32_t width, uint32_t height, int components, const Bytes& pixels,
                        int quality = 100) {
    jpeg_compress_struct compressor;
    JpegFailure failure;
    compressor.err = jpeg_std_error(&failure.standard);
    // Set after jpeg_std_error, which fills in every handler; its default error_exit would end the
    // process.
    failure.standard.error_exit = JpegFail;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (setjmp(failure.jump) != 0) {
        jpeg_destroy_compress(&compressor);
        std::free(buffer);
        return {};
    }
    jpeg_create_compress(&compressor);
    // Given a null buffer, the library allocates one with malloc and leaves freeing it to the
    // caller.
    jpeg_mem_dest(&compressor, &buffer, &size);
    compressor.image_width = width;
    compressor.image_height = height;
    compressor.input_components = components;
    // Has to be set before jpeg_set_defaults, which derives the file's colour space from it. A
    // count other than 1, 3 or 4 ends up as CMYK and is refused.
    compressor.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&compressor);
    jpeg_set_quality(&compressor, quality, TRUE);
    jpeg_start_compress(&compressor, TRUE);
    while (compressor.next_scanline < height) {
        JSAMPROW row =
            const_cast<JSAMPROW>(pixels.data() + size_t{compressor.next_scanline} * width * components);
        jpeg_write_scanlines(&compressor, &row, 1);
    }
    jpeg_finish_compress(&compressor);
    jpeg_destroy_compress(&compressor);
    // The buffer pointer and size are final only after jpeg_finish_compress, so the copy waits
    // until here.
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

struct GifImage {
    int screenWidth = 1;
    int screenHeight = 1;
    int left = 0, top = 0, width = 1, height = 1; // the first frame
    std::vector<GifColorType> colours;            // a power of two entries
    bool localMap = false;                        // the map is the frame's
    // The palette index shown as transparent; a negative value writes no graphics control
    // extension.
    int transparent = -1;
    Bytes indices; // width x height
};

// giflib takes any return value other than count as a failed write.
inline int AppendGif(GifFileType* gif, const GifByteType* data, int count) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + count);
    return count;
}

inline Bytes EncodeGif(const GifImage& image) {
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, AppendGif, &error);
    if (gif == nullptr) return {};
    // Yields null unless the number of colours is a power of two, and ok then turns false.
    ColorMapObject* map = GifMakeMapObject(static_cast<int>(image.colours.size()), image.colours.data());
    bool ok = map != nullptr && EGifPutScreenDesc(gif, image.screenWidth, image.screenHeight, 8, 0,
                                                  image.localMap ? nullptr : map) == GIF_OK;
    // A graphics control block applies to the image that follows it, so it goes before the image
    // descriptor.
    if (ok && image.transparent >= 0) {
        GraphicsControlBlock control{};
        control.DisposalMode = DISPOSAL_UNSPECIFIED;
        control.TransparentColor = image.transparent;
        GifByteType extension[4];
        EGifGCBToExtension(&control, extension);
        ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension) == GIF_OK;
    }
    ok = ok && EGifPutImageDesc(gif, image.left, image.top, image.width, image.height, false,
                                image.localMap ? map : nullptr) == GIF_OK;
    for (int y = 0; ok && y < image.height; ++y)
        ok = EGifPutLine(gif, const_cast<GifPixelType*>(image.indices.data() + size_t(y) * image.width),
                         image.width) == GIF_OK;
    // Runs after a failed step too, as it releases gif. It also writes the trailer byte, so out is
    // complete only now.
    EGifCloseFile(gif, &error);
    // giflib keeps its own copies of the map, so this one is still ours to free.
    GifFreeMapObject(map);
    return ok ? out : Bytes{};
}

// A DDS header (and pixel bytes) with the given four-character code and,
// for "DX10", the DXGI format word.
inline Bytes MakeDds(uint32_t width, uint32_t height, uint32_t mips, const char* code, uint32_t dxgi,
                     size_t dataBytes, uint32_t reserved0 = 0, uint32_t reserved1 = 0) {
    const bool dx10 = std::memcmp(code, "DX10", 4) == 0;
    // Fields not put below stay zero. A "DX10" file with 16 data bytes is 164 bytes long, its
    // pixels starting at 148.
    Bytes out((dx10 ? 148 : 128) + dataBytes, 0);
    auto put = [&](size_t offset, uint32_t value) { std::memcpy(out.data() + offset, &value, 4); };
    std::memcpy(out.data(), "DDS ", 4);
    put(4, 124);
    put(12, height);
    put(16, width);
    put(28, mips);
    put(32, reserved0);
    put(36, reserved1);
    put(76, 32);
    put(80, 4);
    std::memcpy(out.data() + 84, code, 4);
    if (dx10) put(128, dxgi);
    // Pixel bytes count up and wrap at 256, so byte 300 holds 44.
    for (size_t i = 0; i < dataBytes; ++i)
        out[(dx10 ? 148 : 128) + i] = static_cast<uint8_t>(i);
    return out;
}

} // namespace image_fixtures
