// The script view of sequences: sequences, tracks, sequence instances,
// keyframes, keys ("keyframe data") and keyframe stores are structs whose
// fields are accessor properties of their class prototype (made once per
// class, kept as a root, shared by every object of the class).
//
// What holds for every property here:
// - a getter makes a new value on every read; collections are new arrays of
//   struct references, so writing into such an array changes nothing;
// - an array index is accepted only on the properties that list themselves
//   as indexable; a write with an index changes nothing;
// - a write that raises changes nothing; a rejected bounded value prints its
//   console line and keeps the old value;
// - a track is in at most one track list, and no track list reaches itself:
//   a track array that would break this is refused whole.
//
// Main thread only, inside script execution.
#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/GC.h"
#include "Core/Main.h"
#include "Core/Prototype.h"
#include "Core/RunState.h"
#include "Core/ValueArray.h"
#include "Data/DSHandles.h"
#include "Objects/Events.h"
#include "Room/LayerMain.h"
#include "Room/RoomMain.h"
#include "Sequences/ParameterTrack.h"
#include "Sequences/SequenceEval.h"
#include "Sequences/SequencePlayback.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

namespace {

using animcurve::ObjectOfKind;
using animcurve::SetObject;

// The kind is compared before the static_cast, since the cast itself checks nothing. A self of
// another kind yields null, and the accessors here answer that by returning quietly, so a getter
// leaves its result as it was and a setter changes nothing; neither raises.
template <typename T>
T* SelfOfKind(CInstance* self, int32_t kind) {
    VVObjectBase* object = AsObject(self);
    if (object == nullptr || object->m_kind != kind) return nullptr;
    return static_cast<T*>(object);
}

// A plain read arrives with no arguments and gives kArrayNoIndex; an indexed read carries the
// index in args[0]. Setters are laid out differently, with the value first and the index second,
// so the two helpers can't be swapped.
int32_t GetterIndex(int argc, RValue* args) {
    return argc > 0 ? PropertyIndexArgument(args[0]) : kArrayNoIndex;
}

// Reads args[1] without an argument count to test, so a setter must be called with at least two
// arguments, the second one present even when the write has no index.
int32_t SetterIndex(RValue* args) {
    return PropertyIndexArgument(args[1]);
}

// Tests and raises in one go. Callers put it after their check of self, joined by a short-circuit,
// so an accessor called on the wrong kind of object stays silent instead of raising about an
// index.
bool NoIndex(int32_t index) {
    if (index == kArrayNoIndex) return true;
    RaiseRuntimeError("trying to index a property which is not an array");
    return false;
}

void ReplaceText(char** slot, const char* text) {
    // The copy is made before the old text is freed, because the new text may be the very string
    // the slot holds. A null text is stored as an empty string. The slot must own memory that free
    // accepts, as strdup's is.
    char* copy = strdup(text != nullptr ? text : "");
    std::free(*slot);
    *slot = copy;
}

void SetText(RValue& result, const char* text) {
    SetStringValue(&result, text != nullptr ? text : "");
}

// A number written to a float field: a number as it is, anything else
// converted.
float WrittenFloat(const RValue& value) {
    // The narrowing to single precision shows when the field is read back: 0.1 written returns as
    // about 0.100000001.
    return static_cast<float>(RValueToReal(&value));
}

// Scripts see -1 where there is no object to hand out, so a caller can pass a possibly null
// pointer straight from a lookup.
void SetObjectOrMinusOne(RValue& result, VVObjectBase* object) {
    if (object != nullptr)
        SetObject(result, object);
    else
        animcurve::SetReal(result, -1.0);
}

// An array of struct references to the objects, or (with an index) the one
// element; an index outside the list raises.
void ObjectListResult(RValue& result, const std::vector<VVObjectBase*>& objects, int32_t index,
                      bool indexable) {
    const int32_t count = static_cast<int32_t>(objects.size());
    // The tests for an index come before the result is touched, so a read that raises leaves it
    // unchanged. With 3 objects the indices 0 to 2 give an element, while -1 and 3 raise.
    if (index != kArrayNoIndex) {
        // Store properties of a sequence pass false here, having already refused an index
        // themselves; the others that build object lists pass true.
        if (!indexable) {
            RaiseRuntimeError("trying to index a property which is not an array");
            return;
        }
        if (index < 0 || index >= count) {
            RaiseRuntimeError("trying to access index %d from an array with %d elements", index, count);
            return;
        }
        SetObject(result, objects[static_cast<size_t>(index)]);
        return;
    }
    // A fresh array is filled on each plain read, and an empty list gives an array of length 0
    // rather than -1. The items pointer is read again after the resize, which is what provides the
    // slots.
    ValueArray* array = MakeArrayResult(result);
    ResizeArray(array, count);
    for (int32_t i = 0; i < count; ++i) {
        array->items[i].pObject = objects[static_cast<size_t>(i)];
        array->items[i].flags = 0;
        array->items[i].kind = VALUE_OBJECT;
    }
}

// The array a collection property is written with; null (nothing to do)
// for a value that is no array.
const ValueArray* WrittenArray(const RValue& value) {
    // The callers treat null as a silent no-op, so assigning a number to a collection property
    // neither raises nor alters the collection. An array of length 0 is not null and does go
    // through.
    if ((value.kind & KIND_MASK) != VALUE_ARRAY || value.pArray == nullptr) return nullptr;
    return value.pArray;
}

// ---------------------------------------------------------------------------
// Keyframe arrays (a sequence's event stores, a track's store, a store's
// own property).

std::vector<VVObjectBase*> KeyframesOf(const IKeyframeStore* store) {
    // Copies the pointers out in the store's own order. The store must not be null; each caller
    // tests for that first.
    std::vector<VVObjectBase*> keyframes;
    const int32_t count = store->GetKeyframeCount();
    keyframes.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        keyframes.push_back(store->KeyframeAt(i));
    return keyframes;
}

// Keyframes of another key type are refused like any other value: a store
// never reads keys of another class as its own.
void WriteKeyframeArray(IKeyframeStore* store, const RValue& value) {
    // Checks the entries into a local list and calls the store once at the end. If the third of
    // three entries is wrong, the raise happens before ReplaceKeyframes and the store keeps the
    // keyframes it had.
    const ValueArray* array = WrittenArray(value);
    if (array == nullptr) return;
    std::vector<CKeyframeBase*> keyframes;
    // A negative length turned into size_t would ask for an enormous reservation, so it is raised
    // to 0 first; the loop below then runs no times.
    keyframes.reserve(static_cast<size_t>(std::max(array->length, 0)));
    for (int32_t i = 0; i < array->length; ++i) {
        // An array that claims a length but has no items gives null here and is refused by the
        // same test as a wrong entry, instead of being read through a null pointer.
        auto* keyframe = array->items != nullptr
                             ? ObjectOfKind<CKeyframeBase>(array->items[i], kObjectKindKeyframe)
                             : nullptr;
        // The null test must stand first, since KeyType is called on the entry. An object of
        // another kind has already become null in ObjectOfKind.
        if (keyframe == nullptr || keyframe->KeyType() != store->KeyType()) {
            RaiseRuntimeError("Invalid value found in keyframe array passed to keyframes property");
            return;
        }
        keyframes.push_back(keyframe);
    }
    // An empty array reaches this call too, with a count of 0, and so asks the store to replace
    // its keyframes with none.
    store->ReplaceKeyframes(keyframes.data(), static_cast<int32_t>(keyframes.size()));
}

void StoreKeyframesGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    if (auto* store = SelfOfKind<IKeyframeStore>(self, kObjectKindKeyframeStore))
        ObjectListResult(result, KeyframesOf(store), GetterIndex(argc, args), true);
}

void StoreKeyframesSet(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    auto* store = SelfOfKind<IKeyframeStore>(self, kObjectKindKeyframeStore);
    if (store == nullptr) return;
    // The index is judged before the value, so a write to a single element raises even when the
    // value is not an array and would otherwise be ignored.
    if (SetterIndex(args) != kArrayNoIndex) {
        RaiseRuntimeError("Can't currently set an individual element of the keyframes property");
        return;
    }
    WriteKeyframeArray(store, args[0]);
}

// ---------------------------------------------------------------------------
// Track arrays.

std::vector<VVObjectBase*> TrackListOf(CSequenceBaseTrack* first) {
    // Follows the sibling links alone: tracks nested under a listed track are not included and
    // have to be read through that track's own tracks property.
    std::vector<VVObjectBase*> tracks;
    for (CSequenceBaseTrack* track = first; track != nullptr; track = track->next)
        tracks.push_back(track);
    return tracks;
}

// A walk along one sibling list, comparing addresses. Together with the listed flag it tells a
// track that is merely being reordered in its own list from one that belongs to another.
bool InList(const CSequenceBaseTrack* first, const CSequenceBaseTrack* track) {
    for (const CSequenceBaseTrack* at = first; at != nullptr; at = at->next)
        if (at == track) return true;
    return false;
}

