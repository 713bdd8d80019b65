/*
 * Encodes small PNG, JPEG, GIF and DDS files in memory, decodes them through the engine's readers
 * and compares the pixels with known 32-bit words. Most checks run from tables of cases, and the
 * damaged-input tests go through one helper that turns any reader's outcome into a bool. The
 * global texture scale and the PNG decoder held by DecodePNGToRGBA outlive a call, so the fixture
 * resets both around the tests. The last test sends the same decoding through a job manager, whose
 * callback hands its result to the waiting test through an atomic flag.
 */
#include "Graphics/ImageDecoders.h"

#include "../Core/RuntimeTestSupport.h"
#include "../Run/MiscTestSupport.h"
#include "../helpers/ImageFixtures.h"
#include "Base/JobManager.h"
#include "ImageTools.h"
#include "Platform/MainThread.h"
#include "Storage/SaveArea.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using image_fixtures::Bytes;
using image_fixtures::GifImage;
using image_fixtures::PngImage;
using misc_test::ConsoleCapture;
using runtime_test::RaisedBy;

// An 8-bit RGBA PNG of the given pixels (the word 0xAABBGGRR per pixel).
Bytes EncodeRgbaPng(uint32_t width, uint32_t height, const std::vector<uint32_t>& pixels) {
    // The words are copied byte for byte, so on a little-endian machine 0xAABBGGRR lands as R, G,
    // B, A. The caller must pass width x height pixels, since the buffer is sized from the vector
    // alone.
    imagetools::Pixels image{width, height, Bytes(pixels.size() * 4)};
    std::memcpy(image.rgba.data(), pixels.data(), image.rgba.size());
    return imagetools::WritePng(image);
}

// Reads decoded bytes back as words for comparison. Copying with memcpy puts no alignment demand
// on the source, which must hold at least count x 4 bytes.
std::vector<uint32_t> Words(const uint8_t* pixels, size_t count) {
    std::vector<uint32_t> words(count);
    std::memcpy(words.data(), pixels, count * 4);
    return words;
}

class ImageDecodersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // RecordResult later asks IsMainThread to tell a worker from the test's own thread, so the
        // thread must be marked first.
        MarkMainThread();
        SetTextureGlobalScale(1);
    }
    void TearDown() override {
        // A decoder still held here would answer the next test's DecodePNGToRGBA with this test's
        // picture.
        FreePNGDecoder();
        SetTextureGlobalScale(1);
    }
};

