// The render-state manager. Invariant, after every operation: bit i of
// renderDirty (bit t x 10 + s across the sampler words) is set exactly when
// the wanted value differs from the applied one, or when Reset or ApplyAll
// marked it and no Flush followed; anyDirty is renderDirty OR 1 when a
// sampler word is non-zero.
#include "Graphics/GraphicsRenderState.h"

#include "Base/IBuffer.h"
#include "Graphics/GraphicsStateCache.h"
#include "Platform/Console.h"

#include <bit>
#include <cstring>

RenderStateManager g_RenderStateManager;

namespace {

// Float-valued states share the uint32_t arrays with the integer ones, so they are kept as bit
// patterns. The set rule therefore compares bits, not numbers: 0.0f and -0.0f count as different
// values.
constexpr uint32_t FloatBits(float f) {
    return std::bit_cast<uint32_t>(f);
}

// Defaults of the render states; 0, 36 and 37 are not set by Reset.
constexpr uint32_t kRenderDefaults[kRenderStateCount] = {
    // clang-format off
    0, 0, 3, 2, 1, 0, 5, 6, 0, 4,                              // 0..9
    0, 5, 1, 0, 0, 0, 1, FloatBits(0.0f), FloatBits(1.0f), 0,  // 10..19
    0, 0, 0, 3, 15, 0, 1, 1, 1, 8,                             // 20..29
    0, 0xFFFFFFFF, 0xFFFFFFFF, 0, 5, 6, 0, 0,                  // 30..37
    // clang-format on
};

// One stage's row in SamplerStateIndex order, copied whole into each stage by Reset; its length
// must stay in step with the enum.
constexpr uint32_t kSamplerDefaults[kSamplerStatesPerStage] = {
    1, 1, 1, 1, 1, FloatBits(0.0f), FloatBits(16.0f), FloatBits(0.0f), 16, 2,
};

constexpr bool KeptByReset(int32_t index) {
    return index == 0 || index == RS_BLENDOP || index == RS_BLENDOPALPHA;
}

} // namespace

RenderStateManager::RenderStateManager() : m_sink{&SetDeviceRenderState, &SetDeviceSamplerState} {}

void RenderStateManager::Reset() {
    for (int32_t i = 0; i < kRenderStateCount; ++i) {
        // A kept state goes back to its applied value, so a change to it that no Flush has handed
        // over yet is dropped here.
        if (KeptByReset(i))
            m_wantedRender[i] = m_appliedRender[i];
        else
            m_wantedRender[i] = m_appliedRender[i] = kRenderDefaults[i];
    }
    for (int32_t t = 0; t < kSamplerStageCount; ++t) {
        std::memcpy(m_wantedSampler[t], kSamplerDefaults, sizeof kSamplerDefaults);
        std::memcpy(m_appliedSampler[t], kSamplerDefaults, sizeof kSamplerDefaults);
    }
    // Both copies are now equal, so the set rule alone would send nothing. Filling the words
    // forces the next Flush to hand over the full set of defaults, whatever the device held
    // before.
    m_renderDirty = ~uint64_t{0};
    m_samplerDirty[0] = m_samplerDirty[1] = ~uint64_t{0};
    for (DeviceTexture*& texture : m_stageTexture)
        texture = nullptr;
    UpdateAnyDirty();
}

uint32_t RenderStateManager::GetSamplerState(int32_t stage, int32_t state) const {
    // The unsigned casts turn a negative index into a huge one, so a single comparison rejects
    // both ends of the range.
    if (static_cast<uint32_t>(stage) >= kSamplerStageCount ||
        static_cast<uint32_t>(state) >= kSamplerStatesPerStage)
        return 0;
    return m_wantedSampler[stage][state];
}

uint32_t RenderStateManager::GetAppliedSamplerState(int32_t stage, int32_t state) const {
    if (static_cast<uint32_t>(stage) >= kSamplerStageCount ||
        static_cast<uint32_t>(state) >= kSamplerStatesPerStage)
        return 0;
    return m_appliedSampler[stage][state];
}

