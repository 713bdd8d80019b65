// Device textures on a real GL context (SDL's offscreen driver on the
// software rasteriser), read back level by level: generated mip chains,
// rgba4 images, block-compressed image chains and PNG images decoded on
// first use.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "GlRendererTestSupport.h"
#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsDevice.h"
#include "Graphics/GraphicsRenderState.h"
#include "Graphics/GraphicsRenderTarget.h"
#include "Graphics/GraphicsStateCache.h"
#include "Graphics/GraphicsTexture.h"
#include "Graphics/ImageDecoders.h"
#include "Platform/Graphics/GpuDeviceGl.h"
#include "Platform/MemoryManager.h"
#include "Platform/Window/PlatformWindow.h"

namespace {

// Tests run on the device the base fixture supplies, m_device. Records pass through Keep as they
// are created, so TearDown can free them even when an assertion has ended the test early.
class DeviceTextureGlTest : public GlRendererTest {
protected:
    void SetUp() override {
        GlRendererTest::SetUp();
        ResetRenderTargets();
        // The size limit is worked out from the feature level, so the level has to be set before
        // UpdateMaxTextureSize runs.
        GraphicsDevice().featureLevel = kFeatureLevel11_0;
        UpdateMaxTextureSize();
    }
    void TearDown() override {
        // The records go before the base fixture's teardown, while the device holding their
        // textures is still set up.
        for (DeviceTexture* t : m_made)
            FreeDeviceTexture(t);
        GlRendererTest::TearDown();
        // The feature level and the limit derived from it are global, so both go back to their
        // starting state for the next test.
        GraphicsDevice().featureLevel = 0;
        UpdateMaxTextureSize();
    }
    DeviceTexture* Keep(DeviceTexture* t) {
        // Null is passed through but not stored, so the caller can assert on the result and
        // TearDown never meets a null entry.
        if (t != nullptr) m_made.push_back(t);
        return t;
    }
    // Reads one level back from the GPU. w and h receive the size of that level, not of the
    // texture, and the buffer is sized from the device's own format, so block-compressed levels
    // come back as raw blocks.
    std::vector<uint8_t> Level(const DeviceTexture* t, int32_t mip, int32_t* w, int32_t* h) {
        GpuTextureDesc desc;
        // EXPECT rather than ASSERT, because gtest's fatal assertions cannot be used in a function
        // that returns a value.
        EXPECT_TRUE(m_device->TextureDesc(t->colour, &desc));
        *w = GpuMipSide(desc.width, mip);
        *h = GpuMipSide(desc.height, mip);
        std::vector<uint8_t> bytes(static_cast<size_t>(GpuLevelBytes(desc.format, *w, *h)));
        EXPECT_EQ(m_device->ReadTextureLevel(t->colour, mip, bytes.data(), bytes.size()), kGpuOk) << mip;
        return bytes;
    }
    // The record takes over the blob it is created from, so the bytes have to sit in a memory
    // manager allocation and not in a vector or a constant.
    static uint8_t* Blob(const void* bytes, size_t size) {
        auto* blob = static_cast<uint8_t*>(MEMORY_ALLOC(size));
        std::memcpy(blob, bytes, size);
        return blob;
    }

