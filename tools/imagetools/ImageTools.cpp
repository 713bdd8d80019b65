// The encoder keeps the decoder's state (the current pixel and the table of
// 64 pixels) and, pixel by pixel, takes the shortest operation that gives
// the pixel: a run while the pixel repeats, the table entry when the pixel
// is there, a small, medium or large difference, else the channels that
// changed as literals. PNG goes through libpng's simplified interface.
#include "ImageTools.h"

#include "Graphics/ImageDecoders.h"

#include <bzlib.h>
#include <png.h>

#include <stdexcept>

namespace imagetools {

namespace {

// Turns RGBA pixels into fioq data, plain or packed with bzip2, and converts between pixels and
// PNG data in memory. Both fioq encoders go through PutHeader, which checks the image before a
// pixel is read. EncodeFioqBz2 packs the complete result of EncodeFioq, inner header included,
// behind a header of its own. The encoders and WritePng report failure by throwing, the two PNG
// readers by returning false.
constexpr uint32_t kLongestRun = 8224;
// This is 2^28 pixels, which limits ReadPng's pixel buffer to 1 GiB.
constexpr uint64_t kMostPixels = uint64_t{16384} * 16384;

void Put16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t value) {
    Put16(out, value & 0xFFFFu);
    Put16(out, value >> 16);
}

// Writes 12 bytes, low byte first; third is 0 for plain fioq and the unpacked size for the bzip2
// form. PixelAt does no bounds check, so the size comparison here is what keeps the encoder inside
// the buffer. It is done in 64 bits because 65535 x 65535 x 4 does not fit in 32.
void PutHeader(std::vector<uint8_t>& out, uint32_t magic, const Pixels& image, uint32_t third) {
    if (image.width == 0 || image.height == 0 || image.width > 0xFFFF || image.height > 0xFFFF)
        throw std::invalid_argument("a fioq image is 1 to 65535 pixels a side");
    if (image.rgba.size() != uint64_t{image.width} * image.height * 4)
        throw std::invalid_argument("the pixels do not match the image size");
    Put32(out, magic);
    Put16(out, image.width);
    Put16(out, image.height);
    Put32(out, third);
}

uint32_t PixelAt(const std::vector<uint8_t>& rgba, size_t i) {
    const uint8_t* at = rgba.data() + i * 4;
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
           static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

// XORs the four bytes together and keeps six bits: 0xFF000000 falls in slot 63. The shifts bind
// tighter than the XORs.
uint32_t TableSlot(uint32_t p) {
    return (p ^ p >> 8 ^ p >> 16 ^ p >> 24) & 63u;
}

// Channel c's change from a to b as a signed value (modulo 256).
int32_t Delta(uint32_t a, uint32_t b, int c) {
    // Going from 250 to 3 gives 9, not -247, so changes across the wrap still count as small.
    return static_cast<int8_t>(static_cast<uint8_t>((b >> (8 * c)) - (a >> (8 * c))));
}

bool Within(int32_t value, int32_t low, int32_t high) {
    return value >= low && value <= high;
}

} // namespace

std::vector<uint8_t> EncodeFioq(const Pixels& image) {
    std::vector<uint8_t> out;
    PutHeader(out, kImageMagicFioq, image, 0);
    const size_t count = size_t{image.width} * image.height;
    out.reserve(out.size() + count);
    uint32_t table[64] = {};
    // Coding starts from opaque black and a table of zeros, and the decoder must start from the
    // same state. A first pixel of 0 therefore already matches slot 0 and takes one byte.
    uint32_t p = 0xFF000000u;
    for (size_t i = 0; i < count;) {
        const uint32_t pixel = PixelAt(image.rgba, i);
        if (pixel == p) {
            uint32_t run = 1;
            while (run < kLongestRun && i + run < count && PixelAt(image.rgba, i + run) == p)
                ++run;
            // Runs of 1 to 32 fit in one byte, 0x40 to 0x5F: a run of 5 is 0x44.
            if (run <= 32) {
                out.push_back(static_cast<uint8_t>(0x40 | (run - 1)));
            } else {
                // Longer runs store run - 33 in 13 bits, high part first: 300 gives 267, or 0x61
                // 0x0B. The limit kLongestRun gives 8191, the largest value that fits, as 0x7F
                // 0xFF.
                out.push_back(static_cast<uint8_t>(0x60 | (run - 33) >> 8));
                out.push_back(static_cast<uint8_t>(run - 33));
            }
            i += run;
            continue;
        }
        const uint32_t slot = TableSlot(pixel);
        ++i;
        // The slot number alone is the code, 0 to 63. The table already holds this pixel, so just
        // p moves on.
        if (table[slot] == pixel) {
            out.push_back(static_cast<uint8_t>(slot));
            p = pixel;
            continue;
        }
        const int32_t r = Delta(p, pixel, 0), g = Delta(p, pixel, 1), b = Delta(p, pixel, 2),
                      a = Delta(p, pixel, 3);
        // Each difference is kept as two bits of two's complement: r -1, g 1, b 0 gives 0xB4.
        // Alpha has no bits here, so it must be unchanged.
        if (a == 0 && Within(r, -2, 1) && Within(g, -2, 1) && Within(b, -2, 1)) {
            out.push_back(static_cast<uint8_t>(0x80 | (r & 3) << 4 | (g & 3) << 2 | (b & 3)));
        } else if (a == 0 && Within(r, -16, 15) && Within(g, -8, 7) && Within(b, -8, 7)) {
            // Red gets five bits, green and blue four each: r 10, g -3, b 5 gives 0xCA 0xD5.
            out.push_back(static_cast<uint8_t>(0xC0 | (r & 31)));
            out.push_back(static_cast<uint8_t>((g & 15) << 4 | (b & 15)));
        } else if (Within(r, -16, 15) && Within(g, -16, 15) && Within(b, -16, 15) && Within(a, -16, 15)) {
            // Four five-bit differences are packed across the bytes, splitting red and blue: r 5,
            // g 2, b -1, a 3 gives 0xE2 0x8B 0xE3.
            out.push_back(static_cast<uint8_t>(0xE0 | (r & 31) >> 1));
            out.push_back(static_cast<uint8_t>((r & 1) << 7 | (g & 31) << 2 | (b & 31) >> 3));
            out.push_back(static_cast<uint8_t>((b & 7) << 5 | (a & 31)));
        } else {
            // The low four bits flag red, green, blue and alpha from high to low, and the new
            // values follow, not differences. A change in red and alpha gives 0xF9 and two bytes.
            // At least one flag is set, as an unchanged pixel was taken as a run above.
            uint8_t code = 0xF0;
            uint8_t channels[4];
            int used = 0;
            for (int c = 0; c < 4; ++c) {
                if (((pixel ^ p) >> (8 * c) & 0xFFu) == 0) continue;
                code |= static_cast<uint8_t>(8 >> c);
                channels[used++] = static_cast<uint8_t>(pixel >> (8 * c));
            }
            out.push_back(code);
            out.insert(out.end(), channels, channels + used);
        }
        p = pixel;
        // The slot is replaced after coding, so later pixels are compared with the state a decoder
        // has at that point.
        table[slot] = pixel;
    }
    return out;
}

std::vector<uint8_t> EncodeFioqBz2(const Pixels& image) {
    std::vector<uint8_t> plain = EncodeFioq(image);
    std::vector<uint8_t> out;
    PutHeader(out, kImageMagicFioqBz2, image, static_cast<uint32_t>(plain.size()));
    // bzip2's bound for its output: the input plus 1% and 600 bytes.
    unsigned int packed = static_cast<unsigned int>(plain.size() + plain.size() / 100 + 600);
    out.resize(out.size() + packed);
    // The packed data goes behind the 12-byte header. On entry packed is the room available, on
    // return the bytes used, which the resize below trims to.
    const int result = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data() + 12), &packed,
                                                reinterpret_cast<char*>(plain.data()),
                                                static_cast<unsigned int>(plain.size()), 9, 0, 0);
    if (result != BZ_OK) throw std::runtime_error("bzip2 could not pack the image");
    out.resize(12 + packed);
    return out;
}

