// The sprite chunk (SPRT): a table of sprite records (0 for an empty slot).
// A record holds name, width, height, the box's left, right, bottom and top,
// transparent, smooth, preload, box mode, collision kind and the origin; then
// either the frame count and the frames' page entry offsets, or (count word
// -1) the extended header {version, kind, speed as a float, speed type, from
// version 2 a sequence offset, from version 3 a nine-slice offset} followed
// by the frame count and offsets; then the mask count and the masks back to
// back. A mask covers the box: (bottom - top + 1) rows of
// ((right - left + 1) + 7) / 8 bytes, the leftmost pixel in the top bit. The
// nine-slice block (four guides, enabled, five tile modes) follows the
// record's masks. Bitmap sprites (kind 0), vector sprites (kinds 1 and 3,
// from an extended header's "vector" block, VectorBlock.cpp) and skeleton
// sprites (kind 2: page entries, then the skeleton's JSON, atlas and page
// sizes from the "skeleton" block) are written.
//
// The manifest gives a mask as its rows, each a hex text of the row's bytes,
// or has the builder make the masks from the frames' pixels, read back from
// the texture pages: a pixel is solid when its alpha is not 0. A box left out
// is made from the frames too: the union of their opaque bounds, or the full
// image for box mode 1 and for a sprite that is not transparent.
#include "ChunkRows.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace datawin {

namespace {

constexpr uint32_t kRecordHead = 56; // the fields before the frame count word
constexpr int32_t kSequenceVersion = 2;
constexpr int64_t kSkeletonKind = 2;
constexpr int32_t kNineSliceVersion = 3;
constexpr int32_t kTileModes = 5;

// The box's fields in the order the record stores them.
constexpr const char* kBoxFields[] = {"left", "right", "bottom", "top"};
constexpr const char* kGuideFields[] = {"left", "top", "right", "bottom"};

struct MaskShape {
    int64_t rows;
    int64_t rowBytes;
};

MaskShape ShapeOf(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    return MaskShape{int64_t{bottom} - top + 1, (int64_t{right} - left + 1 + 7) / 8};
}

// One byte of alpha per pixel of the frame, rows top first.
using FrameAlpha = std::vector<uint8_t>;

// A frame's alpha, width x height: its page entry's region of the texture
// page, placed at the entry's offsets (a null entry draws nothing).
FrameAlpha AlphaOf(BuildContext& b, json_object* frame, int32_t width, int32_t height,
                   const std::string& where) {
    FrameAlpha alpha(static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0)), 0);
    if (frame == nullptr) return alpha;
    json_object* entry = json_object_array_get_idx(Member(b.manifest, "page_entries"),
                                                   static_cast<size_t>(Integer(frame, "frames")));
    const int64_t page = IntegerOr(entry, "texture", 0);
    if (page < 0 || static_cast<uint64_t>(page) >= b.pageImages.size() ||
        b.pageImages[static_cast<size_t>(page)].rgba.empty())
        Fail(where + ": the frames' pixels need texture page " + std::to_string(page) + " in \"textures\"");
    const PageImage& image = b.pageImages[static_cast<size_t>(page)];
    const int64_t x = IntegerOr(entry, "x", 0), y = IntegerOr(entry, "y", 0);
    const int64_t w = IntegerOr(entry, "width", 0), h = IntegerOr(entry, "height", 0);
    const int64_t dx = IntegerOr(entry, "x_offset", 0), dy = IntegerOr(entry, "y_offset", 0);
    for (int64_t row = 0; row < h; ++row)
        for (int64_t column = 0; column < w; ++column) {
            const int64_t px = x + column, py = y + row, fx = dx + column, fy = dy + row;
            if (px < 0 || py < 0 || px >= image.width || py >= image.height) continue;
            if (fx < 0 || fy < 0 || fx >= width || fy >= height) continue;
            alpha[static_cast<size_t>(fy * width + fx)] =
                image.rgba[static_cast<size_t>((py * image.width + px) * 4 + 3)];
        }
    return alpha;
}