// The track, or one of the tracks it lies under, is `owner`.
bool IsOrHolds(const CSequenceBaseTrack* candidate, const CSequenceBaseTrack* owner) {
    // The walk climbs from owner through the parents. With C under B under A, asking whether A
    // holds C meets C, then B, then A and answers true. The step limit, taken from the number of
    // tracks registered, ends the climb even if the parent links formed a ring.
    const int32_t limit = TrackIdMap::Count() + 1;
    int32_t steps = 0;
    for (const CSequenceBaseTrack* at = owner; at != nullptr && steps <= limit; at = at->parent, ++steps)
        if (at == candidate) return true;
    return false;
}

// The tracks of the array, checked; false (after raising) when it is
// refused. A track may come from the target's own list; one listed
// elsewhere, a repeat, or the target track or a track above it is refused.
bool CheckTrackArray(const ValueArray* array, const CSequenceBaseTrack* currentFirst,
                     const CSequenceBaseTrack* targetTrack, std::vector<CSequenceBaseTrack*>* out) {
    // Nothing is unlinked or relinked in this function, so a refusal leaves the track lists
    // intact. The out list may already hold the entries accepted before the bad one; callers drop
    // it when false comes back.
    if (array->length > 0 && array->items == nullptr) {
        RaiseRuntimeError("Invalid array passed to tracks property");
        return false;
    }
    for (int32_t i = 0; i < array->length; ++i) {
        auto* track = ObjectOfKind<CSequenceBaseTrack>(array->items[i], kObjectKindTrack);
        if (track == nullptr) {
            RaiseRuntimeError("Entry %d in array passed to tracks property is not a track", i);
            return false;
        }
        // Only a listed track outside the current list is barred. That lets a script read the
        // tracks, reorder or shorten the array, and write it back.
        const bool elsewhere = track->listed && !InList(currentFirst, track);
        // A track has a single next link, so it can stand in a list once. Writing the same track
        // at entries 0 and 2 is caught at entry 2, when the search finds it among those accepted.
        const bool repeated = std::find(out->begin(), out->end(), track) != out->end();
        // A sequence passes a null target, because it is no track and can't lie under one. For a
        // track the climb through its parents refuses the track itself and those above it, which
        // would otherwise close a loop.
        if (elsewhere || repeated || (targetTrack != nullptr && IsOrHolds(track, targetTrack))) {
            RaiseRuntimeError("Entry %d in array passed to tracks property is already in a track list", i);
            return false;
        }
        out->push_back(track);
    }
    return true;
}

// Shared by the tracks setters of sequences and tracks. Both call it before looking at the value,
// so an indexed write raises whatever was assigned.
bool TrackArrayIndexOk(RValue* args) {
    if (SetterIndex(args) == kArrayNoIndex) return true;
    RaiseRuntimeError("Can't currently set an individual element of the tracks property");
    return false;
}

// ---------------------------------------------------------------------------
// "Sequence".

CSequenceObject* SequenceSelf(CInstance* self) {
    return SelfOfKind<CSequenceObject>(self, kObjectKindSequence);
}

void SeqNameGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    CSequenceObject* sequence = SequenceSelf(self);
    if (sequence != nullptr && NoIndex(GetterIndex(argc, args))) SetText(result, sequence->name);
}

void SeqNameSet(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    CSequenceObject* sequence = SequenceSelf(self);
    if (sequence != nullptr && NoIndex(SetterIndex(args)))
        ReplaceText(&sequence->name, GetArgString(args, 0));
}

// An int written to a bounded field: accepted when, as unsigned, it is at
// most `max`; else the console line with the written value as a real.
bool BoundedInt(const RValue& value, uint32_t max, const char* what, int32_t* out) {
    // The cast folds both bounds into one comparison: -1 becomes 4294967295 and is above any
    // maximum used here. With a maximum of 2, the values 0, 1 and 2 pass while 3 and -1 are
    // refused.
    const int32_t written = RValueToInt32(&value);
    if (static_cast<uint32_t>(written) > max) {
        // A value out of range is printed and does not raise, so the script carries on. The output
        // is not written in that case, and callers may read it only after true.
        ConsolePrintf("Trying to set %s to out-of-bounds value %f\n", what, RValueToReal(&value));
        return false;
    }
    *out = written;
    return true;
}

// One setter body serves the bounded int fields of a sequence, with the field and its largest
// value fixed at compile time.
template <int32_t CSequenceObject::*Field, uint32_t kMax>
void SeqBoundedSet(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    CSequenceObject* sequence = SequenceSelf(self);
    if (sequence == nullptr || !NoIndex(SetterIndex(args))) return;
    // The text is chosen by comparing member pointers, with two outcomes. A third field given to
    // this template would be reported under the playbackSpeedType wording unless this choice is
    // extended.
    const char* what = Field == &CSequenceObject::loopmode ? "loopmode property of sequence"
                                                           : "playbackSpeedType property of sequence";
    int32_t value;
    if (BoundedInt(args[0], kMax, what, &value)) sequence->*Field = value;
}

template <int32_t CSequenceObject::*Field>
void SeqIntGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    CSequenceObject* sequence = SequenceSelf(self);
    if (sequence != nullptr && NoIndex(GetterIndex(argc, args))) animcurve::SetReal(result, sequence->*Field);
}

template <float CSequenceObject::*Field>
void SeqFloatGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    CSequenceObject* sequence = SequenceSelf(self);
    if (sequence != nullptr && NoIndex(GetterIndex(argc, args))) animcurve::SetReal(result, sequence->*Field);
}

// kFloor 1: a negative value becomes 0; 2: a value not above 0 becomes 0.
template <float CSequenceObject::*Field, int kFloor>
void SeqFloatSet(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    CSequenceObject* sequence = SequenceSelf(self);
    if (sequence == nullptr || !NoIndex(SetterIndex(args))) return;
    float value = WrittenFloat(args[0]);
    // Floor 2 is written as "not above 0" so that NaN, for which every comparison is false, also
    // ends as 0. With floor 0 the number is stored as it came, so a negative playback speed or
    // origin is kept. A length of -3 is stored as 0.
    if ((kFloor == 1 && value < 0.0f) || (kFloor == 2 && !(value > 0.0f))) value = 0.0f;
    sequence->*Field = value;
}

template <typename Store, Store* CSequenceObject::*Field>
void SeqStoreGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    CSequenceObject* sequence = SequenceSelf(self);
    if (sequence == nullptr) return;
    // The index is refused before the missing store is considered, so an indexed read raises even
    // where a plain read would give -1. Past this point the index is known to be kArrayNoIndex.
    const int32_t index = GetterIndex(argc, args);
    if (!NoIndex(index)) return;
    if (sequence->*Field == nullptr) {
        animcurve::SetReal(result, -1.0);
        return;
    }
    ObjectListResult(result, KeyframesOf(sequence->*Field), index, false);
}

template <typename Store, Store* CSequenceObject::*Field>
void SeqStoreSet(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    CSequenceObject* sequence = SequenceSelf(self);
    if (sequence == nullptr) return;
    if (SetterIndex(args) != kArrayNoIndex) {
        RaiseRuntimeError("Can't currently set an individual element of the keyframes property");
        return;
    }
    // A missing store raises on a write although it reads as -1, and this happens before the value
    // is looked at. WriteKeyframeArray calls straight into the store and depends on this test.
    if (sequence->*Field == nullptr) {
        RaiseRuntimeError("Sequence data is corrupted");
        return;
    }
    WriteKeyframeArray(sequence->*Field, args[0]);
}

void SeqTracksGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    if (CSequenceObject* sequence = SequenceSelf(self))
        ObjectListResult(result, TrackListOf(sequence->tracks), GetterIndex(argc, args), true);
}

// The sequence takes the tracks in array order, each at the front of its
// list: the list holds them last first.
void SeqTracksSet(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    CSequenceObject* sequence = SequenceSelf(self);
    if (sequence == nullptr || !TrackArrayIndexOk(args)) return;
    const ValueArray* array = WrittenArray(args[0]);
    if (array == nullptr) return;
    std::vector<CSequenceBaseTrack*> tracks;
    // The check has to finish while the old list is still linked: it uses that list to recognise
    // the sequence's own tracks, and a refusal must leave the list standing.
    if (!CheckTrackArray(array, sequence->tracks, nullptr, &tracks)) return;
    // The old list is taken apart before any push, so a track kept from it can be linked again.
    // The local vector holds the pointers in the meantime, and a track left out of the array
    // simply stays unlinked.
    UnlinkTrackList(sequence->tracks, sequence->tracksBack);
    // Writing [a, b, c] pushes a, then b, then c to the front, so reading the property afterwards
    // gives [c, b, a]. A script that writes back what it read turns the order round.
    for (CSequenceBaseTrack* track : tracks)
        sequence->PushTrack(track);
    sequence->MarkChanged();
}

using MessageStore = CKeyFrameStore<CMessageEventKey*>;
using MomentStore = CKeyFrameStore<CMomentEventKey*>;

