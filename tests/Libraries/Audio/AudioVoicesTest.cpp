// Voices: allocation with priority stealing, the start, pause, resume and
// stops of a voice, its source's configuration, the effective gain and the
// clipped pitch, loop points, positions, listener masks, emitters' voice
// lists, and the voice count of the library manager.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AudioTestSupport.h"

namespace {

using audiotest::CaptureLog;
using audiotest::g_logged;
using audiotest::TakeLog;

// A decoder pool that accepts every task and records what it is told.
struct RecordingDecoder : IVoiceDecoder {
    // Equality is member by member, with the double compared exactly. The tests therefore post
    // values that binary floating point holds without rounding, such as 0.25, 1.75 and 1.0.
    struct Message {
        int32_t voiceId;
        int32_t kind;
        double value;
        bool operator==(const Message&) const = default;
    };
    // Messages and calls are two separate lists, so a test can check the order inside each of them
    // but not the order of a message against a call. Both start empty in each test, because gtest
    // builds a new fixture object for every TEST_F.
    std::vector<Message> messages;
    std::vector<std::string> calls;
    // The answer AddTask gives. Setting it to false makes the pool refuse decoding tasks, which is
    // how a start can be made to fail after its voice has been taken.
    bool accept = true;
    // The task is noted before the answer is given, so a refused task is in calls as well. The
    // asset is never read here, which lets the tests play compressed sounds that have no data at
    // all.
    bool AddTask(AudioAsset&, AudioNoise& voice) override {
        calls.push_back("task " + std::to_string(voice.voiceId));
        return accept;
    }
    void PostMessage(int32_t voiceId, int32_t kind, double value) override {
        messages.push_back({voiceId, kind, value});
    }
    // Stopping, resizing and starting write to the same list, so their order can be compared in
    // one check, as in "stop", "resize 32", "start".
    void StopWorkers() override { calls.emplace_back("stop"); }
    void StartWorkers() override { calls.emplace_back("start"); }
    void ResizeQueues(int32_t count) override { calls.push_back("resize " + std::to_string(count)); }
};

constexpr int32_t kRate = 48000;

class AudioVoicesTest : public audiotest::AudioLibraryTest {
protected:
    void SetUp() override {
        AudioLibraryTest::SetUp();
        const VVALLoggingHook hook = {CaptureLog};
        ASSERT_EQ(VVAL_SetLoggingHook(&hook), VVAL_OK);
        // The library is given the address of a fixture member and does not own it, so TearDown
        // has to take the decoder away again before the fixture is destroyed.
        VVAL_SetVoiceDecoder(&decoder_);
        g_logged.clear();
    }
    // The order matters. The library quits first, while the decoder and the logging hook are still
    // in place, so shutdown can still use them. Both are detached afterwards, before the fixture's
    // members go. The sound data in images_ also outlives the library, since members are destroyed
    // only after TearDown.
    void TearDown() override {
        AudioLibraryTest::TearDown();
        VVAL_SetVoiceDecoder(nullptr);
        VVAL_SetLoggingHook(nullptr);
    }
    // A mono 16-bit sound of frames samples at 48 kHz, prepared.
    int32_t Wav(const char* name, int32_t frames, float gain = 1.0f, int32_t group = 0) {
        using namespace audiotest;
        std::vector<uint8_t> image =
            WavImage({{"fmt ", FmtChunk(1, 1, kRate, 16)},
                      {"data", S16Bytes(std::vector<int16_t>(static_cast<size_t>(frames), 1000))}});
        auto block = std::make_unique<std::vector<uint8_t>>();
        // The block is the image's length as four bytes, lowest first, followed by the image. For
        // 32 frames the image has 12 bytes of RIFF header, 24 of format chunk and 8 + 64 of data
        // chunk, so the length written is 108.
        PutU32(*block, static_cast<uint32_t>(image.size()));
        block->insert(block->end(), image.begin(), image.end());
        // The cast comes before the division because 32 / 48000 in integers would give a duration
        // of 0. As floats, 480 frames give 0.01 seconds and 48000 frames give 1 second.
        const VVALAssetDescriptor d = {
            name, nullptr, 101, gain, group, 0, static_cast<float>(frames) / kRate};
        int32_t id = -1;
        // A non-fatal check, because gtest's ASSERT macros return without a value and so do not
        // compile in a function that returns an id.
        EXPECT_EQ(VVAL_AddAsset(&d, &id), VVAL_OK);
        FindAsset(id)->dataBlock = block->data();
        // Moving the pointer into the list leaves the bytes where they are, so the address just
        // stored in the asset stays valid, also when the list grows later. Nothing may be appended
        // to the block once its address has been taken.
        images_.push_back(std::move(block));
        PrepareAsset(*FindAsset(id));
        return id;
    }
    // A sound decoded while it plays.
    static int32_t Compressed(const char* name, float duration = 2.0f) {
        // Unlike Wav, this sets no data block and does not prepare the asset. That is enough here
        // because the recording decoder accepts a task without looking at the sound.
        const VVALAssetDescriptor d = {name, nullptr, 102, 1.0f, 0, 0, duration};
        int32_t id = -1;
        EXPECT_EQ(VVAL_AddAsset(&d, &id), VVAL_OK);
        return id;
    }
    static int32_t Play(int32_t asset, double priority = 0, int32_t kind = 0, int32_t emitter = -1,
                        double gain = 1.0) {
        VVALPlayRequest r;
        r.sound = asset;
        r.priority = priority;
        r.kind = kind;
        r.emitter = emitter;
        r.gain = gain;
        // The start value differs from -1, the answer for a start that got no voice, so an
        // out-parameter that was never written can be told from a refusal. A refused start still
        // returns VVAL_OK, which is why callers check the returned id.
        int32_t voice = -2;
        EXPECT_EQ(VVAL_AudioPlay(&r, &voice), VVAL_OK);
        return voice;
    }
    // Gives null for a voice that has been freed and also for one that is fading, as FindVoice
    // skips both. Most tests use the result without a check, so they must call this only for a
    // voice they know to be live.
    static ALSource* SourceOf(int32_t voiceId) {
        const AudioNoise* v = FindVoice(voiceId);
        return v != nullptr ? ALContext_GetCurrent()->FindSource(v->Source()) : nullptr;
    }
    // Reading empties the queue, so each call sees only the ends recorded since the one before. A
    // test that wants a clean start calls it once and drops the result.
    static std::vector<VVALPlaybackEndRecord> Ends() { return audiotest::TakeEnds(); }
    RecordingDecoder decoder_;
    std::vector<std::unique_ptr<std::vector<uint8_t>>> images_;
};

TEST_F(AudioVoicesTest, VoicesStartWithConsecutiveIdsAndDriveTheirOwnSources) {
    const int32_t a = Wav("a", kRate);
    const int32_t first = Play(a);
    // Started voices have ids above 400000 and a refused start gives -1, so this comparison serves
    // throughout the tests as the check that a voice was really obtained.
    ASSERT_GT(first, 400000);
    EXPECT_EQ(Play(a), first + 1);
    // Freed voices do not give their ids back.
    ASSERT_EQ(VVAL_AudioStopAll(true), VVAL_OK);
    EXPECT_EQ(Play(a), first + 2);
    const std::vector<AudioNoise*>& table = VoiceTable();
    // Three sounds were started, but the stop freed both entries without removing them. The third
    // start went into entry 0 and the table stayed at two.
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0]->voiceId, first + 2); // the first free entry
    EXPECT_EQ(table[0]->sourceIndex, 0);
    EXPECT_EQ(table[1]->sourceIndex, 1);
    EXPECT_NE(table[0]->Source(), table[1]->Source());

    int32_t asset = -1;
    EXPECT_EQ(VVAL_AudioGetIdFromVoice(first + 2, &asset), VVAL_OK);
    EXPECT_EQ(asset, a);
    // The entry that once held this id is in use again, by first + 2. The old id must still be
    // unknown, since a voice is found by its id and not by its place in the table.
    EXPECT_EQ(VVAL_AudioGetIdFromVoice(first, &asset), VVAL_UNKNOWN_INSTANCE);
    bool exists = false;
    EXPECT_EQ(VVAL_AudioExists(first + 2, &exists), VVAL_OK);
    EXPECT_TRUE(exists);
    const char* name = nullptr;
    EXPECT_EQ(VVAL_AudioGetName(first + 2, &name), VVAL_OK);
    EXPECT_STREQ(name, "a");
    float duration = 0;
    EXPECT_EQ(VVAL_AudioGetDuration(first + 2, &duration), VVAL_OK);
    EXPECT_FLOAT_EQ(duration, 1.0f);
    EXPECT_EQ(VVAL_AudioGetDuration(first, &duration), VVAL_UNKNOWN_INSTANCE);

    // Nothing to play: no asset, or an asset without a buffer.
    EXPECT_EQ(Play(12345), -1);
    // This asset has neither a compressed kind nor prepared data. It exists, so the start gets
    // further than the one for the unknown id 12345, and it uses up a voice id before it fails.
    const VVALAssetDescriptor empty = {"empty", nullptr, 0, 1.0f, 0, 0, 1.0f};
    int32_t emptyId = -1;
    ASSERT_EQ(VVAL_AddAsset(&empty, &emptyId), VVAL_OK);
    EXPECT_EQ(Play(emptyId), -1);
    // The null decoder starts no decoded voice.
    VVAL_SetVoiceDecoder(nullptr);
    EXPECT_EQ(Play(Compressed("c")), -1);
    EXPECT_EQ(VVAL_AudioPlay(nullptr, &asset), VVAL_NULL_ARGUMENT);

    // The counter goes on across a restart (the two starts that failed after
    // their set-up took an id each).
    VVAL_Quit();
    StartLibrary(0x10011);
    // The ids first to first + 2 went to the three sounds that played. The empty asset took first
    // + 3 and the compressed sound without a decoder took first + 4. The unknown asset and the
    // null request took none, so the next id is first + 5.
    EXPECT_EQ(Play(Wav("b", kRate)), first + 5);
}

