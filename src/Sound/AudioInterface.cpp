/*
 * Puts the runner's face on the VVAL audio library. A typical call passes Audio_Guard, which tests
 * the no-audio and initialised flags, then goes to the library, and its status goes through
 * ReportAudioStatus, which prints or raises the error. Audio_Init installs the platform hooks
 * before it starts the library; after that Audio_Tick advances the library and turns what it has
 * finished into async events for the game. Game buffers whose memory the library reads carry a use
 * count, raised when the library accepts them and lowered when it hands their index back.
 * RunnerAudioServices, at the end, offers start, tick and stop through an interface.
 */
#include "Sound/AudioInterface.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>
#include <unordered_set>

#include "Base/BufferTable.h"
#include "Base/DebugServices.h"
#include "Base/IBuffer.h"
#include "Core/Error.h"
#include "Core/Main.h"
#include "Data/DSMap.h"
#include "Events/AsyncRequests.h"
#include "Libraries/Audio/VVAL.h"
#include "Platform/Console.h"
#include "Sound/AudioChunks.h"
#include "Sound/AudioHooks.h"
#include "Sound/AudioServices.h"
#include "Sound/AudioStructs.h"
#include "Storage/GameBundle.h"
#include "Storage/GameFiles.h"

namespace {

// Outranks the initialised flag: while it is set, guarded calls are refused silently and
// Audio_Init does nothing. The chunk readers skip registration on it too, so it has to be set
// before the game data is read to have that effect.
bool g_noAudio = false;
// Tells that the start has been run, not that it succeeded: Audio_Init sets it whatever VVAL_Init
// returns. Whether the engine can really play is asked with Audio_EngineIsAvailable.
bool g_initialised = false;
// Read only by ReportAudioStatus, and only for some of its codes; the others go to the console
// whatever this says.
bool g_throwOnError = false;

constexpr const char* kUnknownError = "Unknown vval error - please report this as a bug!\n";

} // namespace

void Audio_SetNoAudio(bool noAudio) {
    g_noAudio = noAudio;
}

bool Audio_NoAudio() {
    return g_noAudio;
}

void Audio_SetInitialised(bool initialised) {
    g_initialised = initialised;
}

bool Audio_IsInitialised() {
    return g_initialised;
}

void Audio_SetThrowOnError(bool throwOnError) {
    g_throwOnError = throwOnError;
}

bool Audio_Guard(const char* name) {
    // Tested before the initialised flag, so a game run without audio gets no warning for its
    // refused calls. The warning is left for calls that come before the start or after the stop.
    if (g_noAudio) return false;
    if (!g_initialised) {
        DebugConsole->Output("Warning: Prevented call into an uninitialised vval from %s\n", name);
        return false;
    }
    return true;
}

int32_t ReportAudioStatus(int32_t code) {
    // The code comes back unchanged, so a call can be reported and tested in one expression, as
    // the event loops below do.
    switch (code) {
    case VVAL_OK:
    // Not an error: the loops that pop events run until this code comes back. If it were reported,
    // every tick with nothing to pop would print an error.
    case VVAL_EMPTY:
        break;
    case VVAL_FAILED:
    case VVAL_NOT_INITIALISED:
    case VVAL_NULL_ARGUMENT:
    case VVAL_UNKNOWN_INSTANCE:
        // These codes stay on the console even when throwing is on.
        ConsolePrintf("Error: %s", VVAL_GetLastError());
        break;
    case VVAL_NOT_ALLOWED:
    case VVAL_UNKNOWN_ID:
    case VVAL_OUT_OF_RANGE:
        // Raised before the print, so when raising does not return, nothing is printed here; when
        // it does return, the message also reaches the console and the caller still gets its code.
        if (g_throwOnError) RaiseRuntimeErrorText(VVAL_GetLastError());
        ConsolePrintf("Error: %s", VVAL_GetLastError());
        break;
    default:
        if (g_throwOnError) RaiseRuntimeErrorText(kUnknownError);
        ConsolePrintf("Error: %s", kUnknownError);
        break;
    }
    return code;
}

