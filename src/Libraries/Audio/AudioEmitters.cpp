// Emitters, the listener, the global listener mask and the falloff model.
// Main thread only; the mixing context and the bus manager lock themselves.
#include <algorithm>
#include <vector>

#include "Libraries/Audio/VVALInternal.h"

namespace {

// Keeps the table of sound emitters and the single listener, and passes their settings on to the
// mixer. An emitter's id is its index in the table: freeing one marks the slot inactive, and a
// later create resets and reuses it. Gain, pitch, falloff and mask are stored and then pushed to
// the emitter's live voices, while positions and velocities are stored and reach the mixer later
// through PushEmitterPositions or AudioListener::Update. Bus membership runs through Count and
// Uncount, which must stay paired so that the bus counts match the active emitters.
std::vector<AudioEmitter*> g_emitters;
AudioListener* g_listener = nullptr;
// Both survive VVAL_Quit and a new VVAL_Init.
int32_t g_globalListenerMask = 1;
// Holds an index from 0 to 8 into kFalloffCodes, not the AL constant itself; FalloffModelCode does
// the translation.
int32_t g_falloffModel = 0;

int32_t UnknownEmitter() {
    return VVAL_Fail(VVAL_UNKNOWN_ID, "Index did not map to an existing audio emitter\n");
}

int32_t UnknownBus() {
    return VVAL_Fail(VVAL_UNKNOWN_ID, "Handle did not map to an existing audio bus\n");
}

// The bus a handle names; one that is gone means the main bus (a destroyed
// bus hands its emitters to the main bus).
AudioMixerBus* BusOf(AudioMixer& mixer, int32_t handle) {
    AudioMixerBus* bus = mixer.FindBus(handle);
    return bus != nullptr ? bus : mixer.mainBus;
}

// A bus applies its gain only while emitters are on it: an active emitter
// counts once on the bus it feeds.
void Uncount(AudioEmitter& emitter) {
    AudioMixer* mixer = VVAL_GetMixer();
    // countedOn is -1 while the emitter is not counted, so a second Uncount changes nothing. The
    // lookup goes by countedOn, the bus that was really incremented, and not by emitter.bus.
    if (mixer != nullptr && emitter.countedOn >= 0) {
        VVALGuard guard(mixer->lock);
        --BusOf(*mixer, emitter.countedOn)->emitterCount;
    }
    // Cleared even when there is no mixer, so that a stale handle is not taken off a bus of some
    // later mixer.
    emitter.countedOn = -1;
}

// Call it on an emitter that is not counted yet, after Reset or Uncount: a second call in a row
// would add one more and overwrite countedOn, so the first count could no longer be taken back.
void Count(AudioEmitter& emitter) {
    AudioMixer* mixer = VVAL_GetMixer();
    if (mixer != nullptr) {
        VVALGuard guard(mixer->lock);
        AudioMixerBus* bus = BusOf(*mixer, emitter.bus);
        ++bus->emitterCount;
        // Records the bus that BusOf found, which may differ from emitter.bus. If bus 7 is gone,
        // the main bus gets the count and countedOn holds the main bus's handle.
        emitter.countedOn = bus->handle;
    }
}

int32_t MainBusHandle() {
    AudioMixer* mixer = VVAL_GetMixer();
    // Without a mixer this gives 0, which Reset and VVAL_EmitterFree store as it is; BusOf
    // resolves the handle again once there is a mixer.
    return mixer != nullptr ? mixer->mainBus->handle : 0;
}

// Runs body(emitter) on the active emitter with that id; 5 otherwise.
template <typename Body>
int32_t WithEmitter(int32_t id, Body body) {
    AudioEmitter* emitter = FindEmitter(id);
    if (emitter == nullptr) {
        return UnknownEmitter();
    }
    body(*emitter);
    return VVAL_OK;
}

// Copies the value an emitter field gives to out.
template <typename T, typename Read>
int32_t ReadEmitter(int32_t id, T* out, Read read) {
    // A null out is reported before the id is looked at. With an unknown id, out keeps its old
    // value because read never runs.
    if (out == nullptr) {
        return VVAL_FailNull();
    }
    return WithEmitter(id, [&](AudioEmitter& e) { *out = read(e); });
}

// Runs body(listener) after the listener checks: missing, then index.
template <typename Body>
int32_t WithListener(int32_t index, Body body) {
    if (g_listener == nullptr) {
        return VVAL_Fail(VVAL_NOT_INITIALISED, "Audio listener has not been initialised\n");
    }
    if (index != 0) {
        return VVAL_Fail(VVAL_UNKNOWN_ID, "Index did not map to an existing audio listener\n");
    }
    body(*g_listener);
    return VVAL_OK;
}

// Runs body(voice) for every voice of the emitter's list that plays.
template <typename Body>
void ForEachLiveVoice(const AudioEmitter& emitter, Body body) {
    for (AudioNoise* v : emitter.voices) {
        // Null entries are the gaps that EmitterRemoveVoice leaves in the list.
        if (v != nullptr && v->Live()) {
            body(*v);
        }
    }
}

// Stores the emitter's change, then hands it to each of its playing voices.
template <typename Store, typename Push>
int32_t ChangeEmitter(int32_t id, Store store, Push push) {
    return WithEmitter(id, [&](AudioEmitter& e) {
        // The store has to come first: push gets the voice alone, so a push such as the one in
        // VVAL_EmitterSetFalloff reads the new values back through v.emitter.
        store(e);
        ForEachLiveVoice(e, push);
    });
}

// The position in the table is the model number, so the order matters: model 3 gives
// AL_LINEAR_DISTANCE. IsFalloffModel must admit exactly the indexes of this table, 0 to 8 for its
// nine entries.
constexpr int32_t kFalloffCodes[] = {0,
                                     AL_INVERSE_DISTANCE,
                                     AL_INVERSE_DISTANCE_CLAMPED,
                                     AL_LINEAR_DISTANCE,
                                     AL_LINEAR_DISTANCE_CLAMPED,
                                     AL_EXPONENT_DISTANCE,
                                     AL_EXPONENT_DISTANCE_CLAMPED,
                                     AL_FADE_TO_MAX_DISTANCE,
                                     AL_FADE_TO_MAX_DISTANCE_EXPONENT};

bool IsFalloffModel(int32_t model) {
    return model >= 0 && model <= 8;
}

void Store3(float* to, double x, double y, double z) {
    to[0] = static_cast<float>(x);
    to[1] = static_cast<float>(y);
    to[2] = static_cast<float>(z);
}

} // namespace

