// The features chunk (FEAT): a count and that many name references.
#include "ChunkRows.h"

namespace datawin {

namespace {

// Without a "features" member no chunk is written at all, whereas an empty list still gives a
// chunk whose count is 0.
void WriteFeatures(BuildContext& b) {
    json_object* features = Member(b.manifest, "features");
    if (features == nullptr) return;
    Writer& out = b.out;
    const size_t count = ArrayLength(features, "features");
    const uint32_t lengthAt = out.BeginChunk(chunktag::kFEAT);
    // Two names give the count 2 and two references, 12 bytes before EndChunk runs.
    out.U32(static_cast<uint32_t>(count));
    for (size_t i = 0; i < count; ++i)
        out.Ref(b.strings.Add(Text(json_object_array_get_idx(features, i), "features")));
    out.EndChunk(lengthAt);
}

json_object* DumpFeatures(DumpChunk& c) {
    return DumpWords(c, "features", true);
}

} // namespace

// Both directions use the manifest key "features".
const ChunkRow kFeaturesRow{chunktag::kFEAT, &WriteFeatures, &DumpFeatures};

} // namespace datawin
