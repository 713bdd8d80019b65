/*
 * Rebuilds the sequence table from the game data: the chunk body gives a list of record offsets,
 * and each offset gets one table slot whose sequence is filled from the record it points to in the
 * block. One RecordReader carries the position through the whole record, down the recursive track
 * tree and into the keyframes, where the key class picks the matching ReadKey. Records carry no
 * sizes of their own, so the order of the reads is the format: a field added, dropped or swapped
 * shifts everything after it. A failure is kept in the shared block; loops stop on it and callers
 * test it at the end.
 */
#include "Sequences/SequenceChunk.h"

#include "Core/Function.h"
#include "Core/GC.h"
#include "GameData/GameFileChunk.h"
#include "GameData/GameFileTags.h"
#include "Sequences/ParameterTrack.h"
#include "Sequences/Sequence.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// Sub-tracks nest no deeper than this: each level is a recursion.
constexpr int kMaxTrackDepth = 256;

// The copy comes from strdup, so whoever drops it must use free, as the sequence name does on
// loading.
char* CopyText(const char* text) {
    return text != nullptr ? strdup(text) : nullptr;
}

// Reads at a moving position of the block; every read past the block gives
// 0 and leaves the block failed.
struct RecordReader {
    // Held by reference, so a failure in any nested read is seen by every caller using the same
    // block.
    GameDataCursor& block;
    uint64_t at;

    // The position moves on even when the read fails, so loops have to test the block rather than
    // wait for the position to stop.
    uint32_t U32() {
        const uint32_t value = block.U32(at);
        at += 4;
        return value;
    }
    int32_t S32() { return static_cast<int32_t>(U32()); }
    float F32() {
        const float value = block.F32(at);
        at += 4;
        return value;
    }
    // The record holds a single word that the block resolves to the text; the position moves by 4
    // however long the text is.
    const char* Text() { return block.Text(U32()); }
    // Rounds up to a multiple of 4 counted from the start of the block: 13 becomes 16, 16 stays.
    void Align() { at = (at + 3) & ~uint64_t{3}; }
    // A count of records of at least `minimum` bytes each that the block can
    // still hold; a larger one fails the block.
    int32_t Count(uint64_t minimum) {
        // Zero and negative counts both mean an empty list and do not fail the block.
        const int32_t count = S32();
        if (count <= 0) return 0;
        // The product is taken in 64 bits so that a huge count cannot wrap to a small size. With a
        // minimum of 20, a count of 1000 needs 20000 bytes from here on.
        if (!block.Has(at, uint64_t(uint32_t(count)) * minimum)) {
            block.Fail();
            return 0;
        }
        return count;
    }
};

// The channel record fields after the channel number, by key class.
void ReadKey(RecordReader& r, CGraphicTrackKey* key) {
    key->spriteIndex = r.S32();
}
void ReadKey(RecordReader& r, CInstanceTrackKey* key) {
    key->objectIndex = r.S32();
}
void ReadKey(RecordReader& r, CParticleTrackKey* key) {
    key->particleSystemIndex = r.S32();
}
void ReadKey(RecordReader& r, CSpriteFramesTrackKey* key) {
    key->imageIndex = r.S32();
}
void ReadKey(RecordReader& r, CSequenceTrackKey* key) {
    key->sequence = r.S32();
}
void ReadKey(RecordReader& r, CStringTrackKey* key) {
    key->value = CopyText(r.Text());
}
void ReadKey(RecordReader& r, CBoolTrackKey* key) {
    // The whole word is consumed but only its low byte decides: 0x100 gives false, 0x101 gives
    // true.
    key->value = (r.U32() & 0xFFu) != 0;
}
void ReadKey(RecordReader& r, CAudioTrackKey* key) {
    key->soundIndex = r.S32();
    key->emitterIndex = r.S32();
    key->playbackMode = r.S32();
}
void ReadKey(RecordReader& r, CTextTrackKey* key) {
    key->text = CopyText(r.Text());
    // Exactly 1 turns wrapping on; unlike the keyframe flags, other nonzero values leave it off.
    key->wrap = r.S32() == 1;
    key->alignment = r.S32();
    key->fontIndex = r.S32();
}
// The curve index is present in every such record; curve data follows only when the first word is
// nonzero.
void ReadCurveFields(RecordReader& r, CCurveTrackKey* key) {
    key->hasEmbeddedCurve = r.S32();
    key->curveIndex = r.S32();
    if (key->hasEmbeddedCurve == 0) return;
    // The loader advances the reader's own position, so the next field is read from behind the
    // curve.
    key->embeddedCurve = LoadEmbeddedCurve(r.block, &r.at, false);
    if (key->embeddedCurve == nullptr)
        r.block.Fail();
    else
        GCWriteBarrier(key, key->embeddedCurve);
}
void ReadKey(RecordReader& r, CRealTrackKey* key) {
    key->value = r.F32();
    ReadCurveFields(r, key);
}
void ReadKey(RecordReader& r, CAudioEffectTrackKey* key) {
    key->value = r.F32();
    ReadCurveFields(r, key);
}
void ReadKey(RecordReader& r, CColorTrackKey* key) {
    key->colour = r.U32();
    ReadCurveFields(r, key);
}
void ReadKey(RecordReader& r, CMessageEventKey* key) {
    const int32_t count = r.Count(4);
    if (count == 0) return;
    key->events = static_cast<char**>(std::calloc(static_cast<size_t>(count), sizeof(char*)));
    // Running out of memory is reported as a failed block, which ends the load in the same way as
    // damaged data.
    if (key->events == nullptr) return r.block.Fail();
    key->eventCount = count;
    for (int32_t i = 0; i < count; ++i)
        key->events[i] = CopyText(r.Text());
}
void ReadKey(RecordReader& r, CMomentEventKey* key) {
    // The text word exists only after a positive first word; otherwise the record ends here.
    if (r.S32() > 0) key->event = CopyText(r.Text());
}

