// The shader chunk (SHDR) of the main pass: the graphics area reads the
// entries into its shader table and compiles them; a malformed chunk ends
// the load.
#include "Graphics/ShaderChunk.h"
#include "Graphics/GraphicsShader.h"

namespace {

bool ReadShaders(const GameFileLoad& load, GameDataCursor& body) {
    GameDataCursor block = load.Block();
    const char* what = nullptr;
    if (ReadSHDRChunk(body, block, &what)) return true;
    return gamefile::Malformed("SHDR", what);
}

} // namespace

const ChunkRow kShadersChunk{chunktag::kSHDR, nullptr, &ReadShaders};
