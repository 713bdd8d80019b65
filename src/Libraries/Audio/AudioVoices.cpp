// Voices: the voice table and the source table it drives (entry i plays
// source i), allocation with priority stealing, the start, pause, resume and
// stop of a voice, the configuration of its source, its loop points, gain
// and pitch, and the sound-instance entry points.
//
// Main thread only; the mixing context locks itself and decoding tasks are
// reached by voice id through the voice decoder.
#include <cmath>
#include <vector>

#include "Libraries/Audio/VVALInternal.h"

namespace {

// Owns the records. The table grows one voice at a time and shrinks only in DestroyAllVoices, so a
// record's place, and with it its source index, stays the same while it lives.
std::vector<AudioNoise*> g_voices;
std::vector<int32_t> g_sources;
// Process-wide: a restart of the library continues the count.
int32_t g_nextVoiceId = kFirstVoiceId + 1;

// A fading voice is taken before any other.
constexpr float kLowestPriority = -3.4028235e38f;
// 0.00390625, the slowest pitch handed to a source.
constexpr float kMinPitch = 1.0f / 256.0f;

int32_t SourceState(int32_t source) {
    int32_t state = 0;
    vvalGetSourcei(source, AL_SOURCE_STATE, &state);
    VVAL_CHECK("Getting source state");
    return state;
}

// The playback the source's latest play began (tells its end from a later
// playback's).
uint32_t SourceSerial(int32_t source) {
    ALContext* context = ALContext_GetCurrent();
    if (context == nullptr) {
        return 0;
    }
    // The source is looked at under the context's lock, and the serial is copied out before the
    // lock is let go.
    VVALGuard guard(context->lock);
    const ALSource* s = context->FindSource(source);
    return s != nullptr ? s->serial : 0;
}

// The first voice not stopping that plays the asset, in use or not.

template <typename Body>
void ForEachVoiceOf(int32_t assetId, Body body) {
    // A voice keeps its asset id after it has ended, so the body also meets voices that are not in
    // use and must check for itself. It must not add voices, which could move the table during the
    // loop.
    for (AudioNoise* v : g_voices) {
        if (v->assetId == assetId) {
            body(*v);
        }
    }
}

void PauseVoice(const AudioNoise& v) {
    // A fading voice is left alone, so that pausing does not hold up its end and resuming does not
    // start it again.
    if (v.inUse && !v.stopping) {
        vvalSourcePause(v.Source());
        VVAL_CHECK("Pausing source");
    }
}

void ResumeVoice(const AudioNoise& v) {
    if (v.inUse && !v.stopping) {
        vvalSetDefaultListenerMask(static_cast<uint32_t>(v.listenerMask));
        vvalSourcePlay(v.Source());
        VVAL_CHECK("Getting source state");
    }
}

void PushGain(const AudioNoise& v) {
    if (v.Live()) {
        vvalSourcef(v.Source(), AL_GAIN, v.GetEffectiveGain());
        VVAL_CHECK("Setting source gain");
    }
}

// Does not check that the voice is in use, because ConfigureSource calls it before
// AttachSoundToVoice sets that flag. Other callers must check first.
void PushPitch(const AudioNoise& v) {
    vvalSourcef(v.Source(), AL_PITCH, v.GetClippedPitch());
    VVAL_CHECK("Setting source pitch");
}

void PlaySource(const AudioNoise& v) {
    vvalSourcePlay(v.Source());
    VVAL_CHECK("Playing source");
}

bool StartSoundNoise(AudioAsset& asset, AudioNoise& voice) {
    if (!AttachSoundToVoice(asset, voice)) {
        return false;
    }
    if (asset.isPlayQueue) {
        vvalSetDefaultListenerMask(static_cast<uint32_t>(voice.listenerMask));
    }
    PlaySource(voice);
    return true;
}

// Buffers waiting on the voice's source, -1 when they cannot be read.
int32_t QueuedBuffers(const AudioNoise& v) {
    // Preset to -1 for a failed read. The allocator asks for more than 0, so an unreadable count
    // is treated as nothing waiting.
    int32_t queued = -1;
    vvalGetSourcei(v.Source(), AL_BUFFERS_QUEUED, &queued);
    return VVAL_CHECK("Getting buffers queued") != AL_NO_ERROR ? -1 : queued;
}

// Runs body(voice, asset) on the live voice with that id: 6 when there is
// none, 1 when its asset is gone.
template <typename Body>
int32_t WithVoiceAndAsset(int32_t voiceId, Body body) {
    AudioNoise* v = FindVoice(voiceId);
    if (v == nullptr) {
        return UnknownInstance();
    }
    AudioAsset* asset = FindAsset(v->assetId);
    if (asset == nullptr) {
        return AssetGone();
    }
    return body(*v, *asset);
}

} // namespace

