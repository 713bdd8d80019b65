// Sequence playback in a running room: the head under each loop mode, one
// step per case; the broadcast messages and moments a step gathers and the
// order of their dispatch; the sequence methods around the step's events;
// the instances instance tracks make, bind, move, show and destroy; nested
// sequences on their own timelines.
#include "Sequences/SequencePlayback.h"
#include "../Core/RuntimeTestSupport.h"
#include "../Objects/EventCodeSupport.h"
#include "../Objects/RoomTestSupport.h"
#include "Core/Instance.h"
#include "Core/Method.h"
#include "Core/RunState.h"
#include "Data/DSMap.h"
#include "Events/EventNumbers.h"
#include "Objects/Events.h"
#include "Objects/Instance.h"
#include "Objects/ObjectLists.h"
#include "Objects/ObjectMain.h"
#include "Particles/ParticleEngine.h"
#include "Room/LayerMain.h"
#include "Room/RoomMain.h"
#include "Room/RoomServices.h"
#include "Run/Step.h"
#include "Sequences/ParameterTrack.h"
#include "Sprites/SpriteClass.h"
#include "Sprites/SpriteMain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace runtime_test;

// One log for object events and sequence methods together, so that a test can compare their
// interleaving and not just their counts. SetUp empties it, and some tests empty it again between
// steps.
std::vector<std::string> g_log;

// Looks a key up in the event data map that is current during a dispatch. A missing map and a
// missing key give different marker texts, so a failed comparison tells which one it was; a number
// is cut to an integer.
std::string MapText(const char* key) {
    CDS_Map* map = GetDsMapByIndex(g_EventDataMap);
    if (map == nullptr) return "<no map>";
    RValue name{};
    SetStringValue(&name, key);
    const DsMapEntry* entry = map->FindEntry(&name);
    // The lookup string is released before the early return, so both ways out leave no reference
    // behind. The entry belongs to the map and stays usable.
    name.ReleaseIfCounted();
    if (entry == nullptr) return "<none>";
    if ((entry->value.kind & KIND_MASK) == VALUE_STRING) return RValueGetCString(&entry->value);
    return std::to_string(static_cast<int>(entry->value.val));
}

// Logs "obj type/subtype" for an object's event. A broadcast, 7/76, also logs three map fields,
// for example "obj 7/76 sequence event first" followed by the element id, which proves that the
// map is filled while the event runs.
void LogEvent(CInstance*, CInstance*) {
    std::string entry = "obj " + std::to_string(CurrentEventType) + "/" + std::to_string(CurrentEventSubtype);
    if (CurrentEventType == kEventTypeOther && CurrentEventSubtype == 76)
        entry += " " + MapText("event_type") + " " + MapText("message") + " " + MapText("element_id");
    g_log.push_back(entry);
}

// Each name makes a separate function with the script signature, so a bound method can log who it
// is without carrying state. The broadcast method adds the message from the event data map; result
// goes back untouched.
template <const char* kName>
RValue& LogMethod(CInstance*, CInstance*, RValue& result, int, RValue**) {
    std::string entry = kName;
    if (entry == "broadcast") entry += " " + MapText("message");
    g_log.push_back(entry);
    return result;
}

// The names are arrays with static storage because a string literal cannot be a template argument.
constexpr char kStepBegin[] = "step_begin";
constexpr char kStep[] = "step";
constexpr char kStepEnd[] = "step_end";
constexpr char kBroadcast[] = "broadcast";
constexpr char kMoment[] = "moment";
constexpr char kCreate[] = "create";
constexpr char kCleanUp[] = "clean_up";

// Stores a routine as a method under a property name of a sequence or a key, then gives up the
// local reference once the property has been added.
void Bind(VVObjectBase* object, const char* property, ScriptFunction routine) {
    RValue method{};
    MakeMethodValue(&method, routine, nullptr);
    object->AddValue(property, &method, 0);
    method.ReleaseIfCounted();
}

// Adds a keyframe with one key and returns that key, so the caller fills in its object, sprite,
// sequence or messages after it is in the store. The expectation catches a keyframe that the store
// refuses.
template <typename Key>
Key* AddKey(CKeyFrameStore<Key*>* store, float frame, float length, int32_t channel = 0,
            bool stretch = false) {
    typename CKeyFrameStore<Key*>::ChannelMap map;
    map.InitIntPtrSingle();
    auto* key = new Key();
    key->channel = channel;
    map.Insert(channel, key);
    EXPECT_TRUE(store->AddKeyframe(frame, length, stretch, false, map));
    return key;
}

