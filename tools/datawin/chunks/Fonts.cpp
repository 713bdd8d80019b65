// The font chunk (FONT): a table of font records (0 for an empty slot).
// From format version 17 a record is: name, face name (texts), size (f32),
// bold, italic, the range word (first character in bits 0-15, charset in
// 16-23, antialias + 1 in 24-31), last character, the offset of its texture
// page entry (0 for none), scale x and y (f32), ascender offset, ascender,
// distance-field spread, line height, then the glyph count and the offsets
// of the glyph records. Below version 17 the size is an integer and the
// glyph count follows the scales. A glyph record is nine 16-bit fields
// (code point, x, y, w, h, shift, offset, y offset, kerning count) followed
// by its kerning pairs {other, amount}. The builder writes each record's
// page entry, glyph offsets and glyph records right after the record.
#include "ChunkRows.h"

namespace datawin {

namespace {

constexpr int32_t kCurrentLayoutVersion = 17;
constexpr uint32_t kPageEntryOffset = 28;

// The glyph record's 16-bit fields after the code point, in stored order.
constexpr const char* kGlyphFields[] = {"x", "y", "w", "h", "shift", "offset", "y_offset"};

void WriteGlyph(Writer& out, json_object* glyph) {
    out.U16(static_cast<uint16_t>(IntegerOr(glyph, "char", 0)));
    for (const char* field : kGlyphFields)
        out.U16(static_cast<uint16_t>(IntegerOr(glyph, field, 0)));
    json_object* kerning = Member(glyph, "kerning");
    const size_t pairs = ArrayLength(kerning, "kerning");
    out.U16(static_cast<uint16_t>(pairs));
    for (size_t k = 0; k < pairs; ++k) {
        json_object* pair = json_object_array_get_idx(kerning, k);
        if (ArrayLength(pair, "kerning") != 2) Fail("\"kerning\": every pair is [other, amount]");
        out.U16(static_cast<uint16_t>(Integer(json_object_array_get_idx(pair, 0), "kerning")));
        out.U16(static_cast<uint16_t>(Integer(json_object_array_get_idx(pair, 1), "kerning")));
    }
}

void WriteFont(BuildContext& b, json_object* font) {
    Writer& out = b.out;
    const bool current = b.version >= kCurrentLayoutVersion;
    const uint32_t record = out.Size();
    out.Ref(b.Str(font, "name"));
    out.Ref(b.Str(font, "face"));
    const double size = NumberOr(font, "size", 12);
    out.U32(current ? FloatBits(size) : static_cast<uint32_t>(static_cast<int32_t>(size)));
    out.U32(FlagOr(font, "bold", false));
    out.U32(FlagOr(font, "italic", false));
    const uint32_t antialias =
        Member(font, "antialias") != nullptr ? static_cast<uint32_t>(IntegerOr(font, "antialias", 0) + 1) : 0;
    out.U32((static_cast<uint32_t>(IntegerOr(font, "first", 32)) & 0xFFFFu) |
            ((static_cast<uint32_t>(IntegerOr(font, "charset", 0)) & 0xFFu) << 16) |
            ((antialias & 0xFFu) << 24));
    out.U32(static_cast<uint32_t>(IntegerOr(font, "last", 128)));
    out.U32(0); // the page entry, patched below
    out.U32(FloatBits(NumberOr(font, "scale_x", 1)));
    out.U32(FloatBits(NumberOr(font, "scale_y", 1)));
    if (current) {
        out.U32(static_cast<uint32_t>(IntegerOr(font, "ascender_offset", 0)));
        out.U32(static_cast<uint32_t>(IntegerOr(font, "ascender", 0)));
        out.U32(static_cast<uint32_t>(IntegerOr(font, "sdf_spread", 0)));
        out.U32(static_cast<uint32_t>(IntegerOr(font, "line_height", 0)));
    } else {
        KnownKeys(font, {"ascender_offset", "ascender", "sdf_spread", "line_height"});
    }
    json_object* glyphs = Member(font, "glyphs");
    const size_t count = ArrayLength(glyphs, "glyphs");
    out.U32(static_cast<uint32_t>(count));
    const uint32_t table = out.Size();
    out.Zeros(static_cast<uint32_t>(count * 4));
    json_object* page = Member(font, "page");
    if (page != nullptr && !json_object_is_type(page, json_type_object)) {
        out.Patch32(record + kPageEntryOffset, b.PageEntryOffset(page, "fonts"));
    } else if (page != nullptr) {
        out.Patch32(record + kPageEntryOffset, out.Size());
        WritePageEntry(out, page);
        out.Align4();
    }
    for (size_t i = 0; i < count; ++i) {
        out.Patch32(table + static_cast<uint32_t>(i * 4), out.Size());
        WriteGlyph(out, json_object_array_get_idx(glyphs, i));
        out.Align4();
    }
}

void WriteFonts(BuildContext& b) {
    json_object* fonts = Member(b.manifest, "fonts");
    if (fonts == nullptr) return;
    Writer& out = b.out;
    const size_t count = ArrayLength(fonts, "fonts");
    const uint32_t lengthAt = out.BeginChunk(chunktag::kFONT);
    out.U32(static_cast<uint32_t>(count));
    const uint32_t table = out.Size();
    out.Zeros(static_cast<uint32_t>(count * 4));
    for (size_t i = 0; i < count; ++i) {
        json_object* font = json_object_array_get_idx(fonts, i);
        if (font == nullptr) continue; // an empty slot
        out.Patch32(table + static_cast<uint32_t>(i * 4), out.Size());
        WriteFont(b, font);
    }
    out.EndChunk(lengthAt);
}

json_object* DumpGlyph(Reader& r, uint64_t at) {
    json_object* glyph = json_object_new_object();
    Add(glyph, "char", Int(r.U16(at)));
    for (size_t f = 0; f < std::size(kGlyphFields); ++f)
        Add(glyph, kGlyphFields[f], Int(static_cast<int16_t>(r.U16(at + 2 + f * 2))));
    const int16_t pairs = static_cast<int16_t>(r.U16(at + 16));
    if (pairs > 0) {
        json_object* kerning = json_object_new_array();
        Add(glyph, "kerning", kerning);
        for (int16_t k = 0; k < pairs; ++k) {
            json_object* pair = json_object_new_array();
            json_object_array_add(pair, Int(static_cast<int16_t>(r.U16(at + 18 + k * 4))));
            json_object_array_add(pair, Int(static_cast<int16_t>(r.U16(at + 20 + k * 4))));
            json_object_array_add(kerning, pair);
        }
    }
    return glyph;
}

json_object* DumpFonts(DumpChunk& c) {
    Reader& r = c.r;
    const bool current = c.version >= kCurrentLayoutVersion;
    return DumpRecords(c, "fonts", [&](json_object* item, uint64_t at) {
        Add(item, "name", r.Text(r.U32(at)));
        Add(item, "face", r.Text(r.U32(at + 4)));
        Add(item, "size", current ? json_object_new_double(r.F32(at + 8)) : Int(r.S32(at + 8)));
        Add(item, "bold", json_object_new_boolean(r.U32(at + 12) != 0));
        Add(item, "italic", json_object_new_boolean(r.U32(at + 16) != 0));
        const uint32_t range = r.U32(at + 20);
        Add(item, "first", Int(range & 0xFFFFu));
        Add(item, "charset", Int((range >> 16) & 0xFFu));
        if ((range >> 24) != 0) Add(item, "antialias", Int(static_cast<int32_t>(range >> 24) - 1));
        Add(item, "last", Int(r.S32(at + 24)));
        const uint32_t page = r.U32(at + kPageEntryOffset);
        if (page != 0) Add(item, "page", DumpPageEntry(r, page));
        Add(item, "scale_x", json_object_new_double(r.F32(at + 32)));
        Add(item, "scale_y", json_object_new_double(r.F32(at + 36)));
        uint64_t list = at + 40;
        if (current) {
            Add(item, "ascender_offset", Int(r.S32(at + 40)));
            Add(item, "ascender", Int(r.S32(at + 44)));
            Add(item, "sdf_spread", Int(r.S32(at + 48)));
            Add(item, "line_height", Int(r.S32(at + 52)));
            list = at + 56;
        }
        const uint32_t count = r.U32(list);
        if (!r.Has(list + 4, uint64_t{count} * 4)) throw std::out_of_range("glyph list past the file");
        json_object* glyphs = json_object_new_array();
        Add(item, "glyphs", glyphs);
        for (uint32_t g = 0; g < count; ++g)
            json_object_array_add(glyphs, DumpGlyph(r, r.U32(list + 4 + uint64_t{g} * 4)));
    });
}

} // namespace

const ChunkRow kFontsRow{chunktag::kFONT, &WriteFonts, &DumpFonts};

} // namespace datawin
