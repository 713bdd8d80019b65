// Sound assets: the four asset tables (registered assets, buffer sounds,
// play queues, streams), registration, the asset queries, loop points and
// the preparation of an asset's data into a mixer buffer.
//
// The tables exist from process start so that the host may register its
// sounds before VVAL_Init; they run on the main thread only and have no lock.
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "Libraries/Audio/VVALStream.h"

namespace {

// The tables own their assets through plain pointers. A slot's index is part of the asset's id, so
// freeing sets the slot to null and must not erase it, or the ids behind it would shift.
struct AssetTables {
    std::vector<AudioAsset*> assets;
    // Parallel to assets: one name per slot, empty for none.
    std::vector<std::string> names;
    std::unordered_map<std::string, int32_t> nameMap;
    std::vector<AudioAsset*> bufferSounds;
    std::vector<AudioAsset*> playQueues;
    std::vector<AudioAsset*> streams;
};

AssetTables& Tables() {
    // Built on the first call, so registration works even when it runs before other static objects
    // are initialised.
    static AssetTables tables;
    return tables;
}

// The table an asset id selects, with the slot inside it.
std::vector<AudioAsset*>* TableOf(int32_t id, size_t& slot) {
    AssetTables& t = Tables();
    // The quotient picks the table and the remainder the slot: an id of 3 * kAssetTableSpan + 5 is
    // slot 5 of the streams. The slot is not checked against the table's size here, so callers
    // must do it.
    slot = static_cast<size_t>(id % kAssetTableSpan);
    switch (id / kAssetTableSpan) {
    case 1:
        return &t.bufferSounds;
    case 2:
        return &t.playQueues;
    case 3:
        return &t.streams;
    default:
        return &t.assets;
    }
}

// Takes the first empty slot or appends; returns the slot.
size_t Place(std::vector<AudioAsset*>& table, AudioAsset* asset) {
    // The lowest free slot is reused, so an id can come to mean another asset after a free.
    // Anything still holding the old id must be stopped first.
    for (size_t i = 0; i < table.size(); ++i) {
        if (table[i] == nullptr) {
            table[i] = asset;
            return i;
        }
    }
    table.push_back(asset);
    return table.size() - 1;
}

// Decides which path PrepareAsset takes. Kinds 1 to 100 stream from a file, 102 stays compressed
// in memory and 103 is decoded when loaded; other values leave the three flags false and the data
// is then read as a WAV image.
void SetKind(AudioAsset& asset, int32_t kind) {
    const bool streamed = (kind >= 1 && kind <= 100);
    asset.streamedFromFile = streamed;
    asset.compressedInMemory = streamed || kind == 102;
    asset.decodeOnLoad = (kind == 103);
}

// Writes read(asset) to out for an asset id. Sound ids (voiceIds) also
// take a voice id, which reads the voice's asset.
template <typename T, typename Read>
int32_t ReadAsset(int32_t id, T* out, bool voiceIds, Read read) {
    if (out == nullptr) {
        return VVAL_FailNull();
    }
    const AudioAsset* asset = nullptr;
    if (voiceIds && IsVoiceId(id)) {
        const AudioNoise* voice = FindVoice(id);
        if (voice == nullptr) {
            return UnknownInstance();
        }
        // A voice stores the id of its asset, not a pointer, so an asset that has gone away is
        // noticed here and reported differently from an unknown voice.
        asset = FindAsset(voice->assetId);
        if (asset == nullptr) {
            return AssetGone();
        }
    } else if ((asset = FindAsset(id)) == nullptr) {
        return UnknownAsset();
    }
    *out = read(*asset);
    return VVAL_OK;
}

// Writes readAsset(asset) for an asset id, readVoice(voice) for a voice id.
template <typename T, typename ReadA, typename ReadV>
int32_t ReadSound(int32_t id, T* out, ReadA readAsset, ReadV readVoice) {
    // A null out is passed on as well, so that ReadAsset reports it; past this point out can be
    // written.
    if (out == nullptr || !IsVoiceId(id)) {
        return ReadAsset(id, out, false, readAsset);
    }
    const AudioNoise* voice = FindVoice(id);
    if (voice == nullptr) {
        return UnknownInstance();
    }
    *out = readVoice(*voice);
    return VVAL_OK;
}

int32_t SetLoopPoint(int32_t id, double seconds, bool start) {
    // A voice has loop points of its own, so setting one leaves its asset unchanged. An asset id
    // changes the asset and is then passed on below.
    if (IsVoiceId(id)) {
        return SetVoiceLoopPoint(id, seconds, start);
    }
    AudioAsset* asset = FindAsset(id);
    if (asset == nullptr) {
        return UnknownAsset();
    }
    if (asset->isPlayQueue) {
        return VVAL_Fail(VVAL_UNKNOWN_ID, "Audio queues do not support looping operations\n");
    }
    if (asset->duration <= 0) {
        return VVAL_Fail(VVAL_FAILED, "Audio asset did not have a valid duration\n");
    }
    if (start) {
        asset->SetLoopStart(seconds);
    } else {
        asset->SetLoopEnd(seconds);
    }
    // Comes after the setter because it is handed the asset and not the seconds: the asset must
    // already hold the clipped value.
    CopyAssetLoopPoint(*asset, id, start);
    return VVAL_OK;
}

} // namespace

