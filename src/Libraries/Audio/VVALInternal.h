// The audio library's internals shared by its files: the hook wrappers, the
// last-error text, the mixing clock, the mixing context with its sources and
// buffers and their parameter codes, the output device record, the bus manager
// and the end-of-playback queue. Only src/Libraries/Audio includes it (and its
// tests).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Libraries/Audio/VVAL.h"

// ---- Hooks, errors, clock (VVALHooks.cpp) -----------------------------------

void* VVAL_Alloc(size_t size);
void VVAL_Free(void* block);
void VVAL_Log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Writes the last-error text and returns the code.
int32_t VVAL_Fail(int32_t code, const char* format, ...) __attribute__((format(printf, 2, 3)));
// 3 with "A given parameter was nullptr\n".
int32_t VVAL_FailNull();
const VVALMutexHooks& VVAL_Mutex();
const VVALThreadHooks& VVAL_Thread();
const VVALFilesystemHooks& VVAL_Files();

// The monotonic clock of mixing, in nanoseconds; tests install their own.
using VVALClock = int64_t (*)();
void VVAL_SetClock(VVALClock clock);
int64_t VVAL_NowNs();

// A lock made through the mutex hooks. It keeps the hooks it was made with:
// the host may install its own before the start while locks made earlier
// still live.
class VVALLock {
public:
    VVALLock() : hooks_(VVAL_Mutex()), handle_(hooks_.create()) {}
    ~VVALLock() { hooks_.destroy(handle_); }
    VVALLock(const VVALLock&) = delete;
    VVALLock& operator=(const VVALLock&) = delete;
    void Lock() { hooks_.lock(handle_); }
    void Unlock() { hooks_.unlock(handle_); }

private:
    const VVALMutexHooks hooks_;
    void* handle_;
};

class VVALGuard {
public:
    explicit VVALGuard(VVALLock& lock) : lock_(lock) { lock_.Lock(); }
    ~VVALGuard() { lock_.Unlock(); }
    VVALGuard(const VVALGuard&) = delete;
    VVALGuard& operator=(const VVALGuard&) = delete;

private:
    VVALLock& lock_;
};

// ---- Codes of the mixing layer --------------------------------------------

enum : int32_t {
    AL_NO_ERROR = 0,
    AL_INVALID_NAME = 0xA001,
    AL_INVALID_ENUM = 0xA002,
    AL_INVALID_VALUE = 0xA003,
    AL_INVALID_OPERATION = 0xA004,
    AL_OUT_OF_MEMORY = 0xA005,

    AL_INITIAL = 0x1011,
    AL_PLAYING = 0x1012,
    AL_PAUSED = 0x1013,
    AL_STOPPED = 0x1014,
    AL_PENDING = 0x101A,
    AL_STOPPING = 0x101B,

    AL_STATIC = 0x1028,
    AL_STREAMING = 0x1029,
    AL_UNDETERMINED = 0x1030,

    AL_SOURCE_RELATIVE = 0x202,
    AL_CONE_INNER_ANGLE = 0x1001,
    AL_CONE_OUTER_ANGLE = 0x1002,
    AL_PITCH = 0x1003,
    AL_POSITION = 0x1004,
    AL_DIRECTION = 0x1005,
    AL_VELOCITY = 0x1006,
    AL_LOOPING = 0x1007,
    AL_BUFFER = 0x1009,
    AL_GAIN = 0x100A,
    AL_MIN_GAIN = 0x100D,
    AL_MAX_GAIN = 0x100E,
    AL_ORIENTATION = 0x100F,
    AL_SOURCE_STATE = 0x1010,
    AL_BUFFERS_QUEUED = 0x1015,
    AL_BUFFERS_PROCESSED = 0x1016,
    AL_LOOP_START = 0x1018,
    AL_LOOP_END = 0x1019,
    AL_PENDING_STATE = 0x101C,
    AL_REFERENCE_DISTANCE = 0x1020,
    AL_ROLLOFF_FACTOR = 0x1021,
    AL_CONE_OUTER_GAIN = 0x1022,
    AL_MAX_DISTANCE = 0x1023,
    AL_SEC_OFFSET = 0x1024,
    AL_SAMPLE_OFFSET = 0x1025,
    AL_BYTE_OFFSET = 0x1026,
    AL_SOURCE_TYPE = 0x1027,
    AL_SOURCE_BUS = 0x102A,
    AL_SOURCE_STREAM = 0x102B,
    AL_SYNC_LEADER = 0x102C,
    AL_KEEP_PROCESSED = 0x102D,
    AL_DOPPLER_FACTOR = 0xC000,
    AL_DISTANCE_MODEL = 0xD000,
    AL_NO_PANNING = 0xE000,

    AL_INVERSE_DISTANCE = 0xD001,
    AL_INVERSE_DISTANCE_CLAMPED = 0xD002,
    AL_LINEAR_DISTANCE = 0xD003,
    AL_LINEAR_DISTANCE_CLAMPED = 0xD004,
    AL_EXPONENT_DISTANCE = 0xD005,
    AL_EXPONENT_DISTANCE_CLAMPED = 0xD006,
    AL_FADE_TO_MAX_DISTANCE = 0xD007,
    AL_FADE_TO_MAX_DISTANCE_EXPONENT = 0xD008,
};

