// Output devices: SDL's device through its disk driver (the file holds what
// the mixer produced), the fall-back to the null device when SDL cannot
// open one, and the re-open after a device change.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "AudioTestSupport.h"

namespace {

// Gives up after 2000 rounds of 5 ms, so a sound that never ends fails the test after roughly ten
// seconds instead of hanging it. The first event popped is taken whichever voice it belongs to, so
// callers check voiceId themselves.
bool WaitForEnd(VVALPlaybackEndRecord& record) {
    for (int i = 0; i < 2000; ++i) {
        VVAL_Tick();
        if (VVAL_PopEndOfPlaybackEvent(&record) == VVAL_OK) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Plays a mono float buffer on a new source and registers its end.
int32_t PlayRegistered(const std::vector<float>& samples, int32_t rate, int32_t voiceId) {
    int32_t buffer = 0;
    vvalGenBuffers(1, &buffer);
    vvalBufferData(buffer, 0x10010, samples.data(), static_cast<int32_t>(samples.size() * sizeof(float)),
                   rate);
    int32_t source = 0;
    vvalGenSources(1, &source);
    vvalSourcei(source, AL_NO_PANNING, 1);
    vvalSourcei(source, AL_BUFFER, buffer);
    ALContext* context = ALContext_GetCurrent();
    // Held across both the play and the registration, so that no other holder of the lock can find
    // the source started while its end is still unregistered.
    VVALGuard guard(context->lock);
    vvalSourcePlay(source);
    VVAL_GetEndQueue()->Register(source, context->FindSource(source)->serial, voiceId, 0);
    return source;
}

int g_opened = 0;
// Each call hands out a new device and counts it, so g_opened tells how often the library asked
// for one. The caller owns the result.
ALCdevice* CountingManualDevice() {
    ++g_opened;
    auto* device = new ManualDevice();
    device->format = 0x10011;
    SetUpPanning(*device);
    return device;
}

} // namespace

TEST(AudioOutputDeviceTest, DiskDriverFileHoldsTheTone) {
    const std::string path = ::testing::TempDir() + "audio_disk_output.raw";
    std::remove(path.c_str());
    // The variables must be in place before VVAL_Init, because SDL picks its driver when audio
    // starts. A delay of 0 removes the driver's wait between writes.
    audiotest::ScopedEnv driver("SDL_AUDIODRIVER", "disk");
    audiotest::ScopedEnv file("SDL_DISKAUDIOFILE", path.c_str());
    audiotest::ScopedEnv delay("SDL_DISKAUDIODELAY", "0");
    testing::internal::CaptureStdout();
    ASSERT_EQ(VVAL_Init(), VVAL_OK);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log.find("Falling back"), std::string::npos) << log;
    int32_t rate = 0;
    ASSERT_EQ(VVAL_EngineGetSampleRate(&rate), VVAL_OK);
    // 12,000 samples, a quarter of a second: 250 periods of 48 samples each.
    std::vector<float> tone(48000 / 4);
    for (size_t i = 0; i < tone.size(); ++i) {
        tone[i] = 0.5f * static_cast<float>(
                             std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / 48000));
    }
    PlayRegistered(tone, 48000, 400500);
    VVALPlaybackEndRecord record{};
    ASSERT_TRUE(WaitForEnd(record));
    EXPECT_EQ(record.voiceId, 400500);
    // Shutting down comes before reading, so that the device is done with the file.
    VVAL_Quit();

