// Sequences as the step and the instances see them: the sequence that drives
// the frames of a sprite (its frames track, play mode and message keys), the
// step's broadcasts to the room's sequence elements, the advance of the
// room's sequence instances, and the sprite broadcast messages gathered
// during a step.
//
// The sprite area owns this interface, the lowest of those that hold
// sequences, and the sequence area above it implements ISequenceServices,
// derives its sequences from CSequence and installs it at start-up
// (Run/Backends); until then the null back end serves: no sprite has
// a sequence, a room has no sequence element to broadcast to or advance, and
// no message is ever gathered. Main thread only.
#pragma once

#include "Platform/GameDataCursor.h"

#include <cstdint>

class CLayer;
struct CRoom;
struct CLayerSequenceElement;
struct RValue;

// Play speed kinds of a sequence (and of a sprite).
inline constexpr int32_t kSpeedPerSecond = 0;
inline constexpr int32_t kSpeedPerGameFrame = 1;

// A sequence that supplies the frames of a sprite.
class CSequence {
public:
    virtual ~CSequence() = default;
    // Frames per step (kSpeedPerGameFrame) or per second.
    float m_playbackSpeed = 1.0f;
    int32_t m_playbackSpeedType = kSpeedPerGameFrame;
    // Length in frames.
    float m_length = 0.0f;
    // The sequence ends with a frames track (keys give a position and a
    // length per frame).
    virtual bool HasFramesTrack() const = 0;
    // Keys of the frames track (0 without one) and key k's start and length.
    virtual int32_t GetKeyframeCount() const = 0;
    virtual void GetKey(int32_t k, float* start, float* length) const = 0;
    // The frames track's frame index at a head position.
    virtual float EvaluateFrameIndex(float head) const = 0;
    // Applies the play mode to a head (play once clamps, loop wraps,
    // ping-pong reflects and flips the direction); true when it wrapped.
    virtual bool ApplyLoopMode(float* head, float* direction) const = 0;
    // The sequence has message-event keys.
    virtual bool HasMessageKeys() const = 0;
    // Gathers the message keys crossed between the two heads for the
    // instance's broadcast later in the step.
    virtual void GatherKeyframeEvents(int32_t instanceId, float from, float to) = 0;
};

// A playing sequence: the play head of one sequence element or instance.
class CSequenceInstance {
public:
    virtual ~CSequenceInstance() = default;
    // The sequence played (an index of the sequence table).
    int32_t m_sequenceIndex = -1;
    float m_headPosition = 0.0f;
    // The head before the last update.
    float m_lastHeadPosition = 0.0f;
    // +1 or -1.
    float m_headDirection = 1.0f;
    float m_speedScale = 1.0f;
    bool m_paused = false;
    bool m_finished = false;
    // Pause and resume; the module also pauses and resumes the instance's
    // sounds and releases the instances its tracks control.
    virtual void Pause() { m_paused = true; }
    virtual void Resume() { m_paused = false; }
};

// Instance events of a sequence (the kind; sub-kind 0).
inline constexpr int32_t kSequenceEventCreate = 0;
inline constexpr int32_t kSequenceEventDestroy = 1;

class ISequenceServices {
public:
    virtual ~ISequenceServices() = default;
    // An event to every active, unpaused sequence element of the room (type
    // 3 with sub-kinds 0, 1 and 2 are the step broadcasts).
    virtual void BroadcastEvent(CRoom* room, int32_t type, int32_t subtype) = 0;
    // Advances the room's sequence instances.
    virtual void UpdateRoomSequences(CRoom* room) = 0;
    // Dispatches the sprite broadcast messages gathered this step, then
    // forgets them.
    virtual void DispatchSpriteBroadcastMessages() = 0;
    virtual void ClearSpriteBroadcastMessages() = 0;
    // The sequence an argument names (a sequence struct, a sequence
    // reference or an index); -1 for none.
    virtual int32_t SequenceFromArgument(const RValue* args, int n) = 0;
    // The sequence and the sequence instance with that index; null for
    // none.
    virtual CSequence* GetSequence(int32_t index) = 0;
    virtual CSequenceInstance* GetInstance(int32_t index) = 0;
    // Runs the sequence's method for the event on the instance, when the
    // sequence has one.
    virtual void InvokeInstanceEvent(CSequenceInstance* instance, int32_t kind, int32_t subKind) = 0;
    // The instance and the sequence as struct values; false (result
    // untouched) when they have none.
    virtual bool InstanceValue(CSequenceInstance* instance, RValue& result) = 0;
    virtual bool SequenceValue(CSequence* sequence, RValue& result) = 0;
    // A sequence embedded in a sprite, filled from the sequence record at the
    // offset of the game data block (not entered in the sequence table; the
    // sprite owns it); null when none is made.
    virtual CSequence* LoadSpriteSequence(GameDataCursor& block, uint64_t record) = 0;
    // A room record's list of sequences: a "Sequence" layer at depth 0 with
    // an element (its instance not made yet) for each index naming a
    // sequence.
    virtual void CreateRoomSequenceElements(CRoom* room, const int32_t* indices, int32_t count) = 0;
    // Makes the sequence instance of a room's sequence element (the element
    // joins the room's sequence elements and the sequence's create method
    // runs); false when none could be made.
    virtual bool CreateElementInstance(CRoom* room, CLayerSequenceElement* element) = 0;
    // Ends it (the room has taken the element off its list): the sequence's
    // clean-up method runs and the instance is destroyed.
    virtual void ReleaseElementInstance(CRoom* room, CLayerSequenceElement* element) = 0;
    // Draws a sequence element of the layer with its tracks, culled against
    // the rectangle (left, top, right, bottom).
    virtual void DrawSequenceElement(const float* cullRect, CLayer* layer,
                                     CLayerSequenceElement* element) = 0;
};

// The installed back end; the null back end while none is installed.
ISequenceServices& GetSequenceServices();
// Installs a back end (not owned; it must outlive its use); null goes back
// to the null back end.
void SetSequenceServices(ISequenceServices* services);
