// Sequence tracks: the base class every track kind shares (id, name, the
// sub-track list, tags), the map of live tracks by id that link tags resolve
// through, and the keyed track classes that own a keyframe store.
//
// A linked track (one with a link tag) takes its keys from the end of its
// link chain; the link resolves through the id map on each call until the
// target exists, then stays cached. A track leaves the id map on the main
// thread, before the collector may free it elsewhere.
//
// Main thread only.
#pragma once

#include "Sequences/Keyframe.h"

#include <cstdint>
#include <vector>

class CAnimCurve;
class CSequenceBaseTrack;

inline constexpr int32_t kObjectKindTrack = 10;

// Track types.
inline constexpr int32_t kTrackGraphic = 1;
inline constexpr int32_t kTrackAudio = 2;
inline constexpr int32_t kTrackReal = 3;
inline constexpr int32_t kTrackColour = 4;
inline constexpr int32_t kTrackBool = 5;
inline constexpr int32_t kTrackString = 6;
inline constexpr int32_t kTrackSequence = 7;
inline constexpr int32_t kTrackClipMask = 8;
inline constexpr int32_t kTrackClipMaskMask = 9;
inline constexpr int32_t kTrackClipMaskSubject = 10;
inline constexpr int32_t kTrackGroup = 11;
inline constexpr int32_t kTrackSpriteFrames = 13;
inline constexpr int32_t kTrackInstance = 14;
inline constexpr int32_t kTrackText = 17;
inline constexpr int32_t kTrackParticle = 18;
inline constexpr int32_t kTrackAudioEffect = 19;

// Tag kinds; a track holds at most one tag per kind, under the kind.
inline constexpr int32_t kTagLink = 0;
inline constexpr int32_t kTagInvisible = 1;
inline constexpr int32_t kTagDisable = 2;

struct TrackTag {
    explicit TrackTag(int32_t tagKind) : kind(tagKind) {}
    virtual ~TrackTag() = default;
    int32_t kind;
};

struct TagLink : TrackTag {
    explicit TagLink(int32_t target) : TrackTag(kTagLink), targetId(target) {}
    int32_t targetId;
    CSequenceBaseTrack* cachedTrack = nullptr;
};

// The live tracks by id.
namespace TrackIdMap {
// Null when no live track has the id.
CSequenceBaseTrack* Find(int32_t id);
int32_t Count();
} // namespace TrackIdMap

class CSequenceBaseTrack : public CSequenceBaseClass {
public:
    explicit CSequenceBaseTrack(int32_t trackType);
    ~CSequenceBaseTrack() override;
    bool GCMark(uint32_t* bits, int bitCount) override;
    void Free(bool flag) override;
    void ClearWeakRefs() override;

    // The address of the field holding the own store, and the store; null
    // for tracks without keys.
    virtual IKeyframeStore** GetKeyframeStoreSlot() { return nullptr; }
    virtual IKeyframeStore* GetKeyframeStore() { return nullptr; }

    // Pushes the track at the front of the sub-track list.
    void PushSubTrack(CSequenceBaseTrack* track);
    // Puts the track in the place of the first sub-track of the type (null:
    // takes that one out), or pushes it when there is none.
    void SetSubTrackOfType(CSequenceBaseTrack* track, int32_t subTrackType);
    // Keeps a curve that came with the track (also in the curve table).
    void AddCurve(CAnimCurve* curve);
    // Replaces (or adds, or with null removes) the tag of the tag's kind;
    // the track owns the tag.
    void SetTag(int32_t kind, TrackTag* tag);
    TrackTag* GetTag(int32_t kind) const;
    // The number of keyframes of the store the track takes its keys from.
    int32_t GetKeyframeCount();
    bool IsVisible() const { return GetTag(kTagInvisible) == nullptr; }
    bool IsDisabled() const { return GetTag(kTagDisable) != nullptr; }
    // Takes the own curves out of the curve table and leaves the id map;
    // harmless twice.
    void Detach();

    int32_t id;
    int32_t type;
    char* name = nullptr;
    int32_t subType = 0;
    int32_t traits = 0;
    bool creationTrack = false;
    // An error met while the track was evaluated in a step was reported;
    // the part of the evaluation that failed is passed over from then on.
    bool evaluationFailed = false;
    std::vector<CAnimCurve*> curves;
    CSequenceBaseTrack* parent = nullptr;
    CSequenceBaseTrack* subTracks = nullptr;
    CSequenceBaseTrack* subTracksBack = nullptr;
    COpenHashMap<int32_t, TrackTag*, IntKeyTraits>* tags = nullptr;
    CSequenceBaseTrack* next = nullptr;
    CSequenceBaseTrack* prev = nullptr;
    // The track sits in a track list (of a sequence or a track): a track is
    // in at most one list at a time.
    bool listed = false;
};