// ---- Buffer formats (ALFormats.cpp) ---------------------------------------

int32_t FormatChannels(int32_t format);
int32_t FormatBytesPerSample(int32_t format);
// The code of a layout, or -1.
int32_t FormatFromLayout(int32_t channels, int32_t bytesPerSample);
// A buffer over the image's samples (not copied: the image must outlive
// it), or 0.
int32_t CreateBufferFromWav(const void* image, size_t size);
int32_t CreateBufferFromPcm(const void* data, size_t size, int32_t channels, int32_t bits, int32_t rate);

// ---- Output device ---------------------------------------------------------

enum : int32_t {
    SPEAKER_FRONT_LEFT = 0,
    SPEAKER_FRONT_RIGHT = 1,
    SPEAKER_FRONT_CENTRE = 2,
    SPEAKER_LFE = 3,
    SPEAKER_BACK_LEFT = 4,
    SPEAKER_BACK_RIGHT = 5,
    SPEAKER_BACK_CENTRE = 6,
    SPEAKER_SIDE_LEFT = 7,
    SPEAKER_SIDE_RIGHT = 8,
    kMaxSpeakers = 9,
    kPanningEntries = 512,
};

struct ALCdevice {
    virtual ~ALCdevice() = default;
    int32_t format = 0x1103;
    uint32_t frequency = 48000;
    uint32_t updateSize = 1600;
    uint32_t listenerMask = 1;
    int32_t outputChannels = 2;
    int32_t speakers[kMaxSpeakers] = {};
    float panning[kPanningEntries][kMaxSpeakers] = {};
    uint8_t catchUp = 0;
    // Starts and stops the device's mixing thread (none for the manual
    // device, which the caller mixes by hand).
    virtual bool Start() { return true; }
    virtual void Stop() {}
};

// Fills the device's speakers, channel count and panning table for its
// format.
void SetUpPanning(ALCdevice& device);

// ---- Mixing context, sources and buffers (ALContext.cpp) -------------------

struct AudioMixerBus;
class BufferQueue;

// A point of a block filled from a stream: the stream frame found at a byte
// offset of the block (the block's start and every loop jump inside it).
struct StreamMarker {
    uint64_t byteOffset;
    uint64_t frame;
};

struct ALBuffer {
    ALBuffer* queueNext = nullptr;
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    int32_t format = 0;
    int32_t frequency = 0;
    uint32_t loopStart = 0;
    uint32_t loopEnd = 0;
    uint32_t frameCount = 0;
    uint8_t ownsData = 0;
    int32_t id = 0;
    // The markers of the stream block the buffer holds; null for others.
    const std::vector<StreamMarker>* markers = nullptr;
};

struct SourceMixParams {
    float gains[kMaxSpeakers];
    float pitchFactor;
};

struct ALSource {
    ALBuffer* queueHead = nullptr;
    ALBuffer* queueTail = nullptr;
    // The decoder queue feeding a streamed source; the source holds it.
    BufferQueue* streamQueue = nullptr;
    int32_t queued = 0;
    int32_t processed = 0;
    uint32_t listenerMask = 1;
    int32_t id = 0;
    uint32_t state = AL_INITIAL;
    uint32_t pendingState = 0;
    uint8_t firstMix = 0;
    uint8_t noPanning = 0;
    SourceMixParams previous = {};
    uint64_t playStamp = 0;
    int32_t framesMixed = 0;
    float pitch = 1.0f;
    float currentGain = 1.0f;
    float targetGain = 1.0f;
    float coneOuterGain = 0.0f;
    float minGain = 0.0f;
    float maxGain = 1.0f;
    float coneInner = 360.0f;
    float coneOuter = 360.0f;
    float referenceDistance = 1.0f;
    float maxDistance = 3.402823466e38f;
    float rolloff = 1.0f;
    float position[3] = {};
    float velocity[3] = {};
    float direction[3] = {};
    uint8_t relative = 0;
    uint8_t looping = 0;
    int32_t distanceModel = AL_INVERSE_DISTANCE_CLAMPED;
    uint32_t playPosition = 0;
    uint32_t fraction = 0;
    // Seconds a flushed streamed source reports until its next block comes
    // in (-1 when not flushed).
    double flushedAt = -1.0;
    float dopplerFactor = 1.0f;
    ALBuffer* current = nullptr;
    uint32_t sourceType = AL_UNDETERMINED;
    float pitchFactor = 0.0f;
    AudioMixerBus* bus = nullptr;
    // Counts the plays from AL_INITIAL or AL_STOPPED: tells an end of one
    // playback from the next playback on the same source.
    uint32_t serial = 0;
    // Place in the context's playing set, -1 when out of it.
    int32_t playingIndex = -1;
    bool live = false;
    // With keepProcessed set, the buffers that left the queue after playing
    // wait here (oldest first) until the library takes them.
    uint8_t keepProcessed = 0;
    std::vector<int32_t> processedLog;
    // Synchronised start: a leader and its followers leave the pending state
    // together, once every one of them has data.
    ALSource* syncLeader = nullptr;
    std::vector<ALSource*> followers;
};

