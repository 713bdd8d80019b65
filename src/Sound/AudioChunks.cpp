#include "Sound/AudioChunks.h"

#include "Libraries/Audio/VVAL.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Sound/AudioInterface.h"
#include "Storage/GameBundle.h"
#include "Storage/GameFiles.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Words of a sound record.
enum : uint64_t {
    kSoundName = 0,
    kSoundKind = 4,
    kSoundFileName = 12,
    kSoundGain = 20,
    kSoundGroup = 28,
    kSoundIndex = 32,
    kSoundDuration = 36,
    kSoundRecordSize = 40,
};

constexpr int32_t kKindStreamedFromFile = 100;

// An audio group file read and waiting to be handed to the library.
struct AudioGroupFile {
    AudioGroupFile* next = nullptr;
    std::string fileName;
    int32_t state = 0; // 0 new, 2 read
    uint8_t* image = nullptr;
    int32_t size = 0;
    int32_t groupId = 0;
};

AudioGroupFile* g_pendingGroupFiles = nullptr;

// The counted table of entry offsets at the start of a chunk body; false,
// with the malformed-chunk message, when the count runs past the body.
bool ReadEntryOffsets(GameDataCursor& body, const char* tag, std::vector<uint32_t>* offsets) {
    return gamefile::ReadCountedWords(body, tag, offsets);
}

bool ReadSoundChunk(const GameFileLoad& load, GameDataCursor& body) {
    if (Audio_NoAudio()) return true; // nothing is registered
    std::vector<uint32_t> entries;
    if (!ReadEntryOffsets(body, "SOND", &entries)) return false;
    GameDataCursor block = load.Block();
    for (uint32_t offset : entries) {
        VVALAssetDescriptor sound = {"unused", nullptr, 102, 1.0f, -1, -1, -1.0f};
        std::string streamPath;
        if (offset != 0) {
            if (!block.Has(offset, kSoundRecordSize))
                return gamefile::Malformed("SOND", "record outside the data");
            const uint32_t name = block.U32(offset + kSoundName);
            sound.name = block.Text(name);
            if (name != 0 && sound.name == nullptr)
                return gamefile::Malformed("SOND", "name outside the data");
            sound.kind = block.S32(offset + kSoundKind);
            sound.gain = block.F32(offset + kSoundGain);
            sound.groupId = block.S32(offset + kSoundGroup);
            sound.indexInGroup = block.S32(offset + kSoundIndex);
            sound.duration = block.F32(offset + kSoundDuration);
            if (sound.kind == kKindStreamedFromFile) {
                const char* file = block.Text(block.U32(offset + kSoundFileName));
                if (file == nullptr) return gamefile::Malformed("SOND", "stream file name outside the data");
                char path[1024] = {};
                GetBundlePath(path, sizeof path, file);
                streamPath = path;
                sound.streamPath = streamPath.c_str();
            }
            // A record without a name is a damaged one: it is reported and
            // registered with an empty name, so that it and every later
            // sound keep their entry numbers as ids.
            if (sound.name == nullptr) {
                DebugConsole->Output("Error: sound entry without a name\n");
                sound.name = "";
            }
        }
        int32_t id = -1;
        ReportAudioStatus(VVAL_AddAsset(&sound, &id));
    }
    return true;
}

// Binds the data blocks of a counted table of offsets (from base, within
// size bytes) to the group's sounds by index. False when an entry's block
// runs past the image.
bool BindGroupData(int32_t group, const uint8_t* base, uint64_t size, const std::vector<uint32_t>& entries) {
    for (size_t i = 0; i < entries.size(); ++i) {
        const uint32_t offset = entries[i];
        const uint8_t* data = nullptr;
        if (offset != 0) {
            if (offset > size || size - offset < 4) return false;
            uint32_t length = 0;
            std::memcpy(&length, base + offset, 4);
            if (length > size - offset - 4) return false;
            data = base + offset;
        }
        ReportAudioStatus(VVAL_GroupSetAssetData(group, static_cast<int32_t>(i), data));
    }
    return true;
}

bool ReadAudioChunk(const GameFileLoad& load, GameDataCursor& body) {
    if (Audio_NoAudio()) return true; // nothing is registered
    std::vector<uint32_t> entries;
    if (!ReadEntryOffsets(body, "AUDO", &entries)) return false;
    return BindGroupData(0, load.base, load.size, entries) ||
           gamefile::Malformed("AUDO", "data outside the file");
}

bool ReadAudioGroupChunk(const GameFileLoad& load, GameDataCursor& body) {
    if (Audio_NoAudio()) return true; // nothing is registered
    std::vector<uint32_t> entries;
    if (!ReadEntryOffsets(body, "AGRP", &entries)) return false;
    GameDataCursor block = load.Block();
    for (uint32_t offset : entries) {
        const char* name = "unused";
        if (offset != 0) {
            name = block.Text(block.U32(offset));
            if (name == nullptr) return gamefile::Malformed("AGRP", "group name outside the data");
        }
        int32_t id = -1;
        ReportAudioStatus(VVAL_GroupCreate(name, &id));
    }
    return true;
}