bool ReadPng(const std::vector<uint8_t>& bytes, Pixels* image, std::string* error) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()) == 0) {
        if (error != nullptr) *error = png.message;
        return false;
    }
    // Tested before the pixel buffer is allocated, as the size comes from the file. The read has
    // begun, so libpng's state must be freed on this way out.
    if (png.width == 0 || png.height == 0 || uint64_t{png.width} * png.height > kMostPixels) {
        png_image_free(&png);
        if (error != nullptr) *error = "the image is too large";
        return false;
    }
    // The format has to be set before PNG_IMAGE_SIZE, which computes the buffer size from it.
    png.format = PNG_FORMAT_RGBA;
    image->width = png.width;
    image->height = png.height;
    image->rgba.assign(PNG_IMAGE_SIZE(png), 0);
    // If this fails, image already has its size and a buffer that may be partly filled, so callers
    // must go by the return value.
    if (png_image_finish_read(&png, nullptr, image->rgba.data(), 0, nullptr) == 0) {
        if (error != nullptr) *error = png.message;
        png_image_free(&png);
        return false;
    }
    return true;
}

// Reads the header without decoding pixels, so a file with damaged image data can still pass. On
// failure width and height are left as they were.
bool ReadPngSize(const std::vector<uint8_t>& bytes, uint32_t* width, uint32_t* height) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()) == 0) return false;
    *width = png.width;
    *height = png.height;
    png_image_free(&png);
    return true;
}

std::vector<uint8_t> WritePng(const Pixels& image) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = image.width;
    png.height = image.height;
    png.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // The first pass just measures the output, the second writes into a buffer of that size. A row
    // stride of 0 means rows without padding, so rgba must hold width x height x 4 bytes.
    if (png_image_write_get_memory_size(png, size, 0, image.rgba.data(), 0, nullptr) == 0)
        throw std::runtime_error(std::string("PNG writing failed: ") + png.message);
    std::vector<uint8_t> out(size);
    if (png_image_write_to_memory(&png, out.data(), &size, 0, image.rgba.data(), 0, nullptr) == 0)
        throw std::runtime_error(std::string("PNG writing failed: ") + png.message);
    out.resize(size);
    return out;
}

} // namespace imagetools
