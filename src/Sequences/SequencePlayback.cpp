/*
 * Advances the sequence instances of a room one step at a time and delivers what their heads pass
 * over. For each sequence element the room update moves the head, folds it by the loop mode,
 * evaluates the track tree and puts the crossed message and moment keyframes on file-wide pending
 * lists. Those lists are worked off only after every element has been updated, messages first and
 * moments second, so script code runs against heads that have all moved. Sequences drawn for
 * sprites share the gathering code but have their own message list and dispatch call. The rest
 * creates, pauses, marks and destroys instances, which layer elements refer to by table index.
 */
#include "Sequences/SequencePlayback.h"

#include "Core/GC.h"
#include "Core/Main.h"
#include "Core/Prototype.h"
#include "Core/RunState.h"
#include "Core/VVObjectKinds.h"
#include "Data/DSMap.h"
#include "Events/EventNumbers.h"
#include "Objects/EventPasses.h"
#include "Objects/Events.h"
#include "Objects/Instance.h"
#include "Particles/ParticleEngine.h"
#include "Platform/Console.h"
#include "Room/LayerMain.h"
#include "Room/RoomMain.h"
#include "Sequences/AnimCurve.h"
#include "Sequences/AssetTable.h"
#include "Sequences/SequenceChunk.h"
#include "Sound/AudioInterface.h"
#include "Sound/AudioStructs.h"
#include "Sprites/SpriteClass.h"

#include <cmath>
#include <vector>

