// The audio library's interface: flat VVAL_* calls that return a status code
// and pass results back through out-parameters, the platform hook tables the
// host fills before VVAL_Init, and the end-of-playback records.
//
// Status codes: 0 success, 1 failed, 2 not initialised, 3 null argument or
// incomplete hook table, 4 not allowed now, 5 unknown id or handle, 6 unknown
// sound instance, 7 value out of range, 8 nothing to return. Every failure
// other than 8 writes its message into the last-error text (at most 1,023
// characters, always terminated); success and 8 leave the text as it was.
// Every call runs on the host's main thread.
#pragma once

#include <cstddef>
#include <cstdint>

enum VVALStatus : int32_t {
    VVAL_OK = 0,
    VVAL_FAILED = 1,
    VVAL_NOT_INITIALISED = 2,
    VVAL_NULL_ARGUMENT = 3,
    VVAL_NOT_ALLOWED = 4,
    VVAL_UNKNOWN_ID = 5,
    VVAL_UNKNOWN_INSTANCE = 6,
    VVAL_OUT_OF_RANGE = 7,
    VVAL_EMPTY = 8,
};

// Memory for sample and work buffers. Blocks come back zero-filled.
struct VVALAllocatorHooks {
    void* (*allocate)(size_t size);
    void* (*allocateAligned)(size_t alignment, size_t size);
    void (*free)(void* block);
};

// Files, opened for reading only; a file is an opaque handle. Open reports
// its outcome through one of the two callbacks and returns what it returns.
struct VVALFilesystemHooks {
    int (*open)(const char* path, void* user, int (*onOpened)(void* file, void* user),
                int (*onFailed)(void* user));
    int (*close)(void* file);
    size_t (*read)(void* destination, size_t elementSize, size_t count, void* file);
    int (*seek)(void* file, int64_t offset, int origin);
    int64_t (*tell)(void* file);
};

// Log levels: 1 unsupported query, 2 error, 3 warning, 4 note, 5 debug.
struct VVALLoggingHook {
    void (*log)(int level, const char* format, ...);
};

// Locks must be recursive: the mixing pass re-enters the context's lock.
struct VVALMutexHooks {
    void* (*create)();
    void (*destroy)(void* lock);
    void (*lock)(void* lock);
    void (*unlock)(void* lock);
};

// Library threads poll shouldStop and end when it turns true; stop waits for
// the routine to return and frees the handle.
struct VVALThreadHooks {
    void (*create)(void** thread, void (*routine)(void* user), void* user);
    void (*stop)(void* thread);
    void (*sleep)(int milliseconds);
    bool (*shouldStop)(void* thread);
};

struct VVALPlaybackEndRecord {
    int32_t voiceId;
    int32_t assetId;
    uint8_t stopped;
};

// Hook setters: null installs the defaults (standard library only); a table
// with a null entry is refused with 3 and the hooks in force stay.
int32_t VVAL_SetAllocatorHooks(const VVALAllocatorHooks* hooks);
int32_t VVAL_SetFilesystemHooks(const VVALFilesystemHooks* hooks);
int32_t VVAL_SetLoggingHook(const VVALLoggingHook* hook);
int32_t VVAL_SetMutexHooks(const VVALMutexHooks* hooks);
int32_t VVAL_SetThreadHooks(const VVALThreadHooks* hooks);

