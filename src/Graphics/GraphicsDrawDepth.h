// The current draw depth: the depth that drawing gives what it batches, set
// by the room draw for each layer it draws and by the depth built-in. The graphics area's
// interface for the drawing of every area (primitives, sprites, tiles,
// layers). Main thread only.
#pragma once

// The depth clamped to [-16000, 16000].
float ClampDepth(float depth);
// Stores the clamped depth as the current draw depth.
void SetCurrentDrawDepth(float depth);
float GetCurrentDrawDepth();
