// Pixel transfers between device textures and memory: the calls the
// recording device sees for region writes; reads, depth transfers and the
// copy by quad on a real GL context (SDL's offscreen driver); the format
// answers without a device; the stand-in surfaces' reads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Core/RValue.h"
#include "GlRendererTestSupport.h"
#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsDevice.h"
#include "Graphics/GraphicsMatrix.h"
#include "Graphics/GraphicsPixelTransfer.h"
#include "Graphics/GraphicsRenderState.h"
#include "Graphics/GraphicsStateCache.h"
#include "Graphics/GraphicsTexture.h"
#include "Graphics/Surfaces.h"
#include "Platform/Graphics/GpuDeviceGl.h"
#include "Platform/Graphics/GpuDeviceRecording.h"
#include "Platform/MemoryManager.h"
#include "Platform/Window/PlatformWindow.h"
#include "SurfaceTestSupport.h"

namespace {

// A w x h RGBA8 record whose pixel (x, y) is x + 16 y, opaque.
DeviceTexture* NumberedTexture(int32_t w, int32_t h) {
    // The formula gives each texel its own value as long as the width is at most 16, so a shifted
    // or swapped texel shows up in a comparison. Texel (3, 2), for instance, is 0xFF000000 + 3 +
    // 32 = 0xFF000023.
    std::vector<uint32_t> pixels(static_cast<size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            pixels[static_cast<size_t>(y) * w + x] = 0xFF000000u + x + 16u * y;
    return CreateDeviceTextureFromPixels(pixels.data(), static_cast<uint32_t>(pixels.size() * 4), w, h,
                                         nullptr, kTextureFormatRGBA8);
}

// The value NumberedTexture stores at (x, y), computed apart from the texture so that expectations
// can name a source texel directly.
uint32_t Numbered(int32_t x, int32_t y) {
    return 0xFF000000u + static_cast<uint32_t>(x) + 16u * static_cast<uint32_t>(y);
}

// Runs the transfer code against a device that writes its calls down as text lines, so a test can
// check which updates were issued without a GL context.
class PixelTransferRecordingTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetGpuDevice(&m_device);
        Batch_ResetState();
    }
    void TearDown() override {
        // The texture goes first, while the device that made its objects is still the current one.
        // The device is then unset because it is a member and dies with the fixture.
        FreeDeviceTexture(m_texture);
        SetGpuDevice(nullptr);
        Batch_ResetState();
    }
    GpuDeviceRecording m_device;
    DeviceTexture* m_texture = nullptr;
};

TEST_F(PixelTransferRecordingTest, RegionWritesAreOneUpdateInsideAndRowByRowOverAnEdge) {
    struct Case {
        int32_t x, y, w, h;
        // The order counts too: the vectors are compared element by element, so clipped rows must
        // arrive from top to bottom.
        std::vector<std::string> updates; // "mip x y w h" of each update
    };
    // A block that fits goes out as one rectangle. One that crosses an edge is sent as one update
    // of height 1 for each visible row: {-2, 1, 4, 3} covers columns -2..1, of which 0 and 1
    // exist, so rows 1, 2 and 3 each give an update two wide at x 0.
    const Case cases[] = {
        {2, 2, 4, 4, {"0 2 2 4 4"}},
        {0, 0, 8, 8, {"0 0 0 8 8"}},
        {-2, 1, 4, 3, {"0 0 1 2 1", "0 0 2 2 1", "0 0 3 2 1"}}, // over the left edge
        {6, -1, 4, 3, {"0 6 0 2 1", "0 6 1 2 1"}},              // over the top and right edges
        {5, 7, 2, 3, {"0 5 7 2 1"}},                            // over the bottom edge
        {8, 0, 2, 2, {}},                                       // entirely outside
        {-3, -3, 3, 3, {}},
        {1, 1, 0, 2, {}},
    };
    m_texture = CreateDeviceTexture(8, 8, 0, 0, kTextureFormatRGBA8);
    ASSERT_TRUE(EnsureDeviceObjects(m_texture));
    // 64 texels are enough for the largest case, the full 8 x 8 write. The contents don't matter
    // here, since only the recorded rectangles are compared.
    const std::vector<uint32_t> block(64, 0xFFFFFFFFu);
    for (const Case& c : cases) {
        // Without this, the lines of earlier cases and of the texture's creation would be counted
        // for the current case.
        m_device.ClearLines();
        WriteTextureRegion(block.data(), m_texture, c.x, c.y, c.w, c.h);
        std::vector<std::string> updates;
        // Cutting off the call name and the texture id leaves just the mip and the rectangle, the
        // form used in the table.
        const std::string prefix = "UpdateTexture " + std::to_string(m_texture->colour.id) + " ";
        for (const std::string& line : m_device.Lines())
            if (line.rfind("UpdateTexture", 0) == 0) updates.push_back(line.substr(prefix.size()));
        EXPECT_EQ(updates, c.updates) << c.x << "," << c.y << " " << c.w << "x" << c.h << "\n"
                                      << m_device.Text();
    }
}