TEST_F(AudioVoicesTest, StealingTakesTheFirstVoiceOfTheLowestPriorityBelowTheRequest) {
    // In each case the number of priorities equals the voice count, so the table is full when the
    // request comes and it can only steal or be refused. Priorities and decoded are read in
    // parallel and must have the same length.
    const struct Case {
        const char* what;
        int32_t count;
        std::vector<float> priorities;
        std::vector<bool> decoded;
        int fade; // index of a voice given a fade stop first, -1 none
        float request;
        bool streamed;
        int taken; // index of the stolen voice, -1 none
    } cases[] = {
        {"equal priority gets none", 2, {5, 5}, {false, false}, -1, 5, false, -1},
        {"higher priority steals the first", 2, {5, 5}, {false, false}, -1, 6, false, 0},
        {"first of the two lowest", 3, {3, 1, 1}, {false, false, false}, -1, 2, false, 1},
        {"decoded voice is safe from a plain request", 1, {0}, {true}, -1, 10, false, -1},
        {"a streamed request takes a decoded voice", 1, {0}, {true}, -1, 10, true, 0},
        {"a fading voice is taken first", 2, {5, 1}, {false, false}, 0, 2, false, 0},
    };
    const int32_t plain = Wav("plain", kRate);
    const int32_t streamed = Compressed("streamed");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Setting a count equal to the current one changes nothing, as between the first two
        // cases, so the old voices have to be stopped here. The tick and the emptied queue keep
        // their end records out of this case's checks.
        ASSERT_EQ(VVAL_AudioStopAll(true), VVAL_OK);
        ASSERT_EQ(VVAL_EngineSetNumVoices(c.count), VVAL_OK);
        ASSERT_EQ(VVAL_Tick(), VVAL_OK);
        Ends();
        std::vector<int32_t> voices;
        for (size_t i = 0; i < c.priorities.size(); ++i) {
            // Voices are started into an empty table, so voice i lies in entry i. The checks below
            // rely on this when they use the same index for the list of ids and for the table.
            voices.push_back(Play(c.decoded[i] ? streamed : plain, c.priorities[i]));
            ASSERT_GT(voices.back(), 400000);
        }
        MixFloat(64); // playing, so that a fade takes time
        if (c.fade >= 0) {
            ASSERT_EQ(VVAL_AudioStop(voices[c.fade]), VVAL_OK);
            // The fade is what makes this voice the first choice. A fading voice's priority drops
            // to the lowest float, so a request of 2 takes it although it was started with 5, and
            // the voice of priority 1 is left alone.
            ASSERT_TRUE(VoiceTable()[c.fade]->stopping);
        }
        ASSERT_EQ(VVAL_Tick(), VVAL_OK);
        Ends();
        // Records and messages from the set-up are dropped here, so what is found after the
        // request comes from the steal alone.
        decoder_.messages.clear();

        const int32_t got = Play(c.streamed ? streamed : plain, c.request);
        ASSERT_EQ(VVAL_Tick(), VVAL_OK);
        const std::vector<VVALPlaybackEndRecord> ends = Ends();
        if (c.taken < 0) {
            EXPECT_EQ(got, -1);
            EXPECT_TRUE(ends.empty());
            for (size_t i = 0; i < voices.size(); ++i) {
                // The cases in which nothing is taken have a fade index of -1, which equals no i,
                // so each of the voices must still be found.
                EXPECT_EQ(FindVoice(voices[i]) != nullptr, static_cast<int>(i) != c.fade) << i;
            }
            continue;
        }
        ASSERT_GT(got, 400000);
        // A stolen voice keeps its table entry and gets a new id. With priorities 3, 1, 1 and a
        // request of 2, the lowest priority is 1, it is below 2, and its first holder is entry 1.
        EXPECT_EQ(VoiceTable()[c.taken]->voiceId, got);
        EXPECT_EQ(FindVoice(voices[c.taken]), nullptr);
        // The case with the fade is left out of this check, as its voice had been told to stop
        // before the request came.
        if (c.fade < 0) {
            // The stolen sound reports its end as stopped.
            ASSERT_EQ(ends.size(), 1u);
            EXPECT_EQ(ends[0].voiceId, voices[c.taken]);
            EXPECT_EQ(ends[0].stopped, 1);
        }
        // When a decoded voice is stolen, its decoding task must be told to stop under the old id.
        // Exactly one message is expected, so the new voice's start must not post any.
        if (c.decoded[c.taken]) {
            const RecordingDecoder::Message stop = {voices[c.taken], kDecoderStop, 0};
            EXPECT_EQ(decoder_.messages, std::vector<RecordingDecoder::Message>{stop});
        }
    }
}

TEST_F(AudioVoicesTest, SourcesGetTheProductOfVoiceAssetEmitterAndGroupGains) {
    const int32_t a = Wav("a", kRate, 0.5f);
    int32_t e = -1;
    ASSERT_EQ(VVAL_EmitterCreate(&e), VVAL_OK);
    ASSERT_EQ(VVAL_EmitterSetGain(e, 0.5), VVAL_OK);
    const int32_t v = Play(a, 0, 2, e, 0.5);
    ASSERT_GT(v, 400000);
    ALSource* s = SourceOf(v);
    // The asset, the emitter and the voice have a gain of 0.5 each and the group has 1, so the
    // source gets 0.5 * 0.5 * 0.5 = 0.125.
    EXPECT_FLOAT_EQ(s->targetGain, 0.125f);
    EXPECT_FLOAT_EQ(FindVoice(v)->GetEffectiveGain(), 0.125f);

    // The emitter's gain reaches its voices at once.
    ASSERT_EQ(VVAL_EmitterSetGain(e, -3), VVAL_OK);
    // The emitter gain of -3 counts as 0. Without that limit the product would turn negative.
    EXPECT_EQ(s->targetGain, 0.0f);
    ASSERT_EQ(VVAL_EmitterSetGain(e, 1), VVAL_OK);

    // Voice gains: -1 is 0; time 0 reaches the source at once; a negative
    // time changes the value at once and the source at the next tick.
    float gain = -9;
    ASSERT_EQ(VVAL_AudioSetGain(v, -1.0f, 0), VVAL_OK);
    EXPECT_EQ(VVAL_AudioGetGain(v, &gain), VVAL_OK);
    EXPECT_EQ(gain, 0.0f);
    EXPECT_EQ(s->targetGain, 0.0f);
    ASSERT_EQ(VVAL_AudioSetGain(v, 1.0f, -5), VVAL_OK);
    EXPECT_EQ(VVAL_AudioGetGain(v, &gain), VVAL_OK);
    EXPECT_EQ(gain, 1.0f);
    EXPECT_EQ(s->targetGain, 0.0f);
    ASSERT_EQ(VVAL_Tick(), VVAL_OK);
    // The voice is at 1 and the emitter is back at 1, so what remains is the asset's own 0.5 from
    // its descriptor.
    EXPECT_FLOAT_EQ(s->targetGain, 0.5f);

    // A 500 ms ramp on the voice, then on the asset, followed tick by tick.
    using audiotest::g_nowNs;
    // Both gains are set to 1 at the start of each round, so just one factor ramps and the
    // source's gain equals the ramp itself. The asset's 0.5 is overwritten here too, otherwise the
    // expected values would be halved.
    for (const int32_t id : {v, a}) {
        SCOPED_TRACE(id);
        ASSERT_EQ(VVAL_AudioSetGain(v, 1.0f, 0), VVAL_OK);
        ASSERT_EQ(VVAL_AudioSetGain(a, 1.0f, 0), VVAL_OK);
        ASSERT_EQ(VVAL_AudioSetGain(id, 0.0f, 0), VVAL_OK);
        EXPECT_EQ(s->targetGain, 0.0f);
        ASSERT_EQ(VVAL_AudioSetGain(id, 1.0f, 500), VVAL_OK);
        // The test clock stands still unless the test moves it, so this is exactly the time at
        // which the ramp began. The times below are offsets from it and do not add up.
        const int64_t begin = g_nowNs;
        // The ramp is linear from 0 to 1 over 500 ms: 100 / 500 gives 0.2 and 250 / 500 gives 0.5.
        // At 600 ms it is over and the gain must stay at 1 instead of going on to 1.2.
        for (const auto& [ms, expected] : {std::pair{100, 0.2f}, {250, 0.5f}, {600, 1.0f}}) {
            g_nowNs = begin + static_cast<int64_t>(ms) * 1000000;
            ASSERT_EQ(VVAL_Tick(), VVAL_OK);
            EXPECT_NEAR(s->targetGain, expected, 1e-4) << ms;
        }
    }
    EXPECT_EQ(VVAL_AudioSetGain(v + 100, 1.0f, 0), VVAL_UNKNOWN_INSTANCE);
    EXPECT_EQ(VVAL_AudioGetGain(v + 100, &gain), VVAL_UNKNOWN_INSTANCE);
}

