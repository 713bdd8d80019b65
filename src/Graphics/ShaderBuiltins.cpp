// The shader built-ins: selecting a shader, its name, uniform and sampler
// look-ups and the uniform setters, with texture_set_stage and the texel
// sizes. A shader argument is an index into the shader table, checked; the
// setters write into the program that is about to draw (a pending shader is
// applied first).
#include "Graphics/ShaderBuiltins.h"

#include <cstring>
#include <vector>

#include "Base/ArgsAtLeast.h"
#include "Base/BufferTable.h"
#include "Base/IBuffer.h"
#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Main.h"
#include "Core/ValueArray.h"
#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsMatrix.h"
#include "Graphics/GraphicsShader.h"
#include "Graphics/GraphicsTexture.h"
#include "Graphics/GraphicsTextureSlots.h"

namespace {

// The record of a shader argument; "Illegal shader handle" for an index
// outside the table or an empty slot.
ShaderRecord* ShaderArg(const RValue* args, int n) {
    const int32_t index = GetArgInt32(args, n);
    ShaderRecord* record = GetShader(index);
    // The raise can return, so callers test the null that follows before they use the record.
    if (record == nullptr) RaiseRuntimeError("Illegal shader handle");
    return record;
}

// What every setter does first: the batch drawn, a pending shader applied.
void PrepareSetter() {
    // Draws still in the batch were made under the old uniform values, so they must go out before
    // a value changes.
    FlushBatch();
    // A uniform write goes to the program in use, so without this it would land in the shader that
    // was applied before.
    if (IsShaderStateDirty()) ApplyPendingShader();
}

// A real as an int32 by truncation (out-of-range values keep their low word).
int32_t TruncateToInt32(double value) {
    // Goes through 64 bits first: -1.9 gives -1, and 4294967301.0 (2^32 + 5) keeps its low word
    // and gives 5.
    return static_cast<int32_t>(LowWord(DoubleToInt64Truncate(value)));
}

// Up to four numbers after the handle, as reals.
void SetUniformNumbers(int argc, RValue* args, bool integers) {
    PrepareSetter();
    // With no arguments at all the handle is -1 and the count below becomes -1, which ends the
    // call before a setter runs.
    const int32_t handle = argc > 0 ? GetArgInt32(args, 0) : -1;
    // Three arguments give two numbers; seven give four, and the last two are ignored. A handle
    // alone gives 0, which still reaches the setter.
    const int32_t count = argc - 1 < 4 ? argc - 1 : 4;
    if (count < 0) return;
    float floats[4] = {};
    int32_t ints[4] = {};
    // Fills both arrays from one read of each argument, since the integers flag picks one only at
    // the end; argument 0 is the handle, hence i + 1.
    for (int32_t i = 0; i < count; ++i) {
        const double value = GetArgReal(args, i + 1);
        floats[i] = static_cast<float>(value);
        ints[i] = TruncateToInt32(value);
    }
    if (integers)
        SetShaderUniformInt(handle, count, ints);
    else
        SetShaderUniformFloat(handle, count, floats);
}

// The array argument of the array setters; null (the error raised) when it
// is no array, or has fewer than `least` items.
const ValueArray* ArrayArg(const RValue* args, int n, int32_t least) {
    // The kind is compared under its mask, so bits outside the mask do not hide an array; a null
    // array pointer counts as no array.
    if ((args[n].kind & KIND_MASK) != VALUE_ARRAY || args[n].pArray == nullptr) {
        RaiseRuntimeError("Illegal argument type");
        return nullptr;
    }
    const ValueArray* array = args[n].pArray;
    if (array->length < least) {
        RaiseRuntimeError("Illegal array count");
        return nullptr;
    }
    return array;
}

void F_ShaderSet(RValue&, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<1> padded(argc, rawArgs);
    CallShaderSet(GetArgInt32(padded.Get(), 0));
}

void F_ShaderReset(RValue&, CInstance*, CInstance*, int, RValue*) {
    CallShaderReset();
}

// Answers from the pending record, so a shader that has been asked for is reported before a draw
// or a setter applies it.
void F_ShaderCurrent(RValue& result, CInstance*, CInstance*, int, RValue*) {
    const ShaderRecord* pending = GetPendingShader();
    SetReal(result, pending != nullptr ? pending->index : -1);
}

void F_ShaderGetName(RValue& result, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<1> padded(argc, rawArgs);
    const int32_t index = GetArgInt32(padded.Get(), 0);
    // Checked here and not through ShaderArg, so that the message can carry the index; result is
    // left untouched on failure.
    if (!ShaderExists(index)) {
        RaiseRuntimeError("Illegal shader index %d", index);
        return;
    }
    SetStringValue(&result, GetShaderName(index));
}

void F_ShaderGetUniform(RValue& result, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<2> padded(argc, rawArgs);
    // Set before the look-up, so an illegal shader handle leaves the script with -1 and not with
    // an unset result.
    SetReal(result, -1);
    ShaderRecord* record = ShaderArg(padded.Get(), 0);
    if (record != nullptr) SetReal(result, GetShaderUniformIndex(record, GetArgString(padded.Get(), 1)));
}

void F_ShaderGetSamplerIndex(RValue& result, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<2> padded(argc, rawArgs);
    SetReal(result, -1);
    ShaderRecord* record = ShaderArg(padded.Get(), 0);
    if (record != nullptr) SetReal(result, GetShaderSamplerIndex(record, GetArgString(padded.Get(), 1)));
}

void F_ShaderIsCompiled(RValue& result, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<1> padded(argc, rawArgs);
    SetReal(result, 0);
    const ShaderRecord* record = ShaderArg(padded.Get(), 0);
    if (record != nullptr) SetReal(result, record->hasError ? 0 : 1);
}

void F_ShadersAreSupported(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, 1);
}

