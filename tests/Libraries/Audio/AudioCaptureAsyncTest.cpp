// Audio capture across threads: a stream thread delivers packets while the
// main thread polls and reads the input; every sample arrives once, in order.
#include <thread>
#include <vector>

#include "AudioTestSupport.h"
#include "Libraries/Audio/AudioCapture.h"

namespace {

// A back end with one microphone. Open keeps the sink, so the stream thread may start only after
// VVAL_InputStart has succeeded.
class OneEndpoint : public CaptureBackend {
public:
    CaptureSink* sink = nullptr;
    std::vector<std::string> DeviceNames() override { return {"Mic"}; }
    std::unique_ptr<CaptureStream> Open(int32_t, int32_t rate, CaptureSink* to) override {
        sink = to;
        auto stream = std::make_unique<CaptureStream>();
        stream->rate = rate;
        stream->channels = 1;
        stream->bits = 16;
        return stream;
    }
};

class AudioCaptureAsyncTest : public audiotest::AudioLibraryTest {};

TEST_F(AudioCaptureAsyncTest, SamplesWrittenByTheStreamThreadAreReadOnceInOrder) {
    OneEndpoint backend;
    VVAL_SetCaptureBackend(&backend);
    int32_t handle = -1;
    ASSERT_EQ(VVAL_InputStart(0, &handle), VVAL_OK);
    constexpr int kPackets = 300;
    constexpr int kPacketSamples = 100; // 30,000 samples: the ring never fills
    std::thread stream([&] {
        std::vector<int16_t> packet(kPacketSamples);
        for (int p = 0; p < kPackets; ++p) {
            for (int i = 0; i < kPacketSamples; ++i) {
                // Each sample holds its own position. The last is 299 * 100 + 99 = 29,999, which
                // fits in 16 bits, so no two are alike and a lost, repeated or swapped one shows
                // in the final check.
                packet[static_cast<size_t>(i)] = static_cast<int16_t>(p * kPacketSamples + i);
            }
            backend.sink->OnPacket(packet.data(), kPacketSamples, 1, 16, 16000);
        }
    });
    std::vector<int16_t> received;
    while (received.size() < static_cast<size_t>(kPackets * kPacketSamples)) {
        int32_t bytes = 0;
        ASSERT_EQ(VVAL_InputGetAvailableBytes(handle, &bytes), VVAL_OK);
        if (bytes == 0) {
            std::this_thread::yield();
            continue;
        }
        // Sizes are in bytes and a sample takes two. Only this thread reads, so the bytes reported
        // are still there for VVAL_InputRead.
        std::vector<int16_t> chunk(static_cast<size_t>(bytes / 2));
        ASSERT_EQ(VVAL_InputRead(handle, chunk.data(), bytes), VVAL_OK);
        received.insert(received.end(), chunk.begin(), chunk.end());
    }
    // The thread must be finished before the input is stopped, since until then it may still call
    // the sink.
    stream.join();
    for (size_t i = 0; i < received.size(); ++i) {
        ASSERT_EQ(received[i], static_cast<int16_t>(i)) << i;
    }
    EXPECT_EQ(VVAL_InputStop(handle), VVAL_OK);
    // The back end is a local object, so the library must let go of it before it is destroyed.
    VVAL_SetCaptureBackend(nullptr);
}

} // namespace
