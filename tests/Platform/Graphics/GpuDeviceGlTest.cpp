// The GL device on a real context: SDL's offscreen driver gives a GL core
// context on the software rasteriser. Pictures are read back and checked by
// pixel (rows top first).
#include <gtest/gtest.h>

#include <cstdio>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Graphics/GpuDeviceGl.h"
#include "Platform/Window/PlatformWindow.h"

namespace {

constexpr uint32_t kRed = 0xFF0000FF; // RGBA bytes 255, 0, 0, 255 read as a little-endian word
// Packed like kRed: the lowest byte is red and the highest is alpha, so this is 0, 255, 0, 255.
constexpr uint32_t kGreen = 0xFF00FF00;

// Positions pass straight through as clip coordinates, so the tests give corners from -1 to 1 and
// no matrix is involved. The input names must match the attribute table in ColourProgram.
const char* const kVertexText = R"(#version 330 core
in vec2 in_Position;
in vec4 in_Colour;
out vec4 v_Colour;
void main() { gl_Position = vec4(in_Position, 0.5, 1.0); v_Colour = in_Colour; }
)";
// The std140 block holds one vec4, which is 16 bytes, the size of the constant buffer PrepareDraw
// makes. Its name is what ColourProgram ties to pixel slot 0.
const char* const kPixelText = R"(#version 330 core
layout(std140) uniform Tint { vec4 tint; };
in vec4 v_Colour;
out vec4 o_Colour;
void main() { o_Colour = v_Colour * tint; }
)";

// Twelve bytes with the colour at offset 8. PrepareDraw repeats that offset in its input elements
// and takes the stride from sizeof, so a new field here means changing the elements too.
struct Vertex {
    float x, y;
    uint32_t colour;
};

// Gives each test its own window and GL device. A drawing test calls DrawTarget, then PrepareDraw,
// then Draw, and relies on the device keeping those bindings; Read then fetches the picture.
class GpuDeviceGlTest : public ::testing::Test {
protected:
    void SetUp() override {
        // SDL picks its video driver when video starts, so the variable has to be set before the
        // window is created. The last argument replaces a value already in the environment.
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        PlatformWindowDesc desc;
        desc.width = 16;
        desc.height = 8;
        // A failed ASSERT in SetUp skips the test body but still runs TearDown, which therefore
        // has to cope with an empty m_device.
        ASSERT_TRUE(PlatformWindow_Create(desc));
        std::string error;
        m_device = GpuDeviceGl::Create(PlatformWindow_Handle(), &error);
        ASSERT_NE(m_device, nullptr) << error;
    }
    void TearDown() override {
        // The device was made from the window's handle, so it is destroyed while that window still
        // exists.
        m_device.reset();
        PlatformWindow_Shutdown();
    }