// The arguments go through unpadded: SetUniformNumbers checks argc itself, and the true count
// decides how many components are set.
void F_ShaderSetUniformI(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    CallShaderSetUniformI(argc, args);
}

void F_ShaderSetUniformF(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    CallShaderSetUniformF(argc, args);
}

// The array setters: each item read with the getter, then the setter.
template <typename T>
void SetUniformArray(int argc, RValue* rawArgs, T (*get)(const RValue*, int),
                     bool (*set)(int32_t, int32_t, const T*)) {
    // The array is checked and its items converted before PrepareSetter, so a call refused by
    // ArrayArg leaves the batch and the pending shader as they were.
    ArgsAtLeast<2> padded(argc, rawArgs);
    RValue* args = padded.Get();
    const int32_t handle = GetArgInt32(args, 0);
    const ValueArray* array = ArrayArg(args, 1, 1);
    if (array == nullptr) return;
    std::vector<T> values(static_cast<size_t>(array->length));
    // The item list is read as if it were an argument list, with i as the argument number, so
    // items convert by the same rules as plain arguments.
    for (int32_t i = 0; i < array->length; ++i)
        values[static_cast<size_t>(i)] = get(array->items, i);
    PrepareSetter();
    set(handle, array->length, values.data());
}

void F_ShaderSetUniformIArray(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    SetUniformArray<int32_t>(argc, args, &GetArgInt32, &SetShaderUniformIntArray);
}

void F_ShaderSetUniformFArray(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    SetUniformArray<float>(argc, args, &GetArgFloat, &SetShaderUniformFloatArray);
}

void F_ShaderSetUniformFBuffer(RValue&, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<4> padded(argc, rawArgs);
    RValue* args = padded.Get();
    const int32_t handle = GetArgInt32(args, 0);
    const int64_t reference = GetArgRefChecked(args, 1, kRefTypeBuffer, nullptr, false, false);
    const int32_t offset = GetArgInt32(args, 2);
    const int32_t count = GetArgInt32(args, 3);
    const IBuffer* buffer = GetBufferByIndex(static_cast<int32_t>(reference));
    if (buffer == nullptr) {
        RaiseRuntimeError("Illegal Buffer Index %d", static_cast<int32_t>(reference));
        return;
    }
    if (offset < 0) {
        RaiseRuntimeError("Illegal Buffer Offset %d", offset);
        return;
    }
    // The sum is done in 64 bits, as 4 * count can pass the int32 range. Offset 8 with count 4
    // needs 24 bytes: a buffer of exactly 24 passes, one of 23 is refused.
    if (count <= 0 || buffer->GetSize() < int64_t{offset} + 4 * int64_t{count}) {
        RaiseRuntimeError("Illegal Buffer Count %d. Trying to read outside of the buffer.", count);
        return;
    }
    PrepareSetter();
    std::vector<float> values(static_cast<size_t>(count));
    // The offset need not be a multiple of 4, so the bytes are copied into aligned floats and not
    // read through a float pointer.
    std::memcpy(values.data(), buffer->GetData() + offset, values.size() * sizeof(float));
    SetShaderUniformFloatArray(handle, count, values.data());
}

