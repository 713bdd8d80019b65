// Output devices: the null device (a thread that renders whole update
// blocks into a private block, paced by the mixing clock) and the choice of
// the device VVAL_Init opens.
#include "Libraries/Audio/VVALInternal.h"

namespace {

// Picks the output device and supplies a silent one that keeps playback moving. OpenOutputDevice
// tries an installed factory, then the no-audio flag, then SDL, and falls back to the null device.
// That device's thread mixes and advances sources as time passes, discarding the samples.
struct NullDevice : ALCdevice {
    void* thread = nullptr;
    void* block = nullptr;

    ~NullDevice() override { Stop(); }

    static void Run(void* user) {
        auto* device = static_cast<NullDevice*>(user);
        const size_t bytes = static_cast<size_t>(FormatBytesPerSample(device->format)) *
                             static_cast<size_t>(FormatChannels(device->format)) * device->updateSize;
        device->block = VVAL_Alloc(bytes);
        int64_t t0 = VVAL_NowNs();
        const double period = static_cast<double>(device->updateSize) / device->frequency;
        // Truncated to whole microseconds: 1024 frames at 48000 Hz give 21333000 ns.
        const int64_t step = static_cast<int64_t>(period * 1e6) * 1000;
        while (!VVAL_Thread().shouldStop(device->thread)) {
            int64_t elapsed =
                static_cast<int64_t>(static_cast<double>(VVAL_NowNs() - t0) / 1e9 * device->frequency);
            if (elapsed < static_cast<int64_t>(device->updateSize)) {
                VVAL_Thread().sleep(1);
                continue;
            }
            // A late wake-up renders each whole block due: 50 ms at 48000 Hz is 2400 frames, so
            // two 1024-frame blocks run and 352 remain. Moving t0 by one step per block carries
            // that remainder into the next pass.
            while (elapsed >= static_cast<int64_t>(device->updateSize)) {
                MixSources(*device, device->block, static_cast<int32_t>(device->updateSize), true);
                AdvanceSources(*device, static_cast<int32_t>(device->updateSize));
                t0 += step;
                elapsed -= device->updateSize;
            }
        }
    }

    bool Start() override {
        thread = nullptr;
        VVAL_Thread().create(&thread, &NullDevice::Run, this);
        return true;
    }

    // Closing runs this twice, directly and from the destructor, so both pointers are cleared. The
    // block goes after the thread is stopped, because Run mixes into it.
    void Stop() override {
        if (thread != nullptr) {
            VVAL_Thread().stop(thread);
            thread = nullptr;
        }
        VVAL_Free(block);
        block = nullptr;
    }
};

VVALDeviceFactory g_factory = nullptr;
bool g_noAudio = false;

} // namespace

ALCdevice* CreateNullDevice() {
    auto* device = new NullDevice();
    // Must precede Start, whose thread may mix at once.
    SetUpPanning(*device);
    device->Start();
    return device;
}

void VVAL_SetNoAudio(bool noAudio) {
    g_noAudio = noAudio;
}

void VVAL_SetDeviceFactory(VVALDeviceFactory factory) {
    g_factory = factory;
}

ALCdevice* OpenOutputDevice() {
    // The factory's result is final, even null: no fallback follows.
    if (g_factory != nullptr) {
        return g_factory();
    }
    if (g_noAudio) {
        return CreateNullDevice();
    }
    if (ALCdevice* device = OpenSdlOutputDevice()) {
        return device;
    }
    VVAL_Log(3, "Warning: Could not initialize audio output device. Falling back to dummy device.\n");
    VVAL_Log(3, "Note: No audio will be heard.\n");
    return CreateNullDevice();
}

void CloseOutputDevice(ALCdevice* device) {
    if (device != nullptr) {
        device->Stop();
        delete device;
    }
}