TEST_F(AudioVoicesTest, PitchIsTheClippedProductWithLimitsForDecodedVoices) {
    const int32_t plain = Wav("plain", kRate);
    const int32_t packed = Compressed("packed");
    for (const int32_t asset : {plain, packed}) {
        ASSERT_EQ(VVAL_AudioSetPitch(asset, 2.0f), VVAL_OK);
    }
    const int32_t v = Play(plain);
    const int32_t d = Play(packed);
    // The log is compared as a whole below, so lines from the set-up must be dropped first.
    TakeLog();
    ASSERT_EQ(VVAL_AudioSetPitch(v, 3.0f), VVAL_OK);
    // The asset's 2 times the voice's 3 gives 6, which a plain sound may have. The decoded voice
    // gets the same product but is limited to 4, with a warning and a note.
    EXPECT_FLOAT_EQ(SourceOf(v)->pitch, 6.0f);
    EXPECT_EQ(TakeLog(), "");
    ASSERT_EQ(VVAL_AudioSetPitch(d, 3.0f), VVAL_OK);
    EXPECT_FLOAT_EQ(SourceOf(d)->pitch, 4.0f);
    EXPECT_EQ(TakeLog(), "3:Warning: Source pitch was clipped to 4.000000\n"
                         "4:Note: Compressed sounds have a lower pitch limit than uncompressed sounds\n");

    // 0 stores the smallest normal float; the source gets 1/256.
    float pitch = -1;
    // The voice keeps the tiny value it was given in place of 0, and only the source's pitch is
    // raised to the lower limit of 1/256 = 0.00390625. The log shows that number with six
    // decimals.
    ASSERT_EQ(VVAL_AudioSetPitch(v, 0.0f), VVAL_OK);
    EXPECT_EQ(VVAL_AudioGetPitch(v, &pitch), VVAL_OK);
    EXPECT_EQ(pitch, 1.17549435e-38f);
    EXPECT_FLOAT_EQ(SourceOf(v)->pitch, 0.00390625f);
    EXPECT_EQ(TakeLog(), "3:Warning: Source pitch was clipped to 0.003906\n");
    // An asset's pitch reaches its playing voices.
    ASSERT_EQ(VVAL_AudioSetPitch(v, 1.0f), VVAL_OK);
    // The voice is at 1, so the source's new pitch is the asset's 0.5 alone. This shows that the
    // asset's pitch is a factor of a playing voice and not just a start value.
    ASSERT_EQ(VVAL_AudioSetPitch(plain, 0.5f), VVAL_OK);
    EXPECT_FLOAT_EQ(SourceOf(v)->pitch, 0.5f);
    EXPECT_EQ(VVAL_AudioSetPitch(v + 100, 1.0f), VVAL_UNKNOWN_INSTANCE);
}

