// The string chunk (STRG), read by the pre-pass: a count and that many
// offsets of {u32 length, characters, 0}; the table the code's string
// constants are looked up in.
#include "Core/Internal/LoadedGameData.h"
#include "Platform/Console.h"
#include "Run/GameFileChunkRows.h"
#include "Run/GameFileState.h"

namespace {

bool ReadStrings(const GameFileLoad& load, GameDataCursor& body) {
    DebugConsole->Output("ID_STRG\n");
    std::vector<uint32_t>& offsets = load.state.stringOffsets;
    if (!gamefile::ReadCountedWords(body, "STRG", &offsets)) return false;
    GameData_SetStringTable(offsets.data(), static_cast<int32_t>(offsets.size()));
    return true;
}

} // namespace

const ChunkRow kStringsChunk{chunktag::kSTRG, &ReadStrings, nullptr};
