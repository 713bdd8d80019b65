// The asset tag chunk (TAGS): the version, the tag names, then one record
// per asset: its key (kind << 24 | index), its tag count and the tags, named
// by the same text offsets as the tag list (each text is stored once).
#include "ChunkRows.h"

namespace datawin {

namespace {

// Converts asset tags between the manifest's JSON and the TAGS chunk, with one function for each
// direction, joined in kTagsRow. WriteTags makes one pass over the manifest and goes back to fill
// in record offsets as it reaches each asset; without a "tags" member it writes no chunk. DumpTags
// follows the same offsets back and rebuilds the JSON, checking its two tables against the chunk
// length before walking them. The two must agree on the layout, so a change to one needs the
// matching change in the other.
void WriteTags(BuildContext& b) {
    json_object* tags = Member(b.manifest, "tags");
    if (tags == nullptr) return;
    Writer& out = b.out;
    json_object* names = Member(tags, "names");
    json_object* assets = Member(tags, "assets");
    const size_t nameCount = ArrayLength(names, "names");
    const size_t assetCount = ArrayLength(assets, "assets");
    const uint32_t lengthAt = out.BeginChunk(chunktag::kTAGS);
    out.U32(static_cast<uint32_t>(IntegerOr(tags, "version", 1)));
    out.U32(static_cast<uint32_t>(nameCount));
    for (size_t t = 0; t < nameCount; ++t)
        out.Ref(b.strings.Add(Text(json_object_array_get_idx(names, t), "names")));
    out.U32(static_cast<uint32_t>(assetCount));
    const uint32_t offsetsAt = out.Size();
    // Records vary in length with their tag count, so their offsets are not known yet; zeros hold
    // the places until each record is reached.
    out.Zeros(static_cast<uint32_t>(assetCount * 4));
    for (size_t a = 0; a < assetCount; ++a) {
        json_object* asset = json_object_array_get_idx(assets, a);
        out.Patch32(offsetsAt + static_cast<uint32_t>(a * 4), out.Size());
        const int64_t kind = IntegerOr(asset, "kind", 0);
        const int64_t index = IntegerOr(asset, "index", 0);
        // The casts keep the low 8 bits of kind and the low 24 of index: kind 3, index 5 gives
        // 0x03000005, and kind -1 gives 0xFF000005.
        out.U32((static_cast<uint32_t>(kind) << 24) | (static_cast<uint32_t>(index) & 0xFFFFFFu));
        json_object* list = Member(asset, "tags");
        const size_t count = ArrayLength(list, "tags");
        out.U32(static_cast<uint32_t>(count));
        for (size_t k = 0; k < count; ++k) {
            json_object* tag = json_object_array_get_idx(list, k);
            out.Ref(tag == nullptr ? -1 : b.strings.Add(Text(tag, "tags")));
        }
    }
    out.EndChunk(lengthAt);
}

json_object* DumpTags(DumpChunk& c) {
    Reader& r = c.r;
    const uint64_t b = c.body;
    Owned owned(json_object_new_object());
    json_object* out = owned.get();
    Add(out, "version", Int(r.S32(b)));
    const uint32_t nameCount = r.U32(b + 4);
    // The 12 bytes are the version and the two counts. The product is taken in 64 bits because a
    // count of 0x40000000 times 4 would wrap to 0 in 32 and pass.
    if (uint64_t{nameCount} * 4 + 12 > c.length) throw std::out_of_range("tag names past the chunk");
    json_object* names = json_object_new_array();
    Add(out, "names", names);
    for (uint32_t t = 0; t < nameCount; ++t)
        json_object_array_add(names, r.Text(r.U32(b + 8 + uint64_t{t} * 4)));
    const uint64_t recordsAt = b + 8 + uint64_t{nameCount} * 4;
    const uint32_t assetCount = r.U32(recordsAt);
    if (uint64_t{nameCount} * 4 + 12 + uint64_t{assetCount} * 4 > c.length)
        throw std::out_of_range("asset records past the chunk");
    json_object* assets = json_object_new_array();
    Add(out, "assets", assets);
    for (uint32_t a = 0; a < assetCount; ++a) {
        const uint32_t record = r.U32(recordsAt + 4 + uint64_t{a} * 4);
        const uint32_t key = r.U32(record);
        json_object* asset = json_object_new_object();
        json_object_array_add(assets, asset);
        // The signed cast undoes the packing for negative kinds: a top byte of 0xFF comes back as
        // -1, not 255.
        Add(asset, "kind", Int(static_cast<int8_t>(key >> 24)));
        Add(asset, "index", Int(key & 0xFFFFFFu));
        const uint32_t count = r.U32(record + 4);
        json_object* list = json_object_new_array();
        Add(asset, "tags", list);
        for (uint32_t k = 0; k < count; ++k)
            json_object_array_add(list, r.Text(r.U32(record + 8 + uint64_t{k} * 4)));
    }
    return owned.release();
}

} // namespace

const ChunkRow kTagsRow{chunktag::kTAGS, &WriteTags, &DumpTags};

} // namespace datawin
