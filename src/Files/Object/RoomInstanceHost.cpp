#include "Files/Object/RoomInstanceHost.h"

#include "Platform/PluginSlot.h"

namespace {

// The default answers, served while no host is installed.
IRoomInstanceHost& NullHost() {
    static constinit IRoomInstanceHost host;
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
