// Game shaders: the shader table, its programs, uniforms and the shader
// state (GraphicsShader.h says how they map onto GL).
//
// Invariants: a program's index never changes and programs are never
// removed while the game runs (records name them by index); a uniform's
// place in its CPU block stays fixed while the program lives, also across
// device loss, so values set before a device reset are sent again after it.
#include "Graphics/GraphicsShader.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "Core/Error.h"
#include "Core/ErrorReport.h"
#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsLights.h"
#include "Graphics/GraphicsMatrix.h"
#include "Graphics/GraphicsRenderState.h"
#include "Graphics/GraphicsStateCache.h"
#include "Graphics/GraphicsVertexFormat.h"
#include "Platform/Console.h"
#include "Platform/GameDataCursor.h"

// Indexed by the kShader constants, so the order here must match theirs: FindShaderBuiltinUniforms
// looks up name i and stores the result in builtins[i]. The base texture entry is looked up as a
// sampler and yields a texture stage; the entries from kShaderMatrices on are looked up as
// uniforms and yield handles.
const char* const kShaderBuiltinNames[kShaderBuiltinCount] = {
    "qx_BaseTexture",   "qx_Matrices",        "qx_Lights_Direction", "qx_Lights_PosRange", "qx_Lights_Colour",
    "qx_AmbientColour", "qx_LightingEnabled", "qx_VS_FogEnabled",    "qx_PS_FogEnabled",   "qx_FogStart",
    "qx_RcpFogRange",   "qx_FogColour",       "qx_AlphaTestEnabled", "qx_AlphaRefValue",
};

namespace {

// The table owns its records and programs through raw pointers, and a null record marks an unused
// shader index. pending is what the game last asked for, current is what was last applied, and
// dirty holds exactly when the two differ.
struct ShaderArea {
    std::vector<ShaderRecord*> records;
    std::vector<ShaderProgram*> programs;
    ShaderRecord* pending = nullptr;
    ShaderRecord* current = nullptr;
    bool dirty = false;
    // The stage the current shader samples its base texture from, copied out of its builtins when
    // it is applied. Read it through GetBaseTextureStage, which answers 0 when the shader has no
    // usable program.
    int32_t baseTextureStage = 0;
};
ShaderArea g_shaders;

// Drops the records but leaves the programs alone; Shader_ResetState frees both.
void FreeRecords() {
    for (ShaderRecord* record : g_shaders.records)
        delete record;
    g_shaders.records.clear();
    // Both point into the records just deleted, so they have to go with them. With both null,
    // dirty must be false as well.
    g_shaders.pending = g_shaders.current = nullptr;
    g_shaders.dirty = false;
    g_shaders.baseTextureStage = 0;
}

// The usage code of an attribute name (GraphicsShader.h gives the rule).
struct Semantic {
    int32_t usage;
    int32_t index;
};
// Strips an "in_" prefix in either case, then trailing digits, and looks up the rest in lower
// case. "in_Color2" becomes "color" with index 2, is respelled "colour" and gives usage 2, index
// 2. "in_TextureCoord1" is not in the list, so it falls through to a texture coordinate with index
// 1.
Semantic SemanticOfName(const std::string& name) {
    static constexpr const char* kNames[] = {"position",    "colour",       "normal",    "texcoord",
                                             "blendweight", "blendindices", "psize",     "tangent",
                                             "binormal",    "tessfactor",   "positiont", "fog"};
    // Runs parallel to kNames: a name added to one needs its code at the same position in the
    // other.
    static constexpr int32_t kUsages[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    std::string base = name;
    if (base.size() > 3 && (base[0] == 'i' || base[0] == 'I') && (base[1] == 'n' || base[1] == 'N') &&
        base[2] == '_')
        base.erase(0, 3);
    size_t digits = base.size();
    // The cast matters because isdigit is undefined for negative char values.
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(base[digits - 1])) != 0)
        --digits;
    int32_t index = 0;
    // Reads at most three digits, which keeps the index from overflowing on a long number:
    // "uv1234" gives 123.
    for (size_t i = digits; i < base.size() && i < digits + 3; ++i)
        index = index * 10 + (base[i] - '0');
    base.resize(digits);
    for (char& c : base)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (base == "color") base = "colour";
    for (size_t i = 0; i < std::size(kNames); ++i)
        if (base == kNames[i]) return {kUsages[i], index};
    return {kShaderUsageTexCoord, index};
}

// A sampler may carry the name with a "sampler__" prefix; both spellings mean the texture on stage
// 0.
bool IsBaseTextureName(const std::string& name) {
    return name == "qx_BaseTexture" || name == "sampler__qx_BaseTexture";
}

// Bytes a uniform takes in the CPU block (GraphicsShader.h).
uint32_t UniformBytes(int32_t columns, int32_t rows, int32_t elements) {
    const uint32_t c = static_cast<uint32_t>(columns);
    // Each matrix row takes a full 16-byte slot, and a non-array matrix counts as one element: a
    // 4x4 array of 5 takes 5 * 4 * 16 = 320 bytes.
    if (rows > 1) return static_cast<uint32_t>(std::max(elements, 1) * rows) * 16;
    // Elements start 16 bytes apart but the last one is not padded: three columns and 4 elements
    // take 3 * 16 + 12 = 60 bytes.
    if (elements > 0) return static_cast<uint32_t>(elements - 1) * 16 + c * 4;
    return c * 4;
}

