// Game shader programs: the layout rules of the CPU uniform copy (no GPU
// needed), then programs compiled from GLSL on a real GL context (SDL's
// offscreen driver on the software rasteriser): look-ups by name, the
// built-in uniforms, drawing through the batcher with qx_Matrices and a
// uniform, read back by pixel, and device loss keeping uniform values.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../Run/MiscTestSupport.h"
#include "GlRendererTestSupport.h"
#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsMatrix.h"
#include "Graphics/GraphicsRenderState.h"
#include "Graphics/GraphicsShader.h"

namespace {

// ---------------------------------------------------------------------------
// The CPU copy's layout.

GpuUniformInfo Uniform(const char* name, GpuUniformKind kind, int32_t columns, int32_t rows, int32_t array) {
    // An array size of 0 means a plain uniform: vec2[3] is 2 columns, 1 row, array 3, and a mat4
    // is 4 columns, 4 rows, array 0.
    GpuUniformInfo info;
    info.name = name;
    info.kind = kind;
    info.columns = columns;
    info.rows = rows;
    info.arraySize = array;
    return info;
}

// vec2[3], vec4, mat4, mat3, and two samplers.
ShaderProgram LayoutProgram() {
    GpuProgramReflection reflection;
    // The samplers stand among the float uniforms to show that they take no handle and no bytes.
    // The handles become 0 for u_pairs, 1 for u_vec, 2 for u_mat and 3 for u_mat3; the upload
    // tests use these numbers, so a new order here changes those tests too.
    reflection.uniforms = {
        Uniform("u_pairs", GpuUniformKind::Float, 2, 1, 3),
        Uniform("u_tex", GpuUniformKind::Sampler, 1, 1, 0),
        Uniform("u_vec", GpuUniformKind::Float, 4, 1, 0),
        Uniform("u_mat", GpuUniformKind::Float, 4, 4, 0),
        Uniform("u_mat3", GpuUniformKind::Float, 3, 3, 0),
        Uniform("qx_BaseTexture", GpuUniformKind::Sampler, 1, 1, 0),
    };
    reflection.attributes = {{"in_Position", 0}, {"in_Colour", 1}, {"in_TextureCoord1", 2}, {"Normal", 3}};
    ShaderProgram program;
    BuildShaderProgramTables(program, reflection);
    return program;
}

// The CPU copy as floats.
std::vector<float> Floats(const ShaderProgram& program) {
    std::vector<float> out(program.buffers[0].data.size() / 4);
    std::memcpy(out.data(), program.buffers[0].data.data(), out.size() * 4);
    return out;
}

// Each array element and matrix row starts on a 16-byte slot, but the last array element is not
// padded: u_pairs takes 16 + 16 + 8 = 40 bytes. The next uniform rounds 40 up to 48; u_vec then
// ends at 64, u_mat at 128, and u_mat3, three rows of 16, at 176, the size of the copy.
TEST(ShaderLayoutTest, UniformsTakeSixteenByteSlotsAndSamplersGetStages) {
    const ShaderProgram program = LayoutProgram();
    struct Expected {
        const char* name;
        uint32_t offset, size;
    } const expected[] = {{"u_pairs", 0, 40}, {"u_vec", 48, 16}, {"u_mat", 64, 64}, {"u_mat3", 128, 48}};
    ASSERT_EQ(program.uniforms.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(program.uniforms[i].name, expected[i].name);
        EXPECT_EQ(program.uniforms[i].offset, expected[i].offset) << expected[i].name;
        EXPECT_EQ(program.uniforms[i].size, expected[i].size) << expected[i].name;
    }
    EXPECT_EQ(program.buffers[0].size, 176u);
    // The base texture takes stage 0, the others follow in order.
    ASSERT_EQ(program.samplers.size(), 2u);
    // The list keeps the reported order while the stages do not: qx_BaseTexture comes second but
    // has stage 0, which leaves stage 1 for u_tex.
    EXPECT_EQ(program.samplers[0].name, "u_tex");
    EXPECT_EQ(program.samplers[0].bindPoint, 1);
    EXPECT_EQ(program.samplers[1].bindPoint, 0);
    // Inputs by name: usage and semantic index; an unknown name counts as a
    // texture coordinate.
    const int32_t usages[][2] = {{1, 0}, {2, 0}, {4, 1}, {3, 0}};
    ASSERT_EQ(program.inputs.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(program.inputs[i].usage, usages[i][0]) << program.inputs[i].name;
        EXPECT_EQ(program.inputs[i].semanticIndex, usages[i][1]) << program.inputs[i].name;
    }
}

// The source floats are 1 to 16, so a value in the copy names the source position it came from.
// Float indexes are byte offsets divided by 4: u_pairs starts at 0, u_vec at 12, u_mat at 16 and
// u_mat3 at 32.
TEST(ShaderLayoutTest, UploadFollowsTheLayoutRules) {
    std::vector<float> sixteen(16);
    for (int i = 0; i < 16; ++i)
        sixteen[static_cast<size_t>(i)] = static_cast<float>(i + 1);
    // Five floats on vec2[3] fill two elements and half of the third, at floats 0, 4 and 8. The
    // array refuses 4 bytes, less than one element, and 32 bytes, more than its 24 of real data.
    // Transposing swaps row and column: float 17, row 0 column 1, gets the fifth source float, 5.
    // For mat3 the nine tight floats go into rows at 32, 36 and 40, with 35, 39 and 43 left at 0.
    struct Case {
        const char* what;
        int32_t handle;
        uint32_t bytes;
        bool transpose;
        // (float index into the copy, value) pairs that must hold; every
        // other float of the uniform stays 0.
        std::vector<std::pair<size_t, float>> holds;
        const char* message; // the console line, or null
    } const cases[] = {
        {"vec2[3] given 5 floats", 0, 20, false, {{0, 1}, {1, 2}, {4, 3}, {5, 4}, {8, 5}}, nullptr},
        {"vec2[3] given 1 float",
         0,
         4,
         false,
         {},
         "Trying to set too little data for shader uniform u_pairs...\n"},
        {"vec2[3] given 8 floats",
         0,
         32,
         false,
         {},
         "Trying to set too much data for shader uniform u_pairs...\n"},
        {"vec4 given 2 floats", 1, 8, false, {{12, 1}, {13, 2}}, nullptr},
        {"mat4 as given",
         2,
         64,
         false,
         {{16, 1},
          {17, 2},
          {18, 3},
          {19, 4},
          {20, 5},
          {21, 6},
          {22, 7},
          {23, 8},
          {24, 9},
          {25, 10},
          {26, 11},
          {27, 12},
          {28, 13},
          {29, 14},
          {30, 15},
          {31, 16}},
         nullptr},
        {"mat4 of a type 1 shader, transposed",
         2,
         64,
         true,
         {{16, 1},
          {17, 5},
          {18, 9},
          {19, 13},
          {20, 2},
          {21, 6},
          {22, 10},
          {23, 14},
          {24, 3},
          {25, 7},
          {26, 11},
          {27, 15},
          {28, 4},
          {29, 8},
          {30, 12},
          {31, 16}},
         nullptr},
        {"mat3 of a type 1 shader, transposed into padded rows",
         3,
         36,
         true,
         {{32, 1}, {33, 4}, {34, 7}, {36, 2}, {37, 5}, {38, 8}, {40, 3}, {41, 6}, {42, 9}},
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShaderProgram program = LayoutProgram();
        // Cleared so that a dirty flag at the end can only come from the upload; a refused upload
        // must leave both the flag and the bytes as they were.
        program.buffers[0].dirty = false;
        misc_test::ConsoleCapture console;
        UploadShaderUniform(program, c.handle, sixteen.data(), c.bytes, c.transpose);
        std::vector<float> expected(program.buffers[0].data.size() / 4, 0.0f);
        for (const auto& [at, value] : c.holds)
            expected[at] = value;
        EXPECT_EQ(Floats(program), expected);
        EXPECT_EQ(console.Joined(), c.message != nullptr ? c.message : "");
        EXPECT_EQ(program.buffers[0].dirty, c.message == nullptr);
    }
}

TEST(ShaderLayoutTest, TwoFloatsOnAVec4KeepTheOtherComponents) {
    ShaderProgram program = LayoutProgram();
    const float four[4] = {9, 9, 9, 9};
    const float two[2] = {1, 2};
    UploadShaderUniform(program, 1, four, 16, false);
    UploadShaderUniform(program, 1, two, 8, false);
    const std::vector<float> copy = Floats(program);
    EXPECT_EQ(std::vector<float>(copy.begin() + 12, copy.begin() + 16), (std::vector<float>{1, 2, 9, 9}));
}

// ---------------------------------------------------------------------------
// Programs on the GL device.

constexpr const char* kVertex = R"(#version 330 core
in vec3 in_Position;
in vec4 in_Colour;
uniform mat4 qx_Matrices[5];
uniform float unused_value;
out vec4 v_colour;
void main() {
    gl_Position = qx_Matrices[4] * vec4(in_Position, 1.0);
    v_colour = in_Colour;
}
)";
// The alpha test keeps qx_AlphaRefValue in use, so the compiler does not remove it, yet it
// discards nothing drawn here: even with a reference of 255 / 255 the limit is -9.
constexpr const char* kPixel = R"(#version 330 core
uniform vec4 _tint;
uniform float qx_AlphaRefValue;
in vec4 v_colour;
out vec4 o_colour;
void main() {
    o_colour = v_colour * _tint;
    if (o_colour.a < qx_AlphaRefValue - 10.0) discard;
}
)";