    std::vector<DeviceTexture*> m_made;
};

TEST_F(DeviceTextureGlTest, GeneratedMipsAverageTheLevelAbove) {
    DeviceTexture* t = Keep(CreateDeviceTexture(256, 64, 0, kDeviceTextureWantsMips, kTextureFormatRGBA8));
    // Each channel follows its own formula, so swapped channels or shifted rows would show up.
    // Texel (3, 2) gets red 27, green 3 ^ 2 = 1, blue 6 and alpha 255 - 3 = 252.
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 256; ++x)
            t->pixels[y * 256 + x] = (x * 7 + y * 3) % 256 | ((x ^ y) & 0xFF) << 8 | ((x * y) % 251) << 16 |
                                     (255u - (x % 17)) << 24;
    EnsureDeviceObjects(t, false, 2, nullptr, 0, 0);
    ASSERT_TRUE(t->colour);
    ASSERT_EQ(t->levels, 9);
    GpuTextureDesc desc;
    ASSERT_TRUE(m_device->TextureDesc(t->colour, &desc));
    ASSERT_EQ(desc.mipLevels, 9);
    // Both sides halve until they reach 1. The height gets there at level 6, after which the width
    // goes on alone from 4 to 2 to 1, giving nine levels for a longest side of 256.
    const int32_t sizes[9][2] = {{256, 64}, {128, 32}, {64, 16}, {32, 8}, {16, 4},
                                 {8, 2},    {4, 1},    {2, 1},   {1, 1}};
    int32_t w = 0;
    int32_t h = 0;
    std::vector<uint8_t> above = Level(t, 0, &w, &h);
    EXPECT_EQ(std::memcmp(above.data(), t->pixels, above.size()), 0);
    int32_t aw = w;
    int32_t ah = h;
    // A level is checked against the one read back just before it, not against the source pixels,
    // so the rounding of earlier levels is already part of the expected value.
    for (int32_t mip = 1; mip < 9; ++mip) {
        const std::vector<uint8_t> level = Level(t, mip, &w, &h);
        ASSERT_EQ(w, sizes[mip][0]) << mip;
        ASSERT_EQ(h, sizes[mip][1]) << mip;
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                for (int32_t c = 0; c < 4; ++c) {
                    const auto at = [&](int32_t ax, int32_t ay) {
                        return static_cast<uint32_t>(above[static_cast<size_t>((ay * aw + ax) * 4 + c)]);
                    };
                    uint32_t want;
                    // A level one row high has no second row to average, and reading 2 * y + 1
                    // there would run past the buffer. Levels 7 and 8 take this branch. Both
                    // divisions drop the remainder, so 3 and 4 average to 3.
                    if (ah == 1)
                        want = (at(2 * x, 0) + at(2 * x + 1, 0)) / 2; // two texels along the row
                    else
                        want = (at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) +
                                at(2 * x + 1, 2 * y + 1)) /
                               4;
                    ASSERT_EQ(level[static_cast<size_t>((y * w + x) * 4 + c)], want)
                        << "level " << mip << " texel " << x << "," << y << " channel " << c;
                }
            }
        }
        // The texels and their width have to move on together, since the lookup above multiplies
        // the row by aw.
        above = level;
        aw = w;
        ah = h;
    }
}

TEST_F(DeviceTextureGlTest, RawKindOneIsAnRgba4Texture) {
    if (ImageKindOf("RAW \0\0\0\0", 8) != ImageKind::Raw)
        GTEST_SKIP() << "image kinds are not told apart yet";
    const uint16_t texels[4] = {0xF00F, 0x0FF0, 0x1234, 0xABCD};
    std::vector<uint8_t> bytes(16 + sizeof texels);
    // Four 4-byte fields: the magic, width 2, height 2 and kind 1. The length is given as 16
    // because the literal contains zero bytes that would end a string copy early.
    std::memcpy(bytes.data(), "RAW \x02\0\0\0\x02\0\0\0\x01\0\0\0", 16);
    std::memcpy(bytes.data() + 16, texels, sizeof texels);
    TextureImageInfo info;
    DeviceTexture* t = Keep(CreateDeviceTextureFromImage(Blob(bytes.data(), bytes.size()),
                                                         static_cast<uint32_t>(bytes.size()), &info, true));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(info.format, kTextureFormatRGBA4);
    EXPECT_EQ(info.bitsPerPixel, 16);
    // Creating the record does not decode the blob; this call makes the GPU texture that is read
    // back below.
    PrefetchDeviceTexture(t);
    ASSERT_TRUE(t->colour);
    int32_t w = 0;
    int32_t h = 0;
    const std::vector<uint8_t> level = Level(t, 0, &w, &h);
    // Four texels of two bytes make 8 bytes. A match here and in the comparison below shows that
    // the texels were uploaded without being widened to rgba8.
    ASSERT_EQ(level.size(), sizeof texels);
    EXPECT_EQ(std::memcmp(level.data(), texels, sizeof texels), 0);
}

// A DDS blob with a DXT5 chain of 8 x 8, 4 x 4, 2 x 2 and 1 x 1.
std::vector<uint8_t> Dxt5Chain() {
    // The magic takes 4 bytes and the header 124. Offsets given to put count from the start of the
    // blob, magic included.
    std::vector<uint8_t> dds(128, 0);
    const auto put = [&](size_t at, uint32_t v) { std::memcpy(dds.data() + at, &v, 4); };
    std::memcpy(dds.data(), "DDS ", 4);
    put(4, 124);
    put(8, 0x1 | 0x2 | 0x4 | 0x1000 | 0x20000 | 0x80000); // caps, height, width, format, mips, linear size
    put(12, 8);                                           // height
    put(16, 8);                                           // width
    put(20, 64);                                          // linear size of level 0
    put(28, 4);                                           // mip count
    put(76, 32);                                          // pixel format size
    put(80, 0x4);                                         // four-character code
    std::memcpy(dds.data() + 84, "DXT5", 4);
    put(108, 0x1000 | 0x400000 | 0x8); // texture, mipmap, complex
    // A 16-byte block covers 4 x 4 texels, so 8 x 8 needs four blocks and the smaller levels one
    // each. The pattern does not repeat within these 112 bytes: level 0 starts with 11 and level 1
    // with 64 * 37 + 11 = 2379, stored as 75.
    for (int32_t i = 0; i < 64 + 16 + 16 + 16; ++i)
        dds.push_back(static_cast<uint8_t>(i * 37 + 11));
    return dds;
}