// The trailing template number has two meanings here. In SeqBoundedSet it is the largest value
// taken, so loopmode runs 0 to 2 and playbackSpeedType is 0 or 1. In SeqFloatSet it selects the
// floor rule, which keeps length and volume from going negative.
constexpr ClassPropertyEntry kSequenceProperties[] = {
    {"name", SeqNameGet, SeqNameSet},
    {"loopmode", SeqIntGet<&CSequenceObject::loopmode>, SeqBoundedSet<&CSequenceObject::loopmode, 2>},
    {"playbackSpeed", SeqFloatGet<&CSequenceObject::playbackSpeed>,
     SeqFloatSet<&CSequenceObject::playbackSpeed, 0>},
    {"playbackSpeedType", SeqIntGet<&CSequenceObject::playbackSpeedType>,
     SeqBoundedSet<&CSequenceObject::playbackSpeedType, 1>},
    {"length", SeqFloatGet<&CSequenceObject::length>, SeqFloatSet<&CSequenceObject::length, 1>},
    {"xorigin", SeqFloatGet<&CSequenceObject::xorigin>, SeqFloatSet<&CSequenceObject::xorigin, 0>},
    {"yorigin", SeqFloatGet<&CSequenceObject::yorigin>, SeqFloatSet<&CSequenceObject::yorigin, 0>},
    {"volume", SeqFloatGet<&CSequenceObject::volume>, SeqFloatSet<&CSequenceObject::volume, 2>},
    {"messageEventKeyframes", SeqStoreGet<MessageStore, &CSequenceObject::messageEventKeyframes>,
     SeqStoreSet<MessageStore, &CSequenceObject::messageEventKeyframes>},
    {"momentKeyframes", SeqStoreGet<MomentStore, &CSequenceObject::momentKeyframes>,
     SeqStoreSet<MomentStore, &CSequenceObject::momentKeyframes>},
    {"tracks", SeqTracksGet, SeqTracksSet},
};

// ---------------------------------------------------------------------------
// Tracks.

CSequenceBaseTrack* TrackSelf(CInstance* self) {
    return SelfOfKind<CSequenceBaseTrack>(self, kObjectKindTrack);
}

void TrackTypeGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    CSequenceBaseTrack* track = TrackSelf(self);
    if (track != nullptr && NoIndex(GetterIndex(argc, args))) animcurve::SetReal(result, track->type);
}

void TrackNameGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    CSequenceBaseTrack* track = TrackSelf(self);
    if (track != nullptr && NoIndex(GetterIndex(argc, args))) SetText(result, track->name);
}

void TrackNameSet(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    CSequenceBaseTrack* track = TrackSelf(self);
    if (track == nullptr || !NoIndex(SetterIndex(args))) return;
    ReplaceText(&track->name, GetArgString(args, 0));
    // The id is looked up again after the text is replaced, since this call gets just the track
    // and can go only by what the track holds at that moment.
    ResolveParameterTrackId(track);
    track->MarkChanged();
}

void TrackSubTypeGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    CSequenceBaseTrack* track = TrackSelf(self);
    if (track != nullptr && NoIndex(GetterIndex(argc, args))) animcurve::SetReal(result, track->subType);
}

void TrackTraitsGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    CSequenceBaseTrack* track = TrackSelf(self);
    if (track == nullptr || !NoIndex(GetterIndex(argc, args))) return;
    // The result may still hold a counted value, such as a string or array, which has to be
    // released before its fields are overwritten. Traits come back as a 32-bit integer, unlike the
    // type and subType, which are returned as reals.
    result.ReleaseIfCounted();
    result.v32 = track->traits;
    result.flags = 0;
    result.kind = VALUE_INT32;
}

void TrackTraitsSet(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    CSequenceBaseTrack* track = TrackSelf(self);
    if (track != nullptr && NoIndex(SetterIndex(args))) track->traits = RValueToInt32(&args[0]);
}

void TrackTracksGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    if (CSequenceBaseTrack* track = TrackSelf(self))
        ObjectListResult(result, TrackListOf(track->subTracks), GetterIndex(argc, args), true);
}

// The track takes the tracks last first, each at the front: the list holds
// them in array order, each with this track as its parent.
void TrackTracksSet(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    CSequenceBaseTrack* track = TrackSelf(self);
    if (track == nullptr || !TrackArrayIndexOk(args)) return;
    const ValueArray* array = WrittenArray(args[0]);
    if (array == nullptr) return;
    std::vector<CSequenceBaseTrack*> tracks;
    // Passing the track as the target is what refuses it, or a track above it, as its own child.
    // The current children are passed too, so they may appear in the new array.
    if (!CheckTrackArray(array, track->subTracks, track, &tracks)) return;
    UnlinkTrackList(track->subTracks, track->subTracksBack);
    // Walking the array backwards cancels the push to the front: [a, b, c] is pushed as c, b, a
    // and reads back as [a, b, c]. A sequence's top-level list is filled forwards and comes out
    // reversed.
    for (auto at = tracks.rbegin(); at != tracks.rend(); ++at)
        track->PushSubTrack(*at);
    track->MarkChanged();
}

// The property is the opposite of the tag. A track without the invisible tag reads visible as 1,
// and one without the disable tag reads enabled as 1, so an untagged track is both.
template <int32_t kTagKind>
void TrackTagFlagGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    CSequenceBaseTrack* track = TrackSelf(self);
    if (track != nullptr && NoIndex(GetterIndex(argc, args)))
        animcurve::SetReal(result, track->GetTag(kTagKind) == nullptr ? 1.0 : 0.0);
}

// true removes the tag, false adds one; nothing when the reading already
// matches.
template <int32_t kTagKind>
void TrackTagFlagSet(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    CSequenceBaseTrack* track = TrackSelf(self);
    if (track == nullptr || !NoIndex(SetterIndex(args))) return;
    const bool on = RValueToBool(&args[0]);
    // Comparing with the current reading first keeps a repeated write from making another tag or
    // marking a change. On an untagged track, false differs from the reading of true, so a tag is
    // added; a second false then matches and returns here.
    if (on == (track->GetTag(kTagKind) == nullptr)) return;
    // A null removes the tag of this kind. A new tag is handed over to the track through SetTag
    // and is not deleted here.
    track->SetTag(kTagKind, on ? nullptr : new TrackTag(kTagKind));
    track->MarkChanged();
}

void TrackLinkedGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    CSequenceBaseTrack* track = TrackSelf(self);
    if (track != nullptr && NoIndex(GetterIndex(argc, args)))
        animcurve::SetReal(result, GetLinkedTrack(track) != nullptr ? 1.0 : 0.0);
}

void TrackLinkedTrackGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    CSequenceBaseTrack* track = TrackSelf(self);
    if (track != nullptr && NoIndex(GetterIndex(argc, args)))
        SetObjectOrMinusOne(result, GetLinkedTrack(track));
}

// The keyframes getter and setter both choose their store here. For a track with a linked track
// that is the effective store, so a write lands in the same store a read came from, and not
// necessarily in one belonging to this track alone.
IKeyframeStore* TrackStoreOf(CSequenceBaseTrack* track) {
    return GetLinkedTrack(track) != nullptr ? GetEffectiveKeyframeStore(track) : track->GetKeyframeStore();
}

void TrackKeyframesGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    CSequenceBaseTrack* track = TrackSelf(self);
    if (track == nullptr) return;
    const int32_t index = GetterIndex(argc, args);
    IKeyframeStore* store = TrackStoreOf(track);
    // Without a store, a plain read gives -1 and an indexed one raises through NoIndex. With a
    // store the index is allowed and its range is checked when the list is built.
    if (store == nullptr) {
        if (NoIndex(index)) animcurve::SetReal(result, -1.0);
        return;
    }
    ObjectListResult(result, KeyframesOf(store), index, true);
}

void TrackKeyframesSet(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    CSequenceBaseTrack* track = TrackSelf(self);
    if (track == nullptr) return;
    if (SetterIndex(args) != kArrayNoIndex) {
        RaiseRuntimeError("Can't currently set an individual element of the keyframes property");
        return;
    }
    // The index is refused first, then the missing store, then the contents of the array, so the
    // first problem met decides which message the script sees.
    IKeyframeStore* store = TrackStoreOf(track);
    if (store == nullptr) {
        RaiseRuntimeError("Track data is corrupted");
        return;
    }
    WriteKeyframeArray(store, args[0]);
}

void InterpolationGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    // All track classes share one object kind, so the kind test can't tell a parameter track from
    // the others. The dynamic_cast does, and it also passes on the null of a self that is no
    // track.
    auto* track = dynamic_cast<CSequenceParameterTrack*>(TrackSelf(self));
    if (track != nullptr && NoIndex(GetterIndex(argc, args)))
        animcurve::SetReal(result, track->interpolation);
}