// Declares each input's semantic to the device and gives the samplers their
// stages (the program is made current for that, then unbound).
void BindProgramNames(ShaderProgram& program) {
    IGpuDevice& device = GetGpuDevice();
    // The attributes borrow the name pointers from program.inputs, so that vector must not change
    // before SetProgramInputs returns.
    std::vector<GpuProgramAttribute> attributes;
    attributes.reserve(program.inputs.size());
    for (const ShaderInput& input : program.inputs)
        attributes.push_back({input.name.c_str(), static_cast<GpuSemantic>(input.usage),
                              static_cast<uint8_t>(input.semanticIndex)});
    device.SetProgramInputs(program.program, attributes.data(), static_cast<int32_t>(attributes.size()));
    if (program.samplers.empty()) return;
    device.SetProgram(program.program);
    for (const ShaderSampler& sampler : program.samplers)
        device.SetUniform(sampler.location, GpuUniformType::Int, 1, 1, &sampler.bindPoint);
    // Leaves no program current on the device, so whatever draws next has to set its own. A
    // program without samplers returns earlier and leaves the device's current program as it was.
    device.SetProgram(GpuProgram{});
}

// Makes the device program of a kept text pair and its tables; 0 or above
// on success, -1 / -2 for a refused vertex / pixel stage.
int32_t MakeDeviceProgram(ShaderProgram& program, std::string* log) {
    GpuProgramDesc desc;
    desc.vertexText = program.vertexText.c_str();
    desc.pixelText = program.pixelText.c_str();
    std::string text;
    IGpuDevice& device = GetGpuDevice();
    const GpuResult r = device.CreateProgram(desc, &program.program, &text);
    if (GpuFailed(r)) {
        // An empty handle is how the rest of the code recognises a failed program:
        // GetCurrentShaderProgram answers null for it and RecreateShaderPrograms tries it again.
        program.program = GpuProgram{};
        if (log != nullptr) *log = text;
        // The device names the stage that did not compile; a link failure
        // counts against the pixel stage.
        return text.rfind("vertex", 0) == 0 ? -1 : -2;
    }
    GpuProgramReflection reflection;
    device.ReflectProgram(program.program, &reflection);
    // The order matters: BindProgramNames reads the inputs and samplers that the table build fills
    // in.
    BuildShaderProgramTables(program, reflection);
    BindProgramNames(program);
    return 0;
}

// Releases the layouts before the program they were created against. The texts and CPU blocks
// stay, so the program can be made again from them.
void ReleaseDeviceObjects(ShaderProgram& program) {
    IGpuDevice& device = GetGpuDevice();
    for (ShaderInputLayout& entry : program.layouts)
        if (entry.layout) device.ReleaseInputLayout(entry.layout);
    program.layouts.clear();
    // GetProgramInputLayout indexes layouts with this without a range check, so it must be reset
    // whenever the list is emptied.
    program.lastLayout = -1;
    if (program.program) device.ReleaseProgram(program.program);
    program.program = GpuProgram{};
}

// Null for no record and for a record whose compilation failed (program -1). The result may still
// have no device handle, between a device loss and the recreation.
ShaderProgram* ProgramOf(const ShaderRecord* record) {
    if (record == nullptr || record->program < 0) return nullptr;
    return GetShaderProgram(record->program);
}

// The current shader's program for a setter and the uniform's handle
// checked; null when the setter does nothing.
ShaderProgram* SetterProgram(int32_t handle) {
    if (handle < 0) return nullptr;
    ShaderProgram* program = ProgramOf(g_shaders.current);
    // Handles are indexes into the current program's uniforms, so one taken from another shader
    // passes if it is in range. While the programs are released the uniform list is empty, and the
    // setters do nothing.
    if (program == nullptr || static_cast<size_t>(handle) >= program->uniforms.size()) return nullptr;
    return program;
}

// Shaders of type 1 get their square float matrices transposed on the way into the CPU block; for
// other types the bytes go in as given.
void Upload(ShaderProgram& program, int32_t handle, const void* data, uint32_t bytes) {
    UploadShaderUniform(program, handle, data, bytes,
                        g_shaders.current != nullptr && g_shaders.current->type == 1);
}