// Gives a configured voice its sound: a play queue needs nothing more here, a streamed asset needs
// a decoding task and a static one its loaded buffer. Setup must have run, since the task takes
// the voice's id, source, loop settings and start offset.
bool AttachSoundToVoice(AudioAsset& asset, AudioNoise& voice) {
    bool ready = false;
    if (asset.isPlayQueue) {
        ready = true;
    } else if (asset.IsStreamed()) {
        ready = VVAL_VoiceDecoder().AddTask(asset, voice);
    } else {
        ready = asset.buffer > 0;
    }
    if (ready) {
        voice.decoded = asset.IsStreamed();
        // Until this point the voice is still free in the table, so a start that fails leaves it
        // for the next request.
        voice.inUse = true;
    } else if (voice.emitter != nullptr) {
        // Setup may have put the voice on its emitter; a failed start takes it off again.
        EmitterRemoveVoice(*voice.emitter, voice);
    }
    return ready;
}

// Call it after the source was played, so that the serial belongs to this playback and not to the
// one before. Play queues are left out.
void RegisterPlaybackEnd(const AudioNoise& voice) {
    PlaybackEndQueue* queue = VVAL_GetEndQueue();
    if (!IsPlayQueueId(voice.assetId) && queue != nullptr) {
        queue->Register(voice.Source(), SourceSerial(voice.Source()), voice.voiceId, voice.assetId);
    }
}

// Goes before the source is stopped or the voice released. The end queue is told by source and the
// decoder by voice id, so both must still be those of this playback.
void MarkVoiceStopped(const AudioNoise& voice) {
    PlaybackEndQueue* queue = VVAL_GetEndQueue();
    if (!IsPlayQueueId(voice.assetId) && queue != nullptr) {
        queue->MarkStopped(voice.Source());
    }
    if (voice.decoded) {
        VVAL_VoiceDecoder().PostMessage(voice.voiceId, kDecoderStop, 0);
    }
}

// The voice stays in use until its source has stopped, but FindVoice no longer returns it: from
// here on callers see its id as unknown. The low priority makes it the first choice when a voice
// must be stolen.
void BeginVoiceFade(AudioNoise& voice) {
    voice.stopping = true;
    voice.priority = kLowestPriority;
}

int32_t UnknownInstance() {
    return VVAL_Fail(VVAL_UNKNOWN_INSTANCE, "Index did not map to an existing sound instance\n");
}

int32_t UnknownAsset() {
    return VVAL_Fail(VVAL_UNKNOWN_ID, "Index did not map to an existing audio asset\n");
}

int32_t AssetGone() {
    return VVAL_Fail(VVAL_FAILED, "Sound instance did not map to a valid audio asset\n");
}

// ---- Play parameters ---------------------------------------------------------

void AudioNoiseParams::SetCommon(int32_t asset_, int32_t emitterIndex, double priorityValue, bool loopFlag) {
    assetId = asset_;
    asset = FindAsset(asset_);
    emitterId = emitterIndex;
    emitter = emitterIndex == -1 ? nullptr : FindEmitter(emitterIndex);
    loop = loopFlag;
    gain = 1.0f;
    // -1 means that no offset was asked for; GetStartOffset then falls back on the asset's start
    // position.
    offset = -1.0f;
    pitch = 1.0f;
    priority = static_cast<float>(priorityValue);
    // Without an emitter the mask has just its lowest bit set.
    listenerMask = emitter != nullptr ? emitter->listenerMask : 1;
}

AudioNoiseParams AudioNoiseParams::FromAsset(int32_t assetId, double priority, bool loop) {
    AudioNoiseParams p;
    p.SetCommon(assetId, -1, priority, loop);
    return p;
}

AudioNoiseParams AudioNoiseParams::FromRequest(const VVALPlayRequest& r) {
    AudioNoiseParams p;
    p.kind = r.kind;
    // Has to come first: it also sets default gain, offset, pitch and listener mask, which would
    // otherwise overwrite the request's values.
    p.SetCommon(r.sound, r.emitter, r.priority, r.loop);
    p.gain = static_cast<float>(r.gain);
    p.offset = static_cast<float>(r.offset);
    p.pitch = static_cast<float>(r.pitch);
    p.listenerMask = static_cast<int32_t>(r.listenerMask);
    p.position[0] = r.x;
    p.position[1] = r.y;
    p.position[2] = r.z;
    p.referenceDistance = r.falloffReference;
    p.maxDistance = r.falloffMaximum;
    p.factor = r.falloffFactor;
    return p;
}

bool AudioNoiseParams::CannotPlay() const {
    // Tested before anything else because the next check reads the asset's group. This case is
    // refused without a message; the others log their reason.
    if (asset == nullptr) {
        return true;
    }
    if (!GroupIsLoaded(asset->groupId)) {
        VVAL_Log(2, "Error: Audio group for %s (%d) is not loaded\n", asset->name.c_str(), asset->groupId);
        return true;
    }
    // Only kind 2 plays on an emitter, so other kinds pass without one. The null check must
    // precede the look at the active flag.
    if (kind == 2 && emitter == nullptr) {
        VVAL_Log(2, "Error: No emitter found for index %d\n", emitterId);
        return true;
    }
    if (kind == 2 && !emitter->active) {
        VVAL_Log(2, "Error: Emitter %d is inactive\n", emitterId);
        return true;
    }
    return false;
}

// ---- The voice record ----------------------------------------------------------

AudioNoise::AudioNoise() {
    VVAL_ListenerGetGlobalMask(&listenerMask);
}

