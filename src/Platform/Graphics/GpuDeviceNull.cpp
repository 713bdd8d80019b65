/*
 * Answers the device calls from ordinary memory. Creating an object checks its arguments, stores a
 * record in the handle table of its kind and hands back the id, which later calls use to find the
 * record again. Buffers and the top level of textures keep real bytes, so uploads to them can be
 * read back, while programs, layouts and state objects are empty records that only prove their
 * handle is live. The back buffer is an ordinary texture from the same table, and Present succeeds
 * only while CreateSwapChain's handle is held.
 */
#include "Platform/Graphics/GpuDeviceNull.h"

#include <algorithm>
#include <cstring>

namespace {

// A format passes with either a per-texel size or a block size, but block formats only with one
// sample. A mip count of 0 is accepted, and ReadTextureLevel counts it as one level.
bool ValidTextureDesc(const GpuTextureDesc& desc) {
    return desc.width > 0 && desc.height > 0 && desc.mipLevels >= 0 && desc.samples >= 1 &&
           (GpuFormatBytes(desc.format) != 0 || (GpuFormatBlockBytes(desc.format) != 0 && desc.samples == 1));
}

// Ids of a table as a handle of its kind; the out pointer may be null.
template <typename Handle, typename Table, typename Record>
GpuResult AddTo(Table& table, Record record, Handle* out) {
    // Refused before the record is added; otherwise the table would hold an object whose id nobody
    // received.
    if (out == nullptr) return kGpuErrorInvalidArg;
    out->id = table.Add(static_cast<Record&&>(record));
    return kGpuOk;
}

} // namespace

GpuDeviceInfo GpuDeviceNull::Info() {
    GpuDeviceInfo info;
    info.renderer = "null";
    info.maxTextureSize = 16384;
    return info;
}

uint32_t GpuDeviceNull::FormatSupport(GpuFormat format) {
    // Block formats are answered first, so that they never reach the test below, which reports 0
    // for a format without a per-texel size.
    if (GpuFormatBlockBytes(format) != 0) return kGpuFormatTexture2D | kGpuFormatSample;
    if (GpuFormatBytes(format) == 0) return 0;
    if (format == GpuFormat::D24UnormS8) return kGpuFormatTexture2D | kGpuFormatDepthStencil;
    return kGpuFormatTexture2D | kGpuFormatSample | kGpuFormatRenderTarget | kGpuFormatBlend;
}

// An unsupported sample count is not an error: the call succeeds with 0 levels. For a format with
// a per-texel size, 4 samples give 1 level and 32 give 0.
GpuResult GpuDeviceNull::MultisampleQualityLevels(GpuFormat format, int32_t samples, uint32_t* levels) {
    if (levels == nullptr) return kGpuErrorInvalidArg;
    *levels = (GpuFormatBytes(format) != 0 && samples >= 1 && samples <= 16) ? 1 : 0;
    return kGpuOk;
}

GpuResult GpuDeviceNull::CreateSwapChain(int32_t width, int32_t height) {
    GpuTextureDesc desc;
    desc.width = width;
    desc.height = height;
    desc.bind = kGpuBindRenderTarget;
    // Checked before the old back buffer is released, so a bad size leaves the current swap chain
    // usable.
    if (!ValidTextureDesc(desc)) return kGpuErrorInvalidArg;
    ReleaseSwapChain();
    return CreateTexture(desc, nullptr, 0, &m_backBuffer);
}

void GpuDeviceNull::ReleaseSwapChain() {
    ReleaseTexture(m_backBuffer);
    // Clearing the handle is what makes Present fail until the next CreateSwapChain.
    m_backBuffer = {};
}

GpuResult GpuDeviceNull::Present(int32_t) {
    return m_backBuffer ? kGpuOk : kGpuErrorInvalidCall;
}

GpuResult GpuDeviceNull::CreateBuffer(const GpuBufferDesc& desc, const void* initial, GpuBuffer* out) {
    if (desc.bytes == 0) return kGpuErrorInvalidArg;
    // The vector starts zero-filled, so a buffer made without initial data reads as zeros.
    Buffer buffer{desc, std::vector<uint8_t>(desc.bytes)};
    if (initial != nullptr) std::memcpy(buffer.bytes.data(), initial, desc.bytes);
    return AddTo(m_buffers, static_cast<Buffer&&>(buffer), out);
}

void GpuDeviceNull::ReleaseBuffer(GpuBuffer buffer) {
    m_buffers.Remove(buffer.id);
}

// Only Dynamic buffers can be mapped. The caller gets a pointer into the record's own bytes, so
// writes take effect at once and Unmap has nothing to copy. The map mode is ignored: earlier
// contents stay in place.
GpuResult GpuDeviceNull::Map(GpuBuffer buffer, GpuMap, void** out) {
    Buffer* record = m_buffers.Find(buffer.id);
    if (record == nullptr || out == nullptr || record->desc.usage != GpuUsage::Dynamic)
        return kGpuErrorInvalidCall;
    *out = record->bytes.data();
    return kGpuOk;
}

