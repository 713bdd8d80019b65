// Track evaluation: a sequence instance's track tree evaluated at its head
// into a tree of evaluation nodes (one per producing track: its transform,
// colours, audio and image values and a per-type result), the parameter
// sub-tracks written into their parent's node, instance tracks placing their
// instances, particle tracks stepping their systems, audio tracks playing
// their keys on emitters, and nested sequences evaluated on their own
// timelines. The evaluation path (the sequence evaluation stack copied) keys
// the resources a sequence instance makes per key channel.
//
// Matrices are 4 x 4 float row-major used with row vectors (p' = p . M), the
// translation in elements 12 and 13; A . B applies A first.
//
// The sequence area's interface for the playback code and the tests. Main
// thread only.
#pragma once

#include "Sequences/Sequence.h"

#include <algorithm>
#include <cstdint>
#include <vector>

class CSequenceInstanceObject;
struct CLayerSequenceElement;

inline constexpr int32_t kObjectKindEvalNode = 18;

// Parameter bits of setFlags (1 << parameter id).
inline constexpr uint64_t kParamGain = uint64_t{1} << 5;
inline constexpr uint64_t kParamPitch = uint64_t{1} << 6;
inline constexpr uint64_t kParamFalloff = uint64_t{1} << 7;
inline constexpr uint64_t kParamRotation = uint64_t{1} << 8;
inline constexpr uint64_t kParamBlendAdd = uint64_t{1} << 9;
inline constexpr uint64_t kParamBlendMultiply = uint64_t{1} << 10;
inline constexpr uint64_t kParamPosition = uint64_t{1} << 14;
inline constexpr uint64_t kParamScale = uint64_t{1} << 15;
inline constexpr uint64_t kParamOrigin = uint64_t{1} << 16;
inline constexpr uint64_t kParamImageSpeed = uint64_t{1} << 17;
inline constexpr uint64_t kParamImageIndex = uint64_t{1} << 18;
inline constexpr uint64_t kParamFrameSize = uint64_t{1} << 20;
inline constexpr uint64_t kParamCharacterSpacing = uint64_t{1} << 21;
inline constexpr uint64_t kParamLineSpacing = uint64_t{1} << 22;
inline constexpr uint64_t kParamParagraphSpacing = uint64_t{1} << 23;

// overrideBits: values a script (or an image parameter) wrote.
inline constexpr uint8_t kOverrideXOrigin = 1;
inline constexpr uint8_t kOverrideYOrigin = 2;
inline constexpr uint8_t kOverrideImageSpeed = 4;
inline constexpr uint8_t kOverrideImageIndex = 8;

// The bus slots an audio track's effect sub-tracks can hold.
inline constexpr int32_t kAudioTrackEffectSlots = 8;

// A parameter id from a parameter track's name (case ignored); 0 for a name
// no parameter has.
int32_t ParameterIdFromName(const char* name);
// Sets the track's sub-type from its name.
void ResolveParameterTrackId(CSequenceBaseTrack* track);

struct TextEffectParams {
    bool effectsEnabled = false;
    float thickness = 0.0f;
    uint32_t coreColour = 0xFFFFFFFFu;
    float coreAlpha = 1.0f;
    bool glowEnabled = false;
    float glowStart = 0.0f;
    float glowEnd = 32.0f;
    uint32_t glowColour = 0xFFFFFFFFu;
    float glowAlpha = 1.0f;
    bool outlineEnabled = false;
    float outlineDist = 1.0f;
    uint32_t outlineColour = 0xFF000000u;
    float outlineAlpha = 1.0f;
    bool dropShadowEnabled = false;
    float shadowSoftness = 0.0f;
    float shadowOffsetX = 0.0f;
    float shadowOffsetY = 0.0f;
    uint32_t shadowColour = 0xFF000000u;
    float shadowAlpha = 1.0f;
};

struct TrackEvalValues {
    float matrix[16] = {};
    float lastParamHead = -1.0f;
    uint8_t overrideBits = 0;
    uint64_t retainedMask = 0;
    uint64_t setFlags = 0;
    float posx = 0.0f, posy = 0.0f;
    float rotation = 0.0f;
    float scalex = 1.0f, scaley = 1.0f;
    float colourMultiply[4] = {1.0f, 1.0f, 1.0f, 1.0f}; // red, green, blue, alpha
    float colourAdd[4] = {};
    float xorigin = 0.0f, yorigin = 0.0f;
    float gain = 1.0f;
    float pitch = 1.0f;
    float falloffRef = 100.0f, falloffMax = 10000.0f, falloffFactor = 1.0f;
    float imageIndex = 0.0f;
    float imageSpeed = 1.0f;
    float speedImageOffset = 0.0f;
    TextEffectParams* textEffects = nullptr;
    // The per-type results; only the fields of the node's track type mean
    // anything.
    int32_t spriteIndex = 0;
    int32_t emitterIndex = 0;
    int32_t soundIndex = 0;
    CSequenceObject* sequence = nullptr;
    int32_t sequenceID = 0;
    int32_t instanceID = 0;
    float frameSizeX = 0.0f, frameSizeY = 0.0f;
    float characterSpacing = 0.0f, lineSpacing = 0.0f, paragraphSpacing = 0.0f;
};