void InterpolationSet(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    auto* track = dynamic_cast<CSequenceParameterTrack*>(TrackSelf(self));
    if (track == nullptr || !NoIndex(SetterIndex(args))) return;
    // Left without a value on purpose: BoundedInt fills it exactly when it returns true, and the
    // return below covers the other case.
    int32_t value;
    if (!BoundedInt(args[0], 1, "interpolation property of track", &value)) return;
    track->interpolation = value;
    // Empties the rows only once a new mode has been accepted. A rejected value has returned
    // above, so the rows, the old mode and the change mark stay as they were.
    track->rows.clear();
    track->MarkChanged();
}

// Looks at direct children only and returns the first of the wanted type in list order, or null. A
// matching track nested deeper is not found.
CSequenceBaseTrack* SubTrackOfType(CSequenceBaseTrack* track, int32_t type) {
    for (CSequenceBaseTrack* sub = track->subTracks; sub != nullptr; sub = sub->next)
        if (sub->type == type) return sub;
    return nullptr;
}

template <int32_t kType>
void ClipPartGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    CSequenceBaseTrack* track = TrackSelf(self);
    if (track != nullptr && NoIndex(GetterIndex(argc, args)))
        SetObjectOrMinusOne(result, SubTrackOfType(track, kType));
}

// A part already in a list other than this track's own is refused too.
template <int32_t kType>
void ClipPartSet(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    CSequenceBaseTrack* track = TrackSelf(self);
    if (track == nullptr || !NoIndex(SetterIndex(args))) return;
    auto* part = ObjectOfKind<CSequenceBaseTrack>(args[0], kObjectKindTrack);
    // The null test comes first because the rest reads the part. A mask track offered as the
    // subject fails on its type, and a part that hangs under another track or sequence fails on
    // the listed flag; it must be taken out of that list first.
    if (part == nullptr || part->type != kType || (part->listed && !InList(track->subTracks, part))) {
        RaiseRuntimeError(kType == kTrackClipMaskMask
                              ? "Attempting to set mask track to an invalid value"
                              : "Attempting to set subject track to an invalid value");
        return;
    }
    // A part of the right type that is already a child needs no relinking, so assigning it again
    // is accepted without marking a change.
    if (InList(track->subTracks, part)) return;
    track->SetSubTrackOfType(part, kType);
    track->MarkChanged();
}

// A class takes one flat property table, so the entries shared by all track classes are pasted
// into three of them. The last entry has no comma after it, which lets a table either end there or
// add its own entries. An entry added here reaches every track class.
#define COMMON_TRACK_PROPERTIES                                                                              \
    {"type", TrackTypeGet, nullptr}, {"name", TrackNameGet, TrackNameSet},                                   \
        {"subType", TrackSubTypeGet, nullptr}, {"traits", TrackTraitsGet, TrackTraitsSet},                   \
        {"tracks", TrackTracksGet, TrackTracksSet},                                                          \
        {"visible", TrackTagFlagGet<kTagInvisible>, TrackTagFlagSet<kTagInvisible>},                         \
        {"enabled", TrackTagFlagGet<kTagDisable>, TrackTagFlagSet<kTagDisable>},                             \
        {"linked", TrackLinkedGet, nullptr}, {"linkedTrack", TrackLinkedTrackGet, nullptr}, {                \
        "keyframes", TrackKeyframesGet, TrackKeyframesSet                                                    \
    }

constexpr ClassPropertyEntry kTrackProperties[] = {COMMON_TRACK_PROPERTIES};
// Used by the real, colour and audio effect track classes, whose tracks are expected to be
// CSequenceParameterTrack; on any other object the interpolation accessors do nothing.
constexpr ClassPropertyEntry kParameterTrackProperties[] = {
    COMMON_TRACK_PROPERTIES, {"interpolation", InterpolationGet, InterpolationSet}};
constexpr ClassPropertyEntry kClipMaskTrackProperties[] = {
    COMMON_TRACK_PROPERTIES,
    {"mask", ClipPartGet<kTrackClipMaskMask>, ClipPartSet<kTrackClipMaskMask>},
    {"subject", ClipPartGet<kTrackClipMaskSubject>, ClipPartSet<kTrackClipMaskSubject>},
};

#undef COMMON_TRACK_PROPERTIES

// ---------------------------------------------------------------------------
// "SequenceInstance".

CSequenceInstanceObject* InstanceSelf(CInstance* self) {
    return SelfOfKind<CSequenceInstanceObject>(self, kObjectKindSequenceInstance);
}

void InstSequenceGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    CSequenceInstanceObject* instance = InstanceSelf(self);
    if (instance == nullptr || !NoIndex(GetterIndex(argc, args))) return;
    // If the index no longer names a sequence, the bare index is returned as a number, so a script
    // may get either a struct or a real from this property.
    if (CSequenceObject* sequence = SequenceManager::GetSequence(instance->m_sequenceIndex))
        SetObject(result, sequence);
    else
        animcurve::SetReal(result, instance->m_sequenceIndex);
}

void InstSequenceSet(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    CSequenceInstanceObject* instance = InstanceSelf(self);
    if (instance == nullptr || !NoIndex(SetterIndex(args))) return;
    const RValue& value = args[0];
    CSequenceObject* sequence = nullptr;
    // An object must itself be a sequence; anything that is not an object is converted to an index
    // and has to name an existing one. Failures print a line and keep the old sequence, without
    // raising.
    if ((value.kind & KIND_MASK) == VALUE_OBJECT) {
        if (value.pObject == nullptr) {
            ConsolePrintf("sequence property - invalid sequence specified\n");
            return;
        }
        if (value.pObject->m_kind != kObjectKindSequence) {
            ConsolePrintf("sequence property - specified object is not a sequence\n");
            return;
        }
        sequence = static_cast<CSequenceObject*>(value.pObject);
    } else {
        sequence = SequenceManager::GetSequence(RValueToInt32(&value));
        if (sequence == nullptr) {
            ConsolePrintf("sequence property - specified sequence does not exist\n");
            return;
        }
    }
    // Only the sequence index changes. The head position, direction, and paused and finished flags
    // keep their values, so the new sequence goes on from where the old one stood.
    instance->m_sequenceIndex = sequence->index;
    // Tells the collector that the instance now refers to this sequence. It comes after the index
    // is stored and must be kept with any other place that changes the link.
    GCWriteBarrier(instance, sequence);
    ConsolePrintf("setting sequence ID %d!!!\n", RValueToInt32(&value));
}

void InstHeadGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    CSequenceInstanceObject* instance = InstanceSelf(self);
    if (instance != nullptr && NoIndex(GetterIndex(argc, args)))
        animcurve::SetReal(result, instance->m_headPosition);
}

// The head jumps: the previous head moves with it, so no keyframe is crossed.
void InstHeadSet(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    CSequenceInstanceObject* instance = InstanceSelf(self);
    if (instance == nullptr || !NoIndex(SetterIndex(args))) return;
    float head = WrittenFloat(args[0]);
    // Written as "not at least 0" so that NaN is caught along with negative values and ends as 0.
    if (!(head >= 0.0f)) head = 0.0f;
    // The upper limit applies only when the sequence can be found. With a length of 60, writing 75
    // gives 60 and writing -5 gives 0; without a sequence, 75 is kept.
    if (const CSequenceObject* sequence = SequenceManager::GetSequence(instance->m_sequenceIndex))
        head = std::min(head, sequence->length);
    instance->m_headPosition = head;
    instance->m_lastHeadPosition = head;
}

void InstDirectionGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    CSequenceInstanceObject* instance = InstanceSelf(self);
    if (instance != nullptr && NoIndex(GetterIndex(argc, args)))
        animcurve::SetReal(result, instance->m_headDirection);
}

void InstDirectionSet(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    CSequenceInstanceObject* instance = InstanceSelf(self);
    if (instance == nullptr || !NoIndex(SetterIndex(args))) return;
    // Only the sign matters: 0.25 gives 1 and -8 gives -1. Zero, and NaN, which fails both tests,
    // leave the direction alone, so the direction can't be set to 0 to stop the head.
    const double value = RValueToReal(&args[0]);
    if (value > 0.0)
        instance->m_headDirection = 1.0f;
    else if (value < 0.0)
        instance->m_headDirection = -1.0f;
}

void InstSpeedGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    CSequenceInstanceObject* instance = InstanceSelf(self);
    if (instance != nullptr && NoIndex(GetterIndex(argc, args)))
        animcurve::SetReal(result, instance->m_speedScale);
}

void InstSpeedSet(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    CSequenceInstanceObject* instance = InstanceSelf(self);
    if (instance != nullptr && NoIndex(SetterIndex(args))) instance->m_speedScale = WrittenFloat(args[0]);
}

void InstVolumeGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    CSequenceInstanceObject* instance = InstanceSelf(self);
    if (instance != nullptr && NoIndex(GetterIndex(argc, args))) animcurve::SetReal(result, instance->volume);
}

