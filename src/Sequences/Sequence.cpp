/*
 * Builds sequence objects, keeps them in one table by index, and makes tracks from their type
 * numbers. CreateSequence puts a new object in the table, and lookups by index or name go through
 * the same table until the sequence is removed by DestroySequence, Free or Clear. Apart from that,
 * a shared stack records what is being evaluated; SequenceEvalScope pushes on entry and pops on
 * exit.
 */
#include "Sequences/Sequence.h"

#include "Core/GC.h"
#include "Core/VVObjectKinds.h"
#include "Sequences/AssetTable.h"
#include "Sequences/ParameterTrack.h"

#include <cstdlib>
#include <cstring>

namespace {

SequenceAssetTable<CSequenceObject> g_sequences;
std::vector<CSequenceBaseClass*> g_evalStack;

} // namespace

CSequenceObject::CSequenceObject() : CSequenceBaseClass(kObjectKindSequence) {
    // Each store is reported to the collector as soon as the sequence refers to it, and GCMark
    // must mark both.
    messageEventKeyframes = new CKeyFrameStore<CMessageEventKey*>();
    GCWriteBarrier(this, messageEventKeyframes);
    momentKeyframes = new CKeyFrameStore<CMomentEventKey*>();
    GCWriteBarrier(this, momentKeyframes);
    eventFunctions.InitIntInt();
    for (const char* event : kSequenceEventNames)
        AddReal(event, -1.0, 0);
    AddReal("event_broadcast_message", -1.0, 0);
    BindSequenceScriptClass(this);
}

CSequenceObject::~CSequenceObject() {
    // Released with free, so a name has to be allocated by malloc or its kin, not by new.
    std::free(name);
}

bool CSequenceObject::GCMark(uint32_t* bits, int bitCount) {
    if (!MarkBase(bits, bitCount)) return false;
    GCMarkObject(messageEventKeyframes, false, this);
    GCMarkObject(momentKeyframes, false, this);
    // The sequence marks its whole top-level list itself, so a track must be linked in through
    // next to be reached from here.
    for (CSequenceBaseTrack* track = tracks; track != nullptr; track = track->next)
        GCMarkObject(track, false, this);
    return true;
}

void CSequenceObject::Free(bool flag) {
    // Leaves the table first, so that no lookup can return a sequence that is being freed.
    g_sequences.Remove(this);
    CSequenceBaseClass::Free(flag);
}

void CSequenceObject::PushTrack(CSequenceBaseTrack* track) {
    PushTrackAtFront(tracks, tracksBack, track);
    GCWriteBarrier(this, track);
}

CSequenceBaseTrack* CreateTrackOfType(int32_t trackType) {
    switch (trackType) {
    case kTrackGraphic:
        return new CSequenceGraphicTrack();
    case kTrackAudio:
        return new CSequenceAudioTrack();
    case kTrackReal:
        return new CSequenceRealTrack();
    case kTrackColour:
        return new CSequenceColorTrack();
    case kTrackBool:
        return new CSequenceBoolTrack();
    case kTrackString:
        return new CSequenceStringTrack();
    case kTrackSequence:
        return new CSequenceSequenceTrack();
    case kTrackClipMask:
        return new CSequenceClipMaskTrack();
    case kTrackClipMaskMask:
        return new CSequenceClipMask_MaskTrack();
    case kTrackClipMaskSubject:
        return new CSequenceClipMask_SubjectTrack();
    case kTrackGroup:
        return new CSequenceGroupTrack();
    case kTrackSpriteFrames:
        return new CSequenceSpriteFramesTrack();
    case kTrackInstance:
        return new CSequenceInstanceTrack();
    case kTrackText:
        return new CSequenceTextTrack();
    case kTrackParticle:
        return new CSequenceParticleTrack();
    case kTrackAudioEffect:
        return new CSequenceAudioEffectTrack();
    default:
        return nullptr;
    }
}

namespace SequenceManager {

CSequenceObject* CreateSequence() {
    return g_sequences.Add(new CSequenceObject());
}

CSequenceObject* GetSequence(int32_t index) {
    return g_sequences.Get(index);
}

bool SequenceExists(int32_t index) {
    return GetSequence(index) != nullptr;
}

bool ContainsSequence(const CSequenceObject* sequence) {
    // Compares the pointer as well as the slot: index starts at 0, so a sequence outside the table
    // could otherwise pass for the one in slot 0.
    return sequence != nullptr && g_sequences.Get(sequence->index) == sequence;
}

void DestroySequence(CSequenceObject* sequence) {
    g_sequences.Remove(sequence);
}

int32_t FindSequenceIndex(const char* name) {
    return g_sequences.FindByName(name);
}

void ListSequenceIds(std::vector<int32_t>* ids) {
    g_sequences.ListIds(ids);
}

const char* GetSequenceName(int32_t index) {
    return g_sequences.NameOf(index);
}

int32_t Count() {
    return g_sequences.Live();
}

int32_t Capacity() {
    return g_sequences.Capacity();
}

void Clear() {
    g_sequences.Clear();
}

} // namespace SequenceManager

SequenceEvalScope::SequenceEvalScope(CSequenceBaseClass* object) {
    g_evalStack.push_back(object);
}

// Pops whatever is innermost, not its own object by name, so scopes must nest and pushes and pops
// inside one must balance.
SequenceEvalScope::~SequenceEvalScope() {
    PopSequenceEvalStack();
}

// This is the live stack, not a copy: entering a scope may move its storage and invalidate
// iterators.
const std::vector<CSequenceBaseClass*>& SequenceEvalStack() {
    return g_evalStack;
}

void PopSequenceEvalStack() {
    if (!g_evalStack.empty()) g_evalStack.pop_back();
}