namespace {

constexpr int32_t kAudioGroupLoadedEvent = 72;
constexpr int32_t kAudioRecordingEvent = 73;
constexpr int32_t kAudioSystemEvent = 75;
constexpr int32_t kAudioPlaybackEndedEvent = 80;
constexpr int32_t kFastBuffer = 3;

void GenerateEndOfPlaybackEvents() {
    if (!Audio_Guard("Audio_GenerateEndOfPlaybackEvents")) return;
    VVALPlaybackEndRecord record{};
    // Drains the whole queue in one tick. With two ended voices, two pops return VVAL_OK and make
    // two events, and the third returns VVAL_EMPTY and ends the loop without a message. Any other
    // code ends it too, after being reported.
    while (ReportAudioStatus(VVAL_PopEndOfPlaybackEvent(&record)) == VVAL_OK) {
        // A pair is a key, a number and a text; a null text marks a numeric entry. The number of
        // pairs is passed by hand below, so an entry added here needs that count changed with it.
        const DsMapPair pairs[] = {{"sound_id", static_cast<double>(record.voiceId), nullptr},
                                   {"asset_id", static_cast<double>(record.assetId), nullptr},
                                   {"was_stopped", record.stopped != 0 ? 1.0 : 0.0, nullptr}};
        CreateAsyncEvent(CreateDsMapFromPairs(3, pairs), kAudioPlaybackEndedEvent);
    }
}

void TickGroups() {
    if (!Audio_Guard("Audio_TickGroups")) return;
    // Handed over before the loaded events are popped. Audio_GroupLoad runs the same pass itself,
    // so this one normally finds the list empty and picks up only files still waiting.
    ProcessLoadedAudioGroupFiles();
    int32_t group = 0;
    while (ReportAudioStatus(VVAL_GroupPopLoadedEvent(&group)) == VVAL_OK) {
        const DsMapPair pairs[] = {{"type", 0, "audiogroup_load"},
                                   {"group_id", static_cast<double>(group), nullptr}};
        CreateAsyncEvent(CreateDsMapFromPairs(2, pairs), kAudioGroupLoadedEvent);
    }
    // Group images belong to the library from the moment they are handed over and come back
    // through its freed-data queue, for instance after an unload. Without this call each tick they
    // would pile up until Audio_Quit.
    FreeReleasedAudioGroupFiles();
}

// Open inputs are polled by handle. Handles count up from 0 and closed ones
// are reused, so the open ones are found among the lowest handles; a gap
// left by a stopped input is stepped over.
void TickInputs() {
    if (!Audio_Guard("Audio_TickInputs")) return;
    int32_t channels = 0;
    if (ReportAudioStatus(VVAL_InputGetChannelCount(&channels)) != VVAL_OK) return;
    // Bounds the search when fewer handles answer than the channel count promises; otherwise the
    // loop would go on probing handles that do not exist.
    constexpr int32_t kMaxInputHandle = 1024;
    // Counts open inputs found, not handles tried. With two inputs open as handles 0 and 2, handle
    // 0 makes open 1, handle 1 is skipped, handle 2 makes open 2 and the loop ends.
    for (int32_t handle = 0, open = 0; open < channels && handle < kMaxInputHandle; ++handle) {
        int32_t bytes = 0;
        // The status is deliberately not reported: a closed handle is expected here and would
        // print an error on every tick.
        if (VVAL_InputGetAvailableBytes(handle, &bytes) != VVAL_OK) continue;
        // Counted before the test for data, because an open input with nothing to read yet still
        // uses up one of the expected channels.
        ++open;
        if (bytes <= 0) continue;
        const int32_t index = CreateBuffer(bytes, kFastBuffer, 0);
        IBuffer* buffer = GetBufferByIndex(index);
        if (buffer == nullptr) return;
        if (ReportAudioStatus(VVAL_InputRead(handle, buffer->GetData(), bytes)) != VVAL_OK) {
            DebugConsole->Output("Error: Failed to fetch data for audio input handle %d\n", handle);
            // No event will carry the index on this path, so the buffer has to be deleted here or
            // nobody would know of it. The remaining inputs wait for the next tick.
            DeleteBufferByIndex(index);
            return;
        }
        // The library wrote straight into the buffer's memory, so the used size is set by hand.
        // CheckSourceBuffer and FitsUsedSize go by that size when the game plays the recording
        // back.
        buffer->UpdateUsedSize(bytes);
        const DsMapPair pairs[] = {{"buffer_id", static_cast<double>(index), nullptr},
                                   {"channel_index", static_cast<double>(handle), nullptr},
                                   {"data_len", static_cast<double>(bytes), nullptr}};
        CreateAsyncEventWithBuffer(CreateDsMapFromPairs(3, pairs), index, kAudioRecordingEvent);
    }
}

} // namespace

void Audio_Init() {
    // A second start is ignored, and with no audio the library is never started, which leaves the
    // initialised flag false.
    if (g_noAudio || g_initialised) return;
    // Has to come before VVAL_Init: locks made earlier keep the hooks they were made with, so the
    // library's own start must already see the runner's memory, locks and threads.
    Audio_SetPlatformHooks();
    ReportAudioStatus(VVAL_Init());
    // Set before the main bus is made, so that guarded calls made on the way there are let
    // through.
    g_initialised = true;
    CreateMainAudioBus();
}

void Audio_Quit() {
    // Makes a second stop harmless. Since the flag is cleared below, a later Audio_Init can start
    // the library again.
    if (!g_initialised) return;
    // The library may read group images until it has stopped, so the stop comes first and the
    // freeing after it.
    ReportAudioStatus(VVAL_Quit());
    // The group files still loaded come back from the stop: they are freed here.
    FreeReleasedAudioGroupFiles();
    g_initialised = false;
    ForgetMainAudioBus();
}

void Audio_Tick() {
    if (!Audio_Guard("Audio_Tick")) return;
    // The library advances first, so that what ends or finishes loading during this step is turned
    // into events in the same tick rather than the next.
    ReportAudioStatus(VVAL_Tick());
    GenerateEndOfPlaybackEvents();
    Audio_GenerateQueueEvents();
    TickGroups();
    TickInputs();
}

void Audio_SubTick() {
    if (!Audio_Guard("Audio_SubTick")) return;
    ReportAudioStatus(VVAL_SubTick());
}

namespace {

// A guarded call with no result.
template <typename Call>
void Run(const char* name, Call call) {
    // The call is a lambda so that nothing in it, its arguments included, is evaluated when the
    // guard refuses.
    if (Audio_Guard(name)) ReportAudioStatus(call());
}

// A guarded query: the library writes its out-parameter only on success, so
// a refused call leaves the down value.
template <typename T, typename Call>
T Ask(const char* name, T down, Call call) {
    // The down value is thus the answer for no audio, for an uninitialised library and for a
    // refused call alike. For example, Audio_SoundGetPitch gives 1.0 in all three cases and
    // Audio_SoundGetGain gives 0.0.
    T value = down;
    if (Audio_Guard(name)) ReportAudioStatus(call(&value));
    return value;
}

// Streamed sounds whose file has been found in the bundle: looked for once.
std::unordered_set<int32_t> g_foundStreams;

} // namespace

void Audio_SoundStopAll(bool immediate) {
    Run("Audio_SoundStopAll", [&] { return VVAL_AudioStopAll(immediate); });
}

bool Audio_EngineIsAvailable() {
    return Ask("Audio_EngineIsAvailable", false, [](bool* out) { return VVAL_EngineIsAvailable(out); });
}

int32_t Audio_SoundPlay(const SoundPlayParams& params) {
    if (!Audio_Guard("Audio_SoundPlay")) return -1;
    const char* path = nullptr;
    // A null or empty path means there is no file to look for, and the check below is passed over.
    ReportAudioStatus(VVAL_AudioGetStreamPath(params.sound, &path));
    // Only successes are remembered, so a missing file is looked for, and raised, again at each
    // play. Streams made by Audio_StreamCreate are already in the set and skip the search.
    if (path != nullptr && *path != '\0' && g_foundStreams.count(params.sound) == 0) {
        if (BundleFileExists(path))
            g_foundStreams.insert(params.sound);
        else
            RaiseRuntimeError("Failed to find streamed sound with path '%s'\n", path);
    }
    VVALPlayRequest request;
    request.kind = params.kind;
    request.sound = params.sound;
    request.priority = params.priority;
    request.loop = params.loop;
    request.gain = params.gain;
    request.offset = params.offset;
    request.pitch = params.pitch;
    request.listenerMask = params.listenerMask;
    request.x = params.x;
    request.y = params.y;
    request.z = params.z;
    request.falloffReference = params.falloffReference;
    request.falloffMaximum = params.falloffMaximum;
    request.falloffFactor = params.falloffFactor;
    request.emitter = params.emitter;
    // Stays -1 when the library refuses the request, so the caller can tell that no voice was
    // started.
    int32_t voice = -1;
    ReportAudioStatus(VVAL_AudioPlay(&request, &voice));
    return voice;
}

