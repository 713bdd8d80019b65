// The physics built-ins (physics_*): the running room's world settings and
// the forces and mass of the calling instance's body. Main thread only.
#pragma once

#include "Core/Function.h"

extern const BuiltinRows kPhysicsBuiltins;

void RegisterPhysicsFunctions();