// Render states are kept as 32-bit words, and some hold the bits of a float. Copying the bytes
// reads them without breaking the aliasing rules, where a cast would convert the number instead.
float FloatBits(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Packs five matrices into 80 consecutive floats and sends them as one uniform. The handle comes
// from the record but the setter writes to the current shader's program, so the record passed must
// be the current one.
void SendMatrices(const ShaderRecord& record, const Matrix* slots) {
    const int32_t handle = record.builtins[kShaderMatrices];
    if (handle < 0) return;
    float values[5 * 16];
    for (int32_t i = 0; i < 5; ++i)
        std::memcpy(values + 16 * i, slots[i].m, sizeof slots[i].m);
    SetShaderUniformMatrices(handle, 5, values);
}

// The built-in uniforms of the newly current shader (step 5 of applying it).
void SendBuiltinUniforms(const ShaderRecord& record) {
    const int32_t* h = record.builtins;
    Matrix slots[5];
    for (int32_t i = 0; i < 5; ++i)
        GetMatrix(i, slots[i]);
    // Every setter below goes through g_shaders.current, which is why ApplyPendingShader switches
    // it before calling this.
    SendMatrices(record, slots);
    LightUniforms lights;
    GetLightUniforms(lights);
    if (h[kShaderAmbientColour] >= 0) SetShaderUniformFloat(h[kShaderAmbientColour], 4, lights.ambient);
    // The compiler shortens an array to the elements the shader reads, so
    // these send only what the uniform holds.
    SetBuiltinUniformFloatArray(h[kShaderLightsDirection], 4 * kLightCount, lights.direction);
    SetBuiltinUniformFloatArray(h[kShaderLightsColour], 4 * kLightCount, lights.colour);
    SetBuiltinUniformFloatArray(h[kShaderLightsPosRange], 4 * kLightCount, lights.posRange);
    if (h[kShaderLightingEnabled] >= 0) SetShaderUniformInt(h[kShaderLightingEnabled], 1, &lights.lighting);
    const RenderStateManager& states = g_RenderStateManager;
    const int32_t fog = states.GetRenderState(RS_FOGENABLE) != 0 ? 1 : 0;
    if (h[kShaderVSFogEnabled] >= 0) SetShaderUniformInt(h[kShaderVSFogEnabled], 1, &fog);
    if (h[kShaderPSFogEnabled] >= 0) SetShaderUniformInt(h[kShaderPSFogEnabled], 1, &fog);
    const float fogStart = FloatBits(states.GetRenderState(RS_FOGSTART));
    const float fogRange = FloatBits(states.GetRenderState(RS_FOGEND)) - fogStart;
    // An empty or reversed fog range gives 1 instead of dividing by zero. Start 100 and end 300
    // give 1 / 200 = 0.005.
    const float rcpRange = fogRange > 0.0f ? 1.0f / fogRange : 1.0f;
    if (h[kShaderFogStart] >= 0) SetShaderUniformFloat(h[kShaderFogStart], 1, &fogStart);
    if (h[kShaderRcpFogRange] >= 0) SetShaderUniformFloat(h[kShaderRcpFogRange], 1, &rcpRange);
    const uint32_t fogColour = states.GetRenderState(RS_FOGCOLOR);
    float fogRgba[4];
    // The lowest byte becomes the first component, and the factor is 1/255: the word 0x0000FF80
    // starts with 128 * 0.003921569, about 0.502, followed by 1.0.
    for (int32_t k = 0; k < 4; ++k)
        fogRgba[k] = static_cast<float>((fogColour >> (8 * k)) & 0xFFu) * 0.003921569f;
    if (h[kShaderFogColour] >= 0) SetShaderUniformFloat(h[kShaderFogColour], 4, fogRgba);
    const int32_t alphaTest = static_cast<int32_t>(states.GetRenderState(RS_ALPHATESTENABLE));
    if (h[kShaderAlphaTestEnabled] >= 0) SetShaderUniformInt(h[kShaderAlphaTestEnabled], 1, &alphaTest);
    // The reference is stored as 0 to 255 and the shader gets it as 0 to 1, so 128 arrives as
    // about 0.502.
    const float alphaRef = static_cast<float>(states.GetRenderState(RS_ALPHATESTREF)) / 255.0f;
    if (h[kShaderAlphaRefValue] >= 0) SetShaderUniformFloat(h[kShaderAlphaRefValue], 1, &alphaRef);
}

// Clears the shader compilation context when the raised error leaves.
struct ShaderErrorContext {
    // Only the pointer is stored, so the name must outlive this object. A null name becomes an
    // empty one because a null global means that no context is set.
    ShaderErrorContext(const char* name, bool fragment) {
        g_pShaderCompileName = name != nullptr ? name : "";
        g_ShaderCompileFragment = fragment;
    }
    // Runs on a normal return and also while an exception unwinds, so the globals do not outlast
    // the error.
    ~ShaderErrorContext() {
        g_pShaderCompileName = nullptr;
        g_ShaderCompileFragment = false;
    }
    // Destroying a copy would clear the globals while the first object still needs them.
    ShaderErrorContext(const ShaderErrorContext&) = delete;
    ShaderErrorContext& operator=(const ShaderErrorContext&) = delete;
};

} // namespace

// ---------------------------------------------------------------------------
// The shader table.

