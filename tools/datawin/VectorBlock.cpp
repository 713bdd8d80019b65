// The vector sprite block (the data of kind-1 sprites and of .vvs files, and
// the kind-3 picture) written from its JSON form, which mirrors the block:
//
//   {"version": 8, "jpeg_tables": "hex", "items": [
//      {"type": 1, "id": 1, "bounds": [4 ints], "groups": [GROUP...]},
//      {"type": 2, "id": 2, "kind": 6, "width": w, "height": h,
//       "data": "hex", "alpha": "hex", "palette": "hex"} (or "page_entry")],
//    "bounds": [min x, max x, min y, max y] (twentieths of a pixel),
//    "frames": [{"bounds": [4], "items": [{"shape": 0, "depth": 1,
//       "clip_depth": 0, "multipliers": [r, g, b, a], "adds": [r, g, b, a],
//       "bounds": [4], "matrix": [a, b, tx, c, d, ty]}]}],
//    "masks": ["hex run-length bytes"...], "mask_size": [w, h]}
//   GROUP: {"fills": [{"type": 1, "colour": c} | {"type": 2, "kind": 0,
//       "page_entry": -1, "matrix": [6], "records": [[ratio, colour]...]} |
//       {"type": 3, "kind": 0, "bitmap": id, "matrix": [6]}],
//     "lines": [colour...], "subshapes": [{"fill": 0, "line": -1,
//       "fill_points": [x, y...], "pairs": [...], "fill_triangles": [...],
//       "line_points": [...], "line_triangles": [...], "fill_edges": [...],
//       "fill_offsets": [...], "line_edges": [...], "line_offsets": [...]}]}
//
// The multipliers default to 256 each (no change), the matrix to identity.
// The kind-3 form has "bounds" in pixels, "groups" and the masks.
#include "DataWin.h"

#include "BuildContext.h"

#include <json-c/json.h>

