// The particle chunks: the emitter templates (PSEM) and the particle system
// assets (PSYS). Both bodies are an unused word (the manifest's "version",
// 1 by default), the record count and the records' file offsets, 0 for a
// null entry of the manifest's list.
//
// An emitter template is 59 words: the emitter's settings, then the particle
// type it emits, in the order of kTemplateFields (each key absent from the
// manifest takes its default). A particle system asset is its name, origin,
// draw order, global-space flag and the list of its templates' indices.
#include "ChunkRows.h"

namespace datawin {

namespace {

// Word: an unsigned 32-bit value (the colours, alpha in the high byte).
enum class Kind { Text, Int, Word, Float, Flag, Zero };

struct Field {
    const char* key;
    Kind kind;
    double fallback;
};

// One word each, in record order.
constexpr Field kTemplateFields[] = {
    {"name", Kind::Text, 0},
    {"enabled", Kind::Flag, 1},
    {"mode", Kind::Int, 0},
    {"number", Kind::Float, 1},
    {"relative", Kind::Flag, 0},
    {"delay_min", Kind::Float, 0},
    {"delay_max", Kind::Float, 0},
    {"delay_unit", Kind::Int, 1},
    {"interval_min", Kind::Float, 0},
    {"interval_max", Kind::Float, 0},
    {"interval_unit", Kind::Int, 1},
    {"distribution", Kind::Int, 0},
    {"region_shape", Kind::Int, 0},
    {"x", Kind::Float, 0},
    {"y", Kind::Float, 0},
    {"width", Kind::Float, 0},
    {"height", Kind::Float, 0},
    {"", Kind::Zero, 0},
    {"sprite", Kind::Int, -1},
    {"shape", Kind::Int, 0},
    {"frame", Kind::Float, 0},
    {"animate", Kind::Flag, 1},
    {"stretch", Kind::Flag, 0},
    {"random", Kind::Flag, 0},
    {"color1", Kind::Word, 0xFFFFFFFF},
    {"color2", Kind::Word, 0xFFFFFFFF},
    {"color3", Kind::Word, 0xFFFFFFFF},
    {"additive", Kind::Flag, 0},
    {"life_min", Kind::Float, 100},
    {"life_max", Kind::Float, 100},
    {"xscale", Kind::Float, 1},
    {"yscale", Kind::Float, 1},
    {"size_xmin", Kind::Float, 1},
    {"size_xmax", Kind::Float, 1},
    {"size_ymin", Kind::Float, 1},
    {"size_ymax", Kind::Float, 1},
    {"size_xincr", Kind::Float, 0},
    {"size_yincr", Kind::Float, 0},
    {"size_xwiggle", Kind::Float, 0},
    {"size_ywiggle", Kind::Float, 0},
    {"speed_min", Kind::Float, 0},
    {"speed_max", Kind::Float, 0},
    {"speed_incr", Kind::Float, 0},
    {"speed_wiggle", Kind::Float, 0},
    {"grav_amount", Kind::Float, 0},
    {"grav_dir", Kind::Float, 270},
    {"dir_min", Kind::Float, 0},
    {"dir_max", Kind::Float, 0},
    {"dir_incr", Kind::Float, 0},
    {"dir_wiggle", Kind::Float, 0},
    {"ang_min", Kind::Float, 0},
    {"ang_max", Kind::Float, 0},
    {"ang_incr", Kind::Float, 0},
    {"ang_wiggle", Kind::Float, 0},
    {"ang_relative", Kind::Flag, 0},
    {"death_type", Kind::Int, 0},
    {"death_number", Kind::Int, 0},
    {"step_type", Kind::Int, 0},
    {"step_number", Kind::Int, 0},
};
static_assert(sizeof kTemplateFields / sizeof kTemplateFields[0] * 4 == 236);

// The head of both chunks; fill (entry) writes each non-null entry at its
// offset.
template <typename Fill>
void WriteRecordChunk(BuildContext& b, const char* key, uint32_t tag, Fill fill) {
    json_object* table = Member(b.manifest, key);
    if (table == nullptr) return;
    Writer& out = b.out;
    json_object* entries = Member(table, "entries");
    const size_t count = ArrayLength(entries, "entries");
    const uint32_t lengthAt = out.BeginChunk(tag);
    out.U32(static_cast<uint32_t>(IntegerOr(table, "version", 1)));
    out.U32(static_cast<uint32_t>(count));
    const uint32_t offsetsAt = out.Size();
    out.Zeros(static_cast<uint32_t>(count * 4));
    for (size_t i = 0; i < count; ++i) {
        json_object* entry = json_object_array_get_idx(entries, i);
        if (entry == nullptr || json_object_is_type(entry, json_type_null)) continue;
        out.Patch32(offsetsAt + static_cast<uint32_t>(i * 4), out.Size());
        fill(entry);
    }
    out.EndChunk(lengthAt);
}

void WriteTemplates(BuildContext& b) {
    WriteRecordChunk(b, "particle_emitters", chunktag::kPSEM, [&](json_object* entry) {
        for (const Field& f : kTemplateFields) {
            switch (f.kind) {
            case Kind::Text:
                b.out.Ref(b.Str(entry, f.key));
                break;
            case Kind::Int:
            case Kind::Word:
                b.out.U32(static_cast<uint32_t>(IntegerOr(entry, f.key, static_cast<int64_t>(f.fallback))));
                break;
            case Kind::Float:
                b.out.U32(FloatBits(NumberOr(entry, f.key, f.fallback)));
                break;
            case Kind::Flag:
                b.out.U32(FlagOr(entry, f.key, f.fallback != 0) ? 1 : 0);
                break;
            case Kind::Zero:
                b.out.U32(0);
                break;
            }
        }
    });
}

void WriteSystems(BuildContext& b) {
    WriteRecordChunk(b, "particle_systems", chunktag::kPSYS, [&](json_object* entry) {
        Writer& out = b.out;
        out.Ref(b.Str(entry, "name"));
        out.U32(static_cast<uint32_t>(IntegerOr(entry, "xorigin", 0)));
        out.U32(static_cast<uint32_t>(IntegerOr(entry, "yorigin", 0)));
        out.U32(static_cast<uint32_t>(IntegerOr(entry, "draw_order", 0)));
        out.U32(FlagOr(entry, "global_space", false) ? 1 : 0);
        json_object* emitters = Member(entry, "emitters");
        const size_t count = ArrayLength(emitters, "emitters");
        out.U32(static_cast<uint32_t>(count));
        for (size_t k = 0; k < count; ++k)
            out.U32(static_cast<uint32_t>(Integer(json_object_array_get_idx(emitters, k), "emitters")));
    });
}

// The head of both chunks as the listing shows it: "version" and "entries",
// each entry null or filled by fill (item, record offset).
template <typename Fill>
json_object* DumpRecordChunk(DumpChunk& c, Fill fill) {
    if (c.length < 4) throw std::out_of_range("chunk shorter than its head");
    const uint32_t version = c.r.U32(c.body);
    DumpChunk table{c.r, c.body + 4, c.length - 4, c.version};
    Owned owned(DumpRecords(table, "entries", fill));
    Add(owned.get(), "version", Int(version));
    return owned.release();
}

json_object* DumpTemplates(DumpChunk& c) {
    Reader& r = c.r;
    return DumpRecordChunk(c, [&](json_object* item, uint64_t record) {
        uint64_t at = record;
        for (const Field& f : kTemplateFields) {
            switch (f.kind) {
            case Kind::Text:
                Add(item, f.key, r.Text(r.U32(at)));
                break;
            case Kind::Int:
                Add(item, f.key, Int(r.S32(at)));
                break;
            case Kind::Word:
                Add(item, f.key, Int(r.U32(at)));
                break;
            case Kind::Float:
                Add(item, f.key, json_object_new_double(r.F32(at)));
                break;
            case Kind::Flag:
                Add(item, f.key, json_object_new_boolean(r.U32(at) != 0));
                break;
            case Kind::Zero:
                break;
            }
            at += 4;
        }
    });
}

json_object* DumpSystems(DumpChunk& c) {
    Reader& r = c.r;
    return DumpRecordChunk(c, [&](json_object* item, uint64_t record) {
        Add(item, "name", r.Text(r.U32(record)));
        Add(item, "xorigin", Int(r.S32(record + 4)));
        Add(item, "yorigin", Int(r.S32(record + 8)));
        Add(item, "draw_order", Int(r.S32(record + 12)));
        Add(item, "global_space", json_object_new_boolean(r.U32(record + 16) != 0));
        const uint32_t count = r.U32(record + 20);
        if (!r.Has(record + 24, uint64_t{count} * 4)) throw std::out_of_range("emitter list past the file");
        json_object* emitters = json_object_new_array();
        Add(item, "emitters", emitters);
        for (uint32_t k = 0; k < count; ++k)
            json_object_array_add(emitters, Int(r.S32(record + 24 + uint64_t{k} * 4)));
    });
}

} // namespace

const ChunkRow kParticleEmittersRow{chunktag::kPSEM, &WriteTemplates, &DumpTemplates};
const ChunkRow kParticleSystemsRow{chunktag::kPSYS, &WriteSystems, &DumpSystems};

} // namespace datawin