TEST(PixelTransferFormatTest, WithoutADeviceSevenFormatsAreSupported) {
    ASSERT_FALSE(GraphicsDevice().deviceReady);
    // The range runs past the accepted values on both sides, so refusals are checked as well,
    // including the gaps at 7, 8 and 11.
    for (int32_t format = -1; format <= 17; ++format) {
        const bool expected = format == 6 || format == 9 || format == 10 || (format >= 12 && format <= 15);
        EXPECT_EQ(IsDeviceFormatSupported(format), expected) << format;
    }
}

TEST(PixelTransferClipTest, ClippedRegionsAndTheirPlaceInTheBlock) {
    struct Case {
        int32_t x, y, w, h;
        bool visible;
        PixelRegionClip clip;
    };
    // A clip holds the visible rectangle in texture coordinates and the offset of its first texel
    // inside the caller's block. For {-5, -5, 10, 10} the block covers -5..4, so 5 x 5 texels from
    // (0, 0) are visible and they start at (5, 5) in the block. A region that only touches an
    // edge, such as one ending at x 0, counts as not visible.
    const Case cases[] = {
        {-5, -5, 10, 10, true, {0, 0, 5, 5, 5, 5}},
        {2, 3, 4, 4, true, {2, 3, 4, 4, 0, 0}},
        {6, 6, 10, 10, true, {6, 6, 2, 2, 0, 0}},
        {-10, 0, 10, 4, false, {}},
        {8, 0, 1, 1, false, {}},
        {0, 0, -1, 4, false, {}},
        {2147483600, 0, 100, 1, false, {}}, // sums past the 32-bit range
        {-2147483647, 0, 2147483647, 1, false, {}},
    };
    for (const Case& c : cases) {
        PixelRegionClip clip{};
        // The bounds sum must not wrap: 2147483600 + 100 is 2147483700, above the largest int32_t,
        // and the region still has to be reported as outside.
        ASSERT_EQ(ClipPixelRegion(8, 8, c.x, c.y, c.w, c.h, &clip), c.visible) << c.x << "," << c.y;
        // For a region that isn't visible only the return value is specified here; the clip's
        // contents are left unchecked.
        if (!c.visible) continue;
        EXPECT_EQ(clip.left, c.clip.left);
        EXPECT_EQ(clip.top, c.clip.top);
        EXPECT_EQ(clip.width, c.clip.width);
        EXPECT_EQ(clip.height, c.clip.height);
        EXPECT_EQ(clip.blockX, c.clip.blockX);
        EXPECT_EQ(clip.blockY, c.clip.blockY);
    }
}

// Surface reads give a block of the region's size, zeros outside the texture.
TEST(PixelTransferSurfaceTest, SurfaceReadsAreRegionSizedWithZerosOutside) {
    std::vector<uint32_t> pixels(16);
    for (uint32_t i = 0; i < 16; ++i)
        pixels[i] = 0x100u + i;
    const int32_t surface = surface_test::MakeSurface(4, 4, kSurfaceFormatRGBA8Unorm, pixels.data());
    DeviceTexture* texture = GetTextureHandle(GetSurfaceTexture(surface));
    // The region covers columns -1..1 and rows 2..4 of a 4 x 4 texture. Its first column and last
    // row are outside and read as zero; (0, 2) is element 2 * 4 + 0 = 8, hence 0x108.
    uint32_t* block = ReadSurfaceRegion(texture, -1, 2, 3, 3);
    ASSERT_NE(block, nullptr);
    const uint32_t expected[9] = {0, 0x108, 0x109, 0, 0x10C, 0x10D, 0, 0, 0};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(block[i], expected[i]) << i;
    // The block belongs to the caller, who releases it with MEMORY_FREE.
    MEMORY_FREE(block);
    // A region with no visible texel gives null, not a block of zeros, so callers have to test the
    // result.
    EXPECT_EQ(ReadSurfaceRegion(texture, 4, 0, 2, 2), nullptr);
    surface_test::ResetSurfaces();
}