void RenderStateManager::Flush() {
    if (m_renderDirty != 0) {
        // Bits above 37 may be set (Reset and ApplyAll set all 64); only the
        // 38 states are handed over.
        uint64_t bits = m_renderDirty & ((uint64_t{1} << kRenderStateCount) - 1);
        while (bits != 0) {
            // Takes the lowest set bit, then the next line clears it. With bits 6 and 7 set
            // (0xC0), i is 6, bits becomes 0x80, then i is 7 and the loop ends.
            const int32_t i = std::countr_zero(bits);
            bits &= bits - 1;
            m_sink.renderState(i, m_wantedRender[i]);
            m_appliedRender[i] = m_wantedRender[i];
        }
        m_renderDirty = 0;
    }
    if ((m_samplerDirty[0] | m_samplerDirty[1]) != 0) {
        // The stage rows lie one after another, so a flat index stage * 10 + state reaches the
        // same element as [stage][state].
        uint32_t* wanted = &m_wantedSampler[0][0];
        uint32_t* applied = &m_appliedSampler[0][0];
        for (int32_t word = 0; word < 2; ++word) {
            uint64_t bits = m_samplerDirty[word];
            // The second word carries only sampler states 64..79. Reset fills all 64 bits, and
            // without the mask the upper 48 would index past both arrays.
            if (word == 1) bits &= (uint64_t{1} << (kSamplerStateCount - 64)) - 1;
            while (bits != 0) {
                // Bit 3 of word 1 gives n = 67, which is stage 6, state 7.
                const int32_t n = word * 64 + std::countr_zero(bits);
                bits &= bits - 1;
                m_sink.samplerState(n / kSamplerStatesPerStage, n % kSamplerStatesPerStage, wanted[n]);
                applied[n] = wanted[n];
            }
        }
        m_samplerDirty[0] = m_samplerDirty[1] = 0;
    }
    m_anyDirty = 0;
}

// Sends the wanted values even where they equal the applied ones, which a plain Flush would skip.
void RenderStateManager::ApplyAll() {
    m_renderDirty = ~uint64_t{0};
    m_samplerDirty[0] = m_samplerDirty[1] = ~uint64_t{0};
    Flush();
}

void RenderStateManager::PushState() {
    // The entry is filled before the depth check. At depth 31 this is the spare last slot, so the
    // copy stays inside the array and the 31 saved entries are left intact.
    GPUStateStackEntry& entry = m_stack[m_depth];
    std::memcpy(entry.render, m_wantedRender, sizeof entry.render);
    std::memcpy(entry.sampler, m_wantedSampler, sizeof entry.sampler);
    std::memcpy(entry.textures, m_stageTexture, sizeof entry.textures);
    // A refused push adds no level, so a pop paired with it takes the entry of an earlier push.
    if (m_depth >= kGpuStateStackDepth) {
        DebugConsole->Output("GPU state stack has run out of space\n");
        return;
    }
    ++m_depth;
}

void RenderStateManager::PopState(bool restoreTextures) {
    if (m_depth < 1) {
        // Applying the never-written bottom entry would zero every state (a
        // blank picture); the current state is kept instead.
        DebugConsole->Output("Attempting to drop below bottom of GPU state stack\n");
        return;
    }
    --m_depth;
    const GPUStateStackEntry& entry = m_stack[m_depth];
    // Going through the setters marks only the states that differ from the applied values; the
    // device sees them at the next Flush.
    for (int32_t i = 0; i < kRenderStateCount; ++i)
        SetRenderState(i, entry.render[i]);
    for (int32_t n = 0; n < kSamplerStateCount; ++n)
        SetSamplerState(n / kSamplerStatesPerStage, n % kSamplerStatesPerStage, entry.sampler[n]);
    if (!restoreTextures) return;
    // The open batch was collected under the textures still bound, so it has to go out before the
    // loop below replaces them.
    if (m_links.flushBatch != nullptr) m_links.flushBatch();
    for (int32_t stage = 0; stage < kSamplerStageCount; ++stage) {
        if (m_links.setTextureStage != nullptr)
            m_links.setTextureStage(stage, entry.textures[stage]);
        else
            SetStageTexture(stage, entry.textures[stage]);
    }
}

uint32_t RenderStateManager::PeekPrevState(int32_t index) {
    if (m_depth < 1) {
        DebugConsole->Output(
            "RenderStateManager::PeekPrevState() - state stack is empty so nothing to read\n");
        return 0;
    }
    if (static_cast<uint32_t>(index) >= kRenderStateCount) return 0;
    return m_stack[m_depth - 1].render[index];
}