// A real parameter track named for its parameter, linear from (frame a,
// values va) to (frame b, values vb), one channel per value.
CSequenceRealTrack* Ramp(const char* name, float a, std::vector<float> va, float b, std::vector<float> vb) {
    auto* track = new CSequenceRealTrack();
    track->name = strdup(name);
    ResolveParameterTrackId(track);
    // Interpolation 1 makes the values between the two keyframes linear: from (0, 0) at frame 0 to
    // (100, 50) at frame 10, head 1 reads (10, 5). Passing the same values at both ends gives a
    // constant.
    track->interpolation = 1;
    auto* store = track->OwnStore();
    for (const auto& [frame, values] : {std::pair{a, va}, std::pair{b, vb}}) {
        typename CKeyFrameStore<CRealTrackKey*>::ChannelMap map;
        map.InitIntPtrSingle();
        for (size_t c = 0; c < values.size(); ++c) {
            auto* key = new CRealTrackKey();
            key->channel = static_cast<int32_t>(c);
            key->value = values[c];
            map.Insert(static_cast<int32_t>(c), key);
        }
        EXPECT_TRUE(store->AddKeyframe(frame, 1.0f, false, false, map));
    }
    return track;
}

class SequencePlaybackTest : public testing::Test {
protected:
    // The object table and both service tables are in place before the room begins, and the layer
    // is made last because it belongs to the running room.
    void SetUp() override {
        BeginRuntimeTest();
        InitObjectTable();
        g_log.clear();
        SetRoomServices(&GetRoomModuleServices());
        SetSequenceServices(&GetSequenceModuleServices());
        room_test::BeginEmptyRoom(m_entryBytes);
        // Stops the set-up here if no room is running, since the next line uses it.
        ASSERT_NE(Run_Room, nullptr);
        m_layer = Run_Room->CreateLayer(0, "sequences");
    }
    // Rooms end first, because their elements hold playing instances that refer to the sequences;
    // the services are taken away after the sequences are freed.
    void TearDown() override {
        room_test::EndRooms();
        FreeAllSequencesAndCurves();
        SetSequenceServices(nullptr);
        SetRoomServices(nullptr);
        EndRuntimeTest();
    }

    // A sequence of the length played in frames per game frame.
    static CSequenceObject* Sequence(float length, int32_t loopmode = kSequencePlayOnce, float speed = 1.0f) {
        // With a speed of 0 a step evaluates the tracks while the head stays put, which many tests
        // below use to look at one fixed frame.
        CSequenceObject* sequence = SequenceManager::CreateSequence();
        sequence->length = length;
        sequence->loopmode = loopmode;
        sequence->playbackSpeed = speed;
        sequence->playbackSpeedType = kSpeedPerGameFrame;
        return sequence;
    }
    // An element playing the sequence (its instance made as the room makes
    // it) at the head.
    CLayerSequenceElement* Element(CSequenceObject* sequence, float head = 0.0f) {
        // The sequence and the start head are set before the element is added, since adding it is
        // what makes the instance. Direction, speed scale and pause are changed on the instance
        // afterwards.
        auto* element = AllocElement<CLayerSequenceElement>();
        element->sequenceIndex = sequence->index;
        element->startPosition = head;
        Run_Room->AddLayerElement(m_layer, element, true);
        return element;
    }
    static CSequenceInstanceObject* InstanceOf(const CLayerSequenceElement* element) {
        return SequenceManager::GetInstance(element->sequenceInstance);
    }
    // Makes an object whose listed events all go to LogEvent. PrepareObjectEvents has to run after
    // the last object is made, and the tests that expect events to reach an instance also build
    // the event lists.
    CObjectResource* Object(int32_t index, const std::vector<std::pair<int32_t, int32_t>>& events = {}) {
        CObjectResource* object = CreateObjectResource(index, ("obj_" + std::to_string(index)).c_str(), -1);
        for (const auto& [type, subtype] : events)
            m_code.Give(object, type, subtype, LogEvent);
        return object;
    }
    // Runs the sequence update alone. The step methods and the object step events belong to the
    // whole game step, which DoUpdate runs.
    static void Step() { SequenceManager::UpdateRoomSequences(Run_Room); }

    uint8_t m_entryBytes[16] = {};
    CLayer* m_layer = nullptr;
    event_test::EventCode m_code;
};

