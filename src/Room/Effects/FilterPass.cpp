// The filter pass of a filter host: around a layer's drawing in the Draw
// event.
//
// Whole-target mode (the default): at the layer's end, the bound target S is
// drawn through the filter's shader into a pool surface T of S's size, and T
// is copied back over S with blending off, so the filter sees and replaces
// everything drawn so far.
//
// Single-layer mode ("qxAffectsSingleLayerOnly" true): at the layer's begin
// a pool surface of the target's size, cleared to transparent black, becomes
// the target, with the same transforms, and the blending keeps coverage in
// its alpha channel; at the end that capture is drawn through the shader
// over the target as premultiplied colour (qx_pPreMultiplyAlpha is 1).
//
// Both draws cover the target exactly: identity transforms and a quad from
// (-1, 1) of size (2, -2). Every state the pass changes (render and sampler
// states, stage textures, shader, transforms, draw depth) is put back.
#include "Core/Conversion.h"
#include "Core/RunState.h"
#include "Core/ValueArray.h"
#include "Events/EventNumbers.h"
#include "Graphics/CameraServices.h"
#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsDevice.h"
#include "Graphics/GraphicsDrawDepth.h"
#include "Graphics/GraphicsMatrix.h"
#include "Graphics/GraphicsPixelTransfer.h"
#include "Graphics/GraphicsPrimitives.h"
#include "Graphics/GraphicsRenderState.h"
#include "Graphics/GraphicsShader.h"
#include "Graphics/GraphicsTexture.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Graphics/Surfaces.h"
#include "Objects/Events.h"
#include "Room/Effects/EffectObjects.h"
#include "Room/Effects/EffectsManager.h"
#include "Room/RoomDrawState.h"
#include "Room/RoomMain.h"
#include "Sprites/SpriteClass.h"
#include "Sprites/SpriteMain.h"

#include <vector>

namespace {

// LayerBegin compares the current blend state with these factors, and both LayerBegin and LayerEnd
// set them.
constexpr uint32_t kBlendOne = 2;
constexpr uint32_t kBlendSrcAlpha = 5;
constexpr uint32_t kBlendInvSrcAlpha = 6;
constexpr uint32_t kBlendInvDestAlpha = 8;

// LayerBegin and LayerEnd both return at once when this is false, so layers drawn in other events
// are left unfiltered and no surface is taken for them.
bool InDrawEvent() {
    return CurrentEventType == kEventTypeDraw && CurrentEventSubtype == kEventSubtypeDraw;
}

// A missing or unset property counts as false. Only LayerBegin asks; LayerEnd goes by tempSurface
// instead, so a property changed while the layer draws cannot unbalance the pushed state and
// target.
bool SingleLayer(const FilterHost& host) {
    const RValue* flag = host.FindProperty(kSingleLayerProperty);
    return flag != nullptr && flag->kind != VALUE_UNSET && RValueToBool(flag);
}

void SetIdentityTransforms() {
    Matrix identity;
    MatrixIdentity(identity);
    SetTransformMatrices(&identity, &identity, &identity);
}

// Draws the surface over the whole target through identity transforms.
void CoverTarget(int32_t surface, float w, float h) {
    // The scale turns the surface's pixels into the range -1 to 1. For 640 by 480 it is 2/640 and
    // -2/480, so the quad runs from (-1, 1) to (1, -1). The surface must be w by h for this to
    // fit. The flush draws it now, before the caller changes target, shader or states.
    DrawSurfaceExt(surface, -1.0f, 1.0f, 2.0f / w, -2.0f / h, 0.0f, 0xFFFFFF, 1.0f);
    FlushBatch();
}

// A size of 0 gives 0 instead of a division by zero, so no infinity reaches a uniform.
float Reciprocal(float v) {
    return v > 0.0f ? 1.0f / v : 0.0f;
}

// The parameter's values as numbers (an array's items, or the one value).
void ReadNumbers(const RValue* value, std::vector<double>* out) {
    // Callers reuse the vector, so old numbers go first. A null array leaves it empty, while a
    // single value gives exactly one number, which the one-value uniform calls in SendParameters
    // count on.
    out->clear();
    if ((value->kind & KIND_MASK) == VALUE_ARRAY) {
        const ValueArray* array = value->pArray;
        if (array == nullptr) return;
        for (int32_t i = 0; i < array->length; ++i)
            out->push_back(RValueToReal(&array->items[i]));
        return;
    }
    out->push_back(RValueToReal(value));
}

// The value is a sprite index, and frame 0 of that sprite becomes the texture. Without a usable
// bitmap sprite nothing is bound or sent, and the stage keeps what it had.
void BindSampler(const FilterHost& host, size_t index, const EffectParameter& p, const RValue* value) {
    const CSprite* sprite = LookupSprite(RValueToInt32(value));
    if (sprite == nullptr || sprite->type != kSpriteKindBitmap || sprite->num_subimages <= 0) return;
    const int32_t stage = host.handles[index];
    int32_t texture = -1;
    const TexturePageEntry* entry = sprite->GetFrameEntry(0, &texture);
    int64_t handle = texture;
    // A frame on a texture page goes by the page entry's handle, or by the entry's plain texture
    // when that handle is negative. Without an entry, the texture GetFrameEntry gave is used.
    if (entry != nullptr) {
        handle = GetPageEntryHandle(entry);
        if (handle < 0) handle = entry->texture;
    }
    DeviceTexture* device = nullptr;
    if (stage >= 0 && GetTextureForStage(handle, &device) == kStageTextureReady) {
        // Queued geometry has to go out with the textures it was queued under, so the batch is
        // emptied before the stage changes.
        FlushBatch();
        SetTextureStage(stage, device);
    }
    // These are the sprite's own dimensions, not those of its texture page: a 64 by 32 sprite
    // sends (64, 32) and (0.015625, 0.03125). They are sent even when the sampler has no stage.
    const float size[2] = {static_cast<float>(sprite->width), static_cast<float>(sprite->height)};
    const float texel[2] = {Reciprocal(size[0]), Reciprocal(size[1])};
    if (host.dimensionHandles[index] >= 0) SetShaderUniformFloat(host.dimensionHandles[index], 2, size);
    if (host.texelHandles[index] >= 0) SetShaderUniformFloat(host.texelHandles[index], 2, texel);
    if (stage < 0) return;
    RenderStateManager& states = g_RenderStateManager;
    states.SetSamplerState(stage, SS_ADDRESSU, p.repeat ? 0 : 1);
    states.SetSamplerState(stage, SS_ADDRESSV, p.repeat ? 0 : 1);
    states.SetSamplerState(stage, SS_MAGFILTER, p.filter ? 1 : 0);
    states.SetSamplerState(stage, SS_MINFILTER, p.filter ? 1 : 0);
}

} // namespace

