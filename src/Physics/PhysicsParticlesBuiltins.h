// The physics particle built-ins (physics_particle_*): particles and
// particle groups of the running room's world. Main thread only.
#pragma once

#include "Core/Function.h"

extern const BuiltinRows kPhysicsParticleBuiltins;