// The box from the frames (left, right, bottom, top): the union of each
// frame's opaque bounds, a frame without any counting as 0, 0, 0, 0;
// 0, 0, 0, 0 without frames.
void BoxFromFrames(const std::vector<FrameAlpha>& frames, int32_t width, int32_t height, int32_t edges[4]) {
    if (frames.empty()) {
        std::fill(edges, edges + 4, 0);
        return;
    }
    int32_t left = width - 1, top = height - 1, right = 0, bottom = 0;
    for (const FrameAlpha& alpha : frames) {
        int32_t l = width, t = height, r = -1, btm = -1;
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                if (alpha[static_cast<size_t>(y * width + x)] != 0) {
                    l = std::min(l, x);
                    r = std::max(r, x);
                    t = std::min(t, y);
                    btm = std::max(btm, y);
                }
        if (r < 0) l = t = r = btm = 0;
        left = std::min(left, l);
        top = std::min(top, t);
        right = std::max(right, r);
        bottom = std::max(bottom, btm);
    }
    edges[0] = left;
    edges[1] = right;
    edges[2] = bottom;
    edges[3] = top;
}

// The masks of the box from the frames' alpha: one per frame, or one for
// every frame (their union) when shared.
std::vector<uint8_t> MasksFromFrames(const std::vector<FrameAlpha>& frames, int32_t width, int32_t height,
                                     const int32_t edges[4], bool shared, uint32_t* count) {
    const int32_t left = edges[0], right = edges[1], bottom = edges[2], top = edges[3];
    const MaskShape shape = ShapeOf(left, top, right, bottom);
    const auto maskBytes = static_cast<size_t>(shape.rows * shape.rowBytes);
    *count = frames.empty() ? 0 : shared ? 1 : static_cast<uint32_t>(frames.size());
    std::vector<uint8_t> bytes(maskBytes * *count, 0);
    for (size_t f = 0; f < frames.size(); ++f) {
        uint8_t* mask = bytes.data() + (shared ? 0 : f * maskBytes);
        for (int32_t y = std::max(top, 0); y <= bottom && y < height; ++y)
            for (int32_t x = std::max(left, 0); x <= right && x < width; ++x)
                if (frames[f][static_cast<size_t>(y * width + x)] != 0)
                    mask[(y - top) * shape.rowBytes + (x - left) / 8] |=
                        static_cast<uint8_t>(0x80u >> ((x - left) & 7));
    }
    return bytes;
}

std::vector<uint8_t> HexBytes(json_object* value, const std::string& where) {
    const std::string digits = Text(value, "masks");
    if (digits.size() % 2 != 0) Fail(where + ": a mask row must be whole bytes of hex");
    std::vector<uint8_t> bytes;
    for (size_t d = 0; d < digits.size(); d += 2) {
        char* end = nullptr;
        const std::string pair = digits.substr(d, 2);
        const unsigned long byte = std::strtoul(pair.c_str(), &end, 16);
        if (end != pair.c_str() + 2) Fail(where + ": a mask row is not hex");
        bytes.push_back(static_cast<uint8_t>(byte));
    }
    return bytes;
}

// Whether the masks are to be made from the frames' pixels ("shared" or
// "per_frame"); any other word fails.
bool MasksFromPixels(json_object* masks, const std::string& where) {
    if (masks == nullptr || !json_object_is_type(masks, json_type_string)) return false;
    const std::string word = json_object_get_string(masks);
    if (word == "none") return false;
    if (word != "shared" && word != "per_frame")
        Fail(where + ": \"masks\" must be \"none\", \"shared\", \"per_frame\" or a list of masks");
    return true;
}

// The masks of the manifest, rows checked against the box's shape.
std::vector<uint8_t> MaskBytes(json_object* masks, MaskShape shape, const std::string& where,
                               uint32_t* count) {
    std::vector<uint8_t> bytes;
    *count = 0;
    if (masks == nullptr || json_object_is_type(masks, json_type_string)) return bytes;
    const size_t listed = ArrayLength(masks, "masks");
    if (listed > 0 && (shape.rows <= 0 || shape.rowBytes <= 0)) Fail(where + ": masks need a box");
    for (size_t m = 0; m < listed; ++m) {
        json_object* rows = json_object_array_get_idx(masks, m);
        if (static_cast<int64_t>(ArrayLength(rows, "masks")) != shape.rows)
            Fail(where + ": a mask has one row per row of the box");
        for (size_t y = 0; y < static_cast<size_t>(shape.rows); ++y) {
            const std::vector<uint8_t> row = HexBytes(json_object_array_get_idx(rows, y), where);
            if (static_cast<int64_t>(row.size()) != shape.rowBytes)
                Fail(where + ": a mask row has " + std::to_string(shape.rowBytes) + " bytes");
            bytes.insert(bytes.end(), row.begin(), row.end());
        }
    }
    *count = static_cast<uint32_t>(listed);
    return bytes;
}

