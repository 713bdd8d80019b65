/*
 * Answers questions about the current room through one replaceable IRoomServices. The list getters
 * check IsCurrent first, so without a current room they return null and read no list head.
 */
#include "Files/Object/RoomServices.h"

#include "Files/Object/Instance.h"
#include "Files/Object/RoomServicesNull.h"
#include "Platform/PluginSlot.h"

namespace {

PluginSlot<IRoomServices, &GetNullRoomServices> g_roomServices;

} // namespace

IRoomServices& GetRoomServices() {
    return g_roomServices.Get();
}

void SetRoomServices(IRoomServices* services) {
    g_roomServices.Set(services);
    // The room views get the same pointer, null included, so both change together.
    SetRoomViews(services);
}

bool Room_IsCurrent() {
    return GetRoomServices().IsCurrent();
}

CInstance* Room_GetFirstActive() {
    IRoomServices& room = GetRoomServices();
    return room.IsCurrent() ? room.ActiveListHead() : nullptr;
}

CInstance* Room_GetFirstDeactivated() {
    IRoomServices& room = GetRoomServices();
    return room.IsCurrent() ? room.DeactivatedListHead() : nullptr;
}

// Walks the whole active list on every call; deactivated instances are not counted.
int32_t Room_GetInstanceCount() {
    int32_t count = 0;
    for (const CInstance* instance = Room_GetFirstActive(); instance != nullptr;
         instance = instance->m_pNextActive)
        ++count;
    return count;
}
