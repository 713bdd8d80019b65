// The bus manager: the main bus, the game's buses and the mix buffer. Once
// per block the mixing pass mixes sources into their bus buffers; then every
// other bus is processed (unless bypassed or without emitters) and added
// into the main bus, and the main bus is processed and added into the
// output block.
//
// Bus handles come from a counter restarted at each initialisation, so the
// main bus is handle 0 for every run of the library.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

#include "Libraries/Audio/VVALEffects.h"
#include "Libraries/Audio/VVALInternal.h"

namespace {

// The mixer's constructor takes the first number for the main bus and CreateBus takes the rest, so
// buses get 0, 1, 2 and so on. A destroyed bus does not give its number back: after 1 is
// destroyed, the next bus is still 2 or higher.
int32_t g_nextBusHandle = 0;
// Stored with release and loaded with acquire, so a thread that sees the pointer also sees the
// mixer as it was built. Null means there is no mixer.
std::atomic<AudioMixer*> g_mixer{nullptr};

void AddInto(float* to, const float* from, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        to[i] += from[i];
    }
}

} // namespace

AudioBuffer::~AudioBuffer() {
    VVAL_Free(data);
}

// Sets the shape and silences the buffer; the old samples are not kept. Storage is replaced only
// when one dimension outgrows its own capacity: from 2 x 512, a request for 1 x 1024 allocates
// anew, while 1 x 256 fits in what is there.
void AudioBuffer::Resize(int32_t c, int32_t f) {
    c = std::max(c, 1);
    f = std::max(f, 1);
    if (c > capacityChannels || f > capacityFrames || data == nullptr) {
        VVAL_Free(data);
        data =
            static_cast<float*>(VVAL_Alloc(static_cast<size_t>(c) * static_cast<size_t>(f) * sizeof(float)));
        capacityChannels = c;
        capacityFrames = f;
    }
    channels = c;
    frames = f;
    std::memset(data, 0, static_cast<size_t>(c) * static_cast<size_t>(f) * sizeof(float));
}

AudioMixerBus::AudioMixerBus() {
    const double unity[2] = {0.0, 1.0};
    gainStage = std::make_unique<GainEffect>(unity);
}

AudioMixerBus::~AudioMixerBus() = default;

// NaN is tested first because std::clamp would let it through. A value of -1 becomes 0, and
// infinity becomes the largest double.
void AudioMixerBus::SetGain(double value) {
    gain = std::isnan(value) ? 0.0 : std::clamp(value, 0.0, std::numeric_limits<double>::max());
}

// Works in place on the bus buffer: the effects run in slot order, and the gain comes last, so it
// scales what the effects produced.
void AudioMixerBus::Process(int32_t channels, int32_t frames) {
    for (const std::shared_ptr<AudioEffect>& effect : slots) {
        if (effect != nullptr) {
            effect->Process(buffer.data, channels, frames);
        }
    }
    // Loaded once, so that the comparison and the new target use the same value even if the gain
    // is set meanwhile.
    const double target = gain.load(std::memory_order_relaxed);
    if (target != gainStage->TargetGain()) {
        gainStage->SetGain(target);
    }
    gainStage->Process(buffer.data, channels, frames);
}

AudioMixer::AudioMixer() {
    // The main bus is kept out of the bus list, so loops over the list do not meet it and it is
    // handled by itself.
    mainBus = new AudioMixerBus();
    mainBus->handle = g_nextBusHandle++;
}

AudioMixer::~AudioMixer() {
    for (AudioMixerBus* bus : buses) {
        delete bus;
    }
    delete mainBus;
}

int32_t AudioMixer::CreateBus() {
    VVALGuard guard(lock);
    auto* bus = new AudioMixerBus();
    bus->handle = g_nextBusHandle++;
    buses.push_back(bus);
    return bus->handle;
}

// A pointer that is not in the list is ignored, which also covers the main bus. After the call the
// pointer is dead.
void AudioMixer::DestroyBus(AudioMixerBus* bus) {
    auto it = std::find(buses.begin(), buses.end(), bus);
    if (it == buses.end()) {
        return;
    }
    VVALGuard guard(lock);
    mainBus->emitterCount += bus->emitterCount;
    // Sources still routed to the bus go back to the main bus.
    if (ALContext* context = ALContext_GetCurrent()) {
        // The context's lock is taken inside the mixer's. Code that needs both must keep this
        // order, or two threads could deadlock.
        VVALGuard contextGuard(context->lock);
        for (ALSource* s : context->sources) {
            if (s->bus == bus) {
                s->bus = mainBus;
            }
        }
    }
    buses.erase(it);
    delete bus;
}

AudioMixerBus* AudioMixer::FindBus(int32_t handle) {
    if (mainBus->handle == handle) {
        return mainBus;
    }
    for (AudioMixerBus* bus : buses) {
        if (bus->handle == handle) {
            return bus;
        }
    }
    return nullptr;
}

