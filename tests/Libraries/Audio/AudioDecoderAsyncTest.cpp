// The decoder pool's four threads against the library's thread: tasks
// spread over the workers, messages reach tasks that have not run yet, the
// library's thread mixes while the workers decode, and finished tasks are
// rejected, then unknown, once collected. Run under ThreadSanitizer by
// scripts/tsan.sh async.
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AudioTestSupport.h"
#include "Libraries/Audio/VVALStream.h"
#include "OggClips.h"

namespace {

std::mutex g_linesLock;
std::vector<std::string> g_lines;
void KeepLine(int level, const char* format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::lock_guard<std::mutex> guard(g_linesLock);
    g_lines.push_back(std::to_string(level) + ":" + text);
}

std::vector<std::string> TakeLines() {
    std::lock_guard<std::mutex> guard(g_linesLock);
    std::vector<std::string> lines;
    lines.swap(g_lines);
    return lines;
}

using audiotest::WaitFor;

class AudioDecoderAsyncTest : public audiotest::AudioLibraryTest {
protected:
    void SetUp() override {
        AudioLibraryTest::SetUp();
        const VVALLoggingHook hook = {KeepLine};
        ASSERT_EQ(VVAL_SetLoggingHook(&hook), VVAL_OK);
        TakeLines();
        clip_ = oggclips::DataBlock(oggclips::EncodeTone(96000, 48000, 2));
        const VVALAssetDescriptor d = {"music", nullptr, 102, 1.0f, 0, 0, 2.0f};
        int32_t id = -1;
        ASSERT_EQ(VVAL_AddAsset(&d, &id), VVAL_OK);
        asset_ = FindAsset(id);
        asset_->dataBlock = clip_.data();
        PrepareAsset(*asset_);
    }
    void TearDown() override {
        AudioLibraryTest::TearDown();
        VVAL_SetLoggingHook(nullptr);
    }
    // Starts a decoded voice: a streaming source fed by a task in the pool.
    int32_t StartVoice(DecoderPool& decoders, BufferQueuePool& queues, int32_t voiceId, bool loop = false,
                       double offset = -1) {
        const int32_t source = NewSource();
        vvalSourcei(source, AL_SOURCE_TYPE, AL_STREAMING);
        decoders.AddTask(CreateDecodingTask(queues, *asset_, {voiceId, source, loop, 0, 0, offset}));
        vvalSourcePlay(source);
        return source;
    }

