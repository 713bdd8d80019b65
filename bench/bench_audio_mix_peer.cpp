// The audio mixing benchmark's peer: OpenAL Soft's loopback device
// rendering the same sources as ours (see bench_audio_mix.cpp).
#ifdef RUNNER_BENCH_OPENAL
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include "AudioMixPeer.h"

namespace audiomix {

double OpenALPeerBlockRms(int count, benchmark::State* state) {
    auto openLoopback = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(
        alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
    auto render =
        reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
    if (openLoopback == nullptr || render == nullptr) {
        return -1;
    }
    ALCdevice* device = openLoopback(nullptr);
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
    ALCcontext* context = alcCreateContext(device, attributes);
    alcMakeContextCurrent(context);
    const std::vector<int16_t>& tone = Tone();
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, AL_FORMAT_MONO16, tone.data(), static_cast<ALsizei>(tone.size() * 2), kSourceRate);
    std::vector<ALuint> sources(static_cast<size_t>(count));
    alGenSources(count, sources.data());
    const bool allMade = alGetError() == AL_NO_ERROR;
    for (int i = 0; i < count && allMade; ++i) {
        float x = 0;
        float z = 0;
        PlaceOf(i, count, x, z);
        alSourcei(sources[i], AL_BUFFER, static_cast<ALint>(buffer));
        alSourcei(sources[i], AL_LOOPING, AL_TRUE);
        alSourcef(sources[i], AL_GAIN, 0.05f);
        alSource3f(sources[i], AL_POSITION, x, 0.0f, z);
        alSourcePlay(sources[i]);
    }
    std::vector<float> out(kBlock * 2);
    render(device, out.data(), kBlock);
    if (state != nullptr) {
        for (auto _ : *state) {
            render(device, out.data(), kBlock);
            benchmark::DoNotOptimize(out.data());
        }
    } else {
        render(device, out.data(), kBlock);
    }
    const double rms = allMade ? Rms(out) : -1;
    alDeleteSources(count, sources.data());
    alDeleteBuffers(1, &buffer);
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    alcCloseDevice(device);
    return rms;
}

} // namespace audiomix
#endif
