// The device render-target levels: each level holds four colour slots and a
// depth slot; the current level is what drawing goes into. A level with no
// colour texture draws into the window's back buffer. Level 0 is never
// dropped.
//
// This is the graphics area's interface for the device render targets.
// Main thread only.
#pragma once

#include <cstdint>

#include "Graphics/Surfaces.h"

inline constexpr int32_t kRenderTargetSlots = 4;
inline constexpr int32_t kRenderTargetLevels = 9;

struct RenderTargetLevel {
    DeviceTexture* colour[kRenderTargetSlots] = {};
    DeviceTexture* depth = nullptr;
};

// Flushes the batch; slot 0 takes the colour texture and the depth slot the
// depth texture (the colour texture's own depth buffer when none is given);
// slots 1 to 3 leave the depth alone. The level is applied to the device.
// False for a slot above 3.
bool SetRenderTarget(int32_t slot, DeviceTexture* colour, DeviceTexture* depth);
const RenderTargetLevel& CurrentRenderTargetLevel();
// The current level's index (0 until a push) and level 0 .. that index
// (the device texture code takes textures that go away out of them).
int32_t CurrentRenderTargetIndex();
RenderTargetLevel& RenderTargetLevelAt(int32_t index);
// The device texture a level's depth slot draws with: a depth texture
// itself, or a colour texture's own depth-stencil buffer.
GpuTexture DepthTargetOf(DeviceTexture* depth);
// Opens a new level, a copy of the current one (nothing changes on the
// device); false when all levels are in use.
bool PushRenderTarget();
// Flushes the batch, drops the current level (never level 0) and applies the
// one below.
void RestoreRenderTarget();
// Empties the current level's slots (the back buffer) and applies it.
void ClearRenderTargetLevel();
// Back to level 0 with every slot empty, nothing bound on the device.
void ResetRenderTargets();
// Binds the current level's targets to the device; a colour target is
// first unbound from every texture stage that samples it.
void ApplyRenderTargetLevel();
