#include "Video/PlatformServices.h"

#include "Platform/PluginSlot.h"
#include "Video/PlatformServicesNull.h"

IPlatformServices& GetNullPlatformServices() {
    // Never destroyed: callers may still reach it while the process ends.
    static NullPlatformServices* const backend = new NullPlatformServices();
    return *backend;
}

namespace {

PluginSlot<IPlatformServices, &GetNullPlatformServices> g_platformServices;

} // namespace

IPlatformServices& GetPlatformServices() {
    return g_platformServices.Get();
}

void SetPlatformServices(IPlatformServices* services) {
    g_platformServices.Set(services);
}