void Audio_SoundStop(int32_t sound) {
    Run("Audio_SoundStop", [&] { return VVAL_AudioStop(sound); });
}
void Audio_SoundPause(int32_t sound) {
    Run("Audio_SoundPause", [&] { return VVAL_AudioPause(sound); });
}
void Audio_SoundResume(int32_t sound) {
    Run("Audio_SoundResume", [&] { return VVAL_AudioResume(sound); });
}
void Audio_SoundPauseAll() {
    Run("Audio_SoundPauseAll", [] { return VVAL_AudioPauseAll(); });
}
void Audio_SoundResumeAll() {
    Run("Audio_SoundResumeAll", [] { return VVAL_AudioResumeAll(); });
}
bool Audio_SoundIsPlaying(int32_t sound) {
    return Ask("Audio_SoundIsPlaying", false, [&](bool* out) { return VVAL_AudioIsPlaying(sound, out); });
}
bool Audio_SoundIsPaused(int32_t sound) {
    return Ask("Audio_SoundIsPaused", false, [&](bool* out) { return VVAL_AudioIsPaused(sound, out); });
}
bool Audio_SoundExists(int32_t sound) {
    return Ask("Audio_SoundExists", false, [&](bool* out) { return VVAL_AudioExists(sound, out); });
}
int32_t Audio_SoundGetType(int32_t sound) {
    return Ask<int32_t>("Audio_SoundGetType", -1,
                        [&](int32_t* out) { return VVAL_AudioGetType(sound, out); });
}
const char* Audio_SoundGetName(int32_t sound) {
    // The type is spelled out because a bare nullptr would be deduced as its own type instead of a
    // string pointer. A refused call and a null name from the library both end in the placeholder,
    // so callers never get null.
    const char* name = Ask<const char*>("Audio_SoundGetName", nullptr,
                                        [&](const char** out) { return VVAL_AudioGetName(sound, out); });
    return name != nullptr ? name : "<undefined>";
}
float Audio_SoundGetDuration(int32_t sound) {
    return Ask("Audio_SoundGetDuration", -1.0f,
               [&](float* out) { return VVAL_AudioGetDuration(sound, out); });
}
int32_t Audio_SoundGetIdFromVoice(int32_t voice) {
    return Ask<int32_t>("Audio_SoundGetIdFromVoice", -1,
                        [&](int32_t* out) { return VVAL_AudioGetIdFromVoice(voice, out); });
}
int32_t Audio_SoundGetGroupId(int32_t sound) {
    return Ask<int32_t>("Audio_SoundGetGroupId", -1,
                        [&](int32_t* out) { return VVAL_AudioGetGroupId(sound, out); });
}
float Audio_SoundGetGain(int32_t sound) {
    return Ask("Audio_SoundGetGain", 0.0f, [&](float* out) { return VVAL_AudioGetGain(sound, out); });
}
void Audio_SoundSetGain(int32_t sound, float gain, int32_t milliseconds) {
    Run("Audio_SoundSetGain", [&] { return VVAL_AudioSetGain(sound, gain, milliseconds); });
}
float Audio_SoundGetPitch(int32_t sound) {
    return Ask("Audio_SoundGetPitch", 1.0f, [&](float* out) { return VVAL_AudioGetPitch(sound, out); });
}
void Audio_SoundSetPitch(int32_t sound, float pitch) {
    Run("Audio_SoundSetPitch", [&] { return VVAL_AudioSetPitch(sound, pitch); });
}
float Audio_SoundGetPlaybackPosition(int32_t sound) {
    return Ask("Audio_SoundGetPlaybackPosition", 0.0f,
               [&](float* out) { return VVAL_AudioGetPlaybackPosition(sound, out); });
}
void Audio_SoundSetPlaybackPosition(int32_t sound, float seconds) {
    Run("Audio_SoundSetPlaybackPosition", [&] { return VVAL_AudioSetPlaybackPosition(sound, seconds); });
}
bool Audio_LoopGetState(int32_t sound) {
    return Ask("Audio_LoopGetState", false, [&](bool* out) { return VVAL_LoopGetState(sound, out); });
}
void Audio_LoopSetState(int32_t sound, bool loop) {
    Run("Audio_LoopSetState", [&] { return VVAL_LoopSetState(sound, loop); });
}
double Audio_LoopGetStart(int32_t sound) {
    return Ask("Audio_LoopGetStart", 0.0, [&](double* out) { return VVAL_LoopGetStart(sound, out); });
}
double Audio_LoopGetEnd(int32_t sound) {
    return Ask("Audio_LoopGetEnd", 0.0, [&](double* out) { return VVAL_LoopGetEnd(sound, out); });
}
void Audio_LoopSetStart(int32_t sound, double seconds) {
    Run("Audio_LoopSetStart", [&] { return VVAL_LoopSetStart(sound, seconds); });
}
void Audio_LoopSetEnd(int32_t sound, double seconds) {
    Run("Audio_LoopSetEnd", [&] { return VVAL_LoopSetEnd(sound, seconds); });
}
uint32_t Audio_SoundGetListenerMask(int32_t sound) {
    // The library takes masks as signed words; the casts keep all 32 bits. A mask of 0x80000000
    // travels as a negative number and comes back as the same mask.
    return static_cast<uint32_t>(Ask<int32_t>("Audio_SoundGetListenerMask", 0, [&](int32_t* out) {
        return VVAL_AudioGetListenerMask(sound, out);
    }));
}
void Audio_SoundSetListenerMask(int32_t sound, uint32_t mask) {
    Run("Audio_SoundSetListenerMask",
        [&] { return VVAL_AudioSetListenerMask(sound, static_cast<int32_t>(mask)); });
}
int32_t Audio_Find(const char* name) {
    if (!Audio_Guard("Audio_Find")) return -1;
    int32_t id = -1;
    // A name that is no sound is an answer, not an error.
    VVAL_AudioFind(name, &id);
    return id;
}
void Audio_SoundList(std::vector<int32_t>& ids) {
    if (!Audio_Guard("Audio_SoundList")) return;
    int32_t count = 0;
    if (ReportAudioStatus(VVAL_AudioGetCount(&count)) != VVAL_OK || count < 0) return;
    // Filled apart from the caller's list and moved in at the end, so any refusal leaves ids as it
    // was. With no sounds the second library call is skipped and ids becomes empty.
    std::vector<int32_t> found(static_cast<size_t>(count), 0);
    if (count > 0 && ReportAudioStatus(VVAL_AudioGetIds(found.data())) != VVAL_OK) return;
    ids = std::move(found);
}
bool Audio_EmitterExists(int32_t emitter) {
    return Ask("Audio_EmitterExists", false, [&](bool* out) { return VVAL_EmitterExists(emitter, out); });
}
uint32_t Audio_EmitterGetListenerMask(int32_t emitter) {
    // The down value is 1 here, where the mask of a sound falls back to 0.
    return static_cast<uint32_t>(Ask<int32_t>("Audio_EmitterGetListenerMask", 1, [&](int32_t* out) {
        return VVAL_EmitterGetListenerMask(emitter, out);
    }));
}