void InstVolumeSet(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    CSequenceInstanceObject* instance = InstanceSelf(self);
    if (instance == nullptr || !NoIndex(SetterIndex(args))) return;
    const float value = WrittenFloat(args[0]);
    // The comparison is false for NaN as well as for negative numbers, and both give 0. There is
    // no upper limit.
    instance->volume = value > 0.0f ? value : 0.0f;
}

void InstPausedGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    CSequenceInstanceObject* instance = InstanceSelf(self);
    if (instance != nullptr && NoIndex(GetterIndex(argc, args)))
        animcurve::SetReal(result, instance->m_paused ? 1.0 : 0.0);
}

void InstFinishedGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    CSequenceInstanceObject* instance = InstanceSelf(self);
    if (instance != nullptr && NoIndex(GetterIndex(argc, args)))
        animcurve::SetReal(result, instance->m_finished ? 1.0 : 0.0);
}

void InstActiveTracksGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    CSequenceInstanceObject* instance = InstanceSelf(self);
    if (instance == nullptr) return;
    std::vector<VVObjectBase*> nodes;
    // Walks the siblings of the first node, so the array holds the top level of the evaluated
    // tree. It is empty when the instance has no nodes.
    for (TrackEvalNode* node = instance->activeTracks; node != nullptr; node = node->nextSibling)
        nodes.push_back(node);
    ObjectListResult(result, nodes, GetterIndex(argc, args), true);
}

// The kind is tested before the cast, because elements of other kinds share the layer lists and
// have no sequenceInstance to read. Null is accepted so that the result of a lookup can be passed
// directly.
bool PlaysInstance(const CLayerElement* element, int32_t index) {
    return element != nullptr && element->kind == kLayerElementSequence &&
           static_cast<const CLayerSequenceElement*>(element)->sequenceInstance == index;
}

void InstElementGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    CSequenceInstanceObject* instance = InstanceSelf(self);
    if (instance == nullptr || !NoIndex(GetterIndex(argc, args))) return;
    // The answer starts as -1 and is overwritten on a match, so every path that finds nothing
    // already has its result.
    animcurve::SetReal(result, -1.0);
    if (Run_Room == nullptr) {
        instance->elementID = -1;
        return;
    }
    // The remembered id is a cache and is trusted only after the element has been looked up and
    // still plays this instance. This saves the search through the layers on repeated reads.
    if (instance->elementID != -1) {
        CLayer* layer = nullptr;
        if (PlaysInstance(Run_Room->FindElement(instance->elementID, &layer), instance->index)) {
            animcurve::SetReal(result, instance->elementID);
            return;
        }
    }
    // A stale id is forgotten before the search, so a failed search leaves -1 cached instead of
    // the id of an element that is gone or plays something else.
    instance->elementID = -1;
    // Goes through the layers in order and stops at the first element playing this instance,
    // remembering its id for the next read.
    for (CLayer* layer = Run_Room->firstLayer; layer != nullptr; layer = layer->next) {
        for (CLayerElement* element = layer->firstElement; element != nullptr; element = element->next) {
            if (!PlaysInstance(element, instance->index)) continue;
            instance->elementID = element->id;
            animcurve::SetReal(result, element->id);
            return;
        }
    }
}

// Ignores self and reports the global async map, so the value is the same through any instance.
// The event_data getter works the same way with its own global.
void InstAsyncLoadGet(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (NoIndex(GetterIndex(argc, args))) animcurve::SetReal(result, AsyncLoadMapIndex);
}

void InstEventDataGet(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (NoIndex(GetterIndex(argc, args))) animcurve::SetReal(result, g_EventDataMap);
}

// The entries with a null setter are state that this property table gives no way to change: the
// flags, the active nodes, the element and the two event maps.
constexpr ClassPropertyEntry kInstanceProperties[] = {
    {"sequence", InstSequenceGet, InstSequenceSet},
    {"headPosition", InstHeadGet, InstHeadSet},
    {"headDirection", InstDirectionGet, InstDirectionSet},
    {"speedScale", InstSpeedGet, InstSpeedSet},
    {"volume", InstVolumeGet, InstVolumeSet},
    {"paused", InstPausedGet, nullptr},
    {"finished", InstFinishedGet, nullptr},
    {"activeTracks", InstActiveTracksGet, nullptr},
    {"elementID", InstElementGet, nullptr},
    {"async_load", InstAsyncLoadGet, nullptr},
    {"event_data", InstEventDataGet, nullptr},
};

// ---------------------------------------------------------------------------
// "SequenceKeyframe".

CKeyframeBase* KeyframeSelf(CInstance* self) {
    return SelfOfKind<CKeyframeBase>(self, kObjectKindKeyframe);
}

template <float CKeyframeBase::*Field>
void KfFloatGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    CKeyframeBase* keyframe = KeyframeSelf(self);
    if (keyframe != nullptr && NoIndex(GetterIndex(argc, args))) animcurve::SetReal(result, keyframe->*Field);
}

template <float CKeyframeBase::*Field>
void KfFloatSet(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    CKeyframeBase* keyframe = KeyframeSelf(self);
    if (keyframe != nullptr && NoIndex(SetterIndex(args))) keyframe->*Field = WrittenFloat(args[0]);
}

template <bool CKeyframeBase::*Field>
void KfBoolGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    CKeyframeBase* keyframe = KeyframeSelf(self);
    if (keyframe != nullptr && NoIndex(GetterIndex(argc, args)))
        animcurve::SetReal(result, keyframe->*Field ? 1.0 : 0.0);
}

template <bool CKeyframeBase::*Field>
void KfBoolSet(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    CKeyframeBase* keyframe = KeyframeSelf(self);
    if (keyframe != nullptr && NoIndex(SetterIndex(args))) keyframe->*Field = RValueToBool(&args[0]);
}

// Without an index the keys sorted by channel; with one the key of that
// entry in the map's storage order.
void KfChannelsGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    CKeyframeBase* keyframe = KeyframeSelf(self);
    if (keyframe == nullptr) return;
    std::vector<CTrackKeyBase*> keys;
    keyframe->ListKeys(&keys);
    // Suppose the map stores channels 2, 0, 1 in that order. A plain read gives the keys of
    // channels 0, 1, 2, while index 0 gives the key of channel 2. An index here is therefore a
    // storage position and not a channel number.
    const int32_t index = GetterIndex(argc, args);
    if (index == kArrayNoIndex)
        std::stable_sort(keys.begin(), keys.end(), [](const CTrackKeyBase* a, const CTrackKeyBase* b) {
            // The sort is stable, so keys with equal channel numbers keep their storage order.
            return a->channel < b->channel;
        });
    ObjectListResult(result, std::vector<VVObjectBase*>(keys.begin(), keys.end()), index, true);
}

// Keys of another key type than the keyframe's are refused: a keyframe
// never reads keys of another class as its own.
void KfChannelsSet(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    CKeyframeBase* keyframe = KeyframeSelf(self);
    if (keyframe == nullptr) return;
    if (SetterIndex(args) != kArrayNoIndex) {
        RaiseRuntimeError("Can't currently set an individual element of the channels property");
        return;
    }
    const ValueArray* array = WrittenArray(args[0]);
    if (array == nullptr) return;
    if (array->length > 0 && array->items == nullptr) {
        RaiseRuntimeError("Invalid array passed to channels property");
        return;
    }
    std::vector<CTrackKeyBase*> keys;
    for (int32_t i = 0; i < array->length; ++i) {
        auto* key = ObjectOfKind<CTrackKeyBase>(array->items[i], kObjectKindTrackKey);
        // The null test guards the read of keyType. A key of the right kind but of another type,
        // such as a text key offered to a real keyframe, gets the same message as something that
        // is no key.
        if (key == nullptr || key->keyType != keyframe->KeyType()) {
            RaiseRuntimeError("Entry %d in array passed to channels property is not an keyframe channel", i);
            return;
        }
        keys.push_back(key);
    }
    // Reached only when all entries have passed, so a refused array leaves the keyframe's keys in
    // place. An empty array passes with a count of 0.
    keyframe->ReplaceKeys(keys.data(), static_cast<int32_t>(keys.size()));
    keyframe->MarkChanged();
}

constexpr ClassPropertyEntry kKeyframeProperties[] = {
    {"frame", KfFloatGet<&CKeyframeBase::frame>, KfFloatSet<&CKeyframeBase::frame>},
    {"length", KfFloatGet<&CKeyframeBase::length>, KfFloatSet<&CKeyframeBase::length>},
    {"stretch", KfBoolGet<&CKeyframeBase::stretch>, KfBoolSet<&CKeyframeBase::stretch>},
    {"disabled", KfBoolGet<&CKeyframeBase::disabled>, KfBoolSet<&CKeyframeBase::disabled>},
    {"channels", KfChannelsGet, KfChannelsSet},
};

// ---------------------------------------------------------------------------
// Keys.

template <typename Key>
Key* KeySelf(CInstance* self) {
    // The key classes share one object kind, so this first proves the object is a key and then
    // compares its type with the one the class declares. Only then is the downcast valid;
    // otherwise the result is null and the accessor does nothing.
    auto* key = SelfOfKind<CTrackKeyBase>(self, kObjectKindTrackKey);
    return key != nullptr && key->keyType == Key::kKeyType ? static_cast<Key*>(key) : nullptr;
}

void KeyChannelGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    auto* key = SelfOfKind<CTrackKeyBase>(self, kObjectKindTrackKey);
    if (key != nullptr && NoIndex(GetterIndex(argc, args))) animcurve::SetReal(result, key->channel);
}

void KeyChannelSet(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    auto* key = SelfOfKind<CTrackKeyBase>(self, kObjectKindTrackKey);
    if (key == nullptr || !NoIndex(SetterIndex(args))) return;
    // The number is changed on the key itself. This setter does not touch the keyframe that lists
    // the key, nor does it check whether another key there has the same channel.
    key->channel = RValueToInt32(&args[0]);
    key->MarkChanged();
}

template <typename Key, int32_t Key::*Field>
void KeyIntGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    Key* key = KeySelf<Key>(self);
    if (key != nullptr && NoIndex(GetterIndex(argc, args))) animcurve::SetReal(result, key->*Field);
}

template <typename Key, int32_t Key::*Field>
void KeyIntSet(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    Key* key = KeySelf<Key>(self);
    if (key == nullptr || !NoIndex(SetterIndex(args))) return;
    key->*Field = RValueToInt32(&args[0]);
    key->MarkChanged();
}

template <typename Key, bool Key::*Field>
void KeyBoolGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    Key* key = KeySelf<Key>(self);
    if (key != nullptr && NoIndex(GetterIndex(argc, args)))
        animcurve::SetReal(result, key->*Field ? 1.0 : 0.0);
}

template <typename Key, bool Key::*Field>
void KeyBoolSet(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    Key* key = KeySelf<Key>(self);
    if (key == nullptr || !NoIndex(SetterIndex(args))) return;
    key->*Field = RValueToBool(&args[0]);
    key->MarkChanged();
}

template <typename Key, char* Key::*Field>
void KeyTextGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    Key* key = KeySelf<Key>(self);
    if (key != nullptr && NoIndex(GetterIndex(argc, args))) SetText(result, key->*Field);
}

template <typename Key, char* Key::*Field>
void KeyTextSet(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    Key* key = KeySelf<Key>(self);
    if (key == nullptr || !NoIndex(SetterIndex(args))) return;
    ReplaceText(&(key->*Field), GetArgString(args, 0));
    key->MarkChanged();
}

void KeySequenceGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    auto* key = KeySelf<CSequenceTrackKey>(self);
    if (key != nullptr && NoIndex(GetterIndex(argc, args)))
        SetObjectOrMinusOne(result, SequenceManager::GetSequence(key->sequence));
}

void KeySequenceSet(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    auto* key = KeySelf<CSequenceTrackKey>(self);
    if (key == nullptr || !NoIndex(SetterIndex(args))) return;
    const RValue& value = args[0];
    // Stays -1 for an object that is not a sequence and for a sequence outside the table, and the
    // lookup below turns both into the same error. A value that is not an object is converted and
    // must name an existing sequence.
    int32_t index = -1;
    if (auto* sequence = ObjectOfKind<CSequenceObject>(value, kObjectKindSequence))
        index = SequenceManager::ContainsSequence(sequence) ? sequence->index : -1;
    else if ((value.kind & KIND_MASK) != VALUE_OBJECT)
        index = RValueToInt32(&value);
    if (SequenceManager::GetSequence(index) == nullptr) {
        RaiseRuntimeError("Invalid sequence passed to sequence property of keyframe channel");
        return;
    }
    // The key stores the table index and not a pointer, which is why a sequence outside the table
    // is refused above.
    key->sequence = index;
    key->MarkChanged();
}

void KeyAlignHGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    auto* key = KeySelf<CTextTrackKey>(self);
    if (key == nullptr || !NoIndex(GetterIndex(argc, args))) return;
    result.ReleaseIfCounted();
    // Two alignments share one integer: horizontal in the low byte, vertical from bit 8 up. For
    // 0x0201 this gives 1 and the vertical getter gives 2.
    result.v32 = key->alignment & 0xFF;
    result.flags = 0;
    result.kind = VALUE_INT32;
}

void KeyAlignHSet(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    auto* key = KeySelf<CTextTrackKey>(self);
    if (key == nullptr || !NoIndex(SetterIndex(args))) return;
    // Clears the low byte and puts the new one in, keeping the rest: 0x0201 with 0 written becomes
    // 0x0200. The mask keeps a larger number from spilling into the vertical part, so 258 is
    // stored as 2. The work is unsigned to avoid sign effects.
    key->alignment = static_cast<int32_t>((static_cast<uint32_t>(key->alignment) & ~0xFFu) |
                                          (static_cast<uint32_t>(RValueToInt32(&args[0])) & 0xFFu));
    key->MarkChanged();
}

void KeyAlignVGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    auto* key = KeySelf<CTextTrackKey>(self);
    if (key == nullptr || !NoIndex(GetterIndex(argc, args))) return;
    result.ReleaseIfCounted();
    result.v32 = key->alignment >> 8;
    result.flags = 0;
    result.kind = VALUE_INT32;
}

void KeyAlignVSet(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    auto* key = KeySelf<CTextTrackKey>(self);
    if (key == nullptr || !NoIndex(SetterIndex(args))) return;
    const uint32_t low = static_cast<uint32_t>(key->alignment) & 0xFFu;
    // Rebuilds the whole integer from the kept low byte and the new byte above it, so 0x0201 with
    // 1 written becomes 0x0101. Bits above the second byte are cleared, unlike in the horizontal
    // setter.
    key->alignment =
        static_cast<int32_t>(low | ((static_cast<uint32_t>(RValueToInt32(&args[0])) & 0xFFu) << 8));
    key->MarkChanged();
}

// Clears the table index, the embedded flag and the embedded pointer together, because the curve
// getter falls back from the embedded curve to the index; clearing one form alone could leave the
// other showing. The caller marks the change.
void DropCurveLink(CCurveTrackKey* key) {
    key->curveIndex = -1;
    key->hasEmbeddedCurve = 0;
    key->embeddedCurve = nullptr;
}

// The curve keys (real, colour, audio effect) by key type.
CCurveTrackKey* CurveKeySelf(CInstance* self) {
    // KeySelf fits one exact key type, but the curve property belongs to three, so the types that
    // may be cast to CCurveTrackKey are listed here. A new key class with a curve must be added to
    // this list before its curve property does anything.
    auto* key = SelfOfKind<CTrackKeyBase>(self, kObjectKindTrackKey);
    if (key == nullptr) return nullptr;
    switch (key->keyType) {
    case kTrackReal:
    case kTrackColour:
    case kTrackAudioEffect:
        return static_cast<CCurveTrackKey*>(key);
    default:
        return nullptr;
    }
}

template <typename Key>
void KeyValueGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    Key* key = KeySelf<Key>(self);
    if (key != nullptr && NoIndex(GetterIndex(argc, args))) animcurve::SetReal(result, key->value);
}

template <typename Key>
void KeyValueSet(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    Key* key = KeySelf<Key>(self);
    if (key == nullptr || !NoIndex(SetterIndex(args))) return;
    key->value = WrittenFloat(args[0]);
    // A written value replaces the curve as the key's source, so the link is dropped in the same
    // step. Reading the curve property afterwards finds no embedded curve.
    DropCurveLink(key);
    key->MarkChanged();
}

void KeyCurveGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    CCurveTrackKey* key = CurveKeySelf(self);
    if (key == nullptr || !NoIndex(GetterIndex(argc, args))) return;
    // The embedded curve wins when both its flag and its pointer are set; otherwise the index is
    // looked up in the curve table. A failed lookup is reported as -1.
    CAnimCurve* curve = key->hasEmbeddedCurve != 0 && key->embeddedCurve != nullptr
                            ? key->embeddedCurve
                            : AnimCurveManager::GetCurve(key->curveIndex);
    SetObjectOrMinusOne(result, curve);
}

void KeyCurveSet(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    CCurveTrackKey* key = CurveKeySelf(self);
    if (key == nullptr || !NoIndex(SetterIndex(args))) return;
    CAnimCurve* curve = ObjectOfKind<CAnimCurve>(args[0], kObjectKindAnimCurve);
    if (curve != nullptr) {
        // A curve from the table is stored by index alone, and one outside it by pointer with the
        // flag set. The three fields are always written together, so exactly one of the two forms
        // describes the curve.
        const int32_t index = AnimCurveManager::ContainsCurve(curve) ? curve->index : -1;
        key->curveIndex = index;
        key->hasEmbeddedCurve = index == -1 ? 1 : 0;
        key->embeddedCurve = index == -1 ? curve : nullptr;
    } else {
        // A value that is not a curve object is converted to a table index. The lookup comes
        // before any field is written, so an index that names no curve raises and leaves the old
        // link in place.
        curve = AnimCurveManager::GetCurve(RValueToInt32(&args[0]));
        if (curve == nullptr) {
            RaiseRuntimeError("Invalid curve passed to curve property of keyframe channel");
            return;
        }
        key->curveIndex = curve->index;
        key->hasEmbeddedCurve = 0;
        key->embeddedCurve = nullptr;
    }
    // Both branches meet here with a non-null curve and the fields already stored, so one barrier
    // covers the table and the embedded form.
    GCWriteBarrier(key, curve);
    key->MarkChanged();
}