TEST_F(AudioVoicesTest, VoiceLoopPointsAreClippedAndDecodedVoicesAreTold) {
    const int32_t a = Wav("a", 2 * kRate); // 2 seconds
    const int32_t v = Play(a);
    double value = -9;
    // The rows are steps and not separate cases: each works on the loop points the rows before it
    // left behind. For example, an end of 0.2 is raised to 0.5 because the third row set the start
    // to 0.5.
    const struct {
        bool start;
        double given;
        double stored;
        const char* log;
    } cases[] = {
        {true, -2.0, 0.0,
         "3:Warning: Loop start was clipped to 0.000000 as it cannot be negative (-2.000000)\n"},
        {true, 3.0, 2.0,
         "3:Warning: Loop start (3.000000) was clipped to 2.000000 as it cannot be greater than the loop end "
         "(2.000000)\n"},
        {true, 0.5, 0.5, ""},
        {false, 3.0, 2.0,
         "3:Warning: Loop end (3.000000) was clipped to 2.000000 as it cannot be greater than the "
         "duration\n"},
        {false, 0.2, 0.5,
         "3:Warning: Loop end (0.200000) was clipped to 0.500000 as it cannot be less than the loop start "
         "(0.500000)\n"},
        {false, 0.0, 0.0, ""},
        {false, -1.0, 0.0,
         "3:Warning: Loop end (-1.000000) was clipped to 0.000000 as it cannot be less than the loop start "
         "(0.000000)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        ASSERT_EQ(c.start ? VVAL_LoopSetStart(v, c.given) : VVAL_LoopSetEnd(v, c.given), VVAL_OK);
        EXPECT_EQ(c.start ? VVAL_LoopGetStart(v, &value) : VVAL_LoopGetEnd(v, &value), VVAL_OK);
        EXPECT_EQ(value, c.stored);
        // TakeLog empties the log, so each row is compared with its own text alone, and an empty
        // text means that the value was accepted without a warning.
        EXPECT_EQ(TakeLog(), c.log);
    }
    // The source's buffer took the last values: 0.5 s to the end.
    const ALBuffer* buffer = SourceOf(v)->current;
    // A start of 0.5 seconds is sample 24000. The stored loop end is 0, which stands for the end
    // of the sound, so the buffer gets 2 * 48000 = 96000. This is also why an end of 0 was
    // accepted above while 0.2 was not.
    EXPECT_EQ(buffer->loopStart, static_cast<uint32_t>(kRate / 2));
    EXPECT_EQ(buffer->loopEnd, static_cast<uint32_t>(2 * kRate));

    // An asset's new loop end reaches its voices.
    ASSERT_EQ(VVAL_LoopSetEnd(a, 1.5), VVAL_OK);
    EXPECT_EQ(VVAL_LoopGetEnd(v, &value), VVAL_OK);
    EXPECT_EQ(value, 1.5);

    bool looping = true;
    EXPECT_EQ(VVAL_LoopGetState(v, &looping), VVAL_OK);
    EXPECT_FALSE(looping);
    ASSERT_EQ(VVAL_LoopSetState(v, true), VVAL_OK);
    EXPECT_EQ(VVAL_LoopGetState(v, &looping), VVAL_OK);
    EXPECT_TRUE(looping);
    EXPECT_EQ(SourceOf(v)->looping, 1);
    // Loop points can be set on an asset and passed on to its voices, but the looping state
    // belongs to a voice, so an asset id is refused.
    EXPECT_EQ(VVAL_LoopGetState(a, &looping), VVAL_UNKNOWN_INSTANCE);
    EXPECT_EQ(VVAL_LoopSetState(a, true), VVAL_UNKNOWN_INSTANCE);

    // A decoded voice sends its loop changes to its decoding task.
    const int32_t d = Play(Compressed("packed", 2.0f));
    ASSERT_EQ(VVAL_LoopSetState(d, true), VVAL_OK);
    ASSERT_EQ(VVAL_LoopSetStart(d, 0.25), VVAL_OK);
    ASSERT_EQ(VVAL_LoopSetEnd(d, 1.75), VVAL_OK);
    ASSERT_EQ(VVAL_AudioSetPlaybackPosition(d, 1.0f), VVAL_OK);
    ASSERT_EQ(VVAL_AudioStop(d), VVAL_OK);
    using M = RecordingDecoder::Message;
    // The whole list is compared, so the order must be that of the calls. It also shows that the
    // plain voice v, whose loop was changed earlier in the test, posted nothing to the decoder.
    EXPECT_EQ(decoder_.messages, (std::vector<M>{{d, kDecoderLoopState, 1},
                                                 {d, kDecoderLoopStart, 0.25},
                                                 {d, kDecoderLoopEnd, 1.75},
                                                 {d, kDecoderSeek, 1.0},
                                                 {d, kDecoderStop, 0}}));

    // A stopped voice has no loop points.
    ASSERT_EQ(VVAL_AudioStop(v), VVAL_OK);
    EXPECT_EQ(VVAL_LoopSetStart(v, 0.1), VVAL_UNKNOWN_INSTANCE);
    EXPECT_EQ(VVAL_LoopGetStart(v, &value), VVAL_UNKNOWN_INSTANCE);
}

TEST_F(AudioVoicesTest, StopsPausesAndTheEndOfPlayback) {
    const int32_t a = Wav("a", kRate);
    const int32_t shortSound = Wav("short", 32);
    const int32_t v = Play(a);
    const int32_t s = Play(shortSound);
    bool flag = false;
    EXPECT_EQ(VVAL_AudioIsPlaying(v, &flag), VVAL_OK);
    EXPECT_TRUE(flag); // pending counts as playing
    // Mixing 64 frames runs past the 32 samples of the short sound while the long one goes on. The
    // voice is freed by the tick that follows, not by the mixing.
    MixFloat(64);      // the short sound reaches its end
    ASSERT_EQ(VVAL_Tick(), VVAL_OK);
    EXPECT_EQ(FindVoice(s), nullptr);
    std::vector<VVALPlaybackEndRecord> ends = Ends();
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].voiceId, s);
    EXPECT_EQ(ends[0].assetId, shortSound);
    EXPECT_EQ(ends[0].stopped, 0);
    // Asking whether a voice that is gone still plays is not an error and answers false. Pause,
    // resume and the paused query below do report the unknown id.
    EXPECT_EQ(VVAL_AudioIsPlaying(s, &flag), VVAL_OK);
    EXPECT_FALSE(flag);

    // Pause and resume, by voice and by asset.
    ASSERT_EQ(VVAL_AudioPause(v), VVAL_OK);
    EXPECT_EQ(VVAL_AudioIsPaused(v, &flag), VVAL_OK);
    EXPECT_TRUE(flag);
    EXPECT_EQ(VVAL_AudioIsPaused(a, &flag), VVAL_OK);
    EXPECT_TRUE(flag);
    ASSERT_EQ(VVAL_AudioResume(a), VVAL_OK);
    EXPECT_EQ(VVAL_AudioIsPaused(v, &flag), VVAL_OK);
    EXPECT_FALSE(flag);
    ASSERT_EQ(VVAL_AudioPauseAll(), VVAL_OK);
    EXPECT_EQ(SourceOf(v)->state, static_cast<uint32_t>(AL_PAUSED));
    ASSERT_EQ(VVAL_AudioResumeAll(), VVAL_OK);
    EXPECT_EQ(SourceOf(v)->state, static_cast<uint32_t>(AL_PLAYING));
    EXPECT_EQ(VVAL_AudioPause(s), VVAL_UNKNOWN_INSTANCE);
    EXPECT_EQ(VVAL_AudioResume(s), VVAL_UNKNOWN_INSTANCE);
    EXPECT_EQ(VVAL_AudioIsPaused(s, &flag), VVAL_UNKNOWN_INSTANCE);

    // A fade stop of a paused voice frees it at once.
    ASSERT_EQ(VVAL_AudioPause(v), VVAL_OK);
    ASSERT_EQ(VVAL_AudioStop(v), VVAL_OK);
    // The table entry is read directly because FindVoice would return null for a fading voice as
    // well and could not show that this one was really freed.
    EXPECT_FALSE(VoiceTable()[0]->inUse);
    ASSERT_EQ(VVAL_Tick(), VVAL_OK);
    ends = Ends();
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].stopped, 1);

    // A fade of a playing voice takes time; a second fade changes nothing;
    // an immediate stop ends it at once.
    const int32_t w = Play(a, 3);
    MixFloat(64);
    // The pointer has to be fetched before the stop, since the voice can no longer be found by its
    // id while it fades. It stays usable because the voice keeps its table entry.
    AudioNoise* voice = FindVoice(w);
    ASSERT_EQ(VVAL_AudioStop(a), VVAL_OK);
    EXPECT_TRUE(voice->inUse && voice->stopping);
    // The lowest float replaces the priority of 3, so a later request can take this voice before
    // the ones that still play properly.
    EXPECT_EQ(voice->priority, -3.4028235e38f);
    EXPECT_EQ(FindVoice(w), nullptr); // lookups skip fading voices
    EXPECT_EQ(VVAL_AudioIsPlaying(a, &flag), VVAL_OK);
    EXPECT_FALSE(flag);
    // The voice is stopped through its pointer because its id is no longer found, so
    // VVAL_AudioStop would not reach it.
    Audio_StopSoundNoise(voice, false);
    EXPECT_TRUE(voice->stopping);
    Audio_StopSoundNoise(voice, true);
    EXPECT_FALSE(voice->inUse || voice->stopping);
    ASSERT_EQ(VVAL_Tick(), VVAL_OK);
    EXPECT_EQ(Ends().size(), 1u); // marked once
}

TEST_F(AudioVoicesTest, PlaybackPositionsAndListenerMasks) {
    const int32_t a = Wav("a", 3 * kRate); // 3 seconds
    float position = -9;
    // The sound lasts 3 seconds. A position equal to the duration is already out of range and
    // leaves the earlier 2.5 in place, while a negative one is accepted and stored as 0.
    const struct {
        float given;
        int32_t code;
        float stored;
    } cases[] = {{2.5f, VVAL_OK, 2.5f}, {3.0f, VVAL_OUT_OF_RANGE, 2.5f}, {-1.0f, VVAL_OK, 0.0f}};
    for (const auto& c : cases) {
        EXPECT_EQ(VVAL_AudioSetPlaybackPosition(a, c.given), c.code) << c.given;
        EXPECT_EQ(VVAL_AudioGetPlaybackPosition(a, &position), VVAL_OK);
        EXPECT_EQ(position, c.stored) << c.given;
    }
    // The message comes from the refused 3.0. The calls that succeeded after it did not clear it.
    EXPECT_STREQ(VVAL_GetLastError(), "Audio playback position cannot be greater than its duration\n");

    // A voice starts at the asset's start position; while pending it reports
    // it, then the source's offset.
    ASSERT_EQ(VVAL_AudioSetPlaybackPosition(a, 1.0f), VVAL_OK);
    const int32_t v = Play(a);
    EXPECT_EQ(VVAL_AudioGetPlaybackPosition(v, &position), VVAL_OK);
    EXPECT_EQ(position, 1.0f);
    EXPECT_EQ(SourceOf(v)->playPosition, static_cast<uint32_t>(kRate));
    ASSERT_EQ(VVAL_AudioSetPlaybackPosition(v, 2.0f), VVAL_OK); // pending: the start offset too
    EXPECT_EQ(VVAL_AudioGetPlaybackPosition(v, &position), VVAL_OK);
    EXPECT_EQ(position, 2.0f);
    // At pitch 1, 480 frames are 0.01 seconds, which takes the position from 2.0 to 2.01. This
    // also proves that the seek made while the voice was pending moved the real starting point.
    MixFloat(480);
    EXPECT_EQ(VVAL_AudioGetPlaybackPosition(v, &position), VVAL_OK);
    EXPECT_NEAR(position, 2.01f, 1e-4);
    EXPECT_EQ(VVAL_AudioGetPlaybackPosition(v + 1, &position), VVAL_UNKNOWN_INSTANCE);
    EXPECT_EQ(VVAL_AudioGetPlaybackPosition(-1, &position), VVAL_UNKNOWN_INSTANCE);
    // The number decides which error comes back: 777 is treated as an asset id, while v + 1 and -1
    // are reported as unknown voices.
    EXPECT_EQ(VVAL_AudioGetPlaybackPosition(777, &position), VVAL_UNKNOWN_ID);

    // Masks belong to voices: an asset id leaves the out-parameter alone.
    int32_t mask = 42;
    // The call succeeds but writes nothing, so 42 is there to show an untouched out-parameter.
    // Setting a mask through an asset id is an error instead.
    EXPECT_EQ(VVAL_AudioGetListenerMask(a, &mask), VVAL_OK);
    EXPECT_EQ(mask, 42);
    EXPECT_EQ(VVAL_AudioSetListenerMask(a, 3), VVAL_UNKNOWN_INSTANCE);
    EXPECT_EQ(VVAL_AudioGetListenerMask(v, &mask), VVAL_OK);
    EXPECT_EQ(mask, 1);
    ASSERT_EQ(VVAL_AudioSetListenerMask(v, 6), VVAL_OK);
    EXPECT_EQ(VVAL_AudioGetListenerMask(v, &mask), VVAL_OK);
    EXPECT_EQ(mask, 6);
    EXPECT_EQ(SourceOf(v)->listenerMask, 6u);
}

