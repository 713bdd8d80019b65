// Device texture records over the null and recording devices: creation from
// images and pixels, the surface copy, the stage binding rules against the
// render-target levels, freeing, flushing, the mip modes and the device
// generation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../Core/RuntimeTestSupport.h"
#include "../helpers/ImageFixtures.h"
#include "Core/Exception.h"
#include "Core/Internal/LoadedGameData.h"
#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsDevice.h"
#include "Graphics/GraphicsRenderState.h"
#include "Graphics/GraphicsRenderTarget.h"
#include "Graphics/GraphicsStateCache.h"
#include "Graphics/GraphicsTexture.h"
#include "Graphics/ImageDecoders.h"
#include "Platform/Graphics/GpuDeviceRecording.h"
#include "Platform/MemoryManager.h"

namespace {

// A "RAW " blob (memory manager; the record takes it) of w x h texels.
uint8_t* RawBlob(int32_t w, int32_t h, int32_t kind, uint32_t* size, uint32_t fill = 0) {
    // Kind 1 has two bytes per texel and other kinds four. A 4 x 2 blob of kind 1 is therefore 16
    // + 16 = 32 bytes long.
    const int32_t bpp = kind == 1 ? 2 : 4;
    *size = 16 + static_cast<uint32_t>(w * h * bpp);
    auto* blob = static_cast<uint8_t*>(MEMORY_ALLOC_ZERO(*size));
    // The 16-byte header is the magic followed by width, height and kind, four bytes each. The
    // tests that spell such a header as a string rely on the same layout.
    std::memcpy(blob, "RAW ", 4);
    std::memcpy(blob + 4, &w, 4);
    std::memcpy(blob + 8, &h, 4);
    std::memcpy(blob + 12, &kind, 4);
    // Writes whole four-byte words. When an odd number of two-byte texels leaves half a word at
    // the end, it keeps the zeros of the allocation.
    for (uint32_t at = 16; at + 4 <= *size; at += 4)
        std::memcpy(blob + at, &fill, 4);
    return blob;
}

// A record frees its blob through the memory manager, so a vector's own storage cannot be handed
// over and the bytes are copied first.
uint8_t* CopyBlob(const std::vector<uint8_t>& bytes) {
    auto* blob = static_cast<uint8_t*>(MEMORY_ALLOC(bytes.size()));
    std::memcpy(blob, bytes.data(), bytes.size());
    return blob;
}

// Whether blobs are told apart by their magic yet (the image readers).
bool ImageKindsBuilt() {
    // Tests that need blobs sorted by kind ask this first and are skipped, not failed, when it
    // says no.
    return ImageKindOf("RAW \0\0\0\0", 8) == ImageKind::Raw;
}

// This has to be a macro. GTEST_SKIP returns from the function it stands in, so inside a helper
// function it would leave the helper and the test would run on.
#define SKIP_WITHOUT_IMAGE_KINDS()                                                                           \
    if (!ImageKindsBuilt()) GTEST_SKIP() << "image kinds are not told apart yet"

// Runs the texture code on a device that writes its calls down as lines, so tests can check what
// reached the device as well as the records. Records go through Keep, which hands them to TearDown
// for freeing.
class DeviceTextureTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The device must be in place before the resets, which put the shared render-target,
        // state, batch and stage data back to their starting point.
        SetGpuDevice(&m_device);
        ResetRenderTargets();
        RenderState_ResetState();
        StateCache_ResetState();
        Batch_ResetState();
        UpdateMaxTextureSize();
        ResetStageTextures();
    }
    // Targets are reset first because freeing a texture that is bound as a target can raise an
    // error. The records are freed while the recording device is still set, and the shared device
    // fields go back to 0 before the size limit is worked out again.
    void TearDown() override {
        ResetRenderTargets();
        for (DeviceTexture* t : m_made)
            FreeDeviceTexture(t);
        FreeDefaultTextures();
        SetDeviceTextureLinks({});
        SetGpuDevice(nullptr);
        GraphicsDevice().featureLevel = 0;
        GraphicsDevice().antialiasLevel = 0;
        UpdateMaxTextureSize();
        Batch_ResetState();
        StateCache_ResetState();
        RenderState_ResetState();
    }
    // Returns its argument, so a creation call can be wrapped in place.
    DeviceTexture* Keep(DeviceTexture* t) {
        m_made.push_back(t);
        return t;
    }
    // A test that frees a kept record itself must call this first, or TearDown would free the
    // record a second time.
    void Forget(DeviceTexture* t) { std::erase(m_made, t); }

    GpuDeviceRecording m_device;
    // Collects console text. Tests that go through several cases clear it before each one, so that
    // a message is not counted for the wrong case.
    runtime_test::CaptureConsole m_console;
    std::vector<DeviceTexture*> m_made;
};