// Alpha, red, green, blue, each the byte / 255 at single precision.
float ColourComponent(uint32_t colour, int32_t component) {
    // The packed colour has red in its low byte and alpha in its high byte, while scripts see
    // alpha first. For 0xFF0000FF the components 0 to 3 come out as 1, 1, 0, 0. The component must
    // be 0 to 3; the callers see to that.
    static constexpr int kShift[4] = {24, 0, 8, 16};
    return static_cast<float>((colour >> kShift[component]) & 0xFFu) / 255.0f;
}

void KeyColourGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    auto* key = KeySelf<CColorTrackKey>(self);
    if (key == nullptr) return;
    const int32_t index = GetterIndex(argc, args);
    // An indexed read computes just the one component and makes no array. The bounds are those of
    // the fixed four components, so 4 and -1 raise.
    if (index != kArrayNoIndex) {
        if (index < 0 || index > 3) {
            RaiseRuntimeError("trying to access index %d from an array with 4 elements", index);
            return;
        }
        animcurve::SetReal(result, ColourComponent(key->colour, index));
        return;
    }
    ValueArray* array = MakeArrayResult(result);
    ResizeArray(array, 4);
    for (int32_t i = 0; i < 4; ++i) {
        array->items[i].val = ColourComponent(key->colour, i);
        array->items[i].flags = 0;
        array->items[i].kind = VALUE_REAL;
    }
}

// A component times 255, truncated, its low byte kept (values outside 0..1
// wrap).
uint32_t ColourByte(const RValue& value) {
    // 1.0 gives 255, and 0.5 gives 127.5, cut to 127. Beyond the range, 1.5 gives 382 and keeps
    // 126, while -0.1 gives -25 and keeps 231.
    const double scaled = RValueToReal(&value) * 255.0;
    // Infinity and NaN have no integer value, so they are turned into 0 before the cast.
    if (!std::isfinite(scaled)) return 0;
    // The fmod brings huge values within 32 bits of magnitude, where the cast to int64 is defined.
    // It does not change the low byte of a whole number, since 4294967296 is a multiple of 256.
    return static_cast<uint32_t>(static_cast<int64_t>(std::fmod(std::trunc(scaled), 4294967296.0))) & 0xFFu;
}

void KeyColourSet(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    auto* key = KeySelf<CColorTrackKey>(self);
    if (key == nullptr || !NoIndex(SetterIndex(args))) return;
    const RValue& value = args[0];
    uint32_t colour;
    // An array must hold exactly four components, in the order the getter returns them. Any other
    // value is converted to an integer and taken as the packed colour, with red in the low byte.
    if ((value.kind & KIND_MASK) == VALUE_ARRAY) {
        const ValueArray* array = value.pArray;
        if (array == nullptr || array->length != 4 || array->items == nullptr) {
            RaiseRuntimeError("Invalid array passed to color property");
            return;
        }
        const uint32_t alpha = ColourByte(array->items[0]);
        const uint32_t red = ColourByte(array->items[1]);
        const uint32_t green = ColourByte(array->items[2]);
        const uint32_t blue = ColourByte(array->items[3]);
        // The shifts bind tighter than the ors. [1, 1, 0.5, 0] gives alpha 255, red 255, green 127
        // and blue 0, packed as 0xFF007FFF.
        colour = red | green << 8 | blue << 16 | alpha << 24;
    } else {
        colour = static_cast<uint32_t>(RValueToInt32(&value));
    }
    key->colour = colour;
    // A written colour is a fixed one, so the curve link goes, as it does when a value is written
    // to a real key.
    DropCurveLink(key);
    key->MarkChanged();
}

void KeyEventsGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    auto* key = KeySelf<CMessageEventKey>(self);
    if (key == nullptr) return;
    const int32_t index = GetterIndex(argc, args);
    if (index != kArrayNoIndex) {
        if (index < 0 || index >= key->eventCount) {
            RaiseRuntimeError("Trying to access entry %d in an array with %d elements", index,
                              key->eventCount);
            return;
        }
        SetText(result, key->events[index]);
        return;
    }
    ValueArray* array = MakeArrayResult(result);
    ResizeArray(array, key->eventCount);
    // A null entry is given out as an empty string here, and SetText does the same for an indexed
    // read, so both ways of reading agree.
    for (int32_t i = 0; i < key->eventCount; ++i)
        SetStringValue(&array->items[i], key->events[i] != nullptr ? key->events[i] : "");
}

void KeyEventsSet(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    auto* key = KeySelf<CMessageEventKey>(self);
    if (key == nullptr) return;
    if (SetterIndex(args) != kArrayNoIndex) {
        RaiseRuntimeError("Can't currently set an individual element of the events property");
        return;
    }
    const ValueArray* array = WrittenArray(args[0]);
    if (array == nullptr) return;
    if (array->length > 0 && array->items == nullptr) {
        RaiseRuntimeError("Invalid array passed to events property");
        return;
    }
    std::vector<const char*> texts;
    for (int32_t i = 0; i < array->length; ++i) {
        const RValue& item = array->items[i];
        // Numbers are not converted to text: an entry that is no string refuses the whole array,
        // and the key keeps its events.
        if ((item.kind & KIND_MASK) != VALUE_STRING || item.pString == nullptr) {
            RaiseRuntimeError("Entry %d in array passed to events property is not a string", i);
            return;
        }
        // The array's items are passed as if they were an argument list, with i as the position.
        // The list collects pointers and not copies, so the array has to stay unchanged until
        // SetEvents has run.
        texts.push_back(GetArgString(array->items, i));
    }
    key->SetEvents(texts.data(), static_cast<int32_t>(texts.size()));
    key->MarkChanged();
}

// Put first in every key table, since the channel accessors test only that self is a key and so
// work for all key types.
constexpr ClassPropertyEntry kChannelProperty = {"channel", KeyChannelGet, KeyChannelSet};

// Builds the table entry for a plain int field of a key. The same Key goes to both accessors, so
// the entry has an effect only on objects whose key type matches that class.
template <typename Key, int32_t Key::*Field>
constexpr ClassPropertyEntry IntProperty(const char* name) {
    return {name, KeyIntGet<Key, Field>, KeyIntSet<Key, Field>};
}

constexpr ClassPropertyEntry kGraphicKeyProperties[] = {
    kChannelProperty, IntProperty<CGraphicTrackKey, &CGraphicTrackKey::spriteIndex>("spriteIndex")};
constexpr ClassPropertyEntry kInstanceKeyProperties[] = {
    kChannelProperty, IntProperty<CInstanceTrackKey, &CInstanceTrackKey::objectIndex>("objectIndex")};
constexpr ClassPropertyEntry kParticleKeyProperties[] = {
    kChannelProperty,
    IntProperty<CParticleTrackKey, &CParticleTrackKey::particleSystemIndex>("particleSystemIndex")};
constexpr ClassPropertyEntry kSequenceKeyProperties[] = {kChannelProperty,
                                                         {"sequence", KeySequenceGet, KeySequenceSet}};
constexpr ClassPropertyEntry kSpriteFramesKeyProperties[] = {
    kChannelProperty, IntProperty<CSpriteFramesTrackKey, &CSpriteFramesTrackKey::imageIndex>("imageIndex")};
constexpr ClassPropertyEntry kBoolKeyProperties[] = {kChannelProperty,
                                                     {"value",
                                                      KeyBoolGet<CBoolTrackKey, &CBoolTrackKey::value>,
                                                      KeyBoolSet<CBoolTrackKey, &CBoolTrackKey::value>}};
constexpr ClassPropertyEntry kStringKeyProperties[] = {
    kChannelProperty,
    {"value", KeyTextGet<CStringTrackKey, &CStringTrackKey::value>,
     KeyTextSet<CStringTrackKey, &CStringTrackKey::value>}};