TEST_F(SequencePlaybackTest, EachLoopModeMovesTheHeadOneStep) {
    const struct {
        const char* what;
        int32_t mode;
        float length, head, direction, speedScale;
        float wantHead, wantDirection;
        bool finished, wrapped;
    } cases[] = {
        {"once forward clamps at the end", kSequencePlayOnce, 10, 9.5f, 1, 1, 10, 1, true, true},
        {"once backward clamps at 0", kSequencePlayOnce, 10, 0.5f, -1, 1, 0, -1, true, true},
        {"once without a step stays at 0", kSequencePlayOnce, 10, 0, 1, 0, 0, 1, false, false},
        {"loop wraps past the end", kSequenceLoop, 10, 9.5f, 1, 1, 0.5f, 1, false, true},
        {"loop exactly at the end is 0", kSequenceLoop, 10, 9, 1, 1, 0, 1, false, true},
        {"ping-pong bounces at the end", kSequencePingPong, 10, 9.5f, 1, 1, 9.5f, -1, false, true},
        {"ping-pong bounces at 0", kSequencePingPong, 10, 0.5f, -1, 1, 0.5f, 1, false, true},
        {"ping-pong of length 0 stays at 0", kSequencePingPong, 0, 0, 1, 1, 0, 1, false, true},
        {"speed scale 0 holds the head", kSequenceLoop, 10, 4, 1, 0, 4, 1, false, false},
    };
    // The overshoot decides the result: 9.5 + 1 = 10.5 becomes 10.5 - 10 = 0.5 when looping and 20
    // - 10.5 = 9.5 with the direction turned when bouncing. Reaching 10 exactly counts as a wrap
    // and gives 0. Playing once clamps and marks both finished and wrapped, but a head resting at
    // 0 with no step is neither.
    for (const auto& c : cases) {
        CSequenceObject* sequence = Sequence(c.length, c.mode);
        CLayerSequenceElement* element = Element(sequence, c.head);
        CSequenceInstanceObject* instance = InstanceOf(element);
        ASSERT_NE(instance, nullptr) << c.what;
        instance->m_headDirection = c.direction;
        instance->m_speedScale = c.speedScale;
        // Updates this one instance directly, so the row does not depend on the room's own walk
        // over its elements.
        SequenceManager::UpdateInstance(element, false);
        EXPECT_EQ(instance->m_headPosition, c.wantHead) << c.what;
        EXPECT_EQ(instance->m_headDirection, c.wantDirection) << c.what;
        EXPECT_EQ(instance->m_finished, c.finished) << c.what;
        EXPECT_EQ(instance->wrapped, c.wrapped) << c.what;
        // Removed at once, so that no earlier row's instance is left in the room for the next.
        Run_Room->RemoveElement(element->id, false, true);
    }
}

TEST_F(SequencePlaybackTest, AGraphicTracksSpriteOriginCentresItsNodeOnce) {
    auto* sprite = new CSprite(); // the sprite table owns it
    sprite->xoffset = 16;
    sprite->yoffset = 16;
    Sprite_SetEntry(0, sprite);
    // Speed 0 keeps the head at 2, inside the key's frames 0 to 10.
    CSequenceObject* sequence = Sequence(10, kSequenceLoop, 0.0f);
    auto* graphic = new CSequenceGraphicTrack();
    AddKey(graphic->OwnStore(), 0.0f, 10.0f)->spriteIndex = 0;
    graphic->PushSubTrack(Ramp("position", 0, {40, 30}, 10, {40, 30}));
    sequence->PushTrack(graphic);
    CLayerSequenceElement* element = Element(sequence, 2.0f);
    for (int i = 0; i < 3; ++i)
        Step(); // the head stands still: the parameters are evaluated once
    const TrackEvalValues& node = InstanceOf(element)->activeTracks->values;
    EXPECT_EQ(node.spriteIndex, 0);
    // An origin added again on each of the three steps would read 48 here.
    EXPECT_EQ(node.xorigin, 16.0f);
    EXPECT_EQ(node.yorigin, 16.0f);
    // The sprite's origin point lands on the node's position.
    EXPECT_FLOAT_EQ(16.0f * node.matrix[0] + 16.0f * node.matrix[4] + node.matrix[12], 40.0f);
    // The origin is taken off before the position is added, so the translation is 40 - 16 = 24 and
    // 30 - 16 = 14, and the point (16, 16) comes out at (40, 30).
    EXPECT_FLOAT_EQ(16.0f * node.matrix[1] + 16.0f * node.matrix[5] + node.matrix[13], 30.0f);
    Run_Room->RemoveElement(element->id, false, true);
}

TEST_F(SequencePlaybackTest, ATextTracksEffectParametersSwitchItsEffectsOn) {
    const struct {
        const char* parameter;
        float value;
        bool effects, glow;
    } cases[] = {
        {"texteffect_thickness", 0.0f, false, false},
        {"texteffect_glowEnd", 4.0f, true, true},
        {"texteffect_thickness", 2.0f, true, false},
    };
    // A thickness of 0 leaves the effects off although the parameter has a track; a thickness of 2
    // turns on the effects but not the glow, and a glow end of 4 turns on both.
    for (const auto& c : cases) {
        CSequenceObject* sequence = Sequence(10, kSequenceLoop, 0.0f);
        auto* text = new CSequenceTextTrack();
        AddKey(text->OwnStore(), 0.0f, 10.0f);
        text->PushSubTrack(Ramp(c.parameter, 0, {c.value}, 10, {c.value}));
        sequence->PushTrack(text);
        CLayerSequenceElement* element = Element(sequence, 1.0f);
        Step();
        // The effects are reached through a pointer, which the node of a text track has to have
        // filled in.
        const TextEffectParams& effects = *InstanceOf(element)->activeTracks->values.textEffects;
        EXPECT_EQ(effects.effectsEnabled, c.effects) << c.parameter << " " << c.value;
        EXPECT_EQ(effects.glowEnabled, c.glow) << c.parameter << " " << c.value;
        Run_Room->RemoveElement(element->id, false, true);
    }
}

