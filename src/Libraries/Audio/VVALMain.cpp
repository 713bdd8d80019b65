// The library's engine calls: initialisation, shutdown, the per-frame tick
// and the engine-wide queries.
#include <cmath>

#include "Libraries/Audio/AudioCapture.h"
#include "Libraries/Audio/VVALEffects.h"
#include "Libraries/Audio/VVALInternal.h"

namespace {

// Created by VVAL_Init and deleted by VVAL_Quit. It is null outside that span, which is why the
// tick and the pop call test it first.
PlaybackEndQueue* g_endQueue = nullptr;

} // namespace

// Returns the code whether or not it logged, so a caller can undo its work on failure, as
// DecodeMemoryStream does when a buffer refuses its data.
int32_t CheckMixerError(const char* action, const char* file, const char* function, int line) {
    const int32_t code = vvalGetError();
    if (code != AL_NO_ERROR) {
        VVAL_Log(
            2,
            "OpenAL Error: %d (%s)\n    After: %s\n    In file: %s\n    In function: %s\n    On line: %d\n",
            code, vvalGetErrorString(code), action, file, function, line);
    }
    return code;
}

// Null before VVAL_Init and after VVAL_Quit. The queue stays owned here, so callers must not
// delete it or keep the pointer past shutdown.
PlaybackEndQueue* VVAL_GetEndQueue() {
    return g_endQueue;
}

int32_t VVAL_Init() {
    // Everything the device's thread mixes through exists before it starts.
    if (VVAL_GetMixer() == nullptr) {
        AudioMixer_ResetHandles();
        VVAL_SetMixer(new AudioMixer());
    }
    if (g_endQueue == nullptr) {
        g_endQueue = new PlaybackEndQueue();
    }
    ALContext* context = ALContext_Create(nullptr);
    ALContext_SetCurrent(context);
    vvalDistanceModel(AL_INVERSE_DISTANCE);
    // The device is opened before the lock is taken, and only the pointer store and the setup
    // after it run under the lock. The guard lasts to the end of the function.
    ALCdevice* device = OpenOutputDevice();
    VVALGuard guard(context->lock);
    context->device = device;
    const AudioManager* manager = AudioManager_Init();
    CreateListener();
    // The source count comes from the manager's voice count, so the manager has to be initialised
    // first.
    Audio_CreateSources(static_cast<int32_t>(manager->voiceCount));
    PrepareAssetsOfGroup(0);
    MarkDefaultGroupLoaded();
    return VVAL_OK;
}

int32_t VVAL_Quit() {
    // The groups go while their voices' sources still exist.
    if (AudioManager* manager = AudioManager_Get()) {
        manager->syncGroups.Clear();
    }
    VVAL_AudioStopAll(true);
    Audio_DeleteSources();
    AudioManager_Shutdown();
    // Voices leave their emitters' lists before the emitters go.
    DestroyAllVoices();
    ALContext* context = ALContext_GetCurrent();
    if (context != nullptr) {
        // The device's thread mixes through the context and the bus manager:
        // it ends before either goes.
        CloseOutputDevice(context->device);
        context->device = nullptr;
    }
    ShutdownAudioInputs();
    DestroyEmittersAndListener();
    // Groups and assets release their buffers while the context still exists;
    // the groups' loading threads end before the assets go.
    DestroyAudioGroups();
    DestroyAllAssets();
    // The context stops being current before it is destroyed, so no later call can fetch a dead
    // one through ALContext_GetCurrent.
    ALContext_SetCurrent(nullptr);
    ALContext_Destroy(context);
    // The mixer and the end queue go after the device's thread has ended. Nulling both pointers
    // makes the next VVAL_Init build new ones.
    delete VVAL_GetMixer();
    VVAL_SetMixer(nullptr);
    delete g_endQueue;
    g_endQueue = nullptr;
    // Zero makes the next VVAL_Tick stamp a fresh mix time.
    VVAL_SetLastMixTime(0);
    return VVAL_OK;
}

int32_t VVAL_Tick() {
    ALContext* context = ALContext_GetCurrent();
    // The change is asked for ahead of the context tests, so that call runs on every tick, even
    // with no device open.
    if (VVAL_ConsumeDeviceChange() && context != nullptr && context->device != nullptr) {
        // The old device's thread ends before the new one mixes.
        CloseOutputDevice(context->device);
        ALCdevice* device = OpenOutputDevice();
        {
            // The lock covers only the pointer swap. Closing and opening a device both happen
            // outside it.
            VVALGuard guard(context->lock);
            context->device = device;
        }
        if (AudioMixer* mixer = VVAL_GetMixer()) {
            mixer->NotifyDeviceChange(VVAL_CurrentDeviceFormat());
        }
    }
    if (g_endQueue != nullptr) {
        g_endQueue->Drain();
    }
    FreeStoppedVoices();
    if (AudioManager* manager = AudioManager_Get()) {
        manager->syncGroups.Tick();
    }
    if (const AudioListener* listener = VVAL_GetListener()) {
        listener->Update();
    }
    // Ramps and groups advance before PushVoiceGains, so a gain they change goes out in this tick
    // and not one later.
    UpdateGainRamps();
    TickAudioGroups();
    VVAL_VoiceDecoder().ReapFinishedTasks();
    PushVoiceGains();
    PushEmitterPositions();
    ReapPlayQueues();
    // Stamps the time only while it is zero, that is at the start or after a shutdown. Otherwise
    // the tick leaves it alone.
    if (VVAL_LastMixTime() == 0) {
        VVAL_SetLastMixTime(VVAL_NowNs());
    }
    return VVAL_OK;
}

