// SDL2's capture devices as the library's capture back end: each stream is
// an SDL capture device opened as 32-bit float mono near the asked rate
// (SDL converts channels and sample format; the rate may differ), whose
// callback hands its block to the sink in packets of at most 2,048 frames.
#include "Libraries/Sdl/SdlApi.h"

#include <algorithm>

#include "Libraries/Audio/AudioCapture.h"

namespace {

// Keeps SDL's audio subsystem up while it lives (the subsystem counts its
// users).
class AudioSubsystem {
public:
    AudioSubsystem() : m_up(Sdl().SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {}
    ~AudioSubsystem() {
        if (m_up) {
            Sdl().SDL_QuitSubSystem(SDL_INIT_AUDIO);
        }
    }
    AudioSubsystem(const AudioSubsystem&) = delete;
    AudioSubsystem& operator=(const AudioSubsystem&) = delete;
    bool Up() const { return m_up; }

private:
    bool m_up;
};

class SdlCaptureStream : public CaptureStream {
public:
    ~SdlCaptureStream() override {
        if (id != 0) {
            Sdl().SDL_CloseAudioDevice(id);
        }
    }
    static void Callback(void* user, Uint8* block, int length) {
        auto* stream = static_cast<SdlCaptureStream*>(user);
        const int frameBytes = stream->channels * stream->bits / 8;
        uint32_t frames = frameBytes > 0 ? static_cast<uint32_t>(length / frameBytes) : 0;
        const Uint8* at = block;
        while (frames > 0) {
            const uint32_t packet = std::min<uint32_t>(frames, kCapturePacketSamples);
            stream->sink->OnPacket(at, packet, stream->channels, stream->bits, stream->rate);
            at += static_cast<size_t>(packet) * static_cast<size_t>(frameBytes);
            frames -= packet;
        }
    }

    AudioSubsystem subsystem;
    SDL_AudioDeviceID id = 0;
    CaptureSink* sink = nullptr;
};

class SdlBackend : public CaptureBackend {
public:
    std::vector<std::string> DeviceNames() override {
        std::vector<std::string> names;
        const AudioSubsystem subsystem;
        if (!subsystem.Up()) {
            return names;
        }
        const int count = Sdl().SDL_GetNumAudioDevices(1);
        for (int i = 0; i < count; ++i) {
            const char* name = Sdl().SDL_GetAudioDeviceName(i, 1);
            names.emplace_back(name != nullptr ? name : "");
        }
        return names;
    }

    std::unique_ptr<CaptureStream> Open(int32_t index, int32_t rate, CaptureSink* sink) override {
        auto stream = std::make_unique<SdlCaptureStream>();
        if (!stream->subsystem.Up()) {
            return nullptr;
        }
        const char* name = Sdl().SDL_GetAudioDeviceName(index, 1);
        SDL_AudioSpec want{};
        want.freq = rate;
        want.format = AUDIO_F32SYS;
        want.channels = 1;
        want.samples = 1024;
        want.callback = &SdlCaptureStream::Callback;
        want.userdata = stream.get();
        SDL_AudioSpec have{};
        stream->sink = sink;
        stream->channels = 1;
        stream->bits = 32;
        stream->id = Sdl().SDL_OpenAudioDevice(name, 1, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
        if (stream->id == 0) {
            return nullptr;
        }
        stream->rate = have.freq;
        Sdl().SDL_PauseAudioDevice(stream->id, 0);
        return stream;
    }
};

} // namespace

CaptureBackend& SdlCaptureBackend() {
    static SdlBackend backend;
    return backend;
}