TEST_F(DeviceTextureGlTest, DdsBlockChainsUploadEveryLevel) {
    if ((m_device->FormatSupport(GpuFormat::BC3Unorm) & kGpuFormatTexture2D) == 0)
        GTEST_SKIP() << "the GL driver has no S3TC textures";
    const std::vector<uint8_t> dds = Dxt5Chain();
    int32_t w = 0, h = 0, mips = 0, format = kTextureFormatRGBA8;
    if (!ReadDDSHeader(dds.data(), static_cast<uint32_t>(dds.size()), &w, &h, &mips, &format, nullptr))
        GTEST_SKIP() << "the DDS header reader is not built yet";
    TextureImageInfo info;
    DeviceTexture* t = Keep(CreateDeviceTextureFromImage(Blob(dds.data(), dds.size()),
                                                         static_cast<uint32_t>(dds.size()), &info, false));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->format, kTextureFormatBC3);
    EXPECT_EQ(t->mipCount, 4);
    // An exact comparison: passing false for the scale argument adds no kDeviceTextureNoScale to a
    // DDS record.
    EXPECT_EQ(t->flags, kDeviceTextureOwnMips);
    EXPECT_EQ(info.mipCount, 4);
    EnsureDeviceObjects(t, false, 2, nullptr, 0, 0);
    ASSERT_TRUE(t->colour);
    EXPECT_EQ(t->levels, 4);
    // Offset of the current level in the blob. It goes from 128 to 192, 208 and 224 as the level
    // sizes are added.
    size_t at = 128;
    for (int32_t mip = 0; mip < 4; ++mip) {
        const std::vector<uint8_t> level = Level(t, mip, &w, &h);
        // The 2 x 2 and 1 x 1 levels still take a whole 16-byte block, although they cover less
        // than one.
        ASSERT_EQ(level.size(), mip == 0 ? 64u : 16u) << mip;
        EXPECT_EQ(std::memcmp(level.data(), dds.data() + at, level.size()), 0) << mip;
        at += level.size();
    }
}

// A 2 x 2 RGBA PNG: red, green / blue, half-transparent white.
constexpr uint8_t kPng2x2[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49,
                               0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x06,
                               0x00, 0x00, 0x00, 0x72, 0xB6, 0x0D, 0x24, 0x00, 0x00, 0x00, 0x13, 0x49, 0x44,
                               0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0xF0, 0x1F, 0x0C, 0x81, 0x34,
                               0x08, 0x34, 0x00, 0x00, 0x49, 0x49, 0x09, 0x78, 0x28, 0xA0, 0xDB, 0x77, 0x00,
                               0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

TEST_F(DeviceTextureGlTest, PngImagesDecodeOnFirstUse) {
    int32_t w = 0;
    int32_t h = 0;
    if (!ReadPNGSize(kPng2x2, sizeof kPng2x2, &w, &h)) GTEST_SKIP() << "the PNG reader is not built yet";
    DeviceTexture* t =
        Keep(CreateDeviceTextureFromImage(Blob(kPng2x2, sizeof kPng2x2), sizeof kPng2x2, nullptr, false));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->width, 2);
    EXPECT_EQ(t->height, 2);
    EXPECT_FALSE(t->colour); // nothing decoded yet
    // Binding the texture to a stage is what decodes the blob and makes the GPU texture.
    SetTextureStage(0, t);
    ASSERT_TRUE(t->colour);
    // The last texel has alpha 128, and one such texel is enough for the image not to count as
    // opaque.
    EXPECT_FALSE(t->opaque);
    const std::vector<uint8_t> level = Level(t, 0, &w, &h);
    const std::vector<uint8_t> want = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128};
    EXPECT_EQ(level, want);
}

} // namespace

