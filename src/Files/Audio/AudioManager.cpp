// The library manager: the voice count, and the decoder pool with the buffer
// queues of decoded voices, which it reaches through the installed voice
// decoder. Main thread only; the pool locks itself.
#include "Files/Audio/VVAL_Internal.h"

namespace {

// Without a decoder pool a decoded voice has nothing to feed it.
class NullVoiceDecoder : public IVoiceDecoder {
public:
    bool AddTask(AudioAsset&, AudioNoise&) override { return false; }
    void PostMessage(int32_t, int32_t, double) override {}
    void StopWorkers() override {}
    void StartWorkers() override {}
    void ResizeQueues(int32_t) override {}
};

NullVoiceDecoder g_nullDecoder;
IVoiceDecoder* g_decoder = &g_nullDecoder;
AudioManager* g_manager = nullptr;

} // namespace

void VVAL_SetVoiceDecoder(IVoiceDecoder* decoder) {
    g_decoder = decoder != nullptr ? decoder : &g_nullDecoder;
}

IVoiceDecoder& VVAL_VoiceDecoder() {
    return *g_decoder;
}

int32_t BufferQueueCountFor(uint64_t voiceCount) {
    if (voiceCount >= 64) {
        return static_cast<int32_t>(voiceCount / 2);
    }
    return voiceCount > 32 ? 32 : static_cast<int32_t>(voiceCount);
}

void AudioManager::SetVoiceCount(uint64_t count) {
    // No worker may hold a queue while the queues are resized.
    g_decoder->StopWorkers();
    bufferQueueCount = BufferQueueCountFor(count);
    g_decoder->ResizeQueues(bufferQueueCount);
    g_decoder->StartWorkers();
    voiceCount = count;
}

AudioManager* AudioManager_Init() {
    if (g_manager == nullptr) {
        g_manager = new AudioManager();
    }
    return g_manager;
}

void AudioManager_Shutdown() {
    delete g_manager;
    g_manager = nullptr;
}

AudioManager* AudioManager_Get() {
    return g_manager;
}

uint64_t AudioManager_GetVoiceCount() {
    return g_manager != nullptr ? g_manager->voiceCount : 128;
}

int32_t VVAL_EngineSetNumVoices(int32_t n) {
    const uint64_t count = n > 0 ? static_cast<uint64_t>(n) : 0;
    AudioManager* manager = AudioManager_Get();
    if (manager == nullptr || count == manager->voiceCount) {
        return VVAL_OK;
    }
    VVAL_Log(4, "Setting audio channel count to %d\n", static_cast<int32_t>(count));
    VVAL_AudioStopAll(true);
    manager->SetVoiceCount(count);
    Audio_DeleteSources();
    DestroyAllVoices();
    if (PlaybackEndQueue* queue = VVAL_GetEndQueue()) {
        queue->FlushAll();
    }
    Audio_CreateSources(static_cast<int32_t>(count));
    return VVAL_OK;
}