    // Makes a texture without initial data, so callers clear or write it before they trust its
    // texels. Only the depth format gets the depth-stencil binding; any other format becomes a
    // colour target.
    GpuTexture Target(int32_t w, int32_t h, GpuFormat format = GpuFormat::RGBA8Unorm) {
        GpuTextureDesc desc;
        desc.width = w;
        desc.height = h;
        desc.format = format;
        desc.bind = format == GpuFormat::D24UnormS8 ? kGpuBindDepthStencil : kGpuBindRenderTarget;
        GpuTexture texture;
        // ASSERT macros need a function that returns void. EXPECT records the failure and lets the
        // empty handle go back to the caller.
        EXPECT_EQ(m_device->CreateTexture(desc, nullptr, 0, &texture), kGpuOk);
        return texture;
    }
    // A size x size target cleared to `clear`, bound with its viewport and
    // the rasterizer state `raster`.
    GpuTexture DrawTarget(int32_t size, const float clear[4], const GpuRasterizerDesc& raster) {
        const GpuTexture target = Target(size, size);
        m_device->ClearRenderTarget(target, clear);
        m_device->SetRenderTargets(&target, 1, GpuTexture{});
        m_device->SetViewport(0, 0, static_cast<float>(size), static_cast<float>(size), 0, 1);
        GpuRasterizerState state;
        EXPECT_EQ(m_device->CreateRasterizerState(raster, &state), kGpuOk);
        m_device->SetRasterizerState(state);
        return target;
    }
    std::vector<uint32_t> Read(GpuTexture texture, int32_t w, int32_t h) {
        // The filler makes a pixel that the read did not write stand out; zeros would pass
        // unnoticed in the tests that expect 0. Rows are packed at w * 4 bytes, so pixel (col,
        // row) is at row * w + col.
        std::vector<uint32_t> pixels(static_cast<size_t>(w * h), 0xDEADBEEF);
        EXPECT_EQ(m_device->ReadTexture(texture, 0, 0, w, h, pixels.data(), static_cast<uint32_t>(w) * 4),
                  kGpuOk);
        return pixels;
    }
    // A program drawing vertex colours times the "Tint" block (pixel slot 0).
    GpuProgram ColourProgram() {
        // Shader names are tied to slots and semantics here. SetConstantBuffer(Pixel, 0) then
        // reaches "Tint", and the input layout can be matched by semantic without knowing the GLSL
        // names.
        const GpuProgramBlock blocks[] = {{"Tint", GpuStage::Pixel, 0}};
        const GpuProgramAttribute attributes[] = {{"in_Position", GpuSemantic::Position, 0},
                                                  {"in_Colour", GpuSemantic::Colour, 0}};
        GpuProgramDesc desc;
        desc.vertexText = kVertexText;
        desc.pixelText = kPixelText;
        // The descriptor only points at the two local arrays, so they must stay alive until
        // CreateProgram returns.
        desc.blocks = blocks;
        desc.blockCount = 1;
        desc.attributes = attributes;
        desc.attributeCount = 2;
        GpuProgram program;
        std::string log;
        EXPECT_EQ(m_device->CreateProgram(desc, &program, &log), kGpuOk) << log;
        return program;
    }
    // Binds the colour program, an opaque white tint and `vertices`.
    void PrepareDraw(const std::vector<Vertex>& vertices) {
        // The program comes first because an input layout is checked against the inputs of the
        // program it is made for. A failed ASSERT below leaves only this function, and the calling
        // test still goes on to its Draw.
        const GpuProgram program = ColourProgram();
        // UByte4Norm turns each colour byte into 0 to 1, so kGreen arrives in the shader as (0, 1,
        // 0, 1).
        const GpuInputElement elements[] = {{GpuSemantic::Position, 0, GpuVertexFormat::Float2, 0},
                                            {GpuSemantic::Colour, 0, GpuVertexFormat::UByte4Norm, 8}};
        GpuInputLayout layout;
        ASSERT_EQ(m_device->CreateInputLayout(elements, 2, program, &layout), kGpuOk);
        GpuBuffer vb;
        // Dynamic usage goes with the Map call below. Twelve vertices, for example, need 12 * 12 =
        // 144 bytes.
        ASSERT_EQ(m_device->CreateBuffer({static_cast<uint32_t>(vertices.size() * sizeof(Vertex)),
                                          GpuBufferBind::Vertex, GpuUsage::Dynamic},
                                         nullptr, &vb),
                  kGpuOk);
        void* p = nullptr;
        ASSERT_EQ(m_device->Map(vb, GpuMap::WriteDiscard, &p), kGpuOk);
        std::memcpy(p, vertices.data(), vertices.size() * sizeof(Vertex));
        // The mapping ends before the draw, which is when the device reads these bytes.
        m_device->Unmap(vb);
        const float tint[4] = {1, 1, 1, 1};
        GpuBuffer cb;
        ASSERT_EQ(m_device->CreateBuffer({16, GpuBufferBind::Constant, GpuUsage::Default}, tint, &cb),
                  kGpuOk);
        m_device->SetProgram(program);
        m_device->SetInputLayout(layout);
        m_device->SetVertexBuffer(vb, sizeof(Vertex), 0);
        m_device->SetConstantBuffer(GpuStage::Pixel, 0, cb);
        // DrawTarget binds no depth texture, so the depth test is switched off and the fixed z of
        // 0.5 has no effect on the picture.
        GpuDepthStencilDesc noDepth;
        noDepth.depthEnable = false;
        GpuDepthStencilState ds;
        ASSERT_EQ(m_device->CreateDepthStencilState(noDepth, &ds), kGpuOk);
        m_device->SetDepthStencilState(ds, 0);
        // Kept so that a test can rewrite the tint after it has been bound.
        m_tint = cb;
    }

