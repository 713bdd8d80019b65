/*
 * Holds the one installed window back end in a plugin slot, with GetNullWindowServices as the
 * slot's fallback.
 */
#include "Platform/WindowServices.h"

#include "Platform/PluginSlot.h"
#include "Platform/WindowServicesNull.h"

namespace {

PluginSlot<IWindowServices, &GetNullWindowServices> g_windowServices;

} // namespace

IWindowServices& GetWindowServices() {
    return g_windowServices.Get();
}

void SetWindowServices(IWindowServices* services) {
    g_windowServices.Set(services);
}
