// The string chunk (STRG): every text of the file once, as {u32 length,
// characters, 0} records behind a counted table of their offsets. It is
// written last: once the texts have their places, every string reference of
// the other chunks is patched to point at its characters.
#include "ChunkRows.h"

namespace datawin {

namespace {

void WriteStrings(BuildContext& b) {
    json_object* extra = Member(b.manifest, "strings");
    Writer& out = b.out;
    const size_t count = ArrayLength(extra, "strings");
    for (size_t i = 0; i < count; ++i)
        b.strings.Add(Text(json_object_array_get_idx(extra, i), "strings"));
    const std::vector<std::string>& texts = b.strings.Texts();
    const uint32_t lengthAt = out.BeginChunk(chunktag::kSTRG);
    out.U32(static_cast<uint32_t>(texts.size()));
    const uint32_t table = out.Size();
    out.Zeros(static_cast<uint32_t>(texts.size() * 4));
    std::vector<uint32_t> textOffsets(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        out.Patch32(table + static_cast<uint32_t>(i * 4), out.Size());
        out.U32(static_cast<uint32_t>(texts[i].size()));
        textOffsets[i] = out.Size();
        out.Bytes(std::vector<uint8_t>(texts[i].begin(), texts[i].end()));
        out.U8(0);
        out.Align4();
    }
    out.EndChunk(lengthAt);
    out.PatchRefs(textOffsets);
}

json_object* DumpStrings(DumpChunk& c) {
    Reader& r = c.r;
    Owned owned(json_object_new_object());
    json_object* list = json_object_new_array();
    Add(owned.get(), "strings", list);
    const uint32_t count = CountedTable(r, c.body, c.length);
    for (uint32_t i = 0; i < count; ++i)
        json_object_array_add(list, r.Text(r.U32(c.body + 4 + uint64_t{i} * 4) + 4));
    return owned.release();
}

} // namespace

const ChunkRow kStringsRow{chunktag::kSTRG, &WriteStrings, &DumpStrings};

} // namespace datawin
