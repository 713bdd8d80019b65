// The library manager: the voice count, and the decoder pool with the buffer
// queues of decoded voices, which it reaches through the installed voice
// decoder. Main thread only; the pools lock themselves.
#include "Libraries/Audio/VVALInternal.h"
#include "Libraries/Audio/VVALStream.h"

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

// The manager's own pools serve as the voice decoder while it exists.
class PoolVoiceDecoder : public IVoiceDecoder {
public:
    bool AddTask(AudioAsset& asset, AudioNoise& voice) override {
        const DecodedVoiceStart start = {voice.voiceId,   voice.Source(), voice.loop,
                                         voice.loopStart, voice.loopEnd,  voice.startOffset};
        g_manager->decoder->AddTask(CreateDecodingTask(*g_manager->queues, asset, start));
        return true;
    }
    void PostMessage(int32_t voiceId, int32_t kind, double value) override {
        g_manager->decoder->PostMessage(voiceId, DecoderMessage{kind, value});
    }
    void Seek(int32_t voiceId, double seconds, uint32_t flush) override {
        g_manager->decoder->PostMessage(voiceId, DecoderMessage{kDecoderSeek, seconds, flush});
        g_manager->decoder->Hurry();
    }
    void StopWorkers() override { g_manager->decoder->StopWorkers(); }
    void StartWorkers() override { g_manager->decoder->StartWorkers(); }
    void ResizeQueues(int32_t count) override { g_manager->queues->Resize(count); }
    void ReapFinishedTasks() override {
        g_manager->decoder->CollectFinished(finished_);
        for (const std::unique_ptr<DecodingTask>& task : finished_) {
            if (task->GetState() == DecodingTask::kFailed) {
                HandleFailedDecodingTask(task->VoiceId(), task->Stream().ErrorText().c_str());
            }
        }
        // Kept between ticks so that collecting allocates only when it grows.
        finished_.clear();
    }

private:
    std::vector<std::unique_ptr<DecodingTask>> finished_;
};

PoolVoiceDecoder g_poolDecoder;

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

// The queues come first: the decoder threads' tasks hold them.
AudioManager::AudioManager()
    : queues(std::make_unique<BufferQueuePool>(64)), decoder(std::make_unique<DecoderPool>()) {}

AudioManager::~AudioManager() {
    decoder.reset();
    queues.reset();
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
        // A decoder installed by hand (a test's) stays.
        if (g_decoder == &g_nullDecoder) {
            g_decoder = &g_poolDecoder;
        }
    }
    return g_manager;
}

void AudioManager_Shutdown() {
    if (g_decoder == &g_poolDecoder) {
        g_decoder = &g_nullDecoder;
    }
    AudioManager* manager = g_manager;
    g_manager = nullptr;
    delete manager;
}

AudioManager* AudioManager_Get() {
    return g_manager;
}

uint64_t AudioManager_GetVoiceCount() {
    return g_manager != nullptr ? g_manager->voiceCount : 128;
}

int32_t VVAL_EngineSetNumVoices(int32_t n) {
    uint64_t count = n > 0 ? static_cast<uint64_t>(n) : 0;
    if (count > AudioManager::kMaxVoiceCount) {
        VVAL_Log(3, "Warning: %d audio channels asked for; the limit is %d\n", n,
                 AudioManager::kMaxVoiceCount);
        count = AudioManager::kMaxVoiceCount;
    }
    AudioManager* manager = AudioManager_Get();
    if (manager == nullptr || count == manager->voiceCount) {
        return VVAL_OK;
    }
    VVAL_Log(4, "Setting audio channel count to %d\n", static_cast<int32_t>(count));
    // The groups let go of the voices before the voice table is remade.
    manager->syncGroups.ForceStopAll();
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
