// The device state cache's values record and dirty groups. Every value the
// device objects are made from is kept here, so the objects can be made again
// at any time (after device loss, after a restore) from memory alone.
#include "Files/Graphics/Graphics_StateCache.h"

#include <cstring>

namespace {

// The live values, one backup of them, the mask of groups changed and the stages that have a
// device texture. The backup covers the values alone: dirty and stageBound are not saved or
// restored.
struct StateCache {
    DeviceStateValues values;
    DeviceStateValues saved;
    uint32_t dirty;
    bool stageBound[kCacheStages];
};

StateCache s_cache = {};

// Compares instead of casting, because a cast to a byte would turn 0x100 into 0.
uint8_t AsByte(uint32_t value) {
    return value != 0 ? 1 : 0;
}

} // namespace

void SetDeviceRenderState(int32_t index, uint32_t value) {
    DeviceStateValues& v = s_cache.values;
    // Keeps the bits as they are, so states that carry a float, such as fogStart, pass through as
    // a bit pattern.
    const int32_t word = static_cast<int32_t>(value);
    uint32_t group = 0;
    // Each case stores one field and picks the group to mark. Nothing is compared with the old
    // value, so setting the same value again marks the group too.
    switch (index) {
    case 1:
        v.depthEnable = AsByte(value), group = kCacheGroupDepthStencil;
        break;
    case 2:
        v.fillMode = word, group = kCacheGroupRasterizer;
        break;
    case 4:
        v.depthWrite = AsByte(value), group = kCacheGroupDepthStencil;
        break;
    case 5:
        v.alphaTestEnable = AsByte(value), group = kCacheGroupPixelMaterial;
        break;
    case 6:
        v.srcBlend = word, group = kCacheGroupBlend;
        break;
    case 7:
        v.destBlend = word, group = kCacheGroupBlend;
        break;
    case 8:
        v.cullMode = word, group = kCacheGroupRasterizer;
        break;
    case 9:
        v.depthFunc = word, group = kCacheGroupDepthStencil;
        break;
    case 10:
        v.alphaRef = word, group = kCacheGroupPixelMaterial;
        break;
    case 12:
        v.blendEnable = AsByte(value), group = kCacheGroupBlend;
        break;
    case 13:
        // The one state here that marks two groups: the fog colour belongs to the pixel material,
        // while fog start and end belong to the vertex material.
        v.fogEnable = AsByte(value), group = kCacheGroupPixelMaterial | kCacheGroupVertexMaterial;
        break;
    case 15:
        v.fogColour = word, group = kCacheGroupPixelMaterial;
        break;
    case 17:
        v.fogStart = word, group = kCacheGroupVertexMaterial;
        break;
    case 18:
        v.fogEnd = word, group = kCacheGroupVertexMaterial;
        break;
    case 21:
        v.lighting = AsByte(value), group = kCacheGroupVertexMaterial;
        break;
    case 24:
        v.colourWriteMask = word, group = kCacheGroupBlend;
        break;
    case 25:
        v.stencilEnable = AsByte(value), group = kCacheGroupDepthStencil;
        break;
    case 26:
        v.stencilFail = word, group = kCacheGroupDepthStencil;
        break;
    case 27:
        v.stencilDepthFail = word, group = kCacheGroupDepthStencil;
        break;
    case 28:
        v.stencilPass = word, group = kCacheGroupDepthStencil;
        break;
    case 29:
        v.stencilFunc = word, group = kCacheGroupDepthStencil;
        break;
    case 30:
        v.stencilRef = word, group = kCacheGroupDepthStencil;
        break;
    case 31:
        v.stencilReadMask = word, group = kCacheGroupDepthStencil;
        break;
    case 32:
        v.stencilWriteMask = word, group = kCacheGroupDepthStencil;
        break;
    case 34:
        v.srcBlendAlpha = word, group = kCacheGroupBlend;
        break;
    case 35:
        v.destBlendAlpha = word, group = kCacheGroupBlend;
        break;
    case 36:
        v.blendOp = word, group = kCacheGroupBlend;
        break;
    case 37:
        v.blendOpAlpha = word, group = kCacheGroupBlend;
        break;
    default:
        return; // states the device does not use
    }
    s_cache.dirty |= group;
}

void SetDeviceSamplerState(int32_t stage, int32_t state, uint32_t value) {
    // The cast turns a negative stage into a huge number, so one comparison rejects both -1 and 8
    // before the arrays are indexed.
    if (static_cast<uint32_t>(stage) >= kCacheStages) return;
    DeviceStateValues& v = s_cache.values;
    const int32_t word = static_cast<int32_t>(value);
    switch (state) {
    case 0:
        v.magFilter[stage] = word;
        break;
    case 1:
        v.minFilter[stage] = word;
        break;
    case 2:
        v.addressU[stage] = word;
        break;
    case 3:
        v.addressV[stage] = word;
        break;
    case 4:
        v.mipFilter[stage] = word;
        break;
    case 5:
        v.minLod[stage] = word;
        break;
    case 6:
        v.maxLod[stage] = word;
        break;
    case 7:
        v.lodBias[stage] = word;
        break;
    case 8:
        v.maxAniso[stage] = word;
        break;
    default:
        return; // the mip-map mode is the texture code's
    }
    // For stage 2 the bit is 0x10 << 2 = 0x40. On an unbound stage the value is stored without a
    // mark.
    if (s_cache.stageBound[stage]) s_cache.dirty |= kCacheGroupSampler0 << stage;
}

// The reference is to the live record, so later setters change what the caller sees; copy it to
// keep a snapshot.
const DeviceStateValues& GetDeviceStateValues() {
    return s_cache.values;
}

uint32_t GetDeviceStateDirtyGroups() {
    return s_cache.dirty;
}

void MarkDeviceStateDirty(uint32_t groups) {
    s_cache.dirty |= groups;
}

void SetDeviceStageTextureBound(int32_t stage, bool bound) {
    if (static_cast<uint32_t>(stage) >= kCacheStages) return;
    s_cache.stageBound[stage] = bound;
    // Sampler values may have changed while the stage was unbound and left no mark, so binding
    // marks the group to bring them into force. Unbinding needs no mark.
    if (bound) s_cache.dirty |= kCacheGroupSampler0 << stage;
}

void ResetDeviceStateCache() {
    DeviceStateValues& v = s_cache.values;
    // Zero is the start value of each field not assigned below, among them depthWrite,
    // colourWriteMask and the sampler fields. The saved copy and stageBound are left alone.
    std::memset(&v, 0, sizeof v);
    v.srcBlend = 2;
    v.destBlend = 1;
    v.srcBlendAlpha = 2;
    v.destBlendAlpha = 1;
    v.cullMode = 0;
    v.lighting = 1;
    v.blendEnable = 0;
    v.depthEnable = 1;
    v.fillMode = 3;
    // Added to the mask, not assigned, so a matrix mark (bit 0) made earlier survives.
    s_cache.dirty |= kCacheGroupsStates;
}

// There is one slot: a second save before the restore overwrites the first, so pairs must not
// nest. ClearRenderTargets uses this slot as well.
void SaveDeviceStateCache() {
    s_cache.saved = s_cache.values;
}

void RestoreDeviceStateCache() {
    s_cache.values = s_cache.saved;
    // The device objects may have been made from the values just replaced, so the state groups are
    // marked without comparing old and new.
    s_cache.dirty |= kCacheGroupsStates;
}