// Matches by address only and binds nothing on the device. Saved levels are searched too, because
// a later PopState would otherwise bind the dead pointer again. Slots at or above m_depth can be
// skipped, since a push rewrites them before they are read.
void RenderStateManager::ForgetTexture(DeviceTexture* texture) {
    if (texture == nullptr) return;
    for (DeviceTexture*& slot : m_stageTexture)
        if (slot == texture) slot = nullptr;
    for (int32_t level = 0; level < m_depth; ++level)
        for (DeviceTexture*& slot : m_stack[level].textures)
            if (slot == texture) slot = nullptr;
}

void RenderStateManager::Clear() {
    m_renderDirty = 0;
    m_samplerDirty[0] = m_samplerDirty[1] = ~uint64_t{0};
    std::memset(m_appliedRender, 0, sizeof m_appliedRender);
    std::memset(m_appliedSampler, 0, sizeof m_appliedSampler);
    std::memset(m_stageTexture, 0, sizeof m_stageTexture);
    std::memset(m_wantedRender, 0, sizeof m_wantedRender);
    std::memset(m_wantedSampler, 0, sizeof m_wantedSampler);
    m_anyDirty = 0;
    std::memset(m_stack, 0, sizeof m_stack);
    m_depth = 0;
}

// Colour and alpha get the same factor pair. Mode 1 keeps the source at 5 and sets the destination
// to 2. The blend equations and the blend enable state are left as they are.
void SetBlendModePreset(int32_t mode) {
    uint32_t src = 5;
    uint32_t dest = 6;
    switch (mode) {
    case 1:
        dest = 2;
        break; // add
    case 2:
        dest = 4;
        break; // max
    case 3:
        src = 1, dest = 4;
        break; // subtract
    default:
        break; // normal
    }
    RenderStateManager& m = g_RenderStateManager;
    m.SetRenderState(RS_SRCBLEND, src);
    m.SetRenderState(RS_DESTBLEND, dest);
    m.SetRenderState(RS_SRCBLENDALPHA, src);
    m.SetRenderState(RS_DESTBLENDALPHA, dest);
}

void SetLightingEnabled(bool enable) {
    g_RenderStateManager.SetRenderState(RS_LIGHTING, enable ? 1 : 0);
}

// Changes the magnify and minify filters only; the mip filter keeps its value.
void SetTextureInterpolation(bool linear) {
    const uint32_t value = linear ? 1 : 0;
    for (int32_t stage = 0; stage < kSamplerStageCount; ++stage) {
        g_RenderStateManager.SetSamplerState(stage, SS_MAGFILTER, value);
        g_RenderStateManager.SetSamplerState(stage, SS_MINFILTER, value);
    }
}

// Stage 0's magnify filter answers for all stages, so a change made to another stage or to the
// minify filter alone goes unnoticed. The wanted value is read, so a new setting shows before any
// Flush.
bool IsTextureInterpolationOn() {
    return g_RenderStateManager.GetSamplerState(0, SS_MAGFILTER) == 1;
}

int32_t WriteRenderStatesToBuffer(IBuffer* buffer) {
    constexpr int32_t kCount = kRenderStateCount - 1;
    uint8_t bytes[kCount * 4];
    for (int32_t i = 0; i < kCount; ++i) {
        // State 0 is left out, so state i + 1 lands at byte i * 4: state 9 starts at byte 32. The
        // shifts fix the byte order whatever the host's own is.
        const uint32_t value = g_RenderStateManager.GetRenderState(i + 1);
        bytes[i * 4 + 0] = static_cast<uint8_t>(value);
        bytes[i * 4 + 1] = static_cast<uint8_t>(value >> 8);
        bytes[i * 4 + 2] = static_cast<uint8_t>(value >> 16);
        bytes[i * 4 + 3] = static_cast<uint8_t>(value >> 24);
    }
    buffer->WriteRaw(bytes, 4, kCount);
    return kCount;
}

void ForgetStageTexture(DeviceTexture* texture) {
    g_RenderStateManager.ForgetTexture(texture);
}

// Clear must come first. It zeroes the applied values, which Reset then keeps for states 0, 36 and
// 37, and Reset fills in the defaults and raises anyDirty. The other way round, the defaults would
// be wiped to zero.
void RenderState_ResetState() {
    g_RenderStateManager.Clear();
    g_RenderStateManager.Reset();
}

const RunStateRow kRenderStatesRunState{"render states", nullptr, &RenderState_ResetState};
