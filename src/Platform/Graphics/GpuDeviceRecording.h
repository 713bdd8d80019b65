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
//   SetIndexBuffer <id>  DrawIndexed <topology> <count> <first>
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

    GPU_DEVICE_OVERRIDES
    GpuResult TakeError() override { return m_inner->TakeError(); }

private:
    void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));

    IGpuDevice* m_inner;
    std::unique_ptr<IGpuDevice> m_ownNull;
    std::vector<std::string> m_lines;
};