// Deleting an asset also deletes its mixer buffer, so the error paths and free functions below
// need no separate step for it.
AudioAsset::~AudioAsset() {
    FreeALBuffer(*this);
}

// Keeps a loop end between the loop start and the duration. With start 2 and duration 10, 1
// becomes 2 and 12 becomes 10. Zero stands for no loop end and passes unchanged even when the
// start is later; negative values become that zero, with a warning.
double ClipLoopEnd(double x, double loopStart, double duration) {
    const double lower = x <= 0 ? 0 : loopStart;
    const double d = duration > 0 ? duration : 0;
    double v = x > lower ? x : lower;
    if (v != x) {
        VVAL_Log(3,
                 "Warning: Loop end (%f) was clipped to %f as it cannot be less than the loop start (%f)\n",
                 x, v, lower);
    } else {
        v = x > d ? d : x;
        if (v != x) {
            VVAL_Log(3,
                     "Warning: Loop end (%f) was clipped to %f as it cannot be greater than the duration\n",
                     x, v);
        }
    }
    return v;
}

// Keeps a loop start between 0 and the limit e: with e = 3, 5 becomes 3 and -1 becomes 0. The
// comparison also sends NaN to 0.
double ClipLoopStart(double x, double e) {
    double a = x > 0 ? x : 0;
    if (a != x) {
        VVAL_Log(3, "Warning: Loop start was clipped to %f as it cannot be negative (%f)\n", 0.0, x);
    } else {
        a = e < x ? e : x;
        if (a != x) {
            VVAL_Log(
                3,
                "Warning: Loop start (%f) was clipped to %f as it cannot be greater than the loop end (%f)\n",
                x, a, e);
        }
    }
    return a;
}

void AudioAsset::SetLoopEnd(double x) {
    loopEnd = ClipLoopEnd(x, loopStart, duration);
}

void AudioAsset::SetLoopStart(double x) {
    // Without a loop end the start may go up to the duration. A negative duration allows nothing
    // but 0.
    loopStart = ClipLoopStart(x, duration < 0 ? 0 : (loopEnd <= 0 ? duration : loopEnd));
}

AudioAsset* FindAsset(int32_t id) {
    // Negative ids must stop here, since their remainder would turn into a huge slot number. Voice
    // ids belong to none of the tables.
    if (id < 0 || IsVoiceId(id)) {
        return nullptr;
    }
    size_t slot = 0;
    std::vector<AudioAsset*>* table = TableOf(id, slot);
    return slot < table->size() ? (*table)[slot] : nullptr;
}

// Can be called repeatedly: the -1 left behind, like the 0 of an unprepared asset, fails the first
// test, so a buffer is not deleted twice.
void FreeALBuffer(AudioAsset& asset) {
    if (asset.buffer > 0 && vvalIsBuffer(asset.buffer)) {
        vvalDeleteBuffers(1, &asset.buffer);
        VVAL_CHECK("Deleting buffer");
        asset.buffer = -1;
    }
}