// The result of evaluating one track for one sequence instance; kept from
// update to update (the n-th producing track of a list gets the n-th node).
// Scripts see it as a "SequenceEvalNode" struct.
class TrackEvalNode : public CSequenceBaseClass {
public:
    TrackEvalNode();
    ~TrackEvalNode() override;
    bool GCMark(uint32_t* bits, int bitCount) override;

    CSequenceBaseTrack* track = nullptr;
    TrackEvalValues values;
    TrackEvalNode* nextSibling = nullptr;
    TrackEvalNode* parentNode = nullptr;
    TrackEvalNode* firstChild = nullptr;
};

// Gives the node its "SequenceEvalNode" script class (the prototype is made
// once).
void BindEvalNodePrototype(TrackEvalNode* node);
// A new node recorded under the enclosing object (a node, or the sequence
// instance at the top) and stored in the slot.
TrackEvalNode* CreateEvalNode(TrackEvalNode** slot, VVObjectBase* enclosing);

// M = M . (T(-origin) . S(scale) . R(rotation) . T(position)); T(-origin) is
// left out when both origins are 0.
void BuildNodeMatrix(float* matrix, float posx, float posy, float scalex, float scaley, float rotation,
                     float xorigin, float yorigin);
// Rebuilds the node's matrix from identity out of its transform values.
void RebuildNodeMatrix(TrackEvalValues& values);
// out = a . b (out may be neither a nor b).
void MultiplyMatrix(float* out, const float* a, const float* b);
void SetIdentityMatrix(float* matrix);

// The frames a sequence advances per step at speed scale 1 and the measured
// frame rate (0 or less before a rate was measured: the game speed).
float SequenceFramesPerStep(const CSequenceObject& sequence, double fps);

// A copy of the evaluation stack: the objects on the way to one key
// channel, outermost first.
using EvalPath = std::vector<CSequenceBaseClass*>;

// A map keyed by evaluation paths: entries own their path copy; lookups
// read the live evaluation stack without copying it.
template <typename Value>
class EvalPathMap {
public:
    struct Entry {
        EvalPath path;
        uint64_t hash;
        Value value;
    };
    // The entry under the current evaluation stack, or null.
    Value* FindCurrent() { return Find(SequenceEvalStack()); }
    Value* Find(const EvalPath& path) {
        const int32_t at = FindIndex(path);
        return at >= 0 ? &entries_[static_cast<size_t>(at)].value : nullptr;
    }
    // Inserts (or replaces) the value under the current evaluation stack.
    Value& InsertCurrent(const Value& value) { return Insert(SequenceEvalStack(), value); }
    Value& Insert(const EvalPath& path, const Value& value) {
        if (Value* found = Find(path)) return *found = value;
        if ((entries_.size() + 1) * 10 > buckets_.size() * 6) Grow();
        const uint64_t hash = Hash(path);
        entries_.push_back({path, hash, value});
        Place(static_cast<int32_t>(entries_.size() - 1));
        return entries_.back().value;
    }
    void Clear() {
        entries_.clear();
        buckets_.clear();
        mask_ = 0;
    }
    size_t Size() const { return entries_.size(); }
    std::vector<Entry>& Entries() { return entries_; }

private:
    int32_t FindIndex(const EvalPath& path) const {
        if (entries_.empty()) return -1;
        const uint64_t hash = Hash(path);
        for (size_t b = hash & mask_;; b = (b + 1) & mask_) {
            const int32_t at = buckets_[b];
            if (at < 0) return -1;
            const Entry& entry = entries_[static_cast<size_t>(at)];
            if (entry.hash == hash && entry.path == path) return at;
        }
    }
    static uint64_t Hash(const EvalPath& path) {
        uint64_t h = 0xcbf29ce484222325ull ^ path.size();
        for (const CSequenceBaseClass* item : path) {
            h ^= reinterpret_cast<uintptr_t>(item) >> 4;
            h *= 0x100000001b3ull;
        }
        return h ^ (h >> 29);
    }
    void Place(int32_t index) {
        for (size_t b = entries_[static_cast<size_t>(index)].hash & mask_;; b = (b + 1) & mask_) {
            if (buckets_[b] < 0) {
                buckets_[b] = index;
                return;
            }
        }
    }
    void Grow() {
        const size_t size = buckets_.empty() ? 8 : buckets_.size() * 2;
        buckets_.assign(size, -1);
        mask_ = size - 1;
        for (size_t i = 0; i < entries_.size(); ++i)
            Place(static_cast<int32_t>(i));
    }
    std::vector<Entry> entries_;
    std::vector<int32_t> buckets_;
    size_t mask_ = 0;
};

