// The surface table and target stack on a real GL context: drawing into a
// set surface lands in its texture, the built-ins read and save its pixels,
// and the device levels follow the target stack.
#include "Graphics/Surfaces.h"
#include "../Core/RuntimeTestSupport.h"
#include "GlRendererTestSupport.h"
#include "Graphics/Bitmap.h"
#include "Graphics/GraphicsDevice.h"
#include "Graphics/GraphicsRenderTarget.h"
#include "Graphics/GraphicsTargetClear.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Platform/MemoryManager.h"
#include "Run/SurfaceBuiltins.h"
#include "Storage/SaveArea.h"
#include "SurfaceTestSupport.h"

#include <png.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace runtime_test;

// Makes surfaces of known colour and checks what comes back through getpixel, saved PNG files,
// screenshots and the state queries. Built-ins are called by name through the row table, so a test
// takes the same route as a caller of the routine, while ids, the target stack and the device
// level are read directly. The surface table, target stack, ready flag and save folder are global,
// so the fixture sets them up before a test and puts them back afterwards, with the base fixture
// going up first and down last.
constexpr int32_t kSurfaceRef = 0x8000004;

// Scans the table for an exact name match. A miss is recorded with ADD_FAILURE, which does not
// stop the test, and the caller then gets nullptr.
BuiltinRoutine SurfaceRoutine(const char* name) {
    for (const BuiltinRow& row : kSurfaceBuiltins)
        if (std::strcmp(row.name, name) == 0) return row.routine;
    ADD_FAILURE() << "no row " << name;
    return nullptr;
}

struct DecodedPng {
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> pixels; // RGBA, red in the low byte
};

// Decodes with libpng's simplified API. The size is filled in last, so any failure leaves it 0 x 0
// and a caller must assert the width before indexing the pixels.
DecodedPng ReadPng(const std::filesystem::path& path) {
    DecodedPng out;
    png_image image;
    // libpng needs the struct zeroed and its version set before the read begins.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return out;
    // Must come before the resize: PNG_IMAGE_SIZE is computed from the requested format. An 8 x 6
    // image gives 192 bytes, so 48 words.
    image.format = PNG_FORMAT_RGBA;
    out.pixels.resize(PNG_IMAGE_SIZE(image) / 4);
    // Row stride 0 means tightly packed rows, so pixel (x, y) is at y * width + x.
    if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) return {};
    out.width = image.width;
    out.height = image.height;
    return out;
}

class SurfacesGlTest : public GlRendererTest, protected TestValues {
protected:
    void SetUp() override {
        GlRendererTest::SetUp();
        BeginRuntimeTest();
        Surfaces_ResetState();
        GraphicsDevice().deviceReady = true;
        // The process id keeps test processes running at the same time out of each other's folder.
        m_folder = std::filesystem::temp_directory_path() / ("surfaces_test_" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_folder);
        // The pointer is into m_folder, which stays unchanged until TearDown has replaced it with
        // nullptr.
        SetSaveAreaFolder(m_folder.c_str());
    }
    void TearDown() override {
        surface_test::ResetSurfaces();
        ResetRenderTargets();
        GraphicsDevice().deviceReady = false;
        SetSaveAreaFolder(nullptr);
        // With an error_code, remove_all reports a file system error there instead of throwing out
        // of TearDown.
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
        m_values.clear();
        EndRuntimeTest();
        GlRendererTest::TearDown();
    }

    // A surface of that size cleared to the colour (0xAABBGGRR).
    int32_t ClearedSurface(int32_t w, int32_t h, uint32_t colour, int32_t format = kSurfaceFormatRGBA8Unorm) {
        // The checks below are EXPECT_ because ASSERT_ returns without a value and cannot be used
        // in a function that returns the id.
        const int32_t id = CreateSurface(w, h, -1, format);
        EXPECT_TRUE(SurfaceSetTarget(0, id, -1));
        // Clears whatever target is current, so it has to stand between setting the surface and
        // resetting it.
        ClearRenderTargets(colour, 1.0f, 0, kClearColour);
        EXPECT_TRUE(SurfaceResetTarget());
        return id;
    }
    double Call(const char* name, const std::vector<RValue*>& values) {
        return CallRoutine(SurfaceRoutine(name), values);
    }

