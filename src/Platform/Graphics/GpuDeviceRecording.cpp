/*
 * Each device call here ends in the same call on m_inner with its arguments unchanged, and most
 * also add one line to m_lines through Log. Calls whose line carries an answer go to the inner
 * device first, because the id, count or result exists only after it returns; the others log first
 * and then forward. Info, FormatSupport, DeviceRemovedReason, BackBuffer and TextureDesc forward
 * without a line, so asking them does not change the recorded sequence. The lines pile up in call
 * order until ClearLines, and Count and Text only read them. Nothing here takes a lock, so calls
 * must not overlap between threads.
 */
#include "Platform/Graphics/GpuDeviceRecording.h"

#include <cstdarg>
#include <cstdio>

#include "Platform/Graphics/GpuDeviceNull.h"

namespace {

// Turns enums and small integers into an int32_t that matches %d. A scoped enum has no implicit
// conversion to int, so it cannot go through the variable arguments of Log as it is. An unsigned
// value above 2147483647 comes out negative.
int32_t N(auto value) {
    return static_cast<int32_t>(value);
}

} // namespace

// After construction m_inner is never null, which is why no method below checks it. A device
// passed in is only borrowed and must outlive this object.
GpuDeviceRecording::GpuDeviceRecording(IGpuDevice* inner) {
    if (inner == nullptr) {
        // m_ownNull holds ownership while m_inner is the plain pointer in use, so forwarding is
        // the same in both cases.
        m_ownNull = std::make_unique<GpuDeviceNull>();
        inner = m_ownNull.get();
    }
    m_inner = inner;
}

// Destroys the null device if this object made one; a device that was passed in is left alone.
GpuDeviceRecording::~GpuDeviceRecording() = default;

// Formats into a fixed buffer, then stores a copy as a new line. vsnprintf writes at most 511
// characters and the NUL, so a longer line is cut at its end, where the answer stands. Lines with
// lists, such as CreateInputLayout with many elements, are the ones that can get that long.
void GpuDeviceRecording::Log(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    m_lines.emplace_back(text);
}

// Compares only the start of each line, so a name that begins another name counts both: "Draw"
// also counts DrawIndexed lines, and "SetUniform" also counts SetUniformMatrices. A trailing
// space, as in "Draw ", limits the count to the one call. An empty prefix counts every line.
size_t GpuDeviceRecording::Count(std::string_view prefix) const {
    size_t n = 0;
    // substr shortens itself to the line's length, so a line shorter than the prefix compares
    // unequal and does not throw.
    for (const std::string& line : m_lines)
        if (std::string_view(line).substr(0, prefix.size()) == prefix) ++n;
    return n;
}

// Two Flush calls give "Flush\nFlush\n"; an empty log gives an empty string.
std::string GpuDeviceRecording::Text() const {
    std::string text;
    for (const std::string& line : m_lines) {
        text += line;
        text += '\n';
    }
    return text;
}

GpuDeviceInfo GpuDeviceRecording::Info() {
    return m_inner->Info();
}

uint32_t GpuDeviceRecording::FormatSupport(GpuFormat format) {
    return m_inner->FormatSupport(format);
}

GpuResult GpuDeviceRecording::MultisampleQualityLevels(GpuFormat format, int32_t samples, uint32_t* levels) {
    const GpuResult r = m_inner->MultisampleQualityLevels(format, samples, levels);
    // The number after the arrow is the level count, not the result r, which only the caller sees;
    // -1 stands for a null levels pointer.
    Log("MultisampleQualityLevels %d %d -> %d", N(format), samples, levels != nullptr ? N(*levels) : -1);
    return r;
}

GpuResult GpuDeviceRecording::DeviceRemovedReason() {
    return m_inner->DeviceRemovedReason();
}

GpuResult GpuDeviceRecording::CreateSwapChain(int32_t width, int32_t height) {
    const GpuResult r = m_inner->CreateSwapChain(width, height);
    Log("CreateSwapChain %dx%d -> %d", width, height, r);
    return r;
}

void GpuDeviceRecording::ReleaseSwapChain() {
    Log("ReleaseSwapChain");
    m_inner->ReleaseSwapChain();
}

GpuTexture GpuDeviceRecording::BackBuffer() {
    return m_inner->BackBuffer();
}

GpuResult GpuDeviceRecording::Present(int32_t syncInterval) {
    const GpuResult r = m_inner->Present(syncInterval);
    Log("Present %d -> %d", syncInterval, r);
    return r;
}