// Adds the transform link, a list of textures to free and a saved feature level to the GL fixture,
// so a test can change these globals without affecting the next one.
class PixelTransferGlTest : public GlRendererTest {
protected:
    void SetUp() override {
        GlRendererTest::SetUp();
        Matrix_ResetState();
        SetTransformDeviceLink(&m_link);
        m_savedFeatureLevel = GraphicsDevice().featureLevel;
    }
    void TearDown() override {
        GraphicsDevice().featureLevel = m_savedFeatureLevel;
        // Pending draws may use the textures freed below, so the batch is flushed first. The
        // textures are in turn freed before the base class tears down the device.
        FlushBatch();
        for (DeviceTexture* texture : m_textures)
            FreeDeviceTexture(texture);
        SetTransformDeviceLink(nullptr);
        GlRendererTest::TearDown();
        Matrix_ResetState();
    }
    // Hands the pointer back so that a creation call can be wrapped in place; TearDown then frees
    // the texture even when an ASSERT leaves the test early.
    DeviceTexture* Keep(DeviceTexture* texture) {
        m_textures.push_back(texture);
        return texture;
    }
    // Reads straight from the device, bypassing the transfer functions under test. The row pitch
    // of width * 4 means it suits formats of four bytes a texel. It uses EXPECT because gtest's
    // ASSERT macros need a function returning void.
    std::vector<uint32_t> ReadAll(DeviceTexture* texture) {
        std::vector<uint32_t> texels(static_cast<size_t>(texture->width) * texture->height);
        EXPECT_EQ(m_device->ReadTexture(texture->colour, 0, 0, texture->width, texture->height, texels.data(),
                                        static_cast<uint32_t>(texture->width) * 4),
                  kGpuOk);
        return texels;
    }

    std::vector<DeviceTexture*> m_textures;
    MatricesToDevice m_link;
    int32_t m_savedFeatureLevel = 0;
};

TEST_F(PixelTransferGlTest, ReadingOverTheTopLeftCornerZeroesTheRowsAndColumnsOutside) {
    DeviceTexture* texture = Keep(NumberedTexture(8, 8));
    auto* block = static_cast<uint32_t*>(ReadTextureRegion(texture, -5, -5, 10, 10));
    ASSERT_NE(block, nullptr);
    for (int32_t y = 0; y < 10; ++y)
        for (int32_t x = 0; x < 10; ++x) {
            // The block's origin lies at texel (-5, -5), so block position (7, 9) holds texel (2,
            // 4), while anything in its first five rows or columns is zero.
            const uint32_t expected = x < 5 || y < 5 ? 0u : Numbered(x - 5, y - 5);
            ASSERT_EQ(block[y * 10 + x], expected) << x << "," << y;
        }
    MEMORY_FREE(block);
    // Over the bottom-right corner; ReadTexturePixels is the same read.
    block = static_cast<uint32_t*>(ReadTexturePixels(texture, 6, 7, 3, 2));
    ASSERT_NE(block, nullptr);
    // The region spans columns 6..8 and rows 7..8, which leaves only texels (6, 7) and (7, 7)
    // inside the 8 x 8 texture.
    const uint32_t expected[6] = {Numbered(6, 7), Numbered(7, 7), 0, 0, 0, 0};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(block[i], expected[i]) << i;
    MEMORY_FREE(block);
}

TEST_F(PixelTransferGlTest, ARegionEntirelyOutsideOrWithoutATextureReadsNull) {
    DeviceTexture* texture = Keep(NumberedTexture(8, 8));
    // Column 8 is the first one past the right edge; the next region ends exactly where the
    // texture begins. Both share no texel with it.
    EXPECT_EQ(ReadTextureRegion(texture, 8, 0, 4, 4), nullptr);
    EXPECT_EQ(ReadTextureRegion(texture, -4, -4, 4, 4), nullptr);
    EXPECT_EQ(ReadTextureRegion(texture, 0, 0, 0, 0), nullptr);
    EXPECT_EQ(ReadTextureRegion(nullptr, 0, 0, 1, 1), nullptr);
}