TEST_F(AudioVoicesTest, PlacementOfTheSourceByKind) {
    const int32_t a = Wav("a", kRate);
    ASSERT_EQ(VVAL_EngineSetFalloffModel(3), VVAL_OK);
    int32_t e = -1;
    ASSERT_EQ(VVAL_EmitterCreate(&e), VVAL_OK);
    ASSERT_EQ(VVAL_EmitterSetPosition(e, 4, 5, 6), VVAL_OK);
    ASSERT_EQ(VVAL_EmitterSetFalloff(e, 10, 20, 3), VVAL_OK);

    // The request carries a position, a falloff and an emitter at once, with numbers that differ
    // from the emitter's own. The values found on the source thus show which side was used. Only
    // the kind changes between the three starts.
    VVALPlayRequest r;
    r.sound = a;
    r.x = 1;
    r.y = 2;
    r.z = 3;
    r.emitter = e;
    r.falloffReference = 7;
    r.falloffMaximum = 70;
    r.falloffFactor = 0.5f;
    // Kind 0 ignores the position and the emitter.
    int32_t v = -1;
    ASSERT_EQ(VVAL_AudioPlay(&r, &v), VVAL_OK);
    const ALSource* s = SourceOf(v);
    EXPECT_EQ(s->relative, 1);
    EXPECT_EQ(s->position[0], 0.0f);
    EXPECT_EQ(s->maxDistance, 100000.0f);
    r.kind = 1;
    ASSERT_EQ(VVAL_AudioPlay(&r, &v), VVAL_OK);
    s = SourceOf(v);
    EXPECT_EQ(s->relative, 0);
    EXPECT_EQ(s->position[2], 3.0f);
    EXPECT_EQ(s->referenceDistance, 7.0f);
    EXPECT_EQ(s->maxDistance, 70.0f);
    EXPECT_EQ(s->rolloff, 0.5f);
    EXPECT_EQ(s->distanceModel, AL_LINEAR_DISTANCE);
    r.kind = 2;
    ASSERT_EQ(VVAL_AudioPlay(&r, &v), VVAL_OK);
    ALSource* onEmitter = SourceOf(v);
    EXPECT_EQ(onEmitter->position[0], 4.0f);
    EXPECT_EQ(onEmitter->referenceDistance, 10.0f);
    EXPECT_EQ(onEmitter->maxDistance, 20.0f);
    EXPECT_EQ(onEmitter->rolloff, 3.0f);

    // The emitter's moves reach the source at the tick; its falloff at once.
    ASSERT_EQ(VVAL_EmitterSetPosition(e, -1, -2, -3), VVAL_OK);
    // The source still has the old position here. Without this check an immediate move would pass
    // the test too, since the tick would change nothing more.
    EXPECT_EQ(onEmitter->position[0], 4.0f);
    ASSERT_EQ(VVAL_Tick(), VVAL_OK);
    EXPECT_EQ(onEmitter->position[0], -1.0f);
    ASSERT_EQ(VVAL_EmitterSetFalloff(e, 1, 2, 0.25), VVAL_OK);
    EXPECT_EQ(onEmitter->rolloff, 0.25f);
    ASSERT_EQ(VVAL_EmitterSetListenerMask(e, 8), VVAL_OK);
    EXPECT_EQ(onEmitter->listenerMask, 8u);

    // Refused starts log why and play nothing.
    TakeLog();
    // The kind is still 2 from the last start, so the emitter is looked up, and only one emitter
    // was created.
    r.emitter = 9;
    ASSERT_EQ(VVAL_AudioPlay(&r, &v), VVAL_OK);
    EXPECT_EQ(v, -1);
    EXPECT_EQ(TakeLog(), "2:Error: No emitter found for index 9\n");
    // With kind 0 the bad emitter index is ignored, so the missing audio group is the only reason
    // left to refuse the start, and the log must hold just that line.
    r.kind = 0;
    r.sound = Wav("grouped", kRate, 1.0f, 3);
    ASSERT_EQ(VVAL_AudioPlay(&r, &v), VVAL_OK);
    EXPECT_EQ(v, -1);
    EXPECT_EQ(TakeLog(), "2:Error: Audio group for grouped (3) is not loaded\n");
}

TEST_F(AudioVoicesTest, EmitterVoiceListsKeepEmptyEntriesAndFreeingStopsTheVoices) {
    const int32_t a = Wav("a", kRate);
    int32_t e = -1;
    ASSERT_EQ(VVAL_EmitterCreate(&e), VVAL_OK);
    const int32_t v1 = Play(a, 0, 2, e);
    const int32_t v2 = Play(a, 0, 2, e);
    // These pointers name table entries, not sounds. After v1 stops, the same entry serves v3,
    // which is why first is compared again further down.
    AudioNoise* first = FindVoice(v1);
    AudioNoise* second = FindVoice(v2);
    const AudioEmitter* emitter = FindEmitter(e);
    ASSERT_EQ(emitter->voices, (std::vector<AudioNoise*>{first, second}));
    ASSERT_EQ(VVAL_AudioStop(v1), VVAL_OK); // pending: stops at once
    // A stopped voice leaves a null behind instead of being removed, so the other voices keep
    // their places. Code that walks this list must expect nulls.
    EXPECT_EQ(emitter->voices, (std::vector<AudioNoise*>{nullptr, second}));
    EXPECT_EQ(first->emitter, nullptr);
    const int32_t v3 = Play(a, 0, 2, e); // takes the free voice and the empty entry
    EXPECT_EQ(FindVoice(v3), first);
    EXPECT_EQ(emitter->voices, (std::vector<AudioNoise*>{first, second}));

    // Moving the emitter moves its voices' sources to the bus.
    int32_t bus = -1;
    ASSERT_EQ(VVAL_BusCreate(&bus), VVAL_OK);
    ASSERT_EQ(VVAL_EmitterSetBus(e, bus), VVAL_OK);
    EXPECT_EQ(SourceOf(v2)->bus, VVAL_GetMixer()->FindBus(bus));

    ASSERT_EQ(VVAL_EmitterFree(e), VVAL_OK);
    EXPECT_EQ(FindVoice(v2), nullptr);
    EXPECT_EQ(FindVoice(v3), nullptr);
    ASSERT_EQ(VVAL_EmitterCreate(&e), VVAL_OK); // reused, with an empty list
    EXPECT_TRUE(FindEmitter(e)->voices.empty());
}

TEST_F(AudioVoicesTest, AFailedDecodingTaskEndsItsVoiceAsStopped) {
    const int32_t d = Play(Compressed("packed"));
    ASSERT_GT(d, 400000);
    EXPECT_TRUE(FindVoice(d)->decoded);
    // The failure is reported directly, as a decoder pool would do it, because the recording
    // decoder never decodes anything and so never fails on its own.
    HandleFailedDecodingTask(d, "bad packet\n");
    EXPECT_EQ(TakeLog(), "2:Error: bad packet\n");
    EXPECT_EQ(FindVoice(d), nullptr);
    ASSERT_EQ(VVAL_Tick(), VVAL_OK);
    const std::vector<VVALPlaybackEndRecord> ends = Ends();
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].voiceId, d);
    EXPECT_EQ(ends[0].stopped, 1);
    // A task that fails for a voice that is gone changes nothing else.
    HandleFailedDecodingTask(d, "late\n");
    // The message is logged before or without regard to the voice's state, so it appears even
    // though the id is no longer known.
    EXPECT_EQ(TakeLog(), "2:Error: late\n");
}

TEST_F(AudioVoicesTest, FreeingAStreamStopsItsVoices) {
    int32_t stream = -1;
    ASSERT_EQ(VVAL_StreamCreate("music.ogg", &stream), VVAL_OK);
    const int32_t v = Play(stream);
    ASSERT_GT(v, 400000);
    ASSERT_EQ(VVAL_StreamFree(stream), VVAL_OK);
    EXPECT_EQ(FindVoice(v), nullptr);
    ASSERT_EQ(VVAL_Tick(), VVAL_OK);
    int32_t again = -1;
    ASSERT_EQ(VVAL_StreamCreate("other.ogg", &again), VVAL_OK);
    // The new stream has the id of the freed one. A voice left over from the old stream would now
    // find the wrong asset under its id, so freeing a stream has to stop its voices first.
    EXPECT_EQ(again, stream);
    ASSERT_EQ(VVAL_Tick(), VVAL_OK); // the old voice never reads the new asset
    EXPECT_EQ(VoiceTable()[0]->inUse, false);
}