// Needed before ProcessBuses, with the same output shape: the adding there trusts the buffer
// sizes. As Resize also clears, each block starts from silence and nothing of the last block is
// added again.
void AudioMixer::PrepareBuffers(int32_t sourceChannels, int32_t outputChannels, int32_t frames) {
    mix.Resize(sourceChannels, frames);
    mainBus->buffer.Resize(outputChannels, frames);
    for (AudioMixerBus* bus : buses) {
        bus->buffer.Resize(outputChannels, frames);
    }
}

void AudioMixer::ProcessBuses(float* out, int32_t channels, int32_t frames) {
    const size_t n = static_cast<size_t>(channels) * static_cast<size_t>(frames);
    for (AudioMixerBus* bus : buses) {
        // Skipping Process leaves out the bus's gain as well as its effects, but the buffer is
        // still added below, so a bypassed bus is heard unchanged.
        if (!bus->bypass && bus->emitterCount > 0) {
            bus->Process(channels, frames);
        }
        AddInto(mainBus->buffer.data, bus->buffer.data, n);
    }
    if (!mainBus->bypass) {
        mainBus->Process(channels, frames);
    }
    // Added to what the output block already holds, not written over it.
    AddInto(out, mainBus->buffer.data, n);
}

void AudioMixer::NotifyDeviceChange(const DeviceFormat& format) {
    VVALGuard guard(lock);
    for (auto& entry : effects) {
        entry.second->OnDeviceChange(format);
    }
}

AudioMixer* VVAL_GetMixer() {
    return g_mixer.load(std::memory_order_acquire);
}

void VVAL_SetMixer(AudioMixer* mixer) {
    g_mixer.store(mixer, std::memory_order_release);
}

// Meant for the time between two mixers: with buses alive, new ones would get handles already in
// use.
void AudioMixer_ResetHandles() {
    g_nextBusHandle = 0;
}

int32_t VVAL_BusCreate(int32_t* handle) {
    if (handle == nullptr) {
        return VVAL_Fail(VVAL_NULL_ARGUMENT, "A given parameter was nullptr\n");
    }
    if (VVAL_GetMixer() == nullptr) {
        return VVAL_Fail(VVAL_NOT_INITIALISED, "Audio mixer has not been initialised\n");
    }
    *handle = VVAL_GetMixer()->CreateBus();
    return VVAL_OK;
}

int32_t VVAL_BusDestroy(int32_t handle) {
    // Checked before the mixer, so handle 0 is refused even when there is none; other handles then
    // count as already gone.
    if (handle == 0) {
        return VVAL_Fail(VVAL_NOT_ALLOWED, "Cannot free main audio bus\n");
    }
    if (VVAL_GetMixer() == nullptr) {
        return VVAL_OK;
    }
    AudioMixerBus* bus = VVAL_GetMixer()->FindBus(handle);
    if (bus == nullptr) {
        return VVAL_Fail(VVAL_UNKNOWN_ID, "Handle did not map to an existing audio bus\n");
    }
    VVAL_GetMixer()->DestroyBus(bus);
    return VVAL_OK;
}

int32_t VVAL_BusGetParameter(int32_t handle, int32_t parameter, double* value) {
    if (value == nullptr) {
        return VVAL_Fail(VVAL_NULL_ARGUMENT, "A given parameter was nullptr\n");
    }
    if (VVAL_GetMixer() == nullptr) {
        return VVAL_Fail(VVAL_NOT_INITIALISED, "Audio mixer has not been initialised\n");
    }
    AudioMixerBus* bus = VVAL_GetMixer()->FindBus(handle);
    if (bus == nullptr) {
        return VVAL_Fail(VVAL_UNKNOWN_ID, "Handle did not map to an existing audio bus\n");
    }
    if (parameter == 0) {
        *value = bus->bypass ? 1.0 : 0.0;
    } else if (parameter == 1) {
        *value = bus->gain;
    } else {
        return VVAL_Fail(VVAL_NOT_ALLOWED, "Attempted to get unknown bus parameter\n");
    }
    return VVAL_OK;
}

int32_t VVAL_BusSetParameter(int32_t handle, int32_t parameter, double value) {
    if (VVAL_GetMixer() == nullptr) {
        return VVAL_Fail(VVAL_NOT_INITIALISED, "Audio mixer has not been initialised\n");
    }
    AudioMixerBus* bus = VVAL_GetMixer()->FindBus(handle);
    if (bus == nullptr) {
        return VVAL_Fail(VVAL_UNKNOWN_ID, "Handle did not map to an existing audio bus\n");
    }
    if (parameter == 0) {
        bus->bypass = value != 0.0 || std::isnan(value);
    } else if (parameter == 1) {
        // Narrowed to float first, so a gain of 0.1 reads back as about 0.100000001.
        bus->SetGain(static_cast<double>(static_cast<float>(value)));
    } else {
        return VVAL_Fail(VVAL_NOT_ALLOWED, "Attempted to set unknown bus parameter\n");
    }
    return VVAL_OK;
}