// Reads `count` keyframe records into the store. Event keyframes (of a
// sequence) have length 0 and a frame within 0.0002 below the end moved to
// the end.
template <typename Key>
void ReadKeyframes(RecordReader& r, CKeyFrameStore<Key*>* store, int32_t count, const float* eventEnd) {
    // With a null store the records are still read in full, to leave the position behind them, but
    // no keyframe is kept.
    for (int32_t k = 0; k < count && r.block.Ok(); ++k) {
        float frame = r.F32();
        float length = r.F32();
        const bool stretch = r.S32() != 0;
        const bool disabled = r.S32() != 0;
        // A channel record takes at least 8 bytes: the channel number and one word of key data.
        const int32_t channels = r.Count(8);
        if (eventEnd != nullptr) {
            // With an end of 60, a frame of 59.9999 becomes 60, while 59.99 and anything at or
            // past 60 stay as they are.
            if (*eventEnd - 0.0002f < frame && frame < *eventEnd) frame = *eventEnd;
            length = 0.0f;
        }
        typename CKeyFrameStore<Key*>::ChannelMap map;
        map.InitIntPtrSingle();
        for (int32_t c = 0; c < channels && r.block.Ok(); ++c) {
            auto* key = new Key();
            key->channel = r.S32();
            ReadKey(r, key);
            // A later key of the same channel replaces the earlier.
            if (map.Find(key->channel) != nullptr) map.Delete(key->channel);
            map.Insert(key->channel, key);
        }
        // A refused keyframe's keys are left to the collector.
        if (store != nullptr && r.block.Ok()) store->AddKeyframe(frame, length, stretch, disabled, map);
    }
}

// The keyframe section of a keyed track, into the store it takes its keys
// from.
template <typename Track>
void ReadTrackKeyframes(RecordReader& r, Track* track) {
    r.Align();
    // Only parameter tracks store this word; reading it for another track would take the keyframe
    // count for it.
    if constexpr (std::is_base_of_v<CSequenceParameterTrack, Track>) track->interpolation = r.S32();
    // The 20 bytes are the five words that open each keyframe: frame, length, stretch, disabled
    // and channel count.
    const int32_t count = r.Count(20);
    // Gives null when the store is missing or of another class; the keyframes are then read past
    // without being stored.
    auto* store = dynamic_cast<typename Track::StoreType*>(GetKeyStoreOf(track));
    ReadKeyframes<typename Track::KeyType>(r, store, count, nullptr);
}

struct ModelRow {
    std::string_view name;
    int32_t type;
};
constexpr ModelRow kModels[] = {
    {"RealTrack", kTrackReal},
    {"GraphicTrack", kTrackGraphic},
    {"InstanceTrack", kTrackInstance},
    {"ParticleTrack", kTrackParticle},
    {"ColourTrack", kTrackColour},
    {"SpriteFramesTrack", kTrackSpriteFrames},
    {"SequenceTrack", kTrackSequence},
    {"AudioTrack", kTrackAudio},
    {"TextTrack", kTrackText},
    {"GroupTrack", kTrackGroup},
    {"ClipMaskTrack", kTrackClipMask},
    {"ClipMask_Mask", kTrackClipMaskMask},
    {"ClipMask_Subject", kTrackClipMaskSubject},
    {"StringTrack", kTrackString},
    {"BoolTrack", kTrackBool},
    {"AudioEffectTrack", kTrackAudioEffect},
};

