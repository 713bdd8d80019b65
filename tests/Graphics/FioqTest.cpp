// The engine's own images: each operation of the code stream on small
// hand-made streams, the refusals of damaged headers and streams (with the
// outputs untouched and nothing left allocated), and the tools' encoder read
// back equal for both magics over a table of images.
#include "Graphics/ImageDecoders.h"
#include "ImageTools.h"
#include "Platform/MemoryManager.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the low 16 bits, low byte first. Higher bits are dropped, so 65536 would be written as
// 0.
void Put16(Bytes& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

// The low half goes first, which makes the 32-bit value little-endian too: 0x01020304 gives the
// bytes 4, 3, 2, 1.
void Put32(Bytes& out, uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

// Builds the 12 bytes that precede a stream: magic (4), width (2), height (2) and a third word
// (4). Bz2 puts the claimed unpacked size in that word; Fioq leaves it 0.
Bytes Header(uint32_t magic, uint32_t width, uint32_t height, uint32_t third = 0) {
    Bytes out;
    Put32(out, magic);
    Put16(out, width);
    Put16(out, height);
    Put32(out, third);
    return out;
}

// The dimensions are not compared with the stream, which lets the tests build images that
// contradict their headers.
Bytes Fioq(uint32_t width, uint32_t height, const Bytes& stream) {
    Bytes out = Header(kImageMagicFioq, width, height);
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
}

// The decoded words, or nothing on failure.
struct Decoded {
    bool ok = false;
    // No image has a size of -7, so a decoder that writes its outputs on a refusal is noticed.
    int32_t width = -7;
    int32_t height = -7;
    std::vector<uint32_t> words;
};

// Copies the decoded R G B A bytes into words, which read as 0xAABBGGRR on a little-endian
// machine. On a refusal ok stays false and the words stay empty.
Decoded Decode(const Bytes& blob) {
    Decoded d;
    // An exactly sized copy, so that a read past the blob is seen.
    std::vector<uint8_t> exact(blob);
    uint8_t* pixels = DecodeFioqImage(exact.data(), static_cast<uint32_t>(exact.size()), &d.width, &d.height);
    if (pixels == nullptr) return d;
    d.ok = true;
    d.words.resize(static_cast<size_t>(d.width) * static_cast<size_t>(d.height));
    std::memcpy(d.words.data(), pixels, d.words.size() * 4);
    // The caller has to give the decoder's block back through this call; the words were copied
    // before it.
    FreeDecodedPixels(pixels);
    return d;
}

// The size must not exceed bytes.size(), or the end iterator would lie past the data.
Bytes Cut(const Bytes& bytes, size_t size) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(size));
}

std::vector<uint32_t> Repeat(size_t count, uint32_t word) {
    return std::vector<uint32_t>(count, word);
}

