// The recording device: logs every call as one text line (the call's name,
// its arguments and, for calls that answer, "-> " and the answer) and hands
// the call on to another device, the null device unless one is given. Tests
// read the lines to check the order and the arguments of device calls.
//
// Line forms (ids are the inner device's; enums as their numbers):
//   CreateBuffer <bytes> <bind> <usage> -> <id>       ReleaseBuffer <id>
//   Map <id> <mode> -> <result>  Unmap <id>  UpdateBuffer <id> <offset> <bytes>
//   CreateTexture <w>x<h> <format> mips=<n> samples=<n> bind=<bits> -> <id>
//   CreateBlendState en=<0|1> <src> <dest> <op> <srcA> <destA> <opA> mask=<m> -> <id>
//   CreateDepthStencilState z=<0|1> zw=<0|1> <func> st=<0|1> ... -> <id>
//   CreateRasterizerState <fill> <cull> scissor=<0|1> -> <id>
//   CreateSamplerState min=<0|1> mag=<0|1> mip=<0|1> aniso=<0|1> <u> <v> -> <id>
//   SetBlendState <id>  SetDepthStencilState <id> ref=<r>  SetRasterizerState <id>
//   SetSamplers <first> <id> <id> ...  SetTexture <slot> <id>
//   SetConstantBuffer <stage> <slot> <id>  SetProgram <id>  SetInputLayout <id>
//   SetVertexBuffer <id> <stride> <offset>  SetRenderTargets <id>... depth=<id>
//   SetViewport <x> <y> <w> <h>  SetScissor <l> <t> <r> <b>
//   ClearRenderTarget <id> <r> <g> <b> <a>  ClearDepthStencil <id> <flags> <d> <s>
//   Draw <topology> <count> <first>  Present <interval> -> <result>
// and the other calls by their names with their handle arguments.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Graphics/GpuDevice.h"

class GpuDeviceRecording : public IGpuDevice {
public:
    // Calls go on to `inner` (not owned), or to a null device of its own.
    explicit GpuDeviceRecording(IGpuDevice* inner = nullptr);
    ~GpuDeviceRecording() override;

    const std::vector<std::string>& Lines() const { return m_lines; }
    void ClearLines() { m_lines.clear(); }
    // Lines that begin with `prefix` (a call's name counts its calls).
    size_t Count(std::string_view prefix) const;
    // All lines joined with "\n" (each one ended by it), for test messages.
    std::string Text() const;

    GpuDeviceInfo Info() override;
    uint32_t FormatSupport(GpuFormat format) override;
    GpuResult MultisampleQualityLevels(GpuFormat format, int32_t samples, uint32_t* levels) override;
    GpuResult DeviceRemovedReason() override;

    GpuResult CreateSwapChain(int32_t width, int32_t height) override;
    void ReleaseSwapChain() override;
    GpuTexture BackBuffer() override;
    GpuResult Present(int32_t syncInterval) override;
    bool WaitForVerticalBlank() override;

    GpuResult CreateBuffer(const GpuBufferDesc& desc, const void* initial, GpuBuffer* out) override;
    void ReleaseBuffer(GpuBuffer buffer) override;
    GpuResult Map(GpuBuffer buffer, GpuMap mode, void** out) override;
    void Unmap(GpuBuffer buffer) override;
    void UpdateBuffer(GpuBuffer buffer, uint32_t offset, const void* data, uint32_t bytes) override;

    GpuResult CreateTexture(const GpuTextureDesc& desc, const void* initial, uint32_t rowPitch,
                            GpuTexture* out) override;
    void ReleaseTexture(GpuTexture texture) override;
    bool TextureDesc(GpuTexture texture, GpuTextureDesc* out) override;
    void UpdateTexture(GpuTexture texture, int32_t mip, int32_t x, int32_t y, int32_t w, int32_t h,
                       const void* data, uint32_t rowPitch) override;
    GpuResult ReadTexture(GpuTexture texture, int32_t x, int32_t y, int32_t w, int32_t h, void* out,
                          uint32_t rowPitch) override;
    void CopyTextureRegion(GpuTexture dest, int32_t dx, int32_t dy, GpuTexture source, int32_t sx, int32_t sy,
                           int32_t w, int32_t h) override;
    void ResolveTexture(GpuTexture dest, GpuTexture source) override;
    void GenerateMips(GpuTexture texture) override;

    GpuResult CreateProgram(const GpuProgramDesc& desc, GpuProgram* out, std::string* log) override;
    void ReleaseProgram(GpuProgram program) override;
    int32_t UniformLocation(GpuProgram program, const char* name) override;
    void SetUniform(int32_t location, GpuUniformType type, int32_t components, int32_t count,
                    const void* values) override;
    void SetUniformMatrices(int32_t location, int32_t count, const float* values) override;
    GpuResult CreateInputLayout(const GpuInputElement* elements, int32_t count, GpuProgram program,
                                GpuInputLayout* out) override;
    void ReleaseInputLayout(GpuInputLayout layout) override;

    GpuResult CreateBlendState(const GpuBlendDesc& desc, GpuBlendState* out) override;
    void ReleaseBlendState(GpuBlendState state) override;
    GpuResult CreateDepthStencilState(const GpuDepthStencilDesc& desc, GpuDepthStencilState* out) override;
    void ReleaseDepthStencilState(GpuDepthStencilState state) override;
    GpuResult CreateRasterizerState(const GpuRasterizerDesc& desc, GpuRasterizerState* out) override;
    void ReleaseRasterizerState(GpuRasterizerState state) override;
    GpuResult CreateSamplerState(const GpuSamplerDesc& desc, GpuSamplerState* out) override;
    void ReleaseSamplerState(GpuSamplerState state) override;

    void SetBlendState(GpuBlendState state, const float factor[4], uint32_t sampleMask) override;
    void SetDepthStencilState(GpuDepthStencilState state, uint32_t stencilRef) override;
    void SetRasterizerState(GpuRasterizerState state) override;
    void SetSamplers(int32_t first, int32_t count, const GpuSamplerState* states) override;
    void SetTexture(int32_t slot, GpuTexture texture) override;
    void SetConstantBuffer(GpuStage stage, int32_t slot, GpuBuffer buffer) override;
    void SetProgram(GpuProgram program) override;
    void SetInputLayout(GpuInputLayout layout) override;
    void SetVertexBuffer(GpuBuffer buffer, uint32_t stride, uint32_t offset) override;
    void SetRenderTargets(const GpuTexture* colour, int32_t count, GpuTexture depth) override;
    void SetViewport(float x, float y, float w, float h, float minDepth, float maxDepth) override;
    void SetScissor(int32_t left, int32_t top, int32_t right, int32_t bottom) override;
    void ClearRenderTarget(GpuTexture target, const float rgba[4]) override;
    void ClearDepthStencil(GpuTexture target, uint32_t flags, float depth, uint8_t stencil) override;
    void Draw(GpuTopology topology, uint32_t count, uint32_t first) override;
    void Flush() override;

private:
    void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));

    IGpuDevice* m_inner;
    std::unique_ptr<IGpuDevice> m_ownNull;
    std::vector<std::string> m_lines;
};