// Turns a loaded data block into something playable, by one of three routes: decoded now, kept
// compressed, or read as a WAV image. Assets without data and those streamed from a file need
// nothing here.
void PrepareAsset(AudioAsset& asset) {
    if (asset.dataBlock == nullptr || asset.streamedFromFile) {
        return;
    }
    // Prepared again (its group loaded again, or its data replaced): the
    // old buffer goes first.
    FreeALBuffer(asset);
    uint32_t count = 0;
    // The block starts with a 32-bit byte count, followed by that many bytes of data. It is copied
    // out because the block need not be aligned for a direct 32-bit read.
    std::memcpy(&count, asset.dataBlock, sizeof count);
    const uint8_t* bytes = asset.dataBlock + sizeof count;
    if (asset.decodeOnLoad) {
        // Set before decoding, because DecodeMemoryStream is given nothing but the asset.
        asset.streamData = bytes;
        asset.streamSize = count;
        asset.buffer = DecodeMemoryStream(asset);
        if (asset.buffer > 0) {
            // The mixing context frees the decoded samples with the buffer.
            vvalBufferOwnData(asset.buffer);
            VVAL_CHECK("Flagging buffer");
        }
        return;
    }
    if (asset.compressedInMemory) {
        // Decoding tasks read the compressed bytes while the asset plays.
        asset.streamData = bytes;
        // These fields point into dataBlock rather than at a copy, so the block must stay in
        // memory for as long as the asset can play.
        asset.streamSize = count;
        return;
    }
    const int32_t buffer = CreateBufferFromWav(bytes, count);
    // On failure the asset keeps no usable buffer, as the old one has already been freed above.
    if (VVAL_CHECK("Creating buffer from image") != AL_NO_ERROR || buffer == 0) {
        VVAL_Log(2, "Error: Failed to create AL buffer from file image\n");
        return;
    }
    asset.buffer = buffer;
}

void PrepareAssetsOfGroup(int32_t groupId) {
    for (AudioAsset* asset : Tables().assets) {
        if (asset != nullptr && asset->groupId == groupId) {
            PrepareAsset(*asset);
        }
    }
}

// Collects the group's assets in slot order. If ids is given, it receives the matching ids in the
// same order; in this table the slot is the id. The pointers remain owned by the table.
std::vector<AudioAsset*> AssetsOfGroup(int32_t groupId, std::vector<int32_t>* ids) {
    std::vector<AudioAsset*> found;
    const std::vector<AudioAsset*>& assets = Tables().assets;
    for (size_t slot = 0; slot < assets.size(); ++slot) {
        if (assets[slot] != nullptr && assets[slot]->groupId == groupId) {
            found.push_back(assets[slot]);
            if (ids != nullptr) {
                ids->push_back(static_cast<int32_t>(slot));
            }
        }
    }
    return found;
}

// The first match in slot order wins if two assets share a group and index.
AudioAsset* FindAssetInGroup(int32_t groupId, int32_t indexInGroup) {
    for (AudioAsset* asset : Tables().assets) {
        if (asset != nullptr && asset->groupId == groupId && asset->indexInGroup == indexInGroup) {
            return asset;
        }
    }
    return nullptr;
}

// Resets the tables to empty, so ids start from 0 again. Unlike the free functions for single
// streams and buffer sounds, it does not stop voices.
void DestroyAllAssets() {
    AssetTables& t = Tables();
    for (auto* table : {&t.assets, &t.bufferSounds, &t.playQueues, &t.streams}) {
        for (AudioAsset* asset : *table) {
            delete asset;
        }
        table->clear();
    }
    // The names must go with the assets: VVAL_AddAsset refuses a slot whose name is still filled
    // in.
    t.names.clear();
    t.nameMap.clear();
}

