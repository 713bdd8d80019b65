// The row of the room chunk (ROOM), read by the room area.
#pragma once

#include "GameData/GameFileChunk.h"

extern const ChunkRow kRoomsChunk;
