// The game's shader programs and the shader state the batcher draws with:
// the shader table read from the game data (ShaderRecord, one per slot),
// the device programs made from them (ShaderProgram, in a program table that
// only grows), uniforms and samplers by name, the CPU copies of the uniform
// values and their upload, the input layout per vertex format, and the
// pending shader (what scripts selected) and the current one (what drawing
// uses). A null record means the built-in programs.
//
// How a game shader maps onto GL:
// - The text compiled is the entry's second stage pair: GLSL 3.30 vertex and
//   fragment text. When only one of the two is present it is the build's
//   error text, which becomes the record's error text.
// - Reflection comes from the driver (IGpuDevice::ReflectProgram). The
//   program keeps one CPU block (a "constant buffer" of stage 0, slot 0) for
//   all of its loose uniforms, laid out in the order the driver lists them,
//   each starting on a 16-byte boundary: a scalar or vector takes columns x 4
//   bytes, an array of them one 16-byte slot per element (the last only
//   columns x 4), a matrix one 16-byte slot per row (rows x 16 bytes per
//   matrix). A setter writes the CPU block (UploadShaderUniform) and marks it
//   dirty; the batcher sends the uniforms of a dirty block with glUniform*
//   before it draws with the program (ApplyShaderConstantBuffers). Matrices
//   go untransposed: the row-major matrices of the runner are what GLSL reads
//   column-major, so `m * v` in GLSL applies them to row vectors.
// - Samplers (uniforms of a sampler type) get texture stages: the one named
//   "qx_BaseTexture" (or "sampler__qx_BaseTexture") stage 0, the others 1, 2
//   ... in the driver's order. A stage is a bind point of texture_set_stage.
// - A uniform the compiler removed is not listed: its handle is -1 and
//   setting it does nothing.
// - Attribute semantics, by name: leading "in_" dropped, compared without
//   regard to case, trailing digits are the semantic index; the rest names
//   the usage: "position" 1, "colour" or "color" 2, "normal" 3, "texcoord" 4,
//   "blendweight" 5, "blendindices" 6, "psize" 7, "tangent" 8, "binormal" 9,
//   "tessfactor" 10, "positiont" 11, "fog" 12; any other name counts as 4.
//   So in_Position, in_Colour, in_TextureCoord... feed from the batch layouts
//   and from custom vertex formats by usage and index.
// - Built-in uniforms by their names ("qx_Matrices" a mat4[5] in the slot
//   order view, projection, world, world x view, world x view x projection;
//   "qx_AlphaRefValue" ...): set when the shader is applied, qx_Matrices also
//   whenever a matrix changes.
//
// This is the graphics area's interface for game shaders. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Graphics/GpuDevice.h"
#include "Platform/MemoryManager.h"
#include "Platform/RunStateRow.h"

class GameDataCursor;
struct Matrix;

// Usage codes of shader inputs and vertex-format elements.
inline constexpr int32_t kShaderUsageTexCoord = 4;
// The type code of float uniforms (ints 2, bools 1).
inline constexpr int32_t kShaderTypeFloat = 5;
inline constexpr int32_t kShaderTypeInt = 2;
inline constexpr int32_t kShaderTypeBool = 1;

// The built-in uniforms, in the order of the record's handles.
enum ShaderBuiltinUniform : int32_t {
    kShaderBaseTexture = 0,
    kShaderMatrices,
    kShaderLightsDirection,
    kShaderLightsPosRange,
    kShaderLightsColour,
    kShaderAmbientColour,
    kShaderLightingEnabled,
    kShaderVSFogEnabled,
    kShaderPSFogEnabled,
    kShaderFogStart,
    kShaderRcpFogRange,
    kShaderFogColour,
    kShaderAlphaTestEnabled,
    kShaderAlphaRefValue,
    kShaderBuiltinCount
};
// Their names, in that order.
extern const char* const kShaderBuiltinNames[kShaderBuiltinCount];

struct ConstantBufferSlot {
    int32_t bindSlot = -1;
    uint32_t size = 0;
    int32_t stage = 0; // 0 vertex, 1 pixel
    std::vector<uint8_t> data;
    bool dirty = true;
};
struct ShaderSampler {
    std::string name;
    int32_t bindPoint = 0; // texture stage
    int32_t stage = 0;
    int32_t location = -1;
};
struct ShaderUniform {
    std::string name;
    int32_t buffer = 0;  // index into the program's buffers
    uint32_t offset = 0; // bytes into that buffer
    uint32_t size = 0;   // bytes
    int32_t type = kShaderTypeFloat;
    int32_t columns = 1;
    int32_t rows = 1;
    int32_t elements = 0; // 0: not an array
    int32_t location = -1;
};
struct ShaderInput {
    int32_t usage = kShaderUsageTexCoord;
    int32_t semanticIndex = 0;
    std::string name;
};
struct ShaderInputLayout {
    int32_t format = 0;
    GpuInputLayout layout;
};
struct ShaderProgram : MemoryManaged {
    GpuProgram program;
    std::string vertexText, pixelText; // kept to make the program again
    std::vector<ConstantBufferSlot> buffers;
    std::vector<ShaderSampler> samplers;
    std::vector<ShaderUniform> uniforms;
    std::vector<ShaderInput> inputs;
    std::vector<ShaderInputLayout> layouts;
    int32_t lastLayout = -1;
};

