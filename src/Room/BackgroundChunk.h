// The row of the tile-set chunk (BGND), read by the room area.
#pragma once

#include "GameData/GameFileChunk.h"

extern const ChunkRow kBackgroundsChunk;
