// The header chunk (GEN8; files of other makers may name it GEN7 or GENL,
// which are listed alike). The format version selects the fields written and
// where the room order stands.
#include "ChunkRows.h"

#include <algorithm>
#include <cstring>

namespace datawin {

namespace {

// The last instance id a game starts counting from: the largest id of any
// room's instances, at least 100000, so instances made while the game runs
// never take an id a room gives.
int64_t LargestRoomInstanceId(json_object* manifest) {
    // The floor of the result: with no rooms, or with ids 5 and 99 alone, the answer stays 100000,
    // while an id of 100250 raises it to 100250.
    int64_t largest = 100000;
    json_object* rooms = Member(manifest, "rooms");
    if (rooms == nullptr || !json_object_is_type(rooms, json_type_array)) return largest;
    for (size_t r = 0; r < json_object_array_length(rooms); ++r) {
        json_object* instances = Member(json_object_array_get_idx(rooms, r), "instances");
        if (instances == nullptr || !json_object_is_type(instances, json_type_array)) continue;
        for (size_t i = 0; i < json_object_array_length(instances); ++i) {
            json_object* id = Member(json_object_array_get_idx(instances, i), "id");
            // Integer is reached only for a JSON integer or an id that NumberText accepts; any
            // other id is skipped and the scan goes on.
            if (id == nullptr || !(json_object_is_type(id, json_type_int) || NumberText(id))) continue;
            largest = std::max(largest, Integer(id, "id"));
        }
    }
    return largest;
}

// Fields stand at fixed offsets from the body's start and DumpHeader reads them at the same
// offsets, so a moved field has to move in both.
void WriteHeader(BuildContext& b) {
    json_object* header = Member(b.manifest, "header");
    Writer& out = b.out;
    const int32_t v = b.version;
    const uint32_t lengthAt = out.BeginChunk(chunktag::kGEN8);
    const uint32_t start = out.Size();
    // Pads up to an offset counted from the body's start. After game_id 24 bytes are written, so
    // at(40) adds 16 zeros. The offset must not lie behind the current position, because the
    // unsigned subtraction would wrap to a huge count.
    auto at = [&](uint32_t offset) {
        // Fields are written in offset order; the gaps are zeros.
        out.Zeros(start + offset - out.Size());
    };
    // Fields that files before their version do not have.
    KnownKeys(header,
              {"window_width", "window_height", "info_flags", "display_name", "feature_bits", "game_speed"});
    out.U8(static_cast<uint8_t>(IntegerOr(header, "quiet", 0)));
    // DumpHeader takes the version from this byte to decide which fields to read.
    out.U8(static_cast<uint8_t>(v));
    out.U16(0);
    out.Ref(b.Str(header, "debug_name"));
    out.Ref(b.Str(header, "config"));
    // An explicit value is written as given and is not raised to the largest room id; the scan
    // supplies just the default.
    out.U32(static_cast<uint32_t>(IntegerOr(header, "last_instance_id", LargestRoomInstanceId(b.manifest))));
    out.U32(static_cast<uint32_t>(IntegerOr(header, "last_tile_id", 10000000)));
    out.U32(static_cast<uint32_t>(IntegerOr(header, "game_id", 0)));
    at(40);
    out.Ref(b.Str(header, "project"));
    if (v >= 8) {
        at(60);
        out.U32(static_cast<uint32_t>(IntegerOr(header, "window_width", 640)));
        out.U32(static_cast<uint32_t>(IntegerOr(header, "window_height", 480)));
        out.U32(static_cast<uint32_t>(IntegerOr(header, "info_flags", 0)));
    }
    if (v >= 10) {
        at(100);
        out.Ref(b.Str(header, "display_name"));
    }
    // This field and the ones at 120 and 124 are written as zeros, and DumpHeader does not list
    // them.
    if (v >= 11) {
        at(104);
        out.U64(0);
    }
    if (v >= 12) {
        at(112);
        out.U64(static_cast<uint64_t>(IntegerOr(header, "feature_bits", 0)));
    }
    if (v >= 13) {
        at(120);
        out.U32(0);
    }
    if (v >= 14) {
        at(124);
        out.U32(0);
    }
    // The order must start at or after the last field of the version, which for version 14 ends at
    // byte 128.
    at(chunktag::RoomOrderOffset(v));
    json_object* order = Member(header, "room_order");
    // An order that is present but empty is written as count 0 and does not fall back to the
    // listed rooms.
    if (order != nullptr) {
        const size_t count = ArrayLength(order, "room_order");
        out.U32(static_cast<uint32_t>(count));
        for (size_t i = 0; i < count; ++i)
            out.U32(static_cast<uint32_t>(Integer(json_object_array_get_idx(order, i), "room_order")));
    } else {
        // Without an order every room runs in the order listed.
        json_object* rooms = Member(b.manifest, "rooms");
        // Collected first because the count precedes the indices and leaves out null slots. The
        // indices still count those slots: rooms {A, null, B} give 0 and 2.
        std::vector<uint32_t> listed;
        for (size_t i = 0; i < ArrayLength(rooms, "rooms"); ++i)
            if (json_object* room = json_object_array_get_idx(rooms, i);
                room != nullptr && !json_object_is_type(room, json_type_null))
                listed.push_back(static_cast<uint32_t>(i));
        out.U32(static_cast<uint32_t>(listed.size()));
        for (const uint32_t room : listed)
            out.U32(room);
    }
    if (v >= 14) {
        // The speed follows the order, so its place depends on the room count: with two rooms it
        // is 4 + 8 + 40 = 52 bytes after the count.
        out.Zeros(40);
        json_object* speed = Member(header, "game_speed");
        const float fps = speed != nullptr ? static_cast<float>(json_object_get_double(speed)) : 60.0f;
        uint32_t bits;
        // Copies the float's bit pattern, so 60 is stored as 0x42700000 and not as the integer 60.
        std::memcpy(&bits, &fps, sizeof bits);
        out.U32(bits);
    }
    out.EndChunk(lengthAt);
}

json_object* DumpHeader(DumpChunk& c) {
    Reader& r = c.r;
    const uint64_t b = c.body;
    // Holds the object until release, so that it is freed if a read or the check below throws.
    Owned owned(json_object_new_object());
    json_object* out = owned.get();
    const int32_t v = r.U8(b + 1);
    Add(out, "quiet", Int(r.U8(b)));
    Add(out, "version", Int(v));
    Add(out, "debug_name", r.Text(r.U32(b + 4)));
    Add(out, "config", r.Text(r.U32(b + 8)));
    Add(out, "last_instance_id", Int(r.S32(b + 12)));
    Add(out, "last_tile_id", Int(r.S32(b + 16)));
    Add(out, "game_id", Int(r.S32(b + 20)));
    Add(out, "project", r.Text(r.U32(b + 40)));
    if (v >= 8) {
        Add(out, "window_width", Int(r.S32(b + 60)));
        Add(out, "window_height", Int(r.S32(b + 64)));
        Add(out, "info_flags", Int(r.U32(b + 68)));
    }
    if (v >= 10) Add(out, "display_name", r.Text(r.U32(b + 100)));
    if (v >= 12) Add(out, "feature_bits", json_object_new_string(Hex(r.U64(b + 112)).c_str()));
    const uint64_t order = b + chunktag::RoomOrderOffset(v);
    const uint32_t rooms = r.U32(order);
    // Checked before the list is built. The 64-bit product matters: a count of 0x40000000 times 4
    // would be 0 in 32 bits and pass.
    if (!r.Has(order + 4, uint64_t{rooms} * 4))
        throw std::out_of_range("room order past the end of the file");
    json_object* list = json_object_new_array();
    Add(out, "room_order", list);
    for (uint32_t i = 0; i < rooms; ++i)
        json_object_array_add(list, Int(r.S32(order + 4 + uint64_t{i} * 4)));
    if (v >= 14) Add(out, "game_speed", json_object_new_double(r.F32(order + 4 + uint64_t{rooms} * 4 + 40)));
    return owned.release();
}

} // namespace

const ChunkRow kHeaderRow{chunktag::kGEN8, &WriteHeader, &DumpHeader};
// This row and the next have no writer: such chunks can be listed, but a build makes GEN8.
const ChunkRow kHeaderRowGEN7{chunktag::kGEN7, nullptr, &DumpHeader};
const ChunkRow kHeaderRowGENL{chunktag::kGENL, nullptr, &DumpHeader};

} // namespace datawin
