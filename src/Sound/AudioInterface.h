// The runner's side of the audio library: the module's switches and the one
// place where the library's status codes are reported.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

class IAudioServices;

// -noaudio: the module stays dormant for the whole run. Set from the command
// line before the game data is read.
void Audio_SetNoAudio(bool noAudio);
bool Audio_NoAudio();
// Set once the library has started, cleared when it stops.
void Audio_SetInitialised(bool initialised);
bool Audio_IsInitialised();
// Whether codes 4, 5 and 7 raise a runtime error instead of printing.
void Audio_SetThrowOnError(bool throwOnError);

// The guard of a wrapper named name: false, silently under -noaudio and with
// "Warning: Prevented call into an uninitialised vval from <name>" before the
// library has started.
bool Audio_Guard(const char* name);

// Reports a library status code: 0 and 8 silently; 1, 2, 3 and 6 as
// "Error: <last error>" on the console; 4, 5 and 7 the same, or as a runtime
// error with the throw-on-error switch; any other code as the unknown-error
// text. Returns the code.
int32_t ReportAudioStatus(int32_t code);

// Starts the library (nothing under -noaudio): its log lines go to the
// console, then the start, the initialised flag and the main bus's struct.
// A refused start is only reported: the flag is set all the same.
void Audio_Init();
// Stops the library and clears the initialised flag.
void Audio_Quit();
// Once per frame: the library's tick, then events for the ends of playback
// (80), the audio groups that finished loading (72, and the group file data
// the library gave back is freed) and the captured input (73, with a buffer).
void Audio_Tick();
// After every update phase: hands what the phase changed to the mixer.
void Audio_SubTick();
// Stops every sound: at once, or with each voice's fade.
void Audio_SoundStopAll(bool immediate);
bool Audio_EngineIsAvailable();
// Posts the system event (75) that says whether audio is available.
void PostAudioSystemStatusEvent();

// The audio module's back end of the runner's audio services.
IAudioServices& GetRunnerAudioServices();

// One request to play a sound (the play built-ins fill it): kind 0 plain,
// 1 at a position, 2 on an emitter.
struct SoundPlayParams {
    int32_t kind = 0;
    int32_t sound = -1;
    double priority = 0;
    bool loop = false;
    double gain = 1.0;
    double offset = -1.0; // seconds; -1 for none
    double pitch = 1.0;
    uint32_t listenerMask = 1;
    float x = 0, y = 0, z = 0;
    float falloffReference = 0;
    float falloffMaximum = 0;
    float falloffFactor = 1.0f;
    int32_t emitter = -1;
};

// The guarded calls of the library on sounds: each returns its down value
// (in the comment) when the guard refuses or the library does. "sound" is a
// sound asset id or a voice id.
int32_t Audio_SoundPlay(const SoundPlayParams& params); // -1
void Audio_SoundStop(int32_t sound);
void Audio_SoundPause(int32_t sound);
void Audio_SoundResume(int32_t sound);
void Audio_SoundPauseAll();
void Audio_SoundResumeAll();
bool Audio_SoundIsPlaying(int32_t sound);         // false
bool Audio_SoundIsPaused(int32_t sound);          // false
bool Audio_SoundExists(int32_t sound);            // false
int32_t Audio_SoundGetType(int32_t sound);        // -1
const char* Audio_SoundGetName(int32_t sound);    // "<undefined>"
float Audio_SoundGetDuration(int32_t sound);      // -1
int32_t Audio_SoundGetIdFromVoice(int32_t voice); // -1
int32_t Audio_SoundGetGroupId(int32_t sound);     // -1
float Audio_SoundGetGain(int32_t sound);          // 0
void Audio_SoundSetGain(int32_t sound, float gain, int32_t milliseconds);
float Audio_SoundGetPitch(int32_t sound); // 1
void Audio_SoundSetPitch(int32_t sound, float pitch);
float Audio_SoundGetPlaybackPosition(int32_t sound); // 0
void Audio_SoundSetPlaybackPosition(int32_t sound, float seconds);
bool Audio_LoopGetState(int32_t sound); // false
void Audio_LoopSetState(int32_t sound, bool loop);
double Audio_LoopGetStart(int32_t sound); // 0
double Audio_LoopGetEnd(int32_t sound);   // 0
void Audio_LoopSetStart(int32_t sound, double seconds);
void Audio_LoopSetEnd(int32_t sound, double seconds);
uint32_t Audio_SoundGetListenerMask(int32_t sound); // 0
void Audio_SoundSetListenerMask(int32_t sound, uint32_t mask);
// The sound asset of that name (-1 for none, without an error line), and
// every sound id the library knows, written over the list (unchanged when
// refused).
int32_t Audio_Find(const char* name); // -1
void Audio_SoundList(std::vector<int32_t>& ids);
bool Audio_EmitterExists(int32_t emitter);              // false
uint32_t Audio_EmitterGetListenerMask(int32_t emitter); // 1

