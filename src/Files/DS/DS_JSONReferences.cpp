#include "Files/DS/DS_JSONReferences.h"

#include "Platform/PluginSlot.h"

namespace {

// The default answers, served while no host is installed.
IJSONReferenceHost& NullHost() {
    static constinit IJSONReferenceHost host;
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