// Opens the default output device (the null device when none opens), makes
// the mixing context, the bus manager and the end-of-playback queue.
int32_t VVAL_Init();
// Closes the device and destroys everything VVAL_Init made.
int32_t VVAL_Quit();
// Once per frame: re-opens a removed output device, drains the ends of
// playback, stamps the tick time.
int32_t VVAL_Tick();
int32_t VVAL_SubTick();
const char* VVAL_GetLastError();
int32_t VVAL_EngineIsAvailable(bool* available);
int32_t VVAL_EngineGetSampleRate(int32_t* rate);
int32_t VVAL_EngineGetNumSources(int32_t* count);
// One record per playing source, in the mixing context's order, at most
// capacity of them (size it with VVAL_EngineGetNumSources); written is how
// many were. State: 0 initial, 1 pending,
// 2 playing, 3 paused, 4 stopping, 5 stopped.
struct VVALSourceDebugInfo {
    int32_t source;
    int32_t buffer;         // -1 without one
    const char* bufferName; // "none": mixer buffers have no names
    int32_t syncSource;     // -1 when not synchronised
    int32_t queued;
    int32_t gain; // x 65535, truncated
    int32_t position;
    float progress; // position / the buffer's length in frames
    int32_t state;
};
int32_t VVAL_EngineGetDebugInfo(VVALSourceDebugInfo* records, int32_t capacity, int32_t* written);
// One rendered block, as the audio debug window lists them: where it was
// written (the device's memory, valid only while the device renders it),
// its frames, channels and bytes per sample.
struct MixBlockRecord {
    const void* out;
    int32_t frames;
    int32_t channels;
    int32_t bytesPerSample;
};
// Copies up to max of the blocks rendered since the last advance into out
// and returns how many there are; highest (when given) gets the most ever
// rendered between two advances. Safe from any thread.
int32_t VVAL_GetMixBlockRecords(MixBlockRecord* out, int32_t max, int32_t* highest);
int32_t VVAL_DbToLin(double decibels, double* linear);
int32_t VVAL_LinToDb(double linear, double* decibels);
int32_t VVAL_PopEndOfPlaybackEvent(VVALPlaybackEndRecord* record);
// The output device went away or the default one changed (the host's event
// pump calls it on SDL_AUDIODEVICEREMOVED): the next tick re-opens it.
void VVAL_SignalDeviceChange();
// The null device only (the host's -noaudio): set before VVAL_Init.
void VVAL_SetNoAudio(bool noAudio);

// Buses (handle 0 is the main bus). Parameter 0 is bypass, 1 the gain.
int32_t VVAL_BusCreate(int32_t* handle);
int32_t VVAL_BusDestroy(int32_t handle);
int32_t VVAL_BusGetParameter(int32_t handle, int32_t parameter, double* value);
int32_t VVAL_BusSetParameter(int32_t handle, int32_t parameter, double value);
// Effect slots 0..7 of a bus, run in slot order before the bus gain. The
// effect in a slot (-1 when empty or outside 0..7); setting a slot outside
// 0..7 changes nothing; clearing slot 8 or above gives 7, an empty slot 4.
int32_t VVAL_BusGetEffect(int32_t handle, int32_t slot, int32_t* effectId);
int32_t VVAL_BusSetEffect(int32_t handle, int32_t slot, int32_t effectId);
int32_t VVAL_BusClearEffect(int32_t handle, int32_t slot);
// The active emitters whose voices feed a bus, in table order (ids has room
// for VVAL_BusGetNumEmitters entries); clearing moves them to the main bus
// (4 for the main bus itself).
int32_t VVAL_BusGetNumEmitters(int32_t handle, int32_t* count);
int32_t VVAL_BusGetEmitterIds(int32_t handle, int32_t* ids);
int32_t VVAL_BusClearEmitters(int32_t handle);

// Effects. Types: 0 bitcrusher (bypass, gain, factor, resolution, mix),
// 1 delay (bypass, time, feedback, mix), 2 gain (bypass, gain), 3 high-pass
// and 4 low-pass (bypass, cutoff, q), 5 reverb (bypass, size, damp, mix),
// 6 tremolo (bypass, rate, intensity, offset, shape), 7 peak, 8 high shelf
// and 9 low shelf (bypass, freq, q, gain), 10 EQ (bypass; up to eight bands
// bound with VVAL_EffectSetSubEffect), 11 compressor (bypass, ingain,
// threshold, ratio, attack, release, outgain). parameters holds count values
// in that order, at least as many as the type has (7 otherwise, and for an
// unknown type); the effect clamps them. Ids are never reused.
int32_t VVAL_EffectCreate(int32_t type, const double* parameters, int32_t count, int32_t* effectId);
// Always 0; a slot holding the effect keeps it until the slot changes.
int32_t VVAL_EffectDestroy(int32_t effectId);
int32_t VVAL_EffectSetParameter(int32_t effectId, int32_t index, double value);
// Band slot 0..7 of an EQ effect runs the sub-effect (an id that is not
// registered empties the slot); the EQ does not keep it alive. 4 for an
// effect that is not an EQ.
int32_t VVAL_EffectSetSubEffect(int32_t eqEffectId, int32_t slot, int32_t subEffectId);

