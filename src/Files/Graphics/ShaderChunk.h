// The row of the shader chunk (SHDR), read by the graphics area.
#pragma once

#include "Files/IO/GameFileChunk.h"

extern const ChunkRow kShadersChunk;