void F_ShaderSetUniformMatrix(RValue&, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<1> padded(argc, rawArgs);
    const int32_t handle = GetArgInt32(padded.Get(), 0);
    PrepareSetter();
    // The script gives only the handle; the values are a copy of the world matrix as it stands at
    // this call.
    Matrix world;
    GetMatrix(kMatrixWorld, world);
    SetShaderUniformMatrices(handle, 1, world.m);
}

void F_ShaderSetUniformMatrixArray(RValue&, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<2> padded(argc, rawArgs);
    RValue* args = padded.Get();
    const int32_t handle = GetArgInt32(args, 0);
    const ValueArray* array = ArrayArg(args, 1, 16);
    if (array == nullptr) return;
    // Whole matrices only: 35 items give 2 matrices, and the last 3 items are ignored.
    const int32_t matrices = array->length / 16;
    std::vector<float> values(static_cast<size_t>(matrices) * 16);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = GetArgFloat(array->items, static_cast<int>(i));
    PrepareSetter();
    SetShaderUniformMatrices(handle, matrices, values.data());
}

// texture_set_stage(stage, texture): no texture binds the white texture, a
// page entry whose texture is not ready leaves the stage alone.
void F_TextureSetStage(RValue&, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<2> padded(argc, rawArgs);
    RValue* args = padded.Get();
    const int32_t stage = GetArgInt32(args, 0);
    const int64_t texture = GetArgPointerOrNumber(args, 1);
    // Draws already batched expect the texture now on the stage, so they go out before it is
    // replaced.
    FlushBatch();
    DeviceTexture* device = nullptr;
    switch (GetTextureForStage(texture, &device)) {
    case kStageTextureNone:
        SetTextureStage(stage, nullptr);
        break;
    case kStageTextureReady:
        SetTextureStage(stage, device);
        break;
    case kStageTextureNotReady:
        break;
    }
}

void F_TextureGetTexelWidth(RValue& result, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<1> padded(argc, rawArgs);
    SetReal(result, static_cast<double>(GetTextureTexelWidth(GetArgPointerOrNumber(padded.Get(), 0))));
}

void F_TextureGetTexelHeight(RValue& result, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<1> padded(argc, rawArgs);
    SetReal(result, static_cast<double>(GetTextureTexelHeight(GetArgPointerOrNumber(padded.Get(), 0))));
}

// Each row gives the script name, the function and the argument count; -1 marks the two setters
// that take a varying number of values.
constexpr BuiltinRow kShaderRows[] = {
    {"shader_set", F_ShaderSet, 1},
    {"shader_reset", F_ShaderReset, 1},
    {"shader_current", F_ShaderCurrent, 0},
    {"shader_get_name", F_ShaderGetName, 1},
    {"shader_get_uniform", F_ShaderGetUniform, 2},
    {"shader_get_sampler_index", F_ShaderGetSamplerIndex, 2},
    {"shader_is_compiled", F_ShaderIsCompiled, 1},
    {"shaders_are_supported", F_ShadersAreSupported, 0},
    {"shader_set_uniform_i", F_ShaderSetUniformI, -1},
    {"shader_set_uniform_i_array", F_ShaderSetUniformIArray, 2},
    {"shader_set_uniform_f", F_ShaderSetUniformF, -1},
    {"shader_set_uniform_f_array", F_ShaderSetUniformFArray, 2},
    {"shader_set_uniform_f_buffer", F_ShaderSetUniformFBuffer, 4},
    {"shader_set_uniform_matrix", F_ShaderSetUniformMatrix, 1},
    {"shader_set_uniform_matrix_array", F_ShaderSetUniformMatrixArray, 2},
    {"texture_set_stage", F_TextureSetStage, 2},
    {"texture_get_texel_width", F_TextureGetTexelWidth, 1},
    {"texture_get_texel_height", F_TextureGetTexelHeight, 1},
};

} // namespace

// constexpr alone would give internal linkage; the extern declaration in the header, included
// above, makes this visible to other files.
constexpr BuiltinRows kShaderBuiltins{kShaderRows};

// args[0] is the uniform handle and the values follow it; argc counts both, so two values need an
// argc of 3.
void CallShaderSetUniformF(int argc, RValue* args) {
    SetUniformNumbers(argc, args, false);
}

void CallShaderSetUniformI(int argc, RValue* args) {
    SetUniformNumbers(argc, args, true);
}
