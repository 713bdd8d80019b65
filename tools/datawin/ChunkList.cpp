// The one list of the builder's chunk rows, in the order the chunks are
// written: header, options, languages, asset tags, the extra chunks, the
// sounds and audio groups, the
// texture groups, page entries, texture pages and embedded images (before the sprites
// and tile sets, which name page entries by index), sprites, tile sets, scripts,
// shaders, fonts, the global and game-end code lists, features, objects, rooms, effect
// definitions, particle emitter templates and particle system assets, animation curves, code,
// variables, functions, sequences (after the curves and functions they name), strings (last, so that it can
// place every text the others referred to), the audio data (which holds no text). The rows that are only
// listed come after. Built on first use, after every row has its value.
#include "ChunkRows.h"

namespace datawin {

const std::vector<ChunkRow>& ChunkRows() {
    static const std::vector<ChunkRow> rows = {
        kHeaderRow,      kOptionsRow,        kLanguagesRow,   kExtensionsRow,       kTagsRow,
        kExtraChunksRow, kSoundsRow,         kAudioGroupsRow, kTextureGroupsRow,    kPageEntriesRow,
        kTexturesRow,    kEmbeddedImagesRow, kSpritesRow,     kBackgroundsRow,      kScriptsRow,
        kShadersRow,     kFontsRow,          kGlobalsRow,     kGameEndRow,          kFeaturesRow,
        kObjectsRow,     kRoomsRow,          kEffectsRow,     kParticleEmittersRow, kParticleSystemsRow,
        kAnimCurvesRow,  kCodeRow,           kVariablesRow,   kFunctionsRow,        kSequencesRow,
        kStringsRow,     kAudioDataRow,      kHeaderRowGEN7,  kHeaderRowGENL,
    };
    return rows;
}

const ChunkRow* FindDumpRow(uint32_t tag) {
    for (const ChunkRow& row : ChunkRows())
        if (row.tag == tag && row.dump != nullptr) return &row;
    return nullptr;
}

} // namespace datawin