namespace {

constexpr int32_t kBroadcastMessageSubtype = 76;
constexpr int32_t kAsyncSystemSubtype = 75;

// Layer elements keep an index into this table and not a pointer, so each use looks the instance
// up again and has to cope with null.
SequenceAssetTable<CSequenceInstanceObject> g_instances;

// One crossed message keyframe; the id is reported to scripts as "element_id".
struct PendingMessage {
    Keyframe<CMessageEventKey*>* keyframe;
    int32_t elementId;
};
struct PendingMoment {
    Keyframe<CMomentEventKey*>* keyframe;
    CSequenceInstanceObject* instance;
};

// Emptied at the start of each room update (the sprite list by the step
// after its dispatch); they keep their storage.
std::vector<PendingMessage> g_pendingMessages;
// Holds the instance as well, because a moment's method runs with that instance as self, while a
// message goes out to the whole room.
std::vector<PendingMoment> g_pendingMoments;
std::vector<PendingMessage> g_pendingSpriteMessages;

// The method a sequence member (or a moment key's "event") holds, or null.
CScriptRef* MethodOf(const RValue* value) {
    // The kind is masked before the compare, and pObject is read only once the value is known to
    // be an object. A null value is accepted, so callers can pass a property lookup straight in.
    if (value == nullptr || (value->kind & KIND_MASK) != VALUE_OBJECT || value->pObject == nullptr)
        return nullptr;
    if (value->pObject->m_kind != OBJECT_KIND_SCRIPTREF) return nullptr;
    return static_cast<CScriptRef*>(value->pObject);
}

// Calls the method with the instance as self and other, unbound for good
// (the method belongs to the sequence, not to the instance that first ran
// it); the result is dropped.
void CallWithInstance(const RValue* value, CSequenceInstanceObject* instance) {
    CScriptRef* method = MethodOf(value);
    if (method == nullptr) return;
    SetReal(method->m_boundSelf, 0.0);
    // The call works from a local copy, so a method that replaces its own property while running
    // does not change the value being called.
    const RValue held = *value;
    InvokeMethod(instance, instance, &held, 0, nullptr);
}

// Null means the event is not delivered that way. Create, destroy and clean up go to one instance
// only, the async and message events only to a broadcast, and step events work both ways: step
// with subtype 1 gives "event_step_begin" in either case, while other with subtype 76 gives
// "event_broadcast_message" for a broadcast and null for a single instance.
const char* EventMethodName(int32_t type, int32_t subtype, bool broadcast) {
    switch (type) {
    case kSequenceEventCreate:
        return broadcast ? nullptr : "event_create";
    case kSequenceEventDestroy:
        return broadcast ? nullptr : "event_destroy";
    case kEventTypeStep:
        return subtype == 0   ? "event_step"
               : subtype == 1 ? "event_step_begin"
               : subtype == 2 ? "event_step_end"
                              : nullptr;
    case kEventTypeCleanUp:
        return broadcast ? nullptr : "event_clean_up";
    case kEventTypeOther:
        if (!broadcast) return nullptr;
        return subtype == kAsyncSystemSubtype        ? "event_async_system"
               : subtype == kBroadcastMessageSubtype ? "event_broadcast_message"
                                                     : nullptr;
    default:
        return nullptr;
    }
}

// The method is looked up on the sequence, so all instances of one sequence share it. A property
// that is missing or holds no method makes this a no-op.
void CallEventMethod(CSequenceInstanceObject* instance, const char* name) {
    CSequenceObject* sequence = SequenceManager::GetSequence(instance->m_sequenceIndex);
    if (sequence == nullptr) return;
    CallWithInstance(sequence->FindProperty(name), instance);
}

// The keyframes of the store the head crossed between from and to, in the
// order it met them.
template <typename Key, typename Visit>
void GatherCrossed(CKeyFrameStore<Key>* store, const CSequenceObject& sequence, float speedScale,
                   float direction, float from, float to, bool wrapped, double fps, Visit visit) {
    if (store == nullptr || store->GetKeyframeCount() == 0) return;
    float step = SequenceFramesPerStep(sequence, fps);
    // A speed scale of 0 is not applied, as it would make the step 0 and the reciprocal below
    // infinite.
    if (speedScale != 0.0f) step *= speedScale;
    float d = direction;
    // The search takes a positive step and a separate direction, so a negative step moves its sign
    // into the direction. With 0.5 frames per step, a scale of -2 and direction 1, the step is -1
    // and becomes d = -1 with step = 1.
    if (step < 0.0f) {
        d = -d;
        step = -step;
    }
    const float stepInverse = 1.0f / step;
    int32_t firsts[2];
    int32_t lasts[2];
    if (!store->FindKeysInRange(sequence.loopmode, stepInverse, sequence.length, from, to, d, firsts, lasts,
                                true, wrapped))
        return;
    // Up to two index ranges come back, as a head that wraps or bounces can cover two stretches of
    // the store in one step. A negative index marks a range that is not in use.
    for (int range = 0; range < 2; ++range) {
        const int32_t first = firsts[range];
        const int32_t last = lasts[range];
        if (first < 0 || last < 0) continue;
        // A range with first above last was crossed backwards and is walked downwards: 5 to 3
        // visits 5, 4, 3. The end test sits after the visit, so a range with first equal to last
        // still visits its one keyframe.
        const int32_t stride = first <= last ? 1 : -1;
        for (int32_t i = first;; i += stride) {
            visit(store->keys[i]);
            if (i == last) break;
        }
    }
}

// Only records the crossings between the last and the current head. Both head fields and the
// wrapped flag must already hold this step's values.
void GatherEvents(CSequenceInstanceObject* instance, CSequenceObject* sequence, int32_t elementId,
                  double fps) {
    const auto crossed = [&](auto* store, auto visit) {
        GatherCrossed(store, *sequence, instance->m_speedScale, instance->m_headDirection,
                      instance->m_lastHeadPosition, instance->m_headPosition, instance->wrapped, fps, visit);
    };
    crossed(sequence->messageEventKeyframes, [&](Keyframe<CMessageEventKey*>* key) {
        g_pendingMessages.push_back({key, elementId});
    });
    crossed(sequence->momentKeyframes, [&](Keyframe<CMomentEventKey*>* key) {
        g_pendingMoments.push_back({key, instance});
    });
}

void DispatchToInstance(CInstance* instance, void*) {
    PerformEventOn(instance, instance, kEventTypeOther, kBroadcastMessageSubtype);
}

// Each message of each gathered keyframe: the sequences' broadcast method,
// then the Broadcast Message event of every instance, with event_data
// holding the message. The list is read again as it goes: dispatches may
// add to it.
void DispatchMessages(std::vector<PendingMessage>& pending, const char* eventType) {
    for (size_t i = 0; i < pending.size(); ++i) {
        // Copied and not referenced, because a push during the dispatch can move the vector's
        // storage.
        const PendingMessage message = pending[i];
        if (message.keyframe == nullptr) continue;
        const CMessageEventKey* key = message.keyframe->FirstKey();
        if (key == nullptr) continue;
        for (int32_t m = 0; m < key->eventCount; ++m) {
            const DsMapPair pairs[] = {
                {"event_type", 0.0, eventType},
                {"element_id", static_cast<double>(message.elementId), nullptr},
                {"message", 0.0, key->events[m] != nullptr ? key->events[m] : ""},
            };
            // Each message gets its own map, which is destroyed after both rounds of handlers have
            // run, so a handler must not keep the map's index for later.
            g_EventDataMap = CreateDsMapFromPairs(3, pairs);
            SequenceManager::BroadcastEvent(Run_Room, kEventTypeOther, kBroadcastMessageSubtype);
            ForEachInstanceWithEvent(kEventTypeOther, kBroadcastMessageSubtype, &DispatchToInstance, nullptr);
            if (g_EventDataMap >= 0) DestroyDsMapByIndex(g_EventDataMap);
            g_EventDataMap = -1;
        }
    }
}

// The compares are exact: only with these values is the root matrix the identity, so building it
// can be skipped. A non-zero origin alone already shifts the drawing and needs the matrix.
bool IsIdentityRoot(const CSequenceObject& sequence, const CLayerSequenceElement& element) {
    const CLayer* layer = element.layer;
    return sequence.xorigin == 0.0f && sequence.yorigin == 0.0f && element.x == 0.0f && element.y == 0.0f &&
           element.angle == 0.0f && element.xscale == 1.0f && element.yscale == 1.0f &&
           (layer == nullptr || (layer->xOffset == 0.0f && layer->yOffset == 0.0f));
}

// Silences the voices but keeps their emitters, which DestroyInstance frees later. A bus other
// than the main one is cleared of its emitters; the main bus is left alone.
void StopVoicesAtFinish(CSequenceInstanceObject* instance) {
    AudioBusStruct* mainBus = GetMainAudioBus();
    for (auto& entry : instance->audioVoices.Entries()) {
        AudioTrackVoice& voice = entry.value;
        Audio_SoundStop(voice.sound);
        AudioBusStruct* bus = Audio_EmitterGetBus(static_cast<int32_t>(voice.emitter));
        if (bus != nullptr && bus != mainBus) Audio_BusClearEmitters(bus);
        voice.sound = -1;
    }
}

} // namespace