TEST(AudioManagerTest, BufferQueuesForAVoiceCount) {
    // The result is half the voices but at least 32, and never more than the voices themselves:
    // 200 gives 100, 48 gives 32 instead of 24, and 16 stays 16.
    const std::pair<uint64_t, int32_t> table[] = {{128, 64}, {256, 128}, {200, 100}, {64, 32}, {48, 32},
                                                  {40, 32},  {32, 32},   {16, 16},   {1, 1},   {0, 0}};
    for (const auto& [voices, queues] : table) {
        EXPECT_EQ(BufferQueueCountFor(voices), queues) << voices;
    }
}

TEST_F(AudioVoicesTest, TheVoiceCountRecreatesVoicesAndSources) {
    // The context is kept when the count changes and only its sources are replaced, so this
    // pointer is good for the checks in between. After the restart at the end it is fetched again.
    ALContext* context = ALContext_GetCurrent();
    ASSERT_NE(AudioManager_Get(), nullptr);
    EXPECT_EQ(AudioManager_Get()->voiceCount, 128u);
    EXPECT_EQ(AudioManager_Get()->bufferQueueCount, 64);
    EXPECT_EQ(context->sources.size(), 128u);

    const int32_t a = Wav("a", kRate);
    // A braced list is evaluated from left to right, so the ids rise with the index. The loop over
    // the end records below relies on that order.
    const int32_t voices[] = {Play(a), Play(a), Play(a)};
    TakeLog();
    // The same count changes nothing.
    ASSERT_EQ(VVAL_EngineSetNumVoices(128), VVAL_OK);
    EXPECT_EQ(TakeLog(), "");
    EXPECT_TRUE(decoder_.calls.empty());
    for (const int32_t v : voices) {
        EXPECT_NE(FindVoice(v), nullptr);
    }

    // A new count: every sound ends as stopped at once, the decoder pool is
    // resized while its workers are stopped, and the sources are made anew.
    ASSERT_EQ(VVAL_EngineSetNumVoices(40), VVAL_OK);
    EXPECT_EQ(TakeLog(), "4:Setting audio channel count to 40\n");
    // Only plain sounds were started, so no "task" entry is mixed into this list. The 32 is the
    // queue count that belongs to 40 voices.
    EXPECT_EQ(decoder_.calls, (std::vector<std::string>{"stop", "resize 32", "start"}));
    // No tick comes before this, unlike in the other tests: the change of the count must record
    // the ends itself, as the voices are gone when it returns.
    const std::vector<VVALPlaybackEndRecord> ends = Ends();
    ASSERT_EQ(ends.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(ends[i].voiceId, voices[i]);
        EXPECT_EQ(ends[i].stopped, 1);
    }
    EXPECT_TRUE(VoiceTable().empty());
    EXPECT_EQ(context->sources.size(), 40u);
    EXPECT_EQ(AudioManager_Get()->voiceCount, 40u);
    EXPECT_EQ(AudioManager_Get()->bufferQueueCount, 32);

    // The table grows up to the count, then steals.
    for (int i = 0; i < 40; ++i) {
        ASSERT_GT(Play(a), 400000);
    }
    EXPECT_EQ(VoiceTable().size(), 40u);
    // All 40 voices have priority 0, and an equal priority steals nothing. The next request has
    // priority 1 and takes one of them, so the table does not grow.
    EXPECT_EQ(Play(a), -1);
    EXPECT_GT(Play(a, 1), 400000);
    EXPECT_EQ(VoiceTable().size(), 40u);

    ASSERT_EQ(VVAL_EngineSetNumVoices(200), VVAL_OK);
    EXPECT_EQ(AudioManager_Get()->bufferQueueCount, 100);
    // Negative counts are 0: nothing can play.
    ASSERT_EQ(VVAL_EngineSetNumVoices(-5), VVAL_OK);
    EXPECT_EQ(AudioManager_Get()->voiceCount, 0u);
    EXPECT_EQ(context->sources.size(), 0u);
    // Even a high priority does not help, because there is no voice to steal.
    EXPECT_EQ(Play(a, 100), -1);

    // A restart comes back with the first count.
    VVAL_Quit();
    StartLibrary(0x10011);
    EXPECT_EQ(AudioManager_Get()->voiceCount, 128u);
    EXPECT_EQ(AudioManager_Get()->bufferQueueCount, 64);
    EXPECT_EQ(ALContext_GetCurrent()->sources.size(), 128u);
}

