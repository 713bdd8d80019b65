// Sequence playback: the sequence instances a room's sequence elements own
// (the instance table), the per-step head advance under each loop mode, the
// keyframes the head crossed (message keys become broadcast messages, moment
// keys method calls), and the sequences' own event methods.
//
// Main thread only: the step phases, the drawing of sequence elements and
// the script calls all run there.
#pragma once

#include "Platform/RunStateRow.h"
#include "Sequences/Sequence.h"
#include "Sequences/SequenceEval.h"
#include "Sprites/Sequences.h"

#include <cstdint>

struct CLayerSequenceElement;
struct CRoom;

inline constexpr int32_t kObjectKindSequenceInstance = 9;

// The play head of one sequence element, with what it made for the keys of
// its tracks: an object instance per instance-track key channel and an
// emitter per audio-track key channel (both keyed by evaluation path), and
// the particle systems of its particle tracks (by track id).
class CSequenceInstanceObject : public CSequenceBaseClass, public CSequenceInstance {
public:
    CSequenceInstanceObject();
    ~CSequenceInstanceObject() override;
    bool GCMark(uint32_t* bits, int bitCount) override;
    // Stops the voices' sounds and frees their emitters when the collector
    // is about to free the instance (on the main thread).
    void ClearWeakRefs() override;
    void Pause() override;
    void Resume() override;

    // Walks the tracks (and nested sequences): every instance-track key
    // channel gets its instance. With a filter (-3 every key, else an object
    // index) the matching entries are replaced by the override (an instance
    // id at kFirstInstanceId and above, else an object index) and nothing is
    // created. Layer id -1 creates at depth 0. The caller pushes the
    // sequence on the evaluation stack.
    void SpawnTrackInstances(CSequenceBaseTrack* tracks, int32_t filter, int32_t override, int32_t layerId);
    // Marks the track instances as driven by this instance (or releases
    // the mark and the link).
    void SetTrackInstancesBound(bool bound);
    // Unbinds every track instance and destroys the owned ones.
    void ReleaseTrackInstances();
    // An emitter for every audio-track key channel that has none yet.
    void CreateAudioEmitters(CSequenceBaseTrack* tracks);
    // Stops every voice's sound, frees its emitter and forgets the voices.
    void ReleaseAudioVoices();

    int32_t index = -1;
    TrackEvalNode* activeTracks = nullptr;
    float volume = 1.0f;
    bool started = false;
    // The loop-mode step of the latest update moved the head back into range
    // or ended a play-once sequence.
    bool wrapped = false;
    int32_t elementID = -1;
    EvalPathMap<AudioTrackVoice> audioVoices;
    EvalPathMap<TrackInstanceEntry> trackInstances;
    // Track id -> particle system index (-1 none), and the key shown.
    COpenHashMap<int32_t, int32_t, IntKeyTraits> particleSystems;
    COpenHashMap<int32_t, CParticleTrackKey*, IntKeyTraits> particleKeys;
    // Track id -> the particle system asset its system was made for.
    COpenHashMap<int32_t, int32_t, IntKeyTraits> particleAssets;
};

// Gives the instance its "SequenceInstance" script class.
void BindSequenceInstanceScriptClass(CSequenceInstanceObject* instance);

// The objects the instance tracks of the sequence (and of the sequences it
// nests) use, each once, in the order met.
std::vector<int32_t> CollectSequenceObjects(CSequenceObject* sequence);

// Applies the loop mode to a head that moved: play once clamps (finishing
// at the end in the direction of travel), loop wraps, ping-pong reflects and
// sets the direction. Both outputs are set (false when nothing happened).
void ApplySequenceLoopMode(const CSequenceObject& sequence, float* head, float* direction, bool* finished,
                           bool* wrapped);

namespace SequenceManager {
// A new instance in the lowest free slot (its index), held as a root.
CSequenceInstanceObject* CreateInstance();
// Null for an index outside the table or an empty slot.
CSequenceInstanceObject* GetInstance(int32_t index);
// Releases what the instance made (track instances, voices, particle
// systems), empties its slot and drops its root; nothing for null or an
// instance not in the table.
void DestroyInstance(CSequenceInstanceObject* instance);
int32_t InstanceCount();
// Drops every instance's root, empties the instance table and the pending
// event lists.
void ClearInstances();

// One update of an element's instance: the first one makes the track
// instances and emitters; then the head advances (unless drawOnly, paused
// or finished), the loop mode applies, the tracks are evaluated and the
// keyframes crossed are gathered. Runs only when the element changed, or
// for a step of a playing instance (or one that has not started yet).
void UpdateInstance(CLayerSequenceElement* element, bool drawOnly);
// The step's update of every sequence element of the room, then the
// dispatch of the gathered messages and moments.
void UpdateRoomSequences(CRoom* room);
// Each gathered message key's messages: "event_broadcast_message" of the
// room's sequences, then the Broadcast Message event of every instance,
// each with event_data holding the message.
void DispatchBroadcastMessages();
// The same for the messages gathered from sprites playing their own
// sequence ("sprite event"); and forgetting them.
void DispatchSpriteBroadcastMessages();
void ClearSpriteBroadcastMessages();
// Gathers the message keys of a sprite's own sequence crossed between the
// two heads for the sprite broadcast, under the id.
void GatherSequenceKeyframeEvents(CSequenceObject* sequence, int32_t id, double fps, float speedScale,
                                  float direction, float from, float to);
// Calls the sequence's method for (type, subtype) on the instance (create,
// destroy, the three steps and clean up).
void InvokeInstanceEvent(CSequenceInstanceObject* instance, int32_t type, int32_t subtype);
// Calls the method for (type, subtype) (the three steps, asynchronous system
// and broadcast message) on every playing instance of the room's elements.
void BroadcastEvent(CRoom* room, int32_t type, int32_t subtype);
// A room record's list of sequences as a "Sequence" layer at depth 0 of
// sequence elements (their instances are made when the room starts);
// indices that name no sequence are passed over.
void CreateRoomSequenceElements(CRoom* room, const int32_t* indices, int32_t count);
// A sequence element's instance: made, set up from the element, listed in
// the room and given its create event; and ended (clean-up event, then
// destroyed; the room takes the element off its list).
bool CreateElementInstance(CRoom* room, CLayerSequenceElement* element);
void ReleaseElementInstance(CRoom* room, CLayerSequenceElement* element);
} // namespace SequenceManager

// Empties the sequence, instance and curve tables (shutdown, and between
// games).
void FreeAllSequencesAndCurves();
extern const RunStateRow kSequencesRunState;

// Binds the sequences' event functions and moment functions as methods
// (game start); always true.
bool PrepareSequenceEventFunctions();

// The sequence object a sequence handed out by the services is (a sprite's
// own sequence, for one); null for null or any other sequence.
CSequenceObject* SequenceObjectOf(CSequence* sequence);

// The services back end the room, the step and the layer built-ins reach the
// sequences through.
ISequenceServices& GetSequenceModuleServices();