TEST_F(SequencePlaybackTest, AMirroredElementMirrorsItsTrackInstances) {
    Object(3);
    // Runs once after object 3 exists; both rows then make instances of it.
    PrepareObjectEvents();
    const struct {
        float xscale, yscale;
        float angle, wantX, wantY;
    } cases[] = {{-1, 1, -360, -1, 1}, {1, -1, 0, 1, -1}};
    // Mirroring in x is expected to give an angle of -360, which looks the same as 0 but is pinned
    // as the exact number; mirroring in y leaves 0. In both rows the sign passes to the matching
    // image scale.
    for (const auto& c : cases) {
        CSequenceObject* sequence = Sequence(10, kSequencePlayOnce, 0.0f);
        auto* track = new CSequenceInstanceTrack();
        AddKey(track->OwnStore(), 0.0f, 10.0f)->objectIndex = 3;
        sequence->PushTrack(track);
        CLayerSequenceElement* element = Element(sequence, 1.0f);
        element->xscale = c.xscale;
        element->yscale = c.yscale;
        // The scale was changed on the element after it was added, so the marks have to tell the
        // next step to pass it on.
        element->changeMarks = kParamRotation | kParamScale;
        Step();
        CInstance* shown = FindInstanceById(InstanceOf(element)->activeTracks->values.instanceID);
        ASSERT_NE(shown, nullptr);
        EXPECT_FLOAT_EQ(shown->image_angle, c.angle) << c.xscale;
        EXPECT_FLOAT_EQ(shown->image_xscale, c.wantX) << c.xscale;
        EXPECT_FLOAT_EQ(shown->image_yscale, c.wantY) << c.xscale;
        Run_Room->RemoveElement(element->id, false, true);
    }
}

TEST_F(SequencePlaybackTest, TheObjectsOfASequenceAreCollectedOnceThroughItsNesting) {
    // The inner sequence uses objects 5 and 7, and the outer one 3, 5 and 3 again, so there is a
    // repeat both within a track and across the nesting.
    CSequenceObject* inner = Sequence(10);
    auto* innerTrack = new CSequenceInstanceTrack();
    AddKey(innerTrack->OwnStore(), 0.0f, 1.0f)->objectIndex = 5;
    AddKey(innerTrack->OwnStore(), 2.0f, 1.0f)->objectIndex = 7;
    inner->PushTrack(innerTrack);
    CSequenceObject* outer = Sequence(10);
    auto* nesting = new CSequenceSequenceTrack();
    AddKey(nesting->OwnStore(), 0.0f, 10.0f)->sequence = inner->index;
    outer->PushTrack(nesting); // the second track: the list runs from the last pushed
    auto* own = new CSequenceInstanceTrack();
    for (const auto& [frame, object] : {std::pair{0.0f, 3}, std::pair{2.0f, 5}, std::pair{4.0f, 3}})
        AddKey(own->OwnStore(), frame, 1.0f)->objectIndex = object;
    outer->PushTrack(own);
    // The outer sequence's own track comes first and gives 3 and 5; its second 3 is dropped. The
    // nested sequence then adds 7, its 5 being known already.
    EXPECT_EQ(CollectSequenceObjects(outer), (std::vector<int32_t>{3, 5, 7}));
    // A sequence without tracks gives an empty list.
    EXPECT_TRUE(CollectSequenceObjects(Sequence(5)).empty());
}

TEST_F(SequencePlaybackTest, AParticleTrackPlacesAndStepsItsSystem) {
    CSequenceObject* sequence = Sequence(10, kSequenceLoop, 0.0f);
    auto* track = new CSequenceParticleTrack();
    AddKey(track->OwnStore(), 0.0f, 10.0f)->particleSystemIndex = 0;
    track->PushSubTrack(Ramp("position", 0, {12, 34}, 10, {12, 34}));
    sequence->PushTrack(track);
    CLayerSequenceElement* element = Element(sequence, 1.0f);
    CSequenceInstanceObject* instance = InstanceOf(element);
    // The drawing of the track makes the system; here the test does.
    const int32_t system = ParticleSystem_New(false);
    // Systems are kept by track id, which is how the step finds the one that belongs to this
    // track.
    instance->particleSystems.Insert(track->id, system);
    Step();
    const CParticleSystem* particles = ParticleSystem_Get(system);
    ASSERT_NE(particles, nullptr);
    // The node's position arrives as the translation of the system's transform, in slots 12 and
    // 13.
    EXPECT_FLOAT_EQ(particles->transform[12], 12.0f);
    EXPECT_FLOAT_EQ(particles->transform[13], 34.0f);
    // The element's removal destroys the system.
    Run_Room->RemoveElement(element->id, false, true);
    EXPECT_FALSE(ParticleSystem_Exists(system));
}

