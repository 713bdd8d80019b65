#include "Objects/RoomServices.h"

#include "Objects/Instance.h"
#include "Objects/RoomServicesNull.h"
#include "Platform/PluginSlot.h"

namespace {

PluginSlot<IRoomServices, &GetNullRoomServices> g_roomServices;

// The core's view of the running room's lists.
class RoomInstanceListView final : public IRoomInstanceView {
public:
    bool IsCurrent() override { return Room_IsCurrent(); }
    CInstance* FirstActive() override { return Room_GetFirstActive(); }
    CInstance* FirstDeactivated() override { return Room_GetFirstDeactivated(); }
};

// Installed when this code is loaded: every program that can start a room
// answers the core through it from its first line on.
RoomInstanceListView g_roomInstanceView;
[[maybe_unused]] const bool g_roomInstanceViewInstalled = (SetRoomInstanceView(&g_roomInstanceView), true);

} // namespace

IRoomServices& GetRoomServices() {
    return g_roomServices.Get();
}

void SetRoomServices(IRoomServices* services) {
    g_roomServices.Set(services);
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

int32_t Room_GetInstanceCount() {
    int32_t count = 0;
    for (const CInstance* instance = Room_GetFirstActive(); instance != nullptr;
         instance = instance->m_pNextActive)
        ++count;
    return count;
}
