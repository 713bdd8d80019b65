// The physics built-ins (physics_*): the running room's world settings and
// the forces and mass of the calling instance's body. Main thread only.
#pragma once

#include "Files/Code/Code_Function.h"

extern const BuiltinRows kPhysicsBuiltins;

void RegisterPhysicsFunctions();