// Three bytes decide a JPEG: FF D8 FF is one whether 0xE0 or 0x00 follows, while FF D8 FE is not.
// A blob of three bytes is Unknown even when they begin a PNG signature, and so is a null pointer
// with a non-zero size.
TEST_F(ImageDecodersTest, KindComesFromTheFirstFourBytes) {
    struct Case {
        Bytes bytes;
        ImageKind kind;
    } cases[] = {
        {{0x89, 'P', 'N', 'G'}, ImageKind::Png},         {{'f', 'i', 'o', 'q'}, ImageKind::Fioq},
        {{'2', 'z', 'o', 'q'}, ImageKind::FioqBz2},      {{'G', 'I', 'F', '8'}, ImageKind::Gif},
        {{0xFF, 0xD8, 0xFF, 0xE0}, ImageKind::Jpeg},     {{0xFF, 0xD8, 0xFF, 0x00}, ImageKind::Jpeg},
        {{'D', 'D', 'S', ' '}, ImageKind::Dds},          {{'R', 'A', 'W', ' '}, ImageKind::Raw},
        {{0x13, 0xAB, 0xA1, 0x5C}, ImageKind::Scalable}, {{0xFF, 0xD8, 0xFE, 0xE0}, ImageKind::Unknown},
        {{0x89, 'P', 'N'}, ImageKind::Unknown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ImageKindOf(c.bytes.data(), c.bytes.size()), c.kind) << c.bytes.size();
    EXPECT_EQ(ImageKindOf(nullptr, 8), ImageKind::Unknown);
}

// ---------------------------------------------------------------------------
// PNG

PngImage Palette2x1WithTransparency() {
    // Two colours but only one transparency entry: index 0 takes alpha 0x80, and index 1, which
    // has no entry, must come out opaque.
    PngImage image;
    image.width = 2;
    image.colourType = PNG_COLOR_TYPE_PALETTE;
    image.palette = {{0xFF, 0x00, 0x00}, {0x00, 0x00, 0xFF}};
    image.transparency = {0x80};
    image.rows = {0, 1};
    return image;
}

TEST_F(ImageDecodersTest, PNGColourTypesBecomeEightBitRGBA) {
    struct Case {
        const char* name;
        PngImage image;
        std::vector<uint32_t> expected;
    };
    PngImage grey;
    grey.colourType = PNG_COLOR_TYPE_GRAY;
    grey.width = 2;
    grey.rows = {0x40, 0xC0};
    PngImage greyAlpha;
    greyAlpha.colourType = PNG_COLOR_TYPE_GRAY_ALPHA;
    greyAlpha.rows = {0x40, 0x10};
    PngImage rgb;
    rgb.colourType = PNG_COLOR_TYPE_RGB;
    rgb.rows = {0x11, 0x22, 0x33};
    PngImage palette = Palette2x1WithTransparency();
    PngImage paletteOpaque = Palette2x1WithTransparency();
    paletteOpaque.transparency.clear();
    PngImage sixteen;
    sixteen.bitDepth = 16;
    // PNG stores 16-bit samples high byte first, and the decoder keeps just that byte. The first
    // sample, 0x12FF, must become 0x12; rounding would give 0x13.
    sixteen.rows = {0x12, 0xFF, 0x34, 0x00, 0x56, 0x00, 0x78, 0x00};
    PngImage oneBit;
    oneBit.colourType = PNG_COLOR_TYPE_GRAY;
    oneBit.bitDepth = 1;
    oneBit.width = 3;
    oneBit.rows = {0xA0}; // 1 0 1
    PngImage interlaced;
    interlaced.interlaced = true;
    interlaced.width = 3;
    interlaced.height = 3;
    // Nine different colours, so that a pixel put in the wrong place by an interlace pass shows
    // up. Pixel 2, for example, is 0xFF020406.
    std::vector<uint32_t> nine;
    for (uint32_t i = 0; i < 9; ++i)
        nine.push_back(0xFF000000u | i * 0x010203u);
    // 3 x 3 pixels of 4 bytes make 36.
    interlaced.rows.resize(36);
    std::memcpy(interlaced.rows.data(), nine.data(), 36);

    const Case cases[] = {
        {"grey", grey, {0xFF404040u, 0xFFC0C0C0u}},
        {"grey+alpha", greyAlpha, {0x10404040u}},
        {"rgb", rgb, {0xFF332211u}},
        {"palette+tRNS", palette, {0x800000FFu, 0xFFFF0000u}},
        {"palette", paletteOpaque, {0xFF0000FFu, 0xFFFF0000u}},
        {"16-bit", sixteen, {0x78563412u}},
        {"1-bit grey", oneBit, {0xFFFFFFFFu, 0xFF000000u, 0xFFFFFFFFu}},
        {"interlaced", interlaced, nine},
    };
    for (const Case& c : cases) {
        // The encoder reports failure with an empty blob, which would otherwise look like a
        // decoder fault below.
        const Bytes file = image_fixtures::EncodePng(c.image);
        ASSERT_FALSE(file.empty()) << c.name;
        PNGDecoder decoder;
        decoder.blob = file.data();
        decoder.size = static_cast<uint32_t>(file.size());
        ASSERT_TRUE(ReadPNG(&decoder)) << c.name;
        EXPECT_EQ(decoder.width, c.image.width) << c.name;
        EXPECT_EQ(decoder.height, c.image.height) << c.name;
        // The pixels are reached through the decoder, so they are compared before
        // DestroyPNGDecoder.
        EXPECT_EQ(Words(decoder.pixels, c.expected.size()), c.expected) << c.name;
        DestroyPNGDecoder(&decoder);

        // The size reader works from the file alone and must agree with the full decode for the
        // same colour types, interlaced included.
        int32_t w = 0, h = 0;
        EXPECT_TRUE(ReadPNGSize(file.data(), static_cast<uint32_t>(file.size()), &w, &h)) << c.name;
        EXPECT_EQ(w, static_cast<int32_t>(c.image.width)) << c.name;
        EXPECT_EQ(h, static_cast<int32_t>(c.image.height)) << c.name;
    }
}

TEST_F(ImageDecodersTest, AWrongSignatureSaysNotAPNG) {
    const Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0};
    ConsoleCapture console;
    // The sizes start at 0, so the -1 in both can only have been written by the failing call.
    // ReadJPEG differs: its failure leaves the caller's width alone.
    int32_t w = 0, h = 0;
    EXPECT_EQ(DecodePNGToRGBA(gif.data(), static_cast<uint32_t>(gif.size()), &w, &h, false), nullptr);
    EXPECT_EQ(w, -1);
    EXPECT_EQ(h, -1);
    EXPECT_EQ(console.Joined(), "Not a PNG\nReadPNG :: a PNG error occured\n");
}

