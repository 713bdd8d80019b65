// The game data's particle assets: the emitter templates with their
// particle types (read from the emitter chunk) and the particle system
// assets that list templates (read from the system chunk), and what is made
// from them: systems instantiated from an asset and bursts of an asset into
// a live system.
//
// Templates and assets are read once per load and never change; the types a
// template describes are made in the type table while its chunk is read.
// Main thread only.
#pragma once

#include "GameData/GameFileCursor.h"
#include "Particles/ParticleEngine.h"

#include <cstdint>
#include <string>
#include <vector>

// One template record of the emitter chunk: the emitter settings, its type
// field the index of the type made from the record.
struct ParticleEmitterTemplate {
    std::string name;
    CParticleEmitter emitter;
};

struct ParticleSystemAsset {
    const char* name = nullptr; // in the game data; null for none
    int32_t xorigin = 0, yorigin = 0;
    int32_t drawOrder = 0; // 0 old to new
    bool globalSpace = false;
    int32_t index = 0;
    std::vector<int32_t> emitters; // template indices, in file order
};

// Record sizes of the two chunks.
inline constexpr uint64_t kParticleTemplateRecordSize = 236;
inline constexpr uint64_t kParticleAssetHeaderSize = 24;

// The emitter chunk: an unused word, the record count, the records' offsets
// in the block (0 for none). The template table is sized to the count;
// record k fills slot k and makes one type. False, with *what set, when the
// chunk or a record does not fit the block (the tables are then empty).
bool ParticleEmitter_LoadAll(GameDataCursor& body, GameDataCursor& block, const char** what);
// The system chunk, laid out the same way: one asset per non-empty record.
bool ParticleSystemAsset_LoadAll(GameDataCursor& body, GameDataCursor& block, const char** what);

int32_t ParticleEmitterTemplate_Count();
// The template of that index; null for an empty slot or one outside the table.
const ParticleEmitterTemplate* ParticleEmitterTemplate_Get(int32_t index);
int32_t ParticleSystemAsset_Count();
bool ParticleSystemAsset_Exists(int32_t asset);
const ParticleSystemAsset* ParticleSystemAsset_Get(int32_t asset);

// A system made from the asset: on the given layer element of the current
// room when elementId is 0 or more (the layer id then unused), else placed
// as ParticleSystem_CreateOnLayer places an empty one. Its emitters come
// from the asset's templates from the last to the first, so the last one
// is emitter 0; an enabled burst emitter without delay bursts at once. -1,
// nothing made, when the asset does not exist or the system cannot be
// placed.
int32_t ParticleSystem_CreateFromAsset(int32_t asset, int32_t layerId, bool persistent, int32_t elementId);
// One emission of every enabled template of the asset into the system's
// enabled emitters, offset by (x, y); emitters are added while the system
// has fewer enabled ones than the asset has templates. A missing system or
// asset prints its console line.
void ParticleSystem_Burst(int32_t system, float x, float y, int32_t asset);

// The assets' part of the run state: no template, no asset.
void ParticleAssets_ResetState();
