// The audio mixing benchmark's peer: OpenAL Soft's loopback device
// rendering the same sources as ours (see bench_audio_mix.cpp).
#ifdef RUNNER_BENCH_OPENAL
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include "AudioMixPeer.h"

namespace audiomix {

// Renders a set of looping, positioned sources through an OpenAL loopback device, which mixes only
// when asked and plays to no hardware. The constructor builds device, context, one shared buffer
// and the sources, in that order, and sets ready_ only at the end; Render then pulls blocks, and
// the destructor releases whatever was made.
struct OpenALPeer::State {
    LPALCRENDERSAMPLESSOFT render = nullptr;
    ALCdevice* device = nullptr;
    ALCcontext* context = nullptr;
    ALuint buffer = 0;
    std::vector<ALuint> sources;
};

OpenALPeer::OpenALPeer(int count) : state_(new State()) {
    // Both entry points belong to an extension, so they are looked up at run time; if either is
    // absent, ready_ is not set here.
    auto openLoopback = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(
        alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
    state_->render =
        reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
    if (openLoopback == nullptr || state_->render == nullptr) {
        return;
    }
    state_->device = openLoopback(nullptr);
    if (state_->device == nullptr) {
        return;
    }
    // Key and value pairs: the first 0 is the stereo source count, the last ends the list.
    const ALCint attributes[] = {ALC_FREQUENCY,
                                 kDeviceRate,
                                 ALC_FORMAT_CHANNELS_SOFT,
                                 ALC_STEREO_SOFT,
                                 ALC_FORMAT_TYPE_SOFT,
                                 ALC_FLOAT_SOFT,
                                 ALC_MONO_SOURCES,
                                 count,
                                 ALC_STEREO_SOURCES,
                                 0,
                                 0};
    state_->context = alcCreateContext(state_->device, attributes);
    alcMakeContextCurrent(state_->context);
    const std::vector<int16_t>& tone = Tone();
    alGenBuffers(1, &state_->buffer);
    // The size is in bytes, two per 16-bit sample. OpenAL positions mono buffers only.
    alBufferData(state_->buffer, AL_FORMAT_MONO16, tone.data(), static_cast<ALsizei>(tone.size() * 2),
                 kSourceRate);
    state_->sources.resize(static_cast<size_t>(count));
    alGenSources(count, state_->sources.data());
    // The error flag keeps the first failure, so one check covers the buffer and the sources.
    // Clearing the list stops the destructor deleting names that were never generated.
    if (alGetError() != AL_NO_ERROR) {
        state_->sources.clear();
        return;
    }
    for (int i = 0; i < count; ++i) {
        float x = 0;
        float z = 0;
        PlaceOf(i, count, x, z);
        const ALuint s = state_->sources[static_cast<size_t>(i)];
        alSourcei(s, AL_BUFFER, static_cast<ALint>(state_->buffer));
        // Looping keeps every source in the mix however many blocks are rendered.
        alSourcei(s, AL_LOOPING, AL_TRUE);
        alSourcef(s, AL_GAIN, 0.05f);
        alSource3f(s, AL_POSITION, x, 0.0f, z);
        alSourcePlay(s);
    }
    ready_ = true;
}

OpenALPeer::~OpenALPeer() {
    // Sources go before the buffer, since OpenAL refuses to delete a buffer still attached to one.
    if (!state_->sources.empty()) {
        alDeleteSources(static_cast<ALsizei>(state_->sources.size()), state_->sources.data());
    }
    if (state_->buffer != 0) {
        alDeleteBuffers(1, &state_->buffer);
    }
    // The context is released before it is destroyed, and the device closes last.
    alcMakeContextCurrent(nullptr);
    if (state_->context != nullptr) {
        alcDestroyContext(state_->context);
    }
    if (state_->device != nullptr) {
        alcCloseDevice(state_->device);
    }
    delete state_;
}

void OpenALPeer::Render(std::vector<float>& block) {
    // kBlock counts stereo frames, so block must already hold at least 2 * kBlock floats.
    state_->render(state_->device, block.data(), kBlock);
}

} // namespace audiomix
#endif
