// The functions chunk (FUNC): one record {name, occurrences, first} per
// called name (a counted table in the current layout; records filling the
// body in the old one). Each occurrence's word holds the distance to the
// next; the loader writes the resolved function id instead.
#include "ChunkRows.h"

namespace datawin {

namespace {

void WriteFunctions(BuildContext& b) {
    if (b.code.empty()) return;
    Writer& out = b.out;
    const bool current = b.Current();
    OccurrenceGroups groups;
    for (const CodeEntry& entry : b.code) {
        if (entry.body == nullptr) continue;
        // Current layout: the occurrence is the operand word; old layout:
        // the instruction, with the operand word after it.
        for (const qxasm::Fixup& fixup : entry.body->functions)
            groups.Add(fixup.name, 0,
                       entry.codeOffset + static_cast<uint32_t>(fixup.offset) - (current ? 0 : 4));
    }
    const std::vector<Occurrences>& functions = groups.Groups();
    for (const Occurrences& o : functions) {
        for (size_t i = 0; i < o.at.size(); ++i) {
            const uint32_t word = current ? o.at[i] : o.at[i] + 4;
            out.Patch32(word, i + 1 < o.at.size() ? o.at[i + 1] - o.at[i] : 0);
        }
    }
    const uint32_t lengthAt = out.BeginChunk(chunktag::kFUNC);
    if (current) out.U32(static_cast<uint32_t>(functions.size()));
    for (const Occurrences& o : functions) {
        out.Ref(b.strings.Add(o.name));
        out.U32(static_cast<uint32_t>(o.at.size()));
        out.U32(o.at.front());
    }
    out.EndChunk(lengthAt);
}

json_object* DumpFunctions(DumpChunk& c) {
    Reader& r = c.r;
    const bool current = c.Current();
    Owned owned(json_object_new_object());
    json_object* list = json_object_new_array();
    Add(owned.get(), "functions", list);
    const uint64_t first = current ? 4 : 0;
    const uint64_t count = current ? CountedTable(r, c.body, c.length) : c.length / 12;
    for (uint64_t i = 0; i < count && first + (i + 1) * 12 <= c.length; ++i) {
        const uint64_t at = c.body + first + i * 12;
        json_object* item = json_object_new_object();
        json_object_array_add(list, item);
        Add(item, "name", r.Text(r.U32(at)));
        Add(item, "occurrences", Int(r.S32(at + 4)));
        Add(item, "first", Int(r.U32(at + 8)));
    }
    return owned.release();
}

} // namespace

const ChunkRow kFunctionsRow{chunktag::kFUNC, &WriteFunctions, &DumpFunctions};

} // namespace datawin
