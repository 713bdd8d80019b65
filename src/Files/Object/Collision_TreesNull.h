// The null back end of the collision trees (Collision_Trees.h): there are no
// trees, so dropping, rebuilding and resetting them do nothing. Main thread
// only.
#pragma once

#include "Files/Object/Collision_Trees.h"

// The null back end (what GetCollisionTrees gives while none is installed).
ICollisionTrees& GetNullCollisionTrees();
