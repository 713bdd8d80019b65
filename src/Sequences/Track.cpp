/*
 * Implements what sequence tracks share: ids, sub-track lists, tags, links and garbage collector
 * marking. A track registers itself by id when constructed, and link tags find their target
 * through that map. Reading keys goes through GetKeyStoreOf, which follows the links to the last
 * track or uses the track's own store. Marking walks the same chain but treats a cycle quietly,
 * where reading keys raises an error. The id map and counter are shared without a lock, so Detach
 * must run on the main thread before a track is destroyed.
 */
#include "Sequences/Track.h"

#include "Core/Error.h"

#include <cstdlib>

namespace {

// Goes up by one for each track made and is not lowered when one leaves, so a link to a departed
// track does not find a newer one under its id.
int32_t s_trackIdCounter = 0;
COpenHashMap<int32_t, CSequenceBaseTrack*, IntKeyTraits> s_trackIdMap;

// The table is set up on first use, so code here must reach it through this function and not
// through s_trackIdMap.
COpenHashMap<int32_t, CSequenceBaseTrack*, IntKeyTraits>& IdMap() {
    if (s_trackIdMap.GetEntries() == nullptr) s_trackIdMap.InitIntPtr();
    return s_trackIdMap;
}

// The track at the end of the link chain; null when the chain comes back on
// itself. A chain without a cycle visits each live track at most once.
CSequenceBaseTrack* EndOfLinks(CSequenceBaseTrack* track) {
    // The number of live tracks bounds the walk. With two tracks linked to each other the limit is
    // 2: steps 0 and 1 move on, and step 2 still finds a link, so the result is null.
    const int32_t limit = TrackIdMap::Count();
    for (int32_t steps = 0;; ++steps) {
        CSequenceBaseTrack* linked = GetLinkedTrack(track);
        if (linked == nullptr) return track;
        if (steps >= limit) return nullptr;
        track = linked;
    }
}

} // namespace

CSequenceBaseTrack* TrackIdMap::Find(int32_t id) {
    auto* entry = IdMap().Find(id);
    return entry != nullptr ? entry->value : nullptr;
}

int32_t TrackIdMap::Count() {
    return IdMap().GetCount();
}

CSequenceBaseTrack::CSequenceBaseTrack(int32_t trackType)
    : CSequenceBaseClass(kObjectKindTrack), id(s_trackIdCounter++), type(trackType) {
    // The id and type are already set by the initialisers, which the insertion and the script
    // class binding depend on.
    IdMap().Insert(id, this);
    BindTrackScriptClass(this);
}

// The destructor may run on the collector's thread: the id map is left
// earlier, on the main thread, by pre-free or free.
CSequenceBaseTrack::~CSequenceBaseTrack() {
    // The map holds plain pointers, so each tag is deleted before the map. The name goes to free,
    // so it must come from malloc or its kin.
    if (tags != nullptr) {
        for (auto& entry : *tags)
            delete entry.value;
        delete tags;
    }
    std::free(name);
}

void CSequenceBaseTrack::Detach() {
    // The table is asked first, so a second Detach does not destroy a curve again.
    for (CAnimCurve* curve : curves)
        if (curve != nullptr && AnimCurveManager::ContainsCurve(curve)) AnimCurveManager::DestroyCurve(curve);
    auto* entry = IdMap().Find(id);
    // Removes the entry only if it still points to this track, so another track's registration
    // under the id is left alone.
    if (entry != nullptr && entry->value == this) IdMap().Delete(id);
}

void CSequenceBaseTrack::ClearWeakRefs() {
    Detach();
    CSequenceBaseClass::ClearWeakRefs();
}

void CSequenceBaseTrack::Free(bool flag) {
    Detach();
    CSequenceBaseClass::Free(flag);
}

bool CSequenceBaseTrack::GCMark(uint32_t* bits, int bitCount) {
    // Tracks, parents and siblings refer to one another, so a false from MarkBase must end the
    // marking here.
    if (!MarkBase(bits, bitCount)) return false;
    for (CAnimCurve* curve : curves)
        if (curve != nullptr) GCMarkObject(curve, false, this);
    if (parent != nullptr) GCMarkObject(parent, false, this);
    for (CSequenceBaseTrack* sub = subTracks; sub != nullptr; sub = sub->next)
        GCMarkObject(sub, false, this);
    for (CSequenceBaseTrack* sibling = next; sibling != nullptr; sibling = sibling->next)
        GCMarkObject(sibling, false, this);
    if (IKeyframeStore* own = GetKeyframeStore()) GCMarkObject(own, false, this);
    if (CSequenceBaseTrack* linked = GetLinkedTrack(this)) {
        // A cycle of links marks the linked track alone: marking never raises.
        CSequenceBaseTrack* end = EndOfLinks(linked);
        // Keys are read from the store at the end of the chain, so it is marked directly as well
        // as the linked track.
        IKeyframeStore* store = end != nullptr ? end->GetKeyframeStore() : nullptr;
        if (store != nullptr) GCMarkObject(store, false, this);
        GCMarkObject(linked, false, this);
    }
    return true;
}