CSequenceInstanceObject::CSequenceInstanceObject() : CSequenceBaseClass(kObjectKindSequenceInstance) {
    particleSystems.InitIntInt();
    particleKeys.InitIntPtrSingle();
    particleAssets.InitIntInt();
    BindSequenceInstanceScriptClass(this);
}

CSequenceInstanceObject::~CSequenceInstanceObject() = default;

bool CSequenceInstanceObject::GCMark(uint32_t* bits, int bitCount) {
    if (!MarkBase(bits, bitCount)) return false;
    if (CSequenceObject* sequence = SequenceManager::GetSequence(m_sequenceIndex))
        GCMarkObject(sequence, false, this);
    if (activeTracks != nullptr) GCMarkObject(activeTracks, false, this);
    // An entry can have a key without an instance yet (id -1), so the two are marked separately.
    for (auto& entry : trackInstances.Entries()) {
        if (entry.value.key != nullptr) GCMarkObject(entry.value.key, false, this);
        if (entry.value.instanceId < 0) continue;
        if (CInstance* instance = FindInstanceById(entry.value.instanceId))
            GCMarkObject(instance, false, this);
    }
    // The maps find their entries by the addresses of the objects on the path. Marking the path
    // keeps those objects alive, so a new object cannot take over a freed address and match an old
    // entry.
    for (auto& entry : audioVoices.Entries())
        for (CSequenceBaseClass* item : entry.path)
            GCMarkObject(item, false, this);
    for (auto& entry : trackInstances.Entries())
        for (CSequenceBaseClass* item : entry.path)
            GCMarkObject(item, false, this);
    return true;
}

void CSequenceInstanceObject::ClearWeakRefs() {
    ReleaseAudioVoices();
    CSequenceBaseClass::ClearWeakRefs();
}

void CSequenceInstanceObject::Pause() {
    if (m_paused) return;
    m_paused = true;
    for (auto& entry : audioVoices.Entries())
        if (!Audio_SoundIsPaused(entry.value.sound)) Audio_SoundPause(entry.value.sound);
    // Resume restarts the sounds but does not itself bind the track instances again.
    SetTrackInstancesBound(false);
}

void CSequenceInstanceObject::Resume() {
    if (!m_paused) return;
    m_paused = false;
    for (auto& entry : audioVoices.Entries())
        if (Audio_SoundIsPaused(entry.value.sound)) Audio_SoundResume(entry.value.sound);
}