struct StoppedSource {
    int32_t id;
    uint32_t serial;
};

struct ALContext {
    float listenerPosition[3] = {0, 0, 0};
    float listenerVelocity[3] = {0, 0, 0};
    float listenerUp[3] = {0, 1, 0};
    float listenerAt[3] = {0, 0, -1};
    float listenerGain = 1.0f;
    float dopplerFactor = 1.0f;
    float dopplerVelocity = 1.0f;
    float speedOfSound = 343.3f;
    int32_t distanceModel = 0;
    uint32_t defaultListenerMask = 1;
    VVALLock lock;
    // Every live source in creation order; released records wait in
    // freeList (most recent first) and come back unchanged.
    std::vector<ALSource*> sources;
    std::vector<ALSource*> freeList;
    // Every record by its id (ids are never given to another record), so a
    // lookup by id does not scan the sources.
    std::vector<ALSource*> byId;
    int32_t nextSourceId = 1;
    // The sources the mixing pass renders (order of joining; a source leaves
    // by swapping the last one into its place).
    std::vector<ALSource*> playing;
    // Sources that entered AL_STOPPED with the playback they ended, handed
    // to the end-of-playback queue after each advance.
    std::vector<StoppedSource> stopped;
    std::vector<ALBuffer*> buffers;
    int32_t nextBufferId = 1;
    ALCdevice* device = nullptr;

    ~ALContext();
    ALSource* FindSource(int32_t id);
    ALBuffer* FindBuffer(int32_t id);
    void JoinPlaying(ALSource* source);
    void LeavePlaying(ALSource* source);
    // Moves a source to the stopped state and logs it on the stopped list.
    void StopSource(ALSource* source);
};

ALContext* ALContext_Create(ALCdevice* device);
void ALContext_Destroy(ALContext* context);
void ALContext_SetCurrent(ALContext* context);
ALContext* ALContext_GetCurrent();

int32_t vvalGetError();
const char* vvalGetErrorString(int32_t code);
void vvalSetError(int32_t code);
void vvalDistanceModel(int32_t model);
void vvalSetDefaultListenerMask(uint32_t mask);
// The listener: position and velocity (3 floats), gain (0 or more),
// orientation (6 floats: at, then up).
void vvalListener3f(int32_t parameter, float x, float y, float z);
void vvalListenerf(int32_t parameter, float value);
void vvalListenerfv(int32_t parameter, const float* values);
void vvalGenSources(int32_t count, int32_t* ids);
void vvalDeleteSources(int32_t count, const int32_t* ids);
void vvalSourcef(int32_t id, int32_t parameter, float value);
void vvalSourcei(int32_t id, int32_t parameter, int32_t value);
void vvalSource3f(int32_t id, int32_t parameter, float x, float y, float z);
void vvalGetSourcef(int32_t id, int32_t parameter, float* value);
void vvalGetSourcei(int32_t id, int32_t parameter, int32_t* value);
void vvalSourcePointer(int32_t id, int32_t parameter, void* pointer);
void vvalSourceListenerMask(int32_t id, uint32_t mask);
void vvalSourceLoopPoint(int32_t id, int32_t parameter, double seconds);
void vvalSourcePlay(int32_t id);
void vvalSourcePlayv(int32_t count, const int32_t* ids);
void vvalSourcePause(int32_t id);
void vvalSourcePausev(int32_t count, const int32_t* ids);
void vvalSourceStop(int32_t id, uint8_t* stoppedAtOnce);
void vvalSourceStopv(int32_t count, const int32_t* ids, uint8_t* stoppedAtOnce);
void vvalSourceForceStop(int32_t id);
void vvalSourceForceStopv(int32_t count, const int32_t* ids);
void vvalSourceQueueBuffers(int32_t id, int32_t count, const int32_t* bufferIds);
// A seek of a streamed source: its queued blocks go back to its decoder
// queue, which is flushed (BufferQueue::Flush), and the source keeps its
// state and reports seconds as its offset until the next block arrives.
// Returns the flush's number, 0 for a source without a decoder queue.
uint32_t vvalSourceFlushStream(int32_t id, double seconds);
void vvalGenBuffers(int32_t count, int32_t* ids);
void vvalDeleteBuffers(int32_t count, const int32_t* ids);
// The sample rates a buffer may have: 1 to 384,000 frames a second (eight
// times the device's 48 kHz). Within them the resampling step of any pitch
// a voice can be clipped to fits its 32 bits, and every frame of a block
// is a step forward in time; outside them vvalBufferData refuses the data
// with AL_INVALID_VALUE.
inline constexpr int32_t kMaxBufferFrequency = 384000;
void vvalBufferData(int32_t id, int32_t format, const void* data, int32_t size, int32_t frequency);
bool vvalIsBuffer(int32_t id);
void vvalBufferOwnData(int32_t id);
// The per-source step of the mixing pass: takes the decoded blocks of a
// streamed source into its queue, then resolves a pending play.
void BufferNewData(ALContext& context, ALSource& source);
// Its first half: the blocks the decoder has filled join the source's queue.
void QueueStreamBlocks(ALSource& source);
// Drops the source's processed buffers from the head of its queue, giving
// streamed ones back to their decoder queue.
void ReleaseProcessed(ALSource& source);
// The mixing pass reached the end of a streamed source's last block while
// its decoder still has more to come (an underrun, as when the decoder fell
// behind): the block goes back to the decoder queue and the source stays
// playing without a current buffer, reporting the offset it reached, until
// the next block arrives and plays on from there.
void WaitForStream(ALSource& source);