TEST_F(AudioVoicesTest, GroupsGateTheirSoundsFadeThemAndUnloadOnceSilent) {
    int32_t group = -1;
    ASSERT_EQ(VVAL_GroupCreate("main", &group), VVAL_OK);
    ASSERT_EQ(VVAL_GroupCreate("sfx", &group), VVAL_OK);
    const int32_t mine = Wav("mine", kRate, 1.0f, group);
    // No group is named, so this sound belongs to group 0, "main", and can play although nothing
    // was loaded. The variable group holds the index of "sfx", which is 1, because the second
    // create overwrote the first result.
    const int32_t other = Wav("other", kRate);
    // The states this test goes through are 1 while loading, 2 once loaded, 3 while an unload
    // waits for voices to end, and 0 when unloaded.
    const auto state = [&] {
        int32_t s = -1;
        EXPECT_EQ(VVAL_GroupIsLoaded(group, &s), VVAL_OK);
        return s;
    };

    VVALPlayRequest request;
    request.sound = mine;
    int32_t refused = -2;
    EXPECT_EQ(VVAL_AudioPlay(&request, &refused), VVAL_OK);
    EXPECT_EQ(refused, -1);
    EXPECT_NE(TakeLog().find("Error: Audio group for mine (1) is not loaded"), std::string::npos);

    // The group works with this memory until it hands the pointer back, so the vector must live at
    // least that long. The pop at the end of the test shows when the owner may free it.
    const std::vector<uint8_t> file(16, 0);
    ASSERT_EQ(VVAL_GroupLoad(group, file.data()), VVAL_OK);
    // Loading is finished over several ticks. The limit of 5000 rounds of 1 ms makes a load that
    // never completes fail at the check below instead of hanging the test.
    for (int i = 0; i < 5000 && state() == 1; ++i) {
        VVAL_Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(state(), 2);
    const int32_t grouped = Play(mine);
    const int32_t kept = Play(other);
    MixFloat(64); // playing, so that a fade takes time

    // The group's gain multiplies into its voices.
    ASSERT_EQ(VVAL_GroupSetGain(group, 0.5f, 0), VVAL_OK);
    EXPECT_FLOAT_EQ(FindVoice(grouped)->GetEffectiveGain(), 0.5f);
    EXPECT_FLOAT_EQ(FindVoice(kept)->GetEffectiveGain(), 1.0f);

    ASSERT_EQ(VVAL_GroupStopAll(group), VVAL_OK);
    EXPECT_EQ(FindVoice(grouped), nullptr); // fading
    EXPECT_NE(FindVoice(kept), nullptr);
    ASSERT_EQ(VVAL_GroupUnload(group), VVAL_OK);
    ASSERT_EQ(VVAL_Tick(), VVAL_OK);
    EXPECT_EQ(state(), 3); // the fading voice still plays
    // Each round mixes 10 ms, so 400 rounds allow up to 4 seconds of sound for the fade to finish.
    // The tick is needed as well, since that is where ended voices are noticed and the unload can
    // go on.
    for (int i = 0; i < 400 && state() == 3; ++i) {
        MixFloat(480);
        ASSERT_EQ(VVAL_Tick(), VVAL_OK);
    }
    EXPECT_EQ(state(), 0);
    EXPECT_NE(FindVoice(kept), nullptr);
    const void* data = nullptr;
    EXPECT_EQ(VVAL_GroupPopFreedData(&data), VVAL_OK);
    EXPECT_EQ(data, file.data());
    // The pointer is handed back exactly once, so the owner cannot free it twice by asking again.
    EXPECT_EQ(VVAL_GroupPopFreedData(&data), VVAL_EMPTY);
}

// ---- Sync groups ---------------------------------------------------------

int32_t NewSyncGroup(bool loop = false) {
    int32_t index = -1;
    EXPECT_EQ(VVAL_SyncGroupCreate(loop, &index), VVAL_OK);
    return index;
}

// A group that is not stopped refuses the sound with a log line, but the call still returns
// VVAL_OK and the index of its last track. The returned number alone therefore does not prove that
// a track was added.
int32_t AddTrack(int32_t group, int32_t asset) {
    int32_t track = -2;
    EXPECT_EQ(VVAL_SyncGroupAddSound(group, asset, &track), VVAL_OK);
    return track;
}

// 1 playing, 2 paused, 0 otherwise (stopped or fading out).
int32_t SyncState(int32_t group) {
    bool playing = false;
    bool paused = false;
    EXPECT_EQ(VVAL_SyncGroupIsPlaying(group, &playing), VVAL_OK);
    EXPECT_EQ(VVAL_SyncGroupIsPaused(group, &paused), VVAL_OK);
    // Paused is checked first, so a paused group gives 2 whatever the playing flag says.
    return paused ? 2 : (playing ? 1 : 0);
}

TEST_F(AudioVoicesTest, SyncGroupSlotsArgumentsAndUnknownGroups) {
    const int32_t a = Wav("a", kRate);
    EXPECT_EQ(NewSyncGroup(), 0);
    EXPECT_EQ(NewSyncGroup(), 1);
    EXPECT_EQ(NewSyncGroup(), 2);
    ASSERT_EQ(VVAL_SyncGroupFree(1), VVAL_OK);
    EXPECT_EQ(NewSyncGroup(), 1); // the freed slot is taken again
    EXPECT_EQ(VVAL_SyncGroupCreate(false, nullptr), VVAL_NULL_ARGUMENT);

    int32_t track = -2;
    float seconds = -1;
    bool flag = true;
    EXPECT_EQ(VVAL_SyncGroupAddSound(0, a, nullptr), VVAL_NULL_ARGUMENT);
    EXPECT_EQ(VVAL_SyncGroupAddSound(0, 12345, &track), VVAL_UNKNOWN_ID);
    EXPECT_STREQ(VVAL_GetLastError(), "Index did not map to an existing audio asset\n");
    EXPECT_EQ(VVAL_SyncGroupGetPlaybackPosition(0, nullptr), VVAL_NULL_ARGUMENT);
    EXPECT_EQ(VVAL_SyncGroupIsPlaying(0, nullptr), VVAL_NULL_ARGUMENT);
    EXPECT_EQ(VVAL_SyncGroupIsPaused(0, nullptr), VVAL_NULL_ARGUMENT);

    ASSERT_EQ(VVAL_SyncGroupFree(2), VVAL_OK);
    // The three numbers are one below the range, a slot that existed and was freed, and one that
    // was never created. All of them must be refused in the same way.
    for (const int32_t index : {-1, 2, 99}) {
        SCOPED_TRACE(index);
        const int32_t results[] = {
            VVAL_SyncGroupFree(index),
            VVAL_SyncGroupAddSound(index, a, &track),
            VVAL_SyncGroupPlay(index),
            VVAL_SyncGroupPause(index),
            VVAL_SyncGroupResume(index),
            VVAL_SyncGroupStop(index),
            VVAL_SyncGroupGetPlaybackPosition(index, &seconds),
            VVAL_SyncGroupIsPlaying(index, &flag),
            VVAL_SyncGroupIsPaused(index, &flag),
        };
        for (const int32_t result : results) {
            EXPECT_EQ(result, VVAL_UNKNOWN_ID);
        }
        EXPECT_STREQ(VVAL_GetLastError(), "Index did not map to an existing audio sync group\n");
    }

    // A sound of a group that is not loaded cannot be added.
    int32_t audioGroup = -1;
    // The second create overwrites the index, so the sound below goes into "sfx", which is not
    // loaded. Group 0 could not show the refusal, as sounds in it play without a load.
    ASSERT_EQ(VVAL_GroupCreate("main", &audioGroup), VVAL_OK);
    ASSERT_EQ(VVAL_GroupCreate("sfx", &audioGroup), VVAL_OK);
    const int32_t unloaded = Wav("unloaded", kRate, 1.0f, audioGroup);
    EXPECT_EQ(VVAL_SyncGroupAddSound(0, unloaded, &track), VVAL_NOT_ALLOWED);
    EXPECT_STREQ(VVAL_GetLastError(), "Audio group for asset has not been loaded\n");

    // A group without tracks does not start.
    TakeLog();
    EXPECT_EQ(VVAL_SyncGroupPlay(0), VVAL_OK);
    EXPECT_EQ(TakeLog(), "2:Error: Cannot play a sync group that contains no tracks\n");
    EXPECT_EQ(SyncState(0), 0);
    EXPECT_TRUE(ALContext_GetCurrent()->playing.empty());
}

TEST_F(AudioVoicesTest, SyncGroupStartsPausesResumesAndFadesAsAWhole) {
    const int32_t group = NewSyncGroup(true);
    EXPECT_EQ(AddTrack(group, Wav("drums", kRate)), 0);
    EXPECT_EQ(AddTrack(group, Wav("bass", kRate)), 1);
    ASSERT_EQ(VVAL_SyncGroupPlay(group), VVAL_OK);
    ASSERT_EQ(SyncState(group), 1);
    ASSERT_EQ(VoiceTable().size(), 2u);
    std::vector<int32_t> voices;
    // The ids are collected now because the checks look the sources up by voice. The table was
    // empty before, so its two entries are the two tracks.
    for (const AudioNoise* v : VoiceTable()) {
        ASSERT_TRUE(v->inUse);
        EXPECT_TRUE(v->loop);
        voices.push_back(v->voiceId);
    }
    MixFloat(480);
    // Both began in the same mixing step.
    EXPECT_EQ(SourceOf(voices[0])->playPosition, 480u);
    EXPECT_EQ(SourceOf(voices[1])->playPosition, 480u);
    float seconds = 0;
    ASSERT_EQ(VVAL_SyncGroupGetPlaybackPosition(group, &seconds), VVAL_OK);
    EXPECT_NEAR(seconds, 0.01f, 1e-4f);

    // Refusals are logged and change nothing; adding still reports the last
    // track.
    const struct Refusal {
        const char* what;
        // A plain function pointer is enough because the calls under test take nothing but the
        // group's index. The setter functions with out-parameters would not fit.
        int32_t (*op)(int32_t);
        const char* text;
    } whilePlaying[] = {
        {"play", VVAL_SyncGroupPlay, "2:Error: Cannot play a sync group that isn't stopped\n"},
        {"resume", VVAL_SyncGroupResume, "2:Error: Cannot resume a sync group that isn't paused\n"},
    };
    TakeLog();
    for (const Refusal& r : whilePlaying) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(r.op(group), VVAL_OK);
        EXPECT_EQ(TakeLog(), r.text);
        EXPECT_EQ(SyncState(group), 1);
    }
    // The answer is 1, the index of "bass", and not 2. The same sound position is given out later,
    // when "lead" becomes track 2, which proves that "keys" was not added.
    EXPECT_EQ(AddTrack(group, Wav("keys", kRate)), 1);
    EXPECT_EQ(TakeLog(), "2:Error: Cannot add assets to a sync group that isn't stopped\n");

    ASSERT_EQ(VVAL_SyncGroupPause(group), VVAL_OK);
    EXPECT_EQ(SyncState(group), 2);
    EXPECT_EQ(SourceOf(voices[0])->state, static_cast<uint32_t>(AL_PAUSED));
    EXPECT_EQ(SourceOf(voices[1])->state, static_cast<uint32_t>(AL_PAUSED));
    EXPECT_EQ(VVAL_SyncGroupPause(group), VVAL_OK);
    EXPECT_EQ(TakeLog(), "2:Error: Cannot pause a sync group that isn't playing\n");
    ASSERT_EQ(VVAL_SyncGroupResume(group), VVAL_OK);
    EXPECT_EQ(SyncState(group), 1);
    EXPECT_EQ(SourceOf(voices[1])->state, static_cast<uint32_t>(AL_PLAYING));

    // Pausing and resuming everything takes the group along.
    ASSERT_EQ(VVAL_AudioPauseAll(), VVAL_OK);
    EXPECT_EQ(SyncState(group), 2);
    ASSERT_EQ(VVAL_AudioResumeAll(), VVAL_OK);
    EXPECT_EQ(SyncState(group), 1);
    MixFloat(480);

    // A fade: no longer playing, position 0, stopped once the voices end.
    ASSERT_EQ(VVAL_SyncGroupStop(group), VVAL_OK);
    EXPECT_EQ(SyncState(group), 0);
    ASSERT_EQ(VVAL_SyncGroupGetPlaybackPosition(group, &seconds), VVAL_OK);
    EXPECT_EQ(seconds, 0.0f);
    // The group no longer counts as playing, but it is not stopped either while its voices fade,
    // so adding is still refused. SyncState gives 0 for both situations.
    EXPECT_EQ(AddTrack(group, Wav("pads", kRate)), 1);
    EXPECT_EQ(TakeLog(), "2:Error: Cannot add assets to a sync group that isn't stopped\n");
    EXPECT_EQ(VVAL_SyncGroupStop(group), VVAL_OK);
    EXPECT_EQ(TakeLog(), "2:Error: Cannot stop a sync group that isn't playing\n");
    // The entries are read directly because FindVoice hides fading voices and would make the fade
    // look finished at once.
    const auto fading = [] { return VoiceTable()[0]->inUse || VoiceTable()[1]->inUse; };
    ASSERT_TRUE(fading());
    for (int i = 0; i < 400 && fading(); ++i) {
        MixFloat(480);
        ASSERT_EQ(VVAL_Tick(), VVAL_OK);
    }
    EXPECT_FALSE(fading());
    // Stopped now: a track can be added and the group starts again.
    EXPECT_EQ(AddTrack(group, Wav("lead", kRate)), 2);
    ASSERT_EQ(VVAL_SyncGroupPlay(group), VVAL_OK);
    EXPECT_EQ(SyncState(group), 1);
    // Each track's start and its stop were recorded as ends of playback.
    ASSERT_EQ(VVAL_SyncGroupFree(group), VVAL_OK);
    ASSERT_EQ(VVAL_Tick(), VVAL_OK);
    const std::vector<VVALPlaybackEndRecord> ends = Ends();
    // The first run had two tracks and the second, with "lead" added, had three, so 2 + 3 records
    // are waiting. The queue was not emptied in between.
    ASSERT_EQ(ends.size(), 5u);
    for (const VVALPlaybackEndRecord& end : ends) {
        EXPECT_TRUE(end.stopped);
    }
    for (const AudioNoise* v : VoiceTable()) {
        EXPECT_FALSE(v->inUse); // freeing a playing group stops it
    }
}