    std::unique_ptr<GpuDeviceGl> m_device;
    GpuBuffer m_tint;
};

TEST_F(GpuDeviceGlTest, ClearedTargetReadsBackRed) {
    EXPECT_TRUE(m_device->Info().software); // the offscreen driver runs on the software rasteriser
    // Unequal sides make a swap of width and height show up.
    const GpuTexture target = Target(5, 3);
    const float red[4] = {1, 0, 0, 1};
    m_device->ClearRenderTarget(target, red);
    for (uint32_t pixel : Read(target, 5, 3))
        EXPECT_EQ(pixel, kRed);
    // A box inside the target, into a wider row pitch.
    std::vector<uint32_t> box(8, 7);
    // The box ends exactly at the right and bottom edges: 3 + 2 = 5 and 1 + 2 = 3. A pitch of 16
    // bytes is four words for two pixels, so the last two words of each row must keep their 7.
    ASSERT_EQ(m_device->ReadTexture(target, 3, 1, 2, 2, box.data(), 16), kGpuOk);
    EXPECT_EQ(box, (std::vector<uint32_t>{kRed, kRed, 7, 7, kRed, kRed, 7, 7}));
    // Column 4 plus width 2 is 6, one past the width of 5, so the whole read is refused instead of
    // being cut to fit.
    EXPECT_EQ(m_device->ReadTexture(target, 4, 0, 2, 1, box.data(), 8), kGpuErrorInvalidArg);
    EXPECT_EQ(m_device->TakeGlError(), 0u);
}

// GL by itself counts rows from the bottom and takes counter-clockwise triangles as front faces.
// The device has to present the opposite of both, and this test pins the two together.
TEST_F(GpuDeviceGlTest, ClipTopIsTheFirstRowAndClockwiseFacesFront) {
    const float clear[4] = {0, 0, 0, 0};
    const GpuTexture target = DrawTarget(4, clear, GpuRasterizerDesc{}); // culls back faces
    // The top half, wound clockwise on screen (drawn), then the bottom half
    // wound counter-clockwise (culled).
    PrepareDraw({{-1, 1, kGreen},
                 {1, 1, kGreen},
                 {-1, 0, kGreen},
                 {1, 1, kGreen},
                 {1, 0, kGreen},
                 {-1, 0, kGreen},
                 {-1, 0, kRed},
                 {-1, -1, kRed},
                 {1, 0, kRed},
                 {1, 0, kRed},
                 {-1, -1, kRed},
                 {1, -1, kRed}});
    m_device->Draw(GpuTopology::TriangleList, 12, 0);
    const std::vector<uint32_t> pixels = Read(target, 4, 4);
    // Clip y from 1 down to 0 covers rows 0 and 1 of 4. An upside-down picture would put green in
    // rows 2 and 3, and a swapped front face would leave the top empty and paint the bottom red.
    for (int32_t row = 0; row < 4; ++row)
        for (int32_t col = 0; col < 4; ++col)
            EXPECT_EQ(pixels[row * 4 + col], row < 2 ? kGreen : 0u) << row << "," << col;
    EXPECT_EQ(m_device->TakeGlError(), 0u);
}

TEST_F(GpuDeviceGlTest, ScissorAndViewportCountFromTheTop) {
    GpuRasterizerDesc desc;
    desc.cull = GpuCull::None;
    desc.scissor = true;
    const float clear[4] = {0, 0, 0, 0};
    const GpuTexture target = DrawTarget(4, clear, desc);
    // The arguments are left, top, right and bottom, with right and bottom exclusive. Counted from
    // the bottom, the same box would colour pixels 13 and 14 instead of 1 and 2.
    m_device->SetScissor(1, 0, 3, 1); // columns 1, 2 of the top row
    PrepareDraw({{-1, 1, kGreen}, {1, 1, kGreen}, {-1, -1, kGreen}, {1, -1, kGreen}});
    m_device->Draw(GpuTopology::TriangleStrip, 4, 0);
    const std::vector<uint32_t> pixels = Read(target, 4, 4);
    for (int32_t i = 0; i < 16; ++i)
        EXPECT_EQ(pixels[i], (i == 1 || i == 2) ? kGreen : 0u) << i;
    // A clear ignores the scissor.
    const float red[4] = {1, 0, 0, 1};
    // GL applies the scissor test to clears as well, so the device must keep the box that is still
    // set here from limiting this one.
    m_device->ClearRenderTarget(target, red);
    for (uint32_t pixel : Read(target, 4, 4))
        EXPECT_EQ(pixel, kRed);
}