void AudioEmitter::Reset() {
    // Must run before the assignment below, which overwrites countedOn and with it the record of
    // which bus to decrement.
    Uncount(*this);
    // Moving the list out and clearing it keeps its allocated memory, so a reused slot starts with
    // no voices but need not allocate again for the first ones.
    std::vector<AudioNoise*> kept = std::move(voices);
    kept.clear();
    *this = AudioEmitter();
    voices = std::move(kept);
    // The mask and bus depend on the current global state, so they are set after the defaults are
    // in place. Reset leaves the emitter inactive and uncounted; VVAL_EmitterCreate does the rest.
    listenerMask = g_globalListenerMask;
    bus = MainBusHandle();
}

void AudioListener::Update() const {
    // Without a current context there is nothing to receive the values; they stay in data, and a
    // later call sends them.
    if (ALContext_GetCurrent() == nullptr) {
        return;
    }
    // data holds twelve floats: position at 0 to 2, velocity at 3 to 5, then the orientation as
    // the "at" vector at 6 to 8 and the "up" vector at 9 to 11. The listener setters write to the
    // same offsets.
    vvalListenerfv(AL_POSITION, data);
    VVAL_CHECK("Setting listener position");
    vvalListenerfv(AL_VELOCITY, data + 3);
    VVAL_CHECK("Setting listener velocity");
    vvalListenerfv(AL_ORIENTATION, data + 6);
    VVAL_CHECK("Setting listener orientation");
}

AudioEmitter* FindEmitter(int32_t id) {
    // The sign is tested before the cast, since a negative id would turn into a huge size_t. A
    // freed slot still has its object in the table but counts as not found.
    if (id < 0 || static_cast<size_t>(id) >= g_emitters.size() || !g_emitters[id]->active) {
        return nullptr;
    }
    return g_emitters[id];
}

AudioListener* VVAL_GetListener() {
    return g_listener;
}

void CreateListener() {
    // An existing listener is kept, with its position and gain, so repeated calls are harmless.
    if (g_listener == nullptr) {
        g_listener = new AudioListener();
    }
}