TEST_F(ImageDecodersTest, GlobalScaleHalvesReducedPNGsWhileBothSidesAllowIt) {
    struct Case {
        uint32_t width, height;
        bool reduce;
        int32_t expectedWidth, expectedHeight;
    } cases[] = {
        {256, 128, true, 64, 32},
        {256, 128, false, 256, 128},
        {3, 1, true, 3, 1},
        {5, 2, true, 2, 1}, // one halving, then a side of 1 stops it
    };
    // Scale 4 asks for two halvings: 256 x 128 goes to 128 x 64 and then 64 x 32. 3 x 1 already
    // has a side of 1 and stays whole, and without the reduce flag the scale has no effect.
    SetTextureGlobalScale(4);
    for (const Case& c : cases) {
        // With one flat colour, averaging gives the same colour back at whatever size, so the
        // pixel check below holds for reduced and whole pictures alike.
        const std::vector<uint32_t> pixels(size_t{c.width} * c.height, 0xFF204060u);
        const Bytes file = EncodeRgbaPng(c.width, c.height, pixels);
        int32_t w = 0, h = 0;
        const uint8_t* decoded =
            DecodePNGToRGBA(file.data(), static_cast<uint32_t>(file.size()), &w, &h, c.reduce);
        ASSERT_NE(decoded, nullptr);
        EXPECT_EQ(w, c.expectedWidth) << c.width << "x" << c.height;
        EXPECT_EQ(h, c.expectedHeight) << c.width << "x" << c.height;
        EXPECT_EQ(Words(decoded, size_t(w) * h), std::vector<uint32_t>(size_t(w) * h, 0xFF204060u));
        // Without this the next case would get the held picture back instead of decoding its own
        // file.
        FreePNGDecoder();
    }
}

// DecodePNGToRGBA keeps one decoder between calls. While it is held, a call with another file
// returns the same pixels and does not decode the new blob.
TEST_F(ImageDecodersTest, TheHeldDecoderAnswersUntilFreed) {
    const Bytes first = EncodeRgbaPng(2, 1, {0xFF0000FFu, 0xFF00FF00u});
    const Bytes second = EncodeRgbaPng(1, 1, {0xFFFF0000u});
    int32_t w = 0, h = 0;
    const uint8_t* a = DecodePNGToRGBA(first.data(), static_cast<uint32_t>(first.size()), &w, &h, false);
    const uint8_t* b = DecodePNGToRGBA(second.data(), static_cast<uint32_t>(second.size()), &w, &h, false);
    // The same pointer comes back although another file was passed, and the width is still the
    // first picture's 2, not the second's 1.
    EXPECT_EQ(a, b);
    EXPECT_EQ(w, 2);
    FreePNGDecoder();
    FreePNGDecoder(); // nothing held: nothing happens
    // After the free the same second file is really decoded, which shows that the earlier answer
    // came from the held decoder.
    const uint8_t* c = DecodePNGToRGBA(second.data(), static_cast<uint32_t>(second.size()), &w, &h, false);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(Words(c, 1)[0], 0xFFFF0000u);
}

TEST_F(ImageDecodersTest, FixedPointResizeAveragesTwoByTwo) {
    // 4 x 2 halved in place: each output pixel is the floor average of its
    // 2 x 2 source square, alpha included.
    std::vector<uint32_t> pixels = {
        0x04000000u, 0x00000004u, 0xFF0000FFu, 0xFF00FF00u, //
        0x00000000u, 0x03000003u, 0xFFFF0000u, 0xFFFFFFFFu,
    };
    // Source and destination are one buffer. Output pixel 1 overwrites source pixel 1, which
    // belongs to the square of output pixel 0 and is no longer needed by then.
    ResizePixelsFixedPoint(2, 1, pixels.data(), 4, 2, pixels.data());
    EXPECT_EQ(pixels[0], 0x01000001u); // alphas 4+0+0+3 -> 1, reds 0+4+0+3 -> 1
    EXPECT_EQ(pixels[1], 0xFF7F7F7Fu); // (255 x 2) / 4 per channel

    // Same size: the last column and row average with themselves.
    std::vector<uint32_t> square = {0xFF000010u, 0xFF000020u, 0xFF000030u, 0xFF000040u};
    // Red only, in a 2 x 2 square. Output 0 averages all four: (0x10 + 0x20 + 0x30 + 0x40) / 4 =
    // 0x28. Output 1 has no column to its right and takes 0x20 and 0x40 twice, giving 0x30. Output
    // 3 has only itself and stays 0x40.
    std::vector<uint32_t> out(4);
    ResizePixelsFixedPoint(2, 2, out.data(), 2, 2, square.data());
    EXPECT_EQ(out, (std::vector<uint32_t>{0xFF000028u, 0xFF000030u, 0xFF000038u, 0xFF000040u}));
}

