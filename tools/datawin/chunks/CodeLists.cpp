// The global initialisation (GLOB) and game-end (QXEN) lists: a count and
// that many code entry indices, given in the manifest by name or index.
#include "ChunkRows.h"

namespace datawin {

namespace {

void WriteCodeList(BuildContext& b, const char* key, uint32_t tag) {
    json_object* list = Member(b.manifest, key);
    if (list == nullptr) return;
    Writer& out = b.out;
    const size_t count = ArrayLength(list, key);
    const uint32_t lengthAt = out.BeginChunk(tag);
    out.U32(static_cast<uint32_t>(count));
    for (size_t i = 0; i < count; ++i)
        out.U32(static_cast<uint32_t>(b.CodeIndex(json_object_array_get_idx(list, i), key)));
    out.EndChunk(lengthAt);
}

void WriteGlobals(BuildContext& b) {
    WriteCodeList(b, "globals", chunktag::kGLOB);
}

void WriteGameEnd(BuildContext& b) {
    WriteCodeList(b, "game_end", chunktag::kQXEN);
}

json_object* DumpCodeList(DumpChunk& c) {
    return DumpWords(c, "code", false);
}

} // namespace

const ChunkRow kGlobalsRow{chunktag::kGLOB, &WriteGlobals, &DumpCodeList};
const ChunkRow kGameEndRow{chunktag::kQXEN, &WriteGameEnd, &DumpCodeList};

} // namespace datawin