namespace datawin {

namespace {

// Decodes two hex digits to a byte, so "ff0a" gives 255, 10. A missing value gives no bytes, which
// lets callers treat an absent member as an empty one. An odd digit count fails before anything is
// decoded.
std::vector<uint8_t> Hex(json_object* value, const char* what) {
    std::vector<uint8_t> bytes;
    if (value == nullptr) return bytes;
    const std::string text = Text(value, what);
    if (text.size() % 2 != 0) Fail(std::string("\"") + what + "\" is an even count of hex digits");
    for (size_t i = 0; i < text.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Callers write the length word first, from the unpadded size. The padding is therefore not
// counted, and a reader has to round the length up to reach the next field.
void PaddedBytes(Writer& out, const std::vector<uint8_t>& bytes) {
    out.Bytes(bytes);
    out.Align4();
}

// Writes exactly count words, each the bits of a 32-bit float. A missing or empty list takes the
// whole fallback, a null element only its own place in it; any other length fails. The fallback
// must hold at least count values.
void Floats(Writer& out, json_object* list, size_t count, const char* what, const double* fallback) {
    const size_t given = ArrayLength(list, what);
    if (given != 0 && given != count) Fail(std::string("\"") + what + "\" has the wrong length");
    for (size_t i = 0; i < count; ++i) {
        json_object* v = given != 0 ? json_object_array_get_idx(list, i) : nullptr;
        out.U32(FloatBits(v != nullptr ? json_object_get_double(v) : fallback[i]));
    }
}

// The integer counterpart of Floats, with the same length rule, but the fallback replaces only a
// missing or empty list: a null element goes to Integer like any other. Negative values are stored
// as two's complement, so -1 becomes 0xFFFFFFFF.
void Ints(Writer& out, json_object* list, size_t count, const char* what, const int64_t* fallback) {
    const size_t given = ArrayLength(list, what);
    if (given != 0 && given != count) Fail(std::string("\"") + what + "\" has the wrong length");
    for (size_t i = 0; i < count; ++i)
        out.U32(static_cast<uint32_t>(given != 0 ? Integer(json_object_array_get_idx(list, i), what)
                                                 : fallback[i]));
}

// In the order a, b, tx, c, d, ty, so the ones stand at places 0 and 4.
constexpr double kIdentity[6] = {1, 0, 0, 0, 1, 0};
// Longer than the four values the bounds take from it; it must not become shorter than the largest
// count passed with it.
constexpr double kZeros[6] = {0, 0, 0, 0, 0, 0};
constexpr int64_t kZeroInts[4] = {0, 0, 0, 0};
constexpr int64_t kFullMultipliers[4] = {256, 256, 256, 256};

// The arrays of a subshape by key, with the words per element.
struct ArrayKey {
    const char* key;
    // The list in the JSON is flat; its length must be a multiple of this, and the file's count
    // word is the length divided by it.
    size_t per;
    // True stores the elements as float bits, false as integers.
    bool floats;
};
// The order is the file's order, and the versions take a prefix of it: the first five at every
// version, the fill edges and offsets from version 5, the line edges and offsets from version 6.
// Reordering the rows changes both the layout and what older versions contain.
constexpr ArrayKey kSubshapeArrays[9] = {
    {"fill_points", 2, true},  {"pairs", 2, false},          {"fill_triangles", 3, false},
    {"line_points", 2, true},  {"line_triangles", 3, false}, {"fill_edges", 2, false},
    {"fill_offsets", 2, true}, {"line_edges", 2, false},     {"line_offsets", 2, true},
};

// Writes the group count, then for each group its three counts followed by the fills, lines and
// subshapes themselves. The version decides whether a gradient has a page entry word and how many
// arrays a subshape has, so it must be the version the block declares.
void WriteGroups(Writer& out, json_object* groups, int64_t version) {
    const size_t count = ArrayLength(groups, "groups");
    out.U32(static_cast<uint32_t>(count));
    for (size_t g = 0; g < count; ++g) {
        json_object* group = json_object_array_get_idx(groups, g);
        json_object* fills = Member(group, "fills");
        json_object* lines = Member(group, "lines");
        json_object* subshapes = Member(group, "subshapes");
        out.U32(static_cast<uint32_t>(ArrayLength(fills, "fills")));
        out.U32(static_cast<uint32_t>(ArrayLength(lines, "lines")));
        out.U32(static_cast<uint32_t>(ArrayLength(subshapes, "subshapes")));
        for (size_t f = 0; f < ArrayLength(fills, "fills"); ++f) {
            json_object* fill = json_object_array_get_idx(fills, f);
            const int64_t type = IntegerOr(fill, "type", 1);
            // The type word tells a reader which body follows, as the three bodies differ in
            // length. A type other than 1, 2 or 3 gets this word and no body.
            out.U32(static_cast<uint32_t>(type));
            if (type == 1) {
                out.U32(static_cast<uint32_t>(IntegerOr(fill, "colour", 0)));
            } else if (type == 2) {
                out.U32(static_cast<uint32_t>(IntegerOr(fill, "kind", 0)));
                // Below version 8 the word is left out altogether, not written as -1, so the
                // matrix then follows the kind directly.
                if (version >= 8) out.U32(static_cast<uint32_t>(IntegerOr(fill, "page_entry", -1)));
                Floats(out, Member(fill, "matrix"), 6, "matrix", kIdentity);
                // Twelve zero bytes after the six floats bring the matrix to 36 bytes. Bitmap
                // fills and frame items store theirs the same way.
                out.Zeros(12);
                json_object* records = Member(fill, "records");
                out.U32(static_cast<uint32_t>(ArrayLength(records, "records")));
                for (size_t r = 0; r < ArrayLength(records, "records"); ++r) {
                    json_object* record = json_object_array_get_idx(records, r);
                    if (ArrayLength(record, "record") != 2) Fail("a gradient record is [ratio, colour]");
                    out.U32(static_cast<uint32_t>(Integer(json_object_array_get_idx(record, 0), "ratio")));
                    out.U32(static_cast<uint32_t>(Integer(json_object_array_get_idx(record, 1), "colour")));
                }
            } else if (type == 3) {
                out.U32(static_cast<uint32_t>(IntegerOr(fill, "kind", 0)));
                out.U32(static_cast<uint32_t>(IntegerOr(fill, "bitmap", 0)));
                Floats(out, Member(fill, "matrix"), 6, "matrix", kIdentity);
                out.Zeros(12);
            }
        }
        for (size_t l = 0; l < ArrayLength(lines, "lines"); ++l)
            out.U32(static_cast<uint32_t>(Integer(json_object_array_get_idx(lines, l), "lines")));
        for (size_t s = 0; s < ArrayLength(subshapes, "subshapes"); ++s) {
            json_object* sub = json_object_array_get_idx(subshapes, s);
            out.U32(0);
            // A subshape without a fill or a line stores 0xFFFFFFFF for it, since 0 is a valid
            // index.
            out.U32(static_cast<uint32_t>(IntegerOr(sub, "fill", -1)));
            out.U32(static_cast<uint32_t>(IntegerOr(sub, "line", -1)));
            // Version 8 gives nine arrays, version 5 seven and version 4 five. Keys beyond the
            // limit are not read, so their data is silently absent from an older block.
            const size_t countWords = version >= 6 ? 9 : version >= 5 ? 7 : 5;
            for (size_t a = 0; a < countWords; ++a) {
                // n counts single numbers, not elements: six numbers in "fill_points" are stored
                // as a count of 3, while seven fail.
                const size_t n = ArrayLength(Member(sub, kSubshapeArrays[a].key), kSubshapeArrays[a].key);
                if (n % kSubshapeArrays[a].per != 0)
                    Fail(std::string(kSubshapeArrays[a].key) + " is not whole");
                out.U32(static_cast<uint32_t>(n / kSubshapeArrays[a].per));
            }
            // All the counts come before the first array, hence a second pass. It must cover the
            // same arrays in the same order as the first, or the counts would describe the wrong
            // data.
            for (size_t a = 0; a < countWords; ++a) {
                json_object* list = Member(sub, kSubshapeArrays[a].key);
                for (size_t i = 0; i < ArrayLength(list, kSubshapeArrays[a].key); ++i) {
                    json_object* v = json_object_array_get_idx(list, i);
                    if (kSubshapeArrays[a].floats)
                        out.U32(FloatBits(json_object_get_double(v)));
                    else
                        out.U32(static_cast<uint32_t>(Integer(v, kSubshapeArrays[a].key)));
                }
            }
        }
    }
}

// Writes count, size and mask bytes in one run, as the kind-3 picture needs them. WriteVectorBlock
// cannot use it, because there the frames stand between the size and the bytes.
void WriteMasks(Writer& out, json_object* block) {
    json_object* masks = Member(block, "masks");
    json_object* size = Member(block, "mask_size");
    const int64_t none[2] = {0, 0};
    out.U32(static_cast<uint32_t>(ArrayLength(masks, "masks")));
    Ints(out, size, 2, "mask_size", none);
    for (size_t m = 0; m < ArrayLength(masks, "masks"); ++m) {
        const std::vector<uint8_t> bytes = Hex(json_object_array_get_idx(masks, m), "masks");
        out.U32(static_cast<uint32_t>(bytes.size()));
        PaddedBytes(out, bytes);
    }
}

} // namespace

// Writes the version header, the items, the frame count, bounds, mask count and mask size, then
// the frames and last the mask bytes. Nothing is patched afterwards, so each count has to be
// written ahead of what it counts.
void WriteVectorBlock(Writer& out, json_object* block) {
    const int64_t version = IntegerOr(block, "version", 8);
    const std::vector<uint8_t> tables = Hex(Member(block, "jpeg_tables"), "jpeg_tables");
    // Version 4 without tables is a single zero word. Otherwise the top bit marks that a version
    // word follows and the lower bits hold the table size: 16 bytes of tables at version 8 give
    // 0x80000010, then 8.
    if (version == 4 && tables.empty()) {
        out.U32(0);
    } else {
        out.U32(0x80000000u | static_cast<uint32_t>(tables.size()));
        out.U32(static_cast<uint32_t>(version));
        PaddedBytes(out, tables);
    }
    json_object* items = Member(block, "items");
    out.U32(static_cast<uint32_t>(ArrayLength(items, "items")));
    for (size_t i = 0; i < ArrayLength(items, "items"); ++i) {
        json_object* item = json_object_array_get_idx(items, i);
        const int64_t type = IntegerOr(item, "type", 1);
        out.U32(static_cast<uint32_t>(type));
        // An item without an id gets its position in the list, counted from 0.
        out.U32(static_cast<uint32_t>(IntegerOr(item, "id", static_cast<int64_t>(i))));
        if (type == 1) {
            Ints(out, Member(item, "bounds"), 4, "bounds", kZeroInts);
            WriteGroups(out, Member(item, "groups"), version);
        } else if (type == 2) {
            out.U32(static_cast<uint32_t>(IntegerOr(item, "kind", 6)));
            out.U32(static_cast<uint32_t>(IntegerOr(item, "width", 0)));
            out.U32(static_cast<uint32_t>(IntegerOr(item, "height", 0)));
            // Before version 8 a picture carries its own bytes; from 8 on it only names a page
            // entry, and "data", "alpha" and "palette" are not read.
            if (version < 8) {
                const std::vector<uint8_t> data = Hex(Member(item, "data"), "data");
                const std::vector<uint8_t> alpha = Hex(Member(item, "alpha"), "alpha");
                const std::vector<uint8_t> palette = Hex(Member(item, "palette"), "palette");
                out.U32(static_cast<uint32_t>(data.size()));
                out.U32(static_cast<uint32_t>(alpha.size()));
                out.U32(static_cast<uint32_t>(palette.size()));
                // The three runs follow each other without gaps and only the end is padded: 5, 3
                // and 2 bytes make 10, padded to 12. A reader finds the alpha and palette from the
                // sizes above.
                out.Bytes(data);
                out.Bytes(alpha);
                PaddedBytes(out, palette);
            } else {
                out.U32(static_cast<uint32_t>(IntegerOr(item, "page_entry", -1)));
            }
        }
    }
    out.U32(0);
    json_object* frames = Member(block, "frames");
    out.U32(static_cast<uint32_t>(ArrayLength(frames, "frames")));
    Floats(out, Member(block, "bounds"), 4, "bounds", kZeros);
    json_object* masks = Member(block, "masks");
    json_object* size = Member(block, "mask_size");
    const int64_t none[2] = {0, 0};
    // Only the count and size stand here; the bytes of each mask follow after the last frame.
    out.U32(static_cast<uint32_t>(ArrayLength(masks, "masks")));
    Ints(out, size, 2, "mask_size", none);
    for (size_t f = 0; f < ArrayLength(frames, "frames"); ++f) {
        json_object* frame = json_object_array_get_idx(frames, f);
        json_object* shown = Member(frame, "items");
        out.U32(static_cast<uint32_t>(ArrayLength(shown, "items")));
        Floats(out, Member(frame, "bounds"), 4, "bounds", kZeros);
        for (size_t d = 0; d < ArrayLength(shown, "items"); ++d) {
            json_object* item = json_object_array_get_idx(shown, d);
            const int64_t shape = IntegerOr(item, "shape", -1);
            // The flag word says whether the item names a shape. Shape 0 gives 1, 0; a missing
            // shape gives 0, 0xFFFFFFFF.
            out.U32(shape >= 0 ? 1 : 0);
            out.U32(static_cast<uint32_t>(shape));
            // The default depth counts from 1, so items without one are numbered 1, 2, 3 in list
            // order.
            out.U32(static_cast<uint32_t>(IntegerOr(item, "depth", static_cast<int64_t>(d) + 1)));
            out.U32(static_cast<uint32_t>(IntegerOr(item, "clip_depth", 0)));
            // Multipliers and adds are given red, green, blue, alpha; the
            // block holds them blue, green, red, alpha.
            for (const char* key : {"multipliers", "adds"}) {
                // A scratch writer takes the four words in the given order, so that they can be
                // read back by byte offset and swapped: 10, 20, 30, 40 is stored as 30, 20, 10,
                // 40.
                Writer rgba;
                Ints(rgba, Member(item, key), 4, key, key[0] == 'm' ? kFullMultipliers : kZeroInts);
                for (const uint32_t at : {8u, 4u, 0u, 12u})
                    out.U32(rgba.Read32(at));
            }
            Floats(out, Member(item, "bounds"), 4, "bounds", kZeros);
            Floats(out, Member(item, "matrix"), 6, "matrix", kIdentity);
            out.Zeros(12);
        }
    }
    for (size_t m = 0; m < ArrayLength(masks, "masks"); ++m) {
        const std::vector<uint8_t> bytes = Hex(json_object_array_get_idx(masks, m), "masks");
        out.U32(static_cast<uint32_t>(bytes.size()));
        PaddedBytes(out, bytes);
    }
}

// The block's own "version" is not read: the groups are written in the version 8 layout, with the
// gradient's page entry word and all nine subshape arrays.
void WriteSvgBlock(Writer& out, json_object* block) {
    out.U32(0);
    Floats(out, Member(block, "bounds"), 4, "bounds", kZeros);
    WriteGroups(out, Member(block, "groups"), 8);
    WriteMasks(out, block);
}

std::vector<uint8_t> VectorBlockFromJson(const std::string& json, bool svg) {
    // The pointer is also null for a text that is just the JSON value null, which is refused the
    // same way.
    json_object* root = json_tokener_parse(json.c_str());
    if (root == nullptr) Fail("the vector block is not JSON");
    Writer out;
    try {
        svg ? WriteSvgBlock(out, root) : WriteVectorBlock(out, root);
    } catch (...) {
        // The tree is owned here and the writers only borrow from it, so it has to be released on
        // the failing path too before the error goes on to the caller.
        json_object_put(root);
        throw;
    }
    json_object_put(root);
    return out.Data();
}

} // namespace datawin
