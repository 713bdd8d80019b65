// The null device: no GPU. Every call succeeds, creation hands out ids
// checked against its tables, Map gives the buffer's bytes (kept in memory),
// textures keep their level-0 texels in memory (what was created or updated
// there is what read-back gives; nothing is ever drawn into them), programs
// have no loose uniforms (location -1) and there is no output to wait on. It
// is what GetGpuDevice gives while no device is installed, and the device
// the CPU-only tests draw on.
#pragma once

#include <cstdint>
#include <vector>

#include "Platform/Graphics/GpuDevice.h"
#include "Platform/Graphics/GpuHandleTable.h"

class GpuDeviceNull : public IGpuDevice {
public:
    GpuDeviceInfo Info() override;
    uint32_t FormatSupport(GpuFormat format) override;
    GpuResult MultisampleQualityLevels(GpuFormat format, int32_t samples, uint32_t* levels) override;
    GpuResult DeviceRemovedReason() override { return kGpuOk; }
    GpuResult TakeError() override { return kGpuOk; }

    GpuResult CreateSwapChain(int32_t width, int32_t height) override;
    void ReleaseSwapChain() override;
    GpuTexture BackBuffer() override { return m_backBuffer; }
    GpuResult Present(int32_t syncInterval) override;
    bool WaitForVerticalBlank() override { return false; }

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
    GpuResult ReadTextureLevel(GpuTexture texture, int32_t mip, void* out, uint64_t bytes) override;
    void CopyTextureRegion(GpuTexture, int32_t, int32_t, GpuTexture, int32_t, int32_t, int32_t,
                           int32_t) override {}
    void ResolveTexture(GpuTexture, GpuTexture) override {}
    void GenerateMips(GpuTexture) override {}

    GpuResult CreateProgram(const GpuProgramDesc& desc, GpuProgram* out, std::string* log) override;
    void ReleaseProgram(GpuProgram program) override;
    int32_t UniformLocation(GpuProgram, const char*) override { return -1; }
    void SetUniform(int32_t, GpuUniformType, int32_t, int32_t, const void*) override {}
    void SetUniformMatrices(int32_t, int32_t, const float*) override {}
    void SetUniformMatrixShape(int32_t, int32_t, int32_t, int32_t, const float*) override {}
    // A program of the null device reads nothing: no uniform, no attribute.
    GpuResult ReflectProgram(GpuProgram program, GpuProgramReflection* out) override;
    GpuResult SetProgramInputs(GpuProgram program, const GpuProgramAttribute*, int32_t) override;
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

    void SetBlendState(GpuBlendState, const float[4], uint32_t) override {}
    void SetDepthStencilState(GpuDepthStencilState, uint32_t) override {}
    void SetRasterizerState(GpuRasterizerState) override {}
    void SetSamplers(int32_t, int32_t, const GpuSamplerState*) override {}
    void SetTexture(int32_t, GpuTexture) override {}
    void SetConstantBuffer(GpuStage, int32_t, GpuBuffer) override {}
    void SetProgram(GpuProgram) override {}
    void SetInputLayout(GpuInputLayout) override {}
    void SetVertexBuffer(GpuBuffer, uint32_t, uint32_t) override {}
    void SetRenderTargets(const GpuTexture*, int32_t, GpuTexture) override {}
    void SetViewport(float, float, float, float, float, float) override {}
    void SetScissor(int32_t, int32_t, int32_t, int32_t) override {}
    void ClearRenderTarget(GpuTexture, const float[4]) override {}
    void ClearDepthStencil(GpuTexture, uint32_t, float, uint8_t) override {}
    void Draw(GpuTopology, uint32_t, uint32_t) override {}
    void SetIndexBuffer(GpuBuffer) override {}
    void DrawIndexed(GpuTopology, uint32_t, uint32_t) override {}
    void Flush() override {}

    // Live objects of every kind (tests check that releases balance).
    uint32_t LiveObjects() const;

private:
    struct Buffer {
        GpuBufferDesc desc;
        std::vector<uint8_t> bytes;
    };
    struct Empty {};
    GpuHandleTable<Buffer> m_buffers;
    struct Texture {
        GpuTextureDesc desc;
        // Level 0, rows packed; empty until written (reads give zeros), and
        // always for block formats.
        std::vector<uint8_t> texels;
    };
    GpuHandleTable<Texture> m_textures;
    GpuHandleTable<Empty> m_programs;
    GpuHandleTable<Empty> m_layouts;
    GpuHandleTable<Empty> m_blends;
    GpuHandleTable<Empty> m_depthStencils;
    GpuHandleTable<Empty> m_rasterizers;
    GpuHandleTable<Empty> m_samplers;
    GpuTexture m_backBuffer;
};

// The null device GetGpuDevice falls back to.
IGpuDevice& GetNullGpuDevice();