bool GpuDeviceRecording::WaitForVerticalBlank() {
    const bool waited = m_inner->WaitForVerticalBlank();
    Log("WaitForVerticalBlank -> %d", waited ? 1 : 0);
    return waited;
}

GpuResult GpuDeviceRecording::CreateBuffer(const GpuBufferDesc& desc, const void* initial, GpuBuffer* out) {
    const GpuResult r = m_inner->CreateBuffer(desc, initial, out);
    // out->id is read only when the call succeeded and out is not null; the order of the two tests
    // keeps a null out from being dereferenced. Otherwise the line ends in 0, an id GpuHandleTable
    // never gives out. The other Create calls that answer with an id log it in the same way.
    Log("CreateBuffer %u %d %d -> %u", desc.bytes, N(desc.bind), N(desc.usage),
        GpuFailed(r) || out == nullptr ? 0u : out->id);
    return r;
}

void GpuDeviceRecording::ReleaseBuffer(GpuBuffer buffer) {
    Log("ReleaseBuffer %u", buffer.id);
    m_inner->ReleaseBuffer(buffer);
}

GpuResult GpuDeviceRecording::Map(GpuBuffer buffer, GpuMap mode, void** out) {
    const GpuResult r = m_inner->Map(buffer, mode, out);
    // The mapped address is left out, so the line does not vary with where memory happens to lie.
    // What the caller then writes through the pointer is not recorded either.
    Log("Map %u %d -> %d", buffer.id, N(mode), r);
    return r;
}

void GpuDeviceRecording::Unmap(GpuBuffer buffer) {
    Log("Unmap %u", buffer.id);
    m_inner->Unmap(buffer);
}

void GpuDeviceRecording::UpdateBuffer(GpuBuffer buffer, uint32_t offset, const void* data, uint32_t bytes) {
    // Only the range is logged. Two updates of the same range with different data give equal
    // lines.
    Log("UpdateBuffer %u %u %u", buffer.id, offset, bytes);
    m_inner->UpdateBuffer(buffer, offset, data, bytes);
}

GpuResult GpuDeviceRecording::CreateTexture(const GpuTextureDesc& desc, const void* initial,
                                            uint32_t rowPitch, GpuTexture* out) {
    const GpuResult r = m_inner->CreateTexture(desc, initial, rowPitch, out);
    Log("CreateTexture %dx%d %d mips=%d samples=%d bind=%u -> %u", desc.width, desc.height, N(desc.format),
        desc.mipLevels, desc.samples, desc.bind, GpuFailed(r) || out == nullptr ? 0u : out->id);
    return r;
}

void GpuDeviceRecording::ReleaseTexture(GpuTexture texture) {
    Log("ReleaseTexture %u", texture.id);
    m_inner->ReleaseTexture(texture);
}

bool GpuDeviceRecording::TextureDesc(GpuTexture texture, GpuTextureDesc* out) {
    return m_inner->TextureDesc(texture, out);
}

void GpuDeviceRecording::UpdateTexture(GpuTexture texture, int32_t mip, int32_t x, int32_t y, int32_t w,
                                       int32_t h, const void* data, uint32_t rowPitch) {
    // The numbers are the id, the mip level, then x, y, w and h. The data and rowPitch reach the
    // inner device but not the line.
    Log("UpdateTexture %u %d %d %d %d %d", texture.id, mip, x, y, w, h);
    m_inner->UpdateTexture(texture, mip, x, y, w, h, data, rowPitch);
}

GpuResult GpuDeviceRecording::ReadTexture(GpuTexture texture, int32_t x, int32_t y, int32_t w, int32_t h,
                                          void* out, uint32_t rowPitch) {
    const GpuResult r = m_inner->ReadTexture(texture, x, y, w, h, out, rowPitch);
    Log("ReadTexture %u %d %d %d %d -> %d", texture.id, x, y, w, h, r);
    return r;
}

GpuResult GpuDeviceRecording::ReadTextureLevel(GpuTexture texture, int32_t mip, void* out, uint64_t bytes) {
    const GpuResult r = m_inner->ReadTextureLevel(texture, mip, out, bytes);
    Log("ReadTextureLevel %u %d -> %d", texture.id, mip, r);
    return r;
}

void GpuDeviceRecording::CopyTextureRegion(GpuTexture dest, int32_t dx, int32_t dy, GpuTexture source,
                                           int32_t sx, int32_t sy, int32_t w, int32_t h) {
    Log("CopyTextureRegion %u %d %d %u %d %d %d %d", dest.id, dx, dy, source.id, sx, sy, w, h);
    m_inner->CopyTextureRegion(dest, dx, dy, source, sx, sy, w, h);
}