// Head and direction are read and written in place. Only play once can set finished, and it sets
// wrapped along with it; loop and ping-pong set only wrapped. An unknown mode leaves the head as
// it is.
void ApplySequenceLoopMode(const CSequenceObject& sequence, float* head, float* direction, bool* finished,
                           bool* wrapped) {
    *finished = false;
    *wrapped = false;
    float h = *head;
    const float length = sequence.length;
    switch (sequence.loopmode) {
    case kSequencePlayOnce:
        if (h <= 0.0f) {
            h = 0.0f;
            // Finishing needs the direction to point at the end that was reached. A head resting
            // at 0 and about to play forwards is therefore not finished, while one at 0 with
            // direction -1 is.
            if (*direction < 0.0f) *finished = *wrapped = true;
        } else if (h >= length) {
            h = length;
            if (*direction > 0.0f) *finished = *wrapped = true;
        }
        break;
    case kSequenceLoop:
        if (h < 0.0f || h >= length) {
            h = WrapToRange(h, length);
            *wrapped = true;
        }
        break;
    case kSequencePingPong:
        if (h < 0.0f || h >= length) {
            // A head below 0 is reflected at the start: -3 becomes 3, which for length 10 has no
            // bounces and goes on at 3 with direction 1.
            if (h < 0.0f) h = -h;
            // A sequence without length has nowhere to bounce: the head
            // stays at its start (the bounce count would be infinite).
            if (!(length > 0.0f)) {
                h = 0.0f;
            } else {
                const float bounces = std::trunc(h / length);
                const float r = WrapToRange(h, length);
                // An odd number of bounces means the head is on its way back. With length 10 and a
                // head of 12 there is 1 bounce and r = 2, so the head lands on 8 with direction
                // -1; with 23 there are 2 bounces and r = 3, so it lands on 3 going forwards.
                if (std::fmod(bounces, 2.0f) != 0.0f) {
                    h = length - r;
                    *direction = -1.0f;
                } else {
                    h = r;
                    *direction = 1.0f;
                }
            }
            *wrapped = true;
        }
        break;
    default:
        break;
    }
    *head = h;
}