// Parameter i of the definition belongs to handle i, and the loop ends with the shorter list. The
// filter's shader must already be applied, since the handles are its own; LayerEnd sees to that.
void FilterHost::SendParameters(double seconds) {
    if (definition == nullptr) return;
    std::vector<double> numbers;
    std::vector<float> floats;
    std::vector<int32_t> ints;
    for (size_t i = 0; i < definition->parameters.size() && i < handles.size(); ++i) {
        const EffectParameter& p = definition->parameters[i];
        const RValue* value = p.name.empty() ? nullptr : FindProperty(p.name.c_str());
        // An absent or unset property is not sent, so the uniform keeps the value it has.
        if (value == nullptr || value->kind == VALUE_UNSET) continue;
        if (p.type == kEffectParamSampler) {
            if ((value->kind & KIND_MASK) != VALUE_ARRAY) BindSampler(*this, i, p, value);
            continue;
        }
        const int32_t handle = handles[i];
        if (handle < 0) continue;
        ReadNumbers(value, &numbers);
        const bool array = (value->kind & KIND_MASK) == VALUE_ARRAY;
        const auto count = static_cast<int32_t>(numbers.size());
        if (p.type == kEffectParamFloat) {
            floats.clear();
            // Floats pass through TimeModulatedValue with the parameter's period, so they can
            // change with the elapsed time; ints and bools below go out without it.
            for (const double n : numbers)
                floats.push_back(TimeModulatedValue(static_cast<float>(n), p.timePeriod, seconds));
            if (array)
                SetShaderUniformFloatArray(handle, count, floats.data());
            else
                SetShaderUniformFloat(handle, 1, floats.data());
        } else if (p.type == kEffectParamInt || p.type == kEffectParamBool) {
            ints.clear();
            // The cast drops the fraction towards zero: 2.9 becomes 2 and -2.9 becomes -2.
            for (const double n : numbers)
                ints.push_back(static_cast<int32_t>(n));
            if (array)
                SetShaderUniformIntArray(handle, count, ints.data());
            else
                SetShaderUniformInt(handle, 1, ints.data());
        }
    }
}