TEST_F(SequencePlaybackTest, AFinishedInstanceRestsUntilItsElementChanges) {
    CSequenceObject* sequence = Sequence(10);
    CLayerSequenceElement* element = Element(sequence, 9.5f);
    CSequenceInstanceObject* instance = InstanceOf(element);
    Step();
    // 9.5 + 1 passes the length of 10, so the first step ends the sequence.
    ASSERT_TRUE(instance->m_finished);
    // Moved back inside by hand and without a change mark: a step that still worked on the
    // finished instance would carry it on to 4.
    instance->m_headPosition = 3.0f;
    Step();
    EXPECT_EQ(instance->m_headPosition, 3.0f); // not advanced while finished
    // A pending mark makes the step look at the finished instance again. It clears the finished
    // state and uses up the mark, but the head still does not advance in that step.
    element->changeMarks = uint64_t{1} << 48;
    Step();
    EXPECT_FALSE(instance->m_finished); // the head is back inside
    EXPECT_EQ(element->changeMarks, 0u);
    EXPECT_EQ(instance->m_headPosition, 3.0f);
}

// One instance of object 0 listens for the broadcast event while the sequence has a broadcast
// method of its own, so both kinds of receiver show up in the log.
TEST_F(SequencePlaybackTest, MessagesAreBroadcastInOrderBeforeTheMoments) {
    Object(0, {{kEventTypeOther, 76}});
    PrepareObjectEvents();
    BuildObjectEventLists(0);
    room_test::MakeInstance(0, 0, 0);
    CSequenceObject* sequence = Sequence(10, kSequenceLoop);
    Bind(sequence, "event_broadcast_message", LogMethod<kBroadcast>);
    const char* messages[] = {"first", "second"};
    // Two messages on one keyframe are sent in the order of the array.
    AddKey(sequence->messageEventKeyframes, 1.0f, 0.0f)->SetEvents(messages, 2);
    Bind(AddKey(sequence->momentKeyframes, 1.0f, 0.0f), "event", LogMethod<kMoment>);
    const char* late[] = {"late"};
    // Frame 5 lies beyond both steps of this test, so "late" must not turn up in the log.
    AddKey(sequence->messageEventKeyframes, 5.0f, 0.0f)->SetEvents(late, 1);
    CLayerSequenceElement* element = Element(sequence, 0.5f);
    Step(); // 0.5 -> 1.5 crosses frame 1
    const std::string id = std::to_string(element->id);
    // Each message goes to the sequence's method and then to the objects before the next message
    // starts. The moment waits until both messages are through.
    EXPECT_EQ(g_log, (std::vector<std::string>{
                         "broadcast first",
                         "obj 7/76 sequence event first " + id,
                         "broadcast second",
                         "obj 7/76 sequence event second " + id,
                         "moment",
                     }));
    // The event data map exists during a dispatch alone; afterwards the index is back at -1.
    EXPECT_EQ(g_EventDataMap, -1);
    g_log.clear();
    // Frame 1 is already behind the head, so its keyframe is not gathered a second time.
    Step(); // 1.5 -> 2.5 crosses nothing
    EXPECT_TRUE(g_log.empty());
}

TEST_F(SequencePlaybackTest, ALoopingStepGathersBothSidesOfTheWrap) {
    CSequenceObject* sequence = Sequence(10, kSequenceLoop);
    Bind(sequence, "event_broadcast_message", LogMethod<kBroadcast>);
    for (const auto& [frame, text] :
         {std::pair{0.0f, "zero"}, std::pair{9.7f, "end"}, std::pair{5.0f, "mid"}}) {
        const char* messages[] = {text};
        AddKey(sequence->messageEventKeyframes, frame, 0.0f)->SetEvents(messages, 1);
    }
    Element(sequence, 9.5f);
    // The head goes from 9.5 past the end at 10 and on to 0.5. Frame 9.7 lies in the first stretch
    // and frame 0 in the second, so both are sent, in the order played and not in frame order;
    // frame 5 lies in neither.
    Step();
    EXPECT_EQ(g_log, (std::vector<std::string>{"broadcast end", "broadcast zero"}));
}