void GpuDeviceRecording::ResolveTexture(GpuTexture dest, GpuTexture source) {
    Log("ResolveTexture %u %u", dest.id, source.id);
    m_inner->ResolveTexture(dest, source);
}

void GpuDeviceRecording::GenerateMips(GpuTexture texture) {
    Log("GenerateMips %u", texture.id);
    m_inner->GenerateMips(texture);
}

GpuResult GpuDeviceRecording::CreateProgram(const GpuProgramDesc& desc, GpuProgram* out, std::string* log) {
    const GpuResult r = m_inner->CreateProgram(desc, out, log);
    // Neither the description nor the text returned in log is recorded, so a failed creation shows
    // only as "CreateProgram -> 0".
    Log("CreateProgram -> %u", GpuFailed(r) || out == nullptr ? 0u : out->id);
    return r;
}

void GpuDeviceRecording::ReleaseProgram(GpuProgram program) {
    Log("ReleaseProgram %u", program.id);
    m_inner->ReleaseProgram(program);
}

int32_t GpuDeviceRecording::UniformLocation(GpuProgram program, const char* name) {
    const int32_t location = m_inner->UniformLocation(program, name);
    // A null pointer must not reach %s, so a null name is logged as empty text, while the inner
    // device still gets the null itself.
    Log("UniformLocation %u %s -> %d", program.id, name != nullptr ? name : "", location);
    return location;
}

void GpuDeviceRecording::SetUniform(int32_t location, GpuUniformType type, int32_t components, int32_t count,
                                    const void* values) {
    // The values are not logged, only their shape. A call with location -1 is logged and forwarded
    // like any other.
    Log("SetUniform %d %d %d %d", location, N(type), components, count);
    m_inner->SetUniform(location, type, components, count, values);
}

void GpuDeviceRecording::SetUniformMatrices(int32_t location, int32_t count, const float* values) {
    Log("SetUniformMatrices %d %d", location, count);
    m_inner->SetUniformMatrices(location, count, values);
}

void GpuDeviceRecording::SetUniformMatrixShape(int32_t location, int32_t columns, int32_t rows, int32_t count,
                                               const float* values) {
    Log("SetUniformMatrixShape %d %d %d %d", location, columns, rows, count);
    m_inner->SetUniformMatrixShape(location, columns, rows, count, values);
}

GpuResult GpuDeviceRecording::ReflectProgram(GpuProgram program, GpuProgramReflection* out) {
    const GpuResult r = m_inner->ReflectProgram(program, out);
    // Logs how many uniforms and attributes the inner device left in out, both 0 for a null out.
    // The counts are size_t, hence %zu, and the result r is not in the line.
    Log("ReflectProgram %u -> %zu %zu", program.id, out != nullptr ? out->uniforms.size() : 0,
        out != nullptr ? out->attributes.size() : 0);
    return r;
}

GpuResult GpuDeviceRecording::SetProgramInputs(GpuProgram program, const GpuProgramAttribute* attributes,
                                               int32_t count) {
    // Unlike the other calls that return a result, this one logs first, and its result goes to the
    // caller without appearing in the line.
    Log("SetProgramInputs %u %d", program.id, count);
    return m_inner->SetProgramInputs(program, attributes, count);
}

GpuResult GpuDeviceRecording::CreateInputLayout(const GpuInputElement* elements, int32_t count,
                                                GpuProgram program, GpuInputLayout* out) {
    const GpuResult r = m_inner->CreateInputLayout(elements, count, program, out);
    std::string text;
    // Adds " semantic.index:format@offset" for each element: semantic 1, index 0, format 3 and
    // offset 12 give " 1.0:3@12". A null array or a count of 0 or less adds nothing.
    for (int32_t i = 0; elements != nullptr && i < count; ++i) {
        // Large enough for the widest values: four separators, three numbers of up to 11
        // characters and an offset of up to 10 digits make 47, plus the NUL.
        char element[48];
        std::snprintf(element, sizeof element, " %d.%d:%d@%u", N(elements[i].semantic),
                      N(elements[i].semanticIndex), N(elements[i].format), elements[i].offset);
        text += element;
    }
    // There is no space between %u and %s because each element brings its own leading space.
    Log("CreateInputLayout %u%s -> %u", program.id, text.c_str(),
        GpuFailed(r) || out == nullptr ? 0u : out->id);
    return r;
}