int32_t AudioNoise::Source() const {
    // Answers 0 while there is no source for the index, as between Audio_DeleteSources and
    // Audio_CreateSources.
    return sourceIndex >= 0 && static_cast<size_t>(sourceIndex) < g_sources.size() ? g_sources[sourceIndex]
                                                                                   : 0;
}

// Makes the record ready for a new sound and then configures the source from it. The caller sets
// the decoded flag beforehand and calls AttachSoundToVoice afterwards; only that marks the voice
// as in use.
void AudioNoise::Setup(const AudioNoiseParams& p) {
    stopping = false;
    // Each setup takes a new id, so an id kept from the record's previous sound no longer finds
    // it.
    voiceId = g_nextVoiceId;
    // At the largest 32-bit value the count goes back to its start instead of overflowing, and so
    // stays above kFirstVoiceId.
    g_nextVoiceId = g_nextVoiceId == INT32_MAX ? kFirstVoiceId + 1 : g_nextVoiceId + 1;
    assetId = p.assetId;
    priority = p.priority;
    loop = p.loop && !p.asset->isPlayQueue;
    gain.Set(p.gain, 0);
    startOffset = p.offset;
    pitch = p.pitch;
    listenerMask = p.listenerMask;
    emitter = p.emitter;
    // A copy: changing the voice's points leaves the asset alone, and changes to the asset reach
    // the voice through CopyAssetLoopPoint.
    loopStart = p.asset->loopStart;
    loopEnd = p.asset->loopEnd;
    if (p.kind == 2 && emitter != nullptr) {
        EmitterAddVoice(*emitter, *this);
    }
    // Comes last because the start offset, gain, pitch and bus are worked out from the fields set
    // above.
    ConfigureSource(p);
}

// Sources are used again by later sounds, so settings are written even when they are off, or the
// last sound's would remain.
void AudioNoise::ConfigureSource(const AudioNoiseParams& p) {
    const int32_t s = Source();
    const AudioAsset& asset = *p.asset;
    bool notifications = false;
    if (decoded) {
        vvalSourcei(s, AL_SOURCE_TYPE, AL_STREAMING);
        VVAL_CHECK("Setting source type");
        // The source itself does not loop here: the loop flag and points go to the decoding task,
        // which feeds it.
        vvalSourcei(s, AL_LOOPING, 0);
        VVAL_CHECK("Setting source loop state");
        vvalSourcei(s, AL_BUFFER, 0);
        VVAL_CHECK("Setting source buffer");
    } else if (asset.isPlayQueue) {
        // The source's buffer is not touched, so buffers already queued for the play queue stay in
        // place.
        vvalSourcei(s, AL_SOURCE_TYPE, AL_STREAMING);
        VVAL_CHECK("Setting source type");
        notifications = true;
    } else {
        vvalSourcei(s, AL_SOURCE_TYPE, AL_STATIC);
        VVAL_CHECK("Setting source type");
        vvalSourcei(s, AL_BUFFER, asset.buffer);
        VVAL_CHECK("Setting source buffer");
        // Set after the buffer to which the offset refers.
        vvalSourcef(s, AL_SEC_OFFSET, GetStartOffset());
        VVAL_CHECK("Setting source offset");
        vvalSourcei(s, AL_LOOPING, p.loop ? 1 : 0);
        VVAL_CHECK("Setting source loop state");
        vvalSourceLoopPoint(s, AL_LOOP_START, loopStart);
        VVAL_CHECK("Setting source loop start");
        vvalSourceLoopPoint(s, AL_LOOP_END, loopEnd);
        VVAL_CHECK("Setting source loop end");
    }
    // On for play queues only. It is written in both cases, as the source may have served a queue
    // before.
    vvalSourcei(s, AL_KEEP_PROCESSED, notifications ? 1 : 0);
    VVAL_CHECK("Setting buffer notifications");
    vvalSourcef(s, AL_GAIN, GetEffectiveGain());
    VVAL_CHECK("Setting source gain");
    PushPitch(*this);
    vvalSourcePointer(s, AL_SOURCE_BUS, GetBus());
    VVAL_CHECK("Setting source bus");
    vvalSetDefaultListenerMask(static_cast<uint32_t>(listenerMask));

    // Placement: not positioned, at a position, or on the emitter.
    const float* position = p.position;
    const float zero[3] = {0, 0, 0};
    const float* velocity = zero;
    float maxDistance = p.maxDistance;
    float referenceDistance = p.referenceDistance;
    float factor = p.factor;
    // Kind 0 is not positioned: relative to the listener at distance zero, it moves along with the
    // listener. Kind 1 takes position and falloff from the request and stands still; kind 2 takes
    // them, and a velocity, from the emitter.
    if (p.kind == 0) {
        vvalSourcef(s, AL_MAX_DISTANCE, 100000.0f);
        VVAL_CHECK("Setting source max distance");
        vvalSourcei(s, AL_SOURCE_RELATIVE, 1);
        VVAL_CHECK("Setting source relativity");
        vvalSource3f(s, AL_POSITION, 0, 0, 0);
        VVAL_CHECK("Setting source position");
        vvalSource3f(s, AL_VELOCITY, 0, 0, 0);
        VVAL_CHECK("Setting source velocity");
        return;
    }
    if (p.kind == 2 && emitter != nullptr) {
        position = emitter->position;
        velocity = emitter->velocity;
        maxDistance = emitter->maxDistance;
        referenceDistance = emitter->referenceDistance;
        factor = emitter->falloffFactor;
    } else if (p.kind != 1) {
        // For kind 2 without an emitter, or an unknown kind, the source keeps the placement it
        // had.
        return;
    }
    vvalSourcef(s, AL_MAX_DISTANCE, maxDistance);
    VVAL_CHECK("Setting source max distance");
    vvalSourcei(s, AL_SOURCE_RELATIVE, 0);
    VVAL_CHECK("Setting source relativity");
    vvalSource3f(s, AL_POSITION, position[0], position[1], position[2]);
    VVAL_CHECK("Setting source position");
    vvalSource3f(s, AL_VELOCITY, velocity[0], velocity[1], velocity[2]);
    VVAL_CHECK("Setting source velocity");
    vvalSourcef(s, AL_REFERENCE_DISTANCE, referenceDistance);
    VVAL_CHECK("Setting source reference distance");
    vvalSourcef(s, AL_ROLLOFF_FACTOR, factor);
    VVAL_CHECK("Setting source rolloff factor");
    vvalSourcei(s, AL_DISTANCE_MODEL, FalloffModelCode(VVAL_FalloffModel()));
    VVAL_CHECK("Setting source distance model");
}