// Runs a whole game step with every receiver logging, to fix the order between sequence methods,
// object events, messages and moments.
TEST_F(SequencePlaybackTest, TheSequenceMethodsRunAroundTheStepsEvents) {
    Object(0, {{kEventTypeStep, 0}, {kEventTypeStep, 1}, {kEventTypeStep, 2}, {kEventTypeOther, 76}});
    PrepareObjectEvents();
    BuildObjectEventLists(0);
    room_test::MakeInstance(0, 0, 0);
    CSequenceObject* sequence = Sequence(10, kSequenceLoop);
    Bind(sequence, "event_create", LogMethod<kCreate>);
    Bind(sequence, "event_step_begin", LogMethod<kStepBegin>);
    Bind(sequence, "event_step", LogMethod<kStep>);
    Bind(sequence, "event_step_end", LogMethod<kStepEnd>);
    Bind(sequence, "event_broadcast_message", LogMethod<kBroadcast>);
    Bind(sequence, "event_clean_up", LogMethod<kCleanUp>);
    const char* messages[] = {"hello"};
    // The keyframe sits at the starting head itself, so the first step has to take in the frame it
    // starts from.
    AddKey(sequence->messageEventKeyframes, 0.0f, 0.0f)->SetEvents(messages, 1);
    Bind(AddKey(sequence->momentKeyframes, 0.0f, 0.0f), "event", LogMethod<kMoment>);
    CLayerSequenceElement* element = Element(sequence);
    DoUpdate();
    // The create method comes before everything else. In each of the three step phases the
    // sequence's method runs ahead of the object's event, and the messages and moments fall
    // between the begin phase and the normal one.
    EXPECT_EQ(g_log, (std::vector<std::string>{
                         "create",
                         "step_begin",
                         "obj 3/1",
                         "broadcast hello",
                         "obj 7/76 sequence event hello " + std::to_string(element->id),
                         "moment",
                         "step",
                         "obj 3/0",
                         "step_end",
                         "obj 3/2",
                     }));
    // A paused instance hears no broadcast; its element's removal cleans up.
    g_log.clear();
    InstanceOf(element)->Pause();
    // Sends the normal step event straight to the room's sequences, without a game step; the pause
    // alone keeps the bound step method silent.
    SequenceManager::BroadcastEvent(Run_Room, kEventTypeStep, 0);
    EXPECT_TRUE(g_log.empty());
    Run_Room->RemoveElement(element->id, false, true);
    // The clean-up method still runs although the instance is paused, and the instance is gone
    // from the manager afterwards.
    EXPECT_EQ(g_log, (std::vector<std::string>{"clean_up"}));
    EXPECT_EQ(SequenceManager::InstanceCount(), 0);
}

// An instance track of two keyframes, each keyed to its own object.
CSequenceInstanceTrack* TwoObjectTrack(int32_t first, int32_t second) {
    // The keys cover frames 0 to 10 and 10 to 20 without a gap or an overlap, so a head of 5 falls
    // in the first key and the second key's instance has to stay hidden.
    auto* track = new CSequenceInstanceTrack();
    AddKey(track->OwnStore(), 0.0f, 10.0f)->objectIndex = first;
    AddKey(track->OwnStore(), 10.0f, 10.0f)->objectIndex = second;
    return track;
}

TEST_F(SequencePlaybackTest, AnInstanceTrackMakesOneInstancePerKeyAndShowsTheCoveringOne) {
    Object(3);
    Object(4);
    PrepareObjectEvents();
    CSequenceObject* sequence = Sequence(20, kSequencePlayOnce, 0.0f);
    sequence->PushTrack(TwoObjectTrack(3, 4));
    CLayerSequenceElement* element = Element(sequence, 5.0f);
    Step();
    CSequenceInstanceObject* instance = InstanceOf(element);
    // Both instances exist after one step, although the head at 5 has not reached the second key.
    ASSERT_EQ(instance->trackInstances.Size(), 2u);
    std::vector<CInstance*> shown;
    for (auto& entry : instance->trackInstances.Entries()) {
        CInstance* made = FindInstanceById(entry.value.instanceId);
        ASSERT_NE(made, nullptr);
        EXPECT_TRUE(entry.value.owned);
        // The two flags say different things: in-sequence that the sequence drives the instance,
        // and owned that the sequence made it and destroys it at the end.
        EXPECT_EQ(made->m_flags & (INSTANCE_FLAG_IN_SEQUENCE | INSTANCE_FLAG_SEQUENCE_OWNED),
                  INSTANCE_FLAG_IN_SEQUENCE | INSTANCE_FLAG_SEQUENCE_OWNED);
        EXPECT_EQ(made->m_pSequenceInstance, instance);
        shown.push_back(made);
    }
    const auto visible = [](CInstance* i) { return (i->m_flags & INSTANCE_FLAG_VISIBLE) != 0; };
    // The two instances are told apart by their object, so the test does not depend on the order
    // of the entries.
    CInstance* a = shown[0]->object_index == 3 ? shown[0] : shown[1];
    CInstance* b = a == shown[0] ? shown[1] : shown[0];
    EXPECT_TRUE(visible(a));
    EXPECT_FALSE(visible(b));
    EXPECT_EQ(instance->activeTracks->values.instanceID, a->m_id);
    // The element's removal destroys the instances the sequence made.
    const int32_t ids[2] = {a->m_id, b->m_id};
    Run_Room->RemoveElement(element->id, false, true);
    for (int32_t id : ids) {
        CInstance* gone = FindInstanceById(id);
        // Either outcome counts as destroyed: the id is no longer found, or the instance is still
        // listed with its destroyed flag set.
        EXPECT_TRUE(gone == nullptr || (gone->m_flags & INSTANCE_FLAG_DESTROYED) != 0) << id;
    }
}

