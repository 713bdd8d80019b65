#include "Sound/AudioServices.h"

#include "Platform/PluginSlot.h"
#include "Sound/AudioServicesNull.h"

IAudioServices& GetNullAudioServices() {
    // Never destroyed: callers may still reach it while the process ends.
    static NullAudioServices* const backend = new NullAudioServices();
    return *backend;
}

namespace {

PluginSlot<IAudioServices, &GetNullAudioServices> g_audioServices;

} // namespace

IAudioServices& GetAudioServices() {
    return g_audioServices.Get();
}

void SetAudioServices(IAudioServices* services) {
    g_audioServices.Set(services);
}
