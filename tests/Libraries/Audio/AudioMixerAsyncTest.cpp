// The null device's mixing thread against the main thread: sources played,
// stopped and deleted while the thread mixes, and a short sound that ends
// on its own (run under ThreadSanitizer by scripts/tsan.sh async).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "Libraries/Audio/VVALInternal.h"

namespace {

uint32_t SerialOf(int32_t source) {
    ALContext* context = ALContext_GetCurrent();
    VVALGuard guard(context->lock);
    return context->FindSource(source)->serial;
}

// Ticks until the end-of-playback queue gives a record (bounded wait).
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

} // namespace

TEST(AudioMixerAsyncTest, AsyncMainThreadChurnsSourcesWhileTheNullDeviceMixes) {
    VVAL_SetNoAudio(true); // the library's own mixing thread
    ASSERT_EQ(VVAL_Init(), VVAL_OK);
    std::vector<int16_t> samples(48000 * 2, 1000);
    int32_t buffer = 0;
    vvalGenBuffers(1, &buffer);
    vvalBufferData(buffer, 0x1103, samples.data(), static_cast<int32_t>(samples.size() * 2), 44100);
    std::vector<int32_t> sources(32);
    vvalGenSources(32, sources.data());
    for (int round = 0; round < 40; ++round) {
        for (int32_t s : sources) {
            vvalSourcei(s, AL_BUFFER, buffer);
            vvalSource3f(s, AL_POSITION, static_cast<float>(round % 3) - 1.0f, 0.0f, -1.0f);
            vvalSourcePlay(s);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        uint8_t atOnce[32] = {};
        vvalSourceStopv(16, sources.data(), atOnce);
        vvalSourceForceStopv(16, sources.data() + 16);
        vvalDeleteSources(8, sources.data());
        vvalGenSources(8, sources.data());
        VVAL_Tick();
    }
    vvalSourceForceStopv(32, sources.data());
    VVALPlaybackEndRecord record{};
    while (VVAL_PopEndOfPlaybackEvent(&record) == VVAL_OK) {
    }

    // A 50 ms sound on the null device reaches its end in real time.
    int32_t shortBuffer = 0;
    vvalGenBuffers(1, &shortBuffer);
    vvalBufferData(shortBuffer, 0x1103, samples.data(), 2400 * 4, 48000);
    const int32_t s = sources[0];
    vvalSourcei(s, AL_BUFFER, shortBuffer);
    vvalSourcePlay(s);
    VVAL_GetEndQueue()->Register(s, SerialOf(s), 400123, 9);
    ASSERT_TRUE(WaitForEnd(record));
    EXPECT_EQ(record.voiceId, 400123);
    EXPECT_EQ(record.stopped, 0);
    VVAL_Quit();
    VVAL_SetNoAudio(false);
}