// The object instance shown for one key channel of an instance track.
struct TrackInstanceEntry {
    CInstanceTrackKey* key = nullptr;
    int32_t objectIndex = -1; // to create; -1: nothing to create
    int32_t instanceId = -1;  // -1: none yet
    bool owned = false;       // destroyed with the sequence instance
};

// The emitter and sound of one key channel of an audio track.
struct AudioTrackVoice {
    int32_t sound = -1;
    int32_t direction = 1;
    int64_t emitter = -1;
};

// Evaluates the sibling list starting at `first` into the node list held by
// `slot` (see the header comment); the matrix is the parent's world matrix,
// used in place and restored.
void EvaluateTracks(CLayerSequenceElement* element, CSequenceObject* sequence,
                    CSequenceInstanceObject* instance, TrackEvalNode** slot, VVObjectBase* enclosing,
                    float* matrix, CSequenceBaseTrack* parentTrack, CSequenceBaseTrack* first, float head,
                    float lastHead, float direction, bool force);

// Writes the parameter sub-tracks of the track into the node's values (and
// drives the bus and effects of an audio track).
void EvaluateParameterTracks(CSequenceBaseTrack* track, float head, float length, TrackEvalValues& values,
                             uint32_t inheritedMask);

// Starts, stops, seeks and steers the sounds of the audio track's keys.
void EvaluateAudioTrack(CSequenceObject* sequence, CSequenceInstanceObject* instance, TrackEvalValues& values,
                        const float* matrix, CSequenceBaseTrack* track, float head, float lastHead,
                        float direction);

// The area under the channel's cached row (built for the sequence length)
// between a and b: steps, or linear by the track's interpolation, the first
// value before the first sample and the last after the last; never below 0.
// False for a disabled track, one without keys or a row without samples.
bool IntegrateChannel(CSequenceBaseTrack* track, int32_t channel, float a, float b, float length, float* out);

// The span a keyframe of the store covers as the drawing counts it: its
// length, or up to the next keyframe (the end for the last) less one for a
// stretch keyframe; 0 for an index outside the store.
template <typename T>
float GetKeyLength(const CKeyFrameStore<T>& store, int32_t index, float end) {
    if (index < 0 || index >= store.count) return 0.0f;
    const auto* keyframe = store.keys[index];
    if (!keyframe->stretch) return keyframe->length;
    const float next = index + 1 < store.count ? store.keys[index + 1]->frame : end;
    return next - keyframe->frame - 1.0f;
}

// The store of the track's key class the track reads its keys from (the
// linked chain's or its own); null when that store holds another class.
template <typename Track>
auto* StoreOf(CSequenceBaseTrack* track) {
    using Store = typename Track::StoreType;
    return dynamic_cast<Store*>(GetKeyStoreOf(track));
}

// The first key of the keyframe covering the head (the sequence length as
// the end frame), and its index (-1 for none).
template <typename Key>
Key* CoveringKey(CKeyFrameStore<Key*>* store, float head, float length, int32_t* index) {
    *index = -1;
    if (store == nullptr) return nullptr;
    *index = store->FindKeyAt(head, length);
    return *index >= 0 ? store->keys[*index]->FirstKey() : nullptr;
}

// Real, colour, bool, string and audio-effect tracks: they write into their
// parent's node and get none of their own.
inline bool IsParameterType(int32_t type) {
    return type == kTrackReal || type == kTrackColour || type == kTrackBool || type == kTrackString ||
           type == kTrackAudioEffect;
}

// The span of keyframe i of a sequence track's store against the outer
// sequence's length.
template <typename T>
float SequenceKeySpan(const CKeyFrameStore<T>& store, int32_t i, float length) {
    const auto* keyframe = store.keys[i];
    if (!keyframe->stretch) return keyframe->length;
    return (i + 1 < store.count ? store.keys[i + 1]->frame : length) - keyframe->frame;
}

// A time on the sequence folded by its loop mode: play once clamps, loop
// wraps, ping-pong reflects (and gives the direction of travel when asked);
// a sequence without length is not reflected.
float FoldByLoopMode(const CSequenceObject& q, float t, float* direction);

// The deepest evaluation stack a nested sequence is still evaluated at; a
// sequence that reaches itself through sequence tracks stops there.
inline constexpr size_t kMaxSequenceEvalDepth = 256;