TEST_F(ImageDecodersTest, WritePNGFileMakesFoldersAndReadsBackEqual) {
    // The process id in the name keeps test processes running side by side out of each other's
    // folder. Leftovers under the same name are removed before use.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("image_write_" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    SetSaveAreaFolder(folder.c_str());
    // Alphas of 0x80, 0x00 and 0x12 over non-zero colours show that writing neither multiplies
    // colour by alpha nor clears it under full transparency.
    const std::vector<uint32_t> pixels = {0xFF0000FFu, 0x8000FF00u, 0x00FF0000u,
                                          0x12345678u, 0xFFFFFFFFu, 0u};
    // Only the root folder exists at this point, so the write itself has to create shots/day1.
    EXPECT_TRUE(
        write_png_file("shots/day1/frame.png", reinterpret_cast<const uint8_t*>(pixels.data()), 3, 2));
    std::ifstream in(folder / "shots/day1/frame.png", std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    PNGDecoder decoder;
    // The decoder is given a pointer into file, which therefore has to stay alive until
    // DestroyPNGDecoder.
    decoder.blob = file.data();
    decoder.size = static_cast<uint32_t>(file.size());
    ASSERT_TRUE(ReadPNG(&decoder));
    EXPECT_EQ(decoder.width, 3u);
    EXPECT_EQ(decoder.height, 2u);
    EXPECT_EQ(Words(decoder.pixels, 6), pixels);
    DestroyPNGDecoder(&decoder);

    // A name that climbs out of the save area is refused and writes nothing.
    EXPECT_FALSE(write_png_file("../outside.png", reinterpret_cast<const uint8_t*>(pixels.data()), 3, 2));
    // This is where the climbing name would have landed, one level above the save area.
    EXPECT_FALSE(std::filesystem::exists(folder.parent_path() / "outside.png"));
    SetSaveAreaFolder(nullptr);
    std::filesystem::remove_all(folder);
}

// ---------------------------------------------------------------------------
// JPEG

TEST_F(ImageDecodersTest, JPEGComponentCountsMapToRGBA) {
    // One component is spread over red, green and blue with alpha 255, three gain alpha 255, and
    // with four the last byte becomes alpha: 10 20 30 40 reads back as 0x40302010.
    struct Case {
        int components;
        Bytes pixel;
        uint32_t expected;
    } cases[] = {
        {1, {0x40}, 0xFF404040u},
        {3, {0x80, 0x80, 0x80}, 0xFF808080u},
        {4, {0x10, 0x20, 0x30, 0x40}, 0x40302010u}, // the four bytes as they are
    };
    for (const Case& c : cases) {
        Bytes pixels;
        // JPEG is lossy, so all 16 pixels carry the same value. A flat block comes back exactly,
        // which allows comparing for equality.
        for (int i = 0; i < 16; ++i)
            pixels.insert(pixels.end(), c.pixel.begin(), c.pixel.end());
        const Bytes file = image_fixtures::EncodeJpeg(4, 4, c.components, pixels);
        ASSERT_FALSE(file.empty());
        int32_t w = 0, h = 0;
        EXPECT_TRUE(ReadJPEGSize(file.data(), static_cast<uint32_t>(file.size()), &w, &h));
        EXPECT_EQ(w, 4);
        EXPECT_EQ(h, 4);
        uint8_t* decoded = ReadJPEG(file.data(), static_cast<uint32_t>(file.size()), &w, &h);
        ASSERT_NE(decoded, nullptr) << c.components;
        EXPECT_EQ(Words(decoded, 16), std::vector<uint32_t>(16, c.expected)) << c.components;
        // ReadJPEG hands over a block that the caller has to free, unlike the PNG pixels, which
        // belong to their decoder.
        FreeDecodedPixels(decoded);
    }
}

// A libjpeg error fails the read on any thread: the texture loader reads
// JPEG pages at load, outside any script, so nothing may be raised.
TEST_F(ImageDecodersTest, AJPEGErrorFailsWithoutRaisingOnAnyThread) {
    struct Case {
        const char* name;
        Bytes blob;
    } cases[] = {
        {"no image", {0xFF, 0xD8, 0xFF, 0xD9}},
        {"bad marker", {0xFF, 0xD8, 0xFF, 0x01, 0x00, 0x02, 0x00, 0x00}},
        {"frame of width 0",
         {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x01, 0x00, 0x00, 0x01, 0x01, 0x11, 0x00, 0xFF,
          0xD9}},
    };
    ConsoleCapture quiet;
    for (const Case& c : cases) {
        const auto size = static_cast<uint32_t>(c.blob.size());
        // Start values that failure would not produce: w must still be 7 afterwards, sized must
        // turn false, and the non-null pointer must be replaced by null.
        int32_t w = 7, h = 7;
        bool sized = true;
        uint8_t* decoded = reinterpret_cast<uint8_t*>(1);
        // RaisedBy gives the raised message, so an empty string means that nothing was raised.
        EXPECT_EQ(RaisedBy([&] { sized = ReadJPEGSize(c.blob.data(), size, &w, &h); }), "") << c.name;
        EXPECT_EQ(RaisedBy([&] { decoded = ReadJPEG(c.blob.data(), size, &w, &h); }), "") << c.name;
        EXPECT_FALSE(sized) << c.name;
        EXPECT_EQ(decoded, nullptr) << c.name;
        EXPECT_EQ(w, 7) << c.name;
        uint8_t* onWorker = reinterpret_cast<uint8_t*>(1);
        // The same blob fails again on a plain thread. The lambda writes onWorker by reference, so
        // the join has to come before the check.
        std::thread worker([&] { onWorker = ReadJPEG(c.blob.data(), size, &w, &h); });
        worker.join();
        EXPECT_EQ(onWorker, nullptr) << c.name;
    }
}

// ---------------------------------------------------------------------------
// GIF

GifImage RedAndTransparent() {
    // A 4 x 1 picture with one red pixel followed by three transparent ones. The transparent
    // colour is dark blue rather than black, so a pixel left as it was can be told from one that
    // was cleared.
    GifImage image;
    image.screenWidth = image.width = 4;
    image.colours = {{0xFF, 0x00, 0x00}, {0x00, 0x00, 0x40}};
    image.transparent = 1;
    image.indices = {0, 1, 1, 1};
    return image;
}

TEST_F(ImageDecodersTest, GIFBleedGivesTransparentPixelsTheirOpaqueNeighboursColour) {
    const Bytes file = image_fixtures::EncodeGif(RedAndTransparent());
    ASSERT_FALSE(file.empty());
    int32_t w = 0, h = 0;
    // The last argument turns the bleed on. It does not spread: pixel 2 lies beside pixel 1, which
    // has taken red but is still transparent, so pixel 2 keeps its own blue.
    uint8_t* bled = ReadGIF(file.data(), static_cast<uint32_t>(file.size()), &w, &h, false, true);
    ASSERT_NE(bled, nullptr);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 1);
    // Next to red: red with alpha 0; further on no opaque neighbour: as it was.
    EXPECT_EQ(Words(bled, 4), (std::vector<uint32_t>{0xFF0000FFu, 0x000000FFu, 0x00400000u, 0x00400000u}));
    FreeDecodedPixels(bled);
    // The same file without the bleed: the transparent pixels keep their palette colour and lose
    // only their alpha.
    uint8_t* plain = ReadGIF(file.data(), static_cast<uint32_t>(file.size()), &w, &h, false, false);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(Words(plain, 4), (std::vector<uint32_t>{0xFF0000FFu, 0x00400000u, 0x00400000u, 0x00400000u}));
    FreeDecodedPixels(plain);
}

