// The sound chunks: SOND (the sound records), AGRP (the audio groups) and
// AUDO (the data blocks of group 0), and one audio group file
// "audiogroup<id>.dat" beside the game file for every other group.
//
// The manifest's "sounds" is a list whose entries are null (an empty entry)
// or {"name", "kind" (101), "gain" (1), "group" (0), "index", "duration"
// (-1), "file", "data"}. "index" is the sound's place in its group's data
// table; by default the sounds of a group take 0, 1, 2 ... in list order.
// "file" is the external file's name of a streamed sound (kind 100); "data"
// names a file whose bytes are the sound's data block. "audio_groups" lists
// the group names (null for an empty entry); group 0 lives in the game file.
#include "ChunkRows.h"

#include <algorithm>
#include <map>

namespace datawin {

namespace {

// The data of each group: entry i holds the bytes of the sound whose index in
// the group is i (null for none).
using GroupTables = std::map<int64_t, std::vector<const std::string*>>;

struct SoundData {
    std::vector<std::string> blocks; // kept alive for the tables
    GroupTables groups;
};

// A data table: the count, one offset per entry (0 for none, else from the
// start of the image being written), each block a byte count and its bytes.
void WriteDataTable(Writer& out, const std::vector<const std::string*>& entries) {
    out.U32(static_cast<uint32_t>(entries.size()));
    const uint32_t offsetsAt = out.Size();
    out.Zeros(static_cast<uint32_t>(entries.size() * 4));
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i] == nullptr) continue;
        out.Align4();
        out.Patch32(offsetsAt + static_cast<uint32_t>(i * 4), out.Size());
        out.U32(static_cast<uint32_t>(entries[i]->size()));
        out.Bytes(std::vector<uint8_t>(entries[i]->begin(), entries[i]->end()));
    }
}

// The index in its group of each sound of the list (-1 for an empty entry):
// the given one, or the one after the group's highest so far.
std::vector<int64_t> SoundIndexes(json_object* sounds) {
    const size_t count = ArrayLength(sounds, "sounds");
    std::vector<int64_t> indexes(count, -1);
    std::map<int64_t, int64_t> nextIndex;
    for (size_t i = 0; i < count; ++i) {
        json_object* sound = json_object_array_get_idx(sounds, i);
        if (sound == nullptr) continue;
        const int64_t group = IntegerOr(sound, "group", 0);
        const int64_t index = IntegerOr(sound, "index", nextIndex[group]);
        if (index < 0 || index > 0xFFFF)
            Fail("sound " + std::to_string(i) + ": \"index\" must be 0 to 65535");
        nextIndex[group] = std::max(nextIndex[group], index + 1);
        indexes[i] = index;
    }
    return indexes;
}

// Reads the "data" files of the sounds into their groups' tables, by index.
SoundData CollectSoundData(BuildContext& b, json_object* sounds) {
    SoundData data;
    const std::vector<int64_t> indexes = SoundIndexes(sounds);
    data.blocks.reserve(indexes.size());
    for (size_t i = 0; i < indexes.size(); ++i) {
        json_object* sound = json_object_array_get_idx(sounds, i);
        if (sound == nullptr) continue;
        const int64_t group = IntegerOr(sound, "group", 0);
        const int64_t index = indexes[i];
        std::vector<const std::string*>& table = data.groups[group];
        if (table.size() <= static_cast<size_t>(index)) table.resize(static_cast<size_t>(index) + 1, nullptr);
        json_object* file = Member(sound, "data");
        if (file == nullptr) continue;
        if (table[static_cast<size_t>(index)] != nullptr)
            Fail("sound " + std::to_string(i) + ": group " + std::to_string(group) +
                 " already has data at index " + std::to_string(index));
        data.blocks.push_back(b.ReadManifestFile(Text(file, "data")));
        table[static_cast<size_t>(index)] = &data.blocks.back();
    }
    return data;
}