int32_t VVAL_AddAsset(const VVALAssetDescriptor* descriptor, int32_t* assetId) {
    if (descriptor == nullptr || assetId == nullptr) {
        return VVAL_FailNull();
    }
    auto* asset = new AudioAsset();
    asset->name = descriptor->name != nullptr ? descriptor->name : "";
    if (descriptor->streamPath != nullptr) {
        asset->streamPath = descriptor->streamPath;
    }
    asset->gain.Set(descriptor->gain, 0);
    asset->indexInGroup = descriptor->indexInGroup;
    // Stays 0 until PrepareAsset supplies a buffer; registration alone makes nothing playable in
    // memory.
    asset->buffer = 0;
    asset->duration = descriptor->duration;
    asset->groupId = descriptor->groupId;
    SetKind(*asset, descriptor->kind);

    AssetTables& t = Tables();
    const size_t slot = Place(t.assets, asset);
    // Keeps names as long as assets, so that a slot indexes both.
    if (slot >= t.names.size()) {
        t.names.resize(slot + 1);
    }
    if (!t.names[slot].empty()) {
        t.assets[slot] = nullptr;
        delete asset;
        return VVAL_Fail(VVAL_FAILED, "Audio index already contains asset data\n");
    }
    t.names[slot] = asset->name;
    const auto id = static_cast<int32_t>(slot);
    // emplace does not replace an existing entry: when two assets have the same name,
    // VVAL_AudioFind returns the one registered first.
    t.nameMap.emplace(asset->name, id);
    AddAssetToGroup(*asset);
    *assetId = id;
    return VVAL_OK;
}

// For a voice id the question is whether it is playing, for other ids whether the asset is there.
// An unknown asset id is an answer of false, not an error.
int32_t VVAL_AudioExists(int32_t id, bool* exists) {
    if (exists == nullptr) {
        return VVAL_FailNull();
    }
    *exists = IsVoiceId(id) ? Audio_NoiseIsPlaying(FindVoice(id)) : FindAsset(id) != nullptr;
    return VVAL_OK;
}

int32_t VVAL_AudioGetCount(int32_t* count) {
    if (count == nullptr) {
        return VVAL_FailNull();
    }
    AssetTables& t = Tables();
    int32_t n = 0;
    for (auto* table : {&t.assets, &t.bufferSounds, &t.playQueues, &t.streams}) {
        for (const AudioAsset* asset : *table) {
            n += asset != nullptr ? 1 : 0;
        }
    }
    *count = n;
    return VVAL_OK;
}

// Writes one id per occupied slot with no bound of its own, so the array needs room for the number
// VVAL_AudioGetCount returns. Both functions walk the same four tables and skip empty slots; an
// asset created between the two calls would overrun the array.
int32_t VVAL_AudioGetIds(int32_t* ids) {
    if (ids == nullptr) {
        return VVAL_FailNull();
    }
    AssetTables& t = Tables();
    const std::pair<std::vector<AudioAsset*>*, int32_t> tables[] = {{&t.assets, 0},
                                                                    {&t.bufferSounds, kBufferSoundBase},
                                                                    {&t.playQueues, kPlayQueueBase},
                                                                    {&t.streams, kStreamBase}};
    for (const auto& [table, base] : tables) {
        for (size_t i = 0; i < table->size(); ++i) {
            if ((*table)[i] != nullptr) {
                *ids++ = base + static_cast<int32_t>(i);
            }
        }
    }
    return VVAL_OK;
}

// Finds registered assets only. Streams and buffer sounds have a name in the asset but are not
// entered in the map.
int32_t VVAL_AudioFind(const char* name, int32_t* id) {
    if (name == nullptr || id == nullptr) {
        return VVAL_FailNull();
    }
    const auto& map = Tables().nameMap;
    auto it = map.find(name);
    if (it == map.end()) {
        return VVAL_Fail(VVAL_OUT_OF_RANGE, "Name did not map to an existing audio asset\n");
    }
    *id = it->second;
    return VVAL_OK;
}

// A voice id gives the name of its asset. An id with no listed name succeeds with a null name. The
// text belongs to the names table, so callers should copy it before registering more assets, which
// can move the strings.
int32_t VVAL_AudioGetName(int32_t id, const char** name) {
    if (name == nullptr) {
        return VVAL_FailNull();
    }
    if (IsVoiceId(id)) {
        const AudioNoise* voice = FindVoice(id);
        if (voice == nullptr) {
            return UnknownInstance();
        }
        id = voice->assetId;
    }
    const auto& names = Tables().names;
    const bool listed = id >= 0 && static_cast<size_t>(id) < names.size() && !names[id].empty();
    *name = listed ? names[id].c_str() : nullptr;
    return VVAL_OK;
}

