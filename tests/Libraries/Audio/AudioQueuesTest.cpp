// Play queues: buffers queued on one voice play in order, each played one is
// freed at the next tick with an event (when the queue raises events),
// freeing a queue reports the buffers still queued, and a queue whose voice
// fades out reserves a new voice.
#include <algorithm>
#include <string>
#include <vector>

#include "AudioTestSupport.h"

namespace {

using audiotest::TakeLog;

constexpr int32_t kFrames = 480;

class AudioQueuesTest : public audiotest::LoggedLibraryTest {
protected:
    void SetUp() override {
        LoggedLibraryTest::SetUp();
        // Three buffers of 480 mono 16-bit frames each.
        for (int i = 0; i < 3; ++i) {
            buffers_.emplace_back(static_cast<size_t>(kFrames), static_cast<int16_t>(1000 * (i + 1)));
        }
    }
    static int32_t Create(bool events) {
        int32_t queue = -1;
        EXPECT_EQ(VVAL_QueueCreate(2, 48000, 0, events, &queue), VVAL_OK);
        return queue;
    }
    // Queues buffer i (game buffer 11 + i); the queue's voice.
    int32_t Queue(int32_t queue, int i) {
        int32_t voice = -1;
        EXPECT_EQ(
            VVAL_QueueBuffer(queue, buffers_[static_cast<size_t>(i)].data(), 11 + i, 0, kFrames * 2, &voice),
            VVAL_OK)
            << VVAL_GetLastError();
        return voice;
    }
    static int32_t Play(int32_t queue) {
        VVALPlayRequest request;
        request.sound = queue;
        int32_t voice = -1;
        EXPECT_EQ(VVAL_AudioPlay(&request, &voice), VVAL_OK);
        return voice;
    }
    static int32_t Buffers(int32_t queue) {
        int32_t count = -1;
        EXPECT_EQ(VVAL_QueueGetNumBuffers(queue, &count), VVAL_OK);
        return count;
    }
    static std::vector<VVALQueueEvent> Events() {
        int32_t count = -1;
        EXPECT_EQ(VVAL_QueueGetNumEvents(&count), VVAL_OK);
        std::vector<VVALQueueEvent> events(static_cast<size_t>(count));
        EXPECT_EQ(VVAL_QueuePopEvent(events.data()), VVAL_OK);
        EXPECT_EQ(VVAL_QueueGetNumEvents(&count), VVAL_OK);
        EXPECT_EQ(count, 0);
        return events;
    }
    static bool BufferSoundLives(int32_t id) {
        float duration = 0;
        return VVAL_AudioGetDuration(id, &duration) == VVAL_OK;
    }
    std::vector<std::vector<int16_t>> buffers_;
};

// Three buffers played in order: each is freed by the first tick after it has
// played; a queue with events reports them in order with shutdown 0.
TEST_F(AudioQueuesTest, PlayedBuffersAreReapedInOrder) {
    for (const bool events : {true, false}) {
        SCOPED_TRACE(events);
        const int32_t queue = Create(events);
        EXPECT_EQ(TakeLog(), "5:create queue " + std::to_string(queue) + "\n");
        EXPECT_EQ(Buffers(queue), 0);
        const int32_t reserved = Queue(queue, 0);
        ASSERT_GT(reserved, 400000);
        EXPECT_EQ(Queue(queue, 1), reserved);
        EXPECT_EQ(Queue(queue, 2), reserved);
        EXPECT_EQ(Buffers(queue), 3);
        ASSERT_GT(Play(queue), 400000);

        std::vector<VVALQueueEvent> got;
        std::vector<float> peaks;
        for (int i = 0; i < 3; ++i) {
            float peak = 0;
            for (const float s : MixFloat(kFrames)) {
                peak = std::max(peak, s);
            }
            peaks.push_back(peak);
            ASSERT_EQ(VVAL_Tick(), VVAL_OK);
            EXPECT_EQ(Buffers(queue), 2 - i);
            // The played buffer's sound is gone; the next one's is not.
            EXPECT_FALSE(BufferSoundLives(100000 + i));
            if (i < 2) {
                EXPECT_TRUE(BufferSoundLives(100000 + i + 1));
            }
            for (const VVALQueueEvent& e : Events()) {
                got.push_back(e);
            }
            EXPECT_EQ(got.size(), events ? static_cast<size_t>(i + 1) : 0u);
        }
        // The buffers played in the order they were queued.
        EXPECT_GT(peaks[0], 0.0f);
        EXPECT_GT(peaks[1], peaks[0] * 1.5f);
        EXPECT_GT(peaks[2], peaks[1] * 1.2f);
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].queueId, queue);
            EXPECT_EQ(got[i].gameBufferId, 11 + static_cast<int32_t>(i));
            EXPECT_EQ(got[i].shutdown, 0);
        }
        ASSERT_EQ(VVAL_QueueFree(queue), VVAL_OK);
        EXPECT_TRUE(Events().empty());
    }
}

