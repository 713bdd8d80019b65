// Animated GIF recording: the recorder table, the fixed and learned
// palettes, and the finished files decoded back with the GIF library.
#include "../Core/RuntimeTestSupport.h"
#include "../Platform/ConsoleListenerSupport.h"
#include "Base/BufferTable.h"
#include "Base/IBuffer.h"
#include "Core/Conversion.h"
#include "Graphics/GIFBuiltins.h"
#include "Platform/Console.h"
#include "Platform/Graphics/GpuDeviceNull.h"
#include "Storage/SaveArea.h"
#include "SurfaceTestSupport.h"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace runtime_test;

// First argument to Ref wherever a test passes a surface as a reference; other calls pass the same
// surface index as a plain Real.
constexpr int32_t kSurfaceRef = 0x8000004;

// Borrowed pointer to the running test's m_lines. It is null between tests, and CollectLine then
// drops the text.
std::vector<std::string>* g_lines = nullptr;
void CollectLine(const char* text) {
    if (g_lines != nullptr) g_lines->emplace_back(text);
}

// Packs opaque alpha on top and red in the low byte: Rgb(10, 20, 200) is 0xFFC8140A. Nothing is
// masked, so a channel above 255 would spill into the next one; the tests' gradients are scaled to
// stay below that.
uint32_t Rgb(uint32_t red, uint32_t green, uint32_t blue) {
    return 0xFF000000u | (blue << 16) | (green << 8) | red;
}

// A decoded GIF file.
struct DecodedBlock {
    int function;
    std::vector<uint8_t> bytes;
};
struct DecodedFrame {
    int left, top, width, height;
    // Taken from the frame's graphics control block, or -1 when the frame has none.
    int delay;
    // Palette indices, one byte per pixel, row by row: pixel (x, y) is at y * width + x.
    std::vector<uint8_t> raster;
    std::vector<GifColorType> colours; // the frame's local map
    std::vector<DecodedBlock> blocks;
};
struct DecodedGif {
    // Stays false unless the decoder read the whole file. The fields below then keep their
    // defaults, though version may already be filled in.
    bool ok = false;
    std::string version;
    int width = 0, height = 0, background = 0;
    std::vector<GifColorType> globalColours;
    std::vector<DecodedFrame> frames;
};

// Read cursor over bytes owned by the caller. position never passes size, so the subtraction in
// ReadFromSource cannot wrap.
struct ByteSource {
    const uint8_t* data;
    size_t size;
    size_t position;
};

// Read callback for the GIF library, which keeps the ByteSource given to DGifOpen in UserData.
// Returning fewer bytes than asked is how the library learns that the data ended.
int ReadFromSource(GifFileType* gif, GifByteType* out, int count) {
    auto* source = static_cast<ByteSource*>(gif->UserData);
    size_t n = static_cast<size_t>(count);
    // With 10 bytes, position 8 and a request for 5, this cuts the copy to 2.
    if (n > source->size - source->position) n = source->size - source->position;
    std::memcpy(out, source->data + source->position, n);
    source->position += n;
    return static_cast<int>(n);
}

DecodedGif Decode(const uint8_t* data, size_t size) {
    DecodedGif decoded;
    // Copied straight from the raw bytes before the decoder starts, so the signature is available
    // even if decoding fails.
    if (size >= 6) decoded.version.assign(reinterpret_cast<const char*>(data), 6);
    ByteSource source{data, size, 0};
    int error = 0;
    // The library holds a pointer to the local source, so the handle has to be closed before this
    // function returns. A null result leaves nothing to close.
    GifFileType* gif = DGifOpen(&source, ReadFromSource, &error);
    if (gif == nullptr) return decoded;
    // DGifSlurp loads every image into memory owned by gif. The loop below copies what the tests
    // need into vectors, because DGifCloseFile frees the originals.
    if (DGifSlurp(gif) == GIF_OK) {
        decoded.ok = true;
        decoded.width = gif->SWidth;
        decoded.height = gif->SHeight;
        decoded.background = gif->SBackGroundColor;
        if (gif->SColorMap != nullptr)
            decoded.globalColours.assign(gif->SColorMap->Colors,
                                         gif->SColorMap->Colors + gif->SColorMap->ColorCount);
        for (int i = 0; i < gif->ImageCount; ++i) {
            const SavedImage& image = gif->SavedImages[i];
            DecodedFrame frame{};
            frame.left = image.ImageDesc.Left;
            frame.top = image.ImageDesc.Top;
            frame.width = image.ImageDesc.Width;
            frame.height = image.ImageDesc.Height;
            frame.raster.assign(image.RasterBits, image.RasterBits + static_cast<size_t>(frame.width) *
                                                                         static_cast<size_t>(frame.height));
            if (image.ImageDesc.ColorMap != nullptr)
                frame.colours.assign(image.ImageDesc.ColorMap->Colors,
                                     image.ImageDesc.ColorMap->Colors + image.ImageDesc.ColorMap->ColorCount);
            for (int b = 0; b < image.ExtensionBlockCount; ++b) {
                const ExtensionBlock& block = image.ExtensionBlocks[b];
                frame.blocks.push_back(
                    {block.Function, std::vector<uint8_t>(block.Bytes, block.Bytes + block.ByteCount)});
            }
            GraphicsControlBlock control{};
            // DelayTime is read from two unsigned bytes and tops out at 65535, so -1 cannot be
            // mistaken for a real delay.
            frame.delay = DGifSavedExtensionToGCB(gif, i, &control) == GIF_OK ? control.DelayTime : -1;
            decoded.frames.push_back(std::move(frame));
        }
    }
    // Reached after a failed slurp as well, so the handle is released on both paths.
    DGifCloseFile(gif, &error);
    return decoded;
}

