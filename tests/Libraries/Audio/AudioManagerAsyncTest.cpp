// The library manager with its real decoder threads: the pools it owns and
// their sizes against the voice count, and streamed and compressed sounds
// played through VVAL_AudioPlay, decoded by the workers, mixed on the manual
// device and ended by the tick. Run under ThreadSanitizer by
// scripts/tsan.sh async.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "AudioTestSupport.h"
#include "Libraries/Audio/VVALStream.h"
#include "OggClips.h"

namespace {

using audiotest::TakeEnds;
using audiotest::TakeLog;
using audiotest::WaitFor;

using AudioManagerAsyncTest = audiotest::LoggedLibraryTest;

TEST_F(AudioManagerAsyncTest, ThePoolsFollowTheVoiceCount) {
    const AudioManager* manager = AudioManager_Get();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->voiceCount, 128u);
    EXPECT_EQ(manager->queues->Size(), 64);
    EXPECT_EQ(manager->queues->AvailableCount(), 64);
    EXPECT_EQ(manager->decoder->WorkerCount(), 4);

    const struct {
        int32_t voices;
        int32_t queues;
    } cases[] = {{256, 128}, {256, 128}, {64, 32}, {48, 32}, {40, 32},
                 {200, 100}, {32, 32},   {16, 16}, {1, 1},   {128, 64}};
    for (const auto& c : cases) {
        ASSERT_EQ(VVAL_EngineSetNumVoices(c.voices), VVAL_OK);
        EXPECT_EQ(manager->voiceCount, static_cast<uint64_t>(c.voices));
        EXPECT_EQ(manager->queues->Size(), c.queues) << c.voices;
        EXPECT_EQ(manager->queues->AvailableCount(), c.queues) << c.voices;
        EXPECT_EQ(manager->decoder->WorkerCount(), 4) << c.voices;
    }

    // A restart makes a new manager with the first sizes.
    ASSERT_EQ(VVAL_EngineSetNumVoices(16), VVAL_OK);
    VVAL_Quit();
    EXPECT_EQ(AudioManager_Get(), nullptr);
    StartLibrary(0x10011);
    ASSERT_NE(AudioManager_Get(), nullptr);
    EXPECT_EQ(AudioManager_Get()->voiceCount, 128u);
    EXPECT_EQ(AudioManager_Get()->queues->Size(), 64);
    EXPECT_EQ(AudioManager_Get()->decoder->WorkerCount(), 4);
}