    std::filesystem::path m_folder;
};

TEST_F(SurfacesGlTest, AClearedTargetReadsBackWithAndWithoutAlpha) {
    const int32_t s = ClearedSurface(64, 64, 0xFF0000FFu);
    EXPECT_EQ(s, 0);
    // 4278190335 is 0xFF0000FF, the clear colour with its alpha byte; without alpha the same pixel
    // is 0x0000FF, or 255.
    EXPECT_EQ(Call("surface_getpixel_ext", {Ref(kSurfaceRef, s), Real(10), Real(10)}), 4278190335.0);
    EXPECT_EQ(Call("surface_getpixel", {Ref(kSurfaceRef, s), Real(10), Real(10)}), 255.0);
    // Outside the surface a pixel reads as 0.
    EXPECT_EQ(Call("surface_getpixel_ext", {Ref(kSurfaceRef, s), Real(64), Real(0)}), 0.0);
    // The target stack is empty again and level 0 is current.
    EXPECT_EQ(GetSurfaceStackCount(), 0);
    EXPECT_EQ(CurrentRenderTargetIndex(), 0);
}

TEST_F(SurfacesGlTest, TheSameSurfaceTwicePushesTwoEntriesAndOneLevel) {
    const int32_t s = CreateSurface(8, 8, -1, kSurfaceFormatRGBA8Unorm);
    ASSERT_TRUE(SurfaceSetTarget(0, s, -1));
    ASSERT_TRUE(SurfaceSetTarget(0, s, -1));
    EXPECT_EQ(GetSurfaceStackCount(), 2);
    // The second push finds the surface already current, so the stack grows to 2 while the device
    // level stays at 1. The first reset therefore drops an entry without leaving that level.
    EXPECT_EQ(CurrentRenderTargetIndex(), 1);
    ASSERT_TRUE(SurfaceResetTarget());
    EXPECT_EQ(CurrentRenderTargetIndex(), 1);
    EXPECT_EQ(GetSurfaceTarget(), s);
    ASSERT_TRUE(SurfaceResetTarget());
    EXPECT_EQ(CurrentRenderTargetIndex(), 0);
    EXPECT_EQ(GetSurfaceTarget(), -1);
}

TEST_F(SurfacesGlTest, SavedAndCurrentTargetsCannotBeFreedOrResized) {
    const int32_t a = CreateSurface(8, 8, -1, kSurfaceFormatRGBA8Unorm);
    const int32_t b = CreateSurface(8, 8, -1, kSurfaceFormatRGBA8Unorm);
    ASSERT_TRUE(SurfaceSetTarget(0, a, -1));
    ASSERT_TRUE(SurfaceSetTarget(0, b, -1));
    const std::string freeMessage =
        "Surface in use via surface_set_target(). It can not be freed until it has "
        "been removed from the surface stack.";
    // Surface a lies under b in the stack, so the refusal has to take saved entries into account
    // and not just the current target.
    EXPECT_NE(RaisedBy([&] { Call("surface_free", {Ref(kSurfaceRef, a)}); }).find(freeMessage),
              std::string::npos);
    EXPECT_NE(RaisedBy([&] { ResizeSurface(a, 4, 4); }).find("It can not be resized"), std::string::npos);
    EXPECT_TRUE(SurfaceExists(a));
    ASSERT_TRUE(SurfaceResetTarget());
    ASSERT_TRUE(SurfaceResetTarget());
    // The same call goes through once both entries are off the stack.
    Call("surface_free", {Ref(kSurfaceRef, a)});
    EXPECT_FALSE(SurfaceExists(a));
}

TEST_F(SurfacesGlTest, ResizingMakesAnRgba8SurfaceOfTheNewSize) {
    const int32_t s = CreateSurface(8, 8, -1, kSurfaceFormatR16Float);
    EXPECT_EQ(GetSurfaceFormat(s), kSurfaceFormatR16Float);
    // The id survives the resize; the size and format behind it are replaced.
    ASSERT_TRUE(ResizeSurface(s, 20, 10));
    EXPECT_EQ(GetSurfaceFormat(s), kSurfaceFormatRGBA8Unorm);
    EXPECT_EQ(GetSurfaceWidth(s), 20);
    EXPECT_EQ(GetSurfaceHeight(s), 10);
}