// Does not stop the source; callers do that first or have seen it stopped. The asset id remains,
// which lets FindQueueVoice find a queue's voice again after it ended.
void AudioNoise::Deinit() {
    inUse = false;
    stopping = false;
    if (emitter != nullptr) {
        EmitterRemoveVoice(*emitter, *this);
    }
}

double AudioNoise::GetEffectiveLoopEnd() const {
    if (!Live()) {
        return 0;
    }
    // A loop end of 0 stands for the end of the sound. For a sound of 8 seconds, 0 gives 8 and 5
    // gives 5.
    if (loopEnd > 0) {
        return loopEnd;
    }
    const AudioAsset* asset = FindAsset(assetId);
    return asset != nullptr ? asset->duration : 0;
}

float AudioNoise::GetStartOffset() const {
    // Only exactly -1 means unset. An offset of 0 is a real one and starts at the beginning, even
    // if the asset's start position is 3.
    if (startOffset != -1.0f) {
        return startOffset;
    }
    const AudioAsset* asset = FindAsset(assetId);
    return asset != nullptr ? asset->startPosition : 0;
}

// The product of the voice, asset, emitter and group gains, where a missing asset or emitter
// counts as 1: 0.5 * 0.8 * 1 * 0.5 gives 0.2. The bus gain is not in it, as the bus applies that
// itself while mixing.
float AudioNoise::GetEffectiveGain() const {
    const AudioAsset* asset = FindAsset(assetId);
    const float assetGain = asset != nullptr ? asset->gain.Get() : 1.0f;
    const float groupGain = asset != nullptr ? GroupGain(asset->groupId) : 1.0f;
    const float emitterGain = emitter != nullptr ? emitter->gain : 1.0f;
    return gain.Get() * assetGain * emitterGain * groupGain;
}

float AudioNoise::GetClippedPitch() const {
    const AudioAsset* asset = FindAsset(assetId);
    const float p =
        (asset != nullptr ? asset->pitch : 1.0f) * pitch * (emitter != nullptr ? emitter->pitch : 1.0f);
    // A decoded voice goes up to 4, others up to 256. An asset pitch of 2 and a voice pitch of 3
    // make 6, which a static sound keeps and a decoded one has cut to 4. A pitch of 0 is raised to
    // the minimum.
    const float upper = decoded ? 4.0f : 256.0f;
    float q = p > kMinPitch ? p : kMinPitch; // NaN too
    q = q > upper ? upper : q;
    if (q != p) {
        VVAL_Log(3, "Warning: Source pitch was clipped to %f\n", static_cast<double>(q));
        if (decoded && q == 4.0f) {
            VVAL_Log(4, "Note: Compressed sounds have a lower pitch limit than uncompressed sounds\n");
        }
    }
    return q;
}

// The emitter's bus comes before the main bus; null is returned when there is neither an emitter
// nor a mixer.
AudioMixerBus* AudioNoise::GetBus() const {
    if (emitter != nullptr) {
        return EmitterBus(*emitter);
    }
    AudioMixer* mixer = VVAL_GetMixer();
    return mixer != nullptr ? mixer->mainBus : nullptr;
}

void AudioNoise::SetLoopStart(double x) {
    if (Live()) {
        // Clipped against the effective end, so that a stored end of 0 counts as the whole sound
        // and not as a limit at 0.
        loopStart = ClipLoopStart(x, GetEffectiveLoopEnd());
        HandOverLoopPoint(true);
    }
}

void AudioNoise::SetLoopEnd(double x) {
    if (Live()) {
        const AudioAsset* asset = FindAsset(assetId);
        loopEnd = ClipLoopEnd(x, loopStart, asset != nullptr ? asset->duration : 0);
        HandOverLoopPoint(false);
    }
}

