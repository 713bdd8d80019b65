// Audio groups: the group table with its loaded-event and released-data
// queues, loading on a thread of the group's own, unloading once the group's
// voices are silent, the group gains, and the VVAL_Group* entry points.
//
// Group 0 lives in the game data file: it always counts as loaded, cannot be
// unloaded and reports a progress of 100. The table, its queues and the
// states are touched by the library's calling thread only; a loading thread
// prepares its group's assets and then sets the group's atomic flag.
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Libraries/Audio/VVALInternal.h"

namespace {

// Runs the life cycle of audio groups, from loading their assets to giving their data back to the
// host. LoadGroup starts a thread that prepares the assets and raises a flag; TickAudioGroups sees
// the flag and marks the group loaded, which queues an event. UnloadGroup stops the group's
// voices, and a later tick frees the buffers and queues the data pointer once they are silent. The
// tick must therefore keep running for a load or unload to finish, and the host collects both
// queues with the pop calls.
enum GroupState : int32_t { kUnloaded = 0, kLoading = 1, kLoaded = 2, kUnloading = 3 };

const char* StateName(int32_t state) {
    switch (state) {
    case kUnloaded:
        return "Unloaded";
    case kLoading:
        return "Loading...";
    case kLoaded:
        return "Loaded";
    default:
        return "Unloading...";
    }
}

struct AudioGroup;
void DestroyLoadingThread(AudioGroup& group);

struct AudioGroup {
    int32_t state = kUnloaded;
    int32_t id = 0;
    // Raised by the loading thread and read by TickAudioGroups. It is kept apart from state, which
    // the thread does not write.
    std::atomic<bool> loaded{false};
    // The host's block, held by pointer and not copied. It must stay valid until the host gets it
    // back from VVAL_GroupPopFreedData.
    const uint8_t* data = nullptr;
    std::string name;
    void* loadingThread = nullptr;
    // The assets the loading thread prepares, fixed when the load starts so
    // that the thread never reads the asset table the main thread changes.
    std::vector<AudioAsset*> toPrepare;
    std::vector<AudioAsset*> assets;
    AudioGain gain{1.0f};

    void AddAsset(AudioAsset& asset) {
        // A load in progress works from the list fixed at its start and would miss this asset, so
        // it is prepared here on the calling thread. In the other states the next load picks it
        // up.
        if (state == kLoading || state == kLoaded) {
            PrepareAsset(asset);
        }
        assets.push_back(&asset);
    }
    void SetState(int32_t next);
};

struct AudioGroupTable {
    // The records are held by pointer and never move, which the loading thread needs because it
    // keeps a raw pointer to its group.
    std::map<int32_t, std::unique_ptr<AudioGroup>> groups;
    int32_t nextId = 0;
    std::deque<int32_t> loadedEvents;
    std::deque<const uint8_t*> releasedData;

