#include "Net/Networking.h"

#include "Net/NetworkingNull.h"
#include "Platform/PluginSlot.h"

INetworkServices& GetNullNetworkServices() {
    // Never destroyed: callers may still reach it while the process ends.
    static NullNetworkServices* const backend = new NullNetworkServices();
    return *backend;
}

namespace {

PluginSlot<INetworkServices, &GetNullNetworkServices> g_networkServices;

} // namespace

INetworkServices& GetNetworkServices() {
    return g_networkServices.Get();
}

void SetNetworkServices(INetworkServices* services) {
    g_networkServices.Set(services);
}