// Gives the track the script class of its type (the prototype is made once
// per class).
void BindTrackScriptClass(CSequenceBaseTrack* track);

// The track a link tag names, or null (no link, or the target does not
// exist yet: a later call looks again).
CSequenceBaseTrack* GetLinkedTrack(CSequenceBaseTrack* track);
// The track at the end of the link chain starting at the track (the track
// itself without a link). A chain that comes back on itself raises a runtime
// error (null when the error is caught).
CSequenceBaseTrack* LinkChainEnd(CSequenceBaseTrack* track);
// The store at the end of the link chain starting at the track. A chain that
// comes back on itself raises a runtime error.
IKeyframeStore* GetEffectiveKeyframeStore(CSequenceBaseTrack* track);
// What callers holding a track read keys from: the linked chain's store, or
// the track's own.
IKeyframeStore* GetKeyStoreOf(CSequenceBaseTrack* track);

// Pushes a track at the front of a list (front/back pointers).
void PushTrackAtFront(CSequenceBaseTrack*& front, CSequenceBaseTrack*& back, CSequenceBaseTrack* track);
// Empties a list: its tracks are left unlinked and unlisted.
void UnlinkTrackList(CSequenceBaseTrack*& front, CSequenceBaseTrack*& back);

// A track that owns a keyframe store of its key class.
template <typename Key, int32_t Type, typename Base = CSequenceBaseTrack>
class CSequenceKeyedTrack : public Base {
public:
    using KeyType = Key;
    using StoreType = CKeyFrameStore<Key*>;

    CSequenceKeyedTrack() : Base(Type), keyframes(new StoreType()) { GCWriteBarrier(this, keyframes); }
    IKeyframeStore** GetKeyframeStoreSlot() override { return &keyframes; }
    IKeyframeStore* GetKeyframeStore() override { return keyframes; }
    // The own store when it is still of the track's key class (a script may
    // replace it), else null.
    StoreType* OwnStore() const { return dynamic_cast<StoreType*>(keyframes); }

    IKeyframeStore* keyframes;
};

class CSequenceSpriteFramesTrack : public CSequenceKeyedTrack<CSpriteFramesTrackKey, kTrackSpriteFrames> {
public:
    // The image index at a head position from the own store (never a linked
    // one); -1 for none.
    float EvaluateFrameIndex(float head) const {
        const StoreType* store = OwnStore();
        return store != nullptr ? ::EvaluateFrameIndex(*store, head) : -1.0f;
    }
};

using CSequenceGraphicTrack = CSequenceKeyedTrack<CGraphicTrackKey, kTrackGraphic>;
using CSequenceBoolTrack = CSequenceKeyedTrack<CBoolTrackKey, kTrackBool>;
using CSequenceStringTrack = CSequenceKeyedTrack<CStringTrackKey, kTrackString>;
using CSequenceSequenceTrack = CSequenceKeyedTrack<CSequenceTrackKey, kTrackSequence>;
using CSequenceInstanceTrack = CSequenceKeyedTrack<CInstanceTrackKey, kTrackInstance>;
using CSequenceTextTrack = CSequenceKeyedTrack<CTextTrackKey, kTrackText>;
using CSequenceParticleTrack = CSequenceKeyedTrack<CParticleTrackKey, kTrackParticle>;

// The audio track's bus is made when the track is first played.
class CSequenceAudioTrack : public CSequenceKeyedTrack<CAudioTrackKey, kTrackAudio> {
public:
    bool GCMark(uint32_t* bits, int bitCount) override {
        if (!CSequenceKeyedTrack::GCMark(bits, bitCount)) return false;
        if (bus != nullptr) GCMarkObject(bus, false, this);
        return true;
    }
    VVObjectBase* bus = nullptr;
};

// Tracks without keys.
template <int32_t Type>
class CSequenceKeylessTrack : public CSequenceBaseTrack {
public:
    CSequenceKeylessTrack() : CSequenceBaseTrack(Type) {}
};

using CSequenceGroupTrack = CSequenceKeylessTrack<kTrackGroup>;
using CSequenceClipMaskTrack = CSequenceKeylessTrack<kTrackClipMask>;
using CSequenceClipMask_MaskTrack = CSequenceKeylessTrack<kTrackClipMaskMask>;
using CSequenceClipMask_SubjectTrack = CSequenceKeylessTrack<kTrackClipMaskSubject>;

// A new track of the type (the parameter tracks included); null for a
// number no track has.
CSequenceBaseTrack* CreateTrackOfType(int32_t trackType);
