// The rooms chunk (ROOM): a table of room records (0 for an empty slot).
// A record holds name, caption, size, speed, persistent, colours, creation
// code, the flags word and the layer format, the lists of legacy
// backgrounds, views, instances and legacy tiles, the physics block, and the
// lists of layers and sequences. The builder always writes the whole
// 96-byte record; each list is written after it. A layer record carries its
// effect properties and the data of its type: background (1), instance ids
// (2), the five asset lists (3), a tilemap with run-length cells (4) or
// nothing (6 and others).
//
// Most records are plain runs of words; each is described once by a table
// of fields that both the writer and the dumper follow.
#include "ChunkRows.h"

#include <cstring>

namespace datawin {

namespace {

// Int and Colour are written alike but read back differently: the word 0xFFFFFFFF is shown as -1
// for an Int and as 4294967295 for a Colour. Code differs from Int in the writer, which resolves
// the manifest's value to an index.
enum class Kind { Int, Float, Flag, Colour, Text, Code };

// One word of a record: its manifest key, how it is written and its value
// when the key is absent (texts: absent is offset 0; code: -1).
struct Field {
    const char* key;
    Kind kind;
    // A double holds any 32-bit integer exactly, so one type serves integers, colours and floats.
    // For a Flag, non-zero means true; Text and Code do not look at it.
    double fallback;
};

// Stays above the signed 32-bit range, so WriteFields converts it through int64_t before cutting
// it to a 32-bit word.
constexpr double kWhite = 4294967295.0; // 0xFFFFFFFF

// 14 words, 56 bytes. The position in a table is the file offset divided by 4, so inserting,
// removing or moving a row shifts the words after it in both the writer and the dumper.
constexpr Field kViewFields[] = {
    {"visible", Kind::Flag, 0},
    {"x", Kind::Int, 0},
    {"y", Kind::Int, 0},
    {"width", Kind::Int, 640},
    {"height", Kind::Int, 480},
    {"port_x", Kind::Int, 0},
    {"port_y", Kind::Int, 0},
    {"port_width", Kind::Int, 640},
    {"port_height", Kind::Int, 480},
    {"border_h", Kind::Int, 32},
    {"border_v", Kind::Int, 32},
    {"speed_h", Kind::Int, -1},
    {"speed_v", Kind::Int, -1},
    {"follow", Kind::Int, -1},
};
// 12 words, 48 bytes. Both code entries become -1 when the manifest gives none.
constexpr Field kInstanceFields[] = {
    {"x", Kind::Int, 0},
    {"y", Kind::Int, 0},
    {"object", Kind::Int, 0},
    {"id", Kind::Int, 0},
    {"creation_code", Kind::Code, -1},
    {"scale_x", Kind::Float, 1},
    {"scale_y", Kind::Float, 1},
    {"image_speed", Kind::Float, 1},
    {"image_index", Kind::Int, 0},
    {"colour", Kind::Colour, kWhite},
    {"angle", Kind::Float, 0},
    {"pre_create_code", Kind::Code, -1},
};
// 11 words, 44 bytes. "type" has to stay the third word, because DumpLayer reads it directly at
// offset 8; the count of effect properties follows at 44.
constexpr Field kLayerFields[] = {
    {"name", Kind::Text, 0},           {"id", Kind::Int, 0},           {"type", Kind::Int, 0},
    {"depth", Kind::Int, 0},           {"x", Kind::Float, 0},          {"y", Kind::Float, 0},
    {"speed_x", Kind::Float, 0},       {"speed_y", Kind::Float, 0},    {"visible", Kind::Flag, 1},
    {"effect_enabled", Kind::Flag, 0}, {"effect_type", Kind::Text, 0},
};
// Three words; DumpLayer has the resulting 12 bytes written out as a literal stride, so a new row
// here needs a change there too.
constexpr Field kEffectPropertyFields[] = {
    {"kind", Kind::Int, 0},
    {"name", Kind::Text, 0},
    {"value", Kind::Text, 0},
};
constexpr Field kBackgroundFields[] = {
    {"visible", Kind::Flag, 1},       {"foreground", Kind::Flag, 0},   {"sprite", Kind::Int, -1},
    {"tile_h", Kind::Flag, 0},        {"tile_v", Kind::Flag, 0},       {"stretch", Kind::Flag, 0},
    {"colour", Kind::Colour, kWhite}, {"first_frame", Kind::Float, 0}, {"animation_speed", Kind::Float, 1},
    {"speed_type", Kind::Int, 0},
};
// The two word_ keys carry their own byte offsets: seven words come before the first, 7 * 4 = 28,
// and eight before the second.
constexpr Field kLegacyTileFields[] = {
    {"x", Kind::Int, 0},         {"y", Kind::Int, 0},         {"sprite", Kind::Int, -1},
    {"source_x", Kind::Int, 0},  {"source_y", Kind::Int, 0},  {"width", Kind::Int, 0},
    {"height", Kind::Int, 0},    {"word_28", Kind::Int, 0},   {"word_32", Kind::Int, 0},
    {"scale_x", Kind::Float, 1}, {"scale_y", Kind::Float, 1}, {"colour", Kind::Colour, kWhite},
};
constexpr Field kSpriteFields[] = {
    {"name", Kind::Text, 0},
    {"sprite", Kind::Int, -1},
    {"x", Kind::Int, 0},
    {"y", Kind::Int, 0},
    {"scale_x", Kind::Float, 1},
    {"scale_y", Kind::Float, 1},
    {"colour", Kind::Colour, kWhite},
    {"animation_speed", Kind::Float, 1},
    {"speed_type", Kind::Int, 0},
    {"frame", Kind::Float, 0},
    {"rotation", Kind::Float, 0},
};
// The same word layout as kSpriteFields, with "sequence" and "head" in the places of "sprite" and
// "frame".
constexpr Field kSequenceFields[] = {
    {"name", Kind::Text, 0},
    {"sequence", Kind::Int, -1},
    {"x", Kind::Int, 0},
    {"y", Kind::Int, 0},
    {"scale_x", Kind::Float, 1},
    {"scale_y", Kind::Float, 1},
    {"colour", Kind::Colour, kWhite},
    {"animation_speed", Kind::Float, 1},
    {"speed_type", Kind::Int, 0},
    {"head", Kind::Float, 0},
    {"rotation", Kind::Float, 0},
};
constexpr Field kParticleFields[] = {
    {"name", Kind::Text, 0},
    {"system", Kind::Int, -1},
    {"x", Kind::Int, 0},
    {"y", Kind::Int, 0},
    {"scale_x", Kind::Float, 1},
    {"scale_y", Kind::Float, 1},
    {"colour", Kind::Colour, kWhite},
    {"rotation", Kind::Float, 0},
};
constexpr Field kTextFields[] = {
    {"name", Kind::Text, 0},
    {"x", Kind::Int, 0},
    {"y", Kind::Int, 0},
    {"font", Kind::Int, -1},
    {"scale_x", Kind::Float, 1},
    {"scale_y", Kind::Float, 1},
    {"angle", Kind::Float, 0},
    {"colour", Kind::Colour, kWhite},
    {"origin_x", Kind::Float, 0},
    {"origin_y", Kind::Float, 0},
    {"text", Kind::Text, 0},
    {"alignment", Kind::Int, 0},
    {"char_spacing", Kind::Float, 0},
    {"line_spacing", Kind::Float, 0},
    {"frame_width", Kind::Float, 0},
    {"frame_height", Kind::Float, 0},
    {"wrap", Kind::Flag, 0},
};

// A view of one of the constant arrays above, without ownership; those arrays last as long as the
// program, so it can be passed by value.
struct FieldTable {
    const Field* fields;
    size_t count;
};
template <size_t N>
constexpr FieldTable Table(const Field (&fields)[N]) {
    // N is deduced from the array, so a row added to a table is counted without further edits.
    return {fields, N};
}

// The asset lists of an assets layer, in file order.
struct AssetList {
    // Names the list in the manifest and in the dump, and is also the name handed to ArrayLength
    // when the list is written.
    const char* key;
    FieldTable table;
};
// Entry i belongs to the i-th offset word at the start of the layer's data, so the order here is
// part of the file format.
const AssetList kAssetLists[] = {
    {"tiles", Table(kLegacyTileFields)},   {"sprites", Table(kSpriteFields)},
    {"sequences", Table(kSequenceFields)}, {"particles", Table(kParticleFields)},
    {"texts", Table(kTextFields)},
};

constexpr int32_t kLayerBackground = 1;
constexpr int32_t kLayerInstances = 2;
constexpr int32_t kLayerAssets = 3;
constexpr int32_t kLayerTilemap = 4;

// The room record's flag bits.
constexpr uint16_t kFlagViewsEnabled = 0x1;
constexpr uint16_t kFlagClearViewBackground = 0x2;
// Stored inverted: the bit is set when "clear_display_buffer" is false, and a room without that
// key leaves it clear.
constexpr uint16_t kFlagKeepDisplayBuffer = 0x4;
// WriteRoom checks its fixed part against this size before it patches any list offset.
constexpr uint32_t kRoomRecordSize = 96;

// ---------------------------------------------------------------------------
// Writing.

void WriteFields(BuildContext& b, json_object* object, FieldTable table) {
    // Writes exactly one word for each table row, whether or not the key is present, which lets
    // DumpFields find row i at i * 4.
    Writer& out = b.out;
    for (size_t i = 0; i < table.count; ++i) {
        const Field& f = table.fields[i];
        switch (f.kind) {
        case Kind::Int:
        case Kind::Colour:
            // The cast keeps the low 32 bits, so -1 is stored as 0xFFFFFFFF and comes back as -1
            // through a signed read.
            out.U32(static_cast<uint32_t>(IntegerOr(object, f.key, static_cast<int64_t>(f.fallback))));
            break;
        case Kind::Float:
            out.U32(FloatBits(NumberOr(object, f.key, f.fallback)));
            break;
        case Kind::Flag:
            out.U32(FlagOr(object, f.key, f.fallback != 0) ? 1 : 0);
            break;
        case Kind::Text:
            out.Ref(b.Str(object, f.key));
            break;
        case Kind::Code: {
            json_object* code = Member(object, f.key);
            // An absent key and an explicit null both mean no code, and are settled here before
            // CodeIndex is asked.
            const bool none = code == nullptr || json_object_is_type(code, json_type_null);
            out.U32(static_cast<uint32_t>(none ? -1 : b.CodeIndex(code, f.key)));
            break;
        }
        }
    }
}

// A list: a count and the offsets of its items, each written by item (an
// item that is a JSON null keeps offset 0). Returns the list's offset.
template <typename Item>
uint32_t WriteList(BuildContext& b, json_object* list, const char* key, Item item) {
    // Items differ in size and may write lists of their own, so their offsets are unknown until
    // each is reached. The table is therefore reserved as zeros and patched on the way: for a list
    // at 1000 with three items, the table fills 1004 to 1015 and the first item starts at 1016.
    Writer& out = b.out;
    const size_t count = ArrayLength(list, key);
    const uint32_t at = out.Size();
    out.U32(static_cast<uint32_t>(count));
    out.Zeros(static_cast<uint32_t>(count * 4));
    for (size_t i = 0; i < count; ++i) {
        json_object* element = json_object_array_get_idx(list, i);
        // json-c represents a JSON null as a null pointer. Skipping it leaves its zero in the
        // table, so later items keep their index; an empty room slot does not renumber the rooms
        // after it.
        if (element == nullptr) continue;
        // Must come before item runs, while the output's size is still the start of this element.
        out.Patch32(at + 4 + static_cast<uint32_t>(i * 4), out.Size());
        item(element);
    }
    return at;
}

uint32_t WriteRecords(BuildContext& b, json_object* list, const char* key, FieldTable table) {
    return WriteList(b, list, key, [&](json_object* element) { WriteFields(b, element, table); });
}

// A list of the count's null offsets (the legacy lists hold nothing the
// runner takes).
uint32_t WriteEmptyEntries(BuildContext& b, int64_t count) {
    // A count of 3 gives the word 3 and three zero words. The manifest holds just the number for
    // these lists, and DumpRoom reads just the number back.
    const uint32_t at = b.out.Size();
    b.out.U32(static_cast<uint32_t>(count));
    b.out.Zeros(static_cast<uint32_t>(count * 4));
    return at;
}

// A count and that many indices; returns where it starts.
uint32_t WriteIndices(BuildContext& b, json_object* list, const char* key) {
    // Unlike WriteList there is no offset table: the values themselves follow the count, so a null
    // entry cannot be left out as an empty slot.
    const uint32_t at = b.out.Size();
    const size_t count = ArrayLength(list, key);
    b.out.U32(static_cast<uint32_t>(count));
    for (size_t i = 0; i < count; ++i)
        b.out.U32(static_cast<uint32_t>(Integer(json_object_array_get_idx(list, i), key)));
    return at;
}

// Tile cells in runs: a repeat run (header 0x80 | (n - 1), then the value)
// for two or more equal cells, up to 128; literal runs (header n, then n
// values) of up to 127 cells otherwise.
void WriteCells(Writer& out, const std::vector<uint32_t>& cells) {
    // Traced on 5 5 5 7 8 8: three equal cells give 0x82 and 5; the 7 stands alone, as a pair
    // follows it, and gives 0x01 and 7; the pair gives 0x81 and 8. That is 15 bytes in place of
    // 24. An empty vector writes nothing.
    size_t i = 0;
    while (i < cells.size()) {
        size_t same = 1;
        // The limit of 128 makes same - 1 fit the low seven bits. 200 equal cells become a run of
        // 128 with header 0xFF and one of 72 with header 0xC7.
        while (i + same < cells.size() && same < 128 && cells[i + same] == cells[i])
            ++same;
        if (same >= 2) {
            out.U8(static_cast<uint8_t>(0x80 | (same - 1)));
            out.U32(cells[i]);
            i += same;
            continue;
        }
        // Starts at 1 because the search above found that the cell at i differs from its successor
        // or is the last one. The header can thus never be 0.
        size_t literal = 1;
        // Grows until the next cell would open a pair, which the repeat branch then takes. The
        // last cell has no successor and joins the literal run. Stopping at 127 keeps the header's
        // top bit clear, which is what tells the two kinds of run apart.
        while (i + literal < cells.size() && literal < 127 &&
               (i + literal + 1 >= cells.size() || cells[i + literal] != cells[i + literal + 1]))
            ++literal;
        out.U8(static_cast<uint8_t>(literal));
        for (size_t k = 0; k < literal; ++k)
            out.U32(cells[i + k]);
        i += literal;
    }
}

void WriteTilemap(BuildContext& b, json_object* tilemap) {
    Writer& out = b.out;
    out.U32(static_cast<uint32_t>(IntegerOr(tilemap, "tileset", -1)));
    out.U32(static_cast<uint32_t>(IntegerOr(tilemap, "width", 0)));
    out.U32(static_cast<uint32_t>(IntegerOr(tilemap, "height", 0)));
    // When both are present, "cell_bytes" wins and "cells" is not looked at.
    if (json_object* bytes = Member(tilemap, "cell_bytes")) {
        // The stream as given (for streams that do not fit the size).
        const size_t count = ArrayLength(bytes, "cell_bytes");
        for (size_t i = 0; i < count; ++i)
            out.U8(static_cast<uint8_t>(Integer(json_object_array_get_idx(bytes, i), "cell_bytes")));
    } else {
        json_object* list = Member(tilemap, "cells");
        const size_t count = ArrayLength(list, "cells");
        std::vector<uint32_t> cells(count);
        for (size_t i = 0; i < count; ++i)
            cells[i] = static_cast<uint32_t>(Integer(json_object_array_get_idx(list, i), "cells"));
        WriteCells(out, cells);
    }
    // Runs mix one-byte headers with four-byte values, so the stream can end off a word boundary;
    // whatever is written next expects to start on one.
    out.Align4();
}

// Fields, effect properties and the type's data follow each other without offsets between them.
// DumpLayer finds the data from the property count alone, so nothing may be written in between.
void WriteLayer(BuildContext& b, json_object* layer) {
    Writer& out = b.out;
    WriteFields(b, layer, Table(kLayerFields));
    json_object* properties = Member(layer, "effect_properties");
    const size_t count = ArrayLength(properties, "effect_properties");
    out.U32(static_cast<uint32_t>(count));
    for (size_t i = 0; i < count; ++i)
        WriteFields(b, json_object_array_get_idx(properties, i), Table(kEffectPropertyFields));
    // The type word has already gone out through kLayerFields. Its default there is 0 as well, so
    // the word and the data chosen here agree when the key is missing.
    switch (IntegerOr(layer, "type", 0)) {
    case kLayerBackground:
        WriteFields(b, Member(layer, "background"), Table(kBackgroundFields));
        break;
    case kLayerInstances:
        // The returned offset is not needed: the index list stands directly in the layer's data.
        WriteIndices(b, Member(layer, "instances"), "instances");
        break;
    case kLayerAssets: {
        json_object* assets = Member(layer, "assets");
        const uint32_t table = out.Size();
        // Reserves five offset words, 20 bytes, before any list is written, so that the lists land
        // after the table. A list missing from the manifest keeps offset 0 and is left out of the
        // dump, while an empty one gets an offset and a count of 0.
        out.Zeros(static_cast<uint32_t>(std::size(kAssetLists) * 4));
        for (size_t i = 0; i < std::size(kAssetLists); ++i) {
            json_object* list = Member(assets, kAssetLists[i].key);
            if (list == nullptr) continue;
            out.Patch32(table + static_cast<uint32_t>(i * 4),
                        WriteRecords(b, list, kAssetLists[i].key, kAssetLists[i].table));
        }
        break;
    }
    case kLayerTilemap:
        WriteTilemap(b, Member(layer, "tilemap"));
        break;
    default:
        break;
    }
}

// Patches the record word at with the list's offset when the key is there.
template <typename Write>
void WriteListAt(BuildContext& b, json_object* room, const char* key, uint32_t at, Write write) {
    json_object* list = Member(room, key);
    // The list is written while the argument is evaluated, so its offset is final when the word is
    // patched. Without the key the word keeps the 0 it was reserved with, which the dumper shows
    // as null.
    if (list != nullptr) b.out.Patch32(at, write(list));
}

// Writes the fixed record first, with zeros for the list offsets, then the lists behind it,
// patching each offset relative to record. DumpRoom reads the same literal offsets, so the two
// have to change together.
void WriteRoom(BuildContext& b, json_object* room) {
    Writer& out = b.out;
    const uint32_t record = out.Size();
    out.Ref(b.Str(room, "name"));
    out.Ref(b.Str(room, "caption"));
    out.U32(static_cast<uint32_t>(IntegerOr(room, "width", 640)));
    out.U32(static_cast<uint32_t>(IntegerOr(room, "height", 480)));
    out.U32(static_cast<uint32_t>(IntegerOr(room, "speed", 30)));
    // The flag becomes a whole word, 0 or 1, as in WriteFields.
    out.U32(FlagOr(room, "persistent", false));
    out.U32(static_cast<uint32_t>(IntegerOr(room, "colour", 0xC0C0C0)));
    out.U32(FlagOr(room, "show_colour", true));
    json_object* code = Member(room, "creation_code");
    out.U32(static_cast<uint32_t>(code != nullptr && !json_object_is_type(code, json_type_null)
                                      ? b.CodeIndex(code, "creation_code")
                                      : -1));
    uint16_t flags = 0;
    if (FlagOr(room, "views_enabled", false)) flags |= kFlagViewsEnabled;
    if (FlagOr(room, "clear_view_background", false)) flags |= kFlagClearViewBackground;
    if (!FlagOr(room, "clear_display_buffer", true)) flags |= kFlagKeepDisplayBuffer;
    out.U16(flags);
    // DumpRoom reads layers from format 2 on and sequences from format 3 on, so the default
    // follows the manifest: 3 when it has "sequences", otherwise 2. A given "layer_format" takes
    // precedence.
    const int64_t layerFormat = IntegerOr(room, "layer_format", Member(room, "sequences") != nullptr ? 3 : 2);
    out.U16(static_cast<uint16_t>(layerFormat));
    out.Zeros(16); // the four lists, patched below
    json_object* physics = Member(room, "physics");
    out.U32(FlagOr(physics, "enabled", false));
    // Bytes 60 to 75 of the record, which DumpRoom passes over; they put gravity_x at 76.
    out.Zeros(16);
    out.U32(FloatBits(NumberOr(physics, "gravity_x", 0)));
    out.U32(FloatBits(NumberOr(physics, "gravity_y", 10)));
    out.U32(FloatBits(NumberOr(physics, "pixels_to_metres", 0.1)));
    out.Zeros(8); // the layer and sequence lists
    // Guards the literal offsets used below. The parts add up as 36 bytes of words, 4 for flags
    // and format, 16 for lists, 32 for physics and 8 for the last two lists: 96.
    if (out.Size() - record != kRoomRecordSize) Fail("room record size");

    const int64_t backgrounds = IntegerOr(room, "legacy_backgrounds", 0);
    const int64_t tiles = IntegerOr(room, "legacy_tiles", 0);
    out.Patch32(record + 40, WriteEmptyEntries(b, backgrounds));
    // The words at 40 to 52 are always patched, whereas those at 88 and 92 are patched just when
    // the manifest has the key.
    out.Patch32(record + 44, WriteRecords(b, Member(room, "views"), "views", Table(kViewFields)));
    out.Patch32(record + 48, WriteRecords(b, Member(room, "instances"), "instances", Table(kInstanceFields)));
    out.Patch32(record + 52, WriteEmptyEntries(b, tiles));
    WriteListAt(b, room, "layers", record + 88, [&](json_object* list) {
        return WriteList(b, list, "layers", [&](json_object* layer) { WriteLayer(b, layer); });
    });
    WriteListAt(b, room, "sequences", record + 92,
                [&](json_object* list) { return WriteIndices(b, list, "sequences"); });
}

// The chunk's body is itself one list, a count and the offsets of the room records. Without
// "rooms" no chunk is written.
void WriteRooms(BuildContext& b) {
    json_object* rooms = Member(b.manifest, "rooms");
    if (rooms == nullptr) return;
    const uint32_t lengthAt = b.out.BeginChunk(chunktag::kROOM);
    WriteList(b, rooms, "rooms", [&](json_object* room) { WriteRoom(b, room); });
    b.out.EndChunk(lengthAt);
}

// ---------------------------------------------------------------------------
// Dumping.

json_object* DumpFields(Reader& r, uint64_t at, FieldTable table) {
    // The mirror of WriteFields: row i is the word at at + i * 4. The owner frees the half-built
    // object if a read throws, and release hands the finished one to the caller.
    Owned item(json_object_new_object());
    for (size_t i = 0; i < table.count; ++i) {
        const Field& f = table.fields[i];
        const uint64_t word = at + i * 4;
        switch (f.kind) {
        case Kind::Int:
        case Kind::Code:
            Add(item.get(), f.key, Int(r.S32(word)));
            break;
        case Kind::Colour:
            Add(item.get(), f.key, Int(r.U32(word)));
            break;
        case Kind::Float:
            Add(item.get(), f.key, json_object_new_double(r.F32(word)));
            break;
        case Kind::Flag:
            Add(item.get(), f.key, json_object_new_boolean(r.U32(word) != 0));
            break;
        case Kind::Text:
            Add(item.get(), f.key, r.Text(r.U32(word)));
            break;
        }
    }
    return item.release();
}

// The list at offset (0: JSON null), each item made by item (offset).
template <typename Item>
json_object* DumpList(Reader& r, uint32_t at, Item item) {
    // Offset 0 gives null rather than an empty array, so a missing list can be told from one with
    // a count of 0.
    if (at == 0) return nullptr;
    const uint32_t count = r.U32(at);
    // Checked before the loop, so that an oversized count fails at once. The product is taken in
    // 64 bits: 0x40000000 entries times 4 would wrap to 0 in 32 bits and pass.
    if (!r.Has(uint64_t{at} + 4, uint64_t{count} * 4)) throw std::out_of_range("list past the file");
    Owned list(json_object_new_array());
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t offset = r.U32(uint64_t{at} + 4 + uint64_t{i} * 4);
        // A zero offset adds a null, which keeps the positions of the items and is what WriteList
        // turns back into a zero.
        json_object_array_add(list.get(), offset != 0 ? item(uint64_t{offset}) : nullptr);
    }
    return list.release();
}

// A count and that many indices (0: JSON null).
json_object* DumpIndices(Reader& r, uint32_t at) {
    if (at == 0) return nullptr;
    const uint32_t count = r.U32(at);
    // The same 64-bit bound as in DumpList, here over the values themselves.
    if (!r.Has(uint64_t{at} + 4, uint64_t{count} * 4)) throw std::out_of_range("list past the file");
    Owned list(json_object_new_array());
    for (uint32_t i = 0; i < count; ++i)
        json_object_array_add(list.get(), Int(r.S32(uint64_t{at} + 4 + uint64_t{i} * 4)));
    return list.release();
}

json_object* DumpRecordList(Reader& r, uint32_t at, FieldTable table) {
    return DumpList(r, at, [&](uint64_t offset) { return DumpFields(r, offset, table); });
}

// Decodes the runs until width x height cells are made or the runs leave
// the file.
json_object* DumpCells(Reader& r, uint64_t at, uint64_t count) {
    Owned cells(json_object_new_array());
    uint64_t made = 0;
    while (made < count) {
        // The top bit selects the kind of run. A header of 0 makes no cell, but the position still
        // moves on by a byte.
        const uint8_t header = r.U8(at++);
        if ((header & 0x80) != 0) {
            const uint32_t value = r.U32(at);
            at += 4;
            // The low bits hold the length less one, hence the inclusive comparison: 0x82 gives k
            // = 0, 1, 2 and so three cells.
            for (int k = 0; k <= (header & 0x7F) && made < count; ++k, ++made)
                json_object_array_add(cells.get(), Int(value));
        } else {
            for (int k = 0; k < header && made < count; ++k, ++made, at += 4)
                json_object_array_add(cells.get(), Int(r.U32(at)));
        }
    }
    return cells.release();
}

json_object* DumpLayer(Reader& r, uint64_t at) {
    Owned layer(DumpFields(r, at, Table(kLayerFields)));
    // 11 words after the start, at + 44: the count that WriteLayer puts behind the fields.
    const uint64_t properties = at + std::size(kLayerFields) * 4;
    const uint32_t count = r.U32(properties);
    if (!r.Has(properties + 4, uint64_t{count} * 12))
        throw std::out_of_range("effect properties past the file");
    json_object* list = json_object_new_array();
    // Attached before it is filled, so that layer already owns it should a later read throw.
    Add(layer.get(), "effect_properties", list);
    for (uint32_t i = 0; i < count; ++i)
        json_object_array_add(list,
                              DumpFields(r, properties + 4 + uint64_t{i} * 12, Table(kEffectPropertyFields)));
    // Start of the type's own data. With two properties this is at + 44 + 4 + 24, so at + 72.
    const uint64_t data = properties + 4 + uint64_t{count} * 12;
    // The type word, third in kLayerFields. A type without a case gets its fields and effect
    // properties and no data member.
    switch (r.S32(at + 8)) {
    case kLayerBackground:
        Add(layer.get(), "background", DumpFields(r, data, Table(kBackgroundFields)));
        break;
    case kLayerInstances:
        // The index list lies inline here, so its own position is passed where other callers pass
        // an offset read from the file.
        Add(layer.get(), "instances", DumpIndices(r, static_cast<uint32_t>(data)));
        break;
    case kLayerAssets: {
        json_object* assets = json_object_new_object();
        Add(layer.get(), "assets", assets);
        for (size_t i = 0; i < std::size(kAssetLists); ++i)
            if (const uint32_t list = r.U32(data + i * 4))
                Add(assets, kAssetLists[i].key, DumpRecordList(r, list, kAssetLists[i].table));
        break;
    }
    case kLayerTilemap: {
        json_object* tilemap = json_object_new_object();
        Add(layer.get(), "tilemap", tilemap);
        const int32_t width = r.S32(data + 4);
        const int32_t height = r.S32(data + 8);
        Add(tilemap, "tileset", Int(r.S32(data)));
        Add(tilemap, "width", Int(width));
        Add(tilemap, "height", Int(height));
        // Tested while still signed, since a negative size would turn into a huge unsigned count.
        // The product is taken in 64 bits, as 65536 x 65536 does not fit in 32. Otherwise "cells"
        // is left out.
        if (width > 0 && height > 0)
            Add(tilemap, "cells", DumpCells(r, data + 12, uint64_t(width) * uint64_t(height)));
        break;
    }
    default:
        break;
    }
    return layer.release();
}

// Fills the item it is given and returns the same pointer, not a new object; DumpRooms ignores the
// result.
json_object* DumpRoom(DumpChunk& c, json_object* item, uint64_t at) {
    Reader& r = c.r;
    Add(item, "name", r.Text(r.U32(at)));
    Add(item, "caption", r.Text(r.U32(at + 4)));
    Add(item, "width", Int(r.S32(at + 8)));
    Add(item, "height", Int(r.S32(at + 12)));
    Add(item, "speed", Int(r.S32(at + 16)));
    Add(item, "persistent", json_object_new_boolean(r.U32(at + 20) != 0));
    Add(item, "colour", Int(r.U32(at + 24)));
    Add(item, "show_colour", json_object_new_boolean(r.U32(at + 28) != 0));
    Add(item, "creation_code", Int(r.S32(at + 32)));
    const uint16_t flags = r.U16(at + 36);
    Add(item, "views_enabled", json_object_new_boolean((flags & kFlagViewsEnabled) != 0));
    Add(item, "clear_view_background", json_object_new_boolean((flags & kFlagClearViewBackground) != 0));
    // Inverted again to undo the writer: a clear bit is shown as true.
    Add(item, "clear_display_buffer", json_object_new_boolean((flags & kFlagKeepDisplayBuffer) == 0));
    // Taken as signed, so 0xFFFF is shown as -1 and fails both format tests below.
    const int16_t layerFormat = static_cast<int16_t>(r.U16(at + 38));
    Add(item, "layer_format", Int(layerFormat));
    const uint32_t backgrounds = r.U32(at + 40);
    // Follows the offset to the list's first word, its count, and leaves the entries unread;
    // offset 0 counts as none.
    Add(item, "legacy_backgrounds", Int(backgrounds != 0 ? r.U32(backgrounds) : 0));
    Add(item, "views", DumpRecordList(r, r.U32(at + 44), Table(kViewFields)));
    Add(item, "instances", DumpRecordList(r, r.U32(at + 48), Table(kInstanceFields)));
    const uint32_t tiles = r.U32(at + 52);
    Add(item, "legacy_tiles", Int(tiles != 0 ? r.U32(tiles) : 0));
    // Below version 6 the physics words are not read and the item has no "physics" key.
    if (c.version >= 6) {
        json_object* physics = json_object_new_object();
        Add(item, "physics", physics);
        Add(physics, "enabled", json_object_new_boolean(r.U32(at + 56) != 0));
        Add(physics, "gravity_x", json_object_new_double(r.F32(at + 76)));
        Add(physics, "gravity_y", json_object_new_double(r.F32(at + 80)));
        Add(physics, "pixels_to_metres", json_object_new_double(r.F32(at + 84)));
    }
    // For lower formats the words at 88 and 92 are not taken as offsets at all, and the keys are
    // absent rather than null.
    if (layerFormat >= 2)
        Add(item, "layers", DumpList(r, r.U32(at + 88), [&](uint64_t layer) { return DumpLayer(r, layer); }));
    if (layerFormat >= 3) Add(item, "sequences", DumpIndices(r, r.U32(at + 92)));
    return item;
}

json_object* DumpRooms(DumpChunk& c) {
    return DumpRecords(c, "rooms", [&](json_object* item, uint64_t entry) { DumpRoom(c, item, entry); });
}

} // namespace

const ChunkRow kRoomsRow{chunktag::kROOM, &WriteRooms, &DumpRooms};

} // namespace datawin