class GifTest : public ::testing::Test, protected TestValues {
protected:
    // g_lines is set before the listener is installed, so the first console line already has
    // somewhere to go. TearDown undoes the two in reverse.
    void SetUp() override {
        BeginRuntimeTest();
        g_lines = &m_lines;
        SetConsoleListener(ConsoleListenerOf<&CollectLine>());
    }
    void TearDown() override {
        SetConsoleListener(nullptr);
        g_lines = nullptr;
        // Recorders are closed while their buffers still exist: a recorder refers to its buffer by
        // index, kept in UserData.
        CloseAllGifRecorders();
        DeleteAllBuffers();
        surface_test::ResetSurfaces();
        SetSaveAreaFolder(nullptr);
        m_values.clear();
        EndRuntimeTest();
    }

    // Runs a builtin and returns its numeric result. Handles and buffer indices come back as
    // doubles too, hence the casts to int32_t in the callers.
    double Call(BuiltinRoutine routine, const std::vector<RValue*>& values) {
        return runtime_test::CallRoutine(routine, values);
    }
    int32_t Open(int32_t width, int32_t height) {
        return static_cast<int32_t>(Call(F_GifOpen, {Real(width), Real(height)}));
    }
    // A surface whose pixel (x, y) is colour(x, y).
    template <typename F>
    int32_t Surface(int32_t width, int32_t height, F colour, int32_t format = kSurfaceFormatRGBA8Unorm) {
        // Filled row by row, with row y starting at y * width. The vector dies on return, so its
        // pointer is good only during the MakeSurface call.
        std::vector<uint32_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
                    colour(x, y);
        return surface_test::MakeSurface(width, height, format, pixels.data());
    }
    // The final 0 selects the fixed palette. Leaving that argument out, or passing 5 as one test
    // does, selects the learned one. A result of 0 does not prove a frame was added: an unreadable
    // surface also gives 0.
    double AddFixed(int32_t gif, int32_t surface, int32_t delay, int32_t x = 0, int32_t y = 0) {
        return Call(F_GifAddSurface,
                    {Real(gif), Ref(kSurfaceRef, surface), Real(delay), Real(x), Real(y), Real(0)});
    }
    // Finishes the recording into a buffer and decodes it.
    DecodedGif SaveAndDecode(int32_t gif, std::string* bytes = nullptr) {
        // This call closes the recording, so the gif handle is no longer valid afterwards. The
        // buffer it returns stays alive until TearDown deletes all buffers.
        const int32_t index = static_cast<int32_t>(Call(F_GifSaveBuffer, {Real(gif)}));
        EXPECT_GE(index, 0);
        IBuffer* buffer = GetBufferByIndex(index);
        // EXPECT_GE does not stop the test, so a failed save gets this far and yields an empty
        // result with ok false.
        if (buffer == nullptr) return {};
        if (bytes != nullptr)
            bytes->assign(reinterpret_cast<const char*>(buffer->GetData()),
                          static_cast<size_t>(buffer->GetUsedSize()));
        // The used size, not the allocated one, bounds the file; this is also why the last byte of
        // the copied string can be checked as the trailer.
        return Decode(buffer->GetData(), static_cast<size_t>(buffer->GetUsedSize()));
    }