void PostAudioSystemStatusEvent() {
    // The event is made even without audio, so the game always gets an answer. The no-audio flag
    // is tested first, which spares the call; before the start, the guard inside the query refuses
    // and the status is unavailable.
    const bool available = !g_noAudio && Audio_EngineIsAvailable();
    const DsMapPair pairs[] = {{"event_type", 0, "audio_system_status"},
                               {"status", 0, available ? "available" : "unavailable"}};
    CreateAsyncEvent(CreateDsMapFromPairs(2, pairs), kAudioSystemEvent);
}

int32_t Audio_InputGetCount() {
    return Ask<int32_t>("Audio_InputGetCount", 0, [](int32_t* out) { return VVAL_InputGetCount(out); });
}
int32_t Audio_InputGetInfo(int32_t device) {
    if (!Audio_Guard("Audio_InputGetInfo")) return -1;
    const char* name = nullptr;
    if (ReportAudioStatus(VVAL_InputGetInfo(device, &name)) != VVAL_OK) return -1;
    // The samples always come as 16-bit mono at 16,000 Hz.
    const DsMapPair pairs[] = {{"name", 0, name != nullptr ? name : ""},
                               {"index", static_cast<double>(device), nullptr},
                               {"data_format", static_cast<double>(BUFFER_S16), nullptr},
                               {"sample_rate", 16000, nullptr},
                               {"channels", 0, nullptr}};
    // The result is the new map's id, and the map is not destroyed here. Callers must tell it from
    // -1, which means that no map was made.
    return CreateDsMapFromPairs(5, pairs);
}
int32_t Audio_InputStart(int32_t device) {
    return Ask<int32_t>("Audio_InputStart", -1, [&](int32_t* out) { return VVAL_InputStart(device, out); });
}
int32_t Audio_InputStop(int32_t handle) {
    if (!Audio_Guard("Audio_InputStop")) return -1;
    // Success is 0 here, whereas Audio_StreamFree answers 1; both use -1 for failure.
    return ReportAudioStatus(VVAL_InputStop(handle)) == VVAL_OK ? 0 : -1;
}

int32_t Audio_EmitterCreate() {
    return Ask<int32_t>("Audio_EmitterCreate", -1, [](int32_t* out) { return VVAL_EmitterCreate(out); });
}
void Audio_EmitterFree(int32_t emitter) {
    Run("Audio_EmitterFree", [&] { return VVAL_EmitterFree(emitter); });
}
AudioBusStruct* Audio_EmitterGetBus(int32_t emitter) {
    if (!Audio_Guard("Audio_EmitterGetBus")) return nullptr;
    int32_t handle = -1;
    if (ReportAudioStatus(VVAL_EmitterGetBus(emitter, &handle)) != VVAL_OK) return nullptr;
    // The library knows a bus only by its handle, so the handle is turned back into the script
    // struct that stands for it.
    return FindAudioBusStruct(handle);
}
void Audio_EmitterSetBus(int32_t emitter, AudioBusStruct* bus) {
    // Tested outside the guarded call because the lambda reads the handle through the pointer. A
    // null bus is ignored without a message and leaves the emitter on its present bus.
    if (bus == nullptr) return;
    Run("Audio_EmitterSetBus", [&] { return VVAL_EmitterSetBus(emitter, bus->Handle()); });
}
float Audio_EmitterGetGain(int32_t emitter) {
    return Ask("Audio_EmitterGetGain", 0.0f, [&](float* out) { return VVAL_EmitterGetGain(emitter, out); });
}
float Audio_EmitterGetPitch(int32_t emitter) {
    return Ask("Audio_EmitterGetPitch", 1.0f, [&](float* out) { return VVAL_EmitterGetPitch(emitter, out); });
}
void Audio_EmitterSetGain(int32_t emitter, float gain) {
    Run("Audio_EmitterSetGain", [&] { return VVAL_EmitterSetGain(emitter, gain); });
}
void Audio_EmitterSetPitch(int32_t emitter, float pitch) {
    Run("Audio_EmitterSetPitch", [&] { return VVAL_EmitterSetPitch(emitter, pitch); });
}
void Audio_EmitterSetListenerMask(int32_t emitter, uint32_t mask) {
    Run("Audio_EmitterSetListenerMask",
        [&] { return VVAL_EmitterSetListenerMask(emitter, static_cast<int32_t>(mask)); });
}
void Audio_EmitterGetPosition(int32_t emitter, float xyz[3]) {
    // The library fills the array directly and Ask is not used, so the fallback is written first:
    // a call stopped by the guard leaves the origin instead of whatever the caller's array held.
    xyz[0] = xyz[1] = xyz[2] = 0;
    Run("Audio_EmitterGetPosition", [&] { return VVAL_EmitterGetPosition(emitter, xyz); });
}
void Audio_EmitterGetVelocity(int32_t emitter, float xyz[3]) {
    xyz[0] = xyz[1] = xyz[2] = 0;
    Run("Audio_EmitterGetVelocity", [&] { return VVAL_EmitterGetVelocity(emitter, xyz); });
}
void Audio_EmitterSetPosition(int32_t emitter, float x, float y, float z) {
    Run("Audio_EmitterSetPosition", [&] { return VVAL_EmitterSetPosition(emitter, x, y, z); });
}
void Audio_EmitterSetVelocity(int32_t emitter, float x, float y, float z) {
    Run("Audio_EmitterSetVelocity", [&] { return VVAL_EmitterSetVelocity(emitter, x, y, z); });
}
void Audio_EmitterSetFalloff(int32_t emitter, float reference, float maximum, float factor) {
    Run("Audio_EmitterSetFalloff",
        [&] { return VVAL_EmitterSetFalloff(emitter, reference, maximum, factor); });
}