void WriteFrames(BuildContext& b, json_object* frames) {
    const size_t count = ArrayLength(frames, "frames");
    b.out.U32(static_cast<uint32_t>(count));
    for (size_t f = 0; f < count; ++f)
        b.out.U32(b.PageEntryOffset(json_object_array_get_idx(frames, f), "sprites"));
}

// A skeleton sprite's block after its page entries: version, a spare word,
// the JSON and atlas lengths; versions 0 and 1 a spare word and the page's
// width and height, versions 2 and 3 the page count; the JSON text, the
// atlas text, then (versions 2 and 3) per page its width, height and a spare
// word.
void WriteSkeletonBlock(Writer& out, json_object* skeleton, const std::string& where) {
    if (skeleton == nullptr) Fail(where + ": a skeleton sprite needs \"skeleton\"");
    const int64_t version = IntegerOr(skeleton, "version", 2);
    json_object* jsonMember = Member(skeleton, "json");
    KnownKeys(skeleton, {"json"}); // the skeleton's own keys are not the manifest's
    if (jsonMember == nullptr) Fail(where + ": a skeleton needs \"json\"");
    // The skeleton's JSON as a text, or written out from the object given.
    const std::string json =
        json_object_is_type(jsonMember, json_type_string)
            ? std::string(json_object_get_string(jsonMember))
            : std::string(json_object_to_json_string_ext(jsonMember, JSON_C_TO_STRING_PLAIN));
    json_object* atlasMember = Member(skeleton, "atlas");
    if (atlasMember == nullptr) Fail(where + ": a skeleton needs \"atlas\"");
    const std::string atlas = Text(atlasMember, "atlas");
    json_object* pages = version >= 2 ? Member(skeleton, "pages") : nullptr;
    const size_t pageCount = ArrayLength(pages, "pages");
    out.U32(static_cast<uint32_t>(version));
    out.U32(0);
    out.U32(static_cast<uint32_t>(json.size()));
    out.U32(static_cast<uint32_t>(atlas.size()));
    if (version <= 1) {
        out.U32(0);
        out.U32(static_cast<uint32_t>(IntegerOr(skeleton, "page_width", 0)));
        out.U32(static_cast<uint32_t>(IntegerOr(skeleton, "page_height", 0)));
    } else {
        out.U32(static_cast<uint32_t>(pageCount));
    }
    out.Bytes(std::vector<uint8_t>(json.begin(), json.end()));
    out.Bytes(std::vector<uint8_t>(atlas.begin(), atlas.end()));
    for (size_t p = 0; p < pageCount; ++p) {
        json_object* page = json_object_array_get_idx(pages, p);
        if (ArrayLength(page, "pages") != 2) Fail(where + ": a skeleton page is [width, height]");
        out.U32(static_cast<uint32_t>(Integer(json_object_array_get_idx(page, 0), "pages")));
        out.U32(static_cast<uint32_t>(Integer(json_object_array_get_idx(page, 1), "pages")));
        out.U32(0);
    }
    out.Align4();
}

