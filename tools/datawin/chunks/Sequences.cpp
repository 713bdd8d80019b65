// The sequence chunk (SEQN): a word the runner does not read (0), the
// sequence count and one file offset per sequence (0 for a default one). A
// sequence record: name, loop mode, playback speed and its type, length, x
// and y origin, volume, the message keyframes, the tracks, the event
// functions ({event index, function name}) and the moment keyframes. A track
// record: its model name with a two-character prefix ("GM"), name,
// sub-type, traits, creation flag, the tag, resource and sub-track counts,
// the tags ({kind} or {0, target id}), the resources (a type name;
// "QXAnimCurve" is followed by a curve record), the sub-tracks, then (for
// tracks with keys) the keyframe section: an interpolation word for real,
// colour and audio-effect tracks, the keyframe count and the keyframes
// (frame, length, stretch, disabled, channel count, channel records).
#include "ChunkRows.h"

#include <cstring>

namespace datawin {

namespace {

// What a channel record holds after its channel number.
enum class Field { Int, Float, Text, Curve };

// One value of a channel record. WriteChannel and DumpChannel both walk the same rows, so a change
// to a row changes the written and the read layout together. The kind sets how many words the
// value takes: one for Int, Float and Text, at least two for Curve.
struct FieldRow {
    const char* key;
    Field kind;
    // Written when an Int key is absent; the other kinds do not use it when writing. DumpChannel
    // also takes a value above 0x7FFFFFFF as the sign that the word is unsigned.
    int64_t fallback;
};

// What the reader and writer need to know about a track model. The file does not describe this
// layout itself, so a wrong row shifts everything read after the first keyframe.
struct ModelRow {
    const char* model;
    // Whether a keyframe section follows the sub-tracks. Without it the record ends there, with
    // not even a zero count.
    bool keyed;
    // Whether an interpolation word comes before the keyframe count. It is looked at only when
    // keyed is true.
    bool parameter;
    // In file order, since the words carry no keys of their own.
    std::vector<FieldRow> fields;
};

// Built on the first call and never changed afterwards, so the row pointers FindModel hands out
// stay valid.
const std::vector<ModelRow>& Models() {
    static const std::vector<ModelRow> models = {
        {"RealTrack", true, true, {{"value", Field::Float, 0}, {"curve", Field::Curve, -1}}},
        {"GraphicTrack", true, false, {{"sprite", Field::Int, -1}}},
        {"InstanceTrack", true, false, {{"object", Field::Int, -1}}},
        {"ParticleTrack", true, false, {{"particle", Field::Int, -1}}},
        {"ColourTrack", true, true, {{"colour", Field::Int, 0xFFFFFFFF}, {"curve", Field::Curve, -1}}},
        {"SpriteFramesTrack", true, false, {{"image", Field::Int, 0}}},
        {"SequenceTrack", true, false, {{"sequence", Field::Int, -1}}},
        {"AudioTrack",
         true,
         false,
         {{"sound", Field::Int, -1}, {"emitter", Field::Int, -1}, {"mode", Field::Int, 0}}},
        {"TextTrack",
         true,
         false,
         {{"text", Field::Text, 0},
          {"wrap", Field::Int, 0},
          {"alignment", Field::Int, 0},
          {"font", Field::Int, -1}}},
        {"GroupTrack", false, false, {}},
        {"ClipMaskTrack", false, false, {}},
        {"ClipMask_Mask", false, false, {}},
        {"ClipMask_Subject", false, false, {}},
        {"StringTrack", true, false, {{"value", Field::Text, 0}}},
        {"BoolTrack", true, false, {{"value", Field::Int, 0}}},
        {"AudioEffectTrack", true, true, {{"value", Field::Float, 0}, {"curve", Field::Curve, -1}}},
    };
    return models;
}

// Looks for an exact, case-sensitive match on the name without its prefix. For an unknown name the
// result is null: WriteTrack then ends the record without keyframes, while DumpTrack throws.
const ModelRow* FindModel(const char* model) {
    for (const ModelRow& row : Models())
        if (model != nullptr && std::strcmp(row.model, model) == 0) return &row;
    return nullptr;
}

// The message and moment keyframes of a sequence record.
const std::vector<FieldRow> kMessageFields = {{"events", Field::Text, 0}};
const std::vector<FieldRow> kMomentFields = {{"event", Field::Text, 0}};

// A list that Member does not find counts as empty, so the writers put out a zero count and the
// reader still finds the next section in its place.
size_t Length(json_object* object, const char* key) {
    json_object* list = Member(object, key);
    return list != nullptr ? ArrayLength(list, key) : 0;
}

// Does not check that the list exists; callers take i from Length or ArrayLength of the same list.
// The element is borrowed from the manifest, and a JSON null in the list comes back as nullptr.
json_object* Item(json_object* object, const char* key, size_t i) {
    return json_object_array_get_idx(Member(object, key), i);
}

// The flags choose the layout: message writes a count and that many references, moment writes a
// count of 0 or 1 and at most one reference, and with both false the rows of fields decide.
// DumpChannel must take the same branches.
void WriteChannel(BuildContext& b, json_object* channel, const std::vector<FieldRow>& fields, bool message,
                  bool moment) {
    Writer& out = b.out;
    out.U32(static_cast<uint32_t>(IntegerOr(channel, "channel", 0)));
    if (message) {
        const size_t count = Length(channel, "events");
        out.U32(static_cast<uint32_t>(count));
        for (size_t i = 0; i < count; ++i) {
            json_object* text = Item(channel, "events", i);
            // A null entry still takes a word, so the number of references agrees with the count
            // already written.
            out.Ref(text != nullptr ? b.strings.Add(Text(text, "a message")) : -1);
        }
        return;
    }
    if (moment) {
        json_object* event = Member(channel, "event");
        // This word is the reference count, so the reference may follow only when it is 1.
        out.U32(event != nullptr ? 1 : 0);
        if (event != nullptr) out.Ref(b.Str(channel, "event"));
        return;
    }
    for (const FieldRow& field : fields) {
        switch (field.kind) {
        case Field::Int:
            // The cast keeps the low 32 bits: a fallback of -1 and one of 0xFFFFFFFF give the same
            // word, and the difference matters only when dumping.
            out.U32(static_cast<uint32_t>(IntegerOr(channel, field.key, field.fallback)));
            break;
        case Field::Float:
            out.U32(FloatBits(NumberOr(channel, field.key, 0.0)));
            break;
        case Field::Text:
            out.Ref(b.Str(channel, field.key));
            break;
        case Field::Curve: {
            json_object* curve = Member(channel, "curve");
            // The embedded flag and the curve index are written in both cases, so the reader can
            // take them as a fixed pair of 8 bytes. The curve body follows only when the flag is
            // 1.
            out.U32(curve != nullptr ? 1 : 0);
            out.U32(static_cast<uint32_t>(IntegerOr(channel, "curveIndex", -1)));
            if (curve != nullptr) {
                // A word ahead of the curve's channels, which DumpChannel steps over. Leaving it
                // out would shift the channel data by 4 bytes.
                out.U32(0);
                WriteCurveChannels(b, curve);
            }
            break;
        }
        }
    }
}

// Writes the count and then, for each keyframe, five words (20 bytes) followed by its channels.
// The flags and fields are passed on to WriteChannel unchanged.
void WriteKeyframes(BuildContext& b, json_object* owner, const char* key, const std::vector<FieldRow>& fields,
                    bool message, bool moment) {
    Writer& out = b.out;
    const size_t count = Length(owner, key);
    out.U32(static_cast<uint32_t>(count));
    for (size_t k = 0; k < count; ++k) {
        json_object* keyframe = Item(owner, key, k);
        out.U32(FloatBits(NumberOr(keyframe, "frame", 0.0)));
        out.U32(FloatBits(NumberOr(keyframe, "length", 1.0)));
        out.U32(FlagOr(keyframe, "stretch", false) ? 1 : 0);
        out.U32(FlagOr(keyframe, "disabled", false) ? 1 : 0);
        const size_t channels = Length(keyframe, "channels");
        out.U32(static_cast<uint32_t>(channels));
        for (size_t c = 0; c < channels; ++c)
            WriteChannel(b, Item(keyframe, "channels", c), fields, message, moment);
    }
}

// Writes a track and, by recursion, its whole subtree. The record holds no sizes or offsets, so a
// reader finds each part only by walking the ones before it, and the order here must match
// DumpTrack.
void WriteTrack(BuildContext& b, json_object* track) {
    Writer& out = b.out;
    const std::string model = Text(Member(track, "model"), "a track model");
    const ModelRow* row = FindModel(model.c_str());
    // The manifest keeps the bare name: "RealTrack" is stored as "GMRealTrack", and DumpTrack
    // drops the first two characters again.
    out.Ref(b.strings.Add("GM" + model));
    out.Ref(b.Str(track, "name"));
    out.U32(static_cast<uint32_t>(IntegerOr(track, "subType", 0)));
    out.U32(static_cast<uint32_t>(IntegerOr(track, "traits", 0)));
    out.U32(FlagOr(track, "creation", false) ? 1 : 0);
    // The three counts stand together ahead of the lists, so they are needed before the first tag
    // is written.
    const size_t tags = Length(track, "tags");
    const size_t resources = Length(track, "resources");
    const size_t subTracks = Length(track, "tracks");
    out.U32(static_cast<uint32_t>(tags));
    out.U32(static_cast<uint32_t>(resources));
    out.U32(static_cast<uint32_t>(subTracks));
    // A tag: a list of its kind and, for a link, the target id.
    for (size_t t = 0; t < tags; ++t) {
        json_object* tag = Item(track, "tags", t);
        // The number of words is not stored. The reader works it out from the kind, so [0, 7]
        // takes two words and [3] takes one.
        const size_t words = ArrayLength(tag, "a tag");
        for (size_t w = 0; w < words; ++w)
            out.U32(static_cast<uint32_t>(Integer(json_object_array_get_idx(tag, w), "a tag word")));
    }
    // A resource: a curve ({"channels": ...}) or the name of another type.
    for (size_t i = 0; i < resources; ++i) {
        json_object* resource = Item(track, "resources", i);
        // The JSON type tells the two forms apart: a string is written as its reference alone,
        // anything else as a curve.
        if (json_object_is_type(resource, json_type_string)) {
            out.Ref(b.strings.Add(Text(resource, "a resource type")));
            continue;
        }
        out.Ref(b.strings.Add("QXAnimCurve"));
        out.U32(0);
        WriteCurveChannels(b, resource);
    }
    // Each sub-track is written complete, with its own keyframes, before the keyframe section of
    // this track.
    for (size_t s = 0; s < subTracks; ++s)
        WriteTrack(b, Item(track, "tracks", s));
    if (row == nullptr || !row->keyed) return;
    if (row->parameter) out.U32(static_cast<uint32_t>(IntegerOr(track, "interpolation", 0)));
    WriteKeyframes(b, track, "keyframes", row->fields, false, false);
}

void WriteSequences(BuildContext& b) {
    json_object* sequences = Member(b.manifest, "sequences");
    // Without the key no chunk is written at all, whereas an empty list gives a chunk with a count
    // of 0.
    if (sequences == nullptr) return;
    Writer& out = b.out;
    const size_t count = ArrayLength(sequences, "sequences");
    const uint32_t lengthAt = out.BeginChunk(chunktag::kSEQN);
    out.U32(0);
    out.U32(static_cast<uint32_t>(count));
    // The offsets are not known yet, so zeroed slots are reserved here and filled in as each
    // record starts.
    const uint32_t offsetsAt = out.Size();
    out.Zeros(static_cast<uint32_t>(count * 4));
    for (size_t i = 0; i < count; ++i) {
        json_object* sequence = json_object_array_get_idx(sequences, i);
        // The slot keeps its 0, which DumpSequences turns back into null, so later sequences keep
        // their index.
        if (sequence == nullptr) continue;
        // The slot of sequence 2 is at offsetsAt + 8. The patch has to come before the record's
        // first word, while Size() is still its start.
        out.Patch32(offsetsAt + static_cast<uint32_t>(i * 4), out.Size());
        // From here to the volume there are eight words, the 32 bytes DumpSequences reads at fixed
        // offsets.
        out.Ref(b.Str(sequence, "name"));
        out.U32(static_cast<uint32_t>(IntegerOr(sequence, "loopmode", 0)));
        out.U32(FloatBits(NumberOr(sequence, "playbackSpeed", 30.0)));
        out.U32(static_cast<uint32_t>(IntegerOr(sequence, "playbackSpeedType", 0)));
        out.U32(FloatBits(NumberOr(sequence, "length", 60.0)));
        out.U32(static_cast<uint32_t>(IntegerOr(sequence, "xorigin", 0)));
        out.U32(static_cast<uint32_t>(IntegerOr(sequence, "yorigin", 0)));
        out.U32(FloatBits(NumberOr(sequence, "volume", 1.0)));
        WriteKeyframes(b, sequence, "messages", kMessageFields, true, false);
        const size_t tracks = Length(sequence, "tracks");
        out.U32(static_cast<uint32_t>(tracks));
        for (size_t t = 0; t < tracks; ++t)
            WriteTrack(b, Item(sequence, "tracks", t));
        // An event function: [event index, function name].
        const size_t events = Length(sequence, "events");
        out.U32(static_cast<uint32_t>(events));
        for (size_t e = 0; e < events; ++e) {
            json_object* event = Item(sequence, "events", e);
            // The record has room for exactly one index and one name, so a pair of any other
            // length stops the build.
            if (ArrayLength(event, "an event function") != 2) Fail("an event function is [index, name]");
            out.U32(static_cast<uint32_t>(Integer(json_object_array_get_idx(event, 0), "an event index")));
            out.Ref(b.strings.Add(Text(json_object_array_get_idx(event, 1), "an event function name")));
        }
        WriteKeyframes(b, sequence, "moments", kMomentFields, false, true);
    }
    out.EndChunk(lengthAt);
}

// ---------------------------------------------------------------------------
// Dump: the same keys the writer reads.

json_object* TextOrNull(Reader& r, uint32_t ref) {
    return r.Text(ref);
}

// The text at a reference as a string ("" for none).
std::string RawText(Reader& r, uint32_t ref) {
    // The string belongs to the JSON object, so it is copied into the result before Owned lets the
    // object go.
    Owned text(r.Text(ref));
    return text != nullptr ? json_object_get_string(text.get()) : "";
}

// Reads one channel from *at and leaves *at just behind it, where the next channel starts. The
// caller owns the returned object.
json_object* DumpChannel(Reader& r, uint64_t* at, const std::vector<FieldRow>& fields, bool message,
                         bool moment) {
    json_object* channel = json_object_new_object();
    Add(channel, "channel", Int(r.S32(*at)));
    *at += 4;
    if (message || moment) {
        const uint32_t count = r.U32(*at);
        *at += 4;
        // The product is taken in 64 bits: a count of 0x40000000 times 4 would wrap to 0 in 32
        // bits and pass the check.
        if (!r.Has(*at, uint64_t{count} * 4)) {
            // The channel is a plain pointer that belongs to no list yet, so it is released by
            // hand before the throw.
            json_object_put(channel);
            throw std::out_of_range("messages past the file");
        }
        // The "event" key is left out here, which makes WriteChannel write a count of 0 again.
        if (moment && count == 0) return channel;
        json_object* events = json_object_new_array();
        for (uint32_t i = 0; i < (moment ? 1 : count); ++i, *at += 4)
            json_object_array_add(events, TextOrNull(r, r.U32(*at)));
        if (moment) {
            // The array owns the text, so a second reference is taken before the array is
            // released; otherwise the text would go with it.
            Add(channel, "event", json_object_get(json_object_array_get_idx(events, 0)));
            json_object_put(events);
        } else {
            Add(channel, "events", events);
        }
        return channel;
    }
    for (const FieldRow& field : fields) {
        switch (field.kind) {
        case Field::Int:
            // The colour row has the fallback 0xFFFFFFFF, so a word of all ones reads as
            // 4294967295 there, while for a sprite it reads as -1.
            Add(channel, field.key, Int(field.fallback > 0x7FFFFFFF ? int64_t{r.U32(*at)} : r.S32(*at)));
            *at += 4;
            break;
        case Field::Float:
            Add(channel, field.key, json_object_new_double(r.F32(*at)));
            *at += 4;
            break;
        case Field::Text:
            Add(channel, field.key, TextOrNull(r, r.U32(*at)));
            *at += 4;
            break;
        case Field::Curve: {
            const uint32_t embedded = r.U32(*at);
            Add(channel, "curveIndex", Int(r.S32(*at + 4)));
            *at += 8;
            if (embedded != 0) {
                json_object* curve = json_object_new_object();
                Add(channel, "curve", curve);
                *at += 4;
                Add(curve, "channels", DumpCurveChannels(r, at));
            }
            break;
        }
        }
    }
    return channel;
}

// Reads the count and its keyframes from *at and moves *at past them. The sections that follow
// have no offset of their own and depend on that position.
json_object* DumpKeyframes(Reader& r, uint64_t* at, const std::vector<FieldRow>& fields, bool message,
                           bool moment) {
    const uint32_t count = r.U32(*at);
    *at += 4;
    // 20 bytes is the fixed part of a keyframe, so this is a lower bound: 3 keyframes need at
    // least 60 bytes. It turns down an impossible count before objects are made for it.
    if (!r.Has(*at, uint64_t{count} * 20)) throw std::out_of_range("keyframes past the file");
    Owned list(json_object_new_array());
    for (uint32_t k = 0; k < count; ++k) {
        json_object* keyframe = json_object_new_object();
        // Attached before it is filled, so that the list frees it if a later read throws.
        json_object_array_add(list.get(), keyframe);
        Add(keyframe, "frame", json_object_new_double(r.F32(*at)));
        Add(keyframe, "length", json_object_new_double(r.F32(*at + 4)));
        Add(keyframe, "stretch", json_object_new_boolean(r.U32(*at + 8) != 0));
        Add(keyframe, "disabled", json_object_new_boolean(r.U32(*at + 12) != 0));
        const uint32_t channels = r.U32(*at + 16);
        *at += 20;
        // A channel takes at least 8 bytes: its number and one more word, be it a count or the
        // first field.
        if (!r.Has(*at, uint64_t{channels} * 8)) throw std::out_of_range("channels past the file");
        json_object* channelList = json_object_new_array();
        Add(keyframe, "channels", channelList);
        for (uint32_t c = 0; c < channels; ++c)
            json_object_array_add(channelList, DumpChannel(r, at, fields, message, moment));
    }
    return list.release();
}

// Reads one track and its subtree, moving *at past them. Top-level tracks have depth 0, so depth
// 256 is still read and 257 throws, which keeps a deeply nested file from using up the stack.
json_object* DumpTrack(Reader& r, uint64_t* at, int depth) {
    if (depth > 256) throw std::out_of_range("tracks nested too deep");
    const std::string stored = RawText(r, r.U32(*at));
    // The first two characters are skipped without being compared, and the size test keeps the
    // pointer inside the string. "GMAudioTrack" is looked up as "AudioTrack".
    const ModelRow* row = stored.size() >= 2 ? FindModel(stored.c_str() + 2) : nullptr;
    // An unknown model cannot be stepped over: only its row tells whether keyframes follow and how
    // long their channels are.
    if (row == nullptr) throw std::out_of_range("a track of an unknown model");
    Owned track(json_object_new_object());
    Add(track.get(), "model", json_object_new_string(row->model));
    Add(track.get(), "name", TextOrNull(r, r.U32(*at + 4)));
    Add(track.get(), "subType", Int(r.S32(*at + 8)));
    Add(track.get(), "traits", Int(r.S32(*at + 12)));
    Add(track.get(), "creation", json_object_new_boolean(r.U32(*at + 16) != 0));
    const uint32_t tags = r.U32(*at + 20);
    const uint32_t resources = r.U32(*at + 24);
    const uint32_t subTracks = r.U32(*at + 28);
    *at += 32;
    // One word for each tag and resource is the least they can take; a tag of kind 0 or a curve
    // takes more.
    if (!r.Has(*at, uint64_t{tags} * 4 + uint64_t{resources} * 4))
        throw std::out_of_range("tags past the file");
    json_object* tagList = json_object_new_array();
    Add(track.get(), "tags", tagList);
    for (uint32_t t = 0; t < tags; ++t) {
        json_object* tag = json_object_new_array();
        json_object_array_add(tagList, tag);
        const int32_t kind = r.S32(*at);
        json_object_array_add(tag, Int(kind));
        *at += 4;
        // Only kind 0 carries a second word; reading one for another kind would swallow the start
        // of the next tag.
        if (kind == 0) {
            json_object_array_add(tag, Int(r.S32(*at)));
            *at += 4;
        }
    }
    json_object* resourceList = json_object_new_array();
    Add(track.get(), "resources", resourceList);
    for (uint32_t i = 0; i < resources; ++i) {
        const uint32_t ref = r.U32(*at);
        *at += 4;
        if (RawText(r, ref) != "QXAnimCurve") {
            // A zero reference becomes a string and not null, because WriteTrack knows a type name
            // by its JSON string type and would treat null as a curve.
            json_object_array_add(resourceList, ref != 0 ? TextOrNull(r, ref) : json_object_new_string(""));
            continue;
        }
        json_object* curve = json_object_new_object();
        json_object_array_add(resourceList, curve);
        *at += 4;
        Add(curve, "channels", DumpCurveChannels(r, at));
    }
    json_object* subList = json_object_new_array();
    Add(track.get(), "tracks", subList);
    for (uint32_t s = 0; s < subTracks; ++s)
        json_object_array_add(subList, DumpTrack(r, at, depth + 1));
    // The keyframe section starts at a multiple of 4: position 101 moves up to 104, and 104 stays.
    // A track without keys leaves the position as it is.
    if (row->keyed) {
        *at = (*at + 3) & ~uint64_t{3};
        if (row->parameter) {
            Add(track.get(), "interpolation", Int(r.S32(*at)));
            *at += 4;
        }
        Add(track.get(), "keyframes", DumpKeyframes(r, at, row->fields, false, false));
    }
    return track.release();
}

json_object* DumpSequences(DumpChunk& c) {
    Reader& r = c.r;
    // Each object is hung below this one as soon as it is made, so a throw further down frees what
    // has been built so far.
    Owned owned(json_object_new_object());
    json_object* sequences = json_object_new_array();
    Add(owned.get(), "sequences", sequences);
    // Makes sure the unread first word is there, so that the length less 4 below cannot fall under
    // zero.
    if (c.length < 4) throw std::out_of_range("count past the chunk");
    const uint32_t count = CountedTable(r, c.body + 4, c.length - 4);
    for (uint32_t i = 0; i < count; ++i) {
        // The unread word and the count take the first 8 bytes, so the offset of sequence 2 is at
        // body + 16.
        uint64_t at = r.U32(c.body + 8 + uint64_t{i} * 4);
        if (at == 0) {
            json_object_array_add(sequences, nullptr);
            continue;
        }
        json_object* sequence = json_object_new_object();
        json_object_array_add(sequences, sequence);
        Add(sequence, "name", TextOrNull(r, r.U32(at)));
        Add(sequence, "loopmode", Int(r.S32(at + 4)));
        Add(sequence, "playbackSpeed", json_object_new_double(r.F32(at + 8)));
        Add(sequence, "playbackSpeedType", Int(r.S32(at + 12)));
        Add(sequence, "length", json_object_new_double(r.F32(at + 16)));
        Add(sequence, "xorigin", Int(r.S32(at + 20)));
        Add(sequence, "yorigin", Int(r.S32(at + 24)));
        Add(sequence, "volume", json_object_new_double(r.F32(at + 28)));
        // Past the eight fixed words the parts vary in length, so from here on each one starts
        // where the last left the position.
        at += 32;
        Add(sequence, "messages", DumpKeyframes(r, &at, kMessageFields, true, false));
        const uint32_t tracks = r.U32(at);
        at += 4;
        json_object* trackList = json_object_new_array();
        Add(sequence, "tracks", trackList);
        for (uint32_t t = 0; t < tracks; ++t)
            json_object_array_add(trackList, DumpTrack(r, &at, 0));
        const uint32_t events = r.U32(at);
        at += 4;
        // An event function is two words, 8 bytes, which is also the step of the loop below.
        if (!r.Has(at, uint64_t{events} * 8)) throw std::out_of_range("event functions past the file");
        json_object* eventList = json_object_new_array();
        Add(sequence, "events", eventList);
        for (uint32_t e = 0; e < events; ++e, at += 8) {
            json_object* event = json_object_new_array();
            json_object_array_add(eventList, event);
            json_object_array_add(event, Int(r.S32(at)));
            json_object_array_add(event, TextOrNull(r, r.U32(at + 4)));
        }
        Add(sequence, "moments", DumpKeyframes(r, &at, kMomentFields, false, true));
    }
    return owned.release();
}

} // namespace

const ChunkRow kSequencesRow{chunktag::kSEQN, &WriteSequences, &DumpSequences};

} // namespace datawin