void GpuDeviceRecording::ReleaseInputLayout(GpuInputLayout layout) {
    Log("ReleaseInputLayout %u", layout.id);
    m_inner->ReleaseInputLayout(layout);
}

GpuResult GpuDeviceRecording::CreateBlendState(const GpuBlendDesc& desc, GpuBlendState* out) {
    const GpuResult r = m_inner->CreateBlendState(desc, out);
    Log("CreateBlendState en=%d %d %d %d %d %d %d mask=%d -> %u", desc.enable ? 1 : 0, N(desc.src),
        N(desc.dest), N(desc.op), N(desc.srcAlpha), N(desc.destAlpha), N(desc.opAlpha), N(desc.writeMask),
        GpuFailed(r) || out == nullptr ? 0u : out->id);
    return r;
}

void GpuDeviceRecording::ReleaseBlendState(GpuBlendState state) {
    Log("ReleaseBlendState %u", state.id);
    m_inner->ReleaseBlendState(state);
}

GpuResult GpuDeviceRecording::CreateDepthStencilState(const GpuDepthStencilDesc& desc,
                                                      GpuDepthStencilState* out) {
    const GpuResult r = m_inner->CreateDepthStencilState(desc, out);
    // The four numbers before the arrow are the fail, depthFail, pass and func of desc.front, in
    // that order.
    Log("CreateDepthStencilState z=%d zw=%d %d st=%d rm=%d wm=%d %d %d %d %d -> %u", desc.depthEnable ? 1 : 0,
        desc.depthWrite ? 1 : 0, N(desc.depthFunc), desc.stencilEnable ? 1 : 0, N(desc.stencilReadMask),
        N(desc.stencilWriteMask), N(desc.front.fail), N(desc.front.depthFail), N(desc.front.pass),
        N(desc.front.func), GpuFailed(r) || out == nullptr ? 0u : out->id);
    return r;
}

void GpuDeviceRecording::ReleaseDepthStencilState(GpuDepthStencilState state) {
    Log("ReleaseDepthStencilState %u", state.id);
    m_inner->ReleaseDepthStencilState(state);
}

GpuResult GpuDeviceRecording::CreateRasterizerState(const GpuRasterizerDesc& desc, GpuRasterizerState* out) {
    const GpuResult r = m_inner->CreateRasterizerState(desc, out);
    Log("CreateRasterizerState %d %d scissor=%d -> %u", N(desc.fill), N(desc.cull), desc.scissor ? 1 : 0,
        GpuFailed(r) || out == nullptr ? 0u : out->id);
    return r;
}

void GpuDeviceRecording::ReleaseRasterizerState(GpuRasterizerState state) {
    Log("ReleaseRasterizerState %u", state.id);
    m_inner->ReleaseRasterizerState(state);
}

GpuResult GpuDeviceRecording::CreateSamplerState(const GpuSamplerDesc& desc, GpuSamplerState* out) {
    const GpuResult r = m_inner->CreateSamplerState(desc, out);
    Log("CreateSamplerState min=%d mag=%d mip=%d aniso=%d %d %d -> %u", desc.minLinear ? 1 : 0,
        desc.magLinear ? 1 : 0, desc.mipLinear ? 1 : 0, desc.anisotropic ? 1 : 0, N(desc.addressU),
        N(desc.addressV), GpuFailed(r) || out == nullptr ? 0u : out->id);
    return r;
}

void GpuDeviceRecording::ReleaseSamplerState(GpuSamplerState state) {
    Log("ReleaseSamplerState %u", state.id);
    m_inner->ReleaseSamplerState(state);
}

void GpuDeviceRecording::SetBlendState(GpuBlendState state, const float factor[4], uint32_t sampleMask) {
    // The blend factor and the sample mask are forwarded but not logged, so calls that differ only
    // in them give the same line.
    Log("SetBlendState %u", state.id);
    m_inner->SetBlendState(state, factor, sampleMask);
}

void GpuDeviceRecording::SetDepthStencilState(GpuDepthStencilState state, uint32_t stencilRef) {
    Log("SetDepthStencilState %u ref=%u", state.id, stencilRef);
    m_inner->SetDepthStencilState(state, stencilRef);
}

void GpuDeviceRecording::SetRasterizerState(GpuRasterizerState state) {
    Log("SetRasterizerState %u", state.id);
    m_inner->SetRasterizerState(state);
}