TEST_F(DeviceTextureTest, ImageBlobsGiveRecordsByTheirKind) {
    SKIP_WITHOUT_IMAGE_KINDS();
    // Each row gives the blob and the scale argument, then whether a record is expected and its
    // size, format, bits and flags, and last whether the console reports an error.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool scale;
        bool record;
        int32_t width, height, format, bits;
        uint32_t flags;
        bool error;
    };
    std::vector<uint8_t> raw1(16 + 3 * 2 * 2, 0);
    std::memcpy(raw1.data(), "RAW \x03\0\0\0\x02\0\0\0\x01\0\0\0", 16);
    std::vector<uint8_t> raw0(16 + 2 * 2 * 4, 0);
    std::memcpy(raw0.data(), "RAW \x02\0\0\0\x02\0\0\0\0\0\0\0", 16);
    // The 2 x 2 header promises 16 bytes of pixels, but only four are left after the cut.
    std::vector<uint8_t> rawShort = raw0;
    rawShort.resize(20); // the header promises more pixels than follow
    // This blob and the next two have just enough bytes to be recognised by their magic, and
    // nothing that can be decoded.
    const std::vector<uint8_t> gif = {'G', 'I', 'F', '8'};
    const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0, 0};
    const std::vector<uint8_t> dds = {'D', 'D', 'S', ' ', 0, 0, 0, 0};
    const std::vector<uint8_t> unknown = {'B', 'M', 0, 0, 0, 0};
    const std::vector<uint8_t> scalable = {0x13, 0xAB, 0xA1, 0x5C, 0, 0};
    // Failure takes two forms. A blob of a known kind that is damaged still gives a 1 x 1 record
    // and a console message, so the caller has something to hold. An unknown or scalable kind
    // gives null without a message. Turning scaling off sets the no-scale flag for the PNG but not
    // for the raw or DDS blobs.
    const Case cases[] = {
        {"raw kind 1 is rgba4", raw1, true, true, 3, 2, kTextureFormatRGBA4, 16, 0, false},
        {"raw kind 0 is rgba8", raw0, false, true, 2, 2, kTextureFormatRGBA8, 32, 0, false},
        {"raw with too few pixels", rawShort, true, true, 1, 1, kTextureFormatRGBA8, 32, 0, true},
        {"damaged gif", gif, true, true, 1, 1, kTextureFormatRGBA8, 32, 0, true},
        {"damaged png without scale", png, false, true, 1, 1, kTextureFormatRGBA8, 32, kDeviceTextureNoScale,
         true},
        {"damaged dds keeps the scale", dds, false, true, 1, 1, kTextureFormatRGBA8, 32, 0, true},
        {"unknown magic", unknown, true, false, 0, 0, 0, 0, 0, false},
        {"scalable image", scalable, true, false, 0, 0, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        m_console.text.clear();
        uint8_t* blob = CopyBlob(c.bytes);
        TextureImageInfo info;
        DeviceTexture* t =
            CreateDeviceTextureFromImage(blob, static_cast<uint32_t>(c.bytes.size()), &info, c.scale);
        EXPECT_EQ(t != nullptr, c.record) << c.name;
        EXPECT_EQ(m_console.text.find("an error occured") != std::string::npos, c.error) << c.name;
        if (t == nullptr) {
            // Without a record nobody took the blob, so it still belongs to the caller. When there
            // is a record, the blob is freed along with it.
            MEMORY_FREE(blob);
            continue;
        }
        Keep(t);
        EXPECT_EQ(t->width, c.width) << c.name;
        EXPECT_EQ(t->height, c.height) << c.name;
        EXPECT_EQ(t->format, c.format) << c.name;
        EXPECT_EQ(t->flags, c.flags) << c.name;
        // The record keeps the very pointer it was given, and creation makes no block of decoded
        // pixels.
        EXPECT_EQ(t->blob, blob) << c.name;
        EXPECT_EQ(t->pixels, nullptr) << c.name;
        EXPECT_EQ(info.width, c.width) << c.name;
        EXPECT_EQ(info.format, c.format) << c.name;
        EXPECT_EQ(info.bitsPerPixel, c.bits) << c.name;
    }
}

