// The library manager with its real decoder threads: the pools it owns and
// their sizes against the voice count, and streamed and compressed sounds
// played through VVAL_AudioPlay, decoded by the workers, mixed on the manual
// device and ended by the tick. Run under ThreadSanitizer by
// scripts/tsan.sh async.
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

} // namespace
