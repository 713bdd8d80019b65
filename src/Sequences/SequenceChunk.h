// The sequence chunk (SEQN) of the game data file: one sequence record per
// slot of the sequence table, each with its message keyframes, its tree of
// tracks (tags, embedded curves, sub-tracks, keyframes) and its moment
// keyframes. Every read is checked against the file; a record past the file
// or a track of an unknown model fails the load.
//
// Main thread only (loading).
#pragma once

#include "Platform/GameDataCursor.h"

#include <cstdint>

class CSequenceObject;
struct ChunkRow;

// Reads the chunk body into the (emptied) sequence table; block is the whole
// data file. False, with the malformed-chunk message, for a damaged record.
bool ReadSEQNChunk(GameDataCursor& body, GameDataCursor& block);
// Fills the sequence from the record at `record` of the block. False when a
// read leaves the block or a track record names no known model.
bool LoadSequenceFromChunk(CSequenceObject* sequence, GameDataCursor& block, uint64_t record);

extern const ChunkRow kSequencesChunk;