// The guarded calls on audio groups (Audio_GroupLoad is in AudioChunks.cpp).
bool Audio_GroupUnload(int32_t group);                      // false
bool Audio_GroupIsLoaded(int32_t group);                    // false: true only when loaded
double Audio_GroupGetLoadProgress(int32_t group);           // 0
const char* Audio_GroupGetName(int32_t group);              // "<undefined>"
std::vector<int32_t> Audio_GroupGetAssetIds(int32_t group); // empty
float Audio_GroupGetGain(int32_t group);                    // 0
void Audio_GroupSetGain(int32_t group, float gain, int32_t milliseconds);
void Audio_GroupStopAll(int32_t group);

// A stream of a file in the save area or else the bundle (a runtime error
// when it is in neither); freeing answers 1, or -1 when refused.
int32_t Audio_StreamCreate(const char* fileName); // -1
int32_t Audio_StreamFree(int32_t sound);          // -1

// Buffer sounds and play queues over game buffers. The argument checks raise
// their runtime errors before the library is asked; a buffer's in-use count
// holds one for each buffer sound and each queued piece made from it.
// buffer_u8 or buffer_s16 data; channels 0 mono, 1 stereo, 2 3D.
int32_t Audio_BufferSoundCreate(int32_t buffer, int32_t dataType, int32_t rate, int32_t offset,
                                int32_t length,
                                int32_t channels);                                              // -1
bool Audio_BufferSoundFree(int32_t sound);                                                      // false
int32_t Audio_QueueCreate(int32_t dataType, int32_t rate, int32_t channels, bool raisesEvents); // -1
int32_t Audio_QueueBuffer(int32_t queue, int32_t buffer, int32_t offset, int32_t length);       // -1
// Frees the queue and posts the events of its last pieces at once.
bool Audio_QueueFree(int32_t queue);             // false
int32_t Audio_QueueGetNumBuffers(int32_t queue); // 0
// Posts an event (74) for each piece the library has finished with.
void Audio_GenerateQueueEvents();
// The guarded calls on sync groups; the value in the comment is the answer
// while the library is down or refuses.
int32_t Audio_SyncGroupCreate(bool loop);                          // -1
int32_t Audio_SyncGroupAddSound(int32_t syncGroup, int32_t sound); // -1
void Audio_SyncGroupFree(int32_t syncGroup);
void Audio_SyncGroupPlay(int32_t syncGroup);
void Audio_SyncGroupStop(int32_t syncGroup);
void Audio_SyncGroupPause(int32_t syncGroup);
void Audio_SyncGroupResume(int32_t syncGroup);
bool Audio_SyncGroupIsPlaying(int32_t syncGroup);            // false
bool Audio_SyncGroupIsPaused(int32_t syncGroup);             // false
float Audio_SyncGroupGetPlaybackPosition(int32_t syncGroup); // 0

