// The object chunk (OBJT) of the main pass: the object area reads the
// records; a malformed chunk or refused parents end the load.
#include "Objects/ObjectChunk.h"
#include "Core/RuntimeOptions.h"
#include "Objects/ObjectMain.h"
#include "Platform/Console.h"

namespace {

bool ReadObjects(const GameFileLoad& load, GameDataCursor& body) {
    GameDataCursor block = load.Block();
    // Events get code objects when the game runs compiled code or the file
    // carries its code.
    const bool keepCode = g_CompiledCode || load.facts.hasCode;
    ObjectChunkError error;
    if (LoadObjectChunk(body, block, load.facts.header.bytecodeVersion, keepCode, &error)) return true;
    if (error.malformed) return gamefile::Malformed("OBJT", error.text.c_str());
    OutputConsole->Output("%s", error.text.c_str());
    return false;
}

} // namespace

const ChunkRow kObjectsChunk{chunktag::kOBJT, nullptr, &ReadObjects};