// The point goes to whoever does the looping: the decoding task, reached by a message, or the
// source of a static sound.
void AudioNoise::HandOverLoopPoint(bool start) const {
    const double value = start ? loopStart : loopEnd;
    if (decoded) {
        VVAL_VoiceDecoder().PostMessage(voiceId, start ? kDecoderLoopStart : kDecoderLoopEnd, value);
    } else {
        vvalSourceLoopPoint(Source(), start ? AL_LOOP_START : AL_LOOP_END, value);
        VVAL_CHECK(start ? "Setting source loop start" : "Setting source loop end");
    }
}

void AudioNoise::SetLoopState(bool flag) {
    if (!Live()) {
        return;
    }
    loop = flag;
    if (decoded) {
        VVAL_VoiceDecoder().PostMessage(voiceId, kDecoderLoopState, flag ? 1 : 0);
    } else {
        vvalSourcei(Source(), AL_LOOPING, flag ? 1 : 0);
        VVAL_CHECK("Setting source loop state");
    }
}

// ---- The voice table -------------------------------------------------------------

const std::vector<AudioNoise*>& VoiceTable() {
    return g_voices;
}

// Finds only voices that are in use and not fading, so an id becomes unknown as soon as its sound
// is asked to stop. The pointer is good for immediate use; the record may serve another sound
// later.
AudioNoise* FindVoice(int32_t voiceId) {
    for (AudioNoise* v : g_voices) {
        if (v->inUse && !v->stopping && v->voiceId == voiceId) {
            return v;
        }
    }
    return nullptr;
}

bool Audio_NoiseIsPlaying(const AudioNoise* voice) {
    if (voice == nullptr || !voice->inUse) {
        return false;
    }
    const int32_t state = SourceState(voice->Source());
    // Paused voices and those still waiting to start count as playing.
    return state == AL_PLAYING || state == AL_PAUSED || state == AL_PENDING;
}

bool Audio_NoiseIsPaused(const AudioNoise* voice) {
    if (voice == nullptr || !voice->inUse) {
        return false;
    }
    const int32_t state = SourceState(voice->Source());
    if (state == AL_PENDING) {
        int32_t target = 0;
        // A waiting source has not reached its state yet, so the state it is heading for decides.
        vvalGetSourcei(voice->Source(), AL_PENDING_STATE, &target);
        VVAL_CHECK("Getting source pending state");
        return target == AL_PAUSED;
    }
    return state == AL_PAUSED;
}

void Audio_StopSoundNoise(AudioNoise* v, bool immediate) {
    // A voice already fading can still be cut off at once, but a second fading stop does nothing.
    // A play queue's voice is stopped even when not in use, since its source may still hold
    // buffers.
    if (v == nullptr || (!v->inUse && !IsPlayQueueId(v->assetId)) || (!immediate && v->stopping)) {
        return;
    }
    // For a fading voice this was done when the fade began.
    if (!v->stopping) {
        MarkVoiceStopped(*v);
    }
    if (immediate) {
        vvalSourceForceStop(v->Source());
        VVAL_CHECK("Stopping source");
        v->Deinit();
        return;
    }
    uint8_t stoppedAtOnce = 0;
    vvalSourceStop(v->Source(), &stoppedAtOnce);
    VVAL_CHECK("Fading source");
    // Nothing was left to fade, so the voice is free right away; otherwise FreeStoppedVoices
    // releases it after the fade.
    if (stoppedAtOnce != 0) {
        v->Deinit();
    } else {
        BeginVoiceFade(*v);
    }
}

// Finds a voice in this order: the queue's own one, a free one, a new one, a stolen one. It is
// returned not yet in use, and the caller must run Setup and AttachSoundToVoice. Null means that
// the request has to give way.
AudioNoise* Audio_GetSoundSourceToPlay(int32_t assetId, float priority) {
    const AudioAsset* asset = FindAsset(assetId);
    if (asset == nullptr) {
        return nullptr;
    }
    const bool streamed = asset->IsStreamed();
    // One voice per play queue.
    if (asset->isPlayQueue) {
        // The voice that last served the queue is taken again even after it ended, so the queue
        // keeps the source on which its buffers wait.
        if (AudioNoise* v = FindQueueVoice(assetId)) {
            if (Audio_NoiseIsPlaying(v)) {
                VVAL_Log(3, "Warning: Can only play one instance of each audio queue.\n");
                return nullptr;
            }
            return v;
        }
    }
    // One pass finds the first free voice and, for when there is none and
    // the table is full, the voice to steal: the first of the lowest
    // priority below the request; only a streamed request may take a
    // decoded voice.
    AudioNoise* taken = nullptr;
    // Starting at the request's own priority means that an equal voice is not taken. For a request
    // of 5 and voices of 5, 3 and 3, the first 3 is chosen: the second is not below it.
    float best = priority;
    for (AudioNoise* v : g_voices) {
        // A queue's voice keeps its source while buffers wait on it.
        const bool holdsBuffers = IsPlayQueueId(v->assetId) && QueuedBuffers(*v) > 0;
        if (!holdsBuffers && !v->inUse && !v->stopping) {
            return v;
        }
        if (v->priority < best && (!v->decoded || streamed)) {
            taken = v;
            best = v->priority;
        }
    }
    // The table grows up to the voice count before anything is stolen, so a candidate found above
    // is dropped here while there is room.
    if (g_voices.size() < AudioManager_GetVoiceCount()) {
        auto* v = new AudioNoise();
        // The new record's place in the table, so it must be read before the push.
        v->sourceIndex = static_cast<int32_t>(g_voices.size());
        g_voices.push_back(v);
        return v;
    }
    if (taken != nullptr) {
        // Stopped without a fade, because the caller sets up the same record and source straight
        // away.
        Audio_StopSoundNoise(taken, true);
    }
    return taken;
}

