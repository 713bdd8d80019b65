// The row of the object chunk (OBJT), read by the object area.
#pragma once

#include "Files/IO/GameFileChunk.h"

extern const ChunkRow kObjectsChunk;