void GpuDeviceNull::Unmap(GpuBuffer) {}

void GpuDeviceNull::UpdateBuffer(GpuBuffer buffer, uint32_t offset, const void* data, uint32_t bytes) {
    Buffer* record = m_buffers.Find(buffer.id);
    if (record == nullptr || data == nullptr || offset >= record->bytes.size()) return;
    // A write past the end is cut short rather than refused: 8 bytes at offset 12 of a 16-byte
    // buffer copy 4. The offset test above keeps this subtraction from wrapping.
    const size_t n = std::min<size_t>(bytes, record->bytes.size() - offset);
    std::memcpy(record->bytes.data() + offset, data, n);
}

GpuResult GpuDeviceNull::CreateTexture(const GpuTextureDesc& desc, const void* initial, uint32_t rowPitch,
                                       GpuTexture* out) {
    if (!ValidTextureDesc(desc)) return kGpuErrorInvalidArg;
    const GpuResult r = AddTo(m_textures, Texture{desc, {}}, out);
    // The result is tested first because a null out pointer makes AddTo fail, and *out must not be
    // read then.
    if (r == kGpuOk && initial != nullptr)
        GpuDeviceNull::UpdateTexture(*out, 0, 0, 0, desc.width, desc.height, initial, rowPitch);
    return r;
}

void GpuDeviceNull::ReleaseTexture(GpuTexture texture) {
    m_textures.Remove(texture.id);
}

bool GpuDeviceNull::TextureDesc(GpuTexture texture, GpuTextureDesc* out) {
    const Texture* record = m_textures.Find(texture.id);
    if (record == nullptr) return false;
    if (out != nullptr) *out = record->desc;
    return true;
}

// Stores texels for mip 0 only; other levels, and rectangles not wholly inside the texture, are
// dropped silently rather than clipped.
void GpuDeviceNull::UpdateTexture(GpuTexture texture, int32_t mip, int32_t x, int32_t y, int32_t w, int32_t h,
                                  const void* data, uint32_t rowPitch) {
    Texture* record = m_textures.Find(texture.id);
    if (record == nullptr || mip != 0 || data == nullptr || x < 0 || y < 0 || w <= 0 || h <= 0 ||
        x + w > record->desc.width || y + h > record->desc.height)
        return;
    const size_t texel = GpuFormatBytes(record->desc.format);
    // Formats without a per-texel size keep no contents, so creating such a texture with initial
    // data still succeeds but stores nothing.
    if (texel == 0) return;
    // Storage for the whole level is allocated at the first upload and zeroed, so texels outside
    // the rectangle read as 0.
    if (record->texels.empty())
        record->texels.assign(
            static_cast<size_t>(record->desc.width) * static_cast<size_t>(record->desc.height) * texel, 0);
    const size_t rowBytes = static_cast<size_t>(w) * texel;
    // A pitch of 0 means tightly packed source rows.
    const size_t pitch = rowPitch != 0 ? rowPitch : rowBytes;
    // Rows are stored top to bottom without padding. In a texture 4 wide with 4-byte texels, x =
    // 1, y = 2 starts at byte (2 * 4 + 1) * 4 = 36.
    for (int32_t row = 0; row < h; ++row)
        std::memcpy(record->texels.data() +
                        (static_cast<size_t>(y + row) * static_cast<size_t>(record->desc.width) +
                         static_cast<size_t>(x)) *
                            texel,
                    static_cast<const uint8_t*>(data) + static_cast<size_t>(row) * pitch, rowBytes);
}

GpuResult GpuDeviceNull::ReadTexture(GpuTexture texture, int32_t x, int32_t y, int32_t w, int32_t h,
                                     void* out, uint32_t rowPitch) {
    const Texture* record = m_textures.Find(texture.id);
    if (record == nullptr) return kGpuErrorInvalidCall;
    const GpuTextureDesc* desc = &record->desc;
    if (out == nullptr || x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > desc->width || y + h > desc->height)
        return kGpuErrorInvalidArg;
    const size_t texel = GpuFormatBytes(desc->format);
    const size_t rowBytes = static_cast<size_t>(w) * texel;
    // Unlike in UpdateTexture, a pitch of 0 does not stand for packed rows here; the caller must
    // pass at least one row's bytes. Any padding beyond that is left untouched.
    if (rowPitch < rowBytes) return kGpuErrorInvalidArg;
    auto* bytes = static_cast<uint8_t*>(out);
    for (int32_t row = 0; row < h; ++row) {
        uint8_t* line = bytes + static_cast<size_t>(row) * rowPitch;
        // Nothing has been uploaded yet, so there is no storage to copy from and the rows read as
        // zeros.
        if (record->texels.empty())
            std::memset(line, 0, rowBytes);
        else
            std::memcpy(line,
                        record->texels.data() +
                            (static_cast<size_t>(y + row) * static_cast<size_t>(desc->width) +
                             static_cast<size_t>(x)) *
                                texel,
                        rowBytes);
    }
    return kGpuOk;
}