// Returns the id of the new voice, or -1 when the request cannot play, no voice is to be had or
// the sound could not be attached.
int32_t PlaySound(const AudioNoiseParams& params) {
    if (params.CannotPlay()) {
        return -1;
    }
    AudioNoise* v = Audio_GetSoundSourceToPlay(params.assetId, params.priority);
    if (v == nullptr) {
        return -1;
    }
    // The pitch limit of the configuration depends on it.
    v->decoded = params.asset->IsStreamed();
    v->Setup(params);
    if (!StartSoundNoise(*params.asset, *v)) {
        return -1;
    }
    RegisterPlaybackEnd(*v);
    return v->voiceId;
}

void Audio_CreateSources(int32_t count) {
    // Filled with 0 first, so an entry the mixing context does not fill reads as no source. A
    // count of 0 or less leaves the table empty.
    g_sources.assign(static_cast<size_t>(count > 0 ? count : 0), 0);
    vvalGenSources(static_cast<int32_t>(g_sources.size()), g_sources.data());
    VVAL_CHECK("Generating sources");
}

void Audio_DeleteSources() {
    if (!g_sources.empty()) {
        vvalDeleteSources(static_cast<int32_t>(g_sources.size()), g_sources.data());
        VVAL_CHECK("Deleting sources");
        // Cleared so that voices still in the table get 0 from Source() and not the number of a
        // deleted source.
        g_sources.clear();
    }
}

// Unlike FindVoice, this also returns a voice that is no longer in use.
AudioNoise* FindQueueVoice(int32_t assetId) {
    for (AudioNoise* v : g_voices) {
        if (!v->stopping && v->assetId == assetId) {
            return v;
        }
    }
    return nullptr;
}

// Sounds that ran out and fades that finished are noticed here, by the state of their source.
// Without it their voices would stay in use, and sync groups holding them would not finish.
void FreeStoppedVoices() {
    for (AudioNoise* v : g_voices) {
        if (v->inUse && SourceState(v->Source()) == AL_STOPPED) {
            v->Deinit();
        }
    }
}

void PushVoiceGains() {
    for (const AudioNoise* v : g_voices) {
        PushGain(*v);
    }
}

void HandleFailedDecodingTask(int32_t voiceId, const char* errorText) {
    VVAL_Log(2, "Error: %s", errorText);
    // By now the voice may have been stopped, or its record reused under another id. Then the
    // message is all that is left to do.
    AudioNoise* v = FindVoice(voiceId);
    if (v == nullptr) {
        return;
    }
    // MarkVoiceStopped is not used here, since it would also send a stop to the decoder, whose
    // task has already ended.
    if (PlaybackEndQueue* queue = VVAL_GetEndQueue()) {
        queue->MarkStopped(v->Source());
    }
    vvalSourceForceStop(v->Source());
    VVAL_CHECK("Stopping source");
    v->Deinit();
}

// Sync groups must have let go before this, as their tracks point to these records. Emitters are
// told here, before each record goes.
void DestroyAllVoices() {
    for (AudioNoise* v : g_voices) {
        if (v->emitter != nullptr) {
            EmitterRemoveVoice(*v->emitter, *v);
        }
        delete v; // its gain leaves the ramping list
    }
    g_voices.clear();
}

// ---- Sound-instance entry points -------------------------------------------------

int32_t VVAL_AudioPlay(const VVALPlayRequest* request, int32_t* voiceId) {
    if (request == nullptr || voiceId == nullptr) {
        return VVAL_FailNull();
    }
    *voiceId = PlaySound(AudioNoiseParams::FromRequest(*request));
    // The call succeeds even if nothing could be played; the id of -1 tells the caller so.
    return VVAL_OK;
}

int32_t VVAL_AudioStop(int32_t id) {
    if (IsVoiceId(id)) {
        // FindVoice gives null for an ended or unknown id, which the stop ignores, so stopping
        // such a sound is not an error.
        Audio_StopSoundNoise(FindVoice(id), false);
    } else {
        ForEachVoiceOf(id, [](AudioNoise& v) { Audio_StopSoundNoise(&v, false); });
    }
    return VVAL_OK;
}

int32_t VVAL_AudioStopAll(bool immediate) {
    for (AudioNoise* v : g_voices) {
        Audio_StopSoundNoise(v, immediate);
    }
    return VVAL_OK;
}

namespace {

// Pause or resume: of every voice of an asset, or of one voice (6 when it
// is unknown).
int32_t ControlSound(int32_t id, void (*op)(const AudioNoise&)) {
    if (!IsVoiceId(id)) {
        // An asset without voices is fine: there is nothing to do and the call succeeds.
        ForEachVoiceOf(id, op);
        return VVAL_OK;
    }
    const AudioNoise* v = FindVoice(id);
    if (v == nullptr) {
        return UnknownInstance();
    }
    op(*v);
    return VVAL_OK;
}

} // namespace