TEST_F(SequencePlaybackTest, AnOverridingInstanceIdIsShownAndSurvivesTheSequence) {
    Object(3);
    PrepareObjectEvents();
    CInstance* own = room_test::MakeInstance(3, 7, 7);
    // The id has to reach the instance id range, otherwise the spawn below would take it for an
    // object index.
    ASSERT_GE(own->m_id, kFirstInstanceId);
    CSequenceObject* sequence = Sequence(20, kSequencePlayOnce, 0.0f);
    sequence->PushTrack(TwoObjectTrack(3, 3));
    CLayerSequenceElement* element = Element(sequence, 5.0f);
    CSequenceInstanceObject* instance = InstanceOf(element);
    {
        // Spawning by hand needs an evaluation scope for the sequence; the inner block closes it
        // again before the step.
        const SequenceEvalScope scope(sequence);
        // Object 3 is replaced by an existing instance. Both keys name object 3, and the call
        // comes before the first step, so the step finds its entries filled and shows this
        // instance.
        instance->SpawnTrackInstances(sequence->tracks, 3, own->m_id, -1);
    }
    Step();
    EXPECT_EQ(instance->activeTracks->values.instanceID, own->m_id);
    Run_Room->RemoveElement(element->id, false, true);
    // Removing the element gives the instance back: it is still found by its id, and both flags
    // and the link to the sequence instance are cleared.
    EXPECT_EQ(FindInstanceById(own->m_id), own);
    EXPECT_EQ(own->m_flags & (INSTANCE_FLAG_IN_SEQUENCE | INSTANCE_FLAG_SEQUENCE_OWNED), 0u);
    EXPECT_EQ(own->m_pSequenceInstance, nullptr);
    // An object index of the old instance-id range (10000 .. 99999) stays
    // an object index.
    CSequenceObject* other = Sequence(20, kSequencePlayOnce, 0.0f);
    other->PushTrack(TwoObjectTrack(3, 3));
    CLayerSequenceElement* second = Element(other, 5.0f);
    const SequenceEvalScope scope(other);
    // Number 12345 is kept as the object index and no instance is tied to the entry, which is
    // marked as owned by the sequence. No step follows, so the entries are seen just as the spawn
    // left them.
    InstanceOf(second)->SpawnTrackInstances(other->tracks, -3, 12345, -1);
    for (auto& entry : InstanceOf(second)->trackInstances.Entries()) {
        EXPECT_EQ(entry.value.objectIndex, 12345);
        EXPECT_EQ(entry.value.instanceId, -1);
        EXPECT_TRUE(entry.value.owned);
    }
}

TEST_F(SequencePlaybackTest, TransformSubTracksMoveTheInstanceEndToEnd) {
    Object(3);
    PrepareObjectEvents();
    CSequenceObject* sequence = Sequence(10);
    auto* track = new CSequenceInstanceTrack();
    // A stretched key of length 0 with no successor, so it covers the whole sequence, including
    // the last head at 10.
    AddKey(track->OwnStore(), 0.0f, 0.0f, 0, true)->objectIndex = 3;
    track->PushSubTrack(Ramp("position", 0, {0, 0}, 10, {100, 50}));
    track->PushSubTrack(Ramp("rotation", 0, {0}, 10, {90}));
    track->PushSubTrack(Ramp("scale", 0, {1, 1}, 10, {3, 2}));
    sequence->PushTrack(track);
    CLayerSequenceElement* element = Element(sequence);
    Step();
    CSequenceInstanceObject* instance = InstanceOf(element);
    CInstance* moved = FindInstanceById(instance->trackInstances.Entries().at(0).value.instanceId);
    ASSERT_NE(moved, nullptr);
    // After one step the head is at 1, a tenth of the way: x is 10, y is 5, the angle is 9 and the
    // x scale is 1 + 2 * 0.1 = 1.2.
    EXPECT_FLOAT_EQ(moved->x, 10.0f);
    EXPECT_FLOAT_EQ(moved->y, 5.0f);
    EXPECT_NEAR(moved->image_angle, 9.0f, 1e-4);
    EXPECT_NEAR(moved->image_xscale, 1.2f, 1e-5);
    // Nine more steps bring the head to 10 exactly. The step that finishes the sequence still has
    // to write the end values, or the instance would stop at the values of frame 9.
    for (int i = 0; i < 9; ++i)
        Step();
    EXPECT_TRUE(instance->m_finished);
    EXPECT_FLOAT_EQ(moved->x, 100.0f);
    EXPECT_FLOAT_EQ(moved->y, 50.0f);
    EXPECT_NEAR(moved->image_angle, 90.0f, 1e-4);
    EXPECT_NEAR(moved->image_xscale, 3.0f, 1e-5);
    EXPECT_NEAR(moved->image_yscale, 2.0f, 1e-5);
    // Finished: the instance is no longer driven by the sequence.
    EXPECT_EQ(moved->m_flags & INSTANCE_FLAG_IN_SEQUENCE, 0u);
}