// Three floats and a packed colour, 16 bytes in total. Square writes it straight into batch
// memory, so it has to match kVertexFormatColour.
struct Vertex16 {
    float x, y, z;
    uint32_t colour;
};

class ShaderGlTest : public GlRendererTest {
protected:
    // The base class goes first because the target is made on its device. Blending is off so that
    // a pixel read back is the shader's output, not a mix with the black target.
    void SetUp() override {
        GlRendererTest::SetUp();
        g_RenderStateManager.SetRenderState(RS_BLENDENABLE, 0);
        const float black[4] = {0, 0, 0, 1};
        m_target = BindClearedTarget(16, 16, black);
        m_record.name = "sh_test";
        m_record.stages[2] = kVertex;
        m_record.stages[3] = kPixel;
    }
    // The shader is taken out of use before m_record goes away with the test object, and the
    // target is released before the base class is torn down.
    void TearDown() override {
        SetPendingShader(nullptr);
        ApplyPendingShader();
        Shader_ResetState();
        m_device->ReleaseTexture(m_target);
        GlRendererTest::TearDown();
    }
    uint32_t Pixel(int32_t x, int32_t y) {
        // Drawn vertices wait in the batch; without the flush the read would see the target as it
        // was before them.
        FlushBatch();
        uint32_t pixel = 0;
        EXPECT_EQ(m_device->ReadTexture(m_target, x, y, 1, 1, &pixel, 4), kGpuOk);
        return pixel;
    }
    // The uniform's floats in the current program's CPU copy.
    std::vector<float> Copy(int32_t handle) {
        const ShaderProgram* program = GetShaderProgram(m_record.program);
        const ShaderUniform& u = program->uniforms[static_cast<size_t>(handle)];
        std::vector<float> out(u.size / 4);
        std::memcpy(out.data(), program->buffers[0].data.data() + u.offset, u.size);
        return out;
    }