    // Console text printed during the test, one element per listener call, filled by CollectLine
    // through g_lines.
    std::vector<std::string> m_lines;
};

// ---- Fixed palette ------------------------------------------------------------------------

TEST(GifPalette, FixedPaletteLevelsAndNearestEntries) {
    // An entry is 32 * red + 4 * green + blue, with red and green levels 0 to 7 and blue levels 0
    // to 3. Levels stand near the middle of their step: 32 * r + 15, 32 * g + 15 and 64 * b + 31.
    // Entry 118 has levels 3, 5 and 2, which gives 111, 175, 159.
    struct Entry {
        int32_t entry;
        uint8_t red, green, blue;
    } entries[] = {{0, 15, 15, 31},  {255, 239, 239, 223}, {224, 239, 15, 31},
                   {3, 15, 15, 223}, {28, 15, 239, 31},    {32 * 3 + 4 * 5 + 2, 111, 175, 159}};
    for (const Entry& e : entries) {
        uint8_t r = 0, g = 0, b = 0;
        GetFixedPaletteColour(e.entry, &r, &g, &b);
        EXPECT_EQ(r, e.red) << e.entry;
        EXPECT_EQ(g, e.green) << e.entry;
        EXPECT_EQ(b, e.blue) << e.entry;
        // Every palette colour maps back to its own entry.
        EXPECT_EQ(FixedPaletteIndex(r, g, b), e.entry);
    }
    // Pixels keep red in the low byte, so 0x0000FF is pure red, entry 224. The greys sit on level
    // edges: 0x1F is still level 0 in every channel, 0x20 moves red and green to level 1 but not
    // blue, and 0x40 gives levels 2, 2 and 1, or 64 + 8 + 1.
    struct Colour {
        uint32_t pixel;
        int32_t entry;
    } colours[] = {{0x0000FF, 224}, {0xFFFFFF, 255}, {0x000000, 0},      {0x00FF00, 28},
                   {0xFF0000, 3},   {0x1F1F1F, 0},   {0x202020, 32 + 4}, {0x404040, 64 + 8 + 1}};
    for (const Colour& c : colours)
        EXPECT_EQ(FixedPaletteIndexOfPixel(c.pixel), c.entry) << std::hex << c.pixel;
}

// ---- Quantiser ----------------------------------------------------------------------------

TEST(GifQuantiser, StepAndSampleCounts) {
    // The step is the first of 499, 491, 487 that does not divide the pixel count, else 503. A
    // prime step that does not divide the count visits every pixel before repeating when it wraps
    // round. So 3000 takes 499, while 499 pixels would hit the same one each time and take 491
    // instead.
    struct StepCase {
        int32_t pixels, step;
    } steps[] = {{3000, 499}, {499, 491}, {499 * 491, 487}, {499 * 491 * 487, 503}, {491, 499}};
    for (const StepCase& s : steps)
        EXPECT_EQ(NeuQuantStep(s.pixels), s.step) << s.pixels;

    // Learn returns how many samples it took, one per 30 pixels rounded down: 503 / 30 gives 16
    // and 40000 / 30 gives 1333.
    struct SampleCase {
        int32_t pixels, samples;
    } samples[] = {{3000, 100}, {1200, 40}, {503, 16}, {40000, 1333}};
    for (const SampleCase& s : samples) {
        std::vector<uint32_t> pixels(static_cast<size_t>(s.pixels));
        // The multipliers are odd, so each channel runs through all 256 values before it repeats,
        // and the input is the same on every run.
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = Rgb(static_cast<uint32_t>(i * 7 % 256), static_cast<uint32_t>(i * 13 % 256),
                            static_cast<uint32_t>(i * 29 % 256));
        auto network = std::make_unique<NeuQuantNetwork>();
        EXPECT_EQ(network->Learn(pixels.data(), s.pixels), s.samples) << s.pixels;
    }
}

