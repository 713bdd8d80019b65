// The texture chunks of the main pass: the texture page entries (TPAG) and
// the texture groups, pages and embedded images (TGIN, TXTR, EMBI), read
// into the graphics area's tables.
#include "Graphics/TextureChunks.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Graphics/TextureGroups.h"

namespace {

bool ReadTexturePageEntries(const GameFileLoad& load, GameDataCursor& body) {
    GameDataCursor block = load.Block();
    return ReadTPAGChunk(body, block);
}

// The texture groups, pages and embedded images: the graphics area's
// readers, in whatever order the file stores them (the pages take their
// groups and rewrite the page entries once both are read).
bool ReadTextureGroups(const GameFileLoad& load, GameDataCursor& body) {
    GameDataCursor block = load.Block();
    return ReadTGINChunk(body, block);
}

bool ReadTexturePages(const GameFileLoad& load, GameDataCursor& body) {
    GameDataCursor block = load.Block();
    return ReadTXTRChunk(body, block);
}

bool ReadEmbeddedImages(const GameFileLoad& load, GameDataCursor& body) {
    GameDataCursor block = load.Block();
    return ReadEMBIChunk(body, block);
}

} // namespace

const ChunkRow kTexturePageEntriesChunk{chunktag::kTPAG, nullptr, &ReadTexturePageEntries};
const ChunkRow kTextureGroupsChunk{chunktag::kTGIN, nullptr, &ReadTextureGroups};
const ChunkRow kTexturePagesChunk{chunktag::kTXTR, nullptr, &ReadTexturePages};
const ChunkRow kEmbeddedImagesChunk{chunktag::kEMBI, nullptr, &ReadEmbeddedImages};
