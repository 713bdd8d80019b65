// The null back end of the sprite services (SpriteServices.h): a sprite's
// scaled box is its plain box scaled about the origin (no slice guides are
// known), no sprite has a collision mask, and a rig has no bounding polygons, so it never poses differently,
// has no bounds and meets no shape. Main thread only.
#pragma once

#include "Files/Graphics/SpriteServices.h"

// The null back end (what GetSpriteServices gives while none is installed).
ISpriteServices& GetNullSpriteServices();