TEST_F(ImageDecodersTest, AGIFFrameIsPlacedAtItsOffsetAndClipped) {
    // In the second case a 2 x 2 frame at column 2 of a 3-wide screen has indices 0 1 / 2 0. Only
    // its left column fits, so red lands in word 2 and blue in word 5. Screen pixels that the
    // frame doesn't cover stay 0.
    struct Case {
        const char* name;
        int left, top, width, height;
        bool localMap;
        std::vector<uint32_t> expected; // 3 x 2 screen
    } cases[] = {
        {"smaller, offset", 1, 1, 2, 1, false, {0, 0, 0, 0, 0xFF0000FFu, 0xFF00FF00u}},
        {"partly outside", 2, 0, 2, 2, true, {0, 0, 0xFF0000FFu, 0, 0, 0xFFFF0000u}},
    };
    for (const Case& c : cases) {
        GifImage image;
        image.screenWidth = 3;
        image.screenHeight = 2;
        image.left = c.left;
        image.top = c.top;
        image.width = c.width;
        image.height = c.height;
        image.localMap = c.localMap;
        // The indices below use the first three colours. GIF colour maps hold a power of two
        // entries, and the fourth fills the map up.
        image.colours = {{0xFF, 0, 0}, {0, 0xFF, 0}, {0, 0, 0xFF}, {0, 0, 0}};
        for (int i = 0; i < c.width * c.height; ++i)
            image.indices.push_back(static_cast<uint8_t>(i % 3));
        const Bytes file = image_fixtures::EncodeGif(image);
        ASSERT_FALSE(file.empty()) << c.name;
        int32_t w = 0, h = 0;
        // The size reported is that of the screen, 3 x 2, not that of the frame.
        EXPECT_TRUE(ReadGIFSize(file.data(), static_cast<uint32_t>(file.size()), &w, &h));
        EXPECT_EQ(w, 3);
        EXPECT_EQ(h, 2);
        uint8_t* pixels = ReadGIF(file.data(), static_cast<uint32_t>(file.size()), &w, &h, false, false);
        ASSERT_NE(pixels, nullptr) << c.name;
        EXPECT_EQ(Words(pixels, 6), c.expected) << c.name;
        FreeDecodedPixels(pixels);
    }
}

// ---------------------------------------------------------------------------
// DDS

