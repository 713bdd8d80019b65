#include "Files/Object/TilemapCollisionHost.h"

#include "Platform/PluginSlot.h"

namespace {

// The default answers, served while no host is installed.
ITilemapCollisionHost& NullHost() {
    static constinit ITilemapCollisionHost host;
    return host;
}

// Constant-initialised, so a host installed while other files' code loads
// finds it ready.
constinit PluginSlot<ITilemapCollisionHost, &NullHost> g_host;

} // namespace

ITilemapCollisionHost& GetTilemapCollisionHost() {
    return g_host.Get();
}

void SetTilemapCollisionHost(ITilemapCollisionHost* host) {
    g_host.Set(host);
}