// ---- Spatialisation (ALSpatial.cpp) ----------------------------------------

void ComputeSourceMix(const ALSource& source, const ALContext& context, const ALCdevice& device, float gain,
                      SourceMixParams& out, bool spatialise);
float SpeakerGain(const ALCdevice& device, int32_t sourceChannels, int32_t outputChannels,
                  int32_t sourceChannel, int32_t outputChannel);
int32_t PanningTableIndex(float re, float im);
float AttenuationForDistance(int32_t model, float distance, float reference, float maxDistance,
                             float rolloff);

// The speakers of a device's panning ring in ascending angle (degrees), and
// whether the device has an LFE channel after them.
struct SpeakerRing {
    int32_t count;
    int32_t speakers[8];
    float degrees[8];
    bool lfe;
};
// Applies a layout text "name=angle, ..." to the ring's angles (each known
// speaker of the ring gets its angle; unknown names and angles outside -180
// to 180 are logged and skipped), then sorts the ring by angle.
void ParseSpeakerLayout(const char* text, SpeakerRing& ring);
// The configuration value of key; this system has no configuration source,
// so it is always the fallback.
const char* LookUpSettingText(const char* key, const char* fallback);

// ---- Mixing (ALMix.cpp) ----------------------------------------------------

// Renders frames into out in the device's format.
void MixSources(ALCdevice& device, void* out, int32_t frames, bool spatialise);
// Advances the playing sources by frames.
void AdvanceSources(ALCdevice& device, int32_t frames);
void CatchUpSources(ALCdevice& device, int32_t frames);
int64_t VVAL_LastMixTime();
void VVAL_SetLastMixTime(int64_t ns);
// Writes n float samples as 16-bit samples.
void ConvertFloatToS16(const float* in, int16_t* out, size_t n);

// ---- Bus manager (AudioMixer.cpp) ------------------------------------------

// A block of floats, interleaved by frame. Resizing clears it; it never
// shrinks.
struct AudioBuffer {
    float* data = nullptr;
    int32_t capacityChannels = 0;
    int32_t capacityFrames = 0;
    int32_t channels = 0;
    int32_t frames = 0;
    ~AudioBuffer();
    void Resize(int32_t channels, int32_t frames);
};

class AudioEffect;
class GainEffect;
struct DeviceFormat;

struct AudioMixerBus {
    AudioMixerBus();
    ~AudioMixerBus();
    int32_t handle = 0;
    // Set by the main thread while the mixing thread reads them; the gain
    // stage takes the gain on the mixing thread.
    std::atomic<bool> bypass{false};
    std::atomic<double> gain{1.0};
    AudioBuffer buffer;
    int32_t emitterCount = 0;
    // Slots 0..7, run in order before the gain stage; changed under the
    // manager's lock.
    std::shared_ptr<AudioEffect> slots[8];
    std::unique_ptr<GainEffect> gainStage;
    void SetGain(double value);
    // The slots and the gain stage over the bus buffer (mixing thread).
    void Process(int32_t channels, int32_t frames);
};

struct AudioMixer {
    VVALLock lock;
    AudioMixerBus* mainBus = nullptr;
    std::vector<AudioMixerBus*> buses;
    AudioBuffer mix;
    AudioMixer();
    ~AudioMixer();
    int32_t CreateBus();
    void DestroyBus(AudioMixerBus* bus);
    AudioMixerBus* FindBus(int32_t handle);
    void PrepareBuffers(int32_t sourceChannels, int32_t outputChannels, int32_t frames);
    void ProcessBuses(float* out, int32_t channels, int32_t frames);
    // Effects by id (main thread; changes take the lock so that a block in
    // progress never loses an effect it runs).
    std::unordered_map<int32_t, std::shared_ptr<AudioEffect>> effects;
    // The registered effects follow a new output device.
    void NotifyDeviceChange(const DeviceFormat& format);
};

// The open device's rate and channel count (0, 0 without a device).
DeviceFormat VVAL_CurrentDeviceFormat();

AudioMixer* VVAL_GetMixer();
void VVAL_SetMixer(AudioMixer* mixer);
// Restarts the bus-handle counter (at initialisation: the main bus is 0).
void AudioMixer_ResetHandles();

// ---- End-of-playback queue (PlaybackEndQueue.cpp) --------------------------