// Checks the level and the size of the destination, then fills exactly that level's bytes with
// zeros; the stored texels are not consulted. Multisampled textures are refused.
GpuResult GpuDeviceNull::ReadTextureLevel(GpuTexture texture, int32_t mip, void* out, uint64_t bytes) {
    const Texture* record = m_textures.Find(texture.id);
    if (record == nullptr) return kGpuErrorInvalidCall;
    const GpuTextureDesc* desc = &record->desc;
    const int32_t levels = std::max(desc->mipLevels, 1);
    if (out == nullptr || mip < 0 || mip >= levels || desc->samples > 1) return kGpuErrorInvalidArg;
    const uint64_t need =
        GpuLevelBytes(desc->format, GpuMipSide(desc->width, mip), GpuMipSide(desc->height, mip));
    if (bytes < need) return kGpuErrorInvalidArg;
    std::memset(out, 0, static_cast<size_t>(need));
    return kGpuOk;
}

// Both texts must be present, but neither is compiled or kept, and the error string is never
// written.
GpuResult GpuDeviceNull::CreateProgram(const GpuProgramDesc& desc, GpuProgram* out, std::string*) {
    if (desc.vertexText == nullptr || desc.pixelText == nullptr) return kGpuErrorInvalidArg;
    return AddTo(m_programs, Empty{}, out);
}

void GpuDeviceNull::ReleaseProgram(GpuProgram program) {
    m_programs.Remove(program.id);
}

GpuResult GpuDeviceNull::ReflectProgram(GpuProgram program, GpuProgramReflection* out) {
    // The reflection is reset before the handle is looked up, so the caller gets an empty one even
    // when the call fails.
    if (out == nullptr) return kGpuErrorInvalidArg;
    *out = GpuProgramReflection{};
    return m_programs.Find(program.id) != nullptr ? kGpuOk : kGpuErrorInvalidCall;
}

GpuResult GpuDeviceNull::SetProgramInputs(GpuProgram program, const GpuProgramAttribute*, int32_t) {
    return m_programs.Find(program.id) != nullptr ? kGpuOk : kGpuErrorInvalidCall;
}

GpuResult GpuDeviceNull::CreateInputLayout(const GpuInputElement* elements, int32_t count, GpuProgram program,
                                           GpuInputLayout* out) {
    // A null element list is fine when the count is 0. The elements themselves are not examined,
    // but the program must be live.
    if ((elements == nullptr && count > 0) || count < 0) return kGpuErrorInvalidArg;
    if (m_programs.Find(program.id) == nullptr) return kGpuErrorInvalidCall;
    return AddTo(m_layouts, Empty{}, out);
}

void GpuDeviceNull::ReleaseInputLayout(GpuInputLayout layout) {
    m_layouts.Remove(layout.id);
}

// The description is dropped; the empty record only gives the state a handle to release and count.
// The other three state kinds work the same way.
GpuResult GpuDeviceNull::CreateBlendState(const GpuBlendDesc&, GpuBlendState* out) {
    return AddTo(m_blends, Empty{}, out);
}

void GpuDeviceNull::ReleaseBlendState(GpuBlendState state) {
    m_blends.Remove(state.id);
}

GpuResult GpuDeviceNull::CreateDepthStencilState(const GpuDepthStencilDesc&, GpuDepthStencilState* out) {
    return AddTo(m_depthStencils, Empty{}, out);
}

void GpuDeviceNull::ReleaseDepthStencilState(GpuDepthStencilState state) {
    m_depthStencils.Remove(state.id);
}

GpuResult GpuDeviceNull::CreateRasterizerState(const GpuRasterizerDesc&, GpuRasterizerState* out) {
    return AddTo(m_rasterizers, Empty{}, out);
}

void GpuDeviceNull::ReleaseRasterizerState(GpuRasterizerState state) {
    m_rasterizers.Remove(state.id);
}

GpuResult GpuDeviceNull::CreateSamplerState(const GpuSamplerDesc&, GpuSamplerState* out) {
    return AddTo(m_samplers, Empty{}, out);
}

void GpuDeviceNull::ReleaseSamplerState(GpuSamplerState state) {
    m_samplers.Remove(state.id);
}

// Sums the records not yet released over all eight tables. The back buffer counts as a texture, so
// a swap chain and one buffer give 2.
uint32_t GpuDeviceNull::LiveObjects() const {
    return m_buffers.LiveCount() + m_textures.LiveCount() + m_programs.LiveCount() + m_layouts.LiveCount() +
           m_blends.LiveCount() + m_depthStencils.LiveCount() + m_rasterizers.LiveCount() +
           m_samplers.LiveCount();
}

IGpuDevice& GetNullGpuDevice() {
    // Built on the first call and shared by every caller, so LiveObjects counts the objects of all
    // of them together.
    static GpuDeviceNull device;
    return device;
}