// Edges at both ends of the integers are further apart than the largest
// int32; such a scissor still covers the whole target.
TEST_F(GpuDeviceGlTest, AScissorFromBeforeTheTargetToTheLastIntegerCoversIt) {
    GpuRasterizerDesc desc;
    desc.cull = GpuCull::None;
    desc.scissor = true;
    const float clear[4] = {0, 0, 0, 0};
    const GpuTexture target = DrawTarget(4, clear, desc);
    // Right minus left is 2147483649 and bottom minus top is 4294967295. Both are beyond
    // INT32_MAX, so the size can't be worked out in int32 before the box is limited to the 4 x 4
    // target.
    m_device->SetScissor(-2, INT32_MIN, INT32_MAX, INT32_MAX);
    PrepareDraw({{-1, 1, kGreen}, {1, 1, kGreen}, {-1, -1, kGreen}, {1, -1, kGreen}});
    m_device->Draw(GpuTopology::TriangleStrip, 4, 0);
    for (uint32_t pixel : Read(target, 4, 4))
        EXPECT_EQ(pixel, kGreen);
    EXPECT_EQ(m_device->TakeGlError(), 0u);
}

TEST_F(GpuDeviceGlTest, TexturesRoundTripTopRowFirst) {
    const uint32_t texels[6] = {1, 2, 3, 4, 5, 6}; // 3 x 2, rows top first
    GpuTextureDesc desc;
    desc.width = 3;
    desc.height = 2;
    GpuTexture texture;
    // The pitch is 3 texels * 4 bytes = 12, for the default format.
    ASSERT_EQ(m_device->CreateTexture(desc, texels, 12, &texture), kGpuOk);
    EXPECT_EQ(Read(texture, 3, 2), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
    const uint32_t patch[2] = {9, 8};
    // Writes level 0 at column 1, row 1, two texels wide and one high. Those are indices 4 and 5,
    // so 5 and 6 become 9 and 8.
    m_device->UpdateTexture(texture, 0, 1, 1, 2, 1, patch, 8);
    EXPECT_EQ(Read(texture, 3, 2), (std::vector<uint32_t>{1, 2, 3, 4, 9, 8}));
    const GpuTexture copy = Target(3, 2);
    // Copies the right two columns to the left edge of the copy, giving 2, 3 above 9, 8. Column 2
    // of the copy is not written, so only two opposite corners of the copied box are checked.
    m_device->CopyTextureRegion(copy, 0, 0, texture, 1, 0, 2, 2);
    const std::vector<uint32_t> copied = Read(copy, 3, 2);
    EXPECT_EQ(copied[0], 2u);
    EXPECT_EQ(copied[4], 8u);
}

TEST_F(GpuDeviceGlTest, WholeLevelsReadBackInEveryKindOfFormat) {
    // Block-compressed levels keep the bytes they were given, level by
    // level; a 6 x 6 level 0 takes 2 x 2 blocks, level 2 (1 x 1) one.
    const struct {
        GpuFormat format;
        const char* name;
    } compressed[] = {{GpuFormat::BC1Unorm, "BC1"},
                      {GpuFormat::BC2Unorm, "BC2"},
                      {GpuFormat::BC3Unorm, "BC3"},
                      {GpuFormat::BC7Unorm, "BC7"}};
    for (const auto& c : compressed) {
        // Compressed formats depend on the driver, so an unsupported one is reported and skipped
        // instead of failing the test.
        if ((m_device->FormatSupport(c.format) & kGpuFormatTexture2D) == 0) {
            std::printf("the GL driver has no %s textures: not checked\n", c.name);
            continue;
        }
        GpuTextureDesc desc;
        desc.width = 6;
        desc.height = 6;
        desc.mipLevels = 3;
        desc.format = c.format;
        GpuTexture texture;
        ASSERT_EQ(m_device->CreateTexture(desc, nullptr, 0, &texture), kGpuOk) << c.name;
        const uint32_t block = GpuFormatBlockBytes(c.format);
        for (int32_t mip = 0; mip < 3; ++mip) {
            // The sides are 6, 3 and 1. Side 3 is smaller than a block yet still takes a whole
            // one, hence one block for both lower levels.
            const int32_t side = GpuMipSide(6, mip);
            std::vector<uint8_t> bytes(GpuLevelBytes(c.format, side, side));
            ASSERT_EQ(bytes.size(), (mip == 0 ? 4u : 1u) * block) << c.name << mip;
            // Multiplying by 29 gives different bytes throughout a level of up to 64 bytes, and
            // the mip term shifts the pattern per level. Swapped blocks or levels therefore can't
            // compare equal.
            for (size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = static_cast<uint8_t>(i * 29 + static_cast<size_t>(mip) * 7 + 3);
            m_device->UpdateTexture(texture, mip, 0, 0, side, side, bytes.data(),
                                    GpuRowPitch(c.format, side));
            std::vector<uint8_t> back(bytes.size(), 0xEE);
            ASSERT_EQ(m_device->ReadTextureLevel(texture, mip, back.data(), back.size()), kGpuOk) << c.name;
            EXPECT_EQ(back, bytes) << c.name << " level " << mip;
        }
        // Compressed textures are never render targets nor read by box.
        uint8_t texel[16];
        // The box and pitch would suit a plain texture, so it is the kind of texture that is
        // refused, as an invalid call. A descriptor that can't be met, as below, is an invalid
        // argument instead.
        EXPECT_EQ(m_device->ReadTexture(texture, 0, 0, 1, 1, texel, 16), kGpuErrorInvalidCall) << c.name;
        desc.bind |= kGpuBindRenderTarget;
        GpuTexture target;
        EXPECT_EQ(m_device->CreateTexture(desc, nullptr, 0, &target), kGpuErrorInvalidArg) << c.name;
    }
    // Plain levels, the depth layout and the refusals.
    GpuTextureDesc desc;
    desc.width = 4;
    desc.height = 2;
    desc.mipLevels = 2;
    GpuTexture texture;
    ASSERT_EQ(m_device->CreateTexture(desc, nullptr, 0, &texture), kGpuOk);
    // Level 1 of a 4 x 2 texture is 2 x 1, which makes 8 bytes. A buffer of 7 bytes is therefore
    // too small, and level 2 does not exist.
    const uint32_t level1[2] = {0x11223344, 0x55667788};
    m_device->UpdateTexture(texture, 1, 0, 0, 2, 1, level1, 8);
    uint32_t back[2] = {};
    ASSERT_EQ(m_device->ReadTextureLevel(texture, 1, back, sizeof back), kGpuOk);
    EXPECT_EQ(back[0], level1[0]);
    EXPECT_EQ(back[1], level1[1]);
    EXPECT_EQ(m_device->ReadTextureLevel(texture, 1, back, sizeof back - 1), kGpuErrorInvalidArg);
    EXPECT_EQ(m_device->ReadTextureLevel(texture, 2, back, sizeof back), kGpuErrorInvalidArg);
    const GpuTexture depth = Target(2, 2, GpuFormat::D24UnormS8);
    m_device->ClearDepthStencil(depth, kGpuClearDepth | kGpuClearStencil, 1.0f, 0x5A);
    uint32_t depthTexels[4] = {};
    ASSERT_EQ(m_device->ReadTextureLevel(depth, 0, depthTexels, sizeof depthTexels), kGpuOk);
    // Depth 1.0 fills the low 24 bits and the stencil value 0x5A takes the high byte.
    EXPECT_EQ(depthTexels[3], 0x5AFFFFFFu);
    EXPECT_EQ(m_device->TakeGlError(), 0u);
}

// GL's packed 24_8 layout has depth in the high bits and stencil in the low byte, the reverse of
// the order expected here. Data in that layout has to be rotated by 8 bits on the way in and out.
TEST_F(GpuDeviceGlTest, DepthTexelsKeepDepthLowAndStencilHigh) {
    const GpuTexture depth = Target(2, 2, GpuFormat::D24UnormS8);
    m_device->ClearDepthStencil(depth, kGpuClearDepth | kGpuClearStencil, 1.0f, 0x5A);
    for (uint32_t texel : Read(depth, 2, 2))
        EXPECT_EQ(texel, 0x5AFFFFFFu);
    // Depth 0, the middle, the smallest step and the maximum, each with a different stencil value,
    // so rounding in the conversion or mixed-up texels would show.
    const uint32_t written[4] = {0x01000000, 0x02800000, 0x03000001, 0x04FFFFFF};
    m_device->UpdateTexture(depth, 0, 0, 0, 2, 2, written, 8);
    EXPECT_EQ(Read(depth, 2, 2), (std::vector<uint32_t>(written, written + 4)));
}

TEST_F(GpuDeviceGlTest, CompileFailuresAndMissingInputsAreRefused) {
    GpuProgramDesc desc;
    // Only the vertex text is broken; the pixel text is the working one, so the log has to name
    // the vertex stage.
    desc.vertexText = "#version 330 core\nvoid main() { gl_Position = undefined_thing; }\n";
    desc.pixelText = kPixelText;
    GpuProgram program;
    std::string log;
    EXPECT_EQ(m_device->CreateProgram(desc, &program, &log), kGpuErrorCompile);
    EXPECT_NE(log.find("vertex program"), std::string::npos) << log;
    EXPECT_FALSE(program);

    const GpuProgram good = ColourProgram();
    // The program also reads in_Colour, which this layout does not supply, so creating the layout
    // fails.
    const GpuInputElement onlyPosition = {GpuSemantic::Position, 0, GpuVertexFormat::Float2, 0};
    GpuInputLayout layout;
    EXPECT_EQ(m_device->CreateInputLayout(&onlyPosition, 1, good, &layout), kGpuErrorInvalidArg);
    EXPECT_EQ(m_device->UniformLocation(good, "not_there"), -1);
}

TEST_F(GpuDeviceGlTest, BlendingAndTheConstantBufferReachThePicture) {
    GpuRasterizerDesc noCull;
    noCull.cull = GpuCull::None;
    const float red[4] = {1, 0, 0, 1};
    const GpuTexture target = DrawTarget(2, red, noCull);
    GpuBlendDesc add;
    add.enable = true;
    add.src = GpuBlendFactor::One;
    add.dest = GpuBlendFactor::One;
    GpuBlendState blend;
    ASSERT_EQ(m_device->CreateBlendState(add, &blend), kGpuOk);
    // The blend state is set before PrepareDraw, which leaves blending alone, so it is still in
    // force at the draw.
    m_device->SetBlendState(blend, nullptr, 0xFFFFFFFF);
    PrepareDraw({{-1, 1, 0xFFFFFFFF}, {1, 1, 0xFFFFFFFF}, {-1, -1, 0xFFFFFFFF}, {1, -1, 0xFFFFFFFF}});
    const float blueOnly[4] = {0, 0, 1, 0};
    // The buffer is already bound, so the draw must see the new contents without another bind.
    // With white vertices the shader output is the tint itself, (0, 0, 1, 0).
    m_device->UpdateBuffer(m_tint, 0, blueOnly, sizeof blueOnly);
    m_device->Draw(GpuTopology::TriangleStrip, 4, 0);
    // red + blue; alpha takes its own factors (one x 0 + zero x 1)
    for (uint32_t pixel : Read(target, 2, 2))
        EXPECT_EQ(pixel, 0x00FF00FFu);
}

TEST_F(GpuDeviceGlTest, SwapChainPresentsAndResizes) {
    ASSERT_EQ(m_device->CreateSwapChain(16, 8), kGpuOk);
    const GpuTexture back = m_device->BackBuffer();
    const float green[4] = {0, 1, 0, 1};
    m_device->ClearRenderTarget(back, green);
    EXPECT_EQ(m_device->Present(0), kGpuOk);
    EXPECT_EQ(m_device->Present(1), kGpuOk);
    // A second call replaces the chain. The old handle must stop working and must not name the new
    // back buffer either, or the TextureDesc check on it below would succeed.
    ASSERT_EQ(m_device->CreateSwapChain(4, 4), kGpuOk);
    GpuTextureDesc desc;
    ASSERT_TRUE(m_device->TextureDesc(m_device->BackBuffer(), &desc));
    EXPECT_EQ(desc.width, 4);
    EXPECT_FALSE(m_device->TextureDesc(back, nullptr)); // the old back buffer is gone
    EXPECT_FALSE(m_device->WaitForVerticalBlank());
    EXPECT_EQ(m_device->TakeGlError(), 0u);
}

} // namespace
