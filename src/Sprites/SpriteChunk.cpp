// The sprite chunk (SPRT) of the main pass: the sprite area reads the records
// into its sprite table; a malformed chunk ends the load.
#include "Sprites/SpriteChunk.h"
#include "Sprites/SpriteMain.h"

namespace {

bool ReadSprites(const GameFileLoad& load, GameDataCursor& body) {
    GameDataCursor block = load.Block();
    const char* what = nullptr;
    if (LoadSpriteChunk(body, block, &what)) return true;
    return gamefile::Malformed("SPRT", what);
}

} // namespace

const ChunkRow kSpritesChunk{chunktag::kSPRT, nullptr, &ReadSprites};