    AudioGroup* Find(int32_t id) {
        const auto found = groups.find(id);
        return found != groups.end() ? found->second.get() : nullptr;
    }
};

AudioGroupTable& Table() {
    static AudioGroupTable table;
    return table;
}

void DestroyLoadingThread(AudioGroup& group) {
    // Clearing the handle afterwards makes a second call do nothing, so callers need not know
    // whether a thread exists.
    if (group.loadingThread != nullptr) {
        VVAL_Thread().stop(group.loadingThread);
        group.loadingThread = nullptr;
    }
}

void AudioGroup::SetState(int32_t next) {
    if (state == next) {
        return;
    }
    state = next;
    VVAL_Log(5, "Audio group %d -> %s\n", id, StateName(next));
    // Reaching kLoaded is the one change with side effects. The thread is stopped before toPrepare
    // is cleared, because the thread walks that list.
    if (next == kLoaded) {
        DestroyLoadingThread(*this);
        toPrepare.clear();
        Table().loadedEvents.push_back(id);
    }
}

// Frees the mixer buffers of the group's assets and hands its data back to
// the host through the released-data queue.
void ReleaseGroupData(AudioGroup& group) {
    for (AudioAsset* asset : group.assets) {
        FreeALBuffer(*asset);
    }
    Table().releasedData.push_back(group.data);
    // Null marks the block as handed back, so that DestroyAudioGroups does not queue it a second
    // time.
    group.data = nullptr;
}

void LoadingThreadBody(void* user) {
    auto* group = static_cast<AudioGroup*>(user);
    for (AudioAsset* asset : group->toPrepare) {
        PrepareAsset(*asset);
    }
    // The release store pairs with the acquire load in TickAudioGroups: once the main thread sees
    // true, it also sees the work done on the assets. It must stay the last step.
    group->loaded.store(true, std::memory_order_release);
}

AudioGroup* CreateGroup(const char* name) {
    AudioGroupTable& table = Table();
    auto group = std::make_unique<AudioGroup>();
    group->id = table.nextId;
    group->name = name;
    // Reading group->id next to std::move(group) is fine: the move is only a cast here, and the
    // record it refers to lives on under its new owner.
    const auto [slot, added] = table.groups.emplace(group->id, std::move(group));
    if (!added) {
        return nullptr;
    }
    // Advances only after a successful insert. The first group created gets id 0, the one with the
    // special rules.
    ++table.nextId;
    return slot->second.get();
}

bool LoadGroup(int32_t id, const uint8_t* data) {
    AudioGroup* group = Table().Find(id);
    // A load is refused for an unknown group, for one without assets, and for one in any state but
    // kUnloaded, so a group still unloading has to finish first.
    if (group == nullptr || group->assets.empty() || group->state != kUnloaded) {
        return false;
    }
    group->SetState(kLoading);
    group->data = data;
    // The flag and toPrepare must be ready before the thread is created, since it may run at once.
    // A flag left true from an earlier load would make the next tick report this one as finished.
    group->loaded.store(false, std::memory_order_relaxed);
    DestroyLoadingThread(*group);
    group->toPrepare = AssetsOfGroup(id);
    VVAL_Thread().create(&group->loadingThread, &LoadingThreadBody, group);
    return true;
}

bool UnloadGroup(int32_t id) {
    AudioGroup* group = id != 0 ? Table().Find(id) : nullptr;
    if (group == nullptr || group->state != kLoaded) {
        return false;
    }
    // Only starts the unload: buffers and data stay until a tick finds the group silent. A group
    // that is still loading is refused.
    group->SetState(kUnloading);
    StopGroupVoices(id);
    return true;
}

double GroupProgress(int32_t id) {
    if (id == 0) {
        return 100;
    }
    const AudioGroup* group = Table().Find(id);
    // There are no values in between: a group gives 0 while unloaded, loading or unloading, and so
    // does an unknown id.
    return group != nullptr && group->state == kLoaded ? 100 : 0;
}

int32_t UnknownGroup() {
    return VVAL_Fail(VVAL_UNKNOWN_ID, "Index did not map to an existing audio group\n");
}

} // namespace

void AddAssetToGroup(AudioAsset& asset) {
    // An asset whose group does not exist yet is skipped; VVAL_GroupCreate collects such assets
    // when the group is made.
    if (AudioGroup* group = Table().Find(asset.groupId)) {
        group->AddAsset(asset);
    }
}

float GroupGain(int32_t groupId) {
    const AudioGroup* group = Table().Find(groupId);
    // An unknown group gives 1, which changes nothing when multiplied into a gain.
    return group != nullptr ? group->gain.Get() : 1.0f;
}

bool GroupIsLoaded(int32_t groupId) {
    if (groupId == 0) {
        return true;
    }
    const AudioGroup* group = Table().Find(groupId);
    return group != nullptr && group->state == kLoaded;
}

namespace {

bool PlaysGroup(const AudioNoise& voice, int32_t groupId) {
    const AudioAsset* asset = FindAsset(voice.assetId);
    // A voice whose asset can no longer be found belongs to no group, so it neither delays an
    // unload nor gets stopped with one.
    return voice.inUse && asset != nullptr && asset->groupId == groupId;
}

} // namespace

// Voices that are stopping but still in use count as playing, so buffers are not freed under a
// sound that has not ended.
bool GroupIsSilent(int32_t groupId) {
    for (const AudioNoise* voice : VoiceTable()) {
        if (PlaysGroup(*voice, groupId)) {
            return false;
        }
    }
    return true;
}

