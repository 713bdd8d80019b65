// The nine-slice chunk (NINE) of the main pass: not handled yet; its
// contents are skipped with a console line.
#include "Sprites/NineSliceChunk.h"
#include "Platform/Console.h"

namespace {

bool ReadNineSlice(const GameFileLoad&, GameDataCursor&) {
    OutputConsole->Output("Nine-slice resource type not handled yet\n");
    return true;
}

} // namespace

const ChunkRow kNineSliceChunk{chunktag::kNINE, nullptr, &ReadNineSlice};