int32_t VVAL_AudioGetDuration(int32_t id, float* duration) {
    return ReadAsset(id, duration, true, [](const AudioAsset& a) { return static_cast<float>(a.duration); });
}

int32_t VVAL_AudioGetGroupId(int32_t id, int32_t* groupId) {
    return ReadAsset(id, groupId, true, [](const AudioAsset& a) { return a.groupId; });
}

int32_t VVAL_AudioGetType(int32_t id, int32_t* type) {
    return ReadAsset(id, type, false, [](const AudioAsset& a) { return a.streamedFromFile ? 1 : 0; });
}

int32_t VVAL_AudioGetStreamPath(int32_t id, const char** path) {
    // The returned text belongs to the asset and is gone once the asset is freed; an empty path is
    // reported as null.
    return ReadAsset(id, path, false, [](const AudioAsset& a) {
        return a.streamPath.empty() ? nullptr : a.streamPath.c_str();
    });
}

int32_t VVAL_StreamCreate(const char* path, int32_t* streamId) {
    if (streamId == nullptr) {
        return VVAL_FailNull();
    }
    auto* asset = new AudioAsset();
    asset->buffer = 0;
    asset->channels = 1;
    asset->streamedFromFile = true;
    asset->compressedInMemory = true;
    asset->name = path != nullptr ? path : "";
    asset->streamPath = asset->name;
    // Needs the path set just above. Its outcome does not affect the result: a stream id is handed
    // out either way.
    ReadStreamedAssetInfo(*asset);
    const size_t slot = Place(Tables().streams, asset);
    *streamId = kStreamBase + static_cast<int32_t>(slot);
    return VVAL_OK;
}

int32_t VVAL_StreamFree(int32_t streamId) {
    auto& streams = Tables().streams;
    // Computed in 64 bits so that a very negative id cannot overflow the subtraction and end up
    // looking like a valid slot.
    const int64_t slot = static_cast<int64_t>(streamId) - kStreamBase;
    if (slot < 0 || slot >= static_cast<int64_t>(streams.size()) || streams[slot] == nullptr) {
        return VVAL_Fail(VVAL_UNKNOWN_ID, "Index did not map to an existing audio stream\n");
    }
    // Voices refer to the asset by id, so they must stop while it still exists and before the slot
    // can go to a new stream.
    StopVoicesOf(streamId);
    delete streams[slot];
    streams[slot] = nullptr;
    return VVAL_OK;
}

// Makes a sound from raw samples in the caller's memory. A sampleWidth of 1 selects 8-bit and
// other values 16-bit; a channelLayout of 1 selects stereo and other values mono. offset and
// length count bytes.
int32_t VVAL_BufferSoundCreate(const void* data, int32_t gameBufferId, int32_t sampleWidth,
                               int32_t sampleRate, int32_t offset, int32_t length, int32_t channelLayout,
                               int32_t* bufferSoundId) {
    if (bufferSoundId == nullptr) {
        return VVAL_FailNull();
    }
    auto& table = Tables().bufferSounds;
    auto* asset = new AudioAsset();
    const size_t slot = Place(table, asset);
    // Gives the slot back and deletes the asset. Once asset->buffer is set, that also deletes the
    // mixer buffer through the destructor.
    const auto undo = [&](const char* message) {
        table[slot] = nullptr;
        delete asset;
        return VVAL_Fail(VVAL_FAILED, "%s", message);
    };
    int32_t buffer = 0;
    vvalGenBuffers(1, &buffer);
    if (VVAL_CHECK("Generating buffer") != AL_NO_ERROR || buffer == 0) {
        return undo("Failed to generate an audio buffer for a buffer sound\n");
    }
    asset->buffer = buffer; // deleted with the asset from here on
    const bool eightBit = sampleWidth == 1;
    const bool stereo = channelLayout == 1;
    const int32_t format = eightBit ? (stereo ? 0x1102 : 0x1100) : (stereo ? 0x1103 : 0x1101);
    vvalBufferData(buffer, format, static_cast<const uint8_t*>(data) + offset, length, sampleRate);
    if (VVAL_CHECK("Buffering data") != AL_NO_ERROR) {
        return undo("Failed to buffer the given data\n");
    }
    const int32_t id = kBufferSoundBase + static_cast<int32_t>(slot);
    asset->channels = stereo ? 2 : 1;
    const int32_t bytesPerSample = eightBit ? 1 : 2;
    // Bytes are divided into whole frames first, then by the rate: 88200 bytes of 16-bit stereo at
    // 22050 Hz are 88200 / 4 = 22050 frames, or 1 second. A trailing partial frame is dropped by
    // the integer division.
    asset->duration =
        static_cast<float>(length / (bytesPerSample * asset->channels)) / static_cast<float>(sampleRate);
    asset->sampleRate = static_cast<uint32_t>(sampleRate);
    asset->gameBufferId = gameBufferId;
    asset->name = "buffer sound: " + std::to_string(id);
    *bufferSoundId = id;
    return VVAL_OK;
}

