// The render-state manager: the pipeline state the drawing code wants.
//
// This is the graphics area's interface for render and sampler states; every
// other piece of drawing code reads and writes pipeline state only here.
//
// 38 render states and 10 sampler states for each of 8 texture stages are
// kept twice: the wanted value (what the program last set) and the applied
// value (what was last handed to the device state cache). A dirty bit is set
// exactly while the wanted value differs from the applied one, and anyDirty
// is non-zero exactly while some bit is set. Setting a state never touches
// the device: the batcher flushes its open batch whenever anyDirty is
// non-zero, and every batch flush ends with Flush, which hands the dirty
// values over in index order (render states, then samplers stage-major).
//
// The manager also keeps the stack of saved states (31 entries usable; the
// 32nd slot is only written by a refused push) and the device texture of
// each stage. Main thread only; no locks.
#pragma once

#include "Platform/RunStateRow.h"

#include <cstdint>

struct DeviceTexture; // the device side of a texture (the device texture code)
class IBuffer;

inline constexpr int32_t kRenderStateCount = 38;
inline constexpr int32_t kSamplerStageCount = 8;
inline constexpr int32_t kSamplerStatesPerStage = 10;
inline constexpr int32_t kSamplerStateCount = kSamplerStageCount * kSamplerStatesPerStage; // 80
inline constexpr int32_t kGpuStateStackSlots = 32;
inline constexpr int32_t kGpuStateStackDepth = 31; // pushes that succeed

// Render state indices (the keys gpu_get_state and gpu_set_state accept are
// in comments; states without a key are set by their own built-ins).
enum RenderStateIndex : int32_t {
    RS_ZTESTENABLE = 1,       // "ztestenable"
    RS_FILLMODE = 2,          // 1 or 2 wireframe, else solid
    RS_ZWRITEENABLE = 4,      // "zwriteenable"
    RS_ALPHATESTENABLE = 5,   // "alphatestenable"
    RS_SRCBLEND = 6,          // "srcblend"
    RS_DESTBLEND = 7,         // "destblend"
    RS_CULLMODE = 8,          // "cullmode"
    RS_ZFUNC = 9,             // "zfunc"
    RS_ALPHATESTREF = 10,     // "alphatestref"
    RS_ALPHATESTFUNC = 11,    // "alphatestfunc" (not sent)
    RS_BLENDENABLE = 12,      // "blendenable"
    RS_FOGENABLE = 13,        // "fogenable"
    RS_FOGCOLOR = 15,         // "fogcolor"
    RS_FOGSTART = 17,         // "fogstart" (float bits)
    RS_FOGEND = 18,           // "fogend" (float bits)
    RS_LIGHTING = 21,         // lighting on
    RS_COLORWRITEENABLE = 24, // "colorwriteenable"
    RS_STENCILENABLE = 25,    // "stencilenable"
    RS_STENCILFAIL = 26,      // "stencilfail"
    RS_STENCILZFAIL = 27,     // "stencilzfail"
    RS_STENCILPASS = 28,      // "stencilpass"
    RS_STENCILFUNC = 29,      // "stencilfunc"
    RS_STENCILREF = 30,       // "stencilref"
    RS_STENCILREADMASK = 31,  // "stencilreadmask"
    RS_STENCILWRITEMASK = 32, // "stencilwritemask"
    RS_SEPALPHAENABLE = 33,   // "sepalphaenable" (not sent)
    RS_SRCBLENDALPHA = 34,    // "srcblendalpha"
    RS_DESTBLENDALPHA = 35,   // "destblendalpha"
    RS_BLENDOP = 36,          // colour blend equation
    RS_BLENDOPALPHA = 37,     // alpha blend equation
};

// Sampler state indices within a stage.
enum SamplerStateIndex : int32_t {
    SS_MAGFILTER = 0, // "magfilter"
    SS_MINFILTER = 1, // "minfilter"
    SS_ADDRESSU = 2,  // "addressu"
    SS_ADDRESSV = 3,  // "addressv"
    SS_MIPFILTER = 4, // "mipfilter"
    SS_MINMIP = 5,    // "mipmip" (float bits)
    SS_MAXMIP = 6,    // "maxmip" (float bits)
    SS_MIPBIAS = 7,   // "mipbias" (float bits)
    SS_MAXANISO = 8,  // "maxaniso"
    SS_MIPENABLE = 9, // "mipenable" (read by the texture code; not sent)
};

// One saved state: the wanted values and the stage textures.
struct GPUStateStackEntry {
    uint32_t render[kRenderStateCount];
    uint32_t sampler[kSamplerStateCount]; // stage-major, 10 per stage
    DeviceTexture* textures[kSamplerStageCount];
};

// Where Flush hands the dirty values: the device state cache. Tests put a
// recorder in its place.
struct DeviceStateSink {
    void (*renderState)(int32_t index, uint32_t value);
    void (*samplerState)(int32_t stage, int32_t state, uint32_t value);
};

// What restoring saved textures needs from the batcher and the device texture
// code: the batch flush and the stage binding (which records the texture
// here through SetStageTexture). Null members do nothing, except that a null
// stage binder records the texture here only.
struct StageTextureLinks {
    void (*flushBatch)();
    void (*setTextureStage)(int32_t stage, DeviceTexture* texture);
};

class RenderStateManager {
public:
    // Zero, with the sampler dirty words full; hands over to the device
    // state cache.
    RenderStateManager();

    // The defaults in the wanted and applied copies (render states 0, 36 and
    // 37 keep their applied values), every state dirty, no stage textures.
    // The stack is untouched.
    void Reset();

