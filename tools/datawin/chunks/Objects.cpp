// The objects chunk (OBJT): a table of object entries (0 for an empty slot).
// An entry holds name, sprite, visible, managed, solid, depth, persistent,
// parent and mask; from format version 6 the physics block (friction, awake
// and kinematic from version 9, then the shape points); then the event
// table: a count of event types and per type the offset of a list of event
// entries {number, action list}. An action list is a count and the offsets
// of action records; the builder writes one action record per event whose
// word at byte 32 is the code entry index (-1 for none).
#include "ChunkRows.h"

#include <cstring>
#include <map>

namespace datawin {

namespace {

// The writer and the dump both test these two versions; they must agree, since the physics block
// decides where the event table starts.
constexpr int32_t kFirstPhysicsVersion = 6;
constexpr int32_t kFirstFullPhysicsVersion = 9;
// Words of the action record the builder writes; word 8 is the code index.
constexpr uint32_t kActionWords = 9;
// Also used by DumpEvents, which turns it into a byte offset. It has to stay below kActionWords,
// or the loop in WriteEvents would never write the code index.
constexpr uint32_t kActionCodeWord = 8;

// Writes the block that follows the nine words of the object entry. DumpPhysics reads it by fixed
// offsets, so each field is written even where the manifest leaves it out and a default stands in.
void WritePhysics(BuildContext& b, json_object* physics) {
    Writer& out = b.out;
    json_object* points = Member(physics, "points");
    const size_t count = ArrayLength(points, "points");
    out.U32(FlagOr(physics, "use", false));
    out.U32(FlagOr(physics, "sensor", false));
    out.U32(static_cast<uint32_t>(IntegerOr(physics, "shape", 0)));
    out.U32(FloatBits(NumberOr(physics, "density", 0.5)));
    out.U32(FloatBits(NumberOr(physics, "restitution", 0.1)));
    out.U32(static_cast<uint32_t>(IntegerOr(physics, "group", 0)));
    out.U32(FloatBits(NumberOr(physics, "linear_damping", 0.1)));
    out.U32(FloatBits(NumberOr(physics, "angular_damping", 0.1)));
    // The count comes before the version 9 fields, but the points come after them: counted from
    // the entry's start, the count is at 68 and the points at 72, or at 84 from version 9.
    out.U32(static_cast<uint32_t>(count));
    // Not in files before its version.
    KnownKeys(physics, {"friction", "awake", "kinematic"});
    if (b.version >= kFirstFullPhysicsVersion) {
        out.U32(FloatBits(NumberOr(physics, "friction", 0.2)));
        out.U32(FlagOr(physics, "awake", true));
        out.U32(FlagOr(physics, "kinematic", false));
    }
    for (size_t i = 0; i < count; ++i) {
        json_object* point = json_object_array_get_idx(points, i);
        // The reader steps 8 bytes a point, so a point with one or three numbers would shift
        // everything behind it.
        if (ArrayLength(point, "points") != 2) Fail("\"points\": each point is [x, y]");
        out.U32(FloatBits(json_object_get_double(json_object_array_get_idx(point, 0))));
        out.U32(FloatBits(json_object_get_double(json_object_array_get_idx(point, 1))));
    }
}

// The event table of one object: the types from 0 to the highest one used,
// each with its events in manifest order.
void WriteEvents(BuildContext& b, json_object* events) {
    Writer& out = b.out;
    // Groups the events by type and keeps their manifest order within a type, because the file
    // stores one list per type.
    std::map<int32_t, std::vector<json_object*>> byType;
    int32_t types = 0;
    const size_t count = ArrayLength(events, "events");
    for (size_t i = 0; i < count; ++i) {
        json_object* event = json_object_array_get_idx(events, i);
        // The default of -1 makes an event without a "type" fail the range check below.
        const int64_t type = IntegerOr(event, "type", -1);
        if (type < 0 || type > 255) Fail("\"events\": each event needs a \"type\" from 0 to 255");
        byType[static_cast<int32_t>(type)].push_back(event);
        // One more than the highest type used: events of types 0 and 3 give 4 lists, those for 1
        // and 2 being empty. No events give 0.
        types = std::max(types, static_cast<int32_t>(type) + 1);
    }
    out.U32(static_cast<uint32_t>(types));
    const uint32_t table = out.Size();
    out.Zeros(static_cast<uint32_t>(types) * 4);
    for (int32_t t = 0; t < types; ++t) {
        // Indexing the map creates an empty list for an unused type. That type then gets an offset
        // to a count of 0, which DumpEvents relies on, as it follows each type's offset without
        // testing for 0.
        const std::vector<json_object*>& list = byType[t];
        out.Patch32(table + static_cast<uint32_t>(t) * 4, out.Size());
        out.U32(static_cast<uint32_t>(list.size()));
        const uint32_t entries = out.Size();
        out.Zeros(static_cast<uint32_t>(list.size()) * 4);
        for (size_t e = 0; e < list.size(); ++e) {
            json_object* code = Member(list[e], "code");
            // A missing or null "code" is stored as -1; any other value goes to CodeIndex.
            const int32_t codeIndex = code != nullptr && !json_object_is_type(code, json_type_null)
                                          ? b.CodeIndex(code, "events")
                                          : -1;
            // Patched just before the entry is written, so the offset is the entry's own start.
            out.Patch32(entries + static_cast<uint32_t>(e) * 4, out.Size());
            out.U32(static_cast<uint32_t>(IntegerOr(list[e], "number", 0)));
            // The action list is stored inside the event entry: the count 1, then one offset.
            out.U32(1);
            // The action record begins right after this offset word, hence the 4: a word written
            // at 1000 holds 1004.
            out.U32(out.Size() + 4);
            // Nine words, all 0 but the code index, so an event takes 12 + 36 = 48 bytes in total.
            for (uint32_t w = 0; w < kActionWords; ++w)
                out.U32(w == kActionCodeWord ? static_cast<uint32_t>(codeIndex) : 0);
        }
    }
}

void WriteObjects(BuildContext& b) {
    json_object* objects = Member(b.manifest, "objects");
    if (objects == nullptr) return;
    Writer& out = b.out;
    const size_t count = ArrayLength(objects, "objects");
    const uint32_t lengthAt = out.BeginChunk(chunktag::kOBJT);
    out.U32(static_cast<uint32_t>(count));
    const uint32_t table = out.Size();
    out.Zeros(static_cast<uint32_t>(count * 4));
    for (size_t i = 0; i < count; ++i) {
        json_object* object = json_object_array_get_idx(objects, i);
        // The table word stays 0 and the slot is still counted, so later objects keep their
        // positions.
        if (object == nullptr) continue; // an empty slot
        out.Patch32(table + static_cast<uint32_t>(i * 4), out.Size());
        // Nine words from here to the mask make 36 bytes, which is where DumpPhysics, or
        // DumpEvents below version 6, starts reading.
        out.Ref(b.Str(object, "name"));
        out.U32(static_cast<uint32_t>(IntegerOr(object, "sprite", -1)));
        out.U32(FlagOr(object, "visible", true));
        out.U32(FlagOr(object, "managed", false));
        out.U32(FlagOr(object, "solid", false));
        out.U32(static_cast<uint32_t>(IntegerOr(object, "depth", 0)));
        out.U32(FlagOr(object, "persistent", false));
        out.U32(static_cast<uint32_t>(IntegerOr(object, "parent", -1)));
        out.U32(static_cast<uint32_t>(IntegerOr(object, "mask", -1)));
        if (b.version >= kFirstPhysicsVersion)
            WritePhysics(b, Member(object, "physics"));
        else
            KnownKeys(object, {"physics"}); // not in files of this version
        // Has to come last, since the entry holds no offset to the event table and the dump
        // expects it directly after the mask or the physics points.
        WriteEvents(b, Member(object, "events"));
    }
    out.EndChunk(lengthAt);
}

// Offsets here count from the start of the object entry, not of the physics block. Besides the
// result it sets *events to the first byte after the points, because the place of the event table
// varies with their number.
json_object* DumpPhysics(DumpChunk& c, uint64_t entry, uint64_t* events) {
    Reader& r = c.r;
    json_object* physics = json_object_new_object();
    Owned owned(physics);
    Add(physics, "use", json_object_new_boolean(r.U32(entry + 36) != 0));
    Add(physics, "sensor", json_object_new_boolean(r.U32(entry + 40) != 0));
    Add(physics, "shape", Int(r.S32(entry + 44)));
    Add(physics, "density", json_object_new_double(r.F32(entry + 48)));
    Add(physics, "restitution", json_object_new_double(r.F32(entry + 52)));
    Add(physics, "group", Int(r.S32(entry + 56)));
    Add(physics, "linear_damping", json_object_new_double(r.F32(entry + 60)));
    Add(physics, "angular_damping", json_object_new_double(r.F32(entry + 64)));
    const uint32_t count = r.U32(entry + 68);
    uint64_t points = entry + 72;
    if (c.version >= kFirstFullPhysicsVersion) {
        Add(physics, "friction", json_object_new_double(r.F32(entry + 72)));
        Add(physics, "awake", json_object_new_boolean(r.U32(entry + 76) != 0));
        Add(physics, "kinematic", json_object_new_boolean(r.U32(entry + 80) != 0));
        points = entry + 84;
    }
    // Checked before any point is read; the 64-bit product keeps a large count from wrapping.
    if (!r.Has(points, uint64_t{count} * 8)) throw std::out_of_range("physics points past the file");
    json_object* list = json_object_new_array();
    Add(physics, "points", list);
    for (uint32_t p = 0; p < count; ++p) {
        json_object* point = json_object_new_array();
        json_object_array_add(list, point);
        json_object_array_add(point, json_object_new_double(r.F32(points + uint64_t{p} * 8)));
        json_object_array_add(point, json_object_new_double(r.F32(points + uint64_t{p} * 8 + 4)));
    }
    *events = points + uint64_t{count} * 8;
    return owned.release();
}

// Flattens the table into one list with the type on each event. The result is ordered by type, so
// a manifest that lists type 3 before type 0 comes back with type 0 first.
json_object* DumpEvents(Reader& r, uint64_t at) {
    Owned owned(json_object_new_array());
    const uint32_t types = r.U32(at);
    if (!r.Has(at + 4, uint64_t{types} * 4)) throw std::out_of_range("event types past the file");
    for (uint32_t t = 0; t < types; ++t) {
        const uint32_t list = r.U32(at + 4 + uint64_t{t} * 4);
        const uint32_t count = r.U32(list);
        if (!r.Has(uint64_t{list} + 4, uint64_t{count} * 4)) throw std::out_of_range("events past the file");
        for (uint32_t e = 0; e < count; ++e) {
            // The offsets in these tables are file offsets and are used as they stand; they are
            // widened to 64 bits before an addition so that it cannot wrap.
            const uint32_t entry = r.U32(uint64_t{list} + 4 + uint64_t{e} * 4);
            json_object* event = json_object_new_object();
            json_object_array_add(owned.get(), event);
            Add(event, "type", Int(t));
            Add(event, "number", Int(r.S32(entry)));
            const uint32_t actions = r.U32(uint64_t{entry} + 4);
            // Looks at the first action alone. An event with no actions, or with a 0 offset, gets
            // a null code, while a stored -1 is listed as -1.
            const uint32_t first = actions != 0 ? r.U32(uint64_t{entry} + 8) : 0;
            Add(event, "code", first != 0 ? Int(r.S32(uint64_t{first} + kActionCodeWord * 4)) : nullptr);
        }
    }
    return owned.release();
}

json_object* DumpObjects(DumpChunk& c) {
    Reader& r = c.r;
    return DumpRecords(c, "objects", [&](json_object* item, uint64_t entry) {
        Add(item, "name", r.Text(r.U32(entry)));
        Add(item, "sprite", Int(r.S32(entry + 4)));
        Add(item, "visible", json_object_new_boolean(r.U32(entry + 8) != 0));
        Add(item, "managed", json_object_new_boolean(r.U32(entry + 12) != 0));
        Add(item, "solid", json_object_new_boolean(r.U32(entry + 16) != 0));
        Add(item, "depth", Int(r.S32(entry + 20)));
        Add(item, "persistent", json_object_new_boolean(r.U32(entry + 24) != 0));
        Add(item, "parent", Int(r.S32(entry + 28)));
        Add(item, "mask", Int(r.S32(entry + 32)));
        // Right for versions without physics; DumpPhysics replaces it otherwise, so it has to run
        // before DumpEvents.
        uint64_t events = entry + 36;
        if (c.version >= kFirstPhysicsVersion) Add(item, "physics", DumpPhysics(c, entry, &events));
        Add(item, "events", DumpEvents(r, events));
    });
}

} // namespace

const ChunkRow kObjectsRow{chunktag::kOBJT, &WriteObjects, &DumpObjects};

} // namespace datawin