int32_t VVAL_BufferSoundFree(int32_t bufferSoundId, int32_t* gameBufferId) {
    if (gameBufferId == nullptr) {
        return VVAL_FailNull();
    }
    auto& table = Tables().bufferSounds;
    const int64_t slot = static_cast<int64_t>(bufferSoundId) - kBufferSoundBase;
    if (slot < 0 || slot >= static_cast<int64_t>(table.size()) || table[slot] == nullptr) {
        return VVAL_Fail(VVAL_UNKNOWN_ID, "Index did not map to an existing buffer sound\n");
    }
    StopVoicesOf(bufferSoundId);
    *gameBufferId = table[slot]->gameBufferId;
    // Deleted last, after the voices have stopped and the caller's buffer id has been read out of
    // it. The destructor then deletes the mixer buffer.
    delete table[slot];
    table[slot] = nullptr;
    return VVAL_OK;
}

int32_t VVAL_LoopGetStart(int32_t id, double* seconds) {
    return ReadSound(
        id, seconds, [](const AudioAsset& a) { return a.loopStart; },
        [](const AudioNoise& v) { return v.GetLoopStart(); });
}

int32_t VVAL_LoopGetEnd(int32_t id, double* seconds) {
    return ReadSound(
        id, seconds, [](const AudioAsset& a) { return a.loopEnd; },
        [](const AudioNoise& v) { return v.GetLoopEnd(); });
}

int32_t VVAL_LoopSetStart(int32_t id, double seconds) {
    return SetLoopPoint(id, seconds, true);
}

int32_t VVAL_LoopSetEnd(int32_t id, double seconds) {
    return SetLoopPoint(id, seconds, false);
}

int32_t VVAL_AudioGetGain(int32_t id, float* gain) {
    return ReadSound(
        id, gain, [](const AudioAsset& a) { return a.gain.Get(); },
        [](const AudioNoise& v) { return v.gain.Get(); });
}

int32_t VVAL_AudioSetGain(int32_t id, float gain, int32_t milliseconds) {
    // Written so that NaN becomes 0 along with the negative values.
    const float g = gain > 0 ? gain : 0.0f;
    // A negative time sets the value at once, like 0, but the sources
    // receive it only at the next tick.
    if (IsVoiceId(id)) {
        return SetVoiceGain(id, g, milliseconds);
    }
    AudioAsset* asset = FindAsset(id);
    if (asset == nullptr) {
        return UnknownAsset();
    }
    asset->gain.Set(g, milliseconds);
    if (milliseconds == 0) {
        PushAssetGain(id);
    }
    return VVAL_OK;
}

int32_t VVAL_AudioGetPitch(int32_t id, float* pitch) {
    return ReadSound(
        id, pitch, [](const AudioAsset& a) { return a.pitch; }, [](const AudioNoise& v) { return v.pitch; });
}

int32_t VVAL_AudioSetPitch(int32_t id, float pitch) {
    // Never 0 or negative (NaN too): the smallest normal float instead.
    constexpr float kSmallestNormal = 1.17549435e-38f;
    const float p = pitch > kSmallestNormal ? pitch : kSmallestNormal;
    if (IsVoiceId(id)) {
        return SetVoicePitch(id, p);
    }
    AudioAsset* asset = FindAsset(id);
    if (asset == nullptr) {
        return UnknownAsset();
    }
    asset->pitch = p;
    PushAssetPitch(id);
    return VVAL_OK;
}

// ---- Play queues -------------------------------------------------------------

