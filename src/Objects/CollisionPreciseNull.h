// The null back end of precise collision (CollisionPrecise.h): no sprite
// has a collision mask, and a missing mask is solid everywhere, so each test
// succeeds. Main thread only.
#pragma once

#include "Objects/CollisionPrecise.h"

// The null back end (what GetPreciseCollision gives while none is installed).
IPreciseCollision& GetNullPreciseCollision();
