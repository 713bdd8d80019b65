// The shader chunk (SHDR): a table of shader entries (0 for an empty slot).
// An entry holds its name, its type, four (vertex, fragment) pairs of stage
// texts, then its attribute count and names. The builder writes the GLSL
// texts of the manifest's "vertex" and "fragment" files into the second
// pair (the first, third and fourth stay empty); a shader given only one of
// the two files gets that text alone, which the runner takes as the build's
// error text. The texts follow the entry, NUL-terminated.
//
// Manifest: "shaders": [{"name", "type" (0), "vertex", "fragment",
// "attributes": [names]}, or null for an empty slot].
#include "ChunkRows.h"

namespace datawin {

namespace {

constexpr uint32_t kGlslPair = 2;       // the pair the runner compiles
constexpr uint32_t kFirstStageWord = 2; // words 2 .. 9: the four pairs

void WriteText(Writer& out, const std::string& text) {
    for (const char c : text)
        out.U8(static_cast<uint8_t>(c));
    out.U8(0);
}

void WriteEntry(BuildContext& b, json_object* shader) {
    Writer& out = b.out;
    const uint32_t entry = out.Size();
    out.Ref(b.Str(shader, "name"));
    out.U32(static_cast<uint32_t>(IntegerOr(shader, "type", 0)) & 0x7FFFFFFFu);
    out.Zeros(8 * 4);
    json_object* attributes = Member(shader, "attributes");
    const size_t count = ArrayLength(attributes, "attributes");
    out.U32(static_cast<uint32_t>(count));
    for (size_t i = 0; i < count; ++i) {
        json_object* name = json_object_array_get_idx(attributes, i);
        out.Ref(b.strings.Add(Text(name, "attributes")));
    }
    const char* const keys[2] = {"vertex", "fragment"};
    for (uint32_t stage = 0; stage < 2; ++stage) {
        json_object* file = Member(shader, keys[stage]);
        if (file == nullptr) continue;
        out.Patch32(entry + 4 * (kFirstStageWord + 2 * (kGlslPair - 1) + stage), out.Size());
        WriteText(out, b.ReadManifestFile(Text(file, keys[stage])));
    }
    out.Align4();
}

void WriteShaders(BuildContext& b) {
    json_object* shaders = Member(b.manifest, "shaders");
    if (shaders == nullptr) return;
    Writer& out = b.out;
    const size_t count = ArrayLength(shaders, "shaders");
    const uint32_t lengthAt = out.BeginChunk(chunktag::kSHDR);
    out.U32(static_cast<uint32_t>(count));
    const uint32_t table = out.Size();
    out.Zeros(static_cast<uint32_t>(count * 4));
    for (size_t i = 0; i < count; ++i) {
        json_object* shader = json_object_array_get_idx(shaders, i);
        if (shader == nullptr) continue; // an empty slot
        out.Patch32(table + static_cast<uint32_t>(i * 4), out.Size());
        WriteEntry(b, shader);
    }
    out.EndChunk(lengthAt);
}

json_object* DumpShaders(DumpChunk& c) {
    Reader& r = c.r;
    return DumpRecords(c, "shaders", [&](json_object* item, uint64_t entry) {
        Add(item, "name", r.Text(r.U32(entry)));
        Add(item, "type", Int(static_cast<int32_t>(r.U32(entry + 4) & 0x7FFFFFFFu)));
        json_object* stages = json_object_new_array();
        for (uint32_t k = 0; k < 8; ++k)
            json_object_array_add(stages, r.Text(r.U32(entry + 4 * (kFirstStageWord + k))));
        Add(item, "stages", stages);
        const uint32_t count = r.U32(entry + 40);
        if (!r.Has(entry + 44, uint64_t{count} * 4)) throw std::out_of_range("attribute list past the file");
        json_object* attributes = json_object_new_array();
        for (uint32_t k = 0; k < count; ++k)
            json_object_array_add(attributes, r.Text(r.U32(entry + 44 + 4 * uint64_t{k})));
        Add(item, "attributes", attributes);
    });
}

} // namespace

const ChunkRow kShadersRow{chunktag::kSHDR, &WriteShaders, &DumpShaders};

} // namespace datawin