struct ShaderRecord : MemoryManaged {
    int32_t index = -1;
    const char* name = nullptr; // into the game data
    int32_t type = 0;
    const char* stages[8] = {}; // four (vertex, pixel) pairs; the second is GLSL
    const uint8_t* extra[4] = {};
    uint32_t extraSize[4] = {};
    std::string error; // empty when the shader built and compiled
    bool hasError = false;
    uint8_t errorStage = 0; // 0 vertex, 1 pixel
    std::vector<const char*> attributes;
    int32_t program = -1;
    int32_t builtins[kShaderBuiltinCount] = {};
};

// The shader table.
bool ReadSHDRChunk(GameDataCursor& body, GameDataCursor& block, const char** what);
ShaderRecord* GetShader(int32_t index);
int32_t GetShaderCount();
bool ShaderExists(int32_t index);
const char* GetShaderName(int32_t index); // "<undefined>" for none
int32_t FindShaderByName(const char* name);
void CollectShaderIds(std::vector<int32_t>* out);
// Frees the shader table and the programs (start of a load, shutdown).
void Shader_ResetState();
extern const RunStateRow kShadersRunState;

// Programs.
bool CompileShaderRecord(ShaderRecord* record);
bool FindShaderBuiltinUniforms(ShaderRecord* record);
// The program index, or -1 (vertex refused) / -2 (pixel refused); the
// driver's log in *log when given.
int32_t CreateShaderProgram(const char* vertexText, const char* pixelText, std::string* log);
ShaderProgram* GetShaderProgram(int32_t index);
// Fills a program's uniforms, samplers, inputs and CPU block from a
// reflection (the part of CreateShaderProgram after the device made it).
void BuildShaderProgramTables(ShaderProgram& program, const GpuProgramReflection& reflection);
int32_t GetShaderUniformIndex(ShaderRecord* record, const char* name);
int32_t GetShaderSamplerIndex(ShaderRecord* record, const char* name);
// The setters write into the current shader's program; false when the
// handle is negative or too large, or no shader with a program is current.
bool SetShaderUniformInt(int32_t handle, int32_t count, const int32_t* values);
bool SetShaderUniformFloat(int32_t handle, int32_t count, const float* values);
bool SetShaderUniformFloatArray(int32_t handle, int32_t count, const float* values);
// As SetShaderUniformFloatArray, for the built-in uniforms: sends at most the
// values the uniform holds (its array may be shorter than declared, when the
// compiler dropped elements the shader never reads) and raises nothing.
void SetBuiltinUniformFloatArray(int32_t handle, int32_t count, const float* values);
bool SetShaderUniformIntArray(int32_t handle, int32_t count, const int32_t* values);
bool SetShaderUniformMatrices(int32_t handle, int32_t count, const float* values);
// Writes `bytes` of data into the uniform's place of the CPU block by the
// layout rules and marks the block dirty; `transposeMatrices`: the shader
// is of type 1 (square float matrices are stored transposed).
void UploadShaderUniform(ShaderProgram& program, int32_t handle, const void* data, uint32_t bytes,
                         bool transposeMatrices);
// For the batcher: sends the dirty CPU blocks of the program (bound as the
// device's current program); the input layout of the program for a vertex
// format (null when it has none).
void ApplyShaderConstantBuffers(ShaderProgram& program);
GpuInputLayout GetProgramInputLayout(ShaderProgram& program, int32_t format);
// Device loss: device objects released (the CPU blocks stay) and made again.
void ReleaseShaderPrograms();
void RecreateShaderPrograms();
// The transform matrices changed: re-sent to the current shader.
void ShaderMatricesChanged(const Matrix* slots);

// The shader drawing uses; null for the built-in programs.
ShaderRecord* GetCurrentShader();
// The current shader's program; null when none is current or it has none.
ShaderProgram* GetCurrentShaderProgram();
// The shader scripts selected last (shader_current); null for none.
ShaderRecord* GetPendingShader();
// Selects a shader (null: the built-in programs); the shader state becomes
// dirty exactly when it differs from the current one.
void SetPendingShader(ShaderRecord* record);
// The pending shader differs from the current one.
bool IsShaderStateDirty();
// Flushes the batch and makes the pending shader current (raising its
// compilation error, when it has one, and uploading the built-in uniforms).
void ApplyPendingShader();
// Raises the record's error text as a shader compilation error.
void ReportShaderError(ShaderRecord* record);
// shader_set(index) and shader_reset() for compiled code and the layers'
// shaders: -1 selects the built-in programs, another index a shader of the
// table ("Illegal shader handle" when there is none); reset flushes the
// batch first. The selected shader is applied at once.
void CallShaderSet(int32_t index);
void CallShaderReset();
// The texture stage the batch texture is bound to: 0 without a shader, the
// current shader's base-texture sampler stage otherwise (-1 when it has
// none, so no batch texture is bound).
int32_t GetBaseTextureStage();