void DestroyEmittersAndListener() {
    for (AudioEmitter* emitter : g_emitters) {
        delete emitter;
    }
    // Emptying the table also restarts the ids: the next emitter created gets id 0.
    g_emitters.clear();
    delete g_listener;
    g_listener = nullptr;
}

int32_t VVAL_FalloffModel() {
    return g_falloffModel;
}

int32_t FalloffModelCode(int32_t model) {
    // An unknown model is logged and gives -1, which no valid model returns as its own marker; 0
    // is a valid result, for model 0.
    if (!IsFalloffModel(model)) {
        VVAL_Log(2, "Audio falloff is an unknown model\n");
        return -1;
    }
    return kFalloffCodes[model];
}

void EmitterAddVoice(AudioEmitter& emitter, AudioNoise& voice) {
    for (AudioNoise*& entry : emitter.voices) {
        // The first gap, or the first entry whose voice is no longer in use, is taken over before
        // the list grows. With entries A, null, B the new voice lands at index 1 and the list
        // stays at three.
        if (entry == nullptr || !entry->inUse) {
            entry = &voice;
            return;
        }
    }
    emitter.voices.push_back(&voice);
}

void EmitterRemoveVoice(AudioEmitter& emitter, AudioNoise& voice) {
    auto it = std::find(emitter.voices.begin(), emitter.voices.end(), &voice);
    // The entry is set to null, not erased, so the list keeps its size and a loop walking it at
    // that moment keeps valid iterators. The voice's link back is cleared even if it was not in
    // the list.
    if (it != emitter.voices.end()) {
        *it = nullptr;
    }
    voice.emitter = nullptr;
}

AudioMixerBus* EmitterBus(const AudioEmitter& emitter) {
    AudioMixer* mixer = VVAL_GetMixer();
    // Null means that there is no mixer; a handle whose bus is gone still gives the main bus.
    return mixer != nullptr ? BusOf(*mixer, emitter.bus) : nullptr;
}

void PushEmitterPositions() {
    for (const AudioEmitter* e : g_emitters) {
        if (!e->active) {
            continue;
        }
        for (const AudioNoise* v : e->voices) {
            // Sends to the source of each listed voice, live or not, unlike ForEachLiveVoice. This
            // is the step that makes VVAL_EmitterSetPosition and VVAL_EmitterSetVelocity heard.
            if (v != nullptr) {
                vvalSource3f(v->Source(), AL_POSITION, e->position[0], e->position[1], e->position[2]);
                VVAL_CHECK("Setting source position");
                vvalSource3f(v->Source(), AL_VELOCITY, e->velocity[0], e->velocity[1], e->velocity[2]);
                VVAL_CHECK("Setting source velocity");
            }
        }
    }
}

int32_t VVAL_EmitterCreate(int32_t* id) {
    if (id == nullptr) {
        return VVAL_FailNull();
    }
    size_t index = 0;
    // Finds the lowest inactive slot: with 0 and 2 active and 1 freed, the new id is 1. An id can
    // therefore come back for a different emitter after a free. The table grows only when all
    // slots are active.
    while (index < g_emitters.size() && g_emitters[index]->active) {
        ++index;
    }
    if (index == g_emitters.size()) {
        g_emitters.push_back(new AudioEmitter());
    }
    AudioEmitter* emitter = g_emitters[index];
    emitter->Reset();
    emitter->active = true;
    // Comes after Reset, which puts the emitter on the main bus, so it is the main bus that gets
    // the count.
    Count(*emitter);
    *id = static_cast<int32_t>(index);
    return VVAL_OK;
}

// An unknown id is an answer here, not an error: exists becomes false and the call returns
// VVAL_OK.
int32_t VVAL_EmitterExists(int32_t id, bool* exists) {
    if (exists == nullptr) {
        return VVAL_FailNull();
    }
    *exists = FindEmitter(id) != nullptr;
    return VVAL_OK;
}

int32_t VVAL_EmitterFree(int32_t id) {
    return WithEmitter(id, [](AudioEmitter& e) {
        // Only voices that are live get a stop; the voice list itself is left as it is and is
        // emptied when Reset reuses the slot.
        ForEachLiveVoice(e, [](const AudioNoise& v) { VVAL_AudioStop(v.voiceId); });
        Uncount(e);
        e.bus = MainBusHandle();
        // The object stays allocated in the table, so pointers to it remain valid until
        // DestroyEmittersAndListener.
        e.active = false;
    });
}

