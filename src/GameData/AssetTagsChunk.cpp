// The row of the asset tag chunk: the tag store reads it in the main pass.
#include "GameData/AssetTagsChunk.h"
#include "GameData/TagManager.h"

namespace {

bool ReadAssetTags(const GameFileLoad& load, GameDataCursor& body) {
    GameDataCursor block = load.Block();
    const char* what = "";
    return TAGS_Load(body, block, &what) || gamefile::Malformed("TAGS", what);
}

} // namespace

const ChunkRow kAssetTagsChunk{chunktag::kTAGS, nullptr, &ReadAssetTags};
