#include "Data/DSJSONReferences.h"

#include "Platform/PluginSlot.h"

namespace {

// The null host, served while none is installed: no assets, nothing exists.
class NullJSONReferenceHost final : public IJSONReferenceHost {
public:
    const char* AssetName(int32_t, int32_t) override { return nullptr; }
    int32_t FindAsset(const char*, int32_t*) override { return -1; }
    bool ReferenceExists(int32_t, int32_t) override { return false; }
};

IJSONReferenceHost& NullHost() {
    static constinit NullJSONReferenceHost host;
    return host;
}

// Constant-initialised, so a host installed while other files' code loads
// finds it ready.
constinit PluginSlot<IJSONReferenceHost, &NullHost> g_host;

} // namespace

IJSONReferenceHost& GetJSONReferenceHost() {
    return g_host.Get();
}

void SetJSONReferenceHost(IJSONReferenceHost* host) {
    g_host.Set(host);
}