TEST_F(AudioManagerAsyncTest, DecodedSoundsPlayThroughTheWorkersAndEnd) {
    // 0.25 s of mono 48 kHz: 24,000 bytes, the queue's two blocks.
    const std::vector<uint8_t> clip = oggclips::EncodeTone(12000, 48000, 1);
    const std::vector<uint8_t> dataBlock = oggclips::DataBlock(clip);
    const std::vector<uint8_t> junk = oggclips::DataBlock({1, 2, 3, 4});
    const std::string path = ::testing::TempDir() + "audio_manager_stream.ogg";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(clip.data()), static_cast<std::streamsize>(clip.size()));

    const struct Case {
        const char* name;
        int32_t kind;
        const std::vector<uint8_t>* data; // null: streamed from the file
        bool fails;
    } cases[] = {
        {"compressed", 102, &dataBlock, false},
        {"streamed", 100, nullptr, false},
        {"damaged", 102, &junk, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VVALAssetDescriptor d = {c.name, c.data == nullptr ? path.c_str() : nullptr, c.kind, 1.0f, 0, 0,
                                       0.25f};
        int32_t asset = -1;
        ASSERT_EQ(VVAL_AddAsset(&d, &asset), VVAL_OK);
        if (c.data != nullptr) {
            FindAsset(asset)->dataBlock = c.data->data();
        }
        PrepareAsset(*FindAsset(asset));

        VVALPlayRequest request;
        request.sound = asset;
        int32_t voice = -1;
        ASSERT_EQ(VVAL_AudioPlay(&request, &voice), VVAL_OK);
        ASSERT_GT(voice, 400000);
        const int32_t source = FindVoice(voice)->Source();

        if (c.fails) {
            // The task fails on its first step; the tick ends the voice.
            ASSERT_TRUE(WaitFor([&] {
                VVAL_Tick();
                return FindVoice(voice) == nullptr;
            }));
            EXPECT_EQ(TakeLog().substr(0, 9), "2:Error: ");
            EXPECT_EQ(State(source), AL_STOPPED);
            ASSERT_EQ(VVAL_Tick(), VVAL_OK); // the stop reaches the end queue
        } else {
            // Both blocks of the sound reach the source, then it plays out.
            ASSERT_TRUE(WaitFor([&] {
                MixFloat(1);
                int32_t queued = 0;
                vvalGetSourcei(source, AL_BUFFERS_QUEUED, &queued);
                return queued == 2;
            }));
            double energy = 0;
            int32_t frames = 0;
            for (int i = 0; i < 100 && State(source) != AL_STOPPED; ++i) {
                for (float s : MixFloat(480)) {
                    energy += static_cast<double>(s) * s;
                }
                frames += 480;
            }
            EXPECT_EQ(State(source), AL_STOPPED);
            EXPECT_GE(frames, 11000);
            EXPECT_LE(frames, 12480);
            EXPECT_GT(energy / frames, 0.01);
            ASSERT_EQ(VVAL_Tick(), VVAL_OK);
            EXPECT_EQ(FindVoice(voice), nullptr);
            EXPECT_EQ(TakeLog(), "");
        }
        const std::vector<VVALPlaybackEndRecord> ends = TakeEnds();
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(ends[0].voiceId, voice);
        EXPECT_EQ(ends[0].assetId, asset);
        EXPECT_EQ(ends[0].stopped, c.fails ? 1 : 0);

        // The ended task is collected by the tick and its queue comes back.
        ASSERT_TRUE(WaitFor([&] {
            VVAL_Tick();
            return AudioManager_Get()->queues->AvailableCount() == 64;
        }));
        EXPECT_EQ(AudioManager_Get()->decoder->WorkerOf(voice), -1);
    }
    std::remove(path.c_str());
}