TEST(FioqTest, EachOperationGivesItsPixels) {
    struct Case {
        const char* name;
        uint32_t width, height;
        Bytes stream;
        std::vector<uint32_t> expected;
    };
    // Decoding starts from opaque black and channels wrap modulo 256. Difference fields are two's
    // complement: 0xAA holds three two-bit fields of 2, meaning -2, so each colour channel becomes
    // 0xFE. The bytes 0xE0 0x88 0x64 hold the five-bit fields 1, 2, 3 and 4 for red, green, blue
    // and alpha. A short run 0x40 + n gives n + 1 pixels; a long run 0x60 + n, m gives 33 + 256n +
    // m, so 0x61 0x05 makes 294.
    const Case cases[] = {
        {"short run of one: opaque black", 1, 1, {0x40}, {0xFF000000u}},
        {"literal red channel", 1, 1, {0xF8, 0x80}, {0xFF000080u}},
        {"literal of no channel repeats the pixel", 1, 1, {0xF0}, {0xFF000000u}},
        {"small difference -2 each", 1, 1, {0xAA}, {0xFFFEFEFEu}},
        {"small difference -1 each wraps 0 to 255", 1, 1, {0xBF}, {0xFFFFFFFFu}},
        {"small difference +1, 0, -2", 1, 1, {0x80 | 1 << 4 | 0 << 2 | 2}, {0xFFFE0001u}},
        {"medium difference -16, -8, +7", 1, 1, {0xD0, 0x87}, {0xFF07F8F0u}},
        {"medium difference +15, +7, -8", 1, 1, {0xCF, 0x78}, {0xFFF8070Fu}},
        {"large difference +1 +2 +3 and alpha +4 wraps", 1, 1, {0xE0, 0x88, 0x64}, {0x03030201u}},
        {"large difference -16 and alpha -1", 1, 1, {0xE8, 0x00, 0x1F}, {0xFE0000F0u}},
        {"large difference of the split fields", 1, 1, {0xE7, 0xFF, 0xFF}, {0xFEFFFF0Fu}},
        {"differences add to the current pixel",
         1,
         3,
         {0xF8, 0x10, 0xBF, 0xD0, 0x00},
         {0xFF000010u, 0xFFFFFF0Fu, 0xFFFFFFFFu}},
        {"literal channels in R G B A order", 1, 1, {0xFF, 1, 2, 3, 4}, {0x04030201u}},
        {"literal of green and alpha keeps the rest",
         1,
         2,
         {0xF8, 9, 0xF5, 7, 0x80},
         {0xFF000009u, 0x80000709u}},
        {"index after a literal reads its slot (1^2^4^8 = 15)",
         1,
         3,
         {0xFF, 1, 2, 4, 8, 0x0F, 0x10},
         {0x08040201u, 0x08040201u, 0u}},
        {"before any update every slot is transparent black", 1, 2, {0x00, 0x3F}, {0u, 0u}},
        {"short run of 32", 32, 1, {0x5F}, Repeat(32, 0xFF000000u)},
        {"long run of 33 (n = 0, m = 0)", 33, 1, {0x60, 0x00}, Repeat(33, 0xFF000000u)},
        {"long run of 8224 (n = 31, m = 255)", 8224, 1, {0x7F, 0xFF}, Repeat(8224, 0xFF000000u)},
        {"long run of 33 + 256 + 5", 294, 1, {0x61, 0x05}, Repeat(294, 0xFF000000u)},
        {"a run past the image is cut at its end", 2, 1, {0x5F}, Repeat(2, 0xFF000000u)},
        {"bytes after the last pixel are not read", 1, 1, {0x40, 0xFF}, {0xFF000000u}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded d = Decode(Fioq(c.width, c.height, c.stream));
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.width, static_cast<int32_t>(c.width));
        EXPECT_EQ(d.height, static_cast<int32_t>(c.height));
        EXPECT_EQ(d.words, c.expected);
    }
}

// Packs a fioq stream into a 2zoq blob whose header says what is given.
Bytes Bz2(const Bytes& inner, uint32_t width, uint32_t height, uint32_t claimed) {
    // bzip2 asks for room of one percent more than the input plus 600 bytes. The variable passes
    // that room in and comes back as the packed length, which the second resize uses to drop the
    // rest.
    unsigned int packed = static_cast<unsigned int>(inner.size() + inner.size() / 100 + 600);
    Bytes out = Header(kImageMagicFioqBz2, width, height, claimed);
    out.resize(12 + packed);
    Bytes source(inner);
    // EXPECT rather than ASSERT, because a failing ASSERT returns without a value and this
    // function has to return one.
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data() + 12), &packed,
                                       reinterpret_cast<char*>(source.data()),
                                       static_cast<unsigned int>(source.size()), 9, 0, 0),
              BZ_OK);
    out.resize(12 + packed);
    return out;
}