namespace SequenceManager {

CSequenceInstanceObject* CreateInstance() {
    return g_instances.Add(new CSequenceInstanceObject());
}

CSequenceInstanceObject* GetInstance(int32_t index) {
    return g_instances.Get(index);
}

void DestroyInstance(CSequenceInstanceObject* instance) {
    // The index must still lead to this very instance, so destroying one that has already left the
    // table does nothing.
    if (instance == nullptr || GetInstance(instance->index) != instance) return;
    instance->ReleaseTrackInstances();
    for (auto& entry : instance->audioVoices.Entries()) {
        AudioTrackVoice& voice = entry.value;
        if (!Audio_EmitterExists(static_cast<int32_t>(voice.emitter))) continue;
        // The sound is stopped before the emitter it plays on is freed, and both handles are then
        // reset to -1.
        Audio_SoundStop(voice.sound);
        Audio_EmitterFree(static_cast<int32_t>(voice.emitter));
        voice.sound = -1;
        voice.emitter = -1;
    }
    for (auto& entry : instance->particleSystems)
        if (entry.value != -1) ParticleSystem_Destroy(entry.value);
    instance->particleSystems.Clear();
    instance->particleKeys.Clear();
    instance->particleAssets.Clear();
    // Comes last, since everything above still reads the instance.
    g_instances.Remove(instance);
}

int32_t InstanceCount() {
    return g_instances.Live();
}

// The pending lists hold raw pointers to instances and keyframes, so they are emptied together
// with the table.
void ClearInstances() {
    g_instances.Clear();
    g_pendingMessages.clear();
    g_pendingMoments.clear();
    g_pendingSpriteMessages.clear();
}

// Brings one element's instance up to date. With drawOnly the head stays put and no events are
// gathered; the tracks are evaluated again only if the element has change marks.
void UpdateInstance(CLayerSequenceElement* element, bool drawOnly) {
    CSequenceInstanceObject* instance = GetInstance(element->sequenceInstance);
    if (instance == nullptr) return;
    // Change marks force an evaluation even for a paused or finished instance. Without them, a
    // paused instance is still let through once, so that its track instances and emitters are
    // made.
    if (element->changeMarks == 0 &&
        (drawOnly || instance->m_finished || (instance->m_paused && instance->started)))
        return;
    const double fps = g_GameClock.GetFPS();
    instance->wrapped = false;
    if (!instance->started) {
        if (CSequenceObject* sequence = GetSequence(instance->m_sequenceIndex)) {
            // The sequence has to be on the evaluation stack here, because resources are stored
            // under the current stack as their path. This scope ends with the block, before the
            // second one below opens, so the sequence is on the stack once for the evaluation too
            // and the same paths are found.
            const SequenceEvalScope scope(sequence);
            instance->SpawnTrackInstances(sequence->tracks, -1, -1,
                                          element->layer != nullptr ? element->layer->id : -1);
            instance->CreateAudioEmitters(sequence->tracks);
        }
        instance->started = true;
    }
    CSequenceObject* sequence = GetSequence(instance->m_sequenceIndex);
    if (sequence == nullptr) return;
    const SequenceEvalScope scope(sequence);
    // Saved before the move, so that last to current is exactly the stretch covered in this step.
    // Without a move the two start out equal.
    instance->m_lastHeadPosition = instance->m_headPosition;
    const bool moving = !drawOnly && !instance->m_paused && !instance->m_finished;
    if (moving) {
        const float step = SequenceFramesPerStep(*sequence, fps);
        // With speed scale 2, direction -1 and 0.5 frames per step, a head at 10 moves to 9.
        instance->m_headPosition =
            (instance->m_speedScale * instance->m_headDirection) * step + instance->m_headPosition;
    }
    bool finishedNow = false;
    bool wrappedNow = false;
    ApplySequenceLoopMode(*sequence, &instance->m_headPosition, &instance->m_headDirection, &finishedNow,
                          &wrappedNow);
    instance->wrapped = wrappedNow;

    float root[16];
    SetIdentityMatrix(root);
    // The layer offset is added to the element's position, so the tracks below are evaluated in
    // room coordinates.
    if (!IsIdentityRoot(*sequence, *element)) {
        const float layerX = element->layer != nullptr ? element->layer->xOffset : 0.0f;
        const float layerY = element->layer != nullptr ? element->layer->yOffset : 0.0f;
        BuildNodeMatrix(root, element->x + layerX, element->y + layerY, element->xscale, element->yscale,
                        element->angle, sequence->xorigin, sequence->yorigin);
    }
    // The node tree hangs off activeTracks and is reused from update to update. It is evaluated
    // with the head already folded by the loop mode.
    EvaluateTracks(element, sequence, instance, &instance->activeTracks, instance, root, nullptr,
                   sequence->tracks, instance->m_headPosition, instance->m_lastHeadPosition,
                   instance->m_headDirection, false);

    // The moving flag was taken before the finish is recorded, so the step that reaches the end
    // still gathers the keyframes it crossed. An update caused by change marks alone gathers
    // nothing and cannot fire a keyframe twice.
    if (moving) GatherEvents(instance, sequence, element->id, fps);
    if (finishedNow) {
        instance->SetTrackInstancesBound(false);
        StopVoicesAtFinish(instance);
    }
    // Assigned and not just set: if a finished instance's head is put back inside the sequence and
    // the element is marked as changed, this clears the flag and the next update moves the head
    // again.
    instance->m_finished = finishedNow;
    // Cleared only after a full evaluation. The return for a missing sequence leaves the marks
    // set, so a later update tries again.
    element->changeMarks = 0;
}

void UpdateRoomSequences(CRoom* room) {
    if (room == nullptr) return;
    g_pendingMessages.clear();
    g_pendingMoments.clear();
    // The list holds element ids, and an id whose element is gone or of another kind is skipped.
    for (size_t i = 0; i < room->sequenceElements.size(); ++i) {
        CLayerElement* element = room->FindElement(room->sequenceElements[i], nullptr);
        if (element != nullptr && element->kind == kLayerElementSequence)
            UpdateInstance(static_cast<CLayerSequenceElement*>(element), false);
    }
    DispatchBroadcastMessages();
    // Moments called by moments run in this step too (the count is read
    // again before each one).
    for (size_t i = 0; i < g_pendingMoments.size(); ++i) {
        // A copy again, since a method that adds moments can move the list's storage.
        const PendingMoment moment = g_pendingMoments[i];
        if (moment.keyframe == nullptr || moment.instance == nullptr) continue;
        CMomentEventKey* key = moment.keyframe->FirstKey();
        if (key == nullptr) continue;
        CallWithInstance(key->FindProperty("event"), moment.instance);
    }
}

void DispatchBroadcastMessages() {
    DispatchMessages(g_pendingMessages, "sequence event");
}

void DispatchSpriteBroadcastMessages() {
    DispatchMessages(g_pendingSpriteMessages, "sprite event");
}

void ClearSpriteBroadcastMessages() {
    g_pendingSpriteMessages.clear();
}

void GatherSequenceKeyframeEvents(CSequenceObject* sequence, int32_t id, double fps, float speedScale,
                                  float direction, float from, float to) {
    if (sequence == nullptr) return;
    // Passes wrapped as false and gathers messages only; the moments of a sprite's sequence are
    // not collected here.
    GatherCrossed(sequence->messageEventKeyframes, *sequence, speedScale, direction, from, to, false, fps,
                  [&](Keyframe<CMessageEventKey*>* key) {
                      g_pendingSpriteMessages.push_back({key, id});
                  });
}

// Does not look at the paused or finished state, unlike BroadcastEvent, so a paused instance still
// gets its clean up event.
void InvokeInstanceEvent(CSequenceInstanceObject* instance, int32_t type, int32_t subtype) {
    if (instance == nullptr) return;
    const char* name = EventMethodName(type, subtype, false);
    if (name != nullptr) CallEventMethod(instance, name);
}

void BroadcastEvent(CRoom* room, int32_t type, int32_t subtype) {
    const char* name = EventMethodName(type, subtype, true);
    if (room == nullptr || name == nullptr) return;
    for (size_t i = 0; i < room->sequenceElements.size(); ++i) {
        CLayerElement* element = room->FindElement(room->sequenceElements[i], nullptr);
        if (element == nullptr || element->kind != kLayerElementSequence) continue;
        CSequenceInstanceObject* instance =
            GetInstance(static_cast<CLayerSequenceElement*>(element)->sequenceInstance);
        // Paused and finished instances receive no step, async or message events.
        if (instance == nullptr || instance->m_paused || instance->m_finished) continue;
        CallEventMethod(instance, name);
    }
}

void CreateRoomSequenceElements(CRoom* room, const int32_t* indices, int32_t count) {
    if (room == nullptr || indices == nullptr || count <= 0) return;
    CLayer* layer = room->CreateLayer(0, "Sequence");
    for (int32_t i = 0; i < count; ++i) {
        const int32_t index = indices[i];
        if (GetSequence(index) == nullptr) continue;
        auto* element = AllocElement<CLayerSequenceElement>();
        element->sequenceIndex = index;
        // -1 means no instance yet; CreateElementInstance fills it in.
        element->sequenceInstance = -1;
        element->x = element->y = 0.0f;
        room->AddLayerElement(layer, element, false);
    }
}

bool CreateElementInstance(CRoom* room, CLayerSequenceElement* element) {
    if (element == nullptr) return false;
    CSequenceInstanceObject* instance = CreateInstance();
    if (instance == nullptr) {
        DebugConsole->Output("Couldn't create new sequence instance for layer element\n");
        return false;
    }
    instance->m_sequenceIndex = element->sequenceIndex;
    instance->m_headPosition = element->startPosition;
    // Both heads begin at the start position, so the first step's crossed stretch starts there and
    // not at 0.
    instance->m_lastHeadPosition = element->startPosition;
    if (GetSequence(element->sequenceIndex) != nullptr) instance->m_speedScale = element->playbackSpeed;
    instance->elementID = element->id;
    element->sequenceInstance = instance->index;
    if (room != nullptr) room->AddSequenceElementId(element->id);
    // Called last, when the element, the instance and the room's id list already refer to each
    // other, so the create method sees a fully linked instance.
    InvokeInstanceEvent(instance, kSequenceEventCreate, 0);
    return true;
}

void ReleaseElementInstance(CRoom* /*room*/, CLayerSequenceElement* element) {
    if (element == nullptr) return;
    CSequenceInstanceObject* instance = GetInstance(element->sequenceInstance);
    // Unlinked before the clean up method runs, so a lookup through the element no longer reaches
    // the instance. The method itself still runs on a live instance, which is destroyed only
    // afterwards.
    element->sequenceInstance = -1;
    if (instance == nullptr) return;
    InvokeInstanceEvent(instance, kEventTypeCleanUp, 0);
    DestroyInstance(instance);
}

} // namespace SequenceManager

void FreeAllSequencesAndCurves() {
    SequenceManager::Clear();
    SequenceManager::ClearInstances();
    AnimCurveManager::Clear();
}

const RunStateRow kSequencesRunState{"sequences, sequence instances and curves", nullptr,
                                     &FreeAllSequencesAndCurves};
