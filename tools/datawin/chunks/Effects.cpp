// The effect definition chunk (FEDS): a version word (1 unless the manifest
// says otherwise), the entry count, the entries' file offsets, and per entry
// the offsets of its name and of its JSON text. The manifest gives each
// entry as {"name", "info"}, the info an object (written as its JSON text)
// or a text written as it is.
#include "ChunkRows.h"

namespace datawin {

namespace {

void WriteEffects(BuildContext& b) {
    json_object* effects = Member(b.manifest, "effects");
    if (effects == nullptr) return;
    Writer& out = b.out;
    const size_t count = ArrayLength(Member(effects, "definitions"), "definitions");
    json_object* definitions = Member(effects, "definitions");
    const uint32_t lengthAt = out.BeginChunk(chunktag::kFEDS);
    out.U32(static_cast<uint32_t>(IntegerOr(effects, "version", 1)));
    out.U32(static_cast<uint32_t>(count));
    const uint32_t offsetsAt = out.Size();
    out.Zeros(static_cast<uint32_t>(count * 4));
    for (size_t i = 0; i < count; ++i) {
        json_object* entry = json_object_array_get_idx(definitions, i);
        out.Patch32(offsetsAt + static_cast<uint32_t>(i * 4), out.Size());
        out.Ref(b.strings.Add(Text(Member(entry, "name"), "name")));
        json_object* info = Member(entry, "info");
        // The definition's JSON is the runner's to judge, key by key.
        if (g_keyLog != nullptr && json_object_is_type(info, json_type_object)) g_keyLog->AnyKeys(info);
        const std::string text =
            json_object_is_type(info, json_type_string)
                ? std::string(json_object_get_string(info))
                : std::string(json_object_to_json_string_ext(info, JSON_C_TO_STRING_PLAIN));
        out.Ref(b.strings.Add(text));
    }
    out.EndChunk(lengthAt);
}

json_object* DumpEffects(DumpChunk& c) {
    Reader& r = c.r;
    const uint64_t b = c.body;
    Owned owned(json_object_new_object());
    json_object* out = owned.get();
    Add(out, "version", Int(r.U32(b)));
    const uint32_t count = r.U32(b + 4);
    if (uint64_t{count} * 4 + 8 > c.length) throw std::out_of_range("entries past the chunk");
    json_object* definitions = json_object_new_array();
    Add(out, "definitions", definitions);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t entry = r.U32(b + 8 + uint64_t{i} * 4);
        json_object* item = json_object_new_object();
        json_object_array_add(definitions, item);
        Add(item, "name", r.Text(r.U32(entry)));
        Add(item, "info", r.Text(r.U32(entry + 4)));
    }
    return owned.release();
}

} // namespace

const ChunkRow kEffectsRow{chunktag::kFEDS, &WriteEffects, &DumpEffects};

} // namespace datawin