    GpuTexture m_target;
    ShaderRecord m_record;
};

// A white square of side 0.2 around the origin.
void Square() {
    // With identity matrices the corners are clip coordinates. On the 16-pixel target 0.1 is 0.8
    // of a pixel, so the square spans 7.2 to 8.8 and covers the centres of pixels 7 and 8 in both
    // directions.
    auto* v = static_cast<Vertex16*>(AllocBatchVertices(kPrimTriangleList, nullptr, kVertexFormatColour, 6));
    const float corners[6][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, -1}, {1, 1}, {-1, 1}};
    for (int i = 0; i < 6; ++i)
        v[i] = {corners[i][0] * 0.1f, corners[i][1] * 0.1f, 0.0f, 0xFFFFFFFFu};
}

TEST_F(ShaderGlTest, UniformsAndSamplersAreFoundByName) {
    // Builds the program from the record's texts and fills in the built-in handles, so it has to
    // succeed before a look-up by name means anything.
    ASSERT_TRUE(FindShaderBuiltinUniforms(&m_record));
    EXPECT_FALSE(m_record.hasError);
    EXPECT_GE(GetShaderUniformIndex(&m_record, "tint"), 0); // "_tint"
    EXPECT_GE(GetShaderUniformIndex(&m_record, "_tint"), 0);
    EXPECT_EQ(GetShaderUniformIndex(&m_record, "unused_value"), -1); // removed by the compiler
    EXPECT_EQ(GetShaderUniformIndex(&m_record, "nothing"), -1);
    EXPECT_GE(m_record.builtins[kShaderMatrices], 0);
    EXPECT_GE(m_record.builtins[kShaderAlphaRefValue], 0);
    EXPECT_EQ(m_record.builtins[kShaderFogStart], -1);
    // No "qx_BaseTexture": no batch texture stage while it is current.
    EXPECT_EQ(m_record.builtins[kShaderBaseTexture], -1);
    SetPendingShader(&m_record);
    ApplyPendingShader();
    EXPECT_EQ(GetBaseTextureStage(), -1);
    // The alpha reference went up when it was applied.
    EXPECT_EQ(Copy(m_record.builtins[kShaderAlphaRefValue])[0],
              static_cast<float>(g_RenderStateManager.GetRenderState(RS_ALPHATESTREF)) / 255.0f);
    // Setting a removed uniform does nothing.
    const float one = 1.0f;
    EXPECT_FALSE(SetShaderUniformFloat(-1, 1, &one));
}