TEST_F(DeviceTextureTest, ImageBlobFaultsNameWhyABlobCannotBeATexture) {
    SKIP_WITHOUT_IMAGE_KINDS();
    std::vector<uint8_t> raw(16 + 2 * 2 * 4, 0);
    std::memcpy(raw.data(), "RAW \x02\0\0\0\x02\0\0\0\0\0\0\0", 16);
    std::vector<uint8_t> rawShort = raw;
    rawShort.resize(20);
    // A JPEG start marker followed directly by the end marker: it is recognised as a JPEG, but
    // there is no frame header to give a size.
    const std::vector<uint8_t> jpegNoFrame = {0xFF, 0xD8, 0xFF, 0xD9};
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        // A word that the reported text must contain. Comparing a part leaves the exact wording
        // free to change.
        const char* fault; // null: none
    } cases[] = {
        {"raw", raw, nullptr},
        {"raw short of its pixels", rawShort, "shorter"},
        {"dds", image_fixtures::MakeDds(4, 4, 1, "DXT5", 0, 16), nullptr},
        {"dds short of its level 0", image_fixtures::MakeDds(8, 8, 1, "DXT5", 0, 16), "shorter"},
        {"dds of size 0", image_fixtures::MakeDds(0, 4, 1, "DXT5", 0, 16), "header"},
        {"jpeg without a frame", jpegNoFrame, "header"},
        {"damaged png", {0x89, 'P', 'N', 'G', 0, 0}, "header"},
        {"unknown kind", {'B', 'M', 0, 0}, nullptr},
    };
    for (const Case& c : cases) {
        // Null does not promise that a texture can be made. An unknown kind gets null here too,
        // although creating a texture from such a blob fails in the test above.
        const char* fault = ImageBlobFault(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
        if (c.fault == nullptr) {
            EXPECT_EQ(fault, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(fault, nullptr) << c.name;
        EXPECT_NE(std::string(fault).find(c.fault), std::string::npos) << c.name << ": " << fault;
    }
}

// A DDS page makes at most the levels its size allows and its data hold,
// whatever its header's mip count; data short of level 0 make nothing and
// say so.
TEST_F(DeviceTextureTest, DdsChainsAreCappedAtWhatTheSizeAndTheDataAllow) {
    SKIP_WITHOUT_IMAGE_KINDS();
    // 4 x 4 BC3: three levels of one 16-byte block each.
    struct Case {
        // The levels 4 x 4, 2 x 2 and 1 x 1 each round up to one block, so the whole chain needs
        // 48 bytes. A width of 8 needs two blocks, 32 bytes, for level 0 alone. The mip count
        // 0xFFFFFFFF reads as -1 when signed.
        const char* name;
        uint32_t width, mips;
        size_t dataBytes;
        int32_t recordMips, levels;
        bool made;
    } cases[] = {
        {"the whole chain", 4, 3, 48, 3, 3, true},
        {"a count past the chain", 4, 0x7FFFFFFFu, 48, 3, 3, true},
        {"data for two levels", 4, 3, 32, 3, 2, true},
        {"one level", 4, 1, 16, 0, 1, true},
        {"a negative count", 4, 0xFFFFFFFFu, 16, 0, 1, true},
        {"short of level 0", 8, 1, 16, 0, 0, false},
    };
    for (const Case& c : cases) {
        m_console.text.clear();
        const std::vector<uint8_t> dds = image_fixtures::MakeDds(c.width, 4, c.mips, "DXT5", 0, c.dataBytes);
        TextureImageInfo info;
        DeviceTexture* t = Keep(
            CreateDeviceTextureFromImage(CopyBlob(dds), static_cast<uint32_t>(dds.size()), &info, false));
        ASSERT_NE(t, nullptr) << c.name;
        // The record's count is limited by the picture's size alone: with data for two levels it
        // still says 3. A single level is recorded as 0.
        EXPECT_EQ(info.mipCount, c.recordMips) << c.name;
        // The length of the data comes into play here, when the device objects are made: 32 bytes
        // give two levels, and 16 bytes for the 8 x 4 picture give no texture at all.
        EnsureDeviceObjects(t, false, -1, nullptr, 0, 0);
        EXPECT_EQ(static_cast<bool>(t->colour), c.made) << c.name;
        if (c.made) {
            EXPECT_EQ(t->levels, c.levels) << c.name;
        } else {
            EXPECT_NE(m_console.text.find("too short"), std::string::npos)
                << c.name << ": " << m_console.text;
        }
    }
}

// Covers what a record looks like straight after creation, before it has device objects.
TEST_F(DeviceTextureTest, CreationClampsAndMapsTheCreationFlags) {
    struct Case {
        const char* name;
        int32_t w, h, mips;
        uint32_t flags;
        int32_t wantW, wantH, wantMips;
        uint32_t wantFlags;
        bool cpuBlock;
    };
    // No feature level is set, so the limit is 2048 and the plain texture is cut to it. Render
    // targets keep their width, lose their mip count and get no block in memory. With both the
    // target and depth bits set, target wins. If one side is 0, both sides become 0 and the flags
    // are dropped.
    const Case cases[] = {
        {"plain, clamped", 4096, 10, 3, 0, 2048, 10, 3, 0, true},
        {"render target keeps its size", 4096, 10, 3, kDeviceTextureRenderTarget, 4096, 10, 0, 0, false},
        {"depth texture", 64, 32, 2, kDeviceTextureDepth, 64, 32, 0, kDeviceTextureDepthRecord, false},
        {"target with depth bit is no depth texture", 8, 8, 1,
         kDeviceTextureRenderTarget | kDeviceTextureDepth | kDeviceTextureKept, 8, 8, 0,
         kDeviceTextureKeptRecord, false},
        {"group mips", 8, 8, 0, kDeviceTextureWantsMips, 8, 8, 0, kDeviceTextureMipmapped, true},
        {"empty", 0, 5, 1, kDeviceTextureKept, 0, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        DeviceTexture* t = Keep(CreateDeviceTexture(c.w, c.h, c.mips, c.flags, kTextureFormatRGBA8));
        EXPECT_EQ(t->width, c.wantW) << c.name;
        EXPECT_EQ(t->height, c.wantH) << c.name;
        EXPECT_EQ(t->mipCount, c.wantMips) << c.name;
        EXPECT_EQ(t->flags, c.wantFlags) << c.name;
        EXPECT_EQ(t->pixels != nullptr, c.cpuBlock) << c.name;
        EXPECT_EQ(t->textureId, -1) << c.name;
        EXPECT_EQ(t->sampleCount, 1) << c.name;
        EXPECT_EQ(FirstDeviceTexture(), t) << c.name; // new records go to the head of the list
    }
}

TEST_F(DeviceTextureTest, CopySurfaceChecksAndRepeatsTheEdges) {
    DeviceTexture* t = Keep(CreateDeviceTexture(4, 4, 0, 0, kTextureFormatRGBA8));
    const uint32_t source[4] = {1, 2, 3, 4}; // 2 x 2
    // The texture is RGBA8 and the source claims R8, so the copy is refused before any texel
    // moves.
    EXPECT_FALSE(Graphics::CopySurface(t, 0, 2, 2, source, sizeof source, kTextureFormatR8));
    EXPECT_NE(m_console.text.find(
                  "Graphics::CopySurface - source buffer does not match format of destination texture\n"),
              std::string::npos);
    // Four texels of four bytes need 16 bytes; 15 are offered.
    EXPECT_FALSE(Graphics::CopySurface(t, 0, 2, 2, source, sizeof source - 1, kTextureFormatRGBA8));
    EXPECT_NE(m_console.text.find("Graphics::CopySurface - source buffer does not have enough data for "
                                  "specified width/height\n"),
              std::string::npos);
    // A width of 0 succeeds even though the format does not match and the source has no bytes, so
    // the check for an empty copy comes before the other two.
    EXPECT_TRUE(Graphics::CopySurface(t, 0, 0, 2, source, 0, kTextureFormatR8)); // nothing to copy
    ASSERT_TRUE(Graphics::CopySurface(t, 0, 2, 2, source, sizeof source, kTextureFormatRGBA8));
    // The 2 x 2 source fills the corner, and its last column and row are repeated once to the
    // right and below, with the 4 at the corner too. Filtering at the picture's edge then blends
    // with the same colour and not with zeros. Texels further out are untouched.
    const std::vector<uint32_t> want = {1, 2, 2, 0, //
                                        3, 4, 4, 0, //
                                        3, 4, 4, 0, //
                                        0, 0, 0, 0};
    EXPECT_EQ(std::vector<uint32_t>(t->pixels, t->pixels + 16), want);

    // With device objects the whole block reaches level 0.
    ASSERT_TRUE(EnsureDeviceObjects(t));
    m_device.ClearLines();
    ASSERT_TRUE(Graphics::CopySurface(t, 0, 2, 2, source, sizeof source, kTextureFormatRGBA8));
    // The update covers all 4 x 4 texels at level 0, not just the 2 x 2 that were copied, so the
    // repeated edge reaches the device as well.
    EXPECT_EQ(m_device.Text(), "UpdateTexture " + std::to_string(t->colour.id) + " 0 0 0 4 4\n");

    // Two-byte texels: rows of the format's size.
    DeviceTexture* small = Keep(CreateDeviceTexture(3, 1, 0, 0, kTextureFormatRG8));
    // The block is declared as 32-bit words but holds two-byte texels here, hence the cast. The
    // column to the right repeats 0x2222, while a height of 1 leaves no row for the lower edge,
    // which must not be written past the block.
    const uint16_t pair[2] = {0x1111, 0x2222};
    ASSERT_TRUE(Graphics::CopySurface(small, 0, 2, 1, pair, sizeof pair, kTextureFormatRG8));
    const auto* texels = reinterpret_cast<const uint16_t*>(small->pixels);
    EXPECT_EQ(texels[2], 0x2222);
}

TEST_F(DeviceTextureTest, BindingRefusesTexturesOfTheCurrentTargetLevel) {
    DeviceTexture* surface =
        Keep(CreateDeviceTexture(8, 8, 0, kDeviceTextureRenderTarget, kTextureFormatRGBA8));
    DeviceTexture* depth = Keep(CreateDeviceTexture(8, 8, 0, kDeviceTextureDepth, kTextureFormatDepth));
    DeviceTexture* other = Keep(CreateDeviceTexture(8, 8, 0, 0, kTextureFormatRGBA8));
    const std::string surfaceLine = "Trying to set texture that is also bound as surface - bailing...\n";
    const std::string depthLine = "Trying to set texture that is also bound as depth buffer - bailing...\n";

    // Level 0: no check.
    ASSERT_TRUE(SetRenderTarget(0, surface, depth));
    SetTextureStage(0, surface);
    EXPECT_EQ(GetStageTextureRecord(0), surface);
    EXPECT_EQ(m_console.text, "");
    // Unbinds the surface, so that the checks below start with nothing bound.
    SetTextureStage(0, nullptr);

    // The push moves to level 1, where binding a texture that is also being drawn into is refused.
    ASSERT_TRUE(PushRenderTarget());
    ASSERT_TRUE(SetRenderTarget(0, surface, depth));
    SetTextureStage(1, surface);
    EXPECT_EQ(m_console.text, surfaceLine);
    // A refused texture leaves the stage as it was, here empty; it is not bound in spite of the
    // message.
    EXPECT_EQ(GetStageTextureRecord(1), nullptr);
    m_console.text.clear();
    SetTextureStage(1, depth);
    EXPECT_EQ(m_console.text, depthLine);
    m_console.text.clear();
    SetTextureStage(1, other);
    EXPECT_EQ(m_console.text, "");
    EXPECT_EQ(GetStageTextureRecord(1), other);

    // A target without a depth surface keeps its colour texture in the depth
    // slot, so the depth message comes first.
    ASSERT_TRUE(SetRenderTarget(0, surface, nullptr));
    SetTextureStage(2, surface);
    EXPECT_EQ(m_console.text, depthLine);
    // Forced binding skips the check; stages outside 0..7 are ignored.
    m_console.text.clear();
    // The third argument forces the binding: the surface is still the current target and would be
    // refused otherwise.
    BindStageTexture(2, surface, true);
    EXPECT_EQ(GetStageTextureRecord(2), surface);
    BindStageTexture(-1, other, false);
    BindStageTexture(8, other, false);
    EXPECT_EQ(m_console.text, "");
}

TEST_F(DeviceTextureTest, FreeingABoundTargetIsAnErrorButNeverForTheScreenTexture) {
    CreateDefaultTextures();
    DeviceTexture* surface =
        Keep(CreateDeviceTexture(8, 8, 0, kDeviceTextureRenderTarget, kTextureFormatRGBA8));
    // The screen texture sits at level 0 and the surface at level 1, so the two frees below meet a
    // target at different depths of the stack.
    ASSERT_TRUE(SetRenderTarget(0, GetScreenTexture(), nullptr));
    ASSERT_TRUE(PushRenderTarget());
    ASSERT_TRUE(SetRenderTarget(0, surface, nullptr));
    std::string message;
    // The refusal comes as an exception. It is caught here so that its text and the state it
    // leaves behind can both be checked.
    try {
        FreeDeviceTexture(surface);
    } catch (const VVQXLException& error) {
        message = error.what();
    }
    EXPECT_NE(
        message.find("Cannot free this surface - call surface_reset_target before calling surface_free\n"),
        std::string::npos)
        << message;
    // The error must come before anything is released, since the target level still points at this
    // record.
    EXPECT_EQ(CurrentRenderTargetLevel().colour[0], surface); // still there and still alive
    EXPECT_TRUE(surface->colour);

    // The ScreenTexture, bound at level 0, goes without a word and leaves
    // every slot.
    FreeDeviceTexture(GetScreenTexture());
    EXPECT_EQ(GetScreenTexture(), nullptr);
    // With no depth surface given, the depth slot held the colour texture too, so both slots have
    // to be cleared or one would point at freed memory.
    EXPECT_EQ(RenderTargetLevelAt(0).colour[0], nullptr);
    EXPECT_EQ(RenderTargetLevelAt(0).depth, nullptr);

    // Once the target is reset the surface frees and leaves its stage.
    ResetRenderTargets();
    SetTextureStage(3, surface);
    ASSERT_EQ(GetStageTextureRecord(3), surface);
    // Taken off the list before freeing, because TearDown would otherwise free the record again.
    Forget(surface);
    FreeDeviceTexture(surface);
    // The stage is remembered in two places, the texture code's own table and the render state
    // manager, and a freed record has to leave both.
    EXPECT_EQ(GetStageTextureRecord(3), nullptr);
    EXPECT_EQ(g_RenderStateManager.GetStageTexture(3), nullptr);
    // Walks the list of live records. The freed pointer is only compared, never followed.
    for (DeviceTexture* t = FirstDeviceTexture(); t != nullptr; t = t->next)
        EXPECT_NE(t, surface);
}

TEST_F(DeviceTextureTest, BlobsInTheGameDataStayWhenTheRecordGoes) {
    SKIP_WITHOUT_IMAGE_KINDS();
    uint32_t size = 0;
    uint8_t* block = RawBlob(2, 2, 0, &size, 0xFF00FF00u);
    // Declares the block to be the loaded game data. A record whose blob lies inside that range
    // borrows it and must not free it.
    GameData_SetBlock(block, size);
    DeviceTexture* borrowed = CreateDeviceTextureFromImage(block, size, nullptr, true);
    ASSERT_NE(borrowed, nullptr);
    // Makes the device objects as well, so that freeing the record has both them and the borrowed
    // blob to deal with.
    ASSERT_TRUE(EnsureDeviceObjects(borrowed));
    FreeDeviceTexture(borrowed);
    EXPECT_EQ(std::memcmp(block, "RAW ", 4), 0); // not freed: the sanitizer would report the read
    // With the range cleared, the same block is an ordinary allocation again, so the next record
    // made from it becomes its owner. After that free, the block must not be touched.
    GameData_SetBlock(nullptr, 0);
    // An owned blob goes with its record (the leak check would report it
    // otherwise).
    DeviceTexture* owned = CreateDeviceTextureFromImage(block, size, nullptr, true);
    ASSERT_NE(owned, nullptr);
    FreeDeviceTexture(owned);
}

TEST_F(DeviceTextureTest, RawImagesUploadTheirPixelsInTheirFormat) {
    SKIP_WITHOUT_IMAGE_KINDS();
    uint32_t size = 0;
    // Kind 1 makes each four-byte fill word hold two texels; the eight texels take 16 bytes.
    uint8_t* blob = RawBlob(4, 2, 1, &size, 0xF00FF00Fu);
    DeviceTexture* t = Keep(CreateDeviceTextureFromImage(blob, size, nullptr, true));
    ASSERT_NE(t, nullptr);
    m_device.ClearLines();
    // Prefetching makes the device texture ahead of its first use, without binding it to a stage.
    PrefetchDeviceTexture(t);
    ASSERT_TRUE(t->colour);
    GpuTextureDesc desc;
    ASSERT_TRUE(m_device.TextureDesc(t->colour, &desc));
    EXPECT_EQ(desc.format, GpuFormat::RGBA4Unorm);
    EXPECT_EQ(desc.width, 4);
    EXPECT_EQ(desc.height, 2);
    EXPECT_EQ(desc.mipLevels, 1);
    EXPECT_FALSE(t->opaque); // only rgba8 texels are checked for alpha
    EXPECT_NE(t->flags & kDeviceTextureCounted, 0u);
}

TEST_F(DeviceTextureTest, TexturesAboveTheLargestSideAreRefusedAndRetried) {
    // Decoded pixels handed over: the message names the record's size.
    DeviceTexture* record = Keep(CreateDeviceTexture(4, 4, 0, 0, kTextureFormatRGBA8));
    // 16385 is one more than the largest side allowed. The pixels are over the limit, not the
    // record, which is why the message speaks of 4 x 4.
    const std::vector<uint32_t> wide(16385, 0xFFFFFFFFu);
    // This message goes to the standard error stream, so it is caught there and not in m_console.
    testing::internal::CaptureStderr();
    PrefetchDeviceTextureFromPixels(record, wide.data(), 16385, 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "Attempting to create a texture of size 4 x 4 in SetupD3DTexture, this is bigger than the "
                  "maximum allowable dimension (16384)\n"),
              std::string::npos);
    EXPECT_FALSE(record->colour);

    // The skip stands here and not at the top because the part above needs no image kinds and can
    // run regardless.
    SKIP_WITHOUT_IMAGE_KINDS();
    uint32_t size = 0;
    // A record made from an image keeps its full width, unlike CreateDeviceTexture, which cuts a
    // plain texture to the current limit. The size check therefore has to happen when the device
    // objects are made.
    uint8_t* blob = RawBlob(16385, 1, 0, &size);
    DeviceTexture* t = Keep(CreateDeviceTextureFromImage(blob, size, nullptr, true));
    ASSERT_NE(t, nullptr);
    testing::internal::CaptureStderr();
    PrefetchDeviceTexture(t);
    SetTextureStage(0, t); // tried again at use
    const std::string shown = testing::internal::GetCapturedStderr();
    const std::string text =
        "Attempting to create a texture of size 16385 x 1 in SetupD3DTexture, this is bigger "
        "than the maximum allowable dimension (16384)\n";
    ASSERT_NE(shown.find(text), std::string::npos) << shown;
    // Looks for the message again after its first appearance, once for the prefetch and once for
    // the binding. The assertion above matters: if nothing were found, adding 1 would wrap to 0
    // and search from the start.
    EXPECT_NE(shown.find(text, shown.find(text) + 1), std::string::npos) << shown;
    EXPECT_FALSE(t->colour);
    // A texture without a device object is not bound, so the stage stays empty.
    EXPECT_EQ(GetStageTextureRecord(0), nullptr);
    EXPECT_EQ(m_device.Count("CreateTexture"), 0u);
}

TEST_F(DeviceTextureTest, MipModesRemakeTheObjects) {
    // The full chain for 256 x 64 halves the longer side down to 1: 256, 128, 64, 32, 16, 8, 4, 2,
    // 1, nine levels. A mip count of 2, as in the second record, means two levels below the base,
    // three in all.
    DeviceTexture* t = Keep(CreateDeviceTexture(256, 64, 0, kDeviceTextureWantsMips, kTextureFormatRGBA8));
    DeviceTexture* limited =
        Keep(CreateDeviceTexture(256, 64, 2, kDeviceTextureWantsMips, kTextureFormatRGBA8));
    struct Step {
        DeviceTexture* texture;
        int32_t mode;
        int32_t levels; // 0: the objects stay as they are
    };
    // The rows run in order on the same record, and each starts from the objects the row before it
    // left. Moving a row changes what the later ones must expect.
    const Step steps[] = {
        {t, 2, 9},  // the group asks: the full chain
        {t, 2, 0},  // fits
        {t, -1, 0}, // presence only
        {t, 1, 0},  // has mips
        {t, 0, 1},  // no mips wanted
        {t, 1, 0},  // mips not requested (0x40) by the record
        {limited, 2, 3},
    };
    for (const Step& s : steps) {
        // Clears the recorded lines, so the counts below belong to this step alone.
        m_device.ClearLines();
        EnsureDeviceObjects(s.texture, false, s.mode, nullptr, 0, 0);
        if (s.levels == 0) {
            EXPECT_EQ(m_device.Count("CreateTexture"), 0u) << s.mode << m_device.Text();
            continue;
        }
        ASSERT_EQ(m_device.Count("CreateTexture"), 1u) << s.mode;
        EXPECT_EQ(s.texture->levels, s.levels) << s.mode;
        EXPECT_EQ((s.texture->flags & kDeviceTextureHasMips) != 0, s.levels > 1) << s.mode;
        // Each level below the base is sent by one update, so a texture with a single level needs
        // none.
        EXPECT_EQ(m_device.Count("UpdateTexture"), static_cast<size_t>(s.levels - 1)) << s.mode;
    }
    // The last step on this record asked for mode 1 and left its single level alone. With this
    // flag set, the same mode remakes the texture with all nine levels.
    t->flags |= kDeviceTextureMipsWanted;
    m_device.ClearLines();
    EnsureDeviceObjects(t, false, 1, nullptr, 0, 0);
    EXPECT_EQ(t->levels, 9);
}

TEST_F(DeviceTextureTest, ObjectsOfAnotherDeviceGenerationAreMadeAgain) {
    DeviceTexture* t = Keep(CreateDeviceTexture(4, 4, 0, 0, kTextureFormatRGBA8));
    ASSERT_TRUE(EnsureDeviceObjects(t));
    GpuDeviceRecording second;
    // Setting another device makes the objects from the first one out of date, although the record
    // still holds their handles.
    SetGpuDevice(&second);
    EnsureDeviceObjects(t);
    EXPECT_EQ(second.Count("CreateTexture 4x4"), 1u) << second.Text();
    // The same handle number could belong to some other texture on the new device, so releasing it
    // there would destroy the wrong one.
    EXPECT_EQ(second.Count("ReleaseTexture"), 0u); // the old handle is not the new device's
    ReleaseDeviceObjects(t);
    EXPECT_EQ(second.Count("ReleaseTexture"), 1u);
    // The second device ends with this scope. The fixture's own must be set again first, or
    // TearDown would call into a destroyed object.
    SetGpuDevice(&m_device);
}

TEST_F(DeviceTextureTest, FlushesReleaseObjectsAndTellTheSlots) {
    // A static local can be used by lambdas that capture nothing. It also outlives the test body,
    // so an event sent while TearDown frees the records still has somewhere to go. It is cleared
    // because it would keep its content if the test ran again.
    static std::vector<std::string> events;
    events.clear();
    DeviceTextureLinks links;
    links.textureLoaded = [](DeviceTexture* t) { events.push_back("loaded " + std::to_string(t->width)); };
    links.textureFlushed = [](DeviceTexture* t) { events.push_back("flushed " + std::to_string(t->width)); };
    SetDeviceTextureLinks(links);
    // The sides of 2 and 3 serve as names: the events record the width, which tells the two
    // textures apart.
    DeviceTexture* plain = Keep(CreateDeviceTexture(2, 2, 0, 0, kTextureFormatRGBA8));
    DeviceTexture* kept = Keep(CreateDeviceTexture(3, 3, 0, kDeviceTextureKept, kTextureFormatRGBA8));
    EnsureDeviceObjects(plain);
    EnsureDeviceObjects(kept);
    EnsureDeviceObjects(plain); // already made: no second line
    // A flush with false spares records created as kept; with true it releases those too. The
    // plain texture has nothing left by then, so it is not reported a second time.
    FlushAllTextures(false);
    EXPECT_FALSE(plain->colour);
    EXPECT_TRUE(kept->colour);
    FlushAllTextures(true);
    EXPECT_FALSE(kept->colour);
    EXPECT_NE(plain->pixels, nullptr); // the record and its block stay
    const std::vector<std::string> want = {"loaded 2", "loaded 3", "flushed 2", "flushed 3"};
    EXPECT_EQ(events, want);
}

TEST_F(DeviceTextureTest, RegionUpdatesAreClippedToTheTexture) {
    DeviceTexture* target =
        Keep(CreateDeviceTexture(8, 8, 0, kDeviceTextureRenderTarget, kTextureFormatRGBA8));
    // A render target has no block of pixels in memory to upload from, so the update is refused.
    EXPECT_FALSE(UpdateDeviceTextureRegion(target, 0, 0, 1, 1));
    DeviceTexture* t = Keep(CreateDeviceTexture(8, 4, 0, 0, kTextureFormatRGBA8));
    // Success without device objects means there was nothing to do, not that texels were sent.
    EXPECT_TRUE(UpdateDeviceTextureRegion(t, 0, 0, 2, 2)); // not made yet
    ASSERT_TRUE(EnsureDeviceObjects(t));
    m_device.ClearLines();
    // Columns -2 to 2 are cut to 0 to 2 and rows 1 to 10 to 1 to 3, which leaves 3 x 3 texels at
    // (0, 1). The next region starts at column 9 of 8: it is empty, still succeeds, and adds no
    // line.
    EXPECT_TRUE(UpdateDeviceTextureRegion(t, -2, 1, 5, 10));
    EXPECT_TRUE(UpdateDeviceTextureRegion(t, 9, 0, 5, 5));
    EXPECT_EQ(m_device.Text(), "UpdateTexture " + std::to_string(t->colour.id) + " 0 0 1 3 3\n");
}

TEST_F(DeviceTextureTest, SurfaceFormatsTheDeviceCanDrawInto) {
    // The supported codes have gaps at 7, 8 and 11, so a simple range test could not replace this
    // table.
    const struct {
        int32_t format;
        bool supported;
    } cases[] = {{5, false},  {6, true},  {7, false}, {8, false}, {9, true},  {10, true},
                 {11, false}, {12, true}, {13, true}, {14, true}, {15, true}, {16, false}};
    for (const auto& c : cases)
        EXPECT_EQ(CheckSurfaceFormatSupport(c.format), c.supported) << c.format;
}

TEST_F(DeviceTextureTest, DefaultTexturesAndTheLargestSide) {
    EXPECT_EQ(GetMaxTextureSize(), 2048); // no feature level yet
    const struct {
        int32_t level, size;
    } levels[] = {{0x9100, 2048}, {0x9300, 4096}, {0xA100, 8192}, {0xB000, 16384}, {0xC000, 2048}};
    // The levels are matched one by one and not as a minimum: 0xC000 is the highest here, yet it
    // falls back to 2048.
    for (const auto& l : levels) {
        GraphicsDevice().featureLevel = l.level;
        // Changing the feature level has no effect on the limit until this call works it out
        // again.
        UpdateMaxTextureSize();
        EXPECT_EQ(GetMaxTextureSize(), l.size) << l.level;
    }
    CreateDefaultTextures();
    DeviceTexture* white = GetWhiteTexture();
    ASSERT_NE(white, nullptr);
    EXPECT_EQ(white->width, 16);
    EXPECT_EQ(white->height, 16);
    for (int32_t i = 0; i < 256; ++i)
        ASSERT_EQ(white->pixels[i], 0xFFFFFFFFu);
    // Every texel has full alpha, so the record is marked opaque.
    EXPECT_TRUE(white->opaque);
    DeviceTexture* screen = GetScreenTexture();
    ASSERT_NE(screen, nullptr);
    // The screen texture gets its colour and depth objects when it is created, while ordinary
    // records wait for their first use. As a target it has no block of pixels in memory.
    EXPECT_TRUE(screen->colour);
    EXPECT_TRUE(screen->depth);
    EXPECT_EQ(screen->flags, kDeviceTextureKeptRecord | kDeviceTextureCounted);
    EXPECT_EQ(screen->pixels, nullptr);
}

TEST_F(DeviceTextureTest, AntiAliasedTargetsDrawMultisampledAndResolveBeforeUse) {
    // The level has to be set before the target's objects are made, because they take their sample
    // count from it.
    GraphicsDevice().antialiasLevel = 4;
    DeviceTexture* t = Keep(CreateDeviceTexture(8, 8, 0, kDeviceTextureRenderTarget, kTextureFormatRGBA8));
    const GpuTexture view = RenderTargetViewOf(t);
    ASSERT_TRUE(view);
    // Drawing goes into the multisampled texture. The colour texture is a separate object that
    // stages read from, and it is filled by resolving.
    EXPECT_EQ(view, t->multisampled);
    EXPECT_EQ(t->sampleCount, 4);
    GpuTextureDesc desc;
    ASSERT_TRUE(m_device.TextureDesc(t->depth, &desc));
    // The depth buffer needs the same four samples as the colour it is used with.
    EXPECT_EQ(desc.samples, 4);
    m_device.ClearLines();
    SetTextureStage(0, t);
    // The recorded line names the destination first, the colour texture, and then the multisampled
    // source.
    const std::string resolve =
        "ResolveTexture " + std::to_string(t->colour.id) + " " + std::to_string(t->multisampled.id);
    EXPECT_EQ(m_device.Count(resolve), 1u) << m_device.Text();
    // Emptying the stage makes the next call a real change of binding, so the count still being 1
    // shows that the resolve itself was left out.
    SetTextureStage(0, nullptr);
    SetTextureStage(0, t); // nothing drawn since: no second resolve
    EXPECT_EQ(m_device.Count(resolve), 1u) << m_device.Text();
}

} // namespace