    // Index 0..37 is the caller's duty.
    void SetRenderState(int32_t index, uint32_t value) {
        SetState(m_wantedRender[index], m_appliedRender[index], &m_renderDirty, uint64_t{1} << index, value);
    }
    // Ignored when stage > 7 or state > 9.
    void SetSamplerState(int32_t stage, int32_t state, uint32_t value) {
        if (static_cast<uint32_t>(stage) >= kSamplerStageCount ||
            static_cast<uint32_t>(state) >= kSamplerStatesPerStage)
            return;
        const int32_t n = stage * kSamplerStatesPerStage + state;
        SetState(m_wantedSampler[stage][state], m_appliedSampler[stage][state], &m_samplerDirty[n >> 6],
                 uint64_t{1} << (n & 63), value);
    }
    // Wanted values; 0 out of range.
    uint32_t GetRenderState(int32_t index) const {
        return static_cast<uint32_t>(index) < kRenderStateCount ? m_wantedRender[index] : 0;
    }
    uint32_t GetSamplerState(int32_t stage, int32_t state) const;
    uint32_t GetAppliedSamplerState(int32_t stage, int32_t state) const;
    uint32_t GetAppliedRenderState(int32_t index) const {
        return static_cast<uint32_t>(index) < kRenderStateCount ? m_appliedRender[index] : 0;
    }

    // Stage 0..7; ignored otherwise. Binding on the device is the device
    // texture code's SetTextureStage, which calls this.
    void SetStageTexture(int32_t stage, DeviceTexture* texture) {
        if (static_cast<uint32_t>(stage) < kSamplerStageCount) m_stageTexture[stage] = texture;
    }
    DeviceTexture* GetStageTexture(int32_t stage) const {
        return static_cast<uint32_t>(stage) < kSamplerStageCount ? m_stageTexture[stage] : nullptr;
    }

    // Non-zero while any state waits for Flush (the batcher's one test).
    bool AnyDirty() const { return m_anyDirty != 0; }
    uint64_t RenderDirtyBits() const { return m_renderDirty; }
    uint64_t SamplerDirtyBits(int32_t word) const { return m_samplerDirty[word & 1]; }

    // Hands every dirty state to the device state cache in index order and
    // makes it applied.
    void Flush();
    // Marks every state dirty and flushes.
    void ApplyAll();

    // Saves the wanted states and stage textures; the 32nd push writes "GPU
    // state stack has run out of space\n" and leaves the depth at 31.
    void PushState();
    // Restores the most recently saved entry through the set rule, and with
    // restoreTextures flushes the batch and binds its textures again. An
    // empty stack keeps the current state and writes "Attempting to drop
    // below bottom of GPU state stack\n".
    void PopState(bool restoreTextures);
    // Render state index of the most recently saved entry; 0 (with a console
    // line) when the stack is empty, 0 when index is out of range.
    uint32_t PeekPrevState(int32_t index);
    int32_t GetStackDepth() const { return m_depth; }
    const GPUStateStackEntry& GetStackEntry(int32_t slot) const { return m_stack[slot]; }

    // Back to the state before the first Reset: zero, the sampler dirty words
    // full, an empty stack. Links and sink are kept.
    void Clear();

    void SetDeviceStateSink(const DeviceStateSink& sink) { m_sink = sink; }
    void SetStageTextureLinks(const StageTextureLinks& links) { m_links = links; }

private:
    // The set rule: nothing when value is the wanted one; otherwise the one
    // dirty bit follows (value != applied) and anyDirty is recomputed.
    void SetState(uint32_t& wanted, uint32_t applied, uint64_t* dirty, uint64_t bit, uint32_t value) {
        if (value == wanted) return;
        if (value == applied)
            *dirty &= ~bit;
        else
            *dirty |= bit;
        wanted = value;
        UpdateAnyDirty();
    }
    void UpdateAnyDirty() {
        m_anyDirty = m_renderDirty | static_cast<uint64_t>((m_samplerDirty[0] | m_samplerDirty[1]) != 0);
    }
    void ForgetTexture(DeviceTexture* texture);
    friend void ForgetStageTexture(DeviceTexture* texture);

    uint64_t m_renderDirty = 0;
    uint64_t m_samplerDirty[2] = {~uint64_t{0}, ~uint64_t{0}};
    uint32_t m_appliedRender[kRenderStateCount] = {};
    uint32_t m_appliedSampler[kSamplerStageCount][kSamplerStatesPerStage] = {};
    DeviceTexture* m_stageTexture[kSamplerStageCount] = {};
    uint32_t m_wantedRender[kRenderStateCount] = {};
    uint32_t m_wantedSampler[kSamplerStageCount][kSamplerStatesPerStage] = {};
    uint64_t m_anyDirty = 0;
    GPUStateStackEntry m_stack[kGpuStateStackSlots] = {};
    int32_t m_depth = 0;
    DeviceStateSink m_sink;
    StageTextureLinks m_links = {};
};

// The one manager.
extern RenderStateManager g_RenderStateManager;

// Blend presets: 1 add, 2 max, 3 subtract, anything else normal. Writes the
// factor pair to render states 6, 7 and 34, 35.
void SetBlendModePreset(int32_t mode);
void SetLightingEnabled(bool enable);
// Sampler states 0 and 1 of every stage: 1 when linear, else 0.
void SetTextureInterpolation(bool linear);
bool IsTextureInterpolationOn();
// Wanted render states 1..37 as 37 little-endian words through the buffer's
// raw write; returns 37.
int32_t WriteRenderStatesToBuffer(IBuffer* buffer);
// Before a device texture goes away: every stage slot and saved slot that
// holds it becomes null.
void ForgetStageTexture(DeviceTexture* texture);

// Run-state reset: the manager back to its start-up defaults with an empty
// stack and every state dirty.
void RenderState_ResetState();
extern const RunStateRow kRenderStatesRunState;