TEST(GifQuantiser, ReservedNeuronsAndSortedSearch) {
    // A frame of 4 colours in blocks; the first pixel (dark blue) becomes neuron 2.
    const uint32_t palette[] = {Rgb(10, 20, 200), Rgb(200, 30, 40), Rgb(40, 220, 60), Rgb(250, 250, 10)};
    std::vector<uint32_t> pixels(60 * 50);
    // 3000 pixels form four runs of 750: indices 0 to 749 are dark blue and 2250 to 2999 are
    // yellow.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = palette[(i / 750) % 4];
    auto network = std::make_unique<NeuQuantNetwork>();
    network->Learn(pixels.data(), static_cast<int32_t>(pixels.size()));
    // Channels are stored blue, green, red, so Rgb(10, 20, 200) appears as 200, 20, 10. The
    // comparison is exact: learning must leave black, white and the first pixel's colour untouched
    // in neurons 0 to 2.
    const double expected[3][3] = {{0, 0, 0}, {255, 255, 255}, {200, 20, 10}};
    for (int n = 0; n < 3; ++n)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(network->network[n][c], expected[n][c]) << n << "," << c;

    // Search works on the sorted map built here, so this has to follow Learn and come before any
    // search. A row holds blue, green, red and the neuron it came from, sorted by green.
    network->BuildColourMap();
    // 256 rows with neuron numbers in range and no repeats mean that every neuron appears exactly
    // once.
    std::vector<bool> seen(256, false);
    for (int k = 0; k < 256; ++k) {
        if (k > 0) {
            EXPECT_LE(network->colourMap[k - 1][1], network->colourMap[k][1]);
        }
        const int32_t neuron = network->colourMap[k][3];
        ASSERT_TRUE(neuron >= 0 && neuron < 256);
        EXPECT_FALSE(seen[static_cast<size_t>(neuron)]);
        seen[static_cast<size_t>(neuron)] = true;
        // Each map colour is found at distance 0.
        const int32_t* e = network->colourMap[k];
        // Search returns a row of colourMap, not a neuron number. Rows may share a colour, so the
        // test compares the colours found rather than expecting row k itself.
        const int32_t found = network->Search(e[0], e[1], e[2]);
        ASSERT_GE(found, 0);
        EXPECT_EQ(network->colourMap[found][0], e[0]);
        EXPECT_EQ(network->colourMap[found][1], e[1]);
        EXPECT_EQ(network->colourMap[found][2], e[2]);
    }
    // The green index points at entries of that green or the next larger one.
    for (int g = 0; g < 256; ++g) {
        const int32_t start = network->greenIndex[g];
        ASSERT_TRUE(start >= 0 && start < 256);
        // If the start row is greener than g, the row before it must be less green than g, which
        // proves that no row has exactly g. Row 0 has no predecessor to check.
        if (start > 0 && network->colourMap[start][1] > g) {
            EXPECT_LT(network->colourMap[start - 1][1], g);
        }
    }
    // The frame's colours are all learned closely.
    for (uint32_t colour : palette) {
        const int32_t b = static_cast<int32_t>((colour >> 16) & 255),
                      g = static_cast<int32_t>((colour >> 8) & 255), r = static_cast<int32_t>(colour & 255);
        const int32_t* e = network->colourMap[network->Search(b, g, r)];
        // The limit is on the sum of the three channel differences. For 200, 20, 10 a match of
        // 198, 22, 12 scores 6 and passes.
        EXPECT_LE(std::abs(e[0] - b) + std::abs(e[1] - g) + std::abs(e[2] - r), 12) << std::hex << colour;
    }
}

// ---- Recorder table -----------------------------------------------------------------------

TEST_F(GifTest, HandlesTakeTheFirstEmptySlotAndTheTableDoubles) {
    // The table grows only when no slot is empty: 1, 2, then 4 slots for three recordings, leaving
    // slot 3 free. Saving recording 0 empties its slot, so the next opens get 0, then 3, and the
    // one after finds the table full, doubles it to 8 and gets 4.
    EXPECT_EQ(Open(8, 8), 0);
    EXPECT_EQ(GifRecorderSlotCount(), 1);
    EXPECT_EQ(Open(8, 8), 1);
    EXPECT_EQ(GifRecorderSlotCount(), 2);
    EXPECT_EQ(Open(8, 8), 2);
    EXPECT_EQ(GifRecorderSlotCount(), 4);
    EXPECT_GE(Call(F_GifSaveBuffer, {Real(0)}), 0);
    EXPECT_EQ(GetGifRecorder(0), nullptr);
    EXPECT_EQ(Open(8, 8), 0);
    EXPECT_EQ(Open(8, 8), 3);
    EXPECT_EQ(Open(8, 8), 4);
    EXPECT_EQ(GifRecorderSlotCount(), 8);
    // Unfinished recordings keep their frames until they are closed.
    const int32_t surface = Surface(8, 8, [](int32_t, int32_t) { return Rgb(1, 2, 3); });
    EXPECT_EQ(AddFixed(4, surface, 1), 0);
    EXPECT_EQ(AddFixed(4, surface, 1), 0);
    EXPECT_EQ(GetGifRecorder(4)->ImageCount, 2);
}