TEST_F(SequencePlaybackTest, ANestedSequenceRunsOnItsOwnTimeline) {
    // The inner sequence's group track reads the inner head through a
    // position ramp of slope 1.
    CSequenceObject* inner = SequenceManager::CreateSequence();
    inner->length = 100;
    inner->playbackSpeed = 60;
    inner->playbackSpeedType = kSpeedPerSecond;
    auto* group = new CSequenceGroupTrack();
    group->PushSubTrack(Ramp("position", 0, {0, 0}, 100, {100, 0}));
    inner->PushTrack(group);
    CSequenceObject* outer = SequenceManager::CreateSequence();
    outer->length = 60;
    outer->playbackSpeed = 30;
    outer->playbackSpeedType = kSpeedPerSecond;
    auto* nesting = new CSequenceSequenceTrack();
    // The nested key covers outer frames 10 to 30.
    AddKey(nesting->OwnStore(), 10.0f, 20.0f)->sequence = inner->index;
    outer->PushTrack(nesting);
    const struct {
        float head;
        float innerHead; // -1: the key does not cover the head
    } cases[] = {{15.0f, 10.0f}, {14.5f, 9.0f}, {9.9f, -1.0f}, {31.0f, -1.0f}};
    // The time since the key's start is carried over in seconds: head 15 is 5 frames in, and 5 /
    // 30 * 60 gives inner head 10; head 14.5 gives 4.5 / 30 * 60 = 9. Heads 9.9 and 31 fall just
    // outside the key.
    for (const auto& c : cases) {
        CLayerSequenceElement* element = Element(outer, c.head);
        CSequenceInstanceObject* instance = InstanceOf(element);
        // The pause holds the head at the row's value, while the change mark set below still gets
        // the tracks evaluated.
        instance->m_paused = true;
        instance->started = true;
        element->changeMarks = 1;
        SequenceManager::UpdateInstance(element, true);
        TrackEvalNode* node = instance->activeTracks;
        // The nesting track has a node whether or not its key covers the head; outside the key the
        // node's sequence id is -1.
        ASSERT_NE(node, nullptr);
        if (c.innerHead < 0) {
            EXPECT_EQ(node->values.sequenceID, -1) << c.head;
        } else {
            EXPECT_EQ(node->values.sequenceID, inner->index) << c.head;
            ASSERT_NE(node->firstChild, nullptr) << c.head;
            // The child node belongs to the inner group track, and its ramp of slope 1 turns the
            // inner head directly into posx.
            EXPECT_FLOAT_EQ(node->firstChild->values.posx, c.innerHead) << c.head;
            EXPECT_EQ(node->firstChild->parentNode, node);
        }
        Run_Room->RemoveElement(element->id, false, true);
    }
}

TEST_F(SequencePlaybackTest, ASequenceThatNestsItselfStopsAtTheDepthLimit) {
    CSequenceObject* sequence = Sequence(10, kSequenceLoop);
    auto* nesting = new CSequenceSequenceTrack();
    // The key names the sequence that holds it, so each level of evaluation opens the next one,
    // and nothing in the data ends the nesting.
    AddKey(nesting->OwnStore(), 0.0f, 10.0f)->sequence = sequence->index;
    sequence->PushTrack(nesting);
    CLayerSequenceElement* element = Element(sequence, 1.0f);
    Step();
    EXPECT_NE(InstanceOf(element)->activeTracks, nullptr);
    // Each level entered has to be left again, even when the limit stops the descent; a level left
    // on the stack would count against later evaluations.
    EXPECT_TRUE(SequenceEvalStack().empty());
}

} // namespace
