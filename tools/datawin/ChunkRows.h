// The builder's chunk rows: one writer and one dumper per chunk, named by
// the tags of the runner's tag table (GameData/GameFileTags.h), so that
// writer, dumper and reader of a chunk meet on one tag.
//
// A writer appends its chunk (or nothing, when the manifest has no key for
// it) to the file being built; the rows are written in the order of
// ChunkRows(). A dumper decodes a non-empty body into the "content" object
// of the listing. Each chunk's writer and dumper live in one file of
// chunks/; ChunkList.cpp joins the rows. Adding a chunk adds its file and
// its row there.
#pragma once

#include "BuildContext.h"
#include "DumpContext.h"

#include "GameData/GameFileTags.h"

#include <cstdint>
#include <vector>

namespace datawin {

struct ChunkRow {
    uint32_t tag;                       // 0: the writer chooses its tags
    void (*write)(BuildContext& build); // null: the builder never writes it
    json_object* (*dump)(DumpChunk& c); // null: listed without content
};

// Every row, in the order the builder writes the chunks.
const std::vector<ChunkRow>& ChunkRows();
// The row with a dumper for the tag; null when there is none.
const ChunkRow* FindDumpRow(uint32_t tag);

// A texture page entry (eleven 16-bit fields; absent members 0) as the page
// entries, tile sets and embedded images write and list it
// (TextureGroups.cpp).
void WritePageEntry(Writer& out, json_object* entry);
json_object* DumpPageEntry(Reader& r, uint64_t at);
// A curve's channel list (count, then the channels) as the curve chunk and
// the embedded curves of sequence tracks and keys write it; the dump moves
// *at past it.
void WriteCurveChannels(BuildContext& b, json_object* curve);
json_object* DumpCurveChannels(Reader& r, uint64_t* at);
// The index of the page entry at a file offset in the file's TPAG chunk; -1
// when the chunk does not list it (TextureGroups.cpp).
int64_t PageEntryIndex(Reader& r, uint32_t offset);

// The rows of chunks/.
extern const ChunkRow kHeaderRow;           // Header.cpp
extern const ChunkRow kHeaderRowGEN7;       // Header.cpp (listed only)
extern const ChunkRow kHeaderRowGENL;       // Header.cpp (listed only)
extern const ChunkRow kOptionsRow;          // Options.cpp
extern const ChunkRow kLanguagesRow;        // Languages.cpp
extern const ChunkRow kExtensionsRow;       // Extensions.cpp
extern const ChunkRow kTagsRow;             // Tags.cpp
extern const ChunkRow kEffectsRow;          // Effects.cpp
extern const ChunkRow kParticleEmittersRow; // Particles.cpp
extern const ChunkRow kParticleSystemsRow;  // Particles.cpp
extern const ChunkRow kAnimCurvesRow;       // AnimCurves.cpp
extern const ChunkRow kSequencesRow;        // Sequences.cpp
extern const ChunkRow kSoundsRow;           // Sounds.cpp
extern const ChunkRow kAudioGroupsRow;      // Sounds.cpp
extern const ChunkRow kAudioDataRow;        // Sounds.cpp (and the audio group files)
extern const ChunkRow kExtraChunksRow;      // ExtraChunks.cpp
extern const ChunkRow kTextureGroupsRow;    // TextureGroups.cpp
extern const ChunkRow kPageEntriesRow;      // TextureGroups.cpp
extern const ChunkRow kTexturesRow;         // Textures.cpp
extern const ChunkRow kEmbeddedImagesRow;   // TextureGroups.cpp
extern const ChunkRow kSpritesRow;          // Sprites.cpp
extern const ChunkRow kBackgroundsRow;      // Backgrounds.cpp
extern const ChunkRow kScriptsRow;          // Scripts.cpp
extern const ChunkRow kShadersRow;          // Shaders.cpp
extern const ChunkRow kFontsRow;            // Fonts.cpp
extern const ChunkRow kGlobalsRow;          // CodeLists.cpp
extern const ChunkRow kGameEndRow;          // CodeLists.cpp
extern const ChunkRow kFeaturesRow;         // Features.cpp
extern const ChunkRow kObjectsRow;          // Objects.cpp
extern const ChunkRow kRoomsRow;            // Rooms.cpp
extern const ChunkRow kCodeRow;             // Code.cpp
extern const ChunkRow kVariablesRow;        // Variables.cpp
extern const ChunkRow kFunctionsRow;        // Functions.cpp
extern const ChunkRow kStringsRow;          // Strings.cpp

} // namespace datawin
