// The row of the asset tag chunk (TAGS), read by the tag store.
#pragma once

#include "GameData/GameFileChunk.h"

extern const ChunkRow kAssetTagsChunk;