// The voice count changes while decoded sounds play, after they stopped and
// after a sync group's start failed part-way (its voices had taken queues
// but never played): every queue comes back to the pool, and sounds played
// afterwards play through with nothing logged.
TEST_F(AudioManagerAsyncTest, TheVoiceCountLeavesNoQueueHeldOrHandedOutTwice) {
    const std::vector<uint8_t> clip = oggclips::EncodeTone(24000, 48000, 1);
    const std::vector<uint8_t> dataBlock = oggclips::DataBlock(clip);
    const VVALAssetDescriptor music = {"music", nullptr, 102, 1.0f, 0, 0, 0.5f};
    int32_t packed = -1;
    ASSERT_EQ(VVAL_AddAsset(&music, &packed), VVAL_OK);
    FindAsset(packed)->dataBlock = dataBlock.data();
    PrepareAsset(*FindAsset(packed));
    using audiotest::FmtChunk;
    using audiotest::S16Bytes;
    const std::vector<uint8_t> image = audiotest::WavImage(
        {{"fmt ", FmtChunk(1, 1, 48000, 16)}, {"data", S16Bytes(std::vector<int16_t>(24000, 8000))}});
    std::vector<uint8_t> wavBlock;
    audiotest::PutU32(wavBlock, static_cast<uint32_t>(image.size()));
    wavBlock.insert(wavBlock.end(), image.begin(), image.end());
    const VVALAssetDescriptor effect = {"effect", nullptr, 101, 1.0f, 0, 0, 0.5f};
    int32_t wav = -1;
    ASSERT_EQ(VVAL_AddAsset(&effect, &wav), VVAL_OK);
    FindAsset(wav)->dataBlock = wavBlock.data();
    PrepareAsset(*FindAsset(wav));

    BufferQueuePool& pool = *AudioManager_Get()->queues;
    auto play = [](int32_t asset) {
        VVALPlayRequest request;
        request.sound = asset;
        int32_t voice = -1;
        EXPECT_EQ(VVAL_AudioPlay(&request, &voice), VVAL_OK);
        EXPECT_GT(voice, 400000);
        return voice;
    };
    auto allBack = [&] {
        return WaitFor([&] {
            MixFloat(480);
            VVAL_Tick();
            return pool.AvailableCount() == pool.Size();
        });
    };
    // Plays the voices to their ends: true when each source played, the
    // output was not silent and each voice ended on its own.
    auto playThrough = [&](const std::vector<int32_t>& voices) {
        std::vector<int32_t> sources;
        for (const int32_t v : voices) {
            sources.push_back(FindVoice(v)->Source());
        }
        std::vector<bool> played(sources.size(), false);
        double energy = 0;
        const bool ended = WaitFor([&] {
            bool all = true;
            for (size_t i = 0; i < sources.size(); ++i) {
                played[i] = played[i] || State(sources[i]) == AL_PLAYING;
                all = all && State(sources[i]) == AL_STOPPED;
            }
            for (const float x : MixFloat(480)) {
                energy += static_cast<double>(x) * x;
            }
            return all;
        });
        VVAL_Tick();
        bool heard = ended && energy > 1.0 && std::find(played.begin(), played.end(), false) == played.end();
        const std::vector<VVALPlaybackEndRecord> ends = TakeEnds();
        heard = heard && ends.size() == voices.size();
        for (const VVALPlaybackEndRecord& end : ends) {
            heard = heard && end.stopped == 0;
        }
        return heard;
    };

    // While two play: both end as stopped, and every queue is free again.
    const std::vector<int32_t> first = {play(packed), play(packed)};
    ASSERT_TRUE(WaitFor([&] {
        MixFloat(480);
        return State(FindVoice(first[1])->Source()) == AL_PLAYING;
    }));
    ASSERT_EQ(VVAL_EngineSetNumVoices(3), VVAL_OK);
    EXPECT_EQ(pool.Size(), 3);
    EXPECT_EQ(pool.AvailableCount(), 3);
    VVAL_Tick();
    EXPECT_EQ(TakeEnds().size(), 2u);

    // After three played out (the tasks not collected yet).
    const std::vector<int32_t> second = {play(packed), play(packed), play(packed)};
    EXPECT_TRUE(playThrough(second));
    ASSERT_EQ(VVAL_EngineSetNumVoices(2), VVAL_OK);
    EXPECT_EQ(pool.AvailableCount(), pool.Size());

    // A sync group of three tracks on two voices: the third finds no voice,
    // so the start gives back the two it took without playing them.
    int32_t group = -1;
    ASSERT_EQ(VVAL_SyncGroupCreate(false, &group), VVAL_OK);
    for (int i = 0; i < 3; ++i) {
        int32_t track = -1;
        ASSERT_EQ(VVAL_SyncGroupAddSound(group, packed, &track), VVAL_OK);
    }
    TakeLog();
    ASSERT_EQ(VVAL_SyncGroupPlay(group), VVAL_OK);
    EXPECT_EQ(TakeLog(), "2:Error: Failed to play sync group - could not acquire voice for channel\n");
    EXPECT_TRUE(allBack());
    ASSERT_EQ(VVAL_EngineSetNumVoices(1), VVAL_OK);
    EXPECT_EQ(pool.AvailableCount(), pool.Size());
    ASSERT_EQ(VVAL_EngineSetNumVoices(2), VVAL_OK);

    // Afterwards a plain sound and a decoded one on the remade sources play
    // through side by side.
    EXPECT_TRUE(playThrough({play(wav), play(packed)}));
    EXPECT_TRUE(allBack());
    EXPECT_EQ(TakeLog(), "4:Setting audio channel count to 1\n4:Setting audio channel count to 2\n");
}

} // namespace
