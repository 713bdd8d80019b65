// The language chunk (LANG): the entry names, then per language its name, a
// second identifying text (the region) and one string per entry.
#include "ChunkRows.h"

namespace datawin {

namespace {

void WriteLanguages(BuildContext& b) {
    json_object* languages = Member(b.manifest, "languages");
    // A manifest without "languages" gets no chunk. The outer member is an object that holds both
    // the entry names and an inner "languages" list.
    if (languages == nullptr) return;
    Writer& out = b.out;
    json_object* entries = Member(languages, "entries");
    json_object* list = Member(languages, "languages");
    const size_t entryCount = ArrayLength(entries, "entries");
    const size_t languageCount = ArrayLength(list, "languages");
    const uint32_t lengthAt = out.BeginChunk(chunktag::kLANG);
    // DumpLanguages skips this word and starts at the language count, 4 bytes into the body.
    out.U32(0);
    out.U32(static_cast<uint32_t>(languageCount));
    out.U32(static_cast<uint32_t>(entryCount));
    for (size_t e = 0; e < entryCount; ++e)
        out.Ref(b.strings.Add(Text(json_object_array_get_idx(entries, e), "entries")));
    for (size_t l = 0; l < languageCount; ++l) {
        json_object* language = json_object_array_get_idx(list, l);
        out.Ref(b.Str(language, "name"));
        out.Ref(b.Str(language, "region"));
        json_object* strings = Member(language, "strings");
        // Strings match entries by position and a record stores no count of its own, so one string
        // too few or too many would shift all later records for a reader.
        if (ArrayLength(strings, "strings") != entryCount)
            Fail("language " + std::to_string(l) + " needs one string per entry");
        for (size_t e = 0; e < entryCount; ++e) {
            json_object* text = json_object_array_get_idx(strings, e);
            // A null string still takes up its word, which keeps the strings after it in line with
            // their entries.
            out.Ref(text == nullptr ? -1 : b.strings.Add(Text(text, "strings")));
        }
    }
    out.EndChunk(lengthAt);
}

json_object* DumpLanguages(DumpChunk& c) {
    Reader& r = c.r;
    const uint64_t b = c.body;
    // Frees the partly built object if a read throws before release.
    Owned owned(json_object_new_object());
    json_object* out = owned.get();
    const uint32_t languages = r.U32(b + 4);
    const uint32_t entries = r.U32(b + 8);
    if (!r.Has(b + 12, (uint64_t{entries} + 2) * 4 * (uint64_t{languages} + 1)))
        throw std::out_of_range("language table past the end of the file");
    json_object* names = json_object_new_array();
    Add(out, "entries", names);
    for (uint32_t e = 0; e < entries; ++e)
        json_object_array_add(names, r.Text(r.U32(b + 12 + uint64_t{e} * 4)));
    json_object* list = json_object_new_array();
    Add(out, "languages", list);
    for (uint32_t l = 0; l < languages; ++l) {
        // Each record is entries + 2 words long: name, region, then the strings. With 3 entries
        // the names take 12 bytes and a record 20, so language 1 starts at 12 + 12 + 20 = 44 bytes
        // into the body.
        const uint64_t record = b + 12 + uint64_t{entries} * 4 + uint64_t{l} * 4 * (uint64_t{entries} + 2);
        json_object* language = json_object_new_object();
        json_object_array_add(list, language);
        Add(language, "name", r.Text(r.U32(record)));
        Add(language, "region", r.Text(r.U32(record + 4)));
        json_object* strings = json_object_new_array();
        Add(language, "strings", strings);
        // String e belongs to name e of the "entries" list above, the same pairing the writer
        // demands.
        for (uint32_t e = 0; e < entries; ++e)
            json_object_array_add(strings, r.Text(r.U32(record + 8 + uint64_t{e} * 4)));
    }
    return owned.release();
}

} // namespace

const ChunkRow kLanguagesRow{chunktag::kLANG, &WriteLanguages, &DumpLanguages};

} // namespace datawin