namespace {

// Filled by ReapQueueBuffers and emptied in one go by VVAL_QueuePopEvent, oldest event first.
std::vector<VVALQueueEvent> g_queueEvents;
// The played buffers being reaped (kept so that reaping rarely allocates).
std::vector<int32_t> g_reaping;

// Accepts ids in the play queue range only, unlike FindAsset, and returns null for a freed slot
// too.
AudioAsset* FindPlayQueue(int32_t queueId) {
    auto& table = Tables().playQueues;
    const int64_t slot = static_cast<int64_t>(queueId) - kPlayQueueBase;
    if (slot < 0 || slot >= static_cast<int64_t>(table.size())) {
        return nullptr;
    }
    return table[slot];
}

int32_t UnknownQueue() {
    return VVAL_Fail(VVAL_UNKNOWN_ID, "Index did not map to an existing audio queue\n");
}

} // namespace

// A queue has no samples of its own. It records the format that VVAL_QueueBuffer gives to each
// block of data later on.
int32_t VVAL_QueueCreate(int32_t sampleWidth, int32_t sampleRate, int32_t channelLayout, bool raisesEvents,
                         int32_t* queueId) {
    if (queueId == nullptr) {
        return VVAL_FailNull();
    }
    auto* asset = new AudioAsset();
    const int32_t id = kPlayQueueBase + static_cast<int32_t>(Place(Tables().playQueues, asset));
    asset->buffer = -1;
    asset->channels = 1;
    asset->sampleRate = static_cast<uint32_t>(sampleRate);
    asset->queueSampleWidth = sampleWidth;
    asset->queueChannelLayout = channelLayout;
    asset->isPlayQueue = true;
    asset->raisesQueueEvents = raisesEvents;
    VVAL_Log(5, "create queue %d\n", id);
    *queueId = id;
    return VVAL_OK;
}

// Wraps the data in a buffer sound of the queue's format and appends that sound's mixer buffer to
// the queue's voice. The buffer sound lives until ReapQueueBuffers finds its buffer played and
// frees it.
int32_t VVAL_QueueBuffer(int32_t queueId, const void* data, int32_t gameBufferId, int32_t offset,
                         int32_t length, int32_t* voiceId) {
    if (voiceId == nullptr) {
        return VVAL_FailNull();
    }
    const AudioAsset* queue = FindPlayQueue(queueId);
    if (queue == nullptr) {
        return UnknownQueue();
    }
    int32_t bufferSound = -1;
    if (VVAL_BufferSoundCreate(data, gameBufferId, queue->queueSampleWidth,
                               static_cast<int32_t>(queue->sampleRate), offset, length,
                               queue->queueChannelLayout, &bufferSound) != VVAL_OK) {
        return VVAL_Fail(VVAL_FAILED, "Failed to create a buffer sound from a given buffer\n");
    }
    AudioNoise* voice = FindQueueVoice(queueId);
    // The first block, or one that arrives after the voice has ended, needs a new voice. Later
    // blocks join the voice already in use, so they follow on from each other.
    if (voice == nullptr) {
        const AudioNoiseParams params = AudioNoiseParams::FromAsset(queueId, 10.0, false);
        voice = Audio_GetSoundSourceToPlay(queueId, 10.0f);
        if (voice == nullptr) {
            return VVAL_Fail(VVAL_FAILED, "Failed to reserve a voice for an audio queue\n");
        }
        voice->Setup(params);
    }
    const int32_t buffer = FindAsset(bufferSound)->buffer;
    vvalSourceQueueBuffers(voice->Source(), 1, &buffer);
    VVAL_CHECK("Queueing source buffer");
    // A looping source would start over instead of running through its queue once.
    vvalSourcei(voice->Source(), AL_LOOPING, 0);
    VVAL_CHECK("Setting source loop state");
    *voiceId = voice->voiceId;
    return VVAL_OK;
}

