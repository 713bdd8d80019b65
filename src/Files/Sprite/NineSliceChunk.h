// The row of the nine-slice chunk (NINE), owned by the sprite area.
#pragma once

#include "Files/IO/GameFileChunk.h"

extern const ChunkRow kNineSliceChunk;