// The track type a model name gives after its two-character prefix; -1 for
// none.
int32_t ModelType(const char* model) {
    // The length is tested before skipping the prefix. The prefix itself is not compared, and a
    // model of just two characters leaves an empty name that matches no row.
    if (model == nullptr || std::strlen(model) < 2) return -1;
    const std::string_view name(model + 2);
    for (const ModelRow& row : kModels)
        if (row.name == name) return row.type;
    return -1;
}

// The casts give the template its static track class, from which the key and store types follow,
// so each case must name the class created for that type. A keyed type without a case would leave
// its section unread and misplace the next record.
void ReadKeyframeSection(RecordReader& r, CSequenceBaseTrack* track) {
    switch (track->type) {
    case kTrackGraphic:
        return ReadTrackKeyframes(r, static_cast<CSequenceGraphicTrack*>(track));
    case kTrackAudio:
        return ReadTrackKeyframes(r, static_cast<CSequenceAudioTrack*>(track));
    case kTrackReal:
        return ReadTrackKeyframes(r, static_cast<CSequenceRealTrack*>(track));
    case kTrackColour:
        return ReadTrackKeyframes(r, static_cast<CSequenceColorTrack*>(track));
    case kTrackBool:
        return ReadTrackKeyframes(r, static_cast<CSequenceBoolTrack*>(track));
    case kTrackString:
        return ReadTrackKeyframes(r, static_cast<CSequenceStringTrack*>(track));
    case kTrackSequence:
        return ReadTrackKeyframes(r, static_cast<CSequenceSequenceTrack*>(track));
    case kTrackSpriteFrames:
        return ReadTrackKeyframes(r, static_cast<CSequenceSpriteFramesTrack*>(track));
    case kTrackInstance:
        return ReadTrackKeyframes(r, static_cast<CSequenceInstanceTrack*>(track));
    case kTrackText:
        return ReadTrackKeyframes(r, static_cast<CSequenceTextTrack*>(track));
    case kTrackParticle:
        return ReadTrackKeyframes(r, static_cast<CSequenceParticleTrack*>(track));
    case kTrackAudioEffect:
        return ReadTrackKeyframes(r, static_cast<CSequenceAudioEffectTrack*>(track));
    default:
        return; // group and clip-mask tracks have no keys
    }
}

// One track record with its sub-tracks and keyframes; null (the block
// failed) for an unknown model, a read past the block or too deep a nest.
CSequenceBaseTrack* LoadTrack(RecordReader& r, int depth) {
    const int32_t type = ModelType(r.Text());
    // The outermost track has depth 0, so depth 256 still loads and 257 fails. The test comes
    // before a track is created.
    if (type < 0 || depth > kMaxTrackDepth) {
        r.block.Fail();
        return nullptr;
    }
    CSequenceBaseTrack* track = CreateTrackOfType(type);
    track->name = CopyText(r.Text());
    track->subType = r.S32();
    track->traits = r.S32();
    track->creationTrack = r.S32() != 0;
    // All three counts stand ahead of the three lists. The 32 bytes for a sub-track are its eight
    // fixed words: model, name, sub-type, traits, creation flag and these counts.
    const int32_t tags = r.Count(4);
    const int32_t resources = r.Count(4);
    const int32_t subTracks = r.Count(32);
    for (int32_t t = 0; t < tags && r.block.Ok(); ++t) {
        const int32_t kind = r.S32();
        // A link tag is followed by one more word, its target; the other kinds consist of the kind
        // word alone.
        if (kind == kTagLink)
            track->SetTag(kind, new TagLink(r.S32()));
        else if (kind == kTagInvisible || kind == kTagDisable)
            track->SetTag(kind, new TrackTag(kind));
    }
    for (int32_t i = 0; i < resources && r.block.Ok(); ++i) {
        const char* kind = r.Text();
        if (kind == nullptr || std::strcmp(kind, "QXAnimCurve") != 0) continue;
        CAnimCurve* curve = LoadEmbeddedCurve(r.block, &r.at, true);
        if (curve == nullptr) {
            r.block.Fail();
            break;
        }
        track->AddCurve(curve);
    }
    for (int32_t s = 0; s < subTracks && r.block.Ok(); ++s) {
        CSequenceBaseTrack* sub = LoadTrack(r, depth + 1);
        if (sub != nullptr) track->PushSubTrack(sub);
    }
    // Keyframes lie behind the whole sub-track tree, so they can only be read once the recursion
    // has returned.
    if (r.block.Ok()) ReadKeyframeSection(r, track);
    return r.block.Ok() ? track : nullptr;
}

} // namespace