TEST_F(GifTest, HandlesNotInUseAnswerMinusOneQuietly) {
    const int32_t surface = Surface(8, 8, [](int32_t, int32_t) { return Rgb(1, 2, 3); });
    ASSERT_EQ(Open(8, 8), 0);
    ASSERT_EQ(Open(8, 8), 1);
    ASSERT_GE(Call(F_GifSaveBuffer, {Real(1)}), 0);
    // Covers a negative handle, a slot emptied by saving, the first index past the two-slot table,
    // and one far beyond it.
    for (int32_t handle : {-1, 1, 2, 1000}) {
        EXPECT_EQ(AddFixed(handle, surface, 5), -1) << handle;
        EXPECT_EQ(Call(F_GifSave, {Real(handle), Str("x.gif")}), -1) << handle;
        EXPECT_EQ(Call(F_GifSaveBuffer, {Real(handle)}), -1) << handle;
    }
    // A surface that does not exist.
    EXPECT_EQ(AddFixed(0, surface + 1, 5), -1);
    EXPECT_EQ(AddFixed(0, -1, 5), -1);
    // Bad handles and missing surfaces are reported by the return value alone, unlike a wrong
    // surface format, which prints a line.
    EXPECT_TRUE(m_lines.empty());
}

TEST_F(GifTest, OpenNeedsTwoUsableDimensions) {
    // A missing dimension raises an error, while dimensions that are present but unusable just
    // return -1.
    EXPECT_EQ(RaisedBy([&] { Call(F_GifOpen, {Real(10)}); }), "gif_open: must specify dimensions for gif");
    EXPECT_EQ(RaisedBy([&] { Call(F_GifOpen, {}); }), "gif_open: must specify dimensions for gif");
    // 65536 is one more than the 16-bit size fields of a GIF can hold.
    for (auto size : {std::pair{0, 10}, std::pair{10, -1}, std::pair{65536, 1}})
        EXPECT_EQ(Open(size.first, size.second), -1);
    // The refused opens must not have taken a slot.
    EXPECT_EQ(GetGifRecorder(0), nullptr);
    // The optional third argument is the background colour, stored as its fixed palette entry:
    // 0x0000FF is red, entry 224. Without it the entry is 0.
    const int32_t gif = static_cast<int32_t>(Call(F_GifOpen, {Real(30), Real(20), Real(0x0000FF)}));
    ASSERT_GE(gif, 0);
    EXPECT_EQ(GetGifRecorder(gif)->SWidth, 30);
    EXPECT_EQ(GetGifRecorder(gif)->SHeight, 20);
    EXPECT_EQ(GetGifRecorder(gif)->SBackGroundColor, 224);
    EXPECT_EQ(GetGifRecorder(Open(4, 4))->SBackGroundColor, 0);
}

// ---- Frames and the finished file ---------------------------------------------------------