// Acts in single-layer mode only. A tempSurface of 0 or more afterwards tells LayerEnd that a
// capture is bound and a state is pushed, both of which it must undo.
void FilterHost::LayerBegin() {
    if (!InDrawEvent() || !SingleLayer(*this)) return;
    int32_t w = 0, h = 0;
    const int32_t target = GetSurfaceTarget();
    if (target >= 0 && SurfaceExists(target)) {
        w = GetSurfaceWidth(target);
        h = GetSurfaceHeight(target);
    } else {
        GetBackbufferSize(&w, &h);
    }
    tempSurface = g_EffectsManager.AcquireTempSurface(w, h);
    // Without a surface the layer draws straight into the target, and LayerEnd then takes the
    // whole-target path.
    if (tempSurface < 0) return;
    GetMatrix(kMatrixWorld, savedWorld);
    GetMatrix(kMatrixView, savedView);
    GetMatrix(kMatrixProjection, savedProjection);
    // Drawing queued before this layer belongs to the old target, so it must go out before the
    // capture is bound.
    FlushBatch();
    SurfaceSetTarget(0, tempSurface, -1);
    DrawClearAlpha(0, 0.0f);
    // The layer draws into the capture exactly as into the target.
    SetTransformMatrices(&savedWorld, &savedView, &savedProjection);
    RenderStateManager& states = g_RenderStateManager;
    states.PushState();
    // Alpha gets its own factors so that coverage adds up: new = src * (1 - dest) + dest. Two
    // layers of 0.5 give 0.5, then 0.75, where the colour factors would leave 0.5. Any other blend
    // setup stays as the caller chose it.
    if (states.GetRenderState(RS_SEPALPHAENABLE) == 0 &&
        states.GetRenderState(RS_SRCBLEND) == kBlendSrcAlpha &&
        states.GetRenderState(RS_DESTBLEND) == kBlendInvSrcAlpha) {
        states.SetRenderState(RS_SEPALPHAENABLE, 1);
        states.SetRenderState(RS_SRCBLENDALPHA, kBlendInvDestAlpha);
        states.SetRenderState(RS_DESTBLENDALPHA, kBlendOne);
    }
}

