// The row of the nine-slice chunk (NINE), owned by the sprite area.
#pragma once

#include "GameData/GameFileChunk.h"

extern const ChunkRow kNineSliceChunk;