TEST_F(GifTest, BufferHoldsAGif89aWithEveryFrameAndItsDelay) {
    const int32_t first = Surface(40, 30, [](int32_t x, int32_t y) {
        return Rgb(static_cast<uint32_t>(x * 6), static_cast<uint32_t>(y * 8), 200);
    });
    const int32_t second =
        Surface(40, 30, [](int32_t x, int32_t) { return x < 20 ? Rgb(255, 0, 0) : Rgb(0, 0, 255); });
    const int32_t gif = static_cast<int32_t>(Call(F_GifOpen, {Real(40), Real(30), Real(0xFFFFFF)}));
    ASSERT_EQ(gif, 0);
    // Chosen to exercise both delay bytes: 4 needs only the low one, 300 is 1 * 256 + 44, and
    // 65535 fills both.
    const int32_t delays[] = {4, 300, 65535};
    EXPECT_EQ(AddFixed(gif, first, delays[0]), 0);
    // The surface given as a plain number works too.
    EXPECT_EQ(Call(F_GifAddSurface, {Real(gif), Real(second), Real(delays[1]), Real(0), Real(0), Real(0)}),
              0);
    EXPECT_EQ(AddFixed(gif, first, delays[2]), 0);

    std::string bytes;
    // Finishing is what completes the file, so the bytes are examined only after this call.
    const DecodedGif decoded = SaveAndDecode(gif, &bytes);
    EXPECT_EQ(bytes.substr(0, 6), "GIF89a");
    EXPECT_EQ(static_cast<uint8_t>(bytes.back()), 0x3B); // the trailer ends the file
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.width, 40);
    EXPECT_EQ(decoded.height, 30);
    EXPECT_EQ(decoded.background, 255);
    ASSERT_EQ(decoded.globalColours.size(), 256u);
    ASSERT_EQ(decoded.frames.size(), 3u);
    for (size_t f = 0; f < decoded.frames.size(); ++f) {
        const DecodedFrame& frame = decoded.frames[f];
        EXPECT_EQ(frame.delay, delays[f]);
        EXPECT_EQ(frame.left, 0);
        EXPECT_EQ(frame.width, 40);
        EXPECT_EQ(frame.height, 30);
        // The order matters as well as the count: the looping extension comes first, as an
        // application block and its continuation, then the graphics control block right before the
        // image.
        ASSERT_EQ(frame.blocks.size(), 3u);
        EXPECT_EQ(frame.blocks[0].function, APPLICATION_EXT_FUNC_CODE);
        EXPECT_EQ(std::string(frame.blocks[0].bytes.begin(), frame.blocks[0].bytes.end()), "NETSCAPE2.0");
        EXPECT_EQ(frame.blocks[1].function, CONTINUE_EXT_FUNC_CODE);
        // In the NETSCAPE2.0 extension, 1 marks the loop sub-block and the two zero bytes are a
        // loop count of 0, meaning repeat forever.
        EXPECT_EQ(frame.blocks[1].bytes, (std::vector<uint8_t>{1, 0, 0}));
        EXPECT_EQ(frame.blocks[2].function, GRAPHICS_EXT_FUNC_CODE);
        // Flags, delay low byte first, then the transparent index. For 300 that is 0, 44, 1, 0xFF.
        // The flags are 0, so transparency is off and entry 255 is drawn as an ordinary colour.
        EXPECT_EQ(frame.blocks[2].bytes, (std::vector<uint8_t>{0, static_cast<uint8_t>(delays[f] & 255),
                                                               static_cast<uint8_t>(delays[f] >> 8), 0xFF}));
        // The fixed palette, as a local map equal to the global one.
        ASSERT_EQ(frame.colours.size(), 256u);
        for (size_t k = 0; k < 256; ++k) {
            EXPECT_EQ(frame.colours[k].Red, decoded.globalColours[k].Red);
            EXPECT_EQ(frame.colours[k].Green, decoded.globalColours[k].Green);
            EXPECT_EQ(frame.colours[k].Blue, decoded.globalColours[k].Blue);
        }
    }
    for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 40; ++x) {
            const size_t at = static_cast<size_t>(y * 40 + x);
            EXPECT_EQ(decoded.frames[0].raster[at],
                      FixedPaletteIndexOfPixel(
                          Rgb(static_cast<uint32_t>(x * 6), static_cast<uint32_t>(y * 8), 200)));
            // Pure red is entry 224 and pure blue is entry 3.
            EXPECT_EQ(decoded.frames[1].raster[at], x < 20 ? 224 : 3);
        }
}

TEST_F(GifTest, OffsetsLeaveBackgroundOrBlackOutsideTheSurface) {
    const int32_t surface = Surface(60, 40, [](int32_t, int32_t) { return Rgb(250, 250, 10); });
    const int32_t gif = static_cast<int32_t>(Call(F_GifOpen, {Real(60), Real(40), Real(0x00FF00)}));
    // An offset is added to the frame position to find the surface pixel: with -10, frame pixel
    // (10, 10) shows surface pixel (0, 0), and the first ten rows and columns fall outside the
    // surface.
    EXPECT_EQ(AddFixed(gif, surface, 1, -10, -10), 0);
    EXPECT_EQ(Call(F_GifAddSurface, {Real(gif), Real(surface), Real(2), Real(-10), Real(-10)}), 0); // learned
    const DecodedGif decoded = SaveAndDecode(gif);
    ASSERT_EQ(decoded.frames.size(), 2u);
    const int32_t yellow = FixedPaletteIndexOfPixel(Rgb(250, 250, 10));
    for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 60; ++x) {
            // The surface has a single colour, so the position of this border is what shows the
            // offset's direction and size.
            const bool outside = x < 10 || y < 10;
            const size_t at = static_cast<size_t>(y * 60 + x);
            // Entry 28 is the green background given to gif_open; the fixed palette fills
            // uncovered pixels with it.
            EXPECT_EQ(decoded.frames[0].raster[at], outside ? 28 : yellow) << x << "," << y;
            const GifColorType& c = decoded.frames[1].colours[decoded.frames[1].raster[at]];
            // In the learned frame uncovered pixels are black instead. The channel sum is then the
            // distance from black and must be exactly 0, while the yellow may be off by a little.
            const int distance =
                outside ? c.Red + c.Green + c.Blue
                        : std::abs(c.Red - 250) + std::abs(c.Green - 250) + std::abs(c.Blue - 10);
            EXPECT_LE(distance, outside ? 0 : 6) << x << "," << y;
        }
}