TEST(FioqTest, DamagedImagesAreRefusedLeavingNothingAllocated) {
    // 256 x 256 pixels in eight long runs: blocks large enough to be counted.
    Bytes runs;
    // 8 x 8224 = 65792 pixels, slightly more than the 65536 needed, so the last run is cut at the
    // end of the image. The decoded pixels take 262144 bytes.
    for (int i = 0; i < 8; ++i)
        runs.insert(runs.end(), {0x7F, 0xFF});
    const Bytes inner = Fioq(256, 256, runs);
    const auto size = static_cast<uint32_t>(inner.size());
    // The claimed size counts the wrapped header too: 12 + 16 = 28 bytes.
    const Bytes packed = Bz2(inner, 256, 256, size);
    Bytes damaged = packed;
    // The header and the first eight packed bytes stay as they were, so the refusal has to come
    // from the decompression and not from a header check.
    for (size_t i = 20; i < damaged.size(); ++i)
        damaged[i] ^= 0x5A;
    Bytes wrongMagic = Fioq(1, 1, {0x40});
    wrongMagic[0] = 'g';
    // The outer header of the blob made from this stays valid; the wrong byte can be seen only
    // after unpacking.
    Bytes innerWrongMagic = inner;
    innerWrongMagic[1] = 'x';
    struct Case {
        const char* name;
        Bytes blob;
    };
    // 65535 x 65535 x 4 does not fit in 32 bits, so an unchecked product would wrap. The cap on
    // the unpacked size is the header plus five bytes per pixel, a literal with all its channels:
    // 12 + 5 x 65536 = 327692, and that case claims one more. The last two cases claim 13, the
    // true size of their inner images, so the size check cannot be what refuses them.
    const Case cases[] = {
        {"wrong magic", wrongMagic},
        {"size under 12", Cut(Fioq(1, 1, {}), 11)},
        {"zero width", Fioq(0, 5, {0x40})},
        {"zero height", Fioq(5, 0, {0x40})},
        {"above the pixel cap", Fioq(65535, 65535, {0x7F, 0xFF})},
        {"no stream", Fioq(1, 1, {})},
        {"stream ends before the image is complete", Fioq(3, 1, {0x40, 0x40})},
        {"long run without its count", Fioq(40, 1, {0x60})},
        {"medium difference without its byte", Fioq(1, 1, {0xC0})},
        {"large difference without its last byte", Fioq(1, 1, {0xE0, 0x00})},
        {"literal without its last channel", Fioq(1, 1, {0xFF, 1, 2, 3})},
        {"long stream cut within an operation",
         Fioq(64, 64, {0xFF, 1, 2, 3, 4, 0xBF, 0xE0, 1, 2, 0x40, 0x40, 0xE0})},
        {"damaged 2zoq stream", damaged},
        {"2zoq stream cut short", Cut(packed, 30)},
        {"2zoq without a stream", Header(kImageMagicFioqBz2, 256, 256, size)},
        {"2zoq unpacked size too small", Bz2(inner, 256, 256, size - 1)},
        {"2zoq unpacked size past the cap", Bz2(inner, 256, 256, 12 + 5 * 65536 + 1)},
        {"2zoq of a wrapped image of another size", Bz2(inner, 256, 128, size)},
        {"2zoq of a wrapped image that is no fioq", Bz2(innerWrongMagic, 256, 256, size)},
        {"2zoq of a zero-sized wrapped image", Bz2(Fioq(0, 256, {0x40}), 256, 256, 13)},
        {"2zoq of a truncated wrapped image", Bz2(Fioq(256, 256, {0x40}), 256, 256, 13)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t bytesBefore = 0, bytesAfter = 0;
        uint32_t blocksBefore = 0, blocksAfter = 0;
        // Taken right before the refused calls and again after them, so that a large block kept by
        // a failure shows up as a difference.
        MemoryManager_GetLargeBlockStats(&bytesBefore, &blocksBefore);
        EXPECT_FALSE(Decode(c.blob).ok);
        int32_t width = -7, height = -7;
        Bytes exact(c.blob);
        // Decoded a second time without the helper, so that the outputs can be compared with the
        // values they held before the call.
        EXPECT_EQ(DecodeFioqImage(exact.data(), static_cast<uint32_t>(exact.size()), &width, &height),
                  nullptr);
        EXPECT_EQ(width, -7);
        EXPECT_EQ(height, -7);
        MemoryManager_GetLargeBlockStats(&bytesAfter, &blocksAfter);
        EXPECT_EQ(blocksAfter, blocksBefore);
        EXPECT_EQ(bytesAfter, bytesBefore);
    }
    EXPECT_EQ(DecodeFioqImage(nullptr, 100, nullptr, nullptr), nullptr);
    // The good 2zoq of the same inner image decodes.
    const Decoded good = Decode(packed);
    ASSERT_TRUE(good.ok);
    EXPECT_EQ(good.words, Repeat(65536, 0xFF000000u));
}

TEST(FioqTest, TheSizeIsReadFromEitherHeaderUnchecked) {
    int32_t width = 0, height = 0;
    const Bytes plain = Header(kImageMagicFioq, 300, 7);
    ASSERT_TRUE(ReadFioqSize(plain.data(), static_cast<uint32_t>(plain.size()), &width, &height));
    EXPECT_EQ(width, 300);
    EXPECT_EQ(height, 7);
    const Bytes packed = Header(kImageMagicFioqBz2, 0, 65535);
    // Eight bytes reach to the end of the height (4 + 2 + 2), which is all the size needs; seven
    // are refused below. The zero width is passed on, although DecodeFioqImage refuses such an
    // image.
    ASSERT_TRUE(ReadFioqSize(packed.data(), 8, &width, &height));
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 65535);
    EXPECT_FALSE(ReadFioqSize(packed.data(), 7, &width, &height));
}