// Records per source in registration order; marks are the ends (in the
// order they happened) not yet delivered; output is what the host pops.
// Invariant: a source never has more marks than records.
class PlaybackEndQueue {
public:
    // serial: the source's playback the record belongs to (ALSource::serial
    // after its play).
    void Register(int32_t sourceName, uint32_t serial, int32_t voiceId, int32_t assetId);
    void MarkStopped(int32_t sourceName);
    // Marks the ends the mixer logged; an end of an earlier playback than
    // the source's next unmarked record (a stopped voice restarted in its
    // place) marks nothing.
    void MarkEnded(std::vector<StoppedSource>& ended);
    void Drain();
    void FlushAll();
    bool Pop(VVALPlaybackEndRecord& out);

private:
    size_t CountMarks(int32_t sourceName) const;
    VVALLock lock_;
    struct Record {
        VVALPlaybackEndRecord record;
        uint32_t serial;
    };
    std::map<int32_t, std::deque<Record>> records_;
    std::deque<int32_t> pending_;
    std::deque<VVALPlaybackEndRecord> output_;
};

PlaybackEndQueue* VVAL_GetEndQueue();

// ---- Devices (ALDevice.cpp) ------------------------------------------------

// A device the caller mixes by hand (tests): no thread.
struct ManualDevice : ALCdevice {};

// Renders whole update blocks into a private block, paced by the clock.
ALCdevice* CreateNullDevice();

// The device VVAL_Init opens next: tests install a factory (null restores
// the default output device).
using VVALDeviceFactory = ALCdevice* (*)();
void VVAL_SetDeviceFactory(VVALDeviceFactory factory);
// The default output device (SDL's), or the null device with the two
// fall-back lines when it cannot open; the factory's device when one is set.
ALCdevice* OpenOutputDevice();
// SDL's default output device, started; null when it cannot open.
ALCdevice* OpenSdlOutputDevice();
// Whether a device change was signalled since the last call.
bool VVAL_ConsumeDeviceChange();
void CloseOutputDevice(ALCdevice* device);

// ---- Mixer error check (VVALMain.cpp) ---------------------------------------

// Reads and clears the mixing layer's error code; logs a non-zero one at
// level 2 with the step that was taken. Returns the code.
int32_t CheckMixerError(const char* action, const char* file, const char* function, int line);
#define VVAL_CHECK(action) CheckMixerError((action), __FILE__, __func__, __LINE__)

// ---- Gain ramps (AudioGain.cpp) ---------------------------------------------

// A value that ramps linearly to a target over a time span, on the library
// clock. Records that ramp now are on the library's ramping list, which the
// tick advances.
struct AudioGain {
    explicit AudioGain(float value = 1.0f) : current(value), start(value), target(value) {}
    ~AudioGain();
    AudioGain(const AudioGain&) = delete;
    AudioGain& operator=(const AudioGain&) = delete;
    // Ramps to value over milliseconds; 0 or less sets it at once.
    void Set(float value, double milliseconds);
    // Advances the ramp to now; false once it has reached its target.
    bool Update();
    float Get() const { return current; }
    // Takes the record off the ramping list.
    void Unlink();

    float current;
    float start;
    float target;
    float delta = 0;
    int64_t startTime = 0;
    int64_t endTime = 0;
    float inverseDuration = 0;
};

// Advances every ramping record and drops the finished ones (each tick).
void UpdateGainRamps();
// Whether the record is on the ramping list.
bool IsRamping(const AudioGain& gain);

// ---- Sound assets (AudioAssets.cpp) ----------------------------------------

struct AudioAsset {
    std::string name;
    AudioGain gain;
    float pitch = 1.0f;
    double loopStart = 0;
    double loopEnd = 0;
    // Inside the game data or a group file, not owned: a 32-bit byte count
    // followed by that many bytes.
    const uint8_t* dataBlock = nullptr;
    int32_t gameBufferId = 0;
    int32_t indexInGroup = 0;
    // Mixer buffer holding the whole sound; -1 or 0 for none.
    int32_t buffer = -1;
    bool streamedFromFile = false;
    bool compressedInMemory = false;
    bool decodeOnLoad = false;
    const uint8_t* streamData = nullptr;
    uint32_t streamSize = 0;
    std::string streamPath;
    double duration = -1;
    uint32_t sampleRate = 0;
    int32_t channels = 0;
    float startPosition = 0;
    int32_t groupId = 0;
    int32_t queueSampleWidth = 0;
    int32_t queueChannelLayout = 0;
    bool isPlayQueue = false;
    bool raisesQueueEvents = false;

    ~AudioAsset();
    bool IsStreamed() const { return streamedFromFile || compressedInMemory; }
    // Clip and store, with a level-3 warning when the value was clipped.
    void SetLoopStart(double seconds);
    void SetLoopEnd(double seconds);
};

// Loop points clipped to 0..end and lower..duration, with a level-3
// warning when the value was clipped (shared by assets and voices).
double ClipLoopStart(double seconds, double end);
double ClipLoopEnd(double seconds, double loopStart, double duration);

enum : int32_t {
    kAssetTableSpan = 100000,
    kBufferSoundBase = 100000,
    kPlayQueueBase = 200000,
    kStreamBase = 300000,
    kFirstVoiceId = 400000,
};

inline bool IsVoiceId(int32_t id) {
    return id >= kFirstVoiceId;
}
inline bool IsPlayQueueId(int32_t id) {
    return id >= kPlayQueueBase && id < kStreamBase;
}
// The failures of the sound calls: 6 unknown voice, 5 unknown asset, 1 a
// voice whose asset is gone.
int32_t UnknownInstance();
int32_t UnknownAsset();
int32_t AssetGone();

