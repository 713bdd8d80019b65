// The twelve ready-made particle effects (explosion, ring, ellipse,
// firework, smoke, smoke up, star, spark, flare, cloud, rain, snow) in three
// sizes, on two shared persistent systems (below the instances at depth 50,
// above them at depth -15000) or any other system. Their 35 types are made
// once and set up again on every call, scaled so that effects look alike at
// game speeds above 30. This is the particle area's interface for the
// effect built-ins. Main thread only.
#pragma once

#include <cstdint>

class CLayer;

inline constexpr int32_t kParticleEffectCount = 12;

// Makes the shared systems and the effect types that do not exist.
void EffectSystems_Ensure();
int32_t EffectSystem_Below();
int32_t EffectSystem_Above();
// Size 0 small, 2 large, anything else medium; a kind outside 0..11 does
// nothing.
void ParticleEffect_Create(int32_t system, int32_t kind, float x, float y, int32_t size, int32_t colour);
// The layer's own effect system, made (not persistent) on first use; -1
// when it cannot be made.
int32_t EffectSystem_OfLayer(CLayer* layer);
// Removes the particles of both shared systems.
void ParticleEffects_Clear();
// 1 up to a game speed of 30 (or a measured rate of 30 or less), else 30
// over the game speed or over the measured rate.
float ParticleEffect_SpeedFactor();
// Where the measured frame rate comes from, called with the context given
// with it (null: taken as the game speed).
void ParticleEffects_SetFrameRateSource(double (*rate)(void* context), void* context);
// The effects' part of the run state: no shared system, no effect type.
void ParticleEffects_ResetState();