bool ReadSHDRChunk(GameDataCursor& body, GameDataCursor& block, const char** what) {
    // Offsets in body count from the start of the chunk, while those in block are the file offsets
    // stored in the entries. A failure after the count check frees all records, so the table is
    // left either fully read or empty.
    FreeRecords();
    const uint32_t count = body.U32(0);
    // Checked before the table is allocated, so a damaged count cannot ask for a huge vector. The
    // 64-bit product keeps count * 4 from wrapping.
    if (!body.Ok() || !body.Has(4, uint64_t{count} * 4)) {
        *what = "shader count past the chunk";
        return false;
    }
    g_shaders.records.assign(count, nullptr);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t entry = body.U32(4 + uint64_t{i} * 4);
        // A zero offset is an unused index. It stays null in the table so that later shaders keep
        // their numbers.
        if (entry == 0) continue;
        ShaderRecord* record = new ShaderRecord();
        // Goes into the table before its fields are read, so that FreeRecords also deletes a
        // half-read record on the error paths.
        g_shaders.records[i] = record;
        record->index = static_cast<int32_t>(i);
        record->name = block.Text(block.U32(entry));
        const uint32_t typeWord = block.U32(entry + 4);
        // The low 31 bits are the type; the top bit only says that further data follows the
        // attribute names.
        record->type = static_cast<int32_t>(typeWord & 0x7FFFFFFFu);
        for (uint32_t k = 0; k < 8; ++k)
            record->stages[k] = block.Text(block.U32(entry + 8 + 4 * uint64_t{k}));
        const uint32_t attributes = block.U32(entry + 40);
        // The attribute count comes from the file, so it is checked against the data before it
        // sizes a vector.
        if (!block.Ok() || !block.Has(uint64_t{entry} + 44, uint64_t{attributes} * 4)) {
            *what = "shader entry outside the file";
            FreeRecords();
            return false;
        }
        record->attributes.resize(attributes);
        for (uint32_t k = 0; k < attributes; ++k)
            record->attributes[k] = block.Text(block.U32(entry + 44 + 4 * uint64_t{k}));
        // The extra data is read only when the top bit is set and the word after the attribute
        // names is at least 1. With 3 attributes that word lies at entry + 56 and the four offset
        // and size pairs start at entry + 60.
        if ((typeWord & 0x80000000u) != 0 && block.U32(entry + 44 + 4 * uint64_t{attributes}) >= 1) {
            const uint64_t pairs = uint64_t{entry} + 48 + 4 * uint64_t{attributes};
            for (uint32_t k = 0; k < 4; ++k) {
                const uint32_t offset = block.U32(pairs + 8 * k);
                const uint32_t size = block.U32(pairs + 8 * k + 4);
                if (offset == 0) continue;
                if (!block.Has(offset, size)) {
                    *what = "shader blob outside the file";
                    FreeRecords();
                    return false;
                }
                // Points straight into the block's data without a copy, so that data must stay in
                // memory as long as the record.
                record->extra[k] = block.Data() + offset;
                record->extraSize[k] = size;
            }
        }
        if (!block.Ok() || record->name == nullptr) {
            *what = record->name == nullptr ? "shader without a name" : "shader entry outside the file";
            FreeRecords();
            return false;
        }
        // Compilation happens here, during loading. False without hasError means that neither
        // stage text was present. A shader that fails does not stop the load: the error is kept in
        // the record and raised when the shader is applied.
        if (!FindShaderBuiltinUniforms(record) && !record->hasError) {
            DebugConsole->Output(
                "Invalid shader (is it marked as incompatible type for this target?) \"%s\":\n",
                record->name);
            record->error = "Invalid shader";
            record->hasError = true;
        }
    }
    return true;
}

// Null both for an index out of range and for an unused one, so callers need a single test.
ShaderRecord* GetShader(int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= g_shaders.records.size()) return nullptr;
    return g_shaders.records[static_cast<size_t>(index)];
}

int32_t GetShaderCount() {
    return static_cast<int32_t>(g_shaders.records.size());
}

bool ShaderExists(int32_t index) {
    return GetShader(index) != nullptr;
}

// Gives a printable text for a bad index too, so the result can be printed without a null check.
const char* GetShaderName(int32_t index) {
    const ShaderRecord* record = GetShader(index);
    return record != nullptr && record->name != nullptr ? record->name : "<undefined>";
}

// Compares exactly, including case, and the lowest index wins when a name occurs twice. Unused
// indexes are skipped.
int32_t FindShaderByName(const char* name) {
    if (name == nullptr) return -1;
    for (const ShaderRecord* record : g_shaders.records)
        if (record != nullptr && record->name != nullptr && std::strcmp(record->name, name) == 0)
            return record->index;
    return -1;
}

// Appends to the list without clearing it; the ids come in ascending order.
void CollectShaderIds(std::vector<int32_t>* out) {
    for (const ShaderRecord* record : g_shaders.records)
        if (record != nullptr) out->push_back(record->index);
}

// The records go first, since they name programs by index and the emptied program table would
// leave those indexes pointing at nothing.
void Shader_ResetState() {
    FreeRecords();
    for (ShaderProgram* program : g_shaders.programs) {
        ReleaseDeviceObjects(*program);
        delete program;
    }
    g_shaders.programs.clear();
}

const RunStateRow kShadersRunState{"shaders", nullptr, &Shader_ResetState};

// ---------------------------------------------------------------------------
// Programs.