TEST_F(PixelTransferGlTest, FormatsOfOtherPixelSizesReadWholePixels) {
    // An r8 target: one byte a pixel.
    DeviceTexture* texture = Keep(CreateDeviceTexture(4, 2, 0, kDeviceTextureRenderTarget, kTextureFormatR8));
    ASSERT_TRUE(EnsureDeviceObjects(texture));
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    WriteTextureRegion(bytes, texture, 0, 0, 4, 2);
    auto* block = static_cast<uint8_t*>(ReadTextureRegion(texture, 1, -1, 2, 3));
    ASSERT_NE(block, nullptr);
    // Rows -1..1 of columns 1..2 are read: the row above the texture gives two zeros, then come 2,
    // 3 and 6, 7. Offsets counted in four-byte texels would pick the wrong bytes.
    const uint8_t expected[6] = {0, 0, 2, 3, 6, 7};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(block[i], expected[i]) << i;
    MEMORY_FREE(block);
}

TEST_F(PixelTransferGlTest, AWriteOverAnEdgeStoresOnlyTheVisiblePart) {
    DeviceTexture* texture = Keep(NumberedTexture(4, 4));
    ASSERT_TRUE(EnsureDeviceObjects(texture));
    // A 3 x 3 block at (-1, 2): its columns 1..2 of rows 0..1 land.
    const uint32_t block[9] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8};
    WriteTextureRegion(block, texture, -1, 2, 3, 3);
    const std::vector<uint32_t> texels = ReadAll(texture);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x) {
            uint32_t expected = Numbered(x, y);
            // Block column 1 lands on texture column 0, hence the + 1. Texel (1, 3) takes element
            // 1 * 3 + 2 = 5, which is 0xA5; the block's last row would be texture row 4 and is
            // dropped.
            if (y >= 2 && x <= 1) expected = block[(y - 2) * 3 + x + 1];
            EXPECT_EQ(texels[static_cast<size_t>(y) * 4 + x], expected) << x << "," << y;
        }
    // The surface services read a texture with a device copy from the device,
    // not from its CPU pixels.
    uint32_t* read = ReadSurfaceRegion(texture, 0, 2, 1, 1);
    ASSERT_NE(read, nullptr);
    // The texture was created with 0xFF000020 at (0, 2), so 0xA1 can only come from the later
    // device write.
    EXPECT_EQ(read[0], 0xA1u);
    MEMORY_FREE(read);
}

TEST_F(PixelTransferGlTest, DepthWritesClampAndKeepTheStencilByte) {
    DeviceTexture* texture = Keep(CreateDeviceTexture(2, 2, 0, 0, kTextureFormatDepth));
    ASSERT_TRUE(EnsureDeviceObjects(texture));
    // Each word holds the stencil in its top byte and a 24-bit depth below it. The differing top
    // bytes show whether a depth write leaves them alone.
    const uint32_t start[4] = {0xAB000000u, 0x12800000u, 0x00000000u, 0xFF123456u};
    m_device->UpdateTexture(texture->colour, 0, 0, 0, 2, 2, start, 8);
    const float depths[4] = {1.5f, 0.5f, -2.0f, 0.0f};

    GraphicsDevice().featureLevel = 0xA000; // a device that cannot write depth
    EXPECT_FALSE(WriteDepthTexture(depths, texture));
    // A refused write must leave the texels as they were, not just return false.
    EXPECT_EQ(ReadAll(texture)[0], start[0]);

    GraphicsDevice().featureLevel = kFeatureLevel11_0;
    ASSERT_TRUE(WriteDepthTexture(depths, texture));
    const std::vector<uint32_t> texels = ReadAll(texture);
    // 1.5 clamps to 1, the full 24-bit value 0xFFFFFF, and the stencil 0xAB stays. Likewise -2
    // clamps to 0.
    EXPECT_EQ(texels[0], 0xABFFFFFFu);
    EXPECT_EQ(texels[1], 0x127FFFFFu); // 0.5 x 16777215 truncated
    EXPECT_EQ(texels[2], 0x00000000u);
    EXPECT_EQ(texels[3], 0xFF000000u);

    float* read = ReadDepthTexture(texture);
    ASSERT_NE(read, nullptr);
    EXPECT_FLOAT_EQ(read[0], 1.0f);
    // The stored depth is 8388607 / 16777215, slightly under one half because of the truncation,
    // so this needs a tolerance.
    EXPECT_NEAR(read[1], 0.5f, 1e-6);
    EXPECT_FLOAT_EQ(read[2], 0.0f);
    MEMORY_FREE(read);
    // A colour texture is no depth texture.
    DeviceTexture* colour = Keep(NumberedTexture(2, 2));
    EXPECT_EQ(ReadDepthTexture(colour), nullptr);
    EXPECT_FALSE(WriteDepthTexture(depths, colour));
}