// The asset for an asset id of any of the four tables, or null.
AudioAsset* FindAsset(int32_t id);
// Turns the asset's data block into a mixer buffer or into stream data.
void PrepareAsset(AudioAsset& asset);
// Prepares every registered asset of the group.
void PrepareAssetsOfGroup(int32_t groupId);
// Deletes the asset's whole-sound buffer when it names one.
void FreeALBuffer(AudioAsset& asset);
// Destroys every asset of the four tables and empties them and the names.
void DestroyAllAssets();
// The registered assets whose group id is the group's, in id order (their
// ids appended to ids when it is given).
std::vector<AudioAsset*> AssetsOfGroup(int32_t groupId, std::vector<int32_t>* ids = nullptr);
// The first registered asset of the group at that index in the group.
AudioAsset* FindAssetInGroup(int32_t groupId, int32_t indexInGroup);

// ---- Audio groups (AudioGroups.cpp) -----------------------------------------

// Adds a newly registered asset to its group when the group exists
// (prepared at once when the group is loading or loaded).
void AddAssetToGroup(AudioAsset& asset);
// The group's gain now (1 for a group that does not exist).
float GroupGain(int32_t groupId);
// Whether the group counts as loaded (group 0 always does).
bool GroupIsLoaded(int32_t groupId);
// False while some voice in use plays an asset of the group.
bool GroupIsSilent(int32_t groupId);
// Gives every voice in use that plays an asset of the group a fade stop.
void StopGroupVoices(int32_t groupId);
// Library start, tick and quit: group 0 counts as loaded at start; the tick
// advances the gains and the loading and unloading groups; quit destroys
// every group.
void MarkDefaultGroupLoaded();
void TickAudioGroups();
void DestroyAudioGroups();

// ---- Emitters and the listener (AudioEmitters.cpp) --------------------------

struct AudioNoise;

struct AudioEmitter {
    float position[3] = {};
    float velocity[3] = {};
    bool active = false;
    float referenceDistance = 100.0f;
    float maxDistance = 100000.0f;
    float falloffFactor = 1.0f;
    float gain = 1.0f;
    float pitch = 1.0f;
    int32_t listenerMask = 1;
    // Handle of the bus the emitter's voices feed; a bus that is gone means
    // the main bus.
    int32_t bus = 0;
    // Handle of the bus whose emitter count includes this emitter, -1 none.
    int32_t countedOn = -1;
    // Voices started on the emitter (not owned); an entry may be null.
    std::vector<AudioNoise*> voices;
    // Back to the defaults, on the main bus, with an empty voice list.
    void Reset();
};

struct AudioListener {
    // position, velocity, at, up: copied out together.
    float data[12] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0};
    float gain = 1.0f;
    // Hands the position, velocity and orientation to the mixing context.
    void Update() const;
};

// The active emitter with that id, or null.
AudioEmitter* FindEmitter(int32_t id);
// Made by VVAL_Init, destroyed with the emitters by VVAL_Quit; null between.
AudioListener* VVAL_GetListener();
void CreateListener();
void DestroyEmittersAndListener();
// The falloff model setting (0 to 8) voices placed from now on use.
int32_t VVAL_FalloffModel();

// ---- Voices (AudioVoices.cpp) ----------------------------------------------

// Messages a decoded voice sends its decoding task (by voice id).
enum : int32_t {
    kDecoderLoopState = 0,
    kDecoderLoopStart = 1,
    kDecoderLoopEnd = 2,
    kDecoderSeek = 3,
    kDecoderStop = 4,
};

// The decoding side of the library manager: the decoder pool and the buffer
// queues of decoded voices. The pool installs itself (VVAL_SetVoiceDecoder);
// until then the null decoder serves and a decoded voice cannot start.
class IVoiceDecoder {
public:
    virtual ~IVoiceDecoder() = default;
    // Makes the voice's decoding task from the asset and hands it to the
    // pool; false when no task could be made.
    virtual bool AddTask(AudioAsset& asset, AudioNoise& voice) = 0;
    virtual void PostMessage(int32_t voiceId, int32_t kind, double value) = 0;
    // A seek after the voice's queue was flushed (flush: the queue's flush
    // number): the task moves there and takes up decoding at once.
    virtual void Seek(int32_t voiceId, double seconds, uint32_t flush) {
        (void)flush;
        PostMessage(voiceId, kDecoderSeek, seconds);
    }
    // Every decoding task is destroyed; workers come back with StartWorkers.
    virtual void StopWorkers() = 0;
    virtual void StartWorkers() = 0;
    virtual void ResizeQueues(int32_t count) = 0;
    // Collects the tasks that have ended (each tick); a failed task's voice
    // ends as stopped.
    virtual void ReapFinishedTasks() {}
};
// Installs the decoder (not owned); null goes back to the null decoder.
void VVAL_SetVoiceDecoder(IVoiceDecoder* decoder);
IVoiceDecoder& VVAL_VoiceDecoder();