// Sound assets. Ids: 0 to 99,999 registered assets (registration order),
// 100,000 + slot buffer sounds, 200,000 + slot play queues, 300,000 + slot
// streams, 400,000 and above sound instances.
//
// Storage kinds: 1 to 100 streamed from a file, 101 a sound file image in
// memory, 102 compressed in memory and decoded while playing, 103 compressed
// in memory and decoded once when prepared; 0 or less and above 103 plain.
struct VVALAssetDescriptor {
    const char* name;
    const char* streamPath;
    int32_t kind;
    float gain;
    int32_t groupId;
    int32_t indexInGroup;
    float duration;
};

int32_t VVAL_AddAsset(const VVALAssetDescriptor* descriptor, int32_t* assetId);
int32_t VVAL_AudioExists(int32_t id, bool* exists);
int32_t VVAL_AudioGetCount(int32_t* count);
// ids has room for VVAL_AudioGetCount entries.
int32_t VVAL_AudioGetIds(int32_t* ids);
int32_t VVAL_AudioFind(const char* name, int32_t* id);
int32_t VVAL_AudioGetName(int32_t id, const char** name);
int32_t VVAL_AudioGetDuration(int32_t id, float* duration);
int32_t VVAL_AudioGetGroupId(int32_t id, int32_t* groupId);
int32_t VVAL_AudioGetType(int32_t id, int32_t* type);
int32_t VVAL_AudioGetStreamPath(int32_t id, const char** path);
int32_t VVAL_StreamCreate(const char* path, int32_t* streamId);
// A buffer sound plays length bytes of PCM at data + offset, which must stay
// valid and unchanged until it is freed: sample width 1 is unsigned 8-bit,
// any other 16-bit; channel layout 1 is stereo, any other mono.
int32_t VVAL_BufferSoundCreate(const void* data, int32_t gameBufferId, int32_t sampleWidth,
                               int32_t sampleRate, int32_t offset, int32_t length, int32_t channelLayout,
                               int32_t* bufferSoundId);
// Stops the buffer sound's voices and frees it; gameBufferId receives the
// game buffer it was made from.
int32_t VVAL_BufferSoundFree(int32_t bufferSoundId, int32_t* gameBufferId);
int32_t VVAL_StreamFree(int32_t streamId);
// Play queues: one voice plays the buffers queued on it in order. Each
// played buffer is freed at the next tick and, when the queue raises
// events, reported as an event (the shutdown flag is 1 for the buffers
// still queued when the queue is freed).
struct VVALQueueEvent {
    int32_t queueId;
    // The game buffer the played buffer was made from, -1 when unknown.
    int32_t gameBufferId;
    uint8_t shutdown;
};
int32_t VVAL_QueueCreate(int32_t sampleWidth, int32_t sampleRate, int32_t channelLayout, bool raisesEvents,
                         int32_t* queueId);
// Makes a buffer sound of the bytes (valid until the event for it) and
// queues it on the queue's voice, which is reserved (not started) when the
// queue has none; voiceId receives that voice.
int32_t VVAL_QueueBuffer(int32_t queueId, const void* data, int32_t gameBufferId, int32_t offset,
                         int32_t length, int32_t* voiceId);
int32_t VVAL_QueueFree(int32_t queueId);
int32_t VVAL_QueueGetNumBuffers(int32_t queueId, int32_t* count);
int32_t VVAL_QueueGetNumEvents(int32_t* count);
// events has room for VVAL_QueueGetNumEvents entries; the list empties.
int32_t VVAL_QueuePopEvent(VVALQueueEvent* events);
// Gain of an asset (its voices multiply it in); a time in milliseconds
// above 0 ramps to it tick by tick. Negative gains are 0.
int32_t VVAL_AudioGetGain(int32_t id, float* gain);
int32_t VVAL_AudioSetGain(int32_t id, float gain, int32_t milliseconds);
// Pitch factor of an asset; 0 or less is the smallest normal float.
int32_t VVAL_AudioGetPitch(int32_t id, float* pitch);
int32_t VVAL_AudioSetPitch(int32_t id, float pitch);
int32_t VVAL_LoopGetStart(int32_t id, double* seconds);
int32_t VVAL_LoopGetEnd(int32_t id, double* seconds);
int32_t VVAL_LoopSetStart(int32_t id, double seconds);
int32_t VVAL_LoopSetEnd(int32_t id, double seconds);