bool LoadSequenceFromChunk(CSequenceObject* sequence, GameDataCursor& block, uint64_t record) {
    // Offset 0 stands for no record: the sequence keeps its created state and this counts as
    // success unless the block had already failed.
    if (sequence == nullptr || record == 0) return block.Ok();
    RecordReader r{block, record};
    std::free(sequence->name);
    sequence->name = CopyText(r.Text());
    sequence->loopmode = r.S32();
    sequence->playbackSpeed = r.F32();
    sequence->playbackSpeedType = r.S32();
    // Must be set before the event keyframes are read, since they are snapped to this length.
    sequence->length = r.F32();
    sequence->xorigin = static_cast<float>(r.S32());
    sequence->yorigin = static_cast<float>(r.S32());
    sequence->volume = r.F32();
    ReadKeyframes<CMessageEventKey>(r, sequence->messageEventKeyframes, r.Count(20), &sequence->length);
    const int32_t tracks = r.Count(32);
    for (int32_t t = 0; t < tracks && block.Ok(); ++t) {
        CSequenceBaseTrack* track = LoadTrack(r, 0);
        if (track != nullptr) sequence->PushTrack(track);
    }
    const int32_t functions = r.Count(8);
    // Counts every entry with a non-empty function name, bound or not: of three entries, one
    // unnamed and one naming an unknown function, the count is 2 and one is bound.
    sequence->eventFunctionCount = 0;
    for (int32_t f = 0; f < functions && block.Ok(); ++f) {
        const int32_t event = r.S32();
        const char* function = r.Text();
        if (function == nullptr || function[0] == '\0') continue;
        int32_t id = -1;
        // Only the seven sequence events have a property to bind.
        if (event >= 0 && event < kSequenceEventCount && FindFunctionId(function, &id)) {
            // When an event is listed twice, the last function found wins.
            if (sequence->eventFunctions.Find(event) != nullptr) sequence->eventFunctions.Delete(event);
            sequence->eventFunctions.Insert(event, id);
        }
        ++sequence->eventFunctionCount;
    }
    if (block.Ok())
        ReadKeyframes<CMomentEventKey>(r, sequence->momentKeyframes, r.Count(20), &sequence->length);
    return block.Ok();
}

bool ReadSEQNChunk(GameDataCursor& body, GameDataCursor& block) {
    // Emptied before anything is checked, so an empty or damaged chunk leaves no sequences of an
    // earlier load behind.
    SequenceManager::Clear();
    if (body.Size() == 0) return true;
    GameDataCursor listed(body.Data() + 4, body.Size() >= 4 ? body.Size() - 4 : 0);
    std::vector<uint32_t> offsets;
    if (body.Size() < 4 || !gamefile::ReadCountedWords(listed, "SEQN", &offsets)) {
        // A body under 4 bytes never reaches ReadCountedWords, so its message is raised here.
        if (body.Size() < 4) gamefile::Malformed("SEQN", "count past the chunk");
        return false;
    }
    for (size_t i = 0; i < offsets.size(); ++i) {
        // The slot is made before the record is read, and for offset 0 too, so that a sequence's
        // index equals its place in the offset list.
        CSequenceObject* sequence = SequenceManager::CreateSequence();
        if (!LoadSequenceFromChunk(sequence, block, offsets[i])) {
            // One bad record also drops the sequences loaded before it, so no partly filled table
            // remains.
            SequenceManager::Clear();
            return gamefile::Malformed("SEQN", "sequence record past the file or of an unknown track model");
        }
        sequence->index = static_cast<int32_t>(i);
        sequence->loadedFromFile = true;
    }
    return true;
}

// The body holds only the offsets; the records they point to are reached through the block, hence
// the second cursor.
const ChunkRow kSequencesChunk{chunktag::kSEQN, nullptr, [](const GameFileLoad& load, GameDataCursor& body) {
                                   GameDataCursor block = load.Block();
                                   return ReadSEQNChunk(body, block);
                               }};
