// The row of the sprite chunk (SPRT), read by the sprite area.
#pragma once

#include "Files/IO/GameFileChunk.h"

extern const ChunkRow kSpritesChunk;