    std::ifstream in(path, std::ios::binary);
    std::vector<float> samples;
    float v = 0;
    while (in.read(reinterpret_cast<char*>(&v), sizeof v)) {
        samples.push_back(v);
    }
    // Left channel: count the upward zero crossings over the loud part.
    size_t first = 0;
    // Skips the leading silence. Frames are interleaved stereo floats, so frame f has its left
    // sample at f * 2.
    while (first + 1 < samples.size() / 2 && std::fabs(samples[first * 2]) < 0.05f) {
        ++first;
    }
    size_t last = first;
    size_t crossings = 0;
    size_t firstCrossing = 0;
    size_t lastCrossing = 0;
    float peak = 0;
    // Looks at a fifth of a second at most, less than the tone's quarter, so the silence after the
    // tone stays out of the count.
    for (size_t f = first + 1; f < samples.size() / 2 && f < first + static_cast<size_t>(rate) / 5; ++f) {
        const float a = samples[(f - 1) * 2];
        const float b = samples[f * 2];
        peak = std::max(peak, b);
        if (a < 0 && b >= 0) {
            if (crossings == 0) {
                firstCrossing = f;
            }
            lastCrossing = f;
            ++crossings;
        }
        last = f;
    }
    ASSERT_GT(crossings, 10u) << "samples " << samples.size();
    // n crossings enclose n - 1 periods: 200 crossings lying 9,552 frames apart at 48,000 Hz give
    // 199 * 48,000 / 9,552 = 1,000 Hz. The assertion above also keeps the divisor from being zero.
    const double frequency =
        static_cast<double>(crossings - 1) * rate / static_cast<double>(lastCrossing - firstCrossing);
    EXPECT_NEAR(frequency, 1000.0, 10.0);
    EXPECT_NEAR(peak, 0.5f, 0.02f);
    EXPECT_GT(last, first);
    std::remove(path.c_str());
}

TEST(AudioOutputDeviceTest, UnopenableDeviceFallsBackToTheNullDevice) {
    audiotest::ScopedEnv driver("SDL_AUDIODRIVER", "no_such_driver");
    testing::internal::CaptureStdout();
    ASSERT_EQ(VVAL_Init(), VVAL_OK);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Warning: Could not initialize audio output device. Falling back to dummy device.\n"
                       "Note: No audio will be heard.\n"),
              std::string::npos)
        << log;
    const std::vector<float> sound(2400, 0.25f); // 50 ms
    PlayRegistered(sound, 48000, 400600);
    VVALPlaybackEndRecord record{};
    // The null device must still consume the sound, or its end would never be reported.
    ASSERT_TRUE(WaitForEnd(record));
    EXPECT_EQ(record.voiceId, 400600);
    VVAL_Quit();
}

TEST(AudioOutputDeviceTest, NoAudioUsesTheNullDeviceQuietly) {
    VVAL_SetNoAudio(true);
    testing::internal::CaptureStdout();
    ASSERT_EQ(VVAL_Init(), VVAL_OK);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    int32_t rate = 0;
    EXPECT_EQ(VVAL_EngineGetSampleRate(&rate), VVAL_OK);
    EXPECT_EQ(rate, 48000);
    VVAL_Quit();
    VVAL_SetNoAudio(false);
}

TEST(AudioOutputDeviceTest, DeviceChangeReopensAndFreesTheOldDevice) {
    g_opened = 0;
    VVAL_SetDeviceFactory(CountingManualDevice);
    ASSERT_EQ(VVAL_Init(), VVAL_OK);
    // Kept as a pointer only. After the re-open it must not be dereferenced, and comparing it with
    // the new device would prove little, since the allocator may reuse the address.
    ALCdevice* first = ALContext_GetCurrent()->device;
    VVAL_Tick();
    EXPECT_EQ(g_opened, 1);
    // The test expects the signalled change to be acted on by the next tick, and by that one
    // alone.
    VVAL_SignalDeviceChange();
    VVAL_Tick();
    EXPECT_EQ(g_opened, 2);
    EXPECT_NE(ALContext_GetCurrent()->device, nullptr);
    (void)first; // freed: the leak check of the sanitizer build sees it
    VVAL_Tick();
    EXPECT_EQ(g_opened, 2) << "one change, one re-open";
    VVAL_Quit();
    VVAL_SetDeviceFactory(nullptr);
}
