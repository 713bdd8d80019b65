// Clearing the current render targets (the clear behind the drawing clears
// and the clears of frame start and display changes).
//
// This is the graphics area's interface for target clearing. Callers flush
// the batch first. Main thread only.
#pragma once

#include <cstdint>

inline constexpr uint32_t kClearColour = 1;
inline constexpr uint32_t kClearDepth = 2;
inline constexpr uint32_t kClearStencil = 4;

// Clears the targets of the current render-target level (the back buffer
// and nothing else when no colour texture is bound): colour is 0xAABBGGRR
// (red in the low byte); flags pick colour, depth and stencil. Nothing
// without a device or with flags 0.
void ClearRenderTargets(uint32_t colour, float depth, int32_t stencil, uint32_t flags);
