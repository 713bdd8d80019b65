// Clearing the current render targets. With the viewport covering the whole
// target the device clears the views directly. Otherwise only the viewport
// area may change, so the clear is drawn: one quad over clip space per colour
// target with identity matrices, the built-in programs and a device state
// that writes exactly what the flags ask (colour through the write mask,
// depth with an always-passing test, stencil by replacing), so that the
// viewport and scissor confine it.
#include "Graphics/GraphicsTargetClear.h"

#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsDevice.h"
#include "Graphics/GraphicsMatrix.h"
#include "Graphics/GraphicsPixelTransfer.h"
#include "Graphics/GraphicsRenderState.h"
#include "Graphics/GraphicsRenderTarget.h"
#include "Graphics/GraphicsShader.h"
#include "Graphics/GraphicsStateCache.h"
#include "Graphics/GraphicsTexture.h"

namespace {

constexpr int32_t kMatrixSaveOrder[3] = {kMatrixWorld, kMatrixView, kMatrixProjection};

// One triangle strip over the whole of clip space at z = depth.
void DrawClearQuad(uint32_t colour, float depth) {
    auto* v =
        static_cast<ColourVertex*>(AllocBatchVertices(kPrimTriangleStrip, nullptr, kVertexFormatColour, 4));
    v[0] = {-1.0f, -1.0f, depth, colour};
    v[1] = {-1.0f, 1.0f, depth, colour};
    v[2] = {1.0f, -1.0f, depth, colour};
    v[3] = {1.0f, 1.0f, depth, colour};
    FlushBatch();
}

// The drawn clear of the viewport area of the targets (colour[0..count-1]
// are the level's colour textures; none for the back buffer).
void DrawViewportClear(DeviceTexture* const* colour, int32_t count, DeviceTexture* depthTexture,
                       uint32_t colourWord, float depth, int32_t stencil, uint32_t flags) {
    Matrix saved[3];
    Matrix identity;
    MatrixIdentity(identity);
    for (int32_t i = 0; i < 3; ++i) {
        GetMatrix(kMatrixSaveOrder[i], saved[i]);
        SetMatrix(kMatrixSaveOrder[i], identity);
        MarkViewChanged();
    }

    SaveDeviceStateCache();
    SetDeviceRenderState(RS_CULLMODE, 0);
    SetDeviceRenderState(RS_ALPHATESTENABLE, 0);
    SetDeviceRenderState(RS_BLENDENABLE, 0);
    SetDeviceRenderState(RS_COLORWRITEENABLE, (flags & kClearColour) != 0 ? 15u : 0u);
    const bool clearDepth = (flags & kClearDepth) != 0;
    SetDeviceRenderState(RS_ZTESTENABLE, clearDepth ? 1u : 0u);
    if (clearDepth) {
        SetDeviceRenderState(RS_ZFUNC, 8);
        SetDeviceRenderState(RS_ZWRITEENABLE, 1);
    }
    const bool clearStencil = (flags & kClearStencil) != 0;
    SetDeviceRenderState(RS_STENCILENABLE, clearStencil ? 1u : 0u);
    if (clearStencil) {
        SetDeviceRenderState(RS_STENCILFUNC, 8);
        SetDeviceRenderState(RS_STENCILREADMASK, 0xFFFFFFFFu);
        SetDeviceRenderState(RS_STENCILWRITEMASK, 0xFFFFFFFFu);
        SetDeviceRenderState(RS_STENCILPASS, 3);
        SetDeviceRenderState(RS_STENCILREF, static_cast<uint32_t>(stencil));
    }

    // The built-in programs draw; the selection scripts made stays pending.
    ShaderRecord* const bound = GetCurrentShader();
    ShaderRecord* const pending = GetPendingShader();
    SetPendingShader(nullptr);
    ApplyPendingShader();

    if (count <= 1) {
        DrawClearQuad(colourWord, depth);
    } else if (PushRenderTarget()) {
        // Each target alone in slot 0, with the level's depth target: the
        // pushed copy's other slots are emptied first.
        ClearRenderTargetLevel();
        for (int32_t i = 0; i < count; ++i) {
            SetRenderTarget(0, colour[i], depthTexture);
            DrawClearQuad(colourWord, depth);
        }
        RestoreRenderTarget();
    }

    for (int32_t i = 0; i < 3; ++i) {
        SetMatrix(kMatrixSaveOrder[i], saved[i]);
        MarkViewChanged();
    }
    RestoreDeviceStateCache();
    SetPendingShader(bound);
    ApplyPendingShader();
    SetPendingShader(pending);
}

} // namespace

void ClearRenderTargets(uint32_t colour, float depth, int32_t stencil, uint32_t flags) {
    if (!GraphicsDevice().deviceReady || flags == 0) return;
    IGpuDevice& device = GetGpuDevice();
    const RenderTargetLevel& level = CurrentRenderTargetLevel();
    DeviceTexture* textures[kRenderTargetSlots];
    GpuTexture targets[kRenderTargetSlots];
    int32_t count = 0;
    int32_t targetW = 0;
    int32_t targetH = 0;
    for (DeviceTexture* t : level.colour) {
        if (t == nullptr) continue;
        const GpuTexture view = RenderTargetViewOf(t);
        if (!view) continue;
        if (count == 0) {
            targetW = t->width;
            targetH = t->height;
        }
        textures[count] = t;
        targets[count++] = view;
    }
    const int32_t textureCount = count;
    GpuTexture depthTarget;
    if (count == 0) {
        targets[count++] = device.BackBuffer();
        GpuTextureDesc desc;
        if (device.TextureDesc(targets[0], &desc)) {
            targetW = desc.width;
            targetH = desc.height;
        }
    } else {
        depthTarget = DepthTargetOf(level.depth);
    }
    const DeviceViewport viewport = GetDeviceViewport();
    if (viewport.x != 0 || viewport.y != 0 || viewport.w != targetW || viewport.h != targetH) {
        // No viewport area (none set yet): no pixel to clear.
        if (viewport.w <= 0 || viewport.h <= 0) return;
        DrawViewportClear(textures, textureCount, level.depth, colour, depth, stencil, flags);
        return;
    }
    SaveDeviceStateCache();
    if ((flags & kClearColour) != 0) {
        const float rgba[4] = {
            static_cast<float>(colour & 0xFF) / 255.0f, static_cast<float>((colour >> 8) & 0xFF) / 255.0f,
            static_cast<float>((colour >> 16) & 0xFF) / 255.0f, static_cast<float>(colour >> 24) / 255.0f};
        for (int32_t i = 0; i < count; ++i)
            device.ClearRenderTarget(targets[i], rgba);
    }
    const uint32_t depthFlags = ((flags & kClearDepth) != 0 ? kGpuClearDepth : 0u) |
                                ((flags & kClearStencil) != 0 ? kGpuClearStencil : 0u);
    if (depthFlags != 0 && depthTarget)
        device.ClearDepthStencil(depthTarget, depthFlags, depth, static_cast<uint8_t>(stencil));
    RestoreDeviceStateCache();
}
