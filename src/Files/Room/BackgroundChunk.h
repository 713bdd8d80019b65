// The row of the tile-set chunk (BGND), read by the room area.
#pragma once

#include "Files/IO/GameFileChunk.h"

extern const ChunkRow kBackgroundsChunk;
