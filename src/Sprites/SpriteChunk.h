// The row of the sprite chunk (SPRT), read by the sprite area.
#pragma once

#include "GameData/GameFileChunk.h"

extern const ChunkRow kSpritesChunk;
