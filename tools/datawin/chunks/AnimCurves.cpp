// The animation curve chunk (ACRV): a word the runner does not read (0), the
// curve count and one file offset per curve (0 for an empty slot). A curve
// record: name, a word not read (0), the channel count, then per channel its
// name, type, iterations, point count and the points, six floats each
// (posx, value, in-handle x and y, out-handle x and y).
#include "ChunkRows.h"

namespace datawin {

namespace {

// A point: a list of two numbers (the handles 0) or six.
void WritePoint(Writer& out, json_object* point) {
    // Two numbers give only position and value, but the loop still writes six floats so that each
    // point keeps its fixed 24 bytes: [0.5, 1] becomes 0.5, 1, 0, 0, 0, 0.
    const size_t count = ArrayLength(point, "points");
    if (count != 2 && count != 6) Fail("a curve point is a list of 2 or 6 numbers");
    for (size_t i = 0; i < 6; ++i) {
        json_object* value = i < count ? json_object_array_get_idx(point, i) : nullptr;
        // A null inside the list passes and is written as 0. Other types are refused because
        // json_object_get_double would quietly convert a string or a boolean.
        if (value != nullptr && !json_object_is_type(value, json_type_int) &&
            !json_object_is_type(value, json_type_double))
            Fail("a curve point is a list of 2 or 6 numbers");
        out.U32(FloatBits(value != nullptr ? json_object_get_double(value) : 0.0));
    }
}

} // namespace

// Starts at the channel count and leaves the curve's name and unread word to the caller. Without
// "channels" the count is 0 and nothing follows it; a channel without "points" likewise gets a
// point count of 0.
void WriteCurveChannels(BuildContext& b, json_object* curve) {
    Writer& out = b.out;
    json_object* channels = Member(curve, "channels");
    const size_t channelCount = channels != nullptr ? ArrayLength(channels, "channels") : 0;
    out.U32(static_cast<uint32_t>(channelCount));
    for (size_t h = 0; h < channelCount; ++h) {
        json_object* channel = json_object_array_get_idx(channels, h);
        out.Ref(b.Str(channel, "name"));
        out.U32(static_cast<uint32_t>(IntegerOr(channel, "type", 0)));
        out.U32(static_cast<uint32_t>(IntegerOr(channel, "iterations", 16)));
        json_object* points = Member(channel, "points");
        const size_t pointCount = points != nullptr ? ArrayLength(points, "points") : 0;
        out.U32(static_cast<uint32_t>(pointCount));
        for (size_t p = 0; p < pointCount; ++p)
            WritePoint(out, json_object_array_get_idx(points, p));
    }
}

// Reads what WriteCurveChannels writes, starting at the count that *at points to. On success *at
// moves just past the last channel: one channel with two points moves it 4 + 16 + 48 = 68 bytes.
// On a throw it keeps its old value. The caller owns the returned array.
json_object* DumpCurveChannels(Reader& r, uint64_t* at) {
    json_object* channels = json_object_new_array();
    const uint32_t channelCount = r.U32(*at);
    uint64_t next = *at + 4;
    for (uint32_t h = 0; h < channelCount; ++h) {
        json_object* channel = json_object_new_object();
        json_object_array_add(channels, channel);
        Add(channel, "name", r.Text(r.U32(next)));
        Add(channel, "type", Int(r.S32(next + 4)));
        Add(channel, "iterations", Int(r.S32(next + 8)));
        const uint32_t pointCount = r.U32(next + 12);
        next += 16;
        // Checked before the loop so that a corrupt count cannot start building points past the
        // file. The count is widened first because a 32-bit product with 24 could wrap and pass.
        if (!r.Has(next, uint64_t{pointCount} * 24)) {
            // The array has no parent until it is returned, so it has to be released here.
            json_object_put(channels);
            throw std::out_of_range("curve points past the file");
        }
        json_object* points = json_object_new_array();
        Add(channel, "points", points);
        for (uint32_t p = 0; p < pointCount; ++p, next += 24) {
            json_object* point = json_object_new_array();
            json_object_array_add(points, point);
            for (uint32_t k = 0; k < 6; ++k)
                json_object_array_add(point, json_object_new_double(r.F32(next + k * 4)));
        }
    }
    *at = next;
    return channels;
}

namespace {

void WriteAnimCurves(BuildContext& b) {
    json_object* curves = Member(b.manifest, "curves");
    // A missing list writes no chunk, while an empty one still writes a chunk with count 0.
    if (curves == nullptr) return;
    Writer& out = b.out;
    const size_t curveCount = ArrayLength(curves, "curves");
    const uint32_t lengthAt = out.BeginChunk(chunktag::kACRV);
    out.U32(0);
    out.U32(static_cast<uint32_t>(curveCount));
    // The table is reserved as zeros because an offset is known only when its record starts; the
    // curve at index 2 patches offsetsAt + 8.
    const uint32_t offsetsAt = out.Size();
    out.Zeros(static_cast<uint32_t>(curveCount * 4));
    for (size_t c = 0; c < curveCount; ++c) {
        json_object* curve = json_object_array_get_idx(curves, c);
        // The slot keeps its 0, so later curves keep their indices and the dump gives null here.
        if (curve == nullptr) continue;
        out.Patch32(offsetsAt + static_cast<uint32_t>(c * 4), out.Size());
        out.Ref(b.Str(curve, "name"));
        out.U32(0);
        WriteCurveChannels(b, curve);
    }
    out.EndChunk(lengthAt);
}

json_object* DumpAnimCurves(DumpChunk& c) {
    Reader& r = c.r;
    Owned owned(json_object_new_object());
    json_object* curves = json_object_new_array();
    Add(owned.get(), "curves", curves);
    // The count sits after the unread word, so the table is bounded by the length less 4, which a
    // shorter chunk could not give.
    if (c.length < 4) throw std::out_of_range("count past the chunk");
    const uint32_t count = CountedTable(r, c.body + 4, c.length - 4);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = r.U32(c.body + 8 + uint64_t{i} * 4);
        if (at == 0) {
            json_object_array_add(curves, nullptr);
            continue;
        }
        json_object* curve = json_object_new_object();
        json_object_array_add(curves, curve);
        Add(curve, "name", r.Text(r.U32(at)));
        uint64_t next = at + 8;
        Add(curve, "channels", DumpCurveChannels(r, &next));
    }
    return owned.release();
}

} // namespace

const ChunkRow kAnimCurvesRow{chunktag::kACRV, &WriteAnimCurves, &DumpAnimCurves};

} // namespace datawin
