/*
 * Keeps a small stack of render-target levels and binds the current one to the device. Setting,
 * restoring and clearing flush the batch first, so queued drawing still lands in the old targets,
 * then edit the level and end in ApplyRenderTargetLevel, which turns its textures into device
 * views. A push only copies the current level, so the device sees nothing new until the next call
 * that applies.
 */
#include "Graphics/GraphicsRenderTarget.h"

#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsDevice.h"
#include "Graphics/GraphicsTexture.h"

namespace {

struct RenderTargetState {
    RenderTargetLevel levels[kRenderTargetLevels];
    int32_t current = 0;
};

RenderTargetState g_targets;

} // namespace

bool SetRenderTarget(int32_t slot, DeviceTexture* colour, DeviceTexture* depth) {
    FlushBatch();
    if (slot < 0 || slot >= kRenderTargetSlots) return false;
    RenderTargetLevel& level = g_targets.levels[g_targets.current];
    level.colour[slot] = colour;
    // Without a depth texture the colour texture stands in, and DepthTargetOf later picks that
    // texture's own depth buffer.
    if (slot == 0) level.depth = depth != nullptr ? depth : colour;
    ApplyRenderTargetLevel();
    return true;
}

const RenderTargetLevel& CurrentRenderTargetLevel() {
    return g_targets.levels[g_targets.current];
}

int32_t CurrentRenderTargetIndex() {
    return g_targets.current;
}

RenderTargetLevel& RenderTargetLevelAt(int32_t index) {
    // Clamped to 0..current, so a bad index still yields a live level.
    return g_targets.levels[index < 0 ? 0 : index > g_targets.current ? g_targets.current : index];
}

GpuTexture DepthTargetOf(DeviceTexture* depth) {
    if (depth == nullptr || !EnsureDeviceObjects(depth)) return {};
    return (depth->flags & kDeviceTextureDepthRecord) != 0 ? depth->colour : depth->depth;
}

bool PushRenderTarget() {
    // With 9 levels, 8 pushes succeed; at index 8 the test is 9 >= 9.
    if (g_targets.current + 1 >= kRenderTargetLevels) return false;
    g_targets.levels[g_targets.current + 1] = g_targets.levels[g_targets.current];
    ++g_targets.current;
    return true;
}

void RestoreRenderTarget() {
    FlushBatch();
    // The dropped level is emptied so that it keeps no texture pointers.
    if (g_targets.current > 0) g_targets.levels[g_targets.current--] = RenderTargetLevel{};
    ApplyRenderTargetLevel();
}

void ClearRenderTargetLevel() {
    FlushBatch();
    g_targets.levels[g_targets.current] = RenderTargetLevel{};
    ApplyRenderTargetLevel();
}

void ResetRenderTargets() {
    g_targets = RenderTargetState{};
    GetGpuDevice().SetRenderTargets(nullptr, 0, GpuTexture{});
}

namespace {

// A texture about to be drawn into is sampled by no stage: those stages get
// the white texture.
void UnbindFromStages(const DeviceTexture* texture) {
    for (int32_t stage = 0; stage < kTextureStageCount; ++stage)
        if (GetStageTextureRecord(stage) == texture) BindStageTexture(stage, nullptr, true);
}

} // namespace

void ApplyRenderTargetLevel() {
    const RenderTargetLevel& level = CurrentRenderTargetLevel();
    GpuTexture colour[kRenderTargetSlots];
    int32_t count = 0;
    for (int32_t i = 0; i < kRenderTargetSlots; ++i) {
        DeviceTexture* t = level.colour[i];
        if (t == nullptr) continue;
        UnbindFromStages(t);
        // count is the highest usable slot plus one: slots 0 and 2 give 3, with slot 1 passed
        // empty.
        if ((colour[i] = RenderTargetViewOf(t))) count = i + 1;
    }
    IGpuDevice& device = GetGpuDevice();
    const GpuTexture depth = DepthTargetOf(level.depth);
    if (count == 0 && !depth) {
        // No colour texture and no depth: the back buffer.
        const GpuTexture back = device.BackBuffer();
        device.SetRenderTargets(&back, back ? 1 : 0, GpuTexture{});
        return;
    }
    device.SetRenderTargets(colour, count, depth);
}
