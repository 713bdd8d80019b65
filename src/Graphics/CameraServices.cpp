#include "Graphics/CameraServices.h"

#include "Graphics/CameraServicesNull.h"
#include "Platform/PluginSlot.h"

ICameraServices& GetNullCameraServices() {
    // Never destroyed: callers may still reach it while the process ends.
    static NullCameraServices* const backend = new NullCameraServices();
    return *backend;
}

namespace {

PluginSlot<ICameraServices, &GetNullCameraServices> g_cameraServices;

} // namespace

ICameraServices& GetCameraServices() {
    return g_cameraServices.Get();
}

void SetCameraServices(ICameraServices* services) {
    g_cameraServices.Set(services);
}