bool CompileShaderRecord(ShaderRecord* record) {
    // Set first, so that every failing path leaves the record without a program.
    record->program = -1;
    // Only texts 2 and 3 of the eight are used here, as the vertex and the pixel text. When both
    // are missing the function returns false without setting an error, and ReadSHDRChunk supplies
    // one.
    const char* vertex = record->stages[2];
    const char* pixel = record->stages[3];
    if (vertex != nullptr && pixel != nullptr) {
        std::string log;
        const int32_t program = CreateShaderProgram(vertex, pixel, &log);
        if (program >= 0) {
            record->program = program;
            return true;
        }
        if (!log.empty()) DebugConsole->Output("Shader \"%s\": %s\n", record->name, log.c_str());
        // The result -1 from CreateShaderProgram means the vertex stage; other failures, linking
        // included, count as the pixel stage.
        record->error = program == -1 ? "Vertex shader not compatible with this device"
                                      : "Pixel shader not compatible with this device";
        record->errorStage = program == -1 ? 0 : 1;
        record->hasError = true;
        return false;
    }
    if (vertex != nullptr || pixel != nullptr) {
        // The one text present is the build's error text.
        record->error = vertex != nullptr ? vertex : pixel;
        record->errorStage = vertex != nullptr ? 0 : 1;
        record->hasError = true;
    }
    return false;
}

// Compiles the record first, as the lookups need the program's tables. A name the program does not
// use is stored as -1.
bool FindShaderBuiltinUniforms(ShaderRecord* record) {
    if (!CompileShaderRecord(record)) return false;
    record->builtins[kShaderBaseTexture] =
        GetShaderSamplerIndex(record, kShaderBuiltinNames[kShaderBaseTexture]);
    for (int32_t i = kShaderMatrices; i < kShaderBuiltinCount; ++i)
        record->builtins[i] = GetShaderUniformIndex(record, kShaderBuiltinNames[i]);
    return true;
}

// Returns the new program's index, or the negative stage code with the table left unchanged. The
// texts are copied into the program so that it can be made again after a device loss.
int32_t CreateShaderProgram(const char* vertexText, const char* pixelText, std::string* log) {
    ShaderProgram* program = new ShaderProgram();
    program->vertexText = vertexText;
    program->pixelText = pixelText;
    const int32_t result = MakeDeviceProgram(*program, log);
    if (result < 0) {
        delete program;
        return result;
    }
    g_shaders.programs.push_back(program);
    return static_cast<int32_t>(g_shaders.programs.size() - 1);
}

ShaderProgram* GetShaderProgram(int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= g_shaders.programs.size()) return nullptr;
    return g_shaders.programs[static_cast<size_t>(index)];
}

// Rebuilds the tables from what the device reports. A uniform's handle is its position in the list
// built here, so the order of the report decides the handles.
void BuildShaderProgramTables(ShaderProgram& program, const GpuProgramReflection& reflection) {
    program.uniforms.clear();
    program.samplers.clear();
    program.inputs.clear();
    uint32_t offset = 0;
    // Stage 0 is reserved for the base texture wherever it appears: samplers "noise",
    // "qx_BaseTexture" and "mask" get stages 1, 0 and 2.
    int32_t nextStage = 1;
    for (const GpuUniformInfo& info : reflection.uniforms) {
        if (info.kind == GpuUniformKind::Sampler) {
            const int32_t stage = IsBaseTextureName(info.name) ? 0 : nextStage++;
            program.samplers.push_back({info.name, stage, 0, info.location});
            continue;
        }
        if (info.kind == GpuUniformKind::Other) continue;
        ShaderUniform uniform;
        uniform.name = info.name;
        uniform.type = info.kind == GpuUniformKind::Float ? kShaderTypeFloat
                       : info.kind == GpuUniformKind::Int ? kShaderTypeInt
                                                          : kShaderTypeBool;
        uniform.columns = std::clamp(info.columns, 1, 4);
        uniform.rows = std::clamp(info.rows, 1, 4);
        uniform.elements = std::max(info.arraySize, 0);
        uniform.size = UniformBytes(uniform.columns, uniform.rows, uniform.elements);
        uniform.offset = offset;
        uniform.location = info.location;
        // Rounds up so that the next uniform starts on a 16-byte boundary: 60 bytes advance the
        // offset by 64.
        offset += (uniform.size + 15) / 16 * 16;
        program.uniforms.push_back(static_cast<ShaderUniform&&>(uniform));
    }
    // The CPU block stays when the program is made again after device loss.
    if (program.buffers.size() != 1 || program.buffers[0].size != offset) {
        program.buffers.assign(1, ConstantBufferSlot{});
        program.buffers[0].bindSlot = 0;
        program.buffers[0].size = offset;
        program.buffers[0].data.assign(offset, 0);
    }
    // A newly made device program holds none of the values in the block, so they must all be sent
    // at the next apply.
    program.buffers[0].dirty = true;
    for (const GpuAttributeInfo& attribute : reflection.attributes) {
        const Semantic semantic = SemanticOfName(attribute.name);
        program.inputs.push_back({semantic.usage, semantic.index, attribute.name});
    }
}

int32_t GetShaderUniformIndex(ShaderRecord* record, const char* name) {
    const ShaderProgram* program = ProgramOf(record);
    if (program == nullptr || name == nullptr) return -1;
    for (size_t i = 0; i < program->uniforms.size(); ++i) {
        const std::string& u = program->uniforms[i].name;
        // A name with one leading underscore also matches, so asking for "qx_FogStart" finds
        // "_qx_FogStart".
        if (u == name || (u.size() > 1 && u[0] == '_' && u.compare(1, std::string::npos, name) == 0))
            return static_cast<int32_t>(i);
    }
    return -1;
}

