// Audio tracks of a playing sequence on a running audio library: a key's
// sound starts at the head's offset into the key on the key channel's own
// emitter, keeps playing while the head moves on, and stops when the head
// leaves the key; playing backwards starts from the key's far end. Effect
// sub-tracks take the audio track's eight bus slots; a ninth is reported
// once, and the step goes on.
#include "../Core/RuntimeTestSupport.h"
#include "../Libraries/Audio/AudioTestSupport.h"
#include "../Objects/RoomTestSupport.h"
#include "Core/RunState.h"
#include "Libraries/Audio/VVAL.h"
#include "Room/LayerMain.h"
#include "Room/RoomMain.h"
#include "Room/RoomServices.h"
#include "Sequences/ParameterTrack.h"
#include "Sequences/SequencePlayback.h"
#include "Sound/AudioInterface.h"
#include "Sound/AudioStructs.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace runtime_test;

class SequenceAudioTest : public audiotest::AudioLibraryTest {
protected:
    void SetUp() override {
        BeginRuntimeTest();
        AudioLibraryTest::SetUp();
        CreateMainAudioBus();
        InitObjectTable();
        SetRoomServices(&GetRoomModuleServices());
        SetSequenceServices(&GetSequenceModuleServices());
        room_test::BeginEmptyRoom(m_entryBytes);
        m_layer = Run_Room->CreateLayer(0, "sounds");
        g_GameClock.SetFPS(30.0);
        // Two seconds of 16-bit mono silence at 44100 Hz.
        m_pcm.assign(44100 * 2 * 2, 0);
        ASSERT_EQ(VVAL_BufferSoundCreate(m_pcm.data(), 1, 2, 44100, 0, static_cast<int32_t>(m_pcm.size()), 0,
                                         &m_sound),
                  VVAL_OK);
    }
    void TearDown() override {
        room_test::EndRooms();
        FreeAllSequencesAndCurves();
        SetSequenceServices(nullptr);
        SetRoomServices(nullptr);
        g_GameClock.SetFPS(0.0);
        int32_t buffer = -1;
        VVAL_BufferSoundFree(m_sound, &buffer);
        AudioLibraryTest::TearDown();
        ForgetMainAudioBus();
        EndRuntimeTest();
    }

    // A sequence at 30 frames per second (one frame per step) with an audio
    // track of one key [10, 30) of the sound.
    CSequenceAudioTrack* Sequence() {
        m_sequence = SequenceManager::CreateSequence();
        m_sequence->length = 60;
        m_sequence->loopmode = kSequencePlayOnce;
        m_sequence->playbackSpeed = 30;
        m_sequence->playbackSpeedType = kSpeedPerSecond;
        auto* track = new CSequenceAudioTrack();
        CKeyFrameStore<CAudioTrackKey*>::ChannelMap map;
        map.InitIntPtrSingle();
        auto* key = new CAudioTrackKey();
        key->channel = 0;
        key->soundIndex = m_sound;
        map.Insert(0, key);
        EXPECT_TRUE(static_cast<CKeyFrameStore<CAudioTrackKey*>*>(track->keyframes)
                        ->AddKeyframe(10.0f, 20.0f, false, false, map));
        m_sequence->PushTrack(track);
        return track;
    }
    CLayerSequenceElement* Element(float head, float direction = 1.0f) {
        auto* element = AllocElement<CLayerSequenceElement>();
        element->sequenceIndex = m_sequence->index;
        element->startPosition = head;
        Run_Room->AddLayerElement(m_layer, element, true);
        SequenceManager::GetInstance(element->sequenceInstance)->m_headDirection = direction;
        return element;
    }
    static CSequenceInstanceObject* InstanceOf(const CLayerSequenceElement* element) {
        return SequenceManager::GetInstance(element->sequenceInstance);
    }
    static void Step() { SequenceManager::UpdateRoomSequences(Run_Room); }