TEST_F(AudioVoicesTest, SyncGroupEndsOnceNoTrackPlaysForIt) {
    const int32_t shortSound = Wav("short", 480);
    const int32_t longSound = Wav("long", 960);
    const struct Case {
        const char* what;
        bool stopVoices; // each voice stopped through its own id
    } cases[] = {{"the sounds end", false}, {"the voices are stopped one by one", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t group = NewSyncGroup();
        AddTrack(group, shortSound);
        AddTrack(group, longSound);
        ASSERT_EQ(VVAL_SyncGroupPlay(group), VVAL_OK);
        if (c.stopVoices) {
            // Nothing has been mixed yet, so the voice is pending and the stop frees it without a
            // fade. One tick is then enough for the group to notice.
            ASSERT_EQ(VVAL_AudioStop(VoiceTable()[0]->voiceId), VVAL_OK);
            ASSERT_EQ(VVAL_Tick(), VVAL_OK);
            EXPECT_EQ(SyncState(group), 1); // one track still plays
            ASSERT_EQ(VVAL_AudioStop(VoiceTable()[1]->voiceId), VVAL_OK);
        } else {
            // After 600 frames the sound of 480 samples is over and the one of 960 still plays.
            // After 600 more, 1200 in all, both are over, and the group ends at the next tick.
            MixFloat(600);
            ASSERT_EQ(VVAL_Tick(), VVAL_OK);
            EXPECT_EQ(SyncState(group), 1);
            MixFloat(600);
        }
        ASSERT_EQ(VVAL_Tick(), VVAL_OK);
        EXPECT_EQ(SyncState(group), 0);
        // A voice the group no longer holds is not the group's to stop.
        const int32_t other = Play(shortSound);
        // This sound reuses the first free entry, which the group's first track held before.
        // Stopping or freeing the ended group must not reach it.
        ASSERT_GT(other, 400000);
        EXPECT_EQ(VVAL_SyncGroupStop(group), VVAL_OK);
        EXPECT_NE(FindVoice(other), nullptr);
        ASSERT_EQ(VVAL_SyncGroupFree(group), VVAL_OK);
        EXPECT_NE(FindVoice(other), nullptr);
        // The next case reads entries 0 and 1 as its own two tracks, so nothing may be left in the
        // table.
        ASSERT_EQ(VVAL_AudioStopAll(true), VVAL_OK);
        ASSERT_EQ(VVAL_Tick(), VVAL_OK);
        Ends();
    }
}

TEST_F(AudioVoicesTest, ASyncGroupLeavesAloneAVoiceAnotherSoundHasTaken) {
    const int32_t a = Wav("a", kRate);
    const int32_t group = NewSyncGroup(true);
    AddTrack(group, a);
    AddTrack(group, a);
    ASSERT_EQ(VVAL_SyncGroupPlay(group), VVAL_OK);
    // Tracks take their voices in order, so entry 1 is the second track. It is the only one the
    // group still holds after the next stop.
    const int32_t kept = VoiceTable()[1]->voiceId;
    ASSERT_EQ(VVAL_AudioStop(VoiceTable()[0]->voiceId), VVAL_OK);
    ASSERT_EQ(VVAL_Tick(), VVAL_OK);
    const int32_t other = Play(a); // takes the first track's voice and source
    ASSERT_EQ(VoiceTable()[0]->voiceId, other);
    // The group goes on with its one remaining track. Its first track's old voice now has a
    // different id, which is what tells the group that the voice is no longer its own.
    ASSERT_EQ(SyncState(group), 1);
    MixFloat(64); // both playing

    ASSERT_EQ(VVAL_SyncGroupPause(group), VVAL_OK);
    EXPECT_EQ(SourceOf(kept)->state, static_cast<uint32_t>(AL_PAUSED));
    EXPECT_EQ(SourceOf(other)->state, static_cast<uint32_t>(AL_PLAYING));
    ASSERT_EQ(VVAL_SyncGroupResume(group), VVAL_OK);
    MixFloat(480);
    ASSERT_EQ(VVAL_SyncGroupStop(group), VVAL_OK);
    // Null here means that the voice is fading or freed, and either shows that the stop reached
    // it.
    EXPECT_EQ(FindVoice(kept), nullptr);
    ASSERT_EQ(VVAL_SyncGroupFree(group), VVAL_OK);
    EXPECT_NE(FindVoice(other), nullptr);
    EXPECT_EQ(SourceOf(other)->state, static_cast<uint32_t>(AL_PLAYING));
}

TEST_F(AudioVoicesTest, ASyncGroupStartThatFailsHalfWayGivesBackItsVoices) {
    const int32_t plain = Wav("plain", kRate);
    const int32_t streamed = Compressed("streamed");
    // In both cases the first track has already taken its voice when the second one fails: once
    // because there is only one voice and equal priorities do not steal, once because the decoder
    // refuses the task.
    const struct Case {
        const char* what;
        int32_t voices;
        bool acceptTasks;
        const char* text;
    } cases[] = {
        {"no voice for the second track", 1, true,
         "2:Error: Failed to play sync group - could not acquire voice for channel\n"},
        {"the second track's decoding task is refused", 2, false,
         "2:Error: Failed to play sync group - could not acquire voice for channel\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(VVAL_EngineSetNumVoices(c.voices), VVAL_OK);
        decoder_.accept = c.acceptTasks;
        const int32_t group = NewSyncGroup();
        AddTrack(group, plain);
        AddTrack(group, c.acceptTasks ? plain : streamed);
        TakeLog();
        ASSERT_EQ(VVAL_SyncGroupPlay(group), VVAL_OK);
        // The text is searched for and not compared as a whole, because the failed start may log
        // other lines as well.
        EXPECT_NE(TakeLog().find(c.text), std::string::npos);
        EXPECT_EQ(SyncState(group), 0);
        for (const AudioNoise* v : VoiceTable()) {
            EXPECT_FALSE(v->inUse);
        }
        EXPECT_TRUE(ALContext_GetCurrent()->playing.empty());
        ASSERT_EQ(VVAL_Tick(), VVAL_OK);
        // Voices that were given back before the group started are not sounds that ended, so no
        // end of playback may be reported for them.
        EXPECT_TRUE(Ends().empty());
        // The voices are free for the next start.
        EXPECT_GT(Play(plain), 400000);
        ASSERT_EQ(VVAL_AudioStopAll(true), VVAL_OK);
        ASSERT_EQ(VVAL_SyncGroupFree(group), VVAL_OK);
        ASSERT_EQ(VVAL_Tick(), VVAL_OK);
        Ends();
    }
    // The last case left the decoder refusing tasks, and the group below has a compressed track
    // that needs one accepted.
    decoder_.accept = true;
    // A playing group survives a change of the voice count and library quit.
    const int32_t group = NewSyncGroup(true);
    AddTrack(group, plain);
    AddTrack(group, streamed);
    ASSERT_EQ(VVAL_SyncGroupPlay(group), VVAL_OK);
    ASSERT_EQ(SyncState(group), 1);
    ASSERT_EQ(VVAL_EngineSetNumVoices(8), VVAL_OK);
    EXPECT_EQ(SyncState(group), 0);
    // Changing the count ended the voices but kept the group and its tracks, so it starts again
    // without adding them anew. It is left playing on purpose, so that TearDown quits the library
    // with a running group.
    ASSERT_EQ(VVAL_SyncGroupPlay(group), VVAL_OK);
    EXPECT_EQ(SyncState(group), 1);
}

} // namespace