uint32_t WordAt(const uint8_t* image, int32_t size, uint32_t at) {
    uint32_t word = 0;
    if (static_cast<uint64_t>(at) + 4 <= static_cast<uint64_t>(size)) std::memcpy(&word, image + at, 4);
    return word;
}

// Hands one read group file to the library, or prints its format error and
// frees it when it is no audio group file or a block runs past its end.
void HandGroupFileToLibrary(AudioGroupFile& file) {
    constexpr uint32_t kAudoTag = 0x4F445541;
    const uint32_t tag = WordAt(file.image, file.size, 8);
    const uint32_t length = WordAt(file.image, file.size, 12);
    std::vector<uint32_t> entries;
    bool valid = tag == kAudoTag && length != 0;
    if (valid) {
        const uint32_t count = WordAt(file.image, file.size, 16);
        valid = uint64_t{count} * 4 + 20 <= static_cast<uint64_t>(file.size);
        for (uint32_t i = 0; valid && i < count; ++i)
            entries.push_back(WordAt(file.image, file.size, 20 + 4 * i));
    }
    if (valid) {
        // Every block is checked before any is bound, so a bad file binds
        // nothing.
        for (uint32_t offset : entries) {
            if (offset == 0) continue;
            const uint64_t size = static_cast<uint64_t>(file.size);
            if (offset > size || size - offset < 4 ||
                WordAt(file.image, file.size, offset) > size - offset - 4)
                valid = false;
        }
    }
    if (!valid) {
        std::printf("Format error loading %s, id=%08x, size=%08x\n", file.fileName.c_str(), tag, length);
        std::fflush(stdout);
        MemoryManager::Free(file.image);
        file.image = nullptr;
        return;
    }
    BindGroupData(file.groupId, file.image, static_cast<uint64_t>(file.size), entries);
    ReportAudioStatus(VVAL_GroupLoad(file.groupId, file.image));
    // The image is the library's now; it comes back through the freed-data
    // queue.
    file.image = nullptr;
}

const char* GroupStateText(int32_t state) {
    switch (state) {
    case 1:
        return "currently loading";
    case 2:
        return "already loaded";
    case 3:
        return "currently unloading";
    default:
        return "in an unknown state";
    }
}

} // namespace

const ChunkRow kSoundsChunk{chunktag::kSOND, nullptr, &ReadSoundChunk};
const ChunkRow kAudioGroupsChunk{chunktag::kAGRP, nullptr, &ReadAudioGroupChunk};
const ChunkRow kAudioDataChunk{chunktag::kAUDO, nullptr, &ReadAudioChunk};

void ProcessLoadedAudioGroupFiles() {
    AudioGroupFile** link = &g_pendingGroupFiles;
    while (*link != nullptr) {
        AudioGroupFile* file = *link;
        if (file->state != 2) {
            link = &file->next;
            continue;
        }
        HandGroupFileToLibrary(*file);
        *link = file->next;
        delete file;
    }
}

bool Audio_GroupLoad(int32_t group) {
    if (!Audio_Guard("Audio_GroupLoad")) return false;
    int32_t count = 0;
    if (ReportAudioStatus(VVAL_GroupGetCount(&count)) != VVAL_OK) count = 0;
    if (group <= 0 || group >= count) return false;
    int32_t state = 0;
    if (ReportAudioStatus(VVAL_GroupIsLoaded(group, &state)) != VVAL_OK) return false;
    if (state != 0) {
        const char* name = "";
        ReportAudioStatus(VVAL_GroupGetName(group, &name));
        DebugConsole->Output("audio_group_load() -> Group '%s' is %s\n", name, GroupStateText(state));
        return false;
    }
    char fileName[128];
    std::snprintf(fileName, sizeof fileName, "audiogroup%d.dat", group);
    int32_t size = 0;
    uint8_t* image = LoadBundleFile(fileName, &size);
    if (image == nullptr) {
        std::printf("Failed to load %s\n", fileName);
        std::fflush(stdout);
        return false;
    }
    auto* file = new AudioGroupFile();
    file->fileName = fileName;
    file->state = 2;
    file->image = image;
    file->size = size;
    file->groupId = group;
    file->next = g_pendingGroupFiles;
    g_pendingGroupFiles = file;
    ProcessLoadedAudioGroupFiles();
    return true;
}

void FreeReleasedAudioGroupFiles() {
    const void* data = nullptr;
    while (VVAL_GroupPopFreedData(&data) == VVAL_OK)
        MemoryManager::Free(const_cast<void*>(data));
}
