// The tile-set chunk (BGND) of the main pass: the room area reads the
// entries into its tile-set table; a malformed chunk ends the load.
#include "Room/BackgroundChunk.h"
#include "Room/Background.h"

namespace {

bool ReadBackgrounds(const GameFileLoad& load, GameDataCursor& body) {
    GameDataCursor block = load.Block();
    const char* what = nullptr;
    if (LoadBackgroundChunk(body, block, &what)) return true;
    return gamefile::Malformed("BGND", what);
}

} // namespace

const ChunkRow kBackgroundsChunk{chunktag::kBGND, nullptr, &ReadBackgrounds};
