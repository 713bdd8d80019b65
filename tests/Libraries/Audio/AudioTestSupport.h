// Helpers of the audio library tests: a manual output device that the test
// mixes by hand, a settable mixing clock, and WAV images built in memory.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Libraries/Audio/VVALInternal.h"
#include "Sound/AudioInterface.h"

namespace audiotest {

// Sets an environment variable for the test's life.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
            had_ = true;
        }
        setenv(name, value, 1);
    }
    ~ScopedEnv() {
        if (had_) {
            setenv(name_, old_.c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

// A logging hook that keeps every line as "level:text"; decoder threads may
// log too, hence the lock.
inline std::mutex g_loggedLock;
inline std::string g_logged;
inline void CaptureLog(int level, const char* format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::lock_guard<std::mutex> guard(g_loggedLock);
    g_logged += std::to_string(level) + ":" + text;
}
inline std::string TakeLog() {
    std::lock_guard<std::mutex> guard(g_loggedLock);
    std::string s;
    s.swap(g_logged);
    return s;
}

// Waits (a bounded while: the bound only keeps a broken run from hanging)
// until done() holds; false when it never did.
template <typename Done>
bool WaitFor(Done done) {
    for (int i = 0; i < 20000; ++i) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

// Every end-of-playback record waiting, oldest first.
inline std::vector<VVALPlaybackEndRecord> TakeEnds() {
    std::vector<VVALPlaybackEndRecord> out;
    VVALPlaybackEndRecord r{};
    while (VVAL_PopEndOfPlaybackEvent(&r) == VVAL_OK) {
        out.push_back(r);
    }
    return out;
}

inline int64_t g_nowNs = 1;
inline int64_t TestClock() {
    return g_nowNs;
}

inline int32_t g_deviceFormat = 0x10011;
inline ManualDevice* g_device = nullptr;
inline ALCdevice* MakeManualDevice() {
    g_device = new ManualDevice();
    g_device->format = g_deviceFormat;
    SetUpPanning(*g_device);
    return g_device;
}

// A running library on a manual device of the given format at 48 kHz.
class AudioLibraryTest : public ::testing::Test {
protected:
    void StartLibrary(int32_t format) {
        g_nowNs = 1;
        g_deviceFormat = format;
        VVAL_SetClock(TestClock);
        VVAL_SetDeviceFactory(MakeManualDevice);
        ASSERT_EQ(VVAL_Init(), VVAL_OK);
        vvalGetError();
        Audio_SetInitialised(true);
    }
    void SetUp() override { StartLibrary(0x10011); }
    void TearDown() override {
        Audio_SetInitialised(false);
        VVAL_Quit();
        VVAL_SetDeviceFactory(nullptr);
        VVAL_SetClock(nullptr);
        g_device = nullptr;
    }
    // Mixes one block and advances by it, as a device thread does.
    std::vector<float> MixFloat(int32_t frames) {
        std::vector<float> out(static_cast<size_t>(frames) * static_cast<size_t>(g_device->outputChannels));
        MixSources(*g_device, out.data(), frames, true);
        AdvanceSources(*g_device, frames);
        return out;
    }
    std::vector<int16_t> MixS16(int32_t frames) {
        std::vector<int16_t> out(static_cast<size_t>(frames) * static_cast<size_t>(g_device->outputChannels));
        MixSources(*g_device, out.data(), frames, true);
        AdvanceSources(*g_device, frames);
        return out;
    }
    static int32_t NewSource() {
        int32_t id = 0;
        vvalGenSources(1, &id);
        return id;
    }
    static int32_t State(int32_t source) {
        int32_t state = 0;
        vvalGetSourcei(source, AL_SOURCE_STATE, &state);
        return state;
    }
};

// A running library whose log lines are captured (CaptureLog).
class LoggedLibraryTest : public AudioLibraryTest {
protected:
    void SetUp() override {
        AudioLibraryTest::SetUp();
        const VVALLoggingHook hook = {CaptureLog};
        ASSERT_EQ(VVAL_SetLoggingHook(&hook), VVAL_OK);
        TakeLog();
    }
    void TearDown() override {
        AudioLibraryTest::TearDown();
        VVAL_SetLoggingHook(nullptr);
    }
};

inline void PutU16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}
inline void PutU32(std::vector<uint8_t>& v, uint32_t x) {
    PutU16(v, x & 0xFFFF);
    PutU16(v, x >> 16);
}
inline void PutChunk(std::vector<uint8_t>& v, const char* id, const std::vector<uint8_t>& body) {
    v.insert(v.end(), id, id + 4);
    PutU32(v, static_cast<uint32_t>(body.size()));
    v.insert(v.end(), body.begin(), body.end());
    if ((body.size() & 1) != 0) {
        v.push_back(0);
    }
}
inline std::vector<uint8_t> FmtChunk(uint32_t tag, uint32_t channels, uint32_t rate, uint32_t bits,
                                     size_t extra = 0) {
    std::vector<uint8_t> f;
    PutU16(f, tag);
    PutU16(f, channels);
    PutU32(f, rate);
    PutU32(f, rate * channels * bits / 8);
    PutU16(f, channels * bits / 8);
    PutU16(f, bits);
    f.resize(f.size() + extra, 0);
    return f;
}
// A RIFF/WAVE image of the given chunks (each already encoded).
inline std::vector<uint8_t>
WavImage(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& chunks) {
    std::vector<uint8_t> body;
    for (const auto& [id, data] : chunks) {
        PutChunk(body, id.c_str(), data);
    }
    std::vector<uint8_t> v = {'R', 'I', 'F', 'F'};
    PutU32(v, static_cast<uint32_t>(body.size() + 4));
    v.insert(v.end(), {'W', 'A', 'V', 'E'});
    v.insert(v.end(), body.begin(), body.end());
    return v;
}
inline std::vector<uint8_t> S16Bytes(const std::vector<int16_t>& samples) {
    std::vector<uint8_t> v(samples.size() * 2);
    std::memcpy(v.data(), samples.data(), v.size());
    return v;
}

// A playing source over a buffer made from a WAV image (kept alive here).
struct WavSource {
    std::vector<uint8_t> image;
    int32_t buffer = 0;
    int32_t source = 0;
};

inline WavSource PlayWav(const std::vector<int16_t>& samples, uint32_t channels, uint32_t rate) {
    WavSource w;
    w.image = WavImage({{"fmt ", FmtChunk(1, channels, rate, 16)}, {"data", S16Bytes(samples)}});
    w.buffer = CreateBufferFromWav(w.image.data(), w.image.size());
    vvalGenSources(1, &w.source);
    vvalSourcei(w.source, AL_NO_PANNING, 1);
    vvalSourcei(w.source, AL_BUFFER, w.buffer);
    vvalSourcePlay(w.source);
    return w;
}

} // namespace audiotest
