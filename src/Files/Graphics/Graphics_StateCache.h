// The device state cache: the state values the device objects are made from.
//
// This is the graphics area's interface to the device state objects. The
// render-state manager hands dirty render and sampler states over here; each
// value is stored in its field of the values record and marks its dirty
// group. Objects are made and bound lazily, for the dirty groups only, at the
// next draw. Main thread only.
#pragma once

#include <cstdint>

// Dirty groups (bits of the cache's mask).
inline constexpr uint32_t kCacheGroupMatrices = 0x1;
inline constexpr uint32_t kCacheGroupBlend = 0x2;
inline constexpr uint32_t kCacheGroupDepthStencil = 0x4;
inline constexpr uint32_t kCacheGroupRasterizer = 0x8;
inline constexpr uint32_t kCacheGroupSampler0 = 0x10; // << stage for stages 0..7
inline constexpr uint32_t kCacheGroupSamplers = 0xFF0;
inline constexpr uint32_t kCacheGroupPixelMaterial = 0x1000;
inline constexpr uint32_t kCacheGroupVertexMaterial = 0x2000;
inline constexpr uint32_t kCacheGroupLighting = 0x4000;
// The groups a restore and a reset mark: 1..13.
inline constexpr uint32_t kCacheGroupsStates = 0x3FFE;

inline constexpr int32_t kCacheStages = 8;

// The values record, in field order.
struct DeviceStateValues {
    int32_t srcBlend, destBlend, srcBlendAlpha, destBlendAlpha;
    int32_t blendOp, blendOpAlpha;
    int32_t colourWriteMask;
    uint8_t blendEnable, depthEnable;
    int32_t depthFunc;
    uint8_t depthWrite, lighting;
    int32_t cullMode, fillMode;
    int32_t magFilter[kCacheStages], minFilter[kCacheStages], mipFilter[kCacheStages];
    int32_t addressU[kCacheStages], addressV[kCacheStages];
    int32_t minLod[kCacheStages], maxLod[kCacheStages], lodBias[kCacheStages]; // float bits
    int32_t maxAniso[kCacheStages];
    uint8_t alphaTestEnable;
    int32_t alphaRef;
    uint8_t fogEnable;
    int32_t fogColour;
    int32_t fogStart, fogEnd; // float bits
    uint8_t stencilEnable;
    int32_t stencilRef, stencilReadMask, stencilWriteMask, stencilFunc, stencilFail, stencilDepthFail,
        stencilPass;
};

// Stores render state index in its field (byte fields hold 0 or 1) and marks
// its group; the states the device does not use are ignored.
void SetDeviceRenderState(int32_t index, uint32_t value);
// Sampler states 0..8 of stage 0..7; others are ignored. The stage's group is
// marked only while a texture is bound to the stage on the device.
void SetDeviceSamplerState(int32_t stage, int32_t state, uint32_t value);

// The values in force and the dirty-group mask.
const DeviceStateValues& GetDeviceStateValues();
uint32_t GetDeviceStateDirtyGroups();
// Marks groups dirty (the matrix, light and texture code call this).
void MarkDeviceStateDirty(uint32_t groups);
// The device texture code says whether stage has a texture bound on the
// device; binding one marks the stage's sampler group.
void SetDeviceStageTextureBound(int32_t stage, bool bound);

// Start values with groups 1..13 dirty.
void ResetDeviceStateCache();
// One saved copy of the values record; restoring marks groups 1..13 dirty.
void SaveDeviceStateCache();
void RestoreDeviceStateCache();
