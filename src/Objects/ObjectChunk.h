// The row of the object chunk (OBJT), read by the object area.
#pragma once

#include "GameData/GameFileChunk.h"

extern const ChunkRow kObjectsChunk;
