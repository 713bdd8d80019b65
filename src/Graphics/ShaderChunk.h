// The row of the shader chunk (SHDR), read by the graphics area.
#pragma once

#include "GameData/GameFileChunk.h"

extern const ChunkRow kShadersChunk;