int32_t VVAL_EmitterGetBus(int32_t id, int32_t* bus) {
    return ReadEmitter(id, bus, [](const AudioEmitter& e) {
        AudioMixer* mixer = VVAL_GetMixer();
        // Gives the bus the emitter really feeds, so after its bus is destroyed the main bus's
        // handle is reported. Without a mixer the stored handle is returned unresolved.
        return mixer != nullptr ? BusOf(*mixer, e.bus)->handle : e.bus;
    });
}

int32_t VVAL_EmitterSetBus(int32_t id, int32_t handle) {
    AudioMixer* mixer = VVAL_GetMixer();
    if (mixer == nullptr) {
        return VVAL_Fail(VVAL_NOT_INITIALISED, "Audio mixer has not been initialised\n");
    }
    AudioMixerBus* bus = mixer->FindBus(handle);
    if (bus == nullptr) {
        return UnknownBus();
    }
    return WithEmitter(id, [&](AudioEmitter& e) {
        // The old bus is decremented before the new one is counted, since Count overwrites
        // countedOn. Setting the same bus again leaves its count unchanged.
        Uncount(e);
        e.bus = bus->handle;
        Count(e);
        // Voices that are not live are rerouted as well, so that their sources do not keep
        // pointing at the old bus.
        for (const AudioNoise* v : e.voices) {
            if (v != nullptr) {
                vvalSourcePointer(v->Source(), AL_SOURCE_BUS, bus);
            }
        }
    });
}

int32_t VVAL_EmitterGetGain(int32_t id, float* gain) {
    return ReadEmitter(id, gain, [](const AudioEmitter& e) { return e.gain; });
}

int32_t VVAL_EmitterGetPitch(int32_t id, float* pitch) {
    return ReadEmitter(id, pitch, [](const AudioEmitter& e) { return e.pitch; });
}

int32_t VVAL_EmitterGetListenerMask(int32_t id, int32_t* mask) {
    return ReadEmitter(id, mask, [](const AudioEmitter& e) { return e.listenerMask; });
}

int32_t VVAL_EmitterGetPosition(int32_t id, float* xyz) {
    if (xyz == nullptr) {
        return VVAL_FailNull();
    }
    return WithEmitter(id, [&](AudioEmitter& e) { std::copy(e.position, e.position + 3, xyz); });
}

int32_t VVAL_EmitterGetVelocity(int32_t id, float* xyz) {
    if (xyz == nullptr) {
        return VVAL_FailNull();
    }
    return WithEmitter(id, [&](AudioEmitter& e) { std::copy(e.velocity, e.velocity + 3, xyz); });
}

int32_t VVAL_EmitterSetPosition(int32_t id, double x, double y, double z) {
    // Stored only; the sources follow at the next PushEmitterPositions.
    return WithEmitter(id, [&](AudioEmitter& e) { Store3(e.position, x, y, z); });
}

int32_t VVAL_EmitterSetVelocity(int32_t id, double x, double y, double z) {
    return WithEmitter(id, [&](AudioEmitter& e) { Store3(e.velocity, x, y, z); });
}

int32_t VVAL_EmitterSetFalloff(int32_t id, double referenceDistance, double maxDistance, double factor) {
    return ChangeEmitter(
        id,
        [&](AudioEmitter& e) {
            e.referenceDistance = static_cast<float>(referenceDistance);
            e.maxDistance = static_cast<float>(maxDistance);
            e.falloffFactor = static_cast<float>(factor);
        },
        [](const AudioNoise& v) {
            // Relies on a live voice in an emitter's list having its emitter pointer set.
            const AudioEmitter& e = *v.emitter;
            vvalSourcef(v.Source(), AL_REFERENCE_DISTANCE, e.referenceDistance);
            VVAL_CHECK("Setting source reference distance");
            vvalSourcef(v.Source(), AL_MAX_DISTANCE, e.maxDistance);
            VVAL_CHECK("Setting source max distance");
            vvalSourcef(v.Source(), AL_ROLLOFF_FACTOR, e.falloffFactor);
            VVAL_CHECK("Setting source rolloff factor");
        });
}