TEST_F(PixelTransferGlTest, CopyByQuadDrawsTheSourceRegionAndRestoresTheState) {
    DeviceTexture* source = Keep(NumberedTexture(8, 8));
    DeviceTexture* target =
        Keep(CreateDeviceTexture(8, 8, 0, kDeviceTextureRenderTarget, kTextureFormatRGBA8));
    ASSERT_TRUE(EnsureDeviceObjects(target));
    const float clear[4] = {0, 0, 0, 0};
    m_device->ClearRenderTarget(target->colour, clear);
    m_device->SetRenderTargets(&target->colour, 1, GpuTexture{});
    // Blending, depth testing and culling would each be able to alter or discard the quad's
    // pixels; with them off the source texels must arrive unchanged.
    g_RenderStateManager.SetRenderState(RS_BLENDENABLE, 0);
    g_RenderStateManager.SetRenderState(RS_ZTESTENABLE, 0);
    g_RenderStateManager.SetRenderState(RS_CULLMODE, 0);
    SetDeviceViewport(0, 0, 8, 8);
    Matrix view;
    GetMatrix(kMatrixView, view);

    CopyTextureByQuad(target, 1, 2, source, 4, 3, 3, 2);
    const std::vector<uint32_t> texels = ReadAll(target);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x) {
            const bool inside = x >= 1 && x < 4 && y >= 2 && y < 4;
            // The copy moves the 3 x 2 region at (4, 3) to (1, 2), so a target pixel maps back by
            // (+3, +1): (1, 2) shows source texel (4, 3), 0xFF000034. Pixels around it keep the
            // cleared zero.
            const uint32_t expected = inside ? Numbered(x + 3, y + 1) : 0u;
            EXPECT_EQ(texels[static_cast<size_t>(y) * 8 + x], expected) << x << "," << y;
        }
    Matrix after;
    GetMatrix(kMatrixView, after);
    // The quad needs its own transforms, so the caller's view matrix has to be back afterwards,
    // bit for bit.
    EXPECT_EQ(std::memcmp(&view, &after, sizeof view), 0);
    EXPECT_EQ(GetDeviceScissor().w, 8);
}

TEST_F(PixelTransferGlTest, BackbufferPixelsAreReadFromTheScreenTexture) {
    RValueHolder value;
    FreeDefaultTextures();
    EXPECT_FALSE(ReadBackbufferPixel(0, 0, value)); // no ScreenTexture
    EXPECT_EQ(value.val, 0.0);
    CreateDefaultTextures();
    DeviceTexture* screen = GetScreenTexture();
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(EnsureDeviceObjects(screen));
    const float red[4] = {1, 0, 0, 1};
    m_device->ClearRenderTarget(screen->colour, red);
    ASSERT_TRUE(ReadBackbufferPixel(0, 0, value));
    // Red fills the lowest byte and alpha the highest, so opaque red reads as 0xFF0000FF, returned
    // as a double.
    EXPECT_EQ(value.val, static_cast<double>(0xFF0000FFu));
    // The width itself is the first column outside. The failed read also resets the value to 0,
    // replacing the red left by the call before.
    EXPECT_FALSE(ReadBackbufferPixel(screen->width, 0, value));
    EXPECT_EQ(value.val, 0.0);
    // Starting from -1 shows that the call really stores the format.
    int32_t format = -1;
    void* block = ReadScreenRegion(0, 0, 1, 1, &format);
    EXPECT_EQ(format, kTextureFormatRGBA8);
    MEMORY_FREE(block);
}

} // namespace
