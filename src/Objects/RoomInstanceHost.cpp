#include "Objects/RoomInstanceHost.h"

#include "Platform/PluginSlot.h"

namespace {

// The null host, served while none is installed: no instances, no layers,
// a 1 x 1 room.
class NullRoomInstanceHost final : public IRoomInstanceHost {
public:
    CInstance* FirstActive() override { return nullptr; }
    CInstance* FirstDeactivated() override { return nullptr; }
    void GetSize(int32_t& width, int32_t& height) override {
        width = 1;
        height = 1;
    }
    CInstance* CreateAtDepth(float, float, int32_t, int32_t) override { return nullptr; }
    CInstance* CreateOnLayer(float, float, CLayer*, int32_t) override { return nullptr; }
    void AddCopiedInstance(CInstance*) override {}
    CLayer* FindLayer(int32_t) override { return nullptr; }
    CLayer* FindLayerByName(const char*) override { return nullptr; }
    int32_t ScriptLayerId(int32_t) override { return -1; }
    void AddToLayer(CLayer*, CInstance*) override {}
    void RemoveFromLayer(CInstance*) override {}
};

IRoomInstanceHost& NullHost() {
    static constinit NullRoomInstanceHost host;
    return host;
}

// Constant-initialised, so a host installed while other files' code loads
// finds it ready.
constinit PluginSlot<IRoomInstanceHost, &NullHost> g_host;

} // namespace

IRoomInstanceHost& GetRoomInstanceHost() {
    return g_host.Get();
}

void SetRoomInstanceHost(IRoomInstanceHost* host) {
    g_host.Set(host);
}
