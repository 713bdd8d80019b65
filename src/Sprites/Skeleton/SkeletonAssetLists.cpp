// The name lists and slot data of a skeleton sprite's asset: what scripts
// read of its structure through ds_lists. Main thread only.
#include "Core/RValue.h"
#include "Data/DSContainers.h"
#include "Data/DSMap.h"
#include "Sprites/Skeleton/SkeletonAsset.h"

#include <set>

namespace {

// The text goes over as a C string, so a name would end at its first zero byte.
void AppendString(CDS_List* list, const std::string& text) {
    RValueHolder value;
    SetStringValue(&value, text.c_str());
    list->Add(&value);
}

// Appends the name of every record in data order.
template <typename Records, typename Name>
void AppendNames(CDS_List* list, const Records& records, Name name) {
    // The callback hides how the records are stored: animations and skins are reached through
    // pointers, bones and slots are plain values.
    for (const auto& r : records)
        AppendString(list, name(r));
}

} // namespace

void CSkeleton::ListAnimations(CDS_List* list) const {
    // The list is not cleared, so a second call appends the same names again after the first ones.
    if (list == nullptr || !skeleton_data) return;
    AppendNames(list, skeleton_data->animations, [](const auto& a) { return a->name; });
}

void CSkeleton::ListSkins(CDS_List* list) const {
    if (list == nullptr || !skeleton_data) return;
    AppendNames(list, skeleton_data->skins, [](const auto& s) { return s->name; });
}

void CSkeleton::ListBones(CDS_List* list) const {
    if (list == nullptr || !skeleton_data) return;
    AppendNames(list, skeleton_data->bones, [](const skel::BoneData& b) { return b.name; });
}

void CSkeleton::ListSlots(CDS_List* list) const {
    if (list == nullptr || !skeleton_data) return;
    AppendNames(list, skeleton_data->slots, [](const skel::SlotData& s) { return s.name; });
}

void CSkeleton::ListSlotData(CDS_List* list) const {
    if (list == nullptr || !skeleton_data) return;
    for (const skel::SlotData& slot : skeleton_data->slots) {
        // These are raw pointers into the skeleton data's own strings, which stay in place while
        // the map is built. The slot's bone is used as an index into the bones without a check.
        const DsMapPair pairs[] = {
            {"name", 0, slot.name.c_str()},
            {"bone", 0, skeleton_data->bones[slot.bone].name.c_str()},
            {"attachment", 0, slot.attachmentName.empty() ? "(none)" : slot.attachmentName.c_str()},
        };
        // The map's handle goes into the list as a plain real number.
        RValue handle;
        handle.val = CreateDsMapFromPairs(3, pairs);
        handle.flags = 0;
        handle.kind = VALUE_REAL;
        list->Add(&handle);
    }
}

std::vector<std::string> CSkeleton::GetSlotAttachmentNames(const char* slot) const {
    if (!skeleton_data || slot == nullptr) return {};
    const int index = skeleton_data->FindSlotIndex(slot);
    if (index < 0) return {};
    // std::string orders byte-wise, a shorter text first on a common prefix.
    std::set<std::string> names;
    // Entries are keyed by slot index and attachment name, so each skin is filtered by index. With
    // slot 2 named "sword" in two skins and "axe" in a third, the result is "axe", "sword".
    for (const auto& skin : skeleton_data->skins)
        for (const auto& [key, attachment] : skin->Entries())
            if (key.first == index) names.insert(key.second);
    return {names.begin(), names.end()};
}