void FilterHost::LayerEnd() {
    if (!InDrawEvent()) return;
    const bool single = tempSurface >= 0;
    RenderStateManager& states = g_RenderStateManager;
    // Undoes LayerBegin. The flush comes first, because the layer's last queued drawing still
    // needs the capture as target and the states it was queued under.
    if (single) {
        FlushBatch();
        states.PopState(true);
        SurfaceResetTarget();
        SetTransformMatrices(&savedWorld, &savedView, &savedProjection);
    }
    const int32_t source = single ? tempSurface : GetSurfaceTarget();
    const int32_t bound = GetSurfaceTarget();
    if (bound < 0 || !SurfaceExists(bound) || !SurfaceExists(source)) {
        if (single) g_EffectsManager.ReleaseTempSurface(tempSurface);
        tempSurface = -1;
        return;
    }
    const int32_t w = GetSurfaceWidth(bound);
    const int32_t h = GetSurfaceHeight(bound);
    // A surface cannot be read by a shader while it is being drawn to, so whole-target mode needs
    // a second one. The capture is already separate from the target and needs none.
    const int32_t copy = single ? -1 : g_EffectsManager.AcquireTempSurface(w, h);
    if (!single && copy < 0) return;

    FlushBatch();
    ShaderRecord* savedShader = GetPendingShader();
    states.PushState();
    Matrix world, view, projection;
    GetMatrix(kMatrixWorld, world);
    GetMatrix(kMatrixView, view);
    GetMatrix(kMatrixProjection, projection);
    const float depth = GetCurrentDrawDepth();
    float camOffset[2] = {0.0f, 0.0f};
    // With no active camera the offset sent to the shader stays (0, 0).
    ViewArea area{};
    Matrix cameraView, cameraProjection;
    if (GetCameraServices().GetActiveCamera(&area, &cameraView, &cameraProjection)) {
        camOffset[0] = area.x;
        camOffset[1] = area.y;
    }
    if (!single) SurfaceSetTarget(0, copy, -1);

    // The shader is applied before any uniform is set, because the handles used below are only
    // meaningful for it.
    SetPendingShader(shader);
    ApplyPendingShader();
    // The pool surface is not cleared in whole-target mode; with blending off the shader's output
    // replaces whatever it still holds. Culling is off so that the winding of the flipped quad
    // does not matter.
    states.SetRenderState(RS_ZTESTENABLE, 0);
    states.SetRenderState(RS_ZWRITEENABLE, 0);
    states.SetRenderState(RS_BLENDENABLE, 0);
    states.SetRenderState(RS_COLORWRITEENABLE, 0xFFFFFFFFu);
    states.SetRenderState(RS_CULLMODE, 0);
    SetIdentityTransforms();

    // elapsed counts millionths of a second: 2500000 becomes 2.5.
    const double seconds = static_cast<double>(elapsed) / 1000000.0;
    const float time = static_cast<float>(seconds);
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    const float dimensions[2] = {fw, fh};
    const float texel[2] = {Reciprocal(fw), Reciprocal(fh)};
    const float premultiplied = single ? 1.0f : 0.0f;
    if (builtins[kVTime] >= 0) SetShaderUniformFloat(builtins[kVTime], 1, &time);
    if (builtins[kPTime] >= 0) SetShaderUniformFloat(builtins[kPTime], 1, &time);
    if (builtins[kSurfaceDimensions] >= 0) SetShaderUniformFloat(builtins[kSurfaceDimensions], 2, dimensions);
    if (builtins[kSurfaceTexelSize] >= 0) SetShaderUniformFloat(builtins[kSurfaceTexelSize], 2, texel);
    if (builtins[kCamOffset] >= 0) SetShaderUniformFloat(builtins[kCamOffset], 2, camOffset);
    if (builtins[kPreMultiplyAlpha] >= 0)
        SetShaderUniformFloat(builtins[kPreMultiplyAlpha], 1, &premultiplied);
    SendParameters(seconds);

    // The capture's colour is already multiplied by its alpha, so it is added in full: colour 0.5
    // with alpha 0.5 over 0.2 gives 0.5 + 0.2 * 0.5 = 0.6.
    if (single) {
        states.SetRenderState(RS_BLENDENABLE, 1);
        states.SetRenderState(RS_SEPALPHAENABLE, 0);
        states.SetRenderState(RS_SRCBLEND, kBlendOne);
        states.SetRenderState(RS_DESTBLEND, kBlendInvSrcAlpha);
    }
    SetCurrentDrawDepth(0.0f);
    const RoomDrawState& draw = GetRoomDrawState();
    // Limits drawing to the current view: its whole surface if it has one, else its scaled port. A
    // 640 by 360 port at scale 2 gives 1280 by 720. Without views the scissor is left alone.
    if (Run_Room != nullptr && Run_Room->viewsEnabled && draw.currentView >= 0 &&
        draw.currentView < kRoomViewCount) {
        const CRoomView& port = Run_Room->views[draw.currentView];
        if (SurfaceExists(port.surfaceId)) {
            SetDeviceScissor(0, 0, GetSurfaceWidth(port.surfaceId), GetSurfaceHeight(port.surfaceId));
        } else {
            SetDeviceScissor(static_cast<int32_t>(static_cast<float>(port.portX) * draw.portScaleX),
                             static_cast<int32_t>(static_cast<float>(port.portY) * draw.portScaleY),
                             static_cast<int32_t>(static_cast<float>(port.portWidth) * draw.portScaleX),
                             static_cast<int32_t>(static_cast<float>(port.portHeight) * draw.portScaleY));
        }
    }
    CoverTarget(source, fw, fh);

    // CoverTarget has flushed, so the surface is no longer needed and can go back to the pool. The
    // -1 keeps the next LayerEnd from taking it for a capture.
    if (single) {
        g_EffectsManager.ReleaseTempSurface(tempSurface);
        tempSurface = -1;
    } else {
        // Back on the target, the viewport and transforms are set again for the second full-target
        // draw. The filter's shader is taken off first, or it would be applied twice; blending is
        // still off, so alpha is copied too.
        SurfaceResetTarget();
        SetViewport(0, 0, w, h);
        SetIdentityTransforms();
        SetPendingShader(nullptr);
        ApplyPendingShader();
        CoverTarget(copy, fw, fh);
        g_EffectsManager.ReleaseTempSurface(copy);
    }
    states.PopState(true);
    // The saved shader draws again at once: the batch does not look at a
    // pending change.
    SetPendingShader(savedShader);
    ApplyPendingShader();
    SetCurrentDrawDepth(depth);
    SetTransformMatrices(&world, &view, &projection);
}