void GpuDeviceRecording::SetSamplers(int32_t first, int32_t count, const GpuSamplerState* states) {
    std::string ids;
    // The count is not logged as such; it shows as the number of ids. First slot 2 with states 5
    // and 7 gives "SetSamplers 2 5 7", and a null array gives just "SetSamplers 2".
    for (int32_t i = 0; states != nullptr && i < count; ++i)
        ids.append(" ").append(std::to_string(states[i].id));
    Log("SetSamplers %d%s", first, ids.c_str());
    m_inner->SetSamplers(first, count, states);
}

void GpuDeviceRecording::SetTexture(int32_t slot, GpuTexture texture) {
    Log("SetTexture %d %u", slot, texture.id);
    m_inner->SetTexture(slot, texture);
}

void GpuDeviceRecording::SetConstantBuffer(GpuStage stage, int32_t slot, GpuBuffer buffer) {
    Log("SetConstantBuffer %d %d %u", N(stage), slot, buffer.id);
    m_inner->SetConstantBuffer(stage, slot, buffer);
}

void GpuDeviceRecording::SetProgram(GpuProgram program) {
    Log("SetProgram %u", program.id);
    m_inner->SetProgram(program);
}

void GpuDeviceRecording::SetInputLayout(GpuInputLayout layout) {
    Log("SetInputLayout %u", layout.id);
    m_inner->SetInputLayout(layout);
}

void GpuDeviceRecording::SetVertexBuffer(GpuBuffer buffer, uint32_t stride, uint32_t offset) {
    Log("SetVertexBuffer %u %u %u", buffer.id, stride, offset);
    m_inner->SetVertexBuffer(buffer, stride, offset);
}

void GpuDeviceRecording::SetRenderTargets(const GpuTexture* colour, int32_t count, GpuTexture depth) {
    std::string ids;
    for (int32_t i = 0; colour != nullptr && i < count; ++i)
        ids.append(" ").append(std::to_string(colour[i].id));
    // With no colour targets, from a null array or a count of 0, the line is "SetRenderTargets
    // depth=4" for depth texture 4.
    Log("SetRenderTargets%s depth=%u", ids.c_str(), depth.id);
    m_inner->SetRenderTargets(colour, count, depth);
}

void GpuDeviceRecording::SetViewport(float x, float y, float w, float h, float minDepth, float maxDepth) {
    // %g drops trailing zeros and keeps six significant digits, so 1280.0 is logged as 1280 and
    // 0.5 as 0.5. The depth range is forwarded but not logged.
    Log("SetViewport %g %g %g %g", static_cast<double>(x), static_cast<double>(y), static_cast<double>(w),
        static_cast<double>(h));
    m_inner->SetViewport(x, y, w, h, minDepth, maxDepth);
}

void GpuDeviceRecording::SetScissor(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    Log("SetScissor %d %d %d %d", left, top, right, bottom);
    m_inner->SetScissor(left, top, right, bottom);
}

void GpuDeviceRecording::ClearRenderTarget(GpuTexture target, const float rgba[4]) {
    // Reads four floats before the inner device sees the call, so rgba must point to four values
    // whatever that device does with them; the array size in the parameter is not enforced by the
    // language.
    Log("ClearRenderTarget %u %g %g %g %g", target.id, static_cast<double>(rgba[0]),
        static_cast<double>(rgba[1]), static_cast<double>(rgba[2]), static_cast<double>(rgba[3]));
    m_inner->ClearRenderTarget(target, rgba);
}

void GpuDeviceRecording::ClearDepthStencil(GpuTexture target, uint32_t flags, float depth, uint8_t stencil) {
    // The flags are printed as one decimal number, so two bits of value 1 and 2 set together show
    // as 3.
    Log("ClearDepthStencil %u %u %g %d", target.id, flags, static_cast<double>(depth), N(stencil));
    m_inner->ClearDepthStencil(target, flags, depth, stencil);
}

void GpuDeviceRecording::Draw(GpuTopology topology, uint32_t count, uint32_t first) {
    // The count comes before the first vertex, as in the parameter list: 6 vertices from vertex 12
    // end the line with "6 12".
    Log("Draw %d %u %u", N(topology), count, first);
    m_inner->Draw(topology, count, first);
}

void GpuDeviceRecording::SetIndexBuffer(GpuBuffer buffer) {
    Log("SetIndexBuffer %u", buffer.id);
    m_inner->SetIndexBuffer(buffer);
}

void GpuDeviceRecording::DrawIndexed(GpuTopology topology, uint32_t count, uint32_t first) {
    Log("DrawIndexed %d %u %u", N(topology), count, first);
    m_inner->DrawIndexed(topology, count, first);
}

void GpuDeviceRecording::Flush() {
    Log("Flush");
    m_inner->Flush();
}
