// The SDL2 output device: SDL's audio thread asks for blocks and the
// callback mixes them (catch-up, mix, advance). The device is opened as
// 32-bit float stereo; SDL converts to whatever the hardware takes, so the
// mixer only ever writes a format it has a writer for. When SDL cannot open
// a device, OpenOutputDevice falls back to the null device.
//
// A removed device (SDL_AUDIODEVICEREMOVED, seen by the host's event pump)
// is reported with VVAL_SignalDeviceChange; the next tick closes the old
// device and opens the default one again.
#include "Libraries/Sdl/SdlApi.h"

#include <atomic>
#include <cstring>

#include "Libraries/Audio/VVALInternal.h"

namespace {

std::atomic<bool> g_changePending{false};
std::atomic<bool> g_noneSinceStart{true};

struct SdlDevice : ALCdevice {
    SDL_AudioDeviceID id = 0;
    bool ownsSubsystem = false;

    ~SdlDevice() override {
        Stop();
        if (id != 0) {
            Sdl().SDL_CloseAudioDevice(id);
        }
        if (ownsSubsystem) {
            Sdl().SDL_QuitSubSystem(SDL_INIT_AUDIO);
        }
    }

    static void Callback(void* user, Uint8* stream, int length) {
        auto* device = static_cast<SdlDevice*>(user);
        const int frameBytes = FormatChannels(device->format) * FormatBytesPerSample(device->format);
        const int32_t frames = frameBytes > 0 ? length / frameBytes : 0;
        std::memset(stream, 0, static_cast<size_t>(length));
        if (frames <= 0) {
            return;
        }
        CatchUpSources(*device, frames);
        MixSources(*device, stream, frames, true);
        AdvanceSources(*device, frames);
    }

    bool Open() {
        if (SdlWasInit(SDL_INIT_AUDIO) == 0) {
            if (Sdl().SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
                return false;
            }
            ownsSubsystem = true;
        }
        SDL_AudioSpec want{};
        want.freq = 48000;
        want.format = AUDIO_F32SYS;
        want.channels = 2;
        want.samples = 1024;
        want.callback = &SdlDevice::Callback;
        want.userdata = this;
        SDL_AudioSpec have{};
        id = Sdl().SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
        if (id == 0 || have.freq <= 0) {
            return false;
        }
        format = 0x10011;
        frequency = static_cast<uint32_t>(have.freq);
        catchUp = g_noneSinceStart.load() ? 0 : 1;
        SetUpPanning(*this);
        return true;
    }

    bool Start() override {
        Sdl().SDL_PauseAudioDevice(id, 0);
        return true;
    }

    void Stop() override {
        if (id != 0) {
            // Returns once the callback is not running and will not run.
            Sdl().SDL_PauseAudioDevice(id, 1);
            Sdl().SDL_LockAudioDevice(id);
            Sdl().SDL_UnlockAudioDevice(id);
        }
    }
};

} // namespace

ALCdevice* OpenSdlOutputDevice() {
    auto* device = new SdlDevice();
    if (!device->Open() || !device->Start()) {
        delete device;
        return nullptr;
    }
    return device;
}

void VVAL_SignalDeviceChange() {
    g_noneSinceStart.store(false);
    g_changePending.store(true);
}

bool VVAL_ConsumeDeviceChange() {
    return g_changePending.exchange(false);
}