TEST_F(AudioQueuesTest, FreeingReportsTheBuffersStillQueued) {
    const int32_t queue = Create(true);
    const int32_t voice = Queue(queue, 0);
    Queue(queue, 1);
    Queue(queue, 2);
    Play(queue);
    MixFloat(kFrames);
    ASSERT_EQ(VVAL_Tick(), VVAL_OK);
    ASSERT_EQ(Events().size(), 1u);

    ASSERT_EQ(VVAL_QueueFree(queue), VVAL_OK);
    EXPECT_EQ(VVAL_QueuePopEvent(nullptr), VVAL_NULL_ARGUMENT);
    const std::vector<VVALQueueEvent> events = Events();
    ASSERT_EQ(events.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(events[i].queueId, queue);
        EXPECT_EQ(events[i].gameBufferId, 12 + static_cast<int32_t>(i));
        EXPECT_EQ(events[i].shutdown, 1);
    }
    EXPECT_FALSE(BufferSoundLives(100001));
    EXPECT_FALSE(BufferSoundLives(100002));
    EXPECT_EQ(FindVoice(voice), nullptr);
    // The queue is gone; its slot serves the next queue.
    int32_t count = -1;
    EXPECT_EQ(VVAL_QueueGetNumBuffers(queue, &count), VVAL_UNKNOWN_ID);
    EXPECT_EQ(VVAL_QueueFree(queue), VVAL_UNKNOWN_ID);
    EXPECT_STREQ(VVAL_GetLastError(), "Index did not map to an existing audio queue\n");
    EXPECT_EQ(Create(true), queue);
}

TEST_F(AudioQueuesTest, QueueingOnAFadingVoiceReservesANewOne) {
    const int32_t queue = Create(true);
    const int32_t first = Queue(queue, 0);
    ASSERT_EQ(Play(queue), first + 1); // a play sets the voice up again
    MixFloat(10);
    ASSERT_EQ(VVAL_AudioStop(first + 1), VVAL_OK);
    ASSERT_EQ(VoiceTable().size(), 1u);
    ASSERT_TRUE(VoiceTable()[0]->stopping);

    const int32_t second = Queue(queue, 1);
    EXPECT_GT(second, first + 1);
    EXPECT_EQ(FindQueueVoice(queue)->voiceId, second);
    EXPECT_EQ(Buffers(queue), 1);
}

TEST_F(AudioQueuesTest, FailuresCreateNothing) {
    int32_t id = -1;
    EXPECT_EQ(VVAL_QueueCreate(2, 48000, 0, true, nullptr), VVAL_NULL_ARGUMENT);
    EXPECT_EQ(VVAL_QueueGetNumEvents(nullptr), VVAL_NULL_ARGUMENT);
    EXPECT_EQ(VVAL_QueuePopEvent(nullptr), VVAL_OK); // nothing waits
    EXPECT_EQ(VVAL_QueueGetNumBuffers(200000, nullptr), VVAL_NULL_ARGUMENT);
    EXPECT_EQ(VVAL_QueueBuffer(200000, buffers_[0].data(), 1, 0, 960, nullptr), VVAL_NULL_ARGUMENT);
    // An unknown queue makes no buffer sound.
    EXPECT_EQ(VVAL_QueueBuffer(200000, buffers_[0].data(), 1, 0, 960, &id), VVAL_UNKNOWN_ID);
    EXPECT_STREQ(VVAL_GetLastError(), "Index did not map to an existing audio queue\n");
    EXPECT_EQ(VVAL_QueueGetNumBuffers(200000, &id), VVAL_UNKNOWN_ID);
    // Three bytes are no whole 16-bit frame.
    const int32_t queue = Create(true);
    EXPECT_EQ(VVAL_QueueBuffer(queue, buffers_[0].data(), 1, 0, 3, &id), VVAL_FAILED);
    EXPECT_STREQ(VVAL_GetLastError(), "Failed to create a buffer sound from a given buffer\n");
    EXPECT_EQ(Buffers(queue), 0);
    EXPECT_EQ(VVAL_BufferSoundCreate(buffers_[0].data(), 1, 2, 48000, 0, 960, 0, &id), VVAL_OK);
    EXPECT_EQ(id, 100000);
}

} // namespace
