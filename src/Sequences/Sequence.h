// Sequence assets: a sequence holds its playback settings, its broadcast
// message and moment keyframes, the list of its top-level tracks and the
// script functions bound to its events; the sequence table keeps every
// sequence under its index as a collector root. Also the evaluation stack,
// the sequences and tracks being evaluated, outermost first.
//
// Main thread only.
#pragma once

#include "Sequences/Track.h"
#include "Sprites/Sequences.h"

#include <cstdint>
#include <memory>
#include <vector>

inline constexpr int32_t kObjectKindSequence = 8;

// The event properties a sequence carries (-1 until a method is bound), by
// event index.
inline constexpr const char* kSequenceEventNames[] = {
    "event_create",     "event_destroy",  "event_clean_up",     "event_step",
    "event_step_begin", "event_step_end", "event_async_system",
};
inline constexpr int32_t kSequenceEventCount = 7;

class CSequenceObject : public CSequenceBaseClass {
public:
    CSequenceObject();
    ~CSequenceObject() override;
    bool GCMark(uint32_t* bits, int bitCount) override;
    // Takes the sequence out of the table (when it is there).
    void Free(bool flag) override;

    // Pushes a top-level track at the front of the list.
    void PushTrack(CSequenceBaseTrack* track);

    int32_t index = 0;
    char* name = nullptr;
    int32_t loopmode = 0;
    float playbackSpeed = 30.0f;
    int32_t playbackSpeedType = 0;
    float length = 0.0f;
    float xorigin = 0.0f;
    float yorigin = 0.0f;
    float volume = 1.0f;
    bool loadedFromFile = false;
    CKeyFrameStore<CMessageEventKey*>* messageEventKeyframes = nullptr;
    CKeyFrameStore<CMomentEventKey*>* momentKeyframes = nullptr;
    CSequenceBaseTrack* tracks = nullptr;
    CSequenceBaseTrack* tracksBack = nullptr;
    int32_t eventFunctionCount = 0;
    // Event index -> script function index.
    COpenHashMap<int32_t, int32_t, IntKeyTraits> eventFunctions;
    // The sequence as the sprite and layer code see it (made by the module
    // on first use).
    std::unique_ptr<CSequence> assetView;
};

// Gives the sequence its "Sequence" script class.
void BindSequenceScriptClass(CSequenceObject* sequence);

// The sequence table.
namespace SequenceManager {
// A new sequence in the lowest free slot (its index), held as a root.
CSequenceObject* CreateSequence();
// Null for an index outside the table or an empty slot.
CSequenceObject* GetSequence(int32_t index);
bool SequenceExists(int32_t index);
// The sequence sits in a slot of the table.
bool ContainsSequence(const CSequenceObject* sequence);
// Takes the sequence out of the table (the collector frees it once nothing
// holds it).
void DestroySequence(CSequenceObject* sequence);
// The index of the first sequence named so; -1 for none.
int32_t FindSequenceIndex(const char* name);
void ListSequenceIds(std::vector<int32_t>* ids);
const char* GetSequenceName(int32_t index);
int32_t Count();
// The slots of the table (live or empty).
int32_t Capacity();
// Drops every sequence's root and empties the table.
void Clear();
} // namespace SequenceManager

// Holds a sequence or track on the evaluation stack for its scope (also
// when the step unwinds through an error).
class SequenceEvalScope {
public:
    explicit SequenceEvalScope(CSequenceBaseClass* object);
    ~SequenceEvalScope();
    SequenceEvalScope(const SequenceEvalScope&) = delete;
    SequenceEvalScope& operator=(const SequenceEvalScope&) = delete;
};

// The objects being evaluated, outermost first.
const std::vector<CSequenceBaseClass*>& SequenceEvalStack();
// Removes the innermost entry; nothing on an empty stack.
void PopSequenceEvalStack();
