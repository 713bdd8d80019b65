// Chunks given as raw bytes in the manifest ("extra_chunks"), e.g. an unknown
// tag or an empty chunk for tests. The manifest names their tags; bodies keep
// their exact length.
#include "ChunkRows.h"

namespace datawin {

namespace {

void WriteExtraChunks(BuildContext& b) {
    json_object* extra = Member(b.manifest, "extra_chunks");
    Writer& out = b.out;
    const size_t count = ArrayLength(extra, "extra_chunks");
    for (size_t i = 0; i < count; ++i) {
        json_object* chunk = json_object_array_get_idx(extra, i);
        const std::string tag = Text(Member(chunk, "tag"), "tag");
        if (tag.size() != 4) Fail("a chunk tag has four characters: \"" + tag + "\"");
        json_object* hex = Member(chunk, "hex");
        const std::string digits = hex != nullptr ? Text(hex, "hex") : "";
        if (digits.size() % 2 != 0) Fail("\"hex\" needs two digits a byte");
        const uint32_t lengthAt = out.BeginChunk(chunktag::Make({tag[0], tag[1], tag[2], tag[3], 0}));
        for (size_t d = 0; d < digits.size(); d += 2)
            out.U8(static_cast<uint8_t>(std::stoul(digits.substr(d, 2), nullptr, 16)));
        out.Patch32(lengthAt, out.Size() - lengthAt - 4);
        out.Align4();
    }
}

} // namespace

const ChunkRow kExtraChunksRow{0, &WriteExtraChunks, nullptr};

} // namespace datawin
