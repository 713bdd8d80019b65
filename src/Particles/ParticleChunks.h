// The rows of the particle chunks: the emitter templates (PSEM) and the
// particle system assets (PSYS), read by the particle area in the main pass.
#pragma once

#include "GameData/GameFileChunk.h"

extern const ChunkRow kParticleEmittersChunk;
extern const ChunkRow kParticleSystemsChunk;