    uint8_t m_entryBytes[16] = {};
    CLayer* m_layer = nullptr;
    CSequenceObject* m_sequence = nullptr;
    std::vector<uint8_t> m_pcm;
    int32_t m_sound = -1;
};

TEST_F(SequenceAudioTest, AKeysSoundPlaysFromTheHeadAndStopsWhenTheHeadLeaves) {
    Sequence();
    CLayerSequenceElement* element = Element(14.0f);
    Step(); // 14 -> 15
    CSequenceInstanceObject* instance = InstanceOf(element);
    ASSERT_EQ(instance->audioVoices.Size(), 1u);
    const TrackEvalValues& node = instance->activeTracks->values;
    const int32_t sound = node.soundIndex;
    ASSERT_NE(sound, -1);
    EXPECT_EQ(node.emitterIndex, instance->audioVoices.Entries()[0].value.emitter);
    EXPECT_TRUE(Audio_SoundIsPlaying(sound));
    EXPECT_NEAR(Audio_SoundGetPlaybackPosition(sound), 5.0 / 30.0, 1e-3);
    Step(); // 15 -> 16: the same sound plays on
    EXPECT_EQ(instance->activeTracks->values.soundIndex, sound);
    // A jump past the key stops it.
    instance->m_headPosition = 35.0f;
    element->changeMarks = uint64_t{1} << 48;
    Step();
    EXPECT_EQ(instance->activeTracks->values.soundIndex, -1);
    EXPECT_EQ(instance->audioVoices.Entries()[0].value.sound, -1);
    EXPECT_FALSE(Audio_SoundIsPlaying(sound));
}

TEST_F(SequenceAudioTest, PlayingBackwardsStartsFromTheKeysFarEnd) {
    Sequence();
    CLayerSequenceElement* element = Element(26.0f, -1.0f);
    Step(); // 26 -> 25
    const int32_t sound = InstanceOf(element)->activeTracks->values.soundIndex;
    ASSERT_NE(sound, -1);
    // 20 - 1 + 10 - 25 frames at 30 frames per second.
    EXPECT_NEAR(Audio_SoundGetPlaybackPosition(sound), 4.0 / 30.0, 1e-3);
}

TEST_F(SequenceAudioTest, ANinthEffectTrackIsReportedOnceAndPassedOver) {
    CSequenceAudioTrack* track = Sequence();
    std::vector<CSequenceAudioEffectTrack*> effects;
    for (int i = 0; i < 9; ++i) {
        auto* effect = new CSequenceAudioEffectTrack();
        effect->subType = 38; // gain
        CKeyFrameStore<CAudioEffectTrackKey*>::ChannelMap map;
        map.InitIntPtrSingle();
        auto* key = new CAudioEffectTrackKey();
        key->channel = 0;
        key->value = 0.5f;
        map.Insert(0, key);
        static_cast<CKeyFrameStore<CAudioEffectTrackKey*>*>(effect->keyframes)
            ->AddKeyframe(0.0f, 60.0f, false, false, map);
        track->PushSubTrack(effect);
        effects.insert(effects.begin(), effect); // the list runs from the last pushed
    }
    CaptureConsole console;
    Element(14.0f);
    Step();
    Step();
    const std::string push =
        "Failed to push effect to bus. Audio tracks cannot hold more than 8 audio effect tracks\n";
    const std::string assign =
        "Failed to assign effect to bus. Audio tracks cannot hold more than 8 audio effect tracks\n";
    EXPECT_EQ(console.text, push + assign);
    AudioBusStruct* bus = AsAudioBusStruct(track->bus);
    ASSERT_NE(bus, nullptr);
    for (int slot = 7, i = 0; slot >= 0; --slot, ++i)
        EXPECT_EQ(bus->GetEffect(slot), effects[static_cast<size_t>(i)]->effect) << slot;
    EXPECT_NE(effects[8]->effect, nullptr);
}

} // namespace
