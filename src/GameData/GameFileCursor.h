// The bounds-checked cursor of the game data block lives with the platform
// layer so that the areas' chunk readers can use it too.
#pragma once

#include "Platform/GameDataCursor.h"