void Audio_EngineSetNumVoices(int32_t count) {
    Run("Audio_EngineSetNumVoices", [&] { return VVAL_EngineSetNumVoices(count); });
}
int32_t Audio_EngineGetNumEmitters(int32_t* highestIndex, int32_t* slotCount) {
    // These starting values are also the answer when the guard refuses, since the block below is
    // then skipped.
    int32_t highest = -1;
    int32_t slots = 0;
    int32_t active = 0;
    if (Audio_Guard("Audio_EngineGetNumEmitters") &&
        ReportAudioStatus(VVAL_EngineGetNumEmitters(&highest, &slots, &active)) != VVAL_OK) {
        // Set back after a failure so that the three results agree even if some of them had been
        // written. Both pointers may be null when the caller wants only the number of active
        // emitters.
        highest = -1;
        slots = 0;
        active = 0;
    }
    if (highestIndex != nullptr) *highestIndex = highest;
    if (slotCount != nullptr) *slotCount = slots;
    return active;
}
std::vector<VVALSourceDebugInfo> Audio_EngineGetDebugInfo() {
    std::vector<VVALSourceDebugInfo> records;
    const int32_t count = Ask<int32_t>("Audio_EngineGetDebugInfo", 0,
                                       [](int32_t* out) { return VVAL_EngineGetNumSources(out); });
    if (count <= 0) return records;
    // Sized for every source first, then cut to what was written: with 32 sources and 5 records
    // written, the vector goes to 32 and then to 5. A refused call counts as none written and
    // gives an empty list.
    records.resize(static_cast<size_t>(count));
    int32_t written = 0;
    if (ReportAudioStatus(VVAL_EngineGetDebugInfo(records.data(), count, &written)) != VVAL_OK) written = 0;
    records.resize(static_cast<size_t>(written));
    return records;
}
std::vector<MixBlockRecord> Audio_EngineGetMixBlocks() {
    std::vector<MixBlockRecord> blocks;
    int32_t highest = 0;
    // With no block and no room, this first call serves only to fetch the highest count. Neither
    // call here goes through the guard or the status report.
    VVAL_GetMixBlockRecords(nullptr, 0, &highest);
    // Room for the most blocks ever seen between two advances; the mixing
    // thread may add more meanwhile, which are left for the next frame.
    blocks.resize(static_cast<size_t>(std::max(highest, 1)));
    const int32_t count =
        VVAL_GetMixBlockRecords(blocks.data(), static_cast<int32_t>(blocks.size()), nullptr);
    // The result is used as a size, so a negative value or one above the room given must not reach
    // resize. With a highest count of 0, one slot is made, and a count of 0 then leaves the list
    // empty.
    blocks.resize(static_cast<size_t>(std::clamp(count, 0, static_cast<int32_t>(blocks.size()))));
    return blocks;
}
void Audio_EngineDebug(bool on) {
    constexpr uint32_t kAudioDebugBits = 0x40000010;
    // The whole overlay state is assigned, not merged: turning this on replaces bits set
    // elsewhere, and turning it off clears them all.
    g_DebugOverlayState = on ? kAudioDebugBits : 0;
}
double Audio_DbToLin(double decibels) {
    return Ask("Audio_DbToLin", 0.0, [&](double* out) { return VVAL_DbToLin(decibels, out); });
}
double Audio_LinToDb(double linear) {
    // Minus infinity is the decibel value of a linear gain of 0, so the fallback means silence, as
    // the 0.0 of Audio_DbToLin does.
    return Ask("Audio_LinToDb", -std::numeric_limits<double>::infinity(),
               [&](double* out) { return VVAL_LinToDb(linear, out); });
}