int32_t VVAL_QueueFree(int32_t queueId) {
    auto& table = Tables().playQueues;
    if (FindPlayQueue(queueId) == nullptr) {
        return UnknownQueue();
    }
    if (AudioNoise* voice = FindQueueVoice(queueId)) {
        // Played and stopped at once, the source hands every buffer still
        // queued over as processed.
        vvalSourcePlay(voice->Source());
        VVAL_CHECK("Playing source");
        vvalSourceForceStop(voice->Source());
        VVAL_CHECK("Stopping source");
        // Must come before the asset is deleted below: it looks the asset up to learn whether the
        // queue raises events. Passing true marks these events as part of a shutdown.
        ReapQueueBuffers(voice, queueId, true);
        Audio_StopSoundNoise(voice, true);
    }
    const size_t slot = static_cast<size_t>(queueId - kPlayQueueBase);
    delete table[slot];
    table[slot] = nullptr;
    return VVAL_OK;
}

int32_t VVAL_QueueGetNumBuffers(int32_t queueId, int32_t* count) {
    if (count == nullptr) {
        return VVAL_FailNull();
    }
    if (FindAsset(queueId) == nullptr) {
        return UnknownQueue();
    }
    *count = 0;
    if (const AudioNoise* voice = FindQueueVoice(queueId)) {
        vvalGetSourcei(voice->Source(), AL_BUFFERS_QUEUED, count);
        VVAL_CHECK("Getting source buffers queued");
    }
    return VVAL_OK;
}

int32_t VVAL_QueueGetNumEvents(int32_t* count) {
    if (count == nullptr) {
        return VVAL_FailNull();
    }
    *count = static_cast<int32_t>(g_queueEvents.size());
    return VVAL_OK;
}

// Hands over every waiting event, not just one, so the array needs room for the count from
// VVAL_QueueGetNumEvents.
int32_t VVAL_QueuePopEvent(VVALQueueEvent* events) {
    // With nothing waiting there is nothing to write (the caller's array of
    // zero events may be null).
    if (events == nullptr && !g_queueEvents.empty()) {
        return VVAL_FailNull();
    }
    std::copy(g_queueEvents.begin(), g_queueEvents.end(), events);
    g_queueEvents.clear();
    return VVAL_OK;
}

// Frees the buffer sounds whose buffers the voice's source has finished with and, if the queue
// asks for it, records an event for each. A missing voice or context is simply nothing to do.
void ReapQueueBuffers(const AudioNoise* voice, int32_t queueId, bool shutdown) {
    ALContext* context = ALContext_GetCurrent();
    if (voice == nullptr || context == nullptr) {
        return;
    }
    const AudioAsset* asset = FindAsset(voice->assetId);
    const bool events = asset != nullptr && asset->raisesQueueEvents && IsPlayQueueId(voice->assetId);
    VVALGuard guard(context->lock);
    ALSource* source = context->FindSource(voice->Source());
    if (source == nullptr) {
        return;
    }
    // Freeing a buffer sound deletes its buffer, which takes the context's
    // lock again on this thread; the log is taken first so that nothing
    // changes it while it is walked.
    g_reaping.swap(source->processedLog);
    auto& sounds = Tables().bufferSounds;
    for (const int32_t buffer : g_reaping) {
        // Stays -1 if no buffer sound owns the buffer; an event is then still recorded with that
        // id.
        int32_t gameId = -1;
        for (size_t slot = 0; slot < sounds.size(); ++slot) {
            if (sounds[slot] != nullptr && sounds[slot]->buffer == buffer) {
                // Freeing sets the slot to null without shrinking the table, so the indices stay
                // valid. It also writes the caller's buffer id, which the event below reports.
                VVAL_BufferSoundFree(kBufferSoundBase + static_cast<int32_t>(slot), &gameId);
                break;
            }
        }
        if (events) {
            g_queueEvents.push_back({queueId, gameId, static_cast<uint8_t>(shutdown ? 1 : 0)});
        }
    }
    // Has to be emptied, since the next swap hands this vector to a source as its log; leftover
    // entries would be reaped a second time. Its memory is kept.
    g_reaping.clear();
}

// Goes through the existing queues; one without a voice passes null, which ReapQueueBuffers
// ignores.
void ReapPlayQueues() {
    const auto& table = Tables().playQueues;
    for (size_t slot = 0; slot < table.size(); ++slot) {
        if (table[slot] != nullptr) {
            const int32_t id = kPlayQueueBase + static_cast<int32_t>(slot);
            ReapQueueBuffers(FindQueueVoice(id), id, false);
        }
    }
}