namespace {

// rgba4 texels keep blue in the low four bits, then green, red and alpha
// (B4G4R4A4): drawn onto an rgba8 target they show those colours, and a
// cleared rgba4 target holds its colour in the same layout.
class Rgba4LayoutGlTest : public DeviceTextureGlTest {
protected:
    // The batch is flushed first, while the texture and the target its vertices refer to still
    // exist. The base class then frees the records.
    void TearDown() override {
        FlushBatch();
        for (const GpuTexture target : m_targets)
            m_device->ReleaseTexture(target);
        DeviceTextureGlTest::TearDown();
    }
    // Bare device handles with no DeviceTexture record behind them, so freeing the records does
    // not release them.
    std::vector<GpuTexture> m_targets;
};

TEST_F(Rgba4LayoutGlTest, TexelsDrawAndClearWithBlueInTheLowBits) {
    if (ImageKindOf("RAW \0\0\0\0", 8) != ImageKind::Raw)
        GTEST_SKIP() << "image kinds are not told apart yet";
    struct Case {
        uint16_t texel;
        uint32_t drawn; // the rgba8 pixel, red in the low byte
    };
    // Reading 0xF00F from the low end gives blue 15, green 0, red 0 and alpha 15, hence 0xFFFF0000
    // with blue in the third byte. The cases use only 0 and 15, which widen exactly to 0 and 255.
    const Case cases[] = {{0xF00F, 0xFFFF0000u}, {0xFF00, 0xFF0000FFu}, {0xF0F0, 0xFF00FF00u}};
    constexpr int32_t kCount = static_cast<int32_t>(std::size(cases));
    std::vector<uint8_t> bytes(16 + 2 * kCount);
    std::memcpy(bytes.data(), "RAW \x03\0\0\0\x01\0\0\0\x01\0\0\0", 16);
    for (int32_t i = 0; i < kCount; ++i)
        std::memcpy(bytes.data() + 16 + 2 * i, &cases[i].texel, 2);
    DeviceTexture* t = Keep(CreateDeviceTextureFromImage(Blob(bytes.data(), bytes.size()),
                                                         static_cast<uint32_t>(bytes.size()), nullptr, true));
    ASSERT_NE(t, nullptr);
    // With blending off the target receives the texel itself, not a mix with the black it was
    // cleared to.
    g_RenderStateManager.SetRenderState(RS_BLENDENABLE, 0);
    const float black[4] = {0, 0, 0, 1};
    // The target is as wide as the texture, so pixel i shows the texel of case i.
    m_targets.push_back(BindClearedTarget(kCount, 1, black));
    // The batch memory is written through this struct, so its fields have to keep the order and
    // sizes of kVertexFormatTextured.
    struct Vertex {
        float u, v;
        uint32_t colour;
        float x, y, z;
    };
    auto* v = static_cast<Vertex*>(AllocBatchVertices(kPrimTriangleList, t, kVertexFormatTextured, 6));
    const float corners[6][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, -1}, {1, 1}, {-1, 1}};
    // The corners are positions from -1 to 1 with y pointing up, while v runs downwards: (-1, -1)
    // gets (0, 1) and (1, 1) gets (1, 0). White vertices leave the texel colour untinted.
    for (int i = 0; i < 6; ++i)
        v[i] = {(corners[i][0] + 1) / 2, (1 - corners[i][1]) / 2, 0xFFFFFFFFu,
                corners[i][0],           corners[i][1],           0.5f};
    const std::vector<uint32_t> pixels = ReadPixels(m_targets.back(), kCount, 1);
    for (int32_t i = 0; i < kCount; ++i)
        EXPECT_EQ(pixels[static_cast<size_t>(i)], cases[i].drawn) << std::hex << cases[i].texel;

    // An rgba4 target cleared to (255, 18, 52) keeps 15, 1 and 3.
    GpuTextureDesc desc;
    desc.width = 1;
    desc.height = 1;
    desc.format = GpuFormat::RGBA4Unorm;
    desc.bind = kGpuBindRenderTarget | kGpuBindShaderResource;
    GpuTexture target;
    ASSERT_EQ(m_device->CreateTexture(desc, nullptr, 0, &target), kGpuOk);
    m_targets.push_back(target);
    const float colour[4] = {1.0f, 18.0f / 255.0f, 52.0f / 255.0f, 1.0f};
    m_device->ClearRenderTarget(target, colour);
    uint16_t texel = 0;
    ASSERT_EQ(m_device->ReadTextureLevel(target, 0, &texel, sizeof texel), kGpuOk);
    // Scaled to four bits, 18 / 255 * 15 is about 1.06 and 52 / 255 * 15 about 3.06. With alpha
    // and red at 15 on top, the nibbles read F, F, 1, 3.
    EXPECT_EQ(texel, 0xFF13) << std::hex << texel;
}

} // namespace