void Audio_EngineSetFalloffModel(int32_t model) {
    Run("Audio_EngineSetFalloffModel", [&] { return VVAL_EngineSetFalloffModel(model); });
}
int32_t Audio_ListenerGetCount() {
    return Ask<int32_t>("Audio_ListenerGetCount", 0, [](int32_t* out) { return VVAL_ListenerGetCount(out); });
}
int32_t Audio_ListenerGetData(int32_t listener) {
    if (!Audio_Guard("Audio_ListenerGetData")) return -1;
    float data[12] = {};
    if (ReportAudioStatus(VVAL_ListenerGetData(listener, data)) != VVAL_OK) return -1;
    // Matched to the data by position: key i names data[i], so the order must stay that of the
    // library's block: position, velocity, look-at, up.
    static constexpr const char* kKeys[12] = {"x",        "y",        "z",        "vx",   "vy",   "vz",
                                              "lookat_x", "lookat_y", "lookat_z", "up_x", "up_y", "up_z"};
    DsMapPair pairs[12];
    for (int i = 0; i < 12; ++i)
        pairs[i] = {kKeys[i], data[i], nullptr};
    return CreateDsMapFromPairs(12, pairs);
}
int32_t Audio_ListenerGetInfo(int32_t listener) {
    if (!Audio_Guard("Audio_ListenerGetInfo")) return -1;
    VVALListenerInfo info{};
    if (ReportAudioStatus(VVAL_ListenerGetInfo(listener, &info)) != VVAL_OK) return -1;
    // A null name is replaced with an empty text because a null text would turn the entry into the
    // number 0.
    const DsMapPair pairs[] = {{"name", 0, info.name != nullptr ? info.name : ""},
                               {"mask", static_cast<double>(info.mask), nullptr},
                               {"index", static_cast<double>(info.index), nullptr}};
    return CreateDsMapFromPairs(3, pairs);
}
float Audio_ListenerGetGain(int32_t listener) {
    return Ask("Audio_ListenerGetGain", 0.0f,
               [&](float* out) { return VVAL_ListenerGetGain(listener, out); });
}
void Audio_ListenerSetGain(int32_t listener, float gain) {
    Run("Audio_ListenerSetGain", [&] { return VVAL_ListenerSetGain(listener, gain); });
}
uint32_t Audio_ListenerGetGlobalMask() {
    return static_cast<uint32_t>(Ask<int32_t>("Audio_ListenerGetGlobalMask", 0,
                                              [](int32_t* out) { return VVAL_ListenerGetGlobalMask(out); }));
}
void Audio_ListenerSetGlobalMask(uint32_t mask) {
    Run("Audio_ListenerSetGlobalMask",
        [&] { return VVAL_ListenerSetGlobalMask(static_cast<int32_t>(mask)); });
}
void Audio_ListenerSetPosition(int32_t listener, float x, float y, float z) {
    Run("Audio_ListenerSetPosition", [&] { return VVAL_ListenerSetPosition(listener, x, y, z); });
}
void Audio_ListenerSetVelocity(int32_t listener, float x, float y, float z) {
    Run("Audio_ListenerSetVelocity", [&] { return VVAL_ListenerSetVelocity(listener, x, y, z); });
}
void Audio_ListenerSetOrientation(int32_t listener, float atX, float atY, float atZ, float upX, float upY,
                                  float upZ) {
    Run("Audio_ListenerSetOrientation",
        [&] { return VVAL_ListenerSetOrientation(listener, atX, atY, atZ, upX, upY, upZ); });
}

bool Audio_GroupUnload(int32_t group) {
    if (!Audio_Guard("Audio_GroupUnload")) return false;
    // True means that the library accepted the unload. The group's image is freed later, by
    // TickGroups, once the library has given it back.
    return ReportAudioStatus(VVAL_GroupUnload(group)) == VVAL_OK;
}
bool Audio_GroupIsLoaded(int32_t group) {
    // The same state numbers as in GroupStateText: 1 is loading and 3 is unloading, so a group on
    // its way in or out does not count as loaded.
    constexpr int32_t kLoaded = 2;
    return Ask<int32_t>("Audio_GroupIsLoaded", 0,
                        [&](int32_t* out) { return VVAL_GroupIsLoaded(group, out); }) == kLoaded;
}
double Audio_GroupGetLoadProgress(int32_t group) {
    return Ask("Audio_GroupGetLoadProgress", 0.0,
               [&](double* out) { return VVAL_GroupGetLoadProgress(group, out); });
}
const char* Audio_GroupGetName(int32_t group) {
    const char* name = Ask<const char*>("Audio_GroupGetName", nullptr,
                                        [&](const char** out) { return VVAL_GroupGetName(group, out); });
    return name != nullptr ? name : "<undefined>";
}
namespace {

// A list of ids the library counts first, then writes into a block of that
// many (no second call for none); empty when refused.
template <typename Count, typename Fill>
std::vector<int32_t> AskIds(const char* name, Count count, Fill fill) {
    std::vector<int32_t> ids;
    // The guard is passed only here. When it refuses, the count is 0 and the function returns
    // before the unguarded fill below can run.
    const int32_t n = Ask<int32_t>(name, 0, count);
    if (n <= 0) return ids;
    ids.resize(static_cast<size_t>(n));
    // The fill call is told no capacity, so the block must already have room for the full count. A
    // refusal clears the list, so that callers never see the zeros from the resize as ids.
    if (ReportAudioStatus(fill(ids.data())) != VVAL_OK) ids.clear();
    return ids;
}

} // namespace

std::vector<int32_t> Audio_GroupGetAssetIds(int32_t group) {
    return AskIds(
        "Audio_GroupGetAssetIds", [&](int32_t* out) { return VVAL_GroupGetNumAssets(group, out); },
        [&](int32_t* ids) { return VVAL_GroupGetAssetIds(group, ids); });
}
std::vector<int32_t> Audio_BusGetEmitterIds(AudioBusStruct* bus) {
    if (bus == nullptr) return {};
    // Read once, so that the count and the fill ask about the same bus.
    const int32_t handle = bus->Handle();
    return AskIds(
        "Audio_BusGetEmitterIds", [&](int32_t* out) { return VVAL_BusGetNumEmitters(handle, out); },
        [&](int32_t* ids) { return VVAL_BusGetEmitterIds(handle, ids); });
}
void Audio_BusClearEmitters(AudioBusStruct* bus) {
    if (bus == nullptr) return;
    Run("Audio_BusClearEmitters", [&] { return VVAL_BusClearEmitters(bus->Handle()); });
}
float Audio_GroupGetGain(int32_t group) {
    return Ask("Audio_GroupGetGain", 0.0f, [&](float* out) { return VVAL_GroupGetGain(group, out); });
}
void Audio_GroupSetGain(int32_t group, float gain, int32_t milliseconds) {
    Run("Audio_GroupSetGain", [&] { return VVAL_GroupSetGain(group, gain, milliseconds); });
}
void Audio_GroupStopAll(int32_t group) {
    Run("Audio_GroupStopAll", [&] { return VVAL_GroupStopAll(group); });
}