void WriteRecord(BuildContext& b, json_object* sprite, size_t index) {
    const std::string where = "sprite " + std::to_string(index);
    Writer& out = b.out;
    const int32_t width = static_cast<int32_t>(IntegerOr(sprite, "width", 0));
    const int32_t height = static_cast<int32_t>(IntegerOr(sprite, "height", 0));
    json_object* box = Member(sprite, "bbox");
    json_object* frames = Member(sprite, "frames");
    json_object* maskMember = Member(sprite, "masks");
    const bool fullImage = IntegerOr(sprite, "bbox_mode", 0) == 1 || !FlagOr(sprite, "transparent", false);
    const bool pixelMasks = MasksFromPixels(maskMember, where);
    // The frames' pixels, read back when the box or the masks come from them.
    std::vector<FrameAlpha> alpha;
    if (pixelMasks || (box == nullptr && !fullImage))
        for (size_t f = 0; f < ArrayLength(frames, "frames"); ++f)
            alpha.push_back(AlphaOf(b, json_object_array_get_idx(frames, f), width, height, where));
    int32_t edges[std::size(kBoxFields)];
    if (box != nullptr) {
        for (size_t k = 0; k < std::size(kBoxFields); ++k)
            edges[k] = static_cast<int32_t>(IntegerOr(box, kBoxFields[k], 0));
    } else if (fullImage) {
        const int32_t full[] = {0, width - 1, height - 1, 0};
        std::copy(std::begin(full), std::end(full), edges);
    } else {
        BoxFromFrames(alpha, width, height, edges);
    }
    out.Ref(b.Str(sprite, "name"));
    out.U32(static_cast<uint32_t>(width));
    out.U32(static_cast<uint32_t>(height));
    for (const int32_t edge : edges)
        out.U32(static_cast<uint32_t>(edge));
    for (const char* flag : {"transparent", "smooth", "preload"})
        out.U32(FlagOr(sprite, flag, false) ? 1 : 0);
    out.U32(static_cast<uint32_t>(IntegerOr(sprite, "bbox_mode", 0)));
    out.U32(static_cast<uint32_t>(IntegerOr(sprite, "collision_kind", 0)));
    json_object* origin = Member(sprite, "origin");
    if (origin != nullptr && ArrayLength(origin, "origin") != 2) Fail(where + ": \"origin\" is [x, y]");
    for (size_t axis = 0; axis < 2; ++axis)
        out.U32(origin != nullptr
                    ? static_cast<uint32_t>(Integer(json_object_array_get_idx(origin, axis), "origin"))
                    : 0);

    json_object* extended = Member(sprite, "extended");
    uint32_t nineSliceAt = 0;
    if (extended != nullptr) {
        const int64_t version = IntegerOr(extended, "version", 1);
        const int64_t kind = IntegerOr(extended, "kind", 0);
        if (kind < 0 || kind > 3) Fail(where + ": sprite kinds are 0 to 3");
        out.U32(0xFFFFFFFFu);
        out.U32(static_cast<uint32_t>(version));
        out.U32(static_cast<uint32_t>(kind));
        out.U32(FloatBits(NumberOr(extended, "speed", 30.0)));
        out.U32(static_cast<uint32_t>(IntegerOr(extended, "speed_type", 0)));
        KnownKeys(extended, {"sequence"}); // not in headers before its version
        if (version >= kSequenceVersion) out.U32(static_cast<uint32_t>(IntegerOr(extended, "sequence", 0)));
        if (version >= kNineSliceVersion) {
            nineSliceAt = out.Size();
            out.U32(0); // patched below when there are settings
        }
        if (kind == kSkeletonKind) {
            WriteFrames(b, frames);
            WriteSkeletonBlock(out, Member(extended, "skeleton"), where);
            return;
        }
        if (kind != 0) {
            // The vector data: its format version (no page entries), then
            // the block; no record masks follow.
            json_object* vector = Member(extended, "vector");
            if (vector == nullptr) Fail(where + ": a vector sprite needs \"vector\"");
            if (kind == 1) {
                const int64_t format = IntegerOr(vector, "version", 8);
                out.U32(static_cast<uint32_t>(format));
                if (format >= 8) out.U32(0);
                WriteVectorBlock(out, vector);
            } else {
                out.U32(0);
                WriteSvgBlock(out, vector);
            }
            return;
        }
        WriteFrames(b, frames);
    } else if (ArrayLength(frames, "frames") == 0) {
        out.U32(0); // the count word 0: the count follows
        out.U32(0);
    } else {
        WriteFrames(b, frames);
    }
    uint32_t maskCount = 0;
    const MaskShape shape = ShapeOf(edges[0], edges[3], edges[1], edges[2]);
    if (pixelMasks && (shape.rows <= 0 || shape.rowBytes <= 0)) Fail(where + ": masks need a box");
    const bool shared = pixelMasks && std::string(json_object_get_string(maskMember)) == "shared";
    const std::vector<uint8_t> masks = pixelMasks
                                           ? MasksFromFrames(alpha, width, height, edges, shared, &maskCount)
                                           : MaskBytes(maskMember, shape, where, &maskCount);
    out.U32(maskCount);
    out.Bytes(masks);
    out.Align4();

    json_object* nine = extended != nullptr ? Member(extended, "nine_slice") : nullptr;
    if (nine == nullptr) return;
    if (nineSliceAt == 0) Fail(where + ": \"nine_slice\" needs version 3");
    out.Patch32(nineSliceAt, out.Size());
    for (const char* guide : kGuideFields)
        out.U32(static_cast<uint32_t>(IntegerOr(nine, guide, 0)));
    out.U32(FlagOr(nine, "enabled", false) ? 1 : 0);
    json_object* modes = Member(nine, "modes");
    const size_t given = ArrayLength(modes, "modes");
    if (given != 0 && given != kTileModes) Fail(where + ": \"modes\" lists the five tile modes");
    for (size_t m = 0; m < kTileModes; ++m)
        out.U32(given != 0 ? static_cast<uint32_t>(Integer(json_object_array_get_idx(modes, m), "modes"))
                           : 0);
}

