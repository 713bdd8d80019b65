// The device state cache: the state values the device objects are made from,
// the state objects and the constant buffers of the built-in programs.
//
// This is the graphics area's interface to the device state objects. The
// render-state manager hands dirty render and sampler states over here; each
// value is stored in its field of the values record and marks its dirty
// group. Objects are made and bound lazily, for the dirty groups only, at the
// next draw (ApplyDeviceStateCache). Made objects are kept by their
// description, so a state that comes back (a blend mode switched away and
// back) binds the object made the first time instead of making another.
//
// Constant buffers (byte layouts; every member is 4 bytes, so uniform blocks
// that declare the members in this order with scalars where a three-float
// colour follows a scalar match them byte for byte):
//   vertex slot 0, 192 bytes: worldmat, worldviewmat, worldviewprojmat
//     (16 floats each, row-major, uploaded as stored)
//   vertex slot 1, 16 bytes: int lightingenable, int fogenable,
//     float fogstart, float rcpfogrange
//   vertex slot 2, 528 bytes: vec4 ambientcol, then 8 directional and 8
//     point lights of 32 bytes: vec3 posdir, float range, vec4 diffusecol
//   pixel slot 0, 32 bytes: int fogenable, float fogcol r, g, b,
//     int alphatestenable, float alpharef, 8 bytes of padding
// Main thread only.
#pragma once

#include "Platform/Graphics/GpuDevice.h"
#include "Platform/RunStateRow.h"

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
// Whether blending is on with a blend that leaves an opaque source as it is
// (added, source by one or its alpha, destination by zero or one less the
// source alpha, for colour and alpha alike).
bool DeviceBlendKeepsOpaqueSource();
// The device texture code says whether stage has a texture bound on the
// device; binding one marks the stage's sampler group.
void SetDeviceStageTextureBound(int32_t stage, bool bound);

// The lights as the built-in lit programs receive them (the light code
// writes them and then marks kCacheGroupLighting).
struct DeviceLight {
    int32_t type; // 0 directional, 1 point
    float colour[4];
    float posdir[3]; // the normalised direction, or the position
    float range;
    uint8_t enabled;
};
struct DeviceLights {
    DeviceLight lights[8];
    float ambient[4];
};
DeviceLights& GetDeviceLights();

// The matrix code hands over the five transform slots (view, projection,
// world, world x view, world x view x projection; 16 floats each) after each
// change; the matrix buffer takes slots 2, 3 and 4 and is marked dirty.
void SetDeviceStateMatrices(const float* slots);

// Makes and binds the objects of the dirty groups. With the built-in
// programs the dirty constant buffers are written first and every group is
// clean afterwards; otherwise the constant groups stay dirty for the next
// draw with the built-in programs. `opaqueSource`: the draw's source
// (texels times vertex colours) is opaque everywhere; when the blend keeps an
// opaque source as it is, the blend is bound with blending off, which gives
// the same picture for less work per pixel.
void ApplyDeviceStateCache(bool builtinPrograms, bool opaqueSource = false);

// Start values with groups 1..13 dirty.
void ResetDeviceStateCache();
// One saved copy of the values record; restoring marks groups 1..13 dirty.
void SaveDeviceStateCache();
void RestoreDeviceStateCache();
// Releases every state object and constant buffer (device loss, shutdown);
// every group is dirty afterwards, so the next draw makes them again. The
// objects belong to the installed device: release them before another
// device is installed.
void ReleaseDeviceStateCache();
// Run-state reset: start values, the lights and matrices back to their
// start, every group dirty; the objects made stay with the device.
void StateCache_ResetState();
extern const RunStateRow kDeviceStatesRunState;

// The render-state codes as device values.
GpuBlendFactor MapBlendFactor(int32_t code);
GpuBlendFactor MapAlphaBlendFactor(int32_t code);
GpuBlendOp MapBlendEquation(int32_t code);
GpuComparison MapComparison(int32_t code);
GpuStencilOp MapStencilOp(int32_t code);