// Recording: the capture devices by index, a recording started on one
// (its handle), and stopping it (0, or -1 when refused). The info map holds
// the device's "name" and "index" and the fixed format the samples come in
// ("data_format" 4, "sample_rate" 16000, "channels" 0: 16-bit mono).
int32_t Audio_InputGetCount();              // 0
int32_t Audio_InputGetInfo(int32_t device); // -1
int32_t Audio_InputStart(int32_t device);   // -1
int32_t Audio_InputStop(int32_t handle);    // -1

// The guarded calls on emitters; positions and velocities are x, y, z.
class AudioBusStruct;
int32_t Audio_EmitterCreate(); // -1
void Audio_EmitterFree(int32_t emitter);
AudioBusStruct* Audio_EmitterGetBus(int32_t emitter); // null
void Audio_EmitterSetBus(int32_t emitter, AudioBusStruct* bus);
// The emitters feeding a bus (empty when refused or for no bus) and moving
// them to the main bus.
std::vector<int32_t> Audio_BusGetEmitterIds(AudioBusStruct* bus);
void Audio_BusClearEmitters(AudioBusStruct* bus);
float Audio_EmitterGetGain(int32_t emitter);  // 0
float Audio_EmitterGetPitch(int32_t emitter); // 1
void Audio_EmitterSetGain(int32_t emitter, float gain);
void Audio_EmitterSetPitch(int32_t emitter, float pitch);
void Audio_EmitterSetListenerMask(int32_t emitter, uint32_t mask);
void Audio_EmitterGetPosition(int32_t emitter, float xyz[3]); // 0, 0, 0
void Audio_EmitterGetVelocity(int32_t emitter, float xyz[3]); // 0, 0, 0
void Audio_EmitterSetPosition(int32_t emitter, float x, float y, float z);
void Audio_EmitterSetVelocity(int32_t emitter, float x, float y, float z);
void Audio_EmitterSetFalloff(int32_t emitter, float reference, float maximum, float factor);

// The engine: the voice count, the debug overlay's audio bits, decibels.
void Audio_EngineSetNumVoices(int32_t count);
// The number of active emitters, with the highest emitter slot (-1 when
// none) and the slot count as outs (either may be null). 0, -1 and 0 when
// down.
int32_t Audio_EngineGetNumEmitters(int32_t* highestIndex, int32_t* slotCount);
// A record of every playing source; empty when there are none or down.
struct VVALSourceDebugInfo;
std::vector<VVALSourceDebugInfo> Audio_EngineGetDebugInfo();
// The blocks the mixer rendered since the last advance (where each was
// written, its frames, channels and bytes per sample); empty when down.
struct MixBlockRecord;
std::vector<MixBlockRecord> Audio_EngineGetMixBlocks();
// Sets the debug-flag word to the audio debug bits when on, to 0 when off.
void Audio_EngineDebug(bool on);
double Audio_DbToLin(double decibels); // 0
double Audio_LinToDb(double linear);   // minus infinity

// The guarded calls on listeners (by listener index) and the falloff model.
void Audio_EngineSetFalloffModel(int32_t model);
int32_t Audio_ListenerGetCount(); // 0
// New ds_maps of a listener: its position, velocity, look-at and up vectors
// ("x" .. "up_z"), and its "name", "mask" and "index". -1 when refused.
int32_t Audio_ListenerGetData(int32_t listener); // -1
int32_t Audio_ListenerGetInfo(int32_t listener); // -1
float Audio_ListenerGetGain(int32_t listener);   // 0
void Audio_ListenerSetGain(int32_t listener, float gain);
uint32_t Audio_ListenerGetGlobalMask(); // 0
void Audio_ListenerSetGlobalMask(uint32_t mask);
void Audio_ListenerSetPosition(int32_t listener, float x, float y, float z);
void Audio_ListenerSetVelocity(int32_t listener, float x, float y, float z);
void Audio_ListenerSetOrientation(int32_t listener, float atX, float atY, float atZ, float upX, float upY,
                                  float upZ);
