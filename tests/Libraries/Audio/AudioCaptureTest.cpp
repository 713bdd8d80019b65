// Audio capture: packet conversion to 16-bit mono at 16,000 Hz, the capture
// ring's bounds, and the input entry points over a fake capture back end
// whose packets the test delivers as a stream thread would.
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "AudioTestSupport.h"
#include "Libraries/Audio/AudioCapture.h"

namespace {

// Endpoints by name; Open fails for names starting with '!'. The last opened
// stream's sink is kept for the test to deliver packets to.
class FakeCapture : public CaptureBackend {
public:
    std::vector<std::string> names;
    CaptureSink* sink = nullptr;
    int32_t openCount = 0;

    std::vector<std::string> DeviceNames() override { return names; }
    // The index is used unchecked; VVAL_InputStart refuses an index without an endpoint before it
    // gets here. A null return is how a back end reports that the device did not open.
    std::unique_ptr<CaptureStream> Open(int32_t index, int32_t rate, CaptureSink* to) override {
        if (names[static_cast<size_t>(index)][0] == '!') {
            return nullptr;
        }
        ++openCount;
        sink = to;
        auto stream = std::make_unique<CaptureStream>();
        stream->rate = rate;
        stream->channels = 1;
        stream->bits = 16;
        return stream;
    }
    // Needs an input that was started, because sink is null until Open has run. The format given
    // is already 16-bit mono at 16,000 Hz, so the samples reach the ring unchanged.
    void Deliver(const std::vector<int16_t>& samples) const {
        sink->OnPacket(samples.data(), static_cast<uint32_t>(samples.size()), 1, 16, 16000);
    }
};

std::string g_logged;
// Keeps only messages of level 2, without the level number that the shared CaptureLog puts in
// front, so the texts compared here begin with the message itself. Text beyond 2,047 characters is
// cut off.
void CaptureLog(int level, const char* format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (level == 2) {
        g_logged += text;
    }
}

class AudioCaptureTest : public audiotest::AudioLibraryTest {
protected:
    void SetUp() override {
        AudioLibraryTest::SetUp();
        VVAL_SetCaptureBackend(&m_fake);
        const VVALLoggingHook hook = {CaptureLog};
        VVAL_SetLoggingHook(&hook);
        g_logged.clear();
    }
    // The back end is removed only after the base class has torn down, so inputs still open at
    // that point have it to the end. m_fake is a member and so outlives both steps.
    void TearDown() override {
        AudioLibraryTest::TearDown();
        VVAL_SetCaptureBackend(nullptr);
        VVAL_SetLoggingHook(nullptr);
    }
    int32_t Start(int32_t index) {
        int32_t handle = -1;
        EXPECT_EQ(VVAL_InputStart(index, &handle), VVAL_OK) << VVAL_GetLastError();
        return handle;
    }
    FakeCapture m_fake;
};

TEST(AudioCaptureConversionTest, PacketsBecomeSixteenBitMonoAtSixteenKilohertz) {
    // Each frame holds its own index divided by 1000, so an output value tells which frame it was
    // taken from.
    std::vector<float> ramp(480);
    for (size_t i = 0; i < ramp.size(); ++i) {
        ramp[i] = static_cast<float>(i) / 1000.0f;
    }
    int16_t out[kCapturePacketSamples];

    // 48 kHz: every third frame; the packet's last converted sample is kept.
    EXPECT_EQ(ConvertCapturePacket(ramp.data(), 480, 1, 32, 48000, out), 160);
    EXPECT_EQ(out[1], static_cast<int16_t>(0.003f * 32767));
    // The last of the 160 samples comes from frame 159 * 3 = 477, hence 0.477.
    EXPECT_EQ(out[159], static_cast<int16_t>(0.477f * 32767));
    // 16 kHz float: one sample per frame.
    EXPECT_EQ(ConvertCapturePacket(ramp.data(), 100, 1, 32, 16000, out), 100);
    // Stereo averages the two channels.
    const float stereo[] = {0.5f, -0.25f, 1.0f, 1.0f};
    EXPECT_EQ(ConvertCapturePacket(stereo, 2, 2, 32, 16000, out), 2);
    // (0.5 - 0.25) / 2 = 0.125, and 0.125 * 32767 = 4095.875 is cut to 4095, not rounded.
    EXPECT_EQ(out[0], static_cast<int16_t>(0.125f * 32767));
    EXPECT_EQ(out[1], 32767);

    // The scale is 32767 on both sides, so -1.0 gives -32767 and only values below that reach
    // -32768, as -1.5 does by clamping. NaN has to be caught before the conversion, since turning
    // it into an integer is undefined in C++.
    struct Clamp {
        float in;
        int16_t out;
    } clamps[] = {
        {1.5f, 32767}, {-1.5f, -32768}, {-1.0f, -32767}, {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (const Clamp& c : clamps) {
        EXPECT_EQ(ConvertCapturePacket(&c.in, 1, 1, 32, 16000, out), 1);
        EXPECT_EQ(out[0], c.out) << c.in;
    }

    const int16_t pcm[] = {7, -8, 9};
    EXPECT_EQ(ConvertCapturePacket(pcm, 3, 1, 16, 44100, out), 3); // taken as it is
    EXPECT_EQ(out[2], 9);
    // A layout with no conversion gives -1, which sets it apart from the 0 of a packet that is too
    // long.
    EXPECT_EQ(ConvertCapturePacket(pcm, 1, 2, 16, 16000, out), -1); // no conversion for this layout
    // Packets that would give more than 2,048 samples deliver nothing.
    std::vector<float> big(1100, 0.5f);
    // At 8,000 Hz each frame stands for two samples, so 1,100 frames would give 2,200. The packet
    // is dropped whole rather than cut to the limit.
    EXPECT_EQ(ConvertCapturePacket(big.data(), 1100, 1, 32, 8000, out), 0);
    std::vector<int16_t> longPcm(2049, 1);
    EXPECT_EQ(ConvertCapturePacket(longPcm.data(), 2049, 1, 16, 16000, out), 0);
}

TEST(AudioCaptureRingTest, HoldsOneByteLessThanItsCapacityAndWraps) {
    CaptureRing ring(64000);
    std::vector<uint8_t> bytes(70000);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(i * 7);
    }
    // One byte stays unused, the usual way for a ring to tell full from empty. A write that does
    // not fit stores what it can and returns that count.
    EXPECT_EQ(ring.Write(bytes.data(), 70000), 63999);
    EXPECT_EQ(ring.Readable(), 63999);
    EXPECT_EQ(ring.Write(bytes.data(), 10), 0); // full: dropped
    std::vector<uint8_t> read(100, 0xEE);
    EXPECT_EQ(ring.Read(read.data(), 60), 60);
    EXPECT_EQ(read[59], bytes[59]);
    // The 0xEE fill shows that Read does not write past the 60 bytes asked for.
    EXPECT_EQ(read[60], 0xEE);
    // Wraps at the end.
    EXPECT_EQ(ring.Write(bytes.data() + 100, 60), 60);
    std::vector<uint8_t> all(64000);
    EXPECT_EQ(ring.Read(all.data(), 64000), 63999);
    // After the first read, 63,939 old bytes were left and 60 new ones followed, taken from 100 to
    // 159. The last of the 63,999 read is therefore bytes[159].
    EXPECT_EQ(all[63998], bytes[159]);
    EXPECT_EQ(ring.Read(all.data(), 5), 0);
    EXPECT_EQ(ring.Write(bytes.data(), -4), 0);
}

TEST_F(AudioCaptureTest, WithoutEndpointsThereIsNothingToStart) {
    const char* name = nullptr;
    EXPECT_EQ(VVAL_InputGetInfo(0, &name), VVAL_UNKNOWN_ID);
    EXPECT_STREQ(VVAL_GetLastError(), "Index did not map to an existing audio input device\n");
    int32_t handle = 0;
    EXPECT_EQ(VVAL_InputStart(0, &handle), VVAL_UNKNOWN_ID);
    // This text says "does not" where the one from VVAL_InputGetInfo says "did not"; both are
    // compared exactly.
    EXPECT_STREQ(VVAL_GetLastError(), "Index does not map to an existing audio input device\n");
    // There is no device 0 here either, so this result shows that the null check comes before the
    // index check.
    EXPECT_EQ(VVAL_InputGetInfo(0, nullptr), VVAL_NULL_ARGUMENT);
}

TEST_F(AudioCaptureTest, StartReadAndStop) {
    m_fake.names = {"Mic A", "Mic B"};
    const char* name = nullptr;
    EXPECT_EQ(VVAL_InputGetInfo(1, &name), VVAL_OK);
    EXPECT_STREQ(name, "Mic B");
    const int32_t handle = Start(1);
    int32_t count = 0;
    // Despite its name this counts the inputs that are open, not the audio channels of one.
    EXPECT_EQ(VVAL_InputGetChannelCount(&count), VVAL_OK);
    EXPECT_EQ(count, 1);
    int32_t again = -1;
    EXPECT_EQ(VVAL_InputStart(1, &again), VVAL_NOT_ALLOWED);
    EXPECT_STREQ(VVAL_GetLastError(), "Audio input device is already active\n");
    EXPECT_EQ(again, -1);

    m_fake.Deliver({10, 20, 30});
    int32_t bytes = 0;
    EXPECT_EQ(VVAL_InputGetAvailableBytes(handle, &bytes), VVAL_OK);
    EXPECT_EQ(bytes, 6);
    int16_t out[5] = {-1, -1, -1, -1, -1};
    // Refused sizes, odd or negative, take nothing out of the ring: the three samples are still
    // there for the read of 10 bytes.
    EXPECT_EQ(VVAL_InputRead(handle, out, 7), VVAL_OUT_OF_RANGE);
    EXPECT_STREQ(VVAL_GetLastError(), "Requested audio input data size must be a multiple of 2\n");
    EXPECT_EQ(VVAL_InputRead(handle, out, -2), VVAL_OUT_OF_RANGE);
    EXPECT_EQ(VVAL_InputRead(handle, out, 0), VVAL_OK);
    EXPECT_EQ(out[0], -1);
    // Asking for more than is there copies what the ring holds.
    EXPECT_EQ(VVAL_InputRead(handle, out, 10), VVAL_OK);
    EXPECT_EQ(out[0], 10);
    EXPECT_EQ(out[2], 30);
    // Only 6 of the 10 bytes were there, yet the call returned VVAL_OK and left the rest of the
    // array untouched. A caller learns how much is valid only by asking for the available bytes
    // first.
    EXPECT_EQ(out[3], -1);

    EXPECT_EQ(VVAL_InputStop(handle), VVAL_OK);
    EXPECT_EQ(VVAL_InputStop(handle), VVAL_UNKNOWN_ID);
    EXPECT_STREQ(VVAL_GetLastError(), "Handle did not map to an active audio input\n");
    EXPECT_EQ(VVAL_InputGetAvailableBytes(handle, &bytes), VVAL_UNKNOWN_ID);
    EXPECT_EQ(VVAL_InputRead(handle, out, 2), VVAL_UNKNOWN_ID);
    EXPECT_EQ(VVAL_InputGetChannelCount(&count), VVAL_OK);
    EXPECT_EQ(count, 0);
    // Started again: the closed handle is taken again.
    EXPECT_EQ(Start(1), handle);
}

// Devices are counted by enumerating them again; handles count up from 0 and
// closed ones are reused oldest first before the counter grows.
TEST_F(AudioCaptureTest, DevicesAreCountedAndHandlesReused) {
    int32_t devices = -1;
    EXPECT_EQ(VVAL_InputGetCount(&devices), VVAL_OK);
    EXPECT_EQ(devices, 0);
    EXPECT_EQ(VVAL_InputGetCount(nullptr), VVAL_NULL_ARGUMENT);
    m_fake.names = {"Mic A", "Mic B", "Mic C", "Mic D"};
    EXPECT_EQ(VVAL_InputGetCount(&devices), VVAL_OK);
    EXPECT_EQ(devices, 4);

    EXPECT_EQ(Start(0), 0);
    EXPECT_EQ(Start(1), 1);
    EXPECT_EQ(Start(2), 2);
    EXPECT_EQ(VVAL_InputStop(1), VVAL_OK);
    EXPECT_EQ(VVAL_InputStop(0), VVAL_OK);
    // A handle is not a device index. Handle 1 was closed first, so device 3 gets it, device 0
    // then gets handle 0, and with none left to reuse device 1 gets the next new one, 3.
    EXPECT_EQ(Start(3), 1);
    EXPECT_EQ(Start(0), 0);
    EXPECT_EQ(Start(1), 3);
    int32_t open = 0;
    EXPECT_EQ(VVAL_InputGetChannelCount(&open), VVAL_OK);
    EXPECT_EQ(open, 4);
}

TEST_F(AudioCaptureTest, ADeviceThatDoesNotOpenIsNotKept) {
    m_fake.names = {"!broken"};
    int32_t handle = 0;
    EXPECT_EQ(VVAL_InputStart(0, &handle), VVAL_FAILED);
    EXPECT_STREQ(VVAL_GetLastError(), "Failed to open audio input device\n");
    // The log names the device, while the last error is a general text; a failed start sets both.
    EXPECT_EQ(g_logged, "Error: Unable to open audio input device '!broken'\n");
    int32_t count = -1;
    EXPECT_EQ(VVAL_InputGetChannelCount(&count), VVAL_OK);
    EXPECT_EQ(count, 0);
}

TEST_F(AudioCaptureTest, UnhandledFormatsDeliverNothingAndQuitStopsInputs) {
    m_fake.names = {"Mic"};
    const int32_t handle = Start(0);
    const int16_t stereo[] = {1, 2, 3, 4};
    // Goes to the sink directly because Deliver sends mono only. The packet is reported in the log
    // and adds no bytes to the ring.
    m_fake.sink->OnPacket(stereo, 2, 2, 16, 16000);
    EXPECT_EQ(g_logged, "Unhandled input format : 2 channels, 16 bits per sample\n");
    int32_t bytes = -1;
    EXPECT_EQ(VVAL_InputGetAvailableBytes(handle, &bytes), VVAL_OK);
    EXPECT_EQ(bytes, 0);
    // A packet of silence still fills the ring.
    m_fake.sink->OnPacket(nullptr, 4, 1, 16, 16000);
    EXPECT_EQ(VVAL_InputGetAvailableBytes(handle, &bytes), VVAL_OK);
    EXPECT_EQ(bytes, 8);

    VVAL_Quit();
    int32_t count = -1;
    EXPECT_EQ(VVAL_InputGetChannelCount(&count), VVAL_OK);
    EXPECT_EQ(count, 0);
    // Starts the library again so that TearDown finds it running, as after SetUp.
    StartLibrary(0x10011);
}

} // namespace

namespace {

// SDL's disk driver captures from a file of raw samples in the format the
// device was opened with (32-bit float mono here).
TEST(AudioCaptureSdlTest, TheDiskDriverDeliversItsFileAsSixteenBitSamples) {
    // A name of this process's own: several test runs may share the folder.
    const std::string path =
        ::testing::TempDir() + "audio_disk_capture_" + std::to_string(static_cast<long>(getpid())) + ".raw";
    {
        std::vector<float> input(16000, 0.25f);
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(input.data(), sizeof(float), input.size(), file);
        std::fclose(file);
    }
    const audiotest::ScopedEnv driver("SDL_AUDIODRIVER", "disk");
    const audiotest::ScopedEnv file("SDL_DISKAUDIOFILEIN", path.c_str());
    const audiotest::ScopedEnv delay("SDL_DISKAUDIODELAY", "0");
    const std::vector<std::string> names = SdlCaptureBackend().DeviceNames();
    ASSERT_FALSE(names.empty());

    VVAL_SetNoAudio(true);
    ASSERT_EQ(VVAL_Init(), VVAL_OK);
    int32_t handle = -1;
    ASSERT_EQ(VVAL_InputStart(0, &handle), VVAL_OK) << VVAL_GetLastError();
    // The device thread fills the ring when it is scheduled; on a busy machine
    // that can take seconds, so the wait is only a guard against a hang.
    int32_t bytes = 0;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (bytes < 2000 && std::chrono::steady_clock::now() < giveUp) {
        ASSERT_EQ(VVAL_InputGetAvailableBytes(handle, &bytes), VVAL_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_GE(bytes, 2000);
    std::vector<int16_t> samples(1000);
    ASSERT_EQ(VVAL_InputRead(handle, samples.data(), 2000), VVAL_OK);
    // Until the capturing flag was set the device delivered silence.
    size_t loud = 0;
    for (int16_t s : samples) {
        EXPECT_TRUE(s == 0 || s == static_cast<int16_t>(0.25f * 32767)) << s;
        loud += s != 0 ? 1 : 0;
    }
    EXPECT_GT(loud, 0u);
    EXPECT_EQ(VVAL_InputStop(handle), VVAL_OK);
    VVAL_Quit();
    VVAL_SetNoAudio(false);
    std::remove(path.c_str());
}

} // namespace
