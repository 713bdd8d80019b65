// Writes small seed images for the image reader fuzz targets: a few valid
// files of each kind (colour types, bit depths, interlacing, frames off the
// screen, the DDS codes the header reader maps) and a truncated one.
#include "../tests/helpers/ImageFixtures.h"

#include <cstdio>
#include <string>

namespace {

using namespace image_fixtures;

bool Write(const std::string& folder, const char* name, const Bytes& bytes) {
    // Empty bytes count as a failure, so an encoder that returned nothing leaves no empty seed
    // behind.
    if (bytes.empty()) return false;
    const std::string path = folder + "/" + name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Closing comes first in the test so that a short write still closes the file; a flush that
    // fails at close is a failure too.
    return std::fclose(file) == 0 && ok;
}

// Rounds down: 101 bytes give the first 50. A single byte would give none, which Write refuses.
Bytes Half(const Bytes& bytes) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2));
}

// Repeatable filler: each byte is its index times step, modulo 256. With step 7, index 36 gives
// 252 and index 37 gives 3.
Bytes Ramp(size_t count, int step) {
    Bytes out(count);
    for (size_t i = 0; i < count; ++i)
        out[i] = static_cast<uint8_t>(i * static_cast<size_t>(step));
    return out;
}

bool WritePngSeeds(const std::string& folder) {
    PngImage rgba;
    rgba.width = 8;
    rgba.height = 4;
    rgba.rows = Ramp(8 * 4 * 4, 7);
    PngImage palette;
    palette.width = 5;
    palette.height = 3;
    palette.colourType = PNG_COLOR_TYPE_PALETTE;
    palette.bitDepth = 4;
    palette.palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    // Shorter than the palette: PNG treats entries without an alpha as opaque, so colour 2 stays
    // solid.
    palette.transparency = {0, 128};
    // Two indices share a byte, high nibble first, and each row starts on a new byte, so five
    // pixels take three bytes. The first row, 0x01 0x20 0x10, holds 0, 1, 2, 0, 1 and a padding
    // nibble.
    palette.rows = {0x01, 0x20, 0x10, 0x12, 0x00, 0x00, 0x21, 0x01, 0x20};
    PngImage grey16;
    grey16.width = 3;
    grey16.height = 3;
    grey16.colourType = PNG_COLOR_TYPE_GRAY_ALPHA;
    grey16.bitDepth = 16;
    grey16.interlaced = true;
    grey16.rows = Ramp(3 * 3 * 4, 29);
    PngImage rgb = rgba;
    rgb.colourType = PNG_COLOR_TYPE_RGB;
    rgb.interlaced = true;
    // The copied 128 bytes must be replaced: at three bytes a pixel, 8 by 4 needs 96.
    rgb.rows = Ramp(8 * 4 * 3, 11);
    return Write(folder, "rgba8.png", EncodePng(rgba)) &&
           Write(folder, "palette4_trns.png", EncodePng(palette)) &&
           Write(folder, "grey_alpha16_interlaced.png", EncodePng(grey16)) &&
           Write(folder, "rgb_interlaced.png", EncodePng(rgb)) &&
           Write(folder, "cut.png", Half(EncodePng(rgba)));
}

bool WriteJpegSeeds(const std::string& folder) {
    return Write(folder, "grey.jpg", EncodeJpeg(16, 8, 1, Ramp(16 * 8, 3), 80)) &&
           Write(folder, "rgb.jpg", EncodeJpeg(9, 9, 3, Ramp(9 * 9 * 3, 5), 75)) &&
           Write(folder, "cmyk.jpg", EncodeJpeg(8, 8, 4, Ramp(8 * 8 * 4, 9), 90)) &&
           Write(folder, "cut.jpg", Half(EncodeJpeg(16, 16, 3, Ramp(16 * 16 * 3, 13), 60)));
}

bool WriteGifSeeds(const std::string& folder) {
    GifImage transparent;
    transparent.screenWidth = transparent.width = 4;
    transparent.screenHeight = transparent.height = 2;
    transparent.colours = {{255, 0, 0}, {0, 0, 64}};
    transparent.transparent = 1;
    transparent.indices = {0, 1, 1, 0, 1, 0, 1, 1};
    GifImage offset;
    offset.screenWidth = 6;
    offset.screenHeight = 5;
    // The 3 by 3 frame starts at column 4, row 3 of a 6 by 5 screen, so four of its nine pixels
    // land on it.
    offset.left = 4;
    offset.top = 3;
    offset.width = 3;
    offset.height = 3;
    offset.localMap = true;
    offset.colours = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
    offset.indices = {0, 1, 2, 3, 0, 1, 2, 3, 0};
    return Write(folder, "transparent.gif", EncodeGif(transparent)) &&
           Write(folder, "offset_local_map.gif", EncodeGif(offset)) &&
           Write(folder, "cut.gif", Half(EncodeGif(transparent)));
}

bool WriteDdsSeeds(const std::string& folder) {
    return Write(folder, "dxt5.dds", MakeDds(4, 4, 1, "DXT5", 0, 16)) &&
           Write(folder, "dx10_bc7.dds", MakeDds(8, 4, 2, "DX10", 98, 48)) &&
           Write(folder, "own_format.dds", MakeDds(4, 4, 1, "\xFF\xFF\xFF\xFF", 0, 8, 1, 2)) &&
           Write(folder, "dxt1.dds", MakeDds(4, 4, 1, "DXT1", 0, 8)) &&
           Write(folder, "cut.dds", Half(MakeDds(4, 4, 1, "DX10", 98, 16)));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_image_seeds <corpus folder>\n");
        return 2;
    }
    const std::string root = argv[1];
    // The four subfolders must already exist, since opening a file for writing does not create
    // them. The first failure skips every later seed.
    const bool ok = WritePngSeeds(root + "/png") && WriteJpegSeeds(root + "/jpeg") &&
                    WriteGifSeeds(root + "/gif") && WriteDdsSeeds(root + "/dds");
    if (!ok) std::fprintf(stderr, "make_image_seeds: could not write the seeds under %s\n", root.c_str());
    return ok ? 0 : 1;
}