TEST_F(ImageDecodersTest, DDSHeaderMapsItsFormat) {
    // DX10 with code 71 is accepted yet leaves the caller's format at -3, so accepting a header
    // does not promise that the format was set. The refused codes leave it untouched as well.
    struct Case {
        const char* code;
        uint32_t dxgi;
        bool accepted;
        int32_t format; // starts at -3
    } cases[] = {
        {"DXT5", 0, true, 5},   {"DX10", 98, true, 16},
        {"DX10", 71, true, -3}, {"\xFF\xFF\xFF\xFF", 0, true, 17},
        {"DXT1", 0, false, -3}, {"DXT3", 0, false, -3},
    };
    for (const Case& c : cases) {
        const Bytes file = image_fixtures::MakeDds(64, 32, 7, c.code, c.dxgi, 16, 0xAAAA, 0xBBBB);
        int32_t w = 0, h = 0, mips = 0, format = -3;
        uint32_t reserved[2] = {0, 0};
        EXPECT_EQ(
            ReadDDSHeader(file.data(), static_cast<uint32_t>(file.size()), &w, &h, &mips, &format, reserved),
            c.accepted)
            << c.code;
        EXPECT_EQ(format, c.format) << c.code;
        // A refused header promises nothing about the other outputs, so they are checked only
        // after success.
        if (!c.accepted) continue;
        EXPECT_EQ(w, 64);
        EXPECT_EQ(h, 32);
        EXPECT_EQ(mips, 7);
        // The two reserved words are checked only for format 17.
        if (c.format == 17) {
            EXPECT_EQ(reserved[0], 0xAAAAu);
            EXPECT_EQ(reserved[1], 0xBBBBu);
        }
        uint32_t size = 0;
        // The copy must start behind the headers, which are longer for DX10 files than for the
        // others. A count of 16 with 15 in the last byte shows that it starts and ends in the
        // right place.
        uint8_t* data = CopyDDSPixelData(file.data(), static_cast<uint32_t>(file.size()), &size);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(size, 16u);
        EXPECT_EQ(data[15], 15);
        FreeDecodedPixels(data);
    }
}

// ---------------------------------------------------------------------------
// Damaged input of every kind fails cleanly (the sanitizer build checks that
// nothing is read or written outside the blocks).

enum class Reader { Png, Jpeg, Gif, Dds };

// Runs one reader over a blob and tells whether it gave pixels, releasing whatever it made. The
// tests can then put all four formats into one table.
bool Decodes(Reader reader, const Bytes& blob) {
    const uint32_t size = static_cast<uint32_t>(blob.size());
    int32_t w = 0, h = 0, mips = 0, format = 0;
    uint8_t* pixels = nullptr;
    switch (reader) {
    case Reader::Png: {
        PNGDecoder decoder;
        decoder.blob = blob.data();
        decoder.size = size;
        const bool ok = ReadPNG(&decoder);
        // Destroyed after a failed read too, since a read may stop with part of its work done.
        DestroyPNGDecoder(&decoder);
        return ok;
    }
    case Reader::Jpeg:
        pixels = ReadJPEG(blob.data(), size, &w, &h);
        break;
    case Reader::Gif:
        pixels = ReadGIF(blob.data(), size, &w, &h, false, true);
        break;
    case Reader::Dds:
        // A refused header ends the attempt here, before a pixel copy is tried. The null says that
        // the reserved words are not wanted.
        if (!ReadDDSHeader(blob.data(), size, &w, &h, &mips, &format, nullptr)) return false;
        pixels = CopyDDSPixelData(blob.data(), size, nullptr);
        break;
    }
    // A failed read arrives here with null, so FreeDecodedPixels has to accept it.
    FreeDecodedPixels(pixels);
    return pixels != nullptr;
}

// The first size bytes of a blob, or all of it when size is larger, so the end iterator cannot
// pass the blob's own end.
Bytes Cut(const Bytes& whole, size_t size) {
    return Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(std::min(size, whole.size())));
}

// Changes one byte in seven, starting at from. XOR with a non-zero value guarantees that a touched
// byte really differs, and a start beyond the end returns the blob unchanged.
Bytes Damaged(Bytes bytes, size_t from) {
    for (size_t i = from; i < bytes.size(); i += 7)
        bytes[i] ^= 0x5A;
    return bytes;
}

