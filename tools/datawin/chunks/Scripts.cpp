// The scripts chunk (SCPT): a table of records {name, code entry index}; an
// entry of 0 is an empty slot. Bit 31 of the code index marks a constructor
// ("constructor": true in the manifest). A record of a game file without code may hold
// a text reference in place of the code index ("text" in the manifest).
#include "ChunkRows.h"

namespace datawin {

namespace {

void WriteScripts(BuildContext& b) {
    json_object* scripts = Member(b.manifest, "scripts");
    if (scripts == nullptr) return;
    Writer& out = b.out;
    const size_t count = ArrayLength(scripts, "scripts");
    const uint32_t lengthAt = out.BeginChunk(chunktag::kSCPT);
    out.U32(static_cast<uint32_t>(count));
    const uint32_t table = out.Size();
    out.Zeros(static_cast<uint32_t>(count * 4));
    for (size_t i = 0; i < count; ++i) {
        json_object* script = json_object_array_get_idx(scripts, i);
        if (script == nullptr) continue; // an empty entry
        out.Patch32(table + static_cast<uint32_t>(i * 4), out.Size());
        out.Ref(b.Str(script, "name"));
        // A game file without code keeps a text where the code index stands.
        if (Member(script, "text") != nullptr) {
            out.Ref(b.Str(script, "text"));
            continue;
        }
        json_object* code = Member(script, "code");
        uint32_t index = static_cast<uint32_t>(code != nullptr ? b.CodeIndex(code, "scripts") : -1);
        // Bit 31 of the code index marks a constructor.
        if (code != nullptr && FlagOr(script, "constructor", false)) index |= 0x80000000u;
        out.U32(index);
    }
    out.EndChunk(lengthAt);
}

json_object* DumpScripts(DumpChunk& c) {
    Reader& r = c.r;
    return DumpRecords(c, "scripts", [&](json_object* item, uint64_t record) {
        Add(item, "name", r.Text(r.U32(record)));
        const int32_t code = r.S32(record + 4);
        Add(item, "code", Int(code == -1 ? -1 : code & 0x7FFFFFFF));
        if (code != -1 && code < 0) Add(item, "constructor", json_object_new_boolean(1));
    });
}

} // namespace

const ChunkRow kScriptsRow{chunktag::kSCPT, &WriteScripts, &DumpScripts};

} // namespace datawin
