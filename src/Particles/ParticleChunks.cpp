/*
 * Connects the two particle chunks to the game file loader, each row pairing a chunk tag with a
 * reader that passes the body and a block cursor on.
 */
#include "Particles/ParticleChunks.h"

#include "Particles/ParticleAssets.h"

namespace {

bool ReadParticleEmitters(const GameFileLoad& load, GameDataCursor& body) {
    GameDataCursor block = load.Block();
    const char* what = "";
    // Malformed runs only when loading failed, and its result is then returned.
    return ParticleEmitter_LoadAll(body, block, &what) || gamefile::Malformed("PSEM", what);
}

bool ReadParticleSystems(const GameFileLoad& load, GameDataCursor& body) {
    GameDataCursor block = load.Block();
    const char* what = "";
    return ParticleSystemAsset_LoadAll(body, block, &what) || gamefile::Malformed("PSYS", what);
}

} // namespace

const ChunkRow kParticleEmittersChunk{chunktag::kPSEM, nullptr, &ReadParticleEmitters};
const ChunkRow kParticleSystemsChunk{chunktag::kPSYS, nullptr, &ReadParticleSystems};