int32_t VVAL_EmitterSetGain(int32_t id, double gain) {
    // Zero, negative and NaN gains are stored as 0, because the comparison fails for each of them.
    return ChangeEmitter(
        id, [&](AudioEmitter& e) { e.gain = gain > 0 ? static_cast<float>(gain) : 0.0f; },
        [](const AudioNoise& v) {
            // The source receives the voice's effective gain and not the emitter's bare value.
            vvalSourcef(v.Source(), AL_GAIN, v.GetEffectiveGain());
            VVAL_CHECK("Setting source gain");
        });
}

int32_t VVAL_EmitterSetPitch(int32_t id, double pitch) {
    constexpr double kSmallestNormal = 2.2250738585072014e-308;
    return ChangeEmitter(
        id,
        [&](AudioEmitter& e) {
            e.pitch = static_cast<float>(pitch > kSmallestNormal ? pitch : kSmallestNormal);
        },
        [](const AudioNoise& v) {
            // The source gets the voice's clipped pitch, while VVAL_EmitterGetPitch returns what
            // the emitter stored.
            vvalSourcef(v.Source(), AL_PITCH, v.GetClippedPitch());
            VVAL_CHECK("Setting source pitch");
        });
}

int32_t VVAL_EmitterSetListenerMask(int32_t id, int32_t mask) {
    return ChangeEmitter(
        id, [&](AudioEmitter& e) { e.listenerMask = mask; },
        [&](AudioNoise& v) {
            // The voice keeps its own copy of the mask, so a mask set on a live voice before this
            // call is overwritten.
            v.listenerMask = mask;
            vvalSourceListenerMask(v.Source(), static_cast<uint32_t>(v.listenerMask));
            VVAL_CHECK("Setting source listener mask");
        });
}

namespace {

// The ids, in table order, of the active emitters whose voices feed the bus
// (an emitter of a destroyed bus feeds the main bus), given to visit; the
// checks of the bus queries first (2 without a mixer, 5 for no bus).
template <typename Visit>
int32_t ForEachEmitterOn(int32_t handle, Visit visit) {
    AudioMixer* mixer = VVAL_GetMixer();
    if (mixer == nullptr) {
        return VVAL_Fail(VVAL_NOT_INITIALISED, "Audio mixer has not been initialised\n");
    }
    AudioMixerBus* bus = mixer->FindBus(handle);
    if (bus == nullptr) {
        return UnknownBus();
    }
    for (size_t i = 0; i < g_emitters.size(); ++i) {
        const AudioEmitter& e = *g_emitters[i];
        // Comparing resolved buses, not handles, makes an emitter whose bus is gone show up under
        // the main bus.
        if (e.active && BusOf(*mixer, e.bus) == bus) {
            visit(static_cast<int32_t>(i));
        }
    }
    return VVAL_OK;
}

} // namespace

int32_t VVAL_BusGetNumEmitters(int32_t handle, int32_t* count) {
    if (count == nullptr) {
        return VVAL_FailNull();
    }
    int32_t n = 0;
    // Counts into a local, so that the caller's count stays untouched when the mixer or the bus is
    // missing.
    const int32_t status = ForEachEmitterOn(handle, [&](int32_t) { ++n; });
    if (status == VVAL_OK) {
        *count = n;
    }
    return status;
}

int32_t VVAL_BusGetEmitterIds(int32_t handle, int32_t* ids) {
    if (ids == nullptr) {
        return VVAL_FailNull();
    }
    int32_t n = 0;
    // The caller's array needs room for as many ids as VVAL_BusGetNumEmitters reports; no size is
    // passed, so nothing here can check it.
    return ForEachEmitterOn(handle, [&](int32_t id) { ids[n++] = id; });
}

int32_t VVAL_BusClearEmitters(int32_t handle) {
    // MainBusHandle gives 0 without a mixer, so a handle of 0 would match by accident. The mixer
    // test lets that case fall through to ForEachEmitterOn, which reports the missing mixer.
    if (handle == MainBusHandle() && VVAL_GetMixer() != nullptr &&
        VVAL_GetMixer()->FindBus(handle) != nullptr) {
        return VVAL_Fail(VVAL_NOT_ALLOWED, "Cannot clear emitters on the main audio bus\n");
    }
    std::vector<int32_t> moved;
    // The ids are gathered first and moved afterwards, so the walk over the table is finished
    // before any emitter changes its bus. On failure the list is empty and the loop does nothing.
    const int32_t status = ForEachEmitterOn(handle, [&](int32_t id) { moved.push_back(id); });
    for (const int32_t id : moved) {
        VVAL_EmitterSetBus(id, MainBusHandle());
    }
    return status;
}

