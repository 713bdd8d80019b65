// The asset lookup. Each kind is searched by its own table's find (sounds
// by the audio library's, which knows none while audio is off or not
// started: a lookup meets the sound kind for every name that is no sound
// earlier in the order, so it does not ask, and warn, then), all
// comparing the whole name exactly; the kinds are tried in the fixed order
// of kAssetLookupOrder, so the first kind that knows a name owns it.
#include "Run/AssetLookup.h"

#include "Core/Instance.h"
#include "Core/RunState.h"
#include "Core/ScriptMain.h"
#include "Objects/Instance.h"
#include "Objects/InstanceLists.h"
#include "Objects/ObjectMain.h"
#include "Room/Background.h"
#include "Room/RoomTable.h"
#include "Run/AssetTables.h"
#include "Sound/AudioInterface.h"
#include "Sprites/SpriteMain.h"

namespace {

int32_t FindInKind(int32_t kind, const char* name) {
    switch (kind) {
    case kAssetObject:
        return FindObjectIndexByName(name);
    case kAssetSprite:
        return FindSpriteByName(name);
    case kAssetRoom:
        return FindRoomByName(name);
    case kAssetScript:
        return Script_FindId(name);
    case kAssetTileset:
        return FindBackgroundByName(name);
    case kAssetSound:
        return Audio_IsInitialised() ? Audio_Find(name) : -1;
    default:
        return GetAssetTables().FindByName(kind, name);
    }
}

class AssetReferenceServices final : public ReferenceServicesLink {
public:
    using ReferenceServicesLink::ReferenceServicesLink;

    const char* AssetName(int32_t index, int32_t kind) override { return AssetLookup_Name(index, kind); }
    int32_t FindAsset(const char* name, int32_t* kind) override { return AssetLookup_Find(name, kind); }
};

} // namespace

int32_t AssetLookup_Find(const char* name, int32_t* kind) {
    if (name == nullptr) return -1;
    for (int32_t candidate : kAssetLookupOrder) {
        const int32_t index = FindInKind(candidate, name);
        if (index >= 0) {
            *kind = candidate;
            return index;
        }
    }
    return -1;
}

const char* AssetLookup_Name(int32_t index, int32_t kind) {
    switch (kind) {
    case kAssetObject:
        return ObjectIndexExists(index) ? GetObjectName(index) : nullptr;
    case kAssetSprite:
        return IsSpriteIndexValid(index) ? GetSpriteName(index) : nullptr;
    case kAssetRoom:
        return RoomIndexExists(index) ? GetRoomName(index) : nullptr;
    case kAssetScript:
        return index >= 0 && Script_Exists(index) ? Script_GetName(index) : nullptr;
    case kAssetTileset:
        return BackgroundIndexExists(index) ? GetBackgroundName(index) : nullptr;
    case kAssetSound:
        return Audio_IsInitialised() && Audio_SoundExists(index) ? Audio_SoundGetName(index) : nullptr;
    case kAssetTilemap:
        return nullptr;
    default:
        if (kind < 0 || kind > kAssetTileset) return nullptr;
        return GetAssetTables().Name(kind, index);
    }
}

void AssetLookup_ListIds(int32_t kind, std::vector<int32_t>* out) {
    switch (kind) {
    case kAssetObject:
        CollectObjectIndices(out);
        return;
    case kAssetSprite:
        CollectSpriteIndices(out);
        return;
    case kAssetRoom:
        ListRoomIndices(out);
        return;
    case kAssetScript:
        Script_ListIds(*out);
        return;
    case kAssetTileset:
        ListBackgroundIndices(out);
        return;
    case kAssetSound: {
        std::vector<int32_t> sounds;
        if (Audio_IsInitialised()) Audio_SoundList(sounds);
        out->insert(out->end(), sounds.begin(), sounds.end());
        return;
    }
    case kAssetTilemap:
        return;
    default:
        if (kind < 0 || kind > kAssetTileset) return;
        GetAssetTables().ListIndices(kind, out);
    }
}

IReferenceServices& GetAssetReferenceServices(IReferenceServices& others) {
    // Never destroyed: values may still reach it while the process ends.
    static AssetReferenceServices* const services = new AssetReferenceServices(others);
    services->SetNext(others);
    return *services;
}

namespace {

void MarkUsersIn(const CInstanceArray& list, int32_t sprite) {
    for (int32_t i = 0; i < list.m_count; ++i) {
        CInstance* instance = list.m_pItems[i];
        if (instance != nullptr && instance->sprite_index == sprite) instance->MarkCollisionStale();
    }
}

} // namespace

void MarkInstancesUsingSprite(int32_t sprite) {
    if (Run_Room == nullptr) return;
    MarkUsersIn(GetActiveInstanceList(nullptr), sprite);
    MarkUsersIn(GetDeactivatedInstanceList(nullptr), sprite);
}