// Audio groups: ids in creation order from 0; group 0 is the game file's
// and always counts as loaded. States: 0 unloaded, 1 loading, 2 loaded,
// 3 unloading. A group file's data block stays the host's: the library hands
// it back through VVAL_GroupPopFreedData once the group no longer uses it.
int32_t VVAL_GroupCreate(const char* name, int32_t* groupId);
int32_t VVAL_GroupGetCount(int32_t* count);
int32_t VVAL_GroupGetName(int32_t groupId, const char** name);
int32_t VVAL_GroupGetNumAssets(int32_t groupId, int32_t* count);
// ids has room for VVAL_GroupGetNumAssets entries.
int32_t VVAL_GroupGetAssetIds(int32_t groupId, int32_t* ids);
int32_t VVAL_GroupIsLoaded(int32_t groupId, int32_t* state);
int32_t VVAL_GroupGetLoadProgress(int32_t groupId, double* progress);
int32_t VVAL_GroupGetGain(int32_t groupId, float* gain);
int32_t VVAL_GroupSetGain(int32_t groupId, float gain, int32_t milliseconds);
int32_t VVAL_GroupLoad(int32_t groupId, const void* data);
int32_t VVAL_GroupUnload(int32_t groupId);
int32_t VVAL_GroupStopAll(int32_t groupId);
// Binds the data block (a 32-bit byte count and the bytes) to the group's
// asset at that index; it is prepared when the group has loaded.
int32_t VVAL_GroupSetAssetData(int32_t groupId, int32_t indexInGroup, const void* data);
int32_t VVAL_GroupPopLoadedEvent(int32_t* groupId);
int32_t VVAL_GroupPopFreedData(const void** data);

// Audio inputs: capture devices listed by index, started into a handle,
// read as 16-bit mono samples at 16,000 Hz. Sizes are in bytes. The device
// count enumerates the devices again; the channel count is the number of
// open inputs, whose handles count up from 0 and are reused once closed.
int32_t VVAL_InputGetCount(int32_t* count);
int32_t VVAL_InputGetChannelCount(int32_t* count);
int32_t VVAL_InputGetInfo(int32_t index, const char** name);
int32_t VVAL_InputStart(int32_t index, int32_t* handle);
int32_t VVAL_InputStop(int32_t handle);
int32_t VVAL_InputGetAvailableBytes(int32_t handle, int32_t* bytes);
int32_t VVAL_InputRead(int32_t handle, void* destination, int32_t size);

// Emitters: ids are indexes in the emitter table; a freed emitter's id is
// reused (reset) by the next create.
int32_t VVAL_EmitterCreate(int32_t* id);
int32_t VVAL_EmitterExists(int32_t id, bool* exists);
int32_t VVAL_EmitterFree(int32_t id);
int32_t VVAL_EmitterGetBus(int32_t id, int32_t* bus);
int32_t VVAL_EmitterSetBus(int32_t id, int32_t bus);
int32_t VVAL_EmitterGetGain(int32_t id, float* gain);
int32_t VVAL_EmitterGetPitch(int32_t id, float* pitch);
int32_t VVAL_EmitterGetListenerMask(int32_t id, int32_t* mask);
int32_t VVAL_EmitterGetPosition(int32_t id, float* xyz);
int32_t VVAL_EmitterGetVelocity(int32_t id, float* xyz);
int32_t VVAL_EmitterSetPosition(int32_t id, double x, double y, double z);
int32_t VVAL_EmitterSetVelocity(int32_t id, double x, double y, double z);
int32_t VVAL_EmitterSetFalloff(int32_t id, double referenceDistance, double maxDistance, double factor);
int32_t VVAL_EmitterSetGain(int32_t id, double gain);
int32_t VVAL_EmitterSetPitch(int32_t id, double pitch);
int32_t VVAL_EmitterSetListenerMask(int32_t id, int32_t mask);
int32_t VVAL_EngineGetNumEmitters(int32_t* highestIndex, int32_t* tableLength, int32_t* activeCount);