TEST_F(ShaderGlTest, ABoundShaderDrawsWithTheMatricesAndItsUniforms) {
    ASSERT_TRUE(FindShaderBuiltinUniforms(&m_record));
    SetPendingShader(&m_record);
    ApplyPendingShader();
    const int32_t tint = GetShaderUniformIndex(&m_record, "tint");
    const float white[4] = {1, 1, 1, 1};
    // A new copy starts at 0, so blue and alpha have to be set to 1 before the two-value call that
    // leaves them alone.
    ASSERT_TRUE(SetShaderUniformFloat(tint, 4, white));
    // Two values on the vec4 leave blue and alpha: the square is blue.
    const float zeros[2] = {0, 0};
    ASSERT_TRUE(SetShaderUniformFloat(tint, 2, zeros));
    EXPECT_EQ(Copy(tint), (std::vector<float>{0, 0, 1, 1}));
    // World x view x projection moves the square right and down by a
    // quarter of the target: rows are row vectors, translation last.
    Matrix slots[5];
    for (Matrix& m : slots)
        MatrixIdentity(m);
    // Clip space is 2 units wide, so 0.5 is 4 of the 16 pixels: the centre moves from 8 to 12
    // across, and -0.5 in y moves it down to 12 as well. The pixel at (4, 4) would be blue if both
    // signs were turned round.
    slots[kMatrixWorldViewProjection].m[12] = 0.5f;
    slots[kMatrixWorldViewProjection].m[13] = -0.5f;
    ShaderMatricesChanged(slots);
    Square();
    EXPECT_EQ(Pixel(12, 12), 0xFFFF0000u);
    EXPECT_EQ(Pixel(8, 8), 0xFF000000u);
    EXPECT_EQ(Pixel(4, 4), 0xFF000000u);
    // Without a shader the built-in program draws the square white where
    // it is given (the built-in matrices are the identity).
    SetPendingShader(nullptr);
    ApplyPendingShader();
    Square();
    EXPECT_EQ(Pixel(8, 8), 0xFFFFFFFFu);
}

TEST_F(ShaderGlTest, UniformValuesSurviveDeviceLoss) {
    ASSERT_TRUE(FindShaderBuiltinUniforms(&m_record));
    SetPendingShader(&m_record);
    ApplyPendingShader();
    const int32_t tint = GetShaderUniformIndex(&m_record, "tint");
    const float green[4] = {0, 1, 0, 1};
    ASSERT_TRUE(SetShaderUniformFloat(tint, 4, green));
    Matrix slots[5];
    for (Matrix& m : slots)
        MatrixIdentity(m);
    ShaderMatricesChanged(slots);
    ReleaseShaderPrograms();
    EXPECT_EQ(GetCurrentShaderProgram(), nullptr);
    RecreateShaderPrograms();
    ASSERT_NE(GetCurrentShaderProgram(), nullptr);
    // The rebuild made the program current again without a new SetPendingShader, and neither the
    // tint nor the matrices are set again, so a green pixel means that both outlived the GPU
    // program.
    Square();
    EXPECT_EQ(Pixel(8, 8), 0xFF00FF00u);
}

// With both texts present, the one that does not compile gives a fixed message. With a single text
// there is no pair to build, and that text itself is kept as the error. Stage 0 stands for the
// vertex text and 1 for the pixel text.
TEST_F(ShaderGlTest, ARefusedOrOneSidedPairKeepsItsErrorText) {
    struct Case {
        const char* vertex;
        const char* pixel;
        const char* error;
        uint8_t stage;
    } const cases[] = {
        {"#version 330 core\nvoid main() { nonsense; }\n", kPixel,
         "Vertex shader not compatible with this device", 0},
        {kVertex, "#version 330 core\nvoid main() { nonsense; }\n",
         "Pixel shader not compatible with this device", 1},
        {"the build failed on line 3", nullptr, "the build failed on line 3", 0},
        {nullptr, "pixel build failed", "pixel build failed", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        ShaderRecord record;
        record.name = "sh_bad";
        record.stages[2] = c.vertex;
        record.stages[3] = c.pixel;
        EXPECT_FALSE(FindShaderBuiltinUniforms(&record));
        EXPECT_TRUE(record.hasError);
        EXPECT_EQ(record.error, c.error);
        EXPECT_EQ(record.errorStage, c.stage);
        EXPECT_EQ(record.program, -1);
    }
}

} // namespace
