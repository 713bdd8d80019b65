// The chunk reader interface of the game data file: what an area implements
// to read the chunks it owns.
//
// A chunk reader is a row {tag, pre-pass reader, main-pass reader}. Both
// readers have one signature: the load in progress (the whole block and what
// the load keeps, passed explicitly) and a bounds-checked cursor over the
// chunk's body. A reader returns false when the chunk is malformed or one of
// its names cannot be resolved (its message printed); that ends the load. A
// null reader means the pass leaves the chunk alone. A tag with no row is
// unknown to the main pass (and fails the load).
//
// Each area defines the rows of its chunks beside its reading code; one list
// (GameFileChunks.cpp) joins them in a fixed order. Adding a chunk adds the
// file of its reader and its row in that list.
//
// Main thread only.
#pragma once

#include "GameData/GameFileCursor.h"
#include "GameData/GameFileTags.h"
#include "GameData/GameHeader.h"

#include <cstdint>
#include <vector>

struct GameFileState;

// What every reader may need to know of the load so far: the header and the
// layout it implies, and whether a code chunk was present. The program's load
// state (GameFileState.h) extends it with the tables its own readers fill.
struct GameFileFacts {
    GameHeader header;
    bool currentLayout = false; // format version 15 and above
    bool hasCode = false;       // a code chunk was present
};

// The load in progress.
struct GameFileLoad {
    uint8_t* base;              // the game data block, which string and record offsets point into
    uint64_t size;              // its size in bytes
    GameFileState& state;       // what the load keeps (GameFileState.h, the program's readers)
    const GameFileFacts& facts; // the same load's facts, for the areas' readers

    // A fresh cursor over the whole block.
    GameDataCursor Block() const { return GameDataCursor(base, size); }
};

using ChunkReader = bool (*)(const GameFileLoad& load, GameDataCursor& body);

struct ChunkRow {
    uint32_t tag;
    ChunkReader prePass;  // run by the pre-pass (ReadGameHeader); null: nothing
    ChunkReader mainPass; // run by the main pass (LoadGameChunks); null: nothing
};

// The row of a tag; null when the tag is unknown.
const ChunkRow* FindChunkRow(uint32_t tag);

// Helpers shared by the chunk readers.
namespace gamefile {

// Prints that a chunk is malformed ("Game data: chunk %s is malformed (%s)")
// and returns false.
bool Malformed(const char* tag, const char* what);
// Turns a tag word into its four characters ('?' for one that is not
// printable).
void TagText(uint32_t tag, char out[5]);

// A count followed by that many 32-bit words, copied out (the block's words
// need not be aligned). False, with the malformed-chunk message naming the
// tag, when the count runs past the body.
template <typename T>
bool ReadCountedWords(GameDataCursor& body, const char* tag, std::vector<T>* out) {
    const uint32_t count = body.U32(0);
    if (!body.Ok() || !body.Has(4, uint64_t{count} * 4)) return Malformed(tag, "count past the chunk");
    out->resize(count);
    for (uint32_t i = 0; i < count; ++i)
        (*out)[i] = static_cast<T>(body.U32(4 + uint64_t{i} * 4));
    return true;
}

} // namespace gamefile