// Resolved parameters of one voice start (built on the stack; references
// are not owned).
struct AudioNoiseParams {
    int32_t kind = 0; // 0 not positioned, 1 at a position, 2 on an emitter
    float position[3] = {};
    float referenceDistance = 0;
    float maxDistance = 1.0f;
    float factor = 1.0f;
    AudioAsset* asset = nullptr;
    int32_t assetId = -1;
    AudioEmitter* emitter = nullptr;
    int32_t emitterId = -1;
    float priority = 0;
    bool loop = false;
    float gain = 1.0f;
    float offset = -1.0f;
    float pitch = 1.0f;
    int32_t listenerMask = 1;

    static AudioNoiseParams FromAsset(int32_t assetId, double priority, bool loop);
    static AudioNoiseParams FromRequest(const VVALPlayRequest& request);
    // True (with its log line) when the start must be refused.
    bool CannotPlay() const;

private:
    void SetCommon(int32_t asset, int32_t emitterIndex, double priorityValue, bool loopFlag);
};

// One entry of the voice table; entry i drives source i of the source table.
struct AudioNoise {
    bool inUse = false;
    bool stopping = false;
    // Fed by a decoding task (its asset is streamed or compressed).
    bool decoded = false;
    int32_t sourceIndex = -1;
    int32_t voiceId = 0;
    int32_t assetId = 0;
    float priority = 1.0f;
    bool loop = false;
    AudioGain gain{1.0f};
    // Seconds into the sound; -1 means the asset's start position.
    float startOffset = 0;
    float pitch = 1.0f;
    int32_t listenerMask = 1;
    AudioEmitter* emitter = nullptr;
    double loopStart = 0;
    // 0 or less: the end of the sound.
    double loopEnd = 0;

    AudioNoise();
    // Playing or paused (not fading out), with a source.
    bool Live() const { return inUse && !stopping && sourceIndex >= 0; }
    // The mixer source this voice drives, 0 for none.
    int32_t Source() const;
    void Setup(const AudioNoiseParams& params);
    void ConfigureSource(const AudioNoiseParams& params);
    // Free again: not in use, not stopping, off its emitter.
    void Deinit();
    double GetLoopStart() const { return Live() ? loopStart : 0; }
    double GetLoopEnd() const { return Live() ? loopEnd : 0; }
    bool GetLoopState() const { return Live() && loop; }
    double GetEffectiveLoopEnd() const;
    float GetStartOffset() const;
    float GetEffectiveGain() const;
    // The pitch product within the limits, with a warning when clipped.
    float GetClippedPitch() const;
    AudioMixerBus* GetBus() const;
    void SetLoopStart(double seconds);
    void SetLoopEnd(double seconds);
    void SetLoopState(bool flag);

private:
    // The loop start or end to the decoding task or to the source.
    void HandOverLoopPoint(bool start) const;
};

// The voice in use, not stopping, with that voice id; null otherwise.
AudioNoise* FindVoice(int32_t voiceId);
// The first voice of the play queue that is not stopping (in use or only
// reserved), or null.
AudioNoise* FindQueueVoice(int32_t assetId);
// Entry i drives source i; it grows up to the voice count.
const std::vector<AudioNoise*>& VoiceTable();
bool Audio_NoiseIsPlaying(const AudioNoise* voice);
bool Audio_NoiseIsPaused(const AudioNoise* voice);
void Audio_StopSoundNoise(AudioNoise* voice, bool immediate);
// A voice for a start of the asset at that priority (free, new or stolen),
// or null.
AudioNoise* Audio_GetSoundSourceToPlay(int32_t assetId, float priority);
// Gives a set-up voice its sound without playing its source (a streamed
// asset's decoding task, a plain one's buffer is already on the source) and
// marks it in use; false when it cannot start (it then leaves its emitter).
bool AttachSoundToVoice(AudioAsset& asset, AudioNoise& voice);
// Registers the end of the playback the voice's source has just begun.
void RegisterPlaybackEnd(const AudioNoise& voice);
// The voice's playback ends as stopped: its end is marked, its decoding task
// is told to stop.
void MarkVoiceStopped(const AudioNoise& voice);
// The voice fades out: it is stopping and is taken before any other.
void BeginVoiceFade(AudioNoise& voice);
// Starts a voice; its voice id, or -1.
int32_t PlaySound(const AudioNoiseParams& params);
// The source table: count sources made in the mixing context, or deleted.
void Audio_CreateSources(int32_t count);
void Audio_DeleteSources();
// Frees the voices whose sources have stopped (each tick).
void FreeStoppedVoices();
// Hands every playing voice its effective gain (each tick).
void PushVoiceGains();
// A decoding task of that voice failed: the voice ends as stopped.
void HandleFailedDecodingTask(int32_t voiceId, const char* errorText);
// Destroys every voice record and empties the voice table.
void DestroyAllVoices();
// The voice branches of the asset calls: 6 for an unknown voice, 1 when its
// asset is gone.
int32_t SetVoiceGain(int32_t voiceId, float gain, int32_t milliseconds);
int32_t SetVoicePitch(int32_t voiceId, float pitch);
int32_t SetVoiceLoopPoint(int32_t voiceId, double seconds, bool start);
// Hands the asset's gain or pitch to its playing voices' sources.
void PushAssetGain(int32_t assetId);
void PushAssetPitch(int32_t assetId);
// Gives the asset's voices its new loop start or end (each clips it again).
void CopyAssetLoopPoint(const AudioAsset& asset, int32_t assetId, bool start);
// Stops every voice of the asset at once.
void StopVoicesOf(int32_t assetId);