TEST_F(GifTest, LearnedPaletteKeepsTheFrameColours) {
    const uint32_t colours[] = {Rgb(10, 20, 200),   Rgb(200, 30, 40), Rgb(40, 220, 60),   Rgb(250, 250, 10),
                                Rgb(128, 128, 128), Rgb(0, 0, 0),     Rgb(255, 255, 255), Rgb(90, 10, 160)};
    // Eight tiles of 16 x 16, four across and two down. Pixel (40, 20) is in column 2 of row 1, so
    // it takes colours[6], white.
    const int32_t surface = Surface(
        64, 32, [&](int32_t x, int32_t y) { return colours[static_cast<size_t>((x / 16) + 4 * (y / 16))]; });
    const int32_t gif = Open(64, 32);
    // With just three arguments the offsets are zero and the palette is learned.
    EXPECT_EQ(Call(F_GifAddSurface, {Real(gif), Ref(kSurfaceRef, surface), Real(7)}), 0);
    const DecodedGif decoded = SaveAndDecode(gif);
    ASSERT_EQ(decoded.frames.size(), 1u);
    EXPECT_EQ(decoded.frames[0].delay, 7);
    for (int32_t y = 0; y < 32; ++y)
        for (int32_t x = 0; x < 64; ++x) {
            const uint32_t want = colours[static_cast<size_t>((x / 16) + 4 * (y / 16))];
            // The raster holds indices into this frame's own map, so the colour has to be looked
            // up there and not in the global map.
            const GifColorType& c =
                decoded.frames[0].colours[decoded.frames[0].raster[static_cast<size_t>(y * 64 + x)]];
            const int distance = std::abs(c.Red - static_cast<int>(want & 255)) +
                                 std::abs(c.Green - static_cast<int>((want >> 8) & 255)) +
                                 std::abs(c.Blue - static_cast<int>((want >> 16) & 255));
            EXPECT_LE(distance, 12) << x << "," << y;
        }
}

TEST_F(GifTest, SmallLearnedFramesRaiseAndFixedOnesWork) {
    const int32_t surface =
        Surface(20, 20, [](int32_t x, int32_t) { return Rgb(static_cast<uint32_t>(x * 12), 0, 0); });
    const int32_t gif = Open(20, 20);
    // 20 x 20 is 400 pixels, too few to learn a palette from; the 64 x 32 frame above has enough.
    // The fixed palette needs no samples and accepts even 8 x 8 frames.
    EXPECT_EQ(RaisedBy([&] { Call(F_GifAddSurface, {Real(gif), Real(surface), Real(1)}); }), "Gif too small");
    EXPECT_EQ(RaisedBy([&] {
                  Call(F_GifAddSurface, {Real(gif), Real(surface), Real(1), Real(0), Real(0), Real(5)});
              }),
              "Gif too small");
    // The recording survives the two errors, and the single decoded frame shows that neither
    // failed call left one behind.
    EXPECT_EQ(AddFixed(gif, surface, 1), 0);
    EXPECT_EQ(SaveAndDecode(gif).frames.size(), 1u);
}

TEST_F(GifTest, WrongFormatPrintsAndUnreadableSurfaceAddsNothing) {
    const int32_t half = Surface(
        8, 8, [](int32_t, int32_t) { return 0u; }, kSurfaceFormatR16Float);
    // A device that can make no texture: the surface's texture has no
    // device copy to read.
    struct NoTextures final : GpuDeviceNull {
        GpuResult CreateTexture(const GpuTextureDesc&, const void*, uint32_t, GpuTexture*) override {
            return kGpuErrorInvalidCall;
        }
    };
    NoTextures noTextures;
    // The surface meant to be unreadable is created after this switch; the half-float one was made
    // before it, with the usual device.
    SetGpuDevice(&noTextures);
    const int32_t unreadable = CreateSurface(8, 8, -1, kSurfaceFormatRGBA8Unorm);
    const int32_t gif = Open(8, 8);
    EXPECT_EQ(AddFixed(gif, half, 1), -1);
    // One line exactly: the wrong format is reported once, and the unreadable surface below is
    // skipped without failing the call.
    ASSERT_EQ(m_lines.size(), 1u);
    EXPECT_EQ(
        m_lines[0],
        "gif_add_surface - can't add surface with format surface_r16float, must be surface_rgba8unorm\n");
    EXPECT_EQ(AddFixed(gif, unreadable, 1), 0);
    // Surfaces are reset while the device they were created with is still installed. The device is
    // then uninstalled because noTextures is a local that ends with this test, before TearDown
    // runs.
    Surfaces_ResetState();
    SetGpuDevice(nullptr);
    EXPECT_EQ(GetGifRecorder(gif)->ImageCount, 0);
    // A file of no frames: the screen and the trailer only.
    std::string bytes;
    const DecodedGif decoded = SaveAndDecode(gif, &bytes);
    EXPECT_TRUE(decoded.frames.empty());
    // Only the first three letters are checked, so either GIF version is accepted for a file
    // without frames.
    EXPECT_EQ(bytes.substr(0, 3), "GIF");
    EXPECT_EQ(static_cast<uint8_t>(bytes.back()), 0x3B);
}