void StopGroupVoices(int32_t groupId) {
    for (AudioNoise* voice : VoiceTable()) {
        if (PlaysGroup(*voice, groupId) && !voice->stopping) {
            Audio_StopSoundNoise(voice, false);
        }
    }
}

void MarkDefaultGroupLoaded() {
    if (AudioGroup* group = Table().Find(0)) {
        // Writes the state directly, without SetState, so no loaded event is queued for group 0.
        group->state = kLoaded;
    }
}

void TickAudioGroups() {
    for (auto& [id, group] : Table().groups) {
        // The gain is computed from the clock, not from the number of calls, so updating it here
        // as well as in UpdateGainRamps does not speed up a ramp.
        group->gain.Update();
        if (id == 0) {
            continue;
        }
        // The buffers are released before the state becomes kUnloaded, the state from which
        // LoadGroup may start again and store new data.
        if (group->state == kUnloading && GroupIsSilent(id)) {
            ReleaseGroupData(*group);
            group->SetState(kUnloaded);
        } else if (group->state == kLoading && group->loaded.load(std::memory_order_acquire)) {
            group->SetState(kLoaded);
        }
    }
}

void DestroyAudioGroups() {
    AudioGroupTable& table = Table();
    for (auto& [id, group] : table.groups) {
        // The thread is stopped first, because it may still be preparing the assets whose buffers
        // are freed next.
        DestroyLoadingThread(*group);
        if (group->data != nullptr) {
            ReleaseGroupData(*group);
        }
        // The ramping list holds raw pointers to gains, so this one is taken off before its group
        // is deleted.
        group->gain.Unlink();
    }
    table.groups.clear();
    table.nextId = 0;
    // releasedData is not cleared, so the host can still collect the blocks queued above. With
    // nextId back at 0, the next group created is group 0 again.
    table.loadedEvents.clear();
}

int32_t VVAL_GroupCreate(const char* name, int32_t* groupId) {
    if (name == nullptr || groupId == nullptr) {
        return VVAL_FailNull();
    }
    AudioGroup* group = CreateGroup(name);
    if (group == nullptr) {
        return VVAL_Fail(VVAL_FAILED, "Failed to create audio group\n");
    }
    // Assets registered before their group existed are attached here. The new group is unloaded,
    // so AddAsset does not prepare them yet.
    for (AudioAsset* asset : AssetsOfGroup(group->id)) {
        group->AddAsset(*asset);
    }
    *groupId = group->id;
    return VVAL_OK;
}

int32_t VVAL_GroupGetCount(int32_t* count) {
    if (count == nullptr) {
        return VVAL_FailNull();
    }
    *count = static_cast<int32_t>(Table().groups.size());
    return VVAL_OK;
}

int32_t VVAL_GroupGetName(int32_t groupId, const char** name) {
    if (name == nullptr) {
        return VVAL_FailNull();
    }
    // An unknown id gives an empty string and VVAL_OK. Otherwise the pointer refers to the group's
    // own string and is valid until DestroyAudioGroups.
    const AudioGroup* group = Table().Find(groupId);
    *name = group != nullptr ? group->name.c_str() : "";
    return VVAL_OK;
}

int32_t VVAL_GroupGetNumAssets(int32_t groupId, int32_t* count) {
    if (count == nullptr) {
        return VVAL_FailNull();
    }
    const AudioGroup* group = Table().Find(groupId);
    if (group == nullptr) {
        return UnknownGroup();
    }
    *count = static_cast<int32_t>(group->assets.size());
    return VVAL_OK;
}

int32_t VVAL_GroupGetAssetIds(int32_t groupId, int32_t* ids) {
    if (ids == nullptr) {
        return VVAL_FailNull();
    }
    // An unknown group is not an error here: ids is left as it was. The caller must provide enough
    // room, as no size is passed.
    if (Table().Find(groupId) == nullptr) {
        return VVAL_OK;
    }
    std::vector<int32_t> found;
    AssetsOfGroup(groupId, &found);
    for (size_t i = 0; i < found.size(); ++i) {
        ids[i] = found[i];
    }
    return VVAL_OK;
}