    std::vector<uint8_t> clip_;
    AudioAsset* asset_ = nullptr;
};

TEST_F(AudioDecoderAsyncTest, TasksSpreadOverFourWorkersAndEndWhenTheirSourcesStop) {
    BufferQueuePool queues(64);
    std::vector<int32_t> sources;
    {
        DecoderPool decoders;
        EXPECT_EQ(decoders.WorkerCount(), 4);
        for (int32_t v = 0; v < 5; ++v) {
            sources.push_back(StartVoice(decoders, queues, 400001 + v));
        }
        // The fewest tasks first, the first of equals: 1, 2, 3, 4, 1.
        const int32_t expected[] = {0, 1, 2, 3, 0};
        for (int32_t v = 0; v < 5; ++v) {
            EXPECT_EQ(decoders.WorkerOf(400001 + v), expected[v]) << v;
        }
        // A sixth goes to the second worker.
        sources.push_back(StartVoice(decoders, queues, 400006));
        EXPECT_EQ(decoders.WorkerOf(400006), 1);

        // Stopping a source ends its task, which waits for collection:
        // messages to it are rejected, and once collected it is unknown.
        vvalSourceForceStop(sources[0]);
        ASSERT_TRUE(WaitFor([&] { return decoders.FinishedCount() == 1; }));
        decoders.PostMessage(400001, {DecoderMessage::kPosition, 0.5});
        std::vector<std::unique_ptr<DecodingTask>> ended;
        decoders.CollectFinished(ended);
        ASSERT_EQ(ended.size(), 1u);
        EXPECT_EQ(ended[0]->VoiceId(), 400001);
        EXPECT_EQ(ended[0]->GetState(), DecodingTask::kFinished);
        decoders.PostMessage(400001, {DecoderMessage::kPosition, 0.5});
        decoders.PostMessage(123, {DecoderMessage::kStop, 0});
        EXPECT_EQ(TakeLines(),
                  (std::vector<std::string>{
                      "3:Warning: Message for sound with id 400001 was rejected as it has finished "
                      "and is waiting to deinitialise\n",
                      "2:Error: Could not find decoding task for sound with id 400001\n",
                      "2:Error: Could not find decoding task for sound with id 123\n"}));
        const int32_t available = queues.AvailableCount();
        ended.clear();
        EXPECT_EQ(queues.AvailableCount(), available + 1);
        // Stopping the workers destroys the tasks they still run.
    }
    for (int32_t source : sources) {
        vvalSourceForceStop(source);
    }
    EXPECT_EQ(queues.AvailableCount(), 64);
}

TEST_F(AudioDecoderAsyncTest, MixingWhileWorkersDecode) {
    BufferQueuePool queues(8);
    DecoderPool decoders;
    // A message sent at once reaches the task after its first four: the
    // voice starts at 1.5 s.
    const int32_t late = StartVoice(decoders, queues, 400100);
    decoders.PostMessage(400100, {DecoderMessage::kPosition, 1.5});
    std::vector<int32_t> sources = {late};
    for (int32_t v = 1; v < 8; ++v) {
        sources.push_back(StartVoice(decoders, queues, 400100 + v, v % 2 == 0, 0.1 * v));
    }
    // Wait for the first block of the late voice, then play 10 ms of it.
    ASSERT_TRUE(WaitFor([&] {
        MixFloat(1);
        int32_t queued = 0;
        vvalGetSourcei(late, AL_BUFFERS_QUEUED, &queued);
        return queued > 0;
    }));
    float seconds = 0;
    vvalGetSourcef(late, AL_SEC_OFFSET, &seconds);
    EXPECT_NEAR(seconds, 1.5, 1.0 / 48000 + 1e-6);

    // Mix about a second of sound in 10 ms blocks while the workers refill
    // the queues, moving positions and loops from this thread meanwhile. The
    // mixing runs faster than the sound plays, so a voice may run dry and
    // stop (its task then ends and rejects later messages).
    for (int block = 0; block < 100; ++block) {
        MixFloat(480);
        if (block % 10 == 5) {
            const int32_t voice = 400101 + block % 7;
            decoders.PostMessage(voice, {DecoderMessage::kLoop, 1.0});
            decoders.PostMessage(voice, {DecoderMessage::kPosition, 0.25});
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (int32_t source : sources) {
        vvalSourceForceStop(source);
    }
    std::vector<std::unique_ptr<DecodingTask>> ended;
    ASSERT_TRUE(WaitFor([&] {
        decoders.CollectFinished(ended);
        return ended.size() == sources.size();
    }));
    for (const auto& task : ended) {
        EXPECT_EQ(task->GetState(), DecodingTask::kFinished) << task->VoiceId();
    }
    ended.clear();
    EXPECT_EQ(queues.AvailableCount(), 8);
    for (const std::string& line : TakeLines()) {
        EXPECT_EQ(line.find("3:Warning: Message for sound with id "), 0u) << line;
    }
}

// Unpaced, the workers decode as fast as this thread gives the blocks back:
// every stream's blocks hold the whole clip's samples, in order, exactly as
// decoding it at once gives them.
TEST_F(AudioDecoderAsyncTest, UnpacedWorkersDecodeEveryStreamWhole) {
    const std::vector<uint8_t> clip = oggclips::EncodeTone(96000, 48000, 2);
    std::vector<uint8_t> expected;
    {
        const std::unique_ptr<StreamBuffer> whole =
            DecodeWholeStream(clip.data(), static_cast<int64_t>(clip.size()));
        ASSERT_NE(whole, nullptr);
        expected.assign(whole->GetData(), whole->GetData() + whole->GetUsedBytes());
        VVAL_Free(whole->GetData());
    }
    const uint64_t length = expected.size();

    constexpr int32_t kStreams = 6;
    BufferQueuePool queues(kStreams);
    DecoderPool decoders;
    decoders.SetPacing(DecoderPool::Pacing::Unpaced);
    std::vector<BufferQueue*> held;
    for (int32_t i = 0; i < kStreams; ++i) {
        BufferQueue* queue = queues.Acquire();
        queue->AddHolder();
        decoders.AddTask(std::make_unique<DecodingTask>(
            MakeVorbisMemoryStream(clip.data(), static_cast<int64_t>(clip.size())), queue, 500 + i));
        held.push_back(queue);
    }
    std::vector<std::vector<uint8_t>> decoded(kStreams);
    ASSERT_TRUE(WaitFor([&] {
        bool all = true;
        for (int32_t i = 0; i < kStreams; ++i) {
            while (StreamBuffer* block = held[i]->TakeFilled()) {
                decoded[i].insert(decoded[i].end(), block->GetData(),
                                  block->GetData() + block->GetUsedBytes());
                held[i]->Recycle(block->GetBufferId());
                decoders.Wake();
            }
            all = all && decoded[i].size() >= length;
        }
        return all;
    }));
    for (int32_t i = 0; i < kStreams; ++i) {
        ASSERT_EQ(decoded[i].size(), length) << i;
        EXPECT_EQ(decoded[i], expected) << i;
        held[i]->ReleaseHolder();
    }
    decoders.Wake();
    std::vector<std::unique_ptr<DecodingTask>> ended;
    ASSERT_TRUE(WaitFor([&] {
        decoders.CollectFinished(ended);
        return ended.size() == static_cast<size_t>(kStreams);
    }));
    for (const auto& task : ended) {
        EXPECT_EQ(task->GetState(), DecodingTask::kFinished) << task->VoiceId();
    }
}

} // namespace