// The newest track comes first: pushing A and then B gives B, A, with back still at A. The track
// must not be in another list, as its links are overwritten.
void PushTrackAtFront(CSequenceBaseTrack*& front, CSequenceBaseTrack*& back, CSequenceBaseTrack* track) {
    track->prev = nullptr;
    track->listed = true;
    track->next = front;
    if (front != nullptr)
        front->prev = track;
    else
        back = track;
    front = track;
}

void UnlinkTrackList(CSequenceBaseTrack*& front, CSequenceBaseTrack*& back) {
    for (CSequenceBaseTrack* track = front; track != nullptr;) {
        // The successor is read before the links are cleared, or the walk would stop at the first
        // track.
        CSequenceBaseTrack* next = track->next;
        track->prev = track->next = nullptr;
        track->listed = false;
        track = next;
    }
    front = back = nullptr;
}

void CSequenceBaseTrack::PushSubTrack(CSequenceBaseTrack* track) {
    PushTrackAtFront(subTracks, subTracksBack, track);
    track->parent = this;
    GCWriteBarrier(this, track);
}

// In a list A, B, C where B has the type, passing X gives A, X, C and passing null gives A, C.
// Only the first match is affected.
void CSequenceBaseTrack::SetSubTrackOfType(CSequenceBaseTrack* track, int32_t subTrackType) {
    CSequenceBaseTrack* found = subTracks;
    while (found != nullptr && found->type != subTrackType)
        found = found->next;
    if (found == nullptr) {
        if (track != nullptr) PushSubTrack(track);
        return;
    }
    // Putting a track in its own place must stop here, because the steps below would end by
    // clearing its links.
    if (found == track) return;
    CSequenceBaseTrack* before = found->prev;
    CSequenceBaseTrack* after = found->next;
    CSequenceBaseTrack* between = track != nullptr ? track : after;
    if (before != nullptr)
        before->next = between;
    else
        subTracks = between;
    // At either end of the list the missing neighbour is replaced by the front or back pointer, so
    // those stay right when the first or last track is swapped or taken out.
    CSequenceBaseTrack* backward = track != nullptr ? track : before;
    if (after != nullptr)
        after->prev = backward;
    else
        subTracksBack = backward;
    if (track != nullptr) {
        track->prev = before;
        track->next = after;
        track->parent = this;
        track->listed = true;
        GCWriteBarrier(this, track);
    }
    // The replaced track is unlinked but not deleted, and may be put in another list.
    found->prev = nullptr;
    found->next = nullptr;
    found->listed = false;
}

void CSequenceBaseTrack::AddCurve(CAnimCurve* curve) {
    curves.push_back(curve);
    GCWriteBarrier(this, curve);
}

void CSequenceBaseTrack::SetTag(int32_t kind, TrackTag* tag) {
    if (tags == nullptr) {
        tags = new COpenHashMap<int32_t, TrackTag*, IntKeyTraits>();
        tags->InitIntPtr();
    }
    // The old tag is deleted before the new one goes in, so pointers from an earlier GetTag are
    // dead afterwards, and the tag passed must not be the one already held.
    if (auto* entry = tags->Find(kind)) {
        delete entry->value;
        tags->Delete(kind);
    }
    if (tag != nullptr) tags->Insert(kind, tag);
}

TrackTag* CSequenceBaseTrack::GetTag(int32_t kind) const {
    if (tags == nullptr) return nullptr;
    auto* entry = tags->Find(kind);
    return entry != nullptr ? entry->value : nullptr;
}

int32_t CSequenceBaseTrack::GetKeyframeCount() {
    IKeyframeStore* store = GetKeyStoreOf(this);
    return store != nullptr ? store->GetKeyframeCount() : 0;
}

CSequenceBaseTrack* GetLinkedTrack(CSequenceBaseTrack* track) {
    // The cast relies on whatever is stored under kTagLink being a TagLink.
    auto* link = static_cast<TagLink*>(track->GetTag(kTagLink));
    if (link == nullptr) return nullptr;
    if (link->cachedTrack == nullptr) link->cachedTrack = TrackIdMap::Find(link->targetId);
    return link->cachedTrack;
}

CSequenceBaseTrack* LinkChainEnd(CSequenceBaseTrack* track) {
    CSequenceBaseTrack* end = EndOfLinks(track);
    // The error names the track the walk started from, which need not be part of the cycle.
    if (end == nullptr) RaiseRuntimeError("sequence track %d: track links form a cycle", track->id);
    return end;
}

IKeyframeStore* GetEffectiveKeyframeStore(CSequenceBaseTrack* track) {
    CSequenceBaseTrack* end = LinkChainEnd(track);
    return end != nullptr ? end->GetKeyframeStore() : nullptr;
}

IKeyframeStore* GetKeyStoreOf(CSequenceBaseTrack* track) {
    // If track 5 links to 8 and 8 links to 12, the keys of 5 come from 12. A link whose target is
    // not found falls back to the track's own store.
    CSequenceBaseTrack* linked = GetLinkedTrack(track);
    return linked != nullptr ? GetEffectiveKeyframeStore(linked) : track->GetKeyframeStore();
}
