// The texture chunks besides the pages themselves:
// - TGIN, the texture groups: version 1, a table of group entries, each the
//   offsets of its name, directory and extension texts, its load type, and
//   the offsets of four id lists {count, ids} (textures, sprites, fonts,
//   tile sets), written right after the entry.
// - TPAG, the texture page entries: a table of 22-byte entries (eleven
//   16-bit fields). Their offsets are kept in the build, so that the tile
//   sets and the embedded images can name an entry by its index.
// - EMBI, the embedded images: version 1, a count, then {name, page entry
//   offset} pairs.
#include "ChunkRows.h"

#include <iterator>

namespace datawin {

namespace {

// Moves texture groups, page entries and embedded images between the manifest and their three
// chunks, with a writer and a dumper for each, paired in the rows at the end. WritePageEntries
// leaves its entries' offsets in the build context, and WriteEmbeddedImages turns page indices
// into offsets through that context, so the page entries must be written first. Dumping goes the
// other way: PageEntryIndex searches the file's own TPAG table for an offset. WritePageEntry and
// DumpPageEntry share one field list, which fixes the order of an entry's fields for both.
constexpr const char* kGroupLists[] = {"textures", "sprites", "fonts", "tilesets"};
// Four words (name, directory, extension, load type) and four list offsets, 4 bytes each.
constexpr uint32_t kGroupEntryBytes = 32;

// Ids are cut to 32 bits, so -1 is stored as 0xFFFFFFFF; DumpIdList reads them signed and gives -1
// again.
void WriteIdList(Writer& out, json_object* list, const char* what) {
    const size_t count = ArrayLength(list, what);
    out.U32(static_cast<uint32_t>(count));
    for (size_t i = 0; i < count; ++i)
        out.U32(static_cast<uint32_t>(Integer(json_object_array_get_idx(list, i), what)));
}

void WriteTextureGroups(BuildContext& b) {
    json_object* groups = Member(b.manifest, "texture_groups");
    if (groups == nullptr) return;
    Writer& out = b.out;
    const size_t count = ArrayLength(groups, "texture_groups");
    const uint32_t lengthAt = out.BeginChunk(chunktag::kTGIN);
    out.U32(1);
    out.U32(static_cast<uint32_t>(count));
    const uint32_t table = out.Size();
    // One slot per group, filled in as the groups are placed; the lists make each group's total
    // size vary, so the offsets cannot be computed here.
    out.Zeros(static_cast<uint32_t>(count * 4));
    for (size_t g = 0; g < count; ++g) {
        json_object* group = json_object_array_get_idx(groups, g);
        const uint32_t entry = out.Size();
        out.Patch32(table + static_cast<uint32_t>(g * 4), entry);
        out.Ref(b.Str(group, "name"));
        out.Ref(b.Str(group, "directory"));
        out.Ref(b.Str(group, "extension"));
        out.U32(static_cast<uint32_t>(IntegerOr(group, "load_type", 0)));
        out.Zeros(16); // the lists' offsets, patched below
        // A list's position in kGroupLists picks its slot: "sprites", at 1, has its offset at
        // entry + 20. DumpTextureGroups relies on the same order, so reordering the names changes
        // the file's meaning.
        for (size_t l = 0; l < std::size(kGroupLists); ++l) {
            out.Patch32(entry + 16 + static_cast<uint32_t>(l * 4), out.Size());
            WriteIdList(out, Member(group, kGroupLists[l]), kGroupLists[l]);
        }
    }
    out.EndChunk(lengthAt);
}

json_object* DumpIdList(Reader& r, uint32_t at) {
    json_object* list = json_object_new_array();
    // Offset 0 stands for no list and dumps as an empty array.
    if (at == 0) return list;
    Owned owned(list);
    const uint32_t count = r.U32(at);
    // The whole list is checked before the loop, so an overlong count fails here and not after
    // many ids have been added.
    if (!r.Has(uint64_t{at} + 4, uint64_t{count} * 4)) throw std::out_of_range("id list past the file");
    for (uint32_t i = 0; i < count; ++i)
        json_object_array_add(list, Int(r.S32(uint64_t{at} + 4 + uint64_t{i} * 4)));
    return owned.release();
}

json_object* DumpTextureGroups(DumpChunk& c) {
    Reader& r = c.r;
    Owned owned(json_object_new_object());
    Add(owned.get(), "version", Int(r.U32(c.body)));
    json_object* list = json_object_new_array();
    Add(owned.get(), "texture_groups", list);
    const uint32_t count = r.U32(c.body + 4);
    // The 8 bytes are the version and the count. This covers just the offset table; the entries it
    // points to are checked one by one against the file.
    if (uint64_t{count} * 4 + 8 > c.length) throw std::out_of_range("count past the chunk");
    for (uint32_t g = 0; g < count; ++g) {
        const uint64_t entry = r.U32(c.body + 8 + uint64_t{g} * 4);
        if (!r.Has(entry, kGroupEntryBytes)) throw std::out_of_range("group entry past the file");
        json_object* item = json_object_new_object();
        json_object_array_add(list, item);
        Add(item, "name", r.Text(r.U32(entry)));
        Add(item, "directory", r.Text(r.U32(entry + 4)));
        Add(item, "extension", r.Text(r.U32(entry + 8)));
        Add(item, "load_type", Int(r.S32(entry + 12)));
        for (size_t l = 0; l < std::size(kGroupLists); ++l)
            Add(item, kGroupLists[l], DumpIdList(r, r.U32(entry + 16 + l * 4)));
    }
    return owned.release();
}

void WritePageEntries(BuildContext& b) {
    json_object* entries = Member(b.manifest, "page_entries");
    if (entries == nullptr) return;
    Writer& out = b.out;
    const size_t count = ArrayLength(entries, "page_entries");
    const uint32_t lengthAt = out.BeginChunk(chunktag::kTPAG);
    out.U32(static_cast<uint32_t>(count));
    const uint32_t table = out.Size();
    out.Zeros(static_cast<uint32_t>(count * 4));
    // Emptied first so that position i in the vector belongs to entry i of this table.
    b.pageEntryOffsets.clear();
    for (size_t i = 0; i < count; ++i) {
        json_object* entry = json_object_array_get_idx(entries, i);
        const uint32_t at = out.Size();
        out.Patch32(table + static_cast<uint32_t>(i * 4), at);
        // Offsets are taken from the start of the output, the same values the table holds. Entries
        // follow one another without padding, so they step by 22 bytes.
        b.pageEntryOffsets.push_back(at);
        WritePageEntry(out, entry);
    }
    out.EndChunk(lengthAt);
}

json_object* DumpPageEntries(DumpChunk& c) {
    return DumpTable(c, "page_entries", [&](uint32_t at) { return DumpPageEntry(c.r, at); });
}

void WriteEmbeddedImages(BuildContext& b) {
    json_object* images = Member(b.manifest, "embedded_images");
    if (images == nullptr) return;
    Writer& out = b.out;
    const size_t count = ArrayLength(images, "embedded_images");
    const uint32_t lengthAt = out.BeginChunk(chunktag::kEMBI);
    out.U32(1);
    out.U32(static_cast<uint32_t>(count));
    for (size_t i = 0; i < count; ++i) {
        json_object* image = json_object_array_get_idx(images, i);
        out.Ref(b.Str(image, "name"));
        // The index is resolved while writing, not patched later, which is why pageEntryOffsets
        // must be filled by now.
        out.U32(b.PageEntryOffset(Member(image, "page"), "embedded_images"));
    }
    out.EndChunk(lengthAt);
}

json_object* DumpEmbeddedImages(DumpChunk& c) {
    Reader& r = c.r;
    Owned owned(json_object_new_object());
    Add(owned.get(), "version", Int(r.U32(c.body)));
    json_object* list = json_object_new_array();
    Add(owned.get(), "embedded_images", list);
    const uint32_t count = r.U32(c.body + 4);
    // Pairs sit inline after the two header words, 8 bytes each: three images need 8 + 24 = 32
    // bytes.
    if (uint64_t{count} * 8 + 8 > c.length) throw std::out_of_range("count past the chunk");
    for (uint32_t i = 0; i < count; ++i) {
        json_object* item = json_object_new_object();
        json_object_array_add(list, item);
        Add(item, "name", r.Text(r.U32(c.body + 8 + uint64_t{i} * 8)));
        const uint32_t page = r.U32(c.body + 12 + uint64_t{i} * 8);
        // Offset 0 means no page entry and dumps as null; an offset that matches no entry dumps as
        // -1.
        Add(item, "page", page != 0 ? Int(PageEntryIndex(r, page)) : nullptr);
    }
    return owned.release();
}

} // namespace

// Walks the file's chunks from byte 8, past the outer tag and length, until it meets TPAG, then
// compares the table's offsets in turn. The result is the entry's index, or -1 if the offset is
// not in the table or there is no such chunk. Nothing is cached, so each call repeats the walk and
// the search.
int64_t PageEntryIndex(Reader& r, uint32_t offset) {
    uint64_t at = 8;
    while (r.Has(at, 8)) {
        const uint32_t length = r.U32(at + 4);
        if (r.U32(at) == chunktag::kTPAG && r.Has(at + 8, 4)) {
            const uint32_t count = r.U32(at + 8);
            // The bounds test on each slot ends the loop at the end of the file even if the count
            // claims more.
            for (uint32_t i = 0; i < count && r.Has(at + 12 + uint64_t{i} * 4, 4); ++i)
                if (r.U32(at + 12 + uint64_t{i} * 4) == offset) return i;
            return -1;
        }
        // Skips the tag, the length and the body. The sum is 64-bit, so a huge length moves past
        // the end and stops the walk instead of wrapping back into the file.
        at += 8 + uint64_t{length};
    }
    return -1;
}

// The page entry's fields in their stored order.
constexpr const char* kPageFields[] = {
    "x",          "y",           "width",          "height",          "x_offset", "y_offset",
    "crop_width", "crop_height", "original_width", "original_height", "texture"};

void WritePageEntry(Writer& out, json_object* entry) {
    // A missing field is stored as 0. The cast keeps the low 16 bits, so -1 becomes 0xFFFF, which
    // DumpPageEntry reads back as -1 through int16_t.
    for (const char* field : kPageFields)
        out.U16(static_cast<uint16_t>(IntegerOr(entry, field, 0)));
}

json_object* DumpPageEntry(Reader& r, uint64_t at) {
    Owned fields(json_object_new_object());
    for (const char* field : kPageFields) {
        Add(fields.get(), field, Int(static_cast<int16_t>(r.U16(at))));
        at += 2;
    }
    return fields.release();
}

const ChunkRow kTextureGroupsRow{chunktag::kTGIN, &WriteTextureGroups, &DumpTextureGroups};
const ChunkRow kPageEntriesRow{chunktag::kTPAG, &WritePageEntries, &DumpPageEntries};
const ChunkRow kEmbeddedImagesRow{chunktag::kEMBI, &WriteEmbeddedImages, &DumpEmbeddedImages};

} // namespace datawin
