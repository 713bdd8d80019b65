// The options chunk (OPTN), in layout version 2: flags, window colour and
// the constants as name and value texts.
#include "ChunkRows.h"

namespace datawin {

namespace {

// Without an "options" member no chunk is written. Otherwise the body is 60 fixed bytes, a count
// and the pairs of text references, at the offsets DumpOptions reads back.
void WriteOptions(BuildContext& b) {
    json_object* options = Member(b.manifest, "options");
    if (options == nullptr) return;
    Writer& out = b.out;
    const uint32_t lengthAt = out.BeginChunk(chunktag::kOPTN);
    out.U32(0xFFFFFFFFu); // current layout
    out.U32(static_cast<uint32_t>(IntegerOr(options, "layout_version", 2)));
    out.U64(static_cast<uint64_t>(IntegerOr(options, "flags", 0)));
    out.U32(0);
    out.U32(static_cast<uint32_t>(IntegerOr(options, "window_colour", 0)));
    // 24 bytes precede this gap, so the count lands at 60 and the first pair at 64; changing its
    // size moves both away from DumpOptions.
    out.Zeros(36);
    json_object* constants = Member(options, "constants");
    if (constants != nullptr && !json_object_is_type(constants, json_type_object))
        Fail("\"constants\" must be an object of name: value texts");
    out.U32(constants != nullptr ? static_cast<uint32_t>(json_object_object_length(constants)) : 0);
    if (constants != nullptr) {
        if (g_keyLog != nullptr) g_keyLog->AnyKeys(constants);
        json_object_object_foreach(constants, key, value) {
            out.Ref(b.strings.Add(key));
            // A value that is not a string goes in as its JSON text: the number 5 becomes "5" and
            // a null becomes "null".
            out.Ref(b.strings.Add(json_object_is_type(value, json_type_string)
                                      ? json_object_get_string(value)
                                      : json_object_to_json_string(value)));
        }
    }
    out.EndChunk(lengthAt);
}

json_object* DumpOptions(DumpChunk& c) {
    Reader& r = c.r;
    const uint64_t b = c.body;
    Owned owned(json_object_new_object());
    json_object* out = owned.get();
    Add(out, "layout_version", Int(r.S32(b + 4)));
    Add(out, "flags", json_object_new_string(Hex(r.U64(b + 8)).c_str()));
    Add(out, "window_colour", Int(r.U32(b + 20)));
    // Read as signed, so a negative count yields an empty "constants" object.
    const int32_t count = r.S32(b + 60);
    json_object* constants = json_object_new_object();
    Add(out, "constants", constants);
    for (int32_t i = 0; i < count; ++i) {
        // Holds the name text just for this pass, since the object keeps its own copy of the key;
        // value is handed over to constants instead.
        Owned name(r.Text(r.U32(b + 64 + uint64_t(i) * 8)));
        json_object* value = r.Text(r.U32(b + 68 + uint64_t(i) * 8));
        Add(constants, name != nullptr ? json_object_get_string(name.get()) : "", value);
    }
    return owned.release();
}

} // namespace

const ChunkRow kOptionsRow{chunktag::kOPTN, &WriteOptions, &DumpOptions};

} // namespace datawin