TEST_F(ImageDecodersTest, TruncatedAndDamagedBlobsFailCleanly) {
    std::vector<uint32_t> gradient(64 * 16);
    // The product is cut to 32 bits before the shift, which leaves the top byte clear for the
    // alpha. Pixel 1 becomes 0xFF9E3779. Such scattered colours compress badly, so the file has
    // plenty of data to cut and damage.
    for (size_t i = 0; i < gradient.size(); ++i)
        gradient[i] = 0xFF000000u | static_cast<uint32_t>(i * 2654435761u) >> 8;
    const Bytes png = EncodeRgbaPng(64, 16, gradient);
    Bytes greyPixels(64 * 16);
    for (size_t i = 0; i < greyPixels.size(); ++i)
        greyPixels[i] = static_cast<uint8_t>(i * 37);
    const Bytes jpeg = image_fixtures::EncodeJpeg(64, 16, 1, greyPixels, 90);
    const Bytes gif = image_fixtures::EncodeGif(RedAndTransparent());
    const Bytes dds = image_fixtures::MakeDds(4, 4, 1, "DX10", 98, 16);
    // A frame header asking for 65535 x 65535 pixels is refused before
    // giflib allocates its raster.
    Bytes gifHugeFrame = gif;
    bool patched = false;
    // The search starts after the 13 bytes of GIF header and screen descriptor and the 6 bytes of
    // a two-colour map. 0x2C opens the image descriptor, in which left and top take bytes 1 to 4
    // and width and height bytes 5 to 8. The bound i + 9 keeps the fill inside the blob.
    for (size_t i = 19; i + 9 < gifHugeFrame.size() && !patched; ++i) {
        if (gifHugeFrame[i] != 0x2C) continue;
        std::fill(gifHugeFrame.begin() + static_cast<std::ptrdiff_t>(i) + 5,
                  gifHugeFrame.begin() + static_cast<std::ptrdiff_t>(i) + 9, 0xFF);
        patched = true;
    }
    // Without a patch the huge-frame case would test the intact GIF.
    ASSERT_TRUE(patched);
    Bytes ddsWrongHeaderSize = dds;
    // The low byte of the header's own size field, which is 124 in a proper DDS file.
    ddsWrongHeaderSize[4] = 100;

    // The cuts fall on format boundaries. A PNG's signature and IHDR take 33 bytes, so 20 ends
    // inside the header and damage from 40 leaves it whole. The closing IEND chunk takes 12, so
    // losing 20 bytes also cuts the chunk before it. A DDS with the DX10 extension has 148 bytes
    // before its pixels: 100 ends in the main header, 140 in the extension, and 148 leaves no
    // pixel data.
    struct Case {
        const char* name;
        Reader reader;
        Bytes blob;
        bool decodes;
    } cases[] = {
        {"png whole", Reader::Png, png, true},
        {"png signature only", Reader::Png, Cut(png, 8), false},
        {"png header cut", Reader::Png, Cut(png, 20), false},
        {"png data cut", Reader::Png, Cut(png, png.size() - 20), false},
        {"png damaged", Reader::Png, Damaged(png, 40), false},
        {"png empty", Reader::Png, {}, false},
        {"jpeg whole", Reader::Jpeg, jpeg, true},
        {"jpeg header cut", Reader::Jpeg, Cut(jpeg, 30), false},
        {"jpeg three bytes", Reader::Jpeg, Cut(jpeg, 3), false},
        {"jpeg empty", Reader::Jpeg, {}, false},
        {"gif whole", Reader::Gif, gif, true},
        {"gif header cut", Reader::Gif, Cut(gif, 10), false},
        {"gif data cut", Reader::Gif, Cut(gif, gif.size() - 4), false},
        {"gif empty", Reader::Gif, {}, false},
        {"gif huge frame", Reader::Gif, gifHugeFrame, false},
        {"dds whole", Reader::Dds, dds, true},
        {"dds no extension", Reader::Dds, Cut(dds, 140), false},
        {"dds header cut", Reader::Dds, Cut(dds, 100), false},
        {"dds header only", Reader::Dds, Cut(dds, 148), false},
        {"dds header size", Reader::Dds, ddsWrongHeaderSize, false},
    };
    ConsoleCapture quiet;
    for (const Case& c : cases)
        EXPECT_EQ(Decodes(c.reader, c.blob), c.decodes) << c.name;

    // A JPEG cut inside its data ends at the cut: whatever the decoder
    // makes of it, it stays inside the blob and the block.
    for (size_t size : {jpeg.size() / 2, jpeg.size() - 2})
        Decodes(Reader::Jpeg, Cut(jpeg, size));
    // The outcome is ignored on purpose, because damaged data may still decode to something. The
    // GIF is small, so the offset is wrapped to fall inside it.
    for (size_t from : {size_t{4}, size_t{20}, size_t{200}}) {
        Decodes(Reader::Jpeg, Damaged(jpeg, from));
        Decodes(Reader::Gif, Damaged(gif, from % gif.size()));
    }
}

// ---------------------------------------------------------------------------
// Decode jobs

struct JobResult {
    // The other fields are plain and may be read only after this one is seen true.
    std::atomic<bool> done{false};
    uint8_t* pixels = nullptr;
    int32_t width = 0, height = 0;
    uint64_t userData = 0;
    bool flag = false;
    bool onWorker = false;
};