int32_t VVAL_GroupIsLoaded(int32_t groupId, int32_t* state) {
    if (state == nullptr) {
        return VVAL_FailNull();
    }
    // Writes the whole state from 0 to 3, not a yes or no: 2 means loaded, while 1 and 3 are also
    // nonzero.
    const AudioGroup* group = Table().Find(groupId);
    if (group == nullptr) {
        return UnknownGroup();
    }
    *state = group->state;
    return VVAL_OK;
}

int32_t VVAL_GroupGetLoadProgress(int32_t groupId, double* progress) {
    if (progress == nullptr) {
        return VVAL_FailNull();
    }
    *progress = GroupProgress(groupId);
    return VVAL_OK;
}

int32_t VVAL_GroupGetGain(int32_t groupId, float* gain) {
    if (gain == nullptr) {
        return VVAL_FailNull();
    }
    // Gives the current value, which during a ramp lies between the old gain and the target.
    const AudioGroup* group = Table().Find(groupId);
    if (group == nullptr) {
        return UnknownGroup();
    }
    *gain = group->gain.Get();
    return VVAL_OK;
}

int32_t VVAL_GroupSetGain(int32_t groupId, float gain, int32_t milliseconds) {
    // A duration of zero or less sets the gain at once. Going from 1.0 to 0.5 over 1000 ms, the
    // gain after 250 ms is 0.25 * -0.5 + 1.0 = 0.875.
    AudioGroup* group = Table().Find(groupId);
    if (group == nullptr) {
        return UnknownGroup();
    }
    // NaN compares false and becomes 0 too.
    group->gain.Set(gain > 0 ? gain : 0.0f, milliseconds > 0 ? milliseconds : 0);
    return VVAL_OK;
}

int32_t VVAL_GroupLoad(int32_t groupId, const void* data) {
    // VVAL_OK means that loading has begun, not that it is done; completion shows up through
    // VVAL_GroupPopLoadedEvent.
    if (!LoadGroup(groupId, static_cast<const uint8_t*>(data))) {
        return VVAL_Fail(VVAL_NOT_ALLOWED, "Failed to load audio group\n");
    }
    return VVAL_OK;
}

int32_t VVAL_GroupUnload(int32_t groupId) {
    if (!UnloadGroup(groupId)) {
        return VVAL_Fail(VVAL_NOT_ALLOWED, "Failed to unload audio group\n");
    }
    return VVAL_OK;
}

int32_t VVAL_GroupStopAll(int32_t groupId) {
    // The group's state does not change, so it stays loaded and can play again.
    StopGroupVoices(groupId);
    return VVAL_OK;
}

int32_t VVAL_GroupSetAssetData(int32_t groupId, int32_t indexInGroup, const void* data) {
    AudioAsset* asset = FindAssetInGroup(groupId, indexInGroup);
    if (asset == nullptr) {
        return VVAL_Fail(
            VVAL_UNKNOWN_ID,
            "An audio asset from the given audio group with the given index could not be found\n");
    }
    // The buffer is freed before the block changes, so the asset does not keep a buffer made
    // before the new data. The pointer is stored without a copy.
    FreeALBuffer(*asset);
    asset->dataBlock = static_cast<const uint8_t*>(data);
    return VVAL_OK;
}

int32_t VVAL_GroupPopLoadedEvent(int32_t* groupId) {
    if (groupId == nullptr) {
        return VVAL_FailNull();
    }
    std::deque<int32_t>& events = Table().loadedEvents;
    // Gives one event per call, oldest first, so a host calls it until VVAL_EMPTY; groupId is not
    // written in that case.
    if (events.empty()) {
        return VVAL_EMPTY;
    }
    *groupId = events.front();
    events.pop_front();
    return VVAL_OK;
}

int32_t VVAL_GroupPopFreedData(const void** data) {
    if (data == nullptr) {
        return VVAL_FailNull();
    }
    std::deque<const uint8_t*>& released = Table().releasedData;
    // Gives one block per call in the order of release, and still works after DestroyAudioGroups.
    if (released.empty()) {
        return VVAL_EMPTY;
    }
    *data = released.front();
    released.pop_front();
    return VVAL_OK;
}