// ---- Saving -------------------------------------------------------------------------------

TEST_F(GifTest, SaveWritesTheFileAndFreesTheBuffer) {
    // The process id in the name keeps test runs going on at the same time out of each other's
    // folder.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("gif_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    SetSaveAreaFolder(folder.c_str());
    const int32_t surface = Surface(16, 16, [](int32_t x, int32_t y) {
        return Rgb(static_cast<uint32_t>(x * 16), static_cast<uint32_t>(y * 16), 0);
    });

    const int32_t gif = Open(16, 16);
    EXPECT_EQ(AddFixed(gif, surface, 9), 0);
    // UserData holds the buffer index stored in a pointer-sized value, not an address, so it is
    // cast back and must not be dereferenced. It is read before saving because the recorder is
    // gone afterwards.
    const int32_t bufferIndex =
        static_cast<int32_t>(reinterpret_cast<intptr_t>(GetGifRecorder(gif)->UserData));
    // The test creates just the top folder, so saving has to make "shots" itself.
    EXPECT_EQ(Call(F_GifSave, {Real(gif), Str("shots/clip.gif")}), 0);
    EXPECT_EQ(GetGifRecorder(gif), nullptr);
    // gif_save deletes the buffer once it is done, whereas gif_save_buffer hands it to the caller.
    EXPECT_EQ(GetBufferByIndex(bufferIndex), nullptr);
    std::ifstream file(folder / "shots" / "clip.gif", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.substr(0, 6), "GIF89a");
    const DecodedGif decoded = Decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ASSERT_EQ(decoded.frames.size(), 1u);
    EXPECT_EQ(decoded.frames[0].delay, 9);

    // A name with no place in the save area: failure, and the recording and
    // its buffer are gone all the same.
    const int32_t failing = Open(16, 16);
    EXPECT_EQ(AddFixed(failing, surface, 9), 0);
    const int32_t failingBuffer =
        static_cast<int32_t>(reinterpret_cast<intptr_t>(GetGifRecorder(failing)->UserData));
    EXPECT_EQ(Call(F_GifSave, {Real(failing), Str("../outside.gif")}), -1);
    EXPECT_EQ(GetGifRecorder(failing), nullptr);
    EXPECT_EQ(GetBufferByIndex(failingBuffer), nullptr);
    // The refused name must not have produced a file beside the save folder either.
    EXPECT_FALSE(std::filesystem::exists(folder.parent_path() / "outside.gif"));
    std::filesystem::remove_all(folder);
}

TEST_F(GifTest, FinishingWithoutItsBufferReportsFailure) {
    const int32_t surface = Surface(16, 16, [](int32_t, int32_t) { return Rgb(9, 9, 9); });
    // Both ways of finishing are tried after the recorder's buffer is deleted behind its back.
    // Each must return -1 and still free the recorder's slot.
    for (BuiltinRoutine finish : {F_GifSaveBuffer, F_GifSave}) {
        const int32_t gif = Open(16, 16);
        EXPECT_EQ(AddFixed(gif, surface, 3), 0);
        ASSERT_TRUE(DeleteBufferByIndex(
            static_cast<int32_t>(reinterpret_cast<intptr_t>(GetGifRecorder(gif)->UserData))));
        if (finish == F_GifSave)
            EXPECT_EQ(Call(F_GifSave, {Real(gif), Str("lost.gif")}), -1);
        else
            EXPECT_EQ(Call(F_GifSaveBuffer, {Real(gif)}), -1);
        EXPECT_EQ(GetGifRecorder(gif), nullptr);
    }
}

} // namespace