int32_t VVAL_EngineGetNumEmitters(int32_t* highestIndex, int32_t* tableLength, int32_t* activeCount) {
    if (highestIndex == nullptr || tableLength == nullptr || activeCount == nullptr) {
        return VVAL_FailNull();
    }
    int32_t active = 0;
    for (const AudioEmitter* e : g_emitters) {
        // Freed slots stay in the table, so the three results differ: three slots with one freed
        // give highest index 2, length 3 and 2 active. An empty table gives a highest index of -1.
        active += e->active ? 1 : 0;
    }
    *tableLength = static_cast<int32_t>(g_emitters.size());
    *highestIndex = *tableLength - 1;
    *activeCount = active;
    return VVAL_OK;
}

int32_t VVAL_ListenerGetCount(int32_t* count) {
    // The count is fixed at 1 and does not depend on whether CreateListener has run; the same
    // holds for VVAL_ListenerGetInfo.
    if (count == nullptr) {
        return VVAL_FailNull();
    }
    *count = 1;
    return VVAL_OK;
}

int32_t VVAL_ListenerGetInfo(int32_t index, VVALListenerInfo* info) {
    if (info == nullptr) {
        return VVAL_FailNull();
    }
    if (index != 0) {
        return VVAL_Fail(VVAL_UNKNOWN_ID, "Index did not map to an existing audio listener\n");
    }
    *info = {"default", 1 << index, index};
    return VVAL_OK;
}

int32_t VVAL_ListenerGetData(int32_t index, float* data12) {
    if (data12 == nullptr) {
        return VVAL_FailNull();
    }
    // data12 must have room for twelve floats, in the order that AudioListener::Update sends them.
    return WithListener(index, [&](AudioListener& l) { std::copy(l.data, l.data + 12, data12); });
}

int32_t VVAL_ListenerGetGain(int32_t index, float* gain) {
    if (gain == nullptr) {
        return VVAL_FailNull();
    }
    return WithListener(index, [&](AudioListener& l) { *gain = l.gain; });
}

int32_t VVAL_ListenerSetGain(int32_t index, float gain) {
    return WithListener(index, [&](AudioListener& l) {
        // Negative and NaN gains become 0. Unlike position, velocity and orientation, the gain
        // goes to the mixer at once and not through Update.
        l.gain = gain > 0 ? gain : 0.0f;
        vvalListenerf(AL_GAIN, l.gain);
        VVAL_CHECK("Setting listener gain");
    });
}

int32_t VVAL_ListenerSetPosition(int32_t index, double x, double y, double z) {
    // Changes the stored data only; the mixer sees it when AudioListener::Update runs.
    return WithListener(index, [&](AudioListener& l) { Store3(l.data, x, y, z); });
}

int32_t VVAL_ListenerSetVelocity(int32_t index, double x, double y, double z) {
    return WithListener(index, [&](AudioListener& l) { Store3(l.data + 3, x, y, z); });
}

int32_t VVAL_ListenerSetOrientation(int32_t index, double atX, double atY, double atZ, double upX, double upY,
                                    double upZ) {
    return WithListener(index, [&](AudioListener& l) {
        Store3(l.data + 6, atX, atY, atZ);
        Store3(l.data + 9, upX, upY, upZ);
    });
}

int32_t VVAL_ListenerGetGlobalMask(int32_t* mask) {
    if (mask == nullptr) {
        return VVAL_FailNull();
    }
    *mask = g_globalListenerMask;
    return VVAL_OK;
}

int32_t VVAL_ListenerSetGlobalMask(int32_t mask) {
    // Emitters take this mask in Reset, so those that already exist keep the one they have.
    g_globalListenerMask = mask;
    return VVAL_OK;
}

int32_t VVAL_EngineSetFalloffModel(int32_t model) {
    // The range check has to come before the table lookup, which would otherwise read outside
    // kFalloffCodes.
    if (!IsFalloffModel(model)) {
        return VVAL_Fail(VVAL_OUT_OF_RANGE, "Value does not map to an audio falloff model\n");
    }
    vvalDistanceModel(kFalloffCodes[model]);
    VVAL_CHECK("Setting distance model");
    g_falloffModel = model;
    return VVAL_OK;
}