// The callback given to the decode jobs. It runs on whichever thread finishes the job and records
// that thread's kind for the test.
void RecordResult(uint8_t* pixels, int32_t width, int32_t height, uint64_t userData, bool flag) {
    auto* result = reinterpret_cast<JobResult*>(userData);
    result->pixels = pixels;
    result->width = width;
    result->height = height;
    result->userData = userData;
    result->flag = flag;
    result->onWorker = !IsMainThread();
    // Stored last: once the test sees it, the test reads the fields and may let the result go out
    // of scope, so nothing here may touch the result afterwards.
    result->done.store(true);
}

// Polls for about 30 seconds at the least, so a lost job fails the test instead of hanging it. The
// final load also counts a job that finished during the last sleep.
bool WaitFor(const std::atomic<bool>& done) {
    for (int i = 0; i < 30000 && !done.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done.load();
}

TEST_F(ImageDecodersTest, DecodeJobsRunOnAWorkerAndCallBack) {
    const std::vector<uint32_t> pixels(8 * 4, 0xFF112233u);
    const Bytes png = EncodeRgbaPng(8, 4, pixels);
    // Half a PNG, used below for the JPEG job as well, where it fails because it is not a JPEG at
    // all.
    const Bytes damaged = Cut(png, png.size() / 2);
    GifImage gifImage = RedAndTransparent();
    const Bytes gif = image_fixtures::EncodeGif(gifImage);
    const Bytes jpeg = image_fixtures::EncodeJpeg(2, 2, 1, Bytes(4, 0x40));

    // With no job manager no job is taken: the caller decodes by itself.
    JobResult refused;
    EXPECT_FALSE(QueuePNGDecodeJob(png.data(), static_cast<uint32_t>(png.size()), RecordResult,
                                   reinterpret_cast<uint64_t>(&refused), -1, false));

    JobManager manager;
    manager.Init(2);
    SetJobManager(&manager);
    // Scale 2 makes the flag visible: the 8 x 4 PNG comes back as 4 x 2 with it and whole without
    // it.
    SetTextureGlobalScale(2);
    // A null blob, a size of 0 and a null callback are turned down when queued, so no callback
    // follows. A damaged blob is accepted, and its failure arrives through the callback.
    EXPECT_FALSE(QueuePNGDecodeJob(nullptr, 10, RecordResult, 0, -1, false));
    EXPECT_FALSE(QueuePNGDecodeJob(png.data(), 0, RecordResult, 0, -1, false));
    EXPECT_FALSE(QueuePNGDecodeJob(png.data(), static_cast<uint32_t>(png.size()), nullptr, 0, -1, false));

    struct Case {
        const char* name;
        // The three queue functions share one signature, so a single loop can drive them all.
        bool (*queue)(const void*, uint32_t, ImageDecodeCallback, uint64_t, int32_t, bool);
        const Bytes* blob;
        bool flag;
        int32_t width, height;
        uint32_t first;
    } cases[] = {
        {"png reduced", QueuePNGDecodeJob, &png, true, 4, 2, 0xFF112233u},
        {"png whole", QueuePNGDecodeJob, &png, false, 8, 4, 0xFF112233u},
        {"png damaged", QueuePNGDecodeJob, &damaged, true, -1, -1, 0},
        {"gif", QueueGIFDecodeJob, &gif, true, 4, 1, 0xFF0000FFu},
        {"jpeg", QueueJPEGDecodeJob, &jpeg, true, 2, 2, 0xFF404040u},
        {"jpeg damaged", QueueJPEGDecodeJob, &damaged, false, -1, -1, 0},
    };
    ConsoleCapture quiet;
    for (const Case& c : cases) {
        // The result lives for one turn of the loop, which is why the job is waited for before the
        // next one starts.
        JobResult result;
        ASSERT_TRUE(c.queue(c.blob->data(), static_cast<uint32_t>(c.blob->size()), RecordResult,
                            reinterpret_cast<uint64_t>(&result), -1, c.flag))
            << c.name;
        ASSERT_TRUE(WaitFor(result.done)) << c.name;
        EXPECT_TRUE(result.onWorker) << c.name;
        EXPECT_EQ(result.flag, c.flag) << c.name;
        EXPECT_EQ(result.width, c.width) << c.name;
        EXPECT_EQ(result.height, c.height) << c.name;
        // A failed decode still calls back, with null pixels and -1 for both sizes.
        EXPECT_EQ(result.pixels == nullptr, c.width < 0) << c.name;
        if (result.pixels != nullptr) {
            EXPECT_EQ(Words(result.pixels, 1)[0], c.first) << c.name;
        }
        // The callback receives ownership of the pixels, so the test frees them.
        FreeDecodedPixels(result.pixels);
    }
    // The manager is a local object, so the global pointer to it is cleared before it shuts down
    // and goes out of scope.
    SetJobManager(nullptr);
    manager.Shutdown();
}

} // namespace