// Pixels of a test image: the generator gives pixel (x, y) as 0xAABBGGRR.
template <typename Generate>
imagetools::Pixels Image(uint32_t width, uint32_t height, Generate generate) {
    imagetools::Pixels image{width, height, {}};
    image.rgba.resize(size_t{width} * height * 4);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t word = generate(x, y);
            // On a little-endian machine this stores red first and alpha last. Decode copies its
            // words in the same way, so both sides can be compared byte by byte.
            std::memcpy(image.rgba.data() + (size_t{y} * width + x) * 4, &word, 4);
        }
    return image;
}

// A fixed hash of the coordinates, so that a failing image is the same in the next run. The
// products wrap modulo 2^32, and * and >> bind tighter than ^.
uint32_t Noise(uint32_t x, uint32_t y) {
    uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    return h ^ h >> 12;
}

TEST(FioqTest, EncodedImagesDecodeEqual) {
    struct Case {
        const char* name;
        imagetools::Pixels image;
    };
    // The flat image has 30000 pixels and the longest run covers 8224, so it takes at least four
    // runs. The horizontal gradient adds 1 to each colour channel per pixel, which fits a small
    // difference.
    const Case cases[] = {
        {"one pixel", Image(1, 1, [](uint32_t, uint32_t) { return 0x12345678u; })},
        {"flat opaque, longer than the longest run",
         Image(300, 100, [](uint32_t, uint32_t) { return 0xFF3366CCu; })},
        {"flat transparent black", Image(40, 40, [](uint32_t, uint32_t) { return 0u; })},
        {"horizontal gradient",
         Image(256, 3, [](uint32_t x, uint32_t) { return 0xFF000000u | x * 0x010101u; })},
        {"steep gradients of every channel", Image(37, 23,
                                                   [](uint32_t x, uint32_t y) {
                                                       return (x * 7 & 255) | (y * 11 & 255) << 8 |
                                                              ((x + y) * 5 & 255) << 16 |
                                                              ((255 - x * 3) & 255) << 24;
                                                   })},
        {"noise", Image(61, 47, Noise)},
        {"alpha steps over a flat colour",
         Image(64, 16, [](uint32_t x, uint32_t y) { return 0x00204080u | ((x * 4 + y) & 255) << 24; })},
        {"few repeated colours (the table)",
         Image(50, 50,
               [](uint32_t x, uint32_t y) {
                   // In noise order a colour comes back after others have come between, which is
                   // what the index operation serves.
                   const uint32_t colours[] = {0xFF0000FFu, 0x8000FF00u, 0u, 0xFFFF0000u, 0x7F7F7F7Fu};
                   return colours[Noise(x, y) % 5];
               })},
    };
    for (const Case& c : cases) {
        for (const bool packed : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (packed ? " (2zoq)" : " (fioq)"));
            const Bytes blob = packed ? imagetools::EncodeFioqBz2(c.image) : imagetools::EncodeFioq(c.image);
            const Decoded d = Decode(blob);
            ASSERT_TRUE(d.ok);
            ASSERT_EQ(d.width, static_cast<int32_t>(c.image.width));
            ASSERT_EQ(d.height, static_cast<int32_t>(c.image.height));
            // The memcmp below reads this many bytes from both sides, so the sizes have to be
            // equal before it runs.
            ASSERT_EQ(d.words.size() * 4, c.image.rgba.size());
            EXPECT_EQ(std::memcmp(d.words.data(), c.image.rgba.data(), c.image.rgba.size()), 0);
        }
    }
    // Runs, differences and the table keep a flat image far below its pixels.
    EXPECT_LT(imagetools::EncodeFioq(cases[1].image).size(), 300u);
}

} // namespace
