// The rows of the texture chunks, read by the graphics area: the texture
// page entries (TPAG), texture groups (TGIN), texture pages (TXTR) and
// embedded images (EMBI).
#pragma once

#include "GameData/GameFileChunk.h"

extern const ChunkRow kTexturePageEntriesChunk;
extern const ChunkRow kTextureGroupsChunk;
extern const ChunkRow kTexturePagesChunk;
extern const ChunkRow kEmbeddedImagesChunk;