// The listener: index 0 only.
struct VVALListenerInfo {
    const char* name;
    int32_t mask;
    int32_t index;
};
int32_t VVAL_ListenerGetCount(int32_t* count);
int32_t VVAL_ListenerGetInfo(int32_t index, VVALListenerInfo* info);
// Position, velocity, orientation at, orientation up.
int32_t VVAL_ListenerGetData(int32_t index, float* data12);
int32_t VVAL_ListenerGetGain(int32_t index, float* gain);
int32_t VVAL_ListenerSetGain(int32_t index, float gain);
int32_t VVAL_ListenerSetPosition(int32_t index, double x, double y, double z);
int32_t VVAL_ListenerSetVelocity(int32_t index, double x, double y, double z);
int32_t VVAL_ListenerSetOrientation(int32_t index, double atX, double atY, double atZ, double upX, double upY,
                                    double upZ);
int32_t VVAL_ListenerGetGlobalMask(int32_t* mask);
int32_t VVAL_ListenerSetGlobalMask(int32_t mask);
// Falloff models 0 (none) to 8; voices placed later use the new one.
int32_t VVAL_EngineSetFalloffModel(int32_t model);

// Sound instances. A request to play: kind 0 plain, 1 at a position, 2 on
// an emitter; an offset of -1 starts at the asset's start position.
struct VVALPlayRequest {
    int32_t kind = 0;
    int32_t sound = -1;
    double priority = 0;
    bool loop = false;
    double gain = 1.0;
    double offset = -1.0;
    double pitch = 1.0;
    uint32_t listenerMask = 1;
    float x = 0, y = 0, z = 0;
    float falloffReference = 0;
    float falloffMaximum = 0;
    float falloffFactor = 1.0f;
    int32_t emitter = -1;
};

// A voice id from 400,001 upward, or -1 when nothing started (still 0).
int32_t VVAL_AudioPlay(const VVALPlayRequest* request, int32_t* voiceId);
// Asset ids act on every voice of the asset.
int32_t VVAL_AudioStop(int32_t id);
int32_t VVAL_AudioStopAll(bool immediate);
int32_t VVAL_AudioPause(int32_t id);
int32_t VVAL_AudioResume(int32_t id);
int32_t VVAL_AudioPauseAll();
int32_t VVAL_AudioResumeAll();
int32_t VVAL_AudioIsPlaying(int32_t id, bool* playing);
int32_t VVAL_AudioIsPaused(int32_t id, bool* paused);
int32_t VVAL_AudioGetIdFromVoice(int32_t voiceId, int32_t* assetId);
int32_t VVAL_AudioGetPlaybackPosition(int32_t id, float* seconds);
int32_t VVAL_AudioSetPlaybackPosition(int32_t id, float seconds);
int32_t VVAL_AudioGetListenerMask(int32_t id, int32_t* mask);
int32_t VVAL_AudioSetListenerMask(int32_t id, int32_t mask);
int32_t VVAL_LoopGetState(int32_t id, bool* looping);
int32_t VVAL_LoopSetState(int32_t id, bool looping);
// The number of voices (and mixer sources); every sound is stopped first.
// Negative counts are 0.
int32_t VVAL_EngineSetNumVoices(int32_t count);

// Sync groups: tracks (sound assets) that start, pause, resume and stop
// together, each on a voice of its own. The index is the group's slot
// (reused once freed). A refused operation is logged and still gives 0.
int32_t VVAL_SyncGroupCreate(bool loop, int32_t* index);
int32_t VVAL_SyncGroupFree(int32_t index);
// trackIndex receives the index of the group's last track.
int32_t VVAL_SyncGroupAddSound(int32_t index, int32_t assetId, int32_t* trackIndex);
int32_t VVAL_SyncGroupPlay(int32_t index);
int32_t VVAL_SyncGroupPause(int32_t index);
int32_t VVAL_SyncGroupResume(int32_t index);
// Fades every track out; the group counts as stopped once they have ended.
int32_t VVAL_SyncGroupStop(int32_t index);
// Seconds into the first track while playing or paused, else 0.
int32_t VVAL_SyncGroupGetPlaybackPosition(int32_t index, float* seconds);
int32_t VVAL_SyncGroupIsPlaying(int32_t index, bool* playing);
int32_t VVAL_SyncGroupIsPaused(int32_t index, bool* paused);
