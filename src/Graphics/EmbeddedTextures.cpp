#include "Graphics/EmbeddedTextures.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Core/Codec.h"
#include "Graphics/GraphicsTexture.h"
#include "Graphics/ImageDecoders.h"

namespace {

constexpr int32_t kShapeSize = 64;
constexpr int32_t kFontWidth = 256;
constexpr int32_t kFontHeight = 128;
constexpr uint32_t kRawHeaderBytes = 16;

// A picture of 32-bit pixels, red in the low byte.
struct Picture {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
    Picture(int32_t w, int32_t h, uint32_t fill)
        : width(w), height(h), pixels(static_cast<size_t>(w) * h, fill) {}
    uint32_t& At(int32_t x, int32_t y) { return pixels[static_cast<size_t>(y) * width + x]; }
    uint32_t At(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

constexpr uint32_t kWhiteRgb = 0x00FFFFFFu;

uint32_t WhiteWithAlpha(double alpha) {
    const double a = std::clamp(alpha, 0.0, 255.0);
    return kWhiteRgb | (static_cast<uint32_t>(std::lround(a)) << 24);
}

double Clamp01(double v) {
    return std::clamp(v, 0.0, 1.0);
}

// A ramp that is 1 from `fullFrom` to `fullTo` and falls to 0 over `soft`
// pixels on either side.
double Ramp(double v, double fullFrom, double fullTo, double softBefore, double softAfter) {
    if (v < fullFrom) return Clamp01(1.0 - (fullFrom - v) / softBefore);
    if (v > fullTo) return Clamp01(1.0 - (v - fullTo) / softAfter);
    return 1.0;
}

// Smooth value noise in 0..1 (fixed: the same picture on every run).
double LatticeValue(int32_t x, int32_t y, uint32_t seed) {
    uint32_t h =
        static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    return static_cast<double>(h & 0xFFFFu) / 65535.0;
}

double Noise(double x, double y, double cell, uint32_t seed) {
    const double gx = x / cell, gy = y / cell;
    const auto ix = static_cast<int32_t>(std::floor(gx));
    const auto iy = static_cast<int32_t>(std::floor(gy));
    const double fx = gx - ix, fy = gy - iy;
    const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    const double top = LatticeValue(ix, iy, seed) * (1 - sx) + LatticeValue(ix + 1, iy, seed) * sx;
    const double bottom = LatticeValue(ix, iy + 1, seed) * (1 - sx) + LatticeValue(ix + 1, iy + 1, seed) * sx;
    return top * (1 - sy) + bottom * sy;
}

// Two octaves of noise, 0..1.
double Mottle(double x, double y, uint32_t seed) {
    return Clamp01(0.65 * Noise(x, y, 8.0, seed) + 0.35 * Noise(x, y, 4.0, seed + 1));
}

constexpr double kPi = 3.14159265358979323846;

// The alpha of particle shape `shape` at pixel (x, y) of its 64 x 64 image,
// centred on (32, 32).
double ShapeAlpha(int32_t shape, int32_t x, int32_t y) {
    const double dx = x - 32.0, dy = y - 32.0;
    const double d = std::sqrt(dx * dx + dy * dy);
    const double angle = std::atan2(dy, dx);
    switch (shape) {
    case 0: // pixel: one opaque pixel, a two-pixel soft fringe
        return 255.0 * Clamp01(1.0 - d / 3.0);
    case 1: // disk
        return 255.0 * Clamp01((29.0 - d) / 3.0);
    case 2: // square: opaque 4..59, a half-transparent border pixel
        return 255.0 * Ramp(x, 4, 59, 2, 2) * Ramp(y, 4, 59, 2, 2);
    case 3: // line
        return 255.0 * Ramp(x, 8, 55, 5, 5) * Ramp(y, 29, 34, 3, 4);
    case 4: { // star: five points, the top one straight up
        const double reach = 12.0 + 18.0 * std::pow(std::fabs(std::cos(2.5 * (angle + kPi / 2))), 3.0);
        return 222.0 * Clamp01((reach - d) / 2.5);
    }
    case 5: // circle outline
        return 206.0 * Clamp01(1.0 - std::fabs(d - 25.5) / 2.0);
    case 6: // ring
        if (d <= 25.0) return 239.0 * Clamp01((d - 9.0) / 16.0);
        return 239.0 * Clamp01((28.0 - d) / 3.0);
    case 7: // sphere
        return 239.0 * Clamp01(1.0 - d / 31.0);
    case 8: { // flare: an opaque core and a halo
        if (d <= 4.5) return 255.0;
        const double halo = Clamp01((35.0 - d) / 30.5);
        return 255.0 * halo * halo;
    }
    case 9: { // spark: a core and thin rays of uneven length
        static constexpr double kRays[8][2] = {{0.1, 26}, {0.9, 20}, {1.6, 25}, {2.4, 17},
                                               {3.2, 24}, {3.9, 19}, {4.7, 26}, {5.5, 21}};
        double alpha = 255.0 * Clamp01(1.0 - d / 7.0);
        for (const auto& ray : kRays) {
            double off = std::fabs(std::remainder(angle - ray[0], 2 * kPi)) * d; // pixels off the ray
            const double along = Clamp01(1.0 - d / ray[1]);
            alpha = std::max(alpha, 255.0 * along * Clamp01(1.0 - off / 1.2));
        }
        return d >= 27.0 ? 0.0 : alpha;
    }
    case 10: // explosion: a mottled cloud
        return (160.0 + 40.0 * Mottle(x, y, 10)) * Clamp01((35.0 - d) / 9.0);
    case 11: // cloud: faint and mottled
        return 92.0 * Mottle(x, y, 11) * Clamp01((37.0 - d) / 14.0);
    case 12: { // smoke: a soft blob
        const double t = Clamp01(1.0 - (d * d) / (33.0 * 33.0));
        return 206.0 * t * t;
    }
    case 13: { // snow: eight rounded lobes
        if (d <= 13.0) return 255.0;
        const double reach = 21.0 + 7.0 * std::cos(8.0 * angle);
        return 255.0 * Clamp01((reach - d) / 2.0);
    }
    default:
        return 0.0;
    }
}

Picture ShapePicture(int32_t shape) {
    Picture picture(kShapeSize, kShapeSize, kWhiteRgb);
    for (int32_t y = 0; y < kShapeSize; ++y)
        for (int32_t x = 0; x < kShapeSize; ++x)
            picture.At(x, y) = WhiteWithAlpha(ShapeAlpha(shape, x, y));
    return picture;
}

// A 5 x 7 font of the printable characters 32..126: five column bytes a
// glyph, bit 0 the top row.
constexpr uint8_t kFont5x7[95][5] = {
    {0x00, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x5F, 0x00, 0x00}, {0x00, 0x07, 0x00, 0x07, 0x00},
    {0x14, 0x7F, 0x14, 0x7F, 0x14}, {0x24, 0x2A, 0x7F, 0x2A, 0x12}, {0x23, 0x13, 0x08, 0x64, 0x62},
    {0x36, 0x49, 0x55, 0x22, 0x50}, {0x00, 0x05, 0x03, 0x00, 0x00}, {0x00, 0x1C, 0x22, 0x41, 0x00},
    {0x00, 0x41, 0x22, 0x1C, 0x00}, {0x14, 0x08, 0x3E, 0x08, 0x14}, {0x08, 0x08, 0x3E, 0x08, 0x08},
    {0x00, 0x50, 0x30, 0x00, 0x00}, {0x08, 0x08, 0x08, 0x08, 0x08}, {0x00, 0x60, 0x60, 0x00, 0x00},
    {0x20, 0x10, 0x08, 0x04, 0x02}, {0x3E, 0x51, 0x49, 0x45, 0x3E}, {0x00, 0x42, 0x7F, 0x40, 0x00},
    {0x42, 0x61, 0x51, 0x49, 0x46}, {0x21, 0x41, 0x45, 0x4B, 0x31}, {0x18, 0x14, 0x12, 0x7F, 0x10},
    {0x27, 0x45, 0x45, 0x45, 0x39}, {0x3C, 0x4A, 0x49, 0x49, 0x30}, {0x01, 0x71, 0x09, 0x05, 0x03},
    {0x36, 0x49, 0x49, 0x49, 0x36}, {0x06, 0x49, 0x49, 0x29, 0x1E}, {0x00, 0x36, 0x36, 0x00, 0x00},
    {0x00, 0x56, 0x36, 0x00, 0x00}, {0x08, 0x14, 0x22, 0x41, 0x00}, {0x14, 0x14, 0x14, 0x14, 0x14},
    {0x00, 0x41, 0x22, 0x14, 0x08}, {0x02, 0x01, 0x51, 0x09, 0x06}, {0x32, 0x49, 0x79, 0x41, 0x3E},
    {0x7E, 0x11, 0x11, 0x11, 0x7E}, {0x7F, 0x49, 0x49, 0x49, 0x36}, {0x3E, 0x41, 0x41, 0x41, 0x22},
    {0x7F, 0x41, 0x41, 0x22, 0x1C}, {0x7F, 0x49, 0x49, 0x49, 0x41}, {0x7F, 0x09, 0x09, 0x09, 0x01},
    {0x3E, 0x41, 0x49, 0x49, 0x7A}, {0x7F, 0x08, 0x08, 0x08, 0x7F}, {0x00, 0x41, 0x7F, 0x41, 0x00},
    {0x20, 0x40, 0x41, 0x3F, 0x01}, {0x7F, 0x08, 0x14, 0x22, 0x41}, {0x7F, 0x40, 0x40, 0x40, 0x40},
    {0x7F, 0x02, 0x0C, 0x02, 0x7F}, {0x7F, 0x04, 0x08, 0x10, 0x7F}, {0x3E, 0x41, 0x41, 0x41, 0x3E},
    {0x7F, 0x09, 0x09, 0x09, 0x06}, {0x3E, 0x41, 0x51, 0x21, 0x5E}, {0x7F, 0x09, 0x19, 0x29, 0x46},
    {0x46, 0x49, 0x49, 0x49, 0x31}, {0x01, 0x01, 0x7F, 0x01, 0x01}, {0x3F, 0x40, 0x40, 0x40, 0x3F},
    {0x1F, 0x20, 0x40, 0x20, 0x1F}, {0x3F, 0x40, 0x38, 0x40, 0x3F}, {0x63, 0x14, 0x08, 0x14, 0x63},
    {0x07, 0x08, 0x70, 0x08, 0x07}, {0x61, 0x51, 0x49, 0x45, 0x43}, {0x00, 0x7F, 0x41, 0x41, 0x00},
    {0x02, 0x04, 0x08, 0x10, 0x20}, {0x00, 0x41, 0x41, 0x7F, 0x00}, {0x04, 0x02, 0x01, 0x02, 0x04},
    {0x40, 0x40, 0x40, 0x40, 0x40}, {0x00, 0x01, 0x02, 0x04, 0x00}, {0x20, 0x54, 0x54, 0x54, 0x78},
    {0x7F, 0x48, 0x44, 0x44, 0x38}, {0x38, 0x44, 0x44, 0x44, 0x20}, {0x38, 0x44, 0x44, 0x48, 0x7F},
    {0x38, 0x54, 0x54, 0x54, 0x18}, {0x08, 0x7E, 0x09, 0x01, 0x02}, {0x0C, 0x52, 0x52, 0x52, 0x3E},
    {0x7F, 0x08, 0x04, 0x04, 0x78}, {0x00, 0x44, 0x7D, 0x40, 0x00}, {0x20, 0x40, 0x44, 0x3D, 0x00},
    {0x7F, 0x10, 0x28, 0x44, 0x00}, {0x00, 0x41, 0x7F, 0x40, 0x00}, {0x7C, 0x04, 0x18, 0x04, 0x78},
    {0x7C, 0x08, 0x04, 0x04, 0x78}, {0x38, 0x44, 0x44, 0x44, 0x38}, {0x7C, 0x14, 0x14, 0x14, 0x08},
    {0x08, 0x14, 0x14, 0x18, 0x7C}, {0x7C, 0x08, 0x04, 0x04, 0x08}, {0x48, 0x54, 0x54, 0x54, 0x20},
    {0x04, 0x3F, 0x44, 0x40, 0x20}, {0x3C, 0x40, 0x40, 0x20, 0x7C}, {0x1C, 0x20, 0x40, 0x20, 0x1C},
    {0x3C, 0x40, 0x30, 0x40, 0x3C}, {0x44, 0x28, 0x10, 0x28, 0x44}, {0x0C, 0x50, 0x50, 0x50, 0x3C},
    {0x44, 0x64, 0x54, 0x4C, 0x44}, {0x00, 0x08, 0x36, 0x41, 0x00}, {0x00, 0x00, 0x7F, 0x00, 0x00},
    {0x00, 0x41, 0x36, 0x08, 0x00}, {0x10, 0x08, 0x08, 0x10, 0x08},
};
// Characters past the printable ones draw as a box.
constexpr uint8_t kMissingGlyph[5] = {0x7F, 0x41, 0x41, 0x41, 0x7F};

const uint8_t* GlyphColumns(int32_t c) {
    return c >= 32 && c <= 126 ? kFont5x7[c - 32] : kMissingGlyph;
}

// The first and last columns a glyph uses (first > last for none).
void GlyphSpan(const uint8_t* columns, int32_t* first, int32_t* last) {
    *first = 5;
    *last = -1;
    for (int32_t i = 0; i < 5; ++i)
        if (columns[i] != 0) {
            *first = std::min(*first, i);
            *last = i;
        }
}

// The glyph table of the debug font and the rows it is laid out in: each
// font column is two texels wide, each font row two texels high (the last
// one), so a glyph is 13 texels high; narrow glyphs take 7 texels, "@" 13,
// the others 11; a glyph is followed by one empty column.
struct FontLayout {
    DebugFontGlyph glyphs[kDebugFontLastChar - kDebugFontFirstChar + 1];
    FontLayout() {
        static constexpr int32_t kRowStarts[] = {33, 48, 64, 84, 104, 124, kDebugFontLastChar + 1};
        glyphs[0] = {255, 2, 7, 13}; // the space: only its width is used
        for (int32_t row = 0; row + 1 < static_cast<int32_t>(std::size(kRowStarts)); ++row) {
            int32_t x = row == 0 ? 7 : 0;
            for (int32_t c = kRowStarts[row]; c < kRowStarts[row + 1]; ++c) {
                int32_t first, last;
                GlyphSpan(GlyphColumns(c), &first, &last);
                const int32_t width = c == '@' ? 13 : (last - first < 3 ? 7 : 11);
                glyphs[c - kDebugFontFirstChar] = {static_cast<uint8_t>(x),
                                                   static_cast<uint8_t>(2 + 15 * row),
                                                   static_cast<uint8_t>(width), 13};
                x += width + (row == 0 ? 0 : 1);
            }
        }
    }
};

const FontLayout& Layout() {
    static const FontLayout layout;
    return layout;
}

Picture FontPicture() {
    Picture picture(kFontWidth, kFontHeight, kWhiteRgb);
    for (int32_t c = kDebugFontFirstChar + 1; c <= kDebugFontLastChar; ++c) {
        const DebugFontGlyph& g = Layout().glyphs[c - kDebugFontFirstChar];
        const uint8_t* columns = GlyphColumns(c);
        int32_t first, last;
        GlyphSpan(columns, &first, &last);
        if (last < first) continue;
        // Centred in its box, less the empty column on the right.
        const int32_t inkWidth = 2 * (last - first + 1);
        const int32_t left = g.x + std::max(0, (g.width - 1 - inkWidth) / 2);
        for (int32_t ty = 0; ty < 13; ++ty) {
            const int32_t fontRow = ty / 2;
            for (int32_t tx = 0; tx < inkWidth; ++tx) {
                const int32_t fontColumn = first + tx / 2;
                if ((columns[fontColumn] >> fontRow) & 1) picture.At(left + tx, g.y + ty) = 0xFFFFFFFFu;
            }
        }
    }
    return picture;
}

// The picture of the PNG entry: colour bands over a checker.
Picture BandPicture() {
    Picture picture(kShapeSize, kShapeSize, 0);
    for (int32_t y = 0; y < kShapeSize; ++y)
        for (int32_t x = 0; x < kShapeSize; ++x) {
            const uint32_t checker = ((x / 8 + y / 8) & 1) != 0 ? 0xFFu : 0xC0u;
            const uint32_t red = static_cast<uint32_t>(x * 4) & 0xFFu;
            const uint32_t green = static_cast<uint32_t>(y * 4) & 0xFFu;
            picture.At(x, y) = red | (green << 8) | (checker << 16) | 0xFF000000u;
        }
    return picture;
}

void AppendU32LE(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void AppendU32BE(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 3; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::vector<uint8_t> RawBlob(const Picture& picture) {
    std::vector<uint8_t> blob;
    blob.reserve(kRawHeaderBytes + picture.pixels.size() * 4);
    AppendU32LE(blob, kImageMagicRaw);
    AppendU32LE(blob, static_cast<uint32_t>(picture.width));
    AppendU32LE(blob, static_cast<uint32_t>(picture.height));
    AppendU32LE(blob, 0); // 32-bit pixels
    for (uint32_t pixel : picture.pixels)
        AppendU32LE(blob, pixel);
    return blob;
}

void AppendPngChunk(std::vector<uint8_t>& out, const char* tag, const std::vector<uint8_t>& body) {
    AppendU32BE(out, static_cast<uint32_t>(body.size()));
    const size_t start = out.size();
    out.insert(out.end(), tag, tag + 4);
    out.insert(out.end(), body.begin(), body.end());
    // The CRC covers the tag and the body, inverted at the end.
    AppendU32BE(out, CRC32(out.data() + start, out.size() - start) ^ 0xFFFFFFFFu);
}

// An RGBA PNG of the picture, its zlib stream made of stored blocks.
std::vector<uint8_t> PngBlob(const Picture& picture) {
    std::vector<uint8_t> rows;
    for (int32_t y = 0; y < picture.height; ++y) {
        rows.push_back(0); // no filter
        for (int32_t x = 0; x < picture.width; ++x)
            AppendU32LE(rows, picture.At(x, y));
    }
    std::vector<uint8_t> zlib = {0x78, 0x01};
    constexpr size_t kStoredMax = 65535;
    // The rows are never empty: at least one block, the last marked.
    for (size_t at = 0; at < rows.size(); at += kStoredMax) {
        const size_t n = std::min(kStoredMax, rows.size() - at);
        zlib.push_back(at + n >= rows.size() ? 1 : 0);
        zlib.push_back(static_cast<uint8_t>(n));
        zlib.push_back(static_cast<uint8_t>(n >> 8));
        zlib.push_back(static_cast<uint8_t>(~n));
        zlib.push_back(static_cast<uint8_t>(~n >> 8));
        zlib.insert(zlib.end(), rows.begin() + static_cast<ptrdiff_t>(at),
                    rows.begin() + static_cast<ptrdiff_t>(at + n));
    }
    uint32_t a = 1, b = 0;
    for (uint8_t byte : rows) {
        a = (a + byte) % 65521u;
        b = (b + a) % 65521u;
    }
    AppendU32BE(zlib, (b << 16) | a);

    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    AppendU32BE(header, static_cast<uint32_t>(picture.width));
    AppendU32BE(header, static_cast<uint32_t>(picture.height));
    header.insert(header.end(), {8, 6, 0, 0, 0}); // 8 bits, RGBA, deflate, no filter set, no interlace
    AppendPngChunk(png, "IHDR", header);
    AppendPngChunk(png, "IDAT", zlib);
    AppendPngChunk(png, "IEND", {});
    return png;
}

std::vector<uint8_t> BuildTable() {
    std::vector<std::vector<uint8_t>> blobs;
    blobs.push_back(RawBlob(Picture(kShapeSize, kShapeSize, 0xFFFFFFFFu))); // entry 0: plain white
    for (int32_t shape = 0; shape < kEmbeddedParticleShapeCount; ++shape)
        blobs.push_back(RawBlob(ShapePicture(shape)));
    blobs.push_back(RawBlob(FontPicture()));
    blobs.push_back(PngBlob(BandPicture()));
    // The entries in the order built above.
    static_assert(kEmbeddedFirstParticleShape == 1 &&
                  kEmbeddedFirstParticleShape + kEmbeddedParticleShapeCount == kEmbeddedDebugFontEntry &&
                  kEmbeddedDebugFontEntry + 1 == kEmbeddedPictureEntry &&
                  kEmbeddedPictureEntry + 1 == kEmbeddedTextureCount);
    std::vector<uint8_t> table;
    AppendU32LE(table, static_cast<uint32_t>(blobs.size()));
    uint32_t offset = static_cast<uint32_t>(4 + 8 * blobs.size());
    for (const auto& blob : blobs) {
        AppendU32LE(table, static_cast<uint32_t>(blob.size()));
        AppendU32LE(table, offset);
        offset += static_cast<uint32_t>(blob.size());
    }
    for (const auto& blob : blobs)
        table.insert(table.end(), blob.begin(), blob.end());
    return table;
}

struct TableState {
    const uint8_t* table = nullptr;
    uint32_t count = 0;
    uint32_t extent = 0; // bytes from the table's start to the end of its last blob
};
TableState g_table;

int32_t ReadS32(const uint8_t* at) {
    int32_t v;
    std::memcpy(&v, at, 4);
    return v;
}

} // namespace

const uint8_t* GetRunnerEmbeddedTextureTable(uint32_t* size) {
    static const std::vector<uint8_t>* const table = new std::vector<uint8_t>(BuildTable());
    if (size != nullptr) *size = static_cast<uint32_t>(table->size());
    return table->data();
}

const DebugFontGlyph* GetDebugFontGlyph(int32_t c) {
    if (c < kDebugFontFirstChar || c > kDebugFontLastChar) return nullptr;
    return &Layout().glyphs[c - kDebugFontFirstChar];
}

void SetEmbeddedTextureTable(const uint8_t* table) {
    g_table = {};
    if (table == nullptr) return;
    const int32_t count = ReadS32(table);
    if (count <= 0) return;
    uint64_t extent = 4 + 8 * static_cast<uint64_t>(count);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t size = ReadS32(table + 4 + 8 * i);
        const int32_t offset = ReadS32(table + 8 + 8 * i);
        if (size < 0 || offset < 0) return;
        extent = std::max<uint64_t>(extent, static_cast<uint64_t>(offset) + static_cast<uint64_t>(size));
    }
    if (extent > UINT32_MAX) return;
    g_table = {table, static_cast<uint32_t>(count), static_cast<uint32_t>(extent)};
}

DeviceTexture* CreateEmbeddedTexture(int32_t n) {
    if (g_table.table == nullptr || n < 0 || static_cast<uint32_t>(n) >= g_table.count)
        return CreateDeviceTexture(0, 0, 0, 0, kTextureFormatRGBA8);
    const uint8_t* entry = g_table.table + 4 + 8 * n;
    const auto size = static_cast<uint32_t>(ReadS32(entry));
    const auto offset = static_cast<uint32_t>(ReadS32(entry + 4));
    return CreateDeviceTextureFromImage(g_table.table + offset, size, nullptr, false);
}

bool IsEmbeddedTexturePointer(const void* pointer) {
    if (g_table.table == nullptr || pointer == nullptr) return false;
    const auto at = reinterpret_cast<uintptr_t>(pointer);
    const auto start = reinterpret_cast<uintptr_t>(g_table.table);
    return at >= start && at - start < g_table.extent;
}