int32_t Audio_SyncGroupCreate(bool loop) {
    return Ask<int32_t>("Audio_SyncGroupCreate", -1,
                        [&](int32_t* out) { return VVAL_SyncGroupCreate(loop, out); });
}
int32_t Audio_SyncGroupAddSound(int32_t syncGroup, int32_t sound) {
    return Ask<int32_t>("Audio_SyncGroupAddSound", -1,
                        [&](int32_t* out) { return VVAL_SyncGroupAddSound(syncGroup, sound, out); });
}
void Audio_SyncGroupFree(int32_t syncGroup) {
    Run("Audio_SyncGroupFree", [&] { return VVAL_SyncGroupFree(syncGroup); });
}
void Audio_SyncGroupPlay(int32_t syncGroup) {
    Run("Audio_SyncGroupPlay", [&] { return VVAL_SyncGroupPlay(syncGroup); });
}
void Audio_SyncGroupStop(int32_t syncGroup) {
    Run("Audio_SyncGroupStop", [&] { return VVAL_SyncGroupStop(syncGroup); });
}
void Audio_SyncGroupPause(int32_t syncGroup) {
    Run("Audio_SyncGroupPause", [&] { return VVAL_SyncGroupPause(syncGroup); });
}
void Audio_SyncGroupResume(int32_t syncGroup) {
    Run("Audio_SyncGroupResume", [&] { return VVAL_SyncGroupResume(syncGroup); });
}
bool Audio_SyncGroupIsPlaying(int32_t syncGroup) {
    return Ask("Audio_SyncGroupIsPlaying", false,
               [&](bool* out) { return VVAL_SyncGroupIsPlaying(syncGroup, out); });
}
bool Audio_SyncGroupIsPaused(int32_t syncGroup) {
    return Ask("Audio_SyncGroupIsPaused", false,
               [&](bool* out) { return VVAL_SyncGroupIsPaused(syncGroup, out); });
}
float Audio_SyncGroupGetPlaybackPosition(int32_t syncGroup) {
    return Ask("Audio_SyncGroupGetPlaybackPosition", 0.0f,
               [&](float* out) { return VVAL_SyncGroupGetPlaybackPosition(syncGroup, out); });
}

namespace {

constexpr int32_t kAudioQueueEvent = 74;

// The library's sample format for a buffer data type: 1 for unsigned 8-bit,
// 2 for signed 16-bit, 0 for any other.
int32_t SampleFormat(int32_t dataType) {
    if (dataType == BUFFER_U8) return 1;
    if (dataType == BUFFER_S16) return 2;
    // The creating functions use 0 as their test for an unsupported data type, before the library
    // is called.
    return 0;
}

bool CheckChannels(const char* name, int32_t channels) {
    // The cast folds both bounds into one comparison: 0, 1 and 2 pass, while -1 becomes
    // 4,294,967,295 and fails.
    if (static_cast<uint32_t>(channels) <= 2) return true;
    RaiseRuntimeError("%s: channels should be audio_mono, audio_stereo, or audio_3d", name);
    return false;
}

bool CheckSampleRate(const char* name, int32_t rate) {
    // Both ends are allowed: 8000 and 48000 pass, 7999 and 48001 do not.
    if (rate >= 8000 && rate <= 48000) return true;
    RaiseRuntimeError("%s: unsupported sample rate (use a value between 8kHz and 48kHz)\n", name);
    return false;
}

// The first checks a buffer sound and a queued piece share, in their order:
// the buffer exists, is not a grow buffer and holds data. The buffer, or
// null after the runtime error.
IBuffer* CheckSourceBuffer(const char* name, int32_t index) {
    // The order decides which message the game sees, and the null test must come first because the
    // others read the buffer. Grow buffers are refused since growing can move their memory, while
    // the library is given the plain address from GetData.
    IBuffer* buffer = GetBufferByIndex(index);
    if (buffer == nullptr) {
        RaiseRuntimeError("%s: invalid buffer id: %d\n", name, index);
    } else if (buffer->GetKind() == BUFFER_KIND_GROW) {
        RaiseRuntimeError("%s: unsupported buffer type (buffer_grow)\n", name);
    } else if (buffer->GetUsedSize() == 0) {
        RaiseRuntimeError("%s: buffer with index %d is empty\n", name, index);
    } else {
        return buffer;
    }
    return nullptr;
}

bool CheckOffset(const char* name, int32_t offset) {
    if (offset >= 0) return true;
    RaiseRuntimeError("%s: offset cannot be a negative value\n", name);
    return false;
}

bool CheckLength(const char* name, int32_t length) {
    if (length > 0) return true;
    RaiseRuntimeError("%s: length must be greater than zero", name);
    return false;
}

// offset + length within the used size, without overflow.
bool FitsUsedSize(const IBuffer* buffer, int32_t offset, int32_t length) {
    // With offset and length both 2,000,000,000 the sum is 4,000,000,000, which is rightly too
    // large; in 32 bits it would wrap to a negative number and seem to fit. A negative length
    // passes, so callers need CheckLength as well.
    return static_cast<int64_t>(offset) + length <= buffer->GetUsedSize();
}

// A buffer that a buffer sound or a queued piece no longer reads.
void ReleaseAudioBuffer(int32_t index) {
    // The index may no longer name a buffer by the time the library gives it back, so a missing
    // one is passed over.
    IBuffer* buffer = GetBufferByIndex(index);
    if (buffer != nullptr && --buffer->m_inUseCount < 0)
        ConsolePrintf("Decrementing buffer ref count to less than zero\n");
}

} // namespace

int32_t Audio_StreamCreate(const char* fileName) {
    if (!Audio_Guard("Audio_StreamCreate")) return -1;
    // The save area's copy of the file first, else the bundle's.
    if (!SaveAreaOrBundleFileExists(fileName)) {
        RaiseRuntimeError("audio_create_stream: could not find file '%s'\n", fileName);
        return -1;
    }
    // Resolved to a full path here because the library opens the file itself, through the file
    // hooks.
    const std::string path = ResolveGameFile(fileName, GameFileAccess::Read);
    int32_t id = -1;
    ReportAudioStatus(VVAL_StreamCreate(path.c_str(), &id));
    // Its file is known to exist: playing it does not look for it again.
    if (id != -1) g_foundStreams.insert(id);
    return id;
}

int32_t Audio_StreamFree(int32_t sound) {
    if (!Audio_Guard("Audio_StreamFree")) return -1;
    if (ReportAudioStatus(VVAL_StreamFree(sound)) != VVAL_OK) return -1;
    // Forgotten only after the library has freed the sound. If the id were later given to another
    // stream, a stale entry would make Audio_SoundPlay skip the search for its file.
    g_foundStreams.erase(sound);
    return 1;
}