int32_t VVAL_AudioPause(int32_t id) {
    return ControlSound(id, PauseVoice);
}

int32_t VVAL_AudioResume(int32_t id) {
    return ControlSound(id, ResumeVoice);
}

int32_t VVAL_AudioPauseAll() {
    if (AudioManager* manager = AudioManager_Get()) {
        // The groups go first, so that their tracks pause in one call and their state follows. The
        // loop below would pause the voices but leave the groups believing that they play.
        manager->syncGroups.PauseAll();
    }
    for (const AudioNoise* v : g_voices) {
        PauseVoice(*v);
    }
    return VVAL_OK;
}

int32_t VVAL_AudioResumeAll() {
    if (AudioManager* manager = AudioManager_Get()) {
        // Groups first again, so that their tracks start together instead of one after the other
        // in the loop.
        manager->syncGroups.ResumeAll();
    }
    for (const AudioNoise* v : g_voices) {
        ResumeVoice(*v);
    }
    return VVAL_OK;
}

int32_t VVAL_AudioIsPlaying(int32_t id, bool* playing) {
    if (playing == nullptr) {
        return VVAL_FailNull();
    }
    bool any = false;
    if (IsVoiceId(id)) {
        // An unknown voice is simply not playing. VVAL_AudioIsPaused reports it as an error
        // instead.
        any = Audio_NoiseIsPlaying(FindVoice(id));
    } else {
        ForEachVoiceOf(id,
                       [&](const AudioNoise& v) { any = any || (!v.stopping && Audio_NoiseIsPlaying(&v)); });
    }
    *playing = any;
    return VVAL_OK;
}

int32_t VVAL_AudioIsPaused(int32_t id, bool* paused) {
    if (paused == nullptr) {
        return VVAL_FailNull();
    }
    bool any = false;
    if (IsVoiceId(id)) {
        const AudioNoise* v = FindVoice(id);
        if (v == nullptr) {
            return UnknownInstance();
        }
        any = Audio_NoiseIsPaused(v);
    } else {
        ForEachVoiceOf(id,
                       [&](const AudioNoise& v) { any = any || (!v.stopping && Audio_NoiseIsPaused(&v)); });
    }
    *paused = any;
    return VVAL_OK;
}

int32_t VVAL_AudioGetIdFromVoice(int32_t voiceId, int32_t* assetId) {
    if (assetId == nullptr) {
        return VVAL_FailNull();
    }
    const AudioNoise* v = FindVoice(voiceId);
    if (v == nullptr) {
        return UnknownInstance();
    }
    *assetId = v->assetId;
    return VVAL_OK;
}

// The id may be a voice, a play queue or an asset. For an asset the answer is the position where
// its next sound starts by default, not that of a voice playing it.
int32_t VVAL_AudioGetPlaybackPosition(int32_t id, float* seconds) {
    if (seconds == nullptr) {
        return VVAL_FailNull();
    }
    AudioNoise* v = nullptr;
    if (IsVoiceId(id)) {
        v = FindVoice(id);
    } else if (IsPlayQueueId(id)) {
        v = FindQueueVoice(id);
    } else if (id >= 0) {
        const AudioAsset* asset = FindAsset(id);
        if (asset == nullptr) {
            return UnknownAsset();
        }
        *seconds = asset->startPosition;
        return VVAL_OK;
    }
    if (v == nullptr) {
        return UnknownInstance();
    }
    const AudioAsset* asset = FindAsset(v->assetId);
    if (asset == nullptr) {
        return AssetGone();
    }
    // A source waiting to start has no position of its own yet, so the place where it will start
    // is reported.
    if (SourceState(v->Source()) != AL_PENDING) {
        float offset = 0;
        vvalGetSourcef(v->Source(), AL_SEC_OFFSET, &offset);
        VVAL_CHECK("Getting source offset");
        *seconds = offset;
    } else {
        *seconds = v->startOffset != -1.0f ? v->startOffset : asset->startPosition;
    }
    return VVAL_OK;
}

int32_t VVAL_AudioSetPlaybackPosition(int32_t id, float seconds) {
    // Negative values become 0, and so does NaN, since its comparison is false.
    const float s = seconds > 0 ? seconds : 0.0f;
    if (!IsVoiceId(id)) {
        if (IsPlayQueueId(id)) {
            return VVAL_Fail(VVAL_UNKNOWN_ID, "Audio queues do not support seek operations\n");
        }
        AudioAsset* asset = FindAsset(id);
        if (asset == nullptr) {
            return UnknownAsset();
        }
        // The end itself is refused as well: a sound of 10 seconds accepts 9.5 but not 10.
        if (!(asset->duration > s)) {
            return VVAL_Fail(VVAL_OUT_OF_RANGE,
                             "Audio playback position cannot be greater than its duration\n");
        }
        // Applies to later plays that bring no offset of their own; voices already playing stay
        // where they are.
        asset->startPosition = s;
        return VVAL_OK;
    }
    return WithVoiceAndAsset(id, [&](AudioNoise& v, const AudioAsset& asset) -> int32_t {
        if (SourceState(v.Source()) == AL_PENDING) {
            // Remembered because the position of a waiting voice is read back from this field.
            v.startOffset = s;
        }
        if (asset.IsStreamed()) {
            // What is queued was decoded from the old position: it goes, and
            // the decoder starts again from the new one, so the position
            // reads back at once and the sound goes on from there.
            const uint32_t flush = vvalSourceFlushStream(v.Source(), s);
            // Comes after the flush, whose return value travels with the message.
            VVAL_VoiceDecoder().Seek(v.voiceId, s, flush);
        } else {
            vvalSourcef(v.Source(), AL_SEC_OFFSET, s);
            VVAL_CHECK("Setting source offset");
        }
        return VVAL_OK;
    });
}

