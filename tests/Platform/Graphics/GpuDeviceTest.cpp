/*
 * Exercises the device interface without a graphics context. The null device keeps real handles
 * and buffer bytes but draws nothing and reads back zeros, so its checks on arguments and handles
 * can be tested alone. The recording device writes a text line per call and passes the call on,
 * which lets a test compare a whole call sequence as strings. One current device is shared by the
 * whole process; a test that installs a local one puts null back before that object goes out of
 * scope. The last tests cover the size arithmetic for formats and mip levels.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Platform/Graphics/GpuDevice.h"
#include "Platform/Graphics/GpuDeviceNull.h"
#include "Platform/Graphics/GpuDeviceRecording.h"

namespace {

TEST(GpuDeviceNull, HandlesAreCheckedAndReused) {
    GpuDeviceNull device;
    GpuBuffer a, b;
    ASSERT_EQ(device.CreateBuffer({64, GpuBufferBind::Vertex, GpuUsage::Dynamic}, nullptr, &a), kGpuOk);
    ASSERT_EQ(device.CreateBuffer({16, GpuBufferBind::Constant, GpuUsage::Default}, nullptr, &b), kGpuOk);
    EXPECT_NE(a.id, 0u);
    EXPECT_NE(a.id, b.id);
    device.ReleaseBuffer(a);
    void* p = nullptr;
    EXPECT_EQ(device.Map(a, GpuMap::WriteDiscard, &p), kGpuErrorInvalidCall); // stale
    EXPECT_EQ(device.Map(GpuBuffer{999}, GpuMap::WriteDiscard, &p), kGpuErrorInvalidCall);
    EXPECT_EQ(device.Map(b, GpuMap::WriteDiscard, &p), kGpuErrorInvalidCall); // not dynamic
    GpuBuffer c;
    ASSERT_EQ(device.CreateBuffer({8, GpuBufferBind::Vertex, GpuUsage::Dynamic}, nullptr, &c), kGpuOk);
    // Ids are used again after a release, so an id kept from a released buffer can come to name a
    // later one. Holders have to drop a handle when they release it.
    EXPECT_EQ(c.id, a.id); // the freed slot
    device.ReleaseBuffer(b);
    device.ReleaseBuffer(c);
    device.ReleaseBuffer(c); // twice is harmless
    // The second release of c must not be counted, or the total would no longer come out at 0.
    EXPECT_EQ(device.LiveObjects(), 0u);
}

TEST(GpuDeviceNull, MapGivesTheBufferBytes) {
    GpuDeviceNull device;
    const uint8_t initial[4] = {1, 2, 3, 4};
    GpuBuffer buffer;
    ASSERT_EQ(device.CreateBuffer({4, GpuBufferBind::Vertex, GpuUsage::Dynamic}, initial, &buffer), kGpuOk);
    void* p = nullptr;
    // WriteNoOverwrite keeps the existing contents, which is why the initial bytes can be checked.
    // WriteDiscard makes no such promise.
    ASSERT_EQ(device.Map(buffer, GpuMap::WriteNoOverwrite, &p), kGpuOk);
    EXPECT_EQ(std::memcmp(p, initial, 4), 0);
    static_cast<uint8_t*>(p)[0] = 9;
    device.Unmap(buffer);
    // Mapping again must show the 9, so the storage outlives Unmap.
    ASSERT_EQ(device.Map(buffer, GpuMap::WriteNoOverwrite, &p), kGpuOk);
    EXPECT_EQ(static_cast<uint8_t*>(p)[0], 9);
}

TEST(GpuDeviceNull, ReadBackGivesZerosInsideTheTexture) {
    GpuDeviceNull device;
    GpuTextureDesc desc;
    desc.width = 4;
    desc.height = 3;
    GpuTexture texture;
    ASSERT_EQ(device.CreateTexture(desc, nullptr, 0, &texture), kGpuOk);
    struct Case {
        int32_t x, y, w, h;
        GpuResult result;
    };
    // The refused boxes start left of the texture, end at column 5 of 4, end at row 4 of 3, and
    // have no width.
    const Case cases[] = {
        {0, 0, 4, 3, kGpuOk},
        {1, 1, 2, 2, kGpuOk},
        {-1, 0, 2, 2, kGpuErrorInvalidArg},
        {3, 0, 2, 1, kGpuErrorInvalidArg},
        {0, 2, 1, 2, kGpuErrorInvalidArg},
        {0, 0, 0, 1, kGpuErrorInvalidArg},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> pixels(16, 0xDEADBEEF);
        EXPECT_EQ(device.ReadTexture(texture, c.x, c.y, c.w, c.h, pixels.data(), 16), c.result)
            << c.x << "," << c.y << " " << c.w << "x" << c.h;
        if (c.result != kGpuOk) continue;
        // The pitch of 16 bytes is four words per row whatever the box width. For the 2 x 2 box,
        // words 0 and 1 of a row become 0, and words 2 and 3 keep the filler.
        for (int32_t row = 0; row < c.h; ++row) {
            for (int32_t col = 0; col < 4; ++col)
                EXPECT_EQ(pixels[row * 4 + col], col < c.w ? 0u : 0xDEADBEEFu);
        }
    }
    std::vector<uint32_t> pixels(16);
    // An unknown handle is an invalid call, while a bad box on a real texture is an invalid
    // argument.
    EXPECT_EQ(device.ReadTexture(GpuTexture{77}, 0, 0, 1, 1, pixels.data(), 4), kGpuErrorInvalidCall);
}

TEST(GpuDeviceNull, RefusesBadDescriptions) {
    GpuDeviceNull device;
    GpuTexture texture;
    GpuTextureDesc desc;
    desc.width = 0;
    EXPECT_EQ(device.CreateTexture(desc, nullptr, 0, &texture), kGpuErrorInvalidArg);
    desc.width = 2;
    desc.format = GpuFormat::Unknown;
    EXPECT_EQ(device.CreateTexture(desc, nullptr, 0, &texture), kGpuErrorInvalidArg);
    GpuBuffer buffer;
    EXPECT_EQ(device.CreateBuffer({0, GpuBufferBind::Vertex, GpuUsage::Default}, nullptr, &buffer),
              kGpuErrorInvalidArg);
    GpuInputLayout layout;
    const GpuInputElement element;
    // No program was created, so the id 5 names nothing and the call is refused on the handle.
    EXPECT_EQ(device.CreateInputLayout(&element, 1, GpuProgram{5}, &layout), kGpuErrorInvalidCall);
    EXPECT_EQ(device.Present(0), kGpuErrorInvalidCall); // no swap chain yet
    ASSERT_EQ(device.CreateSwapChain(8, 8), kGpuOk);
    GpuTextureDesc back;
    ASSERT_TRUE(device.TextureDesc(device.BackBuffer(), &back));
    EXPECT_EQ(back.width, 8);
    EXPECT_EQ(device.Present(1), kGpuOk);
    EXPECT_FALSE(device.WaitForVerticalBlank());
}

TEST(GpuDeviceRecording, LogsCallsInOrderAndPassesThem) {
    GpuDeviceRecording device;
    GpuBuffer vb;
    ASSERT_EQ(device.CreateBuffer({0x90000, GpuBufferBind::Vertex, GpuUsage::Dynamic}, nullptr, &vb), kGpuOk);
    GpuBlendDesc blend;
    blend.enable = true;
    blend.src = GpuBlendFactor::SrcAlpha;
    blend.dest = GpuBlendFactor::InvSrcAlpha;
    GpuBlendState state;
    ASSERT_EQ(device.CreateBlendState(blend, &state), kGpuOk);
    const float zero[4] = {0, 0, 0, 0};
    device.SetBlendState(state, zero, 0xFFFFFFFF);
    void* p = nullptr;
    ASSERT_EQ(device.Map(vb, GpuMap::WriteDiscard, &p), kGpuOk);
    ASSERT_NE(p, nullptr);
    device.Unmap(vb);
    device.SetVertexBuffer(vb, 24, 48);
    device.Draw(GpuTopology::TriangleList, 9, 0);
    // These ids were not created by this test. The setters return nothing, and the log shows the
    // ids as given.
    const GpuTexture targets[2] = {GpuTexture{3}, GpuTexture{4}};
    device.SetRenderTargets(targets, 2, GpuTexture{5});
    device.SetViewport(0, 0, 640, 480, 0, 1);
    // Enums are logged as numbers, so renumbering one changes these strings. Create lines end with
    // the new id, while the Map line ends with the result code. The buffer and the blend state
    // both get id 1, so ids are counted per kind of object. The size 0x90000 appears in decimal,
    // and the viewport's depth range is left out.
    const std::vector<std::string> expected = {
        "CreateBuffer 589824 1 2 -> 1",
        "CreateBlendState en=1 5 6 1 2 1 1 mask=15 -> 1",
        "SetBlendState 1",
        "Map 1 1 -> 0",
        "Unmap 1",
        "SetVertexBuffer 1 24 48",
        "Draw 4 9 0",
        "SetRenderTargets 3 4 depth=5",
        "SetViewport 0 0 640 480",
    };
    EXPECT_EQ(device.Lines(), expected) << device.Text();
    // Count goes by the text of the lines. The space after "Draw" keeps out longer call names,
    // while the bare "Set" takes in four different setters.
    EXPECT_EQ(device.Count("Draw "), 1u);
    EXPECT_EQ(device.Count("Set"), 4u);
    device.ClearLines();
    EXPECT_TRUE(device.Lines().empty());
}

TEST(GpuDeviceRecording, WrapsTheDeviceItIsGiven) {
    // Declared outside the block so that it outlives the wrapper that points to it.
    GpuDeviceNull inner;
    {
        GpuDeviceRecording device(&inner);
        GpuTextureDesc desc;
        GpuTexture texture;
        ASSERT_EQ(device.CreateTexture(desc, nullptr, 0, &texture), kGpuOk);
        EXPECT_EQ(device.Lines().back(), "CreateTexture 1x1 1 mips=1 samples=1 bind=1 -> 1");
        // The texture belongs to the wrapped device, so its count rises and has to be brought down
        // by a release through the wrapper.
        EXPECT_EQ(inner.LiveObjects(), 1u);
        device.ReleaseTexture(texture);
    }
    EXPECT_EQ(inner.LiveObjects(), 0u);
}

TEST(GpuDeviceChoice, NullUntilOneIsInstalled) {
    // Holds only if no earlier test left a device installed, which is why every test that installs
    // one resets it.
    IGpuDevice& fallback = GetGpuDevice();
    EXPECT_EQ(&fallback, &GetNullGpuDevice());
    GpuDeviceRecording recording;
    SetGpuDevice(&recording);
    EXPECT_EQ(&GetGpuDevice(), &recording);
    GetGpuDevice().Flush();
    EXPECT_EQ(recording.Count("Flush"), 1u);
    // The recording device is a local object, so the global pointer has to be taken back before
    // the test ends.
    SetGpuDevice(nullptr);
    EXPECT_EQ(&GetGpuDevice(), &GetNullGpuDevice());
}

TEST(GpuDevice, FormatSizes) {
    const std::pair<GpuFormat, uint32_t> cases[] = {
        {GpuFormat::Unknown, 0},    {GpuFormat::RGBA8Unorm, 4},  {GpuFormat::RGBA4Unorm, 2},
        {GpuFormat::R8Unorm, 1},    {GpuFormat::RG8Unorm, 2},    {GpuFormat::R16Float, 2},
        {GpuFormat::R32Float, 4},   {GpuFormat::RGBA16Float, 8}, {GpuFormat::RGBA32Float, 16},
        {GpuFormat::D24UnormS8, 4},
    };
    for (const auto& [format, bytes] : cases)
        EXPECT_EQ(GpuFormatBytes(format), bytes) << static_cast<int>(format);
}

TEST(GpuDevice, LevelSizesCountWholeBlocks) {
    // Sizes are counted in 4 x 4 blocks, rounded up. BC1 at 6 x 5 takes 2 x 2 blocks of 8 bytes,
    // giving a pitch of 16 and 32 bytes in all. A zero width or an unknown format gives 0.
    const struct {
        GpuFormat format;
        int32_t w, h;
        uint32_t pitch;
        uint64_t bytes;
    } cases[] = {
        {GpuFormat::RGBA8Unorm, 3, 2, 12, 24}, {GpuFormat::RG8Unorm, 5, 1, 10, 10},
        {GpuFormat::BC1Unorm, 4, 4, 8, 8},     {GpuFormat::BC1Unorm, 6, 5, 16, 32},
        {GpuFormat::BC3Unorm, 1, 1, 16, 16},   {GpuFormat::BC7Unorm, 8, 12, 32, 96},
        {GpuFormat::BC2Unorm, 0, 4, 0, 0},     {GpuFormat::Unknown, 4, 4, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GpuRowPitch(c.format, c.w), c.pitch) << static_cast<int>(c.format) << " " << c.w;
        EXPECT_EQ(GpuLevelBytes(c.format, c.w, c.h), c.bytes) << static_cast<int>(c.format) << " " << c.w;
        // Each known format has either a size per pixel or a size per block, not both; the unknown
        // format has neither.
        EXPECT_EQ(GpuFormatBytes(c.format) == 0 && c.format != GpuFormat::Unknown,
                  GpuFormatBlockBytes(c.format) != 0);
    }
    // 256 halves to 32 at level 3 and 1 at level 8, and stays 1 after that. Level 40 is more than
    // the width of an int32, where a bare shift would be undefined.
    const std::pair<int32_t, int32_t> mips[] = {{0, 256}, {3, 32}, {8, 1}, {9, 1}, {40, 1}};
    for (const auto& [mip, side] : mips)
        EXPECT_EQ(GpuMipSide(256, mip), side) << mip;
}

TEST(GpuDevice, EveryInstallStartsANewGeneration) {
    const uint32_t first = GpuDeviceGeneration();
    GpuDeviceNull device;
    SetGpuDevice(&device);
    const uint32_t second = GpuDeviceGeneration();
    EXPECT_NE(second, first);
    // The generation can also move on without a new device being installed.
    AdvanceGpuDeviceGeneration();
    EXPECT_NE(GpuDeviceGeneration(), second);
    SetGpuDevice(nullptr);
}

} // namespace