// Returns the texture stage, not the position in the sampler list, unlike GetShaderUniformIndex.
int32_t GetShaderSamplerIndex(ShaderRecord* record, const char* name) {
    const ShaderProgram* program = ProgramOf(record);
    if (program == nullptr || name == nullptr) return -1;
    static constexpr const char kPrefix[] = "sampler__";
    for (const ShaderSampler& sampler : program->samplers) {
        const std::string& s = sampler.name;
        if (s == name ||
            (s.rfind(kPrefix, 0) == 0 && s.compare(sizeof kPrefix - 1, std::string::npos, name) == 0))
            return sampler.bindPoint;
    }
    return -1;
}

namespace {

// The one-to-four value setters: the values converted into a zeroed buffer
// of four.
template <typename T, typename From>
bool SetShaderValues(int32_t handle, int32_t count, const From* values) {
    ShaderProgram* program = SetterProgram(handle);
    if (program == nullptr) return false;
    T buffer[4] = {};
    // Keeps the loop inside the four-element buffer; values past the fourth are ignored.
    count = std::clamp(count, 0, 4);
    for (int32_t i = 0; i < count; ++i)
        buffer[i] = static_cast<T>(values[i]);
    // Four bytes per value holds because the setters instantiate this with int32_t and float only.
    Upload(*program, handle, buffer, static_cast<uint32_t>(count) * 4);
    return true;
}

// The array setters: "<setter>: Array too large for shader" when count
// exceeds the uniform's values.
template <typename T>
bool SetShaderArray(int32_t handle, int32_t count, const T* values, const char* setter) {
    ShaderProgram* program = SetterProgram(handle);
    if (program == nullptr || count < 0) return false;
    const ShaderUniform& u = program->uniforms[static_cast<size_t>(handle)];
    // Counted in single values with 64-bit arithmetic: four columns with 8 elements allow 32, a
    // plain 4x4 matrix 16. An element count of 0 means a uniform that is not an array and counts
    // as one.
    if (count > int64_t{u.columns} * u.rows * std::max(u.elements, 1)) {
        RaiseRuntimeError("%s: Array too large for shader", setter);
        return false;
    }
    Upload(*program, handle, values, static_cast<uint32_t>(count) * 4);
    return true;
}

} // namespace

bool SetShaderUniformInt(int32_t handle, int32_t count, const int32_t* values) {
    return SetShaderValues<int32_t>(handle, count, values);
}

bool SetShaderUniformFloat(int32_t handle, int32_t count, const float* values) {
    return SetShaderValues<float>(handle, count, values);
}

bool SetShaderUniformFloatArray(int32_t handle, int32_t count, const float* values) {
    return SetShaderArray(handle, count, values, "shader_set_uniform_f_array");
}

// Clips where the game's array setters raise an error: if the compiler kept only 2 elements of a
// four-column array, 8 floats are sent and the rest dropped.
void SetBuiltinUniformFloatArray(int32_t handle, int32_t count, const float* values) {
    ShaderProgram* program = SetterProgram(handle);
    if (program == nullptr || count < 0) return;
    const ShaderUniform& u = program->uniforms[static_cast<size_t>(handle)];
    const int64_t room = int64_t{u.columns} * u.rows * std::max(u.elements, 1);
    Upload(*program, handle, values, static_cast<uint32_t>(std::min<int64_t>(count, room)) * 4);
}

bool SetShaderUniformIntArray(int32_t handle, int32_t count, const int32_t* values) {
    return SetShaderArray(handle, count, values, "shader_set_uniform_i_array");
}

bool SetShaderUniformMatrices(int32_t handle, int32_t count, const float* values) {
    ShaderProgram* program = SetterProgram(handle);
    if (program == nullptr || count < 0) return false;
    // A matrix is 16 floats, or 64 bytes. No size error is raised here; UploadShaderUniform cuts
    // off what does not fit.
    Upload(*program, handle, values, static_cast<uint32_t>(count) * 64);
    return true;
}