int32_t Audio_BufferSoundCreate(int32_t index, int32_t dataType, int32_t rate, int32_t offset, int32_t length,
                                int32_t channels) {
    if (!Audio_Guard("Audio_BufferSoundCreate")) return -1;
    constexpr const char* kName = "audio_create_buffer_sound";
    IBuffer* buffer = CheckSourceBuffer(kName, index);
    if (buffer == nullptr) return -1;
    if (SampleFormat(dataType) == 0) {
        RaiseRuntimeError("%s: unsupported format (use buffer_u8 or buffer_s16)\n", kName);
        return -1;
    }
    if (!CheckSampleRate(kName, rate) || !CheckOffset(kName, offset)) return -1;
    if (!FitsUsedSize(buffer, offset, length)) {
        RaiseRuntimeError("%s: not enough data in buffer to create sound with offset %d length %d", kName,
                          offset, length);
        return -1;
    }
    // The length is checked after the fit, which a negative length passes: offset 100 with length
    // -5 gives 95. This line is what keeps zero and negative lengths from the library.
    if (!CheckChannels(kName, channels) || !CheckLength(kName, length)) return -1;
    int32_t id = -1;
    // The buffer's index goes along with its memory, so that VVAL_BufferSoundFree can name the
    // buffer to release. The samples are read from the game's buffer, hence the use count.
    ReportAudioStatus(VVAL_BufferSoundCreate(buffer->GetData(), index, SampleFormat(dataType), rate, offset,
                                             length, channels, &id));
    // Counted only when the sound was really made; Audio_BufferSoundFree takes the count back.
    if (id != -1) ++buffer->m_inUseCount;
    return id;
}

bool Audio_BufferSoundFree(int32_t sound) {
    // The out value is the index of the buffer behind the sound, not a status. It stays -1 when
    // nothing was freed, and then no count is lowered.
    const int32_t index = Ask<int32_t>("Audio_BufferSoundFree", -1,
                                       [&](int32_t* out) { return VVAL_BufferSoundFree(sound, out); });
    if (index == -1) return false;
    ReleaseAudioBuffer(index);
    return true;
}

int32_t Audio_QueueCreate(int32_t dataType, int32_t rate, int32_t channels, bool raisesEvents) {
    if (!Audio_Guard("Audio_QueueCreate")) return -1;
    constexpr const char* kName = "audio_create_play_queue";
    if (!CheckChannels(kName, channels) || !CheckSampleRate(kName, rate)) return -1;
    if (SampleFormat(dataType) == 0) {
        RaiseRuntimeError("%s: unsupported format (use buffer_u8 or buffer_s16)", kName);
        return -1;
    }
    int32_t queue = -1;
    ReportAudioStatus(VVAL_QueueCreate(SampleFormat(dataType), rate, channels, raisesEvents, &queue));
    return queue;
}

int32_t Audio_QueueBuffer(int32_t queue, int32_t index, int32_t offset, int32_t length) {
    if (!Audio_Guard("Audio_QueueBuffer")) return -1;
    constexpr const char* kName = "audio_queue_sound";
    IBuffer* buffer = CheckSourceBuffer(kName, index);
    if (buffer == nullptr || !CheckOffset(kName, offset)) return -1;
    if (!FitsUsedSize(buffer, offset, length)) {
        RaiseRuntimeError("%s: not enough data in buffer to queue sound with offset %d and length %d", kName,
                          offset, length);
        return -1;
    }
    if (!CheckLength(kName, length)) return -1;
    int32_t result = -1;
    ReportAudioStatus(VVAL_QueueBuffer(queue, buffer->GetData(), index, offset, length, &result));
    // Counts pieces, not buffers: one buffer queued three times gains three, and each piece's
    // queue event takes one off. A refused piece adds nothing, so no later event is owed for it.
    if (result != -1) ++buffer->m_inUseCount;
    return result;
}

bool Audio_QueueFree(int32_t queue) {
    if (!Audio_Guard("Audio_QueueFree")) return false;
    if (ReportAudioStatus(VVAL_QueueFree(queue)) != VVAL_OK) return false;
    // The events of the freed queue are drained at once, so its buffers are released before this
    // returns instead of at the next tick.
    Audio_GenerateQueueEvents();
    return true;
}

int32_t Audio_QueueGetNumBuffers(int32_t queue) {
    return Ask<int32_t>("Audio_QueueGetNumBuffers", 0,
                        [&](int32_t* out) { return VVAL_QueueGetNumBuffers(queue, out); });
}

void Audio_GenerateQueueEvents() {
    if (!Audio_Guard("Audio_GenerateQueueEvents")) return;
    int32_t count = 0;
    if (ReportAudioStatus(VVAL_QueueGetNumEvents(&count)) != VVAL_OK || count <= 0) return;
    // One pop call fills the whole array, unlike the other queues here, which are popped one by
    // one; the count has to be asked first to size it.
    std::vector<VVALQueueEvent> events(static_cast<size_t>(count));
    if (ReportAudioStatus(VVAL_QueuePopEvent(events.data())) != VVAL_OK) return;
    for (const VVALQueueEvent& event : events) {
        // One release per event balances the one count added per piece in Audio_QueueBuffer.
        // Skipping an event would leave its buffer marked as in use.
        ReleaseAudioBuffer(event.gameBufferId);
        const DsMapPair pairs[] = {{"queue_id", static_cast<double>(event.queueId), nullptr},
                                   {"buffer_id", static_cast<double>(event.gameBufferId), nullptr},
                                   {"queue_shutdown", event.shutdown != 0 ? 1.0 : 0.0, nullptr}};
        CreateAsyncEvent(CreateDsMapFromPairs(3, pairs), kAudioQueueEvent);
    }
}

namespace {

// Holds no state of its own: the calls go to the functions above, whose flags make a repeated
// Start or Stop harmless.
class RunnerAudioServices final : public IAudioServices {
public:
    void Start() override { Audio_Init(); }
    void Tick() override { Audio_Tick(); }
    void SubTick() override { Audio_SubTick(); }
    void StopAllSounds() override { Audio_SoundStopAll(true); }
    void Stop() override { Audio_Quit(); }
    void PostStatusEvent() override { PostAudioSystemStatusEvent(); }
    VVObjectBase* MainAudioBus() override { return GetMainAudioBus(); }
};

} // namespace

IAudioServices& GetRunnerAudioServices() {
    // Built on the first call and kept until the program exits, so the returned reference can be
    // held; every caller gets the same object.
    static RunnerAudioServices services;
    return services;
}