int32_t VVAL_SubTick() {
    return VVAL_OK;
}

// Answers true even before VVAL_Init. To learn whether a device is open, VVAL_EngineGetSampleRate
// is the call that fails without one.
int32_t VVAL_EngineIsAvailable(bool* available) {
    if (available == nullptr) {
        return VVAL_FailNull();
    }
    *available = true;
    return VVAL_OK;
}

int32_t VVAL_EngineGetSampleRate(int32_t* rate) {
    if (rate == nullptr) {
        return VVAL_FailNull();
    }
    ALContext* context = ALContext_GetCurrent();
    if (context == nullptr || context->device == nullptr) {
        return VVAL_Fail(VVAL_NOT_INITIALISED, "Audio output device has not been initialised\n");
    }
    *rate = static_cast<int32_t>(context->device->frequency);
    return VVAL_OK;
}

// Needs a context but no device. The list is counted under the lock because the device's thread
// mixes through the same context.
int32_t VVAL_EngineGetNumSources(int32_t* count) {
    if (count == nullptr) {
        return VVAL_FailNull();
    }
    ALContext* context = ALContext_GetCurrent();
    if (context == nullptr) {
        return VVAL_Fail(VVAL_NOT_INITIALISED, "Audio context has not been initialised\n");
    }
    VVALGuard guard(context->lock);
    *count = static_cast<int32_t>(context->playing.size());
    return VVAL_OK;
}

namespace {

// Maps the mixer's states to the small numbers used in debug records; 0 stands for any state not
// listed.
int32_t DebugState(uint32_t state) {
    switch (state) {
    case AL_PENDING:
        return 1;
    case AL_PLAYING:
        return 2;
    case AL_PAUSED:
        return 3;
    case AL_STOPPING:
        return 4;
    case AL_STOPPED:
        return 5;
    default:
        return 0;
    }
}

} // namespace

// Writes at most capacity records, and none for a capacity of zero or less. The count is left
// untouched if the call fails.
int32_t VVAL_EngineGetDebugInfo(VVALSourceDebugInfo* records, int32_t capacity, int32_t* written) {
    if (records == nullptr || written == nullptr) {
        return VVAL_FailNull();
    }
    ALContext* context = ALContext_GetCurrent();
    if (context == nullptr) {
        return VVAL_Fail(VVAL_NOT_INITIALISED, "The audio context has not been initialised\n");
    }
    VVALGuard guard(context->lock);
    *written = 0;
    for (const ALSource* source : context->playing) {
        if (*written >= capacity) break;
        const ALBuffer* buffer = source->current;
        VVALSourceDebugInfo& record = records[(*written)++];
        record.source = source->id;
        record.buffer = buffer != nullptr ? buffer->id : -1;
        record.bufferName = "none";
        record.syncSource = source->syncLeader != nullptr ? source->syncLeader->id : -1;
        record.queued = source->queued;
        // Fixed-point gain, cut towards zero: 1.0 gives 65535 and 0.5 gives 32767.
        record.gain = static_cast<int32_t>(source->currentGain * 65535.0f);
        record.position = static_cast<int32_t>(source->playPosition);
        // Fraction of the current buffer played: frame 22050 of 88200 gives 0.25. A missing or
        // empty buffer gives 0, which avoids dividing by zero.
        record.progress =
            buffer != nullptr && buffer->frameCount > 0
                ? static_cast<float>(source->playPosition) / static_cast<float>(buffer->frameCount)
                : 0.0f;
        record.state = DebugState(source->state);
    }
    return VVAL_OK;
}

// Amplitude scale, 20 dB per factor of ten: 0 dB gives 1, 20 dB gives 10 and -20 dB gives 0.1.
int32_t VVAL_DbToLin(double decibels, double* linear) {
    if (linear == nullptr) {
        return VVAL_FailNull();
    }
    *linear = std::pow(10.0, decibels / 20.0);
    return VVAL_OK;
}

// Inverse of VVAL_DbToLin: 0.1 gives -20. Zero gives minus infinity and a negative input NaN, both
// still reported as VVAL_OK.
int32_t VVAL_LinToDb(double linear, double* decibels) {
    if (decibels == nullptr) {
        return VVAL_FailNull();
    }
    *decibels = 20.0 * std::log10(linear);
    return VVAL_OK;
}

// Takes one record per call, so callers repeat until VVAL_EMPTY. That code also comes back when
// the engine is not initialised, and the record then holds nothing new.
int32_t VVAL_PopEndOfPlaybackEvent(VVALPlaybackEndRecord* record) {
    if (record == nullptr) {
        return VVAL_FailNull();
    }
    if (g_endQueue == nullptr || !g_endQueue->Pop(*record)) {
        return VVAL_EMPTY;
    }
    return VVAL_OK;
}