void WriteSounds(BuildContext& b) {
    json_object* sounds = Member(b.manifest, "sounds");
    if (sounds == nullptr) return;
    const size_t count = ArrayLength(sounds, "sounds");
    Writer& out = b.out;
    const uint32_t lengthAt = out.BeginChunk(chunktag::kSOND);
    out.U32(static_cast<uint32_t>(count));
    const uint32_t offsetsAt = out.Size();
    out.Zeros(static_cast<uint32_t>(count * 4));
    const std::vector<int64_t> indexes = SoundIndexes(sounds);
    for (size_t i = 0; i < count; ++i) {
        json_object* sound = json_object_array_get_idx(sounds, i);
        if (sound == nullptr) continue;
        out.Patch32(offsetsAt + static_cast<uint32_t>(i * 4), out.Size());
        const int64_t group = IntegerOr(sound, "group", 0);
        const int64_t index = indexes[i];
        out.Ref(b.Str(sound, "name"));
        out.U32(static_cast<uint32_t>(IntegerOr(sound, "kind", 101)));
        out.U32(0);
        out.Ref(b.Str(sound, "file"));
        out.U32(0);
        out.U32(FloatBits(NumberOr(sound, "gain", 1.0)));
        out.U32(0);
        out.U32(static_cast<uint32_t>(group));
        out.U32(static_cast<uint32_t>(index));
        out.U32(FloatBits(NumberOr(sound, "duration", -1.0)));
        // The data blocks are the AUDO writer's and the group files'.
        KnownKeys(sound, {"data"});
    }
    out.EndChunk(lengthAt);
}

void WriteAudioGroups(BuildContext& b) {
    json_object* groups = Member(b.manifest, "audio_groups");
    if (groups == nullptr) return;
    const size_t count = ArrayLength(groups, "audio_groups");
    Writer& out = b.out;
    const uint32_t lengthAt = out.BeginChunk(chunktag::kAGRP);
    out.U32(static_cast<uint32_t>(count));
    const uint32_t offsetsAt = out.Size();
    out.Zeros(static_cast<uint32_t>(count * 4));
    for (size_t i = 0; i < count; ++i) {
        json_object* name = json_object_array_get_idx(groups, i);
        if (name == nullptr) continue;
        out.Patch32(offsetsAt + static_cast<uint32_t>(i * 4), out.Size());
        out.Ref(b.strings.Add(Text(name, "audio_groups")));
    }
    out.EndChunk(lengthAt);
}

// AUDO holds group 0's blocks; every other listed group gets its own file:
// "FORM", the length of the rest, then one AUDO chunk whose offsets count
// from the file's first byte.
void WriteAudioData(BuildContext& b) {
    json_object* sounds = Member(b.manifest, "sounds");
    if (sounds == nullptr) return;
    const SoundData data = CollectSoundData(b, sounds);
    const auto main = data.groups.find(0);
    const std::vector<const std::string*> none;
    const uint32_t lengthAt = b.out.BeginChunk(chunktag::kAUDO);
    WriteDataTable(b.out, main != data.groups.end() ? main->second : none);
    b.out.EndChunk(lengthAt);

    json_object* groups = Member(b.manifest, "audio_groups");
    const size_t count = ArrayLength(groups, "audio_groups");
    for (size_t id = 1; id < count; ++id) {
        if (json_object_array_get_idx(groups, id) == nullptr) continue;
        const auto found = data.groups.find(static_cast<int64_t>(id));
        Writer file;
        file.U32(chunktag::kFORM);
        file.U32(0);
        const uint32_t at = file.BeginChunk(chunktag::kAUDO);
        WriteDataTable(file, found != data.groups.end() ? found->second : none);
        file.EndChunk(at);
        file.Patch32(4, file.Size() - 8);
        b.sideFiles.emplace_back("audiogroup" + std::to_string(id) + ".dat", std::move(file.Data()));
    }
}

json_object* DumpSounds(DumpChunk& c) {
    return DumpRecords(c, "sounds", [&](json_object* item, uint64_t at) {
        Reader& r = c.r;
        Add(item, "name", r.Text(r.U32(at)));
        Add(item, "kind", Int(r.U32(at + 4)));
        Add(item, "file", r.Text(r.U32(at + 12)));
        Add(item, "gain", json_object_new_double(r.F32(at + 20)));
        Add(item, "group", Int(r.S32(at + 28)));
        Add(item, "index", Int(r.S32(at + 32)));
        Add(item, "duration", json_object_new_double(r.F32(at + 36)));
    });
}

json_object* DumpAudioGroups(DumpChunk& c) {
    return DumpTable(c, "audio_groups", [&](uint32_t record) -> json_object* {
        return record == 0 ? nullptr : c.r.Text(c.r.U32(record));
    });
}

// Each data block as its byte count (null for an empty entry).
json_object* DumpAudioData(DumpChunk& c) {
    return DumpTable(c, "blocks", [&](uint32_t block) -> json_object* {
        return block == 0 ? nullptr : Int(c.r.U32(block));
    });
}

} // namespace

const ChunkRow kSoundsRow{chunktag::kSOND, &WriteSounds, &DumpSounds};
const ChunkRow kAudioGroupsRow{chunktag::kAGRP, &WriteAudioGroups, &DumpAudioGroups};
const ChunkRow kAudioDataRow{chunktag::kAUDO, &WriteAudioData, &DumpAudioData};

} // namespace datawin