// ---- Play queues (AudioAssets.cpp) -----------------------------------------

// Frees the buffer sounds of the buffers the voice's source has played and,
// when the queue raises events, reports each; nothing without a voice.
void ReapQueueBuffers(const AudioNoise* voice, int32_t queueId, bool shutdown);
// Reaps every play queue's played buffers (each tick).
void ReapPlayQueues();

// ---- Library manager (AudioManager.cpp) ------------------------------------

class BufferQueuePool;
class DecoderPool;

// ---- Sync groups (AudioSyncGroups.cpp) --------------------------------------

// Tracks that start together in one mixing step and are paused, resumed and
// stopped as a whole. States: 0 stopped, 1 playing, 2 paused, 3 fading out.
class SyncGroup {
public:
    explicit SyncGroup(bool loop) : loop_(loop) {}
    ~SyncGroup();
    SyncGroup(const SyncGroup&) = delete;
    SyncGroup& operator=(const SyncGroup&) = delete;

    void AddTrack(int32_t assetId);
    void Play();
    void Pause();
    void Resume();
    void Stop();
    void ForceStop();
    float GetPlaybackPosition() const;
    int32_t GetState() const { return state_; }
    int32_t GetTrackCount() const { return static_cast<int32_t>(tracks_.size()); }
    // Back to stopped once no track's voice still plays for the group.
    void CheckFinished();

private:
    struct Track {
        int32_t assetId;
        AudioNoise* voice = nullptr;
        int32_t voiceId = -1;
    };
    // Sets up one track's voice (not played); false, logged, when it cannot.
    bool StartTrack(Track& track);
    void Reset();
    // Whether the track's voice still plays for the group (not freed, not
    // taken by another sound since the start).
    static bool Holds(const Track& track);
    // The sources of the tracks that hold their voice, in track order.
    const std::vector<int32_t>& HeldSources();
    std::vector<Track> tracks_;
    std::vector<int32_t> sources_;
    std::vector<uint8_t> stoppedAtOnce_;
    // Scratch lists of HeldSources and of the fade stop's answers.
    std::vector<int32_t> held_;
    std::vector<uint8_t> heldStopped_;
    int32_t state_ = 0;
    bool loop_;
};

// Groups by slot; a freed slot is taken by the next group made.
class SyncGroupList {
public:
    int32_t Create(bool loop);
    SyncGroup* Find(int32_t index) const;
    bool Free(int32_t index);
    void Tick();
    // Every playing group is paused, every paused one resumed.
    void PauseAll();
    void ResumeAll();
    // Stops every group at once (before its voices go away).
    void ForceStopAll();
    void Clear();

private:
    std::vector<std::unique_ptr<SyncGroup>> slots_;
};

// Owns the voice count, the buffer queues of decoded voices and the decoder
// pool, which it installs as the voice decoder; made by VVAL_Init (after the
// mixing context, whose buffers the queues use), destroyed by VVAL_Quit.
struct AudioManager {
    AudioManager();
    ~AudioManager();
    AudioManager(const AudioManager&) = delete;
    AudioManager& operator=(const AudioManager&) = delete;

    uint64_t voiceCount = 128;
    int32_t bufferQueueCount = 64;
    // The most voices a game may ask for (VVAL_EngineSetNumVoices): each
    // voice keeps a mixer source, and every second one a decoder queue of
    // 32 KB, made when the count is set; 4,096 voices hold some 70 MB.
    static constexpr int32_t kMaxVoiceCount = 4096;
    std::unique_ptr<BufferQueuePool> queues;
    std::unique_ptr<DecoderPool> decoder;
    SyncGroupList syncGroups;
    void SetVoiceCount(uint64_t count);
};
// Buffer queues kept for a voice count.
int32_t BufferQueueCountFor(uint64_t voiceCount);
AudioManager* AudioManager_Init();
void AudioManager_Shutdown();
AudioManager* AudioManager_Get();
// The voice count (128 without a manager).
uint64_t AudioManager_GetVoiceCount();

// ---- Emitters and voices (AudioEmitters.cpp) -------------------------------

// Enters the voice in the first free entry of the emitter's voice list.
void EmitterAddVoice(AudioEmitter& emitter, AudioNoise& voice);
// Empties the voice's entry (the list keeps its length) and clears its link.
void EmitterRemoveVoice(AudioEmitter& emitter, AudioNoise& voice);
// The bus the emitter's voices feed.
AudioMixerBus* EmitterBus(const AudioEmitter& emitter);
// The mixing context's code of a falloff model, -1 (logged) when unknown.
int32_t FalloffModelCode(int32_t model);
// Hands each emitter's position and velocity to its voices' sources (each
// tick).
void PushEmitterPositions();
