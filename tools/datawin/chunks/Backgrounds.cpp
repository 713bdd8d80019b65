// The tile-set chunk (BGND): a table of tile-set entries (0 for an empty
// slot). An entry holds name, transparent, smooth, preload, the offset of
// its texture page entry (0 for none) and its version; from version 2 the
// tile geometry (tile width and height, horizontal and vertical separator,
// columns, frame count, tile count, mask sprite), the 64-bit frame length in
// microseconds and the frame table (tile count x frame count tile indices,
// tile by tile). The builder writes each entry's page entry (eleven 16-bit
// fields) right after the entry, or names one of the page entry chunk by
// its index.
#include "ChunkRows.h"

#include <iterator>

namespace datawin {

namespace {

constexpr int32_t kFirstTileVersion = 2;
constexpr uint32_t kPageEntryOffset = 16;

// The tile geometry's words in their stored order (offsets 24 to 52).
constexpr const char* kTileFields[] = {"tile_width",         "tile_height", "horizontal_separator",
                                       "vertical_separator", "columns",     "frame_count",
                                       "tile_count",         "mask_sprite"};

bool FlagOr(json_object* object, const char* key) {
    json_object* value = Member(object, key);
    if (value == nullptr) return false;
    if (json_object_is_type(value, json_type_boolean)) return json_object_get_boolean(value) != 0;
    return Integer(value, key) != 0;
}

// The frame table's rows (one per tile, each frame count long).
std::vector<std::vector<uint32_t>> FrameRows(json_object* frames) {
    std::vector<std::vector<uint32_t>> rows(ArrayLength(frames, "frames"));
    for (size_t t = 0; t < rows.size(); ++t) {
        json_object* row = json_object_array_get_idx(frames, t);
        const size_t length = ArrayLength(row, "frames");
        if (length != ArrayLength(json_object_array_get_idx(frames, 0), "frames"))
            Fail("\"frames\": every tile has as many frames");
        for (size_t f = 0; f < length; ++f)
            rows[t].push_back(static_cast<uint32_t>(Integer(json_object_array_get_idx(row, f), "frames")));
    }
    return rows;
}

void WriteEntry(BuildContext& b, json_object* tileset) {
    Writer& out = b.out;
    const uint32_t entry = out.Size();
    const int64_t version = IntegerOr(tileset, "version", kFirstTileVersion);
    out.Ref(b.Str(tileset, "name"));
    out.U32(FlagOr(tileset, "transparent"));
    out.U32(FlagOr(tileset, "smooth"));
    out.U32(FlagOr(tileset, "preload"));
    out.U32(0); // the page entry, patched below
    out.U32(static_cast<uint32_t>(version));
    if (version < kFirstTileVersion) {
        // Files of the first version have no tile data.
        for (const char* key : kTileFields)
            KnownKeys(tileset, {key});
        KnownKeys(tileset, {"frames", "frame_length"});
    } else {
        const std::vector<std::vector<uint32_t>> rows = FrameRows(Member(tileset, "frames"));
        const int64_t frames = rows.empty() ? 0 : static_cast<int64_t>(rows[0].size());
        // Frame and tile counts default to the table's shape, the mask sprite to none.
        const int64_t fallbacks[] = {0, 0, 0, 0, 0, frames, static_cast<int64_t>(rows.size()), -1};
        for (size_t k = 0; k < std::size(kTileFields); ++k)
            out.U32(static_cast<uint32_t>(IntegerOr(tileset, kTileFields[k], fallbacks[k])));
        if (out.Read32(entry + 44) != static_cast<uint32_t>(frames) ||
            out.Read32(entry + 48) != static_cast<uint32_t>(rows.size()))
            Fail("\"frames\": the table must have tile_count rows of frame_count tiles");
        out.U64(static_cast<uint64_t>(IntegerOr(tileset, "frame_length", 0)));
        for (const std::vector<uint32_t>& row : rows)
            for (const uint32_t tile : row)
                out.U32(tile);
    }
    json_object* page = Member(tileset, "page");
    if (page != nullptr && !json_object_is_type(page, json_type_object)) {
        // An index into the page entries.
        out.Patch32(entry + kPageEntryOffset, b.PageEntryOffset(page, "tilesets"));
    } else if (page != nullptr) {
        out.Patch32(entry + kPageEntryOffset, out.Size());
        WritePageEntry(out, page);
        out.Align4();
    }
}

void WriteBackgrounds(BuildContext& b) {
    json_object* tilesets = Member(b.manifest, "tilesets");
    if (tilesets == nullptr) return;
    Writer& out = b.out;
    const size_t count = ArrayLength(tilesets, "tilesets");
    const uint32_t lengthAt = out.BeginChunk(chunktag::kBGND);
    out.U32(static_cast<uint32_t>(count));
    const uint32_t table = out.Size();
    out.Zeros(static_cast<uint32_t>(count * 4));
    for (size_t i = 0; i < count; ++i) {
        json_object* tileset = json_object_array_get_idx(tilesets, i);
        if (tileset == nullptr) continue; // an empty slot
        out.Patch32(table + static_cast<uint32_t>(i * 4), out.Size());
        WriteEntry(b, tileset);
    }
    out.EndChunk(lengthAt);
}

json_object* DumpBackgrounds(DumpChunk& c) {
    Reader& r = c.r;
    return DumpRecords(c, "tilesets", [&](json_object* item, uint64_t entry) {
        Add(item, "name", r.Text(r.U32(entry)));
        Add(item, "transparent", json_object_new_boolean(r.U32(entry + 4) != 0));
        Add(item, "smooth", json_object_new_boolean(r.U32(entry + 8) != 0));
        Add(item, "preload", json_object_new_boolean(r.U32(entry + 12) != 0));
        const uint32_t page = r.U32(entry + kPageEntryOffset);
        if (page != 0) Add(item, "page", DumpPageEntry(r, page));
        const int32_t version = r.S32(entry + 20);
        Add(item, "version", Int(version));
        if (version < kFirstTileVersion) return;
        uint64_t at = entry + 24;
        for (const char* field : kTileFields) {
            Add(item, field, Int(r.S32(at)));
            at += 4;
        }
        Add(item, "frame_length", Int(static_cast<int64_t>(r.U64(entry + 56))));
        const uint32_t frames = r.U32(entry + 44);
        const uint32_t tiles = r.U32(entry + 48);
        if (!r.Has(entry + 64, uint64_t{tiles} * frames * 4))
            throw std::out_of_range("frame table past the file");
        json_object* list = json_object_new_array();
        Add(item, "frames", list);
        for (uint32_t t = 0; t < tiles; ++t) {
            json_object* row = json_object_new_array();
            json_object_array_add(list, row);
            for (uint32_t f = 0; f < frames; ++f)
                json_object_array_add(row, Int(r.U32(entry + 64 + (uint64_t{t} * frames + f) * 4)));
        }
    });
}

} // namespace

const ChunkRow kBackgroundsRow{chunktag::kBGND, &WriteBackgrounds, &DumpBackgrounds};

} // namespace datawin
