// The null back end of the physics services (Physics.h): no room has a
// world and no fixture is made. Main thread only.
#pragma once

#include "Objects/Physics.h"

// The null back end (what GetPhysicsServices gives while none is installed).
IPhysicsServices& GetNullPhysicsServices();