void WriteSprites(BuildContext& b) {
    json_object* sprites = Member(b.manifest, "sprites");
    if (sprites == nullptr) return;
    Writer& out = b.out;
    const size_t count = ArrayLength(sprites, "sprites");
    const uint32_t lengthAt = out.BeginChunk(chunktag::kSPRT);
    out.U32(static_cast<uint32_t>(count));
    const uint32_t table = out.Size();
    out.Zeros(static_cast<uint32_t>(count * 4));
    for (size_t i = 0; i < count; ++i) {
        json_object* sprite = json_object_array_get_idx(sprites, i);
        if (sprite == nullptr) continue; // an empty slot
        out.Patch32(table + static_cast<uint32_t>(i * 4), out.Size());
        WriteRecord(b, sprite, i);
    }
    out.EndChunk(lengthAt);
}

// The frame count at `at` and the page entries it names, by index.
json_object* DumpFrames(Reader& r, uint64_t* at) {
    const uint32_t count = r.U32(*at);
    *at += 4;
    if (!r.Has(*at, uint64_t{count} * 4)) throw std::out_of_range("sprite frames past the file");
    json_object* list = json_object_new_array();
    for (uint32_t f = 0; f < count; ++f) {
        const uint32_t page = r.U32(*at + uint64_t{f} * 4);
        json_object_array_add(list, page != 0 ? Int(PageEntryIndex(r, page)) : nullptr);
    }
    *at += uint64_t{count} * 4;
    return list;
}

json_object* DumpMasks(Reader& r, uint64_t at, MaskShape shape) {
    const uint32_t count = r.U32(at);
    Owned list(json_object_new_array());
    if (count == 0) return list.release();
    if (shape.rows <= 0 || shape.rowBytes <= 0) throw std::out_of_range("sprite masks with an empty box");
    const uint64_t maskBytes = static_cast<uint64_t>(shape.rows) * static_cast<uint64_t>(shape.rowBytes);
    if (maskBytes > UINT64_MAX / count || !r.Has(at + 4, maskBytes * count))
        throw std::out_of_range("sprite masks past the file");
    at += 4;
    for (uint32_t m = 0; m < count; ++m) {
        json_object* rows = json_object_new_array();
        json_object_array_add(list.get(), rows);
        for (int64_t y = 0; y < shape.rows; ++y) {
            std::string hex;
            for (int64_t x = 0; x < shape.rowBytes; ++x) {
                char pair[3];
                std::snprintf(pair, sizeof pair, "%02x", r.U8(at++));
                hex += pair;
            }
            json_object_array_add(rows, json_object_new_string(hex.c_str()));
        }
    }
    return list.release();
}

json_object* DumpNineSlice(Reader& r, uint64_t at) {
    Owned nine(json_object_new_object());
    for (const char* guide : kGuideFields) {
        Add(nine.get(), guide, Int(r.S32(at)));
        at += 4;
    }
    Add(nine.get(), "enabled", json_object_new_boolean(r.U32(at) != 0));
    json_object* modes = json_object_new_array();
    Add(nine.get(), "modes", modes);
    for (int32_t m = 0; m < kTileModes; ++m)
        json_object_array_add(modes, Int(r.S32(at + 4 + uint64_t(m) * 4)));
    return nine.release();
}

std::string Bytes(Reader& r, uint64_t at, uint32_t length) {
    if (!r.Has(at, length)) throw std::out_of_range("skeleton text past the file");
    std::string text(length, '\0');
    for (uint32_t i = 0; i < length; ++i)
        text[i] = static_cast<char>(r.U8(at + i));
    return text;
}