// Writes into the CPU block only; ApplyShaderConstantBuffers sends it to the device later. The
// bytes arrive tightly packed and are spread over 16-byte slots where the layout needs it. Arrays
// with four columns already match the slots and take the plain copy at the end.
void UploadShaderUniform(ShaderProgram& program, int32_t handle, const void* data, uint32_t bytes,
                         bool transposeMatrices) {
    if (handle < 0 || static_cast<size_t>(handle) >= program.uniforms.size()) return;
    const ShaderUniform& u = program.uniforms[static_cast<size_t>(handle)];
    ConstantBufferSlot& buffer = program.buffers[static_cast<size_t>(u.buffer)];
    uint8_t* out = buffer.data.data() + u.offset;
    const auto* in = static_cast<const uint8_t*>(data);
    if (u.elements != 0 && u.rows == 1 && u.columns != 4) {
        // One 16-byte slot per element.
        const uint32_t element = static_cast<uint32_t>(u.columns) * 4;
        const uint32_t n = bytes / element;
        if (n < 1) {
            DebugConsole->Output("Trying to set too little data for shader uniform %s...\n", u.name.c_str());
            return;
        }
        // Measures the space up to the end of the last element. With three columns and 4 elements
        // (60 bytes), n = 4 needs 3 * 16 + 12 = 60 and fits, while n = 5 needs 76 and is turned
        // down whole.
        if (uint64_t{n - 1} * 16 + element > u.size) {
            DebugConsole->Output("Trying to set too much data for shader uniform %s...\n", u.name.c_str());
            return;
        }
        // With three columns, the elements at source bytes 0, 12 and 24 go to 0, 16 and 32.
        for (uint32_t i = 0; i < n; ++i)
            std::memcpy(out + 16 * i, in + element * i, element);
        const uint32_t left = bytes - n * element;
        const uint32_t at = 16 * n;
        // A partial last element is stored too, as far as the uniform has room: 40 bytes for three
        // columns fill three elements and put the last 4 bytes at offset 48.
        if (left != 0 && at < u.size) std::memcpy(out + at, in + n * element, std::min(left, u.size - at));
    } else if (transposeMatrices && u.type == kShaderTypeFloat && u.columns == u.rows && u.rows >= 2) {
        // Each matrix transposed, rows padded to 16 bytes.
        const uint32_t side = static_cast<uint32_t>(u.rows);
        const uint32_t given = side * side * 4;
        const uint32_t stored = side * 16;
        // Whole matrices only, limited by both the data given and the space. A 3x3 matrix reads 36
        // bytes and fills 48; the value at row 0, column 1 comes from source index 3.
        const uint32_t count = std::min(bytes / given, u.size / stored);
        for (uint32_t m = 0; m < count; ++m)
            for (uint32_t r = 0; r < side; ++r)
                for (uint32_t c = 0; c < side; ++c)
                    std::memcpy(out + m * stored + r * 16 + c * 4, in + m * given + (c * side + r) * 4, 4);
    } else {
        std::memcpy(out, in, std::min(bytes, u.size));
    }
    buffer.dirty = true;
}

// Sends each uniform of a dirty block, not just the changed ones. SetUniform works on the device's
// current program, so this program has to be current before the call.
void ApplyShaderConstantBuffers(ShaderProgram& program) {
    // Kept between calls to avoid allocating per uniform, which also means two threads must not
    // run this at once.
    static std::vector<uint8_t> scratch;
    IGpuDevice& device = GetGpuDevice();
    for (size_t b = 0; b < program.buffers.size(); ++b) {
        ConstantBufferSlot& buffer = program.buffers[b];
        if (!buffer.dirty) continue;
        buffer.dirty = false;
        for (const ShaderUniform& u : program.uniforms) {
            // A negative location has no place in the device program, so there is nothing to send.
            if (static_cast<size_t>(u.buffer) != b || u.location < 0) continue;
            // Gathers the 16-byte slots into the packed values GL takes.
            const uint32_t count = static_cast<uint32_t>(std::max(u.elements, 1));
            const uint32_t slots = count * static_cast<uint32_t>(u.rows);
            const uint32_t width = static_cast<uint32_t>(u.columns) * 4;
            scratch.resize(size_t{slots} * width);
            const uint8_t* in = buffer.data.data() + u.offset;
            // Undoes the padding: three columns and 4 elements give four slots of 12 bytes, so 48
            // packed bytes leave the 60 stored ones.
            for (uint32_t s = 0; s < slots; ++s)
                std::memcpy(scratch.data() + s * width, in + 16 * s, width);
            if (u.rows > 1)
                device.SetUniformMatrixShape(u.location, u.columns, u.rows, static_cast<int32_t>(count),
                                             reinterpret_cast<const float*>(scratch.data()));
            else
                device.SetUniform(u.location,
                                  u.type == kShaderTypeFloat ? GpuUniformType::Float : GpuUniformType::Int,
                                  u.columns, static_cast<int32_t>(count), scratch.data());
        }
    }
}

namespace {

// Pairs the vertex format's elements with the inputs the program reads. Inputs without a matching
// element are left out, and with no match at all the result is a null layout without a message.
GpuInputLayout MakeInputLayout(const ShaderProgram& program, int32_t format) {
    std::vector<GpuInputElement> elements;
    if ((format & kCustomVertexFormatBit) != 0) {
        const VertexFormat* custom = FindVertexFormat(format);
        if (custom != nullptr && custom->inputElements != nullptr)
            for (const ShaderInput& input : program.inputs)
                for (int32_t i = 0; i < custom->elementCount; ++i) {
                    const GpuInputElement& e = custom->inputElements[i];
                    // A custom format must match in both usage and index, so an input for texture
                    // coordinate 1 is not fed from coordinate 0.
                    if (static_cast<int32_t>(e.semantic) == input.usage &&
                        e.semanticIndex == input.semanticIndex) {
                        elements.push_back(e);
                        break;
                    }
                }
    } else {
        for (const GpuInputElement& e : BatchLayoutElements(format))
            for (const ShaderInput& input : program.inputs)
                if (input.usage == static_cast<int32_t>(e.semantic)) {
                    GpuInputElement element = e;
                    element.semanticIndex = static_cast<uint8_t>(input.semanticIndex);
                    elements.push_back(element);
                    break;
                }
    }
    GpuInputLayout layout;
    if (elements.empty()) return layout;
    const GpuResult r = GetGpuDevice().CreateInputLayout(
        elements.data(), static_cast<int32_t>(elements.size()), program.program, &layout);
    if (GpuFailed(r)) {
        DebugConsole->Output(
            "Could not generate input layout (is there a mismatch between your shader and vertex format?)\n");
        return GpuInputLayout{};
    }
    return layout;
}

} // namespace