int32_t VVAL_AudioGetListenerMask(int32_t id, int32_t* mask) {
    if (mask == nullptr) {
        return VVAL_FailNull();
    }
    if (!IsVoiceId(id)) {
        return VVAL_OK; // assets have no mask of their own
    }
    const AudioNoise* v = FindVoice(id);
    if (v == nullptr) {
        return UnknownInstance();
    }
    *mask = v->listenerMask;
    return VVAL_OK;
}

int32_t VVAL_AudioSetListenerMask(int32_t id, int32_t mask) {
    // Assets have no mask to set, so an asset id gets the same error as an unknown voice.
    AudioNoise* v = IsVoiceId(id) ? FindVoice(id) : nullptr;
    if (v == nullptr) {
        return UnknownInstance();
    }
    v->listenerMask = mask;
    vvalSourceListenerMask(v->Source(), static_cast<uint32_t>(v->listenerMask));
    VVAL_CHECK("Setting source listener mask");
    return VVAL_OK;
}

int32_t VVAL_LoopGetState(int32_t id, bool* looping) {
    if (looping == nullptr) {
        return VVAL_FailNull();
    }
    const AudioNoise* v = IsVoiceId(id) ? FindVoice(id) : nullptr;
    if (v == nullptr) {
        return UnknownInstance();
    }
    *looping = v->GetLoopState();
    return VVAL_OK;
}

int32_t VVAL_LoopSetState(int32_t id, bool looping) {
    if (!IsVoiceId(id)) {
        return UnknownInstance();
    }
    return WithVoiceAndAsset(id, [&](AudioNoise& v, const AudioAsset& asset) -> int32_t {
        if (asset.isPlayQueue) {
            return VVAL_Fail(VVAL_UNKNOWN_ID, "Audio queues do not support looping operations\n");
        }
        v.SetLoopState(looping);
        return VVAL_OK;
    });
}

// ---- Voice branches of the asset calls ----------------------------------------------

int32_t SetVoiceGain(int32_t voiceId, float gain, int32_t milliseconds) {
    AudioNoise* v = FindVoice(voiceId);
    if (v == nullptr) {
        return UnknownInstance();
    }
    v->gain.Set(gain, milliseconds);
    // Without a fade time the new gain is in force and is sent now. With one the gain has only
    // begun to move, and PushVoiceGains sends what it has reached.
    if (milliseconds == 0) {
        PushGain(*v);
    }
    return VVAL_OK;
}

void PushAssetGain(int32_t assetId) {
    ForEachVoiceOf(assetId, [](const AudioNoise& v) { PushGain(v); });
}

int32_t SetVoicePitch(int32_t voiceId, float pitch) {
    AudioNoise* v = FindVoice(voiceId);
    if (v == nullptr) {
        return UnknownInstance();
    }
    // Stored as given and clipped only when sent, because the limit applies to the product: a
    // voice pitch of 8 on an asset pitch of 0.25 gives 2 and is not cut.
    v->pitch = pitch;
    PushPitch(*v);
    return VVAL_OK;
}

void PushAssetPitch(int32_t assetId) {
    ForEachVoiceOf(assetId, [](const AudioNoise& v) {
        // PushPitch does not check this itself, and ended voices still carry the asset's id.
        if (v.inUse && !v.stopping) {
            PushPitch(v);
        }
    });
}

int32_t SetVoiceLoopPoint(int32_t voiceId, double seconds, bool start) {
    return WithVoiceAndAsset(voiceId, [&](AudioNoise& v, const AudioAsset& asset) -> int32_t {
        if (asset.isPlayQueue) {
            return VVAL_Fail(VVAL_UNKNOWN_ID, "Audio queues do not support looping operations\n");
        }
        if (start) {
            v.SetLoopStart(seconds);
        } else {
            v.SetLoopEnd(seconds);
        }
        return VVAL_OK;
    });
}

// Replaces the points that voices of the asset set for themselves. Each voice clips the value
// against its own other point, so the result can differ between voices.
void CopyAssetLoopPoint(const AudioAsset& asset, int32_t assetId, bool start) {
    ForEachVoiceOf(assetId, [&](AudioNoise& v) {
        if (start) {
            v.SetLoopStart(asset.loopStart);
        } else {
            v.SetLoopEnd(asset.loopEnd);
        }
    });
}

void StopVoicesOf(int32_t assetId) {
    // Immediate, so voices already fading are cut off too and none is left in use for the asset.
    ForEachVoiceOf(assetId, [](AudioNoise& v) { Audio_StopSoundNoise(&v, true); });
}