constexpr ClassPropertyEntry kTextKeyProperties[] = {
    kChannelProperty,
    {"text", KeyTextGet<CTextTrackKey, &CTextTrackKey::text>,
     KeyTextSet<CTextTrackKey, &CTextTrackKey::text>},
    {"wrap", KeyBoolGet<CTextTrackKey, &CTextTrackKey::wrap>,
     KeyBoolSet<CTextTrackKey, &CTextTrackKey::wrap>},
    {"alignmentV", KeyAlignVGet, KeyAlignVSet},
    {"alignmentH", KeyAlignHGet, KeyAlignHSet},
    IntProperty<CTextTrackKey, &CTextTrackKey::fontIndex>("fontIndex"),
};
constexpr ClassPropertyEntry kAudioKeyProperties[] = {
    kChannelProperty,
    IntProperty<CAudioTrackKey, &CAudioTrackKey::soundIndex>("soundIndex"),
    IntProperty<CAudioTrackKey, &CAudioTrackKey::emitterIndex>("emitterIndex"),
    IntProperty<CAudioTrackKey, &CAudioTrackKey::playbackMode>("playbackMode"),
};
// Both spellings use the same accessors and so read and write one field. Writing a colour drops
// the curve, while writing a curve leaves the colour field as it was.
constexpr ClassPropertyEntry kColourKeyProperties[] = {
    kChannelProperty,
    {"color", KeyColourGet, KeyColourSet},
    {"colour", KeyColourGet, KeyColourSet},
    {"curve", KeyCurveGet, KeyCurveSet},
};
constexpr ClassPropertyEntry kRealKeyProperties[] = {
    kChannelProperty,
    {"value", KeyValueGet<CRealTrackKey>, KeyValueSet<CRealTrackKey>},
    {"curve", KeyCurveGet, KeyCurveSet},
};
constexpr ClassPropertyEntry kAudioEffectKeyProperties[] = {
    kChannelProperty,
    {"value", KeyValueGet<CAudioEffectTrackKey>, KeyValueSet<CAudioEffectTrackKey>},
    {"curve", KeyCurveGet, KeyCurveSet},
};
constexpr ClassPropertyEntry kMessageKeyProperties[] = {kChannelProperty,
                                                        {"events", KeyEventsGet, KeyEventsSet}};
constexpr ClassPropertyEntry kMomentKeyProperties[] = {kChannelProperty};

// ---------------------------------------------------------------------------
// The classes.

struct ScriptClass {
    // This name and the one after it go to BindClassPrototype along with the property table.
    const char* name;
    const char* prototypeName;
    const ClassPropertyEntry* properties;
    int count;
    // One slot for the whole class, null until the first object is bound. Its address is handed
    // out, so a ScriptClass must stay where it is; the ones used here are file-level variables.
    VVObjectBase* prototype = nullptr;
    // True once the address of the prototype slot has been given to ForgetWithRoots, so that this
    // happens once per class however many objects are bound.
    bool forgotten = false;
};

// The entry count is deduced from the array type, so adding a property to a table needs no second
// edit.
template <size_t N>
constexpr ScriptClass Class(const char* name, const char* prototypeName,
                            const ClassPropertyEntry (&table)[N]) {
    return {name, prototypeName, table, static_cast<int>(N)};
}

// Registers the slot before the prototype can be stored in it, then binds the object. Passing the
// slot's address and not its value is what lets all objects of a class share the prototype made
// for the first.
void Bind(VVObjectBase* object, ScriptClass& script) {
    if (!script.forgotten) {
        ForgetWithRoots(&script.prototype);
        script.forgotten = true;
    }
    object->BindClassPrototype(&script.prototype, script.name, script.prototypeName, script.properties,
                               script.count);
}

ScriptClass s_sequenceClass = Class("Sequence", "SequencePrototype", kSequenceProperties);
ScriptClass s_instanceClass = Class("SequenceInstance", "SequenceInstancePrototype", kInstanceProperties);
ScriptClass s_keyframeClass = Class("SequenceKeyframe", "SequenceKeyframePrototype", kKeyframeProperties);
ScriptClass s_trackClass = Class("SequenceTrack", "SequenceTrackPrototype", kTrackProperties);
ScriptClass s_realTrackClass =
    Class("SequenceRealTrack", "SequenceRealTrackPrototype", kParameterTrackProperties);
ScriptClass s_colourTrackClass =
    Class("SequenceColourTrack", "SequenceColourPrototype", kParameterTrackProperties);
ScriptClass s_effectTrackClass =
    Class("SequenceAudioEffectTrack", "SequenceAudioEffectTrackPrototype", kParameterTrackProperties);
ScriptClass s_clipMaskTrackClass =
    Class("SequenceClipMaskTrack", "SequenceClipMaskTrackPrototype", kClipMaskTrackProperties);

// The order matters: KeyClassOf picks these by position. A class inserted in the middle shifts the
// later ones and would give keys the properties of another type, so add new ones at the end or
// renumber the cases there.
ScriptClass s_keyClasses[] = {
    Class("SequenceGraphicKeyframeData", "SequenceGraphicKeyframeDataPrototype", kGraphicKeyProperties),
    Class("SequenceInstanceKeyframeData", "SequenceInstanceKeyframeDataPrototype", kInstanceKeyProperties),
    Class("SequenceParticleKeyframeData", "SequenceParticleKeyframeDataPrototype", kParticleKeyProperties),
    Class("SequenceSequenceKeyframeData", "SequenceSequenceKeyframeDataPrototype", kSequenceKeyProperties),
    Class("SequenceSpriteFramesKeyframeData", "SequenceSpriteFramesKeyframeDataPrototype",
          kSpriteFramesKeyProperties),
    Class("SequenceBoolKeyframeData", "SequenceBoolKeyframeDataPrototype", kBoolKeyProperties),
    Class("SequenceStringKeyframeData", "SequenceStringKeyframeDataPrototype", kStringKeyProperties),
    Class("SequenceTextKeyframeData", "SequenceTextKeyframeDataPrototype", kTextKeyProperties),
    Class("SequenceAudioKeyframeData", "SequenceAudioKeyframeDataPrototype", kAudioKeyProperties),
    Class("SequenceColourKeyframeData", "SequenceColourKeyframeDataPrototype", kColourKeyProperties),
    Class("SequenceRealKeyframeData", "SequenceRealKeyframeDataPrototype", kRealKeyProperties),
    Class("SequenceAudioEffectKeyframeData", "SequenceAudioEffectKeyframeDataPrototype",
          kAudioEffectKeyProperties),
    Class("SequenceMessageEventKeyframeData", "SequenceMessageEventKeyframeDataPrototype",
          kMessageKeyProperties),
    Class("SequenceKeyframeData", "SequenceKeyframeDataPrototype", kMomentKeyProperties),
};

// Maps a key type to its place in s_keyClasses. The numbers must follow that array, from 0 for
// graphic keys to 13 for moment keys. An unknown type gives null, which leaves a key unbound.
ScriptClass* KeyClassOf(int32_t keyType) {
    switch (keyType) {
    case kTrackGraphic:
        return &s_keyClasses[0];
    case kTrackInstance:
        return &s_keyClasses[1];
    case kTrackParticle:
        return &s_keyClasses[2];
    case kTrackSequence:
        return &s_keyClasses[3];
    case kTrackSpriteFrames:
        return &s_keyClasses[4];
    case kTrackBool:
        return &s_keyClasses[5];
    case kTrackString:
        return &s_keyClasses[6];
    case kTrackText:
        return &s_keyClasses[7];
    case kTrackAudio:
        return &s_keyClasses[8];
    case kTrackColour:
        return &s_keyClasses[9];
    case kTrackReal:
        return &s_keyClasses[10];
    case kTrackAudioEffect:
        return &s_keyClasses[11];
    case kKeyTypeMessage:
        return &s_keyClasses[12];
    case kKeyTypeMoment:
        return &s_keyClasses[13];
    default:
        return nullptr;
    }
}

} // namespace

void BindSequenceScriptClass(CSequenceObject* sequence) {
    Bind(sequence, s_sequenceClass);
}

void BindSequenceInstanceScriptClass(CSequenceInstanceObject* instance) {
    Bind(instance, s_instanceClass);
}

// Chooses by the type field, so that must be set before the call. The four types named have
// properties of their own; the rest get the common table.
void BindTrackScriptClass(CSequenceBaseTrack* track) {
    switch (track->type) {
    case kTrackReal:
        Bind(track, s_realTrackClass);
        break;
    case kTrackColour:
        Bind(track, s_colourTrackClass);
        break;
    case kTrackAudioEffect:
        Bind(track, s_effectTrackClass);
        break;
    case kTrackClipMask:
        Bind(track, s_clipMaskTrackClass);
        break;
    default:
        Bind(track, s_trackClass);
        break;
    }
}

// Goes by the type passed in and does not read the key's own field. The accessors do compare that
// field, so the two have to agree for the properties to work.
void BindKeyScriptClass(CTrackKeyBase* key, int32_t keyType) {
    if (ScriptClass* script = KeyClassOf(keyType)) Bind(key, *script);
}

void BindKeyframeScriptClass(CKeyframeBase* keyframe) {
    Bind(keyframe, s_keyframeClass);
}

// Unlike the other classes here, a store gets its property object directly, one per store, and not
// through a shared prototype. The barrier follows the add, to tell the collector of the new
// reference from the store.
void AddStoreKeyframesProperty(IKeyframeStore* store) {
    VVObjectBase* property = CreatePropertyObject(store, StoreKeyframesGet, StoreKeyframesSet);
    store->AddObject("keyframes", property, PROPERTY_DEFAULT);
    GCWriteBarrier(store, property);
}
