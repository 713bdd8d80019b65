// The row of the room chunk (ROOM), read by the room area.
#pragma once

#include "Files/IO/GameFileChunk.h"

extern const ChunkRow kRoomsChunk;