GpuInputLayout GetProgramInputLayout(ShaderProgram& program, int32_t format) {
    // Draws tend to repeat a format, so the last hit is tried before the search.
    if (program.lastLayout >= 0 && program.layouts[static_cast<size_t>(program.lastLayout)].format == format)
        return program.layouts[static_cast<size_t>(program.lastLayout)].layout;
    for (size_t i = 0; i < program.layouts.size(); ++i)
        if (program.layouts[i].format == format) {
            program.lastLayout = static_cast<int32_t>(i);
            return program.layouts[i].layout;
        }
    // Kept even when null, so the attempt is made once per format.
    program.layouts.push_back({format, MakeInputLayout(program, format)});
    program.lastLayout = static_cast<int32_t>(program.layouts.size() - 1);
    return program.layouts.back().layout;
}

// For device loss: the program objects, their indexes, texts and CPU blocks stay, so records
// remain valid and RecreateShaderPrograms can rebuild the rest.
void ReleaseShaderPrograms() {
    for (ShaderProgram* program : g_shaders.programs) {
        ReleaseDeviceObjects(*program);
        program->samplers.clear();
        program->uniforms.clear();
        program->inputs.clear();
    }
}

void RecreateShaderPrograms() {
    // Only programs without a device handle are made, so a second call leaves live ones alone. One
    // that fails again keeps an empty handle, and drawing falls back to the built-in programs.
    for (ShaderProgram* program : g_shaders.programs)
        if (!program->program) MakeDeviceProgram(*program, nullptr);
}

// Only the current shader is updated. A pending one reads the matrices itself when it is applied.
void ShaderMatricesChanged(const Matrix* slots) {
    if (ProgramOf(g_shaders.current) != nullptr) SendMatrices(*g_shaders.current, slots);
}

// ---------------------------------------------------------------------------
// The shader state.

ShaderRecord* GetCurrentShader() {
    return g_shaders.current;
}

ShaderProgram* GetCurrentShaderProgram() {
    ShaderProgram* program = ProgramOf(g_shaders.current);
    // Stricter than ProgramOf: the device handle must be live as well, so the result can be drawn
    // with.
    return program != nullptr && program->program ? program : nullptr;
}

ShaderRecord* GetPendingShader() {
    return g_shaders.pending;
}

// Only notes the request and touches nothing on the device. With A current, asking for B and then
// for A again clears dirty, so no flush or upload follows.
void SetPendingShader(ShaderRecord* record) {
    if (record == g_shaders.pending) return;
    g_shaders.pending = record;
    g_shaders.dirty = record != g_shaders.current;
}

bool IsShaderStateDirty() {
    return g_shaders.dirty;
}

void ApplyPendingShader() {
    // The batched vertices were meant for the old shader, so they must be drawn before current
    // changes.
    FlushBatch();
    g_shaders.current = g_shaders.pending;
    // Cleared before the error is reported, because raising it may leave this function; a broken
    // shader is then not applied again by the next dirty check.
    g_shaders.dirty = false;
    ReportShaderError(g_shaders.current);
    if (g_shaders.current == nullptr) {
        g_shaders.baseTextureStage = 0;
        return;
    }
    // This is -1 when the program has no base texture sampler, so callers must allow for a stage
    // that does not exist.
    g_shaders.baseTextureStage = g_shaders.current->builtins[kShaderBaseTexture];
    SendBuiltinUniforms(*g_shaders.current);
}

// Does nothing for no shader or one without an error. The context object lives until the error has
// been raised, so whoever handles it inside that call can read the shader's name and stage.
void ReportShaderError(ShaderRecord* record) {
    if (record == nullptr || !record->hasError) return;
    ShaderErrorContext context(record->name, record->errorStage == 1);
    RaiseRuntimeErrorText(record->error.c_str());
}

int32_t GetBaseTextureStage() {
    // A shader with no program draws with the built-in programs.
    return GetCurrentShaderProgram() != nullptr ? g_shaders.baseTextureStage : 0;
}

namespace {

// Sets and applies in one step, so the shader's built-in uniforms are current on return. Choosing
// the shader that is already current costs no flush.
void SelectShader(ShaderRecord* record) {
    SetPendingShader(record);
    if (IsShaderStateDirty()) ApplyPendingShader();
}

} // namespace

void CallShaderSet(int32_t index) {
    if (index == -1) {
        SelectShader(nullptr);
        return;
    }
    ShaderRecord* record = GetShader(index);
    // A bad index raises the error and leaves the current shader in place; -1 was handled above as
    // the way to select none.
    if (record == nullptr) {
        RaiseRuntimeError("Illegal shader handle");
        return;
    }
    SelectShader(record);
}

void CallShaderReset() {
    // Flushes even when no shader is set, whereas CallShaderSet(-1) flushes only if the shader
    // changes.
    FlushBatch();
    SelectShader(nullptr);
}