TEST_F(SurfacesGlTest, SavePartHalfOutsideIsFullSizeAndTransparentOutside) {
    const int32_t s = ClearedSurface(8, 8, 0xFF00FF00u);
    // The region covers x 4 to 11 and y -2 to 3 of an 8 x 8 surface.
    Call("surface_save_part", {Ref(kSurfaceRef, s), Str("part.png"), Real(4), Real(-2), Real(8), Real(6)});
    const DecodedPng png = ReadPng(m_folder / "part.png");
    ASSERT_EQ(png.width, 8u);
    ASSERT_EQ(png.height, 6u);
    for (uint32_t y = 0; y < 6; ++y)
        for (uint32_t x = 0; x < 8; ++x) {
            // Output pixel (3, 2) is surface pixel (7, 0), the last column that exists; output
            // column 4 would be surface column 8, and output rows 0 and 1 lie above the surface.
            const bool inside = x < 4 && y >= 2;
            EXPECT_EQ(png.pixels[y * 8 + x], inside ? 0xFF00FF00u : 0u) << x << "," << y;
        }
    // Wholly outside: nothing is written.
    Call("surface_save_part", {Ref(kSurfaceRef, s), Str("none.png"), Real(8), Real(8), Real(2), Real(2)});
    EXPECT_FALSE(std::filesystem::exists(m_folder / "none.png"));
    Call("surface_save", {Ref(kSurfaceRef, s), Str("whole.png")});
    const DecodedPng whole = ReadPng(m_folder / "whole.png");
    ASSERT_EQ(whole.width, 8u);
    EXPECT_EQ(whole.pixels[63], 0xFF00FF00u);
}

TEST_F(SurfacesGlTest, AScreenshotHalfOutsideIsFullSizeWithZerosOutside) {
    const int32_t s = ClearedSurface(8, 8, 0xFF00FF00u);
    TBitmap* shot = GR_Surface_Screenshot_Part(s, 4, -2, 8, 6);
    ASSERT_NE(shot, nullptr);
    EXPECT_EQ(shot->GetWidth(), 8);
    EXPECT_EQ(shot->GetHeight(), 6);
    EXPECT_EQ(shot->GetFormat(), 7);
    uint8_t* row = nullptr;
    int32_t pitch = 0;
    shot->LockRows(0, &row, &pitch);
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 8; ++x) {
            uint32_t pixel;
            // Pitch counts bytes, so the row offset is added to a byte pointer and the pixel is
            // copied out as a word.
            std::memcpy(&pixel, row + y * pitch + x * 4, 4);
            const bool inside = x < 4 && y >= 2;
            EXPECT_EQ(pixel, inside ? 0xFF00FF00u : 0u) << x << "," << y;
        }
    // The caller owns the returned bitmap.
    delete shot;
    // Wholly outside: all zero, still the requested size.
    TBitmap* outside = GR_Surface_Screenshot_Part(s, 20, 20, 2, 3);
    ASSERT_NE(outside, nullptr);
    EXPECT_EQ(outside->GetHeight(), 3);
    delete outside;
    // Another format, a missing surface: no bitmap.
    const int32_t half = CreateSurface(4, 4, -1, kSurfaceFormatR16Float);
    EXPECT_EQ(GR_Surface_Screenshot_Part(half, 0, 0, 4, 4), nullptr);
    EXPECT_EQ(GR_Surface_Screenshot_Part(99, 0, 0, 4, 4), nullptr);
}

TEST_F(SurfacesGlTest, TooLargeASurfaceIsRefusedBeforeAllocation) {
    // One past the limit in width alone is enough for a refusal, and no table entry may be left
    // behind.
    EXPECT_EQ(CreateSurface(kMaxDeviceTextureSide + 1, 4, -1, kSurfaceFormatRGBA8Unorm), -1);
    EXPECT_EQ(Surface_CountLive(), 0);
}

} // namespace
