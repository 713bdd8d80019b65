// The one list of the game data file's chunk rows, in a fixed order: every
// tag the runner knows. The rows of the areas come from their own files
// (GameFileChunkRows.h); a row with no readers is a chunk the runner knows
// and passes over: read by a subsystem that is not part of the runner yet
// (whose issue replaces the row by its own), or not read at all.
//
// The list is built on first use, after every row has its value, so the
// order is the order written here whatever the link order of the files.
#include "Run/GameFileChunkRows.h"

#include <vector>

namespace {

using namespace chunktag;

const std::vector<ChunkRow>& ChunkRows() {
    static const std::vector<ChunkRow> rows = {
        kHeaderChunk,
        kHeaderChunkGEN7,
        kHeaderChunkGENL,
        kOptionsChunk,
        kLanguageChunk,
        kExtensionsChunk,
        kSoundsChunk,
        kAudioGroupsChunk,
        kSpritesChunk,
        kBackgroundsChunk,
        kPathsChunk,
        kScriptsChunk,
        kGlobalScriptsChunk,
        kShadersChunk,
        kFontsChunk,
        kTimeLinesChunk,
        kObjectsChunk,
        kRoomsChunk,
        {kDAFL, nullptr, nullptr}, // not read
        kTexturePageEntriesChunk,
        kTexturePagesChunk,
        kCodeChunk,
        kVariablesChunk,
        kFunctionsChunk,
        kStringsChunk,
        kAudioDataChunk,
        kEmbeddedImagesChunk,
        kTextureGroupsChunk,
        kAssetTagsChunk,
        kSequencesChunk,
        kAnimCurvesChunk,
        kParticleEmittersChunk,
        kParticleSystemsChunk,
        kEffectDefinitionsChunk,
        kGameEndScriptsChunk,
        kFeaturesChunk,
        kNineSliceChunk,
        {kHELP, nullptr, nullptr}, // not read
        {kRASP, nullptr, nullptr}, // not read
        {kPSPS, nullptr, nullptr}, // not read
        {kSTAT, nullptr, nullptr}, // not read
    };
    return rows;
}

} // namespace

const ChunkRow* FindChunkRow(uint32_t tag) {
    for (const ChunkRow& row : ChunkRows())
        if (row.tag == tag) return &row;
    return nullptr;
}