json_object* DumpSkeletonBlock(Reader& r, uint64_t at) {
    Owned skeleton(json_object_new_object());
    const int32_t version = r.S32(at);
    const uint32_t jsonLength = r.U32(at + 8), atlasLength = r.U32(at + 12);
    Add(skeleton.get(), "version", Int(version));
    at += 16;
    int32_t pageCount = 0;
    if (version <= 1) {
        Add(skeleton.get(), "page_width", Int(r.S32(at + 4)));
        Add(skeleton.get(), "page_height", Int(r.S32(at + 8)));
        at += 12;
    } else {
        pageCount = r.S32(at);
        at += 4;
    }
    Add(skeleton.get(), "json", json_object_new_string(Bytes(r, at, jsonLength).c_str()));
    Add(skeleton.get(), "atlas", json_object_new_string(Bytes(r, at + jsonLength, atlasLength).c_str()));
    at += uint64_t{jsonLength} + atlasLength;
    if (version >= 2) {
        json_object* pages = json_object_new_array();
        Add(skeleton.get(), "pages", pages);
        for (int32_t p = 0; p < pageCount; ++p) {
            json_object* page = json_object_new_array();
            json_object_array_add(page, Int(r.S32(at)));
            json_object_array_add(page, Int(r.S32(at + 4)));
            json_object_array_add(pages, page);
            at += 12;
        }
    }
    return skeleton.release();
}

json_object* DumpSprites(DumpChunk& c) {
    Reader& r = c.r;
    return DumpRecords(c, "sprites", [&](json_object* item, uint64_t record) {
        Add(item, "name", r.Text(r.U32(record)));
        Add(item, "width", Int(r.S32(record + 4)));
        Add(item, "height", Int(r.S32(record + 8)));
        json_object* box = json_object_new_object();
        Add(item, "bbox", box);
        int32_t edges[std::size(kBoxFields)];
        for (size_t k = 0; k < std::size(kBoxFields); ++k) {
            edges[k] = r.S32(record + 12 + k * 4);
            Add(box, kBoxFields[k], Int(edges[k]));
        }
        Add(item, "transparent", json_object_new_boolean(r.U32(record + 28) != 0));
        Add(item, "smooth", json_object_new_boolean(r.U32(record + 32) != 0));
        Add(item, "preload", json_object_new_boolean(r.U32(record + 36) != 0));
        Add(item, "bbox_mode", Int(r.S32(record + 40)));
        Add(item, "collision_kind", Int(r.S32(record + 44)));
        json_object* origin = json_object_new_array();
        Add(item, "origin", origin);
        json_object_array_add(origin, Int(r.S32(record + 48)));
        json_object_array_add(origin, Int(r.S32(record + 52)));
        const int32_t count = r.S32(record + kRecordHead);
        uint64_t at = record + kRecordHead;
        if (count == -1) {
            json_object* extended = json_object_new_object();
            Add(item, "extended", extended);
            const int32_t version = r.S32(at + 4);
            const int32_t kind = r.S32(at + 8);
            Add(extended, "version", Int(version));
            Add(extended, "kind", Int(kind));
            Add(extended, "speed", json_object_new_double(r.F32(at + 12)));
            Add(extended, "speed_type", Int(r.S32(at + 16)));
            at += 20;
            if (version >= kSequenceVersion) {
                const uint32_t sequence = r.U32(at);
                if (sequence != 0) Add(extended, "sequence", Int(sequence));
                at += 4;
            }
            if (version >= kNineSliceVersion) {
                const uint32_t nine = r.U32(at);
                if (nine != 0) Add(extended, "nine_slice", DumpNineSlice(r, nine));
                at += 4;
            }
            if (kind == kSkeletonKind) {
                Add(item, "frames", DumpFrames(r, &at));
                Add(extended, "skeleton", DumpSkeletonBlock(r, at));
                return;
            }
            // Other kinds carry data the builder does not write.
            if (kind != 0) return;
        } else if (count > 0) {
            // The count word is the frame count; the offsets follow it.
        } else {
            at += 4; // the count word 0: the count follows
        }
        Add(item, "frames", DumpFrames(r, &at));
        Add(item, "masks", DumpMasks(r, at, ShapeOf(edges[0], edges[3], edges[1], edges[2])));
    });
}

} // namespace

const ChunkRow kSpritesRow{chunktag::kSPRT, &WriteSprites, &DumpSprites};

} // namespace datawin
