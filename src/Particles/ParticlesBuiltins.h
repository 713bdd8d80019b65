// The particle built-ins (part_type_*, part_system_*, part_particles_*,
// part_emitter_*), in their registration order. This is the particle area's
// interface for the built-in registration.
#pragma once

#include "Core/Function.h"

#include <cstdint>

inline constexpr int32_t kParticleSystemRefType = 0x4000004;
inline constexpr int32_t kParticleEmitterRefType = 0x4000008;
inline constexpr int32_t kParticleTypeRefType = 0x4000010;

extern const BuiltinRows kParticleBuiltins;
